// Subquery and join pull-up: plain FROM subqueries and views merge into the
// enclosing block; inside a sublink's subquery, inner joins dissolve into
// their members. Column references to a merged relation are replaced by the
// expressions they stand for (redir_expr_to).
#include "query/qv_pretreat_pullup.h"

#include <initializer_list>

#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_plan_util.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "types/ttype.h"

namespace {

// Rewrites e in place of itself: references to rel become what they stand for.
Expr* redir(Expr* e, Query* q, Relation* rel) { return traver_modify_expr(e, redir_expr_to, q, rel); }

// Each cell takes the result of redir, which may be another node than the one passed in.
void redir_list(List* l, Query* q, Relation* rel) {
  for (List* c = l; c; c = lnext(c)) c->datum.ptr = redir(static_cast<Expr*>(lfirst(c)), q, rel);
}

// Only the owner field of references changes, never the node, so a plain walk is enough and
// nothing is stored back.
void walk_belong(Expr* e, Query* from, Query* to) { traver_expr(e, replace_belong_qry, from, to); }

void walk_belong_list(List* l, Query* from, Query* to) {
  check_stack();
  for (List* c = l; c; c = lnext(c)) walk_belong(static_cast<Expr*>(lfirst(c)), from, to);
}

// A sublink list holds ExprSubLink nodes; a walk over each shows them.
void walk_pqry_list(List* l, Query* to, Query* from) {
  for (List* c = l; c; c = lnext(c)) traver_expr(static_cast<Expr*>(lfirst(c)), redir_pqry_to, to, from);
}

// Of the relation kinds only a subquery has a block of its own to redirect; other members, and
// null, are passed over.
void redir_member(Relation* m, Query* to, Query* from) {
  if (m && m->tag == T_RSubQry && static_cast<RSubQry*>(m)->query)
    redir_pqry(to, from, static_cast<RSubQry*>(m)->query);
}

}  // namespace

bool can_merge_subqry(const Query* s) {
  if (!s) return false;
  // These are worked out over the subquery's own rows. Once merged they would apply to the rows of
  // the enclosing block, joined and filtered by its other tables and conditions.
  if (s->aggregates || s->distinct || s->group_exprs || s->group_clause || s->order) return false;
  if (s->setop) return false;
  if (s->rels && static_cast<Relation*>(lfirst(s->rels))->tag == T_RSetOp) return false;
  if (s->has_rownum || s->connect_by || s->windows) return false;
  // A limit or an offset applies to the subquery's own rows: merging would
  // lose it. A HAVING without grouping filters the whole result: it stays.
  if (s->limit >= 0 || s->offset != 0) return false;
  if (s->having) return false;
  return true;
}

// Changes ownership of column references from one block to the other. It may meet the same
// reference twice without harm, since after the first time the owner no longer equals from.
int8_t replace_belong_qry(Expr* e, void* from, void* to) {
  if (e && e->tag == T_ExprAttr) {
    auto* a = static_cast<ExprAttr*>(e);
    if (a->owner == from) a->owner = static_cast<Query*>(to);
    Relation* rel = a->rel;
    // A reference to a join column leads on to the join's condition, filter and column sources,
    // whose references must change owner too.
    if (rel && rel->tag == T_RSubJoin) {
      traver_expr(rel->join_cond, replace_belong_qry, from, to);
      traver_expr(rel->filter, replace_belong_qry, from, to);
      for (int i = 0; i < rel->ncols; i++)
        if (rel->cols[i]) traver_expr(rel->cols[i]->src, replace_belong_qry, from, to);
    }
  }
  return 1;
}

// Takes the new block first and the old one second, the reverse of replace_belong_qry. Swapping
// them would compile, as both are void pointers, and redirect nothing or the wrong block.
int8_t redir_pqry_to(Expr* e, void* to_p, void* from_p) {
  if (!e || e->tag != T_ExprSubLink) return 1;
  auto* to = static_cast<Query*>(to_p);
  auto* from = static_cast<Query*>(from_p);
  Query* s = static_cast<ExprSubLink*>(e)->sub;
  if (!s) return 1;
  for (List* c = s->outer_refs; c; c = lnext(c))
    if (lfirst(c) == from) c->datum.ptr = to;
  if (s->parent == from) s->parent = to;
  for (List* c = s->rels; c; c = lnext(c)) {
    auto* r = static_cast<Relation*>(lfirst(c));
    if (!r) continue;
    if (r->tag == T_RSubQry) {
      redir_member(r, to, from);
    } else if (r->tag == T_RSubJoin) {
      redir_member(static_cast<RSubJoin*>(r)->left, to, from);
      redir_member(static_cast<RSubJoin*>(r)->right, to, from);
    } else if (r->tag == T_RSetOp) {
      redir_member(static_cast<RSetOp*>(r)->left, to, from);
      redir_member(static_cast<RSetOp*>(r)->right, to, from);
    }
  }
  return 1;
}

// Corrects the target's own links first, then those of the subqueries in its sublinks through
// redir_pqry_to, which comes back here for subqueries in their FROM lists.
void redir_pqry(Query* to, Query* from, Query* target) {
  for (List* c = target->outer_refs; c; c = lnext(c))
    if (lfirst(c) == from) c->datum.ptr = to;
  if (target->parent == from) target->parent = to;
  walk_pqry_list(target->sublinks, to, from);
  walk_pqry_list(target->semi_sublinks, to, from);
}

void merge_qry(Query* outer, Relation* rel, Query* inner) {
  // With inner as both the old block and the target, this makes the sublink subqueries that named
  // inner as their parent or outer block name outer instead.
  redir_pqry(outer, inner, inner);
  // The filter joins WHERE before the redirect below, so its references to rel are replaced along
  // with the others.
  if (rel->filter) outer->where = make_and_expr(outer->where, rel->filter);

  // Column references made in inner now belong to outer.
  walk_belong_list(inner->attrs, inner, outer);
  walk_belong_list(inner->targets, inner, outer);
  walk_belong_list(inner->semi_sublinks, inner, outer);
  walk_belong(inner->where, inner, outer);
  for (List* c = inner->aggregates; c; c = lnext(c)) walk_belong(static_cast<AggrItem*>(lfirst(c))->arg, inner, outer);
  walk_belong_list(inner->group_exprs, inner, outer);
  for (List* c = inner->order; c; c = lnext(c)) walk_belong(static_cast<SortItem*>(lfirst(c))->expr, inner, outer);
  walk_belong(inner->having, inner, outer);

  // The members of inner are added at the end, but rel is not taken out: the caller must leave it
  // out of outer->rels, as both pull-up loops do.
  for (List* c = inner->rels; c; c = lnext(c)) outer->rels = lappend(outer->rels, lfirst(c));
  List* inner_semi = inner->semi_sublinks;
  outer->attrs = lconc(outer->attrs, inner->attrs);
  outer->pool = lconc(outer->pool, inner->pool);
  outer->sublinks = lconc(outer->sublinks, inner->sublinks);
  outer->semi_sublinks = lconc(outer->semi_sublinks, inner->semi_sublinks);

  for (List* c = outer->targets; c; c = lnext(c)) {
    auto* old_e = static_cast<Expr*>(lfirst(c));
    Expr* new_e = redir(old_e, outer, rel);
    c->datum.ptr = new_e;
    // Grouping entries are matched to targets by pointer. When a target is replaced, the entry
    // that was the same node must switch to the new one, or target and grouping expression would
    // no longer be one node.
    if (new_e != old_e)
      for (List* g = outer->group_exprs; g; g = lnext(g))
        if (lfirst(g) == old_e) g->datum.ptr = new_e;
  }
  for (List* c = outer->set_items; c; c = lnext(c)) {
    auto* si = static_cast<SetItem*>(lfirst(c));
    // For a view the SET target keeps its reference to the view, while the assigned value is still
    // redirected.
    if (!rel->is_view) si->target = redir(si->target, outer, rel);
    if (si->value) si->value = redir(si->value, outer, rel);
  }
  redir_list(outer->returning, outer, rel);
  // Only the entries taken over from inner: the list was spliced above.
  redir_list(inner_semi, outer, rel);
  outer->where = redir(outer->where, outer, rel);
  if (inner->where) {
    // A view's own conditions guard its rows: the evaluation order never
    // puts a routine call from outside the view ahead of them.
    if (rel->is_view) {
      // Flagged before the two conditions are joined, while the view's can still be told apart.
      // For "a = 1 AND b = 2" the AND node and both comparisons get the flag.
      inner->where->flags |= EXPR_VIEW_COND;
      for (List* c = expand_and_expr(inner->where); c; c = lnext(c))
        static_cast<Expr*>(lfirst(c))->flags |= EXPR_VIEW_COND;
    }
    outer->where = make_and_expr(outer->where, inner->where);
  }
  // The remaining clauses are redirected too, since rel leaves the FROM list and a reference left
  // behind would name a relation the block no longer has. A new expression field of Query needs
  // the same treatment here.
  for (List* c = outer->aggregates; c; c = lnext(c)) {
    auto* ai = static_cast<AggrItem*>(lfirst(c));
    ai->arg = redir(ai->arg, outer, rel);
  }
  redir_list(outer->group_exprs, outer, rel);
  for (List* c = outer->order; c; c = lnext(c)) {
    auto* si = static_cast<SortItem*>(lfirst(c));
    si->expr = redir(si->expr, outer, rel);
  }
  outer->having = redir(outer->having, outer, rel);
  outer->connect_by = redir(outer->connect_by, outer, rel);
  outer->start_with = redir(outer->start_with, outer, rel);
  outer->keep = redir(outer->keep, outer, rel);
}

Query* pullup_join(RSubJoin* j, int mode) {
  check_stack();
  // An outer join keeps rows that fail its ON condition, so that condition cannot become a WHERE.
  if (j->op_kind != JOIN_INNER) return nullptr;
  auto* b = new_qnode<Query>(T_Query);
  // A negative limit means none; 0 would count as a real limit in can_merge_subqry.
  b->limit = -1;
  b->where = j->join_cond;
  // The join's column sources hang from j, not from b, so merge_qry does not reach them; they are
  // redirected here before m is dissolved.
  auto redirect = [&](Relation* m) {
    b->where = redir(b->where, b, m);
    for (int i = 0; i < j->ncols; i++)
      if (j->cols[i]) j->cols[i]->src = redir(j->cols[i]->src, b, m);
  };
  for (Relation* m : {j->left, j->right}) {
    if (!m) continue;
    // A nested join that is not inner, or that has has_rownum set, stays whole: (a JOIN b) JOIN (c
    // LEFT JOIN d) gives b the members a, b and the left join.
    if (m->tag == T_RSubJoin && m->op_kind == JOIN_INNER && !static_cast<RSubJoin*>(m)->has_rownum) {
      if (Query* c = pullup_join(static_cast<RSubJoin*>(m), mode)) {
        redirect(m);
        merge_qry(b, m, c);
        continue;
      }
    } else if (m->tag == T_RSubQry && can_merge_subqry(static_cast<RSubQry*>(m)->query)) {
      Query* s = static_cast<RSubQry*>(m)->query;
      pullup_subqry(s, mode);
      pullup_sublinks(b);
      redirect(m);
      merge_qry(b, m, s);
      continue;
    }
    b->rels = lappend(b->rels, m);
  }
  for (int i = 0; i < j->ncols; i++) {
    Expr* src = j->cols[i] ? j->cols[i]->src : nullptr;
    // Sources that are plain column references are listed once each in b->attrs, from where
    // merge_qry gives them their new owner and passes them on to the enclosing block.
    if (src && src->tag == T_ExprAttr && !member(src, b->attrs)) b->attrs = lappend(b->attrs, src);
  }
  return b;
}

void pullup_subqry(Query* q, int mode) {
  check_stack();
  for (List* c = q->join_pairs; c; c = lnext(c)) {
    auto* p = static_cast<JoinPair*>(lfirst(c));
    q->where = make_and_expr(q->where, p->cond);
    p->tag = 0;  // released with its context
  }
  // Emptied once the conditions are in WHERE, so that another call does not add them again.
  q->join_pairs = nullptr;

  // The list is detached and rebuilt because merge_qry appends to q->rels during the loop. Members
  // also keep their place: FROM a, (SELECT * FROM b, c) v, d becomes a, b, c, d.
  List* old = q->rels;
  q->rels = nullptr;
  for (List* c = old; c; c = lnext(c)) {
    auto* r = static_cast<Relation*>(lfirst(c));
    if (r && r->tag == T_RSubJoin) {
      auto* j = static_cast<RSubJoin*>(r);
      // Under PULLUP_PLAN an inner join stays in FROM as one relation.
      if (!j->has_rownum && mode != PULLUP_PLAN && j->op_kind == JOIN_INNER) {
        if (Query* b = pullup_join(j, mode)) {
          merge_qry(q, j, b);
          continue;
        }
      }
    } else if (r && r->tag == T_RSubQry && can_merge_subqry(static_cast<RSubQry*>(r)->query)) {
      Query* s = static_cast<RSubQry*>(r)->query;
      // The subquery is flattened before it is merged, so that nested subqueries dissolve from the
      // inside out and q takes over a finished FROM list and WHERE.
      pullup_subqry(s, mode);
      pullup_sublinks(s);
      merge_qry(q, r, s);
      continue;
    }
    q->rels = lappend(q->rels, r);
  }
}
