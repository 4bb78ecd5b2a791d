/*
 * Flattens the node tree into a list of items whose position, rotation, alpha and z are already
 * accumulated, sorts the list by z, then paints each item under its own transform. Parents are
 * collected before their children, and the stable sort keeps that order where z is equal. The
 * items hold plain pointers, so the tree must not change while a frame is drawn.
 */
#include "Platform/Scene/SceneRenderer.h"

#include "Platform/Scene/Scene.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

namespace doveraz {

namespace {

struct DrawItem
{
    const SceneNode *node;
    QPointF origin;
    double rotation;
    double alpha;
    double z;
};

void collect(const SceneNode &node, QPointF origin, double rotation, double alpha, double z, std::vector<DrawItem> &out)
{
    for (const auto &child : node.children()) {
        const double childAlpha = alpha * child->alpha();
        // Alpha multiplies down the tree, so a node at zero takes its whole subtree with it.
        if (childAlpha <= 0.0)
            continue;
        const double c = std::cos(rotation);
        const double s = std::sin(rotation);
        const QPointF p = child->position();
        // The parent's accumulated rotation turns the child's position: under a quarter turn (10,
        // 0) becomes (0, 10).
        const QPointF childOrigin = origin + QPointF(p.x() * c - p.y() * s, p.x() * s + p.y() * c);
        const double childRotation = rotation + child->zRotation();
        const double childZ = z + child->zPosition();
        out.push_back({child.get(), childOrigin, childRotation, childAlpha, childZ});
        collect(*child, childOrigin, childRotation, childAlpha, childZ, out);
    }
}

} // namespace

void SceneRenderer::render(QPainter &painter, Scene &scene, QSizeF viewport)
{
    painter.save();
    painter.fillRect(QRectF(QPointF(0, 0), viewport), scene.backgroundColor());
    const QSizeF size = scene.size();
    const double scaleX = size.width() > 0 ? viewport.width() / size.width() : 1.0;
    const double scaleY = size.height() > 0 ? viewport.height() / size.height() : 1.0;
    // Scene coordinates (y up) to the viewport (y down).
    const QTransform base = QTransform::fromScale(scaleX, -scaleY) * QTransform::fromTranslate(0, viewport.height());

    std::vector<DrawItem> items;
    items.reserve(128);
    // The scene contributes only its alpha here; it is not an item itself.
    collect(scene, QPointF(0, 0), 0.0, scene.alpha(), 0.0, items);
    std::stable_sort(items.begin(), items.end(), [](const DrawItem &a, const DrawItem &b) { return a.z < b.z; });

    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const DrawItem &item : items) {
        // With a scene 100 high in a viewport 200 high, y 30 lands at 200 - 60 = 140.
        const QPointF at = base.map(item.origin);
        // Content is drawn y down around its centre; a counter-clockwise turn
        // in the scene is a negative angle on the screen.
        QTransform transform = QTransform::fromTranslate(at.x(), at.y());
        // Both scales are positive here, unlike in base, so the content is not mirrored.
        transform.scale(scaleX, scaleY);
        transform.rotateRadians(-item.rotation);
        painter.setTransform(transform);
        painter.setOpacity(item.alpha);
        item.node->paint(painter);
    }
    painter.restore();
}

} // namespace doveraz
