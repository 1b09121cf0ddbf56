// Temporary stand-in for the storage keys the storage foundation asks the
// catalog for: no key exists, so no block is scrambled. Replaced when the
// databases' keys land.
#include "catalog/stand_ins.h"

const char* stand_in_get_encrypt_key(unsigned) { return nullptr; }
