#pragma once

#include "Doveraz/Chat/Engine/ChatViewLayoutMode.h"
#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Tickets/Board/AgileTicketPaneView.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace doveraz {

class AgileTicket;
class ChatViewModel;
class Project;

// The board inside the chat window: it feeds the board the engine's ticket
// state, hands tickets the board puts into the Work Queue to the engine's
// queue (each at most once: one already queued or running is not queued
// again), and writes the board's Backlog, completion and failure reports into
// the transcript as notices.
//
// The engine writes a completion's summary and diffs before its id, and a
// failure's or a stop's id and message before its counter, so the board is
// given each event whole when its last field changes, and every created
// ticket as it comes.
class ChatAgileTicketPane : public QWidget
{
    Q_OBJECT

public:
    struct Inputs
    {
        std::shared_ptr<SemanticIndex> vectorIndex;
        SemanticIndex::FileMap fileMap;
        QPointer<Project> project;
        ChatViewModelContext viewModelContext;
        ChatViewLayoutMode layoutMode = ChatViewLayoutMode::ticketsTop;
        bool fullWidth = true;
    };

    ChatAgileTicketPane(ChatViewModel *viewModel, Inputs inputs, QWidget *parent = nullptr);

    void setInputs(Inputs inputs);
    AgileTicketPaneView *board() const { return m_board; }

    static QString backlogNotice(const QString &title);
    static QString completionNotice(const QString &title);
    static QString failureNotice(const QString &title);

private:
    AgileTicketPaneView::Inputs boardInputs();
    void postNotice(const QString &text);
    void enqueue(AgileTicket *ticket);
    void update();

    QPointer<ChatViewModel> m_viewModel;
    Inputs m_inputs;
    AgileTicketPaneView *m_board;
    // The engine's events as of their last field's change.
    std::optional<QUuid> m_completedID;
    std::optional<QString> m_completedSummary;
    QList<GitDiff *> m_completedDiffs;
    std::optional<QUuid> m_failedID;
    std::optional<QString> m_failedMessage;
    int m_failureNonce = 0;
    std::optional<QUuid> m_stoppedID;
    std::optional<QString> m_stoppedNote;
    int m_stopNonce = 0;
};

} // namespace doveraz
