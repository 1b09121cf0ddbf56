// Join paths of two inputs. Until hash and index joins are planned, every
// join is a nested loop; its row estimate uses the equi-join keys.
#include <algorithm>
#include <cstring>

#include "query/qv_nodes.h"
#include "query/qv_path.h"
#include "query/qv_plan_util.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/heap_table.h"

namespace {

// The relations under a path.
void pick_path_relations(Path* p, List** out) {
  if (!p) return;
  switch (p->tag) {
    case T_ScanPath: *out = lappend(*out, static_cast<ScanPath*>(p)->rel); break;
    case T_SubQryPath: *out = lappend(*out, static_cast<SubQryPath*>(p)->rel); break;
    case T_WithScanPath: *out = lappend(*out, static_cast<WithScanPath*>(p)->rel); break;
    case T_NestJoinPath:
    case T_HashJoinPath:
    case T_IdxJoinPath:
      pick_path_relations(path_second_input(p), out);
      pick_path_relations(path_first_input(p), out);
      break;
    case T_SubJoinPath: *out = lappend(*out, static_cast<SubJoinPath*>(p)->rel); break;
    case T_HashSublkPath: pick_path_relations(static_cast<HashSublkPath*>(p)->outer, out); break;
    case T_IdxSublkPath: pick_path_relations(static_cast<IdxSublkPath*>(p)->outer, out); break;
    default: break;
  }
}

List* narrow_exports(List* exports, Path* a, Path* b) {
  List* rels = nullptr;
  pick_path_relations(a, &rels);
  pick_path_relations(b, &rels);
  List* out = nullptr;
  for (List* c = exports; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!e || e->tag != T_ExprAttr || !member(static_cast<ExprAttr*>(e)->rel, rels) || member(e, out)) continue;
    out = lappend(out, e);
  }
  return out;
}

bool is_eq(Expr* e) {
  return e && e->tag == T_ExprOp && static_cast<ExprOp*>(e)->opname && strcmp(static_cast<ExprOp*>(e)->opname, "=") == 0;
}

// Equi-join keys of the conditions: the operand of a's side to ka, of b's
// side to kb.
void get_join_keys(List* conds, Path* a, Path* b, List** ka, List** kb) {
  for (List* c = conds; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!is_eq(e)) continue;
    auto* o = static_cast<ExprOp*>(e);
    if (is_path_expr(a, o->left) && is_path_expr(b, o->right) && !is_path_expr(b, o->left) &&
        !is_path_expr(a, o->right)) {
      *ka = lappend(*ka, o->left);
      *kb = lappend(*kb, o->right);
    } else if (is_path_expr(a, o->right) && is_path_expr(b, o->left) && !is_path_expr(b, o->right) &&
               !is_path_expr(a, o->left)) {
      *ka = lappend(*ka, o->right);
      *kb = lappend(*kb, o->left);
    }
  }
}

// The table column a key expression stands for.
ExprAttr* key_base_attr(Expr* e) {
  if (!e || e->tag != T_ExprAttr) return nullptr;
  auto* a = static_cast<ExprAttr*>(e);
  if (a->rel && a->rel->tag == T_RTable) return a;
  return get_under_attr(a->rel, a->col);
}

NestJoinPath* make_nest_join_path(Path* a, Path* b, List* exports, int32_t jtype) {
  Path* o = a;
  Path* n = b;
  if (jtype == JOIN_RIGHT) {
    o = b;
    n = a;
    jtype = JOIN_LEFT;
  }
  auto* p = reinterpret_cast<NestJoinPath*>(newNode(static_cast<int>(sizeof(NestJoinPath)), T_NestJoinPath));
  p->join_type = jtype;
  p->outer = o;
  p->inner = n;
  p->rels = bm_union(a->rels, b->rels);
  p->used = bm_union(a->used, b->used);
  p->exports = exports;
  // An input estimated at no rows costs its run alone per row.
  p->startup = o->startup + n->startup + (o->rows > 0 ? o->run / o->rows : o->run);
  p->run = o->rows * n->rows + o->run;
  return p;
}

// Rows of the join of a and b on the keys of the smaller input.
void estimate_rows(Path* j, Path* a, Path* b, List* ka, List* kb, int32_t jtype) {
  List* keys = a->rows < b->rows ? ka : kb;
  double e = 1;
  for (List* c = keys; c; c = lnext(c)) {
    ExprAttr* col = key_base_attr(static_cast<Expr*>(lfirst(c)));
    if (!col) continue;
    Table* t = static_cast<RTable*>(col->rel)->table;
    if (!t) continue;
    if (col->eq_sel <= 0) col->eq_sel = get_field_select_rate(t, col->col, nullptr);
    uint16_t id = attr_ref_id(col);
    if (id <= 127) {
      if (bm_test(j->used, id)) continue;
      bm_set(j->used, id);
    }
    e *= col->eq_sel;
  }
  j->rows = std::max(a->rows * b->rows * e, 2.0);
  if (jtype == JOIN_LEFT) j->rows = a->rows;
  else if (jtype == JOIN_RIGHT) j->rows = b->rows;
}

Expr* and_all(List* conds) {
  Expr* r = nullptr;
  for (List* c = conds; c; c = lnext(c)) r = make_and_expr(r, static_cast<Expr*>(lfirst(c)));
  return r;
}

}  // namespace

Path* path_join(MemCtx*, Query*, Path* a, Path* b, List* conds, int32_t jtype, List* exports,
                bool restrict_exports) {
  if (!a || !b) return nullptr;
  if (restrict_exports) exports = narrow_exports(exports, a, b);
  List *ka = nullptr, *kb = nullptr;
  get_join_keys(conds, a, b, &ka, &kb);
  NestJoinPath* p = make_nest_join_path(a, b, exports, jtype);
  p->join_cond = and_all(conds);
  estimate_rows(p, a, b, ka, kb, jtype);
  return p;
}

PathPair* path_join2(MemCtx* ctx, Query* q, PathPair* a, PathPair* b, List* conds, int32_t jtype, List* exports) {
  Path* f = path_join(ctx, q, a->first, b->first, conds, jtype, exports, true);
  if (!f) return nullptr;
  auto* pp = static_cast<PathPair*>(mc_alloc0(curr_mem(), sizeof(PathPair)));
  pp->first = f;
  pp->second = f;
  return pp;
}
