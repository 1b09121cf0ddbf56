// The choice of copies to move when the store servers are out of balance:
// per node its share of the stores and of the major copies against its
// weight, and which copies an overloaded node gives away to which node.
// Pure arithmetic over the node figures; the moves themselves are
// sys_migrate_gstore's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct GStore;

// One alive store server: its weight and its figures (local stores, major
// copies) as get_nodes_load left them.
struct NodeFig {
  uint16_t node;
  int32_t weight, stores, majors;
};

struct NodeShare {
  uint16_t node;
  // Stores and major copies above (positive) or below the node's share,
  // scaled to this master's part; lowered and raised as copies move.
  int64_t d1, d2;
  // Per mille of the node's stores and major copies above its share.
  int32_t p1, p2;
  // Accumulated per mille: a copy moves each time one passes 1000.
  int32_t acc1, acc2;
};

struct BalancePlan {
  bool out_of_balance = false;
  std::vector<NodeShare> nodes;    // in the order of the figures
  std::vector<uint16_t> targets;   // nodes below their share
  size_t next = 0;                 // the round-robin start of the targets
};

// The plan for a master serving `served` of `groups` groups. Out of
// balance when for some node the expected stores e = (S div W) x w fall
// below 20 x |d1| or the expected majors f = (J div W) x w below 20 x |d2|.
// seed() gives the starting accumulators of an overloaded node (taken mod
// 1000).
BalancePlan plan_balance(const std::vector<NodeFig>& figs, int served, int groups, uint32_t (*seed)());
// Whether the plan has nothing to move: every scaled share is 0.
bool nothing_to_move(const BalancePlan& p);
// Whether copy i of r, on its node, is to move under the plan (the node's
// accumulators advanced by this copy).
bool copy_moves(BalancePlan& p, const GStore& r, int i);
// The target of copy i of r: the first of the targets, from the rotating
// start, that holds no copy of r and is still below its share (of majors
// for the major copy, of stores for a replica); 0 when none. The start
// moves past the target taken.
uint16_t pick_target(BalancePlan& p, const GStore& r, int i);
// A copy moved from `from` to `to`: the shares follow.
void copy_moved(BalancePlan& p, uint16_t from, uint16_t to, bool major);
