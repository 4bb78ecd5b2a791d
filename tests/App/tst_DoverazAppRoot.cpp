/*
 * Drives the application's root window against a test backend and watches which of three screens
 * it shows: progress, sign-in or file browser. A new window asks GET /users/me once; the answer
 * picks the next screen, and from then on the window's own AuthenticationManager moves it, through
 * didLogin() or the log-out action. The tests find the views by type or object name and count the
 * session checks in the backend's log. That count relies on init(), which empties the log before
 * each test, and a token must be stored before the window is made.
 */
#include "App/BackendFixture.h"
#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Account/AuthenticationView.h"
#include "Doveraz/Root/DoverazAppRoot.h"
#include "Doveraz/Root/VezaveduFileBrowserView.h"
#include "Platform/UI/ViewEnvironment.h"
#include "support/TestMain.h"
#include "support/routes/AccountRoutes.h"

#include <QLabel>
#include <QMenu>
#include <QToolButton>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

class tst_DoverazAppRoot : public QObject
{
    Q_OBJECT

    BackendFixture m_fixture;
    // Bound to the fixture's backend, so m_fixture has to stay declared above it.
    TestBackend &m_backend = m_fixture.backend;

    void storeToken(const std::optional<QString> &token) { m_fixture.storeToken(token); }

    int sessionChecks() const { return int(m_backend.requests(QStringLiteral("GET"), QStringLiteral("/users/me")).size()); }

    static QStringList visibleTexts(const QWidget *root)
    {
        QStringList texts;
        for (const QLabel *label : root->findChildren<QLabel *>()) {
            // isVisible() is false as long as any parent is hidden, so labels on screens not shown
            // do not count.
            if (label->isVisible() && !label->text().isEmpty())
                texts << label->text();
        }
        return texts;
    }

    // Works through the action itself, so the menu need not be opened. A failed QVERIFY leaves
    // this helper only; the calling test goes on to its own wait for the sign-in screen.
    static void logOut(QWidget *root)
    {
        auto *button = root->findChild<QToolButton *>(QStringLiteral("settingsMenuButton"));
        QVERIFY(button);
        // The menu shows its icon only; its help text names it.
        QCOMPARE(button->toolTip(), QStringLiteral("Settings & Tools"));
        auto *logOutAction = button->menu()->findChild<QAction *>(QStringLiteral("logOutAction"));
        QVERIFY(logOutAction);
        QCOMPARE(logOutAction->text(), QStringLiteral("Log Out"));
        logOutAction->trigger();
    }

private slots:
    void initTestCase() { m_fixture.start(); }
    void init() { m_fixture.reset(); }

    void showsConnectingUntilTheCheckEnds()
    {
        // The answer is held back, so the window stays on the progress screen meanwhile.
        BackendReply slow = BackendReply::json(401, {});
        // The 1500 ms must outlast the checks made on the progress screen, yet end within the five
        // seconds a QTRY macro waits by default.
        slow.chunks = {{R"({"error":true})", 1500ms}};
        m_backend.enqueueReply(QStringLiteral("GET"), QStringLiteral("/users/me"), slow);

        DoverazAppRoot root;
        root.resize(800, 600);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QTRY_COMPARE(sessionChecks(), 1);

        auto *connecting = root.findChild<QWidget *>(QStringLiteral("connectingView"));
        QVERIFY(connecting);
        QCOMPARE(connecting->geometry(), root.rect());
        QCOMPARE(visibleTexts(&root), QStringList({QStringLiteral("Connecting to Doveraz...")}));
        QVERIFY(!ViewEnvironment::value(connecting, AuthenticationManager::environmentKey));
        QVERIFY(!root.findChild<AuthenticationView *>());

        // The new screen may be there before the old view is destroyed, so the two are waited for
        // one after the other.
        QTRY_VERIFY(root.findChild<AuthenticationView *>());
        QTRY_VERIFY(!root.findChild<QWidget *>(QStringLiteral("connectingView")));
    }

    void signedOutEndsOnTheSignInScreen_data()
    {
        QTest::addColumn<bool>("backendAnswers");
        QTest::newRow("401") << true;
        QTest::newRow("closed port") << false;
    }

    void signedOutEndsOnTheSignInScreen()
    {
        QFETCH(bool, backendAnswers);
        // Has to come before the window is made, as it also resets the shared account service. The
        // next init() points the setting back at the backend.
        if (!backendAnswers)
            BackendFixture::useBackend(BackendFixture::closedPortURL());
        storeToken(QStringLiteral("rejected"));

        DoverazAppRoot root;
        root.show();
        QTRY_VERIFY(root.findChild<AuthenticationView *>());
        auto *signIn = root.findChild<AuthenticationView *>();
        QCOMPARE(signIn->authManager(), root.authManager());
        QCOMPARE(root.authManager()->status(), AuthStatus::unauthenticated);
        QVERIFY(!root.authManager()->errorMessage());
        // The failed check shows no error: the screen's status line stays hidden.
        QVERIFY(!root.findChild<QLabel *>(QStringLiteral("statusLine"))->isVisible());
        // With the closed port the check goes to another address, so the backend's log stays
        // empty: 0 instead of 1.
        QCOMPARE(sessionChecks(), backendAnswers ? 1 : 0);
    }

    void signInAndLogOutNeedNoNewCheck()
    {
        DoverazAppRoot root;
        root.show();
        QTRY_VERIFY(root.findChild<AuthenticationView *>());
        // The check goes out even with no token stored.
        QCOMPARE(sessionChecks(), 1);

        // What the sign-in screen does after a passkey sign-in.
        storeToken(QString::fromLatin1(testSessionToken));
        CurrentUser user;
        user.username = QString::fromLatin1(testUsername);
        root.authManager()->didLogin(user);
        QTRY_VERIFY(root.findChild<VezaveduFileBrowserView *>());
        QTRY_VERIFY(!root.findChild<AuthenticationView *>());
        QCOMPARE(root.findChild<VezaveduFileBrowserView *>()->authManager(), root.authManager());

        logOut(&root);
        QTRY_VERIFY(root.findChild<AuthenticationView *>());
        QTRY_VERIFY(!root.findChild<VezaveduFileBrowserView *>());
        QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/users/logout")).size(), 1);
        // A token was stored above, so an empty store here shows that the log-out removed it.
        QVERIFY(!m_fixture.storedToken());
        QCOMPARE(sessionChecks(), 1);
    }

    void storedSessionOpensTheWorkspace()
    {
        storeToken(QString::fromLatin1(testSessionToken));
        DoverazAppRoot root;
        root.show();
        QTRY_VERIFY(root.findChild<VezaveduFileBrowserView *>());
        QCOMPARE(root.authManager()->currentUser()->username, QString::fromLatin1(testUsername));
        QCOMPARE(sessionChecks(), 1);
    }

    void windowsAreIndependent()
    {
        storeToken(std::nullopt);
        DoverazAppRoot first;
        DoverazAppRoot second;
        first.show();
        second.show();
        QTRY_VERIFY(first.findChild<AuthenticationView *>());
        QTRY_VERIFY(second.findChild<AuthenticationView *>());
        QCOMPARE(sessionChecks(), 2);
        QVERIFY(first.authManager() != second.authManager());

        CurrentUser user;
        user.username = QStringLiteral("ada");
        first.authManager()->didLogin(user);
        QTRY_VERIFY(first.findChild<VezaveduFileBrowserView *>());
        // Both windows use one credential store and one backend, yet the sign-in told to the first
        // manager must not reach the second.
        QCOMPARE(second.authManager()->status(), AuthStatus::unauthenticated);
        QVERIFY(second.findChild<AuthenticationView *>());
        QCOMPARE(sessionChecks(), 2);
    }
};

DOVERAZ_TEST_MAIN(tst_DoverazAppRoot)
#include "tst_DoverazAppRoot.moc"
