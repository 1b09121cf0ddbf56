// The R-tree: choose-subtree by least enlargement, quadratic split,
// removal with tightening, and the rectangle-list search.
#include "storage/rtree.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

Rect cover(const Rect& a, const Rect& b) {
  return Rect{std::fmin(a.x1, b.x1), std::fmin(a.y1, b.y1), std::fmax(a.x2, b.x2), std::fmax(a.y2, b.y2)};
}

// Sizes for the heuristics only; infinite extents count as very large.
double area(const Rect& r) {
  double w = r.x2 - r.x1, h = r.y2 - r.y1;
  if (!(w >= 0)) w = 0;
  if (!(h >= 0)) h = 0;
  double a = w * h;
  return std::isfinite(a) ? a : std::numeric_limits<double>::max();
}

double grow(const Rect& r, const Rect& by) { return area(cover(r, by)) - area(r); }

bool same(const Rect& a, const Rect& b) { return memcmp(&a, &b, sizeof a) == 0; }
bool covers(const Rect& o, const Rect& i) { return o.x1 <= i.x1 && o.y1 <= i.y1 && o.x2 >= i.x2 && o.y2 >= i.y2; }

Rect node_rect(const RtNode* n) {
  Rect r = n->rects[0];
  for (int i = 1; i < n->count; i++) r = cover(r, n->rects[i]);
  return r;
}

void free_node(RtNode* n) {
  if (!n) return;
  if (!n->leaf)
    for (int i = 0; i < n->count; i++) free_node(n->kids[i]);
  delete n;
}

// One entry of a node being split.
struct Item {
  Rect r;
  RtNode* kid;
  int64_t pos;
};

void put(RtNode* n, const Item& it) {
  n->rects[n->count] = it.r;
  if (n->leaf) n->poss[n->count] = it.pos;
  else n->kids[n->count] = it.kid;
  n->count++;
}

// Quadratic split of the full node n plus one item: n keeps one group, the
// returned node (same level) the other.
RtNode* split(RtNode* n, const Item& extra) {
  Item items[RT_MAX_ENTRIES + 1];
  int total = 0;
  for (int i = 0; i < n->count; i++) items[total++] = Item{n->rects[i], n->leaf ? nullptr : n->kids[i], n->leaf ? n->poss[i] : 0};
  items[total++] = extra;
  // Seeds: the pair wasting most area together.
  int s1 = 0, s2 = 1;
  double worst = -INF;
  for (int i = 0; i < total; i++)
    for (int j = i + 1; j < total; j++) {
      double d = area(cover(items[i].r, items[j].r)) - area(items[i].r) - area(items[j].r);
      if (d > worst) {
        worst = d;
        s1 = i;
        s2 = j;
      }
    }
  auto* b = new RtNode;
  b->leaf = n->leaf;
  n->count = 0;
  bool used[RT_MAX_ENTRIES + 1] = {};
  put(n, items[s1]);
  put(b, items[s2]);
  used[s1] = used[s2] = true;
  Rect ra = items[s1].r, rb = items[s2].r;
  int left = total - 2;
  while (left > 0) {
    // A group that needs every remaining item to reach the minimum takes them.
    if (n->count + left == RT_MIN_ENTRIES || b->count + left == RT_MIN_ENTRIES) {
      RtNode* to = n->count + left == RT_MIN_ENTRIES ? n : b;
      for (int i = 0; i < total; i++)
        if (!used[i]) {
          put(to, items[i]);
          used[i] = true;
        }
      break;
    }
    int pick = -1;
    double best = -1;
    for (int i = 0; i < total; i++) {
      if (used[i]) continue;
      double d = std::fabs(grow(ra, items[i].r) - grow(rb, items[i].r));
      if (pick < 0 || d > best) {
        best = d;
        pick = i;
      }
    }
    double ga = grow(ra, items[pick].r), gb = grow(rb, items[pick].r);
    bool to_a = ga < gb || (ga == gb && (area(ra) < area(rb) || (area(ra) == area(rb) && n->count <= b->count)));
    if (to_a) {
      put(n, items[pick]);
      ra = cover(ra, items[pick].r);
    } else {
      put(b, items[pick]);
      rb = cover(rb, items[pick].r);
    }
    used[pick] = true;
    left--;
  }
  return b;
}

// Inserts into the subtree n at depth `level` (leaves at height - 1); a new
// sibling of n when n split.
RtNode* insert_at(RtNode* n, const Rect& r, int64_t pos) {
  if (n->leaf) {
    Item it{r, nullptr, pos};
    if (n->count < RT_MAX_ENTRIES) {
      put(n, it);
      return nullptr;
    }
    return split(n, it);
  }
  int pick = 0;
  double best = INF, best_area = INF;
  for (int i = 0; i < n->count; i++) {
    double g = grow(n->rects[i], r), a = area(n->rects[i]);
    if (g < best || (g == best && a < best_area)) {
      best = g;
      best_area = a;
      pick = i;
    }
  }
  RtNode* sib = insert_at(n->kids[pick], r, pos);
  n->rects[pick] = node_rect(n->kids[pick]);
  if (!sib) return nullptr;
  Item it{node_rect(sib), sib, 0};
  if (n->count < RT_MAX_ENTRIES) {
    put(n, it);
    return nullptr;
  }
  return split(n, it);
}

void drop_entry(RtNode* n, int i) {
  for (int k = i + 1; k < n->count; k++) {
    n->rects[k - 1] = n->rects[k];
    if (n->leaf) n->poss[k - 1] = n->poss[k];
    else n->kids[k - 1] = n->kids[k];
  }
  n->count--;
}

// Removes (r, pos) below n; true when found. Emptied children go.
bool remove_at(RtNode* n, const Rect& r, int64_t pos) {
  if (n->leaf) {
    for (int i = 0; i < n->count; i++)
      if (n->poss[i] == pos && same(n->rects[i], r)) {
        drop_entry(n, i);
        return true;
      }
    return false;
  }
  for (int i = 0; i < n->count; i++) {
    if (!covers(n->rects[i], r)) continue;
    if (!remove_at(n->kids[i], r, pos)) continue;
    if (n->kids[i]->count == 0) {
      free_node(n->kids[i]);
      drop_entry(n, i);
    } else {
      n->rects[i] = node_rect(n->kids[i]);
    }
    return true;
  }
  return false;
}

bool check_node(const RtNode* n, int depth, int height, int64_t& entries) {
  if (n->count < 0 || n->count > RT_MAX_ENTRIES) return false;
  if (n->leaf) {
    entries += n->count;
    return depth == height - 1;
  }
  if (depth >= height - 1 || n->count == 0) return false;
  for (int i = 0; i < n->count; i++) {
    const RtNode* k = n->kids[i];
    if (!k || k->count == 0 || !same(n->rects[i], node_rect(k))) return false;
    if (!check_node(k, depth + 1, height, entries)) return false;
  }
  return true;
}

}  // namespace

Rect rect_of_mbr(const double m[4]) {
  Rect r{std::fmin(m[0], m[2]), std::fmin(m[1], m[3]), std::fmax(m[0], m[2]), std::fmax(m[1], m[3])};
  if (std::isnan(r.x1)) r.x1 = -INF, r.x2 = INF;
  if (std::isnan(r.y1)) r.y1 = -INF, r.y2 = INF;
  return r;
}

std::vector<Rect> rects_inter(const std::vector<Rect>& a, const std::vector<Rect>& b) {
  std::vector<Rect> out;
  for (const Rect& p : a)
    for (const Rect& q : b)
      out.push_back(Rect{std::fmax(p.x1, q.x1), std::fmax(p.y1, q.y1), std::fmin(p.x2, q.x2), std::fmin(p.y2, q.y2)});
  return out;
}

std::vector<Rect> rects_union(const std::vector<Rect>& a, const std::vector<Rect>& b) {
  std::vector<Rect> out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

RTree::RTree() : root(new RtNode) {}
RTree::~RTree() { free_node(root); }

void rtree_clear(RTree* t) {
  free_node(t->root);
  t->root = new RtNode;
  t->height = 1;
  t->entries = 0;
}

void rtree_insert(RTree* t, const Rect& r, int64_t pos) {
  RtNode* sib = insert_at(t->root, r, pos);
  t->entries++;
  if (!sib) return;
  // A root split: a new root of exactly the two halves.
  auto* root = new RtNode;
  root->leaf = false;
  put(root, Item{node_rect(t->root), t->root, 0});
  put(root, Item{node_rect(sib), sib, 0});
  t->root = root;
  t->height++;
}

bool rtree_remove(RTree* t, const Rect& r, int64_t pos) {
  if (!remove_at(t->root, r, pos)) return false;
  t->entries--;
  // A root of one child hands the root over; an emptied inner root becomes
  // an empty leaf.
  while (!t->root->leaf && t->root->count <= 1) {
    RtNode* old = t->root;
    if (old->count == 0) {
      old->leaf = true;
      t->height = 1;
      break;
    }
    t->root = old->kids[0];
    old->count = 0;
    delete old;
    t->height--;
  }
  return true;
}

bool rtree_has(const RTree* t, const Rect& r, int64_t pos) {
  std::vector<const RtNode*> stack{t->root};
  while (!stack.empty()) {
    const RtNode* n = stack.back();
    stack.pop_back();
    for (int i = 0; i < n->count; i++) {
      if (n->leaf) {
        if (n->poss[i] == pos && same(n->rects[i], r)) return true;
      } else if (covers(n->rects[i], r)) {
        stack.push_back(n->kids[i]);
      }
    }
  }
  return false;
}

void rtree_search(const RTree* t, const Rect* rects, int n, std::vector<int64_t>& out) {
  if (n <= 0) return;
  std::vector<const RtNode*> stack{t->root};
  while (!stack.empty()) {
    const RtNode* node = stack.back();
    stack.pop_back();
    for (int i = 0; i < node->count; i++) {
      bool hit = false;
      for (int k = 0; k < n && !hit; k++) hit = rect_passes(node->rects[i], rects[k]);
      if (!hit) continue;
      if (node->leaf) out.push_back(node->poss[i]);
      else stack.push_back(node->kids[i]);
    }
  }
}

bool rtree_check(const RTree* t) {
  int64_t entries = 0;
  if (!t->root) return false;
  if (t->root->leaf) return t->height == 1 && t->root->count == t->entries;
  if (!check_node(t->root, 0, t->height, entries)) return false;
  return entries == t->entries;
}
