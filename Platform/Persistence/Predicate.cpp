/*
 * Builds conditions as a tree of shared nodes and compiles that tree into an SQL expression with a
 * separate list of bound values. The field comparisons make the leaves, the logical operators join
 * existing trees without copying them, and toSql walks the result recursively. Field names are
 * checked against the schema only there, so a misspelt name is accepted when the predicate is
 * built and throws when it is compiled. An absent node means every record matches; the operators
 * fold it away, so it never becomes a child.
 */
#include "Platform/Persistence/Predicate.h"

#include "Platform/Persistence/EntitySchema.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/PersistentModel.h"
#include "Platform/Persistence/StoreValueCoding.h"

namespace doveraz {

// The kind decides which of the other fields count: value and op serve Compare, values serves In,
// and left alone serves Not. Predicates hold nodes as const, so one subtree can safely sit under
// several parents.
struct Predicate::Node
{
    enum class Kind { Compare, Record, IsNull, IsNotNull, In, And, Or, Not, None };
    Kind kind = Kind::Compare;
    QString path;
    Operator op = Operator::Equal;
    QVariant value;
    QVariantList values;   // In
    PersistentIdentifier record;
    std::shared_ptr<const Node> left, right;
};

Predicate Predicate::Field::compare(Operator op, const QVariant &value) const
{
    auto node = std::make_shared<Node>();
    node->path = m_path;
    // In SQL a comparison with NULL is never true, so equality with an absent value has to become
    // a null test. The ordering operators have no such form and stay comparisons.
    if (!value.isValid() && (op == Operator::Equal || op == Operator::NotEqual)) {
        node->kind = op == Operator::Equal ? Node::Kind::IsNull : Node::Kind::IsNotNull;
    } else {
        node->op = op;
        node->value = value;
    }
    return Predicate(node);
}

Predicate Predicate::Field::operator==(const PersistentModel *record) const
{
    if (!record)
        return isNull();
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::Record;
    node->path = m_path;
    // The identifier is copied now, so the predicate keeps no pointer to the record and does not
    // notice a later change of its identifier.
    node->record = record->persistentModelID();
    return Predicate(node);
}

Predicate Predicate::Field::isNull() const
{
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::IsNull;
    node->path = m_path;
    return Predicate(node);
}

Predicate Predicate::Field::isNotNull() const
{
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::IsNotNull;
    node->path = m_path;
    return Predicate(node);
}

Predicate Predicate::Field::isIn(const QVariantList &values) const
{
    auto node = std::make_shared<Node>();
    node->kind = Node::Kind::In;
    node->path = m_path;
    node->values = values;
    return Predicate(node);
}

Predicate operator&&(const Predicate &a, const Predicate &b)
{
    if (a.matchesAll())
        return b;
    if (b.matchesAll())
        return a;
    auto node = std::make_shared<Predicate::Node>();
    node->kind = Predicate::Node::Kind::And;
    node->left = a.m_node;
    node->right = b.m_node;
    return Predicate(node);
}

Predicate operator||(const Predicate &a, const Predicate &b)
{
    // One side that matches everything decides the whole, so the other side's names are never
    // checked and its values never bound.
    if (a.matchesAll() || b.matchesAll())
        return Predicate();
    auto node = std::make_shared<Predicate::Node>();
    node->kind = Predicate::Node::Kind::Or;
    node->left = a.m_node;
    node->right = b.m_node;
    return Predicate(node);
}

Predicate operator!(const Predicate &a)
{
    auto node = std::make_shared<Predicate::Node>();
    // There is no node to put under Not here; the opposite of matching everything is a condition
    // that matches nothing.
    if (!a.m_node) {
        node->kind = Predicate::Node::Kind::None;
        return Predicate(node);
    }
    node->kind = Predicate::Node::Kind::Not;
    node->left = a.m_node;
    return Predicate(node);
}

namespace {

const char *sqlOperator(Predicate::Operator op)
{
    switch (op) {
    case Predicate::Operator::Equal: return "=";
    case Predicate::Operator::NotEqual: return "<>";
    case Predicate::Operator::Less: return "<";
    case Predicate::Operator::LessOrEqual: return "<=";
    case Predicate::Operator::Greater: return ">";
    case Predicate::Operator::GreaterOrEqual: return ">=";
    }
    return "=";
}

// Turns a name into its member index, and throws for an unknown name or a to-many end, which
// cannot be used as a column.
int storedMember(const EntitySchema &schema, const QString &name)
{
    const int index = schema.memberIndex(name);
    if (index < 0 || schema.member(index).isToMany())
        throw PersistenceError(QStringLiteral("%1 has no stored field %2").arg(schema.name, name));
    return index;
}

} // namespace

QString Predicate::toSql(const EntitySchema &schema, const SchemaLookup &lookup, QVariantList &binds) const
{
    if (!m_node)
        return QStringLiteral("1");
    const Node &node = *m_node;
    switch (node.kind) {
    case Node::Kind::And:
    case Node::Kind::Or: {
        // Left is compiled before right because both append to the same binds, whose order must be
        // that of the ? marks in the text.
        const QString left = Predicate(node.left).toSql(schema, lookup, binds);
        const QString right = Predicate(node.right).toSql(schema, lookup, binds);
        // The parentheses keep the tree's grouping: without them, (a OR b) AND c would be read as
        // a OR (b AND c).
        return QStringLiteral("(%1 %2 %3)").arg(left, node.kind == Node::Kind::And ? "AND" : "OR", right);
    }
    case Node::Kind::Not:
        // Where a column is NULL, a comparison on it gives NULL and so does its negation, so that
        // row matches neither.
        return QStringLiteral("(NOT %1)").arg(Predicate(node.left).toSql(schema, lookup, binds));
    case Node::Kind::None:
        return QStringLiteral("0");
    default:
        break;
    }

    const QStringList parts = node.path.split(QLatin1Char('.'));
    if (parts.size() > 2)
        throw PersistenceError(QStringLiteral("a fetch path has one hop at most: %1").arg(node.path));
    if (parts.size() == 2) {
        // One hop: the to-one end's row is among the rows that match the rest.
        const int hop = storedMember(schema, parts.at(0));
        const SchemaMember &relation = schema.member(hop);
        if (!relation.isToOne())
            throw PersistenceError(QStringLiteral("%1.%2 is not a to-one relationship").arg(schema.name, relation.name));
        const EntitySchema *target = lookup(relation.target);
        if (!target)
            throw PersistenceError(QStringLiteral("unknown record class %1").arg(relation.target));
        // Shared nodes must not change, so a copy takes the shortened path. For "parent.urlString"
        // the copy holds "urlString", and the recursive call compiles it as a plain column of the
        // target's table.
        auto inner = std::make_shared<Node>(node);
        inner->path = parts.at(1);
        const QString condition = Predicate(inner).toSql(*target, lookup, binds);
        return QStringLiteral("%1 IN (SELECT \"_pk\" FROM %2 WHERE %3)")
            .arg(quotedSqlName(relation.name), quotedSqlName(target->name), condition);
    }

    const int index = storedMember(schema, node.path);
    const SchemaMember &member = schema.member(index);
    const QString column = quotedSqlName(member.name);
    switch (node.kind) {
    case Node::Kind::IsNull:
        return column + QStringLiteral(" IS NULL");
    case Node::Kind::IsNotNull:
        return column + QStringLiteral(" IS NOT NULL");
    case Node::Kind::Record:
        // Only the row number is bound, so this check is what keeps a record of another class from
        // matching by an equal number.
        if (!member.isToOne() || node.record.entityName() != member.target)
            throw PersistenceError(QStringLiteral("%1.%2 cannot be compared with a %3 record")
                                       .arg(schema.name, member.name, node.record.entityName()));
        binds.append(node.record.row());
        return column + QStringLiteral(" = ?");
    case Node::Kind::In: {
        if (member.isToOne())
            throw PersistenceError(QStringLiteral("%1.%2 compares with a record").arg(schema.name, member.name));
        // An empty list is answered with a constant false, leaving no empty parentheses and
        // nothing to bind.
        if (node.values.isEmpty())
            return QStringLiteral("0");
        QString marks = QStringLiteral("?");
        // Three characters per value is enough: three values give "?, ?, ?", seven characters of
        // the nine reserved.
        marks.reserve(node.values.size() * 3);
        for (qsizetype i = 1; i < node.values.size(); ++i)
            marks += QStringLiteral(", ?");
        for (const QVariant &value : node.values)
            binds.append(encodeStoredValue(member, value));
        return QStringLiteral("%1 IN (%2)").arg(column, marks);
    }
    default:
        // Only Compare gets this far. A to-one column holds a row number, so it accepts a record
        // or a null test but no plain value.
        if (member.isToOne())
            throw PersistenceError(QStringLiteral("%1.%2 compares with a record").arg(schema.name, member.name));
        binds.append(encodeStoredValue(member, node.value));
        return QStringLiteral("%1 %2 ?").arg(column, QLatin1String(sqlOperator(node.op)));
    }
}

} // namespace doveraz
