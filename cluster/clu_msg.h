// Cluster messages: the 24-byte header every message starts with (MsgHead,
// the one layout shared with the lock messages of trans/glock_msg.h), the
// message types, the message buffer, the CRC and the two dispatchers.
// msg_handler1 runs on the thread that received a message (or that posted it
// to its own node) and handles control, answers and data at once, queueing
// the rest as tasks; msg_handler2 runs those tasks on a worker. Handlers of
// types owned by later work are registered with set_msg_handler; until then
// their messages are freed on arrival.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "trans/glock_msg.h"

using Msg = MsgHead;

enum CluMsgType : uint8_t {
  MSG_PORT_DETECT = 1, MSG_PORT_RES = 2, MSG_LIVE_ASK = 3, MSG_LIVE_NOT = 4, MSG_HANDSHAKE = 5,
  MSG_SHAKE_ACK = 6, MSG_SLIP = 7, MSG_TEST_NOW = 8, MSG_PING = 9, MSG_PING_RES = 10, MSG_TEST1 = 11,
  MSG_TEST2 = 12, MSG_STAT_NOT = 13, MSG_HALT_REQ = 14, MSG_HALT_NOT = 15, MSG_BARR_IN = 16,
  MSG_BARR_OUT = 17, MSG_SETUP = 18, MSG_RTRANS = 19, MSG_GSTO_NOT = 20, MSG_GLOCK_FIRST = 21,
  MSG_GLOCK_LAST = 34, MSG_UNUSED35 = 35, MSG_RPC_OPEN = 36, MSG_RFC = 40, MSG_RFC_RES = 41, MSG_RMC = 43,
  MSG_RMC_RES = 44, MSG_RBC = 46, MSG_RBC_RES = 47, MSG_EJE_DATA = 49, MSG_SYS_SYNC = 55, MSG_DSYNC = 56,
  MSG_DSYNC_RES = 57, MSG_MODI_FLUSH = 61, MSG_BLD_IDX = 62, MSG_IDX_FIN = 63, MSG_MERGED = 64,
};
constexpr int MSG_TYPE_MAX = 64;
constexpr int MSG_HEAD_SIZE = sizeof(Msg);
// Priority class in bits 6-7 of gate_prio; every posted message has class 1.
inline int msg_class(const Msg* m) { return m->gate_prio >> 6; }
// The receive lane of a sequenced message: 1 for classes 2 and 3.
inline int msg_lane(const Msg* m) { return msg_class(m) >= 2 ? 1 : 0; }
// Control messages travel unsequenced and are never resent.
inline bool msg_unsequenced(int type) { return type >= 1 && type <= 10; }

// The size of the header each fragment of a split message repeats; 0 for a
// type that is never split.
int msg_frag_head(int type);
// Most datagrams one split message may have; more is a malformed message.
constexpr int MSG_FRAGS_MAX = 2048;

class UdpTransport;

// A message buffer: the holder's fields, then the message (header and body).
// Buffer kinds: 0 a plain block of the transport's memory (a joined message),
// 1 small pooled, 2 large pooled, 3 small beyond the pool, 4 large beyond.
struct MsgBuff {
  void* user;                // the holder's own word, cleared when freed
  MsgBuff* next;             // send queue or free list
  MsgBuff* next_frag;        // following fragments, in index order
  MsgBuff* rs_prev;          // resend wheel links
  MsgBuff* rs_next;
  UdpTransport* owner;       // whose pools and memory the buffer returns to
  uint32_t cap;              // bytes of message room
  int16_t rs_slot;           // resend wheel slot, -1 when not in the wheel
  uint8_t kind;
  uint8_t resend;            // times resent
  std::atomic<uint8_t> acked;   // acknowledged while queued for sending
  std::atomic<uint8_t> queued;  // in a send queue (else waiting in the wheel)
  uint8_t pad[6];
  Msg* msg() { return reinterpret_cast<Msg*>(this + 1); }
  const Msg* msg() const { return reinterpret_cast<const Msg*>(this + 1); }
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};
static_assert(sizeof(MsgBuff) % 8 == 0);

// The message bytes a buffer holds: its length word, at most the room.
inline uint32_t held_length(const MsgBuff* b) { return b->msg()->length < b->cap ? b->msg()->length : b->cap; }

// CRC-16, polynomial 0x1021, initial value 0, MSB first, no final XOR.
int crc(const void* data, size_t length);

// Where the dispatch table sends a type.
enum MsgRoute : uint8_t {
  ROUTE_FREE,      // ignored: freed at once
  ROUTE_RECV,      // handled on the receiving thread
  ROUTE_TASK,      // queued as a cluster-message task
  ROUTE_TASK_RFC,  // queued as a task of its call family
  ROUTE_TASK_RMC,
  ROUTE_TASK_RBC,
};
// A registered handler. One that takes the buffer frees it itself; the
// dispatcher frees it after any other.
using MsgHandler = void (*)(MsgBuff* buff);
void set_msg_handler(int type, MsgHandler handler, bool takes_buffer);
MsgRoute msg_route(int type);

// Dispatches one complete message (its fragments chained) as described above.
// Takes over the buffer.
void msg_handler1(MsgBuff* buff);
// The cluster-message task. Takes over the buffer.
void msg_handler2(MsgBuff* buff);
// How msg_handler1 queues a task (add_task at the head by default; tests
// replace it).
extern void (*msg_queue_task)(int task_type, MsgBuff* buff);

// Global-store notices reporting a space error (type 20, code 6) received.
extern std::atomic<int32_t> space_error_msg_num;
// Messages printed as MsgErr: a type this node never receives.
extern std::atomic<int64_t> msg_err_num;

// Pings node through t and waits at most timeout_ms for the answer; false
// when none came. The value the ping carries is a handle (slot, generation)
// into a table of waiting threads, checked when the answer arrives.
bool ping_node(UdpTransport& t, uint16_t node, int timeout_ms);
