/*
 * Checks that a VectorStoreError of each kind reports that kind, the exact message text and, for
 * two kinds, the payload it was built with. makeError() builds one sample error per kind from
 * fixed values, the data table pairs each kind with the full text expected for it, and the last
 * test reads the payload back. The sample values and the expected texts must therefore change
 * together.
 */
#include "Doveraz/Index/VectorStoreError.h"
#include "support/TestMain.h"

#include <stdexcept>

using namespace doveraz;

namespace {

// The file name holds "%1" so a description built with QString::arg would show it.
VectorStoreError makeError(VectorStoreError::Kind kind)
{
    // The messages are expected to show just the last part of this path, Main%1.swift.
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/p/src/Main%1.swift"));
    const auto underlying = std::make_exception_ptr(std::runtime_error("timed out"));
    using Kind = VectorStoreError::Kind;
    switch (kind) {
    case Kind::embeddingAPIFailure: return VectorStoreError::embeddingAPIFailure(file, underlying);
    case Kind::embeddingSizeMismatch: return VectorStoreError::embeddingSizeMismatch(1536, 3, file);
    case Kind::indexReservationFailed: return VectorStoreError::indexReservationFailed(underlying);
    case Kind::embeddingAPIHTTPError:
        return VectorStoreError::embeddingAPIHTTPError(429, QStringLiteral("{\"error\":\"%1 slow down\"}"));
    // The underlying error is itself a VectorStoreError, so its own description has to follow the
    // outer text: "...from first file: " and then "OpenAI Embedding API returned HTTP 500: oops".
    case Kind::dimensionProbeFailure:
        return VectorStoreError::dimensionProbeFailure(
            std::make_exception_ptr(VectorStoreError::embeddingAPIHTTPError(500, QStringLiteral("oops"))));
    // Leaves the switch for the return below it, which also gives the function a value on its last
    // path.
    case Kind::noFiles: break;
    }
    return VectorStoreError::noFiles();
}

} // namespace

class tst_VectorStoreError : public QObject
{
    Q_OBJECT

private slots:
    void descriptions_data();
    void descriptions();
    void payloadsAreKept();
};

void tst_VectorStoreError::descriptions_data()
{
    // Column names and types must match the QFETCH lines in descriptions().
    QTest::addColumn<VectorStoreError::Kind>("kind");
    QTest::addColumn<QString>("expected");
    using Kind = VectorStoreError::Kind;

    QTest::newRow("embeddingAPIFailure") << Kind::embeddingAPIFailure
                                         << "Embedding API failure for Main%1.swift: timed out";
    QTest::newRow("embeddingSizeMismatch") << Kind::embeddingSizeMismatch
                                           << "Embedding size mismatch for Main%1.swift: expected 1536, got 3";
    QTest::newRow("indexReservationFailed") << Kind::indexReservationFailed
                                            << "USearch index reservation failed: timed out";
    QTest::newRow("embeddingAPIHTTPError") << Kind::embeddingAPIHTTPError
                                           << "OpenAI Embedding API returned HTTP 429: {\"error\":\"%1 slow down\"}";
    QTest::newRow("dimensionProbeFailure of a store error")
        << Kind::dimensionProbeFailure
        << "Failed to determine embedding dimensions from first file: OpenAI Embedding API returned HTTP 500: oops";
    QTest::newRow("noFiles") << Kind::noFiles << "No indexable files found in the project.";
}

void tst_VectorStoreError::descriptions()
{
    QFETCH(VectorStoreError::Kind, kind);
    QFETCH(QString, expected);
    const VectorStoreError error = makeError(kind);
    QCOMPARE(error.kind(), kind);
    QCOMPARE(error.description(), expected);
    // what() returns bytes, which must decode as UTF-8 to the same text as description().
    QCOMPARE(QString::fromUtf8(error.what()), expected);
}

void tst_VectorStoreError::payloadsAreKept()
{
    const VectorStoreError mismatch = makeError(VectorStoreError::Kind::embeddingSizeMismatch);
    QCOMPARE(mismatch.expected(), 1536);
    QCOMPARE(mismatch.got(), 3);
    QCOMPARE(mismatch.file().fileName(), QStringLiteral("Main%1.swift"));

    const VectorStoreError failure = makeError(VectorStoreError::Kind::embeddingAPIFailure);
    // Must come before the rethrow: passing a null exception_ptr to std::rethrow_exception is
    // undefined behaviour.
    QVERIFY(failure.underlying());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, std::rethrow_exception(failure.underlying()));
}

DOVERAZ_TEST_MAIN(tst_VectorStoreError)
#include "tst_VectorStoreError.moc"
