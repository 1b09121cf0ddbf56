// A node database inside one process without the server's start-up: the
// runtime (one thread context, the write-back and buffer memory threads),
// then the database in a folder, created when new or opened as it was
// left, and the start-up's recovery. Used by the crash tests' child processes and the benchmarks; it
// changes the working directory and the configuration globals, so one
// database per process.
#pragma once

#include <string>

struct Thd;

// What the database holds beyond the redo log, LSYS1 and the undo spaces:
// with heap, GSYS1 (space 1) and DATA1 for global stores of tables on a
// single-node cluster. The sizes are in MB.
struct NodeDbKind {
  bool heap = false;
  int buffer_mb = 64;     // buffer cache
  int redo_mb = 1;        // each of the two redo files
  int lock_table = 64;    // lock manager table size
  int groups = 1;         // buffer groups (the server's default: 32)
  int redo_buff_mb = 2;   // redo buffer pool (the server's default: 32)
  bool redo_dsync = false;  // redo files opened O_DSYNC, page-rounded writes (the server's default)
};

// Runtime of the process in dir (folders created, one thread context, the
// write-back and buffer memory threads), then the database: created when
// new, else the control file, the redo log, the spaces and the stores
// opened (no recovery yet). Returns whether the database existed. Exits 6 when dir cannot be entered.
bool open_node_db(const std::string& dir, const NodeDbKind& kind);
// The start-up after open_node_db: heap undo appliers (heap kind), recovery
// when the database was not closed cleanly, run state 1, ids moved on, undo
// spaces reset, the checkpoint ring. Appliers a caller overrides must be set
// before this call.
void recover_node_db(bool existed, const NodeDbKind& kind);
// The thread context open_node_db gave the calling thread.
Thd* node_main_thd();
// Gives the calling thread a new thread context; release_node_thd frees it.
Thd* bind_node_thd();
// Unbinds and frees t, the calling thread's context from bind_node_thd.
// REQUIRES: t's transaction control, if any, already given back.
void release_node_thd(Thd* t);
