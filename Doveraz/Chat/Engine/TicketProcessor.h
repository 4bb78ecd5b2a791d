#pragma once

#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Chat/Engine/EditSnapshot.h"
#include "Doveraz/Chat/Engine/TicketRun.h"
#include "Doveraz/Index/SemanticIndex.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QFuture>
#include <QThreadPool>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace doveraz {

class AgileTicket;

// Carries out one ticket for its chat engine: the snapshot of its files, the
// edit attempts, the compile pass after each, the restores between them and
// the failure. It works in the engine's request slot and reports through the
// engine's observable events; the engine owns it and outlives every step.
//
// Reading the files and putting them back happen on a file thread of the
// engine's own, one job after another in the order asked, so that a ticket's
// restore is done before the next ticket reads the same files. Only a stop
// (cancel, a newer request, the engine closing) puts files back on the GUI
// thread, after waiting for the job under way: files must be back the moment
// the stop returns.
class TicketProcessor
{
public:
    explicit TicketProcessor(ChatViewModel &engine);

    // See ChatViewModel::processTicket and ChatViewModel::runSemanticEdit.
    void processTicket(AgileTicket *ticket, const ChatViewModelContext &context);
    void runSemanticEdit(const QList<QUrl> &attachments, const QString &selectedText, const QString &prompt,
                         const std::optional<QString> &errorContext, int attempt, const QList<QUrl> &newFiles,
                         const ChatViewModelContext &context);

    // A cancelled or replaced ticket: its files back, its failure recorded.
    void abandon(const std::shared_ptr<TicketRun> &run);
    // Waits for the file job under way, if any.
    void waitForFileWork();
    // A ticket that failed before its edit started.
    void failBeforeEdit(const QString &text, const ChatViewModelContext &context);

private:
    // What putting files back did, and the open document's bytes when it was among them.
    struct RestoreOutcome
    {
        EditSnapshot::RestoreResult result;
        // The files put back that could be read again, for the open document.
        QList<std::pair<QUrl, QByteArray>> restoredBytes;
    };
    // What reading a ticket's files found.
    struct SnapshotOutcome
    {
        std::optional<QString> mainText;
        std::optional<QString> error;   // the ticket fails with it
        RestoreOutcome restore;         // of what was written before the error
    };

    // Whether the ticket's main file can be read or refused: it exists, and
    // is a file or lies inside the project.
    static bool hasUsableMainFile(const QUrl &mainFile, const QUrl &projectRoot);
    void startRun(const QList<QUrl> &attachments, const std::optional<QUrl> &mainFile, const QString &selectedText,
                  const QString &prompt, const std::optional<QString> &errorContext, int attempt,
                  const QList<QUrl> &newFiles, const ChatViewModelContext &context);
    QCoro::Task<> takeSnapshot(std::shared_ptr<TicketRun> run, std::optional<QUrl> mainFile, QList<QUrl> newFiles,
                               int attempt, std::optional<QString> errorContext, quint64 generation,
                               QFuture<void> documentSaved);
    static SnapshotOutcome snapshot(const std::shared_ptr<TicketRun> &run, const std::optional<QUrl> &mainFile,
                                    const QList<QUrl> &newFiles);
    QCoro::Task<> restoreAndRetry(std::shared_ptr<CompilePass> pass, std::shared_ptr<TicketRun> run, quint64 generation);
    QCoro::Task<> restoreAndFail(std::shared_ptr<TicketRun> run, QString text, quint64 generation);
    QFuture<RestoreOutcome> restoreOnFileThread(const std::shared_ptr<TicketRun> &run, EditSnapshot::Restore mode);
    // Any thread: puts the files back and reads each one put back for the open document.
    static RestoreOutcome restore(TicketRun &run, EditSnapshot::Restore mode);
    // GUI thread: reports what could not be put back, lets the open document follow; the problems.
    static QStringList applyRestore(const TicketRun &run, const RestoreOutcome &outcome);

    void startEditAttempt(const std::shared_ptr<TicketRun> &run, int attempt, const std::optional<QString> &errorContext);
    QCoro::Task<> requestSemanticEdit(std::shared_ptr<TicketRun> run, int attempt, std::optional<QString> errorContext,
                                      ChatViewModel::AIRequest request);
    void applyEditsAndCompile(const SemanticEditResult &result, const std::shared_ptr<TicketRun> &run, int attempt,
                              quint64 generation);
    void handleCompilerOutput(const QString &output, const QStringList &errorLines, const QString &description,
                              const std::shared_ptr<CompilePass> &pass, const std::shared_ptr<TicketRun> &run,
                              quint64 generation);
    void evaluateCompileResults(const std::shared_ptr<CompilePass> &pass, const std::shared_ptr<TicketRun> &run,
                                quint64 generation);
    void handleSemanticEditError(const QString &description, const std::shared_ptr<TicketRun> &run, quint64 generation);
    // Puts the files back and fails the ticket with the text; releases the engine.
    void failTicket(const std::shared_ptr<TicketRun> &run, const QString &text, quint64 generation);
    static std::optional<QUrl> placeFile(const QString &name, const QList<QUrl> &targets,
                                         const SemanticIndex::FileMap &fileMap);

    ChatViewModel &m_engine;
    QThreadPool m_fileThread;
};

} // namespace doveraz
