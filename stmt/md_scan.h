// MDScan: finds one row of a table by the values of given columns and lets
// its owner update or remove that row. It builds and runs its own scan (a
// B-tree index scan over the index whose leading key columns match the
// most leading given columns, else a sequential scan) in a memory context
// of its own, with the thread's workspace counter saved and restored, so
// that it may run while the same thread builds a plan. Not thread-safe: one
// thread uses an MDScan. Errors are raised; the destructor frees everything.
#pragma once

#include <cstdint>

struct Index;
struct IKey;
struct MemCtx;
struct QVVar;
struct Record;
struct SRow;
struct Table;
struct Eval;
class Scan;

// The index an MDScan over the given columns reads: among the table's
// indexes whose first key column is cols[0], the one with the most leading
// key columns equal to cols in order (the first of equal counts); null when
// none. *matched gets that count (0 for none).
Index* md_pick_index(const Table* t, const int* cols, int n, int* matched);

class MDScan {
 public:
  // The row with values[i] in column cols[i] for each i < n (a NULL value
  // matches a NULL column). lock: the row found is locked for the caller's
  // transaction. Raises 654 for a column outside the table; nothing stays
  // allocated then. REQUIRES: t, and n >= 0.
  MDScan(Table* t, int n, const int* cols, QVVar* values, bool lock);
  ~MDScan();
  MDScan(const MDScan&) = delete;
  MDScan& operator=(const MDScan&) = delete;

  // Runs the scan and keeps the first matching row in the cells; true when
  // one was found. A node failure (1125) is retried a few times, 3 s apart,
  // before it is raised; other errors are raised at once.
  bool scan_begin();
  // Rewrites the found row with the changed cells of rec (update_table_row
  // without triggers). REQUIRES: scan_begin
  // returned true.
  void update(Record* rec);
  // Deletes the found row; nothing when no row was found.
  void remove();
  // Column col of the found row (col == the table's column count: its
  // ROWID), viewing the scan's copy. REQUIRES: scan_begin returned true.
  const QVVar* value(int col) const;

  Table* table;
  Index* index = nullptr;  // null: sequential scan
  int key_num = 0;         // leading key columns compared through the index

 private:
  void run_once();
  Record* found_record();

  MemCtx* mem_ = nullptr;  // own context: every object below lives in it
  Eval** targets_ = nullptr;  // the table's columns, then ROWID
  int target_num_ = 0;
  Eval* filter_ = nullptr;
  Eval** key_vals_ = nullptr;
  Scan* scan_ = nullptr;
  int32_t ws_size_ = 0;
  char* ws_ = nullptr;
  bool lock_ = false;
  SRow* row_ = nullptr;    // the row found, as an image in mem_
  QVVar* cells_ = nullptr; // its values, viewing row_ (target_num_ of them)
};
