// ANALYZE TABLE ... COMPUTE STATISTICS: per chosen column, the number of
// distinct non-NULL values counted over every row, stored in the column's
// catalog row as its repeat rate (non-NULL rows per distinct value) and
// dispersion (distinct values), from which the planner estimates how many
// rows an equality keeps.
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_notify.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/adm_nodes.h"
#include "query/ident_names.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_alter.h"
#include "stmt/ddl_frame.h"
#include "stmt/qv_cursor.h"
#include "storage/column_desc.h"
#include "types/qvvar.h"
#include "types/ttype.h"

namespace {

// A column whose values can be compared, and so counted apart.
bool analysable(const Field& f) { return !f.DELETED && !f.is_lob && !f.is_virtual && f.type && f.type->compare; }

// The chosen columns: the listed ones (220 for an unknown name; one that
// cannot be compared is skipped), else every comparable column.
std::vector<int> chosen_columns(const Table* t, const AnalyzeStmt* st) {
  std::vector<int> cols;
  if (st->columns) {
    for (List* c = st->columns; c; c = lnext(c)) {
      auto* name = static_cast<const char*>(lfirst(c));
      int no = get_field_no(t, name);
      if (no < 0 || no >= t->field_num || t->fields[no].DELETED) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, name);
      if (analysable(t->fields[no])) cols.push_back(no);
    }
    return cols;
  }
  for (int i = 0; i < t->field_num; i++)
    if (analysable(t->fields[i])) cols.push_back(i);
  return cols;
}

int64_t count_of(const QVVar& cell) {
  const QVVar* v = var_deref(&cell);
  if (!var_present(v)) return 0;
  int64_t n;
  memcpy(&n, var_bytes(v), sizeof n);
  return n;
}

}  // namespace

void analyze_columns(Table* t, const int* cols, int n) {
  if (n > 0) {
    std::string sql = "SELECT ";
    for (size_t i = 0; i < static_cast<size_t>(n); i++) {
      std::string c = sql_quoted(t->fields[cols[i]].name);
      sql += (i ? ", COUNT(" : "COUNT(") + c + "), COUNT(DISTINCT " + c + ")";
    }
    sql += " FROM " + table_sql_text(t);
    Cursor* cur = create_cursor(nullptr, sql.c_str());
    if (!cur) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    std::vector<int64_t> counts(static_cast<size_t>(n) * 2);
    try {
      open_cursor(cur);
      if (cursor_next(cur, false))
        for (size_t i = 0; i < counts.size() && static_cast<int32_t>(i) < cur->col_num; i++)
          counts[i] = count_of(cur->row[i]);
    } catch (...) {
      close_cursor(nullptr, cur);
      throw;
    }
    close_cursor(nullptr, cur);
    for (size_t i = 0; i < static_cast<size_t>(n); i++) {
      int64_t present = counts[2 * i], distinct = counts[2 * i + 1];
      double repeat = distinct > 0 ? static_cast<double>(present) / static_cast<double>(distinct) : 0;
      set_attr_stats(t->db_id, t->obj_id, cols[i], repeat, static_cast<double>(distinct));
    }
  }
  ddl_notify(DDL_TABLE_STATS, t->db_id, t->obj_id, 0);
  reget_table_stats(t);
}

namespace {

void analyze(AnalyzeStmt* st) {
  Thd* thd = curr_thd();
  if (!st->table) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, "");
  Table* t = open_table(thd->db_id, st->table, LOCK_IS, -1);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  // Statistics steer every session's plans: the right to alter the table.
  if (!sys_check_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  std::vector<int> cols = chosen_columns(t, st);
  analyze_columns(t, cols.data(), static_cast<int>(cols.size()));
}

}  // namespace

void ddl_analyze_table(Node* node) {
  auto* st = reinterpret_cast<AnalyzeStmt*>(node);
  run_ddl([&] { analyze(st); });
}
