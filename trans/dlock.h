// Global deadlock detection. Every node's check thread (type 18) reports,
// for each lock wait that has lasted long enough, the resource the thread
// waits for and every resource its transaction (and each transaction its
// autonomous ones suspend) owns; the jury on the serving master keeps the
// reports as a wait-for graph, peels the waiters that cannot be in a cycle
// after every check period, and picks victims, earliest report first, until
// no cycle is left. The victim's node aborts its lock wait with code 102,
// and its lock call raises error 32 at level 5.
//
// Mutexes: chk_tab_lock is a leaf (reports and kills leave through the
// message queue). The check walk takes wait_que_lock, then the waited item's
// stripe, then transactions' operation mutexes, one at a time.
#pragma once

#include <cstdint>
#include <vector>

struct MsgOwnRes;
struct MsgWaitRes;
struct MsgThread;
struct Thd;

// Once at start-up with lock_hash_size.
void init_global_dead_lock_checker(int size);

// Body of the check thread: every dlock_check_delay ms one dlock_check_pass.
// start_dlock_check_thd launches it; stop_dlock_check_thd ends it and waits
// (5 s at most).
void dead_lock_check_daem(Thd* thd);
void start_dlock_check_thd();
void stop_dlock_check_thd();
// One pass at server time `now` (seconds): report the waits old enough, then
// on the master the cycle search.
void dlock_check_pass(int64_t now);

// Reports one waiting thread. REQUIRES: wait_que_lock and the stripe of the
// thread's waited item; the thread is queued there.
void request_gdl_check(Thd* waiter);
void report_own_resrc(uint16_t waiter_node, int thread_id, uint16_t owner_node, const std::vector<uint64_t>& ids);
void report_wait_resrc(uint16_t waiter_node, int thread_id, uint16_t node, uint64_t lock_id);
// Withdraws a thread's report (its wait ended).
void cancel_gdl_check(int thread_id);
// After a node's death, on every node: each global lock mode asked of the
// centre and not yet granted is asked again (a request queued at a dead
// centre is lost with it), and every reported wait is reported again to the
// master, whose jury tables may have died too.
void lock_on_node_dead();

// The jury's handlers (the global-lock message thread of the master).
void on_msg_own_res(const MsgOwnRes* msg);
void on_msg_wait_res(const MsgWaitRes* msg);
void on_msg_cancel_gdl(const MsgThread* msg);
// The cycle search at server time now; returns the number of victims.
int global_dead_lock_check(int64_t now);
// Waiters the jury holds (tests and the monitor).
int gdl_waiter_count();
