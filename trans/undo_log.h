// The undo log of a transaction: a backward chain of undo items in blocks of
// the undo tablespaces (or, with use_undo_space off, in the redo stream),
// written whole or cut into pieces, read back whole, and applied by type to
// roll back a command, up to a savepoint or the whole transaction.
//
// An UndoLog belongs to one transaction; its writer holds the transaction's
// operation mutex around each write. The current block stays latched shared
// by the log between writes (not on the thread's held stack).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include "storage/row_pos.h"
#include "storage/trans_hooks.h"

#include "trans/redo_item.h"
#include "trans/undo_space.h"

struct Buffer;
struct TransCtl;

// Undo position: (space << 48) | (block << 16) | offset of the item's length
// word in the item area; without undo spaces the redo frame position.
constexpr uint64_t UNDO_NONE = ~uint64_t{0};       // -1
constexpr uint64_t UNDO_BROKEN = ~uint64_t{0} - 1; // -2: no earlier version readable

// Item types (UndoType, a stored format) and the common item header
// (UndoItem): storage/trans_hooks.h.

// Layouts of the undo log's own records (fields little-endian).
#pragma pack(push, 1)
// Head of a piece (item type 100) of an item cut over undo blocks, in the
// block's item area only: `len` bytes of the item follow; `total` is what
// remains of the item from this piece on; `pos` the item's position.
struct UPieceHead {
  int16_t type;
  uint16_t len;
  uint16_t total;
  uint16_t unused;
  uint64_t pos;
};
// Redo 93: the undo block (space, blk) continues in (next_space, next_blk).
struct XUndoBlkLink {
  XItem h;
  int32_t space;
  int32_t blk;
  int32_t next_space;
  int32_t next_blk;
};
// Redo 94: `len` bytes of transaction tid's items written at `offset` of the
// item area of (space, blk); they follow the struct.
struct XUndoData {
  XItem h;
  int32_t space;
  int32_t blk;
  uint64_t tid;
  uint16_t offset;
  uint16_t len;
};
#pragma pack(pop)
static_assert(sizeof(UPieceHead) == 16 && sizeof(XUndoBlkLink) == 32 && sizeof(XUndoData) == 36);
static_assert(offsetof(UndoItem, type) == offsetof(XItem, type) && offsetof(UndoItem, stamp) == offsetof(XItem, stamp) &&
              offsetof(UndoItem, lsn) == offsetof(XItem, lsn));

// Block layout of an undo block.
constexpr int UB_TID = 16, UB_NEXT_SPACE = 24, UB_NEXT_BLK = 28, UB_USED = 32, UB_ITEMS = 34;

// Units are taken for a log several at a time (one hold of the free-list
// anchor): those not written yet wait in `ahead`, already linked into the
// log's chain in front of `unit`, and the head names the newest of them. The
// rollback at start walks back from the head's unit to the newest block
// holding an item of the transaction.
struct UndoLog {
  int32_t head;        // 0 none; negative: kept for the next transaction
  int32_t unit;        // unit of the current block
  int32_t prev_unit;   // 0 when the log has one unit written
  int32_t offset;      // write offset in the current block's item area
  int32_t space;       // the current block
  int32_t blk;
  Buffer* block;       // latched S between writes, X while writing
  uint8_t* data;
  int32_t head_unit;   // the unit the head names (0: not set for this transaction)
  int32_t units_used;  // units this transaction has written into
  int32_t ahead_num;
  UndoUnit ahead[UNDO_UNITS_MAX];  // ahead[0] links to unit, each next to the one before
};

// The newest unit of the log's chain (where freeing the chain starts).
int32_t undo_log_top(const UndoLog* log);

// A new empty log in g_mem (freed by destroy_undo_log).
UndoLog* new_undo_log();

// Writes an item of len bytes (>= 36, <= 65535) and returns its position (of
// its first piece). The item's prev, tid and cmd_no are the caller's. May
// raise 24 or 826 (level 3) when no head or unit can be had. With `then`, an
// item written whole registers then's record in the reservation of its own
// (then->pos set); then->pos stays 0 otherwise.
uint64_t write_undo_item(UndoLog* log, UndoItem* item, uint32_t len, RedoAfterUndo* then = nullptr);
// Continues the log in a new unit (block); held_x: the current block is
// already latched X.
void append_undo_log(UndoLog* log, bool held_x = false);
// Registers redo record 94 for bytes of transaction tid written at offset
// of an undo block's item area; with `then`, then's record right after it in
// the same reservation (then->pos set).
uint64_t xlog_reg_undo_data(int space, SpaceBlkNo blk, uint64_t tid, int offset, const void* bytes, int len,
                            RedoAfterUndo* then = nullptr);
// End of a transaction: keeps head and newest unit for the next one, frees
// older units; head becomes negative.
void reset_undo_log(UndoLog* log);
// Releases block, units and head; frees log.
void destroy_undo_log(UndoLog* log);
// Releases the current block, frees the head at once and the log, and
// returns the newest unit of its chain, which the caller frees (0: none).
// The units it wrote into size the first units taken by the thread's next log.
int32_t give_up_undo_log(UndoLog* log);

// Frames an item of the transaction (previous position, id, command number),
// writes it to the transaction's undo (undo spaces) or the redo stream, makes
// it the last undo position and returns that. With `then`, then's redo
// record is registered right after the item's (in its reservation when the
// item goes whole into one block or to the redo stream), then->pos set.
// REQUIRES: the transaction's operation mutex held.
uint64_t write_trans_undo(TransCtl* ctl, void* item, uint32_t len, RedoAfterUndo* then = nullptr);

// The item at pos owned by tid, whole, in curr_mem(); null when it is gone
// (pos -1) or a long item cannot be gathered (pos = the item's previous).
UndoItem* read_undo_item(uint64_t& pos, uint64_t tid);
// The item at pos wherever the transaction's undo went (undo blocks, else the
// redo stream frame at pos), in curr_mem(), its length in len; null as
// read_undo_item. Items shorter than the common header are zero-filled to it.
UndoItem* fetch_undo_item(uint64_t& pos, uint64_t tid, uint32_t& len);
// The same with its length: {uint32 length; item}.
void* read_undo_data(uint64_t pos, uint64_t tid);
// Gathers `remaining` bytes of piece data from the chain starting at
// (space, blk) into buf; false when a block fails the checks.
bool read_undo_pices(int space, SpaceBlkNo blk, uint8_t* buf, uint32_t remaining, uint64_t tid);
// The position of the last item of the block, or UNDO_NONE (also when the
// block holds another transaction's items than tid's).
uint64_t get_last_undo_pos(int space, SpaceBlkNo blk, uint64_t tid);

// Appliers by item type, filled by each type's owner at start-up. An applier
// returns nonzero once the item is undone (or needs nothing), 0 when it
// could not undo it; recovery stops on 0.
//   using UndoApply = int (*)(UndoItem* item);  (declared in storage/trans_hooks.h)
//   void set_undo_applier(int type, UndoApply fn);  (declared in storage/trans_hooks.h)
// Applies one item; an error of its applier is swallowed after the latches
// and mutexes it took are released. Returns 0 when a change item has no
// applier, its applier returned 0 or raised; else 1.
int do_undo_item(UndoItem* item);

// Recovery: the transactions of the undo heads in use with a nonzero id, and
// their rollback (items applied newest first with the current transaction's
// id set to the item's). Returns the number of transactions whose rollback
// did not finish (an item unreadable or not applied).
struct Trans;
void load_uncommited_trans(std::vector<Trans>& table);
int undo_log_rollback(std::vector<Trans>& table);

// Walks back from ctl->last_undo (see the rules in undo_log.cpp).
void undo_cmd(TransCtl* ctl, uint32_t cmd);
void undo_trans_to(TransCtl* ctl, int savepoint);
void undo_trans(TransCtl* ctl);

// Replay of types 93 and 94.
int redo_undo_blk_link(XItem* rec);
int redo_undo_data(XItem* rec);
