#include "Platform/Foundation/CancelledError.h"
#include "Platform/Foundation/Error.h"
#include "support/TestMain.h"

#include <stdexcept>

using namespace doveraz;

Q_DECLARE_METATYPE(std::exception_ptr)

class tst_Error : public QObject
{
    Q_OBJECT

private slots:
    void describe_data();
    void describe();
};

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
    QTest::newRow("not a std::exception") << std::make_exception_ptr(42) << "The operation couldn't be completed.";
}

void tst_Error::describe()
{
    QFETCH(std::exception_ptr, error);
    QFETCH(QString, expected);
    QCOMPARE(doveraz::describe(error), expected);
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

DOVERAZ_TEST_MAIN(tst_Error)
#include "tst_Error.moc"
