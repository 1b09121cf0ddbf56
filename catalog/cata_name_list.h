// Stored name lists of the table catalog (partition keys, constraint
// definitions): names separated by ",", a name bare (up to the next comma)
// or double-quoted with a doubled quote standing for one, and "(" or ")"
// tokens standing alone.
#pragma once

#include <cstdint>
#include <string>

enum TokKind { TOK_END, TOK_OPEN, TOK_CLOSE, TOK_NAME };

// A double-quoted name from the opening quote at p: doubled quotes give
// one, an unclosed name runs to the end. Returns the position after it.
int32_t read_quoted(const char* text, int32_t p, std::string& name);
// The token of text at *pos into buf (at least strlen(text) + 1 bytes),
// telling a quoted name from a bracket (a column may be called "(" or ")"):
// "(" or ")" alone; else, after one skipped ",", a double-quoted name or the
// text up to the next ",". An empty token ends the list.
TokKind read_token(const char* text, int32_t* pos, char* buf);
// read_token's text: buf, or null at the end of the list.
char* next_token(const char* text, int32_t* pos, char* buf);
