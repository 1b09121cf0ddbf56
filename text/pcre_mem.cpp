// The PCRE allocation hooks over the memory contexts. A failing allocation
// raises inside mc_alloc; the exception is caught here because it must not
// cross the library's frames, and the library sees a null block instead.
#include "text/pcre_mem.h"

#include <pcre.h>

#include <cstring>

#include "server/error.h"
#include "server/mem.h"

extern "C" void* LocalPcreMalloc(size_t size) {
  try {
    void* p = mc_alloc(curr_mem(), size);
    memset(p, 0, size < 8 ? size : 8);
    return p;
  } catch (const QVEx&) {
    return nullptr;
  }
}

extern "C" void LocalPcreFree(void* block) {
  if (block) mc_free(block);
}

void install_pcre_hooks() {
  static const bool installed = [] {
    pcre_malloc = LocalPcreMalloc;
    pcre_free = LocalPcreFree;
    pcre_stack_malloc = LocalPcreMalloc;
    pcre_stack_free = LocalPcreFree;
    return true;
  }();
  (void)installed;
}
