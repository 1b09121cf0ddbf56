/*
 * Writes, changes and deletes the catalog rows that describe a table and its columns, and carries
 * out a change of owner and the dropping of a table. The setters share one path: a KeyCell holds
 * the id, rows_of opens an updating scan on a system table, a fresh record receives the changed
 * columns, and the scan writes it over its current row. Dropping has two stages: the overload
 * taking a name settles locks, rights and dependants, then the one taking an ObjInfo clears
 * caches, notifies and deletes the rows. Stores are queued on the delayed-drop list while the rows
 * naming them can still be read.
 */
#include "catalog/cata_tab_ddl.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_db.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_statis.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_synonym.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "catalog/cata_trigger.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/config.h"
#include "server/qv_assert.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/gstore_client.h"
#include "trans/glock.h"
#include "types/auth_check.h"

namespace {

// The right both forms of the drop check ask sys_check_auth for; the altering functions ask for
// AUTH_ALTER instead.
constexpr int32_t kDropRight = 32;
// What scan_get_field_no returns when the table has no column of that name, so callers must test
// for it before using the number.
constexpr int32_t kNoColumn = -100;

void insert_row(Table* t, Record* r) {
  g_row_layer.insert_table_row(t, r, 0);
}

// The rows of a system table with that TABLE_ID (or other id column).
CScan* rows_of(int32_t db, int table, const char* column, KeyCell& key, bool for_update) {
  // The scan is given the address of the caller's cell. Callers declare the cell before the
  // CScanRef, so that it is destroyed after the scan; keep that order.
  return new_cscan(db, sys_tables[table], column, &key.v, for_update);
}

// The other tables whose foreign keys reference the table, each once.
std::vector<int32_t> referencing_tables(int32_t db, int32_t table_id) {
  std::vector<int32_t> out;
  KeyCell rid(table_id);
  CScanRef s(rows_of(db, kSysConstraints, "REF_TABLE_ID", rid, false));
  if (!s->begin()) return out;
  while (s->next()) {
    // Other kinds of constraint rows are passed over; just foreign keys make one table reference
    // another.
    if (get_field_char(s.get(), "CONS_TYPE") != 'F') continue;
    int32_t id = get_field_i4(s.get(), "TABLE_ID");
    // A table may hold several foreign keys to the same target, and one that references itself
    // needs no reload after its own drop. For table 5, foreign-key rows of tables 7, 7, 9 and 5
    // give 7 and 9.
    if (id != table_id && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

// Every store number of a store-list column (native 4-byte numbers; one
// for an unsubdivided partition) to the delayed-drop list.
void delay_drop_column(CScan* s, const char* column) {
  const uint8_t* b = get_field_bin(s, column);
  int32_t len = get_field_len(s, column);
  if (!b) return;
  // Steps through whole 4-byte numbers and ignores a shorter tail: a length of 12 reads offsets 0,
  // 4 and 8, a length of 10 reads 0 and 4.
  for (int32_t i = 0; i + 4 <= len; i += 4) {
    uint32_t g;
    // Copied rather than read through a cast pointer, because the bytes of a binary column need
    // not be aligned for a 4-byte integer.
    memcpy(&g, b + i, 4);
    // Zero stands for no store and must not reach the delayed-drop list.
    if (g) delay_drop_gstores(g);
  }
}

// Deletes the index rows of a table together with their partition and subpartition rows, queueing
// the stores on the way. The outer scan finds the indexes by table, the inner ones find the
// partitions by index id.
void drop_index_rows(int32_t db, int32_t table_id) {
  KeyCell tid(table_id);
  CScanRef s(rows_of(db, kSysIndexes, "TABLE_ID", tid, true));
  if (!s->begin()) return;
  while (s->next()) {
    // Everything needed from the index row is read before it is removed, since the inner scans
    // below still depend on the id and the two partition types.
    int32_t index_id = get_field_i4(s.get(), "INDEX_ID");
    int32_t parti_type = get_field_i4(s.get(), "PARTI_TYPE");
    int32_t subparti_type = get_field_i4(s.get(), "SUBPARTI_TYPE");
    uint32_t gsto = static_cast<uint32_t>(get_field_i4(s.get(), "GSTO_NO"));
    // An unpartitioned index has its one store in this row; the stores of a partitioned one are
    // taken from the GSTO_NOS lists of its partition rows.
    if (!parti_type && gsto) delay_drop_gstores(gsto);
    s->remove();
    KeyCell iid(index_id);
    if (parti_type) {
      CScanRef p(rows_of(db, kSysIdxPartis, "INDEX_ID", iid, true));
      if (p->begin())
        while (p->next()) {
          delay_drop_column(p.get(), "GSTO_NOS");
          p->remove();
        }
    }
    // Just the rows go here. No store is queued from them, as the partition rows above have
    // already handed over their lists.
    if (subparti_type) {
      CScanRef p(rows_of(db, kSysIdxSubpartis, "INDEX_ID", iid, true));
      if (p->begin())
        while (p->next()) p->remove();
    }
  }
}

// Deletes the column rows of a table along with what hangs on a column: the serial behind it and
// its dependency on a domain.
void drop_column_rows(int32_t db, int32_t table_id) {
  KeyCell tid(table_id);
  CScanRef s(rows_of(db, kSysColumns, "TABLE_ID", tid, true));
  if (!s->begin()) return;
  while (s->next()) {
    int32_t serial = get_field_i4(s.get(), "SERIAL_ID");
    if (serial > 0) cata_drop_serial(db, serial);
    // A column's dependency is filed under an id made of the table id shifted left by ten bits
    // with the column number in the low bits: table 5, column 3 gives 5 * 1024 + 3 = 5123. Whoever
    // registers the dependency must build the same id. The shift is done unsigned to avoid signed
    // overflow.
    if (get_field_i4(s.get(), "DOMAIN_ID") > 0)
      remove_depend(db, static_cast<int32_t>((static_cast<uint32_t>(table_id) << 10) |
                                             static_cast<uint32_t>(get_field_i4(s.get(), "COL_NO"))));
    s->remove();
  }
}

}  // namespace

// Gives code outside this unit access to the helper, which has internal linkage.
void delay_drop_store_column(CScan* s, const char* column) { delay_drop_column(s, column); }

// Registers a new table in two places: the object row through reg_obj_info, then the SYS_TABLES
// row built here. Columns, partitions and constraints have rows of their own and are not written
// by this call. The name must not be null.
void reg_table(const TableReg& d) {
  QV_ASSERT(d.name);
  reg_obj_info(d.db, d.owner, d.schema, d.id, d.name, OBJ_TABLE, d.is_sys);
  Table* t = sys_tables[kSysTables];
  Record* r = new_cata_record(t);
  set_field_i4(r, t, "DB_ID", d.db);
  set_field_i4(r, t, "USER_ID", d.owner);
  set_field_i4(r, t, "SCHEMA_ID", d.schema);
  set_field_i4(r, t, "TABLE_ID", d.id);
  set_field_str(r, t, "TABLE_NAME", d.name);
  set_field_i4(r, t, "TABLE_TYPE", d.table_type);
  set_field_i4(r, t, "TEMP_TYPE", d.temp_type);
  set_field_i4(r, t, "FIELD_NUM", d.field_num);
  set_field_i4(r, t, "PARTI_TYPE", d.parti_type);
  set_field_i4(r, t, "PARTI_NUM", d.parti_num);
  set_field_str(r, t, "PARTI_KEY", d.parti_key);
  set_field_i4(r, t, "SUBPARTI_TYPE", d.subparti_type);
  set_field_i4(r, t, "SUBPARTI_NUM", d.subparti_num);
  set_field_str(r, t, "SUBPARTI_KEY", d.subparti_key);
  set_field_i4(r, t, "AUTO_PARTI_TYPE", d.auto_parti_type);
  // Span and number mean something just for automatic partitioning; for other tables the two
  // columns are left unset in the new row.
  if (d.auto_parti_type) {
    set_field_i4(r, t, "AUTO_PARTI_SPAN", d.auto_parti_span);
    set_field_i4(r, t, "AUTO_PARTI_NO", d.auto_parti_no);
  }
  set_field_i4(r, t, "GSTO_NO", static_cast<int32_t>(d.gsto_no));
  set_field_i4(r, t, "COPY_NUM", d.copy_num);
  set_field_i8(r, t, "RECORD_NUM", 0);
  // A new table is analysed at the daily analysis time.
  set_field_i4(r, t, "ANA_POLICY", d.is_sys ? 0 : ANA_DAILY);
  set_field_i4(r, t, "PCTFREE", d.pctfree);
  set_field_i4(r, t, "HOTSPOT_NUM", d.hotspot_num);
  set_field_bool(r, t, "ONLINE", d.online);
  set_field_bool(r, t, "IS_SYS", d.is_sys);
  set_field_bool(r, t, "VALID", true);
  set_field_i4(r, t, "ACL_MASK", d.acl_mask);
  set_field_bool(r, t, "ON_COMMIT_DEL", d.on_commit_del);
  insert_row(t, r);
}

// Inserts one column row. The result is true on every return, so a caller learns of a failure
// through a raised error and not through the value.
bool reg_attr(int32_t db, int32_t table_id, const char* name, int32_t col_no, int32_t domain_id,
              const char* type_name, int32_t scale, bool varying, bool not_null, bool is_serial,
              int32_t serial_id, char ts_letter, const char* collator, const char* def_val,
              const char* comments) {
  Table* t = sys_tables[kSysColumns];
  Record* r = new_cata_record(t);
  // Makes a string of the single letter for set_field_str; a letter of 0 becomes an empty string.
  char letter[2] = {ts_letter, 0};
  set_field_i4(r, t, "DB_ID", db);
  set_field_i4(r, t, "TABLE_ID", table_id);
  set_field_str(r, t, "COL_NAME", name);
  set_field_i4(r, t, "COL_NO", col_no);
  set_field_i4(r, t, "DOMAIN_ID", domain_id);
  set_field_str(r, t, "TYPE_NAME", type_name);
  set_field_i4(r, t, "SCALE", scale);
  set_field_bool(r, t, "VARYING", varying);
  set_field_bool(r, t, "NOT_NULL", not_null);
  set_field_bool(r, t, "IS_SERIAL", is_serial);
  set_field_i4(r, t, "SERIAL_ID", serial_id);
  set_field_str(r, t, "TIMESTAMP_T", letter);
  // Absent optional values are left out of the record, and an empty comment counts as absent.
  if (collator) set_field_str(r, t, "COLLATOR", collator);
  if (def_val) set_field_str(r, t, "DEF_VAL", def_val);
  if (comments && *comments) set_field_dbstr(r, t, "COMMENTS", comments);
  insert_row(t, r);
  return true;
}

// Rewrites the definition of an existing column, found by table and number, including its name. A
// missing row is no error: the result is true and nothing is written.
bool alt_attr(int32_t db, int32_t table_id, const char* name, int32_t col_no, int32_t domain_id,
              const char* type_name, int32_t scale, bool varying, bool not_null, bool is_serial,
              int32_t serial_id, char ts_letter, const char* collator, const char* def_val) {
  KeyCell tid(table_id), cno(col_no);
  CScanRef s(rows_of(db, kSysColumns, "TABLE_ID", tid, true));
  s->add_key("COL_NO", &cno.v);
  if (!s->begin() || !s->next()) return true;
  // The old serial is dropped whatever the new definition says. A caller that keeps the column
  // serial must therefore pass the id of another serial, because the old id no longer exists after
  // this step.
  if (get_field_bool(s.get(), "IS_SERIAL")) {
    int32_t old = get_field_i4(s.get(), "SERIAL_ID");
    if (old > 0) cata_drop_serial(db, old);
  }
  Table* t = s->table;
  Record* r = new_cata_record(t);
  char letter[2] = {ts_letter, 0};
  set_field_str(r, t, "COL_NAME", name);
  set_field_str(r, t, "TYPE_NAME", type_name);
  set_field_i4(r, t, "DOMAIN_ID", domain_id);
  set_field_i4(r, t, "SCALE", scale);
  set_field_bool(r, t, "VARYING", varying);
  set_field_bool(r, t, "NOT_NULL", not_null);
  set_field_bool(r, t, "IS_SERIAL", is_serial);
  set_field_i4(r, t, "SERIAL_ID", serial_id);
  set_field_str(r, t, "TIMESTAMP_T", letter);
  // Collator and default are handed over even when null, unlike in reg_attr: here a row already
  // exists, and its former values must not simply stay because the new definition has none.
  set_field_str(r, t, "COLLATOR", collator);
  set_field_str(r, t, "DEF_VAL", def_val);
  s->update(r);
  return true;
}

// Shortcut for callers that know just the two rates; the other members of the row keep the
// defaults of ColumnStatsRow.
void set_attr_stats(int32_t db, int32_t table_id, int32_t col_no, double repet_rate, double dispersion) {
  ColumnStatsRow st;
  st.repet_rate = repet_rate;
  st.dispersion = dispersion;
  set_column_stats(db, table_id, col_no, st);
}

// Stores the statistics of one column. The two rates are written on each call, the extremes and
// the histogram on request; a missing column row is ignored.
void set_column_stats(int32_t db, int32_t table_id, int32_t col_no, const ColumnStatsRow& st) {
  KeyCell tid(table_id), cno(col_no);
  CScanRef s(rows_of(db, kSysColumns, "TABLE_ID", tid, true));
  s->add_key("COL_NO", &cno.v);
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(s->table);
  set_field_r8(r, s->table, "REPET_RATE", st.repet_rate);
  set_field_r8(r, s->table, "DISPERSION", st.dispersion);
  // Without set_values the stored extremes and histogram stay as they are, so refreshing the rates
  // alone does not wipe them.
  if (st.set_values) {
    set_field_str(r, s->table, "MAX_VAL", st.max_val);
    set_field_str(r, s->table, "MIN_VAL", st.min_val);
    set_field_clob(r, s->table, "HISTOGRAM", st.histogram);
  }
  s->update(r);
}

// Sets chosen statistics of a column found by name. A null argument leaves its column alone; the
// rates come as pointers so that a given 0.0 can be told from a rate that was not given.
void set_attr_stats_by_name(int32_t db, int32_t table_id, const char* col_name, const char* max_val,
                            const char* min_val, const double* repet_rate, const double* dispersion) {
  KeyCell tid(table_id);
  CScanRef s(rows_of(db, kSysColumns, "TABLE_ID", tid, true));
  if (!s->begin()) return;
  while (s->next()) {
    const char* name = get_field_str(s.get(), "COL_NAME");
    // The comparison is exact, byte for byte, and not cata_name_eq, so col_name must be spelled as
    // it is stored.
    if (!name || strcmp(name, col_name) != 0) continue;
    Record* r = new_cata_record(s->table);
    if (max_val) set_field_str(r, s->table, "MAX_VAL", max_val);
    if (min_val) set_field_str(r, s->table, "MIN_VAL", min_val);
    if (repet_rate) set_field_r8(r, s->table, "REPET_RATE", *repet_rate);
    if (dispersion) set_field_r8(r, s->table, "DISPERSION", *dispersion);
    s->update(r);
    return;
  }
}

void set_attr_ana_flag(int32_t db, int32_t table_id, int32_t col_no, int8_t flag) {
  KeyCell tid(table_id), cno(col_no);
  CScanRef s(rows_of(db, kSysColumns, "TABLE_ID", tid, true));
  s->add_key("COL_NO", &cno.v);
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(s->table);
  set_field_i1(r, s->table, "ANA_FLAG", flag);
  s->update(r);
}

// Clears the link in the column row alone. The column's dependency record is not touched, and
// drop_column_rows passes over it once DOMAIN_ID is 0, so its removal is up to the caller.
void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no) {
  KeyCell tid(table_id), cno(col_no);
  CScanRef s(rows_of(db, kSysColumns, "TABLE_ID", tid, true));
  s->add_key("COL_NO", &cno.v);
  if (!s->begin()) return;
  while (s->next()) {
    Record* r = new_cata_record(s->table);
    set_field_i4(r, s->table, "DOMAIN_ID", 0);
    s->update(r);
  }
}

// Changes the name in the column row and nowhere else. Partition keys are renamed by
// rename_parti_key_col and constraint texts by update_cons_col_name, so renaming a column takes
// these calls too.
void set_attr_name(int32_t db, int32_t table_id, int32_t col_no, const char* name) {
  KeyCell tid(table_id), cno(col_no);
  CScanRef s(rows_of(db, kSysColumns, "TABLE_ID", tid, true));
  s->add_key("COL_NO", &cno.v);
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(s->table);
  set_field_str(r, s->table, "COL_NAME", name);
  s->update(r);
}

// Renames a column inside the partition and subpartition key texts of the table's row. The texts
// are quoted name lists like those of keys, hence replace_pk_str: renaming REGION to AREA turns
// "ID","REGION" into "ID","AREA".
void rename_parti_key_col(int32_t db, int32_t table_id, const char* old_name, const char* new_name) {
  KeyCell tid(table_id);
  CScanRef s(rows_of(db, kSysTables, "TABLE_ID", tid, true));
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(s->table);
  bool changed = false;
  for (const char* col : {"PARTI_KEY", "SUBPARTI_KEY"}) {
    char* now = get_field_str(s.get(), col);
    if (!now) continue;
    char* next = replace_pk_str(now, old_name, new_name);
    // replace_pk_str returns a new text even when the name does not occur, so comparing the two
    // texts is what tells whether the key names the column.
    if (strcmp(now, next) != 0) {
      set_field_str(r, s->table, col, next);
      changed = true;
    }
    mc_free(next);
    mc_free(now);
  }
  // One update covers both keys, and a table whose keys do not name the column keeps its row
  // unwritten.
  if (changed) s->update(r);
}

// The name is stored twice, in SYS_TABLES and in SYS_OBJECTS, and both must agree because name
// lookups and table scans read different rows. The table id serves as the object id. Cached
// entries under the old name are not removed here.
void set_table_name(int32_t db, int32_t table_id, const char* name) {
  KeyCell tid(table_id);
  {
    CScanRef s(rows_of(db, kSysTables, "TABLE_ID", tid, true));
    if (s->begin() && s->next()) {
      Record* r = new_cata_record(s->table);
      set_field_str(r, s->table, "TABLE_NAME", name);
      s->update(r);
    }
  }
  CScanRef s(rows_of(db, kSysObjects, "OBJ_ID", tid, true));
  if (s->begin() && s->next()) {
    Record* r = new_cata_record(s->table);
    set_field_str(r, s->table, "OBJ_NAME", name);
    s->update(r);
  }
}

// Stores the number of columns. A count below 1 asks for it to be worked out from the rows of
// SYS_COLUMNS, so column rows must be added or removed before such a call.
void set_table_field_num(int32_t db, int32_t table_id, int32_t count) {
  KeyCell tid(table_id);
  if (count < 1) {
    count = 0;
    CScanRef s(rows_of(db, kSysColumns, "TABLE_ID", tid, false));
    if (s->begin())
      while (s->next()) count++;
  }
  CScanRef s(rows_of(db, kSysTables, "TABLE_ID", tid, true));
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(s->table);
  set_field_i4(r, s->table, "FIELD_NUM", count);
  s->update(r);
}

void set_table_ana_cfg(int32_t db, int32_t table_id, int32_t policy, int32_t threshold, int32_t level,
                       int32_t period) {
  KeyCell tid(table_id);
  CScanRef s(rows_of(db, kSysTables, "TABLE_ID", tid, true));
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(s->table);
  set_field_i4(r, s->table, "ANA_POLICY", policy);
  set_field_i4(r, s->table, "ANA_THRESHOLD", threshold);
  set_field_i4(r, s->table, "ANA_LEVEL", level);
  set_field_i4(r, s->table, "ANA_PERIOD", period);
  s->update(r);
}

// Adds or takes away bits of the mask and leaves the others. With a stored mask of 6 and bits 3,
// setting gives 7 and clearing gives 4.
void set_table_acl(int32_t db, int32_t table_id, bool set, int32_t bits) {
  KeyCell tid(table_id);
  CScanRef s(rows_of(db, kSysTables, "TABLE_ID", tid, true));
  if (!s->begin() || !s->next()) return;
  int32_t mask = get_field_i4(s.get(), "ACL_MASK");
  Record* r = new_cata_record(s->table);
  set_field_i4(r, s->table, "ACL_MASK", set ? mask | bits : mask & ~bits);
  s->update(r);
}

namespace {

// The common entry check of the setters that take a name: it raises when the name is no table,
// then when the session's user may not alter it. Schema 0 leaves finding the schema to the lookup,
// so callers go on with the ids and name in the result.
ObjInfo table_to_alter(int32_t db, const char* name) {
  ObjInfo info = get_obj_info(db, 0, name);
  if (info.obj_type != OBJ_TABLE) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name ? name : "");
  if (!sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  return info;
}

}  // namespace

void set_table_online(int32_t db, const char* name, bool online) {
  ObjInfo info = table_to_alter(db, name);
  // The row is found by the resolved name together with its schema, as tables in different schemas
  // may share a name.
  KeyCell tname(info.name), sid(info.schema_id);
  CScanRef s(rows_of(db, kSysTables, "TABLE_NAME", tname, true));
  s->add_key("SCHEMA_ID", &sid.v);
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(s->table);
  set_field_bool(r, s->table, "ONLINE", online);
  s->update(r);
}

// Switches one partition on or off. The first partition whose name matches under the catalog rule
// is updated and ends the call.
void set_parti_online(int32_t db, const char* name, const char* partition, bool online) {
  ObjInfo info = table_to_alter(db, name);
  KeyCell tid(info.obj_id);
  CScanRef s(rows_of(db, kSysPartis, "TABLE_ID", tid, true));
  if (s->begin())
    while (s->next()) {
      const char* pn = get_field_str(s.get(), "PARTI_NAME");
      if (!pn || !partition || !cata_name_eq(pn, partition)) continue;
      Record* r = new_cata_record(s->table);
      set_field_bool(r, s->table, "ONLINE", online);
      s->update(r);
      return;
    }
  // Reached when no partition matched, including when the table has none or the given name is
  // null.
  qv_raise(ERR_ERROR, err::PART_EXIST, partition ? partition : "");
}

void set_slow_modify(int32_t db, const char* name, bool on) {
  // The audit step comes before the lookup and the rights check, so it also runs for an attempt
  // that is then refused.
  audit_step(AUDIT_TABLE, 0, 0, name, OBJ_TABLE, 26);
  ObjInfo info = table_to_alter(db, name);
  KeyCell tid(info.obj_id);
  CScanRef s(rows_of(db, kSysTables, "TABLE_ID", tid, true));
  if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  Record* r = new_cata_record(s->table);
  set_field_bool(r, s->table, "SLOW_MODIFY", on);
  s->update(r);
}

// Moves a table into the schema that belongs to the new owner. The user, the schema and a clash of
// names are checked before the table's rows change; then the table, object and synonym rows are
// rewritten, the cache entries removed and the access rights passed on.
bool chg_table_owner(int32_t db, const char* name, const char* owner) {
  int32_t owner_id = get_user_id(db, owner);
  if (owner_id < 1) qv_raise(ERR_ERROR, err::USER_NO_EXIST, owner ? owner : "");
  int32_t target = get_schema_id(db, owner);
  if (target < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, owner);
  // The owner's schema id can be known before the schema itself exists, so it is created on first
  // need.
  if (!schema_exists(db, target)) create_schema(db, owner, target, true, false, nullptr);
  const char* table_part = name ? name : "";
  if (const char* dot = strchr(table_part, '.')) {
    // One full stop separates schema and table: "A.T" leaves "T". A second one raises, with the
    // part before the first as the text, so "A.B.C" reports "A".
    if (strchr(dot + 1, '.')) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, std::string(table_part, dot).c_str());
    table_part = dot + 1;
  }
  // Checked in the target schema with the bare name, before anything moves, because afterwards two
  // tables there would share one name. A table already in that schema is refused here as well.
  if (get_obj_info(db, target, table_part).obj_type == OBJ_TABLE)
    qv_raise(ERR_ERROR, err::OWNER_HAS_TABLE, owner, table_part);
  ObjInfo info = get_obj_info(db, 0, name);
  if (info.obj_type != OBJ_TABLE) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name ? name : "");

  // Finds a row by the old schema and name and gives it the new owner and schema. Both calls rely
  // on info still holding the values from before the move.
  auto move = [&](int table, const char* name_col) {
    KeyCell n(info.name), sid(info.schema_id);
    CScanRef s(rows_of(db, table, name_col, n, true));
    s->add_key("SCHEMA_ID", &sid.v);
    if (!s->begin() || !s->next()) return;
    Record* r = new_cata_record(s->table);
    set_field_i4(r, s->table, "USER_ID", owner_id);
    set_field_i4(r, s->table, "SCHEMA_ID", target);
    s->update(r);
  };
  move(kSysTables, "TABLE_NAME");
  move(kSysObjects, "OBJ_NAME");
  // The entry is cached under the old schema, so it is removed by that key; the next open then
  // reads the new owner and schema.
  cache_remove_obj(db, info.schema_id, info.name);
  {
    // Synonyms name their target by schema and name, so they would point at nothing once the table
    // has moved. Each is redirected, and its cached copy removed.
    KeyCell n(info.name), sid(info.schema_id);
    CScanRef s(rows_of(db, kSysSynonyms, "TARG_NAME", n, true));
    s->add_key("TARG_SCHE_ID", &sid.v);
    if (s->begin())
      while (s->next()) {
        int32_t syn = get_field_i4(s.get(), "SYNO_ID");
        Record* r = new_cata_record(s->table);
        set_field_i4(r, s->table, "TARG_SCHE_ID", target);
        s->update(r);
        cache_remove_synonym(db, syn);
      }
  }
  acl_chg_obj_owner(db, info.owner_id, owner_id, info.obj_id, OBJ_TABLE);
  return true;
}

// Builds "schema.table" in curr_mem(), or returns null when the table has no row. If the schema
// name cannot be found the text still begins with the full stop.
char* get_table_name(int32_t db, int32_t table_id) {
  KeyCell tid(table_id);
  CScanRef s(rows_of(db, kSysTables, "TABLE_ID", tid, false));
  if (!s->begin() || !s->next()) return nullptr;
  char* table = get_field_str(s.get(), "TABLE_NAME");
  char* schema = get_schema_name(db, get_field_i4(s.get(), "SCHEMA_ID"));
  size_t sl = schema ? strlen(schema) : 0, tl = table ? strlen(table) : 0;
  // Two bytes more than the names: one for the full stop, one for the end. "HR" and "EMP" take 2 +
  // 3 + 2 = 7.
  auto* out = static_cast<char*>(mc_alloc(curr_mem(), sl + tl + 2));
  if (sl) memcpy(out, schema, sl);
  out[sl] = '.';
  if (tl) memcpy(out + sl + 1, table, tl);
  out[sl + tl + 1] = 0;
  return out;
}

// Reads a column's number from the catalog rows, without opening the table.
int32_t scan_get_field_no(int32_t db, int32_t table_id, const char* name) {
  if (!sys_tables[kSysColumns]) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, "SYS_COLUMNS");
  KeyCell tid(table_id), col(name);
  CScanRef s(rows_of(db, kSysColumns, "TABLE_ID", tid, false));
  s->add_key("COL_NAME", &col.v);
  if (!s->begin() || !s->next()) return kNoColumn;
  return get_field_i4(s.get(), "COL_NO");
}

// Lists the tables this table's foreign keys point to, the opposite direction of
// referencing_tables. There is one cell per key, so a table referenced by two keys appears twice
// and a self-reference is included; without foreign keys the list is null.
List* get_ref_tab_oids(int32_t db, int32_t table_id) {
  KeyCell tid(table_id);
  CScanRef s(rows_of(db, kSysConstraints, "TABLE_ID", tid, false));
  List* out = nullptr;
  if (!s->begin()) return nullptr;
  while (s->next())
    if (get_field_char(s.get(), "CONS_TYPE") == 'F') {
      // The cell is appended empty and then filled, as the list carries a number here and not a
      // pointer.
      out = lappend(out, nullptr);
      out->last->datum.lval = get_field_i4(s.get(), "REF_TABLE_ID");
    }
  return out;
}

// Drops a table already resolved and cleared for dropping; rights are not checked here. The order
// matters: refuse a table in use, deal with dependants, drop cached descriptors, then delete the
// rows, reading from each what later steps need.
void drop_table(int32_t db, const ObjInfo& info) {
  const int32_t id = info.obj_id;
  const char* name = info.name ? info.name : "";
  if (using_table(db, id)) qv_raise(ERR_ERROR, err::TABLE_IN_USE, name);
  invalidate_depend_objs(db, OBJ_TABLE, id, g_ddl_timeout, true, true);
  ddl_notify(DDL_DROP_OBJ, db, id, 0);
  if (auto* t = static_cast<Table*>(cache_get_obj(db, id))) close_table(t, 0);

  // Must come before remove_constraints, which deletes the very foreign-key rows this list is read
  // from.
  std::vector<int32_t> referencing = referencing_tables(db, id);
  remove_constraints(db, id);
  // Their descriptors still hold the foreign keys just removed, whose
  // checks would refuse every row: they load again without them. The other
  // nodes are told to drop theirs (not DDL_CLOSE_OBJ, the notice of the
  // DDL layer's close_cached_table, on which they load the table again at
  // once): a load while this drop is still under way could read the foreign
  // key and open the dropped table again, back into the cache it was just
  // taken out of.
  for (int32_t r : referencing) {
    auto* o = static_cast<QVDBObj*>(cache_get_obj(db, r));
    if (o && o->obj_type == OBJ_TABLE) close_table(static_cast<Table*>(o), 0);
    ddl_notify(DDL_DROP_OBJ, db, r, 0);
  }
  drop_synonym_of(db, info.schema_id, name);
  del_obj_audits(db, id);
  remove_depend(db, id);
  remove_depended(db, id);

  KeyCell tid(id);
  // Kept outside the block because the SYS_TABLES row they come from is gone by the time the
  // partition scans need them.
  int32_t parti_type, subparti_type;
  {
    KeyCell sid(info.schema_id);
    CScanRef s(rows_of(db, kSysTables, "TABLE_ID", tid, true));
    s->add_key("SCHEMA_ID", &sid.v);
    if (!s->begin() || !s->next()) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
    int32_t table_type = get_field_i4(s.get(), "TABLE_TYPE");
    parti_type = get_field_i4(s.get(), "PARTI_TYPE");
    subparti_type = get_field_i4(s.get(), "SUBPARTI_TYPE");
    if (get_field_i4(s.get(), "AUTO_PARTI_TYPE")) {
      // Waits until no loader or partition extension holds the table.
      uint64_t access = (uint64_t{0xC} << 60) | (uint64_t{static_cast<uint32_t>(db)} << 32) | static_cast<uint32_t>(id);
      // The lock id has 0xC in its top four bits, the database from bit 32 and the table in the
      // low 32 bits: database 1, table 5 gives 0xC000000100000005. It must match the id the
      // loaders use. The lock is released at once, as waiting for it is its whole purpose.
      glock(access, LOCK_X, -1);
      gunlock(access, LOCK_X);
    }
    // Just an unpartitioned table of type 0 has its store queued from this row; the stores of
    // partitions come from SYS_PARTIS below.
    if (table_type == 0 && parti_type == 0)
      if (uint32_t g = static_cast<uint32_t>(get_field_i4(s.get(), "GSTO_NO"))) delay_drop_gstores(g);
    // For this kind the descriptor sits in the cache of temporary tables, so it is taken out there
    // and freed separately from the close above.
    if (get_field_i4(s.get(), "TEMP_TYPE") == 2) free_table(static_cast<Table*>(cache_remove_temp_tab(db, id)));
    s->remove();
  }
  if (parti_type) {
    CScanRef s(rows_of(db, kSysPartis, "TABLE_ID", tid, true));
    if (s->begin())
      while (s->next()) {
        delay_drop_column(s.get(), "GSTO_NOS");
        s->remove();
      }
  }
  // As with indexes, the stores were queued from the partition rows, so these rows are simply
  // removed.
  if (subparti_type) {
    CScanRef s(rows_of(db, kSysSubpartis, "TABLE_ID", tid, true));
    if (s->begin())
      while (s->next()) s->remove();
  }
  {
    // Large-object columns keep stores of their own, listed apart from those of the table, and
    // they are queued for partitioned and unpartitioned tables alike.
    CScanRef s(rows_of(db, kSysLobs, "TABLE_ID", tid, true));
    if (s->begin())
      while (s->next()) {
        delay_drop_column(s.get(), "LOB_GSTOS");
        s->remove();
      }
  }
  drop_index_rows(db, id);
  drop_column_rows(db, id);
  delete_trig_defines(db, id);
  remove_acls(db, id, OBJ_TABLE);
  delete_obj_info(db, id);
  unreg_statis(db, id);
}

// Table::tab_kind of a table kept in an operating-system file.
constexpr int32_t kFileTableKind = 2;

// Drops a table by name. The level sets how much is checked: 0 asks for the drop right and refuses
// a table with dependants, 1 asks for the right alone, higher levels skip both. Temporary tables
// are looked up first and so hide a permanent table of the same name.
void drop_table(int32_t db, const char* name, int level) {
  if (Table* t = get_temp_table(name)) {
    if (t->tab_kind == kFileTableKind && t->temp_type == 1) {
      // An external table every session sees: its readers hold its lock
      // until their transactions end, and the descriptor goes after them.
      t = open_table(db, name, LOCK_X, -1);
      // Opening may have waited for other sessions, and the name may mean something else by then,
      // so the descriptor is tested again before it is closed.
      if (!t || t->tab_kind != kFileTableKind || t->temp_type != 1) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
      if (level <= 1 && t->owner_id != curr_thd()->user_id &&
          !sys_check_auth(db, curr_thd()->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, kDropRight))
        qv_raise(ERR_ERROR, err::NO_AUTH);
      close_table(t, 0);
      return;
    }
    // A statement still works with this descriptor, and closing it would free memory under that
    // statement.
    if (t->stmt_refs > 0) qv_raise(ERR_ERROR, err::TABLE_IN_USE, name);
    // Such a table lives in its descriptor alone, so closing it is the whole drop and the catalog
    // is left untouched.
    if (t->temp_type == 1) {
      close_table(t, 0);
      return;
    }
    // Other temporary tables also have catalog rows. After the check the descriptor is closed and
    // control falls through to the path for permanent tables, which looks the name up afresh; t
    // must not be used beyond this block.
    glock(namespace_lock_id(db), LOCK_X, -1);
    if (level <= 1 && !sys_check_auth(db, curr_thd()->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE,
                                      kDropRight))
      qv_raise(ERR_ERROR, err::NO_AUTH);
    close_table(t, 0);
  }
  // Taken before the lookup, so that the name cannot be given to another table between finding its
  // id and deleting the rows. It is not released in this function.
  glock(namespace_lock_id(db), LOCK_X, -1);
  ObjInfo info = get_obj_info(db, 0, name);
  if (info.obj_type != OBJ_TABLE) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name ? name : "");
  if (info.is_sys) qv_raise(ERR_ERROR, err::SYS_OBJ_CHANGE, obj_type_name(OBJ_TABLE), name);
  if (level <= 1 &&
      !sys_check_auth(db, curr_thd()->user_id, info.obj_id, info.schema_id, info.owner_id, OBJ_TABLE, kDropRight))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  // At level 1 and above dependants do not stop the drop; the other overload invalidates them.
  if (level == 0 && check_depend(db, info.obj_id)) qv_raise(ERR_ERROR, err::TAB_DEPEND, name);
  drop_table(db, info);
}
