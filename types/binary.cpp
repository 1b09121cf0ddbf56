// BINARY: bytes sent as they are (an empty value goes out as four zero
// bytes, like an absent one), hexadecimal text in upper or lower case,
// HEXTORAW that accepts every character (non-digits give their low bits),
// the 16-byte digest stored passwords use, and Base64 both ways.
#include "types/binary.h"

#include <cstring>

#include "server/error.h"
#include "server/mem.h"
#include "text/base64.h"
#include "text/md5.h"
#include "types/char_type.h"
#include "types/qvvar.h"
#include "server/err_no.h"
#include "types/wire.h"

namespace {

const QVVar* arg(QVVar* args, int i) { return var_deref(&args[i]); }
const uint8_t* bytes_of(const QVVar* v) { return static_cast<const uint8_t*>(var_bytes(v)); }

// The length comes in as 64 bits so that a doubled size is compared with the limit before it is
// narrowed; in 32 bits it could wrap and pass.
char* reserve(QVVar* r, uint64_t n) {
  if (n > VAR_MAX_LEN) qv_raise(ERR_ERROR, err::DATA_LEN);
  return var_reserve(r, static_cast<uint32_t>(n));
}

void hex(QVVar* args, QVVar* r, const char* digits) {
  const QVVar* v = arg(args, 0);
  if (!var_present(v)) return var_set_absent(r);
  uint32_t n = var_len(v);
  const uint8_t* b = bytes_of(v);
  char* out = reserve(r, 2 * static_cast<uint64_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    // The high half of each byte comes first: 0x3f becomes "3f". The digits argument decides the
    // letter case.
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 15];
  }
}

// Multiplying by 16 in eight bits keeps the character's low four bits as the high half: '7' (0x37)
// gives 0x70. For 'A' (0x41) and 'a' (0x61) that leaves 0x10, and subtracting 0x70 modulo 256
// gives 0xA0.
uint8_t high_half(uint8_t x) {
  uint8_t h = static_cast<uint8_t>(x * 16);
  bool letter = (x >= 'A' && x <= 'F') || (x >= 'a' && x <= 'f');
  return letter ? static_cast<uint8_t>(h - 0x70) : h;
}
// Both letter cases map to 10..15: 'A' - 0x37 and 'a' - 0x57 are 10. Any other character gives y -
// 0x30 modulo 256 with no mask, so 'G' yields 0x17.
uint8_t low_half(uint8_t y) {
  if (y >= 'A' && y <= 'F') return static_cast<uint8_t>(y - 0x37);
  if (y >= 'a' && y <= 'f') return static_cast<uint8_t>(y - 0x57);
  return static_cast<uint8_t>(y - 0x30);
}

void hex_to_raw(const QVVar* s, QVVar* r) {
  if (!var_present(s)) return var_set_absent(r);
  uint32_t n = var_len(s);
  const uint8_t* t = bytes_of(s);
  // Rounded up so an odd last character gets its own byte. The result is no longer than the text,
  // so the size check in reserve() is not needed.
  uint32_t m = (n + 1) / 2;
  auto* out = reinterpret_cast<uint8_t*>(var_reserve(r, m));
  // An odd text's last character stands alone as a low half.
  for (uint32_t i = 0, k = 0; k < m; ++k) {
    // For "ABC", m is 2: the first pass writes 0xAB, then one character is left and the second
    // byte is 0x0C.
    if (n - i == 1) {
      out[k] = low_half(t[i]);
      ++i;
    } else {
      out[k] = static_cast<uint8_t>(high_half(t[i]) | low_half(t[i + 1]));
      i += 2;
    }
  }
}

}  // namespace

void binary_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  send_var_bytes(conn, var_bytes(v), var_len(v));
}

TType* make_type_binary() { return make_builtin_type(TYPE_BINARY, "BINARY", -1, nullptr, binary_output); }

void binary_upper(QVVar* args, QVVar* r) { bin_to_str(&args[0], -1, r); }
// Only the lower-case form goes through hex(); UPPER and RAWTOHEX use bin_to_str, so a change to
// hex() does not reach them.
void binary_lower(QVVar* args, QVVar* r) { hex(args, r, "0123456789abcdef"); }
void hex2raw(QVVar* args, QVVar* r) { hex_to_raw(arg(args, 0), r); }
// Shares hex_to_raw with HEXTORAW, so the conversion and the method give the same bytes for the
// same text.
void str_to_bin(QVVar* src, int, QVVar* dst) { hex_to_raw(var_deref(src), dst); }

void binary_md5_func(QVVar* args, QVVar* r) {
  const QVVar* v = arg(args, 0);
  if (!var_present(v)) return var_set_absent(r);
  uint8_t digest[16];
  str_md5(var_bytes(v), var_len(v), digest);
  var_write(r, digest, 16);
}

void base64_encode_func(QVVar* args, QVVar* r) {
  const QVVar* v = arg(args, 0);
  if (!var_present(v)) return var_set_absent(r);
  uint64_t room = base64_encoded_size(var_len(v));  // the text and its zero byte
  // The zero byte counts towards the limit as well, so the longest text let through is one byte
  // shorter than VAR_MAX_LEN.
  if (room > VAR_MAX_LEN) qv_raise(ERR_ERROR, err::DATA_LEN);
  char* text = static_cast<char*>(mc_alloc(curr_mem(), room));
  int n = base64_encode(var_bytes(v), static_cast<int>(var_len(v)), text);
  var_write(r, text, static_cast<uint32_t>(n));
  mc_free(text);
}

void base64_decode_func(QVVar* args, QVVar* r) {
  const QVVar* v = arg(args, 0);
  if (!var_present(v)) return var_set_absent(r);
  uint32_t n = var_len(v);
  // The decoder reads up to a zero byte: decode a terminated copy.
  uint64_t room = 3 * static_cast<uint64_t>(n) / 4 + 6;
  // One block holds the terminated copy and, right behind it, the decoded bytes. For 8 characters
  // room is 12, so 21 bytes are taken and the output starts at offset 9. Freeing text therefore
  // releases both.
  char* text = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(n) + 1 + room));
  std::memcpy(text, var_bytes(v), n);
  text[n] = 0;
  auto* out = reinterpret_cast<uint8_t*>(text + n + 1);
  int m = base64_decode(text, static_cast<int>(n), out);
  var_write(r, out, static_cast<uint32_t>(m));
  mc_free(text);
}

namespace {
const MethodArg bin1{"BINARY", nullptr};
const MethodArg chr1{"CHAR", nullptr};
}  // namespace

// UPPER and LOWER return hexadecimal text of the bytes in that letter case; they do not change
// letters inside the value.
Method binary_methods[] = {
    {"UPPER", "CHAR", 1, &bin1, binary_upper, 0, MCTX_PURE},
    {"LOWER", "CHAR", 1, &bin1, binary_lower, 0, MCTX_PURE},
    {"RAWTOHEX", "CHAR", 1, &bin1, binary_upper, 0, MCTX_PURE},
    {"HEXTORAW", "BINARY", 1, &chr1, hex2raw, 0, MCTX_PURE},
    {"MD5", "BINARY", 1, &bin1, binary_md5_func, 0, MCTX_PURE},
    {"BASE64_ENCODE", "CHAR", 1, &bin1, base64_encode_func, 0, MCTX_PURE},
    {"BASE64_DECODE", "BINARY", 1, &chr1, base64_decode_func, 0, MCTX_PURE},
};
const int binary_method_count = sizeof binary_methods / sizeof binary_methods[0];
