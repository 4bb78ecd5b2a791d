#pragma once

#include "Platform/Persistence/PersistentIdentifier.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>

namespace doveraz {

class PersistentModel;
struct EntitySchema;

// A condition on records, compiled to parameterised SQL: values are always
// bound, never spliced into the text. Build it from fields:
//   Predicate::field("urlString") == url
//   Predicate::field("parent.urlString") == url && Predicate::field("summary").isNull()
//   Predicate::field("parent") == project
//   Predicate::field("id").isIn({first, second})
// A path has one hop at most, through a to-one relationship; a record whose
// to-one end is empty never matches a condition on the far side.
class Predicate
{
public:
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

    class Field
    {
    public:
        explicit Field(const QString &path) : m_path(path) {}

        // An invalid QVariant compares like IS NULL / IS NOT NULL.
        Predicate operator==(const QVariant &value) const { return compare(Operator::Equal, value); }
        Predicate operator!=(const QVariant &value) const { return compare(Operator::NotEqual, value); }
        Predicate operator<(const QVariant &value) const { return compare(Operator::Less, value); }
        Predicate operator<=(const QVariant &value) const { return compare(Operator::LessOrEqual, value); }
        Predicate operator>(const QVariant &value) const { return compare(Operator::Greater, value); }
        Predicate operator>=(const QVariant &value) const { return compare(Operator::GreaterOrEqual, value); }
        // The to-one end is this record (a record never saved matches nothing).
        Predicate operator==(const PersistentModel *record) const;
        Predicate isNull() const;
        Predicate isNotNull() const;
        // Equal to one of the values (one condition, however many): none
        // matches nothing, an absent value matches no record.
        Predicate isIn(const QVariantList &values) const;

    private:
        Predicate compare(Operator op, const QVariant &value) const;
        QString m_path;
    };

    // Matches every record.
    Predicate() = default;
    static Field field(const QString &path) { return Field(path); }

    bool matchesAll() const { return !m_node; }

    friend Predicate operator&&(const Predicate &a, const Predicate &b);
    friend Predicate operator||(const Predicate &a, const Predicate &b);
    friend Predicate operator!(const Predicate &a);

    using SchemaLookup = std::function<const EntitySchema *(const QString &entityName)>;
    // The SQL condition on the table of schema, appending its values to binds.
    // Throws PersistenceError for a name the schema does not know.
    QString toSql(const EntitySchema &schema, const SchemaLookup &lookup, QVariantList &binds) const;

private:
    struct Node;
    explicit Predicate(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}
    std::shared_ptr<const Node> m_node;
};

} // namespace doveraz
