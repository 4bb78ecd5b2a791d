/*
 * Drives the sheet that sets up a project for a folder, through its real widgets and against a
 * local backend. A creation posts the title to the backend, stores or updates the folder's Project
 * record, writes the JSON configuration into the folder, closes the sheet and calls the success
 * callback. The tests stop this path at different points and check what is left behind and whether
 * a retry repeats or reuses the earlier steps. Each test gets its own store and folder from
 * init(), while the backend object and the settings are shared.
 */
#include "Doveraz/Index/DoverazMasterConfig.h"
#include "Doveraz/Index/InitializeProjectSheet.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Persistence/ModelContext.h"
#include "support/StoreWriteLock.h"
#include "support/TestBackend.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <optional>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

// The replies carry this id in upper case, so comparing with it also shows that the letters' case
// does not matter.
const QUuid serverId = QUuid::fromString(QStringLiteral("a1b2c3d4-0000-4000-8000-00000000000a"));

} // namespace

class tst_InitializeProjectSheet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void titleControlsTheButton();
    void cancelClosesWithoutCallback();
    void successWritesConfigAndOneProject();
    void existingRecordIsReused_data();
    void existingRecordIsReused();
    void replyWithoutIdChangesNothing();
    void requestErrorsAreShown_data();
    void requestErrorsAreShown();
    void controlsWaitForTheRequest();
    void retryAfterFailedWriteReusesTheServerProject();
    void retryWithAnotherTitlePostsAgain();
    void configWrittenMeanwhileIsKept();

private:
    // The sheet owns the widgets, so the plain pointers are good only as long as the sheet lives.
    struct Opened
    {
        std::unique_ptr<InitializeProjectSheet> sheet;
        QLineEdit *title;
        QComboBox *platform;
        QPushButton *create;
        QPushButton *cancel;
        QLabel *error;
        QWidget *form;
    };
    Opened open();
    QList<Project *> projects() { return m_context->fetch<Project>(); }
    QList<RecordedRequest> posts() const { return m_backend.requests(QStringLiteral("POST"), QStringLiteral("projects")); }
    QString configPath() const { return QDir(m_folder).filePath(QStringLiteral("vederuv-avozir.json")); }

    TestBackend m_backend;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
    std::unique_ptr<ModelContext> m_context;
    QString m_folder;
    // Not owned. It lets the success callback look at the state of the sheet that called it, and
    // open() sets it anew each time.
    InitializeProjectSheet *m_openSheet = nullptr;
    int m_successCalls = 0;
    // Set in the callback: whether the sheet was already hidden and no longer creating at that
    // moment.
    bool m_closedBeforeSuccess = false;
};

void tst_InitializeProjectSheet::initTestCase()
{
    m_backend.start();
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    // Keeps the tests away from the system's own credential storage.
    CredentialStore::setShared(std::make_shared<InMemoryCredentialStore>());
}

// Builds a new store and project folder for each test. The base URL setting is not restored here,
// so a test that changes it has to put it back itself.
void tst_InitializeProjectSheet::init()
{
    m_backend.reset();
    m_dir = std::make_unique<QTemporaryDir>();
    m_container = makeDoverazModelContainer(m_dir->filePath(QStringLiteral("store.sqlite")));
    m_context = std::make_unique<ModelContext>(*m_container);
    m_folder = m_dir->filePath(QStringLiteral("Pet Shop"));
    // The two subfolders account for the two entries that the tests expect in the written
    // configuration.
    QDir().mkpath(m_folder + QStringLiteral("/app"));
    QDir().mkpath(m_folder + QStringLiteral("/server"));
    m_successCalls = 0;
    m_closedBeforeSuccess = false;
}

// The context works on the container and the container on a file in the folder, so they go in that
// order, before the folder is deleted.
void tst_InitializeProjectSheet::cleanup()
{
    m_context.reset();
    m_container.reset();
    m_dir.reset();
}

// Shows a sheet for the test folder and finds its widgets by object name. A renamed widget comes
// back as null, which titleControlsTheButton checks for.
tst_InitializeProjectSheet::Opened tst_InitializeProjectSheet::open()
{
    Opened opened;
    // Counts calls and records the sheet's state at that moment, because afterwards a test could
    // no longer tell whether closing came before the callback or after it.
    opened.sheet = std::make_unique<InitializeProjectSheet>(fileUrl(m_folder), *m_context, [this] {
        ++m_successCalls;
        m_closedBeforeSuccess = m_openSheet && !m_openSheet->isVisible() && !m_openSheet->isCreating();
    });
    m_openSheet = opened.sheet.get();
    opened.sheet->show();
    opened.title = opened.sheet->findChild<QLineEdit *>(QStringLiteral("projectNameField"));
    opened.platform = opened.sheet->findChild<QComboBox *>(QStringLiteral("platformPicker"));
    opened.create = opened.sheet->findChild<QPushButton *>(QStringLiteral("createProjectButton"));
    opened.cancel = opened.sheet->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    opened.error = opened.sheet->findChild<QLabel *>(QStringLiteral("errorLabel"));
    opened.form = opened.sheet->findChild<QWidget *>(QStringLiteral("projectForm"));
    return opened;
}

// The title starts as the folder's name. Only an empty title disables the button: three spaces
// enable it again.
void tst_InitializeProjectSheet::titleControlsTheButton()
{
    Opened s = open();
    QVERIFY(s.title && s.platform && s.create && s.cancel && s.error && s.form);
    QCOMPARE(s.title->text(), QStringLiteral("Pet Shop"));
    QCOMPARE(s.platform->currentText(), QStringLiteral("Swift"));
    QVERIFY(s.create->isEnabled());
    QVERIFY(!s.error->isVisible());
    s.title->clear();
    QVERIFY(!s.create->isEnabled());
    QTest::keyClicks(s.title, QStringLiteral("   "));
    QVERIFY(s.create->isEnabled());

    // A title of spaces goes out, is stored and written as it is.
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_COMPARE(m_successCalls, 1);
    // Compared as parsed JSON, so the order of the fields is irrelevant but an extra field fails.
    QCOMPARE(parseJson(posts().first().body), Json::parse(R"({"title":"   ","status":"Active"})"));
    QCOMPARE(projects().first()->title(), QStringLiteral("   "));
    QCOMPARE(decodeJsonText<DoverazMasterConfig>(readFileBytes(configPath())).projects.size(), 2);
}

void tst_InitializeProjectSheet::cancelClosesWithoutCallback()
{
    Opened s = open();
    QTest::mouseClick(s.cancel, Qt::LeftButton);
    QVERIFY(!s.sheet->isVisible());
    QCOMPARE(s.sheet->result(), int(QDialog::Rejected));
    QCOMPARE(m_successCalls, 0);
    QVERIFY(posts().isEmpty());
}

void tst_InitializeProjectSheet::successWritesConfigAndOneProject()
{
    m_backend.setReply(QStringLiteral("POST"), QStringLiteral("projects"), 200,
                       R"({"id":"A1B2C3D4-0000-4000-8000-00000000000A","title":"Pet Shop","status":"Active","extra":1})");
    Opened s = open();
    // The label shown is "Flutter", while the configuration holds "flutter" for each entry.
    s.platform->setCurrentIndex(s.platform->findText(QStringLiteral("Flutter")));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_COMPARE(m_successCalls, 1);
    QVERIFY(m_closedBeforeSuccess);
    QCOMPARE(s.sheet->result(), int(QDialog::Accepted));

    QCOMPARE(posts().size(), 1);
    QCOMPARE(parseJson(posts().first().body), Json::parse(R"({"title":"Pet Shop","status":"Active"})"));
    const QList<Project *> stored = projects();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first()->projectId(), serverId);
    QCOMPARE(stored.first()->title(), QStringLiteral("Pet Shop"));
    // The record is tied to the folder through this string, which is also how
    // existingRecordIsReused sets up its match.
    QCOMPARE(stored.first()->urlString(), urlString(fileUrl(m_folder)));

    const auto config = decodeJsonText<DoverazMasterConfig>(readFileBytes(configPath()));
    QCOMPARE(config.id, std::optional<QUuid>(serverId));
    QVERIFY(config.combined);
    QCOMPARE(config.projects.size(), 2);
    for (const DoverazConfigEntry &entry : config.projects)
        QCOMPARE(entry.platform, QStringLiteral("flutter"));
}

void tst_InitializeProjectSheet::existingRecordIsReused_data()
{
    QTest::addColumn<bool>("storeBusy");
    QTest::newRow("stored") << false;
    // As opening the folder leaves it in the main context while another
    // writer holds the store: inserted, its save still waiting.
    QTest::newRow("inserted while the store is busy") << true;
}

// A folder that already has a record must end up with that same record updated, not with a second
// one. The old record starts with a random id and the title "Old", so both values have to change.
void tst_InitializeProjectSheet::existingRecordIsReused()
{
    QFETCH(bool, storeBusy);
    std::optional<StoreWriteLock> lock;
    if (storeBusy) {
        // Makes save() give up at once instead of waiting for the lock taken next, which this same
        // thread holds and could not release meanwhile.
        m_context->setWaitsForStore(false);
        lock.emplace(m_dir->filePath(QStringLiteral("store.sqlite")));
        QVERIFY(lock->isHeld());
    }
    auto *existing = new Project(QUuid::createUuid(), QStringLiteral("Old"), urlString(fileUrl(m_folder)));
    m_context->insert(existing);
    // With the store busy the save fails and the record stays a pending insert, the state in which
    // a search of the stored rows alone would miss it.
    QCOMPARE(m_context->save(), !storeBusy);
    m_backend.setReply(QStringLiteral("POST"), QStringLiteral("projects"), 200,
                       R"({"id":"A1B2C3D4-0000-4000-8000-00000000000A","title":"New name","status":"Active"})");
    Opened s = open();
    s.title->setText(QStringLiteral("New name"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_COMPARE(m_successCalls, 1);
    // Checked on the original object and before the lock is released, so the update must have
    // reached the pending record itself.
    QCOMPARE(existing->title(), QStringLiteral("New name"));
    QCOMPARE(existing->projectId(), serverId);

    // With the store free the pending changes can be saved, and the fetch then shows one record
    // with the new values.
    lock.reset();
    QVERIFY(m_context->save());
    const QList<Project *> stored = projects();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first()->title(), QStringLiteral("New name"));
    QCOMPARE(stored.first()->projectId(), serverId);
}

// A reply with status 200 but no id counts as a failure. Nothing is stored or written, and the
// sheet stays open with its controls enabled for another try.
void tst_InitializeProjectSheet::replyWithoutIdChangesNothing()
{
    m_backend.setReply(QStringLiteral("POST"), QStringLiteral("projects"), 200, R"({"title":"Pet Shop","status":"Active"})");
    Opened s = open();
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_VERIFY(s.error->isVisible());
    QCOMPARE(s.error->text(), QStringLiteral("Error: The operation couldn't be completed. (Doveraz.URLError error -1011.)"));
    QVERIFY(s.sheet->isVisible());
    QVERIFY(s.form->isEnabled() && s.create->isEnabled() && s.cancel->isEnabled());
    QVERIFY(projects().isEmpty());
    QVERIFY(!QFile::exists(configPath()));
    QCOMPARE(m_successCalls, 0);
}

void tst_InitializeProjectSheet::requestErrorsAreShown_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("baseUrl");   // empty: the test backend
    QTest::addColumn<QString>("expected");
    // Shown as plain text: the server's words are no markup.
    QTest::newRow("server error") << 500 << QByteArray(R"({"error":"<b>down</b>"})") << ""
                                  << "Error: The server answered 500 Internal Server Error: <b>down</b>";
    // The id is valid, but one unknown status makes the whole reply unreadable; the message names
    // the field and the value.
    QTest::newRow("unknown status") << 200 << QByteArray(R"({"id":"A1B2C3D4-0000-4000-8000-00000000000A","status":"Paused"})")
                                    << "" << "Error: The server's reply could not be read (at status: unknown project status \"Paused\")";
    // The error comes from the setting, so the status and body in this row play no part.
    QTest::newRow("base URL setting is no URL") << 200 << QByteArray() << "not a url"
                                                << "Error: The operation couldn't be completed. (Doveraz.NetworkError error 3.)";
}

void tst_InitializeProjectSheet::requestErrorsAreShown()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, baseUrl);
    QFETCH(QString, expected);
    m_backend.setReply(QStringLiteral("POST"), QStringLiteral("projects"), status, body);
    if (!baseUrl.isEmpty())
        UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), baseUrl);
    Opened s = open();
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_VERIFY(s.error->isVisible());
    // Put back before the comparisons, because a failing one returns at once and would leave the
    // bad address to the tests that follow.
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    QCOMPARE(s.error->text(), expected);
    // Confirms that the tags in the server's text are shown literally and not rendered.
    QCOMPARE(s.error->textFormat(), Qt::PlainText);
    QVERIFY(projects().isEmpty());
    QVERIFY(!QFile::exists(configPath()));
}

void tst_InitializeProjectSheet::controlsWaitForTheRequest()
{
    // The JSON is incomplete until the second part arrives after 600 ms, which leaves a window for
    // checking the sheet while the request runs.
    m_backend.setReply(QStringLiteral("POST"), QStringLiteral("projects"),
                       BackendReply::stream({{R"({"id":"A1B2C3D4-0000-4000-8000-00000000000A")", 0ms},
                                             {R"(,"status":"Active"})", 600ms}}));
    Opened s = open();
    QTest::mouseClick(s.create, Qt::LeftButton);
    // Checked right after the click without waiting, so the sheet must lock its controls within
    // the click itself and not when the reply arrives.
    QVERIFY(s.sheet->isCreating());
    QVERIFY(!s.form->isEnabled());
    QVERIFY(!s.create->isEnabled());
    QVERIFY(!s.cancel->isEnabled());
    // Neither Escape nor a second click abandons or repeats the running creation.
    QTest::keyClick(s.sheet.get(), Qt::Key_Escape);
    QVERIFY(s.sheet->isVisible());
    // Called directly because a click on the disabled button would have no effect; the call itself
    // must do nothing during a running creation.
    s.sheet->createProject();
    QTRY_COMPARE(m_successCalls, 1);
    QCOMPARE(posts().size(), 1);
    QVERIFY(!s.sheet->isCreating());
}

// The post and the record come before the file, so a failed write leaves both in place. A retry
// with the same title must finish the missing step with the id already received, or the server
// would end up with two projects for one folder.
void tst_InitializeProjectSheet::retryAfterFailedWriteReusesTheServerProject()
{
    // A folder in the file's place makes the write fail.
    QDir().mkpath(configPath() + QStringLiteral("/blocker"));
    Opened s = open();
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_VERIFY(s.error->isVisible());
    QVERIFY2(s.error->text().startsWith(QStringLiteral(
                 "Error: The file \u201cvederuv-avozir.json\u201d couldn\u2019t be saved in the folder \u201cPet Shop\u201d.")),
             qPrintable(s.error->text()));
    // One post and one record exist although the creation failed as a whole.
    QCOMPARE(posts().size(), 1);
    QCOMPARE(projects().size(), 1);
    const QUuid firstId = projects().first()->projectId();

    // Clears the way for the file, so the second click can succeed.
    QVERIFY(QDir(configPath()).removeRecursively());
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_COMPARE(m_successCalls, 1);
    // Still one post: the retry went straight on with the project from the first attempt.
    QCOMPARE(posts().size(), 1);
    QCOMPARE(projects().size(), 1);
    QCOMPARE(projects().first()->projectId(), firstId);
    QCOMPARE(decodeJsonText<DoverazMasterConfig>(readFileBytes(configPath())).id, std::optional<QUuid>(firstId));
}

// The project kept from the failed attempt belongs to its title. After a change of title the sheet
// posts again, and the folder's single record takes over the new id and title.
void tst_InitializeProjectSheet::retryWithAnotherTitlePostsAgain()
{
    QDir().mkpath(configPath() + QStringLiteral("/blocker"));
    Opened s = open();
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_VERIFY(s.error->isVisible());
    const QUuid firstId = projects().first()->projectId();

    QVERIFY(QDir(configPath()).removeRecursively());
    s.title->setText(QStringLiteral("Pet Shop 2"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_COMPARE(m_successCalls, 1);
    // Two posts but one record, now with a different id from the first.
    QCOMPARE(posts().size(), 2);
    QCOMPARE(projects().size(), 1);
    QVERIFY(projects().first()->projectId() != firstId);
    QCOMPARE(projects().first()->title(), QStringLiteral("Pet Shop 2"));
}

// The same folder's sheet in another window created its configuration while
// this one waited for the backend: this one does not replace it.
void tst_InitializeProjectSheet::configWrittenMeanwhileIsKept()
{
    // Its id and empty project list differ from what this sheet would write, so an overwritten
    // file cannot pass for the original.
    const QByteArray theirs = R"({"combined":false,"projects":[],"id":"0F0F0F0F-0000-4000-8000-000000000001"})";
    const QString path = configPath();
    // Writing the file inside the handler places it after the sheet was opened and the request
    // sent, but before the reply arrives. The path and text are captured by value because the
    // backend, and the handler with it, outlives this function's locals.
    m_backend.setHandler(QStringLiteral("POST"), QStringLiteral("projects"), [path, theirs](const BackendRequest &) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(theirs);
        return BackendReply::json(
            200, R"({"id":"A1B2C3D4-0000-4000-8000-00000000000A","title":"Pet Shop","status":"Active"})");
    });
    Opened s = open();
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_VERIFY(s.error->isVisible());
    QCOMPARE(s.error->text(), QStringLiteral("Error: The file \u201cvederuv-avozir.json\u201d was changed on disk since "
                                             "it was read here, so it was not written over."));
    // Compared byte for byte, so even rewriting the same content in another layout would fail.
    QCOMPARE(readFileBytes(path), theirs);
    QCOMPARE(m_successCalls, 0);
}

DOVERAZ_TEST_MAIN(tst_InitializeProjectSheet)
#include "tst_InitializeProjectSheet.moc"

