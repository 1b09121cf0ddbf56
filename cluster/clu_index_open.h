// Multi-node calls of the parallel index builds: every listed node opens a
// table and one of its indexes without a lock before the build (48), and
// sets the index's valid flag when it ends (49); and the notice of an
// automatic partition extension (50, below). Strict: 1125 before
// anything is sent for a listed node that is not alive, else the last error
// a node answered once all have.
//
// Body: IdxOpenBody, for 49 followed by u8 valid. A table the node does not
// know answers 191; an index it cannot find is left alone and answered.
#pragma once

#include <cstdint>
#include <vector>

struct IdxOpenBody {
  int32_t charset;  // the caller thread's character set id
  int32_t db;
  int32_t table;
  int32_t index;
};
static_assert(sizeof(IdxOpenBody) == 16);

std::vector<uint8_t> idx_open_body(const IdxOpenBody& b, int valid);  // valid < 0: Rmc 48's body
// The body read back (1138 unless it holds exactly its fields); *valid -1
// for Rmc 48's body.
IdxOpenBody get_idx_open(const unsigned char* body, int len, bool with_valid, int* valid);

void rmc_nlock_open_table(const uint16_t* nodes, int n, int32_t db, int32_t table, int32_t index);
void rmc_set_index_valid(const uint16_t* nodes, int n, int32_t db, int32_t table, int32_t index, bool valid);

// Rmc 50, lenient: an automatic extension of a partitioned table, made on
// the calling node, for its listeners. Body: i32 database, i32 table, i32
// position of the first new partition, i32 partition count, name and
// second name as data blocks (u16 length with the closing zero, 0 for
// none), i32 count and that many i32, i32 count and that many u32 global
// store numbers. A listener closes its cached descriptor of the table, so
// that its next opening reads the partitions from the catalog; a node that
// has the table not cached does nothing. A body that does not hold exactly
// its fields is refused with 1138.
struct ExtendPartiCall {
  int32_t db = 0, table = 0, position = 0, count = 0;
  const char* name = nullptr;   // null: none; read back, points into the body
  const char* name2 = nullptr;
  std::vector<int32_t> values;
  std::vector<uint32_t> gstores;
};
std::vector<uint8_t> extend_parti_body(const ExtendPartiCall& c);
ExtendPartiCall get_extend_parti(const unsigned char* body, int len);
// To nodes (this node and dead ones skipped); errors up to level 3 of the
// listeners are dropped.
void rmc_extend_parti(const uint16_t* nodes, int n, const ExtendPartiCall& c);

// Rmc 50 to the nodes listening to the table (as its group's master
// reports them), this node excluded; nothing when none listens. Errors up
// to level 3 are dropped.
void notify_extend_parti(int32_t db, int32_t table, int32_t position, int32_t count);

void register_index_open_calls();
