// Sequences: the SYS_SEQUENCES row and registry entry of a sequence, its
// cached descriptor, next values, and drops (by name, by registry entry, and
// the hidden sequence of a serial column). Values are handed out from a block
// of CACHE_VAL values; the block's end is recorded in CURR_VAL by an
// autonomous transaction before any value of it is used, so values never
// repeat after a restart (the rest of a block is skipped). A sequence whose
// row only the current transaction sees records its blocks in that
// transaction, which also removes the sequence when it rolls back.
#pragma once

#include <cstdint>

#include "catalog/cata_cache.h"
#include "server/mutex_guard.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"

struct MemCtx;

struct Sequence : QVDBObj {
  int64_t step = 1;
  int64_t min_val = 1;
  int64_t max_val = INT64_MAX;
  int32_t cache_val = 1;
  bool is_cycle = false;
  bool is_order = false;
  bool in_memory = false;   // create_temp_sequence: served here only, no row
  QvMutex lock;
  bool started QV_GUARDED_BY(lock) = false;
  int64_t last QV_GUARDED_BY(lock) = 0;      // last value handed out (start - step before the first)
  int64_t reserved QV_GUARDED_BY(lock) = 0;  // the block's end recorded in the row
};

// What CREATE SEQUENCE (or an identity column) registers.
struct SequenceDef {
  int32_t db = 0;
  int32_t schema = 0;
  int32_t owner = 0;
  int32_t id = 0;
  const char* name = nullptr;
  int64_t start = 1;
  int64_t step = 1;
  int64_t min_val = 1;
  int64_t max_val = INT64_MAX;
  int32_t cache_val = 1;
  bool is_cycle = false;
  bool is_order = false;
  bool is_sys = false;
};
// The registry row (type 8) and the SYS_SEQUENCES row. Raises 307 when the
// schema already has an object of that name, 862 when MAX_VAL < MIN_VAL,
// 958 when the start is outside them.
void create_sequence(const SequenceDef& d);
// COMMENTS of the sequence's row (session text, stored in the database's
// character set).
void set_sequence_comment(int32_t db, int32_t seq_id, const char* text);

// What ALTER SEQUENCE changes: the options whose bit is in mask.
enum : uint32_t {
  SEQ_CHG_CYCLE = 1, SEQ_CHG_START = 2, SEQ_CHG_MIN = 4, SEQ_CHG_MAX = 8, SEQ_CHG_STEP = 16, SEQ_CHG_CACHE = 32,
};
struct SequenceChange {
  uint32_t mask = 0;
  bool is_cycle = false;
  int64_t start = 1;
  int64_t min_val = 1;
  int64_t max_val = -1;
  int64_t step = 1;
  int32_t cache_val = 1;
  int32_t seq_id = 0;  // set by alter_sequence
};
// Writes the options of the mask into the row of the sequence named
// (plain or schema-qualified) and tells the other nodes to drop their
// copies. A START moves the next value to it. Raises 199 when the name is
// no sequence, 168 without the ALTER right, 862 / 958 when the resulting
// bounds or start do not fit. Returns the sequence id. The cached
// descriptor is left alone: REQUIRES apply_sequence_change after commit.
int32_t alter_sequence(int32_t db, const char* name, const SequenceChange& c);
// The committed change into this node's cached descriptor, if cached.
void apply_sequence_change(int32_t db, const SequenceChange& c);

// The hidden sequence of a serial or identity column: "$SYS_SEQ_<id>" for
// the caller's new object id, owner 1, cache 100, system flag, start and
// step as given.
void create_serial_sequence(int32_t db, int32_t schema, int32_t id, int64_t start, int64_t step);
// The hidden sequence of an identity column, as above but bounded by its
// type: an ascending one from start to type_max, a descending one from start
// down to type_min (step 0 counts as 1). Raises 958 when start lies outside
// the type's range.
void create_identity_sequence(int32_t db, int32_t schema, int32_t id, int64_t start, int64_t step, int64_t type_min,
                              int64_t type_max);
// An in-memory sequence in ctx, never cached nor stored (session tables).
Sequence* create_temp_sequence(MemCtx* ctx, int64_t start, int64_t step);

// The cached descriptor, else loaded from its row and cached; null when the
// id (or the name in the schema, below 1 the current one) has no sequence.
// The by-name form takes the sequence's catalog-object lock in mode.
Sequence* open_sequence(int32_t db, int32_t seq_id);
Sequence* open_sequence(int32_t db, int32_t schema, const char* name, LockT mode);

// The next value. Raises 1204 past MAX_VAL (or below MIN_VAL for a negative
// step) unless the sequence cycles.
int64_t get_next_seq_val(Sequence* seq);
// Makes the next value lie past `past` (below it for a descending
// sequence): CURR_VAL written in the caller's transaction, the descriptor
// moved at once (a rollback then only skips values). Never moves back.
void advance_sequence(Sequence* seq, int64_t past);
// The last value handed out on this node; false before the first.
bool get_curr_seq_val(Sequence* seq, int64_t& out);

// The session's current value of a sequence.
struct SeqCurr {
  int32_t db;
  int32_t seq_id;
  int64_t value;
};
// Forgets the connection's current values (session end, change of
// database).
struct DBC;
void forget_seq_currs(DBC* conn);

// Removes a cached sequence from the cache and frees it; an in-memory one is
// left to its context.
void close_sequence(Sequence* seq);
// Drops the sequence an entry describes: dependants invalidated, closed,
// its rows, grants, synonyms, audits, dependency rows and registry row.
void drop_sequence(int32_t db, const ObjInfo& info);
// DROP SEQUENCE: mode 0 RESTRICT, 1 CASCADE, 2 internal. 199 when the name
// is no sequence, 880 for a system sequence, 168 without the right (modes 0
// and 1), 889 when objects depend on it (mode 0).
void drop_sequence(int32_t db, const char* name, int mode);
// The hidden sequence of a serial column, system flag or not; nothing when
// the id has no sequence.
void cata_drop_serial(int32_t db, int32_t seq_id);

// Installs the sequence kind's close and drop and the table loader's
// serial-sequence services.
void register_sequences();
