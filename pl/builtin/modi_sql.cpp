// SQL text of captured changes (see modi_sql.h).
#include "pl/builtin/modi_sql.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "text/base64.h"
#include "types/calendar.h"
#include "types/interval.h"
#include "types/temporal.h"
#include "types/time_mask.h"
#include "types/type_ids.h"

namespace {

constexpr size_t kRowIdBytes = 16;
const char* const kDateMask = "yyyy-mm-dd";
// Seconds with six fraction digits; the fraction is printed here, since
// the mask's fraction form does not pad the seconds to two digits.
const char* const kDateTimeMask = "YYYY-MM-DD HH24:MI:SS";
const char* const kDateTimeZMask = "YYYY-MM-DD HH24:MI:SSSSSSSS";

// Decides whether a name can be printed without delimiters. Bytes from 0x80 up count as letters,
// so multibyte names pass; null and empty names do not. The unsigned casts are needed because
// isalpha and isalnum are undefined for negative values.
bool regular_ident(const char* s) {
  if (!s || !*s) return false;
  auto c0 = static_cast<unsigned char>(*s);
  if (!(isalpha(c0) || c0 == '_' || c0 >= 0x80)) return false;
  for (const char* p = s + 1; *p; p++) {
    auto c = static_cast<unsigned char>(*p);
    if (!(isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80)) return false;
  }
  return true;
}

template <typename T>
T load(const uint8_t* p) {
  // Values lie unaligned in the payload, so they are copied out instead of being read through a
  // cast pointer.
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

void quoted_text(std::string& out, const uint8_t* p, size_t n) {
  out += '\'';
  // The text ends at n bytes or at the first zero byte, whichever comes first. Quotes inside are
  // doubled: O'Neil becomes 'O''Neil'.
  for (size_t i = 0; i < n && p[i] != 0; i++) {
    if (p[i] == '\'') out += '\'';
    out += static_cast<char>(p[i]);
  }
  out += '\'';
}

void hex_raw(std::string& out, const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  out += "HEXTORAW('";
  // High half first, two digits a byte: 0A FF becomes HEXTORAW('0AFF').
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  out += "')";
}

// Doubles nothing, so it suits only text that holds no quote, such as the dates and intervals
// printed below; stored text goes through quoted_text.
void quoted(std::string& out, const char* s) {
  out += '\'';
  out += s;
  out += '\'';
}

// The width a fixed-size type takes; 0 for the types of stored length.
size_t fixed_width(int type) {
  // modi_bin2str uses these widths to refuse a value that is too short before literal loads it. A
  // width smaller than what literal reads for the same type would let it read past the value, so
  // the two switches must change together.
  switch (type) {
    case TYPE_BOOL: case TYPE_TINYINT: return 1;
    case TYPE_SMALLINT: return 2;
    case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_DATE: case TYPE_TIME:
    case TYPE_INTERVAL_Y: case TYPE_INTERVAL_Y2M: case TYPE_INTERVAL_MON: case TYPE_INTERVAL_D:
    case TYPE_INTERVAL_D2H: case TYPE_INTERVAL_H: case TYPE_INTERVAL_D2M: case TYPE_INTERVAL_H2M:
    case TYPE_INTERVAL_MI: return 4;
    case TYPE_TIMEZ: return 6;
    case TYPE_BIGINT: case TYPE_DOUBLE: case TYPE_DATETIME: case TYPE_INTERVAL_D2S: case TYPE_INTERVAL_H2S:
    case TYPE_INTERVAL_M2S: case TYPE_INTERVAL_S: case TYPE_ROWVERSION: return 8;
    case TYPE_DATETIMEZ: return 10;
    case TYPE_GUID: return 16;
    default: return 0;
  }
}

// The literal of a value whose bytes [p, p + n) are all there.
void literal(std::string& out, int type, const uint8_t* p, size_t n) {
  char b[160];
  switch (type) {
    case TYPE_BOOL: out += p[0] == 1 ? "'T'" : "'F'"; return;
    case TYPE_TINYINT: out += std::to_string(static_cast<int8_t>(p[0])); return;
    case TYPE_SMALLINT: out += std::to_string(load<int16_t>(p)); return;
    case TYPE_INTEGER: out += std::to_string(load<int32_t>(p)); return;
    case TYPE_BIGINT: case TYPE_ROWVERSION: out += std::to_string(load<int64_t>(p)); return;
    // The stored form is already the number's text; it is copied unquoted up to a zero byte or n.
    case TYPE_NUMERIC: out.append(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n)); return;
    // Nine significant digits for a float and seventeen for a double are enough to read the same
    // binary value back.
    case TYPE_FLOAT: snprintf(b, sizeof b, "%.9g", static_cast<double>(load<float>(p))); out += b; return;
    case TYPE_DOUBLE: snprintf(b, sizeof b, "%.17g", load<double>(p)); out += b; return;
    case TYPE_DATE: {
      tagDateTime tm{};
      date2tm(load<int32_t>(p), &tm);
      tm2str(tm, b, sizeof b, kDateMask, TM_DATE);
      quoted(out, b);
      return;
    }
    case TYPE_TIME: time2str(load<int32_t>(p), b); quoted(out, b); return;
    case TYPE_TIMEZ: timez2s(p, b); quoted(out, b); return;
    case TYPE_DATETIME: {
      tagDateTime tm{};
      dt2tm(load<int64_t>(p), &tm);
      int m = tm2str(tm, b, sizeof b, kDateTimeMask, TM_DATETIME);
      // The fraction is written at offset m, over the terminator of the text before it. The zero
      // padding matters: 4500 microseconds must print as .004500.
      snprintf(b + m, sizeof b - static_cast<size_t>(m), ".%06d", static_cast<int>(tm.usecs));
      quoted(out, b);
      return;
    }
    case TYPE_DATETIMEZ: dtz2s(p, b, sizeof b, kDateTimeZMask); quoted(out, b); return;
    case TYPE_INTERVAL_Y: case TYPE_INTERVAL_MON: case TYPE_INTERVAL_D: case TYPE_INTERVAL_H: case TYPE_INTERVAL_MI: {
      int32_t v = load<int32_t>(p);
      // Widening before the negation keeps the smallest 32-bit value from overflowing; -5 prints
      // as '-5'.
      if (v < 0) snprintf(b, sizeof b, "'-%" PRId64 "'", -static_cast<int64_t>(v));
      else snprintf(b, sizeof b, "'%d'", v);
      out += b;
      return;
    }
    case TYPE_INTERVAL_Y2M: tlym2str(load<int32_t>(p), b); quoted(out, b); return;
    case TYPE_INTERVAL_D2H:  // the printer's text of this type is quoted already
      tldh2str(load<int32_t>(p), b, 3);
      if (b[0] == '\'') out += b;
      else quoted(out, b);
      return;
    case TYPE_INTERVAL_D2M: tldm2str(load<int32_t>(p), b, 3); quoted(out, b); return;
    case TYPE_INTERVAL_H2M: tlhm2str(load<int32_t>(p), b, 3); quoted(out, b); return;
    case TYPE_INTERVAL_D2S: tlds2str(load<int64_t>(p), b, 3); quoted(out, b); return;
    case TYPE_INTERVAL_H2S: tlhs2str(load<int64_t>(p), b, 3); quoted(out, b); return;
    case TYPE_INTERVAL_M2S: tlms2str(load<int64_t>(p), b, 3); quoted(out, b); return;
    case TYPE_INTERVAL_S: tls2str(load<int64_t>(p), b); quoted(out, b); return;
    case TYPE_GUID: {
      static const char digits[] = "0123456789ABCDEF";
      out += '\'';
      // The bytes are printed from the last to the first, with hyphens before the fifth, seventh,
      // ninth and eleventh printed byte, which gives the 8-4-4-4-12 digit form.
      for (int i = 15, k = 0; i >= 0; i--, k++) {
        if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
      }
      out += '\'';
      return;
    }
    case TYPE_CHAR: case TYPE_CHAR + 1: quoted_text(out, p, n); return;
    case TYPE_BINARY: hex_raw(out, p, n); return;
    case TYPE_ROWID: {
      std::string enc(base64_encoded_size(static_cast<int>(n)) + 1, '\0');
      int m = base64_encode(p, static_cast<int>(n), enc.data());
      out += '\'';
      // A negative result from the encoder is taken as length 0, so the literal becomes an empty
      // quoted text.
      out.append(enc.data(), static_cast<size_t>(m < 0 ? 0 : m));
      out += '\'';
      return;
    }
    default: return;  // no literal form: nothing printed
  }
}

struct Cursor {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;
  template <typename T>
  T get() {
    // Failure sticks: p jumps to end and each later get fails too, so a caller may do several
    // reads and test ok once.
    if (!ok || static_cast<size_t>(end - p) < sizeof(T)) {
      ok = false;
      p = end;
      return T{};
    }
    T v = load<T>(p);
    p += sizeof(T);
    return v;
  }
};

const std::string& col_name(const ModiTable* t, int no) {
  // A static empty string lets the function return a reference even without a definition or for a
  // column number out of range. Such a column prints as "" in the SQL.
  static const std::string none;
  if (!t || no < 0 || static_cast<size_t>(no) >= t->cols.size()) return none;
  return t->cols[static_cast<size_t>(no)];
}

// "schema.table" of the payload with each part printed as a name; the
// table part is the definition's name when the text ends with it.
std::string table_name(const ModiTable* t, const std::string& full) {
  size_t cut = std::string::npos;
  // Matching the known table name at the end settles which dot separates the parts. For x.y.T with
  // definition T the result is "x.y".T; without a definition the first dot decides and gives
  // x."y.T".
  if (t && full.size() > t->name.size() && full.compare(full.size() - t->name.size(), t->name.size(), t->name) == 0 &&
      full[full.size() - t->name.size() - 1] == '.')
    cut = full.size() - t->name.size() - 1;
  else
    cut = full.find('.');
  if (cut == std::string::npos) return modi_printed_name(full.c_str());
  return modi_printed_name(full.substr(0, cut).c_str()) + "." + modi_printed_name(full.substr(cut + 1).c_str());
}

// One value of u16 length: null, or its literal.
void value(std::string& out, Cursor& c, int type) {
  uint16_t n = c.get<uint16_t>();
  if (!c.ok) return;
  // A stored length of 0 stands for null, whatever the type.
  if (n == 0) {
    out += "null";
    return;
  }
  // c.p is passed by reference and moves past the value. If the value does not fit, c.p ends up at
  // end and the cursor's next read fails.
  modi_bin2str(out, type, c.p, c.end, n);
}

// Key or changed entries: i16 column, i16 type, value.
template <typename Put>
void entries(Cursor& c, Put put) {
  int16_t count = c.get<int16_t>();
  // put has to consume the entry's value from the same cursor; otherwise the next column number
  // would be read from the middle of it. A negative count runs no round.
  for (int16_t i = 0; i < count && c.ok; i++) {
    int16_t col = c.get<int16_t>();
    int16_t type = c.get<int16_t>();
    if (!c.ok) return;
    put(col, type);
  }
}

std::string where_text(const ModiTable* t, Cursor& c) {
  std::string w = " WHERE";
  bool first = true;
  entries(c, [&](int16_t col, int16_t type) {
    if (!first) w += " AND";
    first = false;
    w += ' ';
    w += modi_printed_name(col_name(t, col).c_str());
    std::string v;
    value(v, c, type);
    // An equality with null is never true in SQL, so null keys need IS NULL. A stored text of null
    // comes back in quotes and does not match here. Keys ID 7 and NAME null give WHERE ID=7 AND
    // NAME IS NULL.
    if (v == "null") w += " IS NULL";
    else w += "=" + v;
  });
  return w;
}

}  // namespace

std::string modi_printed_name(const char* s) {
  if (regular_ident(s)) return s;
  std::string out = "\"";
  // A null name is treated as empty and prints as ""; a"b prints as "a""b".
  for (const char* p = s ? s : ""; *p; p++) {
    if (*p == '"') out += '"';
    out += *p;
  }
  return out + "\"";
}

void modi_bin2str(std::string& out, int type, const uint8_t*& cur, const uint8_t* end, uint32_t len) {
  // Comparing len with the remaining size, rather than computing cur + len first, avoids forming a
  // pointer beyond the buffer.
  if (cur > end || static_cast<size_t>(end - cur) < len) {
    out += "null";
    cur = end;
    return;
  }
  const uint8_t* p = cur;
  // The cursor moves before decoding, so a value that is too short or has no literal form is still
  // stepped over and the next one is read from the right place.
  cur += len;
  if (type == TYPE_CLOB || type == TYPE_BLOB) {
    // i32 n and n bytes follow the length 4
    if (len != 4) return;
    int32_t n = load<int32_t>(p);
    // n is checked against what is left after its own four bytes. A three-byte object moves cur by
    // 4 and then by 3, 7 in all.
    if (n < 0 || static_cast<size_t>(end - cur) < static_cast<size_t>(n)) {
      out += "null";
      cur = end;
      return;
    }
    if (type == TYPE_CLOB) quoted_text(out, cur, static_cast<size_t>(n));
    else hex_raw(out, cur, static_cast<size_t>(n));
    cur += n;
    return;
  }
  size_t w = fixed_width(type);
  // Only a shorter value is refused. With a longer one literal uses the leading w bytes, and cur
  // has already passed all of it.
  if (w != 0 && len < w) {
    out += "null";
    return;
  }
  literal(out, type, p, len);
}

std::string modi_item_sql(const ModiTable* t, int kind, const uint8_t* payload, size_t len, const char* user) {
  Cursor c{payload, payload + len};
  if (kind >= 8 && kind <= MODI_ACT_DDL_LAST) {
    int32_t n = c.get<int32_t>();
    if (!c.ok || n < 0 || static_cast<size_t>(c.end - c.p) < static_cast<size_t>(n)) return "";
    std::string text(reinterpret_cast<const char*>(c.p), static_cast<size_t>(n));
    if (kind == MODI_ACT_DDL_LAST) text += "SET SESSION AUTHORIZATION " + modi_printed_name(user) + ";";
    return text;
  }
  if (kind < 1 || kind > 3) return "";
  if (static_cast<size_t>(c.end - c.p) < kRowIdBytes) return "";
  // The row id leads the payload of each row change and is not printed.
  c.p += kRowIdBytes;
  uint16_t name_len = c.get<uint16_t>();
  if (!c.ok || static_cast<size_t>(c.end - c.p) < name_len) return "";
  std::string full(reinterpret_cast<const char*>(c.p), name_len);
  c.p += name_len;
  std::string name = table_name(t, full);
  std::string out;
  if (kind == 1) {
    uint16_t count = c.get<uint16_t>();
    size_t cols = t ? t->cols.size() : 0;
    // Insert values carry a type but no column number, so position links them to the definition.
    // The smaller count wins: values beyond the known columns are left out, and without a
    // definition n is 0, which also keeps t->cols from being touched.
    size_t n = count < cols ? count : cols;
    std::string names, values;
    for (size_t i = 0; i < n && c.ok; i++) {
      int16_t type = c.get<int16_t>();
      if (!c.ok) break;
      if (i) {
        names += ',';
        values += ',';
      }
      names += modi_printed_name(t->cols[i].c_str());
      value(values, c, type);
    }
    return "INSERT INTO " + name + " ( " + names + " ) VALUES (" + values + ")";
  }
  if (kind == 2) {
    // Read only to step over it, so that the key entries start at the right byte.
    c.get<uint16_t>();  // the writer's column count
    // The payload holds the keys before the changed columns while SQL prints them after, so the
    // WHERE text is built first and appended last. Key ID 7 and NAME changed to x give UPDATE S.T
    // SET NAME='x' WHERE ID=7.
    std::string where = where_text(t, c);
    std::string set;
    bool first = true;
    entries(c, [&](int16_t col, int16_t type) {
      if (!first) set += ',';
      first = false;
      set += modi_printed_name(col_name(t, col).c_str());
      std::string v;
      value(v, c, type);
      set += v == "null" ? "= null" : "=" + v;
    });
    return "UPDATE " + name + " SET " + set + where;
  }
  // For a delete the key entries follow the table name directly, with no column count between.
  return "DELETE FROM " + name + where_text(t, c);
}
