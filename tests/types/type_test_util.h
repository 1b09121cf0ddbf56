// Helpers of the type tests: empty cells, the error a call raised, the full
// digits of a Decimal.
#pragma once

#include <cstring>
#include <string>

#include "tests/support/cells.h"
#include "types/decimal.h"
#include "types/decimal_impl.h"
#include "types/qvvar.h"

namespace typetest {

inline QVVar cell() {
  QVVar v;
  memset(&v, 0, sizeof v);
  return v;
}

using cells::raised;

// A Decimal with every digit of its scale and the sign of zero: "-0.00".
inline std::string fixed(const uint8_t* r) {
  uint8_t whole[DEC_MAX_LEN];
  memcpy(whole, r, DEC_MAX_LEN);
  whole[0] = 0;
  char buf[80];
  numeric2str(whole, DEC_MAX_LEN, buf);
  std::string digits = buf;
  int s = dec_scale(r);
  if (static_cast<int>(digits.size()) <= s) digits.insert(0, s + 1 - digits.size(), '0');
  if (s > 0) digits.insert(digits.size() - s, ".");
  return (dec_neg(r) ? "-" : "") + digits;
}

}  // namespace typetest
