// What the heap table operations call of the table catalog to place a row in
// its partition: the partition and subpartition of a record or a row image.
// The catalog defines these; until it lands, weak stand-ins
// (table_parti_stub.cpp) route to the hooks below.
#pragma once

struct Table;
struct Record;
struct Row;

// Partition number of the record or row, negative when none fits. For a table
// with automatic partition extension it may add a partition, exchanging the
// caller's S lock of kind 12 on the table for X and back.
int get_parti_no(Table* t, Record* rec);
int get_parti_no(Table* t, Row* row);
// Subpartition number within the partition, negative when none fits.
int get_subparti_no(Table* t, Record* rec);
int get_subparti_no(Table* t, Row* row);

// Stand-in routing: the weak definitions call these when set (exactly one of
// rec and row is non-null) and answer -1 otherwise. Set by tests.
using PartiNoFn = int (*)(Table* t, Record* rec, Row* row);
extern PartiNoFn parti_no_hook;
extern PartiNoFn subparti_no_hook;
