/*
 * Checks a search for many byte strings at once by the indices it hands to a callback, one call
 * per occurrence. Hand-picked rows pin down overlaps, repeated and empty strings and letter case.
 * A random test then builds one search object, runs it over many texts and compares its counts
 * with plain indexOf searches.
 */
#include "Platform/Foundation/MultiStringSearch.h"
#include "support/TestMain.h"

#include <random>

using namespace doveraz;

class tst_MultiStringSearch : public QObject
{
    Q_OBJECT

private slots:
    void findsEveryOccurrence_data();
    void findsEveryOccurrence();
    void agreesWithASearchForEachString();
};

void tst_MultiStringSearch::findsEveryOccurrence_data()
{
    QTest::addColumn<QByteArrayList>("strings");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ignoreAsciiCase");
    QTest::addColumn<QList<int>>("found"); // indices, sorted

    QTest::newRow("none") << QByteArrayList{"abc"} << QByteArray("abxabd") << false << QList<int>{};
    // Occurrences may overlap: "aa" starts at 0, 1 and 2 of "aaaa", so index 0 is reported three
    // times.
    QTest::newRow("overlapping") << QByteArrayList{"aa"} << QByteArray("aaaa") << false << QList<int>{0, 0, 0};
    QTest::newRow("one inside another") << QByteArrayList{"gen", "generated", "rated", "e"}
                                        << QByteArray("src/generated/x") << false << QList<int>{0, 1, 2, 3, 3, 3};
    // After "abc" the first string needs a d, so the e can only match by falling back to "bc", the
    // start of the second string.
    QTest::newRow("found only through a fail") << QByteArrayList{"abcd", "bce"} << QByteArray("abce") << false
                                               << QList<int>{1};
    QTest::newRow("the same string twice") << QByteArrayList{"ab", "ab"} << QByteArray("xab") << false
                                           << QList<int>{0, 1};
    // The empty string still takes up index 0, so "a" is reported as 1.
    QTest::newRow("empty strings never found") << QByteArrayList{"", "a"} << QByteArray("a") << false
                                               << QList<int>{1};
    QTest::newRow("case kept") << QByteArrayList{"build"} << QByteArray("Build") << false << QList<int>{};
    QTest::newRow("ASCII case aside") << QByteArrayList{"bUild", "\xc3\xa9"} << QByteArray("BuILD/\xc3\xa9")
                                      << true << QList<int>{0, 1};
    QTest::newRow("no strings") << QByteArrayList{} << QByteArray("abc") << false << QList<int>{};
}

void tst_MultiStringSearch::findsEveryOccurrence()
{
    QFETCH(QByteArrayList, strings);
    QFETCH(QByteArray, text);
    QFETCH(bool, ignoreAsciiCase);
    QFETCH(QList<int>, found);
    const MultiStringSearch search(std::vector<QByteArray>(strings.begin(), strings.end()), ignoreAsciiCase);
    QList<int> got;
    search.search(text, [&](std::int32_t index) { got.append(index); });
    // The rows list indices sorted, so the order of the callbacks is not checked.
    std::sort(got.begin(), got.end());
    QCOMPARE(got, found);
}

// Thousands of strings over a small alphabet, so that they share prefixes and
// suffixes in every way: each string's number of occurrences in random texts
// is what a search for that string alone counts.
void tst_MultiStringSearch::agreesWithASearchForEachString()
{
    // The fixed seed gives the same strings and texts on each run, so a failure can be repeated.
    std::mt19937 random(66);
    const QByteArray alphabet("ab/.");
    const auto randomText = [&](int length) {
        QByteArray text;
        for (int i = 0; i < length; ++i)
            text += alphabet.at(int(random() % alphabet.size()));
        return text;
    };
    std::vector<QByteArray> strings;
    // Lengths run from 1 to 7, not 0: indexOf finds an empty string at each position, while the
    // search reports none. Only four strings of length 1 exist, so many repeat, and each copy is
    // counted under its own index.
    for (int i = 0; i < 3000; ++i)
        strings.push_back(randomText(1 + int(random() % 7)));
    const MultiStringSearch search(strings);
    for (int round = 0; round < 50; ++round) {
        const QByteArray text = randomText(80);
        std::vector<int> counted(strings.size(), 0);
        search.search(text, [&](std::int32_t index) { ++counted[std::size_t(index)]; });
        for (std::size_t i = 0; i < strings.size(); ++i) {
            int expected = 0;
            // Going on from one byte after the last hit counts overlaps too: "aa" in "aaa" gives
            // 2.
            for (qsizetype at = text.indexOf(strings[i]); at >= 0; at = text.indexOf(strings[i], at + 1))
                ++expected;
            QVERIFY2(counted[i] == expected, qPrintable(QStringLiteral("%1 in %2: %3 found, %4 there")
                                                            .arg(QString::fromLatin1(strings[i]),
                                                                 QString::fromLatin1(text))
                                                            .arg(counted[i])
                                                            .arg(expected)));
        }
    }
}

DOVERAZ_TEST_MAIN(tst_MultiStringSearch)
#include "tst_MultiStringSearch.moc"
