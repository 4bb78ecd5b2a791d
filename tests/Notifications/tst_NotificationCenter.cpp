/*
 * Checks how NotificationCenter delivers a post to the observers registered under its name. Plain
 * observers are expected to run inside post(), on the posting thread. Observers bound to a context
 * object run on that object's thread: at once if the post comes from there, otherwise queued until
 * its event loop runs. The tests count calls in locals that the observers capture by reference, so
 * those locals have to outlive any delivery.
 */
#include "Platform/Notifications/NotificationCenter.h"
#include "support/TestMain.h"

#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace doveraz;

class tst_NotificationCenter : public QObject
{
    Q_OBJECT

private slots:
    void postCallsObserversOfThatNameAtOnce();
    void changesDuringPost_data();
    void changesDuringPost();
    void throwingObserverDoesNotStopOthers();
    void postFromManyThreadsWhileObserversComeAndGo();
    void contextObserverRunsOnContextThread();
    void contextObserverEndsWithContext();
};

void tst_NotificationCenter::postCallsObserversOfThatNameAtOnce()
{
    // This centre is shared and outlives the test, unlike the local ones used further down. Both
    // tokens are therefore removed at the end, as the observers refer to locals of this function.
    NotificationCenter &centre = NotificationCenter::defaultCenter();
    QVariantMap seen;
    QThread *ranOn = nullptr;
    int other = 0;
    const auto token = centre.addObserver(QStringLiteral("didGenerateFileSummary"), [&](const QVariantMap &userInfo) {
        seen = userInfo;
        ranOn = QThread::currentThread();
    });
    const auto otherToken = centre.addObserver(QStringLiteral("didAutoEnqueueTicket"), [&](const QVariantMap &) { ++other; });

    const QVariantMap userInfo{{QStringLiteral("url"), QUrl(QStringLiteral("file:///p/a.swift"))},
                               {QStringLiteral("summary"), QStringLiteral("Parses things.")}};
    centre.post(QStringLiteral("didGenerateFileSummary"), userInfo);
    QCOMPARE(seen, userInfo);
    QCOMPARE(ranOn, QThread::currentThread());
    QCOMPARE(other, 0);

    centre.removeObserver(token);
    // Emptied so that the map can only fill again if the removed observer is still called.
    seen.clear();
    centre.post(QStringLiteral("didGenerateFileSummary"), userInfo);
    QVERIFY(seen.isEmpty());
    centre.removeObserver(otherToken);
    centre.removeObserver(otherToken); // twice is harmless
}

// Stored as an int in the test table and cast back in the observer, which spares registering the
// enum as a metatype.
enum class Change { removeLater, removeSelf, addNew };

void tst_NotificationCenter::changesDuringPost_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QList<int>>("firstPost");  // calls of [changer, second observer, added one]
    QTest::addColumn<QList<int>>("secondPost");
    // Removal counts within the running post: the changer is called first and drops the second
    // observer before its turn, which leaves that one at 0 after both posts.
    QTest::newRow("removes a later observer") << int(Change::removeLater) << QList<int>{1, 0, 0} << QList<int>{2, 0, 0};
    // An observer may remove itself while being called. The second one still gets its turn in that
    // post and is alone in the next, hence 1 and 2.
    QTest::newRow("removes itself") << int(Change::removeSelf) << QList<int>{1, 1, 0} << QList<int>{1, 2, 0};
    // An observer added during a post misses that post and is first called by the next one, so its
    // count goes from 0 to 1.
    QTest::newRow("adds an observer") << int(Change::addNew) << QList<int>{1, 1, 0} << QList<int>{2, 2, 1};
}

void tst_NotificationCenter::changesDuringPost()
{
    QFETCH(int, change);
    QFETCH(QList<int>, firstPost);
    QFETCH(QList<int>, secondPost);
    NotificationCenter centre;
    const QString name = QStringLiteral("didAutoEnqueueTicket");
    QList<int> calls{0, 0, 0};
    // Declared ahead of the observers because the changer captures both by reference. They are
    // filled in by the time of the first post, which is when it reads them.
    NotificationCenter::ObserverToken changer;
    NotificationCenter::ObserverToken second;
    bool added = false;
    changer = centre.addObserver(name, [&](const QVariantMap &) {
        ++calls[0];
        switch (Change(change)) {
        case Change::removeLater:
            centre.removeObserver(second);
            break;
        case Change::removeSelf:
            centre.removeObserver(changer);
            break;
        case Change::addNew:
            // The changer runs in both posts but adds only in the first, so the third count
            // belongs to a single observer.
            if (!added)
                centre.addObserver(name, [&](const QVariantMap &) { ++calls[2]; });
            added = true;
            break;
        }
    });
    second = centre.addObserver(name, [&](const QVariantMap &) { ++calls[1]; });

    centre.post(name);
    QCOMPARE(calls, firstPost);
    centre.post(name);
    QCOMPARE(calls, secondPost);
}

void tst_NotificationCenter::throwingObserverDoesNotStopOthers()
{
    NotificationCenter centre;
    int later = 0;
    // Registered before the counting observer, so that one is reached only if post() carries on
    // after the exception.
    centre.addObserver(QStringLiteral("n"), [](const QVariantMap &) { throw std::runtime_error("observer broke"); });
    centre.addObserver(QStringLiteral("n"), [&later](const QVariantMap &) { ++later; });
    // Has to be set up before the post. It also checks the warning, since QtTest fails a test
    // whose announced message never arrives.
    QTest::ignoreMessage(QtWarningMsg, "Observer of n failed: observer broke");
    centre.post(QStringLiteral("n"));
    QCOMPARE(later, 1);
}

void tst_NotificationCenter::postFromManyThreadsWhileObserversComeAndGo()
{
    NotificationCenter centre;
    // Atomic because the observers run on the posting threads, up to four at a time.
    std::atomic_int steady = 0;
    std::atomic_int churned = 0;
    centre.addObserver(QStringLiteral("n"), [&steady](const QVariantMap &userInfo) {
        steady += userInfo.value(QStringLiteral("weight")).toInt();
    });
    std::atomic_bool posting = true;
    std::thread churn([&] {
        while (posting) {
            // How often this observer is hit depends on timing, so its count is not compared. It
            // is there to change the observer list while posts are running.
            const auto token = centre.addObserver(QStringLiteral("n"), [&churned](const QVariantMap &) { ++churned; });
            centre.removeObserver(token);
        }
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&centre] {
            for (int i = 0; i < 2000; ++i)
                centre.post(QStringLiteral("n"), {{QStringLiteral("weight"), 1}});
        });
    // The posters are joined before the flag is cleared, which keeps observers coming and going
    // until the last post is done. Every thread must be joined before the locals it uses go away,
    // and destroying a joinable std::thread would end the program.
    for (auto &poster : posters)
        poster.join();
    posting = false;
    churn.join();
    // Four threads post 2000 times with weight 1, so the steady observer must reach exactly 8000:
    // no post lost, none delivered twice.
    QCOMPARE(steady.load(), 4 * 2000);
}

void tst_NotificationCenter::contextObserverRunsOnContextThread()
{
    NotificationCenter centre;
    QObject context;
    // Needs no lock, as both calls are expected on this thread.
    QList<QThread *> ranOn;
    centre.addObserver(QStringLiteral("didGenerateFileSummary"), &context,
                       [&ranOn](const QVariantMap &) { ranOn << QThread::currentThread(); });

    // From this (the context's) thread: synchronous.
    centre.post(QStringLiteral("didGenerateFileSummary"));
    QCOMPARE(ranOn, QList<QThread *>{QThread::currentThread()});

    // From a worker, as the summariser posts: queued to the context's thread.
    std::thread worker([&centre] { centre.post(QStringLiteral("didGenerateFileSummary")); });
    worker.join();
    // The worker's post has returned, yet the count is still 1: the call waits in this thread's
    // event queue. QTRY_COMPARE then processes events until it has run.
    QCOMPARE(ranOn.size(), 1);
    QTRY_COMPARE(ranOn.size(), 2);
    QCOMPARE(ranOn.at(1), QThread::currentThread());
}

void tst_NotificationCenter::contextObserverEndsWithContext()
{
    NotificationCenter centre;
    int calls = 0;
    // On the heap so that it can be destroyed while calls to it are still pending.
    auto *context = new QObject;
    centre.addObserver(QStringLiteral("n"), context, [&calls](const QVariantMap &) { ++calls; });
    const auto removed = centre.addObserver(QStringLiteral("n"), context, [&calls](const QVariantMap &) { ++calls; });
    // Queued behind the two: once it has run, theirs would have too.
    QObject witness;
    int witnessed = 0;
    centre.addObserver(QStringLiteral("n"), &witness, [&witnessed](const QVariantMap &) { ++witnessed; });

    // Posting from another thread is what queues the calls. From this thread they would run at
    // once, before anything could be removed.
    std::thread worker([&centre] { centre.post(QStringLiteral("n")); });
    worker.join();
    // Both calls are queued; removal and the context's end come first.
    centre.removeObserver(removed);
    delete context;
    QTRY_COMPARE(witnessed, 1);
    QCOMPARE(calls, 0);
    // Posted from this thread, where a live context's observer would be called directly, so the
    // count can be compared without waiting.
    centre.post(QStringLiteral("n"));
    QCOMPARE(calls, 0);
}

DOVERAZ_TEST_MAIN(tst_NotificationCenter)
#include "tst_NotificationCenter.moc"
