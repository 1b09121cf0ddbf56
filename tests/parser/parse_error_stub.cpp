// Test stand-in for the error queue of the runtime, used only while the
// runtime's add_parse_error is not linked in (weak: the real one wins). It
// keeps the contract: the syntax-error texts, drop of same position or text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "parser/list.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"

extern "C" __attribute__((weak)) void add_parse_error(int number, ...) {
  Thd* thd = curr_thd();
  const char* fmt = number == 1008   ? "遇到不可识别的符号,导致分析过程无法继续"
                    : number == 1009 ? "期待符号: %s"
                    : number == 1010 ? "缺少符号: %s"
                    : number == 1011 ? "意外符号: '%s'"
                                     : "error %d";
  char buf[256];
  va_list ap;
  va_start(ap, number);
  if (strstr(fmt, "%d")) snprintf(buf, sizeof buf, fmt, number);
  else vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  int pos = thd->parse_pos[2];
  for (List* c = thd->parse_errors; c; c = lnext(c)) {
    auto* e = static_cast<ParseErr*>(lfirst(c));
    if (e->pos == pos || strcmp(e->text, buf) == 0) return;
  }
  auto* e = static_cast<ParseErr*>(mc_alloc0(g_mem, sizeof(ParseErr)));
  e->code = 19132;
  e->pos = pos;
  e->text = mc_strdup(g_mem, buf);
  thd->parse_errors = mc_lappend(g_mem, thd->parse_errors, e);
}
