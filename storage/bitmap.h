// Bitmap tablets: one local store holding one key range of a bitmap index
// partition. The tree is the B-tree tablet's (block 0 the root, block 1 the
// leftmost leaf, the same descent, split insert and rebuild) over the forms
// of storage/bitmap_page.h: a leaf entry stands for up to 64 rows of one key
// (a base position and a 64-bit map), so inserting a row sets a bit in an
// entry or adds an entry with one bit; deleting clears the bit and keeps the
// entry, also with an all-zero map.
//
// Locks and answers as for the B-tree tablet (storage/btree.h): inserts and
// deletes hold the store lock IX, the insert retry and split X; 47 tablet
// full, 802 no entry for the key and run, 1132 not the major copy; 329 for a
// page that cannot be read or a runaway walk, 847 for a missing store.
#pragma once

#include <cstdint>

#include "server/xvector.h"
#include "storage/bitmap_page.h"
#include "storage/btree.h"  // the tablet-full flag and margin

struct Store;
struct Buffer;
struct BmpLRow;  // leaf entry bytes
struct Bmplet;   // descriptor bytes
struct Key;
struct VStack;
struct Block;

inline const uint8_t* row_bytes(const BmpLRow* r) { return reinterpret_cast<const uint8_t*>(r); }
inline uint8_t* row_bytes(BmpLRow* r) { return reinterpret_cast<uint8_t*>(r); }
inline const uint8_t* row_bytes(const Bmplet* r) { return reinterpret_cast<const uint8_t*>(r); }

// Records the row of the entry (its full position in the position word, a
// zero map); leaves the entry rewritten to (base, single bit). Returns 0, 47
// or 1132. `restore`: the undo of a deletion, which passes the full flag: a
// deletion keeps its entry, so the bit goes back in place without room.
// REQUIRES: a current transaction (store lock).
int bmplet_insert(Store* s, BmpLRow* entry, const uint8_t* types, uint8_t n, bool restore = false);
// Sets the row's bit in the entry of its key and run when the tablet holds
// one (the undo of a deletion); 802 when it does not, 1132. The entry is
// rewritten as by bmplet_insert.
int bmplet_set_bit(Store* s, BmpLRow* entry, const uint8_t* types, uint8_t n);
// Clears the row's bit (the entry's position word becomes the base).
// Returns 0, 802 or 1132.
int bmplet_delete(Store* s, BmpLRow* entry, const uint8_t* types, uint8_t n);
// Writes the empty tree first when the tablet has none; returns a new
// descriptor in the current memory context (caller frees). Raises 847, 329.
Bmplet* get_bmplet_info(uint16_t node, uint32_t store_no, int n);
// Descriptor whose low key is the entry's key (current memory context).
Bmplet* make_bmplet(const BmpLRow* entry, uint32_t gsto_no, int n);
// Descends to the leaf where the (key, base) belongs; returns it latched X
// with the path on the stack (REQUIRES: the stack zeroed).
Buffer* bmp_find_insert_page(Store* s, const BmpLRow* entry, const uint8_t* types, uint8_t n, VStack* stack);
// Inserts into a full leaf by splitting up the path; releases every buffer.
void bmp_split_insert(Store* s, VStack& stack, int16_t blk, int16_t slot, Buffer* leaf, const BmpLRow* entry, int n);
// Record 72 alone; returns its redo position.
uint64_t xlog_reg_bmplet_insert(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const void* entry,
                                int len);
// Appends the row positions of every set bit whose entry's key lies between
// low and high (both included, only their fields compared; bound marks -1
// and 1 as below and above every value), in (key, base, bit) order.
// Latches pages shared, takes no store lock.
void bmplet_get_rowposs(Store* s, const Key* low, const Key* high, int n, XVector1K<long long>& out);
// Builds the non-leaf levels over the leaf chain from block 1 (sum: the
// separators' size, entry length + 4 each); sets root_blk_no 0.
void bmplet_rebuild_nlblks(Store* s, uint8_t n, int sum, bool log);
// Leaf entries, minus infinity and all-zero maps included.
int bmplet_get_irow_num(Store* s);

// ---- Mirroring to the copies (storage/dsync.cpp), as the B-tree tablet's
// (storage/btree.h). The key count, the kept count and the bit travel as
// 16 bits.
void sync_bmplet_init(Store* s);
void sync_bmplet_insert(Store* s, int16_t blk, int16_t slot, const BmpLRow* entry, int len);
void sync_bmplet_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const BmpLRow* entry, int len,
                              int n);
void sync_bmplet_split1(Store* s, int16_t blk, int16_t next, int kept);
void sync_bmplet_split2(Store* s, int16_t blk, const Block* b);
void sync_bmplet_set_bit(Store* s, int16_t blk, int16_t slot, int bit);
void sync_bmplet_clr_bit(Store* s, int16_t blk, int16_t slot, int bit);

// ---- Appliers of the mirror calls on a replica (copy state 2; any other
// state: nothing done). Each writes the copy's own redo record; 847 for a
// missing store, 329 for a page that cannot be latched or a slot without an
// entry.
void on_sync_bmplet_init(uint32_t store_no);
void on_sync_bmplet_insert(uint32_t store_no, int16_t blk, int16_t slot, const BmpLRow* entry, int len);
void on_sync_bmplet_split_insert(uint32_t store_no, VStack& path, int16_t blk, int16_t slot, const BmpLRow* entry,
                                 int len, int n);
void on_sync_bmplet_set_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit);
void on_sync_bmplet_clr_bit(uint32_t store_no, int16_t blk, int16_t slot, int bit);
void on_sync_bmplet_split1(uint32_t store_no, int16_t blk, int16_t next, int16_t kept);
void on_sync_bmplet_split2(uint32_t store_no, int16_t blk, const uint8_t* head, int n1, const uint8_t* slots, int n2);

// ---- Replay of records 70-76: 0 when the store is not found, 1 otherwise.
// 72 and 73 change only bitmap pages older than the record; 70, 71, 74
// rewrite whole pages; 75 and 76 leave the page LSN as it is (setting a bit
// twice is setting it once).
int redo_bmp_init(XItem* item);
int redo_bmp_root(XItem* item);
int redo_bmplet_insert(XItem* item);
int redo_bmplet_split1(XItem* item);
int redo_bmplet_split2(XItem* item);
int redo_bmp_set_bit(XItem* item);
int redo_bmp_clr_bit(XItem* item);
