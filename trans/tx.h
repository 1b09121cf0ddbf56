// The transaction layer's definitions of what storage reaches through
// g_trans_hooks (storage/trans_hooks.h) and g_wal (storage/wal.h), which
// trans_layer.cpp installs. Callers use the names in those headers; the
// contracts are stated there and in lock_mgr.h, transaction.h and undo_bi.h.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "storage/trans_hooks.h"

namespace tx {
int lock(uint64_t id, LockT mode, int timeout_ms);
void degrade_lock(uint64_t id, LockT mode);
void unlock(uint64_t id, LockT mode);
LockOwner* lock_span(uint64_t id, LockT mode);
void unlock_span(uint64_t id, LockT mode, LockOwner* owner);
int wait_row_lock(uint64_t holder, int32_t wait_clause);
LockT held_mode(uint64_t id);
pthread_mutex_t* trans_op_mutex(const TransCtl* ctl);
uint64_t trans_id(const TransCtl* ctl);
uint32_t trans_cmd_no(const TransCtl* ctl);
TransCtl* get_trans_ctl(uint64_t id);
bool trans_sees(const TransCtl* reader, uint64_t writer);
void advance_trans_ids_at_start();
void trans_count_rows(TransCtl* ctl, Store* s, int inserts, int deletes);
int trans_row_delta(const TransCtl* ctl, const Store* s);
uint64_t write_heap_undo(TransCtl* ctl, void* item, uint32_t len, RedoAfterUndo* then);
void set_undo_applier(int type, UndoApply fn);
int undo_read_bi_row(uint64_t p, uint64_t w, QVVar* cell);
int undo_read_bi_row_window(uint64_t p, uint64_t w, uint64_t low, uint64_t high, QVVar* cell);
MemCtx* trans_mem(TransCtl* ctl);
int trans_iso_level(const TransCtl* ctl);
}  // namespace tx
