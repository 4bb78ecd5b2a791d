/*
 * Builds the errors a passkey request can end with, pairing each code with its log message. The
 * constructor with a code is private, so outside callers choose a factory and cannot mix codes and
 * texts.
 */
#include "Platform/Passkeys/PasskeyError.h"

namespace doveraz {

PasskeyError::PasskeyError(Code code, QString message)
    : Error(QStringLiteral("Doveraz.PasskeyError"), code, std::move(message))
{
}

PasskeyError PasskeyError::cancelledByUser()
{
    return PasskeyError(canceled, QStringLiteral("The passkey request was cancelled."));
}

PasskeyError PasskeyError::noCredential(const QString &relyingParty)
{
    return PasskeyError(notHandled, QStringLiteral("No passkey for %1 is saved on this computer.").arg(relyingParty));
}

PasskeyError PasskeyError::failure(const QString &reason)
{
    return PasskeyError(failed, QStringLiteral("The passkey request failed: %1").arg(reason));
}

PasskeyError PasskeyError::keyringFailure(std::exception_ptr keyringError)
{
    // The description is taken before the pointer is moved away on the next line. Building on
    // failure() gives the same code and wording as other failures.
    PasskeyError error = failure(describe(keyringError));
    error.m_keyringError = std::move(keyringError);
    return error;
}

PasskeyError PasskeyError::timeout()
{
    return PasskeyError(timedOut, QStringLiteral("The passkey request timed out."));
}

} // namespace doveraz
