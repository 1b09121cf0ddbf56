// Index key lists: the KEYS text of an index (elements separated by ",",
// column names double-quoted with quotes doubled, function keys as calls,
// " DESC" after a descending key), rebuilt into key elements through the
// CREATE INDEX grammar and printed back.
//
// Function keys are checked on the parsed call: arguments must be columns of
// the table, constants or conversions of a column; at least one and at most
// 8 columns. func_call keeps the parsed call (printed back and renamed);
// the row layer (g_row_layer.plan_func_key) analyses and plans it into
// func_expr and func_eval with the result type. Without a row layer (the
// catalog alone) func_expr is the parsed call and the rest stays empty.
#pragma once

#include <string>

struct IdxKey;
struct Index;
struct IndexElem;
struct MemCtx;
struct Table;

// Fills idx->keys from the KEYS text. False when the text holds more
// elements than idx->field_num: a damaged row (the extra ones are not read).
// Raises 220 for an unknown column, the function-key errors 1052 to 1055 and
// the parser's errors.
bool parse_index_keys(Table* t, Index* idx, const char* keys);

// One function key, its trees in ctx.
IdxKey parse_func_idx_elem(MemCtx* ctx, Table* t, IndexElem* elem);

// Whether a key of the index reads column col of its table. The column
// arguments of function keys that read it are renamed to new_name in the
// descriptor (idx->mem), so that index_key2str prints the new name.
bool rename_index_key_col(Index* idx, int col, const char* new_name);

// The KEYS text of a descriptor in curr_mem(); "" without keys.
char* index_key2str(const Index* idx);
// Whether any key of the index is computed by a function: its values are in
// no column of the table.
bool has_func_keys(const Index* idx);

// Appends the name as stored texts write it: in double quotes, inner double
// quotes doubled (null as "").
void append_quoted_name(std::string& out, const char* name);
