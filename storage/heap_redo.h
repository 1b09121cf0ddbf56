// Recovery and rollback of heap rows: the replay routines of the heap's redo
// records (found by recovery through the record-type table) and the undo
// appliers of items 104-107 (registered by init_heap_undo). Replay re-applies
// a change only when the block's LSN is below the record's; undo always
// applies and logs the restoration as a forward change.
#pragma once

struct XItem;
struct UndoItem;

// Registers undo_heap_* as the appliers of items 104-107. Called at start-up
// before any transaction rolls back.
void init_heap_undo();

// Replay routines: 1 when the record was applied or not needed, 0 when its
// store is not on this node (or a part-update record has no entries). A block
// that cannot be latched raises 329 at level 7; a replace of a missing slot
// raises 28 at level 7.
int redo_new_heap_blk(XItem* rec);  // 19
int redo_blk_link0(XItem* rec);     // 20
int redo_blk_link(XItem* rec);      // 21
int redo_insert(XItem* rec);        // 22
int redo_replace_tup(XItem* rec);   // 24
int redo_part_update(XItem* rec);   // 25
int redo_heap_mkdel(XItem* rec);    // 26
int redo_heap_undel(XItem* rec);    // 28
int redo_set_seq_val(XItem* rec);   // 29
int redo_vacuum_blk(XItem* rec);    // 78

// Undo appliers, run by the rolling-back thread under its transaction. A
// missing or dropped store, or a slot that is gone or free, changes nothing.
// Raise 329 at level 7 when the block cannot be latched.
int undo_heap_insert(UndoItem* item);       // 104
int undo_heap_replace(UndoItem* item);      // 105
int undo_heap_part_update(UndoItem* item);  // 106
int undo_heap_delete(UndoItem* item);       // 107
