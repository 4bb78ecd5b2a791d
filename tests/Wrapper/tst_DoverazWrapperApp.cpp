/*
 * Runs the wrapper application inside the test process and checks its windows, its application
 * menu and its update check against a local test backend. The update tests steer the updater
 * through the feed URL in the user defaults: with a usable URL the menu command is enabled, and
 * triggering it fetches the feed and ends in a message box. Those defaults and the backend are
 * shared by all test functions, so they are reset before each one. Windows and menu items are
 * reached by object name or by type, so renaming an object in the application breaks the lookups
 * here.
 */
#include "App/BackendFixture.h"
#include "Doveraz/Root/DoverazAppRoot.h"
#include "Doveraz/Tickets/TicketChangeLedger.h"
#include "DoverazWrapper/CheckForUpdatesView.h"
#include "DoverazWrapper/CheckForUpdatesViewModel.h"
#include "DoverazWrapper/DoverazWrapperApp.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ViewEnvironment.h"
#include "Platform/Updates/SoftwareUpdater.h"
#include "support/TestMain.h"

#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Searches the application's top-level widgets anew on each call and gives null while no such box
// is visible, so it can be polled with QTRY_VERIFY until the result arrives.
QMessageBox *updateDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->objectName() == QStringLiteral("softwareUpdateDialog") && box->isVisible())
            return box;
    }
    return nullptr;
}

} // namespace

// Qt Test calls initTestCase() once and init() before every test function, and again before every
// row of a data-driven one. A test can therefore count on an empty feed URL at its start and needs
// to set only what it uses itself.
class tst_DoverazWrapperApp : public QObject
{
    Q_OBJECT

    BackendFixture m_fixture;
    // Refers into m_fixture, so it has to stay declared after it: members are initialised in order
    // of declaration.
    TestBackend &m_backend = m_fixture.backend;

    // Built on each call instead of stored, so it follows the base URL the backend reports at that
    // moment.
    QString feedURL() const { return m_backend.baseUrl() + QStringLiteral("/updates/feed.json"); }

    // Gives null if the menu or the action is missing. Each window has its own action, so the
    // window asked about matters.
    static QAction *checkAction(QMainWindow *window)
    {
        auto *menu = window->menuBar()->findChild<QMenu *>(QStringLiteral("applicationMenu"));
        return menu ? menu->findChild<QAction *>(QStringLiteral("checkForUpdatesAction")) : nullptr;
    }

private slots:
    void initTestCase()
    {
        // The feeds in checkTellsTheResult_data() are chosen around this number: 0.2.0 is above
        // it, 0.1.0 equal, 0.0.9 below.
        QApplication::setApplicationVersion(QStringLiteral("0.1.0"));
        m_fixture.start();
    }

    void init()
    {
        m_fixture.reset();
        // Without this, a URL set by an earlier test would leave the command enabled where
        // commandFollowsTheUpdatersFlag() expects it disabled at first.
        UserDefaults::standard().remove(SoftwareUpdater::feedURLKey);
    }

    void everyWindowHasItsOwnRootOverTheOneStore()
    {
        DoverazWrapperApp app;
        QPointer<QMainWindow> first = app.newWindow();
        QPointer<QMainWindow> second = app.newWindow();
        auto *firstRoot = qobject_cast<DoverazAppRoot *>(first->centralWidget());
        auto *secondRoot = qobject_cast<DoverazAppRoot *>(second->centralWidget());
        QVERIFY(firstRoot && secondRoot);
        QVERIFY(firstRoot->authManager() != secondRoot->authManager());
        // Contexts are compared by address, so a second context over the same store would fail the
        // checks below.
        ModelContext *context = &app.modelContainer()->mainContext();
        QCOMPARE(ViewEnvironment::value<ModelContext>(firstRoot, ViewEnvironment::modelContextKey), context);
        QCOMPARE(ViewEnvironment::value<ModelContext>(secondRoot, ViewEnvironment::modelContextKey), context);
        // One ticket ledger, of that context, for the ticket services of every window.
        TicketChangeLedger *ledger = app.ticketLedger();
        QVERIFY(ledger);
        QCOMPARE(ledger->context(), context);
        QCOMPARE(ViewEnvironment::value<TicketChangeLedger>(firstRoot, TicketChangeLedger::environmentKey), ledger);
        QCOMPARE(ViewEnvironment::value<TicketChangeLedger>(secondRoot, TicketChangeLedger::environmentKey), ledger);
        QVERIFY(QFileInfo::exists(app.modelContainer()->path()));
        // "New Window" opens a third one.
        first->findChild<QAction *>(QStringLiteral("newWindowAction"))->trigger();
        int windows = 0;
        // The && gives a bool, so each visible main window adds 1 and any other widget adds 0.
        for (QWidget *widget : QApplication::topLevelWidgets())
            windows += qobject_cast<QMainWindow *>(widget) && widget->isVisible();
        QCOMPARE(windows, 3);
    }

    void commandFollowsTheUpdatersFlag()
    {
        DoverazWrapperApp app;
        QPointer<QMainWindow> window = app.newWindow();
        const QList<QAction *> items = window->menuBar()->findChild<QMenu *>(QStringLiteral("applicationMenu"))->actions();
        // About, the update command, and Quit after a separator.
        QCOMPARE(items.size(), 4);
        QCOMPARE(items[0]->objectName(), QStringLiteral("aboutAction"));
        QCOMPARE(items[0]->text(), QStringLiteral("About Doveraz"));
        QVERIFY(items[2]->isSeparator());
        QCOMPARE(items[3]->objectName(), QStringLiteral("quitAction"));
        QCOMPARE(items[3]->text(), QStringLiteral("Quit Doveraz"));
        QCOMPARE(items[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        QAction *check = items[1];
        QCOMPARE(check, checkAction(window));
        QCOMPARE(check->text(), QStringLiteral("Check for Updates…"));

        QVERIFY(!app.updaterController()->canCheckForUpdates());
        QVERIFY(!check->isEnabled());
        // The event loop does not run between this change and the next check, so the change has to
        // reach the action synchronously, through the updater.
        UserDefaults::standard().setValue(SoftwareUpdater::feedURLKey, feedURL());
        QVERIFY(check->isEnabled());
        UserDefaults::standard().setValue(SoftwareUpdater::feedURLKey, QStringLiteral("not a feed"));
        QVERIFY(!check->isEnabled());
        delete window;
    }

    // Ctrl+Q in any window closes them all, each as its close button would.
    void quitClosesEveryWindow()
    {
        DoverazWrapperApp app;
        QPointer<QMainWindow> first = app.newWindow();
        QPointer<QMainWindow> second = app.newWindow();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        second->activateWindow();
        // A key press triggers a window's menu shortcut only while that window is active, hence
        // the wait before the click.
        QVERIFY(QTest::qWaitForWindowActive(second));
        QTest::keyClick(second, Qt::Key_Q, Qt::ControlModifier);
        // A QPointer turns null when its object is destroyed, so this waits for both windows to be
        // deleted, not merely hidden.
        QTRY_VERIFY(!first && !second);
    }

    // The test screen (1024x700) is smaller than a window's usual size: each
    // new window is reduced to fit it, frame and all, and sits below and
    // right of the one before, so that none hides another whole.
    void newWindowsOpenOnTheScreenCascaded()
    {
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect room = screen->availableGeometry();
        // The geometry checks below rest on this size; on another screen the test stops here
        // instead of failing later for an unclear reason.
        QCOMPARE(room.size(), QSize(1024, 700));
        DoverazWrapperApp app;
        QList<QPointer<QMainWindow>> windows{app.newWindow()};
        QVERIFY(QTest::qWaitForWindowExposed(windows.first()));
        // "New Window" opens the next ones, from the last.
        for (int i = 0; i < 2; ++i) {
            const int before = int(QApplication::topLevelWidgets().size());
            windows.last()->findChild<QAction *>(QStringLiteral("newWindowAction"))->trigger();
            QMainWindow *opened = nullptr;
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *window = qobject_cast<QMainWindow *>(widget);
                // The new window is the visible main window not yet in the list.
                if (window && !windows.contains(window) && window->isVisible())
                    opened = window;
            }
            QVERIFY2(opened, qPrintable(QStringLiteral("%1 top-level widgets before").arg(before)));
            windows.append(opened);
            QVERIFY(QTest::qWaitForWindowExposed(opened));
        }
        for (int i = 0; i < windows.size(); ++i) {
            const QRect frame = windows.at(i)->frameGeometry();
            QVERIFY2(room.contains(frame), qPrintable(QStringLiteral("window %1 at %2,%3 %4x%5").arg(i)
                                                         .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
            // A maximized window would also lie within the screen, so that way of fitting is ruled
            // out separately.
            QVERIFY(!windows.at(i)->isMaximized());
            if (i > 0) {
                // Both coordinates must grow: from 40,30 to 70,60 the step is 30,30 and passes,
                // while 70,30 gives 30,0 and fails.
                const QPoint step = frame.topLeft() - windows.at(i - 1)->frameGeometry().topLeft();
                QVERIFY2(step.x() > 0 && step.y() > 0, qPrintable(QStringLiteral("moved %1,%2").arg(step.x()).arg(step.y())));
            }
        }
        qDeleteAll(windows);
    }

    // A sheet that asks for more than the screen has (a fixed size, as the
    // error details ask for one) is cut down to it and moved onto it.
    void sheetsStayOnTheScreen()
    {
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        DoverazWrapperApp app;
        QPointer<QMainWindow> window = app.newWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The window's own, gone with it.
        auto *sheet = new QDialog(window);
        sheet->setWindowModality(Qt::WindowModal);
        // Only the height is too large for the 1024x700 screen: 900 has to shrink, while 700 wide
        // fits and must stay as it is. A fixed size is also the minimum size, so a plain resize
        // could not reduce it.
        sheet->setFixedSize(700, 900);
        sheet->open();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        QVERIFY2(room.contains(sheet->frameGeometry()), qPrintable(QStringLiteral("%1x%2 at %3,%4").arg(sheet->width())
                                                                  .arg(sheet->height()).arg(sheet->x()).arg(sheet->y())));
        QCOMPARE(sheet->width(), 700);
        delete window;
    }

    void commandShowsTheFlagAtStart()
    {
        // Set before the application exists, so the actions must take the flag's initial value; no
        // later change would enable them.
        UserDefaults::standard().setValue(SoftwareUpdater::feedURLKey, feedURL());
        DoverazWrapperApp app;
        QPointer<QMainWindow> first = app.newWindow();
        QPointer<QMainWindow> second = app.newWindow();
        QVERIFY(checkAction(first)->isEnabled());
        QVERIFY(checkAction(second)->isEnabled());
        delete first;
        delete second;
    }

    void viewModelMirrorsWithInitialValue()
    {
        SoftwareUpdater updater(QVersionNumber(0, 1, 0));
        // Made before start(), this one must pick up the change; the second, made afterwards, must
        // read the value already there.
        CheckForUpdatesViewModel before(&updater);
        QVERIFY(!before.canCheckForUpdates());
        UserDefaults::standard().setValue(SoftwareUpdater::feedURLKey, feedURL());
        updater.start();
        QVERIFY(before.canCheckForUpdates());
        CheckForUpdatesViewModel after(&updater);
        QVERIFY(after.canCheckForUpdates());
    }

    void checkTellsTheResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QString>("text");
        QTest::newRow("newer") << 200 << QByteArray("{\"version\":\"0.2.0\",\"url\":\"https://downloads.example.com/doveraz\"}")
                               << "A new version of Doveraz is available.";
        QTest::newRow("same") << 200 << QByteArray(R"({"version":"0.1.0"})") << "Doveraz is up to date.";
        QTest::newRow("older") << 200 << QByteArray(R"({"version":"0.0.9"})") << "Doveraz is up to date.";
        // Valid JSON with status 200 but no "version", so a successful reply alone does not count
        // as a result.
        QTest::newRow("unreadable feed") << 200 << QByteArray(R"({"latest":"1.0"})") << "Update check failed.";
        QTest::newRow("server error") << 500 << QByteArray("{}") << "Update check failed.";
    }

    void checkTellsTheResult()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, feed);
        QFETCH(QString, text);
        m_backend.setReply(QStringLiteral("GET"), QStringLiteral("/updates/feed.json"), status, feed);
        UserDefaults::standard().setValue(SoftwareUpdater::feedURLKey, feedURL());
        DoverazWrapperApp app;
        QPointer<QMainWindow> window = app.newWindow();
        // Created after the window, so changes during start-up are not counted. The two expected
        // signals are the flag going off as the check begins and on again when it ends.
        QSignalSpy flag(app.updaterController(), &SoftwareUpdater::canCheckForUpdatesChanged);

        checkAction(window)->trigger();
        // The reply arrives through the event loop, so the box is waited for.
        QTRY_VERIFY(updateDialog());
        QCOMPARE(updateDialog()->text(), text);
        QCOMPARE(m_backend.requests(QStringLiteral("GET"), QStringLiteral("/updates/feed.json")).size(), 1);
        // No check was possible while it ran; now one is again.
        QCOMPARE(flag.size(), 2);
        QVERIFY(checkAction(window)->isEnabled());
        if (feed.contains("downloads"))
            QVERIFY(updateDialog()->informativeText().contains(QStringLiteral("https://downloads.example.com/doveraz")));
        // Removed so that the next row's updateDialog() cannot find this row's box.
        delete updateDialog();
        delete window;
    }
};

DOVERAZ_TEST_MAIN(tst_DoverazWrapperApp)
#include "tst_DoverazWrapperApp.moc"
