// Window function routines: partitions, frames and values over the sorted
// rows of one window group.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "catalog/cata_aggr.h"
#include "exec/eval_value.h"
#include "exec/store_scan.h"
#include "exec/window.h"
#include "query/eval_node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/row_image.h"
#include "types/conv_table.h"
#include "types/integer.h"
#include "types/numeric.h"
#include "types/real_types.h"
#include "types/ttype.h"

namespace {

// Columns from..to (inclusive) of both rows hold the same stored bytes.
bool same_cols(const SRow* a, const SRow* b, int from, int to) {
  for (int c = from; c <= to; c++) {
    bool na = srow_is_null(a, c), nb = srow_is_null(b, c);
    // Two NULLs count as equal here, so NULL keys share a partition and are peers of each other.
    if (na || nb) {
      if (na != nb) return false;
      continue;
    }
    int la, lb;
    uint8_t* pa = srow_col(const_cast<SRow*>(a), c, la);
    uint8_t* pb = srow_col(const_cast<SRow*>(b), c, lb);
    // The test is on stored bytes, not on the type's own comparison, so values that compare equal
    // but are stored differently count as different.
    if (la != lb || memcmp(pa, pb, static_cast<size_t>(la)) != 0) return false;
  }
  return true;
}

// One key of two rows: NULLs equal, one NULL placed by the null order, else
// the type comparison, negated for a descending key.
int cmp_key(const CmpItem* k, const SRow* a, const SRow* b) {
  bool na = srow_is_null(a, k->column), nb = srow_is_null(b, k->column);
  if (na || nb) {
    if (na && nb) return 0;
    // The null order is applied as it stands and is not negated for a descending key. With
    // nulls_first set, a NULL in a gives -1 and a NULL in b gives 1.
    return (na == (k->nulls_first != 0)) ? -1 : 1;
  }
  int la, lb;
  uint8_t* pa = srow_col(const_cast<SRow*>(a), k->column, la);
  uint8_t* pb = srow_col(const_cast<SRow*>(b), k->column, lb);
  int r = k->compare(pa, la, pb, lb);
  return k->direction > 0 ? r : -r;
}

int cmp_rows(const CmpItem* keys, int n, const SRow* a, const SRow* b) {
  const CmpItem* k = keys;
  for (int i = 0; i < n && k; i++, k = k->next) {
    int r = cmp_key(k, a, b);
    if (r) return r;
  }
  return 0;
}

// A row to sort with copies of its first keys of at most 8 bytes, so that
// most comparisons do not reach into the rows.
constexpr int kInlineKeys = 2;
// Both marks are negative so that they cannot be mistaken for a copied length, which runs from 0
// to 8.
constexpr int8_t kKeyNull = -1;
constexpr int8_t kKeyLong = -2;  // compared in the row
struct SortEnt {
  uint64_t key[kInlineKeys];
  int8_t len[kInlineKeys];
  uint32_t at;  // arrival position: equal keys keep it
  SRow* row;
};

// Leaves `at` to the caller. The key list must hold at least inl keys, since k is followed without
// a null test.
void fill_sort_ent(const CmpItem* k, int inl, SRow* row, SortEnt* e) {
  e->row = row;
  for (int j = 0; j < inl; j++, k = k->next) {
    e->key[j] = 0;
    if (srow_is_null(row, k->column)) {
      e->len[j] = kKeyNull;
      continue;
    }
    int len;
    uint8_t* p = srow_col(row, k->column, len);
    if (len > 8) {
      e->len[j] = kKeyLong;
      continue;
    }
    memcpy(&e->key[j], p, static_cast<size_t>(len));
    e->len[j] = static_cast<int8_t>(len);
  }
}

// cmp_key over the copied keys (the rows for a long one).
int cmp_sort_ents(const CmpItem* k, int inl, const SortEnt& a, const SortEnt& b) {
  for (int j = 0; j < inl; j++, k = k->next) {
    int la = a.len[j], lb = b.len[j], r;
    // The long mark is tested first because cmp_key reads both rows itself and so also handles a
    // NULL or a short key on the other side.
    if (la == kKeyLong || lb == kKeyLong) {
      r = cmp_key(k, a.row, b.row);
    } else if (la == kKeyNull || lb == kKeyNull) {
      // Neither side is long here, so equal marks mean that both are NULL and the next key
      // decides.
      if (la == lb) continue;
      r = (la == kKeyNull) == (k->nulls_first != 0) ? -1 : 1;
    } else {
      r = k->compare(&a.key[j], la, &b.key[j], lb);
      if (k->direction <= 0) r = -r;
    }
    if (r) return r;
  }
  return 0;
}

// The key list starts with the partition keys, so ordering key i lies parti_num + i steps in: with
// two partition keys, i = 0 gives the third. Null when the list is shorter.
const CmpItem* order_key(const WindGrp* g, int i) {
  const CmpItem* k = g->keys;
  for (int j = 0; j < g->parti_num + i && k; j++) k = k->next;
  return k;
}

// The comparison of a RANGE key with a bound value of another type.
CmpFn bound_cmp(TypeID key, TypeID bound, CmpFn own) {
  // The range test relies on the integer type ids lying together between TYPE_TINYINT and
  // TYPE_BIGINT.
  auto is_int = [](TypeID t) { return t >= TYPE_TINYINT && t <= TYPE_BIGINT; };
  auto is_real = [](TypeID t) { return t == TYPE_FLOAT || t == TYPE_DOUBLE; };
  if (key == bound) return own;
  if (is_int(key) && is_int(bound)) return w_int_cmp_int_op;
  if (is_int(key) && bound == TYPE_NUMERIC) return w_int_cmp_numeric_op;
  if (key == TYPE_NUMERIC && is_int(bound)) return w_numeric_cmp_int_op;
  if (key == TYPE_NUMERIC && is_real(bound)) return w_numeric_cmp_r_op;
  if (is_real(key) && is_int(bound)) return w_doule_cmp_int_op;
  if (is_real(key) && bound == TYPE_NUMERIC) return w_r_cmp_numeric_op;
  if (is_real(key) && is_real(bound)) return w_doule_cmp_float_op;
  if (is_int(key) && is_real(bound)) return w_int_cmp_doule_op;
  // A pair not listed above falls back to the key's own comparison, which then reads the bound's
  // bytes as its second operand.
  return own;
}

// The value of column c of a row: absent for NULL, up to 8 bytes copied,
// longer ones referenced in the row.
void take_col(QVVar* cell, const SRow* row, int c) {
  QVVar v{};
  cell_from_srow(&v, row, c);
  if (var_present(&v)) var_set_view(cell, var_bytes(&v), var_len(&v));
  else var_set_absent(cell);
}

void copy_value(QVVar* dst, const QVVar* src) {
  const QVVar* s = var_deref(src);
  if (!var_present(s)) var_set_absent(dst);
  else var_write(dst, var_bytes(s), var_len(s));
}

// Rows first..last of the partition holding a non-NULL key of column c,
// whose NULL rows lie together at its start or its end.
void non_null_span(WGrpWksp* gw, int c, int& nf, int& nl) {
  int f = gw->parti_first, l = gw->parti_last;
  // One look at the first row tells at which end the NULLs lie, which holds only because the
  // partition is sorted on c.
  bool null_first = srow_is_null(gw->rows[f], c);
  if (null_first) {
    int lo = f, hi = l + 1;  // first non-NULL row
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (srow_is_null(gw->rows[mid], c)) lo = mid + 1;
      else hi = mid;
    }
    // With rows 4..9 and NULLs in 4 and 5 this gives 6..9. When every key is NULL the search ends
    // at l + 1, so the span comes out empty (nf > nl).
    nf = lo;
    nl = l;
  } else {
    int lo = f, hi = l + 1;  // first NULL row
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (!srow_is_null(gw->rows[mid], c)) lo = mid + 1;
      else hi = mid;
    }
    nf = f;
    nl = lo - 1;
  }
}

// Compares the key of a row with a bound value.
int key_vs(CmpFn cmp, const SRow* row, int c, const QVVar* v) {
  // There is no NULL test here: callers probe only rows inside the span found by non_null_span.
  int len;
  uint8_t* p = srow_col(const_cast<SRow*>(row), c, len);
  const QVVar* b = var_deref(v);
  return cmp(p, len, var_bytes(b), static_cast<int>(var_len(b)));
}

const char* type_name(int id) {
  const TType* t = id > 0 && id < SYS_DTYPE_SLOTS ? sys_dtypes[id] : nullptr;
  return t && t->name ? t->name : "?";
}

// Releases its value when the scope ends, so early returns need no cleanup of their own.
struct Tmp {
  QVVar v{};
  ~Tmp() { var_release(&v); }
};

// One RANGE bound with an offset: the bound value of the current row.
void range_value(char* ws, Eval* e, const SRow* row, int c, QVVar* out) {
  QVVar key{};
  cell_from_srow(&key, row, c);
  compute_window_expr(e, &key, out, ws);
}

// Finds the frame by binary search over the sorted partition. s and e start as the whole
// partition, so an unbounded side needs no code; CURRENT ROW sides come from the peers and offset
// sides from a computed bound value.
void range_frame(char* ws, WindGrp* g, WGrpWksp* gw, WindFun* f, WFunWksp* fw, int32_t i) {
  int first = gw->parti_first, last = gw->parti_last;
  const SRow* cur = gw->rows[i];
  int s = first, e = last;
  // Peers of the current row on every order key.
  auto peers = [&](int& ps, int& pe) {
    // Two searches, the second starting where the first ended. With keys 10, 20, 20, 30 in rows
    // 0..3 and row 1 current, the first stops at 1 and the second at 3, giving peers 1..2.
    int lo = first, hi = last + 1;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (cmp_rows(order_key(g, 0), g->key_num - g->parti_num, gw->rows[mid], cur) < 0) lo = mid + 1;
      else hi = mid;
    }
    ps = lo;
    hi = last + 1;
    while (lo < hi) {
      int mid = lo + (hi - lo) / 2;
      if (cmp_rows(order_key(g, 0), g->key_num - g->parti_num, gw->rows[mid], cur) <= 0) lo = mid + 1;
      else hi = mid;
    }
    pe = lo - 1;
  };
  bool start_off = (f->frame & (WF_START_PRECEDING | WF_START_FOLLOWING)) != 0;
  bool end_off = (f->frame & (WF_END_PRECEDING | WF_END_FOLLOWING)) != 0;
  if (f->frame & WF_START_CURRENT || f->frame & WF_END_CURRENT) {
    int ps, pe;
    peers(ps, pe);
    if (f->frame & WF_START_CURRENT) s = ps;
    if (f->frame & WF_END_CURRENT) e = pe;
  }
  if (start_off || end_off) {
    // Offsets apply to the first ordering key alone; further ordering keys matter only for peers.
    const CmpItem* k = order_key(g, 0);
    int c = k->column;
    bool asc = k->direction > 0;
    int nf, nl;
    non_null_span(gw, c, nf, nl);
    if (srow_is_null(cur, c)) {
      // A NULL key frames the NULL rows.
      int zf = nf > first ? first : nl + 1;
      // With rows 0..5 and NULLs in 4 and 5, nf is 0 and nl is 3, so the NULL block is 4..5. A
      // side without an offset keeps the bound it already has.
      int zl = nf > first ? nf - 1 : last;
      if (start_off) s = zf;
      if (end_off) e = zl;
    } else {
      // For a descending key the two expressions trade places: the start reads end_expr and the
      // end reads start_expr. Whichever one a side with an offset reads must be set, as its type
      // is used below.
      Eval* se = asc ? f->start_expr : f->end_expr;
      Eval* ee = asc ? f->end_expr : f->start_expr;
      if (start_off) {
        Tmp v;
        range_value(ws, se, cur, c, &v.v);
        CmpFn cmp = bound_cmp(k->type_id, se->type, k->compare);
        // First non-NULL row whose key is at least (ascending) or at most
        // (descending) the value.
        int lo = nf, hi = nl + 1;
        // With ascending keys 1, 3, 5, 7 in rows 0..3 and a bound value of 3, the search stops at
        // row 1. If no key qualifies it ends at nl + 1, behind the non-NULL rows.
        while (lo < hi) {
          int mid = lo + (hi - lo) / 2;
          int r = key_vs(cmp, gw->rows[mid], c, &v.v);
          if (asc ? r < 0 : r > 0) lo = mid + 1;
          else hi = mid;
        }
        s = lo;
      }
      if (end_off) {
        Tmp v;
        range_value(ws, ee, cur, c, &v.v);
        CmpFn cmp = bound_cmp(k->type_id, ee->type, k->compare);
        // After an offset start the search begins at s, so when nothing qualifies e becomes s - 1,
        // an empty frame. A start without an offset does not narrow the search, which then covers
        // the whole non-NULL span.
        int lo = std::max(start_off ? s : nf, nf), hi = nl + 1;
        while (lo < hi) {
          int mid = lo + (hi - lo) / 2;
          int r = key_vs(cmp, gw->rows[mid], c, &v.v);
          // Equal keys move lo on, so the frame end takes in every row whose key equals the bound
          // value: with keys 1, 3, 5, 7 and a value of 5, lo stops at 3 and e is 2.
          if (asc ? r <= 0 : r >= 0) lo = mid + 1;
          else hi = mid;
        }
        e = lo - 1;
        if (e < nf) e = nf - 1;
      }
    }
  }
  fw->start = s;
  fw->end = e;
}

// The offset expression is evaluated again on each call, and def_compute_wind_range calls this for
// each row whose bound is an expression.
int32_t rows_bound(char* ws, Eval* e) {
  Tmp v;
  compute_expr(e, &v.v, ws);
  return get_rows_offset(e->type, &v.v);
}

}  // namespace

// Evaluates a bound expression recursively with the current row's ordering key put in place of its
// column references, so that "key - 5" needs no scan positioned on the row.
void compute_window_expr(Eval* e, const QVVar* key, QVVar* result, char* ws) {
  // The function calls itself for casts and operator arguments, so deep expressions are checked
  // against the stack first.
  check_stack();
  switch (e->tag) {
    case EV_SCAN_DATA:
    case EV_SIDE_DATA:
      copy_value(result, key);
      return;
    case EV_CAST: {
      auto* n = static_cast<CastNode*>(e);
      Tmp t;
      compute_window_expr(n->arg, key, &t.v, ws);
      if (!convert_data(&t.v, n->from, result, n->to, n->param))
        qv_raise(ERR_ERROR, err::TYPE_CONVER, type_name(n->from), type_name(n->to));
      return;
    }
    case EV_OPER: {
      auto* n = static_cast<OperNode*>(e);
      QVVar cells[3] = {};
      struct Release {
        QVVar* c;
        ~Release() {
          for (int i = 0; i < 3; i++) var_release(&c[i]);
        }
      } rel{cells};
      // Arguments end at the first null pointer; cells behind it stay zeroed but are still passed
      // to the operator.
      for (int i = 0; i < 3 && n->args[i]; i++) compute_window_expr(n->args[i], key, &cells[i], ws);
      // The second argument of an operator is taken as the frame offset: it must be present, and a
      // negative number is refused before the operator runs.
      if (n->args[1]) {
        const QVVar* off = var_deref(&cells[1]);
        if (!var_present(off)) qv_raise(ERR_ERROR, err::WINDOW_5259);
        TypeID t = n->args[1]->type;
        if (t >= TYPE_TINYINT && t <= TYPE_DOUBLE) {
          bool neg = false;
          const void* p = var_bytes(off);
          int len = static_cast<int>(var_len(off));
          if (t <= TYPE_BIGINT) {
            neg = int_of_width(p, len) < 0;
          } else if (t == TYPE_NUMERIC) {
            QVVar d{};
            if (convert_data(const_cast<QVVar*>(off), TYPE_NUMERIC, &d, TYPE_DOUBLE, -1)) {
              double x;
              memcpy(&x, var_bytes(&d), 8);
              neg = x < 0;
            }
            var_release(&d);
          } else if (len == 4) {
            // FLOAT and DOUBLE are told apart by the stored length, and memcpy avoids reading
            // through a pointer that may not be aligned.
            float x;
            memcpy(&x, p, 4);
            neg = x < 0;
          } else {
            double x;
            memcpy(&x, p, 8);
            neg = x < 0;
          }
          if (neg) qv_raise(ERR_ERROR, err::WINDOW_FRAME);
        }
      }
      n->fn(cells, result);
      return;
    }
    // Other node kinds are evaluated as ordinary expressions; the key is not handed down to them.
    default:
      compute_expr(e, result, ws);
  }
}

namespace {

constexpr uint32_t kArenaChunk = 1u << 20;

}  // namespace

// Builds a row image in the arena. Rows are never freed singly, only together by free_row_arena,
// so a returned pointer holds until then.
SRow* arena_row(RowArena* a, const QVVar* cells, int n) {
  uint64_t d = count_vars_len(cells, n);
  // Data longer than 255 bytes no longer fits one-byte offsets, so the header is sized for
  // two-byte ones.
  int h = srow_header_len(n, d > 255 ? 2 : 1);
  if (n > SROW_MAX_COLS || static_cast<uint64_t>(h) + d > SROW_MAX_LEN) qv_raise(ERR_ERROR, err::REC_LEN);
  uint32_t len = static_cast<uint32_t>(h + d);
  // Takes at least 4 bytes, rounded up to a multiple of 8 so that the next row starts aligned: a
  // length of 13 takes 16, a length of 2 takes 8.
  uint32_t take = (std::max(len, 4u) + 7) & ~7u;
  if (!a->chunk || a->used + take > a->cap) {
    // A row too large for a normal chunk gets one of its own size plus the 8 bytes for the link.
    // What was left of the previous chunk is not used again.
    uint32_t cap = std::max(kArenaChunk, take + 8);
    auto* c = static_cast<char*>(mc_alloc(curr_mem(), cap));
    // The first bytes of each chunk hold the pointer to the previous one, null in the first chunk.
    // Rows start at offset 8, behind the link and still aligned.
    memcpy(c, &a->chunk, sizeof(char*));
    a->chunk = c;
    a->used = 8;
    a->cap = cap;
  }
  auto* p = reinterpret_cast<uint8_t*>(a->chunk + a->used);
  a->used += take;
  // A row shorter than 4 bytes still occupies 4, so the bytes that the image does not fill are
  // zeroed first.
  if (len < 4) memset(p, 0, 4);
  build_srow(cells, n, p, h, static_cast<int>(d));
  return reinterpret_cast<SRow*>(p);
}

void free_row_arena(RowArena* a) {
  while (a->chunk) {
    char* prev;
    // The link lies inside the chunk, so it must be read before the chunk is freed.
    memcpy(&prev, a->chunk, sizeof(char*));
    mc_free(a->chunk);
    a->chunk = prev;
  }
  a->used = a->cap = 0;
}

// Extends the partition from `first` while the partition columns, stored as columns 1..parti_num,
// stay the same. The rows must already be sorted, or equal keys further on would be missed.
int32_t def_compute_parti_range(WindGrp* g, WGrpWksp* gw, int32_t first, int32_t row_num) {
  gw->parti_first = first;
  int32_t last = first;
  if (g->parti_num == 0) {
    last = row_num - 1;
  } else {
    while (last + 1 < row_num && same_cols(gw->rows[last + 1], gw->rows[first], 1, g->parti_num)) last++;
  }
  gw->parti_last = last;
  return last;
}

// Sets the frame of row i and tells whether it differs from the frame fw held before, so the
// bounds of the last call must still be in fw.
bool def_compute_wind_range(char* ws, WindGrp* g, WGrpWksp* gw, WindFun* f, WFunWksp* fw, int32_t i) {
  int32_t ps = fw->start, pe = fw->end;
  int32_t first = gw->parti_first, last = gw->parti_last;
  // Bounds are kept in 64 bits because a row number plus a large offset could overflow 32.
  int64_t s = first, e = last;
  bool has_order = g->key_num > g->parti_num;
  if ((f->frame & WF_RANGE) == 0) {
    if (f->start_off == -WIND_UNBOUNDED) {
      s = first;
    } else if (f->start_off != 0) {
      s = static_cast<int64_t>(i) - f->start_off;
    } else if (!f->start_expr) {
      s = i;
    } else {
      int32_t k = rows_bound(ws, f->start_expr);
      s = (f->frame & WF_START_FOLLOWING) ? static_cast<int64_t>(i) + k : static_cast<int64_t>(i) - k;
    }
    if (s < first) s = first;
    if (f->end_off == WIND_UNBOUNDED) {
      e = last;
    } else if (f->end_off != 0) {
      // The end offset is added to the row: 3 at row 10 gives 13, before the cut to the partition.
      e = static_cast<int64_t>(i) + f->end_off;
    } else if (!f->end_expr) {
      e = i;
    } else {
      int32_t k = rows_bound(ws, f->end_expr);
      e = (f->frame & WF_END_PRECEDING) ? static_cast<int64_t>(i) - k : static_cast<int64_t>(i) + k;
    }
    if (e > last) e = last;
    // The start was only raised to `first` and the end only lowered to `last`, so a frame wholly
    // outside still shows here. In a partition 0..9, row 8 with 3 to 5 FOLLOWING gives s = 11 and
    // e = 9, which becomes the empty 9..8.
    if (s > last || e < first || s > e) {
      s = i + 1;  // empty
      e = i;
    }
    fw->start = static_cast<int32_t>(s);
    fw->end = static_cast<int32_t>(e);
  } else if (has_order) {
    range_frame(ws, g, gw, f, fw, i);
  } else {
    fw->start = first;
    fw->end = last;
  }
  // Takes in the rows that tie with the frame's last row: with ordering keys 5, 7, 7 in rows 0..2,
  // an end of 1 becomes 2. The ordering keys must be stored as columns parti_num + 1..key_num.
  if (f->kind == WK_AGGR && f->peers && has_order && fw->end >= fw->start) {
    while (fw->end < last && same_cols(gw->rows[fw->end + 1], gw->rows[fw->end], g->parti_num + 1, g->key_num))
      fw->end++;
  }
  // The first row of a partition reports a change whatever its bounds, since the previous ones
  // belong to other rows.
  if (i == first) return true;
  return fw->start != ps || fw->end != pe;
}

// Computes one function's value for row i. The ranking kinds carry a running value from row to
// row, so rows must be passed in order; the other kinds work from positions or from the frame
// already set in fw.
void def_compute_wind_value(char* ws, WindGrp* g, WGrpWksp* gw, WindFun* f, WFunWksp* fw, int32_t i,
                            QVVar* result) {
  (void)ws;
  int32_t first = gw->parti_first, last = gw->parti_last;
  switch (f->kind) {
    case WK_ROW_NUMBER:
      // The numbering restarts only once has_run is cleared, as reset_window_workspace does; the
      // start of a partition is not tested here.
      fw->run_val = fw->has_run ? fw->run_val + 1 : 1;
      fw->has_run = 1;
      var_set(result, fw->run_val);
      return;
    case WK_RANK:
    case WK_DENSE_RANK: {
      if (i == first || !fw->has_run) {
        fw->run_val = 1;
      } else if (!same_cols(gw->rows[i], gw->rows[i - 1], g->parti_num + 1, g->key_num)) {
        // With ordering keys 5, 5, 8 in a partition starting at row 4, row 6 gets rank 6 - 4 + 1 =
        // 3 and dense rank 2.
        fw->run_val = f->kind == WK_RANK ? i - first + 1 : fw->run_val + 1;
      }
      fw->has_run = 1;
      var_set(result, fw->run_val);
      return;
    }
    case WK_NTILE: {
      int64_t size = last - first + 1, b = f->buckets > 0 ? f->buckets : 1;
      int64_t q = size / b, r = size - q * b, pos = i - first;  // 0-based
      // The first r buckets take one row more. Ten rows in 4 buckets give q = 2, r = 2 and big =
      // 6: position 5 falls in bucket 2, position 6 in bucket 3. With fewer rows than buckets q is
      // 0, but big then equals size, so the division by q is not reached.
      int64_t big = r * (q + 1);
      int32_t bucket = static_cast<int32_t>(pos < big ? pos / (q + 1) + 1 : r + (pos - big) / q + 1);
      var_set(result, bucket);
      return;
    }
    case WK_LEAD:
    case WK_LAG: {
      int64_t at = f->kind == WK_LEAD ? static_cast<int64_t>(i) + f->lag_off : static_cast<int64_t>(i) - f->lag_off;
      // A target row outside the partition gives the default value, or NULL when there is none.
      if (at >= first && at <= last) {
        take_col(result, gw->rows[static_cast<int32_t>(at)], f->arg_col);
      } else if (var_present(&f->lag_default)) {
        var_set_view(result, var_bytes(&f->lag_default), var_len(&f->lag_default));
      } else {
        var_set_absent(result);
      }
      return;
    }
    case WK_FIRST_VALUE:
    case WK_LAST_VALUE:
      if (fw->end < fw->start) var_set_absent(result);
      else take_col(result, gw->rows[f->kind == WK_FIRST_VALUE ? fw->start : fw->end], f->arg_col);
      return;
    default:
      break;
  }
  // Aggregates: a growing frame adds its new rows to the state; any other
  // change starts again. The state is finished on a copy so that it can grow
  // further (not for DISTINCT and packed states, which start again).
  if (!fw->changed) {
    copy_value(result, &fw->cached);
    return;
  }
  Aggre* a = fw->aggr;
  AggrSlot* slot = fw->slot;
  bool grow = !f->distinct && !a->to_var;
  QVVar arg{};
  int32_t from = fw->start;
  // With rows 0..4 in the state and a new frame of 0..6, only rows 5 and 6 are fed. The reset
  // marks -1 and -3 fail the second test, so a fresh state is never taken for an accumulated one.
  if (grow && fw->acc_start == fw->start && fw->acc_end >= fw->acc_start - 1 && fw->end >= fw->acc_end) {
    from = fw->acc_end + 1;
  } else {
    reset_aggr_slot(slot, a);
  }
  for (int32_t r = from; r <= fw->end; r++) {
    // A frame may span very many rows, so a kill request is looked for at every 1024th row
    // position.
    if ((r & 1023) == 0 && curr_thd()->intr_code == store_scan::INTR_KILL) qv_raise(ERR_ABORT, err::ABORT);
    cell_from_srow(&arg, gw->rows[r], f->arg_col);
    feed_aggr_slot(slot, a, &arg);
  }
  if (grow) {
    fw->acc_start = fw->start;
    // An empty frame is recorded as ending just before its start, which lets a later frame with
    // the same start grow from it.
    fw->acc_end = std::max(fw->end, fw->start - 1);
    AggrSlot copy = *slot;
    // The copy is memberwise and would share the slot's dsort pointer, so it is cleared before the
    // copy is finished.
    copy.dsort = nullptr;
    finish_aggr_slot(&copy, a);
    a->result(copy.state, result);
  } else {
    // The slot itself is finished here and cannot take more rows, so these marks make the next
    // change start again.
    fw->acc_start = -1;
    fw->acc_end = -3;
    finish_aggr_slot(slot, a);
    a->result(slot->state, result);
  }
  copy_value(&fw->cached, result);
}

// Overwrites the workspaces without releasing anything, so they must hold no slots or cached
// values yet.
void init_window_workspace(WindGrp* g, WGrpWksp*, WFunWksp* fws) {
  for (int j = 0; j < g->fun_num; j++) {
    WindFun* f = &g->funs[j];
    WFunWksp* fw = &fws[j];
    memset(static_cast<void*>(fw), 0, sizeof(WFunWksp));
    fw->start = fw->end = -1;
    fw->acc_start = -1;
    fw->acc_end = -3;
    if (f->kind == WK_AGGR) {
      fw->aggr = get_aggregate(f->aggr_no);
      bool d = f->distinct != 0;
      // arg_col counts row columns from 1, while exprs counts from 0.
      fw->slot = new_aggr_slots(1, &g->exprs[f->arg_col - 1], &d);
      reset_aggr_slot(fw->slot, fw->aggr);
    }
  }
}

// Makes the state ready to run again while keeping the allocated slots. Clearing has_run restarts
// ROW_NUMBER and the ranks.
void reset_window_workspace(WindGrp* g, WGrpWksp*, WFunWksp* fws) {
  for (int j = 0; j < g->fun_num; j++) {
    WFunWksp* fw = &fws[j];
    fw->has_run = 0;
    fw->run_val = 0;
    fw->start = fw->end = -1;
    fw->acc_start = -1;
    fw->acc_end = -3;
    if (fw->slot) reset_aggr_slot(fw->slot, fw->aggr);
  }
}

void clear_window_workspace(WindGrp* g, WGrpWksp* gw, WFunWksp* fws) {
  for (int j = 0; j < g->fun_num; j++) {
    free_aggr_slots(fws[j].slot, 1);
    // Nulled because reset_window_workspace takes a non-null slot as one it can reset.
    fws[j].slot = nullptr;
    var_release(&fws[j].cached);
  }
  gw->rows.clear();
  free_row_arena(&gw->rows_mem);
}

void init_more_group_result_set(WindGrp*, WGrpWksp* gws, int32_t grp_num, int32_t row_num) {
  // With a single group no result entries are added. Otherwise each group gets one null entry per
  // row, appended to whatever its list already holds.
  if (grp_num < 2) return;
  for (int k = 0; k < grp_num; k++)
    for (int r = 0; r < row_num; r++) gws[k].results.add(nullptr);
}

void sort_window_groups(WindGrp* grps, WGrpWksp* gws, int32_t grp_num, int32_t row_num) {
  for (int k = 0; k < grp_num; k++) {
    WindGrp* g = &grps[k];
    WGrpWksp* gw = &gws[k];
    // Without keys the whole input is one partition in arrival order, so its range is set here and
    // nothing is sorted.
    if (g->key_num == 0) {
      gw->parti_first = 0;
      gw->parti_last = row_num - 1;
      continue;
    }
    if (gw->rows.count > 1) {
      std::vector<SortEnt> v(static_cast<size_t>(gw->rows.count));
      int inl = std::min(g->key_num, kInlineKeys);
      for (int r = 0; r < gw->rows.count; r++) {
        fill_sort_ent(g->keys, inl, gw->rows[r], &v[static_cast<size_t>(r)]);
        v[static_cast<size_t>(r)].at = static_cast<uint32_t>(r);
      }
      // Steps past the copied keys. The remaining ones are compared in the rows, and only when the
      // copied ones tie.
      const CmpItem* rest = g->keys;
      for (int j = 0; j < inl && rest; j++) rest = rest->next;
      int rest_num = g->key_num - inl;
      std::sort(v.begin(), v.end(), [&](const SortEnt& a, const SortEnt& b) {
        int r = cmp_sort_ents(g->keys, inl, a, b);
        if (!r && rest_num > 0) r = cmp_rows(rest, rest_num, a.row, b.row);
        // std::sort does not keep the order of equal elements, so the arrival position breaks ties
        // and makes the result repeatable.
        return r ? r < 0 : a.at < b.at;
      });
      for (int r = 0; r < gw->rows.count; r++) gw->rows[r] = v[static_cast<size_t>(r)].row;
    }
    // No partition is chosen yet; def_compute_parti_range sets the range once the rows are sorted.
    gw->parti_first = gw->parti_last = -1;
  }
}
