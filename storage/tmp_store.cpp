// Temporary stores.
#include "server/err_no.h"
#include "storage/tmp_store.h"

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "server/config.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "storage/buffer_cache.h"
#include "storage/lbuff.h"
#include "storage/loblet_init.h"
#include "storage/ov_store.h"
#include "storage/remote_call.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"

namespace {

// Hands out store records from large zeroed groups and gives each a disk chunk when the caller
// asks for one. Creation prefers a number given back, then a fresh one, and maps a new group only
// when there is neither. The spin covers that choice and the release of a chunk in the wrong
// tablespace; allocation and formatting follow outside it, on a record no other creation can take.
// A nonzero space_id on a free record means a chunk ready for reuse.
constexpr uint32_t GRP_RECS = 65536;
// 16384 groups of 65536 records make 2^30 numbers, exactly the range from 0xC0000000 to
// 0xFFFFFFFF.
constexpr int GRP_MAX = 16384;

constexpr uint64_t GRP_BYTES = sizeof(Store) * GRP_RECS;

pthread_mutex_t tmp_sto_spin = PTHREAD_MUTEX_INITIALIZER;
Store* tmp_grp_tab[GRP_MAX];
std::atomic<int32_t> tmp_grp_num{0};
uint32_t free_queue;  // first free number given back, 0 none
// First number of the newest group never handed out, 0 none: the records
// from it to the group's end are zero and free, and take their number when
// first handed out, so that a group's pages are taken as it fills.
uint32_t fresh_no;
std::atomic<int64_t> in_use{0};

// REQUIRES: tmp_sto_spin held.
void alloc_group() {
  int g = tmp_grp_num;
  if (g >= GRP_MAX) {
    // The raise skips the caller's unlock, so the mutex is released here first.
    pthread_mutex_unlock(&tmp_sto_spin);
    raise_mem_err(64);
  }
  tmp_grp_tab[g] = static_cast<Store*>(map_zeroed_area(GRP_BYTES));
  tmp_grp_num = g + 1;
  fresh_no = TMP_STORE_BASE + GRP_RECS * static_cast<uint32_t>(g);
}

Store* tmp_rec(uint32_t no) {
  if (!is_tmp_store(no)) return nullptr;
  // The addition wraps around and so subtracts 0xC0000000: number 0xC0010005 gives 65541, which is
  // slot 5 of group 1.
  int32_t n = static_cast<int32_t>(no + 0x40000000u);
  int g = n / static_cast<int32_t>(GRP_RECS);
  if (g >= tmp_grp_num) return nullptr;
  return &tmp_grp_tab[g][n % GRP_RECS];
}

void push_free(Store* s) {
  pthread_mutex_lock(&tmp_sto_spin);
  s->next_no = free_queue;
  free_queue = s->store_no;
  pthread_mutex_unlock(&tmp_sto_spin);
}

// Large-object tablets keep their page bitmap in block 0.
void format_lob_bmp(Store* s, int type) {
  if (type == STO_TYPE_LOB || type == STO_TYPE_TMP_LOB) loblet_init_bmp(s);
}

// Block 0 of the chunk zeroed without a read.
void format_first_blk(Store* s) {
  // Blocks are numbered through the whole space, so with 1024 blocks a chunk, chunk 5 starts at
  // block 5120.
  Buffer* b = lock_space_buff(s->space_id, s->chunk_no * blks_per_chunk(), LOCK_X, BUF_NEW);
  if (!b) {
    report_store_error(s->gsto_no, s->store_no, 0);
    qv_raise(ERR_SYSEX, err::BLK_ERROR, my_node_id(), s->store_no, 0);
  }
  unlock_buff(b, REUSE_FIRST);
}

// The store's cached blocks dropped unwritten, its overflow pieces freed.
void forget_cached(Store* s) {
  // Spill files use large buffers, which are found by store; other types give up each block of the
  // chunk by number. Either way no cached block of the old contents is left when the chunk is
  // reused.
  if (store_type(s) == TMP_STO_SPILL) {
    yield_store_lbuffs(s);
  } else {
    int first = s->chunk_no * blks_per_chunk();
    for (int i = 0; i < blks_per_chunk(); i++) yield_buff(s->space_id, first + i);
  }
  if (s->ov_sto_no) free_ov_blks(s->ov_sto_no, s->ov_blk_no);
}

}  // namespace

void init_tmp_store_mgr() {
  pthread_mutex_lock(&tmp_sto_spin);
  if (tmp_grp_num == 0) alloc_group();
  pthread_mutex_unlock(&tmp_sto_spin);
}

void reset_tmp_store_mgr() {
  pthread_mutex_lock(&tmp_sto_spin);
  // The memory itself goes, so every Store pointer handed out earlier becomes invalid.
  for (int g = 0; g < tmp_grp_num; g++) free_zeroed_area(tmp_grp_tab[g], GRP_BYTES);
  tmp_grp_num = 0;
  free_queue = 0;
  fresh_no = 0;
  in_use = 0;
  pthread_mutex_unlock(&tmp_sto_spin);
}

int64_t tmp_store_in_use() { return in_use; }

Store* create_tmp_store(uint32_t gno, int type, uint32_t head, uint32_t prev, int space) {
  pthread_mutex_lock(&tmp_sto_spin);
  if (free_queue == 0 && fresh_no == 0) alloc_group();
  Store* s;
  if (free_queue != 0) {
    s = tmp_rec(free_queue);
    free_queue = s->next_no;
  } else {
    s = tmp_rec(fresh_no);
    s->store_no = fresh_no;
    // The last record of a group sets fresh_no to 0: offset 65535 plus 1 is a multiple of 65536.
    // The next creation that finds the free list empty then maps a new group.
    fresh_no = (fresh_no - TMP_STORE_BASE + 1) % GRP_RECS != 0 ? fresh_no + 1 : 0;
  }
  // Only a caller naming a tablespace can reject the chunk a reused record brings; with -1 or 0
  // any kept chunk will do. A chunk with a media error is detached without being given back.
  if (space > 0 && s->space_id != 0 && s->space_id != space) {
    reg_sys_trace("OV_APPEND", "free space chunk(%d,%d),want space %d", s->space_id, s->chunk_no, space);
    if (!(s->flags2 & STO_MEDIA_ERROR)) free_chunk(s->space_id, s->chunk_no);
    s->space_id = 0;
    s->chunk_no = 0;
  }
  pthread_mutex_unlock(&tmp_sto_spin);
  bool keeps = s->space_id != 0 && !(s->flags2 & STO_MEDIA_ERROR);
  if (!keeps && space != 0) {
    int sp = space;
    int chunk = alloc_chunk(type | 1, sp);
    if (chunk < 1) {
      // The record goes back with nothing, so it is not lost.
      s->space_id = 0;
      s->chunk_no = 0;
      s->flags2 = 0;
      push_free(s);
      qv_raise(ERR_ERROR, err::DISK_SPACE);
    }
    s->chunk_no = chunk;
    s->space_id = static_cast<uint16_t>(sp);
    s->flags2 &= ~STO_MEDIA_ERROR;
  } else if (s->flags2 & STO_MEDIA_ERROR) {
    s->space_id = 0;
    s->chunk_no = 0;
  }
  // A new head names itself here, and append_tmp_store later turns this into the number of the
  // tail. In the other members head_no names the head.
  s->head_no = head ? head : s->store_no;
  if (head) s->flags2 &= ~STO_HEAD;
  else s->flags2 |= STO_HEAD;
  s->gsto_no = gno;
  s->prev_no = prev;
  s->next_no = 0;
  // Bits 3 and 4 survive, the type goes into bits 0-2 and the copy state into bits 5-6, where
  // get_tmp_store tells a live record from a dropped one.
  s->flags = static_cast<uint8_t>((s->flags & 0x18) | (type & 7) | (STO_MAJOR << 5));
  s->hot_blk_no = -1;
  s->root_blk_no = -1;
  s->lsn = 1;
  // Counted only once the chunk is there, so the path that raises DISK_SPACE has nothing to take
  // back.
  in_use++;
  if (g_trace_print & 4)
    reg_sys_trace("LSTO_CRE", "create store(gno:%ld,sto:%ld,type:%d)", static_cast<long>(gno),
                  static_cast<long>(s->store_no), type);
  if (space != 0 && type != TMP_STO_SPILL && s->space_id != 0) {
    format_first_blk(s);
    format_lob_bmp(s, type);
  }
  return s;
}

Store* get_tmp_store(uint32_t no) {
  Store* s = tmp_rec(no);
  // A dropped record keeps its chunk but not its copy state.
  return s && s->space_id && store_state(s) != STO_FREE ? s : nullptr;
}

Store* append_tmp_store(Store* s, int space) {
  Store* head = (s->flags2 & STO_HEAD) ? s : get_tmp_store(s->head_no);
  if (!head) return nullptr;
  // The head's head_no is the tail, which saves walking the segment. Appending B to a lone A sets
  // A's next_no and head_no to B; appending C then links it after B and sets A's head_no to C.
  Store* tail = get_tmp_store(head->head_no);
  if (!tail) tail = head;
  Store* added = create_tmp_store(0, store_type(head), head->store_no, tail->store_no, space);
  tail->next_no = added->store_no;
  head->head_no = added->store_no;
  return added;
}

void zero_tmp_store(uint32_t no) {
  Store* s = get_tmp_store(no);
  if (!s) return;
  // Must come before the fields are cleared, as it finds the overflow pieces through ov_sto_no and
  // ov_blk_no.
  forget_cached(s);
  s->ov_sto_no = 0;
  s->ov_blk_no = 0;
  s->hot_blk_no = -1;
  s->root_blk_no = -1;
  s->row_num = s->del_num = 0;
  s->lsn++;
  if (store_type(s) != TMP_STO_SPILL) {
    format_first_blk(s);
    format_lob_bmp(s, store_type(s));
  }
}

void drop_tmp_store(uint32_t no) {
  if (no == 0) return;
  Store* s = get_tmp_store(no);
  if (!s) return;
  forget_cached(s);
  bool media_error = s->flags2 & STO_MEDIA_ERROR;
  uint16_t space = s->space_id;
  int32_t chunk = s->chunk_no;
  // Clears everything after store_no, which must therefore stay the first field of Store. The
  // type, chunk and overflow numbers are gone after this, so forget_cached has to run earlier.
  memset(reinterpret_cast<char*>(s) + sizeof s->store_no, 0, sizeof(Store) - sizeof s->store_no);
  // A chunk with a media error is left off the record, so no later creation picks it up.
  if (!media_error) {
    s->space_id = space;
    s->chunk_no = chunk;
  }
  in_use--;
  push_free(s);
}

void drop_tmp_stores(uint32_t first) {
  for (uint32_t no = first; no;) {
    Store* s = get_tmp_store(no);
    if (!s) break;
    // Read before the drop, which wipes next_no and then uses it to link the free list.
    uint32_t next = s->next_no;
    drop_tmp_store(no);
    no = next;
  }
}
