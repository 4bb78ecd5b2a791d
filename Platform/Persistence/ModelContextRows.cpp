// Reads of many rows that step through SQLite's own statements: the Qt
// driver makes a QVariant per value and keeps every row it has read, which
// for tens of thousands of rows costs several times the read itself.
#include "Platform/Persistence/ModelContext.h"

#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContextPrivate.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreValueCoding.h"

#include <QSqlDriver>
#include <QThread>

#include <sqlite3.h>

#include <cstring>
#include <memory>

namespace doveraz {

qint64 StoredRow::row() const
{
    return sqlite3_column_int64(m_statement, 0);
}

std::optional<QByteArrayView> StoredRow::utf8(int field) const
{
    const int column = field + 1;
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    // Text is stored as UTF-8, which Qt decodes at a fraction of what
    // SQLite's own conversion to UTF-16 costs. A lone surrogate is stored as
    // the three bytes 0xED 0xA0..0xBF ..., which Qt reads as three
    // replacement characters and the driver (through SQLite) as one: such
    // text is read as the driver reads it.
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    for (const char *at = bytes; (at = static_cast<const char *>(std::memchr(at, 0xED, std::size_t(bytes + size - at))));) {
        if (++at < bytes + size && static_cast<unsigned char>(*at) >= 0xA0)
            return std::nullopt;
    }
    return QByteArrayView(bytes, size);
}

QString StoredRow::text(int field) const
{
    if (const std::optional<QByteArrayView> bytes = utf8(field))
        return QString::fromUtf8(*bytes);
    const int column = field + 1;
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return m_schema->defaultValue(m_members->at(field)).toString();
    const void *characters = sqlite3_column_text16(m_statement, column);
    return QString(static_cast<const QChar *>(characters),
                   sqlite3_column_bytes16(m_statement, column) / qsizetype(sizeof(QChar)));
}

qint64 StoredRow::reference(int field) const
{
    return sqlite3_column_int64(m_statement, field + 1);
}

sqlite3 *ModelContext::connectionHandle() const
{
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

void ModelContext::stepRows(const QString &sql, const std::function<bool(sqlite3_stmt *)> &each)
{
    Q_ASSERT(thread() == QThread::currentThread());
    sqlite3 *db = connectionHandle();
    if (!db)
        throw PersistenceError(QStringLiteral("the store's connection is not open"));
    sqlite3_stmt *raw = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(raw);
        throw PersistenceError(QStringLiteral("%1: %2").arg(sql, error));
    }
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(raw, sqlite3_finalize);
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            return;
        if (step != SQLITE_ROW)
            throw PersistenceError(QString::fromUtf8(sqlite3_errmsg(db)));
        if (!each(raw))
            return;
    }
}

void ModelContext::readRows(const EntitySchema &schema, const QStringList &fieldNames,
                            const std::function<bool(const StoredRow &)> &each)
{
    schemaNamed(schema.name);
    QList<int> members;
    QStringList columns{QStringLiteral("\"_pk\"")};
    for (const QString &name : fieldNames) {
        const int index = schema.memberIndex(name);
        const bool readable = index >= 0
                              && (schema.member(index).isToOne()
                                  || (schema.member(index).isAttribute() && schema.member(index).type == AttributeType::Text));
        if (!readable)
            throw PersistenceError(QStringLiteral("%1 has no text or to-one field %2").arg(schema.name, name));
        members.append(index);
        columns.append(quotedSqlName(name));
    }
    const QString sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY \"_pk\"")
                            .arg(columns.join(QStringLiteral(", ")), quotedSqlName(schema.name));
    stepRows(sql, [&](sqlite3_stmt *statement) { return each(StoredRow(statement, schema, members)); });
}

QList<StoredLink> ModelContext::fetchLinks(const EntitySchema &schema, const QString &member)
{
    const int index = schema.memberIndex(member);
    if (index < 0 || !schema.member(index).isManyToMany())
        throw PersistenceError(QStringLiteral("%1 has no many-to-many relationship %2").arg(schema.name, member));
    const SchemaMember &m = schema.member(index);
    const bool owner = m.ownsJoinTable();
    const EntitySchema &target = schemaNamed(m.target);
    const QString join = owner ? m.joinTable : target.member(target.memberIndex(m.inverse)).joinTable;
    QList<StoredLink> links;
    stepRows(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1, %2").arg(joinSide(owner), joinSide(!owner), quotedSqlName(join)),
             [&links](sqlite3_stmt *statement) {
                 links.append({sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)});
                 return true;
             });
    return links;
}

} // namespace doveraz
