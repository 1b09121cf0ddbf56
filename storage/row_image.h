// Row images: the serialised row SRow (head, null bitmap, offset table, data
// area) and the images built around it: the heap row Row (18-byte version
// prefix), the index-organised row BRow (24-byte prefix) and the hash-table
// entry HashRow (12-byte prefix). The builders turn value cells or a Record
// into one image in a single allocation; they take no lock and touch only
// their arguments and the memory they allocate.
//
// Layout of an SRow of n columns and data length D: u16 little-endian head
// (bits 6-15 n, bit 5 two-byte offsets, bit 2 continued, bit 0 deleted);
// ceil(n/8) bytes of null bits; n offset entries of w bytes (w = 2, big-endian,
// exactly when D > 255): entry 0 is D, entry i the start of column i; then D
// data bytes. The layout is stored on disk and shipped between nodes.
#pragma once

#include <cstdint>

#include "types/qvvar.h"

struct MemCtx;
struct Record;
struct SGACtl;
struct Field;

// Opaque byte images; always handled through pointers.
struct SRow;
struct Row;
struct BRow;
struct HashRow;

constexpr uint16_t SROW_DELETED = 0x0001;
constexpr uint16_t SROW_CONTINUED = 0x0004;
constexpr uint16_t SROW_WIDE = 0x0020;
constexpr int SROW_MAX_COLS = 1023;

constexpr int ROW_PREFIX = 18;
constexpr int BROW_PREFIX = 24;
constexpr int HASH_ROW_PREFIX = 12;
constexpr int ROW_TRAILER = 8;  // zero bytes after a Row or BRow image

// Longest SRow of each image: bare and hash rows, heap rows, index rows.
constexpr int SROW_MAX_LEN = 59999;
constexpr int HEAP_SROW_MAX_LEN = 59981;
constexpr int IOT_SROW_MAX_LEN = 59975;


// Tag word of a large object stored inline in a row.
constexpr uint32_t LOB_INLINE_TAG = 40;

// ---- Reading an SRow. REQUIRES: a well-formed image.
inline uint8_t* srow_bytes(SRow* r) { return reinterpret_cast<uint8_t*>(r); }
inline const uint8_t* srow_bytes(const SRow* r) { return reinterpret_cast<const uint8_t*>(r); }
inline uint16_t srow_head(const SRow* r) {
  const uint8_t* p = srow_bytes(r);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void srow_set_head(SRow* r, uint16_t h) {
  srow_bytes(r)[0] = static_cast<uint8_t>(h);
  srow_bytes(r)[1] = static_cast<uint8_t>(h >> 8);
}
inline int srow_col_num(const SRow* r) { return srow_head(r) >> 6; }
inline int srow_null_bytes(int n) { return (n + 7) / 8; }
// Header length H for n columns with entry width w.
inline int srow_header_len(int n, int w) { return 2 + srow_null_bytes(n) + n * w; }
int srow_header_len(const SRow* r);
// D, the data length (entry 0); 0 when the row has no columns.
int srow_data_len(const SRow* r);
// H + D.
int srow_len(const SRow* r);
// Inline: a scan's filter reads its columns through these on every row.
inline bool srow_is_null(const SRow* r, int col) { return (srow_bytes(r)[2 + col / 8] >> (col % 8)) & 1; }
// Entry i of the offset table (entry 0: D).
inline int srow_entry(const SRow* r, int i) {
  const uint8_t* t = srow_bytes(r) + 2 + srow_null_bytes(srow_col_num(r));
  return (srow_head(r) & SROW_WIDE) ? (t[2 * i] << 8 | t[2 * i + 1]) : t[i];
}
// Column col's extent [start, end) within the data area. REQUIRES: col < n.
inline void srow_extent(const SRow* r, int col, int& start, int& end) {
  int n = srow_col_num(r);
  start = col == 0 ? 0 : srow_entry(r, col);
  end = col + 1 < n ? srow_entry(r, col + 1) : srow_entry(r, 0);
}
// Column col's first byte in the image and its extent length.
inline uint8_t* srow_col(SRow* r, int col, int& len) {
  int start, end;
  srow_extent(r, col, start, end);
  len = end - start;
  int n = srow_col_num(r);
  return srow_bytes(r) + srow_header_len(n, (srow_head(r) & SROW_WIDE) ? 2 : 1) + start;
}

// ---- The heap row prefix (offsets 0-17), big-endian ids.
inline SRow* row_srow(Row* r) { return reinterpret_cast<SRow*>(reinterpret_cast<uint8_t*>(r) + ROW_PREFIX); }
inline const SRow* row_srow(const Row* r) {
  return reinterpret_cast<const SRow*>(reinterpret_cast<const uint8_t*>(r) + ROW_PREFIX);
}
inline uint8_t* row_bytes(Row* r) { return reinterpret_cast<uint8_t*>(r); }
inline const uint8_t* row_bytes(const Row* r) { return reinterpret_cast<const uint8_t*>(r); }
int64_t row_undo_pos(const Row* r);
void row_set_undo_pos(Row* r, int64_t pos);
// The writer id (48 bits, big-endian at bytes 8-13), read as one word.
inline uint64_t row_writer(const Row* r) {
  uint64_t v;
  __builtin_memcpy(&v, row_bytes(r) + 6, 8);
  return __builtin_bswap64(v) & 0xFFFFFFFFFFFFull;
}
uint32_t row_lock_id(const Row* r); // 24 bits
// Writes the row lock field alone (a row locked FOR UPDATE). REQUIRES: the
// row's block latched X.
void row_set_lock_id(Row* r, uint32_t lock_id);
// Writes the writer id (48 bits) and its row lock id (its low 24 bits).
void row_set_writer(Row* r, uint64_t trans_id);
// Prefix plus SRow.
inline int row_len(const Row* r) { return ROW_PREFIX + srow_len(row_srow(r)); }

// ---- Measuring and filling cells.
// Stored length of a cell: packed length for records and varrays, L + 8 for
// in-memory large objects, else the cell's length (also when absent).
uint32_t count_obj_len(const QVVar* v);
// Writes the stored bytes of an object cell with a value (count_obj_len of
// them) at out: what a row image holds for it.
void put_obj_bytes(const QVVar* v, uint8_t* out);
// D for n cells (0 for n <= 0).
uint64_t count_vars_len(const QVVar* vars, int n);
// Writes an object cell's bytes at data (a NULL one sets the null bit), enters
// the running offset into entry col when col > 0, advances data and offset.
void fill_obj_col(SRow* row, const QVVar* v, uint8_t*& data, uint32_t& off, int col);

// ---- Builders. Those that measure raise 230 (level 3) when the image would
// pass its limit, before taking memory; allocations raise 64 (level 9).
// Builds into out, which has room for h + d bytes; no checks. REQUIRES: h and d
// computed as above (two-byte offsets when d > 255), d >= the cells' total.
void build_srow(const QVVar* vars, int n, uint8_t* out, int h, int d);
// Measures, checks the bare limit and builds; returns the length.
int build_srow(const QVVar* vars, int n, uint8_t* out);
// A new image in curr_mem() (at least 4 bytes allocated); its length in len.
SRow* make_srow(const QVVar* vars, int n, int& len);
// Builds into buf when cap suffices, else into a new block of curr_mem();
// cap is set to the length. Data length at least 2.
SRow* make_srow(const QVVar* vars, int n, void* buf, int& cap);
// Builds into the result cell (inline up to 8 bytes, else the cell's buffer);
// data length at least 1.
void make_srow(const QVVar* vars, int n, QVVar* out);
// From a record's cells, in ctx; data length at least 2.
SRow* make_srow(MemCtx* ctx, const Record* rec);
// 12 zero bytes and the image, in ctx.
HashRow* make_hash_row(MemCtx* ctx, const Record* rec);
// The same from operator work memory; null (nothing built) when it is full.
HashRow* make_hash_row(SGACtl* sga, const Record* rec);
// A Row with undo position -1 and zero ids, plus 8 zero bytes, in ctx.
Row* make_heap_row(MemCtx* ctx, const Record* rec);
// A Row under the column rules: dropped columns empty NULLs, fixed CHAR padded
// and NUMERIC stored at the column's width, NULLs reserving the width.
// Raises 134 naming the column for a NULL in a NOT NULL or serial column, and
// 1212 for a NUMERIC whose significant bytes pass the width.
// REQUIRES: one Field per cell of rec.
Row* make_heap_row(MemCtx* ctx, const Field* fields, const Record* rec);
// A BRow: prefix zero but the undo position (bytes 6-13) all ones; 8 zero
// bytes after the image.
BRow* make_iot_row(MemCtx* ctx, const Record* rec);
// Fills the cells the update left unset (not present, no changed mark) from
// the old image and builds as above. The filled cells may point into old,
// which must outlive the build.
BRow* make_iot_row(MemCtx* ctx, const BRow* old, Record* rec);
