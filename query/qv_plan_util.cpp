// Planner expression utilities.
#include "query/qv_plan_util.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "catalog/cata_operator.h"
#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_oper.h"
#include "query/qv_path.h"
#include "server/err_no.h"
#include "server/config.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "text/charset.h"
#include "types/ttype.h"

// Helpers that analyse and rewrite expressions while a plan is built. Small callbacks handed to a
// tree walk answer questions such as which single relation an expression uses, and the path tests
// build on them. Conditions are split into AND lists, or weighed and reordered in place so that
// cheap, selective operands run first, with table statistics supplying pass rates at scans. Other
// routines replace references to subquery and join columns by what stands behind them, isolate a
// column in a comparison, derive LIKE bounds, and poll for cancellation and memory use.
int8_t get_expr_ref_relation(Expr* e, void*, void* slot) {
  if (!e || e->tag != T_ExprAttr) return -1;
  auto** r = static_cast<Relation**>(slot);
  Relation* rel = static_cast<ExprAttr*>(e)->rel;
  if (!*r) {
    *r = rel;
    return -1;
  }
  // A second relation empties the slot again. The 0 has to end the walk, since a later reference
  // would find the slot empty and fill it.
  if (*r != rel) {
    *r = nullptr;
    return 0;
  }
  return -1;
}

// Null means either that e has no column reference or that it mixes relations; callers cannot tell
// the two apart.
Relation* get_depended_relation(Expr* e) {
  Relation* r = nullptr;
  traver_check_expr(e, get_expr_ref_relation, nullptr, &r);
  return r;
}

// Gathers column references into the list without duplicates. A reference that has no owner is
// taken for whichever block q is asked about.
int8_t pick_expr_fields(Expr* e, void* q, void* list) {
  if (e && e->tag == T_ExprAttr) {
    auto* a = static_cast<ExprAttr*>(e);
    auto** l = static_cast<List**>(list);
    if ((!a->owner || a->owner == q) && !member(a, *l)) *l = lappend(*l, a);
  }
  return 1;
}

// Appends the operands left to right, so (a AND b) AND c yields a, b, c. An OR is kept whole as
// one entry, and null operands are dropped.
static void expand_and_into(Expr* e, List** out) {
  check_stack();
  if (e && e->tag == T_ExprAnd) {
    auto* b = static_cast<ExprBool*>(e);
    expand_and_into(b->left, out);
    expand_and_into(b->right, out);
    return;
  }
  if (e) *out = lappend(*out, e);
}

List* expand_and_expr(Expr* e) {
  List* out = nullptr;
  expand_and_into(e, &out);
  return out;
}

// Follows a column down through joins and subqueries to the stored table's column reference. The
// result is null as soon as a step meets a computed expression or another kind of relation.
ExprAttr* get_under_attr(Relation* rel, int32_t col) {
  for (;;) {
    // Checked again on every step, because the reference found below may lack a relation or name a
    // negative column.
    if (!rel || col < 0) return nullptr;
    Expr* e = nullptr;
    if (rel->tag == T_RSubJoin) {
      if (col >= rel->ncols) return nullptr;
      e = rel->cols[col]->src;
    } else if (rel->tag == T_RSubQry) {
      Query* sub = static_cast<RSubQry*>(rel)->query;
      e = sub ? static_cast<Expr*>(nth(col, sub->targets)) : nullptr;
    } else {
      return nullptr;
    }
    if (!e || e->tag != T_ExprAttr) return nullptr;
    auto* a = static_cast<ExprAttr*>(e);
    // Tested before the column number is looked at again, so a negative column of a stored table
    // is still returned.
    if (a->rel && a->rel->tag == T_RTable) return a;
    rel = a->rel;
    col = a->col;
  }
}

// The roles differ by join kind: the index join's second input is its outer member, while nested
// loop and merge joins give their inner one. Null marks a path that is not one of these joins.
Path* path_second_input(const Path* p) {
  switch (p->tag) {
    case T_NestJoinPath: return static_cast<const NestJoinPath*>(p)->inner;
    case T_HashJoinPath: return static_cast<const HashJoinPath*>(p)->build;
    case T_IdxJoinPath: return static_cast<const IdxJoinPath*>(p)->outer;
    case T_MergeJoinPath: return static_cast<const MergeJoinPath*>(p)->inner;
    default: return nullptr;
  }
}

Path* path_first_input(const Path* p) {
  switch (p->tag) {
    case T_NestJoinPath: return static_cast<const NestJoinPath*>(p)->outer;
    case T_HashJoinPath: return static_cast<const HashJoinPath*>(p)->probe;
    case T_IdxJoinPath: return static_cast<const IdxJoinPath*>(p)->inner;
    case T_MergeJoinPath: return static_cast<const MergeJoinPath*>(p)->outer;
    default: return nullptr;
  }
}

// The join counts as being within itself, and only explicit joins are entered: a relation inside a
// subquery is not found.
bool rel_within_join(const Relation* join, const Relation* r) {
  check_stack();
  if (!join || !r) return false;
  if (join == r) return true;
  if (join->tag != T_RSubJoin) return false;
  auto* j = static_cast<const RSubJoin*>(join);
  return rel_within_join(j->left, r) || rel_within_join(j->right, r);
}

// Whether p can deliver the value of e. Constants and parameters are available on any path.
bool is_path_expr(Path* p, Expr* e) {
  check_stack();
  if (!p) return false;
  if (e && (e->tag == T_ExprConst || e->tag == T_ExprParam)) return true;
  switch (p->tag) {
    case T_ScanPath: return get_depended_relation(e) == static_cast<ScanPath*>(p)->rel;
    case T_SubQryPath: return get_depended_relation(e) == static_cast<SubQryPath*>(p)->rel;
    case T_WithScanPath: return get_depended_relation(e) == static_cast<WithScanPath*>(p)->rel;
    case T_NestJoinPath:
    case T_HashJoinPath:
    case T_IdxJoinPath:
    case T_MergeJoinPath:
      // One input must deliver the whole expression: for a join of scans of a and b, a.x + b.y
      // gets false, because it depends on no single relation.
      return is_path_expr(path_second_input(p), e) || is_path_expr(path_first_input(p), e);
    case T_SubJoinPath: {
      // A member's own column is delivered through the join as well.
      Relation* r = get_depended_relation(e);
      return r && rel_within_join(static_cast<SubJoinPath*>(p)->rel, r);
    }
    // A sublink path is asked through its outer input alone.
    case T_HashSublkPath: return is_path_expr(static_cast<HashSublkPath*>(p)->outer, e);
    case T_IdxSublkPath: return is_path_expr(static_cast<IdxSublkPath*>(p)->outer, e);
    default: return false;
  }
}

// A FROM relation whose own blocks depend on outer. Joins are entered: a
// subquery inside an explicit JOIN is as nested as one written alone.
static bool rel_depends(Relation* r, Query* outer) {
  check_stack();
  if (!r) return false;
  switch (r->tag) {
    case T_RSubQry: {
      Query* sub = static_cast<RSubQry*>(r)->query;
      return sub && check_above_depend(sub, outer) > 0;
    }
    case T_RSetOp: return check_above_depend_setop(static_cast<RSetOp*>(r), outer) > 0;
    case T_RSubJoin: {
      auto* j = static_cast<RSubJoin*>(r);
      return rel_depends(j->left, outer) || rel_depends(j->right, outer);
    }
    default: return false;
  }
}

// Returns 0 when q does not depend on outer, 1 when only q's own references reach it, and 2 when a
// nested block depends on it or q refers to a block above outer. Nested blocks are searched first
// because 2 is final.
int check_above_depend(Query* q, Query* outer) {
  check_stack();
  if (!q) return 0;
  for (List* c = q->rels; c; c = lnext(c))
    if (rel_depends(static_cast<Relation*>(lfirst(c)), outer)) return 2;
  for (List* lists[2] = {q->sublinks, q->semi_sublinks}; List* l : lists)
    for (List* c = l; c; c = lnext(c)) {
      auto* s = static_cast<ExprSubLink*>(lfirst(c));
      if (s && s->sub && check_above_depend(s->sub, outer) > 0) return 2;
    }
  int res = 0;
  for (List* c = q->outer_refs; c; c = lnext(c)) {
    auto* r = static_cast<Query*>(lfirst(c));
    // The search goes on after a match, since a later reference to a block above outer still
    // raises the answer to 2.
    if (r == outer) {
      res = 1;
      continue;
    }
    for (Query* up = outer ? outer->parent : nullptr; up; up = up->parent)
      if (up == r) return 2;
  }
  return res;
}

// Answers 0 or 2 but never 1, as the dependence always lies in an arm, one level below. Nested set
// operations are followed down to their subqueries.
int check_above_depend_setop(RSetOp* s, Query* outer) {
  check_stack();
  for (Relation* arm : {s->left, s->right}) {
    if (!arm) continue;
    if (arm->tag == T_RSetOp) {
      if (check_above_depend_setop(static_cast<RSetOp*>(arm), outer) > 0) return 2;
    } else if (arm->tag == T_RSubQry) {
      Query* sub = static_cast<RSubQry*>(arm)->query;
      if (sub && check_above_depend(sub, outer) > 0) return 2;
    }
  }
  return 0;
}

// traver_check_expr callbacks for the view guard.
static int8_t find_view_cond(Expr* e, void*, void*) {
  return e && (e->flags & EXPR_VIEW_COND) ? 1 : -1;
}
static int8_t find_outside_call(Expr* e, void*, void*) {
  if (!e) return -1;
  // A call that carries the view mark is the view's own and does not count as coming from outside.
  if (e->flags & EXPR_VIEW_COND) return -1;
  return e->tag == T_ExprFunc || e->tag == T_ExprSubLink ? 1 : -1;
}

// Whether exchanging left and right would run a routine call from outside a
// guarding view ahead of the view's own conditions (`left_has_view_cond`:
// some node of left is a view condition).
static bool guard_forbids_swap(bool left_has_view_cond, Expr* right) {
  if (!left_has_view_cond) return false;
  // A right side that is itself a view condition runs the view's calls.
  if (right->flags & EXPR_VIEW_COND) return false;
  return traver_check_expr(right, find_outside_call, nullptr, nullptr) == 1;
}

// Where a condition is weighed: the scanned relation and its table, whose
// statistics give a condition on its own columns the share of rows it
// passes; null for a condition over joined rows.
struct WeighCtx {
  Relation* rel = nullptr;
  Table* table = nullptr;
};

// The share of rows passed by a condition the statistics do not estimate:
// the same for every such condition, so that they are ordered by weight.
constexpr double kUnknownPass = 0.5;

static double pass_rate(const WeighCtx& cx, Expr* e) {
  // Statistics apply only if the condition uses the scanned relation and no other; a condition
  // without columns also gets the neutral rate.
  if (!cx.table || !e || get_depended_relation(e) != cx.rel) return kUnknownPass;
  BitMask used{};
  double r = compute_select_rate(cx.table, e, &used);
  // The rate is held within 0 to 1 because the cost formulas use 1 - pass, and a negative factor
  // there would turn the ordering round.
  return r < 0 ? 0 : r > 1 ? 1 : r;
}

// What a condition costs per row and the share of rows it passes; with its
// weight, the sum of its operands' weights.
struct Weighed {
  double cost;
  double pass;
  int weight;
};

// Whether a should be evaluated after b: under AND the operand that rejects
// more rows per unit of work goes first (the least cost / (1 - pass)), under
// OR the one that accepts more (the least cost / pass); the lighter on a tie.
static bool weighs_after(const Weighed& a, const Weighed& b, bool is_and) {
  // Cross-multiplied, so a pass rate of 1 under AND causes no division by zero. Under AND, a with
  // cost 10 and pass 0.5 against b with cost 6 and pass 0.9 gives x = 10 * 0.1 = 1 and y = 6 * 0.5
  // = 3, so a stays first although it costs more.
  double ka = is_and ? 1 - a.pass : a.pass;
  double kb = is_and ? 1 - b.pass : b.pass;
  double x = a.cost * kb, y = b.cost * ka;
  return x != y ? x > y : a.cost > b.cost;
}

static int adjust_weight(Expr* e, const WeighCtx& cx);

// The weight of e, its AND and OR operands ordered cheaper first (cost
// against the rows they decide); with whether some node of e is a view
// condition, found along the AND/OR spine as it is walked so that a long
// chain costs no walk per level. A label condition stays ahead of whatever
// its weight: the operand holding it is never moved behind the other.
static Weighed adjust_weighed(Expr* e, const WeighCtx& cx, bool* has_view_cond, bool* has_label) {
  check_stack();
  if (e && (e->tag == T_ExprAnd || e->tag == T_ExprOr)) {
    auto* b = static_cast<ExprBool*>(e);
    bool is_and = e->tag == T_ExprAnd;
    bool vl = false, vr = false, ll = false, lr = false;
    Weighed wl = adjust_weighed(b->left, cx, &vl, &ll);
    Weighed wr = adjust_weighed(b->right, cx, &vr, &lr);
    // A label condition on the left forbids the exchange, and one only on the right forces it.
    // With labels on both sides the order stays.
    bool swap = !ll && (lr || weighs_after(wl, wr, is_and));
    // The label rule outranks the view guard. A missing operand also keeps the order.
    if (swap && b->left && b->right && (lr || !guard_forbids_swap(vl, b->right))) {
      Expr* t = b->left;
      b->left = b->right;
      b->right = t;
      // From here wl must describe the operand that runs first, because the formulas below
      // discount the second one. The view and label marks need no exchange, being merged
      // symmetrically.
      std::swap(wl, wr);
    }
    *has_view_cond = (e->flags & EXPR_VIEW_COND) || vl || vr;
    *has_label = ll || lr;
    int weight = wl.weight + wr.weight;
    // Without statistics every operand is weighed by its kinds alone.
    if (!cx.table) return {static_cast<double>(weight), kUnknownPass, weight};
    // The second operand runs only on the rows the first leaves undecided.
    if (is_and) return {wl.cost + wl.pass * wr.cost, wl.pass * wr.pass, weight};
    // Under OR the second operand sees only rows the first did not accept. With costs 10 and 5 and
    // pass rates 0.2 and 0.5, the cost is 10 + 0.8 * 5 = 14 and the pass rate 0.2 + 0.5 - 0.1 =
    // 0.6.
    return {wl.cost + (1 - wl.pass) * wr.cost, wl.pass + wr.pass - wl.pass * wr.pass, weight};
  }
  // An operand of another kind goes back to adjust_weight, which returns here for an AND or OR
  // below it, for example under NOT.
  int w = adjust_weight(e, cx);
  *has_view_cond = e && traver_check_expr(e, find_view_cond, nullptr, nullptr) == 1;
  *has_label = e && (e->flags & EXPR_LABEL_COND);
  return {static_cast<double>(w), pass_rate(cx, e), w};
}

// Adds up fixed weights by node kind and, on the way, reorders each AND and OR it reaches. A
// column compared with a constant weighs 5 + 5 + 1 = 11.
static int adjust_weight(Expr* e, const WeighCtx& cx) {
  check_stack();
  if (!e) return 0;
  switch (e->tag) {
    case T_ExprConst: return 1;
    case T_ExprParam: return 2;
    case T_ExprAttr:
    // A flat weight: the operand is not visited, so conditions inside it keep their order. The
    // same holds for calls, CASE, NVL and sublinks below.
    case T_ExprIsNull:
    case T_ExprNotNull: return 5;
    case T_ExprCast: return 1 + adjust_weight(static_cast<ExprCast*>(e)->arg, cx);
    case T_ExprPrior: return adjust_weight(static_cast<ExprUnary*>(e)->arg, cx);
    case T_ExprNot: return 2 + adjust_weight(static_cast<ExprBool*>(e)->right, cx);
    case T_ExprMax2:
    case T_ExprMin2: {
      auto* m = static_cast<ExprMinMax2*>(e);
      return 4 + adjust_weight(m->a, cx) + adjust_weight(m->b, cx);
    }
    case T_ExprOp: {
      auto* o = static_cast<ExprOp*>(e);
      return 5 + adjust_weight(o->left, cx) + adjust_weight(o->right, cx);
    }
    case T_ExprBetween: {
      auto* b = static_cast<ExprBetween*>(e);
      return 5 + adjust_weight(b->arg, cx) + adjust_weight(b->low, cx) + adjust_weight(b->high, cx);
    }
    case T_ExprFunc: return static_cast<ExprFunc*>(e)->call_kind == 1 ? 500 : 30;
    case T_ExprConstructor: return static_cast<ExprConstructor*>(e)->routine ? 500 : 30;
    case T_ExprCase:
    case T_ExprNvl: return 100;
    case T_ExprSubLink: return 1000;
    case T_ExprAnd:
    case T_ExprOr: {
      bool view = false, label = false;
      // The marks are dropped here, since they guide only the AND/OR chain in which they were
      // found.
      return adjust_weighed(e, cx, &view, &label).weight;
    }
    default: return 50;
  }
}

// With no table each operand has the same pass rate, so the lighter goes first and equal weights
// keep their order.
int adjust_expr(Expr* e) { return adjust_weight(e, WeighCtx{}); }

void adjust_path_expr(Path* p) {
  check_stack();
  if (!p) return;
  switch (p->tag) {
    case T_ScanPath: {
      RTable* rel = static_cast<ScanPath*>(p)->rel;
      // Only a scan passes statistics on; conditions of joins are ordered by weight alone. The
      // returned weights are ignored, as the calls are made for the reordering.
      WeighCtx cx{rel, rel ? rel->table : nullptr};
      adjust_weight(p->join_cond, cx);
      adjust_weight(p->filter, cx);
      break;
    }
    case T_NestJoinPath:
    case T_HashJoinPath:
    case T_IdxJoinPath:
    case T_MergeJoinPath:
      adjust_path_expr(path_second_input(p));
      adjust_path_expr(path_first_input(p));
      adjust_expr(p->join_cond);
      adjust_expr(p->filter);
      break;
    case T_SubJoinPath:
      adjust_expr(p->join_cond);
      adjust_expr(p->filter);
      adjust_path_expr(static_cast<SubJoinPath*>(p)->join);
      break;
    case T_HashSublkPath: adjust_path_expr(static_cast<HashSublkPath*>(p)->outer); break;
    case T_IdxSublkPath: adjust_path_expr(static_cast<IdxSublkPath*>(p)->outer); break;
    default: break;
  }
}

// The estimated share of rows that match one value of the column. from_stats may be null;
// otherwise it tells whether the figure rests on table data or on a default.
double get_field_select_rate(Table* t, int32_t col, bool* from_stats) {
  if (from_stats) *from_stats = true;
  double rows = static_cast<double>(t->record_num);
  // An empty table is answered here too, before any division by the row count.
  if (t->record_num <= 1) return 1;
  if (col < 0) return 1 / rows;
  if (col >= t->field_num) {
    if (from_stats) *from_stats = false;
    return 0.01;
  }
  const Field& f = t->fields[col];
  // The repetition figure takes precedence over the dispersion. A repetition of 50 in 1000 rows
  // gives 0.05, as does a dispersion of 20.
  if (f.repet_rate > 0) return f.repet_rate / rows;
  if (f.dispersion > 0) return 1 / f.dispersion;
  // What follows are fixed guesses by type, reported as not coming from statistics.
  if (from_stats) *from_stats = false;
  int32_t id = f.type ? f.type->type_id : 0;
  if (id == TYPE_SMALLINT) return 0.0001;
  if (id == TYPE_BOOL) return 0.5;
  if (id == TYPE_CHAR && f.SCALE == 1) return 0.02;
  return 0.01;
}

// The table column a grouping expression stands for: the expression itself
// when it is a column reference of a table, else what a join or subquery
// column reference resolves to.
static ExprAttr* grouping_base_attr(Expr* e) {
  if (!e || e->tag != T_ExprAttr) return nullptr;
  auto* a = static_cast<ExprAttr*>(e);
  if (a->rel && a->rel->tag == T_RTable) return a;
  return get_under_attr(a->rel, a->col);
}

// Multiplies the shares of the grouping columns as if they were independent: 0.1 and 0.02 give
// 0.002. An expression that leads to no table column, or to a table without rows, leaves the
// product unchanged.
double compute_group_rate(List* exprs) {
  double rate = 1;
  for (List* c = exprs; c; c = lnext(c)) {
    ExprAttr* a = grouping_base_attr(static_cast<Expr*>(lfirst(c)));
    if (!a) continue;
    Table* t = static_cast<RTable*>(a->rel)->table;
    if (!t || t->record_num <= 0) continue;
    // The share is kept in the base column reference, so a positive value already there is reused
    // without being computed again.
    if (a->eq_sel <= 0) a->eq_sel = get_field_select_rate(t, a->col, nullptr);
    rate *= a->eq_sel;
  }
  return rate;
}

// The node takes type and modifier from a alone, so both operands should already share a type that
// cmp can compare.
static Expr* make_minmax(NodeTag tag, CmpFn cmp, Expr* a, Expr* b) {
  auto* m = new_qnode<ExprMinMax2>(tag);
  m->cmp = cmp;
  m->a = a;
  m->b = b;
  m->type = a ? a->type : nullptr;
  m->typmod = a ? a->typmod : -1;
  return m;
}

Expr* make_max_expr(CmpFn cmp, Expr* a, Expr* b) { return make_minmax(T_ExprMax2, cmp, a, b); }
Expr* make_min_expr(CmpFn cmp, Expr* a, Expr* b) { return make_minmax(T_ExprMin2, cmp, a, b); }

static int const_cmp(CmpFn cmp, ExprConst* a, ExprConst* b) {
  const QVVar* va = var_deref(&a->value);
  const QVVar* vb = var_deref(&b->value);
  return cmp(var_bytes(va), static_cast<int>(var_len(va)), var_bytes(vb), static_cast<int>(var_len(vb)));
}

ExprConst* get_max_const(CmpFn cmp, ExprConst* a, ExprConst* b) {
  // An absent value loses to a present one. If both are absent b is returned, and on a tie a is
  // kept; get_min_const follows the same rules.
  if (!var_present(var_deref(&a->value))) return b;
  if (!var_present(var_deref(&b->value))) return a;
  return const_cmp(cmp, a, b) < 0 ? b : a;
}

ExprConst* get_min_const(CmpFn cmp, ExprConst* a, ExprConst* b) {
  if (!var_present(var_deref(&a->value))) return b;
  if (!var_present(var_deref(&b->value))) return a;
  return const_cmp(cmp, a, b) > 0 ? b : a;
}

Expr* make_const_str_expr(const char* text) {
  auto* c = new_qnode<ExprConst>(T_ExprConst);
  c->type = SysTypeChar;
  uint32_t n = static_cast<uint32_t>(strlen(text));
  var_write(&c->value, text, n);  // inline up to 8 bytes, else curr_mem()
  // The modifier is the length in bytes, without the terminator: "abc" gives 3.
  c->typmod = static_cast<int32_t>(n);
  return c;
}

// Isolates the column of a comparison whose arithmetic side is the left one for side 1, else the
// right. With side 1, a + 5 > 10 becomes a > 10 - 5. cmp is rewritten in place, or returned as it
// was when the form does not fit.
ExprOp* convert_rela_expr(ExprOp* cmp, int side) {
  Expr* a = side == 1 ? cmp->left : cmp->right;
  Expr* k = side == 1 ? cmp->right : cmp->left;
  if (!a || a->tag != T_ExprOp || !k) return cmp;
  auto* arith = static_cast<ExprOp*>(a);
  Expr* c;
  Expr* d;
  Expr* moved;
  if (arith->opname && strcmp(arith->opname, "+") == 0) {
    if (arith->left && arith->left->tag == T_ExprAttr) {
      c = arith->left;
      d = arith->right;
    } else {
      d = arith->left;
      c = arith->right;
    }
    if (!c || !d) return cmp;
    moved = make_expr_op("-", k, d, nullptr);
  } else {
    // Here the column must stand on the left, because 5 - a cannot be undone by adding. Callers
    // must pass only sums and differences, since the operator name is not checked further.
    if (!arith->left || arith->left->tag != T_ExprAttr || !arith->right) return cmp;
    c = arith->left;
    d = arith->right;
    moved = make_expr_op("+", k, d, nullptr);
  }
  // Each part stays on its own side, so the comparison operator need not be mirrored.
  Expr* l = side == 1 ? c : moved;
  Expr* r = side == 1 ? moved : c;
  // The moved side may have a new type, so the operator is looked up again. cmp is not changed
  // until one is found.
  Operator* op = get_operator(cmp->opname, l->type, r->type);
  if (!op) return cmp;
  cmp->op = op;
  cmp->left = cast_expr(l, op->left, -1);
  cmp->right = cast_expr(r, op->right, -1);
  return cmp;
}

// The FOR UPDATE OF mark of e passes to the column reference standing for
// it, which joins the merging block's column references.
static void inherit_attr(ExprAttr* e, Expr* r, Query* q) {
  if (!r || r->tag != T_ExprAttr) return;
  auto* ra = static_cast<ExprAttr*>(r);
  if (e->for_update) {
    ra->for_update = e->for_update;
    if (ra->rel) ra->rel->flag0 = 1;
  }
  // Registered once per block. The join-inner variant passes no block and so skips this step.
  if (q && !member(ra, q->attrs)) q->attrs = lcons(ra, q->attrs);
}

// The display name of a column reference: "rel.col" (the column alone
// without a relation name), "%alias" appended when the reference carries a
// name of its own. Too long a name raises 586, never cut.
static char* qualified_name(ExprAttr* e) {
  char buf[392];
  const char* rel = e->rel_name ? e->rel_name : "";
  const char* col = e->col_name ? e->col_name : "";
  const char* alias = e->name ? e->name : "";
  int n;
  // Without an alias the format uses fewer arguments than are passed; printf ignores the surplus.
  if (*rel) n = snprintf(buf, sizeof buf, *alias ? "%s.%s%%%s" : "%s.%s", rel, col, alias);
  else n = snprintf(buf, sizeof buf, *alias ? "%s%%%s" : "%s", col, alias);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) qv_raise(ERR_ERROR, err::IDENT_TOO_LONG, col);
  return mc_strdup(curr_mem(), buf);
}

static Expr* named_result(ExprAttr* e, Expr* r) {
  if (!e->name || !*e->name) return r;
  // The source expression may be shared by several references, so an alias is set on a copy.
  // Without an alias the shared node itself is returned.
  Expr* d = dup_expr(curr_mem(), r);
  d->name = e->name;
  return d;
}

// Replaces a reference to a column of relv by the expression behind that column, while any other
// node is returned unchanged. It is used when a subquery or join is merged into block qv.
Expr* redir_expr_to(Expr* e, void* qv, void* relv) {
  auto* rel = static_cast<Relation*>(relv);
  if (!e || e->tag != T_ExprAttr || static_cast<ExprAttr*>(e)->rel != rel) return e;
  auto* a = static_cast<ExprAttr*>(e);
  auto* q = static_cast<Query*>(qv);
  if (a->col < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, a->name ? a->name : "");
  Expr* r = nullptr;
  if (rel->tag == T_RSubQry) {
    auto* sq = static_cast<RSubQry*>(rel);
    r = sq->query ? static_cast<Expr*>(nth(a->col, sq->query->targets)) : nullptr;
    if (!r) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, a->name ? a->name : "");
    if (r->tag == T_ExprAttr) {
      inherit_attr(a, r, q);
      if (sq->view) {
        auto* ra = static_cast<ExprAttr*>(r);
        // For a view the underlying reference takes over the names used by the outer query, so
        // results show the view's column and not the base table's. The node is changed in place.
        ra->name = a->name;
        ra->schema_id = a->schema_id;
        ra->rel_name = a->rel_name;
        ra->col_name = a->col_name;
      }
    } else if (sq->view) {
      r->name = qualified_name(a);
    }
  } else if (rel->tag == T_RSubJoin) {
    if (a->col >= rel->ncols) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, a->name ? a->name : "");
    r = rel->cols[a->col]->src;
    // A join column without a source cannot be replaced, so the reference stays as it is.
    if (!r) return e;
    inherit_attr(a, r, q);
  } else {
    return e;
  }
  return named_result(a, r);
}

// Handles join columns only. Unlike redir_expr_to it makes no named copy and adds nothing to a
// block's column references.
Expr* redir_expr_to_join_inner(Expr* e, void*, void* relv) {
  auto* rel = static_cast<Relation*>(relv);
  if (!e || e->tag != T_ExprAttr || static_cast<ExprAttr*>(e)->rel != rel || rel->tag != T_RSubJoin) return e;
  auto* a = static_cast<ExprAttr*>(e);
  if (a->col < 0 || a->col >= rel->ncols) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, a->name ? a->name : "");
  Expr* r = rel->cols[a->col]->src;
  if (!r) return e;
  inherit_attr(a, r, nullptr);
  return r;
}

// A null operand yields the other one, so a condition can be built up starting from null. The
// operands are linked in, not copied.
Expr* make_and_expr(Expr* a, Expr* b) {
  if (!a) return b;
  if (!b) return a;
  auto* n = new_qnode<ExprBool>(T_ExprAnd);
  // Points at a string literal, so the name must not be written to or freed.
  n->opname = const_cast<char*>("AND");
  n->type = SysTypeBool;
  n->typmod = -1;
  n->left = a;
  n->right = b;
  return n;
}

// Counts from zero within a scope and puts the former value back at its end, so guards can nest.
// used() has to be read while the guard is alive.
WsCounterGuard::WsCounterGuard() : thd_(curr_thd()), saved_(thd_->ws_counter) { thd_->ws_counter = 0; }
WsCounterGuard::~WsCounterGuard() { thd_->ws_counter = saved_; }
int32_t WsCounterGuard::used() const { return thd_->ws_counter; }

// Derives the lowest and highest strings a constant LIKE pattern can match. The contents of r
// count only when the result is true.
bool like_range_of(const ExprOp* o, LikeRange* r) {
  if (!o->right || o->right->tag != T_ExprConst) return false;
  const QVVar* v = var_deref(&static_cast<ExprConst*>(o->right)->value);
  if (!var_present(v)) return false;
  const char* p = static_cast<const char*>(var_bytes(v));
  size_t n = var_len(v);
  // A pattern that starts with a wildcard has no fixed beginning to bound a range.
  if (n == 0 || p[0] == '%' || p[0] == '_' || p[0] == '\0') return false;
  char escape = '\\';
  if (o->third) {
    if (o->third->tag != T_ExprConst) return false;
    const QVVar* ev = var_deref(&static_cast<ExprConst*>(o->third)->value);
    if (!var_present(ev) || var_len(ev) != 1) return false;
    escape = *static_cast<const char*>(var_bytes(ev));
  }
  r->prefix = 0;
  for (size_t i = 0; i < n; i++) {
    // An escaped pair counts as one literal byte: ab\%c% gives a prefix of 4, stopping at the last
    // percent sign. An escape at the very end is counted as itself.
    if (p[i] == escape && i + 1 < n) {
      i++;
    } else if (p[i] == '%' || p[i] == '_') {
      break;
    }
    r->prefix++;
  }
  const CharSet* cs = curr_thd()->cset;
  if (!cs || !cs->coll || !cs->coll->like_range) return false;
  // The collation computes the bounds and reports success with 0.
  return cs->coll->like_range(cs, p, n, escape, '_', '%', kLikeRangeLen, r->low, r->high, &r->low_len,
                              &r->high_len) == 0;
}

void raise_column_value_error(const QVEx& ex, int32_t col, const char* name) {
  if (ex.err_no == err::STR_TRUNC) qv_raise(ERR_ERROR, err::STR_TOO_LONG, col, name);
  Thd* thd = curr_thd();
  char cause[sizeof thd->err_text];
  // The cause is copied to the stack first, so that raising the new error does not depend on the
  // thread's own text buffer. The last byte is forced to zero to keep it terminated.
  memcpy(cause, thd->err_text, sizeof cause);
  cause[sizeof cause - 1] = 0;
  qv_raise(ERR_ERROR, err::FIELD_VALUE_ERR, col, name, cause);
}

void plan_poll() {
  Thd* thd = curr_thd();
  // Read atomically, as the code may be set from another thread while planning runs.
  if (__atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == 101) qv_raise(ERR_ABORT, err::ABORT);
  // The limit is in megabytes, and zero or less turns it off. Widening before the shift matters:
  // 4096 shifted by 20 is 4294967296, too large for 32 bits.
  if (g_max_task_mem > 0 && bin_mem_drawn(&thd->thd_mem) > static_cast<uint64_t>(g_max_task_mem) << 20)
    qv_raise(ERR_ERROR, err::WORK_MEM_EXCEED, g_max_task_mem);
}
