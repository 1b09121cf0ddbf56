// Spill files: temporary byte streams of any length, spread over a segment of
// spill-file temporary stores (one chunk each) and accessed only through the
// large-block pool. Seekable (read, write, seek) with record functions that
// frame rows with 16-bit length words in machine order:
//   one-word  u16 n, n bytes            (vf_write_row1/srow1, vf_read_row1, vf_skip_row1)
//   two-word  u16 n, n bytes, u16 n     (vf_write_row/srow, vf_read_row, vf_pread_row,
//                                        vf_back_read_row, vf_skip_row)
// A length word of 0 or the end of the data ends a sequence.
//
// A file belongs to the thread that created it: it is linked on that thread's
// cleanup list, whose release after a failed task deletes it. A caller that
// hands it on unlinks it first (vf_unlink). A file is used by one thread at a
// time; with keep set its last large block stays latched between calls and is
// released with vf_release_buff before pausing.
#pragma once

#include <cstdint>

#include "server/thd.h"

struct Buffer;
struct Store;
struct QVVar;
struct SRow;
struct Row;

struct VFile {
  CleanupEntry link;   // first: the cleanup list holds the file through it
  int64_t capacity;    // stores x chunk size
  int64_t position;
  int64_t size;        // end of the written data
  uint32_t first_store;
  Store* cur_store;
  Buffer* buffer;      // large block still latched, or null
  bool keep;
};

constexpr int VF_ROW_MAX = 65535;

// Raises 47 when the temporary spaces have no chunk.
VFile* create_vfile(bool keep);
// Unlinks, releases, drops the stores and frees the record; null accepted.
void delete_vfile(VFile* f);
// Takes the file off its thread's cleanup list (handing it to another owner).
void vf_unlink(VFile* f);
// Links the file on the calling thread's cleanup list (the receiver's claim).
void vf_link(VFile* f);

int64_t vf_seek(VFile* f, int64_t offset, int whence);
int64_t vf_read(VFile* f, void* dst, int64_t n);
// Raises 974 when the segment cannot grow (47 first when no chunk is
// free), 329 when a large block cannot be latched.
int64_t vf_write(VFile* f, const void* src, int64_t n);

// Record writers return the position of the record's leading word. A record
// longer than 65535 bytes is refused (230) before anything is written.
int64_t vf_write_row1(VFile* f, const Row* r);
int64_t vf_write_srow1(VFile* f, const SRow* r);
int64_t vf_write_row(VFile* f, const Row* r);
int64_t vf_write_srow(VFile* f, const SRow* r);
// Framings of raw bytes, for records the callers build themselves.
int64_t vf_write_rec1(VFile* f, const void* bytes, int n);
int64_t vf_write_rec(VFile* f, const void* bytes, int n);

// 1 with the record in the cell, 0 at the end (cell untouched).
int vf_read_row1(VFile* f, QVVar* v);
int vf_read_row(VFile* f, QVVar* v);
int vf_pread_row(VFile* f, int64_t pos, QVVar* v);
int vf_back_read_row(VFile* f, QVVar* v);
// Next (dir > 0) or previous record start from a record boundary; -1 at the ends.
int64_t vf_skip_row(VFile* f, int64_t pos, int dir);
int64_t vf_skip_row1(VFile* f, int64_t pos, int dir);

void vf_release_buff(VFile* f);

// ---- Files kept for a request of another node. A file prepared here for a
// later request (an index build's sorted rows) is named on the wire by a key
// into this node's table, never by its address. The table holds at most
// VF_KEPT_MAX files; a key is a slot and its generation, so a key that was
// taken already, or never handed out, names nothing.
constexpr int VF_KEPT_MAX = 256;
// Takes f off the calling thread's cleanup list and keeps it; the key (never
// 0). Raises 64 when the table is full (f stays the caller's then).
uint64_t vf_keep(VFile* f);
// The file of key, out of the table and on the calling thread's cleanup
// list; null when the key names none.
VFile* vf_take_kept(uint64_t key);
