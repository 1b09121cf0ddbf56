// compute_expr: one recursive dispatch over the node tag. Operands go into
// temporaries on the evaluator's own frame (released on every way out);
// column values up to 8 bytes are copied inline, longer ones referenced in
// the row they come from.
#include "exec/eval_value.h"
#include "exec/count_star.h"
#include "exec/sublk.h"

#include <strings.h>
#include <algorithm>

#include <cstring>

#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/proc_env.h"
#include "server/error.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/btree_page.h"
#include "storage/lob.h"
#include "storage/row_image.h"
#include "storage/trans_hooks.h"
#include "text/charset.h"
#include "types/conv_table.h"
#include "types/lob.h"
#include "types/ttype.h"
#include "types/udt_pack.h"
#include "types/value_hash.h"
#include "types/value_obj.h"

RoutineCalls g_routine_calls{};

namespace {

// Releases a temporary that holds a buffer or an object; a plain one needs
// nothing (it is not used again).
inline void release_tmp(QVVar* v) {
  if (v->buf || (v->cap & CAP_OWNED)) var_release(v);
}

// A temporary cell released on scope exit.
struct Tmp {
  QVVar v{};
  Tmp() = default;
  Tmp(const Tmp&) = delete;
  ~Tmp() { release_tmp(&v); }
};

// Frees an object the result owns before the result is overwritten.
void drop_owned(QVVar* r) {
  if ((r->cap & CAP_OWNED) && (r->len & VAR_OBJECT) && r->data.ptr) free_obj(static_cast<PlsObj*>(r->data.ptr));
  r->cap &= ~CAP_OWNED;
}

void set_null(QVVar* r) {
  drop_owned(r);
  r->len &= VAR_FLAG_MASK & ~(VAR_PRESENT | VAR_REF);
  r->data.i8 = 0;
}

void set_inline(QVVar* r, const void* bytes, uint32_t n) {
  drop_owned(r);
  r->data.i8 = 0;
  if (n) memcpy(r->data.bytes, bytes, n);
  r->len = VAR_PRESENT | n;
}

// Bytes longer than 8 referenced in place, shorter ones copied.
void set_bytes(QVVar* r, const void* bytes, uint32_t n) {
  if (n <= VAR_INLINE_MAX) {
    set_inline(r, bytes, n);
    return;
  }
  drop_owned(r);
  r->data.ptr = const_cast<void*>(bytes);
  r->len = VAR_PRESENT | VAR_OUTLINE | n;
}

template <class T>
void set_fixed(QVVar* r, T v) {
  set_inline(r, &v, sizeof(T));
}

// A reference copy: the source's length, flags and data; the result keeps its
// own buffer and never owns the source's object.
void set_ref(QVVar* r, const QVVar* src) {
  src = var_deref(src);
  if (!var_present(src)) {
    set_null(r);
    return;
  }
  drop_owned(r);
  r->len = src->len & ~VAR_REF;
  r->data = src->data;
}

void set_bool(QVVar* r, int8_t b) {
  if (b < 0) {
    drop_owned(r);
    r->data.i8 = 0;
    memset(r->data.bytes, 0xFF, 4);
    r->len = VAR_PRESENT | 1;
    return;
  }
  set_fixed<uint8_t>(r, static_cast<uint8_t>(b));
}

// A Boolean operand: an absent one is unknown.
int8_t bool_of(const QVVar* v) {
  v = var_deref(v);
  if (!var_present(v)) return EV_UNKNOWN;
  int8_t b = static_cast<int8_t>(v->data.bytes[0]);
  return b > 0 ? EV_TRUE : (b == 0 ? EV_FALSE : EV_UNKNOWN);
}

const TType* dtype(int id) { return id > 0 && id < SYS_DTYPE_SLOTS ? sys_dtypes[id] : nullptr; }
const char* type_name(int id) {
  const TType* t = dtype(id);
  return t && t->name ? t->name : "?";
}

// The length of a stored column's value: its stored bytes less the padding
// of its type.
int value_len(TypeID type, const uint8_t* p, int len) {
  if (type == TYPE_CHAR) {
    while (len > 0 && (p[len - 1] == 0 || p[len - 1] == ' ')) len--;
  } else if (type == TYPE_NUMERIC) {
    while (len > 2 && p[len - 1] == 0) len--;
  }
  return len;
}

// Column col of a serialised row: NULL past its columns or when its bit is set.
void srow_value(SRow* row, int col, TypeID type, QVVar* r) {
  if (!row || col < 0 || col >= srow_col_num(row) || srow_is_null(row, col)) {
    set_null(r);
    return;
  }
  int len;
  const uint8_t* p = srow_col(row, col, len);
  set_bytes(r, p, static_cast<uint32_t>(value_len(type, p, len)));
}

// Not a comparison made in place: the operands are not of that shape, or
// the current row is no stored one.
constexpr int8_t kNotInPlace = -2;

// A comparison or range test of a column of the current stored row with
// constants, made on the column's bytes where they lie: EV_TRUE, EV_FALSE
// or EV_UNKNOWN as field_value and the routine of form f would give through
// value cells, or kNotInPlace, when the caller calls the routine.
int8_t truth_in_place(const CmpForm* f, Eval* const* args, int nargs) {
  if (!cmp_in_place_operands(f, args, nargs)) return kNotInPlace;
  SRow* row = curr_thd()->cur_srow;
  if (!row) return kNotInPlace;
  int at = args[0]->tag == EV_FIELD ? 0 : 1;
  auto* col = static_cast<FieldVal*>(args[at]);
  const QVVar* k = var_deref(&static_cast<ConstEval*>(args[1 - at])->value);
  const QVVar* hi = f->range ? var_deref(&static_cast<ConstEval*>(args[2])->value) : nullptr;
  if (col->column >= srow_col_num(row) || srow_is_null(row, col->column) || !var_present(k) ||
      (f->range && !var_present(hi)))
    return EV_UNKNOWN;
  int len;
  const uint8_t* p = srow_col(row, col->column, len);
  len = value_len(col->type, p, len);
  const void* kb = var_bytes(k);
  int klen = static_cast<int>(var_len(k));
  if (!f->range) {
    int c = at == 0 ? f->compare(p, len, kb, klen) : f->compare(kb, klen, p, len);
    return cmp_kind_holds(f->kind, c) ? EV_TRUE : EV_FALSE;
  }
  int c = f->compare(p, len, kb, klen);
  bool ok = f->low_incl ? c >= 0 : c > 0;
  if (ok) {
    c = f->compare(p, len, var_bytes(hi), static_cast<int>(var_len(hi)));
    ok = f->high_incl ? c <= 0 : c < 0;
  }
  return ok ? EV_TRUE : EV_FALSE;
}

// The routine form of a call or operator node whose routine is still the
// form's, else null.
const CmpForm* live_form(const Eval* e) {
  if (e->tag == EV_FUNCALL) {
    auto* n = static_cast<const FunCall*>(e);
    return n->form && n->kind == 0 && n->form->fn == static_cast<Method*>(n->routine)->fn ? n->form : nullptr;
  }
  if (e->tag == EV_OPER) {
    auto* n = static_cast<const OperNode*>(e);
    return n->form && n->form->fn == n->fn ? n->form : nullptr;
  }
  return nullptr;
}

// truth_in_place of a node with a live form, its answer written to r as
// the routine writes it; false (r untouched) for kNotInPlace.
bool compare_in_place(const CmpForm* f, Eval* const* args, int nargs, QVVar* r) {
  int8_t t = truth_in_place(f, args, nargs);
  if (t == kNotInPlace) return false;
  drop_owned(r);
  if (t == EV_UNKNOWN) var_set_unknown(r);
  else var_set_bool(r, t == EV_TRUE);
  return true;
}

// A stored LOB's handle read from the current row: later reads of the LOB
// give it as this row version had it.
void note_row_of_lob(const QVVar* r, const Thd* thd) {
  const QVVar* v = var_deref(r);
  if (!var_present(v) || var_len(v) != sizeof(Blob) || !thd->cur_rowver) return;
  Blob h;
  memcpy(&h, var_bytes(v), sizeof h);
  if (lob_kind(&h) != LOB_STORED) return;
  note_lob_row(h.u.lob_id, static_cast<uint64_t>(thd->cur_rowpos), static_cast<uint64_t>(thd->cur_rowver));
}

void record_value(Record* rec, int col, QVVar* r) {
  if (!rec || col < 0 || col >= rec->count) {
    set_null(r);
    return;
  }
  set_ref(r, &rec->cells[col]);
}

void field_value(FieldVal* n, QVVar* r) {
  Thd* thd = curr_thd();
  switch (n->column) {
    case PC_ROWID: {
      // 16 bytes in the result's own buffer.
      char* p = var_reserve(r, 16);
      memcpy(p, &thd->cur_rowpos, 8);
      memcpy(p + 8, &thd->cur_rowid2, 8);
      r->len &= ~(VAR_OBJECT | VAR_REF);
      return;
    }
    case PC_ROWVER:
      set_fixed<int64_t>(r, thd->cur_rowver);
      return;
    case PC_ROWPOS:
      set_fixed<int64_t>(r, thd->cur_rowpos);
      return;
    case PC_TRANID:
      set_fixed<int64_t>(r, thd->curr_trans ? static_cast<int64_t>(trans_id(thd->curr_trans)) : 0);
      return;
    default:
      if (n->column < 0) return;
  }
  if (!thd->cur_srow) {
    record_value(thd->cur_rec ? thd->cur_rec : thd->new_rec, n->column, r);
    return;
  }
  srow_value(thd->cur_srow, n->column, n->type, r);
  if (n->type == TYPE_CLOB || n->type == TYPE_BLOB) note_row_of_lob(r, thd);
  if (n->type == TYPE_CHAR && var_present(r) && var_len(r) > 0 && n->src_cset != n->dst_cset) {
    CharSet* from = charset_by_id(n->src_cset);
    CharSet* to = charset_by_id(n->dst_cset);
    if (from && to) {
      // strconv may write into the cell's own buffer: convert from a copy of
      // the reference.
      const char* text = static_cast<const char*>(var_bytes(r));
      uint32_t len = var_len(r);
      char small[8];
      if (len <= VAR_INLINE_MAX) {
        memcpy(small, text, len);
        text = small;
      }
      strconv(from, to, text, static_cast<int>(len), r);
    }
  }
}

// Key column key_col of the index entry under test (thd->cur_irow, a leaf
// entry of key_num columns). A NULL key column is NULL, so that no
// condition on it can pass where the row's own would not.
void idx_key_value(IdxKeyData* n, QVVar* r) {
  auto* entry = static_cast<const uint8_t*>(curr_thd()->cur_irow);
  if (!entry || n->key_col < 0 || n->key_col >= n->key_num) {
    set_null(r);
    return;
  }
  int len = 0;
  const uint8_t* p = row_col(entry, LEAF_FORM, n->key_num, n->key_col, len);
  if (!p) {
    set_null(r);
    return;
  }
  if (n->type == TYPE_CHAR) {
    while (len > 0 && (p[len - 1] == 0 || p[len - 1] == ' ')) len--;
  } else if (n->type == TYPE_NUMERIC) {
    while (len > 2 && p[len - 1] == 0) len--;
  }
  set_bytes(r, p, static_cast<uint32_t>(len));
  if (n->type == TYPE_CHAR && len > 0 && n->src_cset && n->dst_cset && n->src_cset != n->dst_cset) {
    CharSet* from = charset_by_id(n->src_cset);
    CharSet* to = charset_by_id(n->dst_cset);
    if (from && to) {
      char small[8];
      const char* text = reinterpret_cast<const char*>(p);
      if (static_cast<uint32_t>(len) <= VAR_INLINE_MAX) {
        memcpy(small, p, static_cast<size_t>(len));
        text = small;
      }
      strconv(from, to, text, len, r);
    }
  }
}

void scan_value(ScanData* n, QVVar* r, char* ws) {
  if (!ws || !n->scan) {
    set_null(r);
    return;
  }
  ScanWksp* h = n->scan->region(ws);
  if (h->null_row || !h->out_row || n->column < 0 || n->column >= n->scan->col_num) {
    set_null(r);
    return;
  }
  set_ref(r, &h->out_row[n->column]);
}

void count_star(const CountStar* n, QVVar* r) { set_fixed<int64_t>(r, count_star_rows(n->db_id, n->table_id)); }

[[noreturn]] void not_built() {
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
  __builtin_unreachable();  // level 3 always throws
}

Procedure* check_routine(Procedure* p) {
  if (!g_routine_calls.valid) not_built();
  return p;
}

// Pushes the arguments on the thread's value stack; the top is restored by
// the caller's StackTop.
struct StackTop {
  Thd* thd;
  int32_t saved;
  explicit StackTop(Thd* t) : thd(t), saved(t->value_top) {}
  ~StackTop() {
    QVVar* cells = static_cast<QVVar*>(thd->value_stack);
    for (int32_t i = saved; cells && i < thd->value_top; i++) var_release(&cells[i]);
    thd->value_top = saved;
  }
  QVVar* push() {
    if (!thd->value_stack) not_built();
    // Deep nesting (a function recursing through its SQL) or many
    // arguments: the stack is full, not overrun.
    if (thd->value_top + 1 >= g_func_stack_size) qv_raise(ERR_ERROR, err::FUNC_STACK_OV);
    QVVar* c = static_cast<QVVar*>(thd->value_stack) + thd->value_top;
    *c = QVVar{};
    return c;
  }
  void advance() { thd->value_top++; }
};

void set_object(QVVar* r, PlsObj* obj);

// A stored (packed) object or VARRAY value handed to procedural code, a
// column as a member routine's SELF say, becomes the object it holds; 71
// for bytes that make none.
void unpack_arg(const Eval* e, QVVar* c) {
  if (e->type != TYPE_RECORD && e->type != TYPE_VARRAY) return;
  const QVVar* v = var_deref(c);
  if (!var_present(v) || (v->len & VAR_OBJECT)) return;
  const auto* bytes = static_cast<const uint8_t*>(var_bytes(v));
  PlsObj* obj = e->type == TYPE_VARRAY ? reinterpret_cast<PlsObj*>(unpack_udt_data(false, bytes, var_len(v), 0))
                                       : unpack_udt_object(false, bytes, var_len(v));
  if (!obj) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  var_release(c);
  *c = QVVar{};
  set_object(c, obj);
}

void call_routine(FunCall* n, QVVar* r, char* ws) {
  if (n->kind == 0) {
    // Arguments in one consecutive array: on the stack for the usual counts.
    // Only the cells the method may read are cleared: clearing the whole
    // array on every call (a string store per row of a scan's filter) costs
    // more than most comparisons it feeds.
    auto* m = static_cast<Method*>(n->routine);
    int used = std::max(n->nargs, m->argc);
    QVVar local[8];
    QVVar* cells = local;
    if (used > 8) {
      cells = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(used)));
    } else {
      for (int i = 0; i < used; i++) local[i] = QVVar{};
    }
    struct Release {
      QVVar* c;
      int n;
      QVVar* local;
      ~Release() {
        for (int i = 0; i < n; i++) var_release(&c[i]);
        if (c != local) mc_free(c);
      }
    } rel{cells, n->nargs, local};
    for (int i = 0; i < n->nargs; i++) compute_expr(n->args[i], &cells[i], ws);
    drop_owned(r);
    m->fn(cells, r);
    return;
  }
  Procedure* p = check_routine(static_cast<Procedure*>(n->routine));
  Thd* thd = curr_thd();
  RowSlotsGuard keep(thd);
  StackTop top(thd);
  // Each cell is taken before its argument is computed: a call inside the
  // argument pushes its own cells above it.
  for (int i = 0; i < n->nargs; i++) {
    QVVar* c = top.push();
    top.advance();
    compute_expr(n->args[i], c, ws);
    unpack_arg(n->args[i], c);
  }
  if (!g_routine_calls.valid(p)) {
    const char* pkg = g_routine_calls.package(p);
    if (pkg) qv_raise(ERR_ERROR, err::PKG_FUNC_INVALID, pkg, g_routine_calls.name(p));
    qv_raise(ERR_ERROR, err::PROC_INVALID, g_routine_calls.name(p));
  }
  drop_owned(r);
  g_routine_calls.call(p, r, 0);
}

void set_object(QVVar* r, PlsObj* obj) {
  drop_owned(r);
  r->data.ptr = obj;
  r->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 8;
  r->cap |= CAP_OWNED;
}

void construct(CtorNode* n, QVVar* r, char* ws) {
  if (n->ctor) {
    Procedure* p = check_routine(n->ctor);
    Thd* thd = curr_thd();
    RowSlotsGuard keep(thd);
    StackTop top(thd);
    QVVar* self = top.push();
    // SELF: a fresh object, every attribute NULL.
    Record* rec = make_record(n->limit, false);
    self->data.ptr = rec;
    self->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 8;
    self->cap = CAP_OWNED;
    top.advance();
    for (int i = 0; i < n->nargs; i++) {
      QVVar* c = top.push();
      top.advance();
      compute_expr(n->args[i], c, ws);
      unpack_arg(n->args[i], c);
    }
    if (!g_routine_calls.valid(p)) {
      set_null(r);
      return;
    }
    drop_owned(r);
    g_routine_calls.call(p, r, 0);
    return;
  }
  // The node's own type id: a column default's plan outlives the
  // statement that analysed it, and with it the descriptor otype points to.
  int id = n->type;
  if (id == TYPE_UDT_FIRST || id == TYPE_RECORD) {
    Record* rec = make_record(n->nargs, false);
    for (int i = 0; i < n->nargs; i++) compute_expr(n->args[i], &rec->cells[i], ws);
    set_object(r, reinterpret_cast<PlsObj*>(rec));
  } else if (id == TYPE_VARRAY) {
    // The type's limit and element type, as a stored value keeps them.
    PlsVarray* va = make_pls_varray(n->limit > n->nargs ? n->limit : n->nargs, false,
                                    n->elem_type ? n->elem_type : TYPE_NULL);
    for (int i = 0; i < n->nargs; i++) compute_expr(n->args[i], &va->cells[i], ws);
    va->count = va->last = n->nargs;
    set_object(r, reinterpret_cast<PlsObj*>(va));
  } else if (id == TYPE_NESTED_TABLE) {
    // Owned by the result first, so that a failing element frees it.
    PlsTab* t = make_pls_tab(0, false, TYPE_NULL);
    set_object(r, reinterpret_cast<PlsObj*>(t));
    for (int i = 0; i < n->nargs; i++) {
      Tmp v;
      compute_expr(n->args[i], &v.v, ws);
      append_tab_with_data(t, &v.v, false);
    }
  } else {
    set_null(r);
  }
}

// Greater (903) or smaller (904) of two.
void min_max(MinMaxNode* n, QVVar* r, char* ws) {
  Tmp a, b;
  compute_expr(n->a, &a.v, ws);
  compute_expr(n->b, &b.v, ws);
  int c = n->cmp(var_bytes(&a.v), static_cast<int>(var_len(&a.v)), var_bytes(&b.v), static_cast<int>(var_len(&b.v)));
  bool first = n->tag == EV_MAX ? c > 0 : c < 0;
  drop_owned(r);
  var_move(r, first ? &a.v : &b.v);
}

void least(LeastEval* n, QVVar* r, char* ws) {
  if (n->nargs <= 0) {
    set_null(r);
    return;
  }
  compute_expr(n->args[0], r, ws);
  for (int i = 1; i < n->nargs; i++) {
    Tmp t;
    compute_expr(n->args[i], &t.v, ws);
    const QVVar* cur = var_deref(r);
    int c = n->cmp(var_bytes(&t.v), static_cast<int>(var_len(&t.v)), var_bytes(cur), static_cast<int>(var_len(cur)));
    if (n->tag == EV_LEAST ? c < 0 : c > 0) {
      drop_owned(r);
      var_move(r, &t.v);
    }
  }
}

// Three-valued: a NULL tested value, or no match in a list holding NULL,
// is unknown (x IN (1, NULL) is x = 1 OR x = NULL).
void in_list(InNode* n, QVVar* r, char* ws) {
  Tmp t;
  compute_expr(n->arg, &t.v, ws);
  const QVVar* v = var_deref(&t.v);
  if (!var_present(v)) {
    set_bool(r, EV_UNKNOWN);
    return;
  }
  const void* bytes = var_bytes(v);
  int len = static_cast<int>(var_len(v));
  uint32_t h = static_cast<uint32_t>(op_value_hash(0, n->arg_type, bytes, len));
  for (InItem* it = n->buckets[h % static_cast<uint32_t>(n->bucket_num)]; it; it = it->next) {
    if (n->cmp(bytes, len, var_bytes(&it->val), static_cast<int>(var_len(&it->val))) == 0) {
      set_bool(r, n->not_in ? EV_FALSE : EV_TRUE);
      return;
    }
  }
  if (n->has_null) {
    set_bool(r, EV_UNKNOWN);
    return;
  }
  set_bool(r, n->not_in ? EV_TRUE : EV_FALSE);
}

void case_node(CaseEval* n, QVVar* r, char* ws) {
  for (WhenNode* w = n->whens; w; w = w->next) {
    Tmp c;
    compute_expr(w->cond, &c.v, ws);
    const QVVar* v = var_deref(&c.v);
    if (var_present(v) && v->data.bytes[0] == 1) {
      compute_expr(w->result, r, ws);
      return;
    }
  }
  if (n->else_val) {
    compute_expr(n->else_val, r, ws);
  } else {
    set_null(r);
  }
}

void nvl(NvlEval* n, QVVar* r, char* ws) {
  Tmp t;
  compute_expr(n->tested, &t.v, ws);
  if (var_present(var_deref(&t.v))) {
    if (!n->if_not_null) {
      drop_owned(r);
      var_move(r, &t.v);
      return;
    }
    compute_expr(n->if_not_null, r, ws);
    return;
  }
  compute_expr(n->if_null, r, ws);
}

void rec_member(MemberNode* n, QVVar* r, char* ws) {
  Tmp t;
  compute_expr(n->obj, &t.v, ws);
  const QVVar* v = var_deref(&t.v);
  if (!var_present(v)) {
    set_null(r);
    return;
  }
  if (!(v->len & VAR_OBJECT)) {
    // A stored value: the field is read from its packed bytes and copied,
    // as the bytes may die with the temporary.
    QVVar f{};
    get_object_field(reinterpret_cast<const uint8_t*>(var_bytes(v)), var_len(v), n->field, &f);
    if (!var_present(&f)) {
      set_null(r);
    } else {
      var_write(r, var_bytes(&f), var_len(&f));
    }
    return;
  }
  auto* rec = static_cast<Record*>(v->data.ptr);
  if (!rec || rec->kind != TYPE_RECORD || n->field < 0 || n->field >= rec->count) {
    set_null(r);
    return;
  }
  // The temporary only refers to the record (a reference copy never owns);
  // a record the temporary owns would die with it, so the field is copied.
  if (t.v.cap & CAP_OWNED) {
    const QVVar* f = var_deref(&rec->cells[n->field]);
    if (!var_present(f)) {
      set_null(r);
    } else if (f->len & VAR_OBJECT) {
      set_object(r, clone_obj(curr_mem(), static_cast<const PlsObj*>(f->data.ptr)));
    } else {
      var_write(r, var_bytes(f), var_len(f));
    }
    return;
  }
  set_ref(r, &rec->cells[n->field]);
}

// Element i (from 1) of a VARRAY value: an object, or the packed bytes of
// a stored one (read in place and copied). NULL outside 1 .. last, for a
// deleted element and for a NULL value or index.
void varray_member(MemberNode* n, QVVar* r, char* ws) {
  Tmp t, k;
  compute_expr(n->obj, &t.v, ws);
  compute_expr(n->index, &k.v, ws);
  const QVVar* v = var_deref(&t.v);
  const QVVar* i = var_deref(&k.v);
  if (!var_present(v) || !var_present(i) || var_len(i) != 4) {
    set_null(r);
    return;
  }
  int32_t at = 0;
  memcpy(&at, var_bytes(i), 4);
  QVVar f{};
  if (!(v->len & VAR_OBJECT)) {
    get_varray_field(reinterpret_cast<const uint8_t*>(var_bytes(v)), var_len(v), at, &f);
  } else {
    auto* va = static_cast<const PlsVarray*>(v->data.ptr);
    if (va && va->kind == TYPE_VARRAY && at >= 1 && at <= va->last && !(va->cells[at - 1].cap & CAP_DELETED)) {
      const QVVar* c = var_deref(&va->cells[at - 1]);
      if (var_present(c) && (c->len & VAR_OBJECT)) {
        set_object(r, clone_obj(curr_mem(), static_cast<const PlsObj*>(c->data.ptr)));
        return;
      }
      if (var_present(c)) var_set_view(&f, var_bytes(c), var_len(c));
    }
  }
  if (!var_present(&f)) {
    set_null(r);
  } else {
    var_write(r, var_bytes(&f), var_len(&f));
  }
}

void grouping(GroupingNode* n, QVVar* r, char* ws) {
  int32_t bits = 0;
  if (n->bits) {
    Tmp t;
    compute_expr(n->bits, &t.v, ws);
    if (var_present(&t.v)) memcpy(&bits, t.v.data.bytes, 4);
  }
  int32_t v = bits & n->mask;
  set_fixed<int32_t>(r, n->tag == EV_GROUPING ? (v != 0 ? 1 : 0) : v);
}

}  // namespace

void smemcpy(void* dst, const void* src, int n) {
  if (n >= 1 && n <= 8) memcpy(dst, src, static_cast<size_t>(n));
}

bool check_entry_filter(const EntryFilter& f, const uint8_t* entry) {
  Thd* thd = curr_thd();
  void* saved = thd->cur_irow;
  thd->cur_irow = const_cast<uint8_t*>(entry);
  bool keep;
  try {
    keep = check_filter(f.cond, f.ws);
  } catch (...) {
    thd->cur_irow = saved;
    throw;
  }
  thd->cur_irow = saved;
  return keep;
}

namespace {

// The truth of a condition: what bool_of gives for the value compute_expr
// computes, with AND and OR decided as compute_expr decides them (the
// second operand computed unless the first settles the answer) and the
// comparisons of a column with constants made in place, without a value
// cell per node.
int8_t truth_of(Eval* e, char* ws) {
  if (e->tag == EV_AND || e->tag == EV_OR) {
    check_stack();
    auto* n = static_cast<BoolNode*>(e);
    int8_t stop = e->tag == EV_AND ? EV_FALSE : EV_TRUE;
    int8_t a = n->a ? truth_of(n->a, ws) : EV_UNKNOWN;
    if (a == stop) return stop;
    int8_t b = n->b ? truth_of(n->b, ws) : EV_UNKNOWN;
    if (b == stop) return stop;
    return a == b && a != EV_UNKNOWN ? a : EV_UNKNOWN;
  }
  if (const CmpForm* f = live_form(e)) {
    int8_t t = e->tag == EV_FUNCALL
                   ? truth_in_place(f, static_cast<FunCall*>(e)->args, static_cast<FunCall*>(e)->nargs)
                   : truth_in_place(f, static_cast<OperNode*>(e)->args, static_cast<OperNode*>(e)->args[2] ? 3 : 2);
    if (t != kNotInPlace) return t;
  }
  Tmp c;
  compute_expr(e, &c.v, ws);
  return bool_of(&c.v);
}

}  // namespace

bool check_filter(Eval* filter, char* ws) {
  if (!filter) return true;
  return truth_of(filter, ws) == EV_TRUE;
}

bool join_conds_fail(Eval* filter, Eval* join_cond, bool inner, char* ws) {
  if (filter && filter->tag == EV_CONST) return !check_filter(filter, ws);
  return inner && join_cond && join_cond->tag == EV_CONST && !check_filter(join_cond, ws);
}

void get_param_data(ParamVal* n, QVVar* r) {
  Thd* thd = curr_thd();
  const StmtParam* found = nullptr;
  if (n->name && thd->param_num > 0) {
    for (int i = 0; i < thd->param_num && !found; i++) {
      const char* name = thd->params[i].name;
      if (name && (g_cata_caps ? strcasecmp(name, n->name) == 0 : strcmp(name, n->name) == 0)) {
        found = &thd->params[i];
      }
    }
  }
  if (!found) {
    if (n->number < 0) {
      if (n->name) qv_raise(ERR_ERROR, err::PARAM_NOT_GIVEN, n->name);
      qv_raise(ERR_ERROR, err::PARAM_NO_NOT_GIVEN, n->number + 1);
    }
    if (n->number >= thd->param_num) {
      set_null(r);
      return;
    }
    found = &thd->params[n->number];
  }
  const QVVar* v = var_deref(&found->val);
  if (!var_present(v)) {
    set_null(r);
  } else if (found->type_id == n->type) {
    set_ref(r, v);
  } else {
    drop_owned(r);
    if (!convert_data(const_cast<QVVar*>(v), found->type_id, r, n->type, -1)) {
      qv_raise(ERR_ERROR, err::TYPE_CONVER, type_name(found->type_id), type_name(n->type));
    }
  }
}

void compute_expr_vin(VInNode* n, QVVar* r, char* ws) {
  int k = n->arity;
  Tmp* left = k > 0 ? new Tmp[k] : nullptr;
  Tmp* row = k > 0 ? new Tmp[k] : nullptr;
  struct Free {
    Tmp* a;
    Tmp* b;
    ~Free() {
      delete[] a;
      delete[] b;
    }
  } keep{left, row};
  for (int i = 0; i < k; i++) compute_expr(n->left[i], &left[i].v, ws);
  // Per row: all positions equal is a match, one unequal position a miss,
  // otherwise (a NULL on either side) unknown.
  bool match = k == 0 && n->rows > 0;
  bool unknown = false;
  for (int j = 0; j < n->rows && !match; j++) {
    bool miss = false, row_unknown = false;
    for (int i = 0; i < k && !miss; i++) {
      compute_expr(n->lists[j][i], &row[i].v, ws);
      const QVVar* a = var_deref(&left[i].v);
      const QVVar* b = var_deref(&row[i].v);
      if (!var_present(a) || !var_present(b)) {
        row_unknown = true;
        continue;
      }
      miss = n->cmps[i](var_bytes(b), static_cast<int>(var_len(b)), var_bytes(a), static_cast<int>(var_len(a))) != 0;
    }
    if (miss) continue;
    if (row_unknown) unknown = true;
    else match = true;
  }
  if (match) set_bool(r, n->not_in ? EV_FALSE : EV_TRUE);
  else if (unknown) set_bool(r, EV_UNKNOWN);
  else set_bool(r, n->not_in ? EV_TRUE : EV_FALSE);
}

namespace {

// The parent of a hierarchy row: the address in its column 0, null at a root.
SRow* tree_parent(SRow* row) {
  int len;
  uint8_t* p = srow_col(row, 0, len);
  SRow* up = nullptr;
  if (len == static_cast<int>(sizeof up)) memcpy(&up, p, sizeof up);
  return up;
}

// CONNECT_BY_ROOT: the column of the current hierarchy row's root;
// SYS_CONNECT_BY_PATH: separator and value of every row from the root down
// to the current one (a NULL value adds nothing but its separator).
void tree_value(ColData* n, QVVar* r) {
  SRow* row = curr_thd()->second_row;
  if (!row) return var_set_absent(r);
  if (n->tag == EV_CB_ROOT) {
    while (SRow* up = tree_parent(row)) row = up;
    return srow_value(row, n->column, TYPE_NULL, r);
  }
  SRow* chain[1100];
  int depth = 0;
  for (SRow* at = row; at && depth < 1100; at = tree_parent(at)) chain[depth++] = at;
  const QVVar* sep = var_deref(&n->separator);
  uint32_t sl = var_present(sep) ? var_len(sep) : 0;
  uint64_t total = 0;
  for (int i = 0; i < depth; i++) {
    int len = 0;
    if (!srow_is_null(chain[i], n->column)) srow_col(chain[i], n->column, len);
    total += sl + static_cast<uint64_t>(len);
  }
  if (total > VAR_MAX_LEN) qv_raise(ERR_ERROR, err::DATA_LEN);
  drop_owned(r);
  char* out = var_reserve(r, static_cast<uint32_t>(total));
  for (int i = depth - 1; i >= 0; i--) {
    if (sl) memcpy(out, var_bytes(sep), sl);
    out += sl;
    if (srow_is_null(chain[i], n->column)) continue;
    int len;
    uint8_t* p = srow_col(chain[i], n->column, len);
    memcpy(out, p, static_cast<size_t>(len));
    out += len;
  }
}

}  // namespace

namespace {

// Every node but the two commonest leaves. Apart from compute_expr, so that
// a leaf pays no part of this frame.
[[gnu::noinline]] void compute_node(Eval* e, QVVar* r, char* ws) {
  check_stack();
  switch (e->tag) {
    case EV_UPD_COL:
      srow_value(curr_thd()->upd_srow, static_cast<ColData*>(e)->column, e->type, r);
      return;
    case EV_NEW_DATA:
      record_value(curr_thd()->new_rec, static_cast<ColData*>(e)->column, r);
      return;
    case EV_OLD_DATA:
      record_value(curr_thd()->old_rec, static_cast<ColData*>(e)->column, r);
      return;
    case EV_PRIOR_COL:
    case EV_LTREE_COL: {
      Thd* thd = curr_thd();
      SRow* row = e->tag == EV_PRIOR_COL ? thd->first_row : thd->second_row;
      srow_value(row, static_cast<ColData*>(e)->column, TYPE_NULL, r);
      return;
    }
    case EV_SIDE_DATA: {
      auto* n = static_cast<ColData*>(e);
      Thd* thd = curr_thd();
      SRow* row = n->extra == 1 ? thd->first_row : (n->extra == 2 ? thd->second_row : thd->cur_srow);
      srow_value(row, n->column, TYPE_NULL, r);
      return;
    }
    case EV_SCAN_DATA:
      scan_value(static_cast<ScanData*>(e), r, ws);
      return;
    case EV_FUNCALL: {
      auto* n = static_cast<FunCall*>(e);
      if (const CmpForm* f = live_form(n); f && compare_in_place(f, n->args, n->nargs, r)) return;
      call_routine(n, r, ws);
      return;
    }
    case EV_CTOR:
      construct(static_cast<CtorNode*>(e), r, ws);
      return;
    case EV_CAST: {
      auto* n = static_cast<CastNode*>(e);
      Tmp t;
      compute_expr(n->arg, &t.v, ws);
      drop_owned(r);
      if (!convert_data(&t.v, n->from, r, n->to, n->param)) {
        qv_raise(ERR_ERROR, err::TYPE_CONVER, type_name(n->from), type_name(n->to));
      }
      return;
    }
    case EV_OPER: {
      auto* n = static_cast<OperNode*>(e);
      if (const CmpForm* f = live_form(n); f && compare_in_place(f, n->args, n->args[2] ? 3 : 2, r)) return;
      // The operands in consecutive cells, released on every way out; an
      // operand not given (LIKE without ESCAPE) stays an absent cell.
      QVVar cells[3]{};
      struct Release {
        QVVar* c;
        int k = 0;
        ~Release() {
          for (int i = 0; i < k; i++) release_tmp(&c[i]);
        }
      } rel{cells};
      for (; rel.k < 3 && n->args[rel.k]; rel.k++) {
        cells[rel.k] = QVVar{};
        compute_expr(n->args[rel.k], &cells[rel.k], ws);
      }
      drop_owned(r);
      n->fn(cells, r);
      return;
    }
    case EV_ISNUL:
    case EV_NOTNUL: {
      Tmp t;
      compute_expr(static_cast<BoolNode*>(e)->a, &t.v, ws);
      const QVVar* v = var_deref(&t.v);
      bool null = !var_present(v) || (g_empty_str_as_null && var_len(v) == 0);
      set_bool(r, (e->tag == EV_ISNUL) == null ? EV_TRUE : EV_FALSE);
      return;
    }
    case EV_AND:
    case EV_OR: {
      // An absent operand counts as unknown, so NOT over the result stays
      // three-valued.
      auto* n = static_cast<BoolNode*>(e);
      int8_t stop = e->tag == EV_AND ? EV_FALSE : EV_TRUE;
      Tmp t;
      compute_expr(n->a, &t.v, ws);
      int8_t a = bool_of(&t.v);
      if (a == stop) {
        set_bool(r, stop);
        return;
      }
      compute_expr(n->b, &t.v, ws);
      int8_t b = bool_of(&t.v);
      if (b == stop) {
        set_bool(r, stop);
      } else {
        set_bool(r, a == b && a != EV_UNKNOWN ? a : EV_UNKNOWN);
      }
      return;
    }
    case EV_NOT: {
      Tmp t;
      compute_expr(static_cast<BoolNode*>(e)->a, &t.v, ws);
      int8_t a = bool_of(&t.v);
      set_bool(r, a == EV_UNKNOWN ? EV_UNKNOWN : (a == EV_TRUE ? EV_FALSE : EV_TRUE));
      return;
    }
    case EV_MAX:
    case EV_MIN:
      min_max(static_cast<MinMaxNode*>(e), r, ws);
      return;
    case EV_LEAST:
    case EV_GREATEST:
      least(static_cast<LeastEval*>(e), r, ws);
      return;
    case EV_REC_MEMBER:
      rec_member(static_cast<MemberNode*>(e), r, ws);
      return;
    case EV_VARRAY_MEMBER:
      varray_member(static_cast<MemberNode*>(e), r, ws);
      return;
    case EV_ROWNUM: {
      auto* n = static_cast<ScanData*>(e);
      if (!n->scan || !ws) {
        set_null(r);
        return;
      }
      set_fixed<int32_t>(r, static_cast<int32_t>(n->scan->region(ws)->row_num));
      return;
    }
    case EV_EJ_ROWNUM: {
      // Bound by the ejector that reads it to the operator it runs.
      auto* n = static_cast<EjRownum*>(e);
      if (!n->ejector || !ws) {
        set_null(r);
        return;
      }
      set_fixed<int32_t>(r, static_cast<int32_t>(static_cast<const Scan*>(n->ejector)->region(ws)->row_num));
      return;
    }
    case EV_CASE:
      case_node(static_cast<CaseEval*>(e), r, ws);
      return;
    case EV_NVL:
      nvl(static_cast<NvlEval*>(e), r, ws);
      return;
    case EV_PARAM:
      get_param_data(static_cast<ParamVal*>(e), r);
      return;
    case EV_IN:
      in_list(static_cast<InNode*>(e), r, ws);
      return;
    case EV_VIN:
      compute_expr_vin(static_cast<VInNode*>(e), r, ws);
      return;
    case EV_SUBLINK:
      sublk_eval(static_cast<SubLk*>(e), r, ws);
      return;
    case EV_SUBLK_REF: {
      auto* n = static_cast<SublkRef*>(e);
      srow_value(sublk_cached_row(n->sublk, ws), n->column, n->type, r);
      return;
    }
    case EV_GROUPING:
    case EV_GROUPING_ID:
      grouping(static_cast<GroupingNode*>(e), r, ws);
      return;
    case EV_CB_ROOT:
    case EV_CB_PATH:
      tree_value(static_cast<ColData*>(e), r);
      return;
    case EV_IDX_KEY:
      idx_key_value(static_cast<IdxKeyData*>(e), r);
      return;
    case EV_COUNT_STAR:
      count_star(static_cast<CountStar*>(e), r);
      return;
    // No statement plans these kinds (see exec/README.md).
    case EV_CURSOR_DATA: case EV_ROW_MEMBER: case EV_CUR_MEMBER: case EV_TAB_MEMBER: case EV_ITAB_MEMBER:
    case EV_CVARRAY_MEMBER:
      not_built();
    default:
      return;
  }
}

}  // namespace

void compute_expr(Eval* e, QVVar* r, char* ws) {
  // The commonest leaves evaluate nothing below them: no stack guard.
  if (e->tag == EV_FIELD) return field_value(static_cast<FieldVal*>(e), r);
  if (e->tag == EV_CONST) return set_ref(r, &static_cast<ConstEval*>(e)->value);
  compute_node(e, r, ws);
}
