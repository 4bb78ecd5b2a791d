// The strict JSON reader: any input either fails with JsonError or gives a
// value that the writers turn back into text that reads as the same value.

#include "FuzzInput.h"
#include "Platform/Foundation/Json.h"

using namespace doveraz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Json value;
    try {
        value = parseJson(fuzz::bytes(data, size));
    } catch (const JsonError &) {
        return 0;
    }
    try {
        fuzz::check(parseJson(writeJson(value)) == value, "compact write then parse changed the value");
        fuzz::check(parseJson(writePrettyJson(value)) == value, "pretty write then parse changed the value");
    } catch (const JsonError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        fuzz::fail("an accepted value did not read back");
    }
    return 0;
}
