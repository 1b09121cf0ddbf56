// The "(+)" outer-join mark of a WHERE comparison turned into outer-join
// relations of the block's FROM list.
#include "query/qv_parse_orajoin.h"

#include <initializer_list>

#include "parser/exp_nodes.h"
#include "query/ident_names.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_oper.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"

namespace {

[[noreturn]] void join_err() {
  qv_raise(ERR_ERROR, err::OUTER_JOIN_EXPR);
  throw_ex(ERR_ERROR, err::OUTER_JOIN_EXPR);
}

bool is_attr(const Expr* e) { return e && e->tag == T_ExprAttr; }
bool is_const(const Expr* e) { return e && e->tag == T_ExprConst; }
Relation* rel_of(const Expr* e) { return static_cast<const ExprAttr*>(e)->rel; }

// The block's column reference of (relation, column), made at the front of
// attrs when absent.
Expr* attr_of(Query* q, Relation* r, int32_t col, bool at_front) {
  for (List* c = q->attrs; c; c = lnext(c)) {
    auto* a = static_cast<ExprAttr*>(lfirst(c));
    if (a->rel == r && a->col == col && a->row_mode == ROW_PLAIN) return a;
  }
  ExprAttr* a = make_expr_attr(nullptr, r, col);
  a->owner = q->owner;
  q->attrs = at_front ? lcons(a, q->attrs) : lappend(q->attrs, a);
  return a;
}

Expr* and_expr(Expr* a, Expr* b) {
  if (!a) return b;
  if (!b) return a;
  auto* n = new_qnode<ExprBool>(T_ExprAnd);
  n->opname = const_cast<char*>("AND");
  n->left = a;
  n->right = b;
  n->type = SysTypeBool;
  n->typmod = -1;
  return n;
}

// The comparison over aligned operands, shared with the pool when `share`.
Expr* join_cmp(Query* q, const char* op, Expr* l, Expr* r, bool share) {
  unify_operand_dtype(q, l, r);
  if (ExprOp* found = find_parsed_op(q, op, l, r, nullptr)) {
    if (!share) join_err();
    return found;
  }
  return make_expr_op(op, l, r, nullptr);
}

struct Redirect {
  Query* q;
  RSubJoin* j;
};

Expr* redir_cb(Expr* e, void* a, void*) {
  auto* r = static_cast<Redirect*>(a);
  return redir_ora_join_expr(e, r->q, r->j);
}

Expr* base_cb(Expr* e, void* from, void* to) { return redir_ora_join_base_expr(e, static_cast<Expr*>(from), static_cast<Expr*>(to)); }

// A new outer join of two FROM relations on `cond`; earlier expressions of
// the block are redirected to its columns.
void new_join(Query* q, int32_t mark, Relation* lr, Relation* rr, Expr* cond, int pool_len) {
  auto* j = new_qnode<RSubJoin>(T_RSubJoin);
  j->op_kind = mark;
  j->left = lr;
  j->right = rr;
  j->join_cond = cond;
  j->ncols = lr->ncols + rr->ncols;
  j->cols = static_cast<RColumn**>(mc_alloc0(curr_mem(), sizeof(RColumn*) * (j->ncols ? j->ncols : 1)));
  int32_t k = 0;
  for (Relation* m : {lr, rr}) {
    for (int32_t i = 0; i < m->ncols; ++i) {
      Expr* e = attr_of(q, m, i, false);
      auto* c = new_qnode<RColumn>(T_RColumn);
      c->name = const_cast<char*>(get_expr_name(e));
      c->src = e;
      c->type = e->type;
      c->typmod = e->typmod;
      c->base = get_orig_expr(e);
      c->hidden = m->cols[i]->hidden;
      j->cols[k++] = c;
    }
  }
  q->rels = lappend(q->rels, j);
  Redirect r{q, j};
  for (List* c = q->targets; c; c = lnext(c)) c->datum.ptr = traver_modify_expr(static_cast<Expr*>(lfirst(c)), redir_cb, &r, nullptr);
  int i = 0;
  for (List* c = q->pool; c && i < pool_len; c = lnext(c), ++i)
    c->datum.ptr = traver_modify_expr(static_cast<Expr*>(lfirst(c)), redir_cb, &r, nullptr);
}

// The relation of the column expression a join's entry holds, or null.
Relation* depended_rel(const Expr* e) { return is_attr(e) ? rel_of(e) : nullptr; }

Expr* member_col(Relation* j, const Expr* a) {
  int32_t col = static_cast<const ExprAttr*>(a)->col;
  if (col < 0 || col >= j->ncols) join_err();
  return j->cols[col]->src;
}

// Column references of block q inside e.
struct Picked {
  Query* q;
  List* attrs;
};

int8_t pick_cb(Expr* e, void* a, void*) {
  auto* p = static_cast<Picked*>(a);
  if (e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->owner == p->q->owner && !member(e, p->attrs))
    p->attrs = lappend(p->attrs, e);
  return 1;
}

List* pick_fields(Query* q, Expr* e) {
  Picked p{q, nullptr};
  traver_expr(e, pick_cb, &p, nullptr);
  return p.attrs;
}

// Two sides of one existing join: the condition joins its ON.
void same_join(Query* q, const char* op, int32_t mark, Expr* l, Expr* r, Expr* cl, Expr* cr, bool strict_kind) {
  Relation* jr = rel_of(cl);
  if (jr->tag != T_RSubJoin) join_err();
  auto* j = static_cast<RSubJoin*>(jr);
  Expr* el = member_col(j, cl);
  Expr* er = member_col(j, cr);
  Relation* dl = depended_rel(el);
  Relation* dr = depended_rel(er);
  if (!dl || !dr || dl == dr) join_err();
  if ((dl != j->left && dl != j->right) || (dr != j->left && dr != j->right)) join_err();
  if (strict_kind ? j->op_kind != mark : (j->op_kind != mark && dl != j->right)) join_err();
  if (l == cl) l = el;
  else l = traver_modify_expr(l, base_cb, cl, el);
  if (r == cr) r = er;
  else r = traver_modify_expr(r, base_cb, cr, er);
  j->join_cond = and_expr(j->join_cond, join_cmp(q, op, l, r, true));
}

// A column of a join against a constant: into the ON condition when the
// column is of the optional side, else into the join's filter.
void join_with_const(Query* q, const char* op, Expr* col, Expr* k, bool col_left) {
  Relation* jr = rel_of(col);
  if (jr->tag != T_RSubJoin) join_err();
  Expr* e = member_col(jr, col);
  Relation* d = depended_rel(e);
  while (d && d->tag == T_RSubJoin) {
    jr = d;
    e = member_col(jr, e);
    d = depended_rel(e);
  }
  auto* j = static_cast<RSubJoin*>(jr);
  // A constant on the left compares with the outer join's column as written.
  Expr* cond = col_left ? join_cmp(q, op, e, k, true) : join_cmp(q, op, k, col, true);
  bool optional = (j->op_kind == JOIN_LEFT && d == j->right) || (j->op_kind == JOIN_RIGHT && d == j->left);
  if (optional) j->join_cond = and_expr(j->join_cond, cond);
  else j->filter = and_expr(j->filter, cond);
}

}  // namespace

Expr* parse_ora_join(Query* q, Node* n) {
  QV_ASSERT(n && n->tag == T_OpNode);
  auto* o = reinterpret_cast<OpNode*>(n);
  // Only a WHERE clause turns into joins: elsewhere the predicate would
  // vanish from its expression.
  if (!q || q->phase != PHASE_WHERE) join_err();
  int pool_len = length(q->pool);
  Expr* l = parse_expr(q, o->lexpr);
  Expr* r = parse_expr(q, o->rexpr);
  if (!l || !r) join_err();
  int32_t mark = o->outer_join;
  const char* op = o->opname;
  if (is_attr(l) && is_attr(r)) {
    if (rel_of(l) != rel_of(r)) {
      Relation* lr = rel_of(l);
      Relation* rr = rel_of(r);
      if (!member(lr, q->rels) || !member(rr, q->rels)) join_err();
      q->rels = lremove(rr, lremove(lr, q->rels));
      Expr* cond = join_cmp(q, op, l, r, false);
      new_join(q, mark, lr, rr, cond, pool_len);
    } else {
      same_join(q, op, mark, l, r, l, r, false);
    }
    return nullptr;
  }
  if (is_attr(l) && is_const(r)) {
    join_with_const(q, op, l, r, true);
    return nullptr;
  }
  if (is_const(l) && is_attr(r)) {
    join_with_const(q, op, r, l, false);
    return nullptr;
  }
  List* lc = pick_fields(q, l);
  List* rc = pick_fields(q, r);
  if (length(lc) != 1 || length(rc) != 1) join_err();
  auto* c1 = static_cast<Expr*>(lfirst(lc));
  auto* c2 = static_cast<Expr*>(lfirst(rc));
  Relation* r1 = rel_of(c1);
  Relation* r2 = rel_of(c2);
  if (r1 != r2) {
    if (!member(r1, q->rels) || !member(r2, q->rels)) join_err();
    q->rels = lremove(r2, lremove(r1, q->rels));
    Expr* cond = join_cmp(q, op, l, r, false);
    new_join(q, mark, r1, r2, cond, pool_len);
  } else {
    same_join(q, op, mark, l, r, c1, c2, true);
  }
  return nullptr;
}

Expr* redir_ora_join_expr(Expr* e, Query* q, RSubJoin* j) {
  if (!is_attr(e)) return e;
  auto* a = static_cast<ExprAttr*>(e);
  if (a->rel != j->left && a->rel != j->right) return e;
  for (int32_t i = 0; i < j->ncols; ++i)
    if (j->cols[i]->src == e) return attr_of(q, j, i, true);
  return e;
}

Expr* redir_ora_join_base_expr(Expr* e, Expr* from, Expr* to) { return e == from ? to : e; }
