#pragma once

#include <stdexcept>
#include <string>

namespace doveraz {

// A failure of the vector index, carrying the library's own message text
// (or ours, for a file we refuse before the library reads it).
class USearchError : public std::runtime_error
{
public:
    explicit USearchError(const std::string &message);
};

} // namespace doveraz
