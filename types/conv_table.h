// The conversion table between the built-in types and the rules built on it:
// whether a value converts and by which routine, what an implicit conversion
// costs in operator, method and aggregate lookup, whether ALTER may change a
// column's type, and the common type of two operands or of a list of them.
// The table is filled once at start-up (init_converts_map) and read by all
// threads without locks afterwards. Nothing here raises except the converters.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct List;

// One built-in conversion: fn(src, param, dst) writes the target cell; null
// while the routine's type has not landed (the pair then reads as none).
struct ConvEntry {
  int32_t from;
  int32_t to;
  ConvFn fn;
};

// Type ids that take part in conversions are 1..CONV_MAX_ID.
constexpr int CONV_MAX_ID = 46;

// [source id][target id]: the entry of the pair, null where there is none.
// Written only by init_converts_map during start-up, before any session, and
// read without locks afterwards.
extern const ConvEntry* convertor_tab[50][50];

// Fills convertor_tab from the built-in list. Called once during start-up,
// before any session; calling it again rebuilds the same table.
void init_converts_map();

// Whether a value of one type converts to another. The lengths are not used.
// Unknown ids answer false; NULL converts to every type.
bool can_convert(int32_t from, int32_t from_len, int32_t to, int32_t to_len);
bool can_convert(const TType* a, const TType* b);

// Converts src (of type `from`) into dst (of type `to`) with param the target
// length or precision-scale word (-1 none). A pair without a converter but of
// the same type, or whose source derives from the target, moves the cell
// (var_move); a NULL source gives an absent dst. Returns false when no
// conversion exists, leaving both cells as they were. Raises what the
// converter raises (71, 73, 963, ...).
bool convert_data(QVVar* src, int32_t from, QVVar* dst, int32_t to, int param);

// Whether a value of type a may be converted implicitly to b, and at what
// penalty (0 best, negative for the text-to-number preferences).
bool can_convert_imp(const TType* a, const TType* b, int* penalty);
// The score of an implicit conversion (25 - penalty), 0 when refused.
int get_conver_core(const TType* a, const TType* b);

// ALTER of a column from one type and length to another (lengths as in
// DType): 0 not allowed, 1 allowed and every value fits, 2 allowed but values
// may not fit.
int can_convert_alt(int32_t from, int32_t from_len, int32_t to, int32_t to_len);

// The type in which two operands are compared or combined; null when none.
TType* get_common_type(TType* a, TType* b);
// The common type of a list of TType* (null for an empty list, or when any
// member does not convert to it).
TType* get_common_type(const List* types);
// The id form: CHAR with any type gives the other type. 0 when none.
int32_t get_common_type(int32_t a, int32_t b);
// The common type with its length: NUMERIC gets precision 38 and the larger
// scale of its NUMERIC operands (an unspecified one counting 6); CHAR the
// larger length (a non-CHAR operand counting 32, -1 when either CHAR length
// is unlimited); any other type the larger length word. head is 0; type is
// null when there is no common type.
DType get_common_dtype(const DType& a, const DType& b);
