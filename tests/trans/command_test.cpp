// Commands, savepoints, statement rollback, commit and abort of the current
// transaction. Undo goes to the redo stream here (no undo spaces), which the
// walks read back like undo blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "tests/support/trans_env.h"
#include "trans/command.h"
#include "trans/commit.h"
#include "trans/redo_item.h"
#include "trans/transaction.h"
#include "trans/undo_log.h"

namespace {

std::vector<std::string> events;
std::vector<int64_t> undone;

int fake_applier(UndoItem* it) {
  int64_t v;
  memcpy(&v, reinterpret_cast<uint8_t*>(it) + 36, 8);
  undone.push_back(v);
  return 1;
}
void note(void* data, bool ok) { events.push_back(std::string(static_cast<const char*>(data)) + (ok ? "+" : "-")); }

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_trans_runtime();
    events.clear();
    undone.clear();
    set_undo_applier(UT_HEAP_INSERT, fake_applier);
    g_cata_caps = true;
  }
  void TearDown() override {
    set_undo_applier(UT_HEAP_INSERT, nullptr);
    if (ctl()->active) clean_trans(ctl());
    ctl()->iso_level = ISO_READ_COMMITTED;
  }
  TransCtl* ctl() { return scope.trans(); }
  // One row change of the current command, undone by the fake applier.
  void change(int64_t tag) {
    uint8_t b[44] = {};
    int16_t t = UT_HEAP_INSERT;
    memcpy(b, &t, 2);
    memcpy(b + 36, &tag, 8);
    pthread_mutex_lock(trans_op_mutex(ctl()));
    write_trans_undo(ctl(), b, sizeof b);
    pthread_mutex_unlock(trans_op_mutex(ctl()));
  }
  void command(bool ro = false) {
    ctl()->cmd_no++;
    begin_command(ro);
  }
  ThdScope scope;
};

TEST_F(CommandTest, WriteInReadOnlyTransactionIsRefusedBeforeAnythingIsLogged) {
  ctl()->iso_level = ISO_READ_ONLY;
  uint64_t before = get_redo_put_pos();
  ctl()->cmd_no = 1;
  try {
    begin_command(false);
    FAIL() << "INSERT in a READ ONLY transaction succeeded";
  } catch (QVEx& e) {
    EXPECT_EQ(e.err_no, err::RO_TRANS);
  }
  EXPECT_EQ(get_redo_put_pos(), before);
  EXPECT_FALSE(ctl()->active);
}

TEST_F(CommandTest, ReadOnlyFirstCommandLogsNothing) {
  uint64_t before = get_redo_put_pos();
  command(true);
  EXPECT_TRUE(ctl()->active);
  EXPECT_EQ(ctl()->read_only, 1);
  EXPECT_EQ(get_redo_put_pos(), before) << "no record 79, no item 101";
  end_command();
}

TEST_F(CommandTest, FailedStatementUndoesOnlyItself) {
  command();
  change(1);
  end_command();
  command();
  change(2);
  change(3);
  rollback_cmd(ctl()->cmd_no);
  EXPECT_EQ(undone, (std::vector<int64_t>{3, 2}));
  command();
  change(4);
  end_command();
  undone.clear();
  rollback_trans(ctl());
  EXPECT_EQ(undone, (std::vector<int64_t>{4, 1}));
}

// A statement that failed with an error is rolled back; an undo item whose
// applier meets an error of its own (raised, or caught and answered as not
// applied) is traced, and the thread still holds the statement's error.
TEST_F(CommandTest, AnUndoItemsErrorLeavesTheStatementsErrorInPlace) {
  struct Case {
    const char* what;
    UndoApply applier;
  } cases[] = {
      {"raised", [](UndoItem*) -> int { qv_raise(ERR_ERROR, err::STORE_SWITCHING); }},
      {"caught", [](UndoItem*) -> int {
         try {
           qv_raise(ERR_ERROR, err::STORE_SWITCHING);
         } catch (QVEx&) {
         }
         return 0;
       }},
  };
  for (const Case& c : cases) {
    set_undo_applier(UT_HEAP_INSERT, c.applier);
    command();
    change(1);
    try {
      qv_raise(ERR_ERROR, err::NODE_FAILED);
    } catch (QVEx&) {
    }
    rollback_cmd(ctl()->cmd_no);
    Thd* thd = curr_thd();
    EXPECT_EQ(thd->err_no, err::NODE_FAILED) << c.what;
    EXPECT_EQ(thd->err_level, ERR_ERROR) << c.what;
    rollback_trans(ctl());
  }
  set_undo_applier(UT_HEAP_INSERT, fake_applier);
}

// A statement run inside another (dynamic SQL) gets a number above the
// outer one's: when it fails only its own changes go, and the outer one goes
// on; when the outer one fails later, its undo passes over the inner
// statements' start markers back to its own.
TEST_F(CommandTest, InnerStatementUndoesAloneAndWithItsOuterStatement) {
  command();
  change(10);
  end_command();
  command();
  uint32_t outer = ctl()->cmd_no;
  change(1);
  auto inner = [&](bool ok, std::vector<int64_t> tags) {
    InnerCmdScope scope;
    begin_command(false);
    for (int64_t t : tags) change(t);
    if (ok) end_command();
    scope.leave(ok, ERR_ERROR);
  };
  inner(true, {2});
  change(3);
  inner(false, {4, 5});
  EXPECT_EQ(undone, (std::vector<int64_t>{5, 4})) << "a failed inner statement undoes itself only";
  EXPECT_EQ(ctl()->cmd_no, outer);
  EXPECT_TRUE(ctl()->in_cmd);
  inner(true, {6});
  undone.clear();
  rollback_cmd(ctl()->cmd_no);
  EXPECT_EQ(undone, (std::vector<int64_t>{6, 3, 2, 1})) << "the outer statement's undo stops at its own start";
  undone.clear();
  rollback_trans(ctl());
  EXPECT_EQ(undone, (std::vector<int64_t>{10}));
}

// The inner statement's end runs its own checks, not the outer one's; its
// deferred index changes wait for the outer statement, and a failed one's
// are dropped.
TEST_F(CommandTest, InnerStatementKeepsTheOuterStatementsCallbacks) {
  static const char out_ok[] = "outer_ok", in_ok[] = "inner_ok", in_idx[] = "inner_idx", bad_idx[] = "bad_idx",
                    bad_err[] = "bad_err", out_idx[] = "outer_idx";
  command();
  on_cmd_ok(note, const_cast<char*>(out_ok));
  on_cmd_idx_delay(note, const_cast<char*>(out_idx));
  {
    InnerCmdScope scope;
    begin_command(false);
    on_cmd_ok(note, const_cast<char*>(in_ok));
    on_cmd_idx_delay(note, const_cast<char*>(in_idx));
    end_command();
    scope.leave(true);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"inner_ok+"}));
  {
    InnerCmdScope scope;
    begin_command(false);
    change(1);
    on_cmd_err(note, const_cast<char*>(bad_err));
    on_cmd_idx_delay(note, const_cast<char*>(bad_idx));
    scope.leave(false, ERR_ERROR);
  }
  end_command();
  commit_trans(nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"inner_ok+", "bad_err-", "outer_ok+", "inner_idx+", "outer_idx+"}));
}

// A deferred index change can be added to only while it is the newest one
// of the command that registered it: never across a statement's end, a
// failed inner statement or another registrant's change.
TEST_F(CommandTest, TheNewestDeferredIndexChangeIsTheRunningStatementsOwn) {
  static char a[] = "a", b[] = "b", c[] = "c", d[] = "d";
  auto other = [](void*, bool) {};
  command();
  EXPECT_EQ(newest_idx_delay(note), nullptr);
  on_cmd_idx_delay(note, a);
  on_cmd_ok(note, d);
  EXPECT_EQ(newest_idx_delay(note), a);
  EXPECT_EQ(newest_idx_delay(other), nullptr) << "registered by another function";
  {
    InnerCmdScope scope;
    begin_command(false);
    EXPECT_EQ(newest_idx_delay(note), nullptr) << "an inner statement starts its own";
    on_cmd_idx_delay(note, b);
    EXPECT_EQ(newest_idx_delay(note), b);
    scope.leave(false, ERR_ERROR);
  }
  EXPECT_EQ(newest_idx_delay(note), a) << "the failed inner statement's change is gone";
  {
    InnerCmdScope scope;
    begin_command(false);
    on_cmd_idx_delay(note, c);
    end_command();
    scope.leave(true);
  }
  EXPECT_EQ(newest_idx_delay(note), c) << "a succeeded inner statement's change is the outer one's now";
  on_cmd_idx_delay(other, nullptr);
  EXPECT_EQ(newest_idx_delay(note), nullptr);
  end_command();
  EXPECT_EQ(newest_idx_delay(note), nullptr) << "handed to the commit";
  command();
  on_cmd_idx_delay(note, d);
  rollback_cmd(ctl()->cmd_no);
  EXPECT_EQ(newest_idx_delay(note), nullptr) << "dropped with the failed statement";
}

TEST_F(CommandTest, SavepointsByNameAndLevel) {
  command();
  change(1);
  create_savepoint("A");
  change(2);
  create_savepoint("a");  // same name without case: forgets level 1
  change(3);
  create_savepoint("B");
  change(4);
  rollback_trans_to("A");
  EXPECT_EQ(ctl()->sp_num, 2) << "\"a\" names level 2";
  EXPECT_EQ(undone, (std::vector<int64_t>{4, 3}));
  undone.clear();
  rollback_trans_to("b");  // a later level's name is gone
  EXPECT_TRUE(undone.empty());
  EXPECT_EQ(ctl()->sp_num, 2);
  rollback_trans_to("A");  // the kept level's name still works
  EXPECT_TRUE(undone.empty());
  change(5);
  rollback_trans_to(1);
  EXPECT_EQ(undone, (std::vector<int64_t>{5, 2}));
}

TEST_F(CommandTest, SavepointNameRules) {
  command();
  scope.thd()->err_no = 0;
  rollback_trans_to("NOPE");
  EXPECT_EQ(scope.thd()->err_no, err::SP_NO_DEF) << "a notice, no error";
  create_savepoint(std::string(64, 'x').c_str());
  try {
    create_savepoint(std::string(65, 'y').c_str());
    FAIL() << "a 65-byte savepoint name was accepted";
  } catch (QVEx& e) {
    EXPECT_EQ(e.err_no, err::LONG_LABEL);
  }
}

TEST_F(CommandTest, CommitRunsCallbacksInOrderAndReleases) {
  command();
  static const char ok[] = "cmd_ok", end[] = "cmd_end", idx[] = "idx", idx2[] = "idx2", com[] = "commit",
                    ab[] = "abort";
  on_cmd_ok(note, const_cast<char*>(ok));
  on_cmd_end(note, const_cast<char*>(end));
  on_cmd_idx_delay(note, const_cast<char*>(idx));
  on_cmd_idx_delay(note, const_cast<char*>(idx2));
  on_trans_commit(note, const_cast<char*>(com));
  on_trans_abort(note, const_cast<char*>(ab));
  change(1);
  uint64_t id = ctl()->id;
  commit_trans(nullptr);
  // Deferred index callbacks newest first, as registered.
  EXPECT_EQ(events, (std::vector<std::string>{"cmd_ok+", "cmd_end+", "idx2+", "idx+", "commit+"}));
  EXPECT_FALSE(ctl()->active);
  EXPECT_EQ(get_trans_ctl(id), nullptr);
  EXPECT_TRUE(undone.empty());
}

// A rollback to a savepoint drops the deferred index changes of the
// commands after it (their rows are back), at every level it undoes, and
// keeps those of the commands before it.
TEST_F(CommandTest, RollbackToASavepointDropsTheDeferredIndexChangesAfterIt) {
  static const char before[] = "before", at1[] = "at1", at2[] = "at2", again[] = "again";
  auto step = [&](const char* tag) {
    command();
    change(1);
    on_cmd_idx_delay(note, const_cast<char*>(tag));
    end_command();
  };
  step(before);
  create_savepoint("S1");
  step(at1);
  create_savepoint("S2");
  step(at2);
  rollback_trans_to("S1");
  step(again);
  commit_trans(nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"again+", "before+"}));
}

TEST_F(CommandTest, ReadOnlyCommitWritesNoRecordButRunsCallbacks) {
  command(true);
  static const char com[] = "commit";
  on_trans_commit(note, const_cast<char*>(com));
  uint64_t before = get_redo_put_pos();
  commit_trans(nullptr);
  EXPECT_EQ(get_redo_put_pos(), before);
  EXPECT_EQ(events, (std::vector<std::string>{"commit+"}));
}

TEST_F(CommandTest, AbortUndoesRunsAbortCallbacksAndEnds) {
  command();
  static const char err[] = "cmd_err", ab[] = "abort", com[] = "commit";
  on_cmd_err(note, const_cast<char*>(err));
  on_trans_abort(note, const_cast<char*>(ab));
  on_trans_commit(note, const_cast<char*>(com));
  change(1);
  change(2);
  abort_trans(ctl());
  EXPECT_EQ(undone, (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(events, (std::vector<std::string>{"cmd_err-", "abort-"}));
  EXPECT_FALSE(ctl()->active);
}

// Work after the commit runs once the transaction is inactive, its id gone
// from the active set, in registration order; an error in one does not stop
// the next; a rollback drops it.
struct EndedSeen {
  TransCtl* ctl;
  uint64_t id;
  std::vector<std::string> seen;
};
EndedSeen* ended_seen = nullptr;
void note_ended(void* data, bool ok) {
  EndedSeen& e = *ended_seen;
  e.seen.push_back(std::string(static_cast<const char*>(data)) + (ok ? "+" : "-") +
                   (e.ctl->active || get_trans_ctl(e.id) ? " active" : " ended"));
}
void fail_ended(void*, bool) { qv_raise(ERR_ERROR, err::NODE_FAILED); }

TEST_F(CommandTest, WorkAfterTheCommitRunsOnceTheTransactionEndedAndNotAfterARollback) {
  static const char first[] = "first", second[] = "second";
  struct Case {
    const char* what;
    bool commit;
    std::vector<std::string> want;
  };
  for (const Case& c : {Case{"commit", true, {"first+ ended", "second+ ended"}}, Case{"rollback", false, {}}}) {
    command();
    change(1);
    EndedSeen e{ctl(), ctl()->id, {}};
    ended_seen = &e;
    on_trans_ended(note_ended, const_cast<char*>(first));
    on_trans_ended(fail_ended, nullptr);
    on_trans_ended(note_ended, const_cast<char*>(second));
    if (c.commit) commit_trans(nullptr);
    else abort_trans(ctl());
    EXPECT_EQ(e.seen, c.want) << c.what;
    EXPECT_FALSE(ctl()->active) << c.what;
    // The next transaction starts with none.
    command();
    e = EndedSeen{ctl(), ctl()->id, {}};
    commit_trans(nullptr);
    EXPECT_TRUE(e.seen.empty()) << c.what;
    ended_seen = nullptr;
  }
}

}  // namespace
