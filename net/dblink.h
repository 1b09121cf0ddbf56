// The client end of a database link: a clear-text connection to another
// server of this kind that logs in, sends SQL text as requests and decodes
// the replies (counts, errors, descriptions, rows of value cells). Results,
// descriptions and rows are allocated in the calling thread's current memory
// context. A connection, its results and rows belong to one thread.
// Errors raise: 572 (level 3) when a read fails or the peer closes, 570 when a
// length on the wire does not fit its type (negative, over-long, a fixed-size
// value of another size), 571 for NUMERIC text over 63 bytes, 64 for memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/dbc.h"
#include "types/qvvar.h"

constexpr int DL_SEND_BUF = 2048;
constexpr int DL_RECV_BUF = 16384;
constexpr int DL_LOGIN_BUF = 256;
constexpr int DL_INSERT_DATA = 28;
constexpr int DL_LOGIN_TRIES = 5;

// The link connection. The head is that of every connection; its
// client_cset is the character set the remote server sends text in.
struct RDBC {
  DBC head;
  char* host;
  char* database;
  char* user;
  char* password;
  char* cset_name;     // optional
  char* time_zone;     // optional
  char* iso_level;     // optional
  int32_t lock_timeout;  // announced when above 0
  uint32_t addr;       // network order; all ones until resolved
  uint16_t port;
  int32_t sock;        // -1 while not connected
  uint8_t auto_commit;
  char send_buf[DL_SEND_BUF];
  int32_t send_fill;
  // Bytes received and not read yet: a reply is taken in few system calls.
  char recv_buf[DL_RECV_BUF];
  int32_t recv_pos;
  int32_t recv_fill;
};

// One column of a result description.
struct DlColumn {
  char* name;
  int32_t type_id;
  int32_t prec_scale;
  int32_t flags;
};

enum DlResultKind : int32_t { DL_NONE = 0, DL_INSERT = 1, DL_ROWS = 2, DL_UPDATE = 3, DL_DELETE = 4 };

// The reply to one request.
struct DBLkResult {
  DBC* conn;
  uint8_t success;
  uint8_t finished;
  int32_t col_count;
  DlColumn* columns;
  char* err_text;          // text of "E" or "F", zero-terminated
  int32_t kind;            // DlResultKind
  int32_t update_count;
  int32_t delete_count;
  uint8_t insert_data[DL_INSERT_DATA];  // the last "I"
  int32_t insert_len;
  int32_t insert_count;    // "I" messages read: one per row a VALUES list added
  int64_t end_nums[2];
};

// A row: an 8-byte head left zero, then one cell per column.
struct DlRow {
  uint64_t head;
  QVVar cells[1];
};

// The login text into buf (at most size - 1 bytes and a zero); returns its
// length, or -1 when a value could change the text's meaning (a password
// with "'" or NUL, a database name with blanks, "=" or quotes, a user or an
// option text with a quote) or the text does not fit.
int dl_login_text(char* buf, int size, const char* database, const char* user, const char* password,
                  const char* cset_name, const char* time_zone, const char* iso_level, int32_t lock_timeout,
                  bool auto_commit);

// Connects and logs in, DL_LOGIN_TRIES attempts 1 ms apart; null when every
// attempt failed or the values are refused by dl_login_text. The last flag
// is accepted and has no effect (links are never encrypted).
RDBC* dl_login(const char* host, int port, const char* database, const char* user, const char* password,
               const char* cset_name, const char* time_zone, const char* iso_level, int32_t lock_timeout,
               bool auto_commit, bool encrypt);
// Sends one statement and reads its reply. With kind DL_ROWS the caller reads
// every row (dl_next_record until it gives null) before the next request.
DBLkResult* dl_direct_execute(RDBC* conn, const char* sql);
// The next row; null at the end (finished set) or after an error (success 0).
DlRow* dl_next_record(DBLkResult* res);
const char* dl_get_col_name(const DBLkResult* res, int col);
int32_t dl_get_col_typeid(const DBLkResult* res, int col);
const char* dl_get_col_type_name(const DBLkResult* res, int col);
// Frees the connection; nothing is sent first. Returns 0.
int dl_close(DBC* conn);

// The connection's operations.
int dl_read(DBC* conn, char* buffer, int n);
int dl_send(DBC* conn, const void* data, int n);
int dl_flush(DBC* conn);

