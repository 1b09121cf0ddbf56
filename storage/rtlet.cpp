// R-tree tablet: the insert (descent to the leaf whose path grows least,
// bounds widened, the leaf appended to or split with the split carried up
// to a new root), the removal, the rectangle search and the replay of
// records 55-61. A split's records go to the redo log as one group, so
// recovery never sees half a split.
#include "storage/rtlet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/btree.h"
#include "storage/btree_internal.h"
#include "storage/space.h"
#include "storage/store.h"

using namespace bt;

double rect_area(const Rect& r) {
  double w = r.x2 - r.x1, h = r.y2 - r.y1;
  if (!(w > 0) || !(h > 0)) return 0;
  double a = w * h;
  return std::isfinite(a) ? a : std::numeric_limits<double>::max();
}

Rect rect_cover(const Rect& a, const Rect& b) {
  return Rect{std::fmin(a.x1, b.x1), std::fmin(a.y1, b.y1), std::fmax(a.x2, b.x2), std::fmax(a.y2, b.y2)};
}

bool rect_holds(const Rect& o, const Rect& i) { return o.x1 <= i.x1 && o.y1 <= i.y1 && o.x2 >= i.x2 && o.y2 >= i.y2; }

Rect rect_none() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  return Rect{inf, inf, -inf, -inf};
}

namespace {

Rect rect_inter(const Rect& a, const Rect& b) {
  return Rect{std::fmax(a.x1, b.x1), std::fmax(a.y1, b.y1), std::fmin(a.x2, b.x2), std::fmin(a.y2, b.y2)};
}

// The choice value of the descent and the split: the area of both boxes'
// cover less the area they share.
double waste(const Rect& a, const Rect& b) { return rect_area(rect_cover(a, b)) - rect_area(rect_inter(a, b)); }

bool same_rect(const Rect& a, const Rect& b) { return memcmp(&a, &b, sizeof a) == 0; }

// ---- Page access. Entries are packed from byte 24; a page is checked
// before its entries are read.

int elen(int kind) { return kind == RT_LEAF ? RT_LEAF_LEN : RT_INNER_LEN; }
int capacity(int kind) { return (g_blk_size - BLK_HEAD_SIZE) / elen(kind); }
uint8_t* at(Block* b, int kind, int i) { return blk_bytes(b) + BLK_HEAD_SIZE + i * elen(kind); }
const uint8_t* at(const Block* b, int kind, int i) { return blk_bytes(b) + BLK_HEAD_SIZE + i * elen(kind); }
Rect rect_at(const Block* b, int kind, int i) {
  Rect r;
  memcpy(&r, at(b, kind, i), sizeof r);
  return r;
}
void set_rect(Block* b, int kind, int i, const Rect& r) { memcpy(at(b, kind, i), &r, sizeof r); }
int16_t child_at(const Block* b, int i) { return rd<int16_t>(at(b, RT_INNER, i) + 32); }
uint64_t pos_at(const Block* b, int i) { return rd<uint64_t>(at(b, RT_LEAF, i) + 32); }
int page_free(const Block* b) { return blk_free(b); }
void set_count(Block* b, int kind, int n) {
  blk_put<uint16_t>(b, BLK_COUNT, static_cast<uint16_t>(n));
  blk_put<uint16_t>(b, BLK_FREE, static_cast<uint16_t>(g_blk_size - BLK_HEAD_SIZE - n * elen(kind)));
}
bool is_rt_kind(int kind) { return kind == RT_LEAF || kind == RT_INNER; }

// The page's kind after checking that its header describes a sound page
// (of the expected kind when want is not 0); 329 otherwise.
int checked_kind(Store* s, int blk, const Block* b, int want = 0) {
  int kind = blk_kind(b), n = blk_count(b);
  if (!is_rt_kind(kind) || (want && kind != want) || n > capacity(kind) ||
      page_free(b) != g_blk_size - BLK_HEAD_SIZE - n * elen(kind))
    blk_error(s, blk);
  return kind;
}

// A child block as stored: inside the chunk's blocks in use.
int16_t checked_child(Store* s, int blk, const Block* b, int i) {
  int16_t c = child_at(b, i);
  if (c < 0 || c > store_hot_blk(s)) blk_error(s, blk);
  return c;
}

void put_entry(Block* b, int kind, int i, const uint8_t* e) { memcpy(at(b, kind, i), e, static_cast<size_t>(elen(kind))); }

// Clears a latched page to an empty one of the kind (LSN and mark kept).
void format(Block* b, int kind) { blk_format(b, kind, 0); }

uint64_t next_lsn(Store* s) {
  MutexGuard g(store_op_mutex(store_number(s)));
  store_set_dirty(s);
  return store_next_lsn(s);
}

template <class R>
R rec_of(int type, uint64_t lsn, uint32_t no) {
  R r{};
  r.head.type = static_cast<int16_t>(type);
  r.head.lsn = lsn;
  r.store_no = no;
  return r;
}

// One page change logged alone, stamped with lsn: the LSN its insert
// counted before its first change (on a replica, the one the major copy
// sent, to which the store's LSN is raised). The mirror call goes first and
// the record, built by make(lsn), is registered under the store's operation
// mutex.
template <class R, class Mirror, class Make>
void log_at(Store* s, Buffer* b, uint64_t lsn, Mirror mirror, Make make) {
  MutexGuard g(store_op_mutex(store_number(s)));
  mirror();
  store_set_dirty(s);
  if (s->lsn < lsn) s->lsn = lsn;
  blk_put<uint64_t>(b->block, BLK_LSN, lsn);
  if (store_is_temp(s)) return;
  R r = make(lsn);
  b->lsn = reg_redo_item(&r, sizeof r);
}

// The records of one split, registered together at its end.
struct RecGroup {
  List* list = nullptr;
  std::vector<void*> owned;
  RecGroup() = default;
  RecGroup(const RecGroup&) = delete;
  RecGroup& operator=(const RecGroup&) = delete;
  ~RecGroup() {
    for (void* p : owned) mc_free(p);
  }
  void add(const void* rec, uint32_t len) {
    auto* p = static_cast<uint8_t*>(mc_alloc0(curr_mem(), len));
    owned.push_back(p);
    memcpy(p, rec, len);
    list = lappend(list, p);
  }
};

// The latched pages of one change, released (as changed) on every way out.
struct Held {
  std::vector<Buffer*> bufs;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    for (Buffer* b : bufs) release_changed(b);
  }
  Buffer* add(Buffer* b) {
    bufs.push_back(b);
    return b;
  }
  void done(uint64_t redo_pos) {
    for (Buffer* b : bufs) {
      if (redo_pos) b->lsn = redo_pos;
      release_changed(b);
    }
    bufs.clear();
  }
};

// A new block of the chunk latched X as an empty page of the kind.
Buffer* new_rt_page(Store* s, int blk_in_work, int kind, int16_t& blk) {
  blk = take_block(s, blk_in_work);
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  format(b->block, kind);
  return b;
}

// Record 60 of a page after a split.
void add_split_rec(RecGroup& R, uint32_t no, int16_t blk, const Block* b, uint64_t lsn) {
  int kind = blk_kind(b);
  auto n = static_cast<uint16_t>(BLK_HEAD_SIZE + blk_count(b) * elen(kind));
  std::vector<uint8_t> rec(sizeof(XRtSplit) + n);
  auto* r = reinterpret_cast<XRtSplit*>(rec.data());
  r->head.type = XT_RTREE_SPLIT;
  r->head.lsn = lsn;
  r->store_no = no;
  r->blk = blk;
  r->n = n;
  memcpy(r->image, blk_bytes(b), n);
  R.add(rec.data(), static_cast<uint32_t>(rec.size()));
}

// Splits the full page `blk` (latched X in H) while placing the entry e,
// carrying the split up the path: the seeds are the two candidates that
// waste most together, each other candidate joins the group whose box it
// grows least within a budget of three quarters of a block.
// A root split names the new root in new_root; the caller sets it once the
// group is registered, so the store record never names a page the log lacks.
void rtree_split(Store* s, VStack& path, int16_t blk, Buffer* page, std::vector<uint8_t> e, Held& H, RecGroup& R,
                 int16_t& new_root) {
  uint32_t no = store_number(s);
  bool log = !store_is_temp(s);
  for (int levels = 0;; levels++) {
    if (levels > RT_MAX_HEIGHT) blk_error(s, blk);
    Block* P = page->block;
    int kind = checked_kind(s, blk, P), len = elen(kind), n = blk_count(P);
    std::vector<uint8_t> cand(static_cast<size_t>((n + 1) * len));
    memcpy(cand.data(), at(P, kind, 0), static_cast<size_t>(n * len));
    memcpy(cand.data() + n * len, e.data(), static_cast<size_t>(len));
    auto rect_of = [&](int i) {
      Rect r;
      memcpy(&r, cand.data() + i * len, sizeof r);
      return r;
    };
    int16_t sib_blk;
    Buffer* sib = H.add(new_rt_page(s, blk, kind, sib_blk));
    int si = 0, sj = 0;
    double best = 0;
    for (int i = 0; i <= n; i++)
      for (int j = i + 1; j <= n; j++) {
        double v = waste(rect_of(i), rect_of(j));
        if (v > best) best = v, si = i, sj = j;
      }
    int budget1 = g_blk_size * 3 / 4, budget2 = budget1;
    Rect box1 = rect_of(si), box2 = rect_of(sj);
    std::vector<int> g1{si}, g2;
    if (sj != si) g2.push_back(sj);
    for (int i = 0; i <= n; i++) {
      if (i == si || i == sj) continue;
      Rect r = rect_of(i);
      double e1 = rect_area(rect_cover(box1, r)) - rect_area(box1);
      double e2 = rect_area(rect_cover(box2, r)) - rect_area(box2);
      bool to1 = e1 < e2 ? budget1 >= len : budget2 < len;
      if (to1) {
        g1.push_back(i);
        box1 = rect_cover(box1, r);
        budget1 -= len;
      } else {
        g2.push_back(i);
        box2 = rect_cover(box2, r);
        budget2 -= len;
      }
    }
    // Candidate order in each page.
    std::sort(g1.begin(), g1.end());
    std::sort(g2.begin(), g2.end());
    if (static_cast<int>(g1.size()) > capacity(kind) || static_cast<int>(g2.size()) > capacity(kind)) blk_error(s, blk);
    format(P, kind);
    for (size_t k = 0; k < g1.size(); k++) put_entry(P, kind, static_cast<int>(k), cand.data() + g1[k] * len);
    set_count(P, kind, static_cast<int>(g1.size()));
    Block* S = sib->block;
    for (size_t k = 0; k < g2.size(); k++) put_entry(S, kind, static_cast<int>(k), cand.data() + g2[k] * len);
    set_count(S, kind, static_cast<int>(g2.size()));
    uint64_t lsn = next_lsn(s);
    blk_put<uint64_t>(P, BLK_LSN, lsn);
    if (log) add_split_rec(R, no, blk, P, lsn);
    lsn = next_lsn(s);
    blk_put<uint64_t>(S, BLK_LSN, lsn);
    if (log) add_split_rec(R, no, sib_blk, S, lsn);

    int16_t pb = -1, ps = -1;
    if (!pop(path, pb, ps) || pb < 0) {
      // The root split: a new root over both halves.
      int16_t root_blk;
      Buffer* root = H.add(new_rt_page(s, blk, RT_INNER, root_blk));
      RtNLRow a{box1, blk}, b{box2, sib_blk};
      put_entry(root->block, RT_INNER, 0, reinterpret_cast<const uint8_t*>(&a));
      put_entry(root->block, RT_INNER, 1, reinterpret_cast<const uint8_t*>(&b));
      set_count(root->block, RT_INNER, 2);
      lsn = next_lsn(s);
      blk_put<uint64_t>(root->block, BLK_LSN, lsn);
      if (log) {
        auto r = rec_of<XRtRoot>(XT_RTREE_ROOT, lsn, no);
        r.blk = root_blk;
        r.r1 = box1;
        r.child1 = blk;
        r.r2 = box2;
        r.child2 = sib_blk;
        R.add(&r, sizeof r);
      }
      new_root = root_blk;
      return;
    }
    Buffer* parent = H.add(latch(s, pb, LOCK_X, 0));
    Block* Q = parent->block;
    checked_kind(s, pb, Q, RT_INNER);
    if (ps < 0 || ps >= blk_count(Q) || child_at(Q, ps) != blk) blk_error(s, pb);
    set_rect(Q, RT_INNER, ps, box1);
    lsn = next_lsn(s);
    blk_put<uint64_t>(Q, BLK_LSN, lsn);
    if (log) {
      auto r = rec_of<XRtBound>(XT_RTREE_SET_BOUND, lsn, no);
      r.blk = pb;
      r.slot = ps;
      r.r = box1;
      R.add(&r, sizeof r);
    }
    RtNLRow up{box2, sib_blk};
    if (page_free(Q) >= RT_FULL_BELOW) {
      int c = blk_count(Q);
      put_entry(Q, RT_INNER, c, reinterpret_cast<const uint8_t*>(&up));
      set_count(Q, RT_INNER, c + 1);
      lsn = next_lsn(s);
      blk_put<uint64_t>(Q, BLK_LSN, lsn);
      if (log) {
        auto r = rec_of<XRtNLInsert>(XT_RTREE_PROW_INSERT, lsn, no);
        r.blk = pb;
        r.slot = static_cast<int16_t>(c);
        r.r = box2;
        r.child = sib_blk;
        R.add(&r, sizeof r);
      }
      return;
    }
    blk = pb;
    page = parent;
    e.assign(reinterpret_cast<const uint8_t*>(&up), reinterpret_cast<const uint8_t*>(&up) + RT_INNER_LEN);
  }
}

// The leaf an insert of r goes to: from the root, the entry whose
// rectangle grows least by r, its (block, slot) pushed on the path. The leaf's block comes back; nothing
// is latched on return.
int16_t choose_leaf(Store* s, const Rect& r, VStack& path) {
  push(s, path, -1, -1);
  int blk = s->root_blk_no;
  for (int depth = 0;; depth++) {
    if (depth > RT_MAX_HEIGHT || blk > store_hot_blk(s)) blk_error(s, blk);
    Buffer* b = latch(s, blk, LOCK_S, 0);
    int kind, slot = 0;
    int16_t child = -1;
    try {
      kind = checked_kind(s, blk, b->block);
      if (kind == RT_INNER) {
        int n = blk_count(b->block);
        if (n == 0) blk_error(s, blk);
        // Least growth of the entry's rectangle, the smaller rectangle among
        // equals; an entry that holds r already ends the choice. (Least
        // resulting waste, which ignores the entry's own area, lets a small
        // far entry win over a large one holding r: the tree's rectangles
        // then overlap more and a window reads several times the leaves.)
        double best = 0, best_area = 0;
        for (int i = 0; i < n; i++) {
          Rect c = rect_at(b->block, kind, i);
          double a = rect_area(c), v = rect_area(rect_cover(c, r)) - a;
          if (i == 0 || v < best || (v == best && a < best_area)) best = v, best_area = a, slot = i;
          if (rect_holds(c, r)) {
            slot = i;
            break;
          }
        }
        child = checked_child(s, blk, b->block, slot);
      }
    } catch (...) {
      release(b);
      throw;
    }
    release(b);
    if (kind == RT_LEAF) return static_cast<int16_t>(blk);
    push(s, path, blk, slot);
    blk = child;
  }
}

// Widens every inner entry of the path to hold r (records 57).
void widen_path(Store* s, const VStack& path, const Rect& r, uint64_t lsn) {
  uint32_t no = store_number(s);
  for (int k = 2; k + 1 < path.top; k += 2) {
    auto blk = static_cast<int16_t>(path.item[k]), slot = static_cast<int16_t>(path.item[k + 1]);
    Buffer* b = latch(s, blk, LOCK_X, 0);
    try {
      checked_kind(s, blk, b->block, RT_INNER);
      if (slot >= blk_count(b->block)) blk_error(s, blk);
      Rect old = rect_at(b->block, RT_INNER, slot), now = rect_cover(old, r);
      if (same_rect(old, now)) {
        release(b);
        continue;
      }
      set_rect(b->block, RT_INNER, slot, now);
      log_at<XRtBound>(
          s, b, lsn, [&] { sync_rt_set_bound(s, blk, slot, &now, lsn); },
          [&](uint64_t lsn) {
            auto x = rec_of<XRtBound>(XT_RTREE_SET_BOUND, lsn, no);
            x.blk = blk;
            x.slot = slot;
            x.r = now;
            return x;
          });
    } catch (...) {
      release_changed(b);
      throw;
    }
    release_changed(b);
  }
}

// Depth-first walk over the pages whose inner rectangle passes `want`;
// leaf(b, blk) sees each leaf reached. At most one visit per block of the
// chunk and RT_MAX_HEIGHT levels.
template <class Want, class Leaf>
void walk(Store* s, Want want, Leaf leaf) {
  if (s->root_blk_no < 0) return;
  struct Step {
    int16_t blk;
    int depth;
  };
  std::vector<Step> todo{{s->root_blk_no, 0}};
  int visits = 0, bpc = blks_per_chunk(), leaf_depth = -1;
  while (!todo.empty()) {
    Step st = todo.back();
    todo.pop_back();
    if (++visits > bpc || st.depth > RT_MAX_HEIGHT || st.blk > store_hot_blk(s)) blk_error(s, st.blk);
    Buffer* b = latch(s, st.blk, LOCK_S, 0);
    bool stop = false;
    try {
      int kind = checked_kind(s, st.blk, b->block);
      if (kind == RT_LEAF) {
        if (leaf_depth < 0) leaf_depth = st.depth;
        if (leaf_depth != st.depth) blk_error(s, st.blk);
        stop = leaf(b, st.blk);
      } else {
        size_t first = todo.size();
        for (int i = 0, n = blk_count(b->block); i < n; i++)
          if (want(rect_at(b->block, kind, i))) todo.push_back({checked_child(s, st.blk, b->block, i), st.depth + 1});
        // Page order: the first passing entry is walked first.
        std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first), todo.end());
      }
    } catch (...) {
      if (b) release(b);
      throw;
    }
    if (b) release(b);
    if (stop) return;
  }
}

bool meets_any(const Rect& e, int n, const Rect* rects) {
  for (int i = 0; i < n; i++)
    if (rect_passes(e, rects[i])) return true;
  return false;
}

// The leaf block and slot of the entry; false when the tablet lacks it.
bool find_leaf_entry(Store* s, const RtLRow* e, int16_t& blk_out, int& slot_out) {
  bool found = false;
  walk(
      s, [&](const Rect& r) { return rect_holds(r, e->r); },
      [&](Buffer* b, int16_t blk) {
        for (int i = 0, n = blk_count(b->block); i < n; i++)
          if (pos_at(b->block, i) == e->pos && same_rect(rect_at(b->block, RT_LEAF, i), e->r)) {
            blk_out = blk;
            slot_out = i;
            found = true;
            return true;
          }
        return false;
      });
  return found;
}

}  // namespace

namespace {

XRtInit init_rec(uint32_t no, uint64_t lsn, int16_t blk, const RtLRow* e) {
  auto r = rec_of<XRtInit>(XT_RTREE_INIT, lsn, no);
  r.blk = blk;
  r.r = e->r;
  r.pos = e->pos;
  return r;
}

XRtInsert insert_rec(uint32_t no, uint64_t lsn, int16_t blk, int16_t slot, const RtLRow* e) {
  auto r = rec_of<XRtInsert>(XT_RTREE_INSERT, lsn, no);
  r.blk = blk;
  r.slot = slot;
  r.r = e->r;
  r.pos = e->pos;
  return r;
}

// The leaf split of an insert, on the major copy and on a replica alike:
// the same pages from the same path, leaf and entry, each page counted in
// the store's LSN; the records go as one group.
void split_leaf(Store* s, VStack& path, int16_t leaf_blk, const RtLRow* e) {
  RecGroup R;
  uint64_t pos = 0;
  Held H;
  Buffer* leaf = H.add(latch(s, leaf_blk, LOCK_X, 0));
  checked_kind(s, leaf_blk, leaf->block, RT_LEAF);
  const auto* eb = reinterpret_cast<const uint8_t*>(e);
  int16_t new_root = -1;
  rtree_split(s, path, leaf_blk, leaf, std::vector<uint8_t>(eb, eb + RT_LEAF_LEN), H, R, new_root);
  if (R.list) pos = reg_redo_group(R.list);
  H.done(pos);
  if (new_root >= 0) {
    s->root_blk_no = new_root;
    save_store_ctl(s, !store_is_temp(s), false);
  }
}

}  // namespace

int rtlet_insert(Store* s, const RtLRow* e) {
  wait_redo_barrier();
  uint32_t no = store_number(s);
  StoreLock x(no, LOCK_X);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  if (s->root_blk_no < 0) {
    if (store_hot_blk(s) >= blks_per_chunk() - 1) return err::DISK_SPACE;
    uint64_t lsn = next_lsn(s);
    int16_t blk;
    Buffer* b = new_rt_page(s, 0, RT_LEAF, blk);
    put_entry(b->block, RT_LEAF, 0, reinterpret_cast<const uint8_t*>(e));
    set_count(b->block, RT_LEAF, 1);
    log_at<XRtInit>(
        s, b, lsn, [&] { sync_rt_init(s, blk, e, lsn); }, [&](uint64_t l) { return init_rec(no, l, blk, e); });
    release_changed(b);
    s->root_blk_no = blk;
    save_store_ctl(s, !store_is_temp(s), false);
    return 0;
  }
  VStack path{};
  int16_t leaf_blk = choose_leaf(s, e->r, path);
  bool room;
  {
    Buffer* b = latch(s, leaf_blk, LOCK_S, 0);
    room = page_free(b->block) >= RT_FULL_BELOW;
    release(b);
  }
  if (!room && store_hot_blk(s) >= blks_per_chunk() - RT_SPLIT_MARGIN) return err::DISK_SPACE;
  // One LSN for every message of the insert; a split counts its pages on.
  uint64_t lsn = next_lsn(s);
  widen_path(s, path, e->r, lsn);
  if (room) {
    Buffer* b = latch(s, leaf_blk, LOCK_X, 0);
    try {
      checked_kind(s, leaf_blk, b->block, RT_LEAF);
      auto c = static_cast<int16_t>(blk_count(b->block));
      put_entry(b->block, RT_LEAF, c, reinterpret_cast<const uint8_t*>(e));
      set_count(b->block, RT_LEAF, c + 1);
      log_at<XRtInsert>(
          s, b, lsn, [&] { sync_rt_insert(s, leaf_blk, c, e, lsn); },
          [&](uint64_t l) { return insert_rec(no, l, leaf_blk, c, e); });
    } catch (...) {
      release_changed(b);
      throw;
    }
    release_changed(b);
    return 0;
  }
  sync_rt_split(s, &path, leaf_blk, e, lsn);
  split_leaf(s, path, leaf_blk, e);
  return 0;
}

int rtlet_delete(Store* s, const RtLRow* e) {
  wait_redo_barrier();
  uint32_t no = store_number(s);
  StoreLock x(no, LOCK_X);
  if (!store_is_major(s)) return err::NOT_MAJOR;
  int16_t blk;
  int slot;
  if (!find_leaf_entry(s, e, blk, slot)) return err::NOT_FOUND;
  Buffer* b = latch(s, blk, LOCK_X, 0);
  try {
    checked_kind(s, blk, b->block, RT_LEAF);
    int n = blk_count(b->block);
    if (slot >= n) blk_error(s, blk);
    uint8_t* p = at(b->block, RT_LEAF, slot);
    memmove(p, p + RT_LEAF_LEN, static_cast<size_t>((n - 1 - slot) * RT_LEAF_LEN));
    memset(at(b->block, RT_LEAF, n - 1), 0, RT_LEAF_LEN);
    set_count(b->block, RT_LEAF, n - 1);
    // No change kind carries a removal: the copies get the page as it is
    // now and the store's control fields, its LSN among them.
    MutexGuard g(store_op_mutex(no));
    store_set_dirty(s);
    uint64_t lsn = store_next_lsn(s);
    blk_put<uint64_t>(b->block, BLK_LSN, lsn);
    if (!store_is_temp(s)) {
      auto r = rec_of<XRtDel>(XT_RTREE_DEL, lsn, no);
      r.blk = blk;
      r.slot = static_cast<int16_t>(slot);
      b->lsn = reg_redo_item(&r, sizeof r);
      sync_block_data(s, blk, b->block, true);
      sync_store_ctl(s);
    }
  } catch (...) {
    release_changed(b);
    throw;
  }
  release_changed(b);
  return 0;
}

bool rtlet_has(Store* s, const RtLRow* e) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  StoreLock l(store_number(s), LOCK_S);
  int16_t blk;
  int slot;
  return find_leaf_entry(s, e, blk, slot);
}

void rtlet_get_rowposs(Store* s, int n, const Rect* rects, XVector1K<long long>& out) {
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  if (n <= 0) return;
  StoreLock l(store_number(s), LOCK_S);
  walk(
      s, [&](const Rect& r) { return meets_any(r, n, rects); },
      [&](Buffer* b, int16_t) {
        for (int i = 0, c = blk_count(b->block); i < c; i++)
          if (meets_any(rect_at(b->block, RT_LEAF, i), n, rects)) out.add(static_cast<long long>(pos_at(b->block, i)));
        return false;
      });
}

Rtlet* get_rtlet_info(uint16_t, uint32_t store_no) {
  Store* s = get_store(store_no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  auto* d = static_cast<Rtlet*>(mc_alloc0(curr_mem(), sizeof(Rtlet)));
  d->gsto_no = store_gsto_no(s);
  d->cover = rect_none();
  StoreLock l(store_no, LOCK_S);
  int root = s->root_blk_no;
  if (root < 0) return d;
  try {
    if (root > store_hot_blk(s)) blk_error(s, root);
    Buffer* b = latch(s, root, LOCK_S, 0);
    try {
      int kind = checked_kind(s, root, b->block);
      for (int i = 0, n = blk_count(b->block); i < n; i++) d->cover = rect_cover(d->cover, rect_at(b->block, kind, i));
    } catch (...) {
      release(b);
      throw;
    }
    release(b);
  } catch (...) {
    mc_free(d);
    throw;
  }
  return d;
}

namespace {

// The rectangle of the page's entries in out; false when an inner entry
// does not hold its child's entries or leaves differ in depth.
bool check_page(Store* s, int blk, int depth, int& leaf_depth, int& visits, int64_t& entries, Rect& out) {
  if (++visits > blks_per_chunk() || depth > RT_MAX_HEIGHT || blk < 0 || blk > store_hot_blk(s)) return false;
  Buffer* b = latch(s, blk, LOCK_S, 0);
  std::vector<uint8_t> img(blk_bytes(b->block), blk_bytes(b->block) + g_blk_size);
  release(b);
  const auto* p = reinterpret_cast<const Block*>(img.data());
  int kind = checked_kind(s, blk, p), n = blk_count(p);
  out = rect_none();
  // Removals leave emptied leaves in place; an inner page is never empty.
  if (n == 0 && kind != RT_LEAF) return false;
  if (kind == RT_LEAF) {
    if (leaf_depth < 0) leaf_depth = depth;
    entries += n;
    for (int i = 0; i < n; i++) out = rect_cover(out, rect_at(p, kind, i));
    return leaf_depth == depth;
  }
  for (int i = 0; i < n; i++) {
    Rect r = rect_at(p, kind, i), below;
    if (!check_page(s, child_at(p, i), depth + 1, leaf_depth, visits, entries, below)) return false;
    if (!rect_holds(r, below)) return false;
    out = rect_cover(out, r);
  }
  return true;
}

}  // namespace

bool rtlet_check(Store* s, int64_t* entries) {
  StoreLock l(store_number(s), LOCK_S);
  int64_t n = 0;
  int leaf_depth = -1, visits = 0;
  Rect all;
  bool ok = s->root_blk_no < 0 || check_page(s, s->root_blk_no, 0, leaf_depth, visits, n, all);
  if (entries) *entries = n;
  return ok;
}

// ---- Division and the build pipe.

namespace {

// A page of the pipe or the rebuild is done: stamped, sent to the copies
// and logged whole (not for a temporary store).
void finish_built(Store* s, int16_t blk, Buffer* b, bool log) {
  blk_put<uint64_t>(b->block, BLK_LSN, next_lsn(s));
  if (!store_is_temp(s)) {
    sync_block_data(s, blk, b->block, log);
    if (log) b->lsn = xlog_reg_copy_blk(store_number(s), blk, b->block);
  }
  release_changed(b);
}

Buffer* built_page(Store* s, int16_t blk, int kind) {
  if (blk >= blks_per_chunk()) qv_raise(ERR_ERROR, err::DISK_SPACE);
  if (store_hot_blk(s) < blk) store_set_hot_blk(s, blk);
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  format(b->block, kind);
  set_count(b->block, kind, 0);
  return b;
}

// The smallest rectangle holding the page's entries.
Rect page_cover(Store* s, int16_t blk) {
  if (blk < 0 || blk > store_hot_blk(s)) blk_error(s, blk < 0 ? 0 : blk);
  Buffer* b = latch(s, blk, LOCK_S, 0);
  Rect out = rect_none();
  try {
    int kind = checked_kind(s, blk, b->block);
    for (int i = 0, n = blk_count(b->block); i < n; i++) out = rect_cover(out, rect_at(b->block, kind, i));
  } catch (...) {
    release(b);
    throw;
  }
  release(b);
  return out;
}

// An inner entry out of its page (aligned).
struct InnerEntry {
  Rect r;
  int16_t child;
};

// The inner entries of an inner page (329 for any other page).
std::vector<InnerEntry> inner_entries(Store* s, int16_t blk) {
  if (blk < 0 || blk > store_hot_blk(s)) blk_error(s, blk < 0 ? 0 : blk);
  Buffer* b = latch(s, blk, LOCK_S, 0);
  std::vector<InnerEntry> out;
  try {
    checked_kind(s, blk, b->block, RT_INNER);
    for (int i = 0, n = blk_count(b->block); i < n; i++)
      out.push_back(InnerEntry{rect_at(b->block, RT_INNER, i), checked_child(s, blk, b->block, i)});
  } catch (...) {
    release(b);
    throw;
  }
  release(b);
  return out;
}

bool is_leaf_page(Store* s, int16_t blk) {
  if (blk < 0 || blk > store_hot_blk(s)) blk_error(s, blk < 0 ? 0 : blk);
  Buffer* b = latch(s, blk, LOCK_S, 0);
  int kind;
  try {
    kind = checked_kind(s, blk, b->block);
  } catch (...) {
    release(b);
    throw;
  }
  release(b);
  return kind == RT_LEAF;
}

void collect_below(Store* s, int16_t blk, int16_t* set, int& n, int depth, int level) {
  if (depth == 0) {
    if (n >= blks_per_chunk()) blk_error(s, blk);
    set[n++] = blk;
    return;
  }
  if (level > RT_MAX_HEIGHT) blk_error(s, blk);
  for (const InnerEntry& e : inner_entries(s, blk)) collect_below(s, e.child, set, n, depth - 1, level + 1);
}

}  // namespace

int rtlet_leaf_capacity() { return capacity(RT_LEAF); }
int rtlet_inner_capacity() { return capacity(RT_INNER); }

void collect_blknos(Store* s, int16_t blk, int16_t* set, int& n, int depth) { collect_below(s, blk, set, n, depth, 0); }

void rtlet_split_blks(Store* s, int16_t* set1, int& n1, int16_t* set2, int& n2) {
  int16_t root = static_cast<int16_t>(s->root_blk_no);
  if (root < 0) return;
  if (is_leaf_page(s, root)) {
    set1[n1++] = root;
    return;
  }
  std::vector<InnerEntry> top = inner_entries(s, root);
  // Over a root of few entries the division goes one level down (when
  // that level is inner).
  if (top.size() <= 3 && !is_leaf_page(s, top[0].child)) {
    std::vector<InnerEntry> below;
    for (const InnerEntry& e : top) {
      std::vector<InnerEntry> c = inner_entries(s, e.child);
      below.insert(below.end(), c.begin(), c.end());
    }
    top.swap(below);
  }
  int n = static_cast<int>(top.size());
  if (n == 0) blk_error(s, root);
  int quota1 = n * 3 / 5, quota2 = quota1;
  int si = 0, sj = 0;
  double best = 0;
  for (int i = 0; i < n; i++)
    for (int j = i + 1; j < n; j++) {
      double v = waste(top[i].r, top[j].r);
      if (v > best) best = v, si = i, sj = j;
    }
  std::vector<char> in1(static_cast<size_t>(n), 0);
  Rect box1 = top[si].r, box2 = top[sj].r;
  for (int i = 0; i < n; i++) {
    if (i == si) {
      in1[i] = 1;
      continue;
    }
    if (i == sj) continue;
    double e1 = rect_area(rect_cover(box1, top[i].r)) - rect_area(box1);
    double e2 = rect_area(rect_cover(box2, top[i].r)) - rect_area(box2);
    bool to1 = e1 < e2 ? quota1 > 0 : quota2 < 1;
    if (to1) {
      in1[i] = 1;
      box1 = rect_cover(box1, top[i].r);
      quota1--;
    } else {
      box2 = rect_cover(box2, top[i].r);
      quota2--;
    }
  }
  // Inner levels below the top entries, down the first entries.
  int depth = 0;
  for (int16_t blk = top[0].child; !is_leaf_page(s, blk); blk = inner_entries(s, blk)[0].child)
    if (++depth > RT_MAX_HEIGHT) blk_error(s, blk);
  for (int i = 0; i < n; i++)
    if (in1[i]) collect_below(s, top[i].child, set1, n1, depth, 0);
  for (int i = 0; i < n; i++)
    if (!in1[i]) collect_below(s, top[i].child, set2, n2, depth, 0);
}

void rtlet_rebuild_nlblks(Store* s, int n, bool log) {
  int16_t root = static_cast<int16_t>(n <= 0 ? -1 : 0);
  if (n > 1) {
    int first_child = 0, children = n;
    int16_t blk = static_cast<int16_t>(n);
    for (int level = 0;; level++) {
      if (level > RT_MAX_HEIGHT) blk_error(s, blk);
      int16_t first = blk;
      Buffer* cur = built_page(s, blk, RT_INNER);
      try {
        for (int k = 0; k < children; k++) {
          auto child = static_cast<int16_t>(first_child + k);
          RtNLRow e{page_cover(s, child), child};
          int c = blk_count(cur->block);
          if (c >= capacity(RT_INNER)) {
            Buffer* done = cur;
            cur = nullptr;
            finish_built(s, blk, done, log);
            blk++;
            cur = built_page(s, blk, RT_INNER);
            c = 0;
          }
          put_entry(cur->block, RT_INNER, c, reinterpret_cast<const uint8_t*>(&e));
          set_count(cur->block, RT_INNER, c + 1);
        }
      } catch (...) {
        if (cur) release(cur);
        throw;
      }
      finish_built(s, blk, cur, log);
      if (blk == first) {
        root = first;
        break;
      }
      first_child = first;
      children = blk - first + 1;
      blk++;
    }
  }
  s->root_blk_no = root;
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    store_set_dirty(s);
    store_next_lsn(s);
  }
  if (!store_is_temp(s)) sync_store_ctl(s);
  save_store_ctl(s, log && !store_is_temp(s), false);
}

void rtlet_load_begin(RtLoad& L, Store* s, int fill) {
  wait_redo_barrier();
  {
    MutexGuard g(store_op_mutex(store_number(s)));
    store_set_dirty(s);
    store_next_lsn(s);
  }
  store_set_hot_blk(s, -1);
  s->root_blk_no = -1;
  save_store_ctl(s, !store_is_temp(s), true);
  int cap = capacity(RT_LEAF);
  L = RtLoad{s, nullptr, -1, fill > 0 && fill < cap ? fill : cap, 0};
}

void rtlet_load_break(RtLoad& L) {
  if (!L.cur) return;
  Buffer* b = L.cur;
  L.cur = nullptr;
  finish_built(L.s, L.blk, b, !store_is_temp(L.s));
  L.leaves++;
}

bool rtlet_load_row(RtLoad& L, const RtLRow& e) {
  if (L.cur && blk_count(L.cur->block) >= L.fill) rtlet_load_break(L);
  if (!L.cur) {
    // Room for the inner levels over every leaf the chunk could take.
    int bpc = blks_per_chunk();
    if (L.blk + 1 >= bpc - bpc / (capacity(RT_INNER) - 1) - 4) return false;
    wait_redo_barrier();
    L.blk++;
    L.cur = built_page(L.s, L.blk, RT_LEAF);
  }
  int c = blk_count(L.cur->block);
  put_entry(L.cur->block, RT_LEAF, c, reinterpret_cast<const uint8_t*>(&e));
  set_count(L.cur->block, RT_LEAF, c + 1);
  return true;
}

void rtlet_load_end(RtLoad& L) {
  rtlet_load_break(L);
  rtlet_rebuild_nlblks(L.s, L.leaves, !store_is_temp(L.s));
}

void rtlet_load_abort(RtLoad& L) {
  if (L.cur) release(L.cur);
  L.cur = nullptr;
}

void rtlet_leaf_entries(Store* from, int16_t blk, std::vector<uint8_t>& img) {
  if (blk < 0 || blk > store_hot_blk(from)) blk_error(from, blk < 0 ? 0 : blk);
  Buffer* b = latch(from, blk, LOCK_S, 0);
  try {
    checked_kind(from, blk, b->block, RT_LEAF);
    img.assign(at(b->block, RT_LEAF, 0), at(b->block, RT_LEAF, 0) + blk_count(b->block) * RT_LEAF_LEN);
  } catch (...) {
    release(b);
    throw;
  }
  release(b);
}

void rtlet_load_leaf(RtLoad& L, const uint8_t* img, size_t len) {
  // One page for each page: the leaves keep their grouping.
  for (size_t i = 0; i + RT_LEAF_LEN <= len; i += RT_LEAF_LEN) {
    RtLRow e;
    memcpy(&e, img + i, sizeof e);
    if (!rtlet_load_row(L, e)) qv_raise(ERR_ERROR, err::DISK_SPACE);
  }
  rtlet_load_break(L);
}

void rtlet_copy_leaves(Store* from, const int16_t* set, int n, Store* to) {
  RtLoad L;
  rtlet_load_begin(L, to, 0);
  try {
    std::vector<uint8_t> img;
    for (int k = 0; k < n; k++) {
      rtlet_leaf_entries(from, set[k], img);
      rtlet_load_leaf(L, img.data(), img.size());
    }
    rtlet_load_end(L);
  } catch (...) {
    rtlet_load_abort(L);
    throw;
  }
}

// ---- Recovery.

namespace {

// The frame of every applier: the record's store (0 when none), a page
// latched X (fresh: not read, for the records that rewrite it whole),
// apply(block) when the page is older than the record or always, the
// store's counter raised.
template <class Fn>
int replay(uint32_t store_no, int16_t blk, uint64_t lsn, bool always, Fn apply) {
  Store* s = get_store(store_no);
  if (!s) return 0;
  if (!replayable(s)) return 1;
  Buffer* b = latch(s, blk, LOCK_X, always ? BUF_NEW : 0);
  bool changed = false;
  try {
    if (always || (is_rt_kind(blk_kind(b->block)) && blk_lsn(b->block) < lsn)) {
      apply(s, b->block);
      blk_put<uint64_t>(b->block, BLK_LSN, lsn);
      changed = true;
    }
  } catch (...) {
    release(b);
    throw;
  }
  if (changed) release_changed(b);
  else release(b);
  if (store_hot_blk(s) < blk) {
    store_set_hot_blk(s, blk);
    save_store_ctl(s, false, false);
  }
  raise_counter(s, lsn);
  return 1;
}

void set_root(Store* s, int16_t blk) {
  if (s->root_blk_no == blk) return;
  s->root_blk_no = blk;
  save_store_ctl(s, false, false);
}

}  // namespace

int redo_rtree_init(XItem* item) {
  const auto* r = reinterpret_cast<const XRtInit*>(item);
  int rc = replay(r->store_no, r->blk, r->head.lsn, true, [&](Store*, Block* b) {
    format(b, RT_LEAF);
    RtLRow e{r->r, r->pos};
    put_entry(b, RT_LEAF, 0, reinterpret_cast<const uint8_t*>(&e));
    set_count(b, RT_LEAF, 1);
  });
  if (rc == 1)
    if (Store* s = get_store(r->store_no); s && replayable(s)) set_root(s, r->blk);
  return rc;
}

int redo_rtree_root(XItem* item) {
  const auto* r = reinterpret_cast<const XRtRoot*>(item);
  int rc = replay(r->store_no, r->blk, r->head.lsn, true, [&](Store*, Block* b) {
    format(b, RT_INNER);
    RtNLRow a{r->r1, r->child1}, c{r->r2, r->child2};
    put_entry(b, RT_INNER, 0, reinterpret_cast<const uint8_t*>(&a));
    put_entry(b, RT_INNER, 1, reinterpret_cast<const uint8_t*>(&c));
    set_count(b, RT_INNER, 2);
  });
  if (rc == 1)
    if (Store* s = get_store(r->store_no); s && replayable(s)) set_root(s, r->blk);
  return rc;
}

int redo_rtree_set_bound(XItem* item) {
  const auto* r = reinterpret_cast<const XRtBound*>(item);
  return replay(r->store_no, r->blk, r->head.lsn, false, [&](Store* s, Block* b) {
    checked_kind(s, r->blk, b, RT_INNER);
    if (r->slot < 0 || r->slot >= blk_count(b)) blk_error(s, r->blk);
    set_rect(b, RT_INNER, r->slot, r->r);
  });
}

namespace {

// An entry put at record r's slot of a page of `kind` (one past the last
// adds it).
template <class Rec, class Row>
int replay_put_entry(const Rec* r, int kind, const Row& e) {
  return replay(r->store_no, r->blk, r->head.lsn, false, [&](Store* s, Block* b) {
    checked_kind(s, r->blk, b, kind);
    int n = blk_count(b);
    if (r->slot < 0 || r->slot > n || r->slot >= capacity(kind)) blk_error(s, r->blk);
    put_entry(b, kind, r->slot, reinterpret_cast<const uint8_t*>(&e));
    if (r->slot == n) set_count(b, kind, n + 1);
  });
}

}  // namespace

int redo_rtree_prow_insert(XItem* item) {
  const auto* r = reinterpret_cast<const XRtNLInsert*>(item);
  return replay_put_entry(r, RT_INNER, RtNLRow{r->r, r->child});
}

int redo_rtree_insert(XItem* item) {
  const auto* r = reinterpret_cast<const XRtInsert*>(item);
  return replay_put_entry(r, RT_LEAF, RtLRow{r->r, r->pos});
}

int redo_rtree_split(XItem* item) {
  const auto* r = reinterpret_cast<const XRtSplit*>(item);
  if (r->n < BLK_HEAD_SIZE || r->n > g_blk_size) {
    Store* s = get_store(r->store_no);
    if (!s) return 0;
    blk_error(s, r->blk);
  }
  return replay(r->store_no, r->blk, r->head.lsn, true, [&](Store* s, Block* b) {
    memset(blk_bytes(b), 0, static_cast<size_t>(g_blk_size));
    memcpy(blk_bytes(b), r->image, r->n);
    int kind = checked_kind(s, r->blk, b);
    if (BLK_HEAD_SIZE + blk_count(b) * elen(kind) != r->n) blk_error(s, r->blk);
  });
}

int redo_rtree_del(XItem* item) {
  const auto* r = reinterpret_cast<const XRtDel*>(item);
  return replay(r->store_no, r->blk, r->head.lsn, false, [&](Store* s, Block* b) {
    checked_kind(s, r->blk, b, RT_LEAF);
    int n = blk_count(b);
    if (r->slot < 0 || r->slot >= n) blk_error(s, r->blk);
    uint8_t* p = at(b, RT_LEAF, r->slot);
    memmove(p, p + RT_LEAF_LEN, static_cast<size_t>((n - 1 - r->slot) * RT_LEAF_LEN));
    memset(at(b, RT_LEAF, n - 1), 0, RT_LEAF_LEN);
    set_count(b, RT_LEAF, n - 1);
  });
}

// ---- The copy side.

namespace {

// The replica a change is for under the store-structure lock X held in x;
// null (the change ignored) for a store that is not a replica.
Store* rt_replica(uint32_t no, std::optional<StoreLock>& x) {
  wait_redo_barrier();
  Store* s = get_store(no);
  if (!s) qv_raise(ERR_SYSEX, err::STORE_SWITCHING);
  x.emplace(no, LOCK_X);
  return store_state(s) == STO_REPLICA ? s : nullptr;
}

// One page change of replica `no` (nothing on a store that is not one): the
// page, of the chunk in use and latched X, is changed by change(s, buffer)
// after check(s, block) (329 otherwise).
template <class Check, class Change>
void copy_page(uint32_t no, int16_t blk, Check check, Change change) {
  std::optional<StoreLock> x;
  Store* s = rt_replica(no, x);
  if (!s) return;
  if (blk < 0 || blk > store_hot_blk(s)) blk_error(s, blk < 0 ? 0 : blk);
  Buffer* b = latch(s, blk, LOCK_X, 0);
  try {
    check(s, b->block);
  } catch (...) {
    release(b);
    throw;
  }
  try {
    change(s, b);
  } catch (...) {
    release_changed(b);
    throw;
  }
  release_changed(b);
}

}  // namespace

void on_sync_rt_init(uint32_t no, int16_t blk, const RtLRow* e, uint64_t lsn) {
  std::optional<StoreLock> x;
  Store* s = rt_replica(no, x);
  if (!s) return;
  if (blk < 0 || blk >= blks_per_chunk()) blk_error(s, blk < 0 ? 0 : blk);
  if (store_hot_blk(s) < blk) store_set_hot_blk(s, blk);
  Buffer* b = latch(s, blk, LOCK_X, BUF_NEW);
  format(b->block, RT_LEAF);
  put_entry(b->block, RT_LEAF, 0, reinterpret_cast<const uint8_t*>(e));
  set_count(b->block, RT_LEAF, 1);
  log_at<XRtInit>(s, b, lsn, [] {}, [&](uint64_t l) { return init_rec(no, l, blk, e); });
  release_changed(b);
  s->root_blk_no = blk;
  save_store_ctl(s, !store_is_temp(s), false);
}

void on_sync_rt_insert(uint32_t no, int16_t blk, int16_t slot, const RtLRow* e, uint64_t lsn) {
  copy_page(
      no, blk,
      [&](Store* s, const Block* b) {
        checked_kind(s, blk, b, RT_LEAF);
        // The entry goes to the end, as on the major copy.
        if (slot != blk_count(b) || slot >= capacity(RT_LEAF)) blk_error(s, blk);
      },
      [&](Store* s, Buffer* b) {
        put_entry(b->block, RT_LEAF, slot, reinterpret_cast<const uint8_t*>(e));
        set_count(b->block, RT_LEAF, slot + 1);
        log_at<XRtInsert>(s, b, lsn, [] {}, [&](uint64_t l) { return insert_rec(no, l, blk, slot, e); });
      });
}

void on_sync_rt_set_bound(uint32_t no, int16_t blk, int16_t slot, const Rect* r, uint64_t lsn) {
  copy_page(
      no, blk,
      [&](Store* s, const Block* b) {
        checked_kind(s, blk, b, RT_INNER);
        if (slot < 0 || slot >= blk_count(b)) blk_error(s, blk);
      },
      [&](Store* s, Buffer* b) {
        Rect now = rect_cover(rect_at(b->block, RT_INNER, slot), *r);
        set_rect(b->block, RT_INNER, slot, now);
        log_at<XRtBound>(s, b, lsn, [] {}, [&](uint64_t l) {
          auto x = rec_of<XRtBound>(XT_RTREE_SET_BOUND, l, no);
          x.blk = blk;
          x.slot = slot;
          x.r = now;
          return x;
        });
      });
}

void on_sync_rt_split(uint32_t no, VStack* path, int16_t blk, const RtLRow* e, uint64_t lsn) {
  std::optional<StoreLock> x;
  Store* s = rt_replica(no, x);
  if (!s) return;
  // The path the major copy descended: (block, slot) pairs from the bottom
  // mark (-1, -1) on, every block in the chunk's use.
  if (path->top % 2 != 0 || blk < 0 || blk > store_hot_blk(s)) blk_error(s, blk < 0 ? 0 : blk);
  for (int k = 0; k < path->top; k += 2) {
    int32_t b = path->item[k];
    if (b < -1 || b > store_hot_blk(s)) blk_error(s, blk);
  }
  {
    MutexGuard g(store_op_mutex(no));
    store_set_dirty(s);
    if (s->lsn < lsn) s->lsn = lsn;
  }
  split_leaf(s, *path, blk, e);
}
