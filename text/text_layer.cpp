// The text folder's registration with the runtime and the start-up table.
#include "text/text_layer.h"

#include "server/boot.h"
#include "server/config.h"
#include "server/setup.h"
#include "server/thd.h"
#include "server/thread.h"
#include "text/charset.h"
#include "text/pcre_mem.h"
#include "text/timez.h"

void register_text_layer() {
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
