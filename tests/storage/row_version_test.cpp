// Row versions seen by concurrent transactions, each on its own server thread
// with its own transaction: visibility of inserts, updates and deletes under
// snapshots and read committed, before images rebuilt across several changes,
// joined long rows, and the unique and foreign key probes with their waits.
#include <condition_variable>
#include <cstring>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/mem.h"
#include "server/err_no.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/heap_block.h"
#include "storage/index_key.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/row_writer.h"
#include "storage/space.h"
#include "storage/space_mgr.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/session.h"
#include "tests/support/test_thd.h"
#include "trans/commit.h"
#include "trans/transaction.h"
#include "types/char_type.h"
#include "types/ttype.h"
#include "types/value_obj.h"

namespace {

using qvtest::Session;

constexpr uint32_t GSTO = 9;

using cells::record_of;
using cells::text_cell;

// Every session has its own transaction: the test thread holds none.
class VersionTest : public HeapDbTest {
 protected:
  // gtest runs the constructor before SetUp, so the base fixture's SetUp already finds both fields
  // at these values.
  VersionTest() {
    own_trans_ = false;
    gsto_ = GSTO;
  }
  void SetUp() override {
    HeapDbTest::SetUp();
    // The type table is global; filling only an empty slot keeps a CHAR type that is already
    // registered.
    if (!sys_dtypes[TYPE_CHAR]) sys_dtypes[TYPE_CHAR] = make_type_char();
  }

  // Returns the packed position that blk() and slot() take apart. An empty v2 gives a one-column
  // row. ASSERT_EQ leaves only the lambda, so after a failed insert the method still returns
  // whatever rid holds.
  int64_t insert(Session& s, const std::string& v, const std::string& v2 = "") {
    ROWID rid{};
    s.run([&] {
      std::vector<QVVar> cells{text_cell(v)};
      if (!v2.empty()) cells.push_back(text_cell(v2));
      Row* r = make_heap_row(curr_mem(), record_of(cells));
      ASSERT_EQ(insert_heap_row(store_, r, 0, rid, 0), 0);
    });
    return rid.pos;
  }
  void update(Session& s, int64_t pos, const std::string& v, int flags) {
    s.run([&] { ASSERT_EQ(update_heap_row(store_, blk(pos), slot(pos), record_of({text_cell(v, true)}), flags), 0); });
  }
  void remove(Session& s, int64_t pos) {
    s.run([&] { ASSERT_EQ(delete_heap_row(store_, blk(pos), slot(pos), 0), 0); });
  }
  // What the session's transaction sees: the first column, "-" for no row.
  std::string seen(Session& s, int64_t pos) {
    std::string out;
    // The read has to run on the session's own thread, where its transaction is the current one.
    // The text is copied into out before the cell is released.
    s.run([&] {
      QVVar cell{};
      copy_vi_row(store_, blk(pos), slot(pos), &cell);
      out = image_text(&cell);
      var_release(&cell);
    });
    return out;
  }
  // Expects a cell holding a whole row, prefix included, or an empty one. A deleted row's image
  // gets a suffix, so it can never compare equal to the plain text of a live row.
  static std::string image_text(const QVVar* cell) {
    if (!var_present(cell)) return "-";
    const Row* r = static_cast<const Row*>(var_bytes(cell));
    SRow* img = const_cast<SRow*>(row_srow(r));
    int len;
    const char* p = reinterpret_cast<const char*>(srow_col(img, 0, len));
    std::string v(p, len);
    if (srow_head(img) & SROW_DELETED) v += "(deleted)";
    return v;
  }
  // Copies the row as it lies in the block, prefix included, without any visibility test. The copy
  // is made under the shared latch because r points into the buffer.
  std::vector<uint8_t> stored_image(int64_t pos) {
    Buffer* b = lock_space_buff(store_space(store_), space_blk(store_, blk(pos)), LOCK_S, 0);
    uint32_t w = blk_slot(b->block, slot(pos));
    const Row* r = reinterpret_cast<const Row*>(blk_bytes(b->block) + slot_off(w));
    std::vector<uint8_t> v(row_bytes(r), row_bytes(r) + row_len(r));
    unlock_buff(b, REUSE_LATER);
    return v;
  }
  // The block is in bits 16 to 31 and the slot in bits 0 to 15; the cast drops anything higher.
  // Position 0x900020003 gives block 2, slot 3.
  static int16_t blk(int64_t pos) { return static_cast<int16_t>(pos >> 16); }
  static int16_t slot(int64_t pos) { return static_cast<int16_t>(pos); }
};

TEST_F(VersionTest, VisibilityOfInsertsAndDeletesAcrossTransactions) {
  Session writer, snap(ISO_REPEATABLE_READ), committed;
  writer.begin();
  int64_t pos = insert(writer, "a1");
  snap.begin();  // its snapshot holds the writer
  committed.begin();
  struct Case {
    const char* stage;
    Session* who;
    const char* expect;
  };
  // Uses EXPECT, so one wrong reader does not hide the others at the same stage; the stage text
  // names the failing one.
  auto check = [&](std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(seen(*c.who, pos), c.expect) << c.stage;
  };
  check({{"uncommitted insert, own", &writer, "a1"},
         {"uncommitted insert, snapshot", &snap, "-"},
         {"uncommitted insert, read committed", &committed, "-"}});
  writer.commit();
  check({{"committed after the snapshot", &snap, "-"}, {"committed, read committed", &committed, "a1"}});

  Session later(ISO_REPEATABLE_READ), deleter;
  // This snapshot has to start after the writer's commit and before the deleter's: earlier it
  // would miss the row, later it would see the delete, as the fresh one below does.
  later.begin();
  deleter.begin();
  remove(deleter, pos);
  check({{"uncommitted delete, own", &deleter, "-"},
         {"uncommitted delete, snapshot", &later, "a1"},
         {"uncommitted delete, read committed", &committed, "a1"}});
  deleter.commit();
  Session fresh(ISO_REPEATABLE_READ);
  fresh.begin();
  check({{"delete inside the snapshot", &later, "a1"},
         {"committed delete, read committed", &committed, "-"},
         {"committed delete, new snapshot", &fresh, "-"}});
}

// The writer ends between the reader's visibility test and its undo read,
// its undo gone with it: a read committed reader takes the row as the
// writer left it; a snapshot has lost the version it needs (565).
TEST_F(VersionTest, AWriterEndingBeforeTheUndoReadLeavesTheRowAsItStands) {
  // The replacement hook captures nothing, so it reaches the session to end through this static.
  static Session* ending = nullptr;
  // The hook is global to the process. The destructor puts it back on every way out of the test,
  // and since saved is read at construction, this object must exist before the hook is replaced.
  struct Restore {
    decltype(g_trans_hooks.undo_read_bi_row) saved = g_trans_hooks.undo_read_bi_row;
    ~Restore() {
      g_trans_hooks.undo_read_bi_row = saved;
      ending = nullptr;
    }
  } restore;
  struct Case {
    const char* what;
    bool remove;
    int iso;
    const char* expect;  // null: 565
  } cases[] = {
      {"delete, read committed", true, ISO_READ_COMMITTED, "-"},
      {"update, read committed", false, ISO_READ_COMMITTED, "a2"},
      {"delete, snapshot", true, ISO_REPEATABLE_READ, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session w0, reader(c.iso), w1;
    w0.begin();
    int64_t pos = insert(w0, "a1");
    w0.commit();
    // The reader starts between the two writers, so a snapshot counts "a1" as committed and w1's
    // change as too new. Only the before image could then satisfy it.
    reader.begin();
    w1.begin();
    if (c.remove) {
      remove(w1, pos);
    } else {
      update(w1, pos, "a2", HEAP_INPLACE);
    }
    ending = &w1;
    // Runs on the reader's thread in the middle of its read: it ends w1 there, clears the pointer
    // so that the commit happens once, and returns -1 without filling the cell.
    g_trans_hooks.undo_read_bi_row = [](uint64_t, uint64_t, QVVar*) {
      if (ending) ending->commit();
      ending = nullptr;
      return -1;
    };
    std::string got;
    int error = 0;
    reader.run([&] {
      // When copy_vi_row raises, the rest of the lambda is skipped: got stays empty and error
      // takes the number. Without an error it is 0.
      error = cells::raised([&] {
        QVVar cell{};
        copy_vi_row(store_, blk(pos), slot(pos), &cell);
        got = image_text(&cell);
        var_release(&cell);
      });
    });
    // The next case must start with the real hook, and ending must not outlive w1, which is
    // destroyed at the end of this pass.
    g_trans_hooks.undo_read_bi_row = restore.saved;
    ending = nullptr;
    if (c.expect) {
      EXPECT_EQ(error, 0);
      EXPECT_EQ(got, c.expect);
    } else {
      EXPECT_EQ(error, err::SNAP_GONE);
    }
  }
}

// The rule every reader of heap and index-organised rows follows when the
// older version it needs is gone: only a reader without a snapshot (read
// committed) whose writer has ended takes the row as it stands; a reader
// with a snapshot, read only included, would see a version newer than its
// snapshot.
TEST_F(VersionTest, OnlyReadCommittedTakesTheRowOfAnEndedWriter) {
  struct Case {
    const char* what;
    int iso;
    bool writer_ends;
    bool takes;
  } cases[] = {
      {"read committed, writer ended", ISO_READ_COMMITTED, true, true},
      {"read committed, writer active", ISO_READ_COMMITTED, false, false},
      {"read only, writer ended", ISO_READ_ONLY, true, false},
      {"repeatable read, writer ended", ISO_REPEATABLE_READ, true, false},
      {"serializable, writer ended", ISO_SERIALIZABLE, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session reader(c.iso), writer;
    reader.begin();
    writer.begin();
    // The id is taken while the transaction is open, so w still names it after the commit.
    uint64_t w = writer.id();
    if (c.writer_ends) writer.commit();
    // Both start as the opposite of what is expected, so a probe that never ran fails the checks.
    // In the first case takes starts false and must become true, active starts true and must
    // become false.
    bool takes = !c.takes, active = c.writer_ends;
    reader.run([&] {
      active = row_writer_active(w);
      takes = reader_takes_row_as_left(curr_thd()->curr_trans, w);
    });
    EXPECT_EQ(active, !c.writer_ends);
    EXPECT_EQ(takes, c.takes);
  }
}

TEST_F(VersionTest, BeforeImagesAcrossSeveralUpdatesAreTheStoredRows) {
  Session owner;
  owner.begin();
  int64_t pos = insert(owner, "v0v0v0v0v0");
  owner.commit();
  // Taken after the commit and before any update; the version rebuilt for the snapshot is compared
  // with these bytes.
  std::vector<uint8_t> original = stored_image(pos);

  Session snap(ISO_REPEATABLE_READ), writer;
  snap.begin();
  writer.begin();
  // The lengths choose the path: 10 bytes over 10 fit in place, 15 over 10 do not, then 15 over 15
  // fit again. Getting back to v0 therefore crosses both kinds of change.
  update(writer, pos, "v1v1v1v1v1", HEAP_INPLACE);  // same extent: in place
  update(writer, pos, "v2-longer-value", HEAP_INPLACE);  // replaced
  update(writer, pos, "v3-longer-value", HEAP_INPLACE);  // in place again
  EXPECT_EQ(seen(writer, pos), "v3-longer-value");
  EXPECT_EQ(seen(snap, pos), "v0v0v0v0v0");

  // The version the snapshot gets is the stored row of that time, prefix too.
  snap.run([&] {
    QVVar cell{};
    copy_vi_row(store_, blk(pos), slot(pos), &cell);
    ASSERT_TRUE(var_present(&cell));
    const uint8_t* b = static_cast<const uint8_t*>(var_bytes(&cell));
    std::vector<uint8_t> got(b, b + row_len(reinterpret_cast<const Row*>(b)));
    EXPECT_EQ(got, original);
    var_release(&cell);
  });
  // Window readers: the writer's own earlier versions inside the window, the
  // committed version when the window ends before the writer.
  uint64_t w = writer.id(), o = owner.id();
  // low is inside the window, high is not. A result of 1 means an image was copied, 0 that there
  // is none.
  struct Win {
    uint64_t low, high;
    int result;
    const char* text;
  };
  // [w, w+1) holds only the writer's changes, and the image before its last one is v2. [o, w)
  // leaves out all three updates, so v0 comes back. [w+1, w+9) starts after every change and
  // yields nothing.
  for (const Win& c : {Win{w, w + 1, 1, "v2-longer-value"}, Win{o, w, 1, "v0v0v0v0v0"}, Win{w + 1, w + 9, 0, ""}}) {
    snap.run([&] {
      // Turns the block number within the store into one within the space: block 2 of chunk 3,
      // with 128 blocks to a chunk, would be 2 + 3 * 128 = 386.
      Buffer* b = lock_space_buff(store_space(store_), blk(pos) + store_chunk(store_) * blks_per_chunk(), LOCK_S, 0);
      QVVar cell{};
      int r = copy_bi_row(store_, b, slot(pos), &cell, c.low, c.high);
      unlock_buff(b, REUSE_LATER);
      EXPECT_EQ(r, c.result) << "window [" << c.low << ", " << c.high << ")";
      if (r == 1) {
        EXPECT_EQ(image_text(&cell), c.text) << "window [" << c.low << ", " << c.high << ")";
      }
      var_release(&cell);
    });
  }
  // A delete by the same transaction adds a fourth change to undo; the snapshot must still reach
  // v0, also once the writer has committed.
  remove(writer, pos);
  EXPECT_EQ(seen(writer, pos), "-");
  EXPECT_EQ(seen(snap, pos), "v0v0v0v0v0");
  writer.commit();
  EXPECT_EQ(seen(snap, pos), "v0v0v0v0v0");
}

TEST_F(VersionTest, LongRowIsJoinedFromItsPieces) {
  Session s;
  s.begin();
  // Three blocks' worth of text cannot fit in one block, so the row has to be stored in pieces.
  std::string big(3 * g_blk_size, 'x');
  // Letters that change with the position can reveal pieces joined in the wrong order, which a run
  // of one letter would hide.
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>('a' + i % 26);
  int64_t pos = insert(s, big);
  s.run([&] {
    QVVar cell{};
    copy_ai_row(store_, blk(pos), slot(pos), &cell);
    ASSERT_TRUE(var_present(&cell));
    const Row* r = static_cast<const Row*>(var_bytes(&cell));
    EXPECT_EQ(var_len(&cell), static_cast<uint32_t>(row_len(r)));
    // The joined copy is a complete row, so it must not carry the mark of a row that goes on
    // elsewhere.
    EXPECT_FALSE(srow_head(row_srow(r)) & SROW_CONTINUED);
    EXPECT_EQ(image_text(&cell), big);
    QVVar vis{};
    copy_vi_row(store_, blk(pos), slot(pos), &vis);
    EXPECT_EQ(image_text(&vis), big);
    var_release(&vis);
    var_release(&cell);
  });
}

TEST_F(VersionTest, FreeOrMissingSlots) {
  Session s;
  s.begin();
  int64_t pos = insert(s, "only");
  s.run([&] {
    QVVar cell{};
    copy_ai_row(store_, blk(pos), 5, &cell);
    EXPECT_FALSE(var_present(&cell));
    copy_vi_row(store_, blk(pos), -1, &cell);
    EXPECT_FALSE(var_present(&cell));
    // The latched form raises 20 and gives the latch back.
    Buffer* b = lock_space_buff(store_space(store_), blk(pos) + store_chunk(store_) * blks_per_chunk(), LOCK_S, 0);
    // There is no unlock_buff for b here, since the raising call has already released it.
    EXPECT_EQ(raised([&] { copy_ai_row(store_, b, 7, &cell); }), err::EMP_TUP);
    // An exclusive latch on the same block shows that the shared one is gone: it could not be
    // granted while that was held.
    Buffer* x = lock_space_buff(store_space(store_), blk(pos) + store_chunk(store_) * blks_per_chunk(), LOCK_X, 0);
    ASSERT_NE(x, nullptr);
    unlock_buff(x, REUSE_LATER);
    var_release(&cell);
  });
}

// A key of CHAR items over the given columns.
struct ProbeKey {
  // Backing memory for the key, which is laid out in place: 8 bytes of head and 32 for each item,
  // 72 for two columns. key points into mem, so a copied ProbeKey would still refer to the
  // source's buffer.
  std::vector<uint8_t> mem;
  Key* key;
  explicit ProbeKey(std::vector<QVVar> vals) : mem(8 + 32 * vals.size()) {
    key = reinterpret_cast<Key*>(mem.data());
    key->count = static_cast<int32_t>(vals.size());
    for (size_t i = 0; i < vals.size(); i++) key->items[i] = KeyItem{TYPE_CHAR, 0, vals[i]};
  }
};

TEST_F(VersionTest, UniqueAndForeignProbesCountLiveMatches) {
  Session s;
  s.begin();
  // A braced list is evaluated left to right, so the index in rows is the order of insertion, and
  // the ranges below rely on it.
  std::vector<int64_t> rows{insert(s, "k1", "x"), insert(s, "k1", "y"), insert(s, "k2", "x"), insert(s, "k1", "z")};
  remove(s, rows[3]);
  s.commit();
  XVector1K<long long> poss;
  // The probes get only the low 32 bits, block and slot.
  for (int64_t p : rows) poss.add(p & 0xFFFFFFFF);
  // Item i of the key is compared with column cols[i].
  int one[] = {0}, two[] = {0, 1};
  Session probe;
  probe.begin();
  probe.run([&] {
    struct Case {
      std::vector<std::string> key;
      const int* cols;
      int from, to, unique, foreign;
    };
    // For "k1" over [0, 4), rows 0 and 1 match and the deleted row 3 does not, giving 2. For "k2"
    // over [0, 2), the only match, row 2, lies outside, giving 0.
    std::vector<Case> cases{
        {{"k1"}, one, 0, 4, 2, 1},      // deleted row 3 not counted; foreign stops at the first
        {{"k1"}, one, 1, 3, 1, 1},      // range [from, to)
        {{"k2"}, one, 0, 2, 0, 0},
        {{"k1", "y"}, two, 0, 4, 1, 1},
        {{"k9"}, one, 3, 4, 0, 0},      // only a deleted row
    };
    for (const Case& c : cases) {
      std::vector<QVVar> vals;
      for (auto& k : c.key) vals.push_back(text_cell(k));
      ProbeKey k(vals);
      EXPECT_EQ(heap_check_ukey(store_, poss, c.from, c.to, k.key, c.cols), c.unique) << c.key[0] << " " << c.from;
      EXPECT_EQ(heap_check_fkey(store_, poss, c.from, c.to, k.key, c.cols), c.foreign) << c.key[0] << " " << c.from;
    }
    QVVar null_cell{};
    ProbeKey nk({null_cell});
    EXPECT_EQ(heap_check_ukey(store_, poss, 0, 4, nk.key, one), 0) << "NULL equals nothing";
    ProbeKey bad({text_cell("k1")});
    // An item whose type is no longer CHAR makes the probe raise 245 instead of counting.
    bad.key->items[0].type_id = 1001;
    EXPECT_EQ(raised([&] { heap_check_ukey(store_, poss, 0, 4, bad.key, one); }), 245);
  });
}

TEST_F(VersionTest, UniqueProbeWaitsForAnActiveWriter) {
  Session writer, probe;
  writer.begin();
  int64_t pos = insert(writer, "k1");
  probe.begin();
  XVector1K<long long> poss;
  poss.add(pos & 0xFFFFFFFF);
  // A plain int is enough: it is written on the probe's thread and read only after f.get(), which
  // orders the two. done and prober are read while the task runs, so they are atomic.
  int count = -1;
  std::atomic<bool> done{false};
  std::atomic<Thd*> prober{nullptr};
  // post returns at once, leaving this thread free to watch the wait and commit the writer. The
  // task uses this test's locals, so f.get() must be reached before they go; the checks in between
  // are EXPECTs, which do not return early.
  std::future<void> f = probe.post([&] {
    prober = curr_thd();
    ProbeKey k({text_cell("k1")});
    int cols[] = {0};
    count = heap_check_ukey(store_, poss, 0, 1, k.key, cols);
    done = true;
  });
  // Waiting in the lock manager (states 6 to 9).
  EXPECT_TRUE(qvtest::eventually([&] {
    Thd* t = prober.load();
    // prober stays null until the task has started.
    return t && wait_state_of(t) >= 6;
  })) << "the probe never waited for the writer";
  EXPECT_FALSE(done.load()) << "the probe must wait for the writer";
  writer.commit();
  f.get();
  // Once the writer has committed, its row counts as a live match; -1 would mean the probe gave no
  // result.
  EXPECT_EQ(count, 1);
}

}  // namespace
