// The aggregate registry: the built-in aggregates the type files offer,
// placed in the registry's fixed table order and numbered at start-up (read
// without locks afterwards; numbers travel between nodes); the look-up by
// name and argument type, first exact, then by implicit conversion in table
// order; plug-in aggregates under blade_lock. Nothing here raises but the
// memory error.
#pragma once

#include <cstdint>

struct Aggre;
struct TType;

// Start-up, after the method registry: builds and numbers the table. An
// entry no type file offers is printed ("aggregate: %s(%s) missing.") and
// left out, the rest keep their order.
void init_buildin_aggrs();

int buildin_aggr_count();
// The entry numbered n (1..count); any other n raises 578 (level 3).
Aggre* get_aggregate(int n);

// The aggregate for the name and argument type, or null (a null type: null).
// COUNT (ASCII case ignored) of any type is entry 1, uncached. Otherwise the
// first entry in table order with that name and argument type name (catalog
// case rule), else the first of that name whose argument type the argument
// converts to implicitly; a built-in hit is cached under the name and the
// argument type's name. Then the plug-in aggregates, uncached.
Aggre* get_aggregate(const char* name, TType* arg_type);
// The same two passes without the cache and without plug-ins.
Aggre* find_buildin_aggr(const char* name, TType* arg_type);

// The first plug-in aggregate of that name and argument type name.
Aggre* get_blade_aggr(const char* name, TType* arg_type);
// Registers a (owned by the caller, kept for the life of the process); it is
// not numbered.
void add_blade_aggr(Aggre* a);
