// Event centre: failures found on threads that must not stop (I/O errors,
// broken store copies, dead nodes, redo wrap) are posted as events and
// handled one by one, in posting order, by the system maintenance thread.
// The recovery of each kind belongs to its subsystem, which registers it
// here; a kind without a handler is logged and dropped.
#pragma once

#include <cstdint>

struct Thd;

enum EventKind : int32_t {
  EV_NODE_DEAD = 1,    // payload: uint16 node
  EV_SPACE_ERROR = 2,  // int32 space, int32 block
  EV_STORE_ERROR = 3,  // uint32 global store, uint32 store, int16 code
  EV_DSYNC_ERROR = 4,  // uint32 global store, uint32 store, int32 a, int32 b
  EV_XLOG_REWIND = 5,  // none (forced checkpoint); byte: CheckpointAsk
  EV_OLD_TRANS = 6,    // uint64 transaction id
  EV_UNUSED = 7,       // consumed without action
  EV_BLOCK_ERROR = 8,  // int32 space, int32 block
};

// Payload byte of EV_XLOG_REWIND: why a checkpoint is asked for.
enum CheckpointAsk : unsigned char {
  CKPT_ASK_EARLY = 1,  // redo filled past the early mark
  CKPT_ASK_DROPS = 2,  // dropped stores wait for a checkpoint past their drop
};

// Allocated from cata_mem with the owner header; released after handling.
struct Event {
  Event* next;
  int32_t kind;
  alignas(8) unsigned char payload[16];
};

// Recovery of one kind; may raise (the round ends, the event is dropped)
// and may post further events.
using EventHandler = void (*)(const Event* ev);

// Services of other subsystems the centre calls; null slots are skipped.
struct EventHooks {
  EventHandler handlers[9];                    // by kind 1..8
  void (*node_dead_notice)(uint16_t node);     // transport + node-state notice, before kind 1 is posted
  void (*resend_stats)();                      // every 3rd maintenance round
  void (*smooth_checkpoint)();                 // every 60th maintenance round
  // Storage view of a media error: -1 when the space does not exist, is
  // already marked failed or the block lies beyond its last datafile; else
  // 0 with the path of the datafile holding the block.
  int (*locate_block_file)(int space, int block, const char** path);
  int32_t (*chunk_blocks)();                   // blocks per chunk
  int (*check_path_error)(const char* path);   // non-zero: path broken
};
extern EventHooks g_event_hooks;

// Initialises the queue mutex and semaphore; before any report_*.
void init_event_center();

// Posting: append at the tail under event_spin, then post maint_sema.
// Allocation failure raises error 64 (level 9) in the reporting thread.
void report_node_dead(uint16_t node);
void report_space_error(int space, int block);
void report_block_error(int space, int block);
void report_store_error(uint32_t gstore, uint32_t store, int16_t code);
void report_dsync_error(uint32_t gstore, uint32_t store, int32_t a, int32_t b);
void report_xlog_rewind();
// The same kind with payload byte 1: an early checkpoint, barrier down.
void report_checkpoint_due();
// The same kind with payload byte 2: a checkpoint up to now, so that the
// dropped stores before it can be released (never forced, never kills).
void report_drops_due();
void report_old_trans(uint64_t trans);

// Validity change of a catalog object (task type 13). Not an event: it is
// queued at the head of the task queue, and the catalog's handler marks the
// object in a transaction of its own on a task worker. Allocated from
// cata_mem; the handler frees it.
enum ValidityKind : int32_t { VK_PROC = 7, VK_VIEW = 9, VK_INDEX = 10, VK_TRIGGER = 11, VK_PACKAGE = 18 };
struct ValidityRec {
  int32_t kind;  // ValidityKind
  int32_t db;
  int32_t object;
  uint8_t ok;      // a package marked all right again (with all_ok)
  uint8_t all_ok;
};
// An index whose storage failed to open: its VALID flag goes off. Nothing
// is queued while the task pool has no workers.
void report_index_invalid(int32_t db, int32_t index_id);

// Drains the queue, running each event's handler without the mutex. An
// error raised by a handler propagates; the remaining events stay queued.
void process_events();

// Waits on maint_sema for at most wait_ms, then runs process_events and the
// periodic duties of `round` inside a handler that swallows QVEx.
void system_maint_round(uint32_t round, int wait_ms);
// Body of the system maintenance thread (type 12); never returns.
void system_maint_daem(Thd* thd);
