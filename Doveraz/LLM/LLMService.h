#pragma once

#include "Doveraz/LLM/LLMProvider.h"

namespace doveraz {

// What callers program against: the operations of a provider, served by a
// façade (GenericLLMService) so that callers never name the back end.
class LLMService : public LLMProvider
{
};

} // namespace doveraz
