/*
 * Tests the persistent records against a real SQLite store in a temporary directory. A typical
 * slot builds records, links them through their setters, inserts them into the main context and
 * calls saveNow, since autosave is off. It then compares a one-line text of all records and their
 * relationships with the expected one. To see what is really on disk, slots read through a second
 * context or call reopen, after which the records of the old container are no longer used. The
 * store is new for each slot and each table row.
 */
#include "Doveraz/Model/AgileTicket.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/GitDiff.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Text.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>

using namespace doveraz;

namespace {

// Gives the text that stands for a record in the summaries. A failed qobject_cast gives null, so
// the first type that fits answers; a record of another type, or a null pointer, gives an empty
// string.
QString nameOf(const PersistentModel *record)
{
    if (auto *p = qobject_cast<const Project *>(record)) return p->title();
    if (auto *f = qobject_cast<const ProjectFile *>(record)) return f->fileName();
    if (auto *t = qobject_cast<const FileTag *>(record)) return t->name();
    if (auto *t = qobject_cast<const AgileTicket *>(record)) return t->title();
    if (auto *d = qobject_cast<const GitDiff *>(record)) return d->filename();
    if (auto *m = qobject_cast<const LLMConversationMessage *>(record)) return m->message();
    return {};
}

// Sorts the names, so the result does not depend on the order in which a relationship returns its
// records: d2 and d1 still read "d1,d2".
template<class T> QString names(const QList<T *> &records)
{
    QStringList out;
    for (T *record : records)
        out.append(nameOf(record));
    out.sort();
    return out.join(QLatin1Char(','));
}

// An empty value leaves out the key as well. A project without relationships thus reads "P2", and
// one with two tags "P2 tags=a,b"; the leading space separates the parts.
QString part(const QString &key, const QString &value)
{
    return value.isEmpty() ? QString() : QStringLiteral(" %1=%2").arg(key, value);
}

// A missing parent gives an empty text, which part then drops.
QString one(const PersistentModel *record) { return record ? nameOf(record) : QString(); }

// Every record with its relationships, in a fixed order: what the tables compare.
QString summary(QList<PersistentModel *> records)
{
    // The position in this list is the first sort key and the line itself the second, so the
    // output goes type by type. By name alone the tag "a" would come before the file "f1". The
    // strings have to match the schema names, as an unlisted one gets -1 and sorts to the front.
    const QStringList order{"Project", "ProjectFile", "FileTag", "AgileTicket", "GitDiff", "LLMConversationMessage"};
    QList<QPair<int, QString>> lines;
    for (PersistentModel *record : records) {
        // Callers may pass a list they built before a delete, so records marked as deleted are
        // left out here.
        if (record->isDeleted())
            continue;
        QString line = nameOf(record);
        if (auto *p = qobject_cast<Project *>(record))
            line += part("files", names(p->files())) + part("tags", names(p->tags()))
                  + part("tickets", names(p->tickets())) + part("messages", names(p->messages()));
        else if (auto *f = qobject_cast<ProjectFile *>(record))
            line += part("parent", one(f->parent())) + part("tags", names(f->tags()));
        else if (auto *t = qobject_cast<FileTag *>(record))
            line += part("parent", one(t->parent())) + part("files", names(t->files()));
        else if (auto *t = qobject_cast<AgileTicket *>(record))
            line += part("parent", one(t->parent())) + part("diffs", names(t->gitDiff()));
        else if (auto *d = qobject_cast<GitDiff *>(record))
            line += part("ticket", one(d->ticket()));
        else if (auto *m = qobject_cast<LLMConversationMessage *>(record))
            line += part("parent", one(m->parent()));
        lines.append({int(order.indexOf(record->entitySchema().name)), line});
    }
    std::sort(lines.begin(), lines.end());
    QStringList out;
    for (const auto &entry : std::as_const(lines))
        out.append(entry.second);
    return out.join(QStringLiteral("; "));
}

// Copies the pointers one by one because a QList of a derived pointer type does not convert to a
// QList of the base pointer type.
template<class T> QList<PersistentModel *> all(ModelContext &context)
{
    QList<PersistentModel *> out;
    for (T *record : context.fetch<T>())
        out.append(record);
    return out;
}

// Reads all six types through the given context. The order of the lists joined here has no effect,
// as summary sorts the lines.
QString storedSummary(ModelContext &context)
{
    return summary(all<Project>(context) + all<ProjectFile>(context) + all<FileTag>(context)
                   + all<AgileTicket>(context) + all<GitDiff>(context) + all<LLMConversationMessage>(context));
}

// Fills the fields the tests do not look at with fixed values. The caller decides who owns the
// result: it is either inserted into a context or held in a unique_ptr. A given id serves to build
// two tickets that count as the same one.
AgileTicket *newTicket(const QString &title, const QUuid &id = QUuid::createUuid())
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return new AgileTicket({.id = id,
                            .title = title,
                            .summary = "summary",
                            .creator = "creator",
                            .assignee = "assignee",
                            .status = TicketStatus::backlog,
                            .mainFile = QUrl("file:///p/main.swift"),
                            .createdAt = now,
                            .updatedAt = now});
}

GitDiff *newDiff(const QString &filename, const QUuid &id = QUuid::createUuid())
{
    return new GitDiff(id, filename, "Modified", "@@ -1 +1 @@");
}

ProjectFile *newFile(const QString &name, const QString &dir = "/p")
{
    return new ProjectFile(QUuid::createUuid(), name, "file://" + dir + "/" + name, std::nullopt);
}

// Passing a parent links the message to the project at once. Some callers therefore ignore the
// returned pointer and let the message reach the store along with its project.
LLMConversationMessage *newMessage(const QString &text, Project *parent,
                                   const QDateTime &date = QDateTime::currentDateTimeUtc())
{
    return new LLMConversationMessage("gemini-3.1-pro-preview", text, "user", date, std::nullopt, parent);
}

} // namespace

class tst_ModelRecords : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after each slot, and for a slot with a table around
    // each row.
    void init();
    void cleanup();

    void newRecordsStartEmpty();
    void ticketInitialiser();
    void sampleTickets();
    void inversesInStep_data();
    void inversesInStep();
    void deleteRules_data();
    void deleteRules();
    void equality();
    void uniqueConflicts_data();
    void uniqueConflicts();
    void tagsWithoutProjectAreOneGroup();
    void historyOfNewestTwenty();
    void missingStoredListReadsEmpty();
    void unknownStoredStatusReadsAsBacklog();
    void storeSurvivesRestart();

private:
    // Asks the container at each call, since reopen puts a new container, and with it a new main
    // context, in place of the old.
    ModelContext &context() { return m_container->mainContext(); }
    // Written when it returns: the main context leaves a save pending while
    // the store is busy (the log restart after a checkpoint), and the checks
    // read what is stored.
    void saveNow() { test::waitFor(context().saveWhenStoreIsFree()); }
    void reopen();
    // Closes the store, runs the statement on its file directly, opens it again.
    bool changeClosedStore(const QString &statement);

    // Declared before the container, so that it is destroyed after it: members go in reverse
    // order, and the store is closed before its folder is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
};

// Turns autosave off, so that a change reaches the file when a test saves and not at some moment
// in between.
void tst_ModelRecords::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_container = makeDoverazModelContainer(m_dir->filePath("store.sqlite"));
    context().setAutosaveEnabled(false);
}

void tst_ModelRecords::cleanup()
{
    // The container goes first, to close the store while its folder still exists.
    m_container.reset();
    m_dir.reset();
}

// Returns false when the file cannot be opened or the statement fails; the store is opened again
// in both cases. Records fetched before the call belong to the closed container, so callers fetch
// them anew.
bool tst_ModelRecords::changeClosedStore(const QString &statement)
{
    m_container.reset();
    bool done = false;
    {
        // The handle and the query live in this inner block because Qt wants no copy of a
        // connection left when removeDatabase is called. The connection has a name of its own and
        // so leaves the default one alone.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "raw");
        db.setDatabaseName(m_dir->filePath("store.sqlite"));
        done = db.open() && QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase("raw");
    reopen();
    return done;
}

// Closes the store and opens the same file with a new container, so that later reads come from
// disk.
void tst_ModelRecords::reopen()
{
    // Assigning alone would create the new container before the old one is destroyed, and both
    // would have the file open for a moment.
    m_container.reset();
    m_container = makeDoverazModelContainer(m_dir->filePath("store.sqlite"));
    // The setting belongs to the context, and this is a new one.
    context().setAutosaveEnabled(false);
}

void tst_ModelRecords::newRecordsStartEmpty()
{
    const QUuid id = QUuid::createUuid();
    // Records that are not inserted have no context to own them, so the test holds them in a
    // unique_ptr.
    std::unique_ptr<Project> project(new Project(id, "App", "file:///p/App/"));
    QCOMPARE(project->projectId(), id);
    QCOMPARE(project->title(), QString("App"));
    QCOMPARE(project->urlString(), QString("file:///p/App/"));
    QVERIFY(project->tags().isEmpty() && project->files().isEmpty());
    QVERIFY(project->tickets().isEmpty() && project->messages().isEmpty());

    std::unique_ptr<ProjectFile> file(new ProjectFile(id, "a.swift", "file:///p/App/a.swift", std::nullopt));
    QCOMPARE(file->fileName(), QString("a.swift"));
    QCOMPARE(file->urlString(), QString("file:///p/App/a.swift"));
    QVERIFY(!file->parent() && file->tags().isEmpty() && !file->summary());
    std::unique_ptr<ProjectFile> summarised(new ProjectFile(id, "b.swift", "file:///p/App/b.swift", "Draws it"));
    QCOMPARE(summarised->summary(), std::optional<QString>("Draws it"));

    std::unique_ptr<FileTag> tag(new FileTag("ui"));
    QVERIFY(!tag->parent() && tag->files().isEmpty());

    std::unique_ptr<GitDiff> diff(newDiff("a.swift"));
    QVERIFY(!diff->ticket());
    // A record gets a valid persistent id through the store; before it is inserted there is none.
    QVERIFY(!diff->persistentModelID().isValid());

    // Identical arguments, different records; absent count and project are fine to store.
    auto *first = newMessage("hi", nullptr);
    auto *second = new LLMConversationMessage(first->model(), first->message(), first->role(), first->dateSent(),
                                              std::nullopt, nullptr);
    // A message draws its own id when it is created, so copying all arguments still gives a second
    // message and not a conflict on the id.
    QVERIFY(first->id() != second->id());
    context().insert(first);
    context().insert(second);
    saveNow();
    QVERIFY(*first != *second);
    QCOMPARE(context().fetch<LLMConversationMessage>().size(), 2);
    QVERIFY(!first->tokenCount() && !first->parent());
}

void tst_ModelRecords::ticketInitialiser()
{
    const QSet<QUrl> files{QUrl("file:///p/a"), QUrl("file:///p/b"), QUrl("file:///p/c")};
    const QDateTime created = QDateTime::fromString("2024-05-01T12:30:00Z", Qt::ISODate);
    auto *ticket = new AgileTicket({.title = "T",
                                    .summary = "S",
                                    .creator = "Ann",
                                    .creatorId = QUuid::createUuid(),
                                    .assignee = "Bob",
                                    .status = TicketStatus::workQueue,
                                    .mainFile = QUrl("file:///p/main.swift"),
                                    .createdAt = created,
                                    .updatedAt = created.addSecs(60),
                                    .associatedFiles = files,
                                    .attachments = {QUrl("file:///p/x")},
                                    .newFileRequests = {QUrl("file:///p/new.swift")},
                                    .errorMessage = "failed"});
    // The files were given as a set, whose order is not defined, so they are compared as a set.
    // The size check below it rules out duplicates, which the set would hide.
    const QList<QUrl> array = ticket->associatedFilesArray();
    QCOMPARE(QSet<QUrl>(array.cbegin(), array.cend()), files);
    QCOMPARE(array.size(), 3);
    std::unique_ptr<AgileTicket> empty(newTicket("E"));
    QVERIFY(empty->associatedFilesArray().isEmpty() && empty->attachments().isEmpty());
    QVERIFY(!empty->errorMessage() && !empty->completionSummary() && !empty->parent() && empty->gitDiff().isEmpty());

    // Every field survives the store.
    context().insert(ticket);
    saveNow();
    // Copied now, because the ticket belongs to the container that reopen destroys.
    const QUuid id = ticket->id();
    reopen();
    const QList<AgileTicket *> stored = context().fetch<AgileTicket>();
    QCOMPARE(stored.size(), 1);
    AgileTicket *t = stored.first();
    QCOMPARE(t->id(), id);
    QCOMPARE(t->status(), TicketStatus::workQueue);
    QCOMPARE(t->createdAt(), created);
    QCOMPARE(t->updatedAt(), created.addSecs(60));
    // Compared in order this time: the list read from the store must match the one seen before the
    // save.
    QCOMPARE(t->associatedFilesArray(), array);
    QCOMPARE(t->attachments(), QList<QUrl>{QUrl("file:///p/x")});
    QCOMPARE(t->newFileRequests(), QList<QUrl>{QUrl("file:///p/new.swift")});
    QCOMPARE(t->errorMessage(), std::optional<QString>("failed"));
    // The assignee was given by name alone, so the assignee's id must still be absent after the
    // reload, while the creator's id was set and must be there.
    QVERIFY(t->creatorId() && !t->assigneeId() && !t->completionSummary());
    QCOMPARE(t->mainFile(), QUrl("file:///p/main.swift"));
}

void tst_ModelRecords::sampleTickets()
{
    const QList<AgileTicket *> samples = AgileTicket::sampleTickets();
    QList<TicketStatus> statuses;
    for (AgileTicket *t : samples) {
        statuses.append(t->status());
        QVERIFY(t->mainFile().toLocalFile().contains("/AgileTicketDemo/"));
        QVERIFY(t->associatedFilesArray().size() >= 2 && t->associatedFilesArray().size() <= 4);
        // Passes when the ticket was updated after its creation, or when its creation lies at
        // least one day back. daysTo counts changes of date and not spans of 24 hours.
        QVERIFY(t->createdAt() < t->updatedAt() || t->createdAt().daysTo(QDateTime::currentDateTimeUtc()) >= 1);
        QVERIFY(!t->creatorId() && !t->assigneeId() && t->attachments().isEmpty() && !t->parent());
    }
    const QList<TicketStatus> expected{TicketStatus::backlog, TicketStatus::workQueue, TicketStatus::workQueue,
                                       TicketStatus::backlog, TicketStatus::completed, TicketStatus::completed};
    QCOMPARE(statuses, expected);
    // The samples are in no context, so the caller has to delete them.
    qDeleteAll(samples);
}

// Each row changes one end of a relationship and expects both ends to show it. The twelve actions
// are run on detached and on saved records, which makes 24 rows.
void tst_ModelRecords::inversesInStep_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("managed");   // the records were saved before the change
    QTest::addColumn<QString>("expected");
    // Several actions come in pairs that set opposite ends and expect the same text: giving f1 the
    // tag a must end like giving a the file f1.
    const QList<QPair<QString, QString>> rows{
        {"file.tags = [a]", "P1; P2; f1 tags=a; a files=f1; t1; d1; d2; m1"},
        {"tag.files = [f1]", "P1; P2; f1 tags=a; a files=f1; t1; d1; d2; m1"},
        {"file.tags emptied", "P1; P2; f1; a; t1; d1; d2; m1"},
        {"file.parent = P1", "P1 files=f1; P2; f1 parent=P1; a; t1; d1; d2; m1"},
        {"project.files = [f1]", "P1 files=f1; P2; f1 parent=P1; a; t1; d1; d2; m1"},
        {"file moves to P2", "P1; P2 files=f1; f1 parent=P2; a; t1; d1; d2; m1"},
        {"tag.parent = P1", "P1 tags=a; P2; f1; a parent=P1; t1; d1; d2; m1"},
        {"ticket.parent = P1", "P1 tickets=t1; P2; f1; a; t1 parent=P1; d1; d2; m1"},
        {"ticket.gitDiff = [d1, d2]", "P1; P2; f1; a; t1 diffs=d1,d2; d1 ticket=t1; d2 ticket=t1; m1"},
        {"diff.ticket = t1", "P1; P2; f1; a; t1 diffs=d1; d1 ticket=t1; d2; m1"},
        {"ticket.gitDiff replaced by [d2]", "P1; P2; f1; a; t1 diffs=d2; d1; d2 ticket=t1; m1"},
        {"message.parent = P1", "P1 messages=m1; P2; f1; a; t1; d1; d2; m1 parent=P1"},
    };
    for (const auto &[action, expected] : rows) {
        QTest::newRow(qPrintable("detached: " + action)) << action << false << expected;
        QTest::newRow(qPrintable("saved: " + action)) << action << true << expected;
    }
}

// Runs the action and compares the same summary three times: in memory at once, after saving, and
// as another context reads it from the file. Links must thus be right before any save, and a save
// must not disturb them.
void tst_ModelRecords::inversesInStep()
{
    QFETCH(QString, action);
    QFETCH(bool, managed);
    QFETCH(QString, expected);

    auto *p1 = new Project(QUuid::createUuid(), "P1", "file:///p1/");
    auto *p2 = new Project(QUuid::createUuid(), "P2", "file:///p2/");
    auto *f1 = newFile("f1");
    auto *a = new FileTag("a");
    auto *t1 = newTicket("t1");
    auto *d1 = newDiff("d1");
    auto *d2 = newDiff("d2");
    auto *m1 = newMessage("m1", nullptr);
    const QList<PersistentModel *> records{p1, p2, f1, a, t1, d1, d2, m1};
    if (managed) {
        for (PersistentModel *r : records)
            context().insert(r);
        saveNow();
    }
    if (action == "file.tags emptied") {
        // The link is made first, so that emptying the list has something to undo. The tag must
        // lose the file too, though only the file's setter is called.
        f1->setTags({a});
        f1->setTags({});
    } else if (action == "file.tags = [a]") {
        f1->setTags({a});
    } else if (action == "tag.files = [f1]") {
        a->setFiles({f1});
    } else if (action == "file.parent = P1") {
        f1->setParent(p1);
    } else if (action == "project.files = [f1]") {
        p1->setFiles({f1});
    } else if (action == "file moves to P2") {
        // The first link is made from the file and the second from the other project. A file has
        // one parent, so P1 must lose f1 without being touched.
        f1->setParent(p1);
        p2->setFiles({f1});
    } else if (action == "tag.parent = P1") {
        a->setParent(p1);
    } else if (action == "ticket.parent = P1") {
        t1->setParent(p1);
    } else if (action == "ticket.gitDiff = [d1, d2]") {
        t1->setGitDiff({d1, d2});
    } else if (action == "diff.ticket = t1") {
        d1->setTicket(t1);
    } else if (action == "ticket.gitDiff replaced by [d2]") {
        // The second call leaves d1 out, so it loses its ticket. It is not deleted and still
        // appears in the expected text.
        t1->setGitDiff({d1, d2});
        t1->setGitDiff({d2});
    } else if (action == "message.parent = P1") {
        m1->setParent(p1);
    } else {
        QFAIL("unknown action");
    }
    QCOMPARE(summary(records), expected);

    if (!managed) {
        // All records are inserted, including any that came along with a linked one already, so
        // inserting a record a second time must change nothing.
        for (PersistentModel *r : records)
            context().insert(r);
    }
    saveNow();
    QCOMPARE(summary(records), expected);
    // What another context reads from the file.
    ModelContext fresh(*m_container);
    QCOMPARE(storedSummary(fresh), expected);
}

// Each row names the record to delete and the whole content expected afterwards, so links left
// over in records that stay are noticed as well.
void tst_ModelRecords::deleteRules_data()
{
    QTest::addColumn<QString>("victim");
    QTest::addColumn<QString>("expected");
    // f1 has two tags and a has two files, so the link between files and tags is tested with
    // several records at both ends. P2 is there to show that a delete does not reach into another
    // project.
    const QString base = "P1 files=f1,f2 tags=a,b tickets=t1,t2 messages=m1,m2; P2 files=f3 tags=c; "
                         "f1 parent=P1 tags=a,b; f2 parent=P1 tags=a; f3 parent=P2 tags=c; "
                         "a parent=P1 files=f1,f2; b parent=P1 files=f1; c parent=P2 files=f3; "
                         "t1 parent=P1 diffs=d1,d2; t2 parent=P1 diffs=d3; "
                         "d1 ticket=t1; d2 ticket=t1; d3 ticket=t2; m1 parent=P1; m2 parent=P1";
    QTest::newRow("nothing") << "" << base;
    // The diffs go as well, though they hang on the tickets and not directly on the project: the
    // delete runs on through two steps.
    QTest::newRow("project takes files, tags, tickets, diffs, messages")
        << "P1" << "P2 files=f3 tags=c; f3 parent=P2 tags=c; c parent=P2 files=f3";
    // b loses its last file here and stays, with no files part in its line.
    QTest::newRow("file keeps its tags")
        << "f1"
        << "P1 files=f2 tags=a,b tickets=t1,t2 messages=m1,m2; P2 files=f3 tags=c; "
           "f2 parent=P1 tags=a; f3 parent=P2 tags=c; a parent=P1 files=f2; b parent=P1; c parent=P2 files=f3; "
           "t1 parent=P1 diffs=d1,d2; t2 parent=P1 diffs=d3; d1 ticket=t1; d2 ticket=t1; d3 ticket=t2; "
           "m1 parent=P1; m2 parent=P1";
    QTest::newRow("tag keeps its files")
        << "a"
        << "P1 files=f1,f2 tags=b tickets=t1,t2 messages=m1,m2; P2 files=f3 tags=c; "
           "f1 parent=P1 tags=b; f2 parent=P1; f3 parent=P2 tags=c; b parent=P1 files=f1; c parent=P2 files=f3; "
           "t1 parent=P1 diffs=d1,d2; t2 parent=P1 diffs=d3; d1 ticket=t1; d2 ticket=t1; d3 ticket=t2; "
           "m1 parent=P1; m2 parent=P1";
    QTest::newRow("ticket takes its diffs, project stays")
        << "t1"
        << "P1 files=f1,f2 tags=a,b tickets=t2 messages=m1,m2; P2 files=f3 tags=c; "
           "f1 parent=P1 tags=a,b; f2 parent=P1 tags=a; f3 parent=P2 tags=c; "
           "a parent=P1 files=f1,f2; b parent=P1 files=f1; c parent=P2 files=f3; "
           "t2 parent=P1 diffs=d3; d3 ticket=t2; m1 parent=P1; m2 parent=P1";
    // Derived from the base text by taking d1 out of the ticket's list and removing its own line
    // along with the separator.
    QTest::newRow("diff leaves the ticket the others")
        << "d1"
        << QString(base).replace("diffs=d1,d2", "diffs=d2").replace("d1 ticket=t1; ", "");
    QTest::newRow("message leaves the project")
        << "m1" << QString(base).replace("messages=m1,m2", "messages=m2").replace("m1 parent=P1; ", "");
    // The status is a plain field: setting it to deleted leaves the ticket and its diffs in the
    // store, so the base text is expected unchanged.
    QTest::newRow("status deleted deletes nothing") << "t1 status" << base;
}

// Builds two projects with everything attached, saves and reloads them, deletes one record by name
// and compares what is left.
void tst_ModelRecords::deleteRules()
{
    QFETCH(QString, victim);
    QFETCH(QString, expected);

    auto *p1 = new Project(QUuid::createUuid(), "P1", "file:///p1/");
    auto *p2 = new Project(QUuid::createUuid(), "P2", "file:///p2/");
    auto *f1 = newFile("f1", "/p1"), *f2 = newFile("f2", "/p1"), *f3 = newFile("f3", "/p2");
    auto *a = new FileTag("a"), *b = new FileTag("b"), *c = new FileTag("c");
    auto *t1 = newTicket("t1"), *t2 = newTicket("t2");
    auto *d1 = newDiff("d1"), *d2 = newDiff("d2"), *d3 = newDiff("d3");
    p1->setFiles({f1, f2});
    p2->setFiles({f3});
    p1->setTags({a, b});
    c->setParent(p2);
    f1->setTags({a, b});
    // Repeats the link between a and f1 made one line above from the other side and adds f2. The
    // repeated link must count once: a is expected with "f1,f2".
    a->setFiles({f1, f2});
    f3->setTags({c});
    t1->setGitDiff({d1, d2});
    d3->setTicket(t2);
    p1->setTickets({t1, t2});
    newMessage("m1", p1);
    newMessage("m2", p1);
    context().insert(p1);   // the rest comes along
    context().insert(p2);
    saveNow();

    // Reload from the file so the deletes also meet records that were never loaded.
    reopen();
    // Taken after reopen, as an earlier reference would belong to the old container.
    ModelContext &ctx = context();
    // Searches all types by display name. This works because no two records of this slot share a
    // name; an unknown name gives null.
    auto find = [&](const QString &name) -> PersistentModel * {
        QList<PersistentModel *> records = all<Project>(ctx) + all<ProjectFile>(ctx) + all<FileTag>(ctx)
                                         + all<AgileTicket>(ctx) + all<GitDiff>(ctx)
                                         + all<LLMConversationMessage>(ctx);
        for (PersistentModel *r : records) {
            if (nameOf(r) == name)
                return r;
        }
        return nullptr;
    };
    if (victim == "t1 status") {
        qobject_cast<AgileTicket *>(find("t1"))->setStatus(TicketStatus::deleted);
    } else if (!victim.isEmpty()) {
        PersistentModel *record = find(victim);
        QVERIFY(record);
        ctx.remove(record);
    }
    saveNow();
    {
        // A separate context reads the file first, then the one that did the deleting is checked,
        // so its loaded records must agree with the disk.
        ModelContext fresh(*m_container);
        QCOMPARE(storedSummary(fresh), expected);
    }
    QCOMPARE(storedSummary(ctx), expected);
}

void tst_ModelRecords::equality()
{
    auto *first = new Project(QUuid::createUuid(), "Same", "file:///a/");
    // The title is the same on purpose, but the address differs: it is unique, and an equal one
    // would merge the two projects on saving.
    auto *second = new Project(QUuid::createUuid(), "Same", "file:///b/");
    context().insert(first);
    context().insert(second);
    saveNow();
    QVERIFY(*first == *first);
    QVERIFY(*first != *second);
    // Unequal records may share a hash; what a hash must keep is that equal ones share it (below).

    // Another context's object for the same record is equal to it.
    ModelContext other(*m_container);
    // The persistent id is what both contexts share. It leads to a second object in memory for the
    // same stored record.
    Project *copy = other.model<Project>(first->persistentModelID());
    QVERIFY(copy && copy != first);
    QVERIFY(*copy == *first);
    // Qt containers pass a seed to qHash, so equal records have to hash alike under the same seed.
    QCOMPARE(qHash(*copy, 3), qHash(*first, 3));

    // Tickets and diffs compare by id alone.
    const QUuid id = QUuid::createUuid();
    // The same id with different titles is equal, and the same title with a new id is not.
    std::unique_ptr<AgileTicket> t1(newTicket("one", id)), t2(newTicket("two", id)), t3(newTicket("one"));
    QVERIFY(*t1 == *t2);
    QCOMPARE(qHash(*t1), qHash(*t2));
    QVERIFY(*t1 != *t3);
    std::unique_ptr<GitDiff> g1(new GitDiff(id, "a", "Modified", "x")), g2(new GitDiff(id, "a", "Modified", "y"));
    QVERIFY(*g1 == *g2);
    QCOMPARE(qHash(*g1), qHash(*g2));
}

// Each row names a value, or for tags a pair of values, that the store keeps unique.
void tst_ModelRecords::uniqueConflicts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("project urlString") << "project url";
    QTest::newRow("project projectId") << "project id";
    QTest::newRow("file urlString") << "file url";
    QTest::newRow("file fileId") << "file id";
    QTest::newRow("tag parent and name") << "tag";
    QTest::newRow("ticket id") << "ticket";
    QTest::newRow("diff id") << "diff";
    QTest::newRow("message id") << "message";
}

// Saves a complete project, then inserts a new record that takes over one unique value of a stored
// one. The two are expected to merge: the row stays with its links, and its plain fields are those
// of the newcomer.
void tst_ModelRecords::uniqueConflicts()
{
    QFETCH(QString, kind);
    // A stored project with a tagged file, a ticket with a diff and a message.
    auto *project = new Project(QUuid::createUuid(), "old", "file:///p/");
    auto *file = newFile("old.swift");
    auto *tag = new FileTag("ui");
    auto *ticket = newTicket("old");
    auto *diff = newDiff("old");
    auto *message = newMessage("old", project);
    project->setFiles({file});
    tag->setParent(project);
    file->setTags({tag});
    ticket->setParent(project);
    ticket->setGitDiff({diff});
    context().insert(project);
    saveNow();
    // Copied before reopen, which destroys the records they are read from.
    const QUuid projectId = project->projectId(), fileId = file->fileId(), ticketId = ticket->id();
    const QUuid diffId = diff->id(), messageId = message->id();
    const QString fileUrl = file->urlString();
    reopen();   // the stored row is not loaded where the newcomer is written

    PersistentModel *newcomer = nullptr;
    const QString expectedName = "new";
    if (kind == "project url") {
        newcomer = new Project(QUuid::createUuid(), "new", "file:///p/");
    } else if (kind == "project id") {
        newcomer = new Project(projectId, "new", "file:///elsewhere/");
    } else if (kind == "file url") {
        newcomer = new ProjectFile(QUuid::createUuid(), "new", fileUrl, "summary");
    } else if (kind == "file id") {
        newcomer = new ProjectFile(fileId, "new", "file:///p/other.swift", std::nullopt);
    } else if (kind == "tag") {
        // A tag is unique by parent and name together, so the newcomer needs the stored project as
        // its parent. Its name has to stay "ui" to conflict at all, which is why the last check
        // expects that name for this kind.
        auto *stored = context().fetch<Project>().first();
        auto *newTag = new FileTag("ui");
        newTag->setParent(stored);
        newcomer = newTag;
    } else if (kind == "ticket") {
        newcomer = newTicket("new", ticketId);
    } else if (kind == "diff") {
        newcomer = newDiff("new", diffId);
    } else if (kind == "message") {
        auto *m = newMessage("new", nullptr);
        // The constructor draws a fresh id, so the taken one is set afterwards.
        m->setId(messageId);
        newcomer = m;
    }
    context().insert(newcomer);
    // Has to be registered before the save. It also works as a check: QtTest fails the slot when
    // the expected warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unique value already stored"));
    saveNow();   // never throws for a taken value
    // Read after the save, when it has to name the row that remains. The check after the reload
    // looks the record up by it.
    const PersistentIdentifier id = newcomer->persistentModelID();
    QVERIFY(id.isValid());

    reopen();
    // One row, the old identity, the new plain fields, the old relationships.
    const QString stored = storedSummary(context());
    // The project now reads "new", while its file, tag, ticket and message still hang on it. The
    // newcomer brought none of these, so they can only come from the stored row.
    if (kind.startsWith("project")) {
        QCOMPARE(stored, QString("new files=old.swift tags=ui tickets=old messages=old; old.swift parent=new tags=ui; "
                                 "ui parent=new files=old.swift; old parent=new diffs=old; old ticket=old; "
                                 "old parent=new"));
    } else if (kind.startsWith("file")) {
        // The newcomer had neither parent nor tags. Both are expected in its line, taken over from
        // the stored file.
        QCOMPARE(stored, QString("old files=new tags=ui tickets=old messages=old; new parent=old tags=ui; "
                                 "ui parent=old files=new; old parent=old diffs=old; old ticket=old; old parent=old"));
    } else if (kind == "tag") {
        // The name is the same before and after, so the text looks untouched. A tag that was added
        // instead of merged would show as "tags=ui,ui".
        QCOMPARE(stored, QString("old files=old.swift tags=ui tickets=old messages=old; old.swift parent=old tags=ui; "
                                 "ui parent=old files=old.swift; old parent=old diffs=old; old ticket=old; "
                                 "old parent=old"));
    } else if (kind == "ticket") {
        QCOMPARE(stored, QString("old files=old.swift tags=ui tickets=new messages=old; old.swift parent=old tags=ui; "
                                 "ui parent=old files=old.swift; new parent=old diffs=old; old ticket=new; "
                                 "old parent=old"));
    } else if (kind == "diff") {
        QCOMPARE(stored, QString("old files=old.swift tags=ui tickets=old messages=old; old.swift parent=old tags=ui; "
                                 "ui parent=old files=old.swift; old parent=old diffs=new; new ticket=old; "
                                 "old parent=old"));
    } else if (kind == "message") {
        QCOMPARE(stored, QString("old files=old.swift tags=ui tickets=old messages=new; old.swift parent=old tags=ui; "
                                 "ui parent=old files=old.swift; old parent=old diffs=old; old ticket=old; "
                                 "new parent=old"));
    }
    // The newcomer's id must still lead to a record after the reload, and that record must carry
    // the new name.
    QVERIFY(context().model(id));
    QCOMPARE(nameOf(context().model(id)), kind == "tag" ? QString("ui") : expectedName);
}

// SQLite treats nulls in a unique index as different from each other, so an index on parent and
// name does not by itself stop two parentless tags of one name. The store is expected to treat
// them as one group.
void tst_ModelRecords::tagsWithoutProjectAreOneGroup()
{
    auto *project = new Project(QUuid::createUuid(), "P", "file:///p/");
    auto *loose = new FileTag("ui");
    context().insert(loose);
    context().insert(project);
    saveNow();
    // A second parentless "ui" merges; "ui" of a project and another name do not.
    auto *again = new FileTag("ui");
    auto *owned = new FileTag("ui");
    owned->setParent(project);
    auto *other = new FileTag("api");
    auto *file = newFile("a.swift");
    // The file is not inserted on its own; it reaches the store along with the tag.
    again->setFiles({file});
    context().insert(again);
    context().insert(owned);
    context().insert(other);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("unique value already stored"));
    saveNow();
    // After the merge both objects stand for the same stored record and so compare equal.
    QVERIFY(*again == *loose);
    QCOMPARE(loose->files().size(), 1);   // the stored tag gained the newcomer's file
    ModelContext fresh(*m_container);
    // Two tags named "ui" remain: the parentless one, which now has the file, and the one of the
    // project.
    QCOMPARE(storedSummary(fresh), QString("P tags=ui; a.swift tags=ui; api; ui files=a.swift; ui parent=P"));
}

void tst_ModelRecords::historyOfNewestTwenty()
{
    auto *project = new Project(QUuid::createUuid(), "P", "file:///p/");
    auto *other = new Project(QUuid::createUuid(), "Q", "file:///q/");
    const QDateTime start = QDateTime::fromString("2024-01-01T00:00:00Z", Qt::ISODate);
    // Written out of order; the other project's turns are newer than all.
    for (int i : {3, 1, 24, 0, 2, 22, 23, 21, 20, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19})
        newMessage(QString::number(i), project, start.addSecs(i * 60));
    // Dated a day after the start, these would fill the first five places if the filter by project
    // did not work.
    for (int i = 0; i < 5; ++i)
        newMessage("other", other, start.addDays(1));
    context().insert(project);
    context().insert(other);
    saveNow();
    reopen();
    Project *stored = context().fetch<Project>({Predicate::field("urlString") == "file:///p/", {}, 1}).first();

    // Filter, order and limit work together: the limit of 20 must apply after the project's
    // messages are picked and sorted newest first. Applied earlier, it would cut off rows in the
    // order they were written.
    FetchDescriptor history{Predicate::field("parent") == stored, {SortDescriptor::reverse("dateSent")}, 20};
    QStringList texts;
    for (auto *m : context().fetch<LLMConversationMessage>(history))
        texts.append(m->message());
    QStringList expected;
    // Of the messages 0 to 24 the newest twenty are 24 down to 5; 4 to 0 fall outside the limit.
    for (int i = 24; i >= 5; --i)
        expected.append(QString::number(i));
    QCOMPARE(texts, expected);

    // The same by the project's id, one hop away.
    history.predicate = Predicate::field("parent.projectId") == stored->projectId();
    QCOMPARE(context().fetch<LLMConversationMessage>(history).size(), 20);
    // Only the predicate was replaced, so order and limit still hold and the newest message comes
    // first.
    QCOMPARE(context().fetch<LLMConversationMessage>(history).first()->message(), QString("24"));
}

// A status text the program does not know must not break reading: the ticket counts as Backlog and
// the console gets one notice.
void tst_ModelRecords::unknownStoredStatusReadsAsBacklog()
{
    auto *ticket = newTicket("t");
    context().insert(ticket);
    saveNow();
    const QUuid id = ticket->id();
    // A status written by a later version, or by hand.
    QVERIFY(changeClosedStore("UPDATE \"AgileTicket\" SET \"status\" = 'Archived'"));
    // Fetched anew, because the statement was run with the store closed and the ticket created
    // above belonged to the old container.
    const QList<AgileTicket *> tickets = context().fetch<AgileTicket>();
    QCOMPARE(tickets.size(), 1);
    // Starts before the first read of the status, so that the notice is caught. After three reads
    // the list must still hold one line.
    Console::Capture console;
    // Read on every card render: the value is told once.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tickets.first()->status(), TicketStatus::backlog);
    QCOMPARE(console.lines(), QStringList{"⚠️ Unknown status \"Archived\" of ticket " + uuidText(id)
                                          + ", read as Backlog."});
}

// The ticket is saved with an attachment before its column is dropped, so the empty list read
// later shows that the value is gone and not that none was ever set.
void tst_ModelRecords::missingStoredListReadsEmpty()
{
    auto *ticket = newTicket("t");
    ticket->setAttachments({QUrl("file:///p/a")});
    context().insert(ticket);
    saveNow();
    // A store written before the field existed.
    QVERIFY(changeClosedStore("ALTER TABLE \"AgileTicket\" DROP COLUMN \"attachments\""));
    const QList<AgileTicket *> tickets = context().fetch<AgileTicket>();
    QCOMPARE(tickets.size(), 1);
    QVERIFY(tickets.first()->attachments().isEmpty());
    // The other columns are untouched: the missing list must not cost the ticket its remaining
    // fields.
    QCOMPARE(tickets.first()->title(), QString("t"));
}

// Inserts without calling saveNow and closes the store at once, so the records can reach the file
// only by the pending autosave being carried out on closing.
void tst_ModelRecords::storeSurvivesRestart()
{
    auto *project = new Project(QUuid::createUuid(), "P", "file:///p/");
    project->setFiles({newFile("a.swift")});
    // init switched this off, and it has to be on before the insert for that change to be saved
    // without a call.
    context().setAutosaveEnabled(true);
    context().insert(project);
    // Quit before the autosave delay: the pending change is still written.
    reopen();
    QCOMPARE(storedSummary(context()), QString("P files=a.swift; a.swift parent=P"));
}

DOVERAZ_TEST_MAIN(tst_ModelRecords)
#include "tst_ModelRecords.moc"
