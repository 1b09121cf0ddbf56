// RAW routines: byte strings in value cells combined, compared, cut,
// translated and reinterpreted. Plain functions of their arguments.
#include <algorithm>
#include <vector>

#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "text/charset.h"
#include "types/value_obj.h"
#include "types/pls_coll.h"

using namespace bldin;

namespace {

// Results built by concatenation, repetition and overlay.
constexpr int64_t RAW_MAX = 32767;

// Callers work the size out in 64 bits and pass it here before narrowing it to uint32_t, so an
// oversized result raises instead of wrapping to a small buffer. A length of exactly 32767 still
// passes.
void check_size(int64_t n) {
  if (n > RAW_MAX) qv_raise(ERR_ERROR, err::STR_TRUNC);
}

// A buffer of the current context for a result of n bytes.
uint8_t* scratch(uint32_t n) { return static_cast<uint8_t*>(mc_alloc(curr_mem(), n ? n : 1)); }

// The first byte of a RAW argument, `absent` for NULL or empty.
uint8_t byte_arg(QVVar* args, int i, uint8_t absent) {
  if (!present(args, i) || len_of(args, i) == 0) return absent;
  return bytes_of(args, i)[0];
}

enum class BitOp { AND, OR, XOR };

// NULL on either side gives NULL. The result is as long as the longer operand: the shared prefix
// is combined byte by byte, then the tail is filled according to the operator. For F0 0F 33 and
// FF, AND gives F0 00 00, OR gives FF 0F 33 and XOR gives 0F 0F 33.
void bit_op(QVVar* args, QVVar* result, BitOp op) {
  if (!present(args, 0) || !present(args, 1)) return set_null(result);
  uint32_t l1 = len_of(args, 0), l2 = len_of(args, 1);
  const uint8_t* a = bytes_of(args, 0);
  const uint8_t* b = bytes_of(args, 1);
  uint32_t lmin = std::min(l1, l2), lmax = std::max(l1, l2);
  uint8_t* out = scratch(lmax);
  for (uint32_t i = 0; i < lmin; ++i)
    out[i] = op == BitOp::AND ? a[i] & b[i] : op == BitOp::OR ? a[i] | b[i] : a[i] ^ b[i];
  const uint8_t* longer = l1 >= l2 ? a : b;
  // AND treats the missing bytes of the shorter operand as zero, while OR and XOR keep the longer
  // one's tail. With equal lengths the loop does not run, so the choice of `longer` has no effect
  // then.
  for (uint32_t i = lmin; i < lmax; ++i) out[i] = op == BitOp::AND ? 0 : longer[i];
  set_bytes(result, out, lmax);
}

// The number conversions: `width` bytes, reversed for big-endian (1).
void num_copy(QVVar* args, QVVar* result, uint32_t width) {
  if (!present(args, 0)) return set_null(result);
  uint8_t b[8] = {};
  // Zero bytes fill the end of the buffer before any reversal, so a short big-endian argument ends
  // up with its zeros in front: 01 02 at width 4 becomes 01 02 00 00, then 00 00 02 01.
  memcpy(b, bytes_of(args, 0), std::min(width, len_of(args, 0)));
  int32_t endian = i4_arg(args, 1, 3);
  if (endian < 1 || endian > 3) bad_param();
  // Only 1 reverses; 2 and 3 both leave the bytes in the order they were passed.
  if (endian == 1) std::reverse(b, b + width);
  var_set_fixed(result, b, width);
}

}  // namespace

void bldin_raw_bit_and(QVVar* args, QVVar* result) { bit_op(args, result, BitOp::AND); }
void bldin_raw_bit_or(QVVar* args, QVVar* result) { bit_op(args, result, BitOp::OR); }
void bldin_raw_bit_xor(QVVar* args, QVVar* result) { bit_op(args, result, BitOp::XOR); }

void bldin_raw_complement(QVVar* args, QVVar* result) {
  if (!present(args, 0)) return set_null(result);
  uint32_t n = len_of(args, 0);
  const uint8_t* a = bytes_of(args, 0);
  uint8_t* out = scratch(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(~a[i]);
  set_bytes(result, out, n);
}

void bldin_raw_reverse(QVVar* args, QVVar* result) {
  if (!present(args, 0)) return set_null(result);
  uint32_t n = len_of(args, 0);
  const uint8_t* a = bytes_of(args, 0);
  uint8_t* out = scratch(n);
  for (uint32_t i = 0; i < n; ++i) out[i] = a[n - 1 - i];
  set_bytes(result, out, n);
}

// An empty value has length 0, whereas NULL has no length and gives NULL.
void bldin_raw_length(QVVar* args, QVVar* result) {
  if (!present(args, 0)) return set_null(result);
  set_i4(result, static_cast<int32_t>(len_of(args, 0)));
}

// Number conversions: NULL gives NULL, an endianness other than 1-3 is 578
// (NULL counts as the machine's order), a shorter argument reads as if
// extended with zero bytes.
void bldin_raw_num8(QVVar* args, QVVar* result) { num_copy(args, result, 8); }
void bldin_raw_num4(QVVar* args, QVVar* result) { num_copy(args, result, 4); }

void bldin_raw_copy(QVVar* args, QVVar* result) {
  if (!present(args, 0)) return set_null(result);
  set_bytes(result, bytes_of(args, 0), len_of(args, 0));
}

// Hands the whole cell to pls_store, unlike the copy routine above, which rebuilds the result from
// the bytes and length.
void bldin_raw_store(QVVar* args, QVVar* result) {
  QVVar* v = arg(args, 0);
  if (!var_present(v)) return set_null(result);
  pls_store(result, v, PLS_CURRENT);
}

void bldin_raw_compare(QVVar* args, QVVar* result) {
  bool p1 = present(args, 0), p2 = present(args, 1);
  // NULLs are settled before any byte is read: two NULLs compare as 0, a single one as 1.
  if (!p1 || !p2) return set_i4(result, p1 == p2 ? 0 : 1);
  uint8_t pad = byte_arg(args, 2, 0);
  uint32_t l1 = len_of(args, 0), l2 = len_of(args, 1), lmax = std::max(l1, l2);
  const uint8_t* a = bytes_of(args, 0);
  const uint8_t* b = bytes_of(args, 1);
  for (uint32_t i = 0; i < lmax; ++i) {
    // The shorter operand reads as if extended with the pad byte, 00 by default, so 01 and 01 00
    // show no difference. A mismatch is reported by its position counted from 1: 01 02 against 01
    // 03 gives 2.
    uint8_t x = i < l1 ? a[i] : pad, y = i < l2 ? b[i] : pad;
    if (x != y) return set_i4(result, static_cast<int32_t>(i + 1));
  }
  set_i4(result, static_cast<int32_t>(lmax));
}

// Two passes over the same arguments: the first sums the lengths, the second copies, and both skip
// NULLs, so the copies fill the buffer exactly. When all arguments are NULL the result is an empty
// value, not NULL.
void bldin_raw_concat(QVVar* args, QVVar* result) {
  int64_t total = 0;
  for (int i = 0; i < RAW_CONCAT_ARGS; ++i)
    if (present(args, i)) total += len_of(args, i);
  check_size(total);
  uint8_t* out = scratch(static_cast<uint32_t>(total));
  uint32_t at = 0;
  for (int i = 0; i < RAW_CONCAT_ARGS; ++i) {
    if (!present(args, i) || len_of(args, i) == 0) continue;
    memcpy(out + at, bytes_of(args, i), len_of(args, i));
    at += len_of(args, i);
  }
  set_bytes(result, out, at);
}

void bldin_raw_copys(QVVar* args, QVVar* result) {
  if (!present(args, 0) || !present(args, 1)) return set_null(result);
  int32_t count = i4_arg(args, 1, 0);
  uint32_t n = len_of(args, 0);
  if (count < 1 || n == 0) return set_bytes(result, "", 0);
  // The check also guarantees that the 32-bit products below cannot wrap. The empty cases have
  // already returned, so both factors are at least 1 here.
  check_size(static_cast<int64_t>(n) * count);
  uint8_t* out = scratch(n * static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) memcpy(out + static_cast<size_t>(i) * n, bytes_of(args, 0), n);
  set_bytes(result, out, n * static_cast<uint32_t>(count));
}

// Positions count from 1, and negative ones from the end. A position of 0 or one beyond either end
// is an error, as is a length of 0; an empty source therefore raises for every position.
void bldin_raw_substr(QVVar* args, QVVar* result) {
  if (!present(args, 0) || !present(args, 1)) return set_null(result);
  int64_t l1 = len_of(args, 0);
  int64_t p = i4_arg(args, 1, 0);
  int64_t n = i4_arg(args, 2, -1);
  if (p == 0 || (p < 0 ? -p : p) > l1 || n == 0) bad_param();
  // Turns a position from the end into one from the start: with 5 bytes, -2 becomes 4, which
  // leaves 2 bytes available.
  if (p < 0) p += l1 + 1;
  int64_t avail = l1 - p + 1;
  // A negative length, which is also the default for an absent one, takes everything up to the
  // end, and so does a length past it.
  int64_t take = n > 0 && n < avail ? n : avail;
  set_bytes(result, bytes_of(args, 0) + p - 1, static_cast<uint32_t>(take));
}

void bldin_raw_overlay(QVVar* args, QVVar* result) {
  if (!present(args, 0) || !present(args, 1) || len_of(args, 1) == 0) bad_param();
  int64_t lt = len_of(args, 0), lo = len_of(args, 1);
  int64_t p = i4_arg(args, 2, 1);
  // The replaced length defaults to the whole overlay. A shorter one cuts the overlay, a longer
  // one can extend the result.
  int64_t n = i4_arg(args, 3, static_cast<int32_t>(lo));
  uint8_t pad = byte_arg(args, 4, 0);
  if (p < 1 || n < 0) bad_param();
  int64_t start = std::min(p - 1, lt);
  int64_t total = std::max(start + n, lt);
  check_size(total);
  uint8_t* out = scratch(static_cast<uint32_t>(total));
  // The pad goes in first so that bytes neither copy reaches keep it. A 5-byte target with a
  // 2-byte overlay at position 4 and length 4 gives start 3 and total 7: the overlay covers
  // offsets 3 and 4, the pad remains at 5 and 6.
  memset(out, pad, static_cast<size_t>(total));
  if (lt) memcpy(out, bytes_of(args, 0), static_cast<size_t>(lt));
  memcpy(out + start, bytes_of(args, 1), static_cast<size_t>(std::min(n, lo)));
  set_bytes(result, out, static_cast<uint32_t>(total));
}

void bldin_raw_translate(QVVar* args, QVVar* result) {
  if (!present(args, 0)) return set_null(result);
  if (!present(args, 1) || !present(args, 2) || len_of(args, 1) == 0 || len_of(args, 2) == 0) bad_param();
  uint32_t n = len_of(args, 0), lf = len_of(args, 1), lt = len_of(args, 2);
  const uint8_t* r = bytes_of(args, 0);
  const uint8_t* from = bytes_of(args, 1);
  const uint8_t* to = bytes_of(args, 2);
  // Index of each byte's first occurrence in the from-set, -1 for none.
  int map[256];
  std::fill(std::begin(map), std::end(map), -1);
  // Running backwards lets the lowest index be written last, so the first occurrence of a repeated
  // byte wins.
  for (uint32_t k = lf; k-- > 0;) map[from[k]] = static_cast<int>(k);
  uint8_t* out = scratch(n);
  uint32_t at = 0;
  // Bytes outside the from-set pass through, and those whose index has no partner in the to-set
  // are dropped, so the result may be shorter than the input but never longer. From 61 62 63 to 78
  // 79, the input 61 63 64 becomes 78 64.
  for (uint32_t i = 0; i < n; ++i) {
    int k = map[r[i]];
    if (k < 0) out[at++] = r[i];
    else if (static_cast<uint32_t>(k) < lt)
      out[at++] = to[k];
  }
  set_bytes(result, out, at);
}

// Here the to-set is argument 1 and the from-set argument 2, the reverse of translate. Bytes
// without a partner become the pad rather than vanish, so the length does not change.
void bldin_raw_transliterate(QVVar* args, QVVar* result) {
  if (!present(args, 0) || len_of(args, 0) == 0) bad_param();
  uint32_t n = len_of(args, 0);
  uint32_t lt = present(args, 1) ? len_of(args, 1) : 0;
  uint32_t lf = present(args, 2) ? len_of(args, 2) : 0;
  const uint8_t* r = bytes_of(args, 0);
  const uint8_t* to = lt ? bytes_of(args, 1) : nullptr;
  const uint8_t* from = lf ? bytes_of(args, 2) : nullptr;
  uint8_t pad = byte_arg(args, 3, 0);
  int map[256];
  // Without a from-set each byte value serves as its own index into the to-set: with a 2-byte
  // to-set, 01 maps to its second byte and 02 to the pad.
  for (int b = 0; b < 256; ++b) map[b] = lf ? -1 : b;
  for (uint32_t k = lf; k-- > 0;) map[from[k]] = static_cast<int>(k);
  uint8_t* out = scratch(n);
  for (uint32_t i = 0; i < n; ++i) {
    int k = map[r[i]];
    if (k < 0) out[i] = r[i];
    else
      out[i] = static_cast<uint32_t>(k) < lt ? to[k] : pad;
  }
  set_bytes(result, out, n);
}

void bldin_raw_xrange(QVVar* args, QVVar* result) {
  int s = byte_arg(args, 0, 0x00), e = byte_arg(args, 1, 0xFF);
  // An end below the start wraps through FF to 00: FE to 01 makes e 257 and yields FE FF 00 01.
  // The range never exceeds 256 values, which is what `out` holds.
  if (e < s) e += 256;
  uint8_t out[256];
  int n = 0;
  for (int b = s; b <= e; ++b) out[n++] = static_cast<uint8_t>(b);
  set_bytes(result, out, static_cast<uint32_t>(n));
}

void bldin_raw_convert(QVVar* args, QVVar* result) {
  if (!present(args, 0) || !present(args, 1) || !present(args, 2)) return set_null(result);
  char* src_name = text_arg(args, 1, true);
  char* dst_name = text_arg(args, 2, true);
  CharSet* from = load_charset(src_name);
  if (!from) qv_raise(ERR_ERROR, err::NO_CHAR_SET, src_name);
  CharSet* to = load_charset(dst_name);
  if (!to) qv_raise(ERR_ERROR, err::NO_CHAR_SET, dst_name);
  uint32_t n = len_of(args, 0);
  // Comes after both character sets are looked up, so a name that cannot be loaded raises even for
  // empty input.
  if (n == 0) return set_bytes(result, "", 0);
  strconv(from, to, reinterpret_cast<const char*>(bytes_of(args, 0)), static_cast<int>(n), result);
}
