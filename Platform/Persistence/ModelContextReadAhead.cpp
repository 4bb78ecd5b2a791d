// A to-many end's rows read on a worker before the end is first read: the
// rows stepped and their stored bytes copied out off the context's thread,
// so that the read itself only makes the records.
#include "Platform/Persistence/ModelContext.h"

#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContextPrivate.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/RetainedWork.h"

#include <QThread>
#include <QThreadPool>
#include <QVarLengthArray>
#include <QtConcurrent/QtConcurrentRun>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace doveraz {

namespace {

// A worker's read never waits long for the store: the end's read would
// wait with it.
constexpr int readAheadBusyMilliseconds = 100;

// Reads ahead start at once, not behind the global pool's long jobs (an
// index restore, a tree read of the very project that opens).
QThreadPool *readAheadPool()
{
    static QThreadPool *pool = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(2);
        made->setObjectName(QStringLiteral("store read ahead"));
        return made;
    }();
    return pool;
}

using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;

} // namespace

void ModelContext::readAhead(PersistentModel &record, const QString &member)
{
    Q_ASSERT(thread() == QThread::currentThread());
    const EntitySchema &schema = record.entitySchema();
    const int index = schema.memberIndex(member);
    if (index < 0 || !schema.member(index).isToMany())
        throw PersistenceError(QStringLiteral("%1 has no to-many relationship %2").arg(schema.name, member));
    if (record.modelContext() != this || record.storedRow() <= 0 || record.slot(index, {}).loaded
        || m_container->rowReads() != ModelContainer::RowReads::Direct)
        return;
    const bool pending = std::any_of(m_readAheads.cbegin(), m_readAheads.cend(), [&](const ReadAhead &ahead) {
        return ahead.record == &record && ahead.member == index;
    });
    if (pending)
        return;
    followStoreFile();
    const std::optional<StoreState> state = storeState();
    if (!state)
        return;
    const SchemaMember &m = schema.member(index);
    const EntitySchema &target = schemaNamed(m.target);
    ReadAhead ahead{&record, index, *state, std::make_shared<ReadAheadWork>()};
    retainUntilStoreCloses(*m_container,
                           QtConcurrent::run(readAheadPool(), &ModelContext::readRowsAhead, m_container,
                                             listSql(m, target), record.storedRow(), std::cref(target),
                                             storedMembers(target), ahead.work));
    m_readAheads.append(std::move(ahead));
}

std::shared_ptr<const RowsReadAhead> ModelContext::takeReadAhead(PersistentModel *record, int member)
{
    const auto found = std::find_if(m_readAheads.begin(), m_readAheads.end(), [&](const ReadAhead &ahead) {
        return ahead.record == record && ahead.member == member;
    });
    if (found == m_readAheads.end())
        return {};
    const ReadAhead ahead = *found;
    m_readAheads.erase(found);
    // The pool runs reads ahead only, and at once: one not started yet
    // waits for no more than the few before it.
    ahead.work->done.acquire();
    const std::shared_ptr<const RowsReadAhead> read = ahead.work->rows;
    // A commit since (here, by another context or another program) may
    // have changed the rows: they are read again.
    if (!read || storeState() != ahead.atStart)
        return {};
    return read;
}

std::optional<ModelContext::StoreState> ModelContext::storeState()
{
    sqlite3 *db = connectionHandle();
    if (!db || m_fileGeneration != m_container->fileGeneration({}))
        return std::nullopt;
    sqlite3_stmt *raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return std::nullopt;
    }
    const Statement statement(raw, sqlite3_finalize);
    if (sqlite3_step(raw) != SQLITE_ROW)
        return std::nullopt;
    return StoreState{m_fileGeneration, sqlite3_column_int64(raw, 0), sqlite3_total_changes64(db)};
}

void ModelContext::readRowsAhead(ModelContainer *container, const QString &sql, qint64 parameter, const EntitySchema &schema,
                                 const QList<int> &members, const std::shared_ptr<ReadAheadWork> &work)
{
    // Released whatever happens: the end's read waits for it.
    try {
        if (!work->dropped.load())
            work->rows = stepRowsAhead(*container, sql, parameter, schema, members);
    } catch (...) {
        work->rows = {};
    }
    work->done.release();
}

std::shared_ptr<const RowsReadAhead> ModelContext::stepRowsAhead(ModelContainer &container, const QString &sql,
                                                            qint64 parameter, const EntitySchema &schema,
                                                            const QList<int> &members)
{
    // A file put in the store's place while it is open is not what the
    // context reads: its rows are not the records'.
    if (!container.pathNamesOpenFile({}))
        return {};
    sqlite3 *rawDb = nullptr;
    const int opened = sqlite3_open_v2(container.path().toUtf8().constData(), &rawDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    const Connection db(rawDb, sqlite3_close);
    if (opened != SQLITE_OK)
        return {};
    sqlite3_busy_timeout(rawDb, readAheadBusyMilliseconds);
    // A text SQLite refuses throws, which readRowsAhead() takes as no rows.
    const Statement statement(preparedStatement(rawDb, sql), sqlite3_finalize);
    sqlite3_stmt *raw = statement.get();
    if (sqlite3_bind_int64(raw, 1, parameter) != SQLITE_OK)
        return {};
    auto ahead = std::make_shared<RowsReadAhead>();
    ahead->columns = members.size();
    QVarLengthArray<QByteArrayView, 32> texts;
    for (;;) {
        const int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            return container.pathNamesOpenFile({}) ? ahead : nullptr;
        if (step != SQLITE_ROW)
            return {};
        const StoredRow stored(raw, nullptr, schema, members);
        ahead->rows.append(stored.row());
        texts.clear();
        quint32 bytes = 0;
        for (int column = 0; column < members.size(); ++column) {
            RowsReadAhead::Field field;
            if (schema.member(members.at(column)).isAttribute()) {
                QByteArrayView utf8;
                const std::optional<StoredBytes> held = stored.storedBytes(column, utf8);
                // A value the record would decode as the Qt driver reads
                // it: the end's read steps the rows itself.
                if (!held)
                    return {};
                field.bytes = *held;
                if (held->kind == StoredBytes::Kind::Utf8) {
                    field.bytes.integer = bytes;
                    field.size = quint32(utf8.size());
                    bytes += field.size;
                    texts.append(utf8);
                }
            } else if (!stored.isNull(column)) {
                field.bytes = StoredBytes{StoredBytes::Kind::Integer, stored.reference(column)};
            }
            ahead->fields.append(field);
        }
        QByteArray row(bytes, Qt::Uninitialized);
        char *at = row.data();
        for (const QByteArrayView utf8 : std::as_const(texts)) {
            if (!utf8.isEmpty())
                std::memcpy(at, utf8.data(), std::size_t(utf8.size()));
            at += utf8.size();
        }
        ahead->texts.append(std::move(row));
    }
}

} // namespace doveraz
