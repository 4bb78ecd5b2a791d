// One streamed event's JSON, as the Responses API and the backend's proxy send
// it: decoding fails only with JsonError, and what decodes encodes and decodes
// to the same JSON. The quick read of a proxy event, wherever it decides,
// decides as the full read of the same bytes (parsed as UTF-8 with bad bytes
// replaced, then decoded).

#include "FuzzInput.h"
#include "SameJson.h"
#include "Doveraz/LLM/CloudStreamEvent.h"
#include "Doveraz/LLM/CloudStreamEventQuickReader.h"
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

static void quickReadAgrees(const QByteArray &text)
{
    CloudStreamEvent quick;
    const auto verdict = CloudStreamEventQuickReader::read(text, quick);
    if (verdict == CloudStreamEventQuickReader::Verdict::undecided)
        return;
    const std::optional<CloudStreamEvent> full = CloudStreamEventQuickReader::readFully(text);
    fuzz::check((verdict == CloudStreamEventQuickReader::Verdict::event) == full.has_value(),
                "the quick read of a proxy event took another verdict than the full read");
    if (full)
        fuzz::check(quick.type == full->type && quick.delta == full->delta && quick.message == full->message,
                    "the quick read of a proxy event read other fields than the full read");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    quickReadAgrees(fuzz::bytes(data, size));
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
