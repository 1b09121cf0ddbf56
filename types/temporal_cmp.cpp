// Keys, compare routines and the MIN/MAX states of the temporal point types.
#include "types/temporal_cmp.h"

#include "types/calendar.h"

namespace {

template <class T>
int cmp_key(const void* a, const void* b) {
  // Copied out byte by byte because the operands may lie unaligned in a row or state buffer.
  T x, y;
  memcpy(&x, a, sizeof x);
  memcpy(&y, b, sizeof y);
  // Compared rather than subtracted: a difference such as INT32_MIN - 1 would overflow and lose
  // its sign.
  return x < y ? -1 : x > y ? 1 : 0;
}

}  // namespace

int date_cmp(const void* a, int, const void* b, int) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  return cmp_key<int32_t>(a, b);
}

// The key fills the first four bytes, so the DATE routine serves here and never reads the offset
// behind it.
int timez_cmp(const void* a, int alen, const void* b, int blen) { return date_cmp(a, alen, b, blen); }

int dt_cmp(const void* a, int, const void* b, int) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  return cmp_key<int64_t>(a, b);
}

int dtz_cmp(const void* a, int, const void* b, int) {
  // Nulls are ordered here instead of by cmp_nulls: a null against a value gives -1, two nulls
  // give 0.
  if (!a || !b) return a ? 1 : (b ? -1 : 0);
  return cmp_key<int64_t>(a, b);
}

int w_date_cmp_datetime_op(const void* a, int alen, const void* b, int blen) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  // Brings both sides to microseconds: day 1 becomes 86400000000 and equals the DATETIME of that
  // midnight.
  auto usec = [](const void* p, int len) {
    if (len == 4) {
      int32_t d;
      memcpy(&d, p, 4);
      return d * USECS_PER_DAY;
    }
    int64_t v;
    memcpy(&v, p, 8);
    return v;
  };
  int64_t x = usec(a, alen), y = usec(b, blen);
  return x < y ? -1 : x > y ? 1 : 0;
}

namespace temporal {

void set_value(TemporalKind k, QVVar* out, const void* bytes) {
  int w = value_width(k);
  if (w > static_cast<int>(VAR_INLINE_MAX)) {
    var_write(out, bytes, static_cast<uint32_t>(w));
    return;
  }
  var_set_fixed(out, bytes, static_cast<uint32_t>(w));
}

// Nothing here clears the state, so its flag byte s[w] must be zero before the first value. Absent
// cells leave it untouched.
void extreme_acc(TemporalKind k, void* state, const QVVar* cell, bool smaller) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return;
  auto* s = static_cast<uint8_t*>(state);
  int w = value_width(k);
  const void* bytes = var_bytes(v);
  if (s[w]) {
    int64_t cur = key_of(k, s), x = key_of(k, bytes);
    if (smaller ? x >= cur : x <= cur) return;
  }
  memcpy(s, bytes, static_cast<size_t>(w));
  s[w] = 1;
}

void extreme_merge(TemporalKind k, void* state, const void* other, bool smaller) {
  if (!other) return;
  const auto* o = static_cast<const uint8_t*>(other);
  auto* s = static_cast<uint8_t*>(state);
  int w = value_width(k);
  if (!o[w]) return;
  if (s[w]) {
    int64_t cur = key_of(k, s), x = key_of(k, o);
    if (smaller ? x >= cur : x <= cur) return;
  }
  // One byte more than the value, so the has-value flag comes along when this state was still
  // empty.
  memcpy(s, o, static_cast<size_t>(w) + 1);
}

void extreme_result(TemporalKind k, void* state, QVVar* out) {
  const auto* s = static_cast<const uint8_t*>(state);
  // No present value was seen, so the aggregate is absent.
  if (!s[value_width(k)]) {
    var_set_absent(out);
    return;
  }
  set_value(k, out, s);
}

}  // namespace temporal
