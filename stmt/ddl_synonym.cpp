// CREATE [OR REPLACE] [PUBLIC] SYNONYM name FOR target, and ALTER kind name
// RECOMPILE. A synonym's schema may be a user's default schema that has no
// row yet: it is created in the statement's transaction, so a refusal later
// in the statement undoes both.
#include <cstring>
#include <string>

#include "catalog/cata_audit.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_synonym.h"
#include "catalog/cata_view.h"
#include "parser/ddl_nodes.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "trans/glock.h"
#include "types/auth_check.h"

namespace {

constexpr int32_t kOrReplace = 1;
// The longest name taken (schema.name of two identifiers).
constexpr size_t kMaxSynonymName = 383;

// name or schema.name: the schema's id (the session's for a plain name) and
// the name; 505 for a second ".", 280 for a schema or user that does not
// exist.
int32_t split_synonym_name(int32_t db, const char* text, std::string& name, bool create_schema_row) {
  if (!text || !*text || strlen(text) > kMaxSynonymName)
    qv_raise(ERR_ERROR, err::BAD_OBJ_NAME, text ? std::string(text).substr(0, 30).c_str() : "");
  const char* dot = strchr(text, '.');
  if (!dot) {
    name = text;
    return curr_thd()->schema_id;
  }
  if (strchr(dot + 1, '.')) qv_raise(ERR_ERROR, err::BAD_OBJ_NAME, text);
  std::string schema_name(text, static_cast<size_t>(dot - text));
  int32_t schema = get_schema_id(db, schema_name.c_str());
  if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
  if (create_schema_row && !schema_exists(db, schema)) create_schema(db, schema_name.c_str(), schema, true, false, nullptr);
  name = dot + 1;
  return schema;
}

void create_synonym_stmt(const CreateSynonymStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  audit_step(AUDIT_SYNONYM, 0, 0, st->name, OBJ_SYNONYM, AUTH_CREATE);
  std::string name;
  int32_t schema = split_synonym_name(db, st->name, name, !st->is_public);
  if (st->is_public && strchr(st->name, '.')) qv_raise(ERR_ERROR, err::BAD_OBJ_NAME, st->name);
  int32_t in = st->is_public ? 0 : schema;
  if (!sys_check_auth(db, thd->user_id, 0, in, 0, OBJ_SYNONYM, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  // The target: an object of its schema, or of the session's.
  if (!st->target || !*st->target) qv_raise(ERR_ERROR, err::BAD_OBJ_NAME, "");
  std::string target;
  int32_t target_schema;
  {
    const char* dot = strchr(st->target, '.');
    if (dot && strchr(dot + 1, '.')) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, std::string(st->target, static_cast<size_t>(dot - st->target)).c_str());
    if (dot) {
      std::string ts(st->target, static_cast<size_t>(dot - st->target));
      target_schema = get_schema_id(db, ts.c_str());
      if (target_schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, ts.c_str());
      target = dot + 1;
    } else {
      target_schema = thd->schema_id;
      target = st->target;
    }
  }
  if (st->create_mode & kOrReplace) remove_synonym(db, in, name.c_str());
  create_synonym(db, in, thd->user_id, alloc_oid(db), name.c_str(), target_schema, target.c_str(), st->is_public != 0);
}

void recompile(const RecompileStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  switch (st->object_kind) {
    case OBJ_TABLE:
      // Nothing to compile: accepted whatever the name.
      return;
    case OBJ_VIEW:
      recompile_view(db, st->name);
      // Invalidation took the view's dependency rows; they come back with
      // the query that compiled.
      if (View* v = open_view(db, st->name, LOCK_NONE, 0)) {
        remove_depend(db, v->obj_id);
        reg_view_depends(db, v);
      }
      return;
    default:
      // Routines, packages, object types and triggers compile once the
      // procedural compiler is built.
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

}  // namespace

void ddl_cre_synonym(Node* node) {
  auto* st = reinterpret_cast<CreateSynonymStmt*>(node);
  run_ddl([&] {
    create_synonym_stmt(st);
    // The name finds the synonym's target: the synonym goes as its schema's.
    ddl_capture(MODI_DDL_CREATE, st->is_public ? 0 : curr_thd()->schema_id, OBJ_SYNONYM, 0);
  });
}

void ddl_recompile(Node* node) {
  auto* st = reinterpret_cast<RecompileStmt*>(node);
  Thd* thd = curr_thd();
  // An error left recorded by earlier work is not this statement's.
  thd->err_level = 0;
  thd->err_no = 0;
  run_ddl([&] { recompile(st); });
}
