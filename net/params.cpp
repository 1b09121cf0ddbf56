// Decoding of the parameter block. Row 0 is read value by value from the
// connection; rows 1 and later arrive in chunks of length-prefixed items,
// decoded from memory without ever reading past the chunk. Integers on the
// wire are big-endian; cells hold host order.
#include "net/params.h"

#include <cstring>

#include "net/session.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/dml_select.h"
#include "stmt/qv_cursor.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/decimal.h"
#include "types/geometry.h"
#include "types/lob.h"
#include "types/type_ids.h"
#include "types/wire.h"

namespace {

constexpr uint32_t HEAD_REFUSED = 0x80000000u;
constexpr int32_t STREAM_HANDLE_LEN = 8;
constexpr int32_t GEOM_HEAD_LEN = 32;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint64_t be64(const uint8_t* p) { return uint64_t{be32(p)} << 32 | be32(p + 4); }

void read_exact(Session* c, void* to, int n) {
  if (n > 0) c->read(c, static_cast<char*>(to), n);
}
int32_t read32(Session* c) {
  uint8_t b[4];
  read_exact(c, b, 4);
  return static_cast<int32_t>(be32(b));
}
int16_t read16(Session* c) {
  uint8_t b[2];
  read_exact(c, b, 2);
  return static_cast<int16_t>(be16(b));
}

// Value lengths a type accepts: -1 in `fixed` means any length, and whether
// a negative length is taken as NULL.
struct LenRule {
  int32_t fixed;     // the one positive length accepted; -1 any; 0 none
  bool negative_null;
  int32_t at_least;  // for the geometry types: 0 or at least this
};

bool rule_of(int32_t type, LenRule* r) {
  switch (type) {
    case TYPE_NULL: case TYPE_REFCUR: *r = {0, false, 0}; return true;
    case TYPE_BOOL: case TYPE_TINYINT: *r = {1, false, 0}; return true;
    case TYPE_SMALLINT: *r = {2, false, 0}; return true;
    case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_DATE: case TYPE_TIME:
      *r = {4, false, 0}; return true;
    case TYPE_BIGINT: case TYPE_DOUBLE: case TYPE_DATETIME: *r = {8, false, 0}; return true;
    case TYPE_TIMEZ: *r = {6, false, 0}; return true;
    case TYPE_DATETIMEZ: *r = {10, false, 0}; return true;
    case TYPE_CHAR: case TYPE_CLOB: case TYPE_BINARY: case TYPE_BLOB: case LOB_CLIENT_STREAM:
      *r = {-1, true, 0}; return true;
    case TYPE_GEOMETRY: case TYPE_POLYLINE: case TYPE_POLYGON: *r = {-1, true, GEOM_HEAD_LEN}; return true;
    case TYPE_POINT: *r = {16, false, 0}; return true;
    case TYPE_BOX: *r = {32, false, 0}; return true;
    default: break;
  }
  if (type >= TYPE_INTERVAL_Y && type <= TYPE_INTERVAL_MI) return *r = {4, false, 0}, true;
  if (type >= TYPE_INTERVAL_D2S && type <= TYPE_INTERVAL_S) return *r = {8, false, 0}, true;
  return false;
}

bool length_ok(const LenRule& r, int32_t len) {
  if (len == 0) return true;
  if (len < 0) return r.negative_null;
  if (r.at_least) return len >= r.at_least;
  return r.fixed == -1 || r.fixed == len;
}

// The bytes a positive length makes the reader consume.
int32_t wire_bytes(int32_t type, int32_t len) { return type == LOB_CLIENT_STREAM ? STREAM_HANDLE_LEN : len; }

void set_lob(QVVar* v, int32_t kind, const uint8_t* bytes, uint32_t n) {
  auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
  h->kind = kind;
  if (kind == LOB_CLIENT_STREAM) {
    memcpy(h->u.bytes, bytes, STREAM_HANDLE_LEN);
  } else {
    char* copy = static_cast<char*>(mc_alloc(curr_mem(), uint64_t{n} + 4));
    memcpy(copy, bytes, n);
    h->len = n;
    h->u.ptr = copy;
  }
  v->data.ptr = h;
  v->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | sizeof(Blob);
}

// The session's character set (null counts as UTF-8) and the database's
// (null: the thread's text set).
const CharSet* client_cs(const Session* c) { return c->client_cset ? c->client_cset : qv_charset_utf8_general_ci; }
const CharSet* db_cs(const Session* c) {
  if (c->db_cset) return c->db_cset;
  Thd* thd = curr_thd();
  return thd && thd->cset ? thd->cset : qv_charset_utf8_general_ci;
}

// A CHAR value of len (> 0) bytes: the text in the database's character set
// with two zero bytes after it.
void set_text(Session* c, QVVar* v, const uint8_t* b, uint32_t len) {
  const CharSet *from = client_cs(c), *to = db_cs(c);
  const char* text = reinterpret_cast<const char*>(b);
  char* conv = nullptr;
  int n = static_cast<int>(len);
  if (from != to) text = conv = strconv(curr_mem(), from, to, text, n, &n);
  char* at = var_reserve(v, static_cast<uint32_t>(n) + 2);
  memcpy(at, text, static_cast<size_t>(n));
  at[n] = at[n + 1] = '\0';
  v->len = (v->len & VAR_FLAG_MASK) | static_cast<uint32_t>(n);
  if (conv) mc_free(conv);
}

// Decodes `n` (> 0) wire bytes of a value of `type` into the cell.
void decode(Session* c, QVParam* p, const uint8_t* b, int32_t n) {
  QVVar* v = &p->value;
  switch (p->type) {
    case TYPE_BOOL: case TYPE_TINYINT: var_set_fixed(v, b, 1); return;
    case TYPE_SMALLINT: { int16_t x = static_cast<int16_t>(be16(b)); var_set_fixed(v, &x, 2); return; }
    case TYPE_TIMEZ: {
      uint8_t out[6];
      uint32_t t = be32(b);
      uint16_t z = be16(b + 4);
      memcpy(out, &t, 4);
      memcpy(out + 4, &z, 2);
      var_set_fixed(v, out, 6);
      return;
    }
    case TYPE_DATETIMEZ: {
      uint8_t out[10];
      uint64_t t = be64(b);
      uint16_t z = be16(b + 8);
      memcpy(out, &t, 8);
      memcpy(out + 8, &z, 2);
      var_write(v, out, 10);
      return;
    }
    case TYPE_CHAR: {
      uint32_t len = static_cast<uint32_t>(n);
      while (len > 0 && b[len - 1] == 0) --len;
      if (len == 0) {
        if (!c->empty_str_as_null) var_write(v, "\0", 0);
        return;
      }
      set_text(c, v, b, len);
      return;
    }
    case TYPE_CLOB: {
      if (n == 1 && b[0] == 0) return set_lob(v, LOB_OWNED, b, 0);
      const CharSet *from = client_cs(c), *to = db_cs(c);
      if (from == to) return set_lob(v, LOB_OWNED, b, static_cast<uint32_t>(n));
      int out = 0;
      char* conv = strconv(curr_mem(), from, to, reinterpret_cast<const char*>(b), n, &out);
      set_lob(v, LOB_OWNED, reinterpret_cast<const uint8_t*>(conv), static_cast<uint32_t>(out));
      mc_free(conv);
      return;
    }
    case TYPE_BLOB:
      set_lob(v, LOB_OWNED, b, n == 1 && b[0] == 0 ? 0 : static_cast<uint32_t>(n));
      return;
    case TYPE_BINARY: var_write(v, b, static_cast<uint32_t>(n)); return;
    case TYPE_GEOMETRY: case TYPE_POLYLINE: case TYPE_POLYGON: {
      auto* tmp = static_cast<uint8_t*>(mc_alloc(curr_mem(), static_cast<uint64_t>(n)));
      memcpy(tmp, b, static_cast<size_t>(n));
      for (int i = 0; i < 4; ++i) {
        uint64_t d = be64(b + 8 * i);
        memcpy(tmp + 8 * i, &d, 8);
      }
      if (!geom_layout_ok(reinterpret_cast<const char*>(tmp), static_cast<uint64_t>(n))) {
        mc_free(tmp);
        qv_raise(ERR_ERROR, err::DATA_FORMAT);
      }
      set_lob(v, LOB_OWNED, tmp, static_cast<uint32_t>(n));
      mc_free(tmp);
      return;
    }
    case TYPE_POINT: case TYPE_BOX: {
      uint8_t out[32];
      for (int i = 0; i < n / 8; ++i) {
        uint64_t d = be64(b + 8 * i);
        memcpy(out + 8 * i, &d, 8);
      }
      var_write(v, out, static_cast<uint32_t>(n));
      return;
    }
    case LOB_CLIENT_STREAM: set_lob(v, LOB_CLIENT_STREAM, b, 0); return;
    default: break;
  }
  if (n == 4) {
    uint32_t x = be32(b);
    var_set_fixed(v, &x, 4);
  } else {
    uint64_t x = be64(b);
    var_set_fixed(v, &x, 8);
  }
}

void check_length(Session* c, const QVParam* p) {
  if (!param_length_ok(p->type, p->length)) net_error(c);
}

void read_row0(Session* c, QVParam* p) {
  int16_t name_len = read16(c);
  if (name_len > 0) {
    p->name = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(name_len) + 1));
    read_exact(c, p->name, name_len);
    p->name[name_len] = '\0';
  }
  p->mode = read16(c);
  p->type = read16(c);
  p->length = read32(c);
  check_length(c, p);
  if (p->length <= 0) return;
  int32_t n = wire_bytes(p->type, p->length);
  auto* b = static_cast<uint8_t*>(mc_alloc(curr_mem(), static_cast<uint64_t>(n)));
  read_exact(c, b, n);
  decode(c, p, b, n);
  mc_free(b);
}

void read_bulk_params(Session* c, int32_t rows, int32_t count, QVParam* params) {
  int64_t total = int64_t{rows - 1} * count, filled = 0;
  while (filled < total) {
    int32_t size = read32(c);
    if (size < 0) net_error(c);
    auto* chunk = static_cast<uint8_t*>(mc_alloc(curr_mem(), static_cast<uint64_t>(size) + 4));
    read_exact(c, chunk, size);
    int32_t at = 0;
    while (at < size) {
      if (filled >= total || size - at < 4) net_error(c);
      int32_t len = static_cast<int32_t>(be32(chunk + at));
      at += 4;
      const QVParam& head = params[filled % count];
      QVParam* p = &params[count + filled];
      *p = QVParam{};
      p->type = head.type;
      p->mode = head.mode;
      if (head.name) p->name = mc_strdup(curr_mem(), head.name);
      p->length = len;
      check_length(c, p);
      if (len > 0) {
        // The value, and for a streamed object its 8 handle bytes, must lie
        // inside the chunk.
        if (len > size - at || (p->type == LOB_CLIENT_STREAM && len < STREAM_HANDLE_LEN)) net_error(c);
        decode(c, p, chunk + at, wire_bytes(p->type, len));
        at += len;
      }
      ++filled;
    }
    mc_free(chunk);
  }
}

void put32(Session* c, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)};
  c->send(c, b, 4);
}

void put_head(Session* c, int32_t pos, int32_t type) {
  c->send(c, "P", 1);
  put32(c, static_cast<uint32_t>(pos));
  put32(c, static_cast<uint32_t>(type));
}

// The value part of one output parameter.
void put_value(Session* c, const QVParam& p, int32_t pos) {
  const QVVar* v = var_deref(&p.value);
  bool present = var_present(v);
  const auto* b = static_cast<const uint8_t*>(var_bytes(v));
  switch (p.type) {
    case TYPE_BOOL:
      if (!present) return put32(c, 0);
      put32(c, 1);
      c->send(c, b[0] ? "T" : "F", 1);
      return;
    case TYPE_TINYINT: case TYPE_SMALLINT: case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_DATE: case TYPE_TIME:
    case TYPE_BIGINT: case TYPE_DOUBLE: case TYPE_DATETIME: {
      if (!present) return put32(c, 0);
      int w = p.type == TYPE_TINYINT ? 1 : p.type == TYPE_SMALLINT ? 2
              : (p.type == TYPE_BIGINT || p.type == TYPE_DOUBLE || p.type == TYPE_DATETIME) ? 8 : 4;
      uint64_t x = 0;
      if (w == 1) x = b[0];
      if (w == 2) { uint16_t t; memcpy(&t, b, 2); x = t; }
      if (w == 4) { uint32_t t; memcpy(&t, b, 4); x = t; }
      if (w == 8) memcpy(&x, b, 8);
      uint8_t out[8];
      for (int i = 0; i < w; ++i) out[i] = static_cast<uint8_t>(x >> (8 * (w - 1 - i)));
      put32(c, static_cast<uint32_t>(w));
      c->send(c, out, w);
      return;
    }
    case TYPE_NUMERIC: {
      if (!present) return put32(c, 0);
      char text[80];
      int n = numeric2str(b, static_cast<int>(var_len(v)), text);
      put32(c, static_cast<uint32_t>(n));
      c->send(c, text, n);
      return;
    }
    case TYPE_CHAR: {
      if (!present) return put32(c, 0);
      // Texts leave in the session's character set.
      const CharSet *from = db_cs(c), *to = client_cs(c);
      const char* text = reinterpret_cast<const char*>(b);
      int n = static_cast<int>(var_len(v));
      char* conv = nullptr;
      if (n > 0 && from != to) text = conv = strconv(curr_mem(), from, to, text, n, &n);
      try {
        if (n == 0) {
          put32(c, 1);
          c->send(c, "", 1);
        } else {
          put32(c, static_cast<uint32_t>(n));
          c->send(c, text, n);
        }
      } catch (...) {
        if (conv) mc_free(conv);
        throw;
      }
      if (conv) mc_free(conv);
      return;
    }
    case TYPE_CLOB: clob_output(const_cast<QVVar*>(v), c); return;
    case TYPE_BLOB: blob_output(const_cast<QVVar*>(v), c); return;
    case TYPE_REFCUR: {
      // With return_cursor_id a second header and the cursor's name (its
      // count takes the zero byte in), or 0 for none; the cursor stays open
      // in the session for FETCH by name. Without it the message ends here
      // and the cursor's rows follow the parameters (send_cursor_rows).
      if (!c->return_cursor_id) return;
      put_head(c, pos, TYPE_REFCUR);
      const Cursor* cur = param_cursor(p);
      if (!cur || !cur->name) return put32(c, 0);
      auto n = static_cast<int32_t>(strlen(cur->name)) + 1;
      put32(c, static_cast<uint32_t>(n));
      c->send(c, cur->name, n);
      return;
    }
    default: return;
  }
}

// A returned cursor as a result set ("A", then "R" per row; a "." the client
// sends ends the rows early), closed afterwards, also when sending fails.
void send_cursor_rows(Session* c, Cursor* cur) {
  struct Close {
    Session* c;
    Cursor* cur;
    ~Close() { close_cursor(c, cur); }
  } close{c, cur};
  if (!cur->is_open) return;
  send_field_descri(cur->targets, cur->col_num);
  for (int64_t sent = 0; cursor_next(cur, false);) {
    send_row(cur->targets, cur->col_num, cur->row);
    if (stream_cancelled(c, ++sent)) break;
  }
}

}  // namespace

Cursor* param_cursor(const QVParam& p) {
  if (p.type != TYPE_REFCUR) return nullptr;
  // A cursor value is the cursor's serial (the procedural runtime's form).
  const QVVar* v = var_deref(&p.value);
  if (!var_present(v) || (v->len & (VAR_OUTLINE | VAR_OBJECT)) || var_len(v) != 8) return nullptr;
  return find_cursor_serial(curr_thd()->dbc, v->data.i8);
}

bool param_length_ok(int32_t type, int32_t length) {
  LenRule r;
  return rule_of(type, &r) && length_ok(r, length);
}

int32_t param_wire_bytes(int32_t type, int32_t length) { return wire_bytes(type, length); }

void send_qry_out_params(Session* c, const QVParam* params, int32_t count) {
  if (!params) return;
  for (int32_t i = 0; i < count; ++i) {
    if (!(params[i].mode & PARAM_OUT)) continue;
    put_head(c, i, params[i].type);
    put_value(c, params[i], i);
  }
  if (c->return_cursor_id) return;
  // The returned cursors' rows, in the order of their parameters. Each is
  // taken out of its cell first: a failure closes the ones not sent yet
  // with the session, never twice.
  for (int32_t i = 0; i < count; ++i) {
    if (!(params[i].mode & PARAM_OUT)) continue;
    Cursor* cur = param_cursor(params[i]);
    if (!cur) continue;
    QVVar* v = const_cast<QVVar*>(var_deref(&params[i].value));
    v->data.i8 = 0;
    v->len = 0;
    send_cursor_rows(c, cur);
  }
}

void net_error(Session* c) {
  set_alive(c, 0);
  c->close_reason = CLOSE_NET_FAIL;
  pthread_mutex_lock(&net_mutex);
  unlink_dbc(c);
  pthread_mutex_unlock(&net_mutex);
  qv_raise(ERR_NETER, err::NET_RECV);
  __builtin_unreachable();
}

QVParam* net_read_params(Session* c, int32_t* count, int32_t* rows) {
  uint32_t head = static_cast<uint32_t>(read32(c));
  *count = *rows = 0;
  if (head == 0) return nullptr;
  if (head & HEAD_REFUSED) qv_raise(ERR_NETER, err::NET_PARAMS);
  int32_t n = static_cast<int32_t>(head & 0xFFFF);
  int32_t r = static_cast<int32_t>(head >> 16);
  if (r == 0) r = 1;
  *count = n;
  *rows = r;
  if (n > PARAM_MAX_PER_ROW || int64_t{n} * r > PARAM_MAX_TOTAL) qv_raise(ERR_NETER, err::NET_PARAMS);
  // Each record is cleared as it is read: a cleared block of the largest
  // arrays (megabytes) would be written twice.
  auto* params = static_cast<QVParam*>(mc_alloc(curr_mem(), sizeof(QVParam) * static_cast<uint64_t>(n) * r + 1));
  for (int32_t i = 0; i < n; ++i) {
    params[i] = QVParam{};
    read_row0(c, &params[i]);
  }
  if (r != 1 && n > 0) read_bulk_params(c, r, n, params);
  return params;
}
