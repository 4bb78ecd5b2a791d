/*
 * Maps each ParameterType to its raw text and back, and reads one from JSON through that lookup.
 */
#include "Doveraz/LLM/ParameterType.h"

namespace doveraz {

QString rawValue(ParameterType type)
{
    switch (type) {
    case ParameterType::bool_: return QStringLiteral("bool");
    case ParameterType::datetime: return QStringLiteral("datetime");
    case ParameterType::double_: return QStringLiteral("double");
    case ParameterType::float_: return QStringLiteral("float");
    case ParameterType::id: return QStringLiteral("id");
    case ParameterType::int_: return QStringLiteral("int");
    case ParameterType::string: return QStringLiteral("string");
    }
    // Reached only by a value outside the enum. A new enumerator needs a case above and an entry
    // in allParameterTypes, or its text is not found on reading.
    Q_UNREACHABLE();
    return {};
}

std::optional<ParameterType> parameterTypeFromRawValue(const QString &text)
{
    // Searching through rawValue keeps each spelling in one place: "int" is compared with six
    // texts before int_ matches.
    for (ParameterType type : allParameterTypes) {
        if (rawValue(type) == text)
            return type;
    }
    return std::nullopt;
}

ParameterType JsonCoder<ParameterType>::decode(const Json &json)
{
    return decodeRawText<ParameterType>(json, parameterTypeFromRawValue, "parameter type");
}

} // namespace doveraz
