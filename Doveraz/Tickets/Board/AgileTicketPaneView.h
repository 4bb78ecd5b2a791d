#pragma once

#include "Doveraz/Index/SemanticIndex.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/TicketStatus.h"
#include "Doveraz/Tickets/AgileTicketService.h"
#include "Doveraz/Tickets/Board/FailureEvent.h"
#include "Doveraz/Tickets/Board/TicketPaneLayout.h"
#include "Doveraz/Workspace/FileChooserSheet.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;

namespace doveraz {

class AgileTicket;
class GitDiff;
class Project;
class TicketBoardSync;
class TicketSectionView;

// The ticket board: the open project's tickets (or, without a project, a
// list of its own) in the columns Backlog, Work Queue and Completed. Its
// TicketBoardSync owns one AgileTicketService, made when the board is first
// shown, on the store's TicketChangeLedger from the view environment; the
// board syncs the project and starts polling whenever the project changes,
// turns drops and the engine's completion, failure and stop events
// into ticket changes, and reports them through four callbacks. Every edit is
// saved and uploaded through the sync's update queue, started without waiting.
//
// The board re-reads its columns from the store's signals (the project's
// ticket list, each ticket's status, dates and error), coalesced into one
// refresh per event-loop turn; a card is built again only when its ticket's
// updatedAt changed. Watched inputs act only on a change after the board was
// made, never on their first value.
class AgileTicketPaneView : public QWidget
{
    Q_OBJECT

public:
    using TicketCallback = std::function<void(AgileTicket *)>;
    using Hit = SemanticVectorStore::SearchHit;

    struct Inputs
    {
        TicketCallback onAddToBacklog;
        TicketCallback onAddToQueue;
        TicketCallback onComplete;
        TicketCallback onFailure;
        std::shared_ptr<SemanticIndex> vectorIndex;
        SemanticIndex::FileMap fileMap;
        QPointer<Project> project;
        std::optional<QUuid> activeTicketID;
        std::optional<QUuid> completedTicketID;
        std::optional<QString> completedTicketSummary;
        QList<GitDiff *> completedTicketDiffs;
        std::optional<QUuid> failedTicketID;
        std::optional<QString> failedTicketMessage;
        int failureEventNonce = 0;
        // The engine's stop event: a ticket cancelled or replaced mid-run,
        // with the note naming files it may have left with its edit.
        std::optional<QUuid> stoppedTicketID;
        std::optional<QString> stoppedTicketNote;
        int stopEventNonce = 0;
        QPointer<AgileTicket> injectedTicket;
        TicketPaneLayout layout = TicketPaneLayout::horizontal;
    };

    explicit AgileTicketPaneView(Inputs inputs, QWidget *parent = nullptr);
    ~AgileTicketPaneView() override;

    // The creator's new inputs: a changed completion, failure event or injected
    // ticket is handled now, a changed project is synced, the columns refresh.
    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }

    // The project's tickets newest first (stable), or the board's own list.
    QList<AgileTicket *> boardTickets() const;
    // The tickets of one column in its order; none for Deleted.
    QList<AgileTicket *> columnTickets(TicketStatus status) const;
    TicketSectionView *section(TicketStatus status) const;

    void ensureService();
    AgileTicketService *service() const;

    void moveTicket(const QUuid &id, TicketStatus status);
    void handleNewTicket(AgileTicket *ticket);
    void markCompleted(const QUuid &id);
    void markFailed(const QUuid &id, const std::optional<QString> &message);
    // A stopped ticket goes back to the Backlog without a failure; a note (the
    // files left with its unchecked edit) becomes its error, shown on its card.
    void markStopped(const QUuid &id, const std::optional<QString> &note);

    // Card and column actions, and the sheets' callbacks.
    void openTicket(AgileTicket *ticket);
    void chooseFiles(AgileTicket *ticket);
    void clearError(AgileTicket *ticket);
    void addTicket();
    void openBatchGenerator();
    void editSheetSaved(AgileTicket *ticket);
    void editSheetCancelled();
    void confirmFileChoice();
    void cancelFileChoice();
    void createSheetSaved(AgileTicket *ticket);
    void createSheetCancelled();
    void addGeneratedTickets(const QList<AgileTicket *> &generated, Project *project);

    // The chooser's candidates when no search result is at hand: the given
    // files and every board ticket's files (the demo names only without a
    // project), each once with distance 0, by lower-cased file name.
    QList<Hit> fallbackFileHits(const QSet<QUrl> &files) const;
    // The demo candidates inside "AgileTicketDemo" of the temporary folder.
    static QList<QUrl> demoFileURLs();

    const QList<Hit> &fileHits() const { return m_fileHits; }
    const QSet<QUrl> &fileSelection() const { return m_fileSelection; }
    AgileTicket *fileChooserTicket() const { return m_fileChooserTicket; }
    FileChooserSheet *fileChooser() const { return m_fileChooser; }
    QDialog *openSheet() const;
    const QList<QPointer<AgileTicket>> &mockTickets() const { return m_mockTickets; }
    int ticketListVersion() const { return m_ticketListVersion; }

    // The columns as the store holds them now, without waiting for the coalesced refresh.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    AgileTicket *lookup(const QUuid &id) const;
    // A board ticket with the date it is sorted by, read once.
    struct Listed
    {
        AgileTicket *ticket;
        qint64 created;
    };
    // The board's tickets in its order (see boardTickets).
    std::vector<Listed> listedTickets() const;
    // Backlog, Work Queue and Completed of the board's tickets.
    std::array<QList<AgileTicket *>, 3> columns(const std::vector<Listed> &board) const;
    void applyUpdate(AgileTicket *ticket, AgileTicketService::Update update);
    // The ticket's error, written, stamped, saved and uploaded.
    void storeError(AgileTicket *ticket, const QString &text);
    void route(AgileTicket *ticket);
    void bumpVersion();
    void scheduleRefresh();
    void ticketFieldChanged(AgileTicket *ticket, int field);
    void ticketGone(AgileTicket *ticket);
    void watchProject();
    void runSync();
    QCoro::Task<> searchFiles(QString query, quint64 generation);
    QCoro::Task<> createGenerated(QPointer<AgileTicket> generated, QPointer<Project> project);
    void showFileChooser();
    void presentSheet(QDialog *sheet);
    void closeSheet(QPointer<QDialog> &sheet);
    void layoutColumns();

    Inputs m_inputs;
    FailureEvent m_failureEvent;
    int m_stopEventNonce = 0;
    TicketBoardSync *m_sync;
    QList<QPointer<AgileTicket>> m_mockTickets;
    QPointer<AgileTicket> m_selectedTicketForSheet;
    bool m_isWorkQueueActive = true;
    QPointer<AgileTicket> m_fileChooserTicket;
    QList<Hit> m_fileHits;
    QSet<QUrl> m_fileSelection;
    int m_ticketListVersion = 0;

    // Backlog, Work Queue and Completed, in the board's order.
    std::array<TicketSectionView *, 3> m_sections{};
    QPointer<FileChooserSheet> m_fileChooser;
    QPointer<QDialog> m_editSheet;
    QPointer<QDialog> m_createSheet;
    QPointer<QDialog> m_generatorSheet;

    QTimer m_refreshTimer;
    // Every ticket the board has listed, until it goes; their changes come
    // through AgileTicketChanges, one connection for all.
    QSet<AgileTicket *> m_watched;
    QPointer<Project> m_watchedProject;
    QMetaObject::Connection m_projectConnection;
    bool m_shown = false;
    quint64 m_searchGeneration = 0;
};

} // namespace doveraz
