// Deep copy and structural equality of raw parse trees, driven by the field
// tables of node_fields.h. Copies live wholly in the target context and carry
// a zero head (span, parallel, dml_options); sharing is not kept. Copying
// raises error 64 (level 9) when the context has no room, leaving a partial
// copy there. Equality allocates nothing and never raises. Both only read the
// source trees; a tree must not change while another thread reads it.
#pragma once

#include "parser/node.h"

struct List;
struct MemCtx;

// The copy of `node` in `ctx`; null for null and for a tag without a copy
// rule (the LIMIT carrier, tags with no layout).
Node* clone_node(MemCtx* ctx, const Node* node);
// Copies of the elements in order, in `ctx`; null elements stay null, the
// empty list is null.
List* clone_list(MemCtx* ctx, const List* list);

// Whether two trees are the same: different tags never are, a tag without a
// comparison rule never equals anything but itself by address, CREATE TABLE
// statements always compare equal. Names follow g_cata_caps.
bool equal(const void* a, const void* b);

// Three-way byte comparison: 1 when `a` is greater or longer, -1 when
// smaller or shorter, 0 when equal (astricmp, text/str_util.h, folds case).
int astrcmp(const char* a, const char* b);
