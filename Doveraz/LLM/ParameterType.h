#pragma once

#include "Platform/Foundation/Json.h"

#include <QString>

#include <array>
#include <optional>

namespace doveraz {

// The type of one field of a generated data model, coded as its raw text.
enum class ParameterType { bool_, datetime, double_, float_, id, int_, string };

inline constexpr std::array allParameterTypes{ParameterType::bool_,   ParameterType::datetime, ParameterType::double_,
                                              ParameterType::float_,  ParameterType::id,       ParameterType::int_,
                                              ParameterType::string};

QString rawValue(ParameterType type);
// Exact, case-sensitive; any other text gives no value.
std::optional<ParameterType> parameterTypeFromRawValue(const QString &text);

template<>
struct JsonCoder<ParameterType>
{
    static ParameterType decode(const Json &json);
    static Json encode(ParameterType type) { return encodeJson(rawValue(type)); }
};

} // namespace doveraz
