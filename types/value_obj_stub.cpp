// Temporary release of value objects until the value-object code lands: frees
// the object's own block through its owner header, not its members.
#include "server/mem.h"
#include "types/value_obj.h"

void free_obj(PlsObj* obj) {
  if (obj) mc_free(obj);
}
