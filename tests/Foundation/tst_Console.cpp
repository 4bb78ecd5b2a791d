/*
 * Checks that a Capture records the console lines written during its lifetime, including those
 * from other threads. Captures may nest, and a line then reaches the outer one as well as the
 * inner.
 */
#include "Platform/Foundation/Console.h"
#include "support/TestMain.h"

#include <thread>

using namespace doveraz;

class tst_Console : public QObject
{
    Q_OBJECT

private slots:
    void captureSeesLinesOfItsLife();
    void linesFromManyThreadsAreWhole();
};

void tst_Console::captureSeesLinesOfItsLife()
{
    Console::line(QStringLiteral("before"));
    Console::Capture outer;
    Console::line(QStringLiteral("✅ one"));
    {
        Console::Capture inner;
        Console::line(QStringLiteral("two"));
        QCOMPARE(inner.lines(), QStringList{QStringLiteral("two")});
    }
    // "before" is missing because it was written before outer existed, while "two" went to both
    // captures.
    QCOMPARE(outer.lines(), (QStringList{QStringLiteral("✅ one"), QStringLiteral("two")}));
    outer.clear();
    QVERIFY(outer.lines().isEmpty());
}

void tst_Console::linesFromManyThreadsAreWhole()
{
    Console::Capture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                Console::line(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (auto &thread : threads)
        thread.join();
    // Read only after all joins, so 4 threads times 100 lines must give exactly 400 entries.
    const QStringList lines = capture.lines();
    QCOMPARE(lines.size(), 400);
    for (int t = 0; t < 4; ++t)
        QVERIFY(lines.contains(QStringLiteral("thread %1 line 99").arg(t)));
}

DOVERAZ_TEST_MAIN(tst_Console)
#include "tst_Console.moc"
