/*
 * Turns a finished ticket run into its visible results: a reply and line counts in the transcript,
 * diff records for the queue, and a notification. complete() starts record(), which has
 * readChanges() collect the git data on a worker thread and then calls publish() if the request is
 * still current. The worker gets copies and returns a plain value, so it touches neither the queue
 * nor the slot. publish() has no suspension point, so the check made just before it still holds
 * when it starts.
 */
#include "Doveraz/Chat/Engine/TicketCompletionRecorder.h"

#include "Doveraz/App/LocalNotificationService.h"
#include "Doveraz/Chat/Engine/Message.h"
#include "Doveraz/Chat/Engine/TicketQueue.h"
#include "Doveraz/Git/GitCLIService.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Model/GitDiff.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"

#include <QFuture>
#include <QHash>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace doveraz {

// Both are kept as references, so the queue and the slot must outlive the recorder's use of them.
TicketCompletionRecorder::TicketCompletionRecorder(TicketQueue &queue, ChatRequestSlot &slot)
    : m_queue(queue)
    , m_slot(slot)
{
}

TicketCompletionRecorder::~TicketCompletionRecorder() = default;

void TicketCompletionRecorder::complete(const CompilePass &pass, const std::shared_ptr<TicketRun> &run,
                                        quint64 generation)
{
    startDetached(record(pass, run, generation), &m_queue, {});
}

QCoro::Task<> TicketCompletionRecorder::record(CompilePass pass, std::shared_ptr<TicketRun> run, quint64 generation)
{
    // The recorder lives as long as its queue.
    const QPointer<TicketQueue> queue(&m_queue);
    // This reference stays valid across the wait below because the coroutine holds its own
    // shared_ptr to the run.
    const ChatViewModelContext &context = run->context;
    std::optional<GitCLIService> store;
    QString storeRoot;
    if (context.gitStore) {
        // Copied out before the worker starts, so that the worker does not reach into gitStore
        // from another thread.
        store = context.gitStore->service();
        storeRoot = context.gitStore->rootURL().toLocalFile();
    }

    // Git may be slow on a large repository: the window keeps going meanwhile.
    // (GCC 12: the future is made outside the co_await expression.)
    QFuture<Changes> reading = QtConcurrent::run(&TicketCompletionRecorder::readChanges, context.projectRootURL,
                                                 pass.changed, store, storeRoot);
    // While this is suspended the queue may be destroyed and the recorder with it. The check that
    // follows therefore tests the queue pointer first and reads m_slot only once the queue is
    // known to be alive.
    const Changes changes = co_await reading;
    // Stopped or replaced while git ran: that path has failed the ticket and
    // put its files back.
    if (!queue || !m_slot.isCurrentRequest(generation) || run->ended)
        co_return;
    publish(pass, run, changes, generation);
}

TicketCompletionRecorder::Changes TicketCompletionRecorder::readChanges(std::optional<QUrl> projectRootURL,
                                                                        QList<QUrl> changed,
                                                                        std::optional<GitCLIService> store,
                                                                        QString storeRoot)
{
    Changes changes;
    if (projectRootURL) {
        const QString root = projectRootURL->toLocalFile();
        QStringList paths;
        for (const QUrl &file : changed) {
            const QString path = relativePath(file.toLocalFile(), root);
            if (!path.isEmpty())
                paths.append(path);
        }
        if (!paths.isEmpty()) {
            QHash<QString, GitDiffStat> counts;
            try {
                counts = GitCLIService(*projectRootURL).diffNumstat(paths);
            } catch (const std::exception &) {
                // No counts: the completion goes on without entries.
            }
            // Puts the transcript entries in path order, whatever the order of the changed files.
            // A path without a count gets no entry.
            std::sort(paths.begin(), paths.end());
            for (const QString &path : paths) {
                const auto count = counts.constFind(path);
                if (count != counts.cend())
                    changes.lineCounts.append({path, *count});
            }
        }
    }

    // Independent of the line counts above: paths here are relative to the store's root, not the
    // project's, and the records keep the order of the changed files.
    if (store && !changed.isEmpty()) {
        QString prefix = storeRoot;
        // The closing slash keeps sibling folders out: with "/work/app/" the file
        // "/work/app2/a.txt" does not match, while "/work/app/src/a.txt" is cut to "src/a.txt".
        if (!prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        for (const QUrl &file : changed) {
            const QString path = file.toLocalFile();
            QString text;
            if (path.startsWith(prefix)) {
                try {
                    text = store->diff(path.mid(prefix.size()), true);
                } catch (const std::exception &) {
                    // No diff for this file: it gets no record, the others still do.
                }
            }
            // Text is empty for a file outside the store's root, for a diff that failed and for a
            // file without a difference; none of them gets a record.
            if (!text.isEmpty())
                changes.diffs.append({file.fileName(), text});
        }
    }
    return changes;
}

void TicketCompletionRecorder::publish(const CompilePass &pass, const std::shared_ptr<TicketRun> &run,
                                       const Changes &changes, quint64 generation)
{
    // Set before any callback runs. record() tests this flag after its wait, so a second
    // completion of the same run stops there.
    run->ended = true;
    const ChatViewModelContext &context = run->context;
    if (context.onExternalFilesUpdated)
        context.onExternalFilesUpdated(pass.changed);

    // Stays in place when the result has no summary or the summary holds no value.
    QString reply = QStringLiteral("Change completed");
    const auto summary = pass.result.constFind(QStringLiteral("summary"));
    if (summary != pass.result.cend() && summary.value())
        reply = *summary.value();

    m_slot.setStreamReasoningText(QString());
    m_slot.appendMessage(Message::text(false, reply));
    m_slot.setProcessingAI(false);

    for (const auto &[path, count] : changes.lineCounts)
        m_slot.appendMessage(
            Message::make(false, Message::Content::gitDiff(path, int(count.additions), int(count.deletions))));

    // One record per file with a difference; not stored here: the board attaches and stores them.
    QList<GitDiff *> diffs;
    // The queue becomes the parent, so a record that nobody takes over is deleted with the queue
    // at the latest.
    for (const auto &[fileName, text] : changes.diffs)
        diffs.append(new GitDiff(QUuid::createUuid(), fileName, QStringLiteral("Modified"), text, &m_queue));

    const std::optional<QString> title = m_queue.activeTicketTitle();
    // Runs from the event loop after this call, hence the captured copies of title and reply.
    QTimer::singleShot(0, [title, reply] { notifyTicketCompleted(title, reply); });

    m_queue.recordCompletion(run->ticketID, reply, diffs);

    // The previous completion's records that nobody stored are nobody's now.
    // (A stored record belongs to its context.)
    for (const QPointer<GitDiff> &previous : std::as_const(m_lastDiffs)) {
        // A record deleted elsewhere has turned null in its QPointer, and one given a different
        // parent is left to that parent.
        if (previous && !previous->modelContext() && previous->parent() == &m_queue)
            delete previous.data();
    }
    m_lastDiffs.clear();
    // Remembered until the next completion, which gives the board that long to store them before
    // the loop above deletes them.
    for (GitDiff *diff : std::as_const(diffs))
        m_lastDiffs.append(diff);

    // Comes last, so the reply and the records are already in place when the queue is released.
    m_queue.releaseAfterTicket(generation, context);
}

void TicketCompletionRecorder::notifyTicketCompleted(const std::optional<QString> &ticketTitle, const QString &reply)
{
    // A ticket titled "Fix login" is announced as "Fix login Complete", one without a title as
    // "Ticket Complete".
    LocalNotificationService::notify(ticketTitle.value_or(QStringLiteral("Ticket")) + QStringLiteral(" Complete"), reply);
}

} // namespace doveraz
