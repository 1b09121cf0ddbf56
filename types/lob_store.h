// What the LOB types need of the large-object store: the control record of a
// stored object, opening one by id and reading from it, and loading any
// handle's content into a cell. The store lives in storage/, which fills
// g_lob_store from its register function before start-up; until then opening
// or reading a stored object raises "not supported". Errors of the store
// propagate as exceptions.
#pragma once

#include <cstdint>

struct Blob;
struct QVVar;

// The control record of a stored large object, 120 bytes at the start of its
// first page's data area (a stored format, fields little-endian except the
// big-endian ids). The LOB id is the position of the first page, pos[0].
#pragma pack(push, 1)
struct LobCtl {
  int64_t undo_pos;     // undo item 108 with the previous version; -1 none
  uint8_t writer[6];    // transaction that last saved the record (48 bits)
  uint8_t lock_id[3];   // row lock id of the transaction holding it for change
  uint8_t unused1[3];   // stored 0 (a reader's copy: storage/lob_tablet.h)
  uint32_t length;      // bytes of the object
  int32_t pages;        // pages of the object
  uint32_t unused2;
  uint64_t pos[8];      // pages 0-7
  uint64_t idx1;        // index page of pages 8 .. 8 + F - 1
  uint64_t idx2;        // two-level index of the next F * F pages
  uint64_t idx3;        // three-level index of the following F^3 pages
};
#pragma pack(pop)
static_assert(sizeof(LobCtl) == 120, "the LOB control record is 120 bytes");
constexpr uint32_t LOB_CTL_SIZE = 120;
// The bytes of the record an undo item 108 keeps: undo position, writer,
// lock id and length.
constexpr uint32_t LOB_CTL_VERSIONED = 24;

inline int64_t lob_id(const LobCtl& c) { return static_cast<int64_t>(c.pos[0]); }

// The operations storage registers.
struct LobStoreHooks {
  // Fills ctl with the record the current transaction may see; for_change
  // waits for and then holds the object (raises 874, 372).
  void (*open_lob)(LobCtl& ctl, int64_t lob_id, bool for_change);
  // Copies up to n bytes from offset into buf, clipped to the object's
  // length; returns the number copied (0 at or past the end). The bytes are
  // of one version; ctl may be opened anew on a newer one (its length too).
  int (*read_lob)(LobCtl& ctl, uint32_t offset, char* buf, int n);
};
extern LobStoreHooks g_lob_store;

void open_lob(LobCtl& ctl, int64_t lob_id, bool for_change);
int read_lob(LobCtl& ctl, uint32_t offset, char* buf, int n);

// Writes the whole content of a kind 34, 40, 42 or 43 handle into the cell as
// a present value (var_reserve's sizing rule) and returns its length; a null
// pointer (42, 43) or an empty stored object leaves the cell absent. Raises
// 73 when a stored object exceeds the cell limit.
uint32_t load_lob_data(const Blob* h, QVVar* cell);

// The bytes of the LOB value in an object cell: kind 40 its inline bytes,
// 42 and 43 the pointer. A stored object (34) is read into a new owned block
// of curr_mem() and the cell takes a kind 43 handle of it in place of what
// it held, so later calls return the same bytes. Null for an empty stored
// object, a cell without a handle or another kind. REQUIRES: the cell holds
// an object value (VAR_OUTLINE or VAR_OBJECT).
char* LobDPtr(QVVar* cell);
