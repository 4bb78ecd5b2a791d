/*
 * Drives the website sheet through its widgets against a local test backend that plays back
 * prepared event streams. A typical test queues a reply on the edit route, opens the sheet, fills
 * in the form and starts the run. The sheet then makes a folder with three empty files, sends them
 * along with the description, and fills them from the JSON object in the streamed answer. The
 * checks look at the disk, the recorded requests, the sheet's error and what the callback noted.
 * Backend, base URL and credentials are set up once for the class, while the records and the
 * Documents folder are cleared around each test.
 */
#include "Doveraz/Generators/CreateHTMLWebsite.h"
#include "Doveraz/Generators/StreamLogView.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "GeneratorTestSupport.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/DocumentsFolder.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Keychain/InMemoryCredentialStore.h"
#include "Platform/Network/NetworkSession.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/Screenshot.h"
#include "support/TestBackend.h"
#include "support/FinishedReplies.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>

#include <memory>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

const QString editRoute = QStringLiteral("/llm/edit/stream");
// Kept in alphabetical order, because file listings and the sorted list of sent URLs are compared
// with it entry by entry.
const QStringList siteFiles{QStringLiteral("index.html"), QStringLiteral("script.js"), QStringLiteral("styles.css")};

// An edit stream: a reasoning step, then the answer in two content pieces.
BackendReply editAnswer(const Json &answer)
{
    const QString text = QString::fromStdString(answer.dump());
    // The cut falls in the middle of the JSON, so neither piece parses alone and the sheet has to
    // join them first. For {"index.html":"<h1>Bakery</h1>"}, 32 characters long, the first piece
    // is the 16 characters {"index.html":"< and the second is the rest.
    const qsizetype half = text.size() / 2;
    return llmStream({llmEvent("reasoning", "delta", "Laying out the page."), llmEvent("content", "delta", text.left(half)),
                      llmEvent("content", "delta", text.mid(half)), llmEvent("complete"), sseEvent("[DONE]")},
                     0ms);
}

} // namespace

class tst_CreateHTMLWebsite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void onlyTheThreeFilesAreWritten();
    void createNeedsAName_data();
    void createNeedsAName();
    void refusedBeforeAnythingIsMade_data();
    void refusedBeforeAnythingIsMade();
    void noDocumentsFolder();
    void failedGenerationLeavesNothing_data();
    void failedGenerationLeavesNothing();
    void aWebsiteNeedsItsPage_data();
    void aWebsiteNeedsItsPage();
    void failedWriteStopsTheLoop();
    void replyKeysThatFillTheFiles_data();
    void replyKeysThatFillTheFiles();
    void aCutOffReplyNamesWhereItEnds();
    void reasoningAndErrorsRunIntoTheLog();
    void closingIsRefusedWhileCreating();
    void creatingKeepsTheFormInView();
    void cancelAndEscapeCloseAnIdleSheet();

private:
    // The sheet is owned here and the other pointers are widgets inside it, so they are good only
    // as long as the sheet lives. A name that findChild() does not match leaves a null pointer;
    // the first test checks them all.
    struct Opened
    {
        std::unique_ptr<CreateHTMLWebsite> sheet;
        QLineEdit *name = nullptr;
        QPlainTextEdit *prompt = nullptr;
        QPushButton *create = nullptr;
        QPushButton *cancel = nullptr;
        QWidget *errorBlock = nullptr;
        QLabel *error = nullptr;
        QWidget *progress = nullptr;
        StreamLogView *log = nullptr;
    };
    Opened open();
    QString documents() const { return *documentsFolder(); }
    // Hidden and system entries are listed too, so that a leftover under a dot name or a broken
    // link would also fail the tests that expect an empty folder.
    QStringList documentsEntries() const
    {
        return QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
    QList<RecordedRequest> edits() const { return m_backend.requests(QStringLiteral("POST"), editRoute); }

    TestBackend m_backend;
    QList<QUrl> m_created;
    // Set by each callback: true if the sheet was by then hidden and no longer creating. It starts
    // as false, so it also stays false when no callback comes.
    bool m_closedBeforeCallback = false;
    // Turns null by itself when the sheet is destroyed, which lets the callback and
    // closingIsRefusedWhileCreating() ask whether the sheet is still there.
    QPointer<CreateHTMLWebsite> m_openSheet;
};

void tst_CreateHTMLWebsite::initTestCase()
{
    // Many checks look at visibility straight after a click, without waiting, so nothing may still
    // be fading in or out.
    ViewAnimation::setEnabled(false);
    m_backend.start();
    // The backend has to be started before its address is asked for, and the address has to be
    // stored before the service's base URL is reset.
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    CloudLLMService::resetBaseURLForTesting();
    auto store = std::make_shared<InMemoryCredentialStore>();
    // Waits until the token is written before the store is shared, so that no request can find the
    // store still without it.
    test::waitFor(store->write(QStringLiteral("authToken"), QStringLiteral("session-token")));
    CredentialStore::setShared(store);
}

void tst_CreateHTMLWebsite::init()
{
    // The backend outlives the single test, while the tests compare absolute numbers of requests
    // and callbacks, so each has to begin at zero.
    m_backend.reset();
    m_created.clear();
    m_closedBeforeCallback = false;
}

void tst_CreateHTMLWebsite::cleanup()
{
    // The sheets are locals of the test functions and are gone by now, also after a failed check,
    // so no sheet is left that could write into the folder while it is removed.
    QDir(documents()).removeRecursively();
}

tst_CreateHTMLWebsite::Opened tst_CreateHTMLWebsite::open()
{
    Opened opened;
    opened.sheet = std::make_unique<CreateHTMLWebsite>([this](const QUrl &folder) {
        m_created.append(folder);
        m_closedBeforeCallback = m_openSheet && !m_openSheet->isVisible() && !m_openSheet->isCreating();
    });
    // The callback reads this pointer, so it is set before the sheet is shown and can start a run.
    // The sheet lives on the heap, so the pointers gathered below stay good when the struct is
    // handed to the caller.
    m_openSheet = opened.sheet.get();
    opened.sheet->show();
    CreateHTMLWebsite *sheet = opened.sheet.get();
    opened.name = sheet->findChild<QLineEdit *>(QStringLiteral("projectNameField"));
    opened.prompt = sheet->findChild<QPlainTextEdit *>(QStringLiteral("projectPromptEditor"));
    opened.create = sheet->findChild<QPushButton *>(QStringLiteral("createProjectButton"));
    opened.cancel = sheet->findChild<QPushButton *>(QStringLiteral("cancelButton"));
    opened.errorBlock = sheet->findChild<QWidget *>(QStringLiteral("errorBlock"));
    opened.error = sheet->findChild<QLabel *>(QStringLiteral("errorLabel"));
    opened.progress = sheet->findChild<QWidget *>(QStringLiteral("progressBlock"));
    opened.log = sheet->findChild<StreamLogView *>(QStringLiteral("streamLog"));
    return opened;
}

void tst_CreateHTMLWebsite::onlyTheThreeFilesAreWritten()
{
    // Covers the ways a key can miss: styles.css has null, script.js is absent, and the other keys
    // name no file of the site. Taken as a path from the project folder, "../evil.html" would land
    // in Documents itself, which is why the entries of Documents are checked as well as the files
    // below the project folder.
    const Json answer = {{"index.html", "<!doctype html>\n<title>Beans</title>\n"},
                         {"styles.css", nullptr},
                         {"summary", "Built a landing page."},
                         {"../evil.html", "<script>1</script>"},
                         {"sub/p.html", "<p>2</p>"},
                         {"about.html", "<p>3</p>"}};
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editAnswer(answer));
    Opened s = open();
    QVERIFY(s.name && s.prompt && s.create && s.cancel && s.errorBlock && s.error && s.progress && s.log);
    QCOMPARE(s.sheet->size(), QSize(550, 650));
    QCOMPARE(s.sheet->windowModality(), Qt::WindowModal);
    QVERIFY(!s.progress->isVisible());
    QVERIFY(!s.errorBlock->isVisible());

    // The description goes out as typed, blank lines and spaces included.
    const QString prompt = QStringLiteral("\n  A coffee shop page, dark theme.  \n\n");
    s.prompt->setPlainText(prompt);
    // The blanks around the name must be dropped: the folder is expected as "Beans".
    QTest::keyClicks(s.name, QStringLiteral("  Beans "));
    QCoreApplication::processEvents();
    maybeSaveScreenshot(s.sheet.get(), QStringLiteral("website-sheet.png"));
    // Return is the default action.
    QTest::keyClick(s.name, Qt::Key_Return);
    QVERIFY(s.sheet->isCreating());
    QCOMPARE(s.create->text(), QStringLiteral("Creating..."));
    QVERIFY(s.progress->isVisible());
    QCOMPARE(s.log->placeholderText(), QStringLiteral("Initializing AI model..."));
    QVERIFY(s.log->isEmpty());

    QTRY_COMPARE(m_created.size(), 1);
    const QString folder = documents() + QStringLiteral("/Beans");
    QCOMPARE(m_created.first(), QUrl::fromLocalFile(folder));
    // The sheet closes first and calls back afterwards, so whoever is called finds it hidden and
    // idle.
    QVERIFY(m_closedBeforeCallback);
    QCOMPARE(s.sheet->result(), int(QDialog::Accepted));
    QCOMPARE(filesBelow(folder), siteFiles);
    QCOMPARE(readText(folder + QStringLiteral("/index.html")), QStringLiteral("<!doctype html>\n<title>Beans</title>\n"));
    // QFileInfo gives size 0 for a missing file too. That the file exists is shown by the listing
    // compared before.
    QCOMPARE(QFileInfo(folder + QStringLiteral("/styles.css")).size(), 0);
    QCOMPARE(QFileInfo(folder + QStringLiteral("/script.js")).size(), 0);
    QCOMPARE(documentsEntries(), QStringList{QStringLiteral("Beans")});
    QCOMPARE(s.sheet->streamReasoning(), QStringLiteral("Laying out the page."));

    const auto request = m_backend.lastRequest(QStringLiteral("POST"), editRoute);
    QVERIFY(request);
    const Json body = parseJson(request->body);
    QCOMPARE(body.at("model"), Json("gemini-3.1-pro-preview"));
    const QString composed = QString::fromStdString(body.at("composedMessage").get<std::string>());
    // The fixed introduction is 90 characters in its first line and 76 in its second, line breaks
    // included, which makes 166. What follows must be the description unchanged. If the wording
    // changes, both uses of the number have to change with it.
    QCOMPARE(composed.left(166),
             QStringLiteral("I have created a new website project with empty files: index.html, styles.css, script.js.\n"
                            "Please generate the content for these files to build the following website:\n"));
    QCOMPARE(composed.mid(166), prompt);
    // The message leaves the project name out; it reaches the backend only within the file URLs.
    QVERIFY(!composed.contains(QLatin1String("Beans")));
    QCOMPARE(body.at("selectedText"), Json(""));
    QVERIFY(!body.contains("errorContext"));
    const Json &files = body.at("files");
    // A flat list in which each URL is followed by that file's content: three files give six
    // entries, with URLs at 0, 2 and 4. The contents are empty because the files have only just
    // been made. The order of the files is left open, so the URLs are sorted before they are
    // compared.
    QCOMPARE(files.size(), std::size_t(6));
    QStringList sent;
    for (std::size_t i = 0; i < files.size(); i += 2) {
        sent.append(QString::fromStdString(files[i].get<std::string>()));
        QCOMPARE(files[i + 1], Json(""));
    }
    sent.sort();
    QStringList expected;
    for (const QString &file : siteFiles)
        expected.append(urlString(QUrl::fromLocalFile(folder + QLatin1Char('/') + file)));
    QCOMPARE(sent, expected);
    // Gives a second callback, had one been queued, the chance to run before the calls are counted
    // again.
    QCoreApplication::processEvents();
    QCOMPARE(m_created.size(), 1);
}

void tst_CreateHTMLWebsite::createNeedsAName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    // The rule is one character that is not white space: tabs and line breaks count as blank,
    // while " a " passes.
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blanks and a tab") << "  \t " << false;
    QTest::newRow("blank line") << "\n \r\n" << false;
    QTest::newRow("surrounded by blanks") << " a " << true;
}

void tst_CreateHTMLWebsite::createNeedsAName()
{
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    Opened s = open();
    // Its window is titled by its own heading.
    QCOMPARE(s.sheet->windowTitle(), s.sheet->findChild<QLabel *>(QStringLiteral("titleLabel"))->text());
    QCOMPARE(s.sheet->windowTitle(), QStringLiteral("Create New Website"));
    s.name->setText(name);
    QCOMPARE(s.create->isEnabled(), enabled);
    if (!enabled) {
        // Return does not get round the disabled button.
        QTest::keyClick(s.name, Qt::Key_Return);
        // A direct call goes past the button altogether, so the sheet has to check the name
        // itself. It returns quietly then: no run, no error and no folder.
        s.sheet->createProject();
        QVERIFY(!s.sheet->isCreating());
        QVERIFY(!s.sheet->createError());
        QCOMPARE(documentsEntries(), QStringList());
    }
}

void tst_CreateHTMLWebsite::refusedBeforeAnythingIsMade_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("existing"); // "folder", "file" or nothing at Documents/Site
    QTest::addColumn<QString>("error");
    const QString exists = QStringLiteral("A folder named 'Site' already exists in Documents.");
    const QString invalid = QStringLiteral("Invalid app name, cannot locate folder URL.");
    // The message must quote the name without its blanks, since that is the folder that was looked
    // for.
    QTest::newRow("existing folder, name quoted trimmed") << "  Site " << "folder" << exists;
    QTest::newRow("existing file") << "Site" << "file" << exists;
    QTest::newRow("name leaving Documents") << "../Site" << "" << invalid;
    QTest::newRow("name with a folder part") << "web/Site" << "" << invalid;
    // Without its blanks this is ".", which would mean the Documents folder itself.
    QTest::newRow("dot") << " . " << "" << invalid;
    // A name that cannot be the folder fails before anything is made.
    const QString tooLong = QStringLiteral("The project name is too long for the file system here: ");
    // The message shows a long name as its first 39 characters and an ellipsis, but counts the
    // whole of it: 300 letters "a" take one byte each in UTF-8, so 300 bytes against the limit of
    // 255.
    const QString a39 = QString(39, QLatin1Char('a')) + QChar(0x2026);
    QTest::newRow("300 characters") << QString(300, QLatin1Char('a')) << ""
                                    << tooLong + "the folder name \u201c" + a39
                                           + "\u201d would be 300 bytes, and at most 255 fit. Choose a shorter name.";
}

void tst_CreateHTMLWebsite::refusedBeforeAnythingIsMade()
{
    QFETCH(QString, name);
    QFETCH(QString, existing);
    QFETCH(QString, error);
    const QString site = documents() + QStringLiteral("/Site");
    if (existing == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(site + QStringLiteral("/keep")));
    if (existing == QLatin1String("file")) {
        QFile file(site);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mine");
    }
    // Taken after the row's own folder or file is in place, so one comparison fits the rows with
    // something there and those with nothing.
    const QStringList before = documentsEntries();
    Opened s = open();
    s.name->setText(name);
    QTest::mouseClick(s.create, Qt::LeftButton);

    // There is no waiting here: the refusal has to be complete when the click returns, before any
    // request goes out.
    QVERIFY(!s.sheet->isCreating());
    QCOMPARE(s.sheet->createError(), error);
    QVERIFY(s.errorBlock->isVisible());
    QCOMPARE(s.error->text(), error);
    QVERIFY(s.sheet->isVisible());
    QCOMPARE(documentsEntries(), before);
    // For "../Site" this is where the folder would have landed, beside Documents, where the
    // listing above cannot see it.
    QVERIFY(!QFileInfo::exists(QDir(documents()).filePath(QStringLiteral("../Site"))));
    if (existing == QLatin1String("folder"))
        QCOMPARE(filesBelow(site), QStringList());
    if (existing == QLatin1String("file"))
        QCOMPARE(readFileBytes(site), QByteArray("mine"));
    QVERIFY(edits().isEmpty());
    if (existing == QLatin1String("folder")) {
        QCoreApplication::processEvents();
        maybeSaveScreenshot(s.sheet.get(), QStringLiteral("website-sheet-error.png"));
    }
}

void tst_CreateHTMLWebsite::noDocumentsFolder()
{
    // The desktop's own folder setting names a place that cannot be made.
    const QString userDirs = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                             + QStringLiteral("/user-dirs.dirs");
    QVERIFY(QDir().mkpath(QFileInfo(userDirs).path()));
    {
        // The inner block closes the file, and so flushes it, before documentsFolder() is asked.
        // Under /proc not even root can make a folder.
        QFile file(userDirs);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("XDG_DOCUMENTS_DIR=\"/proc/doveraz-documents\"\n");
    }
    // Only noted here and checked after the settings file is removed. A failing QVERIFY returns at
    // once and would leave the file behind, and then documents() would have no folder to give in
    // the tests that follow.
    const bool documentsMissing = !documentsFolder();
    Opened s = open();
    s.name->setText(QStringLiteral("Site"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QFile::remove(userDirs);
    QVERIFY(documentsMissing);
    QCOMPARE(s.sheet->createError(), QStringLiteral("Cannot access Documents folder."));
    QVERIFY(!s.sheet->isCreating());
    QVERIFY(edits().isEmpty());
}

void tst_CreateHTMLWebsite::failedGenerationLeavesNothing_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // empty: only the prefix is fixed
    // Four ways to fail: no content at all, content that is no JSON, JSON with a number where a
    // text belongs, and an HTTP error status. The last three leave the wording after the prefix
    // open.
    QTest::newRow("empty stream") << QByteArray(sseEvent("[DONE]")) << 200
                                  << "Generation failed: Empty response from cloud stream";
    QTest::newRow("answer not a JSON object")
        << QByteArray(llmEvent("content", "delta", "Here is your site!") + sseEvent("[DONE]")) << 200 << "";
    QTest::newRow("values that are not texts")
        << QByteArray(llmEvent("content", "delta", R"({"index.html":5})") + sseEvent("[DONE]")) << 200 << "";
    QTest::newRow("error status") << QByteArray(R"({"error":"upstream down"})") << 502 << "";
}

// A failed run takes its folder with it: the same name can be generated again.
void tst_CreateHTMLWebsite::failedGenerationLeavesNothing()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, status);
    QFETCH(QString, error);
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, BackendReply::stream({{stream, 0ms}}, status));
    Opened s = open();
    s.name->setText(QStringLiteral("Site"));
    s.prompt->setPlainText(QStringLiteral("A bakery"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_VERIFY(!s.sheet->isCreating());

    const QString message = s.sheet->createError().value_or(QString());
    // "Generation failed: " is 19 characters long, so a longer message is one that also gives a
    // reason.
    if (error.isEmpty())
        QVERIFY2(message.startsWith(QLatin1String("Generation failed: ")) && message.size() > 19, qPrintable(message));
    else
        QCOMPARE(message, error);
    QCOMPARE(s.error->text(), message);
    QVERIFY(s.errorBlock->isVisible());
    QVERIFY(!s.progress->isVisible());
    QVERIFY(s.sheet->isVisible());
    QVERIFY(m_created.isEmpty());
    // The inputs stay; the folder does not.
    QCOMPARE(s.name->text(), QStringLiteral("Site"));
    QCOMPARE(s.prompt->toPlainText(), QStringLiteral("A bakery"));
    QVERIFY(s.name->isEnabled() && s.cancel->isEnabled() && s.create->isEnabled());
    QCOMPARE(documentsEntries(), QStringList());

    // The same sheet is used again with its inputs as they are. This run could not start if the
    // failed one had left its folder, since an existing folder is refused.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editAnswer({{"index.html", "<h1>Bakery</h1>"}}));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QVERIFY(s.sheet->isCreating());
    QVERIFY(!s.sheet->createError());
    QVERIFY(!s.errorBlock->isVisible());
    QVERIFY(s.log->isEmpty());
    QTRY_COMPARE(m_created.size(), 1);
    const QString site = documents() + QStringLiteral("/Site");
    QCOMPARE(m_created.first(), QUrl::fromLocalFile(site));
    QCOMPARE(readText(site + QStringLiteral("/index.html")), QStringLiteral("<h1>Bakery</h1>"));
    // One request for the failed run and one for the good one: the sheet does not try again by
    // itself.
    QCOMPARE(edits().size(), 2);
}

void tst_CreateHTMLWebsite::aWebsiteNeedsItsPage_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("error");
    // Two messages: this one when no file got any content, the other when some file did but
    // index.html did not. Both end with the keys of the reply in alphabetical order, not in the
    // order they were sent, and keys that name no file, such as "summary", are listed too.
    const QString none = QStringLiteral("Generation failed: The model's reply filled none of index.html, styles.css and "
                                        "script.js (its keys: ");
    const QString noPage = QStringLiteral("Generation failed: The model's reply left index.html empty, so there is no "
                                          "page (its keys: ");
    QTest::newRow("empty texts") << R"({"index.html":"","styles.css":"","script.js":""})"
                                 << none + "index.html, script.js, styles.css).";
    QTest::newRow("only styles.css") << R"({"index.html":"","styles.css":"body{}","script.js":null})"
                                     << noPage + "index.html, script.js, styles.css).";
    // White space alone counts as an empty page. The raw string keeps \n and \t as JSON escapes,
    // which parsing turns into a line break and a tab.
    QTest::newRow("a blank page") << R"({"index.html":" \n\t","script.js":"run();"})" << noPage + "index.html, script.js).";
    QTest::newRow("no page at all") << R"({"styles.css":"a{}","summary":"Styled."})" << noPage + "styles.css, summary).";
}

// Until index.html has content nothing was made: the run fails, leaves no
// folder, and the same name then makes the website.
void tst_CreateHTMLWebsite::aWebsiteNeedsItsPage()
{
    QFETCH(QString, answer);
    QFETCH(QString, error);
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editAnswer(parseJson(answer.toUtf8())));
    Opened s = open();
    s.name->setText(QStringLiteral("Empty Site"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_VERIFY(!s.sheet->isCreating());
    QCOMPARE(s.sheet->createError(), error);
    QVERIFY(m_created.isEmpty());
    QVERIFY(s.sheet->isVisible());
    QCOMPARE(documentsEntries(), QStringList());

    // Only the page is required: script.js is empty here and the run still succeeds.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute,
                           editAnswer({{"index.html", "<h1>Hi</h1>"}, {"styles.css", "h1{}"}, {"script.js", ""}}));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_COMPARE(m_created.size(), 1);
    const QString site = documents() + QStringLiteral("/Empty Site");
    QCOMPARE(readText(site + QStringLiteral("/index.html")), QStringLiteral("<h1>Hi</h1>"));
    QCOMPARE(readText(site + QStringLiteral("/styles.css")), QStringLiteral("h1{}"));
}

void tst_CreateHTMLWebsite::failedWriteStopsTheLoop()
{
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute,
                           editAnswer({{"index.html", "<html></html>"}, {"script.js", "run();"}, {"styles.css", "a{}"}}));
    Opened s = open();
    s.name->setText(QStringLiteral("Site"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QVERIFY(s.sheet->isCreating());
    // Nothing can be written over a folder, whoever runs the test.
    const QString site = documents() + QStringLiteral("/Site");
    // The click made the empty files before it returned, or this removal would fail. The event
    // loop has not run since, so the answer cannot have been written yet and the swap is no race.
    QVERIFY(QFile::remove(site + QStringLiteral("/index.html")));
    QVERIFY(QDir().mkdir(site + QStringLiteral("/index.html")));
    QTRY_VERIFY(!s.sheet->isCreating());

    const QString message = s.sheet->createError().value_or(QString());
    QVERIFY2(message.startsWith(QLatin1String("Generation failed: ")) && message.size() > 19, qPrintable(message));
    QVERIFY(s.sheet->isVisible());
    QVERIFY(m_created.isEmpty());
    // The run's folder goes with what it wrote.
    QCOMPARE(documentsEntries(), QStringList());
}

void tst_CreateHTMLWebsite::replyKeysThatFillTheFiles_data()
{
    // Keys as the reply gives them: "{url}" stands for the file's URL as the request listed it.
    QTest::addColumn<QStringList>("keys");
    // Keys fill a file when they are its URL from the request or its bare name. "./index.html" and
    // a URL from another folder both end in index.html but fill nothing, so the last part of a
    // path is not enough.
    QTest::addColumn<QStringList>("filled"); // empty: the reply fills nothing, a failure
    QTest::newRow("the request's URLs") << QStringList{"{url}index.html", "{url}styles.css", "{url}script.js"} << siteFiles;
    QTest::newRow("a URL and a bare name") << QStringList{"{url}index.html", "script.js"}
                                           << QStringList{"index.html", "script.js"};
    QTest::newRow("a dot path only") << QStringList{"./index.html"} << QStringList();
    QTest::newRow("only a summary") << QStringList{"summary"} << QStringList();
    QTest::newRow("another folder's URL") << QStringList{"file:///tmp/index.html", "summary"} << QStringList();
}

void tst_CreateHTMLWebsite::replyKeysThatFillTheFiles()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, filled);
    // The blank in the name is a character that URLs usually escape, so the matching by URL is
    // tried on more than plain letters.
    const QString site = documents() + QStringLiteral("/My Site");
    Json answer = Json::object();
    // Works on a copy, because the key is rewritten. section() with -1 gives what follows the last
    // "{url}", or the whole key if there is none: "{url}index.html" gives "index.html" and
    // "script.js" stays as it is. The content names the file, so a text written to the wrong file
    // would show.
    for (QString key : keys) {
        const QString file = key.section(QStringLiteral("{url}"), -1);
        if (key.startsWith(QLatin1String("{url}")))
            key = urlString(QUrl::fromLocalFile(site + QLatin1Char('/') + file));
        answer[key.toStdString()] = "content of " + file.toStdString();
    }
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute, editAnswer(answer));
    Opened s = open();
    s.name->setText(QStringLiteral("My Site"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_VERIFY(!s.sheet->isCreating());

    // Holds for both outcomes. After a failure the folder is gone and nothing can be read, which
    // equals the empty text expected for each file.
    for (const QString &file : siteFiles)
        QCOMPARE(readText(site + QLatin1Char('/') + file),
                 filled.contains(file) ? QStringLiteral("content of ") + file : QString());
    if (!filled.isEmpty()) {
        QCOMPARE(m_created, QList<QUrl>{QUrl::fromLocalFile(site)});
        return;
    }
    // Three empty files are no success, and are not left behind.
    QVERIFY(m_created.isEmpty());
    QCOMPARE(documentsEntries(), QStringList());
    QVERIFY(s.sheet->isVisible());
    const QString message = s.sheet->createError().value_or(QString());
    QVERIFY2(message.startsWith(QStringLiteral("Generation failed: The model's reply filled none of index.html, "
                                               "styles.css and script.js (its keys: ")),
             qPrintable(message));
    // The key must appear just as the reply gave it, so a reader can see why it matched no file.
    QVERIFY2(message.contains(keys.first()), qPrintable(message));
    QVERIFY(s.errorBlock->isVisible());
}

void tst_CreateHTMLWebsite::aCutOffReplyNamesWhereItEnds()
{
    // The stream stops inside the page's text.
    const QByteArray cut = "{\"index.html\":\"<!doctype html>" + QByteArray(1200, 'x');
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute,
                           BackendReply::stream({{llmEvent("content", "delta", QString::fromUtf8(cut)) + sseEvent("[DONE]"), 0ms}}, 200));
    Opened s = open();
    s.name->setText(QStringLiteral("Site"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_VERIFY(!s.sheet->isCreating());
    const QString message = s.sheet->createError().value_or(QString());
    QVERIFY2(message.startsWith(QLatin1String("Generation failed: ")), qPrintable(message));
    // The message gives the place where parsing stopped, but must not carry the page along: a
    // parser may quote what it last read, here 1200 times "x".
    QVERIFY2(message.contains(QLatin1String("column")), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1String("xxxxxxxx")), qPrintable(message));
    QVERIFY2(message.size() < 200, qPrintable(message));
}

void tst_CreateHTMLWebsite::reasoningAndErrorsRunIntoTheLog()
{
    m_backend.enqueueReply(
        QStringLiteral("POST"), editRoute,
        llmStream({llmEvent("status", "message", "Queued"), llmEvent("reasoning", "delta", "Planning the hero."),
                   llmEvent("error", "message", "Upstream hiccup"), llmEvent("reasoning", "delta", "\nWriting styles."),
                   llmEvent("content", "delta", R"({"index.html":"<h1>Hi</h1>"})"), llmEvent("complete"),
                   sseEvent("[DONE]")},
                  0ms));
    Opened s = open();
    s.name->setText(QStringLiteral("Site"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QTRY_COMPARE(m_created.size(), 1);
    // A stream error is a line of the log, and the request goes on.
    QCOMPARE(s.sheet->streamReasoning(), QStringLiteral("Planning the hero.\n[Error: Upstream hiccup]\nWriting styles."));
    QCOMPARE(readText(documents() + QStringLiteral("/Site/index.html")), QStringLiteral("<h1>Hi</h1>"));
}

void tst_CreateHTMLWebsite::closingIsRefusedWhileCreating()
{
    // The answer never comes while the test looks.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute,
                           BackendReply::stream({{llmEvent("reasoning", "delta", "Sketching a hero section with a "
                                                                                 "dark espresso palette and a "
                                                                                 "contact form below the menu."),
                                                  0ms},
                                                 {llmEvent("content", "delta", "{}") + sseEvent("[DONE]"), 60s}}));
    Opened s = open();
    s.name->setText(QStringLiteral("Site"));
    s.prompt->setPlainText(QStringLiteral("A coffee shop"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QVERIFY(s.sheet->isCreating());

    // Escape, close() and reject() are each tried, as they are separate ways to leave a dialog.
    QTest::keyClick(s.sheet.get(), Qt::Key_Escape);
    QVERIFY(s.sheet->isVisible());
    s.sheet->close();
    QVERIFY(s.sheet->isVisible());
    s.sheet->reject();
    QVERIFY(s.sheet->isVisible());
    QVERIFY(!s.cancel->isEnabled());
    QVERIFY(!s.create->isEnabled());
    QVERIFY(!s.name->isEnabled());
    QVERIFY(!s.prompt->isEnabled());
    // Called before the wait below, so that a second request, if one were sent, has time to arrive
    // before the requests are counted.
    s.sheet->createProject();
    QTRY_VERIFY(!s.log->isEmpty());
    QVERIFY(s.log->endsWith(QStringLiteral("below the menu.")));
    QCoreApplication::processEvents();
    maybeSaveScreenshot(s.sheet.get(), QStringLiteral("website-log-streaming.png"));
    QCOMPARE(edits().size(), 1);

    // Gone mid-stream: the request ends with it and nothing calls back, also
    // once its end and what that queued have run.
    FinishedReplies finished;
    // From here on the other pointers in s dangle; only the test's own members may be used.
    s.sheet.reset();
    QVERIFY(!m_openSheet);
    QTRY_VERIFY_WITH_TIMEOUT(finished.count(editRoute) > 0, 10000);
    QVERIFY(test::waitForQueuedCalls());
    QVERIFY(m_created.isEmpty());
    // Size 0 fits an empty file and a missing one alike, so this says that nothing was written,
    // not whether the folder is still there.
    for (const QString &file : siteFiles)
        QCOMPARE(QFileInfo(documents() + QStringLiteral("/Site/") + file).size(), 0);
}

void tst_CreateHTMLWebsite::creatingKeepsTheFormInView()
{
    // The content is held back for 60 seconds, far longer than the test takes, so the sheet stays
    // in its creating state while it is measured.
    m_backend.enqueueReply(QStringLiteral("POST"), editRoute,
                           BackendReply::stream({{llmEvent("reasoning", "delta", "Sketching the page."), 0ms},
                                                 {llmEvent("content", "delta", "{}") + sseEvent("[DONE]"), 60s}}));
    Opened s = open();
    auto *scroll = s.sheet->findChild<QScrollArea *>(QStringLiteral("formScroll"));
    QVERIFY(scroll);
    s.name->setText(QStringLiteral("Site"));
    s.prompt->setPlainText(QStringLiteral("A coffee shop"));
    QTest::mouseClick(s.create, Qt::LeftButton);
    QVERIFY(s.progress->isVisible());
    QTRY_VERIFY(!s.log->isEmpty());
    // The log has just grown; the layout must settle before positions are read.
    QCoreApplication::processEvents();
    maybeSaveScreenshot(s.sheet.get(), QStringLiteral("website-creating.png"));

    // The whole form shows while it creates: nothing is scrolled away at the
    // top, and the log sits wholly above the footer.
    QWidget *viewport = scroll->viewport();
    const QRect visible = viewport->rect();
    // Widgets know their place only within their own parent, so it is mapped to the viewport
    // before it is compared with the viewport's rectangle.
    const auto inViewport = [&](QWidget *widget) {
        return QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
    };
    // Contained in the viewport is not enough by itself: the bar must also stand at the very top,
    // so that nothing above the name field is cut off.
    QCOMPARE(scroll->verticalScrollBar()->value(), 0);
    QVERIFY2(visible.contains(inViewport(s.name)), qPrintable(QStringLiteral("name field at %1")
                                                                   .arg(inViewport(s.name).top())));
    QVERIFY2(visible.contains(inViewport(s.progress)),
             qPrintable(QStringLiteral("progress block ends at %1 of %2").arg(inViewport(s.progress).bottom()).arg(visible.bottom())));
    // The progress block must not gain its room by squeezing the description field.
    QVERIFY(s.prompt->height() >= 140);
}

void tst_CreateHTMLWebsite::cancelAndEscapeCloseAnIdleSheet()
{
    // Each way out gets a sheet of its own, destroyed at the end of its turn. The name is filled
    // in so that a run could have started, and the checks after the loop show that none did.
    for (const bool escape : {false, true}) {
        Opened s = open();
        s.name->setText(QStringLiteral("Site"));
        if (escape)
            QTest::keyClick(s.sheet.get(), Qt::Key_Escape);
        else
            QTest::mouseClick(s.cancel, Qt::LeftButton);
        QVERIFY(!s.sheet->isVisible());
        QCOMPARE(s.sheet->result(), int(QDialog::Rejected));
    }
    QVERIFY(m_created.isEmpty());
    QCOMPARE(documentsEntries(), QStringList());
    QVERIFY(edits().isEmpty());
}

DOVERAZ_TEST_MAIN(tst_CreateHTMLWebsite)
#include "tst_CreateHTMLWebsite.moc"
