#pragma once

#include "Platform/Scene/SceneNode.h"

#include <QColor>
#include <QPainterPath>
#include <QSizeF>

namespace doveraz {

// A circle or a rounded rectangle centred on the node, filled and outlined.
class ShapeNode : public SceneNode
{
public:
    static std::shared_ptr<ShapeNode> circle(double radius);
    static std::shared_ptr<ShapeNode> rectangle(QSizeF size, double cornerRadius = 0.0);

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &color) { m_fill = color; }
    // Transparent for no outline.
    QColor strokeColor() const { return m_stroke; }
    void setStrokeColor(const QColor &color) { m_stroke = color; }

    QRectF frame() const override;
    void paint(QPainter &painter) const override;

    explicit ShapeNode(const QPainterPath &path);

private:
    QPainterPath m_path;
    QRectF m_bounds;
    QColor m_fill = Qt::transparent;
    QColor m_stroke = Qt::white;
};

} // namespace doveraz
