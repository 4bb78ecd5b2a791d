/*
 * Checks the arithmetic that places a new window's frame on a screen area and the one that pulls
 * an existing frame back inside an area. Each check is a pair of slots: the one ending in _data
 * fills a table, and Qt Test then runs the other once per row, which fetches the columns by name.
 * No window is opened; the functions under test take and return plain rectangles.
 */
#include "Platform/UI/WindowPlacement.h"
#include "support/TestMain.h"

#include <QtTest/QtTest>

#include <optional>

using namespace doveraz;

// Makes the optional a type QVariant can carry, which a test data column needs.
Q_DECLARE_METATYPE(std::optional<QRect>)

class tst_WindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void newWindowFrame_data();
    void newWindowFrame();
    void frameKeptInside_data();
    void frameKeptInside();
};

namespace {

// Left, top, right, bottom: adds 2 to a window's width and 25 to its height, so the minimum below
// is 602x425 framed.
const QMargins frame(1, 24, 1, 1);
const QSize usual(1200, 800);
const QSize minimum(600, 400);
const QRect desktop(0, 0, 1440, 900);
// A panel across the top takes 27 pixels.
const QRect belowPanel(0, 27, 1440, 873);
const QRect laptop(0, 0, 1024, 700);
// The second of two screens side by side.
const QRect secondScreen(1440, 0, 1280, 1024);

} // namespace

void tst_WindowPlacement::newWindowFrame_data()
{
    QTest::addColumn<QSize>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<std::optional<QRect>>("previous");
    QTest::addColumn<QRect>("expected");
    // 1200x800 is 1202x825 framed.
    QTest::newRow("first, fits: centred") << usual << desktop << std::optional<QRect>() << QRect(119, 37, 1202, 825);
    // Centred in what the panel leaves: 27 + (873 - 825) / 2 = 51.
    QTest::newRow("first, below a panel") << usual << belowPanel << std::optional<QRect>() << QRect(119, 51, 1202, 825);
    QTest::newRow("first, on the second screen") << usual << secondScreen << std::optional<QRect>()
                                                 << QRect(1479, 99, 1202, 825);
    QTest::newRow("first, too large: the whole area") << usual << laptop << std::optional<QRect>() << QRect(0, 0, 1024, 700);
    QTest::newRow("next: below and right of the last")
        << usual << desktop << std::optional<QRect>(QRect(119, 37, 1202, 825)) << QRect(147, 65, 1202, 825);
    // The step is 28 both ways, to (203, 121). The width still fits, but only 900 - 121 = 779 of
    // the 825 rows are left.
    QTest::newRow("next would run off: smaller to stay on")
        << usual << desktop << std::optional<QRect>(QRect(175, 93, 1202, 825)) << QRect(203, 121, 1202, 779);
    // A step to (928, 528) would leave 512x372, less than the framed minimum of 602x425.
    QTest::newRow("next too small there: back at the top left")
        << usual << desktop << std::optional<QRect>(QRect(900, 500, 1202, 825)) << QRect(0, 0, 1202, 825);
    QTest::newRow("next on a small screen: smaller, still cascaded")
        << usual << laptop << std::optional<QRect>(QRect(0, 0, 1024, 700)) << QRect(28, 28, 996, 672);
    QTest::newRow("last outside the area: back at its top left")
        << usual << desktop << std::optional<QRect>(QRect(-3000, 10, 1202, 825)) << QRect(0, 0, 1202, 825);
}

void tst_WindowPlacement::newWindowFrame()
{
    QFETCH(QSize, wanted);
    QFETCH(QRect, available);
    QFETCH(std::optional<QRect>, previous);
    QFETCH(QRect, expected);
    // Qualified because the slot of the same name hides the function here.
    const QRect placed = doveraz::newWindowFrame(wanted, minimum, frame, available, previous);
    QCOMPARE(placed, expected);
    QVERIFY(available.contains(placed));
}

void tst_WindowPlacement::frameKeptInside_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("inside: as it is") << QRect(100, 100, 600, 500) << QRect(100, 100, 600, 500);
    // 300 + 500 ends 100 past the area's 700, so the top goes from 300 to 200.
    QTest::newRow("past the bottom: moved up") << QRect(100, 300, 600, 500) << QRect(100, 200, 600, 500);
    QTest::newRow("above the top: moved down") << QRect(100, -20, 600, 500) << QRect(100, 0, 600, 500);
    QTest::newRow("taller than the area: cut to it") << QRect(100, 50, 600, 708) << QRect(100, 0, 600, 700);
    QTest::newRow("larger both ways") << QRect(-10, -10, 2000, 2000) << QRect(0, 0, 1024, 700);
}

void tst_WindowPlacement::frameKeptInside()
{
    // Hides the margins of the same name above.
    QFETCH(QRect, frame);
    QFETCH(QRect, expected);
    QCOMPARE(doveraz::frameKeptInside(frame, laptop), expected);
}

DOVERAZ_TEST_MAIN(tst_WindowPlacement)
#include "tst_WindowPlacement.moc"
