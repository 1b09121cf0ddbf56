// SubLk: a subquery inside an expression. An uncorrelated node runs its
// subquery once per execution (at the first evaluation) and keeps what its
// mode needs in its workspace record; a correlated one runs it per
// evaluation, probes a table of its rows keyed by the correlation values
// (mode 7) or remembers its TRUE outcomes per correlation values (mode 8).
// Kept rows, hash rows and slot arrays come from the execution's memory
// context, so they go with it; the rows past the first 2000 count against
// max_hash_mem and raise 1040 beyond it. The subquery's operators are begun
// again after stop for every evaluation, and initialised once per execution.
// Every current-row slot of the thread is saved and restored around the
// subquery's runs. Cancellation: intr_code 101, read per subquery row, stops
// the subquery and raises 1 at level 4; the code stays for its owner.
#include <cstring>
#include <vector>

#include "exec/eval_value.h"
#include "exec/hash_table.h"
#include "exec/sublk.h"
#include "query/eval_node.h"
#include "query/scan.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "types/value_obj.h"

namespace {

// The compare routines of the keys a hash mode stores its rows by.
const CmpFn* key_cmps_of(const SubLk* s) { return s->mode == SLM_HASH ? s->cmps : s->key_cmps; }

constexpr int32_t INTR_KILL = 101;
constexpr int CTX_ROWS = 2000;
constexpr uint32_t MEMO_SLOTS = 10000;

struct SubLkWksp {
  SRow** nulls;        // rows kept because a key or compared column is NULL
  int32_t null_num;
  int32_t null_cap;
  SRow* cached;        // the single, smallest or largest row, or mode 7's candidate
  HashRow** slots;
  uint32_t slot_num;
  int32_t state;       // 1 TRUE whatever the left values, -1 FALSE or no row
  uint64_t extra_bytes;  // bytes of stored rows past the first 2000
  int64_t stored;
  HashRow** memo;      // mode 8
  uint8_t prepared;
  uint8_t sub_inited;
};
static_assert(sizeof(SubLkWksp) <= SUBLK_WKSP_SIZE);

SubLkWksp* wsp(const SubLk* s, char* ws) { return reinterpret_cast<SubLkWksp*>(ws + s->wksp_off); }

// A value as the comparison functions take it: null data for NULL.
struct Cv {
  const void* p;
  int len;
};

Cv cv_of(const QVVar* v) {
  v = var_deref(v);
  return Cv{var_bytes(v), static_cast<int>(var_len(v))};
}

Cv cv_of(SRow* r, int col) {
  if (!r || col < 0 || col >= srow_col_num(r) || srow_is_null(r, col)) return Cv{nullptr, 0};
  int len;
  const uint8_t* p = srow_col(r, col, len);
  return Cv{p, len};
}

// Cells computed from evaluations, released at scope end.
struct Cells {
  std::vector<QVVar> v;
  explicit Cells(int n) : v(static_cast<size_t>(n > 0 ? n : 0)) {
    if (!v.empty()) memset(v.data(), 0, sizeof(QVVar) * v.size());
  }
  ~Cells() {
    for (QVVar& c : v) var_release(&c);
  }
  void compute(Eval** e, int n, char* ws) {
    for (int i = 0; i < n; i++) compute_expr(e[i], &v[i], ws);
  }
  QVVar* data() { return v.data(); }
  bool any_null(int n) const {
    for (int i = 0; i < n; i++)
      if (!var_present(var_deref(&v[i]))) return true;
    return false;
  }
};

// Stops the subquery at scope end unless released.
struct StopGuard {
  Scan* s;
  char* ws;
  bool on = true;
  ~StopGuard() {
    if (on) s->stop(ws);
  }
};

void drop_owned(QVVar* r) {
  if ((r->cap & CAP_OWNED) && (r->len & VAR_OBJECT) && r->data.ptr) free_obj(static_cast<PlsObj*>(r->data.ptr));
  r->cap &= ~CAP_OWNED;
}

void set_null(QVVar* r) {
  drop_owned(r);
  r->len &= VAR_FLAG_MASK & ~(VAR_PRESENT | VAR_REF | VAR_OUTLINE | VAR_OBJECT);
  r->data.i8 = 0;
}

void set_bool(QVVar* r, int8_t b) {
  drop_owned(r);
  r->data.i8 = 0;
  if (b < 0) memset(r->data.bytes, 0xFF, 4);
  else r->data.bytes[0] = static_cast<uint8_t>(b);
  r->len = VAR_PRESENT | 1;
}

void set_zero8(QVVar* r) {
  drop_owned(r);
  r->data.i8 = 0;
  r->len = VAR_PRESENT | 8;
}

// Up to 8 bytes copied, longer ones referenced in place.
void set_view(QVVar* r, Cv v) {
  if (!v.p) {
    set_null(r);
    return;
  }
  drop_owned(r);
  r->data.i8 = 0;
  if (v.len <= static_cast<int>(VAR_INLINE_MAX)) {
    if (v.len) memcpy(r->data.bytes, v.p, static_cast<size_t>(v.len));
    r->len = VAR_PRESENT | static_cast<uint32_t>(v.len);
  } else {
    r->data.ptr = const_cast<void*>(v.p);
    r->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(v.len);
  }
}

// The comparison rule of operator op over n positions: 1, 0 or -1.
int8_t compare_rule(int op, const CmpFn* cmps, const Cv* l, const Cv* r, int n) {
  bool null = false;
  switch (op) {
    case ROP_EQ:
    case ROP_NE:
      for (int i = 0; i < n; i++) {
        if (!l[i].p || !r[i].p) {
          null = true;
          continue;
        }
        if (cmps[i](l[i].p, l[i].len, r[i].p, r[i].len) != 0) return op == ROP_EQ ? 0 : 1;
      }
      if (null) return EV_UNKNOWN;
      return op == ROP_EQ ? 1 : 0;
    case ROP_GT:
    case ROP_LT:
    case ROP_GE:
    case ROP_LE:
      for (int i = 0; i < n; i++) {
        if (!l[i].p || !r[i].p) return EV_UNKNOWN;
        int c = cmps[i](l[i].p, l[i].len, r[i].p, r[i].len);
        if (c > 0) return (op == ROP_GT || op == ROP_GE) ? 1 : 0;
        if (c < 0) return (op == ROP_LT || op == ROP_LE) ? 1 : 0;
      }
      return (op == ROP_GE || op == ROP_LE) ? 1 : 0;
    default:
      return 0;
  }
}

// Left values against the columns (through the column map) of a kept row.
int8_t test_row(const SubLk* s, int op, const Cv* l, SRow* row) {
  std::vector<Cv> r(static_cast<size_t>(s->left_num));
  for (int i = 0; i < s->left_num; i++) r[i] = cv_of(row, s->col_map ? s->col_map[i] : i);
  return compare_rule(op, s->cmps, l, r.data(), s->left_num);
}

std::vector<Cv> cvs_of(QVVar* cells, int n) {
  std::vector<Cv> out(static_cast<size_t>(n > 0 ? n : 0));
  for (int i = 0; i < n; i++) out[i] = cv_of(&cells[i]);
  return out;
}

void poll_cancel(Thd* thd) {
  if (thd->intr_code == INTR_KILL) qv_raise(ERR_ABORT, err::ABORT);
}

void add_null_row(SubLkWksp* w, SRow* r) {
  if (w->null_num == w->null_cap) {
    int cap = w->null_cap ? w->null_cap * 2 : 8;
    auto** a = static_cast<SRow**>(mc_alloc(curr_mem(), sizeof(SRow*) * static_cast<size_t>(cap)));
    if (w->null_num) memcpy(a, w->nulls, sizeof(SRow*) * static_cast<size_t>(w->null_num));
    if (w->nulls) mc_free(w->nulls);
    w->nulls = a;
    w->null_cap = cap;
  }
  w->nulls[w->null_num++] = r;
}

SRow* build_row(QVVar* cells, int n) {
  int len;
  return make_srow(cells, n, len);
}

// A stored row of the cells; past the first 2000 its bytes count against
// max_hash_mem (1040 beyond it).
HashRow* store_row(SubLkWksp* w, QVVar* cells, int n, uint32_t h) {
  uint64_t d = count_vars_len(cells, n);
  int hl = srow_header_len(n, d > 255 ? 2 : 1);
  uint64_t len = static_cast<uint64_t>(hl) + d;
  if (len > SROW_MAX_LEN) qv_raise(ERR_ERROR, err::REC_LEN);
  uint64_t size = HASH_ROW_PREFIX + len;
  if (w->stored >= CTX_ROWS) {
    w->extra_bytes += size;
    if (w->extra_bytes > static_cast<uint64_t>(g_max_hash_mem) * 1024 * 1024) qv_raise(ERR_ERROR, err::SGA_MEM_FULL);
  }
  auto* r = static_cast<HashRow*>(mc_alloc(curr_mem(), size));
  build_srow(cells, n, srow_bytes(hrow_srow(r)), hl, static_cast<int>(d));
  hrow_set_hash(r, h);
  hrow_next(r) = nullptr;
  w->stored++;
  return r;
}

void build_table(SubLkWksp* w, HashRow* list) {
  w->slot_num = slots_for_rows(static_cast<uint32_t>(w->stored));
  w->slots = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * w->slot_num));
  for (HashRow* r = list; r;) {
    HashRow* nx = hrow_next(r);
    HashRow*& head = w->slots[slot_of(hrow_hash(r), w->slot_num)];
    hrow_next(r) = head;
    head = r;
    r = nx;
  }
}

// Preparation with a subquery: runs it once and keeps what the mode needs.
void prev_process(SubLk* s, SubLkWksp* w, char* ws) {
  Scan* q = s->subquery;
  Thd* thd = curr_thd();
  if (!w->sub_inited) {
    q->init(ws);
    w->sub_inited = 1;
  }
  StopGuard guard{q, ws};
  w->state = 0;
  w->null_num = 0;
  w->cached = nullptr;
  bool have = q->begin(ws);
  int rn = s->right_num;
  auto next = [&]() {
    if (!have) return false;
    poll_cancel(thd);
    return q->next(ws);
  };
  switch (s->mode) {
    case SLM_PLAIN:
      if (s->kind == SUBLK_EXISTS || s->kind == SUBLK_ONE_ROW || s->kind == SUBLK_NOT_EXISTS) {
        bool row = next();
        if (s->kind == SUBLK_ONE_ROW && row && next()) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
        w->state = (row == (s->kind != SUBLK_NOT_EXISTS)) ? 1 : -1;
        break;
      }
      [[fallthrough]];
    case SLM_ONE:
      if (next()) {
        Cells c(rn);
        c.compute(s->right, rn, ws);
        w->cached = build_row(c.data(), rn);
        if (next()) qv_raise(ERR_ERROR, s->mode == SLM_ONE ? err::SUBQRY_VALUES : err::SUBQRY_ROWS);
      }
      break;
    case SLM_MIN:
    case SLM_MAX:
    case SLM_ALL_EQ:
    case SLM_ANY_NE: {
      int n = s->left_num < rn ? s->left_num : rn;
      while (next()) {
        Cells c(rn);
        c.compute(s->right, rn, ws);
        if (c.any_null(rn)) {
          add_null_row(w, build_row(c.data(), rn));
          continue;
        }
        if (!w->cached) {
          w->cached = build_row(c.data(), rn);
          continue;
        }
        std::vector<Cv> nv = cvs_of(c.data(), rn);
        int cmp = 0;
        for (int i = 0; i < n && cmp == 0; i++) {
          Cv k = cv_of(w->cached, i);
          cmp = s->cmps[i](nv[i].p, nv[i].len, k.p, k.len);
        }
        if (cmp == 0) continue;
        if (s->mode == SLM_ALL_EQ || s->mode == SLM_ANY_NE) {
          w->state = s->mode == SLM_ALL_EQ ? -1 : 1;
          break;
        }
        if ((s->mode == SLM_MIN) == (cmp < 0)) {
          mc_free(w->cached);
          w->cached = build_row(c.data(), rn);
        }
      }
      break;
    }
    case SLM_HASH:
    case SLM_CORR_HASH: {
      int kn = s->key_num;
      HashRow* list = nullptr;
      w->stored = 0;
      w->extra_bytes = 0;
      while (next()) {
        Cells c(rn);
        c.compute(s->right, rn, ws);
        if (c.any_null(kn)) {
          add_null_row(w, build_row(c.data(), rn));
          continue;
        }
        HashRow* r = store_row(w, c.data(), rn, cmp_cells_hash(c.data(), kn, key_cmps_of(s)));
        hrow_next(r) = list;
        list = r;
      }
      build_table(w, list);
      break;
    }
    default:
      break;
  }
}

void check_prepared(SubLk* s, SubLkWksp* w, char* ws) {
  if (w->prepared) return;
  RowSlotsGuard keep(curr_thd());
  if (s->subquery) {
    prev_process(s, w, ws);
  } else {
    Cells c(s->right_num);
    c.compute(s->right, s->right_num, ws);
    w->null_num = 0;
    w->cached = build_row(c.data(), s->right_num);
  }
  w->prepared = 1;
}

// Hash probe of mode 6: the first stored row equal (1) or undecided (-1).
// Left values with a NULL are tested against every stored row: their hash
// says nothing about which chain holds the rows they would match.
int8_t math_hash(SubLk* s, SubLkWksp* w, const Cv* l, QVVar* lcells) {
  if (!w->slots || w->slot_num == 0) return 0;
  bool has_null = false;
  for (int i = 0; i < s->left_num; i++)
    if (!l[i].p) has_null = true;
  uint32_t from = 0, to = w->slot_num;
  if (!has_null) {
    from = slot_of(cmp_cells_hash(lcells, s->left_num, s->cmps), w->slot_num);
    to = from + 1;
  }
  for (uint32_t sl = from; sl < to; sl++) {
    for (HashRow* r = w->slots[sl]; r; r = hrow_next(r)) {
      int8_t a = test_row(s, ROP_EQ, l, hrow_srow(r));
      if (a != 0) return a;
    }
  }
  return 0;
}

// Cached evaluation of an uncorrelated node.
void eval_cached(SubLk* s, SubLkWksp* w, QVVar* r, char* ws) {
  switch (s->kind) {
    case SUBLK_EXISTS:
    case SUBLK_ONE_ROW:
      set_bool(r, w->state == 1 || (w->state == 0 && w->cached) ? 1 : 0);
      return;
    case SUBLK_NOT_EXISTS:
      set_bool(r, w->state == 1 || (w->state == 0 && !w->cached) ? 1 : 0);
      return;
    case SUBLK_ALL:
    case SUBLK_ANY: {
      Cells lc(s->left_num);
      lc.compute(s->left, s->left_num, ws);
      // Two distinct rows decide "= ALL" and "<> ANY" for every left value
      // but NULL, which compares UNKNOWN with each of them.
      if (w->state != 0) {
        set_bool(r, lc.any_null(s->left_num) ? EV_UNKNOWN : (w->state == 1 ? 1 : 0));
        return;
      }
      bool all = s->kind == SUBLK_ALL;
      int8_t decide = all ? 0 : 1;  // the answer that decides at once
      std::vector<Cv> l = cvs_of(lc.data(), s->left_num);
      int8_t res = all ? 1 : 0;
      if (w->slots) {
        int8_t a = math_hash(s, w, l.data(), lc.data());
        if (a == 1) {
          set_bool(r, all ? 0 : 1);
          return;
        }
        if (a < 0) res = EV_UNKNOWN;
      }
      for (int i = 0; i < w->null_num; i++) {
        int8_t a = test_row(s, s->op, l.data(), w->nulls[i]);
        if (a == decide) {
          set_bool(r, decide);
          return;
        }
        if (a < 0) res = EV_UNKNOWN;
      }
      if (w->cached) {
        int8_t a = test_row(s, s->op, l.data(), w->cached);
        if (a == decide) {
          set_bool(r, decide);
          return;
        }
        if (a < 0) res = EV_UNKNOWN;
      }
      set_bool(r, res);
      return;
    }
    case SUBLK_SINGLE_CMP:
    case SUBLK_ROW_CMP: {
      if (w->state != 0) {
        set_bool(r, w->state == 1 ? 1 : 0);
        return;
      }
      if (!w->cached) {
        set_bool(r, s->kind == SUBLK_SINGLE_CMP ? EV_FALSE : EV_UNKNOWN);
        return;
      }
      if (s->kind == SUBLK_ROW_CMP && s->left_num == 0) {
        drop_owned(r);
        r->data.ptr = w->cached;
        r->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(srow_len(w->cached));
        return;
      }
      Cells lc(s->left_num);
      lc.compute(s->left, s->left_num, ws);
      std::vector<Cv> l = cvs_of(lc.data(), s->left_num);
      set_bool(r, test_row(s, s->op, l.data(), w->cached));
      return;
    }
    case SUBLK_EXPR: {
      Cv v = w->cached ? cv_of(w->cached, s->col_map ? s->col_map[0] : 0) : Cv{nullptr, 0};
      if (v.p) set_view(r, v);
      else if (s->zero_if_empty) set_zero8(r);
      else set_null(r);
      return;
    }
    case SUBLK_UNIQUE:
      // Preparation raised 892 at a second row: at most one was found.
      set_bool(r, 1);
      return;
    default:
      return;
  }
}

// A value moved into the result cell with a copy of its own.
void take_value(QVVar* r, QVVar* v) {
  v = var_deref(v);
  if (!var_present(v)) {
    set_null(r);
    return;
  }
  if (v->len & VAR_OBJECT) {
    drop_owned(r);
    r->data.ptr = clone_obj(curr_mem(), static_cast<PlsObj*>(v->data.ptr));
    r->len = v->len & ~VAR_REF;
    r->cap |= CAP_OWNED;
    return;
  }
  uint32_t n = var_len(v);
  if (n <= VAR_INLINE_MAX) {
    set_view(r, Cv{var_bytes(v), static_cast<int>(n)});
    return;
  }
  drop_owned(r);
  r->len &= ~(VAR_REF | VAR_OBJECT);
  var_write(r, var_bytes(v), n);
}

// Per-row evaluation of a correlated node: the subquery from its begin.
void eval_per_row(SubLk* s, SubLkWksp* w, QVVar* r, char* ws) {
  if (s->kind > SUBLK_UNIQUE) return;
  Scan* q = s->subquery;
  Thd* thd = curr_thd();
  RowSlotsGuard keep(thd);
  if (!w->sub_inited) {
    q->init(ws);
    w->sub_inited = 1;
  }
  StopGuard guard{q, ws};
  bool have = q->begin(ws);
  auto next = [&]() {
    if (!have) return false;
    poll_cancel(thd);
    return q->next(ws);
  };
  int rn = s->right_num;
  switch (s->kind) {
    case SUBLK_EXISTS:
      set_bool(r, next() ? 1 : 0);
      return;
    case SUBLK_NOT_EXISTS:
      set_bool(r, next() ? 0 : 1);
      return;
    case SUBLK_ONE_ROW: {
      bool row = next();
      if (row && next()) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
      set_bool(r, row ? 1 : 0);
      return;
    }
    case SUBLK_UNIQUE: {
      bool two = next() && next();
      set_bool(r, two ? 0 : 1);
      return;
    }
    case SUBLK_ALL:
    case SUBLK_ANY:
    case SUBLK_SINGLE_CMP:
    case SUBLK_ROW_CMP: {
      Cells lc(s->left_num);
      lc.compute(s->left, s->left_num, ws);
      std::vector<Cv> l = cvs_of(lc.data(), s->left_num);
      auto test_current = [&]() {
        Cells rc(rn);
        rc.compute(s->right, rn, ws);
        std::vector<Cv> rv = cvs_of(rc.data(), rn);
        return compare_rule(s->op, s->cmps, l.data(), rv.data(), s->left_num);
      };
      if (s->kind == SUBLK_ALL || s->kind == SUBLK_ANY) {
        bool all = s->kind == SUBLK_ALL;
        int8_t res = all ? 1 : 0;
        while (next()) {
          int8_t a = test_current();
          if (a == (all ? 0 : 1)) {
            res = a;
            break;
          }
          if (a < 0) res = EV_UNKNOWN;
        }
        set_bool(r, res);
        return;
      }
      if (!next()) {
        set_bool(r, 0);
        return;
      }
      if (s->kind == SUBLK_ROW_CMP && s->left_num == 0) {
        Cells rc(rn);
        rc.compute(s->right, rn, ws);
        SRow* row = build_row(rc.data(), rn);
        if (next()) {
          mc_free(row);
          set_null(r);
          qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
        }
        // The previous outer row's row is read no more: one row is kept.
        if (w->cached) mc_free(w->cached);
        w->cached = row;
        drop_owned(r);
        r->data.ptr = row;
        r->len = VAR_PRESENT | VAR_OUTLINE | static_cast<uint32_t>(srow_len(row));
        return;
      }
      int8_t a = test_current();
      if (s->kind == SUBLK_SINGLE_CMP && next()) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
      set_bool(r, a);
      return;
    }
    case SUBLK_EXPR: {
      if (!next()) {
        guard.on = false;
        q->stop(ws);
        if (s->zero_if_empty) set_zero8(r);
        else set_null(r);
        return;
      }
      Cells v(1);
      compute_expr(s->right[0], v.data(), ws);
      if (next()) {
        set_null(r);
        qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
      }
      take_value(r, v.data());
      guard.on = false;
      q->stop(ws);
      if (!var_present(r) && s->zero_if_empty) set_zero8(r);
      return;
    }
    default:
      return;
  }
}

// Mode 7: candidates of the correlation values in the table of all rows.
int8_t do_sub_qry(SubLk* s, SubLkWksp* w, QVVar* cell, char* ws) {
  int8_t res = (s->kind == SUBLK_NOT_EXISTS || s->kind == SUBLK_ALL || s->kind == SUBLK_UNIQUE) ? 1 : 0;
  if (s->kind == SUBLK_EXPR) set_null(cell);
  int kn = s->key_num;
  Cells kc(kn);
  kc.compute(s->key_evals, kn, ws);
  // A NULL correlation value selects no row of the subquery.
  if (kc.any_null(kn)) return res;
  uint32_t h = cmp_cells_hash(kc.data(), kn, s->key_cmps);
  std::vector<Cv> k = cvs_of(kc.data(), kn);
  Cells lc(s->left_num);
  lc.compute(s->left, s->left_num, ws);
  std::vector<Cv> l = cvs_of(lc.data(), s->left_num);
  int count = 0;
  if (!w->slots) return res;
  for (HashRow* hr = w->slots[slot_of(h, w->slot_num)]; hr; hr = hrow_next(hr)) {
    if (hrow_hash(hr) != h) continue;
    SRow* row = hrow_srow(hr);
    bool eq = true;
    for (int i = 0; i < kn && eq; i++) {
      Cv c = cv_of(row, i);
      eq = c.p && s->key_cmps[i](k[i].p, k[i].len, c.p, c.len) == 0;
    }
    if (!eq) continue;
    w->cached = row;
    if (s->residual && !check_filter(s->residual, ws)) continue;
    switch (s->kind) {
      case SUBLK_EXISTS:
        return 1;
      case SUBLK_ONE_ROW:
        if (++count > 1) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
        res = 1;
        break;
      case SUBLK_NOT_EXISTS:
        return 0;
      case SUBLK_ALL:
      case SUBLK_ANY: {
        int8_t a = test_row(s, s->op, l.data(), row);
        if (a == (s->kind == SUBLK_ALL ? 0 : 1)) return a;
        if (a < 0) res = EV_UNKNOWN;
        break;
      }
      case SUBLK_SINGLE_CMP: {
        int8_t a = test_row(s, s->op, l.data(), row);
        if (a == 1) {
          if (++count > 1) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
          res = 1;
        } else if (a < 0 && res != 1) {
          res = EV_UNKNOWN;
        }
        break;
      }
      case SUBLK_ROW_CMP:
        if (++count > 1) qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
        res = test_row(s, s->op, l.data(), row);
        break;
      case SUBLK_EXPR:
        if (++count > 1) {
          set_null(cell);
          qv_raise(ERR_ERROR, err::SUBQRY_VALUES);
        }
        set_view(cell, cv_of(row, s->col_map ? s->col_map[0] : 0));
        res = 1;
        break;
      case SUBLK_UNIQUE:
        if (++count > 1) return 0;
        break;
      default:
        break;
    }
  }
  return res;
}

// Mode 8: whether the correlation values are remembered as TRUE.
bool filter_hash_test(SubLk* s, SubLkWksp* w, char* ws) {
  if (!w->memo) return false;
  int kn = s->key_num;
  Cells kc(kn);
  kc.compute(s->key_evals, kn, ws);
  uint32_t h = cmp_cells_hash(kc.data(), kn, s->key_cmps);
  HashRow* chain = w->memo[slot_of(h, MEMO_SLOTS)];
  if (kn == 0) return chain != nullptr;
  std::vector<Cv> k = cvs_of(kc.data(), kn);
  for (HashRow* hr = chain; hr; hr = hrow_next(hr)) {
    bool eq = true;
    for (int i = 0; i < kn && eq; i++) {
      Cv c = cv_of(hrow_srow(hr), i);
      eq = c.p && k[i].p && s->key_cmps[i](k[i].p, k[i].len, c.p, c.len) == 0;
    }
    if (eq) return true;
  }
  return false;
}

void filter_add_hash(SubLk* s, SubLkWksp* w, char* ws) {
  int kn = s->key_num;
  Cells kc(kn);
  kc.compute(s->key_evals, kn, ws);
  if (kc.any_null(kn)) return;
  if (!w->memo) w->memo = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * MEMO_SLOTS));
  uint32_t h = cmp_cells_hash(kc.data(), kn, s->key_cmps);
  int64_t keep = w->stored;
  w->stored = 0;  // memo rows never count against the work area
  HashRow* r = store_row(w, kc.data(), kn, h);
  w->stored = keep;
  HashRow*& head = w->memo[slot_of(h, MEMO_SLOTS)];
  hrow_next(r) = head;
  head = r;
}

}  // namespace

SubLk* make_sublink(MemCtx* ctx, int kind, int op, Eval** left, Eval** right, CmpFn* cmps, int left_num,
                    int right_num, Scan* subquery, bool correlated, int attr, int mode) {
  auto* s = static_cast<SubLk*>(mc_alloc0(ctx, sizeof(SubLk)));
  s->tag = EV_SUBLINK;
  s->kind = kind;
  s->op = op;
  s->left = left;
  s->right = right;
  s->cmps = cmps;
  s->left_num = left_num;
  s->right_num = right_num;
  s->subquery = subquery;
  s->correlated = correlated;
  s->attr_flag = attr > 65535;
  s->attr_low = static_cast<int8_t>(attr & 0xFF);
  s->mode = mode;
  s->key_num = mode == SLM_HASH ? left_num : 0;
  s->map_num = right_num;
  if (right_num > 0) {
    s->col_map = static_cast<int32_t*>(mc_alloc(ctx, sizeof(int32_t) * static_cast<size_t>(right_num)));
    for (int i = 0; i < right_num; i++) s->col_map[i] = i;
  }
  Thd* thd = curr_thd();
  s->wksp_off = thd->ws_counter;
  thd->ws_counter += SUBLK_WKSP_SIZE;
  return s;
}

void sublk_eval(SubLk* s, QVVar* r, char* ws) {
  SubLkWksp* w = wsp(s, ws);
  if (!s->correlated) {
    check_prepared(s, w, ws);
    eval_cached(s, w, r, ws);
    return;
  }
  if (s->mode == SLM_CORR_HASH) {
    check_prepared(s, w, ws);
    if (s->kind == SUBLK_EXPR) {
      do_sub_qry(s, w, r, ws);
      if (!var_present(r) && s->zero_if_empty) set_zero8(r);
      return;
    }
    set_bool(r, do_sub_qry(s, w, r, ws));
    return;
  }
  if (s->mode == SLM_MEMO) {
    if (filter_hash_test(s, w, ws)) {
      set_bool(r, 1);
      return;
    }
    eval_per_row(s, w, r, ws);
    // Only a TRUE outcome is remembered: UNKNOWN must be computed again.
    if (var_present(r) && static_cast<int8_t>(r->data.bytes[0]) == EV_TRUE) filter_add_hash(s, w, ws);
    return;
  }
  eval_per_row(s, w, r, ws);
}

void sublk_pause(SubLk* s, char* ws) {
  SubLkWksp* w = wsp(s, ws);
  if (w->slots) mc_free(w->slots);
  w->slots = nullptr;
  w->slot_num = 0;
  w->prepared = 0;
}

SRow* sublk_cached_row(const SubLk* s, char* ws) { return ws ? wsp(s, ws)->cached : nullptr; }
