// POINT, BOX, POLYLINE, POLYGON and GEOMETRY values: descriptors, wire and
// text forms, conversions and methods. The predicates are in geom_ops.cpp,
// the sweep-line tests in sweep_line.cpp.
#include "types/geometry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "types/lob.h"
#include "types/lob_store.h"
#include "types/qvvar.h"
#include "types/wire.h"

namespace {

// Text read by CHAR -> POINT and by the POINT and BOX methods, at most.
constexpr uint32_t kPointConvText = 47;
constexpr uint32_t kPointText = 63;
// Also sizes the buffer in geo_split_fields, so no limit passed there may exceed it.
constexpr uint32_t kBoxText = 127;

// Copies instead of casting, because the counts inside a geometry sit at offsets that need not be
// multiples of 8.
uint64_t geo_rd_u64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Sends the highest byte first whatever the machine's order: 1.0 goes out as 3F F0 and six zero
// bytes. The buffer holds four doubles, so n must not exceed 4.
void geo_send_be_doubles(DBC* conn, const char* bytes, int n) {
  uint8_t out[32];
  for (int i = 0; i < n; ++i) {
    uint64_t v = geo_rd_u64(bytes + 8 * i);
    for (int k = 0; k < 8; ++k) out[8 * i + k] = static_cast<uint8_t>(v >> (56 - 8 * k));
  }
  conn->send(conn, out, 8 * n);
}

// A POINT or BOX cell's n doubles; 71 for a value of another length.
void geo_fixed_fields(const QVVar* v, int n, double* out) {
  // Must come before the copy, since out has room for just the n doubles the caller expects.
  if (var_len(v) != static_cast<uint32_t>(8 * n)) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  std::memcpy(out, var_bytes(v), static_cast<size_t>(8 * n));
}

// The length, 16 for a POINT or 32 for a BOX, goes out before the coordinates; an absent value
// sends its own mark instead.
void geo_fixed_output(QVVar* cell, DBC* conn, int n) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  double f[4];
  geo_fixed_fields(v, n, f);
  send_len(conn, static_cast<uint32_t>(8 * n));
  geo_send_be_doubles(conn, reinterpret_cast<const char*>(f), n);
}

void geo_fixed_text(QVVar* args, QVVar* result, int n) {
  const QVVar* v = var_deref(&args[0]);
  if (!var_present(v)) return var_set_absent(result);
  double f[4];
  geo_fixed_fields(v, n, f);
  char buf[GEOM_TEXT_MAX];
  int len = geom_fields_text(f, n, buf);
  var_write(result, buf, static_cast<uint32_t>(len));
}

// Splits the first `limit` bytes of a text at its commas into n doubles read
// by strtod (no number: 0). The n - 1 commas are the first ones; with
// `last_comma` false a comma in the last byte does not count. False when
// commas are missing.
bool geo_split_fields(const QVVar* v, uint32_t limit, int n, bool last_comma, double* out) {
  char text[kBoxText + 1];
  uint32_t len = var_len(v) < limit ? var_len(v) : limit;
  std::memcpy(text, var_bytes(v), len);
  text[len] = 0;
  // A zero byte inside the text ends it, as it ends the C reader.
  len = static_cast<uint32_t>(std::strlen(text));
  // Besides refusing texts too short for two fields, this keeps len - 1 below from wrapping around
  // on an empty text.
  if (len < 2) return false;
  // With "3," and last_comma false, the search stops before the comma, so the text counts as
  // having none.
  uint32_t end = last_comma ? len : len - 1;
  char* piece = text;
  int got = 0;
  // Stops after n - 1 commas. For n = 2, "1,2,3" splits into "1" and "2,3", and strtod reads the
  // latter as 2.
  for (uint32_t i = 0; i < end && got < n - 1; ++i) {
    if (text[i] != ',') continue;
    text[i] = 0;
    out[got++] = std::strtod(piece, nullptr);
    piece = text + i + 1;
  }
  if (got < n - 1) return false;
  out[got] = std::strtod(piece, nullptr);
  return true;
}

// Raises on missing commas, where the conversion str_to_p gives an absent value for the same
// fault.
void geo_text_method(QVVar* args, QVVar* result, uint32_t limit, int n) {
  const QVVar* v = var_deref(&args[0]);
  if (!var_present(v)) return var_set_absent(result);
  double f[4];
  if (!geo_split_fields(v, limit, n, false, f)) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  var_write(result, f, static_cast<uint32_t>(8 * n));
}

}  // namespace

TType* make_type_point() { return make_builtin_type(TYPE_POINT, "POINT", 16, nullptr, point_output); }
TType* make_type_box() { return make_builtin_type(TYPE_BOX, "BOX", 32, nullptr, box_output); }
// The size -1 marks the kinds of variable length; the three share geometry_output.
TType* make_type_geometry() { return make_builtin_type(TYPE_GEOMETRY, "GEOMETRY", -1, nullptr, geometry_output); }
TType* make_type_polyline() { return make_builtin_type(TYPE_POLYLINE, "POLYLINE", -1, nullptr, geometry_output); }
TType* make_type_polygon() { return make_builtin_type(TYPE_POLYGON, "POLYGON", -1, nullptr, geometry_output); }

void point_output(QVVar* cell, DBC* conn) { geo_fixed_output(cell, conn, 2); }
void box_output(QVVar* cell, DBC* conn) { geo_fixed_output(cell, conn, 4); }

void geometry_output(QVVar* cell, DBC* conn) {
  QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  GeomBytes g = geom_bytes(v);
  // No bytes to be had is sent as absent, while a malformed layout has already raised in
  // geom_bytes.
  if (!g.bytes) return send_absent(conn);
  send_len(conn, g.len);
  geo_send_be_doubles(conn, g.bytes, 4);
  // Only the four MBR doubles are turned to big-endian; the part count and the parts go out as
  // stored. The subtraction cannot wrap, as geom_bytes accepts nothing under 40 bytes.
  conn->send(conn, g.bytes + 32, static_cast<int>(g.len - 32));
}

// Joins the fields with commas at eight significant digits, so 1.5 and 2 give "1.5,2". The buffer
// must hold GEOM_TEXT_MAX bytes; the return value excludes the final zero.
int geom_fields_text(const double* v, int n, char* out) {
  int len = 0;
  for (int i = 0; i < n; ++i)
    len += std::snprintf(out + len, static_cast<size_t>(GEOM_TEXT_MAX - len), i ? ",%.8g" : "%.8g", v[i]);
  return len;
}

// Walks the layout: 32 bytes of MBR, an 8-byte part count, then per part 2 bytes, an 8-byte point
// count and 16 bytes a point. One part of two points thus takes 40 + 10 + 32 = 82 bytes.
bool geom_layout_ok(const char* p, uint64_t len) {
  if (!p || len < 40) return false;
  auto parts = static_cast<int64_t>(geo_rd_u64(p + 32));
  if (parts < 0) return false;
  uint64_t at = 40;
  // Every part takes at least 10 bytes, so the walk ends within len / 10 steps.
  for (int64_t i = 0; i < parts; ++i) {
    if (len - at < 10) return false;
    auto m = static_cast<int64_t>(geo_rd_u64(p + at + 2));
    // Dividing the room left, rather than multiplying m by 16, keeps a huge count from overflowing
    // and slipping through.
    if (m < 0 || static_cast<uint64_t>(m) > (len - at - 10) / 16) return false;
    at += 10 + 16 * static_cast<uint64_t>(m);
  }
  // Bytes left over after the last part make the value invalid too.
  return at == len;
}

// Raises for a cell that is not a LOB or has a bad layout, and returns null bytes when the content
// cannot be had, so callers must test bytes. Those that go on may walk the parts without bounds
// checks.
GeomBytes geom_bytes(QVVar* cell) {
  QVVar* v = var_deref(cell);
  if (!(v->len & (VAR_OUTLINE | VAR_OBJECT)) || !lob_of(v)) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  const char* p = LobDPtr(v);
  const Blob* h = lob_of(v);
  if (!p || !h) return {nullptr, 0};
  if (!geom_layout_ok(p, h->len)) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  return {p, h->len};
}

void point_to_str(QVVar* args, QVVar* result) { geo_fixed_text(args, result, 2); }
void box_to_str(QVVar* args, QVVar* result) { geo_fixed_text(args, result, 4); }

void get_point_x(QVVar* args, QVVar* result) {
  const QVVar* v = var_deref(&args[0]);
  if (!var_present(v)) return var_set_absent(result);
  double f[2];
  geo_fixed_fields(v, 2, f);
  var_set<double>(result, f[0]);
}

void get_point_y(QVVar* args, QVVar* result) {
  const QVVar* v = var_deref(&args[0]);
  if (!var_present(v)) return var_set_absent(result);
  double f[2];
  geo_fixed_fields(v, 2, f);
  var_set<double>(result, f[1]);
}

// The MBR must be a rectangle of some extent, and every point must lie in it.
void geom_check(QVVar* args, QVVar* result) {
  QVVar* v = var_deref(&args[0]);
  if (!var_present(v)) return var_set_bool(result, true);
  GeomBytes g = geom_bytes(v);
  if (!g.bytes) return var_set_bool(result, false);
  double r[4];
  std::memcpy(r, g.bytes, 32);
  // A rectangle flat in one direction passes, as a horizontal line needs; one that is a single
  // point does not.
  if (r[2] < r[0] || r[3] < r[1] || (r[0] == r[2] && r[1] == r[3])) return var_set_bool(result, false);
  auto parts = static_cast<int64_t>(geo_rd_u64(g.bytes + 32));
  const char* at = g.bytes + 40;
  for (int64_t i = 0; i < parts; ++i) {
    auto m = static_cast<int64_t>(geo_rd_u64(at + 2));
    const char* pt = at + 10;
    for (int64_t k = 0; k < m; ++k, pt += 16) {
      double xy[2];
      std::memcpy(xy, pt, 16);
      // Stated as what must hold and then negated, so a NaN coordinate fails the check.
      if (!(xy[0] >= r[0] && xy[0] <= r[2] && xy[1] >= r[1] && xy[1] <= r[3])) return var_set_bool(result, false);
    }
    at = pt;
  }
  var_set_bool(result, true);
}

void str_to_point(QVVar* args, QVVar* result) { geo_text_method(args, result, kPointText, 2); }
void str_to_box(QVVar* args, QVVar* result) { geo_text_method(args, result, kBoxText, 4); }

// An absent source, or a text without a usable comma, gives an absent POINT; nothing is raised
// here.
void str_to_p(QVVar* src, int, QVVar* dst) {
  const QVVar* v = var_deref(src);
  double f[2];
  if (!var_present(v) || !geo_split_fields(v, kPointConvText, 2, false, f)) return var_set_absent(dst);
  var_write(dst, f, 16);
}

void bin2geom(QVVar* src, int param, QVVar* dst) {
  const QVVar* v = var_deref(src);
  if (!var_present(v)) return var_release(dst);
  // Checked before bin2lob builds the value, so malformed bytes are refused at conversion rather
  // than at a later read.
  if (!geom_layout_ok(static_cast<const char*>(var_bytes(v)), var_len(v))) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  bin2lob(src, param, dst);
}

namespace {
const MethodArg geo_arg_point{"POINT", nullptr};
const MethodArg geo_arg_box{"BOX", nullptr};
const MethodArg geo_arg_geom{"GEOMETRY", nullptr};
const MethodArg geo_arg_char{"CHAR", nullptr};
}  // namespace

// Positions travel between nodes: entries are only ever appended.
#define M(name, res, arg, fn) {name, res, 1, &arg, fn, 0, MCTX_PURE}
// TO_CHAR, TO_NCHAR and STROF each appear twice, told apart by the argument type, POINT or BOX.
Method geom_methods[] = {
    M("TO_CHAR", "CHAR", geo_arg_point, point_to_str),  M("TO_NCHAR", "CHAR", geo_arg_point, point_to_str),
    M("STROF", "CHAR", geo_arg_point, point_to_str),    M("TO_CHAR", "CHAR", geo_arg_box, box_to_str),
    M("TO_NCHAR", "CHAR", geo_arg_box, box_to_str),     M("STROF", "CHAR", geo_arg_box, box_to_str),
    M("GETX", "DOUBLE", geo_arg_point, get_point_x),    M("GETY", "DOUBLE", geo_arg_point, get_point_y),
    M("CHECK_GROMETRY", "BOOLEAN", geo_arg_geom, geom_check),
    M("POINT", "POINT", geo_arg_char, str_to_point),    M("BOX", "BOX", geo_arg_char, str_to_box),
};
#undef M
const int geom_method_count = sizeof geom_methods / sizeof geom_methods[0];
