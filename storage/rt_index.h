// R-tree indexes above the R-tree tablets (storage/rtlet.h): the MBR of a
// row's geometric column with the row's position goes into a tablet of the
// row's partition slot (the one whose covering rectangle grows least; a
// full tablet is divided in two, see sys_split_rtlet); a deleted row's
// entry goes at the transaction's commit; a search reads the tablets whose
// rectangle meets a search rectangle. The tablet lists are the B-tree index's (storage/btree_index.h), holding Rtlet descriptors
// whose covering rectangle grows with the inserts (under the list's lock).
//
// A tablet may hold more than the rows a reader sees (rows of others'
// uncommitted inserts, deletions waiting for the commit): readers keep the
// exact predicate and the row's visibility as their filter, so an entry
// only names a candidate. It never lacks the entry of a row a reader may
// see. Every insert is preceded by its undo item (type 120, op 0) and every
// removal at the commit, which runs before the commit is logged, by one
// with op 1: a rolled-back row's entry goes and a removal whose commit never
// reached the log comes back, also at restart.
#pragma once

#include <cstdint>

#include "server/xvector.h"
#include "storage/rtree.h"

struct GStore;
struct Index;
struct Record;
struct Rtlet;
struct Row;
struct UndoItem;

// Adds the entry of a new row's column value at pos (nothing for NULL).
// Raises 56 for an index without tablets (a temporary table's), 47 when
// the tablet stays full after repeated divisions, 847. REQUIRES: a current read-write
// transaction for a logged table.
void insert_rtidx(Index* x, const Record* rec, uint64_t pos);
void insert_rtidx(Index* x, const Row* row, uint64_t pos);
// Registers the removal of the row's entry for the commit (kept when the
// row holds the same rectangle again then).
void delete_rtidx(Index* x, const Record* rec, uint64_t pos);
void delete_rtidx(Index* x, const Row* row, uint64_t pos);
void update_rtidx(Index* x, const Record* old, const Record* now, uint64_t pos);

// Loads the slot's tablet list from its store chain (descriptors read from
// the tablets): 1 opened, 0 failed.
int open_rtidx_parti(Index* x, int slot, uint32_t head);
// Every row the current transaction sees gets its entry; the index becomes
// valid only when every row went in. A new index is built sorted: the
// entries are packed tile by tile into leaves, tablets and inner levels
// written whole as logged block images (batches of g_rtidx_build_max
// entries; more rows go in one by one). Raises 245 for a temporary table.
void build_rtree_index(Index* x);

extern int64_t g_rtidx_build_max;

// Row positions of the entries passing one of the n rectangles, sorted and
// distinct (in tablet order, possibly repeated, when not `sorted`: for a
// caller that sorts them its own way). Raises 56 for an index whose
// tablets are not loaded.
XVector1K<long long> rtidx_find(Index* x, const Rect* rects, int n, bool sorted = true);
// Whether every tablet of the index meets its invariant; n gets the number
// of entries (tests).
bool rtidx_check(Index* x, int64_t* n);

// ---- Division of a full tablet (storage/btree_split.cpp).
// Divides the full tablet g (split count gen when it was routed) on the
// serving master of its group: g keeps the first set of leaves on fresh
// stores, a new global store linked after it takes the second, and the open
// lists of this node learn both. A stale gen does nothing.
void sys_split_rtlet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                     int copies);
// Streams the old store's leaves, divided by rtlet_split_blks, into A's and
// B's major copies and rebuilds their inner levels; B's descriptor (current
// memory). 47 for a tablet that cannot be divided.
Rtlet* split_rtlet(uint32_t old_store, const GStore& a, const GStore& b);
// The announcement: B's descriptor after g's item, and g's item takes A's
// covering rectangle; nothing when g is not listed or B follows it already.
void add_new_split_rtlet(Index* x, int slot, uint32_t g, const Rtlet* d, const GStore& a, const GStore& b);

// Undo of item 120 in the tablet it names: an inserted entry is removed, a
// removed one put back. Nonzero once applied or nothing to do.
int undo_rtidx_insert(UndoItem* item);
