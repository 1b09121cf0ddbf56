// Local lock views, built while walk_lock_items holds each bucket's stripe:
// the items' counts and global masks, their owners' transactions and the
// threads queued on them (a waiter's fields change only under that stripe).
#include "trans/lock_views.h"

#include <cstdio>
#include <cstring>

#include "server/config.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/lock_mode.h"
#include "storage/row_image.h"
#include "storage/view_row.h"
#include "trans/lock_mgr.h"
#include "trans/lock_table.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"

namespace {

// Turns live lock and transaction state into view rows. The three lock makers each hand
// walk_lock_items a callback and a Walk carrying the memory context and the output vector; the
// callback fills a stack RowBuf, and make_srow turns it into a row in that context. Transactions
// take another path: the active list is walked under trans_act_lock, with each transaction's op
// mutex nested inside it for a moment.
constexpr uint64_t KIND_SHIFT = 60;
constexpr uint64_t KEY_MASK = (uint64_t{1} << KIND_SHIFT) - 1;

struct Walk {
  MemCtx* ctx;
  XVector<SRow*>* rows;
};

// NODEID, LOCK_TYPE, LOCK_ID: the first three cells of every local view.
void id_cells(QVVar* v, uint64_t id) {
  var_set<int32_t>(&v[0], g_my_node_id);
  // The top four bits of the id are the type and the low 60 the number: 0x3000000000000007 gives 3
  // and 7. Masking also keeps the 64-bit cell from going negative.
  var_set<int32_t>(&v[1], static_cast<int32_t>(id >> KIND_SHIFT));
  var_set<int64_t>(&v[2], static_cast<int64_t>(id & KEY_MASK));
}

const char* mode_name(LockT m) { return m >= LOCK_S && m <= LOCK_SIX ? lockt_name(m) : "X"; }

void item_row(const LockItem* item, void* arg) {
  auto* w = static_cast<Walk*>(arg);
  RowBuf<7> b;
  QVVar* v = b.clear();
  id_cells(v, item->id);
  // The longest mode list, "S,X,IS,IX,SIX,", takes 14 characters plus the terminator before its
  // last comma is cut, so 16 bytes suffice.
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
  // The list is circular with its head inside the item, so an item without owners yields no row.
  const MemLink* head = &item->owners;
  for (MemLink* l = head->next; l != head; l = l->next) {
    const LockOwner* o = lockt::owner_of_item(l);
    QVVar* v = b.clear();
    id_cells(v, item->id);
    // The relaxed load gives an untorn id but orders no other read of the transaction; a record
    // without one shows 0.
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

// Indexing by m - 1 ties kPieces to the numbering of LockT, which must run from 1 in this order.
// Mask 0x0A (bits 1 and 3) builds "S,IS," and returns "S,IS"; bit 0 is ignored.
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

namespace {

constexpr size_t STUBS_TEXT_MAX = 249;

// "%d," per participant node, the last without the comma; a number that would
// pass STUBS_TEXT_MAX characters is left out. REQUIRES: the block's op mutex.
void stubs_text(const TransStub* stubs, char* out) {
  size_t len = 0;
  out[0] = '\0';
  for (const TransStub* s = stubs; s; s = s->next) {
    char num[16];
    int n = snprintf(num, sizeof num, "%s%u", len ? "," : "", s->node);
    // Skipping instead of stopping lets a shorter number further on still fit: at length 247,
    // ",123" is dropped but ",7" makes exactly 249.
    if (n < 0 || len + static_cast<size_t>(n) > STUBS_TEXT_MAX) continue;
    memcpy(out + len, num, static_cast<size_t>(n) + 1);
    len += static_cast<size_t>(n);
  }
}

}  // namespace

void sys_trans_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  RowBuf<12> b;
  char stubs[STUBS_TEXT_MAX + 16];
  // Held for the whole walk, row building included, so the op mutex is always taken second here;
  // code needing both must keep that order.
  MutexGuard act(trans_act_lock);
  for (MemLink* l = active_trans_list.prev; l != &active_trans_list; l = l->prev) {
    TransCtl* c = reinterpret_cast<TransCtl*>(reinterpret_cast<char*>(l) - offsetof(TransCtl, act_link));
    if (!c->active) continue;
    QVVar* v = b.clear();
    int32_t want, done;
    {
      // Copies the participants and both sync counts as one consistent set, then releases the
      // mutex before the row is allocated.
      MutexGuard op(trans_op_lock_of(c));
      stubs_text(c->stubs, stubs);
      want = c->want_sync;
      done = c->done_sync;
    }
    var_set<int32_t>(&v[0], g_my_node_id);
    var_set<int64_t>(&v[1], static_cast<int64_t>(c->id));
    var_set<int64_t>(&v[2], c->begin_time * 1000000);
    var_set_text(&v[3], stubs);
    // A transaction is a proxy when its root is another node.
    var_set_bool(&v[4], c->root_node != static_cast<uint16_t>(g_my_node_id));
    var_set<int32_t>(&v[5], c->root_node);
    var_set<int64_t>(&v[6], static_cast<int64_t>(c->root_id));
    var_set<int32_t>(&v[7], want);
    var_set<int32_t>(&v[8], done);
    var_set<int32_t>(&v[9], c->done_del_idx);
    var_set<int32_t>(&v[10], c->modify_count);
    var_set<int32_t>(&v[11], static_cast<int32_t>(c->cmd_no));
    rows.add(make_srow(ctx, b.rec()));
  }
}
