// Raising and recording numbered errors, queuing parse errors and sending the
// recorded error to the client. Everything works on the calling thread's own
// Thd; the only shared resource is ERROR.LOG, written through reg_err_log.
#include "server/error.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "server/dbc.h"
#include "server/list.h"
#include "server/config.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {

// Holds the longest text the formatters below produce, 254 bytes, and its terminating zero.
constexpr int MSG_BUF = 256;

// An out-of-range number, such as -1 or 1314, yields a blank row with code 0 and an empty message,
// so callers need no null test.
const ErrInfo* row_of(int number) {
  static const ErrInfo unknown{0, "", 0, ""};
  if (number < 0 || number >= ERR_TAB_ROWS) return &unknown;
  return &err_info_tab[number];
}

// Drops a multi-byte UTF-8 sequence that a cut left incomplete at the end.
void trim_utf8_tail(char* text) {
  size_t n = strlen(text);
  size_t i = n;
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) i--;
  if (i == 0) return;
  unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  // The lead byte tells how long the sequence should be. A text cut after E2 82 has lead E2, which
  // wants 3 bytes, but only 2 are left, so the text is ended at the lead; a complete sequence
  // stays.
  size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (n - (i - 1) < want) text[i - 1] = 0;
}

// Formats into `buf` with at most `limit` characters.
void format_msg(char* buf, int limit, const char* fmt, va_list ap) {
  buf[0] = 0;
  if (!fmt || !*fmt) return;
  // The return value is the length wanted, not written, so a value above the limit means the text
  // was cut. With limit 254, a 300-byte message leaves 254 bytes, whose last character may be
  // split.
  if (err_vsnprintf(buf, limit + 1, fmt, ap) > limit) trim_utf8_tail(buf);
}

void format_user_text(char* buf, const char* text) {
  // Size 254 keeps at most 253 bytes and the zero, which is why the cut test below compares with
  // 253. A null text becomes an empty one.
  snprintf(buf, 254, "%s", text ? text : "");
  if (text && strlen(text) > 253) trim_utf8_tail(buf);
}

// The message of a raise: level 2 formats the caller's text (its first
// variadic argument), other levels the table row's format. Returns the
// external code (the number itself for level 2).
int format_for_level(char* buf, int level, int number, va_list ap) {
  if (level == 2) {
    // The caller must pass a string as first variadic argument at level 2; the number is not
    // looked up in the table.
    format_user_text(buf, va_arg(ap, const char*));
    return number;
  }
  const ErrInfo* row = row_of(number);
  format_msg(buf, 254, row->msg, ap);
  return row->code;
}

// A thread without a Thd records nothing, so there the thrown level and number are all a handler
// gets.
void record(int level, int err_no, int code, const char* text) {
  Thd* thd = curr_thd();
  if (!thd) return;
  thd->err_level = level;
  thd->err_no = err_no;
  thd->err_code = code;
  snprintf(thd->err_text, sizeof thd->err_text, "%s", text);
}

void clear_plan_root() {
  if (Thd* thd = curr_thd()) thd->plan_root = nullptr;
}

}  // namespace

char* (*g_err_text_conv)(const CharSet* to, const char* text, int len, int* out_len) = nullptr;

int err_vsnprintf(char* buffer, int size, const char* format, va_list ap) {
  return vsnprintf(buffer, size, format, ap);
}

void throw_ex(int level, int number) {
  // The level picks the type a handler can catch: level 3 throws QVEx1, level 4 throws QVEx2.
  if (level > 3) throw QVEx2{{level, number}};
  throw QVEx1{{level, number}};
}

namespace {

// Formats, logs and records a raise or notice in the calling thread's Thd.
void record_raise(int level, int number, va_list ap) {
  char buf[MSG_BUF];
  int code = format_for_level(buf, level, number, ap);
  // An empty message, such as that of an out-of-range number, is recorded but not logged.
  if (buf[0]) reg_err_log(level, number, code, buf);
  record(level, number, code, buf);
}

// The same with the row's placeholders removed.
void record_raise2(int level, int number) {
  clear_plan_root();
  const ErrInfo* row = row_of(number);
  char buf[MSG_BUF];
  snprintf(buf, sizeof buf, "%s", row->msg);
  char* out = buf;
  // Compacts the text in place, which works because the write pointer never passes the read
  // pointer.
  for (const char* in = buf; *in;) {
    if (*in != '%') {
      *out++ = *in++;
      continue;
    }
    // A placeholder counts as three characters when an l follows the percent sign, else two: "%ld
    // rows in %s" becomes " rows in ". The inner loop also stops at the terminating zero, so a
    // percent sign at the very end is not overrun.
    int skip = in[1] == 'l' ? 3 : 2;
    for (int i = 0; i < skip && *in; i++) in++;
  }
  *out = 0;
  reg_err_log(level, number, row->code, buf);
  record(level, number, row->code, buf);
}

}  // namespace

extern "C" void qv_raise(int level, int number, ...) {
  assert(level != ERR_NOTICE && "a notice returns: qv_notice");
  Thd* thd = curr_thd();
  // A rethrow neither formats nor logs, so the recorded text survives and the log gets no second
  // entry. The number passed counts only when the thread has no Thd.
  if (level == 0) {
    if (thd) throw_ex(thd->err_level, thd->err_no);
    throw_ex(3, number);
  }
  va_list ap;
  va_start(ap, number);
  record_raise(level, number, ap);
  // Must come before throw_ex, which leaves the function by exception.
  va_end(ap);
  throw_ex(level, number);
}

extern "C" void qv_notice(int number, ...) {
  va_list ap;
  va_start(ap, number);
  record_raise(ERR_NOTICE, number, ap);
  va_end(ap);
}

extern "C" void qv_raise0() {
  Thd* thd = curr_thd();
  if (!thd) throw_ex(3, 0);
  // Unlike level 0 of qv_raise, this path also drops the plan root and the open-object list before
  // it throws.
  thd->plan_root = nullptr;
  thd->open_objs = nullptr;
  throw_ex(thd->err_level, thd->err_no);
}

extern "C" void qv_raise2(int level, int number) {
  assert(level != ERR_NOTICE && "a notice returns: qv_notice2");
  record_raise2(level, number);
  throw_ex(level, number);
}

extern "C" void qv_notice2(int number) { record_raise2(ERR_NOTICE, number); }

void set_error(int level, int number, ...) {
  char buf[MSG_BUF];
  va_list ap;
  va_start(ap, number);
  int code = format_for_level(buf, level, number, ap);
  va_end(ap);
  record(level, number, code, buf);
}

namespace {

void queue_parse_error(Thd* thd, int code, const char* text) {
  int pos = thd->parse_pos[2];
  for (List* cell = thd->parse_errors; cell; cell = lnext(cell)) {
    auto* e = static_cast<ParseErr*>(lfirst(cell));
    // Errors without a position share position 0, so only the first of them is queued even when
    // the texts differ.
    if (e->pos == pos || strcmp(e->text, text) == 0) return;
  }
  MemCtx* ctx = &thd->thd_mem.head;
  auto* e = static_cast<ParseErr*>(mc_alloc0(ctx, sizeof(ParseErr)));
  e->code = code;
  e->pos = pos;
  // The text must be copied, since callers pass a stack buffer or the Thd's own record, which is
  // cleared right after queuing.
  e->text = mc_strdup(ctx, text);
  thd->parse_errors = mc_lappend(ctx, thd->parse_errors, e);
}

}  // namespace

extern "C" void add_parse_error(int number, ...) {
  Thd* thd = curr_thd();
  if (!thd) return;
  const ErrInfo* row = row_of(number);
  char buf[MSG_BUF];
  va_list ap;
  va_start(ap, number);
  format_msg(buf, 254, row->msg, ap);
  va_end(ap);
  queue_parse_error(thd, row->code, buf);
}

void queue_recorded_error() {
  Thd* thd = curr_thd();
  if (!thd) return;
  queue_parse_error(thd, thd->err_code, thd->err_text);
  // Clear only after queuing, which reads the code and text from these fields.
  thd->err_level = thd->err_no = thd->err_code = 0;
  thd->err_text[0] = 0;
}

namespace {

// Appends the "[E%d] " / "[E%d L%d C%d] " prefix form for one error.
int put_prefix(char* out, size_t room, const char* lead, int code, int pos) {
  if (pos == 0) return snprintf(out, room, "%s[E%d] ", lead, code);
  // The position is packed from 0 and shown from 1: 0x00020005 prints as L3 C6.
  return snprintf(out, room, "%s[E%d L%d C%d] ", lead, code, (pos >> 16) + 1, (pos & 0xFFFF) + 1);
}

}  // namespace

void send_err_info(DBC* conn) {
  Thd* thd = curr_thd();
  if (!thd || !conn) return;
  if (thd->err_level == 1 && !g_send_warning) return;
  char small[320];
  char* text = small;
  size_t size = sizeof small;
  if (thd->parse_errors) {
    // The fixed buffer serves a lone error; with queued ones the size is summed first, allowing 32
    // bytes per error for its prefix.
    size = strlen(thd->err_text) + 32;
    for (List* cell = thd->parse_errors; cell; cell = lnext(cell))
      size += 32 + strlen(static_cast<ParseErr*>(lfirst(cell))->text);
    text = static_cast<char*>(mc_alloc(curr_mem(), size));
  }
  size_t n = put_prefix(text, size, "", thd->err_code, thd->parse_pos[2]);
  n += snprintf(text + n, size - n, "%s", thd->err_text);
  // n adds up wanted lengths and can pass size after a cut; without this test, size - n would wrap
  // to a huge unsigned room.
  for (List* cell = thd->parse_errors; cell && n < size; cell = lnext(cell)) {
    auto* e = static_cast<ParseErr*>(lfirst(cell));
    n += put_prefix(text + n, size - n, "\r\n\t", e->code, e->pos);
    if (n < size) n += snprintf(text + n, size - n, "%s", e->text);
  }
  // Measured again because n may exceed what was really written.
  int len = static_cast<int>(strlen(text));
  char* out = text;
  if (conn->client_cset && g_err_text_conv) out = g_err_text_conv(conn->client_cset, text, len, &len);
  char tag = thd->err_level == 1 ? 'W' : 'E';
  uint32_t wire = static_cast<uint32_t>(len) + 1;
  unsigned char be[4] = {static_cast<unsigned char>(wire >> 24), static_cast<unsigned char>(wire >> 16),
                         static_cast<unsigned char>(wire >> 8), static_cast<unsigned char>(wire)};
  conn->send(conn, &tag, 1);
  conn->send(conn, be, 4);
  conn->send(conn, out, len + 1);
  conn->flush(conn);
  // The converter may hand back its input, so only a differing pointer is a block to free; text
  // itself is freed only when it came from the memory context.
  if (out != text) mc_free(out);
  if (text != small) mc_free(text);
}
