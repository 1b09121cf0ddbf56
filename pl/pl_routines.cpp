// Stored procedures and functions: SYS_PROCEDURES rows and the compiled
// routine each node caches, compiled from its stored text on first open
// under the routine's object lock. Declared in pl_routines.h.
#include "pl/pl_routines.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "parser/node.h"
#include "parser/node_copy.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_types.h"
#include "pl/pl_packages.h"
#include "pl/pl_retire.h"
#include "pl/procedure.h"
#include "pl/run/pl_exec.h"
#include "pl/run/pl_sql_run.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "trans/glock.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "query/qv_pl_hooks.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"

namespace {

// One record per routine on this node: loads are added after a second
// look-up under this mutex.
QvMutex proc_load_lock;

Table* procedures() { return sys_tables[kSysProcedures]; }

std::atomic<int64_t> unit_records{0};

void free_stored(StoredProc* p) {
  pl_free_proc_plans(p->proc);
  // What its code called goes once nothing runs that code.
  unlink_all(&p->links);
  count_unit_record(-1);
  MemCtx* m = p->mem;
  m->clear(m);
  mc_free(m);
  p->~StoredProc();
  mc_free(p);
}

// The routine of a DEFINE text: the CREATE statement's routine, read in the
// dialect it was written in.
ProcDef* routine_of(const char* text, int dialect) {
  List* stmts = dialect == DIALECT_TSQL ? parse_str(text, false, DIALECT_TSQL) : parse_fragment(text, 0);
  auto* n = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
  if (n && n->tag == T_CreProcedureStmt) n = reinterpret_cast<CreProcedureStmt*>(n)->proc;
  return n && n->tag == T_ProcDef ? reinterpret_cast<ProcDef*>(n) : nullptr;
}

// What the analysis reads: the formals as ProcParam records in the
// routine's own context.
void fill_desc(StoredProc* sp, ProcDef* def) {
  Procedure* p = sp->proc;
  sp->desc.name = sp->name;
  if (!p) return;
  sp->desc.result = p->ret_type;
  sp->desc.result_typmod = p->ret_typmod;
  List* arg = def->args;
  for (int32_t i = 0; i < p->param_num; ++i, arg = arg ? lnext(arg) : nullptr) {
    auto* f = static_cast<ProcParam*>(mc_alloc0(sp->mem, sizeof(ProcParam)));
    f->name = const_cast<char*>(p->params[i].name);
    f->type = p->params[i].type;
    f->typmod = p->params[i].typmod;
    f->mode = p->params[i].mode;
    // Defaults are compiled into each caller.
    if (auto* fa = arg ? static_cast<FuncArg*>(lfirst(arg)) : nullptr; fa && fa->default_value)
      f->dflt = clone_node(sp->mem, fa->default_value);
    sp->desc.params = mc_lappend(sp->mem, sp->desc.params, f);
  }
}

// The unit compiled in the routine's context: valid, or invalid after a
// compile error, whose queued errors are the opener's concern no more.
void compile_stored(StoredProc* sp, const char* text, int dialect) {
  Thd* thd = curr_thd();
  List* errors = thd->parse_errors;
  int32_t schema = thd->schema_id;
  thd->schema_id = sp->schema_id;
  ProcDef* def = nullptr;
  // A routine first opened inside a trigger body compiles as itself.
  Table* trig_table = thd->trig_table;
  thd->trig_table = nullptr;
  struct TrigTableBack {
    Thd* thd;
    Table* table;
    ~TrigTableBack() { thd->trig_table = table; }
  } back{thd, trig_table};
  try {
    def = routine_of(text, dialect);
    if (def) {
      // The units it calls are held by the record.
      LinkSink links(&sp->links);
      sp->proc = make_procedure(sp->mem, def, text);
      sp->proc->holder = sp;
      sp->proc->links = &sp->links;
      sp->proc->obj_id = sp->obj_id;
      sp->proc->db_id = sp->db_id;
      sp->proc->schema_id = sp->schema_id;
      sp->proc->owner_id = sp->owner_id;
      sp->proc->obj_kind = OBJ_PROCEDURE;
    }
  } catch (const QVEx1&) {
    // An invalid record runs nothing: it holds nothing either.
    sp->proc = nullptr;
    unlink_all(&sp->links);
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  } catch (...) {
    thd->schema_id = schema;
    thd->parse_errors = errors;
    throw;
  }
  thd->schema_id = schema;
  thd->parse_errors = errors;
  sp->valid = sp->proc != nullptr;
  if (def) fill_desc(sp, def);
}

void reg_access_depends(int32_t db, List* access, int32_t type, int32_t owner, int32_t id) {
  for (List* a = access; a; a = lnext(a))
    reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(a)), type, owner, id);
}

// The rows the compiled unit's accesses make: the routine depends on each.
void reg_depends(StoredProc* sp) {
  if (sp->proc) reg_access_depends(sp->db_id, sp->proc->access, OBJ_PROCEDURE, sp->owner_id, sp->obj_id);
}

// The routine of the row, compiled; null without a row.
StoredProc* load_proc(int32_t db, int32_t id) {
  KeyCell key(id);
  CScanRef s(new_cscan(db, procedures(), "PROC_ID", &key.v, false));
  if (!s->begin() || !s->next()) return nullptr;
  void* at = mc_alloc0(cata_mem, sizeof(StoredProc));
  auto* sp = new (at) StoredProc();
  count_unit_record(1);
  sp->links.self = sp;
  sp->mem = &create_link_mem(cata_mem, true)->head;
  sp->obj_id = id;
  sp->db_id = db;
  sp->obj_type = OBJ_PROCEDURE;
  sp->schema_id = get_field_i4(s.get(), "SCHEMA_ID");
  sp->owner_id = get_field_i4(s.get(), "USER_ID");
  sp->is_sys = get_field_bool(s.get(), "IS_SYS");
  char* name = get_field_str(s.get(), "PROC_NAME");
  sp->name = mc_strdup(sp->mem, name ? name : "");
  char* text = get_field_clob(s.get(), "DEFINE");
  char* language = get_field_str(s.get(), "LANGUAGE");
  int dialect = language && !strcasecmp(language, "TSQL") ? DIALECT_TSQL : DIALECT_PSQL;
  bool row_valid = get_field_bool(s.get(), "VALID");
  sp->users.store(1);
  sp->ddl_gen = g_ddl_commits.load(std::memory_order_relaxed);
  // While it compiles, a call of it (a cycle of routines calling each
  // other) finds this record, invalid, instead of loading it again.
  Thd* thd = curr_thd();
  thd->open_objs = mc_lappend(curr_mem(), thd->open_objs, sp);
  try {
    compile_stored(sp, text ? text : "", dialect);
  } catch (const QVEx&) {
    thd->open_objs = lremove(sp, thd->open_objs);
    free_stored(sp);
    throw;
  }
  thd->open_objs = lremove(sp, thd->open_objs);
  if (sp->valid && !row_valid) revalidate_unit(db, OBJ_PROCEDURE, sp->owner_id, id, sp->proc->access);
  return sp;
}

void close_proc(StoredProc* p) {
  if (!p) return;
  if (cache_get_obj(p->db_id, p->obj_id) == p) {
    cache_remove_obj(p->db_id, p->obj_id);
    p->left_cache.store(1, std::memory_order_release);
  }
  release_procedure(p);
}

Procedure* routine_now(Procedure* stale, UnitLinks* caller) {
  auto* held = static_cast<QVDBObj*>(stale->holder);
  if (!held || held->obj_type != OBJ_PROCEDURE || !caller || stale->obj_id <= 0) return nullptr;
  if (!static_cast<StoredProc*>(held)->left_cache.load(std::memory_order_acquire)) return nullptr;
  StoredProc* sp = open_procedure(stale->db_id, stale->obj_id);
  if (!sp || static_cast<QVDBObj*>(sp) == held || !sp->valid || !sp->proc) return nullptr;
  link_unit(caller, sp);
  return sp->proc;
}

void lock_proc(int32_t db, int32_t id, const char* name, LockT mode) {
  if (mode == LOCK_NONE) return;
  if (glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(id)), mode, g_ddl_timeout) ==
      LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name ? name : "");
}

void fill_row(Record* rec, Table* t, const ProcReg& r) {
  set_field_i4(rec, t, "DB_ID", r.db);
  set_field_i4(rec, t, "SCHEMA_ID", r.schema);
  set_field_i4(rec, t, "USER_ID", r.owner);
  set_field_i4(rec, t, "PROC_ID", r.id);
  set_field_str(rec, t, "PROC_NAME", r.name);
  set_field_str(rec, t, "LANGUAGE", r.language);
  set_field_str(rec, t, "RET_TYPE", r.ret_type);
  set_field_clob(rec, t, "DEFINE", r.define);
  set_field_i8(rec, t, "CREATE_TIME", sys_time_us.load());
  set_field_bool(rec, t, "VALID", true);
  set_field_bool(rec, t, "IS_SYS", r.is_sys);
}

// The analysis' view: a routine that does not compile is not usable.
RoutineDesc* routine_desc(int32_t db, int32_t schema, const char* name) {
  Thd* thd = curr_thd();
  // The routine being compiled calls itself from its SQL: its formals are
  // known already, its record (new, or being replaced) is not usable yet.
  if ((schema == 0 || schema == thd->schema_id) && db == thd->db_id)
    if (RoutineDesc* self = compiling_routine_desc(static_cast<Compiler*>(thd->compiler), name)) return self;
  StoredProc* sp = open_procedure(db, schema, name, LOCK_S);
  if (!sp) return nullptr;
  // A unit being compiled depends on the function and checks the right
  // when it runs; a client's statement checks it now.
  if (thd->compiler)
    pl_add_depend_item(thd->compiler, sp->schema_id, sp->owner_id, sp->obj_id, OBJ_PROCEDURE, AUTH_EXECUTE);
  else if (!sys_check_auth(db, thd->user_id, sp->obj_id, sp->schema_id, sp->owner_id, OBJ_PROCEDURE, AUTH_EXECUTE))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (!sp->valid) qv_raise(ERR_ERROR, err::PROC_INVALID, sp->name);
  return &sp->desc;
}

// Invalid records taken out of the cache for a new compile: an opener of
// the old one may still read it for a moment without a reference (to name
// it in its error).
RetiredRecs<StoredProc> retired{&proc_load_lock, release_procedure, {}};

bool is_opening(const StoredProc* sp) {
  for (List* c = curr_thd()->open_objs; c; c = lnext(c))
    if (lfirst(c) == sp) return true;
  return false;
}

// DROP PROCEDURE and DROP FUNCTION, after the statement's checks.
void drop_proc(int32_t db, const ObjInfo& info) {
  const int32_t id = info.obj_id;
  // Sessions running it hold its S lock: the drop waits for them.
  lock_proc(db, id, info.name, LOCK_X);
  invalidate_depend_objs(db, OBJ_PROCEDURE, id, g_ddl_timeout, true, true);
  ddl_notify(DDL_CLOSE_OBJ, db, id, 0);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id)); o && o->obj_type == OBJ_PROCEDURE)
    close_proc(static_cast<StoredProc*>(o));
  {
    KeyCell key(id);
    CScanRef s(new_cscan(db, procedures(), "PROC_ID", &key.v, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  remove_acls(db, id, OBJ_PROCEDURE);
  del_obj_audits(db, id);
  remove_depend(db, id);
  remove_depended(db, id);
  delete_obj_info(db, id);
}

}  // namespace

void revalidate_unit(int32_t db, int32_t type, int32_t owner, int32_t id, List* access) {
  Thd* thd = curr_thd();
  TransCtl* outer = thd->curr_trans;
  if (!outer) return;
  // The running statement invalidated the unit itself (a DDL statement whose
  // compile loads a unit it invalidated holds its X lock and its changed
  // row): an autonomous level would wait for that row until the lock
  // time-out. The statement records it, and its rollback takes the record
  // back with the invalidation.
  const uint64_t unit_lock =
      obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(id)) | LOCK_GLOBAL_BIT;
  if (LockOwner* own = trans_get_owner(unit_lock); own && own->mode == LOCK_X) {
    reg_access_depends(db, access, type, owner, id);
    set_obj_valid(db, type, id, true);
    return;
  }
  try {
    begin_autonomous_trans();
  } catch (const QVEx1&) {
    thd->err_level = thd->err_no = thd->err_code = 0;
    return;
  }
  try {
    reg_access_depends(db, access, type, owner, id);
    set_obj_valid(db, type, id, true);
    pop_autonomous_trans();
  } catch (const QVEx1&) {
    drop_autonomous_trans();
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  }
}

void register_proc(const ProcReg& r) {
  if (get_obj_info(r.db, r.schema, r.name).obj_type != 0) qv_raise(ERR_ERROR, err::OBJ_EXIST, r.name ? r.name : "");
  reg_obj_info(r.db, r.owner, r.schema, r.id, r.name, OBJ_PROCEDURE, r.is_sys);
  Table* t = procedures();
  Record* rec = new_cata_record(t);
  fill_row(rec, t, r);
  g_row_layer.insert_table_row(t, rec, 0);
  mc_free(rec);
  // The first compile registers what the routine depends on.
  if (StoredProc* sp = open_procedure(r.db, r.id)) reg_depends(sp);
}

void replace_proc(const ProcReg& r) {
  lock_proc(r.db, r.id, r.name, LOCK_X);
  Table* t = procedures();
  {
    KeyCell key(r.id);
    CScanRef s(new_cscan(r.db, t, "PROC_ID", &key.v, true));
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PROC_NO_EXIST, r.name ? r.name : "");
    Record* rec = new_cata_record(t);
    init_record(rec, s.get());
    set_field_str(rec, t, "LANGUAGE", r.language);
    set_field_str(rec, t, "RET_TYPE", r.ret_type);
    set_field_clob(rec, t, "DEFINE", r.define);
    set_field_bool(rec, t, "VALID", true);
    s->update(rec);
  }
  invalidate_depend_objs(r.db, OBJ_PROCEDURE, r.id, g_ddl_timeout, true, true);
  remove_depend(r.db, r.id);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(r.db, r.id)); o && o->obj_type == OBJ_PROCEDURE)
    close_proc(static_cast<StoredProc*>(o));
  if (StoredProc* sp = open_procedure(r.db, r.id)) reg_depends(sp);
}

StoredProc* open_procedure(int32_t db, int32_t id) {
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id)))
    return o->obj_type == OBJ_PROCEDURE ? static_cast<StoredProc*>(o) : nullptr;
  StoredProc* sp = load_proc(db, id);
  if (!sp) return nullptr;
  MutexGuard g(proc_load_lock);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id))) {
    free_stored(sp);
    return o->obj_type == OBJ_PROCEDURE ? static_cast<StoredProc*>(o) : nullptr;
  }
  cache_add_obj(db, sp->schema_id, sp->name, sp);
  note_unit_cached(db, id);
  return sp;
}

StoredProc* open_procedure(int32_t db, int32_t schema, const char* name, LockT mode) {
  // No look-up before the system tables are open.
  if (!procedures()) return nullptr;
  ObjInfo info = get_obj_info(db, schema, name);
  if (info.obj_type != OBJ_PROCEDURE) return nullptr;
  lock_proc(db, info.obj_id, name, mode);
  StoredProc* sp = open_procedure(db, info.obj_id);
  if (sp && !sp->valid && sp->ddl_gen != g_ddl_commits.load(std::memory_order_relaxed) &&
      !is_opening(sp)) {
    retire_cached(retired, sp);
    sp = open_procedure(db, info.obj_id);
  }
  // A unit being compiled (or planned) calls into what it opens: only a
  // valid routine has code to call.
  if (sp && sp->valid && sp->proc) link_unit(link_sink(), sp);
  return sp;
}

void shelve_procedure(int32_t db, int32_t id) {
  static std::vector<StoredProc*> shelved;  // under proc_load_lock
  MutexGuard g(proc_load_lock);
  auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id));
  if (!o || o->obj_type != OBJ_PROCEDURE || is_opening(static_cast<StoredProc*>(o))) return;
  cache_remove_obj(db, id);
  shelved.push_back(static_cast<StoredProc*>(o));
}

StoredProc* acquire_procedure(StoredProc* p) {
  if (p) p->users.fetch_add(1);
  return p;
}

void release_procedure(StoredProc* p) {
  if (p && p->users.fetch_sub(1) == 1) free_stored(p);
}

void count_unit_record(int delta) { unit_records.fetch_add(delta, std::memory_order_relaxed); }

int64_t live_unit_records() { return unit_records.load(std::memory_order_relaxed); }

void register_stored_routines() {
  set_obj_kind_ops(OBJ_PROCEDURE,
                   ObjKindOps{.close = [](QVDBObj* o, int) { close_proc(static_cast<StoredProc*>(o)); }, .drop = drop_proc});
  g_routine_hooks.open_procedure = routine_desc;
  g_pl_routine_now = routine_now;
}
