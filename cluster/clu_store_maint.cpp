#include "cluster/clu_store_maint.h"

#include <chrono>
#include <cstdlib>
#include <vector>
#include <thread>

#include "cluster/clu_balance.h"
#include "cluster/clu_detect.h"
#include "cluster/clu_gstore_calls.h"
#include "cluster/clu_member.h"
#include "cluster/clu_msg.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/error.h"
#include "server/mutex_guard.h"
#include "server/task_pool.h"
#include "server/thd.h"
#include "server/thread.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/remote_call.h"
#include "storage/store_drop.h"
#include "trans/lock_mgr.h"

std::atomic<int32_t> store_maint_ctl{0};
std::atomic<int32_t> store_maint_state{0};

namespace {

constexpr int kNapMs = 100, kNapsPerWait = 100;  // waits of about 10 s
// A wait checks about every second whether a pass is due.
constexpr int kNapsPerCheck = 10;

bool stop_asked() { return store_maint_ctl.load() != 0; }

void nap_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Up to 10 s in 100 ms steps, cut short about every second once wake() says
// so; false when a stop came.
template <class Wake>
bool wait_cycle(Wake wake) {
  for (int i = 0; i < kNapsPerWait && !stop_asked(); i++) {
    nap_ms(kNapMs);
    if (i % kNapsPerCheck == kNapsPerCheck - 1 && wake()) break;
  }
  return !stop_asked();
}

// Only the serving master of a cluster repairs, and only once started.
bool repairs_here() {
  uint16_t me = my_node_id();
  return max_node_num > 1 && sys_state == 1 && my_proc_stage.load() >= 2 &&
         (clu_nodes[me].flags & (NODE_MASTER | NODE_SPARE)) == NODE_MASTER;
}

// An invalid copy below the copy count: the record may need a repair (the
// repair itself decides under its locks).
bool has_invalid_copy(const GStore& r) {
  for (int i = 0; i < gsto_copy_num(r) && i < 3; i++)
    if (gsto_copy_state(r, i) == GCPY_INVALID) return true;
  return false;
}

bool pass_must_end() { return stop_asked() || space_error_msg_num.load() > 0 || deading_num > 0; }

// A pass may rebuild a copy of r now: one below the copy count is invalid
// on a live node or on none, and the major copy is on a live node.
bool repairable_now(const GStore& r) {
  int major = -1;
  bool fix = false;
  for (int i = 0; i < gsto_copy_num(r) && i < 3; i++) {
    int st = gsto_copy_state(r, i);
    if (st == GCPY_MAJOR) major = i;
    fix |= st == GCPY_INVALID && (!r.node_id[i] || node_alive(r.node_id[i]));
  }
  return fix && major >= 0 && r.node_id[major] && node_alive(r.node_id[major]);
}

void release_thd_locks(Thd* thd) {
  if (thd && thd->own_trans) free_trans_locks(thd->own_trans);
}

}  // namespace

int process_gstore_dup() {
  int served = 0;
  uint16_t me = my_node_id();
  for (uint32_t n; !stop_asked() && (n = take_gstore_dup_req()) != 0; served++) {
    try {
      clu::rfc_build_gstore_dup(n, me);
    } catch (QVEx&) {
      // Dropped: the reader asks again on its next scan.
    }
  }
  return served;
}

bool repair_due(const RepairPace& p, int now) { return now > p.left; }

bool repair_paced(RepairPace& p, int before, int after) {
  if (repair_due(p, before)) p.quick = REPAIR_QUICK_PASSES;
  p.quick = after == 0 ? 0 : after < before ? REPAIR_QUICK_PASSES : p.quick - 1;
  p.left = after;
  return p.quick > 0;
}

namespace {

// Calls fn(number, copy of the record) for each record in use of the groups
// this node serves, each read under its table's lock; fn answers false to
// end the walk.
template <class Fn>
void walk_served_gstores(Fn fn) {
  for (int g = 1; g <= gsto_grp_num(); g++) {
    GStoreTab* t = gstore_tab(g);
    if (!t || serving_master(g) != my_node_id()) continue;
    for (uint32_t i = 0; i < t->page_num * GSTO_PAGE; i++) {
      GStore r{};
      bool used;
      {
        RwLockGuard rd(&t->lock, RwLockGuard::READ);
        GStore* s = cache_get_gstore(g, i);
        used = s && gsto_in_use(*s);
        if (used) r = *s;
      }
      if (used && !fn(gsto_number(g, i, gsto_grp_num()), r)) return;
    }
  }
}

}  // namespace

int repairable_gstores() {
  int n = 0;
  walk_served_gstores([&](uint32_t, const GStore& r) {
    n += repairable_now(r);
    return true;
  });
  return n;
}

int repair_served_gstores() {
  int copied = 0;
  walk_served_gstores([&](uint32_t n, const GStore& r) {
    if (pass_must_end()) return false;
    if (!has_invalid_copy(r)) return true;
    bool sent = false;
    try {
      sent = sys_repair_gstore(n);
    } catch (QVEx&) {
      // Traced where raised; the copy stays invalid and is tried next cycle.
    }
    if (!sent) return true;
    copied++;
    if (g_store_maint_span > 0) nap_ms(g_store_maint_span);
    return true;
  });
  return copied;
}

std::atomic<bool> b_migrating{false};

namespace {

uint32_t clock_seed() { return static_cast<uint32_t>(rand()); }

// The alive store servers and their figures, refreshed.
std::vector<NodeFig> store_server_figs() {
  get_nodes_load();
  std::vector<NodeFig> figs;
  for (int n = 1; n <= clu_node_num && n <= MAX_NODE_ID; n++) {
    const CluNode& c = clu_nodes[n];
    if (c.node_id == 0 || !(c.flags & NODE_STORE) || !node_alive(static_cast<uint16_t>(n))) continue;
    figs.push_back(NodeFig{static_cast<uint16_t>(n), c.weight, static_cast<int32_t>(c.load[0]),
                           static_cast<int32_t>(c.load[1])});
  }
  return figs;
}

bool balance_must_end() { return pass_must_end() || !g_enable_store_migrate; }

}  // namespace

int migrate_gstores() {
  int served = 0;
  for (int g = 1; g <= gsto_grp_num(); g++) served += serving_master(g) == my_node_id();
  if (served == 0) return 0;
  srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  BalancePlan plan = plan_balance(store_server_figs(), served, gsto_grp_num(), clock_seed);
  if (!plan.out_of_balance || nothing_to_move(plan)) return 0;
  int moved = 0;
  Thd* thd = curr_thd();
  for (int g = 1; g <= gsto_grp_num(); g++) {
    GStoreTab* t = gstore_tab(g);
    if (!t || serving_master(g) != my_node_id()) continue;
    for (uint32_t i = GSTO_FIXED_END; i < t->page_num * GSTO_PAGE; i++) {
      if (balance_must_end()) return moved;
      release_thd_locks(thd);
      bool used;
      {
        RwLockGuard rd(&t->lock, RwLockGuard::READ);
        GStore* s = cache_get_gstore(g, i);
        used = s && gsto_in_use(*s);
      }
      if (!used) continue;
      with_gstore_locked(gsto_number(g, i, gsto_grp_num()), [&](GStore& r) {
        for (int c = 0; c < gsto_copy_num(r) && c < 3; c++) {
          if (!copy_moves(plan, r, c)) continue;
          uint16_t from = r.node_id[c], to = pick_target(plan, r, c);
          bool major = gsto_copy_state(r, c) == GCPY_MAJOR;
          if (!to || sys_migrate_gstore(r, c, to) != 0) continue;
          copy_moved(plan, from, to, major);
          moved++;
          if (g_store_maint_span > 0) nap_ms(g_store_maint_span);
        }
      });
    }
  }
  return moved;
}

namespace {

void migrate_task(void*) {
  struct Done {
    ~Done() { b_migrating = false; }
  } done;
  try {
    migrate_gstores();
  } catch (QVEx&) {
    // Ends the task; the next cycle plans anew.
  }
  release_thd_locks(curr_thd());
}

// After a cycle's wait: the balancing task queued when it is on and none
// is queued or running.
void queue_migration() {
  if (!g_enable_store_migrate || b_migrating.exchange(true)) return;
  try {
    add_task(TASK_STORE_MIGRATE, nullptr, TASK_PRIO_HEAD);
  } catch (QVEx&) {
    b_migrating = false;
  }
}

}  // namespace

// No pass runs while a death is settled: its switch is about to change the
// records, and copies whose major is on the dying node cannot be rebuilt.
// Passes otherwise come at the pace of RepairPace.
void store_maint_daem(Thd* thd) {
  RepairPace pace;
  bool quick = false;
  auto due = [&] { return repairs_here() && deading_num <= 0 && repair_due(pace, repairable_gstores()); };
  for (;;) {
    store_maint_state = 2;
    if (!(quick ? wait_cycle([] { return true; }) : wait_cycle(due))) break;
    store_maint_state = 1;
    try {
      drop_delay_stores(false);
    } catch (QVEx&) {
      // A drop that failed is tried again when due next.
    }
    process_gstore_dup();
    quick = false;
    if (repairs_here() && deading_num <= 0) {
      int before = repairable_gstores();
      repair_served_gstores();
      quick = repair_paced(pace, before, repairable_gstores());
      if (!quick) {
        if (!wait_cycle(due)) break;
        queue_migration();
      }
    } else {
      pace = RepairPace{};
    }
    release_thd_locks(thd);
    if (thd) thd->thd_mem.head.reset(&thd->thd_mem.head);
  }
  release_thd_locks(thd);
  store_maint_state = 2;
}

void stop_store_maint() {
  store_maint_ctl = 1;
  for (int waited = 0; (store_maint_state.load() == 1 || b_migrating.load()) && waited < STORE_MAINT_STOP_MS;
       waited += 10)
    nap_ms(10);
}

void register_store_maint() {
  set_boot_step("store maintenance thread", [] {
    set_thd_body(THD_STORE_MAINT, store_maint_daem);
    set_task_handler(TASK_STORE_MIGRATE, migrate_task);
    make_store_maint_thd();
  });
  set_exit_step("store maintenance and cluster barrier", stop_store_maint);
}
