// One streamed event's JSON, as the Responses API and the backend's proxy send
// it: decoding fails only with JsonError, and what decodes encodes and decodes
// to the same JSON.

#include "FuzzInput.h"
#include "SameJson.h"
#include "Doveraz/LLM/CloudStreamEvent.h"
#include "Doveraz/LLM/ResponsesAPIStreamEvent.h"

using namespace doveraz;

template<typename Event>
static void roundTrip(const Json &json, const char *what)
{
    Json encoded;
    try {
        encoded = Event::fromJson(json).toJson();
    } catch (const JsonError &) {
        return;
    }
    try {
        fuzz::check(fuzz::sameJson(Event::fromJson(encoded).toJson(), encoded), what);
    } catch (const JsonError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        fuzz::fail(what);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Json json;
    try {
        json = parseJson(fuzz::bytes(data, size));
    } catch (const JsonError &) {
        return 0;
    }
    roundTrip<ResponsesAPIStreamEvent>(json, "a Responses event did not survive encoding");
    roundTrip<CloudStreamEvent>(json, "a proxy event did not survive encoding");
    return 0;
}
