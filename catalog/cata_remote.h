// Tables of other servers named through database links (t@link): the
// descriptor a statement reads a remote table by, asked of the other server
// when the statement is analysed and never kept in the catalog, and the
// logins over a link. The link drivers live in the session layer, which
// fills g_remote_link_hooks when it registers; until then every login fails.
// A link's password is opened only for the login and wiped after it: no
// descriptor, plan or message holds it.
#pragma once

#include <cstdint>

#include "storage/heap_table.h"
#include "storage/lock_mode.h"

struct Record;

constexpr int32_t TAB_KIND_REMOTE = 5;
// DB_TYPE of SYS_DBLINKS: a server of this kind, or the foreign kind (whose
// driver is not built: its logins fail).
constexpr int32_t LINK_KIND_SAME = 0;
constexpr int32_t LINK_KIND_FOREIGN = 1;
// Longest part of a remote table's name (schema or table), in bytes.
constexpr int REMOTE_NAME_PART_MAX = 128;

// A table of kind 5 with the remote columns and the row count the other
// server gave, in the statement's memory context. The connection data stay
// in SYS_DBLINKS: a scan logs in with the link's row as it is then.
struct RemoteTable : Table {
  char* link;          // the link's name
  int32_t link_kind;   // DB_TYPE when the table was described
  char* remote_name;   // the table as named in the statement (schema.name or name)
  char* remote_text;   // the same as delimited identifiers, the text sent in SQL
};

// An open session over a link with the result of its last statement.
struct RemoteLink;

struct RemoteLinkHooks {
  // Logs in; null when the login fails or the kind has no driver. The texts
  // are read during the call only. The session lives in curr_mem().
  RemoteLink* (*login)(int32_t kind, const char* host, int32_t port, const char* database, const char* user,
                       const char* password);
  // Runs sql, dropping the previous result; true when it gave an answer
  // without error, whose description and rows the calls below read.
  bool (*run)(RemoteLink* l, const char* sql);
  int32_t (*col_count)(RemoteLink* l);
  const char* (*col_name)(RemoteLink* l, int col);
  const char* (*col_type_name)(RemoteLink* l, int col);
  int32_t (*col_prec_scale)(RemoteLink* l, int col);
  // The next row of the answer: a record of col_count cells, valid until the
  // next call; null at the end. Raises 572 when the answer ends in an error
  // after its first rows.
  Record* (*next_row)(RemoteLink* l);
  // Closes the session and frees it with its result.
  void (*close)(RemoteLink* l);
};
extern RemoteLinkHooks g_remote_link_hooks;

// The SQL text of a remote table's name ("name" or "schema.name"): each part
// a delimited identifier, inner double quotes doubled, in curr_mem(). Raises
// 191 (naming it) for an empty part or more than two parts, 586 for a part
// over REMOTE_NAME_PART_MAX bytes.
char* remote_table_text(const char* name);

// Logs in over the link named `link` of database db, reading its SYS_DBLINKS
// row now. Raises 331 when the database has no such link, 1167 naming the
// link when its password does not open, its kind has no driver or the login
// fails. *kind (when given) gets the link's DB_TYPE.
RemoteLink* connect_remote(int32_t db, const char* link, int32_t* kind = nullptr);

// Closes a link session on every way out of a scope.
class RemoteLinkRef {
 public:
  explicit RemoteLinkRef(RemoteLink* l = nullptr) : l_(l) {}
  ~RemoteLinkRef() { reset(); }
  RemoteLinkRef(const RemoteLinkRef&) = delete;
  RemoteLinkRef& operator=(const RemoteLinkRef&) = delete;
  RemoteLink* get() const { return l_; }
  void reset(RemoteLink* l = nullptr);

 private:
  RemoteLink* l_;
};

// The remote table `name` over `link`: one login, the columns of
// "SELECT * ... WHERE 1=2" (a name 'T.C' gives column C) and the count of
// "SELECT COUNT(*)" (2^24 when that answer fails or has no row), then the
// session is closed. Errors as connect_remote and remote_table_text, 245
// for a column of a type this server does not know; null when the other
// server refuses the first query (no such table there). The lock mode is
// not used.
RemoteTable* open_remote_table(int32_t db, const char* link, const char* name, LockT mode);
