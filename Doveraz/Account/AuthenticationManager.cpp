/*
 * Keeps a window's session status and user in step with the backend and announces each real
 * change. A session check, a finished login and a logout all end in the two setters, which skip
 * equal values. The coroutines test a guarded pointer after their await, because the manager may
 * be gone by then.
 */
#include "Doveraz/Account/AuthenticationManager.h"

#include "Doveraz/Account/WebAuthnService.h"

#include <QPointer>

namespace doveraz {

AuthenticationManager::AuthenticationManager(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> AuthenticationManager::checkSession()
{
    setStatus(AuthStatus::loading);
    QPointer<AuthenticationManager> self(this);
    std::optional<CurrentUser> user;
    try {
        user = co_await WebAuthnService::shared().fetchCurrentUser();
    } catch (...) {
        // Any failure means signed out; the reason is not shown.
    }
    if (!self)
        co_return;
    // The user goes in before the status, so a slot on statusChanged already finds the matching
    // user.
    setCurrentUser(user);
    setStatus(user ? AuthStatus::authenticated : AuthStatus::unauthenticated);
}

void AuthenticationManager::didLogin(const CurrentUser &user)
{
    setCurrentUser(user);
    setStatus(AuthStatus::authenticated);
}

QCoro::Task<> AuthenticationManager::logout()
{
    QPointer<AuthenticationManager> self(this);
    co_await WebAuthnService::shared().logout();
    if (!self)
        co_return;
    setCurrentUser(std::nullopt);
    setStatus(AuthStatus::unauthenticated);
}

void AuthenticationManager::setStatus(AuthStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(status);
}

void AuthenticationManager::setCurrentUser(std::optional<CurrentUser> user)
{
    if (user == m_currentUser)
        return;
    m_currentUser = std::move(user);
    emit currentUserChanged();
}

} // namespace doveraz
