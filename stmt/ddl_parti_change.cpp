// Partition changes of a live table: ALTER TABLE ... ADD, DROP and TRUNCATE
// PARTITION. The statement holds the table's catalog-object lock in X (taken
// by ALTER TABLE before the sub-action), so no scan or insert of another
// session runs beside the change; the partition rows of the table, of its
// LOB columns and of its local indexes are numbered in step, and the
// descriptor is loaded again from them afterwards.
//
// Global indexes lose entries with the rows of a dropped or emptied
// partition: they are marked invalid (unused and not kept until REINDEX),
// or rebuilt with REBUILD GLOBAL INDEX.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_idxpar.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_key_cell.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/ddl_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_alter.h"
#include "stmt/ddl_frame.h"
#include "stmt/ddl_parti.h"
#include "stmt/plan_lock.h"
#include "stmt/qv_table.h"
#include "storage/btree_index.h"
#include "storage/column_desc.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/index_key.h"
#include "storage/lock_mode.h"
#include "storage/trans_hooks.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"
#include "types/auth_check.h"
#include "types/calendar.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

constexpr int kPcStoreRows = 0;
constexpr int kPcStoreLob = 2;
constexpr int kPcIndexWaitMs = 3000;

int pc_subs(const Table* t) { return t->SUBPARTI_TYPE && t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1; }

// Number of the table's partition of that name, -1 when none.
int pc_parti_by_name(const Table* t, const char* name) {
  for (int i = 0; name && t->parti_names && i < t->PARTI_NUM; i++)
    if (t->parti_names[i] && cata_name_eq(t->parti_names[i], name)) return i;
  return -1;
}

// The table's indexes as its catalog rows say: those partitioned with the
// table (local) and the others.
struct PcIndexes {
  std::vector<int32_t> local;
  std::vector<int32_t> global;
};

PcIndexes pc_index_ids(int32_t db, int32_t table_id) {
  PcIndexes out;
  KeyCell tid(table_id);
  CScanRef s(new_cscan(db, sys_tables[kSysIndexes], "TABLE_ID", &tid.v, false));
  if (!s->begin()) return out;
  while (s->next()) {
    int32_t id = get_field_i4(s.get(), "INDEX_ID");
    bool local = get_field_bool(s.get(), "IS_LOCAL") == 1 && get_field_i4(s.get(), "PARTI_TYPE") != 0;
    (local ? out.local : out.global).push_back(id);
  }
  return out;
}

// Rows of system table sys whose key column equals id: PARTI_NO from `from`
// up moves by one.
void pc_shift_up(int32_t db, int sys, const char* key, int32_t id, int from) {
  KeyCell k(id);
  CScanRef s(new_cscan(db, sys_tables[sys], key, &k.v, true));
  if (!s->begin()) return;
  while (s->next()) {
    int32_t no = get_field_i4(s.get(), "PARTI_NO");
    if (no < from) continue;
    Record* r = new_cata_record(s->table);
    set_field_i4(r, s->table, "PARTI_NO", no + 1);
    s->update(r);
    mc_free(r);
  }
}

// The rows numbered no go (their stores queued for the drop after the
// commit), the numbers above it close the gap.
void pc_cut(int32_t db, int sys, const char* key, int32_t id, int no, const char* stores) {
  KeyCell k(id);
  CScanRef s(new_cscan(db, sys_tables[sys], key, &k.v, true));
  if (!s->begin()) return;
  while (s->next()) {
    int32_t n = get_field_i4(s.get(), "PARTI_NO");
    if (n == no) {
      delay_drop_store_column(s.get(), stores);
      s->remove();
    } else if (n > no) {
      Record* r = new_cata_record(s->table);
      set_field_i4(r, s->table, "PARTI_NO", n - 1);
      s->update(r);
      mc_free(r);
    }
  }
}

// PARTI_NUM of the SYS_TABLES or SYS_INDEXES row moves by delta.
void pc_count(int32_t db, int sys, const char* key, int32_t id, int delta) {
  KeyCell k(id);
  CScanRef s(new_cscan(db, sys_tables[sys], key, &k.v, true));
  if (!s->begin() || !s->next()) return;
  Record* r = new_cata_record(s->table);
  set_field_i4(r, s->table, "PARTI_NUM", get_field_i4(s.get(), "PARTI_NUM") + delta);
  s->update(r);
  mc_free(r);
}

std::vector<uint32_t> pc_new_stores(const Table* t, int n, int kind) {
  std::vector<uint32_t> stores;
  int copies = t->copy_num > 0 ? t->copy_num : 1;
  for (int j = 0; j < n; j++) stores.push_back(new_table_store(t->db_id, t->obj_id, copies, kind));
  return stores;
}

void pc_set_stores(Record* r, Table* sys, const char* column, const std::vector<uint32_t>& stores) {
  // One number per subpartition slot: 4 bytes each, little-endian.
  set_field_data(r, sys, column, stores.data(), static_cast<int>(stores.size() * sizeof(uint32_t)));
}

// The stores of the LOB rows (per LOB column) and of the local index
// partition rows (per local index id) of a new partition.
struct PcDependantStores {
  std::vector<std::vector<uint32_t>> lobs;
  std::vector<std::vector<uint32_t>> local;
};

// The LOB rows and the local index partition rows of new partition no.
PcDependantStores pc_write_dependants(const Table* t, const PcIndexes& ids, int no, const char* name) {
  PcDependantStores made;
  int subs = pc_subs(t);
  Table* lobs = sys_tables[kSysLobs];
  for (int c = 0; c < t->lob_num; c++) {
    Record* r = new_cata_record(lobs);
    set_field_i4(r, lobs, "DB_ID", t->db_id);
    set_field_i4(r, lobs, "TABLE_ID", t->obj_id);
    set_field_i4(r, lobs, "PARTI_NO", no);
    set_field_i4(r, lobs, "COL_NO", t->lob_stores[c].field_no);
    made.lobs.push_back(pc_new_stores(t, subs, kPcStoreLob));
    pc_set_stores(r, lobs, "LOB_GSTOS", made.lobs.back());
    insert_table_row(lobs, r, 0);
    mc_free(r);
  }
  Table* ip = sys_tables[kSysIdxPartis];
  for (int32_t id : ids.local) {
    Record* r = new_cata_record(ip);
    set_field_i4(r, ip, "DB_ID", t->db_id);
    set_field_i4(r, ip, "INDEX_ID", id);
    set_field_i4(r, ip, "PARTI_NO", no);
    set_field_str(r, ip, "PARTI_NAME", name);
    made.local.push_back(pc_new_stores(t, subs, kPcStoreRows));
    pc_set_stores(r, ip, "GSTO_NOS", made.local.back());
    insert_table_row(ip, r, 0);
    mc_free(r);
  }
  return made;
}

// The SYS_PARTIS row of new partition pos, online, with new stores (one
// per subpartition); the stores.
std::vector<uint32_t> pc_write_partition_row(const Table* t, int pos, const char* name, const char* text) {
  Table* sp = sys_tables[kSysPartis];
  Record* r = new_cata_record(sp);
  std::vector<uint32_t> stores;
  try {
    set_field_i4(r, sp, "DB_ID", t->db_id);
    set_field_i4(r, sp, "TABLE_ID", t->obj_id);
    set_field_i4(r, sp, "PARTI_NO", pos);
    set_field_str(r, sp, "PARTI_NAME", name);
    set_field_str(r, sp, "PARTI_VAL", text);
    stores = pc_new_stores(t, pc_subs(t), kPcStoreRows);
    pc_set_stores(r, sp, "GSTO_NOS", stores);
    set_field_bool(r, sp, "ONLINE", true);
    insert_table_row(sp, r, 0);
  } catch (...) {
    mc_free(r);
    throw;
  }
  mc_free(r);
  return stores;
}

// The SYS_IDX_PARTIS row of new partition pos of an index-organised
// table's key index, with the head store of its tablets; the store.
std::vector<uint32_t> pc_write_iot_partition_row(const Table* t, int pos, const char* name, const char* text) {
  Table* ip = sys_tables[kSysIdxPartis];
  Record* r = new_cata_record(ip);
  std::vector<uint32_t> stores;
  try {
    set_field_i4(r, ip, "DB_ID", t->db_id);
    set_field_i4(r, ip, "INDEX_ID", t->iot_index->index_id);
    set_field_i4(r, ip, "PARTI_NO", pos);
    set_field_str(r, ip, "PARTI_NAME", name);
    set_field_str(r, ip, "PARTI_VAL", text);
    stores = pc_new_stores(t, 1, kPcStoreRows);
    pc_set_stores(r, ip, "GSTO_NOS", stores);
    insert_table_row(ip, r, 0);
  } catch (...) {
    mc_free(r);
    throw;
  }
  mc_free(r);
  return stores;
}

std::vector<DdlColumn> pc_key_columns(const Table* t, const int16_t* keys, int n) {
  std::vector<DdlColumn> cols;
  for (int i = 0; i < n; i++) {
    const Field& f = t->fields[keys[i]];
    cols.push_back(DdlColumn{f.name, f.type, f.SCALE > 0 ? f.SCALE : -1});
  }
  return cols;
}

void pc_add_partition(Table* t, const AlterTableStmt* st) {
  // Only a RANGE table takes a RANGE partition, a LIST table a LIST one.
  bool same_kind = (t->PARTI_TYPE == PARTI_RANGE && st->parti_kind == 1) ||
                   (t->PARTI_TYPE == PARTI_LIST && st->parti_kind == 2);
  if (!same_kind) qv_raise(ERR_ERROR, err::PARTI_NEW_KIND);
  if (pc_parti_by_name(t, st->partition) >= 0) qv_raise(ERR_ERROR, err::SUBPARTI_NAME_DUP, st->partition);
  std::string text;
  int pos = place_new_bound(pc_key_columns(t, t->parti_keys, t->parti_key_num), t->parti_bounds, t->PARTI_NUM,
                            st->parti_kind, st->parti_values, text);
  int32_t db = t->db_id;
  PcIndexes ids = pc_index_ids(db, t->obj_id);
  pc_shift_up(db, kSysPartis, "TABLE_ID", t->obj_id, pos);
  pc_shift_up(db, kSysLobs, "TABLE_ID", t->obj_id, pos);
  for (int32_t id : ids.local) {
    pc_shift_up(db, kSysIdxPartis, "INDEX_ID", id, pos);
    pc_count(db, kSysIndexes, "INDEX_ID", id, 1);
  }
  pc_write_partition_row(t, pos, st->partition, text.c_str());
  pc_write_dependants(t, ids, pos, st->partition);
  pc_count(db, kSysTables, "TABLE_ID", t->obj_id, 1);
}

// The table's descriptor loaded again from the catalog as the running
// transaction sees it; the X lock stays.
Table* pc_reload(Table* t) {
  int32_t db = t->db_id, id = t->obj_id;
  close_table(t, 0);
  Table* again = open_table(db, id, LOCK_X);
  if (!again) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, "");
  return again;
}

// Commits what the statement did so far, drops the stores it queued and
// takes the table's lock again in the next transaction.
void pc_commit_and_relock(int32_t db, int32_t table_id, int wait) {
  commit_trans(curr_thd()->curr_trans);
  drop_delay_gstores();
  begin_trans(false, false);
  if (glock(table_obj_lock_id(db, table_id), LOCK_X, wait) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_BUSY);
}

void pc_invalidate(Table* t, const std::vector<int32_t>& global) {
  for (int32_t id : global) {
    set_index_valid(t->db_id, id, false);
    if (Index* x = get_index(t, id)) x->valid = false;
  }
}

// REBUILD GLOBAL INDEX: each global index built again from the rows, in
// transactions of its own that hold the table's lock.
void pc_rebuild(Table* t, const std::vector<int32_t>& global, int wait) {
  for (int32_t id : global)
    if (Index* x = get_index(t, id)) ddl_rebuild_index(t, x, wait);
}

// Rows of a referenced table go without the referential actions: refused
// while a foreign key in force refers to it, as TRUNCATE is.
void pc_check_unreferenced(const Table* t) {
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind == CONS_REFKEY && c->enabled) qv_raise(ERR_ERROR, err::KEY_REFERENCED);
  }
}

void pc_drop_partition(Table* t, const AlterTableStmt* st, int wait) {
  if (!t->PARTI_TYPE) qv_raise(ERR_ERROR, err::PARTI_NO_EXIST, st->partition);
  if (t->PARTI_TYPE == PARTI_HASH) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int p = pc_parti_by_name(t, st->partition);
  if (p < 0) qv_raise(ERR_ERROR, err::PARTI_NO_EXIST, st->partition);
  if (t->PARTI_NUM <= 1) qv_raise(ERR_ERROR, err::DROP_ONLY_PARTI);
  // The partitions the table was created with anchor the interval steps.
  if (t->AUTO_PARTI_TYPE && p <= t->auto_parti_no) qv_raise(ERR_ERROR, err::DROP_FIXED_PARTI);
  pc_check_unreferenced(t);
  int32_t db = t->db_id, table_id = t->obj_id;
  PcIndexes ids = pc_index_ids(db, table_id);
  pc_cut(db, kSysPartis, "TABLE_ID", table_id, p, "GSTO_NOS");
  pc_cut(db, kSysLobs, "TABLE_ID", table_id, p, "LOB_GSTOS");
  for (int32_t id : ids.local) {
    pc_cut(db, kSysIdxPartis, "INDEX_ID", id, p, "GSTO_NOS");
    pc_count(db, kSysIndexes, "INDEX_ID", id, -1);
  }
  pc_count(db, kSysTables, "TABLE_ID", table_id, -1);
  pc_invalidate(t, ids.global);
  if (!st->rebuild_global_index || ids.global.empty()) return;
  // The drop is committed and its stores released before the rebuilds: a
  // rebuild that fails leaves the index invalid, not the drop undone.
  t = pc_reload(t);
  pc_commit_and_relock(db, table_id, wait);
  pc_rebuild(t, ids.global, wait);
}

void pc_truncate_partition(Table* t, const AlterTableStmt* st, int wait) {
  if (!t->PARTI_TYPE) qv_raise(ERR_ERROR, err::PARTI_NO_EXIST, st->partition);
  int p = pc_parti_by_name(t, st->partition);
  if (p < 0) qv_raise(ERR_ERROR, err::PARTI_NO_EXIST, st->partition);
  pc_check_unreferenced(t);
  int32_t db = t->db_id, table_id = t->obj_id;
  PcIndexes ids = pc_index_ids(db, table_id);
  // The rows go at once and for good: the global indexes that would keep
  // entries of them are marked invalid in a committed transaction first.
  if (!ids.global.empty()) {
    pc_invalidate(t, ids.global);
    pc_commit_and_relock(db, table_id, wait);
  }
  int subs = pc_subs(t);
  std::vector<uint32_t> data, lobs;
  std::vector<std::vector<uint32_t>> index_heads;
  for (int s = p * subs; s < (p + 1) * subs; s++) {
    data.push_back(t->slot_gstores ? t->slot_gstores[s] : t->first_gstore);
    for (int c = 0; c < t->lob_num; c++)
      if (t->lob_stores[c].gstores) lobs.push_back(t->lob_stores[c].gstores[s]);
  }
  for (int32_t id : ids.local) {
    Index* x = get_index(t, id);
    std::vector<uint32_t> heads;
    if (x && x->btlets && idx_slot_count(x) >= (p + 1) * subs)
      for (int s = p * subs; s < (p + 1) * subs; s++) heads.push_back(x->btlets[s].head);
    index_heads.push_back(heads);
  }
  // Rows first, then the local index entries; every list is marked first, so
  // that a start after a crash in between finishes the emptying and no index
  // keeps entries of rows that are gone.
  std::vector<uint32_t> all = data;
  all.insert(all.end(), lobs.begin(), lobs.end());
  for (const auto& h : index_heads) all.insert(all.end(), h.begin(), h.end());
  GStoresTruncScope mark(all.data(), static_cast<int>(all.size()));
  for (uint32_t g : data)
    if (g) truncate_gstores(g);
  for (uint32_t g : lobs)
    if (g) truncate_gstores(g);
  for (const auto& heads : index_heads) {
    ddl_index_sleep_ms(kPcIndexWaitMs);
    for (uint32_t g : heads)
      if (g) truncate_gstores(g);
  }
  mark.end();
  t = pc_reload(t);
  if (st->rebuild_global_index) pc_rebuild(t, ids.global, wait);
}

// An index-organised table's partitions are those of its key index, which
// holds its rows: the same changes, made to the index's partition rows.
void pc_iot_change(Table* t, const AlterTableStmt* st) {
  Index* x = t->iot_index;
  if (!x) qv_raise(ERR_ERROR, err::IDX_UNUSABLE, "");
  if (!x->parti_type) qv_raise(ERR_ERROR, err::PARTI_NO_EXIST, st->partition);
  int32_t db = t->db_id, table_id = t->obj_id, index_id = x->index_id;
  int p = pc_parti_by_name(t, st->partition);
  switch (st->command) {
    case ALTER_ADD_PARTITION: {
      bool same_kind = (x->parti_type == PARTI_RANGE && st->parti_kind == 1) ||
                       (x->parti_type == PARTI_LIST && st->parti_kind == 2);
      if (!same_kind) qv_raise(ERR_ERROR, err::PARTI_NEW_KIND);
      if (p >= 0) qv_raise(ERR_ERROR, err::SUBPARTI_NAME_DUP, st->partition);
      std::string text;
      int pos = place_new_bound(pc_key_columns(t, x->parti_keys, x->parti_key_num), x->parti_bounds, x->parti_num,
                                st->parti_kind, st->parti_values, text);
      pc_shift_up(db, kSysIdxPartis, "INDEX_ID", index_id, pos);
      pc_shift_up(db, kSysLobs, "TABLE_ID", table_id, pos);
      pc_write_iot_partition_row(t, pos, st->partition, text.c_str());
      pc_write_dependants(t, PcIndexes{}, pos, st->partition);
      pc_count(db, kSysIndexes, "INDEX_ID", index_id, 1);
      pc_count(db, kSysTables, "TABLE_ID", table_id, 1);
      break;
    }
    case ALTER_DROP_PARTITION:
      if (x->parti_type == PARTI_HASH) qv_raise(ERR_ERROR, err::NO_SUPPORT);
      if (p < 0) qv_raise(ERR_ERROR, err::PARTI_NO_EXIST, st->partition);
      if (x->parti_num <= 1) qv_raise(ERR_ERROR, err::DROP_ONLY_PARTI);
      if (t->AUTO_PARTI_TYPE && p <= t->auto_parti_no) qv_raise(ERR_ERROR, err::DROP_FIXED_PARTI);
      pc_check_unreferenced(t);
      pc_cut(db, kSysIdxPartis, "INDEX_ID", index_id, p, "GSTO_NOS");
      pc_cut(db, kSysLobs, "TABLE_ID", table_id, p, "LOB_GSTOS");
      pc_count(db, kSysIndexes, "INDEX_ID", index_id, -1);
      pc_count(db, kSysTables, "TABLE_ID", table_id, -1);
      break;
    case ALTER_TRUNCATE_PARTITION: {
      if (p < 0 || !x->btlets || p >= x->parti_num) qv_raise(ERR_ERROR, err::PARTI_NO_EXIST, st->partition);
      pc_check_unreferenced(t);
      // The partition's tablets and LOB stores, marked first so that a start
      // after a crash in between finishes the emptying.
      std::vector<uint32_t> all = {x->btlets[p].head};
      for (int c = 0; c < t->lob_num; c++)
        if (t->lob_stores[c].gstores) all.push_back(t->lob_stores[c].gstores[p]);
      GStoresTruncScope mark(all.data(), static_cast<int>(all.size()));
      for (uint32_t g : all)
        if (g) truncate_gstores(g);
      mark.end();
      break;
    }
    default:
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  pc_reload(t);
}

}  // namespace

void ddl_parti_change(AlterTableStmt* st, int wait) {
  Thd* thd = curr_thd();
  Table* t = open_table(thd->db_id, st->table, LOCK_X, wait);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  if (t->temp_type != 0) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, st->table);
  if (t->tab_kind == TAB_IOT) return pc_iot_change(t, st);
  switch (st->command) {
    case ALTER_ADD_PARTITION:
      return pc_add_partition(t, st);
    case ALTER_DROP_PARTITION:
      return pc_drop_partition(t, st, wait);
    case ALTER_TRUNCATE_PARTITION:
      return pc_truncate_partition(t, st, wait);
    default:
      qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
}

namespace {

// ALTER INDEX table.index ADD PARTITION: a RANGE or LIST partition of an
// index partitioned on its own, placed as a table's is.
void pc_add_index_partition(AlterIndexStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  ddl_log_command();
  const char* dot = st->index ? strrchr(st->index, '.') : nullptr;
  if (!dot || dot == st->index || !dot[1]) qv_raise(ERR_ERROR, err::NO_INDEX_NAME);
  std::string table(st->index, static_cast<size_t>(dot - st->index));
  ObjInfo info = get_obj_info(db, -1, table.c_str());
  if (info.obj_type != OBJ_TABLE) {
    if (get_temp_table(table.c_str())) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, table.c_str());
    qv_raise(ERR_ERROR, err::TAB_NO_EXIST, table.c_str());
  }
  if (info.is_sys) qv_raise(ERR_ERROR, err::ALTER_SYS_TAB, table.c_str());
  if (using_table(db, info.obj_id)) qv_raise(ERR_ERROR, err::TABLE_IN_USE_DDL, table.c_str());
  Table* t = open_table(db, table.c_str(), LOCK_X, ddl_wait_ms(-2));
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, table.c_str());
  if (t->temp_type != 0) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, table.c_str());
  if (!sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_CREATE_INDEX))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  Index* x = get_index(t, dot + 1);
  if (!x) qv_raise(ERR_ERROR, err::IDX_NO_EXIST, st->index);
  if (x->is_local) qv_raise(ERR_ERROR, err::LOCAL_IDX_ADD_PARTI);
  bool same_kind = (x->parti_type == PARTI_RANGE && st->parti_kind == 1) ||
                   (x->parti_type == PARTI_LIST && st->parti_kind == 2);
  if (!same_kind) qv_raise(ERR_ERROR, err::PARTI_NEW_KIND);
  for (int i = 0; x->parti_names && i < x->parti_num; i++)
    if (x->parti_names[i] && cata_name_eq(x->parti_names[i], st->partition))
      qv_raise(ERR_ERROR, err::SUBPARTI_NAME_DUP, st->partition);
  std::string text;
  int pos = place_new_bound(pc_key_columns(t, x->parti_keys, x->parti_key_num), x->parti_bounds, x->parti_num,
                            st->parti_kind, st->parti_values, text);
  int32_t index_id = x->index_id, table_id = t->obj_id;
  int subs = x->subparti_type && x->subparti_num > 0 ? x->subparti_num : 1;
  try {
    pc_shift_up(db, kSysIdxPartis, "INDEX_ID", index_id, pos);
    Table* ip = sys_tables[kSysIdxPartis];
    Record* r = new_cata_record(ip);
    set_field_i4(r, ip, "DB_ID", db);
    set_field_i4(r, ip, "INDEX_ID", index_id);
    set_field_i4(r, ip, "PARTI_NO", pos);
    set_field_str(r, ip, "PARTI_NAME", st->partition);
    set_field_str(r, ip, "PARTI_VAL", text.c_str());
    pc_set_stores(r, ip, "GSTO_NOS", pc_new_stores(t, subs, kPcStoreRows));
    insert_table_row(ip, r, 0);
    mc_free(r);
    pc_count(db, kSysIndexes, "INDEX_ID", index_id, 1);
    pc_reload(t);
  } catch (const QVEx&) {
    // Half of the change may be in the descriptor: the next open reads the
    // catalog the rollback restores.
    close_cached_table(db, table_id);
    throw;
  }
  ddl_notify(DDL_CLOSE_OBJ, db, table_id, 0);
}

}  // namespace

void ddl_alter_index(Node* node) {
  auto* st = reinterpret_cast<AlterIndexStmt*>(node);
  run_ddl([&] { pc_add_index_partition(st); });
}

// ---- Interval partitions: a row past the last bound of a RANGE table with
// an INTERVAL adds the partitions whose bounds step by the interval from the
// last partition of the definition until one holds the row. The catalog rows
// are written and committed in an autonomous transaction (the partitions stay
// whatever becomes of the row's transaction; a crash before that commit
// rolls them back with their stores), then the shared descriptors grow in
// place, all under the table's access lock in X, which every reader of the
// partition lists holds in S.

namespace {

enum IntervalUnit : int32_t { kUnitYear = 1, kUnitMonth = 2, kUnitDay = 3, kUnitHour = 4 };
constexpr int kAutoAddMax = 4096;     // partitions one row may add
constexpr int kAutoPartiMax = 65535;  // partitions of an interval table
constexpr int64_t kUsecsPerHour = 3600000000LL;

// Bounds of an interval table over DATE (day numbers) or DATETIME
// (microseconds) values: bound k is the anchor plus k intervals, month steps
// kept on the anchor's day (the month's last day where it has fewer).
struct IntervalGrid {
  int32_t type;
  int32_t unit;
  int64_t span;
  int64_t anchor;

  tagDateTime split(int64_t v) const {
    tagDateTime tm{};
    if (type == TYPE_DATE)
      date2tm(static_cast<int32_t>(v), &tm);
    else
      dt2tm(v, &tm);
    return tm;
  }
  // The first value past the calendar (10000-01-01).
  int64_t limit() const {
    tagDateTime tm{};
    tm.year = 10000;
    tm.month = 1;
    tm.day = 1;
    return type == TYPE_DATE ? tm2date(&tm) : tm2dt(&tm);
  }
  int64_t months_per_step() const { return span * (unit == kUnitYear ? 12 : 1); }
  int64_t step() const {
    if (unit == kUnitDay) return type == TYPE_DATE ? span : span * USECS_PER_DAY;
    return span * kUsecsPerHour;
  }
  // Bound k (k >= 0); false past the calendar.
  bool at(int64_t k, int64_t& out) const {
    if (unit == kUnitYear || unit == kUnitMonth) {
      if (k > 10000 * 12) return false;
      tagDateTime tm = split(anchor);
      int64_t m = int64_t{tm.year} * 12 + (tm.month - 1) + k * months_per_step();
      int64_t year = floor_div(m, 12);
      if (year > 9999) return false;
      tm.year = static_cast<int32_t>(year);
      tm.month = static_cast<int32_t>(floor_mod(m, 12)) + 1;
      tm.day = std::min(tm.day, month_len(tm.year, tm.month));
      out = type == TYPE_DATE ? tm2date(&tm) : tm2dt(&tm);
      return true;
    }
    if (k > (limit() - 1 - anchor) / step()) return false;
    out = anchor + k * step();
    return true;
  }
  // The smallest k >= 1 whose bound lies above v; false past the calendar.
  bool first_above(int64_t v, int64_t& k) const {
    if (v >= limit()) return false;
    if (unit == kUnitYear || unit == kUnitMonth) {
      tagDateTime a = split(anchor), b = split(v);
      int64_t months = (int64_t{b.year} - a.year) * 12 + (b.month - a.month);
      k = floor_div(months, months_per_step());
    } else {
      k = floor_div(v - anchor, step());
    }
    if (k < 1) k = 1;
    int64_t b;
    for (;;) {
      if (!at(k, b)) return false;
      if (b > v) break;
      k++;
    }
    while (k > 1 && at(k - 1, b) && b > v) k--;
    return true;
  }
};

bool key_item_value(int32_t type, const void* p, int len, int64_t& v) {
  if (type == TYPE_DATE && len == 4) {
    int32_t d;
    memcpy(&d, p, 4);
    v = d;
    return true;
  }
  if (type == TYPE_DATETIME && len == 8) {
    memcpy(&v, p, 8);
    return true;
  }
  return false;
}

bool bound_value(int32_t type, const Key* k, int64_t& v) {
  if (!k || k->count < 1 || k->items[0].bound) return false;
  const QVVar* c = var_deref(&k->items[0].val);
  return var_present(c) && key_item_value(type, var_bytes(c), static_cast<int>(var_len(c)), v);
}

// The bound as its partition row keeps it, a literal the column's type reads
// back when the table loads.
std::string bound_text(int32_t type, int64_t v) {
  char buf[64];
  if (type == TYPE_DATE) {
    tagDateTime tm{};
    date2tm(static_cast<int32_t>(v), &tm);
    snprintf(buf, sizeof buf, "'%04d-%02d-%02d'", tm.year, tm.month, tm.day);
    return buf;
  }
  tagDateTime tm{};
  dt2tm(v, &tm);
  int h = tm.secs / 3600, mi = tm.secs / 60 % 60, se = tm.secs % 60;
  if (tm.usecs)
    snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d.%06d'", tm.year, tm.month, tm.day, h, mi, se, tm.usecs);
  else
    snprintf(buf, sizeof buf, "'%04d-%02d-%02d %02d:%02d:%02d'", tm.year, tm.month, tm.day, h, mi, se);
  return buf;
}

struct NewParti {
  std::string name;
  std::string text;
  int64_t bound;
  std::vector<uint32_t> stores;
  PcDependantStores deps;
};

// "SYS_P<n>" from the partition's number up, skipping names taken.
std::string auto_parti_name(const Table* t, const std::vector<NewParti>& made, int pos) {
  for (int n = pos;; n++) {
    std::string name = "SYS_P" + std::to_string(n);
    bool taken = pc_parti_by_name(t, name.c_str()) >= 0;
    for (const NewParti& p : made) taken = taken || cata_name_eq(p.name.c_str(), name.c_str());
    if (!taken) return name;
  }
}

template <class T>
std::remove_const_t<T>* grown_copy(MemCtx* m, T* old, size_t n, size_t cap) {
  using U = std::remove_const_t<T>;
  auto* a = static_cast<U*>(mc_alloc0(m, sizeof(U) * cap));
  if (old && n) memcpy(static_cast<void*>(a), static_cast<const void*>(old), sizeof(U) * n);
  return a;
}

Key* date_bound(MemCtx* m, int32_t type, int64_t v) {
  auto* k = static_cast<Key*>(mc_alloc0(m, sizeof(Key) + sizeof(KeyItem)));
  k->count = 1;
  k->items[0].type_id = type;
  if (type == TYPE_DATE)
    var_set<int32_t>(&k->items[0].val, static_cast<int32_t>(v));
  else
    var_set<int64_t>(&k->items[0].val, v);
  return k;
}

// A local index's tablet lists for total slots: the lists of the slots it
// has move over, the new slots open from their head stores.
void grow_local_index(Index* x, int total, const std::vector<uint32_t>& heads) {
  int old = idx_slot_count(x);
  if (x->btlets) {
    auto* lists = static_cast<BtletList*>(mc_alloc0(x->mem, sizeof(BtletList) * static_cast<size_t>(total)));
    for (int i = 0; i < total; i++) pthread_rwlock_init(&lists[i].lock, nullptr);
    for (int i = 0; i < old; i++) {
      lists[i].head = x->btlets[i].head;
      lists[i].count = x->btlets[i].count;
      lists[i].cap = x->btlets[i].cap;
      lists[i].items = x->btlets[i].items;
      pthread_rwlock_destroy(&x->btlets[i].lock);
    }
    mc_free(x->btlets);
    x->btlets = lists;
  }
  Table* t = x->table;
  x->parti_names = t->parti_names;
  x->parti_bounds = t->parti_bounds;
  x->parti_num = total;
  if (!x->btlets) return;  // never opened: stays unusable
  for (int i = 0; i < static_cast<int>(heads.size()); i++)
    if (!open_idx_parti(x, old + i, heads[static_cast<size_t>(i)])) x->valid = false;
}

// The shared descriptor grown by the committed partitions, in place: the
// per-partition arrays keep their room (doubled when it runs out, the old
// arrays left to readers that copied them), the local indexes gain their
// slots. REQUIRES: the table's access lock held in X.
void grow_descriptor(Table* t, const std::vector<NewParti>& made, const PcIndexes& ids) {
  MemCtx* m = t->mem;
  int n = t->PARTI_NUM, total = n + static_cast<int>(made.size());
  int cap = t->parti_cap > 0 ? t->parti_cap : n;
  int32_t type = t->fields[t->parti_keys[0]].type->type_id;
  if (total > cap) {
    size_t c = static_cast<size_t>(std::max(total, 2 * cap)), k = static_cast<size_t>(n);
    t->parti_names = grown_copy(m, t->parti_names, k, c);
    t->online_map = t->online_map ? grown_copy(m, t->online_map, (k + 7) / 8, (c + 7) / 8) : nullptr;
    // An index-organised table's rows are in its key index's tablets.
    if (!t->iot_index) t->slot_gstores = grown_copy(m, t->slot_gstores, k, c);
    t->parti_bounds = grown_copy(m, t->parti_bounds, k, c);
    t->parti_rows = grown_copy(m, t->parti_rows, k, c);
    for (int l = 0; l < t->lob_num; l++) t->lob_stores[l].gstores = grown_copy(m, t->lob_stores[l].gstores, k, c);
    t->parti_cap = static_cast<int32_t>(c);
  }
  auto* names = const_cast<const char**>(t->parti_names);
  auto* online = const_cast<uint8_t*>(t->online_map);
  auto* stores = const_cast<uint32_t*>(t->slot_gstores);
  for (size_t i = 0; i < made.size(); i++) {
    int p = n + static_cast<int>(i);
    const NewParti& np = made[i];
    names[p] = mc_strdup(m, np.name.c_str());
    if (online) online[p / 8] |= static_cast<uint8_t>(1u << (p % 8));
    if (stores) stores[p] = np.stores[0];
    load_gstores(np.stores[0]);
    t->parti_bounds[p] = date_bound(m, type, np.bound);
    t->parti_rows[p] = 0;
    for (int l = 0; l < t->lob_num && l < static_cast<int>(np.deps.lobs.size()); l++) {
      t->lob_stores[l].gstores[p] = np.deps.lobs[static_cast<size_t>(l)][0];
      load_gstores(np.deps.lobs[static_cast<size_t>(l)][0]);
    }
  }
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (!x->is_local || !x->parti_type) continue;
    std::vector<uint32_t> heads;
    for (size_t k = 0; k < ids.local.size(); k++) {
      if (ids.local[k] != x->index_id) continue;
      for (const NewParti& np : made) heads.push_back(np.deps.local[k][0]);
    }
    grow_local_index(x, total, heads);
    if (heads.size() != made.size()) x->valid = false;
  }
  t->PARTI_NUM = total;
  if (Index* x = t->iot_index) {
    std::vector<uint32_t> heads;
    for (const NewParti& np : made) heads.push_back(np.stores[0]);
    grow_local_index(x, total, heads);
    return;
  }
  build_insert_ctls(t);
}

// Adds the partitions value v needs past the last bound; its partition, -1
// when none can hold it (past the calendar, or more than the limits).
int add_interval_partitions(Table* t, int32_t type, int64_t v) {
  int n = t->PARTI_NUM;
  if (n < 1 || !t->parti_bounds || t->auto_parti_span < 1 || t->SUBPARTI_TYPE) return -1;
  int anchor_no = t->auto_parti_no >= 0 && t->auto_parti_no < n ? t->auto_parti_no : n - 1;
  int64_t anchor, last;
  // A MAXVALUES bound holds every row already.
  if (!bound_value(type, t->parti_bounds[anchor_no], anchor) || !bound_value(type, t->parti_bounds[n - 1], last))
    return -1;
  IntervalGrid grid{type, t->AUTO_PARTI_TYPE, t->auto_parti_span, anchor};
  if (grid.unit < kUnitYear || grid.unit > kUnitHour || (grid.unit == kUnitHour && type == TYPE_DATE)) return -1;
  int64_t lo, hi;
  if (!grid.first_above(last, lo) || !grid.first_above(v, hi) || hi < lo) return -1;
  int64_t add = hi - lo + 1;
  if (add > kAutoAddMax || n + add > kAutoPartiMax) return -1;
  std::vector<NewParti> made;
  for (int64_t k = lo; k <= hi; k++) {
    NewParti np;
    if (!grid.at(k, np.bound)) return -1;
    np.text = bound_text(type, np.bound);
    np.name = auto_parti_name(t, made, n + static_cast<int>(made.size()));
    made.push_back(std::move(np));
  }
  PcIndexes ids;
  begin_autonomous_trans();
  try {
    // An index-organised table has one index, whose partitions hold its rows.
    if (t->iot_index) ids.local = {t->iot_index->index_id};
    else
      ids = pc_index_ids(t->db_id, t->obj_id);
    for (size_t i = 0; i < made.size(); i++) {
      int pos = n + static_cast<int>(i);
      const char* name = made[i].name.c_str();
      if (t->iot_index) {
        made[i].stores = pc_write_iot_partition_row(t, pos, name, made[i].text.c_str());
        made[i].deps = pc_write_dependants(t, PcIndexes{}, pos, name);
      } else {
        made[i].stores = pc_write_partition_row(t, pos, name, made[i].text.c_str());
        made[i].deps = pc_write_dependants(t, ids, pos, name);
      }
    }
    pc_count(t->db_id, kSysTables, "TABLE_ID", t->obj_id, static_cast<int>(add));
    for (int32_t id : ids.local) pc_count(t->db_id, kSysIndexes, "INDEX_ID", id, static_cast<int>(add));
    pop_autonomous_trans();
  } catch (const QVEx&) {
    rollback_trans(nullptr);
    pop_autonomous_trans();
    throw;
  }
  grow_descriptor(t, made, ids);
  return n + static_cast<int>(add) - 1;
}

}  // namespace

int extend_interval_partitions(Table* t, Record* rec, Row* row) {
  const uint8_t* bytes;
  int len;
  if (!t->parti_key_num || !table_parti_key_val(t, rec, row, &bytes, &len)) return -1;
  const TType* kt = t->fields[t->parti_keys[0]].type;
  int32_t type = kt ? kt->type_id : 0;
  int64_t v;
  if (!key_item_value(type, bytes, len, v)) return -1;
  // The caller's S on the access lock is exchanged for X and back: inserts
  // hold it locally, scans and loads cluster-wide, so both are taken.
  uint64_t access = obj_lock_id(LK_TAB_ACCESS, static_cast<uint32_t>(t->db_id), static_cast<uint32_t>(t->obj_id));
  LockT held = trans_held_mode(access);
  if (held != LOCK_NONE) unlock(access, held);
  bool local = false, global = false;
  auto restore = [&] {
    if (global) gunlock(access, LOCK_X);
    if (!local) return;
    if (held != LOCK_NONE)
      degrade_lock(access, held);
    else
      unlock(access, LOCK_X);
  };
  int p;
  try {
    lock(access, LOCK_X, -1);
    local = true;
    int r = glock(access, LOCK_X, -1);
    global = r == LOCK_GRANTED || r == LOCK_WAITED;
    // Another inserter may have added it meanwhile.
    p = rec ? table_parti_no(t, rec) : table_parti_no(t, row);
    if (p < 0) {
      int before = t->PARTI_NUM;
      p = add_interval_partitions(t, type, v);
      // The other nodes that cache the table read its partitions again
      // before another inserter may extend it.
      if (t->PARTI_NUM > before && g_node_ddl.extend_parti)
        g_node_ddl.extend_parti(t->db_id, t->obj_id, before, t->PARTI_NUM - before);
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return p;
}
