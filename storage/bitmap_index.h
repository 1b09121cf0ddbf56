// Bitmap indexes above the bitmap tablets: the partition slots, tablet lists
// and their loading are the B-tree index's (storage/btree_index.h) over
// bitmap descriptors. A row's entry is its key with its full position and a
// zero map; the tablet turns it into a bit of a 64-row entry.
//
// Routing: an insert goes into the last tablet whose low key is strictly
// below the key (equal keys route left), a deletion clears the bit in every
// tablet from there to the last one whose low key is at most the key.
// Every bit change is preceded by its undo item (types 116 and 117), so
// bits of a rolled-back statement, savepoint or transaction go and a
// deletion whose commit record never reached disk comes back, also at
// restart.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/heap_table.h"
#include "storage/pos_list.h"

struct BmpLRow;
struct Bmplet;
struct GStore;
struct MemCtx;

// The entry of a record or a stored row at pos, in mem; null when the first
// key column is NULL. Raises 15 above 1024 bytes.
BmpLRow* make_bmp_irow(Index* x, const Record* rec, uint64_t pos, MemCtx* mem);
BmpLRow* make_bmp_irow(Index* x, const Row* row, uint64_t pos, MemCtx* mem);

// Node (bits 0-15) and local store (bits 32-63) of the major copy of the
// tablet that takes the entry; its global store and split count in gsto and
// split. Raises 56 for a slot whose list is empty (failed load).
uint64_t get_ins_bmplet(Index* x, int slot, const BmpLRow* e, uint32_t& gsto, uint32_t& split, bool refresh);
// The major copies of every tablet that may hold the entry's run.
std::vector<Tablet> get_del_bmplets(Index* x, int slot, const BmpLRow* e, bool refresh,
                                    std::vector<uint32_t>* gstos = nullptr);

// Sets the row's bit; 1132 routes again, 47 splits the tablet and routes
// again (at most 100 splits, then 47). Raises 15, 847, 56. REQUIRES: a
// current read-write transaction.
void insert_bmpidx(Index* x, const Record* rec, uint64_t pos);
void insert_bmpidx(Index* x, const Row* row, uint64_t pos);
// Registers the clearing of the row's bit for the commit (dropped when the
// command fails); a temporary table's bit goes at once.
void delete_bmpidx(Index* x, const Record* rec, uint64_t pos);
void delete_bmpidx(Index* x, const Row* row, uint64_t pos);
// Clears the entry's bit in every candidate tablet at once.
void bmpidx_del_irow(Index* x, int slot, const BmpLRow* e);

// Loads the slot's list of bitmap tablets as open_btidx_parti does; the
// failure trace names the bitmap index.
int open_bmpidx_parti(Index* x, int slot, uint32_t head);

// The key values of the rows of another node's stores, sorted there: the
// cluster layer fills g_key_pick_net; left unset, a build reads those rows
// through the table's source scan.
struct KeyPickNet {
  // Opens node's stream over its n local stores: columns[0..k) of t's rows
  // (type ids types[]) and the row position, ascending by the k columns
  // and then the position.
  void* (*open)(uint16_t node, Table* t, int k, const int* columns, const uint8_t* types, const uint32_t* stores,
                int n);
  // The next row: k values (absent for NULL), in cells that stay valid
  // until the next call, and the position; false at the end, the stream
  // then ended; one that raises is left for abort.
  bool (*next)(void* stream, const QVVar*& values, int64_t& pos);
  // Ends a stream before its end.
  void (*abort)(void* stream);
};
extern KeyPickNet g_key_pick_net;
// Columns one such stream carries at most.
constexpr int KEY_PICK_COLUMNS_MAX = 32;

// Serial build: every row of the table's stores that the source scan hands
// an index build (visit_table_rows), with a non-NULL first key column, gets
// its bit, in (key, row position) order. A table with stores on other nodes
// (an unpartitioned or local index over plain columns) has each of those
// nodes read its own rows and send the sorted keys (g_key_pick_net). The index becomes valid only when the build
// succeeded.
void build_bitmap_index(Index* x);

// ---- Split and append (storage/btree_split.cpp): the B-tree tablet's
// protocol (storage/btree_index.h) over bitmap tablets. A key equal to the
// second half's low key still routes into the first half; deletions and
// scans search both.
void sys_split_bmplet(uint32_t db, uint32_t table, uint32_t index, int slot, uint32_t head, uint32_t g, uint32_t gen,
                      int copies, int n, const uint8_t* types);
// REQUIRES: the old store's lock X held by the caller.
Bmplet* split_bmplet(uint32_t old_store, const GStore& a, const GStore& b, int n, const uint8_t* types);
// B's descriptor after g's item of the slot's list; nothing when g is not
// in it or B already follows it.
void add_new_split_bmplet(Index* x, int slot, uint32_t g, const Bmplet* d, const GStore& a, const GStore& b);
// The descriptor after the last item; nothing when it is the slot's head
// or already last.
void append_new_bmplet(Index* x, int slot, const Bmplet* d);
