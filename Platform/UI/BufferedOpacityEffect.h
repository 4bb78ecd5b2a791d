#pragma once

#include <QGraphicsOpacityEffect>
#include <QPixmap>
#include <QTransform>

namespace doveraz {

// QGraphicsOpacityEffect for a widget drawn again on every frame of a fade:
// the widget is rendered into one buffer, kept from frame to frame, and a
// frame that only steps the opacity blends that picture again instead of
// rendering the widget anew. Qt's own effect renders the widget into a new
// pixmap for every paint: at a card's size that is a fresh block of memory
// each time (a page fault every 4 KB), and rendering the card, with the
// geometry bookkeeping of all its children, cost more than the blend.
//
// Any other paint of the widget (its own or a child's update, a resize, an
// expose) renders it again. A child's change that comes in the same paint as
// an opacity step shows from the widget's next paint, at the latest when the
// fade is over and the effect goes.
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
    // The painter's transform the buffer was rendered under, translation
    // left out: a row that moves keeps its picture.
    QTransform m_bufferTransform;
    // The opacity changed since the last paint.
    bool m_stepped = false;
};

} // namespace doveraz
