// The backup container over files of a temporary folder: the entry chain,
// case-folded names, reads at the payload bounds, the write buffer's rule,
// deleting and rewriting entries, the temporary name that only a finished
// file leaves, and a table of damaged files that verification refuses.
#include "stmt/backup_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "tests/support/cells.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_thd.h"

namespace {

// Entries are written and read back through real files of a TempDir, removed with the fixture.
// Writing goes to a temporary file in the same folder, and finish_file is the step that gives it
// the final name, so a test finishes a file before it reopens the path. Finishing also appends the
// closing checksum entry that verify_backup_file relies on. Several tests compute exact offsets
// and sizes from the entry layout (8-byte length, marker, 4-byte name length, name, payload), so a
// change of format must be carried into them.
class BackupFileTest : public ::testing::Test {
 protected:
  std::string path(const char* name = "f.dump") const { return dir_ / name; }

  // Files of the folder (the temporary ones included).
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.path().c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    return out;
  }
  // A failed stat gives -1, which keeps a missing file apart from an empty one (0).
  int64_t size_of(const std::string& p) const {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
  }
  // The one temporary file being written.
  int64_t temp_size() const {
    for (const std::string& f : files())
      if (f.find(".tmp") != std::string::npos) return size_of(dir_ / f);
    return -1;
  }
  // Closes the entry but not the file: without a later finish_file the data is dropped together
  // with the handle.
  void write_entry(BackupFile* f, const char* name, const std::string& payload) {
    f->entry_begin(name);
    f->write_file(payload.data(), static_cast<int32_t>(payload.size()));
    f->entry_end();
  }
  // A finished file of the entries given.
  void make(const std::vector<std::pair<const char*, std::string>>& entries, const char* name = "f.dump") {
    BackupFileRef f = create_backup_file_os(path(name).c_str());
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(f);
    for (const auto& [n, p] : entries) write_entry(f.get(), n, p);
    f->finish_file();
  }
  std::vector<std::string> names(const char* name = "f.dump") {
    BackupFileRef f = open_backup_file_os(path(name).c_str(), false);
    std::vector<std::string> out;
    // The walk reports the checksum entry like the others, so expected lists end with
    // CHECKSUM_ENTRY.
    for (const char* n = f->first_entry(); n; n = f->next_entry()) out.push_back(n);
    return out;
  }
  // Reads the entry selected before by to_entry, first_entry or next_entry. With 7 bytes a call, a
  // payload of 10 arrives as 7, then 3, and the following 0 ends the loop.
  std::string payload(BackupFile* f) {
    std::string out;
    char b[7];
    for (int32_t n; (n = f->read_file(b, sizeof b)) > 0;) out.append(b, static_cast<size_t>(n));
    return out;
  }

  qvtest::ThdScope thd_;
  qvtest::TempDir dir_;
};

TEST_F(BackupFileTest, AnEmptyFileHasNoEntry) {
  std::ofstream(path()).close();
  BackupFileRef f = open_backup_file_os(path().c_str(), false);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first_entry(), nullptr);
  EXPECT_FALSE(f->to_entry("Qova Dump File"));
  // Opening and looking up accept a file of no bytes; it is verification that refuses it.
  EXPECT_EQ(cells::raised([&] { verify_backup_file(f.get(), "f.dump"); }), err::BAK_INCOMPLETE);
}

TEST_F(BackupFileTest, EntriesReadBackInOrderWithNamesFoldedOnlyForAToZ) {
  make({{"Qova Dump File", "head"}, {"$xlog", "0123456789"}, {"s.t\xc3\xa4", ""}});
  EXPECT_EQ(names(), (std::vector<std::string>{"Qova Dump File", "$xlog", "s.t\xc3\xa4", CHECKSUM_ENTRY}));
  BackupFileRef f = open_backup_file_os(path().c_str(), false);
  verify_backup_file(f.get(), "f.dump");
  ASSERT_TRUE(f->to_entry("$XLOG"));
  EXPECT_EQ(payload(f.get()), "0123456789") << "reads of 7 bytes: the second is cut at the payload end";
  // At the payload's end the answer is 0 and the null buffer is not touched.
  EXPECT_EQ(f->read_file(nullptr, 7), 0);
  char back[4];
  // A negative count reads backwards: from the end of the payload, -4 gives its last four bytes,
  // and the answer is the positive count.
  ASSERT_EQ(f->read_file(back, -4), 4);
  EXPECT_EQ(std::string(back, 4), "6789");
  EXPECT_TRUE(f->to_entry("S.T\xc3\xa4"));
  EXPECT_FALSE(f->to_entry("S.T\xc3\x84")) << "bytes beyond a-z are compared as they are";
  EXPECT_TRUE(f->to_entry("qova dump file"));
}

TEST_F(BackupFileTest, TheEntryLayoutIsLengthMarkerNameAndPayload) {
  make({{"ab", "xyz"}});
  std::string bytes = qvtest::read_file(path());
  int64_t len;
  memcpy(&len, bytes.data(), 8);
  // The stored length counts its own 8 bytes, then marker 1, name length 4, name 2 and payload 3:
  // 18, the size of the whole entry.
  EXPECT_EQ(len, 8 + 1 + 4 + 2 + 3);
  EXPECT_EQ(bytes.substr(8, 1), "S");
  int32_t n;
  // Offset 9 is not aligned for an int32_t, so the value is copied out and not read through a cast
  // pointer.
  memcpy(&n, bytes.data() + 9, 4);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(bytes.substr(13, 5), "abxyz");
}

TEST_F(BackupFileTest, AWriteAboveHalfTheBufferBypassesItOnlyWhenItDoesNotFit) {
  // The buffer holds 1 MB.
  constexpr int32_t kFill = 640 << 10, kHalf = 512 << 10;
  BackupFileRef f = create_backup_file_os(path().c_str());
  // The value returned serves as the file's size before any payload reaches it; the checks below
  // add to it.
  int64_t head = f->entry_begin("e");
  std::string fill(kFill, 'a');
  std::string half(kHalf, 'b'), over(kHalf + 1, 'c');
  // 640 KB is above half the buffer but fits into the empty one, so it stays in memory.
  f->write_file(fill.data(), kFill);
  EXPECT_EQ(temp_size(), head) << "buffered";
  // 640 + 512 KB exceeds 1024, which forces the flush; exactly half is not above half, so this
  // block is buffered in its turn.
  f->write_file(half.data(), kHalf);
  EXPECT_EQ(temp_size(), head + kFill) << "the buffer flushed, the half buffered";
  // One byte more than half, with 512 KB already held, is one byte too many for the buffer: both
  // conditions for the direct write are met.
  f->write_file(over.data(), kHalf + 1);
  EXPECT_EQ(temp_size(), head + kFill + kHalf + kHalf + 1) << "flushed, then written straight";
  f->entry_end();
  f->finish_file();
  f = open_backup_file_os(path().c_str(), false);
  ASSERT_TRUE(f->to_entry("e"));
  EXPECT_EQ(payload(f.get()), fill + half + over);
}

TEST_F(BackupFileTest, AnUnfinishedFileNeverTakesTheFinalName) {
  make({{"old", "kept"}});
  std::string before = qvtest::read_file(path());
  {
    BackupFileRef f = create_backup_file_os(path().c_str());
    write_entry(f.get(), "new", "lost");
    // The handle is released with this entry still open and the file unfinished, the state an
    // interrupted backup leaves.
    f->entry_begin("cut");
    f->write_file("x", 1);
  }
  EXPECT_EQ(qvtest::read_file(path()), before);
  EXPECT_EQ(files(), std::vector<std::string>{"f.dump"}) << "the temporary file is removed";
  {
    BackupFileRef f = open_backup_file_os(path().c_str(), true);
    write_entry(f.get(), "more", "lost too");
  }
  EXPECT_EQ(qvtest::read_file(path()), before) << "an append works on a copy";
  // A missing folder or file is answered with null, not with a raised error, so callers must test
  // the reference.
  EXPECT_EQ(create_backup_file_os((dir_ / "no/such/dir").c_str()), nullptr);
  EXPECT_EQ(open_backup_file_os(path("missing").c_str(), false), nullptr);
}

TEST_F(BackupFileTest, DeletingAnEntryMovesTheLaterOnesDown) {
  std::string big(100000, 'z');
  make({{"a", "1"}, {"b", big}, {"c", "33"}, {"d", "4444"}});
  int64_t full = size_of(path());
  BackupFileRef f = open_backup_file_os(path().c_str(), true);
  ASSERT_TRUE(f->to_entry("b"));
  // The old checksum entry is taken out before the contents change; finish_file writes a new one,
  // which the list of names below shows at the end.
  f->delete_entry(CHECKSUM_ENTRY);
  // Deleting a name that is not there is accepted and changes nothing.
  f->delete_entry("nothing");
  f->delete_entry("b");
  f->finish_file();
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c", "d", CHECKSUM_ENTRY}));
  // The entry and its trailer record (17 + name bytes) are gone.
  EXPECT_EQ(size_of(path()), full - (13 + 1 + 100000) - (17 + 1));
  f = open_backup_file_os(path().c_str(), false);
  verify_backup_file(f.get(), "f.dump");
  ASSERT_TRUE(f->to_entry("d"));
  EXPECT_EQ(payload(f.get()), "4444");

  // The last entry: the file is cut where it began.
  f = open_backup_file_os(path().c_str(), true);
  f->delete_entry(CHECKSUM_ENTRY);
  f->delete_entry("d");
  f->finish_file();
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c", CHECKSUM_ENTRY}));
}

TEST_F(BackupFileTest, RewritingTheHeaderInPlaceKeepsEveryOtherEntry) {
  make({{"head", "v1.0"}, {"rest", "payload"}});
  BackupFileRef f = open_backup_file_os(path().c_str(), true);
  ASSERT_TRUE(f->to_entry("head"));
  f->to_entry_begin();
  // The new text is as long as the old (4 bytes), so it replaces the payload where it lies and the
  // entry behind it does not move.
  f->write_file("v2.0", 4);
  // Leaves the rewritten entry for the end of the file, so that the next entry_begin appends.
  EXPECT_TRUE(f->to_entry_end());
  f->entry_begin("open");
  EXPECT_FALSE(f->to_entry_end()) << "an entry being written";
  f->entry_end();
  f->finish_file();
  f = open_backup_file_os(path().c_str(), false);
  verify_backup_file(f.get(), "f.dump");
  ASSERT_TRUE(f->to_entry("head"));
  EXPECT_EQ(payload(f.get()), "v2.0");
  ASSERT_TRUE(f->to_entry("rest"));
  EXPECT_EQ(payload(f.get()), "payload");
}

// Damaged copies of one finished file: each is refused with its error, and
// walking it neither crashes nor reads outside it.
TEST_F(BackupFileTest, DamagedFilesAreRefused) {
  make({{"Qova Dump File", "S\x10\0\0\0Qova Dump 11.0.0"}, {"S.T", std::string(5000, 'r')}, {"S.U", "u"}});
  const std::string good = qvtest::read_file(path());
  // The name starts 13 bytes into its entry (8 + 1 + 4), so stepping back from it gives the offset
  // where the trailer begins.
  const auto at_trailer = static_cast<int64_t>(good.rfind(CHECKSUM_ENTRY)) - 13;
  struct Case {
    const char* what;
    std::string bytes;
    int err;
  };
  auto flip = [&](size_t at) {
    std::string b = good;
    // Changing one bit always gives a different byte. In the name case it turns the first a of
    // "Qova" into A, which a folded lookup would accept but the checksum does not.
    b[at] = static_cast<char>(b[at] ^ 0x20);
    return b;
  };
  auto set_len = [&](size_t at, int64_t v) {
    std::string b = good;
    memcpy(&b[at], &v, 8);
    return b;
  };
  // Damage to lengths or to the file's extent is BAK_INCOMPLETE. The flips leave every length
  // intact, so only the checksums can find them, and they give BAK_DATA.
  const Case cases[] = {
      {"intact", good, 0},
      {"cut inside the trailer", good.substr(0, good.size() - 3), err::BAK_INCOMPLETE},
      {"cut before the trailer", good.substr(0, static_cast<size_t>(at_trailer)), err::BAK_INCOMPLETE},
      {"cut inside a row entry", good.substr(0, 3000), err::BAK_INCOMPLETE},
      {"cut to 5 bytes", good.substr(0, 5), err::BAK_INCOMPLETE},
      {"bytes after the trailer", good + "junk", err::BAK_INCOMPLETE},
      {"a payload byte flipped", flip(2000), err::BAK_DATA},
      {"a name byte flipped", flip(13 + 3), err::BAK_DATA},
      {"a trailer byte flipped", flip(good.size() - 2), err::BAK_DATA},
      {"an unfinished (0) length", set_len(0, 0), err::BAK_INCOMPLETE},
      {"a length past the end", set_len(0, 1LL << 40), err::BAK_INCOMPLETE},
      {"a negative length", set_len(0, -20), err::BAK_INCOMPLETE},
      {"a trailer length cut", set_len(static_cast<size_t>(at_trailer), good.size() - at_trailer - 17),
       err::BAK_INCOMPLETE},
  };
  for (const Case& c : cases) {
    {
      // The inner block closes the stream, so all bytes are in the file before it is opened for
      // reading.
      std::ofstream o(path("bad"), std::ios::binary | std::ios::trunc);
      o << c.bytes;
    }
    BackupFileRef f = open_backup_file_os(path("bad").c_str(), false);
    ASSERT_TRUE(f) << c.what;
    // The walk comes before verification and must end by itself: following a length of 0 would
    // stay on the same entry forever.
    for (const char* n = f->first_entry(); n; n = f->next_entry()) payload(f.get());
    EXPECT_EQ(cells::raised([&] { verify_backup_file(f.get(), "bad"); }), c.err) << c.what;
  }
}

TEST_F(BackupFileTest, Crc32cMatchesTheCastagnoliCheckValue) {
  EXPECT_EQ(crc32c(0, "123456789", 9), 0xE3069283u);
  // The result of one call is the start value of the next, so data may be summed in parts.
  EXPECT_EQ(crc32c(crc32c(0, "1234", 4), "56789", 5), 0xE3069283u) << "continued";
  std::string odd(1001, 'q');
  // Splitting after 3 bytes makes the second call start at an odd offset; the sum must not depend
  // on where the data is cut.
  EXPECT_EQ(crc32c(crc32c(0, odd.data(), 3), odd.data() + 3, 998), crc32c(0, odd.data(), 1001));
}

}  // namespace
