// Output targets: evaluation node, display name, type and column attributes
// of every visible output column.
#include "query/qv_plan_target.h"

#include <cstdarg>
#include <cstdio>

#include "catalog/cata_schema.h"
#include "query/eval_node.h"
#include "query/ident_names.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_plan_expr.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"

namespace {

// Builds the result description of a plan root. One pass over the list counts the visible entries
// and rejects empty ones, so that the second can fill an array of exact size: it plans each
// expression, composes its name in a stack buffer, copies that into the caller's context, then
// sets type, modifier and flags. The naming helpers share one running number, which advances only
// when a name has to be generated.
constexpr int ROWID_TYPMOD = 24;

bool has_text(const char* s) { return s && *s; }

// Composes a name into buf; a name that does not fit raises 586.
void compose(char* buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, TARGET_NAME_BUF, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full name would need, so 391 bytes still fit and 392 raise;
  // the message then shows the cut name.
  if (n < 0 || n >= TARGET_NAME_BUF) qv_raise(ERR_ERROR, err::IDENT_TOO_LONG, buf);
}

// The expression's own title, else "EXPR<n>".
void expr_name(char* buf, Expr* e, int* n) {
  const char* t = get_expr_name(e);
  if (has_text(t)) {
    compose(buf, "%s", t);
  } else {
    compose(buf, "EXPR%d", (*n)++);
  }
}

void attr_name(char* buf, ExprAttr* a, int* n) {
  const char* alias = has_text(a->name) ? a->name : nullptr;
  Thd* thd = curr_thd();
  // The schema form needs the connection's option and both names; a failed schema lookup leaves an
  // empty part before the first dot.
  if (a->schema_id && thd->dbc && thd->dbc->return_schema && has_text(a->rel_name) && has_text(a->col_name)) {
    char* schema = get_schema_name(thd->db_id, a->schema_id);
    const char* s = schema ? schema : "";
    if (alias) {
      compose(buf, "%s.%s.%s%%%s", s, a->rel_name, a->col_name, alias);
    } else {
      compose(buf, "%s.%s.%s", s, a->rel_name, a->col_name);
    }
    return;
  }
  // A reference without a column name is titled like a plain expression, even when it has a
  // relation name.
  if (has_text(a->rel_name) || !has_text(a->col_name)) {
    if (!has_text(a->col_name)) {
      expr_name(buf, a, n);
    } else if (alias) {
      compose(buf, "%s.%s%%%s", a->rel_name, a->col_name, alias);
    } else {
      compose(buf, "%s.%s", a->rel_name, a->col_name);
    }
    return;
  }
  if (alias) {
    compose(buf, "%s%%%s", a->col_name, alias);
  } else {
    compose(buf, "%s", a->col_name);
  }
}

void other_name(char* buf, Expr* e, int* n) {
  if (has_text(e->name)) {
    compose(buf, "%s", e->name);
  } else if (e->tag == T_ExprRowNum) {
    compose(buf, "ROWNUM");
  } else {
    compose(buf, "EXPR%d", (*n)++);
  }
}

// Attribute bits and modifier of a column of a stored table.
bool table_column(Expr* e, Target* t) {
  if (e->tag != T_ExprAttr) return false;
  auto* a = static_cast<ExprAttr*>(e);
  if (!a->rel || a->rel->tag != T_RTable) return false;
  Table* tab = static_cast<RTable*>(a->rel)->table;
  if (a->col == PC_ROWID) {
    t->typmod = ROWID_TYPMOD;
    t->flags |= TF_TABLE_COL | TF_NOT_NULL | TF_ROWID;
    return true;
  }
  // Another negative column gets no attribute bits, yet the answer is true, so the caller keeps
  // typmod at -1 and ignores the expression's own.
  if (a->col < 0) return true;
  if (!tab || a->col >= tab->field_num) return false;
  const Field& f = tab->fields[a->col];
  t->typmod = f.SCALE;
  t->flags |= TF_TABLE_COL;
  if (f.NOT_NULL) t->flags |= TF_NOT_NULL;
  if (f.key_not_null) t->flags |= TF_KEY;
  if (f.IS_SERIAL) t->flags |= TF_SERIAL;
  if (f.ts_kind && f.ts_kind != 'n') t->flags |= TF_TIMESTAMP;
  if (f.is_lob) t->flags |= TF_LOB;
  if (f.VARYING) t->flags |= TF_VARYING;
  return true;
}

}  // namespace

Target* plan_targets(MemCtx* ctx, List* targets, int* count) {
  int visible = 0;
  for (List* c = targets; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!e) qv_raise(ERR_ERROR, err::PARSE);
    if (!(e->flags & EXPR_PLANNER_COL)) visible++;
  }
  // The extra entry stays zeroed and ends the array, also when no column is visible.
  auto* out = static_cast<Target*>(mc_alloc0(ctx, sizeof(Target) * static_cast<uint64_t>(visible + 1)));
  int n = 1;
  int i = 0;
  char buf[TARGET_NAME_BUF];
  for (List* c = targets; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (e->flags & EXPR_PLANNER_COL) continue;
    Target* t = &out[i];
    t->eval = plan_expr(ctx, e);
    if (!e->type) {
      char* text = strof(reinterpret_cast<Node*>(e));
      qv_raise(ERR_ERROR, err::TARGET_NO_TYPE, text ? text : "");
    }
    t->output = e->type->output;
    if (e->tag == T_ExprAttr) {
      attr_name(buf, static_cast<ExprAttr*>(e), &n);
    } else {
      other_name(buf, e, &n);
    }
    t->name = mc_strdup(ctx, buf);
    t->type_id = e->type->type_id;
    t->typmod = -1;
    t->flags = e->flags;
    // table_column adds its bits to the flags copied above, so it must run after that copy. For a
    // table column the modifier set there wins; an expression's own counts only when positive.
    if (!table_column(e, t) && e->typmod > 0) t->typmod = e->typmod;
    i++;
  }
  *count = visible;
  return out;
}
