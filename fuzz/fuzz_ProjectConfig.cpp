// The project configuration: any file either fails to decode with JsonError or
// gives a configuration that encodes and decodes to itself.

#include "FuzzInput.h"
#include "Doveraz/Index/DoverazMasterConfig.h"

using namespace doveraz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    DoverazMasterConfig config;
    try {
        config = decodeJsonText<DoverazMasterConfig>(fuzz::bytes(data, size));
    } catch (const JsonError &) {
        return 0;
    }
    try {
        const DoverazMasterConfig again = decodeJsonText<DoverazMasterConfig>(writePrettyJson(config.toJson()));
        fuzz::check(again == config, "the configuration did not survive a write and read");
    } catch (const JsonError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        fuzz::fail("a written configuration did not read back");
    }
    return 0;
}
