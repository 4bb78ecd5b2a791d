/*
 * Defines the virtual destructor, so checks can be destroyed through this interface.
 */
#include "Doveraz/Chat/Engine/Compiler.h"

namespace doveraz {

Compiler::~Compiler() = default;

} // namespace doveraz
