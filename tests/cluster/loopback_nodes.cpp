/*
 * Fills the global node table with loopback addresses and opens a UDP transport over that same
 * table, so the ids are entered before the transport is opened.
 */
#include "tests/cluster/loopback_nodes.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cluster/clu_setup.h"
#include "cluster/udp_transport.h"
#include "server/config.h"
#include "storage/remote_call.h"

void enter_loopback_nodes(const std::vector<uint16_t>& ids, int port) {
  memset(clu_nodes, 0, sizeof clu_nodes);
  for (uint16_t id : ids) {
    CluNode& n = clu_nodes[id];
    n.node_id = id;
    n.state = NODE_ALIVE;
    // The id becomes the last octet, so an id above 255 gives no valid address. Address and port
    // are both in network byte order.
    n.gates[0].addr = inet_addr(("127.0.0." + std::to_string(id)).c_str());
    n.gates[0].port = htons(static_cast<uint16_t>(port));
  }
}

void open_loopback_transport(uint16_t me, int node_num, const char* filter) {
  g_my_node_id = me;
  clu_node_num = max_node_num = node_num;
  UdpConfig c;
  c.my_id = me;
  c.nodes = clu_nodes;
  c.node_num = node_num;
  c.max_nodes = node_num;
  c.max_send_win = 254;
  c.msg_size = clu_cfg.max_msg_size;
  c.prefill = false;
  if (filter) c.filter = parse_udp_filter(filter);
  g_udp = new UdpTransport(c);
  std::string error;
  if (!g_udp->open_sockets(&error)) {
    fprintf(stderr, "node %d: %s\n", me, error.c_str());
    // _exit runs no atexit handlers or static destructors, which a forked child has inherited from
    // its parent.
    _exit(2);
  }
}
