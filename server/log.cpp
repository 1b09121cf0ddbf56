// The three text logs. A line is assembled in a bounded buffer and written
// with one write under err_mutex, after the size check that may rotate the
// file, so lines never interleave and a file rotates once per crossing.
// Nothing here allocates from the heap or throws.
#include "server/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "server/dbc.h"
#include "server/config.h"
#include "server/error.h"
#include "server/qv_assert.h"
#include "server/thd.h"

uint8_t g_ex_errno_tab[EX_ERRNO_BITS / 8];

namespace {

pthread_mutex_t err_mutex = PTHREAD_MUTEX_INITIALIZER;

// Guarded by err_mutex.
TextLog h_error_log{"./QVLOG/ERROR.LOG", "./QVLOG/ERROR_%02d_%02d_%02d_%02d_%02d_%02d.LOG", true, -1};
TextLog h_event_log{"./QVLOG/EVENT.LOG", "./QVLOG/EVENT_%02d_%02d_%02d_%02d_%02d_%02d.LOG", false, -1};
TextLog h_trace_log{"./QVLOG/TRACE.LOG", "./QVLOG/TRACE_%02d_%02d_%02d_%02d_%02d_%02d.LOG", false, -1};

const unsigned char utf_mark[3] = {0xEF, 0xBB, 0xBF};

time_t (*log_clock)() = [] { return time(nullptr); };

// A bounded line under construction; appends past the end are dropped.
struct Line {
  char buf[4096];
  size_t n = 0;

  void raw(const char* s, size_t len) {
    if (len > sizeof buf - n) len = sizeof buf - n;
    memcpy(buf + n, s, len);
    n += len;
  }
  void add(const char* s) { raw(s, strlen(s)); }
  // A field of outside text: control characters that would split or forge a
  // line or a field become blanks.
  void text(const char* s, size_t len) {
    size_t start = n;
    raw(s, len);
    for (size_t i = start; i < n; i++)
      if (buf[i] == '\t' || buf[i] == '\r' || buf[i] == '\n') buf[i] = ' ';
  }
  void text(const char* s) { text(s, strlen(s)); }
  void padded(const char* s, size_t width) {
    size_t len = strlen(s);
    text(s, len);
    size_t blanks = len + 2 > width ? 2 : width - len;
    for (size_t i = 0; i < blanks; i++) raw(" ", 1);
  }
  void printf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    int k = vsnprintf(buf + n, sizeof buf - n, fmt, ap);
    va_end(ap);
    if (k > 0) n += static_cast<size_t>(k) < sizeof buf - n ? k : sizeof buf - n - 1;
  }
};

void write_line(TextLog& f, const tm& now, const Line& line) {
  pthread_mutex_lock(&err_mutex);
  if (f.fd >= 0) {
    rotate_text_log(f, now);
    if (f.fd >= 0) (void)!write(f.fd, line.buf, line.n);
  }
  pthread_mutex_unlock(&err_mutex);
}


const char* level_name(int level) {
  switch (level) {
    case 1: return "NOTICE \t";
    case 2: return "USEREX \t";
    case 3: return "ERROR  \t";
    case 4: return "ABORT  \t";
    case 5: return "DLOCK  \t";
    case 7: return "SYSEX  \t";
    case 8: return "NETER  \t";
    case 9: return "MEMER  \t";
    default: return nullptr;
  }
}

bool level_passes(int level) {
  if (level == 1) return g_error_level >= 3;
  if (level == 2 || level == 3) return g_error_level >= 2;
  return g_error_level >= 1;
}

// The connection's character set to UTF-8. Until character-set conversion
// exists the text passes through unchanged.
const char* client_to_utf8(DBC* /*conn*/, const char* text, size_t* length) {
  *length = strlen(text);
  return text;
}

const char* const SECRET_KEYS[][2] = {{"IDENTIFIED", "BY"}, {"ENCRYPTOR", "IS"}, {"ENCRYPTOR", nullptr},
                                     {"PASSWORD", nullptr}};

bool word_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c & 0x80; }

// Length of a keyword `kw` at text[i] on word boundaries, or 0.
size_t match_word(const char* text, size_t length, size_t i, const char* kw) {
  size_t k = strlen(kw);
  if (i + k > length || strncasecmp(text + i, kw, k) != 0) return 0;
  if (i > 0 && word_char(text[i - 1])) return 0;
  if (i + k < length && word_char(text[i + k])) return 0;
  return k;
}

// Skips blanks, line breaks and comments (/* ... */ and -- to the line end).
size_t skip_blanks(const char* text, size_t length, size_t i) {
  for (;;) {
    while (i < length && isspace(static_cast<unsigned char>(text[i]))) i++;
    if (i + 1 < length && text[i] == '/' && text[i + 1] == '*') {
      i += 2;
      while (i + 1 < length && !(text[i] == '*' && text[i + 1] == '/')) i++;
      i = i + 1 < length ? i + 2 : length;
    } else if (i + 1 < length && text[i] == '-' && text[i + 1] == '-') {
      while (i < length && text[i] != '\n') i++;
    } else {
      return i;
    }
  }
}

// End of the quoted text opening at text[i] ('' or "" stand for the quote).
size_t quoted_end(const char* text, size_t length, size_t i) {
  char q = text[i++];
  while (i < length) {
    if (text[i] == q) {
      if (i + 1 < length && text[i + 1] == q) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    i++;
  }
  return length;
}

// Keeps the open file within its mode and starts an empty file with its mark.
void start_text_log(TextLog& f) {
  if (f.fd < 0) {
    f.fd = -1;
    return;
  }
  struct stat st;
  if (fstat(f.fd, &st) == 0 && (st.st_mode & 0777 & ~f.mode) != 0) (void)!fchmod(f.fd, st.st_mode & 0777 & f.mode);
  off_t end = lseek(f.fd, 0, SEEK_END);
  if (f.bom && end == 0) (void)!write(f.fd, utf_mark, sizeof utf_mark);
}

// Moves path to name, or to name with "_<n>" before its extension when that
// is taken; a hard link never replaces an existing file. Where links are not
// supported, a rename to a name that does not exist yet. Without a free
// name the file stays where it is.
void move_to_free_name(const char* path, const char* name) {
  constexpr int MAX_SUFFIX = 1000;
  const char* dot = strrchr(name, '.');
  const char* slash = strrchr(name, '/');
  int stem = dot && (!slash || dot > slash) ? static_cast<int>(dot - name) : static_cast<int>(strlen(name));
  char cand[96];
  for (int k = 0; k < MAX_SUFFIX; k++) {
    if (k == 0) snprintf(cand, sizeof cand, "%s", name);
    else snprintf(cand, sizeof cand, "%.*s_%d%s", stem, name, k, name + stem);
    if (link(path, cand) == 0) {
      unlink(path);
      return;
    }
    if (errno == EEXIST || access(cand, F_OK) == 0) continue;
    (void)!rename(path, cand);
    return;
  }
}

}  // namespace

void open_text_log(TextLog& f) {
  f.fd = open(f.path, O_RDWR | O_APPEND);
  if (f.fd < 0) {
    mkdir("./QVLOG", 0770);
    f.fd = open(f.path, O_RDWR | O_APPEND | O_CREAT, f.mode);
  }
  start_text_log(f);
}

void rotate_text_log(TextLog& f, const tm& now) {
  struct stat st;
  if (fstat(f.fd, &st) != 0) return;
  if (st.st_size < static_cast<off_t>(g_errlog_size) * 1048576) return;
  close(f.fd);
  char name[64];
  snprintf(name, sizeof name, f.rotated, now.tm_year + 1900 - 2000, now.tm_mon + 1, now.tm_mday, now.tm_hour,
           now.tm_min, now.tm_sec);
  // On failure the full file stays and is appended to.
  move_to_free_name(f.path, name);
  f.fd = open(f.path, O_RDWR | O_APPEND | O_CREAT, f.mode);
  start_text_log(f);
}

void close_text_log(TextLog& f) {
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
}

tm log_local_now() {
  // The server's zone (def_timezone), as every time it stores and shows,
  // whatever zone the machine is set to.
  time_t t = log_clock() + g_sys_timez;
  tm now;
  gmtime_r(&t, &now);
  return now;
}


void mask_secrets(char* text, size_t length) {
  size_t i = 0;
  while (i < length) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      i = quoted_end(text, length, i);
      continue;
    }
    size_t after = 0;
    for (const auto& key : SECRET_KEYS) {
      size_t k = match_word(text, length, i, key[0]);
      if (!k) continue;
      size_t j = i + k;
      if (key[1]) {
        size_t b = skip_blanks(text, length, j);
        size_t k2 = match_word(text, length, b, key[1]);
        if (!k2) continue;
        j = b + k2;
      }
      after = j;
      break;
    }
    if (!after) {
      i++;
      if (word_char(c))
        while (i < length && word_char(text[i])) i++;
      continue;
    }
    size_t v = skip_blanks(text, length, after);
    if (v < length && text[v] == '=') v = skip_blanks(text, length, v + 1);
    size_t end = v;
    if (v < length && (text[v] == '\'' || text[v] == '"')) {
      end = quoted_end(text, length, v);
    } else {
      while (end < length && word_char(text[end])) end++;
      // PASSWORD EXPIRE and the like name no secret.
      if (end - v == 6 && strncasecmp(text + v, "EXPIRE", 6) == 0) end = v;
    }
    for (size_t p = v; p < end; p++) text[p] = '*';
    i = end > after ? end : after;
  }
}

void mask_secret_spans(char* text, size_t length, const int32_t (*spans)[2], int count) {
  for (int s = 0; s < count; s++) {
    if (spans[s][0] < 0) continue;
    for (size_t p = static_cast<size_t>(spans[s][0]); p < static_cast<size_t>(spans[s][1]) && p < length; p++)
      text[p] = '*';
  }
  mask_secrets(text, length);
}

void set_log_clock(time_t (*now)()) { log_clock = now ? now : [] { return time(nullptr); }; }

void init_err_mgr() {
  pthread_mutex_lock(&err_mutex);
  for (TextLog* f : {&h_error_log, &h_event_log, &h_trace_log}) {
    if (f->fd >= 0) close(f->fd);
    open_text_log(*f);
  }
  pthread_mutex_unlock(&err_mutex);
}

void reg_err_log(int level, int err_no, int err_code, const char* msg) {
  if (h_error_log.fd < 0) return;
  if (err_no == 11) return;
  if (err_no > 0 && err_no < EX_ERRNO_BITS && (g_ex_errno_tab[err_no / 8] >> (err_no % 8) & 1)) return;
  if (!level_passes(level)) return;
  tm now = log_local_now();
  Line line;
  line.printf("%d\t", g_my_node_id);
  if (const char* name = level_name(level)) {
    line.add(name);
  } else {
    char other[16];
    snprintf(other, sizeof other, "L%02d", level);
    line.printf("%-7s\t", other);
  }
  line.printf("%d\t%d\t", err_no, err_code);
  line.printf("%04d-%02d-%02d %02d:%02d:%02d  \t", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
              now.tm_min, now.tm_sec);
  Thd* thd = curr_thd();
  DBC* conn = thd ? thd->dbc : nullptr;
  if (conn) {
    line.padded(conn->kind == DBC_SOCKET ? conn->ip_text : "127.0.0.1", 18);
    line.add("\t");
    line.padded(conn->user_name, 12);
    line.add("\t");
    char db[16] = "";
    if (thd->db_id) snprintf(db, sizeof db, "%d", thd->db_id);
    line.padded(db, 18);
    line.add("\t");
    line.text(msg ? msg : "");
    line.add("\t");
    if (thd->cmd_text) {
      char cmd[2048];
      size_t len = strnlen(thd->cmd_text, 1024);
      memcpy(cmd, thd->cmd_text, len);
      cmd[len] = 0;
      // Spans are byte offsets of the text as the client sent it.
      mask_secret_spans(cmd, len, thd->secret_spans, thd->secret_count);
      size_t ulen;
      const char* utf = client_to_utf8(conn, cmd, &ulen);
      if (ulen > sizeof cmd - 1) ulen = sizeof cmd - 1;
      memmove(cmd, utf, ulen);
      mask_secrets(cmd, ulen);
      line.text(cmd, ulen);
    }
    line.add("\r\n");
  } else {
    line.add("                  \t                  \t                  \t");
    line.text(msg ? msg : "");
    line.add("\t\r\n");
  }
  write_line(h_error_log, now, line);
}

namespace {

void head_fields(Line& line, const char* kind, const tm& now) {
  line.printf("%d\t ", g_my_node_id);
  line.padded(kind ? kind : "", 12);
  line.add("\t");
  line.printf("%04d-%02d-%02d %02d:%02d:%02d  \t", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour,
              now.tm_min, now.tm_sec);
}

}  // namespace

extern "C" void reg_sys_event(const char* kind, const char* origin, const char* object, const char* fmt, ...) {
  if (h_event_log.fd < 0) return;
  tm now = log_local_now();
  Line line;
  head_fields(line, kind, now);
  line.padded(origin ? origin : "", 18);
  line.add("\t");
  line.padded(object ? object : "", 18);
  line.add("\t");
  if (fmt) {
    char msg[128];
    va_list ap;
    va_start(ap, fmt);
    err_vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    line.text(msg);
  }
  line.add("\r\n");
  write_line(h_event_log, now, line);
}

extern "C" void reg_sys_trace(const char* name, const char* fmt, ...) {
  if (h_trace_log.fd < 0) return;
  tm now = log_local_now();
  Line line;
  head_fields(line, name, now);
  if (fmt) {
    char msg[256];
    va_list ap;
    va_start(ap, fmt);
    err_vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    line.text(msg);
  }
  line.add("\r\n");
  write_line(h_trace_log, now, line);
}

void debug_printf(const char* name, const char* fmt, ...) {
  char msg[160] = "";
  if (fmt) {
    va_list ap;
    va_start(ap, fmt);
    err_vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
  }
  printf("%s %s\r\n", name ? name : "", msg);
}
