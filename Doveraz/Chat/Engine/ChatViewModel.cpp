#include "Doveraz/Chat/Engine/ChatViewModel.h"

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
{
}

// A request still running finds the engine gone and changes nothing.
ChatViewModel::~ChatViewModel() = default;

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

QList<AgileTicket *> ChatViewModel::ticketQueue() const
{
    QList<AgileTicket *> tickets;
    for (const QPointer<AgileTicket> &ticket : m_ticketQueue) {
        if (ticket)
            tickets.append(ticket);
    }
    return tickets;
}

AgileTicket *ChatViewModel::lastCreatedTicket() const
{
    return m_lastCreatedTicket;
}

void ChatViewModel::setLastCreatedTicket(AgileTicket *ticket)
{
    if (m_lastCreatedTicket == ticket)
        return;
    m_lastCreatedTicket = ticket;
    emit lastCreatedTicketChanged();
}

void ChatViewModel::setShowingPendingTicketsSheet(bool showing)
{
    assign(m_showingPendingTicketsSheet, showing, &ChatViewModel::showingPendingTicketsSheetChanged);
}

ChatViewModel::AIRequest ChatViewModel::beginAIRequest()
{
    if (m_currentAIRequest)
        m_currentAIRequest->cancellation.cancel();
    m_currentAIRequest = AIRequest{++m_lastRequestGeneration, CancellationToken()};
    return *m_currentAIRequest;
}

bool ChatViewModel::isCurrentAIRequest(quint64 generation) const
{
    return m_currentAIRequest && m_currentAIRequest->generation == generation;
}

// ---- the chat turn ----------------------------------------------------------------

void ChatViewModel::sendMessage(bool autoSelect, int depth, const std::optional<QUrl> &documentURL,
                                const ChatViewModelContext &context)
{
    const QString prompt = m_composedMessage.trimmed();
    if (prompt.isEmpty())
        return;
    appendMessage(Message::text(true, prompt));
    setPendingUserPrompt(prompt);
    setComposedMessage(QString());
    if (!context.vectorIndex)
        return;
    startDetached(searchForContext(prompt, autoSelect, depth, documentURL, context), this, {});
}

QCoro::Task<> ChatViewModel::searchForContext(QString prompt, bool autoSelect, int depth,
                                              std::optional<QUrl> documentURL, ChatViewModelContext context)
{
    const QPointer<ChatViewModel> self(this);
    std::optional<QList<SemanticHit>> hits;
    try {
        hits = co_await SemanticVectorStore::search(context.vectorIndex, prompt, 0, true);
    } catch (...) {
        // A failed search leaves the message posted and unanswered.
    }
    if (!self || !hits)
        co_return;

    if (autoSelect) {
        QList<QUrl> files;
        for (const SemanticHit &hit : uniqueHitsByURL(*hits)) {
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
    if (documentURL && std::any_of(hits->cbegin(), hits->cend(), [&](const SemanticHit &hit) { return hit.url == *documentURL; }))
        selection.insert(*documentURL);
    setFileSelection(selection);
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
    const AIRequest request = beginAIRequest();
    // Fetched before the new turn is stored, so the prompt is not in its own history.
    QList<ChatGPTMessage> history = conversationHistory(context);
    saveConversationMessage(QStringLiteral("user"), prompt, context.project, context);
    startDetached(streamConversation(files, prompt, std::move(history), context, request), this, {});
}

QList<ChatGPTMessage> ChatViewModel::conversationHistory(const ChatViewModelContext &context) const
{
    if (!context.modelContext)
        return {};
    FetchDescriptor descriptor;
    if (context.project)
        descriptor.predicate = Predicate::field(QStringLiteral("parent.projectId")) == QVariant::fromValue(context.project->projectId());
    descriptor.sortBy = {SortDescriptor::reverse(QStringLiteral("dateSent"))};
    descriptor.fetchLimit = historyLimit;

    QList<LLMConversationMessage *> turns;
    try {
        turns = context.modelContext->fetch<LLMConversationMessage>(descriptor);
    } catch (const std::exception &error) {
        Console::line(QStringLiteral("Failed to fetch conversation history: ") + describe(error));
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
    if (!context.modelContext)
        return;
    context.modelContext->insert(new LLMConversationMessage(context.selectedModelID, text, role,
                                                            QDateTime::currentDateTimeUtc(), std::nullopt, project));
    try {
        context.modelContext->save();
    } catch (const std::exception &) {
        // The turn stays pending in the context; the chat goes on.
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
        QFuture<QList<QString>> reading = QtConcurrent::run(&ChatViewModel::contextTexts, files);
        const QList<QString> contexts = co_await reading;
        if (!self)
            co_return;
        cancellation.throwIfCancelled();

        const QList<ChatGPTMessage> messages = ChatGPTService::contextMessages(contexts, prompt, history);
        // Updates may come from any thread: each is applied by its own event on
        // the GUI thread. A cancelled request is dropped at its next update.
        CloudStreamUpdateHandler onUpdate = [self, generation, cancellation](const CloudStreamEventKind &event) {
            cancellation.throwIfCancelled();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, event] {
                    if (self)
                        self->applyStreamEvent(event, generation);
                },
                Qt::QueuedConnection);
        };
        GenericLLMService service(std::make_shared<CloudLLMService>());
        const QString replyText = co_await service.chatStream(context.selectedModelID, messages, std::move(onUpdate));
        if (!self)
            co_return;
        cancellation.throwIfCancelled();
        finishConversation(parseReplyWithTickets(replyText), generation, context);
    } catch (const CancelledError &) {
        if (self)
            self->handleConversationCancelled(generation, context);
    } catch (...) {
        if (self)
            self->handleConversationError(describe(std::current_exception()), generation, context);
    }
}

void ChatViewModel::applyStreamEvent(const CloudStreamEventKind &event, quint64 generation)
{
    if (!isCurrentAIRequest(generation))
        return;
    switch (event.kind()) {
    case CloudStreamEventKind::Case::reasoning:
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

bool ChatViewModel::endAIRequest(quint64 generation)
{
    if (!isCurrentAIRequest(generation))
        return false;
    m_currentAIRequest.reset();
    return true;
}

void ChatViewModel::finishConversation(const ReplyWithTickets &reply, quint64 generation,
                                       const ChatViewModelContext &context)
{
    // The slot is emptied first: an observer of the changes below may start a new request.
    if (endAIRequest(generation) && m_isProcessingAI) {
        saveConversationMessage(QStringLiteral("assistant"), reply.reply, context.project, context);
        setStreamReasoningText(QString());
        appendMessage(Message::text(false, reply.reply));
        setProcessingAI(false);
        if (!reply.suggestedTickets.isEmpty()) {
            m_pendingSuggestedTickets = reply.suggestedTickets;
            emit pendingSuggestedTicketsChanged();
            setShowingPendingTicketsSheet(true);
        }
    }
    processNextTicketIfIdle(context);
}

void ChatViewModel::handleConversationCancelled(quint64 generation, const ChatViewModelContext &context)
{
    if (endAIRequest(generation)) {
        setStreamReasoningText(QString());
        setProcessingAI(false);
    }
    processNextTicketIfIdle(context);
}

void ChatViewModel::handleConversationError(const QString &description, quint64 generation,
                                            const ChatViewModelContext &context)
{
    // The error of a request that was cancelled or replaced is no news to anyone.
    if (endAIRequest(generation)) {
        appendMessage(Message::text(false, QStringLiteral("Conversation error: ") + description));
        setStreamReasoningText(QString());
        setProcessingAI(false);
    }
    processNextTicketIfIdle(context);
}

QList<ChatViewModel::SemanticHit> ChatViewModel::uniqueHitsByURL(const QList<SemanticHit> &hits)
{
    QList<SemanticHit> unique;
    QSet<QUrl> seen;
    for (const SemanticHit &hit : hits) {
        if (!seen.contains(hit.url)) {
            seen.insert(hit.url);
            unique.append(hit);
        }
    }
    return unique;
}

QList<QString> ChatViewModel::contextTexts(const QList<QUrl> &files)
{
    QList<QString> texts;
    texts.reserve(files.size());
    for (const QUrl &file : files)
        texts.append(contextText(file));
    return texts;
}

QString ChatViewModel::contextText(const QUrl &file)
{
    const QString name = file.adjusted(QUrl::StripTrailingSlash).fileName();
    if (QFileInfo(file.toLocalFile()).isDir())
        return name + QStringLiteral("\n\n<Directory>");
    return QStringLiteral("File: ") + name + QStringLiteral("\n\n") + SemanticVectorStore::readText(file);
}

// ---- the work queue ----------------------------------------------------------------

void ChatViewModel::processNextTicketIfIdle(const ChatViewModelContext &context)
{
    if (!isIdle() || ticketQueue().isEmpty())
        return;
    // Always a later event: every end path returns before the next ticket starts.
    QTimer::singleShot(0, this, [this, context] { startNextTicket(context); });
}

void ChatViewModel::startNextTicket(const ChatViewModelContext &context)
{
    Q_UNUSED(context);
    // A chat turn or another start may have come first.
    if (!isIdle() || ticketQueue().isEmpty())
        return;
    // The ticket stays queued: carrying it out (edit, build checks, retries)
    // is the ticket run's, which this engine does not have yet.
}

void ChatViewModel::cancelCurrentRequest(const ChatViewModelContext &context)
{
    const bool hadRequest = m_currentAIRequest.has_value();
    if (hadRequest) {
        m_currentAIRequest->cancellation.cancel();
        m_currentAIRequest.reset();
    }
    setStreamReasoningText(QString());
    setProcessingAI(false);
    assign(m_activeTicketID, std::optional<QUuid>(), &ChatViewModel::activeTicketIDChanged);
    assign(m_activeTicketTitle, std::optional<QString>(), &ChatViewModel::activeTicketTitleChanged);
    if (hadRequest)
        appendMessage(Message::text(false, QStringLiteral("Request cancelled.")));
    processNextTicketIfIdle(context);
}

} // namespace doveraz
