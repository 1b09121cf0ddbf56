// Redo records: the layouts of the transaction and group records (the
// common header XItem and the type numbers are in storage/wal.h), the routine
// recovery calls for each type, group sizes, and registration of
// single records, atomic groups and commit records. A registration reserves
// its bytes in one atomic step, which fixes its position and stamp: stream
// order is reservation order and a group (head, members, tail) is contiguous.
// The bytes are copied into the log buffers afterwards, outside any lock.
#pragma once

#include <cstdint>

#include "storage/wal.h"

struct List;
struct TransCtl;

// Layouts of the records of transactions and groups (fields little-endian).
#pragma pack(push, 1)
// 79: a transaction's first change; begin time in microseconds (local zone).
struct XTransBegin {
  XItem h;
  int64_t begin_us;
  uint16_t root_node;
  uint8_t unused[6];
  uint64_t root_id;
  uint64_t id;
};
// 80: a transaction's commit.
struct XCommit {
  XItem h;
  uint16_t root_node;
  uint8_t unused[6];
  uint64_t root_id;
  uint64_t id;
};
// 83 (head) and 84 (tail) around the members of a group; `total` is the
// members' framed length.
struct XGroupMark {
  XItem h;
  uint32_t group_id;
  uint32_t total;
};
#pragma pack(pop)
static_assert(sizeof(XTransBegin) == 48 && sizeof(XCommit) == 40 && sizeof(XGroupMark) == 24);

// The routine recovery calls for `type`: the replay routine of its row in the
// record-type table (redo_types.h), or one set below; null for types that
// recovery reads itself or skips, and for numbers no record uses.
RedoApply redo_applier(int type);
// Replaces the routine of `type` for the rest of the program (null: back to
// the built-in one): how a layer above installs the routine of a REGISTERED
// type when it registers, and how test programs replay records of their own.
void set_redo_applier(int type, RedoApply fn);

// Length of a group member from its type and body (the table's size rule);
// 0 for a type that cannot travel in a group.
uint32_t get_xsize(const XItem* rec);

// The redo log's definitions of reg_redo_item and get_redo_put_pos
// (storage/wal.h), which storage reaches through g_wal.
uint64_t xlog_reg_item(void* rec, uint32_t len);
uint64_t xlog_put_position();
// Registers count records in one reservation, each in its own frame stamped
// for its own position, in the order given (the order replay meets them);
// pos[i] receives record i's position. One atomic step on the put position
// for all of them.
void xlog_reg_items(void* const* recs, const uint32_t* lens, int count, uint64_t* pos);

// Registers head (83), the members of `list` (data: pointers to complete
// records, stamps written into them) and tail (84) contiguously and wakes
// the writer. Returns the head's position; 0, registering nothing, when the
// writer does not run or a member's type has no group size (event "XGRP").
uint64_t reg_xgroup(List* list);
// Commit record (80) of ctl. With wait, returns only after the writer wrote
// it; raises error 855 (level 7) when the log could not be written.
void xlog_reg_trans_commit(TransCtl* ctl, bool wait);
// Commit record of a remote transaction; with queue, the writer calls
// on_rtrans_commited(ctl) once the record is on disk. Never waits.
void xlog_reg_rtrans_commit(TransCtl* ctl, bool queue);
