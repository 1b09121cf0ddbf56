// Stand-in for the type-alias table until the catalog loads the alias file:
// no aliases, every name maps to itself.
#include "catalog/type_alias.h"

const char* xlateSqlType(const char* name) { return name; }
