// Wire forms of evaluation trees, index key bounds and window groups (see
// clu_eval_wire.h), and the per-thread ship table.
#include "cluster/clu_eval_wire.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_scan_ops.h"
#include "cluster/clu_body.h"
#include "cluster/clu_pipe.h"
#include "cluster/clu_plan_wire.h"
#include "exec/eval_value.h"
#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "query/sublk_kind.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "types/lob.h"
#include "types/lob_store.h"
#include "types/str_func.h"
#include "types/type_ids.h"
#include "types/value_hash.h"

namespace {

[[noreturn]] void refuse() { qv_raise(ERR_ERROR, err::RFC_ARG); }

// Lists longer than this are refused by the readers before anything is
// allocated for them (a count comes from the peer).
constexpr int32_t WIRE_LIST_MAX = 1 << 24;

}  // namespace

// ---- Ship table

struct ShipEntry {
  void* obj;
  void** pending;  // fields waiting for obj, chained through themselves
  bool used;
};
struct ShipTab {
  int32_t count;  // writers: next index
  int32_t hi;     // readers: one past the highest entry touched
  ShipEntry e[SHIP_MAX];
};
static thread_local ShipTab ship_tab;

void ship_reset() { memset(&ship_tab, 0, sizeof ship_tab); }

void ship_release() { ship_reset(); }

void ship_finish_read() {
  for (int i = 0; i < ship_tab.hi; i++)
    if (ship_tab.e[i].pending) {
      ship_release();
      refuse();
    }
  ship_release();
}

int ship_take(void* obj) {
  if (ship_tab.count >= SHIP_MAX) refuse();
  int i = ship_tab.count++;
  ship_tab.e[i].obj = obj;
  ship_tab.e[i].used = true;
  return i;
}

int ship_find(const void* obj) {
  for (int i = 0; i < ship_tab.count; i++)
    if (ship_tab.e[i].obj == obj) return i;
  return -1;
}

void ship_register(int index, void* obj) {
  if (index < 0 || index >= SHIP_MAX || ship_tab.e[index].used) refuse();
  ShipEntry& s = ship_tab.e[index];
  s.obj = obj;
  s.used = true;
  for (void** f = s.pending; f;) {
    void** next = static_cast<void**>(*f);
    *f = obj;
    f = next;
  }
  s.pending = nullptr;
  if (index >= ship_tab.hi) ship_tab.hi = index + 1;
}

void ship_ref(int index, void** field) {
  if (index < 0 || index >= SHIP_MAX) refuse();
  ShipEntry& s = ship_tab.e[index];
  if (s.used) {
    *field = s.obj;
    return;
  }
  *field = s.pending;
  s.pending = field;
  if (index >= ship_tab.hi) ship_tab.hi = index + 1;
}

CmpFn wire_cmp_of(int type) {
  const TType* t = nullptr;
  if (type > 0 && type < SYS_DTYPE_SLOTS) t = sys_dtypes[type];
  else if (type == TYPE_REFCUR) t = SysTypeRefCur;
  if (!t || !t->compare) refuse();
  return t->compare;
}

// ---- Read tracking: what a failed read built is freed, and the ship table
// is put back as it was.

struct ReadTrack {
  std::vector<void*> blocks;
  int32_t hi;
  std::vector<ShipEntry> saved;
};

namespace {

thread_local ReadTrack* g_track = nullptr;

void track(void* p) {
  if (!p || !g_track) return;
  try {
    g_track->blocks.push_back(p);
  } catch (...) {
    mc_free(p);
    qv_raise(ERR_MEMER, 64);
  }
}

void* walloc0(size_t n) {
  void* p = mc_alloc0(curr_mem(), n ? n : 1);
  track(p);
  return p;
}

template <class T>
T* walloc_n(int32_t n) {
  if (n < 0 || n > WIRE_LIST_MAX) refuse();
  return n ? static_cast<T*>(walloc0(sizeof(T) * static_cast<size_t>(n))) : nullptr;
}

}  // namespace

WireReadGuard::WireReadGuard() : outer_(!g_track) {
  if (!outer_) return;
  t_ = std::make_unique<ReadTrack>();
  t_->hi = ship_tab.hi;
  t_->saved.assign(ship_tab.e, ship_tab.e + ship_tab.hi);
  g_track = t_.get();
}

WireReadGuard::~WireReadGuard() {
  if (!outer_) return;
  g_track = nullptr;
  if (!kept_) {
    for (void* p : t_->blocks) mc_free(p);
    for (int i = 0; i < SHIP_MAX; i++)
      ship_tab.e[i] = i < t_->hi ? t_->saved[static_cast<size_t>(i)] : ShipEntry{};
    ship_tab.hi = t_->hi;
  }
}

void wire_track(void* p) { track(p); }
void* wire_alloc0(size_t n) { return walloc0(n); }

// ---- Streams

void WireOut::fixed(const void* v, int width) {
  if (form == WIRE_PIPE) return send(to, v, static_cast<size_t>(width));
  switch (width) {
    case 1: body->put_ui1(*static_cast<const uint8_t*>(v)); break;
    case 2: { uint16_t x; memcpy(&x, v, 2); body->put_ui2(x); break; }
    case 4: { uint32_t x; memcpy(&x, v, 4); body->put_ui4(x); break; }
    default: { uint64_t x; memcpy(&x, v, 8); body->put_ui8(x); break; }
  }
}

void WireOut::raw(const void* bytes, size_t n) {
  if (n == 0) return;
  if (form == WIRE_PIPE) send(to, bytes, n);
  else body->put_any(bytes, n);
}

void WireOut::block(const void* bytes, uint32_t n) { body->put_data(bytes, n); }

void WireOut::value(const QVVar* v, int type) {
  if (form == WIRE_MSG) return body->put_var(v);
  const QVVar* s = var_deref(v);
  QVVar img = *s;
  img.buf = nullptr;
  img.cap &= VAR_FLAG_MASK & ~CAP_OWNED;
  if (!var_present(s)) {
    img.len &= ~(VAR_OUTLINE | VAR_OBJECT);
    img.data.i8 = 0;
    return raw(&img, sizeof img);
  }
  const Blob* h = type == TYPE_CLOB ? lob_of(s) : nullptr;
  if (h && (s->len & (VAR_OUTLINE | VAR_OBJECT))) {
    // The handle, then the characters, which the reader keeps in its memory.
    QVVar chars{};
    struct Release {
      QVVar* c;
      ~Release() { var_release(c); }
    } rel{&chars};
    const char* bytes = nullptr;
    uint32_t n = 0;
    if (lob_kind(h) == LOB_STORED) {
      n = load_lob_data(h, &chars);
      bytes = static_cast<const char*>(var_bytes(&chars));
    } else {
      bytes = lob_bytes(h);
      n = bytes ? h->len : 0;
    }
    Blob hd{};
    hd.kind = h->kind;
    hd.len = n;
    img.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | static_cast<uint32_t>(sizeof hd);
    img.data.ptr = nullptr;
    raw(&img, sizeof img);
    raw(&hd, sizeof hd);
    raw(bytes, n);
    return;
  }
  if (s->len & (VAR_OBJECT | VAR_REF)) refuse();
  if (s->len & VAR_OUTLINE) {
    img.data.ptr = nullptr;
    raw(&img, sizeof img);
    return raw(s->data.ptr, var_len(s));
  }
  if (var_len(s) > VAR_INLINE_MAX) refuse();
  raw(&img, sizeof img);
}

void WireIn::fixed(void* out, int width) { raw(out, static_cast<size_t>(width)); }

void WireIn::raw(void* out, size_t n) {
  if (n == 0) return;
  if (form == WIRE_PIPE) recv(from, out, n);
  else body->get_any(out, n);
}

void* WireIn::block(uint32_t* n) {
  void* p = body->read_data(n);
  track(p);
  return p;
}

void WireIn::value(QVVar* v, int type) {
  if (form == WIRE_MSG) {
    body->get_var(v);
    track(v->buf);
    return;
  }
  QVVar img;
  raw(&img, sizeof img);
  img.buf = nullptr;
  img.cap &= CAP_DELETED | CAP_MODIFIED;
  uint32_t n = var_len(&img);
  if (!var_present(&img)) {
    img.len &= ~(VAR_OUTLINE | VAR_OBJECT | VAR_REF);
    img.data.i8 = 0;
    *v = img;
    return;
  }
  if (img.len & VAR_REF) refuse();
  if (img.len & VAR_OBJECT) {
    // Only a CLOB handle travels as an object: rebuilt as a handle of kind
    // 43 over a block of this side's memory.
    if (type != TYPE_CLOB || !(img.len & VAR_OUTLINE) || n != sizeof(Blob)) refuse();
    Blob hd;
    raw(&hd, sizeof hd);
    auto* h = static_cast<Blob*>(walloc0(sizeof(Blob)));
    char* chars = static_cast<char*>(walloc0(hd.len ? hd.len : 1));
    raw(chars, hd.len);
    h->kind = static_cast<int32_t>((static_cast<uint32_t>(hd.kind) & 0xFF000000u) | LOB_OWNED);
    h->len = hd.len;
    h->u.ptr = chars;
    img.data.ptr = h;
    *v = img;
    return;
  }
  if (!(img.len & VAR_OUTLINE)) {
    if (n > VAR_INLINE_MAX) refuse();
    *v = img;
    return;
  }
  img.data.i8 = 0;
  if (n <= VAR_INLINE_MAX) {
    img.len &= ~VAR_OUTLINE;
    raw(img.data.bytes, n);
  } else {
    img.buf = static_cast<char*>(walloc0(n));
    img.data.ptr = img.buf;
    img.cap = (img.cap & VAR_FLAG_MASK) | n;
    raw(img.buf, n);
  }
  *v = img;
}

WireOut wire_msg_out(char* ws, BodyWriter& w) { return WireOut{WIRE_MSG, false, ws, &w, nullptr, nullptr}; }
WireIn wire_msg_in(BodyReader& r) { return WireIn{WIRE_MSG, &r, nullptr, nullptr}; }

// ---- Trees
//
// Each kind of QV_EVAL_WIRE_KINDS has one description, EvalForm<tag>: its
// fields() names the node's wire fields in their order once, over the node
// itself, and the writer (EvalPut) and the reader (EvalGet) both run it.
// The reader then derives what does not travel (comparison routines,
// operator and function entries) in finish(). Which form a node is sent in
// is the writer's choice alone (send_kind).

namespace {

void put(WireOut& o, Eval* e);
Eval* get(WireIn& in);

void head(WireOut& o, int tag, int type) {
  o.i2(static_cast<int16_t>(tag));
  o.i2(static_cast<int16_t>(type));
}

// A message-form count (i16).
void count16(WireOut& o, int n) {
  if (n < 0 || n > INT16_MAX) refuse();
  o.i2(static_cast<int16_t>(n));
}

struct CellGuard {
  QVVar c{};
  ~CellGuard() { var_release(&c); }
};

// The node's value now, as a constant of its type.
void put_computed(WireOut& o, Eval* e) {
  if (o.copy && e->tag != EV_CONST) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  CellGuard cell;
  bool none = false;
  if (e->tag == EV_NEW_DATA || e->tag == EV_OLD_DATA) {
    Thd* thd = curr_thd();
    none = !(e->tag == EV_NEW_DATA ? thd->new_rec : thd->old_rec);
  }
  if (!none) compute_expr(e, &cell.c, o.ws);
  head(o, EV_CONST, e->type);
  o.value(&cell.c, e->type);
}

template <class T>
T* nnode(int tag, int type) {
  T* n = static_cast<T*>(walloc0(sizeof(T)));
  n->tag = tag;
  n->type = static_cast<TypeID>(type);
  return n;
}

// A list count read; in a body every entry takes at least two bytes, so a
// count the rest of the body cannot hold is refused before anything is
// allocated.
int32_t count_in_value(WireIn& in, int32_t n) {
  if (n < 0 || n > WIRE_LIST_MAX) refuse();
  if (in.form == WIRE_MSG && static_cast<size_t>(n) * 2 > in.body->left()) refuse();
  return n;
}

int32_t count_in(WireIn& in, bool wide) { return count_in_value(in, wide ? in.i4() : in.i2()); }

Eval** get_list(WireIn& in, int32_t n) {
  Eval** a = walloc_n<Eval*>(n);
  for (int32_t i = 0; i < n; i++) a[i] = get(in);
  return a;
}

CmpFn* cmps_of_list(Eval** v, int32_t n) {
  CmpFn* c = walloc_n<CmpFn>(n);
  for (int32_t i = 0; i < n; i++) c[i] = wire_cmp_of(v[i] ? v[i]->type : TYPE_NULL);
  return c;
}

// ---- The writer's Io

class EvalPut {
 public:
  explicit EvalPut(WireOut& o) : o_(o) {}
  WireForm form() const { return o_.form; }
  template <class T>
  void i1(const T& v) { o_.i1(static_cast<uint8_t>(v)); }
  template <class T>
  void i2(const T& v) { o_.i2(static_cast<int16_t>(v)); }
  template <class T>
  void i4(const T& v) { o_.i4(static_cast<int32_t>(v)); }
  template <class T>
  void u4(const T& v) { o_.u4(static_cast<uint32_t>(v)); }
  void expr(Eval* const& e) { put(o_, e); }
  void plan(Scan* const& s) { wire_put_plan(o_, s); }
  void value(const QVVar& v, int type) { o_.value(&v, type); }
  // i16 count, then the expressions.
  void list16(Eval** const& v, const int32_t& n) {
    count16(o_, n);
    for (int32_t i = 0; i < n; i++) put(o_, v[i]);
  }
  // i32 count, then the expressions.
  void list32(Eval** const& v, const int32_t& n) {
    o_.i4(n);
    for (int32_t i = 0; i < n; i++) put(o_, v[i]);
  }
  // A subtree the reader reads and drops: always sent absent.
  void dropped_expr() { o_.i2(0); }
  void count32(const int32_t& n) { o_.i4(n); }
  void bounded_count(const int32_t& n, int32_t) { o_.i4(n); }
  // What the reader allocates and checks; nothing to write.
  template <class T>
  void alloc(T* const&, int32_t) {}
  void check(bool) {}
  void zero4() { o_.i4(0); }
  void pad1() { o_.i1(0); }
  // A short value: u16 length and the bytes; length 0 is NULL.
  void short_value(const QVVar& v) {
    const QVVar* d = var_deref(&v);
    if (d->len & (VAR_OBJECT | VAR_REF)) refuse();
    uint32_t len = var_present(d) ? var_len(d) : 0;
    if (len > 0xFFFF) refuse();
    o_.fixed(&len, 2);
    o_.raw(var_bytes(d), len);
  }
  // One key of a bound: the no-low or no-high mark, or 0 and the key.
  void bound_slot(Eval* const& v) {
    auto mark = reinterpret_cast<intptr_t>(v);
    if (mark == kNoLowBound || mark == kNoHighBound) {
      o_.i4(static_cast<int32_t>(mark));
    } else {
      o_.i4(0);
      put(o_, v);
    }
  }
  // The most keys of any bound of the sets.
  void bound_width(int32_t& width, IKey* const& low, IKey* const& high, int32_t n) {
    for (int32_t i = 0; i < n; i++) width = std::max({width, low[i].count, high[i].count});
    o_.i4(width);
  }
  // The i16 ship-table index of an operator or sublink.
  template <class T>
  void ship_ref(T* const& obj) { o_.i2(static_cast<int16_t>(ship_find(obj))); }
  // A stored routine by its ids; the reader refuses it.
  void routine_ids(const int32_t& func_no) {
    o_.i4(0);
    o_.i4(func_no);
  }
  // i32 n and, when n is not 0, a block of n i32 (message form only).
  void col_map(int32_t* const& map, const int32_t& n) {
    o_.i4(n);
    if (n) o_.block(map, static_cast<uint32_t>(n) * 4);
  }
  // The session's date format mask, which casts to and from text follow.
  void mask() {
    const char* m = curr_thd()->time_fmt;
    size_t len = strnlen(m, sizeof curr_thd()->time_fmt);
    if (len > 31) refuse();
    if (o_.form == WIRE_PIPE) {
      o_.i1(static_cast<uint8_t>(len));
      o_.raw(m, len);
    } else {
      o_.block(m, static_cast<uint32_t>(len));
    }
  }
  // The CASE branches: i16 count, then (condition, result) each.
  void whens(WhenNode* const& first) {
    int k = 0;
    for (WhenNode* w = first; w; w = w->next) k++;
    count16(o_, k);
    for (WhenNode* w = first; w; w = w->next) {
      put(o_, w->cond);
      put(o_, w->result);
    }
  }
  // An IN list's values: the pipe form i32 count and the values; the
  // message form has no place for the NULL flag, so a NULL travels as one
  // more value (i16 count) and NOT IN keeps its answer.
  void in_values(InNode& n) {
    int k = 0;
    for (int b = 0; b < n.bucket_num; b++)
      for (InItem* it = n.buckets[b]; it; it = it->next) k++;
    if (o_.form == WIRE_PIPE) o_.i4(k);
    else count16(o_, k + (n.has_null ? 1 : 0));
    for (int b = 0; b < n.bucket_num; b++)
      for (InItem* it = n.buckets[b]; it; it = it->next) o_.value(&it->val, n.arg_type);
    if (o_.form == WIRE_MSG && n.has_null) {
      QVVar null{};
      o_.value(&null, n.arg_type);
    }
  }
  // A row IN list's rows: i32 count, then each row's values computed now
  // (an absent entry as an absent subtree).
  void vin_rows(VInNode& n) {
    o_.i4(n.rows);
    for (int r = 0; r < n.rows; r++)
      for (int c = 0; c < n.arity; c++) {
        Eval* x = n.lists[r][c];
        if (x) put_computed(o_, x);
        else o_.i2(0);
      }
  }

 private:
  WireOut& o_;
};

// ---- The reader's Io

class EvalGet {
 public:
  explicit EvalGet(WireIn& in) : in_(in) {}
  WireForm form() const { return in_.form; }
  template <class T>
  void i1(T& v) { v = static_cast<T>(in_.i1()); }
  template <class T>
  void i2(T& v) { v = static_cast<T>(in_.i2()); }
  template <class T>
  void i4(T& v) { v = static_cast<T>(in_.i4()); }
  template <class T>
  void u4(T& v) { v = static_cast<T>(in_.u4()); }
  void expr(Eval*& e) { e = get(in_); }
  void plan(Scan*& s) { s = wire_get_plan(in_); }
  void value(QVVar& v, int type) { in_.value(&v, type); }
  void list16(Eval**& v, int32_t& n) {
    n = count_in(in_, false);
    v = get_list(in_, n);
  }
  void list32(Eval**& v, int32_t& n) {
    n = count_in(in_, true);
    v = get_list(in_, n);
  }
  void dropped_expr() { get(in_); }
  void count32(int32_t& n) { n = count_in(in_, true); }
  void bounded_count(int32_t& n, int32_t max) {
    n = in_.i4();
    if (n < 0 || n > max) refuse();
  }
  template <class T>
  void alloc(T*& v, int32_t n) {
    v = walloc_n<T>(n);
  }
  void check(bool ok) {
    if (!ok) refuse();
  }
  void zero4() {
    if (in_.i4() != 0) refuse();
  }
  void pad1() { in_.i1(); }
  void short_value(QVVar& v) {
    uint16_t len;
    in_.fixed(&len, 2);
    // Length 0 is NULL, also for a present empty value.
    if (len == 0) return;
    v.len = VAR_PRESENT | len;
    if (len <= VAR_INLINE_MAX) {
      in_.raw(v.data.bytes, len);
    } else {
      v.buf = static_cast<char*>(walloc0(len));
      v.data.ptr = v.buf;
      v.len |= VAR_OUTLINE;
      v.cap = len;
      in_.raw(v.buf, len);
    }
  }
  void bound_slot(Eval*& v) {
    int32_t mark = in_.i4();
    if (mark == kNoLowBound || mark == kNoHighBound) v = reinterpret_cast<Eval*>(static_cast<intptr_t>(mark));
    else if (mark == 0) v = get(in_);
    else refuse();
  }
  void bound_width(int32_t& width, IKey*&, IKey*&, int32_t) { bounded_count(width, 64); }
  template <class T>
  void ship_ref(T*& obj) {
    int idx = in_.i2();
    ::ship_ref(idx, reinterpret_cast<void**>(&obj));
  }
  void routine_ids(int32_t&) {
    in_.i4();
    in_.i4();
    // Stored routines are not opened by id on this side.
    refuse();
  }
  void col_map(int32_t*& map, int32_t& n) {
    n = in_.i4();
    if (n < 0 || n > WIRE_LIST_MAX) refuse();
    if (!n) return;
    if (in_.form == WIRE_PIPE) {
      map = static_cast<int32_t*>(walloc0(static_cast<size_t>(n) * 4));
      in_.raw(map, static_cast<size_t>(n) * 4);
      return;
    }
    uint32_t got = 0;
    map = static_cast<int32_t*>(in_.block(&got));
    if (got != static_cast<uint32_t>(n) * 4) refuse();
  }
  void mask() {
    char m[32];
    uint32_t len;
    if (in_.form == WIRE_PIPE) {
      len = in_.i1();
      if (len > 31) refuse();
      in_.raw(m, len);
    } else {
      void* d = in_.block(&len);
      if (len > 31) refuse();
      if (len) memcpy(m, d, len);
    }
    if (len) {
      m[len] = 0;
      memcpy(curr_thd()->time_fmt, m, len + 1);
    }
  }
  void whens(WhenNode*& first) {
    int32_t k = count_in(in_, false);
    WhenNode** tail = &first;
    for (int32_t i = 0; i < k; i++) {
      auto* w = static_cast<WhenNode*>(walloc0(sizeof(WhenNode)));
      w->cond = get(in_);
      w->result = get(in_);
      *tail = w;
      tail = &w->next;
    }
  }
  // One bucket per value (a NULL sets the flag and takes none).
  void in_values(InNode& n) {
    n.arg_type = n.arg ? n.arg->type : TYPE_NULL;
    n.cmp = wire_cmp_of(n.arg_type);
    int32_t k = count_in(in_, in_.form == WIRE_PIPE);
    InItem* items = walloc_n<InItem>(k);
    int32_t values = 0;
    for (int32_t i = 0; i < k; i++) {
      InItem* it = &items[values];
      in_.value(&it->val, n.arg_type);
      if (var_present(&it->val)) values++;
      else n.has_null = 1;
    }
    n.bucket_num = values > 0 ? values : 1;
    n.buckets = walloc_n<InItem*>(n.bucket_num);
    for (int32_t i = 0; i < values; i++) {
      InItem* it = &items[i];
      uint32_t h = static_cast<uint32_t>(
          op_value_hash(0, n.arg_type, var_bytes(&it->val), static_cast<int>(var_len(&it->val))));
      InItem*& b = n.buckets[h % static_cast<uint32_t>(n.bucket_num)];
      it->next = b;
      b = it;
    }
  }
  void vin_rows(VInNode& n) {
    n.rows = count_in(in_, true);
    n.lists = walloc_n<Eval**>(n.rows);
    for (int32_t r = 0; r < n.rows; r++) n.lists[r] = get_list(in_, n.arity);
  }

 private:
  WireIn& in_;
};

// ---- The descriptions

// Node type N for both sides; the reader allocates it zeroed and derives
// nothing unless finish() says otherwise.
template <class N>
struct NodeForm {
  using Node = N;
  static N* alloc(int tag, int type) { return nnode<N>(tag, type); }
  static void finish(N&) {}
};

template <int Tag>
struct EvalForm;

template <>
struct EvalForm<EV_FIELD> : NodeForm<FieldVal> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.i2(n.column);
    io.i4(n.obj_id);
    // The column's DEFAULT is a parse tree of this node, not an evaluation
    // tree: it does not travel.
    io.dropped_expr();
    io.u4(n.src_cset);
    io.u4(n.dst_cset);
  }
};

template <>
struct EvalForm<EV_IDX_KEY> : NodeForm<IdxKeyData> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.i2(n.key_num);
    io.i2(n.key_col);
    io.i4(n.obj_id);
    io.u4(n.src_cset);
    io.u4(n.dst_cset);
  }
};

// PRIOR columns, hierarchy columns, CONNECT_BY_ROOT.
struct ColumnForm : NodeForm<ColData> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.i2(n.column);
  }
};
template <>
struct EvalForm<EV_PRIOR_COL> : ColumnForm {};
template <>
struct EvalForm<EV_LTREE_COL> : ColumnForm {};
template <>
struct EvalForm<EV_CB_ROOT> : ColumnForm {};

template <>
struct EvalForm<EV_CB_PATH> : NodeForm<ColData> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.i2(n.column);
    io.value(n.separator, TYPE_CHAR);
  }
};

// A column of the current row of an operator shipped in the same body.
template <>
struct EvalForm<EV_SCAN_DATA> : NodeForm<ScanData> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.ship_ref(n.scan);
    io.i2(n.column);
  }
};

// A column of a row slot (1 or 2; anything else reads as none).
template <>
struct EvalForm<EV_SIDE_DATA> : NodeForm<ColData> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.i2(n.column);
    io.i1(n.extra);
  }
  static void finish(ColData& n) {
    uint8_t slot = static_cast<uint8_t>(n.extra);
    n.extra = slot == 1 || slot == 2 ? slot : 0;
  }
};

// Calls of built-in functions; a stored routine's ids travel but are
// refused.
template <>
struct EvalForm<EV_FUNCALL> : NodeForm<FunCall> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.i2(n.kind);
    if (n.kind == 0) io.i2(n.func_no);
    else io.routine_ids(n.func_no);
    io.list16(n.args, n.nargs);
  }
  static void finish(FunCall& n) {
    if (n.func_no < 1 || n.func_no > buildin_mthd_count()) refuse();
    n.routine = get_method(n.func_no);
  }
};

// The session's date format mask travels with a cast (the reader takes it
// as its own).
template <>
struct EvalForm<EV_CAST> : NodeForm<CastNode> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.expr(n.arg);
    io.i4(n.from);
    io.i4(n.to);
    io.i4(n.param);
    io.mask();
  }
};

template <>
struct EvalForm<EV_OPER> : NodeForm<OperNode> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.i2(n.op_no);
    for (auto& a : n.args) io.expr(a);
  }
  static void finish(OperNode& n) {
    if (n.op_no < 1 || n.op_no > buildin_op_count()) refuse();
    n.fn = get_operator(n.op_no)->fn;
    // CONTAINS over a full-text indexed column keeps the index's meaning,
    // not a substring's: its third operand names the index.
    if (n.fn == str_contains && n.args[2]) n.fn = ft_contains_row;
  }
};

// IS NULL, IS NOT NULL, NOT.
struct UnaryForm : NodeForm<BoolNode> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.expr(n.a);
  }
};
template <>
struct EvalForm<EV_ISNUL> : UnaryForm {};
template <>
struct EvalForm<EV_NOTNUL> : UnaryForm {};
template <>
struct EvalForm<EV_NOT> : UnaryForm {};

// AND, OR; the greater and the lesser of two.
template <class N>
struct BinaryForm : NodeForm<N> {
  template <class Io>
  static void fields(Io& io, N& n) {
    io.expr(n.a);
    io.expr(n.b);
  }
};
template <>
struct EvalForm<EV_AND> : BinaryForm<BoolNode> {};
template <>
struct EvalForm<EV_OR> : BinaryForm<BoolNode> {};
struct MinMaxForm : BinaryForm<MinMaxNode> {
  static void finish(MinMaxNode& n) { n.cmp = wire_cmp_of(n.type); }
};
template <>
struct EvalForm<EV_MAX> : MinMaxForm {};
template <>
struct EvalForm<EV_MIN> : MinMaxForm {};

// LEAST, GREATEST.
struct ManyForm : NodeForm<LeastEval> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.list16(n.args, n.nargs);
  }
  static void finish(LeastEval& n) { n.cmp = wire_cmp_of(n.type); }
};
template <>
struct EvalForm<EV_LEAST> : ManyForm {};
template <>
struct EvalForm<EV_GREATEST> : ManyForm {};

// ROWNUM, counted on the receiving side by the ejector that reads it.
template <>
struct EvalForm<EV_ROWNUM> : NodeForm<Eval> {
  template <class Io, class N>
  static void fields(Io&, N&) {}
  static Eval* alloc(int, int type) { return nnode<EjRownum>(EV_EJ_ROWNUM, type); }
};

// A column of a correlated sublink's current row.
template <>
struct EvalForm<EV_SUBLK_REF> : NodeForm<SublkRef> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.ship_ref(n.sublk);
    io.i2(n.column);
  }
};

template <>
struct EvalForm<EV_CASE> : NodeForm<CaseEval> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.whens(n.whens);
    io.expr(n.else_val);
  }
};

template <>
struct EvalForm<EV_NVL> : NodeForm<NvlEval> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.expr(n.tested);
    io.expr(n.if_null);
    io.expr(n.if_not_null);
  }
};

template <>
struct EvalForm<EV_CONST> : NodeForm<ConstEval> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.value(n.value, n.type);
  }
};

// The pipe form carries the NULL flag itself.
template <>
struct EvalForm<EV_IN> : NodeForm<InNode> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.i1(n.not_in);
    if (io.form() == WIRE_PIPE) io.i1(n.has_null);
    io.expr(n.arg);
    io.in_values(n);
  }
};

template <>
struct EvalForm<EV_VIN> : NodeForm<VInNode> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.i1(n.not_in);
    io.list32(n.left, n.arity);
    io.vin_rows(n);
  }
  static void finish(VInNode& n) { n.cmps = cmps_of_list(n.left, n.arity); }
};

struct GroupingForm : NodeForm<GroupingNode> {
  template <class Io, class N>
  static void fields(Io& io, N& n) {
    io.u4(n.mask);
    io.expr(n.bits);
  }
};
template <>
struct EvalForm<EV_GROUPING> : GroupingForm {};
template <>
struct EvalForm<EV_GROUPING_ID> : GroupingForm {};

// A correlated sublink (or one with a left side) with its subquery's plan.
// Built by its constructor, so its fields go through a record.
template <>
struct EvalForm<EV_SUBLINK> {
  int16_t index = 0;
  int32_t kind = 0;
  uint8_t correlated = 0, zero_if_empty = 0, attr_flag = 0, attr_low = 0;
  int32_t mode = 0, op = 0;
  Scan* subquery = nullptr;
  int32_t map_num = 0;
  int32_t* col_map = nullptr;
  Eval** left = nullptr;
  int32_t left_num = 0;
  Eval** right = nullptr;
  int32_t right_num = 0;
  Eval** keys = nullptr;  // the correlation keys of a memo or correlated hash
  int32_t key_num = 0;
  Eval* residual = nullptr;

  template <class Io>
  void fields(Io& io) {
    io.i2(index);
    io.i4(kind);
    io.i1(correlated);
    io.i1(zero_if_empty);
    io.i1(attr_flag);
    io.i1(attr_low);
    io.i4(mode);
    io.i4(op);
    io.plan(subquery);
    io.col_map(col_map, map_num);
    io.list32(left, left_num);
    io.list32(right, right_num);
    io.list32(keys, key_num);
    io.expr(residual);
  }
  void gather(SubLk* s) {
    index = static_cast<int16_t>(ship_take(s));
    kind = s->kind;
    correlated = s->correlated;
    zero_if_empty = s->zero_if_empty;
    attr_flag = s->attr_flag;
    attr_low = static_cast<uint8_t>(s->attr_low);
    mode = s->mode;
    op = s->op;
    subquery = s->subquery;
    map_num = s->map_num;
    col_map = s->col_map;
    left = s->left;
    left_num = s->left_num;
    right = s->right;
    right_num = s->right_num;
    if (s->mode != SLM_HASH && s->key_evals) {
      keys = s->key_evals;
      key_num = s->key_num;
    }
    residual = s->residual;
  }
  SubLk* build(int type) {
    if (kind < SUBLK_EXISTS || kind > SUBLK_MATCH || op < ROP_NONE || op > ROP_NE || mode < SLM_PLAIN ||
        mode > SLM_MEMO)
      refuse();
    auto low = static_cast<int8_t>(attr_low);
    SubLk* s = make_sublink(curr_mem(), kind, op, left, right, cmps_of_list(left, left_num), left_num, right_num,
                            subquery, correlated, attr_flag ? 65536 : static_cast<uint8_t>(low), mode);
    track(s->col_map);
    track(s);
    s->type = static_cast<TypeID>(type);
    s->attr_low = low;
    ship_register(index, s);
    if (key_num) {
      s->key_evals = keys;
      s->key_num = key_num;
      s->key_cmps = cmps_of_list(keys, key_num);
    }
    if (map_num) {
      s->map_num = map_num;
      s->col_map = col_map;
    }
    s->zero_if_empty = zero_if_empty;
    s->residual = residual;
    return s;
  }
};

// ---- Both sides over the descriptions

bool has_form(int tag) {
  switch (tag) {
#define QV_HAS_FORM(tag, name) case tag:
    QV_EVAL_WIRE_KINDS(QV_HAS_FORM)
#undef QV_HAS_FORM
    return true;
    default:
      return false;
  }
}

// The form a node travels in: its own; for a column of an operator that is
// not in this body, the row-slot form; or, for kinds without a form of
// their own and those the pipe form sends as values, its value computed
// now (EV_CONST).
int send_kind(const WireOut& o, Eval* e) {
  bool values = o.form == WIRE_PIPE && o.as_values;
  switch (e->tag) {
    case EV_SCAN_DATA:
      if (ship_find(static_cast<ScanData*>(e)->scan) >= 0) return EV_SCAN_DATA;
      return values ? EV_CONST : EV_SIDE_DATA;
    case EV_SIDE_DATA:
      return values ? EV_CONST : EV_SIDE_DATA;
    case EV_FUNCALL:
      return static_cast<FunCall*>(e)->nargs > 0 ? EV_FUNCALL : EV_CONST;
    case EV_ROWNUM: case EV_SUBLK_REF:
      return o.form == WIRE_PIPE ? EV_CONST : e->tag;
    case EV_SUBLINK: {
      auto* s = static_cast<SubLk*>(e);
      return o.form == WIRE_PIPE || (!s->correlated && s->left_num == 0) ? EV_CONST : EV_SUBLINK;
    }
    case EV_OPER:
      if (static_cast<OperNode*>(e)->op_no < 1) refuse();
      return EV_OPER;
    default:
      return has_form(e->tag) ? e->tag : EV_CONST;
  }
}

template <int Tag>
void put_kind(WireOut& o, Eval* e) {
  using F = EvalForm<Tag>;
  head(o, Tag, e->type);
  EvalPut io(o);
  F::fields(io, *static_cast<typename F::Node*>(e));
}
template <>
void put_kind<EV_SUBLINK>(WireOut& o, Eval* e) {
  head(o, EV_SUBLINK, e->type);
  EvalForm<EV_SUBLINK> f;
  f.gather(static_cast<SubLk*>(e));
  EvalPut io(o);
  f.fields(io);
}

template <int Tag>
Eval* get_kind(WireIn& in, int type) {
  using F = EvalForm<Tag>;
  auto* n = static_cast<typename F::Node*>(F::alloc(Tag, type));
  EvalGet io(in);
  F::fields(io, *n);
  F::finish(*n);
  return n;
}
template <>
Eval* get_kind<EV_SUBLINK>(WireIn& in, int type) {
  EvalForm<EV_SUBLINK> f;
  EvalGet io(in);
  f.fields(io);
  return f.build(type);
}

void put(WireOut& o, Eval* e) {
  check_stack();
  if (!e) return o.i2(0);
  int kind = send_kind(o, e);
  if (kind == EV_CONST && e->tag != EV_CONST) return put_computed(o, e);
  if (kind == EV_SIDE_DATA && e->tag == EV_SCAN_DATA) {
    if (o.copy) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    // The operator stays on this side: its row slot names the row.
    auto* d = static_cast<ScanData*>(e);
    ColData slot{};
    slot.tag = EV_SIDE_DATA;
    slot.type = e->type;
    slot.column = d->column;
    slot.extra = d->scan ? d->scan->side : 0;
    return put_kind<EV_SIDE_DATA>(o, &slot);
  }
  switch (kind) {
#define QV_PUT_KIND(tag, name) \
  case tag: return put_kind<tag>(o, e);
    QV_EVAL_WIRE_KINDS(QV_PUT_KIND)
#undef QV_PUT_KIND
  }
}

Eval* get(WireIn& in) {
  check_stack();
  int tag = in.i2();
  if (tag == 0) return nullptr;
  int type = static_cast<uint16_t>(in.i2());
  switch (tag) {
#define QV_GET_KIND(tag, name) \
  case tag: return get_kind<tag>(in, type);
    QV_EVAL_WIRE_KINDS(QV_GET_KIND)
#undef QV_GET_KIND
    default:
      // No writer sends another kind.
      refuse();
  }
}

}  // namespace


void wire_put_eval(WireOut& out, Eval* e) { put(out, e); }

Eval* wire_get_eval(WireIn& in) {
  WireReadGuard g;
  Eval* e = get(in);
  g.keep();
  return e;
}

// ---- Index key bounds and window groups, described once as the trees are

namespace {

// One bound: i32 n (at most the set's width), then per key a mark (no low
// or no high bound) or 0 and the key's expression. The reader keeps room
// for width keys.
template <class Io>
void ikey_fields(Io& io, IKey& k, int32_t width) {
  io.bounded_count(k.count, width);
  io.alloc(k.vals, width);
  for (int32_t i = 0; i < k.count; i++) io.bound_slot(k.vals[i]);
}

// i32 count; when not 0, i32 width (the most keys of a bound, at most 64)
// and count pairs of low and high bounds.
template <class Io>
void ikeys_fields(Io& io, IKey*& low, IKey*& high, int32_t& count) {
  io.count32(count);
  if (count == 0) return;
  int32_t width = 0;
  io.bound_width(width, low, high, count);
  io.alloc(low, count);
  io.alloc(high, count);
  for (int32_t i = 0; i < count; i++) {
    ikey_fields(io, low[i], width);
    ikey_fields(io, high[i], width);
  }
}

template <class Io>
void wingrp_fields(Io& io, WindGrp& g) {
  io.list32(g.exprs, g.expr_num);
  io.i4(g.parti_num);
  io.count32(g.key_num);
  io.check(g.parti_num >= 0 && g.parti_num <= g.key_num && g.key_num <= g.expr_num);
  io.alloc(g.keys, g.key_num);
  for (int32_t i = 0; i < g.key_num; i++) {
    CmpItem& k = g.keys[i];
    io.i4(k.type_id);
    io.i4(k.direction);
    io.i4(k.column);
    io.i1(k.nulls_first);
    // The range comparator: RANGE bounds are computed by the frame
    // expressions.
    io.zero4();
  }
  io.count32(g.fun_num);
  io.alloc(g.funs, g.fun_num);
  for (int32_t i = 0; i < g.fun_num; i++) {
    WindFun& f = g.funs[i];
    for (int32_t* w : {&f.arg_col, &f.first_order_col, &f.kind, &f.aggr_no, &f.start_off, &f.end_off}) io.i4(*w);
    io.i1(f.peers);
    io.i4(f.lag_off);
    io.i4(f.buckets);
    io.short_value(f.lag_default);
    io.expr(f.start_expr);
    io.expr(f.end_expr);
    io.i1(f.distinct);
    io.pad1();
    io.pad1();
    io.u4(f.frame);
  }
}

// What the reader derives of a window group.
void wingrp_finish(WindGrp& g) {
  for (int32_t i = 0; i < g.key_num; i++) {
    g.keys[i].compare = wire_cmp_of(g.keys[i].type_id);
    g.keys[i].next = i + 1 < g.key_num ? &g.keys[i + 1] : nullptr;
  }
}

}  // namespace

void wire_put_ikey(WireOut& out, IKey* key) {
  EvalPut io(out);
  ikey_fields(io, *key, 0);
}

void wire_put_ikeys(WireOut& out, IKey* low, IKey* high, int count) {
  EvalPut io(out);
  int32_t n = count;
  ikeys_fields(io, low, high, n);
}

int wire_get_ikeys(WireIn& in, IKey*& low, IKey*& high) {
  WireReadGuard g;
  EvalGet io(in);
  IKey *lo = nullptr, *hi = nullptr;
  int32_t n = 0;
  ikeys_fields(io, lo, hi, n);
  g.keep();
  if (n) {
    low = lo;
    high = hi;
  }
  return n;
}

void wire_put_wingrp(WireOut& o, WindGrp* g) {
  EvalPut io(o);
  wingrp_fields(io, *g);
}

void wire_get_wingrp(WireIn& in, WindGrp& out) {
  WireReadGuard guard;
  WindGrp g{};
  EvalGet io(in);
  wingrp_fields(io, g);
  wingrp_finish(g);
  guard.keep();
  out = g;
}

// ---- Bindings

void msg_put_eval(char* ws, BodyWriter& w, Eval* e) {
  WireOut o = wire_msg_out(ws, w);
  put(o, e);
}
Eval* msg_get_eval(BodyReader& r) {
  WireIn in = wire_msg_in(r);
  return wire_get_eval(in);
}
void msg_put_ikey(char* ws, BodyWriter& w, IKey* key) {
  WireOut o = wire_msg_out(ws, w);
  wire_put_ikey(o, key);
}
void msg_put_ikeys(char* ws, BodyWriter& w, IKey* low, IKey* high, int count) {
  WireOut o = wire_msg_out(ws, w);
  wire_put_ikeys(o, low, high, count);
}
int msg_get_ikeys(BodyReader& r, IKey*& low, IKey*& high) {
  WireIn in = wire_msg_in(r);
  return wire_get_ikeys(in, low, high);
}
void msg_put_wingrp(char* ws, BodyWriter& w, WindGrp* g) {
  WireOut o = wire_msg_out(ws, w);
  wire_put_wingrp(o, g);
}
void msg_get_wingrp(BodyReader& r, WindGrp& g) {
  WireIn in = wire_msg_in(r);
  wire_get_wingrp(in, g);
}

namespace {
void pipe_send(void* to, const void* bytes, size_t n) { rpc_send(static_cast<RpcPipe*>(to), bytes, n); }
void pipe_recv(void* from, void* out, size_t n) { rpc_read(static_cast<RpcPipe*>(from), out, n); }
}  // namespace

namespace {

struct CopyBuf {
  std::vector<unsigned char> bytes;
  size_t at = 0;
};
void buf_send(void* to, const void* bytes, size_t n) {
  auto* b = static_cast<CopyBuf*>(to);
  b->bytes.insert(b->bytes.end(), static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + n);
}
void buf_recv(void* from, void* out, size_t n) {
  auto* b = static_cast<CopyBuf*>(from);
  if (n > b->bytes.size() - b->at) refuse();
  memcpy(out, b->bytes.data() + b->at, n);
  b->at += n;
}

// The thread's ship table, put back at the end of a copy.
struct ShipSaved {
  ShipTab saved = ship_tab;
  ~ShipSaved() { ship_tab = saved; }
};

}  // namespace

void wire_copy(MemCtx* mem, const DupMap* map, void (*put)(WireOut& o, void* arg), void (*get)(WireIn& in, void* arg),
               void* arg) {
  QV_ASSERT(mem);
  ShipSaved saved;
  CopyBuf buf;
  ship_reset();
  if (map) ship_take(const_cast<Scan*>(map->from));
  WireOut o{WIRE_PIPE, false, nullptr, nullptr, buf_send, &buf};
  o.copy = true;
  put(o, arg);
  ship_reset();
  if (map) ship_register(0, map->to);
  CurrMemScope scope(mem);
  WireIn in{WIRE_PIPE, nullptr, buf_recv, &buf};
  get(in, arg);
  ship_finish_read();
}

Eval* dup_eval(MemCtx* mem, Eval* e, const DupMap* map) {
  if (!e) return nullptr;
  struct Arg {
    Eval* from;
    Eval* to;
  } a{e, nullptr};
  wire_copy(
      mem, map, [](WireOut& o, void* p) { put(o, static_cast<Arg*>(p)->from); },
      [](WireIn& in, void* p) { static_cast<Arg*>(p)->to = wire_get_eval(in); }, &a);
  QV_ASSERT(a.to);
  return a.to;
}

void rpc_send_eval(char* ws, RpcPipe* p, Eval* e, bool as_values) {
  WireOut o{WIRE_PIPE, as_values, ws, nullptr, pipe_send, p};
  put(o, e);
}
Eval* rpc_read_eval(RpcPipe* p) {
  WireIn in{WIRE_PIPE, nullptr, pipe_recv, p};
  return wire_get_eval(in);
}
