// Membership pieces that need no other node: the processing-element table
// built from node records, and the counting of a multi-node call's answers,
// errors and deaths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cluster/clu_member.h"
#include "cluster/clu_rbc.h"
#include "cluster/clu_rmc.h"
#include "server/error.h"

namespace {

struct NodeSpec {
  int lpu;
  uint16_t flags;
  uint8_t state;
};

// Turns the table into one string, so that a single comparison covers order, length and content;
// two units of node 2 read "(2,0)(2,1)" and an empty table gives the empty string.
std::string pe_text(const std::vector<PeItem>& tab) {
  std::string s;
  for (const PeItem& p : tab) s += "(" + std::to_string(p.node) + "," + std::to_string(p.unit) + ")";
  return s;
}

// Units are dealt out in rounds: round 0 takes unit 0 of the alive workers in position order,
// round 1 takes unit 1 of those that have one, and so on. With lpu 2, 2 and 3 the rounds give
// nodes 1 2 3, then 1 2 3, then node 3 alone, so the last item is (3,2).
TEST(PeTable, UnitsInterleaveOverAliveWorkersInPositionOrder) {
  constexpr uint16_t W = NODE_WORKER, S = NODE_STORE, M = NODE_MASTER;
  constexpr uint8_t A = NODE_ALIVE, D = NODE_DYING, I = NODE_INVALID, X = NODE_DETECT;
  struct Case {
    const char* what;
    std::vector<NodeSpec> nodes;  // ids 1, 2, ...
    const char* expected;
  } cases[] = {
      {"two of 2 and one of 3", {{2, W, A}, {2, W | M, A}, {3, W | S, A}}, "(1,0)(2,0)(3,0)(1,1)(2,1)(3,1)(3,2)"},
      {"a dying, an invalid and a detecting node have none", {{2, W, D}, {1, W, A}, {3, W, I}, {2, W, X}}, "(2,0)"},
      {"a node that is no worker has none", {{4, S | M, A}, {2, W, A}}, "(2,0)(2,1)"},
      {"the largest first", {{1, W, A}, {3, W, A}}, "(1,0)(2,0)(2,1)(2,2)"},
      {"no worker alive: empty", {{2, S, A}, {0, W, A}}, ""},
  };
  for (const Case& c : cases) {
    // Slot 0 stays zeroed because ids start from 1 and index the array directly, so a case can
    // hold at most seven nodes.
    CluNode nodes[8];
    memset(nodes, 0, sizeof nodes);
    int n = 0;
    for (const NodeSpec& s : c.nodes) {
      // Counting up first puts the first node into slot 1 and leaves n as the highest id in use,
      // which make_pe_tab gets.
      n++;
      nodes[n].node_id = n;
      nodes[n].lpu = static_cast<uint8_t>(s.lpu);
      nodes[n].flags = s.flags;
      nodes[n].state = s.state;
    }
    EXPECT_EQ(pe_text(make_pe_tab(nodes, n)), c.expected) << c.what;
  }
}

// One event of a call with targets 1, 2 and 3 at indexes 0, 1 and 2.
struct Ev {
  char kind;  // 'a' answer, 'e' error, 'd' death of node src
  // Unused for a death, which is looked up by src alone.
  int idx;
  uint16_t src;
  int err_no;
};

// An answer or error counts only when its index lies in the list, its source is the target at that
// index and that target has not counted yet. So node 2 answering at index 0 adds nothing, and the
// two good answers after it leave the call at two of three.
TEST(RmcTally, EveryTargetCountsOnceAndTheLastErrorIsKept) {
  struct Case {
    const char* what;
    std::vector<Ev> events;
    bool done;
    int err_no;  // 0: none
  } cases[] = {
      {"three answers", {{'a', 0, 1, 0}, {'a', 2, 3, 0}, {'a', 1, 2, 0}}, true, 0},
      {"one error waits for the other two", {{'e', 1, 2, 47}, {'a', 0, 1, 0}}, false, 47},
      {"one error among three", {{'e', 1, 2, 47}, {'a', 0, 1, 0}, {'a', 2, 3, 0}}, true, 47},
      {"two errors: the last received", {{'e', 2, 3, 47}, {'a', 0, 1, 0}, {'e', 1, 2, 32}}, true, 32},
      {"a death counts as answered with 1125", {{'a', 0, 1, 0}, {'d', 0, 3, 0}, {'a', 1, 2, 0}}, true, 1125},
      {"a repeated answer counts once", {{'a', 0, 1, 0}, {'a', 0, 1, 0}, {'a', 1, 2, 0}}, false, 0},
      {"an answer from another node than the target", {{'a', 0, 2, 0}, {'a', 1, 2, 0}, {'a', 2, 3, 0}}, false, 0},
      {"an index outside the list", {{'a', 3, 1, 0}, {'a', -1, 1, 0}, {'a', 1, 2, 0}, {'a', 2, 3, 0}}, false, 0},
      {"a death after the answer changes nothing", {{'a', 2, 3, 0}, {'d', 0, 3, 0}, {'a', 0, 1, 0}}, false, 0},
      {"the death of a node no target names", {{'d', 0, 9, 0}, {'a', 0, 1, 0}}, false, 0},
  };
  for (const Case& c : cases) {
    RmcTally t;
    for (uint16_t n : {1, 2, 3}) ASSERT_TRUE(rmc_add_target(t, n));
    for (const Ev& e : c.events) {
      // The event carries no error number of its own, so the 1125 expected after a death comes
      // from rmc_count_death.
      if (e.kind == 'd') rmc_count_death(t, e.src);
      else rmc_count(t, e.idx, e.src, 3, e.kind == 'e' ? e.err_no : 0);
    }
    EXPECT_EQ(rmc_done(t), c.done) << c.what;
    EXPECT_EQ(t.err_no, c.err_no) << c.what;
  }
}

TEST(RmcTally, NoTargetsIsDoneAtOnceAndTheListHasAnEnd) {
  RmcTally t;
  EXPECT_TRUE(rmc_done(t));
  // The modulo keeps node numbers between 1 and 200 however long the list is.
  for (int i = 0; i < RMC_MAX_TARGETS; i++) ASSERT_TRUE(rmc_add_target(t, static_cast<uint16_t>(i % 200 + 1)));
  EXPECT_FALSE(rmc_add_target(t, 1));
  EXPECT_EQ(t.targets, RMC_MAX_TARGETS);
}

// Batch counting: posts, answers, errors and deaths of nodes 1 and 2.
struct BatchEv {
  char kind;  // 'p' post, 'a' answer, 'e' error, 'd' death
  uint16_t node;
  int err_no = 0;
};

// The window is counted per node: four unanswered messages close it, or one when sending one at a
// time. The case with a surplus answer ends with a post to node 2: had the second answer of node 1
// lowered the batch's total, that total would be 0 after the post and the batch would look
// answered.
TEST(RbcCounting, WindowsAnswersErrorsAndDeaths) {
  struct Case {
    const char* what;
    bool one_at_a_time, ignore_errors;
    std::vector<BatchEv> events;
    bool window1;    // may node 1 take one more message
    bool all_answered;
    // False once an error is recorded, unless errors are ignored; err_no is kept in both cases.
    bool goes_on;
    int err_no;
  } cases[] = {
      {"four unanswered close the window", false, false, {{'p', 1}, {'p', 1}, {'p', 1}, {'p', 1}}, false, false, true, 0},
      {"three unanswered leave it open", false, false, {{'p', 1}, {'p', 1}, {'p', 1}}, true, false, true, 0},
      {"an answer reopens it", false, false, {{'p', 1}, {'p', 1}, {'p', 1}, {'p', 1}, {'a', 1}}, true, false, true, 0},
      {"one at a time: one unanswered closes it", true, false, {{'p', 1}}, false, false, true, 0},
      {"one at a time: answered", true, false, {{'p', 1}, {'a', 1}}, true, true, true, 0},
      {"another node's messages do not count", true, false, {{'p', 2}}, true, false, true, 0},
      {"an answer nobody waits for counts nothing", false, false, {{'p', 1}, {'a', 1}, {'a', 1}, {'p', 2}}, true, false,
       true, 0},
      {"an error stops the batch", false, false, {{'p', 1}, {'p', 2}, {'e', 1, 47}}, true, false, false, 47},
      {"ignored errors let it go on", false, true, {{'p', 1}, {'p', 2}, {'e', 2, 47}, {'a', 1}}, true, true, true, 47},
      {"the last error received is kept", false, true, {{'p', 1}, {'p', 2}, {'e', 2, 47}, {'e', 1, 32}}, true, true,
       true, 32},
      {"a death answers all of the node's messages", false, false, {{'p', 1}, {'p', 1}, {'p', 2}, {'d', 1}, {'a', 2}},
       true, true, false, 1125},
      {"a death after the answers changes nothing", false, false, {{'p', 1}, {'a', 1}, {'d', 1}}, true, true, true, 0},
      {"an empty batch is answered", false, false, {}, true, true, true, 0},
  };
  for (const Case& c : cases) {
    RbcCtl b(c.one_at_a_time, c.ignore_errors);
    for (const BatchEv& e : c.events) {
      if (e.kind == 'p') rbc_count_post(b, e.node);
      else if (e.kind == 'd') rbc_count_death(b, e.node);
      else rbc_count_answer(b, e.node, 3, e.kind == 'e' ? e.err_no : 0);
    }
    // Asked for node 1 alone, which is how a post to node 2 shows that windows are separate.
    EXPECT_EQ(rbc_window_open(b, 1), c.window1) << c.what;
    EXPECT_EQ(rbc_all_answered(b), c.all_answered) << c.what;
    EXPECT_EQ(rbc_goes_on(b), c.goes_on) << c.what;
    EXPECT_EQ(b.err_no, c.err_no) << c.what;
  }
}

// A failed add does not throw. It records 1125 in the batch and posts nothing, and the error
// surfaces only when rbc_call_end is reached, which then has no answer to wait for.
TEST(RbcCounting, AnEmptyBatchEndsAtOnceAndANodeNotAliveFailsIt) {
  {
    RbcCtl b(false, false);
    rbc_call_end(b);  // nothing posted, nothing awaited
    EXPECT_EQ(b.posted, 0u);
  }
  RbcCtl b(false, false);
  unsigned char arg[RBC_HEAD] = {};
  rbc_add_call(b, 0, RBC_GET_LSN, arg, sizeof arg);  // node 0 is never alive
  EXPECT_EQ(b.err_no, 1125);
  EXPECT_EQ(b.posted, 0u);
  int raised = 0;
  try {
    rbc_call_end(b);
  } catch (const QVEx& e) {
    raised = e.err_no;
  }
  EXPECT_EQ(raised, 1125);
}

}  // namespace
