// Cluster membership: barriers that line the alive nodes up, the join of a
// starting node, the halt of every node, the processing-element table and
// the figures gathered from all nodes. The master here is the serving
// master of master group 0 (serving_master(1)). Node-death recovery is
// cluster/node_dead.h.
//
// Messages (task workers): 14 halt request and 15 halt notice (28 bytes:
// byte 24 restart flag, byte 25 a second flag carried unchanged); 16
// barrier in and 17 barrier out (40 bytes: u64 24 handle, i32 32 barrier
// number). Each is taken only from an alive node of the cluster file; a
// barrier out and a halt notice only from the master. The handle of a
// barrier is (slot, barrier, generation) in this node's table of waiting
// threads, checked when the out arrives.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "cluster/clu_setup.h"

// Barrier numbers: 0 start-up and shutdown, 1 the join, 2 node death.
constexpr int CLU_BARRIERS = 3;

// Clears the barrier tables (start-up step "cluster barriers").
void init_clu_barr();
// Waits until every alive node reached barrier b: on the master until each
// one's barrier-in came, elsewhere until the master's barrier-out. Ends too
// when the awaited master is no longer alive, nodes that die stop being
// waited for, and after CLU_BARRIER_MAX_MS the wait goes on without the
// missing nodes (traced under "BARRIER"). Nothing with fewer than two nodes.
constexpr int CLU_BARRIER_MAX_MS = 180000;
void cluster_barrier(int b);

// The serving master of group 0.
uint16_t clu_master();
// Ids of the alive nodes of the cluster file, in position order.
std::vector<uint16_t> alive_node_ids();

// Tells every live node but this one and `node` to connect its gates to
// `node`, a node joining (multi-node call 1, body u16 node); no call when
// that leaves none. Strict.
void rmc_notify_ib_connect(uint16_t node);
// The live nodes of `nodes` put their redo log on disk up to what it holds now
// (multi-node call 47, empty body). A dead or failing node (errors up to
// level 3, 1125 included) does not fail the caller.
void rmc_flush_xlog(const uint16_t* nodes, int n);

// The join at start-up, after the handshake (see the .cpp).
void join_cluster();
// On the master, for node n that shook hands with the running cluster: the
// alive nodes are announced to n, then n to every alive node, and the
// processing elements rebuilt (multi-node calls 2 and 0).
void announce_late_join(uint16_t n);
// A member of a forming cluster reads the master's node records over pipe
// service 58 (id, flags, state, rack, repair flag, LPU, weight, gates of
// each node with an id; a u32 0 ends them), checks them all, applies them
// (the master-group table is kept) and saves cluster.ini. Raises 1138 for a
// record of an id outside the table or a state that does not exist, and the
// pipe's errors; nothing is applied then.
void poll_cluster_config();
// Stops every alive node: with restart exit status 1, else 3. On a node
// other than the master the request goes to the master.
void halt_cluster(bool restart, int flag);

// The processing-element table from the node records: for unit j = 0, 1,
// ... every alive worker (in position order) with more than j units gives
// (id, j).
std::vector<PeItem> make_pe_tab(const CluNode* nodes, int node_num);
// make_pe_tab of this node's records into pe_tab and PE_NUM.
void build_pe_tab();
// build_pe_tab on every alive node (from the acting master); errors up to
// level 3 end it quietly.
void rebuild_pe_tab();

// Modification-log servers: one entry per G node (role 0x20) in node order,
// alive or not; alive is the ready flag (the server takes part in capture).
// A server of at most one node without a G node has {this node, ready}.
// Changed and copied under modi_srv_mtx.
struct ModiSrv {
  uint16_t node;
  uint8_t alive;
};
extern std::mutex modi_srv_mtx;
extern std::vector<ModiSrv> modi_srv_tab;
void build_modi_node_tab();
// Sets the ready flag of node's entries.
void set_modi_srv_ready(uint16_t node, bool ready);

// Asks every alive node for its processor load, stores and major copies and
// stores them in the node records (a node not alive gets zeros; an answer
// with load 0 keeps the record's figures).
void get_nodes_load();
// Logged-in active sessions of all alive nodes.
int32_t count_active_sessions();

// Counts the alive store servers into stosrv_rnum.
void recount_live_stosrvs();

// Registers the messages, multi-node handlers and start-up steps.
void register_member();
