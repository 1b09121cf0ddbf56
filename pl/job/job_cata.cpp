// SYS_JOBS rows and the queue changes they cause. A change of the queue is
// registered on the caller's transaction and applied when it commits.
#include "pl/job/job_cata.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "catalog/cata_key_cell.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "catalog/cata_id_gen.h"
#include "parser/obj_kinds.h"
#include "pl/job/job_handler.h"
#include "pl/job/job_param.h"
#include "pl/job/job_rule.h"
#include "pl/pl_routines.h"
#include "query/qv_parse_func.h"
#include "server/list.h"
#include "pl/job/job_sched.h"
#include "server/clock.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "trans/trans_ctl.h"
#include "trans/tx.h"
#include "types/auth_check.h"
#include "catalog/cata_security.h"
#include "net/session.h"

namespace {

// Raises instead of returning null, so callers use the result untested. load_jobs and
// on_job_created look at sys_tables first and do nothing when the table is absent.
Table* jobs_table() {
  Table* t = sys_tables[kSysJobs];
  if (!t) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return t;
}

// Copies the scan's current row. A NULL END_T becomes -1 (no end) and a NULL LAST_RUN_T becomes 0
// (has not run); later tests such as end_us > 0 rely on these values.
void fill_row(CScan* s, JobRow* out) {
  out->db_id = get_field_i4(s, "DB_ID");
  out->user_id = get_field_i4(s, "USER_ID");
  out->job_id = get_field_i4(s, "JOB_ID");
  out->name = get_field_str(s, "JOB_NAME");
  out->type = get_field_str(s, "JOB_TYPE");
  out->action = get_field_clob(s, "JOB_ACTION");
  out->interval = get_field_str(s, "REPET_INTERVAL");
  out->param_num = get_field_i4(s, "JOB_PARAM_NUM");
  out->begin_us = get_field_i8(s, "BEGIN_T");
  out->end_us = cata_test_null(s, "END_T") ? -1 : get_field_i8(s, "END_T");
  out->last_run_us = cata_test_null(s, "LAST_RUN_T") ? 0 : get_field_i8(s, "LAST_RUN_T");
  out->enable = get_field_bool(s, "ENABLE") > 0;
  out->auto_drop = get_field_bool(s, "AUTO_DROP") > 0;
  // A NULL column gives length 0, and assign still gets a non-null pointer.
  const uint8_t* packed = get_field_bin(s, "JOB_PARAM");
  int32_t n = packed ? get_field_len(s, "JOB_PARAM") : 0;
  out->params.assign(reinterpret_cast<const char*>(packed ? packed : reinterpret_cast<const uint8_t*>("")),
                     n > 0 ? static_cast<size_t>(n) : 0);
}

// ---- Queue changes applied at commit.

enum QueueOp : int32_t { Q_ADD, Q_REMOVE, Q_END, Q_BEGIN, Q_RULE, Q_AUTO_DROP };

// One record serves every kind of change: apply_change reads just the fields that its op needs,
// and callers fill the others with 0, false or null.
struct QueueChange {
  QueueOp op;
  int32_t db_id, job_id;
  int64_t begin_us, end_us;
  bool auto_drop;
  char* rule;  // in the transaction's memory
  uint64_t trans_id = 0;  // the committing transaction
};

// With ok false nothing is applied, so a rolled-back transaction leaves the queue as it was.
void apply_change(void* data, bool ok) {
  auto* c = static_cast<QueueChange*>(data);
  if (!ok) return;
  switch (c->op) {
    case Q_ADD:
      // Removing first makes the add a replacement: enabling a job that is already queued does not
      // leave two entries for it.
      sched_queue_remove_job(c->db_id, c->job_id);
      sched_queue_add_job(c->db_id, c->job_id, nullptr, nullptr, c->begin_us, c->end_us, c->rule, true, true,
                          c->auto_drop, c->trans_id);
      break;
    case Q_REMOVE: sched_queue_remove_job(c->db_id, c->job_id); break;
    case Q_END: sched_queue_set_job_end_t(c->db_id, c->job_id, c->end_us); break;
    case Q_BEGIN: sched_queue_set_job_begin_t(c->db_id, c->job_id, c->begin_us); break;
    case Q_RULE: sched_queue_set_job_sched_str(c->db_id, c->job_id, c->rule); break;
    case Q_AUTO_DROP: sched_queue_set_job_auto_drop(c->db_id, c->job_id, c->auto_drop); break;
  }
}

// Gets the same record as apply_change but is registered with on_trans_ended, so it runs later.
// The hook is tested again here because this call comes well after the registration.
void hand_over_job(void* data, bool ok) {
  auto* c = static_cast<QueueChange*>(data);
  if (ok && g_job_net.add_job_on_master) g_job_net.add_job_on_master(c->db_id, c->job_id);
}

// The callers pass a temporary, so the change is copied into the transaction's memory, where the
// callbacks can still read it at commit. Requires a current transaction.
void at_commit(const QueueChange& change) {
  TransCtl* ctl = curr_thd()->curr_trans;
  MemCtx* mem = tx::trans_mem(ctl);
  auto* c = static_cast<QueueChange*>(mc_alloc(mem, sizeof(QueueChange)));
  *c = change;
  // The rule text is copied too: it usually lies in the caller's working memory, which need not
  // last until the commit.
  c->rule = change.rule ? mc_strdup(mem, change.rule) : nullptr;
  c->trans_id = ctl->id;
  on_trans_commit(apply_change, c);
  // Master-only: it runs on the node that runs jobs, told once the
  // transaction ended, so that the row can be read there.
  if (change.op == Q_ADD && g_job_net.add_job_on_master) on_trans_ended(hand_over_job, c);
}

// The row's interval becomes the rule of the queue entry; trans_id is left at 0 here and filled in
// by at_commit.
void queue_row_at_commit(const JobRow& r) {
  at_commit({Q_ADD, r.db_id, r.job_id, r.begin_us, r.end_us, r.auto_drop, r.interval});
}

// ---- Finding rows.

// The scan positioned on the job of that name; null when none.
CScan* job_named(int32_t db, const char* name, bool for_update) {
  // On success the open scan passes to the caller, which must free it, usually through a CScanRef
  // of its own. When no row matches, ref frees it on the way out.
  KeyCell n(name);
  CScan* s = new_cscan(db, jobs_table(), "JOB_NAME", &n.v, for_update);
  CScanRef ref(s);
  if (!s->begin() || !s->next()) return nullptr;
  ref.forget();
  return s;
}

// Being noreturn, it lets callers use the scan right after their null test.
[[noreturn]] void no_job(const char* name) { qv_raise(ERR_ERROR, err::JOB_NOT_EXIST, name ? name : ""); }

// The user a job is created for and whose rights are checked: the
// session's user, not the owner of a definer-rights routine the call came
// through, so that nobody gets a job running with another user's rights.
int32_t job_user() {
  // Without a session, or when the session has no positive user id, the thread's own user is
  // taken.
  Thd* thd = curr_thd();
  Session* s = as_session(thd->dbc);
  return s && s->curr_user_id > 0 ? s->curr_user_id : thd->user_id;
}

// Owner, or a holder of the right on jobs.
void check_job_right(int32_t db, const JobRow& r, int right) {
  // The owner passes without a lookup of rights; for anyone else the required right depends on the
  // operation, such as AUTH_DROP for drop_job.
  int32_t user = job_user();
  if (user == r.user_id) return;
  if (!sys_check_auth(db, user, r.job_id, 0, r.user_id, OBJ_JOB, right)) qv_raise(ERR_ERROR, err::NO_AUTH);
}

int64_t now_us() { return sys_time_us.load(std::memory_order_relaxed); }

}  // namespace

// All checks come before the id is allocated and the row is built, so a refused call leaves no row
// and no queue change. The queue entry and the row are made from the same values.
int32_t create_job(const char* name, const char* type, const char* action, int32_t param_num, int64_t begin_us,
                   int64_t end_us, const char* interval, bool enable, bool auto_drop, const char* comments) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  if (!name || !*name) qv_raise(ERR_ERROR, err::JOB_ARGS_MISSING);
  int32_t user = job_user();
  if (!sys_check_auth(db, user, 0, 0, 0, OBJ_JOB, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  // Both ends are allowed: 0 and 100 pass, -1 and 101 are refused.
  if (param_num < 0 || param_num > 100) qv_raise(ERR_ERROR, err::JOB_BAD_VALUE);
  JobSchedule s;
  // The parsed schedule is not used further; the call is made for the error it raises on a bad
  // rule, before such a rule can reach the row or the queue.
  parse_job_sched_str(interval, &s);
  if (CScan* dup = job_named(db, name, false)) {
    // The scan is held by a plain pointer here, so it must be freed before the raise leaves the
    // function.
    free_cscan(dup);
    qv_raise(ERR_ERROR, err::OBJ_EXIST, name);
  }
  Table* t = jobs_table();
  JobRow r;
  r.db_id = db;
  r.user_id = user;
  r.job_id = alloc_oid(db);
  // A start of 0 or less means now. The time is taken once, so BEGIN_T and the queue entry agree.
  // An end of 0 or less becomes -1, and END_T is then not set.
  r.begin_us = begin_us > 0 ? begin_us : now_us();
  r.end_us = end_us > 0 ? end_us : -1;
  // The cast only fits the field's type: the text is not written through it, and at_commit makes
  // its own copy.
  r.interval = const_cast<char*>(interval);
  r.auto_drop = auto_drop;
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "USER_ID", r.user_id);
  set_field_i4(rec, t, "JOB_ID", r.job_id);
  set_field_str(rec, t, "JOB_NAME", name);
  set_field_i4(rec, t, "JOB_GRP_ID", 0);
  set_field_i4(rec, t, "JOB_NO", 0);
  set_field_str(rec, t, "JOB_TYPE", type ? type : "");
  set_field_i4(rec, t, "JOB_PARAM_NUM", param_num);
  set_field_clob1(rec, t, "JOB_ACTION", action ? action : "");
  set_field_i8(rec, t, "BEGIN_T", r.begin_us);
  if (r.end_us > 0) set_field_i8(rec, t, "END_T", r.end_us);
  set_field_str(rec, t, "REPET_INTERVAL", interval);
  set_field_str(rec, t, "STATE", kStateIdle);
  set_field_bool(rec, t, "ENABLE", enable);
  set_field_bool(rec, t, "AUTO_DROP", auto_drop);
  set_field_bool(rec, t, "IS_SYS", false);
  set_field_str(rec, t, "COMMENTS", comments);
  g_row_layer.insert_table_row(t, rec, 0);
  // A job created disabled has just its row; set_job_enable queues it later from that row.
  if (enable) queue_row_at_commit(r);
  return r.job_id;
}

// The row is read before it is removed, because the rights check and the queue change need its
// owner and id.
void drop_job(int32_t db, const char* name) {
  CScan* s = job_named(db, name, true);
  if (!s) no_job(name);
  CScanRef ref(s);
  JobRow r;
  fill_row(s, &r);
  check_job_right(db, r, AUTH_DROP);
  // Checked apart from the rights, so a system job is refused even to its owner.
  if (get_field_bool(s, "IS_SYS") > 0) qv_raise(ERR_ERROR, err::NO_AUTH);
  s->remove();
  at_commit({Q_REMOVE, db, r.job_id, 0, 0, false, nullptr});
}

// Works from the row as it was before the update. That is enough for the queue: r.enable is stale
// by then, but queue_row_at_commit does not read it.
void set_job_enable(int32_t db, const char* name, bool enable) {
  CScan* s = job_named(db, name, true);
  if (!s) no_job(name);
  CScanRef ref(s);
  JobRow r;
  fill_row(s, &r);
  check_job_right(db, r, AUTH_ALTER);
  Record* rec = new_cata_record(s->table);
  set_field_bool(rec, s->table, "ENABLE", enable);
  s->update(rec);
  if (enable)
    queue_row_at_commit(r);
  else
    at_commit({Q_REMOVE, db, r.job_id, 0, 0, false, nullptr});
}

// One branch fills the record with the changed column and the single update at the end stores it.
// Attributes that the queue also holds (start, end, rule, auto-drop) register a queue change too,
// but just for an enabled job: a disabled one is queued afresh from its row when it is enabled.
void set_job_attr(int32_t db, const char* name, const char* attribute, int32_t type, const QVVar* value) {
  CScan* s = job_named(db, name, true);
  if (!s) no_job(name);
  CScanRef ref(s);
  JobRow r;
  fill_row(s, &r);
  check_job_right(db, r, AUTH_ALTER);
  std::string attr;
  // Upper-cased for the comparisons below, so start_date and START_DATE are the same attribute.
  for (const char* p = attribute ? attribute : ""; *p; ++p) attr += static_cast<char>(toupper(*p));
  bool present = value && var_present(value);
  // Must run before the value is read: the readers below cast the bytes to a fixed width, which is
  // right only for the type tested here.
  auto want = [&](int32_t t) {
    if (type != t) qv_raise(ERR_ERROR, err::JOB_ATTR_TYPE);
  };
  auto i8 = [&] { return present ? *static_cast<const int64_t*>(var_bytes(value)) : int64_t{-1}; };
  // The value carries a length and no promise of a terminator, so it is copied with one added. A
  // NULL value gives a null pointer, which each branch handles in its own way.
  auto text = [&]() -> char* {
    if (!present) return nullptr;
    uint32_t n = var_len(value);
    auto* out = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    memcpy(out, var_bytes(value), n);
    out[n] = 0;
    return out;
  };
  Table* t = s->table;
  Record* rec = new_cata_record(t);
  if (attr == "START_DATE") {
    want(TYPE_DATETIME);
    // A NULL start means now, as in create_job.
    int64_t b = present ? i8() : now_us();
    set_field_i8(rec, t, "BEGIN_T", b);
    if (r.enable) at_commit({Q_BEGIN, db, r.job_id, b, 0, false, nullptr});
  } else if (attr == "END_DATE") {
    want(TYPE_DATETIME);
    // A NULL value gives -1, which clears END_T to NULL; fill_row reads that back as -1, the same
    // value the queue entry gets.
    int64_t e = present ? i8() : -1;
    if (e > 0)
      set_field_i8(rec, t, "END_T", e);
    else
      set_field_data(rec, t, "END_T", nullptr, 0);
    if (r.enable) at_commit({Q_END, db, r.job_id, 0, e, false, nullptr});
  } else if (attr == "REPEAT_INTERVAL") {
    want(TYPE_CHAR);
    char* rule = text();
    JobSchedule parsed;
    // Parsed only to raise on a bad rule before it is stored.
    parse_job_sched_str(rule, &parsed);
    set_field_str(rec, t, "REPET_INTERVAL", rule);
    if (r.enable) at_commit({Q_RULE, db, r.job_id, 0, 0, false, rule});
  } else if (attr == "JOB_ACTION") {
    want(TYPE_CHAR);
    // A NULL action is stored as an empty text. The queue entry holds no action, so no queue
    // change is needed.
    char* a = text();
    set_field_clob1(rec, t, "JOB_ACTION", a ? a : "");
  } else if (attr == "JOB_TYPE") {
    want(TYPE_CHAR);
    char* a = text();
    set_field_str(rec, t, "JOB_TYPE", a ? a : "");
  } else if (attr == "COMMENTS") {
    want(TYPE_CHAR);
    set_field_str(rec, t, "COMMENTS", text());
  } else if (attr == "NUMBER_OF_ARGUMENTS") {
    want(TYPE_INTEGER);
    // NULL becomes -1 and so fails the range test below: the count cannot be cleared.
    int32_t n = present ? *static_cast<const int32_t*>(var_bytes(value)) : -1;
    if (n < 0 || n > 100) qv_raise(ERR_ERROR, err::JOB_BAD_VALUE);
    set_field_i4(rec, t, "JOB_PARAM_NUM", n);
  } else if (attr == "AUTO_DROP") {
    want(TYPE_BOOL);
    // NULL counts as false.
    bool on = present && *static_cast<const int8_t*>(var_bytes(value)) > 0;
    set_field_bool(rec, t, "AUTO_DROP", on);
    if (r.enable) at_commit({Q_AUTO_DROP, db, r.job_id, 0, 0, on, nullptr});
  } else {
    // The name is reported as the caller wrote it, not upper-cased.
    qv_raise(ERR_ERROR, err::JOB_NO_PARAM, attribute ? attribute : "");
  }
  s->update(rec);
}

namespace {

// A null type is not a procedure job; letter case does not matter.
bool is_proc_job(const JobRow& r) {
  return r.type && strcasecmp(r.type, "STORED_PROCEDURE") == 0;
}

// Releases the procedure on every way out of param_position, including the return from inside the
// loop.
struct ProcHold {
  StoredProc* sp;
  ~ProcHold() {
    if (sp) release_procedure(sp);
  }
};

// Position of parameter `parameter` of the job's procedure (from 1); 0
// when the procedure or the parameter does not exist.
int32_t param_position(int32_t db, const JobRow& r, const char* parameter) {
  // For a procedure job the action is the procedure's name, so without one there is nothing to
  // look up.
  if (!is_proc_job(r) || !r.action || !*r.action) return 0;
  StoredProc* sp = open_procedure(db, 0, r.action, LOCK_S);
  if (!sp) return 0;
  ProcHold hold{acquire_procedure(sp)};
  // Unnamed parameters are skipped in the comparison but still counted: with A, an unnamed one and
  // B, asking for b gives 3.
  int32_t i = 1;
  for (List* c = sp->desc.params; c; c = lnext(c), ++i) {
    auto* f = static_cast<ProcParam*>(lfirst(c));
    if (f->name && strcasecmp(f->name, parameter) == 0) return i;
  }
  return 0;
}

// The arguments share one packed column, so changing one means unpacking them all, replacing it
// and packing them again. The scan must be positioned on the job's row and opened for update.
void store_param(CScan* s, const JobRow& r, int32_t position, const char* shown, int32_t type, const QVVar* value) {
  // With JOB_PARAM_NUM 0 every position is refused. The test also guards the index position - 1
  // below.
  if (position < 1 || position > r.param_num) qv_raise(ERR_ERROR, err::JOB_NO_PARAM, shown);
  std::vector<JobParam> params =
      unpack_job_params(reinterpret_cast<const uint8_t*>(r.params.data()), static_cast<int>(r.params.size()));
  // The stored list may be shorter or longer than the declared count. With a count of 3 and one
  // stored value, setting position 3 grows the list to 3, fills index 2 and leaves index 1 as a
  // default JobParam; after the count was lowered, surplus values are dropped.
  params.resize(static_cast<size_t>(r.param_num));
  JobParam& p = params[static_cast<size_t>(position - 1)];
  p.type = type;
  p.present = value && var_present(value);
  // A NULL argument keeps its type but has no bytes.
  p.bytes.clear();
  if (p.present) p.bytes.assign(static_cast<const char*>(var_bytes(value)), var_len(value));
  // A value the routine was not given as its type is refused: it would be
  // read at the wrong width when the job runs.
  if (!job_param_fits(p)) qv_raise(ERR_ERROR, err::JOB_ATTR_TYPE);
  std::string packed = pack_job_params(params);
  Record* rec = new_cata_record(s->table);
  set_field_data(rec, s->table, "JOB_PARAM", packed.data(), static_cast<int>(packed.size()));
  s->update(rec);
}

// Returns the scan still positioned on the row, so that store_param updates the very row whose
// rights were checked. The caller owns it; if the check raises, ref frees it here.
CScan* job_for_change(int32_t db, const char* name, JobRow* r) {
  CScan* s = job_named(db, name, true);
  if (!s) no_job(name);
  CScanRef ref(s);
  fill_row(s, r);
  check_job_right(db, *r, AUTH_ALTER);
  ref.forget();
  return s;
}

}  // namespace

void set_job_param_by_ord(int32_t db, const char* name, int32_t position, int32_t type, const QVVar* value) {
  JobRow r;
  CScanRef s(job_for_change(db, name, &r));
  // The position as text, used only in the error message.
  std::string shown = std::to_string(position);
  store_param(s.get(), r, position, shown.c_str(), type, value);
}

void set_job_param_by_name(int32_t db, const char* name, const char* parameter, int32_t type, const QVVar* value) {
  JobRow r;
  CScanRef s(job_for_change(db, name, &r));
  // Positions start at 1, so 0 can stand for not found.
  int32_t position = param_position(db, r, parameter ? parameter : "");
  if (!position) qv_raise(ERR_ERROR, err::JOB_NO_PARAM, parameter ? parameter : "");
  store_param(s.get(), r, position, parameter, type, value);
}

// Needs the ALTER right, and does not look at ENABLE: a disabled job can be run on demand.
void run_job(int32_t db, const char* name, bool in_session) {
  CScan* s = job_named(db, name, false);
  if (!s) no_job(name);
  CScanRef ref(s);
  JobRow r;
  fill_row(s, &r);
  check_job_right(db, r, AUTH_ALTER);
  if (in_session) {
    // Runs before this function returns, unlike the task below, which a worker picks up later.
    run_job_in_session(r);
    return;
  }
  // An entry on no list, owned by the task: the handler frees it.
  auto* j = new QVJob;
  j->db_id = db;
  j->job_id = r.job_id;
  j->running.store(1);
  j->via_task = true;
  j->on_demand = true;
  // No next run is set: the entry serves this one run, and the job's scheduled entry is not
  // touched.
  j->next_runtime = JOB_NO_RUN;
  // The entry changes owner when add_task succeeds; if it raises, no task will free the entry, so
  // it is deleted here.
  try {
    add_task(TASK_JOB, j, TASK_PRIO_TAIL);
  } catch (...) {
    delete j;
    throw;
  }
}

// The rule is computed in whole seconds: 1500000 us is passed as second 1, and a result of 5 is
// answered as 5000000. When false is returned, *out_us is not written.
bool get_next_schd_time(const char* rule, int64_t time_us, int64_t* out_us) {
  JobSchedule s;
  parse_job_sched_str(rule, &s);
  int64_t next = compute_next_runtime(time_us / 1000000, s, sys_time.load(std::memory_order_relaxed));
  // The bound keeps the multiplication below from overflowing 64 bits.
  if (next == JOB_NO_RUN || next > INT64_MAX / 1000000) return false;
  *out_us = next * 1000000;
  return true;
}

bool get_job_next_schd_time(const char* name, int64_t time_us, int64_t* out_us) {
  Thd* thd = curr_thd();
  CScan* s = job_named(thd->db_id, name, false);
  if (!s) no_job(name);
  CScanRef ref(s);
  JobRow r;
  fill_row(s, &r);
  check_job_right(thd->db_id, r, AUTH_READ);
  if (!get_next_schd_time(r.interval, time_us, out_us)) return false;
  // A run exactly at the end still counts. When the run is past the end, *out_us has already been
  // written, so callers must go by the result.
  return !(r.end_us > 0 && *out_us > r.end_us);
}

// Checks no rights; that is left to the statement doing the drop. User 0 selects no key, so the
// scan goes over all the jobs of the database.
void drop_owner_jobs(int32_t db, int32_t user, bool keep) {
  KeyCell k(user);
  CScanRef s(user ? new_cscan(db, jobs_table(), "USER_ID", &k.v, true)
                  : new_cscan(db, jobs_table(), nullptr, nullptr, true));
  if (!s->begin()) return;
  while (s->next()) {
    int32_t job_id = get_field_i4(s.get(), "JOB_ID");
    if (keep) {
      // The DBO would otherwise run the job with rights its creator never
      // had: it waits, disabled, until someone enables it knowingly.
      Record* rec = new_cata_record(s->table);
      set_field_i4(rec, s->table, "USER_ID", DBA_USER_ID);
      set_field_bool(rec, s->table, "ENABLE", false);
      s->update(rec);
    } else {
      s->remove();
    }
    // Needed in both cases: a kept job is now disabled and must leave the queue as well.
    at_commit({Q_REMOVE, db, job_id, 0, 0, false, nullptr});
  }
}

// Adds to the queue directly rather than at commit. The scan is opened for update because rows
// left in the running state are corrected on the way.
int load_jobs() {
  if (!sys_tables[kSysJobs]) return 0;
  CScanRef s(new_cscan(0, jobs_table(), nullptr, nullptr, true));
  int n = 0;
  if (!s->begin()) return 0;
  while (s->next()) {
    JobRow r;
    fill_row(s.get(), &r);
    // No run is in progress at start-up: one the last stop cut short left
    // its row "RUNNING".
    const char* state = get_field_str(s.get(), "STATE");
    // Compares just the prefix, so text after the word does not matter. It comes before the ENABLE
    // test, so disabled jobs are corrected too.
    if (state && strncmp(state, kStateRunning, strlen(kStateRunning)) == 0) {
      Record* rec = new_cata_record(s->table);
      set_field_str(rec, s->table, "STATE", kStateIdle);
      s->update(rec);
    }
    if (!r.enable) continue;
    // Caught per job, so one bad rule does not keep the remaining jobs from being queued.
    try {
      JobSchedule parsed;
      parse_job_sched_str(r.interval, &parsed);
      // A ONCE job runs once: not again after a restart.
      if (parsed.kind == FREQ_ONCE && r.last_run_us >= r.begin_us) continue;
      sched_queue_add_job(r.db_id, r.job_id, nullptr, nullptr, r.begin_us, r.end_us, r.interval, true, true,
                          r.auto_drop);
      ++n;
    } catch (const QVEx& e) {
      reg_sys_trace("JOB_ERR", "JOB(ID=%d)加载失败,errno=%d", r.job_id, e.err_no);
    }
  }
  return n;
}

JobNet g_job_net{};

// The row is read and the transaction committed before the queue is touched, so a failed read
// leaves the existing entry in place.
void on_job_created(int32_t db, int32_t job_id) {
  if (!sys_tables[kSysJobs]) return;
  TransCtl* ctl = curr_thd()->curr_trans;
  JobRow r;
  bool found = false;
  begin_trans(true);
  try {
    found = read_job_row(db, job_id, true, &r);
    commit_trans(ctl);
  } catch (...) {
    // The failure may have come after the transaction ended, so it is aborted only while active.
    // An error of the abort is swallowed after a cleanup, so that the caller gets the first error.
    if (ctl && ctl->active) {
      try {
        abort_trans(ctl);
      } catch (const QVEx&) {
        clean_trans(ctl);
      }
    }
    throw;
  }
  if (!found) return;
  // Takes out an older entry of the same ids, so that the job is not queued twice.
  sched_queue_remove_job(r.db_id, r.job_id);
  sched_queue_add_job(r.db_id, r.job_id, nullptr, nullptr, r.begin_us, r.end_us, r.interval, true, true,
                      r.auto_drop);
}

// Goes on past disabled rows when only enabled ones are wanted. *out may then hold a disabled row
// although the result is false, so it must not be used without testing the result.
bool read_job_row(int32_t db, int32_t job_id, bool only_enabled, JobRow* out) {
  KeyCell id(job_id);
  CScanRef s(new_cscan(db, jobs_table(), "JOB_ID", &id.v, false));
  if (!s->begin()) return false;
  while (s->next()) {
    fill_row(s.get(), out);
    if (!only_enabled || out->enable) return true;
  }
  return false;
}

// Does nothing when the row is gone, as when the job was dropped during its run.
void cata_set_job_state(int32_t db, int32_t job_id, const char* state, int64_t last_run_us) {
  KeyCell id(job_id);
  CScanRef s(new_cscan(db, jobs_table(), "JOB_ID", &id.v, true));
  if (!s->begin() || !s->next()) return;
  Record* rec = new_cata_record(s->table);
  set_field_str(rec, s->table, "STATE", state);
  // A time of 0 or less leaves LAST_RUN_T unchanged, so the state can be set alone.
  if (last_run_us > 0)
    set_field_i8(rec, s->table, "LAST_RUN_T", last_run_us);
  s->update(rec);
}

// Records the start of the run, not its end; load_jobs compares it with BEGIN_T to tell whether a
// ONCE job has run.
void cata_set_job_idle(int32_t db, int32_t job_id, int64_t start_us) {
  cata_set_job_state(db, job_id, kStateIdle, start_us);
}

// Changes just the row: rights and the queue entry are the caller's matter.
bool cata_del_job(int32_t db, int32_t job_id) {
  KeyCell id(job_id);
  CScanRef s(new_cscan(db, jobs_table(), "JOB_ID", &id.v, true));
  if (!s->begin() || !s->next()) return false;
  s->remove();
  return true;
}

// Works under the job's database and puts the thread's own back afterwards, also when the deletion
// failed. A QVEx is traced and not passed on; `which` only appears in that trace.
void job_delete_row(int32_t db, int32_t job_id, int which) {
  Thd* thd = curr_thd();
  int32_t saved_db = thd->db_id;
  thd->db_id = db;
  try {
    begin_trans(false);
    // The result is ignored: a row already deleted is no error.
    cata_del_job(db, job_id);
    commit_trans(thd->curr_trans);
  } catch (const QVEx& e) {
    reg_sys_trace("JOB_ERR", "JOB(ID=%d)死亡作业清楚错误%d,errno=%d", job_id, which, e.err_no);
    try {
      abort_trans(thd->curr_trans);
    } catch (const QVEx&) {
      // If even the abort fails, the transaction is cleaned up, so the thread does not keep it for
      // its next work.
      clean_trans(thd->curr_trans);
    }
  }
  thd->db_id = saved_db;
}
