// Index-organised and large-object tablet changes mirrored to a replica on
// one node (tests/storage/mirror_loop.h): the messages each change sends,
// with their sizes and answers, and after every change the copy's blocks
// equal the major copy's but for the transaction marks; a rollback on the
// home node undoes the copy's changes as well.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/err_no.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/block.h"
#include "storage/btree_internal.h"
#include "storage/dsync.h"
#include "storage/gstore.h"
#include "storage/gstore_master.h"
#include "storage/iot.h"
#include "storage/iot_page.h"
#include "storage/lob.h"
#include "storage/lob_tablet.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/storage/mirror_loop.h"
#include "tests/support/cells.h"
#include "trans/commit.h"
#include "trans/dsync_apply.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/int_types.h"
#include "types/lob.h"
#include "types/type_ids.h"

namespace {

using cells::record_of;
using cells::text_cell;
using mirror_loop::LineStepper;
using mirror_loop::sent;
using mirror_loop::Sent;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t HEAD = sizeof(MsgSync);
constexpr uint32_t TRANS = sizeof(SyncTransHead);

// One expected message: its code (negative when it asks for an answer) and
// total length (0: not checked here).
struct Msg {
  int code;
  uint32_t len;
  bool operator==(const Msg&) const = default;
};

std::vector<Msg> sent_msgs(bool with_len) {
  std::vector<Msg> v;
  for (const Sent& s : sent()) v.push_back({s.answer() ? -s.code() : s.code(), with_len ? s.head()->length : 0});
  return v;
}

std::string show(const std::vector<Msg>& v) {
  std::string out;
  for (const Msg& m : v) out += "(" + std::to_string(m.code) + "," + std::to_string(m.len) + ")";
  return out;
}

// What every copy-destined message must satisfy, and the answers counted.
void expect_heads(Store* copy, uint64_t trans, const std::string& what) {
  for (const Sent& s : sent()) {
    EXPECT_EQ(s.node, my_node_id()) << what;
    EXPECT_EQ(s.head()->target_store, store_number(copy)) << what;
    EXPECT_EQ(s.head()->length, s.bytes.size()) << what;
    if (s.answer()) {
      EXPECT_EQ(s.head()->trans_id, trans) << what;
      EXPECT_EQ(s.head()->home_node, my_node_id()) << what;
    }
  }
}

int answers_wanted(const std::vector<Msg>& v) {
  int n = 0;
  for (const Msg& m : v) n += m.code < 0;
  return n;
}

// ---- Index-organised tablets

const uint8_t KEY_TYPES[1] = {TYPE_BIGINT};

class IotMirrorTest : public HeapDbTest {
 protected:
  IotMirrorTest() {
    single_node_ = true;
    chunk_blocks_ = 64;
    gsto_ = 9;
  }
  void set_up_managers() override { init_iot_undo(); }
  void SetUp() override {
    HeapDbTest::SetUp();
    if (!sys_dtypes[TYPE_BIGINT]) sys_dtypes[TYPE_BIGINT] = make_type_bigint();
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
    loop_.emplace();
    copy_ = create_store(gsto_, 0, STO_REPLICA, 0, 0, data_->space_id);
    ASSERT_NE(copy_, nullptr);
    copy_->lsn = store_->lsn;
    store_->mirror_nid[0] = my_node_id();
    store_->mirror_sto[0] = store_number(copy_);
    checkpoint();
  }
  void TearDown() override {
    store_->mirror_nid[0] = 0;
    loop_.reset();
    HeapDbTest::TearDown();
  }

  static BRow* row(int64_t key, const std::string& val) {
    std::vector<QVVar> c{cells::fixed_cell(key), text_cell(val)};
    return make_iot_row(curr_mem(), record_of(c));
  }
  static int16_t blk_of(const ROWID& r) { return static_cast<int16_t>(r.pos >> 16 & 0xFFFF); }
  static int16_t slot_of(const ROWID& r) { return static_cast<int16_t>(r.pos & 0xFFFF); }
  ROWID insert(int64_t key, const std::string& val) {
    ROWID out{};
    EXPECT_EQ(insert_iot_row(store_, row(key, val), KEY_TYPES, 1, out, 0), 0);
    return out;
  }
  ROWID import(int64_t key, const std::string& val) {
    ROWID out{};
    EXPECT_EQ(import_iot_row(store_, row(key, val), KEY_TYPES, 1, out), 0);
    return out;
  }
  int update(const ROWID& r, const std::string& val) {
    std::vector<QVVar> c{QVVar{}, text_cell(val, true)};
    return update_iot_row(store_, blk_of(r), slot_of(r), static_cast<uint64_t>(r.aux), record_of(c), 0);
  }
  int del(const ROWID& r) { return delete_iot_row(store_, blk_of(r), slot_of(r), static_cast<uint64_t>(r.aux), 0); }
  // The stored length of row `key, val` (the message carries it whole).
  static int row_len(int64_t key, const std::string& val) { return brow_len(brow_bytes(row(key, val))); }

  // A block with its CRC and every leaf row's undo position, writer and
  // row-lock id cleared.
  Bytes masked(Store* s, int b) {
    Bytes v = block(s, b);
    const Block* k = reinterpret_cast<const Block*>(v.data());
    memset(v.data() + BLK_CRC, 0, 2);
    if (blk_kind(k) != IOT_LEAF) return v;
    for (int i = 0; i < blk_count(k); i++) {
      uint8_t* r = v.data() + slot_off(bt::slot_word(k, i));
      if (!brow_low_bound(r)) memset(r + 6, 0, 17);
    }
    return v;
  }
  void expect_equal_copy(const std::string& what) {
    EXPECT_EQ(store_state(copy_), STO_REPLICA) << what;
    EXPECT_EQ(store_hot_blk(copy_), store_hot_blk(store_)) << what;
    EXPECT_EQ(copy_->root_blk_no, store_->root_blk_no) << what;
    EXPECT_EQ(store_lsn(copy_), store_lsn(store_)) << what;
    for (int b = 0; b <= store_hot_blk(store_); b++) EXPECT_EQ(masked(copy_, b), masked(store_, b)) << what << ": block " << b;
  }
  // The messages of change, applied, then the wait for the copies.
  void run_case(const std::string& what, const std::function<void()>& change, const std::vector<Msg>& want,
                bool with_len = true) {
    sent().clear();
    {
      MutexGuard op(trans_op_lock_of(ctl_));
      ctl_->want_sync = ctl_->done_sync = 0;
    }
    change();
    std::vector<Msg> got = sent_msgs(with_len);
    EXPECT_EQ(got, want) << what << ": " << show(got);
    expect_heads(copy_, trans_id(ctl_), what);
    mirror_loop::drain_lines();
    expect_equal_copy(what);
    {
      MutexGuard op(trans_op_lock_of(ctl_));
      EXPECT_EQ(ctl_->want_sync, answers_wanted(want)) << what;
      EXPECT_EQ(ctl_->done_sync, ctl_->want_sync) << what;
    }
    LineStepper lines;
    EXPECT_EQ(wait_sync_finish(ctl_), 0) << what;
  }

  std::optional<mirror_loop::Loop> loop_;
  Store* copy_ = nullptr;
};

TEST_F(IotMirrorTest, EveryRowChangeLeavesTheCopyEqualToTheMajor) {
  ASSERT_EQ(g_blk_size, 8192);
  const int64_t failed = dsync_failed_num();
  ROWID a{}, b{};
  const std::string v40(40, 'a'), v300(300, 'f'), v700(700, 's');
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<Msg> msgs;
  };
  std::vector<Case> cases = {
      {"first insert: the root, then the row",
       [&] { a = insert(5, v40); },
       {{SC_IOT_INIT, HEAD + 2}, {-SC_IOT_INSERT, 92u + row_len(5, v40)}}},
      {"insert", [&] { b = insert(7, v300); }, {{-SC_IOT_INSERT, 92u + row_len(7, v300)}}},
      {"update", [&] { ASSERT_EQ(update(a, "changed"), 0); }, {{-SC_IOT_UPDATE, 92u + row_len(5, "changed")}}},
      {"delete", [&] { ASSERT_EQ(del(b), 0); }, {{-SC_IOT_DELETE, HEAD + 34}}},
      {"import", [&] { import(9, v40); }, {{SC_IOT_IMPORT, HEAD + 6 + row_len(9, v40)}}},
  };
  for (Case& c : cases) run_case(c.what, c.change, c.msgs);

  // Rows until the leaf splits, then until the root grows a level: the
  // split messages carry the descent path, N words as N words.
  int64_t key = 100;
  auto fill_until = [&](int code, bool imp) {
    for (int i = 0; i < 400; i++) {
      sent().clear();
      int64_t k = key++;
      if (imp) import(k, v700);
      else insert(k, v700);
      bool split = false;
      for (const Sent& s : sent()) split = split || s.code() == code;
      if (!split) {
        mirror_loop::drain_lines();
        continue;
      }
      const Sent& s = sent().back();
      ASSERT_EQ(s.code(), code);
      EXPECT_EQ(s.answer(), !imp);
      int32_t n;
      uint16_t words;
      memcpy(&n, s.bytes.data() + HEAD, 4);
      memcpy(&words, s.bytes.data() + HEAD + 4, 2);
      EXPECT_EQ(words, 4 * n);
      // path, block, slot, row, key count (and flags and the transaction).
      uint32_t rest = static_cast<uint32_t>(row_len(k, v700)) + (imp ? 2 : 4 + TRANS);
      EXPECT_EQ(s.head()->length, HEAD + 6 + 4u * n + 4 + 2 + rest);
      mirror_loop::drain_lines();
      expect_equal_copy(imp ? "split import" : "split insert");
      return;
    }
    ADD_FAILURE() << "no split";
  };
  fill_until(SC_IOT_SPLIT_INSERT, false);
  fill_until(SC_IOT_SPLIT_IMPORT, true);
  {
    LineStepper lines;
    EXPECT_EQ(wait_sync_finish(ctl_), 0);
  }
  EXPECT_EQ(dsync_failed_num(), failed);
}

// Keys of 600 bytes make separators that fill a non-leaf page after a few
// splits, so the root grows a level above the leaves (eight-byte keys would
// need hundreds of leaves first).
TEST_F(IotMirrorTest, RootGrowingALevelLeavesTheCopyEqualToTheMajor) {
  const int64_t failed = dsync_failed_num();
  const uint8_t types[1] = {TYPE_CHAR};
  bool upper = false;
  for (int i = 0; i < 200 && !upper; i++) {
    std::string k(600, ' ');
    k[0] = static_cast<char>('a' + i % 26);
    k[1] = static_cast<char>('a' + i / 26 % 26);
    std::vector<QVVar> c{text_cell(k), text_cell(std::string(100 + i % 7 * 40, 'v'))};
    ROWID out{};
    ASSERT_EQ(insert_iot_row(store_, make_iot_row(curr_mem(), record_of(c)), types, 1, out, 0), 0) << i;
    upper = blk_kind(reinterpret_cast<const Block*>(block(store_, store_->root_blk_no).data())) == IOT_UPPER;
  }
  ASSERT_TRUE(upper) << "the root never grew above a non-leaf level";
  mirror_loop::drain_lines();
  expect_equal_copy("root grown");
  {
    LineStepper lines;
    EXPECT_EQ(wait_sync_finish(ctl_), 0);
  }
  EXPECT_EQ(dsync_failed_num(), failed);
}

TEST_F(IotMirrorTest, RollbackOnTheHomeNodeUndoesTheCopysRows) {
  const int64_t failed = dsync_failed_num();
  ROWID a = insert(1, "kept");
  ROWID b = insert(2, "also kept");
  mirror_loop::drain_lines();
  {
    LineStepper lines;
    ASSERT_EQ(wait_sync_finish(ctl_), 0);
  }
  commit_trans(ctl_);
  begin_trans(false);
  expect_equal_copy("committed");
  ASSERT_EQ(update(a, std::string(200, 'u')), 0);
  ASSERT_EQ(del(b), 0);
  insert(3, "gone again");
  mirror_loop::drain_lines();
  expect_equal_copy("before the rollback");
  {
    LineStepper lines;
    rollback_trans(ctl_);
  }
  begin_trans(false);
  expect_equal_copy("rolled back");
  EXPECT_EQ(dsync_failed_num(), failed);
}

TEST_F(IotMirrorTest, MalformedAndMisaddressedChangesTurnTheCopyInvalid) {
  insert(1, "x");
  {
    LineStepper lines;
    ASSERT_EQ(wait_sync_finish(ctl_), 0);
  }
  struct Case {
    const char* what;
    uint32_t target;   // 0: a duplicate's
    int32_t words;     // of the split path
    int copy_state;    // after
  };
  const Case cases[] = {
      {"a duplicate's message: 847, the copy untouched", 0, 2, STO_REPLICA},
      {"a path over 80 words fails the apply", 1, 81, STO_DROPPED},
  };
  for (const Case& c : cases) {
    int64_t failed = dsync_failed_num();
    SyncMsg m(store_, SC_IOT_SPLIT_IMPORT, false);
    m.head()->target_store = c.target ? store_number(copy_) : 0;
    std::vector<int32_t> path(static_cast<size_t>(c.words), 0);
    m.put_i4(c.words);
    m.put_data(path.data(), 4 * c.words);
    m.put_i2(0);
    m.put_i2(1);
    m.put_data("\0\0\0\0", 4);
    m.put_i2(1);
    m.finish();
    deliver_dsync_data(m.data(), m.size());
    mirror_loop::drain_lines();
    EXPECT_EQ(dsync_failed_num() - failed, 1) << c.what;
    EXPECT_EQ(store_state(copy_), c.copy_state) << c.what;
  }
}

// ---- Large objects

class LobMirrorTest : public GstoreDbTest {
 protected:
  LobMirrorTest() : GstoreDbTest(16) {}
  void set_up_managers() override {
    GstoreDbTest::set_up_managers();
    init_lob_undo();
  }
  void SetUp() override {
    HeapDbTest::SetUp();
    if (HasFatalFailure()) return;
    head_ = create_gstore(31, 1, STO_TYPE_LOB);
    uint16_t node;
    uint32_t no, split;
    get_major_info(head_, node, no, split);
    major_ = get_store(no);
    ASSERT_NE(major_, nullptr);
    loop_.emplace();
    copy_ = create_store(head_, STO_TYPE_LOB, STO_REPLICA, 0, 0, data_->space_id);
    ASSERT_NE(copy_, nullptr);
    copy_->lsn = major_->lsn;
    major_->mirror_nid[0] = my_node_id();
    major_->mirror_sto[0] = store_number(copy_);
    // The test log runs on across tests: start this one's lap, or its first
    // block change waits at the log's barrier.
    checkpoint();
  }
  void TearDown() override {
    if (major_) major_->mirror_nid[0] = 0;
    loop_.reset();
    clear_gstore_mgr();
    HeapDbTest::TearDown();
  }

  // A block with its CRC, every page header's undo position and writer and
  // every control record's versioned head cleared (ctl_pages: the
  // positions of control records).
  Bytes masked(Store* s, int b) {
    Bytes v = block(s, b);
    memset(v.data() + BLK_CRC, 0, 2);
    if (b == 0) return v;
    for (int p = 0; p < LOB_PAGES_PER_BLK; p++) {
      uint8_t* pg = v.data() + lob_page_at(p);
      memset(pg, 0, 14);
      if (ctl_pages_.count(lob_pos(head_, b, p))) memset(pg + LOB_TUP_SIZE, 0, 17);
    }
    return v;
  }
  void expect_equal_copy(const std::string& what) {
    EXPECT_EQ(store_state(copy_), STO_REPLICA) << what;
    EXPECT_EQ(store_lsn(copy_), store_lsn(major_)) << what;
    for (int b = 0; b < blks_per_chunk(); b++) EXPECT_EQ(masked(copy_, b), masked(major_, b)) << what << ": block " << b;
  }
  int64_t make(const std::string& v) {
    LobCtl ctl{};
    create_lob(ctl, head_, v.data(), static_cast<uint32_t>(v.size()), 0);
    ctl_pages_.insert(ctl.pos[0]);
    return lob_id(ctl);
  }
  static std::string read_all(int64_t id) {
    LobCtl ctl{};
    open_lob(ctl, id, false);
    std::string out(ctl.length, '\0');
    EXPECT_EQ(read_lob(ctl, 0, out.data(), static_cast<int>(out.size())), static_cast<int>(ctl.length));
    return out;
  }

  std::optional<mirror_loop::Loop> loop_;
  uint32_t head_ = 0;
  Store* major_ = nullptr;
  Store* copy_ = nullptr;
  std::set<uint64_t> ctl_pages_;
};

std::string pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + seed * 13 + i / 251) % 26);
  return s;
}

TEST_F(LobMirrorTest, EveryLobChangeLeavesTheCopyEqualToTheMajor) {
  ASSERT_EQ(g_blk_size, 8192);
  const int64_t failed = dsync_failed_num();
  const int C = lob_page_data();
  int64_t small = 0, wide = 0;
  LobCtl w{};
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<Msg> msgs;
  };
  // Totals: a write-data piece of L bytes (transaction header, i32 flags,
  // position, u16 length, the bytes), an allocation-map byte, a control
  // slot's initialisation, an index run of n positions, a control record
  // (transaction header, i16 flags, u16 length, the record).
  auto wd = [](int l) { return HEAD + TRANS + 4 + 8 + 2 + static_cast<uint32_t>(l); };
  const uint32_t alloc = HEAD + 4 + 4 + 1, meta = HEAD + 8, ctl_rec = HEAD + TRANS + 2 + 2 + LOB_CTL_SIZE;
  auto idx = [](int n) { return HEAD + 8 + 4 + 4 + 2 + 8u * n; };
  ASSERT_EQ(wd(0), 98u);
  ASSERT_EQ(alloc, 65u);
  ASSERT_EQ(ctl_rec - HEAD, 152u);
  const int ctl = static_cast<int>(LOB_CTL_SIZE);
  // A new LOB is two writes, each asking on its last piece: the first page
  // (control record, then the head of the data), then the other pages.
  std::vector<Msg> eleven{{SC_LOB_ALLOC_INFO, alloc}, {SC_LOB_ALLOC_INFO, alloc}, {SC_LOB_ALLOC_INFO, alloc},
                          {SC_LOBLET_INIT_META, meta}, {SC_SET_LOB_IDX, idx(3)}, {-SC_WRITE_LOB_DATA, wd(C)}};
  for (int i = 0; i < 9; i++) eleven.push_back({SC_WRITE_LOB_DATA, wd(C)});
  eleven.push_back({-SC_WRITE_LOB_DATA, wd(ctl)});
  std::vector<Case> cases = {
      {"small LOB",
       [&] { small = make(pattern(500, 1)); },
       {{SC_LOB_ALLOC_INFO, alloc}, {-SC_WRITE_LOB_DATA, wd(ctl + 500)}}},
      {"LOB over three pages",
       [&] { wide = make(pattern(2 * C + 100, 2)); },
       {{SC_LOB_ALLOC_INFO, alloc}, {-SC_WRITE_LOB_DATA, wd(C)}, {SC_WRITE_LOB_DATA, wd(C)},
        {-SC_WRITE_LOB_DATA, wd(ctl + 100)}}},
      {"overwrite across three pages",
       [&] {
         open_lob(w, wide, true);
         std::string x = pattern(2 * C, 3);
         write_lob(w, 50, x.data(), static_cast<int>(x.size()), 0);
       },
       // One write over three pages: three pieces, the last alone asks.
       {{SC_WRITE_LOB_DATA, wd(C - ctl - 50)}, {SC_WRITE_LOB_DATA, wd(C)}, {-SC_WRITE_LOB_DATA, wd(ctl + 50)}}},
      {"truncation", [&] { trunc_lob(w, 1000, 0); }, {{-SC_LOBLET_SAVE_LOB_CTL, ctl_rec}}},
      // Eleven pages: eight in the control record, three in an index page.
      {"LOB with an index page", [&] { make(pattern(10 * C, 4)); }, eleven},
  };
  for (Case& c : cases) {
    sent().clear();
    {
      MutexGuard op(trans_op_lock_of(ctl_));
      ctl_->want_sync = ctl_->done_sync = 0;
    }
    c.change();
    std::vector<Msg> got = sent_msgs(true);
    EXPECT_EQ(got, c.msgs) << c.what << ": " << show(got);
    expect_heads(copy_, trans_id(ctl_), c.what);
    mirror_loop::drain_lines();
    expect_equal_copy(c.what);
    {
      MutexGuard op(trans_op_lock_of(ctl_));
      EXPECT_EQ(ctl_->want_sync, answers_wanted(got)) << c.what;
      EXPECT_EQ(ctl_->done_sync, ctl_->want_sync) << c.what;
    }
    LineStepper lines;
    EXPECT_EQ(wait_sync_finish(ctl_), 0) << c.what;
  }
  EXPECT_EQ(read_all(small), pattern(500, 1));
  EXPECT_EQ(dsync_failed_num(), failed);
}

}  // namespace
