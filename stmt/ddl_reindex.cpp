// REINDEX: each index (or one partition of a local B-tree index) is marked
// invalid (committed), emptied and built again from the rows, and marked
// valid only after a complete build. The table's
// catalog-object lock is held in X by every transaction of the statement,
// taken again right after each intermediate commit, so no writer changes a
// row while an index is emptied or built. A build that fails leaves the
// index empty and invalid, skipped by readers and writers until the next
// REINDEX; a rollback of the build's transaction empties its stores again.
#include <strings.h>

#include <cstring>
#include <string>

#include "catalog/cata_cache.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_security.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/ddl_nodes.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "stmt/plan_lock.h"
#include "storage/btree_index.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "trans/commit.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/transaction.h"
#include "types/auth_check.h"

namespace {

constexpr int kIndexWaitMs = 3000;

// A rollback of the running transaction empties the index's stores again.
void reindex_reg_undo(Index* x) {
  if (!x->btlets) return;
  int n = idx_slot_count(x);
  for (int slot = 0; slot < n; slot++)
    if (uint32_t head = x->btlets[slot].head) undo_reg_new_gstos(head, false);
}

struct BuildArgs {
  bool flag;
  int degree;
  int scans;
};

// Marks the index invalid (unused) in a committed transaction, then takes
// the table's X lock in a new one (RES_BUSY when refused).
void invalidate_and_relock(Table* t, Index* x, int wait) {
  set_index_valid(t->db_id, x->index_id, false);
  x->valid = false;
  commit_trans(curr_thd()->curr_trans);
  begin_trans(false, false);
  if (glock(table_obj_lock_id(t->db_id, t->obj_id), LOCK_X, wait) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_BUSY);
}

// One whole index, under the table's X lock of the running transaction.
void rebuild_index(Table* t, Index* x, const BuildArgs& a, int wait) {
  int32_t db = t->db_id;
  invalidate_and_relock(t, x, wait);
  reindex_reg_undo(x);
  ddl_index_sleep_ms(kIndexWaitMs);
  truncate_index(x);
  try {
    x->build_flag = 0;
    build_index(x, t, a.flag, a.degree, a.scans);
    if (!x->valid) qv_raise(ERR_ERROR, err::IDX_INVALID, x->index_name);
    set_index_valid(db, x->index_id, true);
  } catch (const QVEx& ex) {
    if (ex.level <= ERR_ERROR) {
      truncate_index(x);
      x->valid = false;
    }
    throw;
  }
}

// One partition of a local B-tree index without subpartitions: the other
// partitions keep their entries, the index is invalid (unused) meanwhile.
void rebuild_index_parti(Table* t, Index* x, const char* parti, int wait) {
  if (x->index_type != IDX_BTREE || !x->is_local || x->subparti_type > 0 || x->parti_num <= 0 ||
      t->SUBPARTI_NUM > 1)
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  int p = -1;
  for (int i = 0; parti && x->parti_names && i < x->parti_num && p < 0; i++)
    if (x->parti_names[i] && cata_name_eq(x->parti_names[i], parti)) p = i;
  if (p < 0 || !x->btlets) qv_raise(ERR_ERROR, err::NO_PARTI);
  int32_t db = t->db_id;
  invalidate_and_relock(t, x, wait);
  uint32_t head = x->btlets[p].head;
  if (head) undo_reg_new_gstos(head, false);
  ddl_index_sleep_ms(kIndexWaitMs);
  // Reopened invalid: the build below makes it valid when it completes.
  auto empty = [&] {
    if (head) truncate_gstores(head);
    reopen_table_index(t, x->index_id, true);
  };
  empty();
  try {
    x->build_flag = 0;
    build_btree_index(x, p);
    set_index_valid(db, x->index_id, true);
  } catch (const QVEx& ex) {
    if (ex.level <= ERR_ERROR) empty();
    throw;
  }
}

Table* open_heap_table(int32_t db, const char* name, int wait) {
  Thd* thd = curr_thd();
  Table* t = open_table(db, name, LOCK_X, wait);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
  if (!sys_check_auth(db, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_CREATE_INDEX))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (t->tab_kind != 0) qv_raise(ERR_ERROR, err::NOT_HEAP_REINDEX, t->name);
  return t;
}

void reindex(ReindexStmt* st) {
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  int wait = ddl_wait_ms(st->wait);
  int degree = static_cast<int>(st->h.parallel & 0xFFFF);
  BuildArgs args{st->online != 0, degree > 0 ? degree : 1, st->parallel2 > 0 ? st->parallel2 : 1};
  if (st->scope == 2) {
    ObjInfo info = get_obj_info(db, -1, st->name);
    if (info.obj_type != OBJ_TABLE) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->name);
    if (info.is_sys) qv_raise(ERR_ERROR, err::ALTER_SYS_TAB, st->name);
    Table* t = open_heap_table(db, st->name, wait);
    for (List* l = t->indexes; l; l = lnext(l)) rebuild_index(t, static_cast<Index*>(lfirst(l)), args, wait);
    if (t->indexes) {
      reopen_table_indexes(t);
      ddl_notify(DDL_REOPEN_INDEX, db, t->obj_id, 0);
    }
    return;
  }
  // table.index: the table part may be schema-qualified.
  const char* dot = strrchr(st->name, '.');
  if (!dot || dot == st->name || !dot[1]) qv_raise(ERR_ERROR, err::NO_INDEX_NAME);
  std::string table(st->name, static_cast<size_t>(dot - st->name));
  const char* index = dot + 1;
  ObjInfo info = get_obj_info(db, -1, table.c_str());
  if (info.obj_type != OBJ_TABLE) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, table.c_str());
  if (info.is_sys) qv_raise(ERR_ERROR, err::ALTER_SYS_TAB, table.c_str());
  if (using_table(db, info.obj_id)) qv_raise(ERR_ERROR, err::TABLE_IN_USE_DDL, table.c_str());
  Table* t = open_heap_table(db, table.c_str(), wait);
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (!cata_name_eq(x->index_name, index)) continue;
    int32_t id = x->index_id;
    if (st->partition) rebuild_index_parti(t, x, st->partition, wait);
    else rebuild_index(t, x, args, wait);
    reopen_table_index(t, id, false);
    ddl_notify(DDL_REOPEN_INDEX, db, t->obj_id, id);
    return;
  }
  qv_raise(ERR_ERROR, err::IDX_NO_EXIST, st->name);
}

}  // namespace

void ddl_rebuild_index(Table* t, Index* x, int wait) {
  int32_t id = x->index_id;
  rebuild_index(t, x, BuildArgs{false, 1, 1}, wait);
  reopen_table_index(t, id, false);
}

void ddl_reindex(Node* node) {
  auto* st = reinterpret_cast<ReindexStmt*>(node);
  run_ddl([&] { reindex(st); });
  ddl_index_checkpoint();
}
