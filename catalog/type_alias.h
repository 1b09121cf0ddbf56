// Type-alias table: maps a type name to the name it stands for.
// Read-only after start-up; callable from any thread without locks.
#pragma once

// The alias target of `name` (compared ignoring ASCII case), or `name` itself
// when no alias matches; never null for a non-null argument. Never raises.
const char* xlateSqlType(const char* name);
