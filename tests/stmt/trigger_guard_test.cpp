// The trigger walks of the row layer: selection by event, time, level and
// ENABLE, and the nesting guard (ten nested triggers at most, never one that
// is already running), with the body replaced by a probe that records what
// ran and may fire further triggers.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <vector>

#include "catalog/cata_view.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/dml_change.h"
#include "stmt/dml_record.h"
#include "stmt/qv_trigger.h"
#include "storage/heap_table.h"
#include "tests/support/test_thd.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

// What the probe body does for the trigger that runs.
std::function<void(Trigger*, int)> g_body;

class TriggerGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_trigger_hooks;
    g_trigger_hooks.compile = nullptr;
    g_trigger_hooks.free_unit = nullptr;
    g_trigger_hooks.run = [](Trigger* tr, Record*, Record*, int event) { g_body(tr, event); };
  }
  void TearDown() override {
    g_trigger_hooks = saved_;
    g_body = nullptr;
    for (Trigger* t : triggers_) {
      t->lock.~QvMutex();
      delete[] reinterpret_cast<char*>(t);
    }
    for (Table* t : tables_) delete[] reinterpret_cast<char*>(t);
  }

  Table* table() {
    auto* t = reinterpret_cast<Table*>(new char[sizeof(Table)]());
    tables_.push_back(t);
    return t;
  }
  // A compiled (ready) trigger on t.
  Trigger* trigger(Table* t, int time, int event, int type = TRIG_FOR_ROW, bool enable = true) {
    auto* tr = reinterpret_cast<Trigger*>(new char[sizeof(Trigger)]());
    new (&tr->lock) QvMutex();
    tr->table = t;
    tr->time = time;
    tr->event = event;
    tr->type = type;
    tr->enable = enable;
    tr->ready = true;
    tr->id = static_cast<int32_t>(triggers_.size()) + 1;
    t->triggers = lappend(t->triggers, tr);
    triggers_.push_back(tr);
    return tr;
  }

  qvtest::ThdScope thd_;
  TriggerHooks saved_{};
  std::vector<Trigger*> triggers_;
  std::vector<Table*> tables_;
};

TEST_F(TriggerGuardTest, SelectionByEventTimeLevelAndEnable) {
  Table* t = table();
  Trigger* row_ins = trigger(t, TRIG_BEFORE, TRIG_INSERT | TRIG_UPDATE);
  Trigger* off = trigger(t, TRIG_BEFORE, TRIG_INSERT, TRIG_FOR_ROW, false);
  Trigger* after_del = trigger(t, TRIG_AFTER, TRIG_DELETE);
  Trigger* stmt = trigger(t, TRIG_AFTER, TRIG_INSERT, TRIG_FOR_STATEMENT);
  std::vector<int32_t> ran;
  g_body = [&](Trigger* tr, int) { ran.push_back(tr->id); };
  struct Case {
    int event, times;
    bool rows;
    std::vector<int32_t> expect;
  } cases[] = {
      {TRIG_INSERT, TRIG_BEFORE | TRIG_INSTEAD, true, {row_ins->id}},
      {TRIG_UPDATE, TRIG_BEFORE | TRIG_INSTEAD, true, {row_ins->id}},
      {TRIG_INSERT, TRIG_AFTER, true, {}},
      {TRIG_DELETE, TRIG_AFTER, true, {after_del->id}},
      {TRIG_DELETE, TRIG_BEFORE, true, {}},
      {TRIG_INSERT, TRIG_AFTER, false, {stmt->id}},
      {TRIG_INSERT, TRIG_BEFORE, false, {}},
  };
  for (const Case& c : cases) {
    ran.clear();
    if (c.rows) fire_row_triggers(t, c.event, c.times, nullptr, nullptr, false);
    else fire_stmt_triggers(t, c.event, c.times);
    EXPECT_EQ(ran, c.expect) << "event " << c.event << " times " << c.times << " rows " << c.rows;
  }
  (void)off;
}

TEST_F(TriggerGuardTest, RunTriggerOutsideItsEventOrTimeRunsNothing) {
  Table* t = table();
  Trigger* tr = trigger(t, TRIG_AFTER, TRIG_INSERT);
  int ran = 0;
  g_body = [&](Trigger*, int) { ++ran; };
  EXPECT_TRUE(run_trigger(tr, nullptr, nullptr, TRIG_DELETE, TRIG_AFTER));
  EXPECT_TRUE(run_trigger(tr, nullptr, nullptr, TRIG_INSERT, TRIG_BEFORE));
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(run_trigger(tr, nullptr, nullptr, TRIG_INSERT, TRIG_AFTER));
  EXPECT_EQ(ran, 1);
}

TEST_F(TriggerGuardTest, TriggerChangingItsOwnTableRunsOncePerRow) {
  Table* t = table();
  Trigger* tr = trigger(t, TRIG_AFTER, TRIG_INSERT);
  int ran = 0;
  g_body = [&](Trigger*, int) {
    ++ran;
    // The body inserts into its own table: the nested firing is skipped.
    fire_row_triggers(t, TRIG_INSERT, TRIG_AFTER, nullptr, nullptr, false);
  };
  for (int row = 0; row < 3; ++row) fire_row_triggers(t, TRIG_INSERT, TRIG_AFTER, nullptr, nullptr, false);
  EXPECT_EQ(ran, 3);
  (void)tr;
}

TEST_F(TriggerGuardTest, ChainRunsTenAndSkipsTheEleventh) {
  constexpr int kTables = 12;
  std::vector<Table*> chain;
  for (int i = 0; i < kTables; ++i) {
    chain.push_back(table());
    trigger(chain.back(), TRIG_AFTER, TRIG_INSERT);
  }
  std::vector<int> depth_seen;
  g_body = [&](Trigger* tr, int) {
    int i = tr->id - 1;  // trigger i sits on table i and inserts into table i + 1
    depth_seen.push_back(i);
    if (i + 1 < kTables) fire_row_triggers(chain[i + 1], TRIG_INSERT, TRIG_AFTER, nullptr, nullptr, false);
  };
  fire_row_triggers(chain[0], TRIG_INSERT, TRIG_AFTER, nullptr, nullptr, false);
  EXPECT_EQ(static_cast<int>(depth_seen.size()), kMaxTriggerNesting);
  // The stack is empty again: the whole chain may run a second time.
  depth_seen.clear();
  fire_row_triggers(chain[0], TRIG_INSERT, TRIG_AFTER, nullptr, nullptr, false);
  EXPECT_EQ(static_cast<int>(depth_seen.size()), kMaxTriggerNesting);
}

TEST_F(TriggerGuardTest, RefusedInsteadOfLetsATableRowChangeGoAhead) {
  Table* t = table();
  trigger(t, TRIG_INSTEAD, TRIG_INSERT);
  std::vector<bool> nested;
  // The body makes the same change on its own table: the guard refuses the
  // nested firing, so that change is not replaced but made.
  g_body = [&](Trigger*, int) {
    nested.push_back(fire_row_triggers(t, TRIG_INSERT, TRIG_INSTEAD, nullptr, nullptr, false));
  };
  EXPECT_TRUE(fire_row_triggers(t, TRIG_INSERT, TRIG_INSTEAD, nullptr, nullptr, false));
  EXPECT_EQ(nested, std::vector<bool>{false});
}

int view_rows_error(View* v, int event, Record* new_row) {
  try {
    dml::view_row_triggers(v, event, new_row, nullptr);
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

TEST_F(TriggerGuardTest, ViewRowTriggers) {
  Table* shape = table();
  Trigger* ins = trigger(shape, TRIG_INSTEAD, TRIG_INSERT);
  Trigger* upd_b = trigger(shape, TRIG_INSTEAD, TRIG_UPDATE);
  int16_t col_b = 1;
  upd_b->upd_cols = &col_b;
  upd_b->upd_col_num = 1;
  View v{};
  v.name = const_cast<char*>("V");
  v.triggers = shape->triggers;
  std::vector<int32_t> ran;
  g_body = [&](Trigger* tr, int) { ran.push_back(tr->id); };
  Record* row = dml::new_record(2);
  row->cells[0].cap |= CAP_MODIFIED;
  // UPDATE OF b passes a row that does not set b by: no error, no run.
  EXPECT_EQ(view_rows_error(&v, TRIG_UPDATE, row), 0);
  row->cells[1].cap |= CAP_MODIFIED;
  EXPECT_EQ(view_rows_error(&v, TRIG_UPDATE, row), 0);
  EXPECT_EQ(ran, std::vector<int32_t>{upd_b->id});
  // No trigger of the event at all, or only a disabled one: nothing could
  // change the row.
  EXPECT_EQ(view_rows_error(&v, TRIG_DELETE, nullptr), err::NO_SUPPORT);
  upd_b->enable = false;
  EXPECT_EQ(view_rows_error(&v, TRIG_UPDATE, row), err::NO_SUPPORT);
  // A body inserting into its own view: the refused nested firing fails
  // the statement rather than answering success for a row never changed.
  ran.clear();
  g_body = [&](Trigger* tr, int) {
    ran.push_back(tr->id);
    dml::view_row_triggers(&v, TRIG_INSERT, nullptr, nullptr);
  };
  EXPECT_EQ(view_rows_error(&v, TRIG_INSERT, nullptr), err::NO_MODI_VIEW);
  EXPECT_EQ(ran, std::vector<int32_t>{ins->id});
  // The guard is empty again.
  g_body = [&](Trigger* tr, int) { ran.push_back(tr->id); };
  EXPECT_EQ(view_rows_error(&v, TRIG_INSERT, nullptr), 0);
}

TEST_F(TriggerGuardTest, FailingBodyLeavesTheStackEmpty) {
  Table* t = table();
  Trigger* tr = trigger(t, TRIG_BEFORE, TRIG_INSERT);
  bool fail = true;
  int ran = 0;
  g_body = [&](Trigger*, int) {
    ++ran;
    if (fail) qv_raise(ERR_ERROR, 5);
  };
  EXPECT_THROW(fire_row_triggers(t, TRIG_INSERT, TRIG_BEFORE, nullptr, nullptr, false), QVEx);
  fail = false;
  // Still not running: the same trigger may run again.
  EXPECT_TRUE(run_trigger(tr, nullptr, nullptr, TRIG_INSERT, TRIG_BEFORE));
  EXPECT_EQ(ran, 2);
}

TEST_F(TriggerGuardTest, ConditionlessTriggerHoldsForEveryRow) {
  Table* t = table();
  Trigger* tr = trigger(t, TRIG_BEFORE, TRIG_INSERT);
  EXPECT_TRUE(check_trig_cond(tr, nullptr, nullptr));
  // A condition that no longer compiles holds for no row.
  tr->cond_text = const_cast<char*>("X > 1");
  EXPECT_FALSE(check_trig_cond(tr, nullptr, nullptr));
}

}  // namespace
