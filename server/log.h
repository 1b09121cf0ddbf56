// The logs ERROR.LOG, EVENT.LOG and TRACE.LOG in ./QVLOG (relative to the
// working directory), each rotated to a time-stamped name at errlog_size MB.
// One mutex serialises every line of all three files. Writers never raise and
// never throw, so they can be called from the error path itself. Every field
// written has TAB, CR and LF replaced by blanks, so no text forges a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Opens (creating ./QVLOG and the files when missing) the three logs; an
// empty ERROR.LOG gets the UTF-8 byte-order mark. Calling it again reopens.
void init_err_mgr();
// One ERROR.LOG line, subject to the level filter (error_level), the
// never-logged number 11 and g_ex_errno_tab.
void reg_err_log(int level, int err_no, int err_code, const char* msg);

extern "C" {
void reg_sys_event(const char* kind, const char* origin, const char* object, const char* fmt, ...);
void reg_sys_trace(const char* name, const char* fmt, ...);
}
// "name message\r\n" on standard output; no file, no lock.
void debug_printf(const char* name, const char* fmt, ...);

// Bit n set: errors with internal number n are not written to ERROR.LOG.
// Numbers from 1280 up are never excluded. Written by the system variables.
constexpr int EX_ERRNO_BITS = 1280;
extern uint8_t g_ex_errno_tab[EX_ERRNO_BITS / 8];

// Replaces, in place, the literal that follows a secret-bearing keyword
// (IDENTIFIED BY, PASSWORD, ENCRYPTOR, ENCRYPTOR IS) with asterisks of the
// same length; quoted texts are skipped when looking for keywords. For any
// SQL text shown or stored outside the session that sent it.
// Keywords and value may be separated by blanks, line breaks and comments.
void mask_secrets(char* text, size_t length);
// Replaces with asterisks the byte spans [start, end) of `text` that the
// parser recorded as secrets (parts past `length` are ignored), then scans
// as mask_secrets does.
void mask_secret_spans(char* text, size_t length, const int32_t (*spans)[2], int count);

// The clock of log lines and rotated names (time() by default); for tests.
void set_log_clock(time_t (*now)());
// The log clock's time in the server's zone (g_sys_timez).
tm log_local_now();

// A text log of ./QVLOG rotated at errlog_size MB to a time-stamped name.
// Its owner serialises every call and write with a lock of its own.
struct TextLog {
  const char* path;
  const char* rotated;  // format of the rotated name (year - 2000 ... second)
  bool bom;             // an empty file starts with the UTF-8 mark
  int fd;               // -1: closed
  unsigned mode = 0660;  // permission bits; an opened file is kept within them
};
// Opens for appending, creating ./QVLOG and the file (with f.mode) when
// missing; fd stays -1 when neither works.
void open_text_log(TextLog& f);
// When the open file has reached errlog_size MB: moves it to the rotated
// name of `now` (with "_1", "_2" ... before the extension when that name is
// taken, so an earlier file is never replaced) and opens a fresh one.
void rotate_text_log(TextLog& f, const tm& now);
void close_text_log(TextLog& f);
