// Local lock views, built while walk_lock_items holds each bucket's stripe:
// the items' counts and global masks, their owners' transactions and the
// threads queued on them (a waiter's fields change only under that stripe).
#include "trans/lock_views.h"

#include <cstdio>
#include <cstring>

#include "server/config.h"
#include "server/thd.h"
#include "storage/lock_mode.h"
#include "storage/row_image.h"
#include "storage/view_row.h"
#include "trans/lock_mgr.h"
#include "trans/lock_table.h"
#include "trans/trans_ctl.h"

namespace {

constexpr uint64_t KIND_SHIFT = 60;
constexpr uint64_t KEY_MASK = (uint64_t{1} << KIND_SHIFT) - 1;

struct Walk {
  MemCtx* ctx;
  XVector<SRow*>* rows;
};

// NODEID, LOCK_TYPE, LOCK_ID: the first three cells of every local view.
void id_cells(QVVar* v, uint64_t id) {
  var_set<int32_t>(&v[0], g_my_node_id);
  var_set<int32_t>(&v[1], static_cast<int32_t>(id >> KIND_SHIFT));
  var_set<int64_t>(&v[2], static_cast<int64_t>(id & KEY_MASK));
}

const char* mode_name(LockT m) { return m >= LOCK_S && m <= LOCK_SIX ? lockt_name(m) : "X"; }

void item_row(const LockItem* item, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  RowBuf<7> b;
  QVVar* v = b.clear();
  id_cells(v, item->id);
  char ref[96], own[16], req[16], rev[16];
  snprintf(ref, sizeof ref, "[S]%d,[X]%d,[IS]%d,[IX]%d,[SIX]%d", item->granted[0], item->granted[1],
           item->granted[2], item->granted[3], item->granted[4]);
  lock_mode_list(item->g_granted, own);
  lock_mode_list(item->g_requested, req);
  lock_mode_list(item->g_revoking, rev);
  var_set_text(&v[3], ref);
  var_set_text(&v[4], own);
  var_set_text(&v[5], req);
  var_set_text(&v[6], rev);
  w->rows->add(make_srow(w->ctx, b.rec()));
}

void owner_rows(const LockItem* item, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  RowBuf<5> b;
  const MemLink* head = &item->owners;
  for (MemLink* l = head->next; l != head; l = l->next) {
    const LockOwner* o = lockt::owner_of_item(l);
    QVVar* v = b.clear();
    id_cells(v, item->id);
    var_set<int64_t>(&v[3], o->trans ? static_cast<int64_t>(__atomic_load_n(&o->trans->id, __ATOMIC_RELAXED)) : 0);
    var_set_text(&v[4], o->mode ? lockt_name(o->mode) : "");
    w->rows->add(make_srow(w->ctx, b.rec()));
  }
}

void waiter_rows(const LockItem* item, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  RowBuf<6> b;
  const ThdLink* head = &item->waiters;
  for (ThdLink* l = head->next; l != head; l = l->next) {
    const Thd* t = lockt::thd_of_item(l);
    const TransCtl* tr = t->curr_trans;
    QVVar* v = b.clear();
    id_cells(v, item->id);
    var_set<int64_t>(&v[3], tr ? static_cast<int64_t>(__atomic_load_n(&tr->id, __ATOMIC_RELAXED)) : 0);
    var_set<int32_t>(&v[4], t->os_tid);
    // A wait for a release asks for no mode of its own: it waits as X would.
    var_set_text(&v[5], mode_name(t->lock_req_mode));
    w->rows->add(make_srow(w->ctx, b.rec()));
  }
}

}  // namespace

void lock_mode_list(uint32_t mask, char* out) {
  static const char* const kPieces[] = {"S,", "X,", "IS,", "IX,", "SIX,"};
  out[0] = '\0';
  for (LockT m = LOCK_S; m <= LOCK_SIX; m++)
    if (mask & (1u << m)) strcat(out, kPieces[m - 1]);
  size_t n = strlen(out);
  if (n > 0) out[n - 1] = '\0';
}

void sys_locks_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  Walk w{ctx, &rows};
  walk_lock_items(item_row, &w);
}

void sys_lowners_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  Walk w{ctx, &rows};
  walk_lock_items(owner_rows, &w);
}

void sys_lwaiters_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  Walk w{ctx, &rows};
  walk_lock_items(waiter_rows, &w);
}
