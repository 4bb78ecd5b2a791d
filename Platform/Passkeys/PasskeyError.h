#pragma once

#include "Platform/Foundation/Error.h"

#include <QMetaType>

#include <exception>

namespace doveraz {

// Why the passkey authenticator gave no credential. Codes follow the
// platform authorization errors; every case has a message for logs.
class PasskeyError : public Error
{
public:
    enum Code { canceled = 1001, notHandled = 1003, failed = 1004, timedOut = 1006 };

    static PasskeyError cancelledByUser();
    static PasskeyError noCredential(const QString &relyingParty);
    static PasskeyError failure(const QString &reason);
    static PasskeyError timeout();
    // The credential store failed (a locked keyring among others): failed,
    // and keyringError() is the store's own error, for callers that show it.
    static PasskeyError keyringFailure(std::exception_ptr keyringError);

    PasskeyError()
        : PasskeyError(failed, QString())
    {
    }

    const std::exception_ptr &keyringError() const { return m_keyringError; }

private:
    PasskeyError(Code code, QString message);

    std::exception_ptr m_keyringError;
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::PasskeyError)
