// Pinyin readings of GB and BIG5 double-byte codes.
#include "types/pinyin.h"

#include <strings.h>

#include "text/charset.h"
#include "types/char_coll.h"
#include "types/pinyin_data.h"

namespace {

// The reading of the code at text[0..1], null when the bytes form no code of
// the table or the code has none; *is_code tells whether they form one.
const char* py_reading(PinyinTable table, uint8_t lead, uint8_t trail, bool* is_code) {
  // Trail 0x7F is no GB code, so the columns after it move down by one. For 0xB0 0xA1 the row is
  // 47 and the column 0xA1 - 0x41 = 96, giving 47 * 190 + 96 = 9026.
  int at = -1;
  if (table == PY_GB && lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
    at = (lead - 0x81) * GB_PY_COLS + (trail <= 0x7E ? trail - 0x40 : trail - 0x41);
  else if (table == PY_BIG5 && lead >= 0xA1 && lead <= 0xFE &&
           ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE)))
    at = (lead - 0xA1) * BIG_PY_COLS + (trail <= 0x7E ? trail - 0x40 : trail - 0x62);
  *is_code = at >= 0;
  if (at < 0) return nullptr;
  uint16_t off = table == PY_GB ? gb_py_off[at] : big_py_off[at];
  // A null with *is_code set tells to_pinyin to copy both bytes, not one.
  return off ? pinyin_pool + off : nullptr;
}

void py_convert(QVVar* args, QVVar* result, bool spaced) {
  const QVVar* v = var_deref(&args[0]);
  if (!var_present(v)) return var_set_absent(result);
  const char* text = static_cast<const char*>(var_bytes(v));
  size_t len = var_len(v);
  // The session's character set picks the table; the argument's own is not consulted.
  PinyinTable table = pinyin_table_of(charcoll::thd_cset()->charset_name);
  if (table == PY_NONE) return var_write(result, text, static_cast<uint32_t>(len));
  std::string out = to_pinyin(table, text, len, spaced);
  var_write(result, out.data(), static_cast<uint32_t>(out.size()));
}

}  // namespace

PinyinTable pinyin_table_of(const char* name) {
  if (!name) return PY_NONE;
  if (!strcasecmp(name, "GB2312") || !strcasecmp(name, "GB18030") || !strcasecmp(name, "GBK")) return PY_GB;
  if (!strcasecmp(name, "BIG5")) return PY_BIG5;
  return PY_NONE;
}

std::string to_pinyin(PinyinTable table, const char* text, size_t len, bool spaced) {
  std::string out;
  out.reserve(len);
  bool after_copy = false;  // the output so far ends with copied bytes
  // The size is tested before each step, so the output may end slightly above VAR_MAX_LEN, with
  // the rest of the text unread.
  for (size_t i = 0; i < len && out.size() <= VAR_MAX_LEN;) {
    bool is_code = false;
    const char* r = i + 1 < len ? py_reading(table, static_cast<uint8_t>(text[i]),
                                             static_cast<uint8_t>(text[i + 1]), &is_code)
                                : nullptr;
    if (!is_code) {
      // Moving by one byte lets the next byte be tried as a lead. A last single byte always comes
      // through here.
      out.push_back(text[i++]);
      after_copy = true;
      continue;
    }
    if (!r) {
      // Copied as a pair, so that the trail byte is not taken for the lead of another code.
      out.append(text + i, 2);
      i += 2;
      after_copy = true;
      continue;
    }
    // The blank after each reading already parts two readings, so one in front is needed only
    // after copied bytes: "a", two codes and "b" give "a r1 r2 b".
    if (spaced && after_copy) out.push_back(' ');
    out.append(r);
    if (spaced) out.push_back(' ');
    after_copy = false;
    i += 2;
  }
  return out;
}

void str_to_py(QVVar* args, QVVar* result) { py_convert(args, result, false); }
void str_to_py1(QVVar* args, QVVar* result) { py_convert(args, result, true); }
