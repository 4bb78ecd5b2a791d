#include "Platform/UI/BufferedOpacityEffect.h"
#include "support/EventCounter.h"
#include "support/TestMain.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest/QtTest>

#include <functional>

using namespace doveraz;

// The row list's fade draws its rows through a buffer of its own instead of
// Qt's opacity effect: at every opacity, and wherever the row sits, the
// picture must be the one Qt's effect gives.
class tst_BufferedOpacityEffect : public QObject
{
    Q_OBJECT

private slots:
    void drawsWhatQtsEffectDraws_data();
    void drawsWhatQtsEffectDraws();
    void rendersTheWidgetOncePerFade();
    void showsAChangeInsideTheWidget();
};

using MakeEffect = std::function<QGraphicsOpacityEffect *(QWidget *)>;

// A card of text and a translucent fill, in a window at an offset.
// afterwards, when given, changes the card's name after the last frame, and
// the picture is the window's next paint, which steps no opacity.
static QImage drawn(const MakeEffect &makeEffect, qreal opacity, QPoint at, int frames,
                    const std::function<void(QLabel *)> &afterwards = {}, int *namePaints = nullptr)
{
    QWidget window;
    window.resize(320, 200);
    window.setAutoFillBackground(true);
    auto *card = new QWidget(&window);
    card->setAutoFillBackground(true);
    QPalette palette = card->palette();
    palette.setColor(QPalette::Window, QColor(40, 120, 200, 90));
    card->setPalette(palette);
    auto *column = new QVBoxLayout(card);
    auto *name = new QLabel(QStringLiteral("Cart.swift"), card);
    column->addWidget(name);
    test::EventCounter paints({QEvent::Paint}, {name});
    column->addWidget(new QLabel(QStringLiteral("file:///w/shop/Cart.swift"), card));
    card->setGeometry(QRect(at, QSize(220, 90)));
    QGraphicsOpacityEffect *effect = makeEffect(card);
    card->setGraphicsEffect(effect);
    window.show();
    QImage picture;
    // Frames of a fade that moves the card into place: the buffer kept from
    // one frame must not show in the next.
    for (int frame = 1; frame <= frames; ++frame) {
        effect->setOpacity(opacity * frame / frames);
        card->move(at + QPoint(frames - frame, 0));
        picture = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    if (afterwards) {
        afterwards(name);
        picture = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    }
    if (namePaints)
        *namePaints = paints.count();
    return picture;
}

static int differingPixels(const QImage &a, const QImage &b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

void tst_BufferedOpacityEffect::drawsWhatQtsEffectDraws_data()
{
    QTest::addColumn<qreal>("opacity");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("frames");
    QTest::newRow("transparent") << 0.0 << QPoint(10, 10) << 1;
    QTest::newRow("faint, at the corner") << 0.2 << QPoint(0, 0) << 1;
    QTest::newRow("half, at an offset") << 0.5 << QPoint(37, 23) << 1;
    QTest::newRow("half, after frames that moved it") << 0.5 << QPoint(37, 23) << 4;
    QTest::newRow("nearly there, partly outside") << 0.9 << QPoint(150, 140) << 3;
    QTest::newRow("opaque") << 1.0 << QPoint(12, 5) << 2;
}

void tst_BufferedOpacityEffect::drawsWhatQtsEffectDraws()
{
    QFETCH(qreal, opacity);
    QFETCH(QPoint, at);
    QFETCH(int, frames);
    const QImage qts = drawn([](QWidget *card) { return new QGraphicsOpacityEffect(card); }, opacity, at, frames);
    const QImage ours = drawn([](QWidget *card) { return new BufferedOpacityEffect(card); }, opacity, at, frames);
    QCOMPARE(ours.size(), qts.size());
    QCOMPARE(differingPixels(ours, qts), 0);
}

// A fade of a list's rows steps the opacity every frame: the widget is
// rendered for the first frame and its picture blended in the others.
void tst_BufferedOpacityEffect::rendersTheWidgetOncePerFade()
{
    int namePaints = 0;
    drawn([](QWidget *card) { return new BufferedOpacityEffect(card); }, 0.8, QPoint(20, 20), 8, {}, &namePaints);
    QCOMPARE(namePaints, 1);
}

// A change inside the widget during the fade is drawn by the widget's next
// paint.
void tst_BufferedOpacityEffect::showsAChangeInsideTheWidget()
{
    const auto rename = [](QLabel *name) { name->setText(QStringLiteral("Checkout.swift")); };
    const QImage qts = drawn([](QWidget *card) { return new QGraphicsOpacityEffect(card); }, 0.6, QPoint(20, 20), 3, rename);
    const QImage ours = drawn([](QWidget *card) { return new BufferedOpacityEffect(card); }, 0.6, QPoint(20, 20), 3, rename);
    QCOMPARE(ours.size(), qts.size());
    QCOMPARE(differingPixels(ours, qts), 0);
}

DOVERAZ_TEST_MAIN(tst_BufferedOpacityEffect)

#include "tst_BufferedOpacityEffect.moc"
