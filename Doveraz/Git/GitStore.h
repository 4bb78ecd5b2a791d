#pragma once

#include "Doveraz/Git/GitCLIService.h"
#include "Doveraz/Git/GitIgnoreEntry.h"
#include "Doveraz/Git/GitRepoStatus.h"
#include "Platform/Foundation/CancellationToken.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <optional>

class QTimer;

namespace doveraz {

// The observable git state of one folder: its status and the lines of its own
// .gitignore, refreshed at creation and every 15 seconds. Git runs on a worker
// thread, one refresh at a time (a tick while one runs is skipped); results are
// published here, on the thread that owns the store, and a result older than
// one already published is dropped. Releasing the store kills the git of a
// refresh under way, so nothing waits for a git that hangs.
class GitStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(doveraz::GitRepoStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QList<doveraz::GitIgnoreEntry> gitignoreEntries READ gitignoreEntries NOTIFY gitignoreEntriesChanged)

public:
    static constexpr std::chrono::milliseconds refreshInterval{std::chrono::seconds(15)};

    explicit GitStore(QUrl rootURL, QObject *parent = nullptr);
    ~GitStore() override;

    GitRepoStatus status() const { return m_status; }
    QList<GitIgnoreEntry> gitignoreEntries() const { return m_gitignoreEntries; }
    QUrl rootURL() const { return m_rootURL; }
    const GitCLIService &service() const { return m_service; }

    // The entries of a folder's .gitignore (the root's without a folder).
    QList<GitIgnoreEntry> loadGitignoreEntries(const std::optional<QUrl> &folder = std::nullopt) const;

signals:
    // Sent on every refresh, changed or not: observers follow the refresh rhythm.
    void statusChanged();
    void gitignoreEntriesChanged();

private:
    void refresh();
    void startTimer();
    void publish(quint64 generation, const GitRepoStatus &status, const QList<GitIgnoreEntry> &entries);

    GitRepoStatus m_status;
    QList<GitIgnoreEntry> m_gitignoreEntries;
    const QUrl m_rootURL;
    const GitCLIService m_service;
    QTimer *m_timer = nullptr;
    quint64 m_startedGeneration = 0;
    quint64 m_publishedGeneration = 0;
    bool m_refreshRunning = false;
    // Cancelled when the store goes: ends the git of a refresh under way.
    const CancellationToken m_cancel;
};

} // namespace doveraz
