#pragma once

#include "Doveraz/Chat/Engine/ChatRequestSlot.h"
#include "Doveraz/Chat/Engine/ChatViewModelContext.h"
#include "Doveraz/Chat/Engine/EditSnapshot.h"
#include "Doveraz/Chat/Engine/Message.h"
#include "Doveraz/Chat/Engine/ReplyWithTickets.h"
#include "Doveraz/Chat/Engine/SuggestedTicket.h"
#include "Doveraz/Chat/Engine/TicketQueue.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/LLM/ChatGPTMessage.h"
#include "Doveraz/LLM/CloudStreamEventKind.h"
#include "Doveraz/LLM/LLMProvider.h"
#include "Platform/Foundation/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

Q_MOC_INCLUDE("Doveraz/Model/AgileTicket.h")
Q_MOC_INCLUDE("Doveraz/Model/GitDiff.h")

namespace doveraz {

class AgileTicket;
class GitDiff;
struct TicketRun;

// The chat engine of one chat window: the transcript, the composer text, the
// running request's status, the file choice of a turn, the ticket work queue
// and its completion, failure and stop events, and the tickets the last reply
// proposed. It owns no project resources: every operation is given the
// context of the open project. Lives on the GUI thread.
//
// One request slot: a chat turn and a ticket's edit share it. Starting one
// cancels the one running; every end of a request empties the slot and asks
// the work queue for its next ticket. Each request carries a generation number,
// so the late end of a request that was cancelled or replaced changes nothing
// that belongs to the newer one. The work queue is a TicketQueue of the
// engine's own; it reaches the slot through ChatRequestSlot, and the engine
// forwards its state and re-emits its signals.
class ChatViewModel : public QObject, private ChatRequestSlot
{
    Q_OBJECT
    Q_PROPERTY(QList<doveraz::Message> messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(QString composedMessage READ composedMessage WRITE setComposedMessage NOTIFY composedMessageChanged)
    Q_PROPERTY(bool isProcessingAI READ isProcessingAI NOTIFY isProcessingAIChanged)
    Q_PROPERTY(QString streamReasoningText READ streamReasoningText NOTIFY streamReasoningTextChanged)
    Q_PROPERTY(QList<doveraz::SemanticVectorStore::SearchHit> semanticHits READ semanticHits NOTIFY semanticHitsChanged)
    Q_PROPERTY(QSet<QUrl> fileSelection READ fileSelection WRITE setFileSelection NOTIFY fileSelectionChanged)
    Q_PROPERTY(bool showingFilePicker READ showingFilePicker WRITE setShowingFilePicker NOTIFY showingFilePickerChanged)
    Q_PROPERTY(std::optional<QString> pendingUserPrompt READ pendingUserPrompt NOTIFY pendingUserPromptChanged)
    Q_PROPERTY(QList<doveraz::AgileTicket *> ticketQueue READ ticketQueue NOTIFY ticketQueueChanged)
    Q_PROPERTY(std::optional<QUuid> activeTicketID READ activeTicketID NOTIFY activeTicketIDChanged)
    Q_PROPERTY(std::optional<QString> activeTicketTitle READ activeTicketTitle NOTIFY activeTicketTitleChanged)
    Q_PROPERTY(std::optional<QUuid> completedTicketID READ completedTicketID NOTIFY completedTicketIDChanged)
    Q_PROPERTY(std::optional<QString> completedTicketSummary READ completedTicketSummary NOTIFY completedTicketSummaryChanged)
    Q_PROPERTY(QList<doveraz::GitDiff *> completedTicketDiffs READ completedTicketDiffs NOTIFY completedTicketDiffsChanged)
    Q_PROPERTY(std::optional<QUuid> failedTicketID READ failedTicketID NOTIFY failedTicketIDChanged)
    Q_PROPERTY(std::optional<QString> failedTicketMessage READ failedTicketMessage NOTIFY failedTicketMessageChanged)
    Q_PROPERTY(int failureEventNonce READ failureEventNonce NOTIFY failureEventNonceChanged)
    Q_PROPERTY(std::optional<QUuid> stoppedTicketID READ stoppedTicketID NOTIFY stopEventNonceChanged)
    Q_PROPERTY(std::optional<QString> stoppedTicketNote READ stoppedTicketNote NOTIFY stopEventNonceChanged)
    Q_PROPERTY(int stopEventNonce READ stopEventNonce NOTIFY stopEventNonceChanged)
    Q_PROPERTY(doveraz::AgileTicket *lastCreatedTicket READ lastCreatedTicket WRITE setLastCreatedTicket NOTIFY lastCreatedTicketChanged)
    Q_PROPERTY(QList<doveraz::SuggestedTicket> pendingSuggestedTickets READ pendingSuggestedTickets NOTIFY pendingSuggestedTicketsChanged)
    Q_PROPERTY(bool showingPendingTicketsSheet READ showingPendingTicketsSheet WRITE setShowingPendingTicketsSheet NOTIFY showingPendingTicketsSheetChanged)

public:
    using SemanticHit = SemanticVectorStore::SearchHit;

    // The number of stored turns sent along as history.
    static constexpr int historyLimit = 20;

    explicit ChatViewModel(QObject *parent = nullptr);
    ~ChatViewModel() override;

    // The transcript, oldest first; only ever appended to.
    const QList<Message> &messages() const { return m_messages; }
    void appendMessage(const Message &message) override;

    const QString &composedMessage() const { return m_composedMessage; }
    void setComposedMessage(const QString &text);

    bool isProcessingAI() const { return m_isProcessingAI; }
    // The waiting text and streamed reasoning of a turn, a ticket's build
    // progress; empty when idle.
    const QString &streamReasoningText() const { return m_streamReasoningText; }

    // The hits offered in the file chooser, in search order.
    const QList<SemanticHit> &semanticHits() const { return m_semanticHits; }
    const QSet<QUrl> &fileSelection() const { return m_fileSelection; }
    void setFileSelection(const QSet<QUrl> &selection) override;
    bool showingFilePicker() const { return m_showingFilePicker; }
    void setShowingFilePicker(bool showing);
    // The sent message waiting for the user's file choice.
    const std::optional<QString> &pendingUserPrompt() const { return m_pendingUserPrompt; }

    // Tickets waiting to be carried out, first to run first. A ticket whose
    // record has gone is left out.
    QList<AgileTicket *> ticketQueue() const { return m_ticketQueue->tickets(); }
    const std::optional<QUuid> &activeTicketID() const { return m_ticketQueue->activeTicketID(); }
    const std::optional<QString> &activeTicketTitle() const { return m_ticketQueue->activeTicketTitle(); }

    // Completion event: summary and diffs are written before the id.
    const std::optional<QUuid> &completedTicketID() const { return m_ticketQueue->completedTicketID(); }
    const std::optional<QString> &completedTicketSummary() const { return m_ticketQueue->completedTicketSummary(); }
    const QList<GitDiff *> &completedTicketDiffs() const { return m_ticketQueue->completedTicketDiffs(); }
    // Failure event: the nonce is raised last, once per failure.
    const std::optional<QUuid> &failedTicketID() const { return m_ticketQueue->failedTicketID(); }
    const std::optional<QString> &failedTicketMessage() const { return m_ticketQueue->failedTicketMessage(); }
    int failureEventNonce() const { return m_ticketQueue->failureEventNonce(); }
    // Stop event of a ticket cancelled or replaced mid-run, which is no
    // failure: the id and the note (the files it may have left with its
    // edit) are written before the nonce, raised once per stop.
    const std::optional<QUuid> &stoppedTicketID() const { return m_ticketQueue->stoppedTicketID(); }
    const std::optional<QString> &stoppedTicketNote() const { return m_ticketQueue->stoppedTicketNote(); }
    int stopEventNonce() const { return m_ticketQueue->stopEventNonce(); }
    // The ticket at work and those waiting, which nothing carries out once
    // this engine is gone.
    QList<AgileTicket *> unfinishedTickets() const { return m_ticketQueue->unfinishedTickets(); }

    // The ticket most recently created through the chat window; the board routes it.
    AgileTicket *lastCreatedTicket() const;
    void setLastCreatedTicket(AgileTicket *ticket);

    // The tickets the last reply that proposed any proposed.
    const QList<SuggestedTicket> &pendingSuggestedTickets() const { return m_pendingSuggestedTickets; }
    bool showingPendingTicketsSheet() const { return m_showingPendingTicketsSheet; }
    void setShowingPendingTicketsSheet(bool showing);

    // Whether a chat turn or a ticket's edit holds the request slot.
    bool hasCurrentAIRequest() const { return m_currentAIRequest.has_value(); }

    // ---- the chat turn ----

    // Posts the composer text and starts a turn: with autoSelect the first
    // depth distinct files of the semantic hits are its context, otherwise the
    // file chooser opens (documentURL preselected when it is among the hits).
    // Without a vector index the message is posted and gets no reply.
    void sendMessage(bool autoSelect, int depth, const std::optional<QUrl> &documentURL,
                     const ChatViewModelContext &context);
    // Continues the waiting message with the files the user chose.
    void confirmFileSelection(const QList<QUrl> &files, const ChatViewModelContext &context);
    // Sends the prompt with these context files and the last stored turns;
    // the reply is appended once the stream ends.
    void performConversation(const QList<QUrl> &files, const QString &prompt, const ChatViewModelContext &context);

    // ---- the work queue ----

    // Queues the ticket (again, when it is already queued or running) and
    // starts it when the engine is idle.
    void enqueueTicket(AgileTicket *ticket, const ChatViewModelContext &context);
    // Starts the next queued ticket, in a later event, when no request runs.
    void processNextTicketIfIdle(const ChatViewModelContext &context);
    // Carries out one ticket: its main file's text, its associated files and
    // the new files it asks for go to the semantic edit.
    void processTicket(AgileTicket *ticket, const ChatViewModelContext &context);
    // Starts an edit of these files: remembers them, makes placeholders for
    // the new files, asks the model for new contents, writes them and runs
    // every build check; on errors it puts the files back and asks again with
    // the compiler output, up to attempt maxAttempts. Every file must lie
    // inside the project root, links followed, or the ticket fails before
    // anything is written.
    void runSemanticEdit(const QList<QUrl> &attachments, const QString &selectedText, const QString &prompt,
                         const std::optional<QString> &errorContext, int attempt, const QList<QUrl> &newFiles,
                         const ChatViewModelContext &context);
    // Stops the running request. A ticket's edit is put back (where its files
    // still hold what it wrote) and its stop is announced, not a failure;
    // files it could not put back, or that changed meanwhile and so keep its
    // unchecked edit, are named in the transcript and the stop's note.
    void cancelCurrentRequest(const ChatViewModelContext &context);

signals:
    void messagesChanged();
    void composedMessageChanged();
    void isProcessingAIChanged();
    void streamReasoningTextChanged();
    void semanticHitsChanged();
    void fileSelectionChanged();
    void showingFilePickerChanged();
    void pendingUserPromptChanged();
    void ticketQueueChanged();
    void activeTicketIDChanged();
    void activeTicketTitleChanged();
    void completedTicketIDChanged();
    void completedTicketSummaryChanged();
    void completedTicketDiffsChanged();
    void failedTicketIDChanged();
    void failedTicketMessageChanged();
    void failureEventNonceChanged();
    void stopEventNonceChanged();
    void lastCreatedTicketChanged();
    void pendingSuggestedTicketsChanged();
    void showingPendingTicketsSheetChanged();

private:
    using AIRequest = ChatRequestSlot::Request;

    // ---- the request slot ----
    AIRequest beginRequest(std::shared_ptr<TicketRun> ticketRun) override;
    bool isCurrentRequest(quint64 generation) const override;
    bool endRequest(quint64 generation) override;
    bool hasRequest() const override { return m_currentAIRequest.has_value(); }
    bool isIdle() const override { return !m_isProcessingAI && !m_currentAIRequest; }
    CloudStreamUpdateHandler editUpdateHandler(const AIRequest &request) override;
    using StreamEventApplier = void (ChatViewModel::*)(const CloudStreamEventKind &event, quint64 generation);
    // Hands each stream event of the request to apply, on the GUI thread.
    CloudStreamUpdateHandler streamUpdateHandler(StreamEventApplier apply, const AIRequest &request);

    // ---- steps of a chat turn ----
    QCoro::Task<> searchForContext(QString prompt, bool autoSelect, int depth, std::optional<QUrl> documentURL,
                                   ChatViewModelContext context);
    // The stored turns of the context's project (of every project without
    // one), newest at most historyLimit, oldest first.
    QList<ChatGPTMessage> conversationHistory(const ChatViewModelContext &context) const;
    QCoro::Task<> streamConversation(QList<QUrl> files, QString prompt, QList<ChatGPTMessage> history,
                                     ChatViewModelContext context, AIRequest request);
    void applyStreamEvent(const CloudStreamEventKind &event, quint64 generation);
    void finishConversation(const ReplyWithTickets &reply, quint64 generation, const ChatViewModelContext &context);
    void handleConversationCancelled(quint64 generation, const ChatViewModelContext &context);
    void handleConversationError(const QString &description, quint64 generation, const ChatViewModelContext &context);
    void saveConversationMessage(const QString &role, const QString &text, Project *project,
                                 const ChatViewModelContext &context);

    // A ticket's edit streams into the status line.
    void applyEditStreamEvent(const CloudStreamEventKind &event, quint64 generation);

    // One chosen file as a context source: its name and whole text, or a folder's name.
    static QString contextText(const QUrl &file);
    static QList<QString> contextTexts(const QList<QUrl> &files, const QUrl &root);

    template<typename T>
    void assign(T &member, const T &value, void (ChatViewModel::*changed)())
    {
        if (member == value)
            return;
        member = value;
        emit(this->*changed)();
    }
    void setProcessingAI(bool processing) override
    {
        assign(m_isProcessingAI, processing, &ChatViewModel::isProcessingAIChanged);
    }
    void setStreamReasoningText(const QString &text) override
    {
        assign(m_streamReasoningText, text, &ChatViewModel::streamReasoningTextChanged);
    }
    void setPendingUserPrompt(const std::optional<QString> &prompt)
    {
        assign(m_pendingUserPrompt, prompt, &ChatViewModel::pendingUserPromptChanged);
    }

    QList<Message> m_messages;
    QString m_composedMessage;
    bool m_isProcessingAI = false;
    QString m_streamReasoningText;
    QList<SemanticHit> m_semanticHits;
    QSet<QUrl> m_fileSelection;
    bool m_showingFilePicker = false;
    std::optional<QString> m_pendingUserPrompt;
    QPointer<AgileTicket> m_lastCreatedTicket;
    QList<SuggestedTicket> m_pendingSuggestedTickets;
    bool m_showingPendingTicketsSheet = false;

    std::optional<AIRequest> m_currentAIRequest;
    quint64 m_lastRequestGeneration = 0;

    // Destroyed before the slot it works in.
    std::unique_ptr<TicketQueue> m_ticketQueue;
};

} // namespace doveraz
