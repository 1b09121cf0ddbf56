// The login text of a client and the session set-up that follows it. The
// text is a line of words: LOGIN or HELLO, then keyword and value pairs
// (DATABASE, USER, PASSWORD, options of the session). The parser cuts the
// text in place. The user check is the security catalog's login check
// (sys_check_login); the database look-up a hook the database module fills.
#pragma once

#include <cstdint>

struct TcpDBC;
struct QuotaCtl;

// The parsed login, pointing into the login text or into copies in the
// current memory context.
struct SessionParam {
  int32_t version;
  const char* database;
  const char* user;
  const char* password;
  const char* encryptor;
  const char* char_set;
  const char* time_zone;
  char time_format[32];
  const char* iso_level;
  int32_t lock_timeout;
  int32_t sql_dialect;
  int32_t opti_mode;
  int32_t opti_level;
  uint8_t auto_commit;
  uint8_t strict_commit;
  uint8_t result_as_char;
  uint8_t return_rowid;
  uint8_t return_schema;
  uint8_t return_cursor_id;
  uint8_t lob_descriptor;
  uint8_t empty_str_as_null;
  uint8_t no_binlog;
};

// Parses `length` bytes of `text` (NUL-terminated, cut in place). A text of
// 15 bytes or less or without LOGIN/HELLO leaves the defaults. An unknown
// CHAR_SET clears the whole result. May raise 556 (OPTIMIZER_MODE) or 64.
void split_login(char* text, int length, SessionParam* param);
// The next word at *cursor (quoted words without their quotes), moving the
// cursor behind it; null at the end.
char* get_next_word(char** cursor);
// Decimal number with an optional "-", accumulated in 32 bits (wraps).
int32_t atoi4(const char* text);
// Optimizer mode of an OPTIMIZER_MODE value; raises 556 (level 3) when invalid.
int32_t parse_opti_mode(const char* text);

// The whole login of a connection whose login text arrived: true when the
// session is ready (idle, "K" sent), false when the connection was dropped
// (out of the ring and released). holds_ring: the caller holds net_mutex.
// REQUIRES: the connection is linked into the ring.
bool build_tcp_dbc(TcpDBC* conn, char* text, int length, bool holds_ring);

// The login check. find_db: id of an open database of that name, 0 when
// there is none. check_user: the user id when the user may log in with the
// password from the address, else 0; fills the priority and the user's
// quotas. Both may raise.
struct LoginHooks {
  int32_t (*find_db)(const char* name);
  int32_t (*check_user)(int32_t db_id, const char* user, const char* password, uint64_t ip, int8_t* priority,
                        QuotaCtl* quota);
};
void set_login_hooks(const LoginHooks& hooks);
// Id of the open database of that name through the login hook, 0 when there
// is none; may raise.
int32_t login_find_db(const char* name);
// User id of a valid login, else 0 (errors of the check count as a refusal);
// fills the priority and the quotas of a valid one.
int32_t check_login(int32_t db_id, const char* user, const char* password, uint64_t ip, int8_t* priority,
                    QuotaCtl* quota);
