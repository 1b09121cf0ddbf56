// The predicate operators of the geometric types: exact predicates on
// POINT, BOX, POLYLINE and POLYGON, rectangle and direction predicates on
// POINT, BOX and GEOMETRY (which POLYLINE and POLYGON convert to). An operand
// of a variable kind stands for its stored MBR except where the sweep line
// decides (DISJOINT and INTERSECTS on two lines or areas whose MBRs meet).
// The other exact words on a line or an area answer false.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "server/err_no.h"
#include "server/error.h"
#include "types/geometry.h"
#include "types/qvvar.h"
#include "types/sweep_line.h"

namespace {

enum GeoWord : int {
  GW_EQUALS, GW_INTERSECTS, GW_DISJOINT, GW_TOUCHES, GW_WITHIN, GW_CONTAINS, GW_CROSSES, GW_OVERLAPS,
  GW_BINTERSECTS, GW_BOVERLAPS, GW_BCONTAINS, GW_BWITHIN,
  GW_LEFTOF, GW_LOVERLAPS, GW_RIGHTOF, GW_ROVERLAPS, GW_ABOVE, GW_AOVERLAPS, GW_UNDER, GW_UOVERLAPS,
};
constexpr const char* kGeoWordNames[] = {
    "EQUALS",  "INTERSECTS", "DISJOINT", "TOUCHES",  "WITHIN",    "CONTAINS",  "CROSSES",
    "OVERLAPS", "BINTERSECTS", "BOVERLAPS", "BCONTAINS", "BWITHIN", "LEFTOF", "LOVERLAPS",
    "RIGHTOF", "ROVERLAPS",  "ABOVE",    "AOVERLAPS", "UNDER",     "UOVERLAPS",
};
// Operand kinds: POINT, BOX, POLYLINE (line), POLYGON (area), GEOMETRY.
enum GeoKind : int { GK_P, GK_B, GK_L, GK_A, GK_G };
constexpr const char* kGeoKindNames[] = {"POINT", "BOX", "POLYLINE", "POLYGON", "GEOMETRY"};

bool geo_exact(int w) { return w < GW_BINTERSECTS; }
bool geo_direction(int w) { return w >= GW_LEFTOF; }
bool geo_varlen(int k) { return k == GK_L || k == GK_A || k == GK_G; }

struct GeoOperand {
  double r[4];  // xmin, ymin, xmax, ymax as stored
  GeomBytes g;  // the value of a variable kind
};

// False for an absent operand.
bool geo_operand(QVVar* cell, int kind, GeoOperand* out) {
  QVVar* v = var_deref(cell);
  if (!var_present(v)) return false;
  out->g = {nullptr, 0};
  if (geo_varlen(kind)) {
    out->g = geom_bytes(v);
    if (!out->g.bytes) qv_raise(ERR_ERROR, err::DATA_FORMAT);
    std::memcpy(out->r, out->g.bytes, 32);
    return true;
  }
  uint32_t want = kind == GK_P ? 16 : 32;
  if (var_len(v) != want) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  std::memcpy(out->r, var_bytes(v), want);
  if (kind == GK_P) {
    out->r[2] = out->r[0];
    out->r[3] = out->r[1];
  }
  return true;
}

bool geo_closed_meet(const double* x, const double* y) {
  return x[0] <= y[2] && x[2] >= y[0] && x[1] <= y[3] && x[3] >= y[1];
}
bool geo_open_meet(const double* x, const double* y) {
  return x[0] < y[2] && x[2] > y[0] && x[1] < y[3] && x[3] > y[1];
}
// x contains y, closed; a point as its degenerate rectangle.
bool geo_covers(const double* x, const double* y) {
  return x[0] <= y[0] && x[1] <= y[1] && x[2] >= y[2] && x[3] >= y[3];
}
bool geo_on_boundary(const double* p, const double* b) {
  double px = p[0], py = p[1];
  return ((px == b[0] || px == b[2]) && b[1] <= py && py <= b[3]) ||
         ((py == b[1] || py == b[3]) && b[0] <= px && px <= b[2]);
}
// Two boxes with an edge on one line whose ranges meet.
bool geo_edge_line(const double* x, const double* y) {
  bool vertical = x[0] == y[0] || x[2] == y[0] || x[0] == y[2] || x[2] == y[2];
  bool horizontal = x[1] == y[1] || x[3] == y[1] || x[1] == y[3] || x[3] == y[3];
  return (vertical && x[1] <= y[3] && x[3] >= y[1]) || (horizontal && x[0] <= y[2] && x[2] >= y[0]);
}

// DISJOINT of operands with a line or an area: the MBR test, then the sweep
// line for two lines or areas.
bool geo_disjoint_var(int l, int r, const GeoOperand& x, const GeoOperand& y) {
  if (!geo_closed_meet(x.r, y.r)) return true;
  if (l == GK_L && r == GK_L) return disjoint_ll(x.g.bytes, x.g.len, y.g.bytes, y.g.len) != 0;
  if (l == GK_A && r == GK_A) return disjoint_aa(x.g.bytes, x.g.len, y.g.bytes, y.g.len) != 0;
  if (l == GK_A && r == GK_L) return disjoint_al(x.g.bytes, x.g.len, y.g.bytes, y.g.len) != 0;
  if (l == GK_L && r == GK_A) return disjoint_al(y.g.bytes, y.g.len, x.g.bytes, x.g.len) != 0;
  return false;
}

bool geo_eval(int w, int l, int r, const GeoOperand& x, const GeoOperand& y) {
  const double* a = x.r;
  const double* b = y.r;
  if (geo_exact(w) && (l == GK_L || l == GK_A || r == GK_L || r == GK_A)) {
    if (w == GW_DISJOINT) return geo_disjoint_var(l, r, x, y);
    if (w == GW_INTERSECTS) return !geo_disjoint_var(l, r, x, y);
    return false;
  }
  // A point on the left of a rectangle: the OVERLAPS direction words test
  // the point against the named edge.
  bool point_left = l == GK_P && r != GK_P;
  switch (w) {
    case GW_EQUALS: return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
    case GW_INTERSECTS:
    case GW_BINTERSECTS: return geo_closed_meet(a, b);
    case GW_DISJOINT: return !geo_closed_meet(a, b);
    case GW_TOUCHES:
      if (l == GK_P) return geo_on_boundary(a, b);
      if (r == GK_P) return geo_on_boundary(b, a);
      return geo_edge_line(a, b);
    case GW_WITHIN:
    case GW_BWITHIN: return geo_covers(b, a);
    case GW_CONTAINS:
    case GW_BCONTAINS: return geo_covers(a, b);
    case GW_CROSSES: return false;
    case GW_OVERLAPS:
    case GW_BOVERLAPS: return geo_open_meet(a, b);
    case GW_LEFTOF: return a[2] < b[0];
    case GW_RIGHTOF: return a[0] > b[2];
    case GW_ABOVE: return a[1] > b[3];
    case GW_UNDER: return a[3] < b[1];
    case GW_LOVERLAPS: return point_left ? a[0] <= b[0] : a[2] <= b[2];
    case GW_ROVERLAPS: return point_left ? a[0] >= b[2] : a[0] >= b[0];
    case GW_AOVERLAPS: return point_left ? a[1] >= b[3] : a[1] >= b[1];
    case GW_UOVERLAPS: return point_left ? a[1] <= b[1] : a[3] <= b[3];
    default: return false;
  }
}

template <int W, int L, int R>
void geo_op(QVVar* args, QVVar* result) {
  GeoOperand x, y;
  bool have_x = geo_operand(&args[0], L, &x);
  bool have_y = have_x && geo_operand(&args[1], R, &y);
  if (!have_x || !have_y) return var_set_unknown(result);
  var_set_bool(result, geo_eval(W, L, R, x, y));
}

struct GeoOpInfo {
  int word, left, right;
};

#define GEO_INFO(w, l, r) {GW_##w, GK_##l, GK_##r},
#define GEO_OP_LIST(X) \
    X(EQUALS, P, P) X(EQUALS, B, B) X(EQUALS, L, L) X(EQUALS, A, A) \
    X(INTERSECTS, P, P) X(INTERSECTS, P, B) X(INTERSECTS, P, L) X(INTERSECTS, P, A) \
    X(INTERSECTS, B, P) X(INTERSECTS, B, B) X(INTERSECTS, B, L) X(INTERSECTS, B, A) \
    X(INTERSECTS, L, P) X(INTERSECTS, L, B) X(INTERSECTS, L, L) X(INTERSECTS, L, A) \
    X(INTERSECTS, A, P) X(INTERSECTS, A, B) X(INTERSECTS, A, L) X(INTERSECTS, A, A) \
    X(DISJOINT, P, P) X(DISJOINT, P, B) X(DISJOINT, P, L) X(DISJOINT, P, A) \
    X(DISJOINT, B, P) X(DISJOINT, B, B) X(DISJOINT, B, L) X(DISJOINT, B, A) \
    X(DISJOINT, L, P) X(DISJOINT, L, B) X(DISJOINT, L, L) X(DISJOINT, L, A) \
    X(DISJOINT, A, P) X(DISJOINT, A, B) X(DISJOINT, A, L) X(DISJOINT, A, A) \
    X(TOUCHES, P, B) X(TOUCHES, P, L) X(TOUCHES, P, A) X(TOUCHES, B, P) \
    X(TOUCHES, B, B) X(TOUCHES, B, L) X(TOUCHES, B, A) X(TOUCHES, L, P) \
    X(TOUCHES, L, B) X(TOUCHES, L, L) X(TOUCHES, L, A) X(TOUCHES, A, P) \
    X(TOUCHES, A, B) X(TOUCHES, A, L) X(TOUCHES, A, A) \
    X(WITHIN, P, B) X(WITHIN, P, L) X(WITHIN, P, A) X(WITHIN, B, B) \
    X(WITHIN, B, A) X(WITHIN, L, B) X(WITHIN, L, L) X(WITHIN, L, A) \
    X(WITHIN, A, B) X(WITHIN, A, A) \
    X(CONTAINS, B, P) X(CONTAINS, B, B) X(CONTAINS, B, L) X(CONTAINS, B, A) \
    X(CONTAINS, L, P) X(CONTAINS, L, L) X(CONTAINS, A, P) X(CONTAINS, A, B) \
    X(CONTAINS, A, L) X(CONTAINS, A, A) \
    X(CROSSES, B, L) X(CROSSES, L, B) X(CROSSES, L, L) X(CROSSES, L, A) \
    X(CROSSES, A, L) \
    X(OVERLAPS, B, B) X(OVERLAPS, B, A) X(OVERLAPS, A, B) X(OVERLAPS, A, A) \
    X(OVERLAPS, L, L) \
    X(BINTERSECTS, P, P) X(BINTERSECTS, P, B) X(BINTERSECTS, P, G) X(BINTERSECTS, B, P) \
    X(BINTERSECTS, B, B) X(BINTERSECTS, B, G) X(BINTERSECTS, G, P) X(BINTERSECTS, G, B) \
    X(BINTERSECTS, G, G) \
    X(BOVERLAPS, B, B) X(BOVERLAPS, B, G) X(BOVERLAPS, G, B) X(BOVERLAPS, G, G) \
    X(BCONTAINS, B, P) X(BCONTAINS, B, B) X(BCONTAINS, B, G) X(BCONTAINS, G, P) \
    X(BCONTAINS, G, B) X(BCONTAINS, G, G) \
    X(BWITHIN, P, B) X(BWITHIN, P, G) X(BWITHIN, B, B) X(BWITHIN, B, G) \
    X(BWITHIN, G, B) X(BWITHIN, G, G) \
    X(LEFTOF, P, P) X(LEFTOF, P, B) X(LEFTOF, P, G) X(LEFTOF, B, P) \
    X(LEFTOF, B, B) X(LEFTOF, B, G) X(LEFTOF, G, P) X(LEFTOF, G, B) \
    X(LEFTOF, G, G) \
    X(LOVERLAPS, P, P) X(LOVERLAPS, P, B) X(LOVERLAPS, P, G) X(LOVERLAPS, B, P) \
    X(LOVERLAPS, B, B) X(LOVERLAPS, B, G) X(LOVERLAPS, G, P) X(LOVERLAPS, G, B) \
    X(LOVERLAPS, G, G) \
    X(RIGHTOF, P, P) X(RIGHTOF, P, B) X(RIGHTOF, P, G) X(RIGHTOF, B, P) \
    X(RIGHTOF, B, B) X(RIGHTOF, B, G) X(RIGHTOF, G, P) X(RIGHTOF, G, B) \
    X(RIGHTOF, G, G) \
    X(ROVERLAPS, P, P) X(ROVERLAPS, P, B) X(ROVERLAPS, P, G) X(ROVERLAPS, B, P) \
    X(ROVERLAPS, B, B) X(ROVERLAPS, B, G) X(ROVERLAPS, G, P) X(ROVERLAPS, G, B) \
    X(ROVERLAPS, G, G) \
    X(ABOVE, P, P) X(ABOVE, P, B) X(ABOVE, P, G) X(ABOVE, B, P) \
    X(ABOVE, B, B) X(ABOVE, B, G) X(ABOVE, G, P) X(ABOVE, G, B) \
    X(ABOVE, G, G) \
    X(AOVERLAPS, P, P) X(AOVERLAPS, P, B) X(AOVERLAPS, P, G) X(AOVERLAPS, B, P) \
    X(AOVERLAPS, B, B) X(AOVERLAPS, B, G) X(AOVERLAPS, G, P) X(AOVERLAPS, G, B) \
    X(AOVERLAPS, G, G) \
    X(UNDER, P, P) X(UNDER, P, B) X(UNDER, P, G) X(UNDER, B, P) \
    X(UNDER, B, B) X(UNDER, B, G) X(UNDER, G, P) X(UNDER, G, B) \
    X(UNDER, G, G) \
    X(UOVERLAPS, P, P) X(UOVERLAPS, P, B) X(UOVERLAPS, P, G) X(UOVERLAPS, B, P) \
    X(UOVERLAPS, B, B) X(UOVERLAPS, B, G) X(UOVERLAPS, G, P) X(UOVERLAPS, G, B) \
    X(UOVERLAPS, G, G)

constexpr GeoOpInfo kGeoOpInfo[] = {GEO_OP_LIST(GEO_INFO)};
#undef GEO_INFO

}  // namespace

#define GEO_OPERATOR(w, l, r)                                                                       \
  {kGeoWordNames[GW_##w], kGeoKindNames[GK_##l], kGeoKindNames[GK_##r], "BOOLEAN", nullptr, nullptr, \
   nullptr, nullptr, nullptr, geo_op<GW_##w, GK_##l, GK_##r>, 0},
// One record per word and ordered operand pair; positions travel between
// nodes, so records are only ever appended.
Operator geom_ops[] = {GEO_OP_LIST(GEO_OPERATOR)};
#undef GEO_OPERATOR
#undef GEO_OP_LIST
const int geom_op_count = sizeof geom_ops / sizeof geom_ops[0];
static_assert(sizeof kGeoOpInfo / sizeof kGeoOpInfo[0] == sizeof geom_ops / sizeof geom_ops[0]);

namespace {

Operator* geo_find(int w, int l, int r) {
  for (int i = 0; i < geom_op_count; ++i)
    if (kGeoOpInfo[i].word == w && kGeoOpInfo[i].left == l && kGeoOpInfo[i].right == r) return &geom_ops[i];
  return nullptr;
}

bool geo_rect_pair(int l, int r) { return (l == GK_B || l == GK_G) && (r == GK_B || r == GK_G); }

// The direction word a direction record links to, as commutator and negator.
int geo_direction_partner(int w, int l, int r) {
  switch (w) {
    case GW_LEFTOF: return GW_ROVERLAPS;
    case GW_ROVERLAPS: return GW_LEFTOF;
    case GW_RIGHTOF: return GW_LOVERLAPS;
    case GW_LOVERLAPS: return geo_rect_pair(l, r) ? GW_ROVERLAPS : GW_RIGHTOF;
    case GW_ABOVE: return GW_UOVERLAPS;
    case GW_UOVERLAPS: return GW_ABOVE;
    case GW_UNDER: return GW_AOVERLAPS;
    default: return GW_UNDER;  // AOVERLAPS
  }
}

Operator* geo_commutator(const GeoOpInfo& o) {
  int w = o.word, l = o.left, r = o.right;
  if (geo_exact(w)) {
    if (w == GW_OVERLAPS && l == GK_B && r == GK_B) return geo_find(GW_BOVERLAPS, GK_B, GK_B);
    if (w == GW_WITHIN) return geo_find(GW_CONTAINS, r, l);
    if (w == GW_CONTAINS) return geo_find(GW_WITHIN, r, l);
    return geo_find(w, r, l);
  }
  if (r == GK_B && (l == GK_B || l == GK_G)) return nullptr;
  if (geo_direction(w)) return geo_find(geo_direction_partner(w, l, r), r, l);
  int mirror = w == GW_BWITHIN ? GW_BCONTAINS : w == GW_BCONTAINS ? GW_BWITHIN : w;
  return geo_find(mirror, r, l);
}

Operator* geo_negator(const GeoOpInfo& o) {
  if (o.word == GW_INTERSECTS) return geo_find(GW_DISJOINT, o.left, o.right);
  if (o.word == GW_DISJOINT) return geo_find(GW_INTERSECTS, o.left, o.right);
  if (geo_direction(o.word)) return geo_find(geo_direction_partner(o.word, o.left, o.right), o.left, o.right);
  return nullptr;
}

// The links are addresses inside the table, set once before start-up runs.
bool geo_link_ops() {
  for (int i = 0; i < geom_op_count; ++i) {
    geom_ops[i].commutator = geo_commutator(kGeoOpInfo[i]);
    geom_ops[i].negator = geo_negator(kGeoOpInfo[i]);
  }
  return true;
}
[[maybe_unused]] const bool geo_ops_linked = geo_link_ops();

}  // namespace

int geom_search_kind(const Operator* op) {
  std::less<const Operator*> before;
  if (!op || before(op, geom_ops) || !before(op, geom_ops + geom_op_count)) return 0;
  int w = kGeoOpInfo[op - geom_ops].word;
  if (w == GW_DISJOINT) return 0;
  if (!geo_direction(w)) return 5;
  return 1 + (w - GW_LEFTOF) / 2;
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The search rectangle of `col w value` (col_right: `value w col`), v being
// the value's MBR as stored: every entry whose value can satisfy the
// predicate has lo <= (x2, y2) and hi >= (x1, y1) for its ordered corners
// lo, hi. Open sides are infinite. Derived from geo_eval: each comparison
// of a column coordinate with a value coordinate bounds lo from above or hi
// from below; disjunctions keep the weaker bound.
void geo_search_rect(int w, bool col_right, const double* v, double* r) {
  // fmin/fmax: a NaN coordinate fails its own comparisons, the other one
  // still bounds.
  double lx = std::fmin(v[0], v[2]), hx = std::fmax(v[0], v[2]);
  double ly = std::fmin(v[1], v[3]), hy = std::fmax(v[1], v[3]);
  r[0] = r[1] = -kInf;
  r[2] = r[3] = kInf;
  if (!geo_direction(w)) {
    // Every other word but DISJOINT needs the rectangles to meet.
    r[0] = lx, r[1] = ly, r[2] = hx, r[3] = hy;
    return;
  }
  switch (w) {
    case GW_LEFTOF:
      if (col_right) r[0] = v[2];
      else r[2] = v[0];
      break;
    case GW_RIGHTOF:
      if (col_right) r[2] = v[0];
      else r[0] = v[2];
      break;
    case GW_ABOVE:
      if (col_right) r[3] = v[1];
      else r[1] = v[3];
      break;
    case GW_UNDER:
      if (col_right) r[1] = v[3];
      else r[3] = v[1];
      break;
    case GW_LOVERLAPS:
      if (col_right) r[0] = lx;
      else r[2] = hx;
      break;
    case GW_ROVERLAPS:
      if (col_right) r[2] = v[0];
      else r[0] = lx;
      break;
    case GW_AOVERLAPS:
      if (col_right) r[3] = v[1];
      else r[1] = ly;
      break;
    default:  // UOVERLAPS
      if (col_right) r[1] = ly;
      else r[3] = hy;
      break;
  }
}

}  // namespace

bool geom_search_rect(const Operator* op, bool col_right, QVVar* value, double rect[4]) {
  std::less<const Operator*> before;
  if (!op || before(op, geom_ops) || !before(op, geom_ops + geom_op_count))
    qv_raise(ERR_ERROR, err::NO_SUPPORT);
  const GeoOpInfo& o = kGeoOpInfo[op - geom_ops];
  GeoOperand x;
  if (!geo_operand(value, col_right ? o.left : o.right, &x)) return false;
  geo_search_rect(o.word, col_right, x.r, rect);
  return true;
}
