#include "Doveraz/Git/GitIgnoreRule.h"
#include "Doveraz/Git/GitIgnoreFile.h"
#include "Doveraz/Git/GitIgnoreLineBreak.h"

#include "Platform/Foundation/Console.h"

#include <fnmatch.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

namespace doveraz {

namespace {

// A "**" pattern: "**" takes any run, "*" a run without "/", "?" one
// character but "/", and every other character stands for itself. Matched
// by following every position the pattern could be at, so a pattern of many
// runs costs its length times the path's, never a search of all the ways
// its runs could split the path.
class DoubleStarGlob
{
public:
    explicit DoubleStarGlob(const QString &pattern)
    {
        for (qsizetype i = 0; i < pattern.size();) {
            const char32_t c = pattern.at(i).isHighSurrogate() && i + 1 < pattern.size()
                                   ? QChar::surrogateToUcs4(pattern.at(i), pattern.at(i + 1))
                                   : pattern.at(i).unicode();
            i += c > 0xFFFF ? 2 : 1;
            if (c == u'*' && i < pattern.size() && pattern.at(i) == u'*') {
                ++i;
                add(anyRun);
            } else if (c == u'*') {
                add(runWithoutSlash);
            } else if (c == u'?') {
                m_tokens.push_back(oneButSlash);
            } else {
                m_tokens.push_back(c);
            }
        }
    }

    bool matches(const QByteArray &path) const
    {
        const QList<uint> text = QString::fromUtf8(path).toUcs4();
        std::vector<char> at(m_tokens.size() + 1, 0);
        std::vector<char> next(at.size(), 0);
        at[0] = 1;
        close(at);
        for (const uint c : text) {
            std::fill(next.begin(), next.end(), 0);
            bool any = false;
            for (std::size_t i = 0; i < m_tokens.size(); ++i) {
                if (!at[i])
                    continue;
                const char32_t token = m_tokens[i];
                if (token == anyRun || (token == runWithoutSlash && c != '/'))
                    next[i] = any = true;
                else if ((token == oneButSlash && c != '/') || token == c)
                    next[i + 1] = any = true;
            }
            if (!any)
                return false;
            close(next);
            at.swap(next);
        }
        return at.back();
    }

private:
    // Outside Unicode, so no character of a pattern is one of these.
    static constexpr char32_t anyRun = 0x110000;
    static constexpr char32_t runWithoutSlash = 0x110001;
    static constexpr char32_t oneButSlash = 0x110002;

    static bool isRun(char32_t token) { return token == anyRun || token == runWithoutSlash; }

    // Runs side by side are one run; one that may cross "/" takes the other.
    void add(char32_t run)
    {
        if (!m_tokens.empty() && isRun(m_tokens.back())) {
            if (run == anyRun)
                m_tokens.back() = anyRun;
            return;
        }
        m_tokens.push_back(run);
    }

    // A run may take nothing: the position after it is reached as well.
    void close(std::vector<char> &positions) const
    {
        for (std::size_t i = 0; i < m_tokens.size(); ++i) {
            if (positions[i] && isRun(m_tokens[i]))
                positions[i + 1] = 1;
        }
    }

    std::vector<char32_t> m_tokens;
};

char foldedAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool isCharacterClass(QByteArrayView name)
{
    static constexpr const char *names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                            "lower", "print", "punct", "space", "upper", "xdigit"};
    return std::any_of(std::begin(names), std::end(names), [&](const char *known) { return name == known; });
}

// A bracket expression of fnmatch as far as it is plain to see: where it
// closes, or -1 where that is not plain (a "]" first, an escape, a "/", a
// "[" other than a class such as "[:alpha:]", no "]" at all), which is
// fnmatch's to find; and, in lower case, the one character it stands for
// ("[x]"), an ASCII letter in either case counting as one ("[Xx]"); 0 for a
// set of more.
struct Bracket
{
    qsizetype end = -1;
    char literal = 0;
};

Bracket bracketAt(const QByteArray &pattern, qsizetype open)
{
    qsizetype at = open + 1;
    bool oneOfMany = false;
    if (at < pattern.size() && (pattern.at(at) == '!' || pattern.at(at) == '^')) {
        oneOfMany = true;
        ++at;
    }
    if (at < pattern.size() && pattern.at(at) == ']')
        return {};
    QByteArray members;
    for (; at < pattern.size(); ++at) {
        const char c = pattern.at(at);
        if (c == ']')
            break;
        if (c == '\\' || c == '/')
            return {};
        if (c == '[') {
            const qsizetype close = pattern.indexOf(":]", at + 2);
            if (at + 1 == pattern.size() || pattern.at(at + 1) != ':' || close < 0
                || !isCharacterClass(QByteArrayView(pattern).sliced(at + 2, close - at - 2)))
                return {};
            oneOfMany = true;
            at = close + 1;
            continue;
        }
        members.append(c);
    }
    if (at == pattern.size())
        return {};
    Bracket bracket{at, 0};
    const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
    if (oneOfMany || members.isEmpty() || !std::all_of(members.begin(), members.end(), ascii))
        return bracket;
    const char first = foldedAscii(members.at(0));
    if (members.size() == 1
        || (members.size() == 2 && first >= 'a' && first <= 'z' && foldedAscii(members.at(1)) == first))
        bracket.literal = first;
    return bracket;
}

// The runs of characters that a pattern matches only by themselves (an
// ASCII letter in either case where a bracket allows both), which every text
// it matches therefore holds, with ASCII letters in lower case. For fnmatch
// only up to a bracket whose end is not plain to see.
QList<QByteArray> literalRuns(const QByteArray &pattern, bool doubleStar)
{
    QList<QByteArray> runs;
    QByteArray run;
    const auto endRun = [&] {
        if (!run.isEmpty())
            runs.append(run);
        run.clear();
    };
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        char c = pattern.at(i);
        if (c == '*' || c == '?') {
            endRun();
            continue;
        }
        if (!doubleStar && c == '[') {
            const Bracket bracket = bracketAt(pattern, i);
            if (bracket.end < 0)
                break;
            i = bracket.end;
            if (bracket.literal)
                run.append(bracket.literal);
            else
                endRun();
            continue;
        }
        if (!doubleStar && c == '\\') {
            if (++i == pattern.size())
                break;
            c = pattern.at(i);
        }
        run.append(foldedAscii(c));
    }
    endRun();
    return runs;
}

} // namespace

struct GitIgnoreRule::Prepared
{
    QByteArray pattern;            // for fnmatch
    bool hasSlash = false;
    bool hasDoubleStar = false;
    std::optional<DoubleStarGlob> doubleStar;
    QByteArray base;               // the base folder with its "/", UTF-8
    QList<QByteArray> required;    // held by every path below the base it matches

    Prepared(const QString &glob, const QString &baseDirectory, bool isDirectoryOnly = false)
        : base(baseDirectory.toUtf8())
    {
        // fnmatch, like git, reads a pattern only up to a NUL.
        const qsizetype nul = glob.indexOf(QChar(u'\0'));
        const QString text = nul < 0 ? glob : glob.left(nul);
        pattern = text.toUtf8();
        hasSlash = text.contains(u'/');
        hasDoubleStar = text.contains(QStringLiteral("**"));
        if (!base.endsWith('/'))
            base.append('/');
        required = literalRuns(pattern, false);
        if (hasSlash && hasDoubleStar) {
            // A folder rule reaches a file through fnmatch on single folder
            // names, which no run with a "/" fnmatch must match can take;
            // otherwise neither reading's runs are sure in the other.
            const bool namesNeverMatch = std::any_of(required.begin(), required.end(),
                                                     [](const QByteArray &run) { return run.contains('/'); });
            required = isDirectoryOnly && !namesNeverMatch ? QList<QByteArray>() : literalRuns(pattern, true);
        }
        if (hasDoubleStar)
            doubleStar.emplace(text);
    }
};

namespace {

bool fnmatchBytes(const QByteArray &pattern, const QByteArray &text, int flags)
{
    return ::fnmatch(pattern.constData(), text.constData(), flags) == 0;
}

// Whether the prepared pattern matches a path below its base (UTF-8).
bool preparedMatches(const GitIgnoreRule::Prepared &rule, const QByteArray &relative)
{
    if (rule.hasSlash) {
        if (rule.hasDoubleStar)
            return rule.doubleStar->matches(relative);
        return fnmatchBytes(rule.pattern, relative, FNM_PATHNAME);
    }
    // Any component, the last one included.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = relative.indexOf('/', start);
        const QByteArray piece = relative.mid(start, end < 0 ? -1 : end - start);
        if (fnmatchBytes(rule.pattern, piece, 0))
            return true;
        if (end < 0)
            return false;
        start = end + 1;
    }
}

// Each line-break character ends one piece, so CR LF leaves an empty piece.
QStringList splitLines(const QString &text)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isGitIgnoreLineBreak(text.at(i))) {
            pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    pieces.append(text.mid(start));
    return pieces;
}

// The text without the characters of the set at both ends.
QString trimmed(const QString &text, QStringView set)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && set.contains(text.at(begin)))
        ++begin;
    while (end > begin && set.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool fnmatchText(const QString &pattern, const QString &text, int flags)
{
    return ::fnmatch(pattern.toUtf8().constData(), text.toUtf8().constData(), flags) == 0;
}

QString folderPath(const QString &path)
{
    if (path.size() > 1 && path.endsWith(u'/'))
        return path.chopped(1);
    return path;
}

} // namespace

QList<GitIgnoreRule> GitIgnoreRule::parse(const QString &text, const QString &baseDirectory, qsizetype *skipped)
{
    QList<GitIgnoreRule> rules;
    qsizetype left = 0;
    for (const QString &piece : splitLines(text)) {
        if (piece.size() > maxLineLength) {
            ++left;
            continue;
        }
        // Git reads each line as a C string: a NUL ends it.
        const qsizetype nul = piece.indexOf(QChar(u'\0'));
        QString line = trimmed(nul < 0 ? piece : piece.left(nul), u" \t");
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (rules.size() >= maxRulesPerFile) {
            ++left;
            continue;
        }
        GitIgnoreRule rule;
        if (line.startsWith(u'!')) {
            rule.isNegation = true;
            line.remove(0, 1);
        }
        if (line.endsWith(u'/')) {
            rule.isDirectoryOnly = true;
            line.chop(1);
        }
        // A leading "/" is dropped without anchoring the rule.
        if (line.startsWith(u'/'))
            line.remove(0, 1);
        if (line.isEmpty())
            continue;
        rule.pattern = line;
        rule.baseDirectory = baseDirectory;
        rule.prepared = std::make_shared<const Prepared>(rule.pattern, baseDirectory, rule.isDirectoryOnly);
        rules.append(rule);
    }
    if (skipped)
        *skipped = left;
    return rules;
}

QList<GitIgnoreRule> GitIgnoreRule::parseBytes(const QByteArray &bytes, const QString &baseDirectory,
                                              qsizetype *skipped, qsizetype *notUtf8)
{
    // Git splits at "\n" and matches bytes; a line of another encoding
    // matches no name the file tree gives, so only that line is lost.
    QString text;
    qsizetype undecodable = 0;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line(bytes.constData() + start, end - start);
        if (QUtf8StringView(line).isValidUtf8()) {
            text += QString::fromUtf8(line);
        } else {
            const QByteArrayView rest = line.trimmed();
            if (!rest.isEmpty() && !rest.startsWith('#'))
                ++undecodable;
        }
        text += u'\n';
        start = end + 1;
    }
    if (notUtf8)
        *notUtf8 = undecodable;
    return parse(text, baseDirectory, skipped);
}

QList<GitIgnoreRule> GitIgnoreRule::loadRules(const QUrl &rootFolder, const QStringList &subFolders)
{
    const QString rootPath = folderPath(rootFolder.toLocalFile());
    QStringList folders{rootPath};
    for (const QString &subFolder : subFolders) {
        const QString relative = trimmed(subFolder, u"/.");
        if (relative.isEmpty())
            continue;
        const QString folder = rootPath.endsWith(u'/') ? rootPath + relative : rootPath + u'/' + relative;
        if (!folders.contains(folder))
            folders.append(folder);
    }

    QList<GitIgnoreRule> rules;
    for (const QString &folder : folders) {
        const QString ignorePath = folder + QStringLiteral("/.gitignore");
        const std::optional<QByteArray> bytes = readGitIgnoreFile(ignorePath);
        if (!bytes)
            continue;
        qsizetype skipped = 0;
        qsizetype notUtf8 = 0;
        const QList<GitIgnoreRule> fileRules = parseBytes(*bytes, folder, &skipped, &notUtf8);
        rules.append(fileRules);
        Console::line(QStringLiteral("📋 Parsed %1 gitignore rules from %2").arg(fileRules.size()).arg(ignorePath));
        if (skipped > 0)
            Console::line(QStringLiteral("⚠️ Skipped %1 line(s) of %2: longer than %3 characters or past the first %4 "
                                         "rules")
                              .arg(skipped)
                              .arg(ignorePath)
                              .arg(maxLineLength)
                              .arg(maxRulesPerFile));
        if (notUtf8 > 0)
            Console::line(QStringLiteral("⚠️ Skipped %1 line(s) of %2: not UTF-8").arg(notUtf8).arg(ignorePath));
    }
    return rules;
}

bool GitIgnoreRule::isIgnored(const QString &path, bool isDirectory, const QList<GitIgnoreRule> &rules)
{
    if (rules.isEmpty())
        return false;
    const QByteArray bytes = path.toUtf8();
    bool ignored = false;
    for (const GitIgnoreRule &rule : rules) {
        if (rule.appliesTo(bytes, isDirectory))
            ignored = !rule.isNegation;
    }
    return ignored;
}

bool GitIgnoreRule::appliesTo(const QByteArray &path, bool isDirectory) const
{
    if (!prepared)
        return preparedCopy().appliesTo(path, isDirectory);
    const Prepared &rule = *prepared;
    if (!path.startsWith(rule.base))
        return false;
    const QByteArray relative = path.mid(rule.base.size());
    if (isDirectoryOnly && !isDirectory) {
        // A folder rule reaches a file through one of its parent folders.
        qsizetype start = 0;
        for (qsizetype end = relative.indexOf('/'); end >= 0; start = end + 1, end = relative.indexOf('/', start)) {
            if (fnmatchBytes(rule.pattern, relative.mid(start, end - start), 0))
                return true;
        }
        return false;
    }
    return preparedMatches(rule, relative);
}

QList<QByteArray> GitIgnoreRule::requiredRuns() const
{
    return prepared ? prepared->required : preparedCopy().prepared->required;
}

QByteArray GitIgnoreRule::matchedPattern() const
{
    return prepared ? prepared->pattern : preparedCopy().prepared->pattern;
}

GitIgnoreRule GitIgnoreRule::preparedCopy() const
{
    GitIgnoreRule copy = *this;
    if (!copy.prepared)
        copy.prepared = std::make_shared<const Prepared>(pattern, baseDirectory, isDirectoryOnly);
    return copy;
}

bool GitIgnoreRule::matches(const QString &pattern, const QString &relativePath)
{
    if (pattern.contains(u'/'))
        return globMatch(pattern, relativePath, true);
    const QString lastComponent = relativePath.section(u'/', -1);
    if (fnmatchText(pattern, lastComponent, 0))
        return true;
    const QStringList pieces = relativePath.split(u'/');
    for (const QString &piece : pieces) {
        if (fnmatchText(pattern, piece, 0))
            return true;
    }
    return false;
}

bool GitIgnoreRule::globMatch(const QString &pattern, const QString &path, bool pathName)
{
    if (pattern.contains(QStringLiteral("**"))) {
        const Prepared prepared(pattern, QString());
        return prepared.doubleStar->matches(path.toUtf8());
    }
    return fnmatchText(pattern, path, pathName ? FNM_PATHNAME : 0);
}

} // namespace doveraz
