#include "Doveraz/Chat/Engine/TicketProcessor.h"

#include "Doveraz/Chat/Engine/EditFileError.h"
#include "Doveraz/Chat/Engine/Message.h"
#include "Doveraz/Chat/Engine/TicketQueue.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/LLM/GenericLLMService.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace doveraz {

TicketProcessor::TicketProcessor(TicketQueue &queue, ChatRequestSlot &slot)
    : m_queue(queue)
    , m_slot(slot)
    , m_fileThread(new QThreadPool)
{
    m_fileThread->setMaxThreadCount(1);
}

TicketProcessor::~TicketProcessor()
{
    // Destroying the pool waits for its jobs: that wait happens on a worker.
    // The application waits for the workers before it ends, so a restore
    // queued by the close is done by then.
    QThreadPool *fileThread = m_fileThread;
    QThreadPool::globalInstance()->start([fileThread] { delete fileThread; });
}

bool TicketProcessor::hasUsableMainFile(const QUrl &mainFile, const QUrl &projectRoot)
{
    if (mainFile.isEmpty() || !mainFile.isLocalFile())
        return false;
    const QFileInfo info(mainFile.toLocalFile());
    if (!info.exists() && !info.isSymLink())
        return false;
    // An existing file outside the project is still the snapshot's to refuse.
    return info.isFile() || EditSnapshot(projectRoot.toLocalFile()).isInsideRoot(mainFile);
}

void TicketProcessor::processTicket(AgileTicket *ticket, const ChatViewModelContext &context)
{
    const QUrl mainFile = ticket->mainFile();
    const QList<QUrl> associated = ticket->associatedFilesArray();
    m_slot.setFileSelection(QSet<QUrl>(associated.cbegin(), associated.cend()));
    m_queue.setActiveTicketTitle(ticket->title());

    // A main file that is not there (a suggestion that named none, say) is
    // sent as the empty text and never written; the new files go to the root.
    const bool mainUsable = !context.projectRootURL || hasUsableMainFile(mainFile, *context.projectRootURL);
    QList<QUrl> attachments;
    for (const QUrl &file : associated) {
        if (!attachments.contains(file) && (mainUsable || file != mainFile))
            attachments.append(file);
    }
    const QUrl mainFolder = mainUsable ? mainFile.adjusted(QUrl::RemoveFilename) : *context.projectRootURL;
    QList<QUrl> newFiles;
    for (const QUrl &requested : ticket->newFileRequests())
        newFiles.append(TicketQueue::newFileURL(requested, mainFolder));

    // The main file's text is read with the snapshot.
    startRun(attachments, mainUsable ? std::optional<QUrl>(mainFile) : std::nullopt, QString(), ticket->summary(),
             std::nullopt, 0, newFiles, context);
}

void TicketProcessor::runSemanticEdit(const QList<QUrl> &attachments, const QString &selectedText,
                                      const QString &prompt, const std::optional<QString> &errorContext, int attempt,
                                      const QList<QUrl> &newFiles, const ChatViewModelContext &context)
{
    startRun(attachments, std::nullopt, selectedText, prompt, errorContext, attempt, newFiles, context);
}

void TicketProcessor::startRun(const QList<QUrl> &attachments, const std::optional<QUrl> &mainFile,
                               const QString &selectedText, const QString &prompt,
                               const std::optional<QString> &errorContext, int attempt, const QList<QUrl> &newFiles,
                               const ChatViewModelContext &context)
{
    if (!context.projectRootURL) {
        failBeforeEdit(EditFileError::noProject().description(), context);
        return;
    }
    auto run = std::make_shared<TicketRun>(context.projectRootURL->toLocalFile(), context);
    run->ticketID = m_queue.activeTicketID();
    run->attachments = attachments;
    run->selectedText = selectedText;
    run->prompt = prompt;
    // The slot is the run's while its files are read: a stop meanwhile ends
    // it as it would end its edit.
    m_slot.setProcessingAI(true);
    const ChatRequestSlot::Request request = m_slot.beginRequest(run);
    // Typing in one of these files before the ticket started is part of what it reads.
    QList<QUrl> read = attachments;
    if (mainFile)
        read.append(*mainFile);
    QFuture<void> documentSaved = context.saveOpenDocument ? context.saveOpenDocument(read) : QFuture<void>();
    startDetached(takeSnapshot(run, mainFile, newFiles, attempt, errorContext, request.generation,
                               std::move(documentSaved)),
                  &m_queue, {});
}

QCoro::Task<> TicketProcessor::takeSnapshot(std::shared_ptr<TicketRun> run, std::optional<QUrl> mainFile,
                                            QList<QUrl> newFiles, int attempt, std::optional<QString> errorContext,
                                            quint64 generation, QFuture<void> documentSaved)
{
    // The processor lives as long as its queue.
    const QPointer<TicketQueue> self(&m_queue);
    if (documentSaved.isValid() && !documentSaved.isFinished()) {
        co_await documentSaved;
        if (!self || !m_slot.isCurrentRequest(generation) || run->ended)
            co_return;
    }
    QFuture<SnapshotOutcome> reading = QtConcurrent::run(m_fileThread, &TicketProcessor::snapshot, run, mainFile, newFiles);
    const SnapshotOutcome outcome = co_await reading;
    // Stopped meanwhile: that path has put the files back and failed the ticket.
    if (!self || !m_slot.isCurrentRequest(generation) || run->ended)
        co_return;
    if (outcome.error) {
        run->ended = true;
        applyRestore(*run, outcome.restore);
        m_slot.endRequest(generation);
        failBeforeEdit(*outcome.error, run->context);
        co_return;
    }
    if (outcome.mainText)
        run->selectedText = *outcome.mainText;
    // The edit takes the slot over; the queue is not asked in between.
    m_slot.endRequest(generation);
    startEditAttempt(run, attempt, errorContext);
}

TicketProcessor::SnapshotOutcome TicketProcessor::snapshot(const std::shared_ptr<TicketRun> &run,
                                                           const std::optional<QUrl> &mainFile,
                                                           const QList<QUrl> &newFiles)
{
    SnapshotOutcome outcome;
    if (mainFile) {
        try {
            run->files.requireInsideRoot(QList<QUrl>{*mainFile});
            if (const std::optional<QByteArray> bytes = EditSnapshot::readBytes(*mainFile))
                outcome.mainText = QString::fromUtf8(*bytes);
        } catch (const EditFileError &error) {
            // A main file that cannot be read is sent as the empty text; one outside the project is refused.
            if (error.kind() != EditFileError::Kind::unreadable) {
                outcome.error = error.description();
                return outcome;
            }
        }
    }
    try {
        // Everything is checked and read before the first byte is written.
        run->files.requireInsideRoot(run->attachments);
        run->files.requireInsideRoot(newFiles);
        for (const QUrl &file : std::as_const(run->attachments))
            run->files.remember(file);
        run->targets = run->attachments;
        for (const QUrl &file : newFiles) {
            // Already remembered (an attachment or a repeat), or there already: not a new file.
            const QFileInfo existing(file.toLocalFile());
            if (run->files.isRemembered(file) || existing.exists() || existing.isSymLink())
                continue;
            run->files.writePlaceholder(file, TicketQueue::placeholderText(file).toUtf8());
            run->targets.append(file);
        }
    } catch (const Error &error) {
        outcome.restore = restore(*run, EditSnapshot::Restore::original);
        outcome.error = error.description();
    } catch (const std::exception &error) {
        outcome.restore = restore(*run, EditSnapshot::Restore::original);
        outcome.error = describe(error);
    }
    return outcome;
}

void TicketProcessor::startEditAttempt(const std::shared_ptr<TicketRun> &run, int attempt,
                                       const std::optional<QString> &errorContext)
{
    m_slot.setProcessingAI(true);
    if (attempt == 0)
        m_queue.clearCompletedTicket();
    m_slot.setStreamReasoningText(QString());
    if (!m_queue.activeTicketID())
        m_queue.setActiveTicketTitle(std::nullopt);
    const ChatRequestSlot::Request request = m_slot.beginRequest(run);
    startDetached(requestSemanticEdit(run, attempt, errorContext, request), &m_queue, {});
}

QCoro::Task<> TicketProcessor::requestSemanticEdit(std::shared_ptr<TicketRun> run, int attempt,
                                                   std::optional<QString> errorContext, ChatRequestSlot::Request request)
{
    // The processor lives as long as its queue.
    const QPointer<TicketQueue> self(&m_queue);
    const quint64 generation = request.generation;
    const CancellationToken cancellation = request.cancellation;
    SemanticEditResult result;
    try {
        CloudStreamUpdateHandler onUpdate = m_slot.editUpdateHandler(request);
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
            handleSemanticEditError(QStringLiteral("Request cancelled."), run, generation);
        co_return;
    } catch (...) {
        if (self) {
            const QString description = describe(std::current_exception());
            if (m_slot.isCurrentRequest(generation))
                Console::line(QStringLiteral("Semantic edit error: ") + description);
            handleSemanticEditError(description, run, generation);
        }
        co_return;
    }
    applyEditsAndCompile(result, run, attempt, generation);
}

std::optional<QUrl> TicketProcessor::placeFile(const QString &name, const QList<QUrl> &targets,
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

void TicketProcessor::applyEditsAndCompile(const SemanticEditResult &result, const std::shared_ptr<TicketRun> &run,
                                           int attempt, quint64 generation)
{
    // Cancelled or replaced meanwhile: that path has already released the engine.
    if (!m_slot.isCurrentRequest(generation) || run->ended)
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
    startDetached(writeAndCompile(std::move(pass), run, std::move(placed), generation), &m_queue, {});
}

TicketProcessor::WriteOutcome TicketProcessor::writeFiles(TicketRun &run,
                                                          const QList<std::pair<QUrl, QByteArray>> &placed)
{
    WriteOutcome outcome;
    try {
        // All files are checked and remembered before the first is written.
        QList<QUrl> files;
        for (const auto &[file, bytes] : placed)
            files.append(file);
        run.files.requireInsideRoot(files);
        for (const QUrl &file : files)
            run.files.remember(file);
        for (const auto &[file, bytes] : placed) {
            run.files.write(file, bytes);
            outcome.changed.append(file);
        }
    } catch (const Error &error) {
        outcome.error = error.description();
    }
    return outcome;
}

QCoro::Task<> TicketProcessor::writeAndCompile(std::shared_ptr<CompilePass> pass, std::shared_ptr<TicketRun> run,
                                               QList<std::pair<QUrl, QByteArray>> placed, quint64 generation)
{
    const QPointer<TicketQueue> self(&m_queue);
    QFuture<WriteOutcome> writing =
        QtConcurrent::run(m_fileThread, [run, placed] { return writeFiles(*run, placed); });
    const WriteOutcome outcome = co_await writing;
    // Stopped meanwhile: its restore was queued behind this write and undoes it.
    if (!self || !m_slot.isCurrentRequest(generation) || run->ended)
        co_return;
    pass->changed = outcome.changed;
    if (outcome.error) {
        Console::line(QStringLiteral("Semantic edit error: ") + *outcome.error);
        failTicket(run, *outcome.error, generation);
        co_return;
    }
    // The open document takes the text of the file it is bound to now, if any.
    if (run->context.updateDocument) {
        for (const auto &[file, bytes] : placed)
            run->context.updateDocument(file, QString::fromUtf8(bytes), QUuid::createUuid());
    }
    startCompilers(pass, run, generation);
}

void TicketProcessor::startCompilers(const std::shared_ptr<CompilePass> &pass, const std::shared_ptr<TicketRun> &run,
                                     quint64 generation)
{
    const ChatViewModelContext &context = run->context;
    const QPointer<TicketQueue> self(&m_queue);
    pass->pending = context.projectCompilers.size();
    if (pass->pending == 0) {
        QTimer::singleShot(0, &m_queue, [this, pass, run, generation] { evaluateCompileResults(pass, run, generation); });
        return;
    }
    for (const ProjectCompiler &projectCompiler : context.projectCompilers) {
        const QString description = projectCompiler.compiler->description();
        Console::line(description + QStringLiteral(" Compiler Running\n") + projectCompiler.rootURL);
        m_slot.setStreamReasoningText(QStringLiteral("Running ") + description + QStringLiteral(" compiler..."));
        projectCompiler.compiler->compile(
            projectCompiler.rootURL,
            [this, self, description, pass, run, generation](const QString &output, const QStringList &errorLines) {
                if (self)
                    handleCompilerOutput(output, errorLines, description, pass, run, generation);
            },
            run->buildCancel);
    }
}

void TicketProcessor::handleCompilerOutput(const QString &output, const QStringList &errorLines,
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
        QTimer::singleShot(0, &m_queue, [this, pass, run, generation] { evaluateCompileResults(pass, run, generation); });
}

void TicketProcessor::evaluateCompileResults(const std::shared_ptr<CompilePass> &pass,
                                             const std::shared_ptr<TicketRun> &run, quint64 generation)
{
    if (!m_slot.isCurrentRequest(generation) || run->ended)
        return;
    if (!pass->errors) {
        m_queue.complete(*pass, run, generation);
        return;
    }
    m_slot.setStreamReasoningText(QStringLiteral("Examining compiler errors..."));
    if (pass->attempt >= TicketQueue::maxAttempts) {
        failTicket(run, pass->output, generation);
        return;
    }
    startDetached(restoreAndRetry(pass, run, generation), &m_queue, {});
}

QCoro::Task<> TicketProcessor::restoreAndRetry(std::shared_ptr<CompilePass> pass, std::shared_ptr<TicketRun> run,
                                               quint64 generation)
{
    const QPointer<TicketQueue> self(&m_queue);
    QFuture<RestoreOutcome> restoring = restoreOnFileThread(run, EditSnapshot::Restore::keepPlaceholders);
    const RestoreOutcome outcome = co_await restoring;
    if (!self || !m_slot.isCurrentRequest(generation) || run->ended)
        co_return;
    const QStringList problems = applyRestore(*run, outcome);
    if (!problems.isEmpty()) {
        // A retry on files that could not be put back would build on the rejected edit.
        failTicket(run, problems.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + pass->output, generation);
        co_return;
    }
    // The retry takes the slot over; the queue is not asked in between.
    m_slot.endRequest(generation);
    startEditAttempt(run, pass->attempt + 1, pass->output);
}

void TicketProcessor::handleSemanticEditError(const QString &description, const std::shared_ptr<TicketRun> &run,
                                              quint64 generation)
{
    if (!m_slot.isCurrentRequest(generation) || run->ended)
        return;
    failTicket(run, description, generation);
}

void TicketProcessor::failTicket(const std::shared_ptr<TicketRun> &run, const QString &text, quint64 generation)
{
    run->ended = true;
    run->buildCancel.cancel();
    startDetached(restoreAndFail(run, text, generation), &m_queue, {});
}

QCoro::Task<> TicketProcessor::restoreAndFail(std::shared_ptr<TicketRun> run, QString text, quint64 generation)
{
    // The slot stays taken until the files are back, so no other ticket starts meanwhile.
    QCoro::Task<std::optional<QStringList>> puttingBack = putBack(run);
    const std::optional<QStringList> left = co_await std::move(puttingBack);
    if (!left)
        co_return;
    // Files left with the edit come first: the message is cut.
    m_queue.recordFailure(run->ticketID,
                           left->isEmpty() ? text : left->join(QLatin1Char('\n')) + QStringLiteral("\n\n") + text);
    if (m_slot.isCurrentRequest(generation)) {
        m_queue.releaseAfterTicket(generation, run->context);
    } else if (run->ticketID && m_queue.activeTicketID() == run->ticketID) {
        // Cancelled while its files went back: the engine is released already.
        m_queue.clearActiveTicket();
    }
}

void TicketProcessor::failBeforeEdit(const QString &text, const ChatViewModelContext &context)
{
    Console::line(QStringLiteral("Semantic edit error: ") + text);
    m_queue.recordFailure(m_queue.activeTicketID(), text);
    if (!m_slot.hasRequest()) {
        m_slot.setStreamReasoningText(QString());
        m_slot.setProcessingAI(false);
    }
    m_queue.clearActiveTicket();
    m_queue.processNextIfIdle(context);
}

void TicketProcessor::abandon(const std::shared_ptr<TicketRun> &run)
{
    if (run->ended)
        return;
    // Its request has left the slot already: the engine is released, and a
    // newer request may run while the files go back. The ticket is no longer
    // the one at work, so one queued again meanwhile runs anew.
    run->ended = true;
    if (run->ticketID && m_queue.activeTicketID() == run->ticketID)
        m_queue.clearActiveTicket();
    run->buildCancel.cancel();
    startDetached(restoreAndStop(run), &m_queue, {});
}

QCoro::Task<> TicketProcessor::restoreAndStop(std::shared_ptr<TicketRun> run)
{
    QCoro::Task<std::optional<QStringList>> puttingBack = putBack(run);
    const std::optional<QStringList> left = co_await std::move(puttingBack);
    if (!left)
        co_return;
    // A stop is no failure; what it could not undo is still the user's to know.
    m_queue.recordStop(run->ticketID, left->isEmpty() ? std::nullopt : std::optional<QString>(left->join(QLatin1Char('\n'))));
}

QCoro::Task<std::optional<QStringList>> TicketProcessor::putBack(std::shared_ptr<TicketRun> run)
{
    const QPointer<TicketQueue> self(&m_queue);
    QFuture<RestoreOutcome> restoring = restoreOnFileThread(run, EditSnapshot::Restore::original);
    const RestoreOutcome outcome = co_await restoring;
    // However fast the files went back, what is told of them comes after
    // what the call that ended the run tells.
    co_await LaterTurn{};
    if (!self)
        co_return std::nullopt;
    const QStringList left = leftUncheckedLines(*run, applyRestore(*run, outcome));
    if (!left.isEmpty())
        m_slot.appendMessage(Message::text(false, left.join(QLatin1Char('\n'))));
    co_return left;
}

void TicketProcessor::abandonOnClose(const std::shared_ptr<TicketRun> &run)
{
    if (run->ended)
        return;
    run->ended = true;
    run->buildCancel.cancel();
    // Taken here: while the application ends, instance() is null already.
    const QPointer<QCoreApplication> application(QCoreApplication::instance());
    m_fileThread->start([run, application] {
        const RestoreOutcome outcome = restore(*run, EditSnapshot::Restore::original);
        // The workspace may outlive the chat: its editor follows on the GUI
        // thread, or an autosave would write the rejected edit back.
        if (application)
            QMetaObject::invokeMethod(application.data(), [run, outcome] { applyRestore(*run, outcome); },
                                      Qt::QueuedConnection);
    });
}

QFuture<TicketProcessor::RestoreOutcome> TicketProcessor::restoreOnFileThread(const std::shared_ptr<TicketRun> &run,
                                                                             EditSnapshot::Restore mode)
{
    return QtConcurrent::run(m_fileThread, [run, mode] { return restore(*run, mode); });
}

TicketProcessor::RestoreOutcome TicketProcessor::restore(TicketRun &run, EditSnapshot::Restore mode)
{
    RestoreOutcome outcome;
    outcome.result = run.files.restore(mode);
    if (!run.context.updateDocument)
        return outcome;
    // Which file the editor holds is known on the GUI thread only: each file
    // put back is read, and the document takes the one it is bound to.
    for (const QUrl &file : std::as_const(outcome.result.restored)) {
        try {
            if (const std::optional<QByteArray> bytes = EditSnapshot::readBytes(file))
                outcome.restoredBytes.append({file, *bytes});
        } catch (const EditFileError &) {
            // Removed, or unreadable: the editor keeps what it shows; the file on disk is what counts.
        }
    }
    return outcome;
}

QStringList TicketProcessor::applyRestore(TicketRun &run, const RestoreOutcome &outcome)
{
    for (const QString &problem : outcome.result.problems)
        Console::line(QStringLiteral("\u274C ") + problem);
    for (const QUrl &file : outcome.result.leftChanged) {
        if (!run.leftChanged.contains(file))
            run.leftChanged.append(file);
    }
    if (run.context.updateDocument) {
        for (const auto &[file, bytes] : outcome.restoredBytes)
            run.context.updateDocument(file, QString::fromUtf8(bytes), QUuid::createUuid());
    }
    return outcome.result.problems;
}

QStringList TicketProcessor::leftUncheckedLines(const TicketRun &run, const QStringList &problems)
{
    QStringList lines = problems;
    const QString root = run.context.projectRootURL ? run.context.projectRootURL->toLocalFile() : QString();
    for (const QUrl &file : run.leftChanged) {
        const QString path = file.toLocalFile();
        const QString shown = root.isEmpty() ? QString() : relativePath(path, root);
        lines.append((shown.isEmpty() ? path : shown)
                     + QStringLiteral(" was left as it is: it changed after the edit wrote it and may still hold the "
                                      "edit that never passed the build."));
    }
    return lines;
}

} // namespace doveraz
