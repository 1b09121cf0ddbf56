// Table inserts and updates over global stores on this node: store choice,
// the major copy's local store, retries on a moved major copy, and a new
// store appended after a full one.
#include "storage/heap_table.h"

#include <unistd.h>

#include <cstring>

#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_deps.h"
#include "storage/row_image.h"
#include "storage/store.h"

namespace {

constexpr int MAJOR_TRIES = 100;
constexpr int ERR_NO_SUPPORT = 245;

class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
  ~MutexGuard() { pthread_mutex_unlock(m_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  pthread_mutex_t* m_;
};

// The local store of the global store's major copy; raises when the copy
// is on another node (remote row calls are not part of a single node) or
// its store is not loaded (847, level 7).
Store* major_store(uint32_t gsto) {
  uint16_t node;
  uint32_t no, split;
  get_major_info(gsto, node, no, split);
  if (node != g_my_node_id) qv_raise(ERR_ERROR, ERR_NO_SUPPORT);
  Store* s = get_store(no);
  if (!s) qv_raise(ERR_SYSEX, ERR_STORE_SWITCH);
  return s;
}

// The store that follows a full one: appended after the list's tail (the
// append is done once when several inserts find the same store full).
uint32_t next_after_full(Table* t, uint32_t full) {
  if (!t->ins_ctl) {
    uint32_t next = append_gstore(t->first_gstore, full, nullptr);
    if (next == 0 || next == full) qv_raise(ERR_ERROR, ERR_DISK_SPACE);
    return next;
  }
  MutexGuard g(t->ins_mutex);
  InsertCtl* c = t->ins_ctl;
  for (int i = 0; i < c->n; i++) {
    if (c->gstores[i] != full) continue;
    uint32_t tail = get_tail_gstore(t->first_gstore, nullptr);
    uint32_t next = append_gstore(t->first_gstore, tail, nullptr);
    if (next == 0 || next == tail) qv_raise(ERR_ERROR, ERR_DISK_SPACE);
    c->gstores[i] = next;
    return next;
  }
  // Another insert replaced it already: take the store now in its place.
  return c->gstores[(c->counter + c->n - 1) % c->n];
}

uint32_t insert_store(Table* t) {
  if (!t->ins_ctl || t->HOTSPOT_NUM < 2) return get_tail_gstore(t->first_gstore, nullptr);
  MutexGuard g(t->ins_mutex);
  InsertCtl* c = t->ins_ctl;
  return c->gstores[c->counter++ % c->n];
}

}  // namespace

ROWID insert_heap_table(Table* t, Record* rec, int flags) {
  MemCtx* mem = curr_mem();
  Row* row = t->fields ? make_heap_row(mem, t->fields, rec) : make_heap_row(mem, rec);
  ROWID rid{};
  try {
    uint32_t gsto = insert_store(t);
    for (;;) {
      Store* s = major_store(gsto);
      int rc = insert_heap_row(s, row, t->PCTFREE, rid, flags);
      if (rc == 0) break;
      if (rc == ERR_NOT_MAJOR) {
        reget_gstore(gsto);
        continue;
      }
      if (rc == ERR_DISK_SPACE) {
        gsto = next_after_full(t, gsto);
        continue;
      }
      qv_raise(ERR_ERROR, rc);
    }
  } catch (...) {
    mc_free(row);
    throw;
  }
  mc_free(row);
  return rid;
}

ROWID update_heap_table_row(Table*, ROWID rid, Record* rec, int flags) {
  uint32_t gsto = static_cast<uint32_t>(static_cast<uint64_t>(rid.pos) >> 32);
  int16_t blk = static_cast<int16_t>(rid.pos >> 16);
  int16_t slot = static_cast<int16_t>(rid.pos);
  for (int tries = 1;; tries++) {
    Store* s = major_store(gsto);
    int rc = update_heap_row(s, blk, slot, rec, flags);
    if (rc <= 0) return rid;
    if (rc == ERR_NOT_MAJOR) {
      if (tries >= MAJOR_TRIES) qv_raise(ERR_ERROR, ERR_NOT_MAJOR);
      usleep(10000);
      reget_gstore(gsto);
      continue;
    }
    // A local update keeps the row in place (long versions continue in
    // overflow blocks), so a move is never needed here.
    qv_raise(ERR_ERROR, rc);
  }
}
