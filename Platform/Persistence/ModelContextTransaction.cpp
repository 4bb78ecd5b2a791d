// The save transaction: rows inserted and updated, unique conflicts, the
// cascade of deletes, in one BEGIN IMMEDIATE transaction. What the objects
// do once it committed lives beside the rest of the context.
#include "Platform/Persistence/ModelContext.h"

#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContextPrivate.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/Persistence/StoreValueCoding.h"
#include "Platform/Persistence/StoreWriteHealth.h"

#include <QSqlError>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace doveraz {

namespace {

// SQLite's primary result code for a database another connection has locked. Extended busy codes
// carry it in their low byte, so a caller masks a code before it compares.
constexpr int sqliteBusy = 5;

// Binds an attribute as the Qt driver binds its stored value, so that a row
// reads the same whichever wrote it: numbers as integers, texts as the UTF-8
// SQLite would make of them, written into `buffer`, which lives until the
// step; text with a lone surrogate goes as UTF-16, which SQLite converts
// itself, so that it keeps the bytes it always had.
int bindStored(sqlite3_stmt *statement, int column, const SchemaMember &member, const QVariant &value,
               QByteArray &buffer)
{
    // For text stored as UTF-8 the bytes land in `buffer` and are bound without a copy, so the
    // caller may neither reuse nor free that buffer until the statement has stepped.
    const StoredBytes stored = encodeStoredBytes(member, value, buffer);
    switch (stored.kind) {
    case StoredBytes::Kind::Null: return sqlite3_bind_null(statement, column);
    case StoredBytes::Kind::Integer: return sqlite3_bind_int64(statement, column, stored.integer);
    case StoredBytes::Kind::Utf8:
        return sqlite3_bind_text(statement, column, buffer.constData(), int(buffer.size()), SQLITE_STATIC);
    case StoredBytes::Kind::Utf16: {
        const QString text = encodeStoredValue(member, value).toString();
        // SQLITE_TRANSIENT makes SQLite copy the text at once, since `text` is gone when this
        // function returns.
        return sqlite3_bind_text16(statement, column, text.utf16(), int(text.size() * sizeof(QChar)), SQLITE_TRANSIENT);
    }
    }
    return SQLITE_MISUSE;
}

} // namespace

// Finds the statement among the context's direct ones or prepares it there, and also puts a shared
// owner in `state`. The raw pointer thus stays valid for the whole save even if the hash lets go
// of its entry. The statement is not reset here: each user binds its parameters, steps it and
// resets it.
sqlite3_stmt *ModelContext::keptStatement(const QString &sql, SaveState &state)
{
    auto found = m_directStatements.find(sql);
    if (found == m_directStatements.end()) {
        sqlite3 *db = connectionHandle();
        if (!db)
            throw PersistenceError(QStringLiteral("the store's connection is not open"));
        found = m_directStatements.insert(sql, std::shared_ptr<sqlite3_stmt>(preparedStatement(db, sql), sqlite3_finalize));
    }
    state.kept.append(*found);
    return found->get();
}

// A rule is a list of member indexes whose values together may occur in one row only. Single
// unique attributes come first, then the combined rules: a unique attribute at index 2 and a
// combination of members 0 and 3 give {2}, {0, 3}. Callers that stop at the first conflict depend
// on this order.
QList<QList<int>> ModelContext::uniqueRules(const EntitySchema &schema) const
{
    QList<QList<int>> rules;
    for (int i = 0; i < schema.members.size(); ++i) {
        if (schema.member(i).isAttribute() && schema.member(i).unique)
            rules.append(QList<int>{i});
    }
    for (const QStringList &names : schema.uniqueTogether) {
        QList<int> rule;
        for (const QString &name : names)
            rule.append(schema.memberIndex(name));
        rules.append(rule);
    }
    return rules;
}

// Gives the row a to-one end points at, or 0 for none. An end not resolved yet answers from the
// row number it holds, with a negative one read as 0, so no target has to be loaded for a save.
qint64 ModelContext::foreignRow(const PersistentModel &record, int member, SaveState *state) const
{
    const PersistentModel::Slot &slot = record.slot(member, {});
    if (!slot.resolved)
        return std::max(slot.pendingRow, qint64(0));
    if (!slot.target)
        return 0;
    if (slot.target->storedRow() > 0)
        return slot.target->storedRow();
    // The target exists but has no row yet. With a state the end is noted, to be set by
    // writePending() once the inserts are done; without one the caller only asks, and the end
    // counts as empty.
    if (state)
        state->fixups.append({const_cast<PersistentModel *>(&record), member});
    return 0;
}

// Turns row 0 into an invalid QVariant, which is bound as NULL, so that 0 never goes into a column
// as if it were a row.
QVariant ModelContext::foreignKey(const PersistentModel &record, int member, SaveState *state) const
{
    const qint64 row = foreignRow(record, member, state);
    return row > 0 ? QVariant(row) : QVariant();
}

// Looks for a row other than `exceptRow` that matches the record in every member of the rule, and
// returns 0 when there is none. An absent to-one end is compared as 0 and attributes with IS, so
// absent values match each other in a combined rule. A name "a" without a parent asks for "name"
// IS 'a' AND ifnull("parent", 0) = 0. Records without a row pass 0 as `exceptRow`.
qint64 ModelContext::conflictingRow(const PersistentModel &record, const QList<int> &rule, qint64 exceptRow)
{
    const EntitySchema &schema = record.entitySchema();
    QStringList conditions;
    QVariantList binds;
    for (int index : rule) {
        const SchemaMember &m = schema.member(index);
        if (m.isToOne()) {
            conditions.append(QStringLiteral("ifnull(%1, 0) = ?").arg(quotedSqlName(m.name)));
            const QVariant key = foreignKey(record, index, nullptr);
            binds.append(key.isValid() ? key : QVariant(qint64(0)));
        } else {
            const QVariant value = encodeStoredValue(m, record.slot(index, {}).value);
            if (!value.isValid() && rule.size() == 1)
                return 0;   // NULLs never collide
            conditions.append(QStringLiteral("%1 IS ?").arg(quotedSqlName(m.name)));
            binds.append(value);
        }
    }
    binds.append(exceptRow);
    QSqlQuery &query = prepared(QStringLiteral("SELECT \"_pk\" FROM %1 WHERE %2 AND \"_pk\" <> ? LIMIT 1")
                                    .arg(quotedSqlName(schema.name), conditions.join(" AND ")));
    run(query, binds);
    const qint64 row = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return row;
}

namespace {

// Whether a kind's to-one ends lead back to it: its rows may then point at
// one another, and each goes in at once.
bool inToOneCycle(const EntitySchema &schema, const std::function<const EntitySchema &(const QString &)> &named)
{
    // Walks the to-one targets outward from the kind and answers true as soon as one leads back to
    // it. `seen` ends loops the kind itself is not part of: with A to B, B to C and C to B, the
    // answer is false for A and true for B.
    QSet<QString> seen;
    QList<const EntitySchema *> next{&schema};
    while (!next.isEmpty()) {
        const EntitySchema *kind = next.takeLast();
        for (const SchemaMember &m : kind->members) {
            if (!m.isToOne())
                continue;
            if (m.target == schema.name)
                return true;
            if (!seen.contains(m.target)) {
                seen.insert(m.target);
                next.append(&named(m.target));
            }
        }
    }
    return false;
}

} // namespace

// Made once per kind and save, then kept in the state with its queue and its row counter. It has
// to be made inside the write transaction: the next row number is read from the store here and
// counted on in memory, which holds only while no other connection can insert.
ModelContext::InsertPlan &ModelContext::insertPlan(const EntitySchema &schema, SaveState &state)
{
    const auto found = state.insertPlans.find(&schema);
    if (found != state.insertPlans.end())
        return found->second;
    InsertPlan plan;
    plan.rules = uniqueRules(schema);
    // True when each rule is a single attribute, and also when there are no rules. A conflict can
    // then be left to the store's refusal of the insert; combined rules and to-one ends compare
    // absent values as equal, so they need a query first.
    plan.indexesDecide = std::all_of(plan.rules.cbegin(), plan.rules.cend(), [&schema](const QList<int> &rule) {
        return rule.size() == 1 && schema.member(rule.first()).isAttribute();
    });
    plan.members = storedMembers(schema);
    QStringList columns, marks;
    for (const int i : std::as_const(plan.members)) {
        columns.append(quotedSqlName(schema.member(i).name));
        marks.append(QStringLiteral("?"));
    }
    // Without a direct connection the plan gets no statement, and insertValues() goes through the
    // Qt driver instead.
    sqlite3 *db = m_container->rowReads() == ModelContainer::RowReads::Direct ? connectionHandle() : nullptr;
    if (db && plan.indexesDecide && !inToOneCycle(schema, [this](const QString &name) -> const EntitySchema & {
            return schemaNamed(name);
        })) {
        // The row SQLite's AUTOINCREMENT would give next.
        sqlite3_stmt *next = keptStatement(
            QStringLiteral("SELECT max(ifnull((SELECT \"seq\" FROM \"sqlite_sequence\" WHERE \"name\" = ?), 0), "
                           "ifnull((SELECT max(\"_pk\") FROM %1), 0)) + 1")
                .arg(quotedSqlName(schema.name)),
            state);
        const QByteArray name = schema.name.toUtf8();
        sqlite3_bind_text(next, 1, name.constData(), int(name.size()), SQLITE_STATIC);
        // The higher of the remembered sequence and the highest stored row counts, plus one. With
        // a sequence of 12 and a highest row of 9, because later rows were deleted, the next is 13
        // and no deleted number comes back; an empty table starts at 1.
        const int step = sqlite3_step(next);
        plan.nextRow = step == SQLITE_ROW ? sqlite3_column_int64(next, 0) : 0;
        // Copied before the reset, since SQLite's message belongs to the latest call on the
        // connection.
        const QString error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_reset(next);
        if (step != SQLITE_ROW)
            throw PersistenceError(error);
        // The row goes first, as bindRecord() binds it before the members, and it counts toward
        // the parameters: five stored members make six per row, so a limit of 999 allows 166 rows
        // in one statement, unless insertBatchRows is lower.
        columns.prepend(QStringLiteral("\"_pk\""));
        marks.prepend(QStringLiteral("?"));
        // As many rows as the statement's parameters allow.
        plan.batchRows = std::clamp(sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1) / int(columns.size()), 1,
                                    insertBatchRows);
    }
    plan.columns = columns.join(", ");
    plan.row = QStringLiteral("(%1)").arg(marks.join(", "));
    plan.sql = plan.insertSql(quotedSqlName(schema.name), 1);
    if (db) {
        plan.statement = keptStatement(plan.sql, state);
        // One buffer per member and row of a full batch: 5 members and 166 rows need 830. Bound
        // texts point into them, so rows of the same statement must not share any.
        plan.utf8.resize(plan.members.size() * plan.batchRows);
    }
    return state.insertPlans.emplace(&schema, std::move(plan)).first->second;
}

// Binds one record from parameter `first` on and returns the parameter after its last, so that
// rows can be chained. With numbered rows and five members the first record takes 1 to 6, the
// second starts at 7 and returns 13. `place` is the record's position in the statement and picks
// its buffers: place 2 starts at buffer 10.
int ModelContext::bindRecord(sqlite3_stmt *statement, int first, InsertPlan &plan, const PersistentModel &record,
                             qint64 row, int place, SaveState &state)
{
    const EntitySchema &schema = record.entitySchema();
    int parameter = first;
    const auto check = [statement](int bound) {
        if (bound != SQLITE_OK)
            throw PersistenceError(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(statement))));
    };
    if (plan.numbersRows())
        check(sqlite3_bind_int64(statement, parameter++, row));
    // The texts of a statement's rows each in their own buffer, until the step.
    QByteArray *buffers = plan.utf8.data() + qsizetype(place) * plan.members.size();
    for (int column = 0; column < plan.members.size(); ++column, ++parameter) {
        const int i = plan.members.at(column);
        const SchemaMember &m = schema.member(i);
        if (m.isAttribute()) {
            check(bindStored(statement, parameter, m, record.slot(i, {}).value, buffers[column]));
        } else {
            // A target that is only queued already carries its number, so the key is known before
            // the target is written.
            const qint64 target = foreignRow(record, i, &state);
            check(target > 0 ? sqlite3_bind_int64(statement, parameter, target) : sqlite3_bind_null(statement, parameter));
        }
    }
    return parameter;
}

// Inserts one record at once and returns its row, or 0 when the store left the row out without an
// error; an error throws. The caller then has to find the row that stood in the way.
qint64 ModelContext::insertValues(InsertPlan &plan, PersistentModel &record, SaveState &state)
{
    const EntitySchema &schema = record.entitySchema();
    if (!plan.statement) {
        QVariantList values;
        values.reserve(plan.members.size());
        for (int i : std::as_const(plan.members)) {
            const SchemaMember &m = schema.member(i);
            values.append(m.isAttribute() ? encodeStoredValue(m, record.slot(i, {}).value) : foreignKey(record, i, &state));
        }
        QSqlQuery &query = prepared(plan.sql);
        run(query, values);
        const qint64 row = query.numRowsAffected() > 0 ? query.lastInsertId().toLongLong() : 0;
        query.finish();
        return row;
    }
    // Each value straight from the record's slot into the statement.
    sqlite3_stmt *statement = plan.statement;
    sqlite3 *db = sqlite3_db_handle(statement);
    bindRecord(statement, 1, plan, record, plan.numbersRows() ? plan.nextRow++ : 0, 0, state);
    const int step = sqlite3_step(statement);
    const QString error = step == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
    // The count of changes is asked first: after an insert that wrote nothing, SQLite's last row
    // id is still that of an earlier insert.
    const qint64 row = step == SQLITE_DONE && sqlite3_changes(db) > 0 ? sqlite3_last_insert_rowid(db) : 0;
    sqlite3_reset(statement);
    if (step != SQLITE_DONE)
        throw PersistenceError(error);
    return row;
}

// Writes a kind's numbered records in batches, after those of the kinds they point at. The
// recursion ends because only kinds outside a to-one cycle ever queue records, and a kind with an
// empty queue returns at once.
void ModelContext::writeQueuedRows(const EntitySchema &schema, SaveState &state)
{
    const auto found = state.insertPlans.find(&schema);
    if (found == state.insertPlans.end() || found->second.queued.isEmpty())
        return;
    InsertPlan &plan = found->second;
    // The rows these point at go in before them.
    for (const SchemaMember &m : schema.members) {
        if (m.isToOne())
            writeQueuedRows(schemaNamed(m.target), state);
    }
    const QList<PersistentModel *> queued = std::exchange(plan.queued, {});
    sqlite3 *db = sqlite3_db_handle(plan.statement);
    const QString table = quotedSqlName(schema.name);
    for (qsizetype at = 0; at < queued.size(); at += plan.batchRows) {
        // With 400 records and batches of 166 the counts are 166, 166 and 68. Statements are kept
        // by count, so the full size is prepared once and the remainder needs one more.
        const int count = int(std::min<qsizetype>(plan.batchRows, queued.size() - at));
        sqlite3_stmt *&statement = plan.batches[count];
        if (!statement)
            statement = count == 1 ? plan.statement : keptStatement(plan.insertSql(table, count), state);
        int parameter = 1;
        for (int k = 0; k < count; ++k) {
            const PersistentModel &record = *queued.at(at + k);
            parameter = bindRecord(statement, parameter, plan, record, record.storedRow(), k, state);
        }
        const int step = sqlite3_step(statement);
        const QString error = step == SQLITE_DONE ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
        const int written = step == SQLITE_DONE ? sqlite3_changes(db) : 0;
        sqlite3_reset(statement);
        if (step != SQLITE_DONE)
            throw PersistenceError(error);
        QSet<qint64> &inserted = state.changes.inserted[schema.name];
        if (written == count) {
            for (int k = 0; k < count; ++k)
                inserted.insert(queued.at(at + k)->storedRow());
            continue;
        }
        // Some were refused: those whose unique value is stored already,
        // which take over the stored row.
        QSqlQuery &present = prepared(QStringLiteral("SELECT \"_pk\" FROM %1 WHERE \"_pk\" BETWEEN ? AND ?").arg(table));
        // Numbers within a queue run upward without gaps and lie above every row stored before, so
        // the range holds this batch's rows alone. If 13 to 16 were sent and 15 was refused, the
        // query finds 13, 14 and 16.
        run(present, {queued.at(at)->storedRow(), queued.at(at + count - 1)->storedRow()});
        QSet<qint64> rows;
        while (present.next())
            rows.insert(present.value(0).toLongLong());
        present.finish();
        for (int k = 0; k < count; ++k) {
            PersistentModel *record = queued.at(at + k);
            if (rows.contains(record->storedRow())) {
                inserted.insert(record->storedRow());
                continue;
            }
            // The number was never stored. The record gets the existing row below, and the queued
            // rows that point at it bind their keys only later, so they take that row and not the
            // refused number.
            record->setStoredRow(0, {});
            // A fixup left here would later overwrite a to-one end of the stored row, which is to
            // keep its own.
            state.fixups.removeIf([record](const QPair<PersistentModel *, int> &fixup) { return fixup.first == record; });
            const qint64 existing = conflictingRowOfAnyRule(*record, plan.rules);
            if (!existing)
                throw PersistenceError(QStringLiteral("a new %1 was refused by the store").arg(schema.name));
            takeStoredRow(record, plan, existing, state);
        }
    }
}

qint64 ModelContext::conflictingRowOfAnyRule(const PersistentModel &record, const QList<QList<int>> &rules)
{
    for (const QList<int> &rule : rules) {
        if (const qint64 row = conflictingRow(record, rule, 0))
            return row;
    }
    return 0;
}

void ModelContext::insertRow(PersistentModel *record, SaveState &state)
{
    // A record already in progress returns without a row, which ends the recursion when records
    // point at each other. With A to B and B to A, B goes in first with an empty end and a fixup,
    // A goes in with B's row, and the fixup then sets A's row in B.
    if (record->storedRow() > 0 || record->isDeleted() || state.inProgress.contains(record))
        return;
    state.inProgress.insert(record);
    const EntitySchema &schema = record->entitySchema();
    // The records this one points at first, so its foreign keys are known.
    for (int i = 0; i < schema.members.size(); ++i) {
        PersistentModel *target = schema.member(i).isToOne() ? record->slot(i, {}).target : nullptr;
        if (target && target->storedRow() == 0 && target->modelContext() == this)
            insertRow(target, state);
    }
    InsertPlan &plan = insertPlan(schema, state);
    const QList<QList<int>> &rules = plan.rules;
    // A null text is a value to the rules (`IS`), not to an index.
    const bool lookFirst = !plan.indexesDecide || std::any_of(rules.cbegin(), rules.cend(), [&](const QList<int> &rule) {
        const QVariant value = encodeStoredValue(schema.member(rule.first()), record->slot(rule.first(), {}).value);
        return value.isValid() && storedAsNull(value);
    });
    // Numbered now and written with others of its kind; the rows that
    // depend on it are numbered after it and written after it.
    if (plan.numbersRows() && !lookFirst) {
        // From here on the record looks stored to whatever points at it. It is noted in
        // rowsAssigned because a failed save has to take the number away again.
        record->setStoredRow(plan.nextRow++, {});
        plan.queued.append(record);
        state.rowsAssigned.append(record);
        return;
    }
    // Whatever goes in at once finds every row it may point at or meet in the store.
    writeQueuedRows(schema, state);
    // The targets need calls of their own: the call for this kind returns before it reaches them
    // when its own queue is empty.
    for (const SchemaMember &m : schema.members) {
        if (m.isToOne())
            writeQueuedRows(schemaNamed(m.target), state);
    }
    // The to-one ends still without a row are set once the row is in; a row
    // that turns out to be stored already keeps its own.
    const qsizetype fixupsBefore = state.fixups.size();
    qint64 existing = lookFirst ? conflictingRowOfAnyRule(*record, rules) : 0;
    if (!existing) {
        if (const qint64 row = insertValues(plan, *record, state)) {
            record->setStoredRow(row, {});
            state.changes.inserted[schema.name].insert(row);
            state.rowsAssigned.append(record);
            return;
        }
        // The insert was refused, so a rule must name the row in the way. If none does, the cause
        // is unknown and the save fails rather than lose the record.
        existing = conflictingRowOfAnyRule(*record, rules);
        if (!existing)
            throw PersistenceError(QStringLiteral("a new %1 was refused by the store").arg(schema.name));
    }
    state.fixups.resize(fixupsBefore);
    takeStoredRow(record, plan, existing, state);
}

// Turns the insert of a record into an update of the row that already holds its unique value, and
// gives the record that row.
void ModelContext::takeStoredRow(PersistentModel *record, const InsertPlan &plan, qint64 existing, SaveState &state)
{
    // Keep the stored row, its relationships and join rows; take the newcomer's plain fields,
    // but not its absent ones: a writer that looked before the row was stored makes its
    // record without the values another writer gave it since (a file's summary).
    const EntitySchema &schema = record->entitySchema();
    const QString table = quotedSqlName(schema.name);
    QSet<int> kept;
    for (const QList<int> &rule : plan.rules) {
        // A second rule may clash with yet another row. If the record matches row 4 by one rule
        // and row 7 by the other, it takes row 4 and leaves the second rule's members out of the
        // update, which would otherwise put row 7's value in twice.
        if (conflictingRow(*record, rule, existing)) {
            for (int index : rule)
                kept.insert(index);
        }
    }
    QStringList sets;
    QVariantList binds;
    for (int i = 0; i < schema.members.size(); ++i) {
        const SchemaMember &m = schema.member(i);
        if (m.isToMany() || kept.contains(i))
            continue;
        const QString column = quotedSqlName(m.name);
        if (m.isAttribute()) {
            // The argument order decides who wins: an attribute takes the newcomer's value unless
            // that is NULL, while a to-one end below keeps the stored target and takes the
            // newcomer's only where none is stored.
            sets.append(QStringLiteral("%1 = coalesce(?, %1)").arg(column));
            binds.append(encodeStoredValue(m, record->slot(i, {}).value));
        } else {
            sets.append(QStringLiteral("%1 = coalesce(%1, ?)").arg(column));
            binds.append(foreignKey(*record, i, nullptr));
        }
    }
    binds.append(existing);
    QSqlQuery &query = prepared(QStringLiteral("UPDATE %1 SET %2 WHERE \"_pk\" = ?").arg(table, sets.join(", ")));
    run(query, binds);
    record->setStoredRow(existing, {});
    state.adopted.append(record);
    if (!kept.isEmpty())
        state.reverted.append(record);
    state.changes.updated[schema.name].insert(existing);
    qWarning("store: a new %s has a unique value already stored; the stored record was updated instead",
             qPrintable(schema.name));
    state.rowsAssigned.append(record);
}

// Writes the changed members only. A unique conflict does not fail the save: all members of the
// violated rule are left out, the record is noted as reverted, and its other changes are still
// written.
void ModelContext::updateRow(PersistentModel *record, SaveState &state)
{
    const EntitySchema &schema = record->entitySchema();
    QSet<int> kept;
    for (const QList<int> &rule : uniqueRules(schema)) {
        const QSet<int> &changed = record->changedMembers({});
        // A rule with no changed member cannot have gained a conflict, so its query is spared.
        const bool touched = std::any_of(rule.cbegin(), rule.cend(), [&](int i) { return changed.contains(i); });
        if (touched && conflictingRow(*record, rule, record->storedRow())) {
            for (int index : rule)
                kept.insert(index);
            qWarning("store: a %s change to a unique value another record holds was not written",
                     qPrintable(schema.name));
        }
    }
    if (!kept.isEmpty())
        state.reverted.append(record);
    QList<int> dirty = record->changedMembers({}).values();
    // A set has no fixed order. Sorted, the same changes give the same SQL text, so the prepared
    // statement can be used again.
    std::sort(dirty.begin(), dirty.end());
    QStringList sets;
    QVariantList binds;
    for (int i : dirty) {
        if (kept.contains(i))
            continue;
        const SchemaMember &m = schema.member(i);
        sets.append(quotedSqlName(m.name) + QStringLiteral(" = ?"));
        binds.append(m.isAttribute() ? encodeStoredValue(m, record->slot(i, {}).value)
                                     : foreignKey(*record, i, &state));
    }
    if (sets.isEmpty())
        return;
    binds.append(record->storedRow());
    QSqlQuery &query = prepared(QStringLiteral("UPDATE %1 SET %2 WHERE \"_pk\" = ?")
                                    .arg(quotedSqlName(schema.name), sets.join(", ")));
    run(query, binds);
}

// Notes the row, the rows that go with it by cascade, and as updated those that merely lose their
// link. It only reads: the caller deletes the first row itself, and must do so afterwards, while
// the links can still be found here.
void ModelContext::collectCascade(const EntitySchema &schema, qint64 row, StoreChanges &changes)
{
    // A row reached twice ends here, which also stops cycles of cascades.
    if (changes.deleted[schema.name].contains(row))
        return;
    changes.deleted[schema.name].insert(row);
    for (const SchemaMember &m : schema.members) {
        if (!m.isToMany())
            continue;
        const EntitySchema &target = schemaNamed(m.target);
        QString sql;
        if (m.isManyToMany()) {
            const bool owner = m.ownsJoinTable();
            const QString &join = joinTableOf(m, target);
            sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(joinSide(!owner), quotedSqlName(join), joinSide(owner));
        } else {
            sql = QStringLiteral("SELECT \"_pk\" FROM %1 WHERE %2 = ?").arg(quotedSqlName(target.name), quotedSqlName(m.inverse));
        }
        QSqlQuery &query = prepared(sql);
        run(query, {row});
        // All rows are taken and the query finished before going deeper, since a kind that
        // contains its own kind runs the same prepared statement again in the recursion.
        QList<qint64> rows;
        while (query.next())
            rows.append(query.value(0).toLongLong());
        query.finish();
        for (qint64 related : std::as_const(rows)) {
            if (!m.isManyToMany() && m.deleteRule == DeleteRule::Cascade)
                collectCascade(target, related, changes);
            else
                changes.updated[target.name].insert(related);
        }
    }
}

// Returns true when everything is stored or nothing was pending, and false when the write was put
// off with the changes still pending. A failure is reported, handed to those waiting on the
// deferral, scheduled for a retry and thrown on.
bool ModelContext::save()
{
    Q_ASSERT(thread() == QThread::currentThread());
    // Asked before the write: an empty save also returns true, but it proves nothing about the
    // store and must not count as a successful write.
    const bool writes = hasChanges();
    try {
        const bool written = writePending();
        if (written) {
            m_failedSaveTimer.stop();
            m_failedSaveDelay = firstFailedSaveRetry;
            m_saveFailing = false;
            if (writes)
                StoreWriteHealth::shared().saveSucceeded();
        }
        return written;
    } catch (...) {
        // Said once in the window, not only on the console; the changes stay
        // pending, and autosave tries them again by itself.
        StoreWriteHealth::shared().saveFailed(m_container->path(), std::current_exception());
        m_deferral.finish(std::current_exception());
        retryFailedSave();
        throw;
    }
}

void ModelContext::leaveSyncToCheckpoint(ContainerKey)
{
    // With NORMAL a commit to the write-ahead log does not sync by itself. The flag then makes
    // beginWriteOnce() step back while a restart of the log is pending.
    setSynchronousNormal();
    m_syncsInCheckpoint = true;
}

void ModelContext::setSynchronousNormal()
{
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("PRAGMA synchronous=NORMAL")))
        throw PersistenceError(query.lastError().text());
}

void ModelContext::setBusyTimeout(int milliseconds)
{
    QSqlQuery &query = prepared(QStringLiteral("PRAGMA busy_timeout = %1").arg(milliseconds));
    run(query, {});
    query.finish();
}

// On true the write transaction is open on the store's current file, and the caller must commit or
// roll it back. On false none is open and the write may be tried later.
bool ModelContext::beginWrite()
{
    // A store file that goes again right after it was written anew is
    // written anew again; one that keeps going fails the save.
    constexpr int fileChanges = 3;
    for (int attempt = 0; attempt < fileChanges; ++attempt) {
        if (!beginWriteOnce())
            return false;
        if (m_container->mayWrite(m_db, m_fileGeneration, {}))
            return true;
        // Rolled back: the store's file is another one now. A read under way
        // on this connection (its caller saving from a record's signal) keeps
        // it: the changes wait for the next save.
        if (m_reads > 0)
            throw PersistenceError(QStringLiteral("save failed: the store's file changed during a read"));
        reopenConnection();
    }
    throw PersistenceError(QStringLiteral("save failed: the store's file %1 keeps changing").arg(m_container->path()));
}

// A context that waits for the store treats any failure to begin as an error. The others try once
// without waiting and return false when the store is locked, so that their thread is not held up.
bool ModelContext::beginWriteOnce()
{
    QSqlQuery control(m_db);
    if (m_waitsForStore) {
        m_container->writerWaits(1, {});
        const bool begun = control.exec(QStringLiteral("BEGIN IMMEDIATE"));
        // Taken back before the result is looked at, so that the count of waiting writers is right
        // on failure too.
        m_container->writerWaits(-1, {});
        if (!begun)
            throw PersistenceError(QStringLiteral("save failed: %1").arg(control.lastError().text()));
        return true;
    }
    // Only the write lock is tried without waiting; reads keep the timeout.
    setBusyTimeout(0);
    const bool begun = control.exec(QStringLiteral("BEGIN IMMEDIATE"));
    const QSqlError error = control.lastError();
    // Restored before any way out, as later reads on this connection would otherwise fail at the
    // first lock.
    setBusyTimeout(busyTimeoutMilliseconds);
    if (!begun) {
        bool isNumber = false;
        const int code = error.nativeErrorCode().toInt(&isNumber);
        // For instance 517, busy because of an outdated snapshot, is 2 * 256 + 5, and the mask
        // leaves 5.
        if (isNumber && (code & 0xff) == sqliteBusy)
            return false;
        throw PersistenceError(QStringLiteral("save failed: %1").arg(error.text()));
    }
    // While the checkpoint restarts the log, this could be the write that
    // starts it again, and SQLite syncs the new log's header in that commit.
    if (m_deferral.otherCommitPending() || (m_syncsInCheckpoint && m_container->logRestartPending({}))) {
        // The lock is already held at this point and has to be given back before the write is put
        // off.
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    return true;
}

bool ModelContext::writePending()
{
    if (!hasChanges()) {
        m_deferral.finish(nullptr);
        return true;
    }
    m_autosaveTimer.stop();
    if (const std::optional<QString> damage = m_container->damage())
        throw PersistenceError(damage.value());
    // Done before the transaction, while no save holds pointers to the statements that are
    // dropped.
    if (m_statements.size() + m_directStatements.size() > preparedStatementLimit)
        forgetStatements();

    if (!beginWrite()) {
        m_deferral.defer();
        return false;
    }
    // Made only once the write has begun: beginWrite() may reopen the connection, and a statement
    // kept earlier would belong to the old one.
    SaveState state;
    QSqlQuery control(m_db);
    // Declared outside the try so that the handler can withdraw the announcement; it is still
    // empty when the failure came before that.
    QList<ModelContext *> told;
    try {
        // Deletes go first, which frees their unique values for the records inserted or changed in
        // the same save.
        for (PersistentModel *record : std::as_const(m_pendingDeletes)) {
            if (record->storedRow() <= 0)
                continue;
            const EntitySchema &schema = record->entitySchema();
            collectCascade(schema, record->storedRow(), state.changes);
            QSqlQuery &query = prepared(QStringLiteral("DELETE FROM %1 WHERE \"_pk\" = ?").arg(quotedSqlName(schema.name)));
            run(query, {record->storedRow()});
        }
        const QList<PersistentModel *> inserted = m_inserted;
        for (PersistentModel *record : inserted)
            insertRow(record, state);
        // Writes what is still queued. No plan is added meanwhile, so the loop over the plans
        // stays valid, and kinds already written as another's targets return at once.
        for (auto &[schema, plan] : state.insertPlans)
            writeQueuedRows(*schema, state);
        // Every insert is done, so targets that had no row when their record went in can now be
        // looked up.
        for (const auto &[record, member] : std::as_const(state.fixups)) {
            QSqlQuery &query = prepared(QStringLiteral("UPDATE %1 SET %2 = ? WHERE \"_pk\" = ?")
                                            .arg(quotedSqlName(record->entitySchema().name),
                                                 quotedSqlName(record->entitySchema().member(member).name)));
            run(query, {foreignKey(*record, member, nullptr), record->storedRow()});
        }
        for (PersistentModel *record : std::as_const(m_changed)) {
            if (record->isDeleted() || record->storedRow() <= 0)
                continue;
            if (!record->changedMembers({}).isEmpty())
                updateRow(record, state);
            // Also for a record without changed members of its own, so that listeners still hear
            // of it.
            state.changes.updated[record->entitySchema().name].insert(record->storedRow());
        }
        // Links come after the inserts because both ends need rows. They are replayed in the order
        // they were made, and adding a stored link or removing an absent one changes nothing.
        for (const LinkOp &op : std::as_const(m_linkOps)) {
            if (op.owner->isDeleted() || op.other->isDeleted() || op.owner->storedRow() <= 0
                || op.other->storedRow() <= 0)
                continue;
            const QString join = quotedSqlName(op.owner->entitySchema().member(op.member).joinTable);
            QSqlQuery &query = prepared(op.add ? QStringLiteral("INSERT OR IGNORE INTO %1 (\"owner\", \"other\") VALUES (?, ?)").arg(join)
                                               : QStringLiteral("DELETE FROM %1 WHERE \"owner\" = ? AND \"other\" = ?").arg(join));
            run(query, {op.owner->storedRow(), op.other->storedRow()});
        }
        // Announced before the commit, and withdrawn below if the commit fails.
        told = m_container->announceCommit(this, {});
        if (!control.exec(QStringLiteral("COMMIT")))
            throw PersistenceError(control.lastError().text());
    } catch (const std::exception &error) {
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        m_container->withdrawCommit(told, {});
        // Without this the next attempt would take these records for stored ones, and insertRow()
        // would pass over them.
        for (PersistentModel *record : std::as_const(state.rowsAssigned))
            record->setStoredRow(0, {});
        throw PersistenceError(QStringLiteral("save failed: %1").arg(QString::fromUtf8(error.what())));
    }

    m_container->commitMade({});
    // The commit can no longer be undone, so the context's own records are settled first. Only
    // then do this context's listeners and the other contexts hear of the changes.
    reconcileAfterCommit(state);
    m_deferral.finish(nullptr);
    emit didSave(state.changes);
    m_container->broadcast(told, state.changes, {});
    emit storeDidChange();
    return true;
}

} // namespace doveraz
