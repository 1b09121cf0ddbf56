// The catalog scan: the one way catalog code reads, rewrites and deletes
// rows of the stored system tables. A scan of one system table, optionally
// restricted to a database, by equality conditions on named columns; it uses
// a system index when one leads with the first conditions, else reads the
// table sequentially, buffers every matching row at begin() and then steps
// through them. Record writers fill rows by column name for inserts and
// updates through the row layer. A scan belongs to the thread that built it.
//
// Key equality: a text column (type 30, also every VARCHAR) compares with
// the operator "~1" (cata_istr_e_cmp, ASCII case ignored) on tables with ids
// below 4 (SYS_DATABASES, SYS_SCHEMAS, SYS_USERS) and with "~2"
// (cata_str_e_cmp, the catalog case rule) on every other table; other types
// use the type's "=" operator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/cata_scan_ops.h"

struct Index;
struct MemCtx;
struct QVVar;
struct Record;
struct SRow;
struct Table;

class CScan {
 public:
  // db_id below 1: all databases; field null: no named key. Raises 654
  // (level 3) naming DB_ID when db_id >= 1 and the table's first column is
  // not DB_ID, or naming the field when the table has no such column; the
  // thread's workspace counter is restored first. The caller keeps value.
  CScan(int db_id, Table* table, const char* field, QVVar* value, bool for_update);
  ~CScan();
  CScan(const CScan&) = delete;
  CScan& operator=(const CScan&) = delete;

  // A further equality condition; never used for the index choice. Raises
  // 654 for an unknown column.
  void add_key(const char* field, QVVar* value);
  // Reads and buffers every matching row (again on a second call); true when
  // at least one matched. An error of level 3 or lower while reading is
  // retried after 3 s, at most a few times; then the last one is raised.
  bool begin();
  // Makes the next buffered row current; false after the last.
  bool next();
  // Rewrites the current row: the cells of record without value and without
  // the assigned mark take the current row's value. In the caller's
  // transaction.
  void update(Record* record);
  // Deletes the current row in the caller's transaction.
  void remove();

  // Allocation from a memory context (with its owner header); a failed read
  // frees the scan through it.
  static void* operator new(size_t size, MemCtx* ctx);
  static void operator delete(void* p);
  static void operator delete(void* p, MemCtx*) { operator delete(p); }

  MemCtx* mem;            // the scan's own context, child of the builder's current one
  IKey index_keys;        // leading key values used with index
  int32_t eval_num;       // columns + 2 (ROWID, ROWVER)
  int32_t cursor;         // current buffered row; -1 after begin
  SRow** rows;            // buffered row images, in the builder's context
  int32_t row_cap;        // a multiple of 256
  int32_t row_num;
  Eval** evals;           // column readers, then ROWID and ROWVER
  Eval* filter;           // AND of the key conditions
  Scan* scan;             // built by begin
  int32_t ws_size;
  uint8_t* ws;            // ws_size + 8 bytes
  bool for_update;
  Table* table;
  Index* index;           // chosen system index, null: sequential

  // Key columns in key order (the first `key_num` conditions take part in
  // the index choice only when they came from the constructor).
  int32_t key_num;
  int32_t ctor_keys;
  int32_t key_cols[16];
  Eval* key_vals[16];
  class CScanRef* ref;    // the holder to clear when a failed read frees the scan
};

// The scan in the thread's current memory context. Raises like the
// constructor (nothing is left allocated then).
CScan* new_cscan(int db_id, Table* table, const char* field, QVVar* value, bool for_update);
// Ends and frees the scan; null: nothing.
void free_cscan(CScan* s);

// Owns a scan and frees it at scope end, unless a failed read freed it
// already (the scan clears the reference before it goes).
class CScanRef {
 public:
  explicit CScanRef(CScan* s) : s_(s) { s_->ref = this; }
  ~CScanRef() { free_cscan(s_); }
  CScanRef(const CScanRef&) = delete;
  CScanRef& operator=(const CScanRef&) = delete;
  CScan* get() const { return s_; }
  CScan* operator->() const { return s_; }
  void forget() { s_ = nullptr; }

 private:
  CScan* s_;
};

// A record of the table's columns, every cell cleared, in curr_mem().
Record* new_cata_record(Table* table);

// Typed readers of the current row by column name (catalog case rule). A
// column the table does not have: the scan is ended and freed (the caller
// must not use it again), then 654 is raised.
int32_t get_field_len(CScan* s, const char* field);    // NULL: 0
char get_field_char(CScan* s, const char* field);      // first byte; NULL: 0
char* get_field_str(CScan* s, const char* field);      // copy in curr_mem(); NULL: null
const uint8_t* get_field_bin(CScan* s, const char* field);  // held by the scan until next/begin; NULL: null
char* get_field_clob(CScan* s, const char* field);     // whole text in curr_mem(); NULL: null
int8_t get_field_i1(CScan* s, const char* field);
int8_t get_field_bool(CScan* s, const char* field);
int16_t get_field_i2(CScan* s, const char* field);
int32_t get_field_i4(CScan* s, const char* field);
int32_t get_field_oid(CScan* s, const char* field);
int64_t get_field_i8(CScan* s, const char* field);
float get_field_r4(CScan* s, const char* field);
double get_field_r8(CScan* s, const char* field);
int cata_test_null(CScan* s, const char* field);       // 1 NULL, else 0
// ROWVER of the current row; 0 when absent.
int64_t cscan_row_ver(CScan* s);

// Record writers: the cell of the column (found in the table's columns) is
// cleared, set and given the assigned mark. An unknown column raises 308
// (level 7). Values over 8 bytes go to a buffer of curr_mem().
void set_field_data(Record* rec, Table* table, const char* field, const void* bytes, int len);  // null or 0: NULL
void set_field_i8(Record* rec, Table* table, const char* field, int64_t v);
void set_field_i4(Record* rec, Table* table, const char* field, int32_t v);
void set_field_oid(Record* rec, Table* table, const char* field, int32_t v);
void set_field_i2(Record* rec, Table* table, const char* field, int16_t v);
void set_field_i1(Record* rec, Table* table, const char* field, int8_t v);
void set_field_bool(Record* rec, Table* table, const char* field, bool v);
void set_field_r4(Record* rec, Table* table, const char* field, float v);
void set_field_r8(Record* rec, Table* table, const char* field, double v);
void set_field_str(Record* rec, Table* table, const char* field, const char* text);  // null: NULL
// From the character set of the thread's database to UTF8_GENERAL_CI.
void set_field_dbstr(Record* rec, Table* table, const char* field, const char* text);
// A large-object handle over the text converted from the session's client
// character set: kind 43 (owned) when converted, else 42.
void set_field_clob(Record* rec, Table* table, const char* field, const char* text);
// A kind 42 handle over the caller's text, unconverted.
void set_field_clob1(Record* rec, Table* table, const char* field, const char* text);

// Sets the record to the table's column count and fills each cell with a
// deep copy of the current row's value (no assigned marks).
void init_record(Record* rec, CScan* s);

