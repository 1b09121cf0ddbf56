// Temporary global stores.
#include "storage/tmp_gstore.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "server/mem.h"
#include "storage/gstore.h"
#include "storage/remote_call.h"
#include "storage/store.h"
#include "storage/tmp_store.h"

namespace {

// Keeps temporary global stores in blocks of records reached through pages of block pointers, each
// record in use being paired with one temporary local store. Creation takes a number off the free
// queue, makes the local store outside the spin and then fills the record; dropping releases the
// local store first and queues the record last. Blocks never move while pages grows, so a record
// pointer stays valid until the reset.
constexpr uint32_t BLK_RECS = 1024, PAGE_PTRS = 256;

pthread_mutex_t tmp_gsto_spin = PTHREAD_MUTEX_INITIALIZER;
std::vector<GStore**> pages;      // pages of 256 block pointers
std::atomic<uint32_t> blk_num{0};
uint32_t free_queue;

// REQUIRES: tmp_gsto_spin held.
void add_block() {
  uint32_t b = blk_num;
  if (b % PAGE_PTRS == 0) pages.push_back(static_cast<GStore**>(mc_alloc0(cata_mem, sizeof(GStore*) * PAGE_PTRS)));
  GStore* recs = static_cast<GStore*>(mc_alloc0(cata_mem, sizeof(GStore) * BLK_RECS));
  uint32_t base = TMP_GSTORE_BASE + BLK_RECS * b;
  for (uint32_t j = 0; j < BLK_RECS; j++) {
    recs[j].gsto_no = base + j;
    recs[j].next_no = j + 1 < BLK_RECS ? base + j + 1 : 0;
  }
  pages[b / PAGE_PTRS][b % PAGE_PTRS] = recs;
  blk_num = b + 1;
  // This overwrites the queue, so a block may be added only when the queue is empty, as both
  // callers make sure.
  free_queue = base;
}

GStore* rec_of(uint32_t n) {
  if (!is_tmp_gstore(n)) return nullptr;
  uint32_t i = n - TMP_GSTORE_BASE;
  pthread_mutex_lock(&tmp_gsto_spin);
  // Offset 300000 lies in block 292 at record 992, and block 292 is pointer 36 of page 1.
  GStore* r = i / BLK_RECS < blk_num ? &pages[i / BLK_RECS / PAGE_PTRS][i / BLK_RECS % PAGE_PTRS][i % BLK_RECS]
                                     : nullptr;
  pthread_mutex_unlock(&tmp_gsto_spin);
  return r;
}

void free_rec(GStore* r) {
  uint32_t no = r->gsto_no;
  // The record is wiped before it is queued, since another thread may take it as soon as the spin
  // is released. Its number is put back because creation relies on it.
  memset(r, 0, sizeof *r);
  r->gsto_no = no;
  pthread_mutex_lock(&tmp_gsto_spin);
  r->next_no = free_queue;
  free_queue = no;
  pthread_mutex_unlock(&tmp_gsto_spin);
}

// Drops members from n in list order until one not in use.
void drop_from(uint32_t n) {
  while (GStore* r = get_tmp_gstore(n)) {
    // Read before free_rec, which reuses next_no as the free queue's link; read later, the walk
    // would run on into the free queue.
    n = r->next_no;
    drop_tmp_store(r->store_no[0]);
    free_rec(r);
  }
}

}  // namespace

void init_tmp_gstore_mgr() {
  pthread_mutex_lock(&tmp_gsto_spin);
  if (blk_num == 0) add_block();
  pthread_mutex_unlock(&tmp_gsto_spin);
}

void reset_tmp_gstore_mgr() {
  pthread_mutex_lock(&tmp_gsto_spin);
  for (uint32_t b = 0; b < blk_num; b++) mc_free(pages[b / PAGE_PTRS][b % PAGE_PTRS]);
  for (GStore** p : pages) mc_free(p);
  pages.clear();
  blk_num = 0;
  free_queue = 0;
  pthread_mutex_unlock(&tmp_gsto_spin);
}

GStore* create_tmp_gstore(uint64_t obj_key, uint32_t head, int kind) {
  pthread_mutex_lock(&tmp_gsto_spin);
  if (free_queue == 0) add_block();
  uint32_t n = free_queue;
  uint32_t i = n - TMP_GSTORE_BASE;
  GStore* r = &pages[i / BLK_RECS / PAGE_PTRS][i / BLK_RECS % PAGE_PTRS][i % BLK_RECS];
  free_queue = r->next_no;
  pthread_mutex_unlock(&tmp_gsto_spin);
  Store* s;
  try {
    s = create_tmp_store(n, kind, 0, 0, -1);
  } catch (...) {
    // The number is already off the queue, so it must be put back here or it would be lost.
    free_rec(r);
    throw;
  }
  r->store_no[0] = s->store_no;
  r->link_no = head ? head : n;
  r->node_id[0] = my_node_id();
  // Bit 0 marks a head and bits 1-3 hold the kind: kind 3 gives 7 for a head and 6 for a member.
  r->gsto_bits = static_cast<uint8_t>((kind & 7) << 1 | (head ? 0 : 1));
  r->store_sta = 0;
  set_gsto_copy_state(*r, 0, GCPY_MAJOR);
  set_gsto_copy_num(*r, 1);
  r->obj_key = obj_key;
  r->next_no = 0;
  r->lsn = 1;
  return r;
}

GStore* get_tmp_gstore(uint32_t n) {
  GStore* r = rec_of(n);
  return r && gsto_in_use(*r) ? r : nullptr;
}

GStore* append_tmp_gstore(uint32_t head, uint32_t tail) {
  GStore* h = get_tmp_gstore(head);
  GStore* t = get_tmp_gstore(tail);
  if (!h || !t) return nullptr;
  // Created before any link changes, so a raise leaves the list as it was.
  GStore* r = create_tmp_gstore(h->obj_key, head, gsto_kind(*h));
  h->link_no = r->gsto_no;
  t->next_no = r->gsto_no;
  return r;
}

void truncate_tmp_gstores(uint32_t head) {
  GStore* h = get_tmp_gstore(head);
  if (!h) return;
  uint32_t next = h->next_no;
  // The head becomes its own tail again and is cut from the others before they are dropped, so it
  // never links to a freed record.
  h->link_no = head;
  h->next_no = 0;
  zero_tmp_store(h->store_no[0]);
  drop_from(next);
}

void drop_tmp_gstores(uint32_t head) { drop_from(head); }
