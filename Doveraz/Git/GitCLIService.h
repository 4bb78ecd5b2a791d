#pragma once

#include "Doveraz/Git/GitDiffStat.h"
#include "Doveraz/Git/GitRepoStatus.h"
#include "Platform/Foundation/CancellationToken.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace doveraz {

// Runs git in one folder and reads its answers. Every call starts fresh git
// processes and blocks until they end; the service holds nothing but its
// folder, so copies and calls from any thread are fine. Start failures throw
// GitError; git's own errors come back as output.
class GitCLIService
{
public:
    struct RunResult
    {
        QString output;          // standard output and error, interleaved
        int terminationStatus = 0;
    };

    explicit GitCLIService(QUrl rootURL);

    QUrl rootURL() const { return m_rootURL; }

    // A cancel kills the running git and throws CancelledError.
    RunResult run(const QStringList &arguments, const CancellationToken &cancel = CancellationToken()) const;

    // Whether the folder is in a working tree, its branch and changed files:
    // in a working tree one git run, with the branch as rev-parse --abbrev-ref
    // names it and the files keyed as the first porcelain format prints them.
    // Throws only when the porcelain query cannot be started, or CancelledError.
    GitRepoStatus status(const CancellationToken &cancel = CancellationToken()) const;
    // The diff of one file (path relative to the root). With includeStaged the
    // diff against HEAD, or, without a usable HEAD, the staged and unstaged texts.
    QString diff(const QString &path, bool includeStaged) const;
    // Added and deleted lines per path (relative to the root) against HEAD, or
    // against the index when there is no HEAD. An empty list means every file.
    QHash<QString, GitDiffStat> diffNumstat(const QStringList &paths) const;

    static QHash<QString, GitDiffStat> parseNumstat(const QString &text);
    static GitRepoStatus parsePorcelainStatus(const QString &text, std::optional<QString> branch);
    // The output of status --porcelain=v2 --branch, with the keys and kinds
    // parsePorcelainStatus gives the first format; no branch where the head
    // is detached or has no commit yet, which only rev-parse names.
    static GitRepoStatus parsePorcelainV2Status(const QString &text);

private:
    // Without a working status run: rev-parse, then the first format.
    GitRepoStatus statusByRevParse(const CancellationToken &cancel) const;
    std::optional<QString> abbreviatedHead(const CancellationToken &cancel) const;

    QUrl m_rootURL;
};

} // namespace doveraz
