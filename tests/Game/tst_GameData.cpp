#include "Doveraz/Game/FlappyBirdGameView.h"
#include "Doveraz/Game/FlappyBirdScene.h"
#include "Doveraz/Game/GameData.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Scene/SceneView.h"
#include "support/TestMain.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>

using namespace doveraz;

using Scores = QList<qint64>;

class tst_GameData : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void recordScore_data();
    void recordScore();
    void storedBestIsReadBack();
    void gameViewShowsAFreshSceneFillingIt();
};

void tst_GameData::cleanup()
{
    QSettings().clear();
}

void tst_GameData::recordScore_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid: no stored best
    QTest::addColumn<Scores>("scores");   // assigned to currentScore in turn
    QTest::addColumn<qint64>("best");
    QTest::addColumn<Scores>("writes");   // values written under "BestScore"
    QTest::newRow("best 3: 5 writes 5, then 0 writes nothing") << QVariant(3) << Scores{5, 0} << qint64(5) << Scores{5};
    QTest::newRow("equal score writes nothing") << QVariant(3) << Scores{3} << qint64(3) << Scores{};
    QTest::newRow("the same value twice writes once") << QVariant(3) << Scores{4, 4} << qint64(4) << Scores{4};
    QTest::newRow("nothing stored starts at 0") << QVariant() << Scores{0, 2, 1, 7} << qint64(7) << Scores{2, 7};
    QTest::newRow("a lower first score keeps the stored best") << QVariant(10) << Scores{4} << qint64(10) << Scores{};
    QTest::newRow("negative scores never beat 0") << QVariant() << Scores{-3} << qint64(0) << Scores{};
    QTest::newRow("beyond 32 bits") << QVariant() << Scores{5'000'000'000} << qint64(5'000'000'000) << Scores{5'000'000'000};
    QTest::newRow("unreadable stored value counts as none") << QVariant(QStringLiteral("lots")) << Scores{1} << qint64(1) << Scores{1};
}

void tst_GameData::recordScore()
{
    QFETCH(QVariant, stored);
    QFETCH(Scores, scores);
    QFETCH(qint64, best);
    QFETCH(Scores, writes);
    UserDefaults &defaults = UserDefaults::standard();
    if (stored.isValid())
        defaults.setValue(GameData::bestScoreKey, stored);

    GameData data;
    Scores written;
    connect(&defaults, &UserDefaults::changed, &data, [&](const QString &key) {
        if (key == GameData::bestScoreKey)
            written << defaults.value(key).toLongLong();
    });
    QSignalSpy bestChanges(&data, &GameData::bestScoreChanged);
    for (const qint64 score : scores) {
        data.setCurrentScore(score);
        QCOMPARE(data.currentScore(), score);
    }
    QCOMPARE(data.bestScore(), best);
    QCOMPARE(written, writes);
    QCOMPARE(bestChanges.size(), writes.size());
}

void tst_GameData::storedBestIsReadBack()
{
    {
        GameData first;
        first.setCurrentScore(12);
        // Setting the best directly leaves the settings alone.
        first.setBestScore(40);
    }
    GameData second;
    QCOMPARE(second.bestScore(), qint64(12));
    QCOMPARE(second.currentScore(), qint64(0));
    QCOMPARE(UserDefaults::standard().value(GameData::bestScoreKey).toLongLong(), qint64(12));
}

void tst_GameData::gameViewShowsAFreshSceneFillingIt()
{
    QCOMPARE(FlappyBirdGameView::initialSceneSize(nullptr), QSizeF(800, 600));
    const QScreen *screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    QCOMPARE(FlappyBirdGameView::initialSceneSize(screen), QSizeF(screen->geometry().size()));

    FlappyBirdGameView view;
    auto *sceneView = view.findChild<SceneView *>(QStringLiteral("gameSceneView"));
    QVERIFY(sceneView);
    auto scene = std::dynamic_pointer_cast<FlappyBirdScene>(sceneView->scene());
    QVERIFY(scene);
    QCOMPARE(scene->size(), QSizeF(screen->geometry().size()));
    QCOMPARE(scene->scaleMode(), Scene::ScaleMode::ResizeFill);

    view.resize(640, 360);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(sceneView->geometry(), view.rect());
    QCOMPARE(scene->size(), QSizeF(640, 360));

    // Each view makes its own scene.
    FlappyBirdGameView other;
    QVERIFY(other.findChild<SceneView *>(QStringLiteral("gameSceneView"))->scene() != scene);
}

DOVERAZ_TEST_MAIN(tst_GameData)
#include "tst_GameData.moc"
