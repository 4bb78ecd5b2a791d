#include "Platform/Foundation/ReleaseOffGuiThread.h"
#include "support/TestMain.h"

#include <QThread>

#include <atomic>
#include <memory>

using namespace doveraz;

namespace {

// Where and whether the probe was freed.
struct Witness
{
    std::atomic<QThread *> freedOn{nullptr};
    std::atomic<bool> freed{false};
};

// Stands in for a large structure: says which thread frees it. Moved-from
// copies say nothing.
class Probe
{
public:
    explicit Probe(std::shared_ptr<Witness> witness)
        : m_witness(std::move(witness))
    {
    }
    Probe(Probe &&) = default;
    Probe &operator=(Probe &&) = default;
    ~Probe()
    {
        if (!m_witness)
            return;
        m_witness->freedOn = QThread::currentThread();
        m_witness->freed = true;
    }

private:
    std::shared_ptr<Witness> m_witness;
};

enum class Hold { value, sharedObject };

// Lets go of the last hold of a probe, as a value or as the last owner of a
// shared one, on the calling thread.
std::function<void()> lastHold(Hold hold, const std::shared_ptr<Witness> &witness)
{
    if (hold == Hold::value) {
        auto probe = std::make_shared<Probe>(witness);
        return [probe] { releaseOffGuiThread(std::move(*probe)); };
    }
    auto owner = std::make_shared<std::shared_ptr<Probe>>(new Probe(witness), DeleteOffGuiThread<Probe>());
    return [owner] { owner->reset(); };
}

} // namespace

Q_DECLARE_METATYPE(Hold)

class tst_ReleaseOffGuiThread : public QObject
{
    Q_OBJECT

private slots:
    void freedWhereTheLastHoldEnds_data()
    {
        QTest::addColumn<Hold>("hold");
        QTest::addColumn<bool>("onWorker");
        QTest::newRow("value let go on the GUI thread") << Hold::value << false;
        QTest::newRow("shared object's last owner on the GUI thread") << Hold::sharedObject << false;
        QTest::newRow("value let go on a worker") << Hold::value << true;
        QTest::newRow("shared object's last owner on a worker") << Hold::sharedObject << true;
    }

    // On the GUI thread the structure is freed elsewhere, later; on a
    // worker it is freed there and then, the pool never waited for.
    void freedWhereTheLastHoldEnds()
    {
        QFETCH(Hold, hold);
        QFETCH(bool, onWorker);
        const auto witness = std::make_shared<Witness>();
        std::function<void()> letGo = lastHold(hold, witness);
        if (!onWorker) {
            letGo();
            letGo = {};
            QTRY_VERIFY(witness->freed);
            QVERIFY(witness->freedOn.load() != QThread::currentThread());
            return;
        }
        QThread *worker = nullptr;
        bool freedBeforeReturn = false;
        std::unique_ptr<QThread> thread(QThread::create([&] {
            worker = QThread::currentThread();
            letGo();
            letGo = {};
            freedBeforeReturn = witness->freed;
        }));
        thread->start();
        QVERIFY(thread->wait(10000));
        QVERIFY(freedBeforeReturn);
        QCOMPARE(witness->freedOn.load(), worker);
    }
};

DOVERAZ_TEST_MAIN(tst_ReleaseOffGuiThread)
#include "tst_ReleaseOffGuiThread.moc"
