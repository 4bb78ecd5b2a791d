#include "Doveraz/Git/GitIgnoreEntry.h"
#include "Doveraz/Git/GitIgnoreLineBreak.h"

#include <QDir>
#include <QFile>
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
    QFile file(QDir(folder).filePath(QStringLiteral(".gitignore")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return parse(text);
}

QList<GitIgnoreEntry> GitIgnoreEntry::parse(const QString &text)
{
    QList<GitIgnoreEntry> entries;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isGitIgnoreLineBreak(text[i]))
            continue;
        const QStringView line = trimBlanksAndTabs(QStringView(text).sliced(start, i - start));
        start = i + 1;
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const bool negation = line.startsWith(u'!');
        const QStringView rest = negation ? line.sliced(1) : line;
        entries.append({QUuid::createUuid(), line.toString(), negation, rest.endsWith(u'/')});
    }
    return entries;
}

} // namespace doveraz
