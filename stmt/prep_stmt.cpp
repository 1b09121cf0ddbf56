// PREPARE, EXECUTE of a prepared statement, DEALLOCATE and the session's
// list of prepared statements.
#include "stmt/prep_stmt.h"

#include <pthread.h>

#include <cstring>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_expr.h"
#include "catalog/cata_audit.h"
#include "query/qv_parse_plan.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/qv_plan_insert.h"
#include "query/qv_pretreat_param.h"
#include "query/stmt_param.h"
#include "server/cmd_text.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "server/thread.h"
#include "stmt/dml_change.h"
#include "stmt/dml_exec.h"
#include "stmt/dml_insert.h"
#include "stmt/dml_select.h"
#include "stmt/plan_lock.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "text/charset.h"
#include "text/str_util.h"
#include "text/strconv.h"
#include "trans/command.h"
#include "trans/glock.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

// Keeps each prepared statement as a record in two private memory contexts: one for the record and
// its text, the other for a plan if one is kept. PREPARE fills both and links the record into the
// session's list as its last step. EXECUTE finds the record by name and then either plans the text
// again or locks the plan's tables, checks their descriptors and runs the plan. Removal goes the
// other way: the record is unlinked under the session's slot mutex, and only then are the table
// references, the plan's use count and the contexts released.
bool same_name(const char* a, const char* b) { return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0; }

pthread_mutex_t* slot_mutex(int32_t session_id) {
  // The unsigned cast keeps the index within 0 to 127 for a negative id too: -1 becomes
  // 4294967295, slot 127. Sessions 5 and 133 share slot 5, so a slot may be held on behalf of
  // another session.
  return &__op_mutex2[static_cast<uint32_t>(session_id) % 128];
}

DBC* session_of_thread() {
  DBC* s = curr_thd()->dbc;
  if (!s) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return s;
}

MemCtx* new_ctx() { return &create_link_mem(g_mem, false)->head; }

void free_ctx(MemCtx* m) {
  m->clear(m);
  mc_free(m);
}

bool is_dml(int tag) {
  return tag == T_InsertStmt || tag == T_DeleteStmt || tag == T_UpdateStmt || tag == T_SelectStmt;
}

Query* analyse(Node* stmt, int8_t mode) { return analyse_dml_stmt(stmt, mode); }

bool undetermined(const ExprParam* p) { return !p->type || p->type->type_id == TYPE_NULL; }

bool any_undetermined(const Query* q) {
  check_stack();
  for (List* l = q->param_exprs; l; l = lnext(l))
    if (undetermined(static_cast<ExprParam*>(lfirst(l)))) return true;
  return false;
}

// Whether PREPARE keeps a plan of the analysed statement.
bool keep_plan(int tag, const Query* q) {
  // These two refusals come first and so hold for an INSERT with VALUES as well.
  if (!g_prepare_reuse || q->limit_param) return false;
  // An INSERT with VALUES is kept whatever its parameters' types.
  if (tag == T_InsertStmt && !q->insert_query) return true;
  return !any_undetermined(q);
}

void send_params(const Query* q) {
  std::vector<ParamDescri> d;
  for (List* l = q->param_exprs; l; l = lnext(l)) {
    auto* p = static_cast<ExprParam*>(lfirst(l));
    // The test guards the reads of p->type, which may be null; such a parameter is described as
    // TYPE_NULL with typmod 0.
    d.push_back(ParamDescri{p->pname, p->index, undetermined(p) ? TYPE_NULL : p->type->type_id,
                            undetermined(p) ? 0 : p->typmod});
  }
  if (g_result_writers.param_descri && curr_thd()->dbc)
    g_result_writers.param_descri(curr_thd()->dbc, d.data(), static_cast<int>(d.size()));
}

// The statement text as received, in UTF-8, in ctx.
char* utf8_text(MemCtx* ctx, const char* text) {
  Thd* thd = curr_thd();
  if (!text) text = "";
  const CharSet* from = thd->client_cset;
  int n = static_cast<int>(strlen(text));
  // Text that needs no conversion is still copied, so the result does not depend on the life of
  // the request's buffer.
  if (!from || from->cset == qv_charset_utf8_general_ci->cset || n == 0) return mc_strdup(ctx, text);
  return strconv(ctx, from, qv_charset_utf8_general_ci, text, n, nullptr);
}

// The tables of a kept plan, as for_each_plan_table visits them.
void note_plan_tables(PrepStmt* rec, DMLNode* plan) {
  std::vector<Table*> found;
  auto add = [](Table* t, void* arg) { static_cast<std::vector<Table*>*>(arg)->push_back(t); };
  for_each_plan_table(plan, add, &found);
  // The record was allocated zeroed, so a plan without tables keeps table_num 0, and
  // plan_tables_live then holds for it without any lookup.
  if (found.empty()) return;
  rec->tables = static_cast<PlanTable*>(mc_alloc(rec->mem, sizeof(PlanTable) * found.size()));
  for (Table* t : found)
    rec->tables[rec->table_num++] = PlanTable{t, t->db_id, t->obj_id, t->def_time, t->temp_type == 1};
}

// Whether the catalog still holds every descriptor the kept plan points at;
// a stale pointer is compared, never followed.
bool plan_tables_live(const PrepStmt* p) {
  for (int32_t i = 0; i < p->table_num; ++i) {
    const PlanTable& m = p->tables[i];
    Table* now = open_table(m.db_id, m.obj_id, LOCK_NONE);
    // The order matters: now is followed only once it equals the recorded pointer, which also
    // rules out null. The def_time comparison catches a different descriptor that was given the
    // same address.
    if (now != m.table || now->def_time != m.def_time) return false;
  }
  return true;
}

// The record must already be off the session's list, because readers in for_each_prepare would
// otherwise reach freed memory.
void free_record(PrepStmt* p) {
  if (DMLNode* plan = p->plan) {
    // The references of a plan whose tables are gone went with them; the
    // walk would follow freed descriptors.
    if (plan_tables_live(p)) dec_lock_ref(plan);
    // The record holds one use of the plan. Without other users the count goes from 1 to 0 and the
    // plan is freed here; with one cursor on it the count goes from 2 to 1 and the plan stays.
    if (__atomic_sub_fetch(&plan->use_count, 1, __ATOMIC_ACQ_REL) <= 0) free_kept_plan(plan);
    p->plan = nullptr;
  }
  // The record itself lives in this context, so p is invalid from here on.
  free_ctx(p->mem);
}

void remove_record(DBC* s, PrepStmt* p) {
  pthread_mutex_t* mu = slot_mutex(s->session_id);
  pthread_mutex_lock(mu);
  s->prepares = lremove(p, s->prepares);
  pthread_mutex_unlock(mu);
}

// An error already recorded on the thread takes precedence over the unknown name. EXECUTE also
// ends here when a kept text yields no plan, so the recorded cause is what gets reported.
[[noreturn]] void not_prepared(const char* name) {
  if (curr_thd()->err_no > 0) qv_raise0();
  qv_raise(ERR_ERROR, err::PREP_UNDEFINED, name);
  __builtin_unreachable();
}

// EXECUTE with supple_prepare_sql: the statement text shown for the request
// becomes "<request text>:<prepared SQL>".
void supple_text(Thd* thd, const PrepStmt* p) {
  const char* head = thd->cmd_text ? thd->cmd_text : "";
  const CharSet* to = thd->client_cset;
  int n = static_cast<int>(strlen(p->text));
  // The record's text is UTF-8 while the request text is in the client's character set, so the
  // body is converted back before the two are joined.
  char* body = (!to || to->cset == qv_charset_utf8_general_ci->cset || n == 0)
                   ? mc_strdup(curr_mem(), p->text)
                   : strconv(curr_mem(), qv_charset_utf8_general_ci, to, p->text, n, nullptr);
  size_t h = strlen(head), b = strlen(body);
  // The three extra bytes are the colon and two closing zeros. With a head of 9 bytes and a body
  // of 8, 20 bytes are allocated: the colon is at 9, the body at 10 to 17 and the zeros at 18 and
  // 19.
  auto* text = static_cast<char*>(mc_alloc(curr_mem(), h + b + 3));
  memcpy(text, head, h);
  text[h] = ':';
  memcpy(text + h + 1, body, b);
  text[h + 1 + b] = text[h + 2 + b] = '\0';
  mc_free(body);
  mask_secrets(text, h + 1 + b);
  char* old = thd->cmd_text;
  set_cmd_text(thd, text);
  // The old text is freed last because head points into it and the thread refers to it until
  // set_cmd_text has run.
  if (old) mc_free(old);
}

// "? name(a, b)": the arguments are the statement's parameter values, in
// order, when the request brings none of its own.
void bind_call_args(List* args, std::vector<StmtParam>& values) {
  for (List* l = args; l; l = lnext(l)) {
    // Each argument is analysed against a fresh, empty Query, so it has no relation whose columns
    // it could name.
    Expr* e = parse_expr(new_qnode<Query>(T_Query), static_cast<Node*>(lfirst(l)));
    Eval* ev = plan_expr(curr_mem(), e);
    StmtParam v{};
    v.type_id = e && e->type ? e->type->type_id : TYPE_NULL;
    if (ev) compute_expr(ev, &v.val, nullptr);
    values.push_back(v);
  }
}

}  // namespace

DMLNode* plan_prepared_text(const char* text) {
  MemCtx* m = new_ctx();
  DMLNode* p = nullptr;
  try {
    // The scope ends before the catch block runs, so m is no longer the current context when it is
    // freed there.
    CurrMemScope cur(m);
    p = parse_and_plan(text, true);
  } catch (...) {
    free_ctx(m);
    throw;
  }
  if (!p) {
    free_ctx(m);
    return nullptr;
  }
  // From here the plan owns the context it lives in, and free_kept_plan releases both together.
  p->keep_mem = m;
  return p;
}

void hold_kept_plan(const PrepStmt* p) {
  // The ids recorded at PREPARE name the tables: a descriptor dropped since
  // is never followed.
  LockT mode = p->tag == T_SelectNode && !p->row_lock ? LOCK_IS : LOCK_IX;
  for (int32_t i = 0; i < p->table_num; ++i) {
    const PlanTable& m = p->tables[i];
    if (!m.temp) glock(table_obj_lock_id(m.db_id, m.obj_id), mode, -1);
  }
  // The check must follow the locks: made earlier, it could pass and a DDL statement could still
  // replace a table before the lock was granted.
  if (!plan_tables_live(p)) qv_raise(ERR_ERROR, err::TAB_INVALID);
}

void free_kept_plan(DMLNode* plan) {
  if (MemCtx* m = plan->keep_mem) free_ctx(m);
}

PrepStmt* find_prepare(DBC* session, const char* name) {
  if (!session || !name) return nullptr;
  for (List* l = session->prepares; l; l = lnext(l)) {
    auto* p = static_cast<PrepStmt*>(lfirst(l));
    if (same_name(p->name, name)) return p;
  }
  return nullptr;
}

void for_each_prepare(DBC* session, int32_t session_id, void (*fn)(const char* name, const char* text, void* arg),
                      void* arg) {
  // session_id must be the session's own id, or the slot would differ from the one prepare_stmt
  // and remove_record lock.
  pthread_mutex_t* mu = slot_mutex(session_id);
  pthread_mutex_lock(mu);
  for (List* l = session->prepares; l; l = lnext(l)) {
    const auto* p = static_cast<const PrepStmt*>(lfirst(l));
    fn(p->name, p->text ? p->text : "", arg);
  }
  pthread_mutex_unlock(mu);
}

void prepare_stmt(Node* node) {
  auto* st = reinterpret_cast<PrepareStmt*>(node);
  Thd* thd = curr_thd();
  DBC* s = session_of_thread();
  int32_t count = 0;
  for (List* l = s->prepares; l; l = lnext(l), count++)
    if (same_name(static_cast<PrepStmt*>(lfirst(l))->name, st->name)) qv_raise(ERR_ERROR, err::PREP_EXISTS, st->name);
  // The count excludes the new statement: with a limit of 3, a list of 2 admits one more and a
  // list of 3 is refused.
  if (count >= g_max_prepare_num) qv_raise(ERR_ERROR, err::PREP_LIMIT, count);
  Node* stmt = st->statement;
  if (!stmt || !is_dml(stmt->tag)) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int32_t next = 1;
  pretreat_qry_params(stmt, next);

  // Analysis and plan live in the plan's own context, so that a kept plan
  // points at nothing of the request.
  MemCtx* pm = new_ctx();
  DMLNode* kept = nullptr;
  uint8_t row_lock = 0;
  try {
    CurrMemScope cur(pm);
    Query* q = analyse(stmt, QMODE_PREPARED);
    // A kept plan is audited when it runs, not when it is made.
    int audit_mark = audit_pending();
    if (keep_plan(stmt->tag, q)) kept = plan(pm, q);
    // Only entries added since the mark are dropped; dml_prepare_call reports the plan's uses at
    // each run.
    audit_discard(audit_mark);
    if (stmt->tag == T_SelectStmt) {
      if (kept) {
        // FOR UPDATE is noted from the parse tree because the plan's tag alone does not tell it.
        // It later decides between IS and IX locks and whether the command is read-only.
        row_lock = reinterpret_cast<SelectStmt*>(stmt)->for_update != nullptr;
        send_field_descri(kept->targets, kept->target_num);
      } else {
        send_field_descri(nullptr, 0);
      }
    }
    // The descriptions go out before a record exists, so if sending raises, only pm has to be
    // freed and the name stays unused.
    if (q->param_count > 0) send_params(q);
  } catch (...) {
    free_ctx(pm);
    throw;
  }

  MemCtx* rm = new_ctx();
  PrepStmt* rec = nullptr;
  try {
    rec = static_cast<PrepStmt*>(mc_alloc0(rm, sizeof(PrepStmt)));
    rec->mem = rm;
    rec->name = mc_strdup(rm, st->name);
    if (kept) {
      kept->keep_mem = pm;
      rec->tag = kept->tag;
      rec->text = utf8_text(rm, thd->cmd_text);
      rec->row_lock = row_lock;
      kept->use_count = 1;
      note_plan_tables(rec, kept);
      // The references are taken after the copying steps, so a raise in those leaves no reference
      // to give back.
      inc_lock_ref(kept);
      rec->plan = kept;
    } else {
      free_ctx(pm);
      // Cleared so that the catch block does not free the context a second time if printing or
      // copying the text raises.
      pm = nullptr;
      rec->tag = T_PrepText;
      char* text = strof(stmt);
      rec->text = mc_strdup(rm, text ? text : "");
      if (text) mc_free(text);
    }
  } catch (...) {
    if (pm) free_ctx(pm);
    free_ctx(rm);
    throw;
  }
  pthread_mutex_t* mu = slot_mutex(s->session_id);
  pthread_mutex_lock(mu);
  // The list cells come from g_mem because they must outlive the request. The record is complete
  // by now, so a reader never meets a half-filled one.
  s->prepares = mc_lappend(g_mem, s->prepares, rec);
  pthread_mutex_unlock(mu);
}

void dml_prepare_call(Node* node) {
  auto* st = reinterpret_cast<ExePrepareStmt*>(node);
  Thd* thd = curr_thd();
  PrepStmt* p = find_prepare(thd->dbc, st->name);
  if (!p) not_prepared(st->name);
  if (g_supple_prepare_sql) supple_text(thd, p);
  StmtParam* saved_params = thd->params;
  int32_t saved_num = thd->param_num, saved_rows = thd->param_rows;
  // Declared outside the branch because thd->params points into it until execution has ended.
  std::vector<StmtParam> values;
  // Parameter values sent with the request win; the call's arguments are then not evaluated at
  // all.
  if (st->args && thd->param_num == 0) {
    bind_call_args(st->args, values);
    thd->params = values.data();
    thd->param_num = static_cast<int32_t>(values.size());
    thd->param_rows = 1;
  }
  try {
    // A kept SELECT without FOR UPDATE reads like SELECT itself: a read-only
    // command, which commits without a log write and runs in a read-only
    // transaction. Everything else is a writing command.
    begin_command(p->plan && p->tag == T_SelectNode && !p->row_lock);
    DMLNode* plan = p->plan;
    if (!plan) {
      plan = parse_and_plan(p->text, true);
      if (!plan) not_prepared(st->name);
    } else {
      hold_kept_plan(p);
      audit_uses(plan->audit_uses, plan->audit_num);
    }
    exec_dml(plan, true);
    end_command();
  } catch (...) {
    // The thread's old values must be put back on this path too, since unwinding destroys the
    // vector that thd->params may point into.
    thd->params = saved_params;
    thd->param_num = saved_num;
    thd->param_rows = saved_rows;
    throw;
  }
  thd->params = saved_params;
  thd->param_num = saved_num;
  thd->param_rows = saved_rows;
}

void deallocate(Node* node) {
  auto* st = reinterpret_cast<DeallocateStmt*>(node);
  DBC* s = curr_thd()->dbc;
  // A thread without a session also gets null here and ends in the unknown-name error, so
  // remove_record is reached only with a session.
  PrepStmt* p = find_prepare(s, st->name);
  if (!p) qv_raise(ERR_ERROR, err::PREP_NAME_UNKNOWN, st->name);
  remove_record(s, p);
  free_record(p);
}

void close_all_prepares(DBC* session) {
  if (!session) return;
  while (session->prepares) {
    auto* p = static_cast<PrepStmt*>(lfirst(session->prepares));
    // Unlinking before freeing shortens the list on every pass, so the loop moves on even when
    // free_record raises.
    remove_record(session, p);
    try {
      free_record(p);
    } catch (const QVEx&) {
      // Dropping the table references failed (the transaction is gone):
      // what remains is freed with the record.
    }
  }
}
