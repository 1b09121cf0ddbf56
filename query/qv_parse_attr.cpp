// Column and identifier resolution: the relation search with its match
// preferences, the sharing of one ExprAttr per column of a block, the order
// of interpretations of a dotted identifier and the outer references.
#include "query/qv_parse_attr.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_table.h"
#include "catalog/cata_type.h"
#include "catalog/cata_view.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "query/func_table.h"
#include "query/ident_names.h"
#include "query/qv_expr_traver.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_func.h"
#include "query/qv_parse_param.h"
#include "query/qv_parse_select.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "text/charset.h"
#include "types/auth_check.h"
#include "types/type_ids.h"

namespace {

void clear_recorded() {
  Thd* thd = curr_thd();
  if (thd->err_level > ERR_NOTICE) {
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  }
}

const char* visible(const RColumn* c) { return c->vname ? c->vname : c->name; }

void char_sets(ExprAttr* a, const Table* t) {
  if (!a->type || (a->type->type_id != TYPE_CHAR && a->type->type_id != TYPE_CLOB)) return;
  a->tab_cset = static_cast<int32_t>(t->charset_id);
  const CharSet* cs = curr_thd()->cset;
  a->sess_cset = cs ? static_cast<int32_t>(cs->registry_id) : 0;
}

void register_attr(Query* q, ExprAttr* a) {
  a->owner = q->owner;
  q->attrs = lcons(a, q->attrs);
}

// NEW and OLD rows of a trigger body; null for another qualifier.
Expr* trigger_row_attr(Query* q, const char* qual, const char* col) {
  Thd* thd = curr_thd();
  bool is_new = name_matches(qual, "NEW") || name_matches(qual, thd->trig_new_alias);
  bool is_old = !is_new && (name_matches(qual, "OLD") || name_matches(qual, thd->trig_old_alias));
  if (!is_new && !is_old) return nullptr;
  Table* t = thd->trig_table;
  if (!t) qv_raise(ERR_ERROR, err::NEW_OLD_NOT_HERE);
  int fno = get_field_no(t, col);
  if (fno < 0) qv_raise(ERR_ERROR, err::REL_NO_COLUMN, qual, col);
  if (is_old) const_cast<Field*>(&t->fields[fno])->old_read = 1;
  ExprAttr* a = make_expr_attr(q, t, fno, is_new ? ROW_NEW : ROW_OLD);
  q->attrs = lcons(a, q->attrs);
  return a;
}

// Candidate of one relation in the unqualified or base-expression scan.
struct Cand {
  int32_t col = -1;
  int pref = 0;
};

// Step 3 of the relation search: the columns of r scanned in order. Matches
// that do not end the scan count as second matches unless better. A visible
// name that two columns have (the two members of a join, a subquery's two
// outputs) is ambiguous too, so a name match goes on looking for a second.
// `probe` raises nothing.
Cand scan_columns(Relation* r, int32_t schema, const char* qual, const char* col, bool probe) {
  Cand best;
  bool by_visible = false;  // the name match was by the visible name
  for (int32_t i = 0; i < r->ncols; ++i) {
    RColumn* c = r->cols[i];
    int pref = 0;
    bool ends = false;
    bool by_name = !qual && (!schema || r->schema_id == schema) && (name_matches(col, c->vname) || name_matches(col, c->name));
    if (best.pref == 3) {
      if (by_visible && !probe && name_matches(col, visible(c))) raise_name_err(qual, col);
      continue;
    }
    if (by_name) {
      pref = 3;
      by_visible = name_matches(col, visible(c));
    } else if (c->base && c->base->tag == T_ExprAttr) {
      auto* ia = static_cast<ExprAttr*>(c->base);
      Relation* r2 = ia->rel;
      if (r2 && (!schema || r2->schema_id == schema)) {
        const char* in_vis = ia->col >= 0 ? r2->cols[ia->col]->vname : ia->name;
        const char* in_own = ia->col >= 0 ? r2->cols[ia->col]->name : ia->col_name;
        if (qual) {
          if ((r2->alias && name_matches(qual, r2->alias) && name_matches(col, in_vis)) ||
              (!r2->alias && name_matches(qual, r2->name) && name_matches(col, in_own))) {
            pref = 4;
            ends = true;
          } else if (r2->alias && name_matches(qual, r2->name) && name_matches(col, in_own)) {
            pref = 5;
          }
        } else if (name_matches(col, in_vis)) {
          pref = 6;
          ends = true;
        } else if (name_matches(col, in_own)) {
          pref = 6;
        }
      }
    }
    if (!pref) continue;
    if (!best.pref || pref < best.pref) {
      best = {i, pref};
    } else if (!probe) {
      raise_name_err(qual, col);
    }
    if (ends) break;
  }
  return best;
}

// The relation search of one block (without the select list): the relation
// and column the name denotes with its preference, 1 for a relation named
// by its alias or by the name of a relation without alias. `probe` raises
// nothing.
struct Found {
  Relation* rel = nullptr;
  Cand cand;
};

Found search_rels(Query* q, int32_t schema, const char* qual, const char* col, bool probe) {
  Found best;
  for (List* c = q->rels; c; c = lnext(c)) {
    auto* r = static_cast<Relation*>(lfirst(c));
    bool schema_ok = !schema || r->schema_id == schema;
    Cand got;
    if (qual && schema_ok && name_matches(qual, r->alias)) {
      for (int32_t i = 0; i < r->ncols; ++i)
        if (name_matches(col, visible(r->cols[i]))) return {r, {i, 1}};
      continue;
    }
    if (qual && schema_ok && name_matches(qual, r->name)) {
      int32_t i = 0;
      while (i < r->ncols && !name_matches(col, r->cols[i]->name)) ++i;
      if (i == r->ncols) continue;
      if (!r->alias) return {r, {i, 1}};
      got = {i, 2};
    } else {
      got = scan_columns(r, schema, qual, col, probe);
    }
    if (!got.pref) continue;
    if (!best.rel || got.pref < best.cand.pref) {
      best = {r, got};
    } else if (got.pref == best.cand.pref && !probe) {
      raise_name_err(qual, col);
    }
  }
  return best;
}

// Whether r's rows have the pseudo columns (ROWID and the others): a
// table's, not a table function's.
bool has_pseudo_cols(const Relation* r) {
  if (r->tag != T_RTable) return false;
  const Table* t = static_cast<const RTable*>(r)->table;
  return !t || t->tab_kind != TAB_KIND_FUNC;
}

bool owns_pseudo(const Relation* r, int32_t schema, const char* qual) {
  if (!has_pseudo_cols(r) || (schema && r->schema_id != schema)) return false;
  return r->alias ? name_matches(qual, r->alias) : name_matches(qual, r->name);
}

// The table of the list that qual names (its alias, or its name when it
// has none) for a pseudo column such as t.ROWID. Members of a join are
// reached through join_pseudo_col.
Relation* pseudo_owner(List* rels, int32_t schema, const char* qual) {
  for (List* c = rels; c; c = lnext(c)) {
    auto* r = static_cast<Relation*>(lfirst(c));
    if (owns_pseudo(r, schema, qual)) return r;
  }
  return nullptr;
}

// The hidden column of join j carrying src (an attribute of a member),
// added on first use.
int32_t hidden_join_col(Query* q, RSubJoin* j, Relation* member, int32_t col) {
  for (int32_t i = 0; i < j->ncols; ++i) {
    RColumn* c = j->cols[i];
    auto* a = c->hidden && c->src && c->src->tag == T_ExprAttr ? static_cast<ExprAttr*>(c->src) : nullptr;
    if (a && a->rel == member && a->col == col) return i;
  }
  ExprAttr* src = make_expr_attr(nullptr, member, col);
  src->owner = q->owner;
  auto* c = new_qnode<RColumn>(T_RColumn);
  c->type = src->type;
  c->typmod = src->typmod;
  c->name = src->col_name;
  c->src = src;
  c->base = get_orig_expr(src);
  c->hidden = 1;
  auto** cols = static_cast<RColumn**>(mc_alloc0(curr_mem(), sizeof(RColumn*) * static_cast<size_t>(j->ncols + 1)));
  for (int32_t i = 0; i < j->ncols; ++i) cols[i] = j->cols[i];
  cols[j->ncols] = c;
  j->cols = cols;
  return j->ncols++;
}

// A pseudo column (no < 0) of the member of join j that qual names, through
// nested joins: the join's hidden column carrying it, -1 when no member is
// named. A join under an alias of its own hides its members.
int32_t join_pseudo_col(Query* q, RSubJoin* j, int32_t schema, const char* qual, int32_t no, int depth) {
  if (depth > 64) return -1;
  for (Relation* m : {j->left, j->right}) {
    if (!m) continue;
    if (owns_pseudo(m, schema, qual)) return hidden_join_col(q, j, m, no);
    if (m->tag != T_RSubJoin || m->alias) continue;
    int32_t inner = join_pseudo_col(q, static_cast<RSubJoin*>(m), schema, qual, no, depth + 1);
    if (inner >= 0) return hidden_join_col(q, j, m, inner);
  }
  return -1;
}

// Whether q has a relation that the qualifier names outright (its alias, the
// name of a relation without alias, or such a member of a join) and that
// has the column. A table under an alias is still reachable by its own name
// inside its block, but a block around it that names the table outright
// takes the name first: in FROM t1 AS x the name t1 means the t1 outside.
bool names_outright(Query* q, int32_t schema, const char* qual, const char* col) {
  Found f = search_rels(q, schema, qual, col, true);
  return f.rel && (f.cand.pref == 1 || f.cand.pref == 4);
}

// The block's expressions whose output name equals the name.
Expr* target_named(Query* q, const char* name) {
  for (List* c = q->targets; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (name_matches(e->name, name)) return e;
  }
  return nullptr;
}

const char* ident_text(Ident* id) { return strof(reinterpret_cast<Node*>(id)); }

Expr* parse_pqry_ident(Query* q, Ident* id) {
  if (!q->parent) return nullptr;
  Expr* e = parse_ident(q->parent, id);
  if (e) traver_expr(e, pick_above_qry, q, nullptr);
  return e;
}

Expr* rownum_expr(Query* q) {
  if (q->phase != PHASE_TARGETS && q->phase != PHASE_WHERE) qv_raise(ERR_ERROR, err::ROWNUM_MISUSE);
  auto* r = new_qnode<ExprRowNum>(T_ExprRowNum);
  r->name = const_cast<char*>("ROWNUM");
  r->type = SysTypeI4;
  r->typmod = -1;
  r->qry = q;
  q->has_rownum = 1;
  return r;
}

// A column followed by further parts: the attributes and member functions
// of a column of a stored object type; "c.NEXTVAL" on a serial column is
// the sequence value.
Expr* column_suffix(Query* q, Expr* e, Ident* id, Ident* rest) {
  if (e->type && (e->type->type_id == TYPE_RECORD || e->type->type_id == TYPE_VARRAY) && is_stored_type(e->type))
    return parse_udt_members(q, curr_thd()->db_id, e, rest);
  if (e->tag == T_ExprAttr && rest->kind == IDENT_NAME && !rest->next && name_matches(rest->name, "NEXTVAL")) {
    auto* a = static_cast<ExprAttr*>(e);
    if (!a->rel || a->rel->tag != T_RTable || a->col < 0) qv_raise(ERR_ERROR, err::EXPR_ERR, ident_text(id));
    Table* t = static_cast<RTable*>(a->rel)->table;
    if (!t->fields[a->col].serial) qv_raise(ERR_ERROR, err::NOT_SERIAL, a->col_name);
    Thd* thd = curr_thd();
    if (!sys_check_auth(t->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, 5, 1))
      qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  qv_raise(ERR_ERROR, err::EXPR_ERR, ident_text(id));
}

thread_local bool t_seq_names_only = false;

}  // namespace

SeqNamesOnlyScope::SeqNamesOnlyScope() : saved_(t_seq_names_only) { t_seq_names_only = true; }
SeqNamesOnlyScope::~SeqNamesOnlyScope() { t_seq_names_only = saved_; }

namespace {

// "seq.NEXTVAL" / "seq.CURRVAL" (seq plain, schema-qualified or a
// synonym): a call of NEXTVAL or CURRVAL with the database and sequence ids
// as constants, after the read right on the sequence is checked; null when
// seq names no sequence or the suffix is neither word.
Expr* make_seq_expr(Query* q, int32_t db, int32_t schema, const char* seq, const char* suffix) {
  const char* fn = name_matches(suffix, "NEXTVAL") ? "NEXTVAL" : name_matches(suffix, "CURRVAL") ? "CURRVAL" : nullptr;
  if (!fn || !seq) return nullptr;
  ObjInfo info = get_obj_info(db, schema, seq);
  if (info.obj_type != OBJ_SEQUENCE) return nullptr;
  Thd* thd = curr_thd();
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_SEQUENCE, 0))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  List* args = nullptr;
  for (int32_t v : {db, info.obj_id}) {
    auto* c = make_node<ConstNode>(T_ConstNode);
    c->val_kind = T_Integer;
    c->val.ival = v;
    c->typmod = -1;
    args = lappend(args, c);
  }
  auto* call = make_node<Ident>(T_Ident);
  call->kind = IDENT_NAME;
  call->name = const_cast<char*>(fn);
  auto* ap = make_node<Ident>(T_Ident);
  ap->kind = IDENT_ARGS;
  ap->args = args;
  call->next = ap;
  return parse_sys_func(q, call);
}

// The interpretations after the columns, from the part `first` on:
// procedural variable, stored function (for two parts also as
// schema.function), package member, object-type method, enclosing block.
Expr* other_calls(Query* q, int32_t db, int32_t schema, Ident* id, Ident* first, size_t n) {
  if (first->name)
    if (Expr* e = parse_plsql_param(q, first)) return e;
  if (Expr* e = parse_proc_call(q, db, schema, first)) return e;
  if (!schema && n == 2 && first->next && first->next->kind == IDENT_NAME && first->name) {
    int32_t sid = find_schema_id(db, first->name);
    if (sid > 0)
      if (Expr* e = parse_proc_call(q, db, sid, first->next)) return e;
  }
  if (Expr* e = parse_pack_call(q, db, schema, first)) return e;
  if (Expr* e = parse_udt_call(q, db, schema, first)) return e;
  return parse_pqry_ident(q, id);
}

// A column of RETURNING: INSERT reads its NEW row whatever the qualifier;
// UPDATE its NEW row, or the OLD row under OLD, in the updated tables.
Expr* returning_attr(Query* q, const char* qual, const char* col) {
  Thd* thd = curr_thd();
  if (q->kind == QRY_INSERT) {
    Relation* r = q->target_rel;
    int fno = r && r->tag == T_RTable ? get_field_no(static_cast<RTable*>(r)->table, col) : -1;
    if (fno < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, col);
    ExprAttr* a = make_expr_attr(q, static_cast<RTable*>(r)->table, fno, ROW_NEW);
    q->attrs = lcons(a, q->attrs);
    return a;
  }
  int32_t row = ROW_NEW;
  bool any_rel = !qual || name_matches(qual, "NEW") || name_matches(qual, thd->trig_new_alias);
  if (!any_rel && (name_matches(qual, "OLD") || name_matches(qual, thd->trig_old_alias))) {
    row = ROW_OLD;
    any_rel = true;
  }
  for (List* c = q->update_rels; c; c = lnext(c)) {
    auto* r = static_cast<Relation*>(lfirst(c));
    Table* t = nullptr;
    if (r->tag == T_RTable) {
      t = static_cast<RTable*>(r)->table;
    } else if (r->tag == T_RSubQry) {
      // A view whose INSTEAD OF triggers take the change: its old and new
      // rows are rows over the view's columns.
      View* v = static_cast<RSubQry*>(r)->view;
      if (v && v->triggers) t = v->trig_shape;
    }
    if (!t) continue;
    if (!any_rel && !name_matches(qual, r->name ? r->name : r->alias)) continue;
    int fno = get_field_no(t, col);
    if (fno < 0) continue;
    ExprAttr* a = make_expr_attr(q, t, fno, row);
    q->attrs = lcons(a, q->attrs);
    return a;
  }
  set_error(ERR_NOTICE, err::FIELD_NO_EXIST, col);
  return nullptr;
}

}  // namespace

bool name_matches(const char* a, const char* b) { return a && b && cata_name_eq(a, b); }

void check_name_len(const char* name) {
  if (name && strlen(name) >= NAME_BUF_LEN) qv_raise(ERR_ERROR, err::IDENT_TOO_LONG, NAME_BUF_LEN - 1);
}

Expr* block_attr(Query* q, Relation* r, int32_t col) {
  for (List* c = q->attrs; c; c = lnext(c)) {
    auto* a = static_cast<ExprAttr*>(lfirst(c));
    if (a->rel == r && a->col == col && a->row_mode == ROW_PLAIN) return a;
  }
  ExprAttr* a = make_expr_attr(nullptr, r, col);
  register_attr(q, a);
  return a;
}

ExprAttr* make_expr_attr(const char* name, Relation* r, int32_t col) {
  auto* a = new_qnode<ExprAttr>(T_ExprAttr);
  a->name = const_cast<char*>(name);
  a->rel = r;
  a->col = col;
  a->schema_id = r->schema_id;
  a->rel_name = r->name;
  a->typmod = -1;
  if (col < 0) {
    a->col_name = const_cast<char*>(pseudo_field_names[-1 - col]);
    a->type = col == -1 ? SysTypeRowID : SysTypeI8;
    if (col == -1) a->typmod = 16;
  } else {
    RColumn* c = r->cols[col];
    a->type = c->type;
    a->typmod = c->typmod;
    a->col_name = const_cast<char*>(visible(c));
    if (r->tag == T_RTable) char_sets(a, static_cast<RTable*>(r)->table);
  }
  r->used = 1;
  return a;
}

ExprAttr* make_expr_attr(Query* q, Table* t, int32_t col, int32_t row) {
  auto* a = new_qnode<ExprAttr>(T_ExprAttr);
  const Field& f = t->fields[col];
  a->type = const_cast<TType*>(f.type);
  a->typmod = f.SCALE;
  a->col = col;
  a->row_mode = row;
  a->schema_id = t->schema_id;
  a->rel_name = t->name;
  a->col_name = const_cast<char*>(f.name);
  if (q) a->owner = q->owner;
  char_sets(a, t);
  return a;
}

void raise_name_err(const char* qual, const char* col) {
  char buf[264];
  int n = qual ? snprintf(buf, sizeof buf, "%s.%s", qual, col) : snprintf(buf, sizeof buf, "%s", col);
  if (n < 0 || n >= static_cast<int>(sizeof buf)) qv_raise(ERR_ERROR, err::IDENT_TOO_LONG, static_cast<int>(sizeof buf) - 1);
  qv_raise(ERR_ERROR, err::AMBIGUOUS_NAME, buf);
}

Expr* parse_attr(Query* q, int32_t db, int32_t schema, const char* qual, const char* col) {
  clear_recorded();
  Thd* thd = curr_thd();
  if (q->in_returning && (q->kind == QRY_INSERT || q->kind == QRY_UPDATE)) return returning_attr(q, qual, col);
  if (qual && thd->compile_mode == 3)
    if (Expr* e = trigger_row_attr(q, qual, col)) return e;
  if (qual && q->parent && !names_outright(q, schema, qual, col)) {
    for (Query* p = q->parent; p; p = p->parent) {
      // A join's scratch block shares its block's owner: the items beside
      // the join are not around it.
      if (p->owner == q->owner || !names_outright(p, schema, qual, col)) continue;
      Expr* e = parse_attr(p, db, schema, qual, col);
      if (e)
        for (Query* b = q; b != p; b = b->parent) traver_expr(e, pick_above_qry, b, nullptr);
      return e;
    }
  }
  if (q->phase == PHASE_ORDER && !qual)
    if (Expr* e = target_named(q, col)) return e;
  // An output name does not hide a column of the FROM list outside ORDER BY.
  bool alias_hidden = !qual && q->phase != PHASE_ORDER && target_named(q, col) && search_rels(q, schema, qual, col, true).rel;
  if (q->phase != PHASE_TARGETS && !alias_hidden)
    if (Expr* e = find_parsed_attr(q->targets, schema, qual, col)) return e;

  Found best = search_rels(q, schema, qual, col, false);
  if (best.rel) return block_attr(q, best.rel, best.cand.col);
  int no = get_pseudo_field_no(col);
  if (no < 0 && no >= -5) {
    if (!qual && q->rels && !lnext(q->rels)) {
      auto* r = static_cast<Relation*>(lfirst(q->rels));
      if (has_pseudo_cols(r)) return block_attr(q, r, no);
    }
    if (qual) {
      if (Relation* r = pseudo_owner(q->rels, schema, qual)) return block_attr(q, r, no);
      for (List* c = q->rels; c; c = lnext(c)) {
        auto* r = static_cast<Relation*>(lfirst(c));
        if (r->tag != T_RSubJoin || r->alias) continue;
        int32_t at = join_pseudo_col(q, static_cast<RSubJoin*>(r), schema, qual, no, 0);
        if (at >= 0) return block_attr(q, r, at);
      }
    }
  }
  set_error(ERR_NOTICE, err::FIELD_NO_EXIST, col);
  return nullptr;
}

Expr* pqry_parse_attr(Query* q, int32_t db, int32_t schema, const char* qual, const char* col) {
  if (!q) return nullptr;
  if (Expr* e = parse_attr(q, db, schema, qual, col)) return e;
  for (Query* p = q->parent; p; p = p->parent) {
    if (Expr* e = parse_attr(p, db, schema, qual, col)) {
      traver_expr(e, pick_above_qry, q, nullptr);
      return e;
    }
  }
  return nullptr;
}

Expr* find_parsed_attr(List* exprs, int32_t schema, const char* qual, const char* col) {
  Expr* best = nullptr;
  Relation* best_rel = nullptr;
  int best_pref = 100;
  for (List* c = exprs; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (e->tag != T_ExprAttr) continue;
    auto* a = static_cast<ExprAttr*>(e);
    if (!qual && name_matches(a->name, col)) return a;
    Relation* r = a->rel;
    if (!r || (schema && r->schema_id != schema)) continue;
    int pref = 0;
    const char* own = a->col >= 0 ? r->cols[a->col]->name : a->col_name;
    const char* vis = a->col >= 0 ? visible(r->cols[a->col]) : nullptr;
    if (qual && vis && name_matches(qual, r->alias) && name_matches(col, vis)) {
      if (!a->name) return a;
      pref = 2;
    } else if (qual && name_matches(qual, r->name) && name_matches(col, own)) {
      if (!r->alias) {
        if (!a->name) return a;
        pref = 2;
      } else {
        pref = a->name ? 4 : 3;
      }
    } else if (!qual && a->col >= 0 && (name_matches(col, r->cols[a->col]->vname) || name_matches(col, own))) {
      pref = a->name ? 6 : 5;
    } else if (!r->alias && a->col >= 0 && r->cols[a->col]->base && r->cols[a->col]->base->tag == T_ExprAttr) {
      auto* ia = static_cast<ExprAttr*>(r->cols[a->col]->base);
      bool q_ok = !qual || name_matches(qual, ia->rel_name);
      if (q_ok && name_matches(col, ia->name)) pref = qual ? 7 : 9;
      else if (q_ok && name_matches(col, ia->col_name)) pref = qual ? 8 : 9;
    }
    if (!pref) continue;
    if (pref < best_pref) {
      best = a;
      best_rel = r;
      best_pref = pref;
    } else if (pref == best_pref && r != best_rel) {
      raise_name_err(qual, col);
    }
  }
  return best;
}

int8_t pick_above_qry(Expr* e, void* inner, void*) {
  if (e->tag != T_ExprAttr) return 1;
  auto* in = static_cast<Query*>(inner);
  Query* owner = static_cast<ExprAttr*>(e)->owner;
  for (Query* p = in->parent; p; p = p->parent) {
    if (p != owner) continue;
    for (List* c = in->outer_refs; c; c = lnext(c))
      if (lfirst(c) == owner) return 1;
    in->outer_refs = lappend(in->outer_refs, owner);
    break;
  }
  return 1;
}

Expr* parse_ltree_psedu(Query* q, Ident* id) {
  static const char* const words[] = {"LEVEL", "CONNECT_BY_ISCYCLE", "CONNECT_BY_ISLEAF", "CONNECT_BY_SIBLINGS"};
  static const char* const stored[] = {"LEVEL", "CONNECT_BY_ISCYCLE", "CONNECT_BY_ISLEAF", "CONNECT_BY_SYBLINGS"};
  if (id->kind != IDENT_NAME || !id->name) return nullptr;
  int32_t kind = 0;
  Expr* arg = nullptr;
  Expr* sep = nullptr;
  if (!id->next) {
    for (int i = 0; i < 4 && !kind; ++i)
      if (name_matches(id->name, words[i])) kind = i + 1;
  } else if (id->next->kind == IDENT_ARGS && !id->next->next) {
    List* args = id->next->args;
    if (name_matches(id->name, "CONNECT_BY_ROOT")) {
      if (length(args) != 1) qv_raise(ERR_ERROR, err::EXPR_ERR, ident_text(id));
      kind = 5;
      arg = parse_expr(q, static_cast<Node*>(lfirst(args)));
    } else if (name_matches(id->name, "CONNECT_BY_PATH") || name_matches(id->name, "SYS_CONNECT_BY_PATH")) {
      if (length(args) != 2) qv_raise(ERR_ERROR, err::EXPR_ERR, ident_text(id));
      kind = 6;
      arg = cast_expr(q, parse_expr(q, static_cast<Node*>(lfirst(args))), SysTypeChar, -1);
      sep = parse_expr(q, static_cast<Node*>(lfirst(lnext(args))));
      if (!sep || sep->tag != T_ExprConst || !sep->type || sep->type->type_id != TYPE_CHAR)
        qv_raise(ERR_ERROR, err::EXPR_ERR, ident_text(id));
    }
  }
  if (!kind) return nullptr;
  for (List* c = q->pool; c; c = lnext(c)) {
    auto* p = static_cast<Expr*>(lfirst(c));
    if (p->tag != T_ExprLevelPseudo) continue;
    auto* l = static_cast<ExprLevelPseudo*>(p);
    if (l->kind != kind) continue;
    if (kind < 5) return l;
    if (l->arg != arg) continue;
    if (kind == 5) return l;
    // The separator: a constant of equal bytes.
    auto* a = static_cast<ExprConst*>(sep);
    auto* b = static_cast<ExprConst*>(l->sep);
    if (var_present(&a->value) == var_present(&b->value) && var_len(&a->value) == var_len(&b->value) &&
        (var_len(&a->value) == 0 || !memcmp(var_bytes(&a->value), var_bytes(&b->value), var_len(&a->value))))
      return l;
  }
  auto* l = new_qnode<ExprLevelPseudo>(T_ExprLevelPseudo);
  l->kind = kind;
  l->arg = arg;
  l->sep = sep;
  l->typmod = -1;
  if (kind < 5) {
    l->name = const_cast<char*>(stored[kind - 1]);
    l->type = SysTypeI4;
  } else if (kind == 5) {
    l->name = const_cast<char*>("CONNECT_BY_ROOT");
    l->type = arg ? arg->type : nullptr;
    l->typmod = arg ? arg->typmod : -1;
  } else {
    l->name = const_cast<char*>("SYS_CONNECT_BY_PATH");
    l->type = SysTypeChar;
  }
  q->pool = lappend(q->pool, l);
  return l;
}

Expr* parse_ident(Query* q, Ident* id) {
  if (!q || !id) return nullptr;
  clear_recorded();
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  std::vector<Ident*> parts;
  for (Ident* p = id; p; p = p->next) parts.push_back(p);
  if (id->kind == IDENT_HOST) {
    // :NEW.c and :OLD.c of a trigger body.
    if (thd->compile_mode == 3 && parts.size() == 2 && parts[1]->kind == IDENT_NAME && parts[1]->name && !id->args)
      if (Expr* e = trigger_row_attr(q, id->name, parts[1]->name)) return e;
    if (Expr* e = parse_plsql_param(q, id)) return e;
    if (parts.size() == 1) return parse_qry_param(q, reinterpret_cast<Node*>(id));
    qv_raise(ERR_ERROR, err::PARAM_VAR_ERR, ident_text(id));
  }
  if (id->kind == 2 || id->kind == 3) {
    if (Expr* e = parse_plsql_param(q, id)) return e;
    qv_raise(ERR_ERROR, err::EXPR_ERR, ident_text(id));
  }
  for (Ident* p : parts)
    if (p->kind == IDENT_NAME) check_name_len(p->name);
  if (parts.size() == 1) {
    if (!id->name) qv_raise(ERR_ERROR, err::EXPR_ERR, ident_text(id));
    if (Expr* e = parse_attr(q, db, 0, nullptr, id->name)) return e;
    if (Expr* e = target_named(q, id->name)) return e;
    if (Expr* e = parse_sys_func(q, id)) return e;
    if (name_matches(id->name, "ROWNUM")) return rownum_expr(q);
    if (Expr* e = parse_plsql_param(q, id)) return e;
    if (Expr* e = parse_proc_call(q, db, 0, id)) return e;
    if (Expr* e = parse_pack_call(q, db, 0, id)) return e;
    if (Expr* e = parse_udt_call(q, db, 0, id)) return e;
    if (Expr* e = parse_cursor_param(q, id)) return e;
    if (Expr* e = parse_ltree_psedu(q, id)) return e;
    return parse_pqry_ident(q, id);
  }
  size_t first = 0;
  int32_t schema = 0;
  size_t n = parts.size();
  // A schema is sought only before a dotted name of three or more parts;
  // a database name is not looked for (the session's database is used).
  if (n >= 3 && parts[1]->kind != IDENT_ARGS && parts[0]->name) {
    int32_t sid = find_schema_id(db, parts[0]->name);
    if (sid > 0) {
      schema = sid;
      first = 1;
    }
  }
  Ident* p1 = parts[first];
  Ident* p2 = parts[first + 1];
  if (!p1->name) qv_raise(ERR_ERROR, err::EXPR_ERR, ident_text(id));
  if (p2->kind != IDENT_ARGS) {
    if (!p2->name) qv_raise(ERR_ERROR, err::EXPR_ERR, ident_text(id));
    Expr* e = parse_attr(q, db, schema, p1->name, p2->name);
    Ident* rest = p2->next;
    if (!e && !schema) {
      e = parse_attr(q, db, 0, nullptr, p1->name);
      rest = p2;
    }
    if (e) {
      if (!rest) return e;
      return column_suffix(q, e, id, rest);
    }
    if (!p2->next) {
      if (Expr* s = make_seq_expr(q, db, schema, p1->name, p2->name)) return s;
      if (t_seq_names_only && (name_matches(p2->name, "NEXTVAL") || name_matches(p2->name, "CURRVAL")))
        qv_raise(ERR_ERROR, err::SEQ_NO_EXIST, p1->name);
    }
    return other_calls(q, db, schema, id, p1, n);
  }
  if (parts.size() == 2) {
    // A failed built-in attempt may have registered markers of its
    // arguments: the statement's parameter list is put back.
    Query* top = outermost_block(q);
    List* saved_params = nullptr;
    for (List* c = top->param_exprs; c; c = lnext(c)) saved_params = lappend(saved_params, lfirst(c));
    int32_t saved_count = top->param_count;
    if (Expr* e = parse_sys_func(q, id)) return e;
    top->param_exprs = saved_params;
    top->param_count = saved_count;
    if (Expr* e = parse_ltree_psedu(q, id)) return e;
    if (Expr* e = parse_attr(q, db, 0, nullptr, p1->name)) return column_suffix(q, e, id, p2);
  }
  return other_calls(q, db, schema, id, p1, n);
}
