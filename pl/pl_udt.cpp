// Stored user-defined types. A type's descriptor is built once per node
// from its SYS_TYPES row and kept in the catalog cache; callers never hold
// the cached descriptor itself: the type-name look-up hands out a copy in
// the caller's memory context (taken under udt_lock), so closing a type
// while a unit that named it is compiled or runs frees nothing in use.
#include "pl/pl_udt.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <string>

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
#include "catalog/cata_type.h"
#include "catalog/row_layer_hooks.h"
#include "net/dispatch.h"
#include "net/request.h"
#include "net/sys_var.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_types.h"
#include "pl/pl_packages.h"
#include "query/ident_names.h"
#include "query/qv_pl_hooks.h"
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
#include "trans/lock_mgr.h"
#include "types/auth_check.h"
#include "types/type_ids.h"
#include "types/udt_pack.h"

namespace {

// Guards the cache entries of kind 19 against a close while a copy is
// taken; never held while a row is read or a type is built.
QvMutex udt_lock;

// Element and attribute types name other stored types; a chain of them
// that loops back (through OR REPLACE) stops here instead of recursing.
constexpr int kMaxTypeDepth = 32;
thread_local int type_depth = 0;

// Set while a type's own descriptor is built: its element and attribute
// types are looked up outside any compile.
thread_local int building = 0;
struct Building {
  Building() { ++building; }
  ~Building() { --building; }
};

Table* types_table() { return sys_tables[kSysTypes]; }

void free_stored(StoredUdt* u) {
  MemCtx* m = u->mem;
  m->clear(m);
  mc_free(m);
  u->~StoredUdt();
  mc_free(u);
}

void close_udt(int32_t db, int32_t id) {
  StoredUdt* gone = nullptr;
  {
    MutexGuard g(udt_lock);
    if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id)); o && o->obj_type == OBJ_OBJECT) {
      cache_remove_obj(db, id);
      gone = static_cast<StoredUdt*>(o);
    }
  }
  if (gone) free_stored(gone);
}

void lock_udt(int32_t db, int32_t id, LockT mode) {
  if (glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(id)), mode, g_ddl_timeout) ==
      LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT);
}

// The type a declaration names, or null (errors of the look-up cleared:
// the caller reports the name).
DType resolve_name(int32_t db, Node* n) {
  if (!n || n->tag != T_Typenam) return DType{};
  Domain dom{};
  Thd* thd = curr_thd();
  try {
    return parse_typenam(db, reinterpret_cast<Typenam*>(n), dom);
  } catch (const QVEx1&) {
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
    return DType{};
  }
}

// An object type's record descriptor in mem: the supertype's attributes
// first, then its own. Null when an attribute type does not resolve (the
// attribute's name in *bad) or there are none.
TType* object_type(int32_t db, UdtDecl* d, MemCtx* mem, std::string* bad) {
  PlRecordType* super = nullptr;
  if (d->super_name) {
    TType* s = get_type(d->super_name);
    if (!s || s->type_id != TYPE_RECORD || !s->db_id) {
      if (bad) *bad = d->super_name;
      return nullptr;
    }
    super = static_cast<PlRecordType*>(s);
  }
  int32_t own = 0;
  for (List* c = d->members; c; c = lnext(c))
    if (static_cast<Node*>(lfirst(c))->tag == T_VarDef) ++own;
  int32_t base = super ? super->nfields : 0;
  if (base + own == 0) {
    if (bad) *bad = d->name ? d->name : "";
    return nullptr;
  }
  PlRecordType* r = new_record_type(mem, base + own);
  for (int32_t i = 0; i < base; ++i) {
    r->fields[i] = super->fields[i];
    r->fields[i].name = mc_strdup(mem, super->fields[i].name ? super->fields[i].name : "");
    r->fields[i].type = clone_pl_type(mem, super->fields[i].type);
    r->fields[i].dflt = nullptr;
  }
  int32_t i = base;
  for (List* c = d->members; c; c = lnext(c)) {
    auto* v = static_cast<VarDef*>(lfirst(c));
    if (v->h.tag != T_VarDef) continue;
    DType t = resolve_name(db, v->type_name);
    if (!t.type) {
      if (bad) *bad = v->name ? v->name : "";
      return nullptr;
    }
    PlField& f = r->fields[i++];
    f.name = mc_strdup(mem, v->name ? v->name : "");
    f.not_null = static_cast<uint8_t>(v->not_null != 0);
    f.type = clone_pl_type(mem, t.type);
    f.typmod = t.len;
  }
  return r;
}

TType* collection_type(int32_t kind, TType* elem, int32_t elem_typmod, int32_t limit, MemCtx* mem) {
  PlCollType* coll = new_coll_type(mem, kind == UDT_VARRAY ? TYPE_VARRAY : TYPE_NESTED_TABLE);
  coll->elem = clone_pl_type(mem, elem);
  coll->elem_typmod = elem_typmod;
  coll->limit = kind == UDT_VARRAY ? limit : 0;
  return coll;
}

UdtDecl* parse_spec(const char* spec) {
  if (!spec) return nullptr;
  List* stmts = parse_str(spec, false, DIALECT_PSQL);
  if (!stmts || static_cast<Node*>(lfirst(stmts))->tag != T_UdtDecl) return nullptr;
  return static_cast<UdtDecl*>(lfirst(stmts));
}

// Builds the descriptor of a row in the type's own schema; null when it no
// longer resolves.
TType* build_from_row(StoredUdt* u, const char* spec, const char* member_dt, int32_t member_scale, int32_t limit) {
  Thd* thd = curr_thd();
  int32_t saved = thd->schema_id;
  thd->schema_id = u->schema_id;
  TType* t = nullptr;
  try {
    if (u->kind == UDT_OBJECT) {
      if (UdtDecl* d = parse_spec(spec)) t = object_type(u->db_id, d, u->mem, nullptr);
    } else if (member_dt) {
      Typenam n{};
      n.h.tag = T_Typenam;
      n.name = const_cast<char*>(member_dt);
      n.typmod = member_scale;
      Domain dom{};
      DType e = parse_typenam(u->db_id, &n, dom);
      if (e.type) t = collection_type(u->kind, e.type, member_scale, limit, u->mem);
    }
  } catch (const QVEx1&) {
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
    t = nullptr;
  } catch (...) {
    thd->schema_id = saved;
    throw;
  }
  thd->schema_id = saved;
  if (t) {
    t->name = u->name;
    t->db_id = u->db_id;
    t->schema_id = u->schema_id;
  }
  return t;
}

StoredUdt* load_udt(int32_t db, int32_t id) {
  if (type_depth >= kMaxTypeDepth) return nullptr;
  struct Depth {
    Depth() { ++type_depth; }
    ~Depth() { --type_depth; }
  } depth;
  Building in_build;
  KeyCell key(id);
  CScanRef s(new_cscan(db, types_table(), "TYPE_ID", &key.v, false));
  if (!s->begin() || !s->next()) return nullptr;
  void* at = mc_alloc0(cata_mem, sizeof(StoredUdt));
  auto* u = new (at) StoredUdt();
  u->mem = &create_link_mem(cata_mem, true)->head;
  u->obj_id = id;
  u->db_id = db;
  u->obj_type = OBJ_OBJECT;
  u->schema_id = get_field_i4(s.get(), "SCHEMA_ID");
  u->owner_id = get_field_i4(s.get(), "USER_ID");
  u->is_sys = get_field_bool(s.get(), "IS_SYS");
  u->kind = get_field_i4(s.get(), "UDT_TYPE");
  char* name = get_field_str(s.get(), "TYPE_NAME");
  u->name = mc_strdup(u->mem, name ? name : "");
  char* spec = get_field_clob(s.get(), "SPEC");
  char* member_dt = cata_test_null(s.get(), "MEMBER_DT") ? nullptr : get_field_str(s.get(), "MEMBER_DT");
  int32_t member_scale = get_field_i4(s.get(), "MEMBER_SCALE");
  int32_t limit = get_field_i4(s.get(), "MEMBER_NUM");
  try {
    u->type = build_from_row(u, spec, member_dt, member_scale, limit);
  } catch (...) {
    free_stored(u);
    throw;
  }
  return u;
}

// A copy in the current context of the descriptor of type id, or null.
TType* copy_of(int32_t db, int32_t id) {
  {
    MutexGuard g(udt_lock);
    if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id)))
      return o->obj_type == OBJ_OBJECT ? clone_pl_type(curr_mem(), static_cast<StoredUdt*>(o)->type) : nullptr;
  }
  StoredUdt* u = load_udt(db, id);
  if (!u) return nullptr;
  MutexGuard g(udt_lock);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id))) {
    free_stored(u);
    return o->obj_type == OBJ_OBJECT ? clone_pl_type(curr_mem(), static_cast<StoredUdt*>(o)->type) : nullptr;
  }
  cache_add_obj(db, u->schema_id, u->name, u);
  return clone_pl_type(curr_mem(), u->type);
}

// g_type_finders.udt: a stored type named in a declaration, recorded as a
// dependency of the unit being compiled.
TType* find_udt(const char* name) {
  Thd* thd = curr_thd();
  if (!types_table() || !name) return nullptr;
  const int32_t db = thd->db_id;
  ObjInfo info = get_obj_info(db, 0, name);
  if (info.obj_type != OBJ_OBJECT) return nullptr;
  // Only procedural code and other types keep a copy for the life of
  // what names it; a column or a cast would keep one past the statement.
  if (!thd->compiler && !building) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  TType* t = copy_of(db, info.obj_id);
  if (t && thd->compiler)
    pl_add_depend_item(thd->compiler, info.schema_id, info.owner_id, info.obj_id, OBJ_OBJECT, AUTH_EXECUTE);
  return t;
}

bool udt_known(int32_t id) {
  Thd* thd = curr_thd();
  if (!thd || !types_table()) return false;
  ObjInfo info = get_obj_info(thd->db_id, id);
  return info.obj_type == OBJ_OBJECT;
}

void drop_udt(int32_t db, const ObjInfo& info) {
  lock_udt(db, info.obj_id, LOCK_X);
  drop_stored_obj(db, info.obj_id, OBJ_OBJECT, types_table(), "TYPE_ID", close_udt);
}

// ---- CREATE TYPE.

// The new descriptor of the statement (in the current context) with what
// its row records of it.
struct Built {
  TType* type = nullptr;
  int32_t super_id = 0;
  std::string member_dt;
  int32_t member_scale = -1;
};

Built build_decl(int32_t db, UdtDecl* st, const std::string& name) {
  Built b;
  Building in_build;
  if (st->type_kind == UDT_OBJECT) {
    std::string bad;
    b.type = object_type(db, st, curr_mem(), &bad);
    // An attribute or supertype that does not resolve.
    if (!b.type) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, bad.c_str());
    if (st->super_name) b.super_id = get_obj_info(db, 0, st->super_name).obj_id;
    return b;
  }
  DType e = resolve_name(db, st->elem_type);
  if (!e.type) qv_raise(ERR_ERROR, err::ARRAY_ELEM_TYPE, name.c_str());
  const char* full = get_type_full_name(e.type);
  b.member_dt = full ? full : "";
  b.member_scale = e.len;
  b.type = collection_type(st->type_kind, e.type, e.len, st->varray_limit, curr_mem());
  return b;
}

void create_spec(UdtDecl* st, const char* text) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  audit_step(AUDIT_TYPE, 0, 0, st->name, OBJ_OBJECT, AUTH_CREATE);
  PlObjName t = split_pl_name(st->name);
  if (!sys_check_auth(db, thd->user_id, 0, t.schema, 0, OBJ_OBJECT, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  if (!schema_exists(db, t.schema)) {
    std::string own = t.schema_name.empty() ? std::string(get_user_name(db, thd->user_id) ?: "") : t.schema_name;
    create_schema(db, own.c_str(), t.schema, true, false, nullptr);
  }
  ObjInfo info = get_obj_info(db, t.schema, t.name.c_str());
  bool replace = false;
  if (info.obj_type == OBJ_OBJECT) {
    if (info.is_sys && !g_sys_maint_mode)
      qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_OBJECT), t.name.c_str());
    if (!(st->create_mode & CREATE_OR_REPLACE))
      qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(OBJ_OBJECT), t.name.c_str());
    replace = true;
    t.schema = info.schema_id;
    lock_udt(db, info.obj_id, LOCK_X);
    ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, 0);
    close_udt(db, info.obj_id);
  } else if (info.obj_type != 0) {
    qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, obj_type_name(info.obj_type), t.name.c_str());
  }
  int32_t owner = replace ? info.owner_id : t.schema == thd->user_id ? thd->user_id : get_schema_owner(db, t.schema);
  if (owner < 1) owner = thd->user_id;
  Built b;
  {
    int32_t saved = thd->schema_id;
    thd->schema_id = t.schema;
    try {
      b = build_decl(db, st, t.name);
    } catch (...) {
      thd->schema_id = saved;
      throw;
    }
    thd->schema_id = saved;
  }
  Table* tab = types_table();
  const char* comment = st->comment && *st->comment ? st->comment : nullptr;
  bool is_object = st->type_kind == UDT_OBJECT;
  auto fill = [&](Record* rec) {
    set_field_i4(rec, tab, "UDT_TYPE", st->type_kind);
    if (is_object) {
      set_field_i4(rec, tab, "SUPER_ID", b.super_id);
      set_field_clob(rec, tab, "SPEC", text);
      set_field_data(rec, tab, "MEMBER_DT", nullptr, 0);
      set_field_i4(rec, tab, "MEMBER_SCALE", -1);
      set_field_i4(rec, tab, "MEMBER_NUM", 0);
    } else {
      set_field_i4(rec, tab, "SUPER_ID", 0);
      set_field_data(rec, tab, "SPEC", nullptr, 0);
      set_field_str(rec, tab, "MEMBER_DT", b.member_dt.c_str());
      set_field_i4(rec, tab, "MEMBER_SCALE", b.member_scale);
      set_field_i4(rec, tab, "MEMBER_NUM", st->type_kind == UDT_VARRAY ? st->varray_limit : 0);
    }
    // A body compiled against the old declaration no longer fits.
    set_field_data(rec, tab, "BODY", nullptr, 0);
    set_field_bool(rec, tab, "VALID", true);
  };
  if (replace) {
    KeyCell key(info.obj_id);
    CScanRef s(new_cscan(db, tab, "TYPE_ID", &key.v, true));
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::UDT_UNDECLARED, t.name.c_str());
    Record* rec = new_cata_record(tab);
    init_record(rec, s.get());
    fill(rec);
    if (st->comment) set_field_str(rec, tab, "COMMENTS", comment);
    s->update(rec);
    invalidate_depend_objs(db, OBJ_OBJECT, info.obj_id, g_ddl_timeout, true, true);
  } else {
    int32_t id = alloc_oid(db);
    glock(obj_lock_id(db, id), LOCK_X, -1);
    bool is_sys = thd->user_id < 0;
    Record* rec = new_cata_record(tab);
    set_field_i4(rec, tab, "DB_ID", db);
    set_field_i4(rec, tab, "SCHEMA_ID", t.schema);
    set_field_i4(rec, tab, "USER_ID", owner);
    set_field_i4(rec, tab, "TYPE_ID", id);
    set_field_str(rec, tab, "TYPE_NAME", t.name.c_str());
    set_field_str(rec, tab, "LANGUAGE", "PL/SQL");
    fill(rec);
    set_field_i8(rec, tab, "CREATE_TIME", sys_time_us.load());
    if (comment) set_field_str(rec, tab, "COMMENTS", comment);
    set_field_bool(rec, tab, "IS_SYS", is_sys);
    g_row_layer.insert_table_row(tab, rec, 0);
    mc_free(rec);
    reg_obj_info(db, owner, t.schema, id, t.name.c_str(), OBJ_OBJECT, is_sys);
  }
}

void create_body(UdtBody* st) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  audit_step(AUDIT_TYPE, 0, 0, st->name, OBJ_OBJECT, AUTH_CREATE);
  PlObjName t = split_pl_name(st->name);
  ObjInfo info = get_obj_info(db, t.schema, t.name.c_str());
  if (info.obj_type != OBJ_OBJECT) qv_raise(ERR_ERROR, err::UDT_UNDECLARED, t.name.c_str());
  lock_udt(db, info.obj_id, LOCK_X);
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_OBJECT, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (info.is_sys && !g_sys_maint_mode)
    qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_OBJECT), t.name.c_str());
  int32_t kind = 0;
  {
    KeyCell key(info.obj_id);
    CScanRef s(new_cscan(db, types_table(), "TYPE_ID", &key.v, false));
    if (s->begin() && s->next()) kind = get_field_i4(s.get(), "UDT_TYPE");
  }
  if (kind != UDT_OBJECT) qv_raise(ERR_ERROR, err::UDT_UNDECLARED, t.name.c_str());
  // Member routines of object types are not compiled yet: refusing the body
  // keeps a text that was never checked out of the catalog.
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
}

}  // namespace

void ddl_cre_udt_spec(Node* node) {
  auto* st = reinterpret_cast<UdtDecl*>(node);
  const char* text = running_stmt_text();
  run_ddl([&] { create_spec(st, text ? text : ""); });
  ddl_log_command();
}

void ddl_cre_udt_body(Node* node) {
  auto* st = reinterpret_cast<UdtBody*>(node);
  run_ddl([&] { create_body(st); });
  ddl_log_command();
}

void register_udts() {
  set_obj_kind_ops(OBJ_OBJECT, ObjKindOps{.close = [](QVDBObj* o, int) { close_udt(o->db_id, o->obj_id); },
                                          .drop = drop_udt});
  set_stmt_executor(T_UdtDecl, ddl_cre_udt_spec);
  set_stmt_executor(T_UdtBody, ddl_cre_udt_body);
  g_type_finders.udt = find_udt;
  g_udt_known = udt_known;
}
