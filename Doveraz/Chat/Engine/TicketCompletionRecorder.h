#pragma once

#include "Doveraz/Chat/Engine/ChatRequestSlot.h"
#include "Doveraz/Chat/Engine/TicketRun.h"
#include "Doveraz/Git/GitDiffStat.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>

namespace doveraz {

class GitCLIService;
class GitDiff;
class TicketQueue;

// Records a ticket whose edit built cleanly: the reply in the transcript, one
// line-count entry per changed file, one GitDiff record per file with a
// difference, the desktop notification and the queue's completion event
// (summary and diffs before the id). Git runs on a worker; everything is
// published afterwards, in that order, unless the ticket was stopped or
// replaced meanwhile. The queue owns it.
class TicketCompletionRecorder
{
public:
    TicketCompletionRecorder(TicketQueue &queue, ChatRequestSlot &slot);
    ~TicketCompletionRecorder();

    void complete(const CompilePass &pass, const std::shared_ptr<TicketRun> &run, quint64 generation);

private:
    // What git says about the changed files.
    struct Changes
    {
        QList<std::pair<QString, GitDiffStat>> lineCounts; // by project-relative path, in path order
        QList<std::pair<QString, QString>> diffs;          // file name and diff text, in the order changed
    };

    QCoro::Task<> record(CompilePass pass, std::shared_ptr<TicketRun> run, quint64 generation);
    static Changes readChanges(std::optional<QUrl> projectRootURL, QList<QUrl> changed,
                               std::optional<GitCLIService> store, QString storeRoot);
    void publish(const CompilePass &pass, const std::shared_ptr<TicketRun> &run, const Changes &changes,
                 quint64 generation);
    static void notifyTicketCompleted(const std::optional<QString> &ticketTitle, const QString &reply);

    TicketQueue &m_queue;
    ChatRequestSlot &m_slot;
    // The records of the last completion. Until the board stores them they
    // are ours, and the next completion frees those still unstored.
    QList<QPointer<GitDiff>> m_lastDiffs;
};

} // namespace doveraz
