// Reads of many rows that step through SQLite's own statements: the Qt
// driver makes a QVariant per value and keeps every row it has read, which
// for tens of thousands of rows costs several times the read itself. Where
// the driver's SQLite is not the one linked here, the same reads go through
// QSqlQuery.
#include "Platform/Persistence/ModelContext.h"

#include "Platform/Foundation/Console.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContextPrivate.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreValueCoding.h"

#include <QDateTime>
#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QThread>
#include <QUuid>

#include <dlfcn.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace doveraz {

namespace {

// Whether UTF-8 bytes hold a lone surrogate, as 0xED 0xA0..0xBF ...
bool hasLoneSurrogate(QByteArrayView text)
{
    const char *end = text.data() + text.size();
    for (const char *at = text.data(); (at = static_cast<const char *>(std::memchr(at, 0xED, std::size_t(end - at))));) {
        if (++at < end && static_cast<unsigned char>(*at) >= 0xA0)
            return true;
    }
    return false;
}

// The hook of setLinkReadHookForTesting(): a read takes it once, under the
// lock, and only when the flag says one is set.
struct LinkReadHook
{
    std::mutex lock;
    std::shared_ptr<const std::function<void()>> hook;
    std::atomic<bool> isSet = false;
};

LinkReadHook &linkReadHook()
{
    static LinkReadHook hook;
    return hook;
}

// A stored link row's callback for `each`, running the hook set when it is
// made before each link.
std::function<bool(const StoredRow &)> eachLink(const std::function<bool(const StoredLink &)> &each)
{
    std::shared_ptr<const std::function<void()>> hook;
    LinkReadHook &set = linkReadHook();
    if (set.isSet.load(std::memory_order_relaxed)) {
        const std::lock_guard guard(set.lock);
        hook = set.hook;
    }
    return [&each, hook = std::move(hook)](const StoredRow &row) {
        if (hook)
            (*hook)();
        return each({row.row(), row.reference(0)});
    };
}

} // namespace

qint64 StoredRow::row() const
{
    if (m_ahead)
        return m_ahead->rows.at(m_aheadRow);
    return m_query ? m_query->value(0).toLongLong() : sqlite3_column_int64(m_statement, 0);
}

std::optional<QByteArrayView> StoredRow::utf8(int field) const
{
    const int column = field + 1;
    if (m_ahead) {
        if (m_ahead->field(m_aheadRow, field).bytes.kind != StoredBytes::Kind::Utf8)
            return std::nullopt;
        return m_ahead->utf8(m_aheadRow, field);
    }
    if (m_query) {
        const QVariant value = m_query->value(column);
        if (value.isNull())
            return std::nullopt;
        // Each field's own, so that every view stays valid until the next row.
        if (m_utf8.size() <= field)
            m_utf8.resize(field + 1);
        m_utf8[field] = value.toString().toUtf8();
        return QByteArrayView(m_utf8.at(field));
    }
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return std::nullopt;
    // Text is stored as UTF-8, which Qt decodes at a fraction of what
    // SQLite's own conversion to UTF-16 costs. A lone surrogate is stored as
    // the three bytes 0xED 0xA0..0xBF ..., which Qt reads as three
    // replacement characters and the driver (through SQLite) as one: such
    // text is read as the driver reads it.
    const QByteArrayView text = columnText(column);
    if (hasLoneSurrogate(text))
        return std::nullopt;
    return text;
}

QByteArrayView StoredRow::columnText(int column) const
{
    return QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)),
                          sqlite3_column_bytes(m_statement, column));
}

QString StoredRow::text(int field) const
{
    const int column = field + 1;
    if (m_query) {
        const QVariant value = m_query->value(column);
        return value.isNull() ? m_schema->defaultValue(m_members->at(field)).toString() : value.toString();
    }
    if (const std::optional<QByteArrayView> bytes = utf8(field))
        return QString::fromUtf8(*bytes);
    if (m_ahead)
        return m_schema->defaultValue(m_members->at(field)).toString();
    if (sqlite3_column_type(m_statement, column) == SQLITE_NULL)
        return m_schema->defaultValue(m_members->at(field)).toString();
    const void *characters = sqlite3_column_text16(m_statement, column);
    return QString(static_cast<const QChar *>(characters),
                   sqlite3_column_bytes16(m_statement, column) / qsizetype(sizeof(QChar)));
}

qint64 StoredRow::reference(int field) const
{
    if (m_ahead)
        return m_ahead->field(m_aheadRow, field).bytes.integer;
    return m_query ? m_query->value(field + 1).toLongLong() : sqlite3_column_int64(m_statement, field + 1);
}

bool StoredRow::isNull(int field) const
{
    if (m_ahead)
        return m_ahead->field(m_aheadRow, field).bytes.kind == StoredBytes::Kind::Null;
    return m_query ? m_query->value(field + 1).isNull() : sqlite3_column_type(m_statement, field + 1) == SQLITE_NULL;
}

QVariant StoredRow::driverValue(int column) const
{
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_NULL: return QVariant(QMetaType::fromType<QString>());
    case SQLITE_INTEGER: return QVariant(qint64(sqlite3_column_int64(m_statement, column)));
    case SQLITE_FLOAT: return QVariant(sqlite3_column_double(m_statement, column));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_statement, column)),
                          sqlite3_column_bytes(m_statement, column));
    default:
        return QString(static_cast<const QChar *>(sqlite3_column_text16(m_statement, column)),
                       sqlite3_column_bytes16(m_statement, column) / qsizetype(sizeof(QChar)));
    }
}

const QByteArray *StoredRow::aheadBytes() const
{
    return m_ahead ? &m_ahead->texts.at(m_aheadRow) : nullptr;
}

std::optional<StoredBytes> StoredRow::storedBytes(int field, QByteArrayView &utf8) const
{
    if (m_ahead) {
        const RowsReadAhead::Field &f = m_ahead->field(m_aheadRow, field);
        if (f.bytes.kind != StoredBytes::Kind::Utf8)
            return f.bytes;
        utf8 = m_ahead->utf8(m_aheadRow, field);
        return StoredBytes{StoredBytes::Kind::Utf8};
    }
    if (m_query)
        return std::nullopt;
    // The column's type once: each ask costs SQLite a lookup.
    const int column = field + 1;
    const int type = sqlite3_column_type(m_statement, column);
    if (type == SQLITE_NULL)
        return StoredBytes{StoredBytes::Kind::Null};
    // The stored types a save writes; anything else is read as the driver reads it.
    const AttributeType member = m_schema->member(m_members->at(field)).type;
    if (member == AttributeType::Integer || member == AttributeType::DateTime) {
        if (type != SQLITE_INTEGER)
            return std::nullopt;
        return StoredBytes{StoredBytes::Kind::Integer, qint64(sqlite3_column_int64(m_statement, column))};
    }
    if (type != SQLITE_TEXT)
        return std::nullopt;
    const QByteArrayView text = columnText(column);
    // A text as utf8() reads it (no lone surrogate); a UUID's or URL's as
    // ASCII, which reads the same through SQLite's UTF-16 and back.
    if (member == AttributeType::Text ? hasLoneSurrogate(text) : !isAscii(text))
        return std::nullopt;
    utf8 = text;
    return StoredBytes{StoredBytes::Kind::Utf8};
}

QVariant StoredRow::attribute(int field) const
{
    const int member = m_members->at(field);
    const int column = field + 1;
    if (m_query)
        return decodeStoredValue(*m_schema, member, m_query->value(column));
    // A row read ahead holds every attribute as stored bytes.
    QByteArrayView utf8;
    if (const std::optional<StoredBytes> stored = storedBytes(field, utf8))
        return decodeStoredBytes(*m_schema, member, *stored, utf8);
    return decodeStoredValue(*m_schema, member, driverValue(column));
}

namespace {

// Steps the statement through its rows until `row` returns false.
void stepStatement(sqlite3 *db, sqlite3_stmt *statement, const std::function<bool()> &row)
{
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_DONE)
            return;
        if (step != SQLITE_ROW)
            throw PersistenceError(QString::fromUtf8(sqlite3_errmsg(db)));
        if (!row())
            return;
    }
}

// A kept statement taken for one read, back for the next once this one is
// done, whichever way it ends; a read that starts while the same statement
// steps prepares one of its own.
class TakenStatement
{
public:
    TakenStatement(QHash<QString, std::shared_ptr<sqlite3_stmt>> &kept, const QString &sql, sqlite3 *db)
        : m_kept(kept), m_sql(sql), m_statement(kept.take(sql))
    {
        if (!m_statement)
            m_statement.reset(preparedStatement(db, sql), sqlite3_finalize);
    }
    TakenStatement(const TakenStatement &) = delete;
    ~TakenStatement()
    {
        sqlite3_reset(m_statement.get());
        sqlite3_clear_bindings(m_statement.get());
        if (!m_kept.contains(m_sql))
            m_kept.insert(m_sql, m_statement);
    }
    sqlite3_stmt *get() const { return m_statement.get(); }

private:
    QHash<QString, std::shared_ptr<sqlite3_stmt>> &m_kept;
    const QString &m_sql;
    std::shared_ptr<sqlite3_stmt> m_statement;
};

// The kinds of value bindAsQtDriver() binds.
bool bindsAsQtDriver(const QVariant &value)
{
    if (storedAsNull(value))
        return true;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
        return true;
    default:
        return false;
    }
}

// Binds a value as the Qt driver binds it: NULL for none or a null text,
// numbers as such, text as UTF-16 (which SQLite converts itself).
int bindAsQtDriver(sqlite3_stmt *statement, int parameter, const QVariant &value)
{
    if (storedAsNull(value))
        return sqlite3_bind_null(statement, parameter);
    switch (value.typeId()) {
    case QMetaType::Double:
        return sqlite3_bind_double(statement, parameter, value.toDouble());
    case QMetaType::QString: {
        const QString &text = *static_cast<const QString *>(value.constData());
        return sqlite3_bind_text16(statement, parameter, text.utf16(), int(text.size() * sizeof(QChar)), SQLITE_TRANSIENT);
    }
    default:
        return sqlite3_bind_int64(statement, parameter, value.toLongLong());
    }
}

} // namespace

sqlite3_stmt *preparedStatement(sqlite3 *db, const QString &sql)
{
    sqlite3_stmt *raw = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &raw, nullptr) != SQLITE_OK) {
        const QString error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(raw);
        throw PersistenceError(QStringLiteral("%1: %2").arg(sql, error));
    }
    return raw;
}

ModelContainer::RowReads sharedSqliteRowReads(const QSqlDriver &driver)
{
    // Once: the driver's plugin stays loaded. Its metaobject lies in the
    // plugin, whose own lookup of SQLite's entry point says which SQLite it
    // calls (none when it carries a copy of its own inside).
    static const ModelContainer::RowReads reads = [&driver] {
        bool shared = false;
        Dl_info plugin{};
        if (dladdr(driver.metaObject(), &plugin) && plugin.dli_fname) {
            if (void *handle = dlopen(plugin.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
                shared = dlsym(handle, "sqlite3_open_v2") == reinterpret_cast<void *>(&sqlite3_open_v2);
                dlclose(handle);
            }
        }
        Console::line(shared ? QStringLiteral("Store: large reads step through SQLite directly")
                             : QStringLiteral("Store: large reads go through the Qt driver: its SQLite is not the one "
                                              "this program links"));
        return shared ? ModelContainer::RowReads::Direct : ModelContainer::RowReads::ThroughQtDriver;
    }();
    return reads;
}

sqlite3 *ModelContext::connectionHandle() const
{
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

void ModelContext::stepRows(const QString &sql, const EntitySchema &schema, const QList<int> &members,
                            const std::function<bool(const StoredRow &)> &each)
{
    Q_ASSERT(thread() == QThread::currentThread());
    followStoreFile();
    const ReadScope reading(*this);
    if (m_container->rowReads() == ModelContainer::RowReads::ThroughQtDriver) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.exec(sql))
            throw PersistenceError(QStringLiteral("%1: %2").arg(sql, query.lastError().text()));
        while (query.next()) {
            if (!each(StoredRow(nullptr, &query, schema, members)))
                return;
        }
        if (query.lastError().isValid())
            throw PersistenceError(query.lastError().text());
        return;
    }
    sqlite3 *db = connectionHandle();
    if (!db)
        throw PersistenceError(QStringLiteral("the store's connection is not open"));
    sqlite3_stmt *raw = preparedStatement(db, sql);
    const Statement statement(raw, sqlite3_finalize);
    stepStatement(db, raw, [&] { return each(StoredRow(raw, nullptr, schema, members)); });
}

void ModelContext::stepRows(const QString &sql, qint64 parameter, const EntitySchema &schema,
                            const QList<int> &members, const std::function<bool(const StoredRow &)> &each)
{
    Q_ASSERT(thread() == QThread::currentThread());
    followStoreFile();
    stepBoundRows(sql, {parameter}, schema, members, each);
}

void ModelContext::stepBoundRows(const QString &sql, const QVariantList &binds, const EntitySchema &schema,
                                 const QList<int> &members, const std::function<bool(const StoredRow &)> &each)
{
    if (m_container->rowReads() == ModelContainer::RowReads::ThroughQtDriver
        || !std::all_of(binds.cbegin(), binds.cend(), bindsAsQtDriver)) {
        QSqlQuery &query = prepared(sql);
        run(query, binds);
        const ReadScope reading(*this);
        while (query.next()) {
            if (!each(StoredRow(nullptr, &query, schema, members)))
                break;
        }
        query.finish();
        return;
    }
    sqlite3 *db = connectionHandle();
    if (!db)
        throw PersistenceError(QStringLiteral("the store's connection is not open"));
    const TakenStatement taken(m_directStatements, sql, db);
    sqlite3_stmt *raw = taken.get();
    if (sqlite3_bind_parameter_count(raw) != binds.size())
        throw PersistenceError(QStringLiteral("%1: %2 values for its parameters").arg(sql).arg(binds.size()));
    for (int i = 0; i < binds.size(); ++i) {
        if (bindAsQtDriver(raw, i + 1, binds.at(i)) != SQLITE_OK)
            throw PersistenceError(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    const ReadScope reading(*this);
    stepStatement(db, raw, [&] { return each(StoredRow(raw, nullptr, schema, members)); });
}

void ModelContext::readRows(const EntitySchema &schema, const QStringList &fieldNames,
                            const std::function<bool(const StoredRow &)> &each)
{
    readRowsWhere(schema, fieldNames, {}, each);
}

void ModelContext::readRows(const EntitySchema &schema, const QStringList &fieldNames, const QString &toOne,
                            const QList<qint64> &rows, const std::function<bool(const StoredRow &)> &each)
{
    const int index = schema.memberIndex(toOne);
    if (index < 0 || !schema.member(index).isToOne())
        throw PersistenceError(QStringLiteral("%1 has no to-one field %2").arg(schema.name, toOne));
    if (rows.isEmpty())
        return;
    // Rows are numbers, written as such: nothing of the caller's reaches the SQL as text.
    QStringList listed;
    listed.reserve(rows.size());
    for (const qint64 row : rows)
        listed.append(QString::number(row));
    readRowsWhere(schema, fieldNames,
                  QStringLiteral(" WHERE %1 IN (%2)").arg(quotedSqlName(toOne), listed.join(QStringLiteral(", "))), each);
}

void ModelContext::readRowsWhere(const EntitySchema &schema, const QStringList &fieldNames, const QString &where,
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
    const QString sql = QStringLiteral("SELECT %1 FROM %2%3 ORDER BY \"_pk\"")
                            .arg(columns.join(QStringLiteral(", ")), quotedSqlName(schema.name), where);
    stepRows(sql, schema, members, each);
}

QList<StoredLink> ModelContext::fetchLinks(const EntitySchema &schema, const QString &member)
{
    QList<StoredLink> links;
    fetchLinks(schema, member, [&links](const StoredLink &link) {
        links.append(link);
        return true;
    });
    return links;
}

namespace {

// Schema's many-to-many end `member`. Throws PersistenceError when it has none.
const SchemaMember &manyToManyEnd(const EntitySchema &schema, const QString &member)
{
    const int index = schema.memberIndex(member);
    if (index < 0 || !schema.member(index).isManyToMany())
        throw PersistenceError(QStringLiteral("%1 has no many-to-many relationship %2").arg(schema.name, member));
    return schema.member(index);
}

} // namespace

void ModelContext::fetchLinks(const EntitySchema &schema, const QString &member,
                              const std::function<bool(const StoredLink &)> &each)
{
    const SchemaMember &m = manyToManyEnd(schema, member);
    const bool owner = m.ownsJoinTable();
    const EntitySchema &target = schemaNamed(m.target);
    const QString &join = joinTableOf(m, target);
    // A link's row is read as a record's, the other end as its to-one.
    stepRows(QStringLiteral("SELECT %1, %2 FROM %3 ORDER BY %1, %2").arg(joinSide(owner), joinSide(!owner), quotedSqlName(join)),
             schema, {}, eachLink(each));
}

void ModelContext::fetchLinks(const EntitySchema &schema, const QString &member, const QString &toOne,
                              const QList<qint64> &rows, const std::function<bool(const StoredLink &)> &each,
                              RowSpan within)
{
    Q_ASSERT(thread() == QThread::currentThread());
    const SchemaMember &m = manyToManyEnd(schema, member);
    const int toOneIndex = schema.memberIndex(toOne);
    if (toOneIndex < 0 || !schema.member(toOneIndex).isToOne())
        throw PersistenceError(QStringLiteral("%1 has no to-one field %2").arg(schema.name, toOne));
    schemaNamed(schema.name);
    if (rows.isEmpty())
        return;
    const bool owner = m.ownsJoinTable();
    const EntitySchema &target = schemaNamed(m.target);
    const QString &join = joinTableOf(m, target);
    // The records come by their to-one end's index, each one's links by the
    // join table's index that leads with this end: in the order asked for,
    // without a sort (for one row). The names are the schema's; the rows are
    // bound.
    QStringList marks(rows.size(), QStringLiteral("?"));
    QVariantList binds;
    binds.reserve(rows.size());
    for (const qint64 row : rows)
        binds.append(row);
    binds << within.first << within.last;
    const QString sql = QStringLiteral("SELECT \"link\".%1, \"link\".%2 FROM %3 AS \"record\" CROSS JOIN %4 AS \"link\" "
                                       "ON \"link\".%1 = \"record\".\"_pk\" WHERE \"record\".%5 IN (%6) AND \"record\".\"_pk\" BETWEEN ? AND ? "
                                       "ORDER BY \"record\".\"_pk\", \"link\".%2")
                            .arg(joinSide(owner), joinSide(!owner), quotedSqlName(schema.name), quotedSqlName(join),
                                 quotedSqlName(toOne), marks.join(QStringLiteral(", ")));
    followStoreFile();
    stepBoundRows(sql, binds, schema, {}, eachLink(each));
}

void ModelContext::setLinkReadHookForTesting(std::function<void()> hook)
{
    LinkReadHook &set = linkReadHook();
    const std::lock_guard guard(set.lock);
    set.hook = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
    set.isSet.store(bool(set.hook), std::memory_order_relaxed);
}

} // namespace doveraz
