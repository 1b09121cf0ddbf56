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
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_idx_reopen.h"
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
#include "trans/commit.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"
#include "types/auth_check.h"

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

// The LOB rows and the local index partition rows of new partition no.
void pc_write_dependants(const Table* t, const PcIndexes& ids, int no, const char* name) {
  int subs = pc_subs(t);
  Table* lobs = sys_tables[kSysLobs];
  for (int c = 0; c < t->lob_num; c++) {
    Record* r = new_cata_record(lobs);
    set_field_i4(r, lobs, "DB_ID", t->db_id);
    set_field_i4(r, lobs, "TABLE_ID", t->obj_id);
    set_field_i4(r, lobs, "PARTI_NO", no);
    set_field_i4(r, lobs, "COL_NO", t->lob_stores[c].field_no);
    pc_set_stores(r, lobs, "LOB_GSTOS", pc_new_stores(t, subs, kPcStoreLob));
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
    pc_set_stores(r, ip, "GSTO_NOS", pc_new_stores(t, subs, kPcStoreRows));
    insert_table_row(ip, r, 0);
    mc_free(r);
  }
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
  Table* sp = sys_tables[kSysPartis];
  Record* r = new_cata_record(sp);
  set_field_i4(r, sp, "DB_ID", db);
  set_field_i4(r, sp, "TABLE_ID", t->obj_id);
  set_field_i4(r, sp, "PARTI_NO", pos);
  set_field_str(r, sp, "PARTI_NAME", st->partition);
  set_field_str(r, sp, "PARTI_VAL", text.c_str());
  pc_set_stores(r, sp, "GSTO_NOS", pc_new_stores(t, pc_subs(t), kPcStoreRows));
  set_field_bool(r, sp, "ONLINE", true);
  insert_table_row(sp, r, 0);
  mc_free(r);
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
  uint32_t anchor = begin_gstores_trunc(all.data(), static_cast<int>(all.size()));
  try {
    for (uint32_t g : data)
      if (g) truncate_gstores(g);
    for (uint32_t g : lobs)
      if (g) truncate_gstores(g);
    for (const auto& heads : index_heads) {
      ddl_index_sleep_ms(kPcIndexWaitMs);
      for (uint32_t g : heads)
        if (g) truncate_gstores(g);
    }
  } catch (const QVEx&) {
    try {
      end_gstores_trunc(anchor);
    } catch (const QVEx&) {
    }
    throw;
  }
  end_gstores_trunc(anchor);
  t = pc_reload(t);
  if (st->rebuild_global_index) pc_rebuild(t, ids.global, wait);
}

}  // namespace

void ddl_parti_change(AlterTableStmt* st, int wait) {
  Thd* thd = curr_thd();
  Table* t = open_table(thd->db_id, st->table, LOCK_X, wait);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  if (t->temp_type != 0) qv_raise(ERR_ERROR, err::GLOBAL_TEMP_OFF, st->table);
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
    if (auto* c = static_cast<Table*>(cache_get_obj(db, table_id)); c && c->obj_type == OBJ_TABLE) close_table(c, 0);
    ddl_notify(DDL_CLOSE_OBJ, db, table_id, 0);
    throw;
  }
  ddl_notify(DDL_CLOSE_OBJ, db, table_id, 0);
}

}  // namespace

void ddl_alter_index(Node* node) {
  auto* st = reinterpret_cast<AlterIndexStmt*>(node);
  run_ddl([&] { pc_add_index_partition(st); });
}
