// Aggregates and window functions.
#include "query/qv_parse_aggr.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "catalog/cata_aggr.h"
#include "catalog/cata_type.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "query/ident_names.h"
#include "query/qv_expr_traver.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_oper.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "types/conv_table.h"
#include "types/integer.h"
#include "types/qvvar.h"

namespace {

// COUNT is the one aggregate whose argument keeps its own type: register_aggr and
// parse_window_func both skip the argument cast for it.
bool is_count(const Aggre* a) { return !strcasecmp(a->name, "COUNT"); }

// An item's argument, cast to the aggregate's argument type at
// registration, against a new argument before that cast.
bool same_arg(Expr* stored, Expr* arg) {
  // Tried as it stands first, since a COUNT argument, or one already of the right type, was stored
  // without a cast.
  if (expr_equivalent(stored, arg)) return true;
  return stored->tag == T_ExprCast && expr_equivalent(static_cast<ExprCast*>(stored)->arg, arg);
}

// The block's aggregate of that name over an equal argument, or null.
AggrItem* find_item(Query* q, const Aggre* a, Expr* arg, int8_t distinct, bool no_star) {
  for (List* c = q->aggregates; c; c = lnext(c)) {
    auto* it = static_cast<AggrItem*>(lfirst(c));
    // DISTINCT is part of the identity: SUM(a) and SUM(DISTINCT a) get separate items.
    if (!name_matches(it->aggr->name, a->name) || it->distinct != distinct || !same_arg(it->arg, arg)) continue;
    if (no_star && it->star) continue;
    return it;
  }
  return nullptr;
}

// Visitor for contains_aggr_of, which tests for the answer 1. An aggregate owned by another block
// answers -1 like any other node, because to this block it is an outer value.
int8_t aggr_of_block(Expr* e, void* block, void*) {
  if (e->tag == T_ExprAggRef) {
    AggrItem* it = static_cast<ExprAggRef*>(e)->item;
    return it && it->owner == block ? 1 : -1;
  }
  return -1;
}

// The block an aggregate over `arg` belongs to: the innermost one, from q
// outwards, owning a column of the argument (an aggregate inside counts by
// its argument's columns); q when the argument reads no column.
Query* aggr_level(Query* q, Expr* arg) {
  // Inner blocks are tested first, so in a subquery SUM(outer.a) goes to the enclosing block,
  // while SUM(outer.a + inner.b) stays in the subquery.
  for (Query* b = q; b; b = b->parent)
    if (qry_expr_relevancy(b, arg) & REL_THIS_QRY) return b;
  return q;
}

// Makes the item and its single reference, linked both ways, so that a later find_item hit can
// hand back the same node. It does not look for duplicates: the caller must have run find_item on
// this block first.
Expr* register_aggr(Query* q, Aggre* a, Expr* arg, int8_t star, int8_t distinct) {
  if (!is_count(a)) {
    TType* t = get_type(a->arg_name);
    if (t && arg->type != t) arg = cast_expr(arg, t, -1);
  }
  auto* it = new_qnode<AggrItem>(T_AggrItem);
  it->arg = arg;
  it->star = star;
  it->distinct = distinct;
  it->aggr = a;
  it->owner = q;
  auto* ref = new_qnode<ExprAggRef>(T_ExprAggRef);
  ref->type = get_type(a->result_name);
  ref->typmod = -1;
  ref->item = it;
  it->ref = ref;
  q->aggregates = lappend(q->aggregates, it);
  return ref;
}

// The function may be missing altogether: strof prints nothing for a null node, so the message is
// then raised with an empty text.
[[noreturn]] void window_err(WindowNode* w) {
  qv_raise(ERR_ERROR, err::EXPR_ERR, strof(reinterpret_cast<Node*>(w->func)));
  throw_ex(ERR_ERROR, err::EXPR_ERR);
}

struct WinName {
  const char* name;
  int32_t kind;
};
// Real kinds start at 1, so a name not listed here leaves fkind at 0, which parse_window_func
// turns into WIN_AGGR.
constexpr WinName kWinNames[] = {
    {"ROW_NUMBER", WIN_ROW_NUMBER}, {"RANK", WIN_RANK},   {"DENSE_RANK", WIN_DENSE_RANK}, {"NTILE", WIN_NTILE},
    {"LEAD", WIN_LEAD},             {"LAG", WIN_LAG},     {"FIRST_VALUE", WIN_FIRST_VALUE},
    {"LAST_VALUE", WIN_LAST_VALUE},
};

// Reads the member of the value that matches the type's width. False, with *v untouched, for a
// non-constant, an absent value or a type that is not an integer.
bool int_value(const Expr* e, int64_t* v) {
  if (e->tag != T_ExprConst || !e->type) return false;
  const QVVar* x = var_deref(&static_cast<const ExprConst*>(e)->value);
  if (!var_present(x)) return false;
  switch (e->type->type_id) {
    case TYPE_TINYINT: *v = x->data.i1; return true;
    case TYPE_SMALLINT: *v = x->data.i2; return true;
    case TYPE_INTEGER: *v = x->data.i4; return true;
    case TYPE_BIGINT: *v = x->data.i8; return true;
    default: return false;
  }
}

// A constant argument cast to INTEGER, at least 1.
int32_t positive_const(WindowNode* w, Query* q, Node* raw) {
  Expr* e = parse_expr(q, raw);
  if (!e || e->tag != T_ExprConst) window_err(w);
  // After this cast the value fits 32 bits, so the narrowing at the end loses nothing. If the cast
  // does not yield a constant, int_value refuses it.
  if (e->type != SysTypeI4) e = cast_expr(e, SysTypeI4, -1);
  int64_t v = 0;
  if (!int_value(e, &v) || v < 1) window_err(w);
  return static_cast<int32_t>(v);
}

// A ROWS bound: a constant row count, or the expression kept for run time.
int32_t rows_bound(WindowNode* w, Query* q, Node* raw, Expr** expr) {
  if (raw->tag == T_ConstNode) {
    auto* c = reinterpret_cast<ConstNode*>(raw);
    // An untyped string bound such as '3' is marked INTEGER in the raw tree before parsing. The
    // name points to a literal, so it must not be written to or freed.
    if (c->val_kind == T_String && !c->type_name) c->type_name = const_cast<char*>("INTEGER");
  }
  Expr* e = parse_expr(q, raw);
  if (!e) window_err(w);
  // The 0 returned here is only a filler: a caller finds the real bound in *expr, and negating 0
  // for the opposite direction changes nothing.
  if (e->tag != T_ExprConst) {
    *expr = e;
    return 0;
  }
  // The constant as it was written: no cast to INTEGER first, which would
  // round 1.5 to a row count instead of refusing it.
  return get_rows_offset(e->type ? static_cast<TypeID>(e->type->type_id) : TYPE_NULL,
                         &static_cast<ExprConst*>(e)->value);
}

}  // namespace

bool contains_aggr_of(Expr* e, Query* q) { return traver_check_expr(e, aggr_of_block, q, nullptr) == 1; }

Expr* parse_aggr(Query* q, Aggre* a, Expr* arg, int8_t star, int8_t distinct) {
  QV_ASSERT(q && a && arg);
  // A star or a constant reads no column, so it belongs to the block it is written in.
  Query* level = star || arg->tag == T_ExprConst ? q : aggr_level(q, arg);
  // A block's own aggregate is computed per group: never one of its keys.
  if (level == q && q->phase == PHASE_GROUP) qv_raise(ERR_ERROR, err::AGGR_GRP_COND);
  // A repeated aggregate yields the same node: SUM(a) in the targets and again in HAVING share one
  // ExprAggRef and are computed once.
  if (AggrItem* it = find_item(q, a, arg, distinct, false)) return it->ref;
  if (level != q) {
    // An enclosing block's aggregate: computed per group of that block, an
    // outer value here.
    if (level->phase == PHASE_GROUP) qv_raise(ERR_ERROR, err::AGGR_GRP_COND);
    // The enclosing block's phase tells which of its clauses holds this subquery. FROM, WHERE and
    // hierarchy conditions come before grouping, so no aggregate of that block has a value there.
    if (level->phase == PHASE_FROM || level->phase == PHASE_WHERE || level->phase == PHASE_HIER)
      qv_raise(ERR_ERROR, err::WHERE_AGGR);
    if (AggrItem* it = find_item(level, a, arg, distinct, true)) return it->ref;
  }
  // Checked against the owning block only: an aggregate of a different block inside the argument
  // is allowed.
  if (contains_aggr_of(arg, level)) qv_raise(ERR_ERROR, err::AGGR_IN_AGGR, a->name);
  if (level == q && qry_expr_relevancy(q, arg) == REL_OUTER_QRY) return arg;
  return register_aggr(level, a, arg, star, distinct);
}

// The name picks the kind, each kind checks its own arguments, then partition, order and frame are
// filled in. The node joins q->windows only at the end, so a call that fails is not listed. Unlike
// parse_aggr, every call makes a new node.
Expr* parse_window_func(Query* q, Node* n) {
  QV_ASSERT(q && n && n->tag == T_WindowNode);
  auto* w = reinterpret_cast<WindowNode*>(n);
  Ident* f = w->func;
  if (!f || f->kind != IDENT_NAME || !f->name) window_err(w);
  Ident* call = f->next;
  // Only a plain name with at most one argument list passes; a qualified name, or anything after
  // the arguments, is refused.
  if (call && (call->kind != IDENT_ARGS || call->next)) window_err(w);
  List* args = call ? call->args : nullptr;
  int nargs = length(args);
  auto* e = new_qnode<ExprWindow>(T_ExprWindow);
  e->typmod = -1;
  for (const WinName& k : kWinNames)
    if (name_matches(f->name, k.name)) e->fkind = k.kind;
  if (!e->fkind) e->fkind = WIN_AGGR;
  bool ordered = w->order != nullptr;
  auto arg_at = [&](int i) { return static_cast<Node*>(nth(i, args)); };
  switch (e->fkind) {
    case WIN_ROW_NUMBER:
    case WIN_RANK:
    case WIN_DENSE_RANK:
      if (nargs) window_err(w);
      // Ranks compare rows by the ORDER BY keys, so they need one; ROW_NUMBER does not.
      if (e->fkind != WIN_ROW_NUMBER && !ordered) window_err(w);
      e->type = SysTypeI4;
      break;
    case WIN_NTILE:
      if (nargs != 1 || !ordered) window_err(w);
      e->int_arg = positive_const(w, q, arg_at(0));
      e->type = SysTypeI4;
      break;
    case WIN_LEAD:
    case WIN_LAG:
      if (nargs < 1 || nargs > 3) window_err(w);
      e->arg = parse_expr(q, arg_at(0));
      if (!e->arg) window_err(w);
      e->type = e->arg->type;
      e->typmod = e->arg->typmod;
      // LAG(x) looks one row away, LAG(x, 3) three.
      e->lag_offset = nargs > 1 ? positive_const(w, q, arg_at(1)) : 1;
      if (nargs > 2) {
        Expr* d = parse_expr(q, arg_at(2));
        if (!d || d->tag != T_ExprConst) window_err(w);
        // Brought to the type of the first argument, so that the function has one result type
        // whether or not the row exists.
        e->lag_default = cast_expr(d, e->type, -1);
      }
      break;
    case WIN_FIRST_VALUE:
    case WIN_LAST_VALUE:
      if (nargs != 1) window_err(w);
      e->arg = parse_expr(q, arg_at(0));
      if (!e->arg) window_err(w);
      e->type = e->arg->type;
      e->typmod = e->arg->typmod;
      break;
    default: {
      if (nargs != 1) window_err(w);
      e->arg = parse_expr(q, arg_at(0));
      if (!e->arg) window_err(w);
      Aggre* a = get_aggregate(f->name, e->arg->type);
      if (!a) window_err(w);
      if (!is_count(a)) {
        TType* t = get_type(a->arg_name);
        if (t && e->arg->type != t) e->arg = cast_expr(e->arg, t, -1);
      }
      e->aggr_no = a->number;
      // call cannot be null here: the one argument required above came from its list.
      e->distinct = call->distinct;
      e->type = get_type(a->result_name);
      break;
    }
  }
  for (List* c = w->partition; c; c = lnext(c)) {
    Expr* p = parse_expr(q, static_cast<Node*>(lfirst(c)));
    if (!p) window_err(w);
    e->partition = lappend(e->partition, p);
  }
  for (List* c = w->order; c; c = lnext(c)) {
    auto* s = static_cast<SortBy*>(lfirst(c));
    Expr* x = parse_expr(q, s->expr);
    if (!x) window_err(w);
    if (!x->type || !x->type->compare) qv_raise(ERR_ERROR, err::NO_COMP_FUNC, x->type ? x->type->name : "NULL");
    for (List* k = e->order; k; k = lnext(k)) {
      // Comparing pointers is enough because equal columns and operators of a block share one
      // node; ORDER BY a, a is refused.
      if (static_cast<SortItem*>(lfirst(k))->expr != x) continue;
      take_parse_pos(&s->h);
      const char* name = get_expr_name(x);
      qv_raise(ERR_ERROR, err::AGGR_REPEAT, *name ? name : strof(s->expr));
    }
    auto* item = new_qnode<SortItem>(T_SortItem);
    item->expr = x;
    item->dir = s->order_op && !strcmp(s->order_op, ">") ? -1 : 1;
    // Without an explicit NULLS clause the direction decides: nulls come first when descending and
    // last when ascending.
    item->nulls_first = static_cast<int8_t>(s->nulls_order == 1 ? 1 : s->nulls_order == 2 ? 0 : item->dir < 0);
    e->order = lappend(e->order, item);
  }

  int32_t fr = w->frame;
  e->frame_flags = fr;
  bool has_start = fr & (WIN_START_PREC | WIN_START_FOLL);
  bool has_end = fr & (WIN_END_PREC | WIN_END_FOLL);
  if (!(fr & (WIN_ROWS | WIN_RANGE))) {
    e->start = WIN_UNBOUNDED_PRECEDING;
    // Kinds from WIN_FIRST_VALUE up, aggregates included, stop at the current row when ordered;
    // the ranking kinds, LEAD and LAG, and all unordered windows, span the whole partition.
    e->end = ordered && e->fkind >= WIN_FIRST_VALUE ? 0 : WIN_UNBOUNDED_FOLLOWING;
    e->default_frame = ordered && e->fkind == WIN_AGGR;
  } else if (fr & WIN_ROWS) {
    // start counts rows before the current one and end rows after it, so a bound on the other side
    // is negative: 3 PRECEDING to 1 PRECEDING gives start 3 and end -1.
    e->start = w->start_off;
    e->end = w->end_off;
    if (has_start) {
      e->start = rows_bound(w, q, w->start_expr, &e->start_expr);
      if (fr & WIN_START_FOLL) e->start = -e->start;
    }
    if (has_end) {
      e->end = rows_bound(w, q, w->end_expr, &e->end_expr);
      if (fr & WIN_END_PREC) e->end = -e->end;
    }
  } else if (!ordered) {
    // An offset in RANGE is measured on the sort key, so without ORDER BY it is an error; the
    // frame is otherwise the whole partition.
    if (has_start || has_end) qv_raise(ERR_ERROR, err::WINDOW_5257);
    e->start = WIN_UNBOUNDED_PRECEDING;
    e->end = WIN_UNBOUNDED_FOLLOWING;
  } else {
    // The offset is added to or subtracted from a single key value, hence exactly one ORDER BY
    // item.
    if ((has_start || has_end) && length(w->order) != 1) qv_raise(ERR_ERROR, err::WINDOW_5257);
    auto* first = static_cast<SortItem*>(lfirst(e->order));
    bool desc = first->dir < 0;
    auto bound = [&](bool preceding, Node* raw) {
      Expr* off = parse_expr(q, raw);
      if (!off) window_err(w);
      // Preceding means smaller keys when ascending but larger ones when descending: for ORDER BY
      // a DESC, 5 PRECEDING becomes a + 5.
      return typed_oper(q, preceding != desc ? "-" : "+", first->expr, off, nullptr);
    };
    e->start = w->start_off < 0 ? w->start_off : 0;
    e->end = w->end_off < 0 ? w->end_off : 0;
    if (has_start) e->start_expr = bound(fr & WIN_START_PREC, w->start_expr);
    else e->start = w->start_off;
    if (has_end) e->end_expr = bound(fr & WIN_END_PREC, w->end_expr);
    else e->end = w->end_off;
  }
  q->windows = lappend(q->windows, e);
  return e;
}

// Absent values, negative counts and unusable numbers raise different errors; what returns is
// between 0 and 2147483647.
int32_t get_rows_offset(TypeID type, const QVVar* value) {
  const QVVar* v = value ? var_deref(value) : nullptr;
  if (!v || !var_present(v) || type == TYPE_NULL) qv_raise(ERR_ERROR, err::WINDOW_5259);
  int64_t n = 0;
  switch (type) {
    case TYPE_TINYINT:
    case TYPE_SMALLINT:
    case TYPE_INTEGER:
    case TYPE_BIGINT:
      // Read by stored length, so one call serves all four integer widths.
      n = int_of_width(var_bytes(v), static_cast<int>(var_len(v)));
      break;
    case TYPE_NUMERIC: {
      QVVar d{};
      if (!convert_data(const_cast<QVVar*>(v), TYPE_NUMERIC, &d, TYPE_DOUBLE, -1)) qv_raise(ERR_ERROR, err::WINDOW_FRAME);
      double x;
      memcpy(&x, var_bytes(&d), 8);
      var_release(&d);
      // The limit lies just below 2^63, about 9.22e18, so the conversion to int64_t further down
      // cannot overflow.
      if (std::fabs(x) >= 9.2e18) qv_raise(ERR_ERROR, err::DATA_LEN);
      // 2.0 passes as 2, while 1.5 is refused rather than rounded.
      if (x != std::trunc(x)) qv_raise(ERR_ERROR, err::WINDOW_FRAME);
      n = static_cast<int64_t>(x);
      break;
    }
    case TYPE_FLOAT:
    case TYPE_DOUBLE: {
      double x;
      // The stored length, not the type, tells a 4-byte float from an 8-byte double.
      if (var_len(v) == 4) {
        float fl;
        memcpy(&fl, var_bytes(v), 4);
        x = fl;
      } else {
        memcpy(&x, var_bytes(v), 8);
      }
      // Infinity, NaN and out-of-range values must be caught before the integer conversion, which
      // is undefined for them. Negative whole numbers pass here and get their own error at the
      // end.
      if (!std::isfinite(x) || x != std::trunc(x) || x > 2147483647.0 || x < -2147483648.0)
        qv_raise(ERR_ERROR, err::WINDOW_FRAME);
      n = static_cast<int64_t>(x);
      break;
    }
    default:
      qv_raise(ERR_ERROR, err::WINDOW_FRAME);
  }
  if (n > 2147483647) qv_raise(ERR_ERROR, err::WINDOW_FRAME);
  if (n < 0) qv_raise(ERR_ERROR, err::WINDOW_5258);
  return static_cast<int32_t>(n);
}
