// Page-change mirroring, the sending end: the MsgSync message (cluster type
// 56) that repeats one change of a major copy's page on its replica copies
// and duplicates, the layouts of its bodies, the choice of destinations and
// the senders of the store-control family (the others are declared beside
// the stores they mirror: heap_deps.h, btree.h, bitmap.h, ftlet.h, rtlet.h,
// iot.h, lob_tablet.h). A message is built once in one
// contiguous run (header and body); the transport (g_dsync_hooks.post) cuts
// it into buffers that each repeat the 56-byte header with their own length.
// The receiving end (apply lines, appliers' decoding, answers) is
// trans/dsync_apply.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "storage/store.h"

struct Record;
struct Row;
struct Block;

constexpr uint8_t MSG_DSYNC_CHANGE = 56;  // a change for a copy
constexpr uint8_t MSG_DSYNC_ANSWER = 57;  // a copy applied a change that asked for it

// Sub-codes (bits 0-14 of MsgSync::code).
enum SyncCode : int16_t {
  SC_BARRIER = 2,  // local only: an apply line reached the barrier
  SC_STORE_CTL = 3,
  SC_BLOCK_DATA = 4,
  SC_HEAP_LOCK_ROW = 5,
  SC_HEAP_INSERT = 6,
  SC_HEAP_INSERT_OV = 7,
  SC_HEAP_UPDATE = 8,
  SC_HEAP_REPLACE = 9,
  SC_HEAP_DELETE = 10,
  SC_UNDO_HEAP_INSERT = 11,
  SC_UNDO_HEAP_REPLACE = 12,
  SC_UNDO_REPLACE_OV = 13,
  SC_UNDO_PART_UPDATE = 14,
  SC_UNDO_HEAP_DELETE = 15,
  SC_HEAP_IMPORT = 16,
  SC_HEAP_IMPORT_OV = 17,
  SC_SET_SEQ_VAL = 18,
  // Tablet families: B-tree 19-25, bitmap 26-32, full text 33-40, R-tree
  // 41-44, index-organised 45-51, large objects 52-56.
  SC_BTLET_INIT = 19, SC_BTLET_CONVERT_FORMAT = 20, SC_BTLET_INSERT = 21, SC_BTLET_SPLIT_INSERT = 22,
  SC_BTLET_SPLIT1 = 23, SC_BTLET_SPLIT2 = 24, SC_BTLET_DELETE = 25,
  SC_BMPLET_INIT = 26, SC_BMPLET_INSERT = 27, SC_BMPLET_SPLIT_INSERT = 28, SC_BMPLET_SPLIT1 = 29,
  SC_BMPLET_SPLIT2 = 30, SC_BMPLET_SET_BIT = 31, SC_BMPLET_CLR_BIT = 32,
  SC_FTLET_INIT = 33, SC_FTLET_INSERT_ROW = 34, SC_FTLET_APPEND_ITEM = 35, SC_FTLET_INSERT_ITEM = 36,
  SC_FTLET_SPLIT_INSERT = 37, SC_FTLET_SPLIT1 = 38, SC_FTLET_SPLIT2 = 39, SC_FTLET_DELETE_ITEM = 40,
  SC_RT_INIT = 41, SC_RT_INSERT = 42, SC_RT_SET_BOUND = 43, SC_RT_SPLIT = 44,
  SC_IOT_INIT = 45, SC_IOT_INSERT = 46, SC_IOT_SPLIT_INSERT = 47, SC_IOT_UPDATE = 48, SC_IOT_DELETE = 49,
  SC_IOT_IMPORT = 50, SC_IOT_SPLIT_IMPORT = 51,
  SC_LOB_ALLOC_INFO = 52, SC_LOBLET_INIT_META = 53, SC_LOBLET_SAVE_LOB_CTL = 54, SC_SET_LOB_IDX = 55,
  SC_WRITE_LOB_DATA = 56,
  SC_LAST = 56,    // highest code a message may carry
};
constexpr uint16_t SC_ANSWER_WANTED = 0x8000;

#pragma pack(push, 1)
// The 56-byte header. The first 24 bytes are the cluster transport's header
// (type at 2, source node at 4, destination at 6, total length at 16); the
// transport fills its own fields.
struct MsgSync {
  uint16_t crc;
  uint8_t type;          // 56 change, 57 answer, 55 system setting
  uint8_t gate_prio;
  uint16_t src_node;
  uint16_t dst_node;
  uint8_t transport8[8];
  uint32_t length;       // 56 plus the body bytes of this buffer
  uint32_t seq;
  uint16_t home_node;    // the root transaction's node (answers go there)
  uint16_t code;         // sub-code | SC_ANSWER_WANTED
  int32_t body_pos;      // 0 on the wire
  uint32_t gsto_no;
  uint32_t target_store; // the receiving copy's local store; 0 for a duplicate
  uint64_t lsn;          // the major copy's store LSN
  uint64_t trans_id;     // root transaction id, 0 in plain messages
};
static_assert(sizeof(MsgSync) == 56);

// The answer: the transport header and the root transaction id.
struct MsgSyncAnswer {
  uint16_t crc;
  uint8_t type;
  uint8_t gate_prio;
  uint16_t src_node;
  uint16_t dst_node;
  uint8_t transport8[8];
  uint32_t length;       // 32
  uint32_t seq;
  uint64_t trans_id;
};
static_assert(sizeof(MsgSyncAnswer) == 32);

// The transaction header of the transactional bodies (28 bytes).
struct SyncTransHead {
  uint64_t root_id;
  uint64_t outer_root_id;  // the root id of the suspended outer transaction, 0 none
  uint16_t home_node;
  int16_t level;           // savepoint number
  int32_t cmd_no;
  int16_t isolation;
  uint8_t read_only;
  uint8_t cmd_read_only;
};
static_assert(sizeof(SyncTransHead) == 28);
#pragma pack(pop)

inline int sync_code_of(const MsgSync* m) {
  // A signed 15-bit field.
  int v = m->code & 0x7FFF;
  return v >= 0x4000 ? v - 0x8000 : v;
}
inline bool sync_answer_wanted(const MsgSync* m) { return (m->code & SC_ANSWER_WANTED) != 0; }

// ---- Bodies. Each sub-code has one layout: its fields in wire order,
// packed little-endian without padding. The senders write a body through
// SyncMsg::put_body and the appliers read it through read_sync_body
// (trans/dsync_apply.cpp), both walking the same table.
enum class SyncField : uint8_t {
  I16,
  I32,
  U64,
  BYTE,
  DATA,       // u16 n, then n bytes
  DATA_PAD8,  // DATA whose n counts 8 zero bytes the writer adds (spare room)
  PATH,       // a descent path: i32 N, u16 4 N, the N words
  TRANS,      // SyncTransHead, 28 bytes
  CHANGED,    // the changed-column list of a heap update
};
constexpr int SYNC_FIELDS_MAX = 8;
struct SyncLayout {
  int16_t code;
  uint8_t n;
  SyncField f[SYNC_FIELDS_MAX];
};
// The layout of a sub-code from SC_STORE_CTL to SC_LAST; null for another.
const SyncLayout* sync_layout(int code);

// One field's value: an integer, or bytes (p, n), a path (const VStack*), a
// transaction header (const SyncTransHead*) or a changed-column record
// (const Record*) in p.
struct SyncVal {
  int64_t i = 0;
  const void* p = nullptr;
  int n = 0;
  SyncVal() = default;
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  SyncVal(T v) : i(static_cast<int64_t>(v)) {}  // NOLINT: integers pass as they are
};
inline SyncVal sync_bytes(const void* p, int n) {
  SyncVal v;
  v.p = p;
  v.n = p ? n : 0;
  return v;
}
inline SyncVal sync_ptr(const void* p) {
  SyncVal v;
  v.p = p;
  return v;
}

// A message under construction: the header, then the body, in one run.
class SyncMsg {
 public:
  SyncMsg(const Store* s, int code, bool answer);
  MsgSync* head() { return reinterpret_cast<MsgSync*>(bytes_.data()); }
  void put_i2(int16_t v) { put(&v, 2); }
  void put_ui2(uint16_t v) { put(&v, 2); }
  void put_i4(int32_t v) { put(&v, 4); }
  void put_ui8(uint64_t v) { put(&v, 8); }
  void put_byte(uint8_t v) { put(&v, 1); }
  void put(const void* p, size_t n);
  // u16 n, then n bytes.
  void put_data(const void* p, int n);
  // The whole body of the message's sub-code, one value per field of its
  // layout. REQUIRES: vals matches the layout in count and kinds.
  void put_body(std::initializer_list<SyncVal> vals);
  // Closes the body: the total length.
  void finish();
  const uint8_t* data() const { return bytes_.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// Usable replica copies of s (node set, alive, copy state not 3), first
// copy first; nodes and stores zeroed first. Returns 0, 1 or 2.
int get_remote_copy(const Store* s, uint16_t nodes[2], uint32_t stores[2]);
// The 2-bit state of replica copy i (0 or 1) in flags2.
inline int store_copy_state(const Store* s, int i) { return (s->flags2 >> (2 * i)) & 3; }
void set_store_copy_state(Store* s, int i, int state);

// What the mirroring needs of the layers above, filled from their register
// functions. Without post nothing is sent (a single node has no copies).
struct DsyncHooks {
  // Sends len bytes of a finished message to node (this node included:
  // straight to its apply lines). Never waits for an answer.
  void (*post)(uint16_t node, const uint8_t* msg, uint32_t len);
  // The current transaction's header; false without a current transaction.
  bool (*trans_head)(SyncTransHead& h);
  // A transactional message (or a tablet change asking for an answer) went
  // to node: the node becomes a participant of the current transaction (not
  // this node) and `answers` are expected.
  void (*expect)(uint16_t node, int answers);
  // A plain message went to node: the current transaction, if any, drains
  // that node's apply lines before its statement or commit ends.
  void (*note_plain)(uint16_t node);
};
extern DsyncHooks g_dsync_hooks;

// The longest descent path a split message carries, in words.
constexpr int SYNC_PATH_WORDS_MAX = 80;

// ---- Senders of the heap family (declared in storage/heap_deps.h) and of
// the store-control family.
void sync_store_ctl(Store* s);
void sync_block_data(Store* s, int16_t blk, const Block* image, bool log);
