// The command log (net/cmd_log.h). The line: ["---" user "  "] session "  "
// address "  " [database "  "] local time "---" text [" {PN=n,GN=m " items
// "}"] CR LF, written piece by piece under cmd_log_mutex.
#include "net/cmd_log.h"

#include <pthread.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "net/listener.h"
#include "net/params.h"
#include "net/session.h"
#include "server/dbc.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/type_ids.h"

namespace {

// Appends client commands to a shared log file. reg_command converts, masks and formats the text
// before taking the mutex, then opens or rotates the file as needed and writes the line in several
// pieces through put, put_text and put_param. Those helpers take no lock themselves and expect the
// caller to hold the mutex with h_cmdlog.fd open. The open and close functions take the same
// mutex, so the file cannot be closed halfway through a line.
pthread_mutex_t cmd_log_mutex = PTHREAD_MUTEX_INITIALIZER;
// Guarded by cmd_log_mutex.
// Statements may quote private data: the file is for the server's owner only.
TextLog h_cmdlog{"./QVLOG/COMMAND.LOG", "./QVLOG/COMMAND_%02d_%02d_%02d_%02d_%02d_%02d.LOG", true, -1, 0600};

void put(const char* bytes, size_t n) {
  if (n) (void)!write(h_cmdlog.fd, bytes, n);
}
void put(const char* text) { put(text, strlen(text)); }

// Outside text as one field: CR and LF become blanks so no text forges a line.
void put_text(char* text, size_t n) {
  // Overwrites the caller's buffer, so pass a private copy. Checking single bytes is enough in
  // UTF-8, where CR and LF never occur inside a multibyte character.
  for (size_t i = 0; i < n; i++)
    if (text[i] == '\r' || text[i] == '\n') text[i] = ' ';
  put(text, n);
}

// `n` bytes of `text` in `from` as UTF-8, in the thread's memory.
char* to_utf8(const CharSet* from, const char* text, size_t n, size_t* out_len) {
  // Both branches return a buffer the caller must mc_free. The length is measured again because
  // conversion can change it, and it stops at the first zero byte.
  char* out;
  if (!from || from->cset == qv_charset_utf8_general_ci->cset) {
    out = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    memcpy(out, text, n);
    out[n] = 0;
  } else {
    out = strconv(curr_mem(), from, qv_charset_utf8_general_ci, text, static_cast<int>(n), nullptr);
  }
  *out_len = strlen(out);
  return out;
}

// Item of parameter `no` (from 1) of the first row.
void put_param(int no, const QVParam& p, const CharSet* db_cset) {
  // Holds a number or a type id only; text of unbounded length is written separately. Parameter 2
  // with integer 7 gives <2,I4,7>.
  char item[128];
  const QVVar* v = var_deref(&p.value);
  switch (p.type) {
    case TYPE_BOOL:
      snprintf(item, sizeof item, "<%d,B,%s>", no, v->data.i1 > 0 ? "T" : "F");
      break;
    case TYPE_TINYINT:
      snprintf(item, sizeof item, "<%d,I1,%d>", no, v->data.i1);
      break;
    case TYPE_SMALLINT:
      snprintf(item, sizeof item, "<%d,I2,%d>", no, v->data.i2);
      break;
    case TYPE_INTEGER:
      snprintf(item, sizeof item, "<%d,I4,%d>", no, v->data.i4);
      break;
    case TYPE_BIGINT:
      snprintf(item, sizeof item, "<%d,I8,%" PRId64 ">", no, v->data.i8);
      break;
    case TYPE_FLOAT:
      snprintf(item, sizeof item, "<%d,R4,%f>", no, static_cast<double>(v->data.r4));
      break;
    case TYPE_DOUBLE:
      snprintf(item, sizeof item, "<%d,R8,%g>", no, v->data.r8);
      break;
    case TYPE_CHAR: {
      snprintf(item, sizeof item, "<%d,S,\"", no);
      put(item);
      // An absent value leaves the quotes empty, as an empty string does.
      if (var_present(v)) {
        size_t n = 0;
        char* text = to_utf8(db_cset, static_cast<const char*>(var_bytes(v)), var_len(v), &n);
        put_text(text, n);
        mc_free(text);
      }
      put("\">");
      return;
    }
    default:
      // Other types log their id, not their value.
      snprintf(item, sizeof item, "<%d,TID:%d>", no, p.type);
      break;
  }
  put(item);
}

}  // namespace

void open_command_log() {
  pthread_mutex_lock(&cmd_log_mutex);
  // Opens nothing: reg_command opens the file on demand when fd is negative.
  close_text_log(h_cmdlog);
  pthread_mutex_unlock(&cmd_log_mutex);
}

void close_command_log() { close_command_log_file(); }

void close_command_log_file() {
  pthread_mutex_lock(&cmd_log_mutex);
  close_text_log(h_cmdlog);
  pthread_mutex_unlock(&cmd_log_mutex);
}

void reg_command(DBC* conn, const char* text, int length) {
  // A negative length must stop here, before the cast to size_t makes it huge. Length 0 passes and
  // logs an empty text.
  if (!text || length == 2 || length < 0 || !conn) return;
  Thd* thd = curr_thd();
  int32_t db_id = thd ? thd->db_id : 0;
  tm now = log_local_now();
  // The text in UTF-8 with its secrets masked, made before locking.
  size_t n = 0;
  char* shown = to_utf8(conn->client_cset, text, static_cast<size_t>(length), &n);
  mask_secrets(shown, n);
  char head[512];
  int h = 0;
  if (conn->user_name[0]) h += snprintf(head + h, sizeof head - h, "---%s  ", conn->user_name);
  h += snprintf(head + h, sizeof head - h, "%d  ", conn->session_id);
  char ip[16] = "127.0.0.1";
  Session* s = as_session(conn);
  // The cast relies on the kind check; other connections keep the loopback address.
  if (conn->kind == DBC_SOCKET && s) ip_to_str(static_cast<TcpDBC*>(s)->client_ip, ip);
  h += snprintf(head + h, sizeof head - h, "%s  ", ip);
  if (db_id) h += snprintf(head + h, sizeof head - h, "%d  ", db_id);
  snprintf(head + h, sizeof head - h, "%04d-%02d-%02d %02d:%02d:%02d---", now.tm_year + 1900, now.tm_mon + 1,
           now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  for (char* c = head; *c; c++)
    if (*c == '\r' || *c == '\n') *c = ' ';
  pthread_mutex_lock(&cmd_log_mutex);
  if (h_cmdlog.fd < 0) open_text_log(h_cmdlog);
  if (h_cmdlog.fd >= 0) rotate_text_log(h_cmdlog, now);
  // Tested again because rotation may leave no open file; the line is then dropped.
  if (h_cmdlog.fd >= 0) {
    put(head);
    put_text(shown, n);
    if (s && s->params && s->param_num > 0 && s->param_rows > 0) {
      char counts[64];
      snprintf(counts, sizeof counts, " {PN=%d,GN=%d ", s->param_num, s->param_rows);
      put(counts);
      // If neither the connection nor the thread has a character set, null makes to_utf8 copy the
      // bytes unchanged.
      const CharSet* db_cset = conn->db_cset ? conn->db_cset : (thd ? thd->cset : nullptr);
      for (int i = 0; i < s->param_num; i++) put_param(i + 1, s->params[i], db_cset);
      put("}");
    }
    put("\r\n");
  }
  pthread_mutex_unlock(&cmd_log_mutex);
  mc_free(shown);
}
