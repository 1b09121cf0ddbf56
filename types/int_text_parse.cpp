// Decimal integer text for the conversions into the integer types, until the
// shared numeric text parser lands: optional blanks, an optional sign, digits,
// trailing blanks. Status 0 fine, 2 out of range, 4 not a number.
#include <cctype>

#include "types/int_width.h"

int intw::parse_int_text(const char* text, int64_t lo, int64_t hi, int64_t* out) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  if (!std::isdigit(static_cast<unsigned char>(*p))) return 4;
  // Accumulate the magnitude as unsigned; 2^63 is the largest needed.
  uint64_t mag = 0;
  bool over = false;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (mag > (UINT64_MAX - d) / 10) over = true;
    else mag = mag * 10 + d;
  }
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) return 4;
  if (over) return 2;
  if (neg) {
    if (mag > static_cast<uint64_t>(-(lo + 1)) + 1) return 2;
    *out = mag == 0 ? 0 : -static_cast<int64_t>(mag - 1) - 1;
  } else {
    if (mag > static_cast<uint64_t>(hi)) return 2;
    *out = static_cast<int64_t>(mag);
  }
  return 0;
}
