// The sign-in screen driven as a user would: widgets found by name and
// clicked, against the test backend's relying party and the real software
// authenticator. Approvals are scripted, except where the dialog itself is
// clicked through. Pictures are saved when DOVERAZ_SCREENSHOT_DIR is set.

#include "App/BackendFixture.h"
#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Account/AuthenticationView.h"
#include "Doveraz/Account/WebAuthnService.h"
#include "Doveraz/Root/DoverazAppRoot.h"
#include "Doveraz/Root/VezaveduFileBrowserView.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Passkeys/PasskeyApprovalDialog.h"
#include "Platform/Passkeys/PasskeyAuthorizationController.h"
#include "Platform/Passkeys/PlatformPasskeyAuthenticator.h"
#include "Platform/Passkeys/ScriptedPasskeyApproval.h"
#include "Platform/UI/ViewAnimation.h"
#include "Platform/UI/ViewEnvironment.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include "AuthenticationScreen.h"
#include "TokenRefusingStore.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QScopeGuard>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

using namespace doveraz;
using namespace doveraz::test;
using Reply = ScriptedPasskeyApproval::Reply;

namespace {

const QString registerBegin = QStringLiteral("/users/webauthn/register/begin");

// Lets pending layout requests run first, so the picture shows the laid-out screen.
void shoot(QWidget *widget, const QString &name)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    maybeSaveScreenshot(widget, name);
}

// The root view's screen switched to Sign Up and filled in.
void fillSignUp(AuthenticationView *view, const QString &email, const QString &password)
{
    view->findChild<QPushButton *>(QStringLiteral("switchModeButton"))->click();
    view->findChild<QLineEdit *>(QStringLiteral("emailField"))->setText(email);
    view->findChild<QLineEdit *>(QStringLiteral("passwordField"))->setText(password);
    view->findChild<QLineEdit *>(QStringLiteral("confirmPasswordField"))->setText(password);
}

PasskeyApprovalDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<PasskeyApprovalDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class tst_AuthenticationView : public QObject
{
    Q_OBJECT

    BackendFixture m_fixture;
    TestBackend &m_backend = m_fixture.backend;
    std::shared_ptr<ScriptedPasskeyApproval> m_approval = std::make_shared<ScriptedPasskeyApproval>();

    void registerAccount(const QString &email)
    {
        QWidget anchor;
        test::waitFor(WebAuthnService::shared().registerUser({email, QStringLiteral("pw"), email}, &anchor));
        test::waitFor(WebAuthnService::shared().logout());
        m_approval->clear();
    }

private slots:
    void initTestCase() { m_fixture.start(); }

    void init()
    {
        m_fixture.reset();
        m_approval->clear();
        PasskeyApproval::setShared(m_approval);
        test::waitFor(m_fixture.credentials->remove(PlatformPasskeyAuthenticator::storeKey(QStringLiteral("localhost"))));
    }

    void startsInLoginMode()
    {
        // The hidden, empty status line is given no negative size.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("setMinimumSize|setMaximumSize")));
        AuthenticationScreen screen;
        QCOMPARE(screen.view->mode(), AuthenticationView::AuthMode::login);
        QCOMPARE(screen.find<QLabel>(QStringLiteral("authTitle"))->text(), QStringLiteral("Welcome Back"));
        QVERIFY(screen.find<QLabel>(QStringLiteral("authSubtitle"))->isVisible());
        QCOMPARE(screen.button(QStringLiteral("passkeyButton"))->text(), QStringLiteral("Authenticate with Passkey"));
        QCOMPARE(screen.find<QLabel>(QStringLiteral("switchPrompt"))->text(), QStringLiteral("New to Doveraz?"));
        QCOMPARE(screen.button(QStringLiteral("switchModeButton"))->text(), QStringLiteral("Sign Up"));
        QVERIFY(screen.status().isEmpty());
        QVERIFY(!screen.find<QProgressBar>(QStringLiteral("loginProgress"))->isVisible());
        QCOMPARE(screen.view->findChild<QWidget *>(QStringLiteral("authenticationContent"))->size(), QSize(400, 500));
        shoot(&screen.window, QStringLiteral("authentication-login.png"));
    }

    void togglingClearsStatusAndPasswords()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("setMinimumSize|setMaximumSize")));
        AuthenticationScreen screen;
        screen.toRegister();
        QCOMPARE(screen.find<QLabel>(QStringLiteral("authTitle"))->text(), QStringLiteral("Create Account"));
        QVERIFY(!screen.find<QLabel>(QStringLiteral("authSubtitle"))->isVisible());
        QCOMPARE(screen.button(QStringLiteral("switchModeButton"))->text(), QStringLiteral("Sign In"));
        QCOMPARE(screen.find<QLabel>(QStringLiteral("switchPrompt"))->text(), QStringLiteral("Already have an account?"));
        screen.fill(QStringLiteral("ada@example.com"), QStringLiteral("a"), QStringLiteral("b"));
        screen.click(QStringLiteral("createAccountButton"));
        QCOMPARE(screen.status(), QStringLiteral("Passwords do not match."));

        screen.click(QStringLiteral("switchModeButton"));
        QVERIFY(screen.find<QLabel>(QStringLiteral("authSubtitle"))->isVisible());
        QVERIFY(screen.status().isEmpty());
        screen.click(QStringLiteral("switchModeButton"));
        QCOMPARE(screen.field(QStringLiteral("emailField"))->text(), QStringLiteral("ada@example.com"));
        QVERIFY(screen.field(QStringLiteral("passwordField"))->text().isEmpty());
        QVERIFY(screen.field(QStringLiteral("confirmPasswordField"))->text().isEmpty());
        QCOMPARE(screen.field(QStringLiteral("passwordField"))->echoMode(), QLineEdit::Password);
    }

    // The forms pass each other inside the mode's spring: the register form
    // comes in from the trailing edge as it fades in, and goes back out there
    // as it fades out. The animations are stepped by hand (pictures of the
    // steps when asked), so nothing waits for them.
    void modeChangeMovesTheRegisterForm()
    {
        ViewAnimation::setEnabled(true);
        const auto off = qScopeGuard([] { ViewAnimation::setEnabled(false); });
        AuthenticationScreen screen;
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        QWidget *forms = screen.find<QWidget>(QStringLiteral("authForms"));
        QWidget *form = screen.find<QWidget>(QStringLiteral("registerForm"));
        const ViewTiming spring = ViewTiming::spring(0.5, 0.85);

        screen.toRegister();
        QVERIFY(form->isVisible());
        QPropertyAnimation *move = ViewAnimation::running(form, "pos");
        QPropertyAnimation *fade = ViewAnimation::running(form->graphicsEffect(), "opacity");
        QVERIFY(move && fade);
        QCOMPARE(move->duration(), spring.durationMs);
        QCOMPARE(fade->duration(), spring.durationMs);
        QPointer<QLabel> leaving = screen.find<QLabel>(QStringLiteral("leavingForm"));
        QPropertyAnimation *leavingFade = ViewAnimation::running(leaving->graphicsEffect(), "opacity");
        QVERIFY(leavingFade);
        QVERIFY(!ViewAnimation::running(leaving, "pos"));   // the login form only fades
        for (QPropertyAnimation *animation : {move, fade, leavingFade})
            animation->pause();
        int lastX = forms->width() + 1;
        for (const int ms : {0, 60, 120, 240, 480}) {
            for (QPropertyAnimation *animation : {move, fade, leavingFade})
                animation->setCurrentTime(ms);
            const auto opacity = static_cast<QGraphicsOpacityEffect *>(form->graphicsEffect())->opacity();
            // A spring may swing a hair past its rest.
            QVERIFY2(form->x() < lastX && form->x() > -6, qPrintable(QString::number(form->x())));
            QCOMPARE(opacity > 0.0, ms > 0);
            lastX = form->x();
            shoot(&screen.window, QStringLiteral("authentication-to-register-%1ms.png").arg(ms, 3, 10, QLatin1Char('0')));
        }
        QVERIFY(leaving->graphicsEffect()->property("opacity").toDouble() < 0.5);
        for (QPropertyAnimation *animation : {move, fade, leavingFade})
            animation->setCurrentTime(spring.durationMs);
        QCOMPARE(form->pos(), QPoint(0, 0));
        QTRY_VERIFY(!form->graphicsEffect());   // drawn straight onto the window again
        QTRY_VERIFY(!leaving);   // the login form's picture went with its fade

        // Back to sign-in: the register form's picture moves out to the trailing edge.
        screen.click(QStringLiteral("switchModeButton"));
        leaving = screen.find<QLabel>(QStringLiteral("leavingForm"));
        QPropertyAnimation *out = ViewAnimation::running(leaving, "pos");
        QVERIFY(out);
        QCOMPARE(out->endValue().toPoint(), QPoint(forms->width(), 0));
        QVERIFY(ViewAnimation::running(leaving->graphicsEffect(), "opacity"));
        QVERIFY(screen.find<QWidget>(QStringLiteral("loginForm"))->isVisible());
        QVERIFY(!ViewAnimation::running(screen.find<QWidget>(QStringLiteral("loginForm")), "pos"));
    }

    void createAccountEnabling_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("all empty") << "" << "" << "" << false;
        QTest::newRow("no email") << "" << "pw" << "pw" << false;
        QTest::newRow("no password") << "a@b.c" << "" << "pw" << false;
        QTest::newRow("no confirmation") << "a@b.c" << "pw" << "" << false;
        QTest::newRow("all filled") << "a@b.c" << "pw" << "pw" << true;
        QTest::newRow("blanks count as filled") << "   " << " " << " " << true;
        QTest::newRow("different passwords") << "a@b.c" << "pw" << "other" << true;
    }

    void createAccountEnabling()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(bool, enabled);
        AuthenticationScreen screen;
        screen.toRegister();
        screen.fill(email, password, confirmation);
        QCOMPARE(screen.button(QStringLiteral("createAccountButton"))->isEnabled(), enabled);
    }

    void statusColour_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("red");
        QTest::newRow("login error") << "Login Error: The operation couldn't be completed." << true;
        QTest::newRow("registration error") << "Registration Error: x" << true;
        QTest::newRow("passwords differ") << "Passwords do not match." << true;
        QTest::newRow("match anywhere") << "no match found" << true;
        QTest::newRow("lower-case error") << "an error happened" << false;
        QTest::newRow("capital Match") << "Match" << false;
        QTest::newRow("authenticating") << "Authenticating..." << false;
        QTest::newRow("creating") << "Creating account..." << false;
        QTest::newRow("signed in") << "Successfully logged in with Passkey!" << false;
        QTest::newRow("created") << "Account created!" << false;
    }

    void statusColour()
    {
        QFETCH(QString, message);
        QFETCH(bool, red);
        QCOMPARE(AuthenticationView::statusLineColor(message) == AuthenticationView::StatusColor::red, red);
    }

    // Different passwords: the message in red, no progress, the button still
    // enabled, nothing sent.
    void mismatchSendsNothing()
    {
        AuthenticationScreen screen;
        screen.toRegister();
        screen.fill(QStringLiteral("ada@example.com"), QStringLiteral("secret"), QStringLiteral("secreT"));
        screen.click(QStringLiteral("createAccountButton"));
        QCOMPARE(screen.status(), QStringLiteral("Passwords do not match."));
        QCOMPARE(screen.statusColor(), QColor(0xE0, 0x2B, 0x2B));
        QVERIFY(!screen.view->isLoading());
        QVERIFY(!screen.find<QProgressBar>(QStringLiteral("registerProgress"))->isVisible());
        QVERIFY(screen.button(QStringLiteral("createAccountButton"))->isEnabled());
        QVERIFY(m_backend.requests().isEmpty());
        shoot(&screen.window, QStringLiteral("authentication-register-mismatch.png"));
    }

    // Canonically equivalent passwords match, and the fields go as typed.
    void composedAndDecomposedPasswordsMatch()
    {
        AuthenticationScreen screen;
        screen.toRegister();
        const QString composed = QStringLiteral("caf\u00e9");
        const QString decomposed = QStringLiteral("cafe\u0301");
        screen.fill(QStringLiteral("  grace@example.com "), composed, decomposed);
        screen.click(QStringLiteral("createAccountButton"));
        QTRY_COMPARE(screen.status(), QStringLiteral("Account created!"));
        QCOMPARE(screen.manager.status(), AuthStatus::authenticated);
        QCOMPARE(screen.manager.currentUser()->username, QStringLiteral("  grace@example.com "));
        const Json body = parseJson(m_backend.lastRequest(QStringLiteral("POST"), registerBegin)->body);
        QCOMPARE(body.at("email"), Json("  grace@example.com "));
        QCOMPARE(body.at("username"), Json("  grace@example.com "));
        QCOMPARE(body.at("password"), Json(composed.toStdString()));
        QVERIFY(!screen.view->isLoading());
    }

    void signInSucceeds()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        AuthenticationScreen screen;
        screen.click(QStringLiteral("passkeyButton"));
        QTRY_COMPARE(screen.status(), QStringLiteral("Successfully logged in with Passkey!"));
        QCOMPARE(screen.manager.status(), AuthStatus::authenticated);
        QCOMPARE(screen.manager.currentUser()->email, std::optional<QString>(QStringLiteral("grace@example.com")));
        QVERIFY(screen.button(QStringLiteral("passkeyButton"))->isEnabled());
        QCOMPARE(m_approval->requests().at(0).anchor.data(), &screen.window);
    }

    void failuresEndInTheStatusLine_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("console");   // what happened, when the screen stays generic
        QTest::newRow("no key window") << "noWindow"
                                       << "Login Error: The operation couldn't be completed. (Doveraz.WebAuthnError error 5.)"
                                       << "";
        QTest::newRow("dialog cancelled") << "cancel"
                                          << "Login Error: The operation couldn't be completed. (Doveraz.WebAuthnError error 0.)"
                                          << "";
        QTest::newRow("finish refused") << "finish401"
                                        << "Login Error: The operation couldn't be completed. (Doveraz.NetworkError error 0.)"
                                        << "Login Error: The server answered 401 Unauthorized";
        // A begin request that fails is the ceremony's own error, whatever it carries.
        QTest::newRow("begin unreachable") << "unreachable"
                                           << "Login Error: The operation couldn't be completed. (Doveraz.WebAuthnError error 1.)"
                                           << "";
        // A finish that fails below HTTP says what happened on the screen itself.
        QTest::newRow("backend gone before the finish") << "finishUnreachable"
                                                         << "Login Error: Could not connect to %1 (connection refused)"
                                                         << "";
    }

    void failuresEndInTheStatusLine()
    {
        QFETCH(QString, fault);
        QFETCH(QString, status);
        QFETCH(QString, console);
        registerAccount(QStringLiteral("grace@example.com"));
        m_backend.clearRequests();
        Console::Capture capture;
        const int port = m_backend.port();
        const auto restart = qScopeGuard([&] {
            if (!m_backend.isRunning())
                m_backend.start(port);
        });
        AuthenticationScreen screen;
        if (fault == QLatin1String("noWindow"))
            screen.view->setKeyWindowProvider([] { return nullptr; });
        else if (fault == QLatin1String("cancel"))
            m_approval->enqueue({Reply::cancel, 0, {}, {}});
        else if (fault == QLatin1String("unreachable"))
            BackendFixture::useBackend(BackendFixture::closedPortURL());
        else if (fault == QLatin1String("finishUnreachable")) {
            // The backend stops once the passkey has signed, before the finish is sent.
            m_approval->enqueue({Reply::approve, 0, {}, [this](PasskeyAuthorization &) { m_backend.stop(); }});
            status = status.arg(QStringLiteral("127.0.0.1:") + QString::number(m_backend.port()));
        } else
            m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/users/webauthn/login/finish"), BackendReply::json(401, "{}"));
        screen.click(QStringLiteral("passkeyButton"));
        QTRY_VERIFY(!screen.view->isLoading());
        QCOMPARE(screen.status(), status);
        QCOMPARE(capture.lines().contains(console), !console.isEmpty());
        QCOMPARE(screen.statusColor(), QColor(0xE0, 0x2B, 0x2B));
        QVERIFY(screen.button(QStringLiteral("passkeyButton"))->isEnabled());
        QCOMPARE(screen.manager.status(), AuthStatus::loading);
        if (fault == QLatin1String("noWindow"))
            QVERIFY(m_backend.requests().isEmpty());
        if (fault == QLatin1String("cancel"))
            shoot(&screen.window, QStringLiteral("authentication-login-error.png"));
    }

    void tokenThatCannotBeStoredIsNoSignIn()
    {
        CredentialStore::setShared(std::make_shared<TokenRefusingStore>());
        AuthenticationScreen screen;
        screen.toRegister();
        screen.fill(QStringLiteral("grace@example.com"), QStringLiteral("pw"), QStringLiteral("pw"));
        screen.click(QStringLiteral("createAccountButton"));
        QTRY_VERIFY(!screen.view->isLoading());
        CredentialStore::setShared(m_fixture.credentials);
        QCOMPARE(screen.status(), QStringLiteral("Registration Error: The keyring refused to save “authToken”."));
        QCOMPARE(screen.manager.status(), AuthStatus::loading);
        QVERIFY(!screen.manager.currentUser());
    }

    // "Sign In" while a registration runs: the login form waits with a disabled
    // button, then shows the registration's outcome.
    void switchingWhileARegistrationRuns()
    {
        m_approval->setStanding({Reply::silent, 0, {}, {}});
        AuthenticationScreen screen;
        screen.toRegister();
        screen.fill(QStringLiteral("grace@example.com"), QStringLiteral("pw"), QStringLiteral("pw"));
        screen.click(QStringLiteral("createAccountButton"));
        QCOMPARE(screen.status(), QStringLiteral("Creating account..."));
        QTRY_COMPARE(m_approval->requests().size(), 1);

        screen.click(QStringLiteral("switchModeButton"));
        QCOMPARE(screen.view->mode(), AuthenticationView::AuthMode::login);
        QVERIFY(screen.status().isEmpty());
        QVERIFY(!screen.button(QStringLiteral("passkeyButton"))->isEnabled());
        QVERIFY(screen.find<QProgressBar>(QStringLiteral("loginProgress"))->isVisible());

        WebAuthnService::resetShared();   // ends the waiting registration
        QTRY_VERIFY(!screen.view->isLoading());
        QVERIFY(screen.status().startsWith(QStringLiteral("Registration Error: ")));
        QVERIFY(screen.button(QStringLiteral("passkeyButton"))->isEnabled());
    }

    // The real approval dialog, window-modal over the screen, clicked through.
    void approvalDialogClickedThrough()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        registerAccount(QStringLiteral("alan@example.com"));
        PasskeyApproval::setShared(nullptr);
        AuthenticationScreen screen;
        screen.click(QStringLiteral("passkeyButton"));
        QTRY_VERIFY(openDialog());
        PasskeyApprovalDialog *dialog = openDialog();
        QCOMPARE(dialog->parentWidget(), &screen.window);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("passkeyApprovalTitle"))->text(),
                 QStringLiteral("Sign in to “localhost” with your passkey?"));
        auto *accounts = dialog->findChild<QListWidget *>(QStringLiteral("passkeyAccountList"));
        QVERIFY(accounts);
        QCOMPARE(accounts->count(), 2);
        accounts->setCurrentRow(1);
        shoot(dialog, QStringLiteral("passkey-approval-chooser.png"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("passkeyContinueButton")), Qt::LeftButton);
        QTRY_COMPARE(screen.status(), QStringLiteral("Successfully logged in with Passkey!"));
        QCOMPARE(screen.manager.currentUser()->email, std::optional<QString>(QStringLiteral("alan@example.com")));

        // Cancel ends in the status line.
        screen.click(QStringLiteral("passkeyButton"));
        QTRY_VERIFY(openDialog());
        QTest::mouseClick(openDialog()->findChild<QPushButton *>(QStringLiteral("passkeyCancelButton")), Qt::LeftButton);
        QTRY_VERIFY(!screen.view->isLoading());
        QVERIFY(screen.status().startsWith(QStringLiteral("Login Error: ")));
    }

    // Another window has the focus when the user signs in (as another
    // application would): the question still hangs from the screen's window.
    void signInWhileAnotherWindowHasTheFocus()
    {
        registerAccount(QStringLiteral("grace@example.com"));
        AuthenticationScreen screen(true);
        QWidget other;
        other.setWindowTitle(QStringLiteral("another application"));
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);
        screen.click(QStringLiteral("passkeyButton"));
        QTRY_COMPARE(screen.status(), QStringLiteral("Successfully logged in with Passkey!"));
        QCOMPARE(m_approval->requests().at(0).anchor->window(), &screen.window);
    }

    // The real dialog for a sign-up sits beside the form, leaving the fields
    // it is about in view, and hangs from the screen's window.
    void approvalDialogLeavesTheFormInView()
    {
        PasskeyApproval::setShared(nullptr);
        AuthenticationScreen screen(true);
        screen.window.move(0, 0);
        screen.toRegister();
        screen.fill(QStringLiteral("grace@example.com"), QStringLiteral("pw"), QStringLiteral("pw"));
        screen.click(QStringLiteral("createAccountButton"));
        QTRY_VERIFY(openDialog());
        PasskeyApprovalDialog *dialog = openDialog();
        QCOMPARE(dialog->parentWidget(), &screen.window);
        QRect fields;
        for (const QString &name : {QStringLiteral("emailField"), QStringLiteral("passwordField"), QStringLiteral("confirmPasswordField")}) {
            QLineEdit *field = screen.field(name);
            fields |= QRect(field->mapToGlobal(QPoint(0, 0)), field->size());
        }
        const QRect available = dialog->screen()->availableGeometry();
        QVERIFY2(!dialog->frameGeometry().intersects(fields), qPrintable(QStringLiteral("dialog %1,%2 %3x%4 over the fields %5,%6 %7x%8")
                     .arg(dialog->x()).arg(dialog->y()).arg(dialog->width()).arg(dialog->height())
                     .arg(fields.x()).arg(fields.y()).arg(fields.width()).arg(fields.height())));
        QVERIFY(available.contains(dialog->frameGeometry()));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("passkeyContinueButton")), Qt::LeftButton);
        QTRY_COMPARE(screen.status(), QStringLiteral("Account created!"));
    }

    // Log Out while the backend takes the request and never answers: the
    // entry waits disabled, and the sign-in screen is back within the limit.
    void logOutAgainstASilentBackend()
    {
        WebAuthnService::shared().setLogoutTimeLimit(std::chrono::milliseconds(300));
        DoverazAppRoot root;
        root.show();
        QTRY_VERIFY(root.findChild<AuthenticationView *>());
        auto *view = root.findChild<AuthenticationView *>();
        fillSignUp(view, QStringLiteral("grace@example.com"), QStringLiteral("pw"));
        view->findChild<QPushButton *>(QStringLiteral("createAccountButton"))->click();
        QTRY_VERIFY(root.findChild<VezaveduFileBrowserView *>());

        m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/users/logout"),
                               BackendReply::stream({{R"("Logged out")", std::chrono::minutes(10)}}));
        auto *logOut = root.findChild<QToolButton *>(QStringLiteral("settingsMenuButton"))->menu()->findChild<QAction *>(QStringLiteral("logOutAction"));
        logOut->trigger();
        QVERIFY(!logOut->isEnabled());
        logOut->trigger();   // a second click while it waits does nothing
        QTRY_VERIFY(root.findChild<AuthenticationView *>());
        QVERIFY(!m_fixture.storedToken());
        QCOMPARE(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/users/logout")).size(), 1);
        WebAuthnService::shared().setLogoutTimeLimit(std::chrono::seconds(5));
    }

    // A new user: Sign Up, Create Account (the dialog clicked through), the
    // workspace; Log Out, then Authenticate with Passkey back into it.
    void newUserSignsUpLogsOutAndSignsIn()
    {
        PasskeyApproval::setShared(nullptr);
        Console::Capture console;
        DoverazAppRoot root;
        root.resize(900, 620);
        root.show();
        QTRY_VERIFY(root.findChild<AuthenticationView *>());
        auto *view = root.findChild<AuthenticationView *>();
        fillSignUp(view, QStringLiteral("new.user@example.com"), QStringLiteral("s3cret-passw0rd"));
        shoot(&root, QStringLiteral("app-register.png"));
        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("createAccountButton")), Qt::LeftButton);
        QTRY_VERIFY(openDialog());
        QCOMPARE(openDialog()->findChild<QLabel *>(QStringLiteral("passkeyApprovalDetail"))->text(),
                 QStringLiteral("A passkey for the account “new.user@example.com” will be saved in your keyring."));
        shoot(openDialog(), QStringLiteral("passkey-approval-register.png"));
        QTest::mouseClick(openDialog()->findChild<QPushButton *>(QStringLiteral("passkeyContinueButton")), Qt::LeftButton);
        QTRY_VERIFY(root.findChild<VezaveduFileBrowserView *>());
        QTRY_VERIFY(!root.findChild<AuthenticationView *>());
        QCOMPARE(root.authManager()->currentUser()->email, std::optional<QString>(QStringLiteral("new.user@example.com")));
        const std::optional<QString> firstToken = m_fixture.storedToken();
        QVERIFY(firstToken);

        auto *settings = root.findChild<QToolButton *>(QStringLiteral("settingsMenuButton"));
        settings->menu()->findChild<QAction *>(QStringLiteral("logOutAction"))->trigger();
        QTRY_VERIFY(root.findChild<AuthenticationView *>());
        QVERIFY(!m_fixture.storedToken());

        view = root.findChild<AuthenticationView *>();
        // As a user's click would, bring the window back to the front first.
        root.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &root);
        QTest::mouseClick(view->findChild<QPushButton *>(QStringLiteral("passkeyButton")), Qt::LeftButton);
        QTRY_VERIFY(openDialog());
        QTest::mouseClick(openDialog()->findChild<QPushButton *>(QStringLiteral("passkeyContinueButton")), Qt::LeftButton);
        QTRY_VERIFY(root.findChild<VezaveduFileBrowserView *>());
        const std::optional<QString> secondToken = m_fixture.storedToken();
        QVERIFY(secondToken && secondToken != firstToken);
        QVERIFY(!console.lines().join(QLatin1Char('\n')).contains(QStringLiteral("s3cret")));
    }
};

DOVERAZ_TEST_MAIN(tst_AuthenticationView)
#include "tst_AuthenticationView.moc"
