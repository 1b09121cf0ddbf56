// Temporary spaces after a crash: a child process fills spill files until
// its temporary space has grown, then keeps spilling until the parent kills
// it with SIGKILL; the next start must find the space back at its start
// size with every chunk free, and number temporary stores from the first.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/config.h"
#include "storage/datafile.h"
#include "storage/lbuff.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/tmp_store.h"
#include "storage/vfile.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/test_dir.h"

namespace {

constexpr int kStartMb = 64;

Tablespace* temp1() { return temp_space_num > 0 ? temp_spaces[0] : nullptr; }

// Size, counts and one '0'/'1' per chunk of the space, as one line.
std::string space_state(Tablespace* ts) {
  std::string bits;
  for (int c = 0; c < ts->chunk_num; c++) bits += is_used_unit(ts, c) ? '1' : '0';
  return std::to_string(ts->datafiles->curr_size) + " " + std::to_string(ts->chunk_num) + " " +
         std::to_string(ts->free_chunk_num) + " " + bits;
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path) << text << "\n"; }

// The pool and temporary stores of a server, over a small pool that its
// maintenance thread must keep writing back.
void start_tmp_storage() {
  init_lbuff_mgr(4);
  init_tmp_store_mgr();
  std::thread([] {
    bind_node_thd();
    lbuff_maint_daem();
  }).detach();
}

[[noreturn]] void spill_until_killed(const std::string& dir) {
  g_def_temp_space_size = kStartMb;
  g_max_temp_space_size = -1;
  bool existed = open_node_db(dir, {});
  recover_node_db(existed, {});
  TFile f{const_cast<char*>("/DATA/TEMP1.DBF"), -1, kStartMb * QV_MB, kStartMb * QV_MB};
  Tablespace* ts = create_tablespace("TEMP1", &f, 1, TEMP_SPACE);
  write_file(dir + "/fresh.txt", space_state(ts));
  start_tmp_storage();
  std::vector<char> data(g_chunk_size, 't');
  std::vector<VFile*> files;
  for (int i = 0; i < 3; i++) {
    files.push_back(create_vfile(false));
    for (int k = 0; k < 3; k++) vf_write(files.back(), data.data(), data.size());
  }
  write_file(dir + "/grown.txt", space_state(ts));
  child_ready();
  for (uint64_t round = 0;; round++) {
    VFile* v = files[round % files.size()];
    vf_seek(v, 0, 0);
    vf_read(v, data.data(), data.size());
    vf_write(v, data.data(), data.size());
  }
}

[[noreturn]] void start_and_check(const std::string& dir) {
  g_def_temp_space_size = kStartMb;
  bool existed = open_node_db(dir, {});
  recover_node_db(existed, {});
  Tablespace* ts = temp1();
  if (!ts) _exit(4);
  std::string want = qvtest::read_file(dir + "/fresh.txt");
  want.pop_back();
  std::string got = space_state(ts);
  struct stat st;
  if (got != want || fstat(ts->datafiles->fd, &st) != 0 || st.st_size != ts->datafiles->curr_size) {
    fprintf(stderr, "new space: %s\nafter the restart: %s (file %lld bytes)\n", want.c_str(), got.c_str(),
            static_cast<long long>(st.st_size));
    _exit(2);
  }
  start_tmp_storage();
  Store* s = create_tmp_store(0, 1, 0, 0, -1);
  if (s->store_no != 0xC0000000u || s->space_id != ts->space_id || s->chunk_no != 1) {
    fprintf(stderr, "first temporary store %x in (%d,%d)\n", s->store_no, s->space_id, s->chunk_no);
    _exit(2);
  }
  _exit(0);
}

TEST(TmpCrashRecovery, TemporarySpacesComeBackEmptyAfterAKill) {
  qvtest::TempDir dir;
  ASSERT_EQ(run_child_after_ready([&] { spill_until_killed(dir.path()); }, 100000), -1)
      << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
  std::string fresh = qvtest::read_file(dir.path() + "/fresh.txt");
  std::string grown = qvtest::read_file(dir.path() + "/grown.txt");
  ASSERT_GT(std::stoll(grown), std::stoll(fresh)) << "the spill files must grow the space";
  EXPECT_EQ(run_child([&] { start_and_check(dir.path()); }, 0), 0)
      << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
}

}  // namespace
