/*
 * Tests the texts that exceptions are turned into for display. Each exception is wrapped in a
 * std::exception_ptr and passed to doveraz::describe, which must give the error's own message or
 * detail where there is one, and else a generic line with domain and code. describeGenerically
 * must pass over the detail, and readableExcerpt must shorten a text without splitting a
 * character.
 */
#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Error.h"
#include "support/TestMain.h"

#include <stdexcept>

using namespace doveraz;

// addColumn and QFETCH need a type known to Qt's metatype system, so this has to stand before the
// first use of std::exception_ptr as a column.
Q_DECLARE_METATYPE(std::exception_ptr)

class tst_Error : public QObject
{
    Q_OBJECT

private slots:
    void describe_data();
    void describe();
    void detailOrGeneric();
    void readableExcerpt_data();
    void readableExcerpt();
};

namespace {

// An error that knows what happened but has no fixed message.
class DetailedError : public Error
{
public:
    DetailedError(const QString &domain, int code, const QString &detail)
        : Error(domain, code)
    {
        // The base gets no message, so describe shows this detail, while describeGenerically falls
        // back to the line with domain and code.
        setDetail(detail);
    }
};

} // namespace

void tst_Error::describe_data()
{
    QTest::addColumn<std::exception_ptr>("error");
    QTest::addColumn<QString>("expected");
    QTest::newRow("own message")
        << std::make_exception_ptr(Error(QStringLiteral("Doveraz.VectorStoreError"), 2, QStringLiteral("No embeddings were returned.")))
        << "No embeddings were returned.";
    QTest::newRow("no message: type and case")
        << std::make_exception_ptr(Error(QStringLiteral("Doveraz.NetworkError"), 3))
        << "The operation couldn't be completed. (Doveraz.NetworkError error 3.)";
    QTest::newRow("empty message counts as none")
        << std::make_exception_ptr(Error(QStringLiteral("Doveraz.NetworkError"), 0, QString()))
        << "The operation couldn't be completed. (Doveraz.NetworkError error 0.)";
    QTest::newRow("cancelled")
        << std::make_exception_ptr(CancelledError())
        << "The operation couldn't be completed. (Doveraz.CancelledError error 0.)";
    QTest::newRow("plain std::exception: its what()")
        << std::make_exception_ptr(std::runtime_error("disk full \xe2\x9c\x85"))
        << QStringLiteral("disk full \u2705");
    // An int has no what(), no domain and no code, so the bare sentence is left.
    QTest::newRow("not a std::exception") << std::make_exception_ptr(42) << "The operation couldn't be completed.";
    QTest::newRow("what happened")
        << std::make_exception_ptr(DetailedError(QStringLiteral("Doveraz.TransportError"), 1, QStringLiteral("Could not connect to 127.0.0.1:8080 (connection refused)")))
        << "Could not connect to 127.0.0.1:8080 (connection refused)";
}

void tst_Error::describe()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, expected);
    // The qualified name is needed: inside this class a plain describe would find the test method.
    QCOMPARE(doveraz::describe(error), expected);
    // Catching by reference keeps the dynamic type, which the cast to Error below depends on. The
    // row that holds an int ends in catch (...), so for it just the exception_ptr form is
    // compared.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        QCOMPARE(doveraz::describe(exception), expected);
        // what() says the same, so code that only knows std::exception shows it too.
        if (dynamic_cast<const Error *>(&exception))
            QCOMPARE(QString::fromUtf8(exception.what()), expected);
    } catch (...) {
    }
}

// The screens whose texts stay generic read the generic line whatever
// happened; a fixed message is still its own.
void tst_Error::detailOrGeneric()
{
    const auto detailed = std::make_exception_ptr(DetailedError(QStringLiteral("Doveraz.NetworkError"), 0, QStringLiteral("The server answered 500")));
    QCOMPARE(doveraz::describeGenerically(detailed),
             QStringLiteral("The operation couldn't be completed. (Doveraz.NetworkError error 0.)"));
    const auto own = std::make_exception_ptr(Error(QStringLiteral("Doveraz.X"), 2, QStringLiteral("Own words.")));
    QCOMPARE(doveraz::describeGenerically(own), QStringLiteral("Own words."));
    const auto plain = std::make_exception_ptr(std::runtime_error("plain"));
    QCOMPARE(doveraz::describeGenerically(plain), QStringLiteral("plain"));
}

void tst_Error::readableExcerpt_data()
{
    QTest::addColumn<QString>("text");
    // Counted in UTF-16 units with the ellipsis included: a limit of 5 leaves four units of text.
    // In the surrogate row those four would be "abc" and half of the pair, so three are kept.
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short stays") << "slow down" << 300 << "slow down";
    QTest::newRow("white space runs become one blank") << "  a\n\n\tb  " << 300 << "a b";
    QTest::newRow("cut with an ellipsis") << "abcdefghij" << 5 << QStringLiteral("abcd\u2026");
    QTest::newRow("exactly the limit") << "abcde" << 5 << "abcde";
    // Never half a character: the pair before the cut goes whole or not at all.
    QTest::newRow("surrogate pair at the cut") << QStringLiteral("abc\U0001F600xyz") << 5 << QStringLiteral("abc\u2026");
}

void tst_Error::readableExcerpt()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    QCOMPARE(doveraz::readableExcerpt(text, limit), expected);
}

DOVERAZ_TEST_MAIN(tst_Error)
#include "tst_Error.moc"
