/*
 * Turns file tags and two text templates into tickets. generateTickets works out the files of each
 * ticket; makeTicket fills the templates and hands the fields to AgileTicketSaver::createUnstored.
 * A file outside onlyFiles is dropped before URLs are compared, so it neither gets a ticket nor
 * counts as shared by a group. Groups are matched by URL, not by file record, so two records with
 * the same URL count as one file. No state is kept from one call to the next.
 */
#include "Doveraz/Tickets/Create/AgileTicketGenerator.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Tickets/Create/AgileTicketSaver.h"
#include "Platform/Foundation/Text.h"

#include <algorithm>

namespace doveraz {

namespace {

QString filled(const QString &text, const QString &name)
{
    // A copy, since QString::replace changes its string in place and the template is needed again
    // for the next ticket. Each occurrence is replaced: "Update ###name###" with "Login" gives
    // "Update Login".
    QString result = text;
    return result.replace(AgileTicketGenerator::placeholder, name, Qt::CaseSensitive);
}

AgileTicket *makeTicket(const QString &name, const QString &promptTemplate, const QString &titleTemplate,
                        const QUrl &mainFile, const QSet<QUrl> &files, QObject *owner)
{
    return AgileTicketSaver::createUnstored({.title = filled(titleTemplate, name),
                                             .summary = filled(promptTemplate, name),
                                             .creator = AgileTicketGenerator::creatorName,
                                             .assignee = AgileTicketGenerator::defaultAssignee,
                                             .status = TicketStatus::backlog,
                                             .mainFile = mainFile,
                                             .associatedFiles = files},
                                            owner);
}

bool isIncluded(const ProjectFile *file, const std::optional<QSet<PersistentIdentifier>> &onlyFiles)
{
    // No set lets every file through; an empty set lets none through.
    return !onlyFiles || onlyFiles->contains(file->persistentModelID());
}

} // namespace

QUrl AgileTicketGenerator::fileURL(const QString &urlString)
{
    const QUrl parsed(urlString, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty())
        return fileUrl(urlString);
    return parsed;
}

QString AgileTicketGenerator::ticketName(const QString &fileName)
{
    const QString last = lastPathComponent(fileName);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // One test covers a leading dot (position 0) and no dot at all (-1): "Makefile" stays whole,
    // "a.tar.gz" becomes "a.tar".
    return dot > 0 ? last.left(dot) : last;
}

QSet<QUrl> AgileTicketGenerator::fileURLs(const FileTag *tag,
                                               const std::optional<QSet<PersistentIdentifier>> &onlyFiles)
{
    QSet<QUrl> urls;
    for (const ProjectFile *file : tag->files()) {
        if (isIncluded(file, onlyFiles))
            urls.insert(fileURL(file->urlString()));
    }
    return urls;
}

QString AgileTicketGenerator::groupName(const QList<FileTag *> &tags)
{
    QStringList names;
    names.reserve(tags.size());
    for (const FileTag *tag : tags)
        names.append(tag->name());
    return names.join(QStringLiteral(" & "));
}

void AgileTicketGenerator::sortURLsByAbsoluteString(QList<QUrl> &urls)
{
    // The text of each URL is made once here, not again in each comparison of the sort.
    QList<std::pair<QString, QUrl>> keyed;
    keyed.reserve(urls.size());
    for (const QUrl &url : urls)
        keyed.append({urlString(url), url});
    // QString's operator< compares UTF-16 code units, neither locale-aware nor case-folded.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 0; i < urls.size(); ++i)
        urls[i] = keyed[i].second;
}

QList<AgileTicket *> AgileTicketGenerator::generateTickets(AgileTicketGeneratorMode mode,
                                                                const QString &promptTemplate,
                                                                const QString &titleTemplate,
                                                                const QList<QList<FileTag *>> &tagLists,
                                                                const std::optional<QSet<PersistentIdentifier>> &onlyFiles,
                                                                QObject *owner)
{
    QList<AgileTicket *> tickets;
    if (mode == AgileTicketGeneratorMode::singleTag) {
        if (tagLists.isEmpty() || tagLists.first().isEmpty())
            return tickets;
        for (const ProjectFile *file : tagLists.first().first()->files()) {
            if (!isIncluded(file, onlyFiles))
                continue;
            const QUrl url = fileURL(file->urlString());
            // One ticket per file record, in the order the tag lists them, with the file as both
            // main and sole associated file.
            tickets.append(makeTicket(ticketName(file->fileName()), promptTemplate, titleTemplate, url, {url}, owner));
        }
        return tickets;
    }
    for (const QList<FileTag *> &tags : tagLists) {
        if (tags.isEmpty())
            continue;
        QSet<QUrl> files = fileURLs(tags.first(), onlyFiles);
        // Narrows the first tag's files by each further tag and stops once nothing is left: {a, b,
        // c}, then {b, c, d}, then {c} leaves {c}.
        for (qsizetype i = 1; i < tags.size() && !files.isEmpty(); ++i)
            files.intersect(fileURLs(tags[i], onlyFiles));
        if (files.isEmpty())
            continue;
        // A QSet has no fixed order; the sort makes the main file, the first by URL text, the same
        // for the same files.
        QList<QUrl> ordered(files.cbegin(), files.cend());
        sortURLsByAbsoluteString(ordered);
        tickets.append(makeTicket(groupName(tags), promptTemplate, titleTemplate, ordered.first(), files, owner));
    }
    return tickets;
}

} // namespace doveraz
