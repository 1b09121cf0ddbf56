// The NUMERIC type: cell wrappers over the Decimal arithmetic and conversions,
// turning their result codes into errors, with the operator, function and
// aggregate tables the catalog registers. Aggregate states are raw bytes:
// SUM and MIN/MAX {Decimal[17], has-value}, AVG {Decimal[17], pad, int64 count}.
#include "types/numeric.h"

#include <cstring>
#include <iterator>

#include "server/err_no.h"
#include "server/error.h"
#include "types/decimal.h"
#include "types/integer.h"
#include "types/value_hash.h"
#include "types/wire.h"

using BinFn = int (*)(const uint8_t*, int, const uint8_t*, int, uint8_t*);

namespace {

// Arguments go through var_deref first, so presence tests and byte reads below work on the cell it
// returns, not on the argument slot.
inline const QVVar* arg(const QVVar* args, int i) { return var_deref(&args[i]); }
inline const uint8_t* nbytes(const QVVar* v) { return static_cast<const uint8_t*>(var_bytes(v)); }
inline int nlen(const QVVar* v) { return static_cast<int>(var_len(v)); }

// NUM_OK matches none of the tests and returns, so a caller can pass its code through without
// testing it first.
void raise_code(int rc) {
  if (rc == NUM_OVERFLOW) qv_raise(ERR_ERROR, err::DATA_LEN);
  if (rc == NUM_DIV_ZERO) qv_raise(ERR_ERROR, err::DIV_ZERO);
  if (rc == NUM_BAD_TEXT) qv_raise(ERR_ERROR, err::DATA_FORMAT);
}

// Binary arithmetic writes the (possibly meaningless) result before raising.
void bin_op(QVVar* args, QVVar* result, BinFn fn) {
  const QVVar* a = arg(args, 0);
  const QVVar* b = arg(args, 1);
  // One absent operand makes the result absent without calling fn, so absent / 0 gives an absent
  // result instead of a division error.
  if (!var_present(a) || !var_present(b)) {
    var_set_absent(result);
    return;
  }
  uint8_t r[DEC_MAX_LEN];
  int rc = fn(nbytes(a), nlen(a), nbytes(b), nlen(b), r);
  put_numeric(result, r);
  raise_code(rc);
}

// An operand held in the cell itself (up to 8 bytes: a magnitude below
// 2^56), unmarked and of a scale the arithmetic keeps: byte 0 and magnitude
// read from the cell's 8 data bytes. False for every other operand.
struct Short {
  // Magnitude without its scale: 12.5 is held as m = 125, s = 1.
  uint64_t m;
  int s;
  bool neg;
};

inline bool short_of(const QVVar* v, Short* out) {
  uint32_t n = nlen(v);
  // Bytes kept outside the cell cannot be read from data.bytes, and fewer than 2 bytes would leave
  // no magnitude behind byte 0.
  if ((v->len & VAR_OUTLINE) || n < 2 || n > VAR_INLINE_MAX) return false;
  uint64_t w;
  // All 8 bytes are loaded at once; on a little-endian machine byte 0 lands in the low bits of w
  // and the magnitude above it.
  memcpy(&w, v->data.bytes, 8);
  uint8_t b0 = static_cast<uint8_t>(w);
  if ((b0 & DEC_OVERFLOW) || (b0 & DEC_SCALE_MASK) > DEC_MAX_SCALE) return false;
  // Keeps the n - 1 magnitude bytes and masks whatever the cell holds behind them. For n = 3 the
  // mask is 0xFFFF, so bytes 2C 01 give 300. The largest n, 8, shifts by 56, so the shift count
  // stays below 64.
  out->m = (w >> 8) & ((uint64_t{1} << (8 * (n - 1))) - 1);
  out->s = b0 & DEC_SCALE_MASK;
  out->neg = (b0 & DEC_SIGN) != 0;
  return true;
}

// Writes a result trimmed, in the cell when it fits there.
void put_short(QVVar* result, bool neg, int scale, unsigned __int128 m) {
  uint8_t b0 = static_cast<uint8_t>((neg ? DEC_SIGN : 0) | scale);
  // A magnitude below 2^56 fits in 7 bytes behind byte 0. For m = 300, clzll gives 55, so bytes =
  // (64 - 55 + 7) / 8 = 2 and the cell gets length 3. Zero is given 1 byte by hand, because
  // clzll(0) is undefined.
  if ((m >> 56) == 0) {
    uint64_t lo = static_cast<uint64_t>(m);
    int bytes = lo ? (64 - __builtin_clzll(lo) + 7) / 8 : 1;
    uint64_t w = b0 | (lo << 8);
    // Eight bytes are copied even when fewer are reserved. The length here is at most 8, the
    // inline case, so the store stays within the cell's own 8 data bytes.
    memcpy(var_reserve(result, static_cast<uint32_t>(bytes + 1)), &w, 8);
    return;
  }
  uint8_t r[DEC_MAX_LEN];
  r[0] = b0;
  memcpy(r + 1, &m, 16);
  put_numeric(result, r);
}

// x + y (y's sign flipped for a subtraction) as the Decimal addition gives
// it, for short operands whose scales differ by at most 19: exact in 128 bits.
bool short_add(const QVVar* a, const QVVar* b, bool sub, QVVar* result) {
  Short x, y;
  if (!short_of(a, &x) || !short_of(b, &y)) return false;
  if (sub) y.neg = !y.neg;
  unsigned __int128 xm = x.m, ym = y.m;
  int s = x.s;
  if (x.s != y.s) {
    int d = x.s < y.s ? y.s - x.s : x.s - y.s;
    // 10^19 still fits in uint64_t, and a magnitude below 2^56 times it stays below 2^120, so
    // neither the scaling nor the sum can wrap 128 bits. A larger gap is left to the Decimal
    // routine.
    if (d > 19) return false;
    uint64_t p = 1;
    for (int i = 0; i < d; i++) p *= 10;
    // The operand of smaller scale is brought up to the larger one. For 1.5 + 2.25, x.m = 15 at
    // scale 1, so p = 10 and xm = 150; 150 + 225 = 375 is written at scale 2 as 3.75.
    if (x.s < y.s) {
      xm *= p;
      s = y.s;
    } else {
      ym *= p;
    }
  }
  // Equal signs add the magnitudes. Otherwise the smaller is taken from the larger, whose sign
  // wins, so the unsigned difference cannot drop below zero. Equal magnitudes fall to the last
  // branch and give a zero with y's sign.
  if (x.neg == y.neg) put_short(result, x.neg, s, xm + ym);
  else if (xm > ym) put_short(result, x.neg, s, xm - ym);
  else put_short(result, y.neg, s, ym - xm);
  return true;
}

// Multiplies short operands directly: two magnitudes below 2^56 give a product below 2^112. The
// scales add up, so 1.5 * 0.25 is 15 * 25 = 375 at scale 1 + 2 = 3. If that scale would pass
// DEC_MAX_SCALE, it returns false with the result unwritten and the caller turns to numeric_mul.
bool short_mul(const QVVar* a, const QVVar* b, QVVar* result) {
  Short x, y;
  if (!short_of(a, &x) || !short_of(b, &y) || x.s + y.s > DEC_MAX_SCALE) return false;
  put_short(result, x.neg != y.neg, x.s + y.s, static_cast<unsigned __int128>(x.m) * y.m);
  return true;
}

// Addition and subtraction: short operands added here, others by the
// Decimal routine.
void add_op(QVVar* args, QVVar* result, bool sub) {
  const QVVar* a = arg(args, 0);
  const QVVar* b = arg(args, 1);
  // short_add writes nothing when it returns false, so bin_op can start afresh; bin_op also deals
  // with the absent operands that skip this path.
  if (var_present(a) && var_present(b) && short_add(a, b, sub, result)) return;
  bin_op(args, result, sub ? numeric_sub : numeric_add);
}

// A copy of the operand with byte 0 changed by `edit`.
template <class Edit>
void copy_edit(QVVar* args, QVVar* result, Edit edit) {
  const QVVar* a = arg(args, 0);
  if (!var_present(a)) {
    var_set_absent(result);
    return;
  }
  // The edit is made on a local copy, so the operand's own bytes stay as they are. The length is
  // kept because byte 0 holds no part of the magnitude.
  uint8_t r[DEC_MAX_LEN];
  int n = nlen(a);
  memcpy(r, nbytes(a), n);
  r[0] = edit(r[0]);
  var_write(result, r, n);
}

using DropFn = int (*)(const uint8_t*, int, int, uint8_t*);

// Unlike bin_op, this raises before writing, so a failing call has not touched the result cell. k
// is the digit count for fn: 0 from drop0, the second argument from drop_k.
void drop_op(const QVVar* a, int k, QVVar* result, DropFn fn) {
  uint8_t r[DEC_MAX_LEN];
  int rc = fn(nbytes(a), nlen(a), k, r);
  if (rc != NUM_OK) raise_code(rc);
  put_numeric(result, r);
}

void drop0(QVVar* args, QVVar* result, DropFn fn) {
  const QVVar* a = arg(args, 0);
  if (!var_present(a)) {
    var_set_absent(result);
    return;
  }
  drop_op(a, 0, result, fn);
}

// An absent digit count makes the result absent, just as an absent number does. The count is read
// as a 4-byte integer, in line with the INTEGER argument in A_NI.
void drop_k(QVVar* args, QVVar* result, DropFn fn) {
  const QVVar* a = arg(args, 0);
  const QVVar* k = arg(args, 1);
  if (!var_present(a) || !var_present(k)) {
    var_set_absent(result);
    return;
  }
  drop_op(a, k->data.i4, result, fn);
}

// Text into NUMERIC; empty or absent text gives an absent result.
void text_to_numeric(const QVVar* s, int param, QVVar* result) {
  if (!var_present(s) || var_len(s) == 0) {
    var_set_absent(result);
    return;
  }
  uint8_t r[DEC_MAX_LEN];
  // Malformed or oversized text raises here, before the result cell is written.
  raise_code(str2numeric(static_cast<const char*>(var_bytes(s)), nlen(s), r, param));
  put_numeric(result, r);
}

// ---- aggregate states
constexpr int HAS = 17;       // has-value byte of SUM, MIN, MAX
// Lies beyond the 17 bytes of the sum, on a multiple of 8.
constexpr int COUNT_AT = 24;  // int64 count of AVG

uint8_t* st(void* state) { return static_cast<uint8_t*>(state); }

// The state is raw bytes, so the count is moved by memcpy rather than through an int64_t pointer,
// which would need an aligned address.
int64_t avg_count(const void* state) {
  int64_t n;
  memcpy(&n, static_cast<const uint8_t*>(state) + COUNT_AT, 8);
  return n;
}
void set_avg_count(void* state, int64_t n) { memcpy(st(state) + COUNT_AT, &n, 8); }

// sum += value (17-byte sum), raising 73 on overflow.
void add_into(uint8_t* sum, const uint8_t* v, int len) {
  // The new sum is built in tmp so that numeric_add does not write over its own input and an
  // overflow raises with the old sum intact.
  uint8_t tmp[DEC_MAX_LEN];
  if (numeric_add(sum, DEC_MAX_LEN, v, len, tmp) == NUM_OVERFLOW) qv_raise(ERR_ERROR, err::DATA_LEN);
  memcpy(sum, tmp, DEC_MAX_LEN);
}

// sum += a present cell: a short value of the sum's sign and scale added in
// place, others through add_into.
void add_cell_into(uint8_t* sum, const QVVar* v) {
  Short x;
  // Adding magnitudes alone is right only if byte 0 of the sum is unmarked and its scale and sign
  // equal the value's. For example, 1.25 onto a sum of 3.50 is 350 + 125 = 475 at scale 2.
  if (short_of(v, &x) && (sum[0] & ~DEC_SCALE_MASK & ~DEC_SIGN) == 0 && (sum[0] & DEC_SCALE_MASK) == x.s &&
      ((sum[0] & DEC_SIGN) != 0) == x.neg) {
    unsigned __int128 m;
    memcpy(&m, sum + 1, 16);
    unsigned __int128 t = m + x.m;
    // x.m is below 2^56, so a sum that wrapped past 2^128 shows as t < m. The state is still
    // unchanged at that point, and add_into takes over.
    if (t >= m) {
      memcpy(sum + 1, &t, 16);
      return;
    }
  }
  add_into(sum, nbytes(v), nlen(v));
}

void extreme(void* state, QVVar* cell, int replace_when) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return;
  uint8_t* s = st(state);
  int len = nlen(v);
  if (s[HAS] == 0 || numeric_cmp(s, DEC_MAX_LEN, nbytes(v), len) == replace_when) {
    // s[HAS] holds the stored value's byte length. Clearing that many bytes leaves zeros behind a
    // shorter newcomer, and the comparison above relies on them because it reads the full 17
    // bytes. Without this, 5 replacing 70000 (3 magnitude bytes) would keep the old high bytes.
    memset(s, 0, s[HAS]);
    memcpy(s, nbytes(v), len);
    s[HAS] = static_cast<uint8_t>(len);
  }
}

// Folds another partial state into this one. An empty other state changes nothing; an empty own
// state takes over the other with its length byte, HAS + 1 = 18 bytes in all.
void extreme_merge(void* state, void* other, int replace_when) {
  uint8_t* s = st(state);
  uint8_t* o = st(other);
  if (o[HAS] == 0) return;
  if (s[HAS] == 0 || numeric_cmp(s, DEC_MAX_LEN, o, DEC_MAX_LEN) == replace_when) {
    memset(s, 0, DEC_MAX_LEN);
    memcpy(s, o, HAS + 1);
  }
}

// Shared by SUM, MIN and MAX. A zero byte at HAS means that no present value was seen, and the
// result is then absent, not 0.
void extreme_result(void* state, QVVar* out) {
  if (st(state)[HAS] == 0)
    var_set_absent(out);
  else
    put_numeric(out, st(state));
}

}  // namespace

void put_numeric(QVVar* result, const uint8_t* r) { var_write(result, r, numeric_trim_len(r)); }

// ---- operators
void numeric_add_n(QVVar* args, QVVar* result) { add_op(args, result, false); }
void numeric_sub_n(QVVar* args, QVVar* result) { add_op(args, result, true); }
void numeric_mul_n(QVVar* args, QVVar* result) {
  const QVVar* a = arg(args, 0);
  const QVVar* b = arg(args, 1);
  if (var_present(a) && var_present(b) && short_mul(a, b, result)) return;
  bin_op(args, result, numeric_mul);
}
void numeric_div_n(QVVar* args, QVVar* result) { bin_op(args, result, numeric_div); }
void numeric_mod_n(QVVar* args, QVVar* result) { bin_op(args, result, numeric_mod); }
void numeric_sadd(QVVar* args, QVVar* result) {
  copy_edit(args, result, [](uint8_t b) { return b; });
}
// The negation of zero is a zero with the sign bit set; it counts as zero.
void numeric_ssub(QVVar* args, QVVar* result) {
  copy_edit(args, result, [](uint8_t b) { return static_cast<uint8_t>(b ^ DEC_SIGN); });
}
// The six operators share numeric_cmp and differ in the CMP_ code. The same pairs stand again in
// register_numeric_cmp_forms, and the two places must stay in step.
void numeric_e_cmp_n(QVVar* args, QVVar* result) { cmp_op_result(args, result, numeric_cmp, CMP_EQ); }
void numeric_ne_cmp_n(QVVar* args, QVVar* result) { cmp_op_result(args, result, numeric_cmp, CMP_NE); }
void numeric_l_cmp_n(QVVar* args, QVVar* result) { cmp_op_result(args, result, numeric_cmp, CMP_LT); }
void numeric_g_cmp_n(QVVar* args, QVVar* result) { cmp_op_result(args, result, numeric_cmp, CMP_GT); }
void numeric_le_cmp_n(QVVar* args, QVVar* result) { cmp_op_result(args, result, numeric_cmp, CMP_LE); }
void numeric_ge_cmp_n(QVVar* args, QVVar* result) { cmp_op_result(args, result, numeric_cmp, CMP_GE); }

// ---- functions
void numeric_to_str(QVVar* args, QVVar* result) {
  const QVVar* a = arg(args, 0);
  if (!var_present(a)) {
    var_set_absent(result);
    return;
  }
  // numeric2str drops trailing fraction zeros, so 1.50 becomes 1.5; the length it returns leaves
  // out the terminator.
  char buf[72];
  int n = numeric2str(nbytes(a), nlen(a), buf);
  var_write(result, buf, n);
}
// Clearing the bit also turns a zero that carries a sign into a plain zero.
void numeric_abs(QVVar* args, QVVar* result) {
  copy_edit(args, result, [](uint8_t b) { return static_cast<uint8_t>(b & ~DEC_SIGN); });
}
void numeric_sign(QVVar* args, QVVar* result) {
  const QVVar* a = arg(args, 0);
  if (!var_present(a)) {
    var_set_absent(result);
    return;
  }
  const uint8_t* b = nbytes(a);
  int32_t s = 0;
  // The sign bit alone does not decide, since a zero may carry it. Without a nonzero magnitude
  // byte the answer stays 0.
  for (int i = 1; i < nlen(a); i++)
    if (b[i]) s = (b[0] & DEC_SIGN) ? -1 : 1;
  var_set<int32_t>(result, s);
}
void numeric_ceiling(QVVar* args, QVVar* result) { drop0(args, result, numeric_ceil); }
void numeric_floor(QVVar* args, QVVar* result) { drop0(args, result, numeric_floor); }
void numeri_round(QVVar* args, QVVar* result) { drop0(args, result, numeric_round); }
void numeri_trunc(QVVar* args, QVVar* result) { drop0(args, result, numeric_trunc); }
void numeri_round1(QVVar* args, QVVar* result) { drop_k(args, result, numeric_round); }
void numeri_trunc1(QVVar* args, QVVar* result) { drop_k(args, result, numeric_trunc); }
void num_to_number(QVVar* args, QVVar* result) {
  const QVVar* a = arg(args, 0);
  if (!var_present(a))
    var_set_absent(result);
  else
    var_write(result, nbytes(a), var_len(a));
}
// -1 means that no declared type narrows the number, so the text 1.50 keeps scale 2.
void str_to_number(QVVar* args, QVVar* result) { text_to_numeric(arg(args, 0), -1, result); }
// The two digits in these names are the two flags handed to between_op, in the same order, and
// they end the matching rows in register_numeric_cmp_forms.
void num_between00(QVVar* args, QVVar* result) { between_op(args, result, numeric_cmp, false, false); }
void num_between01(QVVar* args, QVVar* result) { between_op(args, result, numeric_cmp, false, true); }
void num_between10(QVVar* args, QVVar* result) { between_op(args, result, numeric_cmp, true, false); }
void num_between11(QVVar* args, QVVar* result) { between_op(args, result, numeric_cmp, true, true); }

namespace {
// Describes the comparison functions above as data: routine, code and flags. A row that disagreed
// with its function would stand for a different comparison from the one the function makes.
void register_numeric_cmp_forms() {
  static const CmpForm forms[] = {
      {numeric_e_cmp_n, numeric_cmp, CMP_EQ, false, false, false},
      {numeric_ne_cmp_n, numeric_cmp, CMP_NE, false, false, false},
      {numeric_l_cmp_n, numeric_cmp, CMP_LT, false, false, false},
      {numeric_g_cmp_n, numeric_cmp, CMP_GT, false, false, false},
      {numeric_le_cmp_n, numeric_cmp, CMP_LE, false, false, false},
      {numeric_ge_cmp_n, numeric_cmp, CMP_GE, false, false, false},
      {num_between00, numeric_cmp, CMP_EQ, true, false, false},
      {num_between01, numeric_cmp, CMP_EQ, true, false, true},
      {num_between10, numeric_cmp, CMP_EQ, true, true, false},
      {num_between11, numeric_cmp, CMP_EQ, true, true, true},
  };
  register_cmp_forms(forms, static_cast<int>(std::size(forms)));
}
}  // namespace

// ---- aggregates; a zeroed state is the start state of every one
void numeric_sum_ini(void*) {}
void numeric_avg_ini(void*) {}
void numeric_max_ini(void*) {}
void numeric_min_ini(void*) {}
void numeric_max_final(void*) {}
void numeric_min_final(void*) {}
void numeric_max_result(void* state, QVVar* out) { extreme_result(state, out); }
void numeric_min_result(void* state, QVVar* out) { extreme_result(state, out); }

// The first present value is copied in, which relies on the rest of the zeroed state being zero;
// later ones are added. Absent cells are skipped, so a SUM over absent values alone stays empty.
void numeric_sum(void* state, QVVar* cell) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return;
  uint8_t* s = st(state);
  if (s[HAS] == 0) {
    memcpy(s, nbytes(v), nlen(v));
    // From here on the byte serves as a flag: later additions may lengthen the sum without
    // updating it.
    s[HAS] = static_cast<uint8_t>(nlen(v));
  } else {
    add_cell_into(s, v);
  }
}
void numeric_sum_final(void* state) {
  uint8_t* s = st(state);
  // A NUMERIC has at least 2 bytes, so the length less one is at least 1 and the flag stays set.
  if (s[HAS]) s[HAS] = static_cast<uint8_t>(numeric_trim_len(s) - 1);
}
// Two filled states are added at the full 17 bytes, with the own flag already set. An empty own
// state gets its flag with the copied bytes.
void numeric_sum_merge(void* state, void* other) {
  uint8_t* s = st(state);
  uint8_t* o = st(other);
  if (o[HAS] == 0) return;
  if (s[HAS] == 0)
    memcpy(s, o, HAS + 1);
  else
    add_into(s, o, DEC_MAX_LEN);
}
void numeric_sum_result(void* state, QVVar* out) { extreme_result(state, out); }

void numeric_avg(void* state, QVVar* cell) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return;
  int64_t n = avg_count(state);
  // AVG has no flag byte: a count of 0 marks the empty state. The count rises after the addition,
  // so a value that raises is not counted.
  if (n == 0)
    memcpy(st(state), nbytes(v), nlen(v));
  else
    add_cell_into(st(state), v);
  set_avg_count(state, n + 1);
}
// Joins sums and counts separately, so it has to run before numeric_avg_final on either state. Sum
// 10, count 4 and sum 2, count 2 give 12 and 6, an average of 2; the mean of the averages 2.5 and
// 1 would be 1.75.
void numeric_avg_merge(void* state, void* other) {
  int64_t on = avg_count(other);
  if (on == 0) return;
  int64_t n = avg_count(state);
  if (n == 0)
    memcpy(st(state), st(other), DEC_MAX_LEN);
  else
    add_into(st(state), st(other), DEC_MAX_LEN);
  set_avg_count(state, n + on);
}
// Replaces the sum by sum / count and leaves the count for numeric_avg_result. It must run once
// per state, since a second run would divide again. An empty state is left alone, which avoids
// dividing by zero.
void numeric_avg_final(void* state) {
  int64_t n = avg_count(state);
  if (n == 0) return;
  uint8_t cnt[DEC_MAX_LEN], avg[DEC_MAX_LEN];
  i82numeric(n, cnt, -1);
  raise_code(numeric_div(st(state), DEC_MAX_LEN, cnt, DEC_MAX_LEN, avg));
  memcpy(st(state), avg, DEC_MAX_LEN);
}
void numeric_avg_result(void* state, QVVar* out) {
  if (avg_count(state) < 1)
    var_set_absent(out);
  else
    put_numeric(out, st(state));
}

void numeric_max(void* state, QVVar* cell) { extreme(state, cell, -1); }
void numeric_min(void* state, QVVar* cell) { extreme(state, cell, 1); }
void numeric_max_merge(void* state, void* other) { extreme_merge(state, other, -1); }
void numeric_min_merge(void* state, void* other) { extreme_merge(state, other, 1); }

// ---- conversions into NUMERIC
namespace {
// Common frame of the number conversions: an absent source gives an absent result, and a failing
// code raises before dst is written.
template <class Conv>
void convert(QVVar* src, QVVar* dst, Conv conv) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  uint8_t r[DEC_MAX_LEN];
  raise_code(conv(s, r));
  put_numeric(dst, r);
}
}  // namespace

// The member of data read in these conversions must match the source type's width, as nothing here
// checks it.
void i1_to_num(QVVar* src, int param, QVVar* dst) {
  convert(src, dst, [&](const QVVar* s, uint8_t* r) { return i12numeric(s->data.i1, r, param); });
}
void i2_to_num(QVVar* src, int param, QVVar* dst) {
  convert(src, dst, [&](const QVVar* s, uint8_t* r) { return i22numeric(s->data.i2, r, param); });
}
void i4_to_num(QVVar* src, int param, QVVar* dst) {
  convert(src, dst, [&](const QVVar* s, uint8_t* r) { return i42numeric(s->data.i4, r, param); });
}
void i8_to_num(QVVar* src, int param, QVVar* dst) {
  convert(src, dst, [&](const QVVar* s, uint8_t* r) { return i82numeric(s->data.i8, r, param); });
}
void r4_to_num(QVVar* src, int param, QVVar* dst) {
  // When param names no scale, the floating-point conversions use their own: 6 fraction digits
  // here and 9 in r8_to_num, with the rest cut off.
  convert(src, dst, [&](const QVVar* s, uint8_t* r) { return r42numeric(s->data.r4, r, param); });
}
void r8_to_num(QVVar* src, int param, QVVar* dst) {
  convert(src, dst, [&](const QVVar* s, uint8_t* r) { return r82numeric(s->data.r8, r, param); });
}
void str_to_n(QVVar* src, int param, QVVar* dst) { text_to_numeric(var_deref(src), param, dst); }
void num_to_n(QVVar* src, int param, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  uint8_t r[DEC_MAX_LEN];
  // Refits the value to param. On failure dst is made absent before the raise, whereas convert
  // leaves it unwritten.
  if (numeric_adj_scale(nbytes(s), nlen(s), param, r) != NUM_OK) {
    var_set_absent(dst);
    qv_raise(ERR_ERROR, err::DATA_LEN);
  }
  put_numeric(dst, r);
}

// ---- descriptor, output, range comparators
void numeric_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  char buf[72];
  int n = numeric2str(nbytes(v), nlen(v), buf);
  send_var_bytes(conn, buf, static_cast<uint32_t>(n));
}

int numeric_hash(int seed, const void* a, int alen) {
  uint8_t canon[DEC_MAX_LEN];
  // Equal values can differ in scale and length, so the stored bytes cannot be hashed directly.
  // The canonical form is hashed at the full 17 bytes, which keeps alen out of the result.
  numeric_canonical(static_cast<const uint8_t*>(a), alen, canon);
  return tag_hash(seed, canon, DEC_MAX_LEN);
}

namespace {
void register_numeric_cmp_forms();
}  // namespace

TType* make_type_numeric() {
  register_numeric_cmp_forms();
  TType* t = make_builtin_type(TYPE_NUMERIC, "NUMERIC", 9, numeric_cmp, numeric_output);
  // This routine must agree with numeric_cmp on which values are equal.
  t->hash = numeric_hash;
  return t;
}


// Compares in Decimal rather than in integers, so the fraction counts: 3.5 against 3 gives 1. With
// param -1 there is no declared precision to exceed, and the code of i82numeric is not looked at.
int w_numeric_cmp_int_op(const void* a, int alen, const void* p, int width) {
  if (!a) return p ? 1 : 0;
  if (!p) return -1;
  uint8_t conv[DEC_MAX_LEN];
  i82numeric(int_of_width(p, width), conv, -1);
  return numeric_cmp(a, alen, conv, DEC_MAX_LEN);
}

// Swapping the sides only changes the sign. This covers the absent cases too, since their results
// 1, -1 and 0 mirror each other.
int w_int_cmp_numeric_op(const void* p, int width, const void* a, int alen) {
  return -w_numeric_cmp_int_op(a, alen, p, width);
}

// The floating value becomes a Decimal at the default scale, 6 digits for 4 bytes and 9 for 8
// bytes, and is cut there. DOUBLE 0.1 is stored slightly above 0.1, turns into 0.100000000 and so
// equals NUMERIC 0.1.
int w_numeric_cmp_r_op(const void* a, int alen, const void* p, int width) {
  if (!a) return p ? 1 : 0;
  if (!p) return -1;
  uint8_t conv[DEC_MAX_LEN];
  double x;
  int rc;
  if (width == 4) {
    float f;
    memcpy(&f, p, 4);
    // x is kept because the failure branch needs the sign of the original value, which conv does
    // not hold after a failed conversion.
    x = f;
    rc = r42numeric(f, conv, -1);
  } else {
    memcpy(&x, p, 8);
    rc = r82numeric(x, conv, -1);
  }
  // Beyond every NUMERIC: infinities and values of 2^128 or more; NaN counts
  // as greater, like an absent value.
  if (rc != NUM_OK) return x < 0 ? 1 : -1;
  return numeric_cmp(a, alen, conv, DEC_MAX_LEN);
}

int w_r_cmp_numeric_op(const void* p, int width, const void* a, int alen) {
  return -w_numeric_cmp_r_op(a, alen, p, width);
}

// ---- entry tables
namespace {
// Argument lists linked from first to last, with shared tails: A_NNN is a NUMERIC followed by
// A_NN.
const MethodArg A_N{"NUMERIC", nullptr};
const MethodArg A_NN{"NUMERIC", &A_N};
const MethodArg A_NNN{"NUMERIC", &A_NN};
const MethodArg A_I{"INTEGER", nullptr};
const MethodArg A_NI{"NUMERIC", &A_I};
const MethodArg A_C{"CHAR", nullptr};
const MethodArg A_NC{"NUMERIC", &A_C};
const MethodArg A_CC{"CHAR", &A_C};
}  // namespace

#define NUM_BIN(sym, fn) {sym, "NUMERIC", "NUMERIC", "NUMERIC", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
// The empty left type separates unary + and - from the binary rows with the same symbol.
#define NUM_PRE(sym, fn) {sym, "", "NUMERIC", "NUMERIC", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
// comm and neg are positions in num_ops: the operator for swapped operands and the one with the
// opposite answer. "<" is row 9, with ">" at 10 and ">=" at 12. Inserting a row ahead of them
// shifts these numbers.
#define NUM_CMP(sym, fn, comm, neg) \
  {sym, "NUMERIC", "NUMERIC", "BOOLEAN", nullptr, nullptr, nullptr, &num_ops[comm], &num_ops[neg], fn, 0}

Operator num_ops[] = {
    NUM_BIN("+", numeric_add_n),
    NUM_BIN("-", numeric_sub_n),
    NUM_BIN("*", numeric_mul_n),
    NUM_BIN("/", numeric_div_n),
    NUM_BIN("%", numeric_mod_n),
    NUM_PRE("+", numeric_sadd),
    NUM_PRE("-", numeric_ssub),
    NUM_CMP("=", numeric_e_cmp_n, 7, 8),
    NUM_CMP("<>", numeric_ne_cmp_n, 8, 7),
    NUM_CMP("<", numeric_l_cmp_n, 10, 12),
    NUM_CMP(">", numeric_g_cmp_n, 9, 11),
    NUM_CMP("<=", numeric_le_cmp_n, 12, 10),
    NUM_CMP(">=", numeric_ge_cmp_n, 11, 9),
};
const int num_op_count = sizeof num_ops / sizeof num_ops[0];

// Rows of one name differ in argument count or types, and several names share a routine: TO_CHAR,
// STROF and TO_NCHAR use numeric_to_str, and MOD uses the routine of the % operator.
Method num_mthds[] = {
    {"TO_CHAR", "CHAR", 1, &A_N, numeric_to_str, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 2, &A_NC, numeric_to_str2, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &A_N, numeric_to_str, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &A_N, numeric_to_str, 0, MCTX_PURE},
    {"MOD", "NUMERIC", 2, &A_NN, numeric_mod_n, 0, MCTX_PURE},
    {"ABS", "NUMERIC", 1, &A_N, numeric_abs, 0, MCTX_PURE},
    {"CEILING", "NUMERIC", 1, &A_N, numeric_ceiling, 0, MCTX_PURE},
    {"CEIL", "NUMERIC", 1, &A_N, numeric_ceiling, 0, MCTX_PURE},
    {"FLOOR", "NUMERIC", 1, &A_N, numeric_floor, 0, MCTX_PURE},
    {"SIGN", "INTEGER", 1, &A_N, numeric_sign, 0, MCTX_PURE},
    {"ROUND", "NUMERIC", 2, &A_NI, numeri_round1, 0, MCTX_PURE},
    {"ROUND", "NUMERIC", 1, &A_N, numeri_round, 0, MCTX_PURE},
    {"TRUNC", "NUMERIC", 1, &A_N, numeri_trunc, 0, MCTX_PURE},
    // Registered, so that TRUNC with digits stays exact: through DOUBLE,
    // TRUNC(4.35, 2) gave 4.34.
    {"TRUNC", "NUMERIC", 2, &A_NI, numeri_trunc1, 0, MCTX_PURE},
    {"TO_NUMBER", "NUMERIC", 1, &A_N, num_to_number, 0, MCTX_PURE},
    {"TO_NUMBER", "NUMERIC", 1, &A_C, str_to_number, 0, MCTX_PURE},
    {"TO_NUMBER", "NUMERIC", 2, &A_CC, str_to_number2, 0, MCTX_PURE},
    {"BETWEEN00", "BOOLEAN", 3, &A_NNN, num_between00, 0, MCTX_PURE},
    {"BETWEEN01", "BOOLEAN", 3, &A_NNN, num_between01, 0, MCTX_PURE},
    {"BETWEEN10", "BOOLEAN", 3, &A_NNN, num_between10, 0, MCTX_PURE},
    {"BETWEEN11", "BOOLEAN", 3, &A_NNN, num_between11, 0, MCTX_PURE},
};
const int num_mthd_count = sizeof num_mthds / sizeof num_mthds[0];

// The state sizes follow the layout: 18 is the 17 Decimal bytes plus the byte at HAS, and 32 is
// COUNT_AT plus an 8-byte count.
Aggre num_aggrs[] = {
    {"SUM", "NUMERIC", "NUMERIC", numeric_sum_ini, numeric_sum, numeric_sum_final, nullptr,
     numeric_sum_merge, numeric_sum_result, 18, 0},
    {"AVG", "NUMERIC", "NUMERIC", numeric_avg_ini, numeric_avg, numeric_avg_final, nullptr,
     numeric_avg_merge, numeric_avg_result, 32, 0},
    {"MAX", "NUMERIC", "NUMERIC", numeric_max_ini, numeric_max, numeric_max_final, nullptr,
     numeric_max_merge, numeric_max_result, 18, 0},
    {"MIN", "NUMERIC", "NUMERIC", numeric_min_ini, numeric_min, numeric_min_final, nullptr,
     numeric_min_merge, numeric_min_result, 18, 0},
};
const int num_aggr_count = sizeof num_aggrs / sizeof num_aggrs[0];
