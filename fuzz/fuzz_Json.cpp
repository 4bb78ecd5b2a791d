// The strict JSON reader: any input either fails with JsonError or gives a
// value that the writers turn back into text that reads as the same value.
// Our fast reader for valid text must agree with nlohmann's own parser on
// what is valid and on the value (bit for bit: -0.0 is not 0.0), but for the
// two rules we add: a NUL byte is never valid, and documents deeper than
// maxJsonDepth are refused. Its verdict alone decides tryParseJson's
// refusals, so that one must agree with parseJson as well.

#include "FuzzInput.h"
#include "SameJson.h"
#include "Platform/Foundation/Json.h"

using namespace doveraz;

static int depthOf(const Json &value)
{
    int deepest = 0;
    if (value.is_structured()) {
        for (const Json &child : value)
            deepest = std::max(deepest, depthOf(child));
        return deepest + 1;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    const bool hasNul = text.contains('\0');
    const Json reference = Json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    const bool referenceAccepts = !hasNul && !reference.is_discarded() && depthOf(reference) <= maxJsonDepth;

    const std::optional<Json> tried = tryParseJson(text);
    Json value;
    try {
        value = parseJson(text);
    } catch (const JsonError &) {
        fuzz::check(!referenceAccepts || depthOf(reference) > maxJsonDepth - 1,
                    "refused a text that nlohmann reads");
        fuzz::check(!tried, "tryParseJson read a text that parseJson refuses");
        return 0;
    }
    fuzz::check(tried && fuzz::sameJson(*tried, value),
                "tryParseJson refused or read otherwise a text that parseJson reads");
    fuzz::check(!hasNul, "accepted a NUL byte");
    fuzz::check(!reference.is_discarded(), "accepted a text that nlohmann refuses");
    fuzz::check(value.type() == reference.type(), "read another kind of number than nlohmann");
    fuzz::check(fuzz::sameJson(value, reference), "read another value than nlohmann");
    try {
        fuzz::check(fuzz::sameJson(parseJson(writeJson(value)), value), "compact write then parse changed the value");
        fuzz::check(fuzz::sameJson(parseJson(writePrettyJson(value)), value), "pretty write then parse changed the value");
    } catch (const JsonError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        fuzz::fail("an accepted value did not read back");
    }
    return 0;
}
