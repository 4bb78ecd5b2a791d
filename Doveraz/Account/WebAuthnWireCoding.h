#pragma once

#include "Platform/Foundation/Json.h"

#include <concepts>

namespace doveraz {

// The passkey wire records travel one way each: replies are only read
// (fromJson), request bodies only written (toJson). These coders let the JSON
// helpers take such one-way records, nested ones included.
template<typename T>
concept JsonReadOnlyRecord = requires(const Json &json) {
    { T::fromJson(json) } -> std::convertible_to<T>;
} && !requires(const T &record) { record.toJson(); };

template<typename T>
concept JsonWriteOnlyRecord = requires(const T &record) {
    { record.toJson() } -> std::convertible_to<Json>;
} && !requires(const Json &json) { T::fromJson(json); };

template<JsonReadOnlyRecord T>
struct JsonCoder<T>
{
    static T decode(const Json &json) { return T::fromJson(json); }
};

template<JsonWriteOnlyRecord T>
struct JsonCoder<T>
{
    static Json encode(const T &record) { return record.toJson(); }
};

} // namespace doveraz
