// Single-node remote calls: a thread sends one request, naming a handler by
// its code (1..140), to one node and waits until the answer, an error, the
// target's death or a kill of its transaction ends the wait.
//
// Messages: 40 request and 41 answer (MsgRfc, the 48-byte call head, then the
// body of clu_body.h), 42 error (MsgRfcErr, 48 bytes). Requests run on task
// workers (task type 3, at the head of the queue), answers and errors on the
// receive thread. A call to the own node goes through the transport's
// loop-back to a task worker like any other.
//
// The caller reference is a handle (slot, generation) into this node's table
// of waiting calls, never an address; the serial is the generation. An
// answer or error counts only when its handle names a call still waiting
// for that serial from the answer's source node; a late answer (the call
// was released by a death, a kill or a time-out) is freed and changes
// nothing. A request is served only when it comes from an alive node of the
// node table; codes 84, 102 and outside 1..140 are dropped unanswered; a
// code whose handler this build lacks is answered with 245.
#pragma once

#include <cstdint>
#include <optional>

#include "cluster/clu_body.h"
#include "cluster/clu_msg.h"
#include "server/error.h"

struct MsgRfc {
  Msg h;
  int16_t code;
  uint16_t ans_idx;  // not used by this family
  uint32_t serial;
  int32_t cursor;
  int32_t pad;
  uint64_t caller;
};
static_assert(sizeof(MsgRfc) == CALL_HEAD_SIZE);

struct MsgRfcErr {
  Msg h;
  uint32_t pad0;
  uint32_t serial;
  int16_t level;
  int16_t err_no;
  int32_t pad1;
  uint64_t caller;
};
static_assert(sizeof(MsgRfcErr) == 48);

constexpr int RFC_CODE_MAX = 140;
enum RfcCode : int16_t {
  RFC_KILL_ROOT_TRANS = 8,
  RFC_KILL_SESSION = 11,
  RFC_KILL_SESSION_TRANS = 12,
  RFC_ALLOC_DB_ID = 14,
  RFC_REG_LISTENER = 19,
  RFC_UNREG_LISTENER = 20,
  RFC_DDL_NOTIFY = 21,
  RFC_GET_LISTEN_TAB = 118,
};

// A handler reads its arguments from in and writes its results to out; it
// fails only by raising.
using RfcHandler = void (*)(uint16_t src, BodyReader& in, BodyWriter& out);
// Fills code's handler (before start-up; tests at any time).
void set_rfc_handler(int code, RfcHandler handler);

// One call. Usage: RfcCall c(node, code); write c.args(); BodyReader& r =
// c.call(); read r. The answer lives until the object goes.
class RfcCall {
 public:
  // Raises 1125 (level 3) at once for node 0 or a node not alive; nothing is
  // sent then.
  RfcCall(uint16_t node, int16_t code);
  ~RfcCall();
  RfcCall(const RfcCall&) = delete;
  RfcCall& operator=(const RfcCall&) = delete;

  BodyWriter& args() { return *writer_; }
  // Sends the request and waits. timeout_ms 0 waits until an answer, an
  // error, the target's death (also seen by the caller itself, once every
  // 200 ms) or a kill; a positive value ends the wait with 1125 after that
  // long too. A handler error is raised with its level and number; a death,
  // a kill or the time-out raise 1125 at level 3.
  BodyReader& call(int timeout_ms = 0);
  // A kill of the caller's transaction leaves this call's wait alone (the
  // caller meets the kill after the answer): for a call whose effect on the
  // target the caller must know of to undo it.
  void wait_through_kills() { killable_ = false; }

 private:
  uint16_t node_;
  int16_t code_;
  std::optional<BodyWriter> writer_;
  MsgBuff* answer_ = nullptr;
  MsgBuff* joined_ = nullptr;
  BodyReader reader_{nullptr, 0};
  bool killable_ = true;
};

// Runs f, dropping an error up to level 3 (a dead node, a failure there), as
// the quiet clients do; higher levels pass. Returns whether f finished.
template <typename F>
bool rfc_quietly(F f) {
  try {
    f();
    return true;
  } catch (const QVEx& e) {
    if (e.level > ERR_ERROR) throw;
    return false;
  }
}

// The calling thread's current character set as a call carries it: its
// registry id, 0 for none.
int32_t caller_cs_id();
// The serving side: the set a request names is the thread's current set
// until the scope ends (0 keeps the server's); an id that names no set is
// refused with 1138.
struct CharSet;
struct Thd;
class CallerCharset {
 public:
  explicit CallerCharset(int32_t cs_id);
  ~CallerCharset();
  CallerCharset(const CallerCharset&) = delete;
  CallerCharset& operator=(const CallerCharset&) = delete;

 private:
  Thd* thd_;
  CharSet* saved_;
};

// The number of calls waiting now (tests).
int rfc_waiting_calls();
// Releases every call waiting on node with 1125 (node death).
void rfc_on_node_dead(uint16_t node);
// Releases the call the thread os_tid waits in with 1125 (transaction kill).
void rfc_abort_waiter(int os_tid);

// Message and task entry points (registered by register_rfc).
void rfc_req_handler(MsgBuff* b);
void deliver_rfc_res(MsgBuff* b);
void on_msg_rfc_err(MsgBuff* b);
void register_rfc();
