// The argument fetchers of qv_strfmt over procedural values: cell pairs
// (value, then a cell whose data word is the value's TypeID). Numbers of
// other types go through the conversion table into INTEGER or BIGINT; a value
// that does not convert, or a type without a converter, reads as 0.
#include "types/proc_error.h"
#include "server/mem.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/conv_table.h"
#include "types/ttype.h"

namespace {

// The value cell of argument `index` and its type, or null past the end.
QVVar* arg_at(QVVar* args, int count, int index, int32_t* type) {
  if (!args || index < 0 || index >= count) return nullptr;
  *type = args[2 * index + 1].data.i4;
  return var_deref(&args[2 * index]);
}

// The argument as an integer of `want` (INTEGER or BIGINT).
int64_t arg_int(QVVar* args, int count, int& index, int32_t want) {
  int32_t type = 0;
  QVVar* v = arg_at(args, count, index++, &type);
  if (!v || !var_present(v)) return 0;
  if (type == want) return want == TYPE_INTEGER ? v->data.i4 : v->data.i8;
  QVVar out{};
  int64_t r = 0;
  try {
    if (convert_data(v, type, &out, want, -1) && var_present(&out))
      r = want == TYPE_INTEGER ? out.data.i4 : out.data.i8;
  } catch (const QVEx1&) {
    // A message argument that does not convert prints as 0; the error
    // being recorded is the one that matters.
  }
  var_release(&out);
  return r;
}

}  // namespace

int32_t get_arg_i4(QVVar* args, int count, int& index) {
  return static_cast<int32_t>(arg_int(args, count, index, TYPE_INTEGER));
}

int64_t get_arg_i8(QVVar* args, int count, int& index) { return arg_int(args, count, index, TYPE_BIGINT); }

const char* get_arg_str(QVVar* args, int count, int& index) {
  int32_t type = 0;
  QVVar* v = arg_at(args, count, index++, &type);
  if (!v) return nullptr;
  if (type != TYPE_CHAR || !var_present(v) || var_len(v) == 0) return "";
  init_charsets();
  return strconv(curr_mem(), charcoll::thd_cset(), qv_charset_utf8_general_ci,
                 static_cast<const char*>(var_bytes(v)), static_cast<int>(var_len(v)), nullptr);
}
