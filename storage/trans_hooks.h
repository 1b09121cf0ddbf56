// The transaction layer as storage sees it: transaction locks, the current
// transaction's identity, visibility of other transactions' changes, row
// counts and undo. The transaction layer (trans/) fills g_trans_hooks from its
// register function before start-up; storage reaches nothing else of it and
// treats TransCtl and QVVar as opaque.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "server/lock_wait.h"
#include "storage/lock_mode.h"

struct TransCtl;
struct LockOwner;
struct Store;
struct QVVar;
struct MemCtx;

// Item types (a stored format).
enum UndoType : int16_t {
  UT_PIECE = 100, UT_CMD_BEGIN = 101, UT_SAVEPOINT = 102, UT_NEW_GSTOS = 103, UT_HEAP_INSERT = 104,
  UT_HEAP_REPLACE = 105, UT_PART_UPDATE = 106, UT_HEAP_DEL = 107, UT_LOB_CTL = 108, UT_LOB_DATA = 109,
  UT_IOT_INSERT = 110, UT_IOT_UPDATE = 111, UT_IOT_DEL = 112, UT_OPEN_OBJ = 113, UT_BTIDX_INSERT = 114,
  UT_BTIDX_DEL = 115, UT_BMPIDX_INSERT = 116, UT_BMPIDX_DEL = 117, UT_FTIDX_INSERT = 118,
  UT_FTIDX_DEL = 119,
  UT_RTIDX_INSERT = 120,
};

// Common header of every item; the body of its type follows.
struct __attribute__((packed)) UndoItem {
  int16_t type;
  uint16_t unused;
  uint32_t stamp;      // redo stamp when the item went to the redo stream
  uint64_t lsn;        // not used by the undo log
  uint64_t prev;       // previous item of the same transaction (~0: none)
  uint64_t tid;
  int32_t cmd_no;      // 101: its command; 102: the savepoint level
};
constexpr uint32_t UNDO_ITEM_HEAD = 36;
static_assert(sizeof(UndoItem) == UNDO_ITEM_HEAD);

// Length of item 113 (an object opened into the catalog cache: database id
// and object id), whose layout the catalog declares.
constexpr uint32_t UNDO_OPEN_OBJ_SIZE = UNDO_ITEM_HEAD + 8;

// Appliers of undo items by type: nonzero once the item is undone (or needs
// nothing), 0 when it could not be undone; recovery stops on 0.
using UndoApply = int (*)(UndoItem* item);

// A complete redo record (its stamp is written at registration) that an
// undo write registers right after the item's own record: one reservation
// for a row change's two records. pos receives its position.
struct RedoAfterUndo {
  void* rec;
  uint32_t len;
  uint64_t pos;
};

constexpr uint32_t TRANS_MASK_BYTES = 1u << 20;  // one bit per id mod 2^23
// Bit per active transaction id (mod 2^23), kept by the transaction layer
// under its trans_act_lock; readers outside it confirm with get_trans_ctl.
extern uint8_t act_trans_masks[TRANS_MASK_BYTES];

struct TransHooks {
  // ---- Locks of the current transaction (trans/lock_mgr.h has the results
  // and the errors raised).
  int (*lock)(uint64_t id, LockT mode, int timeout_ms);
  void (*degrade_lock)(uint64_t id, LockT mode);
  void (*unlock)(uint64_t id, LockT mode);
  // The one wait for another transaction's row lock: waits until the
  // transaction with row-lock id `holder` (its low 24 bits, as a row records
  // it) releases it, up to the limit of the statement's wait clause
  // (server/lock_wait.h; LOCK_WAIT_NO_CLAUSE: the session's lock time-out).
  // 1 free or the current transaction's own, -1 after waiting. Raises
  // DEADLOCK when a transaction the current autonomous one suspends holds it
  // (the wait would never end, and that transaction's rollback would undo
  // what this one commits), RES_BUSY on the time-out or at once under
  // NOWAIT, and as lock() for kills and deadlocks.
  int (*wait_row_lock)(uint64_t holder, int32_t wait_clause);
  // The mode the current transaction (or one it is nested in) holds on id;
  // LOCK_NONE when none.
  LockT (*held_mode)(uint64_t id);

  // ---- Transactions.
  // The operation mutex of a block.
  pthread_mutex_t* (*trans_op_mutex)(const TransCtl* ctl);
  // The transaction id and current command number of a block.
  uint64_t (*trans_id)(const TransCtl* ctl);
  uint32_t (*trans_cmd_no)(const TransCtl* ctl);
  // The active block with that id, or null.
  TransCtl* (*get_trans_ctl)(uint64_t id);
  // Whether a change written by transaction `writer` is visible to reader.
  // REQUIRES: reader active.
  bool (*trans_sees)(const TransCtl* reader, uint64_t writer);
  // At start-up after recovery: raises the saved id counter by 1000.
  void (*advance_trans_ids_at_start)();
  // Adds to the transaction's own inserts and deletes in store s; inserts
  // minus deletes of the transaction in s. REQUIRES: the transaction's
  // operation mutex held (counting).
  void (*trans_count_rows)(TransCtl* ctl, Store* s, int inserts, int deletes);
  int (*trans_row_delta)(const TransCtl* ctl, const Store* s);

  // ---- Undo.
  // Frames an undo item of the transaction (its previous undo position at 16,
  // its id at 24, its command number at 32), appends it to the transaction's
  // undo, makes it the last undo position and returns that. With `then`, also
  // registers then's redo record right after the item's own (in the same
  // reservation when the item goes whole into one block).
  // REQUIRES: the transaction's operation mutex held.
  uint64_t (*write_heap_undo)(TransCtl* ctl, void* item, uint32_t len, RedoAfterUndo* then);
  // Sets the applier of an undo item type (at start-up).
  void (*set_undo_applier)(int type, UndoApply fn);
  // Older versions of a heap row read back from undo (trans/undo_bi.h): by
  // the current transaction's visibility, or by the id window [low, high).
  int (*undo_read_bi_row)(uint64_t p, uint64_t w, QVVar* cell);
  int (*undo_read_bi_row_window)(uint64_t p, uint64_t w, uint64_t low, uint64_t high, QVVar* cell);

  // ---- Index deletions deferred to the commit.
  // Registers fn(data, ok) for the current command: handed to the commit
  // callbacks when the command succeeds, dropped when it fails. The commit
  // runs them newest first.
  void (*on_cmd_idx_delay)(void (*fn)(void* data, bool ok), void* data);
  // The data of the current command's newest deferred change when fn
  // registered it, else null (the caller may add to it).
  void* (*newest_idx_delay)(void (*fn)(void* data, bool ok));
  // The transaction's memory context (reset with the transaction block).
  MemCtx* (*trans_mem)(TransCtl* ctl);
  // A pointer of the transaction block kept for this layer (null at the
  // transaction's start and after its rollback): the table of its deferred
  // index clears, in trans_mem.
  void** (*trans_idx_pending)(TransCtl* ctl);
  // The item at pos written by transaction tid, whole, in curr_mem() (the
  // caller frees it), its length in len; null when it is gone.
  UndoItem* (*undo_item_at)(uint64_t& pos, uint64_t tid, uint32_t& len);
  // The transaction's isolation level (0 read only ... 3 serializable).
  int (*trans_iso_level)(const TransCtl* ctl);

  // ---- A lock held for the span of one call (a store's rows lock across one
  // row change), then released with unlock_span and what lock_span returned.
  // Granted, waited for and raised as lock() with no time limit; an owner
  // granted at once is not linked to the transaction (its release takes no
  // transaction mutex), so nothing else of the transaction may release it.
  LockOwner* (*lock_span)(uint64_t id, LockT mode);
  void (*unlock_span)(uint64_t id, LockT mode, LockOwner* owner);

  // Older versions of an index-organised row (items 110-112), as
  // undo_read_bi_row does for heap rows.
  int (*undo_read_bi_brow)(uint64_t p, uint64_t w, QVVar* cell);
  int (*undo_read_bi_brow_window)(uint64_t p, uint64_t w, uint64_t low, uint64_t high, QVVar* cell);
  // The id of the oldest active transaction, or the next id when none is
  // (the release of dropped stores waits for those older than the drop).
  uint64_t (*oldest_trans)();
};
extern TransHooks g_trans_hooks;

inline int lock(uint64_t id, LockT mode, int timeout_ms) { return g_trans_hooks.lock(id, mode, timeout_ms); }
inline void degrade_lock(uint64_t id, LockT mode) { g_trans_hooks.degrade_lock(id, mode); }
inline void unlock(uint64_t id, LockT mode) { g_trans_hooks.unlock(id, mode); }
inline LockOwner* lock_span(uint64_t id, LockT mode) { return g_trans_hooks.lock_span(id, mode); }
inline void unlock_span(uint64_t id, LockT mode, LockOwner* o) { g_trans_hooks.unlock_span(id, mode, o); }
inline int wait_row_lock(uint64_t holder, int32_t wait_clause = LOCK_WAIT_NO_CLAUSE) {
  return g_trans_hooks.wait_row_lock(holder, wait_clause);
}
inline LockT trans_held_mode(uint64_t id) { return g_trans_hooks.held_mode(id); }
inline pthread_mutex_t* trans_op_mutex(const TransCtl* ctl) { return g_trans_hooks.trans_op_mutex(ctl); }
inline uint64_t trans_id(const TransCtl* ctl) { return g_trans_hooks.trans_id(ctl); }
inline uint32_t trans_cmd_no(const TransCtl* ctl) { return g_trans_hooks.trans_cmd_no(ctl); }
inline TransCtl* get_trans_ctl(uint64_t id) { return g_trans_hooks.get_trans_ctl(id); }
inline bool trans_sees(const TransCtl* reader, uint64_t writer) { return g_trans_hooks.trans_sees(reader, writer); }
inline void advance_trans_ids_at_start() { g_trans_hooks.advance_trans_ids_at_start(); }
inline void trans_count_rows(TransCtl* ctl, Store* s, int inserts, int deletes) {
  g_trans_hooks.trans_count_rows(ctl, s, inserts, deletes);
}
inline int trans_row_delta(const TransCtl* ctl, const Store* s) { return g_trans_hooks.trans_row_delta(ctl, s); }
inline uint64_t write_heap_undo(TransCtl* ctl, void* item, uint32_t len, RedoAfterUndo* then = nullptr) {
  return g_trans_hooks.write_heap_undo(ctl, item, len, then);
}
inline void set_undo_applier(int type, UndoApply fn) { g_trans_hooks.set_undo_applier(type, fn); }
inline int undo_read_bi_row(uint64_t p, uint64_t w, QVVar* cell) { return g_trans_hooks.undo_read_bi_row(p, w, cell); }
// (trans/commit.h declares on_cmd_idx_delay itself under that name.)
inline void cmd_idx_delay(void (*fn)(void* data, bool ok), void* data) { g_trans_hooks.on_cmd_idx_delay(fn, data); }
inline void* newest_cmd_idx_delay(void (*fn)(void* data, bool ok)) { return g_trans_hooks.newest_idx_delay(fn); }
inline MemCtx* trans_mem(TransCtl* ctl) { return g_trans_hooks.trans_mem(ctl); }
inline void** trans_idx_pending(TransCtl* ctl) { return g_trans_hooks.trans_idx_pending(ctl); }
inline UndoItem* undo_item_at(uint64_t& pos, uint64_t tid, uint32_t& len) {
  return g_trans_hooks.undo_item_at(pos, tid, len);
}
inline int trans_iso_level(const TransCtl* ctl) { return g_trans_hooks.trans_iso_level(ctl); }
// The one level that reads without a snapshot.
constexpr int ISO_LEVEL_READ_COMMITTED = 1;
inline int undo_read_bi_row(uint64_t p, uint64_t w, uint64_t low, uint64_t high, QVVar* cell) {
  return g_trans_hooks.undo_read_bi_row_window(p, w, low, high, cell);
}
