/*
 * Checks how Markdown text becomes a rendered document in a view: a placeholder first, then a
 * build taken from a queue, then a text view over the finished document. The cases share one
 * process-wide cache keyed on the Markdown source, so most of them use texts made unique per run
 * to be sure they start uncached. A typical case constructs a view, checks the placeholder, lets
 * the queued builds run and then inspects the document's blocks, frames and formats. Other cases
 * use the cache or a window's build queue directly to pin down eviction, ordering and time
 * budgets. The last ones cover what the view does with raw HTML, images, link clicks and its
 * buttons.
 */
#include "Chat/Views/MarkdownBuilds.h"
#include "Doveraz/App/WorkCounts.h"
#include "Doveraz/Chat/Views/FancyTextRenderingView.h"
#include "Doveraz/Chat/Views/MarkdownDocumentBuilder.h"
#include "Doveraz/Chat/Views/MarkdownViewCache.h"
#include "support/TestBackend.h"
#include "support/TestFiles.h"
#include "support/TestMain.h"
#include "support/WaitFor.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QTextBlock>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QToolButton>
#include <QUuid>

#include <algorithm>
#include <memory>

using namespace doveraz;
using namespace doveraz::test;

namespace {

using Role = MarkdownDocumentBuilder::ColorRole;

// Resolves a role the way the expected colours are meant to be read, so the checks compare against
// the builder's own table and hold no colour values of their own.
QColor roleColor(Role role, bool dark)
{
    return MarkdownDocumentBuilder::color(role).resolved(dark);
}

// Starts from the application's palette and changes three roles only. Background and text are
// switched together, so a palette made here is plainly light or plainly dark whatever the
// desktop's setting is.
QPalette appearance(bool dark)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, dark ? QColor(0x1e, 0x1e, 0x1e) : QColor(0xec, 0xec, 0xec));
    palette.setColor(QPalette::Base, dark ? QColor(0x28, 0x28, 0x28) : QColor(Qt::white));
    palette.setColor(QPalette::Text, dark ? QColor(Qt::white) : QColor(Qt::black));
    return palette;
}

// Texts no other test of this program uses.
QString uniqueText(const QString &label)
{
    // The label stays in front, so Markdown marks at its start keep their meaning. The identifier
    // makes the cache key new, which a view needs in order to show its placeholder at all.
    return label + QLatin1Char(' ') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Matches a block's whole text, not a part of it, and returns the first such block. If there is
// none the result is an invalid block, which callers can test with isValid().
QTextBlock blockWithText(QTextDocument *document, const QString &text)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.text() == text)
            return block;
    }
    return {};
}

// The format of the characters of text inside the document.
QTextCharFormat formatOf(QTextDocument *document, const QString &text)
{
    // The search ignores case and stops at the first hit, so a caller must pass a text whose first
    // appearance is the one it means.
    const QTextCursor found = document->find(text);
    if (found.isNull())
        return {};
    QTextCursor inside(document);
    // A cursor reports the format of the character before it. At selectionStart() that would be
    // the character ahead of the match, so the position moves one further, past the first matched
    // character.
    inside.setPosition(found.selectionStart() + 1);
    return inside.charFormat();
}

// Looks at the direct children of the root frame only, so a table nested in another frame is not
// found. A table is itself a frame, which is why the cast picks it out from code block frames.
QTextTable *firstTable(QTextDocument *document)
{
    for (QTextFrame *frame : document->rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame))
            return table;
    }
    return nullptr;
}

// Records the links the desktop was asked to open.
class LinkRecorder : public QObject
{
    Q_OBJECT

public:
    // In order of arrival, duplicates included, so a comparison with a list also proves that
    // nothing was opened twice.
    QList<QUrl> opened;

public slots:
    // Called by its name through the meta-object system when a URL handler is registered, so the
    // name and the single QUrl argument have to stay as they are.
    void open(const QUrl &url) { opened.append(url); }
};

} // namespace

// Qt Test runs the private slots in the order they are declared and feeds a slot from the one of
// the same name ending in _data. The shared cache is not cleared between them, so no case may
// assume that it starts empty.
class tst_FancyTextRenderingView : public QObject
{
    Q_OBJECT

private slots:
    void newTextShowsPlaceholderThenRenders();
    void placeholderIsAsTallAsItsFirstLines_data();
    void placeholderIsAsTallAsItsFirstLines();
    void cachedTextRendersAtOnce();
    void twoViewsOfANewTextBuildTwiceUnderOneKey();
    void backgroundBuildsWaitBehindTheOthers();
    void eachWindowBuildsOnItsOwnBudget();
    void emptyTextIsCached();
    void cacheEvictsTheOldestOfMoreThan200();
    void reinsertingKeepsItsPlace();
    void styleFixture_data();
    void styleFixture();
    void paletteChangeRecolours();
    void untrustedHtmlAndImagesLoadNothing();
    void onlyWebLinksOpenOnClick();
    void fullModeButtons_data();
    void fullModeButtons();
};

void tst_FancyTextRenderingView::newTextShowsPlaceholderThenRenders()
{
    const QString text = uniqueText(QStringLiteral("**new** text"));
    FancyTextRenderingView view(text, true, {});
    QVERIFY(view.isShowingPlaceholder());
    // There is no text view until the build has been delivered, so code that asks for it earlier
    // has to expect null.
    QVERIFY(!view.textView());
    QVERIFY(!MarkdownViewCache::shared().find(text));

    runBuilds();
    QVERIFY(!view.isShowingPlaceholder());
    QVERIFY(view.textView());
    // The expected text is the source without its marks: "**new** text" loses two characters to
    // mid(2), giving "new** text", and remove() takes the other pair. mid() also supplies a
    // temporary copy, which remove() can change while text is const.
    QCOMPARE(view.textView()->document()->toPlainText(), text.mid(2).remove(QStringLiteral("**")));
    // The key is the Markdown source as passed in, not the plain text that is shown.
    QVERIFY(MarkdownViewCache::shared().find(text));
}

void tst_FancyTextRenderingView::placeholderIsAsTallAsItsFirstLines_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<int>("width");
    QTest::addColumn<qreal>("pointSize"); // 0: the view's own font
    const QString line = QStringLiteral("A short question about the orchard");
    const QString paragraph = QStringLiteral("The planner reads every orchard and splits its trees into rounds of twelve");
    const QString fiveLines = QStringLiteral("one\ntwo\nthree\nfour\nfive");
    QTest::newRow("one line, room to spare") << line << 600 << 0.0;
    QTest::newRow("one line, wrapped") << line << 90 << 0.0;
    // No word fits into a width of 1, so wrapping breaks wherever it can and the three-line limit
    // decides the height.
    QTest::newRow("one line, a word a line") << line << 1 << 0.0;
    QTest::newRow("a paragraph, at most three lines") << paragraph << 120 << 0.0;
    QTest::newRow("five lines, the first three") << fiveLines << 600 << 0.0;
    // The marks are measured as plain characters. With the line put in front by the test, the
    // three sampled lines are that line, "## Answer" and the empty one.
    QTest::newRow("blank line between") << QStringLiteral("## Answer\n\nIt plans") << 600 << 0.0;
    QTest::newRow("a larger font, wide") << line << 600 << 24.0;
    QTest::newRow("a larger font, wrapped") << paragraph << 200 << 24.0;
}

void tst_FancyTextRenderingView::placeholderIsAsTallAsItsFirstLines()
{
    QFETCH(QString, markdown);
    QFETCH(int, width);
    QFETCH(qreal, pointSize);
    // Each text with a first line of its own: how a line's glyphs add up
    // differs from text to text, so a few are tried.
    for (int attempt = 0; attempt < 40; ++attempt) {
        // The unique line comes first, so it counts as one of the three lines sampled. For the
        // five-line row the sample is the unique line, "one" and "two".
        FancyTextRenderingView view(uniqueText(QStringLiteral("placeholder")) + QLatin1Char('\n') + markdown, true, {});
        auto *placeholder = view.findChild<QWidget *>(QStringLiteral("markdownPlaceholder"));
        QVERIFY(placeholder);
        // Measured once before any font change, as a layout pass would.
        const int before = placeholder->heightForWidth(width);
        // This first measurement happens in the old font, so a height remembered from it would
        // show up as a wrong answer after the font change below.
        QVERIFY(before > 0);
        if (pointSize > 0) {
            QFont larger = view.font();
            larger.setPointSizeF(pointSize);
            view.setFont(larger);
        }
        // Taken from the placeholder after the font change, which also requires that a font set on
        // the view reaches its child.
        const QFontMetrics metrics = placeholder->fontMetrics();
        // Sections 0 to 2 are the first three source lines, or fewer if the text has fewer.
        const QString sample = view.markdown().section(QLatin1Char('\n'), 0, 2);
        // The expected height is that of the wrapped sample, capped at three line spacings. The
        // rectangle's height of 1 << 20 just leaves ample room below; only its width affects the
        // wrapping.
        const auto heightAt = [&](int at) {
            return std::min(metrics.boundingRect(QRect(0, 0, at, 1 << 20), Qt::TextWordWrap, sample).height(),
                            3 * metrics.lineSpacing());
        };
        QCOMPARE(placeholder->heightForWidth(width), heightAt(width));
        // Asked again, and at its widest, it answers the same.
        QCOMPARE(placeholder->heightForWidth(width), heightAt(width));
        // Both widths, 65536 and 1048576, are far wider than any sample line, so nothing wraps and
        // the two heights must agree although the widths differ.
        QCOMPARE(placeholder->heightForWidth(1 << 16), heightAt(1 << 20));
    }
}

void tst_FancyTextRenderingView::cachedTextRendersAtOnce()
{
    const QString text = uniqueText(QStringLiteral("shown before"));
    {
        // This view is gone before the next one is made, so the cached document has to outlive the
        // view that caused it to be built.
        FancyTextRenderingView first(text, true, {});
        runBuilds();
    }
    // Read after the first build has finished, so any later increase can only come from the second
    // view.
    const quint64 builds = workCounts::of(CountedWork::fancyTextBuilds);
    const QStringList order = MarkdownViewCache::shared().order();
    // The first view was made with true and this one with false. Both are served by the same
    // entry, because the lookup uses the text alone.
    FancyTextRenderingView again(text, false, {});
    QVERIFY(!again.isShowingPlaceholder());
    QCOMPARE(again.textView()->document()->toPlainText(), text);
    // Gives a build that was queued by mistake the chance to run before the counter is compared.
    runBuilds();
    QCOMPARE(workCounts::of(CountedWork::fancyTextBuilds), builds);
    // Showing a cached text does not refresh its place.
    QCOMPARE(MarkdownViewCache::shared().order(), order);
}

void tst_FancyTextRenderingView::twoViewsOfANewTextBuildTwiceUnderOneKey()
{
    // Both views are made before any build runs, so both miss the cache and each queues a build of
    // its own. The second result goes under the existing key, which leaves two builds but one
    // entry.
    const QString text = uniqueText(QStringLiteral("twice"));
    const quint64 builds = workCounts::of(CountedWork::fancyTextBuilds);
    FancyTextRenderingView a(text, true, {});
    FancyTextRenderingView b(text, true, {});
    QVERIFY(a.isShowingPlaceholder() && b.isShowingPlaceholder());
    runBuilds();
    QCOMPARE(workCounts::of(CountedWork::fancyTextBuilds), builds + 2);
    QCOMPARE(MarkdownViewCache::shared().order().count(text), 1);
    QVERIFY(!a.isShowingPlaceholder() && !b.isShowingPlaceholder());
}

void tst_FancyTextRenderingView::backgroundBuildsWaitBehindTheOthers()
{
    const quint64 builds = workCounts::of(CountedWork::fancyTextBuilds);
    QStringList rendered;
    const auto record = [&rendered](FancyTextRenderingView *view) {
        // The view is also the context object, so the connection ends with it. The list is
        // captured by reference and is declared ahead of the views, so it outlives them.
        connect(view, &FancyTextRenderingView::rendered, view, [&rendered, view] { rendered.append(view->markdown()); });
    };
    QWidget window;
    MarkdownBuildQueue *queue = MarkdownBuildQueue::provide(&window);
    // Declared after the window and therefore destroyed before it. The view leaves its parent at
    // that point, so the window does not delete it a second time.
    std::unique_ptr<FancyTextRenderingView> ahead;
    {
        // Marks builds asked for during its lifetime as background ones. The block ends it before
        // the next two views are made, so theirs are ordinary builds.
        const MarkdownBuildQueue::BackgroundBuilds later(*queue);
        ahead = std::make_unique<FancyTextRenderingView>(uniqueText(QStringLiteral("ahead of being shown")), true,
                                                         FancyTextRenderingView::CreateTicketAction(), &window);
    }
    record(ahead.get());
    // One that goes before its build comes: skipped, the others still run.
    auto gone = std::make_unique<FancyTextRenderingView>(uniqueText(QStringLiteral("gone")), true,
                                                         FancyTextRenderingView::CreateTicketAction(), &window);
    FancyTextRenderingView inView(uniqueText(QStringLiteral("in view")), true, {}, &window);
    record(&inView);
    // Constructing a view only queues its build. All three are still waiting here, including the
    // one about to be destroyed.
    QCOMPARE(queue->pendingCount(), 3);
    gone.reset();
    runBuilds();
    // The view asked for last is rendered first, since the earliest request was a background one.
    // Two builds are counted, not three: the destroyed view's request costs nothing.
    QCOMPARE(rendered, (QStringList{inView.markdown(), ahead->markdown()}));
    QCOMPARE(workCounts::of(CountedWork::fancyTextBuilds), builds + 2);
    QVERIFY(!ahead->isShowingPlaceholder() && !inView.isShowingPlaceholder());
}

void tst_FancyTextRenderingView::eachWindowBuildsOnItsOwnBudget()
{
    // Every read of the slow window's clock is an hour's slice later, so each
    // of its turns runs one build; the quick window's clock stands still, so
    // its hour's slice never runs out (what its turn spent before the slice
    // is far less). Real clocks would do the opposite.
    qint64 now = 0;
    const std::chrono::nanoseconds hour = std::chrono::hours(1);
    QWidget slow;
    QWidget quick;
    // Each read moves the clock on by 3,600,000,000,000 nanoseconds, the whole budget. The second
    // read of a turn therefore already finds the slice used up.
    MarkdownBuildQueue *slowQueue = MarkdownBuildQueue::provide(&slow, hour, [&now, hour] { return now += hour.count(); });
    MarkdownBuildQueue *quickQueue =
        MarkdownBuildQueue::provide(&quick, hour, [] { return qint64(0); });
    // The first slow view sits one level deeper than the window, so its queue has to be found
    // through the parents and not just on the direct parent.
    auto *row = new QWidget(&slow);
    FancyTextRenderingView slowFirst(uniqueText(QStringLiteral("slow first")), true, {}, row);
    FancyTextRenderingView slowSecond(uniqueText(QStringLiteral("slow second")), true, {}, &slow);
    // A sheet of the window builds in the window's queue.
    QDialog sheet(&quick);
    FancyTextRenderingView quickFirst(uniqueText(QStringLiteral("quick first")), true, {}, &quick);
    FancyTextRenderingView quickSecond(uniqueText(QStringLiteral("quick second")), true, {}, &quick);
    FancyTextRenderingView inSheet(uniqueText(QStringLiteral("in the sheet")), false, {}, &sheet);
    // Counts of 2 and 3 show that the five requests were split by window before any build ran.
    QCOMPARE(slowQueue->pendingCount(), 2);
    QCOMPARE(quickQueue->pendingCount(), 3);

    // Each window's slice takes a turn of the event loop of its own, in
    // order of asking: the slow window's (one build), then the quick one's
    // (all three), then the slow one's again.
    runUntil([&] { return slowQueue->builtCount() + quickQueue->builtCount() > 0; });
    // The wait ends as soon as something has been built, so the state between two turns can be
    // seen. The slow queue has spent its slice on one view and still holds the other.
    QCOMPARE(slowQueue->builtCount(), 1);
    QVERIFY(!slowFirst.isShowingPlaceholder() && slowSecond.isShowingPlaceholder());
    QCOMPARE(quickQueue->builtCount(), 0);

    runUntil([&] { return quickQueue->builtCount() > 0; });
    QCOMPARE(quickQueue->builtCount(), 3);
    QVERIFY(!quickFirst.isShowingPlaceholder() && !quickSecond.isShowingPlaceholder() && !inSheet.isShowingPlaceholder());
    // The slow queue has asked for another turn but stands behind the quick one, so its count has
    // not moved.
    QCOMPARE(slowQueue->builtCount(), 1);

    runUntil([&] { return slowQueue->builtCount() > 1; });
    QVERIFY(!slowSecond.isShowingPlaceholder());
    QCOMPARE(slowQueue->pendingCount(), 0);
}

void tst_FancyTextRenderingView::emptyTextIsCached()
{
    FancyTextRenderingView view(QString(), true, {});
    runBuilds();
    // An empty document is still an entry. The lookup tells it from a text that was not cached,
    // for which it returns null.
    QVERIFY(MarkdownViewCache::shared().find(QString()));
    QVERIFY(!view.isShowingPlaceholder());
    // Nothing to show takes no room.
    QCOMPARE(view.textView()->heightForWidth(200), 0);
}

void tst_FancyTextRenderingView::cacheEvictsTheOldestOfMoreThan200()
{
    QStringList texts;
    // One more than the cache holds. These 201 insertions also push out whatever earlier cases
    // left behind, so the exact order can be compared below.
    for (int i = 0; i < 201; ++i) {
        texts.append(uniqueText(QStringLiteral("text %1").arg(i)));
        FancyTextRenderingView view(texts.last(), true, {});
        // Run inside the loop so that each text is stored before the next is asked for, which
        // makes the cache order equal to the order of the list.
        runBuilds();
        if (i == 0) { // shown a moment ago: still evicted first
            FancyTextRenderingView shownAgain(texts.first(), true, {});
            QVERIFY(!shownAgain.isShowingPlaceholder());
        }
    }
    MarkdownViewCache &cache = MarkdownViewCache::shared();
    QCOMPARE(cache.size(), MarkdownViewCache::capacity);
    // Indices 1 to 200 remain, oldest first. The text at index 0 is gone although it was shown
    // again, because only insertion counts.
    QCOMPARE(cache.order(), texts.mid(1));
    QVERIFY(!cache.find(texts.first()));

    FancyTextRenderingView evicted(texts.first(), true, {});
    QVERIFY(evicted.isShowingPlaceholder());
    // Has to be made before the builds run: storing the evicted text again makes room by dropping
    // the oldest entry, which is then this one.
    FancyTextRenderingView kept(texts[1], true, {});
    QVERIFY(!kept.isShowingPlaceholder());
    runBuilds();
    QVERIFY(!evicted.isShowingPlaceholder());
    // A text that was evicted and built again enters as the newest, not at its former place.
    QCOMPARE(cache.order().last(), texts.first());
}

void tst_FancyTextRenderingView::reinsertingKeepsItsPlace()
{
    MarkdownViewCache &cache = MarkdownViewCache::shared();
    const QString a = uniqueText(QStringLiteral("a"));
    const QString b = uniqueText(QStringLiteral("b"));
    // Stored directly, without a view or a queue, so that only the cache's own ordering is tested.
    cache.insert(a, MarkdownDocumentBuilder::build(a, QApplication::font(), false));
    cache.insert(b, MarkdownDocumentBuilder::build(b, QApplication::font(), false));
    const std::shared_ptr<const QTextDocument> replacement = MarkdownDocumentBuilder::build(a, QApplication::font(), false);
    cache.insert(a, replacement);
    // Compares pointers, not contents: both documents for this key hold the same text, so identity
    // alone shows that the newer one took over.
    QCOMPARE(cache.find(a), replacement);
    const QStringList order = cache.order();
    // Had the second insertion moved the entry, the order would end in b, a. With its place kept,
    // a stands directly before b and b is last.
    QCOMPARE(order.indexOf(a) + 1, order.indexOf(b));
    QCOMPARE(order.last(), b);
    QCOMPARE(order.count(a), 1);
}

void tst_FancyTextRenderingView::styleFixture_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void tst_FancyTextRenderingView::styleFixture()
{
    QFETCH(bool, dark);
    const QString markdown = QString::fromUtf8(fixtureBytes(QStringLiteral("fixtures/style.md")));
    QVERIFY(!markdown.isEmpty());
    FancyTextRenderingView view(markdown, true, {});
    // Set before the build runs, so the rows also cover a view whose appearance is already decided
    // when its document arrives.
    view.setPalette(appearance(dark));
    runBuilds();
    QVERIFY(view.textView());
    QTextDocument *doc = view.textView()->document();
    // Two units are in play: font sizes are multiples of the point size, while margins and line
    // distances are multiples of the pixel size.
    const qreal base = QApplication::font().pointSizeF();
    // QFontInfo gives the size actually in use. QFont::pixelSize() would return -1 for a font that
    // was set in points.
    const qreal em = QFontInfo(QApplication::font()).pixelSize();

    // Inline text.
    QVERIFY(formatOf(doc, QStringLiteral("emphasis")).fontItalic());
    QCOMPARE(formatOf(doc, QStringLiteral("strong text")).fontWeight(), int(QFont::DemiBold));
    QVERIFY(formatOf(doc, QStringLiteral("struck")).fontStrikeOut());
    const QTextCharFormat code = formatOf(doc, QStringLiteral("inlineCode"));
    QVERIFY(code.fontFixedPitch());
    // With a 13-point base this is 11.05. QCOMPARE allows doubles a small relative difference, so
    // the product need not match to the last bit.
    QCOMPARE(code.fontPointSize(), base * 0.85);
    QCOMPARE(code.background().color(), roleColor(Role::codeBackground, dark));
    const QTextCharFormat link = formatOf(doc, QStringLiteral("link"));
    QCOMPARE(link.anchorHref(), QStringLiteral("https://example.com/docs"));
    QCOMPARE(link.foreground().color(), roleColor(Role::link, dark));

    // Paragraphs: 16 below and a quarter em between lines; the text's outer
    // edges carry no space of their own.
    const QTextBlock opening = doc->begin();
    QCOMPARE(opening.blockFormat().bottomMargin(), 16.0);
    QCOMPARE(opening.blockFormat().topMargin(), 0.0);
    QCOMPARE(opening.blockFormat().lineHeight(), 0.25 * em);
    QCOMPARE(blockWithText(doc, QStringLiteral("Closing paragraph.")).blockFormat().bottomMargin(), 0.0);

    // Headings by level.
    const double scales[] = {2.0, 1.5, 1.25, 1.0, 0.875, 0.85};
    for (int level = 1; level <= 6; ++level) {
        // Searched by whole block text, so each heading in the fixture must consist of exactly
        // these words.
        const QTextBlock heading = blockWithText(doc, QStringLiteral("Heading %1").arg(level));
        QVERIFY2(heading.isValid(), qPrintable(QString::number(level)));
        QCOMPARE(heading.blockFormat().headingLevel(), level);
        QCOMPARE(heading.blockFormat().topMargin(), 24.0);
        const QTextCharFormat format = formatOf(doc, QStringLiteral("Heading %1").arg(level));
        QCOMPARE(format.fontWeight(), int(QFont::DemiBold));
        // Level 1 reads index 0. With a 13-point base, level 2 gives 19.5 points and level 4 stays
        // at 13.
        QCOMPARE(format.fontPointSize(), base * scales[level - 1]);
        // For levels 1 and 2 the next block is the divider, an empty block of its own. It carries
        // the 16 of space below, which the other levels carry on the heading itself.
        const QTextBlockFormat after = heading.next().blockFormat();
        if (level <= 2) { // a full-width divider in the separator colour
            QCOMPARE(heading.next().text(), QString());
            // The block stores the role's number and not a finished colour, so the colour still
            // depends on the appearance.
            QCOMPARE(after.intProperty(MarkdownDocumentBuilder::ruleRoleProperty), int(Role::separator));
            QCOMPARE(after.doubleProperty(MarkdownDocumentBuilder::ruleThicknessProperty), 1.0);
            QCOMPARE(after.bottomMargin(), 16.0);
        } else {
            QCOMPARE(heading.blockFormat().bottomMargin(), 16.0);
        }
        // Only the smallest level has a colour of its own. The others must not set one at all,
        // since text without a foreground brush follows the palette.
        if (level == 6)
            QCOMPARE(format.foreground().color(), roleColor(Role::headingMuted, dark));
        else
            QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush));
    }

    // The code block: a padded frame on the code background, monospaced lines.
    const QTextBlock codeLine = blockWithText(doc, QStringLiteral("let x = 1"));
    QVERIFY(codeLine.isValid());
    QVERIFY(blockWithText(doc, QStringLiteral("print(x)")).isValid());
    // Returns the innermost frame around the position, which is the root frame for ordinary text.
    // Getting a different one proves that the line has its own frame.
    QTextFrame *codeFrame = doc->frameAt(codeLine.position());
    QVERIFY(codeFrame != doc->rootFrame());
    QCOMPARE(codeFrame->frameFormat().padding(), 16.0);
    QCOMPARE(codeFrame->frameFormat().bottomMargin(), 16.0);
    QCOMPARE(codeFrame->frameFormat().background().color(), roleColor(Role::codeBackground, dark));
    QVERIFY(formatOf(doc, QStringLiteral("let x")).fontFixedPitch());
    QCOMPARE(formatOf(doc, QStringLiteral("let x")).fontPointSize(), base * 0.85);

    // The quote: muted text, indented past its bar.
    const QTextBlock quote = blockWithText(doc, QStringLiteral("Quoted text"));
    // Depth 1 is a quote that is not inside another. With a 16-pixel em the left margin comes to
    // 19.2.
    QCOMPARE(quote.blockFormat().intProperty(MarkdownDocumentBuilder::quoteDepthProperty), 1);
    QCOMPARE(quote.blockFormat().leftMargin(), 1.2 * em);
    QCOMPARE(formatOf(doc, QStringLiteral("Quoted text")).foreground().color(), roleColor(Role::muted, dark));

    // Lists: markers by depth, numbers for an ordered list.
    const struct
    {
        const char *text;
        QTextListFormat::Style style;
        // Counts list levels, not pixels. The ordered list is not nested in the bullets, so it is
        // at 1 again.
        int indent;
    } items[] = {{"Outer item", QTextListFormat::ListDisc, 1},
                 {"Inner item", QTextListFormat::ListCircle, 2},
                 {"Deepest item", QTextListFormat::ListSquare, 3},
                 {"First number", QTextListFormat::ListDecimal, 1}};
    for (const auto &item : items) {
        QTextList *list = blockWithText(doc, QString::fromLatin1(item.text)).textList();
        QVERIFY2(list, item.text);
        QCOMPARE(list->format().style(), item.style);
        QCOMPARE(list->format().indent(), item.indent);
    }

    // The table: 1-point lines in the border colour, a semi-bold header, the
    // second body row shaded, padded cells.
    QTextTable *table = firstTable(doc);
    QVERIFY(table);
    // One header row and three body rows, so the body starts at row 1 and its second row is row 2.
    QCOMPARE(table->rows(), 4);
    QCOMPARE(table->columns(), 2);
    const QTextTableFormat tableFormat = table->format();
    QCOMPARE(tableFormat.border(), 1.0);
    QCOMPARE(tableFormat.borderBrush().color(), roleColor(Role::border, dark));
    QVERIFY(tableFormat.borderCollapse());
    QCOMPARE(tableFormat.bottomMargin(), 16.0);
    QCOMPARE(formatOf(doc, QStringLiteral("Name")).fontWeight(), int(QFont::DemiBold));
    QCOMPARE(formatOf(doc, QStringLiteral("alpha")).fontWeight(), int(QFont::Normal));
    const QTextTableCellFormat cell = table->cellAt(1, 0).format().toTableCellFormat();
    QCOMPARE(cell.topPadding(), 6.0);
    QCOMPARE(cell.leftPadding(), 13.0);
    // Rows 1 and 3 must have no background at all, not merely a matching one, so that the view's
    // own background shows through.
    QVERIFY(!table->cellAt(1, 0).format().hasProperty(QTextFormat::BackgroundBrush));
    QCOMPARE(table->cellAt(2, 0).format().background().color(), roleColor(Role::codeBackground, dark));
    QVERIFY(!table->cellAt(3, 1).format().hasProperty(QTextFormat::BackgroundBrush));
    // The mask removes the vertical alignment bits, leaving just the horizontal part to compare.
    QCOMPARE(table->cellAt(1, 1).firstCursorPosition().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    // The rule: a quarter em thick in the border colour, 24 above and below.
    QTextBlock rule;
    // A heading also has 24 above it, so the empty text is needed to tell the rule apart. The loop
    // does not stop at a hit and keeps the last one.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().topMargin() == 24.0 && block.text().isEmpty())
            rule = block;
    }
    QVERIFY(rule.isValid());
    QCOMPARE(rule.blockFormat().lineHeightType(), int(QTextBlockFormat::FixedHeight));
    QCOMPARE(rule.blockFormat().bottomMargin(), 24.0);
    QCOMPARE(rule.blockFormat().intProperty(MarkdownDocumentBuilder::ruleRoleProperty), int(Role::border));
    // The thickness scales with the font: a 16-pixel em gives 4, unlike the fixed 1.0 of the
    // dividers under headings.
    QCOMPARE(rule.blockFormat().doubleProperty(MarkdownDocumentBuilder::ruleThicknessProperty), 0.25 * em);
}

void tst_FancyTextRenderingView::paletteChangeRecolours()
{
    // The blank line at the end matters: the unique part is appended after it and becomes a
    // paragraph of its own. Joined to the closing fence, it would keep the code block from ending.
    const QString markdown = uniqueText(QStringLiteral("> quote `code`\n\n| a |\n|---|\n| 1 |\n| 2 |\n\n```\nblock\n```\n\n"));
    FancyTextRenderingView view(markdown, true, {});
    view.setPalette(appearance(false));
    runBuilds();
    // Fetched once and used across all the palette changes, so the colours must be replaced within
    // this document and not by swapping in another.
    QTextDocument *doc = view.textView()->document();
    QCOMPARE(formatOf(doc, QStringLiteral("quote")).foreground().color(), roleColor(Role::muted, false));

    // No builds are run between this and the checks, so the new colours have to be in place by the
    // time setPalette() returns.
    view.setPalette(appearance(true));
    QCOMPARE(formatOf(doc, QStringLiteral("quote")).foreground().color(), roleColor(Role::muted, true));
    QCOMPARE(formatOf(doc, QStringLiteral("code")).background().color(), roleColor(Role::codeBackground, true));
    QCOMPARE(doc->frameAt(blockWithText(doc, QStringLiteral("block")).position())->frameFormat().background().color(),
             roleColor(Role::codeBackground, true));
    QTextTable *table = firstTable(doc);
    QCOMPARE(table->format().borderBrush().color(), roleColor(Role::border, true));
    QCOMPARE(table->cellAt(2, 0).format().background().color(), roleColor(Role::codeBackground, true));

    // Going back to light shows that the change works in both directions. The table pointer from
    // before is still used, so the table must not have been rebuilt.
    view.setPalette(appearance(false));
    QCOMPARE(formatOf(doc, QStringLiteral("quote")).foreground().color(), roleColor(Role::muted, false));
    QCOMPARE(table->format().borderBrush().color(), roleColor(Role::border, false));
}

void tst_FancyTextRenderingView::untrustedHtmlAndImagesLoadNothing()
{
    TestBackend backend;
    backend.start();
    const QString base = backend.baseUrl();
    // One arg() call fills all four places. Each address has its own path, so an unexpected
    // request could be traced to the element that caused it.
    const QString markdown = QStringLiteral("A reply <img src=\"%1/x\"> with an image.\n\n![logo](%1/y)\n\n"
                                            "<a href=\"%1/z\">raw link</a>\n\n<div><img src=\"%1/w\"></div>\n")
                                 .arg(base);
    FancyTextRenderingView view(markdown, false, {});
    view.resize(500, 400);
    view.show();
    runBuilds();
    QVERIFY(view.textView());
    (void)view.grab(); // lays out and paints everything
    // An image fetch started by the layout or the paint would be on its way
    // by now; a request of ours sent after it reaches the server after it.
    QVERIFY(test::waitForQueuedCalls());
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> witness(network.get(QNetworkRequest(QUrl(base + QStringLiteral("/witness")))));
    // Created before the event loop runs again, so the signal cannot pass unnoticed.
    QSignalSpy answered(witness.get(), &QNetworkReply::finished);
    QVERIFY(answered.wait(10000));
    QVERIFY(test::waitForQueuedCalls());

    const QList<test::RecordedRequest> seen = backend.requests();
    // The test's own request must be the only one. It also shows that the server was reachable, so
    // the absence of others means something.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().path, QStringLiteral("/witness"));
    const QString shown = view.textView()->document()->toPlainText();
    // Raw HTML has to appear as literal text, tags included, instead of being dropped or
    // interpreted.
    QVERIFY2(shown.contains(QStringLiteral("<img src=\"%1/x\">").arg(base)), qPrintable(shown));
    QVERIFY(shown.contains(QStringLiteral("<a href=\"%1/z\">raw link</a>").arg(base)));
    QVERIFY(shown.contains(QStringLiteral("<div><img src=\"%1/w\"></div>").arg(base)));
    // The Markdown image is represented by its alternative text.
    QVERIFY(shown.contains(QStringLiteral("logo")));
    // Goes through each run of characters in the document, since an image would be held as a
    // character with an image format even if it was not loaded.
    for (QTextBlock block = view.textView()->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isImageFormat());
    }
}

void tst_FancyTextRenderingView::onlyWebLinksOpenOnClick()
{
    LinkRecorder recorder;
    // Sends all four schemes to the recorder instead of the desktop. The refused ones are
    // registered too, so that opening one would be recorded and fail the test.
    for (const char *scheme : {"file", "http", "https", "ftp"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
    const QString markdown = uniqueText(QStringLiteral("[local](file:///etc/passwd) [other](ftp://127.0.0.1/x) "
                                                       "[web](https://example.com/page)"));
    FancyTextRenderingView view(markdown, false, {});
    view.resize(500, 300);
    view.show();
    runBuilds();
    // The click positions below are taken from the layout, so the window has to be on screen
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(test::waitForQueuedCalls());
    QVERIFY(recorder.opened.isEmpty()); // nothing opens by itself

    QTextBrowser *browser = view.textView();
    const auto click = [&](const QString &text) {
        QTextCursor cursor = browser->document()->find(text);
        QVERIFY(!cursor.isNull());
        // Drops the selection and places the cursor between the first two letters, so the point
        // lies inside the link and not at its edge.
        cursor.setPosition(cursor.selectionStart() + 1);
        // cursorRect() is in viewport coordinates, which is why the click goes to the viewport and
        // not to the browser widget.
        const QPoint point = browser->cursorRect(cursor).center();
        QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, point);
    };
    click(QStringLiteral("local"));
    click(QStringLiteral("other"));
    // Checked before the web link is clicked, so a wrongly opened address cannot be confused with
    // the expected one.
    QVERIFY(recorder.opened.isEmpty());
    click(QStringLiteral("web"));
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/page"))});
    // Handlers apply to the whole application, so they are taken back before the recorder goes out
    // of scope.
    for (const char *scheme : {"file", "http", "https", "ftp"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void tst_FancyTextRenderingView::fullModeButtons_data()
{
    QTest::addColumn<bool>("withAction");
    QTest::addColumn<QStringList>("buttons");
    // The expected list is exact in content and order, with the ticket button ahead of the other
    // two.
    QTest::newRow("with a create-ticket action") << true << QStringList{"createTicketButton", "copyButton", "closeButton"};
    QTest::newRow("without") << false << QStringList{"copyButton", "closeButton"};
}

void tst_FancyTextRenderingView::fullModeButtons()
{
    QFETCH(bool, withAction);
    QFETCH(QStringList, buttons);
    // Default-constructed, so it is empty unless the row asks for one. What the action does is
    // irrelevant here; whether there is one decides if the ticket button exists.
    FancyTextRenderingView::CreateTicketAction action;
    if (withAction)
        action = [](const QString &) {};
    FancyTextRenderingView view(QStringLiteral("text"), false, action);
    QStringList names;
    // Searches all levels of children, so a further tool button anywhere in the view would change
    // the list. No builds are run first: the buttons are there from construction.
    for (QToolButton *button : view.findChildren<QToolButton *>())
        names.append(button->objectName());
    QCOMPARE(names, buttons);
    QCOMPARE(view.findChild<QToolButton *>(QStringLiteral("copyButton"))->toolTip(), QStringLiteral("Copy to Clipboard"));
    QCOMPARE(view.findChild<QToolButton *>(QStringLiteral("closeButton"))->toolTip(), QStringLiteral("Close"));
    if (withAction)
        QCOMPARE(view.findChild<QToolButton *>(QStringLiteral("createTicketButton"))->toolTip(),
                 QStringLiteral("Create Ticket from this text"));
}

// The include that follows supplies the moc code for the Q_OBJECT classes defined in this source,
// so it has to come after their definitions.
DOVERAZ_TEST_MAIN(tst_FancyTextRenderingView)
#include "tst_FancyTextRenderingView.moc"
