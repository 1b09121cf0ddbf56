// Opening, loading and closing table descriptors.
#include "catalog/cata_tab_open.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_table.h"
#include "catalog/row_layer_hooks.h"
#include "catalog/cata_type.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_session_tab.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/dbc.h"
#include "server/dlist.h"
#include "server/err_no.h"
#include "server/error.h"
#include "trans/table_rows.h"
#include "catalog/cata_statis.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/remote_call.h"
#include "storage/trans_hooks.h"
#include "text/charset.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

// Builds in-memory table descriptors from catalog rows, hands them out by name or id, and tears
// them down. An open tries the session's temporary tables and the node's external tables, then
// takes the table's catalog lock and asks the object cache; a miss loads the row under the
// namespace lock. Loading fills the columns first, because partition keys, large-object stores,
// indexes and constraints refer to them by number, and publishes the descriptor last. Session
// instances hang on the connection's list, while loaded catalog tables share one opened list under
// tables_lock.
TableLoadHooks g_table_load_hooks;

namespace {

// The related tables of foreign keys, opened by id while a table loads; the
// loading table's own catalog lock covers the read of their rows.
Table* open_constraint_table(int32_t db, int32_t id) { return open_table(db, id, LOCK_NONE); }

// close_table unlinks a descriptor under this mutex before freeing it, so a walker that holds it
// for the whole walk does not meet a freed table.
QvMutex tables_lock;
// The head points at itself when the list is empty, and walks stop on coming back to it. The head
// is not part of a Table, so it must not be passed to table_of_link.
DLink opened_tables QV_GUARDED_BY(tables_lock) = {&opened_tables, &opened_tables};

// The table holding an opened-list link. Table extends QVDBObj without
// virtual members, so the member offset is fixed although the type is not
// standard-layout.
Table* table_of_link(DLink* l) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  // Steps back from the member to its owner: with the link 200 bytes into Table, a link at address
  // 1200 belongs to the table at 1000.
  return reinterpret_cast<Table*>(reinterpret_cast<char*>(l) - offsetof(Table, opened_link));
#pragma GCC diagnostic pop
}

// Longest qualified name taken apart by the name opener.
constexpr size_t kMaxQualName = 391;

// Different tables can share a mutex: ids 44, 172 and 300 all give stripe 44. Code that holds one
// stripe must therefore not assume that another table's stripe is a different mutex.
pthread_mutex_t* table_stripe(int32_t id) { return &__op_mutex2[static_cast<uint32_t>(id) & 127]; }

// Opens by name, by id and from the cache all build the lock id here; a path that built it
// differently would not conflict with the others.
uint64_t cata_lock(int32_t db, int32_t id) {
  return obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(id));
}

// The namespace lock of a database taken locally (X) for a scope; released
// at its end unless the transaction held it already.
class NamespaceLock {
 public:
  explicit NamespaceLock(int32_t db) : id_(singleton_lock_id(LKS_NAMESPACE, static_cast<uint32_t>(db))) {
    // The bit of value 2 in the result is taken as "held before". Without that memory, the end of
    // the scope would give away a lock that the surrounding transaction still relies on.
    held_before_ = (lock(id_, LOCK_X, -1) & 2) != 0;
  }
  ~NamespaceLock() {
    if (!held_before_) unlock(id_, LOCK_X);
  }
  // A copy would release the same lock a second time.
  NamespaceLock(const NamespaceLock&) = delete;
  NamespaceLock& operator=(const NamespaceLock&) = delete;

 private:
  uint64_t id_;
  bool held_before_;
};

// The thread's database, schema and user switched to the table's for a
// scope (a default text parsed in the table's own context).
class TableCtxScope {
 public:
  // The old ids are saved in the initialiser list, before the body overwrites them. The destructor
  // puts them back on an exception too, so a default that fails to parse leaves the session's
  // context as it was.
  explicit TableCtxScope(const Table* t)
      : thd_(curr_thd()), db_(thd_->db_id), schema_(thd_->schema_id), user_(thd_->user_id) {
    thd_->db_id = t->db_id;
    thd_->schema_id = t->schema_id;
    thd_->user_id = t->owner_id;
  }
  ~TableCtxScope() {
    thd_->db_id = db_;
    thd_->schema_id = schema_;
    thd_->user_id = user_;
  }
  TableCtxScope(const TableCtxScope&) = delete;
  TableCtxScope& operator=(const TableCtxScope&) = delete;

 private:
  // Must stay declared ahead of the saved ids: members are initialised in declaration order, and
  // the ids are read through this pointer.
  Thd* thd_;
  int32_t db_, schema_, user_;
};

// s must not be null, since its length is measured here; the terminating zero is not counted in
// the key.
void text_key(QVVar* v, const char* s) { var_set_view(v, s, static_cast<uint32_t>(strlen(s))); }

// Notes a table whose load is under way in the thread's list. The loaders take it off again both
// on success and on failure, so an early exit added after this call needs remove_opening_obj as
// well.
void add_opening_obj(Table* t) {
  Thd* thd = curr_thd();
  thd->open_objs = mc_lappend(curr_mem(), thd->open_objs, t);
}
void remove_opening_obj(Table* t) {
  Thd* thd = curr_thd();
  thd->open_objs = lremove(t, thd->open_objs);
}

// The hook is optional; while it is not set, registration does nothing.
void reg_listener(int32_t db, int32_t id) {
  if (g_listener_hooks.reg) g_listener_hooks.reg(db, id);
}
void unreg_listener(int32_t db, int32_t id) {
  if (g_listener_hooks.unreg) g_listener_hooks.unreg(db, id);
}

// A MAX_VAL / MIN_VAL text as a value of the column's type in t->mem; an
// absent value when the text is null or does not convert.
QVVar column_stat(Table* t, const Field& f, const char* text) {
  // The zeroed value is the "absent" answer returned on each early exit. The conversion reads the
  // column's type and SCALE, so both must be set in f before this is called.
  QVVar out{};
  if (!text) return out;
  QVVar src{}, dst{};
  text_key(&src, text);
  try {
    if (!convert_data(&src, TYPE_CHAR, &dst, f.type->type_id, f.SCALE)) return out;
  } catch (const QVEx& e) {
    // Only ordinary errors count as a text that does not convert. Anything more severe goes on to
    // the caller, as it says nothing about the text.
    if (e.level > ERR_ERROR) throw;
    return out;
  }
  const QVVar* v = var_deref(&dst);
  // An object value is dropped like a missing one, because only plain bytes are carried over
  // below.
  if (!var_present(v) || (v->len & VAR_OBJECT)) {
    var_release(&dst);
    return out;
  }
  uint32_t n = var_len(v);
  // Up to 8 bytes are stored in the value itself, so a 4-byte integer needs no allocation. A
  // 20-byte text is copied into the table's memory, because the converted value is released before
  // returning.
  if (n <= 8) {
    var_set_fixed(&out, var_bytes(v), n);
  } else {
    void* copy = mc_alloc(t->mem, n);
    memcpy(copy, var_bytes(v), n);
    var_set_view(&out, copy, n);
  }
  var_release(&dst);
  return out;
}

// Every "VALUE" (quoted) of a domain check replaced by the column's quoted
// name.
std::string domain_check_text(const char* check, const char* column) {
  // A quote inside the column name is doubled so that the name stays one identifier: a"b becomes
  // "a""b".
  std::string quoted = "\"";
  for (const char* p = column; *p; p++) {
    quoted += *p;
    if (*p == '"') quoted += '"';
  }
  quoted += '"';
  std::string out;
  for (const char* p = check; *p;) {
    // Seven characters are the five letters and both quotes. For column AGE the check "VALUE" > 0
    // becomes "AGE" > 0, while an unquoted or lower-case value is left alone. The comparison stops
    // at the terminating zero, so a short rest of the text is not overrun.
    if (strncmp(p, "\"VALUE\"", 7) == 0) {
      out += quoted;
      p += 7;
    } else {
      out += *p++;
    }
  }
  return out;
}

// A built-in type, else a stored object or VARRAY type (its full name)
// copied into the table's memory, which keeps it as long as the table.
TType* column_type(Table* t, const char* name) {
  // Built-in names win over stored types of the same name. Without the stored-type hook the
  // general look-up decides, and a null result makes the load of the table fail.
  if (TType* b = get_sys_type(name)) return b;
  if (!g_type_finders.stored) return get_type(name);
  return g_type_finders.stored(t->db_id, name, t->mem);
}

// The columns of t from SYS_COLUMNS; false on a damaged or missing column.
bool load_table_fields(Table* t, int n) {
  if (n < 0) return false;
  // One zeroed slot is allocated even for no columns, so the pointer is valid for an empty table.
  auto* fields = static_cast<Field*>(mc_alloc0(t->mem, sizeof(Field) * static_cast<size_t>(n > 0 ? n : 1)));
  t->fields = fields;
  t->field_num = n;
  // Domain checks are put aside by column number and built after the scan, because a check is made
  // against the whole table and the rows may come in any column order.
  std::vector<std::string> checks(static_cast<size_t>(n));
  std::vector<uint8_t> seen(static_cast<size_t>(n));
  QVVar tid{};
  var_set<int32_t>(&tid, t->obj_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[kSysColumns], "TABLE_ID", &tid, false));
  if (s->begin()) {
    while (s->next()) {
      CScan* cs = s.get();
      int32_t c = get_field_i4(cs, "COL_NO");
      // The column number is the index into the array, so a number outside 0 to n - 1 has to end
      // the load before anything is written.
      if (c < 0 || c >= n) {
        reg_sys_trace("ATTR_ERR", "表(%s)字段数错误.", t->name);
        return false;
      }
      seen[static_cast<size_t>(c)] = 1;
      Field& f = fields[c];
      f.ana_flag = get_field_i1(cs, "ANA_FLAG");
      f.name = mc_strdup(t->mem, get_field_str(cs, "COL_NAME"));
      char* type_name = get_field_str(cs, "TYPE_NAME");
      int32_t scale = get_field_i4(cs, "SCALE");
      char* def_text = get_field_str(cs, "DEF_VAL");
      int8_t not_null = get_field_bool(cs, "NOT_NULL");
      int32_t domain_id = get_field_i4(cs, "DOMAIN_ID");
      // A domain that is found replaces the type, scale and default of the column row; one that is
      // not found leaves the row's own values. NOT NULL adds up instead: a nullable column over a
      // NOT NULL domain becomes NOT NULL, and a NOT NULL column stays so whatever the domain says.
      if (domain_id >= 1) {
        Domain d = get_domain(t->db_id, domain_id, true);
        if (d.domain_id) {
          type_name = d.type_name;
          scale = d.preci_scale;
          def_text = d.def_val;
          if (not_null != 1) not_null = static_cast<int8_t>(d.not_null);
          if (d.check_val) checks[static_cast<size_t>(c)] = d.check_val;
        }
      }
      f.type_name = mc_strdup(t->mem, type_name);
      f.type = column_type(t, type_name);
      if (!f.type) return false;
      f.DELETED = get_field_bool(cs, "DELETED") == 1;
      f.is_lob = f.type->lob_flag;
      f.NOT_NULL = not_null == 1;
      f.IS_SERIAL = get_field_bool(cs, "IS_SERIAL") == 1;
      char ts = get_field_char(cs, "TIMESTAMP_T");
      // An empty letter is stored as 'n', so later code does not meet a zero here.
      f.ts_kind = ts ? ts : 'n';
      f.VARYING = get_field_bool(cs, "VARYING") == 1;
      f.SCALE = scale;
      // A length of 0 marks a varying column; other columns take the preset length of their type
      // and scale.
      f.fixed_len = f.VARYING ? 0 : get_preset_dlen(f.type, scale);
      if (def_text && *def_text && g_table_load_hooks.parse_default_val) {
        Thd* thd = curr_thd();
        // The default is parsed in the table's own database, schema and user when its schema is
        // not the session's, so that names in it do not resolve against whoever opens the table
        // first.
        if (t->schema_id != thd->schema_id) {
          TableCtxScope ctx(t);
          f.def_val = g_table_load_hooks.parse_default_val(t->mem, def_text, f.type, scale);
        } else {
          f.def_val = g_table_load_hooks.parse_default_val(t->mem, def_text, f.type, scale);
        }
      }
      // A serial column is NOT NULL even if neither its row nor its domain says so.
      if (f.IS_SERIAL) f.NOT_NULL = 1;
      f.is_virtual = get_field_bool(cs, "IS_VIRTUAL") == 1;
      if (f.IS_SERIAL && g_table_load_hooks.open_sequence)
        f.serial = g_table_load_hooks.open_sequence(t->db_id, get_field_i4(cs, "SERIAL_ID"));
      // Relies on the type and SCALE assigned above; moving the statistics further up would
      // convert with a null type.
      f.max_val = column_stat(t, f, get_field_str(cs, "MAX_VAL"));
      f.min_val = column_stat(t, f, get_field_str(cs, "MIN_VAL"));
      f.repet_rate = get_field_r8(cs, "REPET_RATE");
      f.dispersion = get_field_r8(cs, "DISPERSION");
      f.histogram = parse_histogram(t->mem, get_field_clob(cs, "HISTOGRAM"));
    }
  }
  // Each number must have had a row. With n = 3 and rows for columns 0 and 2 only, entry 1 is
  // still 0 and the load fails instead of leaving a column without name and type.
  for (uint8_t v : seen)
    if (!v) return false;
  for (int c = 0; c < n; c++) {
    const std::string& check = checks[static_cast<size_t>(c)];
    if (check.empty() || !g_row_layer.make_check_val) continue;
    std::string text = domain_check_text(check.c_str(), fields[c].name ? fields[c].name : "");
    if (Constraint* cons = g_row_layer.make_check_val(t, text.c_str()))
      t->constraints = mc_lappend(t->mem, t->constraints, cons);
  }
  return true;
}

// Needs the columns loaded, since it marks one of them; a column number outside the table marks
// nothing. With a policy the column is hidden according to the option. Without one a column number
// above 0 is still hidden, and 0 changes nothing.
void label_security(Table* t, CScan* s) {
  t->xls_pid = get_field_i4(s, "XLS_PID");
  t->xls_col_no = get_field_i4(s, "XLS_COL_NO");
  t->xls_col_opt = get_field_i4(s, "XLS_COL_OPT");
  int c = t->xls_col_no;
  if (c < 0 || c >= t->field_num) return;
  auto& f = const_cast<Field&>(t->fields[c]);
  if (t->xls_pid) {
    f.hidden = t->xls_col_opt != 0;
    f.label_pid = t->xls_pid;
  } else if (c) {
    f.hidden = 1;
  }
}

// Must run after the partition keys are known: they are parsed from the row for a heap table and
// taken over from the index for an index-organised one. Called earlier, it would mark the label
// column only.
void mark_key_cols(Table* t) {
  auto* fields = const_cast<Field*>(t->fields);
  for (int i = 0; i < t->parti_key_num; i++) fields[t->parti_keys[i]].key_col = 1;
  for (int i = 0; i < t->subparti_key_num; i++) fields[t->subparti_keys[i]].key_col = 1;
  if (t->xls_pid > 0 && t->xls_col_no >= 0 && t->xls_col_no < t->field_num) fields[t->xls_col_no].key_col = 1;
}

// The descriptor lies in cata_mem and what belongs to it in its own child memory, so free_table
// can drop names, columns and key arrays in one step. All fields start at zero, which later code
// reads as "not set" or "not linked".
Table* new_table(int32_t db, int32_t id, bool locked_mem) {
  auto* t = static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
  t->obj_type = 5;
  t->db_id = db;
  t->obj_id = id;
  t->mem = &create_link_mem(cata_mem, locked_mem)->head;
  // Text columns hold the database's character set.
  DBInfo info;
  // When the database information cannot be had or names no character set, UTF-8 is assumed, so
  // the id is set in either case.
  t->charset_id = get_db_info(db, info) && info.charset ? info.charset->registry_id
                                                        : qv_charset_utf8_general_ci->registry_id;
  return t;
}

// Large-object stores of an ordinary table from SYS_LOBS.
void load_lob_stores(Table* t) {
  // Depends on lob_num, which the caller counts from the loaded columns. Records are laid out in
  // column order, one for each large-object column.
  if (!t->lob_num) return;
  int slots = t->PARTI_TYPE ? t->PARTI_NUM * t->SUBPARTI_NUM : 1;
  auto* recs = static_cast<LobStore*>(mc_alloc0(t->mem, sizeof(LobStore) * static_cast<size_t>(t->lob_num)));
  t->lob_stores = recs;
  int i = 0;
  for (int c = 0; c < t->field_num && i < t->lob_num; c++) {
    if (!t->fields[c].is_lob) continue;
    LobStore& l = recs[i++];
    l.field_no = c;
    l.in_use = 1;
    // Without partitions the array pointer leads to the record's own single number, so both
    // layouts are read through gstores. close_table compares the same address to tell them apart.
    l.gstores = t->PARTI_TYPE ? static_cast<uint32_t*>(mc_alloc0(t->mem, sizeof(uint32_t) * static_cast<size_t>(slots)))
                              : &l.gsto_no;
    QVVar tid{}, col{};
    var_set<int32_t>(&tid, t->obj_id);
    var_set<int32_t>(&col, c);
    CScanRef s(new_cscan(t->db_id, sys_tables[kSysLobs], "TABLE_ID", &tid, false));
    s->add_key("COL_NO", &col);
    if (!s->begin()) continue;
    while (s->next()) {
      int32_t p = t->PARTI_TYPE ? get_field_i4(s.get(), "PARTI_NO") : 0;
      if (p < 0 || p >= (t->PARTI_TYPE ? t->PARTI_NUM : 1)) continue;  // damaged row: nothing written
      const uint8_t* b = get_field_bin(s.get(), "LOB_GSTOS");
      uint32_t len = static_cast<uint32_t>(get_field_len(s.get(), "LOB_GSTOS"));
      int subs = t->PARTI_TYPE && t->SUBPARTI_TYPE ? t->SUBPARTI_NUM : 1;
      // A row must hold a 4-byte number for each subpartition, so 4 subpartitions need 16 bytes; a
      // shorter value is skipped and its slots stay 0.
      if (!b || len < 4u * static_cast<uint32_t>(subs)) continue;
      // Slots run by partition, then subpartition: with 3 partitions of 4, partition 2 fills slots
      // 8 to 11 of 12.
      memcpy(&l.gstores[p * subs], b, 4u * static_cast<uint32_t>(subs));
      for (int j = 0; j < subs; j++)
        if (uint32_t g = l.gstores[p * subs + j]) load_gstores(g);
    }
  }
}

// A descriptor whose load failed: its registrations undone, its index
// storage forgotten, its memory freed.
void discard_table(Table* t, bool registered) {
  // Registered is false only for a failure before the table was entered as opening; undoing
  // registrations that were not made is thus avoided. The stripe is let go before the listener is
  // called.
  if (registered) {
    {
      MutexGuard stripe(table_stripe(t->obj_id));
      cache_remove_opening_tab(t->db_id, t->obj_id);
    }
    unreg_listener(t->db_id, t->obj_id);
    remove_opening_obj(t);
  }
  // Indexes are closed while the list can still be read, because free_table wipes the descriptor
  // and the memory behind it.
  for (List* c = t->indexes; c; c = lnext(c)) close_btidx(static_cast<Index*>(lfirst(c)));
  if (t->iot_index) close_btidx(t->iot_index);
  free_table(t);
}

// ---- Session temporary tables ----

// Strictly increasing, so that an instance made after a definition entry is
// never taken for older than it, even within one clock tick.
std::atomic<int64_t> last_def_time{0};

// Gives the clock or one more than the last value, whichever is larger: with the last value 1000,
// a clock of 1000 gives 1001 and a clock of 1200 gives 1200. When another thread gets in first,
// the failed exchange reloads prev and the value is worked out again, so no two callers get the
// same time.
int64_t next_def_time() {
  int64_t now = sys_time_us.load();
  int64_t prev = last_def_time.load();
  for (;;) {
    int64_t v = now > prev ? now : prev + 1;
    if (last_def_time.compare_exchange_weak(prev, v)) return v;
  }
}

// Returns the address of the list head, not the list, because adding or removing an entry can
// change the head. It is null for a thread without a connection, and callers have to test for
// that.
List** session_temps() {
  DBC* c = curr_thd()->dbc;
  return c ? &c->temp_tables : nullptr;
}

// The schema id and table name of "name" or "schema.name" (the thread's
// schema for a plain name). Raises 279 for a second '.' or an over-long
// name, 280 for an unknown schema.
int32_t split_temp_name(int32_t db, const char* name, std::string& table) {
  if (strlen(name) > kMaxQualName) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, name);
  const char* dot = strchr(name, '.');
  if (!dot) {
    table = name;
    return curr_thd()->schema_id;
  }
  std::string schema_name(name, static_cast<size_t>(dot - name));
  table = dot + 1;
  if (strchr(dot + 1, '.')) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, schema_name.c_str());
  int32_t schema = g_obj_name_lookups.schema_id ? g_obj_name_lookups.schema_id(db, schema_name.c_str())
                                                : cache_get_schema_id(db, schema_name.c_str());
  if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
  return schema;
}

// Table::tab_kind of a table kept in an operating-system file.
constexpr int32_t kFileTableKind = 2;

// The instance of the session named table in schema (any kind), else the
// node's external table of that name.
Table* find_temp(int32_t db, int32_t schema, const char* table) {
  // Without a connection the search ends here, before the external tables are looked at. Otherwise
  // a session table hides an external table of the same schema and name.
  List** l = session_temps();
  if (!l) return nullptr;
  for (List* c = *l; c; c = lnext(c)) {
    auto* t = static_cast<Table*>(lfirst(c));
    if (t->db_id == db && t->schema_id == schema && cata_name_eq(t->name, table)) return t;
  }
  int32_t id = have_external_tables() ? external_table_id(db, schema, table) : 0;
  return id ? external_table(db, id) : nullptr;
}

// The node's external table db.id under its catalog-object lock in mode
// (held by the transaction, as for catalog tables); null when DROP took it
// away meanwhile.
Table* lock_external(int32_t db, int32_t id, const char* name, LockT mode, int timeout_ms) {
  // The id was found before the lock was granted, and a DROP may have finished in between, so the
  // table is looked up again under the lock. If it has gone, the lock is given back and the caller
  // goes on to the catalog.
  if (glock(cata_lock(db, id), mode, timeout_ms) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name);
  Table* t = external_table(db, id);
  if (!t) gunlock(cata_lock(db, id), mode);
  return t;
}

// The session's fresh instance of global temporary table id; stale ones (a
// newer definition, or none cached after DDL removed it) are closed.
Table* find_global_instance(int32_t db, int32_t id) {
  List** l = session_temps();
  if (!l) return nullptr;
  for (List* c = *l; c;) {
    auto* t = static_cast<Table*>(lfirst(c));
    // Moves on before the entry is closed, because close_table takes the table out of this very
    // list.
    c = lnext(c);
    if (t->temp_type != 2 || t->db_id != db || t->obj_id != id) continue;
    auto* def = static_cast<Table*>(cache_get_temp_tab(db, id));
    // An instance stamped 500 is good for a definition stamped 400 or 500. Once a definition
    // stamped 600 is cached, or none is, the instance is closed and its rows go with it.
    if (def && t->def_time >= def->def_time) return t;
    close_table(t, 0);
  }
  return nullptr;
}

// Takes the number by reference and clears it, so a second call for the same store does nothing;
// number 0 means no store.
void drop_temp_store(uint32_t& g) {
  if (g) drop_gstores(g);
  g = 0;
}

// Drops every store of a temporary instance and closes its indexes.
void release_temp_storage(Table* t) {
  // The large-object columns of an instance share one store, so it is dropped once through the
  // first record and then cleared in all of them. After a creation that failed half-way the number
  // is still 0 and nothing is dropped.
  if (t->lob_stores && t->lob_num > 0) {
    uint32_t g = t->lob_stores[0].gsto_no;
    drop_temp_store(g);
    for (int i = 0; i < t->lob_num; i++) t->lob_stores[i].gsto_no = 0;
  }
  // The loop that follows looks at the head of the list each time, so it ends only because
  // drop_temp_index takes the index off the table.
  drop_temp_store(t->first_gstore);
  while (t->indexes) drop_temp_index(t, static_cast<Index*>(lfirst(t->indexes)));
}

// Rows, large-object store and row count of a new temporary instance.
void attach_temp_rows(Table* t) {
  // The database id fills the upper 32 bits and the table id the lower: database 2 and table 5
  // give 0x200000005. The casts to unsigned keep a negative id from spreading its sign into the
  // other half.
  uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(t->db_id)) << 32 | static_cast<uint32_t>(t->obj_id);
  t->HOTSPOT_NUM = 1;
  t->copy_num = 1;
  // Partition settings read from a global table's row are overridden here: an instance has one
  // store for its rows, and its row count is record_num itself.
  t->PARTI_TYPE = t->SUBPARTI_TYPE = 0;
  t->PARTI_NUM = t->SUBPARTI_NUM = 1;
  t->acl_mask = 15;
  t->record_num = 0;
  t->parti_rows = &t->record_num;
  t->first_gstore = create_gstore(key, 1, kTempStoreKind);
  if (t->lob_num > 0) {
    auto* recs = static_cast<LobStore*>(mc_alloc0(t->mem, sizeof(LobStore) * static_cast<size_t>(t->lob_num)));
    // Attached to the table before the store is created, so the failure path finds records it can
    // release.
    t->lob_stores = recs;
    uint32_t g = create_gstore(key, 1, kTempLobStoreKind);
    int i = 0;
    for (int c = 0; c < t->field_num && i < t->lob_num; c++) {
      if (!t->fields[c].is_lob) continue;
      LobStore& l = recs[i++];
      l.field_no = c;
      l.in_use = 1;
      l.gsto_no = g;
      l.gstores = &l.gsto_no;
    }
  }
}

// A session's instance of the global temporary table of the scan's row,
// whose columns are loaded: its own stores and indexes, on the session's
// list; the first instance on this node caches the definition entry.
Table* open_global_instance(Table* t, CScan* s) {
  // Takes over the descriptor from open_heap_table. Without a connection there is no list to own
  // the instance, so it is freed here and null is returned. It does not enter the object cache,
  // since other sessions must not see it.
  t->temp_type = 2;
  t->on_commit_del = get_field_bool(s, "ON_COMMIT_DEL") == 1;
  List** l = session_temps();
  if (!l) {
    free_table(t);
    return nullptr;
  }
  try {
    attach_temp_rows(t);
    open_table_indexes(t, t->obj_id);
    load_constraints(t, t->obj_id, open_constraint_table);
    compute_field_repeat(t);
  } catch (const QVEx&) {
    // The loader's own handler frees the descriptor.
    release_temp_storage(t);
    throw;
  }
  t->def_time = next_def_time();
  *l = cata_lappend(*l, t);
  if (!cache_get_temp_tab(t->db_id, t->obj_id)) {
    // The definition entry carries identity and time, without columns or stores. It takes the time
    // of this first instance, which therefore passes the "not older" test in find_global_instance.
    Table* def = new_table(t->db_id, t->obj_id, true);
    def->schema_id = t->schema_id;
    def->owner_id = t->owner_id;
    def->tab_kind = t->tab_kind;
    def->temp_type = 2;
    def->name = mc_strdup(def->mem, t->name);
    def->def_time = t->def_time;
    cache_add_temp_tab(t->db_id, t->schema_id, def->name, def);
    // Looks again because another session may have cached its entry between the test and the
    // insertion; the entry that was not kept is freed.
    if (cache_get_temp_tab(t->db_id, t->obj_id) != def) free_table(def);
  }
  return t;
}

// The heap table of the scan's current row; null when it cannot be loaded.
Table* open_heap_table(CScan* s) {
  int32_t temp_type = get_field_i4(s, "TEMP_TYPE");
  // The load goes from columns to keys, stores, indexes, constraints and triggers, and each step
  // uses what the earlier ones left in t. A failure that is thrown ends in discard_table; null is
  // returned for damaged columns or partitions.
  Table* t = new_table(get_field_i4(s, "DB_ID"), get_field_i4(s, "TABLE_ID"), true);
  bool registered = false;
  try {
    t->is_sys = get_field_bool(s, "IS_SYS") == 1;
    t->schema_id = get_field_i4(s, "SCHEMA_ID");
    t->owner_id = get_field_i4(s, "USER_ID");
    t->row_ver = cscan_row_ver(s);
    t->name = mc_strdup(t->mem, get_field_str(s, "TABLE_NAME"));
    int32_t field_num = get_field_i4(s, "FIELD_NUM");
    t->acl_mask = static_cast<uint32_t>(get_field_i4(s, "ACL_MASK"));
    t->PARTI_TYPE = get_field_i4(s, "PARTI_TYPE");
    t->PARTI_NUM = get_field_i4(s, "PARTI_NUM");
    t->SUBPARTI_TYPE = get_field_i4(s, "SUBPARTI_TYPE");
    t->SUBPARTI_NUM = get_field_i4(s, "SUBPARTI_NUM");
    t->copy_num = get_field_i4(s, "COPY_NUM");
    t->PCTFREE = get_field_i4(s, "PCTFREE");
    t->HOTSPOT_NUM = get_field_i4(s, "HOTSPOT_NUM");
    t->record_num = get_field_i8(s, "RECORD_NUM");
    t->slow_modify = get_field_bool(s, "SLOW_MODIFY") == 1;
    t->AUTO_PARTI_TYPE = get_field_i4(s, "AUTO_PARTI_TYPE");
    t->auto_parti_span = get_field_i4(s, "AUTO_PARTI_SPAN");
    t->auto_parti_no = get_field_i4(s, "AUTO_PARTI_NO");
    // Partitions come and go under the access lock: index scans take it too.
    t->need_access_lock = t->AUTO_PARTI_TYPE != 0;
    t->ana_policy = get_field_i4(s, "ANA_POLICY");
    t->ana_period = get_field_i4(s, "ANA_PERIOD");
    t->ana_threshold = get_field_i4(s, "ANA_THRESHOLD");
    t->ana_level = get_field_i4(s, "ANA_LEVEL");
    // Three sources can switch on change registration, each with its own bit: 1 for the table, 2
    // for its schema, 4 for its database. Table and database together give 5, so turning one off
    // leaves the other in force.
    if (get_field_bool(s, "REG_MODIFY") == 1) t->modi_flags |= 1;
    // Values from the row are brought into range before use: a free percentage of 120 becomes 99
    // and -5 becomes 0. At least one subpartition keeps the product of partitions and
    // subpartitions from being 0.
    if (t->HOTSPOT_NUM < 1) t->HOTSPOT_NUM = 1;
    if (t->SUBPARTI_NUM < 1) t->SUBPARTI_NUM = 1;
    if (t->PCTFREE < 0) t->PCTFREE = 0;
    if (t->PCTFREE > 99) t->PCTFREE = 99;
    if (!load_table_fields(t, field_num)) {
      // Nothing has been registered yet, so freeing the descriptor is enough.
      free_table(t);
      return nullptr;
    }
    label_security(t, s);
    for (int c = 0; c < t->field_num; c++) t->lob_num += t->fields[c].is_lob != 0;
    // Branches off before the table is entered as opening, because a session's instance takes no
    // part in the shared caches.
    if (temp_type) return open_global_instance(t, s);

    {
      MutexGuard stripe(table_stripe(t->obj_id));
      // From here until cache_add_obj the table is known as opening. Once registered is set,
      // failures have to go through discard_table so that this entry, the listener and the
      // thread's list are all undone.
      cache_add_opening_tab(t->db_id, t->schema_id, t->name, t);
    }
    registered = true;
    reg_listener(t->db_id, t->obj_id);
    add_opening_obj(t);
    if (t->PARTI_TYPE) {
      // Keys are matched against the loaded columns, so this cannot move above load_table_fields.
      t->parti_keys = parse_key_columns(t, t->mem, get_field_str(s, "PARTI_KEY"), t->parti_key_num);
      t->subparti_keys = parse_key_columns(t, t->mem, get_field_str(s, "SUBPARTI_KEY"), t->subparti_key_num);
      if (t->PARTI_NUM < 1 || !load_table_partis(t)) {
        discard_table(t, registered);
        return nullptr;
      }
      build_insert_ctls(t);
      t->parti_rows = static_cast<int64_t*>(
          mc_alloc0(t->mem, sizeof(int64_t) * static_cast<size_t>(t->PARTI_NUM) * static_cast<size_t>(t->SUBPARTI_NUM)));
    } else {
      t->first_gstore = static_cast<uint32_t>(get_field_i4(s, "GSTO_NO"));
      t->PARTI_NUM = t->SUBPARTI_NUM = 1;
      // Store number 0 stands for no store, and there is nothing to load for it.
      if (t->first_gstore) load_gstores(t->first_gstore);
      build_insert_ctls(t);
      t->parti_rows = &t->record_num;
    }
    mark_key_cols(t);
    load_lob_stores(t);
    open_table_indexes(t, t->obj_id);
    load_constraints(t, t->obj_id, open_constraint_table);
    // Replaces the count read from the row when the hook is set; otherwise RECORD_NUM from the
    // catalog stays.
    if (g_table_load_hooks.row_num) t->record_num = g_table_load_hooks.row_num(t, false);
    compute_field_repeat(t);
    if (cache_get_schema_reg_modify(t->db_id, t->schema_id)) t->modi_flags |= 2;
    if (cache_get_db_reg_modify(t->db_id)) t->modi_flags |= 4;
    if (t->modi_flags) build_modify_key(t, false);
    if (g_table_load_hooks.load_triggers) t->triggers = g_table_load_hooks.load_triggers(t);
  } catch (const QVEx&) {
    // Nothing refers to the half-built descriptor any longer.
    discard_table(t, registered);
    throw;
  }
  // The descriptor is complete at this point, so it may be seen by walks of the opened list.
  add_opened_table(t);
  remove_opening_obj(t);
  {
    MutexGuard stripe(table_stripe(t->obj_id));
    merge_cached_idxlets(t);
  }
  // Splits of the table's tablets are announced only by other nodes.
  if (clu_node_num > 1) usleep(10000);
  {
    MutexGuard stripe(table_stripe(t->obj_id));
    // Index splits that were announced during the pause are merged now. The merge, the removal of
    // the opening entry and the entry in the object cache happen under one hold of the stripe, so
    // another holder of it does not find the table in neither place.
    if (t->split_cache) {
      fputs("do second merge idxlets\r", stdout);
      merge_cached_idxlets(t);
    }
    cache_remove_opening_tab(t->db_id, t->obj_id);
    cache_add_obj(t->db_id, t->schema_id, t->name, t);
  }
  return t;
}

}  // namespace

namespace {

// The index-organised table of the scan's current row.
Table* open_iot_table(CScan* s) {
  // The rows live in the index, so the partition layout is taken from the index after it has been
  // opened, not from the table row as for a heap table.
  Table* t = new_table(get_field_i4(s, "DB_ID"), get_field_i4(s, "TABLE_ID"), false);
  t->tab_kind = 1;
  t->row_ver = cscan_row_ver(s);
  t->name = mc_strdup(t->mem, get_field_str(s, "TABLE_NAME"));
  t->schema_id = get_field_i4(s, "SCHEMA_ID");
  t->owner_id = get_field_i4(s, "USER_ID");
  t->acl_mask = static_cast<uint32_t>(get_field_i4(s, "ACL_MASK"));
  t->copy_num = get_field_i4(s, "COPY_NUM");
  t->HOTSPOT_NUM = 1;
  t->SUBPARTI_NUM = 1;
  t->AUTO_PARTI_TYPE = get_field_i4(s, "AUTO_PARTI_TYPE");
  t->auto_parti_span = get_field_i4(s, "AUTO_PARTI_SPAN");
  t->auto_parti_no = get_field_i4(s, "AUTO_PARTI_NO");
  t->need_access_lock = t->AUTO_PARTI_TYPE != 0;
  if (!load_table_fields(t, get_field_i4(s, "FIELD_NUM"))) {
    free_table(t);
    return nullptr;
  }
  label_security(t, s);
  reg_listener(t->db_id, t->obj_id);
  add_opening_obj(t);
  bool ok = false;
  try {
    // Both conditions count: the indexes must open and one of them must be the table's own, as
    // without it there is nowhere to read rows from.
    ok = open_table_indexes(t, t->obj_id) == 1 && t->iot_index;
    // Checks, keys and foreign keys as for a heap table.
    if (ok) load_constraints(t, t->obj_id, open_constraint_table);
  } catch (const QVEx&) {
    // The thrown and the quiet failure undo the same steps. The index is closed before free_table
    // wipes the pointer to it.
    unreg_listener(t->db_id, t->obj_id);
    remove_opening_obj(t);
    if (t->iot_index) close_btidx(t->iot_index);
    free_table(t);
    throw;
  }
  if (!ok) {
    unreg_listener(t->db_id, t->obj_id);
    remove_opening_obj(t);
    if (t->iot_index) close_btidx(t->iot_index);
    free_table(t);
    return nullptr;
  }
  const Index* x = t->iot_index;
  t->PARTI_TYPE = x->parti_type;
  t->PARTI_NUM = x->parti_num;
  t->parti_key_num = x->parti_key_num;
  // Keys, names and bounds are shared with the index, not copied. They must not be followed once
  // the index is closed, which is why close_table frees the table straight after.
  t->parti_keys = x->parti_keys;
  t->parti_names = x->parti_names;
  t->parti_bounds = x->parti_bounds;
  t->SUBPARTI_TYPE = x->subparti_type;
  t->SUBPARTI_NUM = x->subparti_num > 0 ? x->subparti_num : 1;
  t->subparti_key_num = x->subparti_key_num;
  t->subparti_keys = x->subparti_keys;
  t->subparti_names = x->subparti_names;
  t->subparti_bounds = x->subparti_bounds;
  // A partitioned table gets a counter for each slot, for example 3 partitions of 4 make 12;
  // otherwise the single counter is record_num.
  t->parti_rows = t->PARTI_TYPE ? static_cast<int64_t*>(mc_alloc0(
                                      t->mem, sizeof(int64_t) * static_cast<size_t>(t->PARTI_NUM) *
                                                  static_cast<size_t>(t->SUBPARTI_NUM)))
                                : &t->record_num;
  if (g_table_load_hooks.load_triggers) t->triggers = g_table_load_hooks.load_triggers(t);
  if (g_table_load_hooks.row_num) t->record_num = g_table_load_hooks.row_num(t, true);
  compute_field_repeat(t);
  mark_key_cols(t);
  add_opened_table(t);
  remove_opening_obj(t);
  cache_add_obj(t->db_id, t->schema_id, t->name, t);
  return t;
}

Table* load_table(int32_t db, int32_t schema, int32_t id, const char* name) {
  NamespaceLock ns(db);
  // Looks again under the namespace lock, because another session may have loaded the table while
  // this one waited. Without it, two descriptors of one table could come into being.
  if (auto* t = static_cast<Table*>(cache_get_obj(db, id))) return t;
  return disk_open_table(db, schema, id, name);
}

// A cached table ready for use.
Table* cached_ready(Table* t) {
  // set_opened_modi_bit can turn registration on for a table loaded without it and builds no key
  // itself, so the key is made here at the next open.
  if (t->modi_flags && !t->mkey_num) build_modify_key(t, false);
  return t;
}

// A name that is not a catalog table: a system table, or nothing.
Table* open_non_catalog(int32_t db, const char* name) {
  size_t len = strlen(name);
  if (len > kMaxQualName) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, name);
  const char* dot = strchr(name, '.');
  std::string schema_name, table_name = name;
  int32_t schema = 0;
  if (dot) {
    schema_name.assign(name, static_cast<size_t>(dot - name));
    table_name = dot + 1;
    if (strchr(dot + 1, '.')) qv_raise(ERR_ERROR, err::OBJ_NAME_ERR, schema_name.c_str());
    schema = g_obj_name_lookups.schema_id ? g_obj_name_lookups.schema_id(db, schema_name.c_str())
                                          : cache_get_schema_id(db, schema_name.c_str());
    if (schema < 1) qv_raise(ERR_ERROR, err::SCHEMA_NOT_EXIST, schema_name.c_str());
  }
  const char* tn = table_name.c_str();
  // An instance of a global temporary table whose name is no table any
  // more belongs to a dropped definition.
  if (List** l = session_temps()) {
    // A plain name is looked for in the thread's current schema, while the system-table look-up
    // below then gets schema 0.
    int32_t tschema = dot ? schema : curr_thd()->schema_id;
    for (List* c = *l; c;) {
      auto* t = static_cast<Table*>(lfirst(c));
      c = lnext(c);
      if (t->db_id != db || t->schema_id != tschema || !cata_name_eq(t->name, tn)) continue;
      // Local temporary and other session tables are returned as they are. Only global instances
      // depend on a catalog definition, and that name has just been found to be no table.
      if (t->temp_type != 2) return t;
      close_table(t, 0);
    }
  }
  // The prefix is matched without regard to case, so sys_tables and SYS_TABLES both get there.
  if (strncasecmp(tn, "SYS_", 4) == 0 || strcasecmp(tn, "DUAL") == 0) return get_sys_table(schema, tn);
  return nullptr;
}

}  // namespace

// Resets the list to empty, so it belongs before the first open; tables already listed would drop
// out of the walks.
void init_table_mgr() {
  MutexGuard g(tables_lock);
  dl_init(&opened_tables);
}

void add_opened_table(Table* t) {
  MutexGuard g(tables_lock);
  dl_push_front(&opened_tables, &t->opened_link);
}

bool is_opened_table(const Table* t) {
  MutexGuard g(tables_lock);
  // Descriptors are allocated zeroed, so a null link means the table has not been put on the list.
  // close_table relies on the same test before unlinking.
  return t->opened_link.next != nullptr;
}

void set_opened_modi_bit(int32_t db, int32_t schema, uint8_t bit, bool on) {
  MutexGuard g(tables_lock);
  for (DLink* l = opened_tables.next; l != &opened_tables; l = l->next) {
    Table* t = table_of_link(l);
    // Schema 0 stands for the whole database. Switching bit 4 off turns flags 5 into 1, so the
    // table's own setting stays.
    if (t->db_id != db || (schema && t->schema_id != schema)) continue;
    t->modi_flags = static_cast<uint8_t>(on ? t->modi_flags | bit : t->modi_flags & ~bit);
  }
}

void collect_statis_reports(std::vector<StatisReport>& out) {
  // Store counters are read under tables_lock so that no opened table is
  // freed meanwhile; nothing takes tables_lock under a store's mutex.
  MutexGuard g(tables_lock);
  for (DLink* l = opened_tables.next; l != &opened_tables; l = l->next) {
    Table* t = table_of_link(l);
    // Only ordinary heap tables are reported; system, temporary and index-organised tables are
    // passed over.
    if (t->is_sys || t->temp_type || t->tab_kind != 0) continue;
    StatisReport r{};
    r.db_id = t->db_id;
    r.tab_id = t->obj_id;
    get_table_statis_info(t, r.changes, r.rows);
    // The refreshed committed count; sessions read it without the lock.
    std::atomic_ref<int64_t>(t->record_num).store(static_cast<int64_t>(r.rows), std::memory_order_relaxed);
    // The settings are copied into the report so that its reader need not touch the table after
    // the lock is released.
    r.flags = t->ana_policy;
    r.interval = t->ana_period;
    r.threshold = t->ana_threshold;
    r.level = t->ana_level;
    out.push_back(r);
  }
}

void free_table(Table* t) {
  if (!t) return;
  // Constraints go first, as their list is reached through the descriptor. Indexes, cache entries
  // and the opened-list link are not dealt with here; callers must have seen to them, or they
  // would be left pointing at freed memory.
  for (List* c = t->constraints; c; c = lnext(c)) free_constraint(static_cast<Constraint*>(lfirst(c)));
  if (t->mem) {
    t->mem->clear(t->mem);
    mc_free(t->mem);
  }
  memset(static_cast<void*>(t), 0, sizeof(Table));
  mc_free(t);
  note_descriptor_freed();
}

void close_table(Table* t, int keep) {
  if (!t) return;
  // With keep set, an ordinary table is taken off the list and out of the cache but is not freed,
  // and its stores stay loaded; the caller still holds a usable descriptor.
  if (t->temp_type) {
    // A session's instance: its stores go at once, whatever keep says.
    release_temp_storage(t);
    if (!remove_external_table(t))
      if (List** l = session_temps()) *l = lremove(t, *l);
    // Only a local temporary table has an id from the temporary range. A global instance bears its
    // catalog id, which must not be given back.
    if (t->temp_type == 1) release_temp_oid(t->db_id, static_cast<uint32_t>(t->obj_id));
    free_table(t);
    return;
  }
  if (!keep) {
    auto clear = [t](uint32_t g) {
      if (!g) return;
      cache_clear_gstores(g);
    };
    int slots = t->PARTI_TYPE ? t->PARTI_NUM * t->SUBPARTI_NUM : 1;
    // A table with an array of stores has one for each partition slot; otherwise its rows are in
    // the single first store.
    if (t->slot_gstores)
      for (int i = 0; i < slots; i++) clear(t->slot_gstores[i]);
    else
      clear(t->first_gstore);
    for (List* c = t->indexes; c; c = lnext(c)) {
      auto* x = static_cast<Index*>(lfirst(c));
      int n = x->btlets ? idx_slot_count(x) : 0;
      for (int i = 0; i < n; i++) clear(x->btlets[i].head);
    }
    for (int i = 0; i < t->lob_num && t->lob_stores; i++) {
      const LobStore& l = t->lob_stores[i];
      // The pointer leads to the record's own number for an unpartitioned table, so there is one
      // store to clear and no array to walk.
      if (l.gstores == &l.gsto_no) clear(l.gsto_no);
      else
        for (int j = 0; j < slots; j++) clear(l.gstores[j]);
    }
  }
  {
    // Unlinked before anything is freed, so that collect_statis_reports and set_opened_modi_bit
    // cannot reach a table that is being taken down.
    MutexGuard g(tables_lock);
    if (t->opened_link.next) dl_remove(&t->opened_link);
  }
  cache_remove_obj(t->db_id, t->obj_id);
  // Has to come before free_table, which destroys the constraints through which related tables are
  // connected.
  detach_fkey_neighbours(t);
  if (g_table_load_hooks.close_triggers) g_table_load_hooks.close_triggers(t);
  if (g_table_load_hooks.close_sequence)
    for (int c = 0; c < t->field_num; c++)
      if (t->fields[c].serial) g_table_load_hooks.close_sequence(t->fields[c].serial);
  if (keep) return;
  for (List* c = t->indexes; c; c = lnext(c)) close_btidx(static_cast<Index*>(lfirst(c)));
  if (t->iot_index) close_btidx(t->iot_index);
  free_table(t);
}

Table* disk_open_table(int32_t db, int32_t schema, int32_t id, const char* name) {
  QVVar name_key{}, schema_key{};
  text_key(&name_key, name);
  var_set<int32_t>(&schema_key, schema);
  // Makes a new scan on each call, because the row may have to be read a second time under the
  // access lock. The keys it refers to live until the function returns.
  auto scan = [&] {
    CScan* s = new_cscan(db, sys_tables[kSysTables], "TABLE_NAME", &name_key, false);
    s->add_key("SCHEMA_ID", &schema_key);
    return s;
  };
  CScanRef s(scan());
  if (!s->begin() || !s->next()) return nullptr;
  int32_t type = get_field_i4(s.get(), "TABLE_TYPE");
  int8_t online = get_field_bool(s.get(), "ONLINE");
  int32_t auto_parti = get_field_i4(s.get(), "AUTO_PARTI_TYPE");
  int32_t found = get_field_i4(s.get(), "TABLE_ID");
  // The row is found by name, the id was found earlier. A table dropped and created again under
  // the same name has a new id, and opening it for the old one would give the caller a different
  // table from the one it locked.
  if (found != id) {
    reg_sys_trace("TABLE", "table %s not exist oid=%d,nid=%d", name, static_cast<int>(id), static_cast<int>(found));
    qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  }
  // A table that is offline, or of a type other than 0 and 1, is not an error here; the caller
  // gets null.
  if (online != 1) return nullptr;
  if (type != 0 && type != 1) return nullptr;
  if (!auto_parti) return type == 1 ? open_iot_table(s.get()) : open_heap_table(s.get());
  // Partition extension cannot change the table while it loads.
  uint64_t access = obj_lock_id(LK_TAB_ACCESS, static_cast<uint32_t>(db), static_cast<uint32_t>(id));
  // The first read took place without this lock, and a partition may have been added since. The
  // row is therefore read again and the table built from that second read, with the lock released
  // on both ways out.
  glock(access, LOCK_S, -1);
  Table* t = nullptr;
  try {
    CScanRef again(scan());
    if (again->begin() && again->next()) t = type == 1 ? open_iot_table(again.get()) : open_heap_table(again.get());
  } catch (const QVEx&) {
    gunlock(access, LOCK_S);
    throw;
  }
  gunlock(access, LOCK_S);
  return t;
}

Table* open_table(int32_t db, const char* name, LockT mode, int timeout_ms) {
  if (!name) return nullptr;
  // The session's own temporary tables come before the catalog's.
  if (List** l = session_temps(); l && *l)
    if (Table* t = get_temp_table(name); t && t->temp_type == 1 && t->tab_kind != kFileTableKind) return t;
  // Then the external tables every session sees.
  if (session_temps() && have_external_tables()) {
    std::string table;
    int32_t schema = split_temp_name(db, name, table);
    if (int32_t id = external_table_id(db, schema, table.c_str()))
      if (Table* t = lock_external(db, id, name, mode, timeout_ms)) return t;
  }
  // Global temporary tables get here too: their instance is chosen only after the catalog lock is
  // held, since its definition has to be compared with the cached one.
  ObjInfo info = get_obj_info(db, -1, name);
  if (info.obj_type != OBJ_TABLE) return open_non_catalog(db, name);
  // A refused lock raises an error, so null from this function does not mean a timeout.
  if (glock(cata_lock(db, info.obj_id), mode, timeout_ms) == LOCK_REFUSED)
    qv_raise(ERR_ERROR, err::RES_LOCK_TIMEOUT, name);
  if (Table* t = find_global_instance(db, info.obj_id)) return t;
  if (auto* t = static_cast<Table*>(cache_get_obj(db, info.obj_id))) return cached_ready(t);
  Table* t = load_table(db, info.schema_id, info.obj_id, info.name);
  return t;
}

Table* open_table(int32_t db, int32_t id, LockT mode) {
  if (List** l = session_temps())
    for (List* c = *l; c; c = lnext(c)) {
      auto* t = static_cast<Table*>(lfirst(c));
      // A session's own instance is returned without taking the catalog lock, unlike the paths
      // below.
      if (t->db_id == db && t->obj_id == id) return t;
    }
  if (have_external_tables() && external_table(db, id))
    if (Table* t = lock_external(db, id, "", mode, -1)) return t;
  uint64_t lk = cata_lock(db, id);
  glock(lk, mode, -1);
  if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id))) {
    if (o->obj_type == OBJ_TABLE) return cached_ready(static_cast<Table*>(o));
    // The id belongs to an object of another type, so the lock taken for it is of no use to the
    // caller and is given back.
    gunlock(lk, mode);
    return nullptr;
  }
  ObjInfo info = get_obj_info(db, id);
  if (info.obj_type != OBJ_TABLE) {
    gunlock(lk, mode);
    return nullptr;
  }
  return load_table(db, info.schema_id, id, info.name);
}

// Does not load anything: a table that is not in the cache gives null, and the lock is then
// released. Only with a descriptor returned does the caller keep the lock.
Table* open_cached_table(int32_t db, int32_t id, LockT mode) {
  uint64_t lk = cata_lock(db, id);
  glock(lk, mode, -1);
  auto* o = static_cast<QVDBObj*>(cache_get_obj(db, id));
  if (o && o->obj_type == OBJ_TABLE) return static_cast<Table*>(o);
  gunlock(lk, mode);
  return nullptr;
}

void reget_table_stats(Table* t) {
  QVVar tid{};
  var_set<int32_t>(&tid, t->obj_id);
  CScanRef s(new_cscan(t->db_id, sys_tables[kSysColumns], "TABLE_ID", &tid, false));
  if (!s->begin()) return;
  auto* fields = const_cast<Field*>(t->fields);
  while (s->next()) {
    int c = get_field_i4(s.get(), "COL_NO");
    // Rows that do not fit the loaded columns are passed over, where a first load would fail: the
    // table is already in use and only its statistics are being refreshed.
    if (c < 0 || c >= t->field_num) continue;
    Field& f = fields[c];
    f.max_val = column_stat(t, f, get_field_str(s.get(), "MAX_VAL"));
    f.min_val = column_stat(t, f, get_field_str(s.get(), "MIN_VAL"));
    f.repet_rate = get_field_r8(s.get(), "REPET_RATE");
    f.dispersion = get_field_r8(s.get(), "DISPERSION");
    f.histogram = parse_histogram(t->mem, get_field_clob(s.get(), "HISTOGRAM"));
  }
}

Table* get_temp_table(const char* name) {
  List** l = session_temps();
  // Leaves before the name is taken apart when there is nothing to find, since that step raises an
  // error for an unknown schema.
  if (!name || !l || (!*l && !have_external_tables())) return nullptr;
  int32_t db = curr_thd()->db_id;
  std::string table;
  int32_t schema = split_temp_name(db, name, table);
  return find_temp(db, schema, table.c_str());
}

Table* new_local_temp_table(int32_t db, int32_t schema, int32_t owner, const char* name, bool on_commit_del,
                            int field_num) {
  if (!session_temps()) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // The table is not on the session's list yet. The caller fills in the columns and then calls
  // either publish_local_temp_table or discard_local_temp_table; until then nobody else can find
  // it.
  Table* t = new_table(db, static_cast<int32_t>(alloc_temp_oid(db)), true);
  t->temp_type = 1;
  t->schema_id = schema;
  t->owner_id = owner;
  t->name = mc_strdup(t->mem, name);
  t->on_commit_del = on_commit_del;
  t->PCTFREE = g_block_pctfree;
  t->field_num = field_num;
  t->fields = static_cast<Field*>(mc_alloc0(t->mem, sizeof(Field) * static_cast<size_t>(field_num > 0 ? field_num : 1)));
  return t;
}

void publish_local_temp_table(Table* t) {
  List** l = session_temps();
  // Counted only now because the column types are filled in after new_local_temp_table;
  // attach_temp_rows sizes its records by this number.
  t->lob_num = 0;
  for (int c = 0; c < t->field_num; c++) t->lob_num += t->fields[c].is_lob != 0;
  try {
    attach_temp_rows(t);
  } catch (const QVEx&) {
    // The table is freed before the error goes on, so the caller must not discard it again.
    discard_local_temp_table(t);
    throw;
  }
  t->def_time = next_def_time();
  *l = cata_lappend(*l, t);
}

// For a table that is not on the session's list. A published one has to go through close_table,
// which also removes it from there.
void discard_local_temp_table(Table* t) {
  release_temp_storage(t);
  release_temp_oid(t->db_id, static_cast<uint32_t>(t->obj_id));
  free_table(t);
}

void close_temp_tables(DBC* conn) {
  if (!conn) return;
  Thd* thd = curr_thd();
  DBC* saved = thd->dbc;
  // close_table finds the list through the thread's connection. Without the switch it would look
  // in another session's list, the entry would stay in conn's list and the loop would not end.
  thd->dbc = conn;
  try {
    while (conn->temp_tables) close_table(static_cast<Table*>(lfirst(conn->temp_tables)), 0);
  } catch (const QVEx&) {
    thd->dbc = saved;
    throw;
  }
  thd->dbc = saved;
}

std::string column_stat_text(const QVVar& v, int32_t type) {
  QVVar src = v, dst{};
  // The copy shares its bytes with v, so it gives up any claim of ownership; otherwise releasing
  // it could free memory that v still uses.
  src.buf = nullptr;
  src.cap &= ~CAP_OWNED;
  std::string out;
  try {
    if (convert_data(&src, type, &dst, TYPE_CHAR, -1) && var_present(&dst))
      out.assign(static_cast<const char*>(var_bytes(&dst)), var_len(&dst));
  } catch (const QVEx& e) {
    if (e.level > ERR_ERROR) {
      var_release(&dst);
      throw;
    }
    // A value that does not convert gives an empty text, while more severe errors are passed on
    // after dst is released.
    out.clear();
  }
  var_release(&dst);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  // The limit counts bytes and is applied after trailing zero bytes are gone: 620 bytes of which
  // 200 are trailing zeros give 420, uncut.
  if (out.size() > 500) out.resize(500);
  return out;
}
