// One frame of the arcade game at 1280 x 800: a fixed step (actions and
// physics) and painting the whole scene, with its 80 stars, three pipe pairs,
// clouds, a cactus, the bird and the score.
#include "bench/WidgetBenchmarkMain.h"
#include "Doveraz/Game/FlappyBirdScene.h"
#include "Platform/Scene/PhysicsBody.h"
#include "Platform/Scene/SceneRandom.h"
#include "Platform/Scene/SceneView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace doveraz;

namespace {

struct Frame
{
    SceneView view{SceneView::ClockMode::Manual};
    std::shared_ptr<FlappyBirdScene> scene = std::make_shared<FlappyBirdScene>();
    QImage image{1280, 800, QImage::Format_ARGB32_Premultiplied};

    Frame()
    {
        SceneRandom::shared().seed(1);
        view.resize(1280, 800);
        scene->setScaleMode(Scene::ScaleMode::ResizeFill);
        view.presentScene(scene);
        // Three pairs 400 points apart, held in place: the bird flies
        // through them without ending the game.
        scene->pipeTimer->invalidate();
        for (int i = 0; i < 3; ++i) {
            scene->spawnPipes();
            const auto pair = scene->childrenNamed(QStringLiteral("pipePair")).back();
            pair->removeAllActions();
            pair->setPosition(QPointF(-400.0 * (i + 1), 0));
        }
        scene->bird->physicsBody()->setCollisionBitMask(0x80000000);
        scene->bird->physicsBody()->setContactTestBitMask(FlappyBirdScene::scoreCategory);
        view.clock().advance(0.5);
    }
};

void BM_StepAndPaint(benchmark::State &state)
{
    Frame frame;
    int steps = 0;
    for (auto _ : state) {
        frame.view.clock().step();
        if (++steps % 30 == 0)
            frame.scene->flap();
        QPainter painter(&frame.image);
        frame.view.renderFrame(painter);
    }
    state.counters["nodes"] = frame.scene->subtreeNodeCount();
}
BENCHMARK(BM_StepAndPaint)->Unit(benchmark::kMicrosecond);

void BM_StepOnly(benchmark::State &state)
{
    Frame frame;
    for (auto _ : state)
        frame.view.clock().step();
}
BENCHMARK(BM_StepOnly)->Unit(benchmark::kMicrosecond);

} // namespace

DOVERAZ_WIDGET_BENCHMARK_MAIN()
