#include "Doveraz/Git/GitIgnoreMatcher.h"

#include <algorithm>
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
    return QByteArray::fromRawData(data, size);
}

} // namespace

void GitIgnoreMatcher::Latest::add(qsizetype index, bool isDirectoryOnly)
{
    any = index;
    if (!isDirectoryOnly)
        forFiles = index;
}

GitIgnoreMatcher::GitIgnoreMatcher(const QList<GitIgnoreRule> &rules)
{
    m_rules.reserve(rules.size());
    for (qsizetype index = 0; index < rules.size(); ++index) {
        const GitIgnoreRule &rule = m_rules.emplace_back(rules.at(index).preparedCopy());
        QByteArray base = rule.baseDirectory.toUtf8();
        if (!base.endsWith('/'))
            base.append('/');
        auto folder = std::find_if(m_folders.begin(), m_folders.end(), [&](const Folder &f) { return f.base == base; });
        if (folder == m_folders.end())
            folder = m_folders.insert(m_folders.end(), Folder{base, {}, {}, {}, {}, {}});

        const QByteArray pattern = rule.matchedPattern();
        const QByteArray ending = pattern.startsWith("*.") ? pattern.sliced(1) : QByteArray();
        if (isLiteral(pattern))
            (pattern.contains('/') ? folder->paths : folder->names)[pattern].add(index, rule.isDirectoryOnly);
        else if (!ending.isEmpty() && isLiteral(ending) && !ending.contains('/'))
            folder->endings[ending].add(index, rule.isDirectoryOnly);
        else if (const QByteArray key = rule.requiredBytes().left(keyLength); !key.isEmpty()) {
            folder->tried[key].append(index);
            if (std::find(folder->keyLengths.begin(), folder->keyLengths.end(), key.size()) == folder->keyLengths.end())
                folder->keyLengths.push_back(key.size());
        } else
            m_tried.append(index);
    }
}

// The rules of one folder filed under bytes the path holds, later than
// `after`; a key the path holds more than once gives its rules once.
void GitIgnoreMatcher::addTried(const Folder &folder, const QByteArray &relative, qsizetype after,
                                std::vector<qsizetype> &out) const
{
    std::vector<const QList<qsizetype> *> found;
    for (const qsizetype length : folder.keyLengths) {
        for (qsizetype at = 0; at + length <= relative.size(); ++at) {
            const auto key = folder.tried.constFind(view(relative.constData() + at, length));
            if (key != folder.tried.constEnd() && std::find(found.begin(), found.end(), &*key) == found.end())
                found.push_back(&*key);
        }
    }
    for (const QList<qsizetype> *rules : found) {
        for (qsizetype i = rules->size() - 1; i >= 0 && rules->at(i) > after; --i)
            out.push_back(rules->at(i));
    }
}

// The latest looked-up rule of one folder that matches the path below it.
// A folder-only rule reaches a file through its parent folders alone, and a
// literal with "/" never through a single component, as in appliesTo.
qsizetype GitIgnoreMatcher::latestLookedUp(const Folder &folder, const QByteArray &relative, bool isDirectory) const
{
    qsizetype latest = -1;
    const auto take = [&](const QHash<QByteArray, Latest> &table, const QByteArray &key, bool asDirectory) {
        const auto found = table.constFind(key);
        if (found != table.constEnd())
            latest = std::max(latest, found->of(asDirectory));
    };
    if (!folder.paths.isEmpty())
        take(folder.paths, relative, isDirectory);
    if (folder.names.isEmpty() && folder.endings.isEmpty())
        return latest;
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = relative.indexOf('/', start);
        const bool last = slash < 0;
        const qsizetype end = last ? relative.size() : slash;
        const char *component = relative.constData() + start;
        const qsizetype length = end - start;
        const bool asDirectory = !last || isDirectory;
        take(folder.names, view(component, length), asDirectory);
        if (!folder.endings.isEmpty()) {
            for (qsizetype dot = 0; dot < length; ++dot) {
                if (component[dot] == '.')
                    take(folder.endings, view(component + dot, length - dot), asDirectory);
            }
        }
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
        if (bytes.startsWith(folder.base)) {
            const QByteArray relative = view(bytes.constData() + folder.base.size(), bytes.size() - folder.base.size());
            latest = std::max(latest, latestLookedUp(folder, relative, isDirectory));
        }
    }
    // Only a later rule can overrule what the look-ups found.
    std::vector<qsizetype> candidates;
    for (qsizetype i = m_tried.size() - 1; i >= 0 && m_tried.at(i) > latest; --i)
        candidates.push_back(m_tried.at(i));
    for (const Folder &folder : m_folders) {
        if (!folder.tried.isEmpty() && bytes.startsWith(folder.base))
            addTried(folder, view(bytes.constData() + folder.base.size(), bytes.size() - folder.base.size()), latest,
                     candidates);
    }
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const qsizetype index : candidates) {
        if (m_rules.at(index).appliesTo(bytes, isDirectory)) {
            latest = index;
            break;
        }
    }
    return latest >= 0 && !m_rules.at(latest).isNegation;
}

} // namespace doveraz
