#pragma once

#include <QWidget>

namespace doveraz {

class AuthenticationManager;

// The sign-in and registration screen. It takes the window's
// AuthenticationManager from the view environment and hands it the user of a
// successful passkey sign-in or registration (didLogin).
class AuthenticationView : public QWidget
{
    Q_OBJECT

public:
    explicit AuthenticationView(QWidget *parent = nullptr);

    // The manager of the view environment; null outside one.
    AuthenticationManager *authManager() const;
};

} // namespace doveraz
