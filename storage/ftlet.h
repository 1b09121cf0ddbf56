// Full-text tablets: one local store holding a small tree of words, each
// leaf entry carrying the global row positions of the rows whose text holds
// the word (several entries for a frequent word, each an ascending run of at
// most 32). The changes run on the major copy under the store lock (kind 6:
// IX, X for a split) and are mirrored and logged under the store operation
// mutex; the copies apply them through on_sync_*, recovery through redo_*.
// Results: 0 done, 47 the tablet has no room (the caller splits it), 802
// nothing to delete, 1132 not the major copy.
#pragma once

#include <climits>
#include <cstdint>

#include "server/xvector.h"
#include "storage/btree_page.h"
#include "storage/ftlet_page.h"

struct Block;
struct Buffer;
struct Store;
struct Word;

// The tablet's descriptor, initialising an empty tablet first (the empty
// low word); from the current memory context. 847 for an unknown store.
Ftlet* get_ftlet_info(uint16_t node, uint32_t store_no);
Ftlet* make_ftlet(const uint8_t* leaf_entry, uint32_t gsto_no);
// Appends the live row positions of every entry whose word begins with the
// given bytes (the empty word: every live position); grouped by entry,
// ascending within one. 847 for a null store. False, out holding more than
// cap positions and the walk left off, once it holds more than cap.
bool ftlet_get_rowposs(Store* s, const char* word, int length, XVector1K<long long>& out,
                       int64_t cap = INT64_MAX);
// Sets found[k] when an entry of a word beginning with the given bytes holds
// want[k] live; want: n stored positions, ascending and distinct. Walks the
// entries but seeks past the leaves between two wanted positions, so a few
// wanted positions cost a few descents whatever the word's item count.
// 847 for a null store.
void ftlet_mark_rowposs(Store* s, const char* word, int length, const int64_t* want, int n, uint8_t* found);
// Whether the word (exactly) has a live item at pos.
bool ftlet_has_item(Store* s, const char* word, int length, int64_t pos);
// The number of leaf entries (deleted items are not discounted).
uint32_t ftlet_get_irow_num(Store* s);
// The leaf for the key (word, pos), latched X, and the path to it.
Buffer* ft_find_insert_page(Store* s, const Word* w, int64_t pos, VStack* st);
// Adds (word, pos) with the word's count as the item's value.
// REQUIRES: 0 < w->length <= FT_MAX_WORD, pos >= 0.
int ftlet_insert_item(Store* s, const Word* w, int64_t pos);
// Marks every live item of the word at pos deleted (-pos - 2).
int ftlet_delete(Store* s, const char* word, int length, int64_t pos);
// Makes one deleted item of the word at pos live again (802: none).
int ftlet_restore(Store* s, const char* word, int length, int64_t pos);
// Inserts a leaf entry that does not fit at (blk, slot), splitting pages up
// the path; the leaf is latched X and released.
void ft_split_insert(Store* s, VStack& path, int16_t blk, int16_t slot, Buffer* leaf, const uint8_t* entry);
// Rebuilds the non-leaf levels over the leaf chain from block 1 (after a
// bulk load); sum estimates the bytes of the first level's separators.
void ftlet_rebuild_nlblks(Store* s, int sum, bool log);
// Word order of the full-text build's sort over length-prefixed words (u16
// length at byte 2, bytes from byte 4); a null sorts after every word.
int wi_cmp(const void* a, int, const void* b, int);
// Bytewise, unsigned, a prefix before its extensions.
int ft_word_cmp(const uint8_t* a, int la, const uint8_t* b, int lb);

// Record 64 alone; returns its redo position.
uint64_t xlog_reg_ft_insert_row(uint64_t lsn, uint32_t store_no, int16_t blk, int16_t slot, const void* entry,
                                int len);

// Replay of records 62-69 (0 when no store has the record's number, else 1).
struct XItem;
int redo_ft_new_init(XItem* item);
int redo_ft_root(XItem* item);
int redo_ft_insert_row(XItem* item);
int redo_ftlet_split1(XItem* item);
int redo_ftlet_split2(XItem* item);
int redo_ft_append_item(XItem* item);
int redo_ft_insert_item(XItem* item);
int redo_ftlet_del_item(XItem* item);

// The copy side: each applies the major copy's change to a replica (847 for
// an unknown store; no effect on a store that is not a replica) and logs it.
void on_sync_ftlet_init(uint32_t store_no);
void on_sync_ftlet_insert_row(uint32_t store_no, int16_t blk, int16_t slot, const uint8_t* entry, int len);
void on_sync_ftlet_append_item(uint32_t store_no, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value);
void on_sync_ftlet_insert_item(uint32_t store_no, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value);
void on_sync_ftlet_split_insert(uint32_t store_no, VStack& path, int16_t blk, int16_t slot, const uint8_t* entry,
                                int len);
void on_sync_ftlet_split1(uint32_t store_no, int16_t blk, int16_t next, int16_t kept);
void on_sync_ftlet_split2(uint32_t store_no, int16_t blk, const uint8_t* front, int front_len, const uint8_t* slots,
                          int slots_len);
void on_sync_ftlet_delete_item(uint32_t store_no, int16_t blk, int16_t slot, int16_t index);

// Mirror senders (storage/dsync.cpp): plain changes to the copies in use,
// sent before the caller counts the change. Nothing sends the split halves
// today; their copies apply them all the same.
void sync_ftlet_init(Store* s);
void sync_ftlet_insert_row(Store* s, int16_t blk, int16_t slot, const uint8_t* entry, int len);
void sync_ftlet_append_item(Store* s, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value);
void sync_ftlet_insert_item(Store* s, int16_t blk, int16_t slot, int16_t index, int64_t pos, int value);
void sync_ftlet_split_insert(Store* s, const VStack& path, int16_t blk, int16_t slot, const uint8_t* entry, int len);
void sync_ftlet_split1(Store* s, int16_t blk, int16_t next, int kept);
void sync_ftlet_split2(Store* s, int16_t blk, const Block* b);
void sync_ftlet_delete_item(Store* s, int16_t blk, int16_t slot, int16_t index);
