#include "Doveraz/Git/GitCLIService.h"

#include "Doveraz/Git/GitError.h"
#include "Platform/Foundation/ProcessRunner.h"
#include "Platform/Foundation/Text.h"

#include <algorithm>

namespace doveraz {

namespace {

// Long enough for a status of a very large repository, short enough that a
// hung git (a stale network mount) cannot hold the caller forever.
constexpr std::chrono::minutes gitTimeLimit{2};

// git quotes a path holding blanks, quotes, backslashes or control characters
// C-style even with core.quotePath off. Such a key would never match its file,
// so a path that is one quoted string is decoded; anything else (a rename's
// "a -> b" notation among them) stays as git printed it.
std::optional<QString> unquotePath(QStringView path)
{
    if (path.size() < 2 || !path.startsWith(u'"') || !path.endsWith(u'"'))
        return std::nullopt;
    QByteArray bytes;
    const QByteArray quoted = path.sliced(1, path.size() - 2).toUtf8();
    for (qsizetype i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '"')
            return std::nullopt;
        if (c != '\\') {
            bytes += c;
            continue;
        }
        if (++i == quoted.size())
            return std::nullopt;
        const char escaped = quoted[i];
        switch (escaped) {
        case 'a': bytes += '\a'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'v': bytes += '\v'; break;
        case '"': bytes += '"'; break;
        case '\\': bytes += '\\'; break;
        default: {
            if (escaped < '0' || escaped > '3' || i + 2 >= quoted.size())
                return std::nullopt;
            int value = 0;
            for (int k = 0; k < 3; ++k) {
                const char digit = quoted[i + k];
                if (digit < '0' || digit > '7')
                    return std::nullopt;
                value = value * 8 + (digit - '0');
            }
            bytes += char(value);
            i += 2;
        }
        }
    }
    return QString::fromUtf8(bytes);
}

// The kind of a porcelain entry by its two status letters, the first rule
// that applies; none for the kinds the status leaves out (a plain rename or
// copy, an unmerged "UU", a type change).
std::optional<GitFileStatus> classifyPorcelainCodes(QChar x, QChar y)
{
    if (x == u'?' && y == u'?')
        return GitFileStatus::untracked;
    if (x == u'M' || y == u'M')
        return GitFileStatus::modified;
    if (x == u'A' || y == u'A')
        return GitFileStatus::added;
    if (x == u'D' || y == u'D')
        return GitFileStatus::deleted;
    return std::nullopt;
}

// A path as the first porcelain format prints it with core.quotePath off:
// C-quoted when it holds a control character, a quote or a backslash, and
// in bare quotes when it holds a blank.
QString quotedAsFirstFormat(const QString &path)
{
    const QByteArray bytes = path.toUtf8();
    const auto mustEscape = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == 0x7f; };
    if (std::none_of(bytes.begin(), bytes.end(), mustEscape))
        return path.contains(u' ') ? u'"' + path + u'"' : path;
    QByteArray quoted = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        static constexpr char named[] = "abtnvfr";
        if (byte >= 7 && byte <= 13) {
            quoted += '\\';
            quoted += named[byte - 7];
        } else if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (mustEscape(byte)) {
            quoted += '\\';
            quoted += char('0' + (byte >> 6));
            quoted += char('0' + ((byte >> 3) & 7));
            quoted += char('0' + (byte & 7));
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return QString::fromUtf8(quoted);
}

} // namespace

GitCLIService::GitCLIService(QUrl rootURL)
    : m_rootURL(std::move(rootURL))
{
}

GitCLIService::RunResult GitCLIService::run(const QStringList &arguments, const CancellationToken &cancel) const
{
    ProcessRunner::Request request;
    request.program = QStringLiteral("git");
    // Paths unquoted so non-ASCII names match their files.
    request.arguments = QStringList{QStringLiteral("-c"), QStringLiteral("core.quotePath=false")} + arguments;
    request.workingDirectory = m_rootURL.toLocalFile();
    // An empty folder would mean the application's own current folder.
    if (request.workingDirectory.isEmpty())
        throw GitError(QStringLiteral("git needs a local folder, not \"%1\"").arg(m_rootURL.toString()));
    // Polling must never take index.lock away from the user's own git.
    request.environment.insert(QStringLiteral("GIT_OPTIONAL_LOCKS"), QStringLiteral("0"));
    request.timeLimit = gitTimeLimit;
    try {
        const ProcessRunner::Result result = ProcessRunner::run(request, cancel);
        // Invalid UTF-8 becomes replacement characters rather than losing the whole text.
        return {QString::fromUtf8(result.output), result.exitCode};
    } catch (const ProcessRunner::Error &error) {
        throw GitError(error.description());
    }
}

GitRepoStatus GitCLIService::status(const CancellationToken &cancel) const
{
    // In a working tree one porcelain v2 run names the branch and the changed
    // files; each further git process costs about as much again as a status
    // of a small project. Without one, rev-parse and the first format decide.
    RunResult porcelain;
    try {
        // Paths from the top level, as the first format gives them anywhere.
        porcelain = run({QStringLiteral("-c"), QStringLiteral("status.relativePaths=false"), QStringLiteral("status"),
                         QStringLiteral("--porcelain=v2"), QStringLiteral("--branch"),
                         QStringLiteral("--no-ahead-behind")},
                        cancel);
    } catch (const GitError &) {
        return {};
    }
    if (porcelain.terminationStatus == 0) {
        GitRepoStatus status = parsePorcelainV2Status(porcelain.output);
        if (!status.branch)
            status.branch = abbreviatedHead(cancel);
        return status;
    }
    // The search for a repository failed, which rev-parse would repeat.
    if (porcelain.output.startsWith(QLatin1String("fatal: not a git repository (or any ")))
        return {};
    return statusByRevParse(cancel);
}

GitRepoStatus GitCLIService::statusByRevParse(const CancellationToken &cancel) const
{
    try {
        const RunResult inside = run({QStringLiteral("rev-parse"), QStringLiteral("--is-inside-work-tree")}, cancel);
        if (inside.output.trimmed() != QLatin1String("true"))
            return {};
    } catch (const GitError &) {
        return {};
    }
    std::optional<QString> branch = abbreviatedHead(cancel);
    const RunResult porcelain = run({QStringLiteral("status"), QStringLiteral("--porcelain")}, cancel);
    return parsePorcelainStatus(porcelain.output, std::move(branch));
}

std::optional<QString> GitCLIService::abbreviatedHead(const CancellationToken &cancel) const
{
    try {
        return run({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}, cancel)
            .output.trimmed();
    } catch (const GitError &) {
        // A repository without a commit has no HEAD to name: no branch.
        return std::nullopt;
    }
}

GitRepoStatus GitCLIService::parsePorcelainStatus(const QString &text, std::optional<QString> branch)
{
    GitRepoStatus status;
    status.isRepo = true;
    status.branch = std::move(branch);
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.size() < 3)
            continue;
        const std::optional<GitFileStatus> kind = classifyPorcelainCodes(line[0], line[1]);
        if (!kind)
            continue;
        const QStringView path = line.mid(3);
        status.changedFiles.insert(unquotePath(path).value_or(path.toString()), *kind);
    }
    status.isDirty = !status.changedFiles.isEmpty();
    return status;
}

GitRepoStatus GitCLIService::parsePorcelainV2Status(const QString &text)
{
    GitRepoStatus status;
    status.isRepo = true;
    bool initial = false;
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(u"# branch.head ")) {
            // A detached head is "HEAD" to rev-parse, and a branch might be
            // called "(detached)": rev-parse names it.
            const QStringView head = line.sliced(14);
            if (head != u"(detached)")
                status.branch = head.toString();
            continue;
        }
        if (line.startsWith(u"# branch.oid ")) {
            initial = line.sliced(13) == u"(initial)";
            continue;
        }
        // Changed, renamed or copied, unmerged, untracked: the fields before
        // the path. Anything else is a header or git's own message.
        const QChar kind = line.size() > 2 && line[1] == u' ' ? line[0] : QChar();
        const int fieldsBeforePath = kind == u'1' ? 8 : kind == u'2' ? 9 : kind == u'u' ? 10 : kind == u'?' ? 1 : -1;
        if (fieldsBeforePath < 0)
            continue;
        qsizetype pathStart = 0;
        for (int field = 0; field < fieldsBeforePath; ++field) {
            pathStart = line.indexOf(u' ', pathStart) + 1;
            if (pathStart == 0)
                break;
        }
        if (pathStart == 0)
            continue;
        const QChar x = kind == u'?' ? u'?' : line[2];
        const QChar y = kind == u'?' ? u'?' : line.size() > 3 ? line[3] : QChar();
        const std::optional<GitFileStatus> fileStatus = classifyPorcelainCodes(x, y);
        if (!fileStatus)
            continue;
        const QStringView field = line.sliced(pathStart);
        QString key;
        if (kind == u'2') {
            // "path<TAB>original"; a path holding a tab is quoted. The first
            // format writes "original -> path", quoting blanks as well.
            const qsizetype tab = field.indexOf(u'\t');
            if (tab < 0)
                continue;
            const QStringView path = field.first(tab);
            const QStringView original = field.sliced(tab + 1);
            key = quotedAsFirstFormat(unquotePath(original).value_or(original.toString())) + QStringLiteral(" -> ")
                  + quotedAsFirstFormat(unquotePath(path).value_or(path.toString()));
        } else {
            key = unquotePath(field).value_or(field.toString());
        }
        status.changedFiles.insert(key, *fileStatus);
    }
    // Before the first commit rev-parse names no branch but prints its error.
    if (initial)
        status.branch.reset();
    status.isDirty = !status.changedFiles.isEmpty();
    return status;
}

QString GitCLIService::diff(const QString &path, bool includeStaged) const
{
    const QString noColor = QStringLiteral("--no-color");
    const QString separator = QStringLiteral("--");
    if (!includeStaged)
        return run({QStringLiteral("diff"), noColor, separator, path}).output;

    const RunResult againstHead = run({QStringLiteral("diff"), noColor, QStringLiteral("HEAD"), separator, path});
    if (againstHead.terminationStatus == 0)
        return againstHead.output;

    // No usable HEAD (a repository without commits): staged and unstaged apart.
    const auto textOrEmpty = [this](const QStringList &arguments) {
        try {
            return run(arguments).output;
        } catch (const GitError &) {
            return QString();
        }
    };
    const QString staged = textOrEmpty({QStringLiteral("diff"), noColor, QStringLiteral("--cached"),
                                        QStringLiteral("--root"), separator, path});
    const QString unstaged = textOrEmpty({QStringLiteral("diff"), noColor, separator, path});
    if (!staged.isEmpty() && !unstaged.isEmpty())
        return staged + QLatin1Char('\n') + unstaged;
    if (!staged.isEmpty())
        return staged;
    return unstaged;
}

QHash<QString, GitDiffStat> GitCLIService::diffNumstat(const QStringList &paths) const
{
    // --relative: paths in and out are relative to the root even when the
    // project folder lies below the repository's top level.
    const QStringList counts{QStringLiteral("diff"), QStringLiteral("--numstat"), QStringLiteral("--relative")};
    QStringList pathArguments;
    if (!paths.isEmpty())
        pathArguments = QStringList{QStringLiteral("--")} + paths;

    const RunResult againstHead = run(counts + QStringList{QStringLiteral("HEAD")} + pathArguments);
    if (againstHead.terminationStatus == 0)
        return parseNumstat(againstHead.output);
    return parseNumstat(run(counts + pathArguments).output);
}

QHash<QString, GitDiffStat> GitCLIService::parseNumstat(const QString &text)
{
    QHash<QString, GitDiffStat> stats;
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        const QList<QStringView> pieces = line.split(u'\t');
        if (pieces.size() < 3)
            continue;
        const GitDiffStat stat{parseDecimalInteger(pieces[0]).value_or(0),
                               parseDecimalInteger(pieces[1]).value_or(0)};
        // The path is everything after the second tab, tabs included.
        const qsizetype pathStart = pieces[0].size() + pieces[1].size() + 2;
        stats.insert(line.mid(pathStart).toString(), stat);
    }
    return stats;
}

} // namespace doveraz
