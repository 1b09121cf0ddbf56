// Rights of analysed statements.
#include "query/qv_auth.h"

#include <utility>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_view.h"
#include "parser/obj_kinds.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "types/auth_check.h"

namespace {

enum : int32_t { ACT_READ = 0, ACT_INSERT = 1, ACT_UPDATE = 2, ACT_DELETE = 3 };
constexpr int32_t kColumnsPerObject = 1024;
constexpr int32_t kFirstCheckedView = 100;

// One object a statement touches and the columns it reads there.
struct ObjUse {
  int32_t db_id;
  int32_t obj_id;
  int32_t schema_id;
  int32_t owner_id;
  int32_t obj_type;  // OBJ_TABLE or OBJ_VIEW
  bool all_db_visible;
  const char* name;
  std::vector<int32_t> cols;
};

struct Collector {
  MemCtx* ctx;
  bool stored;
  std::vector<ObjUse> reads;

  AuthChk* leaf(int32_t action, int32_t obj, int32_t schema, int32_t owner, int32_t type) {
    auto* t = static_cast<AuthChk*>(mc_alloc0(ctx, sizeof(AuthChk)));
    t->action = action;
    t->obj_id = obj;
    t->schema_id = schema;
    t->owner_id = owner;
    t->obj_type = type;
    return t;
  }
  AuthChk* node(int32_t kind, AuthChk* a, AuthChk* b) {
    if (!a) return b;
    if (!b) return a;
    auto* t = static_cast<AuthChk*>(mc_alloc0(ctx, sizeof(AuthChk)));
    t->action = kind;
    t->left = a;
    t->right = b;
    return t;
  }
  AuthChk* all(AuthChk* a, AuthChk* b) { return node(AUTH_ALL_OF, a, b); }
  AuthChk* either(AuthChk* a, AuthChk* b) { return node(AUTH_EITHER, a, b); }
  AuthChk* db_right(int32_t action) { return leaf(action, 0, 0, 0, OBJ_TABLE); }

  // The object's right, or the database-wide one. No database-wide right
  // reaches the audit trail: its own check admits only auditors.
  AuthChk* object_right(const ObjUse& o, int32_t action) {
    AuthChk* own = leaf(action, o.obj_id, o.schema_id, o.owner_id, o.obj_type);
    if (o.obj_type == OBJ_TABLE && is_audit_trail(o.db_id, o.obj_id)) return own;
    return either(db_right(action), own);
  }
  // The column's right, or the object's, or the database-wide one.
  AuthChk* column_right(const ObjUse& o, int32_t col, int32_t action) {
    int32_t type = o.obj_type == OBJ_VIEW ? OBJ_VIEW_FIELD : OBJ_FIELD;
    // Session tables carry ids from the top of the range: the column id wraps
    // there (no grant names it) instead of overflowing.
    auto id = static_cast<int32_t>(static_cast<uint32_t>(o.obj_id) * kColumnsPerObject + static_cast<uint32_t>(col));
    return either(object_right(o, action), leaf(action, id, 0, 0, type));
  }

  ObjUse* use_of(Relation* r) {
    ObjUse o{};
    o.db_id = r->db_id;
    o.obj_id = r->obj_id;
    o.schema_id = r->schema_id;
    o.name = r->name;
    if (r->tag == T_RTable) {
      Table* t = static_cast<RTable*>(r)->table;
      // A session's local temporary table is its own: no right applies.
      if (!t || t->temp_type == 1) return nullptr;
      o.obj_type = OBJ_TABLE;
      o.db_id = t->db_id;
      o.obj_id = t->obj_id;
      o.schema_id = t->schema_id;
      o.owner_id = t->owner_id;
      o.all_db_visible = t->all_db_visible != 0;
      o.name = t->name;
    } else if (r->tag == T_RSubQry && r->is_view) {
      View* v = static_cast<RSubQry*>(r)->view;
      if (v) {
        o.db_id = v->db_id;
        o.obj_id = v->obj_id;
        o.schema_id = v->schema_id;
        o.owner_id = v->owner_id;
        o.name = v->name;
      }
      if (o.obj_id < kFirstCheckedView) return nullptr;
      o.obj_type = OBJ_VIEW;
    } else {
      return nullptr;
    }
    for (ObjUse& u : reads)
      if (u.db_id == o.db_id && u.obj_id == o.obj_id && u.obj_type == o.obj_type) return &u;
    if (stored && o.db_id != curr_thd()->db_id && !o.all_db_visible)
      qv_raise(ERR_ERROR, err::AUTH_OTHER_DB, o.name ? o.name : "");
    reads.push_back(o);
    return &reads.back();
  }

  // A relation read as a whole: its objects, through joins and FROM
  // subqueries (whose own reads are collected with them).
  void read_relation(Relation* r) {
    if (!r) return;
    switch (r->tag) {
      case T_RSubJoin:
        // The join condition was analysed in a block of its own.
        read_relation(static_cast<RSubJoin*>(r)->left);
        read_relation(static_cast<RSubJoin*>(r)->right);
        read_expr(r->join_cond);
        read_expr(r->filter);
        return;
      case T_RSetOp:
        read_relation(static_cast<RSetOp*>(r)->left);
        read_relation(static_cast<RSetOp*>(r)->right);
        return;
      case T_RSubQry:
        if (r->is_view) {
          use_of(r);
        } else if (Query* sub = static_cast<RSubQry*>(r)->query) {
          read_block(sub);
        }
        return;
      default:
        use_of(r);
        return;
    }
  }

  // A column read: of a table or view directly, of a join through every
  // column its source expression reads. Columns of FROM subqueries are
  // covered by the subquery's own reads.
  void read_column(ExprAttr* a) {
    Relation* r = a->rel;
    if (!r) return;
    if (r->tag == T_RSubJoin) {
      if (a->col >= 0 && a->col < r->ncols && r->cols[a->col]) read_expr(r->cols[a->col]->src);
      return;
    }
    if (r->tag == T_RSubQry && !r->is_view) return;
    ObjUse* u = use_of(r);
    if (u && a->col >= 0) {
      bool seen = false;
      for (int32_t c : u->cols) seen = seen || c == a->col;
      if (!seen) u->cols.push_back(a->col);
    }
  }

  static int8_t pick_column(Expr* e, void* self, void*) {
    auto* c = static_cast<Collector*>(self);
    if (e->tag == T_ExprAttr) c->read_column(static_cast<ExprAttr*>(e));
    if (e->tag == T_ExprSubLink) {
      if (Query* sub = static_cast<ExprSubLink*>(e)->sub) c->read_block(sub);
      return 0;
    }
    return 1;
  }
  void read_expr(Expr* e) {
    if (e) traver_expr(e, pick_column, this, nullptr);
  }

  // Everything a query block reads: FROM relations, every column reference
  // of the block, its subqueries and WITH items.
  void read_block(Query* q) {
    if (!q) return;
    for (List* l = q->withs; l; l = lnext(l)) read_relation(static_cast<Relation*>(lfirst(l)));
    if (q->setop) {
      read_relation(q->setop);
      return;
    }
    for (List* l = q->rels; l; l = lnext(l)) read_relation(static_cast<Relation*>(lfirst(l)));
    for (List* l = q->attrs; l; l = lnext(l)) read_column(static_cast<ExprAttr*>(lfirst(l)));
    for (List* l = q->sublinks; l; l = lnext(l))
      if (Query* sub = static_cast<ExprSubLink*>(lfirst(l))->sub) read_block(sub);
  }

  // The read rights collected so far, every one required.
  AuthChk* read_rights() {
    AuthChk* t = nullptr;
    for (const ObjUse& o : reads) {
      if (o.cols.empty()) {
        t = all(t, object_right(o, ACT_READ));
        continue;
      }
      for (int32_t c : o.cols) t = all(t, column_right(o, c, ACT_READ));
    }
    return t;
  }
};

// The written relation as an object (its own reads are not taken).
ObjUse written(Collector& c, Relation* r) {
  ObjUse o{};
  if (!r) return o;
  std::vector<ObjUse> saved;
  saved.swap(c.reads);
  ObjUse* u = c.use_of(r);
  if (u) o = *u;
  c.reads.swap(saved);
  return o;
}

}  // namespace

AuthChk* collect_access_auth(MemCtx* ctx, Query* q, bool stored) {
  if (!q) return nullptr;
  Collector c{ctx, stored, {}};
  AuthChk* write = nullptr;
  switch (q->kind) {
    case QRY_SELECT:
      c.read_block(q);
      break;
    case QRY_INSERT: {
      ObjUse o = written(c, q->target_rel);
      if (o.obj_type) write = c.object_right(o, ACT_INSERT);
      c.read_block(q->insert_query);
      for (List* l = q->sublinks; l; l = lnext(l))
        if (Query* sub = static_cast<ExprSubLink*>(lfirst(l))->sub) c.read_block(sub);
      for (List* l = q->returning; l; l = lnext(l)) c.read_expr(static_cast<Expr*>(lfirst(l)));
      break;
    }
    case QRY_UPDATE: {
      // Each assigned column needs UPDATE on it (or on its table).
      for (List* l = q->set_items; l; l = lnext(l)) {
        auto* it = static_cast<SetItem*>(lfirst(l));
        auto* a = it->target && it->target->tag == T_ExprAttr ? static_cast<ExprAttr*>(it->target) : nullptr;
        if (!a) continue;
        ObjUse o = written(c, a->rel);
        if (!o.obj_type) continue;
        write = c.all(write, a->col >= 0 ? c.column_right(o, a->col, ACT_UPDATE) : c.object_right(o, ACT_UPDATE));
        c.read_expr(it->value);
      }
      if (!q->set_items)
        for (List* l = q->update_rels; l; l = lnext(l)) {
          ObjUse o = written(c, static_cast<Relation*>(lfirst(l)));
          if (o.obj_type) write = c.all(write, c.object_right(o, ACT_UPDATE));
        }
      // What the statement reads: other FROM relations, WHERE, SET values,
      // RETURNING and subqueries.
      for (List* l = q->rels; l; l = lnext(l)) {
        auto* r = static_cast<Relation*>(lfirst(l));
        if (!member(r, q->update_rels) && r != q->target_rel) c.read_relation(r);
      }
      c.read_expr(q->where);
      c.read_expr(q->set_subquery);
      for (List* l = q->returning; l; l = lnext(l)) c.read_expr(static_cast<Expr*>(lfirst(l)));
      for (List* l = q->sublinks; l; l = lnext(l))
        if (Query* sub = static_cast<ExprSubLink*>(lfirst(l))->sub) c.read_block(sub);
      break;
    }
    case QRY_DELETE: {
      ObjUse o = written(c, q->target_rel);
      if (o.obj_type) write = c.object_right(o, ACT_DELETE);
      for (List* l = q->rels; l; l = lnext(l)) {
        auto* r = static_cast<Relation*>(lfirst(l));
        if (r != q->target_rel) c.read_relation(r);
      }
      c.read_expr(q->where);
      for (List* l = q->returning; l; l = lnext(l)) c.read_expr(static_cast<Expr*>(lfirst(l)));
      for (List* l = q->sublinks; l; l = lnext(l))
        if (Query* sub = static_cast<ExprSubLink*>(lfirst(l))->sub) c.read_block(sub);
      break;
    }
    default:
      return nullptr;
  }
  return c.all(write, c.read_rights());
}

namespace {

// The audit kind of a leaf's action on a table, view or sequence.
int32_t audit_kind_of(int32_t action) {
  switch (action) {
    case ACT_READ: return AUDIT_SELECT;
    case ACT_INSERT: return AUDIT_INSERT;
    case ACT_UPDATE: return AUDIT_UPDATE;
    case ACT_DELETE: return AUDIT_DELETE;
    default: return 0;
  }
}

// The audited uses of the tree, one per object and action, walked as
// check_auth_tree walks it.
void audit_access(const AuthChk* t, std::vector<AuditUse>& out) {
  for (; t; t = t->right) {
    if (is_auth_node(t)) {
      audit_access(t->left, out);
      continue;
    }
    int32_t kind = audit_kind_of(t->action);
    bool object = t->obj_type == OBJ_TABLE || t->obj_type == OBJ_VIEW || t->obj_type == OBJ_SEQUENCE;
    if (!kind || !object || t->obj_id <= 0) return;
    for (const AuditUse& u : out)
      if (u.obj_id == t->obj_id && u.kind == kind) return;
    out.push_back(AuditUse{kind, t->schema_id, t->obj_id, t->obj_type});
    return;
  }
}

}  // namespace

void check_access_auth(Query* q, std::vector<AuditUse>* uses, bool audit) {
  Thd* thd = curr_thd();
  AuthChk* t = collect_access_auth(curr_mem(), q, false);
  std::vector<AuditUse> mine;
  std::vector<AuditUse>& found = uses ? *uses : mine;
  if (uses || (audit && g_enable_audit)) audit_access(t, found);
  if (audit) audit_uses(found.data(), static_cast<int32_t>(found.size()));
  if (!check_auth_tree(t, thd->db_id, thd->user_id)) qv_raise(ERR_ERROR, err::NO_AUTH);
}
