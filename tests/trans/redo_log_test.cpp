// The redo log over real files in a temporary directory: framing across
// buffer and file ends and the wrap, reading both ways, groups, commit and
// flush waits, write failures, archiving and opening.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_id_gen.h"
#include "catalog/cata_obj.h"
#include "server/list.h"
#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/bitmap_page.h"
#include "storage/btree_page.h"
#include "storage/btree_undo.h"
#include "storage/ftlet_page.h"
#include "storage/gstore_redo.h"
#include "storage/heap_redo.h"
#include "storage/iot_page.h"
#include "storage/lob_redo.h"
#include "storage/io_fault.h"
#include "storage/ov_redo.h"
#include "storage/rtlet.h"
#include "storage/space_redo.h"
#include "storage/space.h"
#include "storage/store.h"
#include "storage/store_redo.h"
#include "storage/wal.h"
#include "tests/support/runtime.h"
#include "tests/support/cells.h"
#include "tests/support/test_dir.h"
#include "tests/support/trans_env.h"
#include "tests/support/watchdog.h"
#include "trans/redo_item.h"
#include "trans/commit.h"
#include "trans/redo_log.h"
#include "trans/redo_types.h"
#include "trans/undo_log.h"
#include "trans/undo_space.h"

namespace {

constexpr uint64_t MB = 1 << 20;

using cells::raised;

// A registered frame: position, record length, and the seed of its bytes.
struct Frame {
  uint64_t pos;
  uint32_t len;
  uint8_t seed;
};

class RedoLog : public ::testing::Test {
 protected:
  void SetUp() override { close_redo_log(); }
  void TearDown() override {
    io_fault_clear();
    close_redo_log();
    g_redofile_flag = 0;
    g_redo_write_through = true;
    start_shared_redo();
  }

  void start(int arch_mode = 0, bool through = false, int file_mb = 1) {
    redo_ = dir_ / "REDO";
    arch_ = dir_ / "ARCH";
    mkdir(redo_.c_str(), 0770);
    mkdir(arch_.c_str(), 0770);
    g_redo_dir = qvtest::mount_dir(redo_);
    g_arch_dir = qvtest::mount_dir(arch_);
    g_def_redo_file_size = file_mb;
    g_log_archive_mode = arch_mode;
    g_redo_write_through = through;
    g_redofile_flag = through ? O_DSYNC : 0;
    g_exit_when_redo_err = false;
    create_redo_log();
  }

  // Registers a record of len bytes (type 5, no action) filled from seed.
  Frame put(uint32_t len, uint8_t seed) {
    std::vector<uint8_t> rec(len);
    for (uint32_t i = 0; i < len; ++i) rec[i] = static_cast<uint8_t>(seed + i * 7);
    int16_t type = 5;
    memcpy(rec.data(), &type, 2);
    Frame f{0, len, seed};
    f.pos = reg_redo_item(rec.data(), len);
    return f;
  }
  // Registers fillers so that the next frame starts at target.
  void pad_to(uint64_t target) {
    while (xlog_put_pos < target) {
      uint64_t gap = target - xlog_put_pos;
      uint32_t len = gap > 60004 + 24 ? 60000 : static_cast<uint32_t>(gap - 4);
      if (gap < 24) FAIL() << "gap " << gap << " too small for a frame";
      frames_.push_back(put(len, static_cast<uint8_t>(frames_.size())));
    }
  }
  // The record read at f matches what was registered, stamp included.
  static void expect_record(const XData* x, const Frame& f) {
    ASSERT_NE(x, nullptr) << "frame at " << f.pos << " len " << f.len;
    ASSERT_EQ(x->length, f.len) << "frame at " << f.pos;
    uint32_t stamp;
    memcpy(&stamp, x->bytes + 4, 4);
    EXPECT_EQ(stamp, xpos_stamp(f.pos));
    for (uint32_t i = 8; i < f.len; ++i)
      if (x->bytes[i] != static_cast<uint8_t>(f.seed + i * 7)) {
        ADD_FAILURE() << "byte " << i << " of frame at " << f.pos;
        return;
      }
  }
  std::string file(const char* name) const { return redo_ + "/" + name; }
  // The write that reaches a third of the next `total` bytes registered
  // fails (once; the log stays failed).
  void fail_write_at_third_of(uint64_t total) {
    uint64_t first = xlog_put_pos;
    int64_t block = static_cast<int64_t>((first + total / 3) / g_blk_size) + 1;
    ASSERT_LT(static_cast<uint64_t>(block) * g_blk_size, first + total * 2 / 3);
    io_fault_add({IO_WRITE, FAULT_EIO, -1, nullptr, block, 1});
  }

  ThdScope thd_;
  qvtest::TempDir dir_;
  std::string redo_, arch_;
  std::vector<Frame> frames_;
};

// The commit record of ctl is in the redo file fd at its position.
bool commit_in_file(int fd, const TransCtl* ctl) {
  uint8_t rec[40];
  uint64_t id = 0;
  return xlog_wrt_pos.load() >= ctl->last_xpos &&
         pread(fd, rec, 40, static_cast<off_t>(ctl->last_xpos - 42)) == 40 && rec[0] == 80 &&
         (memcpy(&id, rec + 32, 8), id == ctl->id);
}

// Both write modes; the first writes transfer only part of their bytes, so
// the writer's gathered writes must resume where the file system stopped.
TEST_F(RedoLog, FramesReadBackBothWaysAcrossBufferEndsFileEndsAndTheWrap) {
  for (bool through : {false, true}) {
    SCOPED_TRACE(through ? "write-through" : "sync per cycle");
    frames_.clear();
    start(0, through);
    io_fault_add({IO_WRITE, FAULT_SHORT, -1, nullptr, -1, 3});
    struct Case {
      const char* what;
      uint64_t start;
      uint32_t len;
    };
    const Case cases[] = {
        {"leading length split over two buffers", XBUFF_SIZE - 1, 100},
        {"trailing length ends at the buffer end", 2 * XBUFF_SIZE - 4 - 200, 200},
        {"trailing length split over two buffers", 3 * XBUFF_SIZE - 3 - 300, 300},
        {"record cut by a buffer end", 4 * XBUFF_SIZE - 1000, 5000},
        {"frame crossing the end of REDO1.LOG", MB - 1000, 5000},
        {"frame crossing the end of REDO2.LOG into REDO1.LOG", 2 * MB - 3000, 65535},
    };
    for (const Case& c : cases) {
      pad_to(c.start);
      frames_.push_back(put(c.len, static_cast<uint8_t>(frames_.size())));
      ASSERT_EQ(frames_.back().pos, c.start) << c.what;
    }
    frames_.push_back(put(40, 99));  // the first frame after the wrap
    uint64_t end = xlog_put_pos;
    flush_redo_log(0);
    ASSERT_EQ(xlog_wrt_pos.load(), end);

    // Frames that started before end - 2 MB were overwritten by the wrap.
    auto check_all = [&](const char* from) {
      SCOPED_TRACE(from);
      uint64_t pos = end;
      for (size_t i = frames_.size(); i-- > 0;) {
        XData* x = read_xdata(-1, pos);
        if (frames_[i].pos < end - 2 * MB) {
          EXPECT_EQ(x, nullptr) << "overwritten frame at " << frames_[i].pos << " read back";
          break;
        }
        expect_record(x, frames_[i]);
        EXPECT_EQ(pos, frames_[i].pos);
        mc_free(x);
      }
      size_t first = 0;
      while (frames_[first].pos < end - 2 * MB) ++first;
      pos = frames_[first].pos;
      for (size_t i = first; i < frames_.size(); ++i) {
        XData* x = read_xdata(1, pos);
        expect_record(x, frames_[i]);
        if (x) mc_free(x);
      }
      EXPECT_EQ(pos, end);
      EXPECT_EQ(read_xdata(1, pos), nullptr) << "bytes of the previous pass read as a record";
    };
    check_all("from the buffers");
    close_redo_log();
    open_redo_log(end);  // an empty pool: every buffer comes from the files
    check_all("from the files");
    io_fault_clear();
    close_redo_log();
  }
}

TEST_F(RedoLog, GroupsAreContiguousWithMatchingHeadAndTail) {
  start();
  uint8_t a[20] = {12}, b[24] = {45}, c[42] = {42};
  uint16_t extra = 10;
  memcpy(c + 24, &extra, 2);  // type 42: 32 + u16 at 24
  List* members = lappend(lappend(lappend(nullptr, a), b), c);
  uint64_t before = xlog_put_pos;
  uint64_t head = reg_xgroup(members);
  ASSERT_EQ(head, before);
  const uint32_t total = (20 + 4) + (24 + 4) + (42 + 4);
  EXPECT_EQ(xlog_put_pos - before, 56 + total);

  uint64_t pos = head;
  XData* h = read_xdata(1, pos);
  ASSERT_NE(h, nullptr);
  uint64_t members_start = pos;
  for (uint32_t want : {20u, 24u, 42u}) {
    XData* m = read_xdata(1, pos);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->length, want);
  }
  EXPECT_EQ(pos - members_start, total);
  XData* t = read_xdata(1, pos);
  ASSERT_NE(t, nullptr);
  int16_t htype, ttype;
  uint32_t hid, tid;
  int32_t htotal, ttotal;
  memcpy(&htype, h->bytes, 2);
  memcpy(&ttype, t->bytes, 2);
  memcpy(&hid, h->bytes + 16, 4);
  memcpy(&tid, t->bytes + 16, 4);
  memcpy(&htotal, h->bytes + 20, 4);
  memcpy(&ttotal, t->bytes + 20, 4);
  EXPECT_EQ(htype, 83);
  EXPECT_EQ(ttype, 84);
  EXPECT_EQ(hid, tid);
  EXPECT_EQ(htotal, static_cast<int32_t>(total));
  EXPECT_EQ(ttotal, htotal);
  EXPECT_GT(reg_xgroup(members), head) << "a second group follows";
  pos = xlog_put_pos;
  XData* t2 = read_xdata(-1, pos);
  ASSERT_NE(t2, nullptr);
  memcpy(&tid, t2->bytes + 16, 4);
  EXPECT_EQ(tid, hid + 1) << "group ids increase by one";

  uint8_t unknown[30] = {55};  // R-tree records travel alone
  before = xlog_put_pos;
  EXPECT_EQ(reg_xgroup(lappend(lappend(nullptr, a), unknown)), 0u);
  EXPECT_EQ(xlog_put_pos.load(), before) << "nothing of a refused group is registered";
  close_redo_log();
  EXPECT_EQ(reg_xgroup(members), 0u) << "writer stopped";
  EXPECT_EQ(xlog_put_pos.load(), before);
}

// A group is one reservation; one larger than the whole buffer pool still
// registers (the writer writes its first members while the rest wait for
// buffers) and reads back whole, in the write-through mode too.
TEST_F(RedoLog, AGroupLargerThanTheBufferPoolRegistersWhole) {
  for (bool through : {false, true}) {
    SCOPED_TRACE(through ? "write-through" : "sync per cycle");
    start(0, through, 8);
    constexpr int kMembers = 3 * MB / 24;  // 20-byte members
    std::vector<std::array<uint64_t, 3>> recs(kMembers);  // aligned 20-byte records
    List* members = nullptr;
    for (int i = 0; i < kMembers; ++i) {
      uint8_t* r = reinterpret_cast<uint8_t*>(recs[i].data());
      int16_t type = 12;
      memcpy(r, &type, 2);
      memcpy(r + 8, &i, 4);
      members = lappend(members, r);
    }
    uint64_t head = reg_xgroup(members);
    uint64_t end = xlog_put_pos;
    ASSERT_EQ(end - head, 56u + 24u * kMembers);
    flush_redo_log(0);
    close_redo_log();
    open_redo_log(end);
    uint64_t pos = head;
    XData* h = read_xdata(1, pos);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < kMembers; ++i) {
      XData* m = read_xdata(1, pos);
      ASSERT_NE(m, nullptr) << "member " << i;
      int n;
      memcpy(&n, m->bytes + 8, 4);
      ASSERT_EQ(n, i);
      mc_free(m);
    }
    XData* t = read_xdata(1, pos);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(memcmp(h->bytes + 16, t->bytes + 16, 8), 0) << "head and tail agree on id and total";
    EXPECT_EQ(pos, end);
    mc_free(h);
    mc_free(t);
    close_redo_log();
  }
}

TEST(RedoItem, GroupMemberSizesFollowTypeAndBody) {
  struct Case {
    int16_t type;
    int off1, off2;  // u16 fields set to 100 and 7 (-1: none)
    uint32_t want;
  };
  const Case cases[] = {
      {6, -1, -1, 160},  {7, -1, -1, 304},  {14, -1, -1, 176}, {12, -1, -1, 20},  {15, -1, -1, 256},
      {41, 20, 22, 135}, {72, 24, -1, 132}, {75, -1, -1, 28},  {66, 22, 24, 139}, {47, 28, 30, 143},
      {45, -1, -1, 24},  {5, -1, -1, 0},    {55, -1, -1, 0},   {80, -1, -1, 0},
  };
  for (const Case& c : cases) {
    uint8_t rec[64] = {};
    memcpy(rec, &c.type, 2);
    uint16_t v1 = 100, v2 = 7;
    if (c.off1 >= 0) memcpy(rec + c.off1, &v1, 2);
    if (c.off2 >= 0) memcpy(rec + c.off2, &v2, 2);
    EXPECT_EQ(get_xsize(reinterpret_cast<XItem*>(rec)), c.want) << "type " << c.type;
  }
  // Type 63 sums two u32 fields modulo 65536.
  uint8_t rec[32] = {63};
  uint32_t a = 70000, b = 1000;
  memcpy(rec + 20, &a, 4);
  memcpy(rec + 24, &b, 4);
  EXPECT_EQ(get_xsize(reinterpret_cast<XItem*>(rec)), (32u + a + b) % 65536);
}

// A record of type `type` with the layout R: every byte patterned so that a
// field read from the wrong offset shows, then `body` more patterned bytes;
// `set` fills the fields that give the body's length.
template <class R>
std::vector<uint8_t> record(int type, uint32_t body = 0, void (*set)(R*, uint32_t) = nullptr) {
  std::vector<uint8_t> rec(sizeof(R) + body);
  for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 13 + type);
  R* r = reinterpret_cast<R*>(rec.data());
  int16_t t = static_cast<int16_t>(type);
  memcpy(rec.data(), &t, 2);
  if (set) set(r, body);
  return rec;
}
// Part-update bodies: two entries (column 1, 3 bytes; column 2, NULL), the
// bytes, and the zero tail.
template <class R>
void two_entries(R* r, uint32_t) {
  r->count = 2;
  uint8_t* e = reinterpret_cast<uint8_t*>(r + 1);
  int16_t f[4] = {1, 3, 2, -1};
  memcpy(e, f, sizeof f);
}
constexpr uint32_t kEntriesBody = 8 + 3;
// The key tail of index-organised undo items: one key type, a 5-byte key row.
constexpr uint32_t kIotTail = IOT_UNDO_TAIL_MIN + 1;
void set_iot_tail(uint8_t* t) {
  t[4] = 1;
  uint16_t len = 5;
  memcpy(t + 6, &len, 2);
}
template <class R>
void iot_tail(R* r, uint32_t) {
  set_iot_tail(reinterpret_cast<uint8_t*>(r + 1));
}

// Every type this program logs, written through its layout, framed by the
// redo log and read back: the table's size rule gives the framed length and
// every byte but the stamp comes back as written.
TEST_F(RedoLog, EveryLoggedRecordTypeRoundTripsThroughTheTypeTable) {
  ASSERT_EQ(bad_redo_type(), nullptr);
  start();
  struct Case {
    const char* what;
    std::vector<uint8_t> rec;
  };
  const Case cases[] = {
      {"init bitmap", record<XInitBmpBlk>(XT_INIT_BMP_BLK)},
      {"alloc chunk", record<XAllocChunk>(XT_ALLOC_CHUNK)},
      {"free chunk", record<XFreeChunk>(XT_FREE_CHUNK)},
      {"append chunk", record<XAppendChunk>(XT_APPEND_CHUNK)},
      {"append space", record<XAppendSpace>(XT_APPEND_SPACE)},
      {"gstore created", record<XItem>(XT_CRE_GSTORE, 2 * sizeof(GStore))},
      {"gstore appended", record<XItem>(XT_APPEND_GSTORE, 4 * sizeof(GStore))},
      {"gstore saved", record<XItem>(XT_SAVE_GSTORE, sizeof(GStore))},
      {"two gstores saved", record<XItem>(XT_SAVE_GSTORE2, 2 * sizeof(GStore))},
      {"store created", record<XItem>(XT_CRE_STORE, 2 * sizeof(Store))},
      {"store emptied", record<XZeroStore>(XT_ZERO_STORE)},
      {"store record", record<XItem>(XT_STORE_INFO1, sizeof(Store))},
      {"two store records", record<XItem>(XT_STORE_INFO2, 2 * sizeof(Store))},
      {"three store records", record<XItem>(XT_STORE_INFO3, 3 * sizeof(Store))},
      {"store counters", record<XStoreLsn>(XT_STORE_LSN)},
      {"heap block", record<XNewHeapBlk>(XT_NEW_HEAP_BLK)},
      {"block link 0", record<XBlkLink>(XT_BLK_LINK0)},
      {"block link", record<XBlkLink>(XT_BLK_LINK)},
      {"insert", record<XTup>(XT_INSERT, 40 + XTUP_TRAILER, [](XTup* r, uint32_t) { r->len = 40; })},
      {"replace", record<XTup>(XT_REPLACE_TUP, 1 + XTUP_TRAILER, [](XTup* r, uint32_t) { r->len = 1; })},
      {"part update", record<XPartUpdate>(XT_PART_UPDATE, kEntriesBody + XPART_UPDATE_TRAILER,
                                          two_entries<XPartUpdate>)},
      {"delete mark", record<XHeapMark>(XT_HEAP_MKDEL)},
      {"mark cleared", record<XHeapMark>(XT_HEAP_UNDEL)},
      {"sequence value", record<XSeqVal>(XT_SET_SEQ_VAL)},
      {"vacuum", record<XVacuumBlk>(XT_VACUUM_BLK)},
      {"piece inserted", record<XPiece>(XT_INSERT_OV, 300 + XPIECE_TRAILER, [](XPiece* r, uint32_t) { r->len = 300; })},
      {"piece replaced", record<XPiece>(XT_REPLACE_OV, 8 + XPIECE_TRAILER, [](XPiece* r, uint32_t) { r->len = 8; })},
      {"overflow chunk", record<XInitOvStore>(XT_INIT_OV_STORE)},
      {"overflow block out", record<XAppendOv>(XT_APPEND_OV)},
      {"piece deleted", record<XDelOv>(XT_DEL_OV)},
      {"overflow block back", record<XFreeOvBlk>(XT_FREE_OV_BLK)},
      {"lob bitmap", record<XInitLobBmp>(XT_INIT_LOB_BMP)},
      {"lob index page", record<XInitLobMeta>(XT_INIT_LOB_META)},
      {"lob bitmap byte", record<XAllocLob>(XT_ALLOC_LOB)},
      {"lob control", record<XLobCtl>(XT_SET_LOB_CTL)},
      {"lob index entries", record<XLobIdx>(XT_SET_LOB_IDX, 3 * 8, [](XLobIdx* r, uint32_t) { r->count = 3; })},
      {"lob data", record<XLobData>(XT_LOB_DATA, 33, [](XLobData* r, uint32_t n) { r->len = int16_t(n); })},
      {"row count", record<XSetRowNum>(XT_SET_ROW_NUM)},
      {"begin", record<XTransBegin>(XT_TRANS_BEGIN)},
      {"commit", record<XCommit>(XT_COMMIT)},
      {"group head", record<XGroupMark>(XT_GROUP_HEAD)},
      {"group tail", record<XGroupMark>(XT_GROUP_TAIL)},
      {"undo head taken", record<XAllocUndoHead>(XT_ALLOC_UNDO_HEAD)},
      {"undo head freed", record<XFreeUndoHead>(XT_FREE_UNDO_HEAD)},
      {"undo head set", record<XSetUndoHead>(XT_SET_UNDO_HEAD)},
      {"undo head cleared", record<XResetUndoHead>(XT_RESET_UNDO_HEAD)},
      {"undo units added", record<XAppendUnit>(XT_APPEND_UNIT)},
      {"undo unit taken", record<XAllocUndoUnit>(XT_ALLOC_UNDO_UNIT)},
      {"undo unit freed", record<XFreeUndoUnit>(XT_FREE_UNDO_UNIT)},
      {"undo unit cut", record<XTruncUndoUnit>(XT_TRUNC_UNDO_UNIT)},
      {"undo block link", record<XUndoBlkLink>(XT_UNDO_BLK_LINK)},
      {"undo data", record<XUndoData>(XT_UNDO_DATA, 77, [](XUndoData* r, uint32_t n) { r->len = uint16_t(n); })},
      {"command begins", record<UndoItem>(UT_CMD_BEGIN)},
      {"savepoint", record<UndoItem>(UT_SAVEPOINT)},
      {"gstores created", record<UNewGStos>(UT_NEW_GSTOS)},
      {"undo insert", record<UHeapInsert>(UT_HEAP_INSERT)},
      {"undo replace", record<UHeapReplace>(UT_HEAP_REPLACE, 25 + UHEAP_REPLACE_TRAILER,
                                            [](UHeapReplace* r, uint32_t) { r->len = 25; })},
      {"undo part update", record<UPartUpdate>(UT_PART_UPDATE, kEntriesBody + UPART_UPDATE_TRAILER,
                                               two_entries<UPartUpdate>)},
      {"undo delete", record<UHeapDel>(UT_HEAP_DEL)},
      {"block copied", record<XBlkCopy>(XT_COPY_BLK, static_cast<uint32_t>(g_blk_size) + XBLK_COPY_TRAILER)},
      {"B-tree created", record<XBtInit>(XT_BTLET_INIT)},
      {"B-tree root", record<XBtRoot>(XT_BTLET_ROOT, 16, [](XBtRoot* r, uint32_t) { r->len1 = r->len2 = 6; })},
      {"B-tree key inserted", record<XBtInsert>(XT_BTLET_INSERT, 18, [](XBtInsert* r, uint32_t) { r->len = 12; })},
      {"B-tree split, first half", record<XBtSplit1>(XT_BTLET_SPLIT1)},
      {"B-tree split, second half", record<XBtSplit2>(XT_BTLET_SPLIT2, 38, [](XBtSplit2* r, uint32_t) {
         r->n1 = 24;
         r->n2 = 8;
       })},
      {"B-tree key deleted", record<XBtDel>(XT_BTLET_DEL)},
      {"B-tree entry marked gone", record<XBtSetPos>(XT_BTLET_SET_POS)},
      {"IOT created", record<XIotInit>(XT_IOT_INIT)},
      {"IOT root", record<XMovedRoot>(XT_IOT_NEW_ROOT, 20, [](XMovedRoot* r, uint32_t) {
         r->len1 = 6;
         r->len2 = 10;
       })},
      {"IOT row inserted", record<XBtInsert>(XT_IOT_INSERT, 48, [](XBtInsert* r, uint32_t) { r->len = 42; })},
      {"IOT split, cut", record<XBtSplit1>(XT_IOT_SPLIT_CUT)},
      {"IOT split, page", record<XBtSplit2>(XT_IOT_SPLIT_PAGE, 38, [](XBtSplit2* r, uint32_t) {
         r->n1 = 24;
         r->n2 = 8;
       })},
      {"IOT row delete-marked", record<XIotMkDel>(XT_IOT_MARK_DEL)},
      {"IOT row deleted", record<XIotSlot>(XT_IOT_DEL)},
      {"IOT row mark cleared", record<XIotSlot>(XT_IOT_UNDEL)},
      {"IOT row updated", record<XBtInsert>(XT_IOT_UPDATE, 50, [](XBtInsert* r, uint32_t) { r->len = 44; })},
      {"undo IOT insert", record<UndoIotInsert>(UT_IOT_INSERT, kIotTail + 5, iot_tail<UndoIotInsert>)},
      {"undo IOT update", record<UndoIotUpdate>(UT_IOT_UPDATE, 36 + kIotTail + 5,
                                                [](UndoIotUpdate* r, uint32_t) {
                                                  r->len = 30;
                                                  set_iot_tail(reinterpret_cast<uint8_t*>(r) + 90);
                                                })},
      {"undo IOT delete", record<UndoIotDel>(UT_IOT_DEL, kIotTail + 5, iot_tail<UndoIotDel>)},
      {"bitmap index created", record<XBmpInit>(XT_BMP_INIT)},
      {"bitmap index root", record<XBmpRoot>(XT_BMP_ROOT, 32, [](XBmpRoot* r, uint32_t) { r->len1 = r->len2 = 14; })},
      {"bitmap index key", record<XBmpInsert>(XT_BMPLET_INSERT, 26, [](XBmpInsert* r, uint32_t) { r->len = 20; })},
      {"bitmap split, first half", record<XBmpSplit1>(XT_BMPLET_SPLIT1)},
      {"bitmap split, second half", record<XBmpSplit2>(XT_BMPLET_SPLIT2, 38, [](XBmpSplit2* r, uint32_t) {
         r->n1 = 24;
         r->n2 = 8;
       })},
      {"bitmap bit set", record<XBmpBit>(XT_BMP_SET_BIT)},
      {"bitmap bit cleared", record<XBmpBit>(XT_BMP_CLR_BIT)},
      {"R-tree created", record<XRtInit>(XT_RTREE_INIT)},
      {"R-tree root", record<XRtRoot>(XT_RTREE_ROOT)},
      {"R-tree bound", record<XRtBound>(XT_RTREE_SET_BOUND)},
      {"R-tree parent entry", record<XRtNLInsert>(XT_RTREE_PROW_INSERT)},
      {"R-tree entry inserted", record<XRtInsert>(XT_RTREE_INSERT)},
      {"R-tree split", record<XRtSplit>(XT_RTREE_SPLIT, 64, [](XRtSplit* r, uint32_t) { r->n = 64; })},
      {"R-tree entry deleted", record<XRtDel>(XT_RTREE_DEL)},
      {"full-text tablet created", record<XFtInit>(XT_FT_NEW_INIT)},
      {"full-text root", record<XFtRoot>(XT_FT_ROOT, 30, [](XFtRoot* r, uint32_t) {
         r->len1 = 14;
         r->len2 = 12;
       })},
      {"full-text entry", record<XFtInsert>(XT_FT_INSERT_ROW, 18, [](XFtInsert* r, uint32_t) { r->len = 14; })},
      {"full-text split, first half", record<XFtSplit1>(XT_FTLET_SPLIT1)},
      {"full-text split, second half", record<XFtSplit2>(XT_FTLET_SPLIT2, 38, [](XFtSplit2* r, uint32_t) {
         r->n1 = 24;
         r->n2 = 8;
       })},
      {"full-text item appended", record<XFtItem>(XT_FT_APPEND_ITEM)},
      {"full-text item inserted", record<XFtItem>(XT_FT_INSERT_ITEM)},
      {"full-text item deleted", record<XFtDelItem>(XT_FTLET_DEL_ITEM)},
      {"undo index entry inserted", record<UBtIdxEntry>(UT_BTIDX_INSERT, 13, [](UBtIdxEntry* r, uint32_t) {
         r->n = 1;
         r->len = 12;
       })},
      {"undo index entry removed", record<UBtIdxEntry>(UT_BTIDX_DEL, 13, [](UBtIdxEntry* r, uint32_t) {
         r->n = 1;
         r->len = 12;
       })},
      {"undo bitmap bit set", record<UBtIdxEntry>(UT_BMPIDX_INSERT, 21, [](UBtIdxEntry* r, uint32_t) {
         r->n = 1;
         r->len = 20;
       })},
      {"undo bitmap bit cleared", record<UBtIdxEntry>(UT_BMPIDX_DEL, 21, [](UBtIdxEntry* r, uint32_t) {
         r->n = 1;
         r->len = 20;
       })},
      {"undo full-text item inserted", record<UFtIdxEntry>(UT_FTIDX_INSERT, 7, [](UFtIdxEntry* r, uint32_t) {
         r->len = 7;
       })},
      {"undo full-text item removed", record<UFtIdxEntry>(UT_FTIDX_DEL, 5, [](UFtIdxEntry* r, uint32_t) {
         r->len = 5;
       })},
      {"undo R-tree entry inserted", record<URtIdxEntry>(UT_RTIDX_INSERT)},
      {"record id", record<XRecID>(XT_REC_ID)},
      {"undo object opened", record<UndoOpenObj>(UT_OPEN_OBJ)},
      {"undo lob control", record<UndoLobCtl>(UT_LOB_CTL)},
      {"undo lob data", record<UndoLobData>(UT_LOB_DATA, 21, [](UndoLobData* r, uint32_t n) { r->len = int16_t(n); })},
  };
  std::vector<int> covered;
  for (const Case& c : cases) {
    int16_t type;
    memcpy(&type, c.rec.data(), 2);
    covered.push_back(type);
    const RedoType* t = redo_type(type);
    ASSERT_NE(t, nullptr) << c.what;
    ASSERT_NE(t->size, nullptr) << t->name;
    bool replayed = t->kind == RedoReplay::ROUTINE || t->kind == RedoReplay::REGISTERED;
    EXPECT_EQ(replayed, redo_applier(type) != nullptr) << t->name;
    std::vector<uint8_t> w = c.rec;
    uint64_t pos = reg_redo_item(w.data(), static_cast<uint32_t>(w.size()));
    XData* x = read_xdata(1, pos);
    ASSERT_NE(x, nullptr) << t->name;
    std::vector<uint64_t> aligned((x->length + 7) / 8);
    memcpy(aligned.data(), x->bytes, x->length);
    const XItem* back = reinterpret_cast<const XItem*>(aligned.data());
    EXPECT_EQ(x->length, c.rec.size()) << t->name;
    EXPECT_EQ(t->size(back), x->length) << t->name << ": size rule and layout disagree";
    EXPECT_EQ(memcmp(x->bytes, c.rec.data(), 4), 0) << t->name;
    EXPECT_EQ(memcmp(x->bytes + 8, c.rec.data() + 8, c.rec.size() - 8), 0) << t->name;
    if (t->in_group) {
      EXPECT_EQ(get_xsize(back), x->length) << t->name;
    }
    mc_free(x);
  }
  // A type this program logs must have a case here.
  int n;
  const RedoType* all = redo_types(n);
  for (int i = 0; i < n; ++i)
    if (all[i].kind != RedoReplay::NOT_BUILT && all[i].size) {
      EXPECT_NE(std::find(covered.begin(), covered.end(), all[i].type), covered.end()) << all[i].name;
    }
}

// More threads registering records several buffers long than a small pool
// holds never stall: a registration whose buffer another thread made while
// it waited to make it goes on, as the maker may itself wait for the writer
// to free a buffer that only that registration's copy lets it write.
TEST_F(RedoLog, ManyThreadsOfLongRecordsThroughASmallPoolNeverStall) {
  struct PoolSize {
    int saved = g_xlog_buff_mem;
    PoolSize() { g_xlog_buff_mem = 1; }  // 32 buffers
    ~PoolSize() { g_xlog_buff_mem = saved; }
  } pool;
  start(0, false, 8);
  qvtest::Watchdog watchdog("registration stalled");
  std::vector<std::thread> ts;
  for (int t = 0; t < 24; t++)
    ts.emplace_back([this, t] {
      ThdScope thd;
      for (int i = 0; i < 100; i++) put(30000 + (t * 997 + i * 131) % 10000, static_cast<uint8_t>(t));
    });
  for (auto& t : ts) t.join();
  watchdog.disarm();
  flush_redo_log(0);
  EXPECT_EQ(xlog_wrt_pos.load(), xlog_put_pos.load());
  close_redo_log();
}

// Commits that wait return only when their record is in the file; flush(0)
// covers everything registered. Slowed writes make waits overlap; many fast
// committers, some not waiting (the writer thread then flushes beside them),
// race the hand-over of the write from one committer to the next.
TEST_F(RedoLog, CommitAndFlushReturnOnlyOnceTheBytesAreInTheFile) {
  struct Case {
    bool through;
    int threads;
    int commits;
    int delay_ms;  // per write, 0 for none
    bool some_async;
  };
  const Case cases[] = {
      {false, 8, 5, 5, false},
      {true, 8, 5, 5, false},
      {false, 32, 40, 0, true},
      {true, 32, 40, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.through ? "write-through" : "sync per cycle") << ", " << c.threads
                                    << " threads");
    start(0, c.through);
    if (c.delay_ms) io_fault_add({IO_WRITE, FAULT_DELAY, -1, nullptr, -1, -1, c.delay_ms});
    int fd = open(file("REDO1.LOG").c_str(), O_RDONLY);
    std::vector<std::thread> ts;
    std::atomic<int> bad{0}, left_posts{0};
    for (int i = 0; i < c.threads; ++i)
      ts.push_back(server_thread([&, i](ThdScope& s) {
        TransCtl* ctl = s.trans();
        ctl->id = 1000 + i;
        ctl->root_id = ctl->id;
        for (int k = 0; k < c.commits; ++k) {
          if (c.some_async && (i + k) % 3 == 0) {
            xlog_reg_trans_commit(ctl, false);
            continue;
          }
          uint64_t before = xlog_put_pos;
          xlog_reg_trans_commit(ctl, true);
          // Each wake's post is taken by its wait: one left over would end
          // the thread's next wait elsewhere (a buffer latch) ungranted.
          int posts = 0;
          sem_getvalue(&s.thd()->wait_sema, &posts);
          if (posts != 0) left_posts++;
          uint64_t end = ctl->last_xpos;
          if (xlog_wrt_pos.load() < end) bad++;
          // The 40-byte record ends 2 bytes before the frame end.
          uint8_t rec[40];
          if (pread(fd, rec, 40, static_cast<off_t>(end - 42)) != 40) bad++;
          uint64_t id;
          memcpy(&id, rec + 32, 8);
          if (rec[0] != 80 || id != ctl->id || end <= before) bad++;
        }
      }));
    for (auto& t : ts) t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(left_posts.load(), 0) << "semaphore posts left after commit waits";
    put(500, 1);
    uint64_t end = xlog_put_pos;
    flush_redo_log(0);
    EXPECT_GE(xlog_wrt_pos.load(), end);
    flush_redo_log(1);  // already written: returns at once
    close(fd);
    io_fault_clear();
    close_redo_log();
  }
}

// Committers that meet a long write in flight sleep until a flusher wakes
// them (covered, or handed the next write) instead of polling: over the
// whole wait each leaves the processor a few times only, and each commit is
// in the file when acknowledged.
TEST_F(RedoLog, CommittersWaitingOnAnotherWriteSleepUntilWoken) {
  constexpr int kThreads = 5;
  start(0, true);
  io_fault_add({IO_WRITE, FAULT_DELAY, -1, nullptr, -1, -1, 150});
  int fd = open(file("REDO1.LOG").c_str(), O_RDONLY);
  std::atomic<int> bad{0};
  std::atomic<long> most_switches{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i) {
    ts.push_back(server_thread([&, i](ThdScope& s) {
      TransCtl* ctl = s.trans();
      ctl->id = ctl->root_id = 5000 + i;
      rusage before{}, after{};
      getrusage(RUSAGE_THREAD, &before);
      xlog_reg_trans_commit(ctl, true);
      getrusage(RUSAGE_THREAD, &after);
      if (!commit_in_file(fd, ctl)) bad++;
      long n = after.ru_nvcsw - before.ru_nvcsw;
      for (long m = most_switches.load(); n > m && !most_switches.compare_exchange_weak(m, n);) {
      }
    }));
    // The first commit's write is in flight when the others come.
    if (i == 0) usleep(30000);
  }
  for (auto& t : ts) t.join();
  close(fd);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_LE(most_switches.load(), 12) << "a waiter polled the write position";
  io_fault_clear();
  close_redo_log();
}

// The writer's timed cycles leave the log to committers that are writing,
// yet bytes that nobody flushes reach the file on the writer's own within a
// few cycles, also right after a run of commits.
TEST_F(RedoLog, RecordsNobodyFlushesAreWrittenByTheWriterAlone) {
  for (bool through : {false, true}) {
    SCOPED_TRACE(through ? "write-through" : "sync per cycle");
    start(0, through);
    std::thread committer = server_thread([](ThdScope& s) {
      TransCtl* ctl = s.trans();
      ctl->id = ctl->root_id = 77;
      for (int k = 0; k < 200; ++k) xlog_reg_trans_commit(ctl, true);
    });
    committer.join();
    Frame f = put(300, 9);
    uint64_t end = f.pos + f.len + 4;
    for (int i = 0; i < 500 && xlog_wrt_pos.load() < end; ++i) usleep(10000);
    EXPECT_GE(xlog_wrt_pos.load(), end) << "the writer left registered bytes unwritten";
    close_redo_log();
  }
}

// Many committers poll and sleep on one another's writes when one write
// fails midway: each commit returns with its record in the file or raises
// 855, none hangs, and once a failure was reported nothing succeeds. With
// slow writes the waits outlast the polling and the committers sleep, so
// the failure also reaches sleepers and the thread handed the next write.
TEST_F(RedoLog, CommittersMeetingAFailedWriteEachEndWrittenOrFailed) {
  constexpr int kThreads = 32, kCommits = 50;
  struct Case {
    bool through;
    int delay_ms;  // per write, 0 for none
  };
  for (const Case& c : {Case{false, 0}, Case{true, 0}, Case{true, 3}}) {
    SCOPED_TRACE(testing::Message() << (c.through ? "write-through" : "sync per cycle") << ", delay " << c.delay_ms);
    start(0, c.through);
    // A first commit allocates the pages ahead, so the failing write is one
    // of the committers' own.
    xlog_reg_trans_commit(thd_.trans(), true);
    fail_write_at_third_of(uint64_t{kThreads} * kCommits * 44);
    if (c.delay_ms) io_fault_add({IO_WRITE, FAULT_DELAY, -1, nullptr, -1, -1, c.delay_ms});
    int fd = open(file("REDO1.LOG").c_str(), O_RDONLY);
    std::atomic<int> ok{0}, failed{0}, bad{0};
    std::atomic<bool> failure_seen{false};
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
      ts.push_back(server_thread([&, i](ThdScope& s) {
        TransCtl* ctl = s.trans();
        ctl->id = ctl->root_id = 3000 + i;
        for (int k = 0; k < kCommits; ++k) {
          bool after_failure = failure_seen.load();
          int e = raised([&] { xlog_reg_trans_commit(ctl, true); });
          if (e == 855) {
            failure_seen = true;
            failed++;
            continue;
          }
          if (e != 0 || after_failure || !commit_in_file(fd, ctl))
            bad++;
          else
            ok++;
        }
      }));
    for (auto& t : ts) t.join();
    close(fd);
    EXPECT_EQ(bad.load(), 0) << "a commit acknowledged unwritten, after the failure, or with another error";
    EXPECT_GT(ok.load(), 0);
    EXPECT_GT(failed.load(), 0);
    EXPECT_EQ(ok.load() + failed.load(), kThreads * kCommits);
    io_fault_clear();
    close_redo_log();
  }
}

// Flushers gather the committers a write released before writing again.
// Committers come back at different paces (straight away, shortly, past the
// gathering's bounds) beside registrants that never wait, with fast and slow
// writes and a write failing part-way: every acknowledged commit is in the
// file when acknowledged, none hangs, nothing succeeds once a failure was
// reported, and the stream reads back whole, each frame at the position its
// registration returned.
TEST_F(RedoLog, GatheredCommittersAreWrittenAtEveryPace) {
  constexpr int kThreads = 24, kCommits = 40, kRecords = 120;
  const int pace_us[4] = {0, 0, 20, 400};  // thread i % 4; 3 registers instead
  // Mostly small records, now and then a longer one that may span buffers:
  // copies then run long beside the gathered writes.
  auto rec_len = [](int k) { return k % 6 == 0 ? 3000u + 17u * k : 100u; };
  struct Case {
    int delay_ms;  // per write, 0 for none
    bool fail;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{1, true}}) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay_ms << (c.fail ? ", a write fails" : ""));
    start(0, true, 8);
    xlog_reg_trans_commit(thd_.trans(), true);  // allocates the pages ahead (see above)
    uint64_t first = xlog_put_pos;
    if (c.fail) {
      uint64_t total = uint64_t{kThreads} / 4 * 3 * kCommits * 44;
      for (int k = 0; k < kRecords; ++k) total += uint64_t{kThreads} / 4 * (rec_len(k) + 4);
      fail_write_at_third_of(total);
    }
    if (c.delay_ms) io_fault_add({IO_WRITE, FAULT_DELAY, -1, nullptr, -1, -1, c.delay_ms});
    int fd = open(file("REDO1.LOG").c_str(), O_RDONLY);
    std::atomic<int> ok{0}, failed{0}, bad{0};
    std::atomic<bool> failure_seen{false};
    std::vector<std::vector<Frame>> regs(kThreads);
    std::vector<std::vector<uint64_t>> commits(kThreads);
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
      ts.push_back(server_thread([&, i](ThdScope& s) {
        if (i % 4 == 3) {
          for (int k = 0; k < kRecords; ++k) regs[i].push_back(put(rec_len(k), static_cast<uint8_t>(i * 31 + k)));
          return;
        }
        TransCtl* ctl = s.trans();
        ctl->id = ctl->root_id = 4000 + i;
        for (int k = 0; k < kCommits; ++k) {
          if (pace_us[i % 4]) usleep(pace_us[i % 4]);
          bool after_failure = failure_seen.load();
          int e = raised([&] { xlog_reg_trans_commit(ctl, true); });
          commits[i].push_back(ctl->last_xpos - 44);
          if (e == 855) {
            failure_seen = true;
            failed++;
            continue;
          }
          int posts = 0;
          sem_getvalue(&s.thd()->wait_sema, &posts);
          if (e != 0 || after_failure || posts != 0 || !commit_in_file(fd, ctl))
            bad++;
          else
            ok++;
        }
      }));
    for (auto& t : ts) t.join();
    close(fd);
    EXPECT_EQ(bad.load(), 0) << "a commit acknowledged unwritten, after the failure, with a post left, or another error";
    EXPECT_EQ(ok.load() + failed.load(), kThreads / 4 * 3 * kCommits);
    if (c.fail) {
      EXPECT_GT(ok.load(), 0);
      EXPECT_GT(failed.load(), 0);
      io_fault_clear();
      close_redo_log();
      continue;
    }
    EXPECT_EQ(failed.load(), 0);
    uint64_t end = xlog_put_pos;
    flush_redo_log(0);
    ASSERT_GE(xlog_wrt_pos.load(), end);
    io_fault_clear();
    // Read back from the files: registrants' frames and commits tile the
    // stream.
    close_redo_log();
    open_redo_log(end);
    std::vector<std::pair<uint64_t, int>> all;  // position, thread
    for (int i = 0; i < kThreads; ++i) {
      for (const Frame& f : regs[i]) all.emplace_back(f.pos, i);
      for (uint64_t at : commits[i]) all.emplace_back(at, i);
    }
    std::sort(all.begin(), all.end());
    std::vector<size_t> next_reg(kThreads, 0);
    uint64_t pos = first;
    for (auto [at, i] : all) {
      ASSERT_EQ(at, pos) << "frames tile the stream";
      XData* x = read_xdata(1, pos);
      ASSERT_NE(x, nullptr) << "frame at " << at;
      if (i % 4 == 3) {
        expect_record(x, regs[i][next_reg[i]++]);
      } else {
        uint64_t id;
        memcpy(&id, x->bytes + 32, 8);
        EXPECT_EQ(x->bytes[0], 80);
        EXPECT_EQ(id, 4000u + i);
      }
      mc_free(x);
    }
    EXPECT_EQ(pos, end);
    close_redo_log();
  }
}

// Threads register records of many sizes, groups, several records in one
// reservation, and commits at once while the writer writes; the stream is
// more than the buffer pool holds, so registrations also wait for buffers
// the writer frees. Every acknowledged commit is in the file when
// acknowledged, and the log read back from the files holds every frame
// intact at the position its registration returned, each group and each
// reservation contiguous, the frames tiling the stream in reservation order.
TEST_F(RedoLog, ConcurrentRegistrationsLandIntactInReservationOrder) {
  constexpr int kThreads = 8, kRounds = 300;
  struct Reg {
    uint64_t pos;
    uint32_t len;  // framed length of all it registered
    int kind;      // 0 record, 1 group, 2 commit, 3 records in one reservation
    int frames;
    int thread, round;
  };
  for (bool through : {false, true}) {
    SCOPED_TRACE(through ? "write-through" : "sync per cycle");
    start(0, through, 8);
    uint64_t first = xlog_put_pos;
    int fd = open(file("REDO1.LOG").c_str(), O_RDONLY);
    std::vector<std::vector<Reg>> regs(kThreads);
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
      ts.push_back(server_thread([&, i](ThdScope& s) {
        TransCtl* ctl = s.trans();
        ctl->id = 2000 + i;
        ctl->root_id = ctl->id;
        std::vector<uint8_t> rec;
        for (int k = 0; k < kRounds; ++k) {
          uint8_t seed = static_cast<uint8_t>(i * 31 + k);
          Reg r{0, 0, 0, 1, i, k};
          if (k % 7 == 3) {
            alignas(8) uint8_t m[2][24];  // 20-byte records, aligned
            for (auto& x : m) {
              for (int b = 0; b < 24; ++b) x[b] = static_cast<uint8_t>(seed + b * 7);
              int16_t type = 12;
              memcpy(x, &type, 2);
            }
            r.kind = 1;
            r.frames = 4;
            r.pos = reg_xgroup(lappend(lappend(nullptr, m[0]), m[1]));
            r.len = 2 * 28 + 2 * 24;
          } else if (k % 5 == 0) {
            r.kind = 2;
            xlog_reg_trans_commit(ctl, true);
            r.len = 44;
            r.pos = ctl->last_xpos - r.len;
            uint8_t on_disk[40];
            uint64_t id;
            if (xlog_wrt_pos.load() < ctl->last_xpos ||
                pread(fd, on_disk, 40, static_cast<off_t>(r.pos + 2)) != 40 || on_disk[0] != 80 ||
                (memcpy(&id, on_disk + 32, 8), id != ctl->id))
              bad++;
          } else if (k % 3 == 1) {
            // A row's undo record and row record, now and then a third
            // that spans buffers.
            int n = k % 29 == 1 ? 3 : 2;
            uint32_t lens[3] = {124, static_cast<uint32_t>(40 + (k * 13 + i) % 300), 30000u + 101 * i};
            std::vector<uint8_t> bufs[3];
            void* recs[3];
            uint64_t at[3];
            for (int f = 0; f < n; ++f) {
              bufs[f].resize(lens[f]);
              for (uint32_t b = 0; b < lens[f]; ++b) bufs[f][b] = static_cast<uint8_t>(seed + b * 7);
              int16_t type = 5;
              memcpy(bufs[f].data(), &type, 2);
              recs[f] = bufs[f].data();
            }
            xlog_reg_items(recs, lens, n, at);
            r.kind = 3;
            r.frames = n;
            r.pos = at[0];
            for (int f = 0; f < n; ++f) {
              if (at[f] != r.pos + r.len) bad++;
              r.len += lens[f] + 4;
            }
          } else {
            // Mostly small rows, now and then one that spans buffers.
            uint32_t len = k % 23 == 0 ? 40000 + 997 * i : 16 + (k * 37 + i * 101) % 600;
            rec.resize(len);
            for (uint32_t b = 0; b < len; ++b) rec[b] = static_cast<uint8_t>(seed + b * 7);
            int16_t type = 5;
            memcpy(rec.data(), &type, 2);
            r.pos = reg_redo_item(rec.data(), len);
            r.len = len + 4;
          }
          if (!regs[i].empty() && r.pos <= regs[i].back().pos) bad++;
          regs[i].push_back(r);
        }
      }));
    for (auto& t : ts) t.join();
    close(fd);
    EXPECT_EQ(bad.load(), 0)
        << "commits acknowledged before they were in the file, positions going back, or a reservation's records apart";
    uint64_t end = xlog_put_pos;
    flush_redo_log(0);
    ASSERT_GE(xlog_wrt_pos.load(), end);
    ASSERT_GT(end - first, 2 * MB) << "more than the test pool holds";

    // Read back from the files, not the buffers.
    close_redo_log();
    open_redo_log(end);
    std::vector<Reg> all;
    for (auto& v : regs) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end(), [](const Reg& a, const Reg& b) { return a.pos < b.pos; });
    uint64_t pos = first;
    for (const Reg& r : all) {
      ASSERT_EQ(r.pos, pos) << "frames tile the stream: thread " << r.thread << " round " << r.round;
      uint8_t seed = static_cast<uint8_t>(r.thread * 31 + r.round);
      for (int f = 0; f < r.frames; ++f) {
        uint64_t at = pos;
        XData* x = read_xdata(1, pos);
        ASSERT_NE(x, nullptr) << "frame at " << at;
        int16_t type;
        memcpy(&type, x->bytes, 2);
        bool member = r.kind == 1 && f > 0 && f < 3;
        if (r.kind == 0 || r.kind == 3 || member) {
          EXPECT_EQ(type, member ? 12 : 5);
          for (uint32_t b = 8; b < x->length; ++b)
            if (x->bytes[b] != static_cast<uint8_t>(seed + b * 7)) {
              ADD_FAILURE() << "byte " << b << " of frame at " << at;
              break;
            }
        } else if (r.kind == 1) {
          EXPECT_EQ(type, f == 0 ? 83 : 84) << "group head and tail";
        } else {
          uint64_t id;
          memcpy(&id, x->bytes + 32, 8);
          EXPECT_EQ(type, 80);
          EXPECT_EQ(id, 2000u + r.thread);
        }
        mc_free(x);
      }
      ASSERT_EQ(pos - r.pos, r.len);
    }
    EXPECT_EQ(pos, end);
    close_redo_log();
  }
}

// A reader follows registration closely: each frame it reads while threads
// still register and commit (every read waits for the copies below it) is
// whole, each thread's records come in its own order, the frames tile the
// stream, and the files then hold the same bytes as the reader saw.
TEST_F(RedoLog, AReaderFollowingRegistrationSeesEveryFrameWhole) {
  constexpr int kThreads = 6, kRounds = 400;
  start(0, true, 8);
  const uint64_t first = xlog_put_pos;
  std::atomic<int> running{kThreads};
  std::atomic<int> bad{0}, registered{0};
  std::vector<std::thread> ts;
  // Bytes 8-11 of a record: its thread; 12-15: its round; then a pattern.
  auto fill = [](std::vector<uint8_t>& rec, uint32_t len, int thread, int round) {
    rec.assign(len, 0);
    int16_t type = 5;
    memcpy(rec.data(), &type, 2);
    memcpy(rec.data() + 8, &thread, 4);
    memcpy(rec.data() + 12, &round, 4);
    for (uint32_t b = 16; b < len; ++b) rec[b] = static_cast<uint8_t>(thread * 31 + round + b * 7);
  };
  for (int i = 0; i < kThreads; ++i)
    ts.push_back(server_thread([&, i](ThdScope& s) {
      TransCtl* ctl = s.trans();
      ctl->id = ctl->root_id = 3000 + i;
      std::vector<uint8_t> a, b;
      for (int k = 0; k < kRounds; ++k) {
        uint32_t len = k % 37 == 5 ? 33000 + 101 * i : 16 + (k * 53 + i * 17) % 400;
        fill(a, len, i, 2 * k);
        if (k % 10 == 9) {
          xlog_reg_trans_commit(ctl, true);
        } else if (k % 3 == 0) {
          fill(b, 16 + (k + i) % 200, i, 2 * k + 1);
          void* recs[2] = {a.data(), b.data()};
          uint32_t lens[2] = {len, static_cast<uint32_t>(b.size())};
          uint64_t at[2];
          xlog_reg_items(recs, lens, 2, at);
          registered++;
        } else {
          reg_redo_item(a.data(), len);
        }
        registered++;
      }
      running--;
    }));
  uint64_t seen_hash = 1469598103934665603ull;
  auto hash = [](uint64_t h, const XData* x) {
    for (uint32_t b = 0; b < x->length; ++b) h = (h ^ x->bytes[b]) * 1099511628211ull;
    return h;
  };
  int frames = 0;
  uint64_t end = 0;
  std::thread reader = server_thread([&](ThdScope&) {
    std::vector<int> last(kThreads, -1);
    uint64_t pos = first;
    for (;;) {
      bool done = running.load() == 0;
      uint64_t put = xlog_put_pos.load();
      if (pos == put) {
        if (done) break;
        sched_yield();
        continue;
      }
      uint64_t at = pos;
      XData* x = read_xdata(1, pos);
      if (!x) {
        ADD_FAILURE() << "no whole frame at " << at;
        bad++;
        return;
      }
      seen_hash = hash(seen_hash, x);
      ++frames;
      int16_t type;
      memcpy(&type, x->bytes, 2);
      if (type == 5) {
        int thread, round;
        memcpy(&thread, x->bytes + 8, 4);
        memcpy(&round, x->bytes + 12, 4);
        bool ok = thread >= 0 && thread < kThreads && round > last[thread];
        for (uint32_t b = 16; ok && b < x->length; ++b)
          ok = x->bytes[b] == static_cast<uint8_t>(thread * 31 + round + b * 7);
        if (!ok) {
          ADD_FAILURE() << "frame at " << at << " of thread " << thread << " round " << round;
          bad++;
        } else {
          last[thread] = round;
        }
      } else if (type != 80) {
        ADD_FAILURE() << "type " << type << " at " << at;
        bad++;
      }
      mc_free(x);
    }
    end = pos;
  });
  for (auto& t : ts) t.join();
  reader.join();
  ASSERT_EQ(bad.load(), 0);
  EXPECT_EQ(end, xlog_put_pos.load()) << "the frames tile the stream to its end";
  EXPECT_EQ(frames, registered.load());

  // The same bytes from the files.
  flush_redo_log(0);
  close_redo_log();
  open_redo_log(end);
  uint64_t file_hash = 1469598103934665603ull;
  for (uint64_t pos = first; pos < end;) {
    XData* x = read_xdata(1, pos);
    ASSERT_NE(x, nullptr) << "frame at " << pos << " in the files";
    file_hash = hash(file_hash, x);
    mc_free(x);
  }
  EXPECT_EQ(file_hash, seen_hash);
  close_redo_log();
}

// A failed write or sync fails the waiting commit and every later wait, and
// the write position never passes bytes that did not reach the disk.
TEST_F(RedoLog, WriteAndSyncFailuresFailTheWaitersAndStay) {
  struct Case {
    const char* what;
    IoOp op;
    IoFaultKind kind;
    bool through;
  };
  // Written through, the second commit rewrites the page the first one
  // allocated: where rewrites skip the file's own sync, the device's cache
  // is flushed apart, and a failed flush fails the commit like a failed
  // synchronous write.
  const Case cases[] = {
      {"write EIO", IO_WRITE, FAULT_EIO, false},
      {"write ENOSPC", IO_WRITE, FAULT_ENOSPC, false},
      {"sync EIO", IO_SYNC, FAULT_EIO, false},
      {"write-through rewrite EIO", IO_WRITE, FAULT_EIO, true},
      {"write-through flush EIO", IO_SYNC, FAULT_EIO, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(0, c.through);
    TransCtl* ctl = thd_.trans();
    xlog_reg_trans_commit(ctl, true);
    if (c.through && c.op == IO_SYNC && !redo_rewrites_skip_sync(0)) {
      close_redo_log();  // this file system syncs every write itself
      continue;
    }
    uint64_t written = xlog_wrt_pos;
    io_fault_add({c.op, c.kind, -1, nullptr, -1, 1});
    EXPECT_EQ(raised([&] { xlog_reg_trans_commit(ctl, true); }), 855);
    EXPECT_EQ(xlog_wrt_pos.load(), written);
    io_fault_clear();
    EXPECT_EQ(raised([&] { xlog_reg_trans_commit(ctl, true); }), 855) << "the failure stays";
    EXPECT_EQ(raised([] { flush_redo_log(0); }), 855);
    EXPECT_EQ(xlog_wrt_pos.load(), written);
    close_redo_log();
  }
}

// Written through into a new file, the first commit's synchronous write
// takes zero pages ahead along, so that the commits after it rewrite pages
// the file holds instead of each new page costing a synchronous write (and
// a write of the file's block map); the frames read back whole from the
// files.
std::map<int, int> writes_by_fd;
void count_write_by_fd(int fd, off_t) { writes_by_fd[fd]++; }

TEST_F(RedoLog, ThroughWrittenCommitsIntoANewFileRewriteAllocatedPages) {
  start(0, true);
  if (!redo_rewrites_skip_sync(0)) GTEST_SKIP() << "this file system syncs every write itself";
  writes_by_fd.clear();
  io_write_observer = count_write_by_fd;
  struct ObserverOff {
    ~ObserverOff() { io_write_observer = nullptr; }
  } observer_off;
  TransCtl* ctl = thd_.trans();
  std::vector<Frame> frames;
  const uint64_t first = xlog_put_pos;
  for (int i = 0; i < 200; ++i) {  // about 15 pages
    frames.push_back(put(250, static_cast<uint8_t>(i)));
    xlog_reg_trans_commit(ctl, true);
  }
  io_write_observer = nullptr;
  std::vector<int> counts;
  for (auto& [fd, n] : writes_by_fd) counts.push_back(n);
  std::sort(counts.begin(), counts.end());
  ASSERT_EQ(counts.size(), 2u) << "the file's own descriptor and the rewrite descriptor";
  EXPECT_LE(counts[0], 2) << "synchronous writes into new pages";
  EXPECT_GE(counts[1], 198) << "rewrites";

  uint64_t end = xlog_put_pos;
  close_redo_log();
  open_redo_log(end);
  uint64_t pos = first;
  for (const Frame& f : frames) {
    while (pos < f.pos) {
      XData* x = read_xdata(1, pos);  // the commit records between
      ASSERT_NE(x, nullptr);
      mc_free(x);
    }
    XData* x = read_xdata(1, pos);
    expect_record(x, f);
    if (x) mc_free(x);
  }
}

// Writes that reach the system once the log has failed.
std::atomic<int> writes_after_failure{0};
void count_write_after_failure(int, off_t) {
  if (xlog_io_err.load()) writes_after_failure++;
}

// A write fails while threads register records longer than a buffer, record
// pairs, groups and commits, together many times the pool (2 MB in the test
// programs), and a reader reads their recent records meanwhile. With the
// server kept running every registration returns, where it once waited for
// good for a buffer the failed writer never freed. The failure stays:
// commits and flushes fail, the write position never moves and nothing more
// reaches the files, and the barrier stays down. What was given up reads as
// the end of the log, what the pool still holds reads whole.
TEST_F(RedoLog, RegistrationGoesOnAfterAFailedWriteAndNothingMoreIsWritten) {
  constexpr int kThreads = 8, kRounds = 100;
  start(0, false, 8);
  const uint64_t fail_by = xlog_put_pos + 2 * MB + g_blk_size;  // the failing write starts below
  fail_write_at_third_of(6 * MB);
  writes_after_failure = 0;
  io_write_observer = count_write_after_failure;
  struct ObserverOff {
    ~ObserverOff() { io_write_observer = nullptr; }
  } observer_off;
  qvtest::Watchdog watchdog("registration stalled after the failed write");
  std::vector<std::vector<Frame>> longs(kThreads);
  std::mutex latest_lock;
  std::vector<Frame> latest;  // guarded by latest_lock: the long records in registration order
  std::atomic<int> failed_commits{0}, other_errors{0}, running{kThreads};
  std::vector<std::thread> ts;
  for (int i = 0; i < kThreads; ++i)
    ts.push_back(server_thread([&, i](ThdScope& s) {
      TransCtl* ctl = s.trans();
      ctl->id = ctl->root_id = 5000 + i;
      for (int k = 0; k < kRounds; ++k) {
        Frame f = put(30000 + (i * 997 + k * 131) % 10000, static_cast<uint8_t>(i * 31 + k));
        longs[i].push_back(f);
        {
          std::lock_guard<std::mutex> g(latest_lock);
          latest.push_back(f);
        }
        alignas(8) uint8_t m[2][24] = {};
        for (auto& x : m) {
          int16_t type = 12;
          memcpy(x, &type, 2);
        }
        if (k % 4 == 0) {
          reg_xgroup(lappend(lappend(nullptr, m[0]), m[1]));
        } else if (k % 4 == 1) {
          void* recs[2] = {m[0], m[1]};
          uint32_t lens[2] = {20, 20};
          uint64_t at[2];
          xlog_reg_items(recs, lens, 2, at);
        } else if (k % 4 == 2) {
          int e = raised([&] { xlog_reg_trans_commit(ctl, true); });
          if (e == 855)
            failed_commits++;
          else if (e != 0)
            other_errors++;
        }
      }
      running--;
    }));
  std::atomic<int> reads{0};
  std::thread reader = server_thread([&](ThdScope&) {
    for (size_t r = 0; running.load() > 0; ++r) {
      Frame f{};
      {
        std::lock_guard<std::mutex> g(latest_lock);
        if (latest.empty()) continue;
        f = latest[latest.size() - 1 - std::min(latest.size() - 1, r % 100)];
      }
      uint64_t pos = f.pos;
      XData* x = read_xdata(1, pos);
      if (!x) continue;
      expect_record(x, f);
      mc_free(x);
      reads++;
    }
  });
  for (auto& t : ts) t.join();
  reader.join();
  watchdog.disarm();

  ASSERT_NE(xlog_io_err.load(), 0) << "the write did not fail";
  EXPECT_EQ(other_errors.load(), 0);
  EXPECT_GT(failed_commits.load(), 0);
  EXPECT_GT(reads.load(), 0);
  uint64_t written = xlog_wrt_pos;
  EXPECT_LE(written, fail_by) << "the write position passed the failed write";
  EXPECT_GT(xlog_put_pos.load() - written, 10 * MB) << "registered after the failure";
  EXPECT_EQ(raised([] { flush_redo_log(0); }), 855);
  EXPECT_EQ(xlog_wrt_pos.load(), written);
  EXPECT_EQ(writes_after_failure.load(), 0);
  EXPECT_EQ(xlog_barriar.load(), 0) << "the barrier waits for a checkpoint that cannot come";

  // Past the write position: the oldest records were given up, the newest
  // are still in the pool; none reads other than it was registered.
  std::vector<Frame> after;
  for (auto& v : longs)
    for (const Frame& f : v)
      if (f.pos >= written) after.push_back(f);
  std::sort(after.begin(), after.end(), [](const Frame& a, const Frame& b) { return a.pos < b.pos; });
  ASSERT_FALSE(after.empty());
  for (size_t n = 0; n < after.size(); ++n) {
    uint64_t pos = after[n].pos;
    XData* x = read_xdata(1, pos);
    if (n == 0) {
      EXPECT_EQ(x, nullptr) << "a given-up record read back";
    }
    if (n + 1 == after.size()) {
      EXPECT_NE(x, nullptr) << "the newest record is gone";
    }
    if (x) {
      expect_record(x, after[n]);
      mc_free(x);
    }
  }
  close_redo_log();
}

// The same registrations and flushes leave the same file bytes whichever way
// the files are written: synced per cycle, written through (page-rounded,
// directly from the pool where the file system takes it), or written through
// until the mode changes mid-run, when the direct transfers refuse the
// unaligned writes that follow and the files go on through the page cache.
TEST_F(RedoLog, EveryWriteModeLeavesTheSameFileBytes) {
  struct Case {
    const char* what;
    bool through;
    bool switch_midway;
  };
  const Case cases[] = {
      {"sync per cycle", false, false},
      {"write-through", true, false},
      {"write-through, then sync per cycle", true, true},
  };
  std::vector<uint8_t> want[2];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(0, c.through);
    TransCtl* ctl = thd_.trans();
    ctl->id = ctl->root_id = 77;
    for (int i = 0; xlog_put_pos < 3 * MB / 2; ++i) {
      put(16 + (i * 389) % 3000, static_cast<uint8_t>(i));
      if (i % 7 == 0) {
        ASSERT_EQ(raised([&] { xlog_reg_trans_commit(ctl, true); }), 0) << "commit " << i;
      }
      if (c.switch_midway && i == 200) {
        g_redo_write_through = false;
        ASSERT_EQ(raised([&] { flush_redo_log(0); }), 0) << "the first unaligned write";
      }
    }
    uint64_t end = xlog_put_pos;
    flush_redo_log(0);
    ASSERT_GE(xlog_wrt_pos.load(), end);
    close_redo_log();
    for (int f = 0; f < 2; ++f) {
      std::vector<uint8_t> bytes(MB);
      int fd = open(file(f ? "REDO2.LOG" : "REDO1.LOG").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pread(fd, bytes.data(), MB, 0), static_cast<ssize_t>(MB));
      close(fd);
      if (want[f].empty()) {
        want[f] = std::move(bytes);
      } else {
        auto diff = std::mismatch(bytes.begin(), bytes.end(), want[f].begin());
        EXPECT_TRUE(diff.first == bytes.end()) << "REDO" << f + 1 << ".LOG differs at " << diff.first - bytes.begin();
      }
    }
  }
}

TEST_F(RedoLog, WriteFailureEndsTheServerWhenSoConfigured) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  start();
  EXPECT_EXIT(
      {
        g_exit_when_redo_err = true;
        io_fault_add({IO_WRITE, FAULT_EIO, -1, nullptr, -1, -1});
        xlog_reg_trans_commit(thd_.trans(), true);
      },
      ::testing::ExitedWithCode(3), "");
}

// Archives by copy and by rename, of files written through the page cache
// or directly.
TEST_F(RedoLog, FilledFilesAreArchivedAndReadBackFromTheArchive) {
  struct Case {
    int mode;
    bool through;
  };
  for (const Case& c : {Case{1, false}, Case{1, true}, Case{2, true}}) {
    SCOPED_TRACE(testing::Message() << "archive mode " << c.mode << (c.through ? ", write-through" : ""));
    frames_.clear();
    start(c.mode, c.through);
    struct stat st;
    for (const char* name : {"REDO1.LOG", "REDO2.LOG"}) {
      ASSERT_EQ(stat(file(name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), MB) << name;
    }
    Frame first = put(1000, 3);
    frames_.push_back(first);
    pad_to(2 * MB + 100);  // fills REDO1 and REDO2, wraps into REDO1
    flush_redo_log(0);
    ASSERT_TRUE(eventually([] { return archiving_fn.load() == -1; }));
    std::vector<std::string> archives;
    for (int n : {0, 1}) {
      char name[64];
      snprintf(name, sizeof name, "/REDO_M%d_N%03d_%05d.ARH", c.mode, g_my_node_id, n);
      archives.push_back(arch_ + name);
      ASSERT_EQ(stat(archives.back().c_str(), &st), 0) << archives.back();
      EXPECT_EQ(st.st_mode & 0777, 0660u) << archives.back();
      EXPECT_EQ(static_cast<uint64_t>(st.st_size), MB) << archives.back();
    }
    // File 0 is now older than the file before the current one: its bytes
    // come from its archive even after REDO1.LOG was overwritten.
    uint64_t end = xlog_put_pos;
    close_redo_log();
    open_redo_log(end);
    uint64_t pos = first.pos;
    XData* x = read_xdata(1, pos);
    expect_record(x, first);
    if (x) mc_free(x);
    close_redo_log();
    for (const std::string& a : archives) unlink(a.c_str());
  }
}

TEST_F(RedoLog, OpeningRefusesMissingFilesAndFilesOfDifferentSizes) {
  start();
  close_redo_log();
  uint64_t size = x_file_size;
  ASSERT_EQ(truncate(file("REDO2.LOG").c_str(), static_cast<off_t>(size * 2)), 0);
  EXPECT_EQ(raised([] { open_redo_log(0); }), 852);
  ASSERT_EQ(unlink(file("REDO2.LOG").c_str()), 0);
  EXPECT_EQ(raised([] { open_redo_log(0); }), 851);
  EXPECT_EQ(xthd_state.load(), 0) << "no writer after a failed open";
}

}  // namespace
