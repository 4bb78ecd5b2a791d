#pragma once

#include <QGraphicsEffect>

namespace doveraz {

// Draws its widget faded and scaled about its centre by one amount: 0 is
// gone (transparent, shrunk to a point), 1 is as laid out. Animating
// "amount" makes a widget come and go with a fade and a scale together.
class FadeScaleEffect : public QGraphicsEffect
{
    Q_OBJECT
    Q_PROPERTY(qreal amount READ amount WRITE setAmount)

public:
    explicit FadeScaleEffect(QObject *parent = nullptr);

    qreal amount() const { return m_amount; }
    void setAmount(qreal amount);

    // Shows or hides widget with this effect along the views' usual spring,
    // or at once when not animated or while animations are off. A widget
    // going stays in the layout until it is hidden at the end.
    static void transition(QWidget *widget, bool visible, bool animated = true);

protected:
    void draw(QPainter *painter) override;

private:
    qreal m_amount = 1;
};

} // namespace doveraz
