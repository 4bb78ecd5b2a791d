/*
 * Describes one file's recorded diff to the store, and reads and writes its fields through
 * PersistentModel by member number. The object keeps no fields of its own here; each accessor
 * passes a Field value to the base class. Those values follow the order of the schema's members,
 * so the two lists must change together.
 */
#include "Doveraz/Model/GitDiff.h"

#include "Doveraz/Model/AgileTicket.h"

namespace doveraz {

const EntitySchema &GitDiff::schema()
{
    // The id is unique by itself through makeUnique, so the list of combined unique keys is empty.
    // The ticket relation names gitDiff as its other side on AgileTicket.
    static const EntitySchema schema{
        QStringLiteral("GitDiff"),
        {
            SchemaMember::attribute(QStringLiteral("id"), AttributeType::Uuid).makeUnique(),
            SchemaMember::attribute(QStringLiteral("filename"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("status"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("changes"), AttributeType::Text),
            SchemaMember::toOne(QStringLiteral("ticket"), QStringLiteral("AgileTicket"), QStringLiteral("gitDiff")),
        },
        {},
        [] { return new GitDiff(nullptr); },
    };
    return schema;
}

GitDiff::GitDiff(QObject *owner)
    : PersistentModel(schema(), owner)
{
}

// Takes no ticket: a new diff belongs to none until setTicket or the ticket's own list links it.
GitDiff::GitDiff(const QUuid &id, const QString &filename, const QString &status, const QString &changes,
                 QObject *owner)
    : GitDiff(owner)
{
    setId(id);
    setFilename(filename);
    setStatus(status);
    setChanges(changes);
}

QUuid GitDiff::id() const
{
    return valueAs<QUuid>(IdField);
}

void GitDiff::setId(const QUuid &newValue)
{
    setValueAs(IdField, newValue);
}

QString GitDiff::filename() const
{
    return valueAs<QString>(FilenameField);
}

void GitDiff::setFilename(const QString &newValue)
{
    setValueAs(FilenameField, newValue);
}

QString GitDiff::status() const
{
    return valueAs<QString>(StatusField);
}

void GitDiff::setStatus(const QString &newValue)
{
    setValueAs(StatusField, newValue);
}

QString GitDiff::changes() const
{
    return valueAs<QString>(ChangesField);
}

void GitDiff::setChanges(const QString &newValue)
{
    setValueAs(ChangesField, newValue);
}

AgileTicket *GitDiff::ticket() const
{
    return toOneAs<AgileTicket>(TicketField);
}

void GitDiff::setTicket(AgileTicket *newValue)
{
    setToOne(TicketField, newValue);
}

void GitDiff::emitMemberChanged(int member)
{
    // Member 2 is StatusField, so it emits statusChanged; a number outside the enum emits nothing.
    switch (member) {
    case IdField: emit idChanged(); break;
    case FilenameField: emit filenameChanged(); break;
    case StatusField: emit statusChanged(); break;
    case ChangesField: emit changesChanged(); break;
    case TicketField: emit ticketChanged(); break;
    }
}

} // namespace doveraz
