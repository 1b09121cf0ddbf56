// The lock of the plug-in operator, method and aggregate arrays, private to
// the three registries: writer-preferring, not recursive; registration takes
// it for writing, plug-in look-ups for reading. Statically initialised, so it
// is usable before any registry's start-up step.
#pragma once

#include <pthread.h>

extern pthread_rwlock_t blade_lock;
