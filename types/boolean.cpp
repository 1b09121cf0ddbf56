// BOOLEAN: ordering unknown < false < true < absent (the byte read as
// signed), the wire form of one letter T, F or U whatever the connection's
// text flag, and the conversions from integers (-1, 0, 1), text (first
// letter T or F) and one-byte BINARY values.
#include "types/boolean.h"

#include <cstring>

#include "server/error.h"
#include "types/qvvar.h"
#include "server/err_no.h"
#include "types/wire.h"

namespace {

const QVVar* arg(QVVar* args, int i) { return var_deref(&args[i]); }
int8_t byte_of(const QVVar* v) { return static_cast<int8_t>(v->data.bytes[0]); }

void put_byte(QVVar* dst, uint8_t b) { var_set<uint8_t>(dst, b); }

// The target is made absent before the error is raised, so it keeps no old value. The closing
// throw_ex upholds the noreturn promise that str_to_bool relies on when it ends with this call.
[[noreturn]] void refuse(QVVar* dst) {
  var_set_absent(dst);
  qv_raise(ERR_ERROR, err::DATA_FORMAT);
  throw_ex(ERR_ERROR, err::DATA_FORMAT);
}

template <class T>
void int_to_bool(QVVar* src, QVVar* dst) {
  const QVVar* s = var_deref(src);
  // A present value of length zero also counts as absent; without this test the copy below would
  // read bytes the value does not have.
  if (!var_present(s) || var_len(s) == 0) return var_set_absent(dst);
  T v;
  // Copied bytewise, so the source needs no alignment. It reads sizeof(T) bytes, so T must match
  // the width of the source type.
  std::memcpy(&v, var_bytes(s), sizeof v);
  // The range is checked on the full width before the value is cut to one byte; otherwise 256
  // would turn into 0 and pass as false.
  if (v < -1 || v > 1) refuse(dst);
  put_byte(dst, v == -1 ? BOOL_UNKNOWN : static_cast<uint8_t>(v));
}

void eq(QVVar* args, QVVar* result, bool want_equal) {
  const QVVar* a = arg(args, 0);
  const QVVar* b = arg(args, 1);
  if (!var_present(a) || !var_present(b)) return var_set_unknown(result);
  // The stored bytes are compared, so two unknown values with the same byte are equal and the
  // answer is true. want_equal turns the test round for "<>": true against false compares unequal,
  // which matches want_equal = false and gives true.
  var_set_bool(result, (a->data.bytes[0] == b->data.bytes[0]) == want_equal);
}

}  // namespace

int bool_cmp(const void* a, int, const void* b, int) {
  int order;
  // Null operands are settled here, before either pointer is read.
  if (cmp_nulls(a, b, &order)) return order;
  // Read as signed, a byte of 0xFF is -1 and sorts before false (0).
  int8_t x = *static_cast<const int8_t*>(a), y = *static_cast<const int8_t*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

void bool_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  uint8_t b = v->data.bytes[0];
  // Every byte other than 0 and 1 goes out as U. bool2str splits the values the same way.
  char letter = b == 1 ? 'T' : b == 0 ? 'F' : 'U';
  send_var_bytes(conn, &letter, 1);
}

TType* make_type_bool() { return make_builtin_type(TYPE_BOOL, "BOOLEAN", 1, bool_cmp, bool_output); }

void bool_equ_bool(QVVar* args, QVVar* result) { eq(args, result, true); }
void bool_ne_bool(QVVar* args, QVVar* result) { eq(args, result, false); }

void bool2str(QVVar* args, QVVar* result) {
  const QVVar* v = arg(args, 0);
  if (!var_present(v)) return var_set_absent(result);
  uint8_t b = v->data.bytes[0];
  const char* t = b == 1 ? "TRUE" : b == 0 ? "FALSE" : "UNKNOW";
  var_write(result, t, static_cast<uint32_t>(strlen(t)));
}

void bool_is_true(QVVar* args, QVVar* result) {
  const QVVar* v = arg(args, 0);
  // An absent value answers unknown, not false; IS_FALSE does the same.
  if (!var_present(v)) return var_set_unknown(result);
  var_set_bool(result, byte_of(v) != 0);
}

void bool_is_false(QVVar* args, QVVar* result) {
  const QVVar* v = arg(args, 0);
  if (!var_present(v)) return var_set_unknown(result);
  var_set_bool(result, byte_of(v) == 0);
}

void i1_to_bool(QVVar* src, int, QVVar* dst) { int_to_bool<int8_t>(src, dst); }
void i2_to_bool(QVVar* src, int, QVVar* dst) { int_to_bool<int16_t>(src, dst); }
void i4_to_bool(QVVar* src, int, QVVar* dst) { int_to_bool<int32_t>(src, dst); }

void str_to_bool(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  // The length is tested before the first character is read, so empty text becomes absent instead
  // of raising.
  if (!var_present(s) || var_len(s) == 0) return var_set_absent(dst);
  // Only the first character decides: "true" and "tree" both give true, while "1" or text with a
  // leading blank is refused.
  char c = *static_cast<const char*>(var_bytes(s));
  if (c == 't' || c == 'T') return put_byte(dst, 1);
  if (c == 'f' || c == 'F') return put_byte(dst, 0);
  refuse(dst);
}

void bin_to_bool(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  // Unlike the integer and text conversions, an empty value raises here instead of becoming
  // absent.
  if (var_len(s) != 1) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  // The byte is stored as it is, not limited to the usual values: 7 is kept as 7 and shown as U by
  // bool_output.
  put_byte(dst, *static_cast<const uint8_t*>(var_bytes(s)));
}

namespace {
const MethodArg b1{"BOOLEAN", nullptr};
}  // namespace

Operator bool_ops[] = {
    {"=", "BOOLEAN", "BOOLEAN", "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, bool_equ_bool, 0},
    {"<>", "BOOLEAN", "BOOLEAN", "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, bool_ne_bool, 0},
};
const int bool_op_count = sizeof bool_ops / sizeof bool_ops[0];

Method bool_methods[] = {
    {"TO_CHAR", "CHAR", 1, &b1, bool2str, 0, MCTX_PURE},
    {"IS_TRUE", "BOOLEAN", 1, &b1, bool_is_true, 0, MCTX_PURE},
    {"IS_FALSE", "BOOLEAN", 1, &b1, bool_is_false, 0, MCTX_PURE},
};
const int bool_method_count = sizeof bool_methods / sizeof bool_methods[0];
