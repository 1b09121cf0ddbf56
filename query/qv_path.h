// Access paths of one query block: the Path node and its kinds, the pair of
// first-rows and all-rows paths of one relation set, the relation masks, the
// join-order search, the single-relation paths with their cost model and the
// selectivity estimates. Paths are tree nodes of the planning memory context
// (newNode); the operator-tree builder turns the chosen path into operators.
//
// Costs are abstract doubles in two parts: startup (until the first row) and
// run (all remaining rows); candidates compare by total = startup + run and a
// new candidate wins only when strictly cheaper.
#pragma once

#include <cstdint>

#include "query/qv_nodes.h"

struct Index;
struct List;
struct MemCtx;
struct QVVar;
struct Table;

// Path kinds and the planning-time index key kinds (the key nodes are built
// by the index-key extraction; until then no key is ever found).
enum : NodeTag {
  T_ScanPath = 301,
  T_NestJoinPath = 302,
  T_HashJoinPath = 304,
  T_IdxJoinPath = 305,
  T_MergeJoinPath = 306,
  T_SubQryPath = 307,
  T_SubJoinPath = 308,
  T_HashSublkPath = 309,
  T_IdxSublkPath = 310,
  T_SetOpPath = 311,
  T_WithScanPath = 313,
  T_KeySet = 314,
  T_BKey = 315,
  T_RKey = 316,
  T_FtKey = 317,
};

inline bool is_path_tag(NodeTag t) { return t >= T_ScanPath && t <= T_WithScanPath; }

// ---- Relation masks: relation number i is bit i of w[0] below 64, bit i-64
// of w[1] below 128; numbers from 128 up have no bit.

inline void bm_clear(BitMask& m) { m.w[0] = m.w[1] = 0; }
inline void bm_set(BitMask& m, int i) {
  if (i >= 0 && i < 64) m.w[0] |= uint64_t{1} << i;
  else if (i >= 64 && i < 128) m.w[1] |= uint64_t{1} << (i - 64);
}
inline bool bm_test(const BitMask& m, int i) {
  if (i >= 0 && i < 64) return (m.w[0] >> i) & 1;
  if (i >= 64 && i < 128) return (m.w[1] >> (i - 64)) & 1;
  return false;
}
inline bool bm_meets(const BitMask& a, const BitMask& b) { return (a.w[0] & b.w[0]) || (a.w[1] & b.w[1]); }
inline bool bm_equal(const BitMask& a, const BitMask& b) { return a.w[0] == b.w[0] && a.w[1] == b.w[1]; }
inline bool bm_empty(const BitMask& a) { return a.w[0] == 0 && a.w[1] == 0; }
// a covers every bit of b.
inline bool bm_covers(const BitMask& a, const BitMask& b) {
  return (a.w[0] & b.w[0]) == b.w[0] && (a.w[1] & b.w[1]) == b.w[1];
}
inline BitMask bm_union(const BitMask& a, const BitMask& b) { return BitMask{{a.w[0] | b.w[0], a.w[1] | b.w[1]}}; }

// ---- Path nodes: one common head, the kinds derived from it.

struct Path {
  NodeTag tag;       // T_ScanPath .. T_WithScanPath; 0 once released
  BitMask rels;      // relation numbers covered
  BitMask used;      // ids of column references whose conditions are counted in rows
  Expr* join_cond;   // conjunction of the join conditions of a join path
  Expr* filter;      // conditions evaluated on this path's rows
  List* exports;     // Expr*: what this path delivers upward
  double startup;    // cost until the first row
  double run;        // cost of all remaining rows
  double rows;       // estimated result rows
};

inline double path_total(const Path* p) { return p->startup + p->run; }

// ScanPath scan kinds (meaningful only when keys is set).
enum ScanKind : int32_t { SK_BTREE = 0, SK_RTREE = 1, SK_FULLTEXT = 2, SK_BITMAP = 3, SK_BTREE_UNION = 4 };

// A table read by TID keys, an index, or sequentially (index, keys and
// tid_keys all null).
struct ScanPath : Path {
  RTable* rel;
  int32_t scan_kind;         // ScanKind
  Index* index;              // kinds 0 to 2
  void* keys;                // BKey, KeySet, RKey or FtKey; kind 4: List of keys
  List* tid_keys;            // constant expressions: a TID scan
  List* parti_restrains;
  List* subparti_restrains;
};

struct NestJoinPath : Path {
  int32_t join_type;  // JType
  Path* outer;
  Path* inner;
};

struct HashJoinPath : Path {
  int32_t join_type;  // JType
  Path* probe;  // the input with more rows
  Path* build;  // the input with fewer rows
  List* probe_keys;
  List* build_keys;
};

// A sort-merge join: inner, left or full (a right join has its inputs
// exchanged). An input whose rows do not arrive in key order is sorted
// first.
struct MergeJoinPath : Path {
  int32_t join_type;  // JType
  Path* outer;
  Path* inner;
  List* outer_keys;
  List* inner_keys;
  uint8_t sort_outer;
  uint8_t sort_inner;
};

struct IdxJoinPath : Path {
  int32_t join_type;  // JType
  ScanPath* inner;  // the table probed through the index
  Path* outer;
  Index* index;
  void* key;  // BKey
  List* inner_keys;
  List* outer_keys;
};

// A FROM subquery, view, WITH body or set-operation arm.
struct SubQryPath : Path {
  Relation* rel;  // RSubQry
  Path* sub;
};

// The join path of an explicit JOIN relation.
struct SubJoinPath : Path {
  Path* join;
  RSubJoin* rel;
};

struct HashSublkPath : Path {
  Path* outer;
  ExprSubLink* sublink;
};

struct IdxSublkPath : Path {
  Path* outer;
  ExprSubLink* sublink;
  int32_t variant;  // 0 or 1
  Index* index;
  void* key;  // BKey
};

struct SetOpPath : Path {
  RSetOp* setop;
  Path* left;
  Path* right;
};

struct WithScanPath : Path {
  RWithRef* rel;
};

// The best first-rows path (lowest startup) and the best all-rows path
// (lowest total) of one relation set; a single relation holds one path twice.
struct PathPair {
  Path* first;
  Path* second;
};

// The inputs of a join path in the order the conditions are tried: the
// second (inner, build, outer of an index join) and the first.
Path* path_second_input(const Path* p);
Path* path_first_input(const Path* p);

// Releases a path that lost a comparison: its tag is cleared and its block
// freed. Paths it refers to stay.
void release_path(Path* p);

// ---- Cost constants (read at each use).

extern int32_t SSCAN_ONE_COST;   // 1: per row of a sequential scan
extern int32_t ISCAN_INI_COST;   // 200: start of an index scan, index join, index sublink
extern int32_t ISCAN_ONE_COST;   // 10: per index entry visited
extern int32_t ISCAN_NEAR_COST;  // 2: per entry whose row lies in a heap block the scan just read
extern int32_t IOTSC_INI_COST;   // 200: start of a primary-index scan of an index-organised table
extern int32_t IOTSC_ONE_COST;   // 5: per entry of such a scan
extern int32_t HASH_ONE_COST;    // 2: per row put into or probed in a hash table
extern int32_t g_row_mem_cost;   // 3: per row held by a hash table

// ---- Block entry and join-order search.

// The best path of one block without set operations; null for a block
// without FROM, or when the COUNT(*) shortcut replaced the aggregate.
Path* path_one_qry(MemCtx* ctx, Query* q);
// The SetOpPath tree of a set operation.
Path* path_setop(MemCtx* ctx, RSetOp* setop);
// All-rows and first-rows searches over the block's FROM entries. Raise
// 1244 for more items than min(select_table_num, 64), and 1 (level 4) when
// the statement is killed between join attempts.
Path* path_scan(MemCtx* ctx, Query* q);
Path* path_scan2(MemCtx* ctx, Query* q);
// The conditions of the block's join pairs that join a and b, equalities
// implied by hash or index joins inside a or b dropped; null for none.
List* pick_join_cond_exprs(List* pairs, Path* a, Path* b);
// Export expressions (column and ROWNUM references needed above the scans)
// of q, stored in q->exports.
List* pick_qry_export_expr_list(Query* q);
// References to outer from inside the subquery q, appended to list.
List* pick_qry_export_expr_list(Query* q, Query* outer, List* list);
List* pick_qry_export_expr_list2(Query* q, Query* outer, List* list);
// traver_expr callback: a = Query* whose references are gathered, b = List**.
int8_t pick_export_expr(Expr* e, void* q, void* list);
// Merges the pair into the level list (same rels of the first members: the
// cheaper first by startup, the cheaper second by total).
List* append_path_pair(List* list, Path* first, Path* second);
// Numbers the leaf relations of an explicit join from *counter on; the
// join's mask is the union of its children's.
void init_join_mask(Relation* join, int* counter);
// traver_modify_expr callback: b where e is a, else e.
Expr* replace_expr(Expr* e, void* a, void* b);

// Join and sublink paths of two inputs. Until the hash and index joins land,
// path_join builds a nested loop; with cond_from_pairs the conditions are
// taken as join conditions of an inner join.
Path* path_join(MemCtx* ctx, Query* q, Path* a, Path* b, List* conds, int32_t jtype, List* exports,
                bool cond_from_pairs);
PathPair* path_join2(MemCtx* ctx, Query* q, PathPair* a, PathPair* b, List* conds, int32_t jtype,
                     List* exports);
Path* path_sublk(MemCtx* ctx, Query* q, Path* a, ExprSubLink* s, List* exports);
PathPair* path_sublk2(MemCtx* ctx, Query* q, PathPair* a, ExprSubLink* s, List* exports);

// Answers whether the table's maintained row count is exact for the current
// statement; null (the default) never lets COUNT(*) read it.
extern bool (*g_count_star_exact)(Table* t);

// ---- Single-relation paths.

// The path of one FROM entry; null for an unknown relation kind.
Path* path_one_rel(MemCtx* ctx, Query* q, Relation* rel, List* exports);
ScanPath* path_seqscan(RTable* rel);
ScanPath* path_idx_scan(Query* q, RTable* rel);
ScanPath* make_btscan_path(Query* q, RTable* rel, Index* index, List* keys);
ScanPath* path_tidscan(Query* q, RTable* rel);
// The disjunctive form of a condition: the list of its disjuncts (each a
// conjunction, ANDs distributed over ORs), or null when it holds no OR
// below its ANDs or more than 64 disjuncts (the form grows exponentially
// with nested ORs under ANDs). The condition itself is not changed.
List* and_to_or(Expr* e);
// A filter holding an OR read through one VALID B-tree index per disjunct
// (the one whose key selects the fewest rows), the ranges united (scan kind
// 4, keys a List of BKeys each carrying its index); null when a disjunct
// has no such index.
ScanPath* make_btree_union_path(Query* q, RTable* rel);
// Constants compared with ROWID through "=", AND, OR and IN; false when the
// condition is not made of such comparisons only.
bool pick_tidscan_keys(Expr* e, List** keys);
// Appends to rel->exports every column reference of exports that belongs to
// rel and is not yet listed.
void push_down_export_exprs(Relation* rel, List* exports);
// An OR reachable through ANDs.
bool have_or_expr(Expr* e);
// traver_check_expr callback: 0 stops at a node that cannot be computed
// while planning, -1 goes on.
int8_t expr_can_pre_compute(Expr* e, void* a, void* b);
// True when every node of e can be computed while planning.
bool expr_is_pre_computable(Expr* e);

// ---- Selectivity.

// Fraction of the table's rows satisfying e; used is updated in place.
double compute_select_rate(Table* t, Expr* e, BitMask* used);
// Fraction of [min, max] covered by [low, high] (either may be null) for a
// column of that type id; 1 when min >= max.
double compute_range_select_rate(int32_t type_id, const QVVar* min, const QVVar* max, const QVVar* low,
                                 const QVVar* high);
// Histogram entry of the common literal prefix of a and b.
double compute_like_select_rate(const void* histo, const QVVar* a, const QVVar* b);
// Key selectivity of an index scan; 1 until index keys exist.
double compute_ikey_select_rate(void* key);
// Rows in the partitions the restraints reach.
int64_t count_visit_parti_rown(Table* t, List* restrains, List* subrestrains);

// The id of a column reference for the used masks, given from the thread's
// counter on first need.
uint16_t attr_ref_id(ExprAttr* a);
