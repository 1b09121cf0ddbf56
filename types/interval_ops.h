// Operators, methods and aggregates of the thirteen interval types, in one
// set of entry tables ordered by member (type-id order) and, within a member,
// in a fixed order (positions travel between nodes: only ever appended).
// Both operands of a binary interval operator have the same member type; the
// routines work on the stored counts only. Arithmetic that leaves the
// member's width raises 73; a zero divisor raises 5 (after the null test).
#pragma once

#include "types/interval.h"
#include "types/ttype.h"

// Per member: = <> < > <= >= + - *INTEGER *DOUBLE /INTEGER /DOUBLE /T.
constexpr int IV_OPS_PER_MEMBER = 13;
extern Operator interval_ops[];
extern const int interval_op_count;
extern Method interval_mthds[];
extern const int interval_mthd_count;
// Per member: SUM, AVG, MIN, MAX.
extern Aggre interval_aggrs[];
extern const int interval_aggr_count;
