#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace doveraz {

class PersistentModel;

// How an attribute is kept in the store.
enum class AttributeType { Uuid, Text, Integer, DateTime, Url, UrlList };

// What deleting a record does to the records a relationship reaches.
enum class DeleteRule { Nullify, Cascade };

// One persisted member of a record class: an attribute or one end of a
// relationship. Build them with the static functions.
struct SchemaMember
{
    enum class Kind { Attribute, ToOne, ToMany };

    QString name;
    Kind kind = Kind::Attribute;
    AttributeType type = AttributeType::Text;
    bool optional = false;
    bool unique = false;
    bool listed = false;        // kept in the entity's listing index too (see makeListed)
    QVariant defaultValue;      // the value of a record with nothing stored; invalid: the type's empty value
    QString target;             // relationships: the entity at the other end
    QString inverse;            // relationships: the member at the other end
    DeleteRule deleteRule = DeleteRule::Nullify;
    QString joinTable;          // many-to-many: set on the side that owns the join table

    static SchemaMember attribute(const QString &name, AttributeType type);
    SchemaMember &makeUnique() { unique = true; return *this; }
    SchemaMember &makeOptional() { optional = true; return *this; }
    // Kept a second time, beside the row, in the entity's listing index with
    // the other listed members. A read of listed members alone in row order
    // (ModelContext::readRows) then walks that index instead of the records,
    // whose long texts (a file's summary) would make it read the whole table.
    SchemaMember &makeListed() { listed = true; return *this; }

    // The single end of a one-to-many relationship; deleting this record only
    // takes it out of the other end's list.
    static SchemaMember toOne(const QString &name, const QString &target, const QString &inverse);
    // The list end of a one-to-many relationship.
    static SchemaMember toMany(const QString &name, const QString &target, const QString &inverse, DeleteRule rule);
    // One end of a many-to-many relationship (always nullify). The owning end
    // names the join table, the other end leaves it empty.
    static SchemaMember manyToMany(const QString &name, const QString &target, const QString &inverse,
                                   const QString &joinTable = {});

    bool isAttribute() const { return kind == Kind::Attribute; }
    bool isToOne() const { return kind == Kind::ToOne; }
    bool isToMany() const { return kind == Kind::ToMany; }
    bool isManyToMany() const { return kind == Kind::ToMany && manyToMany_; }
    bool ownsJoinTable() const { return !joinTable.isEmpty(); }

    bool manyToMany_ = false;
};

// The store's description of one record class: what it reads to create the
// tables, load, save and cascade. Each record class declares one statically.
struct EntitySchema
{
    QString name;                        // the record class; also its table
    QList<SchemaMember> members;         // in declared order
    QList<QStringList> uniqueTogether;   // composite unique rules, by member names
    std::function<PersistentModel *()> make;   // a blank record for loading stored data

    int memberIndex(const QString &memberName) const;   // -1 when absent
    const SchemaMember &member(int index) const { return members.at(index); }
    // The value a record holds for a member with nothing stored.
    QVariant defaultValue(int index) const;
};

} // namespace doveraz
