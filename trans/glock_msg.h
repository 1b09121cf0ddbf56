// The messages of global locks and of the global deadlock checker, and the
// transport this folder sends them through. Each message is one packed
// layout used by sender and receiver alike; it begins with the 24-byte
// cluster message header (the one layout of every cluster message), of which
// only the type, the source node and the total length are filled here. The cluster layer fills g_glock_net
// (cluster/local_cluster.cpp on a single node) and hands every received
// message of types 21 to 34 to deliver_glock_msg (glock_centre.h).
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct MsgHead {
  uint16_t crc;        // CRC-16 of the datagram with this field 0; 0 when unchecked
  uint8_t type;
  uint8_t gate_prio;   // bits 0-5 the gate sent on, bits 6-7 the priority class
  uint16_t src_node;
  uint16_t dst_node;
  uint16_t reserved8;
  uint16_t frag_num;   // datagrams of the message, on its head fragment
  uint16_t frag_idx;   // 0 on the head
  uint16_t reserved14;
  uint32_t length;     // the whole datagram, header included
  uint32_t seq;        // sequence on the sender's lane; an acknowledgement's number
};
static_assert(sizeof(MsgHead) == 24);

// 22 request, 23 cancel request, 24 grant (flag 1), 25 revoke (the mode the
// head of the centre's queue wants), 26 cancel revoke, 27 return.
struct MsgGLock {
  MsgHead h;
  uint64_t lock_id;  // with the global bit
  int32_t mode;
  int32_t flag;      // grants only
};
static_assert(sizeof(MsgGLock) == 40);

// 28 own, 29 release: a change of the centre's grant table, to its mirror.
struct MsgMirrorGLock {
  MsgHead h;
  uint16_t node;
  uint8_t pad1[6];
  uint64_t lock_id;
  int32_t mode;
  uint8_t pad2[4];
};
static_assert(sizeof(MsgMirrorGLock) == 48);

// 30: the lock ids a waiting thread's transaction owns on the reporting node;
// n ids follow the fixed part.
struct MsgOwnRes {
  MsgHead h;
  uint16_t waiter_node;
  uint16_t unused;
  int32_t thread_id;
  int32_t owner_node;
  int32_t read_pos;
  int32_t n;
};
static_assert(sizeof(MsgOwnRes) == 44);

// 31: the resource a thread waits for (resource node 0 for a global lock).
struct MsgWaitRes {
  MsgHead h;
  uint16_t waiter_node;
  uint16_t res_node;
  int32_t thread_id;
  uint64_t lock_id;
};
static_assert(sizeof(MsgWaitRes) == 40);

// 32 withdraw a wait report (the waiter's node is the source node);
// 33 abort the victim's lock wait.
struct MsgThread {
  MsgHead h;
  int32_t thread_id;
};
static_assert(sizeof(MsgThread) == 28);
#pragma pack(pop)

enum GlMsgType : uint8_t {
  MSG_GLOCK_REQ = 22, MSG_GLOCK_CANCEL = 23, MSG_GLOCK_GRANT = 24, MSG_GLOCK_REVOKE = 25,
  MSG_GLOCK_CANCEL_REVOKE = 26, MSG_GLOCK_RETURN = 27, MSG_GLOCK_OWN = 28, MSG_GLOCK_REL = 29,
  MSG_OWN_RES = 30, MSG_WAIT_RES = 31, MSG_CANCEL_GDL = 32, MSG_KILL_WAITER = 33,
};

// The cluster as the lock code reaches it.
struct GlockNet {
  // The serving master: the lock centre and the deadlock jury.
  uint16_t (*serving_master)();
  // The mirror master when it is alive, else 0.
  uint16_t (*live_mirror)();
  // Sends a message (length in its header) to a node, this node included;
  // never calls back into the sender. Unreachable nodes drop it: these
  // messages are not acknowledged.
  void (*send)(uint16_t node, MsgHead* msg);
};
extern GlockNet g_glock_net;
