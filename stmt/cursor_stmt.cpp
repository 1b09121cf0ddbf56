// DECLARE, OPEN, FETCH and CLOSE of named cursors over the cursor objects.
#include "stmt/cursor_stmt.h"

#include <cstring>

#include "exec/eval_value.h"
#include "parser/adm_nodes.h"
#include "parser/ddl_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/pl_nodes.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_func.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/stmt_param.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/dml_select.h"
#include "stmt/plan_lock.h"
#include "stmt/prep_stmt.h"
#include "stmt/qv_cursor.h"
#include "trans/command.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/ttype.h"

namespace {

DBC* session_of_thread() {
  DBC* s = curr_thd()->dbc;
  if (!s) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return s;
}

// The request's parameter values as the cursor's own, in its context.
void copy_params(Cursor* c, const StmtParam* from, int32_t n) {
  CurrMemScope cur(c->mem);
  // At least one entry is allocated, so n = 0 still gives the cursor an array. The entries start
  // zeroed, and a parameter without a value keeps its zeroed val with only type and name set.
  auto* to = static_cast<StmtParam*>(mc_alloc0(c->mem, sizeof(StmtParam) * static_cast<uint64_t>(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; i++) {
    to[i].type_id = from[i].type_id;
    to[i].name = from[i].name ? mc_strdup(c->mem, from[i].name) : nullptr;
    const QVVar* v = var_deref(&from[i].val);
    if (var_present(v)) var_write(&to[i].val, var_bytes(v), var_len(v));
  }
  // Set only after the whole copy, so an error part-way leaves the cursor with the parameters it
  // had.
  c->params = to;
  c->param_num = n;
}

// Session's list and count, then "A" for the cursor's columns.
void add_to_session(DBC* s, Cursor* c) {
  s->cursors = mc_lappend(g_mem, s->cursors, c);
  // The session view reads the count from other threads.
  __atomic_add_fetch(&s->cursor_num, 1, __ATOMIC_RELAXED);
  send_field_descri(c->targets, c->col_num);
}

// Builds a cursor on a prepared statement's plan. It begins the command itself, since the
// read-only flag depends on the statement found; the caller ends it.
Cursor* cursor_over_prepared(CursorDef* def) {
  Thd* thd = curr_thd();
  PrepStmt* p = find_prepare(thd->dbc, def->statement_name);
  if (!p) qv_raise(ERR_ERROR, err::PREP_NOT_FOUND, def->statement_name);
  DMLNode* plan = p->plan;
  bool own = false;
  if (!plan) {
    // Planned from the text for this cursor alone.
    if (p->tag == T_PrepText) {
      plan = plan_prepared_text(p->text);
      own = plan != nullptr;
    }
  }
  // Only a plan made here is freed before the error; a kept one still belongs to the prepared
  // statement.
  if (!plan || plan->tag != T_SelectNode) {
    if (own) free_kept_plan(plan);
    qv_raise(ERR_ERROR, err::PREP_NOT_FOUND, def->statement_name);
  }
  bool row_lock = own ? false : p->row_lock != 0;
  if (own) {
    plan->use_count = 1;
  } else {
    // The cursor's own use of the shared plan. A kept plan at 1 goes to 2 and, if create_cursor
    // fails, back to 1 and survives; a plan made here goes from 1 to 0 and is freed.
    __atomic_add_fetch(&plan->use_count, 1, __ATOMIC_ACQ_REL);
  }
  Cursor* c = nullptr;
  try {
    begin_command(!row_lock);
    // A kept plan is checked as EXECUTE checks it before anything follows
    // its table pointers.
    if (!own) hold_kept_plan(p);
    c = create_cursor(def->name, plan);
  } catch (...) {
    if (__atomic_sub_fetch(&plan->use_count, 1, __ATOMIC_ACQ_REL) <= 0) free_kept_plan(plan);
    throw;
  }
  try {
    inc_lock_ref(plan);
    c->lock_refs = 1;
    if (thd->param_num > 0) copy_params(c, thd->params, thd->param_num);
  } catch (...) {
    // From here the cursor is closed as a whole, without touching use_count directly. The session
    // is null because the cursor is not on its list yet.
    close_cursor(nullptr, c);
    throw;
  }
  return c;
}

}  // namespace

void create_cursor(CursorDef* def) {
  DBC* s = session_of_thread();
  if (find_cursor(s, def->name)) qv_raise(ERR_ERROR, err::CURSOR_EXIST, def->name);
  // A negative quota means no limit; with a quota of 5, the sixth cursor is refused.
  if (s->cursor_quota >= 0 && s->cursor_num >= s->cursor_quota) qv_raise(ERR_ERROR, err::CURSOR_QUOTA);
  Cursor* c;
  if (def->query) {
    // A query with FOR UPDATE needs a command that is not read-only.
    begin_command(def->query->for_update == nullptr);
    c = create_cursor(def->name, def->query, def->params);
  } else {
    c = cursor_over_prepared(def);
  }
  add_to_session(s, c);
  end_command();
}

void open_cursor(OpenCursorStmt* st) {
  Thd* thd = curr_thd();
  Cursor* c = find_cursor(thd->dbc, st->cursor);
  if (!c) qv_raise(ERR_ERROR, err::CURSOR_UNKNOWN, st->cursor);
  if (c->is_open) return;
  if (st->query || st->query_text) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (st->args) {
    // The loop below advances both lists together and tests only the arguments for their end, so
    // the lengths must match first.
    if (length(st->args) != length(c->formals)) qv_raise(ERR_ERROR, err::CURSOR_ARG_COUNT, c->name);
    int32_t n = length(st->args);
    CurrMemScope cur(c->mem);
    auto* values = static_cast<StmtParam*>(mc_alloc0(c->mem, sizeof(StmtParam) * static_cast<uint64_t>(n)));
    int32_t got = 0;
    List* f = c->formals;
    for (List* l = st->args; l; l = lnext(l), f = lnext(f)) {
      auto* formal = static_cast<ProcParam*>(lfirst(f));
      Expr* e = parse_expr(new_qnode<Query>(T_Query), static_cast<Node*>(lfirst(l)));
      if (!formal->type || !e || !e->type || !can_convert(e->type, formal->type))
        qv_raise(ERR_ERROR, err::CURSOR_ARG_TYPE, c->name);
      e = cast_expr(e, formal->type, -1);
      Eval* ev = plan_expr(c->mem, e);
      if (!ev) continue;
      StmtParam& p = values[got++];
      compute_expr(ev, &p.val, nullptr);
      // The name is shared with the formal, not copied as in copy_params, so the formals must live
      // as long as these parameters.
      p.name = formal->name;
      p.type_id = e->type->type_id;
    }
    // Replaced only once every argument is computed, so a failed OPEN keeps the earlier
    // parameters.
    c->params = values;
    c->param_num = got;
  } else if (thd->param_num > 0) {
    // The request's parameters at OPEN replace those copied at DECLARE; with none sent, the
    // earlier ones stay.
    copy_params(c, thd->params, thd->param_num);
  }
  open_cursor(c);
}

void cursor_fetch(FetchStmt* st) {
  Thd* thd = curr_thd();
  DBC* s = thd->dbc;
  if (st->bulk || st->into) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Cursor* c = find_cursor(s, st->cursor);
  if (!c) qv_raise(ERR_ERROR, err::CURSOR_NO_EXIST, st->cursor);
  if (!c->is_open) qv_raise(ERR_ERROR, err::CURSOR_NOT_OPEN, st->cursor);
  // Count 0 with limit 3 gives 3, and count 10 without a limit gives 10. A negative count stays
  // negative, so only the description is sent.
  int32_t budget = st->count == 0 ? 0x7FFFFFFF : st->count;
  if (st->limit >= 0 && st->limit < budget) budget = st->limit;
  // FETCH leaves the session's last-statement row count and found flag.
  int32_t row_count = s->row_count;
  uint8_t row_found = s->row_found;
  send_field_descri(c->targets, c->col_num);
  try {
    // The budget is tested before cursor_next, so no row is taken from the cursor without being
    // sent.
    for (int32_t sent = 0; sent < budget && cursor_next(c, false);) {
      send_row(c->targets, c->col_num, c->row);
      ++sent;
    }
    cursor_pause(c);
  } catch (...) {
    s->row_count = row_count;
    s->row_found = row_found;
    throw;
  }
  s->row_count = row_count;
  s->row_found = row_found;
}

void close_cursor(DBC* session, const char* name) {
  if (Cursor* c = find_cursor(session, name)) close_cursor(session, c);
}
