/*
 * Gives a tag name a colour whose hue alone varies, with saturation and brightness fixed.
 */
#include "Doveraz/Cache/TagColor.h"

#include <QByteArray>

#include <cstdint>

namespace doveraz {

QColor tagColor(const QString &name)
{
    constexpr std::uint64_t offsetBasis = 14695981039346656037ull;
    constexpr std::uint64_t prime = 1099511628211ull;
    std::uint64_t hash = offsetBasis;
    for (const char byte : name.toLower().toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= prime;
    }
    // The remainder, 0 to 255, maps onto 0.0 to 1.0 inclusive: 51 gives hue 0.2.
    const double hue = static_cast<double>(hash % 256u) / 255.0;
    return QColor::fromHsvF(static_cast<float>(hue), 0.55f, 0.9f, 1.0f);
}

} // namespace doveraz
