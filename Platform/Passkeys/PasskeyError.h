#pragma once

#include "Platform/Foundation/Error.h"

#include <QMetaType>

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

    PasskeyError()
        : PasskeyError(failed, QString())
    {
    }

private:
    PasskeyError(Code code, QString message);
};

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::PasskeyError)
