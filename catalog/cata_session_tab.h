// Session tables: the external tables a session creates, which get no
// catalog rows. Each is a descriptor with its own memory context, kept on
// the session's list (DBC::temp_tables) until the session ends or leaves
// its database, and found by name before the catalog's tables. Only the
// session's own thread touches its list.
#pragma once

#include <cstdint>

struct DBC;
struct Table;

// Appends t (allocated in cata_mem, its strings and columns in t->mem) to
// the current session's list. Without a session (internal work) the table
// is freed and 245 raised, since nothing would ever release it.
void add_session_table(Table* t);
// The current session's table of that database, schema and name (catalog
// name rules), or null.
Table* find_session_table(int32_t db, int32_t schema, const char* name);
// The same for "name" or "schema.name", an unqualified name looked up in
// the thread's current schema; null for an unknown schema.
Table* find_session_table(int32_t db, const char* name);
// Frees every table of the session's list and empties it.
void close_session_tables(DBC* s);
