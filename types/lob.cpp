// BLOB and CLOB over LOB handles: making a handle from bytes, loading it back,
// comparison in pieces of at most 64 KB, lengths, CONTAINS, TO_CHAR and the
// plain and locator wire forms. A LOB without a handle counts as empty.
#include "types/lob.h"

#include <cstring>

#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "text/base64.h"
#include "text/charset.h"
#include "text/str_util.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/lob_store.h"
#include "types/wire.h"

// Zero-initialized as a global, so both function pointers are null until storage fills them; the
// wrappers below test for exactly that before each call.
LobStoreHooks g_lob_store;

// Before storage registers its operations no stored object can be reached.
void open_lob(LobCtl& ctl, int64_t lob_id, bool for_change) {
  if (!g_lob_store.open_lob) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  g_lob_store.open_lob(ctl, lob_id, for_change);
}

// The result can be smaller than n, because the store clips to the object's length, and ctl may
// come back describing a newer version. Callers that need the whole value have to compare the
// count with ctl.length afterwards.
int read_lob(LobCtl& ctl, uint32_t offset, char* buf, int n) {
  if (!g_lob_store.read_lob) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return g_lob_store.read_lob(ctl, offset, buf, n);
}

namespace {

constexpr uint32_t LOB_PIECE = 65536;
// A whole read that came back on a newer version (read_lob opened it anew
// after a writer ended under it) is done again at that version's length.
constexpr int WHOLE_TRIES = 8;

// A streamed handle (kind 44) passes neither this test nor loadable(), so the conversions and
// output routines treat it as having no content to hand over.
bool in_memory(int kind) { return kind == LOB_INLINE || kind == LOB_BY_PTR || kind == LOB_OWNED; }
bool loadable(int kind) { return kind == LOB_STORED || in_memory(kind); }

// The content length: the stored length for kind 34, else the handle's.
uint64_t content_len(const Blob* h) {
  if (lob_kind(h) != LOB_STORED) return h->len;
  LobCtl ctl{};
  open_lob(ctl, h->u.lob_id, false);
  return ctl.length;
}

// Lengths are handed to SQL as a signed INTEGER: 2147483647 still passes, 2147483648 raises.
int32_t as_integer(uint64_t n) {
  if (n > INT32_MAX) qv_raise(ERR_ERROR, err::DATA_LEN);
  return static_cast<int32_t>(n);
}

// Puts a new owned kind 43 handle with a copy of n bytes into the cell.
void put_new_handle(QVVar* dst, const void* bytes, uint32_t n) {
  // The source bytes are copied before the cell is released, so they may belong to the cell being
  // overwritten. Both allocations also come first, so a failed one leaves the cell as it was.
  MemCtx* ctx = curr_mem();
  auto* h = static_cast<Blob*>(mc_alloc0(ctx, sizeof(Blob)));
  char* block;
  try {
    // An empty value still gets a 4-byte block, so an owned handle made here has a non-null
    // pointer even when its length is 0.
    block = static_cast<char*>(mc_alloc0(ctx, n ? n : 4));
  } catch (const QVEx&) {
    // The handle is not yet attached to a cell, so nothing else would free it once the error goes
    // on.
    mc_free(h);
    qv_raise0();
  }
  if (n) std::memcpy(block, bytes, n);
  h->kind = LOB_OWNED;
  h->len = n;
  h->u.ptr = block;
  var_release(dst);
  // The 16 is the size of the handle, not of the content; the content length lives in h->len.
  dst->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
  dst->cap = CAP_OWNED;
  dst->data.ptr = h;
}

// Reads the content of a handle from offset into buf (n bytes); in-memory
// handles hand back their own bytes instead.
const char* piece(const Blob* h, LobCtl* ctl, uint32_t offset, char* buf, uint32_t n) {
  // For an in-memory handle neither ctl nor buf is touched, so the caller may pass a control
  // record that was never opened.
  if (lob_kind(h) != LOB_STORED) return lob_bytes(h) + offset;
  read_lob(*ctl, offset, buf, static_cast<int>(n));
  return buf;
}

// The CLOB's text charset: the handle's when its id is positive, else the thread's.
const CharSet* clob_cset(const Blob* h) {
  // A positive id that the registry does not know falls back to the thread's character set as
  // well.
  int id = lob_cset_id(h);
  const CharSet* cs = id > 0 ? charset_by_id(static_cast<uint32_t>(id)) : nullptr;
  return cs ? cs : charcoll::thd_cset();
}

// The whole content of a CLOB in its own charset, in a work cell the caller releases.
void load_text(const Blob* h, QVVar* work) {
  // For a kind that cannot be loaded the work cell stays absent, which the caller then reads as
  // empty text.
  if (loadable(lob_kind(h))) load_lob_data(h, work);
}

const char* text_of(const QVVar* c) { return static_cast<const char*>(var_bytes(c)); }

// The two operands of "=" / "<>": null after writing unknown.
bool lob_pair(QVVar* args, QVVar* result, const Blob** a, const Blob** b) {
  const QVVar* x = var_deref(&args[0]);
  const QVVar* y = var_deref(&args[1]);
  // An outline cell with null data makes the result unknown here. A present cell with that bit
  // clear passes and can still yield a null handle, which is why lob_equ and lob_ne go through
  // or_empty.
  auto usable = [](const QVVar* c) { return var_present(c) && (!(c->len & VAR_OUTLINE) || c->data.ptr); };
  if (!usable(x) || !usable(y)) {
    var_set_unknown(result);
    return false;
  }
  *a = lob_of(x);
  *b = lob_of(y);
  return true;
}

// Kind 40 with length 0, so lob_cmp handles a missing LOB as ordinary in-memory content and never
// opens the store for it.
const Blob empty_handle{LOB_INLINE, 0, {0}};
const Blob* or_empty(const Blob* h) { return h ? h : &empty_handle; }

// The handle's length, then the stored object in pieces; opened before
// anything is sent, so a failure to open leaves the reply untouched.
void send_stored(DBC* conn, const Blob* h) {
  uint32_t n = h->len;
  LobCtl ctl{};
  open_lob(ctl, h->u.lob_id, false);
  send_len(conn, n);
  // The buffer is no larger than the value needs. For 150000 bytes the loop sends pieces of 65536,
  // 65536 and 18928; for 0 bytes it does not run, and the 1-byte allocation only avoids a request
  // for nothing.
  uint32_t size = n < LOB_PIECE ? n : LOB_PIECE;
  char* buf = static_cast<char*>(mc_alloc(curr_mem(), size ? size : 1));
  try {
    for (uint32_t off = 0; off < n; off += size) {
      uint32_t k = n - off < size ? n - off : size;
      read_lob(ctl, off, buf, static_cast<int>(k));
      conn->send(conn, buf, static_cast<int>(k));
    }
  } catch (const QVEx&) {
    mc_free(buf);
    qv_raise0();
  }
  mc_free(buf);
}

// "B"/"C", the Base64 form of the 8-byte id, a blank and the decimal length;
// a CLOB's positive charset id replaces the padding "=".
void send_locator(DBC* conn, const Blob* h, char letter) {
  char text[48];
  text[0] = letter;
  // Eight bytes encode to 12 characters, the last of them "=", filling text[1] to text[12]. The
  // blank is therefore at 13 and the digits start at 14; a length of 5000 gives 1 + 12 + 1 + 4 =
  // 18 bytes.
  base64_encode(&h->u.lob_id, 8, text + 1);
  if (letter == 'C' && lob_cset_id(h) > 0) text[12] = static_cast<char>(lob_cset_id(h));
  text[13] = ' ';
  char* end = longlong10_to_str(h->len, text + 14, 10);
  send_var_bytes(conn, text, static_cast<uint32_t>(end - text));
}

// The letter and n bytes of an in-memory value, in locator mode.
void send_tagged(DBC* conn, char tag, const char* bytes, uint32_t n) {
  // The tag counts towards the limit. Widening to 64 bits before adding 1 keeps a length near the
  // 32-bit maximum from wrapping to a small number and passing the test.
  if (static_cast<uint64_t>(n) + 1 > VAR_MAX_LEN) qv_raise(ERR_ERROR, err::DATA_LEN);
  send_len(conn, n + 1);
  conn->send(conn, &tag, 1);
  if (n) conn->send(conn, bytes, static_cast<int>(n));
}

}  // namespace

const char* lob_bytes(const Blob* h) {
  switch (lob_kind(h)) {
    case LOB_INLINE: return h->u.bytes;
    case LOB_BY_PTR:
    case LOB_OWNED: return h->u.ptr;
    default: return nullptr;
  }
}

Blob* lob_of(const QVVar* cell) {
  const QVVar* c = var_deref(cell);
  if (!var_present(c)) return nullptr;
  // The returned handle still belongs to the cell, so it must not be used after the cell is
  // released or rewritten.
  if (c->len & (VAR_OBJECT | VAR_OUTLINE)) return static_cast<Blob*>(c->data.ptr);
  // An empty in-row object read from a row: its 8-byte head fits the cell.
  if (var_len(c) != 8) return nullptr;
  // This handle lies inside the cell itself, and only its first 8 bytes, kind and length, are
  // there. The next line accepts it only as an empty inline object, so its content bytes are never
  // needed.
  auto* h = reinterpret_cast<Blob*>(const_cast<uint8_t*>(c->data.bytes));
  return lob_kind(h) == LOB_INLINE && h->len == 0 ? h : nullptr;
}

uint32_t load_lob_data(const Blob* h, QVVar* cell) {
  int kind = lob_kind(h);
  if (in_memory(kind)) {
    const char* b = lob_bytes(h);
    if (!b) {
      var_set_absent(cell);
      return 0;
    }
    var_write(cell, b, h->len);
    return h->len;
  }
  // Every kind that is not in memory is opened as a stored object here, so callers must first rule
  // out the others, as loadable() does.
  LobCtl ctl{};
  open_lob(ctl, h->u.lob_id, false);
  for (int tries = 0;; tries++) {
    // Tested on each round, because a read may have switched ctl to a newer version that is empty.
    if (ctl.length == 0) {
      var_set_absent(cell);
      return 0;
    }
    if (ctl.length > VAR_MAX_LEN) qv_raise(ERR_ERROR, err::DATA_LEN);
    auto n = static_cast<uint32_t>(ctl.length);
    char* out = var_reserve(cell, n);
    auto got = static_cast<uint32_t>(read_lob(ctl, 0, out, static_cast<int>(n)));
    // Compared with the length after the read, not the one asked for. Opened at 100 bytes and
    // reopened at 60, a read of 60 is complete and the cell is cut to 60; reopened at 150, a read
    // of 100 is partial and the loop reserves 150 and reads again.
    if (got == ctl.length && got > 0) {
      if (got != n) var_write(cell, out, got);
      return got;
    }
    if (tries + 1 >= WHOLE_TRIES) qv_raise(ERR_ERROR, err::RES_BUSY);
  }
}

char* LobDPtr(QVVar* cell) {
  QV_ASSERT(cell->len & (VAR_OUTLINE | VAR_OBJECT));
  Blob* h = lob_of(cell);
  if (!h) return nullptr;
  switch (lob_kind(h)) {
    case LOB_INLINE: return h->u.bytes;
    case LOB_BY_PTR:
    case LOB_OWNED: return h->u.ptr;
    case LOB_STORED: break;
    default: return nullptr;
  }
  // From here the stored object is copied to memory and the cell is switched to the copy only once
  // that copy is complete, so an error on the way leaves the cell with its stored handle.
  LobCtl ctl{};
  open_lob(ctl, h->u.lob_id, false);
  MemCtx* ctx = curr_mem();
  char* bytes = nullptr;
  Blob* owned = nullptr;
  for (int tries = 0; !owned; tries++) {
    if (ctl.length == 0) return nullptr;
    uint32_t n = ctl.length;
    bytes = static_cast<char*>(mc_alloc(ctx, n));
    try {
      int got = read_lob(ctl, 0, bytes, static_cast<int>(n));
      // Stricter than load_lob_data: the block must fit the version exactly. If the object shrank
      // from 100 to 60 during the read, the 100-byte block is dropped and a 60-byte one is read on
      // the next round.
      if (static_cast<uint32_t>(got) == n && ctl.length == n) {
        owned = static_cast<Blob*>(mc_alloc0(ctx, sizeof(Blob)));
      } else if (tries + 1 >= WHOLE_TRIES) {
        // Raised inside the try on purpose, so that the handler below frees the block.
        qv_raise(ERR_ERROR, err::RES_BUSY);
      }
    } catch (const QVEx&) {
      mc_free(bytes);
      qv_raise0();
    }
    if (!owned) mc_free(bytes);
  }
  // Bits 24-31 carry a CLOB's charset id and must survive the change of kind. This has to come
  // before var_release, since h may belong to the cell being released.
  owned->kind = LOB_OWNED | (h->kind & ~0xFFFFFF);
  owned->len = ctl.length;
  owned->u.ptr = bytes;
  var_release(cell);
  cell->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
  cell->cap = CAP_OWNED;
  cell->data.ptr = owned;
  return bytes;
}

// Not usable for sorting: lengths 3 and 5 give 1 whichever operand comes first. Only for equal
// lengths does the sign tell an order. The length test also settles most of the work early, before
// any content is read.
int lob_cmp(const Blob* a, const Blob* b) {
  uint64_t n = content_len(a);
  if (n != content_len(b)) return 1;
  bool stored = lob_kind(a) == LOB_STORED || lob_kind(b) == LOB_STORED;
  if (!stored) {
    const char* x = lob_bytes(a);
    const char* y = lob_bytes(b);
    int c = n && x && y ? std::memcmp(x, y, n) : 0;
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  LobCtl ca{}, cb{};
  if (lob_kind(a) == LOB_STORED) open_lob(ca, a->u.lob_id, false);
  if (lob_kind(b) == LOB_STORED) open_lob(cb, b->u.lob_id, false);
  uint32_t size = n < LOB_PIECE ? static_cast<uint32_t>(n) : LOB_PIECE;
  // One block serves both operands, the first half for a and the second for b, so there is a
  // single pointer to free on either way out.
  char* bufs = static_cast<char*>(mc_alloc(curr_mem(), 2 * static_cast<uint64_t>(size ? size : 1)));
  int c = 0;
  try {
    // Ends at the first piece that differs, so later pieces are not read.
    for (uint64_t off = 0; off < n && c == 0; off += size) {
      auto k = static_cast<uint32_t>(n - off < size ? n - off : size);
      const char* x = piece(a, &ca, static_cast<uint32_t>(off), bufs, k);
      const char* y = piece(b, &cb, static_cast<uint32_t>(off), bufs + size, k);
      c = std::memcmp(x, y, k);
    }
  } catch (const QVEx&) {
    mc_free(bufs);
    qv_raise0();
  }
  mc_free(bufs);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void lob_equ(QVVar* args, QVVar* result) {
  const Blob *a, *b;
  // When lob_pair returns false it has already written unknown into the result, so there is
  // nothing left to do.
  if (lob_pair(args, result, &a, &b)) var_set_bool(result, lob_cmp(or_empty(a), or_empty(b)) == 0);
}
void lob_ne(QVVar* args, QVVar* result) {
  const Blob *a, *b;
  if (lob_pair(args, result, &a, &b)) var_set_bool(result, lob_cmp(or_empty(a), or_empty(b)) != 0);
}

// A LOB without a handle compares as an empty one.
void lob_compare(QVVar* args, QVVar* result) {
  const QVVar* x = var_deref(&args[0]);
  const QVVar* y = var_deref(&args[1]);
  if (!var_present(x) || !var_present(y)) return var_set_absent(result);
  // Unlike "=" and "<>", a present cell with null data is not unknown here but compares as an
  // empty LOB.
  var_set<int32_t>(result, lob_cmp(or_empty(lob_of(x)), or_empty(lob_of(y))));
}

void create_empty_lob(QVVar*, QVVar* result) { put_new_handle(result, nullptr, 0); }

void lob_length(QVVar* args, QVVar* result) {
  const Blob* h = lob_of(&args[0]);
  if (!h) return var_release(result);
  // For a stored object the length comes from its control record, so this opens the store;
  // clob_blen below takes the handle's own length and does not.
  var_set<int32_t>(result, as_integer(content_len(h)));
}

void clob_blen(QVVar* args, QVVar* result) {
  const Blob* h = lob_of(&args[0]);
  if (!h) return var_release(result);
  var_set<int32_t>(result, as_integer(h->len));
}

// Counts characters, not bytes: in a UTF-8 session a two-byte letter adds 1 here and 2 in
// clob_blen. In-memory text is counted in place, while a stored CLOB has to be loaded whole first.
void clob_len(QVVar* args, QVVar* result) {
  const Blob* h = lob_of(&args[0]);
  if (!h) return var_release(result);
  const CharSet* cs = charcoll::thd_cset();
  if (lob_kind(h) != LOB_STORED) {
    const char* b = lob_bytes(h);
    size_t n = b ? cs->cset->numchars(cs, b, b + h->len) : 0;
    return var_set<int32_t>(result, as_integer(n));
  }
  QVVar work{};
  try {
    load_lob_data(h, &work);
    const char* b = text_of(&work);
    size_t n = b ? cs->cset->numchars(cs, b, b + var_len(&work)) : 0;
    var_release(&work);
    var_set<int32_t>(result, as_integer(n));
  } catch (const QVEx&) {
    var_release(&work);
    qv_raise0();
  }
}

void clob_contain_str(QVVar* args, QVVar* result) {
  const QVVar* c = var_deref(&args[0]);
  const QVVar* t = var_deref(&args[1]);
  if (!var_present(c) || !var_present(t)) return var_set_unknown(result);
  const Blob* h = lob_of(c);
  if (!h) return var_set_bool(result, false);
  QVVar work{};
  char* pattern = nullptr;
  try {
    load_text(h, &work);
    uint32_t tn = var_len(t);
    // Room for the search text and a "%" on each side: "bc" becomes the 4 bytes "%bc%", which
    // matches it anywhere in the content.
    pattern = static_cast<char*>(mc_alloc(curr_mem(), static_cast<uint64_t>(tn) + 2));
    pattern[0] = '%';
    if (tn) std::memcpy(pattern + 1, var_bytes(t), tn);
    pattern[tn + 1] = '%';
    const CharSet* cs = charcoll::thd_cset();
    const char* s = var_present(&work) ? text_of(&work) : "";
    // A result of 0 means a match. The search text goes in as it is, so "_" and "%" inside it act
    // as wildcards too.
    int r = cs->coll->wildcmp(cs, s, s + var_len(&work), pattern, pattern + tn + 2, 0, '_', '%');
    var_set_bool(result, r == 0);
  } catch (const QVEx&) {
    if (pattern) mc_free(pattern);
    var_release(&work);
    qv_raise0();
  }
  mc_free(pattern);
  var_release(&work);
}

void bin2lob(QVVar* src, int, QVVar* dst) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) return var_set_absent(dst);
  // A present but empty source still becomes a LOB with a handle, of length 0; only an absent
  // source gives an absent result.
  put_new_handle(dst, var_bytes(s), var_len(s));
}
void str2clob(QVVar* src, int param, QVVar* dst) { bin2lob(src, param, dst); }

void lob2bin(QVVar* src, int, QVVar* dst) {
  const Blob* h = lob_of(src);
  if (!h || !loadable(lob_kind(h))) return var_release(dst);
  load_lob_data(h, dst);
}
void clob2bin(QVVar* src, int param, QVVar* dst) { lob2bin(src, param, dst); }

void clob2str(QVVar* src, int param, QVVar* dst) {
  const Blob* h = lob_of(src);
  // h points into what src holds and its charset id is read after dst has been written, so src and
  // dst must be different cells.
  lob2bin(src, param, dst);
  // An id of 0 or below means the bytes are already in the session's character set and stay as
  // loaded.
  if (!h || !var_present(dst) || lob_cset_id(h) <= 0) return;
  const CharSet* from = charset_by_id(static_cast<uint32_t>(lob_cset_id(h)));
  const CharSet* to = charcoll::thd_cset();
  if (!from || from == to) return;
  int n = 0;
  char* conv = strconv(curr_mem(), from, to, text_of(dst), static_cast<int>(var_len(dst)), &n);
  // The loaded bytes give way to the converted text, stored at its exact length.
  var_release(dst);
  try {
    var_write(dst, conv, static_cast<uint32_t>(n));
  } catch (const QVEx&) {
    mc_free(conv);
    qv_raise0();
  }
  mc_free(conv);
}

void clob_to_nstr(QVVar* args, QVVar* result) {
  if (!var_present(var_deref(&args[0]))) return var_set_absent(result);
  clob2str(&args[0], -1, result);
}

void blob_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  const Blob* h = lob_of(v);
  bool locator = conn->lob_locator != 0;
  // The counts 2 and 1 include the literal's terminating zero byte, so a LOB without a handle goes
  // out as the tag plus a zero, or as a single zero byte.
  if (!h) return locator ? send_var_bytes(conn, "b", 2) : send_var_bytes(conn, "", 1);
  int kind = lob_kind(h);
  if (kind == LOB_STORED) {
    // In locator mode only the id and length travel; the object itself is not opened.
    if (locator) return send_locator(conn, h, 'B');
    return send_stored(conn, h);
  }
  if (!in_memory(kind)) return send_absent(conn);
  if (locator) return send_tagged(conn, 'b', lob_bytes(h), h->len);
  send_var_bytes(conn, lob_bytes(h), h->len);
}

void clob_output(QVVar* cell, DBC* conn) {
  const QVVar* v = var_deref(cell);
  if (!var_present(v)) return send_absent(conn);
  const Blob* h = lob_of(v);
  bool locator = conn->lob_locator != 0;
  if (!h || h->len == 0) return locator ? send_var_bytes(conn, "c", 2) : send_var_bytes(conn, "", 1);
  int kind = lob_kind(h);
  // Decided before any loading, so a stored CLOB sent as a locator costs no read and no
  // conversion.
  if (locator && kind == LOB_STORED) return send_locator(conn, h, 'C');
  if (!loadable(kind)) return send_absent(conn);
  QVVar work{};
  char* conv = nullptr;
  try {
    load_lob_data(h, &work);
    const char* text = var_present(&work) ? text_of(&work) : "";
    int n = static_cast<int>(var_len(&work));
    const CharSet* from = clob_cset(h);
    const CharSet* to = charcoll::client_cset(conn);
    if (from != to && n > 0) {
      // The last n is passed by address to receive the converted length, while the one before it
      // gives the input length by value.
      conv = strconv(curr_mem(), from, to, text, n, &n);
      text = conv;
    }
    // text may point into work or conv, so both are released only after the send; the handler
    // frees the same two when conversion or sending fails.
    if (locator) send_tagged(conn, 'c', text, static_cast<uint32_t>(n));
    else send_var_bytes(conn, text, static_cast<uint32_t>(n));
  } catch (const QVEx&) {
    if (conv) mc_free(conv);
    var_release(&work);
    qv_raise0();
  }
  if (conv) mc_free(conv);
  var_release(&work);
}

TType* make_type_blob() {
  // The size 16 is that of the handle. No comparison function is given, so comparing goes through
  // the operators and COMPARE.
  TType* t = make_builtin_type(TYPE_BLOB, "BLOB", 16, nullptr, blob_output);
  t->lob_flag = 1;
  return t;
}
TType* make_type_clob() {
  TType* t = make_builtin_type(TYPE_CLOB, "CLOB", 16, nullptr, clob_output);
  t->lob_flag = 1;
  return t;
}

namespace {
// Argument lists are chained: b2 leads on to b1, so one pair of nodes serves both the one-argument
// and the two-argument methods. c1 and c2 work the same way.
const MethodArg b1{"BLOB", nullptr};
const MethodArg b2{"BLOB", &b1};
const MethodArg c1{"CLOB", nullptr};
const MethodArg c2{"CLOB", &c1};
}  // namespace

// Fills the fields that these operators share: a BOOLEAN result, the routine in its slot and the
// rest null or 0.
#define OPX(sym, l, r, fn) {sym, l, r, "BOOLEAN", nullptr, nullptr, nullptr, nullptr, nullptr, fn, 0}
Operator blob_ops[] = {
    OPX("=", "CLOB", "CLOB", lob_equ),
    OPX("<>", "CLOB", "CLOB", lob_ne),
};
Operator clob_ops[] = {
    OPX("=", "CLOB", "CLOB", lob_equ),
    OPX("<>", "CLOB", "CLOB", lob_ne),
    OPX("CONTAINS", "CLOB", "CHAR", clob_contain_str),
};
#undef OPX
// Taken from the array itself, so a new table entry is counted without a change here.
const int blob_op_count = sizeof blob_ops / sizeof blob_ops[0];
const int clob_op_count = sizeof clob_ops / sizeof clob_ops[0];

Method blob_methods[] = {
    {"EMPTY_BLOB", "BLOB", 0, nullptr, create_empty_lob, 0, MCTX_PURE},
    {"COMPARE", "INTEGER", 2, &b2, lob_compare, 0, MCTX_PURE},
    {"LENGTH", "INTEGER", 1, &b1, lob_length, 0, MCTX_PURE},
    {"LEN", "INTEGER", 1, &b1, lob_length, 0, MCTX_PURE},
};
// LENGTH and LEN count characters through clob_len, while LENGTHB, BLENGTH and BLEN are three
// names for the byte count of clob_blen. For BLOB both LENGTH and LEN give bytes.
Method clob_methods[] = {
    {"EMPTY_CLOB", "CLOB", 0, nullptr, create_empty_lob, 0, MCTX_PURE},
    {"COMPARE", "INTEGER", 2, &c2, lob_compare, 0, MCTX_PURE},
    {"LENGTH", "INTEGER", 1, &c1, clob_len, 0, MCTX_PURE},
    {"LEN", "INTEGER", 1, &c1, clob_len, 0, MCTX_PURE},
    {"LENGTHB", "INTEGER", 1, &c1, clob_blen, 0, MCTX_PURE},
    {"BLENGTH", "INTEGER", 1, &c1, clob_blen, 0, MCTX_PURE},
    {"BLEN", "INTEGER", 1, &c1, clob_blen, 0, MCTX_PURE},
};
const int blob_method_count = sizeof blob_methods / sizeof blob_methods[0];
const int clob_method_count = sizeof clob_methods / sizeof clob_methods[0];
