// Embedded SQL at run time: the statement parameters an instruction
// installs, the plan cache kept in a unit's statement records
// (compile/pl_consts.h) and the running of one plan with its INTO binding.
#include "pl/run/pl_sql_run.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_open.h"
#include "parser/dml_nodes.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "catalog/cata_obj.h"
#include "pl/procedure.h"
#include "query/ident_names.h"
#include "query/qv_parse_plan.h"
#include "query/qv_plan.h"
#include "query/stmt_param.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "storage/trans_hooks.h"
#include "stmt/ddl_frame.h"
#include "stmt/dml_exec.h"
#include "stmt/dml_into.h"
#include "stmt/plan_lock.h"
#include "trans/command.h"
#include "types/auth_check.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

// Uses of a cached plan before it is made again (statistics may have moved).
constexpr int64_t kPlanUses = 300;

// Guards the routines' plan lists; taken after a record's lock.
std::mutex dml_list_spin;
std::atomic<int64_t> g_plannings{0};

thread_local PlRowSink t_rows{PL_ROWS_DROP, nullptr};

// Memory for what outlives the running statement: the cached plans and each unit's list of them
// are drawn from here, not from the current context.
MemCtx* gmem() { return proc_gmem ? proc_gmem : g_mem; }

template <class T>
T rec_get(const char* rec, int32_t at) {
  // Copied rather than read through a cast pointer, because a record is plain bytes and a field's
  // offset need not suit the alignment of T.
  T x;
  memcpy(&x, rec + at, sizeof x);
  return x;
}
template <class T>
void rec_put(char* rec, int32_t at, T x) {
  memcpy(rec + at, &x, sizeof x);
}

// A plan owns the memory context it was built in, so clearing and freeing that context frees all
// of it at once; a plan without one is left alone.
void free_plan(DMLNode* plan) {
  if (MemCtx* m = plan->keep_mem) {
    m->clear(m);
    mc_free(m);
  }
}

// Node and text are two allocations in the current context, and pl_free_plan_cell frees them one
// by one. The text is copied, so the node does not depend on the constant record it came from.
PlDeferred* new_deferred(const char* text, int32_t len) {
  MemCtx* m = curr_mem();
  auto* d = static_cast<PlDeferred*>(mc_alloc0(m, sizeof(PlDeferred)));
  d->tag = PL_DEFERRED_TAG;
  d->text = static_cast<char*>(mc_alloc(m, static_cast<uint64_t>(len) + 1));
  memcpy(d->text, text, static_cast<size_t>(len));
  d->text[len] = 0;
  return d;
}

// Such an insert is not counted and stays cached past kPlanUses. A change of the descriptor epoch
// still replaces it.
bool never_retired(const DMLNode* plan) { return plan->tag == T_InsertNode && !plan->top; }

// The record's exclusive lock for the scope, in the current transaction.
class RecordLock {
 public:
  // The lock id comes from the record's address, so all threads using the same record meet on the
  // same lock.
  explicit RecordLock(const char* rec)
      : id_(make_lock_id(LK_MEM_OBJ, reinterpret_cast<uintptr_t>(rec) >> 3)) {
    lock(id_, LOCK_X, -1);
  }
  ~RecordLock() { unlock(id_, LOCK_X); }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  uint64_t id_;
};

}  // namespace

int32_t pl_cell_tag(const QVVar* cell) {
  if (!var_present(cell) || !(cell->len & VAR_OUTLINE) || !cell->data.ptr) return 0;
  int32_t t;
  memcpy(&t, cell->data.ptr, 4);
  return t;
}

// Overwrites the cell without releasing what it held, so a plan or deferred node in it must first
// go through pl_free_plan_cell.
void pl_set_cell(QVVar* cell, void* p) {
  cell->len = VAR_PRESENT | VAR_OUTLINE | 8;
  cell->cap = 0;
  cell->data.ptr = p;
  cell->buf = nullptr;
}

PlStmtParams::PlStmtParams(QVVar* pairs, int32_t n)
    : thd_(curr_thd()), saved_(thd_->params), saved_num_(thd_->param_num), saved_rows_(thd_->param_rows) {
  // With no pairs the thread keeps the parameters it already had, and the destructor puts the same
  // values back.
  if (n <= 0) return;
  mine_ = static_cast<StmtParam*>(mc_alloc0(curr_mem(), sizeof(StmtParam) * static_cast<uint64_t>(n)));
  for (int32_t i = 0; i < n; ++i) {
    // Value and type id alternate: parameter 0 is pairs[0] and pairs[1], parameter 1 is pairs[2]
    // and pairs[3].
    const QVVar* v = &pairs[2 * i];
    const QVVar* t = &pairs[2 * i + 1];
    if (v->len & VAR_REF) v = static_cast<const QVVar*>(v->data.ptr);
    mine_[i].type_id = var_present(t) ? t->data.i4 : 0;
    mine_[i].val.len = v->len;
    // The view shares the cell's data, so the owned mark is dropped to leave the cell as the only
    // owner. The cells must therefore outlive this scope.
    mine_[i].val.cap = v->cap & ~CAP_OWNED;
    mine_[i].val.data = v->data;
    mine_[i].val.buf = nullptr;
  }
  thd_->params = mine_;
  thd_->param_num = n;
  thd_->param_rows = 1;
}

PlStmtParams::~PlStmtParams() {
  thd_->params = saved_;
  thd_->param_num = saved_num_;
  thd_->param_rows = saved_rows_;
  if (mine_) mc_free(mine_);
}

namespace {

// The full types the record lists for the thread's parameters, for the
// analysis of its text.
void install_param_types(const char* rec, Thd* thd) {
  auto list_at = rec_get<int32_t>(rec, PL_SQL_TYPES_AT);
  if (list_at <= 0 || !thd->params) return;
  auto head = rec_get<PlSqlTypes>(rec, list_at);
  for (int32_t i = 0; i < head.count; ++i) {
    auto e = rec_get<PlSqlParamType>(rec, list_at + static_cast<int32_t>(sizeof head + i * sizeof(PlSqlParamType)));
    // An entry whose index lies outside the installed parameters is skipped, since the instruction
    // may have installed fewer than the record lists.
    if (e.index >= 0 && e.index < thd->param_num) thd->params[e.index].type = e.type;
  }
}

// pl_load_const_sql; *cached tells a plan made by an earlier use.
void* load_const_sql(Procedure* proc, char* consts, int32_t off, bool* cached) {
  char* rec = consts + off;
  int32_t len = rec_get<int32_t>(rec, PL_SQL_LEN_AT);
  const char* text = rec + PL_SQL_TEXT_AT;
  Thd* thd = curr_thd();
  install_param_types(rec, thd);
  // These cases never touch the cached plan. The transaction is needed because the record's lock
  // is taken in it.
  if (!proc || proc->rights == PL_RIGHTS_INVOKER || !thd->curr_trans) return new_deferred(text, len);
  // Held until return, planning included, so that two sessions reaching an unplanned record do not
  // both plan it and overwrite each other's pointer.
  RecordLock held(rec);
  auto* plan = rec_get<DMLNode*>(rec, PL_SQL_PLAN_AT);
  if (plan) {
    int64_t uses = rec_get<int64_t>(rec, PL_SQL_USES_AT);
    // A table, view or sequence descriptor freed since (DDL reloads them)
    // may be one the plan points at: it is made again.
    bool current = plan->made_epoch == descriptor_epoch();
    // The planning use stores 1 and each later hit adds 1, so a counted plan serves 300 uses: the
    // first, then hits that find 1 to 299. The next use finds 300 and plans again.
    if (current && (uses < kPlanUses || never_retired(plan))) {
      if (!never_retired(plan)) rec_put<int64_t>(rec, PL_SQL_USES_AT, uses + 1);
      // The caller's reference is taken while the record is still locked; otherwise another
      // session could retire and free the plan between the look-up and the count.
      __atomic_add_fetch(&plan->use_count, 1, __ATOMIC_ACQ_REL);
      *cached = true;
      return plan;
    }
    {
      std::lock_guard<std::mutex> g(dml_list_spin);
      // The list entry stands for the record's reference, so it must go before that reference is
      // given back; pl_free_proc_plans would otherwise release the plan a second time.
      proc->plans = lremove(plan, proc->plans);
    }
    // Only the record's reference is dropped. Sessions still running the plan hold their own, and
    // the last of them frees it.
    pl_release_plan(plan);
    rec_put<DMLNode*>(rec, PL_SQL_PLAN_AT, nullptr);
    rec_put<int64_t>(rec, PL_SQL_USES_AT, 0);
  }
  // Set once the text has parsed without yielding a plan; from then on it is handed out as
  // deferred without another attempt.
  if (rec[PL_SQL_FLAG_AT]) return new_deferred(text, len);
  DMLNode* made = nullptr;
  // Read before planning. If a descriptor is freed while the plan is being made, the plan carries
  // the older epoch and the next use makes it again.
  uint64_t epoch = descriptor_epoch();
  // The analysis records and clears errors of its own while it resolves
  // names; a handler's error stays what SQLCODE reads.
  PlSavedError caught;
  try {
    // The routines the plan calls are held by the unit that keeps it.
    LinkSink links(proc->links);
    made = parse_and_plan(gmem(), text, false);
  } catch (const QVEx1&) {
    // Tried again at the next use; this one plans when it runs.
    thd->err_level = thd->err_no = thd->err_code = 0;
    // The failure is not reported here, so its traces are wiped from the thread. An error that was
    // recorded before the attempt is then put back.
    thd->err_text[0] = 0;
    thd->open_objs = nullptr;
    if (caught.level() > 0) caught.put_back();
    return new_deferred(text, len);
  }
  if (caught.level() > 0) caught.put_back();
  g_plannings.fetch_add(1, std::memory_order_relaxed);
  if (!made) {
    rec[PL_SQL_FLAG_AT] = 1;
    return new_deferred(text, len);
  }
  made->use_count = 2;  // the record's and the caller's
  made->made_epoch = epoch;
  {
    std::lock_guard<std::mutex> g(dml_list_spin);
    proc->plans = mc_lappend(gmem(), proc->plans, made);
  }
  rec_put<DMLNode*>(rec, PL_SQL_PLAN_AT, made);
  rec_put<int64_t>(rec, PL_SQL_USES_AT, never_retired(made) ? 0 : 1);
  return made;
}

}  // namespace

void* pl_load_const_sql(Procedure* proc, char* consts, int32_t off) {
  bool cached = false;
  void* got = load_const_sql(proc, consts, off, &cached);
  // Each use is audited as the one that made the plan was.
  if (cached) {
    // A fresh plan does not come here, as its planning already did the auditing. When the audit
    // raises, the caller never receives the plan, so its reference is given back first.
    auto* plan = static_cast<DMLNode*>(got);
    try {
      audit_uses(plan->audit_uses, plan->audit_num);
    } catch (...) {
      pl_release_plan(plan);
      throw;
    }
  }
  return got;
}

PlSavedError::PlSavedError()
    : thd_(curr_thd()), level_(thd_->err_level), no_(thd_->err_no), code_(thd_->err_code) {
  static_assert(sizeof text_ == sizeof(Thd::err_text));
  memcpy(text_, thd_->err_text, sizeof text_);
}

void PlSavedError::put_back() const {
  thd_->err_level = level_;
  thd_->err_no = no_;
  thd_->err_code = code_;
  memcpy(thd_->err_text, text_, sizeof text_);
}

bool PlSavedError::still_recorded() const {
  return thd_->err_level == level_ && thd_->err_no == no_ && thd_->err_code == code_ &&
         strncmp(thd_->err_text, text_, sizeof text_) == 0;
}

void pl_release_plan(DMLNode* plan) {
  // The decrement and the test are one atomic step, so exactly one releaser sees zero and frees
  // the plan.
  if (__atomic_sub_fetch(&plan->use_count, 1, __ATOMIC_ACQ_REL) == 0) free_plan(plan);
}

void pl_free_plan_cell(QVVar* cell) {
  switch (pl_cell_tag(cell)) {
    case PL_DEFERRED_TAG: {
      auto* d = static_cast<PlDeferred*>(cell->data.ptr);
      mc_free(d->text);
      mc_free(d);
      break;
    }
    case T_InsertNode:
    case T_SelectNode:
    case T_UpdateNode:
    case T_DeleteNode: pl_release_plan(static_cast<DMLNode*>(cell->data.ptr)); break;
    default: break;
  }
  // A cell that still points at a constant record is only cleared, because the record belongs to
  // the unit's constants. Clearing also makes a second call on the same cell do nothing.
  memset(cell, 0, sizeof *cell);
}

void pl_free_proc_plans(Procedure* proc) {
  if (!proc) return;
  List* plans;
  {
    // The list is detached under the mutex and released outside it, so no plan is freed while
    // other units wait for the mutex. A plan that a caller still references survives until that
    // caller releases it.
    std::lock_guard<std::mutex> g(dml_list_spin);
    plans = proc->plans;
    proc->plans = nullptr;
  }
  for (List* c = plans; c; c = lnext(c)) pl_release_plan(static_cast<DMLNode*>(lfirst(c)));
  while (plans) plans = lremove(lfirst(plans), plans);
}

int64_t pl_const_sql_plannings() { return g_plannings.load(std::memory_order_relaxed); }

void pl_forget_open_objs() { curr_thd()->open_objs = nullptr; }

PlRowSink pl_row_sink() { return t_rows; }

PlRowsScope::PlRowsScope(PlRowsTo to, const char* target) : saved_(t_rows) { t_rows = PlRowSink{to, target}; }

PlRowsScope::~PlRowsScope() { t_rows = saved_; }

namespace {
thread_local bool t_client_call = false;
}

bool pl_client_call() { return t_client_call; }

PlClientCallScope::PlClientCallScope(bool on) : saved_(t_client_call) { t_client_call = on; }

PlClientCallScope::~PlClientCallScope() { t_client_call = saved_; }

const char* pl_cell_text(const QVVar* cell) {
  switch (pl_cell_tag(cell)) {
    case PL_CONST_SQL_TAG: return static_cast<const char*>(cell->data.ptr) + PL_SQL_TEXT_AT;
    case PL_DEFERRED_TAG: return static_cast<const PlDeferred*>(cell->data.ptr)->text;
    default: return nullptr;
  }
}

char* pl_bind_insert_target(const char* target) {
  Thd* thd = curr_thd();
  auto* ins = reinterpret_cast<InsertStmt*>(graft_insert(target, nullptr, nullptr, DIALECT_PSQL));
  auto* rel = reinterpret_cast<RelationExpr*>(ins->relation);
  if (!rel || rel->h.tag != T_RelationExpr || !rel->rel_name) qv_raise(ERR_ERROR, err::PARSE);
  Table* t = open_table(thd->db_id, rel->rel_name, LOCK_IX, ddl_wait_ms(0));
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, rel->rel_name);
  if (!sys_check_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_INSERT))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (t->temp_type == 1) return mc_strdup(curr_mem(), target);
  // The column list follows the name's quoted parts.
  const char* cols = target;
  // Steps over each quoted part and the dot after it; a doubled quote inside a name counts as one
  // character of it. For "S"."T"(A,B) the pointer ends at (A,B).
  while (*cols == '"') {
    for (++cols; *cols && !(cols[0] == '"' && cols[1] != '"'); cols += cols[0] == '"' ? 2 : 1) {
    }
    if (*cols) ++cols;
    if (*cols == '.') ++cols;
  }
  char* schema = get_schema_name(thd->db_id, t->schema_id);
  if (!schema) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, rel->rel_name);
  std::vector<char> buf(3 * (strlen(schema) + strlen(t->name)) + 8);
  // Both names are written through the same buffer, so the first must be copied into the string
  // before the second call reuses it.
  std::string out = std_name(schema, buf.data());
  out += '.';
  out += std_name(t->name, buf.data());
  out += cols;
  return mc_strdup(curr_mem(), out.c_str());
}

bool pl_run_insert_of(const char* text, const char* target) {
  // The plan lives for this run only, in a context of its own.
  MemCtx* m = &create_link_mem(curr_mem(), false)->head;
  // Declared before the plan is made, so the context goes on every way out, and only after the run
  // below has finished with the plan.
  struct Drop {
    MemCtx* m;
    ~Drop() {
      m->clear(m);
      mc_free(m);
    }
  } owned{m};
  DMLNode* plan = nullptr;
  PlSavedError caught;
  try {
    CurrMemScope in_plan(m);
    plan = parse_and_plan_insert(text, target);
  } catch (const QVEx1&) {
    curr_thd()->open_objs = nullptr;
    return false;
  }
  // Only success restores the earlier error. After a failure the new error must stay recorded for
  // the caller to read.
  if (caught.level() > 0) caught.put_back();
  // A text that yields no plan counts as success with nothing run. Mode -1 means the plan runs
  // without an INTO binding.
  return !plan || pl_run_plan(plan, nullptr, 0, -1, -1);
}

bool pl_run_plan(DMLNode* plan, QVVar* descri, int32_t k, int32_t mode, int32_t limit, bool send_rows) {
  Thd* thd = curr_thd();
  DMLIntoCtl ctl{};
  DMLIntoCtl* saved_into = thd->into_ctl;
  MemCtx* keep = curr_mem();
  // Done outside the try block, so a binding error passes to the caller instead of becoming a
  // false result. The binding gets the caller's context, since the statement's own is cleared on
  // return.
  if (mode >= 0) set_dml_into(&ctl, plan, keep, descri, k, mode, limit);
  struct StmtState {
    Thd* thd;
    DMLIntoCtl* into;
    MemCtx* mem;
    ~StmtState() {
      // The control block lives in this function's stack frame, so the thread must have its
      // earlier pointer back before the frame is gone.
      thd->into_ctl = into;
      mem->clear(mem);
      mc_free(mem);
    }
  } state{thd, saved_into, &create_bin_mem(keep, 8192, false)->head};
  // A change runs as a statement inside the running one: undone whole when
  // it fails (a handler may go on after it), and with the running one when
  // that fails later. A function's change is refused by exec_dml.
  std::optional<InnerCmdScope> inner;
  // Declared after the statement state and so destroyed before it: the inner command ends while
  // the statement's memory still exists.
  if (plan->tag != T_SelectNode && thd->curr_trans && !thd->in_func) inner.emplace();
  bool ok = true;
  int err_level = 0;
  try {
    CurrMemScope in_stmt(state.mem);
    if (inner) begin_command(false);
    lock_dml_objs(plan);
    exec_dml(plan, send_rows);
    if (inner) end_command();
  } catch (const QVEx1& e) {
    thd->open_objs = nullptr;
    ok = false;
    err_level = e.level;
  }
  if (inner) {
    // Leaving the inner command can itself raise; the statement then counts as failed even if its
    // execution succeeded.
    try {
      inner->leave(ok, err_level);
    } catch (const QVEx1&) {
      ok = false;
    }
  }
  return ok;
}

bool pl_plan_once(const char* text, DMLNode** out, MemCtx* home) {
  *out = nullptr;
  PlSavedError caught;
  try {
    *out = parse_and_plan(home ? home : curr_mem(), text, true);
  } catch (const QVEx1&) {
    curr_thd()->open_objs = nullptr;
    return false;
  }
  if (caught.level() > 0) caught.put_back();
  return *out != nullptr;
}

// Frees at once without looking at the use count, so it must not be given a plan that a constant
// record or another caller shares.
void pl_free_once(DMLNode* plan) {
  if (plan) free_plan(plan);
}
