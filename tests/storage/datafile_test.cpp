// Datafile creation, growth and path checks; block addressing over several
// files and its failure outcomes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "server/config.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
#include "storage/space.h"
#include "tests/storage/storage_fixture.h"

namespace {

// Checks datafiles on two levels. The Datafile tests create, open, grow and delete single files
// and compare the sizes the program keeps with what stat() reports. The Addressing test maps block
// numbers onto a space of two files and checks which failures are counted as I/O errors. Faults
// armed with io_fault_add() strike calls made after them, so a file is prepared first, then the
// fault is armed, then the tested call runs.
bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
// Gives -1 for a missing file, which cannot be confused with an empty one.
int64_t size_of(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
}

class Datafile : public StorageTest {};

TEST_F(Datafile, CreationRoundsSizesAndStepsToWholeUnits) {
  struct Case {
    // Sizes go down to a multiple of 64 MB but not below one unit: 100 becomes 64, 130 becomes 128
    // and 10 is raised to 64. Steps of 70, 10 and -1 all end as 64. A maximum of 32 MB has no room
    // for one unit and gives 335.
    int64_t size_mb, max_mb, step_mb;
    int error;
    int64_t want_mb, want_step_mb;
  } cases[] = {
      {10, -1, 70, 0, 64, 64},
      {100, -1, 10, 0, 64, 64},
      {130, -1, -1, 0, 128, 64},
      {10, 32, -1, 335, 0, 0},
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string p = path("c" + std::to_string(i++));
    // Multiplying -1 by QV_MB keeps it negative, and a negative maximum still counts as unlimited.
    TFile spec{const_cast<char*>(p.c_str()), c.max_mb * QV_MB, c.size_mb * QV_MB, c.step_mb * QV_MB};
    int err = raised([&] { create_data_files(&spec, 1); });
    EXPECT_EQ(err, c.error) << "size " << c.size_mb << " max " << c.max_mb;
    if (c.error) continue;
    EXPECT_EQ(size_of(p), c.want_mb * QV_MB) << "size " << c.size_mb;
    // The rounded step is written back into the caller's TFile.
    EXPECT_EQ(spec.step, c.want_step_mb * QV_MB) << "step " << c.step_mb;
    unlink(p.c_str());
  }
}

TEST_F(Datafile, FailedCreationRemovesTheFilesOfTheSameCall) {
  std::string a = path("a"), b = path("b"), c = path("c");
  close(creat(c.c_str(), 0600));
  // All three files are growable, which this level accepts; create_tablespace() is what refuses it
  // for files before the last. The existing file stands last, so two files are already made when
  // the call fails.
  TFile specs[3] = {{const_cast<char*>(a.c_str()), -1, 1, 1},
                    {const_cast<char*>(b.c_str()), -1, 1, 1},
                    {const_cast<char*>(c.c_str()), -1, 1, 1}};
  EXPECT_EQ(raised([&] { create_data_files(specs, 3); }), 41);
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(b));
  EXPECT_TRUE(exists(c)) << "the existing file is left alone";

  unlink(c.c_str());
  // Running out of space gives 47, while an existing file gives 41. The clean-up must be the same
  // in both cases.
  io_fault_add({IO_WRITE, FAULT_ENOSPC, -1, nullptr, 100});
  EXPECT_EQ(raised([&] { create_data_files(specs, 2); }), 47);
  EXPECT_FALSE(exists(a));
  EXPECT_FALSE(exists(b));
}

TEST_F(Datafile, NoAtimeRefusedIsRetriedWithout) {
  std::string p = path("na");
  close(creat(p.c_str(), 0600));
  // Linux answers EPERM when O_NOATIME is asked for on a file the caller does not own. Such a file
  // must still open, without the flag.
  io_fault_add({IO_OPEN, FAULT_EPERM, -1, "na"});
  DataFile* f = open_data_file(p.c_str(), -1, DATAFILE_UNIT, 0);
  ASSERT_NE(f, nullptr);
  // Shows that the fault really struck; otherwise a plain successful open would pass as well.
  EXPECT_GE(io_fault_hits(), 1);
  close_data_file(f);
}

TEST_F(Datafile, GrowthStopsAtTheMaximum) {
  std::string p = path("g");
  DataFile* f = create_data_file(p.c_str(), 256 * QV_MB, 300 * QV_MB, 64 * QV_MB, 0);
  ASSERT_NE(f, nullptr);
  // A full step would lead to 256 + 64 = 320 MB. The maximum cuts it to 300, so only 44 MB are
  // added, and the return value is the growth and not the new size.
  EXPECT_EQ(append_data_file(f, 0), 44 * QV_MB);
  EXPECT_EQ(f->curr_size, 300 * QV_MB);
  EXPECT_EQ(f->blk_num, 300 * QV_MB / g_blk_size);
  EXPECT_EQ(append_data_file(f, 0), 0) << "at the maximum nothing grows";
  EXPECT_EQ(size_of(p), 300 * QV_MB);

  TFile keep{nullptr, 0, 0, -1};
  // Set by hand below the current size. The call has to lift it again, or the room left for growth
  // would come out negative.
  f->max_size = 200 * QV_MB;
  chg_data_file_attr(f, &keep);
  EXPECT_EQ(f->max_size, 300 * QV_MB) << "a maximum below the size rises to it";
  delete_data_file(f);
  EXPECT_FALSE(exists(p));
}

// Growth must hand out real, zero-reading blocks whichever way the space is
// had, and leave the blocks before it alone.
TEST_F(Datafile, GrowthAllocatesZeroBlocksWithOrWithoutFallocate) {
  struct Case {
    const char* name;
    int fault;  // fault of the growth's first write call; -1 none
    int64_t want_grown;
  } cases[] = {
      {"allocated by the file system", -1, 64 * QV_MB},
      {"zeros written where allocation is unsupported", FAULT_EOPNOTSUPP, 64 * QV_MB},
      {"no space: nothing grows", FAULT_ENOSPC, 0},
  };
  for (const Case& c : cases) {
    std::string p = path("grow");
    DataFile* f = create_data_file(p.c_str(), 64 * QV_MB, -1, 64 * QV_MB, 0);
    ASSERT_NE(f, nullptr) << c.name;
    std::string mark(g_blk_size, 'm');
    // The last block before the old end is the one a growth starting at a wrong offset would
    // overwrite first.
    int64_t last = 64 * QV_MB - g_blk_size;
    ASSERT_EQ(pwrite(f->fd, mark.data(), mark.size(), last), static_cast<ssize_t>(mark.size()));
    // Armed only after the file is made and marked, tied to its descriptor and limited to one hit.
    // The growth's first call fails, while the zeros written in its place go through.
    if (c.fault >= 0) io_fault_add({IO_WRITE, static_cast<IoFaultKind>(c.fault), f->fd, nullptr, -1, 1});

    EXPECT_EQ(append_data_file(f, 0), c.want_grown) << c.name;
    // Also checked when nothing grows: a failed growth must leave the file at its old size.
    EXPECT_EQ(size_of(p), 64 * QV_MB + c.want_grown) << c.name;
    EXPECT_EQ(f->blk_num, (64 * QV_MB + c.want_grown) / g_blk_size) << c.name;
    struct stat st;
    ASSERT_EQ(fstat(f->fd, &st), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. A file with
    // holes would show the full size but fewer blocks.
    EXPECT_GE(int64_t{st.st_blocks} * 512, c.want_grown) << c.name << ": the new blocks are allocated, not holes";
    std::string got(g_blk_size, 'x');
    ASSERT_EQ(pread(f->fd, got.data(), got.size(), last), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, mark) << c.name << ": the block before the growth is kept";
    const std::string zeros(g_blk_size, '\0');
    // Takes samples instead of reading all 64 MB. The extra block in the stride moves each sample
    // to another place within its megabyte. With no growth the loop does not run.
    for (int64_t at = 64 * QV_MB; at < 64 * QV_MB + c.want_grown; at += 7 * QV_MB + g_blk_size) {
      ASSERT_EQ(pread(f->fd, got.data(), got.size(), at), static_cast<ssize_t>(got.size()));
      EXPECT_EQ(got, zeros) << c.name << ": block at " << at;
    }
    io_fault_clear();
    delete_data_file(f);
  }
}

// The two checks answer opposite questions. check_path() gives 1 for a free name and -1 for a
// taken one, and leaves the disk as it was in both cases; check_path_error() gives 0 for an
// existing file and -1 for a missing one.
TEST_F(Datafile, PathChecks) {
  std::string p = path("x");
  EXPECT_EQ(check_path(p.c_str()), 1);
  EXPECT_FALSE(exists(p));
  close(creat(p.c_str(), 0600));
  EXPECT_EQ(check_path(p.c_str()), -1);
  EXPECT_TRUE(exists(p));
  EXPECT_EQ(check_path_error(p.c_str()), 0);
  EXPECT_EQ(check_path_error(path("nope").c_str()), -1);
  EXPECT_TRUE(check_dir((path("d") + "/").c_str()));
}

class Addressing : public StorageTest {};

TEST_F(Addressing, BlocksMapAcrossFilesAndFailuresReportOnlyRealIo) {
  open_system({4, 6});
  std::vector<char> out(8192, 'q'), in(8192);
  ASSERT_EQ(write_blk(space(), 7, out.data(), 8192), 1);
  int fd;
  // The files have 4 and 6 blocks, so block 7 is block 7 - 4 = 3 of the second file.
  EXPECT_EQ(get_blk_fpos(space(), 7, fd), 3 * 8192);
  EXPECT_EQ(fd, ts_->datafiles->next->fd) << "block 7 lies in the second file";
  ASSERT_EQ(read_blk(space(), 7, in.data(), 8192), 1);
  EXPECT_EQ(in, out);

  uint64_t errs = g_space_io_errors;
  EXPECT_EQ(read_blk(space(), 10, in.data(), 8192), 0) << "past the last file";
  // 0 is also the offset of a file's first block, so only the descriptor of -1 tells that the
  // lookup failed. The space has blocks 0 to 9.
  EXPECT_EQ(get_blk_fpos(space(), 10, fd), 0);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(read_blk(space() + 1, 0, in.data(), 8192), 0) << "absent space";
  ts_->media_error = 1;
  EXPECT_EQ(write_blk(space(), 0, out.data(), 8192), 0) << "failed space";
  ts_->media_error = 0;
  EXPECT_EQ(g_space_io_errors, errs) << "no report without a transfer";

  io_fault_add({IO_READ, FAULT_SHORT, -1, nullptr, 1, 1});
  EXPECT_EQ(read_blk(space(), 1, in.data(), 8192), 0);
  io_fault_add({IO_WRITE, FAULT_SHORT, -1, nullptr, 2, 1});
  EXPECT_EQ(write_blk(space(), 2, out.data(), 8192), 0) << "a partial write is a failed write";
  // One count for each of the two short transfers; the refusals above never reached a file and
  // added nothing.
  EXPECT_EQ(g_space_io_errors, errs + 2);
}

}  // namespace
