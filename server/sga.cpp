// The SGA pool: 64 MB regions cut into blocks when first taken, then kept on
// one free list under sga_spin: taken from the back (freed longest ago) and
// returned to the front; the buffer cache may borrow while more than 200 are
// free and no shortage happened in the last 120 seconds.
#include "server/dlist.h"
#include "server/sga.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "server/config.h"

namespace {

constexpr uint64_t REGION_BYTES = 64ull << 20;
constexpr int MAX_REGIONS = 1 << 12;

pthread_mutex_t sga_spin = PTHREAD_MUTEX_INITIALIZER;  // guards the list and counters below
SgaLink free_sga_list = {&free_sga_list, &free_sga_list};
int32_t free_sga_num = 0;
int32_t curr_sga_num = 0;
int32_t setup_sga_num = 0;
int64_t last_fail_t = 0;
int32_t peak_gmem = 0;
void* regions[MAX_REGIONS];
int region_num = 0;
// The blocks not yet cut from the regions, handed out before the free list
// in address order (as if all had been listed at the back at the start):
// a block's memory is first touched by its first user, not by the start.
int carve_region = 0;
uint64_t carve_off = 0;
// Blocks the thread put on the free list in its current piece of work.
thread_local int64_t t_freed_blks = 0;
// A piece of work that freed this much gives the pages back when it ends.
constexpr int64_t PIECE_GIVE_BACK_BYTES = 16ll << 20;
// Blocks taken off the free list at once for a give-back, so that the pool
// is short of few at any moment.
constexpr int GIVE_BACK_BATCH = 256;

int64_t monotonic_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

SgaBlk* blk_of(SgaLink* l) { return reinterpret_cast<SgaBlk*>(reinterpret_cast<char*>(l) - offsetof(SgaBlk, link)); }
char* payload(SgaBlk* b) { return reinterpret_cast<char*>(b) + sizeof(SgaBlk); }

void link_front(SgaLink* head, SgaLink* l) { dl_push_front(head, l); }
void unlink(SgaLink* l) { dl_unlink(l); }

// Caller holds sga_spin.
SgaBlk* carve_locked() {
  for (; carve_region < region_num; carve_region++, carve_off = 0) {
    if (carve_off + sga_blk_size > REGION_BYTES) continue;
    auto* b = reinterpret_cast<SgaBlk*>(static_cast<char*>(regions[carve_region]) + carve_off);
    carve_off += sga_blk_size;
    return b;
  }
  return nullptr;
}

// Caller holds sga_spin.
SgaBlk* take_back_locked() {
  if (SgaBlk* b = carve_locked()) {
    free_sga_num--;
    return b;
  }
  if (free_sga_list.prev == &free_sga_list) return nullptr;
  SgaLink* l = free_sga_list.prev;
  unlink(l);
  free_sga_num--;
  return blk_of(l);
}

void put_free(SgaBlk* b) {
  pthread_mutex_lock(&sga_spin);
  link_front(&free_sga_list, &b->link);
  free_sga_num++;
  pthread_mutex_unlock(&sga_spin);
  t_freed_blks++;
}

// The pages of a free block after its header's page.
void give_back_pages(SgaBlk* b, uintptr_t page) {
  auto at = reinterpret_cast<uintptr_t>(b);
  uintptr_t lo = (at + sizeof(SgaBlk) + page - 1) & ~(page - 1), hi = (at + sga_blk_size) & ~(page - 1);
  if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

// When nothing is held or lent, every region goes back at once and blocks
// are cut afresh. Caller holds sga_spin.
bool give_back_whole_locked() {
  if (free_sga_num != curr_sga_num || curr_sga_num != setup_sga_num) return false;
  for (int i = 0; i < region_num; i++) madvise(regions[i], REGION_BYTES, MADV_DONTNEED);
  dl_init(&free_sga_list);
  carve_region = 0;
  carve_off = 0;
  return true;
}

SgaBlk* fresh_block() {
  pthread_mutex_lock(&sga_spin);
  SgaBlk* b = take_back_locked();
  pthread_mutex_unlock(&sga_spin);
  if (b || !g_ena_share_sga) return b;
  last_fail_t = g_sga_clock();
  if (curr_sga_num >= setup_sga_num || !g_shrink_buff_mem) return nullptr;
  b = static_cast<SgaBlk*>(g_shrink_buff_mem());
  if (!b) return nullptr;
  pthread_mutex_lock(&sga_spin);
  curr_sga_num++;
  pthread_mutex_unlock(&sga_spin);
  return b;
}

// The thread's cleanup list releases the block if the task fails.
void hold_block(SgaBlk* b) {
  b->cleanup.release = free_sga_blk;
  Thd* thd = curr_thd();
  CleanupEntry* head = thd ? &thd->cleanup_list : nullptr;
  if (!head) {
    dl_init(&b->cleanup);
    return;
  }
  if (!head->next) dl_init(head);  // a context whose list was never used
  dl_push_front(head, &b->cleanup);
}

void release_hold(SgaBlk* b) { dl_unlink_self(&b->cleanup); }

}  // namespace

int64_t (*g_sga_clock)() = monotonic_seconds;
void* (*g_shrink_buff_mem)() = nullptr;
void (*g_give_back_lent)() = nullptr;
void (*g_give_back_after_piece)() = nullptr;
int32_t sga_blk_size = 0;
int32_t sga_buff_len = 0;
int32_t max_sga_mlen = 0;
int32_t max_sga_once = 0;

void init_sga_ctl(SGACtl* ctl) {
  *ctl = SGACtl{};
  ctl->blocks.next = ctl->blocks.prev = &ctl->blocks;
  init_link_mem(&ctl->large, false, nullptr);
}

void init_sga_mgr(int megabytes) {
  // A repeated call (tests) replaces the pool.
  for (int i = 0; i < region_num; i++) munmap(regions[i], REGION_BYTES);
  region_num = 0;
  free_sga_list.next = free_sga_list.prev = &free_sga_list;
  free_sga_num = curr_sga_num = peak_gmem = 0;
  last_fail_t = g_sga_clock() - 120;

  sga_blk_size = g_ena_share_sga ? g_block_size : 256 * 1024;
  sga_buff_len = sga_blk_size - static_cast<int32_t>(sizeof(SgaBlk));
  max_sga_mlen = 2 * sga_blk_size / 3;
  max_sga_once = g_max_hash_mem * ((1 << 20) / sga_blk_size);

  int want = (megabytes + 63) / 64;
  for (int r = 0; r < want && r < MAX_REGIONS; r++) {
    // Mapped, not allocated: a page is taken when first used, and the
    // allocator does not mark (under a sanitizer: clear) the whole region.
    void* mem = mmap(nullptr, REGION_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) break;
    regions[region_num++] = mem;
    int32_t blocks = static_cast<int32_t>(REGION_BYTES / static_cast<uint64_t>(sga_blk_size));
    free_sga_num += blocks;
    curr_sga_num += blocks;
  }
  carve_region = 0;
  carve_off = 0;
  setup_sga_num = curr_sga_num;
}

void* alloc_sga_mem(SGACtl* ctl, uint64_t size) {
  size = (size + 7) & ~uint64_t{7};
  if (size >= static_cast<uint64_t>(max_sga_mlen)) {
    ctl->large_bytes += size;
    if (static_cast<int64_t>(ctl->large_bytes >> 20) >= g_max_hash_mem / 2) return nullptr;
    return mc_alloc(&ctl->large.head, size);
  }
  if (ctl->cur && ctl->fill + size <= static_cast<uint64_t>(sga_buff_len)) {
    char* p = payload(ctl->cur) + ctl->fill;
    ctl->fill += static_cast<int32_t>(size);
    return p;
  }
  if (ctl->cur && ctl->cur->link.prev != &ctl->blocks) {
    ctl->cur = blk_of(ctl->cur->link.prev);
    ctl->fill = static_cast<int32_t>(size);
    return payload(ctl->cur);
  }
  if (ctl->blk_num >= max_sga_once) return nullptr;
  SgaBlk* b = fresh_block();
  if (!b) return nullptr;
  hold_block(b);
  link_front(&ctl->blocks, &b->link);
  ctl->cur = b;
  ctl->fill = static_cast<int32_t>(size);
  if (++ctl->blk_num > peak_gmem) peak_gmem = ctl->blk_num;
  return payload(b);
}

void reset_sga_mems(SGACtl* ctl) {
  ctl->large.head.reset(&ctl->large.head);
  ctl->large_bytes = 0;
  ctl->cur = ctl->blocks.prev == &ctl->blocks ? nullptr : blk_of(ctl->blocks.prev);
  ctl->fill = 0;
}

void free_sga_mems(SGACtl* ctl) {
  ctl->large.head.reset(&ctl->large.head);
  ctl->cur = nullptr;
  ctl->large_bytes = 0;
  ctl->blk_num = 0;
  ctl->fill = 0;
  while (ctl->blocks.prev != &ctl->blocks) {
    SgaBlk* b = blk_of(ctl->blocks.prev);
    unlink(&b->link);
    release_hold(b);
    put_free(b);
  }
}

void free_sga_blk(CleanupEntry* blk) { put_free(reinterpret_cast<SgaBlk*>(blk)); }

void* borrow_sga_blk() {
  if (last_fail_t + 120 >= g_sga_clock()) return nullptr;
  pthread_mutex_lock(&sga_spin);
  bool share_left = setup_sga_num - curr_sga_num < setup_sga_num / SGA_LEND_DEN;
  SgaBlk* b = free_sga_num > 200 && share_left ? take_back_locked() : nullptr;
  if (b) curr_sga_num--;
  pthread_mutex_unlock(&sga_spin);
  return b;
}

void return_sga_blk(void* blk) {
  pthread_mutex_lock(&sga_spin);
  link_front(&free_sga_list, &static_cast<SgaBlk*>(blk)->link);
  free_sga_num++;
  curr_sga_num++;
  pthread_mutex_unlock(&sga_spin);
  t_freed_blks++;
}

int32_t lent_sga_num() {
  pthread_mutex_lock(&sga_spin);
  int32_t n = setup_sga_num - curr_sga_num;
  pthread_mutex_unlock(&sga_spin);
  return n;
}

void give_back_sga_after_piece() {
  int64_t n = t_freed_blks;
  t_freed_blks = 0;
  if (n * sga_blk_size < PIECE_GIVE_BACK_BYTES) return;
  pthread_mutex_lock(&sga_spin);
  bool whole = give_back_whole_locked();
  // Each listed block is visited at most once.
  if (n > free_sga_num) n = free_sga_num;
  pthread_mutex_unlock(&sga_spin);
  if (whole) return;
  // Else the blocks freed last, at the front of the list: taken off in
  // batches, their pages given back outside the mutex, then listed at the
  // back, where the next taker finds them.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  while (n > 0) {
    SgaBlk* batch[GIVE_BACK_BATCH];
    int k = 0;
    pthread_mutex_lock(&sga_spin);
    while (k < GIVE_BACK_BATCH && k < n && free_sga_list.next != &free_sga_list) {
      SgaLink* l = free_sga_list.next;
      unlink(l);
      free_sga_num--;
      batch[k++] = blk_of(l);
    }
    pthread_mutex_unlock(&sga_spin);
    if (k == 0) return;
    for (int i = 0; i < k; i++) give_back_pages(batch[i], page);
    pthread_mutex_lock(&sga_spin);
    for (int i = 0; i < k; i++) dl_push_back(&free_sga_list, &batch[i]->link);
    free_sga_num += k;
    pthread_mutex_unlock(&sga_spin);
    n -= k;
  }
}

void get_sga_mem_info(int32_t* current, int32_t* free_num, int32_t* peak, int32_t* blk_size) {
  pthread_mutex_lock(&sga_spin);
  *current = curr_sga_num;
  *free_num = free_sga_num;
  *peak = peak_gmem;
  *blk_size = sga_blk_size;
  pthread_mutex_unlock(&sga_spin);
}

void give_back_idle_sga() {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  pthread_mutex_lock(&sga_spin);
  if (!give_back_whole_locked()) {
    for (SgaLink* l = free_sga_list.next; l != &free_sga_list; l = l->next) give_back_pages(blk_of(l), page);
  }
  pthread_mutex_unlock(&sga_spin);
}
