// Ejectors: push-style operator instances, one per plan step and processing
// unit, that run as tasks (type 7), read rows from input channels fed by
// other ejectors and push the rows they produce to their outputs (ejectors of
// any node, this one included) as cluster messages 49 to 54.
//
// An ejector is found by its key (tid, step, lpu) in a registry of 1024
// buckets whose chains are guarded by striped mutexes; each bucket mutex also
// guards, for the ejectors in it, input queues, producer counts, credits,
// stop flags, the error fields set by handlers and every waiter slot. The
// message handlers run on the receiving thread and block only on those
// mutexes.
//
// Flow control: each output may have eje_wind_num data messages in flight
// beyond the one being filled; a consumer returns one credit (receipt, type
// 51) per buffer it finishes. A receipt with stop 1 makes the producer drop
// further rows for that output; data for an ejector that is not registered
// is answered that way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "cluster/clu_msg.h"
#include "exec/eje_ops.h"
#include "query/scan.h"
#include "server/xvector.h"

struct SRow;
struct Thd;
struct TransCtl;
struct CharSet;
struct StmtParam;

// ---- Messages (offsets from the start of the message, host byte order)

constexpr int MSG_EJE_END = 50, MSG_EJE_RECPT = 51, MSG_EJE_SIGNAL = 52, MSG_EJE_CANCEL_RESP = 53,
              MSG_EJE_ERROR = 54;
// Rows of a data message start here.
constexpr int EJE_DATA_HEAD = 41;

struct EjeDataMsg {  // 49, large buffer; rows follow at 41
  Msg head;
  uint64_t tid;
  uint16_t step;      // the sender's
  uint16_t aim_step;  // the receiver's step
  uint16_t out_idx;   // the sender's output
  uint8_t lpu;        // the sender's
  uint8_t unit;       // the receiver's lpu
  uint8_t input_no;   // from 1, at the receiver
};
struct EjeEndMsg {  // 50
  Msg head;
  uint64_t tid;
  uint16_t step;
  uint16_t aim_step;
  uint8_t lpu;
  uint8_t unit;
  uint8_t input_no;
  uint8_t early_end;
  // The notice (internal number, 0 none) the sender's run or one of its
  // producers recorded, such as NULL values an aggregate skipped: passed on
  // down the plan to the session.
  int16_t notice;
  uint8_t unused[6];
};
struct EjeRecptMsg {  // 51, consumer to producer
  Msg head;
  uint64_t tid;
  uint16_t step;     // the producer's
  uint16_t out_idx;  // the producer's output
  uint8_t lpu;       // the producer's
  uint8_t stop;      // 0 one buffer consumed, 1 stop sending
  uint8_t unused[2];
};
struct EjeSignalMsg {  // 52
  Msg head;
  uint64_t tid;
  uint16_t step;
  uint16_t unused1;
  uint8_t lpu;
  uint8_t unused2[3];
  int32_t code;  // 11 fire, 12 nothing, others on_signal
  uint32_t unused3;
};
struct EjeCancelRespMsg {  // 53, to the cancelling node
  Msg head;
  uint64_t tid;
  uint64_t receipt;  // the canceller's handle
};
struct EjeErrorMsg {  // 54
  Msg head;
  uint64_t tid;
  uint16_t step;
  uint16_t aim_step;
  uint8_t unit;
  int8_t level;
  int16_t err_no;
};

static_assert(offsetof(EjeDataMsg, tid) == 24 && offsetof(EjeDataMsg, aim_step) == 34 &&
              offsetof(EjeDataMsg, out_idx) == 36 && offsetof(EjeDataMsg, lpu) == 38 &&
              offsetof(EjeDataMsg, input_no) == EJE_DATA_HEAD - 1);
static_assert(sizeof(EjeEndMsg) == 48 && offsetof(EjeEndMsg, early_end) == 39 && offsetof(EjeEndMsg, notice) == 40);
static_assert(sizeof(EjeRecptMsg) == 40 && offsetof(EjeRecptMsg, stop) == 37);
static_assert(sizeof(EjeSignalMsg) == 48 && offsetof(EjeSignalMsg, lpu) == 36 &&
              offsetof(EjeSignalMsg, code) == 40);
static_assert(sizeof(EjeCancelRespMsg) == 40 && offsetof(EjeCancelRespMsg, receipt) == 32);
static_assert(sizeof(EjeErrorMsg) == 40 && offsetof(EjeErrorMsg, level) == 37 &&
              offsetof(EjeErrorMsg, err_no) == 38);

// The message length of each type (data: the head).
constexpr uint32_t eje_msg_len(int type) {
  return type == MSG_EJE_DATA ? EJE_DATA_HEAD : type == MSG_EJE_SIGNAL || type == MSG_EJE_END ? 48u : 40u;
}
// The bytes a message's fixed part occupies (the data head: 41, not its
// padded size).
template <typename T>
constexpr size_t eje_fixed_len() {
  return std::is_same_v<T, EjeDataMsg> ? static_cast<size_t>(EJE_DATA_HEAD) : sizeof(T);
}
// Copies a message's fixed part out of a buffer (zeroes past what it holds).
template <typename T>
T eje_get(const MsgBuff* b) {
  T t{};
  size_t held = b->msg()->length < b->cap ? b->msg()->length : b->cap;
  memcpy(&t, b->msg(), held < eje_fixed_len<T>() ? held : eje_fixed_len<T>());
  return t;
}
// Writes a message's fixed part into a buffer; the rows behind a data head
// stay as they are.
template <typename T>
void eje_put(MsgBuff* b, const T& t) {
  memcpy(b->msg(), &t, eje_fixed_len<T>());
}

// ---- Registry

constexpr int EJ_HASH_SIZE = 1024;
constexpr int EJE_SPINS_MAX = 64;

class DataEj;

// (lpu + tid x 256 + step x 16) & 0x3FF over the low 32 bits of tid.
inline int eje_bucket(uint64_t tid, uint16_t step, uint8_t lpu) {
  uint32_t t = static_cast<uint32_t>(tid);
  return static_cast<int>((lpu + t * 256u + static_cast<uint32_t>(step) * 16u) & 0x3FFu);
}
// Sets the stripe count from g_cata_parti_num (clamped to 4..64) and
// empties the registry's cancel list.
void init_eject_system();
int eje_para_num();
std::mutex& eje_bucket_mutex(const DataEj* e);
void reg_ejector(DataEj* e);
void unreg_ejector(DataEj* e);
// The registered ejector of a key, or null.
DataEj* get_data_ej(uint64_t tid, uint16_t step, uint8_t lpu);
// The same with its bucket mutex held in g (held also when null is
// returned): the ejector cannot be freed before g is let go.
DataEj* get_data_ej_locked(uint64_t tid, uint16_t step, uint8_t lpu, std::unique_lock<std::mutex>& g);
// Registered ejectors (tests).
int eje_count();
// Ejectors of this node not yet destroyed, registered or not.
int eje_live();

// ---- DataEj

// What an ejector created on this node takes over from the creating
// session's thread for its run: the transaction whose view it reads (its
// own uncommitted rows included), the character sets, the session's
// database, user and schema, the date-time format and the bound parameters.
// A remote ejector binds a proxy of the shipped transaction instead.
struct EjeThdCtx {
  bool set = false;
  TransCtl* trans = nullptr;
  CharSet* cset = nullptr;
  CharSet* client_cset = nullptr;
  int32_t db_id = 0, user_id = 0, schema_id = 0;
  char time_fmt[32] = {};
  StmtParam* params = nullptr;
  int32_t param_num = 0;
  bool has_label = false;  // the session's security label, lent to workers
  int64_t label = 0;
};
// The calling thread's context.
EjeThdCtx eje_thd_ctx();

struct Eval;
struct QVVar;

// Node tags of the ejector classes that this layer names.
constexpr uint32_t EJE_TAG_WITH_QRY = 869, EJE_TAG_RESULT = 872, EJE_TAG_CHAINED = 873;

struct EjeOutput {
  uint16_t node = 0;
  uint8_t unit = 0;
  uint8_t credit = 0;
  uint32_t used = 0;          // bytes of rows in the pending buffer
  uint8_t stop = 0;           // set by a receipt that asks to stop
  MsgBuff* pending = nullptr; // data message being filled
  Thd* waiter = nullptr;      // the ejector's thread waiting for credit
  bool waiting = false;
};

struct EjeInput {
  int32_t producers_left = 0;  // producers whose end message has not come
  uint32_t read_pos = 0;       // bytes of the current buffer's rows consumed
  MsgBuff* head = nullptr;     // queue in arrival order, linked through next
  MsgBuff* tail = nullptr;
  MsgBuff* cur = nullptr;      // being read: the queue head while set
  MsgBuff* prev = nullptr;     // last finished; the row returned last may point into it
  Thd* waiter = nullptr;
  bool waiting = false;
};

// The 28-byte transaction header of the creating request, but its node.
struct EjeTransHead {
  uint64_t root_id = 0;  // 0: no transaction is bound
  uint64_t word2 = 0;
  int16_t h1 = 0;
  int32_t i1 = 0;
  int16_t h2 = 0;
  uint8_t b1 = 0, b2 = 0;
};


class DataEj {
 public:
  // Builds the outputs (mode 6: the one PE; else count outputs to the
  // placement table's entries (start + k) mod EJE_PE_NUM, each with credit
  // eje_wind_num) and in_num inputs, each expecting `producers` end
  // messages.
  DataEj(const EjeArgs& a, uint32_t tag, int in_num, int producers);
  virtual ~DataEj();
  DataEj(const DataEj&) = delete;
  DataEj& operator=(const DataEj&) = delete;

  virtual void execute(char* wks);
  // Frees the queued, current and pending buffers (answering producers with
  // stop when early_end is set) and clears the chained ejector.
  virtual void clear(char* wks);
  // A row handed down a chain: targets, filter, then eject_srow.
  virtual void chain_proc(char* wks, SRow* row);
  virtual void chain_over();
  virtual void on_signal(int code);

  // Routes one produced row by eje_mode. Modes 1 and 2 feed the hash
  // operators of a parallel plan (join, grouping, DISTINCT, sublinks, index
  // join batches) and hash as they do (op_value_hash): no stored placement
  // follows them.
  void eject_srow(char* wks, SRow* row, int len);
  // Computes the targets into the target cells, builds their row into
  // row_cell and routes it with both current rows set to it.
  void eject_result(char* wks);
  // Appends bytes to output k, without and with a routing hash.
  void eject_data(int k, const void* data, int len);
  void eject_data(int k, uint32_t hash, const void* data, int len);
  // Flushes and ends every output of the chain's last ejector.
  void end_eject();
  // The next row of input (from 1), read in place; null at its end.
  SRow* get_srow(int input);
  SRow* get_srow(int input, uint32_t& hash);
  // The next raw 8-byte value; false (v = 0) at the end.
  bool get_data(int input, long long& v);
  // Sends error (level, number) on every output of the chain's last ejector.
  void eject_error(int level, int number);
  // Unless cancelled, records (3, number) and wakes the waiters.
  // REQUIRES: the bucket mutex.
  void abort(int number);
  // Wakes the first waiting reader and the first waiting sender.
  // REQUIRES: the bucket mutex.
  void wake_waiters();

  uint32_t tag;
  uint32_t lock_no = 0;
  void* mem_ctx = nullptr;  // MemCtx* of the creator's trees; released by the destructor
  DataEj* hash_next = nullptr;
  DataEj* chain = nullptr;
  uint64_t tid;
  uint64_t cancel_recpt = 0;
  int16_t home_node = 0;
  uint16_t step;
  uint16_t aim_step;
  int16_t charset_id;
  uint8_t fired = 0;
  uint8_t early_end = 0;
  uint8_t input_no;
  uint8_t lpu;
  uint8_t eje_mode;
  int8_t err_level = 0;
  int16_t err_no = 0;
  // The first notice of its producers' end messages, under the bucket
  // mutex; passed on by end_eject (with its own thread's) or, at a
  // receiving end, given to the session by result_notice.
  int16_t notice = 0;
  EjeTransHead trans;
  EjeThdCtx local;
  uint32_t wks_size = 0;
  uint16_t degree;
  uint16_t in_num;
  uint16_t out_num = 0;
  uint16_t route_num;
  uint16_t rr_next = 0;
  QVVar* row_cell = nullptr;
  int32_t target_num;
  QVVar* target_cells = nullptr;
  Eval** targets;
  Eval* join_cond = nullptr;
  Eval* filter;
  Eval** routes;
  EjeInput* inputs = nullptr;
  EjeOutput* outputs = nullptr;
  // A receiving end's plan: the ejectors it fired and its processing-element
  // range; a node of either dying fails it. A build ejector lists its
  // sources here alike.
  const XVector<EjeNode>* plan_nodes = nullptr;
  int pe_start = 0;
  // Rows produced (the trace line).
  int64_t eje_num = 0;
  // The task's thread while execute runs, under the bucket mutex.
  Thd* running = nullptr;
  // Waits of the ejector's thread, under the bucket mutex.
  std::condition_variable cv;

 private:
  void eject_any(int k, bool hashed, uint32_t hash, const void* data, int len);
  void post_pending(int k, bool take);
  void take_credit(int k);
  void raise_if_err();
  SRow* next_row(int input, bool hashed, uint32_t* hash, int fixed);
  void finish_buffer(EjeInput& in);
};

// Destroys and frees an ejector (its memory context too).
void free_ejector(DataEj* e);
// Fires an ejector: queues its task once. REQUIRES: the bucket mutex.
void fire_ejector(DataEj* e);
// Tasks of run tid on this node fired and not yet ended.
int eje_live_tasks(uint64_t tid);
// Waits until every task of run tid on this node has ended (the end of the
// run's plan). Tasks still running after a second are interrupted and their
// lock and remote-call waits woken, as a cancel does, again every second.
void wait_run_tasks(uint64_t tid);
// How an ejector's task is queued (add_task of type 7 by default; tests
// replace it). The task calls eje_task.
extern void (*eje_queue_task)(DataEj* e);
// The run of one ejector: bound to the transaction of its header (none for
// root id 0), execute, unregister, clear, the own transaction again, free.
void eje_task(DataEj* e);

// ---- Control

void fire_ejectors(XVector<EjeNode>& list, uint64_t tid);
// Marks every ejector of tid on this node cancelled (an unfired one is freed
// at once); returns the number that will send a cancel receipt.
int on_cancel_ejector(uint64_t tid, uint16_t node, uint64_t receipt);
void send_cancel_receipt(uint16_t node, uint64_t tid, uint64_t receipt);
// Cancels every ejector of tid on this node and, through the cancel call,
// on the other nodes of the list and range, and waits for the receipts of
// the fired ones (a node that dies meanwhile owes none).
void cancel_ejectors(XVector<EjeNode>& list, int start, int count, uint64_t tid);
void eje_on_node_dead(uint16_t node);
// A killed transaction's thread (by kernel thread id): error 1 (level 4) on
// the ejector of transaction id (0: any) whose input or output it waits on;
// a cancellation it waits for stops waiting.
void abort_eje_waiter(int os_tid, uint64_t id);
void abort_eje_cancel_waiter(int os_tid, uint64_t trans_id);
// Running cancellations (tests).
int eje_cancel_count();

// Message handlers (registered by register_eje).
void deliver_eje_data(MsgBuff* b);
void on_msg_eje_end(MsgBuff* b);
void on_msg_eje_recpt(MsgBuff* b);
void on_msg_eje_signal(MsgBuff* b);
void on_msg_eje_cancel_resp(MsgBuff* b);
void on_msg_eje_error(MsgBuff* b);
void register_eje();
