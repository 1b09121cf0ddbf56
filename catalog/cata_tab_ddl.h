// Catalog changes of tables: the registry and SYS_TABLES rows of a new
// table, its SYS_COLUMNS rows, single settings of a SYS_TABLES row, look-ups
// by table id that read the rows without opening the table, and DROP TABLE
// with everything the catalog holds about the table. Rows are written
// through the catalog scan and the row layer in the caller's transaction and
// undone with it; only the drop touches cached descriptors.
#pragma once

#include <cstdint>

#include "catalog/cata_cache.h"

struct List;

// What a SYS_TABLES row of a new table holds. The stores are the caller's
// (0: none, as for a partitioned table).
struct TableReg {
  int32_t db = 0;
  int32_t owner = 0;
  int32_t schema = 0;
  int32_t id = 0;
  const char* name = nullptr;
  int32_t table_type = 0;  // 0 heap
  int32_t temp_type = 0;
  int32_t field_num = 0;
  int32_t parti_type = 0;
  int32_t parti_num = 0;
  const char* parti_key = nullptr;
  int32_t subparti_type = 0;
  int32_t subparti_num = 0;
  const char* subparti_key = nullptr;
  int32_t auto_parti_type = 0;  // interval unit (1 year .. 4 hour), 0 none
  int32_t auto_parti_span = 0;  // units per interval
  int32_t auto_parti_no = 0;    // the last partition of the definition
  uint32_t gsto_no = 0;
  int32_t copy_num = 1;
  int32_t pctfree = 10;
  int32_t hotspot_num = 1;
  int32_t acl_mask = 15;  // update 2, insert 4, delete 8 allowed
  bool online = true;
  bool is_sys = false;
  bool on_commit_del = false;  // global temporary: rows emptied at transaction end
};
// The SYS_OBJECTS row (type 5) and the SYS_TABLES row of a new table.
void reg_table(const TableReg& t);
// Queues every store number of the current row's store-list column (4-byte
// numbers; 0 skipped) for the drop after the commit, marked for drop so that
// a committed drop cut short by a crash is finished at start-up.
class CScan;
void delay_drop_store_column(CScan* s, const char* column);

// ---- Column rows. The letter of time stamps is stored as a one-character
// text; a null collator or default, or a null or empty comment, is not
// written. Always true.
bool reg_attr(int32_t db, int32_t table_id, const char* name, int32_t col_no, int32_t domain_id,
              const char* type_name, int32_t scale, bool varying, bool not_null, bool is_serial,
              int32_t serial_id, char ts_letter, const char* collator, const char* def_val,
              const char* comments);
// Rewrites the column row (table id, column number): name, type, domain,
// scale, flags, serial, time-stamp letter, collator and default (null
// clears them); statistics, DELETED, IS_VIRTUAL and COMMENTS stay. A serial
// column's old sequence is dropped first. Nothing without a row; true.
bool alt_attr(int32_t db, int32_t table_id, const char* name, int32_t col_no, int32_t domain_id,
              const char* type_name, int32_t scale, bool varying, bool not_null, bool is_serial,
              int32_t serial_id, char ts_letter, const char* collator, const char* def_val);
// REPET_RATE and DISPERSION of the column row (table id, column number);
// nothing without a row.
void set_attr_stats(int32_t db, int32_t table_id, int32_t col_no, double repet_rate, double dispersion);
// Statistics set by hand on the first column row (table id, COL_NAME as
// given): MAX_VAL and MIN_VAL (texts), REPET_RATE and DISPERSION, each only
// when its pointer is not null; nothing without a row.
void set_attr_stats_by_name(int32_t db, int32_t table_id, const char* col_name, const char* max_val,
                            const char* min_val, const double* repet_rate, const double* dispersion);
// ANA_FLAG of the column row (table id, column number); nothing without a row.
void set_attr_ana_flag(int32_t db, int32_t table_id, int32_t col_no, int8_t flag);
// DOMAIN_ID 0 in every row of the column.
void clr_attr_domain_id(int32_t db, int32_t table_id, int32_t col_no);
// COL_NAME of the column row (table id, column number); nothing without a row.
void set_attr_name(int32_t db, int32_t table_id, int32_t col_no, const char* name);
// PARTI_KEY and SUBPARTI_KEY of the table's SYS_TABLES row with column
// old_name renamed (replace_pk_str); keys that do not name it stay.
void rename_parti_key_col(int32_t db, int32_t table_id, const char* old_name, const char* new_name);

// ---- Settings of the table's SYS_TABLES row; a missing row changes nothing.
// TABLE_NAME, then OBJ_NAME of the registry row.
void set_table_name(int32_t db, int32_t table_id, const char* name);
// FIELD_NUM; a count below 1 becomes the number of the table's column rows,
// dropped columns included.
void set_table_field_num(int32_t db, int32_t table_id, int32_t count);
// The analysis settings ANA_POLICY, ANA_THRESHOLD, ANA_LEVEL and ANA_PERIOD.
void set_table_ana_cfg(int32_t db, int32_t table_id, int32_t policy, int32_t threshold, int32_t level,
                       int32_t period);
// ACL_MASK | bits when set, ACL_MASK & ~bits otherwise.
void set_table_acl(int32_t db, int32_t table_id, bool set, int32_t bits);

// ONLINE / SLOW_MODIFY of the named table (plain or schema-qualified):
// 191 when the name is no table, 168 without the ALTER right; the slow-modify
// form also raises 191 when the table row is missing.
void set_table_online(int32_t db, const char* name, bool online);
void set_slow_modify(int32_t db, const char* name, bool on);
// ONLINE of the named table's partition (partition names compared by the
// catalog's case rule): 191 and 168 as set_table_online, 321 when the table
// has no partition of that name.
void set_parti_online(int32_t db, const char* name, const char* partition, bool online);
// Moves the table to the user named owner and the schema of that name
// (created when missing): 158 unknown user, 280 no schema id, 279 for a
// second ".", 929 when that schema already has a table of the name, 191 when
// the name is no table. Synonyms on the table follow it. True.
bool chg_table_owner(int32_t db, const char* name, const char* owner);

// ---- Look-ups by id.
// "schema.table" in curr_mem(); null without a SYS_TABLES row.
char* get_table_name(int32_t db, int32_t table_id);
// COL_NO of the first column row of that name (dropped columns too), or
// -100. Raises 191 naming SYS_COLUMNS before the system tables are open.
int32_t scan_get_field_no(int32_t db, int32_t table_id, const char* name);
// REF_TABLE_ID (64-bit cells, curr_mem()) of each foreign key of the table,
// in scan order; null when it has none.
List* get_ref_tab_oids(int32_t db, int32_t table_id);

// ---- DROP TABLE.
// The table of info (schema, owner, id, name): raises 1114 when the current
// transaction or an enclosing one uses it, before any change; then closes
// and invalidates its dependants, closes its descriptor and deletes its
// constraints, dependency, grant, partition, large-object, index and column
// rows and its registry row, handing every store to the delayed-drop list.
// Raises 191 when its SYS_TABLES row is missing.
void drop_table(int32_t db, const ObjInfo& info);
// DROP TABLE by name under the database's namespace lock (global X, kept by
// the transaction). level 0: privilege and dependants checked (168, 195);
// 1: privilege only; 2 or more: neither. 191 when the name is no table,
// 1001 for a system table whatever the level.
void drop_table(int32_t db, const char* name, int level);

// ---- What DROP TABLE asks of kinds not kept yet (statistics):
// cata_tab_ddl_stub.cpp does nothing until their module lands. Audit
// definitions: cata_audit.h; serial sequences: cata_sequence.h; synonyms:
// cata_synonym.h; trigger rows: cata_trigger.h.
void unreg_statis(int32_t db, int32_t table_id);
