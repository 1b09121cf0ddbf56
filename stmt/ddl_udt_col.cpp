// Columns of stored object and VARRAY types: the type a column definition
// names, the name SYS_COLUMNS keeps for it, and the table's dependencies on
// the stored types its columns use, which keep those types from being
// dropped or replaced while the table holds values of them.
#include <vector>

#include "catalog/cata_depend.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_security.h"
#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "parser/obj_kinds.h"
#include "query/ident_names.h"
#include "query/qv_parse_func.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "types/auth_check.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

// Attributes of an object type; nesting of types inside types.
constexpr int32_t kMaxAttrs = 1023;
constexpr int kMaxNesting = 32;

// t and the stored types below it (attribute and element types), once each.
void collect_types(TType* t, std::vector<TType*>& out, int depth) {
  if (!is_stored_type(t) || depth > kMaxNesting) return;
  for (TType* x : out)
    if (is_same_type(x, t)) return;
  out.push_back(t);
  auto member = g_routine_hooks.udt_member_type;
  if (!member) return;
  // A collection answers its element type for any index.
  int32_t n = t->type_id == TYPE_RECORD ? kMaxAttrs : 1;
  for (int32_t i = 0; i < n; ++i) {
    TType* ft = nullptr;
    if (member(t, nullptr, i, &ft, nullptr) < 0) break;
    collect_types(ft, out, depth + 1);
  }
}

}  // namespace

DType column_def_type(int32_t db, Typenam* tn, Domain& dom) {
  dom = Domain{};
  if (tn && tn->kind == TYPE_SCALAR && tn->name && !tn->resolved && !get_sys_type(tn->name) &&
      g_type_finders.stored) {
    ObjInfo info = get_obj_info(db, 0, tn->name);
    if (info.obj_type == OBJ_OBJECT) {
      Thd* thd = curr_thd();
      if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_OBJECT, AUTH_EXECUTE))
        qv_raise(ERR_ERROR, err::NO_AUTH);
      TType* t = g_type_finders.stored(db, tn->name, curr_mem());
      // A type whose element or attribute type is gone.
      if (!t) qv_raise(ERR_ERROR, err::TYPE_NO_EXIST, tn->name);
      // Values of nested tables have no stored form.
      if (t->type_id != TYPE_RECORD && t->type_id != TYPE_VARRAY) qv_raise(ERR_ERROR, err::COL_TYPE_NO_FORM, tn->name);
      tn->resolved = t;
      tn->typmod = -1;
      return DType{0, t, -1};
    }
  }
  DType d = parse_typenam(db, tn, dom);
  // Types declared in procedural code (records, collections, cursors) live
  // no longer than the code.
  if (d.type && d.type->type_id >= TYPE_UDT_FIRST && !is_stored_type(d.type))
    qv_raise(ERR_ERROR, err::COL_TYPE_NO_FORM, d.type->name ? d.type->name : (tn && tn->name ? tn->name : ""));
  return d;
}

const char* column_type_name(TType* t) {
  if (!is_stored_type(t)) return t ? t->name : nullptr;
  return get_type_full_name(t);
}

void reg_udt_depends(int32_t db, int32_t owner, int32_t table, const std::vector<TType*>& types) {
  std::vector<TType*> used;
  for (TType* t : types) collect_types(t, used, 0);
  for (TType* t : used) {
    ObjInfo info = get_obj_info(db, t->schema_id, t->name);
    if (info.obj_type == OBJ_OBJECT)
      reg_depend(db, OBJ_OBJECT, info.owner_id, info.obj_id, OBJ_TABLE, owner, table);
  }
}
