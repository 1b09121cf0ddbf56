// Temporary stores: local stores whose control record lives only in memory
// (never saved, never logged, gone at restart), numbered from 0xC0000000 in
// groups of 65536 records. A dropped record goes back to the head of the free
// list with its chunk, so the next creation reuses both. get_store,
// create_store, append_store and drop_store(s) hand temporary numbers here.
//
// tmp_sto_spin guards the free list, the group table's growth and the
// release of a foreign chunk during reuse; a record belongs to the one
// operation that created it.
#pragma once

#include <cstdint>

struct Store;

constexpr int TMP_STO_SPILL = 5;  // spill-file store: large blocks only, chunk never formatted

// Group 0 and its free list. Called once before any temporary store exists.
void init_tmp_store_mgr();
// Forgets every group (the records stay in the catalog context). REQUIRES:
// no temporary store in use.
void reset_tmp_store_mgr();

inline bool is_tmp_store(uint32_t no) { return no >= 0xC0000000u; }

// A temporary store of type (odd) for gno; head 0 starts a segment; space > 0
// that tablespace, -1 any temporary tablespace, 0 no new chunk. Raises 47 (no
// chunk; the record goes back to the free list) and 329 (block 0 of the chunk
// cannot be latched).
Store* create_tmp_store(uint32_t gno, int type, uint32_t head, uint32_t prev, int space);
// The record of a temporary number in use, else null.
Store* get_tmp_store(uint32_t no);
// Appends a store of the head's type after the segment's tail.
Store* append_tmp_store(Store* s, int space);
// Empties a store in place: cached blocks and overflow pieces dropped,
// block 0 formatted again (not for spill files). 0 and free numbers ignored.
void zero_tmp_store(uint32_t no);
// Drops one store (0 ignored), or a segment following next_no from first.
void drop_tmp_store(uint32_t no);
void drop_tmp_stores(uint32_t first);
// Records in use.
int64_t tmp_store_in_use();
