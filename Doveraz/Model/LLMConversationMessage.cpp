/*
 * Describes a chat message to the store and gives typed access to its members. The values live in
 * PersistentModel; each getter and setter passes it a Field number, and emitMemberChanged turns
 * such a number back into the matching Qt signal. Field and the member list in schema() run in the
 * same order, from id at 0 to parent at 6, so a new member needs a place in both, plus a case in
 * the switch.
 */
#include "Doveraz/Model/LLMConversationMessage.h"

#include "Doveraz/Model/Project.h"

namespace doveraz {

const EntitySchema &LLMConversationMessage::schema()
{
    // Built on the first call and then shared by all records, so the returned reference stays
    // valid. The lambda makes the blank record and may use the private constructor because it
    // stands inside a member function.
    static const EntitySchema schema{
        QStringLiteral("LLMConversationMessage"),
        {
            SchemaMember::attribute(QStringLiteral("id"), AttributeType::Uuid).makeUnique(),
            SchemaMember::attribute(QStringLiteral("model"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("message"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("role"), AttributeType::Text),
            SchemaMember::attribute(QStringLiteral("dateSent"), AttributeType::DateTime),
            SchemaMember::attribute(QStringLiteral("tokenCount"), AttributeType::Integer).makeOptional(),
            SchemaMember::toOne(QStringLiteral("parent"), QStringLiteral("Project"), QStringLiteral("messages")),
        },
        {},
        [] { return new LLMConversationMessage(nullptr); },
    };
    return schema;
}

LLMConversationMessage::LLMConversationMessage(QObject *owner)
    : PersistentModel(schema(), owner)
{
}

// Delegates to the blank constructor first, so the base class has the schema before a setter runs.
// parent is the project the message belongs to; owner is the QObject that owns this object in
// memory.
LLMConversationMessage::LLMConversationMessage(const QString &model, const QString &message, const QString &role,
                                               const QDateTime &dateSent, std::optional<qint64> tokenCount,
                                               Project *parent, QObject *owner)
    : LLMConversationMessage(owner)
{
    setId(QUuid::createUuid());
    setModel(model);
    setMessage(message);
    setRole(role);
    setDateSent(dateSent);
    setTokenCount(tokenCount);
    setParent(parent);
}

QUuid LLMConversationMessage::id() const
{
    return valueAs<QUuid>(IdField);
}

void LLMConversationMessage::setId(const QUuid &newValue)
{
    setValueAs(IdField, newValue);
}

QString LLMConversationMessage::model() const
{
    return valueAs<QString>(ModelField);
}

void LLMConversationMessage::setModel(const QString &newValue)
{
    setValueAs(ModelField, newValue);
}

QString LLMConversationMessage::message() const
{
    return valueAs<QString>(MessageField);
}

void LLMConversationMessage::setMessage(const QString &newValue)
{
    setValueAs(MessageField, newValue);
}

QString LLMConversationMessage::role() const
{
    return valueAs<QString>(RoleField);
}

void LLMConversationMessage::setRole(const QString &newValue)
{
    setValueAs(RoleField, newValue);
}

QDateTime LLMConversationMessage::dateSent() const
{
    return valueAs<QDateTime>(DateSentField);
}

void LLMConversationMessage::setDateSent(const QDateTime &newValue)
{
    setValueAs(DateSentField, newValue);
}

std::optional<qint64> LLMConversationMessage::tokenCount() const
{
    // Reads the raw variant because an absent count must stay apart from a count of zero: an
    // invalid variant gives nullopt, a stored 0 gives 0.
    const QVariant stored = value(TokenCountField);
    return stored.isValid() ? std::optional<qint64>(stored.value<qint64>()) : std::nullopt;
}

void LLMConversationMessage::setTokenCount(const std::optional<qint64> &newValue)
{
    setValueAs(TokenCountField, newValue);
}

// Hides QObject::parent(). This one returns the related project; the owning QObject is reached
// only by writing QObject::parent().
Project *LLMConversationMessage::parent() const
{
    return toOneAs<Project>(ParentField);
}

void LLMConversationMessage::setParent(Project *newValue)
{
    setToOne(ParentField, newValue);
}

// A number that is not in Field matches no case and emits nothing.
void LLMConversationMessage::emitMemberChanged(int member)
{
    switch (member) {
    case IdField: emit idChanged(); break;
    case ModelField: emit modelChanged(); break;
    case MessageField: emit messageChanged(); break;
    case RoleField: emit roleChanged(); break;
    case DateSentField: emit dateSentChanged(); break;
    case TokenCountField: emit tokenCountChanged(); break;
    case ParentField: emit parentChanged(); break;
    }
}

} // namespace doveraz
