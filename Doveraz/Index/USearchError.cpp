/*
 * Hands the message to std::runtime_error, which keeps it for what().
 */
#include "Doveraz/Index/USearchError.h"

namespace doveraz {

USearchError::USearchError(const std::string &message)
    : std::runtime_error(message)
{
}

} // namespace doveraz
