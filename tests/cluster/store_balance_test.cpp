// The choice of copies to move over the store servers: when the figures are
// out of balance, which nodes give and which take, how many copies an
// overloaded node gives away, and which node takes each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/clu_balance.h"
#include "storage/gstore.h"

namespace {

uint32_t zero_seed() { return 0; }

// A record with copies (node, state) in order; copy i has store 100 + i.
GStore record(std::vector<std::pair<uint16_t, int>> copies) {
  GStore r{};
  r.gsto_no = 1001;
  set_gsto_copy_num(r, static_cast<int>(copies.size()));
  for (size_t i = 0; i < copies.size(); i++) {
    r.node_id[i] = copies[i].first;
    r.store_no[i] = static_cast<uint32_t>(100 + i);
    set_gsto_copy_state(r, static_cast<int>(i), copies[i].second);
  }
  return r;
}

std::string shares(const BalancePlan& p) {
  std::string out;
  for (const NodeShare& s : p.nodes)
    out += (out.empty() ? "" : " ") + std::to_string(s.node) + ":" + std::to_string(s.d1) + "/" + std::to_string(s.d2);
  return out;
}

std::string targets(const BalancePlan& p) {
  std::string out;
  for (uint16_t t : p.targets) out += (out.empty() ? "" : ",") + std::to_string(t);
  return out;
}

TEST(StoreBalance, PlanFindsTheNodesAboveAndBelowTheirShare) {
  struct Case {
    const char* what;
    std::vector<NodeFig> figs;
    int served, groups;
    bool out;
    std::string shares, targets;
  } cases[] = {
      {"even", {{1, 1, 100, 50}, {2, 1, 100, 50}, {3, 1, 100, 50}}, 1, 1, false, "1:0/0 2:0/0 3:0/0", ""},
      {"within 5 per cent", {{1, 1, 104, 50}, {2, 1, 100, 50}, {3, 1, 99, 50}}, 1, 1, false, "1:3/0 2:-1/0 3:-2/0", ""},
      {"by weight", {{1, 2, 200, 100}, {2, 1, 100, 50}}, 1, 1, false, "1:0/0 2:0/0", ""},
      {"one overloaded", {{1, 1, 300, 150}, {2, 1, 100, 50}, {3, 1, 100, 50}}, 1, 1, true,
       "1:134/67 2:-66/-33 3:-66/-33", "2,3"},
      {"half of the groups", {{1, 1, 300, 150}, {2, 1, 100, 50}, {3, 1, 100, 50}}, 1, 2, true,
       "1:67/33 2:-33/-16 3:-33/-16", "2,3"},
      {"majors alone", {{1, 1, 100, 90}, {2, 1, 100, 10}}, 1, 1, true, "1:0/40 2:0/-40", "2"},
      {"a new empty node", {{1, 1, 100, 50}, {2, 1, 100, 50}, {3, 1, 0, 0}}, 1, 1, true,
       "1:34/17 2:34/17 3:-66/-33", "3"},
      {"no weight", {{1, 0, 100, 50}}, 1, 1, false, "", ""},
      {"no node", {}, 1, 1, false, "", ""},
  };
  for (const Case& c : cases) {
    BalancePlan p = plan_balance(c.figs, c.served, c.groups, zero_seed);
    EXPECT_EQ(p.out_of_balance, c.out) << c.what;
    if (!c.out) continue;
    EXPECT_EQ(shares(p), c.shares) << c.what;
    EXPECT_EQ(targets(p), c.targets) << c.what;
    EXPECT_FALSE(nothing_to_move(p)) << c.what;
  }
}

// An overloaded node gives away about its per mille of its copies: replicas
// by the store share, the major copy by the major share; other nodes give
// nothing and an invalid copy never moves.
TEST(StoreBalance, AnOverloadedNodeGivesAwayItsPerMilleOfTheCopies) {
  BalancePlan p = plan_balance({{1, 1, 300, 150}, {2, 1, 100, 50}, {3, 1, 100, 50}}, 1, 1, zero_seed);
  ASSERT_TRUE(p.out_of_balance);
  EXPECT_EQ(p.nodes[0].p1, 446);
  EXPECT_EQ(p.nodes[0].p2, 446);
  GStore replica = record({{2, GCPY_MAJOR}, {1, GCPY_REPLICA}});
  int moves = 0;
  for (int k = 0; k < 1000; k++) moves += copy_moves(p, replica, 1);
  EXPECT_EQ(moves, 446);
  for (int k = 0; k < 100; k++) EXPECT_FALSE(copy_moves(p, replica, 0)) << "node 2 is below its share";
  GStore major = record({{1, GCPY_MAJOR}, {3, GCPY_REPLICA}});
  moves = 0;
  for (int k = 0; k < 1000; k++) moves += copy_moves(p, major, 0);
  EXPECT_EQ(moves, 446);
  GStore invalid = record({{2, GCPY_MAJOR}, {1, GCPY_INVALID}});
  for (int k = 0; k < 10; k++) EXPECT_FALSE(copy_moves(p, invalid, 1));
}

// Targets go round-robin, never to a node holding a copy of the record and
// never to one that reached its share (of majors for the major copy).
TEST(StoreBalance, TargetsGoRoundRobinToNodesBelowTheirShareWithoutACopy) {
  BalancePlan p = plan_balance({{1, 1, 300, 150}, {2, 1, 100, 50}, {3, 1, 100, 50}, {4, 1, 100, 50}}, 1, 1,
                               zero_seed);
  ASSERT_TRUE(p.out_of_balance);
  ASSERT_EQ(targets(p), "2,3,4");
  GStore on12 = record({{1, GCPY_MAJOR}, {2, GCPY_REPLICA}});
  EXPECT_EQ(pick_target(p, on12, 0), 3) << "node 2 holds a copy";
  EXPECT_EQ(pick_target(p, on12, 0), 4) << "the start moved past node 3";
  EXPECT_EQ(pick_target(p, on12, 0), 3) << "round again, node 2 skipped";
  // Node 3 filled to its share of stores but not of majors.
  NodeShare& n3 = p.nodes[2];
  n3.d1 = 0;
  n3.d2 = -1;
  GStore on14 = record({{1, GCPY_MAJOR}, {4, GCPY_REPLICA}});
  EXPECT_EQ(pick_target(p, on14, 0), 2);
  EXPECT_EQ(pick_target(p, on14, 0), 3) << "the major copy counts against the major share";
  GStore rep = record({{4, GCPY_MAJOR}, {1, GCPY_REPLICA}});
  EXPECT_EQ(pick_target(p, rep, 1), 2);
  EXPECT_EQ(pick_target(p, rep, 1), 2) << "a replica skips node 3, at its store share";
  // The shares follow a move: node 2 takes copies until its share is met.
  uint16_t t2 = 2;
  for (const NodeShare& s : p.nodes)
    if (s.node == t2)
      for (int64_t k = s.d1; k < 0; k++) copy_moved(p, 1, t2, false);
  EXPECT_EQ(pick_target(p, rep, 1), 0) << "node 4 holds a copy; nodes 2 and 3 are full";
  GStore none = record({{1, GCPY_MAJOR}});
  BalancePlan empty;
  EXPECT_EQ(pick_target(empty, none, 0), 0);
}

}  // namespace
