/*
 * Exercises the billing sheet end to end: a scripted backend answers the usage-event requests, and
 * the tests compare the visible page, the events held, the header totals and the detail sheet. A
 * typical test scripts its replies first, opens the sheet on a shared parent window, attaches a
 * spy to fetchFinished and waits on that spy's count before it looks at results. The backend
 * fixture and the window live for the whole run, so per-test setup resets the fixture and stores a
 * token, and cleanup deletes leftover sheets. The badge, row and detail checks build their widgets
 * straight from JSON and need no fetch.
 */
#include "App/BackendFixture.h"
#include "Doveraz/Account/BillingView.h"
#include "Doveraz/Account/DashboardHeader.h"
#include "Doveraz/Account/DetailCard.h"
#include "Doveraz/Account/EventDetailView.h"
#include "Doveraz/Account/EventRow.h"
#include "Doveraz/Account/LLMRequestEventListModel.h"
#include "Doveraz/Account/StatusBadge.h"
#include "Doveraz/Account/SummaryCard.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Network/NetworkSession.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"
#include "support/routes/AccountRoutes.h"

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>

#include <chrono>
#include <limits>

using namespace doveraz;
using namespace std::chrono_literals;
using test::UsageEventsReply;

namespace {

// Builds one event as JSON with status "success". The extra text is pasted in after the status, so
// it has to begin with a comma, as in ,"totalCost":150. Nothing is escaped: a quote in the summary
// would break the JSON. The two-argument arg() fills both places in one pass, so a percent sign
// and digit inside the summary is not taken for a placeholder.
QByteArray usageEvent(const QString &summary, const QString &extra = {})
{
    return QStringLiteral(R"({"summary":"%1","status":"success"%2})").arg(summary, extra).toUtf8();
}

// Joins the events into a JSON array in the order given. The comma goes before each element but
// the first, so no events gives "[]" and two give "[a,b]".
QByteArray list(const QList<QByteArray> &events)
{
    QByteArray json = "[";
    for (qsizetype i = 0; i < events.size(); ++i)
        json += (i ? "," : "") + events[i];
    return json + "]";
}

UsageEventsReply ok(const QByteArray &body, std::chrono::milliseconds delay = 0ms)
{
    return {200, body, delay};
}

// The body is a JSON object where a good reply carries an array, and it is sent without delay.
UsageEventsReply failing(int status = 500)
{
    return {status, R"({"error":true})", 0ms};
}

// What the sheet shows below its header bar: "loadingView", "errorView" or "listView".
QString shown(BillingView &view)
{
    return view.findChild<QStackedWidget *>()->currentWidget()->objectName();
}

// Reads the events the view holds, not the rows on screen, so it can also be used while the error
// page covers the list.
QStringList shownSummaries(BillingView &view)
{
    QStringList summaries;
    for (const auto &e : view.events())
        summaries << e.summary;
    return summaries;
}

// A shortcut of the sheet fires only while the sheet is the active window, and
// the offscreen platform activates a newly shown window later, from the event
// loop: a key pressed before that reaches nothing (the refresh never starts).
void pressKey(BillingView &view, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    view.activateWindow();
    // A failed QVERIFY returns from this helper only. The calling test runs on without the key
    // press, so its next wait is likely to fail as well.
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QTest::keyClick(&view, key, modifiers);
}

// The count is the total since the spy was made, not the number of further fetches: after one
// finished fetch, waiting for the next means passing 2. A fetch that ends in an error counts too.
// The wait runs the event loop for up to ten seconds, and on a timeout only this helper returns.
void waitForFetches(BillingView &view, QSignalSpy &finished, int count)
{
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), count, 10000);
    Q_UNUSED(view);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them by name: initTestCase()
// once at the start, init() and cleanup() around each test, and a slot ending in _data to supply
// rows to the test of the same name. Renaming one of these quietly changes its role.
class tst_BillingView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstFetchFailsThenTryAgain();
    void listShowsNewestFirstWithTotals();
    void failingRefreshKeepsTheEvents();
    void eventsAtTheLimitDoNotOverflow();
    void olderSlowerFetchLosesToANewerOne();
    void noTokenIsRefused();
    void closingDuringAFetchTouchesNothing();
    void badgeRowAndDetail_data();
    void badgeRowAndDetail();
    void detailKeepsItsEventThroughARefresh();
    void screenshots();

private:
    // Started once and reset before each test, so scripted replies have to be set inside the test
    // that uses them.
    test::BackendFixture m_fixture;
    // Parent of the sheets the tests open. It outlives them, which is why cleanup() has to delete
    // what is left.
    QWidget m_window;
};

void tst_BillingView::initTestCase()
{
    // The expected texts use US forms such as "3,345" and "$4.00". Fixing the default locale keeps
    // the machine's own regional settings from deciding the separators.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_fixture.start();
    m_window.resize(1000, 700);
    m_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_window));
}

void tst_BillingView::init()
{
    m_fixture.reset();
    // Stored again for each test, since noTokenIsRefused() takes the token away.
    m_fixture.storeToken(QString::fromLatin1(test::testSessionToken));
}

// Runs after a failed test too, so a sheet left open by an early return does not stay on the
// window and take part in the next test. findChildren() hands back a separate list, so deleting
// children does not disturb the loop.
void tst_BillingView::cleanup()
{
    for (auto *view : m_window.findChildren<BillingView *>())
        delete view;
}

void tst_BillingView::firstFetchFailsThenTryAgain()
{
    // Replies are used up in the order listed: the error answers the fetch made on opening, the
    // list answers "Try Again".
    test::scriptUsageEvents(m_fixture.backend, {failing(), ok(list({usageEvent("a")}), 300ms)});
    // Has to exist before the sheet opens, so that the message logged by the failing fetch falls
    // within the capture.
    Console::Capture console;
    BillingView *view = BillingView::present(&m_window);
    // Attached right after present(), with no wait in between: if the event loop ran first, the
    // fetch could finish uncounted and the later counts would be one short.
    QSignalSpy finished(view, &BillingView::fetchFinished);
    QCOMPARE(shown(*view), QStringLiteral("loadingView"));
    QVERIFY(view->isLoading());
    QCOMPARE(view->minimumSize(), BillingView::minimumSheetSize);
    QCOMPARE(view->windowModality(), Qt::WindowModal);

    waitForFetches(*view, finished, 1);
    QCOMPARE(shown(*view), QStringLiteral("errorView"));
    const QString message = QStringLiteral("The operation couldn't be completed. (Doveraz.NetworkError error 0.)");
    QCOMPARE(view->errorMessage(), message);
    QCOMPARE(view->findChild<QLabel *>(QStringLiteral("errorMessage"))->text(), message);
    // The sheet keeps the generic words; the console says what happened.
    QVERIFY(console.contains(QStringLiteral("Failed to fetch billing events: The server answered 500 Internal Server Error")));

    view->findChild<QPushButton *>(QStringLiteral("tryAgainButton"))->click();
    // With no events held yet, a retry goes back to the spinner. failingRefreshKeepsTheEvents()
    // covers the other case, where a list is already there.
    QCOMPARE(shown(*view), QStringLiteral("loadingView"));
    waitForFetches(*view, finished, 2);
    QCOMPARE(shown(*view), QStringLiteral("listView"));
    QCOMPARE(shownSummaries(*view), QStringList{QStringLiteral("a")});

    // The last request is the retry, so this shows that the second attempt carries the token as
    // well.
    const auto request = m_fixture.backend.lastRequest(QStringLiteral("GET"), QStringLiteral("/llm/events"));
    QVERIFY(request);
    QCOMPARE(request->header(QStringLiteral("Authorization")), QStringLiteral("Bearer ") + test::testSessionToken);
    QCOMPARE(view->endpointURL(), QUrl(m_fixture.backend.baseUrl() + QStringLiteral("/llm/events")));
}

void tst_BillingView::listShowsNewestFirstWithTotals()
{
    // Costs are in cents: 150 + 250 = 400 shows as $4.00, and 1000 + 2345 tokens as 3,345. B has
    // neither field and adds nothing, yet still counts as one of the three requests. The second
    // reply, an empty array, is for the refresh further down.
    test::scriptUsageEvents(m_fixture.backend,
                            {ok(list({usageEvent("A", R"(,"totalCost":150,"tokenCount":1000)"), usageEvent("B"),
                                      usageEvent("C", R"(,"totalCost":250,"tokenCount":2345)")})),
                             ok("[]")});
    BillingView *view = BillingView::present(&m_window);
    QSignalSpy finished(view, &BillingView::fetchFinished);
    waitForFetches(*view, finished, 1);
    // The backend sent A, B, C without dates, so the order shown comes from reversing the reply
    // and not from comparing times.
    QCOMPARE(shownSummaries(*view), (QStringList{"C", "B", "A"}));
    auto *header = view->findChild<DashboardHeader *>(QStringLiteral("dashboardHeader"));
    QCOMPARE(header->totalSpentCard()->value(), QStringLiteral("$4.00"));
    QCOMPARE(header->tokensUsedCard()->value(), QStringLiteral("3,345"));
    QCOMPARE(header->remainingPrepaidCard()->value(), QStringLiteral("0"));
    QCOMPARE(header->requestLine(), QStringLiteral("3 total requests processed"));
    // From here on the name list means the widget and hides the helper list(), so replies have to
    // be scripted above this point.
    auto *list = view->findChild<QListView *>(QStringLiteral("eventList"));
    QCOMPARE(list->model()->rowCount(), 3);
    // Index 1 is B, the event without a cost; its row shows a zero amount instead of a blank.
    QCOMPARE(EventRow(view->events().at(1)).amountText(), QStringLiteral("$0.00"));

    // Refresh (F5) to the empty list: header at zero, no rows, no separate empty view.
    pressKey(*view, Qt::Key_F5);
    waitForFetches(*view, finished, 2);
    QCOMPARE(shown(*view), QStringLiteral("listView"));
    QCOMPARE(list->model()->rowCount(), 0);
    QCOMPARE(header->totalSpentCard()->value(), QStringLiteral("$0.00"));
    QCOMPARE(header->tokensUsedCard()->value(), QStringLiteral("0"));
    QCOMPARE(header->requestLine(), QStringLiteral("0 total requests processed"));
}

void tst_BillingView::failingRefreshKeepsTheEvents()
{
    // One reply for each step: the opening, the refresh that fails and the retry.
    test::scriptUsageEvents(m_fixture.backend, {ok(list({usageEvent("old")})), failing(503), ok(list({usageEvent("new")}), 400ms)});
    BillingView *view = BillingView::present(&m_window);
    QSignalSpy finished(view, &BillingView::fetchFinished);
    waitForFetches(*view, finished, 1);

    // Ctrl+R: a refresh of a shown list draws no spinner.
    pressKey(*view, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(shown(*view), QStringLiteral("listView"));
    QVERIFY(!view->isLoading());
    waitForFetches(*view, finished, 2);
    // The error page replaces the list, but the events behind it are kept. That is what lets "Try
    // Again" bring the old list back without a spinner.
    QCOMPARE(shown(*view), QStringLiteral("errorView"));
    QCOMPARE(shownSummaries(*view), QStringList{QStringLiteral("old")});

    // "Try Again": the old list at once, the new one when it arrives.
    view->findChild<QPushButton *>(QStringLiteral("tryAgainButton"))->click();
    QCOMPARE(shown(*view), QStringLiteral("listView"));
    QCOMPARE(shownSummaries(*view), QStringList{QStringLiteral("old")});
    waitForFetches(*view, finished, 3);
    QCOMPARE(shownSummaries(*view), QStringList{QStringLiteral("new")});
}

// Two events each carry the largest 64-bit value, so a plain sum would overflow at the second. The
// token total has to stop at the maximum, 9,223,372,036,854,775,807, instead of wrapping to a
// negative number.
void tst_BillingView::eventsAtTheLimitDoNotOverflow()
{
    const QString max = QString::number(std::numeric_limits<qint64>::max());
    // Both places are marked %1, so a single arg() call puts the same number in cost and token
    // count.
    const QString extra = QStringLiteral(R"(,"totalCost":%1,"tokenCount":%1)").arg(max);
    test::scriptUsageEvents(m_fixture.backend, {ok(list({usageEvent("a", extra), usageEvent("b", extra)}))});
    BillingView *view = BillingView::present(&m_window);
    QSignalSpy finished(view, &BillingView::fetchFinished);
    waitForFetches(*view, finished, 1);
    QCOMPARE(view->totalTokens(), std::numeric_limits<qint64>::max());
    auto *header = view->findChild<DashboardHeader *>(QStringLiteral("dashboardHeader"));
    QCOMPARE(header->tokensUsedCard()->value(), QStringLiteral("9,223,372,036,854,775,807"));
    // Only the leading sign is checked, which a text starting with a minus would fail.
    QVERIFY(header->totalSpentCard()->value().startsWith(QLatin1Char('$')));
    // Grabbing renders the sheet, so the painting code also has to cope with these values.
    QVERIFY(!view->grab().isNull());
}

void tst_BillingView::olderSlowerFetchLosesToANewerOne()
{
    const QString events = QStringLiteral("/llm/events");
    // The first fetch waits at the backend; the refresh started after it is
    // answered at once, so its reply is the first one made.
    test::scriptUsageEvents(m_fixture.backend, {ok(list({usageEvent("newer")})), ok(list({usageEvent("older")}))});
    // Holds one reply only, so the refresh that follows passes straight through.
    m_fixture.backend.holdReplies(QStringLiteral("GET"), events, 1);
    BillingView *view = BillingView::present(&m_window);
    QSignalSpy finished(view, &BillingView::fetchFinished);
    QSignalSpy dropped(view, &BillingView::fetchDropped);
    // The first request must have reached the backend before F5 is pressed. Otherwise the refresh
    // could be the one held, and the two fetches would swap roles.
    QTRY_COMPARE(m_fixture.backend.heldReplies(QStringLiteral("GET"), events), 1);
    pressKey(*view, Qt::Key_F5);
    waitForFetches(*view, finished, 1);
    QCOMPARE(shownSummaries(*view), QStringList{QStringLiteral("newer")});
    // The first fetch is still open at this point, but the newer one has settled the state, so the
    // sheet no longer counts as loading.
    QVERIFY(!view->isLoading());
    QCOMPARE(dropped.size(), 0);
    // The older reply arrives later and changes nothing.
    m_fixture.backend.releaseReplies(QStringLiteral("GET"), events);
    // Waits for the sum, so the wait ends whichever way the late reply is reported. The two checks
    // after it then tell a dropped fetch from one wrongly taken as finished.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size() + dropped.size(), 2, 10000);
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(shownSummaries(*view), QStringList{QStringLiteral("newer")});
}

// Without a token the request is still sent, only without the Authorization header. The refusal
// comes back as a reply, and the sheet shows its error page.
void tst_BillingView::noTokenIsRefused()
{
    m_fixture.storeToken(std::nullopt);
    BillingView *view = BillingView::present(&m_window);
    QSignalSpy finished(view, &BillingView::fetchFinished);
    waitForFetches(*view, finished, 1);
    QCOMPARE(shown(*view), QStringLiteral("errorView"));
    const auto request = m_fixture.backend.lastRequest(QStringLiteral("GET"), QStringLiteral("/llm/events"));
    QVERIFY(request);
    QVERIFY(!request->header(QStringLiteral("Authorization")));
}

void tst_BillingView::closingDuringAFetchTouchesNothing()
{
    const QString events = QStringLiteral("/llm/events");
    test::scriptUsageEvents(m_fixture.backend, {ok(list({usageEvent("late")}))});
    // The reply waits at the backend until the sheet is gone.
    m_fixture.backend.holdReplies(QStringLiteral("GET"), events);
    // The sheet is deleted once it is closed. QPointer turns null at that moment, which is how the
    // test sees that it is gone; a plain pointer would dangle.
    QPointer<BillingView> view = BillingView::present(&m_window);
    QTRY_COMPARE(m_fixture.backend.heldReplies(QStringLiteral("GET"), events), 1);
    view->findChild<QPushButton *>(QStringLiteral("doneButton"))->click();
    QTRY_VERIFY(!view);
    // The late reply lands on a sheet that is gone: sent whole, then read
    // to its end by the client, which resumes the fetch that outlived its sheet.
    QStringList landed;
    // Listens on the thread's network session, since the sheet's own signals ended with the sheet.
    const QMetaObject::Connection landing = connect(NetworkSession::forCurrentThread(), &QNetworkAccessManager::finished,
                                                    this, [&landed](QNetworkReply *reply) { landed.append(reply->url().path()); });
    m_fixture.backend.releaseReplies(QStringLiteral("GET"), events);
    QTRY_COMPARE(m_fixture.backend.repliesSent(QStringLiteral("GET"), events), 1);
    QTRY_COMPARE(landed, QStringList{events});
    // The lambda refers to the local variable landed, while its receiver, the test object, lives
    // on. Left connected, it would also run for the fetch of the next opening.
    disconnect(landing);

    // A new opening starts empty and fetches again.
    BillingView *again = BillingView::present(&m_window);
    QVERIFY(again->events().isEmpty());
    QSignalSpy finished(again, &BillingView::fetchFinished);
    waitForFetches(*again, finished, 1);
    QCOMPARE(m_fixture.backend.requests(QStringLiteral("GET"), QStringLiteral("/llm/events")).size(), 2);
}

// Values are matched to columns by position and type, so a new column needs a value at the same
// place in each row. The JSON is wrapped in QByteArray because Qt Test stores a bare string
// literal as a QString, which would not fit that column.
void tst_BillingView::badgeRowAndDetail_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("badgeSymbol");
    QTest::addColumn<QColor>("badgeColor");
    QTest::addColumn<QString>("badgeLabel");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("tokens");
    QTest::addColumn<QString>("tokenLine"); // empty: none
    QTest::addColumn<bool>("primaryAmount");
    QTest::addColumn<QString>("date");      // empty: no date label
    QTest::addColumn<QString>("transaction"); // empty: no transaction block
    // The same number appears in two forms: 1500 is "1,500" on the detail card but "1500 tokens"
    // in the row. The date and the id are shown in capitals.
    QTest::newRow("success, every field")
        << QByteArray(R"({"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","model":"gpt-5","tokenCount":1500,"totalCost":1250,)"
                      R"("summary":"Explain <b>this</b>","status":"success","createdAt":"Jan 2, 2025 at 10:00"})")
        << "checkmark.circle.fill" << QColor(52, 199, 89) << "Success" << "gpt-5" << "1,500" << "1500 tokens" << true
        << "JAN 2, 2025 AT 10:00" << "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    // The status is matched whatever its case and shown as "Failed". A missing model reads
    // "Unknown", and a missing token count gives "-" on the card and no line in the row.
    QTest::newRow("FAILED without the optional fields")
        << QByteArray(R"({"summary":"s","status":"FAILED"})") << "exclamationmark.triangle.fill" << QColor(255, 149, 0)
        << "Failed" << "Unknown" << "-" << "" << false << "" << "";
    // A cost of 0 is treated like a missing one: the amount is not positive. An unfinished status
    // shares the symbol and colour of a failed one, so only the label tells them apart.
    QTest::newRow("zero cost") << QByteArray(R"({"summary":"s","status":"in progress","totalCost":0})")
                               << "exclamationmark.triangle.fill" << QColor(255, 149, 0) << "In Progress" << "Unknown"
                               << "-" << "" << false << "" << "";
}

void tst_BillingView::badgeRowAndDetail()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, badgeSymbol);
    QFETCH(QColor, badgeColor);
    QFETCH(QString, badgeLabel);
    QFETCH(QString, model);
    QFETCH(QString, tokens);
    QFETCH(QString, tokenLine);
    QFETCH(bool, primaryAmount);
    QFETCH(QString, date);
    QFETCH(QString, transaction);
    const auto event = LLMRequestEvent::fromJson(parseJson(json));

    const EventRow row(event);
    // A missing token line becomes an empty string, the form in which the data rows write "none".
    // The date and id labels below are handled the same way when the label does not exist.
    QCOMPARE(row.tokenLine().value_or(QString()), tokenLine);
    QCOMPARE(row.isAmountPositive(), primaryAmount);

    EventDetailView detail(event);
    detail.resize(520, 640);
    auto *badge = detail.findChild<StatusBadge *>(QStringLiteral("statusBadge"));
    QCOMPARE(badge->symbolName(), badgeSymbol);
    QCOMPARE(badge->badgeColor(), badgeColor);
    QCOMPARE(badge->label(), badgeLabel);
    QCOMPARE(detail.findChild<DetailCard *>(QStringLiteral("modelCard"))->value(), model);
    QCOMPARE(detail.findChild<DetailCard *>(QStringLiteral("tokensCard"))->value(), tokens);
    auto *dateLabel = detail.findChild<QLabel *>(QStringLiteral("detailDate"));
    QCOMPARE(dateLabel ? dateLabel->text() : QString(), date);
    auto *id = detail.findChild<QLabel *>(QStringLiteral("transactionId"));
    QCOMPARE(id ? id->text() : QString(), transaction);
    QCOMPARE(detail.findChild<QLabel *>(QStringLiteral("transactionIdTitle")) != nullptr, !transaction.isEmpty());
    if (id)
        QVERIFY(id->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Outside text stays text.
    auto *summary = detail.findChild<QLabel *>(QStringLiteral("detailSummary"));
    // Under Qt's automatic format the "<b>this</b>" of the first row would show as bold, while
    // text() would still return the same string. Comparing the text alone would therefore not
    // notice it.
    QCOMPARE(summary->textFormat(), Qt::PlainText);
    QCOMPARE(summary->text(), event.summary);
}

void tst_BillingView::detailKeepsItsEventThroughARefresh()
{
    test::scriptUsageEvents(m_fixture.backend,
                            {ok(list({usageEvent("first", R"(,"totalCost":100)")})), ok(list({usageEvent("second", R"(,"totalCost":900)")}))});
    BillingView *view = BillingView::present(&m_window);
    QSignalSpy finished(view, &BillingView::fetchFinished);
    waitForFetches(*view, finished, 1);
    auto *list = view->findChild<QListView *>(QStringLiteral("eventList"));
    const QRect rowRect = list->visualRect(list->model()->index(0, 0));
    // Item views take mouse input on their viewport, and visualRect() is in viewport coordinates,
    // so the click goes there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect.center());
    QVERIFY(view->selectedEvent());
    auto *sheet = view->findChild<QDialog *>(QStringLiteral("eventDetailSheet"));
    QVERIFY(sheet);
    auto *amount = sheet->findChild<QLabel *>(QStringLiteral("detailAmount"));
    QCOMPARE(amount->text(), QStringLiteral("$1.00"));

    // The sheet has the keyboard now: refresh through the dashboard's action.
    view->findChild<QAction *>(QStringLiteral("refreshAction"))->trigger();
    waitForFetches(*view, finished, 2);
    QCOMPARE(shownSummaries(*view), QStringList{QStringLiteral("second")});
    // The refreshed event would read $9.00. An unchanged $1.00 shows that the detail keeps its own
    // event and does not follow the row it was opened from.
    QCOMPARE(amount->text(), QStringLiteral("$1.00"));
    QCOMPARE(view->selectedEvent()->summary, QStringLiteral("first"));

    // Closing deletes the detail sheet, so the guard is watched from here on and the plain pointer
    // is not used after the click.
    QPointer<QDialog> guard(sheet);
    sheet->findChild<QPushButton *>(QStringLiteral("closeDetailButton"))->click();
    QTRY_VERIFY(!guard);
    QVERIFY(!view->selectedEvent());
}

void tst_BillingView::screenshots()
{
    QList<QByteArray> events;
    const QStringList statuses{"success", "FAILED", "success", "in progress"};
    for (int i = 0; i < 300; ++i) {
        const QString extra = QStringLiteral(R"(,"id":"%1","model":"gpt-5","tokenCount":%2,"totalCost":%3,"createdAt":"2025-03-%4 10:%5")")
                                  .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))
                                  .arg(500 + i * 37)
                                  .arg(i % 7 == 0 ? 0 : 3 + i * 11)
                                  .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                  .arg(i % 60, 2, 10, QLatin1Char('0'));
        QByteArray e = usageEvent(QStringLiteral("Request %1: refactor the ticket board and explain the sync loop in a few sentences, "
                                            "with the edge cases of the merge")
                                 .arg(i),
                             extra);
        // usageEvent() writes "success" each time. The quotes are part of the search, so only the
        // status value is swapped: i = 1 becomes "FAILED", i = 3 "in progress".
        e.replace("\"success\"", "\"" + statuses[i % 4].toUtf8() + "\"");
        events << e;
    }
    test::scriptUsageEvents(m_fixture.backend, {ok(list(events))});
    BillingView *view = BillingView::present(&m_window);
    view->resize(900, 600);
    QSignalSpy finished(view, &BillingView::fetchFinished);
    waitForFetches(*view, finished, 1);
    QCOMPARE(view->events().size(), 300);
    test::maybeSaveScreenshot(view, QStringLiteral("billing-dashboard.png"));

    // The picture: the totals across three cards side by side above the
    // list, which opens at its first rows.
    auto *header = view->findChild<DashboardHeader *>(QStringLiteral("dashboardHeader"));
    QVERIFY(header && header->isVisible());
    QCOMPARE(header->tokensUsedCard()->value(), QStringLiteral("1,809,450"));   // 300 x 500 + 37 x (0 + ... + 299)
    QCOMPARE(header->requestLine(), QStringLiteral("300 total requests processed"));
    const QList<SummaryCard *> cards{header->totalSpentCard(), header->tokensUsedCard(), header->remainingPrepaidCard()};
    for (qsizetype i = 0; i < cards.size(); ++i) {
        QVERIFY(!cards[i]->value().isEmpty());
        // geometry() is relative to the card's parent, so it is shifted into the sheet's
        // coordinates before the test that the whole card lies inside.
        QVERIFY(view->rect().contains(cards[i]->geometry().translated(cards[i]->parentWidget()->mapTo(view, QPoint()))));
        QVERIFY(qAbs(cards[i]->width() - cards[0]->width()) <= 1);   // equal shares, rounded
        if (i > 0)
            QVERIFY(cards[i]->x() > cards[i - 1]->geometry().right());
    }
    auto *list = view->findChild<QListView *>(QStringLiteral("eventList"));
    QCOMPARE(list->model()->rowCount(), 300);
    // A point near the top left must hit row 0, which shows that the list is not scrolled. The
    // next check needs the third row fully in view.
    QCOMPARE(list->indexAt(QPoint(8, 4)).row(), 0);
    QVERIFY(list->viewport()->rect().contains(list->visualRect(list->model()->index(2, 0))));

    // The "Remaining Prepaid" card's symbol is its white pie, not a white
    // square: whitish pixels fill only part of the box they span (looked
    // for inside the card's top-left corner, clear of the window around it).
    const QImage card = header->remainingPrepaidCard()->grab().toImage();
    QRect whiteBox;
    int white = 0;
    for (int y = 10; y < card.height() / 3; ++y)
        for (int x = 10; x < card.width() / 3; ++x) {
            const QColor pixel = card.pixelColor(x, y);
            // The threshold lies below pure white so that softened edge pixels count too.
            if (pixel.red() > 215 && pixel.green() > 215 && pixel.blue() > 215) {
                ++white;
                whiteBox |= QRect(x, y, 1, 1);
            }
        }
    // Also keeps the division below from meeting an empty box.
    QVERIFY2(whiteBox.width() >= 8 && whiteBox.height() >= 8, "no symbol on the card");
    const double filled = double(white) / (whiteBox.width() * whiteBox.height());
    // A full disc covers about 0.79 of the box around it (pi / 4) and a filled square 1.0, so the
    // upper bound rules out the square. The lower bound rules out a few scattered bright pixels.
    QVERIFY2(filled > 0.4 && filled < 0.9, qPrintable(QString::number(filled)));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
    auto *sheet = view->findChild<QDialog *>(QStringLiteral("eventDetailSheet"));
    QVERIFY(sheet);
    test::maybeSaveScreenshot(sheet, QStringLiteral("billing-event-detail.png"));
    // The event of the second row, in full.
    QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("detailSummary"))->text(), view->events().at(1).summary);
    QVERIFY(view->events().at(1).summary.startsWith(QStringLiteral("Request ")));
    // isVisibleTo() asks whether the label would show once the sheet does, so the result does not
    // depend on the sheet being on screen.
    QVERIFY(sheet->findChild<QLabel *>(QStringLiteral("transactionId"))->isVisibleTo(sheet));
}

// The Q_OBJECT class is declared in a .cpp file, so its moc output has to be included here at the
// end, after the class; without it the meta-object would be undefined at link time.
DOVERAZ_TEST_MAIN(tst_BillingView)
#include "tst_BillingView.moc"
