// External tables get no catalog rows: each is a descriptor with its own
// memory context on the node's list of external tables, which every session
// of its database finds by name (after its own temporary tables, before the
// catalog's tables) from the moment its CREATE TABLE has run until DROP
// TABLE. Their definitions are kept in SETUP/external_tables.dat, replaced
// whole at every CREATE and DROP once the start-up has loaded it, so they
// survive a restart (with new temporary ids). A reader holds the table's catalog-object lock
// (cata_tab_open.cpp) for its transaction, and DROP takes it in X mode
// before the descriptor is freed, so no reader sees it go. The list itself
// is guarded by its own mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FileTable;
struct Table;

// What an external table is made of: enough to build its descriptor again.
struct ExtColumnDef {
  std::string name;
  int32_t type_id = 0;  // a built-in type
  bool varying = false;
  bool not_null = false;
  int32_t scale = 0;
  int32_t fixed_len = 0;
};
struct ExtTableDef {
  int32_t db = 0, schema = 0, owner = 0;
  uint32_t cset = 0;  // the creating session's character set, also the file's
  std::string name;
  uint8_t layout = 0;  // FILE_LAYOUT_HEAP or FILE_LAYOUT_TEXT
  std::string path;    // logical path of the file
  // Text files: record delimiter (at least one byte), field delimiter, and
  // the kept names of the BADFILE, DISCORDFILE and LOGFILE (empty: none).
  std::string rec_delim;
  char field_delim = ' ';
  std::string bad_file, discard_file, log_file;
  std::vector<ExtColumnDef> cols;
};

// A new descriptor in cata_mem with a fresh temporary id, its strings and
// columns in its own context; 70 (level 3) for a column type that is not
// built in. Not on the list yet.
FileTable* new_external_table(const ExtTableDef& d);
// The start-up's load of the saved definitions (a missing file: none);
// saving starts with it. A damaged file or entry is traced ("EXT_TAB_ERR")
// and skipped from there on, never fatal.
void load_external_tables();

// Appends t (allocated in cata_mem, its strings and columns in t->mem) to
// the node's list. Without a session (internal work) the table is freed and
// 245 raised, as for the other DDL of tables without catalog rows. Once
// saving has started, the definitions are written before it returns; a
// failed write takes t off again, frees it and raises 816 with the file.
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
// Takes t off the node's list and saves the definitions (a failed write is
// traced: the table comes back at the next start); false when it was not
// on the list.
bool remove_external_table(Table* t);
