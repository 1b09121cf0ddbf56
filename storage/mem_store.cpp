// Memory store images: heap rows placed in blocks held in memory by the same
// block choice and cutting as a store's inserts, and the write of a finished
// image into a local store: blocks first, control record last, so the record
// never names rows that are not in the file.
#include "storage/mem_store.h"

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/heap_pieces.h"
#include "storage/media_error.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "server/event_center.h"
#include "storage/space.h"
#include "storage/store.h"

namespace {

Block* mem_blk(MStore* m, int blk) { return reinterpret_cast<Block*>(m->blocks[blk]); }

// The next block of the image as a new heap block.
BlkNo open_mem_blk(MStore* m) {
  BlkNo blk = static_cast<int16_t>(m->hot_blk_no + 1);
  if (!m->blocks[blk]) m->blocks[blk] = static_cast<uint8_t*>(mc_alloc0(m->mem, g_blk_size));
  Block* b = mem_blk(m, blk);
  memset(b, 0, g_blk_size);
  blk_format(b, HEAP_BLK_KIND, -2);
  m->hot_blk_no = blk;
  return blk;
}

void stamp_mem_blk(MStore* m, int blk) { blk_put<uint64_t>(mem_blk(m, blk), BLK_LSN, ++m->lsn); }

}  // namespace

MStore* new_mem_store(MemCtx* ctx) {
  MStore* m = static_cast<MStore*>(mc_alloc0(ctx, sizeof(MStore)));
  m->blk_num = blks_per_chunk();
  m->blocks = static_cast<uint8_t**>(mc_alloc0(ctx, sizeof(uint8_t*) * m->blk_num));
  m->hot_blk_no = -1;
  m->mem = ctx;
  m->writer = 1;
  pthread_mutex_init(&m->mutex, nullptr);
  return m;
}

void free_mem_store(MStore* m) {
  if (!m) return;
  for (int i = 0; i < m->blk_num; i++)
    if (m->blocks[i]) mc_free(m->blocks[i]);
  mc_free(m->blocks);
  pthread_mutex_destroy(&m->mutex);
  mc_free(m);
}

int insert_mem_heap(MStore* m, Row* row, int pct, ROWID&) {
  int len = row_len(row);
  if (len > MAX_ROW_BYTES) {
    printf("row_size(%d) error.\n", len);
    qv_raise(ERR_ERROR, err::REC_LEN);
  }
  row_set_undo_pos(row, -1);
  row_set_writer(row, m->writer);
  int stored = heap_stored_len(row);
  std::vector<uint8_t> copy(stored + ROW_TRAILER, 0);
  memcpy(copy.data(), row_bytes(row), len);
  uint8_t* bytes = copy.data();
  // Block choice as get_insert_buff: only the last block takes rows.
  int need = stored < g_blk_size / 4 ? stored : g_blk_size / 4;
  int room = -1;
  if (m->hot_blk_no >= 0) {
    Block* b = mem_blk(m, m->hot_blk_no);
    room = blk_count(b) == 0 ? blk_free(b) - 4 : blk_free(b) - g_blk_size * pct / 100 - 4;
  }
  if (room < need) {
    if (m->hot_blk_no >= m->blk_num - 1) return err::DISK_SPACE;
    open_mem_blk(m);
    room = blk_free(mem_blk(m, m->hot_blk_no)) - 4;
  }
  BlkNo blk = m->hot_blk_no;
  if (room >= stored) {
    blk_insert_tup(mem_blk(m, blk), bytes, static_cast<short>(stored));
    stamp_mem_blk(m, blk);
  } else {
    // A block opened above stays in the image, empty, as in a store.
    if (!heap_pieces_fit(stored, room, blk, m->blk_num)) return err::DISK_SPACE;
    place_heap_pieces(
        bytes, stored, room, [&] { return open_mem_blk(m); },
        [&](BlkNo pblk, uint8_t* piece, int plen, bool) {
          blk_insert_ov_tup(mem_blk(m, pblk), 0, piece, static_cast<short>(plen));
          stamp_mem_blk(m, pblk);
        });
    place_heap_head(bytes, room, blk, [&](uint8_t* head, int hlen) {
      blk_insert_tup(mem_blk(m, blk), head, static_cast<short>(hlen));
      stamp_mem_blk(m, blk);
    });
  }
  m->row_num++;
  return 0;
}

uint32_t repli_local_memory_store(MStore* m, uint32_t gstore, uint32_t store) {
  Store* s = get_store(store);
  if (!s || store_gsto_no(s) != gstore) return 0;
  int base = store_chunk(s) * blks_per_chunk();
  for (int blk = 0; blk <= m->hot_blk_no; blk++) {
    Buffer* b = lock_space_buff(store_space(s), base + blk, LOCK_X, BUF_NEW);
    if (!b) {
      report_store_error(gstore, store, blk);
      qv_raise(ERR_SYSEX, err::BLK_ERROR, g_my_node_id, store, blk);
    }
    memcpy(b->block, m->blocks[blk], g_blk_size);
    unlock_buff(b, REUSE_SOONER);
  }
  // The rows are not logged: they must be in the files before the record
  // that counts them can reach its own. Written as one run.
  // An offline space's failed writes end as written: its rows are not there.
  if (!flush_store_buffs(store_space(s), store_chunk(s)) || space_media_failed(store_space(s)) ||
      !flush_all_spaces())
    raise_write_failed(store_space(s), 0, EIO);
  {
    pthread_mutex_lock(store_op_mutex(store));
    store_set_hot_blk(s, m->hot_blk_no);
    s->row_num = m->row_num;
    if (m->lsn > s->lsn) s->lsn = m->lsn;
    pthread_mutex_unlock(store_op_mutex(store));
  }
  save_store_ctl(s, true, true);
  return store;
}

uint32_t replicate_memory_store(MStore* m, uint32_t gstore, uint16_t node, uint32_t store) {
  return g_remote.replicate_memory_store(m, gstore, node, store);
}
