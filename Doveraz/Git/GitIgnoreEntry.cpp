/*
 * Turns one folder's ignore file into entries for a list. load gets the bytes, decodes them as
 * UTF-8 and hands the text to parse, which cuts it at line breaks, trims each piece and drops
 * blank lines and comments. The count of lines left out comes back through skipped, and load
 * reports it on the console.
 */
#include "Doveraz/Git/GitIgnoreEntry.h"
#include "Doveraz/Git/GitIgnoreFile.h"
#include "Doveraz/Git/GitIgnoreLineBreak.h"
#include "Doveraz/Git/GitIgnoreRule.h"

#include "Platform/Foundation/Console.h"

#include <QDir>
#include <QStringDecoder>

namespace doveraz {

namespace {

QStringView trimBlanksAndTabs(QStringView text)
{
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

QList<GitIgnoreEntry> GitIgnoreEntry::load(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral(".gitignore"));
    const std::optional<QByteArray> bytes = readGitIgnoreFile(path);
    if (!bytes)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    // Making the QString runs the decoder, so hasError has an answer only after this line. One
    // invalid sequence gives up the whole file.
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return {};
    qsizetype skipped = 0;
    QList<GitIgnoreEntry> entries = parse(text, &skipped);
    if (skipped > 0)
        Console::line(QStringLiteral("\u26A0\uFE0F Skipped %1 line(s) of %2: longer than %3 characters or past the "
                                     "first %4 entries")
                          .arg(skipped)
                          .arg(path)
                          .arg(GitIgnoreRule::maxLineLength)
                          .arg(GitIgnoreRule::maxRulesPerFile));
    return entries;
}

QList<GitIgnoreEntry> GitIgnoreEntry::parse(const QString &text, qsizetype *skipped)
{
    QList<GitIgnoreEntry> entries;
    qsizetype left = 0;
    qsizetype start = 0;
    // The pass at i == text.size() ends a last line that has no break: "a\nb" is cut at 1 and at
    // 3.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isGitIgnoreLineBreak(text[i]))
            continue;
        const QStringView line = trimBlanksAndTabs(QStringView(text).sliced(start, i - start));
        start = i + 1;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The bounds of the rules: a file within the read limit may still
        // hold millions of lines, each an entry made anew at every refresh.
        if (line.size() > GitIgnoreRule::maxLineLength || entries.size() >= GitIgnoreRule::maxRulesPerFile) {
            ++left;
            continue;
        }
        // "!build/" gives a negation and, from the rest "build/", a folder-only entry; the pattern
        // keeps both marks.
        const bool negation = line.startsWith(u'!');
        const QStringView rest = negation ? line.sliced(1) : line;
        entries.append({QUuid::createUuid(), line.toString(), negation, rest.endsWith(u'/')});
    }
    if (skipped)
        *skipped = left;
    return entries;
}

} // namespace doveraz
