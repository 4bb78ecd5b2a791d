#include "Doveraz/Account/WebAuthnService.h"

#include "Doveraz/App/BackendURL.h"
#include "Doveraz/App/WebService.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Keychain/CredentialStore.h"

#include <memory>

namespace doveraz {

namespace {

std::unique_ptr<WebAuthnService> &sharedInstance()
{
    static std::unique_ptr<WebAuthnService> instance;
    return instance;
}

} // namespace

WebAuthnService &WebAuthnService::shared()
{
    auto &instance = sharedInstance();
    if (!instance)
        instance = std::make_unique<WebAuthnService>();
    return *instance;
}

void WebAuthnService::resetShared()
{
    sharedInstance().reset();
}

WebAuthnService::WebAuthnService()
    : m_baseURL(BackendURL::baseURL())
{
}

QCoro::Task<CurrentUser> WebAuthnService::fetchCurrentUser()
{
    const QUrl url = BackendURL::appendingPath(m_baseURL, QStringLiteral("/users/me"));
    co_return co_await WebService::shared().request<CurrentUser>(url, HTTPMethod::GET);
}

QCoro::Task<> WebAuthnService::logout()
{
    try {
        const QUrl url = BackendURL::appendingPath(m_baseURL, QStringLiteral("/users/logout"));
        co_await WebService::shared().request<QString>(url, HTTPMethod::POST);
    } catch (...) {
        // Signing out locally does not depend on the backend's answer.
    }
    try {
        const std::shared_ptr<CredentialStore> store = CredentialStore::shared();
        co_await store->remove(QStringLiteral("authToken"));
    } catch (...) {
        // The user is signed out in this window anyway; say why the next
        // start may still find the session.
        Console::line(QStringLiteral("⚠️ Failed to remove the session token: ") + describe(std::current_exception()));
    }
}

} // namespace doveraz
