// Row-count changes of a transaction per store, by savepoint level, so that
// commit applies what survives partial rollbacks. Records live in the
// transaction's memory context; only threads bound to the transaction touch
// them (the heap row layer under the operation mutex).
#pragma once

#include <cstddef>
#include <cstdint>

struct Store;
struct TransCtl;

struct TransRowNum {
  TransRowNum* next;
  Store* store;
  int32_t* ins_by_level;  // index: savepoint level; grown in steps of 256
  int32_t ins_cap;
  int32_t* del_by_level;
  int32_t del_cap;
  int32_t ins_pending;    // by the running command
  int32_t del_pending;
};

// Entry `level` of a by-level array, growing it with zeros as needed.
int32_t& row_num_at(TransCtl* ctl, int32_t*& arr, int32_t& cap, int level);
// Moves the pending counts into the current savepoint level.
void fold_row_nums(TransCtl* ctl);

// Commits in their count span: from the moment a commit adds its counts to
// its stores to the moment its rows become visible (inactive_trans). A
// store's count read while a commit to it is in that span holds rows no
// reader sees yet. Stores share 1024 slots by number: a collision only makes
// a reader fall back to counting rows.
//
// Marks s's slot busy; called before s's count changes.
void enter_count_span(const Store* s);
// Ends the spans of the entries of list (a commit's applied counts).
void leave_count_spans(const TransRowNum* list);
// A version of the slots of stores, or 0 while a commit is in the span of
// one of them: equal nonzero versions before and after reading their counts
// mean no commit changed them meanwhile.
uint64_t count_span_version(Store* const* stores, size_t n);
