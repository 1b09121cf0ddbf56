// Multi-node calls of the parallel index builds: every listed node opens a
// table and one of its indexes without a lock before the build (48), and
// sets the index's valid flag when it ends (49). Strict: 1125 before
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

void register_index_open_calls();
