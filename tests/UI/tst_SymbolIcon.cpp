/*
 * Renders each named symbol to a small bitmap and checks its pixels instead of comparing it with a
 * stored picture. The data function supplies a symbol name with points that must carry ink and
 * points that must stay empty. The test function then draws that symbol once and checks the
 * bitmap's size, its colour, its amount of ink, and finally those points. The points are in a
 * 16-unit square and the bitmap is 32 pixels wide, so the two functions depend on a shared factor
 * of 2.
 */
#include "Platform/UI/SymbolIcon.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPalette>
#include <QPointF>

using namespace doveraz;

// Symbols no icon theme here has, and whose style stand-ins said something
// else (a folder for "plus", a floppy disk for money, an "i" for a tag) or
// nothing at all: each is drawn, in the text colour alone, with ink where
// its strokes are and none where they are not.
class tst_SymbolIcon : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with drawnSymbols by the _data suffix and runs drawnSymbols once per row,
    // so the two names must change together.
    void drawnSymbols_data();
    void drawnSymbols();
};

void tst_SymbolIcon::drawnSymbols_data()
{
    // Points on the symbol's 16-point square.
    QTest::addColumn<QString>("symbol");
    // Column names and types must match the QFETCH calls in drawnSymbols, and each row streams its
    // values in this order: symbol, inked, clear.
    QTest::addColumn<QList<QPointF>>("inked");
    QTest::addColumn<QList<QPointF>>("clear");
    QTest::newRow("plus") << "plus" << QList<QPointF>{{8, 8}, {8, 3}, {13, 8}}
                          << QList<QPointF>{{3, 3}, {13, 13}};
    // This row and the next share their clear points and both diagonal points; only the third
    // inked point, {5, 6.8} here and {2, 3.8} there, tells arrows in from arrows out.
    QTest::newRow("expand: arrows in to the centre")
        << "arrow.down.right.and.arrow.up.left" << QList<QPointF>{{3, 3}, {13, 13}, {5, 6.8}}
        << QList<QPointF>{{8, 8}, {13, 3}, {3, 13}};
    QTest::newRow("collapse: arrows out to the corners")
        << "arrow.up.left.and.arrow.down.right" << QList<QPointF>{{3, 3}, {13, 13}, {2, 3.8}}
        << QList<QPointF>{{8, 8}, {13, 3}, {3, 13}};
    // With no inked points, this row relies on the pixel count in drawnSymbols to reject an empty
    // drawing. The centre must be clear here and inked in tag.fill.
    QTest::newRow("tag") << "tag" << QList<QPointF>{} << QList<QPointF>{{8, 8}, {1, 15}};
    QTest::newRow("tag.fill") << "tag.fill" << QList<QPointF>{{8, 8}} << QList<QPointF>{{1, 15}};
    // At x 8 the samples at y 2.4, 3.6 and 4.8 fall in pixel rows 4, 7 and 9: ink, gap, ink.
    // Layers that run together fail.
    QTest::newRow("square.stack.3d.up") << "square.stack.3d.up" << QList<QPointF>{{8, 2.4}, {8, 4.8}, {2, 10}}
                                        << QList<QPointF>{{8, 10.5}, {8, 3.6}};
    QTest::newRow("tray") << "tray" << QList<QPointF>{{8, 3}, {8, 10.8}, {1.5, 11}}
                          << QList<QPointF>{{8, 6}, {8, 12.2}};
    // Ink is expected at heights 3.5, 8 and 12.5 and none at 5.8 and 10.2, which keeps the three
    // lines apart.
    QTest::newRow("slider.horizontal.3") << "slider.horizontal.3" << QList<QPointF>{{10.5, 3.5}, {2, 8}, {9.5, 12.5}}
                                         << QList<QPointF>{{8, 5.8}, {8, 10.2}};
    // The empty clear list means that only ink, colour and pixel count are checked here.
    QTest::newRow("dollarsign.circle.fill") << "dollarsign.circle.fill" << QList<QPointF>{{8, 1.5}, {2, 8}, {14, 8}}
                                            << QList<QPointF>{};
    QTest::newRow("creditcard") << "creditcard" << QList<QPointF>{{8, 6.5}, {1.2, 8}, {4.5, 10.6}}
                                << QList<QPointF>{{8, 9}, {11, 11}};
    QTest::newRow("bolt.fill") << "bolt.fill" << QList<QPointF>{{8, 8}, {9, 2}, {7.5, 12}}
                               << QList<QPointF>{{3, 3}, {13, 13}};
    QTest::newRow("clock") << "clock" << QList<QPointF>{{8, 1.4}, {8, 5}, {10, 9.1}}
                           << QList<QPointF>{{5.5, 8}, {8, 11}};
    QTest::newRow("bell") << "bell" << QList<QPointF>{{8, 2.6}, {8, 12.2}, {8, 14}} << QList<QPointF>{{8, 8}, {1, 4}};
    QTest::newRow("sparkles") << "sparkles" << QList<QPointF>{{6.5, 9.5}, {12.4, 3.6}} << QList<QPointF>{{2, 2}, {13, 13}};
    QTest::newRow("arrow.down.doc") << "arrow.down.doc" << QList<QPointF>{{8, 6}, {2.5, 8}, {8, 11}}
                                    << QList<QPointF>{{5, 5}, {11, 5}};
    QTest::newRow("archivebox") << "archivebox" << QList<QPointF>{{8, 2.5}, {2.6, 10}, {8, 8.6}}
                                << QList<QPointF>{{8, 11}, {5, 4.2}};
    QTest::newRow("text.bubble.fill") << "text.bubble.fill" << QList<QPointF>{{2, 3}, {8, 10.5}, {3.6, 13}}
                                      << QList<QPointF>{{8, 5}, {7, 8.3}, {14, 14}};
    QTest::newRow("checkmark.circle.fill") << "checkmark.circle.fill" << QList<QPointF>{{8, 2}, {3, 11}}
                                           << QList<QPointF>{{7.1, 10.3}, {1, 1}};
    QTest::newRow("line.3.horizontal.decrease.circle")
        << "line.3.horizontal.decrease.circle" << QList<QPointF>{{8, 1.1}, {5, 5.4}, {8, 10.6}}
        << QList<QPointF>{{8, 6.7}, {4, 10.6}};
    // Each chevron has its inked point on the side it points to and a clear one opposite, so one
    // drawn the wrong way round fails.
    QTest::newRow("chevron.right") << "chevron.right" << QList<QPointF>{{11, 8}} << QList<QPointF>{{8, 8}, {3, 8}};
    QTest::newRow("chevron.up") << "chevron.up" << QList<QPointF>{{8, 5}} << QList<QPointF>{{8, 8}, {8, 13}};
    QTest::newRow("chevron.down") << "chevron.down" << QList<QPointF>{{8, 11}} << QList<QPointF>{{8, 8}, {8, 3}};
    QTest::newRow("shippingbox.fill") << "shippingbox.fill" << QList<QPointF>{{4, 10}, {12, 10}, {8, 2.3}}
                                      << QList<QPointF>{{1, 1}, {15, 15}, {8, 12}};
    QTest::newRow("arrow.clockwise") << "arrow.clockwise" << QList<QPointF>{{2.5, 8.5}, {8, 14}, {8, 3.1}}
                                     << QList<QPointF>{{8, 8.5}, {13.5, 2}};
    QTest::newRow("trash") << "trash" << QList<QPointF>{{8, 3.5}, {4.1, 10}, {8, 14.5}}
                           << QList<QPointF>{{8, 9}, {1, 14}};
    // {8, 9} is clear in the outlined trash and inked here, while {6.6, 9} beside it must stay
    // open.
    QTest::newRow("trash.fill") << "trash.fill" << QList<QPointF>{{8, 3.5}, {8, 9}} << QList<QPointF>{{6.6, 9}, {1, 14}};
    QTest::newRow("wand.and.stars") << "wand.and.stars" << QList<QPointF>{{6, 10}, {12.5, 3.5}}
                                    << QList<QPointF>{{2, 2}, {14, 14}};
    QTest::newRow("server.rack") << "server.rack" << QList<QPointF>{{4, 3.4}, {8, 1.5}, {8, 14.5}}
                                 << QList<QPointF>{{8, 3.4}, {8, 8}};
    // The "Remaining Prepaid" card's symbol: a round pie, never a square.
    QTest::newRow("chart.pie.fill") << "chart.pie.fill" << QList<QPointF>{{4, 11}, {12, 4}}
                                    << QList<QPointF>{{1, 1}, {15, 15}, {8.1, 4}};
    QTest::newRow("Flutter App: two arrows round a circle")
        << "arrow.triangle.2.circlepath" << QList<QPointF>{{8, 2.4}, {8, 13.6}}
        << QList<QPointF>{{8, 8}, {1, 1}, {15, 15}};
    QTest::newRow("iOS App: a phone, never a monitor") << "iphone" << QList<QPointF>{{4, 8}, {12, 8}, {8, 1}, {8, 15}}
                                                       << QList<QPointF>{{8, 8}, {2, 8}, {14, 8}, {8, 12}};
    // At x 8.5 ink is expected at y 13 but not at y 6.2, so a door edge running unbroken past the
    // arrow fails.
    QTest::newRow("Log Out: a door and an arrow through it")
        << "rectangle.portrait.and.arrow.right" << QList<QPointF>{{2, 8}, {5, 1.6}, {11, 8}, {8.5, 13}}
        << QList<QPointF>{{5, 5}, {12, 3}, {12, 13}, {8.5, 6.2}};
    QTest::newRow("New File: a page and a plus") << "doc.badge.plus"
                                                 << QList<QPointF>{{2.5, 8}, {5, 1.5}, {11.6, 11.6}, {11.6, 9.2}}
                                                 << QList<QPointF>{{6, 8}, {14.5, 2}, {9.5, 14.5}};
    // The outlined and filled triangles are opposites: the mark at {8, 7.4} and {8, 11.6} is ink
    // here and a hole in the filled one, and {5.5, 12} swaps the other way.
    QTest::newRow("warning triangle") << "exclamationmark.triangle" << QList<QPointF>{{8, 2}, {2, 13.9}, {8, 7.4}, {8, 11.6}}
                                      << QList<QPointF>{{5.5, 12}, {1, 1}, {10.5, 8}};
    QTest::newRow("warning triangle, filled") << "exclamationmark.triangle.fill" << QList<QPointF>{{5.5, 12}, {8, 3.5}, {10.5, 12}}
                                              << QList<QPointF>{{8, 7.4}, {8, 11.6}, {1, 1}};
    QTest::newRow("globe") << "globe" << QList<QPointF>{{8, 1}, {1, 8}, {8, 8}} << QList<QPointF>{{6.5, 6.2}, {1, 1}};
}

void tst_SymbolIcon::drawnSymbols()
{
    QFETCH(QString, symbol);
    QFETCH(QList<QPointF>, inked);
    QFETCH(QList<QPointF>, clear);
    // Two pixels per unit of the 16-point square; alphaAt multiplies by a literal 2, so changing
    // this means changing that too.
    constexpr int side = 32;
    const QImage icon = symbolIcon(symbol).pixmap(QSize(side, side)).toImage();
    // Optional 64-pixel copy for viewing. It is saved before the checks, so a symbol that fails
    // them still leaves its picture, and the result of save is not examined.
    if (const QString folder = qEnvironmentVariable("DOVERAZ_SCREENSHOT_DIR"); !folder.isEmpty())
        symbolIcon(symbol).pixmap(QSize(64, 64)).save(folder + QStringLiteral("/symbol-") + symbol + QStringLiteral(".png"));
    // A null icon gives an empty image and stops here, as does a pixmap scaled for a high-density
    // screen, on which the factor of 2 would sample the wrong pixels.
    QCOMPARE(icon.size(), QSize(side, side));
    // Taken from the current palette, so the test holds under light and dark themes alike.
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    int inkedPixels = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            // Pixels less than half opaque, such as the soft edges of strokes, are left out of
            // both the colour check and the count.
            if (pixel.alpha() < 128)
                continue;
            ++inkedPixels;
            // Each channel may differ from the text colour by at most 11. A failure returns from
            // the function, so only the first wrong pixel is reported.
            QVERIFY2(qAbs(pixel.red() - ink.red()) < 12 && qAbs(pixel.green() - ink.green()) < 12
                         && qAbs(pixel.blue() - ink.blue()) < 12,
                     qPrintable(QStringLiteral("(%1, %2) is %3").arg(x).arg(y).arg(pixel.name())));
        }
    // At least 33 of the 1024 pixels must be inked; a blank image would pass the colour loop
    // without a single comparison.
    QVERIFY(inkedPixels > side);
    // Maps a point to the pixel containing it by doubling and truncating: {5, 6.8} reads pixel
    // (10, 13). The bounds keep a point at 16 on the last pixel, 31.
    const auto alphaAt = [&](QPointF at) {
        return icon.pixelColor(QPoint(qBound(0, int(at.x() * 2), side - 1), qBound(0, int(at.y() * 2), side - 1))).alpha();
    };
    // Inked points need alpha above 128 and clear ones below 64. A value in between fails either
    // check, so points should sit well inside a stroke or a gap, not on an edge.
    for (const QPointF &at : inked)
        QVERIFY2(alphaAt(at) > 128, qPrintable(QStringLiteral("no ink at %1, %2").arg(at.x()).arg(at.y())));
    for (const QPointF &at : clear)
        QVERIFY2(alphaAt(at) < 64, qPrintable(QStringLiteral("ink at %1, %2").arg(at.x()).arg(at.y())));
}

DOVERAZ_TEST_MAIN(tst_SymbolIcon)
#include "tst_SymbolIcon.moc"
