#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Views/ChatTextEditPane.h"
#include "Doveraz/Chat/Views/ConversationHistoryView.h"
#include "Doveraz/Chat/Views/FancyTextRenderingView.h"
#include "Doveraz/Chat/Views/MessageBubble.h"
#include "Doveraz/Chat/Engine/CodeDocument.h"
#include "Doveraz/Editor/CodeTextView.h"
#include "Doveraz/Editor/EditorTheme.h"
#include "Doveraz/Editor/LightweightCodeEditor.h"
#include "Doveraz/Editor/SourceCodeEditorView.h"
#include "Doveraz/Editor/SwiftSyntaxLexer.h"
#include "Doveraz/Model/DoverazModelContainer.h"
#include "Doveraz/Model/LLMConversationMessage.h"
#include "Doveraz/Model/Project.h"
#include "Platform/Foundation/Console.h"
#include "Platform/Persistence/ModelContainer.h"
#include "Platform/Persistence/ModelContext.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest/QtTest>

#include <memory>

using namespace doveraz;

// The conversation history over a real store, the bubbles' roles, and the
// editor pane's folder test and the colours it draws in.
class tst_ChatWindowHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void roles_data();
    void roles();
    void timeHasNoDate();
    void historyAcrossProjectsInDateOrderWithALiveInsert();
    void scrollToTheNewestIsAnimated();
    void emptyHistoryScrollsNowhere();
    void sheetOpensAtReadingSize();
    void injectedSortOrder();
    void failedReadIsReported();
    void isFolder_data();
    void isFolder();
    void editorTheme_data();
    void editorTheme();

private:
    LLMConversationMessage *store(const QString &text, const QString &role, const QDateTime &sent, Project *project)
    {
        auto *message = new LLMConversationMessage(QStringLiteral("gemini-3.1-pro-preview"), text, role, sent,
                                                   std::nullopt, nullptr);
        m_context->insert(message);
        message->setParent(project);
        return message;
    }
    // Written when it returns: the main context leaves a save pending while
    // the store is busy (the log restart after a checkpoint), and the sheet
    // reads what is stored.
    void saveNow() { test::waitFor(m_context->saveWhenStoreIsFree()); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ModelContainer> m_container;
    ModelContext *m_context = nullptr;
};

void tst_ChatWindowHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_container = makeDoverazModelContainer(m_dir->filePath(QStringLiteral("store.sqlite")));
    m_context = &m_container->mainContext();
}

void tst_ChatWindowHistory::cleanup()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_context = nullptr;
    m_container.reset();
    m_dir.reset();
}

void tst_ChatWindowHistory::roles_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<int>("expected");
    QTest::newRow("user") << "user" << int(MessageBubble::Role::user);
    QTest::newRow("assistant") << "assistant" << int(MessageBubble::Role::assistant);
    QTest::newRow("system") << "system" << int(MessageBubble::Role::system);
    QTest::newRow("upper-case Assistant") << "Assistant" << int(MessageBubble::Role::user);
    QTest::newRow("developer") << "developer" << int(MessageBubble::Role::user);
    QTest::newRow("empty") << "" << int(MessageBubble::Role::user);
}

void tst_ChatWindowHistory::roles()
{
    QFETCH(QString, role);
    QFETCH(int, expected);
    const auto shown = MessageBubble::Role(expected);
    QCOMPARE(MessageBubble::roleOf(role), shown);

    QWidget frame;
    auto *layout = new QHBoxLayout(&frame);
    auto *bubble = new MessageBubble({QUuid::createUuid(), QStringLiteral("**Sort** the fruit"), role,
                                      QDateTime::currentDateTime()},
                                     &frame);
    layout->addWidget(bubble);
    frame.resize(600, 200);
    frame.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    const bool user = shown == MessageBubble::Role::user;
    // The user's text is plain and selectable at the trailing edge, a reply markdown at the leading edge.
    QCOMPARE(bubble->plainText() != nullptr, user);
    QCOMPARE(bubble->textView() != nullptr, !user);
    if (user) {
        QCOMPARE(bubble->plainText()->text(), QStringLiteral("**Sort** the fruit"));
        QVERIFY(bubble->plainText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
    QWidget *icon = bubble->findChild<QWidget *>(user ? QStringLiteral("userIcon") : QStringLiteral("cpuIcon"));
    QVERIFY(icon);
    QWidget *background = bubble->findChild<QWidget *>(QStringLiteral("bubbleBackground"));
    QCOMPARE(icon->x() > background->x(), user);
}

void tst_ChatWindowHistory::timeHasNoDate()
{
    const QDateTime monday(QDate(2026, 12, 14), QTime(9, 41));
    const QDateTime friday(QDate(2026, 12, 18), QTime(9, 41));
    QCOMPARE(MessageBubble::timeText(monday), MessageBubble::timeText(friday));
    QVERIFY(!MessageBubble::timeText(monday).contains(QStringLiteral("2026")));
    QVERIFY(MessageBubble::timeText(monday).contains(QStringLiteral("41")));
    // Hour and minute only: the seconds of two times in one minute do not show.
    QCOMPARE(MessageBubble::timeText(monday), MessageBubble::timeText(monday.addSecs(30)));
}

void tst_ChatWindowHistory::historyAcrossProjectsInDateOrderWithALiveInsert()
{
    ViewAnimation::setEnabled(false);
    auto *fruit = new Project(QUuid::createUuid(), QStringLiteral("Fruit"), QStringLiteral("file:///work/fruit/"));
    auto *rockets = new Project(QUuid::createUuid(), QStringLiteral("Rockets"), QStringLiteral("file:///work/rockets/"));
    m_context->insert(fruit);
    m_context->insert(rockets);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    // Stored out of date order, the two projects interleaved.
    store(QStringLiteral("rockets 3"), QStringLiteral("assistant"), start.addSecs(30), rockets);
    store(QStringLiteral("fruit 1"), QStringLiteral("user"), start.addSecs(10), fruit);
    store(QStringLiteral("fruit 4"), QStringLiteral("system"), start.addSecs(40), fruit);
    store(QStringLiteral("rockets 2"), QStringLiteral("user"), start.addSecs(20), rockets);
    for (int i = 0; i < 40; ++i)
        store(QStringLiteral("filler %1\n\nwith a second paragraph").arg(i, 2, 10, QLatin1Char('0')),
              QStringLiteral("assistant"), start.addSecs(100 + i), i % 2 ? fruit : rockets);
    saveNow();

    ConversationHistoryView history(*m_context);
    history.resize(700, 500);
    history.show();
    QVERIFY(QTest::qWaitForWindowExposed(&history));
    // Read on the store's worker: the rows come in after the sheet shows.
    QTRY_COMPARE(history.rowCount(), 44);
    const QList<MessageBubble::Contents> rows = history.rows();
    QCOMPARE(rows.at(0).message, QStringLiteral("fruit 1"));
    QCOMPARE(rows.at(1).message, QStringLiteral("rockets 2"));
    QCOMPARE(rows.at(2).message, QStringLiteral("rockets 3"));
    QCOMPARE(rows.at(3).message, QStringLiteral("fruit 4"));
    for (int i = 1; i < rows.size(); ++i)
        QVERIFY(rows.at(i - 1).dateSent <= rows.at(i).dateSent);
    // Scrolled to the newest; only rows in view are built.
    QCOMPARE(history.scrolledToID(), std::optional<QUuid>(rows.last().id));
    QScrollBar *bar = history.scrollArea()->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Built from the turn after the rows came in.
    QTRY_VERIFY(history.bubbleAt(43));
    QVERIFY(!history.bubbleAt(0));
    QVERIFY(history.builtRowCount() < 44);
    MessageBubble *kept = history.bubbleAt(43);
    // The markdown of the rows in view is built on the next turns of the event loop.
    QTRY_VERIFY(!kept->textView()->isShowingPlaceholder() && kept->textView()->textView()->isVisible());
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Each row ends as tall as its text, with the newest still at the bottom.
    QTRY_COMPARE(kept->height(), kept->layout()->totalHeightForWidth(kept->width()));
    QTRY_COMPARE(bar->value(), bar->maximum());
    test::maybeSaveScreenshot(&history, QStringLiteral("conversation-history.png"));

    // A message saved while the sheet is open: one row appended, none rebuilt, scrolled to it.
    const quint64 built = workCounts::of(CountedWork::messageBubbles);
    LLMConversationMessage *late = store(QStringLiteral("a **late** reply"), QStringLiteral("assistant"),
                                         QDateTime::currentDateTimeUtc(), fruit);
    m_context->save();
    QTRY_COMPARE(history.rowCount(), 45);
    QCOMPARE(history.rows().last().id, late->id());
    QCOMPARE(history.bubbleAt(43), kept);
    QCOMPARE(history.scrolledToID(), std::optional<QUuid>(late->id()));
    QTRY_VERIFY(history.bubbleAt(44));
    QCOMPARE(workCounts::of(CountedWork::messageBubbles), built + 1);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(history.bubbleAt(44)->geometry().bottom() <= bar->maximum() + history.scrollArea()->viewport()->height());

    // Scrolling up builds the rows that come into view.
    bar->setValue(0);
    QVERIFY(history.bubbleAt(0));
    QCOMPARE(history.bubbleAt(0)->contents().message, QStringLiteral("fruit 1"));
}

void tst_ChatWindowHistory::scrollToTheNewestIsAnimated()
{
    ViewAnimation::setEnabled(true);
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < 40; ++i)
        store(QStringLiteral("message %1\n\nwith a second paragraph").arg(i), i % 2 ? QStringLiteral("user") : QStringLiteral("assistant"),
              start.addSecs(i), nullptr);
    saveNow();
    ConversationHistoryView history(*m_context);
    history.resize(700, 500);
    history.show();
    QVERIFY(QTest::qWaitForWindowExposed(&history));
    QScrollBar *bar = history.scrollArea()->verticalScrollBar();
    // It opens at the newest message: the rows come in while it shows, and
    // it is there as soon as they are, without a scroll from the top.
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    const auto newestInView = [&] {
        MessageBubble *newest = history.bubbleAt(history.rowCount() - 1);
        return newest && bar->value() == bar->maximum()
            && newest->geometry().bottom() <= bar->value() + history.scrollArea()->viewport()->height();
    };

    // From far up, it scrolls there over time, not in one jump.
    bar->setValue(0);
    history.scrollToBottom();
    QCOMPARE(bar->value(), 0);
    QTRY_VERIFY(newestInView());

    // A message saved while it shows: appended, and scrolled to the same way.
    LLMConversationMessage *late = store(QStringLiteral("a late reply"), QStringLiteral("assistant"),
                                         QDateTime::currentDateTimeUtc(), nullptr);
    m_context->save();
    QTRY_COMPARE(history.rowCount(), 41);
    QCOMPARE(history.scrolledToID(), std::optional<QUuid>(late->id()));
    QTRY_VERIFY(newestInView());
    // Its markdown, built afterwards, leaves the newest row at the bottom.
    QTRY_VERIFY(!history.bubbleAt(40)->textView()->isShowingPlaceholder());
    QTRY_VERIFY(newestInView());
}

void tst_ChatWindowHistory::emptyHistoryScrollsNowhere()
{
    ConversationHistoryView history(*m_context);
    history.resize(700, 400);
    history.show();
    QVERIFY(QTest::qWaitForWindowExposed(&history));
    QCOMPARE(history.rowCount(), 0);
    QVERIFY(!history.scrolledToID());
    QVERIFY(history.findChild<QWidget *>(QStringLiteral("closeHistoryButton")));
    QTest::mouseClick(history.findChild<QWidget *>(QStringLiteral("closeHistoryButton")), Qt::LeftButton);
    QVERIFY(!history.isVisible());
}

void tst_ChatWindowHistory::sheetOpensAtReadingSize()
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 6; ++i)
        store(QStringLiteral("message %1").arg(i), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
              start.addSecs(i), nullptr);
    saveNow();
    // Presented as the workspace does: window-modal over a window, at its own size.
    QWidget window;
    window.resize(1200, 800);
    window.show();
    auto *history = new ConversationHistoryView(*m_context, &window);
    history->setAttribute(Qt::WA_DeleteOnClose);
    history->open();
    QVERIFY(QTest::qWaitForWindowExposed(history));
    QVERIFY2(history->height() >= 560, qPrintable(QStringLiteral("opened %1 high").arg(history->height())));
    QVERIFY(history->width() >= 600);
    QVERIFY(history->scrollArea()->viewport()->height() >= 480);
    test::maybeSaveScreenshot(history, QStringLiteral("history-sheet.png"));

    // The close button shows a circled cross: the cross is cut out of a filled
    // disc, so the middle is clear and the ring is not (a plain cross is the
    // other way round).
    auto *close = history->findChild<QToolButton *>(QStringLiteral("closeHistoryButton"));
    QVERIFY(close);
    const QImage icon = close->icon().pixmap(close->iconSize()).toImage();
    QVERIFY(!icon.isNull());
    const int side = icon.width();
    QCOMPARE(qAlpha(icon.pixel(side / 2, side / 2)), 0);
    // (The secondary colour is translucent.)
    QVERIFY(qAlpha(icon.pixel(side / 2, side / 10)) > 64);
    QVERIFY(qAlpha(icon.pixel(side / 4, side / 2)) > 64);
    QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);
    QTest::mouseClick(close, Qt::LeftButton);
    QTRY_VERIFY(!window.findChild<ConversationHistoryView *>());
}

void tst_ChatWindowHistory::injectedSortOrder()
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    store(QStringLiteral("older"), QStringLiteral("user"), start, nullptr);
    store(QStringLiteral("newer"), QStringLiteral("user"), start.addSecs(5), nullptr);
    saveNow();
    ConversationHistoryView history(*m_context, {SortDescriptor::reverse(QStringLiteral("dateSent"))});
    QTRY_COMPARE(history.rowCount(), 2);
    QCOMPARE(history.rows().value(0).message, QStringLiteral("newer"));
    QCOMPARE(history.rows().value(1).message, QStringLiteral("older"));
}

void tst_ChatWindowHistory::failedReadIsReported()
{
    store(QStringLiteral("kept out"), QStringLiteral("user"), QDateTime::currentDateTimeUtc(), nullptr);
    saveNow();
    Console::Capture console;
    // A read the store refuses, on the worker: said on the console, and the
    // sheet stays open and empty.
    ConversationHistoryView history(*m_context, {SortDescriptor::forward(QStringLiteral("noSuchField"))});
    history.show();
    const auto reported = [&] {
        for (const QString &line : console.lines())
            if (line.startsWith(QStringLiteral("Store live query LLMConversationMessage error: ")))
                return true;
        return false;
    };
    QTRY_VERIFY(reported());
    QCOMPARE(history.rowCount(), 0);
    QVERIFY(history.isVisible());
}

void tst_ChatWindowHistory::isFolder_data()
{
    QTest::addColumn<QString>("path");   // below the temporary folder; empty: no URL
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("expected");
    QTest::newRow("no URL") << "" << false << false;
    QTest::newRow("folder") << "Sources" << false << true;
    QTest::newRow("file") << "Sources/App.swift" << false << false;
    QTest::newRow("vanished item") << "Gone" << false << false;
    QTest::newRow("web URL") << "Sources" << true << false;
}

void tst_ChatWindowHistory::isFolder()
{
    QFETCH(QString, path);
    QFETCH(bool, remote);
    QFETCH(bool, expected);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Sources")));
    QFile file(dir.filePath(QStringLiteral("Sources/App.swift")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    std::optional<QUrl> url;
    if (!path.isEmpty())
        url = remote ? QUrl(QStringLiteral("https://example.com/") + path) : QUrl::fromLocalFile(dir.filePath(path));
    QCOMPARE(ChatTextEditPane::isFolder(url), expected);
}

void tst_ChatWindowHistory::editorTheme_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void tst_ChatWindowHistory::editorTheme()
{
    QFETCH(bool, dark);
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(0x1E1E1E) : QColor(0xF0F0F0));
    palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    palette.setColor(QPalette::Base, dark ? QColor(0x1E1E1E) : Qt::white);
    palette.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
    const auto pick = [dark](QRgb light, QRgb darkValue) { return QColor(dark ? darkValue : light); };

    // The editor pane in that appearance, as the chat window makes it, with
    // a line of Swift drawn on screen.
    CodeDocument document;
    document.text = QStringLiteral("let answer = 42 // note \"hi\"\nlet text = \"words\"\n\n\n");
    document.rootURLString = QStringLiteral("file:///p/Theme.swift");
    document.fileURL = QUrl(QStringLiteral("file:///p/Theme.swift"));
    LightweightCodeEditor editor({LightweightCodeEditor::TextBinding::to(&document), document.versionID,
                                  document.rootURLString, false, document.fileURL, nullptr},
                                 LightweightCodeEditor::InitialState::standard(palette));
    editor.setPalette(palette);
    editor.resize(700, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    auto *view = editor.findChild<CodeTextView *>(QStringLiteral("sourceCodeEditor"));
    QVERIFY(view);
    // Clicked into, as the editor takes the focus only by a click: the
    // caret's line is highlighted while it has it.
    editor.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    view->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(view->hasFocus());
    view->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0UL, -1L);
    QTRY_VERIFY(editor.sourceEditor()->lexer()->isUpToDate());
    view->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);   // the caret's line is the last, empty one
    QTRY_VERIFY(view->text() == document.text);
    const QImage shot = view->viewport()->grab().toImage();
    test::maybeSaveScreenshot(view->viewport(), dark ? QStringLiteral("editor-theme-dark.png") : QStringLiteral("editor-theme-light.png"));

    const QByteArray bytes = view->text().toUtf8();
    const auto areaOf = [&](const QString &needle, int from = 0) {
        const long start = bytes.indexOf(needle.toUtf8(), from);
        const long end = start + needle.toUtf8().size();
        const int left = int(view->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, start));
        const int right = int(view->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, end));
        const int top = int(view->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, start));
        const long line = view->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(start));
        const int height = int(view->SendScintilla(QsciScintillaBase::SCI_TEXTHEIGHT, static_cast<unsigned long>(line)));
        return QRect(left, top, right - left, height) & shot.rect();
    };
    const auto distance = [](const QColor &a, const QColor &b) {
        return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue());
    };
    // The ink of each token: its glyphs' fullest pixels are the token's colour.
    const auto inkOf = [&](const QRect &area, const QColor &expected) {
        int best = 3 * 255;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                best = qMin(best, distance(shot.pixelColor(x, y), expected));
        return best;
    };
    const QColor background = pick(0xFFFFFF, 0x1E1F22);
    const struct
    {
        const char *token;
        QColor colour;
    } tokens[] = {{"let", pick(0xAA0D91, 0xFC5FA3)},
                  {"42", pick(0x1C00CF, 0xBE9AF7)},
                  {"// note", pick(0x6C7986, 0x8E8E93)},
                  {"\"words\"", pick(0xC41A16, 0xFC6A5D)}};
    for (const auto &entry : tokens) {
        const QRect area = areaOf(QString::fromUtf8(entry.token));
        QVERIFY2(!area.isEmpty(), entry.token);
        QVERIFY2(inkOf(area, entry.colour) < 40,
                 qPrintable(QStringLiteral("%1 is not drawn in %2").arg(entry.token, entry.colour.name())));
        // Drawn on the theme's background.
        QVERIFY2(distance(shot.pixelColor(area.topLeft()), background) < 8,
                 qPrintable(shot.pixelColor(area.topLeft()).name()));
    }
    // Past the end of the first line: the background; the caret's line: its highlight.
    const QRect first = areaOf(QStringLiteral("\"hi\""));
    QCOMPARE(shot.pixelColor(shot.width() - 4, first.center().y()), background);
    const int caretY = int(view->SendScintilla(QsciScintillaBase::SCI_POINTYFROMPOSITION, 0UL, long(bytes.size())));
    QCOMPARE(shot.pixelColor(shot.width() - 4, caretY + 2), pick(0xF7F7F7, 0x2A2C2E));
}

DOVERAZ_TEST_MAIN(tst_ChatWindowHistory)
#include "tst_ChatWindowHistory.moc"
