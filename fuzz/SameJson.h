#pragma once

// Whether two JSON values are the same value, kind for kind and bit for bit:
// nlohmann's == takes -0.0 for 0.0 (and 1 for 1.0), so a reader or writer that
// lost a number's sign, or made a double of an integer, would pass it.

#include "Platform/Foundation/Json.h"

#include <bit>
#include <cstdint>

namespace doveraz::fuzz {

inline bool sameJson(const Json &a, const Json &b)
{
    // An integer is one kind, whether nlohmann keeps it signed ("-0") or
    // unsigned ("0"); a floating-point number is another.
    if (a.is_number_integer() && b.is_number_integer())
        return a == b;
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Json::value_t::number_float:
        return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    case Json::value_t::array:
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameJson(a[i], b[i]))
                return false;
        return true;
    case Json::value_t::object: {
        if (a.size() != b.size())
            return false;
        // Both sorted by key.
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
            if (x.key() != y.key() || !sameJson(x.value(), y.value()))
                return false;
        return true;
    }
    default:
        return a == b;
    }
}

} // namespace doveraz::fuzz
