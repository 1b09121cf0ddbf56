// Store locks taken by the heap row operations for the current transaction.
#include "storage/heap_lock.h"

#include "trans/lock_mgr.h"

void heap_lock_store(uint32_t store_no) { lock(make_lock_id(LK_STORE1, store_no), LOCK_IX, -1); }

void heap_lock_rows(uint32_t store_no) { lock(make_lock_id(LK_STORE2, store_no), LOCK_X, -1); }

void heap_unlock_rows(uint32_t store_no) { unlock(make_lock_id(LK_STORE2, store_no), LOCK_X); }
