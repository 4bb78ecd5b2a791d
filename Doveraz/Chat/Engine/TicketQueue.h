#pragma once

#include "Doveraz/Chat/Engine/ChatRequestSlot.h"
#include "Doveraz/Chat/Engine/ChatViewModelContext.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace doveraz {

class AgileTicket;
class GitDiff;
class TicketCompletionRecorder;
class TicketProcessor;
struct CompilePass;
struct TicketRun;

// The work queue of one chat engine: the tickets waiting, the one running,
// and the events of the last completion, failure and stop. A ticket runs in the
// engine's request slot, reached through ChatRequestSlot; every end of a
// ticket empties the slot and starts the next one that is still in the Work
// Queue, in a later event. The engine owns it and forwards its state.
class TicketQueue : public QObject
{
    Q_OBJECT

public:
    // The number of the last edit attempt of a ticket (attempts 0, 1 and 2).
    static constexpr int maxAttempts = 2;
    // Failure messages are cut to this many characters.
    static constexpr int failureMessageLimit = 600;

    explicit TicketQueue(ChatRequestSlot &slot, QObject *parent = nullptr);
    ~TicketQueue() override;

    // Tickets waiting to be carried out, first to run first. A ticket whose
    // record has gone is left out.
    QList<AgileTicket *> tickets() const;
    const std::optional<QUuid> &activeTicketID() const { return m_activeTicketID; }
    const std::optional<QString> &activeTicketTitle() const { return m_activeTicketTitle; }

    // Completion event: summary and diffs are written before the id.
    const std::optional<QUuid> &completedTicketID() const { return m_completedTicketID; }
    const std::optional<QString> &completedTicketSummary() const { return m_completedTicketSummary; }
    const QList<GitDiff *> &completedTicketDiffs() const { return m_completedTicketDiffs; }
    // Failure event: the nonce is raised last, once per failure.
    const std::optional<QUuid> &failedTicketID() const { return m_failedTicketID; }
    const std::optional<QString> &failedTicketMessage() const { return m_failedTicketMessage; }
    int failureEventNonce() const { return m_failureEventNonce; }
    // Stop event of a ticket cancelled or replaced mid-run (no failure): the
    // id and the note naming the files it may have left with its edit (none
    // when every file is back) are written before the nonce, raised last.
    const std::optional<QUuid> &stoppedTicketID() const { return m_stoppedTicketID; }
    const std::optional<QString> &stoppedTicketNote() const { return m_stoppedTicketNote; }
    int stopEventNonce() const { return m_stopEventNonce; }
    // The ticket at work and those waiting: what nothing would carry out
    // once this queue is gone.
    QList<AgileTicket *> unfinishedTickets() const;

    // See ChatViewModel::enqueueTicket, processNextTicketIfIdle, processTicket
    // and runSemanticEdit.
    void enqueue(AgileTicket *ticket, const ChatViewModelContext &context);
    void processNextIfIdle(const ChatViewModelContext &context);
    void process(AgileTicket *ticket, const ChatViewModelContext &context);
    void runSemanticEdit(const QList<QUrl> &attachments, const QString &selectedText, const QString &prompt,
                         const std::optional<QString> &errorContext, int attempt, const QList<QUrl> &newFiles,
                         const ChatViewModelContext &context);

    // A ticket's request left the slot (cancelled or replaced): its files
    // back, then its stop recorded.
    void abandon(const std::shared_ptr<TicketRun> &run);
    // The engine closes mid-ticket: its files are put back with nothing left to report to.
    void abandonOnClose(const std::shared_ptr<TicketRun> &run);

    // ---- the steps of a ticket report here ----
    void setActiveTicketTitle(const std::optional<QString> &title);
    void clearActiveTicket();
    void clearCompletedTicket();
    // The edit built cleanly: the recorder tells the transcript and the board.
    void complete(const CompilePass &pass, const std::shared_ptr<TicketRun> &run, quint64 generation);
    // Raises the completion event of the ticket, if any.
    void recordCompletion(const std::optional<QUuid> &ticketID, const QString &summary, const QList<GitDiff *> &diffs);
    // Raises the failure event of the ticket, if any, the text cut.
    void recordFailure(const std::optional<QUuid> &ticketID, const QString &text);
    // Raises the stop event of the ticket, if any; no failure is recorded.
    void recordStop(const std::optional<QUuid> &ticketID, const std::optional<QString> &note);
    // The ticket's request leaves the slot and the next ticket may start.
    void releaseAfterTicket(quint64 generation, const ChatViewModelContext &context);

    // Where a requested new file goes: beside the main file, under the request's file name.
    static QUrl newFileURL(const QUrl &requested, const QUrl &mainFileFolder);
    // The text a requested new file starts with.
    static QString placeholderText(const QUrl &file);
    // Trimmed; at most limit characters (as the user sees them) and then "…";
    // "Processing failed." when nothing is left.
    static QString truncatedFailureMessage(const QString &text, int limit);

signals:
    void ticketsChanged();
    void activeTicketIDChanged();
    void activeTicketTitleChanged();
    void completedTicketIDChanged();
    void completedTicketSummaryChanged();
    void completedTicketDiffsChanged();
    void failedTicketIDChanged();
    void failedTicketMessageChanged();
    void failureEventNonceChanged();
    void stopEventNonceChanged();

private:
    // The body of the event processNextIfIdle posts.
    void startNext(const ChatViewModelContext &context);

    ChatRequestSlot &m_slot;
    QList<QPointer<AgileTicket>> m_tickets;
    std::optional<QUuid> m_activeTicketID;
    QPointer<AgileTicket> m_activeTicket;
    std::optional<QString> m_activeTicketTitle;
    std::optional<QUuid> m_completedTicketID;
    std::optional<QString> m_completedTicketSummary;
    QList<GitDiff *> m_completedTicketDiffs;
    std::optional<QUuid> m_failedTicketID;
    std::optional<QString> m_failedTicketMessage;
    int m_failureEventNonce = 0;
    std::optional<QUuid> m_stoppedTicketID;
    std::optional<QString> m_stoppedTicketNote;
    int m_stopEventNonce = 0;

    std::unique_ptr<TicketProcessor> m_processor;
    std::unique_ptr<TicketCompletionRecorder> m_recorder;
};

} // namespace doveraz
