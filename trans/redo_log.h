// The redo log stream: one byte stream of framed records ([u16 L][record][u16
// L]) kept in a pool of 32 KB buffers and written by one writer thread into
// REDO1.LOG and REDO2.LOG, used in turn so that the stream wraps over them.
// A position is the byte offset since the log was created. Readers pin
// buffers and may run beside registration and the writer. Registration
// itself (records, groups, commits) is in redo_item.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "storage/wal.h"

struct Thd;

constexpr uint32_t XBUFF_SIZE = 32768;
constexpr int XBUFF_SHIFT = 15;

// Low 32 bits of (pos + (pos >> 32)): written at bytes 4-7 of every record so
// that bytes left from an earlier pass over a file do not read back.
inline uint32_t xpos_stamp(uint64_t pos) { return static_cast<uint32_t>(pos + (pos >> 32)); }

// Positions: put is the end of the reserved bytes (a registration's copy may
// still run below it; the writer and readers wait for it); every byte below
// the write position is on disk, and it always ends a frame. Both are read
// without a lock. Each sits alone in a 128-byte block (the pair of cache
// lines that adjacent-line prefetch moves together): the put position changes
// with every registration, the write position is polled by committers.
extern std::atomic<uint64_t>& xlog_put_pos;
extern std::atomic<uint64_t>& xlog_wrt_pos;
// Bit 0: the writer runs; bit 7: the writer is asked to stop.
extern std::atomic<uint8_t> xthd_state;
// File number being archived, -1 when none.
extern std::atomic<int64_t> archiving_fn;
// errno of the first failed write or sync of a redo file, 0 while none. Once
// set the log writes nothing more: nothing after the failure is reported on
// disk until the server restarts.
extern std::atomic<int32_t> xlog_io_err;
// While held, the barrier stays down: recovery's rollback writes with no
// checkpoint able to run until it ends (it saves the redo start itself), so
// a barrier raised then would never be lowered.
void hold_redo_barrier(bool held);
// A checkpoint saved a new recovery start: the barrier's limit follows it.
void redo_start_moved();
// An online backup pins the redo from pos on against reuse until it calls
// pin_redo_from(UINT64_MAX): the barrier counts from the older of the
// recovery start and pos, so registration waits rather than wraps over it.
void pin_redo_from(uint64_t pos);
// Bytes per redo file; set by create/open/set_redo_size.
extern uint64_t x_file_size;
// Logical folders of the redo files and the archives ("/REDO", "/ARCH").
extern const char* g_redo_dir;
extern const char* g_arch_dir;

// Once at start-up before any other call: locks, the writer's semaphore, the
// xlog_buff_mem MB buffer pool with its hash, the archiver's copy buffer, and
// the thread bodies of the writer (type 7) and the archiver (type 8). Raises
// error 64 when the pool cannot be allocated.
void init_redo_mgr();

// Position of a new log's first frame. A buffer LSN of 0 means "no change
// logged", so no record may sit at position 0: the write-ahead wait would be
// skipped for the block it changed.
constexpr uint64_t XLOG_FIRST_POS = 8;

// Moves the end of the log to pos (after roll-forward, restore).
// REQUIRES: no registration runs meanwhile.
void set_curr_xpos(uint64_t pos);
// create_redo_log (new database: both files of def_redo_file_size MB, mode
// 0660, the log starting at XLOG_FIRST_POS, also made the control file's redo
// start to be saved by the caller; a file that cannot be created or sized: what
// was created is removed and error 42, level 3), open_redo_log(pos) (existing
// database: error 851, level 7, when a file cannot be opened, 852 when their
// sizes differ; the end of the log put at pos, its buffer loaded) and
// flush_redo_log are declared with the log's storage view in storage/wal.h;
// the redo log's definitions are xlog_create, xlog_open and xlog_flush.

void xlog_create();
void xlog_open(uint64_t pos);
void xlog_flush(uint64_t pos);

// Stops the writer (after it wrote everything), sizes and closes the files,
// stores run state 3 and the redo start = put position in the control file.
// Nothing when the writer does not run.
void close_redo_log();
// Keeps the redo from the saved recovery start `floor` on while the
// checkpoint moves past changes that are not in the datafiles (an offline
// space, blocks whose writes failed): without log_archive_mode every file
// from floor's on is copied into the archive folder (REDO_K_N<node>_<file>.ARH)
// before the log wraps over it, and read back from there, so the next start
// replays from floor however far the log went meanwhile. The files ended so
// far are copied at once. False when one could not be copied (nothing kept).
// REQUIRES: the checkpoint lock.
bool keep_redo_from(uint64_t floor);
// Whether redo is being kept.
bool redo_kept();
// The saved recovery start passed every unwritten change: stops keeping and
// removes the kept files (also those an earlier run left) that the saved
// start does not reach. REQUIRES: the checkpoint lock.
void end_redo_keep();
// Resizes both files (flushes first, with registration held off). Nothing
// when equal.
void set_redo_size(int megabytes);
// Whether commits that rewrite allocated pages of redo file `index` (0, 1)
// skip that file's own sync and flush the device's cache apart (written
// through, on a file system and device where that saves a wait).
bool redo_rewrites_skip_sync(int index);


// Copies count stream bytes: dir > 0 forward from pos (pos += count), dir <= 0
// the count bytes that end at pos (pos -= count).
void read_xbytes(int dir, uint32_t count, uint64_t& pos, void* buffer);

struct XData {
  uint32_t length;
  uint8_t bytes[];
};
// One record read back forward (dir > 0) from the frame at pos, or backward
// (dir <= 0) from the frame that ends at pos; dir 0 skips the stamp check.
// Null at the end of readable data (length 0, unequal length words, wrong
// stamp). On success pos is at the next frame (forward) or at the frame read
// (backward). Allocated in curr_mem(); the caller frees it.
XData* read_xdata(int dir, uint64_t& pos);
// The record alone (an XItem), same rules.
void* read_x(int dir, uint64_t& pos);

// Thread bodies.
void xlog_wrt_daem(Thd* thd);
void xlog_arch_daem(Thd* thd);
