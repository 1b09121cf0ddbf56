// The write-ahead log as storage sees it: the header and types of redo
// records, registering a record, flushing the log to a position (the
// write-ahead rule: a block goes to disk only after the log up to its LSN),
// the barrier block changes wait on, and creating or opening the log with the
// database. The redo log (trans/) fills g_wal from its register function
// before start-up; storage reaches nothing else of it.
#pragma once

#include <atomic>
#include <cstdint>

struct List;

// The log's byte format (a stored format: recovery of a database written by
// an older build reads it).
//
// Stream. A position is a byte offset since the log was created; the first
// frame is at 8 (XLOG_FIRST_POS), so no record sits at 0 and an LSN of 0
// means "no logged change". The stream is a run of frames with no gaps:
//
//   offset     size  field
//   0          2     L: record length, 16..65535 (u16, little-endian)
//   2          L     the record: XItem header (below), then the type's body
//   2 + L      2     L again, so the log reads backwards as well as forwards
//
// A frame is L + 4 bytes and may cross a buffer or file boundary. Inside the
// record, by offset from its first byte:
//
//   0   2   type (XType)
//   2   2   unused, 0
//   4   4   stamp: the low 32 bits of (P + (P >> 32)), P the position of the
//           frame's first byte (xpos_stamp in trans/redo_log.h), written at
//           registration. A reader rejects a frame whose two lengths differ,
//           whose L is below 8, or whose stamp does not match its position:
//           bytes left from an earlier pass over a file never read back as
//           log.
//   8   8   lsn: the log sequence number of the block change (0 for records
//           that change no block)
//   16  -   body, laid out in the header of the module that writes the type
//
// Files. The stream is cut into files of x_file_size bytes
// (def_redo_file_size MB, so a multiple of 32768): position P lies in file number
// F = P / x_file_size at byte P % x_file_size of REDO1.LOG (F even) or
// REDO2.LOG (F odd), the two used in turn; a file has no header of its own,
// its bytes are stream bytes only. The log is written in 32 KB pages (the
// buffers of the stream, page k holding positions k * 32768 up to
// (k + 1) * 32768); an archived file keeps the same bytes under its number.
// The end of the log is the first position where a frame fails the checks
// above.

// Header of every record; multi-byte fields little-endian. The body follows.
struct XItem {
  int16_t type;
  uint16_t unused;
  uint32_t stamp;  // xpos_stamp of the record's frame position
  uint64_t lsn;    // log sequence number of a block change
};
static_assert(sizeof(XItem) == 16);

// Record types (a stored format: numbers never change).
enum XType : int16_t {
  XT_INIT_BMP_BLK = 0, XT_ALLOC_CHUNK = 1, XT_FREE_CHUNK = 2, XT_APPEND_CHUNK = 3, XT_APPEND_SPACE = 4,
  XT_CRE_GSTORE = 6, XT_APPEND_GSTORE = 7, XT_SAVE_GSTORE = 8, XT_SAVE_GSTORE2 = 10, XT_CRE_STORE = 11,
  XT_ZERO_STORE = 12, XT_STORE_INFO1 = 13, XT_STORE_INFO2 = 14, XT_STORE_INFO3 = 15, XT_STORE_LSN = 16,
  XT_COPY_BLK = 18, XT_NEW_HEAP_BLK = 19, XT_BLK_LINK0 = 20, XT_BLK_LINK = 21, XT_INSERT = 22,
  XT_INSERT_OV = 23, XT_REPLACE_TUP = 24, XT_PART_UPDATE = 25, XT_HEAP_MKDEL = 26, XT_REPLACE_OV = 27,
  XT_HEAP_UNDEL = 28, XT_SET_SEQ_VAL = 29, XT_INIT_OV_STORE = 30, XT_APPEND_OV = 31, XT_DEL_OV = 32,
  XT_FREE_OV_BLK = 33, XT_INIT_LOB_BMP = 34, XT_INIT_LOB_META = 35, XT_ALLOC_LOB = 36, XT_SET_LOB_CTL = 37,
  XT_SET_LOB_IDX = 38, XT_LOB_DATA = 39, XT_BTLET_INIT = 40, XT_BTLET_ROOT = 41, XT_BTLET_INSERT = 42,
  XT_BTLET_SPLIT1 = 43, XT_BTLET_SPLIT2 = 44, XT_BTLET_DEL = 45, XT_IOT_INIT = 46, XT_IOT_NEW_ROOT = 47,
  XT_IOT_INSERT = 48, XT_IOT_SPLIT_CUT = 49, XT_IOT_SPLIT_PAGE = 50, XT_IOT_MARK_DEL = 51, XT_IOT_DEL = 52,
  XT_IOT_UNDEL = 53, XT_IOT_UPDATE = 54, XT_RTREE_INIT = 55, XT_RTREE_ROOT = 56, XT_RTREE_SET_BOUND = 57,
  XT_RTREE_PROW_INSERT = 58, XT_RTREE_INSERT = 59, XT_RTREE_SPLIT = 60, XT_RTREE_DEL = 61,
  XT_FT_NEW_INIT = 62, XT_FT_ROOT = 63, XT_FT_INSERT_ROW = 64, XT_FTLET_SPLIT1 = 65, XT_FTLET_SPLIT2 = 66,
  XT_FT_APPEND_ITEM = 67, XT_FT_INSERT_ITEM = 68, XT_FTLET_DEL_ITEM = 69, XT_BMP_INIT = 70, XT_BMP_ROOT = 71,
  XT_BMPLET_INSERT = 72, XT_BMPLET_SPLIT1 = 73, XT_BMPLET_SPLIT2 = 74, XT_BMP_SET_BIT = 75,
  XT_BMP_CLR_BIT = 76, XT_SET_ROW_NUM = 77, XT_VACUUM_BLK = 78, XT_TRANS_BEGIN = 79, XT_COMMIT = 80,
  XT_BTLET_SET_POS = 81,
  XT_REC_ID = 82, XT_GROUP_HEAD = 83, XT_GROUP_TAIL = 84, XT_ALLOC_UNDO_HEAD = 85, XT_FREE_UNDO_HEAD = 86,
  XT_SET_UNDO_HEAD = 87, XT_RESET_UNDO_HEAD = 88, XT_APPEND_UNIT = 89, XT_ALLOC_UNDO_UNIT = 90,
  XT_FREE_UNDO_UNIT = 91, XT_TRUNC_UNDO_UNIT = 92, XT_UNDO_BLK_LINK = 93, XT_UNDO_DATA = 94,
  XT_UNDO_ITEM_FIRST = 100, XT_UNDO_ITEM_LAST = 120, XT_TYPE_NUM = 121,
};

// Lengths of records whose layouts live above the storage and transaction
// layers (the writer's header asserts them): 82 the record-id counter.
constexpr uint32_t XREC_ID_SIZE = 24;

// Replay routine of a record type: non-zero when the record was applied or
// not needed, zero when it cannot be applied.
using RedoApply = int (*)(XItem* rec);

struct WalHooks {
  // Registers one record of len bytes (16..65535); writes the stamp into bytes
  // 4-7 of rec and sets the current transaction's redo end position (when the
  // thread has one). Returns the position of the record's frame. Does not wake
  // the writer. May wait for a free redo buffer.
  uint64_t (*reg_redo_item)(void* rec, uint32_t len);
  // Returns once every byte up to and including pos is in the files (pos 0:
  // everything registered so far). Raises error 855 (level 7) when the log
  // could not be written up to pos.
  void (*flush_redo_log)(uint64_t pos);
  // The position below which every registered record is copied: at or below
  // the start of any record still being copied.
  uint64_t (*get_redo_put_pos)();
  // New database: creates the log files and starts the writer (error 42).
  void (*create_redo_log)();
  // Existing database: opens the log files, puts the end of the log at pos
  // and starts the writer (errors 851, 852).
  void (*open_redo_log)(uint64_t pos);
  // Ring number of the next checkpoint record to be made.
  uint32_t (*get_max_chk_no)();
  // Registers the records of list (data: complete records) as one atomic
  // group and wakes the writer; returns the group's position, 0 when nothing
  // was registered.
  uint64_t (*reg_xgroup)(List* list);
  // The end of every reservation made so far: records below it may still be
  // copying, but a flush up to it waits for them all. A stamp taken after
  // reading a change covers every record registered before that change.
  uint64_t (*get_redo_reserved_pos)();
  // A forced checkpoint up to the end of the log; raises what the checkpoint
  // raises. Null until the transaction layer registers.
  void (*force_checkpoint)();
};
extern WalHooks g_wal;

// Raised while the log is too far ahead of the checkpoint: block-changing
// code waits (10 ms steps) while it is set. Written by the redo log.
extern std::atomic<int32_t> xlog_barriar;
// The 10 ms sleeps writers took on the barrier (a count for benchmarks).
extern std::atomic<int64_t> xlog_barrier_sleeps;
// Waits while the barrier is raised; gives up when the thread is asked to
// stop or already failed. REQUIRES: no latch held.
void wait_redo_barrier();

inline uint64_t reg_redo_item(void* rec, uint32_t len) { return g_wal.reg_redo_item(rec, len); }
inline void flush_redo_log(uint64_t pos) { g_wal.flush_redo_log(pos); }
inline uint64_t get_redo_put_pos() { return g_wal.get_redo_put_pos(); }
inline void create_redo_log() { g_wal.create_redo_log(); }
inline void open_redo_log(uint64_t pos) { g_wal.open_redo_log(pos); }
inline uint32_t get_max_chk_no() { return g_wal.get_max_chk_no(); }
inline uint64_t reg_redo_group(List* list) { return g_wal.reg_xgroup(list); }
inline uint64_t get_redo_reserved_pos() { return g_wal.get_redo_reserved_pos(); }
