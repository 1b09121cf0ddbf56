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
// Rows of one parameter-array request (the head counts them in 15 bits),
// and the bytes of rows gathered before they are sent.
constexpr int32_t DL_PARAM_ROWS_MAX = 32767;
constexpr size_t DL_PARAM_CHUNK = 1 << 20;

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
  // Called with the text of each notice ("W") as it arrives; null: dropped.
  void (*on_notice)(void* arg, const char* text);
  void* notice_arg;
  // Called with each message ("M", SEND_MSG) as it arrives, with
  // notice_arg; null: dropped.
  void (*on_message)(void* arg, const char* text, int32_t len);
};

// One parameter value of a request: a type id (BOOL, TINYINT, SMALLINT,
// INTEGER, FLOAT, DATE, TIME, BIGINT, DOUBLE, DATETIME: `data` points to the
// value in host order; CHAR, BINARY, CLOB, BLOB: `len` bytes at `data`, texts
// in the link's character set). A null `data` is NULL.
struct DlParam {
  int32_t type;
  int32_t len;
  const void* data;
  int32_t mode = 0;  // 0 or 1 input; PARAM_OUT (2) asks for the value back
};

// An output parameter of the reply ("P"): its position in the request's
// parameters, type id and value (absent for NULL and for types without a
// value part).
struct DlOutParam {
  int32_t pos;
  int32_t type;
  QVVar value;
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
  uint8_t lob_pieces;      // the rows are GET LOB's one value in pieces
  // A function's value ("O") of an EXECUTE: its type id (0: none came).
  int32_t func_type;
  QVVar func_value;
  int32_t out_count;       // output parameters ("P"), in arrival order
  DlOutParam* outs;
  // Set by the caller before reading rows: the result sets of a batch's
  // later statements are kept for dl_next_result instead of being dropped.
  uint8_t keep_later_sets;
  uint8_t next_set;        // the next set's "A" has been read into next_columns
  int32_t next_col_count;
  DlColumn* next_columns;
};

// A row: an 8-byte head left zero, then one cell per column.
struct DlRow {
  uint64_t head;
  QVVar cells[1];
};

// The login text into buf (at most size - 1 bytes and a zero); returns its
// length, or -1 when a value could change the text's meaning (a password
// with "'" or NUL, a database name with blanks, "=" or quotes, a user or an
// option text with a quote) or the text does not fit. `tsql` asks for a
// session speaking the TSQL dialect.
int dl_login_text(char* buf, int size, const char* database, const char* user, const char* password,
                  const char* cset_name, const char* time_zone, const char* iso_level, int32_t lock_timeout,
                  bool auto_commit, bool tsql = false);

// Why a login failed: the values were refused here, no connection could be
// made, or the server refused (its own text, e.g. "Illegal user.").
enum DlLoginFailKind : int32_t { DL_FAIL_NONE = 0, DL_FAIL_VALUES = 1, DL_FAIL_NO_SERVER = 2, DL_FAIL_REFUSED = 3 };
struct DlLoginFailure {
  int32_t kind = DL_FAIL_NONE;
  char text[200] = "";
};

// Connects and logs in; null when the values are refused by dl_login_text,
// the server refused the login, or DL_LOGIN_TRIES attempts 1 ms apart made
// no connection. A refusal is never retried (it counts towards the
// server's ban of the address). `why` (when given) gets the reason. The
// encrypt flag is accepted and has no effect (links are never encrypted).
RDBC* dl_login(const char* host, int port, const char* database, const char* user, const char* password,
               const char* cset_name, const char* time_zone, const char* iso_level, int32_t lock_timeout,
               bool auto_commit, bool encrypt, DlLoginFailure* why = nullptr, bool tsql = false);
// Sends one statement and reads its reply. With kind DL_ROWS the caller reads
// every row (dl_next_record until it gives null) before the next request.
DBLkResult* dl_direct_execute(RDBC* conn, const char* sql);
// The lines an IMPORT ... FROM STREAM takes from the client. `next` gives
// the next line (its bytes stay valid until the next call): 1 a line, 0 the
// end, -1 stop (the import ends as after the last line). `rejected` gets the
// error text and the line of each line the server refused (may be null).
// `import_no` names the import for resuming (0: none); `position` receives
// the lines the server says it took before, which are read and passed over.
struct DlImportSource {
  int64_t import_no;
  int (*next)(void* arg, const char** line, int32_t* len);
  void (*rejected)(void* arg, const char* error, const char* line, int32_t len);
  void* arg;
  int64_t position;
  // Nonzero: the lines go in pieces of about this many bytes, each a 4-byte
  // line count, a 4-byte byte count and the length-prefixed lines (LOAD).
  uint32_t piece_bytes;
};
// dl_direct_execute for a statement that may ask for an import stream ("<"):
// the lines of src are sent then. A statement that asks for one from
// dl_direct_execute gets an empty stream.
DBLkResult* dl_import_execute(RDBC* conn, const char* sql, DlImportSource* src);
// Runs the statement once per row of parameters: `values` holds nrows rows
// of nparams values, row after row; the types of row 0 hold for every row.
// One request (1 <= nrows <= DL_PARAM_ROWS_MAX, nparams * nrows <=
// PARAM_MAX_TOTAL, else 573); its reply like dl_direct_execute's, the
// counts summed over the rows.
DBLkResult* dl_execute_params(RDBC* conn, const char* sql, int32_t nparams, int32_t nrows, const DlParam* values);
// The next row; null at the end (finished set) or after an error (success 0).
DlRow* dl_next_record(DBLkResult* res);
// With keep_later_sets: once a set's rows are read, makes the next result
// set of the same reply current (its columns, rows to dl_next_record) and
// returns true; false when the reply ended (counts and notices of the
// statements between sets are passed over, an error among them kept in
// err_text with success 0). The caller goes on until false.
bool dl_next_result(DBLkResult* res);
const char* dl_get_col_name(const DBLkResult* res, int col);
int32_t dl_get_col_typeid(const DBLkResult* res, int col);
const char* dl_get_col_type_name(const DBLkResult* res, int col);
// Frees the connection; nothing is sent first. Returns 0.
int dl_close(DBC* conn);

// The connection's operations.
int dl_read(DBC* conn, char* buffer, int n);
int dl_send(DBC* conn, const void* data, int n);
int dl_flush(DBC* conn);

