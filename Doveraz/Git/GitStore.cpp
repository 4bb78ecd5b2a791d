#include "Doveraz/Git/GitStore.h"

#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"

#include <QDir>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace doveraz {

namespace {

struct RefreshResult
{
    GitRepoStatus status;
    QList<GitIgnoreEntry> entries;
};

} // namespace

GitStore::GitStore(QUrl rootURL, QObject *parent)
    : QObject(parent)
    , m_rootURL(std::move(rootURL))
    , m_service(m_rootURL)
{
    refresh();
    startTimer();
}

GitStore::~GitStore()
{
    // A refresh under way publishes into nobody: its git need not run on
    // (one waiting on a FIFO would hold the application's end until its
    // time limit).
    m_cancel.cancel();
}

QList<GitIgnoreEntry> GitStore::loadGitignoreEntries(const std::optional<QUrl> &folder) const
{
    return GitIgnoreEntry::load(folder.value_or(m_rootURL).toLocalFile());
}

void GitStore::refresh()
{
    // On a slow repository refreshes would pile up behind one another: a tick
    // that comes while one still runs is skipped.
    if (m_refreshRunning)
        return;
    m_refreshRunning = true;
    const quint64 generation = ++m_startedGeneration;
    // The worker gets copies only: a store released meanwhile is never touched.
    const GitCLIService service = m_service;
    const QString rootFolder = m_rootURL.toLocalFile();
    const CancellationToken cancel = m_cancel;
    auto *watcher = new QFutureWatcher<RefreshResult>(this);
    connect(watcher, &QFutureWatcher<RefreshResult>::finished, this, [this, watcher, generation] {
        const RefreshResult result = watcher->result();
        watcher->deleteLater();
        m_refreshRunning = false;
        publish(generation, result.status, result.entries);
    });
    // Nothing leaves the worker as an exception: result() on this thread
    // would throw it again, where nobody catches it.
    watcher->setFuture(QtConcurrent::run([service, rootFolder, cancel] {
        RefreshResult result;
        try {
            result.status = service.status(cancel);
        } catch (...) {
            // Git unusable: the empty status, quietly.
        }
        try {
            result.entries = GitIgnoreEntry::load(rootFolder);
        } catch (...) {
            // Out of memory at worst (the read itself throws nothing): the
            // status still goes out, without the file's lines.
            Console::line(QStringLiteral("\u26A0\uFE0F Skipped %1: %2")
                              .arg(QDir(rootFolder).filePath(QStringLiteral(".gitignore")),
                                   describe(std::current_exception())));
        }
        return result;
    }));
}

void GitStore::publish(quint64 generation, const GitRepoStatus &status, const QList<GitIgnoreEntry> &entries)
{
    if (generation <= m_publishedGeneration)
        return;
    m_publishedGeneration = generation;
    m_status = status;
    emit statusChanged();
    m_gitignoreEntries = entries;
    emit gitignoreEntriesChanged();
}

void GitStore::startTimer()
{
    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("gitRefreshTimer"));
    m_timer->setInterval(refreshInterval);
    // A child timer dies with the store, so no tick outlives it.
    connect(m_timer, &QTimer::timeout, this, &GitStore::refresh);
    m_timer->start();
}

} // namespace doveraz
