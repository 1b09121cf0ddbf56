// Local store records: numbering, batches, persistent copies in the local
// system space, creation and extension. A multi-record change logs one
// record of all images first and then writes each record stamped with that
// position, so the blocks never reach disk ahead of their redo.
#include "storage/store.h"
#include "server/err_no.h"
#include "storage/tmp_store.h"
#include "storage/ov_store.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "server/config.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/kill_point.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/block.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/loblet_init.h"
#include "storage/media_error.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store_redo.h"

std::atomic<int64_t> major_num{0}, store_num{0};
int32_t free_store_num, droped_store_num, delay_drop_num;
uint32_t store_batch_num;

namespace {


// A record in memory fills its own 128 bytes (two cache lines, the pair the
// processor fetches together): inserters write their store's LSN and dirty
// mark per row, which would otherwise share lines with the neighbouring
// stores of other tables. Only the 80-byte record is ever saved.
struct alignas(128) StoreSlot {
  Store rec;
};
static_assert(sizeof(StoreSlot) == 128);
// The area of each batch (written under store_tab_spin, once per batch),
// page-aligned: a batch's 8 MB are taken page by page as stores land on
// them.
void* store_batch_tab[65536];
constexpr uint64_t BATCH_BYTES = sizeof(StoreSlot) * STO_BATCH;
pthread_mutex_t store_tab_spin = PTHREAD_MUTEX_INITIALIZER;
struct alignas(64) StoreOpMutex {
  pthread_mutex_t m;
};
StoreOpMutex store_op_mutexes[128];
pthread_once_t store_op_once = PTHREAD_ONCE_INIT;

// The fields that change beside a save (the flags byte, the last block)
// are read atomically.
Store image(const Store* s) {
  Store c;
  memcpy(&c, s, offsetof(Store, hot_blk_no));
  c.hot_blk_no = store_hot_blk(s);
  memcpy(&c.root_blk_no, &s->root_blk_no, offsetof(Store, flags) - offsetof(Store, root_blk_no));
  c.flags = store_flags(s);
  memcpy(&c.flags2, &s->flags2, sizeof(Store) - offsetof(Store, flags2));
  c.dup_mask = 0;
  return c;
}

StoreSlot* slots_of(void* mem) { return static_cast<StoreSlot*>(mem); }

StoreSlot* batch(uint32_t b, bool create) {
  if (b >= 65536) return nullptr;
  void* p = __atomic_load_n(&store_batch_tab[b], __ATOMIC_ACQUIRE);
  if (p || !create) return slots_of(p);
  pthread_mutex_lock(&store_tab_spin);
  p = store_batch_tab[b];
  if (!p) {
    p = map_zeroed_area(BATCH_BYTES);
    __atomic_store_n(&store_batch_tab[b], p, __ATOMIC_RELEASE);
    if (store_batch_num <= b) store_batch_num = b + 1;
  }
  pthread_mutex_unlock(&store_tab_spin);
  return slots_of(p);
}

// Record no of its batch, made when asked; null when the batch is absent.
Store* rec_of(uint32_t no, bool create) {
  StoreSlot* recs = batch(no / STO_BATCH, create);
  return recs ? &recs[no % STO_BATCH].rec : nullptr;
}

Buffer* latch_sys_blk(uint32_t no) {
  int blk = static_cast<int>(no / stores_per_blk());
  Buffer* b = lock_space_buff(sys_space_id, blk, LOCK_X, 0);
  if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, g_my_node_id, sys_space_id, blk);
  return b;
}

void put_record(Buffer* b, const Store* s) {
  Store img = image(s);
  memcpy(blk_bytes(b->block) + 12 + (s->store_no % stores_per_blk()) * sizeof(Store), &img, sizeof img);
}

// A checkpoint's save of a record: stamped with the end of the reservations
// read after the image, so the block waits for every record whose change the
// image holds; released dirty. REQUIRES: the store's operation mutex.
void save_store_ctl_stamped(Store* s) {
  __atomic_fetch_and(&s->flags, static_cast<uint8_t>(~STO_DIRTY), __ATOMIC_SEQ_CST);
  if (store_type(s) & 1) return;
  Buffer* b = latch_sys_blk(s->store_no);
  put_record(b, s);
  uint64_t pos = get_redo_reserved_pos();
  if (pos > b->lsn) b->lsn = pos;
  unlock_buff(b, REUSE_LAST);
}

// Zeroes the first block of a store's chunk (raw load: no checksum test).
void clear_first_blk(Store* s) {
  Buffer* b = lock_space_buff(s->space_id, s->chunk_no * blks_per_chunk(), LOCK_X, BUF_RAW);
  if (!b) {
    report_store_error(s->gsto_no, s->store_no, 0);
    qv_raise(ERR_SYSEX, err::BLK_ERROR, g_my_node_id, s->store_no, 0);
  }
  memset(blk_bytes(b->block), 0, g_blk_size);
  unlock_buff(b, REUSE_LAST);
}

// Chains records [from, to] of a batch as free records and writes them
// block by block, one logged image per record.
void format_free_run(uint32_t from, uint32_t to) {
  StoreSlot* recs = batch(from / STO_BATCH, true);
  for (uint32_t n = from; n <= to; n++) {
    Store& s = recs[n % STO_BATCH].rec;
    s.store_no = n;
    s.next_no = n == to ? 0 : n + 1;
  }
  uint32_t per = static_cast<uint32_t>(stores_per_blk());
  for (uint32_t n = from; n <= to;) {
    Buffer* b = latch_sys_blk(n);
    uint32_t end = std::min(to, (n / per + 1) * per - 1);
    for (; n <= end; n++) {
      Store* s = &recs[n % STO_BATCH].rec;
      put_record(b, s);
      uint64_t pos = log_store_images(&s, 1);
      if (pos > b->lsn) b->lsn = pos;
    }
    unlock_buff(b, REUSE_LAST);
  }
}

// The chunk's first block of an emptied store: zeros with the store's LSN in
// bytes 0-7, released dirty and stamped with redo_pos. Raises 329.
void clear_first_blk(Store* s, uint64_t redo_pos) {
  Buffer* b = lock_space_buff(s->space_id, s->chunk_no * blks_per_chunk(), LOCK_X, BUF_RAW);
  if (!b) {
    report_store_error(s->gsto_no, s->store_no, 0);
    qv_raise(ERR_SYSEX, err::BLK_ERROR, g_my_node_id, s->store_no, 0);
  }
  memset(blk_bytes(b->block), 0, g_blk_size);
  memcpy(blk_bytes(b->block), &s->lsn, 8);
  if (redo_pos > b->lsn) b->lsn = redo_pos;
  unlock_buff(b, REUSE_LAST);
}

void count_leave(int st) {
  if (st == STO_MAJOR) major_num--;
  if (st == STO_MAJOR || st == STO_REPLICA) store_num--;
}
void count_enter(int st) {
  if (st == STO_MAJOR) major_num++;
  if (st == STO_MAJOR || st == STO_REPLICA) store_num++;
}

}  // namespace

int stores_per_blk() { return (g_blk_size - 12) / static_cast<int>(sizeof(Store)); }

uint64_t log_store_images(Store* const* images, int n) {
  XStoreImages r{};
  r.h.type = static_cast<int16_t>(XT_ZERO_STORE + n);
  for (int i = 0; i < n; i++) r.img[i] = image(images[i]);
  return reg_redo_item(&r, store_images_len(n));
}

void save_store_ctl(Store* s, bool log, bool write_through) {
  __atomic_fetch_and(&s->flags, static_cast<uint8_t>(~STO_DIRTY), __ATOMIC_SEQ_CST);
  if (store_type(s) & 1) return;
  Buffer* b = latch_sys_blk(s->store_no);
  put_record(b, s);
  if (log) {
    uint64_t pos = log_store_images(&s, 1);
    if (pos > b->lsn) b->lsn = pos;
  }
  if (write_through && g_catalog_write_through) unlock_buff_wt(b, REUSE_LAST);
  else unlock_buff(b, REUSE_LAST);
}

void save_store_ctl1(Store* s, uint64_t redo_pos, bool write_through) {
  __atomic_fetch_and(&s->flags, static_cast<uint8_t>(~STO_DIRTY), __ATOMIC_SEQ_CST);
  if (store_type(s) & 1) return;
  Buffer* b = latch_sys_blk(s->store_no);
  put_record(b, s);
  if (redo_pos > b->lsn) b->lsn = redo_pos;
  if (write_through && g_catalog_write_through) unlock_buff_wt(b, REUSE_LAST);
  else unlock_buff(b, REUSE_LAST);
}

// Images replay in log order over whatever the block holds, with no LSN
// test: the last image logged wins, and records that change a single field
// later (hand-outs, returns, row counts) replay after it. The store's LSN
// counter never goes back, as replayed row changes may have raised it.
// A dropped record comes back to life only through the free list and a
// creation record (11): an image of a live store met while the record is
// dropped belongs to the life that a later record of the log ends (the drop
// reached the system space before the crash). It is skipped, so the record
// stays dropped and that life's block records after it are skipped too, as
// those before it were: its blocks hold what was written before the drop,
// not what its records after the recovery start expect.
namespace {
bool is_live(int state) { return state == STO_MAJOR || state == STO_REPLICA; }

int replay_store_images(XItem* rec, int n) {
  const auto* r = reinterpret_cast<const XStoreImages*>(rec);
  for (int i = 0; i < n; i++) {
    Store img;
    memcpy(&img, &r->img[i], sizeof img);
    Store* s = rec_of(img.store_no, true);
    if (!s) return 0;
    if (rec->type != XT_CRE_STORE && store_state(s) == STO_DROPPED && is_live(store_state(&img))) continue;
    uint64_t lsn = s->lsn;
    *s = img;
    s->dup_mask = 0;
    if (s->lsn < lsn) s->lsn = lsn;
    save_store_ctl(s, false, false);
  }
  return 1;
}
}  // namespace

int redo_cre_store(XItem* rec) { return replay_store_images(rec, 2); }

// Emptied store: counters and segment cleared and the chunk's first block
// zeroed with the LSN, as zero_store left them. The LSN counter never goes
// back.
int redo_zero_store(XItem* rec) {
  uint32_t no = reinterpret_cast<const XZeroStore*>(rec)->store_no;
  Store* s = rec_of(no, false);
  if (!s) return 0;
  if (s->lsn < rec->lsn) s->lsn = rec->lsn;
  s->next_no = 0;
  s->row_num = s->del_num = 0;
  s->hot_blk_no = s->root_blk_no = -1;
  save_store_ctl(s, false, false);
  if (s->chunk_no && !(store_type(s) & 1)) clear_first_blk(s, 0);
  return 1;
}

// Counters saved by a checkpoint: LSN (never lowered), row and delete counts.
int redo_store_lsn(XItem* rec) {
  const auto* r = reinterpret_cast<const XStoreLsn*>(rec);
  uint32_t no = r->store_no, rows = r->row_num, dels = r->del_num;
  uint64_t lsn = r->lsn;
  Store* s = rec_of(no, false);
  if (!s) return 0;
  // Counters of an ended life: a dropped record keeps its drop checkpoint.
  if (store_state(s) == STO_DROPPED) return 1;
  if (s->lsn < lsn) s->lsn = lsn;
  s->row_num = rows;
  s->del_num = dels;
  save_store_ctl(s, false, false);
  return 1;
}
int redo_copy_blk(XItem* rec) {
  const auto* r = reinterpret_cast<const XBlkCopy*>(rec);
  Store* s = get_store(r->store_no);
  if (!s) return 0;
  int st = store_state(s);
  if (st != STO_MAJOR && st != STO_REPLICA) return 1;
  if (r->blk < 0 || r->blk >= blks_per_chunk()) return 1;
  Buffer* b = latch_store_blk(s, r->blk, LOCK_X, BUF_NEW);
  memcpy(b->block, r->image, g_blk_size);
  unlock_buff(b, REUSE_SOONER);
  store_set_dirty(s);
  return 1;
}
int redo_store_info1(XItem* rec) { return replay_store_images(rec, 1); }
int redo_store_info2(XItem* rec) { return replay_store_images(rec, 2); }
int redo_store_info3(XItem* rec) { return replay_store_images(rec, 3); }

// Each record is saved under its operation mutex, which every change that
// the log restores (a new last block, a counter) holds from its record's
// registration to its change: the image holds no change whose record is not
// registered yet, and the stamp is taken after the image.
void save_dirty_stores() {
  for (uint32_t bn = 0; bn < store_batch_num; bn++) {
    StoreSlot* recs = batch(bn, false);
    if (!recs) continue;
    for (uint32_t k = 0; k < STO_BATCH; k++) {
      Store* s = &recs[k].rec;
      if (!(store_flags(s) & STO_DIRTY)) continue;
      MutexGuard g(store_op_mutex(s->store_no));
      save_store_ctl_stamped(s);
    }
  }
}

void init_stores() {
  for (uint32_t n = 0; n < 3; n++) rec_of(n, true)->store_no = n;
  rec_of(2, false)->next_no = 3;
  for (uint32_t n = 0; n < 3; n++) save_store_ctl(rec_of(n, false), true, false);
  format_free_run(3, STO_BATCH - 1);
  free_store_num = STO_BATCH - 3;
  droped_store_num = delay_drop_num = 0;
  flush_space_buffs(sys_space);
}

void load_stores() {
  uint32_t expect = 0;
  int per = stores_per_blk();
  int blocks = blks_per_chunk() * sys_space->chunk_num;
  for (int blk = 0; blk < blocks; blk++) {
    Buffer* b = lock_space_buff(sys_space_id, blk, LOCK_S, 0);
    if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, g_my_node_id, sys_space_id, blk);
    uint32_t before = expect;
    for (int k = 0; k < per; k++) {
      Store s;
      memcpy(&s, blk_bytes(b->block) + 12 + k * sizeof(Store), sizeof s);
      if (s.store_no != expect) continue;
      s.dup_mask = 0;
      *rec_of(expect, true) = s;
      expect++;
    }
    unlock_buff(b, REUSE_LAST);
    // Records follow each other without gaps: a block without the next
    // expected record ends them.
    if (expect == before) break;
  }
}

void clear_stores() {
  pthread_mutex_lock(&store_tab_spin);
  for (uint32_t b = 0; b < store_batch_num; b++) {
    free_zeroed_area(store_batch_tab[b], BATCH_BYTES);
    store_batch_tab[b] = nullptr;
  }
  store_batch_num = 0;
  pthread_mutex_unlock(&store_tab_spin);
  major_num = store_num = 0;
  free_store_num = droped_store_num = delay_drop_num = 0;
}

void statistics_store_num() {
  major_num = store_num = 0;
  free_store_num = droped_store_num = delay_drop_num = 0;
  for (uint32_t bn = 0; bn < store_batch_num; bn++) {
    StoreSlot* recs = batch(bn, false);
    if (!recs) continue;
    for (uint32_t k = 0; k < STO_BATCH; k++) {
      Store& s = recs[k].rec;
      s.dup_mask = 0;
      if (s.gsto_no) s.flags2 |= STO_CHECK;
      int st = store_state(&s);
      if (st == STO_MAJOR && s.gsto_no >= 2) {
        major_num++;
        store_num++;
      } else if (st == STO_REPLICA && s.gsto_no >= 2) {
        store_num++;
      }
      if (st == STO_REPLICA && (s.flags & STO_DELAY_DROP)) delay_drop_num++;
      else if (st == STO_DROPPED) droped_store_num++;
      else if (st == STO_FREE && bn * STO_BATCH + k > 2) free_store_num++;
    }
  }
}

std::vector<uint32_t> stores_with_gone_entries() {
  std::vector<uint32_t> out;
  for (uint32_t bn = 0; bn < store_batch_num; bn++) {
    StoreSlot* recs = batch(bn, false);
    if (!recs) continue;
    for (uint32_t k = 0; k < STO_BATCH; k++) {
      const Store& s = recs[k].rec;
      if ((s.marks & STO_GONE_ENTRIES) && s.space_id && store_state(&s) == STO_MAJOR) out.push_back(bn * STO_BATCH + k);
    }
  }
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> stores_to_check() {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (uint32_t bn = 0; bn < store_batch_num; bn++) {
    StoreSlot* recs = batch(bn, false);
    if (!recs) continue;
    for (uint32_t k = 0; k < STO_BATCH; k++) {
      const Store& s = recs[k].rec;
      int st = store_state(&s);
      if (s.gsto_no && (st == STO_MAJOR || st == STO_REPLICA) && !(store_flags(&s) & STO_DELAY_DROP) &&
          (s.flags2 & STO_CHECK))
        out.emplace_back(bn * STO_BATCH + k, s.gsto_no);
    }
  }
  return out;
}

Store* store_rec(uint32_t no) {
  if (no >= TMP_STORE_BASE) return nullptr;
  return rec_of(no, false);
}

namespace {

// One count per cache line: the stores of one table are taken by different
// threads at once.
struct alignas(64) RowsUsers {
  std::atomic<int32_t> n{0};
};
constexpr uint32_t kRowsUsersMask = 1023;
RowsUsers rows_users[kRowsUsersMask + 1];

}  // namespace

void note_rows_users(uint32_t gsto, int delta) {
  rows_users[gsto & kRowsUsersMask].n.fetch_add(delta, std::memory_order_relaxed);
}

bool rows_in_use(uint32_t gsto) { return rows_users[gsto & kRowsUsersMask].n.load(std::memory_order_relaxed) > 0; }

bool claim_rows_users(uint32_t gsto) {
  std::atomic<int32_t>& n = rows_users[gsto & kRowsUsersMask].n;
  int32_t idle = 0;
  // Read first: a busy count's line is not taken away from its users.
  return n.load(std::memory_order_relaxed) == 0 &&
         n.compare_exchange_strong(idle, 1, std::memory_order_relaxed, std::memory_order_relaxed);
}

Store* get_store(uint32_t no) {
  if (is_tmp_store(no)) return get_tmp_store(no);
  Store* s = store_rec(no);
  return s && s->space_id ? s : nullptr;
}

CopyLookup get_copy_store(uint32_t no) {
  Store* s = get_store(no);
  return {s, s && store_delay_dropped(s)};
}

void get_store(uint32_t no, Store& out) {
  Store* s = get_store(no);
  if (s) out = *s;
  else memset(&out, 0, sizeof out);
}

uint64_t get_store_lsn(uint32_t no) {
  Store* s = get_store(no);
  return s ? s->lsn : 0;
}

int release_free_chunks(int space) {
  MutexGuard lock(&sys_space->mutex);
  int released = 0;
  // The free list may not loop; a count of all records bounds the walk.
  uint64_t left = uint64_t{store_batch_num} * STO_BATCH;
  for (uint32_t no = store_rec(2)->next_no; no && left > 0; left--) {
    Store* s = store_rec(no);
    if (!s) break;
    no = s->next_no;
    if (!s->chunk_no || s->space_id != space) continue;
    // The system space's mutex before the data space's, as a creation takes them.
    free_chunk(space, s->chunk_no);
    s->chunk_no = 0;
    s->space_id = 0;
    save_store_ctl(s, true, false);
    released++;
  }
  return released;
}

Store* seek_store(Store* s, int n) {
  while (s && n != 0) {
    uint32_t link = n > 0 ? s->next_no : s->prev_no;
    if (!link) return s;
    s = get_store(link);
    n += n > 0 ? -1 : 1;
  }
  return s;
}

Store* create_store(uint32_t gsto_no, int type, int state, uint32_t head, uint32_t prev, int space) {
  if (type & 1) return create_tmp_store(gsto_no, type, head, prev, space);
  MutexGuard lock(&sys_space->mutex);
  Store* free_head = store_rec(2);
  if (free_head->next_no == 0) {
    uint32_t n = store_batch_num;
    int64_t need_blks = (int64_t{n + 1} * STO_BATCH + stores_per_blk() - 1) / stores_per_blk();
    int64_t need_chunks = (need_blks * g_blk_size + g_chunk_size - 1) / g_chunk_size;
    while (sys_space->chunk_num < need_chunks) {
      if (!append_sys_space(sys_space)) {
        lock.release();
        qv_raise(ERR_ERROR, err::SYS_SPACE_GROW);
      }
    }
    format_free_run(n * STO_BATCH, n * STO_BATCH + STO_BATCH - 1);
    free_store_num += STO_BATCH;
    free_head->next_no = n * STO_BATCH;
    save_store_ctl(free_head, true, false);
    flush_space_buffs(sys_space);
  }
  Store* s = store_rec(free_head->next_no);

  // A free record may still own the chunk of its previous life.
  if (s->chunk_no && space > 0 && s->space_id != space) {
    reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", s->space_id, s->chunk_no, space);
    free_chunk(s->space_id, s->chunk_no);
    s->space_id = 0;
    s->chunk_no = 0;
    s->flags2 &= static_cast<uint8_t>(~STO_MEDIA_ERROR);
  }
  if (s->chunk_no) {
    if (s->space_id >= MAX_SPACE_NUM || !all_spaces[s->space_id]) {
      reg_sys_trace("STO_CREATE", "store %d space %d  not exist", s->store_no, s->space_id);
      s->chunk_no = 0;
      s->space_id = 0;
    } else if (s->flags2 & STO_MEDIA_ERROR) {
      reg_sys_trace("STO_CREATE", "store %d space %d chunk %d media err", s->store_no, s->space_id, s->chunk_no);
      s->chunk_no = 0;
      s->space_id = 0;
      s->flags2 &= static_cast<uint8_t>(~STO_MEDIA_ERROR);
    }
  }
  bool reused_chunk = s->chunk_no != 0;
  if (!s->chunk_no && space != 0) {
    int sp = space;
    int chunk = alloc_chunk(type, sp);
    if (chunk < 1) {
      lock.release();
      qv_raise(ERR_ERROR, err::DISK_SPACE);
    }
    s->chunk_no = chunk;
    s->space_id = static_cast<uint16_t>(sp);
    s->flags2 &= static_cast<uint8_t>(~STO_MEDIA_ERROR);
  }

  free_head->next_no = s->next_no;
  s->head_no = head;
  s->next_no = 0;
  s->prev_no = prev;
  s->gsto_no = gsto_no;
  free_store_num--;
  __atomic_store_n(&s->flags, static_cast<uint8_t>((store_flags(s) & 0x18) | (type & 7) | ((state & 3) << 5)), __ATOMIC_SEQ_CST);
  s->hot_blk_no = s->root_blk_no = -1;
  s->flags2 = static_cast<uint8_t>(head == 0 ? (s->flags2 | STO_HEAD) : (s->flags2 & ~STO_HEAD));
  s->lsn = 1;
  XStoreImages r{};
  r.h.type = XT_CRE_STORE;
  r.img[0] = image(free_head);
  r.img[1] = image(s);
  uint64_t pos = reg_redo_item(&r, store_images_len(2));
  save_store_ctl1(free_head, pos);
  save_store_ctl1(s, pos);
  if (reused_chunk) kill_point("store_chunk_reused");
  if (g_trace_print & 4)
    reg_sys_trace("LSTO_CRE", "create store(gno:%d,sto:%d,type:%d)", gsto_no, s->store_no, type);
  lock.release();
  if (space == 0) return s;

  clear_first_blk(s);
  if (type == STO_TYPE_LOB) loblet_init_bmp(s);
  if (gsto_no > 1) {
    if (state == STO_MAJOR) major_num++;
    store_num++;
  }
  return s;
}

Store* append_store(Store* s, int space) {
  if (is_tmp_store(s->store_no)) return append_tmp_store(s, space);
  Store* head = (s->flags2 & STO_HEAD) ? s : get_store(s->head_no);
  if (!head) return nullptr;
  Store* tail = head->head_no ? get_store(head->head_no) : head;
  Store* added = create_store(0, store_type(head), STO_MAJOR, head->store_no, tail->store_no, space);
  head->head_no = added->store_no;
  tail->next_no = added->store_no;
  Store* imgs[3] = {head, tail, added};
  uint64_t pos = log_store_images(imgs, 3);
  save_store_ctl1(head, pos);
  if (tail != head) save_store_ctl1(tail, pos);
  return added;
}

pthread_mutex_t* store_op_mutex(uint32_t store_no) {
  pthread_once(&store_op_once, [] {
    for (auto& m : store_op_mutexes) pthread_mutex_init(&m.m, nullptr);
  });
  return &store_op_mutexes[store_no & 127].m;
}

void set_store_state(uint32_t no, int state) {
  Store* s = get_store(no);
  if (!s || store_state(s) == state) return;
  count_leave(store_state(s));
  count_enter(state);
  set_store_state_bits(s, state);
  save_store_ctl(s, true, true);
}

void set_store_mirror(uint32_t no, int states, const uint16_t nodes[3], const uint32_t stores[3], uint64_t dup_mask) {
  Store* s = get_store(no);
  if (!s) return;
  int state = STO_FREE, k = 0;
  uint16_t mnid[2] = {};
  uint32_t msto[2] = {};
  uint8_t mstates = 0;
  for (int j = 0; j < 3; j++) {
    int st = (states >> (2 * j)) & 3;
    if (nodes[j] == 0) continue;
    if (nodes[j] == g_my_node_id) {
      state = st;
    } else if (k < 2) {
      mnid[k] = nodes[j];
      msto[k] = stores[j];
      mstates = static_cast<uint8_t>(mstates | ((st == STO_MAJOR ? 2 : st) << (2 * k)));
      k++;
    }
  }
  int old = store_state(s);
  if (old != state) {
    count_leave(old);
    count_enter(state);
  }
  s->dup_mask = state == STO_MAJOR ? dup_mask : 0;
  s->flags2 = static_cast<uint8_t>((s->flags2 & 0xF0) | (mstates & 0x0F));
  set_store_state_bits(s, state);
  for (int i = 0; i < 2; i++) {
    s->mirror_nid[i] = mnid[i];
    s->mirror_sto[i] = msto[i];
  }
  save_store_ctl(s, true, true);
}

void zero_store(uint32_t no) {
  Store* s = get_store(no);
  if (!s) return;
  free_ov_blks(s->ov_sto_no, s->ov_blk_no);
  s->ov_sto_no = 0;
  s->ov_blk_no = 0;
  save_store_ctl(s, true, true);
  uint64_t pos = 0;
  if (!(store_type(s) & 1)) {
    s->lsn++;
    XZeroStore r{};
    r.h.type = XT_ZERO_STORE;
    r.h.lsn = s->lsn;
    r.store_no = s->store_no;
    pos = reg_redo_item(&r, sizeof r);
  }
  if (s->chunk_no) clear_first_blk(s, pos);
  s->next_no = 0;
  s->row_num = s->del_num = 0;
  s->hot_blk_no = s->root_blk_no = -1;
  save_store_ctl1(s, pos);
}

SpaceBlkNo store_space_blk(const Store* s, BlkNo blk) { return blk + store_chunk(s) * blks_per_chunk(); }

Buffer* latch_store_blk(Store* s, BlkNo blk, LockT mode, int flags) {
  // Failed media: not even a cached block is handed out, so that no change
  // is made that could not reach its file.
  if (store_media_failed(s)) qv_raise(ERR_ERROR, err::BLK_ERROR, g_my_node_id, store_number(s), blk);
  Buffer* b = lock_space_buff(store_space(s), store_space_blk(s, blk), mode, flags);
  if (!b) {
    report_store_error(store_gsto_no(s), store_number(s), blk);
    qv_raise(ERR_SYSEX, err::BLK_ERROR, g_my_node_id, store_number(s), blk);
  }
  return b;
}

void prefetch_store_blk(const Store* s, BlkNo blk, SlotNo slot, bool row) {
  prefetch_space_buff(store_space(s), store_space_blk(s, blk), slot, row);
}

uint64_t xlog_reg_copy_blk(uint32_t store_no, BlkNo blk, const void* image) {
  uint32_t len = static_cast<uint32_t>(g_blk_size) + 28;
  auto* r = static_cast<XBlkCopy*>(mc_alloc0(curr_mem(), len));
  r->head.type = XT_COPY_BLK;
  r->store_no = store_no;
  r->blk = blk;
  memcpy(r->image, image, g_blk_size);
  uint64_t pos = reg_redo_item(r, len);
  mc_free(r);
  return pos;
}
