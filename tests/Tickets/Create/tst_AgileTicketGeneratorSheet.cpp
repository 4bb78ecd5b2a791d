/*
 * Tests a dialog that generates tickets from file tags: which tags it lists, how it counts files,
 * what it keeps over reloads and mode switches, and what it hands over. Each test gets a fresh
 * store, in most cases filled by fill(), then shows the sheet and works on child widgets found by
 * object name. The lists arrive asynchronously, so rows may be looked at only after
 * waitForLists(), which open() and reload() call. Generated tickets reach the tests through the
 * callback, which appends them to m_generated. The sheet is a child of the test window, and both
 * must go before the store whose context they use.
 */
#include "Cache/CacheStore.h"

#include "Doveraz/Tickets/Create/AgileTicketGeneratorSheet.h"
#include "Doveraz/Workspace/ProjectRootURLKey.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/RetainedWork.h"
#include "Platform/UI/ViewEnvironment.h"
#include "support/GeneratorTagRows.h"
#include "support/LinkReadHold.h"
#include "support/Screenshot.h"
#include "support/WaitFor.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QToolButton>
#include <QtTest/QtTest>

#include <atomic>
#include <memory>
#include <optional>

using namespace doveraz;

namespace {

const QUrl rootP = QUrl::fromLocalFile("/p/P/");
const QUrl rootQ = QUrl::fromLocalFile("/p/Q/");

// Keeps the order of the given labels. For group titles that is the order in which findChildren()
// meets the cards, so a comparison checks numbering and order together.
QStringList texts(const QList<QLabel *> &labels)
{
    QStringList result;
    for (const QLabel *label : labels)
        result.append(label->text());
    return result;
}

} // namespace

// The sheet on a real store with projects P and Q, inside a window that puts
// the store's context and the project root into the view environment; driven
// through its widgets.
class tst_AgileTicketGeneratorSheet : public QObject
{
    Q_OBJECT

    std::unique_ptr<test::CacheStore> m_store;
    // Parent of the sheet, so replacing or resetting the window also deletes the sheet.
    std::unique_ptr<QWidget> m_window;
    // Belongs to the window that openLoading() made last. showsLoadingUntilTheListsArrive()
    // publishes a root of its own and leaves this field alone, so reload() is of no use there.
    ProjectRootURLKey *m_root = nullptr;
    // A QPointer, so it turns null whether a test deletes the sheet or its window takes it along;
    // the closing tests check exactly that.
    QPointer<AgileTicketGeneratorSheet> m_sheet;
    // One entry for each call of the sheet's callback. The outer size tells how often tickets were
    // handed over, and an empty inner list is a call that brought no tickets, which differs from
    // no call at all.
    QList<QList<AgileTicket *>> m_generated;
    // The tags made by fill(), by name, for tests that change or delete one behind the sheet's
    // back. The pointers are good only while the store lives.
    QHash<QString, FileTag *> m_tags;

    // P: a, b, c; Q: x, y. Tags in store order: beta {a}, Alpha {a, b},
    // alpha2 {b, c}, shared {a, b, Q's x}, onlyQ {x, y}.
    void fill()
    {
        test::CacheStore &s = *m_store;
        Project *p = s.project("P", urlString(rootP));
        Project *q = s.project("Q", urlString(rootQ));
        ProjectFile *a = s.file(p, "a.swift");
        ProjectFile *b = s.file(p, "b.swift");
        ProjectFile *c = s.file(p, "c.swift");
        ProjectFile *x = s.file(q, "x.swift");
        ProjectFile *y = s.file(q, "y.swift");
        // Made out of name order on purpose of the checks: a list in store order would begin with
        // beta, while the tests expect Alpha first.
        m_tags.insert("beta", s.tag("beta", {a}));
        m_tags.insert("Alpha", s.tag("Alpha", {a, b}));
        m_tags.insert("alpha2", s.tag("alpha2", {b, c}));
        m_tags.insert("shared", s.tag("shared", {a, b, x}));
        m_tags.insert("onlyQ", s.tag("onlyQ", {x, y}));
        // Puts everything into the database, so the context starts without changes. Tests that
        // check hasChanges(), or that add an unsaved change, build on this.
        s.save();
    }

    // Gives back the sheet with its lists filled. If the wait times out, the failure is recorded
    // inside waitForLists(), which returns early, and the test still goes on from here with a
    // sheet that is loading.
    AgileTicketGeneratorSheet *open(const std::optional<QUrl> &root)
    {
        openLoading(root);
        waitForLists();
        return m_sheet;
    }
    // Shown, its first load under way.
    void openLoading(const std::optional<QUrl> &root)
    {
        // A second call within one test replaces the window and so deletes the earlier sheet with
        // it; templatesGoThroughAsTyped() opens twice this way.
        m_window = std::make_unique<QWidget>();
        // The context and the root are put into the environment before the sheet exists, because
        // its first show already starts a load that needs both.
        ViewEnvironment::setValue(m_window.get(), ViewEnvironment::modelContextKey, &m_store->context());
        m_root = ProjectRootURLKey::publish(m_window.get());
        m_root->setValue(root);
        m_window->resize(1000, 800);
        m_window->show();
        // Nothing but the callback records results, so a test that expects no generation checks
        // that m_generated is empty.
        m_sheet = new AgileTicketGeneratorSheet(
            [this](const QList<AgileTicket *> &tickets) { m_generated.append(tickets); }, m_window.get());
        // A fixed size keeps the layout alike from run to run, which matters to the tests that
        // measure rows, pages and positions.
        m_sheet->resize(900, 640);
        m_sheet->show();   // the first show loads
    }
    // The tags are read on a worker and their rows made over several turns.
    void waitForLists() { QTRY_VERIFY(!m_sheet->isLoading()); }

    QWidget *singlePage() const { return m_sheet->findChild<QWidget *>("singleTagPage"); }
    QWidget *groupsPage() const { return m_sheet->findChild<QWidget *>("tagGroupsPage"); }
    // Searched anew at each call, so the size follows groups that were added or removed. Without
    // tags there is no card at all, even though the sheet still counts one group, as emptyStore()
    // shows.
    QList<QWidget *> cards() const { return groupsPage()->findChildren<QWidget *>("groupCard"); }

    static QStringList rowNames(const QWidget *scope) { return test::tagRowNames(scope); }
    static bool isChecked(const QWidget *scope, const QString &name)
    {
        return test::isTagRowChecked(test::tagRow(scope, name));
    }
    // Reads the count from the row's model data and not from pixels;
    // rowsShowTheirCheckNameAndCount() covers the drawing.
    static QString rowCount(const QWidget *scope, const QString &name)
    {
        return test::tagRow(scope, name).data(AgileTicketGeneratorTagList::fileCountTextRole).toString();
    }
    // Takes the first label of that name in the whole sheet, so it suits names that occur once.
    // Labels repeated in each card, such as groupCounts, are looked up within their card instead.
    QString text(const char *objectName) const { return m_sheet->findChild<QLabel *>(objectName)->text(); }
    QPushButton *button(const char *objectName) const { return m_sheet->findChild<QPushButton *>(objectName); }
    QPushButton *generateButton() const { return button("generateButton"); }
    void pickMode(const char *objectName) { button(objectName)->click(); }
    void clickToggle(const QWidget *scope, const QString &name)
    {
        // The scope decides whose row is clicked, since the same tag name occurs in the Single Tag
        // list and in every card. A missing row fails here with its name, before a click is sent
        // to an invalid index.
        const QModelIndex row = test::tagRow(scope, name);
        QVERIFY2(row.isValid(), qPrintable(name));
        test::clickTagRow(scope, row);
    }
    // Uses value(), so a call that never happened gives an empty list and a failed comparison
    // instead of an access out of range.
    QStringList titles(int call = 0) const
    {
        QStringList result;
        for (const AgileTicket *ticket : m_generated.value(call))
            result.append(ticket->title());
        return result;
    }
    // Deletes a tag from the store, as the cache sheet would, and reloads.
    void deleteTag(const QString &name)
    {
        // take() drops the entry together with the tag, so m_tags keeps no pointer to a removed
        // object. The sheet is not told here: callers follow up with reload().
        m_store->context().remove(m_tags.take(name));
        m_store->save();
    }
    // Goes by way of no root, so the value changes even when the given root is the one already
    // set, and the lists are read again. The event loop does not turn between the two changes; the
    // wait comes only after the second.
    void reload(const std::optional<QUrl> &root)
    {
        m_root->setValue(std::nullopt);
        m_root->setValue(root);
        waitForLists();
    }

private slots:
    // Qt Test runs init() and cleanup() around each test function and, for tests with data, around
    // each row, so no store, sheet or result carries over.
    void init();
    void cleanup();

    void listsOnlyTheCurrentProjectsTags();
    void currentProject_data();
    void currentProject();
    void sharedTagCountsAndTicketsAreTheProjectsOwn();
    void singleTagUsesTheFirstSelectedByName();
    void selectAllThenClear();
    void reloadPrunesTheSelectionAndKeepsTheGroups();
    void failedTagFetchLeavesNoSelection();
    void groupCounts_data();
    void groupCounts();
    void addAndRemoveGroupsRenumbers();
    void groupsGenerateInOrder();
    void staleGroupGivesAnEmptyList();
    void modeSwitchesKeepSelectionAndGroups();
    void templatesGoThroughAsTyped();
    void cancelGeneratesNothing();
    void emptyStore();
    void showsLoadingUntilTheListsArrive();
    void closedWhileLoading();
    void closesWithoutWaitingForItsLinkRead();
    void unsavedLinksAreCounted();
    void groupCountOfUnsavedLinksInAnyOrder();
    void rowInput_data();
    void rowInput();
    void pageKeysMoveByWhatTheColumnShows_data();
    void pageKeysMoveByWhatTheColumnShows();
    void groupSelectAllChecksOnlyItsRows();
    void rowsShowTheirCheckNameAndCount();
    void screenshots();
};

void tst_AgileTicketGeneratorSheet::init()
{
    // A new store has no projects and no tags until a test adds them, which emptyStore() depends
    // on.
    m_store = std::make_unique<test::CacheStore>();
    m_generated.clear();
}

void tst_AgileTicketGeneratorSheet::cleanup()
{
    // The order matters. The window goes first, because the sheet and the view environment point
    // to the store's context; then the tag pointers are dropped, and only then does the store go.
    m_window.reset();
    m_tags.clear();
    m_store.reset();
}

void tst_AgileTicketGeneratorSheet::listsOnlyTheCurrentProjectsTags()
{
    fill();
    open(rootP);
    QCOMPARE(text("projectLabel"), QString("Project: P"));
    // onlyQ carries only Q's files; names sort case-insensitively.
    const QStringList expected{"Alpha", "alpha2", "beta", "shared"};
    QCOMPARE(rowNames(singlePage()), expected);
    // A new sheet starts with one group, so there is one card before any is added.
    QCOMPARE(cards().size(), 1);
    QCOMPARE(rowNames(cards().first()), expected);
    QCOMPARE(rowCount(singlePage(), "Alpha"), QString("2 files"));
    // The row text has no singular: one file reads "1 files" here, while a card's counts say "1
    // file".
    QCOMPARE(rowCount(singlePage(), "beta"), QString("1 files"));
    // The tag has three files, a, b and Q's x; with P as the project x is not counted, which
    // leaves 2.
    QCOMPARE(rowCount(cards().first(), "shared"), QString("2 files"));
    QVERIFY(!singlePage()->findChild<QWidget *>("noTagsPanel"));
}

void tst_AgileTicketGeneratorSheet::currentProject_data()
{
    QTest::addColumn<std::optional<QUrl>>("root");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<QString>("line");
    // Without a root the sheet falls back to P, the project fill() makes first. The printed line
    // says 0 tags although four are listed: fill() names only files when it makes a tag, so the
    // two numbers are not the same thing.
    QTest::newRow("no root: the first project") << std::optional<QUrl>() << "Project: P"
                                                << QStringList{"Alpha", "alpha2", "beta", "shared"}
                                                << "Got current project with 3 files and 0 tags";
    QTest::newRow("root of Q") << std::optional<QUrl>(rootQ) << "Project: Q" << QStringList{"onlyQ", "shared"}
                               << "Got current project with 2 files and 0 tags";
    QTest::newRow("root without trailing slash is another folder")
        << std::optional<QUrl>(QUrl("file:///p/Q")) << "Project: None" << QStringList{} << "";
    QTest::newRow("root matching no project") << std::optional<QUrl>(QUrl::fromLocalFile("/p/Other/"))
                                              << "Project: None" << QStringList{} << "";
}

void tst_AgileTicketGeneratorSheet::currentProject()
{
    QFETCH(std::optional<QUrl>, root);
    QFETCH(QString, header);
    QFETCH(QStringList, tags);
    QFETCH(QString, line);
    fill();
    // Has to start before the sheet opens, because the line is printed while the sheet loads.
    Console::Capture console;
    open(root);
    QCOMPARE(text("projectLabel"), header);
    QCOMPARE(rowNames(singlePage()), tags);
    // Joining checks text and number at once: a second matching line would add a newline and fail,
    // and an empty expectation means that no such line was printed.
    QCOMPARE(console.lines().filter("Got current project").join('\n'), line);
    if (tags.isEmpty()) {
        QVERIFY(singlePage()->findChild<QWidget *>("noTagsPanel"));
        // The group mode must be blocked as well: with no tags there is nothing to add a group for
        // and nothing to generate.
        pickMode("tagGroupsMode");
        QVERIFY(!m_sheet->findChild<QToolButton *>("addGroupButton")->isEnabled());
        QVERIFY(!generateButton()->isEnabled());
    }
}

void tst_AgileTicketGeneratorSheet::sharedTagCountsAndTicketsAreTheProjectsOwn()
{
    fill();
    open(rootP);
    QCOMPARE(rowCount(singlePage(), "shared"), QString("2 files"));
    // Generate stays disabled until a tag is selected.
    QVERIFY(!generateButton()->isEnabled());
    clickToggle(singlePage(), "shared");
    QCOMPARE(text("selectedCount"), QString("Selected: 1"));
    QVERIFY(generateButton()->isEnabled());
    generateButton()->click();

    QCOMPARE(m_generated.size(), 1);
    // Q's x.swift also carries the tag; the tickets go into P, so it is left out.
    QCOMPARE(titles(), (QStringList{"Update a", "Update b"}));
    // One ticket per file, in file order, each with its own file as the main one. The title takes
    // the file's name without its suffix, so a.swift gives "Update a".
    QCOMPARE(m_generated.first().at(0)->mainFile(), QUrl("file:///p/P/a.swift"));
    QCOMPARE(m_generated.first().at(1)->mainFile(), QUrl("file:///p/P/b.swift"));
    // Generating also closes the sheet as accepted. The object outlives its closing, which is why
    // its result can still be read here.
    QVERIFY(!m_sheet->isVisible());
    QCOMPARE(m_sheet->result(), int(QDialog::Accepted));
    // The tickets are handed over without being inserted: the store counts none and the context
    // has no change to save. Keeping them is up to the receiver of the callback.
    QCOMPARE(m_store->count("AgileTicket"), 0);
    QVERIFY(!m_store->context().hasChanges());
}

void tst_AgileTicketGeneratorSheet::singleTagUsesTheFirstSelectedByName()
{
    fill();
    open(rootP);
    // Clicked in the opposite of name order, to tell the two apart. Were the first click to count,
    // beta {a} would give "Update a" alone; Alpha {a, b} gives two tickets.
    clickToggle(singlePage(), "beta");
    clickToggle(singlePage(), "Alpha");
    QCOMPARE(text("selectedCount"), QString("Selected: 2"));
    generateButton()->click();
    QCOMPARE(m_generated.size(), 1);
    QCOMPARE(titles(), (QStringList{"Update a", "Update b"}));   // Alpha's files; beta makes nothing
    // The default prompt goes through the same replacement as the title, with "a" put in for the
    // file.
    QCOMPARE(m_generated.first().first()->summary(),
             QString("Please update a to meet the new requirements. Include tests and documentation."));
}

void tst_AgileTicketGeneratorSheet::selectAllThenClear()
{
    fill();
    open(rootP);
    // Clear is enabled only while something is selected; it is checked before, during and after
    // the selection.
    QVERIFY(!button("clearButton")->isEnabled());
    button("selectAllButton")->click();
    QCOMPARE(text("selectedCount"), QString("Selected: 4"));
    for (const QString &name : rowNames(singlePage()))
        QVERIFY(isChecked(singlePage(), name));
    QVERIFY(button("clearButton")->isEnabled());
    button("clearButton")->click();
    QCOMPARE(text("selectedCount"), QString("Selected: 0"));
    QVERIFY(!button("clearButton")->isEnabled());
    QVERIFY(!generateButton()->isEnabled());
    for (const QString &name : rowNames(singlePage()))
        QVERIFY(!isChecked(singlePage(), name));
}

void tst_AgileTicketGeneratorSheet::reloadPrunesTheSelectionAndKeepsTheGroups()
{
    fill();
    open(rootP);
    clickToggle(singlePage(), "Alpha");
    clickToggle(singlePage(), "beta");
    clickToggle(cards().first(), "beta");
    // A copy taken before the deletion. Both reloads below must leave the groups equal to it,
    // deleted tag included.
    const QList<TagGroup> groups = m_sheet->groups();

    deleteTag("beta");
    reload(rootP);
    QCOMPARE(rowNames(singlePage()), (QStringList{"Alpha", "alpha2", "shared"}));
    QCOMPARE(text("selectedCount"), QString("Selected: 1"));
    QVERIFY(isChecked(singlePage(), "Alpha"));
    QCOMPARE(m_sheet->groups(), groups);
    // The group still holds the deleted beta, so it counts 1 tag, but no file can be found for it
    // any more. The single selection behaves differently and drops what is no longer listed.
    QCOMPARE(cards().first()->findChild<QLabel *>("groupCounts")->text(), QString("1 tag \u2022 0 files"));

    // Another root: P's tags are no longer listed.
    m_root->setValue(rootQ);
    // No detour over an empty root is needed here, since rootQ differs from the value set before.
    // Q lists only onlyQ and shared, so the selected Alpha is dropped.
    waitForLists();
    QCOMPARE(text("projectLabel"), QString("Project: Q"));
    QCOMPARE(text("selectedCount"), QString("Selected: 0"));
    QCOMPARE(m_sheet->groups(), groups);
}

void tst_AgileTicketGeneratorSheet::failedTagFetchLeavesNoSelection()
{
    fill();
    open(rootP);
    clickToggle(singlePage(), "Alpha");
    {
        // A connection of its own changes the database file beside the store. The enclosing block
        // ends the query and the handle before removeDatabase(), because Qt requires that no copy
        // of a connection is in use when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "hideTags");
        db.setDatabaseName(m_store->path());
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Renaming the table makes the next read of the tags fail, while the project tables stay
        // readable. That is why the header still says P at the end.
        QVERIFY(query.exec("ALTER TABLE \"FileTag\" RENAME TO \"FileTagGone\""));
    }
    QSqlDatabase::removeDatabase("hideTags");
    // Begins after the first load, so the error found below comes from the reload.
    Console::Capture console;
    reload(rootP);
    QVERIFY2(!console.lines().filter("SwiftData fetch FileTag error: ").isEmpty(), qPrintable(console.lines().join('\n')));
    QCOMPARE(text("selectedCount"), QString("Selected: 0"));
    // A failed read ends up looking like a project without tags: the panel appears and the earlier
    // selection of Alpha is gone.
    QVERIFY(singlePage()->findChild<QWidget *>("noTagsPanel"));
    QCOMPARE(text("projectLabel"), QString("Project: P"));
}

void tst_AgileTicketGeneratorSheet::groupCounts_data()
{
    // A card counts the files that all of its ticked tags share, not those of any one of them. It
    // is ready as soon as one tag is ticked, whatever the number of files.
    QTest::addColumn<QStringList>("ticks");
    QTest::addColumn<QString>("counts");
    QTest::addColumn<bool>("ready");
    QTest::newRow("none") << QStringList{} << "0 tags \u2022 0 files" << false;
    QTest::newRow("one tag") << QStringList{"Alpha"} << "1 tag \u2022 2 files" << true;
    QTest::newRow("one file") << QStringList{"beta"} << "1 tag \u2022 1 file" << true;
    // Alpha {a, b} and alpha2 {b, c} have only b in common, hence 1 file.
    QTest::newRow("shared file") << QStringList{"Alpha", "alpha2"} << "2 tags \u2022 1 file" << true;
    // beta {a} and alpha2 {b, c} have nothing in common: 0 files, yet ready, because readiness
    // looks at tags alone.
    QTest::newRow("nothing shared, still ready") << QStringList{"beta", "alpha2"} << "2 tags \u2022 0 files" << true;
    QTest::newRow("only the project's files") << QStringList{"shared"} << "1 tag \u2022 2 files" << true;
}

void tst_AgileTicketGeneratorSheet::groupCounts()
{
    QFETCH(QStringList, ticks);
    QFETCH(QString, counts);
    QFETCH(bool, ready);
    fill();
    open(rootP);
    pickMode("tagGroupsMode");
    QWidget *card = cards().first();
    for (const QString &name : ticks)
        clickToggle(card, name);
    QCOMPARE(card->findChild<QLabel *>("groupCounts")->text(), counts);
    // With a single group, Ready is 1 or 0, and the same flag decides whether the Generate and
    // Clear buttons are enabled.
    QCOMPARE(text("groupsSummary"), QString("Groups: 1 \u2022 Ready: %1").arg(ready ? 1 : 0));
    QCOMPARE(generateButton()->isEnabled(), ready);
    QCOMPARE(card->findChild<QPushButton *>("groupClearButton")->isEnabled(), ready);
}

void tst_AgileTicketGeneratorSheet::addAndRemoveGroupsRenumbers()
{
    fill();
    open(rootP);
    pickMode("tagGroupsMode");
    // A lone group cannot be removed, so its button is disabled until a second group exists.
    QVERIFY(!cards().first()->findChild<QToolButton *>("removeGroupButton")->isEnabled());
    m_sheet->findChild<QToolButton *>("addGroupButton")->click();
    QCOMPARE(cards().size(), 2);
    QCOMPARE(texts(groupsPage()->findChildren<QLabel *>("groupTitle")), (QStringList{"Group 1", "Group 2"}));
    for (QWidget *card : cards()) {
        QVERIFY(card->isVisible());   // at once, not only after the next event-loop turn
        QVERIFY(card->findChild<QToolButton *>("removeGroupButton")->isEnabled());
        QCOMPARE(card->findChild<QToolButton *>("removeGroupButton")->toolTip(), QString("Remove Group"));
    }
    // Ticked in the second card only, so the removal below shows which group's content survives.
    clickToggle(cards().at(1), "alpha2");
    QCOMPARE(text("groupsSummary"), QString("Groups: 2 \u2022 Ready: 1"));

    QCOMPARE(test::tagList(cards().at(1))->accessibleName(), QString("Group 2"));

    // Removes the unticked first group. The remaining one keeps its tick on alpha2 and becomes
    // Group 1: the number is its position and not a lasting name, and the list's accessible name
    // follows it.
    cards().first()->findChild<QToolButton *>("removeGroupButton")->click();
    QCOMPARE(cards().size(), 1);
    QCOMPARE(cards().first()->findChild<QLabel *>("groupTitle")->text(), QString("Group 1"));
    QCOMPARE(test::tagList(cards().first())->accessibleName(), QString("Group 1"));
    QVERIFY(isChecked(cards().first(), "alpha2"));
    QVERIFY(!cards().first()->findChild<QToolButton *>("removeGroupButton")->isEnabled());
    QCOMPARE(text("groupsSummary"), QString("Groups: 1 \u2022 Ready: 1"));

    // The last group stays.
    m_sheet->removeGroup(m_sheet->groups().first().id);
    // Calling removeGroup() directly, past the disabled button, must not take the last group
    // either.
    QCOMPARE(m_sheet->groups().size(), 1);
}

void tst_AgileTicketGeneratorSheet::groupsGenerateInOrder()
{
    fill();
    open(rootP);
    pickMode("tagGroupsMode");
    auto *add = m_sheet->findChild<QToolButton *>("addGroupButton");
    add->click();
    add->click();
    // Ticked as alpha2, then Alpha; the ticket title below still names them in name order.
    clickToggle(cards().at(0), "alpha2");
    clickToggle(cards().at(0), "Alpha");
    clickToggle(cards().at(1), "beta");
    clickToggle(cards().at(1), "alpha2");
    cards().at(2)->findChild<QPushButton *>("groupSelectAllButton")->click();
    // No file carries all four tags: beta has only a, which alpha2 {b, c} lacks. So four tags give
    // 0 files.
    QCOMPARE(cards().at(2)->findChild<QLabel *>("groupCounts")->text(), QString("4 tags \u2022 0 files"));
    cards().at(2)->findChild<QPushButton *>("groupClearButton")->click();
    clickToggle(cards().at(2), "shared");
    generateButton()->click();

    // Three ready groups come in one call with two tickets: each group gives at most one, and the
    // group of beta and alpha2, sharing no file, gives none.
    QCOMPARE(m_generated.size(), 1);
    // Names in name order; the group of beta and alpha2 shares no file.
    QCOMPARE(titles(), (QStringList{"Update Alpha & alpha2", "Update shared"}));
    // b is the only file that Alpha and alpha2 share, so it becomes the main file.
    QCOMPARE(m_generated.first().at(0)->mainFile(), QUrl("file:///p/P/b.swift"));
    // Sorted first, so the test fixes which files belong to the ticket and not their order.
    QList<QUrl> files = m_generated.first().at(1)->associatedFilesArray();
    std::sort(files.begin(), files.end());
    QCOMPARE(files, (QList<QUrl>{QUrl("file:///p/P/a.swift"), QUrl("file:///p/P/b.swift")}));
    QVERIFY(!m_sheet->isVisible());
}

void tst_AgileTicketGeneratorSheet::staleGroupGivesAnEmptyList()
{
    fill();
    open(rootP);
    pickMode("tagGroupsMode");
    clickToggle(cards().first(), "beta");
    deleteTag("beta");
    reload(rootP);
    // Ready counts the ticked tags that the group remembers, so the deleted beta keeps the group
    // ready and Generate enabled.
    QCOMPARE(text("groupsSummary"), QString("Groups: 1 \u2022 Ready: 1"));
    QVERIFY(generateButton()->isEnabled());
    generateButton()->click();
    // The callback is still called once, with an empty list, and the sheet closes. A receiver has
    // to cope with an empty list.
    QCOMPARE(m_generated.size(), 1);
    QVERIFY(m_generated.first().isEmpty());
    QVERIFY(!m_sheet->isVisible());
}

void tst_AgileTicketGeneratorSheet::modeSwitchesKeepSelectionAndGroups()
{
    fill();
    open(rootP);
    clickToggle(singlePage(), "Alpha");
    pickMode("tagGroupsMode");
    QVERIFY(groupsPage()->isVisible());
    QVERIFY(!singlePage()->isVisible());
    // Generate follows the mode on show: Alpha is still selected on the other page, but that does
    // not count here.
    QVERIFY(!generateButton()->isEnabled());   // no group is ready yet
    clickToggle(cards().first(), "beta");
    pickMode("singleTagMode");
    QVERIFY(singlePage()->isVisible());
    // Hiding the page keeps its selection, and the tick on beta made in the card has not leaked
    // into it: the count below stays 1.
    QVERIFY(isChecked(singlePage(), "Alpha"));
    QCOMPARE(text("selectedCount"), QString("Selected: 1"));
    pickMode("tagGroupsMode");
    QVERIFY(isChecked(cards().first(), "beta"));
    QCOMPARE(m_sheet->mode(), AgileTicketGeneratorMode::tagGroups);
}

void tst_AgileTicketGeneratorSheet::templatesGoThroughAsTyped()
{
    fill();
    open(rootP);
    auto *title = m_sheet->findChild<QLineEdit *>("titleTemplateField");
    auto *prompt = m_sheet->findChild<QPlainTextEdit *>("promptTemplateEditor");
    // The field starts with the default template as real text; the placeholder only shows once the
    // field is empty and is never used in its stead.
    QCOMPARE(title->text(), QString("Update ###name###"));
    QCOMPARE(title->placeholderText(), QString("e.g. Update ###name###"));
    title->clear();
    prompt->clear();
    clickToggle(singlePage(), "beta");
    QVERIFY(generateButton()->isEnabled());
    generateButton()->click();
    // One ticket with an empty title, which is not the same as no ticket: empty templates do not
    // block generation.
    QCOMPARE(titles(), QStringList{""});
    QCOMPARE(m_generated.first().first()->summary(), QString());

    // titles() reads the first call, so the earlier result has to go before the second round.
    // open() then makes a new window and a new sheet.
    m_generated.clear();
    open(rootP);
    // Only the placeholder is replaced, and the spaces around the text stay: beta's single file
    // turns it into "  Fix a ".
    m_sheet->findChild<QLineEdit *>("titleTemplateField")->setText("  Fix ###name### ");
    // A prompt without a placeholder is passed on unchanged, with its leading tab and its final
    // newline.
    m_sheet->findChild<QPlainTextEdit *>("promptTemplateEditor")->setPlainText("\tno placeholder\n");
    clickToggle(singlePage(), "beta");
    generateButton()->click();
    QCOMPARE(titles(), QStringList{"  Fix a "});
    QCOMPARE(m_generated.first().first()->summary(), QString("\tno placeholder\n"));
}

void tst_AgileTicketGeneratorSheet::cancelGeneratesNothing()
{
    fill();
    open(rootP);
    clickToggle(singlePage(), "Alpha");
    button("cancelButton")->click();
    // Not even an empty list is handed over, unlike the generation from a stale group.
    QVERIFY(m_generated.isEmpty());
    QVERIFY(!m_sheet->isVisible());
    QCOMPARE(m_sheet->result(), int(QDialog::Rejected));
}

void tst_AgileTicketGeneratorSheet::emptyStore()
{
    // Without fill() there is no project to fall back to, so the header says None.
    open(std::nullopt);
    QCOMPARE(text("projectLabel"), QString("Project: None"));
    QVERIFY(!generateButton()->isEnabled());
    auto *single = singlePage()->findChild<QWidget *>("noTagsPanel");
    QVERIFY(single);
    QCOMPARE(single->findChild<QLabel *>("noTagsPanelTitle")->text(), QString("No Tags"));
    QCOMPARE(single->findChild<QLabel *>("noTagsPanelDescription")->text(),
             QString("Create tags in this project to generate tickets."));
    QCOMPARE(text("selectedCount"), QString("Selected: 0"));

    pickMode("tagGroupsMode");
    auto *groups = groupsPage()->findChild<QWidget *>("noGroupTagsPanel");
    QVERIFY(groups->isVisible());
    QCOMPARE(groups->findChild<QLabel *>("noGroupTagsPanelDescription")->text(),
             QString("Create tags in this project to build tag groups."));
    QVERIFY(cards().isEmpty());
    QVERIFY(!m_sheet->findChild<QToolButton *>("addGroupButton")->isEnabled());
    // The sheet's one group is still there and counted, although no card shows it while there are
    // no tags.
    QCOMPARE(text("groupsSummary"), QString("Groups: 1 \u2022 Ready: 0"));
    QVERIFY(!generateButton()->isEnabled());
}

void tst_AgileTicketGeneratorSheet::showsLoadingUntilTheListsArrive()
{
    fill();
    // Built by hand instead of through open(), because the spy must be connected before the first
    // show and the loading state must be checked before the event loop turns.
    m_window = std::make_unique<QWidget>();
    ViewEnvironment::setValue(m_window.get(), ViewEnvironment::modelContextKey, &m_store->context());
    ProjectRootURLKey::publish(m_window.get())->setValue(rootP);
    m_window->show();
    m_sheet = new AgileTicketGeneratorSheet([](const QList<AgileTicket *> &) {}, m_window.get());
    QSignalSpy filled(m_sheet.data(), &AgileTicketGeneratorSheet::listsFilled);
    m_sheet->show();
    // Shown at once, its lists loading: no row yet, nothing to pick or generate.
    QVERIFY(m_sheet->isVisible() && m_sheet->isLoading());
    // The project is known at once; only the tags are still to come.
    QCOMPARE(text("projectLabel"), QString("Project: P"));
    QVERIFY(m_sheet->findChild<QLabel *>("singleTagLoading")->isVisible());
    QCOMPARE(m_sheet->findChild<QLabel *>("singleTagLoading")->text(), QString("Loading Tags\u2026"));
    QVERIFY(rowNames(singlePage()).isEmpty());
    const QWidget *noTags = singlePage()->findChild<QWidget *>("noTagsPanel");
    // The panel may be absent or hidden, but must not show: until the read has ended, nobody can
    // say that there are no tags.
    QVERIFY(!noTags || !noTags->isVisible());
    QVERIFY(!button("selectAllButton")->isEnabled() && !generateButton()->isEnabled());
    test::maybeSaveScreenshot(m_sheet, "AgileTicketGeneratorSheet-loading.png");

    // Filled means in place: the list already has the room the loading line left.
    const QScrollArea *column = m_sheet->findChild<QScrollArea *>("singleTagList");
    QRect filledAt;
    // Called directly when the signal is emitted, so it notes the column's place at that very
    // moment and not after a later layout.
    connect(m_sheet.data(), &AgileTicketGeneratorSheet::listsFilled, column, [&] { filledAt = column->geometry(); });
    // Runs the event loop until the lists are filled and gives false if they do not come in time.
    QVERIFY(filled.wait());
    QVERIFY(!m_sheet->isLoading());
    QVERIFY(!m_sheet->findChild<QLabel *>("singleTagLoading")->isVisible());
    // Carries out any layout still pending. If the column would move or grow after the signal, the
    // comparison below shows it.
    singlePage()->layout()->activate();
    QCOMPARE(filledAt, column->geometry());
    QCOMPARE(rowNames(singlePage()), (QStringList{"Alpha", "alpha2", "beta", "shared"}));
    QVERIFY(button("selectAllButton")->isEnabled());
}

// The sheet goes while its read is under way: nothing of the read reaches it.
void tst_AgileTicketGeneratorSheet::closedWhileLoading()
{
    fill();
    open(rootP);
    // First lets one more load run to its end; the next line then starts another. The event loop
    // does not turn in between, so that load is still under way when the sheet is deleted.
    reload(std::nullopt);
    m_root->setValue(rootP);
    QVERIFY(m_sheet->isLoading());
    delete m_sheet;
    // Lets calls already queued run out, so one that still reached for the deleted sheet would do
    // so within this test.
    QVERIFY(test::waitForQueuedCalls());
    QVERIFY(!m_sheet);
}

// The sheet goes while its reader is held inside the link read: the close
// does not wait for the read, and the read ends later without reaching it.
void tst_AgileTicketGeneratorSheet::closesWithoutWaitingForItsLinkRead()
{
    fill();
    // The read's two halves run on two threads: only the first link of either
    // is held, and the other half reads on.
    test::LinkReadHold hold;
    // Not open(), which would wait for lists that cannot arrive while the reader is held. The hold
    // has to exist before the load starts.
    openLoading(rootP);
    QVERIFY(hold.waitUntilHeld());
    // Deletes the sheet while the reader is still held, and the hold is released only afterwards.
    // If the destructor waited for the read, the hold would last until its timeout, which the
    // final check reports.
    delete m_sheet;
    hold.letGo();
    QVERIFY(!m_sheet);
    // The read outlives the sheet and still uses the store, so the test waits for it to end before
    // cleanup() takes the store away.
    waitForRetainedWork(m_store->container());
    QVERIFY(test::waitForQueuedCalls());
    QVERIFY2(!hold.heldUntilTimeout(), "closing the sheet waited for its read");
}

// The window's context holds a change the store lacks yet: the counts are its.
void tst_AgileTicketGeneratorSheet::unsavedLinksAreCounted()
{
    fill();
    // beta is saved with only a and now gets Alpha's a and b, without a save. A count taken from
    // the database alone would say 1 file.
    m_tags.value("beta")->setFiles(m_tags.value("Alpha")->files());
    QVERIFY(m_store->context().hasChanges());
    open(rootP);
    QCOMPARE(rowCount(singlePage(), "beta"), QString("2 files"));
}

// What a pointer or the keyboard does on a row, in the Single Tag list or a
// group's card, and which rows end up checked there.
void tst_AgileTicketGeneratorSheet::rowInput_data()
{
    // Steps run in order within one row. The checked names must be given in the order of the list,
    // since they are gathered row by row.
    QTest::addColumn<bool>("inGroup");
    QTest::addColumn<QStringList>("steps");   // click:<name>, end:<name> (on its count), drag:<from>:<to>, key:<name>, down
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QString>("label");       // the selection's count, or the card's counts
    QTest::newRow("click checks that row only") << false << QStringList{"click:alpha2"} << QStringList{"alpha2"}
                                                << "Selected: 1";
    QTest::newRow("click on its count") << false << QStringList{"end:shared"} << QStringList{"shared"} << "Selected: 1";
    QTest::newRow("second click unchecks") << false << QStringList{"click:beta", "click:Alpha", "click:beta"}
                                           << QStringList{"Alpha"} << "Selected: 1";
    // Press and release must hit the same row to count as a click, so neither Alpha nor beta is
    // checked.
    QTest::newRow("press on one row, release on another") << false << QStringList{"drag:Alpha:beta"} << QStringList{}
                                                          << "Selected: 0";
    QTest::newRow("Space on the current row") << false << QStringList{"key:alpha2"} << QStringList{"alpha2"}
                                              << "Selected: 1";
    // "key:Alpha" checks Alpha, "down" moves on to alpha2, and the "key:" without a name presses
    // Space on whichever row is current, so both end up checked.
    QTest::newRow("Down, then Space") << false << QStringList{"key:Alpha", "down", "key:"} << QStringList{"Alpha", "alpha2"}
                                      << "Selected: 2";
    QTest::newRow("click in a card") << true << QStringList{"click:Alpha", "click:alpha2"}
                                     << QStringList{"Alpha", "alpha2"} << "2 tags \u2022 1 file";
    QTest::newRow("Space in a card") << true << QStringList{"key:beta"} << QStringList{"beta"} << "1 tag \u2022 1 file";
}

void tst_AgileTicketGeneratorSheet::rowInput()
{
    QFETCH(bool, inGroup);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, checked);
    QFETCH(QString, label);
    fill();
    open(rootP);
    if (inGroup)
        pickMode("tagGroupsMode");
    QWidget *scope = inGroup ? cards().first() : singlePage();
    // The list that is not touched; at the end none of its rows may be checked.
    QWidget *other = inGroup ? singlePage() : cards().first();
    AgileTicketGeneratorTagList *list = test::tagList(scope);
    // Mouse events go to the viewport, where the rows are drawn, and visualRect() is in its
    // coordinates; key events go to the list itself.
    QWidget *viewport = list->viewport();
    for (const QString &step : steps) {
        const QStringList parts = step.split(':');
        // A step without a name, such as "down", has no row and an empty rectangle; its branch
        // uses neither.
        const QModelIndex row = parts.size() > 1 ? test::tagRow(scope, parts[1]) : QModelIndex();
        const QRect rect = list->visualRect(row);
        if (parts[0] == "click") {
            test::clickTagRow(scope, row);
        } else if (parts[0] == "end") {
            // Two pixels in from the row's right edge, where its count stands: the whole row takes
            // the click, not just the box or the name.
            QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(rect.right() - 2, rect.center().y()));
        } else if (parts[0] == "drag") {
            QTest::mousePress(viewport, Qt::LeftButton, {}, rect.center());
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, list->visualRect(test::tagRow(scope, parts[2])).center());
        } else if (parts[0] == "key") {
            list->setFocus();
            // Without a valid row the current one is kept, so a "key:" step can follow "down".
            if (row.isValid())
                list->setCurrentIndex(row);
            QTest::keyClick(list, Qt::Key_Space);
        } else if (parts[0] == "down") {
            QTest::keyClick(list, Qt::Key_Down);
        }
    }
    QStringList shown;
    for (const QString &name : rowNames(scope)) {
        if (isChecked(scope, name))
            shown.append(name);
    }
    QCOMPARE(shown, checked);
    for (const QString &name : rowNames(other))
        QVERIFY2(!isChecked(other, name), qPrintable(name));
    if (inGroup) {
        QCOMPARE(scope->findChild<QLabel *>("groupCounts")->text(), label);
        // Ticks in a card belong to its group and leave the Single Tag selection empty.
        QCOMPARE(m_sheet->selectedTagIDs().size(), 0);
    } else {
        QCOMPARE(text("selectedCount"), label);
        QCOMPARE(m_sheet->selectedTagIDs().size(), checked.size());
    }
}

// The lists show all their rows inside a scrolling column: Page Up and Page
// Down move the current row by as many rows as the column shows, and keep it
// in view, in the Single Tag list and in a card.
void tst_AgileTicketGeneratorSheet::pageKeysMoveByWhatTheColumnShows_data()
{
    QTest::addColumn<bool>("inGroup");
    QTest::addColumn<QString>("column");
    QTest::newRow("Single Tag") << false << "singleTagList";
    QTest::newRow("a card") << true << "groupList";
}

void tst_AgileTicketGeneratorSheet::pageKeysMoveByWhatTheColumnShows()
{
    QFETCH(bool, inGroup);
    QFETCH(QString, column);
    test::CacheStore &s = *m_store;
    ProjectFile *a = s.file(s.project("P", urlString(rootP)), "a.swift");
    const int tags = 60;
    // The numbers are padded to two digits, tag00 to tag59, so name order and number order agree
    // and row 7 is tag07. All of them carry the one file, which puts them into P's list.
    for (int i = 0; i < tags; ++i)
        s.tag(QString("tag%1").arg(i, 2, 10, QChar('0')), {a});
    s.save();
    open(rootP);
    if (inGroup)
        pickMode("tagGroupsMode");
    AgileTicketGeneratorTagList *list = test::tagList(inGroup ? cards().first() : singlePage());
    const QScrollArea *area = m_sheet->findChild<QScrollArea *>(column);
    QVERIFY(list && area && area->isVisible());
    // The page just shown scrolls once its column is laid out.
    QTRY_VERIFY(area->verticalScrollBar()->maximum() > 0);
    // Counts whole rows only: a column 300 pixels high with rows of 24 would give 12.
    const int page = area->viewport()->height() / list->visualRect(list->model()->index(0, 0)).height();
    // Guards the steps below: a page of one row could not be told from an arrow key, and two pages
    // down must end well before the last row.
    QVERIFY2(page >= 2 && 3 * page < tags, qPrintable(QString::number(page)));
    // The list is as tall as all its rows, so a row inside it may still be scrolled out of sight.
    // The rectangle is mapped to the scroll area's viewport and has to lie there as a whole.
    const auto currentInView = [&] {
        const QRect row = list->visualRect(list->currentIndex());
        return area->viewport()->rect().contains(QRect(list->viewport()->mapTo(area->viewport(), row.topLeft()), row.size()));
    };
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0));
    // With a page of 12 rows the current row goes 0, 12, 24, 12, 0, and the last Page Up stays at
    // 0 instead of leaving the list.
    const QList<std::pair<Qt::Key, int>> steps{
        {Qt::Key_PageDown, page}, {Qt::Key_PageDown, 2 * page}, {Qt::Key_PageUp, page}, {Qt::Key_PageUp, 0},
        {Qt::Key_PageUp, 0},
    };
    for (const auto &[key, row] : steps) {
        QTest::keyClick(list, key);
        QCOMPARE(list->currentIndex().row(), row);
        QVERIFY(currentInView());
    }
    // Near the end a page goes as far as the last row.
    list->setCurrentIndex(list->model()->index(tags - 2, 0));
    // From the last row but one, a full page would go past the end; the current row stops at row
    // 59 of 60 rows numbered from 0.
    QTest::keyClick(list, Qt::Key_PageDown);
    QCOMPARE(list->currentIndex().row(), tags - 1);
    QVERIFY(currentInView());
}

// Select All and Clear of one card check and clear its rows, and no other's.
void tst_AgileTicketGeneratorSheet::groupSelectAllChecksOnlyItsRows()
{
    fill();
    open(rootP);
    pickMode("tagGroupsMode");
    m_sheet->findChild<QToolButton *>("addGroupButton")->click();
    QWidget *first = cards().at(0);
    QWidget *second = cards().at(1);
    // Pressed in the second card, so a mix-up with the first card or with the Single Tag list
    // would show in the loop below.
    second->findChild<QPushButton *>("groupSelectAllButton")->click();
    for (const QString &name : rowNames(second)) {
        QVERIFY2(isChecked(second, name), qPrintable(name));
        QVERIFY2(!isChecked(first, name), qPrintable(name));
        QVERIFY2(!isChecked(singlePage(), name), qPrintable(name));
    }
    // All four tags are ticked, but no file carries them all, so the count of files is 0.
    QCOMPARE(second->findChild<QLabel *>("groupCounts")->text(), QString("4 tags \u2022 0 files"));
    second->findChild<QPushButton *>("groupClearButton")->click();
    for (const QString &name : rowNames(second))
        QVERIFY2(!isChecked(second, name), qPrintable(name));
    QCOMPARE(second->findChild<QLabel *>("groupCounts")->text(), QString("0 tags \u2022 0 files"));
}

// The rows as drawn: a check mark where the tag is checked, its name, and
// its count at the row's end.
void tst_AgileTicketGeneratorSheet::rowsShowTheirCheckNameAndCount()
{
    fill();
    open(rootP);
    clickToggle(singlePage(), "Alpha");
    QVERIFY(QTest::qWaitForWindowExposed(m_sheet));
    AgileTicketGeneratorTagList *list = test::tagList(singlePage());
    const QImage image = list->viewport()->grab().toImage();
    // The grabbed image is in device pixels and the row rectangles in logical ones, so cuts are
    // scaled by this ratio.
    const qreal ratio = image.devicePixelRatio();
    // Cuts the stretch between two horizontal offsets out of a tag's row. The cuts are equally
    // high, so equal offsets give pictures of the same size that can be compared.
    const auto part = [&](const QString &name, int from, int to) {
        const QRect row = list->visualRect(test::tagRow(singlePage(), name));
        const QRect rect(row.left() + from, row.top(), to - from, row.height() - 6);
        return image.copy(QRect((rect.topLeft() * ratio), rect.size() * ratio));
    };
    // Takes the top left pixel as the background and looks for one that differs. It says that
    // something was drawn, not what.
    const auto inked = [](const QImage &picture) {
        const QRgb background = picture.pixel(0, 0);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (picture.pixel(x, y) != background)
                    return true;
            }
        }
        return false;
    };
    // The tests below cut three parts from a row: the box in the first 18 pixels, the name from 22
    // to 60, and the count in the last 60.
    const int width = list->viewport()->width();
    // Alpha and alpha2 both carry two files: the same count, drawn alike.
    QVERIFY(inked(part("alpha2", width - 60, width)));
    // Equal pictures alone would prove little, as two blank cuts are equal too; the check before
    // this one makes sure that something is drawn.
    QCOMPARE(part("Alpha", width - 60, width), part("alpha2", width - 60, width));
    // "1 files" against "2 files": the drawn count has to differ along with the number.
    QVERIFY(part("beta", width - 60, width) != part("alpha2", width - 60, width));
    // The box: checked for Alpha only; beta's and shared's alike.
    QVERIFY(part("Alpha", 0, 18) != part("beta", 0, 18));
    QCOMPARE(part("shared", 0, 18), part("beta", 0, 18));
    // The names.
    QVERIFY(inked(part("beta", 22, 60)));
    QVERIFY(part("beta", 22, 60) != part("shared", 22, 60));
}

// A tag's unsaved list of files, newest first: a group's count still finds
// every file the group's tags share.
void tst_AgileTicketGeneratorSheet::groupCountOfUnsavedLinksInAnyOrder()
{
    fill();
    // Gives a, b, b, c: Alpha and alpha2 both have b.
    QList<ProjectFile *> files = m_tags.value("Alpha")->files() + m_tags.value("alpha2")->files();
    // Sorting by descending row puts the latest file first and also brings the two entries of b
    // together, as std::unique() only drops neighbours that are equal. Three files remain.
    std::sort(files.begin(), files.end(), [](const ProjectFile *one, const ProjectFile *other) {
        return one->persistentModelID().row() > other->persistentModelID().row();
    });
    files.erase(std::unique(files.begin(), files.end()), files.end());
    QCOMPARE(files.size(), 3);
    m_tags.value("beta")->setFiles(files);   // c, b, a
    open(rootP);
    pickMode("tagGroupsMode");
    clickToggle(cards().first(), "beta");
    clickToggle(cards().first(), "alpha2");
    // beta's unsaved c, b, a and alpha2's b, c share two files. With the saved beta {a} the count
    // would be 0, and a comparison that expects both lists in ascending order could miss some.
    QCOMPARE(cards().first()->findChild<QLabel *>("groupCounts")->text(), QString("2 tags \u2022 2 files"));
}

void tst_AgileTicketGeneratorSheet::screenshots()
{
    fill();
    open(rootP);
    clickToggle(singlePage(), "Alpha");
    clickToggle(singlePage(), "shared");
    QVERIFY(QTest::qWaitForWindowExposed(m_sheet));
    test::maybeSaveScreenshot(m_sheet, "AgileTicketGeneratorSheet-single.png");
    // The picture: P's four tags, every row whole inside the sheet, the two
    // ticked ones counted, and the button that generates from them.
    const auto wholeInSheet = [this](const QWidget *widget) {
        // isVisible() stays true for a widget that its parent clips, so its rectangle is also
        // mapped to the sheet and has to lie inside it.
        return widget->isVisible()
            && m_sheet->rect().contains(QRect(widget->mapTo(m_sheet, QPoint()), widget->size()));
    };
    QCOMPARE(rowNames(singlePage()), (QStringList{"Alpha", "alpha2", "beta", "shared"}));
    const AgileTicketGeneratorTagList *list = test::tagList(singlePage());
    // Rows are items of a view and not widgets, so wholeInSheet() cannot take them; their
    // rectangles are mapped from the list's viewport.
    for (const QString &name : rowNames(singlePage())) {
        const QRect row = list->visualRect(test::tagRow(singlePage(), name));
        QVERIFY2(list->isVisible() && m_sheet->rect().contains(QRect(list->viewport()->mapTo(m_sheet, row.topLeft()), row.size())),
                 qPrintable(name));
    }
    QVERIFY(isChecked(singlePage(), "Alpha") && isChecked(singlePage(), "shared"));
    QVERIFY(!isChecked(singlePage(), "beta"));
    QCOMPARE(text("selectedCount"), QString("Selected: 2"));
    QVERIFY(wholeInSheet(generateButton()) && generateButton()->isEnabled());

    pickMode("tagGroupsMode");
    m_sheet->findChild<QToolButton *>("addGroupButton")->click();
    // The first card shares only b between its two tags, which gives 1 file; the second has one
    // tag with P's a and b, which gives 2.
    clickToggle(cards().at(0), "Alpha");
    clickToggle(cards().at(0), "alpha2");
    clickToggle(cards().at(1), "shared");
    test::maybeSaveScreenshot(m_sheet, "AgileTicketGeneratorSheet-groups.png");
    // Two numbered cards, each with its own ticks and counts, both ready.
    QCOMPARE(cards().size(), 2);
    QCOMPARE(texts(groupsPage()->findChildren<QLabel *>("groupTitle")), (QStringList{"Group 1", "Group 2"}));
    QCOMPARE(cards().at(0)->findChild<QLabel *>("groupCounts")->text(), QString("2 tags \u2022 1 file"));
    QCOMPARE(cards().at(1)->findChild<QLabel *>("groupCounts")->text(), QString("1 tag \u2022 2 files"));
    QCOMPARE(text("groupsSummary"), QString("Groups: 2 \u2022 Ready: 2"));
    QVERIFY(wholeInSheet(cards().at(0)->findChild<QLabel *>("groupTitle")));
    QVERIFY(wholeInSheet(generateButton()) && generateButton()->isEnabled());
}

// Supplies the program's entry point for this class. The moc output is included below it because a
// class with Q_OBJECT is defined in a source file and not in a header.
DOVERAZ_TEST_MAIN(tst_AgileTicketGeneratorSheet)
#include "tst_AgileTicketGeneratorSheet.moc"
