// .gitignore files: any text gives rules with a non-empty pattern, and every
// rule can be asked about any path, the indexed matcher (rules looked up by
// shape or found by their literal runs) decides as the rules tried one by one do, and a "**" pattern matches as its regular expression. Input: the file (whose lines may hold a NUL),
// two NULs, then paths one a line.

#include "FuzzInput.h"
#include "Doveraz/Git/GitIgnoreMatcher.h"
#include "Doveraz/Git/GitIgnoreLineBreak.h"
#include "Doveraz/Git/GitIgnoreRule.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

using namespace doveraz;

namespace {

// "**" as ".*", "*" as "[^/]*", "?" as "[^/]", the rest as itself. Only for a
// short pattern of few runs, which the expression's backtracking can afford.
std::optional<bool> asExpression(const QString &pattern, const QString &path)
{
    if (pattern.size() > 40 || pattern.count(QStringLiteral("**")) > 3 || pattern.contains(QChar(u'\0')))
        return std::nullopt;
    // "." and "$" treat line breaks apart.
    if (std::any_of(path.begin(), path.end(), isGitIgnoreLineBreak))
        return std::nullopt;
    QString expression = QRegularExpression::escape(pattern);
    expression.replace(QStringLiteral("\\*\\*"), QStringLiteral(".*"));
    expression.replace(QStringLiteral("\\*"), QStringLiteral("[^/]*"));
    expression.replace(QStringLiteral("\\?"), QStringLiteral("[^/]"));
    const QRegularExpression compiled(u'^' + expression + u'$');
    return compiled.match(path).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input = fuzz::bytes(data, size);
    const qsizetype split = input.indexOf(QByteArrayView("\0\0", 2));
    const QByteArray file = split < 0 ? input : input.left(split);
    const QString paths = split < 0 ? QString() : QString::fromUtf8(input.mid(split + 2));

    const QString base = QStringLiteral("/project");
    const QList<GitIgnoreRule> rules = GitIgnoreRule::parseBytes(file, base);
    for (const GitIgnoreRule &rule : rules) {
        fuzz::check(!rule.pattern.isEmpty(), "a rule with an empty pattern");
        fuzz::check(rule.baseDirectory == base, "a rule lost its folder");
    }

    const GitIgnoreMatcher matcher(rules);
    const QStringList names = paths.split(u'\n');
    for (const QString &name : names) {
        const QString path = base + u'/' + name;
        // No file name holds a NUL, and fnmatch stops at one.
        const bool nameOfAFile = !name.contains(QChar(u'\0'));
        for (const bool isDirectory : {false, true}) {
            const bool oneByOne = GitIgnoreRule::isIgnored(path, isDirectory, rules);
            fuzz::check(!nameOfAFile || matcher.isIgnored(path, isDirectory) == oneByOne,
                        "the matcher and the rules one by one disagree");
        }
        for (const GitIgnoreRule &rule : rules) {
            (void)GitIgnoreRule::matches(rule.pattern, name);
            if (!rule.pattern.contains(QStringLiteral("**")) || !nameOfAFile)
                continue;
            const std::optional<bool> expected = asExpression(rule.pattern, name);
            fuzz::check(!expected || GitIgnoreRule::globMatch(rule.pattern, name, true) == *expected,
                        "a \"**\" pattern matches otherwise than its expression");
        }
    }
    return 0;
}
