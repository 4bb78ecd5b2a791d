/*
 * Checks what becomes of an exception that leaves a coroutine nobody awaits. Small tasks end in a
 * chosen way, most after a short timer, and are handed to startDetached with or without an owner
 * and an error handler. The tests then let the event loop run until a flag shows that the task is
 * over, and look at what the handler got or which warning was logged.
 */
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Foundation/TaskUtils.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTimer>

#include <stdexcept>

using namespace doveraz;
using namespace std::chrono_literals;

namespace {

enum class Outcome { succeed, throwError, throwStd, throwInt, cancel };

// Sets its flag when the task's body is left, however: a report of the task's
// end comes from the same turn, so once it is set, whatever was to be
// reported has been.
struct EndMark
{
    // May be null, in which case nothing is marked. Otherwise the flag must outlive the task,
    // which writes to it when its body ends.
    bool *ended;
    ~EndMark()
    {
        if (ended)
            *ended = true;
    }
};

// Fails (or not) after a real timer, the way a network or process await would.
QCoro::Task<> work(Outcome outcome, bool *finished, bool *ended = nullptr)
{
    const EndMark mark{ended};
    // Suspends the task, so the caller gets control back before the outcome is decided; the rest
    // runs from the event loop.
    co_await QCoro::sleepFor(5ms);
    switch (outcome) {
    // Only this branch sets finished, which tells success from a quiet cancellation.
    case Outcome::succeed:
        *finished = true;
        co_return;
    case Outcome::throwError:
        throw Error(QStringLiteral("Doveraz.NetworkError"), 3);
    case Outcome::throwStd:
        throw std::runtime_error("boom");
    case Outcome::throwInt:
        // Not a std::exception, so there is no what() to show and the report falls back to a
        // general sentence.
        throw 7;
    case Outcome::cancel:
        throw CancelledError();
    }
}

QCoro::Task<> failAtOnce()
{
    // The co_return below is not reached, but it makes this function a coroutine. Without it the
    // exception would hit the caller directly instead of ending up in the task.
    throw std::runtime_error("before any await");
    co_return;
}

} // namespace

class tst_TaskUtils : public QObject
{
    Q_OBJECT

private slots:
    void reportsWhatTheTaskThrows_data();
    void reportsWhatTheTaskThrows();
    void failureBeforeFirstAwaitIsCaught();
    void goneGuardSilencesHandler();
    void unhandledFailureBecomesWarning();
    void throwingHandlerIsContained();
};

void tst_TaskUtils::reportsWhatTheTaskThrows_data()
{
    // Kept as an int, so the enum needs no metatype declaration.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("reported"); // empty: nothing reported
    QTest::newRow("success") << int(Outcome::succeed) << "";
    QTest::newRow("own error") << int(Outcome::throwError)
                               << "The operation couldn't be completed. (Doveraz.NetworkError error 3.)";
    QTest::newRow("std error") << int(Outcome::throwStd) << "boom";
    QTest::newRow("non-std throw") << int(Outcome::throwInt) << "The operation couldn't be completed.";
    QTest::newRow("cancellation is quiet") << int(Outcome::cancel) << "";
}

void tst_TaskUtils::reportsWhatTheTaskThrows()
{
    QFETCH(int, outcome);
    QFETCH(QString, reported);
    bool finished = false;
    bool ended = false;
    QStringList reports;
    QObject owner;
    startDetached(work(Outcome(outcome), &finished, &ended), &owner,
                  [&reports](std::exception_ptr error) { reports << describe(error); });
    QVERIFY(reports.isEmpty()); // nothing runs before the timer
    if (reported.isEmpty()) {
        // Once the task has ended, nothing may have been reported.
        QTRY_VERIFY(ended);
        // Delivers anything still queued, so that a late report would be seen.
        QCoreApplication::processEvents();
        QVERIFY(reports.isEmpty());
        QCOMPARE(finished, Outcome(outcome) == Outcome::succeed);
    } else {
        QTRY_COMPARE(reports, QStringList{reported});
    }
}

void tst_TaskUtils::failureBeforeFirstAwaitIsCaught()
{
    QStringList reports;
    startDetached(failAtOnce(), [&reports](std::exception_ptr error) { reports << describe(error); });
    // Compared without running the event loop: the report must be there when startDetached
    // returns.
    QCOMPARE(reports, QStringList{QStringLiteral("before any await")});
}

void tst_TaskUtils::goneGuardSilencesHandler()
{
    bool finished = false;
    bool ended = false;
    bool reported = false;
    auto *owner = new QObject;
    startDetached(work(Outcome::throwStd, &finished, &ended), owner, [&reported](std::exception_ptr) { reported = true; });
    // The task is still in its 5 ms sleep here. It runs to its end regardless, and only the
    // handler is dropped.
    delete owner;
    QTRY_VERIFY(ended);
    QCoreApplication::processEvents();
    QVERIFY(!reported);
}

void tst_TaskUtils::unhandledFailureBecomesWarning()
{
    bool finished = false;
    bool ended = false;
    // Announced before the start; the test also fails if this warning does not come.
    QTest::ignoreMessage(QtWarningMsg, "Detached task failed: boom");
    startDetached(work(Outcome::throwStd, &finished, &ended));
    QTRY_VERIFY(ended);
    QCoreApplication::processEvents();
}

void tst_TaskUtils::throwingHandlerIsContained()
{
    bool finished = false;
    bool ended = false;
    // Two warnings are expected: the handler's own failure, and the task's error, which would
    // otherwise be lost with it.
    QTest::ignoreMessage(QtWarningMsg, "Error handler of a detached task failed: handler broke");
    QTest::ignoreMessage(QtWarningMsg, "Detached task failed: boom");
    startDetached(work(Outcome::throwStd, &finished, &ended),
                  [](std::exception_ptr) { throw std::logic_error("handler broke"); });
    QTRY_VERIFY(ended);
    QCoreApplication::processEvents();
}

DOVERAZ_TEST_MAIN(tst_TaskUtils)
#include "tst_TaskUtils.moc"
