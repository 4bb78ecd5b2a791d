#pragma once

#include "Doveraz/Tickets/Create/AgileTicketGeneratorMode.h"
#include "Platform/Persistence/PersistentIdentifier.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

class QObject;

namespace doveraz {

class AgileTicket;
class FileTag;

// Makes many Backlog tickets at once from file tags and two templates, in
// which ###name### stands for a file's name (Single Tag) or a group's
// (Tag Groups). The tickets are in no store and of no project; nothing here
// reads or writes a store.
class AgileTicketGenerator
{
public:
    static inline const QString placeholder = QStringLiteral("###name###");
    static inline const QString creatorName = QStringLiteral("Doveraz");
    static inline const QString defaultAssignee = QStringLiteral("Unassigned");
    static inline const QString defaultTitleTemplate = QStringLiteral("Update ###name###");
    static inline const QString defaultPromptTemplate =
        QStringLiteral("Please update ###name### to meet the new requirements. Include tests and documentation.");

    // Tag Groups: one ticket per non-empty list whose tags share at least one
    // file. Single Tag: one ticket per file of the first tag of the first
    // list. With onlyFiles, a tag's files outside that set are left aside.
    // The tickets belong to owner.
    static QList<AgileTicket *> generateTickets(AgileTicketGeneratorMode mode, const QString &promptTemplate,
                                                const QString &titleTemplate, const QList<QList<FileTag *>> &tagLists,
                                                const std::optional<QSet<PersistentIdentifier>> &onlyFiles = std::nullopt,
                                                QObject *owner = nullptr);
    static QSet<QUrl> fileURLs(const FileTag *tag,
                               const std::optional<QSet<PersistentIdentifier>> &onlyFiles = std::nullopt);
    // "" for none, the name for one, the names joined with " & " for several.
    static QString groupName(const QList<FileTag *> &tags);
    // Ascending by the whole URL text, code unit by code unit; equal texts keep their order.
    static void sortURLsByAbsoluteString(QList<QUrl> &urls);
    // A stored URL text as a URL: text without a scheme (or not a URL) is a path.
    static QUrl fileURL(const QString &urlString);
    // A file's ticket name: its last path component without the last
    // extension; a name whose only dot leads (".bashrc") stays whole.
    static QString ticketName(const QString &fileName);
};

} // namespace doveraz
