// Conversions of analysed expressions and CAST.
#include "query/qv_parse_cast.h"

#include <cstring>

#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_expr.h"
#include "query/qv_pool_index.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/qv_assert.h"
#include "types/conv_table.h"

namespace {

int32_t type_id(const TType* t) { return t ? t->type_id : 0; }

bool is_lob(const TType* t) { return t && t->lob_flag; }

// Whether e must be converted to be seen as (t, typmod).
bool needs_cast(Expr* e, TType* t, int32_t typmod) {
  TType* s = e->type;
  if (t->type_id == TYPE_BINARY && !is_lob(s)) return false;
  if (t->type_id == TYPE_BLOB && is_lob(s)) return false;
  if (s == t || (s->type_id == t->type_id && s->type_id < TYPE_UDT_FIRST) || is_same_type(s, t)) {
    if (typmod <= 0 || typmod == e->typmod) return false;
    // Widening a character value needs no node; shortening one of unlimited
    // length does.
    if (t->type_id == TYPE_CHAR && e->typmod > 0 && typmod > e->typmod) return false;
    return true;
  }
  if (t->type_id == s->base_type_id) return typmod > 0 && typmod != e->typmod;
  return true;
}

// The conversion node over e, evaluated at run time.
Expr* cast_node(Expr* e, TType* t, int32_t typmod) {
  auto* c = new_qnode<ExprCast>(T_ExprCast);
  c->name = e->name;
  c->type = t;
  c->typmod = typmod;
  c->arg = e;
  return c;
}

Expr* make_expr_cast(Expr* e, TType* t, int32_t typmod) {
  TType* s = e->type;
  switch (e->tag) {
    case T_ExprConst: {
      auto* from = static_cast<ExprConst*>(e);
      auto* c = new_qnode<ExprConst>(T_ExprConst);
      if (!convert_data(&from->value, s->type_id, &c->value, t->type_id, typmod))
        qv_raise(ERR_ERROR, err::TYPE_CONVER, s->name, t->name);
      c->name = from->name;
      c->type = t;
      c->typmod = typmod;
      c->flags = from->flags;
      return c;
    }
    case T_ExprParam: {
      auto* p = new_qnode<ExprParam>(T_ExprParam);
      memcpy(p, e, sizeof(ExprParam));
      p->type = t;
      return p;
    }
    case T_ExprSubLink: {
      // Only an uncorrelated scalar subquery takes the conversion into its
      // value. A correlated one may be planned as a lookup built over rows
      // no outer row asks for, where the conversion could fail for nothing.
      auto* s_link = static_cast<ExprSubLink*>(e);
      if (s_link->kind != SUBLK_EXPR || !s_link->sub || (qry_expr_relevancy(s_link->sub, s_link) & REL_OUTER_QRY))
        return cast_node(e, t, typmod);
      if (s_link->sub && s_link->sub->targets) {
        List* first = s_link->sub->targets;
        first->datum.ptr = make_expr_cast(static_cast<Expr*>(lfirst(first)), t, typmod);
      }
      s_link->type = t;
      s_link->typmod = typmod;
      return s_link;
    }
    default: return cast_node(e, t, typmod);
  }
}

// Untyped NULL or parameter: typed in place. True when done.
bool type_in_place(Expr* e, TType* t, int32_t typmod) {
  if (type_id(e->type) != TYPE_NULL) return false;
  e->type = t;
  if (typmod > 0 && e->typmod <= 0) e->typmod = typmod;
  return true;
}

void check_convertible(Expr* e, TType* t) {
  // A stored object or VARRAY type converts to nothing but itself.
  bool stored = is_stored_type(e->type) || is_stored_type(t);
  if ((stored && !is_same_type(e->type, t)) || !can_convert(e->type, t))
    qv_raise(ERR_ERROR, err::TYPE_CONVER, e->type->name, t->name);
}

// The operands of the date difference CAST(a - b AS INTERVAL YEAR | MONTH |
// YEAR TO MONTH) when either is temporal: the month-difference operator over
// the two seen as DATETIME (or DATETIME WITH TIME ZONE).
Expr* month_difference(Query* q, OpNode* o, TType* target) {
  Expr* l = parse_expr(q, o->lexpr);
  Expr* r = parse_expr(q, o->rexpr);
  auto temporal = [](const Expr* e) {
    return e && e->type && e->type->type_id >= TYPE_DATE && e->type->type_id <= TYPE_DATETIMEZ;
  };
  if (!temporal(l) && !temporal(r)) return nullptr;
  bool zoned = l->type->type_id == TYPE_DATETIMEZ || r->type->type_id == TYPE_DATETIMEZ;
  TType* dt = zoned ? SysTypeDtz : SysTypeDt;
  l = cast_expr(l, dt, -1);
  r = cast_expr(r, dt, -1);
  // The registry holds one "-" per result type for these operands; the
  // target picks it.
  Operator* op = nullptr;
  for (int i = 1; i <= buildin_op_count() && !op; ++i) {
    Operator* c = get_operator(i);
    if (!strcmp(c->name, "-") && c->left == dt && c->right == dt && c->result == target) op = c;
  }
  if (!op) qv_raise(ERR_ERROR, err::OP_NO_EXIST, dt->name, "-", dt->name);
  auto* e = new_qnode<ExprOp>(T_ExprOp);
  e->opname = const_cast<char*>("-");
  e->left = l;
  e->right = r;
  e->op = op;
  e->type = op->result;
  return e;
}

}  // namespace

Expr* cast_expr(Expr* e, TType* t, int32_t typmod) {
  QV_ASSERT(e && e->type && t);
  if (type_in_place(e, t, typmod) || !needs_cast(e, t, typmod)) return e;
  check_convertible(e, t);
  return make_expr_cast(e, t, typmod);
}

Expr* cast_expr(Query* q, Expr* e, TType* t, int32_t typmod) {
  if (!q) return cast_expr(e, t, typmod);
  QV_ASSERT(e && e->type && t);
  if (type_in_place(e, t, typmod) || !needs_cast(e, t, typmod)) return e;
  check_convertible(e, t);
  struct Sought {
    const Expr* arg;
    const TType* type;
    int32_t typmod;
  } sought{e, t, typmod};
  auto match = [](const Expr* k, const void* a) {
    auto* s = static_cast<const Sought*>(a);
    return k->tag == T_ExprCast && static_cast<const ExprCast*>(k)->arg == s->arg && k->type == s->type &&
           k->typmod == s->typmod;
  };
  if (Expr* found = pool_find(q, pool_cast_key(e, t, typmod), match, &sought)) return found;
  Expr* r = make_expr_cast(e, t, typmod);
  q->pool = lappend(q->pool, r);
  return r;
}

Expr* cast_to_formal(Query* q, Expr* e, TType* t, int32_t typmod) {
  bool untyped = type_id(e->type) == TYPE_NULL;
  Expr* r = cast_expr(q, e, t, typmod);
  if (r->tag != T_ExprParam || typmod <= 0 || (r == e && !untyped)) return r;
  Expr* shaped = cast_node(r, t, typmod);
  if (q) q->pool = lappend(q->pool, shaped);
  return shaped;
}

Expr* parse_typecast(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_TypeCast);
  auto* c = reinterpret_cast<TypeCast*>(n);
  const char* name = c->type && c->type->name ? c->type->name : "";
  TType* t = c->type ? c->type->resolved : nullptr;
  if (!t) t = get_type(name);
  if (!t) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, name);
  int32_t typmod = c->type->typmod;
  if ((t->type_id == TYPE_INTERVAL_Y || t->type_id == TYPE_INTERVAL_Y2M || t->type_id == TYPE_INTERVAL_MON) &&
      c->expr && c->expr->tag == T_OpNode) {
    auto* o = reinterpret_cast<OpNode*>(c->expr);
    if (o->kind == OP_OPER && o->opname && !strcmp(o->opname, "-") && o->lexpr && o->rexpr)
      if (Expr* e = month_difference(q, o, t)) return e;
  }
  Expr* e = parse_expr(q, c->expr);
  if (e->tag != T_ExprConst) return cast_expr(e, t, typmod);
  // A constant whose value does not convert is converted, and fails, at
  // run time.
  if (type_in_place(e, t, typmod) || !needs_cast(e, t, typmod)) return e;
  check_convertible(e, t);
  Expr* r = nullptr;
  if (fold_or_defer([&] { r = make_expr_cast(e, t, typmod); })) return r;
  return cast_node(e, t, typmod);
}
