/*
 * Drives the chat pane as a user would, with key presses, clicks and context menus, and checks the
 * rows, banner, composer and callbacks that result. Most tests build a ChatViewModel, a Window
 * holding the settings, and a ChatMessagesPane over both; others feed MessageListContainer by hand
 * through render, with no engine, or look at a single Bubble. Replies come from a local
 * TestBackend, shared by the whole run and reset before each test, while the model store is new
 * for each test. Rows and markdown are built on later turns of the event loop, so tests wait with
 * QTRY macros, runBuilds or settleLayout before they measure anything.
 */
#include "Chat/Views/MarkdownBuilds.h"
#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Engine/ChatViewModel.h"
#include "Doveraz/Chat/Views/AIProcessingView.h"
#include "Doveraz/Chat/Views/Bubble.h"
#include "Doveraz/Chat/Views/ChatMessagesPane.h"
#include "Doveraz/Chat/Views/FancyTextRenderingView.h"
#include "Doveraz/Chat/Views/MarkdownDocumentBuilder.h"
#include "Doveraz/Chat/Views/MessageInputView.h"
#include "Doveraz/Chat/Views/MessageRow.h"
#include "Doveraz/Chat/Views/MessagesListView.h"
#include "Doveraz/Index/EmbeddingsClient.h"
#include "Doveraz/LLM/CloudLLMService.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Keychain/CredentialStore.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/Clipboard.h"
#include "Platform/UI/Switch.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/TestBackend.h"
#include "support/Screenshot.h"
#include "support/TempGitRepo.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"
#include "support/routes/LlmRoutes.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QResizeEvent>
#include <QHash>
#include <QSet>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <cmath>

using namespace doveraz;
using namespace doveraz::test;
using namespace std::chrono_literals;

namespace {

const QString streamRoute = QStringLiteral("/llm/chat/stream");
// What the banner shows before any reasoning has come. During a turn the engine's status starts
// with it and the reasoning is added behind, so expected texts are put together as thinking +
// "...".
const QString thinking = QStringLiteral("Thinking\u2026");
// Upper limit for waits on the backend or on row building. The QTRY macros return as soon as their
// condition holds, so a large value costs time only when a test fails.
constexpr int waitMs = 10000;

// What the pane's chat window would hold: the settings, the selected file and
// what the pane asked of it.
struct Window
{
    // The members are bound by address, so a test can change one after the pane is made, or read
    // what the pane wrote back.
    bool autoSelect = true;
    // placeholderFitsTheComposer expects this starting value in the placeholder's text, so the two
    // must change together.
    int depth = 15;
    std::optional<QUrl> selectedFile;
    QList<QUrl> opened;
    // The selection as it stood when onSelectFile ran. It lets a test check the order of the two
    // steps, which the end state alone would not show.
    std::optional<QUrl> selectedWhenOpened;
    QStringList ticketTexts;

    // The bindings and callbacks keep pointers to this Window, so it must outlive the pane and
    // must not be moved. The tests declare it before the pane, which destroys it after the pane.
    ChatMessagesPane::Inputs inputs(const ChatViewModelContext &context)
    {
        ChatMessagesPane::Inputs inputs;
        inputs.autoFileSelectionEnabled = Binding<bool>::to(&autoSelect);
        inputs.autoFileSelectionDepth = Binding<int>::to(&depth);
        inputs.selectedFileURL = Binding<std::optional<QUrl>>::to(&selectedFile);
        inputs.viewModelContext = context;
        inputs.projectRootURL = context.projectRootURL;
        inputs.fileMap = context.fileMap;
        // Copies the selection at the moment of the call; reading selectedFile after the click
        // could not tell whether it was set before or after the file was opened.
        inputs.onSelectFile = [this](const QUrl &url) {
            selectedWhenOpened = selectedFile;
            opened.append(url);
        };
        inputs.promptCreateTicket = [this](const QString &text) { ticketTexts.append(text); };
        return inputs;
    }
};

// Ends the whole run through qFatal when the widget is missing, so callers use the result without
// a null check. Hidden widgets are found too, since findChild looks at ownership and not at
// visibility.
template<typename T>
T *child(QWidget *root, const QString &name)
{
    T *widget = root->findChild<T *>(name);
    if (!widget)
        qFatal("no widget %s", qPrintable(name));
    return widget;
}

// findChildren follows the order of the child lists, not the positions on screen. Tests compare
// the result with the messages, so they also check that rows inserted above others end up in
// transcript order.
QList<MessageRow *> rows(QWidget *pane)
{
    return pane->findChildren<MessageRow *>(QStringLiteral("messageRow"));
}

// A diff row has no messageBubble and gives a null string, so callers can run over mixed
// transcripts.
QString rowText(MessageRow *row)
{
    auto *bubble = row->findChild<Bubble *>(QStringLiteral("messageBubble"));
    return bubble ? bubble->text() : QString();
}

// The placeholder is a label of its own, not the text edit's built-in one, so its text and
// geometry can be read directly.
QString placeholderShown(QWidget *pane)
{
    return child<QLabel>(pane, QStringLiteral("composerPlaceholder"))->text();
}

// The latest status handed to the banner. The banner's renderedText can lag behind it, because
// rendering is throttled; tests that need the drawn text wait for that one.
QString statusText(QWidget *pane)
{
    return child<AIProcessingView>(pane, QStringLiteral("aiProcessingView"))->shownText();
}

// Lets rows be compared with a list of messages in one QCOMPARE, which checks content, count and
// order together.
QList<Message> messagesOf(const QList<MessageRow *> &rows)
{
    QList<Message> messages;
    for (const MessageRow *row : rows)
        messages.append(row->message());
    return messages;
}

// Rows whose text is still a placeholder.
int placeholdersShown(QWidget *pane)
{
    int count = 0;
    for (const FancyTextRenderingView *text : pane->findChildren<FancyTextRenderingView *>())
        count += text->isShowingPlaceholder() ? 1 : 0;
    return count;
}

// isVisible is also false when an ancestor is hidden, so the count means something only once the
// pane or list has been shown.
int hiddenRows(QWidget *pane)
{
    int count = 0;
    for (const MessageRow *row : rows(pane))
        count += row->isVisible() ? 0 : 1;
    return count;
}

// A range of zero also has value equal to maximum (0 == 0), so a transcript too short to scroll is
// not counted as being at the bottom.
bool atBottom(QScrollBar *bar)
{
    return bar->maximum() > 0 && bar->value() == bar->maximum();
}

// WCAG's contrast ratio of two opaque colours, from 1 (the same) to 21.
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: each channel is turned from its sRGB value into linear light and then
    // weighted. Alpha is ignored, so translucent colours must go through over() first.
    const auto luminance = [](const QColor &color) {
        const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives (1 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour with alpha laid over an opaque one.
QColor over(const QColor &top, const QColor &below)
{
    // Each channel is top * a + below * (1 - a), and the result is opaque. White at alpha 0.8 over
    // black gives 0.8 in each channel, which is 204 of 255.
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + below.redF() * (1 - a)), float(top.greenF() * a + below.greenF() * (1 - a)),
                            float(top.blueF() * a + below.blueF() * (1 - a)));
}

// The light case is the application's palette unchanged. The dark one replaces only the roles set
// here, so a role missing from the list keeps its light colour.
QPalette appearance(bool dark)
{
    QPalette palette = QApplication::palette();
    if (!dark)
        return palette;
    palette.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1f));
    palette.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2c));
    palette.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
    palette.setColor(QPalette::PlaceholderText, QColor(0x98, 0x98, 0x9d));
    palette.setColor(QPalette::Mid, QColor(0x48, 0x48, 0x4a));
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3c));
    palette.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
    return palette;
}

// The inputs of a transcript that no engine drives.
MessageListContainer::Inputs listInputs(const QList<Message> &messages, QString *composed, bool *autoSelect, int *depth)
{
    // The bindings point at the caller's variables, which must outlive the container. The
    // callbacks stay empty and the list idle; a test fills in what it needs before it builds the
    // list.
    MessageListContainer::Inputs inputs;
    inputs.messages = messages;
    inputs.composedMessage = Binding<QString>::to(composed);
    inputs.autoFileSelectionEnabled = Binding<bool>::to(autoSelect);
    inputs.autoFileSelectionDepth = Binding<int>::to(depth);
    return inputs;
}

// Types text into the composer, as the user does, with Return at the end when asked.
void type(QPlainTextEdit *composer, const QString &text, bool pressReturn)
{
    // Sends a press and release for each character, so the composer's own key handling and edit
    // signals run, which setting the text would partly bypass. Without pressReturn the text stays
    // a draft, and the caller can move the cursor before sending.
    composer->setFocus();
    QTest::keyClicks(composer, text);
    if (pressReturn)
        QTest::keyClick(composer, Qt::Key_Return);
}

// Opens the context menu of a widget and returns its actions' texts; the
// action named `trigger`, when given, is chosen.
QStringList contextMenu(QWidget *widget, const QString &trigger = {})
{
    // The result is filled by a timer queued before the event is sent. This relies on the menu
    // running its own event loop while the event is handled: the timer then fires with the menu
    // open, and texts is complete when sendEvent returns. It stays empty when no menu is open at
    // that moment.
    QStringList texts;
    QTimer::singleShot(0, widget, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            texts.append(action->text());
            if (action->text() == trigger)
                action->trigger();
        }
        // Ends the menu's event loop, without which sendEvent below would keep waiting for a
        // choice.
        menu->close();
    });
    // The same point is given in the widget's own and in global coordinates, since a handler may
    // use either, the global one usually to place the menu.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), widget->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(widget, &event);
    return texts;
}

} // namespace

// The shared state of the tests: the backend and the index live for the whole run, the store for
// one test. Qt Test calls init and cleanup around each data row as well, so rows of one test do
// not share stored records.
class tst_ChatMessagesPane : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test recognises these three by name: the first runs once before all tests, the other two
    // around each test. A slot named after a test with _data at its end supplies that test's rows.
    void initTestCase();
    void init();
    void cleanup();

    void streamedReasoningGrowsThenReplyShows();
    void cancelStopsTheTurn_data();
    void cancelStopsTheTurn();
    void newMessageScrollsIntoView_data();
    void newMessageScrollsIntoView();
    void composerReturn_data();
    void composerReturn();
    void sendReadsSettingsAndSelectionWhenSending();
    void headerEditsTheSettings();
    void appendingKeepsTheRowsBefore();
    void containerRendersOnlyWhatItShowsChanged();
    void diffRowOpensItsFile();
    void textRowIsNotTappable();
    void unresolvableDiffPathIsLogged();
    void resolveDiffFileURL_data();
    void resolveDiffFileURL();
    void diffDisplayName_data();
    void diffDisplayName();
    void bubbleMenuOffersTicketsOnlyInsideThePane();
    void renderedText_data();
    void renderedText();
    void inlineCodeReadsInEveryBubble_data();
    void inlineCodeReadsInEveryBubble();
    void bubbleOutline_data();
    void bubbleOutline();
    void longPressCopies_data();
    void longPressCopies();
    void fullSheetUsesTheRawText();
    void bannerText_data();
    void bannerText();
    void escapeCancelsOnlyWhileTheBannerShows();
    void backgroundLetsAFifthThrough();
    void streamedStatusRebuildsNoRow();
    void longTranscriptOpensAtItsEnd_data();
    void longTranscriptOpensAtItsEnd();
    void longTranscriptsFirstScreenFillsTheView_data();
    void longTranscriptsFirstScreenFillsTheView();
    void screenshotOfAConversation_data();
    void screenshotOfAConversation();
    void bubblesStayWithinANarrowTranscript_data();
    void bubblesStayWithinANarrowTranscript();
    void longWordsWrapWithinTheBubble_data();
    void longWordsWrapWithinTheBubble();
    void placeholderFitsTheComposer_data();
    void placeholderFitsTheComposer();

private:
    // Holds a raw pointer to the current store's main context, so the value must not be kept
    // beyond the test that asked for it.
    ChatViewModelContext context() const;

    // One server for the whole run. Its replies and recorded requests are cleared in init, but a
    // request from an earlier row can still arrive after that.
    TestBackend m_backend;
    // A project of three files that share few words.
    std::unique_ptr<TempGitRepo> m_folder;
    // Built once in initTestCase and shared by the tests through context(). A test that wants no
    // index resets the pointer in its own copy of the context.
    std::shared_ptr<SemanticIndex> m_index;
    // Declared before the container, so that even without cleanup the container would be destroyed
    // first and its database file would still have its folder.
    std::unique_ptr<QTemporaryDir> m_storeDir;
    std::unique_ptr<ModelContainer> m_container;
};

// Points the services at the local backend, then builds the one index the tests share. The
// addresses and the key must be in place before buildIndex, and the backend must be started before
// its address is read.
void tst_ChatMessagesPane::initTestCase()
{
    // Animations would leave scroll positions and visibility changing between checks.
    // newMessageScrollsIntoView turns them on for itself and off again.
    ViewAnimation::setEnabled(false);
    m_backend.start();
    UserDefaults::standard().setValue(QStringLiteral("backendBaseURL"), m_backend.baseUrl());
    UserDefaults::standard().setValue(QLatin1String(EmbeddingsClient::baseUrlSetting), m_backend.baseUrl());
    CloudLLMService::resetBaseURLForTesting();
    test::waitFor(CredentialStore::shared()->write(QLatin1String(EmbeddingsClient::apiKeyName), "sk-pane"));

    m_folder = std::make_unique<TempGitRepo>(false);
    m_folder->writeFile(QStringLiteral("Fruit.swift"), "apples oranges bananas fruit orchard");
    m_folder->writeFile(QStringLiteral("Rockets.swift"), "rockets engines orbit launch thrust");
    m_folder->writeFile(QStringLiteral("Music.swift"), "violins cellos symphony orchestra");
    m_index = test::waitFor(SemanticVectorStore::buildIndex(FileItem(m_folder->url()), 50,
                                                            QStringLiteral("text-embedding-3-large"), {}, {}));
    // Each file is short enough to give one vector. When this fails, Qt Test runs none of the test
    // functions, so no test meets a half-built index.
    QCOMPARE(int(m_index->vectorCount()), 3);
}

// Gives each data row an empty store in a new folder and a backend with no replies or recorded
// requests left over.
void tst_ChatMessagesPane::init()
{
    m_backend.reset();
    m_storeDir = std::make_unique<QTemporaryDir>();
    m_container = makeDoverazModelContainer(m_storeDir->filePath(QStringLiteral("store.sqlite")));
}

// The container goes before the folder, because its database file lies inside it.
void tst_ChatMessagesPane::cleanup()
{
    m_container.reset();
    m_storeDir.reset();
}

// What a project window would pass to the engine: the shared index, its file map, a model, the
// store and the project root. Tests change their own copy to leave out the index or the root.
ChatViewModelContext tst_ChatMessagesPane::context() const
{
    ChatViewModelContext context;
    context.vectorIndex = m_index;
    context.fileMap = m_index->fileMap();
    context.selectedModelID = QStringLiteral("gemini-3.1-pro-preview");
    context.modelContext = &m_container->mainContext();
    context.projectRootURL = m_folder->url();
    return context;
}

// Follows one turn from Return to the reply. A slot on the engine's status signal records what the
// pane shows at each change, so steps that last only a moment are checked too, not just the end
// state.
void tst_ChatMessagesPane::streamedReasoningGrowsThenReplyShows()
{
    // Two pieces of reasoning and two of content. The reasoning should show in the banner as it
    // grows; the content should appear only as one finished row.
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute,
                           llmStream({llmEvent("reasoning", "delta", "Reading Fruit.swift. "),
                                     llmEvent("reasoning", "delta", "It lists fruit."),
                                     llmEvent("content", "delta", "Apples and "), llmEvent("content", "delta", "oranges."),
                                     llmEvent("complete"), sseEvent("[DONE]")},
                                    80ms));
    ChatViewModel engine;
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.resize(420, 560);
    pane.show();

    auto *banner = child<QWidget>(&pane, QStringLiteral("aiProcessingView"));
    auto *composer = child<QPlainTextEdit>(&pane, QStringLiteral("messageComposer"));
    QVERIFY(!banner->isVisible());
    // A null name matches a child of any name, so this finds the pane's stacked widget by type.
    // Its current page tells whether the empty notice or the transcript is showing.
    QCOMPARE(child<QStackedWidget>(&pane, QString())->currentWidget()->objectName(), QStringLiteral("noMessagesLabel"));

    // What the pane shows each time the status changes.
    QStringList shownStatus;
    QList<int> rowsWhileStreaming;
    // Connected after the pane was built. Qt calls directly connected slots in the order of
    // connection, so any slot the pane has on this signal has already run and the recorded text is
    // the updated one.
    connect(&engine, &ChatViewModel::streamReasoningTextChanged, this, [&] {
        // Leaves out status changes that come outside a turn, when the banner is not expected to
        // show.
        if (!engine.isProcessingAI())
            return;
        // A hidden banner is recorded as a marker instead of its text, so a banner that holds the
        // right text but is not on screen still fails the comparison.
        shownStatus.append(banner->isVisible() ? statusText(&pane) : QStringLiteral("<hidden>"));
        rowsWhileStreaming.append(int(rows(&pane).size()));
        // On failure this returns from the slot only, but the test is still marked as failed.
        QVERIFY(!composer->isEnabled());
    });

    type(composer, QStringLiteral("What fruit is there?"), true);
    // Checked without waiting: the composer must be emptied while Return is being handled.
    QCOMPARE(composer->toPlainText(), QString());
    // Both parts are needed. The end of processing alone would also be true if the turn had
    // failed, and the count makes sure that the question and the reply are there.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isProcessingAI() && engine.messages().size() == 2, waitMs);

    // The last is the engine clearing the status just before it appends the
    // reply, in the same turn of the event loop.
    QCOMPARE(shownStatus, (QStringList{thinking, thinking + "Reading Fruit.swift. ",
                                       thinking + "Reading Fruit.swift. It lists fruit.", thinking}));
    // Only the question shows while the reply streams.
    QCOMPARE(rowsWhileStreaming, (QList<int>{1, 1, 1, 1}));

    // Read again after the turn, because the list taken while streaming held the question alone.
    const QList<MessageRow *> shown = rows(&pane);
    QCOMPARE(shown.size(), 2);
    QCOMPARE(rowText(shown[0]), QStringLiteral("What fruit is there?"));
    QVERIFY(shown[0]->message().isCurrentUser);
    QCOMPARE(rowText(shown[1]), QStringLiteral("Apples and oranges."));
    QVERIFY(!shown[1]->message().isCurrentUser);
    QVERIFY(!banner->isVisible());
    QVERIFY(composer->isEnabled());
    QCOMPARE(child<QStackedWidget>(&pane, QString())->currentWidget()->objectName(), QStringLiteral("messageTranscript"));
}

void tst_ChatMessagesPane::cancelStopsTheTurn_data()
{
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("Cancel button") << false;
    QTest::newRow("Escape key") << true;
}

// Starts a slow turn, stops it through the button or with Escape, and checks that the engine is
// idle, the composer usable again and a notice posted as the last row.
void tst_ChatMessagesPane::cancelStopsTheTurn()
{
    QFETCH(bool, byEscape);
    // A standing reply, not a queued one: the request a previous row cancelled
    // may still reach the server after this row's reset and would take a
    // queued reply away from this row's request.
    m_backend.setReply(QStringLiteral("POST"), streamRoute,
                           llmStream({llmEvent("reasoning", "delta", "Slowly. "), llmEvent("content", "delta", "Late"),
                                      llmEvent("complete"), sseEvent("[DONE]")},
                                     1500ms));
    ChatViewModel engine;
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.show();
    pane.activateWindow();
    // A key shortcut works only in the active window, so the Escape row would fail at random
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&pane));

    type(child<QPlainTextEdit>(&pane, QStringLiteral("messageComposer")), QStringLiteral("Tell me about rockets"), true);
    // The button exists while it is hidden, so it can be looked up at once; only its visibility
    // has to be waited for.
    auto *cancel = child<QPushButton>(&pane, QStringLiteral("aiCancelButton"));
    QTRY_VERIFY_WITH_TIMEOUT(cancel->isVisible(), waitMs);
    if (byEscape)
        QTest::keyClick(&pane, Qt::Key_Escape); // the button clicks itself a moment later
    else
        QTest::mouseClick(cancel, Qt::LeftButton);

    // Waits even for the mouse row, since with Escape the button's click comes a moment after the
    // key.
    QTRY_VERIFY(!engine.isProcessingAI());
    QVERIFY(!engine.hasCurrentAIRequest());
    QVERIFY(!child<QWidget>(&pane, QStringLiteral("aiProcessingView"))->isVisible());
    QVERIFY(child<QPlainTextEdit>(&pane, QStringLiteral("messageComposer"))->isEnabled());
    // The late content of the reply must not show up; the last row is the notice about the cancel.
    QCOMPARE(rowText(rows(&pane).last()), QStringLiteral("Request cancelled."));
}

// One message that fits on a line and one of 25 paragraphs. The second grows after it was scrolled
// to, so a scroll that aimed only at the first height would stop short.
void tst_ChatMessagesPane::newMessageScrollsIntoView_data()
{
    QTest::addColumn<QString>("newest");
    QTest::newRow("a short notice") << QStringLiteral("The newest");
    // The UUID added below makes the text differ on each run, so no earlier rendering of the same
    // text could stand in for the placeholder.
    QStringList paragraphs;
    for (int i = 0; i < 25; ++i)
        paragraphs << QStringLiteral("Paragraph %1 of a long reply about the orchard and its fruit.").arg(i);
    // Rendered on a later turn, far taller than its placeholder.
    QTest::newRow("a long reply") << paragraphs.join(QStringLiteral("\n\n")) + QUuid::createUuid().toString();
}

// Checks the bottom position through its whole life: a new message scrolls to it, late rendering
// and rewrapping keep it, and a scroll by the user lets go of it.
void tst_ChatMessagesPane::newMessageScrollsIntoView()
{
    QFETCH(QString, newest);
    ViewAnimation::setEnabled(true);
    // Runs on each way out, including the early return of a failed QVERIFY, so a failure here does
    // not leave animations on for the tests that follow.
    const auto animationsOff = qScopeGuard([] { ViewAnimation::setEnabled(false); });
    ChatViewModel engine;
    // Thirty rows in a pane 400 pixels high, so there is enough above the bottom to scroll
    // through.
    for (int i = 0; i < 30; ++i)
        engine.appendMessage(Message::text(i % 2 == 0, QStringLiteral("Message %1").arg(i)));
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.resize(400, 400);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    auto *transcript = child<QScrollArea>(&pane, QStringLiteral("messageTranscript"));
    QScrollBar *bar = transcript->verticalScrollBar();
    // Starts from the top, the longest way to the new row, so the check just after the append can
    // catch the scroll on its way.
    bar->setValue(0);
    engine.appendMessage(Message::text(false, newest));
    // The scroll starts once the new row is laid out, and moves over time.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    // With animations on the bar must not have arrived yet; a jump straight to the end would fail
    // here.
    QVERIFY(bar->value() < bar->maximum());
    MessageRow *last = rows(&pane).last();
    QCOMPARE(rowText(last), newest);
    // Both conditions matter. The bar can be at its end while the last row has not been placed
    // yet, and the row's lower edge must lie inside the viewport.
    const auto lastInView = [&] {
        return bar->maximum() > 0 && bar->value() == bar->maximum()
            && last->mapTo(transcript->viewport(), QPoint(0, last->height())).y() <= transcript->viewport()->height();
    };
    QTRY_VERIFY(lastInView());
    // Once its text is rendered the row is still whole at the bottom.
    auto *bubble = last->findChild<Bubble *>(QStringLiteral("messageBubble"));
    // The text has now replaced its placeholder, so the row has its final height and the next
    // check covers the growth.
    QTRY_VERIFY(!bubble->textView()->isShowingPlaceholder());
    QTRY_VERIFY(lastInView());
    // Rows that grow later (a narrower pane wraps them) keep it there.
    pane.resize(330, 400);
    QTRY_VERIFY(lastInView());
    // Scrolled up by the user, it stays where it was left.
    bar->setValue(0);
    // Narrower again, so the rows rewrap and the range changes. The layout requests and one turn
    // of events are run by hand, so a wrong pull back to the bottom would have happened before the
    // comparison.
    pane.resize(300, 400);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    QCOMPARE(bar->value(), 0);
}

// The position of the cursor decides what Return does: at the end of the text it sends, inside the
// text it breaks the line.
void tst_ChatMessagesPane::composerReturn_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("cursorFromEnd"); // where Return is pressed
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("composerAfter");

    QTest::newRow("Return after text sends it") << "Hello there" << 0 << QStringList{"Hello there"} << "";
    // Five steps left from the end of "Hello there" put the cursor before "there", so the break
    // comes after the blank: "Hello \nthere".
    QTest::newRow("Return inside the text breaks the line") << "Hello there" << 5 << QStringList() << "Hello \nthere";
    // Blanks alone are not a message. Nothing is posted, but the composer is emptied as after a
    // send.
    QTest::newRow("Return after blanks clears") << "   " << 0 << QStringList() << "";
}

// Types the text, moves the cursor and presses Return, then compares the rows posted and the text
// left over. The editor and the engine's copy of the draft must agree before and after.
void tst_ChatMessagesPane::composerReturn()
{
    QFETCH(QString, typed);
    QFETCH(int, cursorFromEnd);
    QFETCH(QStringList, sent);
    QFETCH(QString, composerAfter);

    // No index: a sent message is posted and gets no reply.
    ChatViewModelContext noIndex = context();
    // Resets the copy's pointer only; the index shared by the other tests stays.
    noIndex.vectorIndex.reset();
    ChatViewModel engine;
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(noIndex));
    pane.show();

    auto *composer = child<QPlainTextEdit>(&pane, QStringLiteral("messageComposer"));
    type(composer, typed, false);
    // The draft reaches the engine while it is typed, not first when it is sent.
    QCOMPARE(engine.composedMessage(), typed);
    for (int i = 0; i < cursorFromEnd; ++i)
        QTest::keyClick(composer, Qt::Key_Left);
    QTest::keyClick(composer, Qt::Key_Return);

    QStringList posted;
    for (MessageRow *row : rows(&pane))
        posted.append(rowText(row));
    QCOMPARE(posted, sent);
    QCOMPARE(composer->toPlainText(), composerAfter);
    QCOMPARE(engine.composedMessage(), composerAfter);
    // Even the row that sends must not reach the backend, as there is no index to work with.
    QVERIFY(m_backend.requests().isEmpty());
}

// Without automatic selection a send asks the user for files first, starting from the file
// selected in the window, and posts nothing to the model yet.
void tst_ChatMessagesPane::sendReadsSettingsAndSelectionWhenSending()
{
    ChatViewModel engine;
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.show();

    // Changed after the pane was made: the send sees the new values.
    window.autoSelect = false;
    // Written straight into the bound member, with no call to the pane. A pane that had copied its
    // settings when it was built would still use automatic selection and no file.
    window.selectedFile = QUrl::fromLocalFile(m_folder->filePath(QStringLiteral("Rockets.swift")));
    type(child<QPlainTextEdit>(&pane, QStringLiteral("messageComposer")), QStringLiteral("rockets orbit"), true);

    QTRY_VERIFY_WITH_TIMEOUT(engine.showingFilePicker(), waitMs);
    // The picker starts with exactly the selected file, not with matches from the index.
    QCOMPARE(engine.fileSelection(), QSet<QUrl>{QUrl::fromLocalFile(m_folder->filePath(QStringLiteral("Rockets.swift")))});
    // No chat request goes out while the picker waits for an answer.
    QVERIFY(m_backend.requests(QStringLiteral("POST"), streamRoute).isEmpty());
}

// Works the toggle and the slider and follows each change into the window's settings, the caption
// and the placeholder.
void tst_ChatMessagesPane::headerEditsTheSettings()
{
    ChatViewModel engine;
    Window window;
    // Starts with the opposite of Window's defaults: the toggle is off, and the depth lies beyond
    // the slider's range.
    window.autoSelect = false;
    window.depth = 40;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.show();

    auto *toggle = child<Switch>(&pane, QStringLiteral("autoIncludeContextToggle"));
    auto *depth = child<QWidget>(&pane, QStringLiteral("contextDepthControl"));
    QCOMPARE(child<QLabel>(&pane, QStringLiteral("autoIncludeContextLabel"))->text(), QStringLiteral("Auto-include context"));
    QVERIFY(!toggle->isChecked());
    QVERIFY(!depth->isVisible());
    QCOMPARE(placeholderShown(&pane), QStringLiteral("Ask about the codebase, or request a change..."));

    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(window.autoSelect);
    QVERIFY(depth->isVisible());
    // A stored depth beyond the slider shows as it is; the slider sits at its end.
    QCOMPARE(child<QLabel>(&pane, QStringLiteral("contextDepthCaption"))->text(), QStringLiteral("Context Depth: 40 files"));
    auto *slider = child<QSlider>(&pane, QStringLiteral("contextDepthSlider"));
    // The slider's upper end is 25, so the stored 40 can only be shown at the end.
    QCOMPARE(slider->value(), 25);
    // Showing the slider must not write its clamped 25 back over the stored 40. Only a move by the
    // user changes the setting.
    QCOMPARE(window.depth, 40);
    QCOMPARE(placeholderShown(&pane),
             QStringLiteral("Ask a question or request a change (Auto-including 40 context files)..."));

    slider->setFocus();
    // Home goes to the slider's lower end, 3, and Right below moves one file up to 4. Both reach
    // the bound depth at once.
    QTest::keyClick(slider, Qt::Key_Home);
    QCOMPARE(window.depth, 3);
    QCOMPARE(child<QLabel>(&pane, QStringLiteral("contextDepthCaption"))->text(), QStringLiteral("Context Depth: 3 files"));
    QTest::keyClick(slider, Qt::Key_Right);
    QCOMPARE(window.depth, 4);
    QCOMPARE(placeholderShown(&pane),
             QStringLiteral("Ask a question or request a change (Auto-including 4 context files)..."));

    // Back off again: the depth control hides and the placeholder returns to its first wording.
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(!window.autoSelect);
    QVERIFY(!depth->isVisible());
    QCOMPARE(placeholderShown(&pane), QStringLiteral("Ask about the codebase, or request a change..."));
}

// Compares pointers, not texts: the first two rows must be the same widgets after a third message
// of another kind is added. Rebuilding them would give equal texts but lose rendered markdown and
// scroll position.
void tst_ChatMessagesPane::appendingKeepsTheRowsBefore()
{
    ChatViewModel engine;
    engine.appendMessage(Message::text(true, QStringLiteral("one")));
    engine.appendMessage(Message::text(false, QStringLiteral("two")));
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    const QList<MessageRow *> before = rows(&pane);

    engine.appendMessage(Message::make(false, Message::Content::gitDiff(QStringLiteral("Fruit.swift"), 3, 1)));
    const QList<MessageRow *> after = rows(&pane);
    QCOMPARE(after.size(), 3);
    QCOMPARE(after.mid(0, 2), before);

}

// render returns whether anything visible changed. New callbacks alone must not count, while a new
// value behind a binding must.
void tst_ChatMessagesPane::containerRendersOnlyWhatItShowsChanged()
{
    QString composed = QStringLiteral("draft");
    bool autoSelect = false;
    int depth = 15;
    int sends = 0;
    // Made once and reused, because each message has an id. A new message on each call could
    // differ even with the same text and hide what the test looks for.
    const Message message = Message::text(true, QStringLiteral("one"));
    // Builds new inputs on each call around the same message and variables, so two calls differ
    // only in what the test changes in between.
    const auto inputs = [&](std::function<void()> onSend) {
        return MessageListContainer::Inputs{{message},
                                            Binding<QString>::to(&composed),
                                            Binding<bool>::to(&autoSelect),
                                            Binding<int>::to(&depth),
                                            false,
                                            QString(),
                                            std::move(onSend),
                                            {},
                                            {}};
    };
    MessageListContainer list(inputs({}));
    QVERIFY(!list.render(inputs([&] { ++sends; })));   // new actions alone
    depth = 20;                                       // a binding's value
    // The binding still points at the same variable; only its value went from 15 to 20. Render
    // must therefore compare with the value it last showed, not with the binding.
    QVERIFY(list.render(inputs({})));
    MessageListContainer::Inputs busy = inputs({});
    busy.isProcessingAI = true;
    QVERIFY(list.render(busy));
    // The same inputs a second time: nothing is left to update.
    QVERIFY(!list.render(busy));
    // Rendering swaps callbacks in and out but must not call them.
    QCOMPARE(sends, 0);
}

// A click on the bubble inside the row reaches the row's action. The path is resolved against the
// project root, and the label shows only the file's name.
void tst_ChatMessagesPane::diffRowOpensItsFile()
{
    ChatViewModel engine;
    engine.appendMessage(Message::make(false, Message::Content::gitDiff(QStringLiteral("src/app.js"), 12, 4)));
    Window window;
    // The local variable hides the method of the same name, hence this->.
    ChatViewModelContext context = this->context();
    context.projectRootURL = QUrl::fromLocalFile(QStringLiteral("/p/"));
    ChatMessagesPane pane(&engine, window.inputs(context));
    pane.resize(400, 300);
    pane.show();

    MessageRow *row = rows(&pane).first();
    QVERIFY(row->isTappable());
    QCOMPARE(child<QLabel>(row, QStringLiteral("gitDiffFileName"))->text(), QStringLiteral("app.js"));
    QCOMPARE(child<QLabel>(row, QStringLiteral("gitDiffAdditions"))->text(), QStringLiteral("+12"));
    QCOMPARE(child<QLabel>(row, QStringLiteral("gitDiffDeletions"))->text(), QStringLiteral("-4"));

    QTest::mouseClick(child<QWidget>(row, QStringLiteral("gitDiffBubble")), Qt::LeftButton);
    const QUrl expected = QUrl::fromLocalFile(QStringLiteral("/p/src/app.js"));
    QCOMPARE(window.opened, QList<QUrl>{expected});
    // The selection is set before the workspace is asked to open the file.
    QCOMPARE(window.selectedWhenOpened, std::optional<QUrl>(expected));
}

// The text looks just like a path, so this shows that the kind of message makes a row tappable,
// not what it says.
void tst_ChatMessagesPane::textRowIsNotTappable()
{
    ChatViewModel engine;
    engine.appendMessage(Message::text(false, QStringLiteral("src/app.js")));
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.show();

    MessageRow *row = rows(&pane).first();
    QVERIFY(!row->isTappable());
    // Clicks the row itself near its right edge, because a tap on the bubble has a meaning of its
    // own: it opens the sheet with the full text.
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 2, row->height() / 2));
    QVERIFY(window.opened.isEmpty());
    QVERIFY(!window.selectedFile);
}

// With no root and no indexed file of that name the path leads nowhere. The click logs one line
// and changes neither the selection nor the opened files.
void tst_ChatMessagesPane::unresolvableDiffPathIsLogged()
{
    ChatViewModel engine;
    engine.appendMessage(Message::make(false, Message::Content::gitDiff(QStringLiteral("lib/util.dart"), 1, 1)));
    Window window;
    ChatViewModelContext context = this->context();
    context.projectRootURL.reset();
    ChatMessagesPane pane(&engine, window.inputs(context));
    pane.show();

    // Begins after the pane is shown, so the comparison covers only what the click logs.
    Console::Capture console;
    QTest::mouseClick(rows(&pane).first(), Qt::LeftButton);
    QCOMPARE(console.lines(), QStringList{QStringLiteral("Could not resolve diff file path: lib/util.dart")});
    QVERIFY(window.opened.isEmpty());
    QVERIFY(!window.selectedFile);
}

// With a root, a relative path is joined to it, while absolute paths and file URLs stand on their
// own. Without one, the indexed files are searched for the path.
void tst_ChatMessagesPane::resolveDiffFileURL_data()
{
    QTest::addColumn<QString>("root"); // empty: no project root
    QTest::addColumn<QString>("path");
    QTest::addColumn<QUrl>("expected"); // empty: none

    // Ends in the path that the rows below ask for, in a folder outside the root "/p/", so a
    // result from the map cannot be mistaken for a joined path.
    const QUrl map = QUrl::fromLocalFile(QStringLiteral("/indexed/lib/util.dart"));
    QTest::newRow("relative below the root") << "/p/" << "src/app.js" << QUrl::fromLocalFile("/p/src/app.js");
    QTest::newRow("root without trailing slash") << "/p" << "src/app.js" << QUrl::fromLocalFile("/p/src/app.js");
    QTest::newRow("absolute path ignores the root") << "/p/" << "/abs/app.js" << QUrl::fromLocalFile("/abs/app.js");
    // The %20 must stay a blank in the file's name; treating the URL as a path would encode it a
    // second time.
    QTest::newRow("file URL as given") << "/p/" << "file:///abs/My%20App.swift"
                                       << QUrl(QStringLiteral("file:///abs/My%20App.swift"));
    QTest::newRow("no root: indexed file of that name") << "" << "lib/util.dart" << map;
    QTest::newRow("no root: no indexed file of that name") << "" << "lib/other.dart" << QUrl();
}

void tst_ChatMessagesPane::resolveDiffFileURL()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QUrl, expected);

    ChatViewModel engine;
    Window window;
    ChatMessagesPane::Inputs inputs = window.inputs(context());
    // An empty column stands for no project root at all, which is not the same as an empty URL.
    inputs.projectRootURL = root.isEmpty() ? std::optional<QUrl>() : QUrl::fromLocalFile(root);
    // Two files, so that the lookup has to pick by name and cannot just take the first.
    inputs.fileMap = {{1, QUrl::fromLocalFile(QStringLiteral("/indexed/Fruit.swift"))},
                      {2, QUrl::fromLocalFile(QStringLiteral("/indexed/lib/util.dart"))}};
    ChatMessagesPane pane(&engine, inputs);
    // QVariant-friendly empty URLs in the table become nullopt here, the value the method gives
    // for a path it cannot resolve.
    QCOMPARE(pane.resolveDiffFileURL(path), expected.isEmpty() ? std::optional<QUrl>() : std::optional<QUrl>(expected));
}

void tst_ChatMessagesPane::diffDisplayName_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");

    QTest::newRow("repository path") << "Sources/App/Main.swift" << "Main.swift";
    QTest::newRow("file URL") << "file:///p/Sources/App.swift" << "App.swift";
    QTest::newRow("folder URL") << "file:///p/Sources/" << "Sources";
    QTest::newRow("tilde") << "~/Projects/notes.md" << "notes.md";
    QTest::newRow("root") << "/" << "/";
    QTest::newRow("plain name") << "README" << "README";
}

void tst_ChatMessagesPane::diffDisplayName()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    QCOMPARE(MessageRow::diffDisplayName(file), name);
}

// Opens the menu on a bubble inside a pane and on one without a pane. Both the ticket text and the
// copied text are the raw markdown, with its asterisks.
void tst_ChatMessagesPane::bubbleMenuOffersTicketsOnlyInsideThePane()
{
    ChatViewModel engine;
    engine.appendMessage(Message::text(false, QStringLiteral("Add a **login** form")));
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.show();

    auto *bubble = child<Bubble>(&pane, QStringLiteral("messageBubble"));
    // The list of texts covers the order of the actions too, and choosing one by name shows that
    // the text reaches the window's callback.
    QCOMPARE(contextMenu(bubble, QStringLiteral("Create Ticket")), (QStringList{"Copy", "Create Ticket"}));
    QCOMPARE(window.ticketTexts, QStringList{"Add a **login** form"});

    QCOMPARE(contextMenu(bubble, QStringLiteral("Copy")), (QStringList{"Copy", "Create Ticket"}));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Add a **login** form"));

    // Outside any pane there is no action to offer.
    Bubble alone(QStringLiteral("Elsewhere"), true);
    alone.show();
    QCOMPARE(contextMenu(&alone), QStringList{"Copy"});
}

// An odd number of ``` fences means that the last block is open, so a line with a closing fence is
// added. "```a```b```" has three and gets a fourth; six backticks in a row count as two and stay
// as they are.
void tst_ChatMessagesPane::renderedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("rendered");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("one fence") << "```" << "```\n```";
    QTest::newRow("an open block") << "Look:\n```swift\nlet a = 1" << "Look:\n```swift\nlet a = 1\n```";
    QTest::newRow("two fences") << "```\ncode\n```" << "```\ncode\n```";
    QTest::newRow("three fences") << "```a```b```" << "```a```b```\n```";
    QTest::newRow("six backticks") << "``````" << "``````";
}

// Checks the rule on its own and then through a bubble, which must hand the closed text to its
// view and still return the original from text().
void tst_ChatMessagesPane::renderedText()
{
    QFETCH(QString, text);
    QFETCH(QString, rendered);
    QCOMPARE(Bubble::renderedText(text), rendered);
    // The bubble renders the closed text but keeps its own.
    Bubble bubble(text, false);
    QCOMPARE(bubble.textView()->markdown(), rendered);
    QCOMPARE(bubble.text(), text);
}

// The user's bubbles and the replies in both appearances, as each pair may put a different colour
// behind the code.
void tst_ChatMessagesPane::inlineCodeReadsInEveryBubble_data()
{
    QTest::addColumn<bool>("user");
    QTest::addColumn<bool>("dark");
    QTest::newRow("the user's, light") << true << false;
    QTest::newRow("the user's, dark") << true << true;
    QTest::newRow("a reply, light") << false << false;
    QTest::newRow("a reply, dark") << false << true;
}

// Measures contrast on what is drawn: the code's translucent background is laid over the bubble's
// real fill and compared with the ink.
void tst_ChatMessagesPane::inlineCodeReadsInEveryBubble()
{
    QFETCH(bool, user);
    QFETCH(bool, dark);
    QWidget window;
    window.setPalette(appearance(dark));
    const QString text = QStringLiteral("Run `make check` before %1").arg(QUuid::createUuid().toString());
    // Owned by the window, which deletes it. It is placed by hand because there is no layout, so
    // its available width has to be given too.
    auto *bubble = new Bubble(text, user, &window);
    bubble->setAvailableWidth(400);
    bubble->move(10, 10);
    window.resize(460, 200);
    window.show();
    runBuilds();
    // The browser does not exist until the text has been rendered, so the pointer must be waited
    // for before it is used.
    QTRY_VERIFY(bubble->textView()->textView());
    QTextBrowser *browser = bubble->textView()->textView();
    // find returns a cursor that selects the match, so its charFormat is the format of the code
    // span and not of the words around it.
    const QTextCursor code = browser->document()->find(QStringLiteral("make check"));
    QVERIFY(!code.isNull());
    const QTextCharFormat format = code.charFormat();
    QVERIFY(format.hasProperty(QTextFormat::BackgroundBrush));
    // The code's background over the bubble's colour as drawn (its top padding), against the code's text colour.
    const QColor fill = bubble->grab().toImage().pixelColor(bubble->width() / 2, Bubble::padding / 2);
    const QColor background = over(format.background().color(), fill);
    // Code without a colour of its own is drawn in the browser's text colour.
    const QColor ink = format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color()
                                                                        : browser->palette().color(QPalette::Text);
    // 4.5 is WCAG's minimum for text of normal size at level AA. The message names all three
    // colours, so a failure can be traced without running it again.
    QVERIFY2(contrast(ink, background) >= 4.5, qPrintable(QStringLiteral("%1 on %2 over %3: %4")
                                                              .arg(ink.name(), format.background().color().name(QColor::HexArgb),
                                                                   fill.name())
                                                              .arg(contrast(ink, background))));
}

// The points lie half a pixel inside the rectangle's corners, so they are inside the outline only
// where the corner is square: bottom-right for the user, bottom-left for others.
void tst_ChatMessagesPane::bubbleOutline_data()
{
    QTest::addColumn<bool>("isCurrentUser");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<bool>("inside");
    // A 20 × 20 bubble: the 16-point corners overlap but keep their radius.
    QTest::newRow("user: square bottom-right") << true << QPointF(19.5, 19.5) << true;
    QTest::newRow("user: round bottom-left") << true << QPointF(0.5, 19.5) << false;
    QTest::newRow("user: round top-left") << true << QPointF(0.5, 0.5) << false;
    QTest::newRow("user: round top-right") << true << QPointF(19.5, 0.5) << false;
    QTest::newRow("user: centre") << true << QPointF(10, 10) << true;
    QTest::newRow("other: square bottom-left") << false << QPointF(0.5, 19.5) << true;
    QTest::newRow("other: round bottom-right") << false << QPointF(19.5, 19.5) << false;
    QTest::newRow("other: round top-left") << false << QPointF(0.5, 0.5) << false;
    QTest::newRow("other: centre") << false << QPointF(10, 10) << true;
}

void tst_ChatMessagesPane::bubbleOutline()
{
    QFETCH(bool, isCurrentUser);
    QFETCH(QPointF, point);
    QFETCH(bool, inside);
    // For the top-left point the 16-point corner is centred at (16, 16). From (0.5, 0.5) that is
    // about 21.9 away, beyond the radius and so outside.
    QCOMPARE(Bubble::outline(QRectF(0, 0, 20, 20), isCurrentUser).contains(point), inside);
}

// Three ways to press: a tap, a press that moves 11 points and so ends the long press, and one
// held until it copies.
void tst_ChatMessagesPane::longPressCopies_data()
{
    QTest::addColumn<QString>("press");
    QTest::addColumn<bool>("copies");
    QTest::newRow("short") << "short" << false;
    QTest::newRow("moved beyond ten points") << "moved" << false;
    QTest::newRow("held") << "held" << true;
}

// Each press must have one effect at most: a tap opens the sheet, a long hold copies the raw
// markdown, and a moved press does neither.
void tst_ChatMessagesPane::longPressCopies()
{
    QFETCH(QString, press);
    QFETCH(bool, copies);
    const QString text = QStringLiteral("Run `make` **twice**");
    Bubble bubble(text, false);
    bubble.resize(240, 80);
    bubble.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bubble));
    // A known text on the clipboard, so that "nothing was copied" can be checked whatever earlier
    // tests left there.
    copyToClipboard(QStringLiteral("before"));

    const QPoint start(120, 40);
    QTest::mousePress(&bubble, Qt::LeftButton, {}, start);
    if (press == QLatin1String("held")) {
        // Waits with the button still down: the copy has to come when the time is up, not on
        // release.
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), text);
    } else if (press == QLatin1String("moved")) {
        // One point more than the ten a press may move and still count as held.
        QTest::mouseMove(&bubble, start + QPoint(11, 0));
        // A long press the move should have ended would copy once its time is
        // up: a timer of that time, started after the press, fires after it.
        QTimer pastTheLongPress;
        pastTheLongPress.setSingleShot(true);
        QSignalSpy past(&pastTheLongPress, &QTimer::timeout);
        pastTheLongPress.start(Bubble::longPressMilliseconds);
        QVERIFY(past.wait(10000));
        // Lets calls queued by a timer that fired still run, so a late copy would be on the
        // clipboard by the comparison.
        QVERIFY(test::waitForQueuedCalls());
    }
    // Released where the pointer is, so that the moved press does not seem to jump back to its
    // start.
    QTest::mouseRelease(&bubble, Qt::LeftButton, {}, press == QLatin1String("moved") ? start + QPoint(11, 0) : start);
    QCOMPARE(QGuiApplication::clipboard()->text(), copies ? text : QStringLiteral("before"));
    // Only a plain tap opens the sheet.
    QCOMPARE(bubble.isPresentingRenderedView(), press == QLatin1String("short"));
}

// The bubble closes the open code block for display, but the sheet, its copy button and its ticket
// button work on the text as it came. Also checks which buttons close the sheet: copying leaves it
// open, creating a ticket closes it.
void tst_ChatMessagesPane::fullSheetUsesTheRawText()
{
    // Ends inside an open swift block, which makes the raw text differ from the one the bubble
    // renders.
    const QString raw = QStringLiteral("Use this:\n```swift\nlet fruit = [\"pears\"]");
    ChatViewModel engine;
    engine.appendMessage(Message::text(false, raw));
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.resize(420, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));

    auto *bubble = child<Bubble>(&pane, QStringLiteral("messageBubble"));
    QCOMPARE(bubble->textView()->markdown(), raw + QStringLiteral("\n```"));
    QTest::mouseClick(bubble, Qt::LeftButton, {}, bubble->rect().center());
    QVERIFY(bubble->isPresentingRenderedView());
    QDialog *sheet = bubble->findChild<QDialog *>(QStringLiteral("renderedTextSheet"));
    QVERIFY(sheet);
    QTRY_VERIFY(sheet->isVisible());
    QCOMPARE(sheet->size(), QSize(500, 600));
    QCOMPARE(child<FancyTextRenderingView>(sheet, QStringLiteral("fancyTextRenderingView"))->markdown(), raw);

    copyToClipboard(QStringLiteral("before"));
    QTest::mouseClick(child<QToolButton>(sheet, QStringLiteral("copyButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), raw);
    QVERIFY(sheet->isVisible());

    // The sheet may be deleted when it closes. The guarded pointer then turns null instead of
    // dangling, and the wait below accepts either outcome.
    const QPointer<QDialog> guard(sheet);
    QTest::mouseClick(child<QToolButton>(sheet, QStringLiteral("createTicketButton")), Qt::LeftButton);
    QCOMPARE(window.ticketTexts, QStringList{raw});
    QTRY_VERIFY(!guard || !guard->isVisible());
    QVERIFY(!bubble->isPresentingRenderedView());

    // The close button closes it too.
    QTest::mouseClick(bubble, Qt::LeftButton, {}, bubble->rect().center());
    // Looked up again, since the earlier pointer may no longer be valid once the first sheet has
    // closed.
    sheet = bubble->findChild<QDialog *>(QStringLiteral("renderedTextSheet"));
    QVERIFY(sheet && bubble->isPresentingRenderedView());
    QTest::mouseClick(child<QToolButton>(sheet, QStringLiteral("closeButton")), Qt::LeftButton);
    QTRY_VERIFY(!bubble->isPresentingRenderedView());
}

// The full status is kept as the shown text in each row; only the number of visible lines is
// limited, to four.
void tst_ChatMessagesPane::bannerText_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("lines");
    QTest::newRow("nothing yet") << "" << thinking << 1;
    QTest::newRow("one line") << "Reading **Fruit.swift**" << "Reading **Fruit.swift**" << 1;
    // Blank lines make each word a paragraph of its own, so the six lines do not depend on the
    // banner's width.
    const QString six = QStringLiteral("one\n\ntwo\n\nthree\n\nfour\n\nfive\n\nsix");
    QTest::newRow("six lines show four") << six << six << 4;
    // 4000 times five characters is the 20 KB. It wraps to far more than four lines at the width
    // of 400 used below.
    const QString long_ = QStringLiteral("Reading files\n\n") + QStringLiteral("word ").repeated(4000);
    QTest::newRow("a 20 KB status shows its first four lines") << long_ << long_ << 4;
}

void tst_ChatMessagesPane::bannerText()
{
    QFETCH(QString, status);
    QFETCH(QString, shown);
    QFETCH(int, lines);
    QString composed;
    bool autoSelect = false;
    int depth = 15;
    // One message in the list, with the status set on the inputs directly, so no stream or engine
    // takes part.
    MessageListContainer::Inputs inputs = listInputs({Message::text(true, QStringLiteral("hi"))}, &composed, &autoSelect, &depth);
    inputs.isProcessingAI = true;
    inputs.streamReasoningText = status;
    MessageListContainer list(inputs);
    list.resize(400, 500);
    list.show();
    auto *banner = child<AIProcessingView>(&list, QStringLiteral("aiProcessingView"));
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->shownText(), shown);
    // Rendering can come a little after the status is set, so this waits, while shownText above is
    // right at once.
    QTRY_COMPARE(banner->renderedText(), shown);
    QCOMPARE(banner->visibleLineCount(), lines);
    auto *text = child<QTextBrowser>(banner, QStringLiteral("aiStatusText"));
    // Only the first three characters are compared, because they hold no markdown and so read the
    // same in the rendered document.
    QVERIFY(text->document()->toPlainText().startsWith(shown.left(3)));
    // The document is higher than the widget, which shows that lines were left out and not merely
    // missing from the text.
    if (lines == 4) // the rest is cut, not scrolled to
        QVERIFY(text->height() < text->document()->size().height());
}

// The header, the empty state and the transcript lie on the window colour at
// 0.8 opacity: over black, a white window colour shows as 80% grey.
void tst_ChatMessagesPane::backgroundLetsAFifthThrough()
{
    QString composed;
    bool autoSelect = false;
    int depth = 15;
    QWidget under;
    QPalette black = under.palette();
    black.setColor(QPalette::Window, Qt::black);
    under.setPalette(black);
    under.setAutoFillBackground(true);
    MessageListContainer::Inputs inputs = listInputs({}, &composed, &autoSelect, &depth);
    // A child of the black widget, so that its translucent background is painted over something
    // known.
    auto *list = new MessageListContainer(inputs, &under);
    QPalette white = list->palette();
    white.setColor(QPalette::Window, Qt::white);
    list->setPalette(white);
    under.resize(400, 500);
    list->resize(400, 500);
    under.show();
    QVERIFY(QTest::qWaitForWindowExposed(&under));
    const auto shade = [&](const QString &name) {
        auto *widget = child<QWidget>(list, name);
        // Grabs the parent and not the list: only there are both layers combined. The point two
        // pixels in from the corner lies on bare background.
        return under.grab().toImage().pixelColor(widget->mapTo(&under, QPoint(2, 2)));
    };
    for (const QString &name : {QStringLiteral("contextHeader"), QStringLiteral("noMessagesLabel")}) {
        const QColor seen = shade(name);
        // 0.8 * 255 = 204 for white over black, with two steps of room for rounding. Equal red and
        // blue rule out a tint between the two.
        QVERIFY2(qAbs(seen.red() - 204) <= 2 && seen.red() == seen.blue(), qPrintable(name + ": " + seen.name()));
    }
    // The first message replaces the empty notice with the transcript, whose background must let
    // the same share through.
    inputs.messages = {Message::text(true, QStringLiteral("hi"))};
    QVERIFY(list->render(inputs));
    QScrollArea *transcript = child<QScrollArea>(list, QStringLiteral("messageTranscript"));
    const QColor seen = under.grab().toImage().pixelColor(transcript->viewport()->mapTo(&under, QPoint(2, 2)));
    QVERIFY2(qAbs(seen.red() - 204) <= 2, qPrintable(seen.name()));
}

// Presses Escape before, during and after a turn; only the press during it may call onCancel.
void tst_ChatMessagesPane::escapeCancelsOnlyWhileTheBannerShows()
{
    QString composed;
    bool autoSelect = false;
    int depth = 15;
    int cancels = 0;
    MessageListContainer::Inputs inputs = listInputs({Message::text(true, QStringLiteral("hi"))}, &composed, &autoSelect, &depth);
    inputs.onCancel = [&] { ++cancels; };
    MessageListContainer list(inputs);
    list.show();
    list.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&list));

    QTest::keyClick(&list, Qt::Key_Escape);
    // The cancel comes a moment after the key, so a count read at once would be zero even if
    // Escape had been taken. Running the queued calls first makes the check mean something.
    QVERIFY(test::waitForQueuedCalls());
    QCOMPARE(cancels, 0);

    inputs.isProcessingAI = true;
    QVERIFY(list.render(inputs));
    QTest::keyClick(&list, Qt::Key_Escape);
    // Waits for the button's delayed click. The last check below still expects 1, so the press
    // after the turn must add nothing.
    QTRY_COMPARE(cancels, 1);

    inputs.isProcessingAI = false;
    QVERIFY(list.render(inputs));
    QTest::keyClick(&list, Qt::Key_Escape);
    QVERIFY(test::waitForQueuedCalls());
    QCOMPARE(cancels, 1);
}

// Feeds 200 growing statuses to a transcript of 500 rows and compares global work counters. The
// status must touch only the banner, and the reply that follows must build one row and one text.
void tst_ChatMessagesPane::streamedStatusRebuildsNoRow()
{
    QList<Message> messages;
    for (int i = 0; i < 500; ++i)
        messages.append(Message::text(i % 2 == 0, QStringLiteral("Message %1 with `code` and **bold**").arg(i)));
    QString composed;
    bool autoSelect = true;
    int depth = 15;
    MessageListContainer::Inputs inputs = listInputs(messages, &composed, &autoSelect, &depth);
    MessageListContainer list(inputs);
    list.resize(420, 600);
    list.show();
    // All older rows must exist and be rendered before the counters are read, or their own
    // building would be counted as caused by the status.
    QTRY_VERIFY_WITH_TIMEOUT(!list.listView()->isBuilding(), waitMs);
    runBuilds();

    // The counters run through the whole process, so only differences from these readings mean
    // anything.
    const quint64 rowsBefore = workCounts::of(CountedWork::messageRows);
    const quint64 buildsBefore = workCounts::of(CountedWork::fancyTextBuilds);
    const quint64 bannerBuildsBefore = workCounts::of(CountedWork::markdownDocuments);
    inputs.isProcessingAI = true;
    QString status;
    for (int i = 0; i < 200; ++i) {
        status += QStringLiteral("step %1 ").arg(i);
        inputs.streamReasoningText = status;
        // Each status is longer than the one before, so each render has something to show and must
        // say so.
        QVERIFY(list.render(inputs));
    }
    runBuilds();
    QCOMPARE(workCounts::of(CountedWork::messageRows), rowsBefore);
    QCOMPARE(workCounts::of(CountedWork::fancyTextBuilds), buildsBefore);
    // Rendered at most 30 times a second, ending on the latest text.
    auto *banner = child<AIProcessingView>(&list, QStringLiteral("aiProcessingView"));
    QCOMPARE(banner->shownText(), status);
    QTRY_COMPARE(banner->renderedText(), status);
    // One document for each status would make 200; fewer means that statuses arriving close
    // together were merged.
    QVERIFY(workCounts::of(CountedWork::markdownDocuments) - bannerBuildsBefore < 200);

    inputs.isProcessingAI = false;
    inputs.messages.append(Message::text(false, QStringLiteral("The **reply**")));
    QVERIFY(list.render(inputs));
    runBuilds();
    // One more than before, for the reply alone, though ending the turn also changes the banner
    // and the composer.
    QCOMPARE(workCounts::of(CountedWork::messageRows), rowsBefore + 1);
    QCOMPARE(workCounts::of(CountedWork::fancyTextBuilds), buildsBefore + 1);
    QCOMPARE(list.listView()->scrolledID(), std::optional<QUuid>(inputs.messages.last().id));
    QScrollBar *bar = child<QScrollArea>(&list, QStringLiteral("messageTranscript"))->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
}

// Older rows are built after the list has opened. The rows cover what may happen in that time:
// nothing, a full turn, or a scroll by the user.
void tst_ChatMessagesPane::longTranscriptOpensAtItsEnd_data()
{
    QTest::addColumn<QString>("meanwhile"); // what happens while the older rows are built
    QTest::newRow("nothing") << QString();
    QTest::newRow("a reply streams in") << QStringLiteral("reply");
    QTest::newRow("the user scrolls up") << QStringLiteral("scroll");
}

// Checks the first screen of a list of 300 messages, lets one of the three things happen, then
// waits for the rest of the rows and checks that order and position came out right.
void tst_ChatMessagesPane::longTranscriptOpensAtItsEnd()
{
    QFETCH(QString, meanwhile);
    QList<Message> messages;
    for (int i = 0; i < 300; ++i)
        messages.append(Message::text(i % 2 == 0, QStringLiteral("Message %1 with `code` and **bold** %2").arg(i).arg(QUuid::createUuid().toString())));
    QString composed;
    bool autoSelect = false;
    int depth = 15;
    MessageListContainer::Inputs inputs = listInputs(messages, &composed, &autoSelect, &depth);
    MessageListContainer list(inputs);
    list.resize(420, 600);
    list.show();
    // Runs the pending layout only and no full turn of the event loop, so the first screen can be
    // looked at before more rows are built.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    MessagesListView *view = list.listView();
    QScrollBar *bar = child<QScrollArea>(&list, QStringLiteral("messageTranscript"))->verticalScrollBar();

    // The first frame: the newest screen of rows, in order, at the bottom.
    QVERIFY(view->isBuilding());
    const QList<MessageRow *> first = rows(&list);
    // Loose limits: enough rows to fill a screen, but far fewer than 300, which shows that the
    // rest was put off.
    QVERIFY2(first.size() > 5 && first.size() < 100, qPrintable(QString::number(first.size())));
    // The rows must be the end of the list. With 12 rows, for example, they are messages 288 to
    // 299.
    QCOMPARE(messagesOf(first), messages.mid(messages.size() - first.size()));
    QCOMPARE(hiddenRows(&list), 0);
    QVERIFY(atBottom(bar));

    QPointer<MessageRow> topRow;
    int topRowAt = 0;
    if (meanwhile == QLatin1String("reply")) {
        // As the engine does: the question, the status while it streams, the reply.
        inputs.messages.append(Message::text(true, QStringLiteral("What is new?")));
        inputs.isProcessingAI = true;
        QVERIFY(list.render(inputs));
        inputs.streamReasoningText = QStringLiteral("Reading the orchard.");
        QVERIFY(list.render(inputs));
        inputs.streamReasoningText.clear();
        inputs.isProcessingAI = false;
        inputs.messages.append(Message::text(false, QStringLiteral("The **pears** are new.")));
        QVERIFY(list.render(inputs));
        QVERIFY(view->isBuilding());
        // The start is counted from the 300 original messages, so the two new ones are included.
        // With 12 first rows, mid(288) of 302 messages gives 14: those 12, the question and the
        // reply, and no older row yet.
        QCOMPARE(messagesOf(rows(&list)), inputs.messages.mid(messages.size() - first.size()));
    } else if (meanwhile == QLatin1String("scroll")) {
        // Leaving the bottom should make the view hold its place while rows are added above.
        bar->setValue(bar->maximum() / 2);
        QWidget *viewport = child<QScrollArea>(&list, QStringLiteral("messageTranscript"))->viewport();
        QWidget *rowsWidget = child<QWidget>(&list, QStringLiteral("messageRows"));
        // Finds the row at the top of the view: the first whose lower edge lies below the scroll
        // position, measured in the coordinates of the widget that holds the rows.
        for (MessageRow *row : first) {
            if (row->mapTo(rowsWidget, QPoint(0, row->height())).y() > bar->value()) {
                topRow = row;
                break;
            }
        }
        QVERIFY(topRow);
        // Kept relative to the viewport, because the scroll value itself has to change as rows
        // come in above.
        topRowAt = topRow->mapTo(viewport, QPoint()).y();
    }

    // The rest, a slice per turn: the same rows as the messages, in order.
    QTRY_VERIFY_WITH_TIMEOUT(!view->isBuilding(), waitMs);
    // The rows can all exist while some still show placeholders, and their heights change when the
    // text comes, so this is a wait of its own.
    QTRY_COMPARE_WITH_TIMEOUT(placeholdersShown(&list), 0, waitMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(messagesOf(rows(&list)), inputs.messages);
    QCOMPARE(hiddenRows(&list), 0);
    if (meanwhile == QLatin1String("scroll")) {
        // Rows came above and grew there: the row at the top of the view stayed.
        QWidget *viewport = child<QScrollArea>(&list, QStringLiteral("messageTranscript"))->viewport();
        QVERIFY(topRow);
        // Rows added above must be made up for by the scroll value, so that what the user reads
        // does not move.
        QTRY_COMPARE(topRow->mapTo(viewport, QPoint()).y(), topRowAt);
        QVERIFY(!atBottom(bar));
    } else {
        QTRY_VERIFY(atBottom(bar));
        if (meanwhile == QLatin1String("reply"))
            QCOMPARE(view->scrolledID(), std::optional<QUuid>(inputs.messages.last().id));
    }
}

// Records the widths each bubble is laid out at.
class BubbleWidths : public QObject
{
public:
    // Sets, so being laid out twice at the same width counts once and only a change of width adds
    // an entry. The pointers serve as keys and are not followed.
    QHash<QObject *, QSet<int>> widths;

protected:
    // Installed on the application, it sees the events of all objects and picks the bubbles by
    // name. Returning false lets each event go on to its receiver.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched->objectName() == QLatin1String("messageBubble"))
            widths[watched].insert(static_cast<QResizeEvent *>(event)->size().width());
        return false;
    }
};

// Shapes that need few or many rows to fill them, and widths at which the answers wrap
// differently.
void tst_ChatMessagesPane::longTranscriptsFirstScreenFillsTheView_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("the chat column") << QSize(420, 600);
    QTest::newRow("tall and narrow") << QSize(300, 1000);
    QTest::newRow("wide and low") << QSize(760, 330);
}

// The first screen must be right without a second pass: no gap at the top, and no bubble laid out
// at one width and then again at another.
void tst_ChatMessagesPane::longTranscriptsFirstScreenFillsTheView()
{
    QFETCH(QSize, size);
    // Rows of unlike heights: one-line questions, answers of several lines.
    QList<Message> messages;
    for (int i = 0; i < 200; ++i) {
        // Makes each text unique, so that no row can use a rendering or height from an earlier
        // size.
        const QString salt = QUuid::createUuid().toString();
        messages.append(i % 2 == 0 ? Message::text(true, QStringLiteral("Question %1 %2").arg(i).arg(salt))
                                   : Message::text(false, QStringLiteral("## Answer %1\n\nIt plans the rounds %2.\nAnd more.").arg(i).arg(salt)));
    }
    QString composed;
    bool autoSelect = false;
    int depth = 15;
    MessageListContainer::Inputs inputs = listInputs(messages, &composed, &autoSelect, &depth);
    MessageListContainer list(inputs);
    BubbleWidths bubbles;
    // In place before the list is sized and shown, or the first resize events would be missed. It
    // is removed right after the first layout, so that later building is not recorded.
    qApp->installEventFilter(&bubbles);
    list.resize(size);
    list.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    qApp->removeEventFilter(&bubbles);

    // The first frame: the newest rows, as many as reach the top of the
    // view and in their places, each laid out at the one width it keeps.
    QScrollArea *transcript = child<QScrollArea>(&list, QStringLiteral("messageTranscript"));
    const QList<MessageRow *> first = rows(&list);
    QVERIFY(list.listView()->isBuilding());
    QVERIFY(!first.isEmpty());
    QCOMPARE(messagesOf(first), messages.mid(messages.size() - first.size()));
    QCOMPARE(hiddenRows(&list), 0);
    QVERIFY(atBottom(transcript->verticalScrollBar()));
    // The oldest row shown must begin at or above the top edge of the view. A positive value would
    // be an empty strip as high as that value.
    QVERIFY2(first.first()->mapTo(transcript->viewport(), QPoint()).y() <= 0,
             qPrintable(QStringLiteral("%1 rows leave the top of the view empty").arg(first.size())));
    for (auto width = bubbles.widths.cbegin(); width != bubbles.widths.cend(); ++width)
        QVERIFY2(width->size() == 1, qPrintable(QStringLiteral("a bubble laid out at %1 widths %2").arg(width->size()).arg(QDebug::toString(*width))));
    // As many bubbles were laid out as there are rows on the first screen, so none was made just
    // to be measured and then dropped.
    QCOMPARE(bubbles.widths.size(), first.size());
}

void tst_ChatMessagesPane::screenshotOfAConversation_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Builds a conversation with headings, code, a table, a quote, lists and diffs, then takes a
// picture while a reply is under way. The checks before the picture make sure that nothing is half
// drawn.
void tst_ChatMessagesPane::screenshotOfAConversation()
{
    QFETCH(bool, dark);
    // The long delay keeps the status on the banner while the picture is prepared.
    m_backend.enqueueReply(QStringLiteral("POST"), streamRoute,
                           llmStream({llmEvent("reasoning", "delta", "Looking at the **orchard** code."),
                                     llmEvent("content", "delta", "Done"), llmEvent("complete"), sseEvent("[DONE]")},
                                    3000ms));
    ChatViewModel engine;
    engine.appendMessage(Message::text(true, QStringLiteral("Which files handle fruit?")));
    engine.appendMessage(Message::text(false, QStringLiteral(
        "## Fruit handling\n\n"
        "`Fruit.swift` lists the fruit of the orchard; the harvest code reads it when it plans the picking rounds.\n\n"
        "```swift\nlet fruit = [\"apples\", \"oranges\"]\nprint(fruit.count)\n```\n\n"
        "| File | Role |\n|------|------|\n| Fruit.swift | the list |\n| Harvest.swift | the rounds |\n| Orchard.swift | the trees |\n\n"
        "> Pears are not listed yet.\n\n"
        "- add pears\n  - in season order\n- re-plan the rounds")));
    engine.appendMessage(Message::make(false, Message::Content::gitDiff(QStringLiteral("Sources/Fruit.swift"), 12, 3)));
    engine.appendMessage(Message::make(true, Message::Content::gitDiff(
                                            QStringLiteral("Sources/Orchard/HarvestSchedulingCoordinatorViewController.swift"), 0, 0)));
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    // Set before the pane is shown, so the first rendering already uses these colours.
    pane.setPalette(appearance(dark));
    pane.resize(480, 900);
    pane.show();
    runBuilds();

    type(child<QPlainTextEdit>(&pane, QStringLiteral("messageComposer")), QStringLiteral("Add pears, please"), true);
    QTRY_COMPARE_WITH_TIMEOUT(statusText(&pane), thinking + "Looking at the **orchard** code.", waitMs);
    // The status text arrives first and is drawn later; the picture needs the drawn one.
    QTRY_COMPARE(child<AIProcessingView>(&pane, QStringLiteral("aiProcessingView"))->renderedText(), statusText(&pane));
    runBuilds();
    QVERIFY(test::waitForQueuedCalls());
    // The four messages appended above and the question just sent. The reply has not come yet.
    QCOMPARE(rows(&pane).size(), 5);
    QVERIFY(!child<Bubble>(&pane, QStringLiteral("messageBubble"))->textView()->isShowingPlaceholder());
    maybeSaveScreenshot(&pane, dark ? QStringLiteral("chat-messages-pane-dark.png") : QStringLiteral("chat-messages-pane.png"));
    // Ends the turn that is still running, so it does not go on while the pane and the engine are
    // destroyed.
    engine.cancelCurrentRequest(context());
}

namespace {

// Lets markdown builds and the layout passes they start run to the end.
void settleLayout()
{
    // True while a list still has rows to add or a markdown build is queued. Both are asked,
    // because new rows bring new builds with them.
    const auto building = [] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            for (const MessagesListView *list : window->findChildren<MessagesListView *>()) {
                if (list->isBuilding())
                    return true;
            }
        }
        return pendingMarkdownBuilds() > 0;
    };
    // On a timeout this returns from the helper only. The test is marked as failed, but its caller
    // goes on.
    QTRY_VERIFY_WITH_TIMEOUT(!building(), waitMs);
    // A finished build changes heights, the layout that follows can change widths, and those can
    // queue builds again. A few rounds let such a chain die out.
    for (int i = 0; i < 5; ++i) {
        runBuilds();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The bubbles whose right edge lies beyond the transcript's visible width.
QStringList bubblesPastTheEdge(QWidget *pane)
{
    // Returns one line of text for each problem, with its measurements, so that a test can report
    // them together. An empty list means that everything fits.
    auto *transcript = child<QScrollArea>(pane, QStringLiteral("messageTranscript"));
    QWidget *viewport = transcript->viewport();
    QStringList past;
    // The rows as a whole are checked first: if their widget is wider than the viewport, part of
    // it is out of sight even if each bubble fits its row.
    if (transcript->widget()->width() > viewport->width())
        past.append(QStringLiteral("the rows: %1 wide in %2").arg(transcript->widget()->width()).arg(viewport->width()));
    for (MessageRow *row : rows(pane)) {
        for (QWidget *bubble : row->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^(messageBubble|gitDiffBubble)$")))) {
            // Mapped to the viewport, so margins and nesting inside the row are included.
            const int right = bubble->mapTo(viewport, QPoint(bubble->width(), 0)).x();
            if (right > viewport->width())
                past.append(QStringLiteral("%1: right edge %2 of %3").arg(rowText(row).left(30).simplified()).arg(right).arg(viewport->width()));
        }
        // A text, table or code line wider than its bubble scrolls inside it, all of it in reach.
        auto *bubble = row->findChild<Bubble *>(QStringLiteral("messageBubble"));
        // Null for a diff row, which has no text bubble, and for a text that has not been
        // rendered; both are passed over.
        QTextBrowser *text = bubble ? bubble->textView()->textView() : nullptr;
        if (!text)
            continue;
        // How far the text runs past its view. A document 400.2 wide in a viewport of 280 gives
        // 401 - 280 = 121, so the side bar must reach at least 120.
        const int overflow = int(std::ceil(text->document()->size().width())) - text->viewport()->width();
        QScrollBar *side = bubble->sideScrollBar();
        // A hidden bar gives no reach, whatever its range says. isVisibleTo asks only up to the
        // bubble, so it does not matter whether the window itself is shown.
        const int reach = side->isVisibleTo(bubble) ? side->maximum() : 0;
        // One pixel of room for the rounding up above.
        if (overflow > reach + 1)
            past.append(QStringLiteral("%1: text %2 wide in %3, scrolls %4").arg(rowText(row).left(30).simplified())
                            .arg(text->document()->size().width()).arg(text->viewport()->width()).arg(reach));
        // A bar with the right range is of no use if the text does not follow it, so it is moved
        // to its end and the text's own position compared. The bar stays there, and a later
        // screenshot shows the end of the line.
        if (reach > 0) {
            side->setValue(side->maximum());
            if (text->horizontalScrollBar()->value() != side->maximum())
                past.append(QStringLiteral("%1: scrolled to %2 of %3").arg(rowText(row).left(30).simplified())
                                .arg(text->horizontalScrollBar()->value()).arg(side->maximum()));
        }
    }
    return past;
}

} // namespace

// Each text is put behind 18 short messages, so the transcript needs a vertical scroll bar, which
// takes width from the rows. Rows with 700 and 320 narrow the pane after the first layout.
void tst_ChatMessagesPane::bubblesStayWithinANarrowTranscript_data()
{
    QTest::addColumn<QStringList>("texts"); // "me:" marks the user's
    QTest::addColumn<int>("firstWidth");
    QTest::addColumn<int>("width");
    const QString notice = QStringLiteral("Created ticket 'Greet by name' from suggestion.");
    const QString processing = QStringLiteral("me:Now Processing: Greet by name\n\nPrint \"Hello, NAME!\" with the name given "
                                              "as the first argument, \"world\" without one.");
    QStringList many;
    for (int i = 0; i < 6; ++i)
        many << notice << processing << QStringLiteral("Moved 'Greet by name' to Work Queue.");
    // Six columns, more than fit side by side at 320 pixels.
    const QString table = QStringLiteral("| File | Change | Reason | Owner | Reviewer | Status |\n|---|---|---|---|---|---|\n"
                                         "| hello.c | greet the name given as the first argument | requested | maintainers | integration | completed |\n"
                                         "| build.sh | unchanged | nothing to do | build | nobody | unchanged |\n");
    const QString code = QStringLiteral("```c\nconst char *name = argc > 1 ? argv[1] : \"world\"; printf(\"Hello, %s!\\n\", name); return 0;\n```");
    const QString longWord = QStringLiteral("See https://example.com/a/very/long/path/that/has/no/spaces/in/it/at/all/index.html");
    QTest::newRow("a scroll bar appears") << many << 320 << 320;
    QTest::newRow("the pane narrows") << many << 700 << 320;
    QTest::newRow("a wide table") << (QStringList(many) << table) << 320 << 320;
    QTest::newRow("a wide table, the pane narrows") << (QStringList(many) << table) << 700 << 320;
    QTest::newRow("a long code line") << (QStringList(many) << code) << 320 << 320;
    QTest::newRow("a long word") << (QStringList(many) << longWord << (QStringLiteral("me:") + longWord)) << 320 << 320;
}

// Fills the pane, lets it settle at the first width, resizes it and settles again, then looks for
// anything cut off at the right edge.
void tst_ChatMessagesPane::bubblesStayWithinANarrowTranscript()
{
    QFETCH(QStringList, texts);
    QFETCH(int, firstWidth);
    QFETCH(int, width);
    ChatViewModel engine;
    for (const QString &text : texts) {
        const bool user = text.startsWith(QLatin1String("me:"));
        // The three characters of "me:" are a mark of the table and are not part of the message.
        engine.appendMessage(Message::text(user, user ? text.mid(3) : text));
    }
    engine.appendMessage(Message::make(false, Message::Content::gitDiff(QStringLiteral("hello.c"), 3, 2)));
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.resize(firstWidth, 700);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    settleLayout();
    // The same size again does nothing, so rows with equal widths test the appearing scroll bar
    // alone.
    pane.resize(width, 700);
    settleLayout();
    QScrollBar *bar = child<QScrollArea>(&pane, QStringLiteral("messageTranscript"))->verticalScrollBar();
    // Makes sure that the vertical bar is really needed; without it the test would not cover the
    // width it takes away.
    QVERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const QStringList past = bubblesPastTheEdge(&pane);
    QVERIFY2(past.isEmpty(), qPrintable(past.join(QStringLiteral("; "))));
    // The row's name with hyphens for blanks, so "a wide table" is saved as
    // chat-narrow-a-wide-table.png.
    maybeSaveScreenshot(&pane, QStringLiteral("chat-narrow-%1.png").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
}

void tst_ChatMessagesPane::longWordsWrapWithinTheBubble_data()
{
    QTest::addColumn<QString>("text"); // "me:" marks the user's
    QTest::addColumn<bool>("scrolls");
    // Joined by underscores, so it has no blanks to wrap at and is wider than a bubble in a pane
    // of 320 pixels.
    const QString title = QStringLiteral("Greet_every_visitor_by_the_name_given_on_the_command_line_or_world");
    QTest::newRow("a long title in a notice") << QStringLiteral("Moved '%1' to Backlog.").arg(title) << false;
    QTest::newRow("the user's long word") << QStringLiteral("me:") + title << false;
    // Code keeps its lines and scrolls sideways.
    QTest::newRow("a long code line") << QStringLiteral("```\n%1();\n```").arg(title) << true;
}

// A word wider than its bubble breaks where it must, as a line of code does not.
void tst_ChatMessagesPane::longWordsWrapWithinTheBubble()
{
    // Compares the side bar and the measured overflow with what the row expects, so the two must
    // also agree with each other.
    QFETCH(QString, text);
    QFETCH(bool, scrolls);
    ChatViewModel engine;
    const bool user = text.startsWith(QLatin1String("me:"));
    engine.appendMessage(Message::text(user, user ? text.mid(3) : text));
    Window window;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.resize(320, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    settleLayout();
    auto *bubble = child<Bubble>(&pane, QStringLiteral("messageBubble"));
    // Available without a wait because settleLayout has already run the builds.
    QTextBrowser *browser = bubble->textView()->textView();
    QVERIFY(browser);
    QCOMPARE(bubble->sideScrollBar()->isVisibleTo(bubble), scrolls);
    const int overflow = int(std::ceil(browser->document()->size().width())) - browser->viewport()->width();
    // One pixel is allowed, since the document's width is rounded up.
    QCOMPARE(overflow > 1, scrolls);
    // More than two lines high, so the long word was broken and not cut off at the edge.
    if (!scrolls) // the text's last words are on screen, past a line break
        QVERIFY(browser->document()->size().height() > browser->fontMetrics().height() * 2);
    maybeSaveScreenshot(&pane, QStringLiteral("chat-long-word-%1.png").arg(QTest::currentDataTag()).replace(u' ', u'-'));
}

// At 300 pixels the placeholder needs more than one line, at 900 it fits on one, with either
// wording.
void tst_ChatMessagesPane::placeholderFitsTheComposer_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("autoSelect");
    QTest::addColumn<bool>("fitsOneLine");
    QTest::newRow("narrow") << 300 << false << false;
    QTest::newRow("narrow, auto-including") << 300 << true << false;
    QTest::newRow("wide") << 900 << false << true;
    QTest::newRow("wide, auto-including") << 900 << true << true;
}

// The placeholder must be whole in each state: at first, after a long text was deleted, while the
// model works and after the reply. The box grows for it and shrinks again once there is text.
void tst_ChatMessagesPane::placeholderFitsTheComposer()
{
    QFETCH(int, width);
    QFETCH(bool, autoSelect);
    QFETCH(bool, fitsOneLine);
    ChatViewModel engine;
    Window window;
    window.autoSelect = autoSelect;
    ChatMessagesPane pane(&engine, window.inputs(context()));
    pane.resize(width, 500);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    settleLayout();
    auto *composer = child<QPlainTextEdit>(&pane, QStringLiteral("messageComposer"));
    auto *placeholder = child<QLabel>(&pane, QStringLiteral("composerPlaceholder"));
    // 15 is the depth a new Window starts with.
    QCOMPARE(placeholder->text(), MessageInputView::placeholderText(autoSelect, 15));
    // Shown whole where the text begins, inside the editor.
    const auto verifyPlaceholderFits = [composer, placeholder] {
        // Used as a lambda so that each state runs the same checks. A failure returns from the
        // lambda and marks the test as failed, but the steps after the call still run.
        QVERIFY(placeholder->isVisible());
        // The editor's viewport in the coordinates of the label's parent, which geometry() uses as
        // well; otherwise the two rectangles could not be compared.
        const QRect room(composer->viewport()->mapTo(placeholder->parentWidget(), QPoint(0, 0)), composer->viewport()->size());
        const QRect shown = placeholder->geometry();
        // Lying inside the editor is not enough: a label lower than heightForWidth asks for would
        // have its last lines cut off.
        QVERIFY2(room.contains(shown) && shown.height() >= placeholder->heightForWidth(shown.width()),
                 qPrintable(QStringLiteral("shown %1 x %2 needs %3 high, room %4 x %5").arg(shown.width()).arg(shown.height())
                                .arg(placeholder->heightForWidth(shown.width())).arg(room.width()).arg(room.height())));
        QCOMPARE(composer->verticalScrollBar()->value(), 0);
    };
    verifyPlaceholderFits();
    // A long text, then emptied: the placeholder is whole again, not scrolled.
    type(composer, QStringLiteral("Sort the fruit by season, then by colour, then by the orchard they come from, "
                                  "and list the rest at the end. ").repeated(4), false);
    // Deleted with keys, as a user would, so the editor goes from its scrolled and grown state
    // back to empty by its normal path.
    QTest::keyClick(composer, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(composer, Qt::Key_Backspace);
    QVERIFY(composer->toPlainText().isEmpty());
    settleLayout();
    verifyPlaceholderFits();
    if (!autoSelect)
        return; // sending asks for files first
    // Sent with Return, the engine empties it; it shows whole while the model works too.
    m_backend.setReply(QStringLiteral("POST"), streamRoute,
                       llmStream({llmEvent("content", "delta", "Rockets"), llmEvent("complete"), sseEvent("[DONE]")}, 800ms));
    type(composer, QStringLiteral("Tell me about rockets"), true);
    QTRY_VERIFY(composer->toPlainText().isEmpty());
    // The turn must be running when the placeholder is checked, and the delay in the reply leaves
    // time for that.
    QTRY_VERIFY_WITH_TIMEOUT(engine.isProcessingAI(), waitMs);
    settleLayout();
    maybeSaveScreenshot(&pane, QStringLiteral("composer-%1-busy.png").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    verifyPlaceholderFits();
    // After the turn the composer is enabled again, which must not leave the placeholder cut off
    // or scrolled.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isProcessingAI(), waitMs);
    settleLayout();
    verifyPlaceholderFits();
    // Typing takes the box back to the text's own height.
    const int withPlaceholder = composer->height();
    maybeSaveScreenshot(&pane, QStringLiteral("composer-%1.png").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    type(composer, QStringLiteral("Hi"), false);
    QVERIFY(!placeholder->isVisible());
    // With a placeholder of one line, the box for "Hi" is just as high. In the narrow pane the
    // placeholder takes several lines, so the box must become lower once it is gone.
    if (fitsOneLine)
        QCOMPARE(composer->height(), withPlaceholder);
    else
        QVERIFY(composer->height() < withPlaceholder);
}

// The include of the .moc below is needed because the class with Q_OBJECT is defined in a .cpp;
// without it the meta-object code would be missing when linking.
DOVERAZ_TEST_MAIN(tst_ChatMessagesPane)
#include "tst_ChatMessagesPane.moc"
