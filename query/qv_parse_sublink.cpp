// Subqueries used as expressions.
#include "query/qv_parse_sublink.h"

#include <algorithm>
#include <cstring>

#include "catalog/cata_operator.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_select.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/qv_assert.h"
#include "server/stack_guard.h"
#include "types/conv_table.h"
#include "types/decimal.h"

namespace {

// Turns a raw subquery expression into an ExprSubLink and, in a later step, correlated ANY
// sublinks into EXISTS. parse_sublink analyses the nested block first, then the left operands in
// the enclosing block, and pairs operands with target columns by position, casting both sides so
// they compare. The casts overwrite the cells of both lists, so the subquery itself delivers the
// converted columns. rewrite_correlated_in needs an already analysed condition and edits its
// sublinks in place, moving those pairs into the subquery's WHERE.
int32_t rop_of(const char* op) {
  static const char* const ops[] = {"=", ">", "<", ">=", "<="};
  // The position plus one is the operator code, so ">=" at index 3 gives 4; the order must stay in
  // step with the ROP_ constants that to_exists tests.
  for (int i = 0; i < 5; ++i)
    if (op && !strcmp(op, ops[i])) return i + 1;
  return ROP_NE;
}

int32_t id_of(const Expr* e) { return e && e->type ? e->type->type_id : 0; }

// A side's scale in a NUMERIC comparison: its own when it has a modifier,
// else 6.
int side_scale(const Expr* e) { return e->typmod > 0 ? scale_of(e->typmod) : 6; }

// Both sides of one sublink comparison brought to their common type.
void align_pair(Query* sub, Expr*& l, Expr*& t) {
  TType* c = get_common_type(l->type, t->type);
  if (!c) qv_raise(ERR_ERROR, err::SUB_MISMATCH);
  if (!c->compare) qv_raise(ERR_ERROR, err::TYPE_NO_CMP_FUNC, c->name);
  // When either side has no conversion, both stay as they are and no error is raised here.
  if (!can_convert(l->type, c) || !can_convert(t->type, c)) return;
  if (c->type_id != TYPE_NUMERIC) {
    l = cast_expr(l, c, -1);
    t = cast_expr(sub, t, c, -1);
    return;
  }
  bool ln = id_of(l) == TYPE_NUMERIC, tn = id_of(t) == TYPE_NUMERIC;
  // The larger scale wins, so no digits are lost: NUMERIC(10,2) against a NUMERIC without modifier
  // gives max(2, 6) = 6, and only the left side is cast. A side that is not NUMERIC takes the
  // other's scale.
  int s = ln && tn ? std::max(side_scale(l), side_scale(t)) : ln ? side_scale(l) : tn ? side_scale(t) : 6;
  int32_t mod = make_prec_scale(38, s);
  if (!ln || side_scale(l) != s) l = cast_expr(l, c, mod);
  if (!tn || side_scale(t) != s) t = cast_expr(sub, t, c, mod);
}

List* parse_lefts(Query* q, List* raw) {
  List* out = nullptr;
  for (List* c = raw; c; c = lnext(c)) {
    // Operands belong to the enclosing block q, so their names resolve there and not in the
    // subquery.
    Expr* e = parse_expr(q, static_cast<Node*>(lfirst(c)));
    if (!e) qv_raise(ERR_ERROR, err::SUB_MISMATCH);
    out = lappend(out, e);
  }
  return out;
}

Expr* and_expr(Expr* a, Expr* b) {
  if (!a) return b;
  auto* n = new_qnode<ExprBool>(T_ExprAnd);
  n->opname = const_cast<char*>("AND");
  n->left = a;
  n->right = b;
  n->type = SysTypeBool;
  n->typmod = -1;
  return n;
}

// Whether x IN (subquery) may become EXISTS with x = target in the
// subquery's WHERE: the subquery reads an enclosing block and has no
// aggregates, and nothing in it depends on the rows its WHERE lets through
// (LIMIT, OFFSET, ROWNUM, a hierarchy, set operations).
bool exists_rewritable(const ExprSubLink* s) {
  const Query* sub = s->sub;
  // A negative limit means no LIMIT. The operator is not tested, so x > ANY (subquery) qualifies
  // just as IN does.
  return s->kind == SUBLK_ANY && sub->outer_refs && !sub->aggregates && sub->rels && !sub->setop &&
         sub->limit < 0 && !sub->offset && !sub->has_rownum && !sub->connect_by && !sub->windows;
}

// For x IN (SELECT y FROM t WHERE t.k = o.k) the subquery's WHERE becomes t.k = o.k AND x = y.
void to_exists(Query* q, ExprSubLink* s) {
  Query* sub = s->sub;
  const char* op = s->op == ROP_EQ ? "=" : s->op == ROP_GT ? ">" : s->op == ROP_LT ? "<" : s->op == ROP_GE ? ">=" : s->op == ROP_LE ? "<=" : "<>";
  List* t = sub->targets;
  for (List* c = s->lefts; c && t; c = lnext(c), t = lnext(t)) {
    auto* l = static_cast<Expr*>(lfirst(c));
    auto* r = static_cast<Expr*>(lfirst(t));
    // The operator is looked up by the operand types, and both sides are then cast to the types it
    // declares.
    Operator* o = get_operator(op, l->type, r->type);
    if (!o) qv_raise(ERR_ERROR, err::SUB_MISMATCH);
    auto* cmp = new_qnode<ExprOp>(T_ExprOp);
    cmp->opname = const_cast<char*>(o->name);
    cmp->left = cast_expr(l, o->left, -1);
    cmp->right = cast_expr(r, o->right, -1);
    cmp->op = o;
    cmp->type = SysTypeBool;
    cmp->typmod = -1;
    sub->where = and_expr(sub->where, cmp);
  }
  // The moved operands are expressions of q, so the subquery now reads q even if it referred only
  // to blocks further out before.
  if (!member(q, sub->outer_refs)) sub->outer_refs = lappend(sub->outer_refs, q);
  s->kind = SUBLK_EXISTS;
  // The operands now live in the subquery's WHERE; EXISTS compares nothing itself.
  s->lefts = nullptr;
  s->op = 0;
}

}  // namespace

Expr* parse_sublink(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_SubLinkNode);
  auto* raw = reinterpret_cast<SubLinkNode*>(n);
  if (!raw->subquery || raw->subquery->tag != T_SelectStmt) qv_raise(ERR_ERROR, err::SUBQRY_FAILED);
  auto* stmt = reinterpret_cast<SelectStmt*>(raw->subquery);
  int8_t mode = q ? q->mode : static_cast<int8_t>(QMODE_DIRECT);
  Query* sub = stmt->set_op ? parse_setop(q, stmt, mode, nullptr) : parse_select(q, stmt, mode, nullptr);
  if (!sub) qv_raise(ERR_ERROR, err::SUBQRY_FAILED);
  if (!sub->rels) qv_raise(ERR_ERROR, err::SUBQRY_NO_FROM);
  auto* s = new_qnode<ExprSubLink>(T_ExprSubLink);
  s->kind = raw->kind;
  s->sub = sub;
  s->type = SysTypeBool;
  s->typmod = -1;
  int width = length(sub->targets);
  switch (raw->kind) {
    case SUBLINK_EXISTS:
    case SUBLINK_UNIQUE: break;
    case SUBLINK_EXPR: {
      if (width != 1) qv_raise(ERR_ERROR, err::SUBQRY_ONE_VALUE);
      // A scalar subquery takes the type and modifier of its single column in place of the boolean
      // default.
      auto* t = static_cast<Expr*>(lfirst(sub->targets));
      s->type = t->type;
      s->typmod = t->typmod;
      break;
    }
    case SUBLINK_MATCH:
    case SUBLINK_ALL:
    case SUBLINK_ANY:
    case SUBLINK_ROW: {
      s->lefts = parse_lefts(q, raw->lexprs);
      // MATCH insists on equal counts; for the other kinds a set flag skips the check, and the
      // loop below stops at the shorter list.
      if ((raw->kind == SUBLINK_MATCH || !raw->flag) && length(s->lefts) != width)
        qv_raise(ERR_ERROR, err::SUB_MORE_FIELD);
      List* t = sub->targets;
      for (List* c = s->lefts; c && t; c = lnext(c), t = lnext(t)) {
        auto* l = static_cast<Expr*>(lfirst(c));
        auto* r = static_cast<Expr*>(lfirst(t));
        if (raw->kind == SUBLINK_MATCH) {
          TType* ct = get_common_type(l->type, r->type);
          if (!ct || !ct->compare) qv_raise(ERR_ERROR, err::SUB_MISMATCH);
          l = cast_expr(l, ct, -1);
          r = cast_expr(sub, r, ct, -1);
        } else {
          align_pair(sub, l, r);
        }
        // Writing back into the cells makes the casts part of s->lefts and sub->targets, where
        // to_exists later finds them.
        c->datum.ptr = l;
        t->datum.ptr = r;
      }
      if (raw->kind == SUBLINK_MATCH) s->match_code = raw->match;
      else s->op = rop_of(raw->opname);
      break;
    }
    default: qv_raise(ERR_ERROR, err::EXPR_KIND);
  }
  // Registered only after every check has passed; without an enclosing block there is no list to
  // join.
  if (q) q->sublinks = lappend(q->sublinks, s);
  return s;
}

// Descends through AND only, so a sublink under OR or NOT is left alone. The node keeps its
// identity, and q->sublinks stays valid.
void rewrite_correlated_in(Query* q, Expr* cond) {
  check_stack();
  if (!q || !cond) return;
  if (cond->tag == T_ExprAnd) {
    rewrite_correlated_in(q, static_cast<ExprBool*>(cond)->left);
    rewrite_correlated_in(q, static_cast<ExprBool*>(cond)->right);
    return;
  }
  if (cond->tag == T_ExprSubLink && exists_rewritable(static_cast<ExprSubLink*>(cond)))
    to_exists(q, static_cast<ExprSubLink*>(cond));
}
