// Batched calls: many small sub-calls to many nodes, packed per node into
// batch messages that go out while the caller keeps adding (at most four
// unanswered per node, or one with the one-at-a-time flag); rbc_call_end
// sends the rest and waits for every answer. Each answer carries one reply
// per sub-call, handed on the caller's node to the reply routine the sub-call
// named.
//
// Messages: 46 request and 47 answer (MsgRbc, 48 bytes then the sub-calls or
// replies: i16 id, u16 length, bytes, written and read with the body writer
// and reader of clu_body.h), 48 error (MsgRbcErr, 40 bytes). A request that
// is cut short or names no sub-call kind (id outside 1..RBC_ID_MAX, fewer
// than 16 bytes) fails its batch with 1138, a kind this build does not serve
// with 245; an answer cut short records 1138 for its node. Every
// sub-call starts with a 16-byte head the serving node copies unchanged to
// the head of its reply: u64 the reply routine's index in this node's table
// of reply routines (0: none), u64 the caller's own word. The caller
// reference is a handle (slot, generation) into this node's table of batches
// in progress; answers run on task workers, errors on the receive thread.
#pragma once

#include <cstdint>
#include <memory>

#include "cluster/clu_body.h"
#include "cluster/clu_msg.h"
#include "storage/remote_call.h"

struct MsgRbc {
  Msg h;
  int32_t count;  // sub-calls or replies in the body
  uint32_t serial;
  int32_t cursor;
  int32_t pad;
  uint64_t caller;
};
static_assert(sizeof(MsgRbc) == 48);

struct MsgRbcErr {
  Msg h;
  uint32_t serial;
  int16_t level;
  int16_t err_no;
  uint64_t caller;
};
static_assert(sizeof(MsgRbcErr) == 40);

// Sub-call kinds; their handlers belong to the store and index code.
enum RbcID : int16_t {
  RBC_GET_LSN = 1, RBC_SET_MIRROR, RBC_DROP_DUP, RBC_DROP_STORE, RBC_SYNC_GSTORE, RBC_RENEW_GSTORE,
  RBC_CHK_STORE_USED, RBC_GET_BTLET, RBC_GET_BMPLET, RBC_GET_FTLET, RBC_ID_MAX = RBC_GET_FTLET,
};
constexpr int RBC_HEAD = 16;
constexpr int RBC_REPLY_ROOM = RBC_HEAD + 4096;

// A sub-call handler: the argument bytes (head included) in, the reply out
// (at most RBC_REPLY_ROOM bytes, the head is filled by the dispatcher);
// returns the reply length including the head, or raises.
using RbcHandler = int (*)(uint16_t src, const unsigned char* arg, int len, unsigned char* reply);
void set_rbc_handler(int id, RbcHandler handler);
// A reply routine, run on the caller's node with the answering node and the
// reply (head included).
using RbcReply = void (*)(uint16_t node, const unsigned char* reply, int len);
// Enters fn in the table of reply routines (before start-up); its index
// goes into the first 8 bytes of a sub-call's head. 0 when the table is full.
uint64_t reg_rbc_reply(RbcReply fn);

// One node's part of a batch.
struct RbcNode {
  uint32_t posted = 0, answered = 0;
  bool failed = false;
  bool waiting = false;      // the caller waits for this node's window
  std::unique_ptr<BodyWriter> pending;  // the message being filled
};

// A batch: a local of the calling function, from the first rbc_add_call to
// rbc_call_end (or the unwinding, which frees what is pending).
struct RbcCtl {
  RbcCtl(bool one_at_a_time, bool ignore_errors);
  ~RbcCtl();
  RbcCtl(const RbcCtl&) = delete;
  RbcCtl& operator=(const RbcCtl&) = delete;

  bool one_at_a_time, ignore_errors;
  uint32_t posted = 0, answered = 0;
  int32_t err_level = 0, err_no = 0;
  RbcNode nodes[MAX_NODE_ID + 1];  // by node id
  uint32_t slot = 0, serial = 0;   // in the table of batches; serial 0 once ended
  int in_reply = 0;                // answers whose reply routines run now
};

// ---- The counting of a batch, apart from messages and threads (callers
// hold the batch's mutex).

// Whether the batch goes on sending: no error recorded, or errors ignored.
bool rbc_goes_on(const RbcCtl& c);
// Whether one more message may go to node now.
bool rbc_window_open(const RbcCtl& c, uint16_t node);
// A message posted to node.
void rbc_count_post(RbcCtl& c, uint16_t node);
// An answer (err_no 0) or error from node: counted when one of its messages
// is unanswered; an error fails the node and is recorded.
void rbc_count_answer(RbcCtl& c, uint16_t node, int level, int err_no);
// node died: its unanswered messages count as answered, it fails with 1125.
void rbc_count_death(RbcCtl& c, uint16_t node);
inline bool rbc_all_answered(const RbcCtl& c) { return c.answered >= c.posted; }

// ---- Calls

// Adds one sub-call of len bytes (RBC_HEAD at least) for node; a full
// message goes out, waiting for the node's window. Nothing for a failed node
// or a batch stopped by an error; a node not alive fails with 1125.
void rbc_add_call(RbcCtl& c, uint16_t node, RbcID id, const void* arg, int len);
// Sends what is pending, waits for every answer and the reply routines, and
// raises the last error unless errors are ignored. An empty batch returns at
// once.
void rbc_call_end(RbcCtl& c);

// Releases the batches waiting on node (node death).
void rbc_on_node_dead(uint16_t node);

void rbc_req_handler(MsgBuff* b);
void on_msg_rbc_resp(MsgBuff* b);
void on_msg_rbc_err(MsgBuff* b);
void register_rbc();
