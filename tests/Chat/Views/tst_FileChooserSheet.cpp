/*
 * Tests the sheet that picks attachments and, when given a binding for one, a main file. The
 * widget tests keep hits, selection and main file in local variables, wrap them in bindings and
 * drive the real widgets, which they find by object name. A click or tick has to show up in those
 * variables at once, while a value the test writes itself reaches the rows through render(). The
 * variables are declared before the sheet so that they outlive the bindings pointing at them. The
 * placement test instead presents the sheet through a slot pointer and compares screen geometry.
 */
#include "Doveraz/Workspace/FileChooserSheet.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace doveraz;
using namespace doveraz::test;

namespace {

using Hit = FileChooserSheet::Hit;

// Builds an absolute file URL. Two calls with the same path give equal URLs, so selections can be
// compared by value. The path is plain, not percent-encoded, so the space in "My File.md" is
// passed as it is.
QUrl file(const QString &path)
{
    return QUrl::fromLocalFile(QStringLiteral("/p/") + path);
}

// Keeps order and duplicates, so a file returned twice by visibleHits() makes the comparison fail.
// Folders are lost: Views/DetailView.txt becomes DetailView.txt.
QStringList names(const QList<Hit> &hits)
{
    QStringList result;
    for (const Hit &hit : hits)
        result.append(hit.url.fileName());
    return result;
}

// The rows the user sees: the filter hides rows rather than removing them.
QStringList rows(const QListWidget *list)
{
    // count() includes hidden rows, so the isHidden() check is what makes the result follow the
    // filter. The "No matching files found." line is a list row too and is returned when it is
    // shown.
    QStringList result;
    for (int i = 0; i < list->count(); ++i) {
        if (!list->item(i)->isHidden())
            result.append(list->item(i)->text());
    }
    return result;
}

// The shown rows of the main-file list drawn as chosen.
QStringList markedRows(const QListWidget *mains)
{
    // Goes by the accessible description and not by the icon, so it checks what a screen reader is
    // told. A chosen file whose row is filtered out gives an empty list, just as no choice does.
    QStringList marked;
    for (int i = 0; i < mains->count(); ++i) {
        const QListWidgetItem *item = mains->item(i);
        if (!item->isHidden() && item->data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("selected"))
            marked.append(item->text());
    }
    return marked;
}

// A ticked row that the filter hides is left out, so the filter has to be cleared first to see the
// full set of ticks.
QStringList checkedRows(const QListWidget *list)
{
    QStringList checked;
    for (int i = 0; i < list->count(); ++i) {
        if (!list->item(i)->isHidden() && list->item(i)->checkState() == Qt::Checked)
            checked.append(list->item(i)->text());
    }
    return checked;
}

} // namespace

// QTest runs the private slots, and one ending in _data fills the table for the slot of the same
// name. A column has to be fetched under the name and type it was added with.
class tst_FileChooserSheet : public QObject
{
    Q_OBJECT

    QList<Hit> m_hits{{file("Views/DetailView.txt"), 0.1f}, {file("App.swift"), 0.2f},
                      {file("Views/DetailView.txt"), 0.3f}, {file("views/Model.swift"), 0.4f},
                      {file("My File.md"), 0.5f}};

private slots:
    void visibleHits_data();
    void visibleHits();
    void attachmentsFollowTheBindings();
    void mainFileChoice();
    void filteredRowsFollowTheBindings();
    void emptyHitsStillConfirm();
    void hangsFromTheWindowTop_data();
    void hangsFromTheWindowTop();
    void headings_data();
    void headings();
};

void tst_FileChooserSheet::visibleHits_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    // m_hits holds DetailView.txt twice, at 0.1 and 0.3. One entry is expected for it, in the
    // place of the first, so five hits give four names.
    QTest::newRow("no filter: each file once, in order") << "" << QStringList{"DetailView.txt", "App.swift", "Model.swift", "My File.md"};
    QTest::newRow("capitals") << "VIEW" << QStringList{"DetailView.txt"};
    // Two hits lie in folders named Views and views. A search over whole paths would return
    // DetailView.txt and Model.swift here.
    QTest::newRow("folder names are not searched") << "views" << QStringList{};
    // The filter text is not trimmed: the space is searched for like a letter, and My File.md is
    // the one name that has it.
    QTest::newRow("one space") << " " << QStringList{"My File.md"};
    QTest::newRow("nothing matches") << "zzz" << QStringList{};
}

void tst_FileChooserSheet::visibleHits()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    // visibleHits() is static and takes the filter as an argument, so the matching is tested
    // without a sheet or a window.
    QCOMPARE(names(FileChooserSheet::visibleHits(m_hits, filter)), expected);
}

// Starts with App.swift ticked and Elsewhere.swift selected but absent from the hits. A tick may
// add or drop just the file of its own row, so Elsewhere.swift has to stay in the set to the end.
void tst_FileChooserSheet::attachmentsFollowTheBindings()
{
    QList<Hit> hits = m_hits;
    QSet<QUrl> selection{file("App.swift"), file("Elsewhere.swift")};
    int confirmed = 0;
    int cancelled = 0;
    // std::nullopt in the third place means that no main file is asked for, so the title is the
    // shorter one and no main-file list exists. The callbacks just count, which lets the test tell
    // a reported click from a closed sheet.
    FileChooserSheet::Inputs inputs{Binding<QList<Hit>>::to(&hits), Binding<QSet<QUrl>>::to(&selection), std::nullopt,
                                    [&] { ++confirmed; }, [&] { ++cancelled; }};
    FileChooserSheet sheet(inputs);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QCOMPARE(sheet.findChild<QLabel *>(QStringLiteral("fileChooserTitle"))->text(), QStringLiteral("Select Attachments"));
    QVERIFY(!sheet.findChild<QListWidget *>(QStringLiteral("mainFileList")));
    auto *list = sheet.findChild<QListWidget *>(QStringLiteral("attachmentsList"));
    QCOMPARE(rows(list), (QStringList{"DetailView.txt", "App.swift", "Model.swift", "My File.md"}));
    QCOMPARE(list->item(1)->checkState(), Qt::Checked);
    maybeSaveScreenshot(&sheet, QStringLiteral("file-chooser.png"));

    // The set {App, Elsewhere} gains DetailView with the first line and loses App with the second.
    // No events run before the comparison, so the selection has to be written while
    // setCheckState() is still running.
    list->item(0)->setCheckState(Qt::Checked);
    list->item(1)->setCheckState(Qt::Unchecked);
    QCOMPARE(selection, (QSet<QUrl>{file("Views/DetailView.txt"), file("Elsewhere.swift")}));

    // Filtered-out files keep their place in the selection.
    QTest::keyClicks(sheet.findChild<QLineEdit *>(QStringLiteral("fileChooserFilter")), QStringLiteral("model"));
    QCOMPARE(rows(list), QStringList{"Model.swift"});
    QVERIFY(selection.contains(file("Views/DetailView.txt")));

    // Escape is no Cancel: only the presenter closes the sheet.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(sheet.isVisible());
    QCOMPARE(cancelled, 0);
    // Cancel is a report to the presenter and undoes nothing: the ticks made before it stay in the
    // selection, and the sheet stays open, so the confirm button can still be clicked afterwards.
    QTest::mouseClick(sheet.findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QCOMPARE(cancelled, 1);
    QCOMPARE(selection, (QSet<QUrl>{file("Views/DetailView.txt"), file("Elsewhere.swift")}));
    QVERIFY(sheet.isVisible());
    QTest::mouseClick(sheet.findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
    QCOMPARE(confirmed, 1);
}

void tst_FileChooserSheet::mainFileChoice()
{
    QList<Hit> hits = m_hits;
    QSet<QUrl> selection;
    // This file is not among the hits, so no row starts out marked and the mark seen later must
    // come from the click.
    std::optional<QUrl> mainFile = file("Unknown.swift");
    FileChooserSheet::Inputs inputs{Binding<QList<Hit>>::to(&hits), Binding<QSet<QUrl>>::to(&selection),
                                    Binding<std::optional<QUrl>>::to(&mainFile), {}, {}};
    FileChooserSheet sheet(inputs);
    sheet.show();
    QCOMPARE(sheet.findChild<QLabel *>(QStringLiteral("fileChooserTitle"))->text(),
             QStringLiteral("Select Main File & Attachments"));
    auto *mains = sheet.findChild<QListWidget *>(QStringLiteral("mainFileList"));
    QVERIFY(markedRows(mains).isEmpty());
    // visualItemRect() is in viewport coordinates, and the viewport is the widget that takes the
    // mouse, so the click goes there and not to the list itself.
    QTest::mouseClick(mains->viewport(), Qt::LeftButton, {}, mains->visualItemRect(mains->item(1)).center());
    QCOMPARE(mainFile, std::optional<QUrl>(file("App.swift")));
    QCOMPARE(markedRows(mains), QStringList{"App.swift"});
    // The mark is drawn, not only named: the chosen row's icon is another picture.
    const QImage chosenMark = mains->item(1)->icon().pixmap(16).toImage();
    // Row 0 is not chosen and serves for comparison. Both images have to exist before they are
    // compared, because a row with no icon at all would differ from the chosen one too.
    const QImage otherMark = mains->item(0)->icon().pixmap(16).toImage();
    QVERIFY(!chosenMark.isNull());
    QVERIFY(!otherMark.isNull());
    QVERIFY(chosenMark != otherMark);
    // A second click on the chosen row keeps it, as with a radio button; it does not toggle the
    // choice off. Choosing a main file also adds nothing to the attachments.
    QTest::mouseClick(mains->viewport(), Qt::LeftButton, {}, mains->visualItemRect(mains->item(1)).center());
    QCOMPARE(mainFile, std::optional<QUrl>(file("App.swift")));
    QVERIFY(selection.isEmpty());
}

// Typing hides and shows rows; what the presenter changes meanwhile must
// still show once they come back, and new hits replace the rows in place.
void tst_FileChooserSheet::filteredRowsFollowTheBindings()
{
    QList<Hit> hits = m_hits;
    QSet<QUrl> selection{file("App.swift")};
    std::optional<QUrl> mainFile = file("App.swift");
    FileChooserSheet::Inputs inputs{Binding<QList<Hit>>::to(&hits), Binding<QSet<QUrl>>::to(&selection),
                                    Binding<std::optional<QUrl>>::to(&mainFile), {}, {}};
    FileChooserSheet sheet(inputs);
    sheet.show();
    auto *filter = sheet.findChild<QLineEdit *>(QStringLiteral("fileChooserFilter"));
    auto *attachments = sheet.findChild<QListWidget *>(QStringLiteral("attachmentsList"));
    auto *mains = sheet.findChild<QListWidget *>(QStringLiteral("mainFileList"));
    const QStringList everyFile{"DetailView.txt", "App.swift", "Model.swift", "My File.md"};
    QCOMPARE(markedRows(mains), QStringList{"App.swift"});

    // App.swift is still the main file, but its row is hidden, so no mark is visible. The mark has
    // to be back once the filter is cleared.
    QTest::keyClicks(filter, QStringLiteral("detail"));
    QCOMPARE(rows(attachments), QStringList{"DetailView.txt"});
    QCOMPARE(rows(mains), QStringList{"DetailView.txt"});
    QVERIFY(markedRows(mains).isEmpty());

    // Changed by the presenter while their rows are hidden.
    selection = {file("My File.md")};
    // The set was assigned directly, so render() is needed to have the sheet read it again. The
    // ticks must be put right on rows that are hidden at that moment: after clear(), My File.md is
    // ticked and App.swift is not.
    sheet.render();
    filter->clear();
    QCOMPARE(rows(attachments), everyFile);
    QCOMPARE(rows(mains), everyFile);
    QCOMPARE(checkedRows(attachments), QStringList{"My File.md"});
    QCOMPARE(markedRows(mains), QStringList{"App.swift"});

    // With no match, each list shows one row of text in place of the files. It has to go again
    // with the filter, or it would turn up as a fifth row beside the four files.
    QTest::keyClicks(filter, QStringLiteral("zzz"));
    QCOMPARE(rows(attachments), QStringList{"No matching files found."});
    QCOMPARE(rows(mains), QStringList{"No matching files found."});
    filter->clear();
    QCOMPARE(rows(attachments), everyFile);

    // New hits while filtered: the filter holds, and the main file is marked
    // on its new row.
    QTest::keyClicks(filter, QStringLiteral("SWIFT"));
    hits = {{file("Other.swift"), 0.1f}, {file("App.swift"), 0.2f}, {file("Notes.txt"), 0.3f}, {file("My File.md"), 0.4f}};
    sheet.render();
    // SWIFT keeps two of the four new hits, in their order. render() leaves the typed filter
    // alone, so Notes.txt and My File.md stay hidden until the filter is cleared further down.
    QCOMPARE(rows(attachments), (QStringList{"Other.swift", "App.swift"}));
    QCOMPARE(rows(mains), (QStringList{"Other.swift", "App.swift"}));
    QCOMPARE(markedRows(mains), QStringList{"App.swift"});
    maybeSaveScreenshot(&sheet, QStringLiteral("file-chooser-main-file-filtered.png"));

    // A new palette (dark mode, say) paints the marks again in its colours.
    const QImage oldMark = mains->item(1)->icon().pixmap(16).toImage();
    // setPalette() delivers the palette change before it returns, so the icon can be compared
    // without running events. Row 1 is App.swift, the chosen row, and its accessible mark has to
    // survive the repainting.
    QPalette palette = sheet.palette();
    palette.setColor(QPalette::Highlight, QColor(0x3d, 0x8e, 0xf0));
    palette.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    sheet.setPalette(palette);
    QVERIFY(mains->item(1)->icon().pixmap(16).toImage() != oldMark);
    QCOMPARE(markedRows(mains), QStringList{"App.swift"});
    filter->clear();
    QCOMPARE(rows(attachments), (QStringList{"Other.swift", "App.swift", "Notes.txt", "My File.md"}));
    QCOMPARE(checkedRows(attachments), QStringList{"My File.md"});
    QCOMPARE(markedRows(mains), QStringList{"App.swift"});

    // Ticking a row after the rebuild writes its own file.
    attachments->item(0)->setCheckState(Qt::Checked);
    // Row 0 was DetailView.txt before the new hits came. A row still tied to its old file would
    // put that one into the set instead of Other.swift.
    QCOMPARE(selection, (QSet<QUrl>{file("Other.swift"), file("My File.md")}));

    // Emptying the hits takes the rows away but not the selection, which holds URLs and does not
    // depend on a hit being listed.
    hits.clear();
    sheet.render();
    QCOMPARE(rows(attachments), QStringList{"No matching files found."});
    QCOMPARE(rows(mains), QStringList{"No matching files found."});
    QCOMPARE(selection, (QSet<QUrl>{file("Other.swift"), file("My File.md")}));
}

// Neither a hit nor a selected file is needed to confirm. Return is sent to the sheet itself and
// not to a button, so this also covers the keyboard's way to the confirm callback.
void tst_FileChooserSheet::emptyHitsStillConfirm()
{
    QList<Hit> hits;
    QSet<QUrl> selection;
    int confirmed = 0;
    FileChooserSheet::Inputs inputs{Binding<QList<Hit>>::to(&hits), Binding<QSet<QUrl>>::to(&selection), std::nullopt,
                                    [&] { ++confirmed; }, {}};
    FileChooserSheet sheet(inputs);
    sheet.show();
    QCOMPARE(rows(sheet.findChild<QListWidget *>(QStringLiteral("attachmentsList"))),
             QStringList{"No matching files found."});
    QTest::keyClick(&sheet, Qt::Key_Return);
    QCOMPARE(confirmed, 1);
}

void tst_FileChooserSheet::headings_data()
{
    QTest::addColumn<bool>("withMainFile");
    QTest::addColumn<QString>("title");
    QTest::newRow("attachments only") << false << "Select Attachments";
    QTest::newRow("main file too") << true << "Select Main File & Attachments";
}

// The sheet's window is titled by its heading, and the section headers keep
// the standard margin from the sheet's edge, as the filter field does.
void tst_FileChooserSheet::headings()
{
    QFETCH(bool, withMainFile);
    QFETCH(QString, title);
    QList<Hit> hits = m_hits;
    QSet<QUrl> selection;
    // Left empty on purpose: the binding being there, not a value in it, decides whether the
    // main-file part is shown.
    std::optional<QUrl> main;
    FileChooserSheet::Inputs inputs{Binding<QList<Hit>>::to(&hits), Binding<QSet<QUrl>>::to(&selection),
                                    withMainFile ? std::optional(Binding<std::optional<QUrl>>::to(&main)) : std::nullopt,
                                    {}, {}};
    FileChooserSheet sheet(inputs);
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    QCOMPARE(sheet.findChild<QLabel *>(QStringLiteral("fileChooserTitle"))->text(), title);
    QCOMPARE(sheet.windowTitle(), title);
    // mapTo() turns positions into sheet coordinates, so widgets nested at different depths can be
    // compared. For the headers the contents rectangle is used, so a margin inside the label
    // counts towards the distance from the edge.
    const int filterLeft = sheet.findChild<QLineEdit *>(QStringLiteral("fileChooserFilter"))->mapTo(&sheet, QPoint()).x();
    const QStringList headers = withMainFile ? QStringList{"mainFileHeader", "attachmentsHeader"} : QStringList{"attachmentsHeader"};
    for (const QString &name : headers) {
        auto *header = sheet.findChild<QLabel *>(name);
        // The pointer is tested first, so a missing header fails with its name instead of crashing
        // in isVisible().
        QVERIFY2(header && header->isVisible(), qPrintable(name));
        QCOMPARE(header->mapTo(&sheet, header->contentsRect().topLeft()).x(), filterLeft);
    }
}

// Each row gives the window and tells which edge the sheet is held to. The last window is 615
// high, too little for the sheet below the menu bar, so there the bottom edges have to meet.
void tst_FileChooserSheet::hangsFromTheWindowTop_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<bool>("fromSheet");   // presented by a sheet of the window, not by a view in it
    QTest::addColumn<bool>("roomBelowMenu"); // the sheet fits between the menu bar and the bottom
    QTest::newRow("window at the origin")     << QRect(0, 0, 1200, 800) << false << true;
    QTest::newRow("window away from origin")  << QRect(180, 90, 900, 760) << false << true;
    QTest::newRow("opened from a sheet")      << QRect(40, 30, 1000, 780) << true << true;
    QTest::newRow("window just over its height") << QRect(0, 0, 640, 615) << false << false;
}

void tst_FileChooserSheet::hangsFromTheWindowTop()
{
    QFETCH(QRect, window);
    QFETCH(bool, fromSheet);
    QFETCH(bool, roomBelowMenu);
    QMainWindow main;
    // A menu gives the menu bar its height, so that the top of the content and the top of the
    // window are different lines to hang from.
    main.menuBar()->addMenu(QStringLiteral("File"));
    auto *content = new QWidget(&main);
    auto *view = new QWidget(content);
    (new QVBoxLayout(content))->addWidget(view);
    main.setCentralWidget(content);
    main.setGeometry(window);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));

    QWidget *presenter = view;
    if (fromSheet) {
        // A small sheet of its own, off to one side: the chooser still hangs from the window.
        auto *sheet = new QDialog(view);
        // Modality has to be set before show(); on a visible window the change has no effect until
        // it is hidden and shown again.
        sheet->setWindowModality(Qt::WindowModal);
        sheet->setGeometry(window.x() + 20, window.y() + 300, 420, 240);
        sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        presenter = sheet;
    }
    QList<Hit> hits{{file("App.swift"), 0.1f}};
    QSet<QUrl> selection;
    QPointer<FileChooserSheet> slot;
    // The function builds the inputs on demand and captures hits and selection by reference, so
    // both are declared ahead of it. The sheet it creates is returned and also stored in the slot.
    FileChooserSheet *chooser = FileChooserSheet::present(slot, presenter, [&] {
        return FileChooserSheet::Inputs{Binding<QList<Hit>>::to(&hits), Binding<QSet<QUrl>>::to(&selection),
                                        std::nullopt, {}, {}};
    });
    QCOMPARE(slot.data(), chooser);
    QVERIFY(QTest::qWaitForWindowExposed(chooser));
    if (const QString folder = qEnvironmentVariable("DOVERAZ_SCREENSHOT_DIR"); !folder.isEmpty()) {
        // The window with the sheet drawn where it stands.
        QPixmap picture = main.grab();
        QPainter painter(&picture);
        // Both geometries are in screen coordinates, so their difference is the sheet's place
        // within the picture of the window.
        painter.drawPixmap(chooser->geometry().topLeft() - main.geometry().topLeft(), chooser->grab());
        painter.end();
        QVERIFY(picture.save(folder + QStringLiteral("/fileChooserPlacement-%1.png").arg(QTest::currentDataTag())
                                          .replace(QLatin1Char(' '), QLatin1Char('-'))));
    }

    const QRect inside = main.geometry();
    const int contentTop = content->mapToGlobal(QPoint(0, 0)).y();
    QTRY_VERIFY2(inside.contains(chooser->frameGeometry()),
                 qPrintable(QStringLiteral("sheet %1,%2 %3x%4 in window %5,%6 %7x%8")
                                .arg(chooser->frameGeometry().x()).arg(chooser->frameGeometry().y())
                                .arg(chooser->frameGeometry().width()).arg(chooser->frameGeometry().height())
                                .arg(inside.x()).arg(inside.y()).arg(inside.width()).arg(inside.height())));
    // QRect::center() rounds to whole pixels, so an odd difference in width can put the two
    // centres one pixel apart.
    QVERIFY(qAbs(chooser->frameGeometry().center().x() - inside.center().x()) <= 1);
    // When the sheet fits, its top touches the content just under the menu bar. Otherwise it sits
    // higher, with its bottom edge on the window's, and covers part of the menu bar rather than
    // leaving the window.
    if (roomBelowMenu)
        QCOMPARE(chooser->frameGeometry().top(), contentTop);
    else
        QCOMPARE(chooser->frameGeometry().bottom(), inside.bottom());

    // A second presentation only draws the open sheet again.
    QCOMPARE(FileChooserSheet::present(slot, presenter, [] { return FileChooserSheet::Inputs{}; }), chooser);
    // Clears the slot and hides the sheet at once. The object itself has to outlive this call,
    // because isVisible() is still read through the raw pointer below.
    FileChooserSheet::endPresentation(slot);
    QVERIFY(!slot);
    QVERIFY(!chooser->isVisible());
}

DOVERAZ_TEST_MAIN(tst_FileChooserSheet)
#include "tst_FileChooserSheet.moc"
