#pragma once

#include <QSizeF>
#include <QWidget>

class QScreen;

namespace doveraz {

class SceneView;

// Shows a fresh game filling the view, from edge to edge. The scene starts at
// the size of the primary screen and then follows the view's size.
class FlappyBirdGameView : public QWidget
{
    Q_OBJECT

public:
    explicit FlappyBirdGameView(QWidget *parent = nullptr);

    SceneView *sceneView() const { return m_sceneView; }

    // The screen's size, or 800 x 600 points without a screen.
    static QSizeF initialSceneSize(const QScreen *screen);

private:
    SceneView *m_sceneView;
};

} // namespace doveraz
