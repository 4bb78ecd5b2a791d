#include "Doveraz/Chat/Engine/TicketCompletionRecorder.h"

#include "Doveraz/App/LocalNotificationService.h"
#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Git/GitCLIService.h"
#include "Doveraz/Git/GitStore.h"
#include "Doveraz/Model/GitDiff.h"
#include "Platform/Foundation/Text.h"

#include <QHash>
#include <QStringList>
#include <QTimer>

#include <algorithm>

namespace doveraz {

TicketCompletionRecorder::TicketCompletionRecorder(ChatViewModel &engine)
    : m_engine(engine)
{
}

void TicketCompletionRecorder::complete(const CompilePass &pass, const std::shared_ptr<TicketRun> &run,
                                        quint64 generation)
{
    run->ended = true;
    const ChatViewModelContext &context = run->context;
    if (context.onExternalFilesUpdated)
        context.onExternalFilesUpdated(pass.changed);

    QString reply = QStringLiteral("Change completed");
    const auto summary = pass.result.constFind(QStringLiteral("summary"));
    if (summary != pass.result.cend() && summary.value())
        reply = *summary.value();

    m_engine.setStreamReasoningText(QString());
    m_engine.appendMessage(Message::text(false, reply));
    m_engine.setProcessingAI(false);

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
                    m_engine.appendMessage(Message::make(
                        false, Message::Content::gitDiff(path, int(count->additions), int(count->deletions))));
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
                diffs.append(new GitDiff(QUuid::createUuid(), file.fileName(), QStringLiteral("Modified"), changes,
                                         &m_engine));
        }
    }

    const std::optional<QString> title = m_engine.m_activeTicketTitle;
    QTimer::singleShot(0, [title, reply] { notifyTicketCompleted(title, reply); });

    if (run->ticketID) {
        m_engine.m_completedTicketSummary = reply;
        emit m_engine.completedTicketSummaryChanged();
        m_engine.m_completedTicketDiffs = diffs;
        emit m_engine.completedTicketDiffsChanged();
        m_engine.m_completedTicketID = run->ticketID;
        emit m_engine.completedTicketIDChanged();
    }
    m_engine.releaseAfterTicket(generation, context);
}

void TicketCompletionRecorder::notifyTicketCompleted(const std::optional<QString> &ticketTitle, const QString &reply)
{
    LocalNotificationService::notify(ticketTitle.value_or(QStringLiteral("Ticket")) + QStringLiteral(" Complete"), reply);
}

} // namespace doveraz
