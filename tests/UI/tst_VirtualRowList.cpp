#include "Platform/UI/SliceScheduler.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/VirtualRowList.h"
#include "support/TestMain.h"
#include "support/TurnsShared.h"

#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QtTest/QtTest>

using namespace doveraz;

// When the rows of a change are built: the turn that sets them carries the
// caller's own work (a search over every row, the new list), so rows that
// come in with a spring, see-through at its first frame, wait for the turns
// after it; rows shown at once, and rows drawn where they stood, do not.
class tst_VirtualRowList : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { ViewAnimation::setEnabled(false); }
    void buildsTheRowsOfAChange_data();
    void buildsTheRowsOfAChange();
    void rowsThatComeInAreSeenInTheirFirstFrame();
    void aTurnThatShowsFadingRowsBuildsNone();
    void rowsAndAnotherQueuesSlicesNeverShareATurn();
};

namespace {

QList<VirtualRowList::Row> rowsOf(const QList<quintptr> &keys, bool reusable)
{
    QList<VirtualRowList::Row> rows;
    for (const quintptr key : keys) {
        VirtualRowList::Row row;
        row.key = key;
        row.height = 30;
        row.reusable = reusable;
        rows.append(row);
    }
    return rows;
}

// The list shown with these rows built, and the turn they were built in over.
void showBuilt(VirtualRowList &list, const QList<quintptr> &keys, bool reusable)
{
    list.setBuilder([](const VirtualRowList::Row &row) { return new QLabel(QString::number(row.key)); });
    list.resize(300, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.setRows(rowsOf(keys, reusable), false);
    QTRY_VERIFY(list.widget(keys.last()) && !list.isBuilding());
    QCoreApplication::processEvents();
}

// Rows that take a millisecond each, counted in built, are built over
// several turns: the keys of 25, within the view and the screen the list
// builds below it.
QList<quintptr> buildSlowly(VirtualRowList &list, int &built)
{
    list.setBuilder([&built](const VirtualRowList::Row &row) {
        ++built;
        QElapsedTimer spent;
        spent.start();
        while (spent.nsecsElapsed() < 1'000'000) {
        }
        return new QLabel(QString::number(row.key));
    });
    QList<quintptr> keys;
    for (quintptr key = 1; key <= 25; ++key)
        keys.append(key);
    return keys;
}

} // namespace

void tst_VirtualRowList::buildsTheRowsOfAChange_data()
{
    QTest::addColumn<bool>("animated");
    QTest::addColumn<bool>("reusable");     // the rows of the first list
    QTest::addColumn<quintptr>("watched");  // a row of the second list
    QTest::addColumn<bool>("builtAtOnce");
    // The first list holds rows 1, 2 and 3, the second 2, 3 and 5. The
    // watched row is the first the second list builds, so the list's
    // time budget never puts it off.
    QTest::newRow("animated: a row that comes in waits a turn") << true << true << quintptr(5) << false;
    QTest::newRow("animated: a row that stays keeps its widget") << true << true << quintptr(2) << true;
    QTest::newRow("animated: a row built again where it stood") << true << false << quintptr(2) << true;
    QTest::newRow("not animated: a row that comes in") << false << true << quintptr(5) << true;
}

void tst_VirtualRowList::buildsTheRowsOfAChange()
{
    QFETCH(bool, animated);
    QFETCH(bool, reusable);
    QFETCH(quintptr, watched);
    QFETCH(bool, builtAtOnce);
    ViewAnimation::setEnabled(true);
    VirtualRowList list;
    showBuilt(list, {1, 2, 3}, reusable);
    QVERIFY(!QTest::currentTestFailed());

    list.setRows(rowsOf({2, 3, 5}, true), animated);
    QCOMPARE(list.widget(watched) != nullptr, builtAtOnce);
    QTRY_VERIFY(list.widget(watched));
    QCOMPARE(qobject_cast<QLabel *>(list.widget(watched))->text(), QString::number(watched));
}

// The spring's frame at its start would draw the rows that come in at no
// opacity, a frame of nothing on a sheet's first rows: the first frame that
// draws them shows them already.
void tst_VirtualRowList::rowsThatComeInAreSeenInTheirFirstFrame()
{
    ViewAnimation::setEnabled(true);
    VirtualRowList list;
    showBuilt(list, {1}, true);
    QVERIFY(!QTest::currentTestFailed());

    list.setRows(rowsOf({1, 2}, true), true);
    QTRY_VERIFY(list.widget(2));
    const auto *fade = qobject_cast<QGraphicsOpacityEffect *>(list.widget(2)->graphicsEffect());
    QVERIFY(fade);
    QVERIFY2(fade->opacity() > 0, qPrintable(QStringLiteral("built at opacity %1").arg(fade->opacity())));
}

// A row's first paint costs about what building it did: rows that fade in
// are shown in the turn after the one that built them, and a turn that shows
// some builds none, so no turn both builds rows and paints them.
void tst_VirtualRowList::aTurnThatShowsFadingRowsBuildsNone()
{
    ViewAnimation::setEnabled(true);
    VirtualRowList list;
    showBuilt(list, {1}, true);
    QVERIFY(!QTest::currentTestFailed());
    int built = 0;
    const QList<quintptr> keys = buildSlowly(list, built);
    const auto shown = [&list, &keys] {
        QSet<quintptr> visible;
        for (const quintptr key : std::as_const(keys)) {
            if (QWidget *row = list.widget(key); row && row->isVisible())
                visible.insert(key);
        }
        return visible;
    };
    list.setRows(rowsOf(keys, false), true);
    int turnsThatBuilt = 0;
    for (int turn = 0; turn < 200 && (list.isBuilding() || shown().size() < keys.size()); ++turn) {
        const int builtBefore = built;
        const QSet<quintptr> visibleBefore = shown();
        QCoreApplication::processEvents();
        const QSet<quintptr> cameIn = shown() - visibleBefore;
        if (built > builtBefore)
            ++turnsThatBuilt;
        QVERIFY2(cameIn.isEmpty() || built == builtBefore,
                 qPrintable(QStringLiteral("turn %1 built %2 rows and showed %3").arg(turn).arg(built - builtBefore).arg(cameIn.size())));
    }
    QCOMPARE(shown().size(), keys.size());
    QVERIFY(turnsThatBuilt > 1);
}

// Rows built over several turns while another queue's slices of long work
// wait too (a chat's texts, a board's cards): each turn runs one of them,
// never both, so their budgets never add up in one turn.
void tst_VirtualRowList::rowsAndAnotherQueuesSlicesNeverShareATurn()
{
    VirtualRowList list;
    showBuilt(list, {1}, true);
    QVERIFY(!QTest::currentTestFailed());
    int built = 0;
    const QList<quintptr> keys = buildSlowly(list, built);
    // The other queue: a slice that asks for the next until it has run 20.
    QObject otherQueue;
    int otherSlices = 0;
    std::function<void()> slice = [&] {
        if (++otherSlices < 20)
            SliceScheduler::shared().post(&otherQueue, slice);
    };
    SliceScheduler::shared().post(&otherQueue, slice);
    list.setRows(rowsOf(keys, false), false);

    const auto [turnsThatBuilt, turnsOfBoth] = test::turnsShared(
        [&] { return list.isBuilding() || otherSlices < 20; }, [&built] { return built; }, [&otherSlices] { return otherSlices; });
    QVERIFY(list.widget(keys.last()));
    QVERIFY(turnsThatBuilt > 1);
    QCOMPARE(turnsOfBoth, 0);
}

DOVERAZ_TEST_MAIN(tst_VirtualRowList)

#include "tst_VirtualRowList.moc"
