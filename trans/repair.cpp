// Crash recovery: roll-forward with group checks and the type table, the
// table of unfinished transactions, and rollback from the undo heads or
// backward through the redo stream. Single node: the cluster's commit-mark
// exchange has no peers to ask.
#include "trans/repair.h"

#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "server/boot.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/buff_flush.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/redo_ctl.h"
#include "storage/remote_call.h"
#include "trans/commit.h"
#include "trans/redo_item.h"
#include "trans/redo_log.h"
#include "trans/trans_ctl.h"
#include "trans/trans_deps.h"
#include "trans/undo_log.h"
#include "trans/undo_space.h"

namespace {

constexpr size_t COMMITED_MAX = 10240;

std::vector<Trans> uncommit_tab;
std::vector<Trans> commited_ltab;
// Every transaction whose commit record the roll-forward met: its undo head
// may still name it (the head's reset can miss the crash), and it must not
// be rolled back from undo.
std::unordered_set<uint64_t> replayed_commits;
// The row-count changes (record 77) the roll-forward applied, summed by
// transaction and store: the rollback takes back those of the transactions
// that never committed (a crash between a commit's counts and its commit
// record), whose undo holds nothing of them.
std::unordered_map<uint64_t, std::map<uint32_t, int64_t>> replayed_row_nums;
std::vector<uint64_t> commited_mtab;  // guarded by cmt_tab_lock
pthread_mutex_t cmt_tab_lock = PTHREAD_MUTEX_INITIALIZER;
int64_t commited_num;
uint64_t max_repair_tid;
bool use_redo_repair, use_undo_repair, rolled_forward;
int64_t repair_stop_time;
uint64_t repair_stop_tid;
int64_t last_uncommit_num;

template <class T>
T at(const void* p, int off) {
  T v;
  memcpy(&v, static_cast<const uint8_t*>(p) + off, sizeof v);
  return v;
}

void out(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

Trans trans_of(const XItem* rec) {  // begin (79) and commit (80) records
  if (rec->type == XT_TRANS_BEGIN) {
    const auto* b = reinterpret_cast<const XTransBegin*>(rec);
    return Trans{static_cast<int16_t>(b->root_node), b->root_id, b->id};
  }
  const auto* c = reinterpret_cast<const XCommit*>(rec);
  return Trans{static_cast<int16_t>(c->root_node), c->root_id, c->id};
}

ptrdiff_t find_uncommit(uint64_t tid) {
  for (size_t i = 0; i < uncommit_tab.size(); ++i)
    if (uncommit_tab[i].id == tid) return static_cast<ptrdiff_t>(i);
  return -1;
}

void fatal_repair(const char* event, uint64_t pos, int type) {
  char xpos[24];
  snprintf(xpos, sizeof xpos, "%" PRIu64, pos);
  reg_sys_event(event, "", "", "XPOS=%s,XTYPE=%d", xpos, type);
}

// Rollback backward through the redo stream; stops quietly on errors.
void rollback_from_redo() {
  ScratchTrans st;
  uint64_t p = xlog_wrt_pos;
  try {
    while (!uncommit_tab.empty()) {
      XItem* rec = static_cast<XItem*>(read_x(-1, p));
      if (!rec) break;
      if (rec->type == XT_TRANS_BEGIN) {
        ptrdiff_t i = find_uncommit(trans_of(rec).id);
        if (i >= 0) {
          uncommit_tab.erase(uncommit_tab.begin() + i);
          // A commit record marks the rollback done for a later recovery.
          TransCtl c{};
          Trans t = trans_of(rec);
          c.root_node = static_cast<uint16_t>(t.root_node);
          c.root_id = t.root_id;
          c.id = t.id;
          xlog_reg_trans_commit(&c, false);
        }
      } else if (rec->type == XT_COMMIT) {
        ptrdiff_t i = find_uncommit(trans_of(rec).id);
        if (i >= 0) uncommit_tab.erase(uncommit_tab.begin() + i);
      } else if (rec->type >= XT_UNDO_ITEM_FIRST) {
        uint64_t tid = reinterpret_cast<const UndoItem*>(rec)->tid;
        if (find_uncommit(tid) >= 0) {
          st.ctl->id = tid;
          do_undo_item(reinterpret_cast<UndoItem*>(rec));
        }
      }
      mc_free(rec);
    }
  } catch (QVEx1&) {
    FreeAllRs(st.thd);
  }
}

}  // namespace

int do_redo_item(XItem* rec) {
  int type = rec->type;
  if (type == XT_TRANS_BEGIN) {
    Trans t = trans_of(rec);
    max_repair_tid = std::max(max_repair_tid, t.id);
    if (find_uncommit(t.id) < 0) uncommit_tab.push_back(t);
    return 1;
  }
  if (type == XT_COMMIT) {
    replayed_commits.insert(trans_of(rec).id);
    replayed_row_nums.erase(trans_of(rec).id);
    ptrdiff_t i = find_uncommit(trans_of(rec).id);
    if (i >= 0) {
      if (commited_ltab.size() < COMMITED_MAX) commited_ltab.push_back(uncommit_tab[i]);
      else commited_ltab[commited_num % COMMITED_MAX] = uncommit_tab[i];
      ++commited_num;
      uncommit_tab.erase(uncommit_tab.begin() + i);
    }
    return 1;
  }
  if (type == XT_SET_ROW_NUM) {
    const auto* r = reinterpret_cast<const XSetRowNum*>(rec);
    replayed_row_nums[r->tid][r->store_no] += r->change;
  }
  if ((type >= 86 && type <= 91) || type == 93 || type == 94) use_undo_repair = true;
  if (type >= XT_UNDO_ITEM_FIRST && type <= XT_UNDO_ITEM_LAST) {
    use_redo_repair = true;
    return 1;
  }
  RedoApply fn = redo_applier(type);
  if (!fn) return 1;
  return fn(rec);
}

void xlog_rollforward(int64_t stop_time, uint64_t stop_tid) {
  Thd* thd = curr_thd();
  sys_state = 5;
  rolled_forward = true;
  uint64_t p = xlog_wrt_pos;
  out("Repairing database...\r");
  out("Rollforward repairing...\r");
  reg_sys_event("REPAIR", "SYSTEM", "", "Repairing system");
  uint64_t c = p;
  for (;;) {
    c = p;
    XItem* rec = static_cast<XItem*>(read_x(1, p));
    if (!rec) break;
    if (rec->type == XT_TRANS_BEGIN &&
        ((stop_time > 0 && stop_time <= reinterpret_cast<const XTransBegin*>(rec)->begin_us) || (stop_tid != 0 && stop_tid < trans_of(rec).id))) {
      mc_free(rec);
      break;
    }
    if (rec->type == XT_GROUP_HEAD) {
      // The whole group is checked before any member is applied.
      const auto* head = reinterpret_cast<const XGroupMark*>(rec);
      uint32_t total = head->total, gid = head->group_id;
      uint64_t t = p + total;
      XItem* tail = static_cast<XItem*>(read_x(1, t));
      const auto* mark = reinterpret_cast<const XGroupMark*>(tail);
      bool whole = tail && tail->type == XT_GROUP_TAIL && mark->group_id == gid && mark->total == total;
      if (tail) mc_free(tail);
      mc_free(rec);
      if (!whole) break;
      continue;  // members follow as ordinary records, then the tail
    }
    int done;
    try {
      done = do_redo_item(rec);
    } catch (QVEx&) {
      if (thd) FreeAllRs(thd);
      fatal_repair("REPAIR_CRASH", c, rec->type);
      sys_exit(3);
      return;
    }
    if (!done) {
      fatal_repair("REPAIR_ERR", c, rec->type);
      if (g_exit_when_redo_err) {
        out("Redo record cannot be applied.\r\n");
        sys_exit(3);
      }
    }
    mc_free(rec);
  }
  // New records overwrite whatever could not be read.
  set_curr_xpos(c);
  check_all_spaces();
  flush_redo_log(0);
  if (static_cast<uint64_t>(get_trans_id_base()) <= max_repair_tid)
    save_trans_id_base(static_cast<int64_t>(max_repair_tid + 1));
  flush_all_buffs();
  for (const Trans& t : commited_ltab)
    if (t.root_node == static_cast<int16_t>(g_my_node_id)) set_mtrans_commit(t.id);
}

void xlog_rollback() {
  if ((!use_redo_repair && undo_sys_space != nullptr) || use_undo_repair) {
    reg_sys_trace("UndoMaint", "redo uncommit num %d", static_cast<int>(uncommit_tab.size()));
    uncommit_tab.clear();
    load_uncommited_trans(uncommit_tab);
    std::erase_if(uncommit_tab, [](const Trans& t) { return replayed_commits.count(t.id) != 0; });
    reg_sys_trace("UndoMaint", "undo uncommit num %d", static_cast<int>(uncommit_tab.size()));
    if (!uncommit_tab.empty()) use_undo_repair = true;
  }
  last_uncommit_num = static_cast<int64_t>(uncommit_tab.size());
  printf("%d transaction will be rollbacked.\r\n", static_cast<int>(uncommit_tab.size()));
  out("Rollback repairing...\r");
  if (!uncommit_tab.empty()) {
    save_trans_id_base(get_trans_id_base() + 1);
    // Logged before the rollback's own records, the undo heads' resets
    // among them: a crash after those finds the counts taken back.
    for (const Trans& t : uncommit_tab) {
      auto it = replayed_row_nums.find(t.id);
      if (it == replayed_row_nums.end()) continue;
      for (const auto& [store_no, change] : it->second) undo_row_num_change(t.id, store_no, change);
    }
    if (use_undo_repair) {
      int failed = undo_log_rollback(uncommit_tab);
      if (failed > 0) {
        // Nothing is saved: the redo start stays before the unfinished work
        // and the undo heads keep it, so uncommitted changes never become
        // permanent; an operator must look before the next start.
        reg_sys_event("REPAIR_ERR", "", "", "rollback of %d transaction(s) did not finish", failed);
        printf("Rollback of %d transaction(s) did not finish.\r\n", failed);
        fflush(stdout);
        sys_exit(3);
        return;
      }
    } else {
      rollback_from_redo();
    }
  }
  // The redo start moves past the rollback's records: the store counters
  // they raised are saved first, or a later start would stamp new changes
  // with LSNs that blocks already carry and skip them in its replay.
  save_dirty_stores();
  // Blocks that could not reach their files keep the start where it is: the
  // start fails, and the next one replays them again.
  if (!flush_all_buffs()) qv_raise(ERR_ERROR, err::CKPT_FAILED);
  flush_redo_log(0);
  ctl_set_redo_start(xlog_wrt_pos);
  save_ctl();
  clean_repair();
}

void set_mtrans_commit(uint64_t root_id) {
  pthread_mutex_lock(&cmt_tab_lock);
  if (std::find(commited_mtab.begin(), commited_mtab.end(), root_id) == commited_mtab.end())
    commited_mtab.push_back(root_id);
  pthread_mutex_unlock(&cmt_tab_lock);
}

int chk_mtrans_commit(uint64_t root_id) {
  pthread_mutex_lock(&cmt_tab_lock);
  int r = std::find(commited_mtab.begin(), commited_mtab.end(), root_id) != commited_mtab.end();
  pthread_mutex_unlock(&cmt_tab_lock);
  return r;
}

void remove_act_trans(uint64_t tid) {
  ptrdiff_t i = find_uncommit(tid);
  if (i >= 0) uncommit_tab.erase(uncommit_tab.begin() + i);
}

void clean_repair() {
  uncommit_tab.clear();
  commited_ltab.clear();
  replayed_commits.clear();
  replayed_row_nums.clear();
  pthread_mutex_lock(&cmt_tab_lock);
  commited_mtab.clear();
  pthread_mutex_unlock(&cmt_tab_lock);
  commited_num = 0;
}

void repair_database(int32_t run_state) {
  // Before the node joins its cluster: no lookup waits for a master.
  struct BarrierHold {
    BarrierHold() {
      hold_redo_barrier(true);
      repairing_alone = true;
    }
    ~BarrierHold() {
      repairing_alone = false;
      hold_redo_barrier(false);
    }
  } hold;
  rolled_forward = false;
  if (run_state >= 0 && run_state != 3) xlog_rollforward(repair_stop_time, repair_stop_tid);
  flush_redo_log(0);
  if (rolled_forward) xlog_rollback();
  clean_repair();
}

void set_repair_limits(int64_t stop_time, uint64_t stop_tid) {
  repair_stop_time = stop_time;
  repair_stop_tid = stop_tid;
}

int64_t repair_uncommit_num() { return last_uncommit_num; }
uint64_t get_max_repair_tid() { return max_repair_tid; }
