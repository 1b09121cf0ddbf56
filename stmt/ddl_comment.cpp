// COMMENT ON kind name IS 'text': the COMMENTS column of the object's row in
// its kind's system table, converted to the database's character set; an
// empty text clears it. No global lock, audit, change notice or log record:
// cached objects do not hold their comments.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/heap_table.h"
#include "types/auth_check.h"

namespace {

// The longest name the statement takes (schema.table.column of three
// identifiers); a longer one is a bad name, never cut.
constexpr size_t kMaxCommentName = 389;

// Where a kind keeps its comment.
struct CommentKind {
  int32_t kind;
  int table;
  const char* name_col;
  const char* id_col;  // null: the right is checked before the scan
  bool in_schema;
};

constexpr CommentKind kKinds[] = {
    {OBJ_DATABASE, kSysDatabases, "DB_NAME", nullptr, false},
    {OBJ_SCHEMA, kSysSchemas, "SCHEMA_NAME", "SCHEMA_ID", false},
    {OBJ_TABLE, kSysTables, "TABLE_NAME", "TABLE_ID", true},
    {OBJ_PROCEDURE, kSysProcedures, "PROC_NAME", "PROC_ID", true},
    {OBJ_SEQUENCE, kSysSequences, "SEQ_NAME", "SEQ_ID", true},
    {OBJ_VIEW, kSysViews, "VIEW_NAME", "VIEW_ID", true},
    {OBJ_TRIGGER, kSysTriggers, "TRIG_NAME", "TRIG_ID", true},
    {OBJ_SNAPSHOT, kSysSnapshots, "SNAPSHOT_NAME", "SNAPSHOT_ID", true},
    {OBJ_PACKAGE, kSysPackages, "PACK_NAME", "PACK_ID", true},
    {OBJ_OBJECT, kSysTypes, "TYPE_NAME", "TYPE_ID", true},
    {OBJ_JOB, kSysJobs, "JOB_NAME", nullptr, false},
};

const CommentKind* kind_of(int32_t kind) {
  for (const CommentKind& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The name split at its points: at most `parts` parts, else 279 naming the
// part before the first point.
std::vector<std::string> split_name(const char* name, size_t parts) {
  if (!name || !*name || strlen(name) > kMaxCommentName) {
    std::string head = name ? std::string(name).substr(0, 30) : "";
    qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, head.c_str());
  }
  std::vector<std::string> out;
  const char* p = name;
  for (const char* dot; (dot = strchr(p, '.')) != nullptr; p = dot + 1) out.emplace_back(p, dot);
  out.emplace_back(p);
  if (out.size() > parts) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, out[0].c_str());
  return out;
}

void write_comment(CScan* s, const char* text) {
  Record* r = new_cata_record(s->table);
  if (text && *text) set_field_dbstr(r, s->table, "COMMENTS", text);
  else
    set_field_str(r, s->table, "COMMENTS", nullptr);
  s->update(r);
}

void comment_column(const CommentStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  std::vector<std::string> parts = split_name(st->name, 3);
  // A column needs its table: a lone name names none.
  if (parts.size() < 2) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, parts[0].c_str());
  int32_t schema = thd->schema_id;
  if (parts.size() == 3) schema = get_schema_id(db, parts[0].c_str());
  const std::string& table = parts[parts.size() - 2];
  const std::string& column = parts.back();
  ObjInfo info = schema > 0 ? get_obj_info(db, schema, table.c_str()) : ObjInfo{};
  if (info.obj_type != OBJ_TABLE) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, table.c_str());
  if (!sys_check_auth(db, thd->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  KeyCell tid(info.obj_id), col(column.c_str());
  CScanRef s(new_cscan(db, sys_tables[kSysColumns], "TABLE_ID", &tid.v, true));
  s->add_key("COL_NAME", &col.v);
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, column.c_str());
  write_comment(s.get(), st->text);
}

void comment_object(const CommentStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  const CommentKind* k = kind_of(st->object_kind);
  std::vector<std::string> parts = split_name(st->name, 2);
  if (!k) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  if (!k->in_schema && parts.size() > 1) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, st->name);
  int32_t schema = thd->schema_id;
  if (parts.size() == 2) schema = get_schema_id(db, parts[0].c_str());
  const std::string& name = parts.back();
  int32_t scan_db = db;
  if (k->kind == OBJ_DATABASE) {
    if (db != SYS_DB_ID) qv_raise(ERR_ERROR, err::NEED_SYS_DB);
    DBInfo info{};
    if (!get_db_info(name.c_str(), info) || info.db_id < 1) qv_raise(ERR_ERROR, err::DB_NO_EXIST, name.c_str());
    if (!sys_check_auth(db, thd->user_id, info.db_id, 0, 0, OBJ_DATABASE, AUTH_ALTER))
      qv_raise(ERR_ERROR, err::NO_AUTH);
    scan_db = SYS_DB_ID;
  } else if (k->kind == OBJ_JOB) {
    if (!sys_check_auth(db, thd->user_id, 0, 0, 0, OBJ_JOB, AUTH_ALTER)) qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  Table* table = sys_tables[k->table];
  if (!table) qv_raise(ERR_ERROR, err::OBJ_NO_EXIST, name.c_str());
  KeyCell n(name.c_str()), sid(schema);
  CScanRef s(new_cscan(scan_db, table, k->name_col, &n.v, true));
  if (k->in_schema) s->add_key("SCHEMA_ID", &sid.v);
  // An unknown schema (id 0) finds no row.
  if ((k->in_schema && schema < 1) || !s->begin() || !s->next())
    qv_raise(ERR_ERROR, err::OBJ_NO_EXIST, name.c_str());
  if (k->id_col) {
    int32_t owner = get_field_i4(s.get(), "USER_ID");
    int32_t id = get_field_i4(s.get(), k->id_col);
    int32_t in = k->kind == OBJ_SCHEMA ? 0 : schema;
    if (!sys_check_auth(db, thd->user_id, id, in, owner, static_cast<signed char>(k->kind), AUTH_ALTER))
      qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  write_comment(s.get(), st->text);
}

}  // namespace

void ddl_comment(Node* node) {
  auto* st = reinterpret_cast<CommentStmt*>(node);
  run_ddl([&] {
    if (st->object_kind == COMMENT_ON_COLUMN) comment_column(st);
    else
      comment_object(st);
  });
}
