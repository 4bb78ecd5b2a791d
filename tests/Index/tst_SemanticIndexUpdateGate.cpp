#include "Doveraz/Index/SemanticIndexUpdateGate.h"
#include "Platform/Foundation/TaskUtils.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QtTest>

#include <optional>
#include <thread>
#include <vector>

using namespace doveraz;

namespace {

// One waiter: enters the gate, notes on which thread it got in, and keeps
// its pass until the test takes it.
struct Entrant
{
    std::optional<SemanticIndexUpdateGate::Pass> pass;
    QThread *resumedOn = nullptr;
};

QCoro::Task<> enterAndHold(SemanticIndexUpdateGate &gate, Entrant &entrant, std::vector<int> &order, int id)
{
    SemanticIndexUpdateGate::Pass pass = co_await gate.enter();
    entrant.resumedOn = QThread::currentThread();
    order.push_back(id);
    entrant.pass.emplace(std::move(pass));
}

void spinUntil(const std::function<bool()> &done)
{
    QTRY_VERIFY_WITH_TIMEOUT(done(), 30000);
}

} // namespace

class tst_SemanticIndexUpdateGate : public QObject
{
    Q_OBJECT

private slots:
    void waitersGetTheirTurnInOrder();
    void passGivenBackOnAnotherThreadWakesTheWaiterOnItsOwn();
};

void tst_SemanticIndexUpdateGate::waitersGetTheirTurnInOrder()
{
    SemanticIndexUpdateGate gate;
    std::vector<Entrant> entrants(3);
    std::vector<int> order;
    for (int id = 0; id < 3; ++id)
        startDetached(enterAndHold(gate, entrants[std::size_t(id)], order, id));

    // The first gets in at once; the others wait, however long the loop turns.
    QCOMPARE(order, std::vector<int>({0}));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCOMPARE(order, std::vector<int>({0}));

    entrants[0].pass.reset();
    spinUntil([&] { return order.size() == 2; });
    QCOMPARE(order, std::vector<int>({0, 1}));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QCOMPARE(order.size(), std::size_t(2));

    entrants[1].pass->leave();
    spinUntil([&] { return order.size() == 3; });
    QCOMPARE(order, std::vector<int>({0, 1, 2}));

    // Open again once the last pass is given back.
    entrants[2].pass.reset();
    const SemanticIndexUpdateGate::Pass again = test::waitFor(gate.enter());
    QVERIFY(again.isHeld());
}

void tst_SemanticIndexUpdateGate::passGivenBackOnAnotherThreadWakesTheWaiterOnItsOwn()
{
    SemanticIndexUpdateGate gate;
    std::optional<SemanticIndexUpdateGate::Pass> first(test::waitFor(gate.enter()));

    Entrant waiter;
    std::vector<int> order;
    startDetached(enterAndHold(gate, waiter, order, 1));
    QVERIFY(order.empty());

    // Taken on this thread, given back on another one: a mutex would not allow it.
    std::thread other([&] { first.reset(); });
    other.join();

    spinUntil([&] { return !order.empty(); });
    QCOMPARE(waiter.resumedOn, QThread::currentThread());
    QVERIFY(waiter.pass && waiter.pass->isHeld());
}

DOVERAZ_TEST_MAIN(tst_SemanticIndexUpdateGate)
#include "tst_SemanticIndexUpdateGate.moc"
