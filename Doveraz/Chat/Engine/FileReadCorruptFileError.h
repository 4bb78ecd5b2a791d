#pragma once

#include <exception>

namespace doveraz {

// A file's contents cannot be read as the document type asked for.
class FileReadCorruptFileError : public std::exception
{
public:
    static constexpr int code = 259;
    const char *what() const noexcept override;
};

} // namespace doveraz
