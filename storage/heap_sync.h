// The copy's end of heap mirroring: each applier repeats on a replica copy
// one change its major copy made, at the same block and slot, under the
// current transaction (the proxy of the changing transaction, bound by the
// caller), writing the copy's own undo items and redo records and stepping
// its store LSN as the major copy did. A store that is not a replica copy is
// left alone. A slot that is missing or free raises 20 (level 7); a block
// that cannot be latched raises 329 after the store error report.
//
// A block index above the copy's last block opens it as a new heap block,
// together with every index between the last block and it, so that a head
// row that reaches the copy after its pieces finds its block formatted.
#pragma once

#include <cstdint>

#include "storage/row_pos.h"

struct Store;
struct Row;
struct Record;
struct Block;

void on_sync_insert_heap(Store* s, BlkNo blk, SlotNo slot, Row* row, int len, int flags);
void on_sync_insert_heap_ov(Store* s, BlkNo blk, SlotNo slot, const void* piece, int len);
void on_sync_replace_row(Store* s, BlkNo blk, SlotNo slot, Row* row, int len, int flags);
void on_sync_part_update(Store* s, BlkNo blk, SlotNo slot, const Record* rec, int flags);
void on_sync_delete_heap_row(Store* s, BlkNo blk, SlotNo slot, int flags);
void on_sync_import_heap(Store* s, BlkNo blk, SlotNo slot, const Row* row, int len, int flags);
void on_sync_import_heap_ov(Store* s, BlkNo blk, SlotNo slot, const void* piece, int len, int flags);
void on_sync_set_seq_val(Store* s, BlkNo blk, SlotNo slot, int64_t value);

// Row lock and undo changes: no operation here sends them, a copy rolls
// back through its own undo items, but a copy applies them when they come.
// The row lock writes trans's row lock id into the row. The undo appliers
// restore the row's previous state (an undone insert or delete leaves writer
// 1, as local undo does) with undo position -2, stepping the LSN and logging
// records 26, 24, 24, 25 and 28. parti_update takes the entries and bytes of
// an undo item 106: count entries {col i16, len i16 (-1 NULL)} then the data.
void on_sync_heap_lock_row(Store* s, BlkNo blk, SlotNo slot, uint64_t trans);
void on_sync_undo_heap_insert(Store* s, BlkNo blk, SlotNo slot);
void on_sync_undo_heap_replace(Store* s, BlkNo blk, SlotNo slot, const Row* image, int len);
void on_sync_undo_heap_replace_ov(Store* s, BlkNo blk, SlotNo slot, const void* bytes, int len);
void on_sync_undo_parti_update(Store* s, BlkNo blk, SlotNo slot, int count, const void* image, int len);
void on_sync_undo_heap_delete(Store* s, BlkNo blk, SlotNo slot);

// Store control fields as the major copy sent them, then the control record
// saved. No state check: a rebuild's fields are taken as sent.
void on_sync_store_ctl(Store* s, BlkNo root, BlkNo hot, int32_t rows, int32_t dels, uint64_t lsn);
// One block image: transaction marks of its rows cleared, written over the
// block (redo record 18 when log), the last block raised to it when below.
void on_sync_block_data(Store* s, BlkNo blk, const void* image, bool log);
