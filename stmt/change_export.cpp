// EXPORT TABLE / EXPORT DATABASE ... TRANSACTION BETWEEN a AND b: the rows
// of a table changed by transactions in [a, b), read through a SyncScan (an
// index-organised table: ISyncScan, positions being row ids) and
// sent as one result per table: "#F1" BOOLEAN ("T" a row as it stands, "F"
// a deleted row, whose values go out as empty entries), "#F2" BIGINT (the
// row position), then the live columns as "schema.table.column".
#include "stmt/change_export.h"

#include <string>
#include <vector>

#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "exec/eval_value.h"
#include "parser/adm_nodes.h"
#include "parser/obj_kinds.h"
#include "query/scan.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "stmt/ddl_frame.h"
#include "stmt/dml_select.h"
#include "stmt/run_tree.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "trans/command.h"
#include "trans/lock_mgr.h"
#include "types/auth_check.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/wire.h"

namespace {

constexpr int ACT_BACKUP = 41;
constexpr int EXPORT_NAME_MAX = 64;

void check_backup_right() {
  Thd* thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, thd->db_id, 0, 0, OBJ_DATABASE, ACT_BACKUP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

void send_description(DBC* conn, const Table* t) {
  char* schema = get_schema_name(t->db_id, t->schema_id);
  std::vector<std::string> names;
  std::vector<ResultColumn> cols;
  cols.push_back({"#F1", TYPE_BOOL, -1, 0});
  cols.push_back({"#F2", TYPE_BIGINT, -1, 0});
  for (int i = 0; i < t->field_num; i++) {
    const Field& f = t->fields[i];
    if (f.DELETED) continue;
    names.push_back(std::string(schema ? schema : "") + "." + t->name + "." + f.name);
  }
  size_t k = 0;
  for (int i = 0; i < t->field_num; i++) {
    const Field& f = t->fields[i];
    if (f.DELETED) continue;
    cols.push_back({names[k++].c_str(), static_cast<int32_t>(f.type->type_id), f.SCALE, 0});
  }
  g_result_writers.columns_descri(conn, cols.data(), static_cast<int>(cols.size()), EXPORT_NAME_MAX);
}

// One value as a target sends it: its type's output routine, else length
// and bytes.
void send_cell(DBC* conn, const TType* type, QVVar* cell) {
  if (type && type->output) {
    type->output(cell, conn);
    return;
  }
  const QVVar* v = var_deref(cell);
  if (var_present(v)) send_var_bytes(conn, var_bytes(v), var_len(v));
  else send_absent(conn);
}

}  // namespace

void export_changes(Table* t, uint64_t from, uint64_t to) {
  QV_ASSERT(t);
  DBC* conn = curr_thd()->dbc;
  if (t->tab_kind != 0 && t->tab_kind != 1) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  send_description(conn, t);
  Thd* thd = curr_thd();
  int32_t saved = thd->ws_counter;
  thd->ws_counter = 0;
  SyncTabScan* scan;
  try {
    scan = new_sync_scan(curr_mem(), t, SyncCtl{from, to, 0});
  } catch (...) {
    thd->ws_counter = saved;
    throw;
  }
  std::vector<char> ws(static_cast<size_t>(thd->ws_counter) + 8);
  thd->ws_counter = saved;
  std::vector<const TType*> types;
  for (int i = 0; i < t->field_num; i++)
    if (!t->fields[i].DELETED) types.push_back(t->fields[i].type);
  const TType* bigint = sys_dtypes[TYPE_BIGINT];
  run_tree_rows(scan, ws.data(), [&] {
    QVVar* row = scan->region(ws.data())->out_row;
    g_result_writers.row_tag(conn);
    bool del = scan->isdel(ws.data());
    send_var_bytes(conn, del ? "F" : "T", 1);
    send_cell(conn, bigint, &row[0]);
    for (size_t c = 0; c < types.size(); c++) {
      if (del) send_absent(conn);
      else send_cell(conn, types[c], &row[c + 1]);
    }
    return !stream_cancelled(conn, scan->region(ws.data())->row_num);
  });
  conn->flush(conn);
}

void export_table(const char* name, uint64_t from, uint64_t to) {
  Table* t = open_table(curr_thd()->db_id, name, LOCK_IS, ddl_wait_ms(0));
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  export_changes(t, from, to);
}

void export_database(uint64_t from, uint64_t to) {
  int32_t db = curr_thd()->db_id;
  std::vector<int32_t> ids;
  {
    CScanRef sc(new_cscan(db, sys_tables[kSysTables], nullptr, nullptr, false));
    if (sc->begin())
      while (sc->next())
        if (!get_field_bool(sc.get(), "IS_SYS")) ids.push_back(get_field_i4(sc.get(), "TABLE_ID"));
  }
  // Tables are opened by id: no name is put back into statement text.
  for (int32_t id : ids) {
    Table* t = open_table(db, id, LOCK_IS);
    if (!t || t->is_sys || (t->tab_kind != 0 && t->tab_kind != 1)) continue;
    export_changes(t, from, to);
  }
}

void exec_export(Node* node) {
  auto* s = reinterpret_cast<BackupStmt*>(node);
  QV_ASSERT(s->kind == EXPORT_TABLE || s->kind == EXPORT_DATABASE);
  check_backup_right();
  auto from = static_cast<uint64_t>(s->from_trans);
  // -1: no upper bound (the scan still stops at the oldest active one).
  auto to = s->to_trans < 0 ? ~uint64_t{0} : static_cast<uint64_t>(s->to_trans);
  begin_command(true);
  if (s->kind == EXPORT_TABLE) export_table(s->table, from, to);
  else
    export_database(from, to);
  end_command();
}
