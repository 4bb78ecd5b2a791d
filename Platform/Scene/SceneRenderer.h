#pragma once

#include <QSizeF>

class QPainter;

namespace doveraz {

class Scene;

// Draws a scene into a painter covering a viewport of the given size: the
// background, then every node in the order of its accumulated z (tree order
// among equals), y flipped so the scene's y grows upward on the screen.
class SceneRenderer
{
public:
    static void render(QPainter &painter, Scene &scene, QSizeF viewport);
};

} // namespace doveraz
