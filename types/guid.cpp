// GUID: ordering by bytes 0-7 and then 8-15 as unsigned little-endian
// numbers, the 36-character display form on the wire, the plain form for
// UPPER/LOWER and CHAR. A text of too few digits leaves the bytes it does not
// reach zero; a BINARY source is copied into the result's own buffer.
#include "types/guid.h"

#include <cstring>
#include <initializer_list>

#include "server/error.h"
#include "types/qvvar.h"
#include "server/err_no.h"
#include "types/wire.h"

namespace {

constexpr uint32_t GUID_LEN = 16;

const QVVar* arg(QVVar* args, int i) { return var_deref(&args[i]); }
const uint8_t* bytes_of(const QVVar* v) { return static_cast<const uint8_t*>(var_bytes(v)); }

// Digits of bytes 15 down to 0; hyphens after the digits of bytes 12, 10, 8, 6.
int guid_text(const uint8_t* g, char* out, const char* digits, bool hyphens) {
  int n = 0;
  for (int i = 15; i >= 0; --i) {
    out[n++] = digits[g[i] >> 4];
    out[n++] = digits[g[i] & 15];
    if (hyphens && (i == 12 || i == 10 || i == 8 || i == 6)) out[n++] = '-';
  }
  return n;
}

void plain(const QVVar* v, QVVar* r, const char* digits) {
  if (!var_present(v)) return var_set_absent(r);
  char text[32];
  var_write(r, text, static_cast<uint32_t>(guid_text(bytes_of(v), text, digits, false)));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void eq(QVVar* args, QVVar* r, bool want_equal) {
  const QVVar* a = arg(args, 0);
  const QVVar* b = arg(args, 1);
  if (!var_present(a) || !var_present(b)) return var_set_unknown(r);
  bool same = var_len(a) == var_len(b) && std::memcmp(var_bytes(a), var_bytes(b), var_len(a)) == 0;
  var_set_bool(r, same == want_equal);
}

constexpr const char* UPPER_DIGITS = "0123456789ABCDEF";
constexpr const char* LOWER_DIGITS = "0123456789abcdef";

}  // namespace

int guid_cmp(const void* a, int, const void* b, int) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  for (int half : {0, 8}) {
    uint64_t x, y;
    std::memcpy(&x, static_cast<const uint8_t*>(a) + half, 8);
    std::memcpy(&y, static_cast<const uint8_t*>(b) + half, 8);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void guid_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  // A length announced without its text would desynchronise the client.
  if (var_len(v) == 0) return send_absent(conn);
  char text[36];
  guid_text(bytes_of(v), text, UPPER_DIGITS, true);
  send_var_bytes(conn, text, 36);
}

TType* make_type_guid() { return make_builtin_type(TYPE_GUID, "GUID", 16, guid_cmp, guid_output); }

void guid_e_cmp(QVVar* args, QVVar* r) { eq(args, r, true); }
void guid_ne_cmp(QVVar* args, QVVar* r) { eq(args, r, false); }
void guid_upper(QVVar* args, QVVar* r) { plain(arg(args, 0), r, UPPER_DIGITS); }
void guid_lower(QVVar* args, QVVar* r) { plain(arg(args, 0), r, LOWER_DIGITS); }
void guid2str(QVVar* src, int, QVVar* dst) { plain(var_deref(src), dst, UPPER_DIGITS); }

void str2guid(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  uint32_t n = var_len(s);
  if (n != 32 && n != 36) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  const char* t = static_cast<const char*>(var_bytes(s));
  uint8_t g[GUID_LEN] = {};
  int i = 0;
  for (uint32_t k = 0; k < n; ++k) {
    if (t[k] == '-') continue;
    int d = hex_value(t[k]);
    if (d < 0 || i == 32) qv_raise(ERR_ERROR, err::DATA_FORMAT);
    g[15 - i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
    ++i;
  }
  var_write(dst, g, GUID_LEN);
}

void bin_to_guid(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  if (var_len(s) != GUID_LEN) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  var_write(dst, var_bytes(s), GUID_LEN);
}

namespace {
const MethodArg g1{"GUID", nullptr};
}  // namespace

Operator guid_ops[] = {
    {"=", "GUID", "GUID", "BOOLEAN", nullptr, nullptr, nullptr, &guid_ops[0], &guid_ops[1], guid_e_cmp, 0},
    {"<>", "GUID", "GUID", "BOOLEAN", nullptr, nullptr, nullptr, &guid_ops[1], &guid_ops[0], guid_ne_cmp, 0},
};
const int guid_op_count = sizeof guid_ops / sizeof guid_ops[0];

// SYS_GUID joins this table with the object-id generator it draws from.
Method guid_methods[] = {
    {"UPPER", "CHAR", 1, &g1, guid_upper, 0, MCTX_PURE},
    {"LOWER", "CHAR", 1, &g1, guid_lower, 0, MCTX_PURE},
};
const int guid_method_count = sizeof guid_methods / sizeof guid_methods[0];
