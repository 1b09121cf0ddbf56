// Dotted names of identifier chains.
#include "parser/ident_names.h"

#include <cstring>

#include "parser/exp_nodes.h"
#include "server/mem.h"

char* ident2names(const Ident* chain) {
  if (!chain) return nullptr;
  size_t len = 0;
  // Counts one dot per part, so "ab" and "c" give 5; "ab.c" with its terminator fits the 6 bytes
  // allocated.
  for (const Ident* p = chain; p && p->kind != IDENT_ARGS && p->name; p = p->next) len += strlen(p->name) + 1;
  char* out = static_cast<char*>(mc_alloc(curr_mem(), len + 1));
  char* at = out;
  // Must stop at the same link as the sizing loop, or the copy overruns the buffer.
  for (const Ident* p = chain; p && p->kind != IDENT_ARGS && p->name; p = p->next) {
    if (at != out) *at++ = '.';
    size_t n = strlen(p->name);
    memcpy(at, p->name, n);
    at += n;
  }
  *at = 0;
  return out;
}
