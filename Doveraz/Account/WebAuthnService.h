#pragma once

#include "Doveraz/Account/CurrentUser.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>

namespace doveraz {

// The account service: the signed-in user and sign-out against the backend,
// through WebService. Used on the GUI thread.
class WebAuthnService : public QObject
{
    Q_OBJECT

public:
    // Made on first use; its base URL is the "backendBaseURL" setting of that moment.
    static WebAuthnService &shared();
    // Tests only: the next shared() makes a new instance (to read a new base URL).
    static void resetShared();

    WebAuthnService();

    const QString &baseURL() const { return m_baseURL; }

    // GET /users/me. Throws what WebService throws (NetworkError invalidURL
    // for an unusable base URL).
    QCoro::Task<CurrentUser> fetchCurrentUser();
    // POST /users/logout, then removes the stored session token whatever the
    // backend said. Never throws.
    QCoro::Task<> logout();

private:
    QString m_baseURL;
};

} // namespace doveraz
