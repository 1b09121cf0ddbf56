// INSERT, UPDATE and DELETE analysis.
#include "query/qv_parse_dml.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_schema.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "query/ident_names.h"
#include "query/qv_expr_traver.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_from.h"
#include "query/qv_parse_select.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "types/type_ids.h"

namespace {

// UPDATE and DELETE fill the block in the order FROM, SET, WHERE, RETURNING, and INSERT takes its
// target before its source. All three start from the fields set here, and the thread's plan_steps
// goes back to 0 for each new statement.
Query* new_dml_block(int32_t kind, int8_t mode, List* params, const RawNode& h, int32_t wait) {
  curr_thd()->plan_steps = 0;
  auto* q = new_qnode<Query>(T_Query);
  q->kind = kind;
  q->mode = mode;
  q->params = params;
  q->limit = -1;
  q->lock_wait = wait;
  q->parallel = h.parallel;
  q->stmt_word = h.dml_options;
  // make_expr_attr_msublk copies this owner into the columns it builds, so it has to be in place
  // before a multi-column SET is analysed.
  if (kind != QRY_INSERT) q->owner = q;
  return q;
}

// An aggregate computed in block q (not one of a nested block).
int8_t own_aggr(Expr* e, void* q, void*) {
  // has_own_aggr takes only 1 as a hit. An aggregate owned by another block, or one without an
  // item, gives 0, while -1 lets the search go on into the operands.
  if (e->tag == T_ExprAggRef) {
    AggrItem* it = static_cast<ExprAggRef*>(e)->item;
    return it && it->owner == q ? 1 : 0;
  }
  // Answering 0 here keeps an aggregate written inside a subquery from being reported for the
  // block around it.
  if (e->tag == T_ExprSubLink) return 0;
  return -1;
}

// A null expression counts as having no aggregate, so parse_update can pass the null value of a
// DEFAULT assignment.
bool has_own_aggr(Query* q, Expr* e) { return e && traver_check_expr(e, own_aggr, q, nullptr) == 1; }

// The phase is PHASE_WHERE only while the condition is analysed and ends as PHASE_DONE, whatever
// it was before. The condition must already be BOOL: no conversion is tried, so an untyped NULL
// raises MUST_BOOL as a number would.
Expr* parse_where(Query* q, Node* raw) {
  q->phase = PHASE_WHERE;
  Expr* w = parse_expr(q, raw);
  q->phase = PHASE_DONE;
  if (!w || !w->type || w->type->type_id != TYPE_BOOL) qv_raise(ERR_ERROR, err::MUST_BOOL);
  return w;
}

// A SET target: a plain column of one of the UPDATE's tables.
Expr* set_target(Query* q, Ident* id) {
  // A name with a further part is refused even when it would lead to a column of an updated table.
  if (!id || id->kind != IDENT_NAME || !id->name || id->next) qv_raise(ERR_ERROR, err::SET_NOT_PLAIN);
  Thd* thd = curr_thd();
  // With the error state cleared first, an error level found after a null result can only come
  // from this lookup.
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = 0;
  // Resolved against the updated tables only.
  List* all = q->rels;
  // In UPDATE ... FROM, the other tables of the FROM list may supply values but must not supply a
  // target, so they are hidden during the lookup.
  q->rels = q->update_rels;
  Expr* e = nullptr;
  try {
    e = parse_attr(q, thd->db_id, 0, nullptr, id->name);
  } catch (...) {
    // The full list goes back before the error leaves; otherwise q would keep only its updated
    // tables.
    q->rels = all;
    throw;
  }
  q->rels = all;
  if (!e) {
    // An error the lookup left on the thread is more precise than "no such column", so it is
    // raised as it stands.
    if (thd->err_level >= ERR_USEREX) qv_raise0();
    qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, id->name);
  }
  // Columns with a negative number can be found by name but not assigned.
  if (e->tag == T_ExprAttr && static_cast<ExprAttr*>(e)->col < 0) qv_raise(ERR_ERROR, err::FIELD_NO_MODI, id->name);
  return e;
}

// `pos` is 0 for an ordinary assignment and the column's position counted from 1 for a
// multi-column SET.
SetItem* new_set_item(Expr* target, Expr* value, int32_t pos) {
  auto* s = new_qnode<SetItem>(T_SetItem);
  s->target = target;
  s->value = value;
  s->sub_pos = pos;
  return s;
}

// SET (c1, c2, ...) = (subquery): a row comparison sublink over the
// analysed subquery, each column read through an ExprMSubAttr.
void multi_set(Query* q, UpdateStmt* stmt) {
  auto* sel = reinterpret_cast<SelectStmt*>(stmt->row_query);
  auto* sl = new_qnode<ExprSubLink>(T_ExprSubLink);
  sl->kind = SUBLK_ROW_CMP;
  sl->op = ROP_EQ;
  sl->type = SysTypeBool;
  sl->typmod = -1;
  // The subquery is analysed before any target, because the column count and the type of each
  // ExprMSubAttr are read from its finished target list.
  sl->sub = parse_select(q, sel, q->mode, q->params);
  q->sublinks = lappend(q->sublinks, sl);
  q->set_subquery = sl;
  if (has_own_aggr(q, sl)) qv_raise(ERR_ERROR, err::SET_AGGR);
  // Equal lengths are what keep nth(i, ...) in make_expr_attr_msublk within the subquery's
  // targets.
  if (length(stmt->set_list) != length(sl->sub->targets)) qv_raise(ERR_ERROR, err::SET_COLS_DIFF);
  int32_t i = 0;
  for (List* c = stmt->set_list; c; c = lnext(c), ++i) {
    auto* t = static_cast<UpdTarget*>(lfirst(c));
    Expr* target = set_target(q, t->target);
    // All items share the one sublink. For SET (a, b) = (SELECT x, y ...), a reads column 0 with
    // sub_pos 1 and b reads column 1 with sub_pos 2.
    q->set_items = lappend(q->set_items, new_set_item(target, make_expr_attr_msublk(q, sl, i), i + 1));
  }
}

// The table is the last part and the schema the one before it. T gives the session's schema and T,
// while S.T gives the id of S and T.
void split_table_name(const char* text, int32_t* schema, const char** name) {
  Thd* thd = curr_thd();
  check_name_len(text);
  List* parts = names2list(text);
  int n = length(parts);
  if (n > 3) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, text);
  *name = static_cast<char*>(nth(n - 1, parts));
  if (n == 1) {
    *schema = thd->schema_id;
    return;
  }
  const char* sch = static_cast<char*>(nth(n - 2, parts));
  *schema = find_schema_id(thd->db_id, sch);
  // An id of 0 or below means the schema was not found.
  if (*schema <= 0) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, sch);
}

}  // namespace

// Searches depth first and returns the first match, which is the table itself and not the join or
// subquery around it. The schema must match even when the name given is an alias.
Relation* get_member_relation(Relation* r, int32_t schema, const char* name, int32_t purpose) {
  if (!r) return nullptr;
  Relation* found = nullptr;
  if (r->schema_id == schema && (name_matches(name, r->alias) || name_matches(name, r->name))) {
    found = r;
  } else if (r->tag == T_RSubJoin) {
    auto* j = static_cast<RSubJoin*>(r);
    // The left side is searched first, so when both sides match, the left one is taken.
    found = get_member_relation(j->left, schema, name, purpose);
    if (!found) found = get_member_relation(j->right, schema, name, purpose);
  } else if (r->tag == T_RSubQry && static_cast<RSubQry*>(r)->query) {
    for (List* c = static_cast<RSubQry*>(r)->query->rels; c && !found; c = lnext(c))
      found = get_member_relation(static_cast<Relation*>(lfirst(c)), schema, name, purpose);
  }
  // Each level of the recursion repeats this on the same relation, which does no harm; the
  // enclosing joins and subqueries are not marked.
  if (found && (purpose == FROM_UPDATE || purpose == FROM_DELETE)) found->flag0 = 1;
  return found;
}

// A reference that is not a named table gives null rather than an error, which leaves the caller
// to analyse it with parse_relation.
Relation* find_parsed_relation(Query* q, Node* ref, int32_t purpose) {
  if (!ref || ref->tag != T_RelationExpr) return nullptr;
  auto* re = reinterpret_cast<RelationExpr*>(ref);
  if (!re->rel_name) return nullptr;
  int32_t schema = 0;
  const char* name = nullptr;
  split_table_name(re->rel_name, &schema, &name);
  for (List* c = q->rels; c; c = lnext(c))
    if (Relation* r = get_member_relation(static_cast<Relation*>(lfirst(c)), schema, name, purpose)) return r;
  return nullptr;
}

// The result has one entry for each item of the row, null ones included, so positions still line
// up with the columns.
List* parse_insert_values(Query* q, List* row) {
  List* out = nullptr;
  for (List* c = row; c; c = lnext(c)) {
    auto* t = static_cast<TargetEl*>(lfirst(c));
    // An item may be a TargetEl wrapper or the bare expression itself; the tag tells which.
    Node* raw = t && t->h.tag == T_TargetEl ? t->expr : reinterpret_cast<Node*>(t);
    Expr* e = raw ? parse_expr(q, raw) : nullptr;
    if (e && t && t->h.tag == T_TargetEl && t->label) e->name = t->label;
    out = lappend(out, e);
  }
  return out;
}

// The sublink's subquery must already be analysed and i must be below its number of targets, since
// the type and modifier come from target i.
ExprMSubAttr* make_expr_attr_msublk(Query* q, ExprSubLink* sublink, int32_t i) {
  auto* a = new_qnode<ExprMSubAttr>(T_ExprMSubAttr);
  a->owner = q->owner;
  a->sublink = sublink;
  a->col = i;
  auto* t = static_cast<Expr*>(nth(i, sublink->sub->targets));
  a->type = t->type;
  a->typmod = t->typmod;
  return a;
}

void parse_returning(Query* q, List* exprs, List* into, int8_t bulk) {
  // The flag is up only while the expressions are analysed and is lowered once the list is done.
  q->in_returning = 1;
  for (List* c = exprs; c; c = lnext(c)) {
    auto* t = static_cast<TargetEl*>(lfirst(c));
    Node* raw = t->h.tag == T_TargetEl ? t->expr : reinterpret_cast<Node*>(t);
    // A null expression stands for DEFAULT, which has a meaning in a VALUES row but none here.
    if (!raw) qv_raise(ERR_ERROR, err::EXPR_ERR, "DEFAULT");
    Expr* e = parse_expr(q, raw);
    if (t->h.tag == T_TargetEl && t->label) e->name = t->label;
    q->returning = lappend(q->returning, e);
  }
  // The INTO targets are stored as written; only the returned expressions are analysed here.
  q->into = into;
  q->bulk_into = bulk;
  q->in_returning = 0;
}

Query* parse_insert(InsertStmt* stmt, int8_t mode, List* params) {
  Query* q = new_dml_block(QRY_INSERT, mode, params, stmt->h, stmt->wait_time);
  q->target_rel = parse_relation(q, stmt->relation, FROM_INSERT);
  if (!q->target_rel) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, "");
  // The column names are not resolved at this point, nor is their number compared with the rows or
  // the query.
  q->insert_cols = stmt->columns;
  if (stmt->query) {
    auto* sel = reinterpret_cast<SelectStmt*>(stmt->query);
    q->insert_query = parse_select(q, sel, mode, params);
  } else {
    for (List* c = stmt->values_rows; c; c = lnext(c))
      q->insert_rows = lappend(q->insert_rows, parse_insert_values(q, static_cast<List*>(lfirst(c))));
  }
  if (stmt->returning) parse_returning(q, stmt->returning, stmt->into_list, stmt->bulk_collect);
  return q;
}

namespace {

// WHERE CURRENT OF names a cursor of procedural code: it is taken while the
// procedural compiler analyses a statement or procedural code runs one,
// and refused (245) in a client's own statement. One changed table, no
// FROM list: the row is the cursor's.
void current_of(Query* q, const char* cursor, bool from_clause) {
  if (!cursor) return;
  const Thd* thd = curr_thd();
  if ((thd->compile_mode == 0 && thd->call_level == 0) || from_clause) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // The block points at the statement's own text, so the parse tree must live as long as the
  // block.
  q->cursor = const_cast<char*>(cursor);
}

}  // namespace

Query* parse_update(UpdateStmt* stmt, int8_t mode, List* params) {
  Query* q = new_dml_block(QRY_UPDATE, mode, params, stmt->h, stmt->wait_time);
  q->phase = PHASE_FROM;
  if (stmt->from_clause) {
    parse_from_clause(q, stmt->from_clause, FROM_READ);
    for (List* c = stmt->tables; c; c = lnext(c)) {
      auto* ref = static_cast<Node*>(lfirst(c));
      // A table already in the FROM list is reused, so the rows changed are the joined ones and
      // not those of a second, unconnected reference to the table.
      Relation* r = find_parsed_relation(q, ref, FROM_UPDATE);
      if (!r) {
        r = parse_relation(q, ref, FROM_UPDATE);
        if (!r) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, "");
        // A relation found by find_parsed_relation is already marked; this one was just opened and
        // has to be marked by hand.
        r->flag0 = 1;
        q->rels = lappend(q->rels, r);
      }
      q->update_rels = lappend(q->update_rels, r);
    }
  } else {
    parse_from_clause(q, stmt->tables, FROM_UPDATE);
    for (List* c = q->rels; c; c = lnext(c)) static_cast<Relation*>(lfirst(c))->flag0 = 1;
    // Without a FROM list every table read is also a possible target, and both fields share one
    // list.
    q->update_rels = q->rels;
  }
  q->phase = PHASE_TARGETS;
  if (stmt->row_query) {
    multi_set(q, stmt);
  } else {
    for (List* c = stmt->set_list; c; c = lnext(c)) {
      auto* t = static_cast<UpdTarget*>(lfirst(c));
      Expr* target = set_target(q, t->target);
      // A null value stands for DEFAULT.
      Expr* value = t->value ? parse_expr(q, t->value) : nullptr;
      if (has_own_aggr(q, value)) qv_raise(ERR_ERROR, err::SET_AGGR);
      q->set_items = lappend(q->set_items, new_set_item(target, value, 0));
    }
  }
  if (stmt->where_clause) q->where = parse_where(q, stmt->where_clause);
  // Checked after both SET and WHERE, so an aggregate that either of them registered in the block
  // is refused.
  if (q->aggregates) qv_raise(ERR_ERROR, err::UPDATE_AGGR);
  q->phase = PHASE_DONE;
  // Needs update_rels complete, because more than one updated table is refused in the same way as
  // a FROM list.
  current_of(q, stmt->cursor_name, stmt->from_clause != nullptr || length(q->update_rels) != 1);
  if (stmt->returning) parse_returning(q, stmt->returning, stmt->into_list, stmt->bulk_collect);
  return q;
}

Query* parse_delete(DeleteStmt* stmt, int8_t mode, List* params) {
  Query* q = new_dml_block(QRY_DELETE, mode, params, stmt->h, stmt->wait_time);
  q->phase = PHASE_FROM;
  Relation* r = nullptr;
  if (stmt->from_clause) {
    parse_from_clause(q, stmt->from_clause, FROM_READ);
    // The target may be named again in the FROM list, in which case that relation becomes the one
    // deleted from.
    r = find_parsed_relation(q, stmt->relation, FROM_DELETE);
    if (!r) {
      r = parse_relation(q, stmt->relation, FROM_DELETE);
      // A null relation is left for the common check below, which raises the error with the
      // written table name.
      if (r) q->rels = lappend(q->rels, r);
    }
  } else {
    r = parse_relation(q, stmt->relation, FROM_DELETE);
    if (r) q->rels = lappend(q->rels, r);
  }
  if (!r) {
    Node* ref = stmt->relation;
    const char* name = ref && ref->tag == T_RelationExpr ? reinterpret_cast<RelationExpr*>(ref)->rel_name : nullptr;
    qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name ? name : "");
  }
  r->flag0 = 1;
  q->target_rel = r;
  if (stmt->where_clause) {
    q->where = parse_where(q, stmt->where_clause);
    if (q->aggregates || has_own_aggr(q, q->where)) qv_raise(ERR_ERROR, err::DELETE_AGGR);
  }
  current_of(q, stmt->cursor_name, stmt->from_clause != nullptr);
  if (stmt->returning) parse_returning(q, stmt->returning, stmt->into_list, stmt->bulk_collect);
  return q;
}
