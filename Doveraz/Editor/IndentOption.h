#pragma once

namespace doveraz {

// How the editor indents: with a number of spaces, or with a tab.
struct IndentOption
{
    enum class Kind { spaces, tab };
    Kind kind = Kind::spaces;
    int count = 4;

    static IndentOption spaces(int count) { return {Kind::spaces, count}; }
    static IndentOption tab() { return {Kind::tab, 1}; }
};

} // namespace doveraz
