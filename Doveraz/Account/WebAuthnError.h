#pragma once

#include "Platform/Foundation/Error.h"

#include <exception>

namespace doveraz {

// How a passkey ceremony fails. It has no message of its own: it is shown by
// the generic line ("… (Doveraz.WebAuthnError error 5.)"), the case number
// being the kind. The carried error (the authenticator's, the backend
// client's) is kept for callers and logs, never shown.
class WebAuthnError : public Error
{
public:
    enum class Kind { authorizationFailed = 0, networkError, unknown, invalidChallenge, encodingError, noWindow };

    static WebAuthnError authorizationFailed(std::exception_ptr platformError);
    static WebAuthnError networkError(std::exception_ptr clientError);
    static WebAuthnError unknown();
    static WebAuthnError invalidChallenge();
    static WebAuthnError encodingError();
    static WebAuthnError noWindow();

    Kind kind() const { return m_kind; }
    const std::exception_ptr &underlying() const { return m_underlying; }

private:
    WebAuthnError(Kind kind, std::exception_ptr underlying);

    Kind m_kind;
    std::exception_ptr m_underlying;
};

} // namespace doveraz
