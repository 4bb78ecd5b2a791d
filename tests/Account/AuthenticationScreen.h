#pragma once

// The sign-in screen in a window with its manager, as the root view sets it
// up, and the ways a test drives it: widgets found by name and clicked.

#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Account/AuthenticationView.h"
#include "Platform/UI/ViewEnvironment.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QtTest>

namespace doveraz::test {

// A window holding the screen with its manager, as the root view sets it up.
struct AuthenticationScreen
{
    QWidget window;
    AuthenticationManager manager;
    AuthenticationView *view = new AuthenticationView(&window);

    // ownKeyWindow: the screen finds its window itself, as in the application.
    explicit AuthenticationScreen(bool ownKeyWindow = false)
    {
        ViewEnvironment::setValue(view, AuthenticationManager::environmentKey, &manager);
        if (!ownKeyWindow)
            view->setKeyWindowProvider([this] { return &window; });
        window.resize(480, 560);
        view->resize(480, 560);
        window.show();
    }

    template<typename T>
    T *find(const QString &name) const
    {
        T *widget = view->findChild<T *>(name);
        if (!widget)
            qFatal("no widget %s", qPrintable(name));
        return widget;
    }

    QPushButton *button(const QString &name) const { return find<QPushButton>(name); }
    QLineEdit *field(const QString &name) const { return find<QLineEdit>(name); }
    QString status() const { return find<QLabel>(QStringLiteral("statusLine"))->isVisibleTo(view) ? find<QLabel>(QStringLiteral("statusLine"))->text() : QString(); }
    QColor statusColor() const { return find<QLabel>(QStringLiteral("statusLine"))->palette().color(QPalette::WindowText); }

    void toRegister()
    {
        if (view->mode() == AuthenticationView::AuthMode::login)
            QTest::mouseClick(button(QStringLiteral("switchModeButton")), Qt::LeftButton);
    }

    void fill(const QString &email, const QString &password, const QString &confirmation)
    {
        field(QStringLiteral("emailField"))->setText(email);
        field(QStringLiteral("passwordField"))->setText(password);
        field(QStringLiteral("confirmPasswordField"))->setText(confirmation);
    }

    void click(const QString &name) { QTest::mouseClick(button(name), Qt::LeftButton); }
};

} // namespace doveraz::test
