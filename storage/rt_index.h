// R-tree indexes above the R-tree (storage/rtree.h): the MBR of a row's
// geometric column with the row's position goes into the index's tree; a
// deleted row's entry goes at the transaction's commit; a search returns the
// positions whose rectangles pass the search rectangles.
//
// The tree lives in memory, one per index for the server's life (shared by
// every descriptor of the index, so a reloaded table keeps it): it is built
// from the table's rows when the index is first opened and by the index
// build, so after a crash it agrees with the table the recovery left. The
// index's store holds no entries. A tree is guarded by its own read-write
// latch; the registry of trees by a mutex taken only to find one.
//
// The tree may hold more than the rows a reader sees (rows of others'
// uncommitted inserts, deletions waiting for the commit): readers keep the
// exact predicate and the row's visibility as their filter, so an entry
// only names a candidate. It never lacks the entry of a row a reader may
// see. Every insert is preceded by its undo item (type 120), so a
// rolled-back row's entry goes.
#pragma once

#include <cstdint>

#include "server/xvector.h"
#include "storage/rtree.h"

struct Index;
struct Record;
struct Row;
struct UndoItem;

// Adds the entry of a new row's column value at pos (nothing for NULL).
// Raises 56 for an index without a tree. REQUIRES: a current read-write
// transaction for a logged table.
void insert_rtidx(Index* x, const Record* rec, uint64_t pos);
void insert_rtidx(Index* x, const Row* row, uint64_t pos);
// Registers the removal of the row's entry for the commit (kept when the
// row holds the same rectangle again then).
void delete_rtidx(Index* x, const Record* rec, uint64_t pos);
void delete_rtidx(Index* x, const Row* row, uint64_t pos);
void update_rtidx(Index* x, const Record* old, const Record* now, uint64_t pos);

// Opens the slot's store list as the B-tree index does and makes sure the
// tree exists (built from the table's current rows when it does not): 1
// opened, 0 failed.
int open_rtidx_parti(Index* x, int slot, uint32_t head);
// A new tree from every live row of the table; the index becomes valid only
// when every row went in. Raises 245 for a temporary table.
void build_rtree_index(Index* x);
// Forgets the tree of a dropped index when the transaction commits (at
// once without a transaction).
void forget_rtidx(int32_t db, int32_t index_id);
// After a truncation: the tree is built again from the rows at the commit.
void reload_rtidx_at_commit(Index* x);

// Row positions of the entries passing one of the n rectangles, sorted and
// distinct. Raises 56 for an index without a tree.
XVector1K<long long> rtidx_find(Index* x, const Rect* rects, int n);
// Whether the index's tree meets its invariant and holds n entries (tests).
bool rtidx_check(Index* x, int64_t* n);

// Undo of an inserted entry (type 120): the entry leaves the tree when the
// tree is loaded (at restart it is rebuilt from the rows). Nonzero always.
int undo_rtidx_insert(UndoItem* item);
