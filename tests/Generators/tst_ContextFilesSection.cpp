/*
 * Drives the section that picks context files for a generation, with a local backend answering its
 * embedding calls. A click on the add button either ranks the pieces of a shared index by distance
 * to the typed text or, without a usable query or answer, falls back to the plain file map; both
 * paths end in a chooser sheet whose ticks become the section's file set and its chips. The index
 * is built once from a small project and shared, so the backend address and key have to be stored
 * before it. Searches finish in the event loop, so the tests wait for the chooser rather than
 * expect it after the click.
 */
#include "Doveraz/Generators/ContextFilesSection.h"
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/Index/SemanticVectorStore.h"
#include "Doveraz/Model/FileItem.h"
#include "Doveraz/Workspace/FileChooserSheet.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/UI/FileChip.h"
#include "Platform/UI/VScrollChips.h"
#include "support/Screenshot.h"
#include "support/TestBackend.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/Routes.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

using namespace doveraz;

namespace {

const QString embeddingsRoute = QStringLiteral("/v1/embeddings");
constexpr int searchTimeoutMs = 30000;

using Hit = ContextFilesSection::Hit;

// A small project whose files share no words; rockets.txt is long enough to
// be indexed in three pieces.
class Project
{
public:
    Project()
    {
        // Each line is 36 bytes and five words, so the file holds 28,440 bytes and 3,950 words.
        // The expected piece counts further down depend on this length; a shorter loop could
        // change them.
        QByteArray rockets;
        for (int line = 0; line < 790; ++line)
            rockets += "rockets engines orbit launch thrust\n";
        write("rockets.txt", rockets);
        write("fruit.txt", "apples oranges bananas orchard harvest");
        write("music.txt", "violins cellos symphony orchestra");
    }

    void write(const QString &name, const QByteArray &text)
    {
        QFile file(m_dir.path() + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(text);
    }

    // Takes the same path form as write(), so a name written there resolves to the same file here.
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/') + name); }
    FileItem tree() const { return FileItem(QUrl::fromLocalFile(m_dir.path() + QLatin1Char('/'))); }

private:
    QTemporaryDir m_dir;
};

// What the name and prompt fields hold; the section reads them when it searches.
struct Typed
{
    QString name;
    QString prompt;
};

// The closure keeps the raw pointer and copies both fields on each call, so the Typed object must
// outlive the section. The tests declare it first, which makes it go last.
ContextFilesSection::Inputs inputs(std::shared_ptr<SemanticIndex> index, SemanticIndex::FileMap fileMap, Typed *typed)
{
    return {std::move(index), std::move(fileMap), [typed] { return std::pair(typed->name, typed->prompt); }};
}

// A key-to-file map with names the file browser orders by number, one file in two pieces.
SemanticIndex::FileMap namedMap()
{
    // Keys 0 and 3 both name file10.js, which stands for a file split in two. By number file2.js
    // comes before file10.js, while by character it would come after, so the order of the result
    // tells the two sorts apart.
    return {{0, QUrl("file:///p/file10.js")}, {1, QUrl("file:///p/file2.js")}, {2, QUrl("file:///p/a.js")},
        {3, QUrl("file:///p/file10.js")}};
}

QStringList fileNames(const QList<Hit> &hits)
{
    QStringList names;
    for (const Hit &hit : hits)
        names << hit.url.fileName();
    return names;
}

QStringList chipNames(const QWidget *section)
{
    // Names come in the order of the child objects, not by their place on screen, so the checks on
    // chip order rest on chips being created in that order.
    QStringList names;
    for (const FileChip *chip : section->findChildren<FileChip *>("fileChip"))
        names << chip->name();
    return names;
}

QPushButton *button(const QWidget *parent, const char *name)
{
    // A missing button ends the whole run with its name, which lets callers use the result without
    // a null check.
    auto *found = parent->findChild<QPushButton *>(name);
    if (!found)
        qFatal("no button %s", name);
    return found;
}

// Clicks "Add Context…" and waits for the chooser.
FileChooserSheet *addContext(ContextFilesSection &section)
{
    // Gives null when no chooser appears in time, because a failed check inside a helper would not
    // stop the calling test. Callers therefore verify the result before they use it.
    QTest::mouseClick(button(&section, "addContextButton"), Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return section.fileChooser() != nullptr; }, searchTimeoutMs))
        return nullptr;
    return section.fileChooser();
}

QStringList listedFiles(const FileChooserSheet *chooser)
{
    // Hidden rows are left out, so the result is what a user sees in the list.
    QStringList names;
    const auto *list = chooser->findChild<QListWidget *>("attachmentsList");
    for (int row = 0; row < list->count(); ++row) {
        if (!list->isRowHidden(row))
            names << list->item(row)->text();
    }
    return names;
}

} // namespace

class tst_ContextFilesSection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void queryFromNameAndPrompt_data();
    void queryFromNameAndPrompt();
    void searchGivesEveryPieceNearestFirst();
    void fallbackWithoutASearch_data();
    void fallbackWithoutASearch();
    void failingEmbeddingFallsBackAndStillOpens();
    void cancelKeepsTogglesAndClearEmpties();
    void chipsInPlainCharacterOrder_data();
    void chipsInPlainCharacterOrder();

private:
    test::TestBackend m_backend;
    Project m_project;
    std::shared_ptr<SemanticIndex> m_index;
};

void tst_ContextFilesSection::initTestCase()
{
    // The order matters: the base URL is read from the running backend, and both the address and
    // the key must be stored before buildIndex, which needs embeddings. A failure in this function
    // makes Qt Test skip the tests that follow.
    m_backend.start();
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), m_backend.baseUrl());
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-context"));
    m_index = test::waitFor(SemanticVectorStore::buildIndex(m_project.tree(), 50,
        QStringLiteral("text-embedding-3-large"), {}, {}));
    // Three pieces of rockets.txt and one each of fruit.txt and music.txt. The map counts pieces,
    // not files.
    QCOMPARE(m_index->fileMap().size(), 5);
}

void tst_ContextFilesSection::init()
{
    // Runs before each test and each data row, so the request counts below cover a single search
    // and not an earlier row's.
    m_backend.clearRequests();
}

void tst_ContextFilesSection::queryFromNameAndPrompt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("query");
    // The blank line joins the parts when both are present; with one part empty no separator is
    // left over. Whitespace is kept here, so whether a query is blank gets decided later, in the
    // search.
    QTest::newRow("name and prompt") << "UserService.js" << "Handles login" << "UserService.js\n\nHandles login";
    QTest::newRow("name alone") << "UserService.js" << "" << "UserService.js";
    QTest::newRow("prompt alone") << "" << "Handles login" << "Handles login";
    QTest::newRow("spaces are kept as typed") << "" << "   " << "   ";
    QTest::newRow("both empty") << "" << "" << "";
}

void tst_ContextFilesSection::queryFromNameAndPrompt()
{
    QFETCH(QString, name);
    QFETCH(QString, prompt);
    QFETCH(QString, query);
    QCOMPARE(ContextFilesSection::contextQuery(name, prompt), query);
}

void tst_ContextFilesSection::searchGivesEveryPieceNearestFirst()
{
    // The prompt uses three words found in rockets.txt alone, which puts its pieces ahead of the
    // other two files.
    Typed typed{QStringLiteral("Launch.js"), QStringLiteral("rockets orbit thrust")};
    ContextFilesSection section(inputs(m_index, m_index->fileMap(), &typed));
    section.show();

    // Nothing runs the event loop between this click and the checks after it, so the searching
    // state has to be set within the click itself.
    QTest::mouseClick(button(&section, "addContextButton"), Qt::LeftButton);
    // The search runs: the button waits and the spinner turns.
    QVERIFY(section.isSearching());
    QVERIFY(!button(&section, "addContextButton")->isEnabled());
    QVERIFY(section.findChild<QWidget *>("contextSearchSpinner")->isVisible());

    QVERIFY(QTest::qWaitFor([&] { return section.fileChooser() != nullptr; }, searchTimeoutMs));
    FileChooserSheet *chooser = section.fileChooser();
    QVERIFY(!section.isSearching());
    QVERIFY(button(&section, "addContextButton")->isEnabled());
    QCOMPARE(chooser->windowModality(), Qt::WindowModal);
    QCOMPARE(chooser->findChild<QLabel *>("fileChooserTitle")->text(), QStringLiteral("Select Attachments"));
    QVERIFY(!chooser->findChild<QListWidget *>("mainFileList"));

    // The hits hold an entry for each piece, the unrelated files included: nothing is cut off by
    // distance.
    const QList<Hit> hits = section.searchHits();
    QCOMPARE(hits.size(), 5);
    QCOMPARE(fileNames(hits.mid(0, 3)), QStringList({"rockets.txt", "rockets.txt", "rockets.txt"}));
    for (qsizetype i = 1; i < hits.size(); ++i)
        QVERIFY(hits[i - 1].distance <= hits[i].distance);
    // The loop above accepts ties, so this strict check is what proves a real gap between the last
    // rockets.txt piece and the nearest other file.
    QVERIFY(hits[2].distance < hits[3].distance);
    QCOMPARE(listedFiles(chooser).first(), QStringLiteral("rockets.txt"));
    // Three hits on one file give one row, so five hits become three rows.
    QCOMPARE(listedFiles(chooser).count(QStringLiteral("rockets.txt")), 1);
    QCOMPARE(listedFiles(chooser).size(), 3);

    // One embedding of the trimmed query joined from name and prompt.
    const auto requests = m_backend.requests("POST", embeddingsRoute);
    QCOMPARE(requests.size(), 1);
    // The body is compared as raw JSON, where a line break is written as a backslash and an n,
    // hence the doubled backslashes.
    QVERIFY(requests.first().body.contains("Launch.js\\n\\nrockets orbit thrust"));
    test::maybeSaveScreenshot(chooser, "context-chooser.png");
}

void tst_ContextFilesSection::fallbackWithoutASearch_data()
{
    QTest::addColumn<bool>("withIndex");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("prompt");
    // This row has text to search for but no index. The other two have an index but a query with
    // nothing left once trimmed, so each row reaches the fallback for one reason.
    QTest::newRow("no index") << false << "Launch.js" << "rockets orbit";
    QTest::newRow("blank query") << true << "" << "  \n ";
    QTest::newRow("nothing typed") << true << "" << "";
}

void tst_ContextFilesSection::fallbackWithoutASearch()
{
    QFETCH(bool, withIndex);
    QFETCH(QString, name);
    QFETCH(QString, prompt);
    Typed typed{name, prompt};
    // The index covers the rockets project while the map names other files. Hits from the map
    // therefore prove that the index was not searched.
    ContextFilesSection section(inputs(withIndex ? m_index : nullptr, namedMap(), &typed));
    section.show();
    FileChooserSheet *chooser = addContext(section);
    QVERIFY(chooser);

    const QList<Hit> hits = section.searchHits();
    // The fallback lists an entry per key, so file10.js comes twice, at distance zero. The chooser
    // again shows it once.
    QCOMPARE(fileNames(hits), QStringList({"a.js", "file2.js", "file10.js", "file10.js"}));
    for (const Hit &hit : hits)
        QCOMPARE(hit.distance, 0.0f);
    QCOMPARE(listedFiles(chooser), QStringList({"a.js", "file2.js", "file10.js"}));
    QVERIFY(m_backend.requests("POST", embeddingsRoute).isEmpty());
}

void tst_ContextFilesSection::failingEmbeddingFallsBackAndStillOpens()
{
    // The marker in the prompt makes the backend fail this one embedding, so the search starts as
    // usual and breaks midway.
    Typed typed{QStringLiteral("Launch.js"), QStringLiteral("rockets ") + test::embeddingFault::serverError};
    ContextFilesSection section(inputs(m_index, namedMap(), &typed));
    section.show();
    // The capture has to exist before the click, or the failure line could be printed before
    // anything records it.
    Console::Capture console;
    FileChooserSheet *chooser = addContext(section);
    QVERIFY(chooser);

    QStringList failures;
    for (const QString &line : console.lines()) {
        if (line.startsWith(QStringLiteral("Search failed: ")))
            failures << line;
    }
    QCOMPARE(failures.size(), 1);
    QCOMPARE(fileNames(section.searchHits()), QStringList({"a.js", "file2.js", "file10.js", "file10.js"}));
    // One request shows that the search was tried, unlike in the test above, and that it was not
    // repeated after the error.
    QCOMPARE(m_backend.requests("POST", embeddingsRoute).size(), 1);
}

void tst_ContextFilesSection::cancelKeepsTogglesAndClearEmpties()
{
    // With no index each opening takes the fallback, so the rows are a.js, file2.js and file10.js
    // in that order and can be picked by number.
    Typed typed;
    ContextFilesSection section(inputs(nullptr, namedMap(), &typed));
    section.show();
    QSignalSpy changed(&section, &ContextFilesSection::contextFilesChanged);
    auto *chips = section.findChild<VScrollChips *>();
    QVERIFY(chips);
    QCOMPARE(chips->height(), 28);
    QVERIFY(!button(&section, "clearContextButton")->isEnabled());
    QVERIFY(section.findChild<QLabel *>("noChipsLabel"));

    FileChooserSheet *chooser = addContext(section);
    QVERIFY(chooser);
    auto *list = chooser->findChild<QListWidget *>("attachmentsList");
    list->item(0)->setCheckState(Qt::Checked);
    list->item(2)->setCheckState(Qt::Checked);
    // Each toggle reaches the set at once.
    QCOMPARE(changed.size(), 2);
    // Cancel closes the chooser but does not undo the ticks, since they were applied as they were
    // made.
    QTest::mouseClick(button(chooser, "cancelButton"), Qt::LeftButton);
    QTRY_VERIFY(!section.fileChooser());

    // file10.js has two pieces in the map, yet the set holds it once because it is keyed by URL.
    QCOMPARE(section.contextFiles(), QSet<QUrl>({QUrl("file:///p/a.js"), QUrl("file:///p/file10.js")}));
    QCOMPARE(chipNames(&section), QStringList({"a.js", "file10.js"}));
    QCOMPARE(chips->height(), 44);
    QVERIFY(button(&section, "clearContextButton")->isEnabled());
    QTRY_VERIFY(chips->findChild<QWidget *>("fileChip")->isVisible());
    test::maybeSaveScreenshot(&section, "context-files-with-chips.png");

    // A second search offers the same files; the earlier choice shows ticked.
    chooser = addContext(section);
    QVERIFY(chooser);
    // This is a new sheet, so the list must be looked up again; the earlier pointer belongs to the
    // chooser that has gone.
    list = chooser->findChild<QListWidget *>("attachmentsList");
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    QTest::mouseClick(button(chooser, "confirmButton"), Qt::LeftButton);
    QTRY_VERIFY(!section.fileChooser());

    QTest::mouseClick(button(&section, "clearContextButton"), Qt::LeftButton);
    QVERIFY(section.contextFiles().isEmpty());
    QVERIFY(chipNames(&section).isEmpty());
    QVERIFY(section.findChild<QLabel *>("noChipsLabel"));
    QCOMPARE(chips->height(), 28);
    QVERIFY(!button(&section, "clearContextButton")->isEnabled());
    // Two toggles and one clear make three signals. Reopening, showing the earlier ticks and
    // confirming without a change add none.
    QCOMPARE(changed.size(), 3);
}

void tst_ContextFilesSection::chipsInPlainCharacterOrder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("capitals first") << QStringList({"b.txt", "A.txt", "a.txt"})
                                    << QStringList({"A.txt", "a.txt", "b.txt"});
    QTest::newRow("digits by character, not value") << QStringList({"f2.txt", "f10.txt"})
                                                    << QStringList({"f10.txt", "f2.txt"});
    // U+1D49C is stored as two UTF-16 units that sort below U+FB00; by
    // character it comes after.
    QTest::newRow("beyond the first plane") << QStringList({QString::fromUcs4(U"\U0001D49C.txt"), QString::fromUcs4(U"\uFB00.txt")})
                                            << QStringList({QString::fromUcs4(U"\uFB00.txt"), QString::fromUcs4(U"\U0001D49C.txt")});
}

void tst_ContextFilesSection::chipsInPlainCharacterOrder()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);
    QList<QUrl> urls;
    for (const QString &file : files)
        urls << QUrl::fromLocalFile(QStringLiteral("/p/") + file);
    // The widget is built directly from the URLs in their given order, so the sorting under test
    // is its own and not the section's.
    VScrollChips chips(urls);
    QCOMPARE(chipNames(&chips), expected);
}

// The test class is declared in a source file, so its generated meta-object code has to be
// included here, after the class.
DOVERAZ_TEST_MAIN(tst_ContextFilesSection)
#include "tst_ContextFilesSection.moc"
