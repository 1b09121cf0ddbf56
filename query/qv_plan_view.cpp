// Views and FROM subqueries as targets of data changes.
#include "query/qv_plan_view.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/cata_view.h"
#include "query/jtype.h"
#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_plan_util.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "storage/heap_table.h"

namespace {

// Decides which relations can pass changes on to their tables, and turns joined views into the
// facts that DELETE and CHECK OPTION need. rel_updatable and block_updatable call each other down
// the nesting, so one read-only view or grouped block at the bottom makes the whole tree not
// updatable. For a DELETE, view_delete_target first runs check_changeable, then gathers tables and
// equalities into a JoinShape and tests key_preserved on its members. view_check_cond works
// separately: it collects the checked conditions on the way to one table and rewrites them over
// that table's columns.
bool rel_updatable(const Relation* r) {
  check_stack();
  if (!r) return false;
  switch (r->tag) {
    case T_RTable: return static_cast<const RTable*>(r)->table && !static_cast<const RTable*>(r)->cursor;
    case T_RSubJoin: {
      auto* j = static_cast<const RSubJoin*>(r);
      return !j->has_rownum && rel_updatable(j->left) && rel_updatable(j->right);
    }
    case T_RSubQry: {
      auto* s = static_cast<const RSubQry*>(r);
      if (s->view && s->view->option == VIEW_READ_ONLY) return false;
      return s->query && !s->with_op && block_updatable(s->query);
    }
    default: return false;
  }
}

const char* rel_text(const Relation* r) {
  if (r->tag == T_RSubQry && static_cast<const RSubQry*>(r)->view) return static_cast<const RSubQry*>(r)->view->name;
  return r->alias ? r->alias : (r->name ? r->name : "SubQry");
}

// A view refused as a target: read only or not updatable.
[[noreturn]] void refuse(const RSubQry* s) {
  qv_raise(ERR_ERROR, err::NO_MODI_VIEW, s->view ? s->view->name : "SubQry");
}

// ---- Key-preserved members of a join view.

struct Member {
  RTable* rel;
  bool nullable;  // on the side an outer join fills with NULLs
};

// "col = value": value is another member's column (from) or a constant or
// parameter (from null).
struct Equality {
  RTable* rel;
  int32_t col;
  RTable* from;
};

// Flattened picture of a view: tables and equalities from different nesting levels lie side by
// side, since base_of has already resolved columns to their table relations. A condition in an
// outer block can therefore bind a key of a table inside an inner one.
struct JoinShape {
  std::vector<Member> members;
  std::vector<Equality> eqs;
};

// The table column an expression of the block reads directly, if any.
bool base_of(Expr* e, RTable** rel, int32_t* col) {
  // rel and col are written only on success, so callers must test the result before using them.
  if (!e || e->tag != T_ExprAttr) return false;
  auto* a = static_cast<ExprAttr*>(e);
  if (!a->rel || a->col < 0) return false;
  if (a->rel->tag != T_RTable) {
    a = get_under_attr(a->rel, a->col);
    if (!a) return false;
  }
  *rel = static_cast<RTable*>(a->rel);
  *col = a->col;
  return true;
}

// Descends through AND only. An equality under OR or NOT need not hold for a joined row, so it
// proves nothing about uniqueness and is left out.
void add_equalities(JoinShape& s, Expr* c) {
  check_stack();
  if (!c) return;
  if (c->tag == T_ExprAnd) {
    auto* b = static_cast<ExprBool*>(c);
    add_equalities(s, b->left);
    add_equalities(s, b->right);
    return;
  }
  if (c->tag != T_ExprOp) return;
  auto* o = static_cast<ExprOp*>(c);
  if (!o->opname || strcmp(o->opname, "=") != 0 || !o->left || !o->right) return;
  RTable *lr = nullptr, *rr = nullptr;
  int32_t lc = -1, rc = -1;
  bool l = base_of(o->left, &lr, &lc), r = base_of(o->right, &rr, &rc);
  auto value = [](Expr* e) { return e->tag == T_ExprConst || e->tag == T_ExprParam; };
  if (l && r) {
    // Two columns of the same relation fix neither from outside, so t.a = t.b adds no binding.
    if (lr == rr) return;
    // Recorded in both directions, because either table may be the one reached first. For o.cid =
    // c.id, o binds c.id and c binds o.cid.
    s.eqs.push_back({lr, lc, rr});
    s.eqs.push_back({rr, rc, lr});
  } else if (l && value(o->right)) {
    s.eqs.push_back({lr, lc, nullptr});
  } else if (r && value(o->left)) {
    s.eqs.push_back({rr, rc, nullptr});
  }
}

void collect_block(JoinShape& s, Query* q, bool nullable);

void collect_rel(JoinShape& s, Relation* r, bool nullable) {
  check_stack();
  switch (r->tag) {
    case T_RTable: s.members.push_back({static_cast<RTable*>(r), nullable}); return;
    case T_RSubJoin: {
      auto* j = static_cast<RSubJoin*>(r);
      // Nullability is inherited downwards: in a LEFT JOIN (b JOIN c), both b and c are marked
      // although their own join is an inner one.
      bool left_null = nullable || j->op_kind == JOIN_RIGHT || j->op_kind == JOIN_FULL;
      bool right_null = nullable || j->op_kind == JOIN_LEFT || j->op_kind == JOIN_FULL;
      collect_rel(s, j->left, left_null);
      collect_rel(s, j->right, right_null);
      add_equalities(s, j->join_cond);
      return;
    }
    case T_RSubQry: collect_block(s, static_cast<RSubQry*>(r)->query, nullable); return;
    default: return;
  }
}

void collect_block(JoinShape& s, Query* q, bool nullable) {
  for (List* l = q->rels; l; l = lnext(l)) collect_rel(s, static_cast<Relation*>(lfirst(l)), nullable);
  add_equalities(s, q->where);
}

bool bound_by(const JoinShape& s, RTable* u, int32_t col, const std::vector<RTable*>& reached) {
  for (const Equality& e : s.eqs) {
    if (e.rel != u || e.col != col) continue;
    // A constant or parameter fixes the column whichever members have been reached.
    if (!e.from) return true;
    for (RTable* r : reached)
      if (r == e.from) return true;
  }
  return false;
}

// Whether a whole unique key of u is bound by the reached members.
bool key_bound(const JoinShape& s, RTable* u, const std::vector<RTable*>& reached) {
  // Reads u->table without a test; view_delete_target ensures it is set by running
  // check_changeable before asking about keys.
  for (List* l = u->table->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    // field_num must be positive: with no key columns the loop below would leave the result true
    // and count the index as bound.
    if (!x->valid || !(x->is_unique || x->is_primary) || x->index_type != 0 || x->field_num <= 0) continue;
    bool all = true;
    // Every column of the key has to be bound. With a unique key (a, b) and only a bound, several
    // rows of u could still match. A computed key column is rejected, as the equalities are
    // recorded for plain columns.
    for (int k = 0; k < x->field_num && all; k++)
      all = !x->keys[k].func_eval && bound_by(s, u, x->keys[k].field_no, reached);
    if (all) return true;
  }
  return false;
}

// Grows the set of members that have at most one row per row of t, until a pass adds none. With
// orders o joined to customers c on o.cid = c.id and c.id the primary key, starting at o reaches
// c, 2 of 2, so o is preserved. Starting at c stops at 1 of 2 unless o.cid is unique.
bool key_preserved(const JoinShape& s, RTable* t) {
  std::vector<RTable*> reached{t};
  // Passes repeat because a member late in the list can bind the key of an earlier one.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Member& m : s.members) {
      bool in = false;
      for (RTable* r : reached) in = in || r == m.rel;
      if (!in && key_bound(s, m.rel, reached)) {
        reached.push_back(m.rel);
        grew = true;
      }
    }
  }
  return reached.size() == s.members.size();
}

// Every view or subquery beneath r may be changed through: 249 otherwise.
void check_changeable(Relation* r) {
  check_stack();
  if (r->tag == T_RSubJoin) {
    check_changeable(static_cast<RSubJoin*>(r)->left);
    check_changeable(static_cast<RSubJoin*>(r)->right);
    return;
  }
  if (r->tag != T_RSubQry) return;
  auto* s = static_cast<RSubQry*>(r);
  // Besides refusing, this guarantees that s->query is set for the loop below.
  if (!rel_updatable(s)) refuse(s);
  if (s->view && s->view->triggers) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  for (List* l = s->query->rels; l; l = lnext(l)) check_changeable(static_cast<Relation*>(lfirst(l)));
}

// ---- Conditions of views WITH CHECK OPTION.

bool holds_table(const Relation* r, const RTable* base) {
  check_stack();
  if (!r) return false;
  switch (r->tag) {
    // Compares the relation node, not the catalog table, so a table listed twice in a view counts
    // as two different bases.
    case T_RTable: return r == base;
    case T_RSubJoin: {
      auto* j = static_cast<const RSubJoin*>(r);
      return holds_table(j->left, base) || holds_table(j->right, base);
    }
    case T_RSubQry: {
      auto* s = static_cast<const RSubQry*>(r);
      if (!s->query) return false;
      for (List* l = s->query->rels; l; l = lnext(l))
        if (holds_table(static_cast<Relation*>(lfirst(l)), base)) return true;
      return false;
    }
    default: return false;
  }
}

// Splitting at AND lets view_check_cond drop a single conjunct that reads another table and keep
// the rest.
void add_conjuncts(Expr* c, std::vector<Expr*>& out) {
  for (List* l = c ? expand_and_expr(c) : nullptr; l; l = lnext(l)) out.push_back(static_cast<Expr*>(lfirst(l)));
}

// The conditions of r and of the levels beneath it on the way to base, from
// the first view WITH CHECK OPTION down (a checked view's rows are those of
// the blocks beneath it, filtered).
void collect_checked(Relation* r, const RTable* base, bool checking, std::vector<Expr*>& out) {
  // checking is passed by value, so a checked view affects what lies beneath it but not its
  // siblings or the levels above. With an unchecked view over a checked one, only the inner view's
  // conditions are collected.
  check_stack();
  if (r->tag == T_RSubJoin) {
    auto* j = static_cast<RSubJoin*>(r);
    if (checking) add_conjuncts(j->join_cond, out);
    for (Relation* c : {j->left, j->right})
      if (holds_table(c, base)) collect_checked(c, base, checking, out);
    return;
  }
  if (r->tag != T_RSubQry) return;
  auto* s = static_cast<RSubQry*>(r);
  checking = checking || (s->view && s->view->option == VIEW_CHECK_OPTION);
  if (checking) add_conjuncts(s->query->where, out);
  for (List* l = s->query->rels; l; l = lnext(l)) {
    auto* c = static_cast<Relation*>(lfirst(l));
    if (holds_table(c, base)) collect_checked(c, base, checking, out);
  }
}

// Filled afresh for each conjunct; cols lists the base columns it reads, so that a changed column
// can be looked up when other is set.
struct BaseMap {
  const RTable* base;
  bool other;  // a column of another table, or none, was met
  std::vector<int32_t> cols;
};

// traver_modify_expr callback: a column of a view, subquery or join becomes
// the expression it stands for, a column of base a fresh reference.
Expr* to_base(Expr* e, void* a, void*) {
  if (!e) return e;
  // Raised while rewriting, before it is known whether the conjunct reads another table.
  if (e->tag == T_ExprSubLink) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (e->tag != T_ExprAttr) return e;
  auto* m = static_cast<BaseMap*>(a);
  auto* attr = static_cast<ExprAttr*>(e);
  Relation* r = attr->rel;
  if (r == m->base && attr->col >= 0) {
    // Its own node: the shared one may carry the plan of a scan.
    auto* c = static_cast<ExprAttr*>(dup_expr(curr_mem(), attr));
    c->eval = nullptr;
    c->ref_id = 0;
    m->cols.push_back(attr->col);
    return c;
  }
  Expr* src = nullptr;
  // Columns of tables other than base find no source here and fall through to set other, as do
  // negative column numbers.
  if (r && attr->col >= 0 && attr->col < r->ncols) {
    if (r->tag == T_RSubJoin && r->cols[attr->col]) src = r->cols[attr->col]->src;
    if (r->tag == T_RSubQry && static_cast<RSubQry*>(r)->query)
      src = static_cast<Expr*>(nth(attr->col, static_cast<RSubQry*>(r)->query->targets));
  }
  if (!src) {
    m->other = true;
    return e;
  }
  // The source expression is copied before rewriting, so the view's own target list stays intact.
  // The nested call resolves further levels until base or another table is met.
  return traver_modify_expr(Copy_Expr(src), to_base, m, nullptr);
}

}  // namespace

Expr* view_check_cond(Relation* rel, RTable* base, int32_t col, const char* col_name) {
  std::vector<Expr*> conds;
  // When base does not lie beneath rel, no condition is collected and the result is null.
  if (rel && holds_table(rel, base)) collect_checked(rel, base, false, conds);
  Expr* out = nullptr;
  for (Expr* c : conds) {
    BaseMap m{base, false, {}};
    Expr* e = traver_modify_expr(Copy_Expr(c), to_base, &m, nullptr);
    if (m.other) {
      // For the conjunct t.b = u.b with base t, changing t.b raises the error, while changing t.a
      // skips the conjunct.
      if (col >= 0 && std::find(m.cols.begin(), m.cols.end(), col) != m.cols.end())
        qv_raise(ERR_ERROR, err::VIEW_JOIN_COL_CHECK, col_name ? col_name : "");
      continue;
    }
    out = make_and_expr(out, e);
  }
  return out;
}

bool block_updatable(const Query* q) {
  // A negative limit means none is set, so LIMIT 0 also disqualifies the block, whereas an offset
  // of 0 skips no rows and is accepted. A block without FROM items has no table row behind it.
  if (!q || q->setop || q->aggregates || q->group_exprs || q->group_clause || q->having || q->distinct ||
      q->windows || q->connect_by || q->has_rownum || q->limit >= 0 || q->offset > 0 || !q->rels)
    return false;
  for (List* l = q->rels; l; l = lnext(l))
    if (!rel_updatable(static_cast<Relation*>(lfirst(l)))) return false;
  return true;
}

// Follows one column reference per turn until it lands on a table. For view v over view w over
// table t, the first turn crosses v and keeps direct true, the second crosses w and clears it.
// Joins leave direct alone. out is written only on success.
bool view_base_column(Relation* rel, int32_t col, BaseColumn* out) {
  bool direct = true;
  for (bool first = true;; first = false) {
    if (!rel || col < 0 || col >= rel->ncols) return false;
    Expr* e = nullptr;
    if (rel->tag == T_RSubJoin) {
      e = rel->cols[col]->src;
    } else if (rel->tag == T_RSubQry) {
      auto* s = static_cast<RSubQry*>(rel);
      if (!s->query || !block_updatable(s->query)) return false;
      if (!first) direct = false;
      e = static_cast<Expr*>(nth(col, s->query->targets));
    } else {
      return false;
    }
    if (!e || e->tag != T_ExprAttr) return false;
    auto* a = static_cast<ExprAttr*>(e);
    if (a->rel && a->rel->tag == T_RTable) {
      if (a->col < 0) return false;
      *out = {static_cast<RTable*>(a->rel), a->col, direct};
      return true;
    }
    rel = a->rel;
    col = a->col;
  }
}

// Counts relations, so a self-joined table counts twice. It does not test whether the view is
// updatable, and a view without a query gives 0.
int view_table_count(RSubQry* view) {
  JoinShape s;
  if (view->query) collect_block(s, view->query, false);
  return static_cast<int>(s.members.size());
}

// The check must come first: collect_block and key_bound dereference queries and tables that it
// has verified.
RTable* view_delete_target(RSubQry* view) {
  check_changeable(view);
  JoinShape s;
  collect_block(s, view->query, false);
  if (s.members.empty()) qv_raise(ERR_ERROR, err::DELETE_NO_BASE, rel_text(view));
  // A single table needs no unique key, since no join can repeat its rows.
  if (s.members.size() == 1) return s.members[0].rel;
  RTable* found = nullptr;
  for (const Member& m : s.members) {
    // A nullable member is passed over even if its key is preserved, because a view row may hold
    // NULLs in place of a row of it.
    if (m.nullable || !key_preserved(s, m.rel)) continue;
    if (found) qv_raise(ERR_ERROR, err::VIEW_MULTI_KEY_PRESERVED, rel_text(view));
    found = m.rel;
  }
  if (!found) qv_raise(ERR_ERROR, err::VIEW_NO_KEY_PRESERVED, rel_text(view));
  return found;
}
