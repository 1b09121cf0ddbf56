// What the heap table operations call of the table catalog to place a row in
// its partition: the partition and subpartition of a record or a row image,
// routed by the table's partitioning. The catalog registers the routing
// before start-up (catalog/catalog_layer.cpp).
#pragma once

struct Table;
struct Record;
struct Row;

// Partition number of the record or row, negative when none fits.
int get_parti_no(Table* t, Record* rec);
int get_parti_no(Table* t, Row* row);
// Subpartition number within the partition, negative when none fits; raises
// 1143 for a row image (and a record of a LIST subpartitioning) that fits
// none. A negative answer is never a slot: callers raise 1143 themselves.
int get_subparti_no(Table* t, Record* rec);
int get_subparti_no(Table* t, Row* row);

// The routing behind the four: exactly one of rec and row is non-null. Unset
// routes answer -1. Filled once by the catalog; a test may put its own in
// place and restore the previous pair.
using PartiNoFn = int (*)(Table* t, Record* rec, Row* row);
struct TablePartiHooks {
  PartiNoFn parti_no;
  PartiNoFn subparti_no;
};
extern TablePartiHooks g_table_parti_hooks;
