// What a start after a clean stop writes: the double-write area is emptied
// by clearing the heads of the entries it holds, not by writing the ring
// again, and the temporary space gets only the bitmap blocks its chunks
// need. Bytes planted while the server is down show what was written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/server_test.h"

namespace {

constexpr int kSlots = 1024;         // slots of the double-write ring
constexpr uint32_t kMagic = 0x57445651;  // an entry's head starts with it

bool put(const std::string& path, int64_t at, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  bool ok = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
  if (fd >= 0) close(fd);
  return ok;
}

std::vector<uint8_t> get(const std::string& path, int64_t at, size_t n) {
  std::vector<uint8_t> out(n);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || pread(fd, out.data(), n, at) != static_cast<ssize_t>(n)) out.clear();
  if (fd >= 0) close(fd);
  return out;
}

int64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class StartWrites : public sqltest::ServerTest {};

TEST_F(StartWrites, ACleanStartClearsEntryHeadsAndLeavesUnusedTempBitmapsAlone) {
  ASSERT_NO_FATAL_FAILURE(start_session());
  ASSERT_TRUE(sqltest::ok(c, "CREATE TABLE sw_t (id INT)"));
  ASSERT_TRUE(sqltest::ok(c, "INSERT INTO sw_t VALUES (1)"));
  qvclient::disconnect(c);
  c = nullptr;
  server.stop(SIGTERM);

  const std::string ring = server.dir() + "/QHOME/CATA/DBLWR.DAT";
  const std::string temp = server.dir() + "/QHOME/TEMP/TEMP1.DBF";
  const int64_t ring_size = file_size(ring);
  ASSERT_GT(ring_size, 0);
  ASSERT_EQ(ring_size % kSlots, 0);
  const int64_t slot = ring_size / kSlots, blk = slot - 4096;
  // Past the slots a short run takes: a marked head in one, an image in the next.
  std::vector<uint8_t> head(32, 0);
  memcpy(head.data(), &kMagic, sizeof kMagic);
  const std::vector<uint8_t> image(static_cast<size_t>(blk), 0x5a);
  ASSERT_TRUE(put(ring, 1000 * slot + blk, head));
  ASSERT_TRUE(put(ring, 1001 * slot, image));
  // Block 5 of the temporary space: a bitmap block no chunk of it needs.
  ASSERT_GT(file_size(temp), 6 * blk);
  ASSERT_TRUE(put(temp, 5 * blk, image));

  c = sqltest::start_and_login(server);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sqltest::count_of(c, "SELECT COUNT(*) FROM sw_t"), 1);
  qvclient::disconnect(c);
  c = nullptr;
  server.stop(SIGTERM);

  EXPECT_EQ(get(ring, 1000 * slot + blk, 4), std::vector<uint8_t>(4, 0)) << "a marked head kept";
  EXPECT_EQ(get(ring, 1001 * slot, image.size()), image) << "the ring was written again";
  EXPECT_EQ(get(temp, 5 * blk, image.size()), image) << "an unused bitmap block was written";
}

}  // namespace
