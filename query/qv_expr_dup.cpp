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

List* copy_list(List* l) {
  List* out = nullptr;
  for (List* c = l; c; c = lnext(c)) out = lappend(out, Copy_Expr(static_cast<Expr*>(lfirst(c))));
  return out;
}

// Replaces every element of the list by its copy, in place.
void copy_in_place(List* l) {
  for (List* c = l; c; c = lnext(c)) c->datum.ptr = Copy_Expr(static_cast<Expr*>(lfirst(c)));
}

}  // namespace

Expr* Copy_Expr(Expr* e) {
  check_stack();
  if (!e) return nullptr;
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
        x = Copy_Expr(x);
        break;
      }
      case XF_AGGR:  // the item is shared; its argument is copied in place
        if (Expr** arg = expr_child_slot(n, f)) *arg = Copy_Expr(*arg);
        break;
      case XF_LIST: {
        List*& l = expr_field<List*>(n, f);
        l = copy_list(l);
        break;
      }
      case XF_LISTS: {
        List*& l = expr_field<List*>(n, f);
        List* out = nullptr;
        for (List* c = l; c; c = lnext(c)) out = lappend(out, copy_list(static_cast<List*>(lfirst(c))));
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
          copy_in_place(sub->targets);
          sub->where = Copy_Expr(sub->where);
          sub->having = Copy_Expr(sub->having);
        }
        break;
      default: break;
    }
  }
  return n;
}

Expr* dup_expr(MemCtx* ctx, Expr* e) {
  const ExprLayout* lay = e ? expr_layout(e->tag) : nullptr;
  if (!lay || (lay->flags & XK_NO_DUP)) return e;
  return clone_head(ctx, e, lay->size);
}
