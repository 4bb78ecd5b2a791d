/*
 * Tests that indexing a list of file URLs leaves the right project and file records in the store.
 * Each test gets a new container over a database file in a temporary folder; the index helper runs
 * one pass to its end, and results are read back through a fresh ModelContext, so what is checked
 * has really been saved. The common rule is that a record found by its URL keeps its id, summary
 * and tags, while its name and owner follow the run. The last two tests disturb the store from a
 * second context and with raw SQL.
 */
#include "Doveraz/Index/ProjectFileIndexer.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/FileTag.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/PersistenceError.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QRegularExpression>
#include <QTemporaryDir>

using namespace doveraz;

namespace {

// The trailing slash is needed: fileAt appends the relative part as plain text, and storedFiles
// cuts off this many characters.
const QString projectUrl = QStringLiteral("file:///work/Shop/");

QUrl fileAt(const QString &relative)
{
    return QUrl(projectUrl + relative);
}

// Gives null for no match and also for several, so a non-null result proves that the URL is stored
// exactly once.
ProjectFile *fileNamed(ModelContext &context, const QString &url)
{
    FetchDescriptor descriptor;
    descriptor.predicate = Predicate::field(QStringLiteral("urlString")) == url;
    const auto files = context.fetch<ProjectFile>(descriptor);
    return files.size() == 1 ? files.first() : nullptr;
}

// "name@owner" per stored file, sorted; owner "-" when there is none.
QStringList storedFiles(ModelContainer &container)
{
    ModelContext context(container);
    QStringList rows;
    for (ProjectFile *file : context.fetch<ProjectFile>())
        rows << file->urlString().mid(projectUrl.size()) + u'@' + (file->parent() ? file->parent()->title() : u"-"_qs);
    rows.sort();
    return rows;
}

} // namespace

class tst_ProjectFileIndexer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void recordsProjectAndFiles();
    void rerunCorrectsAndKeeps();
    void emptyListStillRecordsTheProject();
    void fileOfAnotherProjectMovesOver_data();
    void fileOfAnotherProjectMovesOver();
    void fileStoredAfterTheRunLookedKeepsItsSummary();
    void failedFetchNamesItsOperation();

private:
    void index(const QString &url, const QString &title, const QList<QUrl> &files)
    {
        ProjectFileIndexer indexer(*m_container);
        test::waitFor(indexer.index(url, title, files));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
};

void tst_ProjectFileIndexer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_container = makeDoverazModelContainer(m_dir->filePath(QStringLiteral("store.sqlite")));
}

void tst_ProjectFileIndexer::cleanup()
{
    // The container is released before the folder that holds its database file is deleted.
    m_container.reset();
    m_dir.reset();
}

void tst_ProjectFileIndexer::recordsProjectAndFiles()
{
    // The same URL twice makes one record; names come from the last component.
    index(projectUrl, QStringLiteral("Shop"),
          {fileAt("Sources/App.swift"), fileAt("README%20me.md"), fileAt("Sources/App.swift")});

    ModelContext context(*m_container);
    const auto projects = context.fetch<Project>();
    QCOMPARE(projects.size(), 1);
    QCOMPARE(projects.first()->title(), QStringLiteral("Shop"));
    QCOMPARE(projects.first()->urlString(), projectUrl);
    QVERIFY(!projects.first()->projectId().isNull());
    // Two rows for three URLs: the repeated one was merged. The URL keeps "%20" as written, while
    // the file name below has a real space.
    QCOMPARE(storedFiles(*m_container), (QStringList{"README%20me.md@Shop", "Sources/App.swift@Shop"}));
    ProjectFile *readme = fileNamed(context, projectUrl + "README%20me.md");
    QVERIFY(readme);
    QCOMPARE(readme->fileName(), QStringLiteral("README me.md"));
    QVERIFY(!readme->summary());
    QVERIFY(readme->tags().isEmpty());
    QVERIFY(!readme->fileId().isNull());
}

void tst_ProjectFileIndexer::rerunCorrectsAndKeeps()
{
    index(projectUrl, QStringLiteral("Shop"), {fileAt("a.swift"), fileAt("gone.swift")});
    QUuid fileId;
    {
        // Stands for changes made between two runs: a summary and a tag that indexing must not
        // lose, and a wrong name that it has to correct.
        ModelContext context(*m_container);
        ProjectFile *a = fileNamed(context, projectUrl + "a.swift");
        fileId = a->fileId();
        a->setFileName(QStringLiteral("old name"));
        a->setSummary(QStringLiteral("Keeps the cart."));
        auto *tag = new FileTag(QStringLiteral("ui"));
        context.insert(tag);
        a->setTags({tag});
        context.save();
    }

    // Another title does not rename the stored project; a file no longer
    // listed keeps its record.
    index(projectUrl, QStringLiteral("Renamed"), {fileAt("a.swift"), fileAt("b.swift")});

    ModelContext context(*m_container);
    QCOMPARE(context.fetch<Project>().size(), 1);
    QCOMPARE(context.fetch<Project>().first()->title(), QStringLiteral("Shop"));
    QCOMPARE(storedFiles(*m_container), (QStringList{"a.swift@Shop", "b.swift@Shop", "gone.swift@Shop"}));
    ProjectFile *a = fileNamed(context, projectUrl + "a.swift");
    QCOMPARE(a->fileName(), QStringLiteral("a.swift"));
    // The same id shows that the record was updated in place, not deleted and made again.
    QCOMPARE(a->fileId(), fileId);
    QCOMPARE(a->summary(), std::optional<QString>(QStringLiteral("Keeps the cart.")));
    QCOMPARE(a->tags().size(), 1);
}

void tst_ProjectFileIndexer::emptyListStillRecordsTheProject()
{
    index(projectUrl, QStringLiteral("Shop"), {});
    ModelContext context(*m_container);
    QCOMPARE(context.fetch<Project>().size(), 1);
    QVERIFY(context.fetch<ProjectFile>().isEmpty());
}

void tst_ProjectFileIndexer::fileOfAnotherProjectMovesOver_data()
{
    QTest::addColumn<QString>("holder");      // the project URL that records the file first, empty: none
    QTest::addColumn<QString>("file");        // the contested file
    // The holder's folder contains the project's, so the file lies under both; the run that lists
    // it takes it over.
    QTest::newRow("enclosing project") << "file:///work/" << projectUrl + "Sources/App.swift";
    QTest::newRow("no project") << "" << projectUrl + "Sources/App.swift";
    // The file's path is outside the project, so ownership follows the list given to the run, not
    // the location.
    QTest::newRow("outside the folder") << "file:///elsewhere/" << QStringLiteral("file:///elsewhere/App.swift");
}

void tst_ProjectFileIndexer::fileOfAnotherProjectMovesOver()
{
    QFETCH(QString, holder);
    QFETCH(QString, file);
    QUuid fileId;
    {
        ModelContext context(*m_container);
        auto *record = new ProjectFile(QUuid::createUuid(), QStringLiteral("App.swift"), file,
                                       QStringLiteral("Starts the app."));
        fileId = record->fileId();
        if (!holder.isEmpty()) {
            auto *other = new Project(QUuid::createUuid(), QStringLiteral("Other"), holder);
            context.insert(other);
            record->setParent(other);
        }
        auto *tag = new FileTag(QStringLiteral("entry"));
        record->setTags({tag});
        context.insert(record);
        context.insert(tag);
        context.save();
    }

    index(projectUrl, QStringLiteral("Shop"), {QUrl(file), fileAt("Sources/Cart.swift")});

    ModelContext context(*m_container);
    // One moved record plus Cart.swift; a second record for the contested URL would make three.
    QCOMPARE(context.fetch<ProjectFile>().size(), 2);
    ProjectFile *moved = fileNamed(context, file);
    QVERIFY(moved);
    QVERIFY(moved->parent());
    QCOMPARE(moved->parent()->urlString(), projectUrl);
    QCOMPARE(moved->fileId(), fileId);
    QCOMPARE(moved->summary(), std::optional<QString>(QStringLiteral("Starts the app.")));
    QCOMPARE(moved->tags().size(), 1);
    QCOMPARE(moved->tags().first()->name(), QStringLiteral("entry"));
    QVERIFY(fileNamed(context, projectUrl + "Sources/Cart.swift"));
    if (!holder.isEmpty()) {
        FetchDescriptor others;
        others.predicate = Predicate::field(QStringLiteral("urlString")) == holder;
        // The former holder is still stored, or first() would have nothing to return, but its own
        // list of files no longer has the record: both ends of the relation were changed.
        QVERIFY(context.fetch<Project>(others).first()->files().isEmpty());
    }
}

void tst_ProjectFileIndexer::fileStoredAfterTheRunLookedKeepsItsSummary()
{
    const QString url = projectUrl + QStringLiteral("Sources/App.swift");
    // A run's context that looked before the main context stored the file
    // makes a record of its own for it, which meets the stored one on save.
    ModelContext run(*m_container);
    // Created without a summary and inserted after the other context has saved the same URL, as
    // the clash needs that order.
    auto *late = new ProjectFile(QUuid::createUuid(), QStringLiteral("App.swift"), url, std::nullopt);
    {
        ModelContext main(*m_container);
        main.insert(new ProjectFile(QUuid::createUuid(), QStringLiteral("App.swift"), url,
                                    QStringLiteral("Starts the app.")));
        main.save();
    }
    run.insert(late);
    // Must be set up before the save that logs the warning. Qt Test fails the test if the message
    // does not come, so it also proves that the clash happened.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("unique value already stored")));
    run.save();

    ModelContext context(*m_container);
    QCOMPARE(context.fetch<ProjectFile>().size(), 1);
    QCOMPARE(fileNamed(context, url)->summary(), std::optional<QString>(QStringLiteral("Starts the app.")));
    // The object in memory takes over the stored summary too, so the run's context goes on with
    // the stored value and not with an absent one.
    QCOMPARE(late->summary(), std::optional<QString>(QStringLiteral("Starts the app.")));
}

void tst_ProjectFileIndexer::failedFetchNamesItsOperation()
{
    index(projectUrl, QStringLiteral("Shop"), {fileAt("a.swift")});
    // Another program breaks the store under us.
    QVERIFY(test::runRawSql(m_container->path(), QStringLiteral("ALTER TABLE \"ProjectFile\" RENAME TO \"Broken\"")));

    ProjectFileIndexer indexer(*m_container);
    try {
        test::waitFor(indexer.index(projectUrl, QStringLiteral("Shop"), {fileAt("b.swift")}));
        QFAIL("no error");
    } catch (const PersistenceError &error) {
        // Just the start is fixed: the prefix names the failed operation, and the detail after it
        // is left open.
        QVERIFY2(error.message().startsWith(QStringLiteral("fetch ProjectFiles: ")), qPrintable(error.message()));
    }
}

DOVERAZ_TEST_MAIN(tst_ProjectFileIndexer)
#include "tst_ProjectFileIndexer.moc"
