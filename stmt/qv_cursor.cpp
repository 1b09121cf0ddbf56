// Cursor objects: creation from a SELECT text or a held plan, the step
// frame, open and next with the SELECT's offset and limit, the session's
// cursor lists and the release of a cursor with what its operators acquired.
#include "stmt/qv_cursor.h"
#include "stmt/dml_exec.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "catalog/cata_security.h"
#include "exec/eval_value.h"
#include "parser/dml_nodes.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_plan_expr.h"
#include "query/qv_parse_attr.h"
#include "query/qv_plan_target.h"
#include "query/scan.h"
#include "query/stmt_param.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "stmt/plan_lock.h"
#include "query/qv_auth.h"
#include "query/qv_parse_func.h"
#include "types/auth_check.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

// Generated cursor names count from 1 over the whole process.
std::atomic<uint64_t> cursor_no{1};

void list_init(CleanupEntry* head) { head->next = head->prev = head; }
bool list_empty(const CleanupEntry* head) { return !head->next || head->next == head; }

// Moves every entry of source to the end of target, leaving source empty.
void move_entries(CleanupEntry* target, CleanupEntry* source) {
  if (list_empty(source)) {
    list_init(source);
    return;
  }
  if (!target->next) list_init(target);
  CleanupEntry* first = source->next;
  CleanupEntry* last = source->prev;
  first->prev = target->prev;
  target->prev->next = first;
  last->next = target;
  target->prev = last;
  list_init(source);
}

// Releases the entries one by one from the first.
void release_entries(CleanupEntry* head) {
  while (!list_empty(head)) {
    CleanupEntry* e = head->next;
    head->next = e->next;
    e->next->prev = head;
    e->next = e->prev = e;
    if (e->release) e->release(e);
  }
}

// The thread pointed at the cursor for one step: its memory context, an
// empty statement resource list and, for a step that runs its expressions
// (open, next), its parameters: the values the cursor took when it was
// opened, whoever steps it later (a routine's caller, the wire). On every
// road the resources the step acquired move to the cursor and the thread's
// own come back.
class StepFrame {
 public:
  StepFrame(Cursor* c, bool with_params)
      : c_(c), thd_(curr_thd()), mem_(thd_->cur_mem), params_(thd_->params), param_num_(thd_->param_num),
        param_rows_(thd_->param_rows), with_params_(with_params) {
    list_init(&saved_);
    if (!thd_->cleanup_list.next) list_init(&thd_->cleanup_list);
    move_entries(&saved_, &thd_->cleanup_list);
    thd_->cur_mem = c->mem;
    if (with_params) {
      thd_->params = c->params;
      thd_->param_num = c->param_num;
      thd_->param_rows = c->param_num > 0 ? 1 : 0;
    }
  }
  ~StepFrame() {
    move_entries(&c_->resources, &thd_->cleanup_list);
    move_entries(&thd_->cleanup_list, &saved_);
    thd_->cur_mem = mem_;
    if (with_params_) {
      thd_->params = params_;
      thd_->param_num = param_num_;
      thd_->param_rows = param_rows_;
    }
  }
  StepFrame(const StepFrame&) = delete;
  StepFrame& operator=(const StepFrame&) = delete;

 private:
  Cursor* c_;
  Thd* thd_;
  MemCtx* mem_;
  StmtParam* params_;
  int32_t param_num_;
  int32_t param_rows_;
  bool with_params_;
  StmtRunScope running_;  // the cursor's statement runs
  CleanupEntry saved_;
};

std::atomic<int64_t> cursor_serials{0};

// A new cursor in its own context, named (a null name: none).
Cursor* new_cursor(const char* name) {
  MemCtx* mem = &create_link_mem(g_mem, false)->head;
  auto* c = static_cast<Cursor*>(mc_alloc0(mem, sizeof(Cursor)));
  c->node_tag = T_Cursor;
  c->serial = cursor_serials.fetch_add(1, std::memory_order_relaxed) + 1;
  c->mem = mem;
  list_init(&c->resources);
  c->name = name ? mc_strdup(mem, name) : nullptr;
  c->limit = -1;
  return c;
}

void take_plan(Cursor* c, DMLNode* plan) {
  auto* s = static_cast<SelectNode*>(plan);
  c->limit = s->limit;
  c->offset = s->offset;
  c->top = s->top;
  c->targets = s->targets;
  c->col_num = s->target_num;
  c->ws_size = s->workspace_size;
  c->ws = static_cast<char*>(mc_alloc0(c->mem, static_cast<uint64_t>(c->ws_size) + 8));
  c->row = static_cast<QVVar*>(mc_alloc0(c->mem, sizeof(QVVar) * (c->col_num > 0 ? c->col_num : 1)));
}

// The current row's address in each updatable table; -1 where the plan
// gives none.
void take_row_positions(Cursor* c) {
  for (int k = 0; k < c->tab_num; k++) {
    int64_t* pos = &c->row_pos[2 * k];
    pos[0] = -1;
    pos[1] = 0;
    if (!c->rowid_evals[k]) continue;
    QVVar cell{};
    compute_expr(c->rowid_evals[k], &cell, c->ws);
    const QVVar* v = var_deref(&cell);
    if (var_present(v) && var_len(v) == 16) memcpy(pos, var_bytes(v), 16);
    var_release(&cell);
  }
}

// A FOR UPDATE plan names its locked tables and the nodes of their row
// addresses (the plan's, which lives as long as the cursor holds it): the
// cursor changes those rows by WHERE CURRENT OF.
void take_locked_tables(Cursor* c, DMLNode* plan) {
  auto* s = static_cast<SelectNode*>(plan);
  if (s->upd_num <= 0) return;
  size_t n = static_cast<size_t>(s->upd_num);
  c->updatable = 1;
  c->tables = static_cast<Table**>(mc_alloc0(c->mem, sizeof(Table*) * n));
  memcpy(c->tables, s->upd_tables, sizeof(Table*) * n);
  c->rowid_evals = s->upd_rowids;
  c->row_pos = static_cast<int64_t*>(mc_alloc0(c->mem, sizeof(int64_t) * 2 * n));
  for (size_t k = 0; k < n; k++) c->row_pos[2 * k] = -1;
  c->tab_num = s->upd_num;
}

int cursor_table_slot(const Cursor* c, const Table* t) {
  for (int k = 0; k < c->tab_num; k++)
    if (c->tables[k] == t || (c->tables[k]->db_id == t->db_id && c->tables[k]->obj_id == t->obj_id)) return k;
  return -1;
}

void free_plan(DMLNode* plan) {
  // A kept plan lives, node and all, in a context of its own.
  if (MemCtx* k = plan->keep_mem) {
    k->clear(k);
    mc_free(k);
    return;
  }
  MemCtx* m = plan->plan_mem;
  if (m) {
    m->clear(m);
    mc_free(m);
  }
  mc_free(plan);
}

// Every table the analysed block reads, with the read right of the current
// user (168 when missing).
void check_read_rights(Relation* r) {
  if (!r) return;
  switch (r->tag) {
    case T_RTable: {
      Table* t = static_cast<RTable*>(r)->table;
      if (!t) return;
      Thd* thd = curr_thd();
      if (!sys_check_auth(t->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_READ))
        qv_raise(ERR_ERROR, err::NO_AUTH);
      return;
    }
    case T_RSubJoin:
      check_read_rights(static_cast<RSubJoin*>(r)->left);
      check_read_rights(static_cast<RSubJoin*>(r)->right);
      return;
    case T_RSubQry:
      if (Query* q = static_cast<RSubQry*>(r)->query)
        for (List* l = q->rels; l; l = lnext(l)) check_read_rights(static_cast<Relation*>(lfirst(l)));
      return;
    case T_RSetOp:
      check_read_rights(static_cast<RSetOp*>(r)->left);
      check_read_rights(static_cast<RSetOp*>(r)->right);
      return;
    default:
      return;
  }
}

void release(Cursor* c) {
  try {
    if (c->is_open && c->top) {
      c->top->stop(c->ws);
      c->top->clean(c->ws);
    }
  } catch (const QVEx&) {
    // A close raises nothing; what the operators hold is released below.
  }
  for (int i = 0; i < c->col_num; i++) var_release(&c->row[i]);
  if (c->lock_refs) {
    try {
      if (c->shared_plan) dec_lock_ref(c->shared_plan);
      else if (c->top) dec_lock_ref(c->top);
    } catch (const QVEx&) {
      // The transaction's locks are gone already.
    }
    c->lock_refs = 0;
  }
  if (DMLNode* p = c->shared_plan) {
    if (__atomic_sub_fetch(&p->use_count, 1, __ATOMIC_ACQ_REL) <= 0) free_plan(p);
    c->shared_plan = nullptr;
  }
  release_entries(&c->resources);
  MemCtx* m = c->mem;
  m->clear(m);
  mc_free(m);
}

}  // namespace

Cursor* create_cursor(const char* name, const char* select_text) {
  // A text of blanks and separators holds no statement.
  const char* p = select_text ? select_text : "";
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ';') p++;
  if (!*p) return nullptr;
  List* stmts = parse_str(select_text, false, DIALECT_PSQL);
  if (!stmts) return nullptr;
  auto* raw = static_cast<Node*>(lfirst(stmts));
  if (!raw || raw->tag != T_SelectStmt) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  auto* stmt = reinterpret_cast<SelectStmt*>(raw);
  Query* q = stmt->set_op ? parse_setop(nullptr, stmt, QMODE_COMPILE, nullptr)
                          : parse_select(nullptr, stmt, QMODE_COMPILE, nullptr);
  for (List* l = q->rels; l; l = lnext(l)) check_read_rights(static_cast<Relation*>(lfirst(l)));
  if (q->setop) check_read_rights(q->setop);
  Cursor* c = new_cursor(name);
  try {
    SelectNode* plan = plan_select(c->mem, q);
    take_plan(c, plan);
  } catch (...) {
    MemCtx* m = c->mem;
    m->clear(m);
    mc_free(m);
    throw;
  }
  return c;
}

Cursor* create_cursor(const char* name, SelectStmt* stmt, List* formals) {
  Cursor* c = new_cursor(name);
  Thd* thd = curr_thd();
  MemCtx* saved = thd->cur_mem;
  thd->cur_mem = c->mem;
  try {
    Query* q = stmt->set_op ? parse_setop(nullptr, stmt, QMODE_COMPILE, formals)
                            : parse_select(nullptr, stmt, QMODE_COMPILE, formals);
    check_access_auth(q);
    SelectNode* plan = plan_select(c->mem, q);
    take_plan(c, plan);
    take_locked_tables(c, plan);
    if (c->top) {
      inc_lock_ref(c->top);
      c->lock_refs = 1;
    }
    for (List* l = formals; l; l = lnext(l)) {
      ProcParam* p = parse_fparam(c->mem, static_cast<FuncArg*>(lfirst(l)));
      if (!p) qv_raise0();
      c->formals = mc_lappend(c->mem, c->formals, p);
    }
  } catch (...) {
    thd->cur_mem = saved;
    if (c->lock_refs) {
      try {
        dec_lock_ref(c->top);
      } catch (const QVEx&) {
      }
    }
    MemCtx* m = c->mem;
    m->clear(m);
    mc_free(m);
    throw;
  }
  thd->cur_mem = saved;
  return c;
}

Cursor* create_cursor(const char* name, DMLNode* plan) {
  char generated[24];
  if (!name) {
    uint64_t n = cursor_no.fetch_add(1, std::memory_order_relaxed);
    snprintf(generated, sizeof generated, "CurN%x", static_cast<unsigned>(n & 0xFFFFFFFFu));
    name = generated;
  }
  Cursor* c = new_cursor(name);
  take_plan(c, plan);
  c->shared_plan = plan;
  take_locked_tables(c, plan);
  return c;
}

bool open_cursor(Cursor* c) {
  Thd* thd = curr_thd();
  DBC* s = thd->dbc;
  if (s) {
    s->row_count = 0;
    s->row_found = 0;
  }
  StepFrame frame(c, true);
  c->is_open = 1;
  if (s) s->cursor_used = 1;
  c->found = CUR_NOT_FETCHED;
  memset(c->ws, 0, static_cast<size_t>(c->ws_size) + 8);
  if (!c->top) {
    c->state = CUR_BEFORE;
    return true;
  }
  c->top->init(c->ws);
  if (c->top->begin(c->ws)) {
    c->state = CUR_BEFORE;
    for (int32_t skipped = 0; skipped < c->offset && c->top->next(c->ws); skipped++) {
    }
  } else {
    c->state = CUR_BEFORE | CUR_END;
  }
  c->top->pause(c->ws);
  return true;
}

bool cursor_next(Cursor* c, bool pause) {
  StepFrame frame(c, true);
  DBC* s = curr_thd()->dbc;
  bool end = (c->state & CUR_END) != 0;
  if (!end && c->top) end = !c->top->next(c->ws);
  if (!end && c->limit >= 0 && c->fetched >= c->limit) end = true;
  bool found = !end;
  if (end) {
    c->state |= CUR_END;
    c->found = CUR_NOT_FOUND;
    if (s) s->row_found = 0;
  } else {
    for (int i = 0; i < c->col_num; i++) {
      var_release(&c->row[i]);
      compute_expr(c->targets[i].eval, &c->row[i], c->ws);
    }
    take_row_positions(c);
    c->state = c->top ? CUR_ON_ROW : CUR_END;
    c->fetched++;
    c->found = CUR_FOUND;
    if (s) {
      s->row_count = c->fetched;
      s->row_found = 1;
    }
  }
  if (pause && c->top && c->is_open) c->top->pause(c->ws);
  return found;
}

bool cursor_row_of(const Cursor* c, const Table* t, int64_t pos[2]) {
  if (c->state != CUR_ON_ROW) return false;
  int k = cursor_table_slot(c, t);
  if (k < 0 || c->row_pos[2 * k] == -1) return false;
  pos[0] = c->row_pos[2 * k];
  pos[1] = c->row_pos[2 * k + 1];
  return true;
}

void cursor_row_moved(Cursor* c, const Table* t, const int64_t pos[2]) {
  int k = cursor_table_slot(c, t);
  if (k < 0) return;
  c->row_pos[2 * k] = pos[0];
  c->row_pos[2 * k + 1] = pos[1];
}

void cursor_pause(Cursor* c) {
  if (!c->top || !c->is_open) return;
  StepFrame frame(c, false);
  c->top->pause(c->ws);
}

Cursor* find_cursor_serial(DBC* session, int64_t serial) {
  if (!session || serial <= 0) return nullptr;
  for (List* l = session->cursors; l; l = lnext(l)) {
    auto* c = static_cast<Cursor*>(lfirst(l));
    if (c->serial == serial) return c;
  }
  return nullptr;
}

Cursor* find_cursor(DBC* session, const char* name) {
  if (!session || !name) return nullptr;
  // The list runs oldest first; the name means the newest (innermost) one.
  Cursor* found = nullptr;
  for (List* l = session->cursors; l; l = lnext(l)) {
    auto* c = static_cast<Cursor*>(lfirst(l));
    if (!c->name) continue;
    const char* a = c->name;
    const char* b = name;
    for (; *a && *b; a++, b++) {
      char x = *a, y = *b;
      if (g_cata_caps) {
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
      }
      if (x != y) break;
    }
    if (!*a && !*b) found = c;
  }
  return found;
}

void close_cursor(DBC* session, Cursor* c) {
  if (!c) return;
  if (session) {
    session->cursors = lremove(c, session->cursors);
    session->proc_cursors = lremove(c, session->proc_cursors);
    __atomic_sub_fetch(&session->cursor_num, 1, __ATOMIC_RELAXED);
  }
  release(c);
}

void close_all_cursor(DBC* session) {
  if (!session) return;
  for (List* l = session->cursors; l; l = lnext(l)) release(static_cast<Cursor*>(lfirst(l)));
  freeList(session->cursors);
  freeList(session->proc_cursors);
  session->cursors = nullptr;
  session->proc_cursors = nullptr;
  __atomic_store_n(&session->cursor_num, 0, __ATOMIC_RELAXED);
}

void close_proc_cursors(DBC* session) {
  if (!session) return;
  for (List* l = session->proc_cursors; l; l = lnext(l)) {
    auto* c = static_cast<Cursor*>(lfirst(l));
    session->cursors = lremove(c, session->cursors);
    release(c);
    __atomic_sub_fetch(&session->cursor_num, 1, __ATOMIC_RELAXED);
  }
  freeList(session->proc_cursors);
  session->proc_cursors = nullptr;
}
