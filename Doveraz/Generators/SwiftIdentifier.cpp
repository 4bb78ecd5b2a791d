/*
 * Decides by code point whether a character may start or continue a Swift identifier, using fixed
 * range tables. Callers pass whole code points: the halves of a surrogate pair lie in no range, so
 * a character above U+FFFF tested as two UTF-16 units is refused.
 */
#include "Doveraz/Generators/SwiftIdentifier.h"

#include <algorithm>
#include <initializer_list>

namespace doveraz {

namespace {

// Both ends belong to the range; a single character is a range with equal ends.
struct CodePointRange
{
    char32_t first;
    char32_t last;
};

bool inRanges(char32_t c, std::initializer_list<CodePointRange> ranges)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [c](const CodePointRange &range) { return c >= range.first && c <= range.last; });
}

} // namespace

bool isSwiftIdentifierHead(char32_t c)
{
    // The gaps matter as much as the ranges: U+00D7, the multiplication sign, falls between 0x00D6
    // and 0x00D8 and is refused. The combining marks from U+0300 are left out here as well.
    return inRanges(c, {{'A', 'Z'},           {'a', 'z'},           {'_', '_'},           {0x00A8, 0x00A8},
                        {0x00AA, 0x00AA},     {0x00AD, 0x00AD},     {0x00AF, 0x00AF},     {0x00B2, 0x00B5},
                        {0x00B7, 0x00BA},     {0x00BC, 0x00BE},     {0x00C0, 0x00D6},     {0x00D8, 0x00F6},
                        {0x00F8, 0x00FF},     {0x0100, 0x02FF},     {0x0370, 0x167F},     {0x1681, 0x180D},
                        {0x180F, 0x1DBF},     {0x1E00, 0x1FFF},     {0x200B, 0x200D},     {0x202A, 0x202E},
                        {0x203F, 0x2040},     {0x2054, 0x2054},     {0x2060, 0x206F},     {0x2070, 0x20CF},
                        {0x2100, 0x218F},     {0x2460, 0x24FF},     {0x2776, 0x2793},     {0x2C00, 0x2DFF},
                        {0x2E80, 0x2FFF},     {0x3004, 0x3007},     {0x3021, 0x302F},     {0x3031, 0x303F},
                        {0x3040, 0xD7FF},     {0xF900, 0xFD3D},     {0xFD40, 0xFDCF},     {0xFDF0, 0xFE1F},
                        {0xFE30, 0xFE44},     {0xFE47, 0xFFFD},     {0x10000, 0x1FFFD},   {0x20000, 0x2FFFD},
                        {0x30000, 0x3FFFD},   {0x40000, 0x4FFFD},   {0x50000, 0x5FFFD},   {0x60000, 0x6FFFD},
                        {0x70000, 0x7FFFD},   {0x80000, 0x8FFFD},   {0x90000, 0x9FFFD},   {0xA0000, 0xAFFFD},
                        {0xB0000, 0xBFFFD},   {0xC0000, 0xCFFFD},   {0xD0000, 0xDFFFD},   {0xE0000, 0xEFFFD}});
}

bool isSwiftIdentifierCharacter(char32_t c)
{
    // Adds what may follow a head but not be one, such as "7" or U+0301.
    return isSwiftIdentifierHead(c)
        || inRanges(c, {{'0', '9'}, {0x0300, 0x036F}, {0x1DC0, 0x1DFF}, {0x20D0, 0x20FF}, {0xFE20, 0xFE2F}});
}

} // namespace doveraz
