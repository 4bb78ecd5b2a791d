/*
 * Joins paths into file URLs and trims blanks as pure string work, without checking that a file
 * exists.
 */
#include "Doveraz/Tickets/Create/TicketFilePaths.h"

#include <QDir>

namespace doveraz {

QUrl appendingPathComponents(const QUrl &base, const QString &path)
{
    QString joined = base.path(QUrl::FullyDecoded);
    QString tail = path;
    // With base "/proj", "/a/b.c" thus gives "/proj/a/b.c", not "/proj//a/b.c".
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    QUrl url = base;
    // Decoded mode matches the decoded path read above, so a "%20" in a file name stays those
    // three characters.
    url.setPath(joined + tail, QUrl::DecodedMode);
    return url;
}

QUrl fileURLFromPath(const QString &path)
{
    if (QDir::isAbsolutePath(path))
        return QUrl::fromLocalFile(path);
    QString absolute = QDir::currentPath();
    if (!absolute.endsWith(QLatin1Char('/')))
        absolute += QLatin1Char('/');
    return QUrl::fromLocalFile(absolute + path);
}

QString trimmedOfSpacesAndTabs(const QString &text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    // Text of blanks alone has start at the end already, so this loop stops at once and the result
    // is empty.
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace doveraz
