/*
 * Declares the project record, whose properties are exposed to Qt and whose values and relations
 * are kept by PersistentModel. Code reads and writes through the typed accessors, and changes are
 * announced through one signal for each property. Equality and hashing both follow the stored
 * record, not the title or the URL.
 */
#pragma once

#include "Platform/Persistence/PersistentModel.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

Q_MOC_INCLUDE("Doveraz/Model/AgileTicket.h")
Q_MOC_INCLUDE("Doveraz/Model/FileTag.h")
Q_MOC_INCLUDE("Doveraz/Model/LLMConversationMessage.h")
Q_MOC_INCLUDE("Doveraz/Model/ProjectFile.h")

namespace doveraz {

class AgileTicket;
class FileTag;
class LLMConversationMessage;
class ProjectFile;

// One opened project folder. Found by urlString, the folder URL's text.
class Project final : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid projectId READ projectId WRITE setProjectId NOTIFY projectIdChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString urlString READ urlString WRITE setUrlString NOTIFY urlStringChanged)
    Q_PROPERTY(QList<doveraz::FileTag *> tags READ tags WRITE setTags NOTIFY tagsChanged)
    Q_PROPERTY(QList<doveraz::ProjectFile *> files READ files WRITE setFiles NOTIFY filesChanged)
    Q_PROPERTY(QList<doveraz::AgileTicket *> tickets READ tickets WRITE setTickets NOTIFY ticketsChanged)
    Q_PROPERTY(QList<doveraz::LLMConversationMessage *> messages READ messages WRITE setMessages NOTIFY messagesChanged)

public:
    // The numbers passed to the base class, in the order of the member list in schema():
    // ProjectIdField is 0 and MessagesField is 6. A member put in the middle shifts all later
    // numbers, so both lists must change together.
    enum Field : int {
        ProjectIdField,
        TitleField,
        UrlStringField,
        TagsField,
        FilesField,
        TicketsField,
        MessagesField
    };

    // The caller supplies the id here, unlike LLMConversationMessage, which makes its own. Both
    // projectId and urlString are declared unique in the schema.
    Project(const QUuid &projectId, const QString &title, const QString &urlString, QObject *owner = nullptr);

    static const EntitySchema &schema();

    QUuid projectId() const;
    void setProjectId(const QUuid &newValue);
    QString title() const;
    void setTitle(const QString &newValue);
    QString urlString() const;
    void setUrlString(const QString &newValue);
    QList<FileTag *> tags() const;
    void setTags(const QList<FileTag *> &newValue);
    QList<ProjectFile *> files() const;
    void setFiles(const QList<ProjectFile *> &newValue);
    QList<AgileTicket *> tickets() const;
    void setTickets(const QList<AgileTicket *> &newValue);
    QList<LLMConversationMessage *> messages() const;
    void setMessages(const QList<LLMConversationMessage *> &newValue);

    // The same stored record (or the same object before its first save).
    bool operator==(const Project &other) const { return isSameRecord(other); }
    bool operator!=(const Project &other) const { return !isSameRecord(other); }

signals:
    void projectIdChanged();
    void titleChanged();
    void urlStringChanged();
    void tagsChanged();
    void filesChanged();
    void ticketsChanged();
    void messagesChanged();

protected:
    // Takes a Field value and emits the one signal that belongs to it.
    void emitMemberChanged(int member) override;

private:
    // A blank record that the store fills from stored data.
    explicit Project(QObject *owner);
};

// Equal records must have equal hashes, so this uses recordHash to go with isSameRecord, and not
// projectId. It applies to Project values; a QSet of Project pointers hashes the addresses
// instead.
inline size_t qHash(const Project &record, size_t seed = 0)
{
    return record.recordHash(seed);
}

} // namespace doveraz
