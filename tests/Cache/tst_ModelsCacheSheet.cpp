#include "CacheStore.h"

#include "Doveraz/Cache/ActiveProjectBadge.h"
#include "Doveraz/Cache/CacheFilterBar.h"
#include "Doveraz/Cache/CacheFilter.h"
#include "Doveraz/Cache/CacheListRows.h"
#include "Doveraz/Cache/FilterTagChip.h"
#include "Doveraz/Cache/ModelsCacheSheet.h"
#include "Doveraz/Cache/TagChip.h"
#include "Doveraz/Cache/CacheSnapshot.h"
#include "Doveraz/Chat/Views/MarkdownBuildQueue.h"
#include "Platform/UI/VirtualRowList.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/TaskUtils.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/RetainedWork.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/EventCounter.h"
#include "support/LinkReadHold.h"
#include "support/Screenshot.h"
#include "support/StoreWriteLock.h"
#include "support/TestMain.h"
#include "support/TurnsShared.h"

#include <QAbstractScrollArea>
#include <QDir>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>

using namespace doveraz;

// The sheet on a real store file, driven through its widgets.
class tst_ModelsCacheSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyStore();
    void saysSoWhileLoading();
    void closedDuringItsRead();
    void closesWithoutWaitingForItsLinkRead();
    void closedDuringItsClearStillClears();
    void clearedDuringItsRead();
    void tagsWithoutProjects();
    void isActive_data();
    void isActive();
    void expandAndCollapse();
    void searchOpensMatchesAndClearFiltersKeepsThem();
    void projectRowFollowsItsStateAndTheRoot();
    void clearFiltersOpensNoRow();
    void filteredRowsAndChips_data();
    void filteredRowsAndChips();
    void filterTagDeletedElsewhereIsDroppedOnRefresh();
    void filterChipDrawsItsName_data();
    void filterChipDrawsItsName();
    void filterChipMeasuresItsNameAgainInANewFont();
    void newTagFromTheHeader();
    void keepsItsSizeWhileTaggingAndFiltering();
    void clearAllCascades();
    void clearAllThatFailsChangesNothing();
    void editsDuringAClearDoNotWaitForIt();
    void refreshShowsAnEditWhoseSaveWaitedForTheStore();
    void asANewUser();
    void cardsFadingInAreNeverDarker();
    void manyChipsLeaveTurnsToOtherWork();
    void chipsAndTextsNeverShareATurn();
    void chipsPausedForALoadComeAfterIt();
    void placedChipsStayWhileMoreJoin();
    void aCacheLargerThanItsScreensEndsWhole();
    void projectRowsOfAPartWithoutTheirFilesAreMadeAgain();
    void rowTextsAreSelectableByMouse_data();
    void rowTextsAreSelectableByMouse();

private:
    Project *fillShop();
    std::unique_ptr<ModelsCacheSheet> showSheet(const QUrl &root = {});
    QStringList rowTitles(ModelsCacheSheet &sheet) const;
    FilterTagChip *chip(QWidget &sheet, const QString &name) const;
    void waitForRows(ModelsCacheSheet &sheet) const;
    static bool clearFiltersShown(ModelsCacheSheet &sheet);
    void clearThroughConfirmation(ModelsCacheSheet &sheet, bool wait = true);
    // The store closed (after what it waits for) and opened again: its
    // projects, files and tags.
    QList<int> countsOnceClosed();

    std::unique_ptr<test::CacheStore> m_store;
    QTemporaryDir m_folders;
};

void tst_ModelsCacheSheet::initTestCase()
{
    ViewAnimation::setEnabled(false);
}

void tst_ModelsCacheSheet::init()
{
    m_store = std::make_unique<test::CacheStore>();
}

void tst_ModelsCacheSheet::cleanup()
{
    m_store.reset();
}

Project *tst_ModelsCacheSheet::fillShop()
{
    test::CacheStore &s = *m_store;
    QDir(m_folders.path()).mkpath("shop");
    Project *shop = s.project("Shop", urlString(fileUrl(m_folders.filePath("shop"))));
    ProjectFile *cart = s.file(shop, "Cart.swift");
    ProjectFile *readme = s.file(shop, "README.md");
    s.file(shop, "app.swift");
    Project *notes = s.project("Notes", "file:///w/notes/");
    s.file(notes, "todo.txt");
    s.project("Empty", "file:///w/empty/");
    s.tag("docs", {readme});
    s.tag("ui", {cart});
    s.save();
    return shop;
}

std::unique_ptr<ModelsCacheSheet> tst_ModelsCacheSheet::showSheet(const QUrl &root)
{
    auto sheet = std::make_unique<ModelsCacheSheet>(root, m_store->context());
    sheet->resize(760, 720);
    sheet->show();   // the first show loads the lists, on a worker
    if (!QTest::qWaitFor([&sheet] { return !sheet->isLoading(); }, 20000))
        qWarning("the sheet is still loading");
    waitForRows(*sheet);
    return sheet;
}

void tst_ModelsCacheSheet::waitForRows(ModelsCacheSheet &sheet) const
{
    // The list builds the rows of a change over a few turns, and the rows
    // make the list for the next change ready after it.
    const auto *list = sheet.findChild<VirtualRowList *>("cacheList");
    const auto *rows = sheet.findChild<CacheListRows *>();
    if (!QTest::qWaitFor([list, rows] { return !list->isBuilding() && !rows->isPreparingRows(); }, 20000))
        qWarning("the list is still building rows");
}

QStringList tst_ModelsCacheSheet::rowTitles(ModelsCacheSheet &sheet) const
{
    waitForRows(sheet);
    QStringList titles;
    for (const QWidget *row : sheet.findChildren<QWidget *>("projectRow"))
        if (!row->isHidden())
            titles.append(row->property("projectTitle").toString());
    return titles;
}

// The columns of a widget's picture where something stands out from the fill
// at its right edge.
static QSet<int> inkColumns(const QImage &image)
{
    const QColor fill = image.pixelColor(image.width() - 4, image.height() / 2);
    QSet<int> columns;
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 4; y < image.height() - 4; ++y) {
            const QColor c = image.pixelColor(x, y);
            if (std::max({std::abs(c.red() - fill.red()), std::abs(c.green() - fill.green()),
                          std::abs(c.blue() - fill.blue())}) > 60) {
                columns.insert(x);
                break;
            }
        }
    }
    return columns;
}

FilterTagChip *tst_ModelsCacheSheet::chip(QWidget &sheet, const QString &name) const
{
    for (FilterTagChip *c : sheet.findChildren<FilterTagChip *>())
        if (c->property("tagName").toString() == name)
            return c;
    return nullptr;
}

bool tst_ModelsCacheSheet::clearFiltersShown(ModelsCacheSheet &sheet)
{
    const auto *button = sheet.findChild<QPushButton *>("clearFiltersButton");
    return button && button->isVisible();
}

void tst_ModelsCacheSheet::clearThroughConfirmation(ModelsCacheSheet &sheet, bool wait)
{
    auto *clear = sheet.findChild<QPushButton *>("clearCacheButton");
    QVERIFY(clear && clear->isEnabled());
    clear->click();
    auto *confirm = sheet.findChild<QMessageBox *>("clearCacheConfirm");
    QVERIFY(confirm);
    QCOMPARE(confirm->text(), QString("This will permanently delete all cached projects, files, and tags. "
                                      "This action cannot be undone."));
    QSignalSpy finished(&sheet, &ModelsCacheSheet::clearFinished);
    confirm->findChild<QPushButton *>("confirmClearButton")->click();
    if (!wait)
        return;
    QVERIFY(finished.wait(20000));
    QVERIFY(!sheet.isLoading());
}

QList<int> tst_ModelsCacheSheet::countsOnceClosed()
{
    m_store->reopen();
    test::waitForQueuedCalls();
    return {m_store->count("Project"), m_store->count("ProjectFile"), m_store->count("FileTag")};
}

void tst_ModelsCacheSheet::emptyStore()
{
    auto sheet = showSheet();
    QVERIFY(sheet->isCacheEmpty());
    QVERIFY(sheet->findChild<QWidget *>("emptyCacheOverlay")->isVisible());
    QVERIFY(!sheet->findChild<QWidget *>("tagFilterBar")->isVisible());
    QCOMPARE(sheet->findChild<QLabel *>("projectsHeader")->text(), QString("Projects (0)"));
    QCOMPARE(sheet->findChild<QLabel *>("tagsHeader")->text(), QString("Tags (0)"));
    QVERIFY(!sheet->findChild<QPushButton *>("clearCacheButton")->isEnabled());
    QVERIFY(sheet->findChild<QPushButton *>("refreshButton")->isEnabled());

    // Blank search: neither "No results" nor "No matching tags".
    sheet->findChild<QLineEdit *>("searchField")->setText("   ");
    waitForRows(*sheet);
    QVERIFY(!sheet->findChild<QWidget *>("noResultsPanel"));
    QVERIFY(!sheet->findChild<QWidget *>("noMatchingTagsPanel"));
    sheet->findChild<QLineEdit *>("searchField")->setText("zz");
    waitForRows(*sheet);
    QVERIFY(sheet->findChild<QWidget *>("noResultsPanel"));
    QVERIFY(sheet->findChild<QWidget *>("noMatchingTagsPanel"));
    sheet->findChild<QLineEdit *>("searchField")->clear();
    test::maybeSaveScreenshot(sheet.get(), "ModelsCacheSheet-empty.png");
}

void tst_ModelsCacheSheet::saysSoWhileLoading()
{
    // The read runs on a worker: until it is in, the sheet says it is loading
    // rather than showing an empty cache. A read of this store can be in at
    // once, so it is held back: the window has an edit whose save waits for
    // another writer, and the read waits for that save.
    fillShop();
    test::StoreWriteLock lock(m_store->path());
    QVERIFY(lock.isHeld());
    m_store->context().insert(new FileTag("pending"));
    QVERIFY(!m_store->context().save());
    ModelsCacheSheet sheet(QUrl(), m_store->context());
    sheet.resize(760, 720);
    sheet.show();
    QVERIFY(sheet.isLoading());
    const auto *loading = sheet.findChild<QWidget *>("loadingRow");
    QVERIFY(loading && loading->isVisible());
    QVERIFY(!sheet.findChild<QWidget *>("emptyCacheOverlay")->isVisible());
    QVERIFY(!sheet.findChild<QLabel *>("projectsHeader")->isVisible());
    QVERIFY(!sheet.findChild<QPushButton *>("refreshButton")->isEnabled());
    QVERIFY(!sheet.findChild<QPushButton *>("clearCacheButton")->isEnabled());
    // Expand All meanwhile opens every project the read brings.
    sheet.findChild<QToolButton *>("expandAllButton")->click();

    lock.release();
    QTRY_VERIFY(!sheet.isLoading());
    QVERIFY(!loading->isVisible());
    QCOMPARE(sheet.findChild<QLabel *>("projectsHeader")->text(), QString("Projects (3)"));
    QCOMPARE(rowTitles(sheet), (QStringList{"Shop", "Notes", "Empty"}));
    QCOMPARE(sheet.expandedProjects().size(), 3);
    QCOMPARE(sheet.findChildren<QWidget *>("fileCard").size(), 4);
    QVERIFY(sheet.findChild<QPushButton *>("refreshButton")->isEnabled());
    QVERIFY(sheet.findChild<QPushButton *>("clearCacheButton")->isEnabled());
}

void tst_ModelsCacheSheet::closedDuringItsRead()
{
    // Closed while its first read runs, the sheet goes at once; the read
    // stops on the worker and touches nothing of it or of the window.
    fillShop();
    for (int i = 0; i < 3000; ++i)
        m_store->file(m_store->context().fetch<Project>().first(), QString("bulk%1.swift").arg(i));
    m_store->save();
    for (int round = 0; round < 3; ++round) {
        auto sheet = std::make_unique<ModelsCacheSheet>(QUrl(), m_store->context());
        sheet->show();
        QVERIFY(sheet->isLoading());
        sheet->reject();
        sheet.reset();
    }
    // The store and a sheet opened afterwards are as they were.
    auto sheet = showSheet();
    QVERIFY(!sheet->isLoading());
    QCOMPARE(sheet->fileCount(), 3004);
    QCOMPARE(rowTitles(*sheet), (QStringList{"Shop", "Notes", "Empty"}));
}

// The sheet goes while its read is held inside the link read: the close does
// not wait for the read, the read stops at its next links and reaches
// nothing of the sheet, and the store closes after it as it was.
void tst_ModelsCacheSheet::closesWithoutWaitingForItsLinkRead()
{
    Project *shop = fillShop();
    QList<ProjectFile *> bulk;
    for (int i = 0; i < 3000; ++i)
        bulk.append(m_store->file(shop, QString("bulk%1.swift").arg(i)));
    m_store->tag("bulk", bulk);
    m_store->save();
    constexpr int links = 3002;
    test::LinkReadHold hold;
    Console::Capture console;
    auto sheet = std::make_unique<ModelsCacheSheet>(QUrl(), m_store->context());
    sheet->show();   // the first show loads
    QVERIFY(hold.waitUntilHeld());
    sheet.reset();
    hold.letGo();
    waitForRetainedWork(m_store->container());
    QVERIFY(test::waitForQueuedCalls());
    QVERIFY2(!hold.heldUntilTimeout(), "closing the sheet waited for its read");
    // Its cancel is seen within a thousand rows or so.
    QVERIFY2(hold.linksRead() < links / 2, qPrintable(QString("%1 of %2 links read").arg(hold.linksRead()).arg(links)));

    QCOMPARE(countsOnceClosed(), (QList<int>{3, 3004, 3}));
    for (const QString &line : console.lines())
        QVERIFY2(!line.contains("error"), qPrintable(line));
}

// Closed while its clear waits for another writer, the sheet goes at once;
// the clear still goes through and is saved before the store closes.
void tst_ModelsCacheSheet::closedDuringItsClearStillClears()
{
    fillShop();
    auto sheet = showSheet();
    Console::Capture console;
    {
        test::StoreWriteLock lock(m_store->path());
        QVERIFY(lock.isHeld());
        clearThroughConfirmation(*sheet, false);
        QVERIFY(sheet->isLoading());
        sheet.reset();
    }
    QCOMPARE(countsOnceClosed(), (QList<int>{0, 0, 0}));
    for (const QString &line : console.lines())
        QVERIFY2(!line.contains("error"), qPrintable(line));
}

void tst_ModelsCacheSheet::clearedDuringItsRead()
{
    // A clear started while the first read runs stops that read; the sheet
    // then shows the empty cache, and nothing of the read.
    fillShop();
    for (int i = 0; i < 3000; ++i)
        m_store->file(m_store->context().fetch<Project>().first(), QString("bulk%1.swift").arg(i));
    m_store->save();
    Console::Capture console;
    ModelsCacheSheet sheet(QUrl(), m_store->context());
    sheet.resize(760, 720);
    sheet.show();
    QVERIFY(sheet.isLoading());
    QSignalSpy loaded(&sheet, &ModelsCacheSheet::loadFinished);
    QSignalSpy cleared(&sheet, &ModelsCacheSheet::clearFinished);
    startDetached(sheet.clearAll());
    QVERIFY(cleared.wait(20000));
    QCOMPARE(loaded.size(), 1);   // the load after the clear, not the one it stopped
    QVERIFY(sheet.isCacheEmpty());
    QCOMPARE(sheet.fileCount(), 0);
    QTRY_VERIFY(sheet.findChild<QWidget *>("emptyCacheOverlay")->isVisible());
    waitForRows(sheet);
    QVERIFY(sheet.findChildren<QWidget *>("projectRow").isEmpty());
    QCOMPARE(m_store->count("ProjectFile"), 0);
    for (const QString &line : console.lines())
        QVERIFY2(!line.contains("error"), qPrintable(line));
}

void tst_ModelsCacheSheet::tagsWithoutProjects()
{
    m_store->tag("orphan");
    m_store->save();
    auto sheet = showSheet();
    QVERIFY(!sheet->findChild<QWidget *>("emptyCacheOverlay")->isVisible());
    QVERIFY(sheet->findChild<QWidget *>("tagFilterBar")->isVisible());
    QCOMPARE(rowTitles(*sheet), QStringList());
    QVERIFY(!sheet->findChild<QWidget *>("noResultsPanel"));
    // A tag without files: an empty second line.
    QCOMPARE(sheet->findChild<QLabel *>("tagFiles")->text(), QString());
}

void tst_ModelsCacheSheet::isActive_data()
{
    QTest::addColumn<QString>("stored");   // how the stored text differs from the root's
    QTest::addColumn<bool>("active");
    QTest::newRow("same text") << "same" << true;
    QTest::newRow("no trailing slash") << "chopped" << false;
    QTest::newRow("other letter case") << "upper" << false;
    QTest::newRow("no project open") << "no root" << false;
}

void tst_ModelsCacheSheet::isActive()
{
    QFETCH(QString, stored);
    QFETCH(bool, active);
    QDir(m_folders.path()).mkpath("proj");
    const QUrl root = fileUrl(m_folders.filePath("proj"));
    QString text = urlString(root);
    QVERIFY(text.endsWith('/'));
    if (stored == "chopped")
        text.chop(1);
    else if (stored == "upper")
        text.replace("/proj/", "/PROJ/");
    Project *project = m_store->project("Proj", text);
    m_store->save();

    auto sheet = showSheet(stored == "no root" ? QUrl() : root);
    QCOMPARE(sheet->isActive(project), active);
    waitForRows(*sheet);
    QCOMPARE(sheet->findChildren<ActiveProjectBadge *>().size(), active ? 1 : 0);
    QCOMPARE(sheet->expandedProjects().contains(project->persistentModelID()), active);
}

void tst_ModelsCacheSheet::expandAndCollapse()
{
    Project *shop = fillShop();
    auto sheet = showSheet(fileUrl(m_folders.filePath("shop")));
    QCOMPARE(sheet->expandedProjects(), QSet<PersistentIdentifier>{shop->persistentModelID()});
    // The open row's cards, sorted by name; the count shows every file.
    QStringList cards;
    for (const QWidget *card : sheet->findChildren<QWidget *>("fileCard"))
        cards.append(card->property("fileName").toString());
    QCOMPARE(cards, (QStringList{"app.swift", "Cart.swift", "README.md"}));
    QCOMPARE(sheet->findChild<QToolButton *>("expandAllButton")->property("symbol").toString(),
             QString("arrow.down.right.and.arrow.up.left"));

    auto *search = sheet->findChild<QLineEdit *>("searchField");
    search->setText("notes");
    sheet->findChild<QToolButton *>("collapseAllButton")->click();
    QVERIFY(sheet->expandedProjects().isEmpty());
    sheet->findChild<QToolButton *>("expandAllButton")->click();   // also the rows the search hides
    QCOMPARE(sheet->expandedProjects().size(), 3);
    search->clear();
    QCOMPARE(sheet->expandedProjects().size(), 3);
    // The empty project's row lies below the view: the list may build it a
    // turn later.
    QTRY_COMPARE(sheet->findChildren<QLabel *>("noFilesLabel").size(), 1);
    QCOMPARE(sheet->findChild<QLabel *>("noFilesLabel")->text(), QString("No files"));

    // The row's own disclosure opens it again. A closed row is built anew,
    // maybe a turn later.
    sheet->collapseAll();
    waitForRows(*sheet);
    auto *disclosure = sheet->findChild<QToolButton *>("disclosureButton");
    QVERIFY(disclosure);
    disclosure->click();
    QTRY_COMPARE(sheet->expandedProjects().size(), 1);
}

void tst_ModelsCacheSheet::searchOpensMatchesAndClearFiltersKeepsThem()
{
    fillShop();
    auto sheet = showSheet();
    QVERIFY(sheet->expandedProjects().isEmpty());
    QVERIFY(!clearFiltersShown(*sheet));
    auto *search = sheet->findChild<QLineEdit *>("searchField");
    search->setText("CART");
    QCOMPARE(rowTitles(*sheet), QStringList{"Shop"});
    QCOMPARE(sheet->expandedProjects().size(), 1);
    QCOMPARE(sheet->findChild<QLabel *>("projectsHeader")->text(), QString("Projects (1)"));
    QCOMPARE(sheet->findChildren<QWidget *>("fileCard").size(), 1);
    // The count still tells every file of the project.
    QCOMPARE(sheet->findChild<QLabel *>("fileCount")->text(), QString("3 files"));

    chip(*sheet, "docs")->click();
    QVERIFY(chip(*sheet, "docs")->isSelected());
    QCOMPARE(chip(*sheet, "docs")->toolTip(), QString("Remove filter: docs"));
    QCOMPARE(rowTitles(*sheet), QStringList());
    QVERIFY(sheet->findChild<QWidget *>("noResultsPanel"));

    sheet->findChild<QPushButton *>("clearFiltersButton")->click();
    QCOMPARE(search->text(), QString());
    QVERIFY(sheet->selectedFilterTagIDs().isEmpty());
    QCOMPARE(sheet->expandedProjects().size(), 1);
    QCOMPARE(rowTitles(*sheet), (QStringList{"Shop", "Notes", "Empty"}));
    QVERIFY(!clearFiltersShown(*sheet));
}

void tst_ModelsCacheSheet::projectRowFollowsItsStateAndTheRoot()
{
    // A project's row stays while the search changes around it; its arrow and
    // its badge still follow.
    Project *shop = fillShop();
    auto sheet = showSheet();
    const auto shopRow = [&sheet]() -> QWidget * {
        for (QWidget *row : sheet->findChildren<QWidget *>("projectRow"))
            if (row->isVisible() && row->property("projectTitle") == "Shop")
                return row;
        return nullptr;
    };
    const auto arrow = [&shopRow] {
        return shopRow()->findChild<QToolButton *>("disclosureButton")->accessibleName();
    };
    auto *search = sheet->findChild<QLineEdit *>("searchField");
    search->setText("swif");
    search->setText("swift");
    waitForRows(*sheet);
    QCOMPARE(arrow(), QString("Collapse"));
    shopRow()->findChild<QToolButton *>("disclosureButton")->click();
    QTRY_COMPARE(arrow(), QString("Expand"));
    // A filter tag changes the rows around it and opens nothing.
    chip(*sheet, "ui")->click();
    waitForRows(*sheet);
    QCOMPARE(arrow(), QString("Expand"));
    QCOMPARE(shopRow()->findChildren<ActiveProjectBadge *>().size(), 0);

    sheet->setProjectRootURL(QUrl(shop->urlString()));
    waitForRows(*sheet);
    QCOMPARE(shopRow()->findChildren<ActiveProjectBadge *>().size(), 1);
    QCOMPARE(arrow(), QString("Collapse"));
    sheet->setProjectRootURL(QUrl());
    waitForRows(*sheet);
    QCOMPARE(sheet->findChildren<ActiveProjectBadge *>().size(), 0);
}

void tst_ModelsCacheSheet::clearFiltersOpensNoRow()
{
    // The selected tag's file lies in a project that no search has opened.
    Project *shop = fillShop();
    Project *notes = nullptr;
    for (Project *project : m_store->context().fetch<Project>())
        if (project->title() == "Notes")
            notes = project;
    QVERIFY(notes);
    m_store->tag("later", notes->files());
    m_store->save();
    auto sheet = showSheet();
    sheet->findChild<QLineEdit *>("searchField")->setText("cart");
    QCOMPARE(sheet->expandedProjects(), QSet<PersistentIdentifier>{shop->persistentModelID()});
    chip(*sheet, "later")->click();
    QCOMPARE(rowTitles(*sheet), QStringList());

    sheet->findChild<QPushButton *>("clearFiltersButton")->click();
    QCOMPARE(rowTitles(*sheet), (QStringList{"Shop", "Notes", "Empty"}));
    QCOMPARE(sheet->expandedProjects(), QSet<PersistentIdentifier>{shop->persistentModelID()});
    QCOMPARE(sheet->findChildren<QWidget *>("fileCard").size(), 3);
}

void tst_ModelsCacheSheet::filteredRowsAndChips_data()
{
    // Every project open; the rows the list shows, top to bottom, with each
    // file card's chips.
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("rows");
    const QStringList allTags{"Tags (2)", "tag docs", "tag ui"};
    QTest::newRow("nothing filters")
        << "" << QStringList()
        << QStringList{"Projects (3)", "project Shop", "file app.swift [No tags]", "file Cart.swift [ui]",
                       "file README.md [docs]", "project Notes", "file todo.txt [No tags]", "project Empty", "No files"}
               + allTags;
    QTest::newRow("blank search") << "  \n" << QStringList()
                                  << QStringList{"Projects (3)", "project Shop", "file app.swift [No tags]",
                                                 "file Cart.swift [ui]", "file README.md [docs]", "project Notes",
                                                 "file todo.txt [No tags]", "project Empty", "No files"}
                                         + allTags;
    QTest::newRow("a file name, in capitals")
        << "CART" << QStringList() << QStringList{"Projects (1)", "project Shop", "file Cart.swift [ui]", "Tags (1)", "tag ui"};
    QTest::newRow("a tag's name lists its files")
        << "doc" << QStringList() << QStringList{"Projects (1)", "project Shop", "file README.md [docs]", "Tags (1)", "tag docs"};
    QTest::newRow("a selected tag")
        << "" << QStringList{"ui"} << QStringList{"Projects (1)", "project Shop", "file Cart.swift [ui]"} + allTags;
    QTest::newRow("two selected tags widen")
        << "" << QStringList{"ui", "docs"}
        << QStringList{"Projects (1)", "project Shop", "file Cart.swift [ui]", "file README.md [docs]"} + allTags;
    QTest::newRow("a title beside a tag")
        << "notes" << QStringList{"ui"}
        << QStringList{"Projects (1)", "project Notes", "No matching files", "Tags (0)", "noMatchingTagsPanel"};
    QTest::newRow("a folder path") << "w/empty" << QStringList()
                                   << QStringList{"Projects (1)", "project Empty", "No matching files", "Tags (0)",
                                                  "noMatchingTagsPanel"};
    QTest::newRow("nothing matches")
        << "nothing like it" << QStringList() << QStringList{"Projects (0)", "noResultsPanel", "Tags (0)", "noMatchingTagsPanel"};
}

void tst_ModelsCacheSheet::filteredRowsAndChips()
{
    QFETCH(QString, search);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, rows);
    fillShop();
    auto sheet = showSheet();
    sheet->resize(760, 1400);
    QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
    sheet->findChild<QToolButton *>("expandAllButton")->click();
    sheet->findChild<QLineEdit *>("searchField")->setText(search);
    for (const QString &name : selected)
        chip(*sheet, name)->click();
    QCoreApplication::processEvents();
    waitForRows(*sheet);

    const auto *list = sheet->findChild<QAbstractScrollArea *>("cacheList");
    QList<std::pair<int, QString>> shown;
    for (QWidget *row : list->viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!row->isVisible())
            continue;
        const QString kind = row->objectName();
        QString text;
        if (kind == "projectRow") {
            text = "project " + row->property("projectTitle").toString();
        } else if (kind == "fileCard") {
            QStringList chips;
            for (const TagChip *tagChip : row->findChildren<TagChip *>())
                if (tagChip->isVisible())
                    chips.append(tagChip->property("tagName").toString());
            if (chips.isEmpty() && row->findChild<QLabel *>("noTagsLabel")->isVisible())
                chips.append("No tags");
            text = "file " + row->property("fileName").toString() + " [" + chips.join(", ") + "]";
        } else if (kind == "tagRow") {
            text = "tag " + row->property("tagName").toString();
        } else if (kind == "tagsHeaderRow") {
            text = row->findChild<QLabel *>("tagsHeader")->text();
        } else if (auto *label = qobject_cast<QLabel *>(row)) {
            text = label->text();
        } else {
            text = kind;
        }
        shown.append({row->y(), text});
    }
    std::stable_sort(shown.begin(), shown.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList texts;
    for (const auto &entry : shown)
        texts.append(entry.second);
    QCOMPARE(texts, rows);
    // Every row is in view: the list holds no row of an earlier change.
    QCOMPARE(sheet->findChild<VirtualRowList *>("cacheList")->rowCount(), rows.size());
}

void tst_ModelsCacheSheet::filterChipDrawsItsName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("selected");
    // Short names are the ones that fit in their chip by a fraction of a pixel.
    QTest::newRow("two letters") << "ui" << false;
    QTest::newRow("two letters, selected") << "ui" << true;
    QTest::newRow("one letter") << "a" << false;
    QTest::newRow("narrow letters") << "il" << false;
    QTest::newRow("a word") << "greeting" << false;
    QTest::newRow("with a space") << "x y" << true;
}

void tst_ModelsCacheSheet::filterChipDrawsItsName()
{
    QFETCH(QString, name);
    QFETCH(bool, selected);
    test::CacheStore &s = *m_store;
    Project *project = s.project("Shop", "file:///w/shop/");
    ProjectFile *file = s.file(project, "Cart.swift");
    for (const QString &tagName : {QString("ui"), QString("a"), QString("il"), QString("greeting"), QString("x y")})
        s.tag(tagName, {file});
    s.save();
    auto sheet = showSheet();
    QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
    QTRY_VERIFY(chip(*sheet, name));
    FilterTagChip *c = chip(*sheet, name);
    if (selected) {
        c->click();
        QTRY_VERIFY(chip(*sheet, name) && chip(*sheet, name)->isSelected());
        c = chip(*sheet, name);
    }
    QTRY_VERIFY(c->isVisible());

    // What the chip paints beyond a chip of no name at the same size (its
    // capsule and symbol) is the name: as wide as the name, not an ellipsis
    // or nothing.
    FileTag unnamed{QString()};
    FilterTagChip blank(&unnamed, selected, {});
    blank.resize(c->size());
    const QSet<int> symbol = inkColumns(blank.grab().toImage());
    QSet<int> text = inkColumns(c->grab().toImage());
    text.subtract(symbol);
    QVERIFY2(!text.isEmpty(), "no text drawn");
    const int span = *std::max_element(text.cbegin(), text.cend()) - *std::min_element(text.cbegin(), text.cend()) + 1;
    QVERIFY2(span >= QFontMetrics(c->font()).horizontalAdvance(name) - 2,
             qPrintable(QString("the text drawn is %1 px wide").arg(span)));
}

// A chip keeps the size it measured until its font changes (a larger
// system font, say): then it is as wide as its name in the new font.
void tst_ModelsCacheSheet::filterChipMeasuresItsNameAgainInANewFont()
{
    FileTag tag(QStringLiteral("greeting"));
    FilterTagChip chip(&tag, false, {});
    const QSize before = chip.sizeHint();
    QFont larger = chip.font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    chip.setFont(larger);
    const int nameWidth = qCeil(QFontMetricsF(larger).horizontalAdvance(tag.name()));
    QVERIFY2(chip.sizeHint().width() > before.width() && chip.sizeHint().width() >= nameWidth,
             qPrintable(QString("%1 px wide for a name of %2 px").arg(chip.sizeHint().width()).arg(nameWidth)));
    QVERIFY(chip.sizeHint().height() > before.height());
}

void tst_ModelsCacheSheet::filterTagDeletedElsewhereIsDroppedOnRefresh()
{
    fillShop();
    auto sheet = showSheet();
    chip(*sheet, "ui")->click();
    QCOMPARE(sheet->selectedFilterTagIDs().size(), 1);
    QVERIFY(clearFiltersShown(*sheet));

    {
        ModelContext other(m_store->container());
        for (FileTag *tag : other.fetch<FileTag>())
            if (tag->name() == "ui")
                other.remove(tag);
        other.save();
    }
    // A read of so small a store may be in before the click returns.
    QSignalSpy loaded(sheet.get(), &ModelsCacheSheet::loadFinished);
    sheet->findChild<QPushButton *>("refreshButton")->click();
    QTRY_COMPARE(loaded.size(), 1);
    QVERIFY(!sheet->isLoading());
    QVERIFY(sheet->selectedFilterTagIDs().isEmpty());
    QVERIFY(!clearFiltersShown(*sheet));
    QVERIFY(!chip(*sheet, "ui"));
    QCOMPARE(rowTitles(*sheet), (QStringList{"Shop", "Notes", "Empty"}));
}

void tst_ModelsCacheSheet::newTagFromTheHeader()
{
    fillShop();
    auto sheet = showSheet();
    auto *field = sheet->findChild<QLineEdit *>("newTagField");
    auto *add = sheet->findChild<QPushButton *>("newTagButton");
    QVERIFY(!add->isEnabled());
    field->setText("DOCS");
    add->click();
    QCOMPARE(field->text(), QString());
    QCOMPARE(sheet->tags().size(), 2);

    field->setText("  backend ");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), QString());
    QCOMPARE(sheet->tags().last()->name(), QString("backend"));
    QCOMPARE(sheet->findChild<QLabel *>("tagsHeader")->text(), QString("Tags (3)"));
    // In the filter bar it takes its place by name, left to right.
    QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
    const auto chipsShown = [&sheet] {
        const QList<FilterTagChip *> all = sheet->findChildren<FilterTagChip *>();
        return all.size() == 3 && std::all_of(all.begin(), all.end(), [](QWidget *c) { return c->isVisible(); });
    };
    QTRY_VERIFY(chipsShown());
    sheet->findChild<QWidget *>("tagFilterStrip")->layout()->activate();
    QList<FilterTagChip *> shown = sheet->findChildren<FilterTagChip *>();
    std::sort(shown.begin(), shown.end(), [](const QWidget *a, const QWidget *b) { return a->x() < b->x(); });
    QStringList chips;
    for (const FilterTagChip *c : std::as_const(shown))
        chips.append(c->property("tagName").toString());
    QCOMPARE(chips, (QStringList{"backend", "docs", "ui"}));
    // The sheet saves at once, or as soon as a busy store lets it.
    QTRY_COMPARE(m_store->count("FileTag"), 3);
}

void tst_ModelsCacheSheet::keepsItsSizeWhileTaggingAndFiltering()
{
    // No tag yet, so no filter bar: the first tag brings it, the first filter
    // its "Clear Filters" button. The sheet opens at its own size here.
    test::CacheStore &s = *m_store;
    Project *hello = s.project("hello", "file:///w/hello/");
    s.file(hello, "hello.c");
    s.file(hello, "build.sh");
    s.save();
    ModelsCacheSheet sheet(QUrl(hello->urlString()), s.context());
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QTRY_VERIFY(!sheet.isLoading());
    waitForRows(sheet);
    const QSize opened = sheet.size();
    auto *list = sheet.findChild<QWidget *>("cacheList");
    QVERIFY(list->height() >= 460);

    QWidget *card = nullptr;
    for (QWidget *c : sheet.findChildren<QWidget *>("fileCard"))
        if (c->property("fileName") == "hello.c")
            card = c;
    QVERIFY(card);
    card->findChild<QLineEdit *>("tagInput")->setText("greeting");
    card->findChild<QPushButton *>("addTagsButton")->click();
    QTRY_VERIFY(chip(sheet, "greeting"));
    QTRY_VERIFY(sheet.findChild<QWidget *>("tagFilterBar")->isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(sheet.size(), opened);

    chip(sheet, "greeting")->click();
    QTRY_VERIFY(clearFiltersShown(sheet));
    QCoreApplication::processEvents();
    QCOMPARE(sheet.size(), opened);
    QCOMPARE(rowTitles(sheet), QStringList{"hello"});
    QVERIFY(list->height() >= 460);

    sheet.findChild<QLineEdit *>("searchField")->setText("nothing like it");
    QCoreApplication::processEvents();
    QCOMPARE(sheet.size(), opened);
    sheet.findChild<QPushButton *>("clearFiltersButton")->click();
    QCoreApplication::processEvents();
    QCOMPARE(sheet.size(), opened);
}

void tst_ModelsCacheSheet::clearAllCascades()
{
    Project *shop = fillShop();
    m_store->ticket(shop, "Ticket");
    m_store->message(shop, "hello");
    m_store->save();
    QCOMPARE(m_store->count("GitDiff"), 1);

    auto sheet = showSheet();
    test::maybeSaveScreenshot(sheet.get(), "ModelsCacheSheet-before-clear.png");
    clearThroughConfirmation(*sheet);
    for (const char *entity : {"Project", "ProjectFile", "FileTag", "AgileTicket", "GitDiff", "LLMConversationMessage"})
        QCOMPARE(m_store->count(entity), 0);
    QVERIFY(sheet->isCacheEmpty());
    QVERIFY(sheet->findChild<QWidget *>("emptyCacheOverlay")->isVisible());
    // The main context hears of it: its records are gone there too.
    QTRY_VERIFY(shop->isDeleted());
    QVERIFY(m_store->context().fetch<Project>().isEmpty());
}

void tst_ModelsCacheSheet::clearAllThatFailsChangesNothing()
{
    fillShop();
    QVERIFY(m_store->refuseDeletes("Project"));
    auto sheet = showSheet();
    sheet->findChild<QLineEdit *>("searchField")->setText("o");
    chip(*sheet, "docs")->click();

    Console::Capture console;
    clearThroughConfirmation(*sheet);
    bool reported = false;
    for (const QString &line : console.lines())
        reported = reported || line.startsWith("SwiftData clear cache error: ");
    QVERIFY(reported);
    // Reloaded from an unchanged store; the search stays, the selection goes.
    QCOMPARE(sheet->projects().size(), 3);
    QCOMPARE(sheet->tags().size(), 2);
    QCOMPARE(sheet->fileCount(), 4);
    QCOMPARE(sheet->searchText(), QString("o"));
    QVERIFY(sheet->selectedFilterTagIDs().isEmpty());
    QVERIFY(!m_store->context().hasChanges());
    for (const CachedProject &project : sheet->projects())
        QVERIFY(m_store->context().model(project.id));

    sheet.reset();
    m_store->reopen();
    QCOMPARE(m_store->count("Project"), 3);
    QCOMPARE(m_store->count("ProjectFile"), 4);
    QCOMPARE(m_store->count("FileTag"), 2);
}

void tst_ModelsCacheSheet::editsDuringAClearDoNotWaitForIt()
{
    Project *shop = fillShop();
    auto sheet = showSheet();
    Console::Capture console;
    QSignalSpy finished(sheet.get(), &ModelsCacheSheet::clearFinished);
    {
        // Another writer holds the store, so the clear's transaction waits;
        // the window's own saves meanwhile must not.
        test::StoreWriteLock lock(m_store->path());
        QVERIFY(lock.isHeld());
        clearThroughConfirmation(*sheet, false);
        QVERIFY(sheet->isLoading());
        shop->setTitle("Shop renamed");
        QVERIFY(!m_store->context().save());
        sheet->findChild<QLineEdit *>("newTagField")->setText("during");
        sheet->findChild<QPushButton *>("newTagButton")->click();
        QCOMPARE(sheet->tags().size(), 3);
        bool turned = false;
        QTimer::singleShot(0, this, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QVERIFY(m_store->context().hasChanges());
        QVERIFY(finished.isEmpty());
    }
    QVERIFY(finished.wait(20000));
    QVERIFY(!sheet->isLoading());
    QTRY_VERIFY(!m_store->context().hasChanges());

    // All of the cache went; the rename went with its project. The new tag
    // was stored either before the clear (and went with it) or after.
    QTRY_VERIFY(shop->isDeleted());
    QCOMPARE(m_store->count("Project"), 0);
    QCOMPARE(m_store->count("ProjectFile"), 0);
    const QList<FileTag *> left = m_store->context().fetch<FileTag>();
    QVERIFY(left.size() <= 1);
    QCOMPARE(m_store->count("FileTag"), left.size());
    QCOMPARE(sheet->tags().size(), left.size());
    for (const QString &line : console.lines())
        QVERIFY2(!line.contains("error"), qPrintable(line));
}

void tst_ModelsCacheSheet::refreshShowsAnEditWhoseSaveWaitedForTheStore()
{
    // Another writer holds the store while a file is given a tag: the
    // window's save waits, and a Refresh meanwhile reads on the worker. The
    // tag must not be shown without its new file.
    fillShop();
    auto sheet = showSheet(fileUrl(m_folders.filePath("shop")));
    QWidget *appCard = nullptr;
    for (QWidget *card : sheet->findChildren<QWidget *>("fileCard"))
        if (card->property("fileName") == "app.swift")
            appCard = card;
    QVERIFY(appCard);
    QSignalSpy loaded(sheet.get(), &ModelsCacheSheet::loadFinished);
    {
        test::StoreWriteLock lock(m_store->path());
        QVERIFY(lock.isHeld());
        appCard->findChild<QLineEdit *>("tagInput")->setText("docs");
        appCard->findChild<QPushButton *>("addTagsButton")->click();
        QVERIFY(m_store->context().hasChanges());
        sheet->findChild<QPushButton *>("refreshButton")->click();
        QVERIFY(sheet->isLoading());
        // A read of the store asked for after the sheet's has finished: a
        // sheet that reads at once has read by now, without the edit.
        QFuture<qsizetype> elsewhere = QtConcurrent::run(
            [&container = m_store->container()] { return CacheSnapshot::read(container).fileCount; });
        QTRY_VERIFY(elsewhere.isFinished() || !loaded.isEmpty());
    }
    QTRY_COMPARE(loaded.size(), 1);
    QTRY_VERIFY(!m_store->context().hasChanges());
    waitForRows(*sheet);
    QString docsFiles;
    for (const QWidget *row : sheet->findChildren<QWidget *>("tagRow"))
        if (row->property("tagName") == "docs")
            docsFiles = row->findChild<QLabel *>("tagFiles")->text();
    QCOMPARE(docsFiles, QString("README.md, app.swift"));
}

void tst_ModelsCacheSheet::asANewUser()
{
    // Open a project, tag a file, search, filter, clear.
    fillShop();
    auto sheet = showSheet(fileUrl(m_folders.filePath("shop")));
    QCOMPARE(sheet->findChildren<ActiveProjectBadge *>().size(), 1);

    QWidget *appCard = nullptr;
    for (QWidget *card : sheet->findChildren<QWidget *>("fileCard"))
        if (card->property("fileName") == "app.swift")
            appCard = card;
    QVERIFY(appCard);
    auto *input = appCard->findChild<QLineEdit *>("tagInput");
    input->setText("core; ui");
    appCard->findChild<QPushButton *>("addTagsButton")->click();
    QTRY_COMPARE(sheet->findChild<QLabel *>("tagsHeader")->text(), QString("Tags (3)"));
    QTRY_COMPARE(m_store->count("FileTag"), 3);

    sheet->findChild<QLineEdit *>("searchField")->setText("swift");
    chip(*sheet, "core")->click();
    QCOMPARE(rowTitles(*sheet), QStringList{"Shop"});
    QStringList cards;
    for (const QWidget *card : sheet->findChildren<QWidget *>("fileCard"))
        cards.append(card->property("fileName").toString());
    QCOMPARE(cards, QStringList{"app.swift"});
    QCOMPARE(sheet->findChildren<TagChip *>().size(), 2);
    test::maybeSaveScreenshot(sheet.get(), "ModelsCacheSheet-filtered.png");

    sheet->findChild<QPushButton *>("clearFiltersButton")->click();
    test::maybeSaveScreenshot(sheet.get(), "ModelsCacheSheet-full.png");
    clearThroughConfirmation(*sheet);
    QVERIFY(sheet->isCacheEmpty());
    QCOMPARE(m_store->count("Project"), 0);

    // Done closes the sheet.
    sheet->findChild<QPushButton *>("doneButton")->click();
    QVERIFY(!sheet->isVisible());
}

void tst_ModelsCacheSheet::cardsFadingInAreNeverDarker()
{
    // Cards with chips come in on a refresh and fade in over the list. At
    // every step each pixel lies between the list behind and the card as it
    // ends up: nothing inside a card may show through as a dark band.
    fillShop();
    ViewAnimation::setEnabled(true);
    const auto animationsOff = qScopeGuard([] { ViewAnimation::setEnabled(false); });
    auto sheet = showSheet(fileUrl(m_folders.filePath("shop")));
    auto *list = sheet->findChild<VirtualRowList *>("cacheList");
    QTRY_VERIFY(!ViewAnimation::running(list, "transition"));
    QVERIFY(!sheet->findChildren<QWidget *>("tagChip").isEmpty());
    QWidget *rows = list->viewport();
    const QImage after = rows->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor behind = rows->palette().color(rows->backgroundRole());

    sheet->findChild<QPushButton *>("refreshButton")->click();
    QTRY_VERIFY(!sheet->isLoading());
    QPropertyAnimation *fade = ViewAnimation::running(list, "transition");
    QVERIFY(fade);
    fade->pause();
    for (const int ms : {0, 50, 120, 250}) {
        fade->setCurrentTime(ms);
        const QImage during = rows->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(during.size(), after.size());
        int darker = 0;
        for (int y = 0; y < during.height(); ++y) {
            for (int x = 0; x < during.width(); ++x) {
                const QColor now = during.pixelColor(x, y);
                const QColor end = after.pixelColor(x, y);
                const auto below = [](int value, int a, int b) { return value < std::min(a, b) - 8; };
                if (below(now.red(), behind.red(), end.red()) || below(now.green(), behind.green(), end.green())
                    || below(now.blue(), behind.blue(), end.blue()))
                    ++darker;
            }
        }
        QVERIFY2(darker == 0, qPrintable(QString("%1 pixels darker at %2 ms").arg(darker).arg(ms)));
    }
    fade->resume();
    QTRY_VERIFY(!ViewAnimation::running(list, "transition"));
}

namespace {

// Tags of no store, named tag-000, tag-001, …
struct LooseTags
{
    explicit LooseTags(int count)
    {
        for (int i = 0; i < count; ++i) {
            owned.push_back(std::make_unique<FileTag>(QStringLiteral("tag-%1").arg(i, 3, 10, QLatin1Char('0'))));
            tags.append(owned.back().get());
        }
    }
    std::vector<std::unique_ptr<FileTag>> owned;
    QList<FileTag *> tags;
};

} // namespace

// The chips of hundreds of tags come a few dozen per turn of the event
// loop's timers, never from its queue of posted events alone, so that
// paints, input and animation frames get their turns between two batches.
void tst_ModelsCacheSheet::manyChipsLeaveTurnsToOtherWork()
{
    const LooseTags loose(200);
    const QList<FileTag *> &tags = loose.tags;
    CacheFilterBar bar;
    bar.show();
    const auto chips = [&bar] { return bar.findChildren<FilterTagChip *>().size(); };
    bar.showTags(tags, {}, false);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::sendPostedEvents();
    QVERIFY2(chips() <= 32, qPrintable(QStringLiteral("%1 chips made by posted events alone").arg(chips())));
    QTRY_COMPARE(chips(), qsizetype(200));

    // While the window has rows of its own to build, new chips wait for it.
    for (FileTag *tag : std::as_const(tags))
        tag->setName(tag->name() + QStringLiteral("-renamed"));
    bool busy = true;
    int asked = 0;
    bar.setWaitWhile([&busy, &asked] {
        ++asked;
        return busy;
    });
    bar.showTags(tags, {}, false);
    const qsizetype madeAtOnce = chips();
    QVERIFY(madeAtOnce < 200);
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(chips(), madeAtOnce);
    QVERIFY(asked > 0);
    busy = false;
    QTRY_COMPARE(chips(), qsizetype(200));
}

// The chips of hundreds of tags and another window's texts building in the
// same minutes: each turn of the event loop makes a batch of chips or runs
// the texts' slice, never both, so their budgets never add up in one turn.
void tst_ModelsCacheSheet::chipsAndTextsNeverShareATurn()
{
    const LooseTags loose(200);
    CacheFilterBar bar;
    bar.show();
    QWidget chat;
    MarkdownBuildQueue texts(&chat, std::chrono::nanoseconds(0));
    int textsBuilt = 0;
    const auto chips = [&bar] { return bar.findChildren<FilterTagChip *>().size(); };
    bar.showTags(loose.tags, {}, false);
    for (int i = 0; i < 20; ++i)
        texts.enqueue(&chat, [&textsBuilt] { ++textsBuilt; });

    const auto [turnsOfChips, turnsOfBoth] =
        test::turnsShared([&] { return chips() < loose.tags.size() || texts.pendingCount() > 0; }, chips,
                          [&textsBuilt] { return textsBuilt; });
    QCOMPARE(textsBuilt, 20);
    QVERIFY(turnsOfChips > 1);
    QCOMPARE(turnsOfBoth, 0);
}

// While the window loads, the bar makes no chips and asks nothing turn
// after turn; the chips come once the load has ended.
void tst_ModelsCacheSheet::chipsPausedForALoadComeAfterIt()
{
    const LooseTags loose(100);
    const QList<FileTag *> &tags = loose.tags;
    CacheFilterBar bar;
    int asked = 0;
    bar.setWaitWhile([&asked] {
        ++asked;
        return false;
    });
    bar.show();
    bar.setPaused(true);
    bar.showTags(tags, {}, false);
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    QCOMPARE(bar.findChildren<FilterTagChip *>().size(), 0);
    QCOMPARE(asked, 0);
    bar.setPaused(false);
    QTRY_COMPARE(bar.findChildren<FilterTagChip *>().size(), qsizetype(100));
}

// A chip once placed stays where it is while the later batches join the
// strip after it, and a new tag among hundreds moves only the chips after
// its own, by its width: nothing is laid out at the strip's old width to be
// put back at the new one.
void tst_ModelsCacheSheet::placedChipsStayWhileMoreJoin()
{
    LooseTags loose(200);
    CacheFilterBar bar;
    bar.resize(600, bar.barHeight());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    bar.showTags(loose.tags, {}, false);
    QTRY_VERIFY(chip(bar, "tag-000") && chip(bar, "tag-000")->isVisible());
    // The scroll area's answer to the strip's new size.
    QCoreApplication::sendPostedEvents();
    FilterTagChip *first = chip(bar, "tag-000");
    const QRect firstAt = first->geometry();
    test::EventCounter firstMoves({QEvent::Move, QEvent::Resize}, {first});
    QTRY_COMPARE(bar.findChildren<FilterTagChip *>().size(), qsizetype(200));
    QCoreApplication::sendPostedEvents();
    test::maybeSaveScreenshot(&bar, "CacheFilterBar-many.png");
    QCOMPARE(firstMoves.count(), 0);
    QCOMPARE(first->geometry(), firstAt);
    FilterTagChip *last = chip(bar, "tag-199");
    QVERIFY(last->isVisible());
    QVERIFY2(last->geometry().right() < bar.widget()->width(),
             qPrintable(QString("the last chip ends at %1, the strip at %2").arg(last->geometry().right()).arg(bar.widget()->width())));

    FilterTagChip *before = chip(bar, "tag-100");
    FilterTagChip *after = chip(bar, "tag-101");
    const QRect beforeAt = before->geometry();
    const QRect afterAt = after->geometry();
    test::EventCounter beforeMoves({QEvent::Move, QEvent::Resize}, {before});
    FileTag added(QStringLiteral("tag-100a"));
    QList<FileTag *> more = loose.tags;
    more.append(&added);
    bar.showTags(more, {}, false);
    QCoreApplication::sendPostedEvents();
    FilterTagChip *made = chip(bar, "tag-100a");
    QVERIFY(made && made->isVisible());
    QCOMPARE(made->geometry().left(), beforeAt.right() + 1 + 8);
    QCOMPARE(after->geometry(), afterAt.translated(made->width() + 8, 0));
    QCOMPARE(beforeMoves.count(), 0);
    QCOMPARE(firstMoves.count(), 0);
    QCOMPARE(before->geometry(), beforeAt);
}

void tst_ModelsCacheSheet::aCacheLargerThanItsScreensEndsWhole()
{
    // More projects than the first screens hold: their part is read and
    // shown first, and once the load is done the sheet is the whole read's,
    // as its counts, search and tags show.
    test::CacheStore &s = *m_store;
    constexpr int projects = 150;
    QList<ProjectFile *> lastFiles;
    for (int p = 0; p < projects; ++p) {
        Project *project = s.project(QString("Project %1").arg(p), QString("file:///w/p%1/").arg(p));
        s.file(project, QString("one%1.swift").arg(p));
        ProjectFile *two = s.file(project, QString("two%1.swift").arg(p));
        if (p == projects - 1)
            lastFiles.append(two);
    }
    s.tag("far", lastFiles);
    s.save();

    auto sheet = showSheet();
    QCOMPARE(sheet->findChild<QLabel *>("projectsHeader")->text(), QString("Projects (%1)").arg(projects));
    QCOMPARE(sheet->fileCount(), 2 * projects);
    for (const CachedProject &project : sheet->projects())
        QCOMPARE(project.files.size(), 2);
    for (const QWidget *row : sheet->findChildren<QWidget *>("projectRow")) {
        if (!row->isHidden())
            QCOMPARE(row->findChild<QLabel *>("fileCount")->text(), QString("2 files"));
    }
    // The last project's rows, built when they come into view, count its files too.
    auto *list = sheet->findChild<VirtualRowList *>("cacheList");
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    waitForRows(*sheet);
    QCOMPARE(rowTitles(*sheet).contains(QString("Project %1").arg(projects - 1)), true);
    for (const QWidget *row : sheet->findChildren<QWidget *>("projectRow")) {
        if (!row->isHidden())
            QCOMPARE(row->findChild<QLabel *>("fileCount")->text(), QString("2 files"));
    }
    // The tag lists its file, and a search finds it.
    const auto *tagRow = sheet->findChild<QWidget *>("tagRow");
    QVERIFY(tagRow);
    QCOMPARE(tagRow->findChild<QLabel *>("tagFiles")->text(), QString("two%1.swift").arg(projects - 1));
    sheet->findChild<QLineEdit *>("searchField")->setText(QString("two%1.").arg(projects - 1));
    QCOMPARE(sheet->filteredProjects().size(), 1);
    QCOMPARE(sheet->filteredProjects().first()->title, QString("Project %1").arg(projects - 1));
}

// Rows made from a first screen's part stay when the whole read lists the
// same, but a project whose files the part did not hold counts none there:
// its row, shown when the list was scrolled or grew before the whole read
// came in, is made again from the whole read.
void tst_ModelsCacheSheet::projectRowsOfAPartWithoutTheirFilesAreMadeAgain()
{
    test::CacheStore &s = *m_store;
    constexpr int projects = 12;
    for (int p = 0; p < projects; ++p) {
        Project *project = s.project(QString("Project %1").arg(p), QString("file:///w/p%1/").arg(p));
        s.file(project, QString("one%1.swift").arg(p));
        s.file(project, QString("two%1.swift").arg(p));
    }
    s.save();
    ModelContext context(s.container());
    context.setAutosaveEnabled(false);
    CacheFirstScreen screen;
    screen.rows = 4;
    CacheSnapshot part;
    CacheSnapshot whole = CacheSnapshot::read(context, nullptr, &screen,
                                              [&part](CacheSnapshot read) { part = std::move(read); });
    QVERIFY(part.projectsWithFiles > 0 && part.projectsWithFiles < projects);
    const qsizetype withFiles = part.projectsWithFiles;

    VirtualRowList list;
    list.resize(700, 2000);   // every project's row in view
    list.show();
    QList<FileTag *> tags;
    CacheFilter filter;
    CacheSnapshot::dispose(filter.setData(std::move(part), tags));
    filter.setQuery({}, {});
    CacheListRows rows(list, filter, s.context(), Binding<QList<FileTag *>>::to(&tags));
    const auto projectRows = [&list] {
        QList<QWidget *> found;
        for (QWidget *row : list.builtWidgets())
            if (row->objectName() == QLatin1String("projectRow"))
                found.append(row);
        return found;
    };
    rows.show({}, {}, false);
    QTRY_COMPARE(projectRows().size(), projects);
    const QList<QWidget *> fromPart = projectRows();
    QCOMPARE(fromPart.last()->findChild<QLabel *>("fileCount")->text(), QString("0 files"));

    CacheSnapshot::dispose(filter.setData(std::move(whole), tags));
    filter.setQuery({}, {});
    rows.show({}, {}, false);
    QTRY_COMPARE(projectRows().size(), projects);
    const QList<QWidget *> fromWhole = projectRows();
    for (int p = 0; p < projects; ++p) {
        QCOMPARE(fromWhole[p]->findChild<QLabel *>("fileCount")->text(), QString("2 files"));
        QCOMPARE(fromWhole[p] == fromPart[p], p < withFiles);
    }
}

void tst_ModelsCacheSheet::rowTextsAreSelectableByMouse_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::newRow("project title") << "projectRow" << "projectTitle" << "Shop";
    QTest::newRow("file name") << "fileCard" << "fileName" << "Cart.swift";
    QTest::newRow("tag name") << "tagRow" << "tagName" << "docs";
}

// A double click on a row's text selects it, as the first thing the pointer
// does there: no hover came before it. The text does not move when it
// becomes selectable.
void tst_ModelsCacheSheet::rowTextsAreSelectableByMouse()
{
    QFETCH(QString, row);
    QFETCH(QString, label);
    QFETCH(QString, text);
    fillShop();
    auto sheet = showSheet(fileUrl(m_folders.filePath("shop")));
    QLabel *target = nullptr;
    for (QWidget *rowWidget : sheet->findChildren<QWidget *>(row)) {
        for (QLabel *candidate : rowWidget->findChildren<QLabel *>(label)) {
            if (candidate->text() == text && candidate->isVisible())
                target = candidate;
        }
    }
    QVERIFY(target);
    QVERIFY(!target->hasSelectedText());
    const auto drawn = [target] {
        QImage picture(target->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        target->render(&picture);
        return picture;
    };
    const QImage beforeSelectable = drawn();
    QTest::mouseDClick(target, Qt::LeftButton, {}, QPoint(3, target->height() / 2));
    QVERIFY2(target->hasSelectedText(), qPrintable(text));
    QVERIFY(text.startsWith(target->selectedText()));
    target->setSelection(0, 0);
    QVERIFY(!target->hasSelectedText());
    QCOMPARE(drawn(), beforeSelectable);
}

DOVERAZ_TEST_MAIN(tst_ModelsCacheSheet)

#include "tst_ModelsCacheSheet.moc"
