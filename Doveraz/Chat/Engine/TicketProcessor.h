#pragma once

#include "Doveraz/Chat/Engine/ChatRequestSlot.h"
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
class TicketQueue;

// Carries out one ticket for its work queue: the snapshot of its files, the
// edit attempts, the compile pass after each, the restores between them and
// the failure. It works in the engine's request slot and reports through the
// queue's observable events; the queue owns it and outlives every step.
//
// Reading, writing and putting back the files happen on a file thread of the
// engine's own, one job after another in the order asked and never on the GUI
// thread, so that a ticket's restore is done before the next ticket reads the
// same files, and a stop (cancel, a newer request, the engine closing) queues
// its restore behind the write under way. The file thread outlives the
// engine: a ticket cut off by closing the window still has its files put back,
// before the application ends, without the window waiting for it.
class TicketProcessor
{
public:
    TicketProcessor(TicketQueue &queue, ChatRequestSlot &slot);
    // Hands the file thread, with the jobs still queued, to a worker of its own.
    ~TicketProcessor();

    // See ChatViewModel::processTicket and ChatViewModel::runSemanticEdit.
    void processTicket(AgileTicket *ticket, const ChatViewModelContext &context);
    void runSemanticEdit(const QList<QUrl> &attachments, const QString &selectedText, const QString &prompt,
                         const std::optional<QString> &errorContext, int attempt, const QList<QUrl> &newFiles,
                         const ChatViewModelContext &context);

    // A cancelled or replaced ticket: its files back, then its stop recorded
    // (not a failure), with the files that could not be put back named in
    // the transcript and the stop's note.
    void abandon(const std::shared_ptr<TicketRun> &run);
    // The engine closes mid-ticket: its files are put back on the file thread
    // and the open document follows, with nothing left to report to.
    void abandonOnClose(const std::shared_ptr<TicketRun> &run);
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
    QCoro::Task<> restoreAndStop(std::shared_ptr<TicketRun> run);
    // Puts the run's files back as they were; then the transcript names each
    // file that may still hold the edit. Those lines, or none when the
    // engine went meanwhile.
    QCoro::Task<std::optional<QStringList>> putBack(std::shared_ptr<TicketRun> run);
    QFuture<RestoreOutcome> restoreOnFileThread(const std::shared_ptr<TicketRun> &run, EditSnapshot::Restore mode);
    // Any thread: puts the files back and reads each one put back for the open document.
    static RestoreOutcome restore(TicketRun &run, EditSnapshot::Restore mode);
    // GUI thread: reports what could not be put back, lets the open document
    // follow, notes the files left changed in the run; the problems.
    static QStringList applyRestore(TicketRun &run, const RestoreOutcome &outcome);
    // After the run's last restore: one line per file that may still hold
    // an edit no build passed (not put back, or left as someone changed it),
    // for the transcript and the ticket; empty when every file is back.
    static QStringList leftUncheckedLines(const TicketRun &run, const QStringList &problems);

    void startEditAttempt(const std::shared_ptr<TicketRun> &run, int attempt, const std::optional<QString> &errorContext);
    QCoro::Task<> requestSemanticEdit(std::shared_ptr<TicketRun> run, int attempt, std::optional<QString> errorContext,
                                      ChatRequestSlot::Request request);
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
    // The edit's files written, or the first error; any thread.
    struct WriteOutcome
    {
        QList<QUrl> changed;
        std::optional<QString> error;
    };
    static WriteOutcome writeFiles(TicketRun &run, const QList<std::pair<QUrl, QByteArray>> &placed);
    QCoro::Task<> writeAndCompile(std::shared_ptr<CompilePass> pass, std::shared_ptr<TicketRun> run,
                                  QList<std::pair<QUrl, QByteArray>> placed, quint64 generation);
    void startCompilers(const std::shared_ptr<CompilePass> &pass, const std::shared_ptr<TicketRun> &run,
                        quint64 generation);
    static std::optional<QUrl> placeFile(const QString &name, const QList<QUrl> &targets,
                                         const SemanticIndex::FileMap &fileMap);

    TicketQueue &m_queue;
    ChatRequestSlot &m_slot;
    // One thread; let go of, not destroyed, with the engine.
    QThreadPool *m_fileThread;
};

} // namespace doveraz
