/*
 * Compares each node's stores and major copies with its weighted share, then settles copy by copy
 * what leaves and who takes it. The plan from plan_balance is the shared state: copy_moves
 * advances its accumulators and pick_target its rotating start, so the order in which copies are
 * offered matters. Only copy_moved adjusts the shares, so it has to follow each move or
 * pick_target keeps seeing the old deficit.
 */
#include "cluster/clu_balance.h"

#include <cstdlib>

#include "storage/gstore.h"

namespace {

NodeShare* share_of(BalancePlan& p, uint16_t node) {
  for (NodeShare& s : p.nodes)
    if (s.node == node) return &s;
  return nullptr;
}

bool holds_copy(const GStore& r, uint16_t node) {
  for (int k = 0; k < 3; k++)
    if (r.node_id[k] == node && r.store_no[k]) return true;
  return false;
}

int32_t per_mille(int64_t d, int32_t of) { return of > 0 ? static_cast<int32_t>(double(d) / of * 1000) : 0; }

}  // namespace

BalancePlan plan_balance(const std::vector<NodeFig>& figs, int served, int groups, uint32_t (*seed)()) {
  BalancePlan p;
  int64_t W = 0, S = 0, J = 0;
  for (const NodeFig& f : figs) W += f.weight, S += f.stores, J += f.majors;
  if (figs.empty() || W <= 0 || groups < 1) return p;
  for (const NodeFig& f : figs) {
    // Dividing before multiplying drops the remainder: 11 stores over a total weight of 4 give a
    // node of weight 2 an expected 4, not 5.
    int64_t e = (S / W) * f.weight, fm = (J / W) * f.weight;
    int64_t d1 = f.stores - e, d2 = f.majors - fm;
    if (e < 20 * std::llabs(d1) || fm < 20 * std::llabs(d2)) p.out_of_balance = true;
    p.nodes.push_back(NodeShare{f.node, d1, d2, per_mille(d1, f.stores), per_mille(d2, f.majors), 0, 0});
  }
  if (!p.out_of_balance) return p;
  for (NodeShare& s : p.nodes) {
    // Truncates toward zero, so a surplus of 3 with 1 of 4 groups served becomes 0.
    s.d1 = s.d1 * served / groups;
    s.d2 = s.d2 * served / groups;
    if (s.d1 == 0 && s.d2 == 0) continue;
    if (s.d1 >= 0 && s.d2 >= 0) {
      // The start varies which copy goes first: at 100 per mille, 950 moves the first replica and
      // 0 the tenth.
      s.acc1 = static_cast<int32_t>(seed() % 1000);
      s.acc2 = static_cast<int32_t>(seed() % 1000);
    } else {
      p.targets.push_back(s.node);
    }
  }
  return p;
}

bool nothing_to_move(const BalancePlan& p) {
  for (const NodeShare& s : p.nodes)
    if (s.d1 != 0 || s.d2 != 0) return false;
  return true;
}

bool copy_moves(BalancePlan& p, const GStore& r, int i) {
  if (i < 0 || i > 2 || gsto_copy_state(r, i) == GCPY_INVALID) return false;
  NodeShare* s = share_of(p, r.node_id[i]);
  if (!s) return false;
  if (gsto_copy_state(r, i) == GCPY_MAJOR) {
    // A major copy is also a store, so it feeds both accumulators, but acc2 alone decides whether
    // it moves.
    s->acc1 += s->p1;
    s->acc2 += s->p2;
    if (s->acc2 < 1000) return false;
    s->acc2 -= 1000;
    if (s->acc1 >= 1000) s->acc1 -= 1000;
    return true;
  }
  s->acc1 += s->p1;
  if (s->acc1 < 1000) return false;
  s->acc1 -= 1000;
  return true;
}

uint16_t pick_target(BalancePlan& p, const GStore& r, int i) {
  bool major = gsto_copy_state(r, i) == GCPY_MAJOR;
  size_t n = p.targets.size();
  for (size_t k = 0; k < n; k++) {
    size_t at = (p.next + k) % n;
    uint16_t t = p.targets[at];
    const NodeShare* s = share_of(p, t);
    if (!s || holds_copy(r, t) || (major ? s->d2 : s->d1) >= 0) continue;
    p.next = (at + 1) % n;
    return t;
  }
  return 0;
}

void copy_moved(BalancePlan& p, uint16_t from, uint16_t to, bool major) {
  NodeShare* a = share_of(p, from);
  NodeShare* b = share_of(p, to);
  if (a) a->d1--, a->d2 -= major ? 1 : 0;
  if (b) b->d1++, b->d2 += major ? 1 : 0;
}
