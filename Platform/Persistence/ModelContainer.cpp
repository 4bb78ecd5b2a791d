#include "Platform/Persistence/ModelContainer.h"

#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Error.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/ModelContextPrivate.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/RetainedWork.h"
#include "Platform/Persistence/StoreCheckpointer.h"
#include "Platform/Persistence/StoreValueCoding.h"
#include "Platform/Persistence/StoreWriteHealth.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace doveraz {

namespace {

void execute(QSqlDatabase &db, const QString &sql)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw PersistenceError(QStringLiteral("%1: %2").arg(sql, query.lastError().text()));
}

// SQLite's own check of the file's structure (pages, indexes, row formats),
// without the full check's cross-checks of every index entry: the first
// problems it finds, or none.
std::optional<QString> damageOf(QSqlDatabase &db)
{
    QSqlQuery check(db);
    if (!check.exec(QStringLiteral("PRAGMA quick_check")))
        return check.lastError().text();
    QStringList problems;
    while (check.next())
        problems.append(check.value(0).toString());
    check.finish();
    if (problems == QStringList{QStringLiteral("ok")})
        return std::nullopt;
    constexpr qsizetype shown = 3;
    const qsizetype more = problems.size() - shown;
    return problems.mid(0, shown).join(QStringLiteral("; "))
           + (more > 0 ? QStringLiteral(" (and %1 more)").arg(more) : QString());
}

QString damagedStore(const QString &path, const QString &problems)
{
    return QStringLiteral("the store %1 is damaged: %2").arg(path, problems);
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// What a rename or a copy made in a folder is on disk once this returns.
void syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const QString error = systemError();
        if (fd >= 0)
            ::close(fd);
        throw PersistenceError(QStringLiteral("cannot sync %1: %2").arg(path, error));
    }
    ::close(fd);
}

void renameFile(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw PersistenceError(QStringLiteral("cannot rename %1 to %2: %3").arg(from, to, systemError()));
}

} // namespace

ModelContainer::ModelContainer(const QList<const EntitySchema *> &schemas, const QString &path, QObject *parent)
    : QObject(parent), m_schemas(schemas), m_path(path.isEmpty() ? defaultStorePath() : path)
{
    validateSchemas();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QString name = newConnectionName();
    try {
        QSqlDatabase db = openConnection(name);
        // A damaged file is not written to: reads from it would come back
        // short, and saves would go into the damage.
        if (const std::optional<QString> problems = damageOf(db))
            throw PersistenceError(damagedStore(m_path, *problems));
        createTables(db);
        m_rowReads = sharedSqliteRowReads(*db.driver());
        m_file = identityOf(m_path);
        db.close();
    } catch (...) {
        QSqlDatabase::removeDatabase(name);
        throw;
    }
    QSqlDatabase::removeDatabase(name);
    m_checkpointer = std::make_unique<StoreCheckpointer>(*this);
    m_mainContext = std::make_unique<ModelContext>(*this);
    m_mainContext->setAutosaveEnabled(true);
    // Its thread runs the window: a busy store defers its saves instead, and
    // its commits are synced to disk by the checkpoint, off that thread.
    m_mainContext->setWaitsForStore(false);
    m_mainContext->leaveSyncToCheckpoint({});
}

ModelContainer::~ModelContainer()
{
    // Work let go by its owner that still uses the store ends first.
    waitForRetainedWork(*this);
    m_mainContext.reset();
    // Its last checkpoint: a clean quit leaves nothing unsynced.
    m_checkpointer.reset();
    StoreWriteHealth::shared().storeClosed(m_path);
    QMutexLocker lock(&m_mutex);
    if (!m_contexts.isEmpty())
        qWarning("a model container was destroyed before %lld of its contexts", qlonglong(m_contexts.size()));
}

std::optional<QString> ModelContainer::damage() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_damage)
        return std::nullopt;
    return damagedStore(m_path, *m_damage);
}

void ModelContainer::checkAfterFailedRead(QSqlDatabase &db, Key)
{
    const std::optional<QString> problems = damageOf(db);
    if (!problems)
        return;
    {
        QMutexLocker lock(&m_mutex);
        if (m_damage)
            return;
        m_damage = problems;
    }
    StoreWriteHealth::shared().storeDamaged(m_path, *problems);
}

void ModelContainer::commitMade(Key)
{
    if (m_checkpointer)
        m_checkpointer->commitMade();
}

std::optional<ModelContainer::FileIdentity> ModelContainer::identityOf(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

bool ModelContainer::pathNamesOpenFile(Key)
{
    // Not while the file is checked or written anew (a rewrite copies the
    // whole store): whoever asks reads in its own turn instead of waiting.
    if (!m_fileMutex.tryLock())
        return false;
    const std::optional<FileIdentity> found = identityOf(m_path);
    const bool same = found && found == m_file;
    m_fileMutex.unlock();
    return same;
}

bool ModelContainer::mayWrite(QSqlDatabase &db, quint64 generation, Key)
{
    QMutexLocker lock(&m_fileMutex);
    const auto rollBack = [&db] { QSqlQuery(db).exec(QStringLiteral("ROLLBACK")); };
    if (generation != m_fileGeneration.load()) {
        // Written anew since this connection opened: it writes the old file.
        rollBack();
        return false;
    }
    errno = 0;
    const std::optional<FileIdentity> found = identityOf(m_path);
    // A path that cannot be looked at (no permission) may still name the
    // file; so may one whose file could not be looked at when it opened.
    const bool gone = !found && (errno == ENOENT || errno == ENOTDIR);
    if (!m_file && found)
        m_file = found;
    if (found == m_file || (!found && !gone))
        return true;
    // No save gets past this while the lock is held, so nothing is written
    // to the old file between the copy and the move to the new one.
    rollBack();
    const QString what = found ? QStringLiteral("was replaced by another file")
                               : QStringLiteral("was deleted or moved away");
    QString kept;
    try {
        kept = writeStoreAnew(db, found);
    } catch (...) {
        Console::line(QStringLiteral("❌ The store %1 %2 and cannot be written anew: %3")
                          .arg(QDir::toNativeSeparators(m_path), what, describe(std::current_exception())));
        StoreWriteHealth::shared().storeFileLost(m_path, what, std::current_exception());
        throw;
    }
    m_file = identityOf(m_path);
    ++m_fileGeneration;
    Console::line(QStringLiteral("⚠️ The store %1 %2 while open; it was written anew there")
                      .arg(QDir::toNativeSeparators(m_path), what));
    StoreWriteHealth::shared().storeFileRewritten(m_path, what, kept);
    QMetaObject::invokeMethod(this, &ModelContainer::storeFileRewritten, Qt::QueuedConnection);
    return false;
}

QString ModelContainer::writeStoreAnew(QSqlDatabase &db, const std::optional<FileIdentity> &found)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder))
        throw PersistenceError(QStringLiteral("cannot make the folder %1").arg(folder));
    const QStringList logSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm")};
    QString kept;
    if (found) {
        // Someone put it there: it is kept beside the store, with its log.
        const QString stem = m_path + QStringLiteral(".found-")
                             + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        kept = stem;
        for (int n = 2; QFileInfo::exists(kept); ++n)
            kept = stem + QLatin1Char('-') + QString::number(n);
        renameFile(m_path, kept);
        for (const QString &suffix : logSuffixes) {
            if (QFileInfo::exists(m_path + suffix))
                renameFile(m_path + suffix, kept + suffix);
        }
    }
    // A log left at the path belongs to no file there now.
    for (const QString &suffix : logSuffixes)
        QFile::remove(m_path + suffix);

    // Written whole under another name, then moved into place: the path
    // never names half a store.
    const QString fresh = m_path + QStringLiteral(".new");
    QFile::remove(fresh);
    QFile::remove(fresh + QStringLiteral("-journal"));
    QSqlQuery copy(db);
    if (!copy.prepare(QStringLiteral("VACUUM INTO ?")))
        throw PersistenceError(copy.lastError().text());
    copy.addBindValue(fresh);
    if (!copy.exec()) {
        const QString error = copy.lastError().text();
        QFile::remove(fresh);
        throw PersistenceError(QStringLiteral("cannot write the store anew: %1").arg(error));
    }
    copy.finish();
    try {
        // VACUUM INTO does not sync what it wrote.
        syncPath(fresh, O_RDONLY);
        renameFile(fresh, m_path);
    } catch (...) {
        QFile::remove(fresh);
        throw;
    }
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    return kept;
}

bool ModelContainer::logRestartPending(Key) const
{
    return m_checkpointer && m_checkpointer->logRestartPending();
}

void ModelContainer::logRestartDone(Key)
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_mainContext)
                m_mainContext->retryDeferredSave({});
        },
        Qt::QueuedConnection);
}

QString ModelContainer::defaultStorePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/store.sqlite");
}

const EntitySchema *ModelContainer::schema(const QString &entityName) const
{
    for (const EntitySchema *s : m_schemas) {
        if (s->name == entityName)
            return s;
    }
    return nullptr;
}

void ModelContainer::validateSchemas() const
{
    for (const EntitySchema *s : m_schemas) {
        for (const SchemaMember &m : s->members) {
            if (m.isAttribute())
                continue;
            const EntitySchema *target = schema(m.target);
            const int inverse = target ? target->memberIndex(m.inverse) : -1;
            if (inverse < 0)
                throw PersistenceError(QStringLiteral("%1.%2: no inverse %3.%4").arg(s->name, m.name, m.target, m.inverse));
            const SchemaMember &other = target->member(inverse);
            const bool fits = m.isToOne() ? (other.isToMany() && !other.isManyToMany())
                                          : (m.isManyToMany() ? other.isManyToMany() && m.ownsJoinTable() != other.ownsJoinTable()
                                                              : other.isToOne());
            if (!fits || other.target != s->name || other.inverse != m.name)
                throw PersistenceError(QStringLiteral("%1.%2 and %3.%4 are no pair").arg(s->name, m.name, m.target, m.inverse));
        }
    }
}

QSqlDatabase ModelContainer::openConnection(const QString &name) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMilliseconds));
    if (!db.open()) {
        const QString error = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw PersistenceError(QStringLiteral("cannot open the store %1: %2").arg(m_path, error));
    }
    try {
        QSqlQuery mode(db);
        if (!mode.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !mode.next()
            || mode.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            throw PersistenceError(QStringLiteral("cannot use the store %1: %2").arg(m_path, mode.lastError().text()));
        mode.finish();
        execute(db, QStringLiteral("PRAGMA synchronous=FULL"));
        execute(db, QStringLiteral("PRAGMA foreign_keys=ON"));
        // Only the store's checkpoint copies the log into the file (see StoreCheckpointer).
        execute(db, QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        // A statement of many rows keeps the pages it changes in a statement
        // journal until it ends, which past 64 KiB went to a file in
        // /var/tmp: a save's new rows, written 32 to a statement, wrote every
        // page they touched there once more. Kept in memory instead.
        execute(db, QStringLiteral("PRAGMA temp_store=MEMORY"));
    } catch (...) {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw;
    }
    return db;
}

void ModelContainer::createTables(QSqlDatabase &db) const
{
    execute(db, QStringLiteral("BEGIN IMMEDIATE"));
    try {
        for (const EntitySchema *s : m_schemas) {
            const QString table = quotedSqlName(s->name);
            QStringList columns{QStringLiteral("\"_pk\" INTEGER PRIMARY KEY AUTOINCREMENT")};
            QList<QPair<QString, QString>> definitions;   // column, its definition
            for (const SchemaMember &m : s->members) {
                if (m.isToMany())
                    continue;
                QString definition = quotedSqlName(m.name) + QLatin1Char(' ') + storedColumnType(m);
                if (m.isToOne()) {
                    const EntitySchema *target = schema(m.target);
                    const SchemaMember &inverse = target->member(target->memberIndex(m.inverse));
                    definition += QStringLiteral(" REFERENCES %1(\"_pk\") ON DELETE %2")
                                      .arg(quotedSqlName(m.target),
                                           inverse.deleteRule == DeleteRule::Cascade ? "CASCADE" : "SET NULL");
                }
                definitions.append({m.name, definition});
                columns.append(definition);
            }
            execute(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, columns.join(", ")));

            // A store written before a field existed gets the column; its rows read the default.
            QSet<QString> present;
            QSqlQuery info(db);
            if (!info.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
                throw PersistenceError(info.lastError().text());
            while (info.next())
                present.insert(info.value(1).toString());
            info.finish();
            for (const auto &[column, definition] : definitions) {
                if (!present.contains(column))
                    execute(db, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(table, definition));
            }

            for (const SchemaMember &m : s->members) {
                if (m.isAttribute() && m.unique)
                    execute(db, QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2(%3)")
                                    .arg(quotedSqlName(s->name + "_" + m.name + "_unique"), table, quotedSqlName(m.name)));
                if (m.isToOne())
                    execute(db, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                                    .arg(quotedSqlName(s->name + "_" + m.name + "_index"), table, quotedSqlName(m.name)));
                if (m.isManyToMany() && m.ownsJoinTable()) {
                    const QString join = quotedSqlName(m.joinTable);
                    execute(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ("
                                               "\"owner\" INTEGER NOT NULL REFERENCES %2(\"_pk\") ON DELETE CASCADE, "
                                               "\"other\" INTEGER NOT NULL REFERENCES %3(\"_pk\") ON DELETE CASCADE, "
                                               "PRIMARY KEY (\"owner\", \"other\")) WITHOUT ROWID")
                                    .arg(join, table, quotedSqlName(m.target)));
                    execute(db, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(\"other\")")
                                    .arg(quotedSqlName(m.joinTable + "_other_index"), join));
                }
            }
            // The listing index leads with the row, so that it hands the
            // listed members over in the order readRows asks for.
            QStringList listed{QStringLiteral("\"_pk\"")};
            for (const SchemaMember &m : s->members) {
                if (!m.listed)
                    continue;
                if (m.isToMany())
                    throw PersistenceError(QStringLiteral("%1: the list %2 cannot be listed").arg(s->name, m.name));
                listed.append(quotedSqlName(m.name));
            }
            if (listed.size() > 1)
                execute(db, QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(%3)")
                                .arg(quotedSqlName(s->name + "_listing"), table, listed.join(", ")));
            for (const QStringList &rule : s->uniqueTogether) {
                // SQLite's UNIQUE treats NULLs as distinct: an empty to-one end counts as one value.
                QStringList parts;
                for (const QString &name : rule) {
                    const int index = s->memberIndex(name);
                    if (index < 0 || s->member(index).isToMany())
                        throw PersistenceError(QStringLiteral("%1: unknown unique field %2").arg(s->name, name));
                    parts.append(s->member(index).isToOne() ? QStringLiteral("ifnull(%1, 0)").arg(quotedSqlName(name))
                                                            : quotedSqlName(name));
                }
                execute(db, QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2(%3)")
                                .arg(quotedSqlName(s->name + "_" + rule.join("_") + "_unique"), table, parts.join(", ")));
            }
        }
        execute(db, QStringLiteral("COMMIT"));
    } catch (...) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        throw;
    }
}

QString ModelContainer::newConnectionName()
{
    QMutexLocker lock(&m_mutex);
    return QStringLiteral("doveraz.store.%1.%2").arg(quintptr(this)).arg(++m_connectionCount);
}

QSqlDatabase ModelContainer::newConnection(QString &name, Key)
{
    name = newConnectionName();
    return openConnection(name);
}

void ModelContainer::registerContext(ModelContext *context, Key)
{
    QMutexLocker lock(&m_mutex);
    m_contexts.append(context);
}

void ModelContainer::unregisterContext(ModelContext *context, Key)
{
    QMutexLocker lock(&m_mutex);
    m_contexts.removeAll(context);
}

QList<ModelContext *> ModelContainer::announceCommit(ModelContext *sender, Key)
{
    QMutexLocker lock(&m_mutex);
    QList<ModelContext *> told;
    told.reserve(m_contexts.size());
    for (ModelContext *context : std::as_const(m_contexts)) {
        if (context == sender)
            continue;
        context->otherCommitAnnounced({});
        told.append(context);
    }
    return told;
}

void ModelContainer::withdrawCommit(const QList<ModelContext *> &told, Key)
{
    QMutexLocker lock(&m_mutex);
    for (ModelContext *context : told) {
        if (m_contexts.contains(context))
            context->otherCommitWithdrawn({});
    }
}

void ModelContainer::broadcast(const QList<ModelContext *> &told, const StoreChanges &changes, Key)
{
    QMutexLocker lock(&m_mutex);
    for (ModelContext *context : told) {
        if (!m_contexts.contains(context))
            continue;
        // Runs on the context's own thread; dropped if the context goes first.
        QMetaObject::invokeMethod(context, [context, changes] { context->mergeChanges(changes, {}); },
                                  Qt::QueuedConnection);
    }
}

} // namespace doveraz
