// Temporary error raising, so that the first layers build and run before
// their owner lands. Replaced by the real implementation.
#include <cstdio>

#include "server/error.h"
#include "server/thd.h"

void throw_ex(int level, int number) {
  if (level > 3) throw QVEx2{{level, number}};
  throw QVEx1{{level, number}};
}

extern "C" void qv_raise(int level, int number, ...) {
  Thd* thd = curr_thd();
  if (level == 0) throw_ex(thd ? thd->err_level : 3, thd ? thd->err_no : number);
  if (thd) {
    thd->err_level = level;
    thd->err_no = number;
    thd->err_code = number;
    snprintf(thd->err_text, sizeof thd->err_text, "error %d", number);
  }
  if (level == 1) return;
  throw_ex(level, number);
}

extern "C" void qv_raise0() {
  Thd* thd = curr_thd();
  throw_ex(thd ? thd->err_level : 3, thd ? thd->err_no : 0);
}

extern "C" void qv_raise2(int level, int number) { qv_raise(level, number); }
