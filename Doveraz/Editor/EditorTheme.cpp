/*
 * Builds the standard colours and answers which one a token class has. Text, caret and token
 * colours are kept as light and dark pairs, while background, line highlight and selection are
 * settled once from the palette.
 */
#include "Doveraz/Editor/EditorTheme.h"

namespace doveraz {

namespace {

// A grey of white level 0.88, as 0xRRGGBB.
constexpr QRgb lightGrey = 0xE0E0E0;

} // namespace

EditorTheme EditorTheme::standard(const QPalette &palette)
{
    const bool dark = DynamicColor::isDark(palette);
    EditorTheme theme;
    theme.text = {0x000000, lightGrey};
    theme.insertionPoint = {0x000000, 0xFFFFFF};
    theme.invisibles = {0xD3D3D3, 0x4D4D4D};
    theme.background = DynamicColor{0xFFFFFF, 0x1E1F22}.resolved(dark);
    theme.lineHighlight = DynamicColor{0xF7F7F7, 0x2A2C2E}.resolved(dark);
    theme.selection = palette.color(QPalette::Active, QPalette::Highlight);
    // Each entry sets only the colour pair, so bold and italic stay false; plain has no entry.
    theme.tokens = {
        {TokenClass::keyword, {{0xAA0D91, 0xFC5FA3}}},
        {TokenClass::command, {{0x3F6EFC, 0x6BD6FF}}},
        {TokenClass::type, {{0x0C7D9D, 0x5DD8FF}}},
        {TokenClass::attribute, {{0xAA0D91, 0xFC5FA3}}},
        {TokenClass::variable, {{0x6E59D9, 0xFFD479}}},
        {TokenClass::value, {{0x1C00CF, 0xBE9AF7}}},
        {TokenClass::number, {{0x1C00CF, 0xBE9AF7}}},
        {TokenClass::string, {{0xC41A16, 0xFC6A5D}}},
        {TokenClass::character, {{0xC41A16, 0xFC6A5D}}},
        {TokenClass::comment, {{0x6C7986, 0x8E8E93}}},
    };
    return theme;
}

DynamicColor EditorTheme::tokenColor(TokenClass tokenClass) const
{
    // A lookup adds nothing to the table: a missing class, such as plain, gets the text colour.
    const auto found = tokens.constFind(tokenClass);
    return found == tokens.constEnd() ? text : found->color;
}

} // namespace doveraz
