// The object registry over SYS_OBJECTS: row writers, name and id look-ups
// (cache, rows, synonym chains), qualified names, validity and owner changes
// in the kinds' own tables, and the per-kind close and drop dispatch.
#include "catalog/cata_obj.h"

#include <cstring>

#include "catalog/cata_systable.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "types/qvvar.h"

namespace {

// Display names and the kinds' own tables, by type code.
struct ObjKind {
  const char* name;
  int32_t table;         // SysTab of the kind's own row, -1: none
  const char* id_column;
};
const ObjKind kObjKinds[OBJ_TYPE_MAX + 1] = {
    {"Unknow", -1, nullptr},
    {"Database", -1, nullptr},
    {"Tablespace", -1, nullptr},
    {"Undo segment", -1, nullptr},
    {"Shcema", -1, nullptr},
    {"Table", kSysTables, "TABLE_ID"},
    {"Field", -1, nullptr},
    {"Storaged procedure[Function]", kSysProcedures, "PROC_ID"},
    {"Sequence", kSysSequences, "SEQ_ID"},
    {"View", kSysViews, "VIEW_ID"},
    {"Index", -1, nullptr},
    {"Trigger", kSysTriggers, "TRIG_ID"},
    {"DBInfo link", -1, nullptr},
    {"Replication", -1, nullptr},
    {"MView", -1, nullptr},
    {"Synonym", -1, nullptr},
    {"User", -1, nullptr},
    {"Role", -1, nullptr},
    {"Package", kSysPackages, "PACK_ID"},
    {"UDT", kSysTypes, "TYPE_ID"},
    {"Directory", -1, nullptr},
    {"Cluster", -1, nullptr},
    {"Job", -1, nullptr},
    {"Policy", -1, nullptr},
    {"User policy", -1, nullptr},
    {"Table policy", -1, nullptr},
    {"Audit", -1, nullptr},
    {"Session", -1, nullptr},
    {"View field", -1, nullptr},
    {"Domain", -1, nullptr},
};

// Written at registration only.
ObjKindOps kind_ops[OBJ_TYPE_MAX + 1];

int32_t current_schema() {
  Thd* thd = curr_thd();
  return thd ? thd->schema_id : 0;
}

constexpr int kSynonymHops = 11;

char* cache_synonym(int32_t db, int32_t schema, const char* name, int32_t& target_schema) {
  return cache_get_synonym(db, schema < 1 ? current_schema() : schema, name, target_schema);
}

}  // namespace

ObjNameLookups g_obj_name_lookups{cache_get_schema_id, cache_get_schema_name, cache_synonym};

const char* obj_type_name(int32_t code) {
  return code >= 1 && code <= OBJ_TYPE_MAX ? kObjKinds[code].name : kObjKinds[0].name;
}

void set_obj_kind_ops(int32_t code, const ObjKindOps& ops) {
  QV_ASSERT(code >= 1 && code <= OBJ_TYPE_MAX);
  kind_ops[code] = ops;
}

void close_obj(QVDBObj* obj, int keep) {
  int32_t type = obj->obj_type;
  if (type >= 1 && type <= OBJ_TYPE_MAX && kind_ops[type].close) kind_ops[type].close(obj, keep);
}

int undo_open_obj(UndoItem* item) {
  UndoOpenObj u;
  memcpy(&u, item, sizeof u);
  auto* o = static_cast<QVDBObj*>(cache_get_obj(static_cast<int32_t>(u.db_id), static_cast<int32_t>(u.obj_id)));
  if (o) close_obj(o, 0);
  return 1;
}
