// The sweep-line contact test of two geometry values.
#include "types/sweep_line.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"

namespace {

// The kill request code of Thd::intr_code (the lock manager's numbering).
constexpr int32_t kSweepKilled = 101;
// Work units between two polls of the kill request.
constexpr uint32_t kSweepPollEvery = 1u << 16;

struct SweepPoll {
  uint32_t work = 0;
  void step() {
    if (++work % kSweepPollEvery) return;
    Thd* thd = curr_thd();
    if (thd && __atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == kSweepKilled) qv_raise(ERR_ABORT, err::ABORT);
  }
};

struct SweepEdge {
  double a[2];
  double b[2];
};

struct SweepEvent {
  double x, y;
  int32_t kind;   // 0 the edge begins here, 1 it ends here
  int32_t curve;  // 0 or 1
  uint32_t edge;
};

// A total order of coordinates (NaN after every number), so that the sort
// has a strict ordering whatever bytes a value holds.
int sweep_cmp(double a, double b) {
  bool na = a != a, nb = b != b;
  if (na || nb) return static_cast<int>(na) - static_cast<int>(nb);
  return a < b ? -1 : a > b ? 1 : 0;
}

// Lexicographic order of points, x first.
int sweep_cmp_pt(double ax, double ay, double bx, double by) {
  int c = sweep_cmp(ax, bx);
  return c ? c : sweep_cmp(ay, by);
}

bool sweep_before(const SweepEvent& e, const SweepEvent& f) {
  if (int c = sweep_cmp_pt(e.x, e.y, f.x, f.y)) return c < 0;
  if (e.kind != f.kind) return e.kind < f.kind;
  return e.curve < f.curve;
}

int64_t sweep_rd_i64(const char* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Calls fn(points, m) for every part of a checked value.
template <class Fn>
void sweep_each_part(const char* value, Fn&& fn) {
  int64_t parts = sweep_rd_i64(value + 32);
  const char* at = value + 40;
  for (int64_t i = 0; i < parts; ++i) {
    int64_t m = sweep_rd_i64(at + 2);
    fn(at + 10, m);
    at += 10 + 16 * m;
  }
}

void sweep_add_edges(const char* value, std::vector<SweepEdge>& edges) {
  sweep_each_part(value, [&](const char* pts, int64_t m) {
    for (int64_t k = 0; k + 1 < m; ++k) {
      SweepEdge e;
      std::memcpy(e.a, pts + 16 * k, 16);
      std::memcpy(e.b, pts + 16 * (k + 1), 16);
      edges.push_back(e);
    }
  });
}

bool sweep_inside(double px, double py, const std::vector<SweepEdge>& edges, size_t from, size_t to,
                  SweepPoll& poll) {
  bool inside = false;
  for (size_t i = from; i < to; ++i) {
    poll.step();
    const SweepEdge& e = edges[i];
    double y0 = e.a[1], y1 = e.b[1];
    double lo = y0 < y1 ? y0 : y1, hi = y0 < y1 ? y1 : y0;
    if (!(py >= lo && py < hi)) continue;
    double x = e.b[0] + (e.a[0] - e.b[0]) * (py - y1) / (y0 - y1);
    if (px < x) inside = !inside;
  }
  return inside;
}

// Whether a first point of a part of `value` lies inside the edges [from, to).
bool sweep_first_point_inside(const char* value, const std::vector<SweepEdge>& edges, size_t from, size_t to,
                              SweepPoll& poll) {
  bool found = false;
  sweep_each_part(value, [&](const char* pts, int64_t m) {
    if (found || m < 1) return;
    double xy[2];
    std::memcpy(xy, pts, 16);
    found = sweep_inside(xy[0], xy[1], edges, from, to, poll);
  });
  return found;
}

// True when an edge of curve 0 meets an edge of curve 1. edges holds curve
// 0's edges, then curve 1's from index `split`.
bool sweep_hit(const std::vector<SweepEdge>& edges, size_t split, SweepPoll& poll) {
  std::vector<SweepEvent> events;
  events.reserve(edges.size() * 2);
  for (size_t i = 0; i < edges.size(); ++i) {
    const SweepEdge& e = edges[i];
    bool a_first = sweep_cmp_pt(e.a[0], e.a[1], e.b[0], e.b[1]) < 0;
    int32_t curve = i < split ? 0 : 1;
    auto id = static_cast<uint32_t>(i);
    events.push_back({e.a[0], e.a[1], a_first ? 0 : 1, curve, id});
    events.push_back({e.b[0], e.b[1], a_first ? 1 : 0, curve, id});
  }
  std::sort(events.begin(), events.end(), sweep_before);
  // The active edges of each curve, and each edge's slot in its list.
  std::vector<uint32_t> active[2];
  std::vector<uint32_t> slot(edges.size(), 0);
  for (const SweepEvent& ev : events) {
    std::vector<uint32_t>& own = active[ev.curve];
    if (ev.kind == 1) {
      uint32_t at = slot[ev.edge];
      own[at] = own.back();
      slot[own[at]] = at;
      own.pop_back();
      continue;
    }
    const SweepEdge& e = edges[ev.edge];
    for (uint32_t f : active[1 - ev.curve]) {
      poll.step();
      const SweepEdge& g = edges[f];
      if (sweep_segments_meet(e.a, e.b, g.a, g.b)) return true;
    }
    slot[ev.edge] = static_cast<uint32_t>(own.size());
    own.push_back(ev.edge);
  }
  return false;
}

enum SweepCheck { SWEEP_NONE, SWEEP_FIRST_IN_SECOND, SWEEP_BOTH };

// 1 when disjoint. `check` names the containment tests after a sweep
// without contact: first points of value 1's parts against value 2's edges,
// and with SWEEP_BOTH also the reverse.
int sweep_disjoint(const char* v1, const char* v2, SweepCheck check) {
  if (!v1 || !v2) return 0;
  SweepPoll poll;
  std::vector<SweepEdge> edges;
  sweep_add_edges(v1, edges);
  size_t split = edges.size();
  sweep_add_edges(v2, edges);
  if (sweep_hit(edges, split, poll)) return 0;
  if (check == SWEEP_NONE) return 1;
  if (sweep_first_point_inside(v1, edges, split, edges.size(), poll)) return 0;
  if (check == SWEEP_BOTH && sweep_first_point_inside(v2, edges, 0, split, poll)) return 0;
  return 1;
}

}  // namespace

bool sweep_segments_meet(const double* p0, const double* p1, const double* q0, const double* q1) {
  double d1x = p1[0] - p0[0], d1y = p1[1] - p0[1];
  double d2x = q1[0] - q0[0], d2y = q1[1] - q0[1];
  double wx = p0[0] - q0[0], wy = p0[1] - q0[1];
  double cross = d1x * d2y - d1y * d2x;
  // Written so that a NaN anywhere means no contact.
  if (!(cross <= -1e-12 || cross >= 1e-12)) return false;
  double u = (d1x * wy - d1y * wx) / cross;
  if (!(u >= 0 && u <= 1)) return false;
  double t = (d2x * wy - d2y * wx) / cross;
  return t >= 0 && t <= 1;
}

int disjoint_ll(const char* line1, uint32_t, const char* line2, uint32_t) {
  return sweep_disjoint(line1, line2, SWEEP_NONE);
}
int disjoint_aa(const char* area1, uint32_t, const char* area2, uint32_t) {
  return sweep_disjoint(area1, area2, SWEEP_BOTH);
}
int disjoint_al(const char* area, uint32_t, const char* line, uint32_t) {
  return sweep_disjoint(line, area, SWEEP_FIRST_IN_SECOND);
}
