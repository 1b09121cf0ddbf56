// Whether two polylines, two polygons, or a polygon and a polyline share a
// point: a sweep over the edges' end points in x order that tests each edge,
// as it becomes active, against the active edges of the other value; then,
// for areas, whether a first point of a part lies inside the other value by
// crossing parity. Segments whose cross product is below 1e-12 in magnitude
// count as parallel and never meet (so collinear overlaps are not contact).
// A polyline's edges join consecutive points only; a polygon's ring repeats
// its first point to close. Every argument is a value geom_layout_ok accepts.
// A long test polls the thread's kill request and raises 1 (abort) on it.
#pragma once

#include <cstdint>

// 1 when the values share no point, 0 when they do (also for a null value).
int disjoint_ll(const char* line1, uint32_t len1, const char* line2, uint32_t len2);
int disjoint_aa(const char* area1, uint32_t len1, const char* area2, uint32_t len2);
int disjoint_al(const char* area, uint32_t area_len, const char* line, uint32_t line_len);

// The segment test: whether P0-P1 and Q0-Q1 share a point, end points included.
bool sweep_segments_meet(const double* p0, const double* p1, const double* q0, const double* q1);
