// The store maintenance thread, one on every node: every cycle it drops the
// local stores whose delayed drop is due, serves the duplicate requests of
// this node's readers and, on a node serving a master
// group of a cluster once it has started, repairs the global stores of its
// groups that lack valid copies (sys_repair_gstore), early and again within
// seconds while copies wait for a repair, and, when enabled, queues the
// balancing of copies over the store servers.
#pragma once

#include <atomic>
#include <cstdint>

struct Thd;

// 0: run; 1: stop requested.
extern std::atomic<int32_t> store_maint_ctl;
// 0: not started; 1: working; 2: idle or ended.
extern std::atomic<int32_t> store_maint_state;

// Body of the thread (type THD_STORE_MAINT); returns after a stop.
void store_maint_daem(Thd* thd);
// The pace of the repair passes. A pass comes early once more copies are
// repairable than the last one left (a node returned, a death was settled),
// and about a second after one that left repairable copies, while passes
// make progress and up to REPAIR_QUICK_PASSES in a row without (a node
// back but not yet taking copies): until its copies are rebuilt, a store
// is unreadable once the node of its major dies.
struct RepairPace {
  int left = 0;   // repairable copies the last pass left
  int quick = 0;  // passes still to come a second apart without progress
};
constexpr int REPAIR_QUICK_PASSES = 30;
// Whether a pass is due early with `now` copies repairable.
bool repair_due(const RepairPace& p, int now);
// Records a pass that found `before` repairable copies and left `after`;
// true when the next one comes after about a second.
bool repair_paced(RepairPace& p, int before, int after);
// The served global stores with an invalid copy a pass could rebuild now
// (its major copy on a live node, the copy on a live node or on none).
int repairable_gstores();
// One repair pass over the served groups; the number of global stores whose
// repair copied data. Ends early on a stop, a pending media-error notice or
// a death being settled.
int repair_served_gstores();
// Serves the queued duplicate requests of this node's readers: the serving
// master of each number's group builds the duplicate here. Errors are
// dropped; ends on a stop or an empty queue. The number of requests served.
int process_gstore_dup();
// Set while the balancing task is queued or running.
extern std::atomic<bool> b_migrating;
// The balancing pass (with enable_store_migrate, queued after a cycle):
// when the alive store servers are out of balance, copies of the served
// groups' global stores past the first 200 of each group move from the
// nodes above their share to those below it (sys_migrate_gstore). Ends on a
// stop, a pending media-error notice or the setting turned off. The number
// of copies moved.
int migrate_gstores();
// Asks the thread to stop and waits, in 10 ms sleeps and at most
// STORE_MAINT_STOP_MS, until it is no longer working and no balancing task
// runs.
constexpr int STORE_MAINT_STOP_MS = 120000;
void stop_store_maint();
// Installs the thread's start and stop in the start-up and shutdown steps.
void register_store_maint();
