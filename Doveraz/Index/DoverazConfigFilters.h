#pragma once

#include "Platform/Foundation/Json.h"

#include <QStringList>

#include <optional>

namespace doveraz {

// Glob filters common to every sub-project of a configuration.
struct DoverazConfigFilters
{
    QStringList include;
    std::optional<QStringList> exclude;

    static DoverazConfigFilters fromJson(const Json &json);
    Json toJson() const;

    friend bool operator==(const DoverazConfigFilters &, const DoverazConfigFilters &) = default;
};

} // namespace doveraz
