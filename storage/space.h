// Tablespace records and block addressing: the table of all spaces by id,
// the per-kind lists, the mapping of (space, block) onto a datafile and file
// position through the space's datafile chain, the raw block transfer used
// by the buffer pools and the data sync of every datafile.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "storage/row_pos.h"

struct DataFile;

enum SpaceKind : uint32_t {
  GSYS_SPACE = 0, LSYS_SPACE = 1, DATA_SPACE = 2, UNDO_SPACE = 3, TEMP_SPACE = 4, USYS_SPACE = 5,
};

constexpr int MAX_SPACE_NUM = 1024;
constexpr int UNDO_SYS_ID = 257;

struct BmpCount {
  uint32_t unit_num;
  uint32_t free_num;
};

// One open space, in cata_mem, zeroed at creation.
struct Tablespace {
  uint32_t kind;           // SpaceKind
  char* name;
  uint16_t space_id;
  uint16_t kind_no;        // index in its kind's list
  int16_t datafile_num;
  int8_t media_error;      // 1: failed; its block transfers fail at once
  bool dropping;           // under mutex: DROP TABLESPACE took it, no chunk is handed out
  pthread_mutex_t mutex;   // guards chunk counts, bitmap copy and the datafile chain
  DataFile* datafiles;     // chain through DataFile::next
  int32_t chunk_num;
  int32_t free_chunk_num;
  BmpCount bmp_tab[1024];
};

// all_spaces is written under space_cata_lock once per registration and read
// without a lock by the block transfers.
extern Tablespace* all_spaces[MAX_SPACE_NUM];
extern int32_t all_space_num;
extern pthread_mutex_t space_cata_lock, data_cata_lock, temp_cata_lock, undo_cata_lock;
extern Tablespace* data_spaces[512];  // under data_cata_lock
extern int32_t data_space_num;
extern Tablespace* temp_spaces[256];  // under temp_cata_lock
extern int32_t temp_space_num;
extern Tablespace* undo_spaces[256];  // under undo_cata_lock
extern int32_t undo_space_num;
extern Tablespace* sys_space;
extern int32_t sys_space_id;
extern Tablespace* undo_sys_space;

extern int32_t g_blk_size;    // block_size
extern int32_t g_chunk_size;  // 8 MB
inline int blks_per_chunk() { return g_chunk_size / g_blk_size; }

// Once at start-up: the catalog locks and the block size from block_size.
void init_space_mgr();

// First space in id order with that name (ASCII case ignored when g_cata_caps).
// REQUIRES: space_cata_lock or the tablespace catalog lock held.
Tablespace* find_tablespace(const char* name);

// Raw block transfer: 1 done, 0 failed. An absent or failed space, one
// without files, or a block past the last file gives 0 without a report
// (errno EIO); a failed or partial transfer goes to space_io_error and
// gives 0 with errno set (EIO for a partial one).
int read_blk(int space, SpaceBlkNo blk, void* buf, int len);
int write_blk(int space, SpaceBlkNo blk, const void* data, int len);
// Reads n consecutive blocks of one datafile, block i into bufs[i], in one
// call: 1 when every byte arrived, else 0. Reports nothing: the caller reads
// the blocks again one by one, through read_blk, to settle a failure.
// REQUIRES: n <= blks_in_file(space, blk) and n <= IOV_MAX.
int read_blk_run(int space, SpaceBlkNo blk, void* const* bufs, int n);
// Blocks from blk to the end of the datafile holding it; 0 when none holds it.
int blks_in_file(int space, SpaceBlkNo blk);
// File position of a block with the file's descriptor in fd; fd -1 and 0
// when the block has no position.
int64_t get_blk_fpos(int space, SpaceBlkNo blk, int& fd);
// fdatasync of every datafile, pausing 5 ms after each. False when a sync
// failed now or at any earlier call of this run: after a failed sync the
// kernel may have dropped the failed pages, so a later sync that succeeds
// proves nothing about the writes before it. The file's space goes to media
// error handling.
bool flush_all_spaces();
// fdatasync of the datafiles of one space, under the same rule.
bool sync_space_files(Tablespace* ts);
// Starts the kernel's write-back of what the datafiles of every space in
// service hold unwritten, without waiting for it: a paced flush then reaches
// the disk as it goes instead of in one burst at its closing sync. Proves no
// durability; errors surface at that sync.
void start_spaces_writeback();
// Whether a datafile sync of a space in service failed in this run (a
// failed space is offline: its files vouch for nothing and are not synced).
bool any_sync_failed();
// A failed block transfer with its errno. A full disk or quota (ENOSPC,
// EDQUOT) leaves the space in service: the caller keeps its change and
// tries again. Any other error is counted and reported to media error
// handling (report_space_error).
void space_io_error(int space, SpaceBlkNo blk, int err);
bool io_err_is_full(int err);
// Raises the error of a failed block write at level 3: 47 for a full disk,
// else 1299 naming the space and block.
[[noreturn]] void raise_write_failed(int space, SpaceBlkNo blk, int err);
// Failed block transfers reported since start.
extern uint64_t g_space_io_errors;
