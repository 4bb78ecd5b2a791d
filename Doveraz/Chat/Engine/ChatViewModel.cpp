#include "Doveraz/Chat/Engine/ChatViewModel.h"

#include "Doveraz/App/LocalNotificationService.h"
#include "Doveraz/Chat/Engine/EditFileError.h"
#include "Doveraz/Git/GitCLIService.h"
#include "Doveraz/Git/GitStore.h"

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
#include "Platform/Persistence/ModelContext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>

namespace doveraz {

ChatViewModel::ChatViewModel(QObject *parent)
    : QObject(parent)
{
}

// A request still running finds the engine gone and changes nothing. A
// ticket's edit is not left half done: its files are put back and its build
// checks ended, since nothing would finish it.
ChatViewModel::~ChatViewModel()
{
    if (!m_currentAIRequest || !m_currentAIRequest->ticketRun)
        return;
    TicketRun &run = *m_currentAIRequest->ticketRun;
    if (run.ended)
        return;
    run.ended = true;
    run.buildCancel.cancel();
    for (const QString &problem : run.files.restore(EditSnapshot::Restore::original).problems)
        Console::line(QStringLiteral("\u274C ") + problem);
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

ChatViewModel::AIRequest ChatViewModel::beginAIRequest(std::shared_ptr<TicketRun> ticketRun)
{
    std::optional<AIRequest> previous = std::move(m_currentAIRequest);
    m_currentAIRequest = AIRequest{++m_lastRequestGeneration, CancellationToken(), std::move(ticketRun)};
    const AIRequest request = *m_currentAIRequest;
    if (previous) {
        previous->cancellation.cancel();
        if (previous->ticketRun)
            abandonTicketRun(previous->ticketRun);
    }
    return request;
}

CloudStreamUpdateHandler ChatViewModel::streamUpdateHandler(StreamEventApplier apply, const AIRequest &request)
{
    // Updates may come from any thread: each is applied by its own event on
    // the GUI thread. The token also closes the stream; an update already
    // read when it was cancelled is dropped here.
    const QPointer<ChatViewModel> self(this);
    return [self, apply, generation = request.generation, cancellation = request.cancellation](
               const CloudStreamEventKind &event) {
        cancellation.throwIfCancelled();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, apply, generation, event] {
                if (self)
                    (self.data()->*apply)(event, generation);
            },
            Qt::QueuedConnection);
    };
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
        CloudStreamUpdateHandler onUpdate = streamUpdateHandler(&ChatViewModel::applyStreamEvent, request);
        GenericLLMService service(std::make_shared<CloudLLMService>());
        const QString replyText = co_await service.chatStream(context.selectedModelID, messages, std::move(onUpdate),
                                                              cancellation);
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

void ChatViewModel::enqueueTicket(AgileTicket *ticket, const ChatViewModelContext &context)
{
    if (!ticket)
        return;
    m_ticketQueue.append(ticket);
    emit ticketQueueChanged();
    appendMessage(Message::text(false, QStringLiteral("Moved '") + ticket->title() + QStringLiteral("' to Work Queue.")));
    processNextTicketIfIdle(context);
}

void ChatViewModel::startNextTicket(const ChatViewModelContext &context)
{
    // A chat turn or another start may have come first.
    if (!isIdle() || ticketQueue().isEmpty())
        return;
    AgileTicket *ticket = nullptr;
    while (!ticket)
        ticket = m_ticketQueue.takeFirst();
    emit ticketQueueChanged();

    appendMessage(Message::text(true, QStringLiteral("Now Processing: ") + ticket->title() + QStringLiteral(" \n\n ")
                                          + ticket->summary()));
    assign(m_activeTicketID, std::optional<QUuid>(ticket->id()), &ChatViewModel::activeTicketIDChanged);
    assign(m_activeTicketTitle, std::optional<QString>(ticket->title()), &ChatViewModel::activeTicketTitleChanged);
    processTicket(ticket, context);
}

void ChatViewModel::processTicket(AgileTicket *ticket, const ChatViewModelContext &context)
{
    const QUrl mainFile = ticket->mainFile();
    QString mainText;
    try {
        if (!context.projectRootURL)
            throw EditFileError::noProject();
        const EditSnapshot root(context.projectRootURL->toLocalFile());
        root.requireInsideRoot(QList<QUrl>{mainFile});
        if (const std::optional<QByteArray> bytes = EditSnapshot::readBytes(mainFile))
            mainText = QString::fromUtf8(*bytes);
    } catch (const EditFileError &error) {
        // A main file that cannot be read is sent as the empty text; one outside the project is refused.
        if (error.kind() != EditFileError::Kind::unreadable) {
            failBeforeEdit(error.description(), context);
            return;
        }
    }

    const QList<QUrl> associated = ticket->associatedFilesArray();
    setFileSelection(QSet<QUrl>(associated.cbegin(), associated.cend()));
    assign(m_activeTicketTitle, std::optional<QString>(ticket->title()), &ChatViewModel::activeTicketTitleChanged);

    QList<QUrl> attachments;
    for (const QUrl &file : associated) {
        if (!attachments.contains(file))
            attachments.append(file);
    }
    const QUrl mainFolder = mainFile.adjusted(QUrl::RemoveFilename);
    QList<QUrl> newFiles;
    for (const QUrl &requested : ticket->newFileRequests())
        newFiles.append(newFileURL(requested, mainFolder));

    runSemanticEdit(attachments, mainText, ticket->summary(), std::nullopt, 0, newFiles, context);
}

QUrl ChatViewModel::newFileURL(const QUrl &requested, const QUrl &mainFileFolder)
{
    QUrl url = mainFileFolder;
    QString folder = url.path();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // Not cleaned: a name such as ".." must still fail the check against the project root.
    url.setPath(folder + requested.adjusted(QUrl::StripTrailingSlash).fileName());
    return url;
}

QString ChatViewModel::placeholderText(const QUrl &file)
{
    return QStringLiteral("// TODO: Implement ") + file.fileName()
           + QStringLiteral(" per the request and context of the request");
}

void ChatViewModel::runSemanticEdit(const QList<QUrl> &attachments, const QString &selectedText, const QString &prompt,
                                    const std::optional<QString> &errorContext, int attempt,
                                    const QList<QUrl> &newFiles, const ChatViewModelContext &context)
{
    if (!context.projectRootURL) {
        failBeforeEdit(EditFileError::noProject().description(), context);
        return;
    }
    auto run = std::make_shared<TicketRun>(context.projectRootURL->toLocalFile(), context);
    run->ticketID = m_activeTicketID;
    run->attachments = attachments;
    run->selectedText = selectedText;
    run->prompt = prompt;
    try {
        // Everything is checked and read before the first byte is written.
        run->files.requireInsideRoot(attachments);
        run->files.requireInsideRoot(newFiles);
        for (const QUrl &file : attachments)
            run->files.remember(file);
        run->targets = attachments;
        for (const QUrl &file : newFiles) {
            // Already remembered (an attachment or a repeat), or there already: not a new file.
            const QFileInfo existing(file.toLocalFile());
            if (run->files.isRemembered(file) || existing.exists() || existing.isSymLink())
                continue;
            run->files.writePlaceholder(file, placeholderText(file).toUtf8());
            run->targets.append(file);
        }
    } catch (const Error &error) {
        restoreFiles(*run, EditSnapshot::Restore::original);
        failBeforeEdit(error.description(), context);
        return;
    }
    startEditAttempt(run, attempt, errorContext);
}

void ChatViewModel::startEditAttempt(const std::shared_ptr<TicketRun> &run, int attempt,
                                     const std::optional<QString> &errorContext)
{
    setProcessingAI(true);
    if (attempt == 0) {
        assign(m_completedTicketID, std::optional<QUuid>(), &ChatViewModel::completedTicketIDChanged);
        assign(m_completedTicketSummary, std::optional<QString>(), &ChatViewModel::completedTicketSummaryChanged);
        assign(m_completedTicketDiffs, QList<GitDiff *>(), &ChatViewModel::completedTicketDiffsChanged);
    }
    setStreamReasoningText(QString());
    if (!m_activeTicketID)
        assign(m_activeTicketTitle, std::optional<QString>(), &ChatViewModel::activeTicketTitleChanged);
    const AIRequest request = beginAIRequest(run);
    startDetached(requestSemanticEdit(run, attempt, errorContext, request), this, {});
}

QCoro::Task<> ChatViewModel::requestSemanticEdit(std::shared_ptr<TicketRun> run, int attempt,
                                                 std::optional<QString> errorContext, AIRequest request)
{
    const QPointer<ChatViewModel> self(this);
    const quint64 generation = request.generation;
    const CancellationToken cancellation = request.cancellation;
    SemanticEditResult result;
    try {
        CloudStreamUpdateHandler onUpdate = streamUpdateHandler(&ChatViewModel::applyEditStreamEvent, request);
        GenericLLMService service(std::make_shared<CloudLLMService>());
        QCoro::Task<SemanticEditResult> editing =
            service.semanticEditStream(run->context.selectedModelID, run->prompt, run->selectedText, run->targets,
                                       errorContext, std::move(onUpdate), cancellation);
        result = co_await std::move(editing);
        if (!self)
            co_return;
        cancellation.throwIfCancelled();
    } catch (const CancelledError &) {
        // Only a request that is still in the slot is news: cancelCurrentRequest
        // and a newer request have already stopped the ticket.
        if (self)
            self->handleSemanticEditError(QStringLiteral("Request cancelled."), run, generation);
        co_return;
    } catch (...) {
        if (self) {
            const QString description = describe(std::current_exception());
            if (self->isCurrentAIRequest(generation))
                Console::line(QStringLiteral("Semantic edit error: ") + description);
            self->handleSemanticEditError(description, run, generation);
        }
        co_return;
    }
    applyEditsAndCompile(result, run, attempt, generation);
}

void ChatViewModel::applyEditStreamEvent(const CloudStreamEventKind &event, quint64 generation)
{
    if (!isCurrentAIRequest(generation))
        return;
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

std::optional<QUrl> ChatViewModel::placeFile(const QString &name, const QList<QUrl> &targets,
                                             const SemanticIndex::FileMap &fileMap)
{
    for (const QUrl &target : targets) {
        if (target.fileName() == name)
            return target;
    }
    for (const QUrl &file : fileMap) {
        if (file.fileName() == name)
            return file;
    }
    return std::nullopt;
}

void ChatViewModel::applyEditsAndCompile(const SemanticEditResult &result, const std::shared_ptr<TicketRun> &run,
                                         int attempt, quint64 generation)
{
    // Cancelled or replaced meanwhile: that path has already released the engine.
    if (!isCurrentAIRequest(generation) || run->ended)
        return;

    QList<std::pair<QUrl, QByteArray>> placed;
    for (auto entry = result.cbegin(); entry != result.cend(); ++entry) {
        if (!entry.value() || entry.key() == QLatin1String("summary"))
            continue;
        if (const std::optional<QUrl> file = placeFile(entry.key(), run->targets, run->context.fileMap))
            placed.append({*file, entry.value()->toUtf8()});
    }

    auto pass = std::make_shared<CompilePass>();
    pass->attempt = attempt;
    pass->result = result;
    try {
        // All files are checked and remembered before the first is written.
        QList<QUrl> files;
        for (const auto &[file, bytes] : placed)
            files.append(file);
        run->files.requireInsideRoot(files);
        for (const QUrl &file : files)
            run->files.remember(file);
        for (const auto &[file, bytes] : placed) {
            run->files.write(file, bytes);
            pass->changed.append(file);
        }
    } catch (const Error &error) {
        Console::line(QStringLiteral("Semantic edit error: ") + error.description());
        failTicket(run, error.description(), generation);
        return;
    }
    const ChatViewModelContext &context = run->context;
    if (context.documentFileURL && context.updateDocument) {
        for (const auto &[file, bytes] : placed) {
            if (file == *context.documentFileURL)
                context.updateDocument(QString::fromUtf8(bytes), QUuid::createUuid());
        }
    }

    const QPointer<ChatViewModel> self(this);
    pass->pending = context.projectCompilers.size();
    if (pass->pending == 0) {
        QTimer::singleShot(0, this, [this, pass, run, generation] { evaluateCompileResults(pass, run, generation); });
        return;
    }
    for (const ProjectCompiler &projectCompiler : context.projectCompilers) {
        const QString description = projectCompiler.compiler->description();
        Console::line(description + QStringLiteral(" Compiler Running\n") + projectCompiler.rootURL);
        setStreamReasoningText(QStringLiteral("Running ") + description + QStringLiteral(" compiler..."));
        projectCompiler.compiler->compile(
            projectCompiler.rootURL,
            [self, description, pass, run, generation](const QString &output, const QStringList &errorLines) {
                if (self)
                    self->handleCompilerOutput(output, errorLines, description, pass, run, generation);
            },
            run->buildCancel);
    }
}

void ChatViewModel::handleCompilerOutput(const QString &output, const QStringList &errorLines,
                                         const QString &description, const std::shared_ptr<CompilePass> &pass,
                                         const std::shared_ptr<TicketRun> &run, quint64 generation)
{
    // Completions all arrive on the GUI thread, one at a time: no lock needed.
    pass->output += QStringLiteral("\n--- ") + description + QStringLiteral(" ---\n") + output;
    if (!errorLines.isEmpty()) {
        pass->errors = true;
        for (const QString &line : errorLines)
            Console::line(line);
    } else {
        Console::line(description + QStringLiteral(" Errors empty:  true"));
    }
    if (--pass->pending == 0)
        QTimer::singleShot(0, this, [this, pass, run, generation] { evaluateCompileResults(pass, run, generation); });
}

void ChatViewModel::evaluateCompileResults(const std::shared_ptr<CompilePass> &pass,
                                           const std::shared_ptr<TicketRun> &run, quint64 generation)
{
    if (!isCurrentAIRequest(generation) || run->ended)
        return;
    if (!pass->errors) {
        completeTicket(*pass, run, generation);
        return;
    }
    setStreamReasoningText(QStringLiteral("Examining compiler errors..."));
    if (pass->attempt >= maxAttempts) {
        failTicket(run, pass->output, generation);
        return;
    }
    const QStringList problems = restoreFiles(*run, EditSnapshot::Restore::keepPlaceholders);
    if (!problems.isEmpty()) {
        // A retry on files that could not be put back would build on the rejected edit.
        failTicket(run, problems.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + pass->output, generation);
        return;
    }
    // The retry takes the slot over; the queue is not asked in between.
    endAIRequest(generation);
    startEditAttempt(run, pass->attempt + 1, pass->output);
}

void ChatViewModel::completeTicket(const CompilePass &pass, const std::shared_ptr<TicketRun> &run, quint64 generation)
{
    run->ended = true;
    const ChatViewModelContext &context = run->context;
    if (context.onExternalFilesUpdated)
        context.onExternalFilesUpdated(pass.changed);

    QString reply = QStringLiteral("Change completed");
    const auto summary = pass.result.constFind(QStringLiteral("summary"));
    if (summary != pass.result.cend() && summary.value())
        reply = *summary.value();

    setStreamReasoningText(QString());
    appendMessage(Message::text(false, reply));
    setProcessingAI(false);

    if (context.projectRootURL) {
        const QString root = context.projectRootURL->toLocalFile();
        QStringList paths;
        for (const QUrl &file : pass.changed) {
            const QString path = relativePath(file.toLocalFile(), root);
            if (!path.isEmpty())
                paths.append(path);
        }
        if (!paths.isEmpty()) {
            QHash<QString, GitDiffStat> counts;
            try {
                counts = GitCLIService(*context.projectRootURL).diffNumstat(paths);
            } catch (const std::exception &) {
                // No counts: the completion goes on without entries.
            }
            std::sort(paths.begin(), paths.end());
            for (const QString &path : paths) {
                const auto count = counts.constFind(path);
                if (count != counts.cend())
                    appendMessage(Message::make(false, Message::Content::gitDiff(path, int(count->additions),
                                                                                  int(count->deletions))));
            }
        }
    }

    QList<GitDiff *> diffs;
    if (context.gitStore && !pass.changed.isEmpty()) {
        QString prefix = context.gitStore->rootURL().toLocalFile();
        if (!prefix.endsWith(QLatin1Char('/')))
            prefix += QLatin1Char('/');
        for (const QUrl &file : pass.changed) {
            const QString path = file.toLocalFile();
            QString changes;
            if (path.startsWith(prefix)) {
                try {
                    changes = context.gitStore->service().diff(path.mid(prefix.size()), true);
                } catch (const std::exception &) {
                }
            }
            // One record per file with a difference; not stored here: the board attaches and stores them.
            if (!changes.isEmpty())
                diffs.append(new GitDiff(QUuid::createUuid(), file.fileName(), QStringLiteral("Modified"), changes, this));
        }
    }

    const std::optional<QString> title = m_activeTicketTitle;
    QTimer::singleShot(0, [title, reply] { notifyTicketCompleted(title, reply); });

    if (run->ticketID) {
        m_completedTicketSummary = reply;
        emit completedTicketSummaryChanged();
        m_completedTicketDiffs = diffs;
        emit completedTicketDiffsChanged();
        m_completedTicketID = run->ticketID;
        emit completedTicketIDChanged();
    }
    releaseAfterTicket(generation, context);
}

void ChatViewModel::notifyTicketCompleted(const std::optional<QString> &ticketTitle, const QString &reply)
{
    LocalNotificationService::notify(ticketTitle.value_or(QStringLiteral("Ticket")) + QStringLiteral(" Complete"), reply);
}

void ChatViewModel::handleSemanticEditError(const QString &description, const std::shared_ptr<TicketRun> &run,
                                            quint64 generation)
{
    if (!isCurrentAIRequest(generation) || run->ended)
        return;
    failTicket(run, description, generation);
}

void ChatViewModel::failTicket(const std::shared_ptr<TicketRun> &run, const QString &text, quint64 generation)
{
    run->ended = true;
    run->buildCancel.cancel();
    const QStringList problems = restoreFiles(*run, EditSnapshot::Restore::original);
    // Files that could not be put back come first: the message is cut.
    recordFailure(run->ticketID, problems.isEmpty() ? text : problems.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + text);
    releaseAfterTicket(generation, run->context);
}

void ChatViewModel::failBeforeEdit(const QString &text, const ChatViewModelContext &context)
{
    Console::line(QStringLiteral("Semantic edit error: ") + text);
    recordFailure(m_activeTicketID, text);
    if (!m_currentAIRequest) {
        setStreamReasoningText(QString());
        setProcessingAI(false);
    }
    clearActiveTicket();
    processNextTicketIfIdle(context);
}

void ChatViewModel::abandonTicketRun(const std::shared_ptr<TicketRun> &run)
{
    if (run->ended)
        return;
    run->ended = true;
    run->buildCancel.cancel();
    const QStringList problems = restoreFiles(*run, EditSnapshot::Restore::original);
    const QString cancelled = QStringLiteral("Request cancelled.");
    recordFailure(run->ticketID, problems.isEmpty() ? cancelled : problems.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + cancelled);
    if (run->ticketID && m_activeTicketID == run->ticketID)
        clearActiveTicket();
}

QStringList ChatViewModel::restoreFiles(TicketRun &run, EditSnapshot::Restore mode)
{
    const EditSnapshot::RestoreResult restored = run.files.restore(mode);
    for (const QString &problem : restored.problems)
        Console::line(QStringLiteral("\u274C ") + problem);
    const ChatViewModelContext &context = run.context;
    if (context.documentFileURL && context.updateDocument && restored.restored.contains(*context.documentFileURL)) {
        try {
            if (const std::optional<QByteArray> bytes = EditSnapshot::readBytes(*context.documentFileURL))
                context.updateDocument(QString::fromUtf8(*bytes), QUuid::createUuid());
        } catch (const EditFileError &) {
            // The editor keeps what it shows; the file on disk is what counts.
        }
    }
    return restored.problems;
}

void ChatViewModel::recordFailure(const std::optional<QUuid> &ticketID, const QString &text)
{
    if (!ticketID)
        return;
    m_failedTicketID = ticketID;
    emit failedTicketIDChanged();
    m_failedTicketMessage = truncatedFailureMessage(text, failureMessageLimit);
    emit failedTicketMessageChanged();
    ++m_failureEventNonce;
    emit failureEventNonceChanged();
}

QString ChatViewModel::truncatedFailureMessage(const QString &text, int limit)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Processing failed.");
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype end = 0;
    for (int count = 0; count < limit; ++count) {
        end = characters.toNextBoundary();
        if (end < 0 || end >= trimmed.size())
            return trimmed;
    }
    return trimmed.left(end) + QChar(0x2026);
}

void ChatViewModel::releaseAfterTicket(quint64 generation, const ChatViewModelContext &context)
{
    setStreamReasoningText(QString());
    setProcessingAI(false);
    endAIRequest(generation);
    clearActiveTicket();
    processNextTicketIfIdle(context);
}

void ChatViewModel::clearActiveTicket()
{
    assign(m_activeTicketID, std::optional<QUuid>(), &ChatViewModel::activeTicketIDChanged);
    assign(m_activeTicketTitle, std::optional<QString>(), &ChatViewModel::activeTicketTitleChanged);
}

void ChatViewModel::cancelCurrentRequest(const ChatViewModelContext &context)
{
    const bool hadRequest = m_currentAIRequest.has_value();
    if (hadRequest) {
        const AIRequest request = std::move(*m_currentAIRequest);
        m_currentAIRequest.reset();
        request.cancellation.cancel();
        if (request.ticketRun)
            abandonTicketRun(request.ticketRun);
    }
    setStreamReasoningText(QString());
    setProcessingAI(false);
    clearActiveTicket();
    if (hadRequest)
        appendMessage(Message::text(false, QStringLiteral("Request cancelled.")));
    processNextTicketIfIdle(context);
}

} // namespace doveraz
