// Commands, savepoints and rollback of the current transaction. A root with
// participants on other nodes sends them the same control (savepoint,
// rollback, rollback to a savepoint, of a command) before it does its own
// part and waits for their answers after it. Change-capture servers are not
// built yet.
#include "trans/command.h"

#include <cstring>

#include "server/config.h"
#include "text/str_util.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "server/thd.h"
#include "storage/heap_deps.h"
#include "storage/store.h"
#include "trans/commit.h"
#include "trans/trans_deps.h"
#include "trans/trans_proxy.h"
#include "trans/trans_row_num.h"
#include "trans/transaction.h"
#include "trans/undo_log.h"

namespace {

TransCtl* curr_ctl() {
  Thd* thd = curr_thd();
  return thd ? thd->curr_trans : nullptr;
}

uint64_t write_marker(TransCtl* ctl, int16_t type, int32_t no) {
  UndoItem it{};
  it.type = type;
  it.cmd_no = no;
  MutexGuard g(trans_op_mutex(ctl));
  return write_trans_undo(ctl, &it, UNDO_ITEM_HEAD);
}

bool same_name(const char* a, const char* b) { return g_cata_caps ? astricmp(a, b) == 0 : strcmp(a, b) == 0; }

char*& sp_name_at(TransCtl* ctl, int k) QV_REQUIRES(trans_op_lock_of(ctl)) {
  if (k >= ctl->sp_cap) {
    int n = (k / 256 + 1) * 256;
    auto** a = static_cast<char**>(mc_alloc0(&ctl->mem.head, sizeof(char*) * n));
    if (ctl->sp_names) {
      memcpy(a, ctl->sp_names, sizeof(char*) * ctl->sp_cap);
      mc_free(ctl->sp_names);
    }
    ctl->sp_names = a;
    ctl->sp_cap = n;
  }
  return ctl->sp_names[k];
}

void drop_names_above(TransCtl* ctl, int k, int end) QV_REQUIRES(trans_op_lock_of(ctl)) {
  for (int i = k + 1; i <= end && i < ctl->sp_cap; ++i) {
    if (ctl->sp_names[i]) mc_free(ctl->sp_names[i]);
    ctl->sp_names[i] = nullptr;
  }
}

void clear_levels_from(TransCtl* ctl, int k, int end) {
  for (TransRowNum* e = ctl->row_nums; e; e = e->next) {
    e->ins_pending = e->del_pending = 0;
    for (int i = k; i <= end; ++i) {
      if (i < e->ins_cap) e->ins_by_level[i] = 0;
      if (i < e->del_cap) e->del_by_level[i] = 0;
    }
  }
}

// The list `newer` followed by `older`.
TransCallback* splice(TransCallback* newer, TransCallback* older) {
  if (!newer) return older;
  TransCallback* last = newer;
  while (last->next) last = last->next;
  last->next = older;
  return newer;
}

}  // namespace

uint64_t undo_reg_cmd_begin(TransCtl* ctl) {
  return write_marker(ctl, UT_CMD_BEGIN, static_cast<int32_t>(ctl->cmd_no));
}
uint64_t undo_reg_savepoint(TransCtl* ctl) {
  return write_marker(ctl, UT_SAVEPOINT, static_cast<int16_t>(ctl->sp_num));
}

void begin_command(bool ro) {
  TransCtl* ctl = curr_ctl();
  if (!ctl->active) {
    // Refused before the transaction begins, so nothing is logged.
    if (!ro && (ctl->iso_level == ISO_READ_ONLY || ctl->ro_trans)) qv_raise(ERR_ERROR, err::RO_TRANS);
    begin_trans(ro, false);
    if (ro) {
      ctl->cmd_read_only = 1;
      ctl->in_cmd = 1;
      return;
    }
  } else {
    if (ctl->iso_level <= ISO_READ_COMMITTED) {
      ctl->cmd_read_only = ro;
      if (!ro && (ctl->iso_level == ISO_READ_ONLY || ctl->ro_trans)) qv_raise(ERR_ERROR, err::RO_TRANS);
    } else {
      ro = false;
      ctl->cmd_read_only = 0;
      if (ctl->ro_trans) qv_raise(ERR_ERROR, err::RO_TRANS);
    }
    if (ctl->read_only && !ro) begin_trans(false, false);  // row-lock id X and record 79
    ctl->cmd_time = get_sys_time();
    if (ro) {
      ctl->in_cmd = 1;
      return;
    }
  }
  ctl->cmd_read_only = 0;
  bool quiet = ctl->last_xpos == ctl->quiet_xend;
  undo_reg_cmd_begin(ctl);
  if (quiet) ctl->quiet_xend = ctl->last_xpos;
  ctl->in_cmd = 1;
}

void end_command() {
  TransCtl* ctl = curr_ctl();
  Thd* thd = curr_thd();
  if (wait_sync_finish(ctl) != 0) {
    rollback_cmd(ctl->cmd_no);
    ctl->proxy_dead = 0;
    qv_raise(ERR_ERROR, err::NODE_FAILED);
  }
  // A participant died: its part of the transaction is lost, so every
  // statement fails until the transaction is rolled back.
  if (rtrans_lost_participant(ctl)) {
    rollback_cmd(ctl->cmd_no);
    qv_raise(ERR_ERROR, err::NODE_FAILED);
  }
  if (ctl->cmd_depth > 0) {
    // The statement around this one commits, folds and fails for it.
    do_inner_on_cmd_ok(ctl);
    ctl->in_cmd = 0;
    return;
  }
  do_all_on_cmd_ok(ctl);
  ctl->in_cmd = 0;
  if (thd->dbc) {
    thd->plan_root = nullptr;
    if (ctl->implicit && dbc_auto_commit(thd->dbc)) {
      commit_trans(ctl);
      return;
    }
  }
  fold_row_nums(ctl);
}

void rollback_cmd(uint32_t cmd) {
  TransCtl* ctl = curr_ctl();
  do_all_on_cmd_err();
  if (ctl->active && !ctl->cmd_read_only) {
    wait_sync_finish(ctl);
    RTransCtls ctls(ctl, RT_ROLLBACK_CMD, static_cast<int>(cmd));
    modi_trans_ctl(ctl, 5, static_cast<int>(cmd));
    undo_cmd(ctl, cmd);
  }
  if (cmd == ctl->cmd_no) {
    // Rows inserted by a failed command count as inserted and deleted.
    for (TransRowNum* e = ctl->row_nums; e; e = e->next) {
      if (e->ins_pending > 0) {
        row_num_at(ctl, e->ins_by_level, e->ins_cap, ctl->sp_num) += e->ins_pending;
        row_num_at(ctl, e->del_by_level, e->del_cap, ctl->sp_num) += e->ins_pending;
      }
      e->ins_pending = e->del_pending = 0;
    }
  }
}

InnerCmdScope::InnerCmdScope() : ctl_(curr_ctl()) {
  TransCtl* ctl = ctl_;
  trans_id_ = ctl->active ? ctl->id : 0;
  cmd_no_ = ctl->cmd_no;
  depth_ = ctl->cmd_depth;
  in_cmd_ = ctl->in_cmd;
  cmd_read_only_ = ctl->cmd_read_only;
  on_ok_ = ctl->on_cmd_ok;
  on_err_ = ctl->on_cmd_err;
  on_end_ = ctl->on_cmd_end;
  on_idx_ = ctl->on_idx_delay;
  ctl->on_cmd_ok = ctl->on_cmd_err = ctl->on_cmd_end = ctl->on_idx_delay = nullptr;
  // The outer statement's counts wait aside: a failed inner statement turns
  // only its own inserts into deletes.
  for (TransRowNum* e = ctl->row_nums; e; e = e->next) {
    if (e->ins_pending || e->del_pending) pending_.push_back({e, e->ins_pending, e->del_pending});
    e->ins_pending = e->del_pending = 0;
  }
  ++ctl->cmd_depth;
  // Siblings may share a number: each undoes back to its own start marker.
  ++ctl->cmd_no;
  ctl->in_cmd = 0;
}

InnerCmdScope::~InnerCmdScope() {
  if (!left_) restore();
}

void InnerCmdScope::leave(bool ok, int err_level) {
  left_ = true;
  TransCtl* ctl = ctl_;
  try {
    // A level above ERR_ERROR ends the transaction or the session: their
    // undo covers the inner statement.
    if (!ok && err_level > ERR_ERROR) do_all_on_cmd_err();
    else if (!ok && ctl->in_cmd && !ctl->cmd_read_only && curr_ctl() == ctl) rollback_cmd(ctl->cmd_no);
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

void InnerCmdScope::restore() {
  TransCtl* ctl = ctl_;
  ctl->cmd_no = cmd_no_;
  ctl->cmd_depth = depth_;
  ctl->in_cmd = in_cmd_;
  ctl->cmd_read_only = cmd_read_only_;
  // A transaction ended inside (a committing statement) took the outer
  // statement's callbacks and counts with it.
  if (!ctl->active || ctl->id != trans_id_) return;
  // What the inner statement left registered (its deferred index changes;
  // all of it when it ended without its own end or undo) goes on, newest
  // first, with the outer statement's.
  ctl->on_cmd_ok = splice(ctl->on_cmd_ok, on_ok_);
  ctl->on_cmd_err = splice(ctl->on_cmd_err, on_err_);
  ctl->on_cmd_end = splice(ctl->on_cmd_end, on_end_);
  ctl->on_idx_delay = splice(ctl->on_idx_delay, on_idx_);
  for (const Pending& p : pending_) {
    p.rows->ins_pending += p.ins;
    p.rows->del_pending += p.del;
  }
}

void create_savepoint(const char* name) {
  TransCtl* ctl = curr_ctl();
  if (!ctl->active) begin_trans(true, false);
  if (ctl->sp_num >= SP_LEVEL_MAX) qv_raise(ERR_ERROR, err::TRAN_LEVEL_MAX, SP_LEVEL_MAX + 1);
  {
    MutexGuard g(trans_op_lock_of(ctl));
    for (int k = 1; k <= ctl->sp_num && k < ctl->sp_cap; ++k) {
      if (ctl->sp_names[k] && same_name(ctl->sp_names[k], name)) {
        mc_free(ctl->sp_names[k]);
        ctl->sp_names[k] = nullptr;
      }
    }
  }
  fold_row_nums(ctl);
  ctl->sp_num += 1;
  size_t len = strlen(name);
  if (len > SP_NAME_MAX) qv_raise(ERR_ERROR, err::LONG_LABEL);
  char* copy = nullptr;
  if (len) {
    copy = static_cast<char*>(mc_alloc0(&ctl->mem.head, len + 2));
    memcpy(copy, name, len);
  }
  {
    MutexGuard g(trans_op_lock_of(ctl));
    sp_name_at(ctl, ctl->sp_num) = copy;
  }
  undo_reg_savepoint(ctl);
  RTransCtls(ctl, RT_SAVEPOINT, ctl->sp_num).wait();
}

void rollback_trans_to(const char* name) {
  TransCtl* ctl = curr_ctl();
  if (!ctl) return;
  do_all_on_cmd_err();
  int k = 1;
  {
    MutexGuard g(trans_op_lock_of(ctl));
    for (; k <= ctl->sp_num && k < ctl->sp_cap; ++k)
      if (ctl->sp_names[k] && same_name(ctl->sp_names[k], name)) break;
  }
  if (ctl->sp_num < 1 || k > ctl->sp_num || k >= ctl->sp_cap) {
    qv_notice(err::SP_NO_DEF, name);
    return;
  }
  wait_sync_finish(ctl);
  RTransCtls ctls(ctl, RT_ROLLBACK_TO, k);
  modi_trans_ctl(ctl, 4, k);
  int end = ctl->sp_num;
  ctl->sp_num = k;
  undo_trans_to(ctl, k);
  drop_idx_delays_from(ctl, k);
  {
    MutexGuard g(trans_op_lock_of(ctl));
    drop_names_above(ctl, k, end);
  }
  ctls.wait();
  clear_levels_from(ctl, k, end);
}

void rollback_trans_to(int level) {
  TransCtl* ctl = curr_ctl();
  if (!ctl) return;
  wait_sync_finish(ctl);
  RTransCtls ctls(ctl, RT_ROLLBACK_TO, level);
  modi_trans_ctl(ctl, 4, level < 1 ? 0 : level);
  do_all_on_cmd_err();
  int end = ctl->sp_num;
  if (level < 1) {
    undo_trans(ctl);
    if (ctl->undo) reset_undo_log(ctl->undo);
    level = 0;
  } else {
    undo_trans_to(ctl, level);
  }
  drop_idx_delays_from(ctl, level);
  ctl->sp_num = level;
  {
    MutexGuard g(trans_op_lock_of(ctl));
    drop_names_above(ctl, level, end);
  }
  clear_levels_from(ctl, level, end);
}

void rollback_trans(TransCtl* ctl) {
  if (!ctl) ctl = curr_ctl();
  if (!ctl || !ctl->active || ctl->read_only) return;
  wait_sync_finish(ctl);
  RTransCtls ctls(ctl, RT_ROLLBACK, 0);
  modi_trans_ctl(ctl, 3, 0);
  do_all_on_cmd_err();
  TransCtl* cur = curr_ctl();
  for (TransCallback* c = cur->on_abort; c; c = c->next)
    if (c->fn) c->fn(c->data, false);
  cur->on_abort = cur->on_commit = cur->on_check = nullptr;
  cur->idx_pending = nullptr;
  undo_trans(ctl);
  ctl->modify_count = 0;
  if (ctl->undo) {
    delay_drop_undo(ctl->undo);
    ctl->undo = nullptr;
  }
  for (TransRowNum* e = ctl->row_nums; e; e = e->next) {
    int64_t n = e->ins_pending + e->del_pending;
    for (int i = 0; i <= ctl->sp_num; ++i) {
      if (i < e->ins_cap) n += e->ins_by_level[i];
      if (i < e->del_cap) n += e->del_by_level[i];
    }
    e->ins_pending = e->del_pending = 0;
    pthread_mutex_t* sm = store_op_mutex(e->store->store_no);
    pthread_mutex_lock(sm);
    e->store->del_num += static_cast<uint32_t>(n);
    pthread_mutex_unlock(sm);
  }
  DBC* conn = session_of(ctl);
  if (conn && g_truncate_trans_temp_tables) g_truncate_trans_temp_tables(conn);
  ctl->proxy_dead = 0;
  ctl->row_nums = nullptr;
}
