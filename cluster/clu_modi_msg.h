// Change capture, sending side: the partition of a row (the RS hash of its
// modify key), the data message (type 58) with the payload of every action,
// the transaction control (types 59 and 60), the routing of a message to the
// major and mirror log servers of its partition, the transaction's list of
// log servers, and the send lock through which a joining log server pauses
// all sending.
//
// A data message is a chain of large buffers; every buffer carries the full
// 80-byte header with its own length and the next share of the payload. A
// fixed-width field is never split between buffers; byte strings fill each
// buffer to its last byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cluster/clu_member.h"
#include "cluster/clu_msg.h"
#include "storage/heap_block.h"

struct Blob;
struct Field;
struct QVVar;
struct Record;
struct Table;
struct TransCtl;

constexpr uint8_t MSG_MODI_DAT = 58, MSG_MODI_CTL = 59, MSG_MODI_PEER = 60;

// Actions of MsgModiDat (the DDL ones are ModiAction, catalog/cata_index_ddl.h).
constexpr uint8_t MODI_ACT_INSERT = 1, MODI_ACT_UPDATE = 2, MODI_ACT_DELETE = 3, MODI_ACT_DDL_FIRST = 8;
// Codes of MsgModiCtl.
enum ModiCtlCode : uint8_t {
  MODI_CTL_COMMIT = 1, MODI_CTL_ROLLBACK = 3, MODI_CTL_ROLLBACK_TO = 4, MODI_CTL_UNDO_CMD = 5,
  MODI_CTL_PEER_COMMIT = 12,
};
// The acknowledgement a log server sends the root for a commit control (a
// remote-transaction control, trans/trans_proxy.h).
constexpr int MODI_ACK_CODE = 11;

#pragma pack(push, 1)
struct MsgModiDat {
  Msg h;             // type 58, source node, length of this buffer's message
  uint8_t action;
  uint8_t parti;     // 0 for DDL and file switch
  uint16_t unused26;
  int32_t db_id;
  int32_t obj_id;    // table id for rows, the object id for DDL
  uint32_t unused36;
  uint64_t trans_id;
  int32_t sp_no;     // savepoint number of the transaction at the change
  int32_t cmd_no;    // statement number
  int32_t counter;   // the transaction's change count; receivers ignore it
  uint32_t unused60;
  int64_t cap_time;  // microseconds
  int16_t lob_refs;  // out-of-band large-object references; 0 here
  uint16_t unused74;
  int32_t fill;      // payload bytes placed while building
};
static_assert(sizeof(MsgModiDat) == 80);

struct MsgModiCtl {
  Msg h;             // type 59 (root to log server) or 60 (major to mirror), length 56
  uint64_t trans_id;
  int64_t time_us;   // 59: the root's clock; 60: the commit time held
  uint8_t code;
  uint8_t unused41;
  uint16_t root_node;
  uint8_t parti;     // type 60 only
  uint8_t unused45[3];
  int32_t arg;       // savepoint (code 4) or statement (code 5) number
  uint32_t unused52;
};
static_assert(sizeof(MsgModiCtl) == 56);

// Rpc 59, a large object stored out of band: the request, then length bytes
// of the object; after the opener's flush the server answers where the
// item went.
struct ModiBlobReq {
  int32_t parti;     // low byte used
  uint64_t trans_id;
  int32_t sp_no;     // read and not used
  int32_t cmd_no;    // read and not used
  int32_t action;    // 4: the only one the log takes
  int32_t db_id;
  int32_t obj_id;
  int32_t length;
};
static_assert(sizeof(ModiBlobReq) == 36);
struct ModiBlobAns {
  int32_t file_no;
  int64_t file_off;
};
static_assert(sizeof(ModiBlobAns) == 12);
#pragma pack(pop)

constexpr uint16_t RPC_MODI_BLOB = 59;
// A large object's chunk on the pipe and in the server's writes.
constexpr int MODI_BLOB_CHUNK = 262144;

// Where modi_send_blob stored a large object: per server the bytes sent and
// the file number and offset of its item; a server not reached, or whose
// pipe failed, has 0 bytes and -1 for both.
struct Lob_Info_Tag {
  int32_t major_sent;
  int32_t mirror_sent;
  int32_t major_fno;
  int32_t mirror_fno;
  int64_t major_off;
  int64_t mirror_off;
};

// ---- Partition

// RS hash over bytes, state carried from one value to the next.
struct ModiHash {
  uint32_t h = 0;
  uint32_t a = 63689;
  void add(const void* bytes, size_t n);
};
// The partition of hash h: h mod parti_num cut to a byte; the low byte of h
// when parti_num is 0.
uint8_t modi_parti_of(uint32_t h, int parti_num);
// The hash of the row's modify-key values in key order (NULL and empty
// values add nothing); the ROWID's bytes when the table has no modify key.
uint32_t modi_key_hash(const Table* t, const ROWID& rid, const Record* row);
// The partition of the row under modify_log_parti_num.
uint8_t key_hash(const Table* t, const ROWID& rid, const Record* row);

// ---- Building

class ModiChain {
 public:
  using Alloc = MsgBuff* (*)(uint32_t size);
  // head is copied into every buffer; room is the most payload bytes per
  // buffer (the transport's data size less the header).
  ModiChain(const MsgModiDat& head, uint32_t room, Alloc alloc);
  // Frees the chain when take was not called.
  ~ModiChain();
  ModiChain(const ModiChain&) = delete;
  ModiChain& operator=(const ModiChain&) = delete;

  void put_u16(uint16_t v) { put_fixed(&v, 2); }
  void put_i16(int16_t v) { put_fixed(&v, 2); }
  void put_i32(int32_t v) { put_fixed(&v, 4); }
  void put_fixed(const void* v, uint32_t n);
  void put_bytes(const void* bytes, size_t n);
  // The finished chain (lengths set, fills reset); the caller owns it.
  MsgBuff* take();
  uint64_t payload() const { return payload_; }

 private:
  void next_buffer();
  MsgModiDat head_;
  uint32_t room_;
  Alloc alloc_;
  MsgBuff* first_ = nullptr;
  MsgBuff* cur_ = nullptr;
  uint32_t fill_ = 0;
  uint64_t payload_ = 0;
};

// Whether a large object of n bytes is captured as NULL under
// max_allow_lob_len (n + 3 at least that many MB).
bool modi_lob_as_null(uint64_t n);
// One column value: NULL as u16 0; a large object as u16 4, i32 n and its
// bytes (or as NULL when too long, traced and counted); NUMERIC as text; an
// empty value as u16 1 and a zero byte; else u16 n and the bytes.
void modi_put_value(ModiChain& c, const Field& f, const QVVar* cell);
// The payload of a row action (1 insert of new_row, 2 update, 3 delete of
// old_row) after the ROWID and the table's full name.
void modi_put_row(ModiChain& c, int action, const Table* t, const ROWID& rid, const Record* old_row,
                  const Record* new_row);
// "schema.table" of the table (schema name looked up by ids).
std::string modi_full_name(const Table* t);
// The payload of a DDL item: i32 T and the text, u16 B and the object block
// (database and schema ids, or the table block).
void modi_put_ddl(ModiChain& c, int32_t db, int32_t schema, const std::string& text, const Table* t);
// The prefix of a captured DDL text: "SET SESSION AUTHORIZATION %s;" for
// action 14, "SET SCHEMA TO %s;" with a schema name, else empty. A name
// that is not a regular identifier is delimited, '"' doubled.
std::string modi_ddl_prefix(int action, const char* user, const char* schema);
// The statement text with the literal after PASSWORD / IDENTIFIED BY (users
// and links) replaced by '******'.
std::string modi_mask_secrets(const std::string& text);

// The message a chain carries, joined: the first header (length the whole)
// and every share; empty when a buffer is malformed.
std::vector<uint8_t> modi_join(const MsgBuff* head);
void modi_free_chain(MsgBuff* b);

// ---- Routing

// The servers a row message of the partition goes to, major first; none,
// one or two nodes. usable(node) says a ready entry's node is alive.
std::vector<uint16_t> modi_row_targets(const std::vector<ModiSrv>& tab, int parti, bool (*alive)(uint16_t));
// Every usable server, the first entry last (DDL).
std::vector<uint16_t> modi_ddl_targets(const std::vector<ModiSrv>& tab, bool (*alive)(uint16_t));

// ---- Senders (session threads)

void init_modi_sender();
void modi_send_insert(const Table* t, ROWID rid, const Record* row);
void modi_send_update(const Table* t, ROWID rid, const Record* old_row, const Record* new_row);
void modi_send_delete(const Table* t, ROWID rid, const Record* old_row);
void modi_send_ddl(int32_t action, int32_t db, int32_t schema, int32_t obj_kind, int32_t obj_id, const char* text,
                   const Table* table, bool force);
// Sends a large object's bytes over Rpc 59 to the partition's major and
// mirror servers (each only when ready and alive), straight into their
// logs as an item of the given action; *info tells where. A failing pipe
// ends that server's part only; 1207 when no opened pipe got through.
void modi_send_blob(int32_t parti, int32_t action, int32_t db, int32_t tab_id, Lob_Info_Tag* info, const Blob* blob);
// A type-59 control to every live server of the transaction's list; a
// commit counts each in modi_sent (the commit waits for their code 11).
void send_modify_ctls(TransCtl* ctl, int code, int arg);

// ---- Pause and resume (write-lock daemon)

void pause_modi_send(uint16_t node);
void resume_modi_send(uint16_t node);
void check_unlock_wlock();
bool have_gnode_be_joining();
// The node a pause is held for (0: none).
uint16_t modi_pause_node();

// Takes room at log server node for a data message of bytes (80 + its
// payload) before it is posted, waiting while the server has none (its
// queue is full); raises 1207 when no room came within 30 s. A node that
// is not alive needs none. Room is asked for 1 MiB at a time and
// kept per server for the messages after.
void modi_take_room(uint16_t node, int64_t bytes);
// Gives back room taken for a message that was not posted.
void modi_return_room(uint16_t node, int64_t bytes);
// Drops the room kept for a log server that died (a new run grants anew).
void modi_forget_room(uint16_t node);
// The bytes a chain counts at its server: 80 + the payload of every buffer.
int64_t modi_chain_bytes(const MsgBuff* chain);

// A copy of the log-server table (node records, role 0x20), taken under its
// mutex; a stand-alone server has {this node, ready}.
std::vector<ModiSrv> modi_srv_snapshot();
// Where a built chain goes: the transport, or the local log server for this
// node. Tests replace it.
extern void (*modi_post)(uint16_t node, MsgBuff* chain);

// Set on the threads of a log server: their own catalog changes (the file
// numbers of the logs) are not captured, since their commit would wait for
// the very thread that writes the items.
extern thread_local bool modi_no_capture;

// Fills the row-layer, DDL and commit-path hooks, the Rmc 51-53 handlers.
void register_modi_sender();
