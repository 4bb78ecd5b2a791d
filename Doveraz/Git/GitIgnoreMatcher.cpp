/*
 * Decides whether a path is ignored by an ordered list of rules. The constructor files each rule's
 * index by the shape of its pattern: in a folder's hash tables, under a literal run for the
 * folder's text search, or in a plain list. isIgnored takes the highest index the tables give,
 * then tries the other candidates above it from the highest down until one applies. An index is a
 * rule's place in m_rules, so comparing two indexes tells which rule comes later.
 */
#include "Doveraz/Git/GitIgnoreMatcher.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace doveraz {

namespace {

// fnmatch treats these specially; a pattern without them matches only itself.
bool isLiteral(QByteArrayView pattern)
{
    return std::none_of(pattern.begin(), pattern.end(),
                        [](char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; });
}

QByteArray view(const char *data, qsizetype size)
{
    // The array borrows the bytes without a copy, so it must not outlive them. Here it serves for
    // look-ups and for the relative path, while isIgnored holds the path's bytes.
    return QByteArray::fromRawData(data, size);
}

} // namespace

void GitIgnoreMatcher::Latest::add(qsizetype index, bool isDirectoryOnly)
{
    // The constructor adds indexes in rising order, so overwriting keeps the latest. With "build"
    // as rule 3 and "build/" as rule 5, any is 5 and forFiles stays 3.
    any = index;
    if (!isDirectoryOnly)
        forFiles = index;
}

void GitIgnoreMatcher::Table::add(const QByteArray &key, qsizetype index, bool isDirectoryOnly)
{
    keys[key].add(index, isDirectoryOnly);
    // Keeps the lengths sorted and without repeats; the look-ups stop at the first length that is
    // too long.
    const auto at = std::lower_bound(lengths.begin(), lengths.end(), key.size());
    if (at == lengths.end() || *at != key.size())
        lengths.insert(at, key.size());
}

GitIgnoreMatcher::GitIgnoreMatcher(const QList<GitIgnoreRule> &rules)
{
    // Of each folder: the rules to file by a run, and how many rules hold each run.
    struct ToFile
    {
        std::vector<qsizetype> rules;
        QHash<QByteArray, qsizetype> holders;
    };
    std::vector<ToFile> toFile;
    m_rules.reserve(rules.size());
    for (qsizetype index = 0; index < rules.size(); ++index) {
        const GitIgnoreRule &rule = m_rules.emplace_back(rules.at(index).preparedCopy());
        QByteArray base = rule.baseDirectory.toUtf8();
        // Without the closing "/", the base "/a" would also take in "/ab/x".
        if (!base.endsWith('/'))
            base.append('/');
        auto folder = std::find_if(m_folders.begin(), m_folders.end(), [&](const Folder &f) { return f.base == base; });
        if (folder == m_folders.end()) {
            folder = m_folders.insert(m_folders.end(), Folder{});
            folder->base = base;
            toFile.emplace_back();
        }
        // toFile grows in step with m_folders, so one position serves both.
        ToFile &filed = toFile[std::size_t(folder - m_folders.begin())];

        const QByteArray pattern = rule.matchedPattern();
        const bool directoryOnly = rule.isDirectoryOnly;
        const QByteArray afterStar = pattern.startsWith('*') ? pattern.sliced(1) : QByteArray();
        const QByteArray beforeStar = pattern.endsWith('*') ? pattern.chopped(1) : QByteArray();
        // The first fitting shape wins: "*.o" is filed by its ending ".o", "tmp*" by its start and
        // "a/b*" by the path's start. A lone "*" is filed as an ending of length 0, which fits
        // every component.
        if (isLiteral(pattern)) {
            (pattern.contains('/') ? folder->paths : folder->names)[pattern].add(index, directoryOnly);
        } else if (pattern.startsWith('*') && isLiteral(afterStar) && !afterStar.contains('/')) {
            folder->endings.add(afterStar, index, directoryOnly);
        } else if (!beforeStar.isEmpty() && isLiteral(beforeStar)) {
            (beforeStar.contains('/') ? folder->pathStarts : folder->starts).add(beforeStar, index, directoryOnly);
        } else if (const QList<QByteArray> runs = rule.requiredRuns(); !runs.isEmpty()) {
            filed.rules.push_back(index);
            for (qsizetype i = 0; i < runs.size(); ++i) {
                // A run that occurs twice in one rule counts once, so holders counts rules, not
                // occurrences.
                if (!runs.sliced(0, i).contains(runs.at(i)))
                    ++filed.holders[runs.at(i)];
            }
        } else {
            m_tried.append(index);
        }
    }
    // Each rule under the run the fewest rules hold (the longest of those):
    // rules that begin alike still differ further on.
    for (std::size_t f = 0; f < m_folders.size(); ++f) {
        const ToFile &filed = toFile[f];
        if (filed.rules.empty())
            continue;
        std::vector<QByteArray> keys;
        keys.reserve(filed.rules.size());
        for (const qsizetype index : filed.rules) {
            const QList<QByteArray> runs = m_rules.at(index).requiredRuns();
            // If three rules hold "src" and one holds "gen", a rule with both is filed under
            // "gen". On a full tie the earlier run stays.
            const QByteArray *best = &runs.first();
            for (const QByteArray &run : runs) {
                const qsizetype holders = filed.holders.value(run);
                const qsizetype bestHolders = filed.holders.value(*best);
                if (holders < bestHolders || (holders == bestHolders && run.size() > best->size()))
                    best = &run;
            }
            keys.push_back(*best);
        }
        // tried and keys have the same order, so the key number a search reports is also the
        // position of its rule in tried.
        m_folders[f].tried = filed.rules;
        m_folders[f].runs = MultiStringSearch(keys, true);
    }
}

// The latest looked-up rule of one folder that matches the path below it.
// A folder-only rule reaches a file through its parent folders alone, and a
// rule with "/" never through a single component, as in appliesTo.
qsizetype GitIgnoreMatcher::latestLookedUp(const Folder &folder, const QByteArray &relative, bool isDirectory) const
{
    qsizetype latest = -1;
    const auto take = [&](const QHash<QByteArray, Latest> &table, const char *key, qsizetype length, bool asDirectory) {
        const auto found = table.constFind(view(key, length));
        if (found != table.constEnd())
            latest = std::max(latest, found->of(asDirectory));
    };
    if (!folder.paths.isEmpty())
        take(folder.paths, relative.constData(), relative.size(), isDirectory);
    // "<folder>/<text>*": the text reaches past the path's last "/".
    const qsizetype lastSlash = folder.pathStarts.lengths.empty() ? 0 : relative.lastIndexOf('/');
    for (const qsizetype length : folder.pathStarts.lengths) {
        if (length > relative.size())
            break;
        if (length > lastSlash)
            take(folder.pathStarts.keys, relative.constData(), length, isDirectory);
    }
    if (folder.names.isEmpty() && folder.endings.keys.isEmpty() && folder.starts.keys.isEmpty())
        return latest;
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = relative.indexOf('/', start);
        const bool last = slash < 0;
        const qsizetype end = last ? relative.size() : slash;
        const char *component = relative.constData() + start;
        const qsizetype length = end - start;
        // A component with a "/" after it is a folder, whatever the path itself is. For the file
        // "build/x.o", "build" is asked as a folder and "x.o" as a file.
        const bool asDirectory = !last || isDirectory;
        take(folder.names, component, length, asDirectory);
        for (const qsizetype ending : folder.endings.lengths) {
            if (ending > length)
                break;
            take(folder.endings.keys, component + length - ending, ending, asDirectory);
        }
        for (const qsizetype begin : folder.starts.lengths) {
            if (begin > length)
                break;
            take(folder.starts.keys, component, begin, asDirectory);
        }
        // The walk goes on to the last component even after a find, as a later one may bring a
        // higher index.
        if (last)
            return latest;
        start = slash + 1;
    }
}

bool GitIgnoreMatcher::isIgnored(const QString &path, bool isDirectory) const
{
    if (m_rules.isEmpty())
        return false;
    const QByteArray bytes = path.toUtf8();
    qsizetype latest = -1;
    for (const Folder &folder : m_folders) {
        // Folders may nest, so several bases can fit one path; the highest index among them
        // counts, not the deepest folder.
        if (bytes.startsWith(folder.base)) {
            const QByteArray relative = view(bytes.constData() + folder.base.size(), bytes.size() - folder.base.size());
            latest = std::max(latest, latestLookedUp(folder, relative, isDirectory));
        }
    }
    // Only a later rule can overrule what the look-ups found.
    std::vector<qsizetype> candidates;
    // m_tried rises, so the walk from its end can stop at the first index not above latest.
    for (qsizetype i = m_tried.size() - 1; i >= 0 && m_tried.at(i) > latest; --i)
        candidates.push_back(m_tried.at(i));
    for (const Folder &folder : m_folders) {
        if (folder.runs.isEmpty() || !bytes.startsWith(folder.base))
            continue;
        const QByteArrayView relative(bytes.constData() + folder.base.size(), bytes.size() - folder.base.size());
        folder.runs.search(relative, [&](std::int32_t key) {
            const qsizetype index = folder.tried[std::size_t(key)];
            if (index > latest)
                candidates.push_back(index);
        });
    }
    // With latest at 4 and candidates 7, 9, 7, the order becomes 9, 7. If 9 does not apply and 7
    // does, 7 wins; if neither does, 4 stands. unique drops only neighbours, so the sort must come
    // first.
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const qsizetype index : candidates) {
        if (m_rules.at(index).appliesTo(bytes, isDirectory)) {
            latest = index;
            break;
        }
    }
    // An index of -1 means that no rule matched, and the path is not ignored.
    return latest >= 0 && !m_rules.at(latest).isNegation;
}

} // namespace doveraz
