// Temporary reader of continued rows until the row version code lands:
// joining the parts of a cut row is refused with error 245.
#include "server/error.h"
#include "storage/heap_deps.h"
#include "types/type_err.h"

__attribute__((weak)) Row* copy_ai_row(Store*, const Row*, int, int&) {
  qv_raise(3, ERR_NO_SUPPORT);
  return nullptr;
}
