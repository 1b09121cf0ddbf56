// Temporary stand-in until the schema module lands: no schema is made.
#include "catalog/cata_schema.h"

int create_schema(int, const char*, int owner, bool, bool, const char*) { return owner; }
