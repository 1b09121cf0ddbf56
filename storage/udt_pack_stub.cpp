// Temporary packed form of records and varrays until the user-defined types
// land: storing one is refused with error 245 rather than stored empty.
#include "server/error.h"
#include "server/err_no.h"
#include "storage/heap_deps.h"

__attribute__((weak)) uint32_t get_udt_len(const PlsObj*) {
  qv_raise(3, err::NO_SUPPORT);
  return 0;
}
__attribute__((weak)) uint32_t pack_udt_data(const PlsObj*, uint8_t*) {
  qv_raise(3, err::NO_SUPPORT);
  return 0;
}
