// The gate-connected transport variant (see ib_transport.h).
#include "cluster/ib_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "cluster/clu_detect.h"
#include "cluster/clu_setup.h"
#include "cluster/udp_transport.h"
#include "server/boot.h"
#include "server/log.h"

namespace {

// Shared between ib_listen_daem, which tests it once per pass over its sockets, and
// stop_ib_listen, which sets it. Nothing here clears it again, so a listener started after a stop
// opens its sockets, skips the loop and closes them.
std::atomic<bool> listen_stop{false};

void ib_sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool is_ib() { return clu_cfg.clu_protocol == CLU_PROTO_IB; }

// Address and port are copied as the node table holds them, with no htonl or htons, so the table
// must keep both in network byte order.
sockaddr_in gate_addr(uint16_t node, int gate) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = static_cast<uint32_t>(clu_nodes[node].gates[gate].addr);
  a.sin_port = clu_nodes[node].gates[gate].port;
  return a;
}

// The range test comes before the table is indexed; an entry counts only when it carries its own
// id.
bool known(uint16_t node) { return node >= 1 && node <= MAX_NODE_ID && clu_nodes[node].node_id == node; }

// Reads exactly n bytes within a second; false otherwise.
bool read_full(int fd, void* to, size_t n) {
  auto* p = static_cast<unsigned char*>(to);
  for (size_t got = 0; got < n;) {
    pollfd pfd{fd, POLLIN, 0};
    // The 1000 ms limit applies to each wait, not to the whole read: a peer sending byte by byte
    // starts it afresh each time. A timeout, an error and an orderly close all end in false.
    if (poll(&pfd, 1, 1000) <= 0) return false;
    ssize_t r = recv(fd, p + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

void init_ib_comm() {}
MsgBuff* alloc_ib_lbuff(uint32_t) { return nullptr; }
void free_ib_buff(MsgBuff*) {}

void ib_post_msg(uint16_t node, MsgBuff* buff, int) {
  if (!buff) return;
  // Both addresses are written before the local hand-over, so that the handler finds them in the
  // header.
  buff->msg()->dst_node = node;
  buff->msg()->src_node = my_node_id();
  if (node == my_node_id()) msg_handler1(buff);
}

void ib_send_ctl(int, uint16_t, Msg*) {}
void ib_resend(MsgBuff*) {}
void ib_on_node_dead(uint16_t) {}
void maint_ib_gates() {}
void ib_msg_cq_daem() {}

MsgBuff* merge_ib_buffs(MsgBuff* head) { return head && head->owner ? head->owner->merge_buffs(head) : nullptr; }

bool ib_gate_connect(uint16_t node, int gate, bool) {
  if (!known(node) || gate < 0 || gate >= MAX_NODE_GATES) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = gate_addr(node, gate);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // Gates count from 0 here and ports from 1 in the messages: gate 0 is reported as port 1.
    printf("port %d not active\r\n", gate + 1);
    fflush(stdout);
    reg_sys_trace("IB_NET", "Port %d inactive", gate + 1);
  }
  close(fd);
  return false;
}

bool ib_connect(uint16_t node, bool first) {
  bool up = false;
  // The call stands left of the || so that it runs for every gate; with the operands swapped the
  // loop would stop dialling after the first success.
  for (int j = 0; j < clu_cfg.msg_gate_num; j++) up = ib_gate_connect(node, j, first) || up;
  if (up) clu_nodes[node].state = NODE_ALIVE;
  return up;
}

bool ib_connect_new_node(uint16_t node, int tries) {
  // The pause also follows the last failed round, so three tries take at least three seconds; zero
  // tries return false without dialling.
  for (int i = 0; i < tries; i++) {
    if (ib_connect(node, false)) return true;
    ib_sleep_ms(1000);
  }
  return false;
}

void ib_cross_connect() {
  uint16_t me = my_node_id();
  if (me == serving_master(1)) return;
  // Dialling only lower ids means one side of each pair makes the call: node 3 calls 1 and 2 and
  // leaves the link with node 4 to node 4.
  for (int n = 1; n < me; n++) {
    if (!known(static_cast<uint16_t>(n)) || clu_nodes[n].state != NODE_ALIVE) continue;
    printf("Connecting node %d ...\r\n", n);
    ib_connect(static_cast<uint16_t>(n), false);
    printf("Connecting node %d ok.\r\n", n);
    fflush(stdout);
  }
}

bool ib_refuse_one(int listen_fd) {
  pollfd pfd{listen_fd, POLLIN, 0};
  // The short wait lets ib_listen_daem go on to its next socket and notice a stop: with four idle
  // gates one pass takes about 400 ms.
  if (poll(&pfd, 1, 100) <= 0) return false;
  int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  unsigned char hello[20] = {};
  bool ok = read_full(fd, hello, sizeof hello);
  if (ok) {
    uint16_t node;
    // Bytes 0 and 1 are the node id in this machine's byte order, byte 2 is the gate, and byte 3
    // picks the trace text; the remaining 16 are read but not used.
    memcpy(&node, hello, sizeof node);
    int gate = hello[2];
    if (hello[3]) reg_sys_trace("IB_NET", "Reject node %d gate %d port inactive", node, gate);
    else reg_sys_trace("IB_NET", "Reject node %d gate %d", node, gate);
    unsigned char answer[20] = {};
    char tail[2];
    // The && chain fixes the order: answer, then the peer's two bytes, then the closing text; a
    // failed step skips the rest. MSG_NOSIGNAL makes a vanished peer an error return instead of a
    // SIGPIPE that would end the process.
    ok = send(fd, answer, sizeof answer, MSG_NOSIGNAL) == sizeof answer && read_full(fd, tail, sizeof tail) &&
         send(fd, "ED", 2, MSG_NOSIGNAL) == 2;
  }
  close(fd);
  return ok;
}

void ib_listen_daem() {
  uint16_t me = my_node_id();
  std::vector<int> fds;
  for (int j = 0; j < clu_cfg.msg_gate_num; j++) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      reg_sys_event("IB_ERR", "SYSTEM", "", "ib_listen failed(1)");
      sys_exit(3);
    }
    int one = 1;
    // Without this a restarted process could fail to bind while old connections on the port are
    // still in TIME_WAIT, and a failed bind ends the process.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = gate_addr(me, j);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0) {
      reg_sys_event("IB_ERR", "SYSTEM", "", "ib_listen failed(2)");
      sys_exit(3);
    }
    fds.push_back(fd);
  }
  // Reached only when every gate is bound and listening, since a failure above ends the process;
  // the stage is therefore not raised with a gate missing.
  if (is_acting_master(me) && (me == masters[0].first || me == masters[0].second)) clu_proc_stage = 1;
  while (!listen_stop.load())
    for (int fd : fds) ib_refuse_one(fd);
  for (int fd : fds) close(fd);
}

void stop_ib_listen() { listen_stop = true; }

void ib_handshake() {
  clu_say("Handsharking...\r\n");
  // Ten rounds of 100 ms make a second, so a limit of 30 gives 300 rounds. When they run out the
  // function simply returns.
  int rounds = clu_cfg.max_shake_time * 10;
  uint16_t me = my_node_id();
  const MasterPair& g0 = masters[0];
  bool in_group0 = me == g0.first || me == g0.second;
  // The count last printed; the line is rewritten only when it changes, and -1 forces the next
  // print.
  int shown = -1;
  for (int i = 0; i < rounds; i++) {
    ib_sleep_ms(100);
    // Asked again each round, so a change of the acting master during the wait moves this node to
    // the other branch.
    if (in_group0 && is_acting_master(me)) {
      bool detecting = false;
      int alive = alive_node_count(&detecting);
      if (!detecting) {
        printf("\rHandshake ok,%d nodes detected                       \r\n", alive);
        fflush(stdout);
        return;
      }
      int key = kbhit() ? getch() : -1;
      if (alive < 2 && me == g0.first) {
        if (alive != shown) {
          printf("\rHandshaking...%d,key 'x' to break,'b' to spare master mode     ", alive);
          fflush(stdout);
          shown = alive;
        }
        if (key == 'x') {
          printf("\rHandshake ok,%d nodes detected                            \r\n", alive);
          fflush(stdout);
          return;
        }
        // Swaps the roles of the pair: the mirror loses its spare flag, this node gains it and its
        // stage falls back to 0. The loop goes on under the new roles.
        if (key == 'b' && known(mirror_nid)) {
          clu_nodes[mirror_nid].flags &= static_cast<uint16_t>(~NODE_SPARE);
          clu_nodes[me].flags |= NODE_SPARE;
          clu_proc_stage = 0;
          shown = -1;
        }
        continue;
      }
      if (alive != shown) {
        printf("\rHandshaking...%d nodes detected,press 'x' to break     ", alive);
        fflush(stdout);
        shown = alive;
      }
      if (key == 'x') return;
      continue;
    }
    if (in_group0) {
      if (tmp_clu_stage.load() != 0) {
        clu_say("\rHandshake ok                                               \r");
        return;
      }
      // The take-over key is offered only to the second master, and only in a round in which the
      // first could not be reached.
      if (!ib_connect(mirror_nid, true) && me == g0.second) {
        clu_say("\rHandshaking...,press 'a' to major master mode     ");
        if (kbhit() && getch() == 'a' && known(mirror_nid)) {
          clu_proc_stage = 1;
          tmp_clu_stage = 1;
          clu_nodes[mirror_nid].flags |= NODE_SPARE;
          clu_nodes[mirror_nid].state = NODE_INVALID;
          clu_nodes[me].flags &= static_cast<uint16_t>(~NODE_SPARE);
        }
      }
      continue;
    }
    for (uint16_t m : {g0.first, g0.second})
      if (known(m) && clu_nodes[m].state != NODE_ALIVE) ib_connect(m, true);
    if (tmp_clu_stage.load() != 0) {
      // A node outside the first group takes over the stage that was set while it waited.
      clu_proc_stage = tmp_clu_stage.load();
      clu_say("\rHandshake ok\r");
      return;
    }
  }
}

// ---- The protocol switch

void clu_post_body(uint16_t node, int type, uint32_t length, const void* body, uint32_t body_len) {
  MsgBuff* b = clu_alloc_buff(length);
  if (!b) return;
  Msg* m = b->msg();
  // The caller must pass a length of at least MSG_HEAD_SIZE + body_len; what lies between the end
  // of the body and length goes out as zeros.
  memset(m, 0, length);
  m->type = static_cast<uint8_t>(type);
  m->frag_num = 1;
  m->length = length;
  memcpy(b->bytes() + MSG_HEAD_SIZE, body, body_len);
  clu_post_msg(node, b);
}

MsgBuff* clu_alloc_buff(uint32_t size) {
  // The protocol is read anew on each call, so it must not change while a buffer is out, or the
  // buffer would go to the other variant's free.
  if (is_ib()) return alloc_ib_lbuff(size);
  return g_udp ? g_udp->alloc_buff(size) : nullptr;
}

void clu_free_buff(MsgBuff* buff) {
  if (is_ib()) free_ib_buff(buff);
  else free_udp_buff(buff);
}

void clu_post_msg(uint16_t node, MsgBuff* buff) {
  if (is_ib()) ib_post_msg(node, buff, 0);
  else udp_post_msg(node, buff);
}

void clu_send_ctl(int gate, uint16_t node, Msg* msg) {
  if (is_ib()) ib_send_ctl(gate, node, msg);
  else if (g_udp) g_udp->send_raw(gate, node, msg);
}

void clu_on_node_dead(uint16_t node) {
  if (is_ib()) ib_on_node_dead(node);
  else udp_on_node_dead(node);
}
