// Temporary overflow-store entries until the overflow stores land: the piece
// record is registered in its final form; chains for rows that outgrow their
// slot on replace are refused with error 245.
#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "storage/heap_deps.h"
#include "types/type_err.h"

__attribute__((weak)) uint64_t xlog_reg_insert_ov(uint64_t lsn, uint32_t owner, uint32_t piece_store, int16_t blk,
                                                  int16_t slot, const void* bytes, int len) {
  uint32_t total = static_cast<uint32_t>(len) + 36;
  uint8_t* r = static_cast<uint8_t*>(mc_alloc0(curr_mem(), total));
  uint16_t type = 23;
  int16_t l = static_cast<int16_t>(len);
  memcpy(r, &type, 2);
  memcpy(r + 8, &lsn, 8);
  memcpy(r + 16, &owner, 4);
  memcpy(r + 20, &piece_store, 4);
  memcpy(r + 24, &blk, 2);
  memcpy(r + 26, &slot, 2);
  memcpy(r + 28, &l, 2);
  memcpy(r + 30, bytes, len);
  uint64_t pos = reg_redo_item(r, total);
  mc_free(r);
  return pos;
}

__attribute__((weak)) Buffer* alloc_ov(Store*, Buffer*, int64_t&) {
  qv_raise(3, ERR_NO_SUPPORT);
  return nullptr;
}

__attribute__((weak)) void replace_ov(Store*, Buffer*, Buffer*, int64_t, const void*, int, bool) {
  qv_raise(3, ERR_NO_SUPPORT);
}
