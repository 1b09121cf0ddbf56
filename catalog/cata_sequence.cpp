/*
 * Keeps sequences in two places: a row of the kSysSequences table holding the definition and
 * CURR_VAL, and one cached descriptor holding the last value given and the end of the block
 * recorded for it. A new value comes from memory while it lies inside that block; otherwise the
 * block's new end is written to the row first, so a reload may skip values but starts past the
 * recorded ones. The descriptor's lock guards last, reserved and the options. ALTER runs in two
 * steps, alter_sequence for the row and apply_sequence_change for the cached descriptor. Values
 * taken through the SQL hooks are also remembered per connection, which is where CURRVAL reads
 * them.
 */
#include "catalog/cata_sequence.h"

#include <cstring>
#include <new>
#include <string>

#include "catalog/cata_audit.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_synonym.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/lock_mode.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/auth_check.h"
#include "types/seq_value.h"
#include "server/dbc.h"
#include "server/list.h"

namespace {

// The same id as DBA_USER_ID in the security catalog: hidden sequences belong to the
// administrator, not to the user creating the table.
constexpr int32_t kSerialOwner = 1;
// A hidden sequence writes its row once per 100 values. If the descriptor is closed after the
// first value of a block, the other 99 are skipped.
constexpr int32_t kSerialCache = 100;
// Action of the notice that closes a dropped object on the other nodes.
constexpr int32_t kCloseObjAction = 32;

// Loaded descriptors are added under this mutex after a second look-up, so
// one node caches one descriptor per sequence.
QvMutex seq_load_lock;

// The scan is given the address of the caller's key cell, so callers declare the cell before the
// scan and it is destroyed after it.
CScan* seq_rows(int32_t db, int32_t id, bool for_update, KeyCell& key) {
  (void)id;
  return new_cscan(db, sys_tables[kSysSequences], "SEQ_ID", &key.v, for_update);
}

// The zeroed memory comes from a context, so the constructor is run by placement new and
// free_sequence has to call the destructor itself.
Sequence* new_sequence(MemCtx* ctx) {
  void* p = mc_alloc0(ctx, sizeof(Sequence));
  return new (p) Sequence();
}

void free_sequence(Sequence* s) {
  // The pointer is taken out first because s may not be read once its destructor has run.
  char* name = s->name;
  s->~Sequence();
  if (name) mc_free(name);
  mc_free(s);
}

// Builds a descriptor from the committed or own row without caching it; null when no row is
// visible. open_sequence decides whether this copy or another thread's is kept.
Sequence* load_sequence(int32_t db, int32_t id) {
  KeyCell key(id);
  CScanRef s(seq_rows(db, id, false, key));
  if (!s->begin() || !s->next()) return nullptr;
  Sequence* q = new_sequence(cata_mem);
  q->obj_id = id;
  q->db_id = db;
  q->obj_type = OBJ_SEQUENCE;
  q->schema_id = get_field_i4(s.get(), "SCHEMA_ID");
  q->owner_id = get_field_i4(s.get(), "USER_ID");
  char* name = get_field_str(s.get(), "SEQ_NAME");
  // Copied into cata_mem because the descriptor outlives the scan; free_sequence releases it.
  q->name = mc_strdup(cata_mem, name ? name : "");
  q->is_sys = get_field_bool(s.get(), "IS_SYS");
  q->step = get_field_i8(s.get(), "STEP_VAL");
  q->min_val = get_field_i8(s.get(), "MIN_VAL");
  q->max_val = get_field_i8(s.get(), "MAX_VAL");
  q->cache_val = get_field_i4(s.get(), "CACHE_VAL");
  if (q->cache_val < 1) q->cache_val = 1;
  q->is_cycle = get_field_bool(s.get(), "IS_CYCLE");
  q->is_order = get_field_bool(s.get(), "IS_ORDER");
  MutexGuard g(q->lock);
  // With both set to CURR_VAL the block counts as used up, so the first value asked for records a
  // new one. A stored 100 with step 1 gives 101 next, even if only 40 was handed out before.
  q->last = q->reserved = get_field_i8(s.get(), "CURR_VAL");
  return q;
}

// The value after v, wrapping or raising at the bounds.
int64_t step_from(Sequence* q, int64_t v) {
  int64_t next;
  // Overflow counts as passing the bound, so a sequence reaching to INT64_MAX ends or wraps like
  // one with a small maximum.
  bool over = __builtin_add_overflow(v, q->step, &next) || next > q->max_val || next < q->min_val;
  if (!over) return next;
  if (!q->is_cycle) qv_raise(ERR_ERROR, err::SEQ_EXHAUSTED, q->name ? q->name : "");
  // A wrap restarts at the bound itself and drops the excess: with bounds 1 to 10 and step 4, the
  // value after 9 is 1, not 3.
  return q->step > 0 ? q->min_val : q->max_val;
}

// Writes CURR_VAL = end in the current transaction; false without a
// visible row.
bool write_reserved(Sequence* q, int64_t end) {
  KeyCell key(q->obj_id);
  CScanRef s(seq_rows(q->db_id, q->obj_id, true, key));
  if (!s->begin() || !s->next()) return false;
  Record* r = new_cata_record(s->table);
  set_field_i8(r, s->table, "CURR_VAL", end);
  s->update(r);
  return true;
}

// Records a block's end before its values are used: in an autonomous
// transaction, else (a row only the caller's transaction sees yet) in the
// caller's.
void reserve_block(Sequence* q, int64_t end) {
  // The autonomous transaction keeps the recorded end even if the caller rolls back; values
  // already given to other sessions from this block must not be given again.
  begin_autonomous_trans();
  bool done;
  try {
    done = write_reserved(q, end);
  } catch (const QVEx&) {
    // Both calls are needed before rethrowing: the first undoes the partial write, the second
    // makes the caller's transaction current again.
    rollback_trans(nullptr);
    pop_autonomous_trans();
    throw;
  }
  pop_autonomous_trans();
  // Reached with done false when the sequence was created in the still open transaction of the
  // caller, whose row the autonomous one cannot see.
  if (!done && !write_reserved(q, end)) qv_raise(ERR_ERROR, err::SEQ_NO_EXIST, q->name ? q->name : "");
}

// Both bounds are inclusive, and a sequence of a single value (minimum equal to maximum) is
// accepted.
void check_def(const SequenceDef& d) {
  if (d.max_val < d.min_val) qv_raise(ERR_ERROR, err::SEQ_MAX_BELOW_MIN);
  if (d.start < d.min_val || d.start > d.max_val) qv_raise(ERR_ERROR, err::SEQ_START_RANGE);
}

}  // namespace

void create_sequence(const SequenceDef& d) {
  if (!d.name || !*d.name) qv_raise(ERR_ERROR, err::SEQ_NAME);
  check_def(d);
  // Any kind of object with this name in the schema blocks the sequence, not just another
  // sequence.
  if (get_obj_info(d.db, d.schema, d.name).obj_type != 0) qv_raise(ERR_ERROR, err::OBJ_EXIST, d.name);
  reg_obj_info(d.db, d.owner, d.schema, d.id, d.name, OBJ_SEQUENCE, d.is_sys);
  Table* t = sys_tables[kSysSequences];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", d.db);
  set_field_i4(r, t, "SCHEMA_ID", d.schema);
  set_field_i4(r, t, "USER_ID", d.owner);
  set_field_i4(r, t, "SEQ_ID", d.id);
  set_field_str(r, t, "SEQ_NAME", d.name);
  set_field_bool(r, t, "IS_CYCLE", d.is_cycle);
  set_field_bool(r, t, "IS_ORDER", d.is_order);
  set_field_i4(r, t, "CACHE_VAL", d.cache_val < 1 ? 1 : d.cache_val);
  // The value before the start: the next one handed out is the start.
  int64_t before;
  // Start 10 with step 5 stores 5. The stored value may lie below MIN_VAL, since step_from tests
  // only the value that follows it.
  if (__builtin_sub_overflow(d.start, d.step, &before)) before = d.start;
  set_field_i8(r, t, "CURR_VAL", before);
  set_field_i8(r, t, "MAX_VAL", d.max_val);
  set_field_i8(r, t, "MIN_VAL", d.min_val);
  set_field_i8(r, t, "STEP_VAL", d.step);
  set_field_i8(r, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(r, t, "IS_SYS", d.is_sys);
  set_field_bool(r, t, "VALID", true);
  g_row_layer.insert_table_row(t, r, 0);
}

// Does nothing when the row is not found; the cached descriptor is left alone because it is not
// loaded with the comment text.
void set_sequence_comment(int32_t db, int32_t seq_id, const char* text) {
  KeyCell key(seq_id);
  CScanRef s(seq_rows(db, seq_id, true, key));
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(s->table);
  set_field_dbstr(r, s->table, "COMMENTS", text);
  s->update(r);
}

// Changes the row in the caller's transaction and returns the id. The descriptor cached on this
// node stays as it was until apply_sequence_change runs, which finds it by the seq_id in the
// change; that field is not read here.
int32_t alter_sequence(int32_t db, const char* name, const SequenceChange& c) {
  ObjInfo info = get_obj_info(db, 0, name);
  if (info.obj_type != OBJ_SEQUENCE) qv_raise(ERR_ERROR, err::SEQ_NO_EXIST, name ? name : "");
  if (!sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_SEQUENCE,
                      AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  // The exclusive lock is taken before the row is read, so the old values merged below cannot come
  // from before another ALTER that held it.
  if (glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(info.obj_id)), LOCK_X,
            g_ddl_timeout) == LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name ? name : "");
  KeyCell key(info.obj_id);
  CScanRef s(seq_rows(db, info.obj_id, true, key));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::SEQ_NO_EXIST, name ? name : "");
  // Options not named in the mask are read from the row, so a lone new maximum is still checked
  // against the existing minimum, and a new start against the bounds as they will be.
  int64_t min_val = c.mask & SEQ_CHG_MIN ? c.min_val : get_field_i8(s.get(), "MIN_VAL");
  int64_t max_val = c.mask & SEQ_CHG_MAX ? c.max_val : get_field_i8(s.get(), "MAX_VAL");
  int64_t step = c.mask & SEQ_CHG_STEP ? c.step : get_field_i8(s.get(), "STEP_VAL");
  if (max_val < min_val) qv_raise(ERR_ERROR, err::SEQ_MAX_BELOW_MIN);
  Table* t = s->table;
  Record* r = new_cata_record(t);
  if (c.mask & SEQ_CHG_START) {
    if (c.start < min_val || c.start > max_val) qv_raise(ERR_ERROR, err::SEQ_START_RANGE);
    int64_t before;
    // Uses the new step when one is given: START 10 with STEP 5 stores 5, whatever the step was
    // before.
    if (__builtin_sub_overflow(c.start, step, &before)) before = c.start;
    set_field_i8(r, t, "CURR_VAL", before);
  }
  if (c.mask & SEQ_CHG_CYCLE) set_field_bool(r, t, "IS_CYCLE", c.is_cycle);
  if (c.mask & SEQ_CHG_MIN) set_field_i8(r, t, "MIN_VAL", min_val);
  if (c.mask & SEQ_CHG_MAX) set_field_i8(r, t, "MAX_VAL", max_val);
  if (c.mask & SEQ_CHG_STEP) set_field_i8(r, t, "STEP_VAL", step);
  if (c.mask & SEQ_CHG_CACHE) set_field_i4(r, t, "CACHE_VAL", c.cache_val < 1 ? 1 : c.cache_val);
  s->update(r);
  ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, 0);
  return info.obj_id;
}

// Does nothing when the sequence is not cached here: the next open loads the altered row anyway.
void apply_sequence_change(int32_t db, const SequenceChange& c) {
  auto* q = static_cast<Sequence*>(cache_get_obj(db, c.seq_id));
  if (!q || q->obj_type != OBJ_SEQUENCE || !c.mask) return;
  MutexGuard g(q->lock);
  if (c.mask & SEQ_CHG_CYCLE) q->is_cycle = c.is_cycle;
  if (c.mask & SEQ_CHG_MIN) q->min_val = c.min_val;
  if (c.mask & SEQ_CHG_MAX) q->max_val = c.max_val;
  if (c.mask & SEQ_CHG_STEP) q->step = c.step;
  if (c.mask & SEQ_CHG_CACHE) q->cache_val = c.cache_val < 1 ? 1 : c.cache_val;
  // The step must already be the new one at this point, so that last plus step gives the requested
  // start.
  if (c.mask & SEQ_CHG_START && __builtin_sub_overflow(c.start, q->step, &q->last)) q->last = c.start;
  // The rest of the block was recorded under the old options: the next
  // value records a block of its own.
  q->reserved = q->last;
}

namespace {

void create_hidden_sequence(int32_t db, int32_t schema, int32_t id, int64_t start, int64_t step, int64_t min_val,
                            int64_t max_val) {
  SequenceDef d;
  d.db = db;
  d.schema = schema;
  d.owner = kSerialOwner;
  d.id = id;
  // The id in the name keeps hidden sequences of one schema apart. The string lives until
  // create_sequence returns, which covers the pointer stored in d.name.
  std::string name = "$SYS_SEQ_" + std::to_string(d.id);
  d.name = name.c_str();
  d.start = start;
  d.step = step;
  d.min_val = min_val;
  d.max_val = max_val;
  d.cache_val = kSerialCache;
  // Makes DROP SEQUENCE by name refuse it; cata_drop_serial is the way to remove it.
  d.is_sys = true;
  create_sequence(d);
}

}  // namespace

void create_serial_sequence(int32_t db, int32_t schema, int32_t id, int64_t start, int64_t step) {
  if (!step) step = 1;
  // The near bound is 1 (or -1 when descending) unless the start lies beyond it: start 50 gives
  // minimum 1, start -5 gives minimum -5; with step -1, start 10 gives maximum 10 and start -20
  // gives maximum -1.
  create_hidden_sequence(db, schema, id, start, step, step > 0 ? (start < 1 ? start : 1) : INT64_MIN,
                         step > 0 ? INT64_MAX : (start > -1 ? start : -1));
}

// The bounds come from the column's type, so the sequence is exhausted before a value no longer
// fits. With start 100, step 1 and a type ending at 32767 the range is 100 to 32767.
void create_identity_sequence(int32_t db, int32_t schema, int32_t id, int64_t start, int64_t step, int64_t type_min,
                              int64_t type_max) {
  if (!step) step = 1;
  if (start < type_min || start > type_max) qv_raise(ERR_ERROR, err::SEQ_START_RANGE);
  // A descending identity counts down from its start to the type's least value.
  create_hidden_sequence(db, schema, id, start, step, step > 0 ? start : type_min, step > 0 ? type_max : start);
}

// Makes a sequence with no row and no cache entry. It belongs to ctx: close_sequence and
// advance_sequence ignore it, and get_next_seq_val never records a block for it.
Sequence* create_temp_sequence(MemCtx* ctx, int64_t start, int64_t step) {
  Sequence* q = new_sequence(ctx);
  q->obj_type = OBJ_SEQUENCE;
  q->in_memory = true;
  q->step = step ? step : 1;
  q->min_val = q->step > 0 ? start : INT64_MIN;
  q->max_val = q->step > 0 ? INT64_MAX : start;
  q->cache_val = 1;
  MutexGuard g(q->lock);
  // One step before the start, so start 1 with step 1 sets 0 and the first value is 1.
  q->last = start - q->step;
  q->reserved = q->step > 0 ? INT64_MAX : INT64_MIN;
  return q;
}

// Returns the cached descriptor or loads it; null when the id has no row or belongs to another
// kind of object. Neither a lock nor a privilege is checked, so callers do that.
Sequence* open_sequence(int32_t db, int32_t seq_id) {
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, seq_id)))
    return o->obj_type == OBJ_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
  Sequence* q = load_sequence(db, seq_id);
  if (!q) return nullptr;
  // The row was read without the mutex, so two threads may both have a copy. The later one frees
  // its own: two descriptors of one sequence would each count from their own last value and repeat
  // numbers.
  MutexGuard g(seq_load_lock);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, seq_id))) {
    free_sequence(q);
    return o->obj_type == OBJ_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
  }
  cache_add_obj(db, q->schema_id, q->name, q);
  return q;
}

// LOCK_NONE skips the object lock. An unknown name gives null, while a lock not granted within
// g_ddl_timeout raises.
Sequence* open_sequence(int32_t db, int32_t schema, const char* name, LockT mode) {
  ObjInfo info = get_obj_info(db, schema, name);
  if (info.obj_type != OBJ_SEQUENCE) return nullptr;
  if (mode != LOCK_NONE &&
      glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(info.obj_id)), mode,
            g_ddl_timeout) == LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name ? name : "");
  return open_sequence(db, info.obj_id);
}

// Holds the descriptor's lock throughout, including the row write, so threads sharing it get
// different values until a cycle wraps. If recording the block raises, last and reserved are
// unchanged and no value is used up.
int64_t get_next_seq_val(Sequence* q) {
  MutexGuard g(q->lock);
  int64_t next = step_from(q, q->last);
  // The comparison with last catches a wrap: going from 10 back to 1 is still below the recorded
  // end, yet it needs a block of its own.
  bool in_block = q->step > 0 ? next <= q->reserved && next > q->last : next >= q->reserved && next < q->last;
  if (!q->in_memory && !in_block) {
    // A new block from next: its end, clipped to the bounds.
    int64_t end = next;
    // Counts from 1 because next is itself part of the block. With next 1, step 1 and cache 100
    // the end is 100, and the following 99 calls write nothing; with cache 1 every call writes the
    // row.
    for (int32_t i = 1; i < q->cache_val; i++) {
      int64_t e;
      if (__builtin_add_overflow(end, q->step, &e) || e > q->max_val || e < q->min_val) break;
      end = e;
    }
    reserve_block(q, end);
    q->reserved = end;
  }
  q->last = next;
  q->started = true;
  return next;
}

// Moves the sequence so that the next value follows past, and never backwards: ascending by 1 with
// last 5, past 20 makes the next value 21, while past 3 changes nothing. The row is written in the
// caller's transaction, unlike a block of get_next_seq_val.
void advance_sequence(Sequence* q, int64_t past) {
  if (q->in_memory) return;
  MutexGuard g(q->lock);
  if (q->step > 0 ? q->last >= past : q->last <= past) return;
  // The row first: a start after a crash reads its values from there on.
  if (!write_reserved(q, past)) qv_raise(ERR_ERROR, err::SEQ_NO_EXIST, q->name ? q->name : "");
  q->last = q->reserved = past;
}

// False until this descriptor has given a value since it was loaded or created; out is set in both
// cases, then to the value before the next one.
bool get_curr_seq_val(Sequence* q, int64_t& out) {
  MutexGuard g(q->lock);
  out = q->last;
  return q->started;
}

namespace {

SeqCurr* find_curr(DBC* conn, int32_t db, int32_t id) {
  for (List* l = conn ? conn->seq_currs : nullptr; l; l = lnext(l)) {
    auto* c = static_cast<SeqCurr*>(lfirst(l));
    if (c->db == db && c->seq_id == id) return c;
  }
  return nullptr;
}

bool session_next(int32_t db, int32_t id, int64_t& out) {
  Thd* thd = curr_thd();
  // NEXTVAL(db, id) may be written by hand: only the session's database,
  // and only with the right the analysis asks for seq.NEXTVAL.
  if (db != thd->db_id) return false;
  Sequence* q = open_sequence(db, id);
  if (!q) return false;
  if (!sys_check_auth(db, thd->user_id, q->obj_id, q->schema_id, q->owner_id, OBJ_SEQUENCE, AUTH_READ))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  out = get_next_seq_val(q);
  DBC* conn = thd->dbc;
  // Without a connection the value is still returned, but there is nowhere to remember it for
  // CURRVAL.
  if (!conn) return true;
  SeqCurr* c = find_curr(conn, db, id);
  if (!c) {
    // One entry per sequence and connection, reused by later calls. It lives in cata_mem because
    // it must outlast the statement, and forget_seq_currs frees it.
    c = static_cast<SeqCurr*>(mc_alloc0(cata_mem, sizeof(SeqCurr)));
    c->db = db;
    c->seq_id = id;
    conn->seq_currs = cata_lappend(conn->seq_currs, c);
  }
  c->value = out;
  return true;
}

// Reads the connection's own entry, not the shared descriptor, so values taken by other sessions
// do not show. False when this connection has not yet taken one.
bool session_curr(int32_t db, int32_t id, int64_t& out) {
  SeqCurr* c = find_curr(curr_thd()->dbc, db, id);
  if (!c) return false;
  out = c->value;
  return true;
}

}  // namespace

void forget_seq_currs(DBC* conn) {
  if (!conn) return;
  List* l = conn->seq_currs;
  // The list is detached before its entries are freed, so the connection never points at freed
  // ones. The entries go before the list cells that lead to them.
  conn->seq_currs = nullptr;
  for (List* c = l; c; c = lnext(c)) mc_free(lfirst(c));
  freeList(l);
}

// Frees the descriptor, so no caller may use q afterwards.
void close_sequence(Sequence* q) {
  if (!q || q->in_memory) return;
  // Removed only if the cache holds this very descriptor; another one cached under the same id
  // stays.
  if (cache_get_obj(q->db_id, q->obj_id) == q) cache_remove_obj(q->db_id, q->obj_id);
  free_sequence(q);
  note_descriptor_freed();
}

// Removes the sequence and all that refers to it in the caller's transaction, with no check of
// rights, dependents or is_sys; callers do those. Dependents are invalidated while the dependency
// rows still exist, and the object's registration goes last.
void drop_sequence(int32_t db, const ObjInfo& info) {
  const int32_t id = info.obj_id;
  invalidate_depend_objs(db, OBJ_SEQUENCE, id, g_ddl_timeout, true, true);
  ddl_notify(kCloseObjAction, db, id, 0);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id)))
    if (o->obj_type == OBJ_SEQUENCE) close_sequence(static_cast<Sequence*>(o));
  {
    KeyCell key(id);
    CScanRef s(seq_rows(db, id, true, key));
    if (s->begin())
      while (s->next()) s->remove();
  }
  remove_acls(db, id, OBJ_SEQUENCE);
  drop_synonym_of(db, info.schema_id, info.name ? info.name : "");
  del_obj_audits(db, id);
  remove_depend(db, id);
  remove_depended(db, id);
  delete_obj_info(db, id);
}

// Mode 0 refuses when other objects depend on the sequence, mode 1 drops it regardless, and a
// higher mode also skips the privilege check. System sequences are refused in every mode.
void drop_sequence(int32_t db, const char* name, int mode) {
  ObjInfo info = get_obj_info(db, 0, name);
  if (info.obj_type != OBJ_SEQUENCE) qv_raise(ERR_ERROR, err::SEQ_NO_EXIST, name ? name : "");
  if (info.is_sys) qv_raise(ERR_ERROR, err::SYS_SEQ_DROP, name);
  if (mode <= 1 && !sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id,
                                   OBJ_SEQUENCE, AUTH_DROP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (mode == 0 && check_depend(db, info.obj_id)) qv_raise(ERR_ERROR, err::SEQ_DEPEND, name);
  drop_sequence(db, info);
}

// Goes by id and past the system-sequence refusal, because the hidden sequences are all marked
// is_sys. An id that is not a sequence is ignored.
void cata_drop_serial(int32_t db, int32_t seq_id) {
  ObjInfo info = get_obj_info(db, seq_id);
  if (info.obj_type != OBJ_SEQUENCE) return;
  drop_sequence(db, info);
}

void register_sequences() {
  set_obj_kind_ops(OBJ_SEQUENCE,
                   ObjKindOps{.close = [](QVDBObj* o, int) { close_sequence(static_cast<Sequence*>(o)); }, .drop = drop_sequence});
  // The lambda picks the overload by id, which takes no object lock.
  g_table_load_hooks.open_sequence = [](int32_t db, int32_t id) { return open_sequence(db, id); };
  g_seq_values.next = session_next;
  g_seq_values.curr = session_curr;
  // A table's serial sequence stays cached for the other tables and
  // statements that hold it; it goes with DROP or the notices.
  g_table_load_hooks.close_sequence = [](Sequence*) {};
}
