/*
 * Checks that two messages are equal only if ID, time and content all agree, and that equal
 * messages hash alike. The table varies the content alone, while the last test compares separately
 * made messages and a copy with a shifted time.
 */
#include "Doveraz/Chat/Engine/Message.h"
#include "support/TestMain.h"

using namespace doveraz;

class tst_Message : public QObject
{
    Q_OBJECT

private slots:
    void equality_data();
    void equality();
    void makeGivesFreshEntries();
};

// Lets Qt Test store Content in its data table and fetch it again. It has to stand at file scope,
// before the first addColumn() that uses the type.
Q_DECLARE_METATYPE(Message::Content)

void tst_Message::equality_data()
{
    QTest::addColumn<Message::Content>("a");
    QTest::addColumn<Message::Content>("b");
    QTest::addColumn<bool>("equal");
    using Content = Message::Content;
    QTest::newRow("same text") << Content::text("hi") << Content::text("hi") << true;
    QTest::newRow("other text") << Content::text("hi") << Content::text("Hi") << false;
    QTest::newRow("same diff") << Content::gitDiff("a.swift", 1, 2) << Content::gitDiff("a.swift", 1, 2) << true;
    QTest::newRow("other additions") << Content::gitDiff("a.swift", 1, 2) << Content::gitDiff("a.swift", 2, 2) << false;
    QTest::newRow("other deletions") << Content::gitDiff("a.swift", 1, 2) << Content::gitDiff("a.swift", 1, 3) << false;
    QTest::newRow("other file") << Content::gitDiff("a.swift", 1, 2) << Content::gitDiff("b.swift", 1, 2) << false;
    // Both sides are as empty as they can be, so only the kind of content tells them apart.
    QTest::newRow("text against diff") << Content::text("") << Content::gitDiff("", 0, 0) << false;
}

void tst_Message::equality()
{
    QFETCH(Message::Content, a);
    QFETCH(Message::Content, b);
    QFETCH(bool, equal);

    const Message first{QUuid::createUuid(), true, QDateTime::currentDateTimeUtc(), a};
    // Copying keeps the ID, the time and the flag the same, so the result depends on the content
    // alone.
    Message second = first;
    second.content = b;
    QCOMPARE(first == second, equal);
    // Checks != on its own, so the two operators cannot drift apart.
    QCOMPARE(first != second, !equal);
    // Equal entries hash alike; unequal ones may collide, as any hash may.
    if (equal)
        QCOMPARE(qHash(first), qHash(second));
}

void tst_Message::makeGivesFreshEntries()
{
    const Message first = Message::text(true, QStringLiteral("hi"));
    const Message second = Message::text(true, QStringLiteral("hi"));
    // The same arguments twice must give two IDs; otherwise a repeated text could pass for the
    // entry before it.
    QVERIFY(first.id != second.id);
    QVERIFY(first != second);
    QVERIFY(first.timestamp.isValid());
    QCOMPARE(*first.content.textValue(), QStringLiteral("hi"));
    QVERIFY(!first.content.gitDiffValue());

    // Two entries that differ only in time are different entries.
    Message later = first;
    // The copy keeps ID and content, so a single millisecond has to be enough to make it unequal.
    later.timestamp = first.timestamp.addMSecs(1);
    QVERIFY(later != first);
}

DOVERAZ_TEST_MAIN(tst_Message)
#include "tst_Message.moc"
