// Update checks of new column values: each changed cell is brought to the
// form its column stores (trailing blanks removed, fixed CHAR padded with
// zero bytes, NUMERIC at the column's scale and width) or refused with the
// column's number and name. A value is never silently cut but for the
// CHAR truncation that str_trunc_warning allows with a notice.
#include "storage/update_check.h"

#include <cstring>
#include <string>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "storage/column_desc.h"
#include "storage/row_image.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/decimal.h"
#include "types/ttype.h"
#include "types/value_obj.h"

namespace {

constexpr int NUM_BYTES = 17;

// Whether a changed column of type t may be overwritten in place.
bool fixed_size(int t) { return t >= 2 && t <= 37 && t != TYPE_ROWVERSION && !(t >= 30 && t <= 35); }

void put_value(QVVar* v, const std::string& bytes) { var_write(v, bytes.data(), static_cast<uint32_t>(bytes.size())); }

void check_char(const Field& f, int col, QVVar* v) {
  const char* b = static_cast<const char*>(var_bytes(v));
  std::string s(b, var_len(v));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  if (f.SCALE > 0 && static_cast<int>(s.size()) > f.SCALE) {
    int keep = strnlen(charcoll::thd_cset(), s.data(), static_cast<int>(s.size()), f.SCALE);
    if (keep < static_cast<int>(s.size())) {
      if (!g_str_trunc_warning) qv_raise(ERR_ERROR, err::STR_TOO_LONG, col, f.name);
      set_error(ERR_NOTICE, err::STR_TOO_LONG, col, f.name);
      s.resize(keep);
    }
  }
  if (!f.VARYING && f.fixed_len > 0) s.resize(f.fixed_len, '\0');
  put_value(v, s);
}

void check_number(const Field& f, int col, QVVar* v) {
  const uint8_t* a = static_cast<const uint8_t*>(var_bytes(v));
  int alen = static_cast<int>(var_len(v));
  if (alen < 1) qv_raise(ERR_ERROR, err::COL_DATA_LEN, col, f.name);
  std::string out(reinterpret_cast<const char*>(a), alen);
  if (f.SCALE != NO_PREC_SCALE && (a[0] & 0x3F) != (f.SCALE & 0xFF)) {
    uint8_t r[NUM_BYTES] = {};
    if (numeric_adj_scale(a, alen, f.SCALE, r) != 0) qv_raise(ERR_ERROR, err::COL_DATA_LEN, col, f.name);
    out.assign(reinterpret_cast<const char*>(r), numeric_trim_len(r));
  }
  if (f.fixed_len > 0) {
    // Only zero bytes may be dropped to reach the width.
    while (static_cast<int>(out.size()) > f.fixed_len && out.back() == '\0') out.pop_back();
    if (static_cast<int>(out.size()) > f.fixed_len) qv_raise(ERR_ERROR, err::COL_DATA_LEN, col, f.name);
    out.resize(f.fixed_len, '\0');
  }
  if (check_numeric(reinterpret_cast<const uint8_t*>(out.data()), static_cast<int>(out.size()), f.SCALE) == 2)
    qv_raise(ERR_ERROR, err::COL_DATA_LEN, col, f.name);
  put_value(v, out);
}

}  // namespace

namespace {

// The checks of the cells that `take` selects; see check_update_record.
template <class Take>
bool check_cells(const Field* fields, int count, Record* rec, Take take) {
  bool fixed = true;
  for (int j = 0; j < rec->count && j < count; j++) {
    const Field& f = fields[j];
    QVVar* v = &rec->cells[j];
    int t = f.type ? f.type->type_id : 0;
    if (take(v)) {
      if (!var_present(v)) {
        if ((f.NOT_NULL || f.IS_SERIAL) && !f.DELETED) qv_raise(ERR_ERROR, err::NULL_VAL, f.name);
      } else if (t == TYPE_CHAR) {
        check_char(f, j, v);
      } else if (t == TYPE_NUMERIC) {
        check_number(f, j, v);
      }
      if (!fixed_size(t)) fixed = false;
    }
    if (!var_present(v)) v->len = (v->len & VAR_FLAG_MASK) | static_cast<uint32_t>(f.fixed_len);
  }
  return fixed;
}

}  // namespace

bool check_update_record(const Field* fields, int count, Record* rec) {
  return check_cells(fields, count, rec, [](const QVVar* v) { return (v->cap & CAP_MODIFIED) != 0; });
}

void check_insert_cells(const Field* fields, int count, Record* rec) {
  check_cells(fields, count, rec, [](const QVVar*) { return true; });
}
