#include "Doveraz/Generators/XcodeProjectGenerator.h"

#include <stdexcept>

namespace doveraz {

std::unique_ptr<XcodeProjectGenerator> makeXcodeProjectGenerator()
{
    throw std::runtime_error("The Xcode project generator is not built yet.");
}

} // namespace doveraz
