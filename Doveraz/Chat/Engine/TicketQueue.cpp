/*
 * Runs tickets one after another in the request slot, which chat turns also use. A ticket is
 * appended to the list and a start is posted to the event loop; that start takes the first entry
 * whose status is still workQueue, publishes it as active and hands it to the processor. The
 * outcome comes back through the record methods, which store it and emit signals, and
 * releaseAfterTicket empties the slot and asks for the next start. The slot has to be released
 * before that request, because processNextIfIdle does nothing while it is busy.
 */
#include "Doveraz/Chat/Engine/TicketQueue.h"

#include "Doveraz/Chat/Engine/Message.h"
#include "Doveraz/Chat/Engine/TicketCompletionRecorder.h"
#include "Doveraz/Chat/Engine/TicketProcessor.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/GitDiff.h"
#include "Platform/Foundation/Console.h"

#include <QTextBoundaryFinder>
#include <QTimer>

namespace doveraz {

TicketQueue::TicketQueue(ChatRequestSlot &slot, QObject *parent)
    : QObject(parent)
    , m_slot(slot)
    , m_processor(std::make_unique<TicketProcessor>(*this, slot))
    , m_recorder(std::make_unique<TicketCompletionRecorder>(*this, slot))
{
}

// Defined here because the header only forward-declares the processor and the recorder, and
// unique_ptr needs the full types to delete them. They are the last members, so they are destroyed
// while the queue's other members still exist.
TicketQueue::~TicketQueue() = default;

QList<AgileTicket *> TicketQueue::tickets() const
{
    QList<AgileTicket *> tickets;
    for (const QPointer<AgileTicket> &ticket : m_tickets) {
        if (ticket)
            tickets.append(ticket);
    }
    return tickets;
}

QList<AgileTicket *> TicketQueue::unfinishedTickets() const
{
    QList<AgileTicket *> unfinished;
    // The active ticket comes first, and only while its record exists and still carries the
    // published id.
    if (m_activeTicket && m_activeTicketID == m_activeTicket->id())
        unfinished.append(m_activeTicket);
    // The active ticket may have been queued again during its run, so the contains check keeps it
    // from being listed twice.
    for (AgileTicket *ticket : tickets()) {
        if (!unfinished.contains(ticket))
            unfinished.append(ticket);
    }
    return unfinished;
}

// The posted start holds its own copy of the context and is dropped if the queue is destroyed
// first. Several calls can each post a start before one runs, which is why startNext checks the
// slot and the list again.
void TicketQueue::processNextIfIdle(const ChatViewModelContext &context)
{
    if (!m_slot.isIdle() || tickets().isEmpty())
        return;
    // Always a later event: every end path returns before the next ticket starts.
    QTimer::singleShot(0, this, [this, context] { startNext(context); });
}

void TicketQueue::enqueue(AgileTicket *ticket, const ChatViewModelContext &context)
{
    if (!ticket)
        return;
    m_tickets.append(ticket);
    emit ticketsChanged();
    m_slot.appendMessage(
        Message::text(false, QStringLiteral("Moved '") + ticket->title() + QStringLiteral("' to Work Queue.")));
    processNextIfIdle(context);
}

void TicketQueue::startNext(const ChatViewModelContext &context)
{
    // A chat turn or another start may have come first.
    if (!m_slot.isIdle() || tickets().isEmpty())
        return;
    // A ticket moved out of the Work Queue (back to the Backlog, say) after
    // it was queued is dropped, not run.
    AgileTicket *ticket = nullptr;
    // Entries whose ticket was deleted read as null and are dropped silently. With a deleted
    // ticket, one back in the backlog and one in the work queue, the loop removes all three and
    // runs the third; later entries stay.
    while (!ticket && !m_tickets.isEmpty()) {
        AgileTicket *next = m_tickets.takeFirst();
        if (!next)
            continue;
        const TicketStatus status = next->status();
        if (status == TicketStatus::workQueue)
            ticket = next;
        else
            Console::line(QStringLiteral("Skipped '") + next->title() + QStringLiteral("': no longer in the Work Queue (")
                          + rawValue(status) + QStringLiteral(")."));
    }
    // The check at the top found a ticket, so at least one entry has been taken by now. The signal
    // is therefore due even when every entry was skipped and nothing starts.
    emit ticketsChanged();
    if (!ticket)
        return;

    m_slot.appendMessage(Message::text(true, QStringLiteral("Now Processing: ") + ticket->title()
                                                 + QStringLiteral(" \n\n ") + ticket->summary()));
    m_activeTicket = ticket;
    if (m_activeTicketID != ticket->id()) {
        m_activeTicketID = ticket->id();
        emit activeTicketIDChanged();
    }
    setActiveTicketTitle(ticket->title());
    process(ticket, context);
}

// Neither checks the slot nor sets the active ticket; startNext has done both before it calls
// this.
void TicketQueue::process(AgileTicket *ticket, const ChatViewModelContext &context)
{
    m_processor->processTicket(ticket, context);
}

void TicketQueue::runSemanticEdit(const QList<QUrl> &attachments, const QString &selectedText, const QString &prompt,
                                  const std::optional<QString> &errorContext, int attempt, const QList<QUrl> &newFiles,
                                  const ChatViewModelContext &context)
{
    m_processor->runSemanticEdit(attachments, selectedText, prompt, errorContext, attempt, newFiles, context);
}

void TicketQueue::abandon(const std::shared_ptr<TicketRun> &run)
{
    m_processor->abandon(run);
}

void TicketQueue::abandonOnClose(const std::shared_ptr<TicketRun> &run)
{
    m_processor->abandonOnClose(run);
}

void TicketQueue::complete(const CompilePass &pass, const std::shared_ptr<TicketRun> &run, quint64 generation)
{
    m_recorder->complete(pass, run, generation);
}

void TicketQueue::setActiveTicketTitle(const std::optional<QString> &title)
{
    if (m_activeTicketTitle == title)
        return;
    m_activeTicketTitle = title;
    emit activeTicketTitleChanged();
}

void TicketQueue::clearActiveTicket()
{
    // The pointer goes before any signal, so a listener that calls unfinishedTickets no longer
    // gets this ticket as the active one. Calling this again when nothing is active emits nothing.
    m_activeTicket.clear();
    if (m_activeTicketID) {
        m_activeTicketID.reset();
        emit activeTicketIDChanged();
    }
    setActiveTicketTitle(std::nullopt);
}

void TicketQueue::clearCompletedTicket()
{
    // The id goes first, the reverse of recordCompletion, so no listener sees the id without its
    // summary and diffs. Clearing the list deletes no GitDiff, as it holds plain pointers.
    if (m_completedTicketID) {
        m_completedTicketID.reset();
        emit completedTicketIDChanged();
    }
    if (m_completedTicketSummary) {
        m_completedTicketSummary.reset();
        emit completedTicketSummaryChanged();
    }
    if (!m_completedTicketDiffs.isEmpty()) {
        m_completedTicketDiffs.clear();
        emit completedTicketDiffsChanged();
    }
}

void TicketQueue::recordCompletion(const std::optional<QUuid> &ticketID, const QString &summary,
                                   const QList<GitDiff *> &diffs)
{
    if (!ticketID)
        return;
    // Emitted without comparing old and new values, so a ticket completed twice is announced
    // twice. A listener on the id signal can already read the matching summary and diffs.
    m_completedTicketSummary = summary;
    emit completedTicketSummaryChanged();
    m_completedTicketDiffs = diffs;
    emit completedTicketDiffsChanged();
    m_completedTicketID = ticketID;
    emit completedTicketIDChanged();
}

void TicketQueue::recordFailure(const std::optional<QUuid> &ticketID, const QString &text)
{
    if (!ticketID)
        return;
    // A copy: the caller may pass the active ticket's own id.
    const std::optional<QUuid> failed = ticketID;
    // The failed ticket's run is over: one dragged back to the Work Queue as
    // soon as its failure is told is queued again, not taken for the running one.
    if (m_activeTicketID == failed)
        clearActiveTicket();
    m_failedTicketID = failed;
    emit failedTicketIDChanged();
    m_failedTicketMessage = truncatedFailureMessage(text, failureMessageLimit);
    emit failedTicketMessageChanged();
    // Counts up even when the same ticket fails again with the same text, so a listener can tell
    // the second failure from the first.
    ++m_failureEventNonce;
    emit failureEventNonceChanged();
}

void TicketQueue::recordStop(const std::optional<QUuid> &ticketID, const std::optional<QString> &note)
{
    if (!ticketID)
        return;
    // The id and the note have no signals of their own; listeners read them when the nonce
    // changes.
    m_stoppedTicketID = ticketID;
    m_stoppedTicketNote = note;
    ++m_stopEventNonce;
    emit stopEventNonceChanged();
}

void TicketQueue::releaseAfterTicket(quint64 generation, const ChatViewModelContext &context)
{
    m_slot.setStreamReasoningText(QString());
    m_slot.setProcessingAI(false);
    m_slot.endRequest(generation);
    // After recordFailure the active ticket may already be cleared, and then this emits nothing.
    // It must come before the next start is requested, so that the old ticket is not cleared over
    // the new one.
    clearActiveTicket();
    processNextIfIdle(context);
}

QUrl TicketQueue::newFileURL(const QUrl &requested, const QUrl &mainFileFolder)
{
    // Starting from the folder's URL keeps its scheme and host. With the folder /p/src, a request
    // for /tmp/Foo.cpp gives /p/src/Foo.cpp; a trailing slash on the request is stripped, as its
    // file name would otherwise be empty.
    QUrl url = mainFileFolder;
    QString folder = url.path();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Not cleaned: a name such as ".." must still fail the check against the project root.
    url.setPath(folder + requested.adjusted(QUrl::StripTrailingSlash).fileName());
    return url;
}

QString TicketQueue::placeholderText(const QUrl &file)
{
    return QStringLiteral("// TODO: Implement ") + file.fileName()
           + QStringLiteral(" per the request and context of the request");
}

QString TicketQueue::truncatedFailureMessage(const QString &text, int limit)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Processing failed.");
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype end = 0;
    // Each pass moves end past one whole grapheme, so an emoji or accented letter is never split.
    // With limit 3, "abc" reaches its end on the third pass and is returned unchanged, while
    // "abcd" leaves the loop with end at 3 and becomes "abc…".
    for (int count = 0; count < limit; ++count) {
        end = characters.toNextBoundary();
        if (end < 0 || end >= trimmed.size())
            return trimmed;
    }
    return trimmed.left(end) + QChar(0x2026);
}

} // namespace doveraz
