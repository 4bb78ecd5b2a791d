/*
 * Draws an image stretched to the node's size, or a filled rectangle when the image is null.
 */
#include "Platform/Scene/SpriteNode.h"

#include <QPainter>

namespace doveraz {

SpriteNode::SpriteNode(const QImage &texture, QSizeF size)
    : m_texture(texture)
    , m_color(Qt::white)
    , m_size(size)
{
}

SpriteNode::SpriteNode(const QColor &color, QSizeF size)
    : m_color(color)
    , m_size(size)
{
}

QRectF SpriteNode::frame() const
{
    // The position is the centre: a 40 by 20 sprite at (100, 50) has its frame start at (80, 40).
    return QRectF(position() - QPointF(m_size.width() / 2, m_size.height() / 2), m_size);
}

void SpriteNode::paint(QPainter &painter) const
{
    const QRectF target(-m_size.width() / 2, -m_size.height() / 2, m_size.width(), m_size.height());
    if (!m_texture.isNull())
        painter.drawImage(target, m_texture);
    else
        painter.fillRect(target, m_color);
}

} // namespace doveraz
