#include "Platform/Scene/SceneRandom.h"

#include <cmath>
#include <limits>

namespace doveraz {

SceneRandom &SceneRandom::shared()
{
    static SceneRandom instance;
    return instance;
}

SceneRandom::SceneRandom()
    : m_engine(std::random_device{}())
{
}

void SceneRandom::seed(quint64 value)
{
    m_engine.seed(value);
}

double SceneRandom::uniform(double low, double high)
{
    if (!(high > low))
        return low;
    // uniform_real_distribution excludes its upper end; nudging it up one step
    // makes both ends possible, as the games' ranges are meant.
    std::uniform_real_distribution<double> distribution(low, std::nextafter(high, std::numeric_limits<double>::max()));
    return std::min(distribution(m_engine), high);
}

} // namespace doveraz
