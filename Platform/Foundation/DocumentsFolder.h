#pragma once

#include <QString>

#include <optional>

namespace doveraz {

// The user's Documents folder, made when it is missing (a fresh account may
// have none yet); none when there is no such place or it cannot be made.
std::optional<QString> documentsFolder();

} // namespace doveraz
