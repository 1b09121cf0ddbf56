// Layouts of the global-store redo records (types 6, 7, 8, 10) and undo item
// 103, written and replayed by gstore_cache.cpp and gstore_master.cpp.
#pragma once

#include <cstdint>

#include "storage/gstore.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"

#pragma pack(push, 1)
// Images of 1 (8), 2 (6, 10) or 4 (7) records; a record holds only the
// images used, each with its duplicate store cleared.
struct XGStoreImages {
  XItem h;
  GStore img[4];
};
// 103: the creation of the list at `head` is undone by dropping it
// (action 1) or truncating it to its head (0); its drop mark is cleared
// (action 2, written where a transaction marks a list to drop).
struct UNewGStos {
  UndoItem u;
  uint32_t head;
  uint8_t action;
  uint8_t unused[3];
};
// 103 with action 3: an import's appended stores are cut off again, the
// list ending at `after` as it did before the import.
struct UCutGStos {
  UNewGStos n;
  uint32_t after;
  uint32_t unused;
};
#pragma pack(pop)
static_assert(sizeof(XGStoreImages) == 304 && sizeof(UNewGStos) == 44 && sizeof(UCutGStos) == 52);
constexpr uint32_t gstore_images_len(int n) { return static_cast<uint32_t>(sizeof(XItem) + sizeof(GStore) * n); }
