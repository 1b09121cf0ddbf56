// Ending transactions from outside the threads that run them: kills by an
// administrator (through kill_trans_checked), by a session's end, by a
// checkpoint that needs the redo space an old transaction holds, and the
// ten-second job that clears abandoned ("corpse") transactions. A kill goes
// to the root transaction, stops its threads (their waits are woken with
// interrupt 101, their next lock call raises error 1 at level 4), and
// aborts it on the killer's thread once none of them is bound to it.
// trans_maint_lock serialises kills.
#pragma once

#include <cstdint>

#include "server/thd.h"

// Waits of the remote calls and pipes, continuing WaitState: the answer of
// a single-node call, data on a pipe, a pipe's send credit.
constexpr WaitState WAIT_RFC = static_cast<WaitState>(15);
constexpr WaitState WAIT_RPC_READ = static_cast<WaitState>(19);
constexpr WaitState WAIT_RPC_SEND = static_cast<WaitState>(20);
// Waits of the ejectors: input data, an output's credit, cancel receipts.
constexpr WaitState WAIT_EJE_DATA = static_cast<WaitState>(21);
constexpr WaitState WAIT_EJE_CREDIT = static_cast<WaitState>(22);
constexpr WaitState WAIT_EJE_CANCEL = static_cast<WaitState>(23);

struct TransCtl;

// Kills the local root transaction id. Raises 38 at level 3 when no local
// transaction with that id is a root, 45 at level 3 when an autonomous
// transaction is on top of it, or when its threads did not let go within
// kill_wait_ms: the kill is then left to its owner's thread (kill_left),
// which aborts the transaction once its statement stops. Event "KILL_TRANS" "Kill transaction %ld".
void kill_root_trans(uint64_t id);
// Test seam: called by kill_root_trans on the killer's thread once it is
// bound to its victim and before it wakes the victim's threads.
extern void (*g_kill_bound_hook)();
// Kills a given transaction (a session's end); nothing when it is not active
// or an autonomous transaction is on top of it; 45 as above when its threads
// do not let go.
void kill_root_trans(TransCtl* ctl);
// Marks and wakes every thread bound to transaction id except the caller,
// every 500 ms, until none is bound: true. False (traced) when threads are
// still bound after kill_wait_ms (a thread blocked where no interrupt
// reaches it): the caller must not end the transaction then.
[[nodiscard]] bool kill_trans_thds(uint64_t id);
constexpr int KILL_WAIT_MS = 30000;
extern int kill_wait_ms;  // tests shorten it
// One pass of kill_trans_thds: marks (interrupt 101) and wakes the threads
// bound to transaction id except the caller; false when none is bound.
// With req_no other than 0, only while that request still runs on it (the
// transaction's req_no): an interrupt aimed at a request that has ended
// never reaches the session's next one. Never waits, so a service thread
// may call it.
bool interrupt_trans_thds(uint64_t id, uint64_t req_no = 0);
// Wakes one thread out of its current wait for a kill.
void kill_trans_thd(Thd* thd, uint64_t id);
// The same by the thread's id and the wait it was seen in.
void wake_trans_waiter(int os_tid, WaitState s, uint64_t id);
// Kills the root of the transaction id, here or on its root node; errors are
// swallowed.
void kill_old_trans(uint64_t id);
// Gives the event centre its handler of old transactions (kind 6):
// kill_old_trans of the posted id. Once, at start-up.
void init_trans_events();
// Kills, oldest first, the active transactions whose first redo position is
// at or below xpos.
void kill_old_transs(uint64_t xpos);
// The ten-second job: acts only when the oldest active transaction has not
// changed since its previous run.
void clear_corpse_trans(void*);

// The door of the kill statements and built-ins: the session must hold the
// administrator right (g_kill_right_check, set by the security catalog;
// none set refuses) or error 168 is raised at level 3.
void kill_trans_checked(uint64_t id);
extern bool (*g_kill_right_check)();

// Kills reaching other nodes, filled by the cluster layer.
struct TransMaintNet {
  // Asks the node to kill its root transaction; raises on failure.
  void (*rfc_kill_root_trans)(uint16_t node, uint64_t root_id);
  // Ends the remote-call, pipe or ejector wait (wait states 15, 19 to 23) of thread
  // os_tid for a kill of transaction id.
  void (*abort_remote_waiter)(int os_tid, int wait_state, uint64_t id);
};
extern TransMaintNet g_trans_maint_net;
