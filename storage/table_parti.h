// What the heap table operations call of the table catalog to place a row in
// its partition: the partition and subpartition of a record or a row image,
// routed by the table's partitioning. The catalog registers the routing
// before start-up (catalog/catalog_layer.cpp).
#pragma once

struct Table;
struct Index;
struct Key;
struct Record;
struct Row;

// Partition number of the record or row, negative when none fits. A row
// past the last bound of an automatically partitioned table first gains its
// partition through the extend route; the caller's S lock of kind 12 on the
// table (when held) is exchanged for X meanwhile and held again on return.
int get_parti_no(Table* t, Record* rec);
int get_parti_no(Table* t, Row* row);
// Subpartition number within the partition, negative when none fits; raises
// 1143 for a row image (and a record of a LIST subpartitioning) that fits
// none. A negative answer is never a slot: callers raise 1143 themselves.
int get_subparti_no(Table* t, Record* rec);
int get_subparti_no(Table* t, Row* row);

// The routing behind the four: exactly one of rec and row is non-null. Unset
// routes answer -1. Filled once by the catalog (the routes) and the
// statement layer (extend: the partitions an automatically partitioned
// table needs for the row added, its partition number answered, -1 when
// none can hold it); a test may put its own in place and restore them.
using PartiNoFn = int (*)(Table* t, Record* rec, Row* row);
struct TablePartiHooks {
  PartiNoFn parti_no;
  PartiNoFn subparti_no;
  PartiNoFn extend;
};
extern TablePartiHooks g_table_parti_hooks;

// An index's own partitioning, for the indexes not partitioned like their
// table: the partition or subpartition of a record or row image (exactly one
// non-null), and of an index key whose leading items are the partition key
// values followed by the subpartition key values; -1 when none fits, 1143
// raised as get_subparti_no says. Filled by the catalog; unset, the B-tree
// code refuses such indexes (245).
using IdxPartiNoFn = int (*)(const Index* x, const Record* rec, const Row* row);
using IdxKeyPartiNoFn = int (*)(const Index* x, const Key* key);
struct IdxPartiHooks {
  IdxPartiNoFn parti_no;
  IdxPartiNoFn subparti_no;
  IdxKeyPartiNoFn key_parti_no;
  IdxKeyPartiNoFn key_subparti_no;
};
extern IdxPartiHooks g_idx_parti_hooks;
