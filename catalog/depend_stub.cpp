// Temporary stand-in until the dependency module lands: nothing is recorded.
#include "catalog/cata_depend.h"

void reg_depend(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
