/*
 * Builds passkey failures through named factories, the constructor being private. The two that
 * stem from another error carry it along; the others hold a null pointer, so underlying() must be
 * tested before it is rethrown.
 */
#include "Doveraz/Account/WebAuthnError.h"

namespace doveraz {

// The kind doubles as the error code, so reordering Kind changes the number shown: noWindow is 5.
WebAuthnError::WebAuthnError(Kind kind, std::exception_ptr underlying)
    : Error(QStringLiteral("Doveraz.WebAuthnError"), static_cast<int>(kind))
    , m_kind(kind)
    , m_underlying(std::move(underlying))
{
}

WebAuthnError WebAuthnError::authorizationFailed(std::exception_ptr platformError)
{
    return WebAuthnError(Kind::authorizationFailed, std::move(platformError));
}

WebAuthnError WebAuthnError::networkError(std::exception_ptr clientError)
{
    return WebAuthnError(Kind::networkError, std::move(clientError));
}

WebAuthnError WebAuthnError::unknown()
{
    return WebAuthnError(Kind::unknown, nullptr);
}

WebAuthnError WebAuthnError::invalidChallenge()
{
    return WebAuthnError(Kind::invalidChallenge, nullptr);
}

WebAuthnError WebAuthnError::encodingError()
{
    return WebAuthnError(Kind::encodingError, nullptr);
}

WebAuthnError WebAuthnError::noWindow()
{
    return WebAuthnError(Kind::noWindow, nullptr);
}

} // namespace doveraz
