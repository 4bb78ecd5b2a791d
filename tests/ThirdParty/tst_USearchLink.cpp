/*
 * Builds a small in-memory vector index with cosine distance, adds three unit vectors under the
 * keys 0 to 2 and searches for the two nearest to a query.
 */
#include "support/TestMain.h"

#include <usearch/index_dense.hpp>

using namespace unum::usearch;

class tst_USearchLink : public QObject
{
    Q_OBJECT

private slots:
    void nearestVectorComesFirst();
};

void tst_USearchLink::nearestVectorComesFirst()
{
    const metric_punned_t metric(4, metric_kind_t::cos_k, scalar_kind_t::f32_k);
    index_dense_config_t config(32);
    auto made = index_dense_t::make(metric, config);
    QVERIFY2(made, made.error.what());
    index_dense_t index = std::move(made.index);
    // USearch needs room reserved before vectors are added.
    QVERIFY(index.try_reserve(8));

    const float vectors[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    for (std::uint64_t key = 0; key < 3; ++key)
        QVERIFY(index.add(key, vectors[key]));
    QCOMPARE(index.size(), std::size_t(3));

    // The query's cosine with vector 1 is 0.9 / sqrt(0.82), about 0.99, and with vector 0 about
    // 0.11, so key 1 leads with distance 0.01 before 0.89.
    const float query[4] = {0.1f, 0.9f, 0.0f, 0.0f};
    auto result = index.search(query, 2);
    QVERIFY(!result.error);
    QCOMPARE(result.size(), std::size_t(2));
    std::uint64_t keys[2] = {};
    float distances[2] = {};
    result.dump_to(keys, distances);
    QCOMPARE(keys[0], std::uint64_t(1));
    QVERIFY(distances[0] < distances[1]);
}

DOVERAZ_TEST_MAIN(tst_USearchLink)
#include "tst_USearchLink.moc"
