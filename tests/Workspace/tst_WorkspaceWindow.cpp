/*
 * Exercises the workspace view inside a real main window and checks three things against each
 * other: what the widgets show, what the controller holds and which bytes lie on disk. Before each
 * test the shared fixture is reset. The test then makes its window on the first call to window(),
 * and the cleanup destroys that window before the fixture is finished, because the window uses the
 * fixture's model context and ticket ledger. Tests act through menu entries, clicks and keys, and
 * poll for the outcome where loading, indexing or saving ends later than the call that began it.
 * Where a test compares without polling, it relies on no event loop having run since the last
 * step, so the order of its lines matters.
 */
#include "Doveraz/Account/AuthStatus.h"
#include "Doveraz/Account/AuthenticationManager.h"
#include "Doveraz/Account/BillingView.h"
#include "Doveraz/Account/WebAuthnService.h"
#include "Doveraz/Cache/ModelsCacheSheet.h"
#include "Doveraz/Chat/Views/ChatMessagesPane.h"
#include "Doveraz/Chat/Views/ChatView.h"
#include "Doveraz/Chat/Views/ConversationHistoryView.h"
#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Editor/LightweightCodeEditor.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Generators/CreateFileSheet.h"
#include "Doveraz/Generators/CreateVaporProjectView.h"
#include "Doveraz/Generators/FileBrowserEmptyState.h"
#include "Doveraz/Index/InitializeProjectSheet.h"
#include "Doveraz/Index/SemanticIndexLoadingView.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/Project.h"
#include "Doveraz/Model/ProjectFile.h"
#include "Doveraz/Root/VezaveduFileBrowserView.h"
#include "Doveraz/Tickets/Board/ChatAgileTicketPane.h"
#include "Doveraz/Workspace/FileTreeView.h"
#include "Doveraz/Workspace/ProjectRootURLKey.h"
#include "Generators/GeneratorTestSupport.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/UI/ApplicationMenu.h"
#include "Platform/UI/ViewEnvironment.h"
#include "WorkspaceFixture.h"
#include "support/FakeNotificationServer.h"
#include "support/Screenshot.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "support/routes/LlmRoutes.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTcpServer>
#include <QToolButton>
#include <QVBoxLayout>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Gives empty bytes when the file cannot be opened, so a missing file and an empty one look alike.
// In a polled comparison with expected text, a file that is absent for a moment just counts as not
// matching yet.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window a signed-in user sees: the workspace inside a host that carries
// the store's context and the authentication manager, as the root view does,
// under the application menu, as the application's windows are.
struct Window
{
    QPointer<QMainWindow> mainWindow = new QMainWindow;   // gone once closed for good
    // Bound once and never null, even after the window is gone. A test that lets the window delete
    // itself watches a QPointer to it instead of this reference.
    QWidget &host = *mainWindow;
    AuthenticationManager auth;
    // A child of the host, which deletes it. The test that deletes the view early sets this to
    // null.
    VezaveduFileBrowserView *view;

    // The store's context and the ledger belong to the fixture and must outlive the window. A
    // second Window on the same two is how a test gets two windows on one store.
    Window(ModelContext &modelContext, TicketChangeLedger &ticketLedger)
    {
        // The values go on the host before the view is made below it, so they are already there
        // whenever the view looks them up, its constructor included.
        ViewEnvironment::setValue(&host, ViewEnvironment::modelContextKey, &modelContext);
        ViewEnvironment::setValue(&host, TicketChangeLedger::environmentKey, &ticketLedger);
        ViewEnvironment::setValue(&host, AuthenticationManager::environmentKey, &auth);
        // The host's own title, from before the view exists. The view shows another while it
        // lives, and this one is expected back once the view is deleted.
        host.setWindowTitle(QStringLiteral("Doveraz"));
        view = new VezaveduFileBrowserView(&host);
        mainWindow->setCentralWidget(view);
        new ApplicationMenu(mainWindow->menuBar());
        host.resize(1300, 800);
        host.show();
        // Qt matches window shortcuts only in the active window. Activation can arrive later than
        // this call, so tests that press a shortcut also wait for it themselves.
        host.activateWindow();
    }
    // After a window has deleted itself on closing, the QPointer reads null and the delete does
    // nothing. Otherwise the widgets go here, before the members are destroyed, so auth outlives
    // the view that was given its address.
    ~Window() { delete mainWindow; }

    // Needs a living view: nothing may call this once the view has been deleted.
    WorkspaceController &workspace() const { return *view->workspace(); }

    // Searches the whole tree below the host by object name and gives null when nothing matches.
    // For a widget that comes and goes, look it up again rather than keep the pointer.
    template<typename T> T *find(const QString &name) const { return host.findChild<T *>(name); }

    QWidget *shown() const { return find<QStackedWidget>(QStringLiteral("workspaceContent"))->currentWidget(); }
    // The page in the right pane. The stack is not checked for null, and the tests ask for this
    // page only once the split is the main content.
    QWidget *detail() const { return find<QStackedWidget>(QStringLiteral("workspaceDetail"))->currentWidget(); }
    // Found by type, so it also finds a chat window that is hidden. Null means that none has been
    // made, which is how the tests prove that a project without an index got no chat.
    ChatView *chatView() const { return host.findChild<ChatView *>(); }

    QAction *menuEntry(const QString &name) const
    {
        // The action is taken from the button's own menu and triggered directly, so no popup has
        // to be opened and no menu loop runs inside the test.
        auto *button = find<QToolButton>(QStringLiteral("settingsMenuButton"));
        return button ? button->menu()->findChild<QAction *>(name) : nullptr;
    }

    // Opens the folder as a drop or a generator does and waits for the pipeline.
    void open(const QUrl &folder)
    {
        // The spy comes before the call so that a pipeline ending early is counted too. The signal
        // is awaited for up to a minute because the index build, successful or failed, comes
        // before it.
        QSignalSpy ended(&workspace(), &WorkspaceController::projectOpenEnded);
        workspace().openFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(ended.count() >= 1, 60000);
    }

    CodeTextView *editorText() const
    {
        // The chat window holds the editor, and the source editor inside it need not exist, so
        // either step can give null. Callers that poll ask again each time and so pick up an
        // editor made in the meantime.
        ChatView *chat = chatView();
        if (!chat || !chat->editor()->sourceEditor())
            return nullptr;
        return chat->editor()->sourceEditor()->textView();
    }

    // Selects the file and waits until the editor shows it.
    void select(const QUrl &file)
    {
        workspace().setSelection(file);
        // The load ends in the controller first and reaches the widget afterwards, hence two
        // waits. A folder or a file that is not UTF-8 never gets bound, so this helper is for
        // readable text files. A check that fails here returns from the helper, not from the
        // calling test.
        QTRY_VERIFY(workspace().codeDocument().fileURL == file);
        QTRY_VERIFY(editorText() && editorText()->text() == workspace().codeDocument().text);
        // The previous content's fade has ended.
        QTRY_VERIFY(!host.findChild<QLabel *>(QStringLiteral("contentFadeOverlay")));
    }

    // Types at the end of the editor's text, as the user does.
    void type(const QString &text)
    {
        CodeTextView *view = editorText();
        QVERIFY(view);
        // The caret moves to the very end first, so the keys are appended wherever it stood. A
        // file holding "a\n" with "typed" entered becomes "a\ntyped", which is why the tests
        // expect the old bytes plus the typed ones.
        view->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
        QTest::keyClicks(view, text);
    }
};

} // namespace

// Holds one fixture for the whole run and at most one main window at a time, next to which a test
// may keep a second window of its own.
class tst_WorkspaceWindow : public QObject
{
    Q_OBJECT

    WorkspaceFixture m_fixture;
    // Declared after the fixture and therefore destroyed before it. Tests also reset it in
    // mid-course, to see what closing leaves on disk or to start again with a new window.
    std::unique_ptr<Window> m_window;

    // The context that each Window is given as well. Objects a test inserts here are in the same
    // context the window works with.
    ModelContext &context() { return m_fixture.container->mainContext(); }

    Window &window()
    {
        // Made on first use, so a test can prepare the store, the defaults or the backend's
        // answers before the window sees them. After m_window.reset() the next call builds a fresh
        // window.
        if (!m_window)
            m_window = std::make_unique<Window>(context(), *m_fixture.ticketLedger);
        return *m_window;
    }

    // A project with an index: a configuration with an id and a Swift file.
    std::unique_ptr<ProjectFolder> indexedProject()
    {
        // Each call makes a new id, so two projects in one test do not share a configuration. The
        // files alpha.txt and beta.txt, which tests select without writing them, come with
        // ProjectFolder.
        auto folder = std::make_unique<ProjectFolder>(configText(idMember(QUuid::createUuid())));
        folder->repo.writeFile(QStringLiteral("Sources/App.swift"), "struct App {\n    let name = \"app\"\n}\n");
        folder->repo.commitAll(QStringLiteral("start"));
        return folder;
    }

    // An indexed project open in the window with one of its files in the editor.
    struct OpenFile
    {
        // The test keeps this for its whole length, since path points into the folder and the
        // window has it open.
        std::unique_ptr<ProjectFolder> folder;
        QString path;
        QByteArray before; // the file's bytes when it was opened
    };

    // A README in the project, open in two windows (File › New Window):
    // window() and the one returned.
    struct TwoWindows
    {
        std::unique_ptr<ProjectFolder> folder;
        // Declared after folder, so this window is destroyed before the folder it has open.
        std::unique_ptr<Window> other;
        QString path;
        QByteArray before;
    };
    TwoWindows openInTwoWindows()
    {
        // Both windows stand on the same context and ledger, but each has its own view and thus
        // its own controller and its own copy of the text. Those two copies are what the
        // two-window tests play against each other.
        TwoWindows open{indexedProject(), std::make_unique<Window>(context(), *m_fixture.ticketLedger), {}, {}};
        open.folder->repo.writeFile(QStringLiteral("README.md"), "# kilo\nA text editor.\n");
        open.path = open.folder->repo.filePath(QStringLiteral("README.md"));
        // Read before either window opens the project, so these bytes are the common starting
        // point of both.
        open.before = readAll(open.path);
        const QUrl readme = open.folder->file(QStringLiteral("README.md"));
        // On return both windows show the README with nothing typed in either. Each opens the
        // project fully before the next one starts.
        for (Window *w : {&window(), open.other.get()}) {
            w->open(open.folder->url());
            w->select(readme);
        }
        return open;
    }

    OpenFile openWithFile(const QString &name)
    {
        OpenFile open{indexedProject(), {}, {}};
        window().open(open.folder->url());
        window().select(open.folder->file(name));
        // Selecting a file writes nothing, so the bytes read now are still those the editor
        // loaded.
        open.path = open.folder->repo.filePath(name);
        open.before = readAll(open.path);
        return open;
    }

private slots:
    void initTestCase() { m_fixture.start(); }
    void init()
    {
        // Runs before each data row as well as before each plain test, so no row sees the records
        // of the one before.
        m_fixture.reset();
        // The window makes its own controller on the same store.
        m_fixture.controller.reset();
    }
    void cleanup()
    {
        // The window goes first, while its store still stands. Objects released with deleteLater
        // would otherwise wait for an event loop, so they are flushed by hand before the fixture
        // is finished.
        m_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_fixture.finish();
    }

    // A slot whose name ends in _data supplies the rows for the slot named before it, which then
    // runs once per row.
    void shownState_data();
    void shownState();
    void folderPickerOpensTheChosenFolder();
    void historyButtons_data();
    void historyButtons();
    void load_data();
    void load();
    void aQuickerLaterLoadIsShown();
    void chatUpdateIsNotAnEdit();
    void typingSavesAfterQuiet();
    void logOutWhileDirtySavesAndSignsOut();
    void closingSavesWhatWasTyped();
    void quitSavesWhatWasTyped();
    void placeholderSheets_data();
    void placeholderSheets();
    void shortcutsWinOverTheWindowsOwn();
    void createFileStartFolder_data();
    void createFileStartFolder();
    void twoCreatedFiles();
    void newFileWithoutAProject();
    void historyOfAllProjectsOldestFirst();
    void notifications_data();
    void notifications();
    void cachedModelsAndBillingSheets();
    void aCreatedProjectsNoticeStandsOverItsInitializeSheet();
    void cardMidBuild();
    void nextProjectWithoutAnIndexHasNoChat();
    void storeThatCannotBeWrittenIsNoticed();
    void storeWhoseFolderWentIsNoticed();
    void fileThatCannotBeSavedIsNoticed();
    void typingAfterTheFileIsReplacedKeepsTheText_data();
    void typingAfterTheFileIsReplacedKeepsTheText();
    void twoWindowsOnOneFileKeepEachOthersLines();
    void typingInBothWindowsLosesNeither_data();
    void typingInBothWindowsLosesNeither();
    void closingWithTypingNotSavedAsksFirst_data();
    void closingWithTypingNotSavedAsksFirst();
    void fitsASmallScreen_data();
    void fitsASmallScreen();
};

void tst_WorkspaceWindow::shownState_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("shown");  // the main content's object name
    QTest::addColumn<QString>("detail"); // the right pane's, when the split shows
    // An empty detail means there is no split and the right pane is not looked at.
    QTest::newRow("no root") << "none" << "fileBrowserEmptyState" << "";
    QTest::newRow("root, no index") << "unconfigured" << "workspaceSplit" << "indexPlaceholder";
    QTest::newRow("root and index") << "indexed" << "workspaceSplit" << "chatView";
    // The same two pages as for a project without an index. What tells the two apart is the
    // failure on the index card.
    QTest::newRow("failed build") << "failed" << "workspaceSplit" << "indexPlaceholder";
}

void tst_WorkspaceWindow::shownState()
{
    QFETCH(QString, state);
    QFETCH(QString, shown);
    QFETCH(QString, detail);
    std::unique_ptr<ProjectFolder> folder;
    if (state == QLatin1String("unconfigured"))
        folder = std::make_unique<ProjectFolder>();
    else if (state != QLatin1String("none"))
        folder = indexedProject();
    // Set before the folder opens, so that the project's first build already meets the failure.
    if (state == QLatin1String("failed"))
        m_fixture.failEmbeddings(true);

    Window &w = window();
    // The host was given another title before the view was made, so this shows that the view has
    // put its own in place.
    QCOMPARE(w.host.windowTitle(), VezaveduFileBrowserView::windowTitleText);
    // Present with or without a folder.
    QVERIFY(w.find<QToolButton>(QStringLiteral("settingsMenuButton")));
    if (folder)
        w.open(folder->url());
    // No polling is needed: open() has waited for the end of the pipeline, and by then the pages
    // must have been switched.
    QCOMPARE(w.shown()->objectName(), shown);
    if (!detail.isEmpty())
        QCOMPARE(w.detail()->objectName(), detail);

    // The card is expected in every row, even with no folder open, and carries a failure in the
    // failed row alone.
    auto *card = w.find<SemanticIndexLoadingView>(QStringLiteral("semanticIndexLoadingView"));
    QCOMPARE(card->failure().has_value(), state == QLatin1String("failed"));
    if (state == QLatin1String("unconfigured")) {
        // The folder without a configuration is offered the initialise sheet.
        QTRY_VERIFY(w.host.findChild<InitializeProjectSheet *>());
        QVERIFY(w.host.findChild<InitializeProjectSheet *>()->isVisible());
        QCOMPARE(w.host.findChild<InitializeProjectSheet *>()->windowTitle(), QStringLiteral("Initialize Doveraz Project"));
    }
    if (state == QLatin1String("indexed")) {
        // One chat window per project: the messages pane beside the editor.
        QVERIFY(w.chatView()->findChild<ChatMessagesPane *>());
        QVERIFY(w.chatView()->findChild<LightweightCodeEditor *>());
        // The wait in select() includes the end of the fade, so the picture shows the code and not
        // a blend of two contents.
        w.select(folder->file(QStringLiteral("Sources/App.swift")));
        maybeSaveScreenshot(&w.host, QStringLiteral("workspace-project-open.png"));
    }
    if (state == QLatin1String("none"))
        maybeSaveScreenshot(&w.host, QStringLiteral("workspace-empty-state.png"));
    if (state == QLatin1String("failed"))
        maybeSaveScreenshot(&w.host, QStringLiteral("workspace-failed-build.png"));
}

void tst_WorkspaceWindow::folderPickerOpensTheChosenFolder()
{
    // The key holds the folder opened last, possibly by an earlier run. Without removing it the
    // picker would not start in the home folder.
    UserDefaults::standard().remove(VezaveduFileBrowserView::lastOpenedFolderKey);
    auto folder = indexedProject();
    Window &w = window();
    QTest::mouseClick(w.find<QPushButton>(QStringLiteral("openFolderButton")), Qt::LeftButton);
    auto *picker = w.find<QFileDialog>(QStringLiteral("folderPicker"));
    QVERIFY(picker);
    QVERIFY(picker->isVisible());
    // Window modal and opened without a loop of its own, so the click above has already returned
    // and the test can go on working the dialog.
    QCOMPARE(picker->windowModality(), Qt::WindowModal);
    QCOMPARE(picker->fileMode(), QFileDialog::Directory);
    // Nothing opened before: the home folder, never the program's working folder.
    QCOMPARE(picker->directory().absolutePath(), QDir::homePath());
    // Only one picker at a time.
    QTest::mouseClick(w.find<QPushButton>(QStringLiteral("openFolderButton")), Qt::LeftButton);
    QCOMPARE(w.host.findChildren<QFileDialog *>().size(), 1);

    // The spy has to stand before Return is pressed, because opening begins in the dialog's own
    // handling of that key.
    QSignalSpy ended(&w.workspace(), &WorkspaceController::projectOpenEnded);
    // The user types the folder and presses Return, as the dialog offers.
    auto *nameField = picker->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // The name belongs to the line edit in Qt's own file dialog. A native dialog has no such
    // child, and this check then stops the test before the field is used.
    QVERIFY(nameField);
    nameField->setText(folder->path());
    QTest::keyClick(nameField, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() >= 1, 60000);
    QCOMPARE(w.workspace().projectRootURL(), folder->url());
    QCOMPARE(w.shown()->objectName(), QStringLiteral("workspaceSplit"));

    // The next window's picker starts beside that folder, with it chosen.
    m_window.reset();
    // What the first window left to deleteLater is destroyed now, before the second one is built.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Window &next = window();
    QTest::mouseClick(next.find<QPushButton>(QStringLiteral("openFolderButton")), Qt::LeftButton);
    auto *again = next.find<QFileDialog>(QStringLiteral("folderPicker"));
    QVERIFY(again);
    // For a folder /tmp/x/abc the picker has to stand in /tmp/x with "abc" in the name field. Had
    // the path ended in a slash, fileName() would be empty.
    const QFileInfo opened(folder->repo.path());
    QCOMPARE(again->directory().absolutePath(), opened.absolutePath());
    QCOMPARE(again->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))->text(), opened.fileName());
}

void tst_WorkspaceWindow::historyButtons_data()
{
    QTest::addColumn<QStringList>("steps"); // file names to select, "<" back, ">" forward
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("backEnabled");
    QTest::addColumn<bool>("forwardEnabled");
    QTest::newRow("nothing selected") << QStringList{} << "" << false << false;
    // Having had no selection is not a step in the history, so after the first file there is
    // nothing to go back to.
    QTest::newRow("one selection") << QStringList{"alpha.txt"} << "alpha.txt" << false << false;
    QTest::newRow("A then B") << QStringList{"alpha.txt", "beta.txt"} << "beta.txt" << true << false;
    // Going back from beta.txt reaches the oldest entry. Back is then disabled, and forward leads
    // to beta.txt.
    QTest::newRow("back once") << QStringList{"alpha.txt", "beta.txt", "<"} << "alpha.txt" << false << true;
    QTest::newRow("back and forward") << QStringList{"alpha.txt", "beta.txt", "<", ">"} << "beta.txt" << true << false;
    // After "<" the history stands at alpha.txt with beta.txt ahead. The new selection replaces
    // what was ahead, leaving alpha.txt and Sources/App.swift, so only back is possible.
    QTest::newRow("back, then a new file drops forward")
        << QStringList{"alpha.txt", "beta.txt", "<", "Sources/App.swift"} << "Sources/App.swift" << true << false;
}

void tst_WorkspaceWindow::historyButtons()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, selected);
    QFETCH(bool, backEnabled);
    QFETCH(bool, forwardEnabled);
    auto folder = indexedProject();
    Window &w = window();
    w.open(folder->url());
    auto *back = w.find<QToolButton>(QStringLiteral("goBackButton"));
    auto *forward = w.find<QToolButton>(QStringLiteral("goForwardButton"));
    QVERIFY(back && forward);
    QCOMPARE(back->toolTip(), QStringLiteral("Go Back"));
    QCOMPARE(forward->toolTip(), QStringLiteral("Go Forward"));
    // The steps follow each other without waiting for the files to load: selection and history
    // must change at once, independent of how long a read takes.
    for (const QString &step : steps) {
        if (step == QLatin1String("<"))
            QTest::mouseClick(back, Qt::LeftButton);
        else if (step == QLatin1String(">"))
            QTest::mouseClick(forward, Qt::LeftButton);
        else
            w.workspace().setSelection(folder->file(step));
    }
    // An empty name means no selection at all, which is a different value from the URL of the
    // project's root.
    QCOMPARE(w.workspace().selection(),
             selected.isEmpty() ? std::nullopt : std::optional<QUrl>(folder->file(selected)));
    QCOMPARE(back->isEnabled(), backEnabled);
    QCOMPARE(forward->isEnabled(), forwardEnabled);
}

void tst_WorkspaceWindow::load_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("bound"); // the editor shows the file, bound to it
    // The folder exists already through indexedProject(), and its empty contents keep the test
    // from writing a file over it.
    QTest::newRow("a folder") << "Sources" << QByteArray() << false;
    // The byte e9 opens a three-byte sequence in UTF-8, but a newline follows where a continuation
    // byte must stand, so the text cannot be decoded.
    QTest::newRow("not UTF-8") << "latin.txt" << QByteArray("caf\xe9\n") << false;
    // The extension is in capitals to show that the case of the letters does not keep a file out
    // of the editor.
    QTest::newRow("DART") << "main.DART" << QByteArray("void main() {}\n") << true;
    QTest::newRow("txt") << "notes.txt" << QByteArray("notes\n") << true;
    QTest::newRow("no extension") << "Makefile" << QByteArray("all:\n") << true;
}

void tst_WorkspaceWindow::load()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(bool, bound);
    auto folder = indexedProject();
    if (!contents.isEmpty())
        folder->repo.writeFile(name, contents);
    Window &w = window();
    w.open(folder->url());
    // Something open and edited first: what it held must stay on disk as it is.
    const QUrl before = folder->file(QStringLiteral("alpha.txt"));
    w.select(before);
    // Read once the editor holds the file, and compared at the end: moving on to another item,
    // readable or not, must not write to this one.
    const QByteArray beforeText = readAll(folder->repo.filePath(QStringLiteral("alpha.txt")));

    const QUrl url = folder->file(name);
    // The selection is set directly because select() waits for the editor to be bound to the file,
    // which the unbound rows never reach.
    w.workspace().setSelection(url);
    if (bound) {
        QTRY_VERIFY(w.workspace().codeDocument().fileURL == url);
        QTRY_COMPARE(w.editorText()->text(), QString::fromUtf8(contents));
    } else {
        // The earlier file's binding has to go too. If it stayed while the editor was emptied, a
        // later save could write the empty text into alpha.txt.
        QTRY_VERIFY(!w.workspace().codeDocument().fileURL);
        QTRY_VERIFY(w.workspace().codeDocument().text.isEmpty());
        // Nothing to type into that could be saved anywhere.
        QTRY_VERIFY(!w.editorText() || w.editorText()->text().isEmpty());
    }
    // Filling or emptying the editor from a load goes through the same widget as typing does, but
    // must not be taken for an edit.
    QVERIFY(!w.workspace().isDirty());
    QCOMPARE(readAll(folder->repo.filePath(QStringLiteral("alpha.txt"))), beforeText);
}

void tst_WorkspaceWindow::aQuickerLaterLoadIsShown()
{
    auto folder = indexedProject();
    // Large enough that its read is still under way when the second selection comes.
    folder->repo.writeFile(QStringLiteral("Big.swift"), QByteArray(8 * 1024 * 1024, 'a'));
    Window &w = window();
    w.open(folder->url());
    w.workspace().setSelection(folder->file(QStringLiteral("Big.swift")));
    // No event loop runs between the two selections, so the first read cannot deliver its result
    // before the second is asked for.
    w.workspace().setSelection(folder->file(QStringLiteral("beta.txt")));
    QTRY_COMPARE(w.workspace().codeDocument().fileURL, std::optional<QUrl>(folder->file(QStringLiteral("beta.txt"))));
    // Every read has ended: the big file never took the editor.
    QThreadPool::globalInstance()->waitForDone();
    // The end of the pool's work does not mean that the results have arrived: they may still be
    // queued for this thread. Both calls deliver them, so that a late result for the big file
    // would show up in the checks below.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(w.workspace().codeDocument().fileURL, std::optional<QUrl>(folder->file(QStringLiteral("beta.txt"))));
    QCOMPARE(w.editorText()->text(), QString::fromUtf8(readAll(folder->repo.filePath(QStringLiteral("beta.txt")))));
}

void tst_WorkspaceWindow::chatUpdateIsNotAnEdit()
{
    const auto [folder, path, onDisk] = openWithFile(QStringLiteral("alpha.txt"));
    Window &w = window();

    // The chat's document update goes through the workspace's context.
    ChatViewModelContext chatContext = w.workspace().chatContext();
    // The text changes in the editor while the file keeps its old bytes. The two differ from here
    // on, yet the workspace must still count as clean.
    chatContext.updateDocument(QUrl::fromLocalFile(path), QStringLiteral("restored by the chat\n"), QUuid::createUuid());
    QTRY_COMPARE(w.editorText()->text(), QStringLiteral("restored by the chat\n"));
    QVERIFY(!w.workspace().isDirty());
    // A save requested now would write nothing: the workspace's own change is never autosaved.
    w.workspace().saveIfDirty();
    // A write that was started by mistake would have ended by now, so the comparison below cannot
    // pass merely by being early.
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(readAll(path), onDisk);
}

void tst_WorkspaceWindow::typingSavesAfterQuiet()
{
    const auto [folder, path, before] = openWithFile(QStringLiteral("alpha.txt"));
    Window &w = window();
    // Counts changes of the state and not keystrokes, so five typed letters must not give five
    // signals.
    QSignalSpy dirty(&w.workspace(), &WorkspaceController::dirtyChanged);

    w.type(QStringLiteral("typed"));
    // No event loop has run since the keys: the quiet has not begun to count.
    QVERIFY(w.workspace().isDirty());
    QCOMPARE(readAll(path), before);
    // The text appears on disk with no call to save: the wait gives the autosave its event loop.
    // The dirty state is polled separately because it may be cleared a little after the bytes are
    // visible.
    QTRY_COMPARE(readAll(path), before + "typed");
    QTRY_VERIFY(!w.workspace().isDirty());
    // Dirty once for the burst, clean once after its one save.
    QCOMPARE(dirty.count(), 2);
}

void tst_WorkspaceWindow::logOutWhileDirtySavesAndSignsOut()
{
    const auto [folder, path, before] = openWithFile(QStringLiteral("alpha.txt"));
    Window &w = window();

    // The backend is down: nothing listens where it was.
    QTcpServer probe;
    // With no port named the system picks a free one. Once the probe is closed again, a connection
    // to that port is refused instead of waiting for an answer.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    // Kept so that the shared default can be put back at the end, for the tests that run after
    // this one.
    const QVariant backendURL = UserDefaults::standard().value(QStringLiteral("backendBaseURL"));
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), closed);
    // The shared service is dropped after the change and again after the restoring, so that the
    // next use makes one with the address then in force.
    WebAuthnService::resetShared();

    w.type(QStringLiteral("unsaved"));
    QVERIFY(w.workspace().isDirty());
    QSignalSpy status(&w.auth, &AuthenticationManager::statusChanged);
    w.menuEntry(QStringLiteral("logOutAction"))->trigger();
    // Signing out has to succeed although the backend cannot be reached. The long limit leaves
    // room for the failed request before it.
    QTRY_COMPARE_WITH_TIMEOUT(w.auth.status(), AuthStatus::unauthenticated, 30000);
    // The workspace goes away with the sign-in screen; what was typed is on disk.
    m_window.reset();
    QCOMPARE(readAll(path), before + "unsaved");

    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), backendURL);
    WebAuthnService::resetShared();
}

void tst_WorkspaceWindow::closingSavesWhatWasTyped()
{
    const auto [folder, path, before] = openWithFile(QStringLiteral("beta.txt"));
    window().type(QStringLiteral("last words"));
    // No event loop has run since the keys, so the autosave had no chance. The write must come
    // from the window's own destruction and be finished when reset() returns, as the next line
    // reads the file at once.
    m_window.reset();
    QCOMPARE(readAll(path), before + "last words");
}

void tst_WorkspaceWindow::quitSavesWhatWasTyped()
{
    const auto [folder, path, before] = openWithFile(QStringLiteral("beta.txt"));
    Window &w = window();
    w.type(QStringLiteral("last words"));
    QVERIFY(w.workspace().isDirty());
    // Closed for good, as the application's windows are.
    w.host.setAttribute(Qt::WA_DeleteOnClose);
    // A pointer of the test's own, which turns null when the window is really deleted and not
    // merely hidden.
    const QPointer<QMainWindow> closing = w.mainWindow;
    QVERIFY(QTest::qWaitForWindowActive(&w.host));
    // The key is sent to the editor, where a typing user has the focus, so the shortcut must work
    // even though the editor sees the key first.
    QTest::keyClick(w.editorText(), Qt::Key_Q, Qt::ControlModifier);
    // A window that deletes itself on closing does so through the event loop, hence the wait.
    // Afterwards w.host must no longer be used.
    QTRY_VERIFY(!closing);
    QCOMPARE(readAll(path), before + "last words");
}

void tst_WorkspaceWindow::placeholderSheets_data()
{
    QTest::addColumn<bool>("shift");
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("title");
    // False means that the Dismiss button is clicked instead.
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Ctrl+N, Escape") << false << "newViewSheet" << "New View" << true;
    QTest::newRow("Ctrl+N, Dismiss") << false << "newViewSheet" << "New View" << false;
    QTest::newRow("Ctrl+Shift+N, Escape") << true << "newFeatureSheet" << "New Feature" << true;
    QTest::newRow("Ctrl+Shift+N, Dismiss") << true << "newFeatureSheet" << "New Feature" << false;
}

void tst_WorkspaceWindow::placeholderSheets()
{
    QFETCH(bool, shift);
    QFETCH(QString, sheet);
    QFETCH(QString, title);
    QFETCH(bool, byEscape);
    Window &w = window();
    QVERIFY(QTest::qWaitForWindowActive(&w.host));
    const Qt::KeyboardModifiers modifiers = shift ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier;
    QTest::keyClick(&w.host, Qt::Key_N, modifiers);
    // A QPointer, because the sheet destroys itself when it is dismissed and the end of the test
    // waits for exactly that.
    QPointer<QDialog> dialog = w.find<QDialog>(sheet);
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    // The two placeholder sheets share one size, so the rows need no column for it.
    QCOMPARE(dialog->size(), QSize(400, 250));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("placeholderTitle"))->text(), title);
    if (byEscape)
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("dismissButton")), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    // Nothing was created: the workspace is as it was.
    QVERIFY(!w.workspace().rootItem());
}

// The application window's "New Window" holds Ctrl+N too: while the workspace
// is shown its sheet opens, and the window gets its key back afterwards.
void tst_WorkspaceWindow::shortcutsWinOverTheWindowsOwn()
{
    Window &w = window();
    auto *newWindow = new QAction(QStringLiteral("New Window"), &w.host);
    // Two enabled actions with one key in the same window are ambiguous to Qt, which then triggers
    // neither. The view therefore has to hold the key back from this action while it is shown.
    newWindow->setShortcut(QKeySequence::New);
    w.host.addAction(newWindow);
    QSignalSpy triggered(newWindow, &QAction::triggered);
    // Shown again, as after a sign-in, with the action in place.
    w.view->hide();
    // The action was added after the view first appeared. Showing the view again is the moment at
    // which it can find the new holder of the key.
    w.view->show();
    QVERIFY(QTest::qWaitForWindowActive(&w.host));
    QTest::keyClick(&w.host, Qt::Key_N, Qt::ControlModifier);
    QPointer<QDialog> sheet = w.find<QDialog>(QStringLiteral("newViewSheet"));
    QVERIFY(sheet);
    QCOMPARE(triggered.count(), 0);
    sheet->close();
    QTRY_VERIFY(!sheet);

    // The sheet had to be gone before this. Deleting the view must give back what it took from its
    // window, the shortcut as well as the title.
    delete w.view;
    w.view = nullptr;
    QCOMPARE(newWindow->shortcut(), QKeySequence(QKeySequence::New));
    QCOMPARE(w.host.windowTitle(), QStringLiteral("Doveraz"));
    w.host.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w.host));
    QTest::keyClick(&w.host, Qt::Key_N, Qt::ControlModifier);
    // The press while the view was shown is not in this count, so one means that the second press
    // alone reached the action.
    QCOMPARE(triggered.count(), 1);
}

void tst_WorkspaceWindow::createFileStartFolder_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("start"); // relative to the root
    QTest::newRow("nothing selected: the root") << "" << "";
    // The expected folder ends in a slash although the selection does not. The two are compared as
    // URLs, where the slash makes a difference.
    QTest::newRow("a folder: that folder") << "Sources" << "Sources/";
    QTest::newRow("a file: its folder") << "Sources/App.swift" << "Sources/";
}

void tst_WorkspaceWindow::createFileStartFolder()
{
    QFETCH(QString, selected);
    QFETCH(QString, start);
    auto folder = indexedProject();
    Window &w = window();
    w.open(folder->url());
    if (!selected.isEmpty())
        w.workspace().setSelection(folder->file(selected));
    w.menuEntry(QStringLiteral("newFileAction"))->trigger();
    auto *sheet = w.host.findChild<CreateFileSheet *>();
    QVERIFY(sheet);
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->inputs().projectRootURL, folder->url());
    // The sheet receives a folder in each case, also when a file is selected, so it never has to
    // work out the start itself.
    QCOMPARE(sheet->inputs().initialFolderURL, start.isEmpty() ? folder->url() : folder->file(start));
    QVERIFY(sheet->inputs().vectorIndex);
}

void tst_WorkspaceWindow::twoCreatedFiles()
{
    const auto [folder, typedPath, before] = openWithFile(QStringLiteral("alpha.txt"));
    Window &w = window();
    // Left unsaved on purpose: the created files are about to take the editor away from this text.
    w.type(QStringLiteral(" and more"));

    w.menuEntry(QStringLiteral("newFileAction"))->trigger();
    QPointer<CreateFileSheet> sheet = w.host.findChild<CreateFileSheet *>();
    QVERIFY(sheet);
    // The test writes the files itself in place of a generator, then hands their URLs to the sheet
    // as the result of a run. This checks what follows a run without any text being generated.
    folder->repo.writeFile(QStringLiteral("Sources/First.swift"), "struct First {}\n");
    folder->repo.writeFile(QStringLiteral("Sources/Second.swift"), "struct Second {}\n");
    const QUrl first = folder->file(QStringLiteral("Sources/First.swift"));
    const QUrl second = folder->file(QStringLiteral("Sources/Second.swift"));
    test::waitFor(sheet->finishRun({first, second}));

    QTRY_VERIFY(!sheet);
    // What was typed goes to its own file when the created one takes the
    // editor; the write runs on the save pool, so the file shows it soon after.
    QTRY_COMPARE(readAll(typedPath), before + " and more");
    for (const QUrl &url : {first, second}) {
        // Each created file needs its own record under the current project and an entry in the
        // vector map, not just the one that ends up in the editor.
        ProjectFile *record = w.workspace().fetchProjectFile(url);
        QVERIFY(record);
        QCOMPARE(record->parent(), w.workspace().currentProject());
        QVERIFY(w.workspace().vectorMap().values().contains(url));
    }
    const QList<QUrl> treeFiles = [&] {
        QList<QUrl> urls;
        // A std::function and not a plain lambda, because the walk has to call itself. Capturing
        // it by reference is enough, as it runs only inside the enclosing lambda. An item without
        // children ends its branch.
        std::function<void(const FileItem &)> walk = [&](const FileItem &item) {
            urls.append(item.url());
            if (item.children)
                for (const FileItem &child : *item.children)
                    walk(child);
        };
        walk(*w.workspace().rootItem());
        return urls;
    }();
    QVERIFY(treeFiles.contains(first));
    QVERIFY(treeFiles.contains(second));
    // The last file of the run is the one selected. The editor follows once its load has ended, so
    // that check polls.
    QCOMPARE(w.workspace().selection(), std::optional<QUrl>(second));
    QTRY_COMPARE(w.editorText()->text(), QStringLiteral("struct Second {}\n"));
}

void tst_WorkspaceWindow::newFileWithoutAProject()
{
    Window &w = window();
    w.menuEntry(QStringLiteral("newFileAction"))->trigger();
    QPointer<QDialog> sheet = w.find<QDialog>(QStringLiteral("noProjectRootSheet"));
    QVERIFY(sheet);
    // The sheet for new files needs a root to write under, so the message is shown in its place
    // and no second sheet waits behind it.
    QVERIFY(!w.host.findChild<CreateFileSheet *>());
    QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("noProjectRootMessage"))->text(),
             QStringLiteral("Error: No active project root."));
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTRY_VERIFY(!sheet);
}

void tst_WorkspaceWindow::historyOfAllProjectsOldestFirst()
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // Each turn is placed by whole minutes after one common start, so the order depends on the
    // given number and not on how fast the test runs.
    auto addTurn = [&](Project *project, const QString &text, int minutes) {
        context().insert(new LLMConversationMessage(QStringLiteral("gemini-3.1-pro-preview"), text,
                                                    QStringLiteral("user"), start.addSecs(60 * minutes),
                                                    std::nullopt, project));
    };
    auto *one = new Project(QUuid::createUuid(), QStringLiteral("one"), QStringLiteral("file:///one/"));
    auto *two = new Project(QUuid::createUuid(), QStringLiteral("two"), QStringLiteral("file:///two/"));
    context().insert(one);
    context().insert(two);
    // Inserted out of order and across both projects. Neither the order of insertion nor a
    // grouping by project would give first, second, third.
    addTurn(two, QStringLiteral("third"), 3);
    addTurn(one, QStringLiteral("first"), 1);
    addTurn(two, QStringLiteral("second"), 2);
    m_fixture.saveNow();

    Window &w = window();
    w.menuEntry(QStringLiteral("historyAction"))->trigger();
    auto *sheet = w.host.findChild<ConversationHistoryView *>();
    QVERIFY(sheet);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    // Reads the sheet's rows anew on each call, so the polled comparisons see rows that arrive
    // later.
    auto texts = [sheet] {
        QStringList out;
        for (const MessageBubble::Contents &row : sheet->rows())
            out.append(row.role + QStringLiteral(": ") + row.message);
        return out;
    };
    QTRY_COMPARE(texts(), QStringList({"user: first", "user: second", "user: third"}));
    // Live: a turn stored while the sheet is open appears in its place.
    addTurn(one, QStringLiteral("between"), 2);
    context().save();
    // "between" has the same minute as "second" and so the same timestamp. With equal times the
    // turn stored later comes after the earlier one.
    QTRY_COMPARE(texts(), QStringList({"user: first", "user: second", "user: between", "user: third"}));
    QPointer<ConversationHistoryView> closing = sheet;
    QTest::mouseClick(sheet->findChild<QAbstractButton *>(QStringLiteral("closeHistoryButton")), Qt::LeftButton);
    QTRY_VERIFY(!closing);
}

void tst_WorkspaceWindow::notifications_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("with a notification server") << true;
    QTest::newRow("without one") << false;
}

void tst_WorkspaceWindow::notifications()
{
    QFETCH(bool, server);
    std::unique_ptr<FakeNotificationServer> notifications;
    if (server) {
        notifications = std::make_unique<FakeNotificationServer>();
        QVERIFY(notifications->isRegistered());
    }
    Window &w = window();
    // Set up after the window is built, so that lines printed during construction do not count
    // towards the one line expected from the action.
    Console::Capture console;
    w.menuEntry(QStringLiteral("notificationsAction"))->trigger();
    QTRY_COMPARE(console.lines().size(), 1);
    // Without a server the exact wording of the error is left open. It only has to be there and
    // differ from the success line.
    if (server)
        QCOMPARE(console.lines().first(), QStringLiteral("All set!"));
    else
        QVERIFY(console.lines().first() != QStringLiteral("All set!") && !console.lines().first().isEmpty());
}

void tst_WorkspaceWindow::cachedModelsAndBillingSheets()
{
    auto folder = indexedProject();
    Window &w = window();
    // With the empty state shown: no root yet. The menu is the one way to the sheet.
    QVERIFY(w.host.findChild<FileBrowserEmptyState *>()->isVisible());
    w.menuEntry(QStringLiteral("cachedModelsAction"))->trigger();
    QPointer<ModelsCacheSheet> models = w.host.findChild<ModelsCacheSheet *>();
    QVERIFY(models);
    QCOMPARE(models->projectRootURL(), QUrl());
    models->close();
    // Waits for the sheet's destruction and not just its hiding. The later search by type could
    // otherwise return this old sheet, which knows no root.
    QTRY_VERIFY(!models);

    // Sheets below the window read the open root from the environment.
    QCOMPARE(ProjectRootURLKey::value(w.shown()), std::optional<QUrl>());
    // From the menu with a project open: the sheet knows the open root.
    w.open(folder->url());
    // Asked on the page now shown, which is no longer the same widget as before: the split has
    // replaced the empty state, and the value must reach it too.
    QCOMPARE(ProjectRootURLKey::value(w.shown()), std::optional<QUrl>(folder->url()));
    w.menuEntry(QStringLiteral("cachedModelsAction"))->trigger();
    models = w.host.findChild<ModelsCacheSheet *>();
    QVERIFY(models);
    QCOMPARE(models->projectRootURL(), folder->url());
    QCOMPARE(models->windowModality(), Qt::WindowModal);
    models->close();
    QTRY_VERIFY(!models);

    // Shown as written: the "&" is not taken for a shortcut mark.
    QCOMPARE(w.menuEntry(QStringLiteral("billingAction"))->iconText(), QStringLiteral("Usage & Billing"));
    w.menuEntry(QStringLiteral("billingAction"))->trigger();
    QPointer<BillingView> billing = w.host.findChild<BillingView *>();
    QVERIFY(billing);
    QVERIFY(billing->isVisible());
    // One at a time.
    w.menuEntry(QStringLiteral("billingAction"))->trigger();
    // The second trigger must not stack another sheet. Counting children also finds one that was
    // made but stayed hidden.
    QCOMPARE(w.host.findChildren<BillingView *>().size(), 1);
    billing->close();
    QTRY_VERIFY(!billing);
}

// The card while the first index is built: the tree is there, the progress
// shows, and the chat window waits for the index.
// A server project made without its database: the server sheet closes, the
// project opens with its Initialize sheet, and the notice stands over that.
void tst_WorkspaceWindow::aCreatedProjectsNoticeStandsOverItsInitializeSheet()
{
    QTemporaryDir tools;
    {
        // The block ends the file's life before anything runs it: the script is then written out
        // in full, and Linux refuses to execute a file that is still open for writing.
        QFile fake(tools.filePath(QStringLiteral("createdb")));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write("#!/bin/sh\necho 'createdb: error: connection to server failed' >&2\nexit 1\n");
        fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    EnvironmentGuard path("PATH");
    // Placed in front, so the script is found before an installed createdb. The old path stays
    // behind it for the other programs the run needs.
    qputenv("PATH", QFile::encodeName(tools.path()) + ':' + qgetenv("PATH"));
    EnvironmentGuard key("OPENAI_API_KEY");
    qputenv("OPENAI_API_KEY", "sk-test-generator");
    UserDefaults::standard().setValue(QStringLiteral("responsesBaseURL"), m_fixture.backend.baseUrl());
    // Dropped after the key and the address are set, so that a service made earlier with other
    // values is not used for this run.
    ChatGPTService::resetForTesting();
    // Shared with the handler, which keeps its own reference. The script therefore lives as long
    // as the backend can call it, even past the end of this test.
    auto chat = std::make_shared<ChatScript>();
    m_fixture.backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/chat"),
                                 [chat](const BackendRequest &request) { return chat->reply(request); });
    // Queued before the sheet is used, since the request for the models comes in the course of the
    // creation.
    m_fixture.backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"),
                                   modelListStream(blogModels(false)));
    const QString documents = *documentsFolder();
    // The project is made in the documents folder and not in a temporary one. The guard removes it
    // on each way out of the test, including a check that fails.
    const auto removeProject = qScopeGuard([&] { QDir(documents + QStringLiteral("/Notice Shop")).removeRecursively(); });

    Window &w = window();
    w.host.findChild<FileBrowserEmptyState *>()->newProjectMenu()->findChild<QAction *>(QStringLiteral("newVaporAction"))->trigger();
    QPointer<CreateVaporProjectView> sheet = w.host.findChild<CreateVaporProjectView *>();
    QVERIFY(sheet && sheet->isVisible());
    auto *name = sheet->findChild<QLineEdit *>(QStringLiteral("projectNameField"));
    // The field may already hold a name. Selecting it makes the typed one replace it instead of
    // being added.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Notice Shop"));
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("createButton")), Qt::LeftButton);

    QTRY_VERIFY_WITH_TIMEOUT(w.host.findChild<QMessageBox *>(QStringLiteral("createdProjectNotice")), 60000);
    auto *notice = w.host.findChild<QMessageBox *>(QStringLiteral("createdProjectNotice"));
    // Compares the beginning alone, as the notice may go on after the command's first line of
    // output. The exit code and the error text both come from the script above.
    QVERIFY2(notice->text().startsWith(QStringLiteral("The project was created, but its database was not: createdb "
                                                      "failed (exit 1):\ncreatedb: error: connection to server failed")),
             qPrintable(notice->text()));
    QVERIFY(notice->isVisible());
    auto *initialize = w.host.findChild<InitializeProjectSheet *>();
    QVERIFY(initialize && initialize->isVisible());
    // cleanPath() drops the slash that ends a folder's URL, so the two paths compare equal. The
    // open root is the server folder inside the project's folder, not the outer one.
    QCOMPARE(QDir::cleanPath(w.workspace().projectRootURL().value_or(QUrl()).toLocalFile()),
             documents + QStringLiteral("/Notice Shop/Notice Shop-vapor"));
    // On top: the Initialize sheet behind it, the server sheet gone.
    QCOMPARE(notice->parentWidget(), initialize);
    QCOMPARE(QApplication::activeModalWidget(), notice);
    QTRY_VERIFY(!sheet);
    maybeSaveScreenshot(&w.host, QStringLiteral("workspace-created-project-notice.png"));

    QTest::mouseClick(notice->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(!w.host.findChild<QMessageBox *>(QStringLiteral("createdProjectNotice")));
    // Closing the notice must leave the sheet beneath it open, since the project still has to be
    // initialised.
    QVERIFY(initialize->isVisible());
}

void tst_WorkspaceWindow::cardMidBuild()
{
    auto folder = indexedProject();
    // The handler below captures these locals by reference and runs while the test waits, so they
    // must not go before its last call has ended.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    int arrivals = 0;
    // The dimension probe passes; the files' embeddings wait for the release.
    m_fixture.backend.setHandler(QStringLiteral("POST"), embeddingsRoute, [&](const BackendRequest &request) {
        std::unique_lock lock(mutex);
        // Requests are counted under the lock. The first is answered at once and the later ones
        // sleep, giving up the lock meanwhile so that others can arrive. The limit of 60 seconds
        // keeps a failed test from holding the backend for ever.
        if (++arrivals > 1)
            released.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
        std::vector<float> vector(1536, 0.0f);
        // A vector with a single 1 at a place taken from the request, so it is never all zeros and
        // the same text gives the same vector. A hash of 3075, for example, leaves 3 after
        // division by 1536.
        vector[std::size_t(qHash(request.body) % 1536)] = 1.0f;
        Json reply;
        reply["data"][0]["embedding"] = vector;
        return BackendReply::json(200, writeJson(reply));
    });
    Window &w = window();
    QSignalSpy ended(&w.workspace(), &WorkspaceController::projectOpenEnded);
    // Called directly because Window::open() would wait for the end of the build, which cannot
    // come before the release.
    w.workspace().openFolder(folder->url());
    QTRY_COMPARE(w.shown()->objectName(), QStringLiteral("workspaceSplit"));
    auto *card = w.find<SemanticIndexLoadingView>(QStringLiteral("semanticIndexLoadingView"));
    // A total above zero shows that the files to index have been counted, so the build is under
    // way and held up by the waiting requests.
    QTRY_VERIFY(card->total() > 0);
    QCOMPARE(w.detail()->objectName(), QStringLiteral("indexPlaceholder"));
    QVERIFY(!w.chatView());
    maybeSaveScreenshot(&w.host, QStringLiteral("workspace-card-mid-build.png"));
    {
        // The flag is changed under the same lock the handler tests it with. A request can then
        // not miss the change between its test and its sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    // Several requests may be asleep at once, so each of them has to be woken.
    released.notify_all();
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() >= 1, 60000);
    QTRY_VERIFY(w.chatView());
    QCOMPARE(w.detail(), w.chatView());
    m_fixture.failEmbeddings(false);
}

void tst_WorkspaceWindow::nextProjectWithoutAnIndexHasNoChat()
{
    auto first = indexedProject();
    Window &w = window();
    w.open(first->url());
    QTRY_VERIFY_WITH_TIMEOUT(w.chatView(), 20000);
    // The next project's index build fails: it shows no chat, and no hidden
    // chat window of it was made from the index of the project before.
    m_fixture.failEmbeddings(true);
    auto second = indexedProject();
    w.open(second->url());
    // Checked at once, because the pipeline reports its end after a failed build just as after a
    // good one.
    QVERIFY(w.workspace().indexingFailure());
    // Counts hidden ones too: the first project's chat has to be destroyed, not just covered by
    // the placeholder.
    QCOMPARE(w.host.findChildren<ChatView *>().size(), 0);
    m_fixture.failEmbeddings(false);
}

// Every save failed with only a console line while the window looked
// normal: one notice under the toolbar names the store file and the reason,
// and goes once a save writes what was kept.
void tst_WorkspaceWindow::storeThatCannotBeWrittenIsNoticed()
{
    const QString path = m_fixture.storeDir->filePath(QStringLiteral("store.sqlite"));
    // Root writes a file of any mode: a trigger answers as a full disk does.
    QVERIFY(runRawSql(path, QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON Project "
                                           "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END")));
    auto folder = indexedProject();
    Window &w = window();
    auto *notice = w.find<QLabel>(QStringLiteral("storeWriteNotice"));
    QVERIFY(notice);
    // The label exists from the start and is merely hidden, so the pointer found here stays good
    // for the whole test.
    QVERIFY(!notice->isVisible());

    // The new project's record cannot be saved.
    w.open(folder->url());
    QTRY_VERIFY(notice->isVisible());
    // The reason is worded for the user and does not repeat the text that the trigger raised.
    QVERIFY2(notice->text().startsWith(QStringLiteral("Changes cannot be saved to ") + path
                                       + QStringLiteral(": the disk is full.")),
             qPrintable(notice->text()));
    // Under the toolbar, above the workspace.
    QVERIFY(notice->geometry().top() >= w.find<QWidget>(QStringLiteral("workspaceToolbar"))->geometry().bottom());
    // geometry() is relative to the parent, so these comparisons make sense as long as toolbar,
    // notice and content lie in one layout of the same widget.
    QVERIFY(notice->geometry().bottom() <= w.find<QWidget>(QStringLiteral("workspaceContent"))->geometry().top());
    maybeSaveScreenshot(&w.host, QStringLiteral("workspace-store-notice.png"));

    // Room again: the record kept waiting is written by itself, with no
    // further change to start a save.
    QVERIFY(runRawSql(path, QStringLiteral("DROP TRIGGER full")));
    QTRY_VERIFY_WITH_TIMEOUT(!notice->isVisible(), 20000);
    QVERIFY(notice->text().isEmpty());
    // A context of its own, so the count reflects what the store holds and not an object that is
    // still waiting in the window's context.
    ModelContext reader(*m_fixture.container);
    QCOMPARE(reader.fetch<Project>().size(), 1);
}

// The data folder deleted while open: SQLite wrote on into the deleted file,
// nothing said so, and the next start found none of it.
void tst_WorkspaceWindow::storeWhoseFolderWentIsNoticed()
{
    const QString path = m_fixture.storeDir->filePath(QStringLiteral("store.sqlite"));
    auto first = indexedProject();
    auto second = indexedProject();
    Window &w = window();
    auto *notice = w.find<QLabel>(QStringLiteral("storeWriteNotice"));
    QVERIFY(notice);
    w.open(first->url());
    QVERIFY(!notice->isVisible());

    // An open file that is deleted on a POSIX system can still be written through its handle, so
    // SQLite itself need not report an error at the next save.
    QVERIFY(QDir(m_fixture.storeDir->path()).removeRecursively());
    // The next project's record is the next save.
    w.open(second->url());
    QTRY_VERIFY(notice->isVisible());
    QVERIFY2(notice->text().startsWith(QStringLiteral("The store ") + path
                                       + QStringLiteral(" was deleted or moved away while Doveraz was running; it "
                                                        "was written anew there")),
             qPrintable(notice->text()));
    maybeSaveScreenshot(&w.host, QStringLiteral("workspace-store-written-anew.png"));
    ModelContext reader(*m_fixture.container);
    // Two and not one: the first project's record was stored before the folder went, so writing
    // the store anew has to bring it back along with the second.
    QTRY_COMPARE(reader.fetch<Project>().size(), 2);
    QVERIFY(QFileInfo::exists(path));
}

// A 1024x700 screen holds the whole window, title bar included, with the
// settings (and Log Out in them) inside it.
void tst_WorkspaceWindow::fileThatCannotBeSavedIsNoticed()
{
    const auto [folder, path, before] = openWithFile(QStringLiteral("Sources/App.swift"));
    Window &w = window();
    auto *notice = w.find<QLabel>(QStringLiteral("saveFailureNotice"));
    QVERIFY(notice);
    QVERIFY(!notice->isVisible());

    // Before the autosave the file's folder goes: no save can write there.
    w.type(QStringLiteral("kept"));
    const QString sources = QFileInfo(path).path();
    // No event loop has run since the typing, so the folder is gone before the autosave can write.
    QVERIFY(QDir(sources).removeRecursively());
    QTRY_VERIFY(notice->isVisible());
    QVERIFY2(notice->text().startsWith(QStringLiteral("The file \u201cApp.swift\u201d couldn\u2019t be saved")),
             qPrintable(notice->text()));
    // A failed save must leave the text marked as unsaved, or nothing would try to write it again.
    QVERIFY(w.workspace().isDirty());
    QVERIFY(notice->geometry().top() >= w.find<QWidget>(QStringLiteral("workspaceToolbar"))->geometry().bottom());
    QVERIFY(notice->geometry().bottom() <= w.find<QWidget>(QStringLiteral("workspaceContent"))->geometry().top());

    // The folder back: the next edit saves everything typed, and the notice goes.
    QVERIFY(QDir().mkdir(sources));
    w.type(QStringLiteral("!"));
    QTRY_VERIFY(!notice->isVisible());
    // The "kept" of the failed attempt and the new "!" arrive together, in a file that had to be
    // created again: a save writes the whole text and not the latest change.
    QCOMPARE(readAll(path), before + "kept!");
    QVERIFY(!w.workspace().isDirty());
}

void tst_WorkspaceWindow::typingAfterTheFileIsReplacedKeepsTheText_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("saves"); // whether the autosave can write the file again
    // A file cannot be put in the place of a folder, so the save has to fail.
    QTest::newRow("replaced by a folder") << "folder" << false;
    // The folder around it is still there, so the save can create the file again from the editor's
    // full text.
    QTest::newRow("removed") << "removed" << true;
    // Opening a FIFO for writing can block until someone reads from it, so the save has to replace
    // it with a regular file instead of writing into it.
    QTest::newRow("replaced by a FIFO") << "fifo" << true;
    QTest::newRow("its folder removed") << "parent" << false;
}

// The path under the editor changes behind its back; what is typed next
// stays in the editor, and a save that cannot write it says so.
void tst_WorkspaceWindow::typingAfterTheFileIsReplacedKeepsTheText()
{
    QFETCH(QString, change);
    QFETCH(bool, saves);
    const auto [folder, path, before] = openWithFile(QStringLiteral("Sources/App.swift"));
    Window &w = window();
    auto *notice = w.find<QLabel>(QStringLiteral("saveFailureNotice"));
    QVERIFY(notice);

    if (change == QLatin1String("parent")) {
        QVERIFY(QDir(QFileInfo(path).path()).removeRecursively());
    } else {
        // The path is cleared first, since neither mkdir nor mkfifo replaces a file that exists.
        QVERIFY(QFile::remove(path));
        if (change == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else if (change == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    }
    w.type(QStringLiteral("kept"));
    // The change on disk must not have closed the editor. Asked again after the save, because a
    // refused or repeated save must not empty it either.
    QVERIFY(w.editorText());
    QVERIFY(w.editorText()->text().endsWith(QStringLiteral("kept")));
    if (saves) {
        QTRY_VERIFY(!w.workspace().isDirty());
        QVERIFY(QFileInfo(path).isFile()); // a FIFO left would block the read
        QCOMPARE(readAll(path), before + "kept");
        QVERIFY(!notice->isVisible());
    } else {
        QTRY_VERIFY(notice->isVisible());
        QVERIFY2(notice->text().startsWith(QStringLiteral("The file \u201cApp.swift\u201d couldn\u2019t be saved")),
                 qPrintable(notice->text()));
        // Still unsaved after the failure, so the text counts as something yet to be written.
        QVERIFY(w.workspace().isDirty());
        maybeSaveScreenshot(&w.host, QStringLiteral("typed-after-file-%1.png").arg(change));
    }
    QVERIFY(w.editorText());
    QVERIFY(w.editorText()->text().endsWith(QStringLiteral("kept")));
}

namespace {

// Whether the window says that typing waits because its file changed on disk.
bool conflictShown(const Window &w)
{
    // A notice that was never made counts the same as one that is hidden: no conflict.
    const QWidget *notice = w.find<QWidget>(QStringLiteral("saveConflictNotice"));
    return notice && notice->isVisible();
}

QString conflictNoticeText(const Window &w)
{
    const QLabel *text = w.find<QLabel>(QStringLiteral("saveConflictText"));
    return text ? text->text() : QString();
}

QString conflictText(const QString &file)
{
    // The expected wording stands here once, because the notice in the window and the question
    // asked on closing must carry the same sentence.
    return QStringLiteral("\u201c%1\u201d was changed on disk after this window read it, so your typing here was not "
                          "saved over it.")
        .arg(file);
}

// Both windows side by side in one picture.
void saveScreenshotOfBoth(const Window &left, const Window &right, const QString &name)
{
    // Pictures are made only when the variable names a folder, so an ordinary run does none of the
    // work below.
    if (qEnvironmentVariableIsEmpty("DOVERAZ_SCREENSHOT_DIR"))
        return;
    const QPixmap a = left.host.grab();
    const QPixmap b = right.host.grab();
    // As wide as both together and as high as the taller one: two windows of 1300 by 800 give 2600
    // by 800. Black fills what a shorter window leaves free.
    QPixmap both(a.width() + b.width(), std::max(a.height(), b.height()));
    both.fill(Qt::black);
    QPainter painter(&both);
    painter.drawPixmap(0, 0, a);
    painter.drawPixmap(a.width(), 0, b);
    // Ended by hand, as a pixmap must not be saved while a painter is still active on it.
    painter.end();
    QVERIFY(both.save(qEnvironmentVariable("DOVERAZ_SCREENSHOT_DIR") + QLatin1Char('/') + name));
}

} // namespace

// B saves a line; A, which typed nothing, shows it, and A's line then joins
// it on disk: neither window writes from a stale copy.
void tst_WorkspaceWindow::twoWindowsOnOneFileKeepEachOthersLines()
{
    auto [folder, otherWindow, path, before] = openInTwoWindows();
    Window &a = window();
    Window &b = *otherWindow;

    b.type(QStringLiteral("B's line"));
    QTRY_COMPARE(readAll(path), before + "B's line");
    QTRY_COMPARE(a.editorText()->text(), QString::fromUtf8(before + "B's line"));
    // Taking over the other window's text is no edit. If it counted as one, A would save it again
    // and the two windows could go on answering each other.
    QVERIFY(!a.workspace().isDirty());

    a.type(QStringLiteral(", then A's"));
    // Had A still held its first copy, its save would have written the old bytes plus ", then A's"
    // and B's line would be lost.
    QTRY_COMPARE(readAll(path), before + "B's line, then A's");
    QTRY_VERIFY(!a.workspace().isDirty());
    QTRY_COMPARE(b.editorText()->text(), QString::fromUtf8(before + "B's line, then A's"));
    QVERIFY(!b.workspace().isDirty());
    // Neither save was refused, since each began from the text that was on disk at that moment.
    QVERIFY(!conflictShown(a));
    QVERIFY(!conflictShown(b));
    saveScreenshotOfBoth(a, b, QStringLiteral("two-windows-one-file.png"));

    // Quitting writes nothing older over it.
    otherWindow.reset();
    m_window.reset();
    QCOMPARE(readAll(path), before + "B's line, then A's");
}

void tst_WorkspaceWindow::typingInBothWindowsLosesNeither_data()
{
    QTest::addColumn<bool>("keepMine"); // else the file's text is taken
    QTest::newRow("keep mine") << true;
    QTest::newRow("take the file's") << false;
}

// Both windows hold typing when one of them saves: the other's save finds the
// file changed, says so, and waits for the user's choice.
void tst_WorkspaceWindow::typingInBothWindowsLosesNeither()
{
    QFETCH(bool, keepMine);
    auto [folder, otherWindow, path, before] = openInTwoWindows();
    Window &a = window();
    Window &b = *otherWindow;

    // Both windows are typed into before an event loop runs, so neither can save, or take over the
    // other's text, before the other holds typing too.
    a.type(QStringLiteral("typed in A"));
    b.type(QStringLiteral("typed in B"));
    QVERIFY(a.workspace().isDirty() && b.workspace().isDirty());
    // Whichever saves first writes; the other is refused.
    QTRY_VERIFY(conflictShown(a) || conflictShown(b));
    // Which autosave comes first is not fixed, so the roles are read from the outcome. If A is
    // refused, B's text is the one on disk and A's is the one still waiting.
    const bool aRefused = conflictShown(a);
    Window &refused = aRefused ? a : b;
    Window &saved = aRefused ? b : a;
    const QByteArray savedText = before + (aRefused ? "typed in B" : "typed in A");
    const QByteArray refusedText = before + (aRefused ? "typed in A" : "typed in B");

    QCOMPARE(readAll(path), savedText);
    QVERIFY(!conflictShown(saved));
    QTRY_VERIFY(!saved.workspace().isDirty());
    QCOMPARE(conflictNoticeText(refused), conflictText(QStringLiteral("README.md")));
    // The refused window keeps its own typing in the editor and stays unsaved until the user
    // chooses. The other window's text is not mixed into it.
    QCOMPARE(refused.editorText()->text(), QString::fromUtf8(refusedText));
    QVERIFY(refused.workspace().isDirty());
    // A refusal is not a failed write, so the notice for failures must stay hidden and leave the
    // conflict's notice alone.
    QVERIFY(!refused.find<QLabel>(QStringLiteral("saveFailureNotice"))->isVisible());
    saveScreenshotOfBoth(a, b, QStringLiteral("typing-in-both-windows.png"));
    maybeSaveScreenshot(&refused.host, QStringLiteral("save-refused-file-changed.png"));

    QTest::mouseClick(refused.find<QPushButton>(keepMine ? QStringLiteral("keepMineButton")
                                                         : QStringLiteral("takeFilesTextButton")),
                      Qt::LeftButton);
    QTRY_VERIFY(!conflictShown(refused));
    if (keepMine) {
        // The refused typing is written; the other window, with nothing
        // unsaved, takes it.
        QTRY_COMPARE(readAll(path), refusedText);
        QTRY_VERIFY(!refused.workspace().isDirty());
        // The window that saved first has nothing unsaved any more, so it takes the new text
        // without a question, although its own line is thereby replaced.
        QTRY_COMPARE(saved.editorText()->text(), QString::fromUtf8(refusedText));
        QCOMPARE(refused.editorText()->text(), QString::fromUtf8(refusedText));
    } else {
        QTRY_COMPARE(refused.editorText()->text(), QString::fromUtf8(savedText));
        // Taking the file's text drops the typing, so nothing is left to save and the disk must
        // stay as it was.
        QVERIFY(!refused.workspace().isDirty());
        QCOMPARE(readAll(path), savedText);
        QCOMPARE(saved.editorText()->text(), QString::fromUtf8(savedText));
    }
    saveScreenshotOfBoth(a, b, keepMine ? QStringLiteral("conflict-kept-mine.png")
                                        : QStringLiteral("conflict-took-the-files.png"));
    // Both go on from the same text: the next line in either is saved.
    saved.type(QStringLiteral("!"));
    // With A refused and its typing kept, for example, the file ends in "typed in A!". A conflict
    // here would mean that a window still compares with the file as it was before the choice.
    QTRY_COMPARE(readAll(path), (keepMine ? refusedText : savedText) + "!");
}

void tst_WorkspaceWindow::closingWithTypingNotSavedAsksFirst_data()
{
    QTest::addColumn<QString>("answer"); // the question's button
    QTest::addColumn<QByteArray>("onDisk"); // afterwards; empty: the window stays
    // The bytes are short for the file's earlier contents plus "typed". Those contents are not
    // known until the test has opened the file.
    QTest::newRow("keep mine") << "keepMineAnswer" << QByteArray("typed");
    QTest::newRow("take the file's") << "takeFilesTextAnswer" << QByteArray("their text\n");
    QTest::newRow("cancel") << "saveConflictCancel" << QByteArray();
}

void tst_WorkspaceWindow::closingWithTypingNotSavedAsksFirst()
{
    QFETCH(QString, answer);
    QFETCH(QByteArray, onDisk);
    const auto [folder, path, before] = openWithFile(QStringLiteral("alpha.txt"));
    Window &w = window();
    // Another program writes the file after the window read it.
    folder->repo.writeFile(QStringLiteral("alpha.txt"), "their text\n");
    // The editor's text still rests on the old contents, so the autosave finds a file that differs
    // from what the window read and refuses to write.
    w.type(QStringLiteral("typed"));
    const QByteArray typed = before + "typed";
    QTRY_VERIFY(conflictShown(w));
    QCOMPARE(conflictNoticeText(w), conflictText(QStringLiteral("alpha.txt")));

    w.host.setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<QMainWindow> closing = w.mainWindow;
    // close() gives false because the window refuses to go before the question is answered. The
    // call returns at once, with the question opened beside it.
    QVERIFY(!w.host.close());
    auto *question = w.find<QMessageBox>(QStringLiteral("saveConflictQuestion"));
    QVERIFY(question);
    QTRY_VERIFY(question->isVisible());
    QCOMPARE(question->windowModality(), Qt::WindowModal);
    QCOMPARE(question->text(), conflictText(QStringLiteral("alpha.txt")));
    maybeSaveScreenshot(&w.host, QStringLiteral("closing-asks-keep-or-take.png"));
    // Asking must not write anything: until the answer the file keeps the other program's text.
    QCOMPARE(readAll(path), QByteArray("their text\n"));

    QTest::mouseClick(question->findChild<QPushButton *>(answer), Qt::LeftButton);
    if (onDisk.isEmpty()) {
        // A close or a save that was wrongly queued by the answer would have run by now, so the
        // checks below see the settled state.
        QVERIFY(test::waitForQueuedCalls());
        QVERIFY(closing);
        QVERIFY(conflictShown(w));
        QCOMPARE(w.editorText()->text(), QString::fromUtf8(typed));
        QCOMPARE(readAll(path), QByteArray("their text\n"));
        return;
    }
    QTRY_VERIFY(!closing);
    // For the first row the short form is replaced by the full text, old contents included. In the
    // other row the other program's text must still be there unchanged.
    QCOMPARE(readAll(path), onDisk == "typed" ? typed : onDisk);
}

void tst_WorkspaceWindow::fitsASmallScreen_data()
{
    QTest::addColumn<QString>("state");
    QTest::newRow("no folder") << "none";
    QTest::newRow("project open") << "indexed";
}

void tst_WorkspaceWindow::fitsASmallScreen()
{
    QFETCH(QString, state);
    const QSize screen(1024, 700);
    // Taken off the screen's size, this leaves 1008 by 652 for the window's own contents.
    const QSize frame(16, 48);   // a window manager's title bar and borders
    Window &w = window();
    std::unique_ptr<ProjectFolder> folder;
    if (state == QLatin1String("indexed")) {
        folder = indexedProject();
        w.open(folder->url());
        QTRY_VERIFY(w.chatView());
        w.select(folder->file(QStringLiteral("Sources/App.swift")));
        // The ticket pane has to be visible, because a hidden pane adds nothing to the minimum
        // size and the project row would then measure too small a window.
        QVERIFY(w.chatView()->findChild<ChatAgileTicketPane *>()->isVisible());
    }
    // The larger value in each direction: a fixed minimum can exceed what the layout asks for, and
    // the window obeys both.
    const QSize minimum = w.mainWindow->minimumSizeHint().expandedTo(w.mainWindow->minimumSize());
    QVERIFY2(minimum.width() + frame.width() <= screen.width() && minimum.height() + frame.height() <= screen.height(),
             qPrintable(QStringLiteral("%1x%2").arg(minimum.width()).arg(minimum.height())));
    // Both ends of the permitted range are tried, the smallest the window accepts and the largest
    // that fits the screen.
    for (const QSize size : {minimum, screen - frame}) {
        w.mainWindow->resize(size);
        // A layout that needs more room would keep the window larger than asked, so this also
        // checks the minimum worked out above.
        QTRY_COMPARE(w.mainWindow->size(), size);
        auto *settings = w.find<QToolButton>(QStringLiteral("settingsMenuButton"));
        QTRY_VERIFY(settings->isVisible());
        // The button sits deep in other widgets, so its corner is first translated to the window's
        // coordinates. Being visible is not enough, as a widget pushed past the edge still counts
        // as visible.
        const QRect at(settings->mapTo(w.mainWindow.data(), QPoint(0, 0)), settings->size());
        QVERIFY2(w.mainWindow->rect().contains(at), qPrintable(QStringLiteral("%1 wide: %2").arg(size.width()).arg(at.right())));
        QVERIFY(w.menuEntry(QStringLiteral("logOutAction")));
    }
}

// Supplies the program's main function. The class is declared in a source file and not in a
// header, so the code moc generates for it has to be included after it.
DOVERAZ_TEST_MAIN(tst_WorkspaceWindow)
#include "tst_WorkspaceWindow.moc"
