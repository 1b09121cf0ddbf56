// What the row images and heap block rows call of parts built elsewhere: the
// local store manager, the redo log, undo, page mirroring to the copies, the
// overflow stores, the version reader, the transaction's row counts and the
// packed form of user-defined values. The redo log, undo and row counts are
// the transaction layer's, reached through storage/wal.h and
// storage/trans_hooks.h. Groups whose owner has landed name its
// header; each other group has one weak stand-in file (named below) that its
// owner replaces, declaring the same signatures in its own header.
#pragma once

#include "storage/ov_store.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"
#include "types/udt_pack.h"

#include <cstdint>

struct Buffer;
struct Row;
struct Record;
struct PlsObj;
struct TransCtl;
struct QVVar;

// ---- Local stores: storage/store.h (records, creation, state, control
// record saving, field access, operation mutexes).

// ---- Redo log: reg_redo_item and the barrier xlog_barriar, raised while the
// log would overrun the last checkpoint (storage/wal.h).

// ---- Undo and the transaction's row counts: write_heap_undo,
// trans_count_rows, trans_row_delta (storage/trans_hooks.h).

// ---- Mirroring to the copies (stand-in: heap_mirror_stub.cpp). On a store
// without copies they do nothing.
// A row's slot (its head, for a long row) asks for the copy's answer; the
// overflow parts of a long row go before its head on the same apply line
// and ask for none, so the answer comes once the whole row is on the copy.
void sync_heap_insert(Store* s, short blk, short slot, const void* row, int len, int flags);
void sync_heap_insert_ov(Store* s, short blk, short slot, const void* bytes, int len);
void sync_heap_replace(Store* s, short blk, short slot, const void* row, int len, int flags);
void sync_heap_update(Store* s, short blk, short slot, const Record* rec, int flags);
void sync_heap_delete(Store* s, short blk, short slot, int flags);
void sync_set_seq_val(Store* s, short blk, short slot, int64_t value);
void sync_heap_import(Store* s, short blk, short slot, Row* row, int len, int flags);
void sync_heap_import_ov(Store* s, short blk, short slot, char* bytes, int len, int flags);

// ---- Overflow stores: storage/ov_store.h (alloc_ov, replace_ov,
// copy_ov_data, xlog_reg_insert_ov).

// ---- Row versions (storage/row_version.cpp).
// The whole image of a stored row, its parts joined (not marked continued),
// in the current memory context; its length in len. Raises 928 or 23.
Row* copy_ai_row(Store* s, const Row* stored, int stored_len, int& len);

// ---- Packed user-defined values: types/udt_pack.h (get_udt_len,
// pack_udt_data).
