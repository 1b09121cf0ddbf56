// Value objects (records and collections) held by cells with the object flag.
// Only the head and the release entry are declared so far; the layouts and
// the other operations come with the value-object code.
#pragma once

#include <cstdint>

struct PlsObj {
  int32_t kind;  // TYPE_RECORD, TYPE_VARRAY, TYPE_NESTED_TABLE, TYPE_INDEX_TABLE
};

// Releases an object and everything it owns; null is ignored. Does not raise.
void free_obj(PlsObj* obj);
