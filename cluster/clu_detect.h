// Which nodes are alive: the start-up handshake with the acting master of
// master group 0, the gate probes, the heartbeats every node sends to the
// acting master of its group, and the watch by which a master declares a
// silent node dying (state 3), reports it dead and has it made invalid
// (state 4). A dead node comes back only by a new handshake.
//
// Messages: 1 port detect and 2 port answer (gate bits = the gate probed),
// 3 heartbeat ask, 4 heartbeat, all header only and sent raw on one gate;
// 5 handshake (byte 24: repair flag) and 6 answer (i32 24: the master's
// cluster stage), 28 bytes; 13 node state notice (i32 24 node, i32 28
// state), 48 bytes. Everything arrives through the transport's address
// check; heartbeats and state notices count only from alive nodes, and a
// node id outside 1..clu_node_num is ignored.
//
// State bytes and counters are written without locks by the maintenance
// thread, the receive threads and the task workers (single bytes or words);
// deading_num is changed atomically.
#pragma once

#include <atomic>
#include <cstdint>

#include "cluster/clu_msg.h"
#include "storage/remote_call.h"

// The cluster's stage as this node knows it: 0 not joined, 1 forming, 2
// running (set by start-up once the database is open).
extern std::atomic<int32_t> clu_proc_stage;
// This node's own progress: 0 before joining, 1 joined.
extern std::atomic<int32_t> my_proc_stage;
// The stage of the last handshake answer; 0 until one arrives.
extern std::atomic<int32_t> tmp_clu_stage;

// deading_num (storage/remote_call.h) changed atomically; a rise above
// zero wakes wait_deading.
void add_deading(int delta);
// Waits at most max_ms for deading_num to be non-zero; returns whether it is.
bool wait_deading(int64_t max_ms);
// Moves an alive node to dying and counts the death once: the maintenance
// thread, the receive threads and the death procedure may learn of one
// death at once. False when the node was not alive (another one counted).
bool mark_dying(uint16_t node);

// Whether node id is the acting member of a master pair (M without the
// standby bit).
bool is_acting_master(uint16_t id);

// ---- Start-up

// The start-up handshake over UDP, on the main thread (see the .cpp).
void udp_handshake();
// Registers the message handlers, the node-dead hooks of the event centre
// and the start-up steps; called from register_cluster_layer.
void register_detect();

// ---- Maintenance (every second)

void clu_maint_daem_round(uint64_t round);
void maint_udp_gates();
// One probe round of t over the gates of every other node of nodes: a gate
// missed more than once is asked (port detect on that gate); one missed
// delay times is no longer used. Any datagram through a gate clears its
// counter and marks it alive again.
class UdpTransport;
void probe_gates(UdpTransport& t, CluNode* nodes, int node_num, int gate_num, int delay);
void ask_port_alive(uint16_t node, int gate);
// Sends a type 13 notice to every alive node other than node and this one.
void broadcast_node_state_msg(uint16_t node, int state);

// What one watch check does with a node's heartbeat miss counter: the
// counter is raised (up to 100); an alive node above 1 is asked, above limit
// it is declared dying.
enum WatchAction { WATCH_NONE, WATCH_ASK, WATCH_DECLARE };
WatchAction watch_step(CluNode& node, int limit);

// Cut-off checks: the number of other record positions 1..clu_node_num that
// count as missing for an acting master (miss counter above half the delay,
// or not alive); each sets cluster_fault_level to 1 when only this node
// remains of a cluster of more than two (master) or of any size (standby).
int master_missing_count(int delay);
void ajust_master_fault_level();
void ajust_spare_fault_level();

// Nodes of the cluster file now alive; *detecting tells whether one is still
// being detected.
int alive_node_count(bool* detecting);
// Whether a handshake from node n is to be answered now.
bool handshake_acceptable(uint16_t n);

// ---- Console keys of the handshake

// Whether a key waits: the terminal in raw mode polled without waiting; when
// standard input is not a terminal, the file named by QOVA_CONSOLE_KEYS (a
// FIFO a test writes keys into), else none.
int kbhit();
// The next key, or -1.
int getch();
// Prints a console text of the handshake at once (it rewrites its line with
// carriage returns, so nothing may wait in a buffer).
void clu_say(const char* text);

// Message handlers (threads as the dispatch table routes them).
void on_msg_port_detect(MsgBuff* b);
void on_msg_port_res(MsgBuff* b);
void on_msg_heart_detect(MsgBuff* b);
void on_msg_heart_beat(MsgBuff* b);
void on_msg_handshake(MsgBuff* b);
void on_msg_shake_ack(MsgBuff* b);
void on_msg_stat_notify(MsgBuff* b);
