// Block I/O between the buffer pools and the datafiles: synchronous reads
// with optional CRC-16 verification, and write-back through a pool of
// threads over Linux asynchronous I/O or plain positioned writes. The write
// path obeys the write-ahead rule: a block is handed to the kernel only after
// flush_redo_log(buffer LSN) returned. At most max_write_back_num writes are
// in flight; a write that fails or moves fewer bytes than the block is
// reported as a space error and never counted as done.
#pragma once

#include <cstdint>

struct Block;
struct Buffer;

// Disk counters (views DISK_R_N, DISK_R_BYTES, DISK_W_N, DISK_W_BYTES),
// updated without a lock.
extern uint64_t disk_r_n, disk_r_bytes, disk_w_n, disk_w_bytes;
// Writes that ended in failure (reported to media error handling).
extern uint64_t disk_w_failed;

// Data-file block writes begun and ended so far: the write-back, gathered
// runs and write_blk count each write. A reader of a datafile beside the
// cache read no block half written when the counts taken before its read
// were equal and no write had begun when they were taken again after it.
struct BlkWriteCount {
  uint64_t begun, ended;
};
BlkWriteCount blk_write_count();
// Called around every data-file block write (storage only).
void note_blk_write_begin();
void note_blk_write_end();

// Once at start-up after the buffer pools. Raises 64 on no memory.
void init_buff_io();
// Releases what init_buff_io made. REQUIRES: nothing in flight, no thread running.
void exit_buff_io();

// CRC-16/XMODEM over the coverage of the block's kind, stored in bytes 8-9.
void block_crc(Block* b);
// True when the stored checksum matches the block's coverage (field left 0).
bool verify_block_crc(Block* b);

// Loads b's block; unless raw, unscrambles it and verifies its checksum when
// block_data_crc is on. False on a failed read or a mismatch (not reported).
bool read_buff(Buffer* b, bool raw);
// As read_buff (not raw) for n buffers of consecutive blocks of one datafile,
// in one read; ok[i] is read_buff's answer for bufs[i]. When the joint read
// fails each block is read again alone, so a fault stays with its block.
void read_buff_run(Buffer* const* bufs, int n, bool* ok);
// Queues the write of b's image. REQUIRES: b in the writing state (one S
// hold, write in progress). Ends in exactly one on_buff_wb_end(b), or, when
// its redo cannot reach the disk, in on_buff_wb_refused(b) before returning
// false. May block while max_write_back_num writes are in flight.
bool write_buff(Buffer* b, bool no_crc);
// As write_buff for n (1..DW_MAX_RUN) buffers of any blocks: the redo up to
// their highest LSN is flushed once and their double-write entries are made
// durable together (one sync), then the writes start. Cache blocks that
// follow each other in one datafile, adjacent in bufs (sorted by space and
// block), go in one write from the calling thread, ending in on_buff_wb_end;
// a joint write that fails is queued again block by block, so a fault stays
// with its block. The others are queued. Returns the buffers refused.
int write_buffs(Buffer* const* bufs, int n, bool no_crc);
// A write claim covers a cache buffer from the moment it leaves its dirty
// list for a write until that write is in flight, has ended or was refused:
// a flusher walking the dirty lists meanwhile finds neither the buffer nor
// its write. Opened before the buffer is taken (any latch or group mutex may
// be held; it never blocks), closed by the taker once write_buff,
// write_buffs or its own write returned. One claim may cover a batch.
struct WbClaim;
void open_wb_claim(WbClaim& c);
void close_wb_claim(WbClaim& c);  // a claim not open: nothing
struct WbClaim {
  int parity = -1;  // -1: not open
  WbClaim() = default;
  WbClaim(const WbClaim&) = delete;
  WbClaim& operator=(const WbClaim&) = delete;
  ~WbClaim() { close_wb_claim(*this); }
};
// Returns when every write claimed before the call, and every write in
// flight once those claims closed, has ended, its completion routine
// (on_buff_wb_end or on_lbuff_wb_end) included. REQUIRES: no claim of the
// caller's open.
void wait_wb_finish();

// Write-back thread bodies (type 6) and their single steps: async_wb_step
// reaps up to 8 completions (waiting at most timeout_ms), sync_wb_step writes
// one queued request (waiting at most timeout_ms); both return the requests
// completed.
int async_wb_step(int timeout_ms);
int sync_wb_step(int timeout_ms);
void async_wb_daem();
void sync_wb_daem();
// Stops the write-back threads: sets the stop flag and waits for them.
void stop_wb_thds();
