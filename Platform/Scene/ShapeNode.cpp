/*
 * Builds a path centred on the origin, keeps its bounding box from construction, and paints it
 * with the current fill and stroke. The path never changes afterwards, so the box stays right.
 */
#include "Platform/Scene/ShapeNode.h"

#include <QPainter>

namespace doveraz {

ShapeNode::ShapeNode(const QPainterPath &path)
    : m_path(path)
    , m_bounds(path.boundingRect())
{
}

std::shared_ptr<ShapeNode> ShapeNode::circle(double radius)
{
    QPainterPath path;
    path.addEllipse(QPointF(0, 0), radius, radius);
    return std::make_shared<ShapeNode>(path);
}

std::shared_ptr<ShapeNode> ShapeNode::rectangle(QSizeF size, double cornerRadius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height()), cornerRadius, cornerRadius);
    return std::make_shared<ShapeNode>(path);
}

QRectF ShapeNode::frame() const
{
    // The shapes are symmetric about the origin, so flipping y changes nothing.
    return m_bounds.translated(position());
}

void ShapeNode::paint(QPainter &painter) const
{
    // A fully transparent colour switches the pen off; the outline's outer half lies outside
    // frame(), which measures the path alone.
    painter.setPen(m_stroke.alpha() == 0 ? QPen(Qt::NoPen) : QPen(m_stroke, 1.0));
    painter.setBrush(m_fill.alpha() == 0 ? QBrush(Qt::NoBrush) : QBrush(m_fill));
    painter.drawPath(m_path);
}

} // namespace doveraz
