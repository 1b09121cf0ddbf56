// Numbered errors as exceptions. qv_raise formats row `number` of the error
// table, logs it to ERROR.LOG, records level, number, external code and text
// in the calling thread's Thd and throws QVEx1 (levels up to 3) or QVEx2
// (above 3); it never returns. Notices (level 1) go through qv_notice, which
// only records and logs. Handlers that must clean up catch QVEx, release, and
// rethrow with qv_raise0().
#pragma once

#include <cstdarg>
#include <cstdint>

struct CharSet;
struct DBC;
struct QVVar;

enum ErrLevel : int32_t {
  ERR_RETHROW = 0, ERR_NOTICE = 1, ERR_USEREX = 2, ERR_ERROR = 3, ERR_ABORT = 4,
  ERR_DLOCK = 5, ERR_SYSEX = 7, ERR_NETER = 8, ERR_MEMER = 9,
};

// The thrown object: level and internal number only; the text stays in Thd.
struct QVEx {
  int32_t level;
  int32_t err_no;
};
struct QVEx1 : QVEx {};  // levels up to 3
struct QVEx2 : QVEx {};  // levels above 3

[[noreturn]] void throw_ex(int level, int number);

// One row of the error table (err_info_tab, 1310 rows indexed by internal
// number). Messages are UTF-8 format texts whose placeholders match what the
// raisers pass.
struct ErrInfo {
  int32_t err_no;
  const char* name;   // symbolic name, "" when none
  int32_t code;       // external code sent to clients
  const char* msg;
};
constexpr int ERR_TAB_ROWS = 1314;
extern const ErrInfo err_info_tab[ERR_TAB_ROWS];
// The first row whose name equals `name` ignoring ASCII case, or null.
const ErrInfo* get_sys_err_info(const char* name);
int get_sys_err_code(const char* name);  // 0 when no row matches

// Record an error in the calling thread's Thd without logging or throwing.
// Level 2: the first variadic argument is the text and `number` is both
// internal number and external code. Other levels: row `number`'s message.
void set_error(int level, int number, ...);
// The procedural forms over value cells (set_error with QVVar* arguments,
// qv_strfmt, the get_arg_* fetchers) are the value-cell code's:
// types/proc_error.h. Include it where they are called, or a call of
// set_error with cells would reach the variadic form above.

// The formatting engine behind qv_strfmt over any argument source: each
// fetch reads argument `index` and advances it; str may return null ("(null)").
struct StrfmtArgs {
  void* src;
  int count;
  int32_t (*i4)(void* src, int count, int& index);
  int64_t (*i8)(void* src, int count, int& index);
  const char* (*str)(void* src, int count, int& index);
};
int strfmt_with(char* buffer, int size, const char* format, const StrfmtArgs& args);

// Bounded formatting of error and log texts (vsnprintf contract: at most
// size - 1 characters and a zero; returns the length it wanted).
int err_vsnprintf(char* buffer, int size, const char* format, va_list ap);

// Sends the recorded error ("E") or notice ("W", only while send_warning is
// on) with the queued parse errors to the client: tag byte, 4-byte big-endian
// length counting the terminating zero, text in the client's character set,
// then flushes. Builds long replies in the current memory context (error 64).
void send_err_info(DBC* conn);

// UTF-8 text into set `to`: the text itself when nothing changes, else a block
// of the current context (the caller frees it), zero-terminated; *out_len gets
// the length. Installed by the character-set layer; while null, replies go out
// as UTF-8.
extern char* (*g_err_text_conv)(const CharSet* to, const char* text, int len, int* out_len);

extern "C" {
// Raise error `number` at `level` (2 and above; 0 rethrows the error recorded
// in the calling thread's Thd). Never returns. REQUIRES: level != 1 (a
// notice returns: qv_notice).
[[noreturn]] void qv_raise(int level, int number, ...);
// Rethrow the error recorded in the calling thread's Thd.
[[noreturn]] void qv_raise0();
// Raise with the message's placeholders removed. REQUIRES: level != 1
// (qv_notice2).
[[noreturn]] void qv_raise2(int level, int number);
// Record and log notice `number` (level 1) and return: the statement goes on
// and the client gets it as a warning when send_warning is on.
void qv_notice(int number, ...);
// qv_notice with the message's placeholders removed.
void qv_notice2(int number);
// Queue a positioned error of the current statement in Thd::parse_errors
// (thd_mem); dropped when one at the same position or with the same text is
// queued already. Raises error 64 when memory runs out.
void add_parse_error(int number, ...);
}
// Moves the error recorded in the calling thread's Thd (by qv_raise) into
// the queue as add_parse_error would queue it, and clears the record: for
// compilers that report an error of a service they call and go on.
void queue_recorded_error();

// One queued parse error (an entry of Thd::parse_errors).
struct ParseErr {
  int32_t code;      // external code
  int32_t pos;       // line << 16 | column, from 0; 0 for none
  char* text;        // in thd_mem
};
