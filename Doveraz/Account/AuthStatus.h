#pragma once

#include <QMetaType>

namespace doveraz {

// The session state of one window, in this order.
enum class AuthStatus { loading, unauthenticated, authenticated };

} // namespace doveraz

Q_DECLARE_METATYPE(doveraz::AuthStatus)
