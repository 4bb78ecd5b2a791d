#pragma once

#include "Platform/Scene/SceneNode.h"

#include <QColor>
#include <QImage>
#include <QSizeF>

namespace doveraz {

// A texture, or a plain colour, drawn at a size centred on the node.
class SpriteNode : public SceneNode
{
public:
    SpriteNode(const QImage &texture, QSizeF size);
    SpriteNode(const QColor &color, QSizeF size);

    QImage texture() const { return m_texture; }
    void setTexture(const QImage &texture) { m_texture = texture; }
    QColor color() const { return m_color; }
    QSizeF size() const { return m_size; }
    void setSize(QSizeF size) { m_size = size; }

    QRectF frame() const override;
    void paint(QPainter &painter) const override;

private:
    QImage m_texture;
    QColor m_color;
    QSizeF m_size;
};

} // namespace doveraz
