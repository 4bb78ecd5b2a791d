#include "support/FakeGit.h"
#include "support/TempGitRepo.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include "Doveraz/Git/DiffLineRow.h"
#include "Doveraz/Git/GitDiffFileView.h"
#include "Doveraz/Git/GitStore.h"

#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

using namespace doveraz;

namespace {

struct Fixture
{
    test::TempGitRepo repo;
    std::unique_ptr<GitStore> store;

    Fixture()
    {
        repo.writeFile(QStringLiteral("Sources/App.swift"), "import Foundation\nlet a = 1\nlet b = 2\nprint(a)\n");
        repo.writeFile(QStringLiteral("Sources/Same.swift"), "let same = true\n");
        repo.commitAll(QStringLiteral("first"));
        repo.writeFile(QStringLiteral("Sources/App.swift"), "import Foundation\nlet a = 1\nlet b = 3\nprint(a)\nprint(b)\n");
        store = std::make_unique<GitStore>(repo.url());
        // Its first refresh is a publication of its own: let it pass first.
        QSignalSpy published(store.get(), &GitStore::statusChanged);
        if (!published.wait(10000))
            qFatal("the store never published");
    }

    QUrl file(const QString &relative) const { return QUrl::fromLocalFile(repo.filePath(relative)); }
};

// Shows the view and waits for its first load.
void showAndLoad(GitDiffFileView &view)
{
    QSignalSpy loaded(&view, &GitDiffFileView::rowsLoaded);
    view.resize(700, 400);
    view.show();
    QVERIFY(loaded.wait(10000));
}

QString visiblePage(GitDiffFileView &view)
{
    return view.findChild<QStackedWidget *>()->currentWidget()->objectName();
}

// Each block's text with its background and the colours of its pieces: what
// the reader sees of it.
QStringList blockLooks(GitDiffFileView &view)
{
    QStringList looks;
    auto *rowsView = view.findChild<QTextEdit *>(QStringLiteral("diffRowsView"));
    for (QTextBlock block = rowsView->document()->begin(); block.isValid(); block = block.next()) {
        const QBrush background = block.blockFormat().background();
        QString look = block.text() + u'|'
            + (background.style() == Qt::NoBrush ? QStringLiteral("none") : background.color().name(QColor::HexArgb));
        for (auto piece = block.begin(); !piece.atEnd(); ++piece)
            look += u'|' + piece.fragment().charFormat().foreground().color().name(QColor::HexArgb);
        looks.append(look);
    }
    return looks;
}

// A file of count lines "let value<i> = <i>".
QByteArray numberedValues(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += "let value" + QByteArray::number(i) + " = " + QByteArray::number(i) + "\n";
    return text;
}

QStringList blockTexts(GitDiffFileView &view)
{
    QStringList texts;
    auto *rowsView = view.findChild<QTextEdit *>(QStringLiteral("diffRowsView"));
    for (QTextBlock block = rowsView->document()->begin(); block.isValid(); block = block.next())
        texts.append(block.text());
    return texts;
}

} // namespace

class tst_GitDiffFileView : public QObject
{
    Q_OBJECT

private slots:
    void showsTheChangedLinesNumberedAndColoured();
    void unchangedFileShowsNoChanges();
    void fileOutsideTheRootShowsNoChanges();
    void gitThatCannotRunShowsAnError();
    void storePublicationReloadsButNotTwice();
    void mouseSelectionCopiesTheRowsText();
    void statusTickKeepsScrollAndSelection_data();
    void statusTickKeepsScrollAndSelection();
    void changedDiffChangesTheShownRowsInPlace();
    void replacedDocumentIsFreedOffTheGuiThread();
    void refreshButtonLoadsEvenWhileLoading();
    void twoQuickRefreshesShowTheNewer();
    void relativePath_data();
    void relativePath();
};

void tst_GitDiffFileView::showsTheChangedLinesNumberedAndColoured()
{
    Fixture fixture;
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/App.swift")), true, 56);
    showAndLoad(view);
    QCOMPARE(visiblePage(view), QStringLiteral("diffRowsView"));
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("diffFileNameLabel"))->text(), QStringLiteral("App.swift"));
    QCOMPARE(view.findChild<QToolButton *>(QStringLiteral("diffRefreshButton"))->toolTip(),
             QStringLiteral("Refresh Diff"));

    const QStringList texts = blockTexts(view);
    QCOMPARE(texts.size(), view.rows().size());
    QCOMPARE(texts.first(), QStringLiteral("\u2261 diff --git a/Sources/App.swift b/Sources/App.swift"));
    const QStringList body = texts.mid(texts.indexOf(QStringLiteral("@ @@ -1,4 +1,5 @@")) + 1);
    QCOMPARE(body, (QStringList{QStringLiteral("  import Foundation"), QStringLiteral("  let a = 1"),
                                QStringLiteral("+ let b = 3"), QStringLiteral("\u2212 let b = 2"),
                                QStringLiteral("  print(a)"), QStringLiteral("+ print(b)")}));

    // Numbers in the new file; none for the removed line.
    QStringList numbers;
    for (const DiffRow &row : view.rows())
        numbers.append(DiffLineRow::numberText(row));
    QCOMPARE(numbers.mid(numbers.size() - 6),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QString(), QStringLiteral("4"),
                          QStringLiteral("5")}));

    // Colours by kind: additions green, deletions red, context without a background.
    auto *rowsView = view.findChild<QTextEdit *>(QStringLiteral("diffRowsView"));
    // In the view's fixed-width font, like the numbers beside them.
    QCOMPARE(rowsView->document()->defaultFont().family(), rowsView->font().family());
    const QPalette palette = rowsView->palette();
    const auto backgroundOf = [&](const QString &text) {
        const QTextBlock block = rowsView->document()->findBlockByNumber(int(texts.indexOf(text)));
        return block.blockFormat().background();
    };
    QCOMPARE(backgroundOf(QStringLiteral("+ let b = 3")).color(),
             DiffLineRow::appearance(DiffRow::Kind::addition, palette).background);
    QCOMPARE(backgroundOf(QStringLiteral("\u2212 let b = 2")).color(),
             DiffLineRow::appearance(DiffRow::Kind::deletion, palette).background);
    QCOMPARE(backgroundOf(QStringLiteral("  let a = 1")).style(), Qt::NoBrush);
    QVERIFY(DiffLineRow::appearance(DiffRow::Kind::addition, palette).background.green() > 100);
    test::maybeSaveScreenshot(&view, QStringLiteral("diff.png"));
}

void tst_GitDiffFileView::unchangedFileShowsNoChanges()
{
    Fixture fixture;
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/Same.swift")), true, 56);
    QCOMPARE(visiblePage(view), QStringLiteral("diffNoChangesLabel")); // before the first load, too
    showAndLoad(view);
    QVERIFY(view.rows().isEmpty());
    QVERIFY(!view.errorMessage());
    QCOMPARE(visiblePage(view), QStringLiteral("diffNoChangesLabel"));
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("diffNoChangesLabel"))->text(), QStringLiteral("No changes"));
}

void tst_GitDiffFileView::fileOutsideTheRootShowsNoChanges()
{
    Fixture fixture;
    // A sibling whose name extends the root's name is outside it.
    const QUrl sibling = QUrl::fromLocalFile(fixture.repo.path() + QStringLiteral("-other/App.swift"));
    GitDiffFileView view(fixture.store.get(), sibling, true, 56);
    showAndLoad(view);
    QVERIFY(view.rows().isEmpty());
    QCOMPARE(visiblePage(view), QStringLiteral("diffNoChangesLabel"));
}

void tst_GitDiffFileView::gitThatCannotRunShowsAnError()
{
    Fixture fixture;
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/App.swift")), true, 56);
    // Git cannot start in a folder that is gone. Only this repository's git
    // fails: the process keeps its PATH for the git that pool threads of
    // other loads may start meanwhile.
    const QString root = fixture.repo.path();
    const QString away = root + QStringLiteral("-away");
    QVERIFY(QDir().rename(root, away));
    showAndLoad(view);
    QVERIFY(QDir().rename(away, root));
    QVERIFY(view.errorMessage());
    QVERIFY(view.rows().isEmpty());
    QCOMPARE(visiblePage(view), QStringLiteral("diffErrorPage"));
    const QString shown = view.findChild<QLabel *>(QStringLiteral("diffErrorLabel"))->text();
    QVERIFY2(shown.startsWith(QLatin1String("Git could not show the diff: ")), qPrintable(shown));

    // The next load that works shows the diff and clears the error.
    QSignalSpy loaded(&view, &GitDiffFileView::rowsLoaded);
    QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("diffRefreshButton")), Qt::LeftButton);
    QVERIFY(loaded.wait(10000));
    QVERIFY(!view.errorMessage());
    QCOMPARE(visiblePage(view), QStringLiteral("diffRowsView"));
}

void tst_GitDiffFileView::storePublicationReloadsButNotTwice()
{
    Fixture fixture;
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/App.swift")), true, 56);
    showAndLoad(view);
    const int before = int(view.rows().size());

    fixture.repo.writeFile(QStringLiteral("Sources/App.swift"), "import Foundation\n");
    QSignalSpy loaded(&view, &GitDiffFileView::rowsLoaded);
    // Two publications in a row: the second comes while the first load runs.
    emit fixture.store->statusChanged();
    QVERIFY(view.loading());
    emit fixture.store->statusChanged();
    QVERIFY(loaded.wait(10000));
    // A second load would have started by the end of this turn (a reload
    // runs at once or from a queued call); none is under way.
    QCoreApplication::processEvents();
    QVERIFY(!view.loading());
    QCOMPARE(loaded.count(), 1);
    QVERIFY(view.rows().size() != before);
}

// The rows are selectable text: a drag with the mouse over rows further down
// (with only the rows on screen laid out) and Ctrl+C copy what they read,
// and Ctrl+A all of them.
void tst_GitDiffFileView::mouseSelectionCopiesTheRowsText()
{
    Fixture fixture;
    const QByteArray committed = numberedValues(200);
    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), committed);
    fixture.repo.commitAll(QStringLiteral("long"));
    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), QByteArray(committed).replace("= 1", "= one"));
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/Long.swift")), true, 56);
    showAndLoad(view);
    auto *rowsView = view.findChild<QTextEdit *>(QStringLiteral("diffRowsView"));
    QScrollBar *scrollBar = rowsView->verticalScrollBar();
    QVERIFY(scrollBar->maximum() > 0);
    scrollBar->setValue(scrollBar->maximum() / 2);
    const QStringList texts = blockTexts(view);
    // The row below the one at the top, and two rows below it.
    const int first = rowsView->cursorForPosition(QPoint(0, 0)).blockNumber() + 1;
    const auto pointAt = [&](int row, int column) {
        QTextCursor cursor(rowsView->document()->findBlockByNumber(row));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
        return rowsView->cursorRect(cursor).center();
    };
    QWidget *viewport = rowsView->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, pointAt(first, 2));
    QTest::mouseMove(viewport, pointAt(first + 1, 3));
    QTest::mouseMove(viewport, pointAt(first + 2, 4));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pointAt(first + 2, 4));
    QTest::keyClick(rowsView, Qt::Key_C, Qt::ControlModifier);
    const QString expected = texts.at(first).mid(2) + u'\n' + texts.at(first + 1) + u'\n' + texts.at(first + 2).left(4);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);

    QTest::keyClick(rowsView, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(rowsView, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), texts.join(u'\n'));
}

void tst_GitDiffFileView::statusTickKeepsScrollAndSelection_data()
{
    QTest::addColumn<bool>("diffChanges");
    QTest::newRow("same diff") << false;
    QTest::newRow("changed diff") << true;
}

void tst_GitDiffFileView::statusTickKeepsScrollAndSelection()
{
    QFETCH(bool, diffChanges);
    Fixture fixture;
    const auto lines = [](int count, const char *word) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += QByteArray("let ") + word + QByteArray::number(i) + " = " + QByteArray::number(i) + "\n";
        return text;
    };
    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), lines(400, "old"));
    fixture.repo.commitAll(QStringLiteral("long"));
    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), lines(400, "new"));
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/Long.swift")), true, 56);
    showAndLoad(view);
    auto *rowsView = view.findChild<QTextEdit *>(QStringLiteral("diffRowsView"));
    QCOMPARE(visiblePage(view), QStringLiteral("diffRowsView"));

    // The reader is halfway down with a few characters selected.
    QTextCursor selection(rowsView->document()->findBlockByNumber(300));
    selection.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 5);
    rowsView->setTextCursor(selection);
    QScrollBar *scrollBar = rowsView->verticalScrollBar();
    QVERIFY(scrollBar->maximum() > 100);
    scrollBar->setValue(scrollBar->maximum() / 2);
    const int scrolled = scrollBar->value();
    const int anchor = selection.anchor();
    const int position = selection.position();
    // A changed diff comes as a new document, an unchanged one leaves the
    // shown one as it was.
    const QTextDocument *shownDocument = rowsView->document();
    const int revision = rowsView->document()->revision();

    if (diffChanges)
        fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), lines(400, "new") + "let added = 1\n");
    QSignalSpy loaded(&view, &GitDiffFileView::rowsLoaded);
    emit fixture.store->statusChanged(); // the store's 15-second tick
    QVERIFY(loaded.wait(10000));

    QCOMPARE(rowsView->document() != shownDocument || rowsView->document()->revision() != revision, diffChanges);
    QVERIFY(blockTexts(view).join(u'\n').contains(QStringLiteral("let added = 1")) == diffChanges);
    QCOMPARE(scrollBar->value(), scrolled);
    QCOMPARE(rowsView->textCursor().anchor(), anchor);
    QCOMPARE(rowsView->textCursor().position(), position);
}

// A diff that changed in a few places changes the document on screen there,
// and reads and looks as a view that loads it afresh.
void tst_GitDiffFileView::changedDiffChangesTheShownRowsInPlace()
{
    Fixture fixture;
    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), numberedValues(300));
    fixture.repo.commitAll(QStringLiteral("long"));
    const auto edited = [](const QList<int> &changed, const QList<int> &removed, int added) {
        QByteArray text;
        for (int i = 0; i < 300; ++i) {
            if (removed.contains(i))
                continue;
            text += "let value" + QByteArray::number(i) + " = "
                + (changed.contains(i) ? "changed(" + QByteArray::number(i) + ")" : QByteArray::number(i)) + "\n";
        }
        for (int i = 0; i < added; ++i)
            text += "let added" + QByteArray::number(i) + " = true\n";
        return text;
    };
    // Three hunks: one at the top, one in the middle and one at the end.
    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), edited({1, 150}, {}, 0));
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/Long.swift")), true, 56);
    showAndLoad(view);
    auto *rowsView = view.findChild<QTextEdit *>(QStringLiteral("diffRowsView"));
    const QTextDocument *shownDocument = rowsView->document();

    // Rows change, go and come at the top, in the middle and at the end.
    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), edited({0, 150, 151}, {2, 298}, 3));
    QSignalSpy loaded(&view, &GitDiffFileView::rowsLoaded);
    emit fixture.store->statusChanged();
    QVERIFY(loaded.wait(10000));
    // (Compared as addresses: a replaced document is gone by now.)
    QVERIFY(rowsView->document() == shownDocument);

    GitDiffFileView fresh(fixture.store.get(), fixture.file(QStringLiteral("Sources/Long.swift")), true, 56);
    showAndLoad(fresh);
    QCOMPARE(blockLooks(view), blockLooks(fresh));
    QCOMPARE(view.rows().size(), fresh.rows().size());
    for (qsizetype i = 0; i < view.rows().size(); ++i)
        QCOMPARE(view.rows().at(i).lineNumber, fresh.rows().at(i).lineNumber);
    // Drawn alike too: rows laid out before the change are laid out again
    // where it reached them, and the scroll range follows the new row count.
    auto *freshRows = fresh.findChild<QTextEdit *>(QStringLiteral("diffRowsView"));
    rowsView->clearFocus();
    freshRows->clearFocus();
    QCOMPARE(rowsView->verticalScrollBar()->maximum(), freshRows->verticalScrollBar()->maximum());
    QCOMPARE(rowsView->grab().toImage(), freshRows->grab().toImage());
}

// Freeing a document of tens of thousands of blocks holds the window for
// milliseconds: the one a changed diff replaces goes on a worker.
void tst_GitDiffFileView::replacedDocumentIsFreedOffTheGuiThread()
{
    Fixture fixture;
    // More rows change than are changed in place: the diff comes as a new document.
    const auto file = [](const QByteArray &value) {
        QByteArray text;
        for (int i = 0; i < 1500; ++i)
            text += "let value" + QByteArray::number(i) + " = " + value + "\n";
        return text;
    };
    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), file("0"));
    fixture.repo.commitAll(QStringLiteral("long"));
    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), file("1"));
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/Long.swift")), true, 56);
    showAndLoad(view);
    auto *rowsView = view.findChild<QTextEdit *>(QStringLiteral("diffRowsView"));
    QTextDocument *replaced = rowsView->document();
    QAtomicPointer<QThread> freedOn;
    connect(replaced, &QObject::destroyed, replaced, [&freedOn] { freedOn.storeRelease(QThread::currentThread()); },
            Qt::DirectConnection);

    fixture.repo.writeFile(QStringLiteral("Sources/Long.swift"), file("2"));
    QSignalSpy loaded(&view, &GitDiffFileView::rowsLoaded);
    emit fixture.store->statusChanged();
    QVERIFY(loaded.wait(10000));
    QVERIFY(rowsView->document() != replaced);
    QVERIFY(rowsView->document()->lastBlock().text().endsWith(QStringLiteral("1499 = 2")));
    QTRY_VERIFY(freedOn.loadAcquire());
    QVERIFY(freedOn.loadAcquire() != thread());
}

void tst_GitDiffFileView::refreshButtonLoadsEvenWhileLoading()
{
    Fixture fixture;
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/App.swift")), true, 56);
    showAndLoad(view);
    QSignalSpy loaded(&view, &GitDiffFileView::rowsLoaded);
    view.loadDiff();
    QVERIFY(view.loading());
    QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("diffRefreshButton")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 2, 10000);
    QVERIFY(!view.loading());
}

void tst_GitDiffFileView::twoQuickRefreshesShowTheNewer()
{
    Fixture fixture;
    test::FakeGit git;
    git.holdNext(QStringLiteral("diff"));
    GitDiffFileView view(fixture.store.get(), fixture.file(QStringLiteral("Sources/App.swift")), true, 56);
    QSignalSpy loaded(&view, &GitDiffFileView::rowsLoaded);
    view.resize(700, 400);
    view.show();
    // The first load has its diff and is slow to deliver it.
    QTRY_VERIFY_WITH_TIMEOUT(git.isHolding(), 10000);

    fixture.repo.writeFile(QStringLiteral("Sources/App.swift"), "import Foundation\nlet fresh = 42\n");
    QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("diffRefreshButton")), Qt::LeftButton);
    QVERIFY(loaded.wait(10000));
    QVERIFY(blockTexts(view).join(u'\n').contains(QStringLiteral("let fresh = 42")));

    git.release();
    QTRY_VERIFY_WITH_TIMEOUT(!view.loading(), 10000);
    const QString shown = blockTexts(view).join(u'\n');
    QVERIFY2(shown.contains(QStringLiteral("let fresh = 42")), qPrintable(shown));
    QVERIFY(!shown.contains(QStringLiteral("print(b)")));
}

void tst_GitDiffFileView::relativePath_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("expected"); // empty: nothing
    QTest::newRow("below the root") << "/p/app" << "/p/app/src/a.swift" << "src/a.swift";
    QTest::newRow("root with slash") << "/p/app/" << "/p/app/a.swift" << "a.swift";
    QTest::newRow("sibling sharing a prefix") << "/p/app" << "/p/app-old/a.swift" << "";
    QTest::newRow("the root itself") << "/p/app" << "/p/app/" << "";
    QTest::newRow("outside") << "/p/app" << "/q/a.swift" << "";
}

void tst_GitDiffFileView::relativePath()
{
    QFETCH(QString, root);
    QFETCH(QString, file);
    QFETCH(QString, expected);
    const std::optional<QString> result = GitDiffFileView::relativePath(QUrl::fromLocalFile(root), QUrl::fromLocalFile(file));
    QCOMPARE(result.value_or(QString()), expected);
    QCOMPARE(result.has_value(), !expected.isEmpty());
}

DOVERAZ_TEST_MAIN(tst_GitDiffFileView)
#include "tst_GitDiffFileView.moc"
