/*
 * Builds the member descriptions that record classes declare and answers lookups on them. The
 * static functions layer on each other: toOne() and toMany() start from relationship(), and
 * manyToMany() starts from toMany(). memberIndex() turns a name into the index that defaultValue()
 * takes.
 */
#include "Platform/Persistence/EntitySchema.h"

#include <QDateTime>
#include <QUrl>
#include <QUuid>

namespace doveraz {

SchemaMember SchemaMember::attribute(const QString &name, AttributeType type)
{
    SchemaMember m;
    m.name = name;
    m.type = type;
    return m;
}

namespace {

SchemaMember relationship(const QString &name, SchemaMember::Kind kind, const QString &target, const QString &inverse)
{
    SchemaMember m;
    m.name = name;
    m.kind = kind;
    m.target = target;
    m.inverse = inverse;
    return m;
}

} // namespace

SchemaMember SchemaMember::toOne(const QString &name, const QString &target, const QString &inverse)
{
    SchemaMember m = relationship(name, Kind::ToOne, target, inverse);
    // Being optional, an empty to-one end gets an invalid QVariant from defaultValue(), not an
    // empty value of some type.
    m.optional = true;
    return m;
}

SchemaMember SchemaMember::toMany(const QString &name, const QString &target, const QString &inverse,
                                  DeleteRule rule)
{
    SchemaMember m = relationship(name, Kind::ToMany, target, inverse);
    // The rule sits on the list end, but createTables() applies it to the to-one column at the
    // other end, as its ON DELETE clause.
    m.deleteRule = rule;
    return m;
}

SchemaMember SchemaMember::manyToMany(const QString &name, const QString &target, const QString &inverse,
                                      const QString &joinTable)
{
    SchemaMember m = toMany(name, target, inverse, DeleteRule::Nullify);
    m.joinTable = joinTable;
    // Both ends need this flag: the end that does not own the join table has no table name to be
    // recognised by.
    m.manyToMany_ = true;
    return m;
}

int EntitySchema::memberIndex(const QString &memberName) const
{
    for (int i = 0; i < members.size(); ++i) {
        if (members.at(i).name == memberName)
            return i;
    }
    return -1;
}

QVariant EntitySchema::defaultValue(int index) const
{
    // The index must be in range; a -1 from memberIndex() has to be caught before the call.
    const SchemaMember &m = members.at(index);
    // A declared default wins even on an optional member; an optional one without a default stays
    // invalid, which stands for no value.
    if (m.defaultValue.isValid() || m.optional)
        return m.defaultValue;
    // Made once: every record made for a load starts from these, and a copy
    // of one shares its value.
    static const QVariant uuid = QVariant::fromValue(QUuid());
    static const QVariant text = QVariant::fromValue(QString(""));
    static const QVariant integer = QVariant::fromValue(qint64(0));
    static const QVariant dateTime = QVariant::fromValue(QDateTime());
    static const QVariant url = QVariant::fromValue(QUrl());
    static const QVariant urlList = QVariant::fromValue(QList<QUrl>());
    switch (m.type) {
    case AttributeType::Uuid: return uuid;
    case AttributeType::Text: return text;
    case AttributeType::Integer: return integer;
    case AttributeType::DateTime: return dateTime;
    case AttributeType::Url: return url;
    case AttributeType::UrlList: return urlList;
    }
    return {};
}

} // namespace doveraz
