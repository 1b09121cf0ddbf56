// Unaligned fixed-width fields inside byte images (records, blocks, items):
// read and written with memcpy, in host byte order.
#pragma once

#include <cstring>

template <class T>
T get_at(const void* p, int off) {
  T v;
  memcpy(&v, static_cast<const unsigned char*>(p) + off, sizeof v);
  return v;
}

template <class T>
void put_at(void* p, int off, T v) {
  memcpy(static_cast<unsigned char*>(p) + off, &v, sizeof v);
}
