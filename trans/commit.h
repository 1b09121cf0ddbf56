// End of transactions: commit and abort in their fixed order, the six
// callback lists statements attach work to, the mirroring wait, and the
// appliers of the row-count record (77).
#pragma once

#include <cstdint>

struct TransCtl;
#include "trans/redo_item.h"

// Record 77: a store's row count after the commit of transaction `tid`
// changed it by `change`, or after recovery took back (negative change) the
// changes of `tid`, which never committed.
#pragma pack(push, 1)
struct XSetRowNum {
  XItem h;
  uint64_t tid;
  uint32_t unused;
  uint32_t store_no;
  int32_t row_num;
  int32_t change;
};
#pragma pack(pop)
static_assert(sizeof(XSetRowNum) == 40);

using TransCallbackFn = void (*)(void* data, bool ok);
struct TransCallback {
  TransCallback* next;
  TransCallbackFn fn;
  void* data;
  // A deferred index change handed to the commit: the savepoint level its
  // command ran at (-1 for every other callback).
  int32_t idx_level;
};

// Commits and ends ctl (null: current). Raises 1125 when mirroring failed;
// an error before the end leaves it active with its locks.
void commit_trans(TransCtl* ctl);
// The calling thread's connection when ctl is that connection's transaction
// or one of its autonomous levels (or the connection does not say which is
// its own); null otherwise: a kill that ends another session's transaction
// leaves the killer's settings and temporary tables alone.
struct DBC;
DBC* session_of(TransCtl* ctl);
// How a proxy's commit reaches the disk: not waited for; queued, the
// proxy finished by its line once the record is on disk (a line must not
// wait); or written while the caller waits, then finished.
enum class ProxyCommit { plain, queued, written_here };
// Commits a proxy (trans_proxy.h) bound as the caller's current
// transaction: 1 when it is finished (it had not begun, was read-only, its
// record was written here, or it was plain), 0 when its commit record went
// to the redo writer with the notify mark and the caller is bound to its own
// transaction again: the proxy keeps its locks until the record is on disk
// and its line finishes it (on_rtrans_commited).
int commit_proxy_trans(TransCtl* ctl, ProxyCommit how);
// Rolls back and ends ctl (null: current) and, when the thread works in
// autonomous levels pushed on ctl, those first, popping them. When ctl is an
// autonomous level itself it stays current (inactive) for its owner to pop;
// the transactions under it are not touched.
void abort_trans(TransCtl* ctl);
// 0, or the error number of a failed mirroring wait.
int wait_sync_finish(TransCtl* ctl);

// Registration on the current transaction (memory: its context).
void on_cmd_ok(TransCallbackFn fn, void* data);
void on_cmd_err(TransCallbackFn fn, void* data);
void on_cmd_end(TransCallbackFn fn, void* data);
void on_cmd_idx_delay(TransCallbackFn fn, void* data);
// The data of the current command's newest deferred index change when fn
// registered it, else null: a caller may add to that change rather than
// register another.
void* newest_idx_delay(TransCallbackFn fn);
void on_trans_commit(TransCallbackFn fn, void* data);
// A check run by commit_trans before anything of the commit is done: an
// error it raises fails the commit, the transaction staying active for the
// caller to roll back.
void on_commit_check(TransCallbackFn fn, void* data);
void on_trans_abort(TransCallbackFn fn, void* data);
// Work for after a commit, run (ok true) once the commit is complete and the
// transaction inactive, its locks released and its changes visible on every
// participant; dropped when the transaction rolls back. The callback runs on
// the committing thread while the transaction's memory still holds data;
// an error it raises is traced and dropped.
void on_trans_ended(TransCallbackFn fn, void* data);

void do_all_on_cmd_ok(TransCtl* ctl);
// The success of a statement run inside another (InnerCmdScope): its success
// and end callbacks run; its deferred index changes stay on on_idx_delay for
// the statement around it.
void do_inner_on_cmd_ok(TransCtl* ctl);
// Drops the deferred index changes of commands run at savepoint level
// `level` or above: a rollback to that savepoint undid their commands.
void drop_idx_delays_from(TransCtl* ctl, int level);
void do_all_on_cmd_err();
void do_all_on_commit(TransCtl* ctl);

int redo_set_row_num(XItem* rec);
// Recovery's rollback of tid: the store's count less `change`, the sum of
// the records 77 of tid that the roll-forward applied, logged as record 77
// of tid with the opposite change, so that a later roll-forward over the
// same log finds the changes of tid summing to zero. Nothing when the store
// is gone.
void undo_row_num_change(uint64_t tid, uint32_t store_no, int64_t change);
