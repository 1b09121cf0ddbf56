// Index keys of the path search: which conditions of a relation's filter
// bound a scan of one index and how. B-tree keys bound the leading key
// columns (inclusive low and high bound per column; the filter re-applies
// the exact comparison), key sets combine keys (alternatives, intersection,
// union, difference), full-text keys carry a search pattern. Keys never
// replace the filter: a path keeps the whole relation filter.
#pragma once

#include <cstdint>

#include "query/qv_nodes.h"
#include "query/qv_path.h"

struct Index;
struct List;

// B-tree key over `index`: per key column j a low and a high bound (null:
// open); n = the number of leading key columns with at least one bound.
struct BKey {
  NodeTag tag;  // T_BKey
  Index* index;
  int32_t n;
  int32_t k;       // key columns of the index
  Expr** lows;     // k entries
  Expr** highs;    // k entries
};

// Key combination: op 0 with `list` (a union of alternative ranges), else
// '&', '|' or '-' over left and right.
struct KeySet {
  NodeTag tag;  // T_KeySet
  char op;
  List* list;
  void* left;
  void* right;
};

struct FtKey {
  NodeTag tag;  // T_FtKey
  Index* index;
  Expr* pattern;
};

// One node of an R-tree search key: a leaf compares the indexed column with
// `value` through `op` (col_right: the column is op's right operand); an
// inner node combines two keys, relation 5 both (AND), 6 either (OR).
struct RKey {
  NodeTag tag;       // T_RKey
  int32_t relation;  // leaf: the search kind 1-5 of the comparison
  RKey* left;
  RKey* right;
  Expr* value;
  Operator* op;
  bool col_right;
};

BKey* new_bkey(Index* index);
// Number of leading key columns with a bound.
int32_t bkey_leading(const BKey* k);

// The key column (position from 0) that e stands for, or -1.
int32_t get_index_fno(Relation* rel, Index* index, Expr* e);
// Whether v can bound key column j of x (col being the column it stands
// for) as it is: of the key column's type, text only in the table's
// character set.
bool key_bound_fits(Index* x, int32_t j, Expr* col, Expr* v);
// The bound v as a scan compares it with entries of a key column of type
// kt (col being the column it bounds): v itself when of that type (text
// only in the table's character set), an integer constant narrowed to the
// key's integer type, else null (the bound cannot serve).
Expr* fit_key_bound(int32_t kt, Expr* col, Expr* v);
// Whether `other` can bound a key column of rel in block q: a constant or a
// parameter always; with outer_only nothing of q; otherwise nothing of rel
// (join values from other relations of the block). Sublinks never bound.
bool can_be_idx_key(Query* q, Relation* rel, Expr* other, bool outer_only);
// Adds the bounds that e gives to key (equalities only with eq_only).
void get_btscan_ikey(Query* q, Relation* rel, Index* index, Expr* e, BKey* key, bool outer_only, bool eq_only);
// Alternative B-tree keys of the filter (scanned as a union), or null.
List* get_btscan_ikeys(Query* q, Relation* rel, Index* index, Expr* filter);
// Bitmap key (BKey or KeySet) over the listed bitmap indexes, or null.
void* get_bmpscan_ikeys(Query* q, Relation* rel, List* indexes, Expr* filter);
// CONTAINS pattern of the filter for a full-text index, or null.
Expr* pick_ftscan_patt(Query* q, Relation* rel, Index* index, Expr* filter);
FtKey* get_ftscan_ikeys(Query* q, Relation* rel, Index* index, Expr* filter);
// R-tree search key of the filter's spatial comparisons on the index's
// column (DISJOINT never serves), or null.
RKey* get_rtscan_key(Query* q, Relation* rel, Index* index, Expr* filter);
bool is_valid_iscan_key(const void* key);

// The conditions of filter that can be tested on the entries of a B-tree
// index before the row is read: copies whose columns of the index beyond
// the leading ones every range of the key bounds are ExprIdxFilter
// placeholders; null for none.
// The filter itself is not changed.
Expr* pick_idx_filter(Query* q, Relation* rel, Index* index, const void* keys, Expr* filter);
