#include "Platform/Foundation/LatestValueRelay.h"
#include "support/TestMain.h"

#include <QThread>

#include <memory>

using namespace doveraz;

class tst_LatestValueRelay : public QObject
{
    Q_OBJECT

private slots:
    // Reports from a worker in a burst arrive as the latest one, once.
    void appliesTheLatestReport()
    {
        QObject receiver;
        QList<int> applied;
        const auto relay = latestValueRelay<int>(&receiver, [&applied](const int &value) { applied.append(value); });
        std::unique_ptr<QThread> worker(QThread::create([relay] {
            for (int i = 1; i <= 1000; ++i)
                relay(i);
        }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QTRY_COMPARE(applied, QList<int>{1000});
    }

    // A worker may still report after the receiver has been deleted on its
    // thread: the report goes nowhere.
    void reportsAfterTheReceiverIsGoneAreDropped()
    {
        auto receiver = std::make_unique<QObject>();
        int applied = 0;
        const auto relay = latestValueRelay<int>(receiver.get(), [&applied](const int &) { ++applied; });
        receiver.reset();
        std::unique_ptr<QThread> worker(QThread::create([relay] { relay(1); }));
        worker->start();
        QVERIFY(worker->wait(10000));
        QCoreApplication::processEvents();
        relay(2);
        QCoreApplication::processEvents();
        QCOMPARE(applied, 0);
    }
};

DOVERAZ_TEST_MAIN(tst_LatestValueRelay)
#include "tst_LatestValueRelay.moc"
