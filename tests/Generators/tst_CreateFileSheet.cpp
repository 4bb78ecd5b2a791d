/*
 * Runs the sheet that queues new files, writes a placeholder for each and has a streamed model
 * answer fill them in, against a local backend and a throwaway project on disk. A test that needs
 * the sheet builds a Fixture, which shows it and records what the dismiss and success callbacks
 * receive; the test then works the widgets by object name and reads the queue, log, tree and files
 * back. Backend answers have to be set before the run starts. The sheet deletes itself on closing,
 * so a null sheet pointer is how a test sees that it closed, and nothing may be read through it
 * afterwards.
 */
#include "Doveraz/Generators/CreateFileSheet.h"
#include "Doveraz/Generators/FileCreationTree.h"
#include "Doveraz/Generators/FileGenerationRun.h"
#include "Doveraz/Generators/StreamLogView.h"
#include "Platform/UI/ApplicationMenu.h"
#include "GeneratorTestSupport.h"
#include "support/Screenshot.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QCoro/QCoroTimer>
#include "support/routes/LlmRoutes.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <memory>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// A project with Sources/App.swift, and the sheet over it with what its
// callbacks were given. With holdSuccess, onSuccess does not return before
// releaseSuccess(), as a workspace still indexing the files.
struct Fixture
{
    // Declared first because root is built from its path, and members are initialised in order of
    // declaration. It is also destroyed last, so the project folder outlives the other members.
    QTemporaryDir temp;
    QString root = temp.path() + QStringLiteral("/project");
    // A count rather than a flag, so that a second dismissal of the same sheet shows up as 2.
    int dismissed = 0;
    // One inner list for each onSuccess call. This tells one call with two files from two calls
    // with one file each.
    QList<QList<QUrl>> succeeded;
    // Rises when an onSuccess call completes, so it stays behind the size of succeeded while a
    // call is being held.
    int successReturned = 0;
    // Serves as both flag and gate: while it is active, onSuccess suspends on it, and its timeout
    // lets the call go on.
    QTimer successHold;
    // Turns null when the sheet is deleted, be it by its own closing, by a parent or by this
    // fixture.
    QPointer<CreateFileSheet> sheet;

    explicit Fixture(const QString &initialFolder = {}, QWidget *parent = nullptr, bool holdSuccess = false)
    {
        // Single shot makes the timer inactive once it has fired, so after a release later
        // onSuccess calls pass without waiting. The hour is longer than any wait in these tests,
        // which leaves releaseSuccess() to end the hold.
        successHold.setSingleShot(true);
        if (holdSuccess)
            successHold.start(std::chrono::hours(1));
        QDir().mkpath(root + QStringLiteral("/Sources"));
        QFile app(root + QStringLiteral("/Sources/App.swift"));
        if (app.open(QIODevice::WriteOnly))
            app.write("struct App {}\n");
        CreateFileSheet::Inputs inputs;
        inputs.projectRootURL = QUrl::fromLocalFile(root);
        inputs.initialFolderURL = folder(initialFolder);
        inputs.onDismiss = [this] { ++dismissed; };
        inputs.onSuccess = [this](QList<QUrl> created) -> QCoro::Task<> {
            // Recorded before the wait, so a test can see that the files were handed over while
            // the call is still suspended.
            succeeded.append(created);
            if (successHold.isActive())
                co_await successHold;
            ++successReturned;
        };
        sheet = new CreateFileSheet(std::move(inputs), parent);
        // Without this attribute closing would just hide the sheet, and each wait for the pointer
        // to turn null would time out.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->resize(900, 560);
        sheet->show();
    }
    // Deletes the sheet before the members go, since its callbacks write to them. If the sheet has
    // already closed the pointer is null and the delete does nothing.
    ~Fixture() { delete sheet.data(); }
    // Restarts the timer with no delay. The held call goes on from the event loop, not inside this
    // function, so callers have to wait for successReturned.
    void releaseSuccess() { successHold.start(0); }

    QUrl folder(const QString &relative) const
    {
        // An empty path gives the root without a trailing slash. Tests also use this for the URLs
        // of files, as in folder("a.txt").
        return QUrl::fromLocalFile(relative.isEmpty() ? root : root + QLatin1Char('/') + relative);
    }
    template<typename T>
    T *find(const QString &name) const
    {
        // Gives null for a name the sheet does not use, and the accessors below that read a text
        // use the result unchecked. Renaming an object in the sheet means renaming it here too.
        return sheet->findChild<T *>(name);
    }
    QLineEdit *nameField() const { return find<QLineEdit>(QStringLiteral("newFileNameField")); }
    QPlainTextEdit *promptField() const { return find<QPlainTextEdit>(QStringLiteral("generationPromptField")); }
    QPushButton *addButton() const { return find<QPushButton>(QStringLiteral("addToQueueButton")); }
    QPushButton *cancelButton() const { return find<QPushButton>(QStringLiteral("createFileCancelButton")); }
    QPushButton *createAllButton() const { return find<QPushButton>(QStringLiteral("createAllButton")); }
    QString location() const { return find<QLabel>(QStringLiteral("locationLabel"))->text(); }
    QString countText() const { return find<QLabel>(QStringLiteral("queueCountLabel"))->text(); }
    FileCreationTree *tree() const { return sheet->findChild<FileCreationTree *>(); }
    QString log() const { return find<StreamLogView>(QStringLiteral("createFileLog"))->text(); }
    // The heading above the log, on the log's page.
    QString logHeading() const
    {
        // The search covers direct children of the page alone, so a label nested inside the log
        // view or another widget cannot pass for the heading.
        auto *page = find<StreamLogView>(QStringLiteral("createFileLog"))->parentWidget();
        auto *heading = page->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly);
        return heading ? heading->text() : QString();
    }
    bool showsLog() const
    {
        auto *body = find<QStackedWidget>(QStringLiteral("createFileBody"));
        // A widget is not its own ancestor, so this holds when the log sits inside the current
        // page, not when it is that page.
        return body->currentWidget()->isAncestorOf(find<StreamLogView>(QStringLiteral("createFileLog")));
    }

    void queue(const QString &name, const QString &prompt = QStringLiteral("Write it"))
    {
        // Fills the fields directly and then clicks. A click on a disabled button does nothing, so
        // a blank name leaves the queue as it was, and callers that expect an entry need a real
        // name.
        nameField()->setText(name);
        promptField()->setPlainText(prompt);
        QTest::mouseClick(addButton(), Qt::LeftButton);
    }
    QStringList queuedNames() const
    {
        QStringList names;
        for (const PendingFileRequest &request : sheet->requests())
            names.append(request.name);
        return names;
    }
    // The tree's top level: folders end in "/", queued files in " (queued)".
    QStringList treeRows() const
    {
        // Children are not visited, so a file queued inside Sources does not appear here.
        QStringList rows;
        for (const FileNode &node : tree()->fileTree())
            rows.append(node.name + (node.isDirectory ? QStringLiteral("/") : QString())
                        + (node.isPending ? QStringLiteral(" (queued)") : QString()));
        return rows;
    }
    QStringList summaryNames() const
    {
        QStringList names;
        // Labels hidden within the sheet are passed over, so the result is the rows a user would
        // see and not each label object that still exists.
        for (QLabel *label : sheet->findChildren<QLabel *>(QStringLiteral("queuedRequestName")))
            if (label->isVisibleTo(sheet))
                names.append(label->text());
        return names;
    }
};

} // namespace

class tst_CreateFileSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void aBlankNameCannotBeQueued_data();
    void aBlankNameCannotBeQueued();
    void queuingTrimsTheNameAndKeepsThePrompt();
    void locationFollowsTheTree();
    void eachFieldShowsItsOwnLabel_data();
    void eachFieldShowsItsOwnLabel();
    void locationText_data();
    void locationText();
    void trashAndRemoveFromQueueGiveTheSameQueue();
    void escapeCancelsWhileEditing();
    void returnStartsTheRunAndNothingClosesItWhileRunning();
    void noPlaceholderBringsTheFormBackWithTheQueue();
    void aFailedRequestStaysOnItsLogUntilClosed();
    void filesLeftWithoutContentStayOnTheLog();
    void anEndedRunClosesWhileTheWorkspaceTakesOver_data();
    void anEndedRunClosesWhileTheWorkspaceTakesOver();
    void quitReachesTheApplication_data();
    void quitReachesTheApplication();

private:
    TestBackend m_backend;
};

void tst_CreateFileSheet::initTestCase()
{
    startSignedInLlmBackend(m_backend);
}

void tst_CreateFileSheet::init()
{
    // Runs before each test and each data row. Several tests post to the same route and one
    // expects no request there at all, so nothing may carry over from the test before.
    m_backend.reset();
}

void tst_CreateFileSheet::aBlankNameCannotBeQueued_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("spaces") << "   ";
    QTest::newRow("tabs and line breaks") << "\t \t";
}

// Tries the three ways into the queue in turn: the button, Return in the name field, and the
// method itself.
void tst_CreateFileSheet::aBlankNameCannotBeQueued()
{
    QFETCH(QString, name);
    Fixture f;
    f.nameField()->setText(name);
    QVERIFY(!f.addButton()->isEnabled());
    QTest::keyClick(f.nameField(), Qt::Key_Return);
    // A direct call goes past the disabled button, so the blank check has to be in addToQueue()
    // too and not just in the button's state.
    f.sheet->addToQueue();
    QVERIFY(f.sheet->requests().isEmpty());
    QVERIFY(!f.createAllButton()->isEnabled());
    QCOMPARE(f.countText(), QStringLiteral("0 file(s) queued"));
    QVERIFY(!f.find<QWidget>(QStringLiteral("queueSummary"))->isVisible());
}

void tst_CreateFileSheet::queuingTrimsTheNameAndKeepsThePrompt()
{
    Fixture f;
    // The name loses its outer whitespace, while the prompt keeps its leading spaces and final
    // line break exactly as typed.
    f.queue(QStringLiteral("  Service.js \n"), QStringLiteral("  Handles login\n"));
    QCOMPARE(f.sheet->requests().size(), 1);
    const PendingFileRequest &request = f.sheet->requests().first();
    QCOMPARE(request.name, QStringLiteral("Service.js"));
    QCOMPARE(request.prompt, QStringLiteral("  Handles login\n"));
    QCOMPARE(request.folderURL, f.folder({}));
    // Both fields are emptied for the next file. The test of the Return key relies on this, since
    // there an empty name field makes Return start the run.
    QVERIFY(f.nameField()->text().isEmpty());
    QVERIFY(f.promptField()->toPlainText().isEmpty());
    QCOMPARE(f.countText(), QStringLiteral("1 file(s) queued"));
    QCOMPARE(f.summaryNames(), QStringList{QStringLiteral("Service.js")});
    QVERIFY(f.createAllButton()->isEnabled());
}

// The text a user reads as a field's label: a label on the field's row to its
// left, else the nearest label above it.
static QString labelOf(QWidget *field, QWidget *form)
{
    // Field and labels can have different parents, so each rectangle is mapped into the form's
    // coordinates before any are compared.
    const QRect at(field->mapTo(form, QPoint(0, 0)), field->size());
    QLabel *left = nullptr;
    QLabel *above = nullptr;
    for (QLabel *label : form->findChildren<QLabel *>()) {
        // The location field is a label itself and must not be found as its own caption. Empty
        // labels are skipped because a user sees nothing there, as with the location at the root.
        if (label == field || !label->isVisibleTo(form) || label->text().isEmpty())
            continue;
        const QRect r(label->mapTo(form, QPoint(0, 0)), label->size());
        // The label has to end before the field begins and share some of its height. Among several
        // the one reaching furthest right wins: for a field at x 100, a label ending at 80 beats
        // one ending at 40.
        if (r.right() < at.left() && r.bottom() > at.top() && r.top() < at.bottom()) {
            if (!left || r.right() > left->mapTo(form, QPoint(left->width(), 0)).x())
                left = label;
        } else if (r.bottom() <= at.top() && r.left() < at.right() && r.right() > at.left()) {
            // The same idea turned by a quarter: the label must end above the field and share some
            // of its width, and the lowest one wins.
            if (!above || r.bottom() > above->mapTo(form, QPoint(0, above->height())).y())
                above = label;
        }
    }
    // A label on the left wins even if one above is closer.
    return left ? left->text() : above ? above->text() : QString();
}

void tst_CreateFileSheet::eachFieldShowsItsOwnLabel_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("folder");   // the target, relative to the root
    // At the root the location's path is empty: the prompt's label must still
    // be its own, not the location's caption above it.
    QTest::newRow("prompt, root") << "generationPromptField" << "Generation Prompt" << "";
    QTest::newRow("prompt, sub-folder") << "generationPromptField" << "Generation Prompt" << "Sources";
    QTest::newRow("location, root") << "locationLabel" << "Location" << "";
    QTest::newRow("location, sub-folder") << "locationLabel" << "Location" << "Sources";
    // The group's title is not a label: the name field has only its placeholder.
    QTest::newRow("file name") << "newFileNameField" << "" << "";
}

void tst_CreateFileSheet::eachFieldShowsItsOwnLabel()
{
    QFETCH(QString, field);
    QFETCH(QString, label);
    QFETCH(QString, folder);
    Fixture f;
    // The tree's signal is sent by hand, which sets the target folder without depending on rows or
    // clicks. An empty folder gives the root.
    emit f.tree()->targetFolderChanged(f.folder(folder));
    f.promptField()->setPlainText(QStringLiteral("An about page."));   // its placeholder is gone
    // Positions are final once the window has been laid out and shown, so measuring before this
    // could compare rectangles that are not yet in place.
    QVERIFY(QTest::qWaitForWindowExposed(f.sheet));
    auto *form = f.find<QWidget>(QStringLiteral("newFileDetails"));
    QCOMPARE(labelOf(f.find<QWidget>(field), form), label);
    QCOMPARE(f.nameField()->placeholderText(), QStringLiteral("Filename (e.g. Service.swift)"));
    QCOMPARE(f.promptField()->placeholderText(), QStringLiteral("Generation Prompt"));
}

void tst_CreateFileSheet::locationFollowsTheTree()
{
    Fixture f;
    // The project root: no text, the full path as its tooltip.
    QCOMPARE(f.location(), QString());
    QCOMPARE(f.find<QLabel>(QStringLiteral("locationLabel"))->toolTip(), f.root);

    // The tree's selection on Sources/App.swift makes Sources the target.
    emit f.tree()->targetFolderChanged(f.folder(QStringLiteral("Sources")));
    QCOMPARE(f.location(), QStringLiteral("/Sources"));
    f.queue(QStringLiteral("Service.swift"));
    f.queue(QStringLiteral("Store.swift"));
    QCOMPARE(f.sheet->requests().at(0).folderURL, f.folder(QStringLiteral("Sources")));
    // The target stays for the next file.
    QCOMPARE(f.sheet->requests().at(1).folderURL, f.folder(QStringLiteral("Sources")));
    QCOMPARE(f.location(), QStringLiteral("/Sources"));
}

void tst_CreateFileSheet::locationText_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("location");
    // The root is cut from the front and the rest keeps its leading slash. Trailing slashes on
    // either side make no difference, so the root itself gives an empty text in both forms.
    QTest::newRow("a sub-folder") << "/p/Sources" << "/p" << "/Sources";
    QTest::newRow("the root itself") << "/p" << "/p" << "";
    QTest::newRow("the root with a trailing slash") << "/p/" << "/p" << "";
    QTest::newRow("a folder URL with a trailing slash") << "/p/Sources/" << "/p/" << "/Sources";
    // The root is removed once, at the front. Removing each occurrence of /p would turn /p/x/p
    // into /x.
    QTest::newRow("the root's path again further down") << "/p/x/p" << "/p" << "/x/p";
    // The path begins with the characters /p but not with the folder /p, so it is shown whole. A
    // bare prefix test would cut it to q/Sources.
    QTest::newRow("a sibling that begins like the root") << "/pq/Sources" << "/p" << "/pq/Sources";
}

void tst_CreateFileSheet::locationText()
{
    QFETCH(QString, folder);
    QFETCH(QString, root);
    QFETCH(QString, location);
    QCOMPARE(CreateFileSheet::locationText(QUrl::fromLocalFile(folder), QUrl::fromLocalFile(root)), location);
}

void tst_CreateFileSheet::trashAndRemoveFromQueueGiveTheSameQueue()
{
    // Two sheets get the same three files; one loses b.txt through its trash button, the other
    // through the tree's signal, and both must end up alike.
    Fixture byTrash;
    Fixture byTree;
    for (Fixture *f : {&byTrash, &byTree}) {
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")})
            f->queue(name);
    }
    QSignalSpy rebuilt(byTree.tree(), &FileCreationTree::rebuilt);

    // The buttons are found in the order of the queue, so index 1 belongs to b.txt, the same entry
    // whose id is sent through the tree.
    const QList<QToolButton *> trash = byTrash.sheet->findChildren<QToolButton *>(QStringLiteral("removeRequestButton"));
    QCOMPARE(trash.size(), 3);
    QTest::mouseClick(trash.at(1), Qt::LeftButton);
    emit byTree.tree()->removeRequested(byTree.sheet->requests().at(1).id);
    // An id that is no longer queued changes nothing.
    emit byTree.tree()->removeRequested(QUuid::createUuid());

    const QStringList expected{QStringLiteral("a.txt"), QStringLiteral("c.txt")};
    for (Fixture *f : {&byTrash, &byTree}) {
        QCOMPARE(f->queuedNames(), expected);
        // The queue has changed by the time the click or signal returns, but the summary rows get
        // time to catch up in the event loop.
        QTRY_COMPARE(f->summaryNames(), expected);
        QCOMPARE(f->countText(), QStringLiteral("2 file(s) queued"));
    }
    // The tree shows the queue as it is now.
    QTRY_VERIFY(!rebuilt.isEmpty());
}

// The key goes to the name field, not the sheet, so this also shows that the field does not
// swallow Escape. The queued file was never started, hence nothing on disk and no success call.
void tst_CreateFileSheet::escapeCancelsWhileEditing()
{
    Fixture f;
    f.queue(QStringLiteral("a.txt"));
    QTest::keyClick(f.nameField(), Qt::Key_Escape);
    QTRY_VERIFY(!f.sheet);
    QCOMPARE(f.dismissed, 1);
    QVERIFY(f.succeeded.isEmpty());
    QVERIFY(!QFile::exists(f.root + QStringLiteral("/a.txt")));
}

void tst_CreateFileSheet::returnStartsTheRunAndNothingClosesItWhileRunning()
{
    // Opening on Sources makes it the target from the start, so the file lands there without any
    // selection in the tree.
    Fixture f(QStringLiteral("Sources"));
    // The answer waits until the test has looked at the running sheet.
    auto release = std::make_shared<QSemaphore>();
    // A failed check must not leave the server thread waiting.
    const std::shared_ptr<void> releaseOnExit(nullptr, [release](void *) { release->release(); });
    // The handler holds the semaphore by shared pointer because it runs on the server's thread and
    // may still be waiting when the test function has returned.
    m_backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"), [release](const BackendRequest &) {
        // The wait ends after 60 seconds at the latest, so a missed release delays the answer but
        // cannot block the thread for good.
        release->tryAcquire(1, 60000);
        return llmContentReply(QStringLiteral(R"({"Service.swift":"struct Service {}\n","summary":"Done."})"));
    });
    f.queue(QStringLiteral("Service.swift"), QStringLiteral("A service that loads users"));
    maybeSaveScreenshot(f.sheet, QStringLiteral("createFileSheet-queue.png"));

    // Queuing left the name field empty, so Return has nothing to add and starts the run with what
    // is queued.
    QTest::keyClick(f.nameField(), Qt::Key_Return);
    QVERIFY(f.sheet->isCreating());
    QVERIFY(f.showsLog());
    QVERIFY(!f.cancelButton()->isVisible());
    QVERIFY(!f.createAllButton()->isVisible());
    // During the run the footer still counts the queue; it changes to a count of generated files
    // when the run has ended.
    QCOMPARE(f.countText(), QStringLiteral("1 file(s) queued"));
    QTRY_VERIFY(f.log().contains(QStringLiteral("Starting AI generation...")));
    // Both ways of closing are tried while the answer is held back, and both must leave the sheet
    // open, or the run would lose the sheet that shows it.
    QTest::keyClick(f.sheet, Qt::Key_Escape);
    f.sheet->close();
    QVERIFY(f.sheet && f.sheet->isVisible());
    maybeSaveScreenshot(f.sheet, QStringLiteral("createFileSheet-running.png"));

    release->release();
    // After a run without errors the sheet closes by itself once the success callback has
    // returned, so no click is needed here.
    QTRY_VERIFY_WITH_TIMEOUT(!f.sheet, 30000);
    const QUrl created = QUrl::fromLocalFile(f.root + QStringLiteral("/Sources/Service.swift"));
    // One call with one file: the created files are handed over together at the end of the run.
    QCOMPARE(f.succeeded, QList<QList<QUrl>>{QList<QUrl>{created}});
    QCOMPARE(f.dismissed, 1);
    QCOMPARE(readFileBytes(created.toLocalFile()), QByteArray("struct Service {}\n"));
}

void tst_CreateFileSheet::noPlaceholderBringsTheFormBackWithTheQueue()
{
    Fixture f;
    // Both requests fail before the model is asked: the folder missing does not exist, and
    // Sources/App.swift is already there. With no placeholder written there is nothing to
    // generate, so no request goes out.
    f.queue(QStringLiteral("missing/a.txt"));
    f.queue(QStringLiteral("Sources/App.swift"));
    // Taken before the run so that the ids can be compared afterwards. An equal id shows that the
    // queue was kept, not built anew from the names.
    const QList<PendingFileRequest> before = f.sheet->requests();
    QTest::mouseClick(f.createAllButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.sheet->isCreating());
    QVERIFY(!f.showsLog());
    QCOMPARE(f.queuedNames(), (QStringList{QStringLiteral("missing/a.txt"), QStringLiteral("Sources/App.swift")}));
    QCOMPARE(f.sheet->requests().first().id, before.first().id);
    QVERIFY(f.cancelButton()->isVisible());
    QVERIFY(f.createAllButton()->isVisible());
    QVERIFY(f.log().endsWith(QStringLiteral("No files were created. Aborting AI generation.")));
    QVERIFY(f.log().contains(QStringLiteral("❌ Error creating App.swift: file already exists\n")));
    QVERIFY(m_backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream")).isEmpty());
    // The file that was already there keeps its content; a placeholder must never replace it.
    QCOMPARE(readFileBytes(f.root + QStringLiteral("/Sources/App.swift")), QByteArray("struct App {}\n"));
    QCOMPARE(f.dismissed, 0);
}

void tst_CreateFileSheet::aFailedRequestStaysOnItsLogUntilClosed()
{
    Fixture f;
    // The 503 arrives after the placeholder has been written, so the run fails with a.txt already
    // on disk.
    m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                       BackendReply::json(503, R"({"error":"unavailable"})"));
    f.queue(QStringLiteral("a.txt"), QStringLiteral("first"));
    QTest::mouseClick(f.createAllButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f.log().contains(QStringLiteral("\n[System Error] ")), 30000);
    // The log line can appear a moment before the buttons change, so this check waits as well.
    QTRY_VERIFY(f.cancelButton()->isVisible());
    QVERIFY(f.showsLog());
    QVERIFY(!f.createAllButton()->isVisible());
    // A failed request hands nothing over, although the placeholder exists. Compare the next test,
    // where an answer arrived and even the file left without content is reported.
    QVERIFY(f.succeeded.isEmpty());
    QCOMPARE(f.dismissed, 0);
    // The placeholder is left in place with its name and prompt, not deleted after the failure.
    QCOMPARE(readFileBytes(f.root + QStringLiteral("/a.txt")), FileGenerationRun::placeholderText("a.txt", "first"));

    QTest::keyClick(f.sheet, Qt::Key_Escape);
    QTRY_VERIFY(!f.sheet);
    QCOMPARE(f.dismissed, 1);
    QVERIFY(f.succeeded.isEmpty());
}

void tst_CreateFileSheet::filesLeftWithoutContentStayOnTheLog()
{
    Fixture f;
    // The answer is valid but names a.txt alone, so b.txt keeps its placeholder and the run counts
    // as one with errors: 1 of 2.
    m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                           llmContentReply(QStringLiteral(R"({"a.txt":"A"})")));
    f.queue(QStringLiteral("a.txt"));
    f.queue(QStringLiteral("b.txt"));
    QTest::mouseClick(f.createAllButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f.cancelButton()->isVisible(), 30000);
    QVERIFY(f.log().endsWith(
        QStringLiteral("\nFinished with errors: 1 of 2 file(s) were not generated. Only a placeholder in: b.txt")));
    QVERIFY(f.showsLog());
    QVERIFY(!f.createAllButton()->isVisible());
    // The files that were written reach the workspace all the same.
    const QList<QUrl> created{f.folder(QStringLiteral("a.txt")), f.folder(QStringLiteral("b.txt"))};
    QCOMPARE(f.succeeded, QList<QList<QUrl>>{created});
    // With errors the sheet stays open for the user to read the log. The dismissal comes with the
    // click below, which must not hand the files over a second time.
    QCOMPARE(f.dismissed, 0);

    QTest::mouseClick(f.cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.sheet);
    QCOMPARE(f.dismissed, 1);
    QCOMPARE(f.succeeded.size(), 1);
}

void tst_CreateFileSheet::anEndedRunClosesWhileTheWorkspaceTakesOver_data()
{
    QTest::addColumn<QString>("answer"); // empty: the request fails
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("outcome"); // how the log ends
    QTest::addColumn<bool>("byEscape");
    QTest::addColumn<bool>("atOnce"); // closed as the heading changes, before the files are handed over
    QTest::addColumn<QString>("footer");
    const QString every = QStringLiteral(R"({"a.txt":"A","b.txt":"B"})");
    // The model's answer for b.txt is the header it was sent.
    const QString handedBack = QStringLiteral(R"({"a.txt":"A","b.txt":"// b.txt\n// AI Generation Prompt: Write it\n\n"})");
    // A placeholder sent back unchanged counts as not generated, just like a file missing from the
    // answer, so this text equals the one in the test above.
    const QString partly = QStringLiteral("\nFinished with errors: 1 of 2 file(s) were not generated. "
                                          "Only a placeholder in: b.txt");
    const QString allWritten = QStringLiteral("\nAll operations finished successfully.");
    const QString both = QStringLiteral("2 of 2 file(s) generated");
    const QString one = QStringLiteral("1 of 2 file(s) generated");
    QTest::newRow("every file written, Escape") << every << "Files Created" << allWritten << true << false << both;
    QTest::newRow("every file written, Close") << every << "Files Created" << allWritten << false << false << both;
    QTest::newRow("every file written, Escape at once") << every << "Files Created" << allWritten << true << true << both;
    QTest::newRow("a placeholder handed back, Escape") << handedBack << "Finished with Errors" << partly << true << false
                                                       << one;
    QTest::newRow("a placeholder handed back, Close") << handedBack << "Finished with Errors" << partly << false << false
                                                      << one;
    // The outcome is left empty because the test then looks for the error marker anywhere in the
    // log and does not fix the text after it.
    QTest::newRow("the request failed, Escape") << QString() << "Generation Failed" << "" << true << false
                                                << "0 of 2 file(s) generated";
}

// Once the run is over the heading says how, and the sheet closes, also
// while the workspace is still taking the files over.
void tst_CreateFileSheet::anEndedRunClosesWhileTheWorkspaceTakesOver()
{
    QFETCH(QString, answer);
    QFETCH(QString, heading);
    QFETCH(QString, outcome);
    QFETCH(bool, byEscape);
    QFETCH(bool, atOnce);
    QFETCH(QString, footer);
    // With the success callback held, a run that went well cannot close the sheet by itself, which
    // leaves time to close it by hand in the ended state.
    Fixture f({}, nullptr, true);
    if (answer.isEmpty())
        m_backend.setReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                           BackendReply::json(503, R"({"error":"unavailable"})"));
    else
        m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"), llmContentReply(answer));
    f.queue(QStringLiteral("a.txt"));
    f.queue(QStringLiteral("b.txt"));
    QTest::mouseClick(f.createAllButton(), Qt::LeftButton);
    QCOMPARE(f.logHeading(), QStringLiteral("Generating Content..."));
    const QString end = outcome.isEmpty() ? QStringLiteral("\n[System Error] ") : outcome;
    QTRY_VERIFY_WITH_TIMEOUT(f.log().contains(end), 30000);
    // Waiting for the text shows that it was logged; this check adds that nothing was logged after
    // it. The full log is printed if it fails.
    QVERIFY2(outcome.isEmpty() || f.log().endsWith(outcome), qPrintable(f.log()));
    // A failed request makes no success call, so for that row the counts checked below stay at
    // zero.
    const int handedOver = answer.isEmpty() ? 0 : 1;
    // Most rows wait until the handover has begun. The row that closes at once skips this, so its
    // key press need not wait for the success call.
    if (!atOnce)
        QTRY_COMPARE(f.succeeded.size(), handedOver);
    QCOMPARE(f.logHeading(), heading);
    QVERIFY(f.cancelButton()->isVisible());
    QCOMPARE(f.cancelButton()->text(), QStringLiteral("Close"));
    // Nothing is queued any more: the footer counts what the run generated,
    // and the tree shows the files as they are on disk, none as queued.
    QCOMPARE(f.countText(), footer);
    QVERIFY(f.sheet->requests().isEmpty());
    // The rows lack the queued mark, though the same names carried it before the run.
    QTRY_COMPARE(f.treeRows(), (QStringList{QStringLiteral("Sources/"), QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    // The row's name becomes part of the file name, each run of other characters turned into one
    // hyphen: "every file written, Escape" gives every-file-written-Escape. Without this the rows
    // would overwrite each other's picture.
    maybeSaveScreenshot(f.sheet, QStringLiteral("createFileSheet-ended-%1.png")
                                     .arg(QString::fromUtf8(QTest::currentDataTag())
                                              .replace(QRegularExpression(QStringLiteral("\\W+")), QStringLiteral("-"))));

    if (byEscape)
        QTest::keyClick(f.sheet, Qt::Key_Escape);
    else
        QTest::mouseClick(f.cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!f.sheet);
    QCOMPARE(f.dismissed, 1);
    // The workspace takes the files over, and finishes, after the sheet went.
    QTRY_COMPARE(f.succeeded.size(), handedOver);
    // Still zero, so the sheet closed without waiting for the workspace to finish.
    QCOMPARE(f.successReturned, 0);
    f.releaseSuccess();
    QTRY_COMPARE(f.successReturned, handedOver);
    // Checked again after the release: the held call finishes with the sheet already gone and must
    // not dismiss it a second time.
    QCOMPARE(f.dismissed, 1);
    QCOMPARE(f.succeeded.size(), handedOver);
}

void tst_CreateFileSheet::quitReachesTheApplication_data()
{
    QTest::addColumn<bool>("afterARun");
    QTest::newRow("while editing") << false;
    QTest::newRow("after a run") << true;
}

// Ctrl+Q on the sheet quits, as on the window it is shown over.
void tst_CreateFileSheet::quitReachesTheApplication()
{
    QFETCH(bool, afterARun);
    // The window deletes itself on closing as the sheet does, so a null pointer shows that
    // quitting reached it.
    QPointer<QMainWindow> window = new QMainWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The menu belongs to the window, while the modal sheet is a window of its own in front of it.
    // Ctrl+Q pressed on the sheet therefore has to get through to the application from there.
    new ApplicationMenu(window->menuBar());
    window->resize(1000, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The window is the sheet's parent here. In the row after a run the success callback is held
    // and never released, so quitting must also work while the handover is pending.
    Fixture f({}, window, afterARun);
    f.sheet->setWindowModality(Qt::WindowModal);
    f.sheet->activateWindow();
    // Key shortcuts go by the active window, so the key press has to wait until the sheet is
    // active.
    QVERIFY(QTest::qWaitForWindowActive(f.sheet));
    if (afterARun) {
        // The answer holds a summary and no file, so a.txt keeps its placeholder and the sheet
        // stays open on its log, ready for the key press.
        m_backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/llm/edit/stream"),
                               llmContentReply(QStringLiteral(R"({"summary":"None."})")));
        f.queue(QStringLiteral("a.txt"));
        QTest::mouseClick(f.createAllButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(f.log().contains(QStringLiteral("Only a placeholder in: a.txt")), 30000);
    }
    QTest::keyClick(f.sheet, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!f.sheet && !window);
    // Quitting counts as a dismissal and is reported once, though the sheet and its parent both
    // close.
    QCOMPARE(f.dismissed, 1);
    delete window.data();
}

DOVERAZ_TEST_MAIN(tst_CreateFileSheet)
#include "tst_CreateFileSheet.moc"
