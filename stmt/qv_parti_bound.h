// Partition bound texts computed into bound keys (the catalog's
// g_parti_vals_hook, installed by register_stmt_layer).
#pragma once

#include <cstdint>

struct Index;
struct Key;

// Fills the n items of key from the value list text, item i cast to the type
// of column cols[i] of x's table; the values live in x->mem. False when the
// list has another count than n. Raises the parse, analysis and conversion
// errors of the text.
bool compute_parti_bound(Index* x, const int16_t* cols, int n, Key* key, const char* text);
