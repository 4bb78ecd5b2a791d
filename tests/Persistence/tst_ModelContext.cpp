/*
 * Exercises a persistence layer on real SQLite files: contexts fetch, change and save records, and
 * raw SQL on a connection of its own shows what reached the file. Each test row starts from a new
 * store in a temporary directory, filled by init() with two projects and five files. Work done
 * elsewhere runs in a second context on a worker thread; its commit is on disk when the thread
 * ends, but the main context takes it in when its event loop turns, so tests wait for that before
 * they look. Several reads and inserts run both directly on SQLite and through the Qt driver, and
 * the results must agree.
 */
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Persistence/LiveQuery.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/PersistenceError.h"
#include "Platform/UI/SliceScheduler.h"
#include "support/StoreWriteLock.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace doveraz;

// Test tables carry their cells as QVariant, so these two types must be known to the meta-type
// system before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(doveraz::Predicate)
Q_DECLARE_METATYPE(doveraz::FetchDescriptor)

namespace {

// The ids are fixed because the _data functions run before init() has stored anything, and a row
// such as "path projectId" still has to name the project it looks for.
const QUuid firstProjectId("{6f1c2a6e-4a51-4b59-9e0b-2f4f3f1d0a01}");
const QUuid secondProjectId("{6f1c2a6e-4a51-4b59-9e0b-2f4f3f1d0a02}");
// Pasted into a statement, the quote would end the literal and the rest would match every row.
// init() stores a file with this name, so it appears in expected lists too, where it sorts last
// because "x" follows "d".
const QString injection = QStringLiteral("x' OR 1=1 --");

ProjectFile *newFile(const QString &name, const QString &dir, const std::optional<QString> &summary = std::nullopt)
{
    return new ProjectFile(QUuid::createUuid(), name, "file://" + dir + "/" + name, summary);
}

QStringList fileNames(const QList<ProjectFile *> &files)
{
    QStringList names;
    for (ProjectFile *f : files)
        names.append(f->fileName());
    return names;
}

// Runs SQL on its own connection, as another program would see the file.
QStringList rawRows(const QString &path, const QString &sql, int column = 0)
{
    QStringList rows;
    {
        // The braces around the connection and its query end both before removeDatabase below,
        // which Qt requires: a connection removed while a handle or a query still uses it gives a
        // warning and leaves that query unusable.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "raw");
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(sql)) {
                while (query.next())
                    rows.append(query.value(column).toString());
            } else {
                // An SQL error comes back as a row. Callers that run an UPDATE compare the result
                // with an empty list, so a statement that failed makes the test fail there instead
                // of going unnoticed.
                rows.append("error: " + query.lastError().text());
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("raw");
    return rows;
}

// A file's field as its getter reads it, absent as an invalid QVariant.
QVariant propertyValue(const ProjectFile &file, const QString &field)
{
    // The two fields are read through their getters so that the result has the form fetchValues
    // gives: a plain QUuid, and for a missing summary an invalid QVariant rather than a valid one
    // that holds an empty optional.
    if (field == "fileId")
        return QVariant::fromValue(file.fileId());
    if (field == "summary")
        return file.summary() ? QVariant(*file.summary()) : QVariant();
    return file.property(field.toLatin1().constData());
}

// Project P1 of init(), as the context reads it.
Project *projectP1(ModelContext &context)
{
    // Calling first() needs a match, so this works only while P1 is stored under its address. Each
    // context returns its own object for the project; the worker functions below therefore call
    // this with their own context.
    return context.fetch<Project>({Predicate::field("urlString") == "file:///p1/", {}, 1}).first();
}

// Another context makes a change on a thread of its own and saves it, the way
// a background task writes to the store.
void saveElsewhere(ModelContainer &container, const std::function<void(ModelContext &)> &change)
{
    // The context is made inside the thread, so it and its records live and die there. Both
    // captures are references, which holds because the wait below keeps this function, and so the
    // caller's objects, alive until the thread is done.
    std::unique_ptr<QThread> worker(QThread::create([&container, &change] {
        ModelContext context(container);
        change(context);
        context.save();
    }));
    worker->start();
    // On return the change is committed, but the calling thread has run no events meanwhile. What
    // the main context does with the news comes later, and several tests look at exactly that gap.
    // A failed check here leaves this helper, not the test that called it.
    QVERIFY(worker->wait(10000));
}

} // namespace

// init() and cleanup() run around every row of a table, not just around every function, so a row
// may drop a table, lock the store or switch the way rows are read without any effect on the next.
class tst_ModelContext : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fetchPredicates_data();
    void fetchPredicates();
    void sortAndLimit();
    void fetchRejects_data();
    void fetchRejects();
    void fetchValuesAgreeWithFetch_data();
    void fetchValuesAgreeWithFetch();
    void fetchLinksAgreeWithLists_data();
    void fetchLinksAgreeWithLists();
    void fetchLinksOfSomeParents_data();
    void fetchLinksOfSomeParents();
    void rowsAreReadDirectlyWhereTheDriverSharesSqlite();
    void readRowsReadAsTheRecordsDo_data();
    void readRowsReadAsTheRecordsDo();
    void readRowsOfSomeParents();
    void listReadsWhatTheQtDriverReads_data();
    void listReadsWhatTheQtDriverReads();
    void listReadAheadIsWhatTheStoreHoldsWhenRead_data();
    void listReadAheadIsWhatTheStoreHoldsWhenRead();
    void listReadAheadOfAStoreFileReplacedWhileOpen();
    // Both tests need the same odd stored values. The list test reads them through a project's
    // tickets, the fetch test through a predicate, as records and as plain values.
    void fetchReadsWhatTheQtDriverReads_data() { listReadsWhatTheQtDriverReads_data(); }
    void fetchReadsWhatTheQtDriverReads();
    void urlsKeptAsStoredUntilRead_data();
    void urlsKeptAsStoredUntilRead();
    void fieldsKeptAsStoredTakeInChangesElsewhere_data();
    void fieldsKeptAsStoredTakeInChangesElsewhere();
    void newRowsStoreWhatTheQtDriverStores_data();
    void newRowsStoreWhatTheQtDriverStores();
    void newRowsOfEveryValueTypeStoreWhatTheQtDriverStores_data();
    void newRowsOfEveryValueTypeStoreWhatTheQtDriverStores();
    void newRowsFollowEveryRowTheTableHeld();
    void manyNewRowsSomeStoredAlready();
    void takenValueAfterANewRowInOneSave_data();
    void takenValueAfterANewRowInOneSave();
    void identityMap();
    void recordDeletedByItsHolderIsForgotten();
    void lookupsUseIndexes_data();
    void lookupsUseIndexes();
    void changeToTakenValueIsNotWritten();
    void failedSaveWritesNothing();
    void unreadableFileFailsClearly();
    void autosaveWritesPendingChanges();
    void workerSaveReachesMainContextAndLiveQuery();
    void workerDeleteOfManyLeavesEveryLoadedList();
    void deleteElsewhereIsWholeWhenAnnounced_data();
    void deleteElsewhereIsWholeWhenAnnounced();
    void clearedElsewhereIsGoneAtOnce_data();
    void clearedElsewhereIsGoneAtOnce();
    void largeDeleteElsewhereSettlesInLaterTurns_data();
    void largeDeleteElsewhereSettlesInLaterTurns();
    void changeHeldThroughALargeDeleteElsewhereSaves();
    void mainSaveDoesNotWaitForAnotherWriter_data();
    void mainSaveDoesNotWaitForAnotherWriter();
    void awaitedSaveWhileTheStoreIsBusy_data();
    void awaitedSaveWhileTheStoreIsBusy();
    void saveWaitsForADeleteElsewhereToBeTakenIn();
    void closingWritesADeferredSave();

private:
    QString path() const { return m_dir->filePath("store.sqlite"); }
    ModelContext &main() { return m_container->mainContext(); }

    // Declared before the container, so that even where members are destroyed without cleanup()
    // the store closes first and its directory goes last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
};

// Stores P1 with a.swift (summary "draws") and b.swift, P2 with c.swift (summary "parses"), and
// two files without a project: d.swift and the one named by the injection text. Of the five files,
// two have a summary and three a parent, and most expected counts in the tables rest on these
// numbers.
void tst_ModelContext::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_container = makeDoverazModelContainer(path());
    // With autosave on, a turn of the event loop could write changes that a test still expects to
    // be pending. The one test about autosave turns it on again for itself.
    main().setAutosaveEnabled(false);
    auto *p1 = new Project(firstProjectId, "P1", "file:///p1/");
    auto *p2 = new Project(secondProjectId, "P2", "file:///p2/");
    p1->setFiles({newFile("a.swift", "/p1", "draws"), newFile("b.swift", "/p1")});
    p2->setFiles({newFile("c.swift", "/p2", "parses")});
    // The files of a project are not inserted one by one: they come into the context with the
    // project whose list holds them. The two loose files have no such owner and need an insert of
    // their own.
    main().insert(p1);
    main().insert(p2);
    main().insert(newFile("d.swift", "/loose"));
    main().insert(newFile(injection, "/loose"));
    main().save();
}

void tst_ModelContext::cleanup()
{
    // The container closes the store, and closing may still write a deferred save, so the
    // directory has to exist until this is done.
    m_container.reset();
    m_dir.reset();
}

// Each row gives a predicate and the names it has to find among the five files of init(). The rows
// for absent values are the delicate ones, because there a predicate's meaning and SQL's treatment
// of NULL can part ways.
void tst_ModelContext::fetchPredicates_data()
{
    using P = Predicate;
    QTest::addColumn<Predicate>("predicate");
    QTest::addColumn<QStringList>("expected");   // file names, sorted
    const QStringList all{"a.swift", "b.swift", "c.swift", "d.swift", injection};
    QTest::newRow("every record") << P() << all;
    QTest::newRow("no record") << !P() << QStringList();
    QTest::newRow("equal") << (P::field("fileName") == "b.swift") << QStringList{"b.swift"};
    QTest::newRow("not equal") << (P::field("fileName") != "b.swift") << QStringList{"a.swift", "c.swift", "d.swift", injection};
    QTest::newRow("less") << (P::field("fileName") < "c.swift") << QStringList{"a.swift", "b.swift"};
    QTest::newRow("greater or equal") << (P::field("fileName") >= "c.swift") << QStringList{"c.swift", "d.swift", injection};
    QTest::newRow("is null") << P::field("summary").isNull() << QStringList{"b.swift", "d.swift", injection};
    // Comparing with an empty QVariant means "has no value". Bound as an ordinary parameter it
    // would become "= NULL", which SQL holds true for no row at all.
    QTest::newRow("equal to nothing") << (P::field("summary") == QVariant()) << QStringList{"b.swift", "d.swift", injection};
    QTest::newRow("is not null") << P::field("summary").isNotNull() << QStringList{"a.swift", "c.swift"};
    QTest::newRow("and") << (P::field("parent.urlString") == "file:///p1/" && P::field("summary").isNull())
                         << QStringList{"b.swift"};
    QTest::newRow("or") << (P::field("fileName") == "a.swift" || P::field("fileName") == "d.swift")
                        << QStringList{"a.swift", "d.swift"};
    QTest::newRow("not") << !P::field("summary").isNull() << QStringList{"a.swift", "c.swift"};
    QTest::newRow("in") << P::field("fileName").isIn({"a.swift", "d.swift", injection, "nowhere.swift"})
                        << QStringList{"a.swift", "d.swift", injection};
    // An empty list of values must match nothing, and its negation in the next row must match
    // everything, including records where the field is absent.
    QTest::newRow("in nothing") << P::field("fileName").isIn({}) << QStringList();
    QTest::newRow("not in nothing") << !P::field("fileName").isIn({}) << all;
    // The absent value in the list matches no record: the three files without a summary stay out
    // and just "draws" finds its file. Whoever wants the absent ones has to ask with isNull().
    QTest::newRow("in, an absent value") << P::field("summary").isIn({QVariant(), "draws"}) << QStringList{"a.swift"};
    QTest::newRow("not in") << !P::field("fileName").isIn({"a.swift", "b.swift"})
                            << QStringList{"c.swift", "d.swift", injection};
    // The project's id is a QUuid, so it has to be bound in the same textual form the column
    // holds; otherwise the path would match no project.
    QTest::newRow("path in") << P::field("parent.projectId").isIn({QVariant::fromValue(secondProjectId)})
                             << QStringList{"c.swift"};
    QTest::newRow("path urlString") << (P::field("parent.urlString") == "file:///p2/") << QStringList{"c.swift"};
    QTest::newRow("path projectId") << (P::field("parent.projectId") == firstProjectId)
                                    << QStringList{"a.swift", "b.swift"};
    // d.swift and the injection file have no project, hence no title to compare. They are left out
    // even though one might say that a missing title differs from "P1"; c.swift alone has a title
    // that does.
    QTest::newRow("path on empty end") << (P::field("parent.title") != "P1") << QStringList{"c.swift"};
    QTest::newRow("no parent") << P::field("parent").isNull() << QStringList{"d.swift", injection};
    QTest::newRow("quote in a value") << (P::field("fileName") == injection) << QStringList{injection};
    // This text would be true for every row if it were pasted into the SQL. As a bound value it is
    // just a name that no file has, so the result is empty.
    QTest::newRow("injection stays a value") << (P::field("fileName") == "' OR '1'='1") << QStringList();
}

void tst_ModelContext::fetchPredicates()
{
    QFETCH(Predicate, predicate);
    QFETCH(QStringList, expected);
    // The descriptor asks for no order, so the names are sorted here before they are compared. The
    // first read uses the context that made the records and still holds them; the second, below,
    // has to build each record from its row.
    QStringList names = fileNames(main().fetch<ProjectFile>({predicate, {}, {}}));
    names.sort();
    QCOMPARE(names, expected);
    // A context that has loaded nothing reads the same.
    ModelContext fresh(*m_container);
    names = fileNames(fresh.fetch<ProjectFile>({predicate, {}, {}}));
    names.sort();
    QCOMPARE(names, expected);
}

void tst_ModelContext::sortAndLimit()
{
    // Descending by name puts "x' OR 1=1 --" before "d.swift", and the limit cuts after these two.
    // The first of them is the record removed further down.
    const auto reverse = main().fetch<ProjectFile>({{}, {SortDescriptor::reverse("fileName")}, 2});
    QCOMPARE(fileNames(reverse), (QStringList{injection, "d.swift"}));
    const auto bySummary = main().fetch<ProjectFile>(
        {Predicate::field("summary").isNotNull(), {SortDescriptor::forward("summary")}, {}});
    QCOMPARE(fileNames(bySummary), (QStringList{"a.swift", "c.swift"}));
    // Zero is a real limit and gives no records. No limit is expressed by leaving the optional
    // empty, as the descriptors above do.
    QCOMPARE(main().fetch<ProjectFile>({{}, {}, 0}).size(), 0);
    // A pending delete is left out at once.
    main().remove(reverse.first());
    // The limit has to count after the removed record is left out. If one row were read first and
    // the pending delete dropped afterwards, the list would be empty instead of holding d.swift.
    QCOMPARE(fileNames(main().fetch<ProjectFile>({{}, {SortDescriptor::reverse("fileName")}, 1})),
             QStringList{"d.swift"});
}

// A predicate may follow one to-one relationship and end at an attribute. These rows break that in
// turn: a field that does not exist, a second hop, a to-many member, a relationship compared with
// a plain value, and a step through something that is no relationship. The last one sorts by a
// relationship.
void tst_ModelContext::fetchRejects_data()
{
    using P = Predicate;
    QTest::addColumn<FetchDescriptor>("descriptor");
    QTest::newRow("unknown field") << FetchDescriptor{P::field("nope") == 1, {}, {}};
    QTest::newRow("two hops") << FetchDescriptor{P::field("parent.files.fileName") == "a", {}, {}};
    QTest::newRow("to-many field") << FetchDescriptor{P::field("tags") == "a", {}, {}};
    QTest::newRow("to-one among values") << FetchDescriptor{P::field("parent").isIn({1}), {}, {}};
    QTest::newRow("hop through an attribute") << FetchDescriptor{P::field("fileName.x") == "a", {}, {}};
    QTest::newRow("relationship against a value") << FetchDescriptor{P::field("parent") == "P1", {}, {}};
    QTest::newRow("sort by a relationship") << FetchDescriptor{{}, {SortDescriptor::forward("parent")}, {}};
}

void tst_ModelContext::fetchRejects()
{
    QFETCH(FetchDescriptor, descriptor);
    // A descriptor that cannot be answered throws instead of returning nothing, so a misspelt
    // field cannot be mistaken for a store without matches.
    QVERIFY_THROWS_EXCEPTION(PersistenceError, main().fetch<ProjectFile>(descriptor));
}

void tst_ModelContext::fetchValuesAgreeWithFetch_data()
{
    using P = Predicate;
    QTest::addColumn<FetchDescriptor>("descriptor");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("empty");   // values read as nothing stored: absent summaries, no parent
    QTest::newRow("plain fields") << FetchDescriptor{} << QStringList{"fileName", "urlString", "fileId"} << 5 << 0;
    QTest::newRow("optional field") << FetchDescriptor{} << QStringList{"summary", "fileName"} << 5 << 3;
    QTest::newRow("to-one end") << FetchDescriptor{} << QStringList{"parent"} << 5 << 2;
    // Four files pass the predicate and the limit keeps three in descending order: the injection
    // file, d.swift and b.swift. None of them has a summary, and the first two have no parent,
    // which makes 3 + 2 = 5 empty values.
    QTest::newRow("predicate, sort and limit")
        << FetchDescriptor{P::field("parent.urlString") == "file:///p1/" || P::field("parent").isNull(),
                           {SortDescriptor::reverse("fileName")}, 3}
        << QStringList{"fileName", "parent", "summary"} << 3 << 5;
    QTest::newRow("quote in a value") << FetchDescriptor{P::field("fileName") == injection, {}, {}}
                                      << QStringList{"urlString"} << 1 << 0;
    // Without any field the read still gives one entry per matching record, each with its
    // identifier and no values.
    QTest::newRow("no field") << FetchDescriptor{P::field("summary").isNotNull(), {}, {}} << QStringList() << 2 << 0;
}

// Compares the plain values with the records a fetch builds for the same descriptor, row by row
// and field by field. Both reads must therefore return their rows in one order, also where the
// descriptor sorts by nothing.
void tst_ModelContext::fetchValuesAgreeWithFetch()
{
    QFETCH(FetchDescriptor, descriptor);
    QFETCH(QStringList, fields);
    QFETCH(int, rows);
    QFETCH(int, empty);
    ModelContext fresh(*m_container);
    const EntitySchema &schema = ProjectFile::schema();
    // This read has to come before the fetch: loaded records are children of their context, and
    // those of the fetch would be found by the check that follows.
    const QList<StoredValues> values = fresh.fetchValues(schema, descriptor, fields);
    // Plain values only: the context holds no record after the read.
    QVERIFY(fresh.findChildren<PersistentModel *>().isEmpty());
    const QList<ProjectFile *> files = fresh.fetch<ProjectFile>(descriptor);
    QCOMPARE(values.size(), rows);
    QCOMPARE(files.size(), rows);
    int absent = 0;
    for (qsizetype r = 0; r < files.size(); ++r) {
        const ProjectFile *file = files.at(r);
        QCOMPARE(values.at(r).id, file->persistentModelID());
        QCOMPARE(values.at(r).values.size(), fields.size());
        for (qsizetype f = 0; f < fields.size(); ++f) {
            const QVariant got = values.at(r).values.at(f);
            absent += got.isValid() ? 0 : 1;
            if (fields.at(f) == "parent") {
                // A relationship is given as the identifier of the other record, not as a record.
                // Without a parent the value is invalid, and value() then yields a default
                // identifier, which equals the one on the expected side.
                QCOMPARE(got.value<PersistentIdentifier>(),
                         file->parent() ? file->parent()->persistentModelID() : PersistentIdentifier());
                QCOMPARE(got.isValid(), file->parent() != nullptr);
            } else {
                const QVariant expected = propertyValue(*file, fields.at(f));
                QCOMPARE(got.isValid(), expected.isValid());
                // The type is checked on its own because QVariant calls numbers of different types
                // equal when their values agree, so the comparison of values alone would not
                // notice a changed type.
                QCOMPARE(got.metaType(), expected.metaType());
                QCOMPARE(got, expected);
            }
        }
    }
    QCOMPARE(absent, empty);

    // A delete not yet saved is left out, as fetch leaves it out.
    if (!files.isEmpty()) {
        // The removal is not saved, so the row is still in the store. fetchValues builds no
        // records, yet it has to consult the context's pending deletes to leave this one out.
        fresh.remove(files.first());
        const QList<StoredValues> after = fresh.fetchValues(schema, descriptor, fields);
        QCOMPARE(after.size(), fresh.fetch<ProjectFile>(descriptor).size());
        QVERIFY(std::none_of(after.cbegin(), after.cend(), [&](const StoredValues &row) {
            return row.id == files.first()->persistentModelID();
        }));
    }
}

// The large reads and new rows step through SQLite directly or, where the Qt
// driver's SQLite is another copy, through QSqlQuery: both do the same.
void addRowReadsColumn()
{
    // The column on its own serves tables that have further columns and multiply their rows by the
    // two ways of reading; addRowReadsRows() is for tests with no other data.
    QTest::addColumn<bool>("throughQtDriver");
}

void addRowReadsRows()
{
    addRowReadsColumn();
    QTest::newRow("direct") << false;
    QTest::newRow("through the Qt driver") << true;
}

// The row's way of reading and writing, for the test under way.
void useRowReadsOfRow(ModelContainer &container)
{
    // Call this before the reads it is meant to affect. The switch belongs to the container, and
    // init() makes a new container for each row, so a row for direct reads follows one through the
    // driver without resetting anything.
    QFETCH(bool, throughQtDriver);
    if (throughQtDriver)
        container.readRowsThroughQtDriver();
}

void tst_ModelContext::fetchLinksAgreeWithLists_data()
{
    addRowReadsRows();
}

// Builds the expected pairs by walking the loaded lists from both ends and then reads the same
// pairs with fetchLinks. The lists give the order too: the links of one record stay together, in
// the order its list has, with the records by row.
void tst_ModelContext::fetchLinksAgreeWithLists()
{
    useRowReadsOfRow(*m_container);
    ProjectFile *a = main().fetch<ProjectFile>({Predicate::field("fileName") == "a.swift", {}, {}}).first();
    ProjectFile *d = main().fetch<ProjectFile>({Predicate::field("fileName") == "d.swift", {}, {}}).first();
    auto *docs = new FileTag("docs");
    auto *ui = new FileTag("ui");
    // The file d.swift is listed first although a.swift has the lower row, so a list that kept the
    // order of assignment and one ordered by row would differ here.
    docs->setFiles({d, a});
    ui->setFiles({a});
    main().insert(docs);
    main().insert(ui);
    main().save();

    ModelContext fresh(*m_container);
    const auto pairsOf = [](const QList<StoredLink> &links) {
        QList<QPair<qint64, qint64>> pairs;
        for (const StoredLink &link : links)
            pairs.append({link.row, link.otherRow});
        return pairs;
    };
    QList<QPair<qint64, qint64>> byTag;   // as each tag's list reads, tags by row
    for (const FileTag *tag : fresh.fetch<FileTag>())
        for (const ProjectFile *file : tag->files())
            byTag.append({tag->persistentModelID().row(), file->persistentModelID().row()});
    // Two links from docs and one from ui. Without this count, two empty lists would agree and the
    // comparisons below would prove nothing.
    QCOMPARE(byTag.size(), 3);
    QList<QPair<qint64, qint64>> byFile;
    for (const ProjectFile *file : fresh.fetch<ProjectFile>())
        for (const FileTag *tag : file->tags())
            byFile.append({file->persistentModelID().row(), tag->persistentModelID().row()});
    // A context apart from the one that loaded the lists, so that the check for records further
    // down speaks about fetchLinks alone.
    ModelContext reader(*m_container);
    QCOMPARE(pairsOf(reader.fetchLinks(FileTag::schema(), "files")), byTag);
    QCOMPARE(pairsOf(reader.fetchLinks(ProjectFile::schema(), "tags")), byFile);
    // One link at a time, up to the one whose callback says stop.
    QList<StoredLink> firstTwo;
    // The callback returns whether to go on. After the first link the size is 1 and it says yes;
    // after the second 2 < 2 is false and the read ends, which leaves the first two of three.
    reader.fetchLinks(FileTag::schema(), "files", [&firstTwo](const StoredLink &link) {
        firstTwo.append(link);
        return firstTwo.size() < 2;
    });
    QCOMPARE(pairsOf(firstTwo), byTag.mid(0, 2));
    QVERIFY(reader.findChildren<PersistentModel *>().isEmpty());

    // The three calls name the wrong kind of member: a to-one relationship has no list of links, a
    // to-many one has no single value, and an unknown name is neither.
    QVERIFY_THROWS_EXCEPTION(PersistenceError, reader.fetchLinks(ProjectFile::schema(), "parent"));
    QVERIFY_THROWS_EXCEPTION(PersistenceError, reader.fetchValues(ProjectFile::schema(), {}, {"tags"}));
    QVERIFY_THROWS_EXCEPTION(PersistenceError, reader.fetchValues(ProjectFile::schema(), {}, {"nope"}));
}

void tst_ModelContext::fetchLinksOfSomeParents_data()
{
    addRowReadsRows();
}

// Only the links of the records whose parent is asked for, by this end's row
// and then the other's, from either end of the relationship.
void tst_ModelContext::fetchLinksOfSomeParents()
{
    useRowReadsOfRow(*m_container);
    const auto file = [this](const char *name) {
        return main().fetch<ProjectFile>({Predicate::field("fileName") == QString::fromLatin1(name), {}, {}}).first();
    };
    ProjectFile *a = file("a.swift");
    ProjectFile *b = file("b.swift");
    ProjectFile *c = file("c.swift");
    // Without a sort the projects come in row order, and init() inserted P1 first. So projects[0]
    // is P1 and projects[1] is P2, on which the names p1 and p2 below depend.
    const QList<Project *> projects = main().fetch<Project>();
    auto *wide = new FileTag("wide");
    auto *ui = new FileTag("ui");
    auto *lone = new FileTag("lone");
    // The files are given from the highest row to the lowest on purpose. A read that returned the
    // links in the order they were added would not match the pairs sorted by row.
    wide->setFiles({c, b, a});
    ui->setFiles({b, a});
    lone->setFiles({c});
    // Of the three tags this one alone gets a project, so that filtering by parent can be tried
    // from the tags' end as well.
    ui->setParent(projects[0]);
    for (FileTag *tag : {wide, ui, lone})
        main().insert(tag);
    main().save();
    const qint64 p1 = projects[0]->persistentModelID().row();
    const qint64 p2 = projects[1]->persistentModelID().row();
    const auto row = [](const PersistentModel *record) { return record->persistentModelID().row(); };
    using Pairs = QList<QPair<qint64, qint64>>;
    const auto sorted = [](Pairs pairs) {
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    // The wide tag was inserted before the other two and has the lowest row of the three, so these
    // pairs are already in the order expected for a single file.
    const Pairs ofA{{row(a), row(wide)}, {row(a), row(ui)}};
    const Pairs ofB{{row(b), row(wide)}, {row(b), row(ui)}};
    const Pairs ofC{{row(c), row(wide)}, {row(c), row(lone)}};

    ModelContext reader(*m_container);
    // The size of the list is never -1, so the default for upTo lets the read run to its end,
    // while 1 stops it after the first link. The default span sets no bounds on the rows.
    const auto linksOf = [&reader](const EntitySchema &schema, const QString &member, const QList<qint64> &parents,
                                   qsizetype upTo = -1, RowSpan within = {}) {
        Pairs pairs;
        reader.fetchLinks(
            schema, member, "parent", parents,
            [&](const StoredLink &link) {
                pairs.append({link.row, link.otherRow});
                return pairs.size() != upTo;
            },
            within);
        return pairs;
    };
    QCOMPARE(linksOf(ProjectFile::schema(), "tags", {p1}), sorted(ofA + ofB));
    QCOMPARE(linksOf(ProjectFile::schema(), "tags", {p2}), sorted(ofC));
    // The parents are passed in reverse and the result is the same: order comes from the rows of
    // the files, not from the order in which projects are asked for.
    QCOMPARE(linksOf(ProjectFile::schema(), "tags", {p2, p1}), sorted(ofA + ofB + ofC));
    QCOMPARE(linksOf(ProjectFile::schema(), "tags", {p1}, 1), sorted(ofA + ofB).mid(0, 1));
    // No parents means no links. An empty list must not be taken as the absence of a filter, which
    // would return all six.
    QCOMPARE(linksOf(ProjectFile::schema(), "tags", {}), Pairs());
    // Split by the records' rows, the parts make up the whole.
    QCOMPARE(linksOf(ProjectFile::schema(), "tags", {p1, p2}, -1, {row(b), row(c)}), sorted(ofB + ofC));
    // Both ends of the span belong to it, so a span from b to b still gives the links of b. The
    // next line shows that the span narrows the parents' filter and does not replace it: c lies in
    // the span but belongs to P2.
    QCOMPARE(linksOf(ProjectFile::schema(), "tags", {p1}, -1, {row(b), row(b)}), ofB);
    QCOMPARE(linksOf(ProjectFile::schema(), "tags", {p1}, -1, {row(c), row(c)}), Pairs());
    QCOMPARE(linksOf(ProjectFile::schema(), "tags", {p2 + 1000}), Pairs());
    // From the end that owns the links: the one tag with a parent.
    QCOMPARE(linksOf(FileTag::schema(), "files", {p1}), sorted({{row(ui), row(a)}, {row(ui), row(b)}}));
    QVERIFY(reader.findChildren<PersistentModel *>().isEmpty());

    const auto none = [](const StoredLink &) { return true; };
    QVERIFY_THROWS_EXCEPTION(PersistenceError, reader.fetchLinks(ProjectFile::schema(), "parent", "parent", {p1}, none));
    // The member to filter by has to be a to-one relationship; "fileName" is a field. The line
    // above breaks the other condition, as "parent" is not to-many.
    QVERIFY_THROWS_EXCEPTION(PersistenceError, reader.fetchLinks(ProjectFile::schema(), "tags", "fileName", {p1}, none));
}

// Debian's Qt driver and this program link one SQLite library.
void tst_ModelContext::rowsAreReadDirectlyWhereTheDriverSharesSqlite()
{
    // If this fails, the rows marked as direct in other tests go through the Qt driver as well,
    // and those tests then compare the driver with itself.
    QCOMPARE(m_container->rowReads(), ModelContainer::RowReads::Direct);
}

// Each text appears twice, once for each way of reading, with the name that goes in and the name
// that has to come out. They differ in one case, where the text cannot be written as UTF-8.
void tst_ModelContext::readRowsReadAsTheRecordsDo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stored");   // what any read gives back
    addRowReadsColumn();
    for (const bool throughQtDriver : {false, true}) {
        const char *reads = throughQtDriver ? ", through the Qt driver" : "";
        QTest::addRow("ASCII%s", reads) << QString("plain.swift") << QString("plain.swift") << throughQtDriver;
        QTest::addRow("accents and CJK%s", reads)
            << QString::fromUtf8("Ärger-日本.swift") << QString::fromUtf8("Ärger-日本.swift") << throughQtDriver;
        QTest::addRow("outside the BMP%s", reads) << QString::fromUtf8("🙂.swift") << QString::fromUtf8("🙂.swift")
                                                  << throughQtDriver;
        // Half of a surrogate pair has no UTF-8 form, so the store receives the replacement
        // character U+FFFD in its place. Record and row must then both read that, whichever way is
        // used.
        QTest::addRow("ends in a lone surrogate%s", reads)
            << (QString("x") + QChar(0xD800)) << (QString("x") + QChar(0xFFFD)) << throughQtDriver;
        QTest::addRow("empty%s", reads) << QString() << QString() << throughQtDriver;
    }
}

void tst_ModelContext::readRowsReadAsTheRecordsDo()
{
    QFETCH(QString, name);
    QFETCH(QString, stored);
    QFETCH(bool, throughQtDriver);
    if (throughQtDriver)
        m_container->readRowsThroughQtDriver();
    // The address gets a random part because it has to be unique in the store; with a fixed one
    // the new record could take over a stored row instead of getting its own.
    auto *file = new ProjectFile(QUuid::createUuid(), name, "file:///texts/" + QUuid::createUuid().toString(),
                                 std::nullopt);
    main().insert(file);
    main().save();
    const PersistentIdentifier id = file->persistentModelID();

    ModelContext fresh(*m_container);
    const QList<ProjectFile *> records = fresh.fetch<ProjectFile>();
    ModelContext reader(*m_container);
    QList<std::pair<qint64, QString>> read;
    // Starts at -1, which no reference gives for this file: the final check for 0 thus shows both
    // that the callback met the row and that a missing parent reads as 0, a number SQLite does not
    // hand out as a first row.
    qint64 parentOfFile = -1;
    QStringList utf8Differs;   // texts that utf8() reads otherwise
    // Values are addressed by their place in the list of fields, so 0 is the file's name and 1 its
    // parent. The parent arrives as a row number and loads no project.
    reader.readRows(ProjectFile::schema(), {"fileName", "parent"}, [&](const StoredRow &row) {
        read.append({row.row(), row.text(0)});
        // utf8() may decline and return nothing, and then text() is the way to read the value.
        // Where it does return bytes, they have to decode to the same text, which callers that
        // skip the conversion rely on.
        if (const std::optional<QByteArrayView> bytes = row.utf8(0); bytes && QString::fromUtf8(*bytes) != row.text(0))
            utf8Differs.append(row.text(0));
        if (row.row() == id.row())
            parentOfFile = row.reference(1);
        return true;
    });
    QVERIFY(reader.findChildren<PersistentModel *>().isEmpty());
    QCOMPARE(utf8Differs, QStringList());
    QCOMPARE(read.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        QCOMPARE(read.at(i).first, records.at(i)->persistentModelID().row());
        QCOMPARE(read.at(i).second, records.at(i)->fileName());
    }
    const auto mine = std::find_if(read.cbegin(), read.cend(), [&](const auto &row) { return row.first == id.row(); });
    QVERIFY(mine != read.cend());
    QCOMPARE(mine->second, stored);
    QCOMPARE(parentOfFile, 0);

    // Stopping early reads no further row.
    int seen = 0;
    // The callback counts before it answers: 1 < 2 goes on, 2 < 2 stops. Six files are stored at
    // this point, so a count of two shows that the answer was obeyed.
    reader.readRows(ProjectFile::schema(), {"fileName"}, [&seen](const StoredRow &) { return ++seen < 2; });
    QCOMPARE(seen, 2);
    // StoredRow offers texts and references. A UUID field and a to-many member are refused when
    // the read is set up, before any row is handed over.
    QVERIFY_THROWS_EXCEPTION(PersistenceError, reader.readRows(ProjectFile::schema(), {"fileId"}, [](const StoredRow &) { return true; }));
    QVERIFY_THROWS_EXCEPTION(PersistenceError, reader.readRows(ProjectFile::schema(), {"tags"}, [](const StoredRow &) { return true; }));
}

void tst_ModelContext::readRowsOfSomeParents()
{
    const QList<Project *> projects = main().fetch<Project>();
    QCOMPARE(projects.size(), 2);
    // Each call uses a new context and returns the names in the order the rows arrive, unsorted,
    // so the expected lists check the order as well.
    const auto namesOf = [this](const QList<qint64> &parents) {
        ModelContext reader(*m_container);
        QStringList names;
        reader.readRows(ProjectFile::schema(), {"fileName"}, "parent", parents, [&names](const StoredRow &row) {
            names.append(row.text(0));
            return true;
        });
        return names;
    };
    const qint64 p1 = projects[0]->persistentModelID().row();
    const qint64 p2 = projects[1]->persistentModelID().row();
    QCOMPARE(namesOf({p1}), (QStringList{"a.swift", "b.swift"}));
    // P2 is asked for first, yet P1's files lead: rows come by their own number. As in fetchLinks,
    // an empty list of parents and an unknown parent both give nothing.
    QCOMPARE(namesOf({p2, p1}), (QStringList{"a.swift", "b.swift", "c.swift"}));
    QCOMPARE(namesOf({}), QStringList());
    QCOMPARE(namesOf({p2 + 1000}), QStringList());
    ModelContext reader(*m_container);
    QVERIFY_THROWS_EXCEPTION(PersistenceError, reader.readRows(ProjectFile::schema(), {"fileName"}, "fileName", {p1},
                                                               [](const StoredRow &) { return true; }));
}

// Every stored field of a ticket as its property reads it.
QVariantList ticketProperties(const AgileTicket &ticket)
{
    // Starts at propertyOffset so that properties of the base classes stay out. The project and
    // the diffs are left out because they are objects that belong to one context, and two contexts
    // would never return equal pointers.
    QVariantList values;
    const QMetaObject &meta = AgileTicket::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QByteArray name = meta.property(i).name();
        if (name != "parent" && name != "gitDiff")
            values.append(meta.property(i).read(&ticket));
    }
    return values;
}

// The raw text of every stored column of one ticket, as another program sees it.
QStringList storedTicket(const QString &path, const QUuid &id)
{
    // The type is written beside the bytes because NULL and an empty text both have no bytes to
    // show. To-many members have no column in this table.
    QStringList columns;
    for (const SchemaMember &m : AgileTicket::schema().members) {
        if (!m.isToMany())
            columns.append(QStringLiteral("typeof(\"%1\") || ':' || ifnull(hex(\"%1\"), '')").arg(m.name));
    }
    // Everything about the ticket becomes one string with a space between columns. Hexadecimal
    // digits and type names contain no space, so section(' ', n) can pick out columns by their
    // place in the schema.
    return rawRows(path, QStringLiteral(R"(SELECT %1 FROM "AgileTicket" WHERE "id" = '%2')")
                             .arg(columns.join(" || ' ' || "), uuidText(id)));
}

// A project's first read of its tickets steps through SQLite itself: every
// value reads as through the Qt driver, also values no save writes.
void tst_ModelContext::listReadsWhatTheQtDriverReads_data()
{
    QTest::addColumn<QString>("stored");   // the ticket's columns, as SQL
    QTest::addColumn<QUrl>("mainFile");
    QTest::addColumn<QList<QUrl>>("attachments");
    QTest::newRow("as a save writes them")
        << QString(R"("mainFile" = 'file:///p/Main.swift', "attachments" = '["file:///p/A.swift","https://h/x?q=1#f"]',
                      "createdAt" = 1700000000123, "creatorId" = '0A1B2C3D-4E5F-6789-ABCD-EF0123456789')")
        << QUrl("file:///p/Main.swift") << QList<QUrl>{QUrl("file:///p/A.swift"), QUrl("https://h/x?q=1#f")};
    QTest::newRow("nothing stored")
        << QString(R"("title" = NULL, "mainFile" = NULL, "attachments" = NULL, "createdAt" = NULL, "creatorId" = NULL)")
        << QUrl() << QList<QUrl>();
    // A save writes URLs percent-encoded and UUIDs in one fixed form. Here the texts hold raw
    // characters and the UUID has braces and small letters, and the reader still has to arrive at
    // the same values as the driver.
    QTest::newRow("text not encoded")
        << QString::fromUtf8(R"("mainFile" = 'file:///p/Ärger.swift', "attachments" = '["file:///日本"]',
                                "creatorId" = '{0a1b2c3d-4e5f-6789-abcd-ef0123456789}', "title" = 'é')")
        << QUrl::fromLocalFile(QString::fromUtf8("/p/Ärger.swift")) << QList<QUrl>{QUrl::fromLocalFile(QString::fromUtf8("/日本"))};
    // A JSON object where a list belongs reads as an empty list, without an error. The text for
    // newFileRequests lacks its closing bracket; what it reads as is judged by comparison with the
    // driver.
    QTest::newRow("not a list, not a URL")
        << QString(R"("mainFile" = '::', "attachments" = '{"a": 1}', "newFileRequests" = '["x", 2, "y"')") << QUrl("::")
        << QList<QUrl>();
    // SQLite stores any type in any column, so a number can sit where a text belongs and a text
    // where a date does. The number 42 has to read as the URL "42", just as the driver converts
    // it.
    QTest::newRow("types no save writes")
        << QString(R"("mainFile" = 42, "attachments" = X'5B5D', "createdAt" = '12abc', "updatedAt" = 1.5e3,
                      "title" = 7, "creatorId" = 1)")
        << QUrl("42") << QList<QUrl>();
}

void tst_ModelContext::listReadsWhatTheQtDriverReads()
{
    QFETCH(QString, stored);
    QFETCH(QUrl, mainFile);
    QFETCH(QList<QUrl>, attachments);
    Project *project = projectP1(main());
    AgileTicket::Fields fields;
    fields.parent = project;
    auto *ticket = new AgileTicket(fields);
    main().insert(ticket);
    main().save();
    // The values are written past the context, because no save would produce them. The empty list
    // on the other side says that the statement ran without an error.
    QCOMPARE(rawRows(path(), QStringLiteral(R"(UPDATE "AgileTicket" SET %1 WHERE "id" = '%2')").arg(stored, uuidText(ticket->id()))),
             QStringList());

    // Each read in a new container, as at a start: through the driver,
    // stepped here, and read ahead on a worker (a value no save writes is
    // read in the turn, as stepped here).
    enum class Read { ThroughQtDriver, Direct, Ahead };
    // Each call opens the file in a container of its own, so no record or cached value from an
    // earlier read can answer for it.
    const auto read = [this](Read how) {
        std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path());
        if (how == Read::ThroughQtDriver)
            container->readRowsThroughQtDriver();
        ModelContext &context = container->mainContext();
        Project *project = projectP1(context);
        if (how == Read::Ahead)
            context.readAhead(*project, QStringLiteral("tickets"));
        const QList<AgileTicket *> tickets = project->tickets();
        return tickets.size() == 1 ? ticketProperties(*tickets.first()) : QVariantList();
    };
    const QVariantList direct = read(Read::Direct);
    QCOMPARE(direct, read(Read::ThroughQtDriver));
    QCOMPARE(read(Read::Ahead), direct);
    // Turns a property's index in the meta-object into its place in the list. ticketProperties()
    // skips two relationships, so this holds as long as both are declared after mainFile and
    // attachments.
    const int first = AgileTicket::staticMetaObject.propertyOffset();
    QCOMPARE(direct.value(AgileTicket::staticMetaObject.indexOfProperty("mainFile") - first).toUrl(), mainFile);
    QCOMPARE(direct.value(AgileTicket::staticMetaObject.indexOfProperty("attachments") - first).value<QList<QUrl>>(),
             attachments);
}

// A project's tickets read ahead as it opens: the first read of its list
// takes the worker's rows only where nothing was committed since, and holds
// what a read in its own turn holds (pending changes win, deletes left out,
// new records in).
void tst_ModelContext::listReadAheadIsWhatTheStoreHoldsWhenRead_data()
{
    // The second column tells whether the rows of the worker may be used. Changes that are merely
    // pending do not touch the file, so the rows are still good; any commit, from here or
    // elsewhere, makes them stale.
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<bool>("taken");
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("changes here, not saved") << "pending" << true;
    QTest::newRow("saved elsewhere") << "elsewhere" << false;
    QTest::newRow("saved here") << "here" << false;
}

void tst_ModelContext::listReadAheadIsWhatTheStoreHoldsWhenRead()
{
    QFETCH(QString, meanwhile);
    QFETCH(bool, taken);
    const FetchDescriptor firstProject{Predicate::field("urlString") == "file:///p1/", {}, 1};
    // The two reads compared use separate stores, so the tickets need ids that repeat from one
    // store to the other. Adding 1 keeps ticket 0 from getting the null UUID.
    const auto ticketId = [](int i) { return QUuid(quint32(i + 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); };
    const auto byTitle = [](const QString &title) {
        return FetchDescriptor{Predicate::field("title") == title, {}, 1};
    };
    // The same project of 40 tickets in a store of its own for each read;
    // `change` runs between the read ahead and the list's first read, in a
    // new container, as at a start.
    const auto read = [&](const QString &name, bool ahead, quint64 *rowsTaken) {
        // The store is written by one container, which closes at the end of the inner block, and
        // read by another. The second therefore starts with no tickets loaded, and the list's
        // first read really has rows to fetch.
        const QString storePath = m_dir->filePath(name);
        {
            std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(storePath);
            auto *project = new Project(firstProjectId, "P1", "file:///p1/");
            container->mainContext().insert(project);
            for (int i = 0; i < 40; ++i) {
                container->mainContext().insert(new AgileTicket(
                    {.id = ticketId(i),
                     .title = QStringLiteral("T%1").arg(i),
                     .summary = i % 2 ? QString() : QStringLiteral("é %1").arg(i),
                     .creator = i % 3 ? QStringLiteral("") : QStringLiteral("Ada"),
                     .mainFile = QUrl::fromLocalFile(QStringLiteral("/p1/M%1.swift").arg(i)),
                     .associatedFiles = {QUrl::fromLocalFile(QStringLiteral("/p1/A%1.swift").arg(i))},
                     .parent = project}));
            }
            container->mainContext().save();
        }
        std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(storePath);
        ModelContext &context = container->mainContext();
        context.setAutosaveEnabled(false);
        Project *project = context.fetch<Project>(firstProject).first();
        if (ahead)
            context.readAhead(*project, QStringLiteral("tickets"));
        // One ticket is renamed, one removed and one added, so each kind of change meets the rows
        // that were read ahead. The project is passed in because a record can only be related to
        // records of its own context.
        const auto change = [&](ModelContext &on, Project *parent) {
            on.fetch<AgileTicket>(byTitle("T3")).first()->setTitle("T3 renamed");
            on.remove(on.fetch<AgileTicket>(byTitle("T5")).first());
            on.insert(new AgileTicket({.id = ticketId(100), .title = "new", .parent = parent}));
        };
        if (meanwhile == "pending" || meanwhile == "here")
            change(context, project);
        if (meanwhile == "here")
            context.save();
        // No turn of the event loop comes between this commit and the list's read below, yet the
        // list has to show the change, as it does when nothing was read ahead.
        if (meanwhile == "elsewhere")
            saveElsewhere(*container, [&](ModelContext &other) { change(other, other.fetch<Project>(firstProject).first()); });
        QStringList read;
        for (const AgileTicket *ticket : project->tickets()) {
            QStringList values;
            // A null text and an empty one look alike once joined, so null ones get a mark. The
            // tickets have both: every other summary is null, and some creators are empty.
            for (const QVariant &value : ticketProperties(*ticket))
                values.append(value.toString() + (value.toString().isNull() ? "(null)" : ""));
            read.append(values.join('|'));
        }
        *rowsTaken = context.rowsTakenFromReadAhead();
        return read;
    };
    // Only a to-many member can be read ahead. A plain field and an unknown name are refused at
    // the call, in the caller's thread.
    Project *held = main().fetch<Project>(firstProject).first();
    QVERIFY_THROWS_EXCEPTION(PersistenceError, main().readAhead(*held, "title"));
    QVERIFY_THROWS_EXCEPTION(PersistenceError, main().readAhead(*held, "nothing"));
    quint64 inTurn = 0;
    const QStringList expected = read("inturn.sqlite", false, &inTurn);
    QCOMPARE(inTurn, quint64(0));
    // Still 40 after the changes: one ticket left and one came. The next line makes sure that the
    // changes really happened, and that the row without any has none.
    QCOMPARE(expected.size(), 40);
    QCOMPARE(expected.join('\n').contains("T3 renamed"), meanwhile != "nothing");
    quint64 rowsTaken = 0;
    QCOMPARE(read("ahead.sqlite", true, &rowsTaken), expected);
    // Every stored row of the project, the ones deleted here too.
    QCOMPARE(rowsTaken, taken ? quint64(40) : quint64(0));
}

// Another file put in the store's place while it is open (a backup copied
// back): the context still reads the file it has open, and so does a list
// read ahead, which takes no rows of the other file.
void tst_ModelContext::listReadAheadOfAStoreFileReplacedWhileOpen()
{
    const FetchDescriptor firstProject{Predicate::field("urlString") == "file:///p1/", {}, 1};
    // Both stores hold a project with the same id and address and five tickets; the titles alone
    // show from which file a row was read.
    const auto make = [](const QString &storePath, const QString &prefix) {
        std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(storePath);
        auto *project = new Project(firstProjectId, "P1", "file:///p1/");
        container->mainContext().insert(project);
        for (int i = 0; i < 5; ++i)
            container->mainContext().insert(new AgileTicket({.title = prefix + QString::number(i), .parent = project}));
        container->mainContext().save();
    };
    const auto titles = [&](bool ahead) {
        const QString storePath = m_dir->filePath(ahead ? "replaced-ahead.sqlite" : "replaced-inturn.sqlite");
        const QString otherPath = m_dir->filePath(ahead ? "other-ahead.sqlite" : "other-inturn.sqlite");
        make(storePath, "mine ");
        make(otherPath, "theirs ");
        std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(storePath);
        ModelContext &context = container->mainContext();
        context.setAutosaveEnabled(false);
        // The project is loaded while its own file is still in place. On Unix an open file can be
        // read after its name is gone, so this context goes on with the data it opened.
        Project *project = context.fetch<Project>(firstProject).first();
        // The log and shared-memory files have to go too: SQLite would otherwise find the old
        // store's log beside the new file. Removing the main file first is also needed because
        // QFile::copy does not overwrite.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(storePath + suffix);
        if (!QFile::copy(otherPath, storePath))
            return QStringList{"copy failed"};
        if (ahead)
            context.readAhead(*project, QStringLiteral("tickets"));
        QStringList read;
        for (const AgileTicket *ticket : project->tickets())
            read.append(ticket->title());
        read.sort();
        // The count of rows taken joins the titles, so one comparison covers both: the right
        // tickets, and none of them from the worker.
        read.append(QStringLiteral("rows taken: %1").arg(context.rowsTakenFromReadAhead()));
        return read;
    };
    const QStringList inTurn = titles(false);
    QCOMPARE(inTurn, (QStringList{"mine 0", "mine 1", "mine 2", "mine 3", "mine 4", "rows taken: 0"}));
    QCOMPARE(titles(true), inTurn);
}

// A fetch by values of every kind a predicate binds (a UUID among others, a
// text, a to-one's row, a limit), of records and of values.
void tst_ModelContext::fetchReadsWhatTheQtDriverReads()
{
    // Runs the same fetches through both ways of reading and compares everything they return as
    // one flat list. A difference in a value, in its type or in the number of records shifts or
    // changes an entry.
    QFETCH(QString, stored);
    // Only the read compared steps through SQLite directly.
    m_container->readRowsThroughQtDriver();
    const FetchDescriptor firstProject{Predicate::field("urlString") == "file:///p1/", {}, 1};
    const QList<Project *> projects = main().fetch<Project>(firstProject);
    QCOMPARE(projects.size(), 1);
    AgileTicket::Fields fields;
    fields.parent = projects.first();
    auto *ticket = new AgileTicket(fields);
    main().insert(ticket);
    main().save();
    QCOMPARE(rawRows(path(), QStringLiteral(R"(UPDATE "AgileTicket" SET %1 WHERE "id" = '%2')").arg(stored, uuidText(ticket->id()))),
             QStringList());
    const QUuid id = ticket->id();
    // Counted on the ticket in memory, to find the right place in the flat list at the end of the
    // test.
    const qsizetype properties = ticketProperties(*ticket).size();
    QStringList names;
    for (const SchemaMember &member : AgileTicket::schema().members) {
        if (!member.isToMany())
            names.append(member.name);
    }

    const auto read = [&](bool throughQtDriver) {
        std::unique_ptr<ModelContainer> container = makeDoverazModelContainer(path());
        if (throughQtDriver)
            container->readRowsThroughQtDriver();
        ModelContext &context = container->mainContext();
        QVariantList read;
        for (const StoredValues &values : context.fetchValues(Project::schema(), firstProject, {QStringLiteral("urlString")}))
            read << QVariant::fromValue(values.id) << values.values;
        const QList<Project *> parents = context.fetch<Project>(firstProject);
        read << parents.size();
        if (parents.isEmpty())
            return read;
        FetchDescriptor byId;
        // The first id is a new one that matches nothing, so the list binds two values of which
        // one has a record. The second condition binds the parent as its row number.
        byId.predicate = Predicate::field("id").isIn({QVariant::fromValue(QUuid::createUuid()), QVariant::fromValue(id)})
                         && Predicate::field("parent") == parents.first();
        byId.fetchLimit = 5;
        for (const StoredValues &values : context.fetchValues(AgileTicket::schema(), byId, names))
            read << QVariant::fromValue(values.id) << values.values;
        const QList<AgileTicket *> tickets = context.fetch<AgileTicket>(byId);
        read << tickets.size();
        if (tickets.size() == 1)
            read << ticketProperties(*tickets.first()) << QVariant::fromValue(tickets.first()->parent()->persistentModelID());
        return read;
    };
    const QVariantList throughQtDriver = read(true);
    // Counted from the end, the list holds the parent's identifier, then the ticket's properties,
    // then the number of tickets. With 12 properties in a list of 40, that number is at 40 - 2 -
    // 12 = 26. It must be 1, as two reads that found nothing would agree as well.
    QCOMPARE(throughQtDriver.value(throughQtDriver.size() - 2 - properties), 1);   // the ticket was found
    QCOMPARE(read(false), throughQtDriver);
}

// A list's URLs are read when first asked for: until then a ticket holds
// them as stored, and reads, changes, saves and takes in other contexts'
// saves as when they were read at once.
void tst_ModelContext::urlsKeptAsStoredUntilRead_data()
{
    addRowReadsRows();
}

void tst_ModelContext::urlsKeptAsStoredUntilRead()
{
    useRowReadsOfRow(*m_container);
    Project *project = projectP1(main());
    // The second address holds an encoded blank. If the text were decoded and written again in
    // another form, the comparison of raw columns would show it.
    const QList<QUrl> files{QUrl("file:///p1/a.swift"), QUrl("file:///p1/b%20c.swift")};
    QList<QUuid> ids;
    for (int t = 0; t < 3; ++t) {
        AgileTicket::Fields fields;
        fields.title = QString::number(t);
        fields.mainFile = files.first();
        fields.attachments = files;
        fields.parent = project;
        main().insert(new AgileTicket(fields));
        ids.append(fields.id);
    }
    main().save();
    // The raw columns before any other context touches them. They are the measure for "written
    // back unchanged", which a comparison of parsed URLs could not tell.
    const QStringList before{storedTicket(path(), ids[0]).value(0), storedTicket(path(), ids[1]).value(0),
                             storedTicket(path(), ids[2]).value(0)};

    ModelContext context(*m_container);
    QList<AgileTicket *> tickets = projectP1(context)->tickets();
    QCOMPARE(tickets.size(), 3);
    // Three tickets with the same URLs and different fates: one whose URLs nobody reads, one that
    // is set to what it already has, and one that really changes.
    AgileTicket *unread = tickets[0], *same = tickets[1], *changed = tickets[2];
    QSignalSpy unreadChanged(unread, &AgileTicket::attachmentsChanged);
    QSignalSpy sameChanged(same, &AgileTicket::attachmentsChanged);
    QSignalSpy changedChanged(changed, &AgileTicket::attachmentsChanged);

    // Set to what is stored: nothing changes.
    same->setAttachments(files);
    // To see that the value is the same, the setter has to read what is stored first. If it
    // compared with an empty value instead, the ticket would count as changed and be saved for
    // nothing.
    same->setMainFile(files.first());
    QVERIFY(!same->hasChanges());
    const QList<QUrl> other{QUrl("file:///p1/other.swift")};
    changed->setAttachments(other);
    QCOMPARE(changedChanged.count(), 1);
    // The ticket is saved for its title while its URLs are still unread. The check after the save
    // skips the first two columns, since the title is one of them, and expects the others byte for
    // byte.
    unread->setTitle("renamed");
    QVERIFY(context.save());
    // What was never read is written back as it was.
    QCOMPARE(storedTicket(path(), ids[0]).value(0).section(' ', 2), before[0].section(' ', 2));
    QCOMPARE(storedTicket(path(), ids[1]), QStringList{before[1]});
    QCOMPARE(unread->attachments(), files);
    QCOMPARE(same->attachments(), files);

    // Another context's save: a held value it changes is told, one it keeps is not.
    saveElsewhere(*m_container, [&](ModelContext &elsewhere) {
        for (AgileTicket *ticket : elsewhere.fetch<AgileTicket>()) {
            if (ticket->id() == ids[0])
                ticket->setTitle("again");
            if (ticket->id() == ids[1])
                ticket->setAttachments(other);
        }
    });
    // This context loads its tickets after the commit, so it holds the new values from the start.
    // When word of the save reaches it, nothing differs, and its two signals must stay silent.
    ModelContext held(*m_container);
    tickets = projectP1(held)->tickets();
    QSignalSpy heldUnread(tickets[0], &AgileTicket::attachmentsChanged);
    QSignalSpy heldSame(tickets[1], &AgileTicket::attachmentsChanged);
    QTRY_COMPARE(unread->title(), QString("again"));
    QTRY_COMPARE(same->attachments(), other);
    QCOMPARE(unreadChanged.count(), 0);
    // One signal for the list that changed elsewhere. The ticket whose title alone was changed
    // gets none for its attachments, and the third still has the one signal from its own change.
    QCOMPARE(sameChanged.count(), 1);
    QCOMPARE(changedChanged.count(), 1);
    QCOMPARE(heldUnread.count(), 0);
    QCOMPARE(heldSame.count(), 0);

    // Reloaded in a new container, each reads what was saved.
    std::unique_ptr<ModelContainer> reopened = makeDoverazModelContainer(path());
    QList<QList<QUrl>> saved;
    for (AgileTicket *ticket : projectP1(reopened->mainContext())->tickets())
        saved.append(ticket->attachments());
    QCOMPARE(saved, (QList<QList<QUrl>>{files, other, other}));
}

// A read keeps every field as stored until it is first read: a field never
// read that another program changed in the file is told once when the list
// is read again, and then reads what is stored, as every other field does.
void tst_ModelContext::fieldsKeptAsStoredTakeInChangesElsewhere_data()
{
    // A property, the new content of its column written as SQL, and the value the property must
    // have afterwards. The types each have a stored form of their own: text, UUID, status, date,
    // URL, URL list and NULL.
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("stored");   // its column's new value, as SQL
    QTest::addColumn<QVariant>("changed");
    QTest::newRow("a text") << QByteArray("title") << QString::fromUtf8("'Umbenannt é'")
                            << QVariant(QString::fromUtf8("Umbenannt é"));
    QTest::newRow("a UUID") << QByteArray("creatorId") << QString("'0A1B2C3D-4E5F-6789-ABCD-EF0123456789'")
                            << QVariant::fromValue(std::optional<QUuid>(QUuid("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}")));
    QTest::newRow("a status") << QByteArray("status") << QString("'Completed'") << QVariant::fromValue(TicketStatus::completed);
    QTest::newRow("a date") << QByteArray("createdAt") << QString("1700000000123")
                            << QVariant(QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    QTest::newRow("a URL") << QByteArray("mainFile") << QString("'file:///p1/Other.swift'")
                           << QVariant(QUrl("file:///p1/Other.swift"));
    QTest::newRow("a URL list") << QByteArray("attachments") << QString(R"('["file:///p1/x.swift"]')")
                                << QVariant::fromValue(QList<QUrl>{QUrl("file:///p1/x.swift")});
    QTest::newRow("an optional text taken away") << QByteArray("errorMessage") << QString("NULL")
                                                 << QVariant::fromValue(std::optional<QString>());
}

void tst_ModelContext::fieldsKeptAsStoredTakeInChangesElsewhere()
{
    QFETCH(QByteArray, property);
    QFETCH(QString, stored);
    QFETCH(QVariant, changed);
    Project *project = projectP1(main());
    // Every property named in the table starts with a value that differs from its new one, so each
    // row is a real change, also the one that takes a text away.
    auto *saved = new AgileTicket({.title = "Title",
                                   .summary = QString::fromUtf8("Zusammenfassung ü"),
                                   .creator = "Ada",
                                   .creatorId = QUuid::createUuid(),
                                   .status = TicketStatus::workQueue,
                                   .mainFile = QUrl("file:///p1/Main.swift"),
                                   .createdAt = QDateTime::fromMSecsSinceEpoch(1600000000000, Qt::UTC),
                                   .updatedAt = QDateTime::fromMSecsSinceEpoch(1600000000001, Qt::UTC),
                                   .attachments = {QUrl("file:///p1/a.swift"), QUrl("file:///p1/b.swift")},
                                   .errorMessage = QString("Failed"),
                                   .parent = project});
    main().insert(saved);
    QVERIFY(main().save());
    const QUuid id = saved->id();

    ModelContext held(*m_container);
    Project *heldProject = projectP1(held);
    QCOMPARE(heldProject->tickets().size(), 1);
    AgileTicket *ticket = heldProject->tickets().first();
    // Set up after the ticket was loaded and before any of its properties is read, so the field
    // under test is still held as stored when the change arrives.
    QSignalSpy fieldChanged(ticket, &AgileTicket::fieldChanged);
    // Another program changes the field; a save here adds a ticket, so the
    // project's list is read again.
    QCOMPARE(rawRows(path(), QStringLiteral(R"(UPDATE "AgileTicket" SET "%1" = %2 WHERE "id" = '%3')")
                                 .arg(QString::fromLatin1(property), stored, uuidText(id))),
             QStringList());
    saveElsewhere(*m_container, [](ModelContext &elsewhere) {
        Project *p1 = projectP1(elsewhere);
        elsewhere.insert(new AgileTicket({.title = "Added", .parent = p1}));
    });
    QTRY_COMPARE(heldProject->tickets().size(), 2);
    const int first = AgileTicket::staticMetaObject.propertyOffset();
    // One signal for one changed field: the fields that stayed the same are not reported, though
    // they too were never read. The argument counts from the class's first own property, hence the
    // subtraction.
    QCOMPARE(fieldChanged.size(), 1);
    QCOMPARE(fieldChanged.first().first().toInt(), AgileTicket::staticMetaObject.indexOfProperty(property) - first);
    QCOMPARE(ticket->property(property.constData()), changed);

    std::unique_ptr<ModelContainer> reopened = makeDoverazModelContainer(path());
    ModelContext &fresh = reopened->mainContext();
    // A ticket read from the file in a new container shows what all the other fields should be, so
    // a change to one field that disturbed its neighbours would be found here.
    for (AgileTicket *read : projectP1(fresh)->tickets()) {
        if (read->id() == id)
            QCOMPARE(ticketProperties(*ticket), ticketProperties(*read));
    }
}

// Each row is a name and a summary that are hard to bind as text. An absent summary and a summary
// that holds a null text are separate rows, since the optional tells them apart and the column may
// too.
void tst_ModelContext::newRowsStoreWhatTheQtDriverStores_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<QString>>("summary");
    QTest::newRow("ASCII") << QString("plain.swift") << std::optional<QString>("draws");
    QTest::newRow("accents, CJK, outside the BMP")
        << QString::fromUtf8("Ärger-日本-🙂.swift") << std::optional<QString>(QString::fromUtf8("é\n\t\"'"));
    QTest::newRow("a lone surrogate") << (QString("x") + QChar(0xD800) + "y") << std::optional<QString>(QString(QChar(0xDC00)));
    QTest::newRow("a lone surrogate at the end") << (QString("z") + QChar(0xD800))
                                                 << std::optional<QString>(QString("w") + QChar(0xDBFF));
    // The text goes on after the NUL. Binding it by its end mark instead of its length would store
    // "a" and lose the rest.
    QTest::newRow("a NUL inside") << QString("a") + QChar(0) + "b" << std::optional<QString>(QString(QChar(0)));
    QTest::newRow("empty, not null") << QString("") << std::optional<QString>(QString(""));
    QTest::newRow("null text, no summary") << QString() << std::optional<QString>();
    QTest::newRow("a summary of a null text") << QString("n.swift") << std::optional<QString>(QString());
}

// New rows are bound directly where the driver shares SQLite: each column
// holds the bytes and the type the Qt driver writes for the same record.
void tst_ModelContext::newRowsStoreWhatTheQtDriverStores()
{
    QFETCH(QString, name);
    QFETCH(std::optional<QString>, summary);
    const QUuid direct = QUuid::createUuid(), throughDriver = QUuid::createUuid();
    main().insert(new ProjectFile(direct, name, "file:///direct/a", summary));
    main().save();
    // The records before and after this switch have equal texts and differ in id and address.
    // Everything up to here is written directly, everything after it through the driver.
    m_container->readRowsThroughQtDriver();
    main().insert(new ProjectFile(throughDriver, name, "file:///driver/a", summary));
    main().save();
    // The row becomes five pieces with a space between them: name, summary, id, type of the parent
    // and address. The texts are in hexadecimal, so blanks inside them do not disturb the split.
    const auto columns = [this](const QUuid &id) {
        return rawRows(path(), QStringLiteral(R"(SELECT typeof("fileName") || ':' || hex("fileName") || ' '
                                                     || typeof("summary") || ':' || hex("summary") || ' '
                                                     || typeof("fileId") || ':' || "fileId" || ' '
                                                     || typeof("parent") || ' ' || "urlString"
                                              FROM "ProjectFile" WHERE "fileId" = '%1')")
                                   .arg(uuidText(id)));
    };
    const QStringList written = columns(direct);
    QCOMPARE(written.size(), 1);
    // Name and summary have to agree between both records. The other pieces contain the id and
    // address, which differ by design, and the next line checks them against written-out values.
    QCOMPARE(written.first().section(' ', 0, 1), columns(throughDriver).value(0).section(' ', 0, 1));
    QCOMPARE(written.first().section(' ', 2), QString("text:%1 null file:///direct/a").arg(uuidText(direct)));
}

void tst_ModelContext::newRowsOfEveryValueTypeStoreWhatTheQtDriverStores_data()
{
    QTest::addColumn<std::optional<QUuid>>("creatorId");
    QTest::addColumn<QUrl>("mainFile");
    QTest::addColumn<QDateTime>("createdAt");
    QTest::addColumn<QList<QUrl>>("attachments");
    QTest::newRow("every value")
        << std::optional<QUuid>(QUuid("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}")) << QUrl("file:///p/Main.swift")
        << QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC)
        << QList<QUrl>{QUrl("file:///p/A.swift"), QUrl("https://host/x?q=1#f")};
    QTest::newRow("none of them") << std::optional<QUuid>() << QUrl() << QDateTime() << QList<QUrl>();
    // The UUID is present but null, the date lies one millisecond before 1970 and is stored as a
    // negative number, and the list begins with an empty URL. Each could be confused with "no
    // value".
    QTest::newRow("texts to escape or encode")
        << std::optional<QUuid>(QUuid()) << QUrl::fromLocalFile(QString::fromUtf8("/p/Ärger \"q\" 日本.swift"))
        << QDateTime::fromMSecsSinceEpoch(-1, Qt::UTC)
        << QList<QUrl>{QUrl(), QUrl::fromLocalFile(QString::fromUtf8("/p/b\\c 🙂")), QUrl("not a url at all")};
}

// The same for a record with a value of each stored type: UUIDs, optional
// ones, URLs, dates and URL lists.
void tst_ModelContext::newRowsOfEveryValueTypeStoreWhatTheQtDriverStores()
{
    QFETCH(std::optional<QUuid>, creatorId);
    QFETCH(QUrl, mainFile);
    QFETCH(QDateTime, createdAt);
    QFETCH(QList<QUrl>, attachments);
    // The title marks the record so that its row can be found again. Both dates are set
    // explicitly, because the two records are made at different moments and their columns are
    // compared.
    const auto insert = [&](const QString &title) {
        AgileTicket::Fields fields;
        fields.title = title;
        fields.creatorId = creatorId;
        fields.mainFile = mainFile;
        fields.createdAt = createdAt;
        fields.updatedAt = createdAt;
        fields.associatedFiles = QSet<QUrl>(attachments.cbegin(), attachments.cend());
        fields.attachments = attachments;
        fields.newFileRequests = attachments;
        main().insert(new AgileTicket(fields));
        main().save();
    };
    insert("direct");
    m_container->readRowsThroughQtDriver();
    insert("driver");
    QStringList columns;
    for (const SchemaMember &m : AgileTicket::schema().members) {
        // The id and the title differ between the two records and are left out; every other stored
        // column has to match in type and bytes.
        if (!m.isToMany() && m.name != "id" && m.name != "title")
            columns.append(QStringLiteral("typeof(\"%1\") || ':' || ifnull(hex(\"%1\"), '')").arg(m.name));
    }
    const auto row = [&](const QString &title) {
        return rawRows(path(), QStringLiteral(R"(SELECT %1 FROM "AgileTicket" WHERE "title" = '%2')")
                                   .arg(columns.join(" || ' ' || "), title));
    };
    const QStringList direct = row("direct");
    QCOMPARE(direct.size(), 1);
    QCOMPARE(direct, row("driver"));
}

// A new row never takes the number of a row deleted before, as with
// SQLite's own numbering.
void tst_ModelContext::newRowsFollowEveryRowTheTableHeld()
{
    auto *last = newFile("last.swift", "/p3");
    main().insert(last);
    main().save();
    // Taken while the record still exists, because the row number is needed after the delete has
    // been saved.
    const qint64 lastRow = last->storedRow();
    main().remove(last);
    main().save();
    auto *next = newFile("next.swift", "/p3");
    main().insert(next);
    main().save();
    // Numbering from the highest row present would give lastRow again. With the five files of
    // init(), the deleted one had row 6 and the next must get 7, so an old identifier can never
    // point to a new record.
    QCOMPARE(next->storedRow(), lastRow + 1);
    // SQLite keeps the highest number ever used in this table for AUTOINCREMENT. It has to follow
    // rows whose number was chosen by the context, or a later insert numbered by SQLite could
    // repeat one.
    QCOMPARE(rawRows(path(), R"(SELECT "seq" FROM "sqlite_sequence" WHERE "name" = 'ProjectFile')"),
             QStringList{QString::number(lastRow + 1)});
}

// A save of more new rows than go into one statement, among them a ticket
// another writer stored already and two tickets with one id: every other
// ticket gets a row of its own, those two take over the stored rows, and
// every diff points at the row of its own ticket's id.
void tst_ModelContext::manyNewRowsSomeStoredAlready()
{
    const QUuid stored = QUuid::createUuid(), twice = QUuid::createUuid();
    // Stored past the context, which therefore knows nothing of it and meets the taken id only
    // while saving.
    rawRows(path(), QStringLiteral(R"(INSERT INTO "AgileTicket" ("id", "title") VALUES ('%1', 'stored'))").arg(uuidText(stored)));
    QList<AgileTicket *> tickets;
    for (int t = 0; t < 70; ++t) {
        AgileTicket::Fields fields;
        // Ticket 40 has the id of the row above, tickets 50 and 51 share one. They lie in the
        // middle of the 70 so that ordinary rows come before and after them.
        fields.id = t == 40 ? stored : t == 50 || t == 51 ? twice : QUuid::createUuid();
        fields.title = QString::number(t);
        fields.gitDiff = {new GitDiff(QUuid::createUuid(), "a", "Modified", "+"),
                          new GitDiff(QUuid::createUuid(), "b", "Modified", "+")};
        tickets.append(new AgileTicket(fields));
        main().insert(tickets.last());
    }
    // One announced message per expected warning: ticket 40 meets the stored row, and one of 50
    // and 51 meets the other. Qt Test also fails if an announced message does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unique value already stored"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unique value already stored"));
    QVERIFY(main().save());

    // One row was there before, and of the 70 tickets two found their id taken: 1 + 70 - 2 = 69.
    QCOMPARE(rawRows(path(), R"(SELECT count(*) FROM "AgileTicket")"), QStringList{"69"});
    // Every one of the 70 tickets brings two diffs, and the join counts a diff only if the ticket
    // it refers to exists. So 140 means that no diff was lost or left pointing nowhere.
    QCOMPARE(rawRows(path(), R"(SELECT count(*) FROM "GitDiff" JOIN "AgileTicket" ON "ticket" = "AgileTicket"."_pk")"),
             QStringList{"140"});
    for (AgileTicket *ticket : std::as_const(tickets)) {
        QCOMPARE(rawRows(path(), QStringLiteral(R"(SELECT "id" FROM "AgileTicket" WHERE "_pk" = %1)").arg(ticket->storedRow())),
                 QStringList{uuidText(ticket->id())});
        // A diff that was given the row number planned for its ticket, rather than the row the
        // ticket ended up with, would show another ticket's id here.
        for (GitDiff *diff : ticket->gitDiff()) {
            QCOMPARE(rawRows(path(), QStringLiteral(R"(SELECT "AgileTicket"."id" FROM "GitDiff" JOIN "AgileTicket"
                                                       ON "ticket" = "AgileTicket"."_pk" WHERE "GitDiff"."id" = '%1')")
                                         .arg(uuidText(diff->id()))),
                     QStringList{uuidText(ticket->id())});
        }
    }
}

// A save that inserts a new row and then meets a value already stored takes
// the stored row for the second record, not the first one's.
void tst_ModelContext::takenValueAfterANewRowInOneSave_data()
{
    addRowReadsRows();
}

// The failed insert leaves the connection with the number of the last successful one. If that were
// taken for the second file, both records would share the row of fresh.swift, which the comparison
// of identifiers rules out.
void tst_ModelContext::takenValueAfterANewRowInOneSave()
{
    useRowReadsOfRow(*m_container);
    auto *fresh = newFile("fresh.swift", "/p3");
    auto *again = newFile("again.swift", "/p1");
    // The address belongs to a.swift already. The new record takes that row over, so its name
    // replaces "a.swift" there.
    again->setUrlString("file:///p1/a.swift");
    main().insert(fresh);
    main().insert(again);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unique value already stored"));
    main().save();
    QVERIFY(fresh->persistentModelID() != again->persistentModelID());
    QCOMPARE(rawRows(path(), R"(SELECT "fileName" FROM "ProjectFile" WHERE "urlString" = 'file:///p1/a.swift')"),
             QStringList{"again.swift"});
    QCOMPARE(rawRows(path(), R"(SELECT "fileName" FROM "ProjectFile" WHERE "urlString" = 'file:///p3/fresh.swift')"),
             QStringList{"fresh.swift"});
    // Five files from init() and one really new row; the second insert became an update.
    QCOMPARE(rawRows(path(), R"(SELECT count(*) FROM "ProjectFile")"), QStringList{"6"});
}

// Within one context a stored row has one object, however it is reached: by a fetch, by its
// identifier or through a project's list. Another context has an object of its own for the same
// row.
void tst_ModelContext::identityMap()
{
    const auto first = main().fetch<ProjectFile>({Predicate::field("fileName") == "a.swift", {}, {}});
    const auto again = main().fetch<ProjectFile>();
    QVERIFY(again.contains(first.first()));
    QCOMPARE(main().model(first.first()->persistentModelID()), first.first());
    Project *parent = first.first()->parent();
    QVERIFY(parent);
    QVERIFY(parent->files().contains(first.first()));

    ModelContext other(*m_container);
    ProjectFile *copy = other.model<ProjectFile>(first.first()->persistentModelID());
    QVERIFY(copy && copy != first.first());
    QCOMPARE(copy->urlString(), first.first()->urlString());
    // An identifier without a row and one of an unknown class both give null instead of an
    // exception, so a caller may look up an identifier that has gone out of date.
    QVERIFY(!other.model(PersistentIdentifier("ProjectFile", 999999)));
    QVERIFY(!other.model(PersistentIdentifier("NoSuchClass", 1)));
}

void tst_ModelContext::recordDeletedByItsHolderIsForgotten()
{
    Project *project = projectP1(main());
    ProjectFile *file = project->files().first();
    // The change makes the context keep the file for the next save. Deleting the object afterwards
    // has to take it out of that list too, or the save would reach into freed memory.
    file->setSummary("changed");
    auto *fresh = newFile("e.swift", "/p1");
    fresh->setParent(project);
    // Plain delete, not remove(): the objects go, the store is not asked to drop anything. One of
    // them has a row, the other was never saved.
    delete file;
    delete fresh;
    // Two stored files and the new one make three, and two of them were deleted. The loaded list
    // has to let go of both at once.
    QCOMPARE(project->files().size(), 1);
    main().save();
    // The stored row stays; a fetch makes a new object for it.
    QCOMPARE(main().fetch<ProjectFile>({Predicate::field("parent") == project, {}, {}}).size(), 2);
}

void tst_ModelContext::lookupsUseIndexes_data()
{
    QTest::addColumn<QString>("query");
    QTest::newRow("file by urlString") << R"(SELECT "_pk" FROM "ProjectFile" WHERE "urlString" = 'x')";
    QTest::newRow("project by urlString") << R"(SELECT "_pk" FROM "Project" WHERE "urlString" = 'x')";
    QTest::newRow("messages of a project") << R"(SELECT "_pk" FROM "LLMConversationMessage" WHERE "parent" = 1)";
    // SQLite uses an index on an expression only when the query contains the same expression, so
    // this row has to spell ifnull("parent", 0) just as the index does.
    QTest::newRow("tag by parent and name")
        << R"(SELECT "_pk" FROM "FileTag" WHERE ifnull("parent", 0) = 0 AND "name" = 'ui')";
    // As the cache sheet reads every file: the files' summaries stay unread.
    QTest::newRow("every file's listing, in row order")
        << R"(SELECT "_pk", "fileName", "urlString", "parent" FROM "ProjectFile" ORDER BY "_pk")";
}

void tst_ModelContext::lookupsUseIndexes()
{
    QFETCH(QString, query);
    // The fourth column of a query plan holds its description, such as "SEARCH ... USING INDEX
    // ...".
    const QStringList plan = rawRows(path(), "EXPLAIN QUERY PLAN " + query, 3);
    // The two words are looked for separately because a covering index is described as "USING
    // COVERING INDEX". A full scan of the table has neither of the two in this form.
    QVERIFY2(plan.join(" ").contains("USING") && plan.join(" ").contains("INDEX"), qPrintable(plan.join(" | ")));
}

// A change that would break a unique value is dropped by itself: the record returns to its stored
// address, while the other change in the same save goes through and nothing throws.
void tst_ModelContext::changeToTakenValueIsNotWritten()
{
    Project *second = main().fetch<Project>({Predicate::field("title") == "P2", {}, {}}).first();
    second->setUrlString("file:///p1/");
    second->setTitle("renamed");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unique value another record holds"));
    main().save();
    QCOMPARE(second->urlString(), QString("file:///p1/").replace("p1", "p2"));
    QCOMPARE(second->title(), QString("renamed"));
    QCOMPARE(rawRows(path(), R"(SELECT "title" FROM "Project" ORDER BY "title")"), (QStringList{"P1", "renamed"}));
}

void tst_ModelContext::failedSaveWritesNothing()
{
    auto *project = new Project(QUuid::createUuid(), "P3", "file:///p3/");
    // The tag makes the save write to two tables. The project's own insert can succeed, which is
    // what makes the roll-back worth testing.
    project->setTags({new FileTag("ui")});
    main().insert(project);
    // The second table of the save is gone: the whole transaction must go back.
    QVERIFY(rawRows(path(), R"(DROP TABLE "FileTag")").isEmpty());
    QVERIFY_THROWS_EXCEPTION(PersistenceError, main().save());
    // The project may have been given a row before the failure, but that row went back with the
    // transaction. An identifier kept from it would name a record that is not stored. The changes
    // stay pending, so another save can try again.
    QVERIFY(!project->persistentModelID().isValid());
    QVERIFY(main().hasChanges());
    QCOMPARE(rawRows(path(), R"(SELECT "title" FROM "Project" ORDER BY "title")"), (QStringList{"P1", "P2"}));
}

void tst_ModelContext::unreadableFileFailsClearly()
{
    QFile garbage(m_dir->filePath("garbage.sqlite"));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // A full block of bytes that is no database. An empty file would not do here, since SQLite
    // opens that as a new database.
    garbage.write(QByteArray(4096, 'x'));
    garbage.close();
    // SQLite reads a file's header at the first real access, not when it is opened. The container
    // has to notice before it is handed out, not at somebody's first fetch.
    QVERIFY_THROWS_EXCEPTION(PersistenceError, makeDoverazModelContainer(garbage.fileName()));
}

void tst_ModelContext::autosaveWritesPendingChanges()
{
    main().setAutosaveEnabled(true);
    main().insert(new Project(QUuid::createUuid(), "P3", "file:///p3/"));
    QVERIFY(main().hasChanges());
    // The insert alone writes nothing, as the line above shows. The write comes from the event
    // loop, which runs while this macro waits.
    QTRY_VERIFY(!main().hasChanges());
    QCOMPARE(rawRows(path(), R"(SELECT "title" FROM "Project" ORDER BY "title")"), (QStringList{"P1", "P2", "P3"}));
}

void tst_ModelContext::workerSaveReachesMainContextAndLiveQuery()
{
    Project *project = projectP1(main());
    // Loads the list before the other context saves, so that there is something to update and a
    // reason to signal.
    QCOMPARE(project->files().size(), 2);
    QSignalSpy titleChanged(project, &Project::titleChanged);
    QSignalSpy filesChanged(project, &Project::filesChanged);
    LiveQuery<ProjectFile> live(main(), {Predicate::field("parent.urlString") == "file:///p1/",
                                         {SortDescriptor::forward("fileName")}, {}});
    QCOMPARE(fileNames(live.results()), (QStringList{"a.swift", "b.swift"}));
    QSignalSpy changed(&live, &LiveQueryBase::changed);

    // Between threads only the persistent id travels.
    const PersistentIdentifier projectId = project->persistentModelID();
    ModelContainer &container = *m_container;
    // One function does both jobs: first it adds a file and renames the project, later it removes
    // a.swift. Each run has a context of its own and finds the project again by its identifier.
    auto work = [&container, projectId](bool remove) {
        ModelContext context(container);
        auto *own = context.model<Project>(projectId);
        if (!own)
            return;
        if (remove) {
            context.remove(context.fetch<ProjectFile>({Predicate::field("fileName") == "a.swift", {}, 1}).first());
        } else {
            // The new file is never inserted by name; giving it a stored project as parent is
            // enough for the save to write it.
            auto *file = newFile("worker.swift", "/p1");
            file->setParent(own);
            own->setTitle("renamed");
        }
        context.save();
    };
    std::unique_ptr<QThread> worker(QThread::create(work, false));
    worker->start();
    QVERIFY(worker->wait(10000));
    // The live query has to notice a record it has never seen, made in another context, because it
    // now meets the predicate. The title and the file list that follow were brought up to date in
    // the same merge.
    QTRY_COMPARE(fileNames(live.results()), (QStringList{"a.swift", "b.swift", "worker.swift"}));
    QVERIFY(changed.count() >= 1);
    QCOMPARE(project->title(), QString("renamed"));
    QVERIFY(titleChanged.count() >= 1);
    QCOMPARE(project->files().size(), 3);
    QVERIFY(filesChanged.count() >= 1);

    // The pointer is taken before the delete and used after it: the object of a record deleted
    // elsewhere stays in existence and says so through isDeleted().
    ProjectFile *a = live.results().first();
    worker.reset(QThread::create(work, true));
    worker->start();
    QVERIFY(worker->wait(10000));
    QTRY_COMPARE(fileNames(live.results()), (QStringList{"b.swift", "worker.swift"}));
    QVERIFY(a->isDeleted());
    QVERIFY(!project->files().contains(a));
}

void tst_ModelContext::workerDeleteOfManyLeavesEveryLoadedList()
{
    // Files of both projects, one of them tagged, and a project, in one save
    // elsewhere: every list loaded here drops every deleted record.
    QList<Project *> projects = main().fetch<Project>({{}, {SortDescriptor::forward("title")}, {}});
    QCOMPARE(projects.size(), 2);
    Project *p1 = projects[0];
    Project *p2 = projects[1];
    // These calls load the lists of both projects. A list that was never loaded would be read from
    // the store later and could not show whether the merge updates it.
    const QList<ProjectFile *> p1Files = p1->files();
    QCOMPARE(p1Files.size(), 2);
    QCOMPARE(p2->files().size(), 1);
    auto *tag = new FileTag("docs");
    main().insert(tag);
    ProjectFile *loose = main().fetch<ProjectFile>({Predicate::field("fileName") == "d.swift", {}, 1}).first();
    tag->setFiles({p1Files[0], p2->files().first(), loose});
    main().save();
    QCOMPARE(loose->tags().size(), 1);
    QSignalSpy p1Changed(p1, &Project::filesChanged);
    QSignalSpy tagChanged(tag, &FileTag::filesChanged);

    saveElsewhere(*m_container, [](ModelContext &context) {
        for (ProjectFile *file : context.fetch<ProjectFile>({Predicate::field("parent.urlString") == "file:///p1/", {}, {}}))
            context.remove(file);
        // Only the project is removed by name, and c.swift goes with it: the last check of this
        // test finds d.swift and the injection file alone.
        context.remove(context.fetch<Project>({Predicate::field("urlString") == "file:///p2/", {}, 1}).first());
    });
    QTRY_VERIFY(p2->isDeleted());
    QVERIFY(p1Files[0]->isDeleted() && p1Files[1]->isDeleted());
    QVERIFY(!p1->isDeleted());
    QVERIFY(p1->files().isEmpty());
    QVERIFY(p1Changed.count() >= 1);
    // The tag keeps only the file nobody deleted; that file still knows its tag.
    QCOMPARE(tag->files(), QList<ProjectFile *>{loose});
    QVERIFY(tagChanged.count() >= 1);
    QCOMPARE(loose->tags(), QList<FileTag *>{tag});
    QCOMPARE(fileNames(main().fetch<ProjectFile>({{}, {SortDescriptor::forward("fileName")}, {}})),
             (QStringList{"d.swift", injection}));
}

void tst_ModelContext::deleteElsewhereIsWholeWhenAnnounced_data()
{
    QTest::addColumn<bool>("everything");   // every file and project, or the files of P1
    QTest::addColumn<QString>("here");      // what this context holds pending on d.swift
    QTest::addColumn<QStringList>("left");

    // Removing the files of P1 takes a.swift and b.swift, so three stay. In the other rows every
    // file goes.
    const QStringList loose{"c.swift", "d.swift", injection};
    QTest::newRow("some files") << false << "" << loose;
    QTest::newRow("every record of two kinds") << true << "" << QStringList{};
    QTest::newRow("every record, one edited here") << true << "edited" << QStringList{};
    QTest::newRow("every record, one deleted here") << true << "deleted" << QStringList{};
}

// The checks run inside the signal that announces the change, not after it. A merge that signalled
// first and tidied up afterwards would look right from outside, but a view reacting to the signal
// would still find deleted records.
void tst_ModelContext::deleteElsewhereIsWholeWhenAnnounced()
{
    QFETCH(bool, everything);
    QFETCH(QString, here);
    QFETCH(QStringList, left);

    // Every list and end loaded here, so each has something to lose.
    const QList<Project *> projects = main().fetch<Project>();
    const QList<ProjectFile *> files = main().fetch<ProjectFile>();
    auto *tag = new FileTag("docs");
    main().insert(tag);
    tag->setFiles(files);
    main().save();
    // The results are thrown away; the calls make the context load every list and every parent, on
    // both sides of each relationship.
    for (Project *project : projects)
        project->files();
    for (ProjectFile *file : files) {
        file->parent();
        file->tags();
    }
    ProjectFile *d = main().fetch<ProjectFile>({Predicate::field("fileName") == "d.swift", {}, 1}).first();
    if (here == "edited")
        d->setSummary("edited here");
    else if (here == "deleted")
        main().remove(d);

    // Whatever listens to the announcement sees the delete complete: no
    // deleted record in a list, none relating to anything.
    QStringList faults;
    bool announced = false;
    // Faults are collected as texts instead of checked on the spot, because a failing QVERIFY
    // would merely leave this function and the test would go on.
    const auto check = [&] {
        announced = true;
        for (Project *project : projects) {
            if (project->isDeleted() != everything)
                faults.append(project->title() + " deleted: " + QString::number(project->isDeleted()));
            for (ProjectFile *file : project->files()) {
                if (file->isDeleted())
                    faults.append(project->title() + " lists " + file->fileName());
            }
        }
        QStringList tagged;
        for (ProjectFile *file : files) {
            const bool gone = !left.contains(file->fileName());
            if (file->isDeleted() != gone)
                faults.append(file->fileName() + " deleted: " + QString::number(file->isDeleted()));
            if (file->isDeleted() && (file->parent() || !file->tags().isEmpty()))
                faults.append(file->fileName() + " still relates to records");
            if (!file->isDeleted() && file->tags() != QList<FileTag *>{tag})
                faults.append(file->fileName() + " lost its tag");
        }
        for (ProjectFile *file : tag->files())
            tagged.append(file->fileName());
        // The tag was given all files in row order and must now list those that are left, in the
        // same order.
        if (tagged != left)
            faults.append("tag lists " + tagged.join(", "));
    };
    connect(&main(), &ModelContext::storeDidChange, this, check, Qt::SingleShotConnection);

    saveElsewhere(*m_container, [&everything](ModelContext &context) {
        if (everything) {
            for (ProjectFile *file : context.fetch<ProjectFile>())
                context.remove(file);
            for (Project *project : context.fetch<Project>())
                context.remove(project);
        } else {
            for (ProjectFile *file : context.fetch<ProjectFile>({Predicate::field("parent.urlString") == "file:///p1/", {}, {}}))
                context.remove(file);
        }
    });
    // Whether the check ran at all is tested first, since an empty list of faults would also come
    // from a signal that never arrived.
    QTRY_VERIFY(announced);
    QCOMPARE(faults, QStringList{});

    // A holder may still delete a record it knows is gone; the context's
    // later tidying must not touch it then.
    ProjectFile *a = files.first();
    QCOMPARE(a->fileName(), QString("a.swift"));
    QVERIFY(a->isDeleted());
    // The first file was deleted elsewhere in every row of the table. The turns that follow give
    // any later work on the deleted records the chance to run into the missing object.
    delete a;
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();

    // The pending edit or delete of a record gone elsewhere writes nothing back.
    QCOMPARE(main().hasChanges(), here == "deleted");
    // A pending delete of a file that is gone already stays in the books until this save, which
    // finds no row to remove and must not fail for it.
    main().save();
    QStringList stored = fileNames(main().fetch<ProjectFile>({{}, {SortDescriptor::forward("fileName")}, {}}));
    QCOMPARE(stored, left);
    QCOMPARE(main().fetch<Project>().size(), everything ? 0 : 2);
}

void tst_ModelContext::clearedElsewhereIsGoneAtOnce_data()
{
    QTest::addColumn<QString>("then");   // what happens before the context's later turns
    QTest::newRow("nothing") << "";
    QTest::newRow("the holder deletes a record") << "delete";
    QTest::newRow("the store closes") << "close";
}

// When everything goes at once, the objects may be tidied over several turns, but from the first
// moment each must behave as deleted. The table then varies what happens between that moment and
// the end of the tidying.
void tst_ModelContext::clearedElsewhereIsGoneAtOnce()
{
    QFETCH(QString, then);
    // Every file held here goes in one save elsewhere, as a clear of the cache does.
    QList<ProjectFile *> files = main().fetch<ProjectFile>();
    QCOMPARE(files.size(), 5);
    QList<PersistentIdentifier> ids;
    for (ProjectFile *file : std::as_const(files)) {
        // The identifiers are kept beforehand, since a look-up by identifier is one of the ways a
        // deleted record could still be reached.
        ids.append(file->persistentModelID());
        file->parent();
    }
    Project *p1 = projectP1(main());
    QCOMPARE(p1->files().size(), 2);

    // In the turn that takes the save in, nothing reaches a deleted record.
    QStringList faults;
    bool announced = false;
    const auto check = [&] {
        announced = true;
        for (int i = 0; i < files.size(); ++i) {
            ProjectFile *file = files[i];
            if (!file->isDeleted())
                faults.append(file->fileName() + " reads as stored");
            if (main().model(ids[i]))
                faults.append(file->fileName() + " is found by its id");
            if (file->parent())
                faults.append(file->fileName() + " still has its project");
        }
        if (!main().fetch<ProjectFile>().isEmpty())
            faults.append("a fetch returns files");
        if (!p1->files().isEmpty())
            faults.append("P1 still lists files");
        // Changing a deleted record must have no consequence: were it listed as changed, the next
        // save would try to update a row that no longer exists.
        files.first()->setSummary("late");
        if (main().hasChanges())
            faults.append("a change to a deleted record is pending");
    };
    connect(&main(), &ModelContext::storeDidChange, this, check, Qt::SingleShotConnection);

    saveElsewhere(*m_container, [](ModelContext &context) {
        for (ProjectFile *file : context.fetch<ProjectFile>())
            context.remove(file);
    });
    QTRY_VERIFY(announced);
    QCOMPARE(faults, QStringList{});

    // The container goes while work for later turns may still be waiting. That work must not run
    // on the closed context, and destroying the records must not trip over the half-finished
    // state.
    if (then == "close") {
        m_container.reset();
        return;
    }
    // The record is taken out of the list before it is deleted, so the loop below does not touch
    // it.
    if (then == "delete")
        delete files.takeLast();
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    for (ProjectFile *file : std::as_const(files))
        QVERIFY(file->isDeleted());
    QVERIFY(!main().hasChanges());
    QCOMPARE(main().fetch<Project>().size(), 2);
}

void tst_ModelContext::largeDeleteElsewhereSettlesInLaterTurns_data()
{
    QTest::addColumn<bool>("keepSome");   // a quarter of the files stays
    QTest::addColumn<bool>("thenTheRest");   // deleted elsewhere too before the settling ends
    QTest::addColumn<bool>("waits");   // this context's saves wait for a busy store
    QTest::newRow("every file") << false << false << false;
    QTest::newRow("most files") << true << false << false;
    QTest::newRow("most files, then the rest") << true << true << false;
    QTest::newRow("most files, saves waiting for the store") << true << false << true;
}

void tst_ModelContext::largeDeleteElsewhereSettlesInLaterTurns()
{
    QFETCH(bool, keepSome);
    QFETCH(bool, thenTheRest);
    QFETCH(bool, waits);
    // Decides how the save in the middle of this test behaves: it either waits for the store and
    // succeeds at once, or may return false and be made up for later.
    main().setWaitsForStore(waits);
    // More files than one later turn settles, every tenth with two tags of
    // which one goes too: a file that stays lists a tag that went until it
    // is settled.
    constexpr int count = 12000;
    Project *p1 = main().fetch<Project>({Predicate::field("title") == "P1", {}, 1}).first();
    auto *keep = new FileTag("keep");
    auto *gone = new FileTag("gone");
    main().insert(keep);
    main().insert(gone);
    QList<ProjectFile *> staying;
    QList<ProjectFile *> going;
    for (int i = 0; i < count; ++i) {
        // With keepSome, every fourth of the 12000 files stays: 3000 stay and 9000 go. Of the 1200
        // tagged ones, those with a number divisible by 20 stay, which makes 600.
        const bool stays = keepSome && i % 4 == 0;
        auto *file = newFile(QStringLiteral("%1%2.swift").arg(stays ? "kept" : "gone").arg(i), "/p1");
        file->setParent(p1);
        if (i % 10 == 0)
            file->setTags({keep, gone});
        (stays ? staying : going).append(file);
    }
    main().save();
    // Every list loaded here, so each has something to lose.
    QList<PersistentIdentifier> goingIds;
    for (ProjectFile *file : std::as_const(going)) {
        goingIds.append(file->persistentModelID());
        file->tags();
    }
    for (ProjectFile *file : std::as_const(staying))
        file->tags();
    QCOMPARE(keep->files().size(), count / 10);
    QCOMPARE(gone->files().size(), count / 10);
    // The two extra files are a.swift and b.swift from init(). Their names start with neither
    // prefix, so they survive both rounds of deletion.
    QCOMPARE(p1->files().size(), count + 2);
    // A change held here keeps a tagged file from being read again when the
    // tag goes: its loaded list is what it was.
    for (qsizetype i = 0; i < staying.size(); i += 5)
        staying[i]->setSummary("held here");

    // The connection is made before the other thread starts, and the wait ends with the
    // announcement. On return the merge has happened, though its tidying may not be finished.
    const auto removeWhere = [this](const QString &prefix, bool withTag) {
        bool taken = false;
        connect(&main(), &ModelContext::storeDidChange, this, [&taken] { taken = true; }, Qt::SingleShotConnection);
        saveElsewhere(*m_container, [&](ModelContext &context) {
            for (ProjectFile *file : context.fetch<ProjectFile>()) {
                if (file->fileName().startsWith(prefix))
                    context.remove(file);
            }
            if (withTag) {
                for (FileTag *tag : context.fetch<FileTag>({Predicate::field("name") == "gone", {}, {}}))
                    context.remove(tag);
            }
        });
        QTRY_VERIFY(taken);
    };
    // What a holder sees in every turn from the merge on: the deleted gone
    // from lists, ends, look-ups and fetches, the rest as it was.
    ProjectFile *added = nullptr;
    const auto check = [&](const QString &when) {
        QStringList faults;
        // Each deleted file is tried by every path a holder has: its own state, its parent, its
        // tags and a look-up by its old identifier.
        for (int i = 0; i < going.size(); ++i) {
            if (!going[i]->isDeleted() || going[i]->parent() || !going[i]->tags().isEmpty())
                faults.append(going[i]->fileName() + " reads as stored");
            if (main().model(goingIds[i]))
                faults.append(going[i]->fileName() + " is found by its id");
        }
        if (!gone->isDeleted() || main().model(gone->persistentModelID()))
            faults.append("the tag that went reads as stored");
        // Once the new file exists, it has to appear in the project's list, whether or not its
        // insert has been written.
        QList<ProjectFile *> listed = staying;
        if (added)
            listed.append(added);
        for (qsizetype i = 0; i < staying.size(); ++i) {
            ProjectFile *file = staying[i];
            if (file->isDeleted() || main().model(file->persistentModelID()) != file || file->parent() != p1)
                faults.append(file->fileName() + " is not the one stored");
            // The file's place among those made is 4 * i: tagged when i % 5 == 0.
            const QList<FileTag *> tags = file->tags();
            if (tags.size() != (i % 5 == 0 ? 1 : 0) || (!tags.isEmpty() && tags.first() != keep))
                faults.append(file->fileName() + " does not list the kept tag alone");
        }
        QList<ProjectFile *> p1Files = p1->files();
        // The files of init() are not among those tracked here, so they are taken out before the
        // two sets are compared. Sets are used because the order of the list is not the question.
        p1Files.removeIf([](ProjectFile *file) { return file->fileName() == "a.swift" || file->fileName() == "b.swift"; });
        if (QSet<ProjectFile *>(p1Files.cbegin(), p1Files.cend()) != QSet<ProjectFile *>(listed.cbegin(), listed.cend()))
            faults.append(QStringLiteral("P1 lists %1 files").arg(p1Files.size()));
        for (ProjectFile *file : keep->files()) {
            if (file->isDeleted())
                faults.append("the kept tag lists " + file->fileName());
        }
        // A fetch reads what is stored: the new file once its save went in.
        const qsizetype stored = listed.size() + 2 - main().unsavedInserts<ProjectFile>().size();
        // Two files of init() come on top of the listed ones, and an unsaved insert is not found
        // yet. With 3000 staying files and the new one still pending, that is 3001 + 2 - 1 = 3002.
        const QList<ProjectFile *> fetched = main().fetch<ProjectFile>({Predicate::field("parent.urlString") == "file:///p1/", {}, {}});
        if (fetched.size() != stored)
            faults.append(QStringLiteral("a fetch returns %1 files").arg(fetched.size()));
        // One broken rule can produce thousands of faults, so five are printed, together with the
        // moment they were seen.
        QVERIFY2(faults.isEmpty(), qPrintable(when + ": " + faults.mid(0, 5).join("; ")));
    };

    SliceScheduler &slices = SliceScheduler::shared();
    const quint64 ranBefore = slices.ranCount();
    removeWhere("gone", true);
    // First look in the turn that took in the delete, before any of the later work has run.
    check("the merge's turn");
    // Shows that work is left. If the merge had settled everything at once, the checks during
    // later turns would have nothing to observe.
    QVERIFY(slices.pendingCount() > 0);

    // A save between the merge and the end of the settling: a new file, an
    // edit of one that stays. One that does not wait may go in later, when
    // the store's log has restarted after the large delete.
    added = newFile("added.swift", "/p1");
    // The new file gets a project and a tag whose lists have just lost thousands of entries and
    // may not be settled yet.
    added->setParent(p1);
    added->setTags({keep});
    if (!staying.isEmpty())
        staying.first()->setSummary("edited");
    // A save that waits must succeed here. One that does not may be put off, and the loop further
    // down then runs until nothing is pending any more.
    const bool saved = main().save();
    QVERIFY(saved || !waits);
    check("after a save");
    if (thenTheRest) {
        removeWhere("kept", false);
        // From here on the remaining files count as deleted. They are moved with their identifiers
        // in the same order, since the check pairs both lists by index, and the list of staying
        // files is emptied.
        going += staying;
        for (ProjectFile *file : std::as_const(staying))
            goingIds.append(file->persistentModelID());
        staying.clear();
        check("after the rest went");
    }
    // Goes on while settling work is queued or a save is outstanding. Each round waits for at
    // least one more slice to run and then checks again, so the state between any two waits is
    // looked at, not just the last one.
    while (slices.pendingCount() > 0 || main().hasChanges()) {
        const quint64 ran = slices.ranCount();
        QTRY_VERIFY(slices.ranCount() > ran || (slices.pendingCount() == 0 && !main().hasChanges()));
        check(QStringLiteral("after %1 later turns").arg(slices.ranCount() - ranBefore));
    }
    // A single turn would mean that a large delete blocks the event loop for its whole length,
    // which the division into slices is there to avoid.
    QVERIFY2(slices.ranCount() - ranBefore >= 2, "the settling took a single turn");

    // Nothing written twice or lost.
    QVERIFY(!main().hasChanges());
    QStringList expected{"a.swift", "added.swift", "b.swift"};
    for (ProjectFile *file : std::as_const(staying))
        expected.append(file->fileName());
    expected.sort();
    // Read from the file, by joining each file to its project: the rows have to be right on disk
    // too, not just in the lists. A file written twice would appear twice.
    QCOMPARE(rawRows(path(), R"(SELECT f."fileName" FROM "ProjectFile" f JOIN "Project" p ON f."parent" = p."_pk"
                                WHERE p."title" = 'P1' ORDER BY f."fileName")"),
             expected);
    // The file kept0.swift is the first of those that stay, the one whose summary was edited
    // between the merge and the end of the settling.
    if (!staying.isEmpty())
        QCOMPARE(rawRows(path(), R"(SELECT "summary" FROM "ProjectFile" WHERE "fileName" = 'kept0.swift')"),
                 QStringList{"edited"});
    QCOMPARE(rawRows(path(), R"(SELECT "name" FROM "FileTag" ORDER BY "name")"), QStringList{"keep"});
}

void tst_ModelContext::mainSaveDoesNotWaitForAnotherWriter_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QStringList>("stored");   // project titles, sorted
    QTest::newRow("insert") << "insert" << QStringList{"P1", "P2", "P3"};
    // The second edit replaces the first while both wait for the store, and then a single value is
    // written. The title P1 is gone, so sorted by name "P2" comes before "second".
    QTest::newRow("two edits keep the last") << "edit edit" << QStringList{"P2", "second"};
    QTest::newRow("insert then delete") << "insert delete" << QStringList{"P1", "P2"};
    QTest::newRow("delete") << "delete" << QStringList{"P2"};
}

// A separate writer holds the store from before the first change until the end of the waiting. The
// steps run meanwhile, and nothing may block, be written or be lost until the lock is released.
void tst_ModelContext::mainSaveDoesNotWaitForAnotherWriter()
{
    QFETCH(QString, steps);
    QFETCH(QStringList, stored);
    Project *p1 = projectP1(main());
    Project *p3 = nullptr;
    const QString titles = R"(SELECT "title" FROM "Project" ORDER BY "title")";

    test::StoreWriteLock lock(path());
    QVERIFY(lock.isHeld());
    int edits = 0;
    // In the third row the delete follows the insert and so applies to the new project; in the
    // last there was no insert and it applies to P1.
    for (const QString &step : steps.split(' ')) {
        if (step == "insert")
            main().insert(p3 = new Project(QUuid::createUuid(), "P3", "file:///p3/"));
        else if (step == "edit")
            p1->setTitle(++edits == 1 ? "first" : "second");
        else
            main().remove(p3 ? static_cast<Project *>(p3) : p1);
        // Returns without waiting; the changes stay pending. (A record
        // inserted and deleted again leaves nothing to write.)
        const bool pending = main().hasChanges();
        // The result says whether the context has nothing left to write. With a change pending it
        // is false, because the store is locked; for a project inserted and removed again it is
        // true, since there is nothing to store.
        QCOMPARE(main().save(), !pending);
        QCOMPARE(main().hasChanges(), pending);
    }
    // The event loop keeps turning meanwhile.
    bool turned = false;
    // A timer of zero length fires in the next turn. If the save or its retries held the thread,
    // it would not, and the wait below would run out.
    QTimer::singleShot(0, this, [&turned] { turned = true; });
    QTRY_VERIFY(turned);
    QCOMPARE(rawRows(path(), titles), (QStringList{"P1", "P2"}));

    // Written once the other writer is done, with nothing lost or reordered.
    lock.release();
    // Nobody calls save() again: the context notices by itself that the store is free and writes
    // what was put off.
    QTRY_VERIFY(!main().hasChanges());
    QCOMPARE(rawRows(path(), titles), stored);
}

void tst_ModelContext::awaitedSaveWhileTheStoreIsBusy_data()
{
    QTest::addColumn<int>("boundMs");
    QTest::addColumn<bool>("releaseMeanwhile");
    // The long bound is an upper limit, not a delay: the save is to end soon after the lock is
    // released. In the other row the lock is held for the whole 50 ms and beyond.
    QTest::newRow("written once free") << 30000 << true;
    QTest::newRow("fails after its bound") << 50 << false;
}

void tst_ModelContext::awaitedSaveWhileTheStoreIsBusy()
{
    QFETCH(int, boundMs);
    QFETCH(bool, releaseMeanwhile);
    test::StoreWriteLock lock(path());
    QVERIFY(lock.isHeld());
    main().insert(new Project(QUuid::createUuid(), "P3", "file:///p3/"));
    // Nothing is waited for yet. The timer below is therefore in place before the event loop
    // starts to turn, and it releases the lock from inside that loop.
    QCoro::Task<> saving = main().saveWhenStoreIsFree(std::chrono::milliseconds(boundMs));
    if (releaseMeanwhile)
        QTimer::singleShot(0, this, [&lock] { lock.release(); });
    QString error;
    try {
        // Turns the event loop until the task ends and passes on an exception thrown in it, which
        // is why the error can be caught here.
        test::waitFor(std::move(saving));
    } catch (const PersistenceError &e) {
        error = e.message();
    }
    if (releaseMeanwhile) {
        QCOMPARE(error, QString());
        QVERIFY(!main().hasChanges());
    } else {
        QVERIFY2(error.contains("busy"), qPrintable(error));
        // Still pending, and written once the store is free after all.
        QVERIFY(main().hasChanges());
        // The failure ended the caller's waiting, not the change itself. With the lock gone the
        // context writes it without another call, so both rows end with the same three projects.
        lock.release();
        QTRY_VERIFY(!main().hasChanges());
    }
    QCOMPARE(rawRows(path(), R"(SELECT "title" FROM "Project" ORDER BY "title")"), (QStringList{"P1", "P2", "P3"}));
}

// A change made here can depend on a record that another context has deleted in the meantime. The
// save has to wait for that news, drop what belonged to the deleted project and write the rest.
void tst_ModelContext::saveWaitsForADeleteElsewhereToBeTakenIn()
{
    // P1 goes on another thread while this one holds changes of its own: an
    // edit of a P1 file, a new P1 file, a new loose file.
    Project *p1 = projectP1(main());
    ProjectFile *a = main().fetch<ProjectFile>({Predicate::field("fileName") == "a.swift", {}, 1}).first();
    a->setSummary("edited here");
    auto *added = newFile("e.swift", "/p1");
    added->setParent(p1);
    // Of the three changes two belong to P1. The file outside any project is the one that must
    // survive and be stored.
    main().insert(added);
    main().insert(newFile("f.swift", "/loose"));

    saveElsewhere(*m_container, [](ModelContext &context) {
        context.remove(projectP1(context));
    });

    // The store is free, but the delete has not been taken in here: writing
    // now would put a file under a project that is gone.
    Console::Capture console;
    // Returns false although no other writer is at work: the reason to wait is the commit that has
    // not been taken in yet. The save is made up for once the event loop has delivered it.
    QVERIFY(!main().save());
    QTRY_VERIFY(!main().hasChanges());
    // The new file was never stored, but its owner is gone, so it counts as deleted too instead of
    // becoming a file without a project.
    QVERIFY(p1->isDeleted() && a->isDeleted() && added->isDeleted());
    // a.swift's edit, and P1's list that took the new file.
    QVERIFY(console.contains("Store: unsaved changes to 2 record(s) deleted elsewhere were dropped"));
    QVERIFY(console.contains("Store: 1 new record(s) whose owner was deleted elsewhere were dropped"));
    // The messages expected above report what was dropped. A line with the word "error" would mean
    // that a write was tried and refused on the way.
    for (const QString &line : console.lines())
        QVERIFY2(!line.contains("error"), qPrintable(line));
    // P1 had a.swift and b.swift, and neither they nor the new e.swift are stored, while f.swift
    // is there although it was saved together with the dropped changes.
    QCOMPARE(rawRows(path(), R"(SELECT "fileName" FROM "ProjectFile" ORDER BY "fileName")"),
             (QStringList{"c.swift", "d.swift", "f.swift", injection}));
}

void tst_ModelContext::closingWritesADeferredSave()
{
    {
        // The lock lives in this block, so the store is free again when the container closes. The
        // save inside was refused, and no event loop turn follows that could repeat it.
        test::StoreWriteLock lock(path());
        main().insert(new Project(QUuid::createUuid(), "P3", "file:///p3/"));
        QVERIFY(!main().save());
    }
    // Gone before its retry: the last save waits for the store instead.
    m_container.reset();
    QCOMPARE(rawRows(path(), R"(SELECT "title" FROM "Project" ORDER BY "title")"), (QStringList{"P1", "P2", "P3"}));
}

// A file moved here, not saved, to a project another context deletes along
// with most files: the file is kept, parted off with the rest until later
// turns, and a save before those turns writes its end as gone, not as the
// deleted project's row (the store refuses that, and the save fails).
void tst_ModelContext::changeHeldThroughALargeDeleteElsewhereSaves()
{
    // The save below has to be tried right away. Without this it could be put off, and the moment
    // between the merge and the later turns would pass untested.
    main().setWaitsForStore(true);
    // Loads all five files, so that the delete hits most of what the context holds: four files go
    // and one stays.
    QCOMPARE(main().fetch<ProjectFile>().size(), 5);
    Project *p2 = main().fetch<Project>({Predicate::field("title") == "P2", {}, 1}).first();
    ProjectFile *d = main().fetch<ProjectFile>({Predicate::field("fileName") == "d.swift", {}, 1}).first();
    // The move is pending, and its target is the project that the other context deletes. That
    // context still sees d.swift without a project, so the file does not go with P2.
    d->setParent(p2);
    bool taken = false;
    connect(&main(), &ModelContext::storeDidChange, this, [&taken] { taken = true; }, Qt::SingleShotConnection);
    saveElsewhere(*m_container, [](ModelContext &context) {
        context.remove(context.fetch<Project>({Predicate::field("title") == "P2", {}, 1}).first());
        for (ProjectFile *file : context.fetch<ProjectFile>()) {
            if (file->fileName() != "d.swift")
                context.remove(file);
        }
    });
    // The merge alone: posted events, not the later turns' slices.
    QCoreApplication::sendPostedEvents();
    QVERIFY(taken);
    // The file itself must remain, because its stored row is still there. Just its new parent is
    // gone, and the record has to show that before anything is written.
    QVERIFY(!d->isDeleted());
    QCOMPARE(d->parent(), nullptr);
    QString error;
    try {
        // The exception is caught so that its text appears in the failure message. Writing the row
        // number of the deleted project would break the reference and end up there.
        QVERIFY(main().save());
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The query turns NULL into the word "null", so a missing parent can be told from an empty
    // result.
    QCOMPARE(rawRows(path(), R"(SELECT ifnull("parent", 'null') FROM "ProjectFile" WHERE "fileName" = 'd.swift')"),
             QStringList{"null"});
}

DOVERAZ_TEST_MAIN(tst_ModelContext)
#include "tst_ModelContext.moc"
