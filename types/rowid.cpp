// ROWID: bytes compared in order (the first differing byte decides), the
// Base64 wire form, MIN/MAX over a 16-byte value and a taken flag, and the
// conversion from the Base64 text (cut to 31 characters first).
#include "types/rowid.h"

#include <cstring>

#include "server/mem.h"
#include "text/base64.h"
#include "types/qvvar.h"
#include "types/wire.h"

namespace {

// Orders, aggregates and converts row addresses as plain byte strings. The operators go through
// ri_cmp, which accepts any lengths, while MIN and MAX compare exactly 16 bytes in a fixed state.
// A state passes through take for each row, merge for partial states and result at the end, and
// needs no cleanup because it holds no pointers.
constexpr uint32_t ROWID_LEN = 16;
constexpr uint32_t MAX_TEXT = 31;

// Aggregate state: the value so far and whether one was taken.
struct Extreme {
  uint8_t value[ROWID_LEN];
  // Zero in a fresh state, which marks value as meaningless until the first row is taken.
  uint8_t taken;
};
static_assert(sizeof(Extreme) == 17);

template <CmpKind K>
void cmp(QVVar* args, QVVar* result) { cmp_op_result(args, result, ri_cmp, K); }

template <bool Min>
void take(void* state, QVVar* cell) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v) || var_len(v) < ROWID_LEN) return;
  auto* s = static_cast<Extreme*>(state);
  // With nothing taken yet the comparison is preset so that the next line copies the value: 1 for
  // MIN, -1 for MAX.
  int c = s->taken ? std::memcmp(s->value, var_bytes(v), ROWID_LEN) : (Min ? 1 : -1);
  if (Min ? c > 0 : c < 0) std::memcpy(s->value, var_bytes(v), ROWID_LEN);
  s->taken = 1;
}
template <bool Min>
void merge(void* state, void* other) {
  auto* s = static_cast<Extreme*>(state);
  auto* o = static_cast<const Extreme*>(other);
  if (!o->taken) return;
  int c = s->taken ? std::memcmp(s->value, o->value, ROWID_LEN) : (Min ? 1 : -1);
  // Copies the whole state, so taken comes along with the value. Equal values leave the state as
  // it is.
  if (Min ? c > 0 : c < 0) *s = *o;
}
void result(void* state, QVVar* out) {
  auto* s = static_cast<const Extreme*>(state);
  if (!s->taken) return var_set_absent(out);
  var_write(out, s->value, ROWID_LEN);
}
void nothing(void*) {}

}  // namespace

// If one value is a prefix of the other, the shorter sorts first: 01 02 comes before 01 02 00.
int ri_cmp(const void* a, int alen, const void* b, int blen) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  int c = std::memcmp(a, b, static_cast<size_t>(alen < blen ? alen : blen));
  if (c) return c < 0 ? -1 : 1;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

void rowid_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v) || var_len(v) == 0) return send_absent(conn);
  int n = 0;
  char* text = base64_encode(var_bytes(v), static_cast<int>(var_len(v)), &n);
  send_var_bytes(conn, text, static_cast<uint32_t>(n));
  // The encoder's text belongs to this function and is freed only after it was sent.
  mc_free(text);
}

TType* make_type_rowid() { return make_builtin_type(TYPE_ROWID, "ROWID", 24, ri_cmp, rowid_output); }

void str_to_rowid(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  char text[MAX_TEXT + 1];
  uint32_t n = var_len(s) < MAX_TEXT ? var_len(s) : MAX_TEXT;
  std::memcpy(text, var_bytes(s), n);
  text[n] = 0;
  // Room for the decoder's output of 31 characters; bytes it does not reach
  // stay zero.
  uint8_t bytes[3 * (MAX_TEXT / 4) + 2 + ROWID_LEN] = {};
  base64_decode(text, static_cast<int>(n), bytes);
  var_write(dst, bytes, ROWID_LEN);
}

// com and neg are indexes into rowid_ops itself: "<" names 3 (">") as its commutator and 5 (">=")
// as its negator. Reordering the entries means renumbering them.
#define OP(sym, kind, com, neg) \
  {sym, "ROWID", "ROWID", "BOOLEAN", nullptr, nullptr, nullptr, &rowid_ops[com], &rowid_ops[neg], cmp<kind>, 0}
Operator rowid_ops[] = {
    OP("=", CMP_EQ, 0, 1), OP("<>", CMP_NE, 1, 0), OP("<", CMP_LT, 3, 5),
    OP(">", CMP_GT, 2, 4), OP("<=", CMP_LE, 5, 3), OP(">=", CMP_GE, 4, 2),
};
#undef OP
const int rowid_op_count = sizeof rowid_ops / sizeof rowid_ops[0];

Aggre rowid_aggres[] = {
    {"MIN", "ROWID", "ROWID", nothing, take<true>, nothing, nullptr, merge<true>, result, sizeof(Extreme), 0},
    {"MAX", "ROWID", "ROWID", nothing, take<false>, nothing, nullptr, merge<false>, result, sizeof(Extreme), 0},
};
const int rowid_aggre_count = sizeof rowid_aggres / sizeof rowid_aggres[0];
