// Pending system operations: a master registers each operation that changes
// global-store records on its spare master (mirror_nid) before it saves the
// result, and removes the registration by key when it is done. The spare
// master keeps the entries in memory only (the queue starts empty at every
// start); removal of a tablet split saves the split's two new stores there.
//
// Calls (the body writer and reader of clu_body.h; a record is the 72-byte
// GStore image): 1 register an append (the group's free head, the list's
// head, its old tail, the appended record, u32 key), 2 a drop (two
// records, u32 key), 3 a truncation (record, u32 key), whose records the
// spare master applies at once (no operation sends 2 and 3; nodes serve
// them); 4 register a modification (record, u32 key), 5 replace the
// record of a registered modification (record, u32 key), 6 remove (u32
// key); 87, 94, 104, 99 register a B-tree (and index-organised), bitmap,
// full-text and R-tree split (i32 db, table, index, partition, u32 split
// store, data blocks: the new tablet's descriptor, the first and the second
// new record, then the u32 key). Every answer is empty. A malformed body is
// refused with 1138.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "cluster/clu_body.h"
#include "storage/gstore.h"

enum class SysOperKind : int32_t {
  append = 1,
  drop = 2,
  trunc = 3,
  modify = 4,
  split_btree = 5,  // B-tree and index-organised tablets
  split_bitmap = 6,
  split_fulltext = 7,
  split_rtree = 8,
};
constexpr bool sys_oper_is_split(SysOperKind k) {
  return k >= SysOperKind::split_btree && k <= SysOperKind::split_rtree;
}

// One queued operation; the fields its kind does not use stay zero.
struct SysOper {
  SysOperKind kind;
  uint32_t key;
  uint32_t nos[3];             // append: head, old tail, appended; drop:
                               // the second record; trunc: the record
  uint64_t obj_key;            // drop: the second record's owner
  GStore rec;                  // modify: the record
  int32_t db, table, index, parti;  // splits
  GStore new1, new2;           // splits: the two new stores
  std::vector<unsigned char> desc;  // splits: the new tablet's descriptor
};

// The queue of one spare master. Lookups by key go from the oldest entry to
// the newest, so of two entries with one key (the registrant restarted) the
// oldest is taken.
class SysOperQueue {
 public:
  // Saves a record on this node (sys_save_gstore, written through); tests
  // replace it.
  using SaveFn = void (*)(GStore& rec);
  explicit SysOperQueue(SaveFn save) : save_(save) {}
  // Tests: saves through f from now on; returns the previous function.
  SaveFn replace_save(SaveFn f) {
    std::lock_guard<std::mutex> g(mtx_);
    return std::exchange(save_, f);
  }

  void push(SysOper op);
  // Saves the record with the queue's save function.
  void save(GStore& rec) { save_(rec); }
  // Replaces the record of the oldest entry with key; false when none.
  bool rereg_modify(uint32_t key, const GStore& rec);
  // Removes the oldest entry with key, saving a split's new stores first;
  // false when none (key 0 never names an entry).
  bool unreg(uint32_t key);
  // The registrant died: every entry goes. A split whose new stores exist
  // has them saved as its removal would; nothing else is applied.
  void cleanup();

  size_t size() const;
  std::vector<SysOper> entries() const;  // oldest first

 private:
  void save_split(SysOper& op);

  mutable std::mutex mtx_;  // guards q_
  std::deque<SysOper> q_;   // front: oldest
  SaveFn save_;
};

// This node's queue (saves with sys_save_gstore).
SysOperQueue& sys_op_que();

// ---- Registration on the spare master. Each stub sends nothing and
// returns key 0 when mirror_nid is 0 or not alive; an error of level 3 or
// below (the spare master died during the call, or failed) is dropped and
// the key still returned, so the master's operation goes on; higher levels
// pass. Keys come from one atomic counter.
// (Namespace clu: storage/remote_call.h names the table's entries alike.)
namespace clu {
uint32_t rfc_reg_append_gstore(const GStore& ctl, const GStore& head, const GStore& tail, const GStore& rec);
uint32_t rfc_reg_modify_gstore(const GStore& rec);
void rfc_rereg_modify_gstore(uint32_t key, const GStore& rec);
void rfc_unreg_sys_oper(uint32_t key);
uint32_t rfc_reg_split(SysOperKind kind, int db, int table, int index, int parti, uint32_t gsto_no, const void* desc,
                       const GStore& new1, const GStore& new2);
uint32_t rfc_reg_split_btlet(int db, int table, int index, int parti, uint32_t gsto_no, const void* btlet,
                             const GStore& new1, const GStore& new2);
uint32_t rfc_reg_split_bmplet(int db, int table, int index, int parti, uint32_t gsto_no, const void* bmplet,
                              const GStore& new1, const GStore& new2);
uint32_t rfc_reg_split_ftlet(int db, int table, int index, int parti, uint32_t gsto_no, const void* ftlet,
                             const GStore& new1, const GStore& new2);
uint32_t rfc_reg_split_rtlet(int db, int table, int index, int parti, uint32_t gsto_no, const void* rtlet,
                             const GStore& new1, const GStore& new2);
}  // namespace clu

// The partner's death (node is this master's spare master, this node
// serving its groups): its queue is emptied (cleanup).
void sys_oper_on_node_dead(uint16_t node);

// Installs the handlers of calls 4, 5, 6, 87, 94, 99 and 104.
void register_sys_oper_calls();

// Call codes of this file.
enum SysOperRfc : int16_t {
  RFC_REG_APPEND_GSTORE = 1,
  RFC_REG_DROP_GSTORE = 2,
  RFC_REG_TRUNC_GSTORE = 3,
  RFC_REG_MODIFY_GSTORE = 4,
  RFC_REREG_MODIFY_GSTORE = 5,
  RFC_UNREG_SYS_OPER = 6,
  RFC_REG_SPLIT_BTLET = 87,
  RFC_REG_SPLIT_BMPLET = 94,
  RFC_REG_SPLIT_RTLET = 99,
  RFC_REG_SPLIT_FTLET = 104,
};
