// Stand-in until the WHERE-clause normalisation lands: only the final split
// of the conjuncts onto the FROM entries and join pairs, without the
// factoring, constraint merging and equality families. A block using ROWNUM
// keeps its WHERE as written.
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_where.h"
#include "server/list.h"

namespace {

bool contains(Relation* r, Relation* target) {
  if (!r) return false;
  if (r == target) return true;
  if (r->tag == T_RSubJoin) {
    auto* j = static_cast<RSubJoin*>(r);
    return contains(j->left, target) || contains(j->right, target);
  }
  return false;
}

// The FROM entry of q holding rel, or null.
Relation* from_entry(Query* q, Relation* rel) {
  for (List* c = q->rels; c; c = lnext(c))
    if (contains(static_cast<Relation*>(lfirst(c)), rel)) return static_cast<Relation*>(lfirst(c));
  return nullptr;
}

struct Touch {
  Query* q;
  List* entries;  // FROM entries read
  bool stay;      // reads another block, a sublink or ROWNUM: kept in WHERE
};

int8_t touch_expr(Expr* e, void* tv, void*) {
  auto* t = static_cast<Touch*>(tv);
  if (!e) return 1;
  if (e->tag == T_ExprSubLink || e->tag == T_ExprRowNum || e->tag == T_ExprAggRef) {
    t->stay = true;
    return 0;
  }
  if (e->tag == T_ExprAttr) {
    auto* a = static_cast<ExprAttr*>(e);
    Relation* r = a->owner == t->q ? from_entry(t->q, a->rel) : nullptr;
    if (!r) t->stay = true;
    else if (!member(r, t->entries)) t->entries = lappend(t->entries, r);
  }
  return 1;
}

JoinPair* find_pair(Query* q, Relation* a, Relation* b) {
  for (List* c = q->join_pairs; c; c = lnext(c)) {
    auto* jp = static_cast<JoinPair*>(lfirst(c));
    if ((jp->rel1 == a && jp->rel2 == b) || (jp->rel1 == b && jp->rel2 == a)) return jp;
  }
  return nullptr;
}

}  // namespace

void pretreat_where_clause(Query* q) {
  if (!q->where || q->has_rownum) return;
  Expr* rest = nullptr;
  for (List* c = expand_and_expr(q->where); c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    Touch t{q, nullptr, false};
    traver_expr(e, touch_expr, &t, nullptr);
    int n = length(t.entries);
    if (t.stay || n == 0 || n > 2) {
      rest = make_and_expr(rest, e);
    } else if (n == 1) {
      auto* r = static_cast<Relation*>(lfirst(t.entries));
      r->filter = make_and_expr(r->filter, e);
    } else {
      auto* a = static_cast<Relation*>(lfirst(t.entries));
      auto* b = static_cast<Relation*>(lfirst(lnext(t.entries)));
      JoinPair* jp = find_pair(q, a, b);
      if (!jp) {
        jp = new_qnode<JoinPair>(T_JoinPair);
        jp->rel1 = a;
        jp->rel2 = b;
        q->join_pairs = lappend(q->join_pairs, jp);
      }
      jp->cond = make_and_expr(jp->cond, e);
    }
  }
  q->where = rest;
}
