// Multi-node calls: one request sent to every alive node of a list, the
// caller blocked until each target has answered, failed or died. Answers go
// into fixed slots of the caller's result array by the target's position in
// the list (the answer index), so the order of arrival does not matter.
//
// Messages: 43 request and 44 answer (MsgRmc, 48 bytes then the body), 45
// error (MsgRmcErr, 48 bytes). The caller reference of a request is a handle
// (slot, generation) into this node's table of calls in progress, never an
// address; an answer counts only when its handle, serial, index and source
// match a target still awaited, so late, repeated or forged answers change
// nothing. Requests run on task workers (type 4), answers and errors on the
// receive thread. A target that dies counts as answered with error 1125
// (level 3): the node-death release, and the caller itself once a second
// for a target it sees no longer alive.
#pragma once

#include <cstdint>

#include "cluster/clu_msg.h"

struct MsgRmc {
  Msg h;
  int16_t code;
  uint16_t ans_idx;  // the target's position in the caller's list
  uint32_t serial;
  int32_t cursor;
  int32_t pad;
  uint64_t caller;
};
static_assert(sizeof(MsgRmc) == 48);

struct MsgRmcErr {
  Msg h;
  uint16_t pad0;
  uint16_t ans_idx;
  uint32_t serial;
  int16_t level;
  int16_t err_no;
  int32_t pad1;
  uint64_t caller;
};
static_assert(sizeof(MsgRmcErr) == 48);

// Codes of the multi-node calls served so far.
enum RmcCode : int16_t {
  RMC_BUILD_PE_TAB = 0,
  RMC_NOTIFY_IB_CONNECT = 1,
  RMC_NOTIFY_NODE_JOIN = 2,
  RMC_GET_NODE_LOAD = 3,
  RMC_GET_ACT_SESS_NUM = 4,
  RMC_CRE_DIR = 28,
  RMC_CRE_SPACE = 29,
  RMC_ADD_SPACE_FILE = 30,
  RMC_CHG_SPACE_FILE = 31,
  RMC_FLUSH_BUFFS = 32,
  RMC_DDL_NOTIFY = 33,
  RMC_SPLIT_BMPLET = 34,
  RMC_SPLIT_BTLET = 35,
  RMC_SPLIT_FTLET = 36,
  // R-tree tablets never split: a full one gets a neighbour appended, and
  // that notice takes the R-tree's code.
  RMC_APPEND_RTLET = 37,
  RMC_APPEND_BTLET = 38,
  RMC_APPEND_BMPLET = 39,
  RMC_APPEND_FTLET = 40,
  RMC_APPEND_GSTORE = 41,
  RMC_ALTER_GSTORE = 42,
  RMC_DROP_GSTORE = 43,
  RMC_CLR_GSTORES = 44,
  RMC_FLUSH_XLOG = 47,
  RMC_NLOCK_OPEN_TABLE = 48,
  RMC_SET_INDEX_VALID = 49,
  RMC_EXTEND_PARTI = 50,
  RMC_ALTER_CONN_POLICY = 54,
  RMC_CODE_MAX = 54,
};

// ---- The counting of one call, apart from messages and threads.

constexpr int RMC_MAX_TARGETS = 256;
struct RmcTally {
  int32_t targets = 0;   // answers expected
  int32_t answered = 0;  // answers, errors and deaths counted
  int32_t err_level = 0, err_no = 0;  // the last failure counted
  uint16_t node[RMC_MAX_TARGETS] = {};  // awaited target by answer index, 0 once counted
};
// Appends a target; false when the list is full.
bool rmc_add_target(RmcTally& t, uint16_t node);
// An answer (err_no 0) or error from src at index idx: counted when that
// target is still awaited there. True once every target is counted.
bool rmc_count(RmcTally& t, int idx, uint16_t src, int level, int err_no);
// Every target entry naming node counts as failed with 1125. True once
// every target is counted.
bool rmc_count_death(RmcTally& t, uint16_t node);
inline bool rmc_done(const RmcTally& t) { return t.answered >= t.targets; }

// ---- Calls

// What a stub does with a candidate that is not alive: raise 1125 at once
// before anything is sent, or go on with the alive ones and raise after the
// wait (the notice stubs catch errors up to level 3).
enum RmcMode { RMC_ALL_ALIVE, RMC_ALIVE_ONLY };

// Sends request code with body (longer than one buffer: chained) to each
// alive candidate (ids 0 skipped as not alive) and waits for
// all. Answer i's first copy bytes go to results + i * stride (results may
// be null). Raises the last error received, after every target finished. An
// empty target list returns at once.
void rmc_call(int16_t code, const uint16_t* cands, int n, RmcMode mode, const void* body, int body_len, void* results,
              int copy, int stride);

// A handler: the request body in, the answer body out (at most out_cap
// bytes); returns the answer length, or raises.
using RmcHandler = int (*)(uint16_t src, const unsigned char* body, int len, unsigned char* out, int out_cap);
// Fills code's handler (before start-up).
void set_rmc_handler(int16_t code, RmcHandler handler);

// Releases the calls waiting on node (node death).
void rmc_on_node_dead(uint16_t node);

// Task and receive-thread entry points (registered by register_rmc).
void rmc_req_handler(MsgBuff* b);
void on_msg_rmc_resp(MsgBuff* b);
void on_msg_rmc_err(MsgBuff* b);
void register_rmc();
