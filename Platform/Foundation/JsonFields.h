#pragma once

// A wire record's keys, named once for both directions:
//
//   struct ProjectReply {
//       QUuid id;
//       QString title;
//       std::optional<QDateTime> dueDate;
//
//       static constexpr auto jsonFields()
//       {
//           return JsonFields{jsonField("id", &ProjectReply::id), jsonField("title", &ProjectReply::title),
//                             jsonField("dueDate", &ProjectReply::dueDate)};
//       }
//       static ProjectReply fromJson(const Json &json) { return jsonFields().decode(json); }
//       Json toJson() const { return jsonFields().encode(*this); }
//   };
//
// A plain member is required on reading and always written; a std::optional
// member may be absent or null on reading and is left out when it holds no
// value (never written as null). Fields are read in the table's order, so of
// several faults the first in the table is reported. A value with a rule of
// its own names its coder, jsonField<Coder>("code", &Reply::code): a type with
// static decode(const Json &) and encode(const T &) for the member's value
// type (the T of a std::optional<T>). The record must be default-constructible.
//
// Where a coder the table needs is declared only after the record (one for an
// enumeration nested in it), the table is a constant in the record's .cpp,
// `constexpr JsonFields reasoningFields{…};`, under a name of its own: the
// unity build joins the files of a folder.

#include "Platform/Foundation/Json.h"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace doveraz {

namespace detail {
template<typename T>
struct JsonFieldValue
{
    using Type = T;
    static constexpr bool isOptional = false;
};

template<typename T>
struct JsonFieldValue<std::optional<T>>
{
    using Type = T;
    static constexpr bool isOptional = true;
};
} // namespace detail

template<typename Record, typename Member, typename Coder>
struct JsonField
{
    using RecordType = Record;
    using Value = typename detail::JsonFieldValue<Member>::Type;
    static constexpr bool isOptional = detail::JsonFieldValue<Member>::isOptional;

    std::string_view key;
    Member Record::*member;

    void read(const Json &object, Record &record) const
    {
        if constexpr (isOptional)
            record.*member = doveraz::optional<Value, Coder>(object, key);
        else
            record.*member = doveraz::required<Value, Coder>(object, key);
    }

    void write(const Record &record, Json &object) const
    {
        const Member &value = record.*member;
        if constexpr (isOptional) {
            if (value)
                object[std::string(key)] = Coder::encode(*value);
        } else {
            object[std::string(key)] = Coder::encode(value);
        }
    }
};

template<typename Coder = void, typename Record, typename Member>
constexpr auto jsonField(std::string_view key, Member Record::*member)
{
    using Value = typename detail::JsonFieldValue<Member>::Type;
    return JsonField<Record, Member, std::conditional_t<std::is_void_v<Coder>, JsonCoder<Value>, Coder>>{key, member};
}

template<typename... Fields>
class JsonFields
{
public:
    using Record = typename std::tuple_element_t<0, std::tuple<Fields...>>::RecordType;

    constexpr explicit JsonFields(Fields... fields) : m_fields(fields...) {}

    Record decode(const Json &json) const
    {
        Record record;
        std::apply([&](const auto &...field) { (field.read(json, record), ...); }, m_fields);
        return record;
    }

    Json encode(const Record &record) const
    {
        Json json = Json::object();
        std::apply([&](const auto &...field) { (field.write(record, json), ...); }, m_fields);
        return json;
    }

private:
    std::tuple<Fields...> m_fields;
};

} // namespace doveraz
