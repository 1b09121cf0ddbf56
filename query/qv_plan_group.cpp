// Grouping operators of a query block and the grouping-set chains.
#include "query/qv_plan_group.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "parser/dml_nodes.h"
#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/plan_ops.h"
#include "query/qv_nodes.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_util.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"

namespace {

// Plans the grouping step of a query block above a given child operator. plan_grouping chooses
// between plain aggregation, grouping sets, sorting and hashing, and the chosen planner runs in a
// fixed order: aggr_arrays plans keys and aggregate arguments on the child's rows, the operator is
// made, and bind_outputs then points the same expressions at the operator's output columns.
// Reversed, the operator would be told to read its own output, as a filled slot is returned
// unchanged. Grouping sets are first expanded into bit masks, one bit per GROUP BY expression, and
// then packed into chains whose members are prefixes of one key order.
TypeID type_id_of(Expr* e) { return static_cast<TypeID>(e->type ? e->type->type_id : 0); }

// Zeroed, and with room for one element even when n is 0, so the pointer can be handed on without
// a test.
template <class T>
T* new_array(MemCtx* ctx, int n) {
  return static_cast<T*>(mc_alloc0(ctx, sizeof(T) * static_cast<size_t>(n > 0 ? n : 1)));
}

AggrItem* aggr_at(List* l) { return static_cast<AggrItem*>(lfirst(l)); }

// The arrays every grouping operator receives: the g keys then the a
// aggregate arguments, the aggregates and their DISTINCT flags. Aggregate j
// becomes output column g + j.
struct GroupArrays {
  int g = 0;
  int a = 0;
  Eval** evals = nullptr;
  Aggre** aggrs = nullptr;
  bool* distinct = nullptr;
};

// With 2 keys and 3 aggregates evals has 5 cells, and the argument of the second aggregate is in
// cell 3. The keys are passed in because their order may differ from that of GROUP BY, and column
// numbers follow this order.
GroupArrays aggr_arrays(MemCtx* ctx, Query* q, List* keys) {
  GroupArrays r;
  r.g = length(keys);
  r.a = length(q->aggregates);
  r.evals = new_array<Eval*>(ctx, r.g + r.a);
  r.aggrs = new_array<Aggre*>(ctx, r.a);
  r.distinct = new_array<bool>(ctx, r.a);
  int i = 0;
  for (List* l = keys; l; l = lnext(l)) r.evals[i++] = plan_expr(ctx, static_cast<Expr*>(lfirst(l)));
  int j = 0;
  for (List* l = q->aggregates; l; l = lnext(l), j++) {
    AggrItem* it = aggr_at(l);
    // An aggregate without an argument leaves a null cell, which keeps the later ones in place.
    r.evals[r.g + j] = plan_expr(ctx, it->arg);
    r.aggrs[j] = it->aggr;
    r.distinct[j] = it->distinct != 0;
  }
  return r;
}

// Carries the key list through the untyped argument of the traversal.
struct RenamedKeys {
  List* keys;
};

// traver_expr callback: a key under another output name (SELECT c, c AS x
// ... GROUP BY c, also inside an expression of ORDER BY x) reads the key's
// output column too, not the row beneath the operator its copy was bound to.
// Aggregates and subqueries read rows of their own.
int8_t bind_renamed_key(Expr* e, void* arg, void*) {
  // 0 keeps the traversal out of the operands, 1 lets it go deeper.
  if (!e || e->tag == T_ExprAggRef || e->tag == T_ExprSubLink) return 0;
  for (List* l = static_cast<RenamedKeys*>(arg)->keys; l; l = lnext(l)) {
    auto* k = static_cast<Expr*>(lfirst(l));
    // The first equal key decides. Its node is shared, not copied, and the operands below need no
    // visit because the whole expression is now read from one column.
    if (same_but_name(k, e)) {
      e->eval = k->eval;
      return 0;
    }
  }
  return 1;
}

// Keys to output columns 0 .. g-1, aggregates to g + j, HAVING planned on
// the operator's row.
void bind_outputs(MemCtx* ctx, Query* q, List* keys, Scan* s, Eval** having) {
  int i = 0;
  for (List* l = keys; l; l = lnext(l), i++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    // This overwrites the node that reads the child's row, which the operator's arrays already
    // hold.
    e->eval = make_scan_data(ctx, s, i, type_id_of(e));
  }
  // The traversals start when the keys have their new nodes, since the callback passes those on.
  // Without keys there is nothing to look for.
  RenamedKeys rk{keys};
  if (keys) {
    for (List* l = q->targets; l; l = lnext(l)) traver_expr(static_cast<Expr*>(lfirst(l)), bind_renamed_key, &rk, nullptr);
    for (List* l = q->order; l; l = lnext(l))
      traver_expr(static_cast<SortItem*>(lfirst(l))->expr, bind_renamed_key, &rk, nullptr);
    traver_expr(q->having, bind_renamed_key, &rk, nullptr);
  }
  int j = 0;
  for (List* l = q->aggregates; l; l = lnext(l), j++) {
    AggrItem* it = aggr_at(l);
    // i has stopped at the number of keys: with 2 keys the second aggregate becomes column 3. The
    // scan must be set before HAVING is planned, because a reference to an aggregate without one
    // is refused.
    it->out_index = i + j;
    it->scan = s;
  }
  *having = plan_expr(ctx, q->having);
}

void key_types(MemCtx* ctx, List* keys, bool strict, TypeID** types, CmpFn** cmps) {
  int g = length(keys);
  *types = new_array<TypeID>(ctx, g);
  *cmps = new_array<CmpFn>(ctx, g);
  int i = 0;
  for (List* l = keys; l; l = lnext(l), i++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    // Strict callers get an error for a key that cannot be compared; otherwise the cell is left
    // null and the decision is up to the operator.
    if (strict && (!e->type || !e->type->compare))
      qv_raise(ERR_ERROR, err::TYPE_NO_CMP_FUNC, e->type && e->type->name ? e->type->name : "");
    (*types)[i] = type_id_of(e);
    (*cmps)[i] = e->type ? e->type->compare : nullptr;
  }
}

Scan* plan_hash_group(MemCtx* ctx, Query* q, Scan* child, double groups, uint16_t& step, uint8_t position) {
  TypeID* types;
  CmpFn* cmps;
  key_types(ctx, q->group_exprs, true, &types, &cmps);
  GroupArrays ar = aggr_arrays(ctx, q, q->group_exprs);
  // This operator is not handed the DISTINCT flags, which is why plan_grouping sends such
  // aggregates elsewhere. The step number is raised before it is used.
  auto* s = static_cast<HashGroup*>(g_plan_ops.hash_group(ctx, child, ar.g, ar.a, ar.evals, types, cmps, groups,
                                                          ar.aggrs, ++step, position));
  bind_outputs(ctx, q, q->group_exprs, s, &s->having);
  return s;
}

SortItem* new_sort_item(Expr* e) {
  auto* it = new_qnode<SortItem>(T_SortItem);
  it->expr = e;
  it->dir = 1;
  return it;
}

// Compares by address: it finds the very same expression node, not an equal one.
bool ordered_by(Query* q, Expr* e) {
  for (List* l = q->order; l; l = lnext(l))
    if (static_cast<SortItem*>(lfirst(l))->expr == e) return true;
  return false;
}

Scan* plan_sort_group(MemCtx* ctx, Query* q, Scan* child, double groups, uint16_t& step, uint8_t position) {
  // The key order: the ORDER BY items when they all are GROUP BY
  // expressions (the rest of GROUP BY appended to ORDER BY), GROUP BY
  // itself otherwise; without ORDER BY the block gets one on the keys.
  List* keys = nullptr;  // Expr*
  std::vector<int32_t> dirs;
  bool all_grouped = q->order != nullptr;
  for (List* l = q->order; l && all_grouped; l = lnext(l))
    if (!member(static_cast<SortItem*>(lfirst(l))->expr, q->group_exprs)) all_grouped = false;
  // ORDER BY can set the key order just when it names nothing outside the keys and no DISTINCT
  // stands between grouping and ordering. For GROUP BY a, b ORDER BY b DESC the list is extended
  // to b DESC, a, and the keys follow as b, a. The block's own ORDER BY is changed by this.
  if (!q->distinct && (all_grouped || !q->order)) {
    for (List* l = q->group_exprs; l; l = lnext(l)) {
      auto* e = static_cast<Expr*>(lfirst(l));
      if (!ordered_by(q, e)) q->order = lappend(q->order, new_sort_item(e));
    }
    for (List* l = q->order; l; l = lnext(l)) {
      auto* it = static_cast<SortItem*>(lfirst(l));
      if (member(it->expr, keys)) continue;  // an item repeated in ORDER BY
      keys = lappend(keys, it->expr);
      dirs.push_back(it->dir);
    }
  } else {
    keys = q->group_exprs;
    // Here the block's GROUP BY list itself serves as the key list, with direction 1 throughout.
    dirs.assign(static_cast<size_t>(length(keys)), 1);
  }
  // The evaluators are laid out in the order of keys, so cmp[i].column = i below names the right
  // cell.
  GroupArrays ar = aggr_arrays(ctx, q, keys);
  auto* cmp = new_array<CmpItem>(ctx, ar.g);
  int i = 0;
  for (List* l = keys; l; l = lnext(l), i++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    if (!e->type || !e->type->compare) qv_raise(ERR_ERROR, err::GRP_NO_COMP);
    cmp[i].column = i;
    cmp[i].direction = dirs[static_cast<size_t>(i)];
    cmp[i].type_id = type_id_of(e);
    cmp[i].compare = e->type->compare;
    // The items lie in one array and are also linked in key order; the last one keeps a null link.
    if (i > 0) cmp[i - 1].next = &cmp[i];
  }
  auto* s = static_cast<SortGroup*>(g_plan_ops.sort_group(ctx, child, ar.g, ar.a, ar.evals, cmp, ar.aggrs,
                                                          ar.distinct, groups, ++step, position));
  // It must be the list given to aggr_arrays and not group_exprs: when the keys follow ORDER BY,
  // the two can differ in order, and a key would be bound to another key's column.
  bind_outputs(ctx, q, keys, s, &s->having);
  return s;
}

// Aggregates without GROUP BY; a HAVING condition keeps or drops the one
// row through a SubQry above the aggregation.
Scan* plan_aggr(MemCtx* ctx, Query* q, Scan* child, uint16_t& step, uint8_t position) {
  GroupArrays ar = aggr_arrays(ctx, q, nullptr);
  // With a HAVING condition the aggregation sits beneath a filter, so it gets position 1 and the
  // filter takes the caller's position.
  Scan* s = g_plan_ops.aggr(ctx, child, ar.evals, ar.a, ar.aggrs, ar.distinct, ++step,
                            static_cast<uint8_t>(q->having ? 1 : position));
  Eval* having;
  bind_outputs(ctx, q, nullptr, s, &having);
  if (!having) return s;
  // plan_grouping sets the parallel degree just on the operator returned to it, which will be the
  // filter, so the aggregation gets its own here.
  s->para_num = static_cast<int16_t>(q->parallel);
  // The filter passes the aggregates through unchanged, column j to column j.
  Eval** cols = new_array<Eval*>(ctx, ar.a);
  int j = 0;
  for (List* l = q->aggregates; l; l = lnext(l), j++)
    cols[j] = make_scan_data(ctx, s, j, type_id_of(reinterpret_cast<Expr*>(aggr_at(l)->ref)));
  Scan* f = g_plan_ops.sub_qry(ctx, ar.a, cols, s, having, nullptr, ++step, position);
  f->result_num = 1;
  // HAVING was planned while the aggregates still pointed at the aggregation, and it keeps reading
  // there. References planned later read the filter instead; out_index remains right because the
  // columns kept their numbers.
  for (List* l = q->aggregates; l; l = lnext(l)) aggr_at(l)->scan = f;
  return f;
}

// A vector has its count in cell 0 and its masks from cell 1 on. Zeroed memory thus makes it
// empty, with room for n masks.
int32_t* new_vector(int n) {
  auto* v = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(n + 1)));
  return v;
}

bool in_vector(const int32_t* v, int32_t m) {
  for (int i = 1; i <= v[0]; i++)
    if (v[i] == m) return true;
  return false;
}

void vector_add(int32_t* v, int32_t m) {
  // A mask already present is not added again. There is no growth, so the vector must have been
  // made large enough.
  if (!in_vector(v, m)) v[++v[0]] = m;
}

// vector_of(0) is one grouping set without keys, which is not the same as a vector without sets.
int32_t* vector_of(int32_t m) {
  int32_t* v = new_vector(1);
  v[0] = 1;
  v[1] = m;
  return v;
}

// Number of significant bits.
int sig_bits(uint32_t x) { return x ? 32 - std::countl_zero(x) : 0; }

// Tells whether low equals the bottom bits of wide up to low's highest bit, that is, whether its
// keys come first when keys are taken by rising bit. 011 fits 111; 010 does not, since the two
// lowest bits of 111 are 11. A full 32 bits is handled apart because a shift by 32 is undefined.
bool is_low_part(uint32_t low, uint32_t wide) {
  int b = sig_bits(low);
  uint32_t cut = b >= 32 ? wide : wide & ((1u << b) - 1);
  return cut == low;
}

}  // namespace

// Combines each set of a with each set of b by joining their keys: {1, 2} and {4} give {5, 6}.
// Null is the neutral start value, and then the other vector itself is returned, not a copy. The
// product of the counts is enough room even without duplicates.
int32_t* vector_cross_product(int32_t* a, int32_t* b) {
  if (!a) return b;
  if (!b) return a;
  int32_t* r = new_vector(a[0] * b[0]);
  for (int x = 1; x <= a[0]; x++)
    for (int y = 1; y <= b[0]; y++) vector_add(r, a[x] | b[y]);
  return r;
}

// The union in order, first a and then what b adds. As above, a null side returns the other vector
// itself.
int32_t* merge_grouping_vector(int32_t* a, int32_t* b) {
  if (!a) return b;
  if (!b) return a;
  int32_t* r = new_vector(a[0] + b[0]);
  for (int x = 1; x <= a[0]; x++) vector_add(r, a[x]);
  for (int y = 1; y <= b[0]; y++) vector_add(r, b[y]);
  return r;
}

int32_t* grouping2vector(Node* item) {
  // A plain expression is one set with one bit, so its index has to be below 32.
  if (item->tag == T_GroupRef) return vector_of(static_cast<int32_t>(1u << reinterpret_cast<GroupRef*>(item)->index));
  auto* gs = reinterpret_cast<GroupingSet*>(item);
  int32_t* r = nullptr;
  switch (gs->kind) {
    // p grows by one item per round and each stage is kept. ROLLUP(a, b) with bits 1 and 2 takes p
    // through {0}, {1}, {3} and ends with {0, 1, 3}.
    case 1: {  // ROLLUP
      int32_t* p = vector_of(0);
      r = p;
      for (List* l = gs->items; l; l = lnext(l)) {
        p = vector_cross_product(p, grouping2vector(static_cast<Node*>(lfirst(l))));
        r = merge_grouping_vector(r, p);
      }
      return r;
    }
    case 2: {  // CUBE
      std::vector<int32_t*> members;
      for (List* l = gs->items; l; l = lnext(l)) members.push_back(grouping2vector(static_cast<Node*>(lfirst(l))));
      r = vector_of(0);
      size_t n = members.size();
      if (n >= 31) qv_raise(ERR_ERROR, err::EXPR_UNKNOWN);
      // Each s picks a subset of the items; the empty one is already in r, so counting starts at
      // 1. CUBE(a, b) gives {0, 1, 2, 3}. The limit on n tested above keeps the shift within its
      // 32 bits.
      for (uint32_t s = 1; s < (1u << n); s++) {
        int32_t* p = nullptr;
        for (size_t j = 0; j < n; j++)
          if (s & (1u << j)) p = vector_cross_product(p, members[j]);
        r = merge_grouping_vector(r, p);
      }
      return r;
    }
    case 3:  // GROUPING SETS
      // The sets are put side by side, not combined; an empty list still yields the one set
      // without keys.
      for (List* l = gs->items; l; l = lnext(l)) r = merge_grouping_vector(r, grouping2vector(static_cast<Node*>(lfirst(l))));
      return r ? r : vector_of(0);
    default:  // a parenthesised list; () is the empty set
      // The members are combined into common sets: (a, b) with bits 1 and 2 is the single mask 3.
      for (List* l = gs->items; l; l = lnext(l)) r = vector_cross_product(r, grouping2vector(static_cast<Node*>(lfirst(l))));
      return r ? r : vector_of(0);
  }
}

GroupingCore* plan_grouping_sets(MemCtx* ctx, List* group_clause, int, int* chain_count) {
  int32_t* v = nullptr;
  // The items of GROUP BY multiply: a, ROLLUP(b, c) is {1} by {0, 2, 6} and gives {1, 3, 7}.
  for (List* l = group_clause; l; l = lnext(l)) v = vector_cross_product(v, grouping2vector(static_cast<Node*>(lfirst(l))));
  std::vector<uint32_t> rest;
  for (int i = 1; v && i <= v[0]; i++) rest.push_back(static_cast<uint32_t>(v[i]));
  std::vector<std::vector<uint32_t>> chains;
  std::vector<uint32_t> widest;
  // Each round takes the first mask left and collects what fits it. CUBE(a, b), the masks 0, 1, 2,
  // 3, gives the chain 0, 1, 3 and then 2 on its own, because 2 lacks the lowest bit that 1 has.
  while (!rest.empty()) {
    std::vector<uint32_t> chain = {rest.front()};
    uint32_t c = rest.front();
    rest.erase(rest.begin());
    // c is the widest mask of the chain so far. Testing against it alone is enough: two low parts
    // of the same mask are also low parts of one another.
    for (auto it = rest.begin(); it != rest.end();) {
      uint32_t d = *it;
      bool joins = false;
      if (c == 0) {
        joins = true;
        c = d;
      } else if (d == 0) {
        joins = true;
      } else if (d < c && is_low_part(d, c)) {
        joins = true;
      } else if (d >= c && is_low_part(c, d)) {
        joins = true;
        c = d;
      }
      if (joins) {
        chain.push_back(d);
        // erase already yields the next element, so the iterator is moved just when nothing was
        // taken out.
        it = rest.erase(it);
      } else {
        ++it;
      }
    }
    // In a chain the larger number has more keys, so falling order runs from the widest set down
    // to the one without keys, if present.
    std::sort(chain.begin(), chain.end(), std::greater<uint32_t>());
    chains.push_back(std::move(chain));
    widest.push_back(c);
  }
  int n = static_cast<int>(chains.size());
  auto* out = new_array<GroupingCore>(ctx, n);
  for (int i = 0; i < n; i++) {
    uint32_t c = widest[static_cast<size_t>(i)];
    GroupingCore& g = out[i];
    g.sort_key_num = std::popcount(c);
    g.sort_keys = new_array<int32_t>(ctx, g.sort_key_num);
    int k = 0;
    // Rising bits give the order in which the smaller sets are prefixes. For c = 101 the keys are
    // 0 and 2.
    for (int b = 0; b < 32; b++)
      if (c & (1u << b)) g.sort_keys[k++] = b;
    const auto& ch = chains[static_cast<size_t>(i)];
    g.level_num = static_cast<int32_t>(ch.size());
    g.prefix = new_array<int32_t>(ctx, g.level_num);
    // As a member holds the leading keys of the chain, its number of bits is its prefix length:
    // the masks 101 and 001 become 2 and 1.
    for (int s = 0; s < g.level_num; s++) g.prefix[s] = std::popcount(ch[static_cast<size_t>(s)]);
  }
  *chain_count = n;
  return out;
}

Scan* plan_hash_grping(MemCtx* ctx, Query* q, Scan* child, double groups, uint16_t& step, uint8_t position) {
  TypeID* types;
  CmpFn* cmps;
  // Not strict: a key type without a comparison is passed on as null instead of raising an error.
  key_types(ctx, q->group_exprs, false, &types, &cmps);
  GroupArrays ar = aggr_arrays(ctx, q, q->group_exprs);
  int chain_num = 0;
  GroupingCore* chains = plan_grouping_sets(ctx, q->group_clause, ar.a, &chain_num);
  auto* s = static_cast<HashGrouping*>(g_plan_ops.hash_grping(ctx, child, ar.g, ar.a, ar.evals, types, cmps, groups,
                                                              ar.aggrs, chain_num, chains, ++step, position));
  if (std::any_of(ar.distinct, ar.distinct + ar.a, [](auto d) { return d != 0; })) s->distinct = ar.distinct;
  // The grouping-set number follows the last aggregate: with 2 keys and 1 aggregate it is column
  // 3.
  Eval* bits = make_scan_data(ctx, s, ar.g + ar.a, TYPE_INTEGER);
  // Readers are attached before bind_outputs, as that plans HAVING, and a GROUPING in it would be
  // refused without one.
  for (List* l = q->groupings; l; l = lnext(l)) {
    auto* e = static_cast<Expr*>(lfirst(l));
    if (e->tag == T_ExprGrouping) static_cast<ExprGrouping*>(e)->reader = bits;
    else static_cast<ExprGroupingId*>(e)->reader = bits;
  }
  bind_outputs(ctx, q, q->group_exprs, s, &s->having);
  return s;
}

Scan* plan_grouping(MemCtx* ctx, Query* q, Scan* child, double rows, uint16_t& step, uint8_t position) {
  Scan* s;
  // The test is on the expressions, not the clause, so a clause that names no expression goes to
  // plain aggregation.
  if (!q->group_exprs) {
    s = plan_aggr(ctx, q, child, step, position);
  } else {
    double rate = compute_group_rate(q->group_exprs);
    // The rate is turned into a number of groups and capped by the input: a rate of 0.001 means
    // 1000 groups, but 500 rows make it 500. Without a usable rate, as many groups as rows are
    // assumed.
    double groups = rate > 0 ? 1 / rate : rows;
    if (rows > 0 && rows < groups) groups = rows;
    bool distinct_aggr = false;
    for (List* l = q->aggregates; l; l = lnext(l)) distinct_aggr |= aggr_at(l)->distinct != 0;
    // Grouping sets come first, so DISTINCT aggregates under them stay with that operator, which
    // receives the flags separately.
    if (q->group_clause) s = plan_hash_grping(ctx, q, child, groups, step, position);
    else if (distinct_aggr) s = plan_sort_group(ctx, q, child, groups, step, position);
    else s = plan_hash_group(ctx, q, child, groups, step, position);
  }
  s->para_num = static_cast<int16_t>(q->parallel);
  ++step;  // a grouping operator takes two step numbers
  return s;
}
