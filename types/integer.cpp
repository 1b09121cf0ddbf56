// The INTEGER type: 32-bit operators whose + and * widen to BIGINT and whose
// / gives DOUBLE, bit and session functions, MIN/MAX (and the unregistered
// COUNT) aggregates, conversions into INTEGER and the two wire forms.
// Aggregate states: MIN/MAX {int32 value, uint8 has-value}; COUNT int64.
#include "types/integer.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "types/auth_check.h"
#include "types/int_width.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "types/decimal.h"
#include "types/int_width.h"
#include "types/seq_value.h"
#include "types/wire.h"

// Implements 32-bit integers as cell routines plus the tables that publish them. Operands are
// first dereferenced and tested for presence, then passed as plain values to a small function
// through the unary, binary or convert helpers, which store its result. The comparison operators
// and the BETWEEN functions rest on int_cmp, and making the type descriptor also registers them as
// comparison forms. MIN and MAX share one state layout, so accumulating and merging go through the
// same update. Privilege and sequence functions depend on hook tables whose defaults, set here,
// answer false.
AuthChecks g_auth_checks = {
    .check_auth = [](int, int, int, int, int, signed char, int) { return false; },
    .check_any_auth = [](int, int, int, int, int, signed char) { return false; },
    .role_member = [](int, int, int) { return false; },
};

// With these defaults NEXTVAL and CURRVAL give an absent value, since a false return means that no
// value was stored in the reference argument.
SeqValueHooks g_seq_values = {
    .next = [](int32_t, int32_t, int64_t&) { return false; },
    .curr = [](int32_t, int32_t, int64_t&) { return false; },
};

namespace {

inline const QVVar* arg(const QVVar* args, int i) { return var_deref(&args[i]); }
// Callers use this before i4, which reads the value without testing presence.
inline bool present2(const QVVar* args) {
  return var_present(arg(args, 0)) && var_present(arg(args, 1));
}
// Reads the inline value of the dereferenced cell. The caller must have established that the
// argument is present.
inline int32_t i4(const QVVar* args, int i) { return arg(args, i)->data.i4; }

// A unary INTEGER -> INTEGER function.
template <class F>
void unary(QVVar* args, QVVar* result, F f) {
  // f runs only for a present argument, so the functions passed in never have to consider absence.
  if (!var_present(arg(args, 0))) {
    var_set_absent(result);
    return;
  }
  var_set<int32_t>(result, f(i4(args, 0)));
}

// A binary INTEGER, INTEGER -> T function.
template <class T, class F>
void binary(QVVar* args, QVVar* result, F f) {
  if (!present2(args)) {
    var_set_absent(result);
    return;
  }
  // f is evaluated before var_set is entered, so an error raised inside it leaves the result cell
  // unwritten. The operands arrive as int32 and widen only if f's parameters are wider, which is
  // how + and * get 64-bit arithmetic.
  var_set<T>(result, f(i4(args, 0), i4(args, 1)));
}

// Subtracts in unsigned arithmetic because signed overflow is undefined. 0 - (-2147483648) wraps
// back to -2147483648, and int_abs relies on that negative outcome to detect the overflow.
int32_t wrap_sub(int32_t x, int32_t y) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(y));
}

// x - y in 32 bits; a difference that does not fit raises 73.
int32_t checked_sub(int32_t x, int32_t y) {
  int32_t r;
  // The builtin reports whether the exact difference fits in r. For example, -2147483648 - 1
  // raises, while -2147483647 - 1 is accepted.
  if (__builtin_sub_overflow(x, y, &r)) qv_raise(ERR_ERROR, err::DATA_LEN);
  return r;
}

int32_t checked_mod(int32_t x, int32_t y) {
  if (y == 0) qv_raise(ERR_ERROR, err::DIV_ZERO);
  // Any value modulo -1 is 0. The case is split off because -2147483648 % -1 overflows in the
  // implied division and can trap. Otherwise the sign follows the dividend: -7 % 3 gives -1.
  return y == -1 ? 0 : x % y;
}

// The bit number is taken modulo 32, which keeps the shift defined for any n: 33 selects bit 1 and
// -1 selects bit 31. The unsigned 1 lets bit 31 be formed without touching a sign bit.
uint32_t bit_of(int32_t n) { return 1u << (static_cast<uint32_t>(n) & 31); }


// The session's database and current user for privilege checks.
void session_ids(int* db, int* user) {
  // Without a current session both ids come out as 0, so the callers still run their check instead
  // of dereferencing null.
  Thd* thd = curr_thd();
  *db = thd ? thd->db_id : 0;
  *user = thd ? thd->user_id : 0;
}

// ---- aggregates
constexpr int HAS = 4;

// Copies the bytes out, so the state needs no particular alignment. The value means something only
// when the byte at HAS is set.
int32_t state_value(const void* state) {
  int32_t v;
  memcpy(&v, state, 4);
  return v;
}

// Shared by accumulation and merging, for both MIN and MAX. Ties keep the value already held.
void keep_extreme(void* state, int32_t v, bool want_smaller) {
  uint8_t* s = static_cast<uint8_t*>(state);
  int32_t cur = state_value(state);
  // The flag is tested first because the zero in a fresh state is not a real value. Without it,
  // MAX over -5 and -3 would keep 0 instead of -3.
  if (!s[HAS] || (want_smaller ? v < cur : v > cur)) {
    memcpy(s, &v, 4);
    s[HAS] = 1;
  }
}

// A state that never saw a present value yields an absent result, not 0.
void extreme_result(void* state, QVVar* out) {
  if (!static_cast<uint8_t*>(state)[HAS])
    var_set_absent(out);
  else
    var_set<int32_t>(out, state_value(state));
}

template <class Conv>
void convert(QVVar* src, QVVar* dst, Conv conv) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  // conv sees only present sources and may raise. It runs before the store, so a failed conversion
  // leaves dst without a new value.
  var_set<int32_t>(dst, conv(s));
}

int32_t from_double(double x) {
  // NaN has to be caught here: both range comparisons below are false for it, and casting NaN to
  // an integer is undefined.
  if (std::isnan(x)) return 0;
  // The range is tested before truncation, so 2147483647.5 raises although its integral part would
  // fit. Values that pass are cut toward zero: -2.9 becomes -2.
  if (x > 2147483647.0 || x < -2147483648.0) qv_raise(ERR_ERROR, err::DATA_LEN);
  return static_cast<int32_t>(x);
}

}  // namespace

// Sign-extends a 1, 2 or 4-byte integer to 64 bits. Every other width is read as 8 bytes, so p
// must have that many behind it.
int64_t int_of_width(const void* p, int width) {
  switch (width) {
    case 1: return *static_cast<const int8_t*>(p);
    case 2: { int16_t v; memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; memcpy(&v, p, 4); return v; }
    default: { int64_t v; memcpy(&v, p, 8); return v; }
  }
}

// ---- descriptor routines
int int_cmp(const void* a, int, const void* b, int) {
  int order;
  // When either pointer is null, cmp_nulls has already decided the order, and the copies below
  // must not run.
  if (cmp_nulls(a, b, &order)) return order;
  int32_t x, y;
  memcpy(&x, a, 4);
  memcpy(&y, b, 4);
  // Compares instead of returning x - y, which could overflow for operands of opposite sign, such
  // as -2147483648 and 1.
  return x < y ? -1 : x > y ? 1 : 0;
}

// Compares integers of different widths. Unlike int_cmp it uses the lengths, widening both sides
// to 64 bits first, so a 2-byte -1 equals an 8-byte -1.
int w_int_cmp_int_op(const void* a, int alen, const void* b, int blen) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  int64_t x = int_of_width(a, alen), y = int_of_width(b, blen);
  return x < y ? -1 : x > y ? 1 : 0;
}

void int_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  // The connection's flag picks the form: decimal digits, or four bytes with the most significant
  // first.
  if (conn->text_flag) {
    char buf[24];
    send_var_bytes(conn, buf, static_cast<uint32_t>(intw::int_text(v->data.i4, buf)));
    return;
  }
  // Shifting the unsigned image gives the same bytes on any host order: 258 is sent as 0, 0, 1, 2.
  uint32_t u = static_cast<uint32_t>(v->data.i4);
  uint8_t be[4] = {static_cast<uint8_t>(u >> 24), static_cast<uint8_t>(u >> 16),
                   static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)};
  send_var_bytes(conn, be, 4);
}

namespace {
// Declared early because the descriptor maker calls it, while its table needs the operator and
// BETWEEN routines further down.
void register_int_cmp_forms();
}  // namespace

TType* make_type_integer() {
  register_int_cmp_forms();
  return make_builtin_type(TYPE_INTEGER, "INTEGER", 4, int_cmp, int_output);
}

// Compares at most n bytes, folding only ASCII letters, and returns -1, 0 or 1. A string that ends
// first sorts first. With n = 0 the loop never runs and the strings count as equal, which chk_auth
// relies on for an empty keyword.
int astrnicmp(const char* s, const char* t, int n) {
  for (int i = 0; i < n; i++) {
    unsigned char a = static_cast<unsigned char>(s[i]);
    unsigned char b = static_cast<unsigned char>(t[i]);
    if (!a && !b) return 0;
    if (!b) return 1;
    if (!a) return -1;
    if (a >= 'a' && a <= 'z') a -= 32;
    if (b >= 'a' && b <= 'z') b -= 32;
    if (a != b) return a > b ? 1 : -1;
  }
  return 0;
}

// ---- operators
void int_e_cmp_i(QVVar* args, QVVar* result) { cmp_op_result(args, result, int_cmp, CMP_EQ); }
void int_ne_cmp_i(QVVar* args, QVVar* result) { cmp_op_result(args, result, int_cmp, CMP_NE); }
void int_l_cmp_i(QVVar* args, QVVar* result) { cmp_op_result(args, result, int_cmp, CMP_LT); }
void int_g_cmp_i(QVVar* args, QVVar* result) { cmp_op_result(args, result, int_cmp, CMP_GT); }
void int_le_cmp_i(QVVar* args, QVVar* result) { cmp_op_result(args, result, int_cmp, CMP_LE); }
void int_ge_cmp_i(QVVar* args, QVVar* result) { cmp_op_result(args, result, int_cmp, CMP_GE); }
void int_add_i(QVVar* args, QVVar* result) {
  // The lambda's int64 parameters widen the operands before the addition, so 2147483647 + 1 gives
  // 2147483648.
  binary<int64_t>(args, result, [](int64_t x, int64_t y) { return x + y; });
}
void int_sub_i(QVVar* args, QVVar* result) { binary<int32_t>(args, result, checked_sub); }
void int_mul_i(QVVar* args, QVVar* result) {
  // The product of two 32-bit values always fits in 64 bits; the largest, (-2147483648) squared,
  // is 2^62.
  binary<int64_t>(args, result, [](int64_t x, int64_t y) { return x * y; });
}
void int_div_i(QVVar* args, QVVar* result) {
  // Dividing as doubles keeps the fraction, 7 / 2 giving 3.5, and avoids the integer overflow of
  // -2147483648 / -1. The zero test is needed because floating division would return an infinity
  // or NaN instead of raising.
  binary<double>(args, result, [](int32_t x, int32_t y) {
    if (y == 0) qv_raise(ERR_ERROR, err::DIV_ZERO);
    return static_cast<double>(x) / static_cast<double>(y);
  });
}
void int_mod_i(QVVar* args, QVVar* result) { binary<int32_t>(args, result, checked_mod); }
void int_sadd(QVVar* args, QVVar* result) { unary(args, result, [](int32_t x) { return x; }); }
void int_ssub(QVVar* args, QVVar* result) {
  // Negation is a checked subtraction from zero, so -(-2147483648) raises 73 instead of wrapping.
  unary(args, result, [](int32_t x) { return checked_sub(0, x); });
}

// ---- functions
void int_abs(QVVar* args, QVVar* result) {
  unary(args, result, [](int32_t x) { return x < 0 ? wrap_sub(0, x) : x; });
  // The only negative outcome is the wrapped -2147483648, whose absolute value does not fit.
  // Presence is tested first because an absent result holds no value to inspect.
  if (var_present(result) && result->data.i4 < 0) qv_raise(ERR_ERROR, err::DATA_LEN);
}
void int_sign(QVVar* args, QVVar* result) {
  unary(args, result, [](int32_t x) { return x > 0 ? 1 : x < 0 ? -1 : 0; });
}
void int_power_i(QVVar* args, QVVar* result) {
  if (!present2(args)) {
    var_set_absent(result);
    return;
  }
  double r = std::pow(static_cast<double>(i4(args, 0)), static_cast<double>(i4(args, 1)));
  // An infinite or undefined power becomes absent instead of an error: POWER(0, -1) is infinite,
  // and large powers can exceed the range of a double.
  if (std::isfinite(r))
    var_set<double>(result, r);
  else
    var_set_absent(result);
}
void int_to_str(QVVar* args, QVVar* result) {
  if (!var_present(arg(args, 0))) {
    var_set_absent(result);
    return;
  }
  // 24 bytes cover the 21 that int_text requires.
  char buf[24];
  var_write(result, buf, static_cast<uint32_t>(intw::int_text(i4(args, 0), buf)));
}
// INTEGER's bit routines keep the names BIGINT's public ones have.
namespace {
void bit_and(QVVar* args, QVVar* result) {
  binary<int32_t>(args, result, [](int32_t x, int32_t y) { return x & y; });
}
void bit_or(QVVar* args, QVVar* result) {
  binary<int32_t>(args, result, [](int32_t x, int32_t y) { return x | y; });
}
void bit_xor(QVVar* args, QVVar* result) {
  binary<int32_t>(args, result, [](int32_t x, int32_t y) { return x ^ y; });
}
void bit_not(QVVar* args, QVVar* result) { unary(args, result, [](int32_t x) { return ~x; }); }
void bit_set(QVVar* args, QVVar* result) {
  binary<int32_t>(args, result, [](int32_t x, int32_t n) {
    // Works on the unsigned image so that bit 31 can be set like the others. Setting bit 0 of 4
    // gives 5.
    return static_cast<int32_t>(static_cast<uint32_t>(x) | bit_of(n));
  });
}
void bit_clr(QVVar* args, QVVar* result) {
  binary<int32_t>(args, result, [](int32_t x, int32_t n) {
    // The inverted mask keeps every bit but one: clearing bit 0 of 5 gives 4, and clearing a bit
    // that is already 0 changes nothing.
    return static_cast<int32_t>(static_cast<uint32_t>(x) & ~bit_of(n));
  });
}
void bit_test(QVVar* args, QVVar* result) {
  binary<int32_t>(args, result,
                  [](int32_t x, int32_t n) { return (static_cast<uint32_t>(x) & bit_of(n)) ? 1 : 0; });
}
void shift_l(QVVar* args, QVVar* result) {
  binary<int32_t>(args, result, [](int32_t x, int32_t n) {
    // The count is masked to 0-31, so a shift by 32 returns x unchanged instead of being
    // undefined. Bits pushed past bit 31 are lost without an error.
    return static_cast<int32_t>(static_cast<uint32_t>(x) << (static_cast<uint32_t>(n) & 31));
  });
}
void shift_r(QVVar* args, QVVar* result) {
  // x stays signed, so the sign bit is copied in from the left: -8 shifted by 1 gives -4. The
  // count wraps at 32 as in shift_l.
  binary<int32_t>(args, result, [](int32_t x, int32_t n) { return x >> (static_cast<uint32_t>(n) & 31); });
}
}  // namespace
// The two digits in the name are the two flags passed on: whether the lower, then the upper bound
// is included. BETWEEN01(1, 1, 5) is therefore false and BETWEEN10(1, 1, 5) true.
void i4_between00(QVVar* args, QVVar* result) { between_op(args, result, int_cmp, false, false); }
void i4_between01(QVVar* args, QVVar* result) { between_op(args, result, int_cmp, false, true); }
void i4_between10(QVVar* args, QVVar* result) { between_op(args, result, int_cmp, true, false); }
void i4_between11(QVVar* args, QVVar* result) { between_op(args, result, int_cmp, true, true); }

namespace {
void register_int_cmp_forms() {
  // Ties each routine to the comparison it performs. The three flags mark a BETWEEN form, an
  // included lower bound and an included upper bound, so they must agree with what the routine
  // itself passes to between_op or cmp_op_result.
  static const CmpForm forms[] = {
      {int_e_cmp_i, int_cmp, CMP_EQ, false, false, false},  {int_ne_cmp_i, int_cmp, CMP_NE, false, false, false},
      {int_l_cmp_i, int_cmp, CMP_LT, false, false, false},  {int_g_cmp_i, int_cmp, CMP_GT, false, false, false},
      {int_le_cmp_i, int_cmp, CMP_LE, false, false, false}, {int_ge_cmp_i, int_cmp, CMP_GE, false, false, false},
      {i4_between00, int_cmp, CMP_EQ, true, false, false},  {i4_between01, int_cmp, CMP_EQ, true, false, true},
      {i4_between10, int_cmp, CMP_EQ, true, true, false},   {i4_between11, int_cmp, CMP_EQ, true, true, true},
  };
  register_cmp_forms(forms, static_cast<int>(std::size(forms)));
}
}  // namespace

// Both share the process-wide generator of the C library.
void rand_func(QVVar*, QVVar* result) { var_set<int32_t>(result, rand()); }
void srand_func(QVVar* args, QVVar* result) {
  // Returns the seed it was given. An absent argument gives an absent result and leaves the
  // generator untouched.
  unary(args, result, [](int32_t n) {
    srand(static_cast<unsigned>(n));
    return n;
  });
}
// A negative or zero duration returns at once. The wait goes in slices so
// that a kill of the session (intr_code 101, the lock manager's numbering)
// ends it instead of holding the killer until the time is up.
void sys_sleep(QVVar* args, QVVar* result) {
  if (!var_present(arg(args, 0))) {
    var_set<int32_t>(result, 0);
    return;
  }
  int32_t ms = i4(args, 0);
  constexpr int32_t kSliceMs = 100;
  Thd* thd = curr_thd();
  // A wait of 250 ms runs as slices of 100, 100 and 50. The interrupt code is read before each
  // slice, so a kill is noticed after roughly one slice at most.
  for (int32_t left = ms; left > 0; left -= kSliceMs) {
    if (thd && __atomic_load_n(&thd->intr_code, __ATOMIC_ACQUIRE) == 101) qv_raise(ERR_ABORT, err::ABORT);
    usleep(static_cast<useconds_t>(left < kSliceMs ? left : kSliceMs) * 1000);
  }
  // Returns the requested duration as given, so a negative argument comes back negative although
  // no time was spent.
  var_set<int32_t>(result, ms);
}
// Raises the caller's number at level 2 with the message text. The message
// stays in the session character set: no procedure frame asks for UTF-8 yet.
void raise_error(QVVar* args, QVVar* result) {
  const QVVar* code = arg(args, 0);
  const QVVar* msg = arg(args, 1);
  // Without a message nothing is raised and the function returns true; an absent code alone still
  // raises, with number 0.
  if (!var_present(msg)) {
    var_set_bool(result, true);
    return;
  }
  char text[256];
  // Longer messages are cut to 255 bytes, leaving room for the terminator that is added by hand,
  // since the cell's text is copied by length.
  uint32_t n = var_len(msg) < sizeof text - 1 ? var_len(msg) : sizeof text - 1;
  memcpy(text, var_bytes(msg), n);
  text[n] = 0;
  qv_raise(ERR_USEREX, var_present(code) ? code->data.i4 : 0, text);
}
void check_role_member(QVVar* args, QVVar* result) {
  if (!present2(args)) {
    var_set_unknown(result);
    return;
  }
  int db, user;
  session_ids(&db, &user);
  var_set_bool(result, is_role_member(db, i4(args, 0), i4(args, 1)));
}
// NEXTVAL(database id, sequence id) and CURRVAL(...): an absent argument,
// or ids that name no sequence, give an absent value.
void next_seq_val(QVVar* args, QVVar* result) {
  int64_t v;
  // The hook runs only when both ids are present, and v is read only after it returned true;
  // otherwise v is uninitialized.
  if (present2(args) && g_seq_values.next(i4(args, 0), i4(args, 1), v)) var_set<int64_t>(result, v);
  else
    var_set_absent(result);
}
void curr_seq_val(QVVar* args, QVVar* result) {
  int64_t v;
  if (present2(args) && g_seq_values.curr(i4(args, 0), i4(args, 1), v)) var_set<int64_t>(result, v);
  else
    var_set_absent(result);
}
void chk_auth1(QVVar* args, QVVar* result) {
  // The first three ids are mandatory, and a missing one makes the answer unknown rather than
  // false. The last two arguments are optional and count as 0 when absent.
  for (int i = 0; i < 3; i++)
    if (!var_present(arg(args, i))) {
      var_set_unknown(result);
      return;
    }
  int db, user;
  session_ids(&db, &user);
  int32_t kind = var_present(arg(args, 3)) ? i4(args, 3) : 0;
  int32_t priv = var_present(arg(args, 4)) ? i4(args, 4) : 0;
  auto k = static_cast<signed char>(kind);
  // Privilege 0 names no particular privilege, so the question becomes whether the user holds any
  // on the object.
  bool ok = priv != 0 ? sys_check_auth(db, user, i4(args, 0), i4(args, 1), i4(args, 2), k, priv)
                      : sys_check_any_auth(db, user, i4(args, 0), i4(args, 1), i4(args, 2), k);
  var_set_bool(result, ok);
}
// The text variant of chk_auth1: it turns an object keyword and a privilege word into the numeric
// kind and privilege, then asks the same two check functions.
void chk_auth(QVVar* args, QVVar* result) {
  static const struct {
    const char* word;
    signed char kind;
  } kinds[] = {{"TAB", 5},  {"VIEW", 9},    {"PROC", 7},    {"PACK", 18},  {"SEQ", 8},
               {"UDT", 19}, {"DB", 1},      {"SCHEMA", 4},  {"SPACE", 2},  {"TRIG", 11},
               {"DBLINK", 12}, {"REPLICATION", 13}, {"JOB", 22}};
  for (int i = 0; i < 3; i++)
    if (!var_present(arg(args, i))) {
      var_set_unknown(result);
      return;
    }
  signed char kind = 0;
  const QVVar* kt = arg(args, 3);
  char word[128] = {};
  if (var_present(kt)) {
    uint32_t n = var_len(kt) < sizeof word - 1 ? var_len(kt) : sizeof word - 1;
    memcpy(word, var_bytes(kt), n);
    // Only the n bytes given are compared, so abbreviations match and table order decides between
    // them: "S" finds SEQ before SCHEMA and SPACE. The full word DBLINK does not stop at DB,
    // because DB ends while the input still has letters. An unmatched word leaves kind 0.
    for (const auto& k : kinds)
      if (astrnicmp(word, k.word, static_cast<int>(n)) == 0) {
        kind = k.kind;
        break;
      }
  } else {
    kind = 5;  // the empty text matches the first keyword
  }
  int priv = 0;
  const QVVar* pt = arg(args, 4);
  if (var_present(pt) && var_len(pt) > 0) {
    // Only the first character counts, and clearing bit 0x20 folds lower case to upper, so
    // "select" and "S" choose the same case. An unlisted letter leaves priv 0 and leads to the
    // any-privilege check.
    switch (static_cast<const char*>(var_bytes(pt))[0] & ~0x20) {
      case 'A': priv = 46; break;
      case 'C': priv = 10; break;
      case 'D': priv = 3; break;
      case 'F': priv = 4; break;
      case 'G': priv = 38; break;
      case 'I': priv = 1; break;
      case 'S': priv = 47; break;
      case 'U': priv = 50; break;
      case 'W': priv = 2; break;
      case 'X': priv = 4; break;
      default: break;
    }
  }
  int db, user;
  session_ids(&db, &user);
  bool ok = priv ? sys_check_auth(db, user, i4(args, 0), i4(args, 1), i4(args, 2), kind, priv)
                 : sys_check_any_auth(db, user, i4(args, 0), i4(args, 1), i4(args, 2), kind);
  var_set_bool(result, ok);
}

// ---- aggregates; a zeroed state is the start state
void int_max_ini(void*) {}
void int_min_ini(void*) {}
void int_count_ini(void*) {}
void int_max_final(void*) {}
void int_min_final(void*) {}
void int_count_final(void*) {}
void int_max(void* state, QVVar* cell) {
  const QVVar* v = var_deref(cell);
  // Absent values are skipped, so they neither change the extreme nor set the has-value flag.
  if (var_present(v)) keep_extreme(state, v->data.i4, false);
}
void int_min(void* state, QVVar* cell) {
  const QVVar* v = var_deref(cell);
  if (var_present(v)) keep_extreme(state, v->data.i4, true);
}
void int_max_merge(void* state, void* other) {
  // An empty partial state must be skipped: its zero would otherwise be taken as a real value and
  // could beat a negative maximum.
  if (static_cast<uint8_t*>(other)[HAS]) keep_extreme(state, state_value(other), false);
}
void int_min_merge(void* state, void* other) {
  if (static_cast<uint8_t*>(other)[HAS]) keep_extreme(state, state_value(other), true);
}
void int_max_result(void* state, QVVar* out) { extreme_result(state, out); }
void int_min_result(void* state, QVVar* out) { extreme_result(state, out); }
// Ignores its cell, so absent values are counted too. The state is accessed in place as an int64
// and must be aligned for one, unlike the MIN and MAX states, which are copied bytewise.
void int_count(void* state, QVVar*) { ++*static_cast<int64_t*>(state); }
void int_count_merge(void* state, void* other) {
  *static_cast<int64_t*>(state) += *static_cast<int64_t*>(other);
}
void int_count_result(void* state, QVVar* out) { var_set<int64_t>(out, *static_cast<int64_t*>(state)); }

// ---- conversions into INTEGER
void i1_to_i4(QVVar* src, int, QVVar* dst) {
  convert(src, dst, [](const QVVar* s) { return static_cast<int32_t>(s->data.i1); });
}
void i2_to_i4(QVVar* src, int, QVVar* dst) {
  convert(src, dst, [](const QVVar* s) { return static_cast<int32_t>(s->data.i2); });
}
void i8_to_i4(QVVar* src, int, QVVar* dst) {
  convert(src, dst, [](const QVVar* s) {
    // The test is made on the 64-bit value, because after narrowing 4294967296 would look like a
    // valid 0.
    if (s->data.i8 < INT32_MIN || s->data.i8 > INT32_MAX) qv_raise(ERR_ERROR, err::DATA_LEN);
    return static_cast<int32_t>(s->data.i8);
  });
}
void num_to_i4(QVVar* src, int, QVVar* dst) {
  convert(src, dst, [](const QVVar* s) {
    int flag = 0;
    int32_t v = numeric2i4(static_cast<const uint8_t*>(var_bytes(s)), static_cast<int>(var_len(s)), &flag);
    // The two failures are told apart: an integral part that does not fit raises 73, a malformed
    // number raises 71.
    if (flag == NUM_OVERFLOW) qv_raise(ERR_ERROR, err::DATA_LEN);
    if (flag == NUM_BAD_TEXT) qv_raise(ERR_ERROR, err::DATA_FORMAT);
    return v;
  });
}
void r4_to_i4(QVVar* src, int, QVVar* dst) {
  convert(src, dst, [](const QVVar* s) { return from_double(s->data.r4); });
}
void r8_to_i4(QVVar* src, int, QVVar* dst) {
  convert(src, dst, [](const QVVar* s) { return from_double(s->data.r8); });
}
// The shared template treats empty text like an absent value, so an empty string converts to
// absent rather than raising 71.
void str_to_i4(QVVar* src, int p, QVVar* dst) { intw::str_to<int32_t>(src, p, dst); }
void bin_to_i4(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) {
    var_set_absent(dst);
    return;
  }
  if (var_len(s) != 4) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  int32_t v;
  memcpy(&v, var_bytes(s), 4);
  var_set<int32_t>(dst, v);
  dst->cap &= ~CAP_OWNED;
}

// ---- entry tables
namespace {
// Argument lists are linked from the front, each node pointing to the rest, so longer lists reuse
// shorter ones as their tails. A_IC is INTEGER followed by CHAR, and A_IIICC is three INTEGERs
// followed by two CHARs.
const MethodArg A_I{"INTEGER", nullptr};
const MethodArg A_II{"INTEGER", &A_I};
const MethodArg A_III{"INTEGER", &A_II};
const MethodArg A_IIII{"INTEGER", &A_III};
const MethodArg A_IIIII{"INTEGER", &A_IIII};
const MethodArg A_C{"CHAR", nullptr};
const MethodArg A_IC{"INTEGER", &A_C};
const MethodArg A_CC{"CHAR", &A_C};
const MethodArg A_ICC{"INTEGER", &A_CC};
const MethodArg A_IICC{"INTEGER", &A_ICC};
const MethodArg A_IIICC{"INTEGER", &A_IICC};
}  // namespace

// comm and neg are positions in int_ops: the operator to use with swapped operands and the one
// with the opposite truth value. For "<" at position 2 these are 3 (">") and 5 (">=").
#define INT_CMP(sym, fn, comm, neg) \
  {sym, "INTEGER", "INTEGER", "BOOLEAN", nullptr, nullptr, nullptr, &int_ops[comm], &int_ops[neg], fn, 0}
// Arithmetic entries carry no commutator or negator link, not even + and *.
#define INT_BIN(sym, res, fn) {sym, "INTEGER", "INTEGER", res, nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
// The empty left type marks a prefix operator, which takes its single operand as args[0].
#define INT_PRE(sym, fn) {sym, "", "INTEGER", "INTEGER", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}

// The comparison rows refer to each other by index, so inserting or moving a row among the first
// six means renumbering their links.
Operator int_ops[] = {
    INT_CMP("=", int_e_cmp_i, 0, 1),
    INT_CMP("<>", int_ne_cmp_i, 1, 0),
    INT_CMP("<", int_l_cmp_i, 3, 5),
    INT_CMP(">", int_g_cmp_i, 2, 4),
    INT_CMP("<=", int_le_cmp_i, 5, 3),
    INT_CMP(">=", int_ge_cmp_i, 4, 2),
    INT_BIN("+", "BIGINT", int_add_i),
    INT_BIN("-", "INTEGER", int_sub_i),
    INT_BIN("*", "BIGINT", int_mul_i),
    INT_BIN("/", "DOUBLE", int_div_i),
    INT_BIN("%", "INTEGER", int_mod_i),
    INT_PRE("+", int_sadd),
    INT_PRE("-", int_ssub),
};
const int int_op_count = sizeof int_ops / sizeof int_ops[0];

// CHECK_AUTH appears twice and is told apart by its argument list: five INTEGERs lead to
// chk_auth1, three INTEGERs and two CHARs to chk_auth. TO_CHAR, STROF and TO_NCHAR share one
// routine, and MOD shares the one behind %.
Method int_mthds[] = {
    {"ABS", "INTEGER", 1, &A_I, int_abs, 0, MCTX_PURE},
    {"SIGN", "INTEGER", 1, &A_I, int_sign, 0, MCTX_PURE},
    {"MOD", "INTEGER", 2, &A_II, int_mod_i, 0, MCTX_PURE},
    {"POWER", "DOUBLE", 2, &A_II, int_power_i, 0, MCTX_PURE},
    {"TO_CHAR", "CHAR", 1, &A_I, int_to_str, 0, MCTX_PURE},
    {"STROF", "CHAR", 1, &A_I, int_to_str, 0, MCTX_PURE},
    {"TO_NCHAR", "CHAR", 1, &A_I, int_to_str, 0, MCTX_PURE},
    {"BIT_AND", "INTEGER", 2, &A_II, bit_and, 0, MCTX_PURE},
    {"BIT_OR", "INTEGER", 2, &A_II, bit_or, 0, MCTX_PURE},
    {"BIT_XOR", "INTEGER", 2, &A_II, bit_xor, 0, MCTX_PURE},
    {"BIT_NOT", "INTEGER", 1, &A_I, bit_not, 0, MCTX_PURE},
    {"BIT_SET", "INTEGER", 2, &A_II, bit_set, 0, MCTX_PURE},
    {"BIT_CLR", "INTEGER", 2, &A_II, bit_clr, 0, MCTX_PURE},
    {"BIT_TEST", "INTEGER", 2, &A_II, bit_test, 0, MCTX_PURE},
    {"SHL", "INTEGER", 2, &A_II, shift_l, 0, MCTX_PURE},
    {"SHR", "INTEGER", 2, &A_II, shift_r, 0, MCTX_PURE},
    {"BETWEEN00", "BOOLEAN", 3, &A_III, i4_between00, 0, MCTX_PURE},
    {"BETWEEN01", "BOOLEAN", 3, &A_III, i4_between01, 0, MCTX_PURE},
    {"BETWEEN10", "BOOLEAN", 3, &A_III, i4_between10, 0, MCTX_PURE},
    {"BETWEEN11", "BOOLEAN", 3, &A_III, i4_between11, 0, MCTX_PURE},
    {"RAND", "INTEGER", 0, nullptr, rand_func, 0, MCTX_PURE},
    {"SRAND", "INTEGER", 1, &A_I, srand_func, 0, MCTX_PURE},
    {"SLEEP", "INTEGER", 1, &A_I, sys_sleep, 0, MCTX_PURE},
    {"RAISE_APPLICATION_ERROR", "BOOLEAN", 2, &A_IC, raise_error, 0, MCTX_PURE},
    {"IS_ROLE_MEMBER", "BOOLEAN", 2, &A_II, check_role_member, 0, MCTX_SESSION},
    {"CHECK_AUTH", "BOOLEAN", 5, &A_IIIII, chk_auth1, 0, MCTX_SESSION},
    {"NEXTVAL", "BIGINT", 2, &A_II, next_seq_val, 0, MCTX_SESSION},
    {"CURRVAL", "BIGINT", 2, &A_II, curr_seq_val, 0, MCTX_SESSION},
    {"CHECK_AUTH", "BOOLEAN", 5, &A_IIICC, chk_auth, 0, MCTX_SESSION},
};
const int int_mthd_count = sizeof int_mthds / sizeof int_mthds[0];

// The 5 matches the state layout: four value bytes plus the flag byte at offset HAS.
Aggre int_aggrs[] = {
    {"MAX", "INTEGER", "INTEGER", int_max_ini, int_max, int_max_final, nullptr, int_max_merge,
     int_max_result, 5, 0},
    {"MIN", "INTEGER", "INTEGER", int_min_ini, int_min, int_min_final, nullptr, int_min_merge,
     int_min_result, 5, 0},
};
const int int_aggr_count = sizeof int_aggrs / sizeof int_aggrs[0];

// Kept outside int_aggrs, so code that walks that table does not see it. Its 8 matches the int64
// counter.
Aggre agg_int_count = {"COUNT", "INTEGER", "BIGINT", int_count_ini, int_count, int_count_final,
                       nullptr, int_count_merge, int_count_result, 8, 0};
