// Transaction control: ids and the active set, snapshots by isolation level
// and the visibility rule, the read-write turn, the span limit, id skips past
// a wrapped bitmap, the SYS_TRANS rows, and the hold of new writers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "server/error.h"
#include "server/err_no.h"
#include "server/lock_wait.h"
#include "tests/support/trans_env.h"
#include "trans/commit.h"
#include "trans/lock_mgr.h"
#include "trans/trans_deps.h"
#include "trans/trans_maint.h"
#include "trans/transaction.h"

namespace {

class TransTest : public ::testing::Test {
 protected:
  void TearDown() override {
    bind_trans(scope.trans());
    for (TransCtl* t : blocks) {
      clean_trans(t);
      give_back_trans_ctl(t);
    }
    clean_trans(scope.trans());
  }
  // Begins a transaction at a level on this thread and leaves it bound.
  TransCtl* begin(int iso, bool read_only = true) {
    blocks.push_back(take_trans_ctl());
    TransCtl* t = blocks.back();
    t->iso_level = iso;
    bind_trans(t);
    begin_trans(read_only);
    return t;
  }
  void end(TransCtl* t) { clean_trans(t); }
  // Aligns the next id to a multiple of 8 past every id used so far.
  uint64_t fresh_base() {
    uint64_t b = (static_cast<uint64_t>(get_trans_id_base()) + 8 + 0x800000) & ~uint64_t{7};
    save_trans_id_base(static_cast<int64_t>(b));
    return b;
  }
  ThdScope scope;
  std::vector<TransCtl*> blocks;
};

TEST_F(TransTest, FirstTransactionSetsTheOldestIdAndItsSnapshot) {
  uint64_t base = fresh_base();
  TransCtl* rr = begin(ISO_REPEATABLE_READ);
  EXPECT_EQ(rr->id, base);
  EXPECT_EQ(min_act_trans_id, base);
  EXPECT_EQ(rr->snap_len, 2u);
  EXPECT_EQ(rr->snap, rr->snap_buf);
  EXPECT_EQ(rr->snap_high, base);
  EXPECT_EQ(static_cast<uint64_t>(get_trans_id_base()), base + 1);
  TransCtl* rc = begin(ISO_READ_COMMITTED);
  EXPECT_EQ(rc->snap, nullptr);
  EXPECT_EQ(rc->snap_low, base);
  EXPECT_EQ(get_trans_ctl(rc->id), rc);
  EXPECT_EQ(act_trans_num, 2);
}

TEST_F(TransTest, EndingMovesTheOldestIdForward) {
  uint64_t base = fresh_base();
  TransCtl* a = begin(ISO_READ_COMMITTED);
  TransCtl* b = begin(ISO_READ_COMMITTED);
  int64_t begin_time = 0;
  EXPECT_EQ(get_trans_min_xpos(begin_time), static_cast<int64_t>(a->first_xpos));
  end(a);
  EXPECT_EQ(min_act_trans_id, base + 1);
  EXPECT_EQ(get_trans_ctl(base), nullptr);
  end(b);
  EXPECT_EQ(min_act_trans_id, base + 2);  // the next id to hand out
  EXPECT_EQ(get_trans_min_xpos(begin_time), -1);
  EXPECT_EQ(act_trans_num, 0);
}

TEST_F(TransTest, SnapshotVisibilityByIsolationLevel) {
  fresh_base();
  TransCtl* w_old = begin(ISO_READ_COMMITTED, false);    // active across the readers
  TransCtl* w_done = begin(ISO_READ_COMMITTED, false);   // ends before the readers
  uint64_t gone_id = w_done->id;
  end(w_done);
  TransCtl* rr = begin(ISO_REPEATABLE_READ);
  TransCtl* rc = begin(ISO_READ_COMMITTED);
  TransCtl* w_new = begin(ISO_READ_COMMITTED, false);    // begins after the readers
  uint64_t old_id = w_old->id, new_id = w_new->id;
  struct Case {
    const char* what;
    uint64_t writer;
    bool rr_sees, rc_sees;
  } before[] = {
      {"own", 0, true, true},
      {"active before", old_id, false, false},
      {"ended before", gone_id, true, true},
      {"begun after", new_id, false, false},
      {"long ago", old_id - 100, true, true},
      {"future", new_id + 50, false, true},
  };
  for (const Case& c : before) {
    EXPECT_EQ(trans_sees(rr, c.writer ? c.writer : rr->id), c.rr_sees) << "repeatable read, " << c.what;
    EXPECT_EQ(trans_sees(rc, c.writer ? c.writer : rc->id), c.rc_sees) << "read committed, " << c.what;
  }
  end(w_old);
  end(w_new);
  // Repeatable read keeps its picture; read committed sees the commits.
  EXPECT_FALSE(trans_sees(rr, old_id));
  EXPECT_FALSE(trans_sees(rr, new_id));
  EXPECT_TRUE(trans_sees(rc, old_id));
  EXPECT_TRUE(trans_sees(rc, new_id));
}

TEST_F(TransTest, LeavingReadCommittedInsideATransactionTakesASnapshotThen) {
  fresh_base();
  TransCtl* w_old = begin(ISO_READ_COMMITTED, false);   // active before the reader and at the change
  TransCtl* reader = begin(ISO_READ_COMMITTED);
  TransCtl* w_done = begin(ISO_READ_COMMITTED, false);  // begun after the reader, ended before the change
  TransCtl* w_open = begin(ISO_READ_COMMITTED, false);  // begun after the reader, active at the change
  uint64_t done_id = w_done->id;
  end(w_done);
  set_trans_iso_level(reader, ISO_SERIALIZABLE);
  EXPECT_EQ(reader->iso_level, ISO_SERIALIZABLE);
  TransCtl* w_after = begin(ISO_READ_COMMITTED, false);
  uint64_t old_id = w_old->id, open_id = w_open->id, after_id = w_after->id;
  end(w_old);
  end(w_open);
  end(w_after);
  struct Case {
    const char* what;
    uint64_t writer;
    bool sees;
  } cases[] = {
      {"active at the change, ended since", old_id, false},
      {"ended before the change", done_id, true},
      {"begun later, active at the change", open_id, false},
      {"begun after the change", after_id, false},
      {"own", reader->id, true},
  };
  for (const Case& c : cases) EXPECT_EQ(trans_sees(reader, c.writer), c.sees) << c.what;
  // Back to READ COMMITTED: the live state decides again.
  set_trans_iso_level(reader, ISO_READ_COMMITTED);
  for (const Case& c : cases) EXPECT_TRUE(trans_sees(reader, c.writer)) << c.what;
}

TEST_F(TransTest, SnapshotUpTo128BytesIsInline) {
  struct Case {
    uint64_t distance;
    uint32_t len;
    bool is_inline;
  } cases[] = {{1008, 128, true}, {1015, 128, true}, {1016, 129, false}, {5000, 627, false}};
  for (const Case& c : cases) {
    uint64_t base = fresh_base();
    TransCtl* oldest = begin(ISO_READ_COMMITTED);
    save_trans_id_base(static_cast<int64_t>(base + c.distance));
    TransCtl* rr = begin(ISO_REPEATABLE_READ);
    EXPECT_EQ(rr->snap_len, c.len) << "distance " << c.distance;
    EXPECT_EQ(rr->snap == rr->snap_buf, c.is_inline) << "distance " << c.distance;
    EXPECT_FALSE(trans_sees(rr, oldest->id));
    EXPECT_TRUE(trans_sees(rr, base + 1));
    end(rr);
    end(oldest);
  }
}

TEST_F(TransTest, SpanLimitRefusesOnlySnapshotLevels) {
  uint64_t base = fresh_base();
  TransCtl* oldest = begin(ISO_READ_COMMITTED);
  save_trans_id_base(static_cast<int64_t>(base + TRANS_MAX_SPAN));
  TransCtl* ok = begin(ISO_REPEATABLE_READ);
  EXPECT_EQ(ok->id, base + TRANS_MAX_SPAN);
  int64_t next = get_trans_id_base();
  blocks.push_back(take_trans_ctl());
  TransCtl* far = blocks.back();
  far->iso_level = ISO_REPEATABLE_READ;
  bind_trans(far);
  try {
    begin_trans(true);
    ADD_FAILURE() << "no error 1120";
  } catch (QVEx& e) {
    EXPECT_EQ(e.level, 6);
    EXPECT_EQ(e.err_no, err::OLD_TRANS);
  }
  EXPECT_EQ(get_trans_id_base(), next);
  EXPECT_FALSE(far->active);
  TransCtl* rc = begin(ISO_READ_COMMITTED);
  EXPECT_EQ(rc->id, static_cast<uint64_t>(next));
  EXPECT_EQ(min_act_trans_id, oldest->id);
}

TEST_F(TransTest, IdSkipsPastAWrappedBitmapEntry) {
  uint64_t base = fresh_base();
  TransCtl* a = begin(ISO_READ_COMMITTED);
  TransCtl* b = begin(ISO_READ_COMMITTED);
  // The next two ids have the same residues as a and b.
  save_trans_id_base(static_cast<int64_t>(base + 8 * TRANS_MASK_BYTES));
  TransCtl* c = begin(ISO_READ_COMMITTED);
  EXPECT_EQ(c->id, base + 8 * TRANS_MASK_BYTES + 2);
  EXPECT_EQ(static_cast<uint64_t>(get_trans_id_base()), c->id + 1);
  // The skipped residue still belongs to a alone.
  EXPECT_EQ(get_trans_ctl(a->id), a);
  EXPECT_EQ(get_trans_ctl(base + 8 * TRANS_MASK_BYTES), nullptr);
  end(a);
  end(b);
  end(c);
  EXPECT_EQ(act_trans_num, 0);
}

TEST_F(TransTest, RowLockIsTakenOnTheFirstWrite) {
  fresh_base();
  TransCtl* ro = begin(ISO_READ_COMMITTED, true);
  EXPECT_EQ(ro->read_only, 1);
  EXPECT_EQ(trans_get_owner(trans_row_lock_id(ro->id)), nullptr);
  begin_trans(false);
  EXPECT_EQ(ro->read_only, 0);
  LockOwner* o = trans_get_owner(trans_row_lock_id(ro->id));
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->mode, LOCK_X);
  EXPECT_EQ(ro->implicit, 1);

  TransCtl* rr = begin(ISO_REPEATABLE_READ, true);  // snapshot levels write at once
  EXPECT_EQ(rr->read_only, 0);
  EXPECT_NE(trans_get_owner(trans_row_lock_id(rr->id)), nullptr);
  TransCtl* ro_level = begin(ISO_READ_ONLY, true);
  EXPECT_EQ(ro_level->ro_trans, 1);
  EXPECT_EQ(ro_level->read_only, 1);
}

TEST_F(TransTest, ReaderWaitsForTheWriterToEnd) {
  fresh_base();
  TransCtl* w = begin(ISO_READ_COMMITTED, false);
  std::atomic<int> result{9};
  std::thread reader = server_thread([&](ThdScope&) { result = wait_row_lock(w->id); });
  ASSERT_TRUE(eventually([] { return lock_waiters() == 1; }));
  EXPECT_EQ(result, 9);
  end(w);
  reader.join();
  EXPECT_EQ(result, -1);
}

TEST_F(TransTest, SysTransRowsListActiveTransactionsOldestFirst) {
  fresh_base();
  TransCtl* a = begin(ISO_READ_COMMITTED);
  TransCtl* b = begin(ISO_READ_COMMITTED);
  a->cmd_no = 7;
  a->modify_count = 3;
  b->root_node = 9;
  b->root_id = 12345;
  TransStub stubs[100];
  for (int i = 0; i < 100; ++i) stubs[i] = TransStub{i + 1 < 100 ? &stubs[i + 1] : nullptr, static_cast<uint16_t>(i + 1), 0};
  TransStub three[3] = {{&three[1], 2, 0}, {&three[2], 3, 0}, {nullptr, 4, 0}};
  a->stubs = three;
  b->stubs = stubs;
  SysTransRow* rows = nullptr;
  int n = sys_trans_rows_maker(scope.thd()->cur_mem, &rows);
  a->stubs = b->stubs = nullptr;
  ASSERT_EQ(n, 2);
  EXPECT_EQ(rows[0].tran_id, static_cast<int64_t>(a->id));
  EXPECT_EQ(rows[0].curr_cid, 7);
  EXPECT_EQ(rows[0].modify_count, 3);
  EXPECT_STREQ(rows[0].rstubs, "2,3,4");
  EXPECT_FALSE(rows[0].is_proxy);
  EXPECT_EQ(rows[0].r_transid, static_cast<int64_t>(a->id));
  EXPECT_EQ(rows[0].start_t, a->begin_time * 1000000);
  EXPECT_TRUE(rows[1].is_proxy);
  EXPECT_EQ(rows[1].r_node, 9);
  EXPECT_EQ(rows[1].r_transid, 12345);
  std::string text = rows[1].rstubs;
  EXPECT_LE(text.size(), 249u);
  EXPECT_EQ(text.rfind("1,2,3,", 0), 0u) << text;
  EXPECT_EQ(text.find(",,"), std::string::npos) << text;
  mc_free(rows);
}

TEST_F(TransTest, EachStartRaisesTheIdCounterBy1000) {
  int64_t before = get_trans_id_base();
  advance_trans_ids_at_start();
  EXPECT_EQ(get_trans_id_base(), before + 1000);
}

// New writers held for a scope (let go at its end, also on a failed check).
struct WritersHeld {
  WritersHeld() { enable_new_trans(false); }
  ~WritersHeld() { let_go(); }
  void let_go() { enable_new_trans(true); }
};

// While new writers are held, a reader begins and reads, a writer that was
// open goes on (an autonomous level inside it too) and ends, while a new
// writer and a reader's first change wait: the holder then finds no writer
// active. Let go, the waiting ones become writers.
TEST_F(TransTest, HeldWritersWaitWhereTheyWouldBeginWriting) {
  fresh_base();
  TransCtl* open = begin(ISO_READ_COMMITTED, false);
  std::atomic<int> step{0};
  std::atomic<bool> reader_read{false}, reader_wrote{false}, writer_began{false}, inner_done{false};
  std::thread open_writer = server_thread([&](ThdScope&) {
    begin_trans(false);
    step = 1;
    while (step < 2) usleep(1000);
    begin_autonomous_trans();
    pop_autonomous_trans();
    inner_done = true;
    commit_trans(nullptr);
  });
  ASSERT_TRUE(eventually([&] { return step == 1; }));
  WritersHeld hold;
  step = 2;
  std::thread reader = server_thread([&](ThdScope& s) {
    begin_trans(true);
    reader_read = true;
    begin_trans(false);
    reader_wrote = s.trans()->read_only == 0;
    clean_trans(s.trans());
  });
  std::thread writer = server_thread([&](ThdScope& s) {
    begin_trans(false);
    writer_began = s.trans()->active && s.trans()->read_only == 0;
    clean_trans(s.trans());
  });
  ASSERT_TRUE(eventually([&] { return reader_read && inner_done; }));
  open_writer.join();
  EXPECT_TRUE(other_writing_trans_active(nullptr));  // `open`
  end(open);
  usleep(50000);  // room for the held ones to slip through, were they not held
  EXPECT_FALSE(other_writing_trans_active(nullptr));
  EXPECT_FALSE(reader_wrote);
  EXPECT_FALSE(writer_began);
  // The holder's own thread is not held.
  TransCtl* own = begin(ISO_READ_COMMITTED, false);
  EXPECT_EQ(own->read_only, 0);
  end(own);
  hold.let_go();
  reader.join();
  writer.join();
  EXPECT_TRUE(reader_wrote);
  EXPECT_TRUE(writer_began);
}

// A held writer gives up at its session's lock time-out (33) or when its
// transaction is interrupted by id, as a kill or a statement's cancel does
// (1): a new one ends again, a read-only one stays read-only.
TEST_F(TransTest, AHeldWriterGivesUpAtItsLockTimeOutOrOnAKill) {
  struct Case {
    bool killed;
    bool was_reading;
    int err;
  };
  const Case cases[] = {{false, false, err::LOCK_TIMEOUT}, {false, true, err::LOCK_TIMEOUT},
                        {true, false, err::ABORT}, {true, true, err::ABORT}};
  WritersHeld hold;
  for (const Case& c : cases) {
    std::atomic<TransCtl*> ctl{nullptr};
    std::atomic<int> err{-1};
    std::atomic<bool> active{false}, read_only{false};
    std::thread t = server_thread([&](ThdScope& s) {
      if (!c.killed) t_session_lock_timeout = 50;
      if (c.was_reading) begin_trans(true);
      ctl = s.trans();
      try {
        begin_trans(false);
        err = 0;
      } catch (const QVEx& ex) {
        err = ex.err_no;
      }
      active = s.trans()->active;
      read_only = s.trans()->read_only;
      t_session_lock_timeout = 0;
      clean_trans(s.trans());
    });
    if (c.killed) {
      ASSERT_TRUE(eventually([&] { return ctl != nullptr && ctl.load()->active; }));
      // Aimed at a request that is no longer the one running: passed by.
      __atomic_store_n(&ctl.load()->req_no, 7, __ATOMIC_RELEASE);
      EXPECT_FALSE(interrupt_trans_thds(ctl.load()->id, 6));
      EXPECT_TRUE(interrupt_trans_thds(ctl.load()->id, c.was_reading ? 7 : 0));
    }
    t.join();
    EXPECT_EQ(err, c.err) << c.killed << c.was_reading;
    EXPECT_EQ(active, c.was_reading);
    EXPECT_TRUE(read_only);
  }
}

}  // namespace
