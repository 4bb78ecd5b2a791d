/*
 * Keeps the message both as text and as UTF-8 bytes.
 */
#include "Doveraz/Git/GitError.h"

namespace doveraz {

GitError::GitError(QString message)
    : m_message(std::move(message))
    , m_what(m_message.toUtf8())
{
}

} // namespace doveraz
