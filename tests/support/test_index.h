// B-tree index descriptors for tests, laid out as the catalog lays them out:
// one zero-filled block holding the head and then its keys, column keys
// only, key_types filled from the keys.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>

#include "storage/heap_table.h"

struct List;
struct MemCtx;

namespace qvtest {

struct TestKey {
  int field_no;
  int type_id;
  bool desc = false;
};

struct IndexFree {
  void operator()(Index* x) const;
};
using IndexPtr = std::unique_ptr<Index, IndexFree>;

// An index of the table over the keys, in mem (its tablet lists go there
// too); the name copied, one subpartition and one copy, not yet valid.
IndexPtr make_test_index(MemCtx* mem, Table* t, uint32_t index_id, const char* name, bool unique,
                         std::initializer_list<TestKey> keys);

// A table's index list (cells in mem) holding the indexes in order.
List* index_list(MemCtx* mem, std::initializer_list<Index*> indexes);

}  // namespace qvtest
