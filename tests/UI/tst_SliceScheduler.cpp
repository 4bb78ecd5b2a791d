#include "Platform/UI/SliceScheduler.h"
#include "support/TestMain.h"

#include <QtTest/QtTest>

#include <QCoreApplication>

#include <memory>

using namespace doveraz;

// Slices of long work from different queues share the event loop's turns:
// each takes one of its own, in order of posting, so no turn pays for two.
class tst_SliceScheduler : public QObject
{
    Q_OBJECT

private slots:
    void eachSliceTakesATurnOfItsOwn();
    void aQueuePostsOneSliceAtATime();
};

void tst_SliceScheduler::eachSliceTakesATurnOfItsOwn()
{
    SliceScheduler &scheduler = SliceScheduler::shared();
    QObject first;
    QObject second;
    auto gone = std::make_unique<QObject>();
    QStringList ran;
    scheduler.post(&first, [&] {
        ran << QStringLiteral("first");
        // Posted by a slice: behind those posted before it.
        scheduler.post(&first, [&] { ran << QStringLiteral("first again"); });
    });
    scheduler.post(gone.get(), [&] { ran << QStringLiteral("gone"); });
    scheduler.post(&second, [&] { ran << QStringLiteral("second"); });
    gone.reset();

    // What each turn of the event loop that ran a slice ran.
    QList<QStringList> turns;
    while (scheduler.pendingCount() > 0) {
        const qsizetype before = ran.size();
        QCoreApplication::processEvents();
        if (ran.size() > before)
            turns << ran.mid(before);
    }
    QCOMPARE(turns, (QList<QStringList>{{QStringLiteral("first")},
                                        {QStringLiteral("second")},
                                        {QStringLiteral("first again")}}));
}

// A queue asking for its next slice again and again before it comes gets
// one; once that slice has begun, it may ask for the next.
void tst_SliceScheduler::aQueuePostsOneSliceAtATime()
{
    SliceScheduler &scheduler = SliceScheduler::shared();
    QObject queue;
    bool posted = false;
    int ran = 0;
    bool postedWhileRunning = true;
    for (int i = 0; i < 3; ++i) {
        scheduler.postOnce(&queue, posted, [&] {
            ++ran;
            postedWhileRunning = posted;
        });
    }
    QVERIFY(posted);
    QCOMPARE(scheduler.pendingCount(), 1);
    QTRY_COMPARE(ran, 1);
    QVERIFY(!postedWhileRunning);
    QVERIFY(!posted);
}

DOVERAZ_TEST_MAIN(tst_SliceScheduler)
#include "tst_SliceScheduler.moc"
