/*
 * Builds the loading card directly, drives it through its setters and reads the result back from
 * child widgets looked up by object name. The card is taken through its forms in turn: progress
 * with and without a known total, failure, notes beside the progress, and ready with notes alone.
 * Widgets are fetched once and checked again after a setter call, so the card has to update its
 * children in place. Visibility checks need show() first, because a child of a hidden window never
 * counts as visible.
 */
#include "Doveraz/Index/SemanticIndexLoadingView.h"
#include "support/TestMain.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>

using namespace doveraz;

// Q_OBJECT in a .cpp file needs the moc output included at the end, or the slots below would have
// no meta-object to be run through.
class tst_SemanticIndexLoadingView : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with progressRow() by the _data suffix and runs that slot once per row,
    // so renaming one means renaming both.
    void progressRow_data();
    void progressRow();
    void followsNewProgress();
    void longFileNameStaysOnOneLine();
    void animationsStartWhenShown();
    void spinnerIsHiddenFromAccessibility();
    void failureStopsTheSpinner();
    void notesShowBesideProgressAndAlone();
};

void tst_SemanticIndexLoadingView::progressRow_data()
{
    // The row is shown only with a total above zero. 0 of 0 and 2 of -1 hide it, while 0 of 7
    // shows an empty bar.
    QTest::addColumn<int>("processed");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<double>("fraction");
    QTest::newRow("not counted yet") << 0 << 0 << false << 0.0;
    QTest::newRow("negative total") << 2 << -1 << false << 0.0;
    QTest::newRow("three of ten") << 3 << 10 << true << 0.3;
    QTest::newRow("all done") << 10 << 10 << true << 1.0;
    QTest::newRow("first file") << 0 << 7 << true << 0.0;
    QTest::newRow("past the end is full") << 12 << 10 << true << 1.0;
}

void tst_SemanticIndexLoadingView::progressRow()
{
    QFETCH(int, processed);
    QFETCH(int, total);
    QFETCH(bool, shown);
    QFETCH(double, fraction);
    SemanticIndexLoadingView view(processed, total, QStringLiteral("Main.swift"));
    view.show();

    auto *title = view.findChild<QLabel *>(QStringLiteral("semanticIndexTitle"));
    auto *subtitle = view.findChild<QLabel *>(QStringLiteral("semanticIndexSubtitle"));
    auto *bar = view.findChild<QProgressBar *>(QStringLiteral("semanticIndexProgress"));
    auto *file = view.findChild<QLabel *>(QStringLiteral("semanticIndexCurrentFile"));
    QVERIFY(title && subtitle && bar && file);
    QVERIFY(title->isVisible());
    QCOMPARE(title->text(), QStringLiteral("Building Semantic Index"));
    QVERIFY(subtitle->isVisible());
    QCOMPARE(subtitle->text(), QStringLiteral("Extracting embeddings and wiring project graph\u2026"));
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("semanticIndexSpinner"))->isVisible());
    QCOMPARE(bar->isVisible(), shown);
    QCOMPARE(file->isVisible(), shown);
    if (shown) {
        // Measured against the bar's own range, so the check holds whatever range the view picks:
        // 3 of 10 must give 0.3. QProgressBar ignores a value outside its range, so for 12 of 10
        // to read 1.0 the view has to fit the count into the range first.
        QCOMPARE(double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum()), fraction);
        QCOMPARE(bar->width(), 200);
        QCOMPARE(file->text(), QStringLiteral("Now indexing: Main.swift"));
    }
}

void tst_SemanticIndexLoadingView::followsNewProgress()
{
    SemanticIndexLoadingView view(0, 0, QString());
    view.show();
    auto *bar = view.findChild<QProgressBar *>(QStringLiteral("semanticIndexProgress"));
    auto *file = view.findChild<QLabel *>(QStringLiteral("semanticIndexCurrentFile"));
    QVERIFY(!bar->isVisible());
    // The bar was hidden for a total of 0, and a total of 8 must bring it back without another
    // show().
    view.setProgress(4, 8, QStringLiteral("<b>App</b>.swift"));
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->value(), 4);
    QCOMPARE(bar->maximum(), 8);
    QCOMPARE(file->text(), QStringLiteral("Now indexing: <b>App</b>.swift"));
    // Plain text keeps a file name with tags in it readable letter by letter. With automatic
    // format detection the label would draw App in bold and drop the tags.
    QCOMPARE(file->textFormat(), Qt::PlainText);
    QVERIFY(view.isSpinning());
}

void tst_SemanticIndexLoadingView::longFileNameStaysOnOneLine()
{
    // 406 characters, far wider than the card, with no space where a line could break.
    SemanticIndexLoadingView view(1, 2, QString(400, u'x') + QStringLiteral(".swift"));
    view.show();
    auto *file = view.findChild<QLabel *>(QStringLiteral("semanticIndexCurrentFile"));
    QVERIFY(!file->wordWrap());
    QCOMPARE(file->height(), 16);
    // The name does not widen the card beyond its other contents.
    QVERIFY2(view.width() < 600, qPrintable(QString::number(view.width())));
}

void tst_SemanticIndexLoadingView::animationsStartWhenShown()
{
    SemanticIndexLoadingView view(0, 0, QString());
    // Before the first show both flags are off and the values rest at their starting points: no
    // rotation, scale 1.0, opacity 0.8.
    QVERIFY(!view.isSpinning());
    QVERIFY(!view.isPulsing());
    QCOMPARE(view.arcRotation(), 0.0);
    QCOMPARE(view.rippleScale(), 1.0);
    QCOMPARE(view.rippleOpacity(), 0.8);

    view.show();
    QVERIFY(view.isSpinning());
    QVERIFY(view.isPulsing());
    // QTRY_VERIFY keeps turning the event loop until the condition holds or its time runs out. The
    // animations need that loop to move on, so a plain QVERIFY straight after show() could still
    // read the resting values.
    QTRY_VERIFY(view.arcRotation() > 0.0);
    QTRY_VERIFY(view.rippleScale() > 1.0 && view.rippleOpacity() < 0.8);

    // The flags stay on once shown, through hiding and showing again.
    view.hide();
    QVERIFY(view.isSpinning() && view.isPulsing());
    view.show();
    QVERIFY(view.isSpinning() && view.isPulsing());
}

void tst_SemanticIndexLoadingView::spinnerIsHiddenFromAccessibility()
{
    SemanticIndexLoadingView view(3, 10, QStringLiteral("a.swift"));
    view.show();
    QAccessibleInterface *spinner =
        QAccessible::queryAccessibleInterface(view.findChild<QWidget *>(QStringLiteral("semanticIndexSpinner")));
    QVERIFY(spinner);
    // The widget itself is on screen. Only its accessible state says invisible, so that assistive
    // tools pass over a purely decorative animation.
    QVERIFY(spinner->state().invisible);
    QAccessibleInterface *title =
        QAccessible::queryAccessibleInterface(view.findChild<QWidget *>(QStringLiteral("semanticIndexTitle")));
    QVERIFY(title);
    // The title is the counterpart: it shows that the state above belongs to the spinner alone and
    // not to the whole card.
    QVERIFY(!title->state().invisible);
    QCOMPARE(title->text(QAccessible::Name), QStringLiteral("Building Semantic Index"));
}

void tst_SemanticIndexLoadingView::failureStopsTheSpinner()
{
    SemanticIndexLoadingView view(3, 10, QStringLiteral("a.swift"));
    view.show();
    QVERIFY(view.isSpinning());
    auto *title = view.findChild<QLabel *>(QStringLiteral("semanticIndexTitle"));
    auto *subtitle = view.findChild<QLabel *>(QStringLiteral("semanticIndexSubtitle"));

    // One call swaps the whole form: spinner, bar and file name go, the icon comes, and the
    // message takes the subtitle's place, tags and all.
    view.setFailure(QStringLiteral("<b>HTTP 500</b> from the embeddings service"));
    QVERIFY(!view.isSpinning());
    QVERIFY(!view.isPulsing());
    QVERIFY(!view.findChild<QWidget *>(QStringLiteral("semanticIndexSpinner"))->isVisible());
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("semanticIndexFailureIcon"))->isVisible());
    QVERIFY(!view.findChild<QWidget *>(QStringLiteral("semanticIndexProgress"))->isVisible());
    QVERIFY(!view.findChild<QWidget *>(QStringLiteral("semanticIndexCurrentFile"))->isVisible());
    QCOMPARE(title->text(), QStringLiteral("Semantic Index Not Built"));
    QCOMPARE(subtitle->text(), QStringLiteral("<b>HTTP 500</b> from the embeddings service"));
    QCOMPARE(subtitle->textFormat(), Qt::PlainText);
    // Hidden and shown again, a failed card stays still.
    view.hide();
    view.show();
    QVERIFY(!view.isSpinning());

    // A new build: back to the progress form.
    view.setFailure(std::nullopt);
    // Clearing the failure starts the spinner without a new show(). The bar returns without a new
    // setProgress(), so the view must have kept 3 of 10 through the failure.
    QVERIFY(view.isSpinning());
    QCOMPARE(title->text(), QStringLiteral("Building Semantic Index"));
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("semanticIndexProgress"))->isVisible());
}

// What went wrong beside the build is on the card while it builds, and alone
// once the index is ready.
void tst_SemanticIndexLoadingView::notesShowBesideProgressAndAlone()
{
    SemanticIndexLoadingView view(3, 10, QStringLiteral("a.swift"));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto *notes = view.findChild<QLabel *>(QStringLiteral("semanticIndexNotes"));
    QVERIFY(notes);
    // The label exists from the start but stays hidden while there is nothing to tell.
    QVERIFY(!notes->isVisible());
    const QStringList lines{QStringLiteral("⚠️ Custom compiler validation failed for App: Command executable './build.sh' not found in PATH."),
                            QStringLiteral("⚠️ Summaries stopped: <b>gone</b>")};
    view.setNotes(lines);
    QVERIFY(notes->isVisible());
    // One label holds the notes, one per line in the order given, again as plain text so that the
    // tags in the second note stay visible.
    QCOMPARE(notes->text(), lines.join(u'\n'));
    QCOMPARE(notes->textFormat(), Qt::PlainText);
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("semanticIndexProgress"))->isVisible());

    // No failure was set here, yet the icon shows: a ready card with notes borrows it and drops
    // the title, the spinner and the progress row.
    view.setReady(true);
    QVERIFY(!view.isSpinning());
    QVERIFY(notes->isVisible());
    QVERIFY(view.findChild<QWidget *>(QStringLiteral("semanticIndexFailureIcon"))->isVisible());
    // The widget's name is passed as the message, since the failing line alone would not tell
    // which of the four was still visible.
    for (const char *name : {"semanticIndexSpinner", "semanticIndexTitle", "semanticIndexProgress", "semanticIndexCurrentFile"})
        QVERIFY2(!view.findChild<QWidget *>(QLatin1String(name))->isVisible(), name);
}

DOVERAZ_TEST_MAIN(tst_SemanticIndexLoadingView)
#include "tst_SemanticIndexLoadingView.moc"
