#pragma once

// Unit-length vectors with Gaussian components, the same for the same seed.
// Header-only and Qt-free: the thread-sanitizer build and the benchmarks use
// it without the test library.

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace doveraz::test {

inline std::vector<float> randomUnitVector(std::mt19937_64 &random, std::uint32_t dimensions)
{
    std::normal_distribution<float> normal;
    std::vector<float> vector(dimensions);
    float norm = 0;
    for (float &x : vector) {
        x = normal(random);
        norm += x * x;
    }
    for (float &x : vector)
        x /= std::sqrt(norm);
    return vector;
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

} // namespace doveraz::test
