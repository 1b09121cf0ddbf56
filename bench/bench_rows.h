// In-memory inputs of the executor benchmarks: rows of integer columns as
// an operator, the same rows loaded into SQLite, and a node database with
// temporary space for operators that spill.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "query/scan.h"
#include "server/mem.h"
#include "server/sga.h"
#include "storage/datafile.h"
#include "storage/lbuff.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/tmp_store.h"
#include "types/qvvar.h"

#ifdef QV_HAVE_SQLITE
#include <sqlite3.h>
#endif

namespace bench_rows {

// Row i is (cols[0][i], cols[1][i], ...), T the cells' machine type.
template <typename T>
class ColumnsScan : public Scan {
 public:
  struct Wksp : ScanWksp {
    int64_t at;
  };
  ColumnsScan(MemCtx*, std::vector<const T*> c, int64_t n)
      : Scan(1, nullptr, static_cast<int>(c.size()), sizeof(Wksp)), cols(std::move(c)), rows(n) {}
  Wksp* wk(char* ws) const { return reinterpret_cast<Wksp*>(ws + wksp_off); }
  void init(char* ws) override {
    wk(ws)->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * cols.size()));
  }
  bool begin(char* ws) override {
    wk(ws)->at = 0;
    return true;
  }
  bool next(char* ws) override {
    Wksp* w = wk(ws);
    if (w->at >= rows) return false;
    for (size_t c = 0; c < cols.size(); c++) var_set<T>(&w->out_row[c], cols[c][w->at]);
    w->at++;
    return true;
  }
  void clean(char* ws) override {
    mc_free(wk(ws)->out_row);
    wk(ws)->out_row = nullptr;
  }

  std::vector<const T*> cols;
  int64_t rows;
};

// A node database in a folder of its own ("./<prefix>.XXXXXX", removed at
// exit) with the catalog tables, a 64 MB temporary tablespace, the large
// buffers and temporary stores that spilling operators write to, and the
// system global area; aborts when the set-up fails.
inline std::string start_spill_node(const char* prefix, const NodeDbKind& kind) {
  std::string dir = bench_node::make_dir(prefix);
  try {
    recover_node_db(open_node_db(dir, kind), kind);
    bench_node::start_catalog_tables();
    TFile f{const_cast<char*>("/DATA/TEMP1.DBF"), -1, 64 * QV_MB, 64 * QV_MB};
    create_tablespace("TEMP1", &f, 1, TEMP_SPACE);
    init_lbuff_mgr(64);
    init_tmp_store_mgr();
    if (sga_blk_size == 0) init_sga_mgr(512);
  } catch (QVEx&) {
    fprintf(stderr, "database set-up raised %d: %s\n", curr_thd()->err_no, curr_thd()->err_text);
    abort();
  }
  bench_node::remove_at_exit(dir);
  return dir;
}
inline std::string start_spill_node(const char* prefix, int buffer_mb) {
  NodeDbKind kind;
  kind.buffer_mb = buffer_mb;
  return start_spill_node(prefix, kind);
}

#ifdef QV_HAVE_SQLITE
// Inserts rows of int64 columns with `insert` (one "?" per column) in one
// transaction; aborts on an error.
inline void sqlite_load(sqlite3* db, const char* insert, int64_t rows, const std::vector<const int64_t*>& cols) {
  sqlite3_stmt* ins = nullptr;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, insert, -1, &ins, nullptr) != SQLITE_OK)
    abort();
  for (int64_t i = 0; i < rows; i++) {
    for (size_t c = 0; c < cols.size(); c++) sqlite3_bind_int64(ins, static_cast<int>(c) + 1, cols[c][i]);
    if (sqlite3_step(ins) != SQLITE_DONE) abort();
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) abort();
}
#endif

}  // namespace bench_rows
