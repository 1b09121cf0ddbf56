// Stored packages: SYS_PACKAGES rows, the compiled package cached per node
// (compiled from its SPEC and BODY texts on first open, under the package's
// object lock) and each session's instance of it (its variables, set up by
// "$INIT" at first use). Declared in pl_packages.h.
#include "catalog/cata_index_ddl.h"
#include "pl/pl_packages.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/row_layer_hooks.h"
#include "exec/eval_value.h"
#include "net/dispatch.h"
#include "net/request.h"
#include "net/sys_var.h"
#include "parser/node.h"
#include "parser/node_copy.h"
#include "parser/obj_kinds.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_package.h"
#include "pl/pl_retire.h"
#include "pl/pl_routines.h"
#include "pl/pl_udt.h"
#include "pl/procedure.h"
#include "pl/run/pl_exec.h"
#include "query/qv_pl_hooks.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "text/str_util.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

constexpr size_t kMaxName = 383;
constexpr int kInstChains = 32;

QvMutex pack_load_lock;
// Packages are built (loaded and compiled) one at a time. A body that calls
// a package whose build this thread has under way (bodies calling each
// other) compiles against that package's head, which is compiled before
// its body: the record it calls into is the one the build caches.
std::recursive_mutex pack_build_lock;
thread_local std::vector<StoredPack*> t_building;
// Packages this thread cached while a build was under way.
thread_local size_t t_cached_in_build = 0;
// Units this thread cached while CREATE PACKAGE BODY compiled the new body:
// they may be compiled against the record the body replaces.
thread_local std::vector<int32_t>* t_cached_in_ddl = nullptr;
std::atomic<uint64_t> pack_gens{1};

Table* packages() { return sys_tables[kSysPackages]; }

void free_stored(StoredPack* p) {
  if (p->pack) free_package(p->pack);
  unlink_all(&p->links);
  count_unit_record(-1);
  MemCtx* m = p->mem;
  m->clear(m);
  mc_free(m);
  p->~StoredPack();
  mc_free(p);
}

// The queued and recorded errors of a compile the opener does not own.
struct ErrorsAside {
  Thd* thd = curr_thd();
  List* saved = thd->parse_errors;
  ErrorsAside() { thd->parse_errors = nullptr; }
  ~ErrorsAside() {
    thd->parse_errors = saved;
  }
  void forget() {
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  }
};

void fill_members(StoredPack* sp) {
  if (sp->pack) sp->members = member_descs(sp->mem, sp->pack, sp);
}

// The member routines run with the record's reference and call through its
// links.
void own_routines(StoredPack* sp) {
  if (!sp->pack) return;
  auto own = [sp](PackRoutine* r) {
    r->proc.holder = sp;
    r->proc.links = &sp->links;
  };
  if (sp->pack->init) own(sp->pack->init);
  for (List* c = sp->pack->routines; c; c = lnext(c)) own(static_cast<PackRoutine*>(lfirst(c)));
}

// The routines of a package whose build failed no longer run (their code
// stays allocated for a call already inside it).
void disable_members(PLPackage* p) {
  if (!p) return;
  auto off = [](PackRoutine* r) {
    r->compiled = 0;
    __atomic_store_n(&r->proc.code, nullptr, __ATOMIC_RELEASE);
  };
  if (p->init) off(p->init);
  for (List* c = p->routines; c; c = lnext(c)) off(static_cast<PackRoutine*>(lfirst(c)));
}

// While a package builds, the routines this thread is compiling are out of
// sight: a member calling one of them (a routine that calls the package that
// calls it back) loads it anew against the records of this build, as when
// the package is opened first, and the compile that opened the package
// finds that routine cached when it ends. Package builds nest at most once
// per package (t_building), so the loads these cause are bounded.
struct RoutinesOutOfSight {
  Thd* thd = curr_thd();
  List* saved = thd->open_objs;
  RoutinesOutOfSight() {
    List* rest = nullptr;
    for (List* c = saved; c; c = lnext(c))
      if (auto* o = static_cast<QVDBObj*>(lfirst(c)); o && o->obj_type != OBJ_PROCEDURE)
        rest = mc_lappend(curr_mem(), rest, o);
    thd->open_objs = rest;
  }
  ~RoutinesOutOfSight() {
    List* rest = thd->open_objs;
    while (rest) rest = lremove(lfirst(rest), rest);
    thd->open_objs = saved;
  }
};

StoredPack* load_pack(int32_t db, int32_t id) {
  KeyCell key(id);
  CScanRef s(new_cscan(db, packages(), "PACK_ID", &key.v, false));
  if (!s->begin() || !s->next()) return nullptr;
  void* at = mc_alloc0(cata_mem, sizeof(StoredPack));
  auto* sp = new (at) StoredPack();
  count_unit_record(1);
  sp->links.self = sp;
  fill_stored_head(sp, db, id, OBJ_PACKAGE, s.get(), "PACK_NAME");
  char* spec = get_field_clob(s.get(), "SPEC");
  char* body = get_field_clob(s.get(), "BODY");
  sp->row_invalid = !get_field_bool(s.get(), "VALID");
  sp->users.store(1);
  sp->gen = pack_gens.fetch_add(1);
  sp->ddl_gen.store(g_ddl_commits.load(std::memory_order_relaxed), std::memory_order_relaxed);
  const size_t cached_before = t_cached_in_build;
  sp->has_body = body != nullptr;
  try {
    ErrorsAside aside;
    // The units its head and body call are held by the record.
    LinkSink links(&sp->links);
    PLPackage* p = new_package(sp->mem, id, db, sp->schema_id, sp->owner_id, sp->name, sp->is_sys);
    sp->pack = p;
    char* spec_text = mc_strdup(p->pack_mem, spec ? spec : "");
    if (!compile_pack_spec(p, spec_text, nullptr)) {
      aside.forget();
      free_package(p);
      sp->pack = nullptr;
    } else if (body) {
      char* body_text = mc_strdup(p->pack_mem, body);
      t_building.push_back(sp);
      struct Built {
        ~Built() { t_building.pop_back(); }
      } built;
      // A member in error is left out; the others run.
      sp->body_ok = compile_pack_body(p, body_text, nullptr, true);
      aside.forget();
    }
  } catch (const QVEx&) {
    // A package cached meanwhile may call into this one's records: they
    // stay, unused by the cache (a failure seen only when memory runs out),
    // and no member of the half-built package runs: its calls are 794.
    if (t_cached_in_build == cached_before) free_stored(sp);
    else disable_members(sp->pack);
    throw;
  }
  fill_members(sp);
  own_routines(sp);
  return sp;
}

void lock_pack(int32_t db, int32_t id, const char* name, LockT mode) {
  if (mode == LOCK_NONE) return;
  if (glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(id)), mode, g_ddl_timeout) ==
      LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name ? name : "");
}

// Packages whose head did not compile, taken out of the cache for a new
// build: an opener may still read one for its error without a reference.
RetiredRecs<StoredPack> retired_packs{&pack_load_lock, release_package, {}};

// Out of this node's cache: the next open compiles the stored texts again,
// and every session's instance of the old one is stale.
void close_pack(StoredPack* p) {
  if (!p) return;
  if (cache_get_obj(p->db_id, p->obj_id) == p) cache_remove_obj(p->db_id, p->obj_id);
  release_package(p);
}

void close_cached(int32_t db, int32_t id) {
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id)); o && o->obj_type == OBJ_PACKAGE)
    close_pack(static_cast<StoredPack*>(o));
}

// Packages whose body built in part, replaced in the cache by a better
// build, and the packages compiled against them. Their members ran, and a
// client's statement planned against one under its S lock (which does not
// keep this replacement out) reads it without a reference: they stay for
// the server's life. A record is replaced only when the new build compiles
// more members or a unit was cached against it while it built, so a
// package leaves few here, however many DDL statements commit while it
// stays broken.
std::vector<StoredPack*> kept_packs;  // under pack_load_lock
// Past this many kept records a broken package is built again only when its
// body is replaced or the server restarts: the records kept stay bounded
// even when a package and a routine calling each other keep replacing
// each other's builds.
constexpr size_t KEPT_PACKS_MAX = 256;

int32_t compiled_members(const StoredPack* sp) {
  int32_t n = 0;
  if (sp->pack)
    for (List* c = sp->pack->routines; c; c = lnext(c)) n += static_cast<PackRoutine*>(lfirst(c))->compiled;
  return n;
}

// A package an earlier change invalidated records again what it depends
// on, so that the next change of those closes it again.
void revalidate_pack(StoredPack* sp) {
  if (!sp->row_invalid || !sp->pack) return;
  struct Release {
    StoredPack* p;
    ~Release() { release_package(p); }
  } held{acquire_package(sp)};
  revalidate_unit(sp->db_id, OBJ_PACKAGE, sp->owner_id, sp->obj_id, sp->pack->access);
}

// The cached object o as a package; null when it is none.
StoredPack* as_pack(void* o) {
  auto* obj = static_cast<QVDBObj*>(o);
  return obj && obj->obj_type == OBJ_PACKAGE ? static_cast<StoredPack*>(obj) : nullptr;
}

// Whether another build took package id's cache slot, which held `was`,
// while `built` was built: `built` then gives way, released (a unit cached
// while it built holds it, else it goes now).
bool slot_taken(int32_t db, int32_t id, const void* was, StoredPack* built) {
  if (cache_get_obj(db, id) == was) return false;
  release_package(built);
  return true;
}

// The cached package `old`, whose body built in part, built again from its
// texts: the new build takes its place when it compiles more members, or
// when a unit loaded meanwhile was compiled against it; otherwise it goes
// and `old` waits for the next DDL statement. Returns the cached package.
StoredPack* rebuild_partial(StoredPack* old) {
  const int32_t db = old->db_id, id = old->obj_id;
  const uint64_t gen = g_ddl_commits.load(std::memory_order_relaxed);
  StoredPack* fresh = nullptr;
  {
    std::lock_guard<std::recursive_mutex> build(pack_build_lock);
    for (StoredPack* b : t_building)
      if (b->db_id == db && b->obj_id == id) return old;
    if (cache_get_obj(db, id) != old) return open_package(db, id);
    {
      MutexGuard g(pack_load_lock);
      if (kept_packs.size() >= KEPT_PACKS_MAX) {
        old->ddl_gen.store(gen, std::memory_order_relaxed);
        return old;
      }
    }
    const size_t cached_before = t_cached_in_build;
    {
      RoutinesOutOfSight hidden;
      fresh = load_pack(db, id);
    }
    if (!fresh) return old;
    MutexGuard g(pack_load_lock);
    if (slot_taken(db, id, old, fresh)) return as_pack(cache_get_obj(db, id));
    if (compiled_members(fresh) <= compiled_members(old) && t_cached_in_build == cached_before) {
      release_package(fresh);
      old->ddl_gen.store(gen, std::memory_order_relaxed);
      return old;
    }
    cache_remove_obj(db, id);
    kept_packs.push_back(old);
    cache_add_obj(db, fresh->schema_id, fresh->name, fresh);
  }
  note_unit_cached(db, id);
  revalidate_pack(fresh);
  // The routines and packages compiled against the old record are compiled
  // again at their next open; their records stay as the old one does.
  List* deps = get_depend_list(db, id);
  for (List* c = deps; c; c = lnext(c)) {
    auto* d = static_cast<DependItem*>(lfirst(c));
    if (d->obj_type2 == OBJ_PROCEDURE) {
      shelve_procedure(db, d->obj_id2);
    } else if (d->obj_type2 == OBJ_PACKAGE) {
      MutexGuard g(pack_load_lock);
      auto* o = static_cast<QVDBObj*>(cache_get_obj(db, d->obj_id2));
      if (o && o->obj_type == OBJ_PACKAGE && o != fresh) {
        cache_remove_obj(db, d->obj_id2);
        kept_packs.push_back(static_cast<StoredPack*>(o));
      }
    }
  }
  free_depend_list(deps);
  return fresh;
}

}  // namespace

void fill_stored_head(QVDBObj* o, int32_t db, int32_t id, int32_t obj_type, CScan* row, const char* name_col) {
  o->mem = &create_link_mem(cata_mem, true)->head;
  o->obj_id = id;
  o->db_id = db;
  o->obj_type = obj_type;
  o->schema_id = get_field_i4(row, "SCHEMA_ID");
  o->owner_id = get_field_i4(row, "USER_ID");
  o->is_sys = get_field_bool(row, "IS_SYS");
  char* name = get_field_str(row, name_col);
  o->name = mc_strdup(o->mem, name ? name : "");
}

void insert_stored_obj_row(Table* rows, int32_t db, int32_t schema, int32_t owner, int32_t id, int obj_type,
                           const char* id_col, const char* name_col, const char* name, const char* comment,
                           void (*fill)(Record* rec, Table* rows, void* arg), void* arg) {
  bool is_sys = curr_thd()->user_id < 0;
  Record* rec = new_cata_record(rows);
  set_field_i4(rec, rows, "DB_ID", db);
  set_field_i4(rec, rows, "SCHEMA_ID", schema);
  set_field_i4(rec, rows, "USER_ID", owner);
  set_field_i4(rec, rows, id_col, id);
  set_field_str(rec, rows, name_col, name);
  set_field_str(rec, rows, "LANGUAGE", "PL/SQL");
  fill(rec, rows, arg);
  set_field_i8(rec, rows, "CREATE_TIME", sys_time_us.load());
  if (comment) set_field_str(rec, rows, "COMMENTS", comment);
  set_field_bool(rec, rows, "IS_SYS", is_sys);
  g_row_layer.insert_table_row(rows, rec, 0);
  mc_free(rec);
  reg_obj_info(db, owner, schema, id, name, obj_type, is_sys);
}

void drop_stored_obj(int32_t db, int32_t id, int obj_type, Table* rows, const char* key_col,
                     void (*close)(int32_t, int32_t)) {
  invalidate_depend_objs(db, obj_type, id, g_ddl_timeout, true, true);
  ddl_notify(DDL_CLOSE_OBJ, db, id, 0);
  close(db, id);
  {
    KeyCell key(id);
    CScanRef s(new_cscan(db, rows, key_col, &key.v, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  remove_acls(db, id, static_cast<int8_t>(obj_type));
  del_obj_audits(db, id);
  remove_depend(db, id);
  remove_depended(db, id);
  delete_obj_info(db, id);
}

namespace {

void drop_pack(int32_t db, const ObjInfo& info) {
  lock_pack(db, info.obj_id, info.name, LOCK_X);
  drop_stored_obj(db, info.obj_id, OBJ_PACKAGE, packages(), "PACK_ID", close_cached);
}

// ---- Session instances.

struct PackInst {
  int32_t db;
  int32_t id;
  uint64_t gen;
  int32_t nvars;
  QVVar* vars;
  PackInst* next;
};

struct PackInsts {
  PackInst* chains[kInstChains];
};

MemCtx* inst_mem() { return proc_gmem ? proc_gmem : g_mem; }

void free_inst_vars(PackInst* i) {
  for (int32_t k = 0; k < i->nvars; ++k) var_release(&i->vars[k]);
  if (i->vars) mc_free(i->vars);
  i->vars = nullptr;
  i->nvars = 0;
}

void forget_insts(DBC* conn) {
  auto* set = conn ? static_cast<PackInsts*>(conn->pack_insts) : nullptr;
  if (!set) return;
  conn->pack_insts = nullptr;
  for (PackInst* head : set->chains) {
    while (head) {
      PackInst* next = head->next;
      free_inst_vars(head);
      mc_free(head);
      head = next;
    }
  }
  mc_free(set);
}

void drop_inst(PackInsts* set, PackInst* inst) {
  PackInst** at = &set->chains[inst->id % kInstChains];
  while (*at && *at != inst) at = &(*at)->next;
  if (*at) *at = inst->next;
  free_inst_vars(inst);
  mc_free(inst);
}

// The session's instance of the cached package, made (or made anew when
// the package was compiled again) and initialised here.
PackInst* instance_of(StoredPack* sp) {
  Thd* thd = curr_thd();
  DBC* conn = thd->dbc;
  if (!conn || !sp->pack) return nullptr;
  auto* set = static_cast<PackInsts*>(conn->pack_insts);
  if (!set) {
    set = static_cast<PackInsts*>(mc_alloc0(inst_mem(), sizeof(PackInsts)));
    conn->pack_insts = set;
  }
  PackInst* inst = set->chains[sp->obj_id % kInstChains];
  while (inst && !(inst->id == sp->obj_id && inst->db == sp->db_id)) inst = inst->next;
  if (inst && inst->gen == sp->gen) return inst;
  if (!inst) {
    inst = static_cast<PackInst*>(mc_alloc0(inst_mem(), sizeof(PackInst)));
    inst->db = sp->db_id;
    inst->id = sp->obj_id;
    inst->next = set->chains[sp->obj_id % kInstChains];
    set->chains[sp->obj_id % kInstChains] = inst;
  }
  free_inst_vars(inst);
  PLPackage* p = sp->pack;
  inst->gen = sp->gen;
  if (p->var_count > 0) {
    inst->vars = static_cast<QVVar*>(mc_alloc0(inst_mem(), sizeof(QVVar) * static_cast<size_t>(p->var_count)));
    inst->nvars = p->var_count;
  }
  if (p->init && p->init->compiled && p->init->proc.code) {
    // "$INIT" once, as the owner; a failure leaves no instance, so that the
    // next use tries again.
    QVVar result{};
    try {
      call_user_func(&p->init->proc, &result, PL_RUN_AS_OWNER);
    } catch (...) {
      var_release(&result);
      drop_inst(set, inst);
      throw;
    }
    var_release(&result);
  }
  return inst;
}

QVVar* package_var_of(int32_t operand) {
  Thd* thd = curr_thd();
  int32_t id = (operand >> 12) & 0x3FFFF;
  int32_t db = (operand & (1 << 30)) ? 1 : thd->db_id;
  StoredPack* sp = open_package(db, id);
  if (!sp) return nullptr;
  PackInst* inst = instance_of(sp);
  int32_t index = operand & 0xFFF;
  if (!inst || index >= inst->nvars) return nullptr;
  return &inst->vars[index];
}

// ---- CREATE PACKAGE and PACKAGE BODY.

void create_spec(PackDecl* st, const char* text) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  audit_step(AUDIT_PACKAGE, 0, 0, st->name, OBJ_PACKAGE, AUTH_CREATE);
  PlObjName t = split_pl_name(st->name);
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  ObjInfo info = get_obj_info(db, t.schema, t.name.c_str());
  bool replace = false;
  if (info.obj_type == OBJ_PACKAGE) {
    if (info.is_sys && !g_sys_maint_mode)
      qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_PACKAGE), t.name.c_str());
    if (!(st->create_mode & CREATE_OR_REPLACE))
      qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(OBJ_PACKAGE), t.name.c_str());
    if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_PACKAGE, AUTH_ALTER))
      qv_raise(ERR_ERROR, err::NO_AUTH);
    replace = true;
    t.schema = info.schema_id;
  } else if (info.obj_type != 0) {
    qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(info.obj_type), t.name.c_str());
  } else if (!sys_check_auth(db, thd->user_id, 0, t.schema, 0, OBJ_PACKAGE, AUTH_CREATE)) {
    qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  if (!schema_exists(db, t.schema)) {
    std::string own = t.schema_name.empty() ? std::string(get_user_name(db, thd->user_id) ?: "") : t.schema_name;
    create_schema(db, own.c_str(), t.schema, true, false, nullptr);
  }
  int32_t owner = replace ? info.owner_id : t.schema == thd->user_id ? thd->user_id : get_schema_owner(db, t.schema);
  if (owner < 1) owner = thd->user_id;
  // The package head's own errors: 597 (a notice with FORCE).
  {
    // Compile mode: stored types the head names are kept by the package.
    int32_t saved = thd->schema_id;
    int32_t saved_mode = thd->compile_mode;
    thd->schema_id = t.schema;
    thd->compile_mode = 1;
    try {
      precompile_pack_spec(st, nullptr);
    } catch (...) {
      thd->schema_id = saved;
      thd->compile_mode = saved_mode;
      throw;
    }
    thd->schema_id = saved;
    thd->compile_mode = saved_mode;
  }
  List* notice_errors = thd->parse_errors;
  thd->parse_errors = nullptr;
  Table* tab = packages();
  const char* comment = st->comment && *st->comment ? st->comment : nullptr;
  if (replace) {
    lock_pack(db, info.obj_id, info.name, LOCK_X);
    KeyCell key(info.obj_id);
    CScanRef s(new_cscan(db, tab, "PACK_ID", &key.v, true));
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PKG_SPEC_UNDEFINED, t.name.c_str());
    Record* rec = new_cata_record(tab);
    init_record(rec, s.get());
    set_field_clob(rec, tab, "SPEC", text);
    set_field_data(rec, tab, "BODY", nullptr, 0);
    set_field_bool(rec, tab, "VALID", true);
    if (st->comment) set_field_str(rec, tab, "COMMENTS", comment);
    s->update(rec);
    // The members are gone until a body is given again.
    invalidate_depend_objs(db, OBJ_PACKAGE, info.obj_id, g_ddl_timeout, true, true);
    close_cached(db, info.obj_id);
    ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, 0);
  } else {
    int32_t id = alloc_pack_id(db);
    glock(obj_lock_id(db, id), LOCK_X, -1);
    insert_stored_obj_row(
        tab, db, t.schema, owner, id, OBJ_PACKAGE, "PACK_ID", "PACK_NAME", t.name.c_str(), comment,
        [](Record* rec, Table* rows, void* spec) {
          set_field_clob(rec, rows, "SPEC", static_cast<const char*>(spec));
          set_field_bool(rec, rows, "VALID", true);
          set_field_bool(rec, rows, "ALL_OK", false);
        },
        const_cast<char*>(text));
  }
  thd->parse_errors = notice_errors;
}

// Compiles the body against the stored package head in a package record of
// its own; true when it compiled. The record's accesses become the
// package's dependencies.
bool compile_body(const ObjInfo& info, bool is_sys, const char* spec, PackBody* st, const char* text, bool force) {
  Thd* thd = curr_thd();
  PLPackage* p = new_package(curr_mem(), info.obj_id, thd->db_id, info.schema_id, info.owner_id, st->name, is_sys);
  struct Free {
    PLPackage* p;
    ~Free() { free_package(p); }
  } guard{p};
  List* before = thd->parse_errors;
  thd->parse_errors = nullptr;
  if (!compile_pack_spec(p, spec, nullptr)) {
    // The stored package head no longer compiles (a type it names is gone).
    if (!thd->parse_errors) thd->parse_errors = before;
    return false;
  }
  thd->parse_errors = nullptr;
  bool ok = compile_pack_body(p, text, st, force);
  if (ok) {
    for (List* a = p->access; a; a = lnext(a))
      reg_proc_depend_items(thd->db_id, static_cast<AuthChk*>(lfirst(a)), OBJ_PACKAGE, info.owner_id, info.obj_id);
  }
  thd->parse_errors = lconc(before, thd->parse_errors);
  return ok;
}

// The outcome of CREATE PACKAGE BODY for the statement's end.
struct BodyOutcome {
  bool notice = false;
};

void create_body(PackBody* st, const char* text, BodyOutcome& out) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  audit_step(AUDIT_PACKAGE, 0, 0, st->name, OBJ_PACKAGE, AUTH_CREATE);
  PlObjName t = split_pl_name(st->name);
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  ObjInfo info = get_obj_info(db, t.schema, t.name.c_str());
  if (info.obj_type != OBJ_PACKAGE) qv_raise(ERR_ERROR, err::PKG_SPEC_UNDEFINED, t.name.c_str());
  lock_pack(db, info.obj_id, info.name, LOCK_X);
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_PACKAGE, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  Table* tab = packages();
  char* spec = nullptr;
  bool has_body = false, is_sys = false;
  {
    KeyCell key(info.obj_id);
    CScanRef s(new_cscan(db, tab, "PACK_ID", &key.v, false));
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PKG_SPEC_UNDEFINED, t.name.c_str());
    has_body = !cata_test_null(s.get(), "BODY");
    is_sys = get_field_bool(s.get(), "IS_SYS");
    spec = get_field_clob(s.get(), "SPEC");
  }
  if (has_body) {
    if (is_sys && !g_sys_maint_mode)
      qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_PACKAGE), t.name.c_str());
    if (!(st->create_mode & CREATE_OR_REPLACE)) qv_raise(ERR_ERROR, err::PKG_BODY_EXISTS, t.name.c_str());
  }
  // Units calling this package (routines and bodies it calls may call it
  // back): the compile below may load them again against the record it
  // replaces, so they are closed again once the new body is in place. The
  // invalidation locks them.
  std::vector<int32_t> callers;
  {
    List* deps = get_depend_list(db, info.obj_id);
    for (List* c = deps; c; c = lnext(c))
      if (auto* d = static_cast<DependItem*>(lfirst(c)); d->obj_type2 != OBJ_TABLE && d->obj_type2 != OBJ_INDEX)
        callers.push_back(d->obj_id2);
    free_depend_list(deps);
  }
  invalidate_depend_objs(db, OBJ_PACKAGE, info.obj_id, g_ddl_timeout, true, true);
  remove_depend(db, info.obj_id);
  bool force = st->create_mode & CREATE_FORCE;
  bool ok;
  {
    // So are the units the compile caches, whether or not they have
    // dependency rows yet (one that was invalid has none).
    struct Collect {
      Thd* thd = curr_thd();
      int32_t schema = thd->schema_id;
      explicit Collect(std::vector<int32_t>* into) { t_cached_in_ddl = into; }
      ~Collect() {
        t_cached_in_ddl = nullptr;
        thd->schema_id = schema;
      }
    } collect(&callers);
    thd->schema_id = info.schema_id;
    ok = compile_body(info, is_sys, spec ? spec : "", st, text, force);
  }
  if (!ok && !force) qv_raise(ERR_ERROR, err::PKG_BODY_COMPILE, t.name.c_str());
  out.notice = !ok;
  List* notice_errors = thd->parse_errors;
  thd->parse_errors = nullptr;
  {
    KeyCell key(info.obj_id);
    CScanRef s(new_cscan(db, tab, "PACK_ID", &key.v, true));
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::PKG_SPEC_UNDEFINED, t.name.c_str());
    Record* rec = new_cata_record(tab);
    init_record(rec, s.get());
    set_field_clob(rec, tab, "BODY", text);
    set_field_bool(rec, tab, "ALL_OK", ok);
    s->update(rec);
  }
  // Every session's instance goes with the old compile.
  close_cached(db, info.obj_id);
  ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, 0);
  for (int32_t id : callers) {
    if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id))) close_obj(o, 0);
    ddl_notify(DDL_CLOSE_OBJ, db, id, 0);
  }
  thd->parse_errors = notice_errors;
}

// ---- The analysis' view of a member called from SQL.

void fill_member_desc(MemCtx* mem, PackMemberDesc* m, PackRoutine* r, StoredPack* owner) {
  m->routine = r;
  m->owner = owner;
  m->desc.name = r->proc.name;
  m->desc.result = r->proc.ret_type;
  m->desc.result_typmod = r->proc.ret_typmod;
  m->desc.pack_member = 1;
  List* arg = r->args;
  for (int32_t i = 0; i < r->proc.param_num; ++i, arg = arg ? lnext(arg) : nullptr) {
    auto* f = static_cast<ProcParam*>(mc_alloc0(mem, sizeof(ProcParam)));
    f->name = const_cast<char*>(r->proc.params[i].name);
    f->type = r->proc.params[i].type;
    f->typmod = r->proc.params[i].typmod;
    f->mode = r->proc.params[i].mode;
    if (auto* fa = arg ? static_cast<FuncArg*>(lfirst(arg)) : nullptr; fa && fa->default_value)
      f->dflt = clone_node(mem, fa->default_value);
    m->desc.params = mc_lappend(mem, m->desc.params, f);
  }
}

// The package whose body the thread compiles, when it is pack (any name
// for null) of schema (0: the current one).
PLPackage* body_compiling(int32_t db, int32_t schema, const char* pack) {
  Thd* thd = curr_thd();
  auto* c = static_cast<Compiler*>(thd->compiler);
  PLPackage* p = c ? c->package : nullptr;
  if (!p || p->obj_kind != PL_PACK_OBJ_KIND || p->db_id != db) return nullptr;
  if (p->schema_id != (schema ? schema : thd->schema_id)) return nullptr;
  return !pack || pl_name_eq(p->name, pack) ? p : nullptr;
}

// A public routine of p, whose body is being compiled, for the analysis of
// the body's own SQL: its record is the compile's, which a statement
// planned now must not keep (the compiler plans such a one when it runs).
RoutineDesc* compiling_member_desc(PLPackage* p, const char* member, int32_t argc, const TType* const* arg_types,
                                   const char* const* arg_names) {
  int32_t candidates = 0;
  PackRoutine* r = choose_pack_overload(p, member, argc, arg_types, arg_names, true, &candidates);
  if (!r && candidates > 1 && arg_types)
    qv_raise(ERR_ERROR, err::PKG_NO_MEMBER, p->name, call_shown(member, argc, arg_types).c_str());
  if (!r) r = first_pack_routine(p, member, argc, true);
  if (!r) return nullptr;
  auto* m = static_cast<PackMemberDesc*>(mc_alloc0(curr_mem(), sizeof(PackMemberDesc)));
  fill_member_desc(curr_mem(), m, r, nullptr);
  ++static_cast<Compiler*>(curr_thd()->compiler)->unfinished_descs;
  return &m->desc;
}

RoutineDesc* own_member_desc(int32_t db, const char* name, int32_t argc, const TType* const* arg_types,
                             const char* const* arg_names, char** schema, char** pack) {
  PLPackage* p = name ? body_compiling(db, 0, nullptr) : nullptr;
  RoutineDesc* d = p ? compiling_member_desc(p, name, argc, arg_types, arg_names) : nullptr;
  if (!d) return nullptr;
  *schema = get_schema_name(db, p->schema_id);
  *pack = mc_strdup(curr_mem(), p->name);
  return d;
}

RoutineDesc* member_desc(int32_t db, int32_t schema, const char* pack, const char* member, int32_t argc,
                         const TType* const* arg_types, const char* const* arg_names) {
  // The body's SQL naming its own package: the stored package has no body
  // yet, or the one being replaced.
  if (PLPackage* own = body_compiling(db, schema, pack))
    if (RoutineDesc* d = compiling_member_desc(own, member, argc, arg_types, arg_names)) return d;
  StoredPack* sp = open_package(db, schema, pack, LOCK_S);
  if (!sp) return nullptr;
  Thd* thd = curr_thd();
  if (!sp->pack) qv_raise(ERR_ERROR, err::PKG_OPEN_FAILED, sp->obj_id);
  bool is_private = false;
  // Overloads are told apart by the actuals' types. A routine that is not
  // overloaded takes the call and its binding reports an actual it cannot
  // take; among overloads none is picked blindly.
  int32_t candidates = 0;
  PackRoutine* r =
      arg_types ? choose_pack_overload(sp->pack, member, argc, arg_types, arg_names, true, &candidates) : nullptr;
  if (!r && candidates > 1)
    qv_raise(ERR_ERROR, err::PKG_NO_MEMBER, sp->name, call_shown(member, argc, arg_types).c_str());
  if (!r) r = find_pack_member(sp, member, argc, &is_private);
  if (!r) {
    if (is_private) qv_raise(ERR_ERROR, err::PKG_PRIVATE_MEMBER, (std::string(sp->name) + "." + member).c_str());
    // A package variable in procedural code's SQL is the compiler's.
    for (List* c = sp->pack->vars; c; c = lnext(c))
      if (pl_name_eq(static_cast<PlSymbol*>(lfirst(c))->name, member)) return nullptr;
    qv_raise(ERR_ERROR, err::PKG_NO_MEMBER, sp->name, member);
  }
  if (thd->compiler)
    pl_add_depend_item(thd->compiler, sp->schema_id, sp->owner_id, sp->obj_id, OBJ_PACKAGE, AUTH_EXECUTE);
  else if (!sys_check_auth(db, thd->user_id, sp->obj_id, sp->schema_id, sp->owner_id, OBJ_PACKAGE, AUTH_EXECUTE))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  for (List* c = sp->members; c; c = lnext(c)) {
    auto* m = static_cast<PackMemberDesc*>(lfirst(c));
    if (m->routine == r) return &m->desc;
  }
  // A member whose body is not compiled (no body yet, or its package being
  // built while its caller compiles) is described by its heading; a call
  // that finds no body fails when it runs.
  auto* m = static_cast<PackMemberDesc*>(mc_alloc0(curr_mem(), sizeof(PackMemberDesc)));
  fill_member_desc(curr_mem(), m, r, sp);
  return &m->desc;
}

}  // namespace

List* member_descs(MemCtx* mem, PLPackage* p, StoredPack* owner) {
  List* out = nullptr;
  for (List* c = p->routines; c; c = lnext(c)) {
    auto* r = static_cast<PackRoutine*>(lfirst(c));
    if (r->is_private || !r->compiled) continue;
    auto* m = static_cast<PackMemberDesc*>(mc_alloc0(mem, sizeof(PackMemberDesc)));
    fill_member_desc(mem, m, r, owner);
    out = mc_lappend(mem, out, m);
  }
  return out;
}

PlObjName split_pl_name(const char* written) {
  Thd* thd = curr_thd();
  if (!written || !*written || strlen(written) > kMaxName)
    qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, std::string(written ? written : "").substr(0, 30).c_str());
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = written; *p; ++p) {
    if (*p == '.') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += *p;
    }
  }
  parts.push_back(cur);
  if (parts.size() > 3) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  for (const std::string& p : parts)
    if (p.empty()) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  PlObjName t{thd->schema_id, "", parts.back()};
  if (parts.size() > 1) {
    t.schema_name = parts[parts.size() - 2];
    t.schema = get_schema_id(thd->db_id, t.schema_name.c_str());
    if (t.schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, t.schema_name.c_str());
  }
  return t;
}

PackRoutine* find_pack_member(StoredPack* sp, const char* name, int32_t argc, bool* is_private) {
  *is_private = false;
  if (!sp || !sp->pack || !name) return nullptr;
  PackRoutine* priv = nullptr;
  for (List* c = sp->pack->routines; c; c = lnext(c)) {
    auto* r = static_cast<PackRoutine*>(lfirst(c));
    if (!pl_name_eq(r->proc.name, name)) continue;
    if (r->is_private) {
      priv = r;
      continue;
    }
    if (argc >= 0 && argc > r->proc.param_num) continue;
    return r;
  }
  *is_private = priv != nullptr;
  return nullptr;
}

StoredPack* open_package(int32_t db, int32_t id) {
  if (void* o = cache_get_obj(db, id)) return as_pack(o);
  if (!packages()) return nullptr;
  StoredPack* sp = nullptr;
  {
    std::lock_guard<std::recursive_mutex> build(pack_build_lock);
    for (StoredPack* b : t_building)
      if (b->db_id == db && b->obj_id == id) return b;
    if (void* o = cache_get_obj(db, id)) return as_pack(o);
    {
      RoutinesOutOfSight hidden;
      sp = load_pack(db, id);
    }
    if (!sp) return nullptr;
    MutexGuard g(pack_load_lock);
    if (slot_taken(db, id, nullptr, sp)) return as_pack(cache_get_obj(db, id));
    cache_add_obj(db, sp->schema_id, sp->name, sp);
  }
  note_unit_cached(db, id);
  revalidate_pack(sp);
  return sp;
}

namespace {

// A unit being compiled (or planned) calls into the package it opens. A
// package whose build this thread has under way (bodies calling each other)
// would hold the unit that holds it: it is held for good instead.
void link_package(StoredPack* sp) {
  UnitLinks* links = link_sink();
  if (!links || !sp || !sp->pack || links->self == sp) return;
  for (StoredPack* b : t_building)
    if (b == sp) {
      acquire_package(sp);
      return;
    }
  link_unit(links, sp);
}

StoredPack* open_package_by_name(int32_t db, int32_t schema, const char* name, LockT mode) {
  if (!packages() || !name) return nullptr;
  ObjInfo info = get_obj_info(db, schema, name);
  if (info.obj_type != OBJ_PACKAGE) return nullptr;
  lock_pack(db, info.obj_id, name, mode);
  StoredPack* sp = open_package(db, info.obj_id);
  // A package built without its head or with a body member left out is
  // built again once a DDL statement has committed since: what it missed
  // may exist now.
  if (!sp || sp->ddl_gen.load(std::memory_order_relaxed) == g_ddl_commits.load(std::memory_order_relaxed)) return sp;
  if (!sp->pack) {
    // Nothing was compiled against it.
    retire_cached(retired_packs, sp);
    sp = open_package(db, info.obj_id);
  } else if (sp->has_body && !sp->body_ok) {
    sp = rebuild_partial(sp);
  }
  return sp;
}

// The member of the cached package in place of `stale`, a member an
// earlier build of it left out, once a build opened as by name (after a DDL
// statement: what the member missed may exist now) compiled it; the
// calling unit's links hold that build. Null otherwise.
Procedure* member_now(Procedure* stale, UnitLinks* caller) {
  PLPackage* was = stale ? stale->package : nullptr;
  if (!was || was->obj_kind != PL_PACK_OBJ_KIND || !caller) return nullptr;
  StoredPack* sp = open_package_by_name(was->db_id, was->schema_id, was->name, LOCK_S);
  if (!sp || !sp->pack || sp->pack == was || sp->obj_id != was->obj_id) return nullptr;
  const auto* r = reinterpret_cast<const PackRoutine*>(stale);
  for (List* c = sp->pack->routines; c; c = lnext(c)) {
    auto* now = static_cast<PackRoutine*>(lfirst(c));
    if (now->index != r->index || now->is_private != r->is_private) continue;
    if (!now->compiled || !now->proc.code || !pl_name_eq(now->proc.name, r->proc.name)) return nullptr;
    link_unit(caller, sp);
    return &now->proc;
  }
  return nullptr;
}

}  // namespace

StoredPack* open_package(int32_t db, int32_t schema, const char* name, LockT mode) {
  StoredPack* sp = open_package_by_name(db, schema, name, mode);
  link_package(sp);
  return sp;
}

void hold_unit(QVDBObj* o) {
  if (!o) return;
  if (o->obj_type == OBJ_PACKAGE) acquire_package(static_cast<StoredPack*>(o));
  else if (o->obj_type == OBJ_PROCEDURE) acquire_procedure(static_cast<StoredProc*>(o));
  else if (o->obj_type == OBJ_OBJECT) acquire_udt(static_cast<StoredUdt*>(o));
}

void drop_unit(QVDBObj* o) {
  if (!o) return;
  if (o->obj_type == OBJ_PACKAGE) release_package(static_cast<StoredPack*>(o));
  else if (o->obj_type == OBJ_PROCEDURE) release_procedure(static_cast<StoredProc*>(o));
  else if (o->obj_type == OBJ_OBJECT) release_udt(static_cast<StoredUdt*>(o));
}

void note_unit_cached(int32_t db, int32_t id) {
  if (!t_building.empty()) ++t_cached_in_build;
  if (t_cached_in_ddl && db == curr_thd()->db_id) t_cached_in_ddl->push_back(id);
}

StoredPack* acquire_package(StoredPack* p) {
  if (p) p->users.fetch_add(1);
  return p;
}

void release_package(StoredPack* p) {
  if (p && p->users.fetch_sub(1) == 1) free_stored(p);
}

QVVar* package_var(int32_t operand) { return package_var_of(operand); }

void enter_package(PLPackage* p) {
  if (!p) return;
  StoredPack* sp = open_package(p->db_id, p->obj_id);
  if (sp) instance_of(sp);
}

void ddl_cre_pack_spec(Node* node) {
  auto* st = reinterpret_cast<PackDecl*>(node);
  const char* text = running_stmt_text();
  run_ddl([&] {
    create_spec(st, text ? text : "");
    ddl_capture_named(MODI_DDL_CREATE, st->name);
  });
  ddl_log_command();
}

void ddl_cre_pack_body(Node* node) {
  auto* st = reinterpret_cast<PackBody*>(node);
  const char* text = running_stmt_text();
  BodyOutcome out;
  run_ddl([&] {
    create_body(st, text ? text : "", out);
    ddl_capture_named(MODI_DDL_ALTER, st->name);
  });
  ddl_log_command();
  // FORCE: stored, and the compile errors go back as a notice.
  if (out.notice) set_error(ERR_NOTICE, err::PKG_BODY_COMPILE, st->name ? st->name : "");
}

void register_packages() {
  set_obj_kind_ops(OBJ_PACKAGE,
                   ObjKindOps{.close = [](QVDBObj* o, int) { close_pack(static_cast<StoredPack*>(o)); }, .drop = drop_pack});
  set_stmt_executor(T_PackDecl, ddl_cre_pack_spec);
  set_stmt_executor(T_PackBody, ddl_cre_pack_body);
  g_pl_package_var = package_var_of;
  g_pl_package_enter = enter_package;
  g_pl_member_now = member_now;
  g_forget_pack_insts = forget_insts;
  g_routine_hooks.open_pack_member = member_desc;
  g_routine_hooks.open_own_member = own_member_desc;
}
