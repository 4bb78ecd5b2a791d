#include "Doveraz/Chat/Views/FileChooserSheet.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace doveraz;
using namespace doveraz::test;

namespace {

using Hit = FileChooserSheet::Hit;

QUrl file(const QString &path)
{
    return QUrl::fromLocalFile(QStringLiteral("/p/") + path);
}

QStringList names(const QList<Hit> &hits)
{
    QStringList result;
    for (const Hit &hit : hits)
        result.append(hit.url.fileName());
    return result;
}

QStringList rows(const QListWidget *list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result.append(list->item(i)->text());
    return result;
}

} // namespace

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
    void emptyHitsStillConfirm();
};

void tst_FileChooserSheet::visibleHits_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("no filter: each file once, in order") << "" << QStringList{"DetailView.txt", "App.swift", "Model.swift", "My File.md"};
    QTest::newRow("capitals") << "VIEW" << QStringList{"DetailView.txt"};
    QTest::newRow("folder names are not searched") << "views" << QStringList{};
    QTest::newRow("one space") << " " << QStringList{"My File.md"};
    QTest::newRow("nothing matches") << "zzz" << QStringList{};
}

void tst_FileChooserSheet::visibleHits()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    QCOMPARE(names(FileChooserSheet::visibleHits(m_hits, filter)), expected);
}

void tst_FileChooserSheet::attachmentsFollowTheBindings()
{
    QList<Hit> hits = m_hits;
    QSet<QUrl> selection{file("App.swift"), file("Elsewhere.swift")};
    int confirmed = 0;
    int cancelled = 0;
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
    std::optional<QUrl> mainFile = file("Unknown.swift");
    FileChooserSheet::Inputs inputs{Binding<QList<Hit>>::to(&hits), Binding<QSet<QUrl>>::to(&selection),
                                    Binding<std::optional<QUrl>>::to(&mainFile), {}, {}};
    FileChooserSheet sheet(inputs);
    sheet.show();
    QCOMPARE(sheet.findChild<QLabel *>(QStringLiteral("fileChooserTitle"))->text(),
             QStringLiteral("Select Main File & Attachments"));
    auto *mains = sheet.findChild<QListWidget *>(QStringLiteral("mainFileList"));
    const auto selectedRows = [&] {
        QStringList selected;
        for (int i = 0; i < mains->count(); ++i) {
            if (mains->item(i)->data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("selected"))
                selected.append(mains->item(i)->text());
        }
        return selected;
    };
    QVERIFY(selectedRows().isEmpty());
    QTest::mouseClick(mains->viewport(), Qt::LeftButton, {}, mains->visualItemRect(mains->item(1)).center());
    QCOMPARE(mainFile, std::optional<QUrl>(file("App.swift")));
    QCOMPARE(selectedRows(), QStringList{"App.swift"});
    QTest::mouseClick(mains->viewport(), Qt::LeftButton, {}, mains->visualItemRect(mains->item(1)).center());
    QCOMPARE(mainFile, std::optional<QUrl>(file("App.swift")));
    QVERIFY(selection.isEmpty());
}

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

DOVERAZ_TEST_MAIN(tst_FileChooserSheet)
#include "tst_FileChooserSheet.moc"
