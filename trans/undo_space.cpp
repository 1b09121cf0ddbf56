// Undo heads and units in the undo system tablespace: the reset at start,
// allocation and release of heads and units, growth of the undo tablespaces,
// and the replay of their redo records (85-92).
#include "trans/undo_space.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "server/byte_field.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/qv_assert.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/datafile.h"
#include "storage/db_open.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"
#include "trans/redo_item.h"

int32_t undo_unit_off;
int32_t undo_unit_num;
uint8_t undo_log_ok;

namespace {

pthread_mutex_t undo_append_mutex = PTHREAD_MUTEX_INITIALIZER;

constexpr int REC_OFF = 12;
constexpr int UNDO_BLK_START = 40;  // bytes zeroed when an undo block is started

int heads_per_blk() { return (g_blk_size - REC_OFF) >> 5; }
int units_per_blk() { return (g_blk_size - REC_OFF) >> 4; }
int head_blks() { return static_cast<int>(QV_MB / heads_per_blk()); }
// The unit records follow the head blocks; a function of the block size
// alone, so recovery finds them before the spaces are reset.
int unit_off() { return head_blks(); }
int blks_per_mb() { return static_cast<int>(QV_MB / g_blk_size); }
int sys_id() { return undo_sys_space->space_id; }

Buffer* latch(int blk, int flags = 0) {
  Buffer* b = lock_space_buff(sys_id(), blk, LOCK_X, flags);
  if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, 0, sys_id(), blk);
  return b;
}
void release(Buffer* b, uint64_t lsn) {
  if (lsn && lsn > b->lsn) b->lsn = lsn;
  unlock_buff(b, REUSE_LATER);
}

int head_blk(int32_t h) { return h / heads_per_blk(); }
uint8_t* head_at(Buffer* b, int32_t h) {
  return reinterpret_cast<uint8_t*>(b->block) + REC_OFF + 32 * (h % heads_per_blk());
}
int unit_blk(int32_t u) { return unit_off() + u / units_per_blk(); }
uint8_t* unit_at(Buffer* b, int32_t u) {
  return reinterpret_cast<uint8_t*>(b->block) + REC_OFF + 16 * (u % units_per_blk());
}

UndoHead* as_head(uint8_t* p) { return reinterpret_cast<UndoHead*>(p); }
UndoUnit* as_unit(uint8_t* p) { return reinterpret_cast<UndoUnit*>(p); }

// The latched block of head h, or `have` when h lies in it. Second latches
// are released by the caller through `extra`.
struct Latched {
  static constexpr int MAX_EXTRA = 8;
  Buffer* first = nullptr;
  Buffer* extra[MAX_EXTRA] = {};
  int n = 0;
  ~Latched() {
    for (int i = 0; i < n; ++i) unlock_buff(extra[i], REUSE_LATER);
    if (first) unlock_buff(first, REUSE_LATER);
  }
  void stamp(uint64_t lsn) {
    for (int i = 0; i < n; ++i) extra[i]->lsn = std::max(extra[i]->lsn, lsn);
    if (first) first->lsn = std::max(first->lsn, lsn);
  }
  bool holds(int blk) const {
    if (first->blk_no == blk) return true;
    for (int i = 0; i < n; ++i)
      if (extra[i]->blk_no == blk) return true;
    return false;
  }
  Buffer* of_blk(int blk) {
    if (first->blk_no == blk) return first;
    for (int i = 0; i < n; ++i)
      if (extra[i]->blk_no == blk) return extra[i];
    QV_ASSERT(n < MAX_EXTRA);
    extra[n] = latch(blk);
    return extra[n++];
  }
  // Stamps only the block of unit u (already latched).
  void stamp_unit(int32_t u, uint64_t lsn) {
    Buffer* b = of_blk(unit_blk(u));
    b->lsn = std::max(b->lsn, lsn);
  }
  UndoHead* head(int32_t h) { return as_head(head_at(of_blk(head_blk(h)), h)); }
  UndoUnit* unit(int32_t u) { return as_unit(unit_at(of_blk(unit_blk(u)), u)); }
};

template <class R>
uint64_t reg(R& rec, XType type) {
  rec.h.type = type;
  return reg_redo_item(&rec, sizeof rec);
}

int64_t first_file_size(Tablespace* ts) { return ts->datafiles ? ts->datafiles->curr_size : 0; }

// Sets the first datafile of ts to mb MB; false when it cannot reach it.
bool size_space(Tablespace* ts, int64_t mb) {
  DataFile* f = ts->datafiles;
  if (!f) return false;
  pthread_mutex_lock(&ts->mutex);
  if (f->curr_size > mb * QV_MB)
    trunc_data_file(f, static_cast<int>(mb));
  else if (f->curr_size < mb * QV_MB)
    append_data_file(f, static_cast<int>(mb));
  bool ok = f->curr_size >= mb * QV_MB;
  pthread_mutex_unlock(&ts->mutex);
  return ok;
}

// Sets every undo space to mb MB; on a failure sets them all back to `back`.
bool size_undo_spaces(int64_t mb, int64_t back) {
  for (int i = 0; i < undo_space_num; ++i) {
    if (size_space(undo_spaces[i], mb)) continue;
    for (int j = 0; j < undo_space_num; ++j) size_space(undo_spaces[j], back);
    return false;
  }
  return true;
}

// Writes unit records from..to-1 free and chained (the last links 0).
void build_units(int32_t from, int32_t to) {
  int n = undo_space_num;
  for (int32_t u = from; u < to;) {
    int blk = unit_blk(u);
    bool whole = u % units_per_blk() == 0 && to - u >= units_per_blk();
    Buffer* b = latch(blk, whole ? BUF_NEW : 0);
    for (; u < to && unit_blk(u) == blk; ++u)
      *as_unit(unit_at(b, u)) = {u, u + 1 < to ? u + 1 : 0, undo_spaces[u % n]->space_id, u / n};
    unlock_buff(b, REUSE_LATER);
  }
}

void start_data_blk(int space, int blk) {
  if (space == 0) return;
  Buffer* b = lock_space_buff(space, blk, LOCK_X, 0);
  if (!b) return;
  memset(b->block, 0, UNDO_BLK_START);
  unlock_buff(b, REUSE_LATER);
}

}  // namespace

int32_t undo_head_max() { return head_blks() * heads_per_blk(); }

namespace {

// Whether the head table as stored can stay: no head in use and a free
// chain that starts at a usable head. Holds after a clean stop, which leaves
// no transaction with undo; the chain of free heads is then whole.
bool heads_reusable() {
  UndoHead use, free_anchor;
  load_undo_head(0, &use);
  load_undo_head(1, &free_anchor);
  return use.next == 0 && free_anchor.next >= 2 && free_anchor.next < undo_head_max();
}

}  // namespace

int init_undo_spaces(bool keep_heads) {
  undo_log_ok = 0;
  pthread_mutex_init(&undo_append_mutex, nullptr);
  undo_unit_off = unit_off();
  size_space(undo_sys_space, 64);
  int32_t last = undo_head_max() - 1;
  // Writing every head block is most of a start's writes: a clean stop's
  // table is kept. The units are always rebuilt (a few blocks); no kept
  // head names one.
  bool keep = keep_heads && (first_file_size(undo_sys_space) >> 20) >= 64 && heads_reusable();
  if (keep) reg_sys_event("SYS_START", "SYSTEM", "", "undo heads kept from the clean stop");
  for (int blk = 0; !keep && blk < head_blks(); ++blk) {
    Buffer* b = latch(blk, BUF_NEW);
    memset(reinterpret_cast<uint8_t*>(b->block) + REC_OFF, 0, g_blk_size - REC_OFF);
    for (int32_t h = blk * heads_per_blk(); h < (blk + 1) * heads_per_blk(); ++h)
      if (h >= 1 && h < last) as_head(head_at(b, h))->next = h + 1;
    unlock_buff(b, REUSE_LATER);
  }
  int64_t before = first_file_size(undo_spaces[0]) >> 20;
  int64_t mb = g_def_undo_space_size;
  if (!size_undo_spaces(mb, before)) mb = first_file_size(undo_spaces[0]) >> 20;
  // Units only for blocks the spaces really have, so none lies past a file end.
  for (int i = 0; i < undo_space_num; ++i) mb = std::min<int64_t>(mb, first_file_size(undo_spaces[i]) >> 20);
  undo_unit_num = static_cast<int32_t>(undo_space_num * blks_per_mb() * mb);
  int64_t need_mb = (unit_off() + (int64_t{undo_unit_num} + units_per_blk() - 1) / units_per_blk() +
                     blks_per_mb() - 1) / blks_per_mb();
  if ((first_file_size(undo_sys_space) >> 20) < need_mb) size_space(undo_sys_space, need_mb);
  build_units(0, undo_unit_num);
  __atomic_store_n(&undo_log_ok, 1, __ATOMIC_RELEASE);
  return 1;
}

int32_t alloc_undo_head(uint64_t tid, uint16_t root_node, uint64_t root_id, int32_t unit) {
  Latched l;
  l.first = latch(0);
  UndoHead* free_anchor = as_head(head_at(l.first, 1));
  int32_t h = free_anchor->next;
  if (h <= 0) qv_raise(ERR_ERROR, err::NO_UNDO_HEAD);  // the latch goes with the unwinding
  UndoHead* use_anchor = as_head(head_at(l.first, 0));
  UndoHead* hd = l.head(h);
  int32_t newest = use_anchor->next;
  XAllocUndoHead rec{};
  rec.tid = tid;
  rec.root_id = root_id;
  rec.root_node = root_node;
  rec.head = h;
  rec.free_next = hd->next;
  rec.newest = newest;
  rec.unit = unit;
  uint64_t lsn = reg(rec, XT_ALLOC_UNDO_HEAD);
  free_anchor->next = hd->next;
  *hd = {tid, root_id, root_node, 0, 0, newest, unit};
  use_anchor->next = h;
  if (newest > 0) l.head(newest)->prev = h;
  l.stamp(lsn);
  return h;
}

void load_undo_head(int32_t head, UndoHead* out) {
  Buffer* b = lock_space_buff(sys_id(), head_blk(head), LOCK_S, 0);
  if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, 0, sys_id(), head_blk(head));
  memcpy(out, head_at(b, head), sizeof *out);
  unlock_buff(b, REUSE_LATER);
}

void set_undo_head(int32_t head, uint64_t tid, uint16_t root_node, uint64_t root_id, int32_t unit) {
  Latched l;
  l.first = latch(head_blk(head));
  UndoHead* hd = as_head(head_at(l.first, head));
  hd->tid = tid;
  hd->root_id = root_id;
  hd->root_node = root_node;
  hd->unit = unit;
  XSetUndoHead rec{};
  rec.head = head;
  memcpy(&rec.img, hd, sizeof rec.img);
  l.stamp(reg(rec, XT_SET_UNDO_HEAD));
}

void reset_undo_head(int32_t head) {
  Latched l;
  l.first = latch(head_blk(head));
  memset(head_at(l.first, head), 0, 18);
  XResetUndoHead rec{};
  rec.head = head;
  l.stamp(reg(rec, XT_RESET_UNDO_HEAD));
}

void free_undo_head(int32_t h) {
  Latched l;
  l.first = latch(0);
  UndoHead* use_anchor = as_head(head_at(l.first, 0));
  UndoHead* free_anchor = as_head(head_at(l.first, 1));
  UndoHead* hd = l.head(h);
  int32_t prev = hd->prev, next = hd->next;
  XFreeUndoHead rec{};
  rec.head = h;
  rec.prev = prev;
  rec.next = next;
  rec.free_next = free_anchor->next;
  uint64_t lsn = reg(rec, XT_FREE_UNDO_HEAD);
  if (prev > 0) l.head(prev)->next = next;
  else use_anchor->next = next;
  if (next > 0) l.head(next)->prev = prev;
  hd->tid = 0;
  hd->prev = 0;
  hd->unit = 0;
  hd->next = free_anchor->next;
  free_anchor->next = h;
  l.stamp(lsn);
}

int alloc_undo_units(int32_t link, int n, UndoUnit* out) {
  QV_ASSERT(n >= 1 && n <= UNDO_UNITS_MAX);
  while (!__atomic_load_n(&undo_log_ok, __ATOMIC_ACQUIRE)) usleep(10000);
  for (;;) {
    Latched l;
    l.first = latch(unit_off());
    UndoUnit* anchor = as_unit(unit_at(l.first, 0));
    if (anchor->link <= 0) {
      unlock_buff(l.first, REUSE_LATER);
      l.first = nullptr;
      append_undo_spaces();
      continue;
    }
    // The first n free units, as far as the blocks one hold latches reach.
    UndoUnit* un[UNDO_UNITS_MAX];
    int k = 0;
    for (int32_t u = anchor->link; u > 0 && k < n; u = un[k++]->link) {
      if (!l.holds(unit_blk(u)) && l.n == Latched::MAX_EXTRA) break;
      un[k] = l.unit(u);
    }
    XAllocUndoUnit recs[UNDO_UNITS_MAX];
    void* ptrs[UNDO_UNITS_MAX];
    uint32_t lens[UNDO_UNITS_MAX];
    uint64_t pos[UNDO_UNITS_MAX];
    for (int i = 0; i < k; ++i) {
      recs[i] = {};
      recs[i].h.type = XT_ALLOC_UNDO_UNIT;
      recs[i].unit = un[i]->no;
      recs[i].free_next = un[i]->link;
      recs[i].link = i == 0 ? link : un[i - 1]->no;
      ptrs[i] = &recs[i];
      lens[i] = sizeof recs[i];
    }
    xlog_reg_items(ptrs, lens, k, pos);
    anchor->link = un[k - 1]->link;
    for (int i = 0; i < k; ++i) {
      un[i]->link = recs[i].link;
      l.stamp_unit(recs[i].unit, pos[i]);
      if (out) out[i] = *un[i];
    }
    l.first->lsn = std::max(l.first->lsn, pos[k - 1]);
    return k;
  }
}

int32_t alloc_undo_unit(int32_t link, UndoUnit* out) {
  UndoUnit u;
  alloc_undo_units(link, 1, &u);
  if (out) *out = u;
  return u.no;
}

void load_undo_unit(int32_t unit, UndoUnit& out) {
  Buffer* b = lock_space_buff(sys_id(), unit_blk(unit), LOCK_S, 0);
  if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, 0, sys_id(), unit_blk(unit));
  memcpy(&out, unit_at(b, unit), sizeof out);
  unlock_buff(b, REUSE_LATER);
}

namespace {

// One unit of a chain being freed, as read before the anchor is taken.
struct ChainUnit {
  int32_t unit;
  int32_t link;
  int32_t space;
  int32_t blk;
};
constexpr int CHAIN_STEP = 128;  // units freed under one hold of the anchor

// Reads the chain from u (the caller's units: nobody else changes them) into
// out, stopping after max units or before a unit whose block would make more
// than max_blks distinct unit blocks besides the anchor's (`keep_blk`, when
// not 0, counts as one). One block latched at a time, never under the anchor.
int read_chain(int32_t u, ChainUnit* out, int max, int max_blks, int keep_blk) {
  int blks[Latched::MAX_EXTRA];
  int nblks = 0;
  if (keep_blk && keep_blk != unit_off()) blks[nblks++] = keep_blk;
  Buffer* b = nullptr;
  int n = 0;
  while (u > 0 && n < max) {
    int blk = unit_blk(u);
    if (blk != unit_off() && std::find(blks, blks + nblks, blk) == blks + nblks) {
      if (nblks == max_blks) break;
      blks[nblks++] = blk;
    }
    if (!b || b->blk_no != blk) {
      if (b) unlock_buff(b, REUSE_LATER);
      b = lock_space_buff(sys_id(), blk, LOCK_S, 0);
      if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, 0, sys_id(), blk);
    }
    const UndoUnit* un = as_unit(unit_at(b, u));
    out[n++] = {u, un->link, un->space, un->blk};
    u = un->link;
  }
  if (b) unlock_buff(b, REUSE_LATER);
  return n;
}

// Frees the units of c[0..n) (a chain, newest first) under one hold of the
// anchor: records 91 in one reservation, in the order the units go onto the
// free list, each unit's block stamped with its own record. With keep, that
// unit (whose link is c[0]) is first cut from the chain (record 92).
void free_chain_step(const ChainUnit* c, int n, const ChainUnit* keep) {
  XTruncUndoUnit trunc{};
  XFreeUndoUnit recs[CHAIN_STEP];
  void* ptrs[CHAIN_STEP + 1];
  uint32_t lens[CHAIN_STEP + 1];
  uint64_t pos[CHAIN_STEP + 1];
  int k = 0;
  if (keep) {
    trunc.h.type = XT_TRUNC_UNDO_UNIT;
    trunc.unit = keep->unit;
    trunc.space = keep->space;
    trunc.blk = keep->blk;
    ptrs[k] = &trunc;
    lens[k++] = sizeof trunc;
  }
  Latched l;
  l.first = latch(unit_off());
  // Every block before the first record, so a block that cannot be read
  // leaves nothing registered.
  if (keep) l.of_blk(unit_blk(keep->unit));
  for (int i = 0; i < n; ++i) l.of_blk(unit_blk(c[i].unit));
  UndoUnit* anchor = as_unit(unit_at(l.first, 0));
  for (int i = 0; i < n; ++i) {
    recs[i] = {};
    recs[i].h.type = XT_FREE_UNDO_UNIT;
    recs[i].unit = c[i].unit;
    recs[i].link = i == 0 ? anchor->link : c[i - 1].unit;
    ptrs[k + i] = &recs[i];
    lens[k + i] = sizeof recs[i];
  }
  xlog_reg_items(ptrs, lens, k + n, pos);
  if (keep) {
    l.unit(keep->unit)->link = 0;
    l.stamp_unit(keep->unit, pos[0]);
  }
  for (int i = 0; i < n; ++i) {
    l.unit(c[i].unit)->link = recs[i].link;
    l.stamp_unit(c[i].unit, pos[k + i]);
  }
  anchor->link = c[n - 1].unit;
  l.first->lsn = std::max(l.first->lsn, pos[k + n - 1]);
}

// Frees the chain from u to its oldest unit, CHAIN_STEP units a hold; with
// keep, cuts keep's link (u) in the first hold.
void free_chain(int32_t u, bool clean, const ChainUnit* keep) {
  ChainUnit c[CHAIN_STEP];
  while (u > 0) {
    int n = read_chain(u, c, CHAIN_STEP, Latched::MAX_EXTRA - 1, keep ? unit_blk(keep->unit) : 0);
    if (n == 0) break;
    // The blocks are let go while the units are still ours: once on the free
    // list another transaction may take them and write items that must reach
    // disk.
    if (clean)
      for (int i = 0; i < n; ++i) clr_buff_dirty(c[i].space, c[i].blk);
    free_chain_step(c, n, keep);
    keep = nullptr;
    u = c[n - 1].link;
  }
}

}  // namespace

int32_t free_undo_unit(int32_t u, bool clean) {
  ChainUnit c;
  if (read_chain(u, &c, 1, 1, 0) != 1) return 0;
  if (clean) clr_buff_dirty(c.space, c.blk);
  free_chain_step(&c, 1, nullptr);
  return c.link;
}

void free_undo_chain(int32_t u, bool clean) { free_chain(u, clean, nullptr); }

void trunc_free_undo_chain(int32_t u, bool clean) {
  ChainUnit keep;
  if (read_chain(u, &keep, 1, 1, 0) != 1) return;
  if (keep.link <= 0) return;
  free_chain(keep.link, clean, &keep);
}

void append_undo_spaces() {
  pthread_mutex_lock(&undo_append_mutex);
  Buffer* b = latch(unit_off());
  auto fail = [&] {
    unlock_buff(b, REUSE_LATER);
    pthread_mutex_unlock(&undo_append_mutex);
    qv_raise(ERR_ERROR, err::UNDO_EXTEND);
  };
  if (as_unit(unit_at(b, 0))->link > 0) {
    unlock_buff(b, REUSE_LATER);
    pthread_mutex_unlock(&undo_append_mutex);
    return;
  }
  int64_t m = first_file_size(undo_spaces[0]) >> 20;
  int64_t m2 = m + g_def_file_step_size;
  int64_t n2 = int64_t{blks_per_mb()} * m2 * undo_space_num;
  if (n2 > INT32_MAX) fail();
  int64_t sys_mb = (unit_off() + (n2 + units_per_blk() - 1) / units_per_blk() + blks_per_mb() - 1) / blks_per_mb();
  if ((first_file_size(undo_sys_space) >> 20) < sys_mb && !size_space(undo_sys_space, sys_mb)) fail();
  if (!size_undo_spaces(m2, m)) fail();
  XAppendUnit rec{};
  rec.old_num = undo_unit_num;
  rec.new_num = static_cast<int32_t>(n2);
  uint64_t lsn = reg(rec, XT_APPEND_UNIT);
  int32_t old = undo_unit_num;
  // The first unit block may be the anchor's: write the records through it.
  unlock_buff(b, REUSE_LATER);
  build_units(old, static_cast<int32_t>(n2));
  b = latch(unit_off());
  as_unit(unit_at(b, 0))->link = old;
  undo_unit_num = static_cast<int32_t>(n2);
  release(b, lsn);
  pthread_mutex_unlock(&undo_append_mutex);
}

// ---- Replay.

int redo_alloc_undo_head(XItem* item) {
  const auto* rec = reinterpret_cast<const XAllocUndoHead*>(item);
  int32_t h = rec->head;
  Latched l;
  l.first = latch(0);
  as_head(head_at(l.first, 0))->next = h;
  as_head(head_at(l.first, 1))->next = rec->free_next;
  int32_t newest = rec->newest;
  *l.head(h) = {rec->tid, rec->root_id, rec->root_node, 0, 0, newest, rec->unit};
  if (newest > 0) l.head(newest)->prev = h;
  return 1;
}

int redo_free_undo_head(XItem* item) {
  const auto* rec = reinterpret_cast<const XFreeUndoHead*>(item);
  int32_t h = rec->head, prev = rec->prev, next = rec->next;
  Latched l;
  l.first = latch(0);
  as_head(head_at(l.first, 1))->next = h;
  UndoHead* hd = l.head(h);
  hd->tid = 0;
  hd->prev = 0;
  hd->next = rec->free_next;
  hd->unit = 0;
  if (prev > 0) l.head(prev)->next = next;
  else as_head(head_at(l.first, 0))->next = next;
  if (next > 0) l.head(next)->prev = prev;
  return 1;
}

int redo_set_undo_head(XItem* item) {
  const auto* rec = reinterpret_cast<const XSetUndoHead*>(item);
  int32_t h = rec->head;
  Latched l;
  l.first = latch(head_blk(h));
  memcpy(head_at(l.first, h), &rec->img, sizeof rec->img);
  return 1;
}

int redo_reset_undo_head(XItem* rec) {
  int32_t h = reinterpret_cast<const XResetUndoHead*>(rec)->head;
  int32_t unit;
  {
    Latched l;
    l.first = latch(head_blk(h));
    memset(head_at(l.first, h), 0, 18);
    unit = as_head(head_at(l.first, h))->unit;
  }
  if (unit > 0) {
    UndoUnit u;
    load_undo_unit(unit, u);
    start_data_blk(u.space, u.blk);
  }
  return 1;
}

int redo_append_unit(XItem* item) {
  const auto* rec = reinterpret_cast<const XAppendUnit*>(item);
  int32_t old = rec->old_num, n2 = rec->new_num;
  build_units(old, n2);
  Latched l;
  l.first = latch(unit_off());
  as_unit(unit_at(l.first, 0))->link = old;
  undo_unit_num = n2;
  return 1;
}

int redo_alloc_undo_unit(XItem* item) {
  const auto* rec = reinterpret_cast<const XAllocUndoUnit*>(item);
  int32_t u = rec->unit;
  UndoUnit un;
  {
    Latched l;
    l.first = latch(unit_off());
    as_unit(unit_at(l.first, 0))->link = rec->free_next;
    l.unit(u)->link = rec->link;
    un = *l.unit(u);
  }
  // Its new owner starts the block empty before writing (not logged): items
  // an earlier owner left there must not pass for the new owner's.
  start_data_blk(un.space, un.blk);
  return 1;
}

int redo_free_undo_unit(XItem* item) {
  const auto* rec = reinterpret_cast<const XFreeUndoUnit*>(item);
  int32_t u = rec->unit;
  Latched l;
  l.first = latch(unit_off());
  l.unit(u)->link = rec->link;
  as_unit(unit_at(l.first, 0))->link = u;
  return 1;
}

int redo_trunc_undo_unit(XItem* item) {
  const auto* rec = reinterpret_cast<const XTruncUndoUnit*>(item);
  int32_t u = rec->unit, space = rec->space, blk = rec->blk;
  {
    Latched l;
    l.first = latch(unit_blk(u));
    UndoUnit* un = as_unit(unit_at(l.first, u));
    un->link = 0;
    un->space = space;
    un->blk = blk;
  }
  start_data_blk(space, blk);
  return 1;
}

void open_undo_spaces() {
  if (!g_use_undo_space) return;
  if (!undo_sys_space || undo_space_num == 0) create_undo_tablespaces();
  if (!undo_sys_space || undo_space_num == 0) {
    reg_sys_event("SYS_START", "SYSTEM", "", "undo spaces cannot be opened");
    qv_raise(ERR_ERROR, err::UNDO_EXTEND);
  }
  // After a clean stop no transaction left undo behind.
  init_undo_spaces(opened_run_state() == CTL_CLOSED);
  flush_all_buffs();
}
