// Proxy transactions: the local stand-in of a transaction whose root runs on
// another node. The server side of a remote call finds or creates the proxy
// of (root node, root id) and works under it (touch_proxy_trans); the root's
// node drives it with control messages (cluster message type 19), which the
// remote-transaction lines handle in order of arrival per root, and the
// proxies answer with acknowledgements that the root counts per participant
// node (its stubs). On a single node no message leaves the process: the
// cluster layer's transport (g_rtrans_net) hands what is sent to this node
// back to deliver_rtrans_msg and drops the rest.
#pragma once

#include <cstdint>

#include "trans/commit.h"     // ProxyCommit
#include "trans/glock_msg.h"  // MsgHead

struct TransCtl;

// Control codes of MsgRTransCtl.
enum RTransCode : int32_t {
  RT_COMMIT = 1,          // arg1 non-zero: acknowledge once the commit is durable
  RT_SAVEPOINT = 2,       // arg1 savepoint level
  RT_ROLLBACK = 3,
  RT_ROLLBACK_TO = 4,     // arg1 savepoint level
  RT_ROLLBACK_CMD = 5,    // arg1 command number
  RT_ROOT_ALIVE = 6,      // from a proxy's node: is the root still there
  RT_ABORT = 7,           // to a proxy's node: abort the proxy
  RT_ROOT_RES = 8,        // global deadlock reports (not handled here)
  RT_PROXY_RES = 9,
  RT_ACK = 10,            // participant to root
  RT_MODI_ACK = 11,       // change-capture server to root
  RT_OUTCOME_ASK = 12,    // survivor to survivor: arg1 a dead root's node; did you commit its trans_id
  RT_OUTCOME_RES = 13,    // the answer: arg1 as asked, arg2 1 when committed here
};

constexpr uint8_t MSG_RTRANS_CTL = 19;

#pragma pack(push, 1)
struct MsgRTransCtl {
  MsgHead h;          // type 19, source node the sender, length 48
  int32_t code;
  int32_t arg1;
  int32_t arg2;
  uint32_t unused;
  uint64_t trans_id;  // the root transaction's id
};
#pragma pack(pop)
static_assert(sizeof(MsgRTransCtl) == 48);

// The transport, filled by the cluster layer (cluster/local_cluster.cpp on
// a single node). send delivers a message (length in its header) to a node,
// this node included, or drops it; it never waits for an answer and never
// calls back into the sender.
struct RTransNet {
  void (*send)(uint16_t node, const MsgHead* msg);
};
extern RTransNet g_rtrans_net;

// Once at start-up, after the transaction manager: the proxy table of `size`
// buckets (0: 8192) and min(lines, 32) remote-transaction lines, with a
// thread each (type 20) when start_threads. May raise 64.
void init_trans_proxy(int size, int lines, bool start_threads);

// Binds the calling thread to the proxy of (root_node, root_id), created on
// the first call, begins it (read_only as begin_trans), sets its savepoint
// level, and begins a new command when `command` differs from its last one
// (the finished command's row counts go to level `level`). outer_id non-zero
// links the proxy of the transaction the caller's autonomous one suspends.
// A root of this node binds that transaction when it is active, else
// nothing changes.
void touch_proxy_trans(uint16_t root_node, uint64_t root_id, uint64_t outer_id, int level, uint32_t command,
                       int isolation, bool read_only, bool command_read_only);
// As touch_proxy_trans without creating a proxy or linking an outer one:
// true when the thread was bound.
bool try_touch_proxy_trans(uint16_t root_node, uint64_t root_id, int level, uint32_t command, int isolation,
                           bool read_only, bool command_read_only);
// The proxy of (root_node, root_id), or null. For tests and views.
TransCtl* find_proxy_trans(uint16_t root_node, uint64_t root_id);

// Handlers of codes 1 to 5 and 7 (the lines call them; tests may). Each of
// codes 1 to 5 acknowledges (code 10) also for a proxy that does not exist;
// code 1 with durable and a proxy that wrote acknowledges once its commit
// record is on disk, through the line's commit queue (ProxyCommit::queued);
// a caller that is not a line may wait for the record (written_here).
void commit_proxy_trans(uint16_t root_node, uint64_t root_id, ProxyCommit how);
void proxy_create_savepoint(uint16_t root_node, uint64_t root_id, int level);
void rollback_proxy_trans(uint16_t root_node, uint64_t root_id);
void rollback_proxy_trans_to(uint16_t root_node, uint64_t root_id, int level);
void rollback_proxy_trans_cmd(uint16_t root_node, uint64_t root_id, uint32_t command);
// Removes, rolls back and ends the proxy; no answer. Nothing without one.
void abort_proxy_trans(uint16_t root_node, uint64_t root_id);
// Kills the threads working for the proxy's own id; false when some did not
// let go in time (kill_trans_thds).
[[nodiscard]] bool kill_xtrans_thds(uint16_t root_node, uint64_t root_id);

// Posts one control; no answer is awaited.
void send_rtrans_ctl(uint16_t node, uint64_t id, int code, int value1, int value2);
// Posts a control to every live participant of root (its stubs), counting
// them in ctl_sent; dead nodes are not counted. Returns the count.
int send_rtrans_ctls(TransCtl* root, int code, int value1);
// Waits until every control counted by send_rtrans_ctls is acknowledged
// (or its node died). REQUIRES: root is the caller's current transaction.
void wait_rtrans_acks(TransCtl* root);
// Adds node to root's participants unless it is there (a new stub at the
// front). With expect_id, nothing either once root no longer runs that
// transaction (it ended while the caller looked it up). May raise 64.
void add_rtrans_stub(TransCtl* root, uint16_t node, uint64_t expect_id = 0);
// Returns root's stubs to the pool. REQUIRES: root's operation mutex.
void free_rtrans_stubs(TransCtl* root);
// State of root's stub for node: -1 none, 0 idle, 1 control sent, 2 answered.
int rtrans_stub_state(TransCtl* root, uint16_t node);
// Whether root has participants (controls to send).
bool rtrans_has_stubs(TransCtl* root);
// Whether a participant of root died (or is not alive now): what root
// changed there is lost with it, so root may only roll back.
bool rtrans_lost_participant(TransCtl* root);
// Change capture: the modification-log servers a root's captured changes
// went to (modi_stubs). The cluster layer fills the sender of the type-59
// controls (it counts every commit control it posts in modi_sent and marks
// the stub's state 1); null while nothing captures.
struct ModiCtlNet {
  void (*send_ctls)(TransCtl* root, int code, int value);
};
extern ModiCtlNet g_modi_ctl_net;
// Adds node to root's log servers unless it is there. May raise 64.
void add_modi_stub(TransCtl* root, uint16_t node);
// Adds node to the log servers of every active root transaction of this
// node (a log server that joined takes part in their commits).
void add_modi_srv_stub(uint16_t node);
// A log server's answer (code 11) from node to the commit control of the
// root transaction id; what the remote-transaction lines run for code 11.
void on_modi_ack(uint64_t id, uint16_t node);
// Sends code (1 commit, 3 rollback, 4 rollback to savepoint value, 5
// statement undo value) to root's log servers when it has any; a commit
// then waits for one acknowledgement (code 11) from each live one (a death
// settles the wait). A proxy whose changes were captured sends the same
// controls in its root's name (its changes are held under the root) and
// does not wait.
void modi_trans_ctl(TransCtl* root, int code, int value);
// The commit of modi_trans_ctl in two steps, so that a root awaits the log
// servers' answers together with its participants': the controls, then
// (a root only) the wait.
void modi_commit_send(TransCtl* root);
void modi_commit_wait(TransCtl* root);

// A root's control to its participants (send_rtrans_ctls) posted before the
// root does its own part and awaited after it; nothing without participants
// and nothing from a proxy (the root drives its nodes).
class RTransCtls {
 public:
  RTransCtls(TransCtl* root, int code, int value1);
  // Waits for the answers (wait_rtrans_acks) once.
  void wait();
  ~RTransCtls() { wait(); }
  RTransCtls(const RTransCtls&) = delete;
  RTransCtls& operator=(const RTransCtls&) = delete;

 private:
  TransCtl* root_;
  bool sent_;
};

// Queues a received type-19 message on its line (by transaction id); the
// message is copied. Called by the cluster's receive path.
void deliver_rtrans_msg(const MsgHead* msg);
// Queues a proxy whose commit record is on disk on its line (by its own
// id). Called by the redo writer.
void on_rtrans_commited(TransCtl* proxy);
// One entry of a line (its commit queue first), waiting at most timeout_ms
// (0: not at all): 1 when one was handled, 0 when the line was empty.
int rtrans_line_step(int line, int timeout_ms);
int rtrans_line_num();

// Node death: roots of this node that had the node as a participant are
// marked (proxy_dead); then outstanding acknowledgements of the node count
// as received (waking roots whose waits end), proxies whose root node died
// are aborted and the roots of the others are asked whether they still live.
void mark_dead_proxy(uint16_t node);
void trans_on_node_dead(uint16_t node);
