/*
 * Checks how the cache's projects, files and tags are read from a store file and narrowed by a
 * search text and selected tags. Before each test or data row, init() builds the same small store,
 * saves it and fetches its projects and tags. Most tests then take a CacheSnapshot of the store,
 * hand it to a CacheFilter with the tag list, set a query, and compare the results flattened to
 * text. The remaining tests look at the snapshot itself (order by locale, cancelling, the part
 * read first) and at the tag colours. What a test adds must be saved before it is read, and a
 * filter gets its data before its query.
 */
#include "CacheStore.h"

#include "Doveraz/Cache/CacheFilter.h"
#include "Doveraz/Cache/CacheSnapshot.h"
#include "Doveraz/Cache/TagColor.h"

#include "support/TestMain.h"

#include <QtTest/QtTest>

#include <atomic>

using namespace doveraz;

// One small cache: three projects, their files and five tags, read as the
// sheet reads them; every row of the table filters that same data.
class tst_CacheFilter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void filters_data();
    void filters();
    // Shares the table of filters(), so a new row there is also typed one letter at a time.
    void typedLetterByLetter_data() { filters_data(); }
    void typedLetterByLetter();
    void tagsForFileFollowTheLoadedList();
    void tagEditsMatchAFreshFilter_data();
    void tagEditsMatchAFreshFilter();
    void tagColorIgnoresCase();
    void filesByNameInTheUsersCollation_data();
    void filesByNameInTheUsersCollation();
    void tagsListTheirFilesWhereverTheyAreStored_data();
    void tagsListTheirFilesWhereverTheyAreStored();
    void readStopsOnceCancelled();
    void firstScreensComeFirst_data();
    void firstScreensComeFirst();
    void thousandsOfFilesFilterAsAFewDo();

private:
    QString describeProjects(const CacheFilter &filter) const;
    QStringList tagNames(const QList<FileTag *> &tags) const;
    CacheSnapshot read() { return CacheSnapshot::read(m_store->container()); }

    std::unique_ptr<test::CacheStore> m_store;
    // Both lists point to records of m_store's main context. Each init() fetches them again, and
    // tags a test adds later are not in m_tags.
    QList<Project *> m_projects;
    QList<FileTag *> m_tags;

    // The ids of the fixture's tags of these names.
    QSet<PersistentIdentifier> tagIds(const QStringList &names) const
    {
        // A name that no fixture tag has adds nothing, so a misspelt name in a row gives a smaller
        // selection and no error.
        QSet<PersistentIdentifier> ids;
        for (const FileTag *tag : std::as_const(m_tags))
            if (names.contains(tag->name()))
                ids.insert(tag->persistentModelID());
        return ids;
    }
};

// The order of insertion here is the order the tables expect: projects as shop, Billing, Notes and
// tags as docs, api, ui, misc, empty, neither of them alphabetical. The files of shop go in as
// MyShop.kt, cart.swift, Readme.md, so that listing them as cart, MyShop, Readme proves a sort by
// name that ignores case.
void tst_CacheFilter::init()
{
    m_store = std::make_unique<test::CacheStore>();
    test::CacheStore &s = *m_store;
    Project *shop = s.project("shop", "file:///w/shop/");
    ProjectFile *myShop = s.file(shop, "MyShop.kt");
    ProjectFile *cart = s.file(shop, "cart.swift");
    ProjectFile *readme = s.file(shop, "Readme.md");
    // The folder name goes on where the title ends: "-service" occurs in this URL and in no title,
    // file name or tag.
    Project *billing = s.project("Billing", "file:///w/billing-service/");
    ProjectFile *invoice = s.file(billing, "invoice.swift");
    ProjectFile *ledger = s.file(billing, "ledger.swift");
    Project *notes = s.project("Notes", "file:///w/notes/");
    s.file(notes, "todo.txt");
    s.tag("docs", {readme});
    s.tag("api", {invoice});
    s.tag("ui", {cart, myShop});
    s.tag("misc", {ledger});
    s.tag("empty");
    s.save();
    m_projects = s.context().fetch<Project>();
    m_tags = s.context().fetch<FileTag>();
    // A failed count here ends init(), and the test itself is then not run on a wrong fixture.
    QCOMPARE(m_projects.size(), 3);
    QCOMPARE(m_tags.size(), 5);
}

void tst_CacheFilter::cleanup()
{
    m_store.reset();
}

// A project listed without files still gives its title and the separator, as in "Billing: ", which
// differs from the empty text of a filter that lists no project at all.
QString tst_CacheFilter::describeProjects(const CacheFilter &filter) const
{
    QStringList parts;
    for (const CachedProject *project : filter.filteredProjects()) {
        QStringList names;
        for (const CachedFile *file : filter.filteredFiles(project))
            names.append(file->fileName);
        parts.append(project->title + ": " + names.join(", "));
    }
    return parts.join(" | ");
}

QStringList tst_CacheFilter::tagNames(const QList<FileTag *> &tags) const
{
    QStringList names;
    for (const FileTag *tag : tags)
        names.append(tag->name());
    return names;
}

void tst_CacheFilter::filters_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("selectedTags");
    QTest::addColumn<bool>("filtering");
    QTest::addColumn<QString>("projects");   // title: its listed files | …
    QTest::addColumn<QStringList>("tags");

    const QStringList allTags{"docs", "api", "ui", "misc", "empty"};
    const QString everything = "shop: cart.swift, MyShop.kt, Readme.md | Billing: invoice.swift, ledger.swift | Notes: todo.txt";
    QTest::newRow("nothing: load order, files by name") << "" << QStringList() << false << everything << allTags;
    QTest::newRow("spaces and line breaks do not filter") << "  \n\t " << QStringList() << false << everything << allTags;
    // The title "shop" matches too, yet it does not bring in cart.swift or Readme.md: files are
    // listed for their own match. The tag ui stays because MyShop.kt is one of its files.
    QTest::newRow("capitals find a title and a mixed-case file")
        << "SHOP" << QStringList() << true << "shop: MyShop.kt" << QStringList{"ui"};
    // No title or file name contains "api"; invoice.swift is listed because it carries the tag of
    // that name. The spaces around the word are ignored.
    QTest::newRow("only a tag's name matches") << " api " << QStringList() << true << "Billing: invoice.swift"
                                               << QStringList{"api"};
    // The URL of invoice.swift contains "-service" as well, but a file is not matched by its
    // folder, so Billing comes without files.
    QTest::newRow("only a folder matches") << "-service" << QStringList() << true << "Billing: " << QStringList();
    QTest::newRow("title match, filter tag on none of its files")
        << "notes" << QStringList{"api"} << true << "Notes: " << QStringList();
    // Readme.md carries docs and invoice.swift carries api; no file has both. Notes drops out
    // because neither tag is on its file.
    QTest::newRow("two filter tags: either one") << "" << QStringList{"docs", "api"} << true
                                                 << "shop: Readme.md | Billing: invoice.swift" << allTags;
    // "swift" matches cart, invoice and ledger, and the tag misc leaves only ledger.swift. The tag
    // list follows the search alone: api, ui and misc each have a matching file, docs and empty
    // have none.
    QTest::newRow("filter tags never narrow the tag list")
        << "swift" << QStringList{"misc"} << true << "Billing: ledger.swift" << QStringList{"api", "ui", "misc"};
    QTest::newRow("tag kept when one of its files matches")
        << "cart" << QStringList() << true << "shop: cart.swift" << QStringList{"ui"};
    QTest::newRow("no match anywhere") << "zzz" << QStringList() << true << "" << QStringList();
    // From here on the rows probe the limits of a text search: a single letter, a match that ends
    // with the name, the full name, and a search of 14 characters against a name of 13.
    QTest::newRow("one letter") << "x" << QStringList() << true << "Notes: todo.txt" << QStringList();
    QTest::newRow("the end of a name") << "kt" << QStringList() << true << "shop: MyShop.kt" << QStringList{"ui"};
    QTest::newRow("a whole name") << "todo.txt" << QStringList() << true << "Notes: todo.txt" << QStringList();
    QTest::newRow("longer than the name it starts") << "invoice.swift!" << QStringList() << true << "" << QStringList();
}

void tst_CacheFilter::filters()
{
    QFETCH(QString, search);
    QFETCH(QStringList, selectedTags);
    QFETCH(bool, filtering);
    QFETCH(QString, projects);
    QFETCH(QStringList, tags);

    const QSet<PersistentIdentifier> selected = tagIds(selectedTags);

    CacheFilter filter;
    filter.setData(read(), m_tags);
    filter.setQuery(search, selected);
    QCOMPARE(filter.isFiltering(), filtering);
    QCOMPARE(describeProjects(filter), projects);
    QCOMPARE(tagNames(filter.filteredTags()), tags);
}

// The same results when the query grows a letter at a time (each keystroke
// narrows what the last one let through) and when it is shortened again.
void tst_CacheFilter::typedLetterByLetter()
{
    QFETCH(QString, search);
    QFETCH(QStringList, selectedTags);
    QFETCH(QString, projects);
    QFETCH(QStringList, tags);

    const QSet<PersistentIdentifier> selected = tagIds(selectedTags);

    CacheFilter filter;
    filter.setData(read(), m_tags);
    // The blank query comes first, so that the first letter narrows the full list and brings the
    // selected tags at the same time.
    filter.setQuery("", {});
    // "cart" is asked as "c", "ca", "car", "cart". An empty search skips the loop, and the call
    // after it is then the one that applies the tags.
    for (qsizetype letters = 1; letters <= search.size(); ++letters)
        filter.setQuery(search.left(letters), selected);
    filter.setQuery(search, selected);
    QCOMPARE(describeProjects(filter), projects);
    QCOMPARE(tagNames(filter.filteredTags()), tags);

    // Typed on past it and taken back, with the tags chosen last.
    filter.setQuery(search + "q", {});
    filter.setQuery(search + "q", selected);
    // Nothing in the fixture contains a "q", so the query before this one listed nothing. Going
    // back to the shorter text must search all the data again: narrowing the last result further
    // would stay empty.
    filter.setQuery(search, selected);
    QCOMPARE(describeProjects(filter), projects);
    QCOMPARE(tagNames(filter.filteredTags()), tags);
}

void tst_CacheFilter::tagsForFileFollowTheLoadedList()
{
    ProjectFile *cart = nullptr;
    for (ProjectFile *file : m_projects.first()->files())
        if (file->fileName() == "cart.swift")
            cart = file;
    QVERIFY(cart);
    // Made after init() fetched m_tags, so the store has this tag on cart.swift while the list
    // given to the filter lacks it.
    FileTag *extra = m_store->tag("extra", {cart});
    m_store->save();

    CacheFilter filter;
    filter.setData(read(), m_tags);   // "extra" is not among the loaded tags
    QCOMPARE(tagNames(filter.tagsForFile(cart->persistentModelID())), QStringList{"ui"});
    QSet<PersistentIdentifier> selected{extra->persistentModelID()};
    // Selecting only a tag the filter was not given matches no file, and with a blank search no
    // project is left either.
    filter.setQuery("", selected);
    QCOMPARE(describeProjects(filter), QString());
}

void tst_CacheFilter::tagEditsMatchAFreshFilter_data()
{
    // Each text must have its branch in the test below; a row without one would compare two
    // filters of an unedited store and pass.
    QTest::addColumn<QString>("edit");
    QTest::newRow("attach") << "attach";
    QTest::newRow("detach the last file") << "detach";
    QTest::newRow("attach twice under one tag") << "twice";
    QTest::newRow("rename") << "rename";
    QTest::newRow("new tag with files") << "new";
    QTest::newRow("list reordered") << "reorder";
    QTest::newRow("tag removed from the list") << "remove";
}

// A filter told of one edit, as the sheet tells it (the tag list, and the
// tags of the file whose card made the edit), reads as one made afresh from
// the edited store, for every query and for every file's tags.
void tst_CacheFilter::tagEditsMatchAFreshFilter()
{
    QFETCH(QString, edit);
    QHash<QString, ProjectFile *> files;
    for (Project *project : std::as_const(m_projects))
        for (ProjectFile *file : project->files())
            files.insert(file->fileName(), file);
    QHash<QString, FileTag *> tags;
    for (FileTag *tag : std::as_const(m_tags))
        tags.insert(tag->name(), tag);

    CacheFilter edited;
    // Read before the edit, so whatever this filter knows of the edit must come through setTags()
    // and setFileTags().
    edited.setData(read(), m_tags);
    QList<FileTag *> list = m_tags;
    // Stays null for edits that belong to no single card; setTags() alone has to carry those.
    ProjectFile *card = nullptr;   // the file whose card made the edit
    if (edit == "attach") {
        tags["docs"]->setFiles({files["Readme.md"], files["todo.txt"]});
        card = files["todo.txt"];
    } else if (edit == "detach") {
        tags["api"]->setFiles({});
        card = files["invoice.swift"];
    } else if (edit == "twice") {
        // The same file twice under one tag: the comparison below shows whether the edited filter
        // counts it as a fresh one does.
        tags["empty"]->setFiles({files["cart.swift"], files["cart.swift"]});
        card = files["cart.swift"];
    } else if (edit == "rename") {
        // "ledgers" is not part of the name ledger.swift, so the query "ledgers" finds that file
        // only through the tag's new name.
        tags["misc"]->setName("ledgers");
    } else if (edit == "new") {
        // Its files lie in two projects and no card is told of them, so the filter has to take
        // them from the new tag in the list.
        list.append(m_store->tag("fresh", {files["invoice.swift"], files["MyShop.kt"]}));
    } else if (edit == "reorder") {
        std::reverse(list.begin(), list.end());
    } else if (edit == "remove") {
        // The tag leaves the list but stays in the store. The fresh filter gets the same shortened
        // list, so both must ignore it.
        list.removeOne(tags["ui"]);
    }
    // The fresh filter reads the store further down, so the edit has to be written by then.
    m_store->save();
    edited.setTags(list);
    if (card) {
        // Told out of list order, and a tag twice: each one once, in list order.
        QList<FileTag *> carried;
        for (FileTag *tag : std::as_const(list))
            if (tag->files().contains(card))
                carried.prepend(tag);
        // In the "twice" row cart.swift carries ui and empty: prepending gives empty, ui, and
        // doubling gives empty, ui, empty, ui. The filter must answer ui, empty.
        edited.setFileTags(card->persistentModelID(), carried + carried);
    }
    CacheFilter fresh;
    fresh.setData(read(), list);

    FileTag *someTag = list.first();
    // Both filters run through these one after another without being reset, so a result left over
    // from the previous query would show as a difference. "ledgers" finds something only after the
    // rename, and "fresh" only with the new tag.
    const QList<std::pair<QString, QSet<PersistentIdentifier>>> queries{
        {"", {}}, {"swift", {}}, {"ledgers", {}}, {"fresh", {}}, {"", {someTag->persistentModelID()}}, {"shop", {}}};
    for (const auto &[search, selected] : queries) {
        edited.setQuery(search, selected);
        fresh.setQuery(search, selected);
        QCOMPARE(describeProjects(edited), describeProjects(fresh));
        QCOMPARE(tagNames(edited.filteredTags()), tagNames(fresh.filteredTags()));
    }
    // Covers the files whose card was not told, such as cart.swift after its tag ui left the list.
    for (ProjectFile *file : std::as_const(files))
        QCOMPARE(tagNames(edited.tagsForFile(file->persistentModelID())),
                 tagNames(fresh.tagsForFile(file->persistentModelID())));
}

// The low byte of the hash over 255 gives the hue: 0x25 is 37, and 37 / 255 is about 0.145. The
// next byte up would give about 0.149, so a tolerance of 0.002 still tells neighbouring bytes
// apart.
void tst_CacheFilter::tagColorIgnoresCase()
{
    QCOMPARE(tagColor("Docs"), tagColor("docs"));
    QCOMPARE(tagColor("DOCS"), tagColor("docs"));
    QCOMPARE(tagColor("docs").hsvSaturationF(), 0.55f);
    // A fixed hash: "" is FNV-1a's offset basis, whose low byte is 0x25.
    QVERIFY(qAbs(tagColor("").hsvHueF() - 0x25 / 255.0) < 0.002);
}

void tst_CacheFilter::filesByNameInTheUsersCollation_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("expected");   // the stored order: b, Á, a, B, z, ä
    // Case never counts (equal names keep the stored order); accents come
    // after their letter in a language's collation, after every ASCII
    // letter in code point order.
    QTest::newRow("English") << "en_US"
                             << QStringList{"a.swift", "Á.swift", "ä.swift", "b.swift", "B.swift", "z.swift"};
    // With case set aside, z is U+007A, á U+00E1 and ä U+00E4, hence the accented names at the
    // end. b.swift stays before B.swift because it was stored first.
    QTest::newRow("C locale") << "C" << QStringList{"a.swift", "b.swift", "B.swift", "z.swift", "Á.swift", "ä.swift"};
}

void tst_CacheFilter::filesByNameInTheUsersCollation()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, expected);
    Project *order = m_store->project("Order", "file:///w/order/");
    for (const char *name : {"b.swift", "Á.swift", "a.swift", "B.swift", "z.swift", "ä.swift"})
        m_store->file(order, QString::fromUtf8(name));
    m_store->save();
    // A default-constructed QLocale is a copy of the current default, kept here to be put back.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    // The files are sorted during the read, so it has to run while the row's locale is the
    // default.
    const CacheSnapshot snapshot = read();
    // Restored before the first check: a failing check returns from the function and would leave
    // the row's locale to the tests after it.
    QLocale::setDefault(before);
    const auto listed = std::find_if(snapshot.projects.cbegin(), snapshot.projects.cend(),
                                     [](const CachedProject &project) { return project.title == "Order"; });
    QVERIFY(listed != snapshot.projects.cend());
    QStringList names;
    for (const CachedFile &file : listed->files)
        names.append(file.fileName);
    QCOMPARE(names, expected);
}

void tst_CacheFilter::tagsListTheirFilesWhereverTheyAreStored_data()
{
    QTest::addColumn<int>("storedBetween");   // files stored and deleted between the tagged two
    QTest::newRow("next to each other") << 0;
    QTest::newRow("a few deleted between") << 40;
    QTest::newRow("thousands deleted between") << 6000;
}

// A tag's files are found among those read however far apart their rows
// are: a store that has lost many files has rows with wide gaps.
void tst_CacheFilter::tagsListTheirFilesWhereverTheyAreStored()
{
    QFETCH(int, storedBetween);
    Project *far = m_store->project("Far", "file:///w/far/");
    ProjectFile *first = m_store->file(far, "first.swift");
    QList<ProjectFile *> between;
    for (int i = 0; i < storedBetween; ++i)
        between.append(m_store->file(far, QStringLiteral("gone%1.swift").arg(i)));
    // The files need stored rows before they are removed; without this save there would be no rows
    // to delete between the tagged two.
    m_store->save();
    for (ProjectFile *file : std::as_const(between))
        m_store->context().remove(file);
    ProjectFile *last = m_store->file(far, "last.swift");
    // The tag is given its files last one first, while the filter is expected to name them as the
    // project lists them.
    FileTag *tag = m_store->tag("far", {last, first});
    m_store->save();

    CacheFilter filter;
    filter.setData(read(), m_tags + QList<FileTag *>{tag});
    QCOMPARE(filter.fileNamesOf(tag), (QStringList{"first.swift", "last.swift"}));
    QCOMPARE(tagNames(filter.tagsForFile(last->persistentModelID())), QStringList{"far"});
    // The fixture's tags still find theirs, stored before the gap.
    QCOMPARE(tagNames(filter.tagsForFile(m_projects.first()->files().first()->persistentModelID())).size(), 1);
}

void tst_CacheFilter::readStopsOnceCancelled()
{
    // A read nobody waits for any more stops before the files.
    ModelContext context(m_store->container());
    context.setAutosaveEnabled(false);
    const std::atomic<bool> cancelled{true};
    // The flag is already set when the read starts. The projects may still come back, but without
    // files, and no tags do.
    const CacheSnapshot stopped = CacheSnapshot::read(context, &cancelled);
    QCOMPARE(stopped.fileCount, 0);
    QVERIFY(stopped.tags.isEmpty());
    for (const CachedProject &project : stopped.projects)
        QVERIFY(project.files.isEmpty());
    const std::atomic<bool> wanted{false};
    // The same context reads everything afterwards, so a stopped read leaves nothing behind that
    // shortens the next one.
    const CacheSnapshot whole = CacheSnapshot::read(context, &wanted);
    QCOMPARE(whole.fileCount, 6);
    QCOMPARE(whole.tags.size(), 5);
}

void tst_CacheFilter::firstScreensComeFirst_data()
{
    // Rows: the projects' header, a row per project and one per file of an
    // open project. The fixture's projects: shop (3 files), Billing (2), Notes (1).
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("allExpanded");
    QTest::addColumn<QString>("activeProjectURL");
    QTest::addColumn<int>("projectsWithFiles");   // of the part; -1: no part
    // The header, the row of shop and its three files make 5 rows, which already covers 3, so one
    // project is enough.
    QTest::newRow("an open project fills the screens") << 3 << true << QString() << 1;
    // The header and the closed rows of shop and Billing make exactly 3.
    QTest::newRow("closed projects, a row each") << 3 << false << QString() << 2;
    // The header and shop make 2; Billing, opened as the active project, adds its row and two
    // files for 5, which covers 4. Were it closed, Notes would be needed as well.
    QTest::newRow("the active project opens") << 4 << false << QString("file:///w/billing-service/") << 2;
    // The whole cache is 1 + 3 + 6 = 10 rows, fewer than 100, so a part would hold no less than
    // the whole read.
    QTest::newRow("the screens hold every project: read once") << 100 << true << QString() << -1;
    QTest::newRow("no screens asked for") << 0 << true << QString() << -1;
}

void tst_CacheFilter::firstScreensComeFirst()
{
    QFETCH(int, rows);
    QFETCH(bool, allExpanded);
    QFETCH(QString, activeProjectURL);
    QFETCH(int, projectsWithFiles);
    ModelContext context(m_store->container());
    context.setAutosaveEnabled(false);
    CacheFirstScreen screen;
    screen.rows = rows;
    screen.allExpanded = allExpanded;
    screen.activeProjectURL = activeProjectURL;
    QList<CacheSnapshot> parts;
    // The callback gets the part while the read goes on; the whole comes as the return value.
    const CacheSnapshot whole = CacheSnapshot::read(context, nullptr, &screen,
                                                    [&parts](CacheSnapshot part) { parts.append(std::move(part)); });
    // The whole read is as without the part.
    QVERIFY(whole.isWhole());
    QCOMPARE(whole.fileCount, 6);
    QCOMPARE(whole.tags.size(), 5);
    QCOMPARE(whole.tags.first().fileIds, read().tags.first().fileIds);
    if (projectsWithFiles < 0) {
        QCOMPARE(parts.size(), 0);
        return;
    }
    QCOMPARE(parts.size(), 1);
    const CacheSnapshot &part = parts.first();
    QCOMPARE(part.projectsWithFiles, projectsWithFiles);
    // The part names every project, in the same order, and only the leading projectsWithFiles of
    // them hold files.
    QCOMPARE(part.projects.size(), whole.projects.size());
    qsizetype files = 0;
    for (qsizetype i = 0; i < part.projects.size(); ++i) {
        QCOMPARE(part.projects[i].id, whole.projects[i].id);
        QStringList partNames;
        // The row number is added to the name so that the part must refer to the same stored file,
        // not merely to one of the same name.
        for (const CachedFile &file : part.projects[i].files)
            partNames.append(file.fileName + "@" + QString::number(file.id.row()));
        QStringList wholeNames;
        for (const CachedFile &file : whole.projects[i].files)
            wholeNames.append(file.fileName + "@" + QString::number(file.id.row()));
        // Listed as the whole read lists them, so its rows are the part's.
        QCOMPARE(partNames, i < projectsWithFiles ? wholeNames : QStringList());
        files += part.projects[i].files.size();
    }
    // The part counts the files it holds, not those of the whole cache.
    QCOMPARE(part.fileCount, files);
    QCOMPARE(part.tags.size(), whole.tags.size());
    // The part has all the tags, but which files they are on is known only from the whole read.
    for (const CachedTag &tag : part.tags)
        QVERIFY(tag.fileIds.isEmpty());
}

// A cache of thousands of files is searched in parts at once: the results
// are what one pass over them finds, in the projects' order.
void tst_CacheFilter::thousandsOfFilesFilterAsAFewDo()
{
    test::CacheStore &s = *m_store;
    constexpr int projects = 4;
    constexpr int filesEach = 2500;
    for (int p = 0; p < projects; ++p) {
        Project *project = s.project(QString("bulk%1").arg(p), QString("file:///w/bulk%1/").arg(p));
        // The number is padded to four digits, so 7 gives "f0-0007.swift" and "-0007" matches one
        // file in each bulk project.
        for (int f = 0; f < filesEach; ++f)
            s.file(project, QString("f%1-%2.swift").arg(p).arg(f, 4, 10, QLatin1Char('0')));
        s.file(project, QString("needle%1.kt").arg(p));
    }
    s.save();

    CacheFilter filter;
    filter.setData(read(), m_tags);
    const QString needles = "bulk0: needle0.kt | bulk1: needle1.kt | bulk2: needle2.kt | bulk3: needle3.kt";
    // Typed a letter at a time, each keystroke narrowing the last one's.
    for (const QString typed : {"n", "ne", "nee", "needle"})
        filter.setQuery(typed, {});
    QCOMPARE(describeProjects(filter), needles);
    // Asking the same query again must give the same result.
    filter.setQuery("needle", {});
    QCOMPARE(describeProjects(filter), needles);
    // Does not extend "needle", so the files the last query left out have to be searched again.
    filter.setQuery("-0007", {});
    QCOMPARE(describeProjects(filter),
             QString("bulk0: f0-0007.swift | bulk1: f1-0007.swift | bulk2: f2-0007.swift | bulk3: f3-0007.swift"));
    filter.setQuery("", {});
    qsizetype listed = 0;
    for (const CachedProject *project : filter.filteredProjects())
        listed += filter.filteredFiles(project).size();
    // 6 + 4 * 2501 = 10010 files, so none is lost or listed twice when the results of the parts
    // are joined.
    QCOMPARE(listed, qsizetype(6 + projects * (filesEach + 1)));   // and the fixture's six
}

DOVERAZ_TEST_MAIN(tst_CacheFilter)
#include "tst_CacheFilter.moc"
