/*
 * Runs a workspace controller against a store file on disk and checks that a folder keeps exactly
 * one project record, and a file one file record, when the store changes or is locked underneath
 * it. One test deletes project records from a second context and watches how the controller
 * reacts. The other two hold the store's write lock, so that the main context's changes stay
 * pending while the same file or folder is reported again. Expected results are read back through
 * a separate context, which tells saved records from pending ones.
 */
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Persistence/ModelActor.h"
#include "Workspace/WorkspaceFixture.h"
#include "support/StoreWriteLock.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QSignalSpy>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// An upper limit, not a delay: the QTRY macros go on as soon as their condition holds.
constexpr int patience = 20000; // ms under parallel load

// Deletes, on a context of its own as the cache sheet's clear does, every
// project whose folder text is in `urlStrings`, with its files.
void deleteProjects(ModelContainer &container, const QStringList &urlStrings)
{
    ModelActor actor(container, QStringLiteral("test clear"));
    // The list is captured by value because the job runs apart from this call and must not depend
    // on the caller's list.
    QFuture<void> done = actor.run([urlStrings](ModelContext &context) {
        for (Project *project : context.fetch<Project>()) {
            if (urlStrings.contains(project->urlString()))
                context.remove(project);
        }
        context.save();
    });
    // Polling keeps this thread's event loop turning while the actor works; a blocking wait alone
    // would hold up events queued here.
    QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), patience);
    done.waitForFinished();
}

// The project ids stored for the folder, read on a context of its own.
QList<QUuid> storedProjects(ModelContainer &container, const QString &urlString)
{
    // A new context per call sees what has been saved, so a record merely inserted in the main
    // context does not count.
    ModelContext context(container);
    QList<QUuid> found;
    for (Project *project : context.fetch<Project>()) {
        // Duplicates are kept on purpose: two records for one folder give two entries, which fails
        // the callers' comparisons with a single id.
        if (project->urlString() == urlString)
            found.append(project->projectId());
    }
    return found;
}

// How often the project's files list the file.
qsizetype timesListed(const Project &project, const QUrl &file)
{
    // Held in a local so that both iterators come from the same list.
    const QList<ProjectFile *> files = project.files();
    return std::count_if(files.cbegin(), files.cend(),
        [text = urlString(file)](const ProjectFile *record) { return record->urlString() == text; });
}

} // namespace

class tst_WorkspaceProjectRecord : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, but init() and cleanup() around every data row, so each row starts
    // from a reset fixture.
    void initTestCase() { m_fixture.start(); }
    void init() { m_fixture.reset(); }
    void cleanup() { m_fixture.finish(); }

    void deletedProjectIsMadeAgain_data();
    void deletedProjectIsMadeAgain();
    void fileRecordedWhileTheStoreIsBusy_data();
    void fileRecordedWhileTheStoreIsBusy();
    void folderOpenedTwiceWhileTheStoreIsBusy_data();
    void folderOpenedTwiceWhileTheStoreIsBusy();

private:
    WorkspaceFixture m_fixture;
};

void tst_WorkspaceProjectRecord::deletedProjectIsMadeAgain_data()
{
    QTest::addColumn<bool>("deleteOpenProject");
    QTest::newRow("the open project's record") << true;
    QTest::newRow("another project's record") << false;
}

void tst_WorkspaceProjectRecord::deletedProjectIsMadeAgain()
{
    QFETCH(bool, deleteOpenProject);
    ProjectFolder folder;
    WorkspaceController &controller = *m_fixture.controller;
    QSignalSpy ended(&controller, &WorkspaceController::projectOpenEnded);
    controller.openFolder(folder.url());
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, patience);
    QPointer<Project> opened = controller.currentProject();
    QVERIFY(opened);
    // Copied now, since the record it comes from is deleted further down in the first row.
    const QUuid projectId = opened->projectId();
    const QString root = urlString(folder.url());
    // The deletion runs on another context and can only find a project that has already been
    // saved.
    m_fixture.saveNow();
    QCOMPARE(storedProjects(*m_fixture.container, root).size(), 1);

    auto *other = new Project(QUuid::createUuid(), QStringLiteral("other"), QStringLiteral("file:///elsewhere/"));
    m_fixture.container->mainContext().insert(other);
    m_fixture.saveNow();

    // Both spies start after the saves above, so they count only what the deletion sets off.
    QSignalSpy storeChanged(&m_fixture.container->mainContext(), &ModelContext::storeDidChange);
    QSignalSpy projectChanged(&controller, &WorkspaceController::currentProjectChanged);
    deleteProjects(*m_fixture.container, {deleteOpenProject ? root : other->urlString()});
    QTRY_VERIFY_WITH_TIMEOUT(!storeChanged.isEmpty(), patience);
    QCoreApplication::processEvents(); // the workspace's queued look at the change

    // Deleting an unrelated project must leave the same record object in place and announce
    // nothing.
    if (!deleteOpenProject) {
        QCOMPARE(controller.currentProject(), opened.data());
        QVERIFY(!opened->isDeleted());
        QCOMPARE(projectChanged.size(), 0);
        return;
    }
    QVERIFY(opened->isDeleted());
    // One signal means the old record was swapped for the new one in a single step; passing
    // through null first would give 2.
    QCOMPARE(projectChanged.size(), 1);
    Project *remade = controller.currentProject();
    QVERIFY(remade && remade != opened.data() && !remade->isDeleted());
    QCOMPARE(remade->urlString(), root);
    QCOMPARE(remade->projectId(), projectId);
    // Saved at once, and usable: a file recorded now lands under it.
    QCOMPARE(storedProjects(*m_fixture.container, root), QList<QUuid>{projectId});
    const QUrl alpha = folder.file(QStringLiteral("alpha.txt"));
    controller.ensureProjectFile(alpha, remade);
    ProjectFile *file = controller.fetchProjectFile(alpha);
    QVERIFY(file);
    QCOMPARE(file->parent(), remade);
}

void tst_WorkspaceProjectRecord::fileRecordedWhileTheStoreIsBusy_data()
{
    QTest::addColumn<bool>("created");
    QTest::newRow("rewritten by a ticket") << false;
    QTest::newRow("made by the create-file sheet") << true;
}

void tst_WorkspaceProjectRecord::fileRecordedWhileTheStoreIsBusy()
{
    QFETCH(bool, created);
    ProjectFolder folder;
    WorkspaceController &controller = *m_fixture.controller;
    ModelContext &context = m_fixture.container->mainContext();
    QSignalSpy ended(&controller, &WorkspaceController::projectOpenEnded);
    controller.openFolder(folder.url());
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, patience);
    Project *project = controller.currentProject();
    QVERIFY(project);
    // Empties the context of pending changes, so that those seen later come from recording gamma.
    test::waitFor(context.saveWhenStoreIsFree());

    folder.repo.writeFile(QStringLiteral("gamma.txt"), "written while the store is busy\n");
    const QUrl gamma = folder.file(QStringLiteral("gamma.txt"));
    // Another writer holds the store: the main context's save of the new
    // record waits, and the file is reported once more meanwhile.
    StoreWriteLock lock(m_fixture.storeDir->filePath(QStringLiteral("store.sqlite")));
    QVERIFY(lock.isHeld());
    // The second report arrives while the first record is still unsaved. A lookup that trusted the
    // store alone would miss it and list gamma twice.
    for (int report = 0; report < 2; ++report) {
        if (created)
            test::waitFor(controller.filesCreated({gamma}));
        else
            controller.chatContext().onExternalFilesUpdated({gamma});
    }
    // Shows that the save really was held back, without which the count below would not cover the
    // busy case.
    QVERIFY(context.hasChanges());
    QCOMPARE(timesListed(*project, gamma), 1);
    ProjectFile *record = controller.fetchProjectFile(gamma);
    QVERIFY(record);
    QCOMPARE(record->parent(), project);

    lock.release();
    QTRY_VERIFY_WITH_TIMEOUT(!context.hasChanges(), patience);
    // Compares pointers: the save must keep the very record made under the lock, not replace it.
    QCOMPARE(controller.fetchProjectFile(gamma), record);
    QCOMPARE(timesListed(*project, gamma), 1);
}

void tst_WorkspaceProjectRecord::folderOpenedTwiceWhileTheStoreIsBusy_data()
{
    QTest::addColumn<bool>("otherWindow");
    QTest::newRow("again in the same window") << false;
    QTest::newRow("in another window") << true;
}

void tst_WorkspaceProjectRecord::folderOpenedTwiceWhileTheStoreIsBusy()
{
    QFETCH(bool, otherWindow);
    ProjectFolder folder;
    const QString root = urlString(folder.url());
    ModelContext &context = m_fixture.container->mainContext();
    WorkspaceController &first = *m_fixture.controller;
    WorkspaceController other(context);
    // In the first row this is the same controller as `first`, so both spies watch one object; in
    // the second, two controllers share one context.
    WorkspaceController &second = otherWindow ? other : first;
    QSignalSpy firstEnded(&first, &WorkspaceController::projectOpenEnded);
    QSignalSpy secondEnded(&second, &WorkspaceController::projectOpenEnded);

    // Another writer holds the store: the new project's save waits, and the
    // folder is opened once more meanwhile.
    StoreWriteLock lock(m_fixture.storeDir->filePath(QStringLiteral("store.sqlite")));
    QVERIFY(lock.isHeld());
    first.openFolder(folder.url());
    // Waits for the project rather than for the end of the opening, because the lock is still held
    // here.
    QTRY_VERIFY_WITH_TIMEOUT(first.currentProject(), patience);
    QPointer<Project> opened = first.currentProject();
    QVERIFY(context.hasChanges());
    second.openFolder(folder.url());

    lock.release();
    // One controller opening twice ends 2 times, and both spies see both; two controllers end once
    // each.
    const qsizetype opens = otherWindow ? 1 : 2;
    QTRY_COMPARE_WITH_TIMEOUT(secondEnded.size(), opens, patience);
    QTRY_COMPARE_WITH_TIMEOUT(firstEnded.size(), opens, patience);
    QVERIFY(opened);
    QCOMPARE(second.currentProject(), opened.data());
    QTRY_VERIFY_WITH_TIMEOUT(!context.hasChanges(), patience);
    // A second record made by the repeated opening would show up here as a second id.
    QCOMPARE(storedProjects(*m_fixture.container, root), QList<QUuid>{opened->projectId()});
}

DOVERAZ_TEST_MAIN(tst_WorkspaceProjectRecord)
#include "tst_WorkspaceProjectRecord.moc"
