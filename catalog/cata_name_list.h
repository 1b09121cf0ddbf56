// Stored name lists of the table catalog (partition keys, constraint
// definitions): names separated by ",", a name bare (up to the next comma)
// or double-quoted with a doubled quote standing for one, and "(" or ")"
// tokens standing alone.
#pragma once

#include <cstdint>

// The next token of text from pos into out (room for strlen(text) + 1
// bytes): a "(" or ")" alone; else one leading "," is skipped and a quoted
// name (its quotes removed, "" giving ") or the text up to the next "," is
// taken. Returns out, or null at the end (an empty token ends the list);
// pos moves past what was read.
char* next_token(const char* text, int32_t& pos, char* out);
