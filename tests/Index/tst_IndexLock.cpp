/*
 * Checks which ways of holding an IndexLock go together and in what order waiting threads get in.
 * The test thread takes the lock in one way, then starts one thread per arrival and makes sure
 * each has either got in or is counted as blocked before the next starts. After the first hold is
 * released, the order in which the threads got in is compared with the row. take() and release()
 * translate a Hold into the lock's calls and must stay mirror images.
 */
#include "Doveraz/Index/IndexLock.h"
#include "support/TestMain.h"

#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace doveraz;

namespace {

// The ways the index is held: a search, a build's add, a change, and a save
// (which reads, with changes and adds kept out).
enum class Hold { reading, adding, writing, saving };

// Any other name gives reading, so the names in the rows must be spelled exactly as here.
Hold holdNamed(const QString &name)
{
    if (name == QLatin1String("adding"))
        return Hold::adding;
    if (name == QLatin1String("writing"))
        return Hold::writing;
    if (name == QLatin1String("saving"))
        return Hold::saving;
    return Hold::reading;
}

void take(IndexLock &lock, Hold hold)
{
    switch (hold) {
    case Hold::reading:
        lock.lock_shared();
        break;
    case Hold::adding:
        lock.lockAdding();
        break;
    case Hold::writing:
        lock.lock();
        break;
    case Hold::saving:
        // Saves are locked first, then the shared hold is taken. Changes and adds are thereby kept
        // out for the whole read, while searches can still join it.
        lock.lockSaves();
        lock.lock_shared();
        break;
    }
}

void release(IndexLock &lock, Hold hold)
{
    switch (hold) {
    case Hold::reading:
        lock.unlock_shared();
        break;
    case Hold::adding:
        lock.unlockAdding();
        break;
    case Hold::writing:
        lock.unlock();
        break;
    case Hold::saving:
        // Let go in the reverse order of take(), so changes and adds stay out until the read has
        // ended.
        lock.unlock_shared();
        lock.unlockSaves();
        break;
    }
}

} // namespace

class tst_IndexLock : public QObject
{
    Q_OBJECT

private slots:
    void modesAndOrder_data();
    void modesAndOrder();
};

void tst_IndexLock::modesAndOrder_data()
{
    // The test thread holds the lock in the first way; the others arrive one
    // after another, each getting in at once or waiting, and once the first
    // lets go the waiting ones get in in the order given (indexes into arrivals).
    QTest::addColumn<QString>("held");
    QTest::addColumn<QStringList>("arrivals");
    QTest::addColumn<QList<bool>>("inAtOnce");
    QTest::addColumn<QList<int>>("order");

    QTest::newRow("searches beside searches") << "reading" << QStringList{"reading", "reading"} << QList<bool>{true, true} << QList<int>{0, 1};
    QTest::newRow("adds beside adds") << "adding" << QStringList{"adding", "adding"} << QList<bool>{true, true} << QList<int>{0, 1};
    QTest::newRow("a search waits for adds") << "adding" << QStringList{"reading"} << QList<bool>{false} << QList<int>{0};
    QTest::newRow("an add waits for searches") << "reading" << QStringList{"adding"} << QList<bool>{false} << QList<int>{0};
    QTest::newRow("a change waits for searches") << "reading" << QStringList{"writing"} << QList<bool>{false} << QList<int>{0};
    QTest::newRow("a change waits for adds") << "adding" << QStringList{"writing"} << QList<bool>{false} << QList<int>{0};
    QTest::newRow("nothing beside a change") << "writing" << QStringList{"reading", "adding", "writing"}
                                              << QList<bool>{false, false, false} << QList<int>{0, 1, 2};
    // The second search could share with the first, but has to queue behind the change; otherwise
    // a stream of searches could keep a change out for good.
    QTest::newRow("a waiting change holds later searches back")
        << "reading" << QStringList{"writing", "reading"} << QList<bool>{false, false} << QList<int>{0, 1};
    QTest::newRow("a waiting add holds later searches back")
        << "reading" << QStringList{"adding", "reading"} << QList<bool>{false, false} << QList<int>{0, 1};
    QTest::newRow("searches beside a save") << "saving" << QStringList{"reading"} << QList<bool>{true} << QList<int>{0};
    QTest::newRow("a change waits for a save") << "saving" << QStringList{"writing"} << QList<bool>{false} << QList<int>{0};
    QTest::newRow("an add waits for a save") << "saving" << QStringList{"adding"} << QList<bool>{false} << QList<int>{0};
    // The change (0) waits while the search (1) gets in at once, so the search is logged first:
    // {1, 0}.
    QTest::newRow("a change waiting for a save holds no search back")
        << "saving" << QStringList{"writing", "reading"} << QList<bool>{false, true} << QList<int>{1, 0};
    QTest::newRow("an add waiting for a save holds no search back")
        << "saving" << QStringList{"adding", "reading"} << QList<bool>{false, true} << QList<int>{1, 0};
}

void tst_IndexLock::modesAndOrder()
{
    QFETCH(QString, held);
    QFETCH(QStringList, arrivals);
    QFETCH(QList<bool>, inAtOnce);
    QFETCH(QList<int>, order);

    IndexLock lock;
    const Hold first = holdNamed(held);
    take(lock, first);
    bool holding = true;

    // Guards admitted, which the arriving threads write while the test thread polls it.
    std::mutex logMutex;
    QList<int> admitted;
    auto hasGotIn = [&](int arrival) {
        std::lock_guard guard(logMutex);
        return admitted.contains(arrival);
    };
    std::vector<std::jthread> threads;
    // Threads still waiting are let in before they are joined, whatever failed.
    const auto letGo = qScopeGuard([&] {
        if (holding)
            release(lock, first);
        threads.clear();
    });

    std::size_t waiting = 0;
    for (int arrival = 0; arrival < arrivals.size(); ++arrival) {
        const Hold hold = holdNamed(arrivals[arrival]);
        // arrival and hold are copied, since the loop moves on while the thread may still be
        // waiting.
        threads.emplace_back([&, arrival, hold] {
            take(lock, hold);
            {
                // Logged while the lock is still held, so for holds that exclude each other the
                // log follows the order of admission.
                std::lock_guard guard(logMutex);
                admitted.append(arrival);
            }
            release(lock, hold);
        });
        // Either it gets in, or it is counted as waiting in the lock.
        QTRY_VERIFY(hasGotIn(arrival) || lock.blocked() == waiting + 1);
        QCOMPARE(hasGotIn(arrival), inAtOnce[arrival]);
        if (!inAtOnce[arrival])
            ++waiting;
    }

    // holding is cleared afterwards so that the scope guard does not release a second time.
    release(lock, first);
    holding = false;
    // Joins all threads, after which admitted can be read without the mutex.
    threads.clear();
    QCOMPARE(admitted, order);
    QCOMPARE(lock.blocked(), std::size_t(0));
}

DOVERAZ_TEST_MAIN(tst_IndexLock)
#include "tst_IndexLock.moc"
