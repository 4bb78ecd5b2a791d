#pragma once

#include <QGraphicsOpacityEffect>
#include <QPixmap>

namespace doveraz {

// QGraphicsOpacityEffect for a widget drawn again on every frame of a fade:
// the same picture, rendered into one buffer that is kept from frame to frame.
// Qt's own effect makes a new pixmap for every paint of a widget; at a card's
// size that is a fresh block of memory each time, and touching it first costs
// more than drawing the card (a page fault every 4 KB).
class BufferedOpacityEffect : public QGraphicsOpacityEffect
{
    Q_OBJECT

public:
    explicit BufferedOpacityEffect(QWidget *widget);

protected:
    void draw(QPainter *painter) override;

private:
    QWidget *m_widget;
    QPixmap m_buffer;
};

} // namespace doveraz
