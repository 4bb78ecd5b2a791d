#pragma once

#include <QChar>

namespace doveraz {

// The characters that end a line of a .gitignore file: LF, VT, FF, CR, NEL and
// the Unicode line and paragraph separators. Each one ends a line by itself,
// so CR LF is two breaks.
inline bool isGitIgnoreLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

} // namespace doveraz
