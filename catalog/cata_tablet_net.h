// What the statistics and the index opening ask of the nodes that hold a
// table's or an index's stores: samples of one column read there, and the
// warming of their caches. The cluster layer, above the catalog, fills
// g_tablet_data_net from its register function; an entry left unset makes
// the callers leave other nodes' stores out (statistics) or skip the warming.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Eval;

// The column values one node sampled from its stores.
struct TabletSample {
  // The smallest and largest sampled value (their data bytes); false when
  // no value was sampled.
  bool has_min = false, has_max = false;
  std::string min, max;
};

struct TabletDataNet {
  // Samples column (an expression over the table's row, type id `type`)
  // over every step-th row of the n local stores of node, counted over all
  // of them in order (step 1 or -1 every row, 0 none, a negative step as
  // its absolute value); values absent or empty are not sampled. item gets
  // the sampled values' data bytes in ascending order of the type's
  // comparison. Raises 847 for a store the node does not hold and the
  // pipe's errors (1125 when the node is gone).
  void (*analyze_tablets)(uint16_t node, Eval* column, int32_t type, int32_t step, const uint32_t* stores, int n,
                          TabletSample& out, const std::function<void(const uint8_t* bytes, int len)>& item);
  // Samples the n column expressions (type ids types[]) over the rows the
  // automatic-analysis sampling scan picks (distance sample, mode 1 rows,
  // otherwise blocks) in the count local stores of node; item(i, bytes,
  // len) gets column i's values in ascending order, column after column.
  // Answers each column's value count. Raises as analyze_tablets.
  std::vector<int64_t> (*auto_analyze_tablets)(uint16_t node, int n, const int32_t* types, Eval** columns,
                                               int32_t sample, int32_t mode, const uint32_t* stores, int count,
                                               const std::function<void(int col, const uint8_t* bytes, int len)>& item);
  // Samples key columns of B-tree index tablets from their index pages
  // (analyze_idx_store, storage/btree.h) in the count local stores of
  // node: for each of the n columns (key_positions among the index's
  // key_columns, type ids types[]), every value with all, else each
  // store's smallest and largest; item(i, bytes, len) gets column i's in
  // ascending order, column after column. Answers each column's count.
  std::vector<int64_t> (*idx_analyze_tablets)(uint16_t node, int key_columns, int n, const int32_t* key_positions,
                                              const int32_t* types, int32_t page_mode, int32_t reserved, bool all,
                                              const uint32_t* stores, int count,
                                              const std::function<void(int col, const uint8_t* bytes, int len)>& item);
  // Has node read block 1 of each of its n local stores into its cache in
  // background tasks; answers the number of tasks it queued.
  int32_t (*preload_store_blocks)(uint16_t node, const uint32_t* stores, int n);
};
extern TabletDataNet g_tablet_data_net;
