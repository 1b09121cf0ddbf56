// Crash recovery of chunk bitmaps and datafile growth: a child process takes
// and gives back chunks of a data space (growing its datafile on the way)
// and ends without writing the bitmap blocks; the restart's recovery must
// bring back the bitmap, the counts and the file size the child had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/error.h"
#include "storage/buff_flush.h"
#include "storage/buffer_cache.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
#include "storage/media_error.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/redo_ctl.h"
#include "tests/recov/crash_harness.h"
#include "tests/support/test_dir.h"
#include "trans/checkpoint.h"
#include "trans/redo_log.h"

namespace {

constexpr const char* kDataFile = "/QHOME/DATA/DATA1.DBF";
constexpr int kTaken = 7;  // chunks taken after the checkpoint: the last one grows the file

Tablespace* data1() { return data_space_num > 0 ? data_spaces[0] : nullptr; }

// Sizes, counts and one '0'/'1' per chunk of the space, as one line.
std::string space_state(Tablespace* ts) {
  std::string bits;
  for (int c = 0; c < ts->chunk_num; c++) bits += is_used_unit(ts, c) ? '1' : '0';
  return std::to_string(ts->datafiles->curr_size) + " " + std::to_string(ts->chunk_num) + " " +
         std::to_string(ts->free_chunk_num) + " " + bits;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path) << text << "\n";
}

struct Case {
  const char* what;
  bool checkpoint;   // a checkpoint after the space was made and one chunk taken
  bool flush;        // every dirty block written before the end
  bool lose_growth;  // the file cut back to its size at the checkpoint
};

// Creates the node database, a checkpoint, DATA1, works on its chunks and ends with
// _exit(0), leaving dirty blocks unwritten unless c.flush. Writes the state
// to state.txt and the file size at the checkpoint to ckpt.txt.
[[noreturn]] void work_and_crash(const std::string& dir, const Case& c) {
  bool existed = open_node_db(dir, {});
  recover_node_db(existed, {});
  forcibly_checkpoint(true);
  TFile f{const_cast<char*>("/DATA/DATA1.DBF"), -1, 64 * QV_MB, 64 * QV_MB};
  Tablespace* ts = create_tablespace("DATA1", &f, 1, DATA_SPACE);
  int space = ts->space_id;
  int early = alloc_chunk(0, space);  // taken before the checkpoint, given back after it
  if (c.checkpoint) forcibly_checkpoint(true);
  write_file(dir + "/ckpt.txt", std::to_string(ts->datafiles->curr_size));
  for (int i = 0; i < kTaken; i++)
    if (alloc_chunk(0, space) <= 0) _exit(3);
  free_chunk(space, early);
  write_file(dir + "/state.txt", space_state(ts));
  flush_redo_log(0);
  if (c.flush) flush_all_buffs();
  _exit(0);
}

// Recovers and compares the space with state.txt; then a new chunk must be
// the lowest one that was free. Exit 2 with a message on a difference.
[[noreturn]] void recover_and_check(const std::string& dir) {
  bool existed = open_node_db(dir, {});
  recover_node_db(existed, {});
  Tablespace* ts = data1();
  if (!ts) _exit(4);
  std::string want = qvtest::read_file(dir + "/state.txt");
  want.pop_back();
  std::string got = space_state(ts);
  struct stat st;
  if (got != want || fstat(ts->datafiles->fd, &st) != 0 || st.st_size != ts->datafiles->curr_size) {
    fprintf(stderr, "before the crash: %s\nafter recovery:   %s\n", want.c_str(), got.c_str());
    _exit(2);
  }
  int space = ts->space_id;
  int chunk = alloc_chunk(0, space);
  size_t lowest = want.find('0', want.rfind(' ') + 1) - (want.rfind(' ') + 1);
  if (chunk != static_cast<int>(lowest)) {
    fprintf(stderr, "new chunk %d, lowest free was %zu\n", chunk, lowest);
    _exit(2);
  }
  _exit(0);
}

// The allocation bit of chunk c as the datafile holds it.
int bit_on_disk(const std::string& dir, int c) {
  int fd = open((dir + kDataFile).c_str(), O_RDONLY);
  uint8_t byte = 0;
  if (fd < 0 || pread(fd, &byte, 1, BMP_BITS + c / 8) != 1) byte = 0xFF;
  if (fd >= 0) close(fd);
  return (byte >> (c % 8)) & 1;
}

TEST(SpaceCrashRecovery, BitmapsAndFileSizeComeBackAfterACrash) {
  const Case cases[] = {
      {"chunks taken and given back after a checkpoint; growth lost", true, false, true},
      {"space made after the last checkpoint", false, false, false},
      {"every change already on disk", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvtest::TempDir dir;
    ASSERT_EQ(run_child([&] { work_and_crash(dir.path(), c); }, 0), 0);
    std::string state = qvtest::read_file(dir.path() + "/state.txt");
    int last_taken = static_cast<int>(state.rfind('1') - (state.rfind(' ') + 1));
    // The test is only worth its name when the bitmap block was not written.
    EXPECT_EQ(bit_on_disk(dir.path(), last_taken), c.flush ? 1 : 0);
    if (c.lose_growth) {
      int64_t at_ckpt = std::stoll(qvtest::read_file(dir.path() + "/ckpt.txt"));
      ASSERT_LT(at_ckpt, std::stoll(state)) << "the work must grow the file";
      ASSERT_EQ(truncate((dir.path() + kDataFile).c_str(), at_ckpt), 0);
    }
    EXPECT_EQ(run_child([&] { recover_and_check(dir.path()); }, 0), 0)
        << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
  }
}

// One data space fails (its writes fail with EIO from the fault table) and
// goes offline, while another one goes on changing for four redo files'
// worth of log: the checkpoints move on for it, keeping the saved recovery
// start and the redo from there. After a crash and a restart without the
// fault the failed space's changes, which only the kept redo held, are back.
constexpr const char* kOther = "/DATA/OTHER.DBF";

[[noreturn]] void fail_one_space_and_crash(const std::string& dir) {
  bool existed = open_node_db(dir, {});
  recover_node_db(existed, {});
  TFile f1{const_cast<char*>("/DATA/DATA1.DBF"), -1, 64 * QV_MB, 64 * QV_MB};
  Tablespace* bad = create_tablespace("DATA1", &f1, 1, DATA_SPACE);
  TFile f2{const_cast<char*>(kOther), -1, 64 * QV_MB, 64 * QV_MB};
  Tablespace* good = create_tablespace("OTHER", &f2, 1, DATA_SPACE);
  forcibly_checkpoint(true);
  int bad_id = bad->space_id, good_id = good->space_id;
  for (int i = 0; i < kTaken; i++)
    if (alloc_chunk(0, bad_id) <= 0) _exit(3);
  write_file(dir + "/state.txt", space_state(bad));
  flush_redo_log(0);
  uint64_t floor = ctl_redo_start();

  io_fault_add({IO_WRITE, FAULT_EIO, bad->datafiles->fd, nullptr, -1, -1});
  try {
    forcibly_checkpoint(true);
    _exit(10);  // the failed write must be said while the space is in service
  } catch (const QVEx&) {
  }
  on_space_error_batch(bad_id, 0);  // what the maintenance thread runs for the event
  if (!bad->media_error || failed_write_buffs() != 0) _exit(11);

  int64_t kept = g_ckpt_stats.kept.load();
  uint64_t last = get_redo_put_pos();
  while (get_redo_put_pos() < floor + 4 * x_file_size) {
    int space = good_id;
    int c = alloc_chunk(0, space);
    if (c <= 0 || space != good_id) _exit(12);
    free_chunk(good_id, c);
    if (get_redo_put_pos() - last > x_file_size / 8) {
      try {
        forcibly_checkpoint(true);
      } catch (const QVEx&) {
        _exit(13);  // the spaces in service must checkpoint
      }
      last = get_redo_put_pos();
    }
  }
  if (g_ckpt_stats.kept.load() <= kept || ctl_redo_start() != floor || redo_space_start() <= floor + x_file_size)
    _exit(14);
  write_file(dir + "/other.txt", space_state(good));
  flush_redo_log(0);
  _exit(0);
}

[[noreturn]] void recover_failed_space(const std::string& dir) {
  bool existed = open_node_db(dir, {});
  recover_node_db(existed, {});
  if (data_space_num != 2) _exit(4);
  std::string want = qvtest::read_file(dir + "/state.txt"), other = qvtest::read_file(dir + "/other.txt");
  want.pop_back();
  other.pop_back();
  if (space_state(data_spaces[0]) != want || space_state(data_spaces[1]) != other) {
    fprintf(stderr, "failed space before: %s\n             after: %s\nother before: %s\n       after: %s\n", want.c_str(),
            space_state(data_spaces[0]).c_str(), other.c_str(), space_state(data_spaces[1]).c_str());
    _exit(2);
  }
  forcibly_checkpoint(true);
  _exit(0);
}

int kept_files(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/QHOME/ARCH"))
    if (e.path().filename().string().rfind("REDO_K_", 0) == 0) n++;
  return n;
}

TEST(SpaceCrashRecovery, AnOfflineSpaceComesBackFromTheKeptRedo) {
  qvtest::TempDir dir;
  ASSERT_EQ(run_child([&] { fail_one_space_and_crash(dir.path()); }, 0), 0)
      << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
  EXPECT_GE(kept_files(dir.path()), 3) << "the log wrapped over the saved start";
  EXPECT_EQ(run_child([&] { recover_failed_space(dir.path()); }, 0), 0)
      << qvtest::read_file(dir.path() + "/QVLOG/EVENT.LOG");
  EXPECT_EQ(kept_files(dir.path()), 0) << "a checkpoint past the kept redo lets its files go";
}

}  // namespace

