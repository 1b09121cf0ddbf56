// Temporary global stores: global stores of temporary tables and their
// large-object areas (kinds with bit 0 set) that exist only on this node,
// numbered from 0xC0000000 in blocks of 1024 records, over temporary local
// stores. Never registered with a master, written, logged or sent; the
// global-store client calls hand every number above 0xBFFFFFFF here.
//
// tmp_gsto_spin guards the block table and the free list; a record belongs
// to the thread that created it.
#pragma once

#include <cstdint>

struct GStore;

// Block 0 and the free list. Called once at start-up after the global stores.
void init_tmp_gstore_mgr();
// Forgets every block (tests). REQUIRES: no temporary global store in use.
void reset_tmp_gstore_mgr();

// A new store of kind for obj_key: head 0 starts a list, else it joins head's.
// Raises what create_tmp_store raises; the number then goes back.
GStore* create_tmp_gstore(uint64_t obj_key, uint32_t head, int kind);
// The record of n in use, else null (freed, or beyond the blocks made).
GStore* get_tmp_gstore(uint32_t n);
// A store of head's object and kind linked after tail.
GStore* append_tmp_gstore(uint32_t head, uint32_t tail);
// Empties the head's store and drops the other members.
void truncate_tmp_gstores(uint32_t head);
// Drops every member, head included.
void drop_tmp_gstores(uint32_t head);
