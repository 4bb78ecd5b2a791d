#pragma once

#include "Doveraz/Chat/Engine/TicketRun.h"

#include <QString>

#include <memory>
#include <optional>

namespace doveraz {

class ChatViewModel;

// Records a ticket whose edit built cleanly: the reply in the transcript, one
// line-count entry per changed file, one GitDiff record per file with a
// difference, the desktop notification and the engine's completion event
// (summary and diffs before the id). The engine owns it.
class TicketCompletionRecorder
{
public:
    explicit TicketCompletionRecorder(ChatViewModel &engine);

    void complete(const CompilePass &pass, const std::shared_ptr<TicketRun> &run, quint64 generation);

private:
    static void notifyTicketCompleted(const std::optional<QString> &ticketTitle, const QString &reply);

    ChatViewModel &m_engine;
};

} // namespace doveraz
