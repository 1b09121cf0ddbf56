// The membership words of the cluster as this node sees them, the readers
// over them, and the remote-call table the cluster layer fills.
#include "storage/remote_call.h"

#include <unistd.h>

#include "server/boot.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"

CluNode clu_nodes[MAX_NODE_ID + 1];
MasterPair masters[MAX_MASTER_GRPS + 1];
int32_t master_grp_num, clu_node_num, max_node_num;
uint16_t stosrvs[MAX_NODE_ID];
int32_t stosrv_num, stosrv_rnum;
int32_t cluster_fault_level;
uint16_t mirror_nid;
int32_t deading_num = 0;
RemoteCalls g_remote;

void remote_call_unset() { qv_raise(ERR_ERROR, err::NO_SUPPORT); }

uint16_t my_node_id() { return static_cast<uint16_t>(g_my_node_id > 0 ? g_my_node_id : 1); }

std::atomic<bool> repairing_alone{false};

bool node_alive(uint16_t nid) { return nid >= 1 && nid <= MAX_NODE_ID && clu_nodes[nid].state == NODE_ALIVE; }

namespace {

// A node's death is settled in seconds, well under five minutes.
constexpr int DEATH_WAIT_ROUNDS = 3000;

}  // namespace

bool wait_death_settled(int& rounds) {
  if (deading_num <= 0 || exit_signal || ++rounds > DEATH_WAIT_ROUNDS) return false;
  usleep(100000);
  return true;
}

bool major_away(int err_no) { return err_no == err::STORE_SWITCHING || err_no == err::NODE_FAILED; }

bool walk_ends_alone(uint16_t node) { return node != my_node_id() && repairing_alone.load(); }

bool walk_ends_alone_after(int err_no) { return major_away(err_no) && repairing_alone.load(); }

uint16_t serving_master(int g) {
  if (g < 1 || g > master_grp_num) return 0;
  const MasterPair& p = masters[g - 1];
  if (p.first && (clu_nodes[p.first].flags & NODE_SPARE)) return p.second;
  return p.first;
}

bool serves_group(int g) {
  if (g < 1 || g > master_grp_num) return false;
  uint16_t me = my_node_id();
  return masters[g - 1].first == me || masters[g - 1].second == me;
}
