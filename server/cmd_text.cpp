// Publishing the running statement text with its secrets masked.
#include "server/cmd_text.h"

#include <cstring>

#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"

// Listings read under this mutex, so after the swap no reader is still using the old text and it
// can be freed.
void set_cmd_text(Thd* thd, char* p) {
  pthread_mutex_lock(&thd->wait_mutex);
  thd->cmd_text = p;
  pthread_mutex_unlock(&thd->wait_mutex);
}

char* publish_masked_text(Thd* thd, const char* text, int len) {
  auto* shown = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(len) + 1));
  memcpy(shown, text, static_cast<size_t>(len));
  shown[len] = '\0';
  // Masking precedes publishing, so other threads never see the raw copy.
  mask_secrets(shown, static_cast<size_t>(len));
  set_cmd_text(thd, shown);
  return shown;
}
