// Layouts of the store records' redo (types 11-16), written by the store
// manager (store.cpp) and replayed there. Fields little-endian.
#pragma once

#include <cstdint>

#include "storage/store.h"
#include "storage/wal.h"

#pragma pack(push, 1)
// 13, 14, 15: images of 1, 2 or 3 store records (type 12 + n); 11: the free
// list head and the created store. The record holds only the images used.
struct XStoreImages {
  XItem h;
  Store img[3];
};
// 12: the store emptied (counters, segment, first block).
struct XZeroStore {
  XItem h;
  uint32_t store_no;
};
// 16: counters saved by a checkpoint.
struct XStoreLsn {
  XItem h;
  uint32_t store_no;
  uint64_t lsn;
  uint32_t row_num;
  uint32_t del_num;
};
#pragma pack(pop)
static_assert(sizeof(Store) == 80 && sizeof(XStoreImages) == 256 && sizeof(XZeroStore) == 20 &&
              sizeof(XStoreLsn) == 36);
// Length of a record of n images.
constexpr uint32_t store_images_len(int n) { return static_cast<uint32_t>(sizeof(XItem) + sizeof(Store) * n); }
