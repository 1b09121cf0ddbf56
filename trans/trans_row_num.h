// Row-count changes of a transaction per store, by savepoint level, so that
// commit applies what survives partial rollbacks. Records live in the
// transaction's memory context; only threads bound to the transaction touch
// them (the heap row layer under the operation mutex).
#pragma once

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
