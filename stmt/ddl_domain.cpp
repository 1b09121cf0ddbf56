// CREATE, ALTER and DROP DOMAIN. A domain is a named type with an optional
// NOT NULL flag, default and one named check on VALUE; columns declared with
// it take all four when their table is loaded. A change to a domain closes
// the cached tables that use it (here and, by notice, on the other nodes),
// so that they load its new definition.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_domain.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "parser/ddl_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/keywords.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "query/ident_names.h"
#include "query/qv_node_tostr.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_table.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "text/str_util.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"
#include "types/ttype.h"

namespace {

// The longest name CREATE DOMAIN takes (up to three identifiers).
constexpr size_t kMaxDomainName = 383;

// The thread's recorded error and queued parse errors, put back when an
// expression is refused: the refusal is the statement's own error.
class ErrorScope {
 public:
  explicit ErrorScope(Thd* thd) : thd_(thd), errs_(thd->parse_errors) {}
  void forget() {
    thd_->parse_errors = errs_;
    thd_->err_level = 0;
    thd_->err_no = 0;
    thd_->err_code = 0;
    thd_->err_text[0] = 0;
  }

 private:
  Thd* thd_;
  decltype(Thd::parse_errors) errs_;
};

// True when the default analyses alone and converts to the domain's type.
bool check_domain_def_val(const TType* type, int32_t scale, Node* expr) {
  if (!expr) return true;
  ErrorScope scope(curr_thd());
  try {
    check_default_val(expr, type, scale);
    return true;
  } catch (const QVEx& ex) {
    if (ex.level > ERR_ERROR) throw;
    scope.forget();
    return false;
  }
}

// True when the condition is a BOOLEAN over one column VALUE of the type,
// analysed against a transient table that holds just that column.
bool check_domain_chk_cons(int32_t db, TType* type, int32_t scale, bool varying, const char* text) {
  if (!text || !*text) return false;
  MemCtx* mem = &create_link_mem(curr_mem(), true)->head;
  struct Release {
    MemCtx* m;
    ~Release() {
      m->clear(m);
      mc_free(m);
    }
  } release{mem};
  auto* t = static_cast<Table*>(mc_alloc0(mem, sizeof(Table)));
  t->mem = mem;
  t->db_id = db;
  t->schema_id = curr_thd()->schema_id;
  t->obj_type = OBJ_TABLE;
  t->name = mc_strdup(mem, "DOMAIN_TMP_TABLE");
  t->tab_kind = 3;  // no rows of its own
  t->HOTSPOT_NUM = 1;
  t->SUBPARTI_NUM = 1;
  auto* f = static_cast<Field*>(mc_alloc0(mem, sizeof(Field)));
  f->name = mc_strdup(mem, "VALUE");
  f->type = type;
  f->type_name = type->name;
  f->SCALE = scale;
  f->VARYING = varying;
  f->ts_kind = 'n';
  f->fixed_len = varying ? 0 : get_preset_dlen(type, scale);
  t->fields = f;
  t->field_num = 1;
  return parse_check_val(mem, t, text) != nullptr;
}

std::string expr_text(Node* expr) {
  char* s = strof(expr);
  std::string out = s ? s : "";
  if (s) mc_free(s);
  return out;
}

// The type of a domain: a built-in or user type (70 otherwise), its
// modifier word and varying flag as written.
struct DomainType {
  TType* type;
  int32_t preci_scale;
  bool varying;
};

DomainType resolve_type(int32_t db, Node* node) {
  auto* tn = reinterpret_cast<Typenam*>(node);
  Domain inner{};
  DType dt = parse_typenam(db, tn, inner);
  if (!dt.type) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, tn && tn->name ? tn->name : "");
  return DomainType{dt.type, dt.len, tn->varying != 0};
}

DomainType stored_type(const Domain& d) {
  TType* type = d.type_name ? get_type(d.type_name) : nullptr;
  if (!type) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, d.type_name ? d.type_name : "");
  return DomainType{type, d.preci_scale, d.varying != 0};
}

// Closes the cached tables whose columns use the domain, here and on the
// other nodes, after taking their object locks: the next open reads the
// domain's new definition.
void close_user_tables(int32_t db, int32_t domain_id, int timeout_ms) {
  for (int32_t id : domain_user_tables(db, domain_id)) {
    if (glock(obj_lock_id(db, id), LOCK_X, timeout_ms) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_BUSY);
    close_cached_table(db, id);
  }
}

void create_domain(const CreateDomainStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  audit_step(AUDIT_DOMAIN, 0, 0, st->name, OBJ_DOMAIN, AUTH_CREATE);
  if (!st->name || !*st->name || strlen(st->name) > kMaxDomainName)
    qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, st->name ? std::string(st->name).substr(0, 30).c_str() : "");
  // name, schema.name, or x.schema.name (x is ignored).
  std::vector<std::string> parts;
  const char* p = st->name;
  for (const char* dot; (dot = strchr(p, '.')) != nullptr; p = dot + 1) parts.emplace_back(p, dot);
  parts.emplace_back(p);
  if (parts.size() > 3) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  const std::string name = parts.back();
  std::string schema_name;
  int32_t schema = thd->schema_id;
  if (parts.size() > 1) {
    schema_name = parts[parts.size() - 2];
    schema = get_schema_id(db, schema_name.c_str());
    if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
  }
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  if (!sys_check_auth(db, thd->user_id, 0, schema, 0, OBJ_DOMAIN, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  if (!schema_exists(db, schema)) {
    // A user's default schema comes into being on first use.
    if (schema_name.empty()) {
      char* user = get_user_name(db, schema);
      schema_name = user ? user : "";
    }
    create_schema(db, schema_name.c_str(), schema, true, false, nullptr);
  }
  int32_t owner = schema == thd->user_id ? thd->user_id : get_schema_owner(db, schema);
  if (domain_name_taken(db, schema, name.c_str(), st->global != 0))
    qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, "DOMAIN", st->name);
  if (get_obj_info(db, schema, name.c_str()).obj_type != 0) qv_raise(ERR_ERROR, err::OBJ_EXIST, name.c_str());
  int32_t id = alloc_oid(db);
  glock(obj_lock_id(db, id), LOCK_X, -1);
  DomainType dt = resolve_type(db, st->type_name);

  bool null_given = false, not_null = false, default_given = false;
  std::string def_text, check_text, cons_name;
  for (List* l = st->constraints; l; l = lnext(l)) {
    auto* c = static_cast<ConstraintDef*>(lfirst(l));
    switch (c->kind) {
      case CONSTR_NULL:
        if (null_given) qv_raise(ERR_ERROR, err::CONS_DUP, "NULL");
        if (not_null) qv_raise(ERR_ERROR, err::CONS_CONFLICT, "NULL", "NOT NULL");
        null_given = true;
        break;
      case CONSTR_NOTNULL:
        if (not_null) qv_raise(ERR_ERROR, err::CONS_DUP, "NOT NULL");
        if (null_given) qv_raise(ERR_ERROR, err::CONS_CONFLICT, "NOT NULL", "NULL");
        not_null = true;
        break;
      case CONSTR_DEFAULT:
        if (default_given) qv_raise(ERR_ERROR, err::CONS_DUP, "DEFAULT");
        default_given = true;
        if (!check_domain_def_val(dt.type, dt.preci_scale, c->raw_expr)) qv_raise(ERR_ERROR, err::DOMAIN_DEF_ERR);
        if (c->raw_expr) def_text = expr_text(c->raw_expr);
        break;
      case CONSTR_CHECK:
        if (!check_text.empty()) qv_raise(ERR_ERROR, err::CONS_DUP, "CHK_VAL");
        check_text = expr_text(c->raw_expr);
        if (!check_domain_chk_cons(db, dt.type, dt.preci_scale, dt.varying, check_text.c_str()))
          qv_raise(ERR_ERROR, err::DOMAIN_CHECK_ERR);
        cons_name = c->name ? c->name : "CHK_VAL";
        break;
      default:
        qv_raise(ERR_ERROR, err::NO_SUPPORT);
    }
  }
  DomainDef d;
  d.db = db;
  d.schema = schema;
  d.owner = owner;
  d.id = id;
  d.name = name.c_str();
  d.type_name = dt.type->name;
  d.preci_scale = dt.preci_scale;
  d.varying = dt.varying;
  d.not_null = not_null;
  d.def_val = def_text.empty() ? nullptr : def_text.c_str();
  d.check_val = check_text.empty() ? nullptr : check_text.c_str();
  d.cons_name = cons_name.c_str();
  d.comments = st->comment;
  d.is_global = st->global != 0;
  create_domain_row(d);
}

// The registry entry of an existing domain the user may change with
// `action`: 1023 when the name is none, 168 without the right.
ObjInfo domain_entry(const char* name, int32_t action) {
  Thd* thd = curr_thd();
  ObjInfo info = get_obj_info(thd->db_id, -1, name);
  if (info.obj_type != OBJ_DOMAIN) qv_raise(ERR_ERROR, err::DOMAIN_NO_EXIST, name ? name : "");
  if (!sys_check_auth(thd->db_id, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_DOMAIN, action))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  return info;
}

void alter_domain(const AlterDomainStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  audit_step(AUDIT_DOMAIN, 0, 0, st->name, OBJ_DOMAIN, AUTH_ALTER);
  ObjInfo info = domain_entry(st->name, AUTH_ALTER);
  // Giving a domain away needs its owner or an administrator, not ALTER.
  if (st->action == DOMAIN_OWNER && !owner_or_admin(info.owner_id)) qv_raise(ERR_ERROR, err::NO_AUTH);
  glock(obj_lock_id(db, info.obj_id), LOCK_X, -1);
  close_depend_objs(db, OBJ_DOMAIN, info.obj_id, -1, true, true);
  close_user_tables(db, info.obj_id, -1);

  KeyCell key(info.obj_id);
  CScanRef s(new_cscan(db, sys_tables[kSysDomains], "DOMAIN_ID", &key.v, true));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::DOMAIN_NO_EXIST, st->name);
  Domain d = get_domain(db, info.obj_id, true);
  Record* r = new_cata_record(s->table);
  Table* t = s->table;
  switch (st->action) {
    case DOMAIN_SET_DEFAULT: {
      if (d.def_val) qv_raise(ERR_ERROR, err::DOMAIN_HAS_DEFAULT, st->name);
      DomainType dt = stored_type(d);
      if (!st->default_expr || !check_domain_def_val(dt.type, dt.preci_scale, st->default_expr))
        qv_raise(ERR_ERROR, err::DOMAIN_DEF_ERR);
      set_field_str(r, t, "DEF_VAL", expr_text(st->default_expr).c_str());
      break;
    }
    case DOMAIN_DROP_DEFAULT:
      if (!d.def_val) qv_raise(ERR_ERROR, err::DOMAIN_DEF_ERR);
      set_field_str(r, t, "DEF_VAL", nullptr);
      break;
    case DOMAIN_SET_NOT_NULL:
      set_field_bool(r, t, "NOTNULL", true);
      break;
    case DOMAIN_DROP_NOT_NULL:
      set_field_bool(r, t, "NOTNULL", false);
      break;
    case DOMAIN_ADD_CHECK: {
      auto* c = reinterpret_cast<ConstraintDef*>(st->check);
      DomainType dt = stored_type(d);
      std::string text = c ? expr_text(c->raw_expr) : "";
      if (!check_domain_chk_cons(db, dt.type, dt.preci_scale, dt.varying, text.c_str()))
        qv_raise(ERR_ERROR, err::DOMAIN_CHECK_ERR);
      const char* cons = st->constraint_name ? st->constraint_name : c && c->name ? c->name : "CHK_VAL";
      set_field_str(r, t, "CONS_NAME", cons);
      set_field_str(r, t, "CHECK_VAL", text.c_str());
      break;
    }
    case DOMAIN_DROP_CONSTRAINT: {
      char* cons = get_field_str(s.get(), "CONS_NAME");
      bool same = cons && st->constraint_name && astricmp(cons, st->constraint_name) == 0;
      if (!same)
        qv_raise(ERR_ERROR, err::DOMAIN_NO_CONS, st->name, st->constraint_name ? st->constraint_name : "");
      set_field_str(r, t, "CONS_NAME", nullptr);
      set_field_str(r, t, "CHECK_VAL", nullptr);
      break;
    }
    case DOMAIN_OWNER: {
      int32_t user = get_user_id(db, st->owner);
      if (user < 1) qv_raise(ERR_ERROR, err::USER_NO_EXIST, st->owner ? st->owner : "");
      // The domain moves into the new owner's default schema, which comes
      // into being when it has no row yet; a domain of that name there is
      // a clash.
      if (user != info.schema_id) {
        if (!schema_exists(db, user)) create_schema(db, st->owner, user, true, false, nullptr);
        if (domain_name_taken(db, user, info.name, false, info.obj_id))
          qv_raise(ERR_ERROR, err::OBJ_SAME_NAME, "DOMAIN", info.name);
      }
      set_field_i4(r, t, "USER_ID", user);
      set_field_i4(r, t, "SCHEMA_ID", user);
      chg_obj_owner(db, info.obj_id, user);
      set_obj_schema(db, info.obj_id, user);
      break;
    }
    default:
      return;
  }
  s->update(r);
  ddl_notify(DDL_CLOSE_OBJ, db, info.obj_id, 0);
}

void drop_domain(const DropDomainStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  audit_step(AUDIT_DOMAIN, 0, 0, st->name, OBJ_DOMAIN, AUTH_DROP);
  ObjInfo info = domain_entry(st->name, AUTH_DROP);
  if (glock(obj_lock_id(db, info.obj_id), LOCK_X, g_ddl_timeout) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_BUSY);
  // Without CASCADE a column declared with the domain keeps it in place;
  // with CASCADE such columns keep its base type and lose the rest.
  std::vector<int32_t> tables = domain_user_tables(db, info.obj_id);
  bool cascade = st->behavior == psql_keyword_token("CASCADE");
  if (!cascade && !tables.empty()) qv_raise(ERR_ERROR, err::DOMAIN_DEPEND, st->name);
  invalidate_depend_objs(db, OBJ_DOMAIN, info.obj_id, g_ddl_timeout, true, true);
  if (!cascade && check_depend(db, info.obj_id)) qv_raise(ERR_ERROR, err::DOMAIN_DEPEND, st->name);
  if (!tables.empty()) {
    close_user_tables(db, info.obj_id, g_ddl_timeout);
    detach_domain_columns(db, info.obj_id);
  }
  KeyCell key(info.obj_id);
  CScanRef s(new_cscan(db, sys_tables[kSysDomains], "DOMAIN_ID", &key.v, true));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::DOMAIN_NO_EXIST, st->name);
  s->remove();
  remove_depended(db, info.obj_id);
  delete_obj_info(db, info.obj_id);
  ddl_notify(DDL_DROP_OBJ, db, info.obj_id, 0);
}

}  // namespace

void ddl_create_domain(Node* node) {
  auto* st = reinterpret_cast<CreateDomainStmt*>(node);
  run_ddl([&] { create_domain(st); });
}

void ddl_alter_domain(Node* node) {
  auto* st = reinterpret_cast<AlterDomainStmt*>(node);
  run_ddl([&] { alter_domain(st); });
}

void ddl_drop_domain(Node* node) {
  auto* st = reinterpret_cast<DropDomainStmt*>(node);
  run_ddl([&] { drop_domain(st); });
}
