/*
 * Exercises cancellation tokens from plain state sharing up to coroutines that stop by exception.
 * One copy of a token cancels while another is polled, or has callbacks registered on it, and the
 * tests check that both act on the same state. Callbacks live as long as the handle returned by
 * onCancel, so each test keeps that handle in a local variable. The two coroutines are driven to
 * completion by waitFor, with a single-shot timer cancelling the token while they are suspended.
 */
#include "Platform/Foundation/CancellationToken.h"
#include "Platform/Foundation/CancelledError.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTimer>

#include <QProcess>
#include <QThread>
#include <QTimer>

#include <atomic>

using namespace doveraz;
using namespace std::chrono_literals;

namespace {

// Polls the token between real timer awaits, like a loop over files does.
QCoro::Task<int> countUntilCancelled(CancellationToken token)
{
    int rounds = 0;
    for (;;) {
        // The await returns control to the event loop, which lets the timer that cancels the token
        // fire between rounds.
        co_await QCoro::sleepFor(5ms);
        token.throwIfCancelled();
        ++rounds;
    }
    co_return rounds;
}

// Awaits a real process that would run for a minute; cancelling kills it.
QCoro::Task<int> runSleep(CancellationToken token)
{
    QProcess process;
    process.setProgram(QStringLiteral("sleep"));
    process.setArguments({QStringLiteral("60")});
    // Declared after process, so it is destroyed first and the callback cannot be left registered
    // with a dangling reference.
    const auto registration = token.onCancel(&process, [&process] { process.kill(); });
    co_await qCoro(process).start();
    co_await qCoro(process).waitForFinished(std::chrono::seconds(30));
    // A killed process also ends the wait above, so this check is what turns the cancellation into
    // CancelledError instead of an exit code.
    token.throwIfCancelled();
    co_return process.exitCode();
}

} // namespace

class tst_CancellationToken : public QObject
{
    Q_OBJECT

private slots:
    void copiesShareOneState();
    void callbacksRunOnceAndOnlyWhileRegistered();
    void registeringAfterCancelRunsAtOnce();
    void awaitingLoopEndsWithCancelledError();
    void cancelKillsProcess();
    void contextCallbackRunsOnContextThread();
};

void tst_CancellationToken::copiesShareOneState()
{
    const CancellationToken token;
    const CancellationToken copy = token;
    QVERIFY(!copy.isCancelled());
    copy.throwIfCancelled();
    token.cancel();
    QVERIFY(copy.isCancelled());
    QVERIFY_THROWS_EXCEPTION(CancelledError, copy.throwIfCancelled());
}

void tst_CancellationToken::callbacksRunOnceAndOnlyWhileRegistered()
{
    CancellationToken token;
    int kept = 0;
    int dropped = 0;
    const auto keep = token.onCancel([&kept] { ++kept; });
    {
        const auto drop = token.onCancel([&dropped] { ++dropped; });
    }
    // Moving the handle must neither lose nor double the callback: keep and target each add one,
    // giving kept == 2, and the second cancel adds nothing.
    auto moved = token.onCancel([&kept] { ++kept; });
    const auto target = std::move(moved);
    token.cancel();
    token.cancel();
    QCOMPARE(kept, 2);
    QCOMPARE(dropped, 0);
}

void tst_CancellationToken::registeringAfterCancelRunsAtOnce()
{
    CancellationToken token;
    token.cancel();
    bool ran = false;
    const auto registration = token.onCancel([&ran] { ran = true; });
    QVERIFY(ran);
}

void tst_CancellationToken::awaitingLoopEndsWithCancelledError()
{
    CancellationToken token;
    QTimer::singleShot(30ms, [token] { token.cancel(); });
    QVERIFY_THROWS_EXCEPTION(CancelledError, test::waitFor(countUntilCancelled(token)));
}

void tst_CancellationToken::cancelKillsProcess()
{
    CancellationToken token;
    QTimer::singleShot(100ms, [token] { token.cancel(); });
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY_THROWS_EXCEPTION(CancelledError, test::waitFor(runSleep(token)));
    // Killed, not waited out (the process would run 60 s, the await 30 s).
    QVERIFY(elapsed.elapsed() < 20000);
}

void tst_CancellationToken::contextCallbackRunsOnContextThread()
{
    CancellationToken token;
    QObject context;
    QThread *ranOn = nullptr;
    bool droppedRan = false;
    const auto registration = token.onCancel(&context, [&ranOn] { ranOn = QThread::currentThread(); });
    auto dropped = token.onCancel(&context, [&droppedRan] { droppedRan = true; });

    QThread *worker = QThread::create([token] { token.cancel(); });
    worker->start();
    // Blocks without running this thread's event loop, so the queued callbacks are still pending
    // when ranOn is compared with nullptr.
    QVERIFY(worker->wait(10000));
    delete worker;
    // Queued to this thread; a registration reset before delivery never runs.
    QCOMPARE(ranOn, nullptr);
    dropped.reset();
    // Spins the event loop until the queued callback has run; the reset has to come before this,
    // or dropped would be delivered too.
    QTRY_COMPARE(ranOn, QThread::currentThread());
    QVERIFY(!droppedRan);
}

DOVERAZ_TEST_MAIN(tst_CancellationToken)
#include "tst_CancellationToken.moc"
