// Walkers over analysed expressions and edits of raw expression trees. The
// three walkers take each kind's children from its row in qv_expr_fields.cpp;
// the last child of a node, when a single one (right operand, ELSE, WHEN
// result, upper bound), is walked by the loop rather than by recursion.
#include "query/qv_expr_traver.h"

#include "catalog/cata_cache.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "query/qv_expr_fields.h"
#include "query/qv_nodes.h"
#include "server/list.h"
#include "server/stack_guard.h"

namespace {

Expr* ex(void* p) { return static_cast<Expr*>(p); }

// ---- Search ----

int8_t check_list(List* l, ExprCheckFn fn, void* a, void* b) {
  // A null element is let through, since traver_check_expr returns -1 for null. A result of 0 or
  // more ends the list and goes straight back, so 0 stops the search just as 1 does.
  for (List* c = l; c; c = lnext(c)) {
    int8_t r = traver_check_expr(ex(lfirst(c)), fn, a, b);
    if (r >= 0) return r;
  }
  return -1;
}

// The callback on each element, without entering it.
int8_t show_list(List* l, ExprCheckFn fn, void* a, void* b) {
  for (List* c = l; c; c = lnext(c)) {
    // fn is called directly here, without the null test that the loop in traver_check_expr makes,
    // so an empty element must be dropped first.
    if (!lfirst(c)) continue;
    int8_t r = fn(ex(lfirst(c)), a, b);
    if (r >= 0) return r;
  }
  return -1;
}

// A list child of a search: shown or entered.
int8_t check_list_child(List* l, const ExprStep& st, ExprCheckFn fn, void* a, void* b) {
  int8_t r = -1;
  switch (st.kind) {
    case XF_LIST: return st.show ? show_list(l, fn, a, b) : check_list(l, fn, a, b);
    case XF_LISTS:
      for (List* c = l; c; c = lnext(c)) {
        List* row = static_cast<List*>(lfirst(c));
        // Each element of the outer list is itself a list. A result of 0 or more in one row leaves
        // the remaining rows unread.
        if ((r = st.show ? show_list(row, fn, a, b) : check_list(row, fn, a, b)) >= 0) return r;
      }
      return -1;
    case XF_SORTS:
      for (List* c = l; c; c = lnext(c)) {
        Expr* k = static_cast<SortItem*>(lfirst(c))->expr;
        // An entered sort expression may be null, but a shown one is tested first because fn gets
        // it directly.
        if (st.show ? k && (r = fn(k, a, b)) >= 0 : (r = traver_check_expr(k, fn, a, b)) >= 0) return r;
      }
      return -1;
    default: return -1;
  }
}

// The children of a kind that is not simple, by its search plan: -1 to go
// on with *tail (the last single child, null for none) walked by the
// caller's loop, else the result that stops the walk. Kept out of line so
// that the walker's own frame, taken at every recursive step, stays small.
[[gnu::noinline]] int8_t check_steps(Expr* e, const ExprWalkPlan& plan, ExprCheckFn fn, void* a, void* b,
                                     Expr** tail) {
  int8_t r;
  // A single child is entered when the next child comes.
  Expr** pending = nullptr;
  for (int i = 0; i < plan.n; ++i) {
    const ExprStep& st = plan.steps[i];
    // Holding a single child back for one round keeps the visiting order and shows whether it is
    // the last one. With the children expression, list, expression, the first is entered at i = 1,
    // before the list, and the third is still pending after the loop and becomes *tail. With a
    // list at the end nothing is pending and *tail is null.
    if (pending) {
      if ((r = traver_check_expr(*pending, fn, a, b)) >= 0) return r;
      pending = nullptr;
    }
    switch (st.kind) {
      case XF_EXPR:
      case XF_AGGR: {
        // The slot is null for an aggregate without an item, so both the slot and the expression
        // in it are tested before fn sees them. A null pending slot leaves nothing to enter.
        Expr** slot = expr_child_slot(e, st.offset, st.kind);
        if (!st.show) pending = slot;
        else if (slot && *slot && (r = fn(*slot, a, b)) >= 0) return r;
        break;
      }
      case XF_QUERY: {
        Query* sub = expr_field_at<Query*>(e, st.offset);
        if (!sub) break;
        if ((r = st.show ? show_list(sub->targets, fn, a, b) : check_list(sub->targets, fn, a, b)) >= 0) return r;
        if ((r = traver_check_expr(sub->where, fn, a, b)) >= 0) return r;
        if ((r = traver_check_expr(sub->having, fn, a, b)) >= 0) return r;
        break;
      }
      default:
        if ((r = check_list_child(expr_field_at<List*>(e, st.offset), st, fn, a, b)) >= 0) return r;
        break;
    }
  }
  *tail = pending ? *pending : nullptr;
  return -1;
}

}  // namespace

int8_t traver_check_expr(Expr* e, ExprCheckFn fn, void* a, void* b) {
  // The nesting depth comes from the expression, so each recursive entry tests the stack before
  // going deeper.
  check_stack();
  int8_t r;
  // Following the last child in the loop lets a right-nested chain such as a AND (b AND (c AND d))
  // use one frame for its right spine. A left-nested chain still recurses once per level.
  while (e) {
    const ExprLayout* lay = expr_layout(e->tag);
    if (!lay || !(lay->flags & XK_SEARCH_PASS))
      if ((r = fn(e, a, b)) >= 0) return r;
    // A tag outside the layout table has no known children: fn has already been called on it, and
    // it then counts as a leaf.
    if (!lay) return -1;
    const ExprWalkPlan& plan = lay->search;
    if (!plan.simple) {
      // check_steps gets e by value and writes the next node into e through the tail pointer, so
      // the loop goes on with the last child or ends when there is none.
      if ((r = check_steps(e, plan, fn, a, b, &e)) >= 0) return r;
      continue;
    }
    // The last child is walked by the loop.
    int last = plan.n - 1;
    // A simple plan holds nothing but entered single children, so the offsets are enough and no
    // kind or show flag is tested. For a node without children last is -1, which makes e null and
    // ends the walk.
    for (int i = 0; i < last; ++i)
      if ((r = traver_check_expr(expr_field_at<Expr*>(e, plan.steps[i].offset), fn, a, b)) >= 0) return r;
    e = last >= 0 ? expr_field_at<Expr*>(e, plan.steps[last].offset) : nullptr;
  }
  return -1;
}

// ---- Visit ----

namespace {

int8_t visit_list(List* l, ExprVisitFn fn, void* a, void* b, int8_t r) {
  // Null elements must be skipped: traver_expr returns 0 for null, which would overwrite the last
  // real callback result held in r.
  for (List* c = l; c; c = lnext(c))
    if (lfirst(c)) r = traver_expr(ex(lfirst(c)), fn, a, b);
  return r;
}

// A list child of a visit; r is the last callback result so far.
int8_t visit_list_child(List* l, const ExprStep& st, ExprVisitFn fn, void* a, void* b, int8_t r) {
  for (List* c = l; c; c = lnext(c)) {
    switch (st.kind) {
      case XF_LIST:
        if (lfirst(c)) r = st.show ? fn(ex(lfirst(c)), a, b) : traver_expr(ex(lfirst(c)), fn, a, b);
        break;
      case XF_LISTS:
        if (st.show) {
          for (List* d = static_cast<List*>(lfirst(c)); d; d = lnext(d))
            if (lfirst(d)) r = fn(ex(lfirst(d)), a, b);
        } else {
          r = visit_list(static_cast<List*>(lfirst(c)), fn, a, b, r);
        }
        break;
      case XF_SORTS:
        if (Expr* k = static_cast<SortItem*>(lfirst(c))->expr) r = st.show ? fn(k, a, b) : traver_expr(k, fn, a, b);
        break;
      default: break;
    }
  }
  return r;
}

// The children of a kind that is not simple, by its visit plan; r is the
// last callback result so far. Returns the last single child (null for
// none), left to the caller's loop.
[[gnu::noinline]] Expr* visit_steps(Expr* e, const ExprWalkPlan& plan, ExprVisitFn fn, void* a, void* b,
                                    int8_t& r) {
  Expr** pending = nullptr;  // as in the search
  for (int i = 0; i < plan.n; ++i) {
    const ExprStep& st = plan.steps[i];
    if (pending) {
      // A null child must leave r as it was, for the same reason as in visit_list.
      if (*pending) r = traver_expr(*pending, fn, a, b);
      pending = nullptr;
    }
    switch (st.kind) {
      case XF_EXPR:
      case XF_AGGR: {
        Expr** slot = expr_child_slot(e, st.offset, st.kind);
        if (!st.show) pending = slot;
        else if (slot && *slot) r = fn(*slot, a, b);
        break;
      }
      case XF_QUERY: {
        Query* sub = expr_field_at<Query*>(e, st.offset);
        if (!sub) break;
        // The targets are entered whatever st.show says; unlike check_steps, this branch does not
        // look at the flag.
        r = visit_list(sub->targets, fn, a, b, r);
        if (sub->where) r = traver_expr(sub->where, fn, a, b);
        if (sub->having) r = traver_expr(sub->having, fn, a, b);
        break;
      }
      default: r = visit_list_child(expr_field_at<List*>(e, st.offset), st, fn, a, b, r); break;
    }
  }
  return pending ? *pending : nullptr;
}

}  // namespace

int8_t traver_expr(Expr* e, ExprVisitFn fn, void* a, void* b) {
  check_stack();
  int8_t r = 0;
  while (e) {
    r = fn(e, a, b);
    // Zero skips the children of this node, not the rest of the walk: the return leads back to the
    // caller, which goes on with the next sibling. When e was reached through the loop it was its
    // parent's last child, so no sibling is lost.
    if (!r) return r;
    const ExprLayout* lay = expr_layout(e->tag);
    if (!lay) return r;
    const ExprWalkPlan& plan = lay->visit;
    if (!plan.simple) {
      // r is updated by reference, so when null comes back and the loop ends, the caller still
      // gets the result of the last callback made inside visit_steps.
      e = visit_steps(e, plan, fn, a, b, r);
      continue;
    }
    int last = plan.n - 1;
    for (int i = 0; i < last; ++i)
      if (Expr* c = expr_field_at<Expr*>(e, plan.steps[i].offset)) r = traver_expr(c, fn, a, b);
    e = last >= 0 ? expr_field_at<Expr*>(e, plan.steps[last].offset) : nullptr;
  }
  return r;
}

// ---- Rewrite ----

namespace {

void modify_list(List* l, ExprModifyFn fn, void* a, void* b) {
  // The result goes back into the same list cell. An element that the callback removes leaves a
  // null there and the list keeps its length, so code that walks the list afterwards must cope
  // with null elements.
  for (List* c = l; c; c = lnext(c)) c->datum.ptr = traver_modify_expr(ex(lfirst(c)), fn, a, b);
}

// The children of a kind that is not simple, by its rewrite plan. Returns
// the slot of the last single child (null for none), left to the caller's
// loop.
[[gnu::noinline]] Expr** modify_steps(Expr* e, const ExprWalkPlan& plan, ExprModifyFn fn, void* a, void* b) {
  Expr** slot = nullptr;
  // slot plays the part that pending plays in the search. The show flag is not consulted: a
  // rewrite enters the children its plan holds.
  for (int i = 0; i < plan.n; ++i) {
    const ExprStep& st = plan.steps[i];
    if (slot) {
      *slot = traver_modify_expr(*slot, fn, a, b);
      slot = nullptr;
    }
    switch (st.kind) {
      case XF_EXPR:
      // For an aggregate the slot lies inside the AggrItem, so the new argument is seen by every
      // node that shares the item.
      case XF_AGGR: slot = expr_child_slot(e, st.offset, st.kind); break;
      case XF_LIST: modify_list(expr_field_at<List*>(e, st.offset), fn, a, b); break;
      case XF_LISTS:
        for (List* c = expr_field_at<List*>(e, st.offset); c; c = lnext(c))
          modify_list(static_cast<List*>(lfirst(c)), fn, a, b);
        break;
      case XF_SORTS:
        for (List* c = expr_field_at<List*>(e, st.offset); c; c = lnext(c)) {
          auto* s = static_cast<SortItem*>(lfirst(c));
          s->expr = traver_modify_expr(s->expr, fn, a, b);
        }
        break;
      case XF_QUERY: {
        // The rewrite happens in the Query block itself, not in a copy: the change is seen by all
        // who hold the block, and WHERE or HAVING becomes null if the callback drops the whole
        // condition.
        Query* sub = expr_field_at<Query*>(e, st.offset);
        if (!sub) break;
        modify_list(sub->targets, fn, a, b);
        sub->where = traver_modify_expr(sub->where, fn, a, b);
        sub->having = traver_modify_expr(sub->having, fn, a, b);
        break;
      }
      default: break;
    }
  }
  return slot;
}

}  // namespace

// Each result is stored through here, which points at top first and later at the parent's field
// that held the node. Replacing or dropping the root therefore shows in the return value alone,
// and the caller has to store it back.
Expr* traver_modify_expr(Expr* e, ExprModifyFn fn, void* a, void* b) {
  check_stack();
  Expr* top = nullptr;
  Expr** here = &top;  // the slot that holds the node being walked
  while (e) {
    Expr* kept = fn(e, a, b);
    *here = kept;
    if (kept != e) break;
    const ExprLayout* lay = expr_layout(e->tag);
    if (!lay) break;
    if (lay->flags & XK_COLLAPSE) {
      // The collapse needs both results, so both operands recurse.
      auto* o = static_cast<ExprBool*>(e);
      // If the callback drops x in x AND y, left becomes null and y takes the place of the AND in
      // the slot above. If both operands go, the null right operand is stored, so the whole
      // condition disappears.
      o->left = traver_modify_expr(o->left, fn, a, b);
      o->right = traver_modify_expr(o->right, fn, a, b);
      if (!o->left) *here = o->right;
      else if (!o->right) *here = o->left;
      break;
    }
    const ExprWalkPlan& plan = lay->modify;
    Expr** slot;  // the last single child, walked by the loop
    if (!plan.simple) {
      slot = modify_steps(e, plan, fn, a, b);
    } else {
      int last = plan.n - 1;
      for (int i = 0; i < last; ++i) {
        Expr*& c = expr_field_at<Expr*>(e, plan.steps[i].offset);
        c = traver_modify_expr(c, fn, a, b);
      }
      slot = last >= 0 ? &expr_field_at<Expr*>(e, plan.steps[last].offset) : nullptr;
    }
    // No slot means that the node had no children or ended in something other than a single child.
    // A slot that holds null ends the walk in the loop condition instead, without a call to fn.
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
    // The member test keeps one entry per block. The list may start as null, as it does in
    // qry_expr_relevancy, and grows when a new owner turns up.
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
  // The climb starts at q's parent, so a block does not enclose itself, and a block without a
  // parent gives false.
  for (Query* p = q->parent; p; p = p->parent)
    if (p == outer) return true;
  return false;
}

}  // namespace

// The result is the union of the bits of the operands, gathered by a recursion of its own rather
// than through the layout table. If q owns a and an outer block owns b, a + b gives 1 | 2 = 3.
// Null and the kinds without a case give 0.
int qry_expr_relevancy(Query* q, Expr* e) {
  check_stack();
  if (!e) return 0;
  switch (e->tag) {
    // Any owner other than q counts as outer here, without a look at the parent chain. The sublink
    // case has to look, because columns of the blocks inside the sublink turn up there too.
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
    case T_ExprConstructor: return relevancy_list(q, static_cast<ExprConstructor*>(e)->args);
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
      // The visit gathers the owners of the columns it reaches in the sublink. If those are the
      // subquery, q and a block around q, the subquery adds nothing, q adds 1 and the enclosing
      // block adds 2, which makes 3.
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
        // The whole chain must be read before anything is renamed: an argument part may follow the
        // names and turn them into a call's name.
        for (auto* p = reinterpret_cast<Ident*>(n); p; p = p->next) {
          if (p->kind == IDENT_ARGS) {
            call = true;
            rename_list(p->args, old_name, new_name);
          } else if (p->kind == IDENT_NAME) {
            last = p;
          }
        }
        // For old_name a, the chain t.a has its last part renamed while a.t stays as it is. The
        // pointer itself is stored, so all renamed nodes share new_name and it must live as long
        // as the tree.
        if (!call && last && last->name && cata_name_eq(last->name, old_name)) last->name = new_name;
        return;
      }
      case T_OpNode: {
        auto* o = reinterpret_cast<OpNode*>(n);
        // The null tests keep their operand in lexpr, so the loop goes on there and rexpr is not
        // read.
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
      // Only the left operands are renamed; the subquery is not entered, so its names stay as they
      // are.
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
      // Both tags are read through LeastNode, so the two kinds must keep args at the same place.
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
    // An operator is the end of a branch: its mark is cleared and its operands are not entered.
    if (o->kind == OP_OPER) {
      o->outer_join = 0;
      return;
    }
    // Other kinds of operator node, and nodes with another tag, end the walk unchanged. An AND or
    // OR sends its left side through recursion and its right side through the loop.
    if (o->kind != OP_AND && o->kind != OP_OR) return;
    chg_ora_join_attr(o->lexpr);
    n = o->rexpr;
  }
}
