#include "Platform/UI/ColumnLayout.h"
#include "support/TestMain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <memory>
#include <vector>

using namespace doveraz;

namespace {

// A widget as tall as its width asks (or of a fixed hint), that counts the
// heights asked of it and the moves and resizes it is sent.
class Probe : public QWidget
{
public:
    Probe(bool heightForWidth, int index, QWidget *parent)
        : QWidget(parent)
        , m_heightForWidth(heightForWidth)
        , m_index(index)
    {
        // Without a height for width, as tall as its hint: never squeezed.
        if (!heightForWidth)
            setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        installEventFilter(this);
    }

    mutable int heightsAsked = 0;
    int geometryEvents = 0;

    QSize sizeHint() const override { return {120, m_heightForWidth ? heightForWidth(120) : 40 + m_index % 3 * 10}; }
    bool hasHeightForWidth() const override { return m_heightForWidth; }
    int heightForWidth(int width) const override
    {
        ++heightsAsked;
        return 30 + (6000 + m_index % 5 * 1000) / std::max(1, width);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        geometryEvents += event->type() == QEvent::Move || event->type() == QEvent::Resize;
        return false;
    }

private:
    bool m_heightForWidth;
    int m_index;
};

} // namespace

class tst_ColumnLayout : public QObject
{
    Q_OBJECT

private slots:
    void placedWidgetsStayWhileMoreJoin_data();
    void placedWidgetsStayWhileMoreJoin();
};

void tst_ColumnLayout::placedWidgetsStayWhileMoreJoin_data()
{
    QTest::addColumn<bool>("heightForWidth");
    QTest::newRow("height for width") << true;
    QTest::newRow("size hint") << false;
}

// A column in a scroll area grows by batches at its end: each batch places
// its own widgets below the last, and those placed before are neither moved,
// resized nor asked their height again.
void tst_ColumnLayout::placedWidgetsStayWhileMoreJoin()
{
    QFETCH(bool, heightForWidth);
    constexpr int batch = 50;
    constexpr int batches = 8;
    QScrollArea area;
    area.setWidgetResizable(true);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new ColumnLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    area.setWidget(content);
    area.resize(320, 400);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));

    std::vector<Probe *> probes;
    for (int b = 0; b < batches; ++b) {
        for (Probe *probe : probes) {
            probe->heightsAsked = 0;
            probe->geometryEvents = 0;
        }
        const qsizetype before = qsizetype(probes.size());
        QList<QRect> placed;
        for (Probe *probe : probes)
            placed.append(probe->geometry());
        for (int i = 0; i < batch; ++i) {
            auto *probe = new Probe(heightForWidth, int(probes.size()), content);
            column->insertWidget(-1, probe);
            probe->show();
            probes.push_back(probe);
        }
        // The layout's turn and the scroll area's answer to the content's new height.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        const int width = area.viewport()->width() - 16;
        for (qsizetype i = 0; i < before; ++i) {
            QCOMPARE(probes[i]->geometry(), placed[i]);
            QVERIFY2(probes[i]->geometryEvents == 0,
                     qPrintable(QString("batch %1: widget %2 got %3 moves and resizes").arg(b).arg(i).arg(probes[i]->geometryEvents)));
            QVERIFY2(probes[i]->heightsAsked == 0,
                     qPrintable(QString("batch %1: widget %2 was asked its height %3 times").arg(b).arg(i).arg(probes[i]->heightsAsked)));
        }
        // The new ones below the last, at the column's width and their own height.
        int y = before == 0 ? 8 : probes[before - 1]->geometry().bottom() + 1 + 10;
        for (qsizetype i = before; i < qsizetype(probes.size()); ++i) {
            const int height = heightForWidth ? 30 + (6000 + int(i) % 5 * 1000) / width : 40 + int(i) % 3 * 10;
            QCOMPARE(probes[i]->geometry(), QRect(8, y, width, height));
            y += height + 10;
        }
        QCOMPARE(content->height(), y - 10 + 8);
    }
    // Scrolled to the end, the last one is in view.
    area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
    QCOMPARE(probes.back()->geometry().bottom() + 1 + 8 - area.verticalScrollBar()->value(), area.viewport()->height());
}

DOVERAZ_TEST_MAIN(tst_ColumnLayout)
#include "tst_ColumnLayout.moc"
