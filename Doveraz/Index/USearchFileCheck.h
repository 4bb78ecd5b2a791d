#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace doveraz {

// The vector library trusts the structure of the files it loads: a damaged
// graph makes a later search read out of bounds. So the whole layout of an
// index file is checked before the library sees it (vectors matrix, header,
// node levels, every neighbour list) against the file's size and the
// index's parameters (cosine, 32-bit floats, one vector per key, dimensions).
// Returns the reason the file is refused, or empty for a sound file.
std::string usearchFileProblem(std::span<const char> file, std::size_t dimensions);

} // namespace doveraz
