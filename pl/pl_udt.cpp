// Stored user-defined types. A type's descriptor is built once per node
// from its SYS_TYPES row and kept in the catalog cache; callers never hold
// the cached descriptor itself: the type-name look-up hands out a copy in
// the caller's memory context (taken under udt_lock), so closing a type
// while a unit that named it is compiled or runs frees nothing in use.
#include "catalog/cata_index_ddl.h"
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
#include "pl/compile/pl_package.h"
#include "pl/compile/pl_types.h"
#include "pl/pl_packages.h"
#include "query/qv_parse_func.h"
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
  if (u->methods) free_package(u->methods);
  unlink_all(&u->links);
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
  release_udt(gone);
}

void lock_udt(int32_t db, int32_t id, const char* name, LockT mode) {
  if (glock(obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(id)), mode, g_ddl_timeout) ==
      LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name ? name : "");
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
  u->users.store(1);
  u->links.self = u;
  fill_stored_head(u, db, id, OBJ_OBJECT, s.get(), "TYPE_NAME");
  u->kind = get_field_i4(s.get(), "UDT_TYPE");
  char* spec = get_field_clob(s.get(), "SPEC");
  char* body = cata_test_null(s.get(), "BODY") ? nullptr : get_field_clob(s.get(), "BODY");
  u->spec = spec ? mc_strdup(u->mem, spec) : nullptr;
  u->body = body ? mc_strdup(u->mem, body) : nullptr;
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

// ---- Member routines: compiled as a package of the type's id whose
// MEMBER routines take SELF first (IN for a function, IN OUT for a
// procedure); STATIC ones take no SELF. A CONSTRUCTOR takes SELF IN OUT
// (the caller's fresh object) and returns it.

constexpr int32_t kMemberKind = 4;
constexpr int32_t kConstructorKind = 1;

List* with_self(const char* type_name, bool in_out, List* args) {
  auto* t = make_node<Typenam>(T_Typenam);
  t->name = mc_strdup(curr_mem(), type_name);
  t->typmod = -1;
  auto* self = make_node<FuncArg>(T_FuncArg);
  self->mode = in_out ? 3 : 1;
  self->name = const_cast<char*>("SELF");
  self->type_name = t;
  List* out = lappend(nullptr, self);
  for (List* a = args; a; a = lnext(a)) out = lappend(out, lfirst(a));
  return out;
}

PackDecl* methods_head(UdtDecl* d, const char* type_name) {
  auto* h = make_node<PackDecl>(T_PackDecl);
  h->name = d->name;
  h->authid = d->authid;
  for (List* c = d->members; c; c = lnext(c)) {
    auto* n = static_cast<Node*>(lfirst(c));
    if (n->tag != T_ProcDecl) continue;
    auto* pd = make_node<ProcDecl>(T_ProcDecl);
    *pd = *reinterpret_cast<ProcDecl*>(n);
    if (pd->member_kind == kMemberKind || pd->member_kind == kConstructorKind)
      pd->args = with_self(type_name, pd->ret_type == nullptr, pd->args);
    h->specs = lappend(h->specs, pd);
  }
  return h;
}

// The body's routines as a package body.
void methods_body(UdtBody* b, const char* type_name, PackBody** out) {
  auto* pb = make_node<PackBody>(T_PackBody);
  pb->name = b->name;
  for (List* c = b->methods; c; c = lnext(c)) {
    auto* def = make_node<ProcDef>(T_ProcDef);
    *def = *static_cast<ProcDef*>(lfirst(c));
    if (def->member_kind == kMemberKind || def->member_kind == kConstructorKind)
      def->args = with_self(type_name, def->ret_type == nullptr, def->args);
    pb->procs = lappend(pb->procs, def);
  }
  *out = pb;
}

struct TypeHead {
  int32_t db, id, schema, owner;
  const char* name;
  bool is_sys;
};

// The member routines of a type from its CREATE TYPE text and its body
// (the parsed node, else parsed from body_text), in a package under
// parent; null when they do not compile (the errors queued) or a body
// routine matches no heading.
PLPackage* compile_methods(MemCtx* parent, const TypeHead& t, const char* spec, const char* body_text, UdtBody* body) {
  UdtDecl* d = parse_spec(spec);
  if (!d || d->type_kind != UDT_OBJECT) return nullptr;
  if (!body) {
    List* stmts = body_text ? parse_str(body_text, false, DIALECT_PSQL) : nullptr;
    if (!stmts || static_cast<Node*>(lfirst(stmts))->tag != T_UdtBody) return nullptr;
    body = static_cast<UdtBody*>(lfirst(stmts));
  }
  PackBody* pb = nullptr;
  methods_body(body, t.name, &pb);
  PLPackage* p = new_package(parent, t.id, t.db, t.schema, t.owner, t.name, t.is_sys);
  p->obj_kind = OBJ_OBJECT;
  bool ok = false;
  try {
    ok = compile_pack_spec(p, spec, methods_head(d, t.name)) && compile_pack_body(p, body_text, pb, false);
  } catch (...) {
    free_package(p);
    throw;
  }
  for (List* c = p->routines; ok && c; c = lnext(c)) {
    auto* r = static_cast<PackRoutine*>(lfirst(c));
    if (r->is_private) {
      add_parse_error(err::PROC_NO_EXIST, r->proc.name ? r->proc.name : "");
      ok = false;
    }
  }
  if (!ok) {
    free_package(p);
    return nullptr;
  }
  return p;
}

// The cached node of type id, loaded when absent; null without a row.
StoredUdt* cached_udt(int32_t db, int32_t id) {
  {
    MutexGuard g(udt_lock);
    if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id)))
      return o->obj_type == OBJ_OBJECT ? static_cast<StoredUdt*>(o) : nullptr;
  }
  StoredUdt* u = load_udt(db, id);
  if (!u) return nullptr;
  MutexGuard g(udt_lock);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id))) {
    free_stored(u);
    return o->obj_type == OBJ_OBJECT ? static_cast<StoredUdt*>(o) : nullptr;
  }
  cache_add_obj(db, u->schema_id, u->name, u);
  return u;
}

// Types whose methods this thread is compiling: a member that calls a
// method of a type being compiled finds it unknown instead of recursing.
constexpr int kMaxMethodNesting = 8;
thread_local int32_t compiling_ids[kMaxMethodNesting];
thread_local int compiling_n = 0;

// A copy in mem (the current context by default) of the descriptor of
// type id, or null.
TType* copy_of(int32_t db, int32_t id, MemCtx* mem = nullptr) {
  if (!cached_udt(db, id)) return nullptr;
  MutexGuard g(udt_lock);
  auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id));
  return o && o->obj_type == OBJ_OBJECT ? clone_pl_type(mem ? mem : curr_mem(), static_cast<StoredUdt*>(o)->type)
                                        : nullptr;
}

// get_obj_info of a type name, schema.name as column types and VARRAY
// element types are stored: name look-ups outside a transaction (a block
// being compiled) see only cached schemas, so the schema's row is read here
// as the type's own rows are.
ObjInfo type_obj_info(int32_t db, const char* name) {
  const char* dot = strchr(name, '.');
  if (!dot) return get_obj_info(db, 0, name);
  int32_t schema = get_schema_id(db, std::string(name, static_cast<size_t>(dot - name)).c_str());
  return schema ? get_obj_info(db, schema, dot + 1) : ObjInfo{};
}

// g_type_finders.stored: the type of a table column.
TType* find_column_udt(int32_t db, const char* name, MemCtx* mem) {
  if (!types_table() || !name) return nullptr;
  ObjInfo info = type_obj_info(db, name);
  return info.obj_type == OBJ_OBJECT ? copy_of(db, info.obj_id, mem) : nullptr;
}

// g_type_finders.udt: a stored type named in a declaration, recorded as a
// dependency of the unit being compiled.
TType* find_udt(const char* name) {
  Thd* thd = curr_thd();
  if (!types_table() || !name) return nullptr;
  const int32_t db = thd->db_id;
  ObjInfo info = type_obj_info(db, name);
  if (info.obj_type != OBJ_OBJECT) return nullptr;
  // Only procedural code and other types keep a copy for the life of
  // what names it; a column or a cast would keep one past the statement.
  // (A package head or a type's member headings are compiled before their
  // unit's compiler is set: the compile mode tells them.)
  if (!thd->compiler && !building && !thd->compile_mode) qv_raise(ERR_ERROR, err::NO_SUPPORT);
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
  lock_udt(db, info.obj_id, info.name, LOCK_X);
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
    // Stored values keep the layout they were written with.
    if (check_depend_of_kind(db, info.obj_id, OBJ_TABLE)) qv_raise(ERR_ERROR, err::TYPE_DEPEND, t.name.c_str());
    replace = true;
    t.schema = info.schema_id;
    lock_udt(db, info.obj_id, info.name, LOCK_X);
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
    insert_stored_obj_row(
        tab, db, t.schema, owner, id, OBJ_OBJECT, "TYPE_ID", "TYPE_NAME", t.name.c_str(), comment,
        [](Record* rec, Table*, void* f) { (*static_cast<decltype(fill)*>(f))(rec); }, &fill);
  }
}

void create_body(UdtBody* st, const char* text) {
  Thd* thd = curr_thd();
  const int32_t db = thd->db_id;
  audit_step(AUDIT_TYPE, 0, 0, st->name, OBJ_OBJECT, AUTH_CREATE);
  PlObjName t = split_pl_name(st->name);
  ObjInfo info = get_obj_info(db, t.schema, t.name.c_str());
  if (info.obj_type != OBJ_OBJECT) qv_raise(ERR_ERROR, err::UDT_UNDECLARED, t.name.c_str());
  lock_udt(db, info.obj_id, info.name, LOCK_X);
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_OBJECT, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (info.is_sys && !g_sys_maint_mode)
    qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_OBJECT), t.name.c_str());
  Table* tab = types_table();
  int32_t kind = 0;
  std::string spec, name;
  {
    KeyCell key(info.obj_id);
    CScanRef s(new_cscan(db, tab, "TYPE_ID", &key.v, false));
    if (s->begin() && s->next()) {
      kind = get_field_i4(s.get(), "UDT_TYPE");
      char* text_of_spec = get_field_clob(s.get(), "SPEC");
      spec = text_of_spec ? text_of_spec : "";
      char* n = get_field_str(s.get(), "TYPE_NAME");
      name = n ? n : t.name;
    }
  }
  if (kind != UDT_OBJECT) qv_raise(ERR_ERROR, err::UDT_UNDECLARED, t.name.c_str());
  // The routines compile against the declaration; the cache compiles them
  // again from the stored text at the first call.
  TypeHead head{db, info.obj_id, info.schema_id, info.owner_id, name.c_str(), info.is_sys != 0};
  List* before = thd->parse_errors;
  thd->parse_errors = nullptr;
  PLPackage* p = compile_methods(curr_mem(), head, spec.c_str(), text, st);
  bool ok = p && !thd->parse_errors;
  thd->parse_errors = lconc(before, thd->parse_errors);
  if (!ok) {
    if (p) free_package(p);
    qv_raise(ERR_ERROR, err::PL_COMPILE);
  }
  struct Free {
    PLPackage* p;
    ~Free() { free_package(p); }
  } guard{p};
  invalidate_depend_objs(db, OBJ_OBJECT, info.obj_id, g_ddl_timeout, true, true);
  remove_depend(db, info.obj_id);
  for (List* a = p->access; a; a = lnext(a))
    reg_proc_depend_items(db, static_cast<AuthChk*>(lfirst(a)), OBJ_OBJECT, info.owner_id, info.obj_id);
  {
    KeyCell key(info.obj_id);
    CScanRef s(new_cscan(db, tab, "TYPE_ID", &key.v, true));
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::UDT_UNDECLARED, t.name.c_str());
    Record* rec = new_cata_record(tab);
    init_record(rec, s.get());
    set_field_clob(rec, tab, "BODY", text);
    s->update(rec);
  }
  ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, 0);
  close_udt(db, info.obj_id);
}

// The cached node of object type `name` with its member routines compiled
// (at the first call); null when there is no such type or no body that
// compiles.
StoredUdt* methods_of(int32_t db, int32_t schema, const char* name, LockT mode) {
  if (!types_table() || !name) return nullptr;
  ObjInfo info = get_obj_info(db, schema, name);
  if (info.obj_type != OBJ_OBJECT || compiling_n >= kMaxMethodNesting) return nullptr;
  for (int i = 0; i < compiling_n; ++i)
    if (compiling_ids[i] == info.obj_id) return nullptr;
  lock_udt(db, info.obj_id, name, mode);
  StoredUdt* u = cached_udt(db, info.obj_id);
  if (!u || u->kind != UDT_OBJECT || !u->body) return nullptr;
  {
    MutexGuard g(udt_lock);
    if (u->methods) return u;
  }
  // The texts stay while the lock is held; the package goes with the node.
  Thd* thd = curr_thd();
  TypeHead head{db, u->obj_id, u->schema_id, u->owner_id, u->name, u->is_sys != 0};
  struct Nesting {
    explicit Nesting(int32_t id) { compiling_ids[compiling_n++] = id; }
    ~Nesting() { --compiling_n; }
  } nesting(info.obj_id);
  List* saved = thd->parse_errors;
  thd->parse_errors = nullptr;
  PLPackage* p = nullptr;
  try {
    // The units the methods call are held by the type.
    LinkSink links(&u->links);
    p = compile_methods(cata_mem, head, u->spec, u->body, nullptr);
  } catch (const QVEx1&) {
    p = nullptr;
  }
  if (p && thd->parse_errors) {
    free_package(p);
    p = nullptr;
  }
  thd->parse_errors = saved;
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = 0;
  if (!p) return nullptr;
  MutexGuard g(udt_lock);
  if (cache_get_obj(db, info.obj_id) != u || u->methods) {
    free_package(p);
    return cache_get_obj(db, info.obj_id) == u && u->methods ? u : nullptr;
  }
  u->member_descs = member_descs(p->pack_mem, p, nullptr);
  for (List* c = p->routines; c; c = lnext(c)) {
    auto* r = static_cast<PackRoutine*>(lfirst(c));
    r->proc.holder = u;
    r->proc.links = &u->links;
  }
  u->methods = p;
  return u;
}

// The same, held by the unit being compiled or planned, which calls into
// the methods.
StoredUdt* udt_with_methods(int32_t db, int32_t schema, const char* name, LockT mode) {
  StoredUdt* u = methods_of(db, schema, name, mode);
  if (u) link_unit(link_sink(), u);
  return u;
}


// ---- The analysis' view of stored types in SQL.

// SQL of procedural code records the type among the unit's dependencies
// (the unit is compiled again when the type changes, and the right is
// checked when it runs); other SQL needs the execute right now.
void use_udt(int32_t db, int32_t id, int32_t schema, int32_t owner) {
  Thd* thd = curr_thd();
  if (thd->compiler) pl_add_depend_item(thd->compiler, schema, owner, id, OBJ_OBJECT, AUTH_EXECUTE);
  else if (!sys_check_auth(db, thd->user_id, id, schema, owner, OBJ_OBJECT, AUTH_EXECUTE))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

TType* sql_open_udt(int32_t db, int32_t schema, const char* name) {
  if (!types_table() || !name) return nullptr;
  ObjInfo info = get_obj_info(db, schema, name);
  if (info.obj_type != OBJ_OBJECT) return nullptr;
  use_udt(db, info.obj_id, info.schema_id, info.owner_id);
  lock_udt(db, info.obj_id, name, LOCK_S);
  return copy_of(db, info.obj_id);
}

int32_t sql_udt_member_type(TType* t, const char* name, int32_t index, TType** type, int32_t* typmod) {
  TType* found = nullptr;
  int32_t mod = -1, at = -1;
  if (t && t->node_tag == PL_TAG_RECORD) {
    auto* r = static_cast<PlRecordType*>(t);
    at = name ? get_rec_field_no(r, name) : (index >= 0 && index < r->nfields ? index : -1);
    if (at >= 0) {
      found = r->fields[at].type;
      mod = r->fields[at].typmod;
    }
  } else if (t && (t->node_tag == PL_TAG_VARRAY || t->node_tag == PL_TAG_TABLE) && !name && index >= 0) {
    auto* coll = static_cast<PlCollType*>(t);
    // A VARRAY takes no more elements than its limit.
    if (t->node_tag != PL_TAG_VARRAY || coll->limit <= 0 || index < coll->limit) {
      at = index;
      found = coll->elem;
      mod = coll->elem_typmod;
    }
  }
  if (type) *type = found;
  if (typmod) *typmod = mod;
  return at;
}

RoutineDesc* sql_open_udt_member(int32_t db, TType* t, const char* member, bool instance, int32_t argc) {
  if (!t || !t->name || !member) return nullptr;
  StoredUdt* u = udt_with_methods(db, t->schema_id, t->name, LOCK_S);
  if (!u) return nullptr;
  for (List* c = u->member_descs; c; c = lnext(c)) {
    auto* m = static_cast<PackMemberDesc*>(lfirst(c));
    const Procedure& proc = m->routine->proc;
    bool has_self = proc.param_num > 0 && proc.params[0].name && !strcmp(proc.params[0].name, "SELF");
    if (!pl_name_eq(proc.name, member) || has_self != instance || argc > proc.param_num) continue;
    use_udt(db, u->obj_id, u->schema_id, u->owner_id);
    return &m->desc;
  }
  return nullptr;
}

List* sql_udt_ctors(int32_t db, TType* t) {
  if (!t || !t->name || t->type_id != TYPE_RECORD) return nullptr;
  StoredUdt* u = udt_with_methods(db, t->schema_id, t->name, LOCK_S);
  if (!u) return nullptr;
  List* out = nullptr;
  for (List* c = u->member_descs; c; c = lnext(c)) {
    auto* m = static_cast<PackMemberDesc*>(lfirst(c));
    const Procedure& proc = m->routine->proc;
    bool has_self = proc.param_num > 0 && proc.params[0].name && !strcmp(proc.params[0].name, "SELF");
    if (has_self && !proc.ret_type && pl_name_eq(proc.name, u->name)) out = lappend(out, &m->desc);
  }
  if (out) use_udt(db, u->obj_id, u->schema_id, u->owner_id);
  return out;
}

}  // namespace

void ddl_cre_udt_spec(Node* node) {
  auto* st = reinterpret_cast<UdtDecl*>(node);
  const char* text = running_stmt_text();
  run_ddl([&] {
    create_spec(st, text ? text : "");
    ddl_capture_named(MODI_DDL_CREATE, st->name);
  });
  ddl_log_command();
}

void ddl_cre_udt_body(Node* node) {
  auto* st = reinterpret_cast<UdtBody*>(node);
  const char* text = running_stmt_text();
  run_ddl([&] {
    create_body(st, text ? text : "");
    ddl_capture_named(MODI_DDL_ALTER, st->name);
  });
  ddl_log_command();
}

PLPackage* open_udt_methods(int32_t db, int32_t schema, const char* name, LockT mode) {
  StoredUdt* u = udt_with_methods(db, schema, name, mode);
  return u ? u->methods : nullptr;
}

void register_udts() {
  set_obj_kind_ops(OBJ_OBJECT, ObjKindOps{.close = [](QVDBObj* o, int) { close_udt(o->db_id, o->obj_id); },
                                          .drop = drop_udt});
  set_stmt_executor(T_UdtDecl, ddl_cre_udt_spec);
  set_stmt_executor(T_UdtBody, ddl_cre_udt_body);
  g_type_finders.udt = find_udt;
  g_type_finders.stored = find_column_udt;
  g_routine_hooks.open_udt = sql_open_udt;
  g_routine_hooks.udt_member_type = sql_udt_member_type;
  g_routine_hooks.open_udt_member = sql_open_udt_member;
  g_routine_hooks.udt_ctors = sql_udt_ctors;
  g_udt_known = udt_known;
}

void acquire_udt(StoredUdt* u) {
  if (u) u->users.fetch_add(1);
}

void release_udt(StoredUdt* u) {
  if (u && u->users.fetch_sub(1) == 1) free_stored(u);
}
