// The geometric types: text forms and their readers, wire forms, the layout
// check of geometry values, the predicate records (answers, NULL operands,
// links and search kinds), the methods, and the sweep-line contact test
// against an all-pairs reference on random shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server/err_no.h"
#include "tests/support/cells.h"
#include "types/geometry.h"
#include "types/lob.h"
#include "types/sweep_line.h"

using namespace cells;

namespace {

using Pt = std::pair<double, double>;
using Parts = std::vector<std::vector<Pt>>;

// Appends memory as it lies, with an explicit length, so zero bytes inside numbers are kept.
void put_raw(std::string& s, const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }

// The bytes of a geometry value; the MBR from the points unless given.
std::string geom_bytes_of(const Parts& parts, const double* mbr = nullptr) {
  // Starting from inverted infinities lets the first point set each side. Without points the
  // rectangle stays inverted. A NaN coordinate compares false in std::min and std::max, so it
  // leaves the running value alone.
  double r[4] = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (const auto& part : parts)
    for (const Pt& p : part) {
      r[0] = std::min(r[0], p.first), r[1] = std::min(r[1], p.second);
      r[2] = std::max(r[2], p.first), r[3] = std::max(r[3], p.second);
    }
  // A given MBR must have four doubles. It replaces the computed one unchecked, which lets tests
  // build values whose rectangle contradicts their points.
  if (mbr) std::memcpy(r, mbr, 32);
  std::string s;
  put_raw(s, r, 32);
  // The head is 40 bytes, the MBR in 0-31 and the part count in 32-39. Each part then takes 2
  // bytes, an 8-byte point count and 16 bytes per point, so the first point count lies at byte 42.
  // The layout tests patch these offsets.
  int64_t n = static_cast<int64_t>(parts.size());
  put_raw(s, &n, 8);
  for (const auto& part : parts) {
    s.append("\x01\x02", 2);
    int64_t m = static_cast<int64_t>(part.size());
    put_raw(s, &m, 8);
    for (const Pt& p : part) {
      put_raw(s, &p.first, 8);
      put_raw(s, &p.second, 8);
    }
  }
  return s;
}

// The source can be released at once because bin2geom copies the bytes into a handle owned by the
// result. The bytes must pass the layout check, or the conversion raises.
QVVar geom_cell(const std::string& bytes) {
  QVVar src = text(bytes), r{};
  bin2geom(&src, -1, &r);
  var_release(&src);
  return r;
}
QVVar geom(const Parts& parts) { return geom_cell(geom_bytes_of(parts)); }
QVVar point(double x, double y) {
  double f[2] = {x, y};
  QVVar c{};
  var_write(&c, f, 16);
  return c;
}
// The corners are stored in the order given, so tests can build boxes whose first corner is the
// larger one.
QVVar box(double a, double b, double c, double d) {
  double f[4] = {a, b, c, d};
  QVVar v{};
  var_write(&v, f, 32);
  return v;
}
// Copies the bytes instead of casting the pointer, so the cell's alignment does not matter. A
// remainder of fewer than 8 bytes is dropped.
std::vector<double> doubles(const QVVar& c) {
  std::vector<double> v(var_len(&c) / 8);
  std::memcpy(v.data(), var_bytes(&c), v.size() * 8);
  return v;
}

// One word has several records, one for each pair of operand types, so the word and both type
// names are needed to find it. The pointer leads into the table itself, and nullptr means that the
// pair does not exist.
Operator* geo_record(const std::string& word, const char* left, const char* right) {
  for (int i = 0; i < geom_op_count; ++i)
    if (word == geom_ops[i].name && !std::strcmp(left, geom_ops[i].left_name) &&
        !std::strcmp(right, geom_ops[i].right_name))
      return &geom_ops[i];
  return nullptr;
}

// 'G' has no case of its own and reaches GEOMETRY through the default, as would a mistyped letter.
const char* type_name_of(char letter) {
  switch (letter) {
    case 'P': return "POINT";
    case 'B': return "BOX";
    case 'L': return "POLYLINE";
    case 'A': return "POLYGON";
    default: return "GEOMETRY";
  }
}

// 0, 1 or 0xFF.
int apply(const std::string& word, char l, char r, QVVar a, QVVar b) {
  Operator* op = geo_record(word, type_name_of(l), type_name_of(r));
  EXPECT_NE(op, nullptr) << word << " " << l << r;
  // EXPECT_NE does not stop the test, so this return prevents a null call. -1 matches no expected
  // answer, and the loop goes on to the next row.
  if (!op) return -1;
  QVVar args[2] = {a, b}, res{};
  op->fn(args, &res);
  return boolean(res);
}

std::string text_of(OpFn fn, QVVar arg) {
  QVVar r{};
  fn(&arg, &r);
  return var_present(&r) ? str(r) : "NULL";
}

TEST(GeomText, PrintedWithEightDigits) {
  // Eight significant digits are kept and trailing zeros dropped: 123456789 becomes 1.2345679e+08
  // and 1/3 becomes 0.33333333. Negative zero keeps its sign.
  struct Case { QVVar v; OpFn fn; const char* want; } cases[] = {
      {point(123456789, 0.1), point_to_str, "1.2345679e+08,0.1"},
      {point(1, 2), point_to_str, "1,2"},
      {point(0.5, -3), point_to_str, "0.5,-3"},
      {point(1e-300, -0.0), point_to_str, "1e-300,-0"},
      {box(0, 0, 10, 5), box_to_str, "0,0,10,5"},
      {box(10, 5, 0, 0), box_to_str, "10,5,0,0"},  // kept in the given order
      {box(-1.25, 3e20, 7, 1.0 / 3), box_to_str, "-1.25,3e+20,7,0.33333333"},
      {absent(), point_to_str, "NULL"},
      {absent(), box_to_str, "NULL"},
  };
  for (auto& c : cases) EXPECT_EQ(text_of(c.fn, c.v), c.want);
}

TEST(GeomText, CharToPointConversion) {
  // Here the comma is at index 47, just after the 47 bytes read (0 to 46), so none is found. In
  // the next text it is at index 45 and the final digit at 46, the last byte that counts.
  std::string far_comma = std::string(47, '1') + ",2";
  std::string near_comma = std::string(44, ' ') + "1,2";  // all within the 47 bytes read
  // Each side is read as far as it forms a number and counts as 0 if it does not: "(1" and "abc"
  // both give 0, while "0x10" gives 16. What makes the result absent is a missing comma or nothing
  // after it, as in "5," and "5".
  struct Case { std::string in; bool present; double x, y; } cases[] = {
      {"1.5,-2", true, 1.5, -2}, {",5", true, 0, 5},      {"(1,2)", true, 0, 2},
      {"1e3,abc", true, 1000, 0}, {" 7 , 8 ", true, 7, 8}, {"1,2,3", true, 1, 2},
      {"0x10,inf", true, 16, HUGE_VAL},
      {"5,", false, 0, 0},       {"5", false, 0, 0},       {"", false, 0, 0},
      {",", false, 0, 0},        {far_comma, false, 0, 0}, {near_comma, true, 1, 2},
  };
  for (auto& c : cases) {
    QVVar src = text(c.in), r{};
    str_to_p(&src, -1, &r);
    // Stops here on a mismatch, because an absent cell holds no doubles to compare below.
    ASSERT_EQ(var_present(&r), c.present) << c.in;
    if (c.present) {
      EXPECT_EQ(doubles(r), (std::vector<double>{c.x, c.y})) << c.in;
    }
    var_release(&src);
    var_release(&r);
  }
  // The target already holds a point, so the NULL source has to clear it and not merely leave it
  // untouched.
  QVVar none{}, r = point(1, 1);
  str_to_p(&none, -1, &r);
  EXPECT_FALSE(var_present(&r));
}

TEST(GeomText, PointAndBoxMethodsRaiseOnMissingCommas) {
  std::string long_point = std::string(62, ' ') + "1,2";  // its comma lies beyond byte 63
  // The box reader takes 127 bytes: "1,2,3," uses 6 of them, leaving 121 of the 125 fours, which
  // is the number the last row expects.
  std::string long_box = "1,2,3," + std::string(125, '4');
  // These methods raise DATA_FORMAT where the conversion str_to_p returns an absent cell: "5",
  // "7," and the empty text are errors here. Only the last number has to be there; earlier ones
  // may be empty and count as 0, so ",,,1" is the box 0,0,0,1 but ",,," fails.
  struct Case { OpFn fn; std::string in; int err; std::vector<double> want; } cases[] = {
      {str_to_point, "1.5,2", 0, {1.5, 2}},         {str_to_point, ",7", 0, {0, 7}},
      {str_to_point, "(1,2)", 0, {0, 2}},           {str_to_point, "7,", err::DATA_FORMAT, {}},
      {str_to_point, "5", err::DATA_FORMAT, {}},    {str_to_point, "", err::DATA_FORMAT, {}},
      {str_to_point, long_point, err::DATA_FORMAT, {}},
      {str_to_box, "0,0,3,4", 0, {0, 0, 3, 4}},     {str_to_box, "3,4,0,0", 0, {3, 4, 0, 0}},
      {str_to_box, ",,,", err::DATA_FORMAT, {}},    {str_to_box, ",,,1", 0, {0, 0, 0, 1}},
      {str_to_box, "1,2,3", err::DATA_FORMAT, {}},  {str_to_box, "1,2,3,", err::DATA_FORMAT, {}},
      {str_to_box, long_box, 0, {1, 2, 3, std::strtod(std::string(121, '4').c_str(), nullptr)}},
  };
  for (auto& c : cases) {
    QVVar src = text(c.in), r{};
    int e = raised([&] { c.fn(&src, &r); });
    EXPECT_EQ(e, c.err) << c.in;
    // After an error the result is not looked at; only the error code is fixed.
    if (!e) {
      EXPECT_EQ(doubles(r), c.want) << c.in;
    }
    var_release(&src);
    var_release(&r);
  }
  // A NULL argument is no format error: the method returns NULL without raising.
  QVVar none{}, r{};
  str_to_point(&none, &r);
  EXPECT_FALSE(var_present(&r));
}

// Takes the bytes out by shifting, 56 bits first and 0 last, so the result is high byte first
// whatever the order of the host.
std::string be_double(double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  std::string s;
  for (int k = 0; k < 8; ++k) s += static_cast<char>(v >> (56 - 8 * k));
  return s;
}

TEST(GeomWire, FixedAndVariableForms) {
  std::string g = geom_bytes_of({{{1, 2}, {3, 4}}});
  // Only the MBR is turned to high byte first; from byte 32 on, counts and points go out as
  // stored. The value has 32 + 8 + 10 + 32 = 82 bytes, so the length fits in the last of the four
  // length bytes. The MBR of (1,2) and (3,4) is 1, 2, 3, 4.
  std::string g_wire = std::string("\0\0\0", 3) + static_cast<char>(g.size()) + be_double(1) + be_double(2) + be_double(3) + be_double(4) +
                       g.substr(32);
  struct Case { OutputFn fn; QVVar v; std::string want; } cases[] = {
      {point_output, absent(), std::string(4, '\0')},
      {box_output, absent(), std::string(4, '\0')},
      {geometry_output, absent(), std::string(4, '\0')},
      {point_output, point(1.5, -2), std::string("\0\0\0\x10", 4) + be_double(1.5) + be_double(-2)},
      {box_output, box(0, 0, 10, 5),
       std::string("\0\0\0\x20", 4) + be_double(0) + be_double(0) + be_double(10) + be_double(5)},
      {geometry_output, geom_cell(g), g_wire},
  };
  for (auto& c : cases) {
    Wire w;
    c.fn(&c.v, w.conn());
    EXPECT_EQ(w.sent(), c.want);
  }
}

TEST(GeomLayout, MalformedValuesAreRefused) {
  // Parts of two, one and no points: 40 + 42 + 26 + 10 = 118 bytes. The last part shows that an
  // empty part is valid.
  std::string ok = geom_bytes_of({{{0, 0}, {1, 1}}, {{2, 2}}, {}});
  // Takes the string by value, so each row damages its own copy and ok stays intact.
  auto with_i64 = [&](std::string s, size_t at, int64_t v) {
    std::memcpy(s.data() + at, &v, 8);
    return s;
  };
  // INT64_MAX / 8 is 2^60 - 1, and 16 times that is 2^64 - 16, which reads as -16 in 64 bits; a
  // plain size comparison after multiplying would let it pass. With a first count of 3, the first
  // part takes 16 bytes of the second. The next count is then read from the y coordinate 2.0,
  // whose bits are the integer 2^62, far past the end.
  struct Case { std::string bytes; bool ok; } cases[] = {
      {ok, true},
      {geom_bytes_of({}), true},
      {ok.substr(0, 39), false},                       // shorter than the head
      {ok + "x", false},                               // bytes after the last part
      {ok.substr(0, ok.size() - 1), false},            // the last part cut short
      {with_i64(ok, 32, -1), false},                   // negative part count
      {with_i64(ok, 32, INT64_MAX), false},            // parts past the end
      {with_i64(ok, 32, 2), false},                    // a part left over
      {with_i64(ok, 42, -1), false},                   // negative point count
      {with_i64(ok, 42, INT64_MAX / 8), false},        // 16 * m wraps
      {with_i64(ok, 42, 3), false},                    // points past the end
  };
  // The check and the conversion must give the same verdict, since code that reads a geometry cell
  // relies on bin2geom having refused bad layouts.
  for (auto& c : cases) {
    EXPECT_EQ(geom_layout_ok(c.bytes.data(), c.bytes.size()), c.ok) << c.bytes.size();
    QVVar src = text(c.bytes), r{};
    EXPECT_EQ(raised([&] { bin2geom(&src, -1, &r); }), c.ok ? 0 : err::DATA_FORMAT);
    var_release(&src);
    var_release(&r);
  }
}

TEST(GeomLayout, GeometryCopiedIntoAnOwnedHandle) {
  std::string g = geom_bytes_of({{{1, 2}, {3, 4}}});
  QVVar src = text(g), r{};
  bin2geom(&src, -1, &r);
  // The source goes before the handle is read, so the comparison below can only succeed on a copy.
  var_release(&src);
  const Blob* h = lob_of(&r);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lob_kind(h), LOB_OWNED);
  EXPECT_TRUE(r.cap & CAP_OWNED);
  EXPECT_EQ(std::string(lob_bytes(h), h->len), g);
  QVVar none{};
  // The cell still owns the handle from above. A NULL source must leave it absent, not holding the
  // earlier geometry.
  bin2geom(&none, -1, &r);
  EXPECT_FALSE(var_present(&r));
}

// Shapes of the predicate table.
QVVar sq(double x0, double y0, double x1, double y1) {  // a closed ring
  return geom({{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}});
}

TEST(GeomPredicates, AnswersOfTheTable) {
  // An L that hugs two sides of the square (3,3)-(4,4): MBRs meet, no contact.
  Parts hook = {{{0, 5}, {5, 5}, {5, 0}}};
  // Boxes that share only an edge give INTERSECTS 1 but OVERLAPS 0. TOUCHES looks for a common
  // edge position and allows shared interiors: (0,0,2,2) touches (0,1,1,3) because both have their
  // left edge at x = 0. The hook's MBR is (0,0)-(5,5), so a BOX at (3,3)-(4,4) intersects it by
  // rectangle alone, while the same square as a POLYGON goes through the sweep and does not.
  struct Case { QVVar a; std::string word; char l, r; QVVar b; int want; } cases[] = {
      {point(1, 2), "DISJOINT", 'P', 'B', box(0, 0, 5, 5), 0},
      {point(9, 9), "DISJOINT", 'P', 'B', box(0, 0, 5, 5), 1},
      {box(0, 0, 5, 5), "DISJOINT", 'B', 'P', point(9, 9), 1},
      {point(5, 3), "TOUCHES", 'P', 'B', box(0, 0, 5, 5), 1},
      {point(4, 3), "TOUCHES", 'P', 'B', box(0, 0, 5, 5), 0},
      {box(0, 0, 5, 5), "TOUCHES", 'B', 'P', point(0, 0), 1},
      {box(0, 0, 1, 1), "OVERLAPS", 'B', 'B', box(1, 0, 2, 1), 0},
      {box(0, 0, 1, 1), "INTERSECTS", 'B', 'B', box(1, 0, 2, 1), 1},
      {box(0, 0, 1, 1), "TOUCHES", 'B', 'B', box(1, 0, 2, 1), 1},
      {box(0, 0, 2, 2), "TOUCHES", 'B', 'B', box(0, 1, 1, 3), 1},
      {box(0, 0, 2, 2), "TOUCHES", 'B', 'B', box(0.5, 0.5, 1, 1), 0},
      {box(0, 0, 2, 2), "OVERLAPS", 'B', 'B', box(1, 1, 3, 3), 1},
      {box(0, 0, 5, 5), "CONTAINS", 'B', 'B', box(1, 1, 5, 5), 1},
      {box(1, 1, 5, 5), "WITHIN", 'B', 'B', box(0, 0, 5, 5), 1},
      {box(0, 0, 5, 5), "WITHIN", 'B', 'B', box(1, 1, 5, 5), 0},
      {point(5, 5), "WITHIN", 'P', 'B', box(0, 0, 5, 5), 1},
      {box(0, 0, 5, 5), "CONTAINS", 'B', 'P', point(5, 5.5), 0},
      {point(1, 2), "EQUALS", 'P', 'P', point(1, 2), 1},
      {point(1, 2), "EQUALS", 'P', 'P', point(2, 1), 0},
      {point(1, 2), "INTERSECTS", 'P', 'P', point(1, 2), 1},
      {point(1, 2), "DISJOINT", 'P', 'P', point(1, 3), 1},
      {box(0, 0, 1, 1), "EQUALS", 'B', 'B', box(0, 0, 1, 1), 1},
      {box(0, 0, 1, 1), "EQUALS", 'B', 'B', box(0, 0, 1, 2), 0},
      // Rectangle words.
      {box(0, 0, 1, 1), "BOVERLAPS", 'B', 'B', box(1, 0, 2, 1), 0},
      {box(0, 0, 1, 1), "BINTERSECTS", 'B', 'G', sq(1, 1, 2, 2), 1},
      {sq(0, 0, 4, 4), "BCONTAINS", 'G', 'P', point(4, 0), 1},
      {sq(0, 0, 4, 4), "BCONTAINS", 'G', 'B', box(1, 1, 5, 2), 0},
      {point(2, 2), "BWITHIN", 'P', 'G', sq(0, 0, 4, 4), 1},
      {point(2, 2), "BINTERSECTS", 'P', 'P', point(2, 2), 1},
      // Direction words, a point on the left testing the named edge.
      {point(0, 5), "LOVERLAPS", 'P', 'B', box(0, 0, 10, 10), 1},
      {point(5, 5), "LOVERLAPS", 'P', 'B', box(0, 0, 10, 10), 0},
      {box(0, 0, 5, 5), "LOVERLAPS", 'B', 'B', box(0, 0, 10, 10), 1},
      {box(0, 0, 11, 5), "LOVERLAPS", 'B', 'B', box(0, 0, 10, 10), 0},
      {point(10, 5), "ROVERLAPS", 'P', 'B', box(0, 0, 10, 10), 1},
      {point(5, 10), "AOVERLAPS", 'P', 'B', box(0, 0, 10, 10), 1},
      {point(5, 0), "UOVERLAPS", 'P', 'B', box(0, 0, 10, 10), 1},
      {point(5, 1), "UOVERLAPS", 'P', 'B', box(0, 0, 10, 10), 0},
      {box(1, 1, 2, 2), "ROVERLAPS", 'B', 'B', box(0, 0, 10, 10), 1},
      {box(1, 1, 2, 2), "UOVERLAPS", 'B', 'B', box(0, 0, 10, 10), 1},
      {box(1, 1, 2, 11), "UOVERLAPS", 'B', 'B', box(0, 0, 10, 10), 0},
      {point(-1, 0), "LEFTOF", 'P', 'P', point(0, 0), 1},
      {box(0, 0, 1, 1), "LEFTOF", 'B', 'B', box(1, 0, 2, 1), 0},
      {box(2, 0, 3, 1), "RIGHTOF", 'B', 'G', sq(0, 0, 1.5, 1), 1},
      {box(0, 2, 1, 3), "ABOVE", 'B', 'B', box(0, 0, 1, 1), 1},
      {box(0, 0, 1, 1), "UNDER", 'B', 'P', point(0, 1), 0},
      // Lines and areas: the MBR first, then the sweep for two of them.
      {sq(3, 3, 4, 4), "INTERSECTS", 'A', 'L', geom(hook), 0},
      {sq(3, 3, 4, 4), "DISJOINT", 'A', 'L', geom(hook), 1},
      {geom(hook), "DISJOINT", 'L', 'A', sq(3, 3, 4, 4), 1},
      {box(3, 3, 4, 4), "INTERSECTS", 'B', 'L', geom(hook), 1},
      {geom(hook), "DISJOINT", 'L', 'B', box(3, 3, 4, 4), 0},
      {geom(hook), "DISJOINT", 'L', 'B', box(6, 6, 7, 7), 1},
      {point(9, 9), "INTERSECTS", 'P', 'A', sq(0, 0, 1, 1), 0},
      {point(0.5, 0.5), "INTERSECTS", 'P', 'A', sq(0, 0, 1, 1), 1},
      {sq(0, 0, 1, 1), "DISJOINT", 'A', 'A', sq(1, 0, 2, 1), 0},
      {sq(0, 0, 1, 1), "INTERSECTS", 'A', 'A', sq(1, 1, 2, 2), 1},
      {sq(0, 0, 3, 3), "DISJOINT", 'A', 'A', sq(1, 1, 2, 2), 0},
      {sq(0, 0, 1, 1), "DISJOINT", 'A', 'A', sq(5, 5, 6, 6), 1},
      {geom({{{0, 0}, {2, 0}}}), "DISJOINT", 'L', 'L', geom({{{1, -1}, {1, 0}}}), 0},
      {geom({{{0, 0}, {2, 0}}}), "DISJOINT", 'L', 'L', geom({{{1, -1}, {1, -0.5}}}), 1},
      {sq(0, 0, 1, 1), "EQUALS", 'A', 'A', sq(0, 0, 1, 1), 0},
      {sq(0, 0, 1, 1), "TOUCHES", 'A', 'A', sq(1, 0, 2, 1), 0},
      {sq(0, 0, 3, 3), "CONTAINS", 'A', 'A', sq(1, 1, 2, 2), 0},
      {geom(hook), "CROSSES", 'L', 'L', geom(hook), 0},
      {geom(hook), "OVERLAPS", 'L', 'L', geom(hook), 0},
      {point(1, 1), "WITHIN", 'P', 'A', sq(0, 0, 3, 3), 0},
  };
  // The row number after # is the distance from the start of the table, since one word and type
  // pair occurs in several rows.
  for (auto& c : cases)
    EXPECT_EQ(apply(c.word, c.l, c.r, c.a, c.b), c.want) << c.word << " " << c.l << c.r << " #" << (&c - cases);
}

// Every record answers unknown for a NULL operand, and true or false otherwise.
TEST(GeomPredicates, NullOperandGivesUnknown) {
  // Lines, areas and plain geometry share one sample: a closed ring is a valid value for each of
  // the three types.
  auto sample = [](const char* type) {
    std::string t = type;
    if (t == "POINT") return point(1, 1);
    if (t == "BOX") return box(0, 0, 2, 2);
    return sq(0, 0, 2, 2);
  };
  // Fixes the size of the table, so adding or removing a record needs this number changed too.
  ASSERT_EQ(geom_op_count, 178);
  for (int i = 0; i < geom_op_count; ++i) {
    const Operator& op = geom_ops[i];
    QVVar l = sample(op.left_name), r = sample(op.right_name), res{};
    // NULL on the left, on the right and on both sides. The shared result cell must be present
    // each time, holding unknown and not being NULL itself.
    QVVar cases[3][2] = {{absent(), r}, {l, absent()}, {absent(), absent()}};
    for (auto& args : cases) {
      op.fn(args, &res);
      EXPECT_TRUE(var_present(&res));
      EXPECT_EQ(boolean(res), BOOL_UNKNOWN) << op.name << " " << op.left_name << " " << op.right_name;
    }
    QVVar both[2] = {l, r};
    op.fn(both, &res);
    // Unknown is 0xFF, so a limit of 1 admits exactly false and true. Which of the two is right is
    // left to the table of answers.
    EXPECT_LE(boolean(res), 1) << op.name << " " << op.left_name << " " << op.right_name;
  }
}

TEST(GeomPredicates, LinksAndSearchKinds) {
  // Each link joins records whose operands are the swapped (commutator) or
  // the same (negator) pair.
  for (int i = 0; i < geom_op_count; ++i) {
    const Operator& op = geom_ops[i];
    // Both links are optional, and a record without one is skipped. The names expected for chosen
    // records, including missing links, are in the table below.
    if (op.commutator) {
      EXPECT_STREQ(op.commutator->left_name, op.right_name) << op.name;
      EXPECT_STREQ(op.commutator->right_name, op.left_name) << op.name;
    }
    if (op.negator) {
      EXPECT_STREQ(op.negator->left_name, op.left_name) << op.name;
      EXPECT_STREQ(op.negator->right_name, op.right_name) << op.name;
    }
  }
  // com and neg are the names of the linked records, nullptr for no link. The kinds group the
  // words by search direction: 1 for LEFTOF and LOVERLAPS, 2 for RIGHTOF and ROVERLAPS, 3 for
  // ABOVE and AOVERLAPS, 4 for UNDER and UOVERLAPS, 5 for the contact and containment words.
  // DISJOINT has 0, no index search.
  struct Case { const char* word; const char* l; const char* r; const char* com; const char* neg; int kind; } cases[] = {
      {"DISJOINT", "POINT", "BOX", "DISJOINT", "INTERSECTS", 0},
      {"INTERSECTS", "POLYGON", "POLYLINE", "INTERSECTS", "DISJOINT", 5},
      {"WITHIN", "POINT", "BOX", "CONTAINS", nullptr, 5},
      {"CONTAINS", "POLYGON", "BOX", "WITHIN", nullptr, 5},
      {"OVERLAPS", "BOX", "BOX", "BOVERLAPS", nullptr, 5},
      {"OVERLAPS", "POLYGON", "BOX", "OVERLAPS", nullptr, 5},
      {"TOUCHES", "BOX", "POINT", "TOUCHES", nullptr, 5},
      {"BCONTAINS", "GEOMETRY", "POINT", "BWITHIN", nullptr, 5},
      {"BINTERSECTS", "POINT", "POINT", "BINTERSECTS", nullptr, 5},
      {"BOVERLAPS", "BOX", "BOX", nullptr, nullptr, 5},
      {"BWITHIN", "GEOMETRY", "BOX", nullptr, nullptr, 5},
      {"BWITHIN", "BOX", "GEOMETRY", "BCONTAINS", nullptr, 5},
      {"LEFTOF", "POINT", "BOX", "ROVERLAPS", "ROVERLAPS", 1},
      {"LOVERLAPS", "POINT", "GEOMETRY", "RIGHTOF", "RIGHTOF", 1},
      {"LOVERLAPS", "BOX", "GEOMETRY", "ROVERLAPS", "ROVERLAPS", 1},
      {"LOVERLAPS", "BOX", "BOX", nullptr, "ROVERLAPS", 1},
      {"RIGHTOF", "GEOMETRY", "GEOMETRY", "LOVERLAPS", "LOVERLAPS", 2},
      {"ROVERLAPS", "GEOMETRY", "BOX", nullptr, "LEFTOF", 2},
      {"ABOVE", "POINT", "POINT", "UOVERLAPS", "UOVERLAPS", 3},
      {"AOVERLAPS", "BOX", "POINT", "UNDER", "UNDER", 3},
      {"UNDER", "GEOMETRY", "POINT", "AOVERLAPS", "AOVERLAPS", 4},
      {"UOVERLAPS", "POINT", "POINT", "ABOVE", "ABOVE", 4},
  };
  for (auto& c : cases) {
    Operator* op = geo_record(c.word, c.l, c.r);
    // Must stop the test on a missing record, because the next lines read through op.
    ASSERT_NE(op, nullptr) << c.word << " " << c.l << " " << c.r;
    // EXPECT_STREQ accepts null pointers and treats null as equal only to null, so a missing link
    // is compared like any other.
    EXPECT_STREQ(op->commutator ? op->commutator->name : nullptr, c.com) << c.word << " " << c.l << " " << c.r;
    EXPECT_STREQ(op->negator ? op->negator->name : nullptr, c.neg) << c.word << " " << c.l << " " << c.r;
    EXPECT_EQ(geom_search_kind(op), c.kind) << c.word;
  }
  // A record that is not in the table gets kind 0, the same answer as one that cannot use the
  // index.
  Operator other{};
  EXPECT_EQ(geom_search_kind(&other), 0);
  // Some pairs have no record on purpose: two points cannot be tested for TOUCHES, and BOVERLAPS
  // does not take a point with a box.
  EXPECT_EQ(geo_record("TOUCHES", "POINT", "POINT"), nullptr);
  EXPECT_EQ(geo_record("BOVERLAPS", "POINT", "BOX"), nullptr);
}

// The R-tree search rectangle of every indexable record, with the column on
// either side, keeps every value the predicate accepts: random points, boxes
// (reversed corners and negative coordinates included) and lines or areas on
// a small grid, so that edges and corners meet often.
TEST(GeomPredicates, SearchRectangleKeepsEveryMatch) {
  // The fixed seed makes a failing pair come back on the next run of the same build.
  std::mt19937 rng(122);
  // Halves on a small grid: strict comparisons have neighbours at 0.5.
  std::uniform_int_distribution<int> half(-8, 8);
  // Gives multiples of 0.5 from -4 to 4, 17 values in all. The parameter is ignored; the draw uses
  // the captured generator.
  auto coord = [&](std::mt19937&) { return half(rng) * 0.5; };
  // An area gets 4 random points and a closing one. A line, or a plain geometry, gets 2 to 4
  // points and stays open. Box corners are not sorted, so reversed boxes are common.
  auto operand = [&](char kind) {
    if (kind == 'P') return point(coord(rng), coord(rng));
    if (kind == 'B') return box(coord(rng), coord(rng), coord(rng), coord(rng));
    Parts parts{{}};
    int n = kind == 'A' ? 4 : 2 + static_cast<int>(rng() % 3);
    for (int i = 0; i < n; i++) parts[0].push_back({coord(rng), coord(rng)});
    if (kind == 'A') parts[0].push_back(parts[0][0]);
    return geom(parts);
  };
  // POLYLINE and POLYGON start with the same letter as POINT, so they are mapped before the first
  // letter is taken for the rest.
  auto letter = [](const char* name) { return std::string(name) == "POLYLINE" ? 'L' : std::string(name) == "POLYGON" ? 'A' : name[0]; };
  // The ordered corners of a value's MBR, as the index files it.
  auto entry = [](const QVVar& v, char kind, double e[4]) {
    double m[4];
    if (kind == 'P') {
      std::memcpy(m, var_bytes(&v), 16);
      m[2] = m[0], m[3] = m[1];
    } else if (kind == 'B') {
      std::memcpy(m, var_bytes(&v), 32);
    } else {
      std::memcpy(m, geom_bytes(const_cast<QVVar*>(&v)).bytes, 32);
    }
    // Sorting the corners matters for boxes, which keep the order they were given in; the overlap
    // test below needs the low corner first.
    e[0] = std::min(m[0], m[2]), e[1] = std::min(m[1], m[3]), e[2] = std::max(m[0], m[2]), e[3] = std::max(m[1], m[3]);
  };
  int checked = 0;
  for (int i = 0; i < geom_op_count; ++i) {
    Operator* op = &geom_ops[i];
    if (geom_search_kind(op) == 0) continue;
    char l = letter(op->left_name), r = letter(op->right_name);
    for (int round = 0; round < 120; round++) {
      QVVar a = operand(l), b = operand(r);
      QVVar args[2] = {a, b}, res{};
      op->fn(args, &res);
      // Only accepted pairs are checked. The rectangle may let through values that the predicate
      // later rejects, but losing an accepted one would drop rows from an index search.
      if (boolean(res) == 1) {
        checked++;
        double e[4], s[4];
        entry(a, l, e);
        // false means that the indexed column is the left operand and b the constant; true below
        // swaps the roles, with a as the constant.
        ASSERT_TRUE(geom_search_rect(op, false, &b, s));
        // Closed overlap on both axes, so a shared border is enough: an entry spanning x 0..1
        // passes against a rectangle spanning 1..2, because 1 >= 1.
        bool pass = e[0] <= s[2] && e[2] >= s[0] && e[1] <= s[3] && e[3] >= s[1];
        EXPECT_TRUE(pass) << op->name << " " << l << r << " column on the left";
        entry(b, r, e);
        ASSERT_TRUE(geom_search_rect(op, true, &a, s));
        pass = e[0] <= s[2] && e[2] >= s[0] && e[1] <= s[3] && e[3] >= s[1];
        EXPECT_TRUE(pass) << op->name << " " << l << r << " column on the right";
      }
      var_release(&a);
      var_release(&b);
      var_release(&res);
    }
  }
  // Guards against a run in which hardly any pair matched and the loop proved nothing.
  EXPECT_GT(checked, 500);
  QVVar null_cell{};
  double s[4];
  // No rectangle can be built from a NULL constant, and the caller is told so by false.
  EXPECT_FALSE(geom_search_rect(geo_record("BWITHIN", "POINT", "BOX"), false, &null_cell, s));
}

TEST(GeomMethods, CoordinatesAndCheck) {
  QVVar p = point(1.5, -2), r{};
  get_point_x(&p, &r);
  EXPECT_EQ(get<double>(r), 1.5);
  get_point_y(&p, &r);
  EXPECT_EQ(get<double>(r), -2);
  // r still holds -2 here, so each getter has to clear it for a NULL point.
  QVVar none{};
  get_point_x(&none, &r);
  EXPECT_FALSE(var_present(&r));
  get_point_y(&none, &r);
  EXPECT_FALSE(var_present(&r));

  // single has no extent at all, thin has no width but a height of 5, and flipped has its x sides
  // reversed. Used without parts, they leave the MBR alone to decide the answer.
  double single[4] = {1, 1, 1, 1}, thin[4] = {0, 0, 0, 5}, flipped[4] = {2, 0, 1, 5}, small[4] = {0, 0, 1, 1};
  // Zero width is accepted while the other side has extent, but a rectangle that is a single point
  // is not. Where the MBR is given along with points, a point beyond it or a NaN coordinate makes
  // the check answer 0.
  struct Case { std::string bytes; int want; } cases[] = {
      {geom_bytes_of({}, single), 0},
      {geom_bytes_of({}, thin), 1},
      {geom_bytes_of({}, flipped), 0},
      {geom_bytes_of({{{0, 0}, {1, 1}}}), 1},
      {geom_bytes_of({{{0, 0}, {1, 1}}, {{2, 2}}}, small), 0},  // a point outside the MBR
      {geom_bytes_of({{{0, 0}, {NAN, 1}}}, small), 0},
  };
  for (auto& c : cases) {
    QVVar g = geom_cell(c.bytes), res{};
    geom_check(&g, &res);
    EXPECT_EQ(boolean(res), c.want) << &c - cases;
  }
  // NULL passes the check with a present 1, unlike the predicates, which answer unknown.
  geom_check(&none, &r);
  EXPECT_EQ(boolean(r), 1);
}

// ---- The sweep line against all pairs of segments.

struct Shape {
  // The sweep reads bytes and the reference reads edges and firsts. shape_of fills them from the
  // same parts, so a difference in the answers cannot come from the input.
  std::string bytes;
  // One edge is x and y of its start, then x and y of its end, so &e[0] and &e[2] point to its two
  // ends.
  std::vector<std::array<double, 4>> edges;
  std::vector<Pt> firsts;  // the first point of every part with one
};

Shape shape_of(const Parts& parts) {
  Shape s{geom_bytes_of(parts), {}, {}};
  for (const auto& part : parts) {
    if (!part.empty()) s.firsts.push_back(part[0]);
    // Written as k + 1 < size so that an empty part does not wrap below zero. A part of one point
    // adds no edge but still counts through firsts.
    for (size_t k = 0; k + 1 < part.size(); ++k)
      s.edges.push_back({part[k].first, part[k].second, part[k + 1].first, part[k + 1].second});
  }
  return s;
}

// Even-odd rule: each edge crossed to the right of the point flips the answer, so a second ring
// inside the first works as a hole.
bool ref_inside(const Pt& p, const Shape& s) {
  bool in = false;
  for (const auto& e : s.edges) {
    double lo = std::min(e[1], e[3]), hi = std::max(e[1], e[3]);
    // The lower end counts and the upper does not, so a ray through a vertex joining a rising and
    // a continuing edge counts it once. Horizontal edges have lo == hi and never pass, which keeps
    // the division below from having a zero divisor.
    if (!(p.second >= lo && p.second < hi)) continue;
    // For the edge (0,0)-(4,4) at y = 1 this is 4 + (0 - 4) * (1 - 4) / (0 - 4) = 1, so a point at
    // x = 0.5 crosses it and one at x = 2 does not.
    double x = e[2] + (e[0] - e[2]) * (p.second - e[3]) / (e[1] - e[3]);
    if (p.first < x) in = !in;
  }
  return in;
}

// Uses the same segment test as the library, so the random rounds compare which pairs the sweep
// finds, not the rule for a single pair. That rule is pinned by the named cases.
bool ref_edges_meet(const Shape& a, const Shape& b) {
  for (const auto& e : a.edges)
    for (const auto& f : b.edges)
      if (sweep_segments_meet(&e[0], &e[2], &f[0], &f[2])) return true;
  return false;
}

// Returns 1 for disjoint and 0 for contact. Edges come first: once none meet, a part is taken to
// lie wholly inside or outside, so its first point stands for it. The flags say which shape may
// lie inside the other and are set only where the outer one is an area.
int ref_disjoint(const Shape& a, const Shape& b, bool a_inside_b, bool b_inside_a) {
  if (ref_edges_meet(a, b)) return 0;
  if (a_inside_b)
    for (const Pt& p : a.firsts)
      if (ref_inside(p, b)) return 0;
  if (b_inside_a)
    for (const Pt& p : b.firsts)
      if (ref_inside(p, a)) return 0;
  return 1;
}

// Shapes on a small grid, so that shared vertices, collinear runs, vertical
// and horizontal edges and touching ends are common.
Parts random_parts(std::mt19937& rng, bool closed) {
  // Coordinates run from 0 to 4 in halves, and values without parts and parts without points both
  // occur. A point gets a NaN in about 2 of 81 cases, 1/9 times 2/9.
  std::uniform_int_distribution<int> coord(0, 8), count(0, 6), parts(0, 3);
  Parts out(static_cast<size_t>(parts(rng)));
  for (auto& part : out) {
    int m = count(rng);
    for (int k = 0; k < m; ++k) {
      Pt p{coord(rng) * 0.5, coord(rng) * 0.5};
      // Now and then a NaN, which must neither meet anything nor upset the sweep's order.
      if (coord(rng) == 0 && coord(rng) < 2) (coord(rng) % 2 ? p.first : p.second) = NAN;
      part.push_back(p);
    }
    // Parts of one or two points stay open even in an area, so degenerate areas are tested as
    // well.
    if (closed && m > 2) part.push_back(part[0]);
  }
  return out;
}

TEST(SweepLine, AgreesWithAllPairs) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 6000; ++round) {
    // Each kind gets 2000 of the 6000 rounds. The first shape is closed for kinds 1 and 2, the
    // second only for kind 1.
    int kind = round % 3;  // 0 two lines, 1 two areas, 2 an area and a line
    Shape a = shape_of(random_parts(rng, kind != 0));
    Shape b = shape_of(random_parts(rng, kind == 1));
    int got, want;
    if (kind == 0) {
      got = disjoint_ll(a.bytes.data(), a.bytes.size(), b.bytes.data(), b.bytes.size());
      want = ref_disjoint(a, b, false, false);
    } else if (kind == 1) {
      got = disjoint_aa(a.bytes.data(), a.bytes.size(), b.bytes.data(), b.bytes.size());
      want = ref_disjoint(a, b, true, true);
    } else {
      got = disjoint_al(a.bytes.data(), a.bytes.size(), b.bytes.data(), b.bytes.size());
      // The arguments are swapped so that the line is the shape tested for lying inside the area.
      // An area inside a closed line does not count as contact.
      want = ref_disjoint(b, a, true, false);
    }
    // Stops at the first difference; with the fixed seed the round number leads back to the same
    // shapes.
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(SweepLine, NamedCases) {
  // A point at (4,4) has the edges at x = 7 and x = 10 to its right, two crossings, so it counts
  // as outside and the square in the hole is disjoint.
  Parts ring_with_hole = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}}};
  auto ring = [](double x0, double y0, double x1, double y1) {
    return Parts{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
  };
  // A, L and M choose the area, line and mixed tests, and 1 means disjoint. Parallel segments
  // never meet, so overlapping collinear lines are disjoint, yet squares sharing an edge touch
  // where their horizontal sides end on the other's vertical one. The tiny lines do cross, but the
  // cross product of their directions is only 8e-14 in size, which counts as parallel.
  struct Case { const char* what; char kind; Parts a, b; int disjoint; } cases[] = {
      {"squares sharing an edge", 'A', ring(0, 0, 1, 1), ring(1, 0, 2, 1), 0},
      {"squares sharing a vertex", 'A', ring(0, 0, 1, 1), ring(1, 1, 2, 2), 0},
      {"square inside a square", 'A', ring(0, 0, 4, 4), ring(1, 1, 2, 2), 0},
      {"square inside the other (reversed)", 'A', ring(1, 1, 2, 2), ring(0, 0, 4, 4), 0},
      {"square in a hole", 'A', ring_with_hole, ring(4, 4, 6, 6), 1},
      {"collinear overlapping lines", 'L', {{{0, 0}, {2, 0}}}, {{{1, 0}, {3, 0}}}, 1},
      {"T junction", 'L', {{{0, 0}, {2, 0}}}, {{{1, 0}, {1, 2}}}, 0},
      {"crossing lines", 'L', {{{0, 0}, {2, 2}}}, {{{0, 2}, {2, 0}}}, 0},
      {"tiny crossing counts as parallel", 'L', {{{0, 0}, {2e-7, 2e-7}}}, {{{0, 2e-7}, {2e-7, 0}}}, 1},
      {"line inside an area", 'M', ring(0, 0, 4, 4), {{{1, 1}, {2, 2}}}, 0},
      {"single point inside an area", 'M', ring(0, 0, 4, 4), {{{1, 1}}}, 0},
      {"area inside a closed polyline", 'M', ring(1, 1, 2, 2), ring(0, 0, 4, 4), 1},
      {"no parts", 'A', {}, ring(0, 0, 1, 1), 1},
      {"empty part skipped", 'A', {{}}, ring(0, 0, 1, 1), 1},
  };
  for (auto& c : cases) {
    std::string a = geom_bytes_of(c.a), b = geom_bytes_of(c.b);
    int got = c.kind == 'L'   ? disjoint_ll(a.data(), a.size(), b.data(), b.size())
              : c.kind == 'A' ? disjoint_aa(a.data(), a.size(), b.data(), b.size())
                              : disjoint_al(a.data(), a.size(), b.data(), b.size());
    EXPECT_EQ(got, c.disjoint) << c.what;
  }
  // No bytes at all is answered with 0, unlike a proper value with no parts, which is disjoint
  // from everything in the cases above.
  EXPECT_EQ(disjoint_ll(nullptr, 0, nullptr, 0), 0);
}

}  // namespace
