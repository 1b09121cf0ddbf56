// WM_CONCAT, MAX and MIN over CHAR values: the state cell, its packed
// partial, and the 60000-byte limit of the joined text.
#include "types/char_aggr.h"

#include <cstring>

#include "server/error.h"
#include "types/char_type.h"
#include "types/type_err.h"

namespace {

constexpr uint32_t CONCAT_MAX = 60000;  // longest joined text
constexpr uint32_t PACK_LEN = 4;

QVVar* cell_of(void* state) { return static_cast<QVVar*>(state); }

// The packed partial's bytes and length; false when it holds nothing.
bool unpack(void* other, const char** bytes, uint32_t* n) {
  const QVVar* c = var_deref(static_cast<QVVar*>(other));
  if (!var_present(c) || var_len(c) < PACK_LEN) return false;
  const char* p = static_cast<const char*>(var_bytes(c));
  int32_t len;
  memcpy(&len, p, PACK_LEN);
  if (len < 1 || static_cast<uint32_t>(len) > var_len(c) - PACK_LEN) return false;
  *bytes = p + PACK_LEN;
  *n = static_cast<uint32_t>(len);
  return true;
}

void str_agg_ini(void* state) { var_release(cell_of(state)); }
void str_agg_final(void*) {}

void str_agg_to_var(void* state, QVVar* out) {
  const QVVar* s = cell_of(state);
  int32_t n = var_present(s) ? static_cast<int32_t>(var_len(s)) : 0;
  char* p = var_reserve(out, PACK_LEN + n);
  memcpy(p, &n, PACK_LEN);
  if (n) memcpy(p + PACK_LEN, var_bytes(s), n);
}

// The result is a copy: it stays valid when the state is re-initialised.
void str_agg_result(void* state, QVVar* out) {
  const QVVar* s = cell_of(state);
  if (!var_present(s)) return var_set_absent(out);
  SetData(out, var_bytes(s), var_len(s));
}

// Appends ',' and n bytes; raises 230 before changing anything when the
// joined text would pass the limit.
void concat_append(QVVar* s, const char* bytes, uint32_t n) {
  if (static_cast<uint64_t>(var_len(s)) + 1 + n > CONCAT_MAX)
    qv_raise(ERR_ERROR, ERR_REC_LEN);
  appendStr(s, ",", 1);
  appendStr(s, bytes, n);
}

void wm_concat(void* state, QVVar* value) {
  const QVVar* v = var_deref(value);
  if (!var_present(v)) return set_error(ERR_NOTICE, ERR_NULL_IGNORED);
  QVVar* s = cell_of(state);
  const char* bytes = static_cast<const char*>(var_bytes(v));
  if (!var_present(s)) return SetData(s, bytes, var_len(v));
  concat_append(s, bytes, var_len(v));
}
void wm_concat_merge(void* state, void* other) {
  const char* bytes;
  uint32_t n;
  if (!unpack(other, &bytes, &n)) return;
  QVVar* s = cell_of(state);
  if (!var_present(s)) return SetData(s, bytes, n);
  concat_append(s, bytes, n);
}

// MIN and MAX keep the state on a tie: the first of equal values stays.
template <bool MAX>
bool state_wins(const QVVar* s, const void* bytes, uint32_t n) {
  int c = str_cmp(var_bytes(s), static_cast<int>(var_len(s)), bytes, static_cast<int>(n));
  return MAX ? c >= 0 : c <= 0;
}
template <bool MAX>
void str_ext(void* state, QVVar* value) {
  const QVVar* v = var_deref(value);
  if (!var_present(v)) return set_error(ERR_NOTICE, ERR_NULL_IGNORED);
  QVVar* s = cell_of(state);
  if (var_present(s) && state_wins<MAX>(s, var_bytes(v), var_len(v))) return;
  SetData(s, var_bytes(v), var_len(v));
}
template <bool MAX>
void str_ext_merge(void* state, void* other) {
  const char* bytes;
  uint32_t n;
  if (!unpack(other, &bytes, &n)) return;
  QVVar* s = cell_of(state);
  if (var_present(s) && state_wins<MAX>(s, bytes, n)) return;
  SetData(s, bytes, n);
}

}  // namespace

Aggre char_aggrs[] = {
    {"WM_CONCAT", "CHAR", "CHAR", str_agg_ini, wm_concat, str_agg_final, str_agg_to_var,
     wm_concat_merge, str_agg_result, 24, 0},
    {"MAX", "CHAR", "CHAR", str_agg_ini, str_ext<true>, str_agg_final, str_agg_to_var,
     str_ext_merge<true>, str_agg_result, 24, 0},
    {"MIN", "CHAR", "CHAR", str_agg_ini, str_ext<false>, str_agg_final, str_agg_to_var,
     str_ext_merge<false>, str_agg_result, 24, 0},
};
const int char_aggr_count = sizeof char_aggrs / sizeof char_aggrs[0];
