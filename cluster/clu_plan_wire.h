// Wire form of operator subtrees: an operator's 11-byte head (i32 tag, i16
// ship-table index, u16 1, u16 step, byte row slot), then its fields with
// its children in place, in pre-order. The reader rebuilds children before
// parents with the operators' constructors, which take a fresh workspace
// layout from Thd::ws_counter, and registers each operator in the ship
// table so that the references of expressions to its current row resolve.
//
// The operators that travel are those of QV_PLAN_WIRE_KINDS below; each has
// one description of its fields (clu_plan_wire.cpp) that both the writer
// and the reader follow. The writer refuses any other operator and the
// reader any other tag, and the reader refuses fields it cannot use (a
// count beyond the body, an unknown table, index, aggregate or type, a join
// or set operation of no known kind), all with 1138 (level 3).
#pragma once

#include <cstddef>
#include <cstdint>

// Grouping sets (HashGrouping) share HashGroup's node tag 831; on the wire
// they travel under a number of their own, which no operator has.
constexpr int PLAN_TAG_GROUPING_SETS = 836;

// The operators the plan form carries: wire tag (the node tag but for
// grouping sets), what the operator is.
#define QV_PLAN_WIRE_KINDS(X)                           \
  X(ST_SEQ_SCAN, "table scan")                          \
  X(ST_BTIDX_SCAN, "B-tree index scan")                 \
  X(ST_TID_SCAN, "row-position scan")                   \
  X(ST_FTIDX_SCAN, "full-text index scan")              \
  X(ST_IOT_SEQ_SCAN, "index-organised table scan")      \
  X(ST_IOT_IDX_SCAN, "index-organised table key range") \
  X(ST_NEST_JOIN, "nested-loop join")                   \
  X(ST_HASH_JOIN, "hash join")                          \
  X(ST_IDX_JOIN, "index join")                          \
  X(ST_SET_OPER, "set operation")                       \
  X(ST_SUB_QRY, "derived table")                        \
  X(ST_HASH_LINK, "hash sublink join")                  \
  X(ST_IDX_LINK, "index sublink join")                  \
  X(ST_SORT_GROUP, "sort grouping")                     \
  X(ST_HASH_GROUP, "hash grouping")                     \
  X(PLAN_TAG_GROUPING_SETS, "grouping sets")            \
  X(ST_AGGR, "aggregate")                               \
  X(ST_ORDER_BY, "ORDER BY")                            \
  X(ST_DISTINCT, "DISTINCT")                            \
  X(ST_LEVEL_TREE, "hierarchical query")                \
  X(ST_VT_SCAN, "virtual table scan")                   \
  X(ST_WINDOW, "window functions")                     \
  X(ST_WITH_REF, "WITH reference")                      \
  X(ST_EJ_COLLECTOR, "collector")

struct Scan;
struct MemCtx;
struct GroupingCore;
struct WireOut;
struct WireIn;
class BodyWriter;
class BodyReader;

// The caller resets the ship table before the first write or read of a body
// and releases it afterwards; on the serving side it also sets the
// thread's workspace counter to 0 before reading.
void msg_put_plan(char* ws, BodyWriter& w, Scan* root);
Scan* msg_get_plan(BodyReader& r);

// The tag an operator travels under.
int plan_wire_tag(const Scan* s);
// Chains of grouping sets over key_num keys that a grouping can run: each
// sort key a key number, each level's prefix at most the chain's sort
// keys, at most key_num + 1 levels; 1138 otherwise.
void check_grouping_chains(const GroupingCore* chains, int32_t chain_num, int32_t key_num);

void wire_put_plan(WireOut& o, Scan* s);
Scan* wire_get_plan(WireIn& in);
// A copy of the operator subtree s in mem (wire_copy, clu_eval_wire.h),
// its workspace regions laid out anew from Thd::ws_counter.
Scan* dup_plan(MemCtx* mem, Scan* s);

// Tracking of what a reader allocates (freed when the read fails).
void wire_track(void* p);
void* wire_alloc0(size_t n);
