// Remote pipes: a two-way, flow-controlled byte stream between a thread of
// one node (the opener) and a service task on another node or on the same
// one. The opener names the service by a 16-bit code (1..62); both ends then
// write and read raw bytes in the order their protocol agrees.
//
// Messages: 36 open and 37 data (44-byte head: i32 opener node at 24, u64
// target pipe id at 32; then up to msg_data_size stream bytes), 38 receipt
// (40 bytes), 39 error (48 bytes: i32 level at 40, i32 number at 44). The
// opener's pipe id is even and the serving end's the odd id one above; a
// pipe is found by (opener node, id), and a message is taken only when its
// source node is that pipe's peer. Every end may have as many unacknowledged
// messages in flight as its credits (RPC_WINDOW mod 64, at least 2); the
// reader sends a receipt for a message when it takes the next one (so the
// first is never acknowledged). An error recorded on a pipe is raised by the
// next send and by the next read that needs a new message once the data
// received before it is read.
//
// The peer's death records 1125 (level 3) on every pipe to it; a kill of the
// waiting thread's transaction records error 1 at level 4. A service ends
// its stream with the i32 0 that rpc_stop reads; a service error other than
// 11 (statement stopped early) is sent to the opener. A code without a
// service in this build is answered with 245.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "cluster/clu_msg.h"

constexpr int RPC_HEAD_SIZE = 44;
constexpr int RPC_SERVICE_MAX = 62;
enum RpcCode : uint16_t {
  RPC_LOAD_LISTENERS = 2,
  RPC_POLL_CLUSTER_CFG = 58,
  RPC_TEST_SINK = 62,
};

struct RpcPipe;

// ---- Opening side

// Opens a pipe to node for service code; nothing is sent before the first
// full message or flush. Raises 1125 (level 3) for node 0 or a node not
// alive.
RpcPipe* rpc_begin(uint16_t node, uint16_t code);
// Appends len bytes to the stream, sending each message that fills up.
void rpc_send(RpcPipe* p, const void* data, size_t len);
// Sends what is buffered (nothing when nothing is).
void rpc_flush(RpcPipe* p);
// Copies the next len bytes of the incoming stream, waiting as needed.
void rpc_read(RpcPipe* p, void* data, size_t len);
// Normal end on the opening side: flushes, reads the service's end mark and
// frees the pipe.
void rpc_stop(RpcPipe* p);
// Abnormal end: tells the peer (error 1, level 3) and frees the pipe.
void rpc_abort(RpcPipe* p);
// Sends an error to the pipe's peer.
void rpc_err(RpcPipe* p, int level, int err_no);
// Whether sending the next full message would wait for a receipt (no
// credit left): a streaming service gives up what it holds first.
bool rpc_send_stalls(RpcPipe* p);

// Reads exactly n bytes of a stream (a pipe, or a buffer in tests) or
// raises.
using WireRead = std::function<void(void*, size_t)>;
inline WireRead pipe_reader(RpcPipe* p) {
  return [p](void* to, size_t n) { rpc_read(p, to, n); };
}

// rpc_abort for a path that runs while errors unwind: nothing escapes; a
// null pipe is left alone.
inline void rpc_abort_quietly(RpcPipe* p) {
  if (!p) return;
  try {
    rpc_abort(p);
  } catch (...) {
  }
}

// The opener's pipe for the life of a scope: aborted unless stopped.
class RpcOpen {
 public:
  RpcOpen(uint16_t node, uint16_t code) : p_(rpc_begin(node, code)) {}
  ~RpcOpen() {
    if (p_) rpc_abort(p_);
  }
  RpcOpen(const RpcOpen&) = delete;
  RpcOpen& operator=(const RpcOpen&) = delete;
  RpcPipe* get() const { return p_; }
  void stop() {
    RpcPipe* p = p_;
    p_ = nullptr;
    rpc_stop(p);
  }

 private:
  RpcPipe* p_;
};

// ---- Serving side

// A service reads and writes its pipe; it fails only by raising.
using RpcService = void (*)(RpcPipe* p);
void set_rpc_service(int code, RpcService service);
// How a new serving pipe's task is queued (add_task at the tail by default;
// tests replace it). The task calls rpc_req_handler.
extern void (*rpc_queue_task)(RpcPipe* p);
void rpc_req_handler(RpcPipe* p);
// The peer node of a pipe (a service learns its caller).
uint16_t rpc_peer(const RpcPipe* p);
// The id of a pipe end (even on the opener).
uint64_t rpc_pipe_id(const RpcPipe* p);

// ---- Releases and figures

void rpc_on_node_dead(uint16_t node);
// Records error 1 (level 4) on the pipe thread os_tid waits on.
void rpc_abort_waiter(int os_tid);
// Pipes in the table (tests).
int rpc_pipe_count();
// The credits of a new pipe end for a window setting.
int rpc_credits_of(int window);

// The throughput test: megabytes x 1024 chunks of 1024 bytes through
// service 62 to node; returns the elapsed milliseconds.
int64_t rpc_send_test(uint16_t node, int64_t megabytes);
// The console form: 1000 megabytes, printed.
void test_rpc_send(uint16_t node);

// Message entry points and the service table (registered by register_rpc).
void create_rpc_pipe(MsgBuff* b);
void deliver_rpc_data(MsgBuff* b);
void on_msg_rpc_receipt(MsgBuff* b);
void on_msg_rpc_err(MsgBuff* b);
void register_rpc();
