#include "Doveraz/Git/GitCLIService.h"

#include "Doveraz/Git/GitError.h"
#include "Platform/Foundation/ProcessRunner.h"
#include "Platform/Foundation/Text.h"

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
    try {
        const RunResult inside = run({QStringLiteral("rev-parse"), QStringLiteral("--is-inside-work-tree")}, cancel);
        if (inside.output.trimmed() != QLatin1String("true"))
            return {};
    } catch (const GitError &) {
        return {};
    }

    std::optional<QString> branch;
    try {
        branch = run({QStringLiteral("rev-parse"), QStringLiteral("--abbrev-ref"), QStringLiteral("HEAD")}, cancel)
                     .output.trimmed();
    } catch (const GitError &) {
        // A repository without a commit has no HEAD to name: no branch.
    }

    const RunResult porcelain = run({QStringLiteral("status"), QStringLiteral("--porcelain")}, cancel);
    return parsePorcelainStatus(porcelain.output, std::move(branch));
}

GitRepoStatus GitCLIService::parsePorcelainStatus(const QString &text, std::optional<QString> branch)
{
    GitRepoStatus status;
    status.isRepo = true;
    status.branch = std::move(branch);
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (line.size() < 3)
            continue;
        const QChar x = line[0];
        const QChar y = line[1];
        GitFileStatus kind;
        if (x == u'?' && y == u'?')
            kind = GitFileStatus::untracked;
        else if (x == u'M' || y == u'M')
            kind = GitFileStatus::modified;
        else if (x == u'A' || y == u'A')
            kind = GitFileStatus::added;
        else if (x == u'D' || y == u'D')
            kind = GitFileStatus::deleted;
        else
            continue;
        const QStringView path = line.mid(3);
        status.changedFiles.insert(unquotePath(path).value_or(path.toString()), kind);
    }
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
