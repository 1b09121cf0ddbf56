// The modification-log server: holds every captured item under its
// transaction (root node, transaction id) and partition until the outcome is
// known, and hands committed items, in commit order, to the writer of their
// partition (modi_log_write_item). The major server of a partition fixes the
// order and tells the mirror with a peer commit (type 60, code 12); the
// mirror writes in the order of the peer commits. Also: the resolution of
// held transactions when a node dies, and the write-lock daemon through
// which a joining log server pauses change sending on every node.
//
// One message thread does the bookkeeping; the transport's receive thread
// only queues. All held state is guarded by one mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cluster/clu_member.h"
#include "cluster/clu_modi_msg.h"
#include "pl/builtin/modi_log_fmt.h"

struct RpcPipe;
class ModiSpill;

#pragma pack(push, 1)
// A held item: list links, the savepoint and statement numbers at the
// change, the header, then the payload, in one block.
struct ModiData {
  ModiData* prev;
  ModiData* next;
  int32_t sp_no;
  int32_t cmd_no;
  ModiItemHead head;
  uint8_t* payload() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* payload() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};
static_assert(sizeof(ModiData) == 84);
#pragma pack(pop)

// A block for an item of n payload bytes (zeroed); freed with modi_free_item.
ModiData* modi_new_item(uint32_t n);
void modi_free_item(ModiData* d);

// The partition's writer: takes over a committed item. Filled by the log
// files; until then the item is dropped.
extern void (*modi_log_write_item)(ModiData* item);
// The partition's writer: takes over the spilled items of a committed entry,
// to be written in their order, each with commit_time, before the items
// handed to it later. Null: the server reads them back and hands them to
// modi_log_write_item one by one.
extern void (*modi_log_write_run)(int parti, ModiSpill* run, int64_t commit_time);
// Runs done(arg) on the partition's writer once every item handed to it
// before the call is written (and on disk when strictly_commit is set).
// Null without writers: a commit is answered at once.
extern void (*modi_log_after_written)(int parti, void (*done)(void* arg), void* arg);
// The acknowledgement of a commit to its root (code 11) and the posting of
// a control to another log server; tests replace them.
extern void (*modi_ack_root)(uint16_t root, uint64_t trans_id);
extern void (*modi_post_ctl)(uint16_t node, const MsgModiCtl& msg);

// This node's part in a partition: served, as major or mirror, and the other
// server of the partition (0 with a single server).
struct ModiParti {
  uint8_t served;
  uint8_t major;
  uint16_t peer;
};
constexpr int MODI_PARTI_MAX = 256;
// The partitions of parti_num (at most 256) that node serves in tab:
// partition p has its major at entry p mod N, its mirror at the next.
std::vector<ModiParti> modi_assign_partis(const std::vector<ModiSrv>& tab, uint16_t node, int parti_num);

// This node's part in the partition now (the major flag follows a peer's
// death).
ModiParti modi_parti_state(int parti);
// Resets the held state and sets the partition records (start-up, tests).
void init_modi_log_hash_tab(const std::vector<ModiParti>& partis);
// Handlers of the message thread, also called directly by tests: a joined
// data message (header and payload), a control (type 59 or 60), a death.
void modi_on_data(const uint8_t* msg, size_t len);
void modi_on_ctl(const MsgModiCtl& m);
void modi_on_node_dead(uint16_t node);
// Transactions and entries held now (tests).
int modi_held_trans();
int modi_held_partis();

// ---- Bound of the held items
//
// The items held in memory for open transactions take at most the limit's
// bytes (84 plus the payload each): an item that would pass it first moves
// the held items of the entry holding the most to that entry's spill file
// (clu_modi_spill.h), and goes to its own entry's file when that is not
// enough. An entry's file holds its oldest items, its memory the newer
// ones; commit, undo, deaths and the join treat both as one list. A spill
// that cannot be written keeps the item in memory and refuses room to the
// senders (modi_grant_room) while the held bytes pass the limit, so their
// statements fail with 1207 instead of an item being lost.

// The limit in bytes; 0 (the default) follows modify_log_hold_len MB.
void set_modi_hold_limit(int64_t bytes);
int64_t modi_hold_limit();
// Since start-up: the bytes held in memory now and at most, the bytes
// moved to spill files, the spill files open now and the spills that
// failed (tests).
struct ModiHoldFigures {
  int64_t held;
  int64_t peak;
  int64_t spilled;
  int64_t files;
  int64_t failed;
};
ModiHoldFigures modi_hold_figures();

// ---- Join alignment
//
// The held-item stream, sender to receiver, repeated: i32 size S (84 plus
// the payload length), then S bytes: the item as ModiData lays it out (the
// links zero, ignored), the payload; an i32 0 ends it.

// Streams the held items of parti, then gives the partition's entries whose
// major flag equals flag the other one. Raises what the pipe raises (the
// flags then stay).
void send_hash_modis(RpcPipe* p, int parti, uint8_t flag);
// Receives such a stream and files every item under its transaction; the
// entries it makes take the partition record's major flag. 1138 for an
// item that is malformed or of another partition.
void recv_hash_modis(RpcPipe* p, int parti);
// This node's part in a served partition from now on (a join).
void modi_set_parti(int parti, uint8_t major, uint16_t peer);

// Queues a received chain (types 58-60) for the message thread; before the
// server runs, a commit is acknowledged at once and everything is dropped.
// Never waits: the queue's bound is kept by its senders (below).
void deliver_modi_chain(MsgBuff* chain);

// ---- Room of the incoming queue
//
// The data messages queued for the message thread hold at most the bound's
// bytes (a joined message counts 80 + its payload). A sender takes room
// before it posts (modi_take_room, clu_modi_msg.h): the server grants it
// only while the queue and the room granted but not yet used stay within
// the bound, so a flood of changes waits at its senders instead of growing
// the server's memory. A message larger than the bound is granted alone
// into an empty queue. Room granted to a node that dies is given back.
constexpr int16_t RFC_MODI_ROOM = 120;  // i8 need, i8 ask -> i8 granted
constexpr int64_t MODI_QUEUE_BOUND = int64_t{64} << 20;
// The bound (tests make it small); at least 4096 bytes.
void set_modi_queue_bound(int64_t bytes);
// Room for node's next data messages: between need and ask bytes when need
// fits now (each grant at most an eighth of the bound beyond need), else 0;
// 0 also while the held items fill memory and cannot be spilled, and while
// the writers' queues hold the bound or more (below).
int64_t modi_grant_room(uint16_t node, int64_t need, int64_t ask);
// The writers' queues (clu_modi_log.h) report what waits in them: an item
// by its 84 bytes and payload, a spilled run by its file's bytes (on disk,
// but still to be put in the logs by the writer), added when handed over
// and taken off as written or dropped; a call-back counts nothing. While
// they hold the queue's bound or more no room is granted, so a writer
// slower than the commits slows the senders instead of growing its queue;
// commits and undos take no room and keep flowing, and room is granted
// again as the writers drain.
void modi_writer_queued(int64_t bytes);  // bytes < 0: taken off
// The grant of modi_grant_room for a queue of bound bytes holding queued
// and room granted_all promised.
int64_t modi_room_grant(int64_t bound, int64_t queued, int64_t granted_all, int64_t need, int64_t ask);
// Since start-up: the most bytes of data messages the queue held, the
// messages that arrived beyond their sender's room, the asks for room
// refused, and the bytes in the writers' queues now and at most (tests).
struct ModiQueueFigures {
  int64_t peak;
  int64_t over;
  int64_t refused;
  int64_t writer;
  int64_t writer_peak;
};
ModiQueueFigures modi_queue_figures();
// Starts the message thread (a log server's start-up); with launch false
// the caller runs modi_msg_loop on a thread of its own (tests).
// writer_num writer threads (type 25) are started beside it.
void start_modi_server(bool launch = true, int writer_num = 0);
[[noreturn]] void modi_msg_loop();
bool modi_srv_running();
// Returns when the message thread handled everything queued before the call
// (at once when the server does not run).
void flush_modi_msg_queue();

// ---- Write-lock daemon

// Starts the daemon (every node).
void init_modi_wlock_mgr();
// Rmc 51, 52, 53 to every live client-access node; errors up to level 3 are
// swallowed; an empty list returns at once.
void rmc_pause_modi_send();
void rmc_resume_modi_send();
void rmc_flush_modi_msgs();
// Serves a pause or resume for node on the daemon and returns once it is
// done (a pause once the lock is held; a pause that waits behind another
// ends when its requester dies).
void modi_wlock_request(int code, uint16_t node);

// Runs the calling service thread at round-robin priority 25, or at the
// default policy after one trace line when that is refused.
void modi_thread_priority(const char* what);

// Message handlers of types 58-60, msg_frag_head's type 58, Rmc 51-53, the
// thread bodies and start-up steps.
void register_modi_srv();
