#include "Doveraz/Tickets/AgileTicketService.h"
#include "Tickets/TicketFixture.h"
#include "Platform/Network/NetworkSession.h"
#include "support/TestMain.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

constexpr auto interval = 50ms;
constexpr int waitMs = 20000;

// The ticket list GETs as the server saw them: which project, when it came,
// how many were being answered at the same time. Each answer takes `delay`.
class ListRequests
{
public:
    ListRequests(TestBackend &backend, std::chrono::milliseconds delay)
    {
        auto state = m_state;
        backend.setHandler(QStringLiteral("GET"), ticketListRoute, [state, delay](const BackendRequest &request) {
            {
                std::lock_guard lock(state->mutex);
                state->projects.append(request.pathParameters.value(QStringLiteral("projectId")));
                state->arrivals.append(state->clock.elapsed());
                state->maxInFlight = std::max(state->maxInFlight, ++state->inFlight);
            }
            std::this_thread::sleep_for(delay);
            {
                std::lock_guard lock(state->mutex);
                --state->inFlight;
                state->answered.append(state->clock.elapsed());
            }
            return BackendReply::json(200, "[]");
        });
        m_state->clock.start();
    }

    QStringList projects() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->projects;
    }
    int count() const { return projects().size(); }
    int maxInFlight() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->maxInFlight;
    }
    QList<qint64> arrivals() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->arrivals;
    }
    QList<qint64> answered() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->answered;
    }

private:
    struct State
    {
        mutable std::mutex mutex;
        QElapsedTimer clock;
        QStringList projects;
        QList<qint64> arrivals;
        QList<qint64> answered;
        int inFlight = 0;
        int maxInFlight = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace

class tst_TicketPolling : public QObject
{
    Q_OBJECT

    TicketFixture f;

    QStringList storedProjectOrder()
    {
        QStringList order;
        for (const Project *project : f.context().fetch<Project>())
            order.append(uuidText(project->projectId()));
        return order;
    }

private slots:
    void initTestCase() { f.start(); }
    void init() { f.reset(); }
    void cleanup() { f.finish(); }

    void firstCycleRunsAtOnce();
    void projectsAreSyncedOneAfterAnother();
    void aSlowCycleDelaysTheNext();
    void secondStartKeepsOneLoop();
    void destroyedServiceSendsNothingMore();
};

// An hour between cycles, yet the first comes without waiting for it.
void tst_TicketPolling::firstCycleRunsAtOnce()
{
    ListRequests requests(f.server(), 0ms);
    AgileTicketService service(f.ledger(), std::chrono::hours(1));
    QVERIFY(!service.isPolling());
    service.startPolling();
    QVERIFY(service.isPolling());
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, waitMs);
    QCOMPARE(requests.projects(), QStringList{f.projectKey()});
}

void tst_TicketPolling::projectsAreSyncedOneAfterAnother()
{
    f.addProject(QStringLiteral("Second"));
    f.addProject(QStringLiteral("Third"));
    ListRequests requests(f.server(), 30ms);
    AgileTicketService service(f.ledger(), interval);
    service.startPolling();
    QTRY_VERIFY_WITH_TIMEOUT(requests.count() >= 6, waitMs);
    const QStringList order = storedProjectOrder();
    QCOMPARE(order.size(), 3);
    QCOMPARE(requests.projects().mid(0, 6), order + order);
    QCOMPARE(requests.maxInFlight(), 1);
}

// The interval counts from the end of a cycle: a reply that takes 400 ms puts
// the next cycle at least 400 ms after the previous one began.
void tst_TicketPolling::aSlowCycleDelaysTheNext()
{
    ListRequests requests(f.server(), 400ms);
    AgileTicketService service(f.ledger(), interval);
    service.startPolling();
    QTRY_VERIFY_WITH_TIMEOUT(requests.count() >= 3, waitMs);
    const QList<qint64> arrivals = requests.arrivals();
    const QList<qint64> answered = requests.answered();
    for (int i = 1; i < 3; ++i) {
        QVERIFY2(arrivals[i] - arrivals[i - 1] >= 400, qPrintable(QString::number(arrivals[i] - arrivals[i - 1])));
        QVERIFY(arrivals[i] >= answered[i - 1]);
    }
    QCOMPARE(requests.maxInFlight(), 1);
}

// Two starts in a row give one cycle; a start while a cycle runs replaces it:
// the old cycle stops before its next project.
void tst_TicketPolling::secondStartKeepsOneLoop()
{
    Project *second = f.addProject(QStringLiteral("Second"));
    ListRequests requests(f.server(), 300ms);
    AgileTicketService service(f.ledger(), std::chrono::hours(1));
    service.startPolling();
    service.startPolling();
    QTRY_COMPARE_WITH_TIMEOUT(requests.count(), 1, waitMs);
    service.startPolling();   // while the first project's list is on its way
    QTRY_VERIFY_WITH_TIMEOUT(requests.projects().count(f.projectKey(second)) >= 1, waitMs);
    // Let the replaced cycle's reply arrive: it must not go on to the second project.
    QTRY_VERIFY_WITH_TIMEOUT(requests.answered().size() == requests.count(), waitMs);
    // Its answer is in, and a next project's list it asked for at once is out.
    witnessRoundTrip(f.server());
    witnessRoundTrip(f.server());
    QCOMPARE(requests.projects().count(f.projectKey(second)), 1);
    QCOMPARE(requests.projects().count(f.projectKey()), 2);
}

void tst_TicketPolling::destroyedServiceSendsNothingMore()
{
    ListRequests requests(f.server(), 100ms);
    auto service = std::make_unique<AgileTicketService>(f.ledger(), interval);
    service->startPolling();
    QTRY_VERIFY_WITH_TIMEOUT(requests.count() >= 2, waitMs);
    // Destroyed while a list may be on its way: its reply changes nothing.
    service.reset();
    QTRY_VERIFY_WITH_TIMEOUT(requests.answered().size() == requests.count(), waitMs);
    const int sent = requests.count();
    // A cycle that lived on would have sent its list request by the end: the
    // last answer is in, a timer it armed has fired (one of the interval armed
    // after it has: only time shows a timer that did not fire), and what it
    // sent then is out.
    witnessRoundTrip(f.server());
    QTimer pastTheInterval;
    pastTheInterval.setSingleShot(true);
    QSignalSpy past(&pastTheInterval, &QTimer::timeout);
    pastTheInterval.start(interval);
    QVERIFY(past.wait(waitMs));
    witnessRoundTrip(f.server());
    QCOMPARE(requests.count(), sent);
}

DOVERAZ_TEST_MAIN(tst_TicketPolling)
#include "tst_TicketPolling.moc"
