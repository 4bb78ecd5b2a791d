#pragma once

#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Chat/Engine/EditSnapshot.h"
#include "Doveraz/Chat/Engine/TicketRun.h"
#include "Doveraz/Index/SemanticIndex.h"

#include <QCoro/QCoroTask>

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
    // A ticket that failed before its edit started.
    void failBeforeEdit(const QString &text, const ChatViewModelContext &context);

private:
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
    // Puts the run's files back; the open document follows a file put back.
    QStringList restoreFiles(TicketRun &run, EditSnapshot::Restore mode);
    static std::optional<QUrl> placeFile(const QString &name, const QList<QUrl> &targets,
                                         const SemanticIndex::FileMap &fileMap);

    ChatViewModel &m_engine;
};

} // namespace doveraz
