// The listener registry: which nodes cache which catalog object, kept on the
// two masters of the object's master group, and the change notices sent
// through it. A node registers itself for a key (database id, object id; 0
// for the database itself) when its catalog cache takes the object and
// unregisters when the object leaves; a change is then sent from the acting
// master of the key's group to exactly the registered nodes other than the
// one that made it.
//
// Thread safety: the table has one writer-preferring read-write lock;
// registrations and node deaths take it for writing, look-ups and notices
// for reading. No remote call is made under it, except by the copy service,
// which holds the read lock for its whole stream.
#pragma once

#include <cstdint>
#include <vector>

#include <pthread.h>

#include "cluster/clu_msg.h"
#include "cluster/clu_rbc.h"

struct GStore;
struct QVVar;

// A key's 64-bit form (global-store records carry it as their object key)
// and its master group (1..master_grp_num).
inline uint64_t listen_key(int32_t db, int32_t obj) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(db)) << 32) | static_cast<uint32_t>(obj);
}
int listen_group(uint64_t key);

// ---- The table

struct ListenEntry {
  int32_t db;
  int32_t obj;
  uint16_t node;
};
// Buckets by the key's 64-bit form modulo their number, each newest last.
// lock guards buckets.
struct ListenerTab {
  explicit ListenerTab(int size);
  ~ListenerTab();
  ListenerTab(const ListenerTab&) = delete;
  ListenerTab& operator=(const ListenerTab&) = delete;

  std::vector<std::vector<ListenEntry>> buckets;
  pthread_rwlock_t lock;
};
constexpr int LISTEN_TAB_SIZE = 1024;

// The table operations, each taking the lock itself. listen_add: false when
// the triple was there already; listen_remove: false when it was not.
bool listen_add(ListenerTab& t, uint16_t node, int32_t db, int32_t obj);
bool listen_remove(ListenerTab& t, uint16_t node, int32_t db, int32_t obj);
// Removes every entry of node; returns how many went.
int listen_remove_node(ListenerTab& t, uint16_t node);
// Appends to out the nodes listening to (db, obj) other than except.
void listen_nodes(ListenerTab& t, uint16_t except, int32_t db, int32_t obj, std::vector<uint16_t>& out);
// Every entry, bucket by bucket (tests and the copy).
std::vector<ListenEntry> listen_entries(ListenerTab& t);

// This node's table.
extern ListenerTab* g_listen_tab;
// Replaces this node's table by an empty one of size buckets (start-up).
void init_listener_mgr(int size);

// ---- Registration

// The own node registers or unregisters for (db, obj) on the acting master
// of the key's group and on the other master of its pair: locally when it is
// that master, else by a single-node call (codes 19 and 20). Raises what the
// call to the acting master raises (1125 for a dead master; the other
// master is not tried then); a failure of the other master up to level 3
// is dropped (it copies the registry when it joins again).
void reg_listener(int32_t db, int32_t obj);
void unreg_listener(int32_t db, int32_t obj);
// The local operations for node.
void sys_reg_listener(uint16_t node, int32_t db, int32_t obj);
void sys_unreg_listener(uint16_t node, int32_t db, int32_t obj);
// Appends the nodes listening to (db, obj) other than except.
void get_listen_tab(uint16_t except, int32_t db, int32_t obj, std::vector<uint16_t>& out);
// Removes every entry of a dead node.
void rnt_on_node_dead(uint16_t node);
// Copies node's registry into this node's table over pipe service 2 (a
// master joining a running cluster, from its mirror master). Raises what
// the pipe raises; entries copied before a failure stay.
void sync_all_listener(uint16_t node);

// ---- Notices

// A catalog-change notice (the catalog's g_ddl_notify): served here when
// this node is the acting master of the key's group, else sent to that
// master (code 21), which tells every listener but this node and answers
// once they were all told. An unreachable master is tried again, chosen
// anew each time, with a growing pause; after ddl_notify_limit_ms the last
// error is raised. A security notice (action 49) whose value is not an
// AuthNot record with a text of at most 255 bytes and its zero is refused
// with 1138 before anything is sent.
void send_ddl_notify(int32_t action, int32_t db, int32_t obj, int32_t arg, const void* value, uint32_t value_len);
extern int ddl_notify_limit_ms;
// The master's half: sends the notice (multi-node call 33) to the listeners
// of (db, obj) other than src and returns when each answered, failed or
// died. Returns the number of targets.
int sys_ddl_notify(uint16_t src, int32_t action, int32_t db, int32_t obj, int32_t arg, const void* value,
                   uint32_t value_len);

// The tablet kinds of the split and append notices.
enum class LetKind : uint8_t { btree, bitmap, fulltext, rtree };

// The split and global-store notices of the storage layer (its g_remote
// entries rnt_split_btlet ... rnt_clr_gstores): one multi-node call to the
// alive listeners other than this node (split codes 35, 34, 36; append codes
// 38, 39, 40 and 37 for the R-tree, whose tablets never split; store codes
// 41 to 44), whose failures end it quietly. A store notice changes nothing
// on the first or second master of the group of the store it names first
// (the list's head for 41), which keep the records themselves. A split or append is also
// applied here, without a message, when this node has the index open (an
// append the caller made to its own list already is not made twice).
// REQUIRES: desc is a well-formed descriptor of the kind.
void notify_split(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* desc,
                  const GStore& first, const GStore& second);
void notify_append(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, const void* desc);
void notify_split_btlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* btlet,
                        const GStore& first, const GStore& second);
void notify_split_bmplet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* bmplet,
                         const GStore& first, const GStore& second);
void notify_split_ftlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* ftlet,
                        const GStore& first, const GStore& second);
void notify_append_btlet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* btlet);
void notify_append_bmplet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* bmplet);
void notify_append_ftlet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* ftlet);
void notify_append_rtlet(uint32_t db, uint32_t table, uint32_t index, int slot, const void* rtlet);
// The length of a descriptor of the kind; -1 when its own length fields
// are out of range or do not fit in avail bytes.
int let_desc_len(LetKind kind, const void* desc, int avail);
void notify_append_gstore(const GStore& head, const GStore& tail, const GStore& rec);
void notify_alter_gstore(const GStore& rec);
void notify_drop_gstore(uint32_t n, uint64_t obj_key);
void notify_clr_gstores(uint32_t head, uint64_t obj_key);

// Adds to the batch one sub-call (id, arg) for every alive listener of the
// key other than this node.
void rbc_call_listens(RbcCtl& c, uint64_t key, RbcID id, const void* arg, int len);

// The global-store notice message (type 20) of an invalid copy.
struct MsgGStoNot {
  Msg h;
  int32_t kind;  // GSTO_NOT_INVALID_COPY
  int32_t pad;
  uint32_t gsto_no;
  uint32_t node;
  uint32_t store_no;
};
static_assert(sizeof(MsgGStoNot) == 44);
constexpr int32_t GSTO_NOT_INVALID_COPY = 4;
// Kind 6: pairs of u32 global store and u32 local store from byte 32 to the
// end; every copy on the sending node becomes invalid.
constexpr int32_t GSTO_NOT_SPACE_ERROR = 6;
constexpr uint32_t GSTO_NOT_PAIRS_AT = 32;
// Kinds carrying 72-byte records from byte 32: 1 three (list head, old
// tail, new member) and 2 one, offered to the cache; 3 one, whose number
// leaves the cache; 5 one, whose list leaves the cache. A node that serves
// the record's group keeps its own.
constexpr int32_t GSTO_NOT_APPEND = 1, GSTO_NOT_RENEW = 2, GSTO_NOT_CLEAR = 3, GSTO_NOT_CLEAR_LIST = 5;
constexpr uint32_t GSTO_NOT_RECS_AT = 32;
// The type-20 task: kinds 1-3 and 5 on any node, 4 and 6 on the serving
// master (copies become invalid); a notice shorter than its kind's payload
// and any other kind are dropped.
void on_msg_gsto_not(MsgBuff* b);
// Tells the acting master of the global store's group that node's copy in
// its local store store_no is invalid; not answered. Raises 1125 when that
// master is not alive.
void rnt_invalid_copy(uint32_t gsto_no, uint16_t node, uint32_t store_no);

// What a receiving node does with a notice; tests replace the entries.
struct NoticeApply {
  void (*ddl)(int32_t db, int32_t obj, int32_t action, int32_t arg, const QVVar* value);
  void (*split)(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t g, const void* desc,
                const GStore& first, const GStore& second);
  void (*append)(LetKind kind, uint32_t db, uint32_t table, uint32_t index, int slot, const void* desc);
  void (*append_gstore)(const GStore& head, const GStore& tail, const GStore& rec);
  void (*alter_gstore)(const GStore& rec);
  void (*drop_gstore)(uint32_t n);
  void (*clr_gstores)(uint32_t head);
};
extern NoticeApply g_notice_apply;

// Fills the call handlers (single-node codes 19, 20, 21 and 118, the
// multi-node codes above) and pipe service 2.
void register_listener_calls();
