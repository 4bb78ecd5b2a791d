#pragma once

// Wildcard ignore rules that a matcher filing rules under a few leading bytes
// cannot tell apart, four to a group k, and paths below the rules' folder
// with which of them the rules ignore known by construction. Every rule
// and path here decides alike in the simplified reading of the rules and in
// git's own (nothing anchored by a leading "/", every "**/" below a folder,
// no file re-included below an ignored folder), so git can be asked too.
// Path n belongs to group n / 20; paths n % 5 of 0, 1 and 2 are ignored, of
// 3 re-included by a negation after the rules that ignore them, of 4 left.
// Header-only: the tests and the benchmarks share it.

#include <QString>

namespace doveraz::test {

struct IgnoreRuleShapes
{
    QString (*rule)(int index);        // the rule of line `index` (group index / 4)
    QString (*path)(int n);            // relative to the rules' folder
    static bool ignores(int n) { return n % 5 < 3; }

    QString text(int groups) const
    {
        QString lines;
        for (int index = 0; index < 4 * groups; ++index)
            lines += rule(index) + u'\n';
        return lines;
    }
};

// Every literal run begins with "generated" or "/gen": a folder prefix, a
// name's prefix before an ending, a "**" folder and a negated name prefix.
inline const IgnoreRuleShapes sharedFirstBytesShapes{
    [](int index) {
        const QString k = QString::number(index / 4);
        switch (index % 4) {
        case 0: return QStringLiteral("generated/module%1/*").arg(k);
        case 1: return QStringLiteral("generated_%1_*.swift").arg(k);
        case 2: return QStringLiteral("**/generated%1/**").arg(k);
        default: return QStringLiteral("!generated_%1_keep*").arg(k);
        }
    },
    [](int n) {
        const QString m = QString::number(n / 20);
        switch (n % 5) {
        case 0: return QStringLiteral("generated/module%1/x%2.swift").arg(m).arg(n);
        case 1: return QStringLiteral("src/generated_%1_%2.swift").arg(m).arg(n);
        case 2: return QStringLiteral("src/generated%1/a%2.swift").arg(m).arg(n);
        case 3: return QStringLiteral("generated/module%1/generated_%1_keep%2.swift").arg(m).arg(n);
        default: return QStringLiteral("generated/other%1/generated%2.txt").arg(m).arg(n);
        }
    },
};

// Every rule opens with a character class, before which no literal byte
// stands: names with an ending, a folder below a digit-led folder, a
// capitalised name with a number, and a negated name.
inline const IgnoreRuleShapes classFirstShapes{
    [](int index) {
        const QString k = QString::number(index / 4);
        switch (index % 4) {
        case 0: return QStringLiteral("[[:alpha:]]*_%1.tmp").arg(k);
        case 1: return QStringLiteral("[[:digit:]]*/cache%1/*").arg(k);
        case 2: return QStringLiteral("[[:upper:]][[:lower:]]*%1.swift").arg(k);
        default: return QStringLiteral("![[:alpha:]]*_keep_%1.tmp").arg(k);
        }
    },
    [](int n) {
        const QString m = QString::number(n / 20);
        switch (n % 5) {
        case 0: return QStringLiteral("build/obj%1_%2.tmp").arg(n).arg(m);
        case 1: return QStringLiteral("7z/cache%1/x%2.bin").arg(m).arg(n);
        case 2: return QStringLiteral("src/Main%1x%2.swift").arg(n).arg(m);
        case 3: return QStringLiteral("build/obj%1_keep_%2.tmp").arg(n).arg(m);
        default: return QStringLiteral("doc/readme%1.md").arg(n);
        }
    },
};

} // namespace doveraz::test
