/*
 * Runs a chat turn from the typed prompt to the model's reply, and holds the one request slot that
 * ticket edits share with it. A search offers context files, which are taken from the front of the
 * hits or picked by the user; their texts and the earlier turns are then streamed to the model. A
 * request carries a generation number, and late events and results are checked against the slot by
 * it before they change the state. That state has no lock, so other threads work on copies and
 * stream events are queued to the GUI thread. The ticket methods pass straight on to the queue.
 */
#include "Doveraz/Chat/Engine/ChatViewModel.h"

#include "Doveraz/Chat/Engine/TicketRun.h"

#include "Doveraz/Index/ContextFileSearch.h"
#include "Doveraz/Index/IndexFileSelection.h"
#include "Doveraz/LLM/ChatGPTService.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/LLM/GenericLLMService.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/WorkerThread.h"
#include "Platform/Persistence/ModelContext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace doveraz {

ChatViewModel::ChatViewModel(QObject *parent)
    : QObject(parent)
    , m_ticketQueue(std::make_unique<TicketQueue>(static_cast<ChatRequestSlot &>(*this)))
{
    // Each signal of the queue is joined to the engine's own signal, so listeners need to know
    // only the engine. A signal added to the queue reaches them only with a line here.
    TicketQueue *queue = m_ticketQueue.get();
    connect(queue, &TicketQueue::ticketsChanged, this, &ChatViewModel::ticketQueueChanged);
    connect(queue, &TicketQueue::activeTicketIDChanged, this, &ChatViewModel::activeTicketIDChanged);
    connect(queue, &TicketQueue::activeTicketTitleChanged, this, &ChatViewModel::activeTicketTitleChanged);
    connect(queue, &TicketQueue::completedTicketIDChanged, this, &ChatViewModel::completedTicketIDChanged);
    connect(queue, &TicketQueue::completedTicketSummaryChanged, this, &ChatViewModel::completedTicketSummaryChanged);
    connect(queue, &TicketQueue::completedTicketDiffsChanged, this, &ChatViewModel::completedTicketDiffsChanged);
    connect(queue, &TicketQueue::failedTicketIDChanged, this, &ChatViewModel::failedTicketIDChanged);
    connect(queue, &TicketQueue::failedTicketMessageChanged, this, &ChatViewModel::failedTicketMessageChanged);
    connect(queue, &TicketQueue::failureEventNonceChanged, this, &ChatViewModel::failureEventNonceChanged);
    connect(queue, &TicketQueue::stopEventNonceChanged, this, &ChatViewModel::stopEventNonceChanged);
}

// A request still running is cancelled, and finds the engine gone and
// changes nothing. A ticket's edit is not left half done: its files are put
// back and its build checks ended, since nothing would finish it.
ChatViewModel::~ChatViewModel()
{
    // All this happens in the destructor's body, while the queue, a member, still exists and can
    // put the ticket's files back.
    if (!m_currentAIRequest)
        return;
    // The model's stream is closed now, not when it would have ended.
    m_currentAIRequest->cancellation.cancel();
    if (!m_currentAIRequest->ticketRun)
        return;
    m_ticketQueue->abandonOnClose(m_currentAIRequest->ticketRun);
}

void ChatViewModel::appendMessage(const Message &message)
{
    m_messages.append(message);
    emit messagesChanged();
}

void ChatViewModel::setComposedMessage(const QString &text)
{
    assign(m_composedMessage, text, &ChatViewModel::composedMessageChanged);
}

void ChatViewModel::setFileSelection(const QSet<QUrl> &selection)
{
    assign(m_fileSelection, selection, &ChatViewModel::fileSelectionChanged);
}

void ChatViewModel::setShowingFilePicker(bool showing)
{
    assign(m_showingFilePicker, showing, &ChatViewModel::showingFilePickerChanged);
}

AgileTicket *ChatViewModel::lastCreatedTicket() const
{
    return m_lastCreatedTicket;
}

void ChatViewModel::setLastCreatedTicket(AgileTicket *ticket)
{
    // Setting the same ticket again emits nothing, so a listener that writes the value back does
    // not start a loop.
    if (m_lastCreatedTicket == ticket)
        return;
    m_lastCreatedTicket = ticket;
    emit lastCreatedTicketChanged();
}

void ChatViewModel::setShowingPendingTicketsSheet(bool showing)
{
    assign(m_showingPendingTicketsSheet, showing, &ChatViewModel::showingPendingTicketsSheetChanged);
}

ChatViewModel::AIRequest ChatViewModel::beginRequest(std::shared_ptr<TicketRun> ticketRun)
{
    // The new request takes the slot before the old one is cancelled and abandoned, so code that
    // runs in answer to that already finds the old generation out of date. With generation 4 in
    // the slot, 5 is stored first, and whatever 4 still delivers fails isCurrentRequest.
    std::optional<AIRequest> previous = std::move(m_currentAIRequest);
    m_currentAIRequest = AIRequest{++m_lastRequestGeneration, CancellationToken(), std::move(ticketRun)};
    // A copy is returned: abandoning the old ticket run may reach code that changes the slot
    // again, and the caller must still get the request made for it.
    const AIRequest request = *m_currentAIRequest;
    if (previous) {
        previous->cancellation.cancel();
        if (previous->ticketRun)
            m_ticketQueue->abandon(previous->ticketRun);
    }
    return request;
}

CloudStreamUpdateHandler ChatViewModel::editUpdateHandler(const AIRequest &request)
{
    // An edit's events travel the same way as a chat turn's; only the method that applies them to
    // the status line differs.
    return streamUpdateHandler(&ChatViewModel::applyEditStreamEvent, request);
}

CloudStreamUpdateHandler ChatViewModel::streamUpdateHandler(StreamEventApplier apply, const AIRequest &request)
{
    // Updates may come from any thread: each is applied by its own event on
    // the GUI thread. The token also closes the stream; an update already
    // read when it was cancelled is dropped here.
    const QPointer<ChatViewModel> self(this);
    // The handler holds the generation and the token by value, so it stays usable after the slot
    // has moved on or the engine is gone.
    return [self, apply, generation = request.generation, cancellation = request.cancellation](
               const CloudStreamEventKind &event) {
        cancellation.throwIfCancelled();
        // The event is posted to the application object, which outlives the engine, and self is
        // tested only when the event runs. An event queued before its request was replaced still
        // arrives, and the applier drops it by its generation.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, apply, generation, event] {
                if (self)
                    (self.data()->*apply)(event, generation);
            },
            Qt::QueuedConnection);
    };
}

bool ChatViewModel::isCurrentRequest(quint64 generation) const
{
    // An empty slot matches no generation, so events that trail in after the end of a request are
    // refused as well.
    return m_currentAIRequest && m_currentAIRequest->generation == generation;
}

// ---- the chat turn ----------------------------------------------------------------

void ChatViewModel::sendMessage(bool autoSelect, int depth, const std::optional<QUrl> &documentURL,
                                const ChatViewModelContext &context)
{
    // A prompt of nothing but spaces leaves here, before the transcript or the input field is
    // touched.
    const QString prompt = m_composedMessage.trimmed();
    if (prompt.isEmpty())
        return;
    appendMessage(Message::text(true, prompt));
    setPendingUserPrompt(prompt);
    setComposedMessage(QString());
    if (!context.vectorIndex)
        return;
    // The search runs detached and the window stays responsive. The request slot is taken only in
    // performConversation, once the files are known.
    startDetached(searchForContext(prompt, autoSelect, depth, documentURL, context), this, {});
}

// The arguments are taken by value because the coroutine goes on after sendMessage has returned,
// when references to its locals would dangle.
QCoro::Task<> ChatViewModel::searchForContext(QString prompt, bool autoSelect, int depth,
                                              std::optional<QUrl> documentURL, ChatViewModelContext context)
{
    const QPointer<ChatViewModel> self(this);
    std::optional<QList<SemanticHit>> hits;
    QString searchFailure;
    try {
        // On a thread of its own: the nearest-piece scan of a large index
        // would hold the window for tens of milliseconds.
        ContextFileSearch::Request request;
        request.query = prompt;
        request.index = context.vectorIndex;
        // Offered as they come; only the files taken on their own are told apart.
        request.sortByDistance = false;
        // With files taken automatically, several hits in one file must count once, or a depth of
        // 3 could be used up by three pieces of the same file.
        request.uniqueByURL = autoSelect;
        request.failure = ContextFileSearch::Failure::rethrow;
        std::function<QCoro::Task<QList<SemanticHit>>()> searching = [request = std::move(request)] {
            return ContextFileSearch::run(request);
        };
        hits = co_await runOnWorkerThread(std::move(searching));
    } catch (...) {
        // The failure is kept as text and reported further down, since the engine may have been
        // destroyed during the wait and must be tested before any member is used.
        searchFailure = describe(std::current_exception());
    }
    if (!self)
        co_return;
    if (!hits) {
        // The query could not be embedded (the service down, a refusal): the
        // turn ends here, and says so, instead of waiting for ever.
        appendMessage(Message::text(false, QStringLiteral("Conversation error: ") + searchFailure));
        co_return;
    }

    if (autoSelect) {
        QList<QUrl> files;
        for (const SemanticHit &hit : *hits) {
            // Takes the first hits up to the depth: 8 hits and a depth of 3 give three files. A
            // depth of 0 or less gives none, and the conversation then runs without context files.
            if (files.size() >= depth)
                break;
            files.append(hit.url);
        }
        performConversation(files, prompt, context);
        co_return;
    }

    m_semanticHits = *hits;
    emit semanticHitsChanged();
    QSet<QUrl> selection;
    // The open document is ticked in advance only if the search found it, so the selection never
    // names a file the picker does not offer.
    if (documentURL && std::any_of(hits->cbegin(), hits->cend(), [&](const SemanticHit &hit) { return hit.url == *documentURL; }))
        selection.insert(*documentURL);
    setFileSelection(selection);
    // Set again although sendMessage did so: another prompt may have been sent during the search,
    // and the one confirmed must belong to these hits. The picker opens last, when hits, selection
    // and prompt are all in place.
    setPendingUserPrompt(prompt);
    setShowingFilePicker(true);
}

void ChatViewModel::confirmFileSelection(const QList<QUrl> &files, const ChatViewModelContext &context)
{
    performConversation(files, m_pendingUserPrompt.value_or(QString()), context);
    setPendingUserPrompt(std::nullopt);
}

void ChatViewModel::performConversation(const QList<QUrl> &files, const QString &prompt,
                                        const ChatViewModelContext &context)
{
    setProcessingAI(true);
    setStreamReasoningText(QStringLiteral("Thinking\u2026"));
    // Takes the slot from whatever holds it, a ticket's edit included, which is then abandoned.
    const AIRequest request = beginRequest(nullptr);
    // Fetched before the new turn is stored, so the prompt is not in its own history.
    QList<ChatGPTMessage> history = conversationHistory(context);
    // The prompt is stored before the model answers, so it stays in the history of later turns
    // even if this one fails or is cancelled.
    saveConversationMessage(QStringLiteral("user"), prompt, context.project, context);
    startDetached(streamConversation(files, prompt, std::move(history), context, request), this, {});
}

QList<ChatGPTMessage> ChatViewModel::conversationHistory(const ChatViewModelContext &context) const
{
    if (!context.modelContext)
        return {};
    FetchDescriptor descriptor;
    // Without a project there is no filter, and the turns of every project count as history.
    if (context.project)
        descriptor.predicate = Predicate::field(QStringLiteral("parent.projectId")) == QVariant::fromValue(context.project->projectId());
    // Sorting newest first makes the limit keep the latest turns; the loop below then restores the
    // order of the talk. With a limit of 3 and turns 1 to 5, the fetch gives 5, 4, 3 and the model
    // reads 3, 4, 5.
    descriptor.sortBy = {SortDescriptor::reverse(QStringLiteral("dateSent"))};
    descriptor.fetchLimit = historyLimit;

    QList<LLMConversationMessage *> turns;
    try {
        turns = context.modelContext->fetch<LLMConversationMessage>(descriptor);
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("Failed to fetch conversation history: ") + describe(error));
        // A failed fetch costs only the history: the turn goes on with the prompt and its files.
        return {};
    }
    QList<ChatGPTMessage> history;
    history.reserve(turns.size());
    for (auto it = turns.crbegin(); it != turns.crend(); ++it)
        history.append({(*it)->message(), (*it)->role()});
    return history;
}

void ChatViewModel::saveConversationMessage(const QString &role, const QString &text, Project *project,
                                            const ChatViewModelContext &context)
{
    // Without a model context the turn lives in the transcript only, and conversationHistory has
    // nothing to return either.
    if (!context.modelContext)
        return;
    auto *turn = new LLMConversationMessage(context.selectedModelID, text, role, QDateTime::currentDateTimeUtc(),
                                            std::nullopt, project);
    context.modelContext->insert(turn);
    try {
        context.modelContext->save();
    } catch (const std::exception &error) {
        // The turn stays pending, as the transcript keeps it: the next save
        // that succeeds (the store writable again, room on the disk) writes it.
        Console::line(QStringLiteral("Failed to save conversation message: ") + describe(error));
    }
}

QCoro::Task<> ChatViewModel::streamConversation(QList<QUrl> files, QString prompt, QList<ChatGPTMessage> history,
                                                ChatViewModelContext context, AIRequest request)
{
    const QPointer<ChatViewModel> self(this);
    const quint64 generation = request.generation;
    const CancellationToken cancellation = request.cancellation;
    try {
        // Read off the GUI thread: context files have no size limit. (GCC 12:
        // the future is made outside the co_await expression.)
        const QUrl root = context.projectRootURL.value_or(QUrl());
        QFuture<QList<QString>> reading = QtConcurrent::run(&ChatViewModel::contextTexts, files, root);
        // The engine may be destroyed or the request cancelled during each wait. After each one
        // self is tested first, as members are used next, and then the token, which sends a
        // cancelled turn to the handler below.
        const QList<QString> contexts = co_await reading;
        if (!self)
            co_return;
        cancellation.throwIfCancelled();

        const QList<ChatGPTMessage> messages = ChatGPTService::contextMessages(contexts, prompt, history);
        CloudStreamUpdateHandler onUpdate = streamUpdateHandler(&ChatViewModel::applyStreamEvent, request);
        GenericLLMService service(std::make_shared<CloudLLMService>());
        const QString replyText = co_await service.chatStream(context.selectedModelID, messages, std::move(onUpdate),
                                                              cancellation);
        if (!self)
            co_return;
        // A reply that was complete just as the request was cancelled is dropped here and not
        // shown.
        cancellation.throwIfCancelled();
        finishConversation(parseReplyWithTickets(replyText), generation, context);
    } catch (const CancelledError &) {
        // Caught ahead of the general handler, so that a cancelled turn is not reported as a
        // conversation error.
        if (self)
            self->handleConversationCancelled(generation, context);
    } catch (...) {
        if (self)
            self->handleConversationError(describe(std::current_exception()), generation, context);
    }
}

void ChatViewModel::applyStreamEvent(const CloudStreamEventKind &event, quint64 generation)
{
    // An event may still be queued when its turn ends; applied then, it would write into a status
    // line already cleared or owned by the next request.
    if (!isCurrentRequest(generation))
        return;
    switch (event.kind()) {
    case CloudStreamEventKind::Case::reasoning:
        // Reasoning comes in fragments and is joined without a break, while a status or an error
        // starts a new line. The text grows from the "Thinking…" that performConversation set.
        setStreamReasoningText(m_streamReasoningText + event.text());
        break;
    case CloudStreamEventKind::Case::status:
        setStreamReasoningText(m_streamReasoningText + QLatin1Char('\n') + event.text());
        break;
    case CloudStreamEventKind::Case::error:
        setStreamReasoningText(m_streamReasoningText + QStringLiteral("\nError: ") + event.text());
        break;
    case CloudStreamEventKind::Case::content:
    case CloudStreamEventKind::Case::complete:
        // The reply is shown once, when the turn ends.
        break;
    }
}

bool ChatViewModel::endRequest(quint64 generation)
{
    // The result of generation 4 arriving when 5 holds the slot gives false and leaves 5 in place.
    // Callers must test the answer before they change anything shown.
    if (!isCurrentRequest(generation))
        return false;
    m_currentAIRequest.reset();
    return true;
}

void ChatViewModel::finishConversation(const ReplyWithTickets &reply, quint64 generation,
                                       const ChatViewModelContext &context)
{
    // The slot is emptied first: an observer of the changes below may start a new request.
    if (endRequest(generation) && m_isProcessingAI) {
        // Reached only by the turn that still held the slot, so a replaced turn leaves no answer
        // in the store or the transcript.
        saveConversationMessage(QStringLiteral("assistant"), reply.reply, context.project, context);
        setStreamReasoningText(QString());
        appendMessage(Message::text(false, reply.reply));
        setProcessingAI(false);
        if (!reply.suggestedTickets.isEmpty()) {
            // New proposals replace the earlier list; a reply without any leaves that list as it
            // was.
            m_pendingSuggestedTickets = reply.suggestedTickets;
            emit pendingSuggestedTicketsChanged();
            setShowingPendingTicketsSheet(true);
        }
    }
    // Comes last, because a ticket started here sets its own status, which the resets above would
    // wipe. It is also reached by a replaced turn, so whether to start is left to the queue.
    processNextTicketIfIdle(context);
}

void ChatViewModel::handleConversationCancelled(quint64 generation, const ChatViewModelContext &context)
{
    // After cancelCurrentRequest or a newer turn this is false, as the slot has already moved on
    // and its new state must stay. The resets serve a cancellation that arrives while the request
    // still holds the slot.
    if (endRequest(generation)) {
        setStreamReasoningText(QString());
        setProcessingAI(false);
    }
    processNextTicketIfIdle(context);
}

void ChatViewModel::handleConversationError(const QString &description, quint64 generation,
                                            const ChatViewModelContext &context)
{
    // The error of a request that was cancelled or replaced is no news to anyone.
    if (endRequest(generation)) {
        // The error goes to the transcript only and is not stored, so the model never reads it as
        // part of the history.
        appendMessage(Message::text(false, QStringLiteral("Conversation error: ") + description));
        setStreamReasoningText(QString());
        setProcessingAI(false);
    }
    processNextTicketIfIdle(context);
}

QList<QString> ChatViewModel::contextTexts(const QList<QUrl> &files, const QUrl &root)
{
    // Whatever the index names (a restored map may be stale or edited), only
    // files inside the project folder go to the model, links followed.
    // A file that is gone reads as empty.
    const auto localPath = [](const QUrl &url) {
        // A URL that is not a local file gives an empty path, which the loop below leaves out.
        return url.isLocalFile() ? url.adjusted(QUrl::StripTrailingSlash).toLocalFile() : QString();
    };
    const QString rootPath = localPath(root);
    QList<QString> texts;
    texts.reserve(files.size());
    for (const QUrl &file : files) {
        const QString path = localPath(file);
        // Without a project root no file passes. The result can therefore be shorter than the list
        // of files, and the two must not be matched by index.
        if (rootPath.isEmpty() || path.isEmpty() || !isInsideFolder(path, rootPath)) {
            Console::line(QStringLiteral("⚠️ Context file outside the project folder left out: ")
                          + file.adjusted(QUrl::StripTrailingSlash).fileName());
            continue;
        }
        texts.append(contextText(file));
    }
    return texts;
}

QString ChatViewModel::contextText(const QUrl &file)
{
    // The trailing slash goes first, since the file name of "/p/src/" would be empty, while
    // "/p/src" gives "src".
    const QString name = file.adjusted(QUrl::StripTrailingSlash).fileName();
    // A folder is named to the model with a marker in place of a text; its contents are not read.
    if (QFileInfo(file.toLocalFile()).isDir())
        return name + QStringLiteral("\n\n<Directory>");
    return QStringLiteral("File: ") + name + QStringLiteral("\n\n") + IndexFileSelection::readText(file);
}

// ---- the work queue ----------------------------------------------------------------

void ChatViewModel::processNextTicketIfIdle(const ChatViewModelContext &context)
{
    m_ticketQueue->processNextIfIdle(context);
}

void ChatViewModel::enqueueTicket(AgileTicket *ticket, const ChatViewModelContext &context)
{
    m_ticketQueue->enqueue(ticket, context);
}

void ChatViewModel::processTicket(AgileTicket *ticket, const ChatViewModelContext &context)
{
    m_ticketQueue->process(ticket, context);
}

void ChatViewModel::runSemanticEdit(const QList<QUrl> &attachments, const QString &selectedText, const QString &prompt,
                                    const std::optional<QString> &errorContext, int attempt,
                                    const QList<QUrl> &newFiles, const ChatViewModelContext &context)
{
    m_ticketQueue->runSemanticEdit(attachments, selectedText, prompt, errorContext, attempt, newFiles, context);
}

void ChatViewModel::applyEditStreamEvent(const CloudStreamEventKind &event, quint64 generation)
{
    if (!isCurrentRequest(generation))
        return;
    // The first line needs no break before it: "Building" on an empty status gives "Building", and
    // a following "Linking" gives "Building" and "Linking" on two lines.
    const QString separator = m_streamReasoningText.isEmpty() ? QString() : QStringLiteral("\n");
    switch (event.kind()) {
    case CloudStreamEventKind::Case::reasoning:
        setStreamReasoningText(m_streamReasoningText + event.text());
        break;
    case CloudStreamEventKind::Case::status:
        setStreamReasoningText(m_streamReasoningText + separator + event.text());
        break;
    case CloudStreamEventKind::Case::error:
        setStreamReasoningText(m_streamReasoningText + separator + QStringLiteral("Error: ") + event.text());
        break;
    case CloudStreamEventKind::Case::content:
    case CloudStreamEventKind::Case::complete:
        break;
    }
}

void ChatViewModel::cancelCurrentRequest(const ChatViewModelContext &context)
{
    const bool hadRequest = m_currentAIRequest.has_value();
    if (hadRequest) {
        // The request is moved out and the slot emptied before anything is cancelled, so whatever
        // the cancelling sets off finds no current request and cannot end it a second time.
        const AIRequest request = std::move(*m_currentAIRequest);
        m_currentAIRequest.reset();
        request.cancellation.cancel();
        if (request.ticketRun)
            m_ticketQueue->abandon(request.ticketRun);
    }
    // Done even with an empty slot, so a status or active ticket left showing is cleared too; only
    // the message depends on there having been a request.
    setStreamReasoningText(QString());
    setProcessingAI(false);
    m_ticketQueue->clearActiveTicket();
    if (hadRequest)
        appendMessage(Message::text(false, QStringLiteral("Request cancelled.")));
    // The next ticket may start only after all the resets, or they would clear the state it has
    // just set.
    processNextTicketIfIdle(context);
}

} // namespace doveraz
