// Commit and abort in their fixed order, the participants' controls, the
// proxy commit, the callback lists, the mirroring wait and the row-count
// record (77). Mirroring and change-capture servers are not built yet: with
// no expected confirmations their steps have nothing to do.
#include "trans/commit.h"
#include "trans/dsync_apply.h"

#include <semaphore.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/btree_index.h"
#include "storage/datafile.h"
#include "storage/heap_deps.h"
#include "storage/store.h"
#include "storage/tmp_store.h"
#include "trans/command.h"
#include "trans/lock_mgr.h"
#include "trans/redo_item.h"
#include "trans/trans_proxy.h"
#include "trans/trans_deps.h"
#include "trans/trans_row_num.h"
#include "trans/transaction.h"
#include "trans/tx.h"

void (*g_truncate_trans_temp_tables)(DBC* conn) = nullptr;

namespace {

TransCtl* curr_ctl() { return curr_thd()->curr_trans; }

void push(TransCallback*& list, TransCallbackFn fn, void* data) {
  TransCtl* ctl = curr_ctl();
  auto* c = static_cast<TransCallback*>(mc_alloc(&ctl->mem.head, sizeof(TransCallback)));
  *c = {list, fn, data, -1};
  list = c;
}

void run(TransCallback* list, bool ok) {
  for (TransCallback* c = list; c; c = c->next)
    if (c->fn) c->fn(c->data, ok);
}

// Applies the surviving row counts to the stores and logs record 77 for each.
void apply_row_nums(TransCtl* ctl) {
  // Set before the first record is reserved, cleared once the commit record
  // is registered (end_count_span): a checkpoint that reads 0 here chose its
  // position before these records.
  if (ctl->row_nums) __atomic_store_n(&ctl->count_xpos, get_redo_put_pos(), __ATOMIC_SEQ_CST);
  // Readers of whole-table counts see the stores busy until the rows are
  // visible (leave_count_spans in inactive_trans).
  for (TransRowNum* e = ctl->row_nums; e; e = e->next) enter_count_span(e->store);
  ctl->counted = ctl->row_nums;
  for (TransRowNum* e = ctl->row_nums; e; e = e->next) {
    int32_t net = e->ins_pending - e->del_pending, removed = e->del_pending;
    for (int i = 0; i <= ctl->sp_num; ++i) {
      int32_t ins = i < e->ins_cap ? e->ins_by_level[i] : 0, del = i < e->del_cap ? e->del_by_level[i] : 0;
      net += ins - del;
      removed += del;
    }
    e->ins_pending = e->del_pending = 0;
    Store* s = e->store;
    // The record is left to the next checkpoint's save of dirty records
    // (save_dirty_stores), as the store LSN is: committers do not queue on
    // the system block that holds the records of many stores. The mark comes
    // before the record is logged, so a checkpoint whose recovery start
    // passes it finds the mark and saves after this step (under the store's
    // mutex), and again after it, as a save outside the mutex may have
    // cleared it with an older image.
    bool saved = !(store_type(s) & 1);
    MutexGuard g(store_op_mutex(s->store_no));
    if (saved) store_set_dirty(s);
    s->row_num += static_cast<uint32_t>(net);
    s->del_num += static_cast<uint32_t>(removed);
    XSetRowNum rec{};
    rec.h.type = XT_SET_ROW_NUM;
    rec.tid = ctl->id;
    rec.store_no = s->store_no;
    rec.row_num = static_cast<int32_t>(s->row_num);
    rec.change = static_cast<int32_t>(net);
    reg_redo_item(&rec, sizeof rec);
    if (saved) store_set_dirty(s);
  }
  ctl->row_nums = nullptr;
}

void end_count_span(TransCtl* ctl) { __atomic_store_n(&ctl->count_xpos, uint64_t{0}, __ATOMIC_SEQ_CST); }

// The after-commit work of an ended transaction, oldest first; each error is
// traced and the next one runs.
void run_ended(TransCtl* ctl) {
  TransCallback* list = ctl->on_ended;
  ctl->on_ended = nullptr;
  TransCallback* order = nullptr;
  while (list) {
    TransCallback* next = list->next;
    list->next = order;
    order = list;
    list = next;
  }
  for (TransCallback* c = order; c; c = c->next) {
    if (!c->fn) continue;
    try {
      c->fn(c->data, true);
    } catch (const QVEx& e) {
      reg_sys_trace("TRANS_COMMIT", "after commit err_no:%d,err_level:%d", e.err_no, e.level);
    }
  }
}

}  // namespace

void on_cmd_ok(TransCallbackFn fn, void* data) { push(curr_ctl()->on_cmd_ok, fn, data); }
void on_cmd_err(TransCallbackFn fn, void* data) { push(curr_ctl()->on_cmd_err, fn, data); }
void on_cmd_end(TransCallbackFn fn, void* data) { push(curr_ctl()->on_cmd_end, fn, data); }
void on_cmd_idx_delay(TransCallbackFn fn, void* data) { push(curr_ctl()->on_idx_delay, fn, data); }
void* newest_idx_delay(TransCallbackFn fn) {
  const TransCallback* c = curr_ctl()->on_idx_delay;
  return c && c->fn == fn ? c->data : nullptr;
}
MemCtx* tx::trans_mem(TransCtl* ctl) { return &ctl->mem.head; }
void on_trans_commit(TransCallbackFn fn, void* data) { push(curr_ctl()->on_commit, fn, data); }
void on_commit_check(TransCallbackFn fn, void* data) { push(curr_ctl()->on_check, fn, data); }
void on_trans_abort(TransCallbackFn fn, void* data) { push(curr_ctl()->on_abort, fn, data); }
void on_trans_ended(TransCallbackFn fn, void* data) { push(curr_ctl()->on_ended, fn, data); }

void do_all_on_cmd_ok(TransCtl* ctl) {
  run(ctl->on_cmd_ok, true);
  run(ctl->on_cmd_end, true);
  TransCallback* delayed = ctl->on_idx_delay;
  ctl->on_cmd_ok = ctl->on_cmd_err = ctl->on_cmd_end = ctl->on_idx_delay = nullptr;
  // Handed over oldest first, so that the commit runs them newest first as
  // registered: a later callback may cancel an earlier one of the same index
  // entry (bitmap index clearings).
  TransCallback* oldest_first = nullptr;
  while (delayed) {
    TransCallback* next = delayed->next;
    delayed->next = oldest_first;
    oldest_first = delayed;
    delayed = next;
  }
  for (TransCallback* c = oldest_first; c; c = c->next) {
    push(curr_ctl()->on_commit, c->fn, c->data);
    curr_ctl()->on_commit->idx_level = ctl->sp_num;
  }
}

void do_inner_on_cmd_ok(TransCtl* ctl) {
  run(ctl->on_cmd_ok, true);
  run(ctl->on_cmd_end, true);
  ctl->on_cmd_ok = ctl->on_cmd_err = ctl->on_cmd_end = nullptr;
}

void drop_idx_delays_from(TransCtl* ctl, int level) {
  for (TransCallback** at = &ctl->on_commit; *at;) {
    if ((*at)->idx_level >= level)
      *at = (*at)->next;
    else
      at = &(*at)->next;
  }
}

void do_all_on_cmd_err() {
  Thd* thd = curr_thd();
  TransCtl* ctl = thd ? thd->curr_trans : nullptr;
  if (!ctl) return;
  run(ctl->on_cmd_err, false);
  run(ctl->on_cmd_end, false);
  ctl->on_cmd_ok = ctl->on_cmd_err = ctl->on_cmd_end = ctl->on_idx_delay = nullptr;
}

void do_all_on_commit(TransCtl* ctl) {
  for (TransCallback* c = ctl->on_commit; c; c = c->next) {
    if (!c->fn) continue;
    try {
      c->fn(c->data, true);
    } catch (QVEx& e) {
      if (e.level != ERR_ABORT || !ctl->commit_err_seen) {
        if (e.level == ERR_ABORT) ctl->commit_err_seen = 1;
        reg_sys_trace("TRANS_COMMIT", "on_commit err_no:%d,err_level:%d,r_nid:%d,r_tid:%ld,l_tid:%ld", e.err_no,
                      e.level, ctl->root_node, static_cast<long>(ctl->root_id), static_cast<long>(ctl->id));
      }
    }
  }
  ctl->commit_err_seen = 0;
  ctl->on_commit = ctl->on_abort = nullptr;
  ctl->done_del_idx = 0;
}

int wait_sync_finish(TransCtl* ctl) {
  // Plain mirror changes ask for no answer: their nodes are drained.
  drain_plain_sync(ctl);
  trans_op_lock_of(ctl).lock();
  int r = 0;
  bool aborted = false;
  if (ctl->done_sync < ctl->want_sync) {
    if (ctl->proxy_dead) {
      trans_op_lock_of(ctl).unlock();
      printf("Cancel sync wait(trans_id=%ld)\r\n", static_cast<long>(ctl->id));
      r = err::NODE_FAILED;
      trans_op_lock_of(ctl).lock();
    } else {
      Thd* thd = curr_thd();
      ctl->sync_waiter = thd;
      set_wait_state(thd, WAIT_SYNC_ACK);
      trans_op_lock_of(ctl).unlock();
      sleep_until(thd, WAIT_SYNC_ACK);
      trans_op_lock_of(ctl).lock();
      r = ctl->ack_err;
      ctl->ack_err = 0;
      int code = thd->intr_code;
      thd->intr_code = 0;
      aborted = code == 101;
    }
  }
  ctl->want_sync = ctl->done_sync = 0;
  trans_op_lock_of(ctl).unlock();
  if (aborted) qv_raise(ERR_ABORT, 1);
  return r;
}

DBC* session_of(TransCtl* ctl) {
  Thd* thd = curr_thd();
  if (!thd || !thd->dbc) return nullptr;
  TransCtl* own = dbc_trans(thd->dbc);
  if (!own) return thd->dbc;
  for (int depth = 0; own && depth < 1024; own = own->inner, depth++)
    if (own == ctl) return thd->dbc;
  return nullptr;
}

namespace {

// The commit; rolled_back: the end of an abort, whose rollback left nothing
// a dead participant could have lost.
void end_trans(TransCtl* ctl, bool rolled_back) {
  Thd* thd = curr_thd();
  if (!ctl) ctl = thd->curr_trans;
  if (!ctl->active) {
    ctl->cmd_no = 0;
    ctl->on_commit = ctl->on_abort = ctl->on_check = ctl->on_ended = nullptr;
    return;
  }
  if (wait_sync_finish(ctl) != 0) qv_raise(ERR_ERROR, err::NODE_FAILED);
  // What the transaction changed on a node that died is gone with it: the
  // transaction may only roll back.
  if (!rolled_back && rtrans_lost_participant(ctl)) qv_raise(ERR_ERROR, err::NODE_FAILED);
  // The session's settings and temporary tables are the session's whose
  // transaction this is: a kill that ends another session's transaction
  // leaves the killer's own alone.
  DBC* conn = session_of(ctl);
  // A commit while a new database is made is answered to nobody: a crash
  // makes the database again, and its end syncs everything.
  bool sync = conn && dbc_sync_commit(conn) && !making_new_db();
  // Index entries that no other transaction may read any more go first:
  // a crash between the row-count records and the commit record must find
  // that span as short as it was.
  if (ctl == thd->curr_trans) purge_btidx_entries(ctl->id, oldest_trans_but);
  btidx_commit_begin();
  do_all_on_cmd_ok(ctl);
  run(ctl->on_check, true);
  ctl->on_check = nullptr;
  do_all_on_commit(ctl);
  apply_row_nums(ctl);
  if (conn && g_truncate_trans_temp_tables) g_truncate_trans_temp_tables(conn);
  {
    // The participants commit while the own record is written; the end
    // waits for their answers (durable ones once their records are).
    RTransCtls ctls(ctl, RT_COMMIT, sync ? 1 : 0);
    // A transaction that logged nothing but its begin and command marks
    // changed nothing a crash could lose: its commit need not reach the disk
    // before the reply.
    if (!ctl->read_only) xlog_reg_trans_commit(ctl, sync && ctl->last_xpos != ctl->quiet_xend);
    // The log servers hand the captured changes to their writers once the
    // commit is on record (the participants' answers may still be on their
    // way: the root's record decides). The end of an abort sent its
    // rollback already.
    if (!rolled_back) modi_commit_send(ctl);
  }
  // The reply waits for each live log server's answer.
  if (!rolled_back) modi_commit_wait(ctl);
  end_count_span(ctl);
  inactive_trans(ctl);
  btidx_commit_ended();
  free_trans_locks(ctl);
  if (rolled_back) ctl->on_ended = nullptr;
  else run_ended(ctl);
  reset_trans_ctl(ctl);
}

}  // namespace

void commit_trans(TransCtl* ctl) { end_trans(ctl, false); }

int commit_proxy_trans(TransCtl* ctl, ProxyCommit how) {
  if (!ctl->active) {
    ctl->cmd_no = 0;
    ctl->on_commit = ctl->on_abort = ctl->on_check = ctl->on_ended = nullptr;
    return 1;
  }
  btidx_commit_begin();
  do_all_on_cmd_ok(ctl);
  run(ctl->on_check, true);
  ctl->on_check = nullptr;
  do_all_on_commit(ctl);
  apply_row_nums(ctl);
  modi_trans_ctl(ctl, 1, 0);
  if (!ctl->read_only && how == ProxyCommit::queued) {
    bind_trans(curr_thd()->own_trans);
    // The span ends with the block's reset, once the record is written.
    xlog_reg_rtrans_commit(ctl, true);
    return 0;
  }
  if (!ctl->read_only) xlog_reg_trans_commit(ctl, how == ProxyCommit::written_here);
  end_count_span(ctl);
  inactive_trans(ctl);
  btidx_commit_ended();
  free_trans_locks(ctl);
  run_ended(ctl);
  reset_trans_ctl(ctl);
  return 1;
}

void abort_trans(TransCtl* ctl) {
  if (!ctl) ctl = curr_ctl();
  // Autonomous levels pushed on ctl are unwound newest first, each rolled
  // back. The transactions ctl suspends (when it is a level itself) are the
  // caller's: they go on with their work untouched.
  bool below_current = false;
  for (TransCtl* t = curr_ctl(); t; t = t->outer)
    if (t == ctl) {
      below_current = true;
      break;
    }
  while (below_current && curr_ctl() != ctl) {
    rollback_trans(curr_ctl());
    if (!pop_autonomous_trans()) break;
  }
  rollback_trans(ctl);
  end_trans(ctl, true);
}

int redo_set_row_num(XItem* item) {
  const auto* rec = reinterpret_cast<const XSetRowNum*>(item);
  uint32_t no = rec->store_no;
  int32_t rows = rec->row_num;
  if (Store* s = get_store(no)) {
    s->row_num = static_cast<uint32_t>(rows);
    save_store_ctl(s, false, false);
  }
  return 1;
}

void undo_row_num_change(uint64_t tid, uint32_t store_no, int64_t change) {
  Store* s = is_tmp_store(store_no) ? nullptr : get_store(store_no);
  if (!s || change == 0) return;
  MutexGuard g(store_op_mutex(store_no));
  int64_t rows = static_cast<int64_t>(s->row_num) - change;
  // The count logged with the changes held them; a store emptied since
  // counts from nothing.
  if (rows < 0) rows = 0;
  int64_t back = static_cast<int64_t>(s->row_num) - rows;
  s->row_num = static_cast<uint32_t>(rows);
  XSetRowNum rec{};
  rec.h.type = XT_SET_ROW_NUM;
  rec.tid = tid;
  rec.store_no = store_no;
  rec.row_num = static_cast<int32_t>(rows);
  rec.change = static_cast<int32_t>(-back);
  uint64_t pos = reg_redo_item(&rec, sizeof rec);
  save_store_ctl1(s, pos, false);
}
