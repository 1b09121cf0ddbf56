// The per-thread context. One Thd per server thread, zero-filled on that
// thread's stack by service_proc_entry (the main thread's by boot_system) and
// found through the thread-specific key _curr_thd_key (curr_thd()).
// Only the owning thread writes its Thd, except the published fields named
// below, which others read under thd_que_lock. Later subsystems add their work
// fields here, each under the name of the code that owns it.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <cstdint>

#include "server/dlist.h"
#include "server/mem.h"

struct DBC;
struct TransCtl;
struct CharSet;
struct List;
struct Buffer;
struct LockItem;
struct LockOwner;
struct Table;
struct SRow;
struct Record;
struct StmtParam;  // query/stmt_param.h
struct DMLIntoCtl; // stmt/dml_into.h

using ThdLink = DLink;

// One entry of the cleanup list: owners of temporary resources link an entry
// at the head and unlink it when done; release runs after a failed task.
struct CleanupEntry {
  CleanupEntry* next;
  CleanupEntry* prev;
  void (*release)(CleanupEntry* self);
};

enum HeldKind : int32_t { HELD_NONE = 0, HELD_MUTEX = 1, HELD_BUFFER = 2 };

struct HeldRes {
  int32_t kind;
  void* obj;
};

constexpr int THD_HELD_MAX = 128;

// Thread type codes (thd_type).
enum ThdType : int8_t {
  THD_MAIN = 1, THD_LISTENER = 2, THD_NET_MGR = 3, THD_BUFF_MEM = 4,
  THD_BUFF_MAINT = 5, THD_DISK_WRITER = 6, THD_REDO_WRITER = 7,
  THD_REDO_ARCH = 8, THD_TASK = 9, THD_JOB_SCHED = 10, THD_CLU_MAINT = 11,
  THD_SYS_MAINT = 12, THD_STORE_MAINT = 13, THD_UDP_MAINT = 14,
  THD_UDP_SEND = 15, THD_UDP_RECV = 16, THD_DATA_SYNC = 17,
  THD_DLOCK_CHK = 18, THD_GLOCK_MSG = 19, THD_RTRANS = 20,
  THD_IB_LISTEN = 21, THD_IB_CQ = 22, THD_LBUFF_MAINT = 23,
  THD_MODI_MSG = 24, THD_MODI_WRT = 25, THD_UNDO_MAINT = 27, THD_CLOCK = 28,
  THD_ANALYZE = 29, THD_TASK_CHK = 30, THD_DEAD_AUX = 31, THD_MODI_WLOCK = 32,
};

// What a thread waits for, in Thd::wait_state: one numbering for every
// folder, as monitoring shows it.
enum WaitState : int16_t {
  WAIT_SLEEPING = 0,        // a service thread between cycles
  WAIT_RUNNING = 1,
  WAIT_LATCH = 2,           // a buffer latch
  WAIT_BLOCK_MEM = 3,       // memory for a block
  WAIT_GLOCK = 4,           // a global lock, no time-out
  WAIT_GLOCK_TIMED = 5,
  WAIT_LOCK = 6,            // a local lock, no time-out
  WAIT_LOCK_TIMED = 7,
  WAIT_RELEASE = 8,         // another transaction's end, no time-out
  WAIT_RELEASE_TIMED = 9,
  WAIT_COMMIT_WRITE = 10,   // its commit record written
  WAIT_XBUFF = 11,          // a free redo buffer
  WAIT_REDO_FLUSH = 12,     // the redo log written up to a position
  WAIT_SYNC_ACK = 14,       // a remote commit acknowledged
  WAIT_WRITE_BACK = 26,     // block writes in flight
};

struct Thd {
  int32_t os_tid;            // published: kernel thread id
  ThdLink thd_link;          // in thd_list, under thd_que_lock
  ThdLink trans_link;        // in curr_trans's thread list
  ThdLink waiter_link;       // buffer manager / redo log waiter lists
  int8_t thd_type;           // published
  int8_t lwt_flag;           // 1 inside a light-weight thread
  int8_t msg_lane;           // lane of outgoing cluster messages (0..3)
  pthread_mutex_t wait_mutex;  // guards cmd_text and remote-call reply fields
  sem_t wait_sema;           // posted by lock managers, remote calls, buffers
  MemCtx* cur_mem;           // current memory context (curr_mem())
  BinMem thd_mem;            // own context: unlocked, no parent
  int16_t thd_state;         // published: 1 busy, 0 idle
  // Buffer manager work fields; zeroed by request handlers at each request.
  int8_t buf_flag;
  int32_t buf_num;
  uint64_t buf_lsn;
  // Buffer-cache wait record, filled under wait_mutex by the waiter or waker.
  WaitState wait_state;      // what the thread waits for (shared by the buffer cache and the transaction layer)
  int32_t req_mode;          // requested latch mode; a waker sets 0 when the load failed
  uint64_t wait_blk;         // awaited block: space id << 32 | block number
  void* hand_over;           // buffer waited for, or block memory handed over
  int32_t thd_no;            // thread number shown in trace lines
  uint64_t wait_obj;         // published: top 4 bits kind, low 60 bits object
  uint64_t loop_num;         // published: progress counter
  int32_t held_num;
  HeldRes held[THD_HELD_MAX];  // held-resource stack (latches, mutexes)
  CleanupEntry cleanup_list;   // circular, self-linked when empty
  DBC* dbc;                  // published: the connection being served
  int32_t db_id;             // published
  int32_t user_id;
  int32_t schema_id;
  CharSet* client_cset;
  CharSet* cset;             // charset of the thread's text
  char time_fmt[32];         // session date-time format
  char* cmd_text;            // published under wait_mutex
  TransCtl* own_trans;
  TransCtl* curr_trans;      // published
  // Parse position words; [2] is the source position of the text being
  // parsed: line << 16 | column, both from 0; 0 for none.
  int32_t parse_pos[4];
  void* plan_root;           // DML plan root under construction
  // Procedural interpreter stacks, zero-filled from g_mem at creation.
  void* call_stack;
  void* value_stack;
  void* except_stack;
  int32_t call_level;
  int8_t in_func;            // the thread runs inside a function
  int32_t value_top;
  int32_t except_top;
  int16_t anal_steps;        // analyser step counter
  // Query analysis (query/). The compile state the procedural compiler sets:
  // mode 0 none, 1 procedural code whose SQL is analysed, 2 named parameter
  // markers may bind by position, 3 a trigger body (any non-zero mode
  // suppresses audit registration and hidden ROWID targets); the compiler;
  // a trigger's table and the aliases of its NEW and OLD rows (null when not
  // declared).
  int32_t compile_mode;
  void* compiler;
  Table* trig_table;
  char* trig_new_alias;
  char* trig_old_alias;
  int8_t no_lock;            // tables and views are opened without lock
  uint16_t col_ref_id;       // last column-reference id of the statement
  uint16_t plan_steps;       // planner step counter: operators numbered from 1
  // Workspace bytes reserved so far by the operators under construction;
  // builders of a nested plan (the catalog scan) save and restore it.
  int32_t ws_counter;
  List* open_objs;           // catalog objects being opened or compiled
  int32_t intr_code;         // interrupt request: 0 none
  // Waits of the transaction layer: the state (WAIT_LOCK... WAIT_SYNC_ACK) and, for
  // lock waits, the fields below with the waited lock id in wait_obj and the
  // pending interrupt in intr_code (101 killed, 102 deadlock victim). Written
  // under the lock-table stripe of the waited item (trans/lock_mgr.h).
  // (wait_state is shared with the buffer manager above: one wait at a time.)
  int8_t dlock_reported;     // wait reported to the cluster deadlock checker
  int32_t lock_req_mode;
  ThdLink lock_item_link;    // in LockItem::waiters, or a woken list
  ThdLink lock_wait_link;    // in lock_wait_list, under wait_que_lock
  LockOwner* lock_conv_owner;  // held lock being converted, outside all lists
  LockItem* lock_wait_item;
  int64_t lock_wait_start;   // seconds
  // Last error (recorded by qv_raise and set_error).
  int32_t err_level;
  int32_t err_no;
  int32_t err_code;
  char err_text[256];
  List* parse_errors;        // queued parse errors, in thd_mem
  // Parser: the last token code the default-dialect scanner returned (kept
  // across parses) and the parse flag set by parse_str.
  int32_t last_token;
  int8_t parse_flag;
  // Byte spans [start, end) of the password and key literals of the request
  // text last parsed by parse_request, which masks them in every log copy
  // of that text (mask_secret_spans, server/log.h); spans past the first
  // MAX_SECRET_SPANS are found by mask_secrets' scan alone.
  static constexpr int MAX_SECRET_SPANS = 8;
  int32_t secret_spans[MAX_SECRET_SPANS][2];
  int32_t secret_count;
  // Heads of global-store lists whose drop waits for the end of the DDL
  // statement (storage/gstore_client.h), in g_mem, never in a request's
  // memory; pages of 256 entries; server/store_drops.h gives them back.
  uint32_t* gsto_drops;
  int32_t gsto_drop_num;
  int32_t gsto_drop_cap;
  // Current-row slots the evaluator reads (exec/eval_value.h); each is
  // written by the scan, DML loop or ejector that produces the row.
  SRow* cur_srow;            // serialised table row being processed
  Record* cur_rec;           // record of cells being processed
  Record* new_rec;           // NEW and OLD rows of a trigger or DML statement
  Record* old_rec;
  void* cur_irow;            // current index leaf row
  SRow* first_row;           // rows of the first and second input (prior, current)
  SRow* second_row;
  SRow* upd_srow;            // image of the row being updated
  int64_t cur_rowpos;        // row position of the current row
  int64_t cur_rowver;        // writer transaction id of the current row
  int64_t cur_rowid2;        // second ROWID word of the current row
  // Bound parameters of the running statement, written by the request handler:
  // param_num entries per row, param_rows rows (1 for a single execution).
  StmtParam* params;
  int32_t param_num;
  int32_t param_rows;
  // The INTO binding of the running statement (stmt/dml_into.h): installed by
  // set_dml_into, put back by its caller after the statement.
  DMLIntoCtl* into_ctl;
  // Page-change mirroring (storage/dsync.h): set while the thread serves a
  // request of another node, which registers the copies itself; the copies
  // and duplicates the thread's last transactional change went to.
  uint8_t serving_remote;
  int8_t dsync_dest_num;
  uint16_t dsync_dest_nodes[2];
  uint64_t dsync_dup_mask;
};

// Thd::wait_state is written by the waiter and its wakers under wait_mutex
// (or a lock-table stripe) and read without it by a waiter spinning for its
// grant: the wake's results (req_mode, hand_over) are written before the
// state, so a reader that sees the new state sees them too.
inline void set_wait_state(Thd* t, WaitState s) { __atomic_store_n(&t->wait_state, s, __ATOMIC_RELEASE); }
inline WaitState wait_state_of(const Thd* t) { return __atomic_load_n(&t->wait_state, __ATOMIC_ACQUIRE); }

extern pthread_key_t _curr_thd_key;

// The calling thread's context, or null on a thread not started by the server.
inline Thd* curr_thd() { return static_cast<Thd*>(pthread_getspecific(_curr_thd_key)); }

// The thread's current memory context switched for a scope.
class CurrMemScope {
 public:
  explicit CurrMemScope(MemCtx* m) : thd_(curr_thd()), saved_(thd_->cur_mem) { thd_->cur_mem = m; }
  ~CurrMemScope() { thd_->cur_mem = saved_; }
  CurrMemScope(const CurrMemScope&) = delete;
  CurrMemScope& operator=(const CurrMemScope&) = delete;

 private:
  Thd* thd_;
  MemCtx* saved_;
};

// Saves every current-row slot of the thread and restores them at scope end:
// code that reads other rows (routines, sublinks, catalog scans) leaves the
// caller's row as it found it.
class RowSlotsGuard {
 public:
  explicit RowSlotsGuard(Thd* thd)
      : thd_(thd),
        cur_srow_(thd->cur_srow),
        cur_rec_(thd->cur_rec),
        new_rec_(thd->new_rec),
        old_rec_(thd->old_rec),
        cur_irow_(thd->cur_irow),
        first_row_(thd->first_row),
        second_row_(thd->second_row),
        upd_srow_(thd->upd_srow),
        cur_rowpos_(thd->cur_rowpos),
        cur_rowver_(thd->cur_rowver),
        cur_rowid2_(thd->cur_rowid2) {}
  ~RowSlotsGuard() {
    thd_->cur_srow = cur_srow_;
    thd_->cur_rec = cur_rec_;
    thd_->new_rec = new_rec_;
    thd_->old_rec = old_rec_;
    thd_->cur_irow = cur_irow_;
    thd_->first_row = first_row_;
    thd_->second_row = second_row_;
    thd_->upd_srow = upd_srow_;
    thd_->cur_rowpos = cur_rowpos_;
    thd_->cur_rowver = cur_rowver_;
    thd_->cur_rowid2 = cur_rowid2_;
  }
  RowSlotsGuard(const RowSlotsGuard&) = delete;
  RowSlotsGuard& operator=(const RowSlotsGuard&) = delete;

 private:
  Thd* thd_;
  SRow* cur_srow_;
  Record* cur_rec_;
  Record* new_rec_;
  Record* old_rec_;
  void* cur_irow_;
  SRow* first_row_;
  SRow* second_row_;
  SRow* upd_srow_;
  int64_t cur_rowpos_;
  int64_t cur_rowver_;
  int64_t cur_rowid2_;
};
