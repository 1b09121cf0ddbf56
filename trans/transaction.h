// Transaction control: ids, the table of active transactions (bitmap, list,
// hash), snapshots and the visibility rule, binding threads to transactions,
// begin and end of a transaction, and the rows of the SYS_TRANS view.
//
// Mutexes: trans_maint_lock before a hash stripe; a hash stripe or
// trans_act_lock before an operation mutex; never two operation mutexes at
// once (block numbers share them modulo 256); trans_act_lock and a hash
// stripe are never held together.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "server/mem.h"
#include "server/mutex_guard.h"
#include "trans/trans_ctl.h"
#include "storage/trans_hooks.h"

//   constexpr uint32_t TRANS_MASK_BYTES = 1u << 20;      // one bit per id mod 2^23  (declared in storage/trans_hooks.h)
constexpr uint32_t TRANS_HASH_SIZE = 4096;
constexpr int TRANS_STRIPE_MAX = 64;
constexpr uint64_t TRANS_MAX_SPAN = 0x600000;        // ids between the oldest and a new snapshot

// [act] state; readers of the bitmap outside the mutex confirm under a stripe.
//   extern uint8_t act_trans_masks[TRANS_MASK_BYTES];  (declared in storage/trans_hooks.h)
extern QvMutex trans_act_lock;
extern int32_t act_trans_num QV_GUARDED_BY(trans_act_lock);
extern uint64_t min_act_trans_id QV_GUARDED_BY(trans_act_lock);
extern MemLink active_trans_list QV_GUARDED_BY(trans_act_lock);  // newest at the front
extern pthread_mutex_t trans_maint_lock;             // serialises kills
extern pthread_mutex_t stub_pool_spin;
extern int32_t trans_para_num;

// The operation mutex of a block.
//   pthread_mutex_t* trans_op_mutex(const TransCtl* ctl);  (declared in storage/trans_hooks.h)

// Once at start-up: mutexes, empty tables. The argument is not used.
void init_trans_mgr(int);
// At start-up after recovery: raises the control file's id counter by 1000,
// so ids handed out after its last save are never handed out again.
//   void advance_trans_ids_at_start();  (declared in storage/trans_hooks.h)

// Makes the block an active transaction with a new id and its snapshot
// (none at READ COMMITTED). With read_only false it also takes its row-lock
// id in X and writes the begin redo record; while new writers are held
// (enable_new_trans) it first begins read-only and waits, as a first change
// does.
// Raises 1120 at level 6 when a non-READ-COMMITTED transaction would begin
// more than TRANS_MAX_SPAN ids after the oldest active one (nothing changes),
// 64 at level 9 when a long snapshot cannot be allocated, 33 or 1 from the
// wait for held writers (the block ends inactive).
// REQUIRES: ctl is the calling thread's current transaction and inactive.
void init_trans(TransCtl* ctl, bool read_only);
// Begins the current transaction, or turns an active read-only one
// read-write (its first change). REPEATABLE READ and SERIALIZABLE begin
// read-write at once. Either way a transaction that would become a writer
// waits while new writers are held (enable_new_trans).
void begin_trans(bool read_only, bool unused = false);
// Sets the block's isolation level. An active transaction that leaves READ
// COMMITTED for a snapshot level reads from now on by a snapshot taken now.
// Raises 1120 at level 6 (level unchanged) as init_trans does.
void set_trans_iso_level(TransCtl* ctl, int32_t level);
// Removes the transaction from the active set and advances min_act_trans_id.
void inactive_trans(TransCtl* ctl);
// Clears the block for the next transaction (keeps active, implicit,
// iso_level and root_node).
void reset_trans_ctl(TransCtl* ctl);
// Ends a transaction without commit or rollback: frees its locks, leaves the
// active set, resets the block.
void clean_trans(TransCtl* ctl);
// false holds new writers back, true lets them go. While held, a transaction
// of this node that would become a writer (init_trans or begin_trans: one
// that begins read-write, or a read-only one at its first change) waits,
// unless it runs on the holding thread, is a proxy, or is autonomous inside
// a writer (which the holder would wait for). It waits as an active
// read-only transaction, so that a kill or a statement's cancel reaches it
// by its id; the wait ends when the hold does, raising 33 once the
// session's lock time-out passed first and 1 on a kill or cancel (a
// transaction begun for it ends again). Transactions already writing go on
// and end freely, readers are not held. The holder that then finds no
// writer active (other_writing_trans_active) has none to come until it lets
// them go.
void enable_new_trans(bool on);

// The active block with that id, or null.
//   TransCtl* get_trans_ctl(uint64_t id);  (declared in storage/trans_hooks.h)
// Under the id's hash stripe (trans_hash_stripe, trans/trans_ctl.h), the
// active block with that id (null when none).
TransCtl* find_active_trans(uint64_t id);

// Autonomous transactions. begin pushes a new read-write READ COMMITTED
// transaction of this node on top of the current one and makes it current
// (its id, locks, undo and callbacks are its own); pop commits the current
// one when it is autonomous, makes its outer transaction current again,
// returns the block to the pool and answers true; false (nothing done) when
// the current transaction is not autonomous. A commit error propagates
// before the thread is rebound; the caller then aborts.
void begin_autonomous_trans();
bool pop_autonomous_trans();
// The failure exit of an autonomous level: rolls the current one back and
// pops it (a rollback that fails cleans it instead); true. False (nothing
// done) when the current transaction is not autonomous. Never raises.
bool drop_autonomous_trans();

// For the active transaction `id`: its root node, sp_num, cmd_no and
// iso_level, with id replaced by the root id for a proxy. 0 when none.
uint16_t get_org_trans_info(uint64_t& id, int& sp_num, uint32_t& cmd_no, int& iso_level);
// The id of the oldest active transaction but self, or the next id when
// there is none.
uint64_t oldest_trans_but(uint64_t self);
// first_xpos and begin_time of the oldest active transaction; -1 when none.
int64_t get_trans_min_xpos(int64_t& begin_time);
// Whether a transaction that may have written (not read-only) is active.
bool writing_trans_active();
// The same, passing over `self` (the caller's own transaction; may be null).
bool other_writing_trans_active(const TransCtl* self);
// The lowest count_xpos of the active transactions (a commit between its
// row-count records and its commit record), 0 when none: a checkpoint's
// recovery start stays at or below it, so that recovery meets those
// records and takes them back when the commit record never came.
uint64_t commit_count_xpos();

// Makes ctl the calling thread's current transaction, linking the thread
// into its thread list (and out of the previous one's); null leaves the
// thread bound to none.
void bind_trans(TransCtl* ctl);
// bind_trans once no thread is bound to ctl: the session's own thread takes
// its block back only after a kill or a parallel task working on it has let
// go, so that two threads never end the same transaction at once. The wait
// is bounded: after trans_alone_limits.nudge_ms the other bound threads are
// interrupted and woken as a kill does, and after wait_ms it gives up
// (traced) and returns false, the caller then bound to none; the session
// must not run on the block then. A killer at work (TransCtl::killer) is
// neither interrupted nor timed: its own wait is bounded and its abort ends.
[[nodiscard]] bool bind_trans_alone(TransCtl* ctl);
// bind_trans_alone without waiting: false, the caller's binding unchanged,
// while another thread is bound to ctl (also when the caller is).
[[nodiscard]] bool try_bind_trans_alone(TransCtl* ctl);
// The wait of bind_trans_alone without the binding: until no thread but the
// caller (and, with pass_own, threads ending with ctl as their own block) is
// bound to ctl. False, traced, when the limit passed first.
[[nodiscard]] bool wait_trans_unbound(TransCtl* ctl, bool pass_own);

// Limits of the waits above, in milliseconds (tests shorten them).
struct TransAloneLimits {
  int nudge_ms;  // waited before the bound threads are interrupted
  int wait_ms;   // waited in all before giving up
};
constexpr TransAloneLimits TRANS_ALONE_LIMITS = {1000, 30000};
extern TransAloneLimits trans_alone_limits;

// Whether a change written by transaction `writer` is visible to reader.
// REQUIRES: reader active.
//   bool trans_sees(const TransCtl* reader, uint64_t writer);  (declared in storage/trans_hooks.h)

// One row of SYS_TRANS.
struct SysTransRow {
  int32_t node_id;        // NODEID
  int64_t tran_id;        // TRANID
  int64_t start_t;        // START_T, microseconds
  char rstubs[250];       // RSTUBS
  bool is_proxy;          // IS_PROXY
  int32_t r_node;         // R_NODE
  int64_t r_transid;      // R_TRANSID
  int32_t want_sync;      // WANT_SYNC
  int32_t done_sync;      // DONE_SYNC
  int32_t done_del_idx;   // DONE_DEL_IDX
  int32_t modify_count;   // MODIFY_COUNT
  int32_t curr_cid;       // CURR_CID
};
// Rows of the active transactions, oldest first, as one array allocated in
// mem (null when there are none); returns the count. May raise 64.
int sys_trans_rows_maker(MemCtx* mem, SysTransRow** rows);
