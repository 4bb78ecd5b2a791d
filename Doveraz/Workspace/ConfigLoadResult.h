#pragma once

#include "Doveraz/Index/DoverazMasterConfig.h"

#include <exception>
#include <optional>

namespace doveraz {

// What reading a folder's configuration file gave: the decoded configuration,
// the error of a file that was found but could not be read or decoded, or no
// file at all.
struct ConfigLoadResult
{
    enum class Kind { success, error, missing };

    Kind kind = Kind::missing;
    std::optional<DoverazMasterConfig> config; // with success
    std::exception_ptr error;                  // with error

    static ConfigLoadResult success(DoverazMasterConfig config) { return {Kind::success, std::move(config), {}}; }
    static ConfigLoadResult failure(std::exception_ptr error) { return {Kind::error, std::nullopt, std::move(error)}; }
    static ConfigLoadResult missing() { return {}; }
};

} // namespace doveraz
