// The catalog rows of user tables written straight through the catalog
// scan's record writers (SYS_OBJECTS, SYS_TABLES, SYS_COLUMNS, SYS_PARTIS,
// SYS_SUBPARTIS, SYS_INDEXES, SYS_IDX_PARTIS, SYS_IDX_SUBPARTIS,
// SYS_CONSTRAINTS) with their global stores, over a single-node database with the system tables open.
// Tables opened from these rows are closed at the end of each test.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_idxpar.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_open.h"
#include "catalog/row_layer_hooks.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/btree_index.h"
#include "storage/gstore_client.h"
#include "storage/heap_redo.h"
#include "storage/index_key.h"
#include "storage/column_desc.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "tests/catalog/sys_tables_fixture.h"
#include "trans/glock_centre.h"

namespace tabrows {

// Describes tables, columns, indexes and constraints as plain structs and writes them as rows into
// the system tables, so that a test can build correct or deliberately damaged catalogs. The write
// functions copy a struct field by field into a catalog record and hand it to insert(), which
// stores and frees it. TableRowsTest prepares the lock centre, undo handling and table manager
// that opening needs. Its TearDown closes the tables listed in ids_ before the base fixture ends
// the command and shuts the stores.
struct ColumnRow {
  std::string name;
  std::string type = "INTEGER";
  int32_t scale = -1;
  bool varying = false;
  bool not_null = false;
  int32_t col_no = -1;  // -1: its position in the list
  const char* max_val = nullptr;
  const char* min_val = nullptr;
  const char* histogram = nullptr;
};

// With id, name and cols filled in, the defaults describe a table that opens: online, without
// partitions, in schema 1 of database 1. field_num can be set apart from cols to describe a table
// whose column rows do not match its count.
struct TableRow {
  int32_t db = 1;
  int32_t schema = 1;
  int32_t owner = 1;
  int32_t id = 0;
  std::string name;
  int32_t table_type = 0;
  int32_t temp_type = 0;
  bool online = true;
  int32_t pctfree = 10;
  int32_t hotspot = 1;
  int32_t parti_type = 0;
  int32_t parti_num = 0;
  std::string parti_key;
  int32_t subparti_type = 0;
  int32_t subparti_num = 0;
  std::string subparti_key;
  int32_t field_num = -1;  // -1: the number of columns
  int64_t record_num = 0;
  std::vector<ColumnRow> cols;
  uint32_t gsto_no = 0;  // made by write_table for a table without partitions
};

// `keys` holds the column names as text, such as "\"A\",\"B\"". field_num is not worked out from
// it: a two-column key needs field_num 2, or the index opens as invalid.
struct IndexRow {
  int32_t db = 1;
  int32_t table = 0;
  int32_t id = 0;
  std::string name;
  int32_t type = 0;
  bool unique = false;
  bool primary = false;
  bool local = false;
  int32_t parti_type = 0;
  int32_t parti_num = 0;
  std::string parti_key;
  int32_t subparti_type = 0;
  int32_t subparti_num = 0;
  std::string subparti_key;
  int32_t field_num = 1;
  std::string keys;
  bool valid = true;
  uint32_t gsto_no = 0;  // made by write_index for an index without partitions
};

// A SYS_CONSTRAINTS row; null texts are written as NULL.
struct ConstraintRow {
  int32_t db = 1;
  int32_t table = 0;
  std::string name;
  const char* type = "P";  // "P", "U", "F", "C", "N" or "D"
  std::string define;
  int32_t ref_table = 0;   // "F": the referenced table
  const char* delete_action = nullptr;
  const char* update_action = nullptr;
  const char* match = nullptr;
  bool deferrable = false;
  bool initdeferred = false;
  bool enable = true;
  bool valid = true;
};

// Integer bound lists ("10", "1,2") for the tests, as the query layer
// would compute them.
inline bool int_bounds(Index* x, const int16_t* cols, int n, Key* key, const char* text) {
  int got = 0;
  // For "10,1" and n = 2, strtol stops at the comma, p moves past it, the second round reads 1 and
  // the text ends, so got is 2 and the result true. "5" with n = 2 ends at got 1 and gives false.
  for (const char* p = text; *p && got < n; got++) {
    char* end;
    long v = strtol(p, &end, 10);
    // The type comes from the table column that this key position refers to, so x->table and its
    // fields must be filled in before the hook is called.
    key->items[got].type_id = x->table->fields[cols[got]].type->type_id;
    key->items[got].bound = 0;
    // The value is written as a 32-bit integer whatever the column's type, so this serves integer
    // columns.
    var_set<int32_t>(&key->items[got].val, static_cast<int32_t>(v));
    p = *end == ',' ? end + 1 : end;
  }
  return got == n;
}

// Base for tests that open user tables. A derived class that overrides SetUp or TearDown has to
// call the ones here, since they set the thread's database and schema and close what was opened.
class TableRowsTest : public SysTablesDbTest {
 protected:
  // The global locks of tables and slots: this node is the lock centre.
  TableRowsTest() { cattest::start_glock_centre(); }
  // Rolled-back rows and index entries are undone as in the server.
  void set_up_managers() override {
    // The base managers come first; the undo handlers for heap and index are added to them.
    SysTablesDbTest::set_up_managers();
    init_heap_undo();
    init_btidx_undo();
  }
  void SetUp() override {
    SysTablesDbTest::SetUp();
    // A fatal failure in the base's SetUp returns from that function alone, so it has to be
    // checked here before the system tables are used.
    if (HasFatalFailure()) return;
    init_table_mgr();
    // Names without a schema are looked up in schema 1 of database 1, which is also where the row
    // structs place their tables by default.
    curr_thd()->db_id = 1;
    curr_thd()->schema_id = 1;
  }
  void TearDown() override {
    if (internal_user_) curr_thd()->user_id = saved_user_;
    internal_user_ = false;
    // Ids that were never opened, or whose table is already closed or dropped, are not in the
    // cache and are passed over. This runs before the base TearDown, which closes the system
    // tables and clears the stores.
    for (int32_t id : ids_)
      if (auto* t = static_cast<Table*>(cache_get_obj(1, id))) close_table(t, 0);
    SysTablesDbTest::TearDown();
  }
  // Statements planned from here on run as the internal user, whom the
  // privilege checks let through; TearDown gives the thread its user back.
  void run_as_internal_user() {
    // A second call must not save again, or the -1 set by the first would replace the real user.
    if (!internal_user_) saved_user_ = curr_thd()->user_id;
    internal_user_ = true;
    curr_thd()->user_id = -1;
  }

  // The owner key holds the database in the upper 32 bits and the object id in the lower: database
  // 1 and id 5050 give 0x1000013BA. Going through uint32_t keeps a negative id from spreading its
  // sign over the database part.
  uint32_t new_store(int32_t db, int32_t id) { return create_gstore(uint64_t(db) << 32 | uint32_t(id), 1, 0); }

  // Takes over the record: it is freed once the row is stored, so the caller must neither use nor
  // free it afterwards.
  static void insert(Table* t, Record* r) {
    g_row_layer.insert_table_row(t, r, 0);
    mc_free(r);
  }

  // A cached schema of the database.
  static void add_schema(int32_t db, int32_t id, const char* name) {
    // Allocated from the catalog's memory because the cache keeps the pointer after this function
    // returns. The zeroed block also supplies the terminator when strncpy fills the name up to its
    // last byte.
    auto* s = static_cast<Schema*>(mc_alloc0(cata_mem, sizeof(Schema)));
    s->db_id = db;
    s->schema_id = id;
    s->owner_id = id;
    strncpy(s->name, name, sizeof s->name - 1);
    cache_add_schema(db, name, s);
  }

  // A plain table of these columns whose descriptor counts `rows` rows.
  void table(int32_t id, const char* name, int64_t rows, std::vector<ColumnRow> cols) {
    TableRow d;
    d.id = id;
    d.name = name;
    d.record_num = rows;
    d.cols = std::move(cols);
    write_table(d);
  }

  // The registry row, the table row, its column rows and (unpartitioned)
  // its store.
  void write_table(TableRow& d) {
    // Lets TearDown find the table; whoever registers a table without this function has to add its
    // id too.
    ids_.push_back(d.id);
    // The registry ties the name to the id and the table row repeats both. They have to agree, or
    // an open by name raises TAB_NO_EXIST.
    reg_obj_info(d.db, d.owner, d.schema, d.id, d.name.c_str(), 5, false);
    // A store number already given is kept. A new one is written back into d, where the test can
    // compare it with the opened descriptor. For a partitioned table it stays 0 and the stores
    // come with write_table_parti.
    if (!d.parti_type && !d.gsto_no) d.gsto_no = new_store(d.db, d.id);
    Table* t = sys_tables[kSysTables];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", d.db);
    set_field_i4(r, t, "USER_ID", d.owner);
    set_field_i4(r, t, "SCHEMA_ID", d.schema);
    set_field_i4(r, t, "TABLE_ID", d.id);
    set_field_str(r, t, "TABLE_NAME", d.name.c_str());
    set_field_i4(r, t, "TABLE_TYPE", d.table_type);
    set_field_i4(r, t, "TEMP_TYPE", d.temp_type);
    // By default the count follows cols; an explicit field_num is written even when it contradicts
    // them.
    set_field_i4(r, t, "FIELD_NUM", d.field_num >= 0 ? d.field_num : static_cast<int32_t>(d.cols.size()));
    set_field_i4(r, t, "PARTI_TYPE", d.parti_type);
    set_field_i4(r, t, "PARTI_NUM", d.parti_num);
    // An empty key text is left out of the record, so the field is not set for a table without
    // partitions.
    if (!d.parti_key.empty()) set_field_str(r, t, "PARTI_KEY", d.parti_key.c_str());
    set_field_i4(r, t, "SUBPARTI_TYPE", d.subparti_type);
    set_field_i4(r, t, "SUBPARTI_NUM", d.subparti_num);
    if (!d.subparti_key.empty()) set_field_str(r, t, "SUBPARTI_KEY", d.subparti_key.c_str());
    set_field_i4(r, t, "AUTO_PARTI_TYPE", 0);
    // Store numbers are unsigned but the column is a signed 4-byte integer; the cast keeps the
    // bits.
    set_field_i4(r, t, "GSTO_NO", static_cast<int32_t>(d.gsto_no));
    set_field_i4(r, t, "COPY_NUM", 1);
    set_field_i8(r, t, "RECORD_NUM", d.record_num);
    set_field_i4(r, t, "PCTFREE", d.pctfree);
    set_field_i4(r, t, "HOTSPOT_NUM", d.hotspot);
    set_field_bool(r, t, "ONLINE", d.online);
    set_field_bool(r, t, "IS_SYS", false);
    set_field_bool(r, t, "VALID", true);
    set_field_i4(r, t, "ACL_MASK", 15);
    insert(t, r);
    Table* c = sys_tables[kSysColumns];
    for (size_t i = 0; i < d.cols.size(); i++) {
      const ColumnRow& col = d.cols[i];
      Record* cr = new_cata_record(c);
      set_field_i4(cr, c, "DB_ID", d.db);
      set_field_i4(cr, c, "TABLE_ID", d.id);
      // -1 alone stands for the position in the list. Other numbers are written as they are, also
      // negative or repeated ones, which is how the damaged tables are made.
      set_field_i4(cr, c, "COL_NO", col.col_no != -1 ? col.col_no : static_cast<int32_t>(i));
      set_field_str(cr, c, "COL_NAME", col.name.c_str());
      set_field_str(cr, c, "TYPE_NAME", col.type.c_str());
      set_field_i4(cr, c, "SCALE", col.scale);
      set_field_bool(cr, c, "VARYING", col.varying);
      set_field_bool(cr, c, "NOT_NULL", col.not_null);
      set_field_bool(cr, c, "IS_SERIAL", false);
      set_field_bool(cr, c, "DELETED", false);
      set_field_str(cr, c, "TIMESTAMP_T", "n");
      set_field_str(cr, c, "MAX_VAL", col.max_val);
      set_field_str(cr, c, "MIN_VAL", col.min_val);
      // The histogram goes through the writer for long text, and only if there is one; the short
      // bounds above are passed on even when null.
      if (col.histogram) set_field_clob1(cr, c, "HISTOGRAM", col.histogram);
      insert(c, cr);
    }
  }

  // A table partition row: one store, or subpartitions' stores as raw
  // native 4-byte numbers.
  void write_table_parti(const TableRow& d, int32_t no, const char* name, const char* val,
                         const std::vector<uint32_t>& stores, bool online = true) {
    Table* t = sys_tables[kSysPartis];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", d.db);
    set_field_i4(r, t, "TABLE_ID", d.id);
    set_field_i4(r, t, "PARTI_NO", no);
    set_field_str(r, t, "PARTI_NAME", name);
    set_field_str(r, t, "PARTI_VAL", val);
    // The length is in bytes, 4 for each store: two subpartitions give 8 bytes. The order in the
    // vector is the order of the subpartitions.
    set_field_data(r, t, "GSTO_NOS", stores.data(), static_cast<int>(stores.size() * 4));
    set_field_bool(r, t, "ONLINE", online);
    insert(t, r);
  }
  // Subpartitions are described once for the whole table, by number, name and bound. Their stores
  // are not here but in the GSTO_NOS of each partition row.
  void write_table_subparti(const TableRow& d, int32_t no, const char* name, const char* val) {
    Table* t = sys_tables[kSysSubpartis];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", d.db);
    set_field_i4(r, t, "TABLE_ID", d.id);
    set_field_i4(r, t, "SUBPARTI_NO", no);
    set_field_str(r, t, "SUBPARTI_NAME", name);
    set_field_str(r, t, "SUBPARTI_VAL", val);
    insert(t, r);
  }

  // Writes neither a registry entry nor an id into ids_, so an index is reached through its table.
  // Write it before the table is opened, or attach it afterwards with open_table_index.
  void write_index(IndexRow& x) {
    // The store is made under the table's id, not the index's. A partitioned index gets none here;
    // its stores come with write_idx_parti.
    if (!x.parti_type && !x.gsto_no) x.gsto_no = new_store(x.db, x.table);
    Table* t = sys_tables[kSysIndexes];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", x.db);
    set_field_i4(r, t, "TABLE_ID", x.table);
    set_field_i4(r, t, "INDEX_ID", x.id);
    set_field_str(r, t, "INDEX_NAME", x.name.c_str());
    set_field_i4(r, t, "INDEX_TYPE", x.type);
    set_field_bool(r, t, "IS_PRIMARY", x.primary);
    set_field_bool(r, t, "IS_UNIQUE", x.unique);
    set_field_bool(r, t, "IS_LOCAL", x.local);
    set_field_i4(r, t, "PARTI_TYPE", x.parti_type);
    set_field_i4(r, t, "PARTI_NUM", x.parti_num);
    if (!x.parti_key.empty()) set_field_str(r, t, "PARTI_KEY", x.parti_key.c_str());
    set_field_i4(r, t, "SUBPARTI_TYPE", x.subparti_type);
    set_field_i4(r, t, "SUBPARTI_NUM", x.subparti_num);
    if (!x.subparti_key.empty()) set_field_str(r, t, "SUBPARTI_KEY", x.subparti_key.c_str());
    set_field_i4(r, t, "GSTO_NO", static_cast<int32_t>(x.gsto_no));
    set_field_i4(r, t, "COPY_NUM", 1);
    set_field_i4(r, t, "FIELD_NUM", x.field_num);
    set_field_str(r, t, "KEYS", x.keys.c_str());
    // Stored as given: with false the row itself says that the index is invalid, and opening the
    // table does not report it again.
    set_field_bool(r, t, "VALID", x.valid);
    insert(t, r);
  }
  void write_idx_parti(const IndexRow& x, int32_t no, const char* name, const char* val,
                       const std::vector<uint32_t>& stores) {
    Table* t = sys_tables[kSysIdxPartis];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", x.db);
    set_field_i4(r, t, "INDEX_ID", x.id);
    set_field_i4(r, t, "PARTI_NO", no);
    set_field_str(r, t, "PARTI_NAME", name);
    set_field_str(r, t, "PARTI_VAL", val);
    // Holds one store for each subpartition, or a single one without subpartitions. Fewer stores
    // than subpartitions make the index open as invalid.
    set_field_data(r, t, "GSTO_NOS", stores.data(), static_cast<int>(stores.size() * 4));
    insert(t, r);
  }
  void write_idx_subparti(const IndexRow& x, int32_t no, const char* name, const char* val) {
    Table* t = sys_tables[kSysIdxSubpartis];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", x.db);
    set_field_i4(r, t, "INDEX_ID", x.id);
    set_field_i4(r, t, "SUBPARTI_NO", no);
    set_field_str(r, t, "SUBPARTI_NAME", name);
    set_field_str(r, t, "SUBPARTI_VAL", val);
    insert(t, r);
  }

  static void write_constraint(const ConstraintRow& c) {
    Table* t = sys_tables[kSysConstraints];
    Record* r = new_cata_record(t);
    set_field_i4(r, t, "DB_ID", c.db);
    set_field_i4(r, t, "TABLE_ID", c.table);
    // A constraint that refers to no table leaves the field unset and does not store 0.
    if (c.ref_table) set_field_i4(r, t, "REF_TABLE_ID", c.ref_table);
    set_field_str(r, t, "CONS_NAME", c.name.c_str());
    set_field_str(r, t, "CONS_TYPE", c.type);
    set_field_str(r, t, "DEFINE", c.define.c_str());
    set_field_str(r, t, "DELETE_ACTION", c.delete_action);
    set_field_str(r, t, "UPDATE_ACTION", c.update_action);
    set_field_str(r, t, "MATCH_TYPE", c.match);
    set_field_bool(r, t, "DEFERRABLE", c.deferrable);
    set_field_bool(r, t, "INITDEFERRED", c.initdeferred);
    set_field_bool(r, t, "ENABLE", c.enable);
    set_field_bool(r, t, "VALID", c.valid);
    insert(t, r);
  }

  // Ids of the tables to close at the end, all looked up in database 1; repeated ids do no harm,
  // as the second look-up finds nothing.
  std::vector<int32_t> ids_;
  // Tells whether saved_user_ holds a user to give back; without it TearDown would overwrite the
  // thread's user with 0.
  bool internal_user_ = false;
  int32_t saved_user_ = 0;
};

}  // namespace tabrows
