/*
 * Checks how tickets are generated from tagged files, against one store that is filled once and
 * then only read. The two modes take different routes: singleTag makes a ticket for each file of
 * the first tag in the first group, while tagGroups makes one ticket per group from the files its
 * tags have in common. The table-driven tests name tags as plain strings, which lists() turns into
 * the stored tag pointers before the generator is called. Generated tickets belong to a shared
 * owner object but are deleted at the end of each check. The expected values depend on exactly
 * which files carry which tag, so changing the fixture means rechecking the tables.
 */
#include "Cache/CacheStore.h"

#include "Doveraz/Tickets/Create/AgileTicketGenerator.h"
#include "Platform/Foundation/Text.h"
#include "support/TestMain.h"

#include <QtTest/QtTest>

#include <memory>

using namespace doveraz;

using Mode = AgileTicketGeneratorMode;

// The generator over one real store: project P ("file:///p/") with files
// tagged API, Backend, UI, …, and project Q whose file shares a tag with P.
class tst_AgileTicketGenerator : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::CacheStore> m_store;
    // Maps the names used in the test tables to tags created through m_store. The pointers are
    // dropped before the store is reset.
    QHash<QString, FileTag *> m_tags;
    // Identifiers of project P's files only, passed as the filter that keeps project Q's file out.
    QSet<PersistentIdentifier> m_pFiles;
    // Parent of the generated tickets. A failing QCOMPARE returns from the test before qDeleteAll
    // runs, and tickets left behind that way are deleted together with this object.
    QObject m_owner;

    // Turns groups of tag names into groups of tag pointers, keeping the order of both and keeping
    // empty groups. A name missing from m_tags gives a null pointer in the list, so names in the
    // tables must match the keys inserted in initTestCase().
    QList<QList<FileTag *>> lists(const QList<QStringList> &names) const
    {
        QList<QList<FileTag *>> result;
        for (const QStringList &group : names) {
            QList<FileTag *> tags;
            for (const QString &name : group)
                tags.append(m_tags.value(name));
            result.append(tags);
        }
        return result;
    }

private slots:
    // Qt Test calls this once before the first test and cleanupTestCase() once after the last, so
    // all tests share the same fixture.
    void initTestCase();
    void cleanupTestCase();

    // Qt Test pairs each slot with the one of the same name ending in _data and runs the test once
    // per row. Renaming one without the other breaks the pair, and QFETCH then finds no data.
    void tagGroups_data();
    void tagGroups();
    void singleTagNames_data();
    void singleTagNames();
    void singleTagMakesOneTicketPerFileOfTheFirstTag();
    void placeholders_data();
    void placeholders();
    void urls_data();
    void urls();
    void sortByAbsoluteString_data();
    void sortByAbsoluteString();
    void groupNames_data();
    void groupNames();
    void generatedTicketFields();
    void otherProjectsFilesAreLeftAsideWhenAsked();
};

void tst_AgileTicketGenerator::initTestCase()
{
    m_store = std::make_unique<test::CacheStore>();
    test::CacheStore &s = *m_store;
    Project *p = s.project("P", "file:///p/");
    Project *q = s.project("Q", "file:///q/");
    ProjectFile *az = s.file(p, "a/z.txt");
    ProjectFile *ba = s.file(p, "b/a.txt");
    ProjectFile *upperB = s.file(p, "B.txt");
    ProjectFile *a = s.file(p, "a.txt");
    ProjectFile *c = s.file(p, "c.txt");
    ProjectFile *ui = s.file(p, "ui.txt");
    ProjectFile *readme = s.file(p, "README.md");
    ProjectFile *archive = s.file(p, "archive.tar.gz");
    ProjectFile *guide = s.file(p, "docs/guide.txt");
    ProjectFile *bashrc = s.file(p, ".bashrc");
    ProjectFile *noext = s.file(p, "noext");
    ProjectFile *plain = s.file(p, "plain.c");
    plain->setUrlString("/p/plain.c");   // stored without a scheme
    ProjectFile *qFile = s.file(q, "other.txt");

    // The overlaps are what the group tests rest on: API and Backend share a/z.txt and b/a.txt,
    // API and UI share only a.txt, and Backend and UI share nothing.
    m_tags.insert("API", s.tag("API", {az, ba, upperB, a}));
    m_tags.insert("Backend", s.tag("Backend", {ba, az, c}));
    m_tags.insert("UI", s.tag("UI", {a, ui}));
    m_tags.insert("Lonely", s.tag("Lonely", {c}));
    m_tags.insert("Empty", s.tag("Empty"));
    m_tags.insert("Names", s.tag("Names", {readme, archive, guide, bashrc, noext}));
    m_tags.insert("Plain", s.tag("Plain", {plain}));
    m_tags.insert("Shared", s.tag("Shared", {c, qFile}));
    // Saving here leaves the context without pending changes, which generatedTicketFields() relies
    // on when it checks hasChanges().
    s.save();
    for (const ProjectFile *file : p->files())
        m_pFiles.insert(file->persistentModelID());
}

void tst_AgileTicketGenerator::cleanupTestCase()
{
    m_tags.clear();
    m_store.reset();
}

void tst_AgileTicketGenerator::tagGroups_data()
{
    QTest::addColumn<QList<QStringList>>("groups");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("mainFiles");
    QTest::addColumn<QList<QStringList>>("files");

    QTest::newRow("intersection") << QList<QStringList>{{"API", "Backend"}} << QStringList{"Update API & Backend"}
                                  << QStringList{"file:///p/a/z.txt"}
                                  << QList<QStringList>{{"file:///p/a/z.txt", "file:///p/b/a.txt"}};
    // Plain character order puts "B" (0x42) before "a" (0x61), and "a.txt" before "a/z.txt"
    // because "." (0x2E) comes before "/" (0x2F).
    QTest::newRow("one tag, every file, B before a")
        << QList<QStringList>{{"API"}} << QStringList{"Update API"} << QStringList{"file:///p/B.txt"}
        << QList<QStringList>{{"file:///p/B.txt", "file:///p/a.txt", "file:///p/a/z.txt", "file:///p/b/a.txt"}};
    QTest::newRow("empty intersection skipped, later groups in order")
        << QList<QStringList>{{"Backend", "UI"}, {"UI"}, {"Lonely"}} << QStringList{"Update UI", "Update Lonely"}
        << QStringList{"file:///p/a.txt", "file:///p/c.txt"}
        << QList<QStringList>{{"file:///p/a.txt", "file:///p/ui.txt"}, {"file:///p/c.txt"}};
    // A group without tags yields no ticket rather than matching every file, and a tag without
    // files empties the intersection even next to API, which has four.
    QTest::newRow("empty list and tag without files")
        << QList<QStringList>{{}, {"Empty"}, {"API", "Empty"}, {"Lonely"}} << QStringList{"Update Lonely"}
        << QStringList{"file:///p/c.txt"} << QList<QStringList>{{"file:///p/c.txt"}};
    QTest::newRow("three tags share nothing") << QList<QStringList>{{"API", "Backend", "UI"}} << QStringList{}
                                              << QStringList{} << QList<QStringList>{};
    QTest::newRow("same group twice gives two tickets")
        << QList<QStringList>{{"UI"}, {"UI"}} << QStringList{"Update UI", "Update UI"}
        << QStringList{"file:///p/a.txt", "file:///p/a.txt"}
        << QList<QStringList>{{"file:///p/a.txt", "file:///p/ui.txt"}, {"file:///p/a.txt", "file:///p/ui.txt"}};
    QTest::newRow("no groups") << QList<QStringList>{} << QStringList{} << QStringList{} << QList<QStringList>{};
}

// Runs the generator in tagGroups mode and compares titles, main files and file lists by position,
// so a skipped group must leave no gap in the result.
void tst_AgileTicketGenerator::tagGroups()
{
    QFETCH(QList<QStringList>, groups);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, mainFiles);
    QFETCH(QList<QStringList>, files);

    const QList<AgileTicket *> tickets = AgileTicketGenerator::generateTickets(
        Mode::tagGroups, "Prompt", "Update ###name###", lists(groups), std::nullopt, &m_owner);
    QStringList gotTitles, gotMain;
    QList<QStringList> gotFiles;
    QSet<QUuid> ids;
    for (const AgileTicket *ticket : tickets) {
        gotTitles.append(ticket->title());
        gotMain.append(urlString(ticket->mainFile()));
        QStringList urls;
        for (const QUrl &url : ticket->associatedFilesArray())
            urls.append(urlString(url));
        // The order of the associated files is not part of this check, so they are sorted to match
        // the expected lists. The order that matters is tested through the main file, which is the
        // first URL in sorted order.
        urls.sort();
        gotFiles.append(urls);
        ids.insert(ticket->id());
    }
    QCOMPARE(gotTitles, titles);
    QCOMPARE(gotMain, mainFiles);
    QCOMPARE(gotFiles, files);
    // A set drops duplicates, so equal sizes mean every ticket has its own id, even when the same
    // group is given twice and the titles are identical.
    QCOMPARE(ids.size(), tickets.size());
    qDeleteAll(tickets);
}

void tst_AgileTicketGenerator::singleTagNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("name");
    QTest::newRow("one extension") << "README.md" << "README";
    QTest::newRow("last extension only") << "archive.tar.gz" << "archive.tar";
    QTest::newRow("last path component") << "docs/guide.txt" << "guide";
    // A dot at the very start does not count as an extension separator; cutting there would leave
    // an empty name.
    QTest::newRow("leading dot stays") << ".bashrc" << ".bashrc";
    QTest::newRow("no extension") << "noext" << "noext";
    QTest::newRow("trailing dot") << "notes." << "notes";
}

void tst_AgileTicketGenerator::singleTagNames()
{
    QFETCH(QString, fileName);
    QFETCH(QString, name);
    QCOMPARE(AgileTicketGenerator::ticketName(fileName), name);
}

void tst_AgileTicketGenerator::singleTagMakesOneTicketPerFileOfTheFirstTag()
{
    // The tag's files in the order the store yields them, each its own ticket.
    FileTag *names = m_tags.value("Names");
    QStringList expected;
    for (const ProjectFile *file : names->files())
        expected.append("Fix " + AgileTicketGenerator::ticketName(file->fileName()));
    // Guards against a hollow pass: with no files under the tag, the expected and generated lists
    // would both be empty and still match.
    QCOMPARE(expected.size(), 5);

    // Only "Names" may have an effect here. The second tag of the first group and the whole second
    // group are ignored.
    const QList<AgileTicket *> tickets = AgileTicketGenerator::generateTickets(
        Mode::singleTag, "", "Fix ###name###", lists({{"Names", "API"}, {"UI"}}), std::nullopt, &m_owner);
    QStringList titles;
    for (qsizetype i = 0; i < tickets.size(); ++i) {
        titles.append(tickets[i]->title());
        const QUrl url = QUrl(names->files().at(i)->urlString());
        QCOMPARE(tickets[i]->mainFile(), url);
        QCOMPARE(tickets[i]->associatedFilesArray(), QList<QUrl>{url});
    }
    QCOMPARE(titles, expected);
    // The expected titles were built with ticketName() itself, so this literal checks one of them
    // independently.
    QVERIFY(titles.contains("Fix .bashrc"));
    qDeleteAll(tickets);

    QVERIFY(AgileTicketGenerator::generateTickets(Mode::singleTag, "", "x", {}).isEmpty());
    // An empty first group ends the matter; the generator does not move on to "API" in the next
    // group.
    QVERIFY(AgileTicketGenerator::generateTickets(Mode::singleTag, "", "x", lists({{}, {"API"}})).isEmpty());
    QVERIFY(AgileTicketGenerator::generateTickets(Mode::singleTag, "", "x", lists({{"Empty"}})).isEmpty());
}

void tst_AgileTicketGenerator::placeholders_data()
{
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<QString>("expected");   // "@" for the ticket's name
    QTest::newRow("once") << "Update ###name###" << "Update @";
    QTest::newRow("twice") << "###name### and ###name###." << "@ and @.";
    QTest::newRow("other case untouched") << "###Name### ###NAME###" << "###Name### ###NAME###";
    QTest::newRow("no placeholder") << "Same for all" << "Same for all";
    QTest::newRow("blanks kept") << "  ###name###\n" << "  @\n";
    QTest::newRow("empty") << "" << "";
    // The placeholder is cut out of the middle: of the six signs on each side, three belong to it
    // and three remain.
    QTest::newRow("adjacent") << "######name######" << "###@###";
}

void tst_AgileTicketGenerator::placeholders()
{
    QFETCH(QString, templateText);
    QFETCH(QString, expected);
    for (Mode mode : {Mode::singleTag, Mode::tagGroups}) {
        // The prompt comes before the title.
        const QList<AgileTicket *> tickets = AgileTicketGenerator::generateTickets(
            mode, "P: " + templateText, "T: " + templateText, lists({{"Lonely"}}), std::nullopt, &m_owner);
        QCOMPARE(tickets.size(), 1);
        const QString name = mode == Mode::singleTag ? "c" : "Lonely";   // file c.txt, tag Lonely
        // replace() changes the string in place, so each line works on a copy and leaves the "@"
        // for the next use.
        QCOMPARE(tickets.first()->title(), "T: " + QString(expected).replace('@', name));
        QCOMPARE(tickets.first()->summary(), "P: " + QString(expected).replace('@', name));
        qDeleteAll(tickets);
    }
}

void tst_AgileTicketGenerator::urls_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QUrl>("url");
    QTest::newRow("file URL unchanged") << "file:///Users/me/app/main.c" << QUrl("file:///Users/me/app/main.c");
    // Both sides denote the same path: "%20" in the stored URL is the encoded form of the blank
    // given to fromLocalFile().
    QTest::newRow("encoded file URL") << "file:///p/My%20App/a.c" << QUrl::fromLocalFile("/p/My App/a.c");
    QTest::newRow("other scheme kept") << "https://example.com/a.c" << QUrl("https://example.com/a.c");
    QTest::newRow("path without scheme") << "/Users/me/app/main.c" << QUrl::fromLocalFile("/Users/me/app/main.c");
    QTest::newRow("path with a blank") << "/p/My App/a.c" << QUrl::fromLocalFile("/p/My App/a.c");
}

void tst_AgileTicketGenerator::urls()
{
    QFETCH(QString, stored);
    QFETCH(QUrl, url);
    QCOMPARE(AgileTicketGenerator::fileURL(stored), url);
}

void tst_AgileTicketGenerator::sortByAbsoluteString_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("sorted");
    QTest::newRow("upper case first") << QStringList{"file:///p/a.txt", "file:///p/B.txt"}
                                      << QStringList{"file:///p/B.txt", "file:///p/a.txt"};
    QTest::newRow("folder decides") << QStringList{"file:///p/b/a.txt", "file:///p/a/z.txt"}
                                    << QStringList{"file:///p/a/z.txt", "file:///p/b/a.txt"};
    // In encoded form the first name starts with "%" (0x25), which sorts before "A" (0x41) and "z"
    // (0x7A). Comparing decoded text would put "é" last.
    QTest::newRow("encoded text compared") << QStringList{"file:///p/%C3%A9.txt", "file:///p/z.txt", "file:///p/A%20b.txt"}
                                           << QStringList{"file:///p/%C3%A9.txt", "file:///p/A%20b.txt", "file:///p/z.txt"};
    QTest::newRow("empty") << QStringList{} << QStringList{};
}

void tst_AgileTicketGenerator::sortByAbsoluteString()
{
    QFETCH(QStringList, input);
    QFETCH(QStringList, sorted);
    QList<QUrl> urls;
    for (const QString &text : input)
        urls.append(QUrl(text));
    AgileTicketGenerator::sortURLsByAbsoluteString(urls);
    QStringList got;
    for (const QUrl &url : urls)
        got.append(urlString(url));
    QCOMPARE(got, sorted);

    // Generated through a group, the main file follows the same order, also
    // for a file stored without a scheme.
    const QList<AgileTicket *> tickets = AgileTicketGenerator::generateTickets(
        Mode::tagGroups, "", "", lists({{"Plain"}}), std::nullopt, &m_owner);
    QCOMPARE(tickets.size(), 1);
    QCOMPARE(tickets.first()->mainFile(), QUrl::fromLocalFile("/p/plain.c"));
    qDeleteAll(tickets);
}

void tst_AgileTicketGenerator::groupNames_data()
{
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("name");
    QTest::newRow("none") << QStringList{} << "";
    QTest::newRow("one") << QStringList{"API"} << "API";
    QTest::newRow("two in list order") << QStringList{"Backend", "API"} << "Backend & API";
    QTest::newRow("three") << QStringList{"API", "Backend", "UI"} << "API & Backend & UI";
}

void tst_AgileTicketGenerator::groupNames()
{
    QFETCH(QStringList, tags);
    QFETCH(QString, name);
    // Wrapping the row in an outer list means first() is valid even for the row without tags,
    // where it returns an empty group.
    QCOMPARE(AgileTicketGenerator::groupName(lists({tags}).first()), name);
}

void tst_AgileTicketGenerator::generatedTicketFields()
{
    // Taken before any ticket is made, so createdAt() can only pass if it was stamped during
    // generation.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    for (Mode mode : {Mode::singleTag, Mode::tagGroups}) {
        const QList<AgileTicket *> tickets = AgileTicketGenerator::generateTickets(
            mode, "Prompt ###name###", "Title ###name###", lists({{"Lonely"}}), std::nullopt, &m_owner);
        QCOMPARE(tickets.size(), 1);
        const AgileTicket *ticket = tickets.first();
        QVERIFY(!ticket->id().isNull());
        QCOMPARE(ticket->title(), mode == Mode::singleTag ? QString("Title c") : QString("Title Lonely"));
        QCOMPARE(ticket->summary(), mode == Mode::singleTag ? QString("Prompt c") : QString("Prompt Lonely"));
        QCOMPARE(ticket->creator(), QString("Doveraz"));
        QCOMPARE(ticket->creatorId(), std::nullopt);
        QCOMPARE(ticket->assignee(), QString("Unassigned"));
        QCOMPARE(ticket->assigneeId(), std::nullopt);
        QCOMPARE(ticket->status(), TicketStatus::backlog);
        QCOMPARE(ticket->mainFile(), QUrl("file:///p/c.txt"));
        QCOMPARE(ticket->associatedFilesArray(), QList<QUrl>{QUrl("file:///p/c.txt")});
        QVERIFY(ticket->createdAt() >= before);
        QVERIFY(ticket->updatedAt() >= ticket->createdAt());
        QVERIFY(ticket->attachments().isEmpty());
        QVERIFY(ticket->newFileRequests().isEmpty());
        QCOMPARE(ticket->errorMessage(), std::nullopt);
        QCOMPARE(ticket->completionSummary(), std::nullopt);
        QVERIFY(!ticket->parent());
        QVERIFY(ticket->gitDiff().isEmpty());
        QVERIFY(!ticket->modelContext());
        // The qualified call is needed because the ticket has a parent() of its own, checked above
        // to be null, which hides the QObject one that names the owner.
        QCOMPARE(ticket->QObject::parent(), &m_owner);
        qDeleteAll(tickets);
    }
    // Nothing reached the store.
    QVERIFY(!m_store->context().hasChanges());
    QCOMPARE(m_store->count("AgileTicket"), 0);
}

void tst_AgileTicketGenerator::otherProjectsFilesAreLeftAsideWhenAsked()
{
    // "Shared" carries P's c.txt and Q's other.txt.
    for (Mode mode : {Mode::singleTag, Mode::tagGroups}) {
        const QList<AgileTicket *> every =
            AgileTicketGenerator::generateTickets(mode, "", "", lists({{"Shared"}}), std::nullopt, &m_owner);
        const QList<AgileTicket *> own =
            AgileTicketGenerator::generateTickets(mode, "", "", lists({{"Shared"}}), m_pFiles, &m_owner);
        // Unfiltered, singleTag gives one ticket each for c.txt and other.txt, while tagGroups
        // puts both files into one ticket. With the filter, either mode is left with a single
        // ticket for c.txt.
        QCOMPARE(every.size(), mode == Mode::singleTag ? 2 : 1);
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.first()->associatedFilesArray(), QList<QUrl>{QUrl("file:///p/c.txt")});
        qDeleteAll(every);
        qDeleteAll(own);
    }
    QCOMPARE(AgileTicketGenerator::fileURLs(m_tags.value("Shared")).size(), 2);
    QCOMPARE(AgileTicketGenerator::fileURLs(m_tags.value("Shared"), m_pFiles),
             QSet<QUrl>{QUrl("file:///p/c.txt")});
}

DOVERAZ_TEST_MAIN(tst_AgileTicketGenerator)
#include "tst_AgileTicketGenerator.moc"
