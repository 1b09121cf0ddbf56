// Wire form of operator subtrees: an operator's 11-byte head (i32 tag, i16
// ship-table index, u16 1, u16 step, byte row slot), then its fields with
// its children in place, in pre-order. The reader rebuilds children before
// parents with the operators' constructors, which take a fresh workspace
// layout from Thd::ws_counter, and registers each operator in the ship
// table so that the references of expressions to its current row resolve.
//
// Shippable: table scans (808), B-tree index scans (810), row-position
// scans (813), full-text index scans (814), scans of index-organised tables
// (815, 816), nested-loop, hash and index joins (822, 823, 824), set
// operations (826), derived tables (827), hash and index sublink joins
// (828, 829), sort and hash grouping (830, 831), plain aggregates (832),
// ORDER BY (833), DISTINCT (834), hierarchical queries (843) and collectors
// (844). The writer refuses any other operator and the reader any other
// tag, both with 1138 (level 3).
#pragma once

#include <cstddef>

struct Scan;
struct WireOut;
struct WireIn;
class BodyWriter;
class BodyReader;

// The caller resets the ship table before the first write or read of a body
// and releases it afterwards; on the serving side it also sets the
// thread's workspace counter to 0 before reading.
void msg_put_plan(char* ws, BodyWriter& w, Scan* root);
Scan* msg_get_plan(BodyReader& r);

void wire_put_plan(WireOut& o, Scan* s);
Scan* wire_get_plan(WireIn& in);

// Tracking of what a reader allocates (freed when the read fails).
void wire_track(void* p);
void* wire_alloc0(size_t n);
