// The source scan of index builds as storage reaches it: every stored row
// image of a table, rows of running transactions included, each with its
// writer id and delete mark. The executor runs the scan (ISrcScan) and fills
// g_table_source at registration; storage never includes it.
#pragma once

#include <cstdint>
#include <functional>

struct Row;
struct Table;

// One row as the source scan hands it out.
struct SourceRow {
  const Row* row;   // valid until the callback returns
  uint64_t pos;     // global row position
  uint64_t writer;  // writer transaction id of the image
  bool deleted;     // delete-marked: by a transaction at or above the horizon
};

struct TableSourceOps {
  // Calls fn with every row of t's stores (only partition slot only_slot
  // when it is >= 0), store after store in partition order, each store in
  // block and slot order; leaves out free slots and rows whose deletion was
  // final (deleter below the oldest active transaction) when the pass began.
  // copy: each row is copied out of its block and the block's latch released
  // before fn runs, so fn may latch, lock or wait; otherwise fn runs under
  // the block's shared latch and must do none of that. Raises what the scan
  // raises (329, 847, 245 for a store on another node, 1 when cancelled) and
  // what fn raises; the scan is ended either way.
  void (*scan_table)(Table* t, int only_slot, bool copy, const std::function<void(const SourceRow&)>& fn);
};
extern TableSourceOps g_table_source;

// Whether an index build takes a row of the source scan: any row that is
// not delete-marked, and a delete-marked one only while another transaction
// that is still running holds the deletion (it may roll back). A deletion by
// the calling transaction, or committed since the horizon, leaves it out.
bool build_takes_row(const SourceRow& r);
