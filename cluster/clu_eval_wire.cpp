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
#include "cluster/clu_plan_wire.h"
#include "cluster/clu_rpc.h"
#include "exec/eval_value.h"
#include "query/cmp_item.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "types/lob.h"
#include "types/lob_store.h"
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

// ---- Writing a tree

namespace {

void put(WireOut& o, Eval* e);

void head(WireOut& o, int tag, int type) {
  o.i2(static_cast<int16_t>(tag));
  o.i2(static_cast<int16_t>(type));
}

// A message-form count (i16).
void count16(WireOut& o, int n) {
  if (n < 0 || n > INT16_MAX) refuse();
  o.i2(static_cast<int16_t>(n));
}

void put_value_node(WireOut& o, int type, const QVVar* v) {
  head(o, EV_CONST, type);
  o.value(v, type);
}

struct CellGuard {
  QVVar c{};
  ~CellGuard() { var_release(&c); }
};

// The node's value now, as a constant of its type.
void put_computed(WireOut& o, Eval* e) {
  CellGuard cell;
  if (e->tag == EV_NEW_DATA || e->tag == EV_OLD_DATA) {
    Thd* thd = curr_thd();
    if (!(e->tag == EV_NEW_DATA ? thd->new_rec : thd->old_rec)) return put_value_node(o, e->type, &cell.c);
  }
  compute_expr(e, &cell.c, o.ws);
  put_value_node(o, e->type, &cell.c);
}

void put_list(WireOut& o, Eval** args, int n) {
  for (int i = 0; i < n; i++) put(o, args[i]);
}

void put_sublink(WireOut& o, SubLk* s) {
  head(o, EV_SUBLINK, s->type);
  o.i2(static_cast<int16_t>(ship_take(s)));
  o.i4(s->kind);
  o.i1(s->correlated);
  o.i1(s->zero_if_empty);
  o.i1(s->attr_flag);
  o.i1(static_cast<uint8_t>(s->attr_low));
  o.i4(s->mode);
  o.i4(s->op);
  wire_put_plan(o, s->subquery);
  o.i4(s->map_num);
  if (s->map_num) o.block(s->col_map, static_cast<uint32_t>(s->map_num) * 4);
  o.i4(s->left_num);
  put_list(o, s->left, s->left_num);
  o.i4(s->right_num);
  put_list(o, s->right, s->right_num);
  if (s->mode == SLM_HASH) {
    o.i4(0);
  } else {
    int t = s->key_evals ? s->key_num : 0;
    o.i4(t);
    put_list(o, s->key_evals, t);
  }
  put(o, s->residual);
}

void put_in(WireOut& o, InNode* in) {
  int n = 0;
  for (int b = 0; b < in->bucket_num; b++)
    for (InItem* it = in->buckets[b]; it; it = it->next) n++;
  head(o, EV_IN, in->type);
  o.i1(in->not_in);
  if (o.form == WIRE_PIPE) o.i1(in->has_null);
  put(o, in->arg);
  if (o.form == WIRE_PIPE) {
    o.i4(n);
  } else {
    // The NULL of the list travels as one more value (the form has no
    // place for the flag), so NOT IN keeps its answer.
    count16(o, n + (in->has_null ? 1 : 0));
  }
  for (int b = 0; b < in->bucket_num; b++)
    for (InItem* it = in->buckets[b]; it; it = it->next) o.value(&it->val, in->arg_type);
  if (o.form == WIRE_MSG && in->has_null) {
    QVVar null{};
    o.value(&null, in->arg_type);
  }
}

void put(WireOut& o, Eval* e) {
  check_stack();
  if (!e) return o.i2(0);
  switch (e->tag) {
    case EV_FIELD: {
      auto* n = static_cast<FieldVal*>(e);
      head(o, e->tag, e->type);
      o.i2(static_cast<int16_t>(n->column));
      o.i4(n->obj_id);
      // The column's DEFAULT is a parse tree of this node, not an evaluation
      // tree: it does not travel.
      o.i2(0);
      o.u4(n->src_cset);
      o.u4(n->dst_cset);
      return;
    }
    case EV_IDX_KEY: {
      auto* n = static_cast<IdxKeyData*>(e);
      head(o, e->tag, e->type);
      o.i2(n->key_num);
      o.i2(n->key_col);
      o.i4(n->obj_id);
      o.u4(n->src_cset);
      o.u4(n->dst_cset);
      return;
    }
    case EV_PRIOR_COL: case EV_LTREE_COL: case EV_CB_ROOT:
      head(o, e->tag, e->type);
      return o.i2(static_cast<int16_t>(static_cast<ColData*>(e)->column));
    case EV_CB_PATH: {
      auto* n = static_cast<ColData*>(e);
      head(o, e->tag, e->type);
      o.i2(static_cast<int16_t>(n->column));
      return o.value(&n->separator, TYPE_CHAR);
    }
    case EV_SCAN_DATA: {
      auto* n = static_cast<ScanData*>(e);
      int idx = ship_find(n->scan);
      if (idx >= 0) {
        head(o, e->tag, e->type);
        o.i2(static_cast<int16_t>(idx));
        return o.i2(static_cast<int16_t>(n->column));
      }
      if (o.form == WIRE_PIPE && o.as_values) return put_computed(o, e);
      head(o, EV_SIDE_DATA, e->type);
      o.i2(static_cast<int16_t>(n->column));
      return o.i1(n->scan ? n->scan->side : 0);
    }
    case EV_SIDE_DATA: {
      if (o.form == WIRE_PIPE && o.as_values) return put_computed(o, e);
      auto* n = static_cast<ColData*>(e);
      head(o, e->tag, e->type);
      o.i2(static_cast<int16_t>(n->column));
      return o.i1(static_cast<uint8_t>(n->extra));
    }
    case EV_FUNCALL: {
      auto* n = static_cast<FunCall*>(e);
      if (n->nargs <= 0) return put_computed(o, e);
      head(o, e->tag, e->type);
      o.i2(static_cast<int16_t>(n->kind));
      if (n->kind == 0) {
        o.i2(static_cast<int16_t>(n->func_no));
      } else {
        // A stored routine: the reader opens it by its ids.
        o.i4(0);
        o.i4(n->func_no);
      }
      count16(o, n->nargs);
      return put_list(o, n->args, n->nargs);
    }
    case EV_CAST: {
      auto* n = static_cast<CastNode*>(e);
      const char* mask = curr_thd()->time_fmt;
      size_t len = strnlen(mask, sizeof curr_thd()->time_fmt);
      if (len > 31) refuse();
      head(o, e->tag, e->type);
      put(o, n->arg);
      o.i4(n->from);
      o.i4(n->to);
      o.i4(n->param);
      if (o.form == WIRE_PIPE) {
        o.i1(static_cast<uint8_t>(len));
        return o.raw(mask, len);
      }
      return o.block(mask, static_cast<uint32_t>(len));
    }
    case EV_OPER: {
      auto* n = static_cast<OperNode*>(e);
      if (n->op_no < 1) refuse();
      head(o, e->tag, e->type);
      o.i2(static_cast<int16_t>(n->op_no));
      for (Eval* a : n->args) put(o, a);
      return;
    }
    case EV_ISNUL: case EV_NOTNUL: case EV_NOT:
      head(o, e->tag, e->type);
      return put(o, static_cast<BoolNode*>(e)->a);
    case EV_AND: case EV_OR:
      head(o, e->tag, e->type);
      put(o, static_cast<BoolNode*>(e)->a);
      return put(o, static_cast<BoolNode*>(e)->b);
    case EV_MAX: case EV_MIN:
      head(o, e->tag, e->type);
      put(o, static_cast<MinMaxNode*>(e)->a);
      return put(o, static_cast<MinMaxNode*>(e)->b);
    case EV_LEAST: case EV_GREATEST: {
      auto* n = static_cast<LeastEval*>(e);
      head(o, e->tag, e->type);
      count16(o, n->nargs);
      return put_list(o, n->args, n->nargs);
    }
    case EV_ROWNUM:
      if (o.form == WIRE_PIPE) return put_computed(o, e);
      return head(o, e->tag, e->type);
    case EV_SUBLINK: {
      auto* s = static_cast<SubLk*>(e);
      if (o.form == WIRE_PIPE || (!s->correlated && s->left_num == 0)) return put_computed(o, e);
      return put_sublink(o, s);
    }
    case EV_SUBLK_REF: {
      if (o.form == WIRE_PIPE) return put_computed(o, e);
      auto* n = static_cast<SublkRef*>(e);
      head(o, e->tag, e->type);
      o.i2(static_cast<int16_t>(ship_find(n->sublk)));
      return o.i2(static_cast<int16_t>(n->column));
    }
    case EV_CASE: {
      auto* n = static_cast<CaseEval*>(e);
      int k = 0;
      for (WhenNode* w = n->whens; w; w = w->next) k++;
      head(o, e->tag, e->type);
      count16(o, k);
      for (WhenNode* w = n->whens; w; w = w->next) {
        put(o, w->cond);
        put(o, w->result);
      }
      return put(o, n->else_val);
    }
    case EV_NVL: {
      auto* n = static_cast<NvlEval*>(e);
      head(o, e->tag, e->type);
      put(o, n->tested);
      put(o, n->if_null);
      return put(o, n->if_not_null);
    }
    case EV_CONST:
      return put_value_node(o, e->type, &static_cast<ConstEval*>(e)->value);
    case EV_IN:
      return put_in(o, static_cast<InNode*>(e));
    case EV_VIN: {
      auto* n = static_cast<VInNode*>(e);
      head(o, e->tag, e->type);
      o.i1(n->not_in);
      o.i4(n->arity);
      put_list(o, n->left, n->arity);
      o.i4(n->rows);
      for (int r = 0; r < n->rows; r++)
        for (int c = 0; c < n->arity; c++) {
          Eval* x = n->lists[r][c];
          if (x) put_computed(o, x);
          else o.i2(0);
        }
      return;
    }
    case EV_GROUPING: case EV_GROUPING_ID: {
      auto* n = static_cast<GroupingNode*>(e);
      head(o, e->tag, e->type);
      o.u4(static_cast<uint32_t>(n->mask));
      return put(o, n->bits);
    }
    default:
      return put_computed(o, e);
  }
}

// ---- Reading a tree

Eval* get(WireIn& in);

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

Eval* get_const(WireIn& in, int type) {
  auto* n = nnode<ConstEval>(EV_CONST, type);
  in.value(&n->value, type);
  return n;
}

SubLk* get_sublink(WireIn& in, int type) {
  int idx = in.i2();
  int32_t kind = in.i4();
  uint8_t correlated = in.i1();
  uint8_t zero_if_empty = in.i1();
  uint8_t attr_flag = in.i1();
  int8_t attr_low = static_cast<int8_t>(in.i1());
  int32_t mode = in.i4();
  int32_t op = in.i4();
  Scan* plan = wire_get_plan(in);
  int32_t map_num = in.i4();
  if (map_num < 0 || map_num > WIRE_LIST_MAX) refuse();
  int32_t* col_map = nullptr;
  if (map_num) {
    uint32_t got = 0;
    col_map = static_cast<int32_t*>(in.form == WIRE_MSG ? in.block(&got) : walloc0(static_cast<size_t>(map_num) * 4));
    if (in.form == WIRE_PIPE) in.raw(col_map, static_cast<size_t>(map_num) * 4);
    else if (got != static_cast<uint32_t>(map_num) * 4) refuse();
  }
  int32_t l = count_in(in, true);
  Eval** left = get_list(in, l);
  int32_t r = count_in(in, true);
  Eval** right = get_list(in, r);
  CmpFn* cmps = walloc_n<CmpFn>(l);
  for (int32_t i = 0; i < l; i++) cmps[i] = wire_cmp_of(left[i] ? left[i]->type : TYPE_NULL);
  SubLk* s = make_sublink(curr_mem(), kind, op, left, right, cmps, l, r, plan, correlated,
                          attr_flag ? 65536 : static_cast<uint8_t>(attr_low), mode);
  track(s->col_map);
  track(s);
  s->type = static_cast<TypeID>(type);
  s->attr_low = attr_low;
  ship_register(idx, s);
  int32_t t = count_in(in, true);
  Eval** third = get_list(in, t);
  if (t) {
    s->key_evals = third;
    s->key_num = t;
    s->key_cmps = walloc_n<CmpFn>(t);
    for (int32_t i = 0; i < t; i++) s->key_cmps[i] = wire_cmp_of(third[i] ? third[i]->type : TYPE_NULL);
  }
  if (map_num) {
    s->map_num = map_num;
    s->col_map = col_map;
  }
  s->zero_if_empty = zero_if_empty;
  s->residual = get(in);
  return s;
}

Eval* get_in(WireIn& in, int type) {
  auto* n = nnode<InNode>(EV_IN, type);
  n->not_in = in.i1();
  if (in.form == WIRE_PIPE) n->has_null = in.i1();
  n->arg = get(in);
  n->arg_type = n->arg ? n->arg->type : TYPE_NULL;
  n->cmp = wire_cmp_of(n->arg_type);
  int32_t k = count_in(in, in.form == WIRE_PIPE);
  // One bucket per value (a NULL sets the flag and takes none).
  InItem* items = walloc_n<InItem>(k);
  int32_t values = 0;
  for (int32_t i = 0; i < k; i++) {
    InItem* it = &items[values];
    in.value(&it->val, n->arg_type);
    if (var_present(&it->val)) values++;
    else n->has_null = 1;
  }
  n->bucket_num = values > 0 ? values : 1;
  n->buckets = walloc_n<InItem*>(n->bucket_num);
  for (int32_t i = 0; i < values; i++) {
    InItem* it = &items[i];
    uint32_t h =
        static_cast<uint32_t>(op_value_hash(0, n->arg_type, var_bytes(&it->val), static_cast<int>(var_len(&it->val))));
    InItem*& b = n->buckets[h % static_cast<uint32_t>(n->bucket_num)];
    it->next = b;
    b = it;
  }
  return n;
}

Eval* get(WireIn& in) {
  check_stack();
  int tag = in.i2();
  if (tag == 0) return nullptr;
  int type = static_cast<uint16_t>(in.i2());
  switch (tag) {
    case EV_FIELD: {
      auto* n = nnode<FieldVal>(tag, type);
      n->column = in.i2();
      n->obj_id = in.i4();
      get(in);  // a column expression, if a peer sends one, is not used
      n->src_cset = in.u4();
      n->dst_cset = in.u4();
      return n;
    }
    case EV_IDX_KEY: {
      auto* n = nnode<IdxKeyData>(tag, type);
      n->key_num = in.i2();
      n->key_col = in.i2();
      n->obj_id = in.i4();
      n->src_cset = in.u4();
      n->dst_cset = in.u4();
      return n;
    }
    case EV_NEW_DATA: case EV_OLD_DATA: {
      auto* n = nnode<ColData>(tag, type);
      n->column = in.i2();
      n->src_cset = in.u4();
      n->dst_cset = in.u4();
      return n;
    }
    case EV_PRIOR_COL: case EV_LTREE_COL: case EV_CB_ROOT: {
      auto* n = nnode<ColData>(tag, type);
      n->column = in.i2();
      return n;
    }
    case EV_CB_PATH: {
      auto* n = nnode<ColData>(tag, type);
      n->column = in.i2();
      in.value(&n->separator, TYPE_CHAR);
      return n;
    }
    case EV_SCAN_DATA: {
      auto* n = nnode<ScanData>(tag, type);
      int idx = in.i2();
      n->column = in.i2();
      ship_ref(idx, reinterpret_cast<void**>(&n->scan));
      return n;
    }
    case EV_SIDE_DATA: {
      auto* n = nnode<ColData>(tag, type);
      n->column = in.i2();
      uint8_t slot = in.i1();
      n->extra = slot == 1 || slot == 2 ? slot : 0;
      return n;
    }
    case EV_FUNCALL: {
      auto* n = nnode<FunCall>(tag, type);
      n->kind = in.i2();
      if (n->kind != 0) {
        in.i4();
        in.i4();
        // Stored routines are not opened by id on this side.
        refuse();
      }
      n->func_no = in.i2();
      if (n->func_no < 1 || n->func_no > buildin_mthd_count()) refuse();
      Method* m = get_method(n->func_no);
      n->routine = m;
      n->nargs = count_in(in, false);
      n->args = get_list(in, n->nargs);
      return n;
    }
    case EV_CAST: {
      auto* n = nnode<CastNode>(tag, type);
      n->arg = get(in);
      n->from = static_cast<TypeID>(in.i4());
      n->to = static_cast<TypeID>(in.i4());
      n->param = in.i4();
      char mask[32];
      uint32_t len;
      if (in.form == WIRE_PIPE) {
        len = in.i1();
        if (len > 31) refuse();
        in.raw(mask, len);
      } else {
        void* d = in.block(&len);
        if (len > 31) refuse();
        if (len) memcpy(mask, d, len);
      }
      if (len) {
        mask[len] = 0;
        memcpy(curr_thd()->time_fmt, mask, len + 1);
      }
      return n;
    }
    case EV_OPER: {
      auto* n = nnode<OperNode>(tag, type);
      n->op_no = in.i2();
      if (n->op_no < 1 || n->op_no > buildin_op_count()) refuse();
      Operator* op = get_operator(n->op_no);
      n->fn = op->fn;
      for (Eval*& a : n->args) a = get(in);
      return n;
    }
    case EV_ISNUL: case EV_NOTNUL: case EV_NOT: {
      auto* n = nnode<BoolNode>(tag, type);
      n->a = get(in);
      return n;
    }
    case EV_AND: case EV_OR: {
      auto* n = nnode<BoolNode>(tag, type);
      n->a = get(in);
      n->b = get(in);
      return n;
    }
    case EV_MAX: case EV_MIN: {
      auto* n = nnode<MinMaxNode>(tag, type);
      n->cmp = wire_cmp_of(type);
      n->a = get(in);
      n->b = get(in);
      return n;
    }
    case EV_LEAST: case EV_GREATEST: {
      auto* n = nnode<LeastEval>(tag, type);
      n->cmp = wire_cmp_of(type);
      n->nargs = count_in(in, false);
      n->args = get_list(in, n->nargs);
      return n;
    }
    case EV_ROWNUM:
      return nnode<EjRownum>(EV_EJ_ROWNUM, type);
    case EV_SUBLINK:
      return get_sublink(in, type);
    case EV_SUBLK_REF: {
      auto* n = nnode<SublkRef>(tag, type);
      int idx = in.i2();
      n->column = in.i2();
      if (idx < 0) refuse();
      ship_ref(idx, reinterpret_cast<void**>(&n->sublk));
      return n;
    }
    case EV_CASE: {
      auto* n = nnode<CaseEval>(tag, type);
      int32_t k = count_in(in, false);
      WhenNode** tail = &n->whens;
      for (int32_t i = 0; i < k; i++) {
        auto* w = static_cast<WhenNode*>(walloc0(sizeof(WhenNode)));
        w->cond = get(in);
        w->result = get(in);
        *tail = w;
        tail = &w->next;
      }
      n->else_val = get(in);
      return n;
    }
    case EV_NVL: {
      auto* n = nnode<NvlEval>(tag, type);
      n->tested = get(in);
      n->if_null = get(in);
      n->if_not_null = get(in);
      return n;
    }
    case EV_IN:
      return get_in(in, type);
    case EV_VIN: {
      auto* n = nnode<VInNode>(tag, type);
      n->not_in = in.i1();
      n->arity = count_in(in, true);
      n->left = get_list(in, n->arity);
      n->cmps = walloc_n<CmpFn>(n->arity);
      for (int32_t i = 0; i < n->arity; i++) n->cmps[i] = wire_cmp_of(n->left[i] ? n->left[i]->type : TYPE_NULL);
      n->rows = count_in(in, true);
      n->lists = walloc_n<Eval**>(n->rows);
      for (int32_t r = 0; r < n->rows; r++) n->lists[r] = get_list(in, n->arity);
      return n;
    }
    case EV_GROUPING: case EV_GROUPING_ID: {
      auto* n = nnode<GroupingNode>(tag, type);
      n->mask = static_cast<int32_t>(in.u4());
      n->bits = get(in);
      return n;
    }
    default:
      // Kinds without a form of their own (and tags no writer produces)
      // arrive as constants.
      return get_const(in, type);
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

// ---- Index key bounds

namespace {

void put_ikey_slots(WireOut& o, IKey* k) {
  o.i4(k->count);
  for (int i = 0; i < k->count; i++) {
    auto mark = reinterpret_cast<intptr_t>(k->vals[i]);
    if (mark == kNoLowBound || mark == kNoHighBound) {
      o.i4(static_cast<int32_t>(mark));
    } else {
      o.i4(0);
      put(o, k->vals[i]);
    }
  }
}

void get_ikey(WireIn& in, IKey* k, int32_t width) {
  int32_t n = in.i4();
  if (n < 0 || n > width) refuse();
  k->count = n;
  k->vals = walloc_n<Eval*>(width);
  for (int32_t i = 0; i < n; i++) {
    int32_t mark = in.i4();
    if (mark == kNoLowBound || mark == kNoHighBound) k->vals[i] = reinterpret_cast<Eval*>(static_cast<intptr_t>(mark));
    else if (mark == 0) k->vals[i] = get(in);
    else refuse();
  }
}

}  // namespace

void wire_put_ikey(WireOut& out, IKey* key) { put_ikey_slots(out, key); }

void wire_put_ikeys(WireOut& out, IKey* low, IKey* high, int count) {
  out.i4(count);
  if (count == 0) return;
  int32_t width = 0;
  for (int i = 0; i < count; i++) width = std::max({width, low[i].count, high[i].count});
  out.i4(width);
  for (int i = 0; i < count; i++) {
    put_ikey_slots(out, &low[i]);
    put_ikey_slots(out, &high[i]);
  }
}

int wire_get_ikeys(WireIn& in, IKey*& low, IKey*& high) {
  WireReadGuard g;
  int32_t c = in.i4();
  if (c == 0) return 0;
  count_in_value(in, c);
  int32_t width = in.i4();
  if (width < 0 || width > 64) refuse();
  IKey* lo = walloc_n<IKey>(c);
  IKey* hi = walloc_n<IKey>(c);
  for (int32_t i = 0; i < c; i++) {
    get_ikey(in, &lo[i], width);
    get_ikey(in, &hi[i], width);
  }
  g.keep();
  low = lo;
  high = hi;
  return c;
}

// ---- Window groups

void wire_put_wingrp(WireOut& o, WindGrp* g) {
  o.i4(g->expr_num);
  put_list(o, g->exprs, g->expr_num);
  o.i4(g->parti_num);
  o.i4(g->key_num);
  for (int i = 0; i < g->key_num; i++) {
    const CmpItem& k = g->keys[i];
    o.i4(k.type_id);
    o.i4(k.direction);
    o.i4(k.column);
    o.i1(k.nulls_first);
    o.i4(0);  // range comparator: RANGE bounds are computed by the frame expressions
  }
  o.i4(g->fun_num);
  for (int i = 0; i < g->fun_num; i++) {
    const WindFun& f = g->funs[i];
    for (int32_t w : {f.arg_col, f.first_order_col, f.kind, f.aggr_no, f.start_off, f.end_off}) o.i4(w);
    o.i1(f.peers);
    o.i4(f.lag_off);
    o.i4(f.buckets);
    const QVVar* d = var_deref(&f.lag_default);
    if (d->len & (VAR_OBJECT | VAR_REF)) refuse();
    uint32_t len = var_present(d) ? var_len(d) : 0;
    if (len > 0xFFFF) refuse();
    o.fixed(&len, 2);
    o.raw(var_bytes(d), len);
    put(o, f.start_expr);
    put(o, f.end_expr);
    o.i1(f.distinct);
    o.i1(0);
    o.i1(0);
    o.u4(f.frame);
  }
}

void wire_get_wingrp(WireIn& in, WindGrp& out) {
  WireReadGuard guard;
  WindGrp g{};
  g.expr_num = count_in(in, true);
  g.exprs = get_list(in, g.expr_num);
  g.parti_num = in.i4();
  g.key_num = count_in(in, true);
  if (g.parti_num < 0 || g.parti_num > g.key_num || g.key_num > g.expr_num) refuse();
  g.keys = walloc_n<CmpItem>(g.key_num);
  for (int32_t i = 0; i < g.key_num; i++) {
    CmpItem& k = g.keys[i];
    k.type_id = static_cast<TypeID>(in.i4());
    k.direction = in.i4();
    k.column = in.i4();
    k.nulls_first = in.i1();
    if (in.i4() != 0) refuse();
    k.compare = wire_cmp_of(k.type_id);
    k.next = i + 1 < g.key_num ? &g.keys[i + 1] : nullptr;
  }
  g.fun_num = count_in(in, true);
  g.funs = walloc_n<WindFun>(g.fun_num);
  for (int32_t i = 0; i < g.fun_num; i++) {
    WindFun& f = g.funs[i];
    for (int32_t* w : {&f.arg_col, &f.first_order_col, &f.kind, &f.aggr_no, &f.start_off, &f.end_off}) *w = in.i4();
    f.peers = in.i1();
    f.lag_off = in.i4();
    f.buckets = in.i4();
    uint16_t len;
    in.fixed(&len, 2);
    // Length 0 is NULL, also for a present empty value.
    if (len > 0) {
      f.lag_default.len = VAR_PRESENT | len;
      if (len <= VAR_INLINE_MAX) {
        in.raw(f.lag_default.data.bytes, len);
      } else {
        f.lag_default.buf = static_cast<char*>(walloc0(len));
        f.lag_default.data.ptr = f.lag_default.buf;
        f.lag_default.len |= VAR_OUTLINE;
        f.lag_default.cap = len;
        in.raw(f.lag_default.buf, len);
      }
    }
    f.start_expr = get(in);
    f.end_expr = get(in);
    f.distinct = in.i1();
    in.i1();
    in.i1();
    f.frame = in.u4();
  }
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
  put_ikey_slots(o, key);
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

void rpc_send_eval(char* ws, RpcPipe* p, Eval* e, bool as_values) {
  WireOut o{WIRE_PIPE, as_values, ws, nullptr, pipe_send, p};
  put(o, e);
}
Eval* rpc_read_eval(RpcPipe* p) {
  WireIn in{WIRE_PIPE, nullptr, pipe_recv, p};
  return wire_get_eval(in);
}
