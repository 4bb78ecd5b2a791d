/*
 * Returns one static string, so the pointer stays valid after the exception is gone.
 */
#include "Doveraz/Chat/Engine/FileReadCorruptFileError.h"

namespace doveraz {

const char *FileReadCorruptFileError::what() const noexcept
{
    return "The file couldn\u2019t be opened because it isn\u2019t in the correct format.";
}

} // namespace doveraz
