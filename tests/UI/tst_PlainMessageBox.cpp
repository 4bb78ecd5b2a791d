#include "Platform/UI/PlainMessageBox.h"
#include "support/TestMain.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

using namespace doveraz;

// Texts from outside shown in a message box read exactly as written, in the
// main label and in the informative one, whatever markup they look like.
class tst_PlainMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void showsTextsAsWritten_data();
    void showsTextsAsWritten();
};

// What a label puts on the screen, read the way QLabel decides it.
static QString shownText(const QLabel &label)
{
    const bool rich = label.textFormat() == Qt::RichText
                      || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich)
        return label.text();
    QTextDocument document;
    document.setHtml(label.text());
    return document.toPlainText();
}

static QStringList shownTexts(const QMessageBox &box)
{
    QStringList texts;
    for (const QLabel *label : box.findChildren<QLabel *>()) {
        if (label->isVisible() && !label->text().isEmpty())
            texts.append(shownText(*label));
    }
    return texts;
}

void tst_PlainMessageBox::showsTextsAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");
    QTest::newRow("markup") << "<b>bold</b> &amp;" << "<a href=\"https://example.com\">click</a> <i>x</i>";
    QTest::newRow("a path with angle brackets") << "Failed" << "/home/<user>/.local/share/Doveraz & co";
    QTest::newRow("lines") << "One" << "first line\nsecond line";
    QTest::newRow("spaces") << "Two  spaces" << "  indented and  twice  spaced";
    QTest::newRow("plain") << "Up to date" << "Version 1.2.0 is the newest version.";
    QTest::newRow("no informative text") << "<p>Project created</p>" << "";
}

void tst_PlainMessageBox::showsTextsAsWritten()
{
    QFETCH(QString, text);
    QFETCH(QString, informative);
    QMessageBox box;
    setPlainTexts(box, text, informative);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    const QStringList shown = shownTexts(box);
    QVERIFY2(shown.contains(text), qPrintable(shown.join(QLatin1Char('|'))));
    if (!informative.isEmpty())
        QVERIFY2(shown.contains(informative), qPrintable(shown.join(QLatin1Char('|'))));
    QCOMPARE(shown.size(), informative.isEmpty() ? 1 : 2);
    // Nothing in them is a link to follow.
    for (const QLabel *label : box.findChildren<QLabel *>())
        QVERIFY(!label->text().contains(QLatin1String("<a "), Qt::CaseInsensitive));
}

DOVERAZ_TEST_MAIN(tst_PlainMessageBox)
#include "tst_PlainMessageBox.moc"
