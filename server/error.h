// Numbered errors as exceptions. qv_raise formats row `number` of the error
// table, logs it to ERROR.LOG, records level, number, external code and text
// in the calling thread's Thd and throws QVEx1 (levels up to 3) or QVEx2
// (above 3). Level 1 (NOTICE) only records and logs. Handlers that must clean
// up catch QVEx, release, and rethrow with qv_raise0().
#pragma once

#include <cstdint>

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

extern "C" {
// Raise error `number` at `level`; returns only for level 1.
void qv_raise(int level, int number, ...);
// Rethrow the error recorded in the calling thread's Thd.
[[noreturn]] void qv_raise0();
// Raise with the message's placeholders removed; returns only for level 1.
void qv_raise2(int level, int number);
// Queue a positioned error of the current statement in Thd::parse_errors
// (thd_mem); dropped when one at the same position or with the same text is
// queued already. Raises error 64 when memory runs out.
void add_parse_error(int number, ...);
}

// One queued parse error (an entry of Thd::parse_errors).
struct ParseErr {
  int32_t code;      // external code
  int32_t pos;       // line << 16 | column, from 0; 0 for none
  char* text;        // in thd_mem
};
