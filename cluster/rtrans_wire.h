// The transaction a remote row call works in, as it travels: one 28-byte
// record (RTransHead) written by the caller from its current transaction and
// read by the server, which binds the thread to the caller's proxy with it.
// Calls carry the record at the start of their body; pipes carry either a
// u64 0 (no transaction) or the same record. The record's bytes are its
// packed layout, host byte order, for writer and reader alike.
//
// A call server acts only for the transaction of the node that sent the
// message, a pipe server only for a root on a live node: anything else, and
// a record naming no transaction, is refused (1138).
#pragma once

#include <cstddef>
#include <cstdint>

struct TransCtl;
class BodyWriter;
class BodyReader;
struct RpcPipe;

#pragma pack(push, 1)
struct RTransHead {
  uint64_t trans_id;      // the caller's transaction (the root's id in a pipe from a proxy)
  uint64_t outer_id;      // the transaction an autonomous one suspends; 0 none
  uint16_t node;          // the transaction's node
  int16_t sp_num;         // savepoints
  int32_t cmd_no;         // current command
  int16_t iso_level;
  uint8_t read_only;      // 1 until the transaction's first write
  uint8_t cmd_read_only;
};
#pragma pack(pop)
static_assert(sizeof(RTransHead) == 28);
static_assert(offsetof(RTransHead, outer_id) == 8 && offsetof(RTransHead, node) == 16 &&
              offsetof(RTransHead, sp_num) == 18 && offsetof(RTransHead, cmd_no) == 20 &&
              offsetof(RTransHead, iso_level) == 24 && offsetof(RTransHead, read_only) == 26 &&
              offsetof(RTransHead, cmd_read_only) == 27);

// The call form of t: t itself on this node, whatever t is.
RTransHead rtrans_head_of(const TransCtl* t);
// The pipe form of t: its root on the root's node (a proxy names the root it
// stands for). REQUIRES: t active.
RTransHead rtrans_pipe_head_of(const TransCtl* t);

void put_rtrans_head(BodyWriter& out, const RTransHead& h);
RTransHead get_rtrans_head(BodyReader& in);

// Pipe form: u64 0 when t is null or not active, else the record. Before
// writing, the peer becomes a participant of a root of this node; a proxy
// asks its root's node to enter the peer (unless the peer is that node),
// raising that call's error.
void put_rtrans_pipe(RpcPipe* p, uint16_t peer, const TransCtl* t);
// The bytes put_rtrans_pipe sends, after the same registration: 8 or 28.
size_t rtrans_pipe_form(const TransCtl* t, uint16_t peer, unsigned char out[sizeof(RTransHead)]);
// Reads the pipe form; false for the u64 0 (no transaction).
bool get_rtrans_pipe(RpcPipe* p, RTransHead& h);

// The server's side of either form: refuses (1138) a record that names no
// transaction or a node other than src, else binds the calling thread to the
// caller's proxy (touch_proxy_trans).
void touch_rtrans_head(uint16_t src, const RTransHead& h);
// The pipe server's side: the record may name a root of another node than
// the pipe's peer (a proxy's pipe), but only a live one or this node.
void touch_rtrans_pipe_head(const RTransHead& h);

// ---- Remote-transaction controls (message type 19, trans/trans_proxy.h)

struct MsgHead;
// g_rtrans_net's send: a control to this node goes to its own lines, one to
// another alive node over the cluster transport; one to node 0 or a node not
// alive is dropped (the node's death settles what a root waits for).
void rtrans_post(uint16_t node, const MsgHead* msg);
// Received controls go to the lines (deliver_rtrans_msg), which act for the
// message's source node only.
void register_rtrans_msgs();
