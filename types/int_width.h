// Private to types/: the routines that BIGINT, SMALLINT and TINYINT (and the
// floating types' BETWEEN) share, written once over the value's C type. All
// follow the cell conventions: an absent operand gives the unknown BOOLEAN
// for comparisons and BETWEEN, an absent result otherwise.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "server/error.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "text/str_util.h"
#include "types/decimal.h"
#include "types/qvvar.h"
#include "types/wire.h"

namespace intw {

template <class T>
inline T get(const QVVar* v) {
  T x;
  std::memcpy(&x, var_bytes(v), sizeof(T));
  return x;
}

inline bool present(const QVVar* a) { return var_present(var_deref(a)); }

// Signed compare of raw values; lengths are ignored.
template <class T>
int cmp_raw(const void* a, const void* b) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  T x, y;
  std::memcpy(&x, a, sizeof(T));
  std::memcpy(&y, b, sizeof(T));
  return x > y ? 1 : (x < y ? -1 : 0);
}

// BETWEENab(x, low, high): a and b say whether the lower and upper bounds are
// included. Values compare with <, so a NaN makes the result false.
template <class T, bool LowIn, bool HighIn>
void between(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  const QVVar* lo = var_deref(&args[1]);
  const QVVar* hi = var_deref(&args[2]);
  if (!var_present(x) || !var_present(lo) || !var_present(hi)) {
    var_set_unknown(result);
    return;
  }
  T v = get<T>(x), l = get<T>(lo), h = get<T>(hi);
  bool low_ok = LowIn ? l <= v : l < v;
  var_set_bool(result, low_ok && (HighIn ? v <= h : v < h));
}

// Decimal text of an integer; the minimum of every width prints in full.
// REQUIRES: buf of at least 21 bytes.
inline int int_text(int64_t v, char* buf) {
  return static_cast<int>(longlong10_to_str(v, buf, -10) - buf);
}

template <class T>
void to_text(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  if (!var_present(x)) return var_set_absent(result);
  char buf[24];
  var_write(result, buf, static_cast<uint32_t>(int_text(get<T>(x), buf)));
}

template <class T>
void sign(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  if (!var_present(x)) return var_set_absent(result);
  T v = get<T>(x);
  var_set<int32_t>(result, v > 0 ? 1 : (v < 0 ? -1 : 0));
}

template <class T>
void output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  T x = get<T>(v);
  if (conn->text_flag) {
    char buf[24];
    return send_var_bytes(conn, buf, static_cast<uint32_t>(int_text(x, buf)));
  }
  uint8_t be[sizeof(T)];
  auto u = static_cast<std::make_unsigned_t<T>>(x);
  for (size_t i = 0; i < sizeof(T); ++i) be[i] = static_cast<uint8_t>(u >> (8 * (sizeof(T) - 1 - i)));
  send_var_bytes(conn, be, sizeof(T));
}

// Integer conversions: widening never fails, narrowing raises 73 outside T.
template <class To>
void int_to_int(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  int64_t v;
  switch (var_len(s)) {
    case 1: v = get<int8_t>(s); break;
    case 2: v = get<int16_t>(s); break;
    case 4: v = get<int32_t>(s); break;
    default: v = get<int64_t>(s); break;
  }
  if (v < std::numeric_limits<To>::min() || v > std::numeric_limits<To>::max())
    qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<To>(dst, static_cast<To>(v));
}

// A floating value to SMALLINT or TINYINT: the range test is on the floating
// value (32767.5 fails, -32768.0 passes); NaN passes and gives 0.
template <class F, class To>
void real_to_narrow(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  double v = static_cast<double>(get<F>(s));
  if (v > static_cast<double>(std::numeric_limits<To>::max()) ||
      v < static_cast<double>(std::numeric_limits<To>::min()))
    qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<To>(dst, std::isnan(v) ? To(0) : static_cast<To>(std::trunc(v)));
}

// Truncation toward zero into 64 bits with saturation; NaN gives 0.
inline int64_t sat_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return INT64_MAX;
  if (v <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(v);
}

// NUMERIC into an integer of T's width: the fraction is dropped (toward
// zero); an integral part outside T raises 73.
template <class T>
void num_to(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  const auto* a = static_cast<const uint8_t*>(var_bytes(s));
  int n = static_cast<int>(var_len(s));
  int flag = NUM_OK;
  T v;
  if constexpr (sizeof(T) == 8) v = numeric2i8(a, n, &flag);
  else if constexpr (sizeof(T) == 2) v = numeric2i2(a, n, &flag);
  else v = numeric2i1(a, n, &flag);
  if (flag != NUM_OK) qv_raise(ERR_ERROR, err::DATA_LEN);
  var_set<T>(dst, v);
}

// BINARY of exactly sizeof(T) bytes, in machine order; else 71.
template <class T>
void bin_to(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  if (var_len(s) != sizeof(T)) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  var_set<T>(dst, get<T>(s));
}

// The decimal integer parser of T's width (str2i8/str2i2/str2i1).
template <class T>
T parse_int_text(const char* text, int len, int* flag) {
  if constexpr (sizeof(T) == 8) return str2i8(text, len, flag);
  else if constexpr (sizeof(T) == 4) return str2i4(text, len, flag);
  else if constexpr (sizeof(T) == 2) return str2i2(text, len, flag);
  else return str2i1(text, len, flag);
}

// Text to an integer of T's range: absent or empty text gives absent; 73 out
// of range, 71 not a number.
template <class T>
void str_to(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s) || var_len(s) == 0) return var_set_absent(dst);
  int flag = NUM_OK;
  T v = parse_int_text<T>(static_cast<const char*>(var_bytes(s)), static_cast<int>(var_len(s)), &flag);
  if (flag == NUM_OVERFLOW) qv_raise(ERR_ERROR, err::DATA_LEN);
  if (flag != NUM_OK) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  var_set<T>(dst, v);
}

// MIN/MAX state: the value, then the has-value byte.
template <class T, bool Max>
struct MinMax {
  static void ini(void*) {}
  static void final(void*) {}
  static bool better(T a, T b) { return Max ? a > b : a < b; }
  static void accumulate(void* st, QVVar* v) {
    const QVVar* c = var_deref(v);
    if (!var_present(c)) return;
    auto* s = static_cast<uint8_t*>(st);
    T x = get<T>(c), cur;
    std::memcpy(&cur, s, sizeof(T));
    if (!s[sizeof(T)] || better(x, cur)) std::memcpy(s, &x, sizeof(T));
    s[sizeof(T)] = 1;
  }
  static void merge(void* st, void* other) {
    auto* s = static_cast<uint8_t*>(st);
    auto* o = static_cast<uint8_t*>(other);
    if (!o[sizeof(T)]) return;
    T x, cur;
    std::memcpy(&x, o, sizeof(T));
    std::memcpy(&cur, s, sizeof(T));
    if (!s[sizeof(T)] || better(x, cur)) std::memcpy(s, &x, sizeof(T));
    s[sizeof(T)] = 1;
  }
  static void result(void* st, QVVar* out) {
    auto* s = static_cast<uint8_t*>(st);
    if (!s[sizeof(T)]) return var_set_absent(out);
    T x;
    std::memcpy(&x, s, sizeof(T));
    var_set<T>(out, x);
  }
};

}  // namespace intw
