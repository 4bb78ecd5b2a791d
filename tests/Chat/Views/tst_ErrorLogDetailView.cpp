/*
 * Checks the JSON text made from an error log and the sheet that displays the log. The cases build
 * their logs with one helper and vary the message, code or time. JSON is compared as text and also
 * parsed back, so both its exact form and its values are covered. The sheet is inspected through
 * child widgets looked up by object name, which ties those names to these tests. The default
 * locale and the animation switch outlive a single view, so scope guards reset them.
 */
#include "Platform/Foundation/Json.h"
#include "Platform/UI/ErrorLog.h"
#include "Platform/UI/ErrorLogDetailView.h"
#include "Platform/UI/ViewAnimation.h"
#include "support/Screenshot.h"
#include "support/TestMain.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

using namespace doveraz;
using namespace doveraz::test;

namespace {

// Id and time are fixed so that the JSON is the same on each run. The message also ends the
// technical details, which lets the copy test tell those from the JSON.
ErrorLog sampleLog(const QString &message, qint64 code)
{
    ErrorLog log;
    log.id = QUuid::fromString(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    // The explicit UTC zone keeps the expected "+0000" text independent of the machine's own zone.
    log.timestamp = QDateTime(QDate(2024, 5, 1), QTime(12, 30, 5), QTimeZone::utc());
    log.title = QStringLiteral("Ticket Error");
    log.message = message;
    log.code = code;
    log.technicalDetails = QStringLiteral("Error encountered for ticket: T (ID: X)\n\nRaw Message:\n") + message;
    return log;
}

} // namespace

class tst_ErrorLogDetailView : public QObject
{
    Q_OBJECT

private slots:
    void goldenJson();
    void messagesReadBack_data();
    void messagesReadBack();
    void codeBadge_data();
    void codeBadge();
    void copyButtonsReplaceTheClipboard();
    void timeText_data();
    void timeText();
    void symbolPulsesWhileAnimationsAreOn();
};

void tst_ErrorLogDetailView::goldenJson()
{
    // Pins key order, the four-space indent and the lack of a final newline. The id goes in as
    // lower case and comes out as upper case, and the technical details are left out.
    QCOMPARE(sampleLog(QStringLiteral("Build failed"), 500).logJson(),
             QStringLiteral("{\n"
                            "    \"id\": \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n"
                            "    \"code\": 500,\n"
                            "    \"timestamp\": \"2024-05-01 12:30:05 +0000\",\n"
                            "    \"title\": \"Ticket Error\",\n"
                            "    \"message\": \"Build failed\"\n"
                            "}"));
}

void tst_ErrorLogDetailView::messagesReadBack_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("escaped");   // how it stands in the text
    QTest::newRow("quotation mark") << "say \"hi\"" << R"("say \"hi\"")";
    QTest::newRow("reverse solidus") << "C:\\path" << R"("C:\\path")";
    QTest::newRow("line feed") << "a\nb" << R"("a\nb")";
    QTest::newRow("carriage return") << "a\rb" << R"("a\rb")";
    QTest::newRow("tab") << "a\tb" << R"("a\tb")";
    QTest::newRow("U+0001") << QString(QChar(1)) << R"("\u0001")";
    QTest::newRow("non-ASCII") << "Fehler: Größe 🚫" << "\"Fehler: Größe 🚫\"";
    // JSON also permits an escaped solidus, so parsing alone would not notice the difference; the
    // text comparison does.
    QTest::newRow("solidus as is") << "a/b" << R"("a/b")";
    QTest::newRow("empty") << "" << R"("")";
}

void tst_ErrorLogDetailView::messagesReadBack()
{
    QFETCH(QString, message);
    QFETCH(QString, escaped);
    const QString text = sampleLog(message, 500).logJson();
    // With the quotes and the closing brace in the needle, the whole value must match and the
    // message must be the last member.
    QVERIFY2(text.contains("\"message\": " + escaped + "\n}"), qPrintable(text));
    const Json parsed = parseJson(text.toUtf8());
    QCOMPARE(QString::fromStdString(parsed.at("message").get<std::string>()), message);
    QCOMPARE(parsed.at("code").get<qint64>(), 500);
}

void tst_ErrorLogDetailView::codeBadge_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("badge");
    QTest::newRow("negative") << qint64(-5) << "Error Code: -5";
    // No digit grouping: the badge reads 1000000, not 1,000,000, in the locale the test runs in.
    QTest::newRow("a million") << qint64(1000000) << "Error Code: 1000000";
    QTest::newRow("500") << qint64(500) << "Error Code: 500";
}

void tst_ErrorLogDetailView::codeBadge()
{
    QFETCH(qint64, code);
    QFETCH(QString, badge);
    ErrorLogDetailView view(sampleLog(QStringLiteral("m"), code));
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("errorLogCode"))->text(), badge);
    const Json parsed = parseJson(view.log().logJson().toUtf8());
    QCOMPARE(parsed.at("code").get<qint64>(), code);
    // The comma ends the number, so 500 would not be found inside 5000.
    QVERIFY(view.log().logJson().contains(QStringLiteral("\"code\": %1,").arg(code)));
}

void tst_ErrorLogDetailView::copyButtonsReplaceTheClipboard()
{
    // The tags must appear as typed, hence the plain text format checked below.
    const ErrorLog log = sampleLog(QStringLiteral("A <b>long</b> message that wraps across the body of the sheet. ").repeated(6), 500);
    ErrorLogDetailView view(log);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("errorLogMessage"))->textFormat(), Qt::PlainText);
    QCOMPARE(view.findChild<QPlainTextEdit *>(QStringLiteral("errorLogDetails"))->toPlainText(), log.technicalDetails);
    maybeSaveScreenshot(&view, QStringLiteral("error-log.png"));

    QTest::mouseClick(view.findChild<QToolButton *>(QStringLiteral("copyDetailsButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), log.technicalDetails);
    // Clicked second, so the JSON has to displace the details already on the clipboard.
    QTest::mouseClick(view.findChild<QPushButton *>(QStringLiteral("copyLogJsonButton")), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), log.logJson());

    QTest::keyClick(&view, Qt::Key_Escape);
    QVERIFY(!view.isVisible());
}

void tst_ErrorLogDetailView::timeText_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");   // abbreviated date, time with seconds
    // The one row with a 12-hour clock: 14:30:05 becomes 2:30:05 PM.
    QTest::newRow("US English") << QLocale(QLocale::English, QLocale::UnitedStates) << "Dec 16, 2024 2:30:05 PM";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "16. Dez. 2024 14:30:05";
    QTest::newRow("French") << QLocale(QLocale::French, QLocale::France) << "16 d\u00e9c. 2024 14:30:05";
}

void tst_ErrorLogDetailView::timeText()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    // In the local time zone, as the sheet shows it.
    const QDateTime when(QDate(2024, 12, 16), QTime(14, 30, 5));
    QCOMPARE(ErrorLogDetailView::timeText(when, locale), expected);

    const QLocale before;
    QLocale::setDefault(locale);
    // A failing QCOMPARE returns early; the guard still puts the former default back for later
    // tests.
    const auto restore = qScopeGuard([before] { QLocale::setDefault(before); });
    ErrorLog log = sampleLog(QStringLiteral("m"), 500);
    // Replaces the helper's UTC time, whose displayed hour would depend on the machine's zone.
    log.timestamp = when;
    ErrorLogDetailView view(log);
    QCOMPARE(view.findChild<QLabel *>(QStringLiteral("errorLogTime"))->text(), expected);
}

void tst_ErrorLogDetailView::symbolPulsesWhileAnimationsAreOn()
{
    {
        // Relies on animations being off on entry, and its own scope ends this view before they
        // are switched on.
        ErrorLogDetailView still(sampleLog(QStringLiteral("m"), 500));
        QVERIFY(!still.findChild<QLabel *>(QStringLiteral("errorLogSymbol"))->graphicsEffect());
    }
    ViewAnimation::setEnabled(true);
    const auto off = qScopeGuard([] { ViewAnimation::setEnabled(false); });
    ErrorLogDetailView view(sampleLog(QStringLiteral("m"), 500));
    auto *symbol = view.findChild<QLabel *>(QStringLiteral("errorLogSymbol"));
    auto *pulse = symbol->findChild<QPropertyAnimation *>(ViewAnimation::pulseName);
    QVERIFY(pulse);
    QCOMPARE(pulse->loopCount(), -1);   // all the time
    QCOMPARE(pulse->state(), QAbstractAnimation::Running);
    // A picture at each quarter of one beat, stepped by hand.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Paused so that the running clock does not move the pulse between setting a time and taking
    // the picture.
    pulse->pause();
    for (int quarter = 0; quarter <= 4; ++quarter) {
        // Multiplied before dividing, as integer quarter / 4 would be 0 until the last step. A
        // 1000 ms beat would give 0, 250, 500, 750 and 1000.
        pulse->setCurrentTime(pulse->duration() * quarter / 4);
        maybeSaveScreenshot(&view, QStringLiteral("error-log-pulse-%1.png").arg(quarter));
    }
}

DOVERAZ_TEST_MAIN(tst_ErrorLogDetailView)
#include "tst_ErrorLogDetailView.moc"
