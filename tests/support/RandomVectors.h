#pragma once

// Unit-length vectors with Gaussian components, the same for the same seed,
// and vectors shaped like text embeddings. Header-only and Qt-free: the
// thread-sanitizer build and the benchmarks use it without the test library.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace doveraz::test {

inline std::vector<float> normalised(std::vector<float> vector)
{
    float norm = 0;
    for (float x : vector)
        norm += x * x;
    for (float &x : vector)
        x /= std::sqrt(norm);
    return vector;
}

inline std::vector<float> randomUnitVector(std::mt19937_64 &random, std::uint32_t dimensions)
{
    std::normal_distribution<float> normal;
    std::vector<float> vector(dimensions);
    for (float &x : vector)
        x = normal(random);
    return normalised(std::move(vector));
}

inline std::vector<std::vector<float>> randomUnitVectors(std::size_t count, std::uint32_t dimensions,
    std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<std::vector<float>> vectors;
    vectors.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        vectors.push_back(randomUnitVector(random, dimensions));
    return vectors;
}

// A unit vector in the subspace that basis spans (random weights on its
// vectors): neighbourhoods with some structure, unlike uniform vectors.
inline std::vector<float> randomSubspaceVector(std::mt19937_64 &random, const std::vector<std::vector<float>> &basis)
{
    const std::vector<float> weights = randomUnitVector(random, std::uint32_t(basis.size()));
    std::vector<float> vector(basis.front().size(), 0.0f);
    for (std::size_t j = 0; j < basis.size(); ++j) {
        for (std::size_t d = 0; d < vector.size(); ++d)
            vector[d] += weights[j] * basis[j][d];
    }
    return normalised(std::move(vector));
}

// Vectors shaped like the embeddings of a project's pieces, where uniform
// vectors are not: in 1,536 dimensions those are all nearly orthogonal, with
// no neighbourhoods to find. Here every vector is the sum of a direction all
// texts share, its topic's direction, its file's direction and a direction of
// its own (weights 0.35, 0.55, 0.45, 0.55 on unit vectors). Embeddings vary
// along far fewer directions than they have dimensions: the file's and the
// piece's own directions lie mostly in a subspace of `varying` dimensions
// shared by all texts, with a little noise in every dimension. Unrelated
// pieces then have a cosine similarity of about 0.13, pieces of one topic
// about 0.46 and pieces of one file about 0.68, as embedding models give.
// Piece `piece` of file `file`: the same numbers give the same vector, on any
// thread. Files are spread over the topics by a hash.
class EmbeddingLikeVectors
{
public:
    EmbeddingLikeVectors(std::uint32_t dimensions, std::uint32_t topics, std::uint64_t seed,
        std::uint32_t varying = 64)
        : m_dimensions(dimensions)
        , m_seed(seed)
        , m_topics(randomUnitVectors(topics, dimensions, seed ^ 0x70D1C5ull))
        , m_varying(randomUnitVectors(varying, dimensions, seed ^ 0x5AB5ull))
    {
        std::mt19937_64 random(seed);
        m_shared = randomUnitVector(random, dimensions);
    }

    std::uint32_t dimensions() const { return m_dimensions; }

    std::vector<float> vector(std::uint64_t file, std::uint64_t piece) const
    {
        std::mt19937_64 fileRandom(mix(file));
        const std::vector<float> &topic = m_topics[fileRandom() % m_topics.size()];
        const std::vector<float> own = direction(fileRandom);
        std::mt19937_64 pieceRandom(mix(mix(file) ^ (piece + 1)));
        const std::vector<float> noise = direction(pieceRandom);
        std::vector<float> result(m_dimensions);
        for (std::uint32_t d = 0; d < m_dimensions; ++d)
            result[d] = 0.35f * m_shared[d] + 0.55f * topic[d] + 0.45f * own[d] + 0.55f * noise[d];
        return normalised(std::move(result));
    }

private:
    // A unit vector mostly within the varying subspace.
    std::vector<float> direction(std::mt19937_64 &random) const
    {
        const std::vector<float> weights = randomUnitVector(random, std::uint32_t(m_varying.size()));
        std::vector<float> result = randomUnitVector(random, m_dimensions);
        for (float &x : result)
            x *= 0.3f;
        for (std::size_t j = 0; j < m_varying.size(); ++j) {
            for (std::uint32_t d = 0; d < m_dimensions; ++d)
                result[d] += 0.95f * weights[j] * m_varying[j][d];
        }
        return normalised(std::move(result));
    }

    std::uint64_t mix(std::uint64_t x) const
    {
        x ^= m_seed;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }

    std::uint32_t m_dimensions;
    std::uint64_t m_seed;
    std::vector<std::vector<float>> m_topics;
    std::vector<std::vector<float>> m_varying;
    std::vector<float> m_shared;
};

} // namespace doveraz::test
