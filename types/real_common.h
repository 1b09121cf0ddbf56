// Private to types/: the DOUBLE and FLOAT routines written once over the
// computing type. T is the value type; math functions run in binary64 and
// narrow to T unless the routine computes in T itself.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>

#include "types/int_width.h"
#include "server/err_no.h"

namespace realw {

using intw::get;

// One present operand of type T, or false after writing the absent result.
template <class T>
inline bool arg1(QVVar* args, QVVar* result, T* x) {
  const QVVar* a = var_deref(&args[0]);
  if (!var_present(a)) {
    var_set_absent(result);
    return false;
  }
  *x = get<T>(a);
  return true;
}

template <class T, class U = T>
inline bool arg2(QVVar* args, QVVar* result, T* x, U* y) {
  const QVVar* a = var_deref(&args[0]);
  const QVVar* b = var_deref(&args[1]);
  if (!var_present(a) || !var_present(b)) {
    var_set_absent(result);
    return false;
  }
  *x = get<T>(a);
  *y = get<U>(b);
  return true;
}

enum Rel { EQ, NE, LT, GT, LE, GE };

// IEEE comparisons: every relation with a NaN is false except NE.
template <class T, Rel R>
void compare_op(QVVar* args, QVVar* result) {
  const QVVar* a = var_deref(&args[0]);
  const QVVar* b = var_deref(&args[1]);
  if (!var_present(a) || !var_present(b)) return var_set_unknown(result);
  T x = get<T>(a), y = get<T>(b);
  bool v = R == EQ ? x == y : R == NE ? x != y : R == LT ? x < y : R == GT ? x > y : R == LE ? x <= y : x >= y;
  var_set_bool(result, v);
}

template <class T>
int cmp_raw(const void* a, const void* b) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  T x, y;
  std::memcpy(&x, a, sizeof(T));
  std::memcpy(&y, b, sizeof(T));
  return x > y ? 1 : (x == y ? 0 : -1);
}

// T-precision arithmetic with a DOUBLE result; a zero divisor raises 5.
enum Arith { ADD, SUB, MUL, DIV };
template <class T, Arith A>
void arith(QVVar* args, QVVar* result) {
  T x, y;
  if (!arg2<T>(args, result, &x, &y)) return;
  if (A == DIV && y == 0) qv_raise(ERR_ERROR, err::DIV_ZERO);
  T r = A == ADD ? x + y : A == SUB ? x - y : A == MUL ? x * y : x / y;
  var_set<double>(result, static_cast<double>(r));
}

template <class T>
void prefix_minus(QVVar* args, QVVar* result) {
  T x;
  if (!arg1(args, result, &x)) return;
  var_set<T>(result, x == 0 ? x : -x);
}

// ROUND(x): a fraction of exactly one half rounds toward zero.
template <class T>
T round0(T x) {
  T m = x < 0 ? -x : x;
  T f = std::floor(m);
  if (m - f > T(0.5)) f += 1;
  return x < 0 ? -f : f;
}
template <class T>
T trunc0(T x) {
  return x >= 0 ? std::floor(x) : -std::floor(-x);
}

// ROUND(x, n) and TRUNC(x, n) with n clamped to -38..38, powers from a table.
template <class T, bool Round>
T round_n(T x, int32_t n, const T* pow10) {
  n = n < -38 ? -38 : (n > 38 ? 38 : n);
  T b = n >= 1 ? x * pow10[n] : x / pow10[-n];
  b = Round ? round0(b) : trunc0(b);
  return n >= 1 ? b / pow10[n] : b * pow10[-n];
}

// "%.16g" (or another format) of the widened value into result.
inline void write_g(QVVar* result, double v, const char* fmt) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, fmt, v);
  var_write(result, buf, static_cast<uint32_t>(n));
}

// H followed by the encoding's bytes in memory order, two uppercase digits each.
template <class T>
void to_hex(QVVar* args, QVVar* result) {
  T x;
  if (!arg1(args, result, &x)) return;
  static const char digits[] = "0123456789ABCDEF";
  uint8_t b[sizeof(T)];
  std::memcpy(b, &x, sizeof(T));
  char buf[2 * sizeof(T) + 1];
  buf[0] = 'H';
  for (size_t i = 0; i < sizeof(T); ++i) {
    buf[1 + 2 * i] = digits[b[i] >> 4];
    buf[2 + 2 * i] = digits[b[i] & 15];
  }
  var_write(result, buf, sizeof buf);
}

// Reads the H form (text after the H of exactly 2 * sizeof(T) hex digits);
// raises 71 otherwise.
template <class T>
T from_hex(const char* digits_text) {
  if (std::strlen(digits_text) != 2 * sizeof(T)) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  uint8_t b[sizeof(T)];
  for (size_t i = 0; i < 2 * sizeof(T); ++i) {
    char c = digits_text[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) qv_raise(ERR_ERROR, err::DATA_FORMAT);
    if (i % 2 == 0) b[i / 2] = static_cast<uint8_t>(v << 4);
    else b[i / 2] |= static_cast<uint8_t>(v);
  }
  T x;
  std::memcpy(&x, b, sizeof(T));
  return x;
}

// Decimal text to binary64 (str2r8), raising 71 for a text that is no
// number and 73 for one beyond binary64.
inline double text_to_real(const char* text, uint32_t len) {
  double v;
  int rc = str2r8(text, static_cast<int>(len), &v);
  if (rc == NUM_OVERFLOW) qv_raise(ERR_ERROR, err::DATA_LEN);
  if (rc != NUM_OK) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  return v;
}

// A value of type From into T (rounded to nearest).
template <class From, class T>
void conv(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  var_set<T>(dst, static_cast<T>(get<From>(s)));
}

// NUMERIC into T, nearest binary64 first (binary32: through the text form).
template <class T>
void num_to(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  const auto* a = static_cast<const uint8_t*>(var_bytes(s));
  int n = static_cast<int>(var_len(s));
  if constexpr (sizeof(T) == 8) var_set<double>(dst, numeric2r8(a, n));
  else var_set<float>(dst, numeric2r4(a, n));
}

// Floating wire form: text with `fmt` or the big-endian encoding.
template <class T>
void output(QVVar* cell, DBC* conn, const char* fmt) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v) || var_bytes(v) == nullptr) return send_absent(conn);
  T x = get<T>(v);
  if (conn->text_flag) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, fmt, static_cast<double>(x));
    return send_var_bytes(conn, buf, static_cast<uint32_t>(n));
  }
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  U u;
  std::memcpy(&u, &x, sizeof(T));
  uint8_t be[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) be[i] = static_cast<uint8_t>(u >> (8 * (sizeof(T) - 1 - i)));
  send_var_bytes(conn, be, sizeof(T));
}

}  // namespace realw
