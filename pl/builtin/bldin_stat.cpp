// Statistics routines (column statistics and the analysis settings of a
// table) and the CREATE TABLE text of a table. Settings and statistics go
// to the catalog rows in the caller's transaction, then to the shared
// descriptor, and the other sessions and nodes are told through ddl_notify.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/cata_ddl_text.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_statis.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/obj_kinds.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "stmt/ddl.h"
#include "text/charset.h"
#include "text/str_util.h"
#include "types/conv_table.h"
#include "types/lob.h"
#include "types/ttype.h"
#include "types/type_ids.h"

using namespace bldin;

namespace {

// Bits of a table's ana_policy. TIME, IMME and OPTI can be combined freely, while the MODE bits
// and the OPTIMIZE bits form two groups in which the setters leave at most one bit set.
// bldin_get_stat_info prints bit b as entry b of its name list, so a changed value here needs the
// same change there.
enum : int32_t {
  ANA_TIME = 1, ANA_IMME = 2, ANA_OPTI = 4, ANA_MODE_1 = 8, ANA_MODE_2 = 16,
  ANA_OPTIMIZE_1 = 32, ANA_OPTIMIZE_2 = 64, ANA_OPTIMIZE_3 = 128,
};

// The table a routine names; null when the name is NULL or no table.
Table* named_table(QVVar* args, char** name_out = nullptr) {
  // The name is handed back before the table is looked up, so a caller can put it in the error
  // when the result is null. A NULL argument gives a null name as well, which lets callers tell
  // the two cases apart.
  char* name = text_arg(args, 0, true);
  if (name_out) *name_out = name;
  if (!name) return nullptr;
  return open_table(curr_thd()->db_id, name, LOCK_IS, -1);
}

// Reading statistics needs SELECT on the table; changing them or the
// settings needs ALTER, which its owner, an ANY right or an administrator
// holds.
void need_right(Table* t, int action) {
  Thd* thd = curr_thd();
  // With temp_type 1 the privilege look-up is skipped, whatever the action.
  if (t->temp_type == 1) return;
  if (!sys_check_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, action))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

// The null test on type must stay before the read of type->compare. All three forms of
// select_columns filter through this.
bool comparable(const Field& f) { return !f.DELETED && !f.is_lob && !f.is_virtual && f.type && f.type->compare; }

// The column selection: "ALL COLUMNS", "ALL INDEX COLUMNS", or names
// separated by commas taken as written (220 for an unknown one; one that
// cannot be compared is skipped; an empty name is ignored).
std::vector<int> select_columns(Table* t, const char* text, bool empty_is_all) {
  // Returns field positions. The two ALL forms give them in table order without duplicates; a name
  // list keeps the written order and repeats, so "B,A,B" yields three entries. An unknown name
  // raises while the list is still being built, and the callers write only after it returns.
  std::vector<int> cols;
  if (!text || !*text) {
    if (!empty_is_all) return cols;
    text = "ALL COLUMNS";
  }
  // The whole phrase must match apart from case. With two blanks between the words it would fall
  // through and be looked up as a column name.
  if (astricmp(text, "ALL COLUMNS") == 0) {
    for (int i = 0; i < t->field_num; ++i)
      if (comparable(t->fields[i])) cols.push_back(i);
    return cols;
  }
  if (astricmp(text, "ALL INDEX COLUMNS") == 0) {
    // One mark per field, so a column that is a key of several indexes is still returned once, and
    // the last loop restores table order.
    std::vector<uint8_t> keyed(static_cast<size_t>(t->field_num));
    for (List* l = t->indexes; l; l = lnext(l)) {
      auto* x = static_cast<const Index*>(lfirst(l));
      if (x->index_type != 0) continue;
      // An expression key stands for no plain column. The range test on field_no protects the
      // subscript into keyed.
      for (int k = 0; k < x->field_num; ++k)
        if (!x->keys[k].func_expr && x->keys[k].field_no >= 0 && x->keys[k].field_no < t->field_num)
          keyed[static_cast<size_t>(x->keys[k].field_no)] = 1;
    }
    for (int i = 0; i < t->field_num; ++i)
      if (keyed[static_cast<size_t>(i)] && comparable(t->fields[i])) cols.push_back(i);
    return cols;
  }
  std::string all(text);
  size_t at = 0;
  // The test is <= so that the text after the last comma is handled too. For "A,B" (size 3) at
  // goes 0, 2, 4 and the loop ends; for "A," the last round starts at 2, equal to the size, and
  // finds an empty name.
  while (at <= all.size()) {
    size_t comma = all.find(',', at);
    if (comma == std::string::npos) comma = all.size();
    std::string name = all.substr(at, comma - at);
    at = comma + 1;
    if (name.empty()) continue;
    int no = get_field_no(t, name.c_str());
    // A dropped column is reported in the same way as an unknown one.
    if (no < 0 || no >= t->field_num || t->fields[no].DELETED) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, name.c_str());
    if (comparable(t->fields[no])) cols.push_back(no);
  }
  return cols;
}

// The byte length picks double or float, and another length raises. A NULL argument returns false
// and leaves *out as it was, so the caller's initial value stays.
bool double_arg(QVVar* args, int i, double* out) {
  QVVar* v = arg(args, i);
  if (!var_present(v)) return false;
  if (var_len(v) == 8) memcpy(out, var_bytes(v), 8);
  else if (var_len(v) == 4) {
    float f;
    memcpy(&f, var_bytes(v), 4);
    *out = f;
  } else {
    bad_param();
  }
  return true;
}

// All four settings are written together, so a caller passes the current value for those it does
// not change. The catalog comes first: if that write raises, the descriptor still holds the old
// settings and nobody is notified.
void write_cfg(Table* t, int32_t policy, int32_t threshold, int32_t level, int32_t period) {
  set_table_ana_cfg(t->db_id, t->obj_id, policy, threshold, level, period);
  t->ana_policy = policy;
  t->ana_threshold = threshold;
  t->ana_level = level;
  t->ana_period = period;
  ddl_notify(DDL_ANA_CFG, t->db_id, t->obj_id, 0);
}

// The comparison is made in 64 bits before narrowing, so 5000000000 with the range 1 to 100 gives
// 100 and not a wrapped number.
int32_t clamp(int64_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : static_cast<int32_t>(v); }

}  // namespace

// An absent percent counts as 10; a given 0 becomes 1 and 250 becomes 100.
int32_t analyze_percent(bool present, int64_t v) { return present ? clamp(v, 1, 100) : 10; }

void bldin_analyze_table(QVVar* args, QVVar*) {
  char* name;
  Table* t = named_table(args, &name);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name ? name : "");
  need_right(t, AUTH_ALTER);
  // The analysis counts every row: the percent is checked and clamped but
  // does not thin the scan.
  int64_t percent = 0;
  // int_arg raises for a value whose length is no integer width, so this call matters even though
  // the number is dropped.
  bool has = int_arg(args, 2, &percent);
  (void)analyze_percent(has, percent);
  std::vector<int> cols = select_columns(t, text_arg(args, 1, true), true);
  analyze_columns(t, cols.data(), static_cast<int>(cols.size()));
}

// The result is set to false first and to true last, so every early return reports false. The
// table, the column and at least one of maximum, minimum, repeat rate and dispersion must be
// given; an unknown table or column also returns false instead of raising.
void bldin_set_stat_info(QVVar* args, QVVar* result) {
  var_set_bool(result, false);
  double repeat = 0, disp = 0;
  bool has_max = present(args, 2), has_min = present(args, 3);
  // Both numbers are read before the presence test, so one of a wrong length raises even when the
  // table name is NULL.
  bool has_rep = double_arg(args, 4, &repeat), has_disp = double_arg(args, 5, &disp);
  if (!present(args, 0) || !present(args, 1) || !(has_max || has_min || has_rep || has_disp)) return;
  Table* t = named_table(args);
  if (!t) return;
  char* col = text_arg(args, 1, true);
  int no = -1;
  for (int i = 0; i < t->field_num; ++i)
    if (!t->fields[i].DELETED && cata_name_eq(t->fields[i].name, col)) no = i;
  if (no < 0) return;
  need_right(t, AUTH_ALTER);
  char* max_text = has_max ? text_arg(args, 2, true) : nullptr;
  char* min_text = has_min ? text_arg(args, 3, true) : nullptr;
  // Each bound must convert to the column's type: a bad one fails here,
  // before anything is written.
  int32_t type = t->fields[no].type->type_id;
  for (char* text : {max_text, min_text}) {
    if (!text) continue;
    QVVar src{}, dst{};
    var_write(&src, text, static_cast<uint32_t>(strlen(text)));
    // The converted value is thrown away; the conversion is run for its error alone. Both
    // variables are released by hand on the failing path before the error goes on.
    try {
      convert_data(&src, TYPE_CHAR, &dst, type, -1);
    } catch (const QVEx&) {
      var_release(&src);
      var_release(&dst);
      throw;
    }
    var_release(&src);
    var_release(&dst);
  }
  // A value that was not given travels as a null pointer, which keeps it distinct from a given 0.
  set_attr_stats_by_name(t->db_id, t->obj_id, t->fields[no].name, max_text, min_text, has_rep ? &repeat : nullptr,
                         has_disp ? &disp : nullptr);
  ddl_notify(DDL_TABLE_STATS, t->db_id, t->obj_id, 0);
  // The descriptor is not assigned field by field as in write_cfg but refreshed by this call, so
  // it has to follow the catalog write.
  reget_table_stats(t);
  var_set_bool(result, true);
}

void bldin_set_analyze_scheme(QVVar* args, QVVar* result) {
  var_set_bool(result, false);
  int64_t on;
  if (!present(args, 0) || !present(args, 1) || !int_arg(args, 2, &on)) return;
  Table* t = named_table(args);
  if (!t) return;
  need_right(t, AUTH_ALTER);
  int32_t bits = 0;
  std::string scheme = text_arg(args, 1, true);
  if (astricmp(scheme.c_str(), "ALL") == 0) {
    bits = ANA_TIME | ANA_IMME | ANA_OPTI;
  } else {
    size_t at = 0;
    while (at <= scheme.size()) {
      size_t comma = scheme.find(',', at);
      if (comma == std::string::npos) comma = scheme.size();
      std::string item = scheme.substr(at, comma - at);
      at = comma + 1;
      // Items are compared without trimming, so " IMME" with a leading blank sets no bit, and an
      // unknown word is passed over.
      if (astricmp(item.c_str(), "TIME") == 0) bits |= ANA_TIME;
      else if (astricmp(item.c_str(), "IMME") == 0) bits |= ANA_IMME;
      else if (astricmp(item.c_str(), "OPTI") == 0) bits |= ANA_OPTI;
    }
  }
  // Bits outside the scheme survive. With policy 9 (TIME and MODE_1), switching on "IMME,OPTI"
  // gives 9 | 6 = 15, and switching off "TIME" gives 8.
  int32_t policy = on ? t->ana_policy | bits : t->ana_policy & ~bits;
  write_cfg(t, policy, t->ana_threshold, t->ana_level, t->ana_period);
  var_set_bool(result, true);
}

void bldin_set_analyze_param(QVVar* args, QVVar* result) {
  var_set_bool(result, false);
  Table* t = named_table(args);
  if (!t) return;
  need_right(t, AUTH_ALTER);
  int32_t policy = t->ana_policy, threshold = t->ana_threshold, level = t->ana_level;
  int64_t v;
  if (int_arg(args, 1, &v)) {
    // The group is cleared before one bit is set, so the modes stay exclusive and a number other
    // than 1 or 2 leaves neither. Policy 17 (TIME and MODE_2) with mode 1 becomes 1, then 9. A
    // NULL argument skips the block and keeps the old mode.
    policy &= ~(ANA_MODE_1 | ANA_MODE_2);
    if (v == 1) policy |= ANA_MODE_1;
    else if (v == 2)
      policy |= ANA_MODE_2;
  }
  // Zero is stored as zero and bypasses the clamp; -5 becomes 1 and 250 becomes 100. The level
  // below follows the same rule with 6 as its upper end.
  if (int_arg(args, 2, &v)) threshold = v == 0 ? 0 : clamp(v, 1, 100);
  if (int_arg(args, 3, &v)) level = v == 0 ? 0 : clamp(v, 1, 6);
  write_cfg(t, policy, threshold, level, t->ana_period);
  var_set_bool(result, true);
}

void bldin_set_analyze_optimize(QVVar* args, QVVar* result) {
  var_set_bool(result, false);
  Table* t = named_table(args);
  if (!t) return;
  need_right(t, AUTH_ALTER);
  int32_t policy = t->ana_policy, period = t->ana_period;
  int64_t v;
  // Zero has no special meaning here, unlike the threshold: it is raised to 30.
  if (int_arg(args, 1, &v)) period = clamp(v, 30, 1440);
  if (int_arg(args, 2, &v)) {
    policy &= ~(ANA_OPTIMIZE_1 | ANA_OPTIMIZE_2 | ANA_OPTIMIZE_3);
    if (v == 1) policy |= ANA_OPTIMIZE_1;
    else if (v == 2)
      policy |= ANA_OPTIMIZE_2;
    else if (v == 3)
      policy |= ANA_OPTIMIZE_3;
  }
  write_cfg(t, policy, t->ana_threshold, t->ana_level, period);
  var_set_bool(result, true);
}

void bldin_set_analyze_columns(QVVar* args, QVVar* result) {
  var_set_bool(result, false);
  int64_t flag;
  if (!present(args, 0) || !present(args, 1) || !int_arg(args, 2, &flag)) return;
  char* name;
  Table* t = named_table(args, &name);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  need_right(t, AUTH_ALTER);
  // A flag out of range falls back to 0 and is not clamped, so 7 gives 0 and not 2.
  if (flag < 0 || flag > 2) flag = 0;
  std::vector<int> cols = select_columns(t, text_arg(args, 1, true), false);
  // The descriptor exposes its fields as const; the cast allows the flag to be updated in place,
  // after the catalog row of the same column.
  auto* fields = const_cast<Field*>(t->fields);
  for (int c : cols) {
    set_attr_ana_flag(t->db_id, t->obj_id, c, static_cast<int8_t>(flag));
    fields[c].ana_flag = static_cast<int8_t>(flag);
  }
  // One notification covers the whole selection. Its last argument is 1 here, where write_cfg
  // sends 0.
  ddl_notify(DDL_ANA_CFG, t->db_id, t->obj_id, 1);
  var_set_bool(result, true);
}

namespace {

// A statistics value as CHAR: trailing zero bytes removed, at most 500 bytes.
std::string stat_text(const QVVar& v, int32_t type) { return column_stat_text(v, type); }

}  // namespace

void bldin_get_stat_info(QVVar* args, QVVar* result) {
  char* name;
  Table* t = named_table(args, &name);
  if (!name) return set_null(result);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  need_right(t, AUTH_READ);
  // Lines built through this buffer are cut at 511 bytes. The bounds are appended to out directly,
  // since one of them can take up to 500 bytes by itself.
  char buf[512];
  std::string out = "TABLE(";
  out += t->name;
  out += ") ";
  snprintf(buf, sizeof buf, "TOTAL ROW NUM: %" PRId64 "\r\n", t->record_num);
  out += buf;
  out += "ANALYZE PARAMS: policy=>";
  static const char* const bit_names[] = {"TIME/", "IMME/", "OPTI/", "MODE_1/", "MODE_2/",
                                          "OPTIMIZE_1", "OPTIMIZE_2", "OPTIMIZE_3"};
  // The names stand in bit order, so policy 9 (bits 0 and 3) prints "TIME/MODE_1/".
  for (int b = 0; b < 8; ++b)
    if (t->ana_policy & (1 << b)) out += bit_names[b];
  snprintf(buf, sizeof buf, "  threshold=>%d  level=>%d  period=>%d\r\n", t->ana_threshold, t->ana_level,
           t->ana_period);
  out += buf;
  out += "COLUMNS ATTRIBUTES:\r\n";
  for (int i = 0; i < t->field_num; ++i) {
    const Field& f = t->fields[i];
    if (f.DELETED || f.is_lob || f.is_virtual || f.hidden2 || (t->xls_pid && t->xls_col_no == i)) continue;
    snprintf(buf, sizeof buf, "col_no:%d  col_name:%s  type_name:%s ana_flag:%d  repeat:%g dist:%g", i, f.name,
             f.type_name ? f.type_name : (f.type ? f.type->name : ""), f.ana_flag, f.repet_rate, f.dispersion);
    out += buf;
    int32_t type = f.type ? f.type->type_id : TYPE_CHAR;
    if (var_present(&f.min_val)) out += " min_val:" + stat_text(f.min_val, type);
    if (var_present(&f.max_val)) out += " max_val:" + stat_text(f.max_val, type);
    out += "\r\n";
  }
  // The report is put together in UTF-8 and converted to the session's character set once, at the
  // end.
  set_text_from_utf8(result, out.c_str());
}

void bldin_get_ddl(QVVar* args, QVVar* result) {
  if (!present(args, 0) || !present(args, 1)) return set_null(result);
  char* kind = text_arg(args, 0, true);
  // Only tables have a text here; other kinds leave the result as given.
  if (astricmp(kind, "TABLE") != 0) return;
  char* name;
  // named_table reads argument 0, so the array is shifted by one to make it take the second
  // argument.
  Table* t = named_table(args + 1, &name);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  need_right(t, AUTH_READ);
  QVVar text{};
  set_text_from_utf8(&text, table2sql(t, false));
  // The text is a temporary that str2clob copies into the result's CLOB, so it is released by hand
  // on both the normal and the failing path.
  try {
    str2clob(&text, 0, result);
  } catch (const QVEx&) {
    var_release(&text);
    throw;
  }
  var_release(&text);
}
