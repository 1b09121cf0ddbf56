// Values brought to a declared length, scale and precision (var_fit.h).
#include "types/var_fit.h"

#include "server/err_no.h"
#include "server/error.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/decimal.h"
#include "types/qvvar.h"
#include "types/type_ids.h"

// Computes what a declared typmod leaves of a value. fit_text_len and fit_numeric work on raw
// bytes and never touch a cell; fits_declared only reports their outcome, while fit_declared
// stores it. Both cell functions skip the same cases first, so their answers agree.
uint32_t fit_text_len(const char* s, uint32_t n, int32_t chars) {
  if (chars <= 0 || static_cast<uint32_t>(chars) >= n) return n;
  // A negative result falls back to n, leaving the text uncut.
  int k = strnlen(charcoll::thd_cset(), s, static_cast<int>(n), chars);
  return k >= 0 && static_cast<uint32_t>(k) < n ? static_cast<uint32_t>(k) : n;
}

int fit_numeric(const uint8_t* a, int alen, int32_t typmod, uint8_t* r, bool* rescaled) {
  *rescaled = false;
  if (typmod < 0) return NUM_OK;
  int scale = typmod & 0xFFFF;
  // The alen test guards the read of a[0]. With typmod 327682 (5 << 16 | 2), a value of scale 3
  // goes through r, one of scale 2 does not.
  if (scale != 0xFFFF && alen > 0 && scale != (a[0] & DEC_SCALE_MASK)) {
    if (numeric_adj_scale(a, alen, typmod, r) != NUM_OK) return NUM_OVERFLOW;
    *rescaled = true;
    // Precision is checked on r, the value that would be stored, not on a.
    return check_numeric(r, DEC_MAX_LEN, typmod);
  }
  return check_numeric(a, alen, typmod);
}

bool fits_declared(const QVVar* v, int32_t type, int32_t typmod) {
  if (typmod < 0 || !var_present(v) || (v->len & (VAR_OBJECT | VAR_REF))) return true;
  if (type == TYPE_CHAR) return fit_text_len(static_cast<const char*>(var_bytes(v)), var_len(v), typmod) == var_len(v);
  if (type != TYPE_NUMERIC) return true;
  uint8_t r[DEC_MAX_LEN];
  bool rescaled;
  return fit_numeric(static_cast<const uint8_t*>(var_bytes(v)), static_cast<int>(var_len(v)), typmod, r, &rescaled) ==
             NUM_OK &&
         !rescaled;
}

void fit_declared(QVVar* v, int32_t type, int32_t typmod) {
  if (typmod < 0 || !var_present(v) || (v->len & (VAR_OBJECT | VAR_REF))) return;
  if (type == TYPE_CHAR) {
    uint32_t n = fit_text_len(static_cast<const char*>(var_bytes(v)), var_len(v), typmod);
    // Only the length bits change; the flag bits stay and no bytes move.
    if (n < var_len(v)) v->len = (v->len & ~VAR_LEN_MASK) | n;
  } else if (type == TYPE_NUMERIC) {
    uint8_t r[DEC_MAX_LEN];
    bool rescaled;
    if (fit_numeric(static_cast<const uint8_t*>(var_bytes(v)), static_cast<int>(var_len(v)), typmod, r, &rescaled) !=
        NUM_OK)
      qv_raise(ERR_ERROR, err::DATA_LEN);
    if (rescaled) var_write(v, r, DEC_MAX_LEN);
  }
}
