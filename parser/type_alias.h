// Type-alias table: maps a type name to the name it stands for. The catalog
// installs its table (loaded from the alias file) in g_type_alias from its
// register function; until then every name maps to itself. Read-only after
// start-up; callable from any thread without locks.
#pragma once

// The alias target of `name` (compared ignoring ASCII case), or `name` itself
// when no alias matches; never null for a non-null argument. Never raises.
extern const char* (*g_type_alias)(const char* name);

inline const char* xlateSqlType(const char* name) { return g_type_alias ? g_type_alias(name) : name; }
