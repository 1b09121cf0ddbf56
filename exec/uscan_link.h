// What the store-level scans call of the cluster layer to read a store or a
// virtual table of another node: the serving node runs the same scan there
// and streams the target rows back as frames (u16 length and a serialised
// row of the targets; length 0 ends the stream). The cluster layer, above
// the executor, fills g_uscan_ops from its register function; an entry left
// unset raises 245.
#pragma once

#include <cstdint>

#include "server/xvector.h"
#include "storage/pos_list.h"
#include "types/qvvar.h"

struct Eval;
struct Key;

// The last frame's row image, in a buffer of the scan's memory that grows by
// doubling (freed with uscan_rows_free).
struct UScanRows {
  uint8_t* data;
  uint32_t cap;
  uint32_t len;
};

struct UnitScanOps {
  // A sequential scan of local store `store` of node with the targets and
  // filter (lock: FOR UPDATE in the caller's transaction; latch: rows may
  // stay latched between rows; newest: newest versions without snapshot).
  // Reads the opening answer: the open pipe, or null with the refusal's
  // error number in refused (the pipe is ended then).
  void* (*useq_scan)(char* ws, uint16_t node, uint32_t store, int n, Eval** targets, Eval* filter, bool lock,
                     bool latch, bool newest, int32_t& refused);
  // The rows at positions first..last of list (all on node, local store
  // `store`); a refusal also gives the refused store's global number.
  void* (*uidx_scan)(char* ws, uint16_t node, uint32_t store, int n, Eval** targets, XVector1K<LPos>& list,
                     int first, int last, Eval* filter, bool lock, bool latch, bool newest, int32_t& refused,
                     uint32_t& refused_gsto);
  // The rows of an index-organised tablet (local store `store` of node),
  // all of them or those of the key range low..high; no opening answer.
  void* (*uiot_scan)(char* ws, uint16_t node, uint32_t store, int n, Eval** targets, Eval* filter, bool lock);
  void* (*uiot_iscan)(char* ws, uint16_t node, uint32_t store, int key_columns, int n, Eval** targets,
                      const Key* low, const Key* high, Eval* filter, bool lock);
  // Every stored row of local store `store` of node as an index build reads
  // it (no snapshot, rows of running transactions too); no opening answer.
  void* (*uisrc_scan)(char* ws, uint16_t node, uint32_t store, int n, Eval** targets);
  // The rows of local store `store` of node changed by writers in [low,
  // high), each in its version at high (a heap store, or with iot an
  // index-organised tablet); read with read_src_row. No opening answer.
  void* (*usync_scan)(char* ws, uint16_t node, uint32_t store, int n, Eval** targets, uint64_t low, uint64_t high,
                      bool iot);
  // The rows a node makes for virtual table table_id.
  void* (*vtab_uscan)(char* ws, uint16_t node, int32_t table_id, int32_t kind, int n, Eval** targets,
                      Eval* filter);
  // The next frame's image into rows: true for a row, false at the end mark,
  // after which the pipe is ended normally and *pipe cleared.
  bool (*read_row)(void** pipe, UScanRows& rows);
  // read_row for an index-source or changed-row stream: each image is
  // followed by its row's writer transaction id and delete mark.
  bool (*read_src_row)(void** pipe, UScanRows& rows, uint64_t& writer, bool& deleted);
  // Ends a pipe before its end mark; raises nothing.
  void (*abort)(void* pipe);
};
extern UnitScanOps g_uscan_ops;

// Pause between two attempts at a store that is moving (refusal 1148):
// usleep by default; tests count.
extern void (*store_retry_sleep_us)(int us);

// Raises 245: the hook a scan needs is unset (no cluster layer).
[[noreturn]] void uscan_unset();

// Decodes the image in rows into the n cells: each a view of its bytes in
// rows.data (valid until the next frame) or NULL; an image of no columns
// leaves them as they are. A malformed image (not n columns, entries out of
// bounds) raises 1138.
void uscan_decode_row(const UScanRows& rows, QVVar* out, int n);
// Frees the buffer and zeroes rows.
void uscan_rows_free(UScanRows& rows);
