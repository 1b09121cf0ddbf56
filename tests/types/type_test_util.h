// Helpers of the type tests: empty cells, the error a call raised, the full
// digits of a Decimal, and a connection that records what is sent.
#pragma once

#include <cstring>
#include <string>

#include "net/dbc.h"
#include "server/error.h"
#include "types/decimal.h"
#include "types/decimal_impl.h"
#include "types/qvvar.h"

namespace typetest {

inline QVVar cell() {
  QVVar v;
  memset(&v, 0, sizeof v);
  return v;
}

// The error number fn raised, 0 when none.
template <class Fn>
int raised(Fn fn) {
  try {
    fn();
  } catch (const QVEx& e) {
    return e.err_no;
  }
  return 0;
}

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

// A connection whose send appends to `sent`.
struct Capture {
  DBC dbc;
  std::string sent;
  Capture() {
    memset(&dbc, 0, sizeof dbc);
    dbc.send = [](DBC* conn, const void* bytes, int length) {
      reinterpret_cast<Capture*>(conn)->sent.append(static_cast<const char*>(bytes), length);
      return length;
    };
  }
};

}  // namespace typetest
