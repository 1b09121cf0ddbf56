// The thirteen INTERVAL types. A value is one signed count of the type's
// smallest unit (years, months, days, hours, minutes: 32 bits; microseconds:
// 64 bits), inline in the cell. This header gives the descriptors, the text
// parsers and printers, the wire output, the formatting methods and the
// conversion from CHAR; interval_ops.h holds the operators, methods and
// aggregates, interval_conv.h the other conversions.
//
// Type modifier (typmod): -1 none; else leading precision << 16 | fractional
// seconds precision (a leading precision of 0 means the type's default).
// Parsers raise 380 (a digit left over, a leading field too long) and 609
// (any other malformed text) at level 3.
#pragma once

#include <cstdint>

#include "types/ttype.h"

struct DBC;

// In type-id order: kind = type id - TYPE_INTERVAL_Y. (The parser numbers the
// interval names differently; never index one by the other.)
enum IntervalKind : int8_t {
  IV_Y, IV_YM, IV_MON, IV_D, IV_DH, IV_H, IV_DM, IV_HM, IV_MI, IV_DS, IV_HS, IV_MS, IV_S,
};
constexpr int IV_COUNT = 13;

struct IntervalInfo {
  TypeID id;
  const char* name;       // "INTERVAL DAY TO SECOND"
  bool wide;              // 64-bit count (the SECOND types)
  int8_t text_prec;       // default leading precision of the text parsers
  int8_t conv_prec;       // default leading precision of the conversions
  int64_t lead_unit;      // counts per unit of the leading field
};
extern const IntervalInfo interval_info[IV_COUNT];

inline IntervalKind interval_kind(int32_t type_id) {
  return static_cast<IntervalKind>(type_id - TYPE_INTERVAL_Y);
}
inline bool is_interval_type(int32_t type_id) {
  return type_id >= TYPE_INTERVAL_Y && type_id <= TYPE_INTERVAL_S;
}

// Reads an interval text of the kind (the rules of each member's text form).
int64_t str2interval(IntervalKind k, const char* text, int typmod);
// Prints a count of the kind, NUL-terminated; 64 bytes always suffice.
// Returns the length. Every field is computed in 64 bits.
int interval2str(IntervalKind k, int64_t count, char* buf);

// The count of a present interval cell, sign-extended.
int64_t interval_count(IntervalKind k, const QVVar* v);
// A present interval value of the kind (4 or 8 bytes inline).
void set_interval(IntervalKind k, QVVar* out, int64_t count);

// Builders, parsers, printers, outputs, conversions from CHAR and the
// TO_CHAR routines of each member, named after its short name.
#define QV_INTERVAL_MEMBERS(X)                                                                  \
  X(tly, IV_Y) X(tlym, IV_YM) X(tlmon, IV_MON) X(tld, IV_D) X(tldh, IV_DH) X(tlh, IV_H)         \
  X(tldm, IV_DM) X(tlhm, IV_HM) X(tlmi, IV_MI) X(tlds, IV_DS) X(tlhs, IV_HS) X(tlms, IV_MS)     \
  X(tls, IV_S)

#define QV_INTERVAL_DECLARE(s, K)                     \
  TType* make_type_##s();                             \
  void s##_output(QVVar* value, DBC* conn);           \
  void str_to_##s(QVVar* src, int typmod, QVVar* dst);
QV_INTERVAL_MEMBERS(QV_INTERVAL_DECLARE)
#undef QV_INTERVAL_DECLARE

int32_t str2tly(const char* text, int typmod);
int32_t str2tlym(const char* text, int typmod);
int32_t str2tlmon(const char* text, int typmod);
int32_t str2tld(const char* text, int typmod);
int32_t str2tldh(const char* text, int typmod);
int32_t str2tlh(const char* text, int typmod);
int32_t str2tldm(const char* text, int typmod);
int32_t str2tlhm(const char* text, int typmod);
int32_t str2tlmi(const char* text, int typmod);
int64_t str2tlds(const char* text, int typmod);
int64_t str2tlhs(const char* text, int typmod);
int64_t str2tlms(const char* text, int typmod);
int64_t str2tls(const char* text, int typmod);

void tlym2str(int value, char* buf);
void tldh2str(int value, char* buf, int);
void tldm2str(int value, char* buf, int);
void tlhm2str(int value, char* buf, int);
void tlds2str(int64_t value, char* buf, int);
void tlhs2str(int64_t value, char* buf, int);
void tlms2str(int64_t value, char* buf, int);
void tls2str(int64_t value, char* buf);

// TO_CHAR, TO_NCHAR and STROF of one interval argument.
template <IntervalKind K>
void interval_to_char(QVVar* args, QVVar* result);
