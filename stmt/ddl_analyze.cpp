// Column statistics from a sample of the table's rows (every row for
// ANALYZE TABLE ... COMPUTE STATISTICS): per chosen column the smallest and
// largest value, the distinct non-NULL values (dispersion; estimated from a
// partial sample), the non-NULL rows per distinct value (repeat rate) and a
// histogram, stored in the column's catalog row; the planner estimates
// equalities and ranges from them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/cata_notify.h"
#include "catalog/cata_security.h"
#include "catalog/cata_statis.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_tablet_net.h"
#include "catalog/cata_table.h"
#include "exec/sample_scan.h"
#include "parser/adm_nodes.h"
#include "query/col_histogram.h"
#include "query/eval_node.h"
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
#include "storage/pos_list.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "trans/table_rows.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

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

// Column c of a row image: false for NULL (or a column the row predates).
struct RowView {
  const uint8_t* p;
  int n;
  bool wide;
  const uint8_t* ent;
  const uint8_t* data;
  explicit RowView(const SRow* r) : p(srow_bytes(r)) {
    uint16_t head = srow_head(r);
    n = head >> 6;
    wide = head & SROW_WIDE;
    ent = p + 2 + srow_null_bytes(n);
    data = ent + n * (wide ? 2 : 1);
  }
  int entry(int i) const { return wide ? (ent[2 * i] << 8 | ent[2 * i + 1]) : ent[i]; }
  bool get(int c, const uint8_t*& b, int& len) const {
    if (c >= n || (p[2 + c / 8] >> (c % 8) & 1)) return false;
    int start = c == 0 ? 0 : entry(c);
    len = (c + 1 < n ? entry(c + 1) : entry(0)) - start;
    b = data + start;
    return true;
  }
};

// Integer-coded types whose order is that of their stored signed integer:
// their width, else 0.
int int_width(int32_t type) {
  switch (type) {
    case TYPE_BOOL: case TYPE_TINYINT: return 1;
    case TYPE_SMALLINT: return 2;
    case TYPE_INTEGER: case TYPE_DATE: case TYPE_TIME: return 4;
    case TYPE_BIGINT: case TYPE_DATETIME: return 8;
    default: return 0;
  }
}

int64_t read_int(const uint8_t* b, int width) {
  switch (width) {
    case 1: return static_cast<int8_t>(b[0]);
    case 2: { int16_t x; memcpy(&x, b, 2); return x; }
    case 4: { int32_t x; memcpy(&x, b, 4); return x; }
    default: { int64_t x; memcpy(&x, b, 8); return x; }
  }
}

// One analysed column: NULLs and values among the sampled rows, the
// extremes, and its cells of the row reservoir's slots. Integer-coded
// columns keep their values; the others a hash of the stored bytes (for the
// distinct count), their value as a double when the type reads as a number,
// and for CHAR the first kPrefixHistoLen bytes.
struct ColAcc {
  int col = 0;
  const Field* f = nullptr;
  int32_t type = 0;
  int width = 0;
  bool numeric = false, prefix = false;
  int64_t nulls = 0, values = 0;
  int64_t imin = INT64_MAX, imax = INT64_MIN;
  std::string min, max;
  std::vector<uint8_t> has;  // the slot's row holds a value
  std::vector<int64_t> key;  // the value, or the hash of its bytes
  std::vector<double> num;
  std::vector<char> pre;     // kPrefixHistoLen bytes per slot
  std::vector<uint8_t> pre_len;
};

void set_up(ColAcc& c, int col, const Field* f) {
  c.col = col;
  c.f = f;
  c.type = f->type->type_id;
  c.width = int_width(c.type);
  c.prefix = histogram_is_prefix(c.type);
  // Whether the type's values read as numbers: a probe with zero bytes.
  alignas(8) char zeros[32] = {};
  QVVar v{};
  var_set_view(&v, zeros, sizeof zeros);
  double d;
  c.numeric = !c.prefix && stat_value_double(c.type, &v, &d);
}

// Grows or overwrites slot s (slots fill in order).
template <class T>
T& at_slot(std::vector<T>& v, int64_t s) {
  if (static_cast<size_t>(s) == v.size()) v.emplace_back();
  return v[static_cast<size_t>(s)];
}

void keep_null(ColAcc& c, int64_t s) {
  at_slot(c.has, s) = 0;
  at_slot(c.key, s) = 0;
  if (!c.width && c.numeric) at_slot(c.num, s) = 0;
  if (c.prefix) {
    if (static_cast<size_t>(s) == c.pre_len.size()) c.pre.resize(c.pre.size() + kPrefixHistoLen);
    at_slot(c.pre_len, s) = 0;
  }
}

void keep_bytes(ColAcc& c, int64_t s, const uint8_t* b, int len) {
  at_slot(c.has, s) = 1;
  at_slot(c.key, s) = static_cast<int64_t>(
      std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b), static_cast<size_t>(len))));
  if (c.numeric) {
    QVVar v{};
    var_set_view(&v, b, static_cast<uint32_t>(len));
    double d = 0;
    stat_value_double(c.type, &v, &d);
    at_slot(c.num, s) = d;
  }
  if (c.prefix) {
    if (static_cast<size_t>(s) == c.pre_len.size()) c.pre.resize(c.pre.size() + kPrefixHistoLen);
    size_t n = std::min<size_t>(static_cast<size_t>(len), kPrefixHistoLen);
    memcpy(c.pre.data() + static_cast<size_t>(s) * kPrefixHistoLen, b, n);
    at_slot(c.pre_len, s) = static_cast<uint8_t>(n);
  }
}

// One value of the column (its stored bytes), held in reservoir slot `slot`
// (-1: counted only).
void take_bytes(ColAcc& c, const uint8_t* b, int len, int64_t slot);

void take_value(ColAcc& c, const RowView& r, int64_t slot) {
  const uint8_t* b;
  int len;
  if (!r.get(c.col, b, len) || len < c.width) {
    c.nulls++;
    if (slot >= 0) keep_null(c, slot);
    return;
  }
  take_bytes(c, b, len, slot);
}

void take_bytes(ColAcc& c, const uint8_t* b, int len, int64_t slot) {
  if (c.width) {
    int64_t x = read_int(b, c.width);
    c.imin = std::min(c.imin, x);
    c.imax = std::max(c.imax, x);
    c.values++;
    if (slot >= 0) {
      at_slot(c.has, slot) = 1;
      at_slot(c.key, slot) = x;
    }
    return;
  }
  CmpFn cmp = c.f->type->compare;
  if (c.values == 0 || cmp(c.min.data(), static_cast<int>(c.min.size()), b, len) > 0)
    c.min.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
  if (c.values == 0 || cmp(c.max.data(), static_cast<int>(c.max.size()), b, len) < 0)
    c.max.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(len));
  c.values++;
  if (slot >= 0) keep_bytes(c, slot, b, len);
}

std::string value_text(const void* bytes, size_t len, int32_t type) {
  QVVar v{};
  var_set_view(&v, bytes, static_cast<uint32_t>(len));
  return column_stat_text(v, type);
}

// The statistics of one column from its sample; `rows`: the table's rows,
// `seen`: the sampled rows.
struct ColResult {
  ColumnStatsRow row;
  std::string max, min, histo;
};

void finish_column(ColAcc& c, int64_t rows, int64_t seen, ColResult& out) {
  out.row.set_values = true;
  if (c.values == 0) return;
  if (c.width) {
    // Little-endian stored form of the extremes.
    out.max = value_text(&c.imax, static_cast<size_t>(c.width), c.type);
    out.min = value_text(&c.imin, static_cast<size_t>(c.width), c.type);
  } else {
    out.max = value_text(c.max.data(), c.max.size(), c.type);
    out.min = value_text(c.min.data(), c.min.size(), c.type);
  }
  out.row.max_val = out.max.empty() ? nullptr : out.max.c_str();
  out.row.min_val = out.min.empty() ? nullptr : out.min.c_str();
  // Non-NULL rows of the table: exact when every row was seen.
  double present = seen >= rows ? static_cast<double>(c.values)
                                : static_cast<double>(rows) * static_cast<double>(c.values) / static_cast<double>(seen);
  // The reservoir's values, sorted: distinct values and those seen once
  // from the runs, bucket bounds from the order.
  std::vector<int64_t> keys;
  keys.reserve(c.has.size());
  for (size_t i = 0; i < c.has.size(); i++)
    if (c.has[i]) keys.push_back(c.key[i]);
  std::sort(keys.begin(), keys.end());
  if (c.prefix) {
    std::vector<std::string_view> texts;
    texts.reserve(keys.size());
    for (size_t i = 0; i < c.has.size(); i++)
      if (c.has[i]) texts.emplace_back(c.pre.data() + i * kPrefixHistoLen, c.pre_len[i]);
    out.histo = build_prefix_histogram(texts);
  } else if (c.numeric) {
    std::vector<double> nums;
    nums.reserve(keys.size());
    if (c.width) {
      for (int64_t k : keys) nums.push_back(static_cast<double>(k));
    } else {
      for (size_t i = 0; i < c.has.size(); i++)
        if (c.has[i]) nums.push_back(c.num[i]);
    }
    out.histo = build_bound_histogram(nums);
  }
  out.row.histogram = out.histo.empty() ? nullptr : out.histo.c_str();
  double d = 0, f1 = 0;
  for (size_t i = 0; i < keys.size();) {
    size_t j = i + 1;
    while (j < keys.size() && keys[j] == keys[i]) j++;
    d++;
    if (j - i == 1) f1++;
    i = j;
  }
  double distinct = estimate_distinct(static_cast<double>(keys.size()), d, f1, present);
  out.row.dispersion = std::round(distinct);
  out.row.repet_rate = out.row.dispersion > 0 ? present / out.row.dispersion : 0;
}

// The columns' values in the stores whose major copies live on other
// nodes: each node samples its stores (every sample-th row, or, for an
// automatic analysis (mode > 0), the rows its sampling scan picks in that
// mode) and sends each column's values in order; they continue the local
// reservoir's stream, one column at a time. Answers the values taken per
// column.
std::vector<int64_t> sample_far_stores(Table* t, std::vector<ColAcc>& acc, const RowReservoir& keep, int sample,
                                       int mode) {
  std::vector<int64_t> taken(acc.size());
  std::vector<Tablet> far;
  table_far_stores(t, far);
  if (far.empty() || !g_tablet_data_net.analyze_tablets) return taken;
  std::stable_sort(far.begin(), far.end(), [](const Tablet& a, const Tablet& b) { return a.node < b.node; });
  MemCtx* m = curr_mem();
  if (mode > 0 && g_tablet_data_net.auto_analyze_tablets) {
    std::vector<int32_t> types;
    std::vector<Eval*> columns;
    for (ColAcc& c : acc) {
      types.push_back(c.type);
      columns.push_back(make_field_val(m, t, c.col, t->charset_id, t->charset_id));
    }
    std::vector<RowReservoir> col_keep(acc.size(), keep);
    for (size_t a = 0; a < far.size();) {
      size_t b = a;
      std::vector<uint32_t> stores;
      for (; b < far.size() && far[b].node == far[a].node; b++) stores.push_back(far[b].store);
      g_tablet_data_net.auto_analyze_tablets(
          far[a].node, static_cast<int>(acc.size()), types.data(), columns.data(), std::max(sample, 1), mode,
          stores.data(), static_cast<int>(stores.size()), [&](int i, const uint8_t* bytes, int len) {
            ColAcc& c = acc[static_cast<size_t>(i)];
            if (len < c.width) return;
            take_bytes(c, bytes, len, col_keep[static_cast<size_t>(i)].slot());
            taken[static_cast<size_t>(i)]++;
          });
      a = b;
    }
    return taken;
  }
  for (size_t i = 0; i < acc.size(); i++) {
    ColAcc& c = acc[i];
    RowReservoir col_keep = keep;
    Eval* column = make_field_val(m, t, c.col, t->charset_id, t->charset_id);
    for (size_t a = 0; a < far.size();) {
      size_t b = a;
      std::vector<uint32_t> stores;
      for (; b < far.size() && far[b].node == far[a].node; b++) stores.push_back(far[b].store);
      TabletSample extremes;
      g_tablet_data_net.analyze_tablets(far[a].node, column, c.type, std::max(sample, 1), stores.data(),
                                        static_cast<int>(stores.size()), extremes,
                                        [&](const uint8_t* bytes, int len) {
                                          // The extremes come again among the values.
                                          if (len < c.width) return;
                                          take_bytes(c, bytes, len, col_keep.slot());
                                          taken[i]++;
                                        });
      a = b;
    }
  }
  return taken;
}

}  // namespace

namespace {

// mode > 0: an automatic analysis, whose other nodes sample by their
// sampling scan; 0: every sample-th row there.
void analyze_columns_with(Table* t, const int* cols, int n, int sample, int mode, bool auto_far) {
  // The descriptor's row count is refreshed with its statistics.
  table_row_count(t, false);
  if (n > 0) {
    std::vector<ColAcc> acc(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) set_up(acc[static_cast<size_t>(i)], cols[i], &t->fields[cols[i]]);
    std::vector<Store*> stores;
    table_local_stores(t, stores);
    int64_t rows = 0;
    RowReservoir keep(static_cast<int64_t>(kReservoir));
    for (Store* s : stores) {
      rows += s->row_num;
      sample_store(s, sample, mode, [&](const SRow* const* batch, int got) {
        for (int r = 0; r < got; r++) {
          RowView row(batch[r]);
          int64_t slot = keep.slot();
          for (ColAcc& c : acc) take_value(c, row, slot);
        }
      });
    }
    std::vector<int64_t> far = sample_far_stores(t, acc, keep, sample, auto_far ? mode : 0);
    std::vector<ColResult> res(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      // A far store's sample names its values only: its rows count as
      // sampled, as many as its values in every step.
      int64_t f = far[static_cast<size_t>(i)];
      finish_column(acc[static_cast<size_t>(i)], rows + f * std::max(sample, 1), keep.seen + f,
                    res[static_cast<size_t>(i)]);
    }
    for (int i = 0; i < n; i++) set_column_stats(t->db_id, t->obj_id, cols[i], res[static_cast<size_t>(i)].row);
  }
  ddl_notify(DDL_TABLE_STATS, t->db_id, t->obj_id, 0);
  reget_table_stats(t);
}

}  // namespace

void analyze_columns_sampled(Table* t, const int* cols, int n, int sample, int mode) {
  analyze_columns_with(t, cols, n, sample, mode, true);
}

void analyze_columns(Table* t, const int* cols, int n) { analyze_columns_with(t, cols, n, 1, SAMPLE_ROWS, false); }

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
