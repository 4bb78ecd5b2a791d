/*
 * Describes a project to the store and gives typed access to its three plain values and four lists
 * of related records. Accessors hand a Field number to PersistentModel, which holds the data, and
 * emitMemberChanged maps the number back to a signal. A project is the root of its data: tags,
 * files, tickets and messages each point back to it through their parent member.
 */
#include "Doveraz/Model/Project.h"

#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/ProjectFile.h"

namespace doveraz {

const EntitySchema &Project::schema()
{
    // One shared instance, built on the first call. Each toMany names the list, the record type
    // and the member on the other side that points back, so renaming "parent" there means changing
    // it here too. The cascade rule makes deleting a project delete the records in all four lists.
    // Both projectId and urlString are unique.
    static const EntitySchema schema{
        QStringLiteral("Project"),
        {
            SchemaMember::attribute(QStringLiteral("projectId"), AttributeType::Uuid).makeUnique(),
            SchemaMember::attribute(QStringLiteral("title"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("urlString"), AttributeType::Text).makeUnique(),
            SchemaMember::toMany(QStringLiteral("tags"), QStringLiteral("FileTag"), QStringLiteral("parent"), DeleteRule::Cascade),
            SchemaMember::toMany(QStringLiteral("files"), QStringLiteral("ProjectFile"), QStringLiteral("parent"), DeleteRule::Cascade),
            SchemaMember::toMany(QStringLiteral("tickets"), QStringLiteral("AgileTicket"), QStringLiteral("parent"), DeleteRule::Cascade),
            SchemaMember::toMany(QStringLiteral("messages"), QStringLiteral("LLMConversationMessage"), QStringLiteral("parent"), DeleteRule::Cascade),
        },
        {},
        [] { return new Project(nullptr); },
    };
    return schema;
}

Project::Project(QObject *owner)
    : PersistentModel(schema(), owner)
{
}

// Sets only the plain values and leaves the four relations alone; they are filled through their
// own setters or from the parent side.
Project::Project(const QUuid &projectId, const QString &title, const QString &urlString, QObject *owner)
    : Project(owner)
{
    setProjectId(projectId);
    setTitle(title);
    setUrlString(urlString);
}

QUuid Project::projectId() const
{
    return valueAs<QUuid>(ProjectIdField);
}

void Project::setProjectId(const QUuid &newValue)
{
    setValueAs(ProjectIdField, newValue);
}

QString Project::title() const
{
    return valueAs<QString>(TitleField);
}

void Project::setTitle(const QString &newValue)
{
    setValueAs(TitleField, newValue);
}

QString Project::urlString() const
{
    return valueAs<QString>(UrlStringField);
}

void Project::setUrlString(const QString &newValue)
{
    setValueAs(UrlStringField, newValue);
}

// The typed lists need the full class definitions, which is why this source includes the four
// headers that Project.h only forward declares.
QList<FileTag *> Project::tags() const
{
    return toManyAs<FileTag>(TagsField);
}

void Project::setTags(const QList<FileTag *> &newValue)
{
    setToManyFrom(TagsField, newValue);
}

QList<ProjectFile *> Project::files() const
{
    return toManyAs<ProjectFile>(FilesField);
}

void Project::setFiles(const QList<ProjectFile *> &newValue)
{
    setToManyFrom(FilesField, newValue);
}

QList<AgileTicket *> Project::tickets() const
{
    return toManyAs<AgileTicket>(TicketsField);
}

void Project::setTickets(const QList<AgileTicket *> &newValue)
{
    setToManyFrom(TicketsField, newValue);
}

QList<LLMConversationMessage *> Project::messages() const
{
    return toManyAs<LLMConversationMessage>(MessagesField);
}

void Project::setMessages(const QList<LLMConversationMessage *> &newValue)
{
    setToManyFrom(MessagesField, newValue);
}

// Without a case here a member could change and its property bindings would not hear of it.
void Project::emitMemberChanged(int member)
{
    switch (member) {
    case ProjectIdField: emit projectIdChanged(); break;
    case TitleField: emit titleChanged(); break;
    case UrlStringField: emit urlStringChanged(); break;
    case TagsField: emit tagsChanged(); break;
    case FilesField: emit filesChanged(); break;
    case TicketsField: emit ticketsChanged(); break;
    case MessagesField: emit messagesChanged(); break;
    }
}

} // namespace doveraz
