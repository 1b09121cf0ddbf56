// External tables get no catalog rows: each is a descriptor with its own
// memory context on the node's list of external tables, which every session
// of its database finds by name (after its own temporary tables, before the
// catalog's tables) from the moment its CREATE TABLE has run, until DROP
// TABLE or the server stops. A reader holds the table's catalog-object lock
// (cata_tab_open.cpp) for its transaction, and DROP takes it in X mode
// before the descriptor is freed, so no reader sees it go. The list itself
// is guarded by its own mutex.
#pragma once

#include <cstdint>

struct Table;

// Appends t (allocated in cata_mem, its strings and columns in t->mem) to
// the node's list. Without a session (internal work) the table is freed and
// 245 raised, as for the other DDL of tables without catalog rows.
void add_session_table(Table* t);
// The id of db's external table `name` in schema (names compared as the
// catalog compares them); 0 when there is none.
int32_t external_table_id(int32_t db, int32_t schema, const char* name);
// The external table db.id, or null. The pointer stays valid while the
// caller holds the table's catalog-object lock.
Table* external_table(int32_t db, int32_t id);
// Whether the node has any external table (a read without the mutex, so
// that opening other tables costs nothing while there is none).
bool have_external_tables();
// Takes t off the node's list; false when it was not on it.
bool remove_external_table(Table* t);
