// Walkers over analysed expressions and edits of raw expression trees. The
// last child of a node (right operand, ELSE, WHEN result, upper bound) is
// walked by the loop rather than by recursion.
#include "query/qv_expr_traver.h"

#include "catalog/cata_cache.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "query/qv_nodes.h"
#include "server/list.h"
#include "server/stack_guard.h"

namespace {

Expr* ex(void* p) { return static_cast<Expr*>(p); }

// ---- Search ----

int8_t check_list(List* l, ExprCheckFn fn, void* a, void* b) {
  for (List* c = l; c; c = lnext(c)) {
    int8_t r = traver_check_expr(ex(lfirst(c)), fn, a, b);
    if (r >= 0) return r;
  }
  return -1;
}

// The callback on each element, without entering it.
int8_t show_list(List* l, ExprCheckFn fn, void* a, void* b) {
  for (List* c = l; c; c = lnext(c)) {
    if (!lfirst(c)) continue;
    int8_t r = fn(ex(lfirst(c)), a, b);
    if (r >= 0) return r;
  }
  return -1;
}

}  // namespace

int8_t traver_check_expr(Expr* e, ExprCheckFn fn, void* a, void* b) {
  check_stack();
  int8_t r;
  while (e) {
    switch (e->tag) {
      case T_ExprCast: e = static_cast<ExprCast*>(e)->arg; continue;
      case T_ExprWhen: {
        auto* w = static_cast<ExprWhen*>(e);
        if ((r = traver_check_expr(w->cond, fn, a, b)) >= 0) return r;
        e = w->result;
        continue;
      }
      default: break;
    }
    if ((r = fn(e, a, b)) >= 0) return r;
    switch (e->tag) {
      case T_ExprIsNull:
      case T_ExprNotNull:
      case T_ExprPrior: e = static_cast<ExprUnary*>(e)->arg; break;
      case T_ExprLevelPseudo: {
        Expr* arg = static_cast<ExprLevelPseudo*>(e)->arg;
        if (arg && (r = fn(arg, a, b)) >= 0) return r;
        return -1;
      }
      case T_ExprFunc: return check_list(static_cast<ExprFunc*>(e)->args, fn, a, b);
      case T_ExprOp: {
        auto* o = static_cast<ExprOp*>(e);
        if ((r = traver_check_expr(o->left, fn, a, b)) >= 0) return r;
        e = o->right;
        break;
      }
      case T_ExprAnd:
      case T_ExprOr: {
        auto* o = static_cast<ExprBool*>(e);
        if ((r = traver_check_expr(o->left, fn, a, b)) >= 0) return r;
        e = o->right;
        break;
      }
      case T_ExprNot: e = static_cast<ExprBool*>(e)->right; break;
      case T_ExprMax2:
      case T_ExprMin2: {
        auto* m = static_cast<ExprMinMax2*>(e);
        if ((r = traver_check_expr(m->a, fn, a, b)) >= 0) return r;
        e = m->b;
        break;
      }
      case T_ExprBetween: {
        auto* x = static_cast<ExprBetween*>(e);
        if ((r = traver_check_expr(x->arg, fn, a, b)) >= 0) return r;
        if ((r = traver_check_expr(x->low, fn, a, b)) >= 0) return r;
        e = x->high;
        break;
      }
      case T_ExprLeast:
      case T_ExprGreatest: return check_list(static_cast<ExprList*>(e)->args, fn, a, b);
      case T_ExprAggRef: {
        AggrItem* it = static_cast<ExprAggRef*>(e)->item;
        e = it ? it->arg : nullptr;
        break;
      }
      case T_ExprSubLink: {
        auto* s = static_cast<ExprSubLink*>(e);
        if ((r = show_list(s->corr_outer, fn, a, b)) >= 0) return r;
        if ((r = show_list(s->lefts, fn, a, b)) >= 0) return r;
        if (s->sub) {
          if ((r = show_list(s->sub->targets, fn, a, b)) >= 0) return r;
          if ((r = traver_check_expr(s->sub->where, fn, a, b)) >= 0) return r;
          if ((r = traver_check_expr(s->sub->having, fn, a, b)) >= 0) return r;
        }
        e = s->corr_cond;
        break;
      }
      case T_ExprCase: {
        auto* c = static_cast<ExprCase*>(e);
        if ((r = check_list(c->whens, fn, a, b)) >= 0) return r;
        e = c->dflt;
        break;
      }
      case T_ExprNvl: {
        auto* n = static_cast<ExprNvl*>(e);
        if ((r = traver_check_expr(n->first, fn, a, b)) >= 0) return r;
        if ((r = traver_check_expr(n->second, fn, a, b)) >= 0) return r;
        e = n->third;
        break;
      }
      case T_ExprIn: {
        auto* i = static_cast<ExprIn*>(e);
        if ((r = traver_check_expr(i->arg, fn, a, b)) >= 0) return r;
        return check_list(i->items, fn, a, b);
      }
      case T_ExprVIn: {
        auto* v = static_cast<ExprVIn*>(e);
        if ((r = check_list(v->row, fn, a, b)) >= 0) return r;
        for (List* c = v->rows; c; c = lnext(c))
          if ((r = check_list(static_cast<List*>(lfirst(c)), fn, a, b)) >= 0) return r;
        return -1;
      }
      case T_ExprGrouping: e = static_cast<ExprGrouping*>(e)->arg; break;
      case T_ExprGroupingId: return check_list(static_cast<ExprGroupingId*>(e)->args, fn, a, b);
      case T_ExprWindow: {
        auto* w = static_cast<ExprWindow*>(e);
        if ((r = traver_check_expr(w->arg, fn, a, b)) >= 0) return r;
        if ((r = check_list(w->partition, fn, a, b)) >= 0) return r;
        for (List* c = w->order; c; c = lnext(c))
          if ((r = traver_check_expr(static_cast<SortItem*>(lfirst(c))->expr, fn, a, b)) >= 0) return r;
        return -1;
      }
      default: return -1;  // leaves, member accesses included
    }
  }
  return -1;
}

// ---- Visit ----

namespace {

int8_t visit_list(List* l, ExprVisitFn fn, void* a, void* b, int8_t r) {
  for (List* c = l; c; c = lnext(c))
    if (lfirst(c)) r = traver_expr(ex(lfirst(c)), fn, a, b);
  return r;
}

}  // namespace

int8_t traver_expr(Expr* e, ExprVisitFn fn, void* a, void* b) {
  check_stack();
  int8_t r = 0;
  while (e) {
    r = fn(e, a, b);
    if (!r) return r;
    switch (e->tag) {
      case T_ExprCast: e = static_cast<ExprCast*>(e)->arg; break;
      case T_ExprIsNull:
      case T_ExprNotNull:
      case T_ExprPrior: e = static_cast<ExprUnary*>(e)->arg; break;
      case T_ExprLevelPseudo: {
        Expr* arg = static_cast<ExprLevelPseudo*>(e)->arg;
        return arg ? fn(arg, a, b) : r;
      }
      case T_ExprFunc: return visit_list(static_cast<ExprFunc*>(e)->args, fn, a, b, r);
      case T_ExprOp: {
        auto* o = static_cast<ExprOp*>(e);
        if (o->left) r = traver_expr(o->left, fn, a, b);
        if (!o->right) return r;
        e = o->right;
        break;
      }
      case T_ExprAnd:
      case T_ExprOr: {
        auto* o = static_cast<ExprBool*>(e);
        if (o->left) r = traver_expr(o->left, fn, a, b);
        if (!o->right) return r;
        e = o->right;
        break;
      }
      case T_ExprNot: e = static_cast<ExprBool*>(e)->right; break;
      case T_ExprMax2:
      case T_ExprMin2: {
        auto* m = static_cast<ExprMinMax2*>(e);
        if (m->a) r = traver_expr(m->a, fn, a, b);
        if (!m->b) return r;
        e = m->b;
        break;
      }
      case T_ExprBetween: {
        auto* x = static_cast<ExprBetween*>(e);
        if (x->arg) r = traver_expr(x->arg, fn, a, b);
        if (x->low) r = traver_expr(x->low, fn, a, b);
        if (!x->high) return r;
        e = x->high;
        break;
      }
      case T_ExprLeast:
      case T_ExprGreatest: return visit_list(static_cast<ExprList*>(e)->args, fn, a, b, r);
      case T_ExprAggRef: {
        AggrItem* it = static_cast<ExprAggRef*>(e)->item;
        if (!it || !it->arg) return r;
        e = it->arg;
        break;
      }
      case T_ExprSubLink: {
        auto* s = static_cast<ExprSubLink*>(e);
        r = visit_list(s->corr_outer, fn, a, b, r);
        r = visit_list(s->lefts, fn, a, b, r);
        if (s->sub) {
          r = visit_list(s->sub->targets, fn, a, b, r);
          if (s->sub->where) r = traver_expr(s->sub->where, fn, a, b);
          if (s->sub->having) r = traver_expr(s->sub->having, fn, a, b);
        }
        if (!s->corr_cond) return r;
        e = s->corr_cond;
        break;
      }
      case T_ExprCase: {
        auto* c = static_cast<ExprCase*>(e);
        r = visit_list(c->whens, fn, a, b, r);
        if (!c->dflt) return r;
        e = c->dflt;
        break;
      }
      case T_ExprWhen: {
        auto* w = static_cast<ExprWhen*>(e);
        if (w->cond) r = traver_expr(w->cond, fn, a, b);
        if (!w->result) return r;
        e = w->result;
        break;
      }
      case T_ExprNvl: {
        auto* n = static_cast<ExprNvl*>(e);
        if (n->first) r = traver_expr(n->first, fn, a, b);
        if (n->second) r = traver_expr(n->second, fn, a, b);
        if (!n->third) return r;
        e = n->third;
        break;
      }
      case T_ExprIn: {
        auto* i = static_cast<ExprIn*>(e);
        if (i->arg) r = traver_expr(i->arg, fn, a, b);
        return visit_list(i->items, fn, a, b, r);
      }
      case T_ExprVIn: {
        auto* v = static_cast<ExprVIn*>(e);
        r = visit_list(v->row, fn, a, b, r);
        for (List* c = v->rows; c; c = lnext(c)) r = visit_list(static_cast<List*>(lfirst(c)), fn, a, b, r);
        return r;
      }
      case T_ExprGrouping: e = static_cast<ExprGrouping*>(e)->arg; break;
      case T_ExprGroupingId: return visit_list(static_cast<ExprGroupingId*>(e)->args, fn, a, b, r);
      case T_ExprWindow: {
        auto* w = static_cast<ExprWindow*>(e);
        if (w->arg) r = traver_expr(w->arg, fn, a, b);
        r = visit_list(w->partition, fn, a, b, r);
        for (List* c = w->order; c; c = lnext(c)) {
          Expr* k = static_cast<SortItem*>(lfirst(c))->expr;
          if (k) r = traver_expr(k, fn, a, b);
        }
        return r;
      }
      case T_ExprRecMember:
      case T_ExprRowMember:
      case T_ExprCurMember: e = static_cast<ExprMember*>(e)->base; break;
      case T_ExprTabElem:
      case T_ExprITabElem:
      case T_ExprVarrayElem:
      case T_ExprCVarrayElem: e = static_cast<ExprElem*>(e)->base; break;
      default: return r;
    }
  }
  return r;
}

// ---- Rewrite ----

namespace {

void modify_list(List* l, ExprModifyFn fn, void* a, void* b) {
  for (List* c = l; c; c = lnext(c)) c->datum.ptr = traver_modify_expr(ex(lfirst(c)), fn, a, b);
}

}  // namespace

Expr* traver_modify_expr(Expr* e, ExprModifyFn fn, void* a, void* b) {
  check_stack();
  Expr* top = nullptr;
  Expr** here = &top;  // the slot that holds the node being walked
  while (e) {
    Expr* kept = fn(e, a, b);
    *here = kept;
    if (kept != e) break;
    Expr** slot = nullptr;  // the last child, walked by the loop
    switch (e->tag) {
      case T_ExprCast: slot = &static_cast<ExprCast*>(e)->arg; break;
      case T_ExprIsNull:
      case T_ExprNotNull:
      case T_ExprPrior: slot = &static_cast<ExprUnary*>(e)->arg; break;
      case T_ExprLevelPseudo: slot = &static_cast<ExprLevelPseudo*>(e)->arg; break;
      case T_ExprFunc: modify_list(static_cast<ExprFunc*>(e)->args, fn, a, b); break;
      case T_ExprOp: {
        auto* o = static_cast<ExprOp*>(e);
        o->left = traver_modify_expr(o->left, fn, a, b);
        slot = &o->right;
        break;
      }
      case T_ExprAnd:
      case T_ExprOr: {
        // The collapse needs both results, so both operands recurse.
        auto* o = static_cast<ExprBool*>(e);
        o->left = traver_modify_expr(o->left, fn, a, b);
        o->right = traver_modify_expr(o->right, fn, a, b);
        if (!o->left) *here = o->right;
        else if (!o->right) *here = o->left;
        break;
      }
      case T_ExprNot: slot = &static_cast<ExprBool*>(e)->right; break;
      case T_ExprMax2:
      case T_ExprMin2: {
        auto* m = static_cast<ExprMinMax2*>(e);
        m->a = traver_modify_expr(m->a, fn, a, b);
        slot = &m->b;
        break;
      }
      case T_ExprBetween: {
        auto* x = static_cast<ExprBetween*>(e);
        x->arg = traver_modify_expr(x->arg, fn, a, b);
        x->low = traver_modify_expr(x->low, fn, a, b);
        slot = &x->high;
        break;
      }
      case T_ExprLeast:
      case T_ExprGreatest: modify_list(static_cast<ExprList*>(e)->args, fn, a, b); break;
      case T_ExprAggRef: {
        AggrItem* it = static_cast<ExprAggRef*>(e)->item;
        if (it) slot = &it->arg;
        break;
      }
      case T_ExprSubLink: {
        auto* s = static_cast<ExprSubLink*>(e);
        modify_list(s->corr_outer, fn, a, b);
        modify_list(s->lefts, fn, a, b);
        if (s->sub) {
          modify_list(s->sub->targets, fn, a, b);
          s->sub->where = traver_modify_expr(s->sub->where, fn, a, b);
          s->sub->having = traver_modify_expr(s->sub->having, fn, a, b);
        }
        slot = &s->corr_cond;
        break;
      }
      case T_ExprCase: {
        auto* c = static_cast<ExprCase*>(e);
        modify_list(c->whens, fn, a, b);
        slot = &c->dflt;
        break;
      }
      case T_ExprWhen: {
        auto* w = static_cast<ExprWhen*>(e);
        w->cond = traver_modify_expr(w->cond, fn, a, b);
        slot = &w->result;
        break;
      }
      case T_ExprNvl: {
        auto* n = static_cast<ExprNvl*>(e);
        n->first = traver_modify_expr(n->first, fn, a, b);
        n->second = traver_modify_expr(n->second, fn, a, b);
        slot = &n->third;
        break;
      }
      case T_ExprIn: {
        auto* i = static_cast<ExprIn*>(e);
        i->arg = traver_modify_expr(i->arg, fn, a, b);
        modify_list(i->items, fn, a, b);
        break;
      }
      case T_ExprVIn: modify_list(static_cast<ExprVIn*>(e)->row, fn, a, b); break;
      case T_ExprGrouping: slot = &static_cast<ExprGrouping*>(e)->arg; break;
      case T_ExprGroupingId: modify_list(static_cast<ExprGroupingId*>(e)->args, fn, a, b); break;
      case T_ExprWindow: {
        auto* w = static_cast<ExprWindow*>(e);
        w->arg = traver_modify_expr(w->arg, fn, a, b);
        modify_list(w->partition, fn, a, b);
        for (List* c = w->order; c; c = lnext(c)) {
          auto* s = static_cast<SortItem*>(lfirst(c));
          s->expr = traver_modify_expr(s->expr, fn, a, b);
        }
        break;
      }
      default: break;  // leaves; ExprMSubAttr, ExprCountStar and member accesses are not entered
    }
    if (!slot) break;
    here = slot;
    e = *slot;
  }
  return top;
}

// ---- Query levels ----

int8_t pick_belong_qry(Expr* e, void* list, void*) {
  if (e->tag == T_ExprAttr) {
    auto** l = static_cast<List**>(list);
    Query* owner = static_cast<ExprAttr*>(e)->owner;
    if (!member(owner, *l)) *l = lappend(*l, owner);
  }
  return 1;
}

namespace {

int relevancy_list(Query* q, List* l) {
  int r = 0;
  for (List* c = l; c; c = lnext(c)) r |= qry_expr_relevancy(q, ex(lfirst(c)));
  return r;
}

bool encloses(Query* outer, Query* q) {
  for (Query* p = q->parent; p; p = p->parent)
    if (p == outer) return true;
  return false;
}

}  // namespace

int qry_expr_relevancy(Query* q, Expr* e) {
  check_stack();
  if (!e) return 0;
  switch (e->tag) {
    case T_ExprAttr: return static_cast<ExprAttr*>(e)->owner == q ? REL_THIS_QRY : REL_OUTER_QRY;
    case T_ExprCast: return qry_expr_relevancy(q, static_cast<ExprCast*>(e)->arg);
    case T_ExprIsNull:
    case T_ExprNotNull:
    case T_ExprPrior: return qry_expr_relevancy(q, static_cast<ExprUnary*>(e)->arg);
    case T_ExprNot: return qry_expr_relevancy(q, static_cast<ExprBool*>(e)->right);
    case T_ExprIn: return qry_expr_relevancy(q, static_cast<ExprIn*>(e)->arg);
    case T_ExprAggRef: {
      AggrItem* it = static_cast<ExprAggRef*>(e)->item;
      return it ? qry_expr_relevancy(q, it->arg) : 0;
    }
    case T_ExprOp: {
      auto* o = static_cast<ExprOp*>(e);
      return qry_expr_relevancy(q, o->left) | qry_expr_relevancy(q, o->right);
    }
    case T_ExprAnd:
    case T_ExprOr: {
      auto* o = static_cast<ExprBool*>(e);
      return qry_expr_relevancy(q, o->left) | qry_expr_relevancy(q, o->right);
    }
    case T_ExprMax2:
    case T_ExprMin2: {
      auto* m = static_cast<ExprMinMax2*>(e);
      return qry_expr_relevancy(q, m->a) | qry_expr_relevancy(q, m->b);
    }
    case T_ExprBetween: {
      auto* x = static_cast<ExprBetween*>(e);
      return qry_expr_relevancy(q, x->arg) | qry_expr_relevancy(q, x->low) | qry_expr_relevancy(q, x->high);
    }
    case T_ExprFunc: return relevancy_list(q, static_cast<ExprFunc*>(e)->args);
    case T_ExprLeast:
    case T_ExprGreatest: return relevancy_list(q, static_cast<ExprList*>(e)->args);
    case T_ExprCase: {
      auto* c = static_cast<ExprCase*>(e);
      return relevancy_list(q, c->whens) | qry_expr_relevancy(q, c->dflt);
    }
    case T_ExprWhen: {
      auto* w = static_cast<ExprWhen*>(e);
      return qry_expr_relevancy(q, w->cond) | qry_expr_relevancy(q, w->result);
    }
    case T_ExprNvl: {
      auto* n = static_cast<ExprNvl*>(e);
      return qry_expr_relevancy(q, n->first) | qry_expr_relevancy(q, n->second) | qry_expr_relevancy(q, n->third);
    }
    case T_ExprVIn: return relevancy_list(q, static_cast<ExprVIn*>(e)->row);
    case T_ExprWindow: {
      auto* w = static_cast<ExprWindow*>(e);
      int r = qry_expr_relevancy(q, w->arg) | relevancy_list(q, w->partition);
      for (List* c = w->order; c; c = lnext(c)) r |= qry_expr_relevancy(q, static_cast<SortItem*>(lfirst(c))->expr);
      return r;
    }
    case T_ExprSubLink: {
      List* owners = nullptr;
      traver_expr(e, pick_belong_qry, &owners, nullptr);
      int r = 0;
      for (List* c = owners; c; c = lnext(c)) {
        auto* o = static_cast<Query*>(lfirst(c));
        if (o == q) r |= REL_THIS_QRY;
        else if (encloses(o, q)) r |= REL_OUTER_QRY;
      }
      return r;
    }
    default: return 0;
  }
}

// ---- Raw tree edits ----

namespace {

void rename_list(List* l, const char* old_name, char* new_name) {
  for (List* c = l; c; c = lnext(c)) chg_ident_name(static_cast<Node*>(lfirst(c)), old_name, new_name);
}

}  // namespace

void chg_ident_name(Node* n, const char* old_name, char* new_name) {
  check_stack();
  while (n) {
    switch (n->tag) {
      case T_Ident: {
        // A name chain: its last name part is the column (the parts before
        // it qualify it); a call keeps its names and has its arguments walked.
        Ident* last = nullptr;
        bool call = false;
        for (auto* p = reinterpret_cast<Ident*>(n); p; p = p->next) {
          if (p->kind == IDENT_ARGS) {
            call = true;
            rename_list(p->args, old_name, new_name);
          } else if (p->kind == IDENT_NAME) {
            last = p;
          }
        }
        if (!call && last && last->name && cata_name_eq(last->name, old_name)) last->name = new_name;
        return;
      }
      case T_OpNode: {
        auto* o = reinterpret_cast<OpNode*>(n);
        if (o->kind == OP_ISNULL || o->kind == OP_NOTNULL) {
          n = o->lexpr;
          continue;
        }
        chg_ident_name(o->lexpr, old_name, new_name);
        n = o->rexpr;
        continue;
      }
      case T_InListNode: {
        auto* i = reinterpret_cast<InListNode*>(n);
        chg_ident_name(i->expr, old_name, new_name);
        rename_list(i->items, old_name, new_name);
        return;
      }
      case T_RowInNode: {
        auto* r = reinterpret_cast<RowInNode*>(n);
        rename_list(r->row, old_name, new_name);
        for (List* c = r->rows; c; c = lnext(c)) rename_list(static_cast<List*>(lfirst(c)), old_name, new_name);
        return;
      }
      case T_TypeCast: n = reinterpret_cast<TypeCast*>(n)->expr; continue;
      case T_SubLinkNode: rename_list(reinterpret_cast<SubLinkNode*>(n)->lexprs, old_name, new_name); return;
      case T_CaseNode: {
        auto* c = reinterpret_cast<CaseNode*>(n);
        chg_ident_name(c->arg, old_name, new_name);
        for (List* w = c->whens; w; w = lnext(w)) {
          auto* wc = static_cast<WhenClause*>(lfirst(w));
          chg_ident_name(wc->cond, old_name, new_name);
          chg_ident_name(wc->result, old_name, new_name);
        }
        n = c->dflt;
        continue;
      }
      case T_NvlNode: {
        auto* v = reinterpret_cast<NvlNode*>(n);
        chg_ident_name(v->expr, old_name, new_name);
        chg_ident_name(v->if_null, old_name, new_name);
        n = v->if_not_null;
        continue;
      }
      case T_BetweenNode: {
        auto* b = reinterpret_cast<BetweenNode*>(n);
        chg_ident_name(b->expr, old_name, new_name);
        chg_ident_name(b->low, old_name, new_name);
        n = b->high;
        continue;
      }
      case T_LeastNode:
      case T_GreatestNode: rename_list(reinterpret_cast<LeastNode*>(n)->args, old_name, new_name); return;
      default: return;
    }
  }
}

void chg_ora_join_attr(Node* n) {
  check_stack();
  while (n && n->tag == T_OpNode) {
    auto* o = reinterpret_cast<OpNode*>(n);
    if (o->kind == OP_OPER) {
      o->outer_join = 0;
      return;
    }
    if (o->kind != OP_AND && o->kind != OP_OR) return;
    chg_ora_join_attr(o->lexpr);
    n = o->rexpr;
  }
}
