// The reply layouts and their writers and reader.
#include "net/wire_msg.h"

#include <cstring>

#include "server/dbc.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/base64.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/type_ids.h"

namespace {

using F = WireField;
// Every server-to-client message.
constexpr MsgLayout kLayouts[] = {
    {'K', 0, {}, 0, {}},
    {'E', 1, {F::TEXT_Z}, 0, {}},
    {'W', 1, {F::TEXT_Z}, 0, {}},
    {'F', 1, {F::TEXT}, 0, {}},
    {'A', 1, {F::GROUP}, 4, {F::TEXT, F::I32, F::I32, F::I32}},
    {'R', 1, {F::ROW}, 0, {}},
    {'U', 1, {F::I32}, 0, {}},
    {'D', 1, {F::I32}, 0, {}},
    {'I', 1, {F::TEXT}, 0, {}},
    {'P', 3, {F::I32, F::I32, F::VALUE}, 0, {}},
    {'O', 2, {F::I32, F::VALUE}, 0, {}},
    {'$', 1, {F::GROUP}, 4, {F::TEXT_Z, F::I32, F::I32, F::I32}},
    {'M', 1, {F::TEXT}, 0, {}},
    {'S', 1, {F::HANDLE}, 0, {}},
    {'<', 0, {}, 0, {}},
    {'T', 2, {F::HANDLE, F::HANDLE}, 0, {}},
};
// The marks of "T" fill its two HANDLE fields.
static_assert(kLayouts[sizeof kLayouts / sizeof kLayouts[0] - 1].tag == 'T' &&
              kLayouts[sizeof kLayouts / sizeof kLayouts[0] - 1].nfields * 8 == SYNC_MARKS_BYTES);

// Shifts make the result independent of the host's byte order: 258 becomes 0, 0, 1, 2.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
int32_t get_be32(const uint8_t* p) {
  // Each shifted byte is widened to unsigned first, since 0x80 or more shifted by 24 would not fit
  // a signed int. Four 0xFF bytes give -1, which is how a negative count shows up in the reader.
  return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]);
}

void send_tag(DBC* conn, char tag) { conn->send(conn, &tag, 1); }

// A counted text converted from `from` to the session character set; with
// zero, the count takes a terminating zero byte in.
void send_text_in(DBC* conn, const CharSet* from, const char* text, int len, bool zero, int max = 0) {
  // A session without a character set gets UTF-8.
  const CharSet* to = conn->client_cset ? conn->client_cset : qv_charset_utf8_general_ci;
  char small[256];
  int out_len = len;
  const char* out = text;
  if (from != to && len > 0) out = strconv(from, to, text, len, small, sizeof small, &out_len);
  // The cut comes after the conversion and before the count is written, so the count and the bytes
  // sent agree. It counts bytes, not characters; 0 means no limit.
  if (max > 0 && out_len > max) out_len = max;
  // With `zero`, "ID" goes out as count 3, then I, D and the zero byte.
  send_int32(conn, out_len + (zero ? 1 : 0));
  if (out_len > 0) conn->send(conn, out, out_len);
  if (zero) conn->send(conn, "", 1);
  // `out` may be the caller's text, the stack buffer or a block allocated by strconv; only the
  // last is freed.
  if (out != text && out != small) mc_free(const_cast<char*>(out));
}

// Shared by "A" and "$". The layout decides whether names end in a zero byte, but the order of the
// three integers is written out here and has to follow the tag. The tag must be in kLayouts,
// because the layout is used without a null check.
void send_items(DBC* conn, char tag, const WireColumn* cols, int n, int name_max = 0) {
  const MsgLayout* l = msg_layout(tag);
  send_tag(conn, tag);
  send_int32(conn, n);
  for (int i = 0; i < n; ++i) {
    const char* name = cols[i].name ? cols[i].name : "";
    send_text_in(conn, qv_charset_utf8_general_ci, name, static_cast<int>(strlen(name)),
                 l->item[0] == F::TEXT_Z, name_max);
    if (tag == 'A') {
      send_int32(conn, cols[i].type_id);
      send_int32(conn, wire_type_mod(cols[i].type_id, cols[i].type_mod));
      send_int32(conn, cols[i].flags);
    } else {  // "$": the type id is the middle word
      send_int32(conn, cols[i].flags);
      send_int32(conn, cols[i].type_id);
      send_int32(conn, cols[i].type_mod);
    }
  }
}

// Reader state over the input bytes.
struct In {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  // Lets wire_read tell a broken message (-1) from one that is merely incomplete (0), since a read
  // returns false for both.
  bool bad = false;  // negative count
  bool need(size_t k) const { return at + k <= n; }
  bool i32(int32_t* v) {
    if (!need(4)) return false;
    *v = get_be32(p + at);
    at += 4;
    return true;
  }
  bool bytes(int32_t len, std::string* s) {
    // Tested before the cast to size_t, where -1 would turn into a huge length and pass for input
    // that has not arrived yet.
    if (len < 0) {
      bad = true;
      return false;
    }
    if (!need(static_cast<size_t>(len))) return false;
    s->assign(reinterpret_cast<const char*>(p + at), static_cast<size_t>(len));
    at += static_cast<size_t>(len);
    return true;
  }
  // Reads one field and puts it where its kind belongs: an integer in `num`, a text in `text`, a
  // handle or value straight into the message. `text` may be null for kinds that do not use it, as
  // wire_read does for row values.
  bool field(F f, WireMsg* m, std::string* text, int32_t* num) {
    int32_t v;
    switch (f) {
      case F::I32:
        if (!i32(&v)) return false;
        *num = v;
        return true;
      case F::TEXT:
        return i32(&v) && bytes(v, text);
      case F::TEXT_Z:
        if (!i32(&v) || !bytes(v, text)) return false;
        // Drops one zero byte at most; a text that came without one is kept whole.
        if (!text->empty() && text->back() == '\0') text->pop_back();
        return true;
      case F::HANDLE:
        if (!need(8)) return false;
        memcpy(m->handle, p + at, 8);
        at += 8;
        return true;
      case F::VALUE: {
        if (!i32(&v)) return false;
        std::string s;
        if (!bytes(v, &s)) return false;
        // Only length 0 is NULL. An empty string arrives as length 1 and is stored as that single
        // zero byte, not as an empty std::string.
        if (v == 0) m->values.emplace_back(std::nullopt);
        else m->values.emplace_back(std::move(s));
        return true;
      }
      default:
        // GROUP and ROW hold further fields, and wire_read unpacks them itself.
        return false;
    }
  }
};

}  // namespace

const MsgLayout* msg_layout(char tag) {
  for (const MsgLayout& l : kLayouts)
    if (l.tag == tag) return &l;
  return nullptr;
}

int32_t wire_type_mod(int32_t type_id, int32_t type_mod) {
  if (type_id != TYPE_NUMERIC) return type_mod;
  // The precision is in the high 16 bits and the scale in the low ones. 10,2 is 655362 and passes
  // unchanged; 40,2 becomes 38,6, which is 2490374. The sign needs its own test, as a negative
  // modifier shifted right stays negative and would never exceed 38.
  if (type_mod < 0 || (type_mod >> 16) > 38) return 38 << 16 | 6;
  return type_mod;
}

void send_int32(DBC* conn, int32_t v) {
  uint8_t b[4];
  put_be32(b, static_cast<uint32_t>(v));
  conn->send(conn, b, 4);
}

void send_ok(DBC* conn) { send_tag(conn, 'K'); }

void send_count(DBC* conn, char tag, int32_t n) {
  send_tag(conn, tag);
  send_int32(conn, n);
}

void send_text_value(DBC* conn, const CharSet* from, const char* text, int32_t len) {
  // An empty text must take send_value's one-zero-byte form. send_text_in would write count 0,
  // which reads as NULL.
  if (len <= 0) send_value(conn, text, 0, false);
  else send_text_in(conn, from ? from : qv_charset_utf8_general_ci, text, len, false);
}

void send_fail(DBC* conn, const char* text) {
  send_tag(conn, 'F');
  send_text_in(conn, qv_charset_utf8_general_ci, text, static_cast<int>(strlen(text)), false);
}

void send_desc(DBC* conn, const WireColumn* cols, int n, int name_max) {
  // Set before the first byte goes out, so it holds even when a send raises partway.
  conn->rows_begun = 1;
  send_items(conn, 'A', cols, n, name_max);
}

// Bytes 0 to 7 take trans_mark and 8 to 15 pos_mark, highest byte first: a mark of 258 ends in 1,
// 2 after six zeros.
void put_sync_marks(uint8_t* out, const SyncMarks& m) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<uint8_t>(static_cast<uint64_t>(m.trans_mark) >> (56 - 8 * i));
    out[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(m.pos_mark) >> (56 - 8 * i));
  }
}

SyncMarks get_sync_marks(const uint8_t* in) {
  // Collected in unsigned integers so that bits can be shifted into the top position; the final
  // casts bring negative marks back.
  uint64_t t = 0, p = 0;
  for (int i = 0; i < 8; ++i) {
    t = t << 8 | in[i];
    p = p << 8 | in[8 + i];
  }
  return {static_cast<int64_t>(t), static_cast<int64_t>(p)};
}

void send_sync_marks(DBC* conn, int64_t trans_mark, int64_t pos_mark) {
  send_tag(conn, 'T');
  uint8_t b[SYNC_MARKS_BYTES];
  put_sync_marks(b, {trans_mark, pos_mark});
  // No count precedes the bytes, because HANDLE fields have a fixed size.
  conn->send(conn, b, SYNC_MARKS_BYTES);
}
void send_params_desc(DBC* conn, const WireColumn* params, int n) { send_items(conn, '$', params, n); }

void send_row_tag(DBC* conn) { send_tag(conn, 'R'); }

// Null is tested first, so `len` and `bytes` do not matter for it. NULL goes out as 0, an empty
// string as 1 and a zero byte, and "ab" as 2, a, b.
void send_value(DBC* conn, const void* bytes, int32_t len, bool null) {
  if (null) {
    send_int32(conn, 0);
    return;
  }
  if (len == 0) {  // the empty string
    send_int32(conn, 1);
    conn->send(conn, "", 1);
    return;
  }
  send_int32(conn, len);
  conn->send(conn, bytes, len);
}

void send_row_id(DBC* conn, const uint8_t addr[16]) {
  // Base64 turns 16 bytes into 24 characters with padding, which fits.
  char text[32];
  int n = base64_encode(addr, 16, text);
  send_tag(conn, 'I');
  send_int32(conn, n);
  conn->send(conn, text, n);
}

void send_line(DBC* conn, const char* text, int len, const CharSet* from) {
  send_tag(conn, 'M');
  // Only a null pointer prints as NULL; an empty line goes out as count 0.
  if (!text) {
    send_int32(conn, 4);
    conn->send(conn, "NULL", 4);
  } else {
    Thd* thd = curr_thd();
    // Falls back to the thread's set, then to UTF-8 when there is no thread or it has no set.
    if (!from) from = thd && thd->cset ? thd->cset : qv_charset_utf8_general_ci;
    send_text_in(conn, from, text, len, false);
  }
  conn->flush(conn);
}

// Does not flush, unlike send_stream_request, so a caller about to wait for the answer must flush
// first.
void send_lob_request(DBC* conn, const uint8_t handle[8]) {
  send_tag(conn, 'S');
  conn->send(conn, handle, 8);
}

void send_stream_request(DBC* conn) {
  send_tag(conn, '<');
  conn->flush(conn);
}

// Walks the tag's layout over the bytes. U, 0, 0, 0, 5 gives ints = {5} and returns 5; with the
// last byte absent it returns 0. No position is kept between calls, so after 0 the caller passes
// the message again from its tag, with more bytes. When decoding stops early, `out` may hold the
// fields read so far.
long wire_read(const uint8_t* p, size_t n, int columns, WireMsg* out) {
  if (n == 0) return 0;
  const MsgLayout* l = msg_layout(static_cast<char>(p[0]));
  if (!l) return -1;
  *out = WireMsg{};
  out->tag = l->tag;
  In in{p, n};
  in.at = 1;
  for (int f = 0; f < l->nfields; ++f) {
    F kind = l->fields[f];
    if (kind == F::GROUP) {
      int32_t count;
      if (!in.i32(&count)) return 0;
      // Checked here because i32 accepts any number and does not set `bad`.
      if (count < 0) return -1;
      // Items are added one at a time and nothing is reserved from the count, so a count larger
      // than the input supports ends in a return of 0.
      for (int32_t i = 0; i < count; ++i) {
        WireItem item{};
        int k = 0;
        for (int j = 0; j < l->nitem; ++j) {
          int32_t num = 0;
          if (!in.field(l->item[j], out, &item.text, &num)) return in.bad ? -1 : 0;
          // `k` counts integers only, so the text takes no slot: for "A" ints holds type id,
          // modifier, flags, and for "$" flags, type id, modifier.
          if (l->item[j] == F::I32) item.ints[k++] = num;
        }
        out->items.push_back(std::move(item));
      }
    } else if (kind == F::ROW) {
      // A row carries no column count. A wrong `columns` would end the message at the wrong byte
      // and throw off the messages after it.
      for (int c = 0; c < columns; ++c) {
        int32_t unused;
        if (!in.field(F::VALUE, out, nullptr, &unused)) return in.bad ? -1 : 0;
      }
    } else {
      int32_t num = 0;
      if (!in.field(kind, out, &out->text, &num)) return in.bad ? -1 : 0;
      if (kind == F::I32) out->ints.push_back(num);
    }
  }
  // Includes the tag byte, so the next message starts at p plus this result.
  return static_cast<long>(in.at);
}
