/*
 * Checks that TicketStatus converts to and from its text, directly and through nlohmann JSON, and
 * that its list order and hash are as expected. Each _data function fills a table, and QtTest runs
 * the test of the same name once per row. Statuses travel through the tables as ints with a
 * negative value for failure, so no enumerator may be negative. Rows that decode are also
 * converted back and must give their original text.
 */
#include "Doveraz/Model/TicketStatus.h"
#include "support/TestMain.h"

#include <nlohmann/json.hpp>

using namespace doveraz;

class tst_TicketStatus : public QObject
{
    Q_OBJECT

private slots:
    void fromRawValue_data();
    void fromRawValue();
    void casesInOrder();
    void hashesByRawText();
    void json_data();
    void json();
};

void tst_TicketStatus::fromRawValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");   // -1: no status
    QTest::newRow("Backlog") << "Backlog" << int(TicketStatus::backlog);
    QTest::newRow("Work Queue") << "Work Queue" << int(TicketStatus::workQueue);
    QTest::newRow("Completed") << "Completed" << int(TicketStatus::completed);
    QTest::newRow("Deleted") << "Deleted" << int(TicketStatus::deleted);
    // Matching is exact: a change of case, a dropped inner blank or an extra outer one gives no
    // status, and neither does the enumerator's own name.
    QTest::newRow("lower case") << "work queue" << -1;
    QTest::newRow("without blank") << "WorkQueue" << -1;
    QTest::newRow("trailing blank") << "Work Queue " << -1;
    QTest::newRow("leading blank") << " Backlog" << -1;
    QTest::newRow("case name") << "workQueue" << -1;
    QTest::newRow("empty") << "" << -1;
}

void tst_TicketStatus::fromRawValue()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    const auto status = ticketStatusFromRawValue(text);
    // One comparison serves both kinds of row: "WorkQueue" has no status and compares -1 with -1,
    // then skips the way back.
    QCOMPARE(status ? int(*status) : -1, expected);
    if (status)
        QCOMPARE(rawValue(*status), text);
}

void tst_TicketStatus::casesInOrder()
{
    // QList compares position by position, so reordering the statuses fails here even if none is
    // missing.
    const QList<TicketStatus> expected{TicketStatus::backlog, TicketStatus::workQueue, TicketStatus::completed,
                                       TicketStatus::deleted};
    QCOMPARE(allTicketStatuses(), expected);
}

void tst_TicketStatus::hashesByRawText()
{
    // Both sides need the same seed, as a hash depends on it.
    QCOMPARE(qHash(TicketStatus::workQueue, 7), qHash(QStringLiteral("Work Queue"), 7));
}

void tst_TicketStatus::json_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("expected");   // -1: decoding fails
    QTest::newRow("Deleted") << R"("Deleted")" << int(TicketStatus::deleted);
    QTest::newRow("Work Queue") << R"("Work Queue")" << int(TicketStatus::workQueue);
    QTest::newRow("unknown text") << R"("Done")" << -1;
    QTest::newRow("lower case") << R"("backlog")" << -1;
    QTest::newRow("number") << "3" << -1;
    QTest::newRow("null") << "null" << -1;
}

void tst_TicketStatus::json()
{
    QFETCH(QString, json);
    QFETCH(int, expected);
    // Parsed outside the exception check, so each row must be valid JSON and a failure can only
    // come from the conversion.
    const nlohmann::json value = nlohmann::json::parse(json.toStdString());
    if (expected < 0) {
        QVERIFY_THROWS_EXCEPTION(std::exception, value.get<TicketStatus>());
        return;
    }
    const auto status = value.get<TicketStatus>();
    QCOMPARE(int(status), expected);
    // dump() writes the quotes too and adds no spaces, so the table holds the text in that form.
    QCOMPARE(QString::fromStdString(nlohmann::json(status).dump()), json);
}

DOVERAZ_TEST_MAIN(tst_TicketStatus)
#include "tst_TicketStatus.moc"
