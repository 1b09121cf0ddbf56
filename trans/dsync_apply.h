// Page-change mirroring, the receiving end: apply lines and the answers.
// Every received change (storage/dsync.h) is queued on one of at most 32
// apply lines, chosen by its target store (by its global store for a
// duplicate), so that the changes of one store are applied one after the
// other in arrival order. One thread serves each line: it binds the changing
// transaction's proxy, runs the change's applier and answers when asked. A
// change that fails marks the copy invalid (state 3) and is still answered,
// so that the changing transaction never waits for ever.
//
// The waiting end: a transaction counts the answers it expects (want_sync)
// and the answers that came (done_sync, on_dsync_resp); wait_sync_finish
// (trans/commit.h) waits until they meet, and first drains the apply lines
// of the nodes its plain changes went to (which ask for no answer).
#pragma once

#include <cstdint>

struct TransCtl;

constexpr int DSYNC_LINES_MAX = 32;
// How long a barrier waits for one line, then the pause after a time-out.
constexpr int DSYNC_BARRIER_MS = 60000;
constexpr int DSYNC_BARRIER_PAUSE_MS = 2000;

// The cluster layer's part: an answer to another node, and the drain of
// other nodes' apply lines (lenient: dead nodes are skipped). Without them
// answers to other nodes are dropped and only this node is drained.
struct DsyncNet {
  void (*answer)(uint16_t node, uint64_t trans_id);
  void (*drain)(const uint16_t* nodes, int count);
};
extern DsyncNet g_dsync_net;

// Once at start-up: min(max(n, 1), 32) lines; with start_threads a thread
// (type 17) serves each. Tests step the lines themselves; a second call
// forgets what is queued.
void init_dsync_lines(int n, bool start_threads);
int dsync_line_num();
// The line of a change for target store `target` of global store `gsto`.
int dsync_line_of(uint32_t target, uint32_t gsto);

// Queues a received change (copied). A message too short, or whose length
// field disagrees with len, is dropped and counted.
void deliver_dsync_data(const uint8_t* msg, uint32_t len);
// One queued change of line, waiting at most timeout_ms (0: not at all):
// true when one was handled.
bool dsync_line_step(int line, int timeout_ms);

// Returns once every change queued on this node's lines when it began is
// applied, or a line did not get there within DSYNC_BARRIER_MS ("SYNC_WARNING"
// traced, then a pause of DSYNC_BARRIER_PAUSE_MS). False after a time-out.
bool sync_barrier();

// Drains the apply lines of the nodes ctl's plain changes went to since its
// last drain (this node's through sync_barrier, others' through
// g_dsync_net.drain). Called by wait_sync_finish.
void drain_plain_sync(TransCtl* ctl);

// An answer from node for the transaction whose own id is trans_id (none:
// dropped).
void on_dsync_resp(uint16_t node, uint64_t trans_id);

// Node death: every root transaction of this node still short of answers
// first has the live nodes it reached drained, then is settled with error
// 1125 and woken.
void dsync_on_node_dead(uint16_t node);

// Counters for tests and views.
int64_t dsync_dropped_num();
int64_t dsync_failed_num();

// Fills storage's g_dsync_hooks (transaction header, expected answers, plain
// destinations) and the local post. Called by the transaction layer's
// register function.
void register_dsync_hooks();
