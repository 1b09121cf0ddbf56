// The transaction control block and the pool threads take it from. A block is
// reused from one transaction to the next (one transaction = one active
// period between init_trans and inactive_trans/reset_trans_ctl); it is never
// freed and keeps its ctl_no. Each server thread owns one block from its start
// (Thd::own_trans) and gives it back when it ends.
#pragma once

#include <pthread.h>
#include <cstdint>

#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "trans/lock_index.h"

struct Thd;
struct UndoLog;
struct TransRowNum;
struct TransCallback;

// A node that holds a proxy of a transaction (trans_proxy.h), pooled.
struct TransStub {
  TransStub* next;
  uint16_t node;
  int16_t state;  // 0 no control outstanding, 1 control sent, 2 answered
};

enum TransIsoLevel : int32_t { ISO_READ_ONLY = 0, ISO_READ_COMMITTED = 1, ISO_REPEATABLE_READ = 2, ISO_SERIALIZABLE = 3 };

constexpr uint32_t TRANS_SNAP_INLINE = 128;

struct TransCtl;
// The block's operation mutex (256 stripes by ctl_no; storage takes it as
// trans_op_mutex(ctl), storage/trans_hooks.h) and the hash stripe of an id.
QvMutex& trans_op_lock_of(const TransCtl* ctl);
QvMutex& trans_hash_stripe(uint64_t id);

// Fields marked [op] are guarded by the block's operation mutex
// (trans_op_lock_of(ctl)); [act] by trans_act_lock; [pool] by
// trans_pool_spin; [hash] by the hash stripe of the id. The rest belong to
// the threads bound to the transaction. [op] and [hash] are checked by
// clang's analysis; a block in the pool, owned by one thread alone, is set
// up without them.
struct TransCtl {
  uint32_t ctl_no;          // block number from 1, kept through reuse
  uint32_t gen;             // bumped by each take, kept through reuse: who holds the block now
  int32_t iso_level;        // TransIsoLevel
  LinkMem mem;              // unlocked, parent tran_mem; reset with the block
  MemLink act_link;         // [act] active_trans_list while linked (null links otherwise)
  MemLink pool_link;        // [pool] free_trans_list while pooled
  MemLink commit_link;      // redo writer's queue of proxy commits
  MemLink hash_link QV_GUARDED_BY(trans_hash_stripe(id));  // [hash] trans_hash_tab bucket while active
  ThdLink thd_list QV_GUARDED_BY(trans_op_lock_of(this));  // [op] threads bound, through Thd::trans_link
  uint64_t first_xpos;      // redo put position at begin
  uint64_t last_xpos;       // after the last redo item registered
  uint64_t quiet_xend;      // redo up to here holds only the begin and command marks
  uint64_t last_undo;       // last undo item; -1 at begin
  uint64_t snap_low;        // oldest active id (rounded down to 8 unless READ COMMITTED)
  uint64_t snap_high;       // own id
  uint64_t id;              // transaction id; 0 while inactive
  uint64_t root_id;         // id on the root node
  uint16_t root_node;
  uint32_t cmd_no;          // current command (CURR_CID)
  // The session's client request running on this transaction (0: none),
  // set by the serving thread before it binds; an interrupt aimed at one
  // request names it (interrupt_trans_thds). Atomic: the sweep reads it.
  uint64_t req_no;
  uint8_t snap_buf[TRANS_SNAP_INLINE];
  uint8_t* snap;            // snap_buf, a block of mem's owner, or null
  uint32_t snap_len;
  int64_t begin_time;       // seconds
  int64_t cmd_time;         // seconds, start of the current command
  uint8_t read_only;        // 1 until the first write
  uint8_t cmd_read_only;
  uint8_t ro_trans;         // declared read-only
  uint8_t implicit;         // begun by a command, not by BEGIN
  uint8_t active;
  uint8_t in_cmd;
  uint16_t cmd_depth;       // statements running inside the outermost one (InnerCmdScope)
  uint8_t killed;
  uint8_t kill_left;        // a kill gave up waiting: the owner's thread aborts the transaction
  uint8_t proxy_dead;
  uint8_t pooled;           // [pool] given back: in free_trans_list or on its way (cleared when taken)
  int16_t ack_err;
  int32_t modify_count;
  int32_t sp_num;
  char** sp_names QV_GUARDED_BY(trans_op_lock_of(this));  // [op] paged, 1..sp_num, in mem
  int32_t sp_cap;
  MemLink owners QV_GUARDED_BY(trans_op_lock_of(this));  // [op] LockOwner::trans_link
  int32_t owner_num QV_GUARDED_BY(trans_op_lock_of(this));  // [op]
  OwnerIndex owner_index;   // owners by id; changed under [op], read without it
  TransRowNum* row_nums;
  // The commit's applied counts, in their count span until inactive_trans.
  TransRowNum* counted;
  // While the commit's row-count records are logged and its commit record
  // is not yet registered: a redo position at or below the first of them,
  // else 0. Atomic (__atomic builtins): checkpoints read it.
  uint64_t count_xpos;
  UndoLog* undo;
  TransCallback* on_commit;
  TransCallback* on_check;  // run first at commit; an error fails the commit
  TransCallback* on_abort;
  TransCallback* on_ended;  // run once a commit is complete and the transaction inactive
  TransCallback* on_cmd_ok;
  TransCallback* on_cmd_err;
  TransCallback* on_cmd_end;
  TransCallback* on_idx_delay;
  void* idx_pending;        // the storage layer's table of deferred index clears (in mem)
  TransStub* stubs QV_GUARDED_BY(trans_op_lock_of(this));       // [op]
  TransStub* modi_stubs QV_GUARDED_BY(trans_op_lock_of(this));  // [op]
  TransCtl* outer;          // enclosing transaction of an autonomous one
  TransCtl* inner;
  // [op]
  int32_t ctl_sent QV_GUARDED_BY(trans_op_lock_of(this));
  int32_t want_sync QV_GUARDED_BY(trans_op_lock_of(this));
  int32_t modi_sent QV_GUARDED_BY(trans_op_lock_of(this));
  int32_t ctl_acked QV_GUARDED_BY(trans_op_lock_of(this));
  int32_t done_sync QV_GUARDED_BY(trans_op_lock_of(this));
  int32_t modi_acked QV_GUARDED_BY(trans_op_lock_of(this));
  Thd* sync_waiter;
  Thd* ctl_waiter;
  Thd* modi_waiter;
  Thd* killer QV_GUARDED_BY(trans_op_lock_of(this));  // [op] the thread killing it while bound
  uint8_t commit_err_seen;
  int32_t done_del_idx;
  // [op] Nodes (bit n - 1 of word (n - 1) / 64) that plain mirror changes
  // of the transaction went to since its last wait: wait_sync_finish drains
  // their apply lines.
  uint64_t plain_sync[4] QV_GUARDED_BY(trans_op_lock_of(this));
};

// Pool: free_trans_list (circular, through pool_link), free_ctl_num and
// trans_lock_id, all guarded by trans_pool_spin. The pool and the active
// list have a link each, so that neither list's mutex guards a link of the
// other: a block is never in both.
extern MemLink free_trans_list;
extern int32_t free_ctl_num;
extern int32_t trans_lock_id;
extern pthread_mutex_t trans_pool_spin;

// Takes a block (a new one from g_mem when the pool is empty), releases lock
// owners a previous user left behind (traced), and returns it idle: zeroed but
// for ctl_no, READ COMMITTED, read_only 1, root_node my node, LinkMem
// initialised, lists empty. May raise error 64. Locks: trans_pool_spin, then
// the lock manager's.
TransCtl* take_trans_ctl();
// Clears the block's memory and puts it at the head of the pool. It waits
// first until no thread but the caller is bound to the block (a killer, a
// parallel task still ending), so that no thread stays linked into a block
// its next taker zeroes; that wait is bounded as bind_trans_alone's, and a
// block still in use then is held aside (traced) and pooled by
// reap_held_trans_ctls once its threads have let go. A block whose transaction was left open is ended
// next (traced): it is taken out of the active list, so that list never
// reaches a pooled block. A block given back twice is refused (traced).
// Locks: the block's operation mutex, the hash stripe and trans_act_lock
// (one after the other), then trans_pool_spin.
void give_back_trans_ctl(TransCtl* ctl);
// Pools the blocks held aside by give_back_trans_ctl that no thread uses any
// more; never waits. Run by the corpse job.
void reap_held_trans_ctls();
// Blocks held aside, for the views and tests.
int held_trans_ctl_count();
// The runtime's end of a thread (g_thd_hooks.give_back_trans): the thread
// goes back to its own block first, so that it leaves no link in another.
void give_back_own_trans(TransCtl* own);
// Gives thd its own block (Thd::own_trans, also current) and links thd into
// the block's thread list; the runtime calls it through g_thd_hooks for each
// new thread. May raise error 64.
void bind_own_trans(Thd* thd);

// A pooled context bound as the calling thread's current transaction for a
// scope, for work done under ids that are not this thread's (recovery undoes
// each item under the id it carries). Locks taken in the scope are released
// and the context goes back to the pool when it ends. May raise error 64.
struct ScratchTrans {
  ScratchTrans();
  ~ScratchTrans();
  ScratchTrans(const ScratchTrans&) = delete;
  ScratchTrans& operator=(const ScratchTrans&) = delete;
  TransCtl* ctl;
  TransCtl* saved;
  Thd* thd;
};
