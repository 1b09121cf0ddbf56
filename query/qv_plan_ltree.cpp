// Operators of hierarchical queries (LevelTree) and of window functions
// (Window), with the rebinding that makes one expression read the current
// row, the PRIOR row or the operator's pseudo-columns.
#include <cstring>

#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/plan_ops.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_util.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {

// Row of the LevelTree: pseudo-columns by kind, carried values after them.
constexpr int LT_CARRIED = 6;

// An expression without a type yields type id 0, so callers can pass nodes whose type was never
// set.
TypeID type_id_of(Expr* e) { return static_cast<TypeID>(e->type ? e->type->type_id : 0); }

// Asks for at least one slot, so a count of zero still yields an array rather than a zero-sized
// request.
Eval** new_evals(MemCtx* ctx, int n) {
  return static_cast<Eval**>(mc_alloc0(ctx, sizeof(Eval*) * static_cast<size_t>(n > 0 ? n : 1)));
}

void add_once(List** list, Expr* e) {
  if (!member(e, *list)) *list = lappend(*list, e);
}

// The index is what binds an expression to a column, so it is found by node identity: two separate
// nodes with the same text have different positions. -1 means the node is not in the list.
int position_of(Expr* e, List* list) {
  int i = 0;
  for (List* l = list; l; l = lnext(l), i++)
    if (lfirst(l) == e) return i;
  return -1;
}

// Hierarchical and prior values end the walk; column references of this
// block (or of none) are collected once.
int8_t pick_export_fields(Expr* e, void* query, void* list) {
  // Pseudo-columns and PRIOR values are exported whole, as finished values. Their operands are not
  // exported with them, since above the operator neither the parent row nor the tree can be
  // reached any more.
  auto** l = static_cast<List**>(list);
  if (e->tag == T_ExprLevelPseudo || e->tag == T_ExprPrior) {
    *l = lappend(*l, e);
    return 0;
  }
  if (e->tag == T_ExprAttr) {
    // A reference owned by another block is a correlated one and does not come from this
    // operator's row, so it is left out.
    Query* owner = static_cast<ExprAttr*>(e)->owner;
    if (!owner || owner == query) add_once(l, e);
  }
  return 1;
}

int8_t pick_pseudo_fields(Expr* e, void*, void* list) {
  if (e->tag == T_ExprLevelPseudo) add_once(static_cast<List**>(list), e);
  return 1;
}

int8_t pick_prior_exprs(Expr* e, void*, void* list) {
  if (e->tag == T_ExprPrior) add_once(static_cast<List**>(list), e);
  return 1;
}

// Answers 1 on a PRIOR node and -1 otherwise; contains_prior takes 1 alone as a hit.
int8_t expr_contain_prior(Expr* e, void*, void*) { return e->tag == T_ExprPrior ? 1 : -1; }

bool contains_prior(Expr* e) { return traver_check_expr(e, expr_contain_prior, nullptr, nullptr) == 1; }

// An "=" between a PRIOR operand and an operand without PRIOR is a connect
// key pair; every node is looked at, those under OR included.
int8_t pick_connect_by_key(Expr* e, void* prior_list, void* other_list) {
  // Returns 1 in each case, match or not, so a walk over the whole condition sees further pairs.
  if (e->tag != T_ExprOp) return 1;
  auto* op = static_cast<ExprOp*>(e);
  if (!op->opname || strcmp(op->opname, "=") != 0 || !op->left || !op->right) return 1;
  // The PRIOR node must be the entire operand. PRIOR a = b gives the pair (PRIOR a, b), while
  // PRIOR a + 1 = b gives none because its left side is an operator. Both lists grow together, so
  // the entries at one position belong to one equality.
  auto pair = [&](Expr* prior, Expr* other) {
    if (prior->tag != T_ExprPrior || contains_prior(other)) return false;
    *static_cast<List**>(prior_list) = lappend(*static_cast<List**>(prior_list), prior);
    *static_cast<List**>(other_list) = lappend(*static_cast<List**>(other_list), other);
    return true;
  };
  // The operands are tried the other way round only if the first order fails, so b = PRIOR a lands
  // in the lists just as PRIOR a = b does.
  if (!pair(op->left, op->right)) pair(op->right, op->left);
  return 1;
}

// The value lists of a hierarchical block, filled from its clauses.
struct HierLists {
  // exports is what plans above the operator read, and carried is what the operator must keep of
  // each child row. pseudos and priors hold the nodes whose eval has to be bound by hand before
  // any clause using them is planned.
  List* exports = nullptr;
  List* carried = nullptr;
  List* pseudos = nullptr;
  List* priors = nullptr;
};

// Columns are carried whatever the flags say, since any clause may need them on a stored row. The
// flags keep out what a clause cannot use: CONNECT BY and keep are tested inside the operator and
// export nothing, and START WITH is planned over the child's row, where pseudo-columns and PRIOR
// have no binding.
void feed(Query* q, HierLists& h, Expr* e, bool exports, bool pseudo_prior) {
  if (!e) return;
  if (exports) traver_expr(e, pick_export_fields, q, &h.exports);
  traver_expr(e, pick_expr_fields, q, &h.carried);
  if (pseudo_prior) {
    traver_expr(e, pick_pseudo_fields, q, &h.pseudos);
    traver_expr(e, pick_prior_exprs, q, &h.priors);
  }
}

// Values that pass through the Window: aggregate references of this block
// and expressions already bound to a row below; window functions are its own.
int8_t pick_tag_expr(Expr* e, void* list, void* query) {
  // The window test comes first so that a window function is never carried as an input, whatever
  // its eval holds.
  auto** l = static_cast<List**>(list);
  if (e->tag == T_ExprWindow) return 0;
  if (e->tag == T_ExprAggRef) {
    AggrItem* item = static_cast<ExprAggRef*>(e)->item;
    // An aggregate of an outer block is not collected, but the walk still returns 0 for it.
    if (item && item->owner == query) add_once(l, e);
    return 0;
  }
  if (e->eval) {
    add_once(l, e);
    return 0;
  }
  return 1;
}

// Partition and order expressions are compared by node identity, so equal text in two separate
// nodes does not make one group. The length test comes first and keeps the second list from
// running out in the loops.
bool same_window(ExprWindow* a, ExprWindow* b) {
  if (length(a->partition) != length(b->partition) || length(a->order) != length(b->order)) return false;
  for (List *x = a->partition, *y = b->partition; x; x = lnext(x), y = lnext(y))
    if (lfirst(x) != lfirst(y)) return false;
  for (List *x = a->order, *y = b->order; x; x = lnext(x), y = lnext(y)) {
    auto* s = static_cast<SortItem*>(lfirst(x));
    auto* t = static_cast<SortItem*>(lfirst(y));
    if (s->expr != t->expr || s->dir != t->dir || s->nulls_first != t->nulls_first) return false;
  }
  return true;
}

// Sorting needs a comparison function, so a key whose type has none is refused at planning time,
// with the type's name in the error when there is one.
CmpFn compare_of(Expr* e) {
  if (!e->type || !e->type->compare)
    qv_raise(ERR_ERROR, err::NO_COMP_FUNC, e->type && e->type->name ? e->type->name : "");
  return e->type->compare;
}

}  // namespace

// Works in phases, because plan_expr hands back an expression's cached eval and each phase
// replaces that binding. Carried values and START WITH are planned over the child's row, PRIOR
// operands over the parent row, then keys, conditions and exports over the current row. At the end
// the exports are bound to this operator's output for the plans above. Moving a clause to another
// phase makes it read a different row, with no error raised.
Scan* plan_level_tree(MemCtx* ctx, Query* q, Scan* child, uint16_t& step, uint8_t position) {
  HierLists h;
  for (List* l = q->targets; l; l = lnext(l)) feed(q, h, static_cast<Expr*>(lfirst(l)), true, true);
  for (List* l = q->group_exprs; l; l = lnext(l)) feed(q, h, static_cast<Expr*>(lfirst(l)), true, true);
  for (List* l = q->order; l; l = lnext(l)) feed(q, h, static_cast<SortItem*>(lfirst(l))->expr, true, true);
  for (List* l = q->aggregates; l; l = lnext(l)) feed(q, h, static_cast<AggrItem*>(lfirst(l))->arg, true, true);
  for (List* l = q->returning; l; l = lnext(l)) feed(q, h, static_cast<Expr*>(lfirst(l)), true, true);
  feed(q, h, q->connect_by, false, true);
  feed(q, h, q->keep, false, true);
  feed(q, h, q->start_with, false, false);
  // Kinds 5 and 6 read their argument from other rows of the tree, so the whole argument becomes a
  // carried value. It must be in the list before the list is numbered, as position_of looks it up
  // below.
  for (List* l = h.pseudos; l; l = lnext(l)) {
    auto* p = static_cast<ExprLevelPseudo*>(lfirst(l));
    if ((p->kind == 5 || p->kind == 6) && p->arg) add_once(&h.carried, p->arg);
  }

  // The operator finds a row's children by hashing all key pairs together,
  // which only conjuncts allow: pairs under an OR are alternatives. Such a
  // condition makes every row a candidate (no keys) and decides alone.
  List* prior_keys = nullptr;
  List* other_keys = nullptr;
  // This first walk only checks that some key pair exists anywhere, and the lists are then dropped
  // and refilled from the conjuncts. PRIOR a = b OR PRIOR c = d passes the check yet leaves no
  // keys; PRIOR a = b AND x > 1 leaves one.
  traver_expr(q->connect_by, pick_connect_by_key, &prior_keys, &other_keys);
  if (!prior_keys) qv_raise(ERR_ERROR, err::CONNECT_BY_EXPR);
  prior_keys = other_keys = nullptr;
  for (List* l = expand_and_expr(q->connect_by); l; l = lnext(l))
    pick_connect_by_key(static_cast<Expr*>(lfirst(l)), &prior_keys, &other_keys);

  // The carried values as the child delivers them, and START WITH over the
  // child's row.
  int carried_num = length(h.carried);
  Eval** carried = new_evals(ctx, carried_num);
  int k = 0;
  for (List* l = h.carried; l; l = lnext(l)) carried[k++] = plan_expr(ctx, static_cast<Expr*>(lfirst(l)));
  Eval* start_with = plan_expr(ctx, q->start_with);
  // PRIOR operands read the parent row, everything else the current one.
  k = 0;
  for (List* l = h.carried; l; l = lnext(l), k++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    // Overwrites the binding just used for the child's row. The carried value at index 2 is column
    // 8, as the columns below LT_CARRIED belong to the pseudo-columns.
    e->eval = make_prior_col(ctx, LT_CARRIED + k, type_id_of(e));
  }
  for (List* l = h.priors; l; l = lnext(l)) {
    auto* p = static_cast<ExprUnary*>(lfirst(l));
    // The PRIOR node keeps this plan as its own eval, so it goes on reading the parent row after
    // the carried values are rebound below.
    p->eval = plan_expr(ctx, p->arg);
  }
  k = 0;
  for (List* l = h.carried; l; l = lnext(l), k++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    // From here on a plain column means the current row, for the keys, both conditions and the
    // exports.
    e->eval = make_ltree_col(ctx, LT_CARRIED + k, type_id_of(e));
  }
  int key_num = length(prior_keys);
  Eval** pk = new_evals(ctx, key_num);
  Eval** ok = new_evals(ctx, key_num);
  k = 0;
  for (List *a = prior_keys, *b = other_keys; a; a = lnext(a), b = lnext(b), k++) {
    pk[k] = plan_expr(ctx, static_cast<Expr*>(lfirst(a)));
    ok[k] = plan_expr(ctx, static_cast<Expr*>(lfirst(b)));
  }
  for (List* l = h.pseudos; l; l = lnext(l)) {
    auto* p = static_cast<ExprLevelPseudo*>(lfirst(l));
    // Kinds 1 to 4 use their number as the column of the operator's row, which is why it has to
    // stay below LT_CARRIED.
    if (p->kind >= 1 && p->kind <= 4) {
      p->eval = make_ltree_col(ctx, p->kind, TYPE_INTEGER);
    } else if (p->kind == 5) {
      p->eval = make_connect_by_root(ctx, LT_CARRIED + position_of(p->arg, h.carried), type_id_of(p->arg));
    } else if (p->kind == 6) {
      // Only a constant separator is passed on, by its value; anything else arrives as null.
      QVVar* sep = p->sep && p->sep->tag == T_ExprConst ? &static_cast<ExprConst*>(p->sep)->value : nullptr;
      p->eval = make_connect_by_path(ctx, LT_CARRIED + position_of(p->arg, h.carried), sep);
    }
  }
  // The condition is planned in full, key equalities included, and goes to the operator next to
  // the keys.
  Eval* connect_by = plan_expr(ctx, q->connect_by);
  Eval* keep = plan_expr(ctx, q->keep);
  int export_num = length(h.exports);
  Eval** exports = new_evals(ctx, export_num);
  k = 0;
  for (List* l = h.exports; l; l = lnext(l)) exports[k++] = plan_expr(ctx, static_cast<Expr*>(lfirst(l)));
  Scan* s = g_plan_ops.level_tree(ctx, child, carried, carried_num, pk, ok, key_num, connect_by, start_with, keep,
                                  exports, export_num, q->nocycle != 0, ++step, position);
  // The child's row count and cost are taken over unchanged; the tree adds nothing to the
  // estimate.
  s->result_num = child->result_num;
  s->cost = child->cost;
  k = 0;
  for (List* l = h.exports; l; l = lnext(l), k++) {
    auto* e = static_cast<Expr*>(lfirst(l));
    // Later plan_expr calls on these nodes now return output column k instead of the operator's
    // internal row.
    e->eval = make_scan_data(ctx, s, k, type_id_of(e));
  }
  return s;
}

// All inputs are planned while the expressions are still bound to the rows below; only after the
// operator exists are window functions and carried values bound to its output. Rebinding earlier
// would make a key or an argument read the Window's own result.
Scan* plan_window(MemCtx* ctx, Query* q, Scan* child, uint16_t& step, uint8_t position) {
  // Functions with the same PARTITION BY and ORDER BY share a group; groups
  // keep their order of creation.
  List* groups = nullptr;  // List of List of ExprWindow
  for (List* l = q->windows; l; l = lnext(l)) {
    auto* w = static_cast<ExprWindow*>(lfirst(l));
    List* g = groups;
    while (g && !same_window(static_cast<ExprWindow*>(lfirst(static_cast<List*>(lfirst(g)))), w)) g = lnext(g);
    // The first member stands for its group in the comparison, and the list is stored back because
    // lappend returns its head.
    if (g) g->datum.ptr = lappend(static_cast<List*>(lfirst(g)), w);
    else groups = lappend(groups, lappend(nullptr, w));
  }
  int grp_num = length(groups);
  auto* grps = static_cast<WindGrp*>(mc_alloc0(ctx, sizeof(WindGrp) * static_cast<size_t>(grp_num > 0 ? grp_num : 1)));
  int gi = 0;
  List* funcs = nullptr;
  for (List* g = groups; g; g = lnext(g), gi++) {
    auto* members = static_cast<List*>(lfirst(g));
    auto* head = static_cast<ExprWindow*>(lfirst(members));
    WindGrp& wg = grps[gi];
    int P = length(head->partition), O = length(head->order), F = length(members);
    // One array holds partition keys, order keys and arguments, in that order. F is an upper
    // bound, as a function without an argument takes no slot.
    wg.exprs = new_evals(ctx, P + O + F);
    wg.keys = static_cast<CmpItem*>(mc_alloc0(ctx, sizeof(CmpItem) * static_cast<size_t>(P + O > 0 ? P + O : 1)));
    wg.funs = static_cast<WindFun*>(mc_alloc0(ctx, sizeof(WindFun) * static_cast<size_t>(F)));
    int e = 0;
    for (List* l = head->partition; l; l = lnext(l), e++) {
      auto* x = static_cast<Expr*>(lfirst(l));
      wg.exprs[e] = plan_expr(ctx, x);
      CmpItem& key = wg.keys[e];
      // Column numbers start at 1 while the array index starts at 0. With P = 1 and O = 2 the keys
      // are columns 1, 2 and 3.
      key.column = e + 1;
      // Partition keys only have to bring equal values together, so one fixed direction does for
      // all of them.
      key.direction = 1;
      key.type_id = type_id_of(x);
      key.compare = compare_of(x);
    }
    for (List* l = head->order; l; l = lnext(l), e++) {
      auto* it = static_cast<SortItem*>(lfirst(l));
      wg.exprs[e] = plan_expr(ctx, it->expr);
      CmpItem& key = wg.keys[e];
      key.column = e + 1;
      key.direction = it->dir;
      key.nulls_first = static_cast<uint8_t>(it->nulls_first);
      key.type_id = type_id_of(it->expr);
      key.compare = compare_of(it->expr);
    }
    // Chains the keys in partition-then-order sequence. The last one gets no successor, and with
    // no keys the loop does not run.
    for (int i = 0; i + 1 < P + O; i++) wg.keys[i].next = &wg.keys[i + 1];
    bool desc_first = O > 0 && static_cast<SortItem*>(lfirst(head->order))->dir < 0;
    int f = 0;
    for (List* l = members; l; l = lnext(l), f++) {
      auto* w = static_cast<ExprWindow*>(lfirst(l));
      WindFun& fn = wg.funs[f];
      if (w->arg) {
        wg.exprs[e] = plan_expr(ctx, w->arg);
        // The increment both yields the 1-based column and moves to the next slot: after three
        // keys the first argument sits at index 3 and is column 4.
        fn.arg_col = ++e;
      }
      // With two partition keys this is 3. Without ORDER BY it lies past the last key and names
      // none.
      fn.first_order_col = P + 1;
      fn.kind = w->fkind;
      fn.aggr_no = w->aggr_no;
      fn.start_off = w->start;
      fn.end_off = w->end;
      fn.peers = static_cast<uint8_t>(w->default_frame);
      fn.lag_off = w->lag_offset;
      fn.buckets = w->int_arg;
      if (w->lag_default && w->lag_default->tag == T_ExprConst) {
        auto* c = static_cast<ConstEval*>(
            make_const_node(ctx, &static_cast<ExprConst*>(w->lag_default)->value, type_id_of(w->lag_default)));
        fn.lag_default = c->value;
      }
      // Bound expressions are planned whatever the frame: the operator reads
      // a ROWS offset given by one too.
      Eval* start = plan_expr(ctx, w->start_expr);
      Eval* end = plan_expr(ctx, w->end_expr);
      // Values fall along a partition whose first order key is descending, so for RANGE the two
      // bound expressions trade places. ROWS frames and ascending keys keep them as written.
      if ((w->frame_flags & WF_RANGE) && desc_first) {
        fn.start_expr = end;
        fn.end_expr = start;
      } else {
        fn.start_expr = start;
        fn.end_expr = end;
      }
      fn.distinct = static_cast<uint8_t>(w->distinct);
      fn.frame = static_cast<uint32_t>(w->frame_flags);
      // Functions are listed group by group, which can differ from their order in the query; the
      // output columns below follow this list.
      funcs = lappend(funcs, w);
    }
    wg.expr_num = e;
    wg.fun_num = F;
    wg.parti_num = P;
    wg.key_num = P + O;
  }
  // What else the targets and the ORDER BY list read passes through.
  List* carried = nullptr;
  for (List* l = q->targets; l; l = lnext(l)) traver_expr(static_cast<Expr*>(lfirst(l)), pick_tag_expr, &carried, q);
  for (List* l = q->order; l; l = lnext(l))
    traver_expr(static_cast<SortItem*>(lfirst(l))->expr, pick_tag_expr, &carried, q);
  int in_num = length(carried);
  Eval** in = new_evals(ctx, in_num);
  int m = 0;
  for (List* l = carried; l; l = lnext(l), m++) {
    auto* x = static_cast<Expr*>(lfirst(l));
    Eval* ev = x->eval;
    // An aggregate reference that has no eval yet is read from the operator that computes it;
    // without such an operator there is nothing to read and planning stops.
    if (!ev && x->tag == T_ExprAggRef) {
      AggrItem* item = static_cast<ExprAggRef*>(x)->item;
      if (!item->scan) qv_raise(ERR_ERROR, err::EXPR);
      ev = make_scan_data(ctx, item->scan, item->out_index, type_id_of(x));
    }
    in[m] = ev;
  }
  Scan* s = g_plan_ops.window(ctx, child, in_num, in, grp_num, grps, ++step, position);
  s->result_num = child->result_num;
  s->cost = child->cost;
  // One counter runs through both loops: with three functions and two carried values, the
  // functions are columns 0 to 2 and the carried values 3 and 4.
  int n = 0;
  for (List* l = funcs; l; l = lnext(l), n++) {
    auto* w = static_cast<Expr*>(lfirst(l));
    w->eval = make_scan_data(ctx, s, n, type_id_of(w));
  }
  for (List* l = carried; l; l = lnext(l), n++) {
    auto* x = static_cast<Expr*>(lfirst(l));
    x->eval = make_scan_data(ctx, s, n, type_id_of(x));
  }
  return s;
}
