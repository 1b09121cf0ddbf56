// The default Unicode collation weight tables (generated into
// text/gen/uca_tables.cpp). Private to text/.
#pragma once

#include <cstdint>

// Weights per code point on each page of 256 code points; 0: the page has
// no table and its code points take implicit weights.
extern const uint8_t uca_length[256];
// Page tables: 256 x uca_length[page] primary weights, lists ended by 0
// when shorter than the stride; a first weight 0 marks an ignorable
// character. Null where uca_length is 0.
extern const uint16_t* const uca_weight[256];
