// System table descriptors built from the compiled-in definitions at
// start-up: column types resolved, heap tables attached to their fixed
// global stores (initialised on a fresh database, loaded afterwards), system
// indexes opened, large-object stores attached, descriptors registered in
// the catalog cache; plus the look-ups by name and the rows of
// SYS_SYSTEM_TABLES.
#include "catalog/cata_systable.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_index_keys.h"
#include "catalog/cata_table.h"
#include "catalog/cata_type.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/file_table.h"
#include "text/charset.h"
#include "types/ttype.h"
#include "types/value_obj.h"

Table* sys_tables[SYS_TABLE_NUM];

const SysLobSlot sys_lob_slots[SYS_LOB_NUM] = {
    {kSysProceduresId, "DEFINE", 41}, {kSysPackagesId, "SPEC", 42}, {kSysPackagesId, "BODY", 43},
    {kSysTypesId, "SPEC", 44},        {kSysTypesId, "BODY", 45},    {kSysJobsId, "JOB_ACTION", 46},
    {kSysTriggersId, "DEFINE", 47},   {kSysViewsId, "DEFINE", 48},  {kSysColumnsId, "HISTOGRAM", 49},
};

uint32_t sys_store_no(int32_t slot, int32_t table_id, int32_t groups) {
  QV_ASSERT(slot >= 1 && groups >= 1);
  auto m = static_cast<uint64_t>(groups);
  uint64_t group_off = ((uint64_t{1} << 32) + static_cast<uint64_t>(static_cast<int64_t>(table_id)) - 1) % m;
  return static_cast<uint32_t>(m * ((static_cast<uint64_t>(slot) - 1) / m + 1) + group_off + 1);
}

uint32_t sys_store_no(int32_t slot, int32_t table_id) {
  return sys_store_no(slot, table_id, master_grp_num > 0 ? master_grp_num : 1);
}

namespace {


// The files of the log tables: text lines "\r\n" and tab fields in UTF-8,
// and the heap file of trace rows, read as a stream (a record at a time,
// each at most the text scan's record limit), so that a large log never
// sits in memory whole. The cluster-wide twin reads this node's file, as
// the other SYS_ALL_ tables give this node's rows until rows stream in
// from the other nodes.
struct LogFile {
  const char* table;
  const char* all_table;
  const char* path;
  uint8_t layout;
};
constexpr LogFile kLogFiles[] = {
    {"SYS_ERROR_LOG", "SYS_ALL_ERROR_LOG", "./QVLOG/ERROR.LOG", FILE_LAYOUT_TEXT},
    {"SYS_EVENT_LOG", "SYS_ALL_EVENT_LOG", "./QVLOG/EVENT.LOG", FILE_LAYOUT_TEXT},
    {"SYS_TRACE_LOG", "SYS_ALL_TRACE_LOG", "./QVLOG/TRACE.DAT", FILE_LAYOUT_HEAP},
};

const LogFile* log_file_of(const char* name) {
  for (const LogFile& f : kLogFiles)
    if (strcmp(f.table, name) == 0 || strcmp(f.all_table, name) == 0) return &f;
  return nullptr;
}

Table* new_log_file_table(const LogFile& f) {
  auto* t = static_cast<FileTable*>(mc_alloc0(cata_mem, sizeof(FileTable)));
  t->os_path = const_cast<char*>(f.path);
  t->file_layout = f.layout;
  t->rec_delim = const_cast<char*>("\r\n");
  t->field_delim = '\t';
  t->file_cset = qv_charset_utf8_general_ci->registry_id;
  return t;
}

// Column types of a static array, once (arrays are shared between tables).
void resolve_fields(Field* fields, int n) {
  for (int i = 0; i < n; i++) {
    Field& f = fields[i];
    if (f.type) continue;
    if (strcasecmp(f.type_name, "VARCHAR") == 0) {
      f.type = get_sys_type("CHAR");
      f.VARYING = 1;
      f.fixed_len = 0;
    } else {
      f.type = get_sys_type(f.type_name);
      f.fixed_len = f.type && !f.VARYING ? get_preset_dlen(f.type, f.SCALE) : 0;
    }
  }
}

// Loads the store's list when its record exists, else makes it.
void attach_store(int32_t table_id, uint32_t n, int kind) {
  GStore rec;
  if (get_gstore(n, rec)) load_gstores(n);
  else init_gstore(sys_obj_key(table_id), n, 3, kind);
}

Index* open_sys_index(Table* t, const SysIndexDef& d) {
  size_t head = sizeof(Index) + sizeof(IdxKey) * static_cast<size_t>(d.key_num);
  auto* x = static_cast<Index*>(mc_alloc0(cata_mem, head + static_cast<size_t>(d.key_num)));
  x->db_id = SYS_DB_ID;
  x->table_id = d.table_id;
  x->index_id = d.index_id;
  x->index_type = 0;
  x->index_name = mc_strdup(cata_mem, d.index_name);
  x->table = t;
  x->mem = &create_link_mem(cata_mem, true)->head;
  x->field_num = d.key_num;
  x->valid = true;
  x->parti_num = 1;
  x->subparti_num = 1;
  x->copy_num = 3;
  x->key_types = reinterpret_cast<uint8_t*>(x) + head;
  parse_index_keys(t, x, d.key_list);
  for (int i = 0; i < d.key_num; i++) x->key_types[i] = idx_key_type_byte(x->keys[i]);
  uint32_t n = sys_store_no(d.store_slot, d.table_id);
  attach_store(d.table_id, n, 0);
  if (open_btidx_parti(x, 0, n) != 1) {
    // Rows written while an index is missing would never be found through
    // it afterwards: the start stops instead of going on without it.
    reg_sys_trace("SYS_IDX_OPEN_ERR", "System Index Open Error(idx_name:%s)", d.index_name);
    reg_sys_event("SYS_IDX_OPEN_ERR", "SYSTEM", d.index_name, "System Index Open Error(idx_name:%s)", d.index_name);
    qv_raise(ERR_ERROR, err::IDX_UNUSABLE, d.index_name);
  }
  return x;
}

void attach_lob_stores(Table* t) {
  int n = 0;
  for (const SysLobSlot& l : sys_lob_slots) n += l.table_id == t->obj_id;
  if (!n) return;
  auto* stores = static_cast<LobStore*>(mc_alloc0(cata_mem, sizeof(LobStore) * static_cast<size_t>(n)));
  int i = 0;
  for (const SysLobSlot& l : sys_lob_slots) {
    if (l.table_id != t->obj_id) continue;
    LobStore& s = stores[i++];
    s.field_no = get_field_no(t, l.column);
    s.in_use = 1;
    s.gsto_no = sys_store_no(l.store_slot, l.table_id);
    s.gstores = &s.gsto_no;
    attach_store(l.table_id, s.gsto_no, 2);
  }
  t->lob_stores = stores;
  t->lob_num = n;
}

Table* open_sys_table(const SysTableDef& d) {
  resolve_fields(d.fields, d.field_num);
  const LogFile* lf = d.store_slot > 0 ? nullptr : log_file_of(d.name);
  Table* t = lf ? new_log_file_table(*lf) : static_cast<Table*>(mc_alloc0(cata_mem, sizeof(Table)));
  if (d.store_slot > 0) {
    t->tab_kind = 0;
    uint32_t n = sys_store_no(d.store_slot, d.table_id);
    attach_store(d.table_id, n, 0);
    t->first_gstore = n;
    t->PCTFREE = 15;
  } else {
    // The six log tables without storage read the server's own log files.
    t->tab_kind = lf ? 2 : 3;
  }
  t->db_id = SYS_DB_ID;
  t->obj_id = d.table_id;
  t->schema_id = t->owner_id = d.schema_id;
  t->name = const_cast<char*>(d.name);
  t->obj_type = 5;
  t->is_sys = 1;
  t->mem = &create_link_mem(cata_mem, true)->head;
  t->acl_mask = 15;
  t->field_num = d.field_num;
  t->fields = d.fields;
  t->record_num = 1000;
  t->parti_rows = &t->record_num;
  t->HOTSPOT_NUM = 1;
  t->SUBPARTI_NUM = 1;
  t->copy_num = 3;
  if (d.field_num > 8) build_name2fno_tab(t);
  cache_add_obj(SYS_DB_ID, d.schema_id, d.name, t);
  if (d.store_slot > 0) {
    for (const SysIndexDef& x : idx_attrs)
      if (x.table_id == d.table_id) t->indexes = mc_lappend(cata_mem, t->indexes, open_sys_index(t, x));
    attach_lob_stores(t);
  }
  t->charset_id = qv_charset_utf8_general_ci->registry_id;
  return t;
}

}  // namespace

void open_system_tables() {
  fputs("Open all system tables...", stdout);
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Open all system tables...");
  for (int i = 0; i < SYS_TABLE_NUM; i++) sys_tables[i] = open_sys_table(sys_tab_defs[i]);
  fputs("ok\r\n", stdout);
  fflush(stdout);
}

const SysTableDef* get_sys_table_def(int32_t schema_id, const char* name) {
  if (!name) return nullptr;
  for (const SysTableDef& d : sys_tab_defs)
    if ((schema_id == 0 || d.schema_id == schema_id) && cata_name_eq(d.name, name)) return &d;
  return nullptr;
}

Table* get_sys_table(int32_t schema_id, const char* name) {
  const SysTableDef* d = get_sys_table_def(schema_id, name);
  return d ? sys_tables[d - sys_tab_defs] : nullptr;
}

List* get_sys_idx_defs(const char* table_name) {
  List* out = nullptr;
  if (!table_name) return out;
  for (const SysIndexDef& x : idx_attrs)
    if (cata_name_eq(x.table_name, table_name)) out = lappend(out, const_cast<SysIndexDef*>(&x));
  return out;
}

void systab_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  const SysTableDef& tabs = sys_tab_defs[kSysTables];
  auto col = [&](const char* name) {
    for (int i = 0; i < tabs.field_num; i++)
      if (strcmp(tabs.fields[i].name, name) == 0) return i;
    return -1;
  };
  const int db = col("DB_ID"), id = col("TABLE_ID"), nm = col("TABLE_NAME"), sch = col("SCHEMA_ID"),
            usr = col("USER_ID"), gsto = col("GSTO_NO");
  size_t size = sizeof(Record) + sizeof(QVVar) * static_cast<size_t>(tabs.field_num);
  auto* rec = static_cast<Record*>(mc_alloc0(curr_mem(), size));
  rec->kind = TYPE_RECORD;
  rec->count = static_cast<int16_t>(tabs.field_num);
  for (const SysTableDef& d : sys_tab_defs) {
    for (int i = 0; i < tabs.field_num; i++) var_set_absent(&rec->cells[i]);
    var_set<int32_t>(&rec->cells[db], SYS_DB_ID);
    var_set<int32_t>(&rec->cells[id], d.table_id);
    var_set_view(&rec->cells[nm], d.name, static_cast<uint32_t>(strlen(d.name)));
    var_set<int32_t>(&rec->cells[sch], d.schema_id);
    var_set<int32_t>(&rec->cells[usr], d.schema_id);
    if (d.store_slot > 0) var_set<int32_t>(&rec->cells[gsto], static_cast<int32_t>(sys_store_no(d.store_slot, d.table_id)));
    rows.add(make_srow(ctx, rec));
  }
  mc_free(rec);
}
