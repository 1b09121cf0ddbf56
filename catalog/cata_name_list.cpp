// The tokenizer of stored name lists.
#include "catalog/cata_name_list.h"

char* next_token(const char* text, int32_t& pos, char* out) {
  const char* p = text + pos;
  int n = 0;
  if (*p == '(' || *p == ')') {
    out[n++] = *p++;
  } else {
    if (*p == ',') p++;
    if (*p == '"') {
      p++;
      while (*p) {
        if (*p == '"') {
          if (p[1] != '"') {
            p++;
            break;
          }
          p++;
        }
        out[n++] = *p++;
      }
    } else {
      while (*p && *p != ',') out[n++] = *p++;
    }
  }
  out[n] = 0;
  pos = static_cast<int32_t>(p - text);
  return n ? out : nullptr;
}
