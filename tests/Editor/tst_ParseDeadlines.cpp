#include "support/TestMain.h"

#include "Doveraz/Editor/ParseDeadlines.h"
#include "Doveraz/Editor/SwiftSyntaxTree.h"

#include <QThreadPool>

#include <atomic>
#include <chrono>

using namespace doveraz;

namespace {

// The watchdogs running once the global pool's jobs are done.
int runningWatchdogs()
{
    QThreadPool::globalInstance()->waitForDone();
    return ParseDeadlines::runningWatchdogs();
}

} // namespace

class tst_ParseDeadlines : public QObject
{
    Q_OBJECT

private slots:
    // First: in a process where nothing has parsed yet.
    void watchdogGoesWithItsOwner_data();
    void watchdogGoesWithItsOwner();
    void shutdownGivesUpEveryParse_data();
    void shutdownGivesUpEveryParse();
};

void tst_ParseDeadlines::watchdogGoesWithItsOwner_data()
{
    QTest::addColumn<bool>("detached");
    QTest::newRow("a detached parse") << true;
    QTest::newRow("a tree's parses") << false;
}

// No watchdog thread outlives what parsed through it, so none is left
// running when the pools and the process stop. The watchdogs themselves are
// counted (started, and not yet joined): the process's other threads come
// and go and are named only once they run.
void tst_ParseDeadlines::watchdogGoesWithItsOwner()
{
    QFETCH(bool, detached);
    const int before = runningWatchdogs();
    if (detached) {
        const SwiftSyntaxTree::DetachedParse parse =
            SwiftSyntaxTree::parseDetached("let a = 1\n", 1, SwiftSyntaxTree::defaultParseTimeLimit);
        QVERIFY(parse.tree);
    } else {
        SwiftSyntaxTree tree;
        tree.setText("let a = 1\n");
        QVERIFY(tree.hasTree());
        QCOMPARE(runningWatchdogs(), before + 1); // its watchdog, counted
    }
    QCOMPARE(runningWatchdogs(), before);
}

void tst_ParseDeadlines::shutdownGivesUpEveryParse_data()
{
    QTest::addColumn<bool>("armedBefore");
    QTest::newRow("armed before the shutdown") << true;
    QTest::newRow("armed after it") << false;
}

void tst_ParseDeadlines::shutdownGivesUpEveryParse()
{
    QFETCH(bool, armedBefore);
    ParseDeadlines deadlines;
    std::atomic<std::size_t> flag = 0;
    const std::chrono::hours limit(1);
    if (armedBefore) {
        deadlines.arm(limit, &flag);
        QCOMPARE(flag.load(), std::size_t(0));
        deadlines.shutdown();
    } else {
        deadlines.shutdown();
        deadlines.arm(limit, &flag);
    }
    QCOMPARE(flag.load(), std::size_t(1));
}

DOVERAZ_TEST_MAIN(tst_ParseDeadlines)
#include "tst_ParseDeadlines.moc"
