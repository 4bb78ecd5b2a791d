#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Platform/Foundation/Console.h"
#include "Workspace/WorkspaceFixture.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QFutureWatcher>
#include <QSignalSpy>
#include <QThreadPool>

using namespace doveraz;
using namespace doveraz::test;

namespace {

constexpr int patience = 20000; // ms under parallel load

} // namespace

// Selection, history, loads, autosave and created files on an open project.
class tst_WorkspaceDocument : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_fixture.start(); }
    void init();
    void cleanup();

    void history_data();
    void history();
    void load_data();
    void load();
    void aQuickerLaterLoadWins();
    void chatUpdate_data();
    void chatUpdate();
    void autosaveWaitsForQuiet();
    void editsChangeTheTextInPlace_data();
    void editsChangeTheTextInPlace();
    void typingDuringASave_data();
    void typingDuringASave();
    void dirtySwitchWritesTheOldFileFirst();
    void fileChangedOnDiskIsNotWrittenOver_data();
    void fileChangedOnDiskIsNotWrittenOver();
    void chatReloadOfTheDirtyFileReadsWhatWasSaved();
    void reloadTakesOnlyANewText_data();
    void reloadTakesOnlyANewText();
    void saveBeforeReadingWritesTheDirtyDocument_data();
    void saveBeforeReadingWritesTheDirtyDocument();
    void createFileStartFolder_data();
    void createFileStartFolder();
    void twoCreatedFiles();

private:
    WorkspaceController &controller() { return *m_fixture.controller; }
    QUrl file(const QString &name) const { return m_folder->file(name); }
    void waitForDocument(const QUrl &url)
    {
        QTRY_COMPARE_WITH_TIMEOUT(controller().codeDocument().fileURL, std::optional<QUrl>(url), patience);
    }

    WorkspaceFixture m_fixture;
    std::unique_ptr<ProjectFolder> m_folder;
};

void tst_WorkspaceDocument::init()
{
    // A long autosave so only the tests that wait for it see it.
    m_fixture.reset(std::chrono::milliseconds(200), std::chrono::milliseconds(800));
    m_folder = std::make_unique<ProjectFolder>(configText());
    m_folder->repo.writeFile(QStringLiteral("gamma.txt"), "violins\n");
    m_folder->repo.writeFile(QStringLiteral("delta.txt"), "lanterns\n");
    m_fixture.open(m_folder->url());
}

void tst_WorkspaceDocument::cleanup()
{
    m_fixture.finish();
    m_folder.reset();
}

void tst_WorkspaceDocument::history_data()
{
    // Steps: a name selects that file, "<" goes back, ">" forward.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("history");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("canGoBack");
    QTest::addColumn<bool>("canGoForward");
    QTest::newRow("nothing yet") << QStringList{} << QStringList{} << -1 << false << false;
    QTest::newRow("back and forward do nothing when empty") << QStringList{"<", ">"} << QStringList{} << -1 << false << false;
    QTest::newRow("first selection") << QStringList{"alpha.txt"} << QStringList{"alpha.txt"} << 0 << false << false;
    QTest::newRow("two selections") << QStringList{"alpha.txt", "beta.txt"} << QStringList{"alpha.txt", "beta.txt"} << 1
                                   << true << false;
    QTest::newRow("back once") << QStringList{"alpha.txt", "beta.txt", "<"} << QStringList{"alpha.txt", "beta.txt"} << 0
                              << false << true;
    QTest::newRow("back and forward again") << QStringList{"alpha.txt", "beta.txt", "<", ">"}
                                           << QStringList{"alpha.txt", "beta.txt"} << 1 << true << false;
    QTest::newRow("A B C, back twice, D") << QStringList{"alpha.txt", "beta.txt", "gamma.txt", "<", "<", "delta.txt"}
                                         << QStringList{"alpha.txt", "delta.txt"} << 1 << true << false;
    QTest::newRow("the current entry again") << QStringList{"alpha.txt", "beta.txt", "beta.txt"}
                                            << QStringList{"alpha.txt", "beta.txt"} << 1 << true << false;
}

void tst_WorkspaceDocument::history()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, history);
    QFETCH(int, index);
    QFETCH(bool, canGoBack);
    QFETCH(bool, canGoForward);
    for (const QString &step : steps) {
        if (step == QLatin1String("<"))
            controller().goBack();
        else if (step == QLatin1String(">"))
            controller().goForward();
        else
            controller().setSelection(file(step));
    }
    QList<QUrl> expected;
    for (const QString &name : history)
        expected.append(file(name));
    QCOMPARE(controller().navHistory(), expected);
    QCOMPARE(controller().navIndex(), index);
    QCOMPARE(controller().canGoBack(), canGoBack);
    QCOMPARE(controller().canGoForward(), canGoForward);
    QVERIFY(!controller().isNavigatingHistory());
    if (index >= 0) {
        QCOMPARE(controller().selection(), std::optional<QUrl>(expected.at(index)));
        waitForDocument(expected.at(index));
    }
}

void tst_WorkspaceDocument::load_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes"); // empty: a folder
    QTest::addColumn<bool>("bound");
    QTest::addColumn<QString>("contentType");
    QTest::newRow("a folder") << "Sources" << QByteArray() << false << CodeDocument::swiftSourceType;
    QTest::newRow("not UTF-8") << "latin.txt" << QByteArray("caf\xe9\n") << false << CodeDocument::swiftSourceType;
    QTest::newRow("DART in capitals") << "main.DART" << QByteArray("void main() {}\n") << true << CodeDocument::dartType;
    QTest::newRow("txt") << "notes.txt" << QByteArray("notes\n") << true << CodeDocument::swiftSourceType;
    QTest::newRow("no extension") << "Makefile" << QByteArray("all:\n") << true << CodeDocument::swiftSourceType;
}

void tst_WorkspaceDocument::load()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, bound);
    QFETCH(QString, contentType);
    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    controller().setSelection(alpha);
    waitForDocument(alpha);
    const QByteArray alphaBytes = m_folder->repo.readFile(QStringLiteral("alpha.txt"));

    QUrl url;
    if (bytes.isEmpty()) {
        m_folder->repo.writeFile(name + QStringLiteral("/inner.txt"), "inside\n");
        url = file(name);
    } else {
        m_folder->repo.writeFile(name, bytes);
        url = file(name);
    }
    const QUuid before = controller().codeDocument().versionID;
    controller().setSelection(url);
    QTRY_VERIFY_WITH_TIMEOUT(controller().codeDocument().versionID != before, patience);
    QVERIFY(!controller().isDirty());
    const CodeDocument &document = controller().codeDocument();
    if (bound) {
        QCOMPARE(document.fileURL, std::optional<QUrl>(url));
        QCOMPARE(document.text, QString::fromUtf8(bytes));
        QCOMPARE(document.rootURLString, urlString(url));
        QCOMPARE(document.contentType, contentType);
    } else {
        QVERIFY(!document.fileURL);
        QCOMPARE(document.text, QString());
        QCOMPARE(document.rootURLString, QString());
        // Nothing typed now can reach another file.
        controller().setDocumentText(QStringLiteral("typed into nothing\n"));
        controller().saveCurrentFile();
        // Saves run one after another: once this ends, one asked for above has been written.
        const QFuture<void> written = controller().chatContext().saveOpenDocument({});
        QTRY_VERIFY_WITH_TIMEOUT(written.isFinished(), patience);
        QCOMPARE(m_folder->repo.readFile(QStringLiteral("alpha.txt")), alphaBytes);
    }
    // The selection and the history keep the entry.
    QCOMPARE(controller().selection(), std::optional<QUrl>(url));
    QCOMPARE(controller().navHistory().last(), url);
}

void tst_WorkspaceDocument::aQuickerLaterLoadWins()
{
    // A large file read takes longer than a small one; whichever ends last,
    // the editor shows the selected file.
    m_folder->repo.writeFile(QStringLiteral("large.txt"), QByteArray(40 * 1024 * 1024, 'a'));
    const QUrl large = file(QStringLiteral("large.txt"));
    const QUrl small = file(QStringLiteral("beta.txt"));
    controller().setSelection(large);
    controller().setSelection(small);
    waitForDocument(small);
    // The reads run on the global pool: once it is idle, the large file's read
    // has ended, and its result is applied, if at all, by a call it queued.
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, patience);
    QVERIFY(test::waitForQueuedCalls());
    QCOMPARE(controller().codeDocument().fileURL, std::optional<QUrl>(small));
    QCOMPARE(controller().codeDocument().text, QString::fromUtf8(m_folder->repo.readFile(QStringLiteral("beta.txt"))));
}

void tst_WorkspaceDocument::chatUpdate_data()
{
    QTest::addColumn<QString>("updated"); // the file the chat rewrote
    QTest::addColumn<bool>("typed");      // unsaved typing in the open alpha.txt first
    QTest::addColumn<bool>("taken");
    QTest::newRow("the open file") << "alpha.txt" << false << true;
    // Typing not yet saved stays; its save finds the file changed (saveConflict).
    QTest::newRow("the open file, over typing") << "alpha.txt" << true << false;
    QTest::newRow("another file") << "beta.txt" << false << false;
    QTest::newRow("another file, with typing") << "beta.txt" << true << false;
}

void tst_WorkspaceDocument::chatUpdate()
{
    QFETCH(QString, updated);
    QFETCH(bool, typed);
    QFETCH(bool, taken);
    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    controller().setSelection(alpha);
    waitForDocument(alpha);
    if (typed)
        controller().setDocumentText(QStringLiteral("typed in alpha\n"));
    const CodeDocument before = controller().codeDocument();
    QSignalSpy autosaves(&controller(), &WorkspaceController::autosaveRequested);
    const QUuid version = QUuid::createUuid();
    controller().chatContext().updateDocument(file(updated), QStringLiteral("written by the chat\n"), version);
    QCOMPARE(controller().codeDocument().fileURL, std::optional<QUrl>(alpha));
    if (taken) {
        // The chat's own change: never an edit, never autosaved.
        QCOMPARE(controller().codeDocument().text, QStringLiteral("written by the chat\n"));
        QCOMPARE(controller().codeDocument().versionID, version);
        QVERIFY(!controller().isDirty());
    } else {
        // Another file's text never reaches this document, nor replaces its typing.
        QCOMPARE(controller().codeDocument().text, before.text);
        QCOMPARE(controller().codeDocument().versionID, before.versionID);
        QCOMPARE(controller().isDirty(), typed);
    }
    QCOMPARE(autosaves.size(), 0);
}

void tst_WorkspaceDocument::autosaveWaitsForQuiet()
{
    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    controller().setSelection(alpha);
    waitForDocument(alpha);
    const QByteArray original = m_folder->repo.readFile(QStringLiteral("alpha.txt"));
    // Typing every 200 ms for 2 s: nothing is written meanwhile. The pauses
    // between keys are what is tested (each shorter than the quiet the save
    // waits for, together longer), so here a fixed time is the input.
    for (int i = 0; i < 10; ++i) {
        controller().setDocumentText(QStringLiteral("typing %1\n").arg(i));
        QTest::qWait(200);
        QCOMPARE(m_folder->repo.readFile(QStringLiteral("alpha.txt")), original);
    }
    QVERIFY(controller().isDirty());
    QTRY_COMPARE_WITH_TIMEOUT(m_folder->repo.readFile(QStringLiteral("alpha.txt")), QByteArray("typing 9\n"), patience);
    QTRY_VERIFY(!controller().isDirty());
}

void tst_WorkspaceDocument::editsChangeTheTextInPlace_data()
{
    QTest::addColumn<qsizetype>("position");
    QTest::addColumn<qsizetype>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("expected"); // null: no edit, nothing changes
    QTest::newRow("insertion") << qsizetype(5) << qsizetype(0) << "bet" << "alphabet\n";
    QTest::newRow("deletion") << qsizetype(0) << qsizetype(2) << "" << "pha\n";
    QTest::newRow("replacement beyond the BMP") << qsizetype(1) << qsizetype(3) << "😀" << "a😀a\n";
    QTest::newRow("at the very end") << qsizetype(6) << qsizetype(0) << "!" << "alpha\n!";
    QTest::newRow("nothing removed, nothing inserted") << qsizetype(2) << qsizetype(0) << "" << QString();
    QTest::newRow("past the end") << qsizetype(7) << qsizetype(0) << "x" << QString();
    QTest::newRow("removing past the end") << qsizetype(4) << qsizetype(3) << "" << QString();
    QTest::newRow("before the start") << qsizetype(-1) << qsizetype(1) << "" << QString();
}

void tst_WorkspaceDocument::editsChangeTheTextInPlace()
{
    QFETCH(qsizetype, position);
    QFETCH(qsizetype, removed);
    QFETCH(QString, inserted);
    QFETCH(QString, expected);
    m_folder->repo.writeFile(QStringLiteral("edit.txt"), "alpha\n");
    const QUrl edited = file(QStringLiteral("edit.txt"));
    controller().setSelection(edited);
    waitForDocument(edited);
    QCOMPARE(controller().codeDocument().text, QStringLiteral("alpha\n"));
    const QUuid version = controller().codeDocument().versionID;
    QSignalSpy changed(&controller(), &WorkspaceController::codeDocumentChanged);
    QSignalSpy autosaves(&controller(), &WorkspaceController::autosaveRequested);
    controller().editDocumentText(TextEdit{position, removed, inserted});
    const bool edits = !expected.isNull();
    QCOMPARE(controller().codeDocument().text, edits ? expected : QStringLiteral("alpha\n"));
    // The user's edit: dirty and autosaved, and no new version (the editor has it already).
    QCOMPARE(controller().codeDocument().versionID, version);
    QCOMPARE(controller().isDirty(), edits);
    QCOMPARE(changed.size(), edits ? 1 : 0);
    QCOMPARE(autosaves.size(), edits ? 1 : 0);
}

void tst_WorkspaceDocument::typingDuringASave_data()
{
    QTest::addColumn<bool>("typedBack"); // the typing returns to the text being written
    QTest::newRow("typing goes on") << false;
    QTest::newRow("typing comes back to the text written") << true;
}

void tst_WorkspaceDocument::typingDuringASave()
{
    QFETCH(bool, typedBack);
    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    controller().setSelection(alpha);
    waitForDocument(alpha);
    // Large, so the write is still going on while the keys come.
    const QString typed = QString(8 * 1024 * 1024, QLatin1Char('t')) + QLatin1Char('\n');
    controller().setDocumentText(typed);
    controller().saveCurrentFile();
    controller().editDocumentText(TextEdit{0, 0, QStringLiteral("a")});
    if (typedBack)
        controller().editDocumentText(TextEdit{0, 1, QString()});
    // Saves are reported back in the order they were asked for: once the
    // reader's turn has come and its end is seen here, so has the save's.
    QFutureWatcher<void> written;
    QSignalSpy writtenSeen(&written, &QFutureWatcher<void>::finished);
    written.setFuture(controller().chatContext().saveOpenDocument({}));
    QVERIFY(writtenSeen.wait(patience));
    QVERIFY(m_folder->repo.readFile(QStringLiteral("alpha.txt")) == typed.toUtf8());
    QCOMPARE(controller().isDirty(), !typedBack);
    QCOMPARE(controller().codeDocument().text == typed, typedBack);
}

void tst_WorkspaceDocument::dirtySwitchWritesTheOldFileFirst()
{
    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    const QUrl beta = file(QStringLiteral("beta.txt"));
    controller().setSelection(alpha);
    waitForDocument(alpha);
    controller().setDocumentText(QStringLiteral("alpha, edited\n"));
    controller().setSelection(beta);
    waitForDocument(beta);
    QTRY_COMPARE(m_folder->repo.readFile(QStringLiteral("alpha.txt")), QByteArray("alpha, edited\n"));
    QCOMPARE(controller().codeDocument().text, QString::fromUtf8(m_folder->repo.readFile(QStringLiteral("beta.txt"))));
    QVERIFY(!controller().isDirty());
}

void tst_WorkspaceDocument::fileChangedOnDiskIsNotWrittenOver_data()
{
    QTest::addColumn<QByteArray>("changed"); // what another program writes between the load and the save
    QTest::addColumn<QString>("choice");     // keep, take; empty: the save goes through
    QTest::addColumn<bool>("away");          // the editor moves to another file before the choice
    const QByteArray other = "changed by another program\n";
    QTest::newRow("rewritten, keep mine") << other << "keep" << false;
    QTest::newRow("rewritten, take the file's") << other << "take" << false;
    QTest::newRow("rewritten, keep mine from another file") << other << "keep" << true;
    QTest::newRow("rewritten, take the file's from another file") << other << "take" << true;
    // Nothing would be lost: the same bytes again (a touch) are written over.
    QTest::newRow("the same bytes written again") << QByteArray("apples oranges bananas fruit orchard harvest\n")
                                                  << "" << false;
}

void tst_WorkspaceDocument::fileChangedOnDiskIsNotWrittenOver()
{
    QFETCH(QByteArray, changed);
    QFETCH(QString, choice);
    QFETCH(bool, away);
    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    const QUrl beta = file(QStringLiteral("beta.txt"));
    auto onDisk = [this] { return m_folder->repo.readFile(QStringLiteral("alpha.txt")); };
    controller().setSelection(alpha);
    waitForDocument(alpha);
    m_folder->repo.writeFile(QStringLiteral("alpha.txt"), changed);
    QSignalSpy conflictsChanged(&controller(), &WorkspaceController::saveConflictsChanged);

    controller().setDocumentText(QStringLiteral("typed here\n"));
    controller().saveCurrentFile();
    if (choice.isEmpty()) {
        QTRY_COMPARE(onDisk(), QByteArray("typed here\n"));
        QTRY_VERIFY(!controller().isDirty());
        QVERIFY(controller().saveConflicts().isEmpty());
        return;
    }
    QTRY_COMPARE(controller().saveConflicts().size(), 1);
    QCOMPARE(conflictsChanged.size(), 1);
    QCOMPARE(controller().saveConflicts().first().file, alpha);
    QCOMPARE(onDisk(), changed);
    QVERIFY(controller().isDirty());
    QVERIFY(!controller().saveFailure());
    // Typing on saves nothing over the file either; it joins what waits.
    controller().setDocumentText(QStringLiteral("typed here, and more\n"));
    controller().saveCurrentFile();
    QVERIFY(controller().saveBeforeLeaving() == false);
    QCOMPARE(onDisk(), changed);
    if (away) {
        controller().setSelection(beta);
        waitForDocument(beta);
        QCOMPARE(controller().saveConflicts().size(), 1);
    }

    if (choice == QLatin1String("keep")) {
        controller().keepMine();
        QTRY_COMPARE(onDisk(), QByteArray("typed here, and more\n"));
        QVERIFY(controller().saveConflicts().isEmpty());
        QTRY_VERIFY(!controller().isDirty());
    } else {
        controller().takeFilesText();
        QVERIFY(controller().saveConflicts().isEmpty());
        if (!away) {
            QTRY_COMPARE(controller().codeDocument().text, QString::fromUtf8(changed));
            QVERIFY(!controller().isDirty());
        }
        QVERIFY(controller().saveBeforeLeaving());
        QCOMPARE(onDisk(), changed);
    }
    QCOMPARE(controller().codeDocument().fileURL, std::optional<QUrl>(away ? beta : alpha));
    // The file as it is now is what the next save compares with.
    if (!away) {
        controller().setDocumentText(QStringLiteral("next\n"));
        QVERIFY(controller().saveBeforeLeaving());
        QCOMPARE(onDisk(), QByteArray("next\n"));
    }
}

void tst_WorkspaceDocument::reloadTakesOnlyANewText_data()
{
    QTest::addColumn<QByteArray>("onDisk"); // alpha.txt before the reload; empty: as it was read
    QTest::newRow("the text shown") << QByteArray();
    QTest::newRow("a new text") << QByteArray("pears plums\n");
}

void tst_WorkspaceDocument::reloadTakesOnlyANewText()
{
    QFETCH(QByteArray, onDisk);
    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    controller().setSelection(alpha);
    waitForDocument(alpha);
    const CodeDocument before = controller().codeDocument();
    if (!onDisk.isEmpty())
        m_folder->repo.writeFile(QStringLiteral("alpha.txt"), onDisk);
    QSignalSpy changes(&controller(), &WorkspaceController::codeDocumentChanged);
    test::waitFor(controller().reloadOpenDocument(alpha));
    if (onDisk.isEmpty()) {
        // The same text again is no new version: the editor keeps what it shows.
        QCOMPARE(changes.size(), 0);
        QCOMPARE(controller().codeDocument().versionID, before.versionID);
        QCOMPARE(controller().codeDocument().text, before.text);
    } else {
        QCOMPARE(controller().codeDocument().text, QString::fromUtf8(onDisk));
        QVERIFY(controller().codeDocument().versionID != before.versionID);
    }
    QVERIFY(!controller().isDirty());
    // A save compares the file with what the reload read: no conflict.
    controller().setDocumentText(QStringLiteral("typed\n"));
    controller().saveCurrentFile();
    QTRY_VERIFY_WITH_TIMEOUT(!controller().isDirty(), patience);
    QCOMPARE(m_folder->repo.readFile(QStringLiteral("alpha.txt")), QByteArray("typed\n"));
}

void tst_WorkspaceDocument::chatReloadOfTheDirtyFileReadsWhatWasSaved()
{
    // The chat opens the file that is open and dirty: the save and the read
    // of the same file go in that order. A large text makes the write slow,
    // so a read that did not wait would find the old bytes.
    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    controller().setSelection(alpha);
    waitForDocument(alpha);
    const QString typed = QString(8 * 1024 * 1024, QLatin1Char('t')) + QLatin1Char('\n');
    controller().setDocumentText(typed);
    const QUuid before = controller().codeDocument().versionID;
    controller().selectFromChat(alpha);
    QTRY_VERIFY_WITH_TIMEOUT(controller().codeDocument().versionID != before, patience);
    QCOMPARE(controller().codeDocument().fileURL, std::optional<QUrl>(alpha));
    QVERIFY(controller().codeDocument().text == typed);
    QVERIFY(!controller().isDirty());
    QVERIFY(m_folder->repo.readFile(QStringLiteral("alpha.txt")) == typed.toUtf8());
}

void tst_WorkspaceDocument::saveBeforeReadingWritesTheDirtyDocument_data()
{
    QTest::addColumn<QStringList>("files"); // what the reader will read
    QTest::addColumn<bool>("saved");
    QTest::newRow("the open file among them") << QStringList{"beta.txt", "alpha.txt"} << true;
    QTest::newRow("other files only") << QStringList{"beta.txt"} << false;
}

void tst_WorkspaceDocument::saveBeforeReadingWritesTheDirtyDocument()
{
    QFETCH(QStringList, files);
    QFETCH(bool, saved);
    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    controller().setSelection(alpha);
    waitForDocument(alpha);
    const QByteArray original = m_folder->repo.readFile(QStringLiteral("alpha.txt"));
    controller().setDocumentText(QStringLiteral("typed before the reader\n"));
    QList<QUrl> urls;
    for (const QString &name : files)
        urls.append(file(name));
    QFuture<void> written = controller().chatContext().saveOpenDocument(urls);
    // Nothing waits on the autosave: the future ends once the save is on disk.
    written.waitForFinished();
    QCOMPARE(m_folder->repo.readFile(QStringLiteral("alpha.txt")),
             saved ? QByteArray("typed before the reader\n") : original);
}

void tst_WorkspaceDocument::createFileStartFolder_data()
{
    QTest::addColumn<QString>("selected"); // empty: nothing selected
    QTest::addColumn<QString>("start");    // "": the root
    QTest::addColumn<QString>("link");     // what selected is a link to; empty: no link
    QTest::newRow("nothing selected: the root") << "" << "" << "";
    QTest::newRow("a folder: that folder") << "Sources" << "Sources/" << "";
    QTest::newRow("a file: its folder") << "Sources/main.txt" << "Sources/" << "";
    // A leaf of the tree like any link: where it leads is no folder of the project.
    QTest::newRow("a link to ..: its folder") << "Sources/up" << "Sources/" << "..";
    QTest::newRow("a link to a folder: its folder") << "Sources/lib" << "Sources/" << "../Other";
}

void tst_WorkspaceDocument::createFileStartFolder()
{
    QFETCH(QString, selected);
    QFETCH(QString, start);
    QFETCH(QString, link);
    m_folder->repo.writeFile(QStringLiteral("Sources/main.txt"), "main\n");
    m_folder->repo.writeFile(QStringLiteral("Other/other.txt"), "other\n");
    if (!link.isEmpty()) {
        QVERIFY(QFile::link(link, m_folder->repo.filePath(selected)));
        // As the tree names a link: no "/" at its end.
        controller().setSelection(QUrl::fromLocalFile(m_folder->repo.filePath(selected)));
    } else if (!selected.isEmpty()) {
        controller().setSelection(file(selected));
    }
    QCOMPARE(controller().createFileStartFolder(), std::optional<QUrl>(start.isEmpty() ? m_folder->url() : file(start)));
}

void tst_WorkspaceDocument::twoCreatedFiles()
{
    Project *project = controller().fetchOrCreateProject(m_folder->url());
    controller().openFolder(m_folder->url());
    QSignalSpy ended(&controller(), &WorkspaceController::projectOpenEnded);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, patience);
    QCOMPARE(controller().currentProject(), project);

    const QUrl alpha = file(QStringLiteral("alpha.txt"));
    controller().setSelection(alpha);
    waitForDocument(alpha);
    controller().setDocumentText(QStringLiteral("typed before creating\n"));

    m_folder->repo.writeFile(QStringLiteral("Sources/One.txt"), "kites\n");
    m_folder->repo.writeFile(QStringLiteral("Sources/Two.txt"), "tulips\n");
    const QUrl one = file(QStringLiteral("Sources/One.txt"));
    const QUrl two = file(QStringLiteral("Sources/Two.txt"));
    test::waitFor(controller().filesCreated({one, two}));

    // What was typed went to its own file first.
    QTRY_COMPARE(m_folder->repo.readFile(QStringLiteral("alpha.txt")), QByteArray("typed before creating\n"));
    QCOMPARE(controller().selection(), std::optional<QUrl>(two));
    waitForDocument(two);
    QCOMPARE(controller().codeDocument().text, QStringLiteral("tulips\n"));
    for (const QUrl &url : {one, two}) {
        QVERIFY(controller().fetchProjectFile(url));
        QCOMPARE(controller().fetchProjectFile(url)->parent(), project);
        QVERIFY(std::find(controller().vectorMap().cbegin(), controller().vectorMap().cend(), url)
            != controller().vectorMap().cend());
    }
}

DOVERAZ_TEST_MAIN(tst_WorkspaceDocument)
#include "tst_WorkspaceDocument.moc"
