// Database links and snapshots in the catalog: the SYS_DBLINKS row of a link
// (its password sealed under the server's link key), the SYS_SNAPSHOTS and
// SYS_SNAPSRCS rows of a snapshot. Rows are written in the caller's
// transaction.
#pragma once

#include <cstdint>
#include <string>

// The address and login of a link. password is the sealed text as stored.
struct DbLinkRow {
  std::string host;
  int32_t port = 0;
  std::string database;
  std::string user;
  std::string password;
  int32_t kind = 0;  // DB_TYPE: 0 a server of this kind, 1 the foreign kind
};

// The password sealed with AES-256-GCM under the key of the file
// SETUP/dblink.key beside the program folder (32 random bytes, mode 0600, made on first
// use): "AESGCM:" and the hex of nonce, tag and cipher text. Raises 64 when
// the key cannot be made or read.
std::string seal_link_password(const char* clear);
// The clear password of a sealed text into out; false when the text is not
// sealed under this server's key (tampered, or another server's).
bool open_link_password(const std::string& sealed, std::string& out);

// A new link row (DB_TYPE from row.kind); 86 (object exists) when the
// database has a link of that name. PUBLIC is not kept: every link of a
// database serves all its sessions.
void create_dblink(int32_t db, int32_t id, const char* name, const char* connect_str,
                   const DbLinkRow& row);
// The link named in the database; false when there is none.
bool find_dblink(int32_t db, const char* name, DbLinkRow* out);
// Deletes the link's row; false when the database has no link of the name.
bool drop_db_link(int32_t db, const char* name);

// The rows of a snapshot over an existing table: one SYS_SNAPSHOTS row and
// one source. start_us is the first refresh time (local microseconds),
// period_s the period in seconds.
void create_snapshot(int32_t db, int32_t schema, int32_t owner, int32_t id, const char* name, int32_t table_id,
                     int32_t refresh_mode, int32_t period_s, int64_t start_us, const char* link, const char* query);
// The id and owner of the snapshot named in the database; false when none.
bool find_snapshot(int32_t db, const char* name, int32_t* id, int32_t* owner);
// Deletes the snapshot's row and its source rows (the local table stays).
void drop_snapshot(int32_t db, int32_t id);
// Whether the snapshot still has its row.
bool snapshot_exists(int32_t db, int32_t id);
