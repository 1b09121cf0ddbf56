// External tables a session creates get no catalog rows: each is a
// descriptor with its own memory context on the session's list of
// temporary tables (DBC::temp_tables, catalog/cata_tab_open.h), found by
// name before the catalog's tables and closed with the session's temporary
// tables. Only the session's own thread touches its list.
#pragma once

struct Table;

// Appends t (allocated in cata_mem, its strings and columns in t->mem) to
// the current session's list. Without a session (internal work) the table
// is freed and 245 raised, since nothing would ever release it.
void add_session_table(Table* t);
