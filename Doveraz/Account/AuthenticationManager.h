#pragma once

#include "Doveraz/Account/AuthStatus.h"
#include "Doveraz/Account/CurrentUser.h"

#include <QCoro/QCoroTask>

#include <QObject>

#include <optional>

namespace doveraz {

// The session state of one window. Signals fire only when a value really
// changes. Lives on the GUI thread.
class AuthenticationManager final : public QObject
{
    Q_OBJECT

public:
    // The key under which a window's views find their manager (ViewEnvironment).
    static constexpr const char *environmentKey = "authManager";

    explicit AuthenticationManager(QObject *parent = nullptr);

    AuthStatus status() const { return m_status; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<CurrentUser> &currentUser() const { return m_currentUser; }

    // Asks the backend for the signed-in user: authenticated with that user,
    // or unauthenticated without one on any failure. Never throws.
    QCoro::Task<> checkSession();
    void didLogin(const CurrentUser &user);
    // Ends the session on the backend (whatever it answers), then unauthenticated.
    QCoro::Task<> logout();

signals:
    void statusChanged(doveraz::AuthStatus status);
    void currentUserChanged();

private:
    void setStatus(AuthStatus status);
    void setCurrentUser(std::optional<CurrentUser> user);

    AuthStatus m_status = AuthStatus::loading;
    std::optional<QString> m_errorMessage;
    std::optional<CurrentUser> m_currentUser;
};

} // namespace doveraz
