/*
 * Shows an account's usage events in a dialog that switches between a loading page, an error page
 * and a list under summary figures. The first show, Refresh and Try Again lead through
 * startFetch() to loadEvents(), which updates the shared state, and render() picks the page from
 * that state. A counter raised by each fetch and by closing lets a late reply see that it is out
 * of date. Choosing a row opens a second dialog with the details of that event.
 */
#include "Doveraz/Account/BillingView.h"

#include "Doveraz/Account/DashboardHeader.h"
#include "Doveraz/Account/EventDetailView.h"
#include "Doveraz/Account/EventRow.h"
#include "Doveraz/Account/EventRowDelegate.h"
#include "Doveraz/Account/LLMRequestEventListModel.h"
#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/WebService.h"
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/UI/SymbolIcon.h"
#include "Platform/UI/TextStyle.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace doveraz {

const QString BillingView::endpointPath = QStringLiteral("/llm/events");

namespace {

// The format is set before the text, so an error message that looks like markup is still shown as
// it is.
QLabel *centredLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

BillingView::BillingView(QWidget *parent)
    : QDialog(parent)
    , m_content(new QStackedWidget(this))
    , m_model(new LLMRequestEventListModel(this))
{
    setObjectName(QStringLiteral("billingView"));
    setWindowTitle(QStringLiteral("Usage & Billing"));
    setMinimumSize(minimumSheetSize);
    try {
        m_endpointURL = BackendURL::appendingPath(BackendURL::baseURL(), endpointPath);
    } catch (const std::exception &) {
        // Reported by each fetch, where the user sees it.
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header bar: the centred title with "Done" at the trailing edge.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("headerBar"));
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Window);
    // Title and button share one cell, so the title is centred across the whole bar and not just
    // in the space beside the button.
    auto *barLayout = new QGridLayout(bar);
    barLayout->setContentsMargins(16, 10, 16, 10);
    auto *title = centredLabel(QStringLiteral("Usage & Billing"), textStyleFont(TextStyle::headline, font(), QFont::DemiBold), bar);
    auto *done = new QPushButton(QStringLiteral("Done"), bar);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setFont(textStyleFont(TextStyle::body, font(), QFont::DemiBold));
    // Push buttons in a dialog are auto-default, and Enter could then press Done and close the
    // view.
    done->setAutoDefault(false);
    barLayout->addWidget(title, 0, 0, Qt::AlignCenter);
    barLayout->addWidget(done, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    connect(done, &QPushButton::clicked, this, &BillingView::accept);
    layout->addWidget(bar);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    layout->addWidget(m_content, 1);

    // Loading.
    m_loadingView = new QWidget(m_content);
    m_loadingView->setObjectName(QStringLiteral("loadingView"));
    auto *loading = new QVBoxLayout(m_loadingView);
    loading->addStretch(1);
    auto *spinner = new QProgressBar(m_loadingView);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    loading->addWidget(centredLabel(QStringLiteral("Loading transactions..."), font(), m_loadingView));
    loading->addStretch(1);
    m_content->addWidget(m_loadingView);

    // Error.
    m_errorView = new QWidget(m_content);
    m_errorView->setObjectName(QStringLiteral("errorView"));
    auto *error = new QVBoxLayout(m_errorView);
    error->setSpacing(16);
    error->addStretch(1);
    auto *warning = new QLabel(m_errorView);
    warning->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill")).pixmap(44, 44));
    error->addWidget(warning, 0, Qt::AlignHCenter);
    error->addWidget(centredLabel(QStringLiteral("Unable to Load Data"), textStyleFont(TextStyle::headline, font(), QFont::DemiBold),
                                  m_errorView));
    m_errorLabel = centredLabel(QString(), textStyleFont(TextStyle::caption, font()), m_errorView);
    m_errorLabel->setObjectName(QStringLiteral("errorMessage"));
    m_errorLabel->setForegroundRole(QPalette::PlaceholderText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(16, 0, 16, 0);
    error->addWidget(m_errorLabel);
    auto *retry = new QPushButton(QStringLiteral("Try Again"), m_errorView);
    retry->setObjectName(QStringLiteral("tryAgainButton"));
    retry->setDefault(true);
    connect(retry, &QPushButton::clicked, this, &BillingView::startFetch);
    error->addWidget(retry, 0, Qt::AlignHCenter);
    error->addStretch(1);
    m_content->addWidget(m_errorView);

    // List: the summary header, then "Recent Activity" and one painted row per event.
    m_listView = new QWidget(m_content);
    m_listView->setObjectName(QStringLiteral("listView"));
    auto *list = new QVBoxLayout(m_listView);
    list->setContentsMargins(16, 0, 16, 0);
    list->setSpacing(0);
    m_header = new DashboardHeader(m_listView);
    list->addWidget(m_header);
    auto *section = centredLabel(QStringLiteral("Recent Activity"), textStyleFont(TextStyle::subheadline, font(), QFont::DemiBold),
                                 m_listView);
    section->setAlignment(Qt::AlignLeft);
    section->setForegroundRole(QPalette::PlaceholderText);
    section->setContentsMargins(4, 8, 4, 4);
    list->addWidget(section);
    m_list = new QListView(m_listView);
    m_list->setObjectName(QStringLiteral("eventList"));
    m_list->setModel(m_model);
    // The list does not take ownership of a delegate through this call; the parent given to the
    // delegate does.
    m_list->setItemDelegate(new EventRowDelegate(m_list));
    // Every row has the same height, so a long list is laid out without
    // measuring each row.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_list, &QListView::activated, this, [this](const QModelIndex &index) { select(index.row()); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) { select(index.row()); });
    list->addWidget(m_list, 1);
    m_content->addWidget(m_listView);

    m_refresh = new QAction(QStringLiteral("Refresh"), this);
    m_refresh->setObjectName(QStringLiteral("refreshAction"));
    m_refresh->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_R), QKeySequence(Qt::Key_F5)});
    m_refresh->setShortcutContext(Qt::WindowShortcut);
    connect(m_refresh, &QAction::triggered, this, &BillingView::startFetch);
    // The action is in no menu or toolbar, so adding it to the dialog is what makes its shortcuts
    // work.
    addAction(m_refresh);

    render();
}

BillingView::~BillingView() = default;

// The view deletes itself on close, so the returned pointer is good only until then. open()
// returns at once and blocks input to the parent's window, not the caller.
BillingView *BillingView::present(QWidget *parent)
{
    auto *view = new BillingView(parent);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowModality(Qt::WindowModal);
    view->open();
    return view;
}

// A dialog can be shown again after being hidden; only the first time starts a fetch by itself.
void BillingView::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        startFetch();
    }
}

// Figures become text in the current locale when they are drawn, so a new locale needs another
// render() but no new fetch.
void BillingView::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LocaleChange)
        render();
}

// The Done button, Escape and closing the window all end here, through accept() or reject().
// Raising the counter outdates a fetch still under way, and an open detail sheet is closed before
// its parent.
void BillingView::done(int result)
{
    // Replies that arrive from now on are dropped.
    m_closed = true;
    ++m_fetchGeneration;
    if (m_detailSheet)
        m_detailSheet->close();
    QDialog::done(result);
}

void BillingView::startFetch()
{
    if (m_closed)
        return;
    startDetached(loadEvents(), this, {});
}

// Fetches can overlap, and only the newest may change the view. If fetch 1 is still waiting when
// Refresh starts fetch 2, the counter is 2, so the reply to 1 is dropped with fetchDropped,
// whichever arrives first.
QCoro::Task<> BillingView::loadEvents()
{
    QPointer<BillingView> guard(this);
    const quint64 generation = ++m_fetchGeneration;
    // The loading page is for an empty view only; during a refresh the events already held stay on
    // screen.
    if (m_events.isEmpty())
        m_isLoading = true;
    m_errorMessage.reset();
    render();

    std::optional<QList<LLMRequestEvent>> received;
    QString failure;
    QString shownFailure;
    try {
        if (!m_endpointURL)
            throw NetworkError::invalidURL();
        // A local copy, because the view and its member may be destroyed while the request runs.
        const QUrl url = *m_endpointURL;
        // An account's whole usage history: decoded off the GUI thread.
        received = co_await WebService::shared().requestDecodedOffThread<QList<LLMRequestEvent>>(url, HTTPMethod::GET);
    } catch (const CancelledError &) {
        co_return;
    } catch (const std::exception &error) {
        failure = describe(error);
        shownFailure = describeGenerically(std::current_exception());
    }
    // Uses local values only, so it can run before the check that the view still exists, and a
    // failure is logged even when the view is gone.
    if (!received)
        Console::line(QStringLiteral("Failed to fetch billing events: ") + failure);
    if (!guard)
        co_return;
    if (m_closed || generation != m_fetchGeneration) {
        emit fetchDropped();
        co_return;
    }

    if (received) {
        // The order of the reply is turned round: a, b, c becomes c, b, a. The model must get the
        // same order as m_events, because select() uses the row number as an index into it.
        QList<LLMRequestEvent> events(received->rbegin(), received->rend());
        m_events = std::move(events);
        m_totals = LLMUsageTotals::of(m_events);
        m_model->setEvents(m_events);
    } else {
        // Earlier events are kept, but the error page takes the place of the list until a new
        // fetch begins.
        m_errorMessage = shownFailure;
    }
    m_isLoading = false;
    render();
    emit fetchFinished();
}

// Loading wins only while there are no events, then comes an error, then the list. loadEvents()
// therefore clears the loading flag before its last call; with no events the loading page would
// otherwise hide the error.
void BillingView::render()
{
    if (m_isLoading && m_events.isEmpty()) {
        m_content->setCurrentWidget(m_loadingView);
    } else if (m_errorMessage) {
        m_errorLabel->setText(*m_errorMessage);
        m_content->setCurrentWidget(m_errorView);
    } else {
        // Remaining prepaid: the events carry no balance, so it reads 0.
        m_header->setFigures(totalCost(), totalTokens(), m_totals.requests, 0);
        m_content->setCurrentWidget(m_listView);
        // A locale change leaves the model untouched, so the rows are told to repaint here.
        m_list->viewport()->update();
    }
    emit stateChanged();
}

void BillingView::select(int row)
{
    if (row < 0 || row >= m_events.size())
        return;
    showDetail(m_events.at(row));
}

void BillingView::showDetail(const LLMRequestEvent &event)
{
    // Close first, store afterwards: closing runs the old sheet's finished handler, which clears
    // m_selectedEvent and would wipe the new choice.
    if (m_detailSheet)
        m_detailSheet->close();
    m_selectedEvent = event;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("eventDetailSheet"));
    sheet->setWindowTitle(QStringLiteral("Event Details"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->resize(520, 600);
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(16, 10, 16, 0);
    auto *title = centredLabel(QStringLiteral("Event Details"), textStyleFont(TextStyle::headline, font(), QFont::DemiBold), sheet);
    auto *close = new QPushButton(QStringLiteral("Close"), sheet);
    close->setObjectName(QStringLiteral("closeDetailButton"));
    toolbar->addWidget(title, 1);
    toolbar->addWidget(close);
    layout->addLayout(toolbar);
    layout->addWidget(new EventDetailView(event, sheet), 1);
    connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // A sheet clears the selection only if it is still the recorded one or none is recorded,
        // so an older sheet cannot wipe a newer choice.
        if (m_detailSheet == sheet || !m_detailSheet)
            m_selectedEvent.reset();
        emit stateChanged();
    });
    m_detailSheet = sheet;
    sheet->open();
    emit stateChanged();
}

} // namespace doveraz
