// In-memory child operator and fixture shared by the operator tests: rows
// of raw values handed out by RowsScan, drained back into the same form.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/error.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/sga.h"
#include "server/thd.h"
#include "storage/lbuff.h"
#include "storage/space.h"
#include "storage/tmp_store.h"
#include "tests/exec/scan_env.h"
#include "tests/storage/db_fixture.h"
#include "tests/support/runtime.h"
#include "text/charset.h"
#include "types/ttype.h"

namespace {

using Val = std::optional<std::string>;  // raw value bytes, nullopt for NULL
using Rows = std::vector<std::vector<Val>>;

inline Val I(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
inline Val D(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
inline Val S(const char* s) { return std::string(s); }
const Val N = std::nullopt;

// The calling thread's collation switched to the named one for a scope:
// "binary" compares text bytes as they are, utf8_general_ci folds case and
// trailing blanks.
struct CollScope {
  CharSet* saved;
  explicit CollScope(const char* name) : saved(curr_thd()->cset) { curr_thd()->cset = load_charset(name); }
  ~CollScope() { curr_thd()->cset = saved; }
};

inline int32_t as_int(const Val& v) {
  int32_t x;
  memcpy(&x, v->data(), 4);
  return x;
}
inline int32_t int_at(const char* p) {
  int32_t x;
  memcpy(&x, p, 4);
  return x;
}
inline double as_double(const Val& v) {
  double x;
  memcpy(&x, v->data(), 8);
  return x;
}

// Rows of a vector, one cell per column, counting its passes.
class RowsScan : public Scan {
 public:
  RowsScan(MemCtx*, const Rows* rows, int cols) : Scan(1, nullptr, cols, sizeof(Wksp)), rows_(rows) {}
  struct Wksp : ScanWksp {
    int64_t at;
  };
  void init(char* ws) override {
    auto* w = reinterpret_cast<Wksp*>(ws + wksp_off);
    w->out_row = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * col_num));
  }
  bool begin(char* ws) override {
    reinterpret_cast<Wksp*>(ws + wksp_off)->at = 0;
    begins++;
    return true;
  }
  bool next(char* ws) override {
    auto* w = reinterpret_cast<Wksp*>(ws + wksp_off);
    if (w->at >= static_cast<int64_t>(rows_->size())) return false;
    const auto& r = (*rows_)[w->at++];
    for (int i = 0; i < col_num; i++) {
      if (r[i]) var_set_view(&w->out_row[i], r[i]->data(), static_cast<uint32_t>(r[i]->size()));
      else var_set_absent(&w->out_row[i]);
    }
    return true;
  }
  int begins = 0;

 private:
  const Rows* rows_;
};

// A child whose rows running out brings a kill: it arrives once the input
// is read, while the first partition is loaded back.
class KillAtEndScan : public RowsScan {
 public:
  using RowsScan::RowsScan;
  bool next(char* ws) override {
    if (RowsScan::next(ws)) return true;
    curr_thd()->intr_code = 101;
    return false;
  }
};

class OpTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    qvtest::start_lock_runtime();
    qvtest::init_scan_env();
    init_err_mgr();
    g_max_temp_space_size = -1;
    ASSERT_NE(make_space("TEMP", TEMP_SPACE, 64), nullptr);
    init_lbuff_mgr(4);
    init_tmp_store_mgr();
    if (sga_blk_size == 0) init_sga_mgr(64);
    saved_once_ = max_sga_once;
    ctx_ = curr_mem();
    curr_thd()->ws_counter = 0;
  }
  void TearDown() override {
    max_sga_once = saved_once_;
    curr_thd()->intr_code = 0;
    reset_tmp_store_mgr();
    exit_lbuff_mgr();
    DbTest::TearDown();
  }

  // Work memory of one block: a few hundred small rows per run.
  void tiny_memory() { max_sga_once = 1; }
  // Free work-memory blocks and spill files on the thread's cleanup list:
  // what a failed operator must give back.
  static int free_blocks() {
    int32_t cur, free_num, peak, size;
    get_sga_mem_info(&cur, &free_num, &peak, &size);
    return free_num;
  }
  static int cleanup_entries() {
    int n = 0;
    CleanupEntry* head = &curr_thd()->cleanup_list;
    for (CleanupEntry* e = head->next; e && e != head; e = e->next) n++;
    return n;
  }

  Eval** columns(Scan* child, const std::vector<TypeID>& types) {
    auto** c = static_cast<Eval**>(mc_alloc0(ctx_, sizeof(Eval*) * types.size()));
    for (size_t i = 0; i < types.size(); i++) c[i] = make_scan_data(ctx_, child, static_cast<int>(i), types[i]);
    return c;
  }
  char* workspace() {
    ws_.assign(static_cast<size_t>(curr_thd()->ws_counter) + 8, 0);
    return ws_.data();
  }
  // Every row of an operator from begin to the end.
  static Rows drain(Scan* s, char* ws, int max = 1 << 30) {
    Rows out;
    if (!s->begin(ws)) return out;
    while (static_cast<int>(out.size()) < max && s->next(ws)) out.push_back(current(s, ws));
    return out;
  }
  static std::vector<Val> current(Scan* s, char* ws) {
    std::vector<Val> row;
    QVVar* cells = s->region(ws)->out_row;
    for (int i = 0; i < s->col_num; i++) {
      if (!var_present(&cells[i])) row.push_back(N);
      else row.push_back(std::string(static_cast<const char*>(var_bytes(&cells[i])), var_len(&cells[i])));
    }
    return row;
  }

  MemCtx* ctx_ = nullptr;
  int32_t saved_once_ = 0;
  std::vector<char> ws_;
};

}  // namespace
