/*
 * Runs JSON text through the decoder into LLMRequestEvent lists, and on into LLMUsageTotals and
 * BillingFormat, then compares the values and display texts that come out. Costs travel as whole
 * cents in 64-bit integers and become dollars only for display. The slots follow Qt Test's
 * pairing: one with the _data suffix fills a table, and the slot of the same name without it runs
 * once per row. They share only the process-wide default locale, which is set before the first
 * test.
 */
#include "Doveraz/Account/BillingFormat.h"
#include "Doveraz/Account/LLMRequestEvent.h"
#include "Doveraz/Account/LLMUsageTotals.h"
#include "support/TestMain.h"

#include <limits>

using namespace doveraz;

class tst_LLMRequestEvent : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decoding_data();
    void decoding();
    void encodingLeavesAbsentFieldsOut();
    void totalsAndTexts_data();
    void totalsAndTexts();
    void moneyInEveryLocale_data();
    void moneyInEveryLocale();
    void sumsStopAtTheLimit();
    void displayRules_data();
    void displayRules();
};

// Qt Test calls this once, ahead of the other slots, because of its name.
void tst_LLMRequestEvent::initTestCase()
{
    // Expected texts such as "$12.50" and "3,345" are in US style, so the default locale is pinned
    // here instead of being taken from the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

// Values are streamed in the order of the addColumn calls, and decoding() fetches them by column
// name, so the two have to change together.
void tst_LLMRequestEvent::decoding_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("errorPart"); // a piece of the decoder's error when refused
    // One object without its brackets; the row below adds them. decoding() recognises this row by
    // the start of the id, so a different id here would silently skip the field checks there.
    const QByteArray full = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","model":"gpt-5","tokenCount":1500,)"
                            R"("totalCost":1250,"summary":"Explain","status":"success","createdAt":"2025-01-02 10:00"})";
    QTest::newRow("every field") << QByteArray("[" + full + "]") << true << "";
    QTest::newRow("only the required ones") << QByteArray(R"([{"summary":"s","status":"FAILED"}])") << true << "";
    QTest::newRow("null id, model, counts and date")
        << QByteArray(R"([{"id":null,"model":null,"tokenCount":null,"totalCost":null,"createdAt":null,"summary":"s","status":"x"}])")
        << true << "";
    QTest::newRow("unknown keys are ignored") << QByteArray(R"([{"summary":"s","status":"x","balance":3}])") << true << "";
    // 1250.0 is a floating-point number in JSON, yet it has no fraction and is accepted as 1250
    // cents. The 12.5 below is refused, not rounded.
    QTest::newRow("a whole number written with a point") << QByteArray(R"([{"summary":"s","status":"x","totalCost":1250.0}])") << true << "";
    QTest::newRow("the empty list") << QByteArray("[]") << true << "";
    QTest::newRow("a cost of 12.5") << QByteArray(R"([{"summary":"s","status":"x","totalCost":12.5}])") << false << "totalCost";
    QTest::newRow("a token count of 1.5") << QByteArray(R"([{"summary":"s","status":"x","tokenCount":1.5}])") << false << "tokenCount";
    // 1e30 is whole, but a qint64 ends near 9.2e18, so it must be refused before any conversion.
    QTest::newRow("a cost beyond 64 bits") << QByteArray(R"([{"summary":"s","status":"x","totalCost":1e30}])") << false << "totalCost";
    QTest::newRow("a numeric createdAt") << QByteArray(R"([{"summary":"s","status":"x","createdAt":1735812000}])") << false << "createdAt";
    // The index in the error path counts from zero, so [1] is the second element. The first one is
    // complete, which shows that one bad element refuses the whole list.
    QTest::newRow("no status in the second element")
        << QByteArray(R"([{"summary":"s","status":"x"},{"summary":"t"}])") << false << "[1].status";
    QTest::newRow("no summary") << QByteArray(R"([{"status":"x"}])") << false << "summary";
    QTest::newRow("an id that is no UUID") << QByteArray(R"([{"id":"42","summary":"s","status":"x"}])") << false << "id";
    QTest::newRow("a model that is a number") << QByteArray(R"([{"model":4,"summary":"s","status":"x"}])") << false << "model";
    QTest::newRow("not a list") << QByteArray(R"({"summary":"s","status":"x"})") << false << "array";
}

// A row can fail in two ways: a refused text that decodes stops at the first QVERIFY2, and an
// accepted text that throws ends in the catch block, where the decoder's own message becomes the
// failure text.
void tst_LLMRequestEvent::decoding()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    QFETCH(QString, errorPart);
    try {
        const auto events = decodeJsonText<QList<LLMRequestEvent>>(json);
        QVERIFY2(accepted, "decoded what should be refused");
        // Only the "every field" row holds this id. The other accepted rows, the empty list among
        // them, just have to decode, so front() is not reached for them.
        if (json.contains("E621E1F8")) {
            const LLMRequestEvent &event = events.front();
            QCOMPARE(event.id, QUuid(QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F")));
            QCOMPARE(event.model, QStringLiteral("gpt-5"));
            QCOMPARE(event.tokenCount, qint64(1500));
            QCOMPARE(event.totalCost, qint64(1250));
            QCOMPARE(event.createdAt, QStringLiteral("2025-01-02 10:00"));
            // 1250 cents are 12.5 dollars, shown with two decimals.
            QCOMPARE(BillingFormat::money(event.amount()), QStringLiteral("$12.50"));
        }
    } catch (const JsonError &error) {
        QVERIFY2(!accepted, error.what());
        QVERIFY2(QString::fromUtf8(error.what()).contains(errorPart), error.what());
    }
}

// Fields that were not set are missing from the output, not written as null. The comparison is on
// bytes, so it also fixes the alphabetical key order and the compact spacing.
void tst_LLMRequestEvent::encodingLeavesAbsentFieldsOut()
{
    LLMRequestEvent event;
    event.summary = QStringLiteral("s");
    event.status = QStringLiteral("success");
    event.totalCost = 5;
    QCOMPARE(writeJson(event.toJson()), QByteArray(R"({"status":"success","summary":"s","totalCost":5})"));
    // Reading the written object back must give an equal event, so the missing keys have to decode
    // to the same unset state.
    QCOMPARE(LLMRequestEvent::fromJson(event.toJson()), event);
}

void tst_LLMRequestEvent::totalsAndTexts_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("cost");
    QTest::addColumn<QString>("tokens");
    QTest::addColumn<QString>("requests");
    // An absent number adds nothing, but its event still counts as a request: 150 + 250 = 400
    // cents, 1000 + 2345 = 3345 tokens, 3 requests.
    QTest::newRow("costs 150, absent, 250; tokens 1000, absent, 2345")
        << QByteArray(R"([{"summary":"a","status":"x","totalCost":150,"tokenCount":1000},{"summary":"b","status":"x"},)"
                      R"({"summary":"c","status":"x","totalCost":250,"tokenCount":2345}])")
        << "$4.00" << "3,345" << "3 total requests processed";
    QTest::newRow("the empty list") << QByteArray("[]") << "$0.00" << "0" << "0 total requests processed";
    // Negative costs are kept, and the minus sign stands before the currency sign. The request
    // line keeps its plural for 1.
    QTest::newRow("a refund") << QByteArray(R"([{"summary":"a","status":"x","totalCost":-125}])") << "-$1.25" << "0"
                              << "1 total requests processed";
}

void tst_LLMRequestEvent::totalsAndTexts()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, cost);
    QFETCH(QString, tokens);
    QFETCH(QString, requests);
    const auto totals = LLMUsageTotals::of(decodeJsonText<QList<LLMRequestEvent>>(json));
    QCOMPARE(BillingFormat::money(totals.cost()), cost);
    QCOMPARE(BillingFormat::groupedInteger(totals.tokens), tokens);
    QCOMPARE(BillingFormat::requestLine(totals.requests), requests);
}

void tst_LLMRequestEvent::moneyInEveryLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<double>("dollars");
    QTest::addColumn<QString>("text");
    QTest::newRow("English (US)") << QLocale(QLocale::English, QLocale::UnitedStates) << 6.9 << "$6.90";
    // German puts the sign last, after a no-break space, so an ordinary space in the expected text
    // would not match.
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << 6.9 << "6,90\u00A0$";
    // Without a real locale (LANG=C, POSIX) the amount reads as in English (US), not "6.90$".
    QTest::newRow("C") << QLocale::c() << 6.9 << "$6.90";
    QTest::newRow("C, a refund") << QLocale::c() << -1.25 << "-$1.25";
    QTest::newRow("POSIX") << QLocale(QStringLiteral("POSIX")) << 1234.5 << "$1,234.50";
}

// The locale is passed in explicitly, so the default from initTestCase() does not decide these
// rows.
void tst_LLMRequestEvent::moneyInEveryLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(double, dollars);
    QFETCH(QString, text);
    QCOMPARE(BillingFormat::money(dollars, locale), text);
}

// Adding two of these values would overflow a qint64, which is undefined behaviour in C++, so the
// totals have to stay at the limit instead.
void tst_LLMRequestEvent::sumsStopAtTheLimit()
{
    const qint64 max = std::numeric_limits<qint64>::max();
    LLMRequestEvent big;
    big.totalCost = max;
    big.tokenCount = max;
    // With three events, one more addition lands on a total that is already at its limit.
    const auto totals = LLMUsageTotals::of({big, big, big});
    QCOMPARE(totals.costCents, max);
    QCOMPARE(totals.tokens, max);
    // The limit of about 9.22e18 cents is about 9.22e16 dollars. The lower bound leaves room for
    // rounding in the double.
    QVERIFY(totals.cost() > 9.2e16);
    QVERIFY(!BillingFormat::money(totals.cost()).isEmpty());

    LLMRequestEvent low;
    low.totalCost = std::numeric_limits<qint64>::min();
    QCOMPARE(LLMUsageTotals::of({low, low}).costCents, std::numeric_limits<qint64>::min());
}

// Success needs the entire status to match, ignoring case, so "success partly" does not count.
// Labels capitalise the first letter of each word and lower the rest: "FAILED" becomes "Failed".
void tst_LLMRequestEvent::displayRules_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("label");
    QTest::newRow("success") << "success" << true << "Success";
    QTest::newRow("SUCCESS counts") << "SUCCESS" << true << "Success";
    QTest::newRow("FAILED") << "FAILED" << false << "Failed";
    QTest::newRow("in progress") << "in progress" << false << "In Progress";
    QTest::newRow("success with more words") << "success partly" << false << "Success Partly";
}

void tst_LLMRequestEvent::displayRules()
{
    QFETCH(QString, status);
    QFETCH(bool, success);
    QFETCH(QString, label);
    LLMRequestEvent event;
    event.status = status;
    QCOMPARE(event.isSuccess(), success);
    QCOMPARE(BillingFormat::statusLabel(event), label);
}

// The class has Q_OBJECT and lives in a .cpp file, so the .moc include below must stay; without it
// the meta-object code is missing at link time.
DOVERAZ_TEST_MAIN(tst_LLMRequestEvent)
#include "tst_LLMRequestEvent.moc"
