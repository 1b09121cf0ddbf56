// The control file byte for byte, its checked writes and refused foreign
// files; tablespaces: chunk allocation order, the creation errors, confined
// datafile paths and the reset of temporary spaces when they are opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/ctl_file.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/space_redo.h"
#include "tests/storage/db_fixture.h"
#include "trans/redo_item.h"
#include "trans/trans_deps.h"

namespace {

using ControlFile = DbTest;
using Spaces = DbTest;

// Checks the control file as raw bytes, and tablespaces through creation, allocation, growth,
// replay and reopening. Both suites run on the DbTest fixture, so each test begins in a fresh
// directory with a new control file. Header fields are read at fixed offsets, and the expected
// space list is put together from tagged strings and bare numbers in stored order. Errors are
// compared by the number raised() gives, which is 0 when nothing was raised. Several tests change
// process-wide counters and table entries, and put back those that later steps depend on.
std::string ctl_bytes() { return qvtest::read_file("QHOME/CATA/QOVA.CTL"); }

// Copies with memcpy because a field's offset in the string need not be aligned for T. Nothing
// checks the range, so off + sizeof(T) must lie inside s; the callers compare the size first or
// rely on the 128-byte header.
template <class T>
T at(const std::string& s, size_t off) {
  T v{};
  memcpy(&v, s.data() + off, sizeof v);
  return v;
}

// Builds a string the way the list stores it: the byte 'S', a four-byte length in host byte order,
// then the characters without a terminator. "DATA1" gives 1 + 4 + 5 = 10 bytes.
std::string str_item(const std::string& text) {
  std::string s(1, 'S');
  uint32_t n = static_cast<uint32_t>(text.size());
  s.append(reinterpret_cast<const char*>(&n), 4);
  return s + text;
}
// Numbers in the list carry neither tag nor length, so T has to be exactly the stored width: 32
// bits for the id and kind, 64 bits for the file sizes.
template <class T>
std::string raw(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST_F(ControlFile, NewFileHoldsOnlyTheHeader) {
  std::string b = ctl_bytes();
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(at<uint32_t>(b, 0), 1999722u);
  // The string is built from a bare pointer and ends at the first zero byte, so this also proves
  // that a terminator follows the banner.
  EXPECT_EQ(std::string(b.data() + 4), "Qova SQL Server 11.0.0");
  // The banner has 22 characters from offset 4, which leaves bytes 26 to 31 as zero padding before
  // the counter at 32.
  for (size_t i = 4 + 22; i < 32; i++) EXPECT_EQ(b[i], 0) << "banner byte " << i;
  EXPECT_EQ(at<uint64_t>(b, 32), 1u) << "transaction id counter";
  EXPECT_EQ(at<int32_t>(b, 76), 0) << "run state";
  EXPECT_EQ(at<int64_t>(b, 96), at<int64_t>(b, 104)) << "creation and save time";
}

TEST_F(ControlFile, ListNamesLiveSpacesOnlyAndIsCutWhenItShrinks) {
  // The next space made takes this number as its id, which is the 258 expected in the list below
  // and again in info.id.
  all_space_num = 258;
  make_space("LSYS1", LSYS_SPACE, 64, 64);
  Tablespace* data = make_space("DATA1", DATA_SPACE, 64);
  g_ctl_var.run_state = CTL_OPEN;
  save_ctl_all();
  std::string b = ctl_bytes();
  EXPECT_EQ(at<int32_t>(b, 76), 1);
  // Expected record in file order: id, kind, name, then one file with its path and three sizes.
  // The space is made with 64 MB as both size and maximum and has a 64 MB step, so the three
  // numbers are equal.
  std::string lsys = str_item("<TABLESPACES>") + str_item("<TABLESPACE>") + raw<uint32_t>(258) +
                     raw<uint32_t>(LSYS_SPACE) + str_item("LSYS1") + str_item("<FILE>") +
                     str_item("/CATA/LSYS1.SYS") + raw<int64_t>(64 * QV_MB) + raw<int64_t>(64 * QV_MB) +
                     raw<int64_t>(64 * QV_MB) + str_item("</FILE>") + str_item("</TABLESPACE>");
  // The list begins directly behind the 128-byte header.
  EXPECT_EQ(b.substr(128, lsys.size()), lsys);
  EXPECT_NE(b.find(str_item("DATA1")), std::string::npos);
  size_t full = b.size();

  // A space failed in this run stays listed, so that the next start opens
  // it again; a global system space is not listed.
  data->media_error = 1;
  // This entry lives on the stack and sits in the table for a single save. Its slot is cleared
  // right afterwards so that no later code meets a pointer to it.
  Tablespace gsys{};
  gsys.kind = GSYS_SPACE;
  gsys.space_id = 1;
  gsys.name = const_cast<char*>("GSYS1");
  all_spaces[1] = &gsys;
  save_ctl_all();
  all_spaces[1] = nullptr;
  b = ctl_bytes();
  EXPECT_EQ(b.size(), full);
  EXPECT_NE(b.find("DATA1"), std::string::npos);
  EXPECT_EQ(b.find("GSYS1"), std::string::npos);
  data->media_error = 0;
  // Emptying the slot hides the space from the listing but keeps the object. The pointer goes back
  // straight after the save, so that the teardown still finds the space in the table.
  all_spaces[data->space_id] = nullptr;  // the listing without it, as below
  save_ctl_all();
  all_spaces[data->space_id] = data;
  b = ctl_bytes();
  EXPECT_LT(b.size(), full);
  std::string tail = str_item("</TABLESPACE>") + str_item("</TABLESPACES>");
  // The new list is shorter than the one it replaces. Unless the file is cut to the new length,
  // the end of the old list would remain behind the closing tag and this comparison would fail.
  EXPECT_EQ(b.substr(b.size() - tail.size()), tail) << "no bytes after the list";

  // Reading is sequential: the seek goes to the start of the list, and each load_space_info() call
  // takes the next record. Only LSYS1 was in the last save, so the second call has to return
  // false.
  ctl_seek_space_info();
  CtlSpaceInfo info;
  ASSERT_TRUE(load_space_info(info));
  EXPECT_EQ(info.id, 258);
  EXPECT_EQ(info.name, "LSYS1");
  ASSERT_EQ(info.files.size(), 1u);
  EXPECT_EQ(info.files[0].path, "/CATA/LSYS1.SYS");
  EXPECT_FALSE(load_space_info(info));
  data->media_error = 0;
}

// Puts the last save time far ahead of the clock. The save must write that value at offset 104
// unchanged instead of stepping back to the present.
TEST_F(ControlFile, SaveKeepsALaterSaveTime) {
  g_ctl_var.last_t = 4102444800;  // 2100-01-01
  save_ctl();
  EXPECT_EQ(at<int64_t>(ctl_bytes(), 104), 4102444800);
}

TEST_F(ControlFile, FailedWriteOrSyncRaisesAndIsNotMistakenForSuccess) {
  // The sync case has to stay last. A failed sync comes after the header was written, so run state
  // 1 may already be in the file, and a write case behind it could no longer expect the old 0.
  struct Case {
    IoOp op;
    IoFaultKind kind;
  } cases[] = {{IO_WRITE, FAULT_EIO}, {IO_WRITE, FAULT_SHORT}, {IO_WRITE, FAULT_ENOSPC}, {IO_SYNC, FAULT_EIO}};
  for (const Case& c : cases) {
    // The file still holds run state 0 from its creation. Setting 1 in memory makes offset 76 show
    // whether a save reached the file.
    g_ctl_var.run_state = CTL_OPEN;
    io_fault_add(IoFault{c.op, c.kind, -1, nullptr, -1, 1});
    EXPECT_EQ(raised([] { save_ctl(); }), 47) << "op " << c.op << " kind " << c.kind;
    io_fault_clear();
    // A failed write leaves the header of the last good save.
    if (c.op == IO_WRITE) {
      EXPECT_EQ(at<int32_t>(ctl_bytes(), 76), 0) << "kind " << c.kind;
    }
  }
  io_fault_add(IoFault{IO_WRITE, FAULT_EIO, -1, nullptr, -1, 1});
  EXPECT_EQ(raised([] { save_ctl_all(); }), 47);
  io_fault_clear();
  // A failed save is not final: with the faults gone, the next one writes the run state still held
  // in memory.
  save_ctl();
  EXPECT_EQ(at<int32_t>(ctl_bytes(), 76), 1);
}

TEST_F(ControlFile, ForeignFileIsRefused) {
  // The fixture's SetUp() has already loaded the control file, so it is closed before its contents
  // are replaced.
  close_ctl();
  // One content has the full header length but the wrong bytes, the other is shorter than a
  // header. Both must end in the same error.
  for (const std::string& content : {std::string(128, 'x'), std::string("short")}) {
    std::ofstream("QHOME/CATA/QOVA.CTL", std::ios::trunc) << content;
    init_ctl_mgr();
    EXPECT_EQ(raised([] { load_ctl(); }), 835) << content.size() << " bytes";
    // A refused load leaves the control file closed. The next round can then start from
    // init_ctl_mgr() again, and the teardown skips close_ctl().
    EXPECT_FALSE(ctl_is_open());
    EXPECT_EQ(qvtest::read_file("QHOME/CATA/QOVA.CTL"), content) << "left untouched";
  }
}

// A start killed while it writes the header of a new control file: the
// next start makes the file again instead of refusing a headerless one.
TEST_F(ControlFile, CreationKilledBeforeItsHeaderIsWrittenIsMadeAgain) {
  struct Killed : QVEx {};  // unwinds like a raise, freeing what the callers hold
  close_ctl();
  ASSERT_EQ(unlink("QHOME/CATA/QOVA.CTL"), 0);
  io_write_observer = [](int, off_t) { throw Killed{}; };  // dies at the header's write
  init_ctl_mgr();
  EXPECT_THROW(load_ctl(), Killed);
  // The observer has to go before the second start, or the header write of that start would throw
  // as well.
  io_write_observer = nullptr;
  EXPECT_FALSE(ctl_is_open());
  init_ctl_mgr();
  // Starts as true so that the false expected below can only come from load_ctl().
  bool db = true;
  EXPECT_EQ(raised([&] { db = load_ctl(); }), 0) << "what the kill left is no reason to refuse the start";
  EXPECT_FALSE(db) << "a new control file, no database yet";
  ASSERT_TRUE(ctl_is_open());
  std::string b = ctl_bytes();
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(at<uint32_t>(b, 0), 1999722u);
  EXPECT_EQ(access("QHOME/CATA/QOVA.CTL.NEW", F_OK), -1) << "no side file left";
}

// Reads the saved base back in two ways, from the bytes at offset 32 and through the getter. A new
// file holds 1 there, so 5000 can only come from this test.
TEST_F(ControlFile, TransactionIdsLiveInTheHeader) {
  save_trans_id_base(5000);
  save_ctl();
  EXPECT_EQ(at<uint64_t>(ctl_bytes(), 32), 5000u);
  EXPECT_EQ(get_trans_id_base(), 5000);
}

TEST_F(Spaces, NewDataSpaceHandsOutLowestFreeChunkFirst) {
  // 256 MB in chunks of 8 MB gives 32 chunks. Chunk 0 is reserved for the bitmaps, which leaves 31
  // free.
  Tablespace* ts = make_space("DATA1", DATA_SPACE, 256);
  EXPECT_EQ(ts->chunk_num, 32);
  EXPECT_EQ(ts->free_chunk_num, 31);
  EXPECT_EQ(is_used_unit(ts, 0), 1) << "chunk 0 holds the bitmaps";
  for (int want : {1, 2, 3}) {
    // The space argument works both ways: 0 leaves the choice to the allocator, which writes back
    // the id of the space it used.
    int space = 0;
    EXPECT_EQ(alloc_chunk(0, space), want);
    EXPECT_EQ(space, ts->space_id);
  }
  free_chunk(ts->space_id, 2);
  EXPECT_EQ(is_used_unit(ts, 2), 0);
  int space = ts->space_id;
  // Chunk 2 is free again and lower than the untouched chunk 4, so it comes first. The count is 31
  // - 3 + 1 - 1 = 28.
  EXPECT_EQ(alloc_chunk(0, space), 2);
  EXPECT_EQ(ts->free_chunk_num, 28);
  // The bitmap on disk agrees with the counts.
  check_space_bitmaps(ts);
  EXPECT_EQ(ts->free_chunk_num, 28);
}

TEST_F(Spaces, ShortSpaceGrowsBeforeHandingOutAndFailsWhenItCannot) {
  Tablespace* fixed = make_space("DATA1", DATA_SPACE, 64, 64);
  int space = 0;
  // A result of 0 means that no chunk was given, which is unambiguous because chunk 0 holds the
  // bitmaps. Seven chunks are still free, but a space this small has to grow first, and its
  // maximum equals its size.
  EXPECT_EQ(alloc_chunk(0, space), 0) << "8 chunks, none can be added";
  Tablespace* growing = make_space("DATA2", DATA_SPACE, 64);
  space = growing->space_id;
  // The space is named explicitly here. It first grows from 8 chunks by 64 / 8 = 8 more and then
  // hands out chunk 1, the lowest free one.
  EXPECT_EQ(alloc_chunk(0, space), 1);
  EXPECT_EQ(growing->chunk_num, 16) << "grown by one 64 MB step";
  EXPECT_EQ(fixed->chunk_num, 8);
}

// A sync of every space skips a file that nothing reached since its last
// successful sync, and retries one whose sync failed; once a sync failed,
// no later one of the run vouches for the file's writes.
TEST_F(Spaces, FlushSyncsOnlyFilesChangedSinceTheirLastSync) {
  Tablespace* ts = make_space("DATA1", DATA_SPACE, 64);
  int fd = ts->datafiles->fd;
  char block[512] = {1};
  // Goes through qv_pwrite() because a plain pwrite() would bypass the program's own I/O layer and
  // the file would not count as changed. The ASSERT leaves only the lambda, not the test.
  auto write_one = [&] { ASSERT_EQ(qv_pwrite(fd, block, sizeof block, 8192), static_cast<ssize_t>(sizeof block)); };
  write_one();
  EXPECT_TRUE(flush_all_spaces());
  // Armed without a count, the fault stays until it is cleared, so io_fault_hits() tells how many
  // syncs were tried on this file.
  io_fault_add({IO_SYNC, FAULT_EIO, fd});
  EXPECT_TRUE(flush_all_spaces());
  EXPECT_EQ(io_fault_hits(), 0) << "unchanged since its sync";
  write_one();
  EXPECT_FALSE(flush_all_spaces());
  EXPECT_EQ(io_fault_hits(), 1) << "a write since the sync";
  EXPECT_FALSE(flush_all_spaces());
  EXPECT_EQ(io_fault_hits(), 2) << "the failed sync is tried again";
  io_fault_clear();
  EXPECT_FALSE(flush_all_spaces()) << "a sync that succeeds after a failure proves nothing";
  EXPECT_FALSE(flush_all_spaces());
  EXPECT_TRUE(any_sync_failed());
  io_fault_add({IO_SYNC, FAULT_EIO, fd});
  // The result is ignored because the earlier failure keeps it false for the rest of the run. What
  // matters is that no sync was tried, and the hit count shows that.
  flush_all_spaces();
  EXPECT_EQ(io_fault_hits(), 0) << "synced once it succeeded";
  io_fault_clear();
}

// Replay changes a bitmap block only when its LSN is below the record's and
// then leaves it as the logged change did, LSN included; a record for an
// absent space changes nothing, one addressing outside the bitmap fails.
TEST_F(Spaces, BitmapReplayAppliesOnlyWhatTheBlockHasNotSeen) {
  Tablespace* ts = make_space("DATA1", DATA_SPACE, 256);
  // Reads block 0 through the buffer cache, so a replayed change is seen before it is written to
  // disk. The bytes are copied while the shared lock is held.
  auto head = [&] {  // LSN, counts and the first bitmap bytes of block 0
    Buffer* b = lock_space_buff(ts->space_id, 0, LOCK_S, 0);
    std::string img(reinterpret_cast<const char*>(b->block), 28);
    unlock_buff(b, REUSE_LAST);
    return img;
  };
  uint64_t l = at<uint64_t>(head(), 0);
  ASSERT_EQ(l, 1u) << "chunk 0 reserved under the first logged change";
  uint32_t id = ts->space_id;
  // The records hold results, not differences. The allocation leaves 0x0F in bitmap byte 1, the
  // free leaves 0x0E there, and the growth sets 40 chunks with 9 free. The numbers need not fit
  // the real space, which has 32 chunks.
  XAllocChunk alloc{{XT_ALLOC_CHUNK, 0, 0, 0}, id, 5, 1, 0x0F, {}};
  XFreeChunk free1{{XT_FREE_CHUNK, 0, 0, 0}, id, 8, 6, 1, 0x0E, {}};
  XAppendChunk grow{{XT_APPEND_CHUNK, 0, 0, 0}, id, 0, 40, 9};
  XAllocChunk absent{{XT_ALLOC_CHUNK, 0, 0, 0}, 999, 0, 0, 0xFF, {}};
  // A bitmap block has g_blk_size - BMP_BITS bytes of bits. Multiplied by the blocks of a chunk,
  // this gives the first byte index behind everything chunk 0 can hold.
  XAllocChunk past{{XT_ALLOC_CHUNK, 0, 0, 0}, id, 0, (g_blk_size - BMP_BITS) * blks_per_chunk(), 0xFF, {}};
  // Blocks count from 0, so blks_per_chunk() is the first block behind chunk 0. With 8 MB chunks
  // and 8192-byte blocks that is block 1024.
  XInitBmpBlk init_past{{XT_INIT_BMP_BLK, 0, 0, 0}, id, blks_per_chunk(), 0};
  struct Case {
    const char* what;
    XItem* rec;
    uint64_t lsn;
    int result;
    bool changes;
  };
  // The order matters, since each case starts from the block the one before it left. The block's
  // LSN goes from l to l + 1, l + 2 and l + 3 in the three cases that change it. A skipped record
  // still returns 1; 0 is kept for an address outside the bitmap.
  const Case cases[] = {
      {"alloc at the block's LSN", &alloc.h, l, 1, false},
      {"alloc above it", &alloc.h, l + 1, 1, true},
      {"the same alloc again", &alloc.h, l + 1, 1, false},
      {"free below the block's LSN", &free1.h, l, 1, false},
      {"free above it", &free1.h, l + 2, 1, true},
      {"growth at the block's LSN", &grow.h, l + 2, 1, false},
      {"growth above it", &grow.h, l + 3, 1, true},
      {"absent space", &absent.h, l + 9, 1, false},
      {"byte past the bitmap", &past.h, l + 9, 0, false},
      {"block past the bitmap", &init_past.h, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.rec->lsn = c.lsn;
    std::string before = head();
    EXPECT_EQ(redo_applier(c.rec->type)(c.rec), c.result);
    std::string after = head();
    // The compared bytes include the LSN, so a skipped record that merely raised it would show up
    // as a change.
    EXPECT_EQ(after != before, c.changes);
    if (c.changes) {
      EXPECT_EQ(at<uint64_t>(after, 0), c.lsn);
    }
  }
  std::string img = head();
  // The end state combines the last changes applied: byte 1 from the free, both counts from the
  // growth. The table in memory must follow the block.
  EXPECT_EQ(static_cast<uint8_t>(img[BMP_BITS + 1]), 0x0E);
  EXPECT_EQ(at<int32_t>(img, BMP_UNIT_NUM), 40);
  EXPECT_EQ(at<int32_t>(img, BMP_FREE_NUM), 9);
  EXPECT_EQ(ts->bmp_tab[0].unit_num, 40u);
}

TEST_F(Spaces, CreationErrors) {
  make_space("DATA1", DATA_SPACE, 64);
  char a[] = "/DATA/A.DBF", b[] = "/DATA/B.DBF";
  struct Case {
    const char* what;
    // A TFile lists path, maximum, initial size and step, and a maximum of -1 means unlimited.
    // Blocks are numbered through the files in order, so a file that may grow has to be the last
    // one.
    TFile files[2];
    int n;
    int kind;
    const char* name;
    int err;
  } cases[] = {
      {"name taken", {{a, -1, 64 * QV_MB, 0}}, 1, DATA_SPACE, "DATA1", 49},
      {"growable file not last", {{a, -1, 64 * QV_MB, 0}, {b, -1, 64 * QV_MB, 0}}, 2, DATA_SPACE, "X", 337},
      {"maximum below initial", {{a, 64 * QV_MB, 128 * QV_MB, 0}}, 1, DATA_SPACE, "X", 919},
      {"parent folder component", {{const_cast<char*>("/DATA/../A.DBF"), -1, 64 * QV_MB, 0}}, 1, DATA_SPACE, "X", 336},
  };
  for (Case& c : cases) {
    EXPECT_EQ(raised([&] { create_tablespace(c.name, c.files, c.n, c.kind); }), c.err) << c.what;
    EXPECT_NE(access("QHOME/DATA/A.DBF", F_OK), 0) << c.what << ": no file left";
  }
  int saved = data_space_num;
  // The counter is set to its limit instead of making that many spaces. It is put back before the
  // next check, which would otherwise run into this error instead of its own.
  data_space_num = 32;
  TFile f{a, -1, 64 * QV_MB, 0};
  EXPECT_EQ(raised([&] { create_tablespace("X", &f, 1, DATA_SPACE); }), 1149);
  data_space_num = saved;
  saved = all_space_num;
  // The same shortcut for the limit on space ids.
  all_space_num = 1023;
  EXPECT_EQ(raised([&] { create_tablespace("X", &f, 1, DATA_SPACE); }), 286);
  all_space_num = saved;
  // While a system backup runs no space and no file is added.
  hold_space_changes(true);
  EXPECT_EQ(raised([&] { create_tablespace("X", &f, 1, DATA_SPACE); }), 1178);
  EXPECT_EQ(raised([&] { add_space_file("DATA1", &f); }), 1178);
  // Until this call, every creation would end in 1178 whatever its arguments.
  hold_space_changes(false);
  EXPECT_NE(access("QHOME/DATA/A.DBF", F_OK), 0);

  // The space exists but has no file of this path, which gives an error of its own.
  TFile bad{const_cast<char*>("/DATA/NONE.DBF"), -1, 0, 0};
  EXPECT_EQ(raised([&] { chg_space_file_attr("DATA1", &bad); }), 342);
}

TEST_F(Spaces, FailedCreationRemovesOnlyItsOwnFiles) {
  std::ofstream("QHOME/DATA/B.DBF") << "someone else's";
  // The target does not exist, so access() would report this name as missing although the link is
  // there. The check at the end therefore uses lstat(), which looks at the link itself.
  symlink("/nonexistent/target", "QHOME/DATA/C.DBF");
  char a[] = "/DATA/A.DBF", b[] = "/DATA/B.DBF", c[] = "/DATA/C.DBF";
  // A.DBF comes first and has already been made when the existing B.DBF stops the call, so there
  // is something to undo. Its maximum equals its size because only the last file may be growable.
  TFile existing[2] = {{a, 64 * QV_MB, 64 * QV_MB, 0}, {b, -1, 64 * QV_MB, 0}};
  EXPECT_EQ(raised([&] { create_tablespace("X", existing, 2, DATA_SPACE); }), 41);
  EXPECT_NE(access("QHOME/DATA/A.DBF", F_OK), 0) << "created by the call: removed";
  EXPECT_EQ(qvtest::read_file("QHOME/DATA/B.DBF"), "someone else's");
  TFile link{c, -1, 64 * QV_MB, 0};
  EXPECT_NE(raised([&] { create_tablespace("Y", &link, 1, DATA_SPACE); }), 0);
  struct stat st;
  EXPECT_EQ(lstat("QHOME/DATA/C.DBF", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link is never followed nor removed";
}

// Only the last file of a space may have its size settings changed; naming the first of two gives
// 341.
TEST_F(Spaces, NonLastFileCannotBeResized) {
  char a[] = "/DATA/A.DBF", b[] = "/DATA/B.DBF";
  TFile files[2] = {{a, 64 * QV_MB, 64 * QV_MB, 0}, {b, -1, 64 * QV_MB, 0}};
  create_tablespace("DATA1", files, 2, DATA_SPACE);
  EXPECT_EQ(raised([&] { chg_space_file_attr("DATA1", &files[0]); }), 341);
}

TEST_F(Spaces, GrownTemporarySpaceIsCutBackAndAllFreeAfterReopen) {
  all_space_num = 258;
  Tablespace* tmp = make_space("TEMP1", TEMP_SPACE, 64);
  int space = tmp->space_id;
  // Taking a chunk makes the space grow from 8 chunks to 16, so the reopening has something to cut
  // back.
  ASSERT_EQ(alloc_chunk(1, space), 1);
  EXPECT_EQ(tmp->chunk_num, 16);
  // The list has to be saved before the spaces are closed, because the opening works from the
  // control file.
  save_ctl_all();
  close_all_space();
  open_all_tablespace();
  Tablespace* again = all_spaces[258];
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->kind, static_cast<uint32_t>(TEMP_SPACE));
  // The fixture sets the default temporary size to 64 MB, which is 8 chunks. With chunk 0 reserved
  // 7 are free, so the chunk taken before the close is free again.
  EXPECT_EQ(again->chunk_num, 8);
  EXPECT_EQ(again->free_chunk_num, 7);
  struct stat st;
  ASSERT_EQ(stat("QHOME/TEMP/TEMP1.DBF", &st), 0);
  EXPECT_EQ(st.st_size, 64 * QV_MB);
}

// Chunks of more blocks than the bitmap table counts (as 4 KB blocks give
// with 8 MB chunks, or larger chunks) keep the table in bounds; a data or
// temporary space under 8 chunks is refused at creation, and a temporary
// space is never cut below that when it is opened again.
TEST_F(Spaces, LargeChunksKeepTheBitmapTableAndSmallSpacesAreRefused) {
  // The members take the current values when the object is made, so it has to stand before the
  // globals are changed. The destructor puts them back even if an ASSERT leaves the test early.
  struct Restore {
    int32_t chunk = g_chunk_size, temp_mb = g_def_temp_space_size;
    ~Restore() { g_chunk_size = chunk, g_def_temp_space_size = temp_mb; }
  } restore;
  const int table = static_cast<int>(std::size(Tablespace{}.bmp_tab));
  // A chunk now has twice as many blocks as the table has entries, so block number `table` still
  // lies inside chunk 0 but has no entry. The checks below work with 16 MB chunks: 128 MB gives 8
  // of them.
  g_chunk_size = 2 * table * g_blk_size;
  all_space_num = 258;
  char a[] = "/DATA/A.DBF", t[] = "/TEMP/T.DBF";
  // 64 MB is only 4 chunks of 16 MB, below the minimum of 8. Growable and fixed data files are
  // refused alike, so the chance to grow later does not help.
  struct Case {
    TFile file;
    int kind;
  } small[] = {
      {{a, -1, 64 * QV_MB, 64 * QV_MB}, DATA_SPACE},
      {{a, 64 * QV_MB, 64 * QV_MB, 64 * QV_MB}, DATA_SPACE},
      {{t, -1, 64 * QV_MB, 64 * QV_MB}, TEMP_SPACE},
  };
  for (Case& c : small) {
    EXPECT_EQ(raised([&] { create_tablespace("X", &c.file, 1, c.kind); }), 335) << c.file.path;
    EXPECT_NE(access("QHOME/DATA/A.DBF", F_OK), 0) << "no file left";
    EXPECT_NE(access("QHOME/TEMP/T.DBF", F_OK), 0) << "no file left";
    EXPECT_EQ(find_tablespace("X"), nullptr);
  }
  Tablespace* ts = make_space("DATA1", DATA_SPACE, 128);
  EXPECT_EQ(ts->chunk_num, 8);
  EXPECT_EQ(ts->free_chunk_num, 7);
  int space = ts->space_id;
  EXPECT_EQ(alloc_chunk(0, space), 1);
  // The 64 MB step adds 64 / 16 = 4 chunks to the 8.
  EXPECT_EQ(ts->chunk_num, 12) << "grown by one 64 MB step first";
  free_chunk(ts->space_id, 1);
  // Each table entry covers 8 * (g_blk_size - BMP_BITS) chunks, so this is the first chunk number
  // that no entry covers. The free count of 11, which is 12 less chunk 0, shows that the call
  // changed nothing.
  free_chunk(ts->space_id, 8 * (g_blk_size - BMP_BITS) * table);  // past every bitmap block: ignored
  check_space_bitmaps(ts);
  EXPECT_EQ(ts->free_chunk_num, 11);
  XInitBmpBlk past{{XT_INIT_BMP_BLK, 0, 0, 0}, ts->space_id, table, 0};
  // An LSN this high rules out a skip because the block had already seen the record; the refusal
  // has to come from the block number.
  past.h.lsn = 1u << 30;
  EXPECT_EQ(redo_applier(XT_INIT_BMP_BLK)(&past.h), 0) << "a block of chunk 0 past the table";

  Tablespace* tmp = make_space("TEMP1", TEMP_SPACE, 128);
  EXPECT_EQ(tmp->chunk_num, 8);
  // 1 MB is less than a single chunk, so on opening the 8-chunk minimum must win over the
  // configured size.
  g_def_temp_space_size = 1;
  save_ctl_all();
  close_all_space();
  open_all_tablespace();
  Tablespace* again = find_tablespace("TEMP1");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->chunk_num, 8);
  EXPECT_EQ(again->free_chunk_num, 7);
  struct stat st;
  ASSERT_EQ(stat("QHOME/TEMP/TEMP1.DBF", &st), 0);
  EXPECT_EQ(st.st_size, 8 * int64_t{g_chunk_size});
  space = again->space_id;
  // The space must still be usable after the cut, not merely have the right counts.
  EXPECT_EQ(alloc_chunk(1, space), 1);
}

}  // namespace

// The list of a tablespace statement: gone once the statement ends; a list
// a killed statement left makes the next start remove the files it names
// that the control file does not list, and only those.
TEST_F(Spaces, LeftSpaceListRemovesOnlyUnlistedFiles) {
  all_space_num = 258;
  make_space("LSYS1", LSYS_SPACE, 64, 64);
  char a[] = "/DATA/A.DBF";
  TFile f{a, 64 * QV_MB, 64 * QV_MB, 0};
  create_tablespace("X", &f, 1, DATA_SPACE);
  EXPECT_FALSE(space_files_left()) << "a finished statement leaves no list";
  ASSERT_EQ(access("QHOME/DATA/A.DBF", F_OK), 0);

  std::ofstream("QHOME/DATA/B.DBF") << "made, never listed";
  std::ofstream("QHOME/DATA/C.DBF") << "not named by the list";
  // The list names OS paths as the mapping gives them.
  auto os = [](const char* db) {
    char* p = db_path_to_os_path(db);
    std::string s = p ? p : "";
    if (p) mc_free(p);
    return s;
  };
  // Written by hand, one path per line, to stand for what a killed statement leaves. The temporary
  // stream is closed at the end of this statement, so the list is in the file before the next call
  // looks for it.
  std::ofstream(os("/CATA/SPACE.LST")) << os("/DATA/A.DBF") << "\n" << os("/DATA/B.DBF") << "\n";
  ASSERT_TRUE(space_files_left());
  // A.DBF belongs to space X, which the control file lists, so only B.DBF is removed. The list
  // itself has to go too, or the next start would work through it again.
  settle_space_files();
  EXPECT_FALSE(space_files_left());
  EXPECT_EQ(access("QHOME/DATA/A.DBF", F_OK), 0) << "listed in the control file: kept";
  EXPECT_NE(access("QHOME/DATA/B.DBF", F_OK), 0) << "not listed: removed";
  EXPECT_EQ(access("QHOME/DATA/C.DBF", F_OK), 0) << "not on the list: untouched";
}
