// Heap changes mirrored to a replica copy in one process: a major and a
// replica store of one global store on this node, the changes delivered to
// the apply lines, which the test steps itself. After every change the copy
// equals the major copy block by block but for the rows' transaction marks;
// the messages, their answers and the apply lines' error path are checked
// on the way.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "server/mem.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/dsync.h"
#include "storage/heap_block.h"
#include "storage/heap_deps.h"
#include "storage/heap_redo.h"
#include "storage/heap_sync.h"
#include "storage/remote_call.h"
#include "storage/row_image.h"
#include "storage/store.h"
#include "tests/storage/heap_fixture.h"
#include "tests/storage/mirror_loop.h"
#include "tests/support/cells.h"
#include "tests/support/test_thd.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/dsync_apply.h"
#include "trans/trans_ctl.h"
#include "trans/transaction.h"
#include "types/value_obj.h"

namespace {

using cells::bytes_cell;
using cells::fixed_cell;
using cells::record_of;
using mirror_loop::LineStepper;
using mirror_loop::sent;
using mirror_loop::Sent;
using Bytes = std::vector<uint8_t>;

// Runs heap changes on the major store_ and follows them as messages to copy_ on the same node. A
// change records its messages in sent() and queues them on the apply lines, where they wait until
// the test drains the lines or a LineStepper works them during a blocking call. Answers come back
// to the transaction ctl_, which counts them in done_sync against want_sync, and wait_sync_finish
// ends a round. The two stores are therefore compared after a drain or a wait. Some tests build
// messages by hand to reach undo, row lock and error paths on the copy alone.
Row* row_of(int k, char fill) {
  static thread_local std::vector<std::string> keep;
  keep.emplace_back(k, fill);
  return make_heap_row(curr_mem(), record_of({bytes_cell(keep.back())}));
}

// Both stores carry the global store number gsto_ and lie in DATA1; mirror entry 0 of store_ is
// the one link from the major to the copy.
class HeapMirrorTest : public HeapDbTest {
 protected:
  HeapMirrorTest() {
    single_node_ = true;
    chunk_blocks_ = 32;
  }
  // Runs before the transaction begins, so heap undo is ready for the first change and for the
  // rollbacks.
  void set_up_managers() override { init_heap_undo(); }
  void SetUp() override {
    HeapDbTest::SetUp();
    loop_.emplace();
    copy_ = create_store(gsto_, 0, STO_REPLICA, 0, 0, data_->space_id);
    ASSERT_NE(copy_, nullptr);
    // Both start from one LSN, because expect_equal_copy compares the LSNs exactly and creating
    // the copy may leave it elsewhere.
    copy_->lsn = store_->lsn;
    store_->mirror_nid[0] = my_node_id();
    store_->mirror_sto[0] = store_number(copy_);
  }
  void TearDown() override {
    // The link is cut before the loop goes, and the loop goes before the base class ends the
    // transaction and the database.
    store_->mirror_nid[0] = 0;
    loop_.reset();
    HeapDbTest::TearDown();
  }

  static void drain() { mirror_loop::drain_lines(); }

  // Block blk with the CRC field and every row's transaction marks (undo
  // position, writer and row lock id) cleared.
  Bytes masked(Store* s, int blk) {
    Bytes b = block(s, blk);
    Block* k = reinterpret_cast<Block*>(b.data());
    memset(b.data() + BLK_CRC, 0, 2);
    // Blocks of another kind have no row marks and are compared whole but for the CRC.
    if (blk_kind(k) != HEAP_BLK_KIND) return b;
    for (int j = 0; j < blk_count(k); j++) {
      uint32_t w = blk_slot(k, j);
      // Deleted slots, overflow pieces and slots too short for a row prefix keep their bytes:
      // clearing 17 bytes there would hide a real difference in the data.
      if ((w & SLOT_DELETED) || (w & SLOT_OV) || slot_len(w) < ROW_PREFIX) continue;
      memset(b.data() + slot_off(w), 0, 17);
    }
    return b;
  }

  // The lines must have been worked off before this call, or the copy still lags behind. Blocks 0
  // up to and including the major's hot block are compared.
  void expect_equal_copy(const std::string& what) {
    EXPECT_EQ(store_hot_blk(copy_), store_hot_blk(store_)) << what;
    EXPECT_EQ(store_lsn(copy_), store_lsn(store_)) << what;
    EXPECT_EQ(store_state(copy_), STO_REPLICA) << what;
    for (int blk = 0; blk <= store_hot_blk(store_); blk++)
      EXPECT_EQ(masked(copy_, blk), masked(store_, blk)) << what << ": block " << blk;
  }

  // The codes sent since the last call, an answer-wanted code negated.
  std::vector<int> codes() {
    // The list is read and not emptied, so a caller clears sent() before the change it wants to
    // see. Two plain overflow messages and a head that wants an answer give {a, b, -c}.
    std::vector<int> c;
    for (const Sent& s : sent()) c.push_back(s.answer() ? -s.code() : s.code());
    return c;
  }

  ROWID insert(Row* r) {
    ROWID rid{};
    // A non-fatal check, as gtest's ASSERT macros need a function returning void.
    EXPECT_EQ(insert_heap_row(store_, r, 0, rid, 0), 0);
    return rid;
  }

  Store* copy_ = nullptr;
  std::optional<mirror_loop::Loop> loop_;
};

TEST_F(HeapMirrorTest, EveryHeapChangeLeavesTheCopyEqualToTheMajor) {
  ASSERT_GE(g_blk_size, 1024);
  // A length without a value makes a NULL column that still has its width of 4 bytes.
  QVVar null4{};
  null4.len = 4;
  ROWID five{}, seq{};
  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<int> codes;  // negative: asks for an answer
  };
  // The cases run in this order on the same stores: the updates and the delete use the row kept in
  // five, the sequence case the one in seq. With blocks of 1024 bytes the long row has 2 * 1024 +
  // 100 = 2148 bytes, more than two blocks can hold, hence two overflow messages and the head.
  std::vector<Case> cases = {
      {"insert", [&] { insert(row_of(60, 'a')); }, {-SC_HEAP_INSERT}},
      // The head goes last and alone asks for the answer: answered before
      // it is applied, a commit could end the copy's transaction first.
      {"row over three blocks", [&] { insert(row_of(2 * g_blk_size + 100, 'b')); },
       {SC_HEAP_INSERT_OV, SC_HEAP_INSERT_OV, -SC_HEAP_INSERT}},
      {"five-column row",
       [&] {
         five = insert(make_heap_row(curr_mem(), record_of({fixed_cell<int32_t>(1), bytes_cell("abcd"), null4,
                                                            fixed_cell<int64_t>(7), bytes_cell("xy")})));
       },
       {-SC_HEAP_INSERT}},
      {"update in place of columns 0 and 3",
       [&] {
         QVVar nine = fixed_cell<int32_t>(9), gone{};
         // CAP_MODIFIED picks the columns to change; the three empty cells leave theirs alone.
         // gone has a length but no value, so column 3 becomes NULL.
         nine.cap = gone.cap = CAP_MODIFIED;
         gone.len = 8;
         RowPos p = unpack_row_pos(five.pos);
         ASSERT_EQ(update_heap_row(store_, p.blk, p.slot, record_of({nine, QVVar{}, QVVar{}, gone, QVVar{}}),
                                   HEAP_INPLACE),
                   0);
         // Column count 5, changed 2, column 3 as NULL: byte 1.
         const uint8_t* body = sent().back().bytes.data() + sizeof(MsgSync) + sizeof(SyncTransHead) + 6;
         int16_t count, changed, col;
         memcpy(&count, body, 2);
         memcpy(&changed, body + 2, 2);
         EXPECT_EQ(count, 5);
         EXPECT_EQ(changed, 2);
         // The first entry takes 2 bytes of column number, 1 NULL byte, 2 of length and 4 of
         // value. After the two counts (4 bytes) the second entry thus starts at 4 + 9 = 13, and
         // its NULL byte is at 15.
         memcpy(&col, body + 4 + 2 + 1 + 2 + 4, 2);
         EXPECT_EQ(col, 3);
         EXPECT_EQ(body[4 + 2 + 1 + 2 + 4 + 2], 1);
       },
       {-SC_HEAP_UPDATE}},
      {"update that replaces",
       [&] {
         static const std::string text = "a much longer value than before";
         QVVar longer = bytes_cell(text);
         // Column 1 grows from 4 to 31 bytes, so the change travels as a replace although
         // HEAP_INPLACE is asked for.
         longer.cap = CAP_MODIFIED;
         RowPos p = unpack_row_pos(five.pos);
         ASSERT_EQ(update_heap_row(store_, p.blk, p.slot, record_of({QVVar{}, longer, QVVar{}, QVVar{}, QVVar{}}),
                                   HEAP_INPLACE),
                   0);
         // L + 8 bytes travel; L is the stored row.
         const uint8_t* body = sent().back().bytes.data() + sizeof(MsgSync) + sizeof(SyncTransHead) + 6;
         uint16_t n;
         memcpy(&n, body, 2);
         // The 8 bytes are the 6 skipped to reach body and the 2 of the length n itself.
         EXPECT_EQ(sent().back().bytes.size(), sizeof(MsgSync) + sizeof(SyncTransHead) + 8u + n);
         EXPECT_EQ(n, heap_stored_len(reinterpret_cast<const Row*>(body + 2)) + 8);
       },
       {-SC_HEAP_REPLACE}},
      {"delete",
       [&] {
         RowPos p = unpack_row_pos(five.pos);
         ASSERT_EQ(delete_heap_row(store_, p.blk, p.slot, 0), 0);
       },
       {-SC_HEAP_DELETE}},
      {"import",
       [&] {
         ROWID rid{};
         ASSERT_EQ(import_heap_row(store_, row_of(80, 'i'), 0, rid, 0), 0);
       },
       {SC_HEAP_IMPORT}},
      {"import of a long row",
       [&] {
         ROWID rid{};
         ASSERT_EQ(import_heap_row(store_, row_of(g_blk_size + 300, 'j'), 0, rid, 0), 0);
       },
       {SC_HEAP_IMPORT_OV, SC_HEAP_IMPORT}},
      {"sequence row",
       [&] {
         // All twelve columns start as 8-byte zeros; the assignments below then give the named
         // ones their value and, for the cycle flag and the cache size, their narrower type.
         std::vector<QVVar> cells(12, fixed_cell<int64_t>(0));
         cells[IS_CYCLE_FNO] = fixed_cell<uint8_t>(0);
         cells[CACHE_VAL_FNO] = fixed_cell<int32_t>(20);
         cells[CURR_VAL_FNO] = fixed_cell<int64_t>(1);
         cells[MAX_VAL_FNO] = fixed_cell<int64_t>(1000);
         cells[MIN_VAL_FNO] = fixed_cell<int64_t>(1);
         cells[STEP_VAL_FNO] = fixed_cell<int64_t>(1);
         seq = insert(make_heap_row(curr_mem(), record_of(cells)));
       },
       {-SC_HEAP_INSERT}},
      {"next sequence cache",
       [&] {
         RowPos p = unpack_row_pos(seq.pos);
         int64_t v = 0;
         ASSERT_EQ(alloc_seq_cache(store_, p.blk, p.slot, v), 0);
         EXPECT_EQ(v, 1);
       },
       {SC_SET_SEQ_VAL}},
      {"block image",
       [&] {
         Bytes img = block(store_, 0);
         sync_block_data(store_, 0, reinterpret_cast<const Block*>(img.data()), true);
       },
       {SC_BLOCK_DATA}},
      {"store control",
       [&] {
         // Counts set by hand, unlike the real ones, show that the message carries them. This case
         // stays last because the checks after the loop expect 11 and 3 on the copy.
         store_->row_num = 11;
         store_->del_num = 3;
         sync_store_ctl(store_);
       },
       {SC_STORE_CTL}},
  };
  for (Case& c : cases) {
    sent().clear();
    c.change();
    EXPECT_EQ(codes(), c.codes) << c.what;
    for (const Sent& s : sent()) {
      EXPECT_EQ(s.node, my_node_id()) << c.what;
      EXPECT_EQ(s.head()->target_store, store_number(copy_)) << c.what;
      // Only a message that wants an answer is held to the transaction's id; a plain one is
      // compared with itself.
      EXPECT_EQ(s.head()->trans_id, s.answer() ? trans_id(ctl_) : s.head()->trans_id) << c.what;
    }
    drain();
    expect_equal_copy(c.what);
    // One answer per answer-wanted change, counted by the transaction.
    int want = 0;
    // The long insert's {OV, OV, -INSERT} gives 1, a plain import gives 0.
    for (int code : c.codes) want += code < 0;
    {
      // The counters belong to the transaction's operation lock. They must match this case alone,
      // so the wait at the end of the previous round has to have set them back.
      MutexGuard op(trans_op_lock_of(ctl_));
      EXPECT_EQ(ctl_->want_sync, want) << c.what;
      EXPECT_EQ(ctl_->done_sync, want) << c.what;
    }
    LineStepper lines;  // the wait drains the lines plain changes reached
    EXPECT_EQ(wait_sync_finish(ctl_), 0) << c.what;
  }
  EXPECT_EQ(copy_->row_num, 11u);
  EXPECT_EQ(copy_->del_num, 3u);
  EXPECT_EQ(dsync_failed_num(), 0);
}

TEST_F(HeapMirrorTest, RollbackOnTheRootUndoesTheCopyToo) {
  // This row belongs to the first statement and lands in block 0, slot 0, where the delete below
  // finds it.
  insert(row_of(40, 'k'));
  drain();
  {
    LineStepper lines;
    EXPECT_EQ(wait_sync_finish(ctl_), 0);
  }
  // A new command number separates the statements: rollback_cmd undoes what follows from here, and
  // the first row goes only with rollback_trans.
  ctl_->cmd_no++;
  begin_command(false);
  ROWID a = insert(row_of(50, 'l'));
  RowPos p = unpack_row_pos(a.pos);
  static const std::string text(120, 'n');
  QVVar v = bytes_cell(text);
  v.cap = CAP_MODIFIED;
  ASSERT_EQ(update_heap_row(store_, p.blk, p.slot, record_of({v}), HEAP_INPLACE), 0);
  // One and a half blocks, so the rollback also has to undo a row with an overflow piece.
  insert(row_of(3 * g_blk_size / 2, 'm'));
  ASSERT_EQ(delete_heap_row(store_, 0, 0, 0), 0);
  drain();
  expect_equal_copy("before the rollback");
  // The copy's undo items went to the same transaction (its root is here).
  {
    LineStepper lines;
    rollback_cmd(ctl_->cmd_no);
  }
  expect_equal_copy("statement rolled back");
  rollback_trans(ctl_);
  expect_equal_copy("transaction rolled back");
}

// Messages are made by hand and delivered to the copy alone. The major does not change, so the
// checks look at the copy's row instead of comparing the stores.
TEST_F(HeapMirrorTest, RowLockAndUndoChangesApplyOnTheCopy) {
  ROWID a = insert(row_of(40, 'u'));
  drain();
  // No LineStepper is needed: the drain has already applied the insert and brought its answer in.
  ASSERT_EQ(wait_sync_finish(ctl_), 0);
  RowPos p = unpack_row_pos(a.pos);
  // The copy's row at p, copied out.
  auto copy_row = [&] {
    Bytes b = block(copy_, p.blk);
    Block* k = reinterpret_cast<Block*>(b.data());
    uint32_t w = blk_slot(k, p.slot);
    return Bytes(b.begin() + slot_off(w), b.begin() + slot_off(w) + slot_len(w));
  };
  // These helpers look into the caller's bytes, so the copied row must outlive what they return.
  auto row = [](Bytes& r) { return reinterpret_cast<Row*>(r.data()); };
  auto deleted = [&](Bytes& r) { return (srow_head(row_srow(row(r))) & SROW_DELETED) != 0; };
  auto col0 = [&](Bytes& r) {
    int len;
    uint8_t* c = srow_col(row_srow(row(r)), 0, len);
    return std::string(reinterpret_cast<char*>(c), static_cast<size_t>(len));
  };
  // This row is never inserted; its bytes serve as the earlier image that the replace undo puts
  // back.
  Row* v = row_of(40, 'v');
  Bytes image(row_bytes(v), row_bytes(v) + row_len(v));
  // Entries of an undo item 106: column 0 back to 40 bytes of 'w'.
  Bytes entries(4, 0);
  // One entry is a 2-byte column number, a 2-byte length and the value: 4 + 40 = 44 bytes.
  int16_t col = 0, len = 40;
  memcpy(entries.data(), &col, 2);
  memcpy(entries.data() + 2, &len, 2);
  entries.insert(entries.end(), 40, 'w');

  auto send = [&](int code, const std::function<void(SyncMsg&)>& body, int16_t slot) {
    SyncMsg m(store_, code, false);
    m.head()->target_store = store_number(copy_);
    // The row lock needs the transaction head to know whose lock id to set. The undo messages go
    // without it, and the head has to stand before the block and slot.
    if (code == SC_HEAP_LOCK_ROW) {
      SyncTransHead th{};
      th.root_id = trans_id(ctl_);
      th.home_node = my_node_id();
      th.cmd_no = static_cast<int32_t>(ctl_->cmd_no);
      th.isolation = static_cast<int16_t>(ctl_->iso_level);
      m.put(&th, sizeof th);
    }
    m.put_i2(p.blk);
    m.put_i2(slot);
    if (body) body(m);
    m.finish();
    deliver_dsync_data(m.data(), m.size());
    drain();
  };
  struct Case {
    const char* what;
    int code;
    std::function<void(SyncMsg&)> body;
    int lsn_steps;
    std::function<void(Bytes&)> check;
  };
  // Each case builds on the row the one before left: the insert's undo sets the delete mark that
  // the next case clears, then column 0 goes from 'u' to 'v' by the replace and to 'w' by the
  // update.
  std::vector<Case> cases = {
      {"row lock: the proxy's lock id", SC_HEAP_LOCK_ROW, nullptr, 0,
       [&](Bytes& r) { EXPECT_EQ(row_lock_id(row(r)), trans_id(ctl_) & 0xFFFFFF); }},
      {"undo of the insert: delete-marked", SC_UNDO_HEAP_INSERT, nullptr, 1,
       [&](Bytes& r) {
         EXPECT_TRUE(deleted(r));
         EXPECT_EQ(row_writer(row(r)), 1u);
       }},
      {"undo of a delete: the mark cleared", SC_UNDO_HEAP_DELETE, nullptr, 1,
       [&](Bytes& r) { EXPECT_FALSE(deleted(r)); }},
      {"undo of a replace: the previous image", SC_UNDO_HEAP_REPLACE,
       [&](SyncMsg& m) { m.put_data(image.data(), static_cast<int>(image.size())); }, 1,
       [&](Bytes& r) { EXPECT_EQ(col0(r), std::string(40, 'v')); }},
      {"undo of an update: the column back", SC_UNDO_PART_UPDATE,
       [&](SyncMsg& m) {
         m.put_i2(1);
         m.put_data(entries.data(), static_cast<int>(entries.size()));
       },
       1, [&](Bytes& r) { EXPECT_EQ(col0(r), std::string(40, 'w')); }},
  };
  for (const Case& c : cases) {
    uint64_t lsn = store_lsn(copy_);
    int64_t failed = dsync_failed_num();
    send(c.code, c.body, p.slot);
    EXPECT_EQ(dsync_failed_num(), failed) << c.what;
    EXPECT_EQ(store_lsn(copy_), lsn + c.lsn_steps) << c.what;
    Bytes r = copy_row();
    c.check(r);
    // The undo messages leave the undo position at -2; the row lock is left out of this check.
    if (c.code != SC_HEAP_LOCK_ROW) {
      EXPECT_EQ(row_undo_pos(row(r)), -2) << c.what;
    }
  }
  // An undo image whose entries overrun their bytes (1138), then one for a
  // missing slot (20): each leaves the copy invalid.
  struct Bad {
    const char* what;
    int code;
    std::function<void(SyncMsg&)> body;
    int16_t slot;
  };
  std::vector<Bad> bad = {
      {"entries past their bytes", SC_UNDO_PART_UPDATE,
       [&](SyncMsg& m) {
         // The count says two entries but the bytes hold one, so reading the second runs past
         // their end.
         m.put_i2(2);
         m.put_data(entries.data(), static_cast<int>(entries.size()));
       },
       p.slot},
      {"a missing slot", SC_UNDO_HEAP_INSERT, nullptr, 40},
  };
  for (const Bad& c : bad) {
    // The case before left the copy dropped, and a dropped copy takes no row changes, so each case
    // starts from a replica again.
    set_store_state_bits(copy_, STO_REPLICA);
    Bytes before = copy_row();
    int64_t failed = dsync_failed_num();
    send(c.code, c.body, c.slot);
    EXPECT_EQ(dsync_failed_num(), failed + 1) << c.what;
    EXPECT_EQ(store_state(copy_), STO_DROPPED) << c.what;
    // The failed message must not have changed the row, even where its first entry was well
    // formed.
    EXPECT_EQ(copy_row(), before) << c.what;
  }
}

TEST_F(HeapMirrorTest, ApplyLinesKeepStoreOrderAndFailSafely) {
  init_dsync_lines(40, false);
  // The line count is held between 1 and 32: 40 gives 32 and 0 gives 1. Numbers 5 and 37 are 32
  // apart and so share a line.
  EXPECT_EQ(dsync_line_num(), 32);
  EXPECT_EQ(dsync_line_of(5, 0), dsync_line_of(37, 0));
  EXPECT_EQ(dsync_line_of(0, 7), 7);
  init_dsync_lines(0, false);
  EXPECT_EQ(dsync_line_num(), 1);
  init_dsync_lines(4, false);

  insert(row_of(40, 'o'));
  drain();
  ASSERT_EQ(wait_sync_finish(ctl_), 0);
  Store* other = create_store(gsto_ + 1, 0, STO_REPLICA, 0, 0, data_->space_id);
  ASSERT_NE(other, nullptr);

  // A delete of slot `slot` at target `target`, asking for an answer.
  auto delete_msg = [&](int code, uint32_t target, int16_t slot) {
    SyncMsg m(store_, code, true);
    SyncTransHead th{};
    th.root_id = trans_id(ctl_);
    th.home_node = my_node_id();
    th.cmd_no = static_cast<int32_t>(ctl_->cmd_no);
    th.isolation = static_cast<int16_t>(ctl_->iso_level);
    // The node and transaction id in the message head say where the answer is counted.
    m.head()->home_node = my_node_id();
    m.head()->trans_id = trans_id(ctl_);
    m.head()->target_store = target;
    m.put(&th, sizeof th);
    m.put_i2(0);
    m.put_i2(slot);
    m.put_i2(0);
    m.finish();
    {
      MutexGuard op(trans_op_lock_of(ctl_));
      // No heap call raised the count for this handmade message, so it is done here, before
      // delivery can bring the answer.
      ctl_->want_sync++;
    }
    deliver_dsync_data(m.data(), m.size());
    drain();
  };
  struct Case {
    const char* what;
    int code;
    bool other_store;
    int16_t slot;
    int answers;       // answers counted
    int copy_state;    // the copy's state after
    int other_state;   // the store of another global store after
    int64_t failures;  // apply errors counted
  };
  // The missing slot comes last because it leaves the copy dropped, which the steps after the loop
  // rely on. Errors are answered too, so the waiting transaction is not held up by a failed copy.
  std::vector<Case> cases = {
      {"unknown code 0: no answer", 0, false, 0, 0, STO_REPLICA, STO_REPLICA, 0},
      {"unknown code 57: no answer", 57, false, 0, 0, STO_REPLICA, STO_REPLICA, 0},
      {"another global store's target: 847, nothing marked", SC_HEAP_DELETE, true, 0, 1, STO_REPLICA, STO_REPLICA,
       1},
      {"a missing slot: answered, the copy invalid", SC_HEAP_DELETE, false, 40, 1, STO_DROPPED, STO_REPLICA, 1},
  };
  for (const Case& c : cases) {
    int64_t failed_before = dsync_failed_num();
    delete_msg(c.code, store_number(c.other_store ? other : copy_), c.slot);
    {
      MutexGuard op(trans_op_lock_of(ctl_));
      EXPECT_EQ(ctl_->done_sync, c.answers) << c.what;
      // Reset by hand: an unknown code gets no answer, and its open count would spoil the next
      // case and the later wait.
      ctl_->want_sync = ctl_->done_sync = 0;
    }
    EXPECT_EQ(store_state(copy_), c.copy_state) << c.what;
    EXPECT_EQ(store_state(other), c.other_state) << c.what;
    EXPECT_EQ(dsync_failed_num() - failed_before, c.failures) << c.what;
  }
  // An invalid copy takes no further row changes.
  Bytes before = block(copy_, 0);
  // The copy is still a mirror destination here, so the insert goes through the lines and the wait
  // below returns 0, yet block 0 stays as it was.
  insert(row_of(40, 'p'));
  drain();
  EXPECT_EQ(block(copy_, 0), before);
  EXPECT_EQ(wait_sync_finish(ctl_), 0);
  // ...and is no destination any more once its state reaches the major.
  set_store_copy_state(store_, 0, STO_DROPPED);
  sent().clear();
  insert(row_of(40, 'q'));
  EXPECT_TRUE(sent().empty());
}

TEST_F(HeapMirrorTest, BarrierReturnsOnceEveryLineWorkedOffItsQueue) {
  insert(row_of(40, 'r'));
  {
    // The barrier blocks this thread, so the stepper has to work the lines meanwhile.
    LineStepper lines;
    // The insert's change was queued before the barrier: applied when it returns.
    EXPECT_TRUE(sync_barrier());
  }
  {
    MutexGuard op(trans_op_lock_of(ctl_));
    // Read before the wait, which sets the counters back.
    EXPECT_EQ(ctl_->done_sync, 1);
  }
  EXPECT_EQ(wait_sync_finish(ctl_), 0);
  expect_equal_copy("after the barrier");
}

TEST_F(HeapMirrorTest, PlainChangesAreDrainedBeforeTheWaitEnds) {
  uint32_t rows;
  {
    LineStepper lines;
    ROWID rid{};
    ASSERT_EQ(import_heap_row(store_, row_of(80, 's'), 0, rid, 0), 0);
    // The import asked for no answer; the wait still returns only after the
    // copy has it.
    EXPECT_EQ(wait_sync_finish(ctl_), 0);
    // Read while the stepper is still in scope and right after the wait, so that the count shows
    // what the wait itself guaranteed and not a later drain.
    rows = copy_->row_num;
  }
  EXPECT_EQ(rows, store_->row_num);
  expect_equal_copy("after the import");
}

}  // namespace
