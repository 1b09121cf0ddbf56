// Dead-node processing until the cluster-wide recovery lands: the node is
// made invalid and its lanes reset on each survivor alone, without the
// barriers and the recovery of its transactions and stores; the auxiliary
// thread has nothing to help with.
#include <cstdio>

#include "cluster/clu_detect.h"
#include "cluster/node_dead.h"
#include "cluster/ib_transport.h"
#include "server/log.h"

void on_node_dead(uint16_t node) {
  if (node < 1 || node > MAX_NODE_ID) return;
  printf("Node %d deaded.\r\n", node);
  fflush(stdout);
  reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d deaded.", node);
  CluNode& n = clu_nodes[node];
  n.state = NODE_INVALID;
  n.heart_miss = 0;
  clu_on_node_dead(node);
  if (deading_num > 0) add_deading(-1);
  reg_sys_event("CLU_EVENT", "SYSTEM", "NODE", "Node %d deaded done.", node);
}

void node_dead_proc_aux() {}
