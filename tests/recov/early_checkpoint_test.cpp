// Early checkpoints: the redo writer asks for one once the log is half a file
// past the recovery start, a maintenance thread takes it while writers go on,
// and the barrier never rises while those checkpoints keep up; rows of
// acknowledged commits survive a kill in the middle of them, also in the
// middle of a checkpoint that paces its writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "server/error.h"
#include "server/thd.h"
#include "storage/gstore_client.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_table.h"
#include "storage/space.h"
#include "storage/store.h"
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

// Rows stored in the heap table's blocks (insert only: every slot a row).
int64_t count_rows(uint32_t first_gstore) {
  int64_t n = 0;
  for (uint32_t g = first_gstore; g; g = get_next_gstore(g, nullptr)) {
    Store* s = heap_major_store(g);
    for (int blk = 0; blk <= store_hot_blk(s); blk++) {
      Buffer* b = lock_space_buff(store_space(s), blk + store_chunk(s) * blks_per_chunk(), LOCK_S, 0);
      if (!b) _exit(4);
      n += blk_count(b->block);
      unlock_buff(b, REUSE_LATER);
    }
  }
  return n;
}

int64_t read_count(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  char buf[32] = {};
  ssize_t got = pread(fd, buf, sizeof buf - 1, 0);
  close(fd);
  return got > 0 ? atoll(buf) : -1;
}

void write_count(const std::string& path, int64_t n) {
  std::string tmp = path + ".tmp", text = std::to_string(n);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0) _exit(5);
  close(fd);
  if (rename(tmp.c_str(), path.c_str()) != 0) _exit(5);
}

// Redo files large enough that the work below never asks for a checkpoint
// itself: the one checkpoint is the test's.
constexpr NodeDbKind kPacedDb{true, 64, 256};
// Some 20 MB of blocks: a paced flush of them takes over a second.
constexpr int kPacedRows = 300000;
constexpr int kRowsPerCommit = 2000;

// A paced early checkpoint over many dirty blocks, killed while its writes
// are spread out (or left to end): the restart finds every acknowledged row,
// and a checkpoint that ended moved the recovery start past its request.
TEST(EarlyCheckpoint, PacedCheckpointKilledHalfWayKeepsAcknowledgedRows) {
  qvtest::TempDir dir;
  std::string acked = dir.path() + "/acked", ended = dir.path() + "/ended", table = dir.path() + "/table";
  std::mt19937 rnd(crash_seed(77));
  int killed = 0;
  for (int round = 0; round < 2; round++) {
    int kill_us = 20000 + static_cast<int>(rnd() % 400000);
    int rc = run_child_after_ready(
        [&] {
          bool existed = open_node_db(dir.path(), kPacedDb);
          recover_node_db(existed, kPacedDb);
          if (!existed) {
            begin_trans(false);
            uint32_t g = create_gstore(21, 1, 0);
            commit_trans(nullptr);
            flush_redo_log(0);
            forcibly_checkpoint(true);
            write_count(table, g);
          }
          auto first = static_cast<uint32_t>(read_count(table));
          Table t{};
          t.HOTSPOT_NUM = 1;
          t.first_gstore = first;
          int64_t have = count_rows(first), was = read_count(acked);
          // The unacknowledged last commit may or may not be there.
          if (have < was || (was >= 0 && have > was + kRowsPerCommit)) _exit(2);
          Row row;
          int32_t k = static_cast<int32_t>(have);
          for (int c = 0; c < kPacedRows / kRowsPerCommit; c++) {
            begin_trans(false);
            for (int i = 0; i < kRowsPerCommit; i++) insert_heap_table(&t, row.with_key(k++), 0);
            commit_trans(nullptr);
            flush_redo_log(0);
            write_count(acked, k);
          }
          uint64_t asked_at = get_redo_put_pos();
          note_redo_fill(ctl_redo_start(), ctl_redo_start() + x_file_size);
          if (!early_checkpoint_wanted()) _exit(8);
          child_ready();
          early_checkpoint();
          if (ctl_redo_start() < asked_at) _exit(9);
          write_count(ended, round);
          _exit(0);
        },
        kill_us);
    ASSERT_TRUE(rc == -1 || rc == 0) << "round " << round << ": 2 rows lost or made up, 8 no request, 9 the start "
                                     << "did not move; child ended with " << rc;
    if (rc == -1) killed++;
  }
  // A last start checks the rows of the last round.
  int rc = run_child(
      [&] {
        bool existed = open_node_db(dir.path(), kPacedDb);
        recover_node_db(existed, kPacedDb);
        if (count_rows(static_cast<uint32_t>(read_count(table))) < read_count(acked)) _exit(2);
        _exit(0);
      },
      0);
  EXPECT_EQ(rc, 0) << "acknowledged rows lost";
  // Each kill came within 0.42 s of the request, before a paced flush of
  // its blocks could end.
  EXPECT_EQ(read_count(ended), -1) << "a checkpoint ended before its kill";
  EXPECT_EQ(killed, 2);
}

}  // namespace
