// Databases: the rows of SYS_DATABASES, their descriptors (DBInfo, cached
// while the database is online), binding a session to a database, taking a
// database online or offline, dropping one, and the storage keys. Rows are
// read and written through the catalog scan and the row layer in the
// caller's transaction (REQUIRES: one is current for every call here but
// get_encrypt_key). A missing database is a result (false, 0); errors are
// the scan's, the row layer's and the numbered ones listed below.
#pragma once

#include <cstdint>

#include "catalog/cata_cache.h"

// The longest texts a descriptor holds: a longer name, character-set name or
// time zone is refused when the row is written (586).
constexpr int kDbNameMax = 127;
constexpr int kDbCharsetMax = 31;
constexpr int kDbTimeZoneMax = 15;

// The limits, switches and comment of a new database's row.
struct DbLimits {
  int32_t max_user_num = -1, max_dbc_num = -1, max_size = -1, max_tab_num = -1, max_view_num = -1,
          max_seq_num = -1, max_trig_num = -1, max_proc_num = -1, max_pack_num = -1, max_udt_num = -1,
          max_job_num = -1;
  bool enable_encry = false;
  bool enable_policy = true;
  bool enable_audit = true;
  const char* comments = nullptr;
};

// Inserts the database's row: a null or "DEFAULT" character set becomes
// def_charset, a null or "DEFAULT" time zone def_timezone; counters
// MAX_PACK_ID 1024, MAX_OBJ_ID 0x100000, MAX_USER_ID 1; ONLINE true, DROPED
// false, REG_MODIFY NULL. Raises 586 for a name over kDbNameMax bytes, a
// character-set name over kDbCharsetMax or a time zone over kDbTimeZoneMax,
// and 284 naming a character set load_charset does not know; nothing is
// written then.
void reg_database(int32_t db_id, const char* name, int32_t owner_id, const char* charset, const char* time_zone,
                  const DbLimits& limits);

// The descriptor by name or id: the cache, else the first SYS_DATABASES row
// under the registry lock (local lock 0x1200000000000001, X). A row loaded
// registers this node as a listener of the database, loads its accounts,
// writes the event DB_OPEN "opened(online)." / "opened(offline)." and is
// cached only when online. False when there is no such row. Raises 284
// naming a stored character set that no longer loads.
bool get_db_info(const char* name, DBInfo& info);
bool get_db_info(int32_t db_id, DBInfo& info);

// Binds the thread's session to database db_name as user (null user: the
// connection's own). Raises 284 with the name when the database does not
// exist or is offline, 285 when the login check refuses (or no session
// layer is registered). The thread's database, schema and user become the
// database's and the user's; its character set the database's when the
// database changed.
void login_database(const char* db_name, const char* user, const char* password);

// Sets ONLINE of the database's row; going offline first closes every
// connection of the database. In both directions the descriptor, the
// database's accounts and its cached objects leave the caches, so the next
// get_db_info reads the row again. Nothing for an unknown name.
void set_database_online(const char* name, bool online);

// Announces the drop (action 7), drops every object, account and grant of
// the database and deletes its row, in the caller's transaction. True.
bool drop_database(int32_t db_id);

// Id of the online database of that name, 0 when there is none or it is
// offline. Loads the descriptor in a read-only transaction of its own when
// the thread has no active one (a listener's login); never raises.
int32_t find_online_db(const char* name);

// The key text of a block cipher key number: none exists, so no block is
// scrambled (storage's CatalogHooks::get_encrypt_key).
const char* get_encrypt_key(unsigned key_no);

// What the session layer does for the database registry, filled by it at
// registration. While a member is null: no connection is closed, and every
// login check fails (285).
struct DbSessionHooks {
  // Closes every connection of the database.
  void (*close_all_dbcs)(int32_t db_id);
  // Checks the login of the thread's connection into db (user null: the
  // connection's login user) and, when valid, stores the database, the user
  // and cs in the connection. The user id, or 0 or less when refused.
  int32_t (*login_conn)(int32_t db_id, const char* user, const char* password, CharSet* cs);
};
extern DbSessionHooks g_db_session_hooks;

