// The Swift grammar's external scanner, as its package ships it, with two of
// its functions replaced. Its one piece of state is the number of '#' around
// the raw string being read (#"…\#(…)…"#).
//
// - create allocated no room for that state (calloc of zero elements): every
//   read of it was past the allocation, garbage under a sanitizer's allocator.
// - deserialize ignored an empty state, which tree-sitter hands over to mean
//   "from the start" (at the top of the text, and wherever no token of the
//   scanner comes before). The count of the last raw string read then leaked
//   into later lexing: a reparse after an edit, or the next parse by the same
//   parser, read "#if" and "#warning" differently from a fresh parse. It also
//   read the count's bytes as signed, so 128 or more '#' came back wrong.
#define tree_sitter_swift_external_scanner_create grammar_swift_external_scanner_create
#define tree_sitter_swift_external_scanner_deserialize grammar_swift_external_scanner_deserialize
#include "scanner.c"
#undef tree_sitter_swift_external_scanner_create
#undef tree_sitter_swift_external_scanner_deserialize

void *tree_sitter_swift_external_scanner_create(void)
{
    return calloc(1, sizeof(struct ScannerState));
}

void tree_sitter_swift_external_scanner_deserialize(void *payload, const char *buffer, unsigned length)
{
    struct ScannerState *state = (struct ScannerState *)payload;
    state->ongoing_raw_str_hash_count = 0;
    if (length < 4)
        return;
    const unsigned char *bytes = (const unsigned char *)buffer;
    state->ongoing_raw_str_hash_count = ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16)
                                        | ((uint32_t)bytes[2] << 8) | (uint32_t)bytes[3];
}
