// The lock of the plug-in operator, method and aggregate arrays, private to
// the three registries: writer-preferring, not recursive; registration takes
// it for writing, plug-in look-ups for reading. Statically initialised, so it
// is usable before any registry's start-up step.
#pragma once

#include <pthread.h>

#include <cstddef>

#include "server/mem.h"
#include "server/mutex_guard.h"

extern pthread_rwlock_t blade_lock;

// Appends entry to a plug-in array under the write side of blade_lock,
// growing the array by 100 entries in cata_mem whenever the count is a
// multiple of 100 (0 included). Raises 64 (level 9) when memory runs out.
template <typename T>
void blade_append(T**& array, int& count, T* entry) {
  RwLockGuard g(&blade_lock, RwLockGuard::WRITE);
  if (count % 100 == 0)
    array = static_cast<T**>(mc_realloc(cata_mem, array, sizeof(T*) * static_cast<size_t>(count + 100)));
  array[count++] = entry;
}
