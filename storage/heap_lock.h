// The store locks of heap row changes, kept in their own unit because the
// lock manager's modes and the buffer latch modes share a name.
#pragma once

#include <cstdint>

// Store structure lock (kind 6) in IX, held to the transaction's end. Waits
// without limit; raises as lock() does (kill, deadlock).
void heap_lock_store(uint32_t store_no);
// Store rows lock (kind 7) in X, released by heap_unlock_rows.
void heap_lock_rows(uint32_t store_no);
void heap_unlock_rows(uint32_t store_no);
