// TRUNCATE TABLE: every store of the table and of its indexes is emptied in
// place and reopened; store numbers and catalog rows stay. The emptying is
// not undone by a rollback of the statement's transaction.
#include <unistd.h>

#include <vector>

#include "catalog/cata_audit.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_security.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_tab_cons.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "parser/ddl_nodes.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/dbc.h"
#include "server/list.h"
#include "server/log.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/btree_index.h"
#include "storage/gstore_client.h"
#include "types/auth_check.h"

namespace {

constexpr int kIndexWaitMs = 3000;
constexpr int kTruncateAction = 35;

void sleep_ms(int ms) { usleep(static_cast<useconds_t>(ms) * 1000u); }

int slot_count(const Table* t) {
  if (!t->PARTI_TYPE) return 1;
  return t->PARTI_NUM * (t->SUBPARTI_NUM > 0 ? t->SUBPARTI_NUM : 1);
}

void truncate(TruncateStmt* st) {
  Thd* thd = curr_thd();
  int wait = ddl_wait_ms(st->wait);
  ObjInfo info = get_obj_info(thd->db_id, -1, st->table);
  if (info.obj_type != OBJ_TABLE) {
    // A session temporary table: emptied at once, nothing logged or checked.
    Table* tmp = get_temp_table(st->table);
    if (!tmp) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
    truncate_table(tmp, false);
    return;
  }
  audit_step(AUDIT_TABLE, info.schema_id, info.obj_id, st->table, OBJ_TABLE, kTruncateAction);
  if (using_table(thd->db_id, info.obj_id)) qv_raise(ERR_ERROR, err::TRUNC_IN_USE, st->table);
  Table* t = open_table(thd->db_id, st->table, LOCK_X, wait);
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->table);
  if (!sys_check_auth(thd->db_id, thd->user_id, t->obj_id, t->schema_id, t->owner_id, OBJ_TABLE, AUTH_DROP))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  if (t->is_sys) {
    if (!cata_name_eq(t->name, "SYS_AUDIT_RESULTS")) qv_raise(ERR_ERROR, err::MODI_SYS_TAB, t->name);
    if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, AUTH_AUDIT_ADMIN)) qv_raise(ERR_ERROR, err::NO_AUTH);
  }
  for (List* l = t->constraints; l; l = lnext(l)) {
    auto* c = static_cast<Constraint*>(lfirst(l));
    if (c->kind == CONS_REFKEY && c->enabled) qv_raise(ERR_ERROR, err::KEY_REFERENCED);
  }
  truncate_table(t, false);
  ddl_capture(MODI_DDL_TRUNCATE, t->schema_id, OBJ_TABLE, t->obj_id);
}

}  // namespace

void (*ddl_index_sleep_ms)(int ms) = sleep_ms;

void truncate_index_stores(Index* x) {
  if (!x->btlets) return;
  int n = idx_slot_count(x);
  for (int slot = 0; slot < n; slot++)
    if (uint32_t head = x->btlets[slot].head) truncate_gstores(head);
}

void truncate_index(Index* x) {
  x->valid = false;
  truncate_index_stores(x);
  if (x->table) reopen_table_index(x->table, x->index_id, true);
}

namespace {

void add_index_heads(const Index* x, std::vector<uint32_t>& heads) {
  if (!x || !x->btlets) return;
  int n = idx_slot_count(x);
  for (int slot = 0; slot < n; slot++) heads.push_back(x->btlets[slot].head);
}

// Every list truncate_table empties, the table's first data store first.
std::vector<uint32_t> table_heads(const Table* t) {
  std::vector<uint32_t> heads;
  int slots = slot_count(t);
  for (int i = 0; i < slots; i++) heads.push_back(t->slot_gstores ? t->slot_gstores[i] : t->first_gstore);
  for (int c = 0; c < t->lob_num; c++) {
    const LobStore& l = t->lob_stores[c];
    for (int i = 0; i < (t->PARTI_TYPE ? slots : 1); i++) heads.push_back(l.gstores ? l.gstores[i] : l.gsto_no);
  }
  for (List* l = t->indexes; l; l = lnext(l)) add_index_heads(static_cast<const Index*>(lfirst(l)), heads);
  add_index_heads(t->iot_index, heads);
  return heads;
}

}  // namespace

void truncate_table(Table* t, bool at_trans_end) {
  // Rows first, then their index entries. A crash in between (the waits
  // make it likely) must not leave index entries of rows that are gone,
  // which unique checks would still meet: every list is marked first, and
  // the start-up after a crash finishes the truncation.
  GStoresTruncScope mark;
  if (t->temp_type == 0) {
    std::vector<uint32_t> heads = table_heads(t);
    mark.begin(heads.data(), static_cast<int>(heads.size()));
  }
  int slots = slot_count(t);
  for (int i = 0; i < slots; i++) {
    uint32_t head = t->slot_gstores ? t->slot_gstores[i] : t->first_gstore;
    if (head) truncate_gstores(head);
  }
  for (int c = 0; c < t->lob_num; c++) {
    LobStore& l = t->lob_stores[c];
    for (int i = 0; i < (t->PARTI_TYPE ? slots : 1); i++)
      if (uint32_t g = l.gstores ? l.gstores[i] : l.gsto_no) truncate_gstores(g);
  }
  for (List* l = t->indexes; l; l = lnext(l)) {
    // Session temporary tables emptied at transaction end never wait.
    if (!(at_trans_end && t->temp_type != 0)) ddl_index_sleep_ms(kIndexWaitMs);
    truncate_index_stores(static_cast<Index*>(lfirst(l)));
  }
  if (t->iot_index) truncate_index_stores(t->iot_index);
  // A failure above leaves what it emptied, and the scope clears the mark.
  mark.end();
  reopen_table_stores(t);
  t->record_num = 0;
  if (t->parti_rows && t->parti_rows != &t->record_num)
    for (int i = 0; i < slots; i++) t->parti_rows[i] = 0;
  if (t->temp_type == 0) ddl_notify(DDL_TRUNCATE, t->db_id, t->obj_id, 0);
}

void truncate_trans_temp_tables(DBC* conn) {
  for (List* l = conn ? conn->temp_tables : nullptr; l; l = lnext(l)) {
    auto* t = static_cast<Table*>(lfirst(l));
    if (!t->on_commit_del) continue;
    try {
      truncate_table(t, true);
    } catch (const QVEx& e) {
      // The transaction ends all the same; the rows stay until the next end.
      if (e.level > ERR_ERROR) throw;
      reg_sys_trace("TEMP_TAB", "emptying temporary table %s failed (err_no:%d)", t->name, e.err_no);
    }
  }
}

void ddl_truncate_table(Node* node) {
  auto* st = reinterpret_cast<TruncateStmt*>(node);
  run_ddl([&] {
    truncate(st);
    ddl_log_command();
  });
}
