// Sublink pull-up into semi-joins and the preparation of the sublinks that
// stay expressions.
#include "query/qv_pretreat_sublink.h"

#include <strings.h>

#include <cstring>
#include <unordered_set>

#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_path_sublk.h"
#include "query/qv_plan.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_pullup.h"
#include "query/qv_pretreat_where.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

bool is_and(Expr* e) {
  return e && e->tag == T_ExprAnd;
}

int rop_of(const char* name) {
  static const struct {
    const char* name;
    int op;
  } ops[] = {{"=", ROP_EQ}, {">", ROP_GT}, {"<", ROP_LT}, {">=", ROP_GE}, {"<=", ROP_LE}, {"<>", ROP_NE}};
  for (const auto& o : ops)
    if (!strcmp(name, o.name)) return o.op;
  return 0;
}

// traver_check_expr callback: 1 at a column reference owned by block a.
int8_t reads_block(Expr* e, void* q, void*) {
  return e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->owner == q ? 1 : -1;
}

bool targets_read(Query* s, Query* q) {
  for (List* l = s->targets; l; l = lnext(l))
    if (traver_check_expr(static_cast<Expr*>(lfirst(l)), reads_block, q, nullptr) == 1) return true;
  return false;
}

bool has_count(Query* s) {
  for (List* l = s->aggregates; l; l = lnext(l)) {
    auto* it = static_cast<AggrItem*>(lfirst(l));
    if (it->aggr && it->aggr->name && !strcasecmp(it->aggr->name, "COUNT")) return true;
  }
  return false;
}

// A scalar subquery whose one value is COUNT itself (a BIGINT aggregate
// reference): a missing group then reads 0, which the grouped lookup gives
// through the sublink's COUNT byte. Anything computed over the count would
// not be 0 over no rows, so it keeps its form.
bool bare_count_value(Query* s) {
  if (length(s->targets) != 1 || length(s->aggregates) != 1) return false;
  auto* t = static_cast<Expr*>(lfirst(s->targets));
  if (t->tag != T_ExprAggRef || !t->type || t->type->type_id != TYPE_BIGINT) return false;
  AggrItem* it = static_cast<ExprAggRef*>(t)->item;
  return it && it->aggr && it->aggr->name && !strcasecmp(it->aggr->name, "COUNT");
}

// New targets: the keys, the columns of the extra expressions, then the old
// targets not among them; the map gives each old target's new position.
void rebuild_targets(ExprSubLink* l, Query* s, List* keys, List* mixed) {
  List* fields = nullptr;
  for (List* c = mixed; c; c = lnext(c)) traver_expr(static_cast<Expr*>(lfirst(c)), pick_expr_fields, s, &fields);
  List* nt = nullptr;
  for (List* c = keys; c; c = lnext(c)) nt = lappend(nt, lfirst(c));
  for (List* c = fields; c; c = lnext(c))
    if (!member(lfirst(c), nt)) nt = lappend(nt, lfirst(c));
  int old_n = length(s->targets);
  auto* map = static_cast<int32_t*>(mc_alloc0(curr_mem(), sizeof(int32_t) * static_cast<size_t>(old_n > 0 ? old_n : 1)));
  int i = 0;
  for (List* c = s->targets; c; c = lnext(c), i++) {
    int at = 0;
    List* x = nt;
    while (x && lfirst(x) != lfirst(c)) x = lnext(x), at++;
    if (!x) nt = lappend(nt, lfirst(c));
    map[i] = at;
  }
  s->targets = nt;
  l->col_map = map;
  l->col_count = old_n;
}

Expr* and_list(Expr* e, List* l) {
  for (List* c = l; c; c = lnext(c)) e = make_and_expr(e, static_cast<Expr*>(lfirst(c)));
  return e;
}

// The walk of pick_above_expr_list: each block and each column reference is
// taken once, so that the walk is linear in the tree (a sublink's subquery is
// reached both through the expression walk and through its block).
struct AboveWalk {
  Query* q;
  List* out = nullptr;
  std::unordered_set<const void*> seen;
};

int8_t pick_above(Expr* e, void* walk, void*);

void pick_above_in(Query* s, AboveWalk& w) {
  check_stack();
  if (!w.seen.insert(s).second) return;
  auto walk = [&](Expr* e) { traver_expr(e, pick_above, &w, nullptr); };
  for (List* c = s->targets; c; c = lnext(c)) walk(static_cast<Expr*>(lfirst(c)));
  for (List* c = s->join_pairs; c; c = lnext(c)) walk(static_cast<JoinPair*>(lfirst(c))->cond);
  for (List* c = s->semi_sublinks; c; c = lnext(c)) walk(static_cast<Expr*>(lfirst(c)));
  walk(s->where);
  for (List* c = s->group_exprs; c; c = lnext(c)) walk(static_cast<Expr*>(lfirst(c)));
  for (List* c = s->order; c; c = lnext(c)) walk(static_cast<SortItem*>(lfirst(c))->expr);
  for (List* c = s->aggregates; c; c = lnext(c)) walk(static_cast<AggrItem*>(lfirst(c))->arg);
  for (List* c = s->returning; c; c = lnext(c)) walk(static_cast<Expr*>(lfirst(c)));
  walk(s->having);
  walk(s->connect_by);
  walk(s->start_with);
  walk(s->keep);
  for (List* c = s->rels; c; c = lnext(c)) {
    auto* r = static_cast<Relation*>(lfirst(c));
    walk(r->filter);
    if (r->tag == T_RSubQry && static_cast<RSubQry*>(r)->query) pick_above_in(static_cast<RSubQry*>(r)->query, w);
  }
}

// A column reference owned by q or a block around it, once; a nested
// sublink's subquery is searched as a block (not entered by the expression
// walk as well, which would double the work at every level of nesting).
int8_t pick_above(Expr* e, void* walkv, void*) {
  auto& w = *static_cast<AboveWalk*>(walkv);
  if (e->tag == T_ExprAttr) {
    Query* owner = static_cast<ExprAttr*>(e)->owner;
    for (Query* b = w.q; b; b = b->parent)
      if (owner == b) {
        if (w.seen.insert(e).second) w.out = lappend(w.out, e);
        break;
      }
  } else if (e->tag == T_ExprSubLink) {
    auto* l = static_cast<ExprSubLink*>(e);
    if (l->sub) pick_above_in(l->sub, w);
    for (List* c = l->corr_outer; c; c = lnext(c)) traver_expr(static_cast<Expr*>(lfirst(c)), pick_above, &w, nullptr);
    for (List* c = l->lefts; c; c = lnext(c)) traver_expr(static_cast<Expr*>(lfirst(c)), pick_above, &w, nullptr);
    traver_expr(l->corr_cond, pick_above, &w, nullptr);
    return 0;
  }
  return 1;
}

}  // namespace

List* pick_above_expr_list(Query* s, Query* q) {
  AboveWalk w{q, nullptr, {}};
  pick_above_in(s, w);
  return w.out;
}

Expr* split_sublink_expr(Query* q, Expr* e, List** found) {
  check_stack();
  if (!e) return nullptr;
  if (is_and(e)) {
    auto* b = static_cast<ExprBool*>(e);
    Expr* l = split_sublink_expr(q, b->left, found);
    Expr* r = split_sublink_expr(q, b->right, found);
    if (l && r) {
      b->left = l;
      b->right = r;
      return b;
    }
    return l ? l : r;
  }
  if (e->tag == T_ExprSubLink) {
    q->sublinks = lremove(e, q->sublinks);
    *found = lappend(*found, e);
    return nullptr;
  }
  if (e->tag != T_ExprOp) return e;
  auto* op = static_cast<ExprOp*>(e);
  if (!op->left || !op->right || op->right->tag != T_ExprSubLink || op->left->tag == T_ExprSubLink || !op->op) return e;
  int rop = rop_of(op->opname);
  if (!rop) return e;
  auto* l = static_cast<ExprSubLink*>(op->right);
  Query* s = l->sub;
  if (!s || !s->targets || l->kind != SUBLK_EXPR || check_above_depend(s, q) != 1 || check_use_rownum(s)) return e;
  // Without aggregates the subquery may give an outer row several rows, each
  // of which must raise 960 whatever the comparison says. Moving the
  // comparison into its WHERE would count only the rows that pass it, so
  // the comparison stays an expression over the keyed scalar lookup, which
  // counts them all.
  if (!s->aggregates) return e;
  auto* n = new_qnode<ExprSubLink>(T_ExprSubLink);
  n->type = SysTypeBool;
  n->typmod = -1;
  n->sub = s;
  n->kind = SUBLK_SINGLE_CMP;
  n->op = rop;
  n->lefts = lappend(nullptr, op->left);
  q->sublinks = lremove(l, q->sublinks);
  *found = lappend(*found, n);
  return nullptr;
}

bool split_sublink_where(Query* s, Expr* where, Expr** inner, Expr** outer_only, List** inner_keys,
                         List** outer_keys, List** mixed) {
  *inner = *outer_only = nullptr;
  *inner_keys = *outer_keys = *mixed = nullptr;
  for (List* c = expand_and_expr(where); c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!e) continue;
    int r = qry_expr_relevancy(s, e);
    if (r <= REL_THIS_QRY) {
      *inner = make_and_expr(*inner, e);
      continue;
    }
    if (r == REL_OUTER_QRY) {
      *outer_only = make_and_expr(*outer_only, e);
      continue;
    }
    if (e->tag == T_ExprOp && !strcmp(static_cast<ExprOp*>(e)->opname, "=")) {
      auto* op = static_cast<ExprOp*>(e);
      int rl = op->left ? qry_expr_relevancy(s, op->left) : 0;
      int rr = op->right ? qry_expr_relevancy(s, op->right) : 0;
      Expr* in = rl == REL_THIS_QRY && rr == REL_OUTER_QRY ? op->left : rl == REL_OUTER_QRY && rr == REL_THIS_QRY ? op->right : nullptr;
      if (in) {
        Expr* out = in == op->left ? op->right : op->left;
        int32_t mod = out->type && out->type->type_id == TYPE_NUMERIC ? out->typmod : -1;
        *inner_keys = lappend(*inner_keys, out->type ? cast_expr(s, in, out->type, mod) : in);
        *outer_keys = lappend(*outer_keys, out);
        continue;
      }
    }
    *mixed = lappend(*mixed, e);
  }
  return true;
}

void transfer_constraint_parent(Query* q, ExprSubLink* l) {
  Query* s = l->sub;
  if (!s->where) return;
  List* cons = nullptr;
  split_constraints(Copy_Expr(s->where), &cons);
  for (List* c = cons; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    Expr** slot = nullptr;
    Expr* copy = Copy_Expr(e);
    switch (copy->tag) {
      case T_ExprIn:
        slot = &static_cast<ExprIn*>(copy)->arg;
        break;
      case T_ExprBetween:
        slot = &static_cast<ExprBetween*>(copy)->arg;
        break;
      case T_ExprOp: {
        auto* op = static_cast<ExprOp*>(copy);
        if (!op->left || !op->right) break;
        slot = op->left->tag == T_ExprAttr ? &op->left : &op->right;
        break;
      }
      default:
        break;
    }
    if (!slot) continue;
    int i = 0;
    List* t = s->targets;
    while (t && lfirst(t) != *slot) t = lnext(t), i++;
    auto* left = t ? static_cast<Expr*>(nth(i, l->lefts)) : nullptr;
    // Only where the tested expression has the target's own type, so that
    // the copied comparison reads it alike.
    if (!left || left->type != (*slot)->type || left->typmod != (*slot)->typmod) continue;
    *slot = left;
    q->where = make_and_expr(q->where, copy);
  }
}

List* pullup_sublinks_list(Query* q) {
  if (q->where && q->where->tag == T_ExprOr) q->where = or_to_and(q->where);
  List* found = nullptr;
  q->where = split_sublink_expr(q, q->where, &found);
  List* semi = nullptr;
  for (List* c = found; c; c = lnext(c)) {
    auto* l = static_cast<ExprSubLink*>(lfirst(c));
    Query* s = l->sub;
    bool pulled = false;
    // A subquery whose rows depend on LIMIT, OFFSET or its window
    // functions (computed over the rows its whole WHERE leaves) keeps its
    // form.
    bool limited = s->limit >= 0 || s->offset > 0 || s->windows;
    if (!limited && (l->kind == SUBLK_EXISTS || l->kind == SUBLK_NOT_EXISTS) && s->aggregates && !s->group_exprs &&
        !s->having) {
      // Aggregates without GROUP BY or HAVING always give one row.
      if (l->kind == SUBLK_NOT_EXISTS) q->where = make_and_expr(q->where, make_const_bool(false));
      continue;
    }
    if (!limited) {
      if (l->kind <= SUBLK_NOT_EXISTS && !s->aggregates && !s->having) {
        s->targets = nullptr;
        if (l->kind != SUBLK_ONE_ROW) {
          // Existence does not depend on duplicates.
          s->group_exprs = nullptr;
          s->group_clause = nullptr;
          s->distinct = 0;
        }
      }
      pullup_subqry(s, PULLUP_SUBLINK);
      int d = check_above_depend(s, q);
      bool r = check_use_rownum(s) != 0;
      if (d == 1 && !r) {
        if (!(l->kind > SUBLK_NOT_EXISTS && targets_read(s, q))) {
          Expr *inner, *outer_only;
          List *inner_keys, *outer_keys, *mixed;
          split_sublink_where(s, s->where, &inner, &outer_only, &inner_keys, &outer_keys, &mixed);
          if (!s->aggregates && !s->group_exprs && !s->having && !(s->distinct && l->kind == SUBLK_ONE_ROW)) {
            if (inner_keys) {
              rebuild_targets(l, s, inner_keys, mixed);
              l->corr_cond = and_list(outer_only, mixed);
              l->corr_outer = outer_keys;
              s->where = inner;
              pulled = true;
            }
          } else if (s->aggregates && !s->group_exprs && !s->having && inner_keys && !mixed &&
                     (l->kind == SUBLK_ANY || l->kind == SUBLK_SINGLE_CMP) && !has_count(s)) {
            // Grouped by the keys; an outer row without a group has no
            // match, as the NULL aggregate would give none. COUNT, which
            // would give 0, keeps the expression.
            rebuild_targets(l, s, inner_keys, nullptr);
            s->group_exprs = lconc(s->group_exprs, inner_keys);
            s->where = inner;
            l->corr_outer = outer_keys;
            l->corr_cond = outer_only;
            pulled = true;
          }
        }
      } else if (d == 0 && !r) {
        if (l->kind == SUBLK_ALL && l->op == ROP_NE && length(l->lefts) == 1) {
          // A row NOT IN is not decided by equal keys alone: a subquery row
          // with a NULL in some column makes the answer NULL for every outer
          // row equal to it on the others, so it stays an expression.
          pulled = true;
        } else if (l->kind == SUBLK_ANY && l->op == ROP_EQ) {
          pulled = true;
          transfer_constraint_parent(q, l);
        }
      }
    }
    if (pulled) {
      semi = lappend(semi, l);
      continue;
    }
    // Evaluated as an expression: back into WHERE and among the block's
    // sublinks.
    q->where = make_and_expr(q->where, l);
    if (!member(l, q->sublinks)) q->sublinks = lappend(q->sublinks, l);
  }
  q->semi_sublinks = lconc(q->semi_sublinks, semi);
  return q->semi_sublinks;
}

void pullup_sublinks(Query* q) { pullup_sublinks_list(q); }

void pretreat_sublink(Query* q, ExprSubLink* l, Path* outer_path) {
  Query* s = l->sub;
  if (!s) return;
  if (l->kind == SUBLK_EXISTS && !s->aggregates && !s->having && s->limit < 0 && s->offset <= 0) {
    s->targets = nullptr;
    s->group_exprs = nullptr;
    s->group_clause = nullptr;
    s->distinct = 0;
  }
  // The row of a multi-column SET subquery (no left operands) is read
  // whole for each changed row; a keyed table of the subquery's rows gives
  // a truth value, not that row.
  if (l->kind == SUBLK_ROW_CMP && !l->lefts) return;
  if (check_above_depend(s, q) != 1 || check_use_rownum(s) || s->limit >= 0 || s->offset > 0 || s->windows) {
    l->corr_picked = pick_above_expr_list(s, q);
    return;
  }
  if (l->kind > SUBLK_NOT_EXISTS && targets_read(s, q)) return;
  Expr *inner, *outer_only;
  List *inner_keys, *outer_keys, *mixed;
  split_sublink_where(s, s->where, &inner, &outer_only, &inner_keys, &outer_keys, &mixed);
  if (!inner_keys) return;
  if (s->aggregates) {
    // Kept as it is where an outer row without rows would read the
    // aggregate of no rows (COUNT's 0, a HAVING over nothing), except a
    // bare COUNT value, whose missing group the COUNT byte reads as 0.
    if (s->group_exprs || s->having || mixed) return;
    if (l->kind != SUBLK_EXPR && l->kind != SUBLK_ANY && l->kind != SUBLK_SINGLE_CMP) return;
    if (has_count(s)) {
      if (l->kind != SUBLK_EXPR || !bare_count_value(s)) return;
      l->op_flag = 1;
    }
    rebuild_targets(l, s, inner_keys, nullptr);
    s->group_exprs = lconc(s->group_exprs, inner_keys);
    s->where = inner;
    l->corr_outer = outer_keys;
    l->corr_cond = outer_only;
    return;
  }
  if (s->group_exprs || s->having || (s->distinct && l->kind != SUBLK_EXISTS)) return;
  // A scalar subquery over one table probed through an index per outer row
  // keeps its form when that is cheaper than one keyed table of its rows.
  if (l->kind == SUBLK_EXPR && length(s->rels) == 1 && can_use_idx_path(s, inner_keys, inner, outer_path)) return;
  rebuild_targets(l, s, inner_keys, mixed);
  l->corr_cond = and_list(outer_only, mixed);
  l->corr_outer = outer_keys;
  s->where = inner;
}
