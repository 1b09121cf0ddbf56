// The procedural forms of error recording: texts formatted from procedural
// value cells through qv_strfmt. The argument fetchers get_arg_* belong to the
// value-cell code, which owns the cell layout and the conversion table.
#include <cstdio>

#include "types/proc_error.h"
#include "server/log.h"
#include "server/thd.h"

namespace {

int32_t fetch_i4(void* src, int count, int& index) { return get_arg_i4(static_cast<QVVar*>(src), count, index); }
int64_t fetch_i8(void* src, int count, int& index) { return get_arg_i8(static_cast<QVVar*>(src), count, index); }
const char* fetch_str(void* src, int count, int& index) {
  return get_arg_str(static_cast<QVVar*>(src), count, index);
}

void record(int level, int err_no, int code, const char* text) {
  Thd* thd = curr_thd();
  if (!thd) return;
  thd->plan_root = nullptr;
  thd->err_level = level;
  thd->err_no = err_no;
  thd->err_code = code;
  snprintf(thd->err_text, sizeof thd->err_text, "%s", text);
}

}  // namespace

int qv_strfmt(char* buffer, int size, const char* format, QVVar* args, int count) {
  return strfmt_with(buffer, size, format, StrfmtArgs{args, count, fetch_i4, fetch_i8, fetch_str});
}

void set_error(int level, int number, QVVar* args, int count) {
  bool own = number >= 0 && number < ERR_TAB_ROWS;
  int code = level == 2 || !own ? number : err_info_tab[number].code;
  char buf[256];
  qv_strfmt(buf, 255, own ? err_info_tab[number].msg : "", args, count);
  if (buf[0]) reg_err_log(level, number, code, buf);
  record(level, number, code, buf);
}

void set_error(int level, const char* text, int code, QVVar* args, int count) {
  char buf[256];
  qv_strfmt(buf, 255, text, args, count);
  if (buf[0]) reg_err_log(level, 0, 0, buf);
  record(level, code, code, buf);
}
