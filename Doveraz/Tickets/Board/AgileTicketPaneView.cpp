/*
 * Turns card actions, drops and engine events into ticket changes and shows the outcome in three
 * columns. A typical change writes the ticket, hands a partial update with just the touched fields
 * to the sync, and reports to the creator through a callback. Display is separate from this:
 * changes arm a single-shot timer that ends in refresh(), which reads the tickets anew and refills
 * the sections. setInputs() finds engine events by comparing the new inputs with remembered ones.
 * File search and ticket creation are coroutines that may outlive the board, so they check a
 * guarded pointer after waiting. Without a project, tickets live in m_mockTickets and edits stay
 * local.
 */
#include "Doveraz/Tickets/Board/AgileTicketPaneView.h"

#include "Doveraz/Index/ContextFileSearch.h"
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Tickets/Board/BoardFileCandidates.h"
#include "Doveraz/Tickets/Board/TicketBoardSync.h"
#include "Doveraz/Tickets/Board/TicketSectionView.h"
#include "Doveraz/Tickets/Create/AgileTicketGeneratorSheet.h"
#include "Doveraz/Tickets/Create/CreateAgileTicketSheet.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "Doveraz/Workspace/FileChooserSheet.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace doveraz {

namespace {

// These stay above boardColumns: objects at namespace scope in one file are initialised in the
// order they are written, and the table copies the colours.
const QColor blue = systemBlue();
const QColor orange = systemOrange();
const QColor green = systemGreen();

// Drops duplicates and the order of the list; the file chooser's selection and the candidate
// lookup both work on sets.
QSet<QUrl> urlSet(const QList<QUrl> &urls)
{
    return QSet<QUrl>(urls.cbegin(), urls.cend());
}

// The board's columns, in its order.
struct BoardColumn
{
    // Given to a ticket dropped on the column, and also decides which extra actions the column
    // gets.
    TicketStatus status;
    QString title;
    QColor tint;
    QString objectName;
};
// The row number is the shared key: columnIndex(), m_sections and the array from columns() use the
// same positions. A reordered or added row needs all of them changed together.
const std::array<BoardColumn, 3> boardColumns{{
    {TicketStatus::backlog, QStringLiteral("Backlog"), blue, QStringLiteral("backlogSection")},
    {TicketStatus::workQueue, QStringLiteral("Work Queue"), orange, QStringLiteral("workQueueSection")},
    {TicketStatus::completed, QStringLiteral("Completed"), green, QStringLiteral("completedSection")},
}};

// The place of a status's column; none for Deleted.
std::optional<std::size_t> columnIndex(TicketStatus status)
{
    // There is no default label, so a compiler can warn when a status is added. The numbers are
    // rows of boardColumns: Completed gives 2, hence m_sections[2].
    switch (status) {
    case TicketStatus::backlog: return 0;
    case TicketStatus::workQueue: return 1;
    case TicketStatus::completed: return 2;
    // Falls through to the empty result, which keeps deleted tickets out of the columns.
    case TicketStatus::deleted: break;
    }
    return std::nullopt;
}

} // namespace

// Builds the sections and connections and fills the columns once, but starts no service and no
// sync; those wait for the first showEvent().
AgileTicketPaneView::AgileTicketPaneView(Inputs inputs, QWidget *parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
    , m_sync(new TicketBoardSync(this))
{
    setObjectName(QStringLiteral("agileTicketPaneView"));
    // The starting events are the baseline for setInputs(). A board made with stop nonce 4 ignores
    // the next inputs if they still say 4 and acts when they say 5.
    m_failureEvent = {m_inputs.failedTicketID, m_inputs.failedTicketMessage, m_inputs.failureEventNonce};
    m_stopEventNonce = m_inputs.stopEventNonce;

    const auto open = [this](AgileTicket *ticket) { openTicket(ticket); };
    const auto files = [this](AgileTicket *ticket) { chooseFiles(ticket); };
    const auto clear = [this](AgileTicket *ticket) { clearError(ticket); };
    for (std::size_t i = 0; i < boardColumns.size(); ++i) {
        const BoardColumn &column = boardColumns[i];
        // This local hides the constructor's parameter, which was already moved into m_inputs;
        // board-wide values must be read from the member.
        TicketSectionView::Inputs inputs{column.title, column.tint, open, files, {}, {},
                                         [this, status = column.status](const QUuid &id) { moveTicket(id, status); },
                                         std::nullopt, std::nullopt, clear};
        // Creating tickets is offered on the Backlog alone, while the active flag and the active
        // ticket belong to the Work Queue.
        if (column.status == TicketStatus::backlog) {
            inputs.addBatchAction = [this] { openBatchGenerator(); };
            inputs.addAction = [this] { addTicket(); };
        } else if (column.status == TicketStatus::workQueue) {
            // The section works on the board's own member through this binding, so the flag must
            // not move or go while the section uses it.
            inputs.isActive = Binding<bool>::to(&m_isWorkQueueActive);
            inputs.activeTicketID = m_inputs.activeTicketID;
        }
        m_sections[i] = new TicketSectionView(inputs, this);
        m_sections[i]->setObjectName(column.objectName);
    }
    // Needs the filled m_sections, since it adds those pointers to the layout.
    layoutColumns();

    // Ctrl+T anywhere in the window while the board is on screen (a hidden
    // board's shortcut does not fire). A focused code editor claims the keys
    // it binds before any shortcut sees them, so there it stays the editor's
    // line transpose.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), this);
    shortcut->setObjectName(QStringLiteral("createTicketShortcut"));
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &AgileTicketPaneView::addTicket);

    // An interval of zero fires once control is back in the event loop, after the whole run of
    // changes that armed it.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &AgileTicketPaneView::refresh);
    // One connection for every ticket the board lists: a board of thousands
    // made as many when it was built.
    AgileTicketChanges &changes = AgileTicketChanges::shared();
    // The shared object also reports tickets this board does not list, so both handlers check
    // m_watched first.
    connect(&changes, &AgileTicketChanges::fieldChanged, this, &AgileTicketPaneView::ticketFieldChanged);
    connect(&changes, &AgileTicketChanges::ticketGone, this, &AgileTicketPaneView::ticketGone);
    watchProject();
    // Called directly rather than scheduled, so the columns are filled when the constructor
    // returns.
    refresh();
}

AgileTicketPaneView::~AgileTicketPaneView() = default;

void AgileTicketPaneView::layoutColumns()
{
    // A widget takes a new layout only after the old one is gone. Deleting a layout leaves its
    // widgets alive, so the sections keep their state; on the first call there is none and the
    // delete does nothing.
    delete layout();
    const bool horizontal = m_inputs.layout == TicketPaneLayout::horizontal;
    auto *columns = new QBoxLayout(horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    columns->setContentsMargins(12, 12, 12, 12);
    columns->setSpacing(12);
    // Equal stretch factors share the space evenly between the columns.
    for (TicketSectionView *section : m_sections)
        columns->addWidget(section, 1);
}

void AgileTicketPaneView::paintEvent(QPaintEvent *)
{
    // Two faint separators split the backdrop into thirds.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor line = palette().color(QPalette::Mid);
    line.setAlphaF(0.25);
    painter.setPen(line);
    if (m_inputs.layout == TicketPaneLayout::horizontal) {
        // Multiplying before dividing keeps the integer arithmetic useful: a width of 900 gives
        // lines at 300 and 600, whereas 1 / 3 alone would be 0.
        for (int third = 1; third <= 2; ++third)
            painter.drawLine(width() * third / 3, 8, width() * third / 3, height() - 8);
    } else {
        for (int third = 1; third <= 2; ++third)
            painter.drawLine(8, height() * third / 3, width() - 8, height() * third / 3);
    }
}

// The order matters: the handlers below read m_inputs, so it is replaced first, and the project is
// switched before the events, so that lookup() searches the new project's tickets.
void AgileTicketPaneView::setInputs(Inputs inputs)
{
    const Inputs old = m_inputs;
    m_inputs = std::move(inputs);
    if (old.layout != m_inputs.layout)
        layoutColumns();
    if (old.project != m_inputs.project) {
        watchProject();
        runSync();
    }
    if (m_inputs.injectedTicket != old.injectedTicket)
        handleNewTicket(m_inputs.injectedTicket);
    // Acts on the change of id, so passing the same completed id again with later inputs does not
    // complete the ticket twice.
    if (m_inputs.completedTicketID != old.completedTicketID && m_inputs.completedTicketID)
        markCompleted(*m_inputs.completedTicketID);
    // The nonce is part of the event, so a second failure of the same ticket with the same message
    // still differs from the first.
    const FailureEvent event{m_inputs.failedTicketID, m_inputs.failedTicketMessage, m_inputs.failureEventNonce};
    if (event != m_failureEvent) {
        // Stored even when no id is set, so that a cleared event becomes the new baseline.
        m_failureEvent = event;
        if (event.id)
            markFailed(*event.id, event.message);
    }
    // The engine raises the nonce last, once per stop.
    if (m_inputs.stopEventNonce != m_stopEventNonce) {
        m_stopEventNonce = m_inputs.stopEventNonce;
        if (m_inputs.stoppedTicketID)
            markStopped(*m_inputs.stoppedTicketID, m_inputs.stoppedTicketNote);
    }
    // Needed even when no event was handled: a new activeTicketID changes the order of the Work
    // Queue without any ticket signalling a change.
    scheduleRefresh();
}

// Null for Deleted, so callers must be ready for no section.
TicketSectionView *AgileTicketPaneView::section(TicketStatus status) const
{
    const std::optional<std::size_t> index = columnIndex(status);
    return index ? m_sections[*index] : nullptr;
}

std::vector<AgileTicketPaneView::Listed> AgileTicketPaneView::listedTickets() const
{
    // Each ticket's date is read once, not at each of the sorts'
    // comparisons; an invalid date sorts as the oldest, as QDateTime orders
    // it.
    const auto listed = [](AgileTicket *ticket) {
        const QDateTime created = ticket->createdAt();
        // The smallest value puts tickets without a valid date last in the newest-first list, and
        // first in the Work Queue, which runs oldest first.
        return Listed{ticket, created.isValid() ? created.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()};
    };
    std::vector<Listed> tickets;
    if (m_inputs.project) {
        const QList<AgileTicket *> stored = m_inputs.project->tickets();
        tickets.reserve(stored.size());
        for (AgileTicket *ticket : stored)
            tickets.push_back(listed(ticket));
        // A stable sort keeps tickets with equal dates in the project's stored order, so cards do
        // not swap places between refreshes.
        std::stable_sort(tickets.begin(), tickets.end(), [](const Listed &a, const Listed &b) { return a.created > b.created; });
    } else {
        // Not sorted by date: new tickets are prepended, which gives the order. Entries whose
        // ticket was destroyed are null and skipped.
        for (const QPointer<AgileTicket> &ticket : m_mockTickets) {
            if (ticket)
                tickets.push_back(listed(ticket));
        }
    }
    return tickets;
}

QList<AgileTicket *> AgileTicketPaneView::boardTickets() const
{
    const std::vector<Listed> listed = listedTickets();
    QList<AgileTicket *> tickets;
    tickets.reserve(qsizetype(listed.size()));
    for (const Listed &entry : listed)
        tickets.append(entry.ticket);
    return tickets;
}

// Computed from the tickets as they are now, so it can be ahead of the sections while a refresh is
// pending.
QList<AgileTicket *> AgileTicketPaneView::columnTickets(TicketStatus status) const
{
    const std::optional<std::size_t> index = columnIndex(status);
    return index ? columns(listedTickets())[*index] : QList<AgileTicket *>();
}

std::array<QList<AgileTicket *>, 3> AgileTicketPaneView::columns(const std::vector<Listed> &board) const
{
    // One pass, each ticket's status read once: the Backlog and Completed in
    // the board's order, the Work Queue oldest first with the active ticket
    // at its head.
    std::array<QList<AgileTicket *>, 3> columns;
    std::vector<Listed> queued;
    for (const Listed &entry : board) {
        const TicketStatus status = entry.ticket->status();
        if (status == TicketStatus::workQueue)
            queued.push_back(entry);
        else if (const std::optional<std::size_t> index = columnIndex(status))
            columns[*index].append(entry.ticket);
    }
    const std::optional<QUuid> &active = m_inputs.activeTicketID;
    const auto isActive = [&active](const Listed &entry) { return active && entry.ticket->id() == *active; };
    // Creation times 10, 20 and 30 with 30 active give 30, 10, 20. Comparing the active ticket
    // with itself must yield false, as the sort requires a strict ordering; hence the second half
    // of the test.
    std::stable_sort(queued.begin(), queued.end(), [&isActive](const Listed &a, const Listed &b) {
        if (isActive(a) || isActive(b))
            return isActive(a) && !isActive(b);
        return a.created < b.created;
    });
    // columnIndex() has a value for workQueue, so the result can be dereferenced without a check.
    QList<AgileTicket *> &queue = columns[*columnIndex(TicketStatus::workQueue)];
    queue.reserve(qsizetype(queued.size()));
    for (const Listed &entry : queued)
        queue.append(entry.ticket);
    return columns;
}

void AgileTicketPaneView::refresh()
{
    // A direct call does the work of a pending refresh, so the timer is cancelled instead of
    // firing for nothing.
    m_refreshTimer.stop();
    // One sorted list for the three columns.
    const std::vector<Listed> board = listedTickets();
    // Listing a ticket is what makes its later field changes count; ticketGone() takes it out
    // again.
    for (const Listed &entry : board)
        m_watched.insert(entry.ticket);
    const std::array<QList<AgileTicket *>, 3> listed = columns(board);
    for (std::size_t i = 0; i < m_sections.size(); ++i)
        m_sections[i]->setTickets(listed[i], boardColumns[i].status == TicketStatus::workQueue ? m_inputs.activeTicketID
                                                                                             : std::nullopt);
}

// An armed timer is left alone, because start() would restart it; further changes join the refresh
// already due.
void AgileTicketPaneView::scheduleRefresh()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void AgileTicketPaneView::ticketFieldChanged(AgileTicket *ticket, int field)
{
    // Status decides the column and creation date the order, while the update date and error
    // concern the card. Other fields change neither column nor order and are ignored here.
    switch (field) {
    case AgileTicket::StatusField:
    case AgileTicket::CreatedAtField:
    case AgileTicket::UpdatedAtField:
    case AgileTicket::ErrorMessageField:
        if (m_watched.contains(ticket))
            scheduleRefresh();
        break;
    default:
        break;
    }
}

// The entry must leave the set, since a ticket created later could get the same address and be
// taken for one already listed.
void AgileTicketPaneView::ticketGone(AgileTicket *ticket)
{
    // Only the address is used: the ticket is mid-destruction.
    if (m_watched.remove(ticket))
        scheduleRefresh();
}

// Must run after each change of m_inputs.project. Disconnecting the empty connection of the first
// call does nothing.
void AgileTicketPaneView::watchProject()
{
    disconnect(m_projectConnection);
    m_watchedProject = m_inputs.project;
    if (m_watchedProject)
        m_projectConnection = connect(m_watchedProject, &Project::ticketsChanged, this, &AgileTicketPaneView::scheduleRefresh);
}

void AgileTicketPaneView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown)
        return;
    // Set before runSync(), which returns early while the flag is false. Later shows, such as
    // after hiding the board, do not sync again.
    m_shown = true;
    // Called here too because runSync() makes the service only when there is a project.
    ensureService();
    runSync();
}

AgileTicketService *AgileTicketPaneView::service() const
{
    return m_sync->service();
}

// May be called repeatedly: an existing service is kept. The ledger is looked up through this
// widget.
void AgileTicketPaneView::ensureService()
{
    if (m_sync->service())
        return;
    m_sync->ensureService(ViewEnvironment::value<TicketChangeLedger>(this, TicketChangeLedger::environmentKey));
}

void AgileTicketPaneView::runSync()
{
    // A project set before the first show is not lost: showEvent() syncs whatever project the
    // inputs hold then.
    if (!m_shown)
        return;
    if (m_inputs.project)
        ensureService();
    // Also called with a null project, so the sync is told when the project was closed.
    m_sync->syncProject(m_inputs.project);
}

// Null when the id is not on this board. With a project the board's own list is not consulted,
// even if it still holds tickets.
AgileTicket *AgileTicketPaneView::lookup(const QUuid &id) const
{
    if (m_inputs.project) {
        for (AgileTicket *ticket : m_inputs.project->tickets()) {
            if (ticket->id() == id)
                return ticket;
        }
        return nullptr;
    }
    for (const QPointer<AgileTicket> &ticket : m_mockTickets) {
        if (ticket && ticket->id() == id)
            return ticket;
    }
    return nullptr;
}

void AgileTicketPaneView::applyUpdate(AgileTicket *ticket, AgileTicketService::Update update)
{
    // The board's own list (no project) is never sent.
    if (m_inputs.project)
        m_sync->applyUpdate(ticket, std::move(update));
}

// A two-way choice: any status other than Work Queue is reported as an addition to the Backlog.
void AgileTicketPaneView::route(AgileTicket *ticket)
{
    const TicketCallback &callback =
        ticket->status() == TicketStatus::workQueue ? m_inputs.onAddToQueue : m_inputs.onAddToBacklog;
    if (callback)
        callback(ticket);
}

// The counter does not drive the display; it can be read through ticketListVersion(), while the
// timer does the refresh.
void AgileTicketPaneView::bumpVersion()
{
    ++m_ticketListVersion;
    scheduleRefresh();
}

// Dropping a card on its own column changes nothing: no new date, no update, no callback.
void AgileTicketPaneView::moveTicket(const QUuid &id, TicketStatus status)
{
    AgileTicket *ticket = lookup(id);
    if (!ticket || ticket->status() == status)
        return;
    ticket->setStatus(status);
    ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    bumpVersion();
    AgileTicketService::Update update;
    update.status = status;
    applyUpdate(ticket, update);
    // Callbacks come last, so the receiver sees the new status with the update already handed on.
    switch (status) {
    case TicketStatus::backlog:
        if (m_inputs.onAddToBacklog)
            m_inputs.onAddToBacklog(ticket);
        break;
    case TicketStatus::workQueue:
        if (m_inputs.onAddToQueue)
            m_inputs.onAddToQueue(ticket);
        break;
    case TicketStatus::completed:
        if (m_inputs.onComplete)
            m_inputs.onComplete(ticket);
        break;
    case TicketStatus::deleted:
        break;
    }
}

void AgileTicketPaneView::handleNewTicket(AgileTicket *ticket)
{
    if (!ticket)
        return;
    // With a project nothing is inserted, since the board lists what the project holds. Without
    // one, an id already present ends the call before any callback.
    if (!m_inputs.project) {
        if (lookup(ticket->id()))
            return;
        m_mockTickets.prepend(ticket);
    }
    route(ticket);
    bumpVersion();
}

// Unlike moveTicket(), this does not stop when the ticket is already completed, so the summary and
// diffs are still stored.
void AgileTicketPaneView::markCompleted(const QUuid &id)
{
    AgileTicket *ticket = lookup(id);
    if (!ticket)
        return;
    ticket->setStatus(TicketStatus::completed);
    ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    ticket->setCompletionSummary(m_inputs.completedTicketSummary);
    // The engine's records stay the engine's: the ticket gets stored copies,
    // and the ones it held before go, since nothing reads a detached diff.
    const QList<GitDiff *> replaced = ticket->gitDiff();
    ModelContext *context = ticket->modelContext();
    QList<GitDiff *> diffs;
    for (const GitDiff *made : std::as_const(m_inputs.completedTicketDiffs)) {
        // Null records are skipped. Only a ticket without a context is passed along as the owner
        // of the copies.
        if (made)
            diffs.append(new GitDiff(made->id(), made->filename(), made->status(), made->changes(), context ? nullptr : ticket));
    }
    if (context) {
        for (GitDiff *old : replaced)
            context->remove(old);
    }
    ticket->setGitDiff(diffs);
    bumpVersion();
    AgileTicketService::Update update;
    update.status = TicketStatus::completed;
    update.completionSummary = m_inputs.completedTicketSummary;
    applyUpdate(ticket, update);
    if (m_inputs.onComplete)
        m_inputs.onComplete(ticket);
}

void AgileTicketPaneView::markFailed(const QUuid &id, const std::optional<QString> &message)
{
    // Does nothing if the ticket is already in the Backlog; the error is stored either way. After
    // a real move the creator hears onAddToBacklog first and onFailure second.
    moveTicket(id, TicketStatus::backlog);
    AgileTicket *ticket = lookup(id);
    if (!ticket)
        return;
    storeError(ticket, message.value_or(QStringLiteral("Processing failed.")));
    if (m_inputs.onFailure)
        m_inputs.onFailure(ticket);
    bumpVersion();
}

void AgileTicketPaneView::markStopped(const QUuid &id, const std::optional<QString> &note)
{
    moveTicket(id, TicketStatus::backlog);
    // Without a note the stop is just a move, and any error already on the ticket stays.
    if (!note || note->isEmpty())
        return;
    AgileTicket *ticket = lookup(id);
    if (!ticket)
        return;
    storeError(ticket, *note);
    bumpVersion();
}

void AgileTicketPaneView::storeError(AgileTicket *ticket, const QString &text)
{
    ticket->setErrorMessage(text);
    ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    AgileTicketService::Update update;
    update.errorMessage = text;
    applyUpdate(ticket, update);
}

// A sheet that is hidden but not yet deleted does not count. If several are visible, the file
// chooser comes first; the cast gives the list one element type.
QDialog *AgileTicketPaneView::openSheet() const
{
    for (QDialog *sheet : {static_cast<QDialog *>(m_fileChooser.data()), m_editSheet.data(), m_createSheet.data(),
                           m_generatorSheet.data()}) {
        if (sheet && sheet->isVisible())
            return sheet;
    }
    return nullptr;
}

void AgileTicketPaneView::presentSheet(QDialog *sheet)
{
    // The dialog deletes itself once closed, which empties the QPointer holding it. open() returns
    // at once, so callbacks must not capture locals by reference.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}

// Also reached from a sheet's own callback, which works because the closed dialog is deleted later
// by the event loop. Clearing the pointer now frees it for a new sheet.
void AgileTicketPaneView::closeSheet(QPointer<QDialog> &sheet)
{
    if (sheet)
        sheet->done(QDialog::Rejected);
    sheet.clear();
}

void AgileTicketPaneView::openTicket(AgileTicket *ticket)
{
    if (!ticket)
        return;
    m_selectedTicketForSheet = ticket;
    // An edit sheet still open is rejected first, since m_editSheet tracks one dialog.
    closeSheet(m_editSheet);
    CreateAgileTicketSheet::Inputs inputs{m_inputs.vectorIndex, m_inputs.fileMap, ticket, std::nullopt, m_sync->service(),
                                          m_inputs.project, [this](AgileTicket *edited) { editSheetSaved(edited); },
                                          [this] { editSheetCancelled(); }};
    m_editSheet = new CreateAgileTicketSheet(inputs, this);
    presentSheet(m_editSheet);
}

void AgileTicketPaneView::editSheetSaved(AgileTicket *ticket)
{
    // Replaces the list entry with the same id in place, so the card keeps its position.
    if (!m_inputs.project && ticket) {
        for (QPointer<AgileTicket> &entry : m_mockTickets) {
            if (entry && entry->id() == ticket->id()) {
                entry = ticket;
                break;
            }
        }
    }
    editSheetCancelled();
}

void AgileTicketPaneView::editSheetCancelled()
{
    m_selectedTicketForSheet.clear();
    closeSheet(m_editSheet);
}

void AgileTicketPaneView::chooseFiles(AgileTicket *ticket)
{
    if (!ticket)
        return;
    m_fileSelection = urlSet(ticket->associatedFilesArray());
    m_fileChooserTicket = ticket;
    // A newer choice makes the answer of an older search worthless.
    const quint64 generation = ++m_searchGeneration;
    // For a ticket "Fix login" with main file /src/Login.cpp the query holds the title, then "Main
    // File: Login.cpp", then the summary, with blank lines between.
    const QString query = ticket->title() + QStringLiteral("\n\nMain File: ") + lastPathComponent(ticket->mainFile().path())
        + QStringLiteral("\n\n") + ticket->summary();
    startDetached(searchFiles(query, generation), this, {});
}

// The parameters are taken by value because the coroutine can outlive the call that started it.
QCoro::Task<> AgileTicketPaneView::searchFiles(QString query, quint64 generation)
{
    QPointer<AgileTicketPaneView> self(this);
    ContextFileSearch::Request request;
    request.query = query;
    request.index = m_inputs.vectorIndex;
    // A failing search falls back to the files the board knows; without an
    // index nothing is awaited, so the chooser opens at once.
    request.failure = ContextFileSearch::Failure::fallback;
    request.fallback = [self] {
        if (!self)
            return QList<Hit>();
        const QList<QUrl> files = self->m_fileChooserTicket ? self->m_fileChooserTicket->associatedFilesArray() : QList<QUrl>();
        return self->fallbackFileHits(urlSet(files));
    };
    QList<Hit> hits = co_await ContextFileSearch::run(std::move(request));
    // The board is checked before its member is read. If files are chosen for one ticket
    // (generation 1) and then another (2), the late answer for 1 is dropped and cannot replace the
    // second one's hits.
    if (!self || generation != m_searchGeneration)
        co_return;
    m_fileHits = std::move(hits);
    showFileChooser();
}

QList<QUrl> AgileTicketPaneView::demoFileURLs()
{
    return BoardFileCandidates::demoFileURLs();
}

QList<AgileTicketPaneView::Hit> AgileTicketPaneView::fallbackFileHits(const QSet<QUrl> &files) const
{
    // Names that exist nowhere are offered only when there is no project to draw from.
    return BoardFileCandidates::fallbackHits(files, boardTickets(), !m_inputs.project);
}

void AgileTicketPaneView::showFileChooser()
{
    FileChooserSheet::present(m_fileChooser, this, [this] {
        FileChooserSheet::Inputs inputs;
        // Bindings to members let the chooser work on the board's own list and selection;
        // confirmFileChoice() later reads the selection from there.
        inputs.hits = Binding<QList<Hit>>::to(&m_fileHits);
        inputs.selection = Binding<QSet<QUrl>>::to(&m_fileSelection);
        inputs.onConfirm = [this] { confirmFileChoice(); };
        inputs.onCancel = [this] { cancelFileChoice(); };
        return inputs;
    });
}

void AgileTicketPaneView::confirmFileChoice()
{
    // The ticket may be gone by the time the choice is confirmed; then nothing is written, but the
    // chooser still closes.
    if (AgileTicket *ticket = m_fileChooserTicket) {
        const QList<QUrl> chosen(m_fileSelection.cbegin(), m_fileSelection.cend());
        ticket->setAssociatedFilesArray(chosen);
        // The selection of this moment, not whatever a later chooser holds when the task runs.
        AgileTicketService::Update update;
        update.associatedFiles = chosen;
        applyUpdate(ticket, update);
    }
    cancelFileChoice();
}

void AgileTicketPaneView::cancelFileChoice()
{
    m_fileChooserTicket.clear();
    FileChooserSheet::endPresentation(m_fileChooser);
}

// No refresh is asked for here: the changed error and date reach ticketFieldChanged(), which
// schedules one.
void AgileTicketPaneView::clearError(AgileTicket *ticket)
{
    if (!ticket)
        return;
    ticket->setErrorMessage(std::nullopt);
    ticket->setUpdatedAt(QDateTime::currentDateTimeUtc());
    AgileTicketService::Update update;
    // An unset field means "not changed" in an update, so a removed error travels as empty text
    // while the ticket itself holds no value.
    update.errorMessage = QString();
    applyUpdate(ticket, update);
}

void AgileTicketPaneView::addTicket()
{
    // A repeated shortcut or click keeps the open sheet and what was typed in it, where
    // openTicket() would replace it.
    if (m_createSheet && m_createSheet->isVisible())
        return;
    ensureService();
    CreateAgileTicketSheet::Inputs inputs{m_inputs.vectorIndex, m_inputs.fileMap, nullptr, std::nullopt, m_sync->service(),
                                          m_inputs.project, [this](AgileTicket *created) { createSheetSaved(created); },
                                          [this] { createSheetCancelled(); }};
    m_createSheet = new CreateAgileTicketSheet(inputs, this);
    presentSheet(m_createSheet);
}

void AgileTicketPaneView::createSheetSaved(AgileTicket *ticket)
{
    if (ticket) {
        // Done before route(), which reads the status to choose the callback: an enqueued ticket
        // is reported as added to the queue, not to the Backlog.
        if (AgileTicketService::isAutoEnqueueEnabled() && ticket->status() == TicketStatus::backlog) {
            ticket->setStatus(TicketStatus::workQueue);
            // Saved and uploaded, or the next merge would put it back in the Backlog.
            AgileTicketService::Update update;
            update.status = TicketStatus::workQueue;
            applyUpdate(ticket, update);
        }
        if (!m_inputs.project)
            m_mockTickets.prepend(ticket);
        route(ticket);
        bumpVersion();
    }
    createSheetCancelled();
}

void AgileTicketPaneView::createSheetCancelled()
{
    closeSheet(m_createSheet);
}

void AgileTicketPaneView::openBatchGenerator()
{
    closeSheet(m_generatorSheet);
    if (Project *project = m_inputs.project) {
        // The project can be closed while the sheet is up; the guarded pointer then becomes null
        // instead of dangling.
        QPointer<Project> target(project);
        m_generatorSheet = new AgileTicketGeneratorSheet(
            [this, target](const QList<AgileTicket *> &generated) { addGeneratedTickets(generated, target); }, this);
    } else {
        auto *notice = new QDialog(this);
        notice->setObjectName(QStringLiteral("noProjectGeneratorNotice"));
        notice->setWindowModality(Qt::WindowModal);
        notice->setMinimumWidth(360);
        auto *column = new QVBoxLayout(notice);
        column->setSpacing(12);
        auto *text = new QLabel(QStringLiteral("No project available for batch generation."), notice);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        auto *close = new QPushButton(QStringLiteral("Close"), notice);
        close->setObjectName(QStringLiteral("closeButton"));
        column->addWidget(close, 0, Qt::AlignHCenter);
        connect(close, &QPushButton::clicked, notice, &QDialog::reject);
        // Kept in the same pointer as the real generator, so openSheet() and closeSheet() handle
        // the notice alike.
        m_generatorSheet = notice;
    }
    presentSheet(m_generatorSheet);
}

void AgileTicketPaneView::addGeneratedTickets(const QList<AgileTicket *> &generated, Project *project)
{
    ensureService();
    for (AgileTicket *ticket : generated) {
        if (!ticket)
            continue;
        ticket->setStatus(AgileTicketService::isAutoEnqueueEnabled() ? TicketStatus::workQueue : TicketStatus::backlog);
        // A QCoro task runs at once up to its first wait, so the draft's fields are read before
        // the generator sheet closes below.
        startDetached(createGenerated(ticket, project), this, {});
    }
    bumpVersion();
    closeSheet(m_generatorSheet);
}

QCoro::Task<> AgileTicketPaneView::createGenerated(QPointer<AgileTicket> generated, QPointer<Project> project)
{
    QPointer<AgileTicketPaneView> self(this);
    QPointer<AgileTicketService> service = m_sync->service();
    if (!generated || !service)
        co_return;
    // Everything needed is copied before the wait, because the draft may be destroyed during it.
    // The draft is only a source; the board shows the ticket the service creates.
    const QList<QUrl> newFiles = generated->newFileRequests();
    const QSet<QUrl> files = urlSet(generated->associatedFilesArray());
    const QString title = generated->title();
    const QString summary = generated->summary();
    const QString creator = generated->creator();
    const QString assignee = generated->assignee();
    const std::optional<QUuid> creatorId = QUuid::createUuid();
    const std::optional<QUuid> assigneeId = QUuid::createUuid();
    const TicketStatus status = generated->status();
    const QUrl mainFile = generated->mainFile();
    Project *target = project;
    AgileTicket *stored = co_await service->createTicket(target, title, summary, creator, creatorId, assignee,
                                                         assigneeId, status, mainFile, files);
    // Without a created ticket there is nothing to report, and the callbacks are not called.
    if (!self || !stored)
        co_return;
    // createTicket() takes no requested files, so they are added to the stored ticket before it is
    // reported.
    stored->setNewFileRequests(newFiles);
    route(stored);
}

} // namespace doveraz
