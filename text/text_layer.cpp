// The text folder's registration with the runtime and the start-up table:
// configuration checks, the conversion of error texts to the client's set,
// the charset of new threads and the character-set start-up steps.
#include "text/text_layer.h"

#include "server/boot.h"
#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/setup.h"
#include "server/thd.h"
#include "server/thread.h"
#include "text/charset.h"
#include "text/pcre_mem.h"
#include "text/strconv.h"
#include "text/timez.h"

namespace {

// Error and notice texts are UTF-8; they reach the client in its own set.
char* err_text_to(const CharSet* to, const char* text, int len, int* out_len) {
  *out_len = len;
  if (to->cset == qv_charset_utf8_general_ci->cset) return const_cast<char*>(text);
  return strconv(curr_mem(), qv_charset_utf8_general_ci, to, text, len, out_len);
}

}  // namespace

void register_text_layer() {
  g_err_text_conv = err_text_to;
  g_setup_hooks.charset_known = [](const char* name) { return check_charset(name) != 0; };
  g_setup_hooks.check_timez = [](const char* text) { return check_timez(text) != 0; };
  g_setup_hooks.timez2sec = timez2sec;
  g_thd_hooks.text_cset = qv_charset_utf8_general_ci;

  set_boot_step("memory contexts", [] { install_pcre_hooks(); });
  set_boot_step("character sets", [] { init_charsets(); });
  // qova.ini was checked against the registry, so the default set loads.
  set_boot_step("main thread transaction and character sets", [] {
    Thd* thd = curr_thd();
    thd->client_cset = load_charset(g_def_charset);
    thd->cset = qv_charset_utf8_general_ci;
  });
}
