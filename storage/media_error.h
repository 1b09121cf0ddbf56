// Media error handling: a datafile that cannot be read or written takes its
// tablespace (with ioerr_report_mode 0 and a block outside the space's first
// chunk, only the store owning the block's chunk) out of service for the
// rest of the run. A failed space is offline: its dirty blocks are dropped
// from the cache as their writes fail, so checkpoints of the other spaces go
// on, while the checkpoint keeps the saved recovery start and the redo from
// it (archived as the log wraps, trans/redo_log.h). Nothing is written to the
// store records or left out of the control file: the data has no valid copy
// elsewhere on a single node, so the next start opens the space again and
// the redo log replays the changes whose blocks could not be written. A failed system space (global
// or local) ends the process with status 3, which the watchdog does not
// restart.
#pragma once

#include <cstdint>

struct Store;

// Marks a whole space failed (once; a space id of 0 or past the table, an
// absent or already failed space: nothing), traces "MEDIA_ERR", then asks
// for a forced checkpoint, whose failure is logged and not raised.
void on_space_error_batch(int space, int block);
// One bad block: the first store of the block's chunk not marked yet is
// marked failed when it belongs to a global store; a store of no global
// store fails its whole space.
void on_block_error(int space, int block);
// The first block of a store's chunk could not be had (event kind 3):
// traced once per copy and run. The copy is the only one of its global
// store, so it is not invalidated; its readers get the block error.
void on_store_error(uint32_t gstore, uint32_t store, int block);
// Takes the store out of service for the rest of the run, as a media error
// of its chunk would (failure injection); false when it already was.
bool fail_store_for_run(const Store* s);
// Whether s lies in failed media: its space or the store itself failed in
// this run. One relaxed load while nothing failed.
bool store_media_failed(const Store* s);
// Whether the space failed in this run (it is offline until the next start).
bool space_media_failed(int space);
// Whether any space or store failed in this run: their changes are kept in
// the redo log only, so the recovery start may not pass them.
bool media_failed_in_run();
// Registers the event handlers (kinds 2, 3 and 8) and the event centre's
// storage hooks (block location, chunk size, path check).
void init_media_error();
// Forgets every failure of the run (tests only).
void reset_media_errors();
