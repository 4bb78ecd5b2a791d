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
//
// A record whose fromJson is `jsonFields().decode(json)` and nothing more
// may say so (`static constexpr bool jsonFieldsOnly = true;`): decodeJsonText
// then reads its text straight into the fields, a value of a type without a
// reader of its own (below) as a small document handed to its coder. On
// anything it does not take as it comes (a fault of any kind, a field
// missing, a number), it gives up, and the text is decoded through a document
// as any other, which gives the value or the error, so both ways decode
// alike.

#include "Platform/Foundation/Json.h"
#include "Platform/Foundation/JsonFastReader.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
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
    using CoderType = Coder;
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

    static constexpr std::size_t size() { return sizeof...(Fields); }

    // Calls each(field, index) for the field of that key, if any.
    template<typename Each>
    bool withField(std::string_view key, Each &&each) const
    {
        return std::apply(
            [&](const auto &...field) {
                std::size_t index = 0;
                return ((field.key == key ? (each(field, index), true) : (++index, false)) || ...);
            },
            m_fields);
    }

    // Whether `present` (a bit per field, in table order) holds every field
    // that is not optional.
    static constexpr bool holdsRequired(std::uint64_t present)
    {
        std::uint64_t required = 0;
        std::size_t index = 0;
        ((required |= (Fields::isOptional ? 0 : std::uint64_t(1) << index), ++index), ...);
        return (present & required) == required;
    }

private:
    std::tuple<Fields...> m_fields;
};

namespace detail {

// Reads a value of type T, as Coder would decode it, from the reader; false
// where it gives up. `depth`: that of the container the value is in.
template<typename T, typename Coder>
struct TextReader
{
    static bool read(JsonFastReader &in, int depth, T &out)
    {
        Json value;
        if (!in.readAny(value, depth))
            return false;
        try {
            out = Coder::decode(value);
            return true;
        } catch (...) {
            return false;
        }
    }
};

// A string value's UTF-8, in a buffer of the thread's until the next; none
// where the value is no string.
inline const std::string *readTextValue(JsonFastReader &in)
{
    thread_local std::string text;
    text.clear();
    return in.readText(text) ? &text : nullptr;
}

template<>
struct TextReader<QString, JsonCoder<QString>>
{
    static bool read(JsonFastReader &in, int, QString &out)
    {
        const std::string *text = readTextValue(in);
        if (text)
            out = QString::fromStdString(*text);
        return text != nullptr;
    }
};

template<>
struct TextReader<QUuid, JsonCoder<QUuid>>
{
    // The hyphenated form only, as JsonCoder<QUuid> reads it; the nil UUID
    // and anything else are left to it.
    static bool read(JsonFastReader &in, int, QUuid &out)
    {
        const std::string *text = readTextValue(in);
        if (!text)
            return false;
        out = JsonCoder<QUuid>::fromHyphenated(QLatin1StringView(text->data(), qsizetype(text->size())));
        return !out.isNull();
    }
};

template<typename List>
bool readTextList(JsonFastReader &in, int depth, List &out)
{
    if (!in.beginArray(depth + 1))
        return false;
    out.clear();
    bool first = true;
    for (;;) {
        switch (in.nextElement(first)) {
        case JsonFastReader::Step::Fault: return false;
        case JsonFastReader::Step::End: return true;
        case JsonFastReader::Step::Item: break;
        }
        using Element = typename List::value_type;
        if (!TextReader<Element, JsonCoder<Element>>::read(in, depth + 1, out.emplace_back()))
            return false;
    }
}

template<typename T>
struct TextReader<QList<T>, JsonCoder<QList<T>>>
{
    static bool read(JsonFastReader &in, int depth, QList<T> &out) { return readTextList(in, depth, out); }
};

template<typename T>
struct TextReader<std::vector<T>, JsonCoder<std::vector<T>>>
{
    static bool read(JsonFastReader &in, int depth, std::vector<T> &out) { return readTextList(in, depth, out); }
};

template<typename Field>
bool readTextField(const Field &field, JsonFastReader &in, int depth, typename Field::RecordType &record)
{
    using Value = typename Field::Value;
    using Reader = TextReader<Value, typename Field::CoderType>;
    if constexpr (Field::isOptional) {
        auto &member = record.*field.member;
        // A repeated key keeps its last value, as a document does.
        if (in.skipNull()) {
            member.reset();
            return true;
        }
        Value value{};
        if (!Reader::read(in, depth, value))
            return false;
        member = std::move(value);
        return true;
    } else {
        return Reader::read(in, depth, record.*field.member);
    }
}

template<JsonFieldsOnlyRecord T>
struct TextReader<T, JsonCoder<T>>
{
    static bool read(JsonFastReader &in, int depth, T &out)
    {
        static constexpr auto fields = T::jsonFields();
        static_assert(fields.size() <= 64);
        if (!in.beginObject(depth + 1))
            return false;
        out = T();
        std::uint64_t present = 0;
        bool first = true;
        std::string key;
        for (;;) {
            switch (in.nextMember(first, key)) {
            case JsonFastReader::Step::Fault: return false;
            case JsonFastReader::Step::End: return fields.holdsRequired(present);
            case JsonFastReader::Step::Item: break;
            }
            bool read = true;
            const bool known = fields.withField(key, [&](const auto &field, std::size_t index) {
                read = readTextField(field, in, depth + 1, out);
                present |= std::uint64_t(1) << index;
            });
            if (!known) {
                Json ignored;
                read = in.readAny(ignored, depth + 1);
            }
            if (!read)
                return false;
        }
    }
};

} // namespace detail

template<typename T>
std::optional<T> readJsonText(QByteArrayView text)
{
    JsonFastReader in(text);
    std::optional<T> value(std::in_place);
    if (in.startsWithByteOrderMark() || !detail::TextReader<T, JsonCoder<T>>::read(in, 0, *value) || !in.atTextEnd())
        return std::nullopt;
    return value;
}

} // namespace doveraz
