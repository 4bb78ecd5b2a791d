#pragma once

#include <QCoro/QCoroTask>

#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVariantAnimation;

namespace doveraz {

class AuthenticationManager;

// The sign-in and registration screen. It takes the window's
// AuthenticationManager from the view environment and hands it the user of a
// successful passkey sign-in or registration (didLogin). One status line
// reports progress and errors; only the two action buttons are disabled while
// a ceremony runs. The e-mail address and passwords are never stored or logged.
class AuthenticationView : public QWidget
{
    Q_OBJECT

public:
    enum class AuthMode { login, register_ };
    enum class StatusColor { red, secondary };
    // What the passkey dialog is shown from (over its window, beside it);
    // none fails with noWindow.
    using KeyWindowProvider = std::function<QWidget *()>;

    explicit AuthenticationView(QWidget *parent = nullptr);

    // The manager of the view environment; null outside one.
    AuthenticationManager *authManager() const;

    // By default the screen itself while it is shown: the dialog hangs from the
    // screen's own window even while another application has the focus.
    void setKeyWindowProvider(KeyWindowProvider provider);

    AuthMode mode() const { return m_mode; }
    const QString &statusMessage() const { return m_statusMessage; }
    bool isLoading() const { return m_isLoading; }

    // Never throw: every failure ends in the status line.
    QCoro::Task<> signInWithPasskey();
    QCoro::Task<> createAccount();
    void toggleMode();

    // Red for a text containing "Error", else for one containing "match"
    // (both case-sensitive), else the secondary colour.
    static StatusColor statusLineColor(const QString &statusMessage);

private:
    void render();
    void setStatusMessage(const QString &message);
    void showFailure(const QString &prefix, const std::exception_ptr &error);
    void setLoading(bool loading);
    void bounceIcon();
    // Shows the current mode's form inside the mode's spring: the register
    // form comes in from (and goes out to) the trailing edge as it fades,
    // the login form fades.
    void showForm();

    AuthMode m_mode = AuthMode::login;
    QString m_email;
    QString m_password;
    QString m_confirmPassword;
    QString m_statusMessage;
    bool m_isLoading = false;
    KeyWindowProvider m_keyWindow;

    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QStackedWidget *m_forms = nullptr;
    QWidget *m_loginForm = nullptr;
    QWidget *m_registerForm = nullptr;
    QPushButton *m_passkeyButton = nullptr;
    QProgressBar *m_loginProgress = nullptr;
    QLineEdit *m_emailField = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLineEdit *m_confirmPasswordField = nullptr;
    QPushButton *m_createAccountButton = nullptr;
    QProgressBar *m_registerProgress = nullptr;
    QLabel *m_statusLine = nullptr;
    QLabel *m_switchPrompt = nullptr;
    QPushButton *m_switchButton = nullptr;
    QVariantAnimation *m_bounce = nullptr;
};

} // namespace doveraz
