// Column statistics from a sample of the table's rows (every row for
// ANALYZE TABLE ... COMPUTE STATISTICS): per chosen column the smallest and
// largest value, the distinct non-NULL values (dispersion; estimated from a
// partial sample), the non-NULL rows per distinct value (repeat rate) and a
// histogram, stored in the column's catalog row; the planner estimates
// equalities and ranges from them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/cata_notify.h"
#include "catalog/cata_security.h"
#include "catalog/cata_statis.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "exec/sample_scan.h"
#include "parser/adm_nodes.h"
#include "query/col_histogram.h"
#include "query/ident_names.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_alter.h"
#include "stmt/analyze_daem.h"
#include "stmt/ddl_frame.h"
#include "stmt/qv_cursor.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "trans/table_rows.h"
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

constexpr size_t kReservoir = 100000;

// One analysed column: the sampled rows seen, NULLs among them, the
// extremes (stored bytes) and a uniform reservoir of the non-NULL values.
struct ColAcc {
  int col = 0;
  const Field* f = nullptr;
  int64_t seen = 0, nulls = 0, values = 0;
  std::string min, max;
  std::vector<std::string> res;
};

std::mt19937_64& analysis_rng() {
  thread_local std::mt19937_64 rng{std::random_device{}() ^ reinterpret_cast<uintptr_t>(&rng)};
  return rng;
}

int cmp_bytes(const Field* f, const std::string& a, const uint8_t* b, int blen) {
  return f->type->compare(a.data(), static_cast<int>(a.size()), b, blen);
}

void take_value(ColAcc& c, const SRow* row) {
  c.seen++;
  auto* r = const_cast<SRow*>(row);
  if (c.col >= srow_col_num(r) || srow_is_null(r, c.col)) {
    c.nulls++;
    return;
  }
  int len = 0;
  const uint8_t* b = srow_col(r, c.col, len);
  if (c.values == 0 || cmp_bytes(c.f, c.min, b, len) > 0) c.min.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
  if (c.values == 0 || cmp_bytes(c.f, c.max, b, len) < 0) c.max.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
  c.values++;
  // Algorithm R: every value seen ends in the reservoir with equal chance.
  if (c.res.size() < kReservoir) {
    c.res.emplace_back(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
  } else {
    uint64_t j = analysis_rng()() % static_cast<uint64_t>(c.values);
    if (j < kReservoir) c.res[j].assign(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
  }
}

std::string value_text(const std::string& bytes, int32_t type) {
  QVVar v{};
  var_set_view(&v, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return column_stat_text(v, type);
}

// The statistics of one column from its sample; `rows`: the table's rows.
struct ColResult {
  ColumnStatsRow row;
  std::string max, min, histo;
};

void finish_column(ColAcc& c, int64_t rows, ColResult& out) {
  out.row.set_values = true;
  if (c.values == 0) return;
  int32_t type = c.f->type->type_id;
  out.max = value_text(c.max, type);
  out.min = value_text(c.min, type);
  out.row.max_val = out.max.empty() ? nullptr : out.max.c_str();
  out.row.min_val = out.min.empty() ? nullptr : out.min.c_str();
  // Non-NULL rows of the table: exact when every row was seen.
  double present = c.seen >= rows ? static_cast<double>(c.values)
                                  : static_cast<double>(rows) * static_cast<double>(c.values) / static_cast<double>(c.seen);
  if (histogram_is_prefix(type)) {
    std::vector<std::string> texts = c.res;
    out.histo = build_prefix_histogram(texts);
  } else {
    std::vector<double> nums;
    nums.reserve(c.res.size());
    for (const std::string& s : c.res) {
      QVVar v{};
      var_set_view(&v, s.data(), static_cast<uint32_t>(s.size()));
      double d;
      if (stat_value_double(type, &v, &d)) nums.push_back(d);
    }
    out.histo = build_bound_histogram(nums);
  }
  out.row.histogram = out.histo.empty() ? nullptr : out.histo.c_str();
  // Distinct values and those seen once, by their stored bytes: counted in
  // a hash table (sorting the reservoir's strings was most of the work).
  std::unordered_map<std::string_view, uint32_t> counts;
  counts.reserve(c.res.size());
  for (const std::string& v : c.res) counts[v]++;
  double d = static_cast<double>(counts.size()), f1 = 0;
  for (const auto& kv : counts)
    if (kv.second == 1) f1++;
  double distinct = estimate_distinct(static_cast<double>(c.res.size()), d, f1, present);
  out.row.dispersion = std::round(distinct);
  out.row.repet_rate = out.row.dispersion > 0 ? present / out.row.dispersion : 0;
}

}  // namespace

void analyze_columns_sampled(Table* t, const int* cols, int n, int sample, int mode) {
  // The descriptor's row count is refreshed with its statistics.
  table_row_count(t, false);
  if (n > 0) {
    std::vector<ColAcc> acc(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      acc[static_cast<size_t>(i)].col = cols[i];
      acc[static_cast<size_t>(i)].f = &t->fields[cols[i]];
    }
    std::vector<Store*> stores;
    table_local_stores(t, stores);
    int64_t rows = 0;
    for (Store* s : stores) {
      rows += s->row_num;
      sample_store(s, sample, mode, [&](const SRow* r) {
        for (ColAcc& c : acc) take_value(c, r);
      });
    }
    std::vector<ColResult> res(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) finish_column(acc[static_cast<size_t>(i)], rows, res[static_cast<size_t>(i)]);
    for (int i = 0; i < n; i++) set_column_stats(t->db_id, t->obj_id, cols[i], res[static_cast<size_t>(i)].row);
  }
  ddl_notify(DDL_TABLE_STATS, t->db_id, t->obj_id, 0);
  reget_table_stats(t);
}

void analyze_columns(Table* t, const int* cols, int n) { analyze_columns_sampled(t, cols, n, 1, SAMPLE_ROWS); }

std::vector<int> analysable_columns(const Table* t) {
  std::vector<int> cols;
  for (int i = 0; i < t->field_num; i++)
    if (analysable(t->fields[i])) cols.push_back(i);
  return cols;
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
