// Global store records: the per-group caches, the control slots in the
// groups' system spaces, the free list of numbers with growth by pages, the
// load at start-up, and the redo and undo appliers. A change logs its
// records first and stamps each control block with that position, so no
// control block reaches disk ahead of its redo.
#include "storage/gstore.h"


#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "storage/remote_call.h"
#include "server/boot.h"
#include "server/clock.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/gstore_client.h"
#include "storage/gstore_master.h"
#include "storage/gstore_redo.h"
#include "storage/heap_deps.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/wal.h"
#include "storage/trans_hooks.h"

pthread_mutex_t nid_sel_spin = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t dup_task_spin = PTHREAD_MUTEX_INITIALIZER;
uint32_t sto_sel_seed;

namespace {


GStoreTab* gstore_tabs[MAX_MASTER_GRPS + 1];  // written at init, read without a lock
int grp_num = 0;

// Raised by every change of a cached record (on a line of its own: read per
// row by the insert path's look-ups, written rarely).
struct alignas(64) CacheEpoch {
  std::atomic<uint64_t> n{1};
};
CacheEpoch cache_epoch;

void bump_epoch() { cache_epoch.n.fetch_add(1, std::memory_order_acq_rel); }

GStoreTab* tab_of(uint32_t n) {
  if (n == 0 || grp_num == 0) return nullptr;
  return gstore_tabs[gsto_group(n, grp_num)];
}

GStore* slot_in(GStoreTab* t, uint32_t i) {
  if (!t) return nullptr;
  uint32_t p = i / GSTO_PAGE;
  GStore* page = __atomic_load_n(&t->pages[p], __ATOMIC_ACQUIRE);
  return page ? &page[i % GSTO_PAGE] : nullptr;
}

GStore* new_page() {
  auto* p = static_cast<GStore*>(mc_alloc0(cata_mem, sizeof(GStore) * GSTO_PAGE));
  if (!p) raise_mem_err(err::MEM_ALLOC);
  return p;
}

// REQUIRES: the write lock of t.
GStore* slot_create(GStoreTab* t, uint32_t i) {
  uint32_t p = i / GSTO_PAGE;
  if (!t->pages[p]) {
    __atomic_store_n(&t->pages[p], new_page(), __ATOMIC_RELEASE);
    if (t->page_num <= p) t->page_num = p + 1;
  }
  return &t->pages[p][i % GSTO_PAGE];
}

void put_slot(GStore* s, const GStore& r) {
  uint32_t dup = s->dup_sto_no;
  *s = r;
  s->dup_sto_no = dup;
  bump_epoch();
}

Tablespace* gsys_space(int g) {
  Tablespace* ts = g > 0 && g < MAX_SPACE_NUM ? all_spaces[g] : nullptr;
  return ts && ts->kind == GSYS_SPACE ? ts : nullptr;
}

Buffer* latch_ctl_blk(int g, uint32_t i, LockT mode) {
  int blk = static_cast<int>(i / static_cast<uint32_t>(gstos_per_blk()));
  Buffer* b = gsys_space(g) ? lock_space_buff(g, blk, mode, 0) : nullptr;
  if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, g_my_node_id, g, blk);
  return b;
}

uint8_t* ctl_slot(Buffer* b, uint32_t i) {
  return blk_bytes(b->block) + 12 + (i % static_cast<uint32_t>(gstos_per_blk())) * sizeof(GStore);
}

void release_ctl_blk(Buffer* b, uint64_t redo_pos, bool write_through) {
  if (redo_pos > b->lsn) b->lsn = redo_pos;
  if (write_through && g_catalog_write_through) unlock_buff_wt(b, REUSE_LAST);
  else unlock_buff(b, REUSE_LAST);
}

// Writes a record into its control slot; dup fields as 0 unless all.
void write_ctl(const GStore& r, uint64_t redo_pos, bool write_through, bool all) {
  int g = gsto_group(r.gsto_no, grp_num);
  uint32_t i = gsto_index(r.gsto_no, grp_num);
  Buffer* b = latch_ctl_blk(g, i, LOCK_X);
  GStore img = r;
  if (!all) {
    img.dup_mask = 0;
    img.dup_sto_no = 0;
  }
  memcpy(ctl_slot(b, i), &img, sizeof img);
  release_ctl_blk(b, redo_pos, write_through);
}

// Writes slots [from, from + count) of a cache page of group g, one latch
// per block and, with log, one XSaveGStore per record.
void write_page_run(int g, const GStore* page, uint32_t page_no, uint32_t from, uint32_t count) {
  uint32_t per = static_cast<uint32_t>(gstos_per_blk());
  uint32_t end = from + count;
  for (uint32_t j = from; j < end;) {
    uint32_t i = page_no * GSTO_PAGE + j;
    Buffer* b = latch_ctl_blk(g, i, LOCK_X);
    uint32_t stop = std::min(end, j + (per - i % per));
    uint64_t pos = 0;
    for (; j < stop; j++) {
      const GStore* r = &page[j];
      GStore img = *r;
      img.dup_mask = 0;
      img.dup_sto_no = 0;
      memcpy(ctl_slot(b, page_no * GSTO_PAGE + j), &img, sizeof img);
      pos = log_gstore_images(XT_SAVE_GSTORE, &r, 1);
    }
    release_ctl_blk(b, pos, false);
  }
}

// Adds one page of free numbers to group g; the first new number, or 0 when
// the system space (or its mirror's copy) cannot grow.
// REQUIRES: the group's system-space mutex.
uint32_t append_gstore_ctls(int g) {
  GStoreTab* t = gstore_tabs[g];
  Tablespace* ts = gsys_space(g);
  uint32_t P = t->page_num;
  if (P >= GSTO_PAGE || !ts) return 0;
  int64_t blocks = (int64_t{P + 1} * GSTO_PAGE + gstos_per_blk() - 1) / gstos_per_blk();
  int64_t chunks = (blocks * g_blk_size + g_chunk_size - 1) / g_chunk_size;
  while (ts->chunk_num < chunks) {
    if (!append_sys_space(ts)) return 0;
    if (mirror_nid && node_alive(mirror_nid) && !rfc_append_sys_space(mirror_nid, g)) return 0;
  }
  GStore* page = new_page();
  for (uint32_t j = 0; j < GSTO_PAGE; j++) {
    page[j].gsto_no = gsto_number(g, P * GSTO_PAGE + j, grp_num);
    page[j].next_no = j + 1 < GSTO_PAGE ? gsto_number(g, P * GSTO_PAGE + j + 1, grp_num) : 0;
    page[j].lsn = 1;
  }
  write_page_run(g, page, P, 0, GSTO_PAGE);
  for (uint32_t j = 0; j < GSTO_PAGE; j++) rfc_sync_save_gstore(page[j]);
  {
    RwLockGuard w(&t->lock, RwLockGuard::WRITE);
    __atomic_store_n(&t->pages[P], page, __ATOMIC_RELEASE);
    t->page_num = P + 1;
    bump_epoch();
  }
  GStore h = *slot_in(t, 0);
  h.next_no = page[0].gsto_no;
  h.lsn++;
  cache_set_gstore(h);
  save_gstore_ctl1(h, true, false);
  rfc_sync_save_gstore(h);
  flush_space_buffs(ts);
  return page[0].gsto_no;
}


}  // namespace

int gsto_grp_num() { return grp_num ? grp_num : std::max(1, master_grp_num); }
int gstos_per_blk() { return (g_blk_size - 12) / static_cast<int>(sizeof(GStore)); }
GStoreTab* gstore_tab(int g) { return g >= 1 && g <= grp_num ? gstore_tabs[g] : nullptr; }

void init_gstore_mgr() {
  clear_gstore_mgr();
  // Rolling back the creation of a store list drops (or empties) it.
  set_undo_applier(UT_NEW_GSTOS, [](UndoItem* item) {
    undo_new_gstos(item);
    return 1;
  });
  grp_num = std::clamp(master_grp_num, 1, MAX_MASTER_GRPS);
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  for (int g = 1; g <= grp_num; g++) {
    auto* t = static_cast<GStoreTab*>(mc_alloc0(cata_mem, sizeof(GStoreTab)));
    if (!t) raise_mem_err(err::MEM_ALLOC);
    t->pages = static_cast<GStore**>(mc_alloc0(cata_mem, sizeof(GStore*) * GSTO_PAGE));
    if (!t->pages) raise_mem_err(err::MEM_ALLOC);
    pthread_rwlock_init(&t->lock, &attr);
    gstore_tabs[g] = t;
  }
  pthread_rwlockattr_destroy(&attr);
  sto_sel_seed = 0;
  auto v = static_cast<uint64_t>(local_time_us());
  srand(static_cast<unsigned>((v >> 32) + v));
}

void clear_gstore_mgr() {
  for (int g = 1; g <= grp_num; g++) {
    GStoreTab* t = gstore_tabs[g];
    if (!t) continue;
    for (uint32_t p = 0; p < t->page_num; p++)
      if (t->pages[p]) mc_free(t->pages[p]);
    pthread_rwlock_destroy(&t->lock);
    mc_free(t->pages);
    mc_free(t);
    gstore_tabs[g] = nullptr;
  }
  grp_num = 0;
  bump_epoch();
}

uint64_t gstore_cache_epoch() { return cache_epoch.n.load(std::memory_order_acquire); }

// ---- Cache.

// The copy is taken under the read lock: a record changes in place under
// the write lock, and a copy beside it could mix two versions.
bool cache_get_gstore(uint32_t n, GStore& out) {
  GStoreTab* t = tab_of(n);
  if (!t) return false;
  RwLockGuard r(&t->lock, RwLockGuard::READ);
  GStore* s = slot_in(t, gsto_index(n, grp_num));
  if (!s) return false;
  out = *s;
  return gsto_in_use(out);
}

GStore* cache_get_gstore(uint32_t n) {
  GStoreTab* t = tab_of(n);
  return t ? slot_in(t, gsto_index(n, grp_num)) : nullptr;
}

GStore* cache_get_gstore(int g, uint32_t i) { return slot_in(gstore_tab(g), i); }

bool lock_cache_get_gstore(uint32_t n, GStore& out) {
  GStoreTab* t = tab_of(n);
  bool ok = false;
  if (t) {
    RwLockGuard r(&t->lock, RwLockGuard::READ);
    GStore* s = slot_in(t, gsto_index(n, grp_num));
    if (s && gsto_in_use(*s)) {
      out = *s;
      ok = true;
    }
  }
  if (!ok) reg_sys_trace("GSTO_ERR", "lock_cache_get_gstore(%d) failed", n);
  return ok;
}

void cache_set_gstore(const GStore& r) {
  GStoreTab* t = tab_of(r.gsto_no);
  if (!t) return;
  RwLockGuard w(&t->lock, RwLockGuard::WRITE);
  put_slot(slot_create(t, gsto_index(r.gsto_no, grp_num)), r);
}

bool cache_renew_gstore(const GStore& r) {
  GStoreTab* t = tab_of(r.gsto_no);
  if (!t) return false;
  RwLockGuard w(&t->lock, RwLockGuard::WRITE);
  GStore* s = slot_create(t, gsto_index(r.gsto_no, grp_num));
  if (r.lsn < s->lsn) return false;
  put_slot(s, r);
  return true;
}

void cache_update_gstore(const GStore& r) {
  GStoreTab* t = tab_of(r.gsto_no);
  if (!t) return;
  RwLockGuard w(&t->lock, RwLockGuard::WRITE);
  GStore* s = slot_in(t, gsto_index(r.gsto_no, grp_num));
  if (s && gsto_in_use(*s) && s->lsn <= r.lsn) put_slot(s, r);
}

void cache_clear_gstore(uint32_t n) {
  GStoreTab* t = tab_of(n);
  if (!t) return;
  RwLockGuard w(&t->lock, RwLockGuard::WRITE);
  GStore* s = slot_in(t, gsto_index(n, grp_num));
  if (s) memset(s, 0, sizeof *s);
  bump_epoch();
}

void cache_clear_gstores(uint32_t head) {
  if (head == 0 || serves_group(gsto_group(head, gsto_grp_num()))) return;
  for (uint32_t n = head; n;) {
    GStore* s = cache_get_gstore(n);
    if (!s || !gsto_in_use(*s)) break;
    uint32_t next = s->next_no;
    cache_clear_gstore(n);
    n = next;
  }
}

uint32_t get_cache_store_no(uint32_t n) {
  GStore* s = cache_get_gstore(n);
  return s ? s->dup_sto_no : 0;
}

void cache_pick_copy_info(uint32_t n, int& count, int& states, uint16_t nodes[3], uint32_t stores[3], int& split) {
  GStoreTab* t = tab_of(n);
  if (!t) return;
  RwLockGuard r(&t->lock, RwLockGuard::READ);
  GStore* s = slot_in(t, gsto_index(n, grp_num));
  if (!s) return;
  count = gsto_copy_num(*s);
  states = s->store_sta & 0x3F;
  for (int i = 0; i < 3; i++) {
    nodes[i] = s->node_id[i];
    stores[i] = s->store_no[i];
  }
  split = gsto_split(*s);
}

// ---- Control records.

uint64_t log_gstore_images(int type, const GStore* const* recs, int n) {
  XGStoreImages r{};
  r.h.type = static_cast<int16_t>(type);
  for (int k = 0; k < n; k++) {
    GStore img = *recs[k];
    img.dup_sto_no = 0;
    memcpy(&r.img[k], &img, sizeof img);
  }
  return reg_redo_item(&r, gstore_images_len(n));
}

void save_gstore_ctl(const GStore* r, uint64_t redo_pos) {
  write_ctl(*r, redo_pos, true, false);
}

void save_gstore_ctl1(const GStore& r, bool log, bool write_through) {
  uint64_t pos = 0;
  if (log) {
    const GStore* p = &r;
    pos = log_gstore_images(XT_SAVE_GSTORE, &p, 1);
  }
  write_ctl(r, pos, write_through, false);
}

void put_gstore_ctl_all(const GStore& r, uint64_t redo_pos, bool write_through) {
  write_ctl(r, redo_pos, write_through, true);
}

uint32_t take_free_gstore(int g, GStore& head, GStore& rec) {
  GStore* h = cache_get_gstore(g, 0);
  if (!h) qv_raise(ERR_ERROR, err::SYS_SPACE_GROW);
  if (h->next_no == 0 && append_gstore_ctls(g) == 0) qv_raise(ERR_ERROR, err::SYS_SPACE_GROW);
  uint32_t n = h->next_no;
  GStore* s = cache_get_gstore(n);
  if (!s) qv_raise(ERR_ERROR, err::SYS_SPACE_GROW);
  rec = *s;
  rec.gsto_no = n;
  rec.lsn++;
  head = *h;
  head.next_no = s->next_no;
  head.lsn++;
  return n;
}

void release_gstore_ctls(uint32_t head) {
  if (head == 0) return;
  int g = gsto_group(head, grp_num);
  GStore* hp = cache_get_gstore(g, 0);
  if (!hp) return;
  for (uint32_t c = head; c;) {
    GStore* s = cache_get_gstore(c);
    if (!s || !gsto_in_use(*s)) break;
    uint32_t next = s->next_no;
    GStore h = *hp;
    GStore rec{};
    rec.gsto_no = c;
    rec.next_no = h.next_no;
    rec.lsn = s->lsn + 1;
    h.next_no = c;
    h.lsn++;
    const GStore* imgs[2] = {&h, &rec};
    uint64_t pos = log_gstore_images(XT_SAVE_GSTORE2, imgs, 2);
    cache_set_gstore(rec);
    {
      // The freed slot loses its duplicate store with its life.
      RwLockGuard w(&gstore_tabs[g]->lock, RwLockGuard::WRITE);
      s->dup_sto_no = 0;
    }
    cache_set_gstore(h);
    save_gstore_ctl(&h, pos);
    save_gstore_ctl(&rec, pos);
    c = next;
  }
}

// ---- Start-up on a master.

void sys_init_gstores() {
  int G = gsto_grp_num();
  for (int g = 1; g <= G; g++) {
    if (!serves_group(g) || !gsys_space(g)) continue;
    GStoreTab* t = gstore_tabs[g];
    GStore* page = new_page();
    for (uint32_t j = 0; j < GSTO_PAGE; j++) page[j].gsto_no = gsto_number(g, j, G);
    page[0].next_no = gsto_number(g, GSTO_FIXED_END, G);
    for (uint32_t j = GSTO_FIXED_END; j < GSTO_PAGE; j++)
      page[j].next_no = j + 1 < GSTO_PAGE ? gsto_number(g, j + 1, G) : 0;
    write_page_run(g, page, 0, 0, GSTO_PAGE);
    {
      RwLockGuard w(&t->lock, RwLockGuard::WRITE);
      if (t->pages[0]) mc_free(t->pages[0]);
      __atomic_store_n(&t->pages[0], page, __ATOMIC_RELEASE);
      t->page_num = std::max(t->page_num, 1u);
      bump_epoch();
    }
    flush_space_buffs(gsys_space(g));
  }
}

void sys_load_all_gstores() {
  fputs("Load all gstores...", stdout);
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Master Load all gstores...");
  int G = gsto_grp_num();
  int per = gstos_per_blk();
  for (int g = 1; g <= G; g++) {
    Tablespace* ts = gsys_space(g);
    if (!serving_master(g) || !ts) continue;
    GStoreTab* t = gstore_tabs[g];
    uint32_t c = 0;
    int blocks = ts->chunk_num * blks_per_chunk();
    bool ended = false;
    for (int blk = 0; blk < blocks && !ended; blk++) {
      Buffer* b = lock_space_buff(g, blk, LOCK_S, 0);
      if (!b) qv_raise(ERR_SYSEX, err::SBLK_ERROR, g_my_node_id, g, blk);
      for (int k = 0; k < per; k++) {
        GStore r;
        memcpy(&r, blk_bytes(b->block) + 12 + k * sizeof(GStore), sizeof r);
        if (r.gsto_no != gsto_number(g, c, G)) {
          ended = true;
          break;
        }
        r.dup_mask = 0;
        r.dup_sto_no = 0;
        RwLockGuard w(&t->lock, RwLockGuard::WRITE);
        *slot_create(t, c) = r;
        bump_epoch();
        c++;
      }
      unlock_buff(b, REUSE_LAST);
    }
  }
  fputs("ok.\r\n", stdout);
  fflush(stdout);
  reg_sys_event("SYS_START", "SYSTEM", "", "Master Load all gstores...done.");
}

// ---- Redo and undo.

namespace {
int apply_images(XItem* rec, int n) {
  const auto* x = reinterpret_cast<const XGStoreImages*>(rec);
  for (int k = 0; k < n; k++) {
    GStore r;
    memcpy(&r, &x->img[k], sizeof r);
    if (r.gsto_no == 0) continue;
    cache_set_gstore(r);
    save_gstore_ctl(&r, 0);
  }
  return 1;
}
}  // namespace

int redo_cre_gstore(XItem* rec) { return apply_images(rec, 2); }
int redo_append_gstore(XItem* rec) { return apply_images(rec, 4); }
int redo_save_gstore(XItem* rec) { return apply_images(rec, 1); }
int redo_save_gstore2(XItem* rec) { return apply_images(rec, 2); }

namespace {
bool write_gstos_undo(uint32_t head, uint8_t action) {
  Thd* thd = curr_thd();
  TransCtl* ctl = thd ? thd->curr_trans : nullptr;
  if (!ctl || head == 0) return false;
  UNewGStos item{};
  item.u.type = UT_NEW_GSTOS;
  item.head = head;
  item.action = action;
  MutexGuard g(trans_op_mutex(ctl));
  write_heap_undo(ctl, &item, sizeof item);
  return true;
}

constexpr uint8_t GSTOS_TRUNCATE = 0, GSTOS_DROP = 1, GSTOS_UNMARK = 2, GSTOS_CUT = 3;

// Lists created, and drop marks set, by transactions that crash recovery
// rolled back; written by recovery's single thread, emptied by
// drop_recovered_gstores.
std::vector<uint32_t> recovered_drops, recovered_unmarks;

// Sets or clears the drop mark of a list that a rolled-back transaction
// created or queued, when this node serves it; a free slot (the crash came
// between the undo item and the creation) or a member is passed by.
void settle_recovered_mark(uint32_t head, bool on) {
  if (is_tmp_gstore(head) || serving_master(gsto_group(head, gsto_grp_num())) != my_node_id()) return;
  GStore g{};
  if (!cache_get_gstore(head, g) || !gsto_in_use(g) || !gsto_is_head(g)) return;
  sys_mark_gstores_drop(head, on);
}
}  // namespace

void undo_reg_new_gstos(uint32_t head, bool drop) { write_gstos_undo(head, drop ? GSTOS_DROP : GSTOS_TRUNCATE); }

bool undo_reg_drop_mark(uint32_t head) {
  Thd* thd = curr_thd();
  if (!thd || !thd->curr_trans || trans_id(thd->curr_trans) == 0) return false;
  return write_gstos_undo(head, GSTOS_UNMARK);
}

void undo_reg_cut_gstores(uint32_t head, uint32_t after) {
  Thd* thd = curr_thd();
  TransCtl* ctl = thd ? thd->curr_trans : nullptr;
  QV_ASSERT(ctl && head && after);
  UCutGStos item{};
  item.n.u.type = UT_NEW_GSTOS;
  item.n.head = head;
  item.n.action = GSTOS_CUT;
  item.after = after;
  MutexGuard g(trans_op_mutex(ctl));
  write_heap_undo(ctl, &item, sizeof item);
}

void undo_new_gstos(const void* item) {
  UNewGStos u;
  memcpy(&u, item, sizeof u);
  if (u.u.type != UT_NEW_GSTOS) return;
  if (u.action == GSTOS_CUT) {
    UCutGStos c;
    memcpy(&c, item, sizeof c);
    if (sys_state == 1) {
      cut_gstores(u.head, c.after);
    } else if (sys_state == 5 && !is_tmp_gstore(u.head) &&
               serving_master(gsto_group(u.head, gsto_grp_num())) == my_node_id()) {
      // Recovery resets the undo heads that hold this item before the
      // start-up could cut the list: the cut is made durable here, the
      // stores after the old tail left marked for the start-up's drop.
      sys_detach_gstores(u.head, c.after);
    }
    return;
  }
  if (sys_state != 1) {
    // The global-store master is not mounted during recovery: the drop
    // waits for the start-up instead of leaving the stores of a table that
    // was never committed behind, and so does the unmark, which must come
    // before start-up drops the marked lists. The drop mark is set (drop)
    // or cleared (unmark) at once, logged before recovery moves the redo
    // start past this rollback: recovery resets the undo heads that hold
    // these items, so a crash before the start-up's drops must find the
    // decision in the records themselves.
    if (sys_state == 5 && u.action == GSTOS_DROP) {
      recovered_drops.push_back(u.head);
      settle_recovered_mark(u.head, true);
    }
    if (sys_state == 5 && u.action == GSTOS_UNMARK) {
      recovered_unmarks.push_back(u.head);
      settle_recovered_mark(u.head, false);
    }
    return;
  }
  if (u.action == GSTOS_DROP) drop_gstores(u.head);
  else if (u.action == GSTOS_UNMARK) unmark_gstores_drop(u.head);
  else truncate_gstores(u.head);
}

void drop_recovered_gstores() {
  std::vector<uint32_t> unmarks, heads;
  unmarks.swap(recovered_unmarks);
  heads.swap(recovered_drops);
  for (uint32_t h : unmarks) unmark_gstores_drop(h);
  for (uint32_t h : heads) {
    GStore g{};
    if (get_gstore(h, g) && gsto_is_head(g)) drop_gstores(h);
  }
  sys_drop_marked_gstores();
  sys_finish_gstore_truncs();
}
