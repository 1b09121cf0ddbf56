// Sequential scans over a table's global stores on a single node, each
// transaction on its own server thread: which image of a row each reader
// gets, the lost older image, FOR UPDATE waiting and re-checking, the
// serialisation failure, cancellation while a filter rejects every row,
// constant filters, stores without a usable copy, keys and ROWID.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/lock_wait.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/block.h"
#include "storage/buffer_cache.h"
#include "storage/column_desc.h"
#include "storage/gstore.h"
#include "storage/gstore_client.h"
#include "storage/heap_block.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "storage/store.h"
#include "storage/trans_hooks.h"
#include "tests/exec/scan_env.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/session.h"
#include "tests/support/test_thd.h"
#include "trans/glock_centre.h"
#include "types/conv_table.h"
#include "types/ttype.h"

namespace {

using cells::raised;
using qvtest::Session;

using Rows = std::vector<std::string>;

// A position packs three numbers: the global store in the top 32 bits, the block in bits 16 to 31
// and the slot in the low 16. 0x0000000500030002 is store 5, block 3, slot 2; the narrowing casts
// cut off the higher parts.
uint32_t gsto_of(int64_t pos) { return static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32); }
BlkNo blk_of(int64_t pos) { return static_cast<BlkNo>(pos >> 16); }
SlotNo slot_of(int64_t pos) { return static_cast<SlotNo>(pos); }

// Only the store number is used of what get_major_info splits out. The node is ignored, which
// holds as long as the stores are on this node.
Store* store_of(uint32_t gsto) {
  uint16_t node;
  uint32_t no, split;
  get_major_info(gsto, node, no, split);
  return get_store(no);
}

// The defaults give a plain read of column 0 without a filter. The filter is a bare pointer, so
// its nodes must stay alive until the scan has ended.
struct ScanOpts {
  Eval* filter = nullptr;
  bool for_update = false;
  bool current = false;
  bool rowid = false;  // the target is ROWID instead of column 0
};

// One-column table T1, described only by this fixture's structs, over a fresh store list for each
// test. The helpers taking a Session run on its thread and in its open transaction, so a test
// interleaves transactions by the order of its calls.
class SeqScanTest : public GstoreDbTest {
 protected:
  SeqScanTest() : GstoreDbTest(4) {}
  void SetUp() override {
    // Comes first because sys_dtypes is read below.
    qvtest::init_scan_env();
    HeapDbTest::SetUp();
    // A fatal assertion in the base set-up only returns from that function; without this test the
    // store list would be created over storage that failed to start.
    if (HasFatalFailure()) return;
    fields_[0].name = "C1";
    fields_[0].type = sys_dtypes[TYPE_CHAR];
    table_.name = const_cast<char*>("T1");
    table_.fields = fields_;
    table_.field_num = 1;
    table_.HOTSPOT_NUM = 1;
    table_.first_gstore = create_gstore(21, 1, 0);
    checkpoint();
  }
  void TearDown() override {
    // The store manager is cleared while the storage under it is still up, the reverse of the
    // set-up order.
    clear_gstore_mgr();
    HeapDbTest::TearDown();
  }

  // The returned position is the handle that update and remove take. run must have finished before
  // the return, as the lambda writes a local.
  int64_t insert(Session& s, const std::string& v) {
    int64_t pos = 0;
    s.run([&] { pos = insert_heap_table(&table_, cells::record_of({cells::text_cell(v)}), 0).pos; });
    return pos;
  }
  // The update is done in place, so tests go on using the same position afterwards. A failed
  // ASSERT leaves only the lambda: the test is marked failed but carries on.
  void update(Session& s, int64_t pos, const std::string& v) {
    s.run([&] {
      ASSERT_EQ(update_heap_row(store_of(gsto_of(pos)), blk_of(pos), slot_of(pos),
                                cells::record_of({cells::text_cell(v, true)}), HEAP_INPLACE),
                0);
    });
  }
  void remove(Session& s, int64_t pos) {
    s.run([&] { ASSERT_EQ(delete_heap_row(store_of(gsto_of(pos)), blk_of(pos), slot_of(pos), 0), 0); });
  }

  // Column 0 = text, planned on the calling thread.
  Eval* col_eq(const std::string& v) {
    // The nodes come from the calling thread's current memory context, so call this inside a
    // session's run or post.
    MemCtx* m = curr_mem();
    QVVar c = cells::text(v);
    Operator* eq = get_operator("=", sys_dtypes[TYPE_CHAR], sys_dtypes[TYPE_CHAR]);
    Eval* n = make_oper_node(m, eq, make_field_val(m, &table_, 0, 0, 0), make_const_node(m, &c, TYPE_CHAR), nullptr);
    var_release(&c);
    return n;
  }

  // Plans and runs a scan on the calling thread; the rows' first column.
  Rows scan_here(const ScanOpts& o, Table* t = nullptr) {
    MemCtx* m = curr_mem();
    Thd* thd = curr_thd();
    // Zeroed before the target and the scan are built and read again after them: the workspace is
    // sized from what they reserved.
    thd->ws_counter = 0;
    // The target is planned against table_ even when another table is scanned, so t has to be a
    // copy of table_ with the same columns.
    Eval* tg[] = {make_field_val(m, &table_, o.rowid ? PC_ROWID : 0, 0, 0)};
    SeqScan* sc = new_scan<SeqScan>(m, t ? t : &table_, tg, 1, o.filter, static_cast<Eval*>(nullptr), o.for_update,
                                    o.current);
    std::vector<char> ws(thd->ws_counter, 0);
    Rows out;
    sc->init(ws.data());
    // stop is paired with a begin that returned true. When begin returns false the result is
    // simply empty, which is what the constant filter test relies on.
    if (sc->begin(ws.data())) {
      try {
        while (sc->next(ws.data())) {
          const QVVar& c = sc->region(ws.data())->out_row[0];
          // A ROWID is shown as its length, a colon and its first eight bytes read as the row
          // position, such as "16:" followed by the number insert returned.
          out.push_back(o.rowid ? std::to_string(var_len(&c)) + ":" +
                                      std::to_string(*static_cast<const int64_t*>(var_bytes(&c)))
                                : cells::str(c));
        }
      } catch (...) {
        // An error out of next must still end the scan before it travels on to raised.
        sc->stop(ws.data());
        throw;
      }
      sc->stop(ws.data());
    }
    // Sorted so that expectations don't depend on the order in which stores and blocks are read.
    std::sort(out.begin(), out.end());
    return out;
  }
  Rows scan(Session& s, const ScanOpts& o = {}) {
    Rows out;
    s.run([&] { out = scan_here(o); });
    return out;
  }
  // Gives 0 when the scan raises nothing. The error is caught inside run, on the thread that
  // raised it, and the rows are dropped.
  int scan_error(Session& s, const ScanOpts& o = {}) {
    int e = 0;
    s.run([&] { e = raised([&] { scan_here(o); }); });
    return e;
  }

  Field fields_[1]{};
  Table table_{};
};

TEST_F(SeqScanTest, EachReaderGetsTheImageItsTransactionSees) {
  Session w0;
  w0.begin();
  int64_t a = insert(w0, "a");
  int64_t b = insert(w0, "b");
  w0.commit();
  // All three begin before w1 changes anything, so w1's work stays newer than what snap sees,
  // before and after the commit.
  Session snap(ISO_REPEATABLE_READ), rc, w1;
  snap.begin();
  rc.begin();
  w1.begin();
  update(w1, a, "a2");
  remove(w1, b);
  insert(w1, "c");
  struct Case {
    const char* who;
    Session* s;
    bool current;
    Rows expect;
  };
  // Each scan runs in the session's still open transaction, so the second stage shows what the
  // same readers get once w1 has committed.
  auto check = [&](const char* stage, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      ScanOpts o;
      o.current = c.current;
      EXPECT_EQ(scan(*c.s, o), c.expect) << stage << ": " << c.who;
    }
  };
  check("w1 uncommitted", {{"snapshot", &snap, false, {"a", "b"}},
                           {"read committed", &rc, false, {"a", "b"}},
                           {"the writer", &w1, false, {"a2", "c"}},
                           {"current images", &rc, true, {"a2", "c"}}});
  w1.commit();
  check("w1 committed", {{"snapshot", &snap, false, {"a", "b"}}, {"read committed", &rc, false, {"a2", "c"}}});
}

TEST_F(SeqScanTest, ALostOlderImageRaises565) {
  Session w0;
  w0.begin();
  int64_t a = insert(w0, "a");
  w0.commit();
  Session snap(ISO_REPEATABLE_READ), rc, w1;
  snap.begin();
  rc.begin();
  w1.begin();
  update(w1, a, "a2");
  {
    // The undo chain behind the row is gone.
    Store* s = store_of(gsto_of(a));
    // The exclusive latch is given back at the closing brace. The scans below run on other threads
    // and need this same block.
    BuffLatch latch(latch_store_blk(s, blk_of(a), LOCK_X), REUSE_SOONER);
    uint32_t e = blk_slot(latch->block, slot_of(a));
    row_set_undo_pos(reinterpret_cast<Row*>(blk_bytes(latch->block) + slot_off(e)), -2);
  }
  // Both readers need the image from before w1's update, which only the undo chain could give. w1
  // reads its own version and needs no undo.
  EXPECT_EQ(scan_error(snap), err::SNAP_GONE);
  EXPECT_EQ(scan_error(rc), err::SNAP_GONE) << "the writer is still active";
  EXPECT_EQ(scan(w1), Rows{"a2"});
}

// The writer ends between the reader's visibility test and its undo read,
// taking its undo with it: the read committed reader takes the rows as the
// writer left them (the delete committed), the snapshot reader still has
// lost its older image.
TEST_F(SeqScanTest, AWriterEndingBeforeTheUndoReadLeavesItsRowsToReadCommitted) {
  Session w0;
  w0.begin();
  int64_t a = insert(w0, "a");
  int64_t b = insert(w0, "b");
  w0.commit();
  struct Case {
    const char* what;
    int iso;
    int error;
    Rows expect;
  } cases[] = {
      {"read committed", ISO_READ_COMMITTED, 0, {"b2"}},
      {"repeatable read", ISO_REPEATABLE_READ, err::SNAP_GONE, {}},
  };
  // Static because the hook is a plain function pointer, so the lambda assigned to it can't
  // capture anything.
  static Session* ending = nullptr;
  // Puts the hook back even if an exception leaves the test early; later tests in the process
  // share it.
  struct Restore {
    decltype(g_trans_hooks.undo_read_bi_row) saved = g_trans_hooks.undo_read_bi_row;
    ~Restore() {
      g_trans_hooks.undo_read_bi_row = saved;
      ending = nullptr;
    }
  } restore;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session reader(c.iso), w1;
    reader.begin();
    w1.begin();
    // The first row the reader meets is the deleted one.
    remove(w1, a);
    update(w1, b, "b2");
    ending = &w1;
    // Runs on the reader's thread. The first call commits w1, just after the reader has judged w1
    // active, and every call returns -1, no image. Read committed then judges again: a is deleted,
    // b holds "b2". Repeatable read can't use those versions and fails.
    g_trans_hooks.undo_read_bi_row = [](uint64_t, uint64_t, QVVar*) {
      if (ending) {
        ending->commit();
        ending = nullptr;
      }
      return -1;
    };
    Rows got;
    int error = 0;
    reader.run([&] { error = raised([&] { got = scan_here({}); }); });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(got, c.expect);
    g_trans_hooks.undo_read_bi_row = restore.saved;
    // Cleared in case the hook was never called, as w1 goes away at the end of this pass.
    ending = nullptr;
    // Put the rows back for the next case.
    Session w2;
    w2.begin();
    // The deleted row comes back at a new position, hence the assignment to a; b is updated where
    // it is.
    a = insert(w2, "a");
    update(w2, b, "b");
    w2.commit();
  }
}

TEST_F(SeqScanTest, ForUpdateRechecksTheFilterAfterWaitingForTheLocker) {
  Session w0;
  w0.begin();
  int64_t a = insert(w0, "a");
  insert(w0, "b");
  w0.commit();
  Session w1, r;
  w1.begin();
  r.begin();
  update(w1, a, "x");
  // Fetched on r's thread, so that this thread can watch its wait state while the scan blocks.
  Thd* r_thd = nullptr;
  r.run([&] { r_thd = curr_thd(); });
  Rows got;
  ScanOpts o;
  o.for_update = true;
  // post returns without waiting, since the scan is to block on w1's row lock. The filter is
  // planned here so that it is built on r's thread.
  auto done = r.post([&] {
    o.filter = col_eq("a");
    got = scan_here(o);
  });
  // Committing before r is really waiting would let the scan find "x" at once, and the check after
  // the wait would go untested.
  ASSERT_TRUE(qvtest::eventually([&] {
    int st = qvtest::wait_state_of(r_thd);
    return st >= WAIT_LOCK && st <= WAIT_RELEASE_TIMED;
  }));
  w1.commit();
  done.get();
  EXPECT_EQ(got, Rows{}) << "the row no longer holds 'a' once its locker committed";
  // Rows it locks itself are returned again without waiting.
  ScanOpts all;
  all.for_update = true;
  EXPECT_EQ(scan(r, all), (Rows{"b", "x"}));
  EXPECT_EQ(scan(r, all), (Rows{"b", "x"}));
}

// The wait for another transaction's row lock ends after the session's lock
// time-out with 874; without one it waits until the locker ends.
TEST_F(SeqScanTest, ForUpdateGivesUpAfterTheSessionLockTimeOut) {
  Session w0;
  w0.begin();
  int64_t a = insert(w0, "a");
  w0.commit();
  Session w1, r;
  w1.begin();
  r.begin();
  update(w1, a, "x");
  ScanOpts o;
  o.for_update = true;
  int code = 0;
  r.run([&] {
    // Set inside run so that it applies to r's thread. raised catches the error, so the reset to 0
    // is reached and the scan further down has no time-out again.
    t_session_lock_timeout = 50;
    code = raised([&] { scan_here(o); });
    t_session_lock_timeout = 0;
  });
  EXPECT_EQ(code, err::RES_BUSY);
  w1.commit();
  EXPECT_EQ(scan(r, o), Rows{"x"});
}

// A locking scan that locks no row gives back only the store lock it took:
// the IX lock the transaction holds for its own new rows stays.
TEST_F(SeqScanTest, ALockingScanKeepsTheStoreLockOfTheTransactionsRows) {
  Session w;
  w.begin();
  int64_t a = insert(w, "a");
  uint64_t store_lock = 0;
  // Names the lock on the store's structure, the one that both inserting a row and a locking scan
  // take.
  w.run([&] { store_lock = make_lock_id(LK_STORE_STRUCT, store_number(store_of(gsto_of(a)))); });
  ScanOpts none;
  none.for_update = true;
  w.run([&] { none.filter = col_eq("no such value"); });
  EXPECT_EQ(scan(w, none), Rows{});
  LockT held = LOCK_NONE;
  // Asked on the session's own thread, because the answer concerns the calling thread's
  // transaction.
  w.run([&] { held = trans_held_mode(store_lock); });
  EXPECT_EQ(held, LOCK_IX);
  // Without rows of its own, the transaction's scan leaves nothing behind.
  Session r;
  r.begin();
  EXPECT_EQ(scan(r, none), Rows{});
  r.run([&] { held = trans_held_mode(store_lock); });
  EXPECT_EQ(held, LOCK_NONE);
  r.commit();
  w.commit();
}

TEST_F(SeqScanTest, ForUpdateUnderRepeatableReadMeetsANewerCommit) {
  Session w0;
  w0.begin();
  int64_t a = insert(w0, "a");
  w0.commit();
  Session snap(ISO_REPEATABLE_READ), w1;
  snap.begin();
  w1.begin();
  update(w1, a, "x");
  w1.commit();
  // The plain read is served the older image. Locking has to take the newest version, which this
  // snapshot can't see, so the same row then raises the failure.
  EXPECT_EQ(scan(snap), Rows{"a"});
  ScanOpts o;
  o.for_update = true;
  EXPECT_EQ(scan_error(snap, o), err::SERIALIZE_FAIL);
}

// A filter that rejects every row; on its first call it waits until another
// thread has posted a kill.
std::atomic<int> filter_calls{0};
// Globals because an operator's function is a plain pointer without captures. The scan raises
// filter_calls to say it has started; the test sets killed to let it go on.
std::atomic<bool> killed{false};
void reject_all(QVVar*, QVVar* r) {
  if (filter_calls++ == 0) {
    while (!killed.load()) {
    }
  }
  var_set_bool(r, false);
}

TEST_F(SeqScanTest, AKillStopsAScanWhoseFilterRejectsEveryRow) {
  Session w0;
  w0.begin();
  for (int i = 0; i < 20; i++) insert(w0, "r" + std::to_string(i));
  w0.commit();
  // An operator built by hand with just a function and a result type. It lives on this stack
  // frame, which done.get() below keeps in place until the scan has ended.
  Operator op{};
  op.fn = reject_all;
  op.result = sys_dtypes[TYPE_BOOL];
  Session r;
  r.begin();
  Thd* r_thd = nullptr;
  r.run([&] { r_thd = curr_thd(); });
  int e = 0;
  auto done = r.post([&] {
    ScanOpts o;
    o.filter = make_oper_node(curr_mem(), &op, nullptr, nullptr, nullptr);
    e = raised([&] { scan_here(o); });
  });
  // Makes sure the kill lands in the middle of the scan rather than before its first row.
  ASSERT_TRUE(qvtest::eventually([] { return filter_calls.load() > 0; }));
  // Stored before killed is set, so the code is already visible when the filter returns and the
  // scan next looks for it.
  __atomic_store_n(&r_thd->intr_code, 101, __ATOMIC_SEQ_CST);
  killed = true;
  done.get();
  EXPECT_EQ(e, err::ABORT);
  // A scan that ignored the kill would call the filter once for each of the 20 rows.
  EXPECT_LT(filter_calls.load(), 20) << "the scan stopped before its end";
  EXPECT_EQ(r_thd->err_level, ERR_ABORT);
  EXPECT_EQ(r_thd->intr_code, 101) << "the code is left for its owner";
  r_thd->intr_code = 0;
}

TEST_F(SeqScanTest, ConstantFiltersAndMissingTables) {
  Session r;
  r.begin();
  Table nowhere = table_;
  nowhere.first_gstore = 0x7FFFFFF0;  // no such list
  struct Case {
    const char* what;
    int8_t value;  // -1 NULL
  };
  for (const Case& c : {Case{"false", 0}, Case{"NULL", -1}}) {
    // The placeholder row shows that scan_here really returned an empty result, not that it never
    // assigned one.
    Rows got{"?"};
    int e = 0;
    r.run([&] {
      QVVar v = cells::of<uint8_t>(static_cast<uint8_t>(c.value));
      ScanOpts o;
      o.filter = make_const_node(curr_mem(), c.value < 0 ? nullptr : &v, TYPE_BOOL);
      e = raised([&] { got = scan_here(o, &nowhere); });
    });
    EXPECT_EQ(e, 0) << c.what << ": no store is touched";
    EXPECT_EQ(got, Rows{}) << c.what;
  }
  int e = 0;
  r.run([&] {
    e = raised([&] {
      MemCtx* m = curr_mem();
      curr_thd()->ws_counter = 0;
      // The casts give the null arguments the pointer types this constructor takes. The error has
      // to come from building or initialising the scan, as begin is never called.
      SeqScan* sc = new_scan<SeqScan>(m, static_cast<Table*>(nullptr), static_cast<Eval**>(nullptr), 0,
                                      static_cast<Eval*>(nullptr), static_cast<Eval*>(nullptr), false, false);
      std::vector<char> ws(curr_thd()->ws_counter, 0);
      sc->init(ws.data());
    });
  });
  EXPECT_EQ(e, err::TAB_INVALID);
}

TEST_F(SeqScanTest, AStoreWithoutItsMajorCopyIsSkippedOnlyWhenAllowed) {
  Session w0;
  w0.begin();
  insert(w0, "first");
  // Appends a second store to the table's list; the next insert lands there, so each store holds
  // one row.
  uint32_t second = append_gstore(table_.first_gstore, table_.first_gstore, nullptr);
  ASSERT_NE(second, 0u);
  insert(w0, "second");
  w0.commit();
  Store* broken = store_of(table_.first_gstore);
  uint16_t space = broken->space_id;
  broken->space_id = 0;  // its record no longer in use
  Session r;
  r.begin();
  EXPECT_EQ(scan_error(r), err::STORE_SWITCHING);
  // A process-wide switch, turned off again right after the scan. The check between is an EXPECT,
  // which can't leave the test with it on.
  g_seqscan_skip_err = true;
  EXPECT_EQ(scan(r), Rows{"second"});
  g_seqscan_skip_err = false;
  broken->space_id = space;
  EXPECT_EQ(scan(r), (Rows{"first", "second"}));
}

TEST_F(SeqScanTest, PartitionsOfflineAreNotRead) {
  // Three partitions of two subpartitions; partition 1 offline.
  uint32_t heads[6];
  for (uint32_t& h : heads) h = create_gstore(21, 1, 0);
  // One bit per partition, lowest first: 0 and 2 are online, 1 is not. The subpartitions follow
  // their partition.
  const uint8_t online = 0b101;
  Table parted = table_;
  parted.PARTI_TYPE = 1;
  parted.PARTI_NUM = 3;
  parted.SUBPARTI_TYPE = 1;
  parted.SUBPARTI_NUM = 2;
  parted.slot_gstores = heads;
  parted.online_map = &online;
  Session w0;
  w0.begin();
  w0.run([&] {
    for (int slot = 0; slot < 6; slot++) {
      // Writes through an unpartitioned copy that starts at the slot's own list, which reaches the
      // offline partition too. Slots count partition * 2 + subpartition, so slot 4 holds "p2s0".
      Table one = table_;
      one.first_gstore = heads[slot];
      insert_heap_table(&one, cells::record_of({cells::text_cell("p" + std::to_string(slot / 2) + "s" +
                                                                 std::to_string(slot % 2))}),
                        0);
    }
  });
  w0.commit();
  Session r;
  r.begin();
  for (int auto_parts : {0, 1}) {  // 1: read from a private copy of the partitioning
    parted.AUTO_PARTI_TYPE = auto_parts;
    Rows got;
    r.run([&] { got = scan_here(ScanOpts{}, &parted); });
    EXPECT_EQ(got, (Rows{"p0s0", "p0s1", "p2s0", "p2s1"})) << auto_parts;
  }
}

TEST_F(SeqScanTest, RowsRejectedByThePostFilterDoNotCount) {
  Session w0;
  w0.begin();
  for (const char* v : {"a", "b", "c", "d"}) insert(w0, v);
  w0.commit();
  Session r;
  r.begin();
  Rows got;
  r.run([&] {
    MemCtx* m = curr_mem();
    curr_thd()->ws_counter = 0;
    // The array has to outlive the constructor call: the ROWNUM node needs the finished scan, so
    // its entry is filled in afterwards and picked up from there.
    Eval** tg = static_cast<Eval**>(mc_alloc0(m, 2 * sizeof(Eval*)));
    tg[0] = make_field_val(m, &table_, 0, 0, 0);
    Eval* post = make_bool_or(m, col_eq("b"), col_eq("d"));
    SeqScan* sc = new_scan<SeqScan>(m, &table_, tg, 2, static_cast<Eval*>(nullptr), post, false, false);
    tg[1] = make_rownum_node(m, sc);  // ROWNUM of the table scan
    std::vector<char> ws(curr_thd()->ws_counter, 0);
    sc->init(ws.data());
    ASSERT_TRUE(sc->begin(ws.data()));
    while (sc->next(ws.data())) {
      QVVar* out = sc->region(ws.data())->out_row;
      got.push_back(cells::str(out[0]) + std::to_string(cells::get<int32_t>(out[1])));
    }
    sc->stop(ws.data());
  });
  // ROWNUM moves on only for rows that pass both filters; counting rows before the post filter
  // would give "b2" and "d4".
  EXPECT_EQ(got, (Rows{"b1", "d2"}));
}

TEST_F(SeqScanTest, AddKeyAndRowid) {
  Session w0;
  w0.begin();
  int64_t a = insert(w0, "a");
  insert(w0, "b");
  w0.commit();
  Session r;
  r.begin();
  ScanOpts o;
  o.rowid = true;
  Rows ids = scan(r, o);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(std::find(ids.begin(), ids.end(), "16:" + std::to_string(a)), ids.end());

  Rows keyed;
  r.run([&] {
    MemCtx* m = curr_mem();
    curr_thd()->ws_counter = 0;
    Eval* tg[] = {make_field_val(m, &table_, 0, 0, 0)};
    QVVar v = cells::text("b");
    // This form takes a key value and makes the equality condition itself, in place of filter
    // nodes. The value is released only after the scan has stopped.
    SeqScan* sc = new_scan<SeqScan>(m, &table_, tg, 1, &v, 0, false, false);
    std::vector<char> ws(curr_thd()->ws_counter, 0);
    sc->init(ws.data());
    if (sc->begin(ws.data())) {
      while (sc->next(ws.data())) keyed.push_back(cells::str(sc->region(ws.data())->out_row[0]));
      sc->stop(ws.data());
    }
    var_release(&v);
  });
  EXPECT_EQ(keyed, Rows{"b"});

  Field blob[1]{};
  blob[0].name = "PIC";
  blob[0].type = sys_dtypes[TYPE_BLOB];
  // The precondition of the next case: without an equality operator for the type, no key condition
  // can be made.
  ASSERT_EQ(get_operator("=", sys_dtypes[TYPE_BLOB], sys_dtypes[TYPE_BLOB]), nullptr);
  Table pics = table_;
  pics.fields = blob;
  int e = 0;
  std::string text;
  r.run([&] {
    e = raised([&] {
      curr_thd()->ws_counter = 0;
      QVVar v = cells::text("x");
      new_scan<SeqScan>(curr_mem(), &pics, static_cast<Eval**>(nullptr), 0, &v, 0, false, false);
    });
    // Read inside run, as the error text belongs to the thread that raised it.
    text = curr_thd()->err_text;
  });
  EXPECT_EQ(e, err::COL_NOT_INDEXABLE);
  EXPECT_NE(text.find("PIC"), std::string::npos) << text;
}

}  // namespace
