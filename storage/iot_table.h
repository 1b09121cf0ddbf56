// Index-organised tables above the tablets: a record becomes a stored row in
// primary-key order, routed to the tablet of its key in the index's tablet
// list and changed on the tablet's major copy: here, or through the remote
// row calls (g_remote) on the copy's node, with the same result codes. An
// update that assigns a key column (even to its old value) deletes the row
// and inserts it again; one that assigns none keeps the ROWID. Key checks count the rows a
// transaction sees in every tablet that may hold the key.
//
// ROWID of a row: the first word is its position (global store << 32,
// block << 16, slot), the second its row id, by which a tablet finds a row
// that a page split moved.
//
// The key columns lead the row. A partitioned table keeps one tablet list
// per partition of its key index, the partition key being a prefix of the
// table's key: a row goes to the list of its partition (1142 when none
// holds it); key checks look in every list. A full tablet is split into
// two (sys_split_iotlet) and the insert routed again; one insert that
// still finds its tablet full after 100 splits raises 47. A change through
// a ROWID whose row a split moved follows it by its row id.
#pragma once

#include <cstdint>

#include "storage/heap_table.h"

struct Key;
struct Record;
struct QVVar;
struct Store;
struct Btlet;
struct BRow;

// Raises 47 after 100 splits, 12 for a key another visible row holds.
// REQUIRES: a current read-write transaction.
ROWID insert_iot_table(Table* t, Record* rec, int flags);
// A stored row the caller built (make_iot_row) and keeps, routed as an
// insert routes it and stored with redo but without undo or writer: for
// rows moved into new stores that only a commit gives the table (a
// rollback drops them). Raises as the insert does (12 for a key another
// row holds, which the caller's rollback takes back with the stores).
void import_iot_table(Table* t, BRow* row, int flags);
// The ROWID after the update (the same one when no key column is assigned).
ROWID update_iot_table_row(Table* t, ROWID rid, Record* changes, int flags);
void delete_iot_table_row(Table* t, ROWID rid, int flags);
// The current image (visible: the one the transaction sees) into out; NULL
// when the row is gone.
void load_iot_row(Table* t, ROWID rid, QVVar* out, bool visible);
// Rows the transaction sees with the key, over every candidate tablet.
int iot_check_unique(Index* x, const Key* key);
int iot_check_fkey(Index* x, const Key* key);
// The key of a record's columns cols (count of them) for the index, in the
// current memory context; values shared with the record.
Key* iot_record_key(const Index* x, const Record* rec, const int* cols, int count);
// Loads the tablet list of a slot from its store chain (1 loaded, 0 failed).
int open_iotidx_parti(Index* x, int slot, uint32_t head);
// Descriptor of a tablet: minus infinity for the head of the chain, else the
// key of its first row (a split gives a tablet the key of the first row it
// holds, and rows are never removed from the front).
Btlet* iotlet_descriptor(uint32_t store_no, uint32_t gsto, int key_count, bool head);
