#pragma once

namespace doveraz {

// The characters of a Swift identifier, as the language reference gives
// them: what the generators' type and model names may be made of. Not every
// letter is one (U+2E2F, a modifier letter, is not).
bool isSwiftIdentifierHead(char32_t c);
// A head, a digit or a combining mark.
bool isSwiftIdentifierCharacter(char32_t c);

} // namespace doveraz
