// Deep and one-level copies of analysed expressions.
#include "query/qv_expr_dup.h"

#include <cstdio>
#include <cstring>

#include "query/qv_nodes.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"

int32_t expr_node_size(int32_t tag) {
  switch (tag) {
    case T_ExprBare: return sizeof(Expr);
    case T_ExprCast: return sizeof(ExprCast);
    case T_ExprRowNum: return sizeof(ExprRowNum);
    case T_ExprLevelPseudo: return sizeof(ExprLevelPseudo);
    case T_ExprMSubAttr: return sizeof(ExprMSubAttr);
    case T_ExprAttr: return sizeof(ExprAttr);
    case T_ExprIdxFilter: return sizeof(ExprIdxFilter);
    case T_ExprConst: return sizeof(ExprConst);
    case T_ExprCountStar: return sizeof(ExprCountStar);
    case T_ExprParam: return sizeof(ExprParam);
    case T_ExprConstructor: return sizeof(ExprConstructor);
    case T_ExprFunc: return sizeof(ExprFunc);
    case T_ExprOp: return sizeof(ExprOp);
    case T_ExprBetween: return sizeof(ExprBetween);
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprNot: return sizeof(ExprBool);
    case T_ExprMax2:
    case T_ExprMin2: return sizeof(ExprMinMax2);
    case T_ExprLeast:
    case T_ExprGreatest: return sizeof(ExprList);
    case T_ExprAggRef: return sizeof(ExprAggRef);
    case T_ExprSubLink: return sizeof(ExprSubLink);
    case T_ExprCase: return sizeof(ExprCase);
    case T_ExprWhen: return sizeof(ExprWhen);
    case T_ExprNvl: return sizeof(ExprNvl);
    case T_ExprIsNull:
    case T_ExprNotNull:
    case T_ExprPrior: return sizeof(ExprUnary);
    case T_ExprRecMember:
    case T_ExprRowMember:
    case T_ExprCurMember: return sizeof(ExprMember);
    case T_ExprTabElem:
    case T_ExprITabElem:
    case T_ExprVarrayElem:
    case T_ExprCVarrayElem: return sizeof(ExprElem);
    case T_ExprIn: return sizeof(ExprIn);
    case T_ExprVIn: return sizeof(ExprVIn);
    case T_ExprGrouping: return sizeof(ExprGrouping);
    case T_ExprGroupingId: return sizeof(ExprGroupingId);
    case T_ExprWindow: return sizeof(ExprWindow);
    default: return 0;
  }
}

namespace {

Expr* clone_head(MemCtx* ctx, Expr* e) {
  int32_t size = expr_node_size(e->tag);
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
  if (e->tag < T_ExprCast || e->tag > T_ExprWindow || e->tag == T_ExprMSubAttr || e->tag == T_ExprCountStar) {
    printf("Not Supported type:%d\r\n", e->tag);
    return e;
  }
  switch (e->tag) {
    case T_ExprRowNum:
    case T_ExprAttr:
    case T_ExprIdxFilter:
    case T_ExprConst:
    case T_ExprParam:
    case T_ExprConstructor: return e;
    default:
      if (is_member_tag(e->tag)) return e;
      break;
  }
  Expr* n = clone_head(curr_mem(), e);
  switch (n->tag) {
    case T_ExprCast: static_cast<ExprCast*>(n)->arg = Copy_Expr(static_cast<ExprCast*>(e)->arg); break;
    case T_ExprIsNull:
    case T_ExprNotNull:
    case T_ExprPrior: static_cast<ExprUnary*>(n)->arg = Copy_Expr(static_cast<ExprUnary*>(e)->arg); break;
    case T_ExprLevelPseudo: {
      auto* x = static_cast<ExprLevelPseudo*>(n);
      x->arg = Copy_Expr(x->arg);
      break;
    }
    case T_ExprFunc: {
      auto* x = static_cast<ExprFunc*>(n);
      x->args = copy_list(x->args);
      break;
    }
    case T_ExprOp: {  // the third operand stays shared
      auto* x = static_cast<ExprOp*>(n);
      x->left = Copy_Expr(x->left);
      x->right = Copy_Expr(x->right);
      break;
    }
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprNot: {
      auto* x = static_cast<ExprBool*>(n);
      x->left = Copy_Expr(x->left);
      x->right = Copy_Expr(x->right);
      break;
    }
    case T_ExprMax2:
    case T_ExprMin2: {
      auto* x = static_cast<ExprMinMax2*>(n);
      x->a = Copy_Expr(x->a);
      x->b = Copy_Expr(x->b);
      break;
    }
    case T_ExprBetween: {
      auto* x = static_cast<ExprBetween*>(n);
      x->arg = Copy_Expr(x->arg);
      x->low = Copy_Expr(x->low);
      x->high = Copy_Expr(x->high);
      break;
    }
    case T_ExprLeast:
    case T_ExprGreatest: {
      auto* x = static_cast<ExprList*>(n);
      x->args = copy_list(x->args);
      break;
    }
    case T_ExprAggRef: {  // the item is shared; its argument is copied in place
      AggrItem* it = static_cast<ExprAggRef*>(n)->item;
      if (it) it->arg = Copy_Expr(it->arg);
      break;
    }
    case T_ExprSubLink: {  // the subquery is shared; its targets and conditions are copied in place
      auto* x = static_cast<ExprSubLink*>(n);
      if (x->sub) {
        copy_in_place(x->sub->targets);
        x->sub->where = Copy_Expr(x->sub->where);
        x->sub->having = Copy_Expr(x->sub->having);
      }
      x->corr_outer = copy_list(x->corr_outer);
      x->lefts = copy_list(x->lefts);
      x->corr_cond = Copy_Expr(x->corr_cond);
      break;
    }
    case T_ExprCase: {
      auto* x = static_cast<ExprCase*>(n);
      x->whens = copy_list(x->whens);
      x->dflt = Copy_Expr(x->dflt);
      break;
    }
    case T_ExprWhen: {
      auto* x = static_cast<ExprWhen*>(n);
      x->cond = Copy_Expr(x->cond);
      x->result = Copy_Expr(x->result);
      break;
    }
    case T_ExprNvl: {
      auto* x = static_cast<ExprNvl*>(n);
      x->first = Copy_Expr(x->first);
      x->second = Copy_Expr(x->second);
      x->third = Copy_Expr(x->third);
      break;
    }
    case T_ExprIn: {
      auto* x = static_cast<ExprIn*>(n);
      x->arg = Copy_Expr(x->arg);
      x->items = copy_list(x->items);
      break;
    }
    case T_ExprVIn: {  // the value rows stay shared
      auto* x = static_cast<ExprVIn*>(n);
      x->row = copy_list(x->row);
      break;
    }
    case T_ExprGrouping: {
      auto* x = static_cast<ExprGrouping*>(n);
      x->arg = Copy_Expr(x->arg);
      break;
    }
    case T_ExprGroupingId: {
      auto* x = static_cast<ExprGroupingId*>(n);
      x->args = copy_list(x->args);
      break;
    }
    case T_ExprWindow: {  // a new ORDER BY list of the same items
      auto* x = static_cast<ExprWindow*>(n);
      x->arg = Copy_Expr(x->arg);
      x->partition = copy_list(x->partition);
      List* order = nullptr;
      for (List* c = x->order; c; c = lnext(c)) order = lappend(order, Copy_Expr(static_cast<Expr*>(lfirst(c))));
      x->order = order;
      break;
    }
    default: break;
  }
  return n;
}

Expr* dup_expr(MemCtx* ctx, Expr* e) {
  if (!e || expr_node_size(e->tag) == 0 || e->tag == T_ExprMSubAttr || e->tag == T_ExprIdxFilter ||
      e->tag == T_ExprCountStar)
    return e;
  return clone_head(ctx, e);
}
