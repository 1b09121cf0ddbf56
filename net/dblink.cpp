// The database-link client: login, requests, reply and row decoding.
#include "net/dblink.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>

#include <strings.h>

#include "net/params.h"
#include "net/wire_msg.h"
#include "stmt/imp_stmt.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/decimal.h"
#include "types/lob.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

constexpr int32_t NUMERIC_TEXT_MAX = 63;
constexpr int32_t BOOL_TEXT_MAX = 256;
// Texts of messages (errors, names, lines) longer than a request may be are
// refused rather than allocated.
constexpr int32_t TEXT_MAX = REQ_MAX_LEN;

RDBC* rdbc(DBC* c) { return reinterpret_cast<RDBC*>(c); }

void send_all(int fd, const char* p, int n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (w <= 0) return;  // shows as a failed read of the reply
    p += w;
    n -= static_cast<int>(w);
  }
}

void close_socket(RDBC* c) {
  if (c->sock >= 0) ::close(c->sock);
  c->sock = -1;
  c->recv_pos = c->recv_fill = 0;
}

int32_t rd_i32(DBC* c) {
  uint8_t b[4];
  c->read(c, reinterpret_cast<char*>(b), 4);
  return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
}
uint64_t be_u64(const uint8_t* b) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | b[i];
  return v;
}
int64_t rd_i64(DBC* c) {
  uint8_t b[8];
  c->read(c, reinterpret_cast<char*>(b), 8);
  return static_cast<int64_t>(be_u64(b));
}
char rd_tag(DBC* c) {
  char t;
  c->read(c, &t, 1);
  return t;
}
// A length from the wire, 0 to max; anything else raises 570.
int32_t rd_len(DBC* c, int32_t max) {
  int32_t n = rd_i32(c);
  if (n < 0 || n > max) qv_raise(ERR_ERROR, err::LINK_ITEM_LEN, n);
  return n;
}
void skip(DBC* c, int64_t n) {
  char buf[512];
  while (n > 0) {
    int k = n > static_cast<int64_t>(sizeof buf) ? static_cast<int>(sizeof buf) : static_cast<int>(n);
    c->read(c, buf, k);
    n -= k;
  }
}
// n bytes and a zero byte, from the current context.
char* rd_text(DBC* c, int32_t n) {
  char* t = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(n) + 1));
  if (n > 0) c->read(c, t, n);
  t[n] = 0;
  return t;
}

// Reads one field of a reply layout; texts are kept only when `text` is given.
void rd_field(DBC* c, WireField f, char** text, int32_t* num) {
  switch (f) {
    case WireField::I32:
      *num = rd_i32(c);
      return;
    case WireField::TEXT:
    case WireField::TEXT_Z: {
      int32_t n = rd_len(c, TEXT_MAX);
      if (text) {
        *text = rd_text(c, n);
      } else {
        skip(c, n);
      }
      return;
    }
    case WireField::HANDLE:
      skip(c, 8);
      return;
    case WireField::VALUE:
      skip(c, rd_len(c, static_cast<int32_t>(VAR_MAX_LEN)));
      return;
    default:  // GROUP and ROW are walked by the callers
      return;
  }
}

// The items of a GROUP field as column descriptions: the text item is the
// name, the numbers fill type id, precision-scale and flags in their order.
DlColumn* rd_group(DBC* c, const MsgLayout* l, int32_t* count) {
  int32_t n = rd_len(c, 65535);
  auto* cols = static_cast<DlColumn*>(mc_alloc0(curr_mem(), sizeof(DlColumn) * static_cast<uint64_t>(n ? n : 1)));
  for (int32_t i = 0; i < n; ++i) {
    int32_t nums[3] = {};
    int k = 0;
    for (int j = 0; j < l->nitem; ++j) {
      int32_t num = 0;
      rd_field(c, l->item[j], &cols[i].name, &num);
      if (l->item[j] == WireField::I32 && k < 3) nums[k++] = num;
    }
    if (!cols[i].name) cols[i].name = mc_strdup(curr_mem(), "");
    cols[i].type_id = nums[0];
    cols[i].prec_scale = nums[1];
    cols[i].flags = nums[2];
  }
  *count = n;
  return cols;
}

// A message this client does not use: its fields are read and dropped so
// that the stream stays in step.
void drop_msg(DBC* c, const MsgLayout* l) {
  for (int f = 0; f < l->nfields; ++f) {
    if (l->fields[f] == WireField::GROUP) {
      int32_t n;
      rd_group(c, l, &n);
    } else if (l->fields[f] != WireField::ROW) {
      int32_t num;
      rd_field(c, l->fields[f], nullptr, &num);
    }
  }
}

// Text of a GUID or CHAR value into the cell: as received when the link's
// set and the thread's share their operations, else converted; two zero
// bytes follow it. A lone zero byte is the empty string.
void text_cell(RDBC* c, QVVar* cell, int32_t len) {
  const CharSet* from = c->head.client_cset ? c->head.client_cset : qv_charset_utf8_general_ci;
  Thd* thd = curr_thd();
  const CharSet* to = thd && thd->cset ? thd->cset : qv_charset_utf8_general_ci;
  if (from->cset == to->cset) {
    char* out = var_reserve(cell, static_cast<uint32_t>(len) + 2);
    c->head.read(&c->head, out, len);
    out[len] = out[len + 1] = 0;
    if (len == 1 && out[0] == 0) len = 0;
    cell->len = (cell->len & VAR_FLAG_MASK) | static_cast<uint32_t>(len);
    return;
  }
  char small[256];
  char* tmp = len > static_cast<int32_t>(sizeof small) ? static_cast<char*>(mc_alloc(curr_mem(), len)) : small;
  try {
    c->head.read(&c->head, tmp, len);
    if (len == 1 && tmp[0] == 0) len = 0;
    size_t area = strconv_checked_area(from, to, static_cast<size_t>(len));
    char* out = var_reserve(cell, static_cast<uint32_t>(area));
    size_t n = strconv_into(from, to, tmp, static_cast<size_t>(len), out, area);
    cell->len = (cell->len & VAR_FLAG_MASK) | static_cast<uint32_t>(n);
  } catch (QVEx&) {
    if (tmp != small) mc_free(tmp);
    qv_raise0();
  }
  if (tmp != small) mc_free(tmp);
}

// A large-object holder (kind 43) with the bytes; `geo` turns the first 32
// bytes (four 8-byte numbers) into host order.
void lob_cell(DBC* c, QVVar* cell, int32_t len, bool geo) {
  if (geo && len < 32) qv_raise(ERR_ERROR, err::LINK_ITEM_LEN, len);
  MemCtx* m = curr_mem();
  auto* h = static_cast<Blob*>(mc_alloc0(m, sizeof(Blob)));
  char* bytes = static_cast<char*>(mc_alloc(m, static_cast<uint64_t>(len)));
  c->read(c, bytes, len);
  if (geo) {
    for (int i = 0; i < 4; ++i) {
      uint64_t v = be_u64(reinterpret_cast<uint8_t*>(bytes) + 8 * i);
      memcpy(bytes + 8 * i, &v, 8);
    }
  }
  h->kind = LOB_OWNED;
  h->len = static_cast<uint32_t>(len);
  h->u.ptr = bytes;
  cell->len = VAR_PRESENT | VAR_OBJECT | 16;
  cell->data.ptr = h;
}

void need_len(int32_t len, int32_t want) {
  if (len != want) qv_raise(ERR_ERROR, err::LINK_ITEM_LEN, len);
}

// One value of a row into its cell, by the column's type.
void recv_value(RDBC* rc, int32_t type, QVVar* cell) {
  DBC* c = &rc->head;
  int32_t len = rd_len(c, static_cast<int32_t>(VAR_MAX_LEN));
  if (len == 0) {
    var_set_absent(cell);
    return;
  }
  uint8_t b[32];
  switch (type) {
    case TYPE_BOOL: {
      if (len > BOOL_TEXT_MAX) qv_raise(ERR_ERROR, err::LINK_ITEM_LEN, len);
      char t[BOOL_TEXT_MAX];
      c->read(c, t, len);
      // T, F or U: the unknown truth value stays unknown.
      if (t[0] == 'U' || t[0] == 'u')
        var_set_unknown(cell);
      else
        var_set_bool(cell, t[0] == 'T' || t[0] == 't');
      return;
    }
    case TYPE_TINYINT:
      need_len(len, 1);
      c->read(c, reinterpret_cast<char*>(b), 1);
      var_set(cell, static_cast<int8_t>(b[0]));
      return;
    case TYPE_SMALLINT:
      need_len(len, 2);
      c->read(c, reinterpret_cast<char*>(b), 2);
      var_set(cell, static_cast<int16_t>(b[0] << 8 | b[1]));
      return;
    case TYPE_INTEGER: case TYPE_DATE: case TYPE_TIME: case TYPE_INTERVAL_Y: case TYPE_INTERVAL_Y2M:
    case TYPE_INTERVAL_MON: case TYPE_INTERVAL_D: case TYPE_INTERVAL_D2H: case TYPE_INTERVAL_H:
    case TYPE_INTERVAL_D2M: case TYPE_INTERVAL_H2M: case TYPE_INTERVAL_MI:
      need_len(len, 4);
      var_set(cell, rd_i32(c));
      return;
    case TYPE_BIGINT: case TYPE_DOUBLE:
      need_len(len, 8);
      var_set(cell, rd_i64(c));
      return;
    case TYPE_FLOAT:
      need_len(len, 4);
      var_set(cell, rd_i32(c));
      return;
    case TYPE_DATETIME:  // milliseconds on the wire
      need_len(len, 8);
      var_set(cell, rd_i64(c) * 1000);
      return;
    case TYPE_INTERVAL_D2S: case TYPE_INTERVAL_H2S: case TYPE_INTERVAL_M2S: case TYPE_INTERVAL_S:
      need_len(len, 8);  // microseconds, as stored
      var_set(cell, rd_i64(c));
      return;
    case TYPE_NUMERIC: {
      if (len > NUMERIC_TEXT_MAX) qv_raise(ERR_ERROR, err::LINK_NUMERIC_LEN, len);
      char t[NUMERIC_TEXT_MAX];
      c->read(c, t, len);
      uint8_t r[17] = {};
      str2numeric(t, len, r, 0);
      var_write(cell, r, static_cast<uint32_t>(numeric_trim_len(r)));
      return;
    }
    case TYPE_TIMEZ: {
      need_len(len, 6);
      c->read(c, reinterpret_cast<char*>(b), 6);
      int32_t t = static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
      int16_t z = static_cast<int16_t>(b[4] << 8 | b[5]);
      uint8_t v[6];
      memcpy(v, &t, 4);
      memcpy(v + 4, &z, 2);
      var_write(cell, v, 6);
      return;
    }
    case TYPE_DATETIMEZ: {  // not scaled
      need_len(len, 10);
      c->read(c, reinterpret_cast<char*>(b), 10);
      int64_t t = static_cast<int64_t>(be_u64(b));
      int16_t z = static_cast<int16_t>(b[8] << 8 | b[9]);
      uint8_t v[10];
      memcpy(v, &t, 8);
      memcpy(v + 8, &z, 2);
      var_write(cell, v, 10);
      return;
    }
    case TYPE_POINT: case TYPE_BOX: {
      int32_t want = type == TYPE_POINT ? 16 : 32;
      need_len(len, want);
      c->read(c, reinterpret_cast<char*>(b), want);
      for (int i = 0; i < want / 8; ++i) {
        uint64_t v = be_u64(b + 8 * i);
        memcpy(b + 8 * i, &v, 8);
      }
      var_write(cell, b, static_cast<uint32_t>(want));
      return;
    }
    case TYPE_GEOMETRY: case TYPE_POLYLINE: case TYPE_POLYGON:
      lob_cell(c, cell, len, true);
      return;
    case TYPE_CLOB: case TYPE_BLOB:
      lob_cell(c, cell, len, false);
      return;
    case TYPE_GUID: case TYPE_CHAR:
      text_cell(rc, cell, len);
      return;
    default: {  // kept as received
      char* out = var_reserve(cell, static_cast<uint32_t>(len));
      c->read(c, out, len);
      return;
    }
  }
}

// GET LOB answers its one value in pieces (the object bytes a piece covers,
// the count of bytes that follow, the bytes), ended by a 0; they are
// gathered into the row's one cell, refused past the cell limit.
DlRow* recv_lob_pieces(DBLkResult* res) {
  DBC* c = res->conn;
  auto* row = static_cast<DlRow*>(mc_alloc0(curr_mem(), 8 + sizeof(QVVar)));
  std::string bytes;
  for (int32_t covered = rd_i32(c); covered != 0; covered = rd_i32(c)) {
    int32_t n = rd_len(c, static_cast<int32_t>(VAR_MAX_LEN));
    if (covered < 0 || bytes.size() + static_cast<size_t>(n) > VAR_MAX_LEN)
      qv_raise(ERR_ERROR, err::LINK_ITEM_LEN, n);
    size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(n));
    if (n) c->read(c, bytes.data() + at, n);
  }
  char* out = var_reserve(&row->cells[0], static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) memcpy(out, bytes.data(), bytes.size());
  return row;
}

// Whether the statement is GET LOB (blanks and case aside).
bool is_get_lob(const char* sql) {
  auto word = [&](const char* w) {
    while (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n') ++sql;
    size_t n = strlen(w);
    if (strncasecmp(sql, w, n) != 0) return false;
    sql += n;
    return true;
  };
  return word("GET") && (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n') && word("LOB") &&
         (*sql == ' ' || *sql == '\t' || *sql == '\r' || *sql == '\n' || *sql == '\'');
}

DlRow* recv_record(DBLkResult* res) {
  int n = res->col_count;
  auto* row = static_cast<DlRow*>(mc_alloc0(curr_mem(), 8 + sizeof(QVVar) * static_cast<uint64_t>(n ? n : 1)));
  for (int i = 0; i < n; ++i) recv_value(rdbc(res->conn), res->columns[i].type_id, &row->cells[i]);
  return row;
}

void close_op(DBC* c) { dl_close(c); }

// A notice: to the connection's handler, else dropped.
void take_notice(DBC* conn) {
  RDBC* rc = rdbc(conn);
  char* t = rd_text(conn, rd_len(conn, TEXT_MAX));
  if (rc->on_notice) rc->on_notice(rc->notice_arg, t);
  mc_free(t);
}

// A message: to the connection's handler, else dropped.
void take_message(DBC* conn) {
  RDBC* rc = rdbc(conn);
  int32_t n = rd_len(conn, TEXT_MAX);
  char* t = rd_text(conn, n);
  if (rc->on_message) rc->on_message(rc->notice_arg, t, n);
  mc_free(t);
}

enum class Attempt { LOGGED_IN, NO_CONNECTION, REFUSED };

void set_failure(DlLoginFailure* why, int kind, const char* text) {
  if (!why) return;
  why->kind = kind;
  snprintf(why->text, sizeof why->text, "%s", text);
}

// One connect-and-login attempt. NO_CONNECTION when no connection could be
// made (worth another try); REFUSED when the server answered with anything
// but "K" or closed: `why` gets its reason.
Attempt dl_reconnect(RDBC* c, const char* login, int login_len, DlLoginFailure* why) {
  close_socket(c);
  c->send_fill = 0;
  c->addr = 0xFFFFFFFFu;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    set_failure(why, DL_FAIL_NO_SERVER, strerror(errno));
    return Attempt::NO_CONNECTION;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  timeval tv{g_nio_timeout, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  c->sock = fd;
  in_addr a{};
  if (inet_pton(AF_INET, c->host, &a) == 1) {
    c->addr = a.s_addr;
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(c->host, nullptr, &hints, &found) != 0 || !found) {
      close_socket(c);
      set_failure(why, DL_FAIL_NO_SERVER, "unknown host");
      return Attempt::NO_CONNECTION;
    }
    c->addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(c->port);
  to.sin_addr.s_addr = c->addr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    set_failure(why, DL_FAIL_NO_SERVER, strerror(errno));
    close_socket(c);
    return Attempt::NO_CONNECTION;
  }
  send_all(fd, login, login_len + 1);
  // "K", or "F" with the length and text of the refusal; a close without
  // a word is a refusal too (older servers treat a ban that way).
  char answer;
  ssize_t got = recv(fd, &answer, 1, 0);
  if (got == 1 && answer == 'K') {
    c->send_fill = 0;
    return Attempt::LOGGED_IN;
  }
  char text[sizeof why->text] = "closed by the server without a reason";
  if (got == 1 && answer == 'F') {
    uint8_t b[4];
    if (recv(fd, b, 4, MSG_WAITALL) == 4) {
      uint32_t n = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
      if (n > 0) {  // a longer text is cut to the room there is
        ssize_t r = recv(fd, text, std::min<size_t>(n, sizeof text - 1), MSG_WAITALL);
        text[r > 0 ? r : 0] = 0;
      }
    }
  } else if (got < 0) {
    snprintf(text, sizeof text, "no answer to the login: %s", strerror(errno));
  }
  set_failure(why, DL_FAIL_REFUSED, text);
  close_socket(c);
  return Attempt::REFUSED;
}

char* dup_opt(MemCtx* m, const char* s) { return s ? mc_strdup(m, s) : nullptr; }

// A value that goes between quotes of the login text: no quote that could end it.
bool quotable(const char* s) { return strchr(s, '\'') == nullptr; }
// A database name: no blank, "=", quote or control byte, not empty.
bool db_name_ok(const char* s) {
  if (!*s) return false;
  for (; *s; ++s) {
    unsigned char ch = static_cast<unsigned char>(*s);
    if (ch <= 0x20 || ch == '=' || ch == '\'' || ch == '"' || ch == 0x7F) return false;
  }
  return true;
}

}  // namespace

int dl_login_text(char* buf, int size, const char* database, const char* user, const char* password,
                  const char* cset_name, const char* time_zone, const char* iso_level, int32_t lock_timeout,
                  bool auto_commit, bool tsql) {
  if (!database || !user || !password || !db_name_ok(database) || !quotable(user) || !quotable(password))
    return -1;
  for (const char* opt : {cset_name, time_zone, iso_level})
    if (opt && !quotable(opt)) return -1;
  int n = snprintf(buf, static_cast<size_t>(size), "login database = '%s' user='%s' password='%s'", database,
                   user, password);
  auto add = [&](const char* fmt, const char* s) {
    if (n >= 0 && n < size) n += snprintf(buf + n, static_cast<size_t>(size - n), fmt, s);
  };
  if (cset_name) add(" char_set = '%s'", cset_name);
  if (time_zone) add(" time_zone = '%s'", time_zone);
  if (iso_level) add(" iso_level = '%s'", iso_level);
  if (lock_timeout > 0 && n >= 0 && n < size)
    n += snprintf(buf + n, static_cast<size_t>(size - n), " lock_timeout = %d", lock_timeout);
  add("%s", auto_commit ? " auto_commit = 'on'" : " auto_commit = 'off'");
  add("%s", " version = '201' return_schema = 'on'");
  if (tsql) add("%s", " language = 'TSQL'");
  if (n < 0 || n >= size) return -1;
  return n;
}

RDBC* dl_login(const char* host, int port, const char* database, const char* user, const char* password,
               const char* cset_name, const char* time_zone, const char* iso_level, int32_t lock_timeout,
               bool auto_commit, bool /*encrypt*/, DlLoginFailure* why, bool tsql) {
  char login[DL_LOGIN_BUF];
  int len = dl_login_text(login, sizeof login, database, user, password, cset_name, time_zone, iso_level,
                          lock_timeout, auto_commit, tsql);
  if (len < 0 || !host || port <= 0 || port > 65535) {
    set_failure(why, DL_FAIL_VALUES, "a login value holds a character it may not (a quote), or is too long");
    return nullptr;
  }
  MemCtx* m = curr_mem();
  auto* c = static_cast<RDBC*>(mc_alloc0(m, sizeof(RDBC)));
  c->sock = -1;
  c->host = mc_strdup(m, host);
  c->database = mc_strdup(m, database);
  c->password = mc_strdup(m, password);
  c->user = mc_strdup(m, user);
  c->cset_name = dup_opt(m, cset_name);
  c->time_zone = dup_opt(m, time_zone);
  c->iso_level = dup_opt(m, iso_level);
  CharSet* cs = cset_name ? load_charset(cset_name) : nullptr;
  c->head.client_cset = cs ? cs : qv_charset_utf8_general_ci;
  c->head.kind = DBC_LINK;
  c->port = static_cast<uint16_t>(port);
  c->lock_timeout = lock_timeout;
  c->auto_commit = auto_commit ? 1 : 0;
  c->head.read = dl_read;
  c->head.send = dl_send;
  c->head.flush = dl_flush;
  c->head.close = close_op;
  // A refused login is never repeated: each refusal counts towards the
  // server's ban of the address.
  Attempt a = Attempt::NO_CONNECTION;
  for (int i = 0; i < DL_LOGIN_TRIES && a == Attempt::NO_CONNECTION; ++i) {
    if (i) usleep(1000);
    a = dl_reconnect(c, login, len, why);
  }
  explicit_bzero(login, sizeof login);
  if (a == Attempt::LOGGED_IN) return c;
  dl_close(&c->head);
  return nullptr;
}

int dl_read(DBC* conn, char* buffer, int n) {
  RDBC* c = rdbc(conn);
  int got = 0;
  while (got < n) {
    if (c->recv_pos < c->recv_fill) {
      int k = std::min(n - got, c->recv_fill - c->recv_pos);
      memcpy(buffer + got, c->recv_buf + c->recv_pos, static_cast<size_t>(k));
      c->recv_pos += k;
      got += k;
      continue;
    }
    // A large remainder goes straight to the caller; a small one refills
    // the receive buffer.
    bool direct = n - got >= DL_RECV_BUF;
    char* into = direct ? buffer + got : c->recv_buf;
    size_t want = direct ? static_cast<size_t>(n - got) : sizeof c->recv_buf;
    ssize_t r = c->sock < 0 ? -1 : recv(c->sock, into, want, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      close_socket(c);
      qv_raise(ERR_ERROR, err::NET_RECV);
    }
    if (direct) {
      got += static_cast<int>(r);
    } else {
      c->recv_pos = 0;
      c->recv_fill = static_cast<int32_t>(r);
    }
  }
  return n;
}

int dl_send(DBC* conn, const void* data, int n) {
  RDBC* c = rdbc(conn);
  const char* p = static_cast<const char*>(data);
  if (n > DL_SEND_BUF / 2) {
    send_all(c->sock, c->send_buf, c->send_fill);
    send_all(c->sock, p, n);
    c->send_fill = 0;
  } else if (c->send_fill + n > DL_SEND_BUF - 1) {
    send_all(c->sock, c->send_buf, c->send_fill);
    memcpy(c->send_buf, p, static_cast<size_t>(n));
    c->send_fill = n;
  } else {
    memcpy(c->send_buf + c->send_fill, p, static_cast<size_t>(n));
    c->send_fill += n;
  }
  return n;
}

int dl_flush(DBC* conn) {
  RDBC* c = rdbc(conn);
  if (c->send_fill) {
    send_all(c->sock, c->send_buf, c->send_fill);
    c->send_fill = 0;
  }
  return 0;
}

int dl_close(DBC* conn) {
  RDBC* c = rdbc(conn);
  if (c->password) explicit_bzero(c->password, strlen(c->password));
  for (char* t : {c->host, c->database, c->user, c->password, c->cset_name, c->time_zone, c->iso_level})
    if (t) mc_free(t);
  close_socket(c);
  mc_free(c);
  return 0;
}

namespace {

// The head of a request: start byte, the statement's length and text.
void send_statement(DBC* conn, const char* sql) {
  size_t len = strlen(sql);
  if (len > static_cast<size_t>(REQ_MAX_LEN)) qv_raise(ERR_ERROR, err::REQ_LENGTH, REQ_MAX_LEN);
  char start = REQ_START;
  conn->send(conn, &start, 1);
  send_int32(conn, static_cast<int32_t>(len));
  conn->send(conn, sql, static_cast<int>(len) + 1);
}

void put_be(char* to, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *to++ = static_cast<char>(v >> (8 * i) & 0xFF);
}

// Wire bytes of a fixed-size value of `type`: 0 for a type sent as its
// bytes (texts, binaries), -1 for a type this client does not send.
int fixed_size(int32_t type) {
  switch (type) {
    case TYPE_BOOL: case TYPE_TINYINT: return 1;
    case TYPE_SMALLINT: return 2;
    case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_DATE: case TYPE_TIME: return 4;
    case TYPE_BIGINT: case TYPE_DOUBLE: case TYPE_DATETIME: return 8;
    case TYPE_CHAR: case TYPE_BINARY: case TYPE_CLOB: case TYPE_BLOB: return 0;
    default: return -1;
  }
}

// One value as a length-prefixed wire item appended to `out`: NULL is
// length 0, an empty text one zero byte; fixed-size values big-endian.
void put_value(std::string& out, const DlParam& p, int32_t type) {
  char b[8];
  if (!p.data) {
    put_be(b, 0, 4);
    out.append(b, 4);
    return;
  }
  int w = fixed_size(type);
  if (w > 0) {
    uint64_t v = 0;
    if (w == 1) v = *static_cast<const uint8_t*>(p.data);
    if (w == 2) { uint16_t t; memcpy(&t, p.data, 2); v = t; }
    if (w == 4) { uint32_t t; memcpy(&t, p.data, 4); v = t; }
    if (w == 8) memcpy(&v, p.data, 8);
    put_be(b, static_cast<uint64_t>(w), 4);
    out.append(b, 4);
    put_be(b, v, w);
    out.append(b, static_cast<size_t>(w));
    return;
  }
  int32_t n = p.len > 0 ? p.len : 1;
  put_be(b, static_cast<uint64_t>(n), 4);
  out.append(b, 4);
  if (p.len > 0) out.append(static_cast<const char*>(p.data), static_cast<size_t>(p.len));
  else out.push_back('\0');
}

DBLkResult* read_reply(DBC* conn, DlImportSource* src = nullptr);

}  // namespace

DBLkResult* dl_direct_execute(RDBC* c, const char* sql) {
  DBC* conn = &c->head;
  send_statement(conn, sql);
  send_int32(conn, 0);  // no parameters
  conn->flush(conn);
  DBLkResult* res = read_reply(conn);
  res->lob_pieces = is_get_lob(sql);
  return res;
}

DBLkResult* dl_import_execute(RDBC* c, const char* sql, DlImportSource* src) {
  DBC* conn = &c->head;
  send_statement(conn, sql);
  send_int32(conn, 0);
  conn->flush(conn);
  return read_reply(conn, src);
}

DBLkResult* dl_execute_params(RDBC* c, const char* sql, int32_t nparams, int32_t nrows, const DlParam* values) {
  if (nparams < 1 || nparams > PARAM_MAX_PER_ROW || nrows < 1 || nrows > DL_PARAM_ROWS_MAX ||
      int64_t{nparams} * nrows > PARAM_MAX_TOTAL)
    qv_raise(ERR_ERROR, err::NET_PARAMS);
  for (int32_t i = 0; i < nparams; ++i)
    if (fixed_size(values[i].type) < 0) qv_raise(ERR_ERROR, err::NET_PARAMS);
  DBC* conn = &c->head;
  send_statement(conn, sql);
  // Head: rows in the high half, parameters in the low one. Row 0 carries
  // each parameter's name length (none), mode (input) and type; the other
  // rows follow as chunks of values of those types.
  std::string block;
  char b[8];
  put_be(b, static_cast<uint64_t>(nrows) << 16 | static_cast<uint64_t>(nparams), 4);
  block.append(b, 4);
  for (int32_t i = 0; i < nparams; ++i) {
    put_be(b, 0, 2);
    put_be(b + 2, static_cast<uint64_t>(values[i].mode > 0 ? values[i].mode : 1), 2);
    put_be(b + 4, static_cast<uint64_t>(values[i].type), 2);
    block.append(b, 6);
    put_value(block, values[i], values[i].type);
  }
  std::string chunk;
  auto flush_chunk = [&] {
    put_be(b, chunk.size(), 4);
    block.append(b, 4);
    block += chunk;
    chunk.clear();
    conn->send(conn, block.data(), static_cast<int>(block.size()));
    block.clear();
  };
  for (int32_t r = 1; r < nrows; ++r) {
    for (int32_t i = 0; i < nparams; ++i) put_value(chunk, values[int64_t{r} * nparams + i], values[i].type);
    if (chunk.size() >= DL_PARAM_CHUNK) flush_chunk();
  }
  if (!chunk.empty()) flush_chunk();
  if (!block.empty()) conn->send(conn, block.data(), static_cast<int>(block.size()));
  conn->flush(conn);
  return read_reply(conn);
}

namespace {

// A "W" of an import: the error text, its NUL, the line (never empty); a
// plain notice (text, perhaps its NUL) goes to the notice hook.
void take_warning(DBC* conn, DlImportSource* src) {
  if (!src) {
    take_notice(conn);
    return;
  }
  int32_t n = rd_len(conn, TEXT_MAX + static_cast<int32_t>(IMPORT_LINE_MAX));
  char* t = rd_text(conn, n);
  size_t k = strnlen(t, static_cast<size_t>(n));
  if (static_cast<int32_t>(k) + 1 < n) {
    if (src->rejected) src->rejected(src->arg, t, t + k + 1, n - static_cast<int32_t>(k) - 1);
  } else if (RDBC* rc = rdbc(conn); rc->on_notice) {
    rc->on_notice(rc->notice_arg, t);
  }
  mc_free(t);
}

// Whether reply bytes wait (buffered or on the socket), without blocking.
bool reply_waits(RDBC* c) {
  if (c->recv_pos < c->recv_fill) return true;
  if (c->sock < 0) return false;
  pollfd p{c->sock, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// The client's side of the stream: the import number, the position, then
// the lines from that position on and the length 0. Rejections that arrive
// meanwhile are taken between lines, so that neither side blocks on a full
// socket buffer.
void send_import(DBC* conn, DlImportSource* src) {
  RDBC* c = rdbc(conn);
  char b[8];
  put_be(b, static_cast<uint64_t>(src ? src->import_no : 0), 8);
  conn->send(conn, b, 8);
  conn->flush(conn);
  int64_t pos = rd_i64(conn);
  if (src) src->position = pos;
  const char* line = nullptr;
  int32_t len = 0;
  int rc = 1;
  for (int64_t i = 0; src && i < pos && rc == 1; i++) rc = src->next(src->arg, &line, &len);
  // A piece: its line count and byte count ahead of the lines.
  std::string piece;
  uint32_t piece_lines = 0;
  auto send_piece = [&] {
    if (!piece_lines) return;
    put_be(b, piece_lines, 4);
    put_be(b + 4, piece.size(), 4);
    conn->send(conn, b, 8);
    conn->send(conn, piece.data(), static_cast<int>(piece.size()));
    piece.clear();
    piece_lines = 0;
  };
  while (src && rc == 1) {
    rc = src->next(src->arg, &line, &len);
    if (rc != 1) break;
    if (len <= 0) continue;  // an empty line is no line (length 0 ends the stream)
    if (src->piece_bytes) {
      if (!piece.empty() && piece.size() + 4 + static_cast<size_t>(len) > src->piece_bytes) send_piece();
      put_be(b, static_cast<uint64_t>(len), 4);
      piece.append(b, 4);
      piece.append(line, static_cast<size_t>(len));
      piece_lines++;
      continue;
    }
    put_be(b, static_cast<uint64_t>(len), 4);
    conn->send(conn, b, 4);
    conn->send(conn, line, len);
    while (reply_waits(c)) {
      conn->flush(conn);
      if (rd_tag(conn) != 'W') qv_raise(ERR_ERROR, err::NET_RECV);
      take_warning(conn, src);
    }
  }
  send_piece();
  put_be(b, 0, 4);
  conn->send(conn, b, 4);
  conn->flush(conn);
}

// The next n bytes of the reply (at most DL_RECV_BUF), left to be read.
const char* peek(DBC* conn, int n) {
  RDBC* c = rdbc(conn);
  int held = c->recv_fill - c->recv_pos;
  if (held < n) {
    memmove(c->recv_buf, c->recv_buf + c->recv_pos, static_cast<size_t>(held));
    c->recv_pos = 0;
    c->recv_fill = held;
    while (c->recv_fill < n) {
      ssize_t r = c->sock < 0 ? -1 : recv(c->sock, c->recv_buf + c->recv_fill, sizeof c->recv_buf - c->recv_fill, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        close_socket(c);
        qv_raise(ERR_ERROR, err::NET_RECV);
      }
      c->recv_fill += static_cast<int32_t>(r);
    }
  }
  return c->recv_buf + c->recv_pos;
}

// "P": position, type id and the value part of the type (a length and the
// bytes; the large objects in their row form; nothing for other types). A
// REF CURSOR has no value part: a session with RETURN_CURSOR_ID follows it
// with a second "P" of the same position and type and the cursor's name
// (its count takes the zero byte in; 0 without a cursor), kept as the
// value; without that option the cursor's rows follow the parameters as a
// result set. The parameter lives with the result: a "P" among the rows
// is read while the caller's row context, reset after each row, is current.
void take_out_param(DBLkResult* res, DBC* conn) {
  CurrMemScope with_result(mc_owner(res));
  DlOutParam p{};
  p.pos = rd_i32(conn);
  p.type = rd_i32(conn);
  constexpr int kHead = 9;  // "P", position, type
  switch (p.type) {
    case TYPE_REFCUR: {
      // Every "P" is at least a head long: after a "P" tag the peek waits
      // for nothing that is not coming.
      if (*peek(conn, 1) != 'P') break;
      const auto* h = reinterpret_cast<const uint8_t*>(peek(conn, kHead));
      auto be = [](const uint8_t* b) {
        return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
      };
      if (be(h + 1) != p.pos || be(h + 5) != TYPE_REFCUR) break;
      skip(conn, kHead);
      int32_t n = rd_len(conn, TEXT_MAX);
      if (n > 0) {
        char* t = rd_text(conn, n);
        p.value.data.ptr = t;
        p.value.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(strnlen(t, static_cast<size_t>(n)));
      }
      break;
    }
    case TYPE_BOOL: case TYPE_TINYINT: case TYPE_SMALLINT: case TYPE_INTEGER: case TYPE_BIGINT: case TYPE_FLOAT:
    case TYPE_DOUBLE: case TYPE_NUMERIC: case TYPE_DATE: case TYPE_TIME: case TYPE_DATETIME: case TYPE_CHAR: {
      int32_t n = rd_len(conn, TEXT_MAX);
      if (n > 0) {
        char* t = rd_text(conn, n);
        p.value.data.ptr = t;
        p.value.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(n);
      }
      break;
    }
    case TYPE_CLOB: case TYPE_BINARY: case TYPE_BLOB:
      recv_value(rdbc(conn), p.type, &p.value);
      break;
    default:
      break;
  }
  auto* grown = static_cast<DlOutParam*>(mc_alloc0(curr_mem(), sizeof(DlOutParam) * static_cast<uint64_t>(res->out_count + 1)));
  if (res->out_count) memcpy(grown, res->outs, sizeof(DlOutParam) * static_cast<uint64_t>(res->out_count));
  grown[res->out_count++] = p;
  if (res->outs) mc_free(res->outs);
  res->outs = grown;
}

DBLkResult* read_reply(DBC* conn, DlImportSource* src) {
  auto* res = static_cast<DBLkResult*>(mc_alloc0(curr_mem(), sizeof(DBLkResult)));
  res->conn = conn;
  res->success = 1;
  for (;;) {
    char tag = rd_tag(conn);
    switch (tag) {
      case '&':
        skip(conn, 8);
        res->success = 1;
        break;
      case 'A':
        res->columns = rd_group(conn, msg_layout('A'), &res->col_count);
        res->success = 1;
        res->kind = DL_ROWS;
        return res;
      case 'D':
        res->delete_count = rd_i32(conn);
        res->kind = DL_DELETE;
        break;
      case 'U':
        res->update_count = rd_i32(conn);
        res->kind = DL_UPDATE;
        break;
      case 'E':
      case 'F':
        res->success = 0;
        if (res->err_text) mc_free(res->err_text);
        res->err_text = rd_text(conn, rd_len(conn, TEXT_MAX));
        break;
      case 'I': {
        int32_t n = rd_len(conn, DL_INSERT_DATA);
        conn->read(conn, reinterpret_cast<char*>(res->insert_data), n);
        res->insert_len = n;
        res->insert_count++;
        res->kind = DL_INSERT;
        break;
      }
      case 'K':
        res->finished = 1;
        return res;
      case 'W':
        take_warning(conn, src);
        break;
      case 'M':
        take_message(conn);
        break;
      case 'O':
        res->func_type = rd_i32(conn);
        if (res->func_type == TYPE_REFCUR) {
          // A cursor's name and its zero byte; length 0 without a cursor.
          int32_t n = rd_len(conn, TEXT_MAX);
          if (n > 0) {
            char* t = rd_text(conn, n);
            res->func_value.data.ptr = t;
            res->func_value.len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(strnlen(t, static_cast<size_t>(n)));
          }
          res->func_type = TYPE_CHAR;
        } else {
          recv_value(rdbc(conn), res->func_type, &res->func_value);
        }
        break;
      case 'P':
        take_out_param(res, conn);
        break;
      case '<':
        send_import(conn, src);
        break;
      default:
        if (const MsgLayout* l = msg_layout(tag)) drop_msg(conn, l);
        break;
    }
  }
}

}  // namespace

namespace {

// A message of a batch's reply other than a result set's description or
// rows: an error is kept for the caller, notices and messages taken, the
// rest passed over.
void take_between_sets(DBLkResult* res, char t) {
  DBC* conn = res->conn;
  if (t == 'E' || t == 'F') {
    res->success = 0;
    if (res->err_text) mc_free(res->err_text);
    res->err_text = rd_text(conn, rd_len(conn, TEXT_MAX));
  } else if (t == 'W') {
    take_notice(conn);
  } else if (t == 'M') {
    take_message(conn);
  } else if (t == 'T') {
    skip(conn, SYNC_MARKS_BYTES);
  } else if (const MsgLayout* l = msg_layout(t)) {
    drop_msg(conn, l);
  }
}

// A request of several statements (a TSQL batch) answers with a reply per
// statement after the first result set's rows: they are read to the "K"
// and dropped, each row in a context reset after it, an error among them
// kept for the caller, so that the next request stays in step. `first` is
// the tag already read.
void drop_later_results(DBLkResult* res, char first) {
  DBC* conn = res->conn;
  DBLkResult set = *res;
  BinMem row_mem;
  init_bin_mem(&row_mem, 16 * 1024, false, nullptr);
  Thd* thd = curr_thd();
  MemCtx* saved = thd->cur_mem;
  try {
    for (char t = first; t != 'K'; t = rd_tag(conn)) {
      if (t == 'R') {
        thd->cur_mem = &row_mem.head;
        recv_record(&set);
        thd->cur_mem = saved;
        row_mem.head.reset(&row_mem.head);
      } else if (t == 'A') {
        set.columns = rd_group(conn, msg_layout('A'), &set.col_count);
      } else {
        take_between_sets(res, t);
      }
    }
  } catch (...) {
    thd->cur_mem = saved;
    row_mem.head.clear(&row_mem.head);
    throw;
  }
  row_mem.head.clear(&row_mem.head);
}

// With keep_later_sets: reads on from tag `first` to the next result set's
// "A" (kept for dl_next_result) or to the reply's "K"; what the statements
// between send is passed over, an error kept for the caller.
void seek_next_set(DBLkResult* res, char first) {
  DBC* conn = res->conn;
  for (char t = first; t != 'K'; t = rd_tag(conn)) {
    if (t == 'A') {
      // Rows are read in a context the caller resets: the columns live with
      // the result.
      CurrMemScope with_result(mc_owner(res));
      res->next_columns = rd_group(conn, msg_layout('A'), &res->next_col_count);
      res->next_set = 1;
      return;
    }
    if (t == 'R') {  // rows without a description: the rest is dropped
      drop_later_results(res, t);
      return;
    }
    take_between_sets(res, t);
  }
}

}  // namespace

DlRow* dl_next_record(DBLkResult* res) {
  if (res->finished || !res->conn) return nullptr;
  DBC* conn = res->conn;
  char tag = rd_tag(conn);
  // A notice between the rows and the end of the reply, and the parameter
  // description a PREPARE sends after its "A", are passed over, so that the
  // reply is read to its end and the next request stays in step.
  while (tag == 'W' || tag == '$' || tag == 'M' || tag == 'P') {
    if (tag == 'W') take_notice(conn);
    else if (tag == 'M') take_message(conn);
    else if (tag == 'P') take_out_param(res, conn);
    else drop_msg(conn, msg_layout(tag));
    tag = rd_tag(conn);
  }
  switch (tag) {
    case 'R':
      return res->lob_pieces && res->col_count == 1 ? recv_lob_pieces(res) : recv_record(res);
    case 'T': {
      uint8_t b[SYNC_MARKS_BYTES];
      conn->read(conn, reinterpret_cast<char*>(b), SYNC_MARKS_BYTES);
      SyncMarks m = get_sync_marks(b);
      res->end_nums[0] = m.trans_mark;
      res->end_nums[1] = m.pos_mark;
      // The reply goes on to its "K" (a notice may come first); rows after
      // the marks belong to no result and are passed over.
      while (dl_next_record(res)) {
      }
      return nullptr;
    }
    case 'K':
      res->finished = 1;
      return nullptr;
    case 'E':
    case 'F': {
      res->success = 0;
      if (res->err_text) mc_free(res->err_text);
      res->err_text = rd_text(conn, rd_len(conn, TEXT_MAX));
      // The reply goes on to its "K": read it all, so that the next request
      // does not take the rest for its own reply.
      for (char t = rd_tag(conn); t != 'K'; t = rd_tag(conn)) {
        const MsgLayout* l = msg_layout(t);
        if (!l) break;
        drop_msg(conn, l);
      }
      res->finished = 1;
      return nullptr;
    }
    default:
      if (res->keep_later_sets) seek_next_set(res, tag);
      else drop_later_results(res, tag);
      res->finished = 1;
      return nullptr;
  }
}

bool dl_next_result(DBLkResult* res) {
  if (!res->next_set) return false;
  res->next_set = 0;
  if (res->columns) mc_free(res->columns);
  res->columns = res->next_columns;
  res->col_count = res->next_col_count;
  res->next_columns = nullptr;
  res->next_col_count = 0;
  res->kind = DL_ROWS;
  res->finished = 0;
  return true;
}

const char* dl_get_col_name(const DBLkResult* res, int col) {
  QV_ASSERT(col >= 0 && col < res->col_count);
  return res->columns[col].name;
}

int32_t dl_get_col_typeid(const DBLkResult* res, int col) {
  QV_ASSERT(col >= 0 && col < res->col_count);
  return res->columns[col].type_id;
}

const char* dl_get_col_type_name(const DBLkResult* res, int col) {
  int32_t id = dl_get_col_typeid(res, col);
  if (id >= 0 && id < SYS_DTYPE_SLOTS && sys_dtypes[id] && sys_dtypes[id]->name) return sys_dtypes[id]->name;
  return "UNKNOW";
}
