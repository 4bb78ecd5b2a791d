/*
 * Exercises the panel shown while no project is open: its texts, the open button, the new-project
 * menu, the drop zone and the four sheets behind the menu. Workspace plays the panel's owner: the
 * panel writes its flags and calls its callbacks, and the tests read there what came through. It
 * is declared before the panel in each test, so that it outlives it. Drag events are sent straight
 * to the drop zone, and sheets are opened by triggering menu actions and then looked up as dialogs
 * among the panel's children.
 */
#include "Doveraz/Generators/CreateFlutterProjectView.h"
#include "Doveraz/Generators/CreateHTMLWebsite.h"
#include "Doveraz/Generators/CreateVaporProjectView.h"
#include "Doveraz/Generators/CreateiOSProjectView.h"
#include "Doveraz/Generators/FileBrowserDropZone.h"
#include "Doveraz/Generators/FileBrowserEmptyState.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QAction>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace doveraz;

namespace {

// What the panel was given, and what it did with it.
struct Workspace
{
    // inputs() hands out the addresses of the two flags, so a click in the panel shows up here
    // directly.
    bool showFolderPicker = false;
    bool showModelsSheet = false;
    // What the drop handler returns; drags() sets it for each row.
    bool dropAnswer = true;
    // One entry for each call of the handler, its URLs in the order they were dropped.
    QList<QList<QUrl>> drops;
    QList<QUrl> opened;

    // The bindings and callbacks point back into this object, so it must not be copied or moved
    // once they are handed out.
    FileBrowserEmptyState::Inputs inputs()
    {
        FileBrowserEmptyState::Inputs in;
        in.showFolderPicker = Binding<bool>::to(&showFolderPicker);
        in.showModelsSheet = Binding<bool>::to(&showModelsSheet);
        in.onDrop = [this](const QMimeData *data) {
            // Recorded before answering, so a drop the handler refuses is still counted.
            drops.append(data->urls());
            return dropAnswer;
        };
        in.onWebsiteCreated = [this](const QUrl &folder) { opened.append(folder); };
        return in;
    }
};

// Builds the data for one kind of drag named in drags_data(). A kind that matches no branch gives
// data with nothing in it.
std::unique_ptr<QMimeData> dragData(const QString &kind, const QString &folder)
{
    auto data = std::make_unique<QMimeData>();
    if (kind == QLatin1String("text")) {
        // Reads like a file URL but travels as plain text, so it shows that the type of the data
        // decides and not its wording.
        data->setText(QStringLiteral("file://") + folder);
    } else if (kind == QLatin1String("image")) {
        QImage image(8, 8, QImage::Format_ARGB32);
        // A new QImage has undefined pixels until it is filled.
        image.fill(Qt::red);
        data->setImageData(image);
    } else if (kind == QLatin1String("web link")) {
        // This is a URL list like the folder's, but it names no local file, which is the
        // difference the zone must see.
        data->setUrls({QUrl(QStringLiteral("https://example.com/project"))});
    } else if (kind == QLatin1String("folder")) {
        data->setUrls({QUrl::fromLocalFile(folder)});
    } else if (kind == QLatin1String("two folders")) {
        // Neither folder is made on disk, so the zone takes the drag on the URLs alone.
        data->setUrls({QUrl::fromLocalFile(folder + QStringLiteral("/a")), QUrl::fromLocalFile(folder + QStringLiteral("/b"))});
    }
    return data;
}

} // namespace

class tst_FileBrowserEmptyState : public QObject
{
    Q_OBJECT

private slots:
    // drags() compares the border's opacity right after each event, with no wait in which a fade
    // could finish.
    void initTestCase() { ViewAnimation::setEnabled(false); }

    void layoutTexts();
    void openFolderRaisesThePickerFlag();
    void newProjectMenuOrder();
    void drags_data();
    void drags();
    void sheetsRaiseAndDropTheirFlags_data();
    void sheetsRaiseAndDropTheirFlags();
    void cancelledServerSheetLeavesEveryFlagFalse();
    void screenshotWithADragHovering();

private:
    static FileBrowserDropZone *zone(FileBrowserEmptyState &panel)
    {
        return panel.findChild<FileBrowserDropZone *>(QStringLiteral("dropZone"));
    }
    // Searched in the menu by object name, so a test does not depend on the entry's text or place.
    static QAction *entry(FileBrowserEmptyState &panel, const QString &name)
    {
        return panel.newProjectMenu()->findChild<QAction *>(name);
    }
    static bool anyFlag(const FileBrowserEmptyState &panel)
    {
        return panel.showCreateWebsiteSheet() || panel.showCreateFlutterSheet() || panel.showCreateiOSSheet()
               || panel.showCreateVaporSheet();
    }
};

void tst_FileBrowserEmptyState::layoutTexts()
{
    Workspace workspace;
    FileBrowserEmptyState panel(workspace.inputs());
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("emptyStateTitle"))->text(), QStringLiteral("No Project Open"));
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("emptyStateSubtitle"))->text(),
             QStringLiteral("Open an existing folder or start a new project to begin coding."));
    QCOMPARE(panel.findChild<QLabel *>(QStringLiteral("dropZoneLabel"))->text(), QStringLiteral("Drag & drop a folder here"));
    auto *open = panel.findChild<QPushButton *>(QStringLiteral("openFolderButton"));
    QCOMPARE(open->text(), QStringLiteral("Open Folder…"));
    QCOMPARE(open->toolTip(), QStringLiteral("Open an existing project folder"));
    auto *create = panel.findChild<QPushButton *>(QStringLiteral("newProjectMenuButton"));
    QCOMPARE(create->text(), QStringLiteral("New Project"));
    QCOMPARE(create->toolTip(), QStringLiteral("Create a new project from a template"));
    // The button opens the same menu object that entry() searches, so triggering an action stands
    // for choosing it there.
    QCOMPARE(create->menu(), panel.newProjectMenu());
    // The models sheet is the workspace's menu's to present, not the panel's.
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("modelsSheetButton")));
    QVERIFY(!anyFlag(panel));
    QVERIFY(!panel.isDropTarget());
}

void tst_FileBrowserEmptyState::openFolderRaisesThePickerFlag()
{
    Workspace workspace;
    FileBrowserEmptyState panel(workspace.inputs());
    panel.show();
    QTest::mouseClick(panel.findChild<QPushButton *>(QStringLiteral("openFolderButton")), Qt::LeftButton);
    QVERIFY(workspace.showFolderPicker);
    // The two bindings have the same type, so a mix-up would compile; this tells them apart.
    QVERIFY(!workspace.showModelsSheet);
}

void tst_FileBrowserEmptyState::newProjectMenuOrder()
{
    Workspace workspace;
    FileBrowserEmptyState panel(workspace.inputs());
    QStringList shown;
    // A section header is a separator that carries a text. The prefix keeps it apart from an
    // entry, so the comparison covers the grouping as well as the order: the first header comes
    // out as "section Web".
    for (QAction *action : panel.newProjectMenu()->actions())
        shown.append((action->isSeparator() ? QStringLiteral("section ") : QString()) + action->text());
    QCOMPARE(shown, (QStringList{"section Web", "HTML/JS Landing Page", "section Mobile & Backend", "Flutter App",
                                 "Vapor Backend", "iOS App"}));
}

// "accepted" is the zone's answer to the drag, "handlerAnswer" the owner's answer to the drop. The
// refused rows keep the handler at true, so a drop that reached it would show up as accepted.
void tst_FileBrowserEmptyState::drags_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<bool>("handlerAnswer");
    QTest::newRow("text is refused") << "text" << false << true;
    QTest::newRow("an image is refused") << "image" << false << true;
    QTest::newRow("a web link is refused") << "web link" << false << true;
    QTest::newRow("a folder, taken") << "folder" << true << true;
    QTest::newRow("a folder the handler refuses") << "folder" << true << false;
    QTest::newRow("two folders, both handed on in order") << "two folders" << true << true;
}

// Sends one zone an enter and a drop, then an enter and a leave, and checks that it is back at
// rest after both.
void tst_FileBrowserEmptyState::drags()
{
    QFETCH(QString, kind);
    QFETCH(bool, accepted);
    QFETCH(bool, handlerAnswer);
    QTemporaryDir folder;
    Workspace workspace;
    workspace.dropAnswer = handlerAnswer;
    FileBrowserEmptyState panel(workspace.inputs());
    panel.show();
    FileBrowserDropZone *dropZone = zone(panel);
    // The events keep only a pointer to this data, so it has to live until the last of them is
    // sent.
    const std::unique_ptr<QMimeData> data = dragData(kind, folder.path());
    const QPoint at = dropZone->rect().center();

    QCOMPARE(dropZone->borderOpacity(), 0.1);
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dropZone, &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QCOMPARE(panel.isDropTarget(), accepted);
    QCOMPARE(dropZone->borderOpacity(), accepted ? 0.3 : 0.1);

    // Delivered as the application delivers it: to the zone that took the drag, if any.
    QDropEvent drop(QPointF(at), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dropZone, &drop);
    // Both must agree. For "a folder the handler refuses" the drag is taken and the drop is not,
    // yet the handler has been called once.
    QCOMPARE(drop.isAccepted(), accepted && handlerAnswer);
    // The highlight ends with the drop, whatever the handler answered.
    QVERIFY(!panel.isDropTarget());
    QCOMPARE(dropZone->borderOpacity(), 0.1);
    if (accepted)
        QCOMPARE(workspace.drops, QList<QList<QUrl>>{data->urls()});
    else
        QCOMPARE(workspace.drops.size(), 0);

    // A drag that leaves again puts the border back.
    QDragEnterEvent again(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dropZone, &again);
    QDragLeaveEvent leave;
    QApplication::sendEvent(dropZone, &leave);
    QVERIFY(!panel.isDropTarget());
    QCOMPARE(dropZone->borderOpacity(), 0.1);
    QVERIFY(workspace.opened.isEmpty());
}

void tst_FileBrowserEmptyState::sheetsRaiseAndDropTheirFlags_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("sheetClass");
    QTest::newRow("website") << "newWebsiteAction" << "doveraz::CreateHTMLWebsite";
    QTest::newRow("flutter") << "newFlutterAction" << "doveraz::CreateFlutterProjectView";
    QTest::newRow("server") << "newVaporAction" << "doveraz::CreateVaporProjectView";
    QTest::newRow("ios") << "newiOSAction" << "doveraz::CreateiOSProjectView";
}

// Follows one sheet from its menu entry to its deletion, and checks at each step that its own flag
// is the only one to change.
void tst_FileBrowserEmptyState::sheetsRaiseAndDropTheirFlags()
{
    QFETCH(QString, action);
    QFETCH(QString, sheetClass);
    Workspace workspace;
    FileBrowserEmptyState panel(workspace.inputs());
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The order here, website, Flutter, Vapor, iOS, must match the list of action names below, as
    // a flag is found by its position.
    const auto flags = [&panel] {
        return QList<bool>{panel.showCreateWebsiteSheet(), panel.showCreateFlutterSheet(),
                           panel.showCreateVaporSheet(), panel.showCreateiOSSheet()};
    };
    const int row = QStringList{"newWebsiteAction", "newFlutterAction", "newVaporAction", "newiOSAction"}.indexOf(action);
    QList<bool> expected{false, false, false, false};
    // "newVaporAction" has index 2, so the third flag alone is expected to be true. A new row
    // needs its action in the list above, or the index would be -1.
    expected[row] = true;

    entry(panel, action)->trigger();
    const QList<QDialog *> sheets = panel.findChildren<QDialog *>();
    // Checked before first() is called, which needs a list that is not empty.
    QCOMPARE(sheets.size(), 1);
    QPointer<QDialog> sheet = sheets.first();
    QCOMPARE(QString::fromLatin1(sheet->metaObject()->className()), sheetClass);
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QVERIFY(sheet->isVisible());
    QCOMPARE(flags(), expected);

    // One sheet at a time.
    entry(panel, action)->trigger();
    // The second trigger must leave the open sheet alone, so the count stays at one.
    QCOMPARE(panel.findChildren<QDialog *>().size(), 1);

    // Escape while idle closes it; the flag follows the dialog.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QVERIFY(!sheet->isVisible());
    QCOMPARE(flags(), (QList<bool>{false, false, false, false}));
    // The dialog is hidden at once but deleted later, so the pointer is waited on to turn null.
    QTRY_VERIFY(!sheet);
    QVERIFY(workspace.opened.isEmpty());
    QVERIFY(!workspace.showFolderPicker && !workspace.showModelsSheet);
}

void tst_FileBrowserEmptyState::cancelledServerSheetLeavesEveryFlagFalse()
{
    Workspace workspace;
    FileBrowserEmptyState panel(workspace.inputs());
    panel.show();
    entry(panel, QStringLiteral("newVaporAction"))->trigger();
    QPointer<CreateVaporProjectView> sheet = panel.findChild<CreateVaporProjectView *>();
    QVERIFY(sheet);
    QVERIFY(panel.showCreateVaporSheet());
    QTest::mouseClick(sheet->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
    QVERIFY(!anyFlag(panel));
    // The old sheet has to be gone before the next lookup, or findChild() could return it instead
    // of the new one.
    QTRY_VERIFY(!sheet);
    // Presented again, it starts afresh.
    entry(panel, QStringLiteral("newVaporAction"))->trigger();
    sheet = panel.findChild<CreateVaporProjectView *>();
    QVERIFY(sheet);
    QCOMPARE(sheet->projectName(), QStringLiteral("My Vapor API"));
    QVERIFY(panel.showCreateVaporSheet());
}

void tst_FileBrowserEmptyState::screenshotWithADragHovering()
{
    QTemporaryDir folder;
    Workspace workspace;
    FileBrowserEmptyState panel(workspace.inputs());
    panel.resize(800, 640);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    test::maybeSaveScreenshot(&panel, QStringLiteral("emptyState.png"));
    const std::unique_ptr<QMimeData> data = dragData(QStringLiteral("folder"), folder.path());
    FileBrowserDropZone *dropZone = zone(panel);
    QDragEnterEvent enter(dropZone->rect().center(), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // The darkest ink of the dashed border along the zone's top edge, away
    // from the rounded corners.
    const auto borderInk = [dropZone] {
        const QImage image = dropZone->grab().toImage();
        int darkest = 255;
        // Covers the top three pixel rows and leaves out 24 columns at both ends: with an image
        // 300 wide, x runs from 24 to 275.
        for (int y = 0; y < 3; ++y)
            for (int x = 24; x < image.width() - 24; ++x)
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
        return darkest;
    };
    // Measured before the drag enters, to have a value from the same zone and the same style to
    // compare with.
    const int resting = borderInk();
    QApplication::sendEvent(dropZone, &enter);
    QVERIFY(panel.isDropTarget());
    // A folder over the zone darkens its border: the look the user drops on.
    const int hovered = borderInk();
    // Asks for a clear difference and not just any: with 230 at rest, hovering has to come out
    // below 210.
    QVERIFY2(hovered < resting - 20, qPrintable(QStringLiteral("border ink %1 while hovering, %2 at rest").arg(hovered).arg(resting)));
    test::maybeSaveScreenshot(&panel, QStringLiteral("emptyStateDragHovering.png"));
    QDragLeaveEvent leave;
    QApplication::sendEvent(dropZone, &leave);
    QVERIFY(!panel.isDropTarget());
    // Nothing but the highlight changed, so the value at rest must come back exactly.
    QCOMPARE(borderInk(), resting);
}

DOVERAZ_TEST_MAIN(tst_FileBrowserEmptyState)
#include "tst_FileBrowserEmptyState.moc"
