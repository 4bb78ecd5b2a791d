/*
 * Drives the project creation sheet with real key and mouse events and checks what it shows, what
 * it writes to disk and what it hands back through its callbacks. The tests share one world that
 * holds the fake backend, the chat and the documents folder; it is started once, reset before each
 * test and has its documents cleared afterwards. A test that reaches the models queues its
 * model-list reply first, then types a name, presses Create and spins the event loop until the
 * outcome appears. Where a run must be caught midway, a gate holds the chat replies so that the
 * sheet can be examined or deleted in between.
 */
#include "Doveraz/Generators/CreateVaporProjectView.h"
#include "Doveraz/Generators/FileBrowserEmptyState.h"
#include "GeneratorTestSupport.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/UI/ProgressSpinner.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// A whole run reaches the models, the disk and createdb: give it time on a loaded machine.
constexpr int runTimeoutMs = 60000;

// Holds the proxy's chats until released; releases everything when it goes,
// so the backend's threads never wait on a finished test.
struct ChatGate
{
    // Starts with no permits, so the first chat blocks. It is shared because the installed handler
    // keeps its own reference and may still be called after the gate itself is gone.
    std::shared_ptr<QSemaphore> semaphore = std::make_shared<QSemaphore>(0);

    // Must come before Create is pressed, or the first chat could be answered unheld. The handler
    // captures the chat and the semaphore by value rather than the gate, so it doesn't depend on
    // the gate's lifetime.
    void install(VaporTestWorld &world)
    {
        world.backend.setHandler(QStringLiteral("POST"), QStringLiteral("/llm/chat"),
                                 [chat = world.chat, semaphore = semaphore](const BackendRequest &request) {
                                     semaphore->acquire();
                                     return chat->reply(request);
                                 });
    }
    // One permit lets one chat through. Permits add up, so a release that comes before the request
    // still counts.
    void release(int chats = 1) { semaphore->release(chats); }
    // The surplus permits stay in the shared semaphore, so later chats that reach this handler
    // pass without waiting.
    ~ChatGate() { semaphore->release(1000); }
};

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in declaration order. A
// slot ending in _data supplies the rows for the test it is named after, and the init and cleanup
// names are reserved for setup and teardown.
class tst_CreateVaporProjectView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void createButtonFollowsTheTypedTexts_data();
    void createButtonFollowsTheTypedTexts();
    void successOpensTheServerFolderOnceBeforeClosing();
    void failureIsRedAndARetryClearsItFirst();
    void aFailedDatabaseIsSaidWhileTheProjectOpens();
    void aSheetGoneMidRunIsLeftAlone();

private:
    static QString documents() { return *documentsFolder(); }
    // Searches all descendants by type and object name. A miss ends the whole executable through
    // qFatal, so callers can use the result without a null check.
    template<typename T>
    static T *find(QWidget *sheet, const char *name)
    {
        T *widget = sheet->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    VaporTestWorld m_world;
};

void tst_CreateVaporProjectView::initTestCase()
{
    ViewAnimation::setEnabled(false);
    m_world.start();
}

// Qt Test calls this before every test and also before every data row, so replies or handlers set
// up by one test are not meant to carry into the next.
void tst_CreateVaporProjectView::init()
{
    m_world.reset();
}

// Runs even when a test has failed, so its project folders don't stay behind for the next one.
void tst_CreateVaporProjectView::cleanup()
{
    m_world.clearDocuments();
}

void tst_CreateVaporProjectView::cleanupTestCase()
{
    m_world.stop();
}

// Only truly empty text disables the button. Spaces count as text in either field, so the last two
// rows expect it enabled.
void tst_CreateVaporProjectView::createButtonFollowsTheTypedTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<bool>("enabled");
    const QString todo = QStringLiteral("A todo list application for teams to manage tasks and projects.");
    QTest::newRow("as presented") << "My Vapor API" << todo << true;
    QTest::newRow("empty name") << "" << todo << false;
    QTest::newRow("empty description") << "Blog" << "" << false;
    QTest::newRow("spaces-only description") << "Blog" << "   " << true;
    QTest::newRow("spaces-only name") << "   " << todo << true;
}

void tst_CreateVaporProjectView::createButtonFollowsTheTypedTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(bool, enabled);
    // Create isn't pressed in this test, so the callback is left empty.
    CreateVaporProjectView sheet({});
    sheet.show();
    auto *nameField = find<QLineEdit>(&sheet, "projectNameField");
    auto *editor = find<QPlainTextEdit>(&sheet, "appDescriptionEditor");
    QCOMPARE(nameField->text(), QStringLiteral("My Vapor API"));
    QCOMPARE(nameField->placeholderText(), QStringLiteral("Name"));
    QCOMPARE(editor->toPlainText(), QStringLiteral("A todo list application for teams to manage tasks and projects."));
    // Taken for one row only, so the other rows don't overwrite the picture. Comparing with a
    // QByteArray compares the tag's characters, not two pointers.
    if (QTest::currentDataTag() == QByteArray("as presented"))
        test::maybeSaveScreenshot(&sheet, QStringLiteral("createVaporIdle.png"));

    // Typed: select everything and type over it.
    nameField->selectAll();
    // Typing an empty string sends no keys and would leave the selected default text in place, so
    // the empty case deletes the selection instead.
    if (name.isEmpty())
        QTest::keyClick(nameField, Qt::Key_Backspace);
    else
        QTest::keyClicks(nameField, name);
    editor->selectAll();
    if (description.isEmpty())
        QTest::keyClick(editor, Qt::Key_Backspace);
    else
        QTest::keyClicks(editor, description);
    // The sheet reports the text as typed: three spaces come back as three spaces.
    QCOMPARE(sheet.projectName(), name);
    QCOMPARE(sheet.appDescription(), description);
    QCOMPARE(find<QPushButton>(&sheet, "createButton")->isEnabled(), enabled);
    QVERIFY(!find<QWidget>(&sheet, "statusRow")->isVisible());
    QVERIFY(!find<QLabel>(&sheet, "errorLabel")->isVisible());
}

// Through the panel, as the user does it: the sheet hands the server folder to the
// workspace's folder opener once, while it is still shown, and then closes.
void tst_CreateVaporProjectView::successOpensTheServerFolderOnceBeforeClosing()
{
    m_world.backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"),
                                 modelListStream(blogModels(true)));
    // The panel's bindings and callbacks refer to these locals, so they are declared before it and
    // therefore destroyed after it.
    bool pickerFlag = false;
    bool modelsFlag = false;
    QList<QUrl> opened;
    QList<bool> shownWhenOpened;
    QPointer<CreateVaporProjectView> sheet;
    FileBrowserEmptyState::Inputs inputs;
    inputs.showFolderPicker = Binding<bool>::to(&pickerFlag);
    inputs.showModelsSheet = Binding<bool>::to(&modelsFlag);
    inputs.onDrop = [](const QMimeData *) { return false; };
    inputs.onWebsiteCreated = [&](const QUrl &folder) {
        opened.append(folder);
        // Visibility has to be sampled inside the callback, since the sheet closes right
        // afterwards. The pointer is captured by reference because it is only filled in once the
        // panel has opened the sheet.
        shownWhenOpened.append(sheet && sheet->isVisible());
    };
    FileBrowserEmptyState panel(std::move(inputs));
    panel.show();
    panel.newProjectMenu()->findChild<QAction *>(QStringLiteral("newVaporAction"))->trigger();
    sheet = panel.findChild<CreateVaporProjectView *>();
    QVERIFY(sheet);
    QStringList statuses;
    // Connected before Create is pressed so that the first stage can't be missed.
    connect(sheet, &CreateVaporProjectView::statusMessageChanged, this,
            [&statuses](const QString &text) { statuses.append(text); });

    auto *nameField = find<QLineEdit>(sheet, "projectNameField");
    nameField->selectAll();
    // The outer spaces are dropped further on: the folder becomes "My Blog", the server folder "My
    // Blog-vapor" and the database "my_blog_db".
    QTest::keyClicks(nameField, QStringLiteral("  My Blog "));
    QTest::mouseClick(find<QPushButton>(sheet, "createButton"), Qt::LeftButton);
    QVERIFY(sheet->isCreating());
    QVERIFY(find<ProgressSpinner>(sheet, "statusSpinner")->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, runTimeoutMs);
    QCoreApplication::processEvents();

    const QString project = documents() + QStringLiteral("/My Blog");
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(project + QStringLiteral("/My Blog-vapor"))});
    QVERIFY(QFileInfo::exists(project + QStringLiteral("/vederuv-avozir.json")));
    QCOMPARE(shownWhenOpened, QList<bool>{true});
    QVERIFY(!panel.showCreateVaporSheet());
    // The sheet is deleted through the event loop, so the pointer may need a few turns to become
    // null.
    QTRY_VERIFY(!sheet);
    QCOMPARE(m_world.chat->descriptions,
             QStringList{QStringLiteral("User Description: A todo list application for teams to manage tasks and projects.")});

    // Each stage's text in order, the model's fragments only between the second and third.
    QCOMPARE(statuses.mid(0, 2), vaporStages.mid(0, 2));
    // The first two stages sit at 0 and 1. With no model fragments the third would be at index 2,
    // so an index above 2 proves that at least one fragment was shown in between.
    const qsizetype scaffolding = statuses.indexOf(vaporStages[2]);
    QVERIFY2(scaffolding > 2, qPrintable(statuses.join(QLatin1Char('|'))));
    QCOMPARE(statuses.mid(scaffolding), vaporStages.mid(2));
    // The database is checked only when the world has a cluster to look in.
    if (m_world.cluster)
        QVERIFY(m_world.cluster->databases().contains(QStringLiteral("my_blog_db")));
    // Checked again after the waits above, which would have let a second opening through.
    QCOMPARE(opened.size(), 1);
}

void tst_CreateVaporProjectView::failureIsRedAndARetryClearsItFirst()
{
    // This reply holds no JSON. It is still queued after the first attempt, which is refused
    // before any model is asked, and so serves the retry.
    m_world.backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"),
                                 modelListStream(QByteArrayLiteral("Here are your models:")));
    int callbacks = 0;
    CreateVaporProjectView sheet([&callbacks](const QUrl &) { ++callbacks; });
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    auto *nameField = find<QLineEdit>(&sheet, "projectNameField");
    auto *create = find<QPushButton>(&sheet, "createButton");
    auto *cancel = find<QPushButton>(&sheet, "cancelButton");
    auto *error = find<QLabel>(&sheet, "errorLabel");
    auto *statusRow = find<QWidget>(&sheet, "statusRow");
    auto *status = find<QLabel>(&sheet, "statusMessageLabel");

    // A name of spaces passes the button and is refused by the generator before any model is asked.
    nameField->selectAll();
    QTest::keyClicks(nameField, QStringLiteral("   "));
    QTest::mouseClick(create, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isCreating(), runTimeoutMs);
    const QString invalidName = QStringLiteral("Invalid app name, cannot locate folder URL.");
    QCOMPARE(sheet.errorMessage(), std::optional<QString>(invalidName));
    QVERIFY(error->isVisible());
    QCOMPARE(error->text(), invalidName);
    QCOMPARE(error->palette().color(QPalette::WindowText), QColor(255, 59, 48));
    QVERIFY(!statusRow->isVisible());
    QVERIFY(sheet.isVisible());
    QCOMPARE(callbacks, 0);
    QVERIFY(m_world.backend.requests(QStringLiteral("POST"), QStringLiteral("/llm/chat")).isEmpty());
    QVERIFY(cancel->isEnabled() && create->isEnabled());
    QCoreApplication::processEvents(); // lets the rows lay out their new texts
    test::maybeSaveScreenshot(&sheet, QStringLiteral("createVaporFailed.png"));

    // Pressed again with a name, the red text goes at once; the run is held at its first model call.
    ChatGate gate;
    gate.install(m_world);
    nameField->selectAll();
    QTest::keyClicks(nameField, QStringLiteral("Notes"));
    QTest::mouseClick(create, Qt::LeftButton);
    QVERIFY(sheet.isCreating());
    QCOMPARE(sheet.errorMessage(), std::nullopt);
    QVERIFY(!error->isVisible());
    QVERIFY(statusRow->isVisible());
    QVERIFY(!cancel->isEnabled() && !create->isEnabled());
    QTRY_COMPARE(status->text(), vaporStages[0]);
    QCOMPARE(sheet.statusMessage(), vaporStages[0]);
    // The inputs stay editable while the run goes on.
    QVERIFY(nameField->isEnabled() && !nameField->isReadOnly());
    QCoreApplication::processEvents(); // lets the rows lay out their new texts
    test::maybeSaveScreenshot(&sheet, QStringLiteral("createVaporCreating.png"));

    // No way out while creating: Escape, the window's close and reject() are all refused.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(sheet.isVisible());
    sheet.close();
    QVERIFY(sheet.isVisible());
    sheet.reject();
    QVERIFY(sheet.isVisible());

    // The data model's answer is no JSON: that error, in red.
    gate.release();
    // One permit is enough, because the run ends at the model list that follows the chat.
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.isCreating(), runTimeoutMs);
    QVERIFY(error->isVisible());
    QVERIFY(!error->text().isEmpty());
    // Differs from the first error, so the text comes from this run and is not the old one shown
    // again.
    QVERIFY(error->text() != invalidName);
    QVERIFY(sheet.isVisible());
    QCOMPARE(callbacks, 0);
    // Idle again, Escape is Cancel.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(!sheet.isVisible());
}

// createdb that fails: the project is made and opened, the sheet closes, and
// only then is the notice handed on, saying why in the tool's own words.
void tst_CreateVaporProjectView::aFailedDatabaseIsSaidWhileTheProjectOpens()
{
    QTemporaryDir tools;
    const QString log = tools.filePath(QStringLiteral("createdb.log"));
    {
        // The inner scope closes the script before it is run: its text must be flushed, and Linux
        // refuses to execute a file that is still open for writing.
        QFile fake(tools.filePath(QStringLiteral("createdb")));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        // Only %1 is replaced by the log path; the shell's %s is left alone. Each call appends its
        // arguments as one line, so the log also counts the calls.
        fake.write(QStringLiteral("#!/bin/sh\n"
                                  "printf '%s\\n' \"$*\" >> '%1'\n"
                                  "echo 'createdb: error: connection to server failed' >&2\n"
                                  "echo 'FATAL:  password authentication failed for user \"dev\"' >&2\n"
                                  "exit 1\n")
                       .arg(log)
                       .toUtf8());
        fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    EnvironmentGuard path("PATH");
    // The fake's folder goes first so that it is found before any installed createdb, while the
    // rest of the path stays usable.
    qputenv("PATH", QFile::encodeName(tools.path()) + ':' + qgetenv("PATH"));
    m_world.backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"),
                                 modelListStream(blogModels(false)));
    QList<QUrl> opened;
    QPointer<CreateVaporProjectView> sheet = new CreateVaporProjectView([&opened](const QUrl &folder) { opened.append(folder); });
    QStringList notices;
    bool closedFirst = false;
    sheet->setNoticeHandler([&](const QUrl &folder, const QString &notice) {
        // True only if this same folder was already opened, exactly once, and the sheet is hidden
        // or deleted by the time the notice arrives.
        closedFirst = opened == QList<QUrl>{folder} && (!sheet || !sheet->isVisible());
        notices.append(notice);
    });
    // The sheet has no parent and deletes itself on closing, which is why it is created on the
    // heap and watched through a QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->show();
    QSignalSpy finished(sheet.data(), &QDialog::finished);
    auto *nameField = find<QLineEdit>(sheet, "projectNameField");
    nameField->selectAll();
    QTest::keyClicks(nameField, QStringLiteral("Locked"));
    QTest::mouseClick(find<QPushButton>(sheet, "createButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), runTimeoutMs);

    const QString package = documents() + QStringLiteral("/Locked/Locked-vapor");
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(package)});
    QVERIFY(QFileInfo::exists(package + QStringLiteral("/README.md")));
    // Never a password prompt.
    QCOMPARE(readText(log), QStringLiteral("--no-password locked_db\n"));
    QCOMPARE(notices, QStringList{QStringLiteral("The project was created, but its database was not: createdb failed "
                                                 "(exit 1):\n"
                                                 "createdb: error: connection to server failed\n"
                                                 "FATAL:  password authentication failed for user \"dev\"")});
    QVERIFY(closedFirst);
    QCOMPARE(finished.count(), 1);
    // A failed database still counts as success for the dialog, which finishes as accepted.
    QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
    QTRY_VERIFY(!sheet);
    QCOMPARE(opened.size(), 1);
}

// The run is not cancelled when its window takes the sheet away: it finishes
// writing, and neither its statuses nor its callback reach the deleted sheet.
void tst_CreateVaporProjectView::aSheetGoneMidRunIsLeftAlone()
{
    m_world.backend.enqueueReply(QStringLiteral("POST"), QStringLiteral("/v1/responses"),
                                 modelListStream(blogModels(false)));
    ChatGate gate;
    gate.install(m_world);
    int callbacks = 0;
    auto *sheet = new CreateVaporProjectView([&callbacks](const QUrl &) { ++callbacks; });
    sheet->show();
    auto *nameField = find<QLineEdit>(sheet, "projectNameField");
    nameField->selectAll();
    QTest::keyClicks(nameField, QStringLiteral("Gone"));
    QTest::mouseClick(find<QPushButton>(sheet, "createButton"), Qt::LeftButton);
    // Waits for the first stage so that the run is really under way, and held at the gate, when
    // the sheet is deleted.
    QTRY_COMPARE(sheet->statusMessage(), vaporStages[0]);
    delete sheet;

    gate.release();
    const QString readme = documents() + QStringLiteral("/Gone/Gone-vapor/README.md");
    // The README in the package shows that the run went on writing without its sheet.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(readme), runTimeoutMs);
    // Delivers events already queued, so a late callback would be counted before the check for
    // zero.
    QCoreApplication::processEvents();
    QCOMPARE(callbacks, 0);
}

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included after it.
DOVERAZ_TEST_MAIN(tst_CreateVaporProjectView)
#include "tst_CreateVaporProjectView.moc"
