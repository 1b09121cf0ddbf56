// Temporary reader of piece chains until the overflow stores land: follows
// pieces kept in the owner's own blocks (positions without a store number);
// a chain into another store is read as ended.
#include <cstring>

#include "server/config.h"
#include "server/error.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/space.h"

__attribute__((weak)) int copy_ov_data(Store* owner, long long pos, char* out, int length) {
  int done = 0;
  while (pos != 0 && done < length && (static_cast<unsigned long long>(pos) >> 32) == 0) {
    int16_t blk = static_cast<int16_t>(pos >> 16), slot = static_cast<int16_t>(pos);
    Buffer* b = lock_space_buff(store_space(owner), blk + store_chunk(owner) * blks_per_chunk(), LOCK_S, 0);
    if (!b) qv_raise(ERR_SYSEX, ERR_BLK_ERROR, g_my_node_id, store_number(owner), blk);
    if (slot < 0 || slot >= blk_count(b->block)) {
      unlock_buff(b, 1, false);
      break;
    }
    uint32_t w = blk_slot(b->block, slot);
    int n = slot_len(w) - 8;
    if (n <= 0) {
      unlock_buff(b, 1, false);
      break;
    }
    const uint8_t* p = blk_bytes(b->block) + slot_off(w);
    int take = n < length - done ? n : length - done;
    memcpy(out + done, p, take);
    done += take;
    memcpy(&pos, p + n, 8);
    unlock_buff(b, 1, false);
  }
  return done;
}
