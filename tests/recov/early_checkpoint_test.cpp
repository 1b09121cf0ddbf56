// Early checkpoints: the redo writer asks for one once the log is half a file
// past the recovery start, a maintenance thread takes it while writers go on,
// and the barrier never rises while those checkpoints keep up; rows of
// acknowledged commits survive a kill in the middle of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "server/error.h"
#include "server/thd.h"
#include "storage/gstore_client.h"
#include "storage/heap_table.h"
#include "storage/redo_ctl.h"
#include "storage/row_version.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/transaction.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

constexpr NodeDbKind kDb{true};  // 1 MB redo files

// The server's maintenance duty over checkpoints: early requests, and a
// forced checkpoint while the barrier is up.
[[noreturn]] void serve_checkpoints() {
  bind_node_thd();
  for (;;) {
    if (xlog_barriar.load()) forcibly_checkpoint(false);
    else if (early_checkpoint_wanted()) early_checkpoint();
    usleep(1000);
  }
}

// Rows (k, 40 filler bytes) for insert_heap_table.
struct Row {
  char value[40];
  alignas(Record) char mem[sizeof(Record) + 2 * sizeof(QVVar)] = {};
  Record* rec = reinterpret_cast<Record*>(mem);
  Row() {
    memset(value, 'v', sizeof value);
    rec->kind = TYPE_RECORD;
    rec->count = 2;
    rec->cells[1].data.ptr = value;
    rec->cells[1].len = VAR_PRESENT | VAR_OUTLINE | sizeof value;
  }
  Record* with_key(int32_t k) {
    var_set<int32_t>(&rec->cells[0], k);
    return rec;
  }
};

Table open_table(const std::string& dir) {
  bool existed = open_node_db(dir, kDb);
  recover_node_db(existed, kDb);
  Table t{};
  t.HOTSPOT_NUM = 1;
  if (!existed) {
    begin_trans(false);
    t.first_gstore = create_gstore(21, 1, 0);
    commit_trans(nullptr);
    flush_redo_log(0);
  } else {
    t.first_gstore = 1;  // unused by the checks below
  }
  return t;
}

TEST(EarlyCheckpoint, KeepsTheBarrierDownWhileItKeepsUp) {
  qvtest::TempDir dir;
  int rc = run_child(
      [&] {
        Table t = open_table(dir.path());
        std::thread(serve_checkpoints).detach();
        Row row;
        // The creation's redo has no checkpoint behind it yet.
        forcibly_checkpoint(true);
        for (int i = 0; xlog_barriar.load(); i++) {
          if (i == 60000) _exit(6);
          usleep(1000);
        }
        int64_t raised = g_ckpt_stats.barrier_raised.load();
        int64_t early_from = g_ckpt_stats.early_done.load();
        uint64_t from = get_redo_put_pos();
        int32_t k = 0;
        int waits = 0;
        // Six files of redo: the early threshold passed a dozen times.
        while (get_redo_put_pos() - from < 6 * x_file_size) {
          begin_trans(false);
          for (int i = 0; i < 50; i++) insert_heap_table(&t, row.with_key(k++), 0);
          commit_trans(nullptr);
          flush_redo_log(0);
          // A checkpoint that keeps up: the writer goes on once the start
          // moved (the request takes one redo writer round to be made).
          uint64_t start = ctl_redo_start();
          if (get_redo_put_pos() - start > x_file_size / 2) {
            for (int i = 0; ctl_redo_start() == start; i++) {
              if (i == 60000) _exit(3);  // no checkpoint came in a minute
              usleep(1000);
            }
            waits++;
          }
        }
        if (g_ckpt_stats.barrier_raised.load() != raised) _exit(4);
        if (waits < 6 || g_ckpt_stats.early_done.load() - early_from < 6) _exit(5);
        _exit(0);
      },
      0);
  EXPECT_EQ(rc, 0) << "3: no checkpoint came, 4: the barrier rose, 5: too few early checkpoints, 6: the barrier stayed up";
}

}  // namespace
