#pragma once

#include <QtGlobal>

#include <random>

namespace doveraz {

// The one random source of every scene: waits with a range, spawn heights,
// star rhythms. Seeding it makes a whole game replay exactly (tests do so);
// it starts from a random seed otherwise. GUI thread only.
class SceneRandom
{
public:
    static SceneRandom &shared();

    void seed(quint64 value);
    // Uniform over the closed range [low, high]; low when the range is empty.
    double uniform(double low, double high);

private:
    SceneRandom();
    std::mt19937_64 m_engine;
};

} // namespace doveraz
