// Event queue: posting order, dispatch by kind with payloads, failing
// handlers, events posted by handlers, space-error classification and the
// periodic duties of the maintenance rounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/error.h"
#include "server/event_center.h"

namespace {

// Shared by record and by the hooks that single tests install, none of which captures anything.
// SetUp empties it, so entries cannot leak between tests.
std::vector<std::string> seen;

// Turns an event into a short text for comparison. The payload is raw bytes whose layout depends
// on the kind, so each field is copied out with memcpy, which needs no alignment.
std::string describe(const Event* ev) {
  int32_t a = 0, b = 0;
  memcpy(&a, ev->payload, 4);
  memcpy(&b, ev->payload + 4, 4);
  switch (ev->kind) {
    case EV_NODE_DEAD: {
      uint16_t node;
      memcpy(&node, ev->payload, 2);
      return "dead " + std::to_string(node);
    }
    case EV_STORE_ERROR: {
      int16_t code;
      // The 16-bit code follows the two 32-bit numbers, hence offset 8.
      memcpy(&code, ev->payload + 8, 2);
      return "store " + std::to_string(a) + "/" + std::to_string(b) + " " + std::to_string(code);
    }
    case EV_OLD_TRANS: {
      uint64_t t;
      memcpy(&t, ev->payload, 8);
      return "old " + std::to_string(t);
    }
    case EV_XLOG_REWIND: return "rewind";
    // Prints the first two numbers only. For the dsync event that is 21 and 22; its other two
    // arguments are not checked.
    default: return "k" + std::to_string(ev->kind) + " " + std::to_string(a) + " " + std::to_string(b);
  }
}

void record(const Event* ev) { seen.push_back(describe(ev)); }

class EventCentre : public ::testing::Test {
 protected:
  void SetUp() override {
    init_event_center();
    g_event_hooks = {};
    // Gives every kind from 1 to 8 the recording handler, so a test replaces or removes only the
    // one it is about.
    for (int k = 1; k <= 8; k++) g_event_hooks.handlers[k] = record;
    seen.clear();
    g_ioerr_report_mode = 1;
  }
  void TearDown() override {
    // The hooks go first: events without a handler are dropped, so the call below empties the
    // queue without running anything a test installed.
    g_event_hooks = {};
    process_events();
    g_ioerr_report_mode = 1;
  }
};

TEST_F(EventCentre, EventsAreHandledOnceInPostingOrderWithTheirPayloads) {
  report_node_dead(7);
  report_store_error(11, 12, -3);
  report_dsync_error(21, 22, 23, 24);
  report_xlog_rewind();
  report_old_trans(0x1234567890ull);
  report_block_error(5, 99);
  system_maint_round(1, 1000);  // returns at once: events are pending
  EXPECT_EQ(seen, (std::vector<std::string>{"dead 7", "store 11/12 -3", "k4 21 22", "rewind",
                                            "old 78187493520", "k8 5 99"}));
  seen.clear();
  // A second pass with nothing new posted shows that handled events have left the queue.
  process_events();
  EXPECT_TRUE(seen.empty());
}

TEST_F(EventCentre, NodeDeadNoticeGoesOutBeforeTheEventIsQueued) {
  static std::vector<std::string>* log = &seen;
  g_event_hooks.node_dead_notice = [](uint16_t n) { log->push_back("notice " + std::to_string(n)); };
  report_node_dead(3);
  // The notice hook has run inside report_node_dead itself, while the handler has to wait for
  // process_events.
  EXPECT_EQ(seen, std::vector<std::string>{"notice 3"});
  process_events();
  EXPECT_EQ(seen, (std::vector<std::string>{"notice 3", "dead 3"}));
}

TEST_F(EventCentre, KindsWithoutHandlerAreDroppedAndKind7NeedsNone) {
  // A missing handler must cost just its own event: the old-transaction event queued behind it
  // still arrives.
  g_event_hooks.handlers[EV_XLOG_REWIND] = nullptr;
  g_event_hooks.handlers[EV_UNUSED] = nullptr;
  report_xlog_rewind();
  report_old_trans(1);
  process_events();
  EXPECT_EQ(seen, std::vector<std::string>{"old 1"});
}

TEST_F(EventCentre, FailingHandlerEndsTheRoundAndLeavesTheRestQueued) {
  // The raise leaves the handler as an exception, which system_maint_round has to catch and end
  // the round.
  g_event_hooks.handlers[EV_XLOG_REWIND] = [](const Event*) { qv_raise(ERR_ERROR, 71); };
  report_old_trans(1);
  report_xlog_rewind();
  report_old_trans(2);
  EXPECT_NO_THROW(system_maint_round(1, 1000));
  EXPECT_EQ(seen, std::vector<std::string>{"old 1"});
  // The failing event was taken off the queue before its handler ran. Were it still at the front,
  // this round would fail on it again and "old 2" would not appear.
  system_maint_round(2, 1000);
  EXPECT_EQ(seen, (std::vector<std::string>{"old 1", "old 2"}));
}

TEST_F(EventCentre, EventsPostedByAHandlerAreHandledInTheSameCall) {
  g_event_hooks.handlers[EV_NODE_DEAD] = [](const Event* ev) {
    record(ev);
    // Posted while process_events is running, so its loop has to look at the queue again after
    // each handler instead of working through a fixed batch.
    report_old_trans(9);
  };
  report_node_dead(1);
  process_events();
  EXPECT_EQ(seen, (std::vector<std::string>{"dead 1", "old 9"}));
}

TEST_F(EventCentre, SpaceErrorsAreClassifiedByModeChunkAndPath) {
  // Space 1 has one datafile of 1000 blocks; space 2 is already failed.
  g_event_hooks.locate_block_file = [](int space, int block, const char** path) {
    if (space != 1 || block >= 1000) return -1;
    *path = block >= 500 ? "/bad" : "/good";
    return 0;
  };
  g_event_hooks.chunk_blocks = [] { return int32_t{64}; };
  g_event_hooks.check_path_error = [](const char* p) { return strcmp(p, "/bad") == 0 ? -1 : 0; };
  // In mode 1 a block that can be located posts kind 2 at once. In mode 0 it is kind 2 for a block
  // in the first chunk (10 < 64) or on a bad path (600), and otherwise kind 8, as for block 100. A
  // block that cannot be located posts nothing in mode 1.
  struct Case {
    int mode, space, block;
    const char* expect;  // "" when nothing is posted
  } cases[] = {
      {1, 1, 100, "k2 1 100"}, {0, 1, 10, "k2 1 10"}, {0, 1, 100, "k8 1 100"},
      {0, 1, 600, "k2 1 600"}, {1, 1, 1000, ""},      {1, 2, 5, ""},
  };
  for (const Case& c : cases) {
    seen.clear();
    g_ioerr_report_mode = c.mode;
    report_space_error(c.space, c.block);
    process_events();
    EXPECT_EQ(seen.empty() ? "" : seen[0], c.expect) << "mode " << c.mode << " space " << c.space << " block " << c.block;
  }
}

TEST_F(EventCentre, PeriodicDutiesFollowTheRoundCounter) {
  static int resends, checkpoints;
  // Statics keep their values when the test is repeated in one process, so they are reset here and
  // not only initialised.
  resends = checkpoints = 0;
  g_event_hooks.resend_stats = [] { resends++; };
  g_event_hooks.smooth_checkpoint = [] { checkpoints++; };
  for (uint32_t round = 1; round <= 120; round++) {
    report_xlog_rewind();  // keeps each round's wait short
    system_maint_round(round, 1000);
  }
  // 120 rounds with 40 resends and 2 checkpoints fit one resend every 3 rounds and one checkpoint
  // every 60.
  EXPECT_EQ(resends, 40);
  EXPECT_EQ(checkpoints, 2);
  EXPECT_EQ(seen.size(), 120u);
}

}  // namespace
