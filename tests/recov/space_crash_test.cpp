// Crash recovery of chunk bitmaps and datafile growth: a child process takes
// and gives back chunks of a data space (growing its datafile on the way)
// and ends without writing the bitmap blocks; the restart's recovery must
// bring back the bitmap, the counts and the file size the child had.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "storage/buff_flush.h"
#include "storage/datafile.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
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

}  // namespace
