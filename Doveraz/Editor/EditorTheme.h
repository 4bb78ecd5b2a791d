#pragma once

#include "Doveraz/Editor/DynamicColor.h"

#include <QColor>
#include <QHash>
#include <QPalette>

#include <cstdint>

namespace doveraz {

// The token classes the editor colours; the value is the editor's style number.
enum class TokenClass : std::uint8_t {
    plain = 0,
    keyword,
    command,
    type,
    attribute,
    variable,
    value,
    number,
    string,
    character,
    comment,
};
inline constexpr int tokenClassCount = int(TokenClass::comment) + 1;

// Colours of the code editor. Text, caret and token colours follow the
// appearance they are drawn in; background, current-line highlight and
// selection are fixed to the appearance in effect when the theme is made.
struct EditorTheme
{
    struct TokenStyle
    {
        DynamicColor color;
        bool bold = false;
        bool italic = false;
    };

    DynamicColor text;
    DynamicColor insertionPoint;
    DynamicColor invisibles;
    QColor background;
    QColor lineHighlight;
    QColor selection;
    QHash<TokenClass, TokenStyle> tokens;

    // The standard theme, made for the given palette's appearance.
    static EditorTheme standard(const QPalette &palette);

    // The colour of a token class (plain text for classes the theme leaves out).
    DynamicColor tokenColor(TokenClass tokenClass) const;
};

} // namespace doveraz
