// Deep and one-level copies of analysed expressions, by the kinds' rows in
// qv_expr_fields.cpp.
#include "query/qv_expr_dup.h"

#include <cstdio>
#include <cstring>

#include "query/qv_expr_fields.h"
#include "query/qv_nodes.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"

int32_t expr_node_size(int32_t tag) {
  const ExprLayout* lay = expr_layout(tag);
  return lay ? lay->size : 0;
}

namespace {

Expr* clone_head(MemCtx* ctx, Expr* e, int32_t size) {
  auto* n = reinterpret_cast<Expr*>(mcNewNode(ctx, size, e->tag));
  memcpy(n, e, size);
  return n;
}

Expr* copy_keeping(Expr* e, List* keep);

List* copy_list(List* l, List* keep) {
  List* out = nullptr;
  for (List* c = l; c; c = lnext(c)) out = lappend(out, copy_keeping(static_cast<Expr*>(lfirst(c)), keep));
  return out;
}

// Replaces every element of the list by its copy, in place.
void copy_in_place(List* l, List* keep) {
  for (List* c = l; c; c = lnext(c)) c->datum.ptr = copy_keeping(static_cast<Expr*>(lfirst(c)), keep);
}

// The nodes of a block that its operators bind their output to, which its
// targets and HAVING must keep reading by identity: grouping expressions
// and window functions.
List* bound_nodes(Query* q) {
  List* out = nullptr;
  for (List* c = q->group_exprs; c; c = lnext(c)) out = lappend(out, lfirst(c));
  for (List* c = q->windows; c; c = lnext(c)) out = lappend(out, lfirst(c));
  return out;
}

// The deep copy, sharing the nodes of `keep`.
Expr* copy_keeping(Expr* e, List* keep) {
  check_stack();
  if (!e) return nullptr;
  if (keep && member(e, keep)) return e;
  const ExprLayout* lay = expr_layout(e->tag);
  if (!lay || (lay->flags & XK_COPY_REFUSED)) {
    printf("Not Supported type:%d\r\n", e->tag);
    return e;
  }
  if (lay->flags & XK_COPY_SHARED) return e;
  Expr* n = clone_head(curr_mem(), e, lay->size);
  for (int i = 0; i < lay->nchildren; ++i) {
    const ExprField& f = lay->children[i];
    if (f.walk & XW_COPY_SHARE) continue;
    switch (f.kind) {
      case XF_EXPR: {
        Expr*& x = expr_field<Expr*>(n, f);
        x = copy_keeping(x, keep);
        break;
      }
      case XF_AGGR:  // the item is shared; its argument is copied in place
        if (Expr** arg = expr_child_slot(n, f)) *arg = copy_keeping(*arg, keep);
        break;
      case XF_LIST: {
        List*& l = expr_field<List*>(n, f);
        l = copy_list(l, keep);
        break;
      }
      case XF_LISTS: {
        List*& l = expr_field<List*>(n, f);
        List* out = nullptr;
        for (List* c = l; c; c = lnext(c)) out = lappend(out, copy_list(static_cast<List*>(lfirst(c)), keep));
        l = out;
        break;
      }
      case XF_SORTS: {  // a new list of the same items
        List*& l = expr_field<List*>(n, f);
        List* out = nullptr;
        for (List* c = l; c; c = lnext(c)) out = lappend(out, lfirst(c));
        l = out;
        break;
      }
      case XF_QUERY:  // the subquery is shared; its targets and conditions are copied in place
        if (Query* sub = expr_field<Query*>(n, f)) {
          List* keep = bound_nodes(sub);
          copy_in_place(sub->targets, keep);
          sub->where = copy_keeping(sub->where, nullptr);
          sub->having = copy_keeping(sub->having, keep);
        }
        break;
      default: break;
    }
  }
  return n;
}

}  // namespace

Expr* Copy_Expr(Expr* e) { return copy_keeping(e, nullptr); }

bool same_but_name(const Expr* a, const Expr* b) {
  if (a == b) return true;
  if (!a || !b || a->tag != b->tag || a->type != b->type || a->typmod != b->typmod) return false;
  if (a->tag == T_ExprAttr) {
    // The planner caches estimates and search numbers in a column
    // reference: the column itself is what counts.
    auto* x = static_cast<const ExprAttr*>(a);
    auto* y = static_cast<const ExprAttr*>(b);
    return x->owner == y->owner && x->rel == y->rel && x->row_mode == y->row_mode && x->col == y->col;
  }
  const ExprLayout* lay = expr_layout(a->tag);
  if (!lay || (lay->flags & XK_NO_DUP)) return false;
  // The head's name, planned evaluation and flags aside, a copy's fields and
  // children are the original's, byte for byte.
  auto off = static_cast<size_t>(sizeof(Expr));
  return memcmp(reinterpret_cast<const char*>(a) + off, reinterpret_cast<const char*>(b) + off, lay->size - off) == 0;
}

Expr* dup_expr(MemCtx* ctx, Expr* e) {
  const ExprLayout* lay = e ? expr_layout(e->tag) : nullptr;
  if (!lay || (lay->flags & XK_NO_DUP)) return e;
  return clone_head(ctx, e, lay->size);
}
