// The geometric types POINT, BOX, POLYLINE, POLYGON and GEOMETRY: their
// descriptors, wire and text forms, conversions, methods and the predicate
// operators. POINT (x, y) and BOX (xmin, ymin, xmax, ymax) are doubles held
// out of line in the cell's own buffer. The other three are large-object
// cells whose bytes are a geometry value:
//   0  MBR: xmin, ymin, xmax, ymax (doubles)
//   32 n, the part count (int64)
//   40 n parts, each a 2-byte head, m (int64) and m points (x, y doubles)
// all little-endian, the MBR taken as stored. A value is read only after
// geom_layout_ok accepted it (71 otherwise), so no walk leaves its bytes.
#pragma once

#include <cstdint>

#include "types/ttype.h"

TType* make_type_point();
TType* make_type_box();
TType* make_type_geometry();
TType* make_type_polyline();
TType* make_type_polygon();

// Wire forms: a NULL as four zero bytes; POINT and BOX as length 16 or 32 and
// big-endian doubles; the others as length, the MBR big-endian, the rest as
// stored.
void point_output(QVVar* cell, DBC* conn);
void box_output(QVVar* cell, DBC* conn);
void geometry_output(QVVar* cell, DBC* conn);

// The text form: the n doubles printed with "%.8g" and joined by ",".
constexpr int GEOM_TEXT_MAX = 4 * 24;
int geom_fields_text(const double* v, int n, char* out);

// True when len bytes at p hold a well-formed geometry value: at least 40
// bytes, counts not negative, and the parts ending exactly at len.
bool geom_layout_ok(const char* p, uint64_t len);

// A checked geometry value of a present large-object cell (raises 71 for a
// malformed one); bytes null when the cell holds no bytes.
struct GeomBytes {
  const char* bytes;
  uint32_t len;
};
GeomBytes geom_bytes(QVVar* cell);

// Methods.
void point_to_str(QVVar* args, QVVar* result);
void box_to_str(QVVar* args, QVVar* result);
void get_point_x(QVVar* args, QVVar* result);
void get_point_y(QVVar* args, QVVar* result);
void geom_check(QVVar* args, QVVar* result);
// POINT(CHAR), BOX(CHAR): 71 when the text lacks the commas.
void str_to_point(QVVar* args, QVVar* result);
void str_to_box(QVVar* args, QVVar* result);

// Conversions (param not used). CHAR -> POINT gives NULL for text without
// the comma; BINARY -> GEOMETRY, POLYLINE, POLYGON raise 71 for bytes that
// are not a geometry value.
void str_to_p(QVVar* src, int param, QVVar* dst);
void bin2geom(QVVar* src, int param, QVVar* dst);

extern Operator geom_ops[];
extern const int geom_op_count;
extern Method geom_methods[];
extern const int geom_method_count;

// The R-tree search kind of an operator (1-4 the direction words, 5 the
// other words but DISJOINT, 0 DISJOINT and every non-geometric operator).
int geom_search_kind(const Operator* op);
// The R-tree search rectangle (x1, y1, x2, y2) of a comparison of an
// indexed column with value through op (col_right: the column is op's right
// operand): every entry rectangle (ordered corners lo, hi) whose value may
// satisfy it has lo <= (x2, y2) and hi >= (x1, y1); open sides are
// infinite. False for a NULL value. Raises 245 for a non-geometric op, 71
// for a malformed value. Does not serve DISJOINT (search kind 0).
bool geom_search_rect(const Operator* op, bool col_right, QVVar* value, double rect[4]);
