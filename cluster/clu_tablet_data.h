// Work on the stores of a table or an index done on the node that holds
// them: the statistics' samples of one column, sorted there and streamed
// back, and the warming of a node's cache with the first block of each of
// an index's tablets. Each request is one exchange on its own pipe.
//
// Requests after the u16 code (integers little-endian, back to back; the
// expression in the pipe form of clu_eval_wire.h):
//   53 i32 character set, column expression, i32 type id, i32 step,
//      i32 m, m x u32 local store
//      -> minimum cell, maximum cell (the value cell form of wire keys,
//         clu_unit_scan.h; not present: nothing sampled), then the sampled
//         values ascending as u16 length L (1..65530) and L bytes, ended by
//         u16 0
//   54 i32 character set, i32 n columns (0..TABLET_DATA_COLS_MAX), n x u32
//      type id, n column expressions, i32 sample distance, i32 mode (1
//      rows, otherwise blocks), i32 m, m x u32 local store
//      -> per column in order: u64 item count, the items as for 53, u16 0
//   55 i32 character set, i32 key columns (1..IDX_SAMPLE_KEYS_MAX), i32 n
//      columns (0..key columns), n x i32 key position (0..key columns - 1),
//      n x u32 type id, i32 page mode, i32 reserved, u8 all, i32 m, m x u32
//      local store
//      -> per column in order: u64 item count, the items as for 53, u16 0
//   61 i32 m, m x u32 local store -> i32 t, the preload tasks queued
// 53 counts rows from 1 over all m stores in order and samples row i when
// i is a multiple of |step| (step 0: none); an absent or empty value is not
// sampled. 54 takes the rows the automatic-analysis sampling scan picks
// (exec/sample_scan.h) and samples every column of each. A store the node does not hold raises 847 (level 7) for 53; for
// 61 it ends only the list of the task that meets it.
// 55 reads the B-tree tablets' index pages (analyze_idx_store,
// storage/btree.h): every key value with all, else each store's smallest
// and largest per column; a store the node does not hold is skipped.
// 61 divides the list in order among t tasks (1 when m < 1, m when m < 5,
// else 4): each of the first t - 1 takes m / t stores, the last the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct Eval;
struct TabletSample;

enum TabletDataRpc : uint16_t {
  RPC_ANALYZE_TABLETS = 53,
  RPC_AUTO_ANALYZE_TABLETS = 54,
  RPC_IDX_ANALYZE_TABLETS = 55,
  RPC_PRELOAD_STORE_BLOCK = 61,
};

// Stores one request names at most, and columns.
constexpr int32_t TABLET_DATA_STORES_MAX = 1 << 20;
constexpr int32_t TABLET_DATA_COLS_MAX = 1024;
// Key columns of an index.
constexpr int32_t IDX_SAMPLE_KEYS_MAX = 32;

// The task lists of a 61 request of m stores: their sizes, in order.
std::vector<int> preload_task_sizes(int m);

namespace clu {
void rpc_analyze_tablets(uint16_t node, Eval* column, int32_t type, int32_t step, const uint32_t* stores, int n,
                         TabletSample& out, const std::function<void(const uint8_t* bytes, int len)>& item);
// Answers the item count of each column; item(i, bytes, len) gets column
// i's values in order, column after column.
std::vector<int64_t> rpc_auto_analyze_tablets(uint16_t node, int n, const int32_t* types, Eval** columns,
                                              int32_t sample, int32_t mode, const uint32_t* stores, int count,
                                              const std::function<void(int col, const uint8_t* bytes, int len)>& item);
std::vector<int64_t> rpc_idx_analyze_tablets(uint16_t node, int key_columns, int n, const int32_t* key_positions,
                                             const int32_t* types, int32_t page_mode, int32_t reserved, bool all,
                                             const uint32_t* stores, int count,
                                             const std::function<void(int col, const uint8_t* bytes, int len)>& item);
int32_t rpc_preload_store_block(uint16_t node, const uint32_t* stores, int n);
}  // namespace clu

// Body of a preload task: stores, ended by 0, from g_mem (freed here).
void preload_block(uint32_t* stores);
// How a preload list is queued (add_task at the head by default; tests
// replace it). The task calls preload_block.
extern void (*preload_queue_task)(uint32_t* stores);
// Blocks the preload tasks of this process have read.
int64_t preloaded_block_count();

// Installs the services and the preload task's handler.
void register_tablet_data_calls();
// Fills the catalog's entries (g_tablet_data_net).
void fill_tablet_data_net();
