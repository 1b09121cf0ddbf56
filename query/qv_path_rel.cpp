// Single-relation paths: TID, index and sequential scans of a table, wrapper
// paths of subqueries, explicit joins, set operations and WITH references,
// the scan cost model and the selectivity estimates from column statistics.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_method.h"
#include "catalog/cata_type.h"
#include "query/col_histogram.h"
#include "query/qv_expr_dup.h"
#include "query/qv_expr_traver.h"
#include "query/qv_ikey.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_oper.h"
#include "query/qv_parti_restrain.h"
#include "query/qv_label_scope.h"
#include "query/qv_path.h"
#include "query/qv_plan_util.h"
#include "query/qv_pretreat_where.h"
#include "server/dbc.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "parser/node.h"
#include "server/mem.h"
#include "server/stack_guard.h"
#include "server/thd.h"
#include "storage/btree.h"
#include "storage/btree_index.h"
#include "storage/remote_call.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "trans/table_rows.h"
#include "storage/lock_mode.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "types/decimal.h"
#include "types/ttype.h"

int32_t SSCAN_ONE_COST = 1;
int32_t ISCAN_INI_COST = 200;
int32_t ISCAN_ONE_COST = 10;
int32_t ISCAN_NEAR_COST = 2;
int32_t IOTSC_INI_COST = 200;
int32_t IOTSC_ONE_COST = 5;
int32_t HASH_ONE_COST = 2;
int32_t g_row_mem_cost = 3;

void release_path(Path* p) {
  if (!p) return;
  p->tag = 0;
  mc_free(p);
}

uint16_t attr_ref_id(ExprAttr* a) {
  if (a->ref_id == 0) {
    Thd* t = curr_thd();
    // The counter stops at its top instead of wrapping to the "none" id.
    if (t->col_ref_id < UINT16_MAX) ++t->col_ref_id;
    a->ref_id = t->col_ref_id;
  }
  return a->ref_id;
}

// Ids 1 to 127 have a bit in a used mask (id i is bit i of the mask's two
// words); others are never marked.
static bool used_test(const BitMask* m, uint16_t id) { return id >= 1 && id <= 127 && bm_test(*m, id); }
static void used_set(BitMask* m, uint16_t id) {
  if (id >= 1 && id <= 127) bm_set(*m, id);
}

static const Field* attr_field(Table* t, ExprAttr* a) {
  return a->col >= 0 && a->col < t->field_num ? &t->fields[a->col] : nullptr;
}

// ---- Selectivity.

double compute_range_select_rate(int32_t type_id, const QVVar* min, const QVVar* max, const QVVar* low,
                                 const QVVar* high) {
  double mn = 0, mx = 0, lo = 0, hi = 0;
  bool known = stat_value_double(type_id, min, &mn) && stat_value_double(type_id, max, &mx);
  if (known && low) known = stat_value_double(type_id, low, &lo);
  if (known && high) known = stat_value_double(type_id, high, &hi);
  if (!known) mn = mx = lo = hi = 0;
  if (mn >= mx) return 1;
  if (!low && !high) return 1;
  // A one-sided bound beyond the statistics covers nothing, never a
  // negative share.
  if (!low) return std::max(std::min(hi, mx) - mn, 0.0) / (mx - mn);
  if (!high) return std::max(mx - std::max(lo, mn), 0.0) / (mx - mn);
  if (mx <= lo || mn >= hi) return 0;
  return (std::min(hi, mx) - std::max(lo, mn)) / (mx - mn);
}

double compute_val_rate(Table* t, int col, const QVVar* low, const QVVar* high) {
  if (!t || col < 0 || col >= t->field_num) return 0.1;
  const Field& f = t->fields[col];
  if (!f.type || !f.histogram || histogram_is_prefix(f.type->type_id)) return 0.1;
  double lo = 0, hi = 0;
  if ((low && !stat_value_double(f.type->type_id, low, &lo)) || (high && !stat_value_double(f.type->type_id, high, &hi)))
    return 0.1;
  double r = histogram_range_share(f.histogram, low ? &lo : nullptr, high ? &hi : nullptr);
  return r < 0 ? 0.1 : r;
}

// The share of a range of column f: the sampled buckets when the column has
// them, else the place of the bounds between the column's min and max.
static double column_range_rate(Table* t, const Field* f, const QVVar* min, const QVVar* max, const QVVar* low,
                                const QVVar* high) {
  if (f->histogram && !histogram_is_prefix(f->type->type_id))
    return compute_val_rate(t, static_cast<int>(f - t->fields), low, high);
  return compute_range_select_rate(f->type->type_id, min, max, low, high);
}

double compute_like_select_rate(const void* histo, const QVVar* a, const QVVar* b) {
  a = var_deref(a);
  b = var_deref(b);
  const char* ta = static_cast<const char*>(var_bytes(a));
  const char* tb = static_cast<const char*>(var_bytes(b));
  uint32_t m = std::min(ta ? var_len(a) : 0, tb ? var_len(b) : 0);
  if (m == 0) return 1;
  if (ta[0] != tb[0] || ta[0] == '%' || tb[0] == '%') return 1;
  uint32_t p = 0;
  while (p < m && ta[p] == tb[p] && ta[p] != '%') ++p;
  if (!histo) return 0;
  int32_t k;
  memcpy(&k, histo, sizeof k);
  if (static_cast<int64_t>(p) >= k) return 0;
  double r;
  memcpy(&r, static_cast<const char*>(histo) + 8 + 8 * (p - 1), sizeof r);
  return r;
}

int8_t expr_can_pre_compute(Expr* e, void*, void*) {
  if (!e) return -1;
  // Routine calls and parameters need the expression plans and the bound
  // parameter values, which planning does not have yet: only constants and
  // operators over them pass.
  if (e->tag == T_ExprConst || e->tag == T_ExprOp) return -1;
  return 0;
}

bool expr_is_pre_computable(Expr* e) { return traver_check_expr(e, expr_can_pre_compute, nullptr, nullptr) != 0; }

// The smallest and largest value of a column: its statistics, else the
// boundary keys of a valid B-tree index led by the column, read from the
// index's tablets on this node (present only when every slot has them). Plan
// time reads a root-to-leaf path per boundary, no rows.
struct ColumnRange {
  QVVar min_cell{}, max_cell{};
  const QVVar* min = nullptr;
  const QVVar* max = nullptr;
  ColumnRange() = default;
  ColumnRange(const ColumnRange&) = delete;
  ColumnRange& operator=(const ColumnRange&) = delete;
  ~ColumnRange() {
    var_release(&min_cell);
    var_release(&max_cell);
  }
  bool known() const { return min && max; }
};

static int cmp_vars(CmpFn f, const QVVar* a, const QVVar* b);

// The first key of the entry at one end of the tablet into out (moved from
// the key cells, the rest released); false when that end holds no value.
static bool tablet_bound(uint32_t store, int n, bool high, QVVar* out) {
  std::vector<QVVar> keys(static_cast<size_t>(n));
  if (high) btlet_get_max_val(store, keys.data(), n);
  else btlet_get_min_val(store, keys.data(), n);
  bool got = var_present(var_deref(&keys[0]));
  if (got) {
    *out = keys[0];
    keys[0] = QVVar{};
  }
  for (QVVar& k : keys) var_release(&k);
  return got;
}

// The lists of an interval table's indexes grow under its access lock:
// held shared while plan time reads them.
struct IndexListAccess {
  uint64_t id = 0;
  explicit IndexListAccess(const Index* x) {
    if (x->table && x->table->need_access_lock && curr_thd()->curr_trans) {
      uint64_t want = obj_lock_id(LK_TAB_ACCESS, static_cast<uint32_t>(x->db_id), static_cast<uint32_t>(x->table_id));
      int got = glock(want, LOCK_S, -1);
      if (got == LOCK_GRANTED || got == LOCK_WAITED) id = want;
    }
  }
  IndexListAccess(const IndexListAccess&) = delete;
  IndexListAccess& operator=(const IndexListAccess&) = delete;
  ~IndexListAccess() {
    if (id) gunlock(id, LOCK_S);
  }
};

static bool index_bounds(Index* x, CmpFn cmp, ColumnRange& r) {
  IndexListAccess access(x);
  int slots = idx_slot_count(x);
  for (int slot = 0; slot < slots; slot++) {
    std::vector<Tablet> lets = pick_btlets(x, slot, 0);
    if (lets.empty()) continue;
    for (const Tablet& l : lets)
      if (l.node != my_node_id()) return false;
    QVVar lo{}, hi{};
    if (!tablet_bound(lets.front().store, x->field_num, false, &lo) ||
        !tablet_bound(lets.back().store, x->field_num, true, &hi)) {
      var_release(&lo);
      var_release(&hi);
      return false;
    }
    if (!r.min || cmp_vars(cmp, &lo, r.min) < 0) std::swap(r.min_cell, lo);
    if (!r.max || cmp_vars(cmp, &hi, r.max) > 0) std::swap(r.max_cell, hi);
    r.min = &r.min_cell;
    r.max = &r.max_cell;
    var_release(&lo);
    var_release(&hi);
  }
  return r.known();
}

static void column_range(Table* t, const Field* f, ColumnRange& r) {
  if (!f || !f->type) return;
  if (var_present(&f->min_val) && var_present(&f->max_val)) {
    r.min = &f->min_val;
    r.max = &f->max_val;
    return;
  }
  if (!f->type->compare || t->tab_kind != 0) return;
  int32_t col = static_cast<int32_t>(f - t->fields);
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (!x->valid || x->index_type != 0 || x->field_num <= 0 || !x->btlets || x->keys[0].func_eval ||
        x->keys[0].field_no != col)
      continue;
    // Only numbers, dates and times interpolate; other types keep the
    // fixed fractions.
    double d;
    if (index_bounds(x, f->type->compare, r) && stat_value_double(f->type->type_id, r.min, &d)) return;
    var_release(&r.min_cell);
    var_release(&r.max_cell);
    r.min = r.max = nullptr;
  }
}

// The comparison value of v for a column of type ty: a constant of the
// column's own type (a value of another type would be read with the wrong
// comparison). Values computed while planning come with the expression plans.
static const QVVar* cmp_value(Expr* v, const TType* ty) {
  if (!v || v->tag != T_ExprConst || !v->type || !ty || v->type->type_id != ty->type_id) return nullptr;
  const QVVar* c = var_deref(&static_cast<ExprConst*>(v)->value);
  return var_present(c) ? c : nullptr;
}

static int cmp_vars(CmpFn f, const QVVar* a, const QVVar* b) {
  return f(var_bytes(a), static_cast<int>(var_len(a)), var_bytes(b), static_cast<int>(var_len(b)));
}

static const char* mirror_op(const char* op) {
  if (strcmp(op, "<") == 0) return ">";
  if (strcmp(op, ">") == 0) return "<";
  if (strcmp(op, "<=") == 0) return ">=";
  if (strcmp(op, ">=") == 0) return "<=";
  return op;
}

// The rate r of a range, 1 / rows when r is 0; the column counted when r is
// below 0.001.
static double range_result(Table* t, double r, BitMask* used, uint16_t id) {
  if (r < 0.001) used_set(used, id);
  return r == 0 ? 1 / static_cast<double>(t->record_num) : r;
}

static double op_select_rate(Table* t, ExprOp* o, BitMask* used) {
  Expr* l = o->left;
  Expr* r = o->right;
  const char* op = o->opname ? o->opname : "";
  ExprAttr* col;
  Expr* v;
  if (l && l->tag == T_ExprAttr) {
    col = static_cast<ExprAttr*>(l);
    v = r;
  } else if (r && r->tag == T_ExprAttr) {
    col = static_cast<ExprAttr*>(r);
    v = l;
    op = mirror_op(op);
  } else {
    return 0.4;
  }
  uint16_t id = attr_ref_id(col);
  if (used_test(used, id)) return 1;
  const Field* f = attr_field(t, col);
  if (strcmp(op, "=") == 0) {
    used_set(used, id);
    if (v && (v->tag == T_ExprConst || v->tag == T_ExprParam)) return get_field_select_rate(t, col->col, nullptr);
    return 0.4;
  }
  if (strcasecmp(op, "LIKE") == 0) {
    if (!v || v->tag != T_ExprConst) return 0.1;
    const QVVar* pat = var_deref(&static_cast<ExprConst*>(v)->value);
    const char* text = static_cast<const char*>(var_bytes(pat));
    if (!text || var_len(pat) == 0 || text[0] == '%') return 0.1;
    if (!f || !f->type || !f->histogram || !histogram_is_prefix(f->type->type_id)) {
      used_set(used, id);
      return get_field_select_rate(t, col->col, nullptr);
    }
    return range_result(t, compute_like_select_rate(f->histogram, pat, pat), used, id);
  }
  bool less = strcmp(op, "<") == 0 || strcmp(op, "<=") == 0;
  bool more = strcmp(op, ">") == 0 || strcmp(op, ">=") == 0;
  if (!less && !more) return 0.4;
  const QVVar* val = f ? cmp_value(v, f->type) : nullptr;
  CmpFn cmp = f && f->type ? f->type->compare : nullptr;
  if (!val || !cmp) return 0.4;
  ColumnRange range;
  column_range(t, f, range);
  if (!range.known()) return 0.4;
  if (less) {
    if (cmp_vars(cmp, val, range.max) >= 0) return 1;
    if (cmp_vars(cmp, val, range.min) <= 0) {
      used_set(used, id);
      return get_field_select_rate(t, col->col, nullptr);
    }
    return range_result(t, column_range_rate(t, f, range.min, range.max, nullptr, val), used, id);
  }
  if (cmp_vars(cmp, val, range.min) <= 0) return 1;
  if (cmp_vars(cmp, val, range.max) >= 0) {
    used_set(used, id);
    return get_field_select_rate(t, col->col, nullptr);
  }
  return range_result(t, column_range_rate(t, f, range.min, range.max, val, nullptr), used, id);
}

static double between_select_rate(Table* t, ExprBetween* b, BitMask* used) {
  if (!b->arg || b->arg->tag != T_ExprAttr || !b->low || b->low->tag != T_ExprConst || !b->high ||
      b->high->tag != T_ExprConst)
    return 0.1;
  auto* col = static_cast<ExprAttr*>(b->arg);
  uint16_t id = attr_ref_id(col);
  if (used_test(used, id)) return 1;
  used_set(used, id);
  const Field* f = attr_field(t, col);
  if (!f || !f->type) return 0.1;
  const QVVar* lo = cmp_value(b->low, f->type);
  const QVVar* hi = cmp_value(b->high, f->type);
  if (!lo || !hi) return 0.1;
  ColumnRange range;
  column_range(t, f, range);
  if (!range.known()) return 0.1;
  double r = column_range_rate(t, f, range.min, range.max, lo, hi);
  return r == 0 ? 1 / static_cast<double>(t->record_num) : r;
}

double compute_select_rate(Table* t, Expr* e, BitMask* used) {
  check_stack();
  if (!e || !t || t->record_num == 0) return 1;
  switch (e->tag) {
    case T_ExprAnd: {
      auto* b = static_cast<ExprBool*>(e);
      double l = compute_select_rate(t, b->left, used);
      return l * compute_select_rate(t, b->right, used);
    }
    case T_ExprOr: {
      auto* b = static_cast<ExprBool*>(e);
      double l = compute_select_rate(t, b->left, used);
      return l + compute_select_rate(t, b->right, used);
    }
    case T_ExprBetween: return between_select_rate(t, static_cast<ExprBetween*>(e), used);
    case T_ExprOp: return op_select_rate(t, static_cast<ExprOp*>(e), used);
    default: return 0.6;
  }
}

// Fraction of the column's statistics range between the key bounds (either
// may be open); -1 when the bounds are no constants of the column's type or
// the statistics are missing.
static double bound_range_rate(Table* t, const Field* f, Expr* lo, Expr* hi) {
  if (!f || !f->type) return -1;
  const QVVar* l = lo ? cmp_value(lo, f->type) : nullptr;
  const QVVar* h = hi ? cmp_value(hi, f->type) : nullptr;
  if ((lo && !l) || (hi && !h)) return -1;
  ColumnRange range;
  column_range(t, f, range);
  if (!range.known()) return -1;
  return column_range_rate(t, f, range.min, range.max, l, h);
}

static double bkey_select_rate(const BKey* k) {
  if (k->n == 0 || !k->index) return 1;
  Table* t = k->index->table;
  if (!t) return 1;
  double r = 1;
  bool all_eq = true;
  for (int j = 0; j < k->n && j < k->k; j++) {
    const IdxKey& ik = k->index->keys[j];
    const Field* f = !ik.func_expr && ik.field_no >= 0 && ik.field_no < t->field_num ? &t->fields[ik.field_no] : nullptr;
    Expr* lo = k->lows[j];
    Expr* hi = k->highs[j];
    if (lo && lo == hi) {
      r *= f ? get_field_select_rate(t, ik.field_no, nullptr) : 0.1;
      continue;
    }
    all_eq = false;
    if (lo && hi) {
      if (lo->tag == T_ExprConst && hi->tag == T_ExprConst) {
        if (f && f->type && f->type->type_id == TYPE_CHAR) {
          double c = f->histogram ? compute_like_select_rate(f->histogram, var_deref(&static_cast<ExprConst*>(lo)->value),
                                                             var_deref(&static_cast<ExprConst*>(hi)->value))
                                  : 0.1;
          r *= c == 0 && t->record_num > 0 ? 1 / static_cast<double>(t->record_num) : c;
        } else {
          double c = bound_range_rate(t, f, lo, hi);
          r *= c < 0 ? 0.1 : c;
        }
      } else {
        r *= 0.1;
      }
    } else {
      double c = bound_range_rate(t, f, lo, hi);
      r *= c < 0 ? 0.2 : c;
    }
  }
  if (all_eq && k->n == k->index->field_num && (k->index->is_unique || k->index->is_primary))
    return t->record_num > 0 ? 1 / static_cast<double>(t->record_num) : 1;
  return r;
}

double compute_ikey_select_rate(void* key) {
  check_stack();
  if (!key) return 1;
  switch (*static_cast<NodeTag*>(key)) {
    case T_BKey: return bkey_select_rate(static_cast<BKey*>(key));
    case T_KeySet: {
      auto* s = static_cast<KeySet*>(key);
      if (s->op == 0) {
        double r = 0;
        for (List* c = s->list; c; c = lnext(c)) r += compute_ikey_select_rate(lfirst(c));
        return std::min(r, 1.0);
      }
      return compute_ikey_select_rate(s->left) + compute_ikey_select_rate(s->right);
    }
    default: return 1;
  }
}

int64_t count_visit_parti_rown(Table* t, List* restrains, List* subrestrains) {
  // Partition restraints come with partition pruning; without them every
  // partition is visited.
  (void)restrains;
  (void)subrestrains;
  return t->record_num;
}

// ---- Scans of a table.

template <class T>
static T* new_path(NodeTag tag) {
  return reinterpret_cast<T*>(newNode(static_cast<int>(sizeof(T)), tag));
}

static ScanPath* new_scan_path(RTable* rel) {
  auto* p = new_path<ScanPath>(T_ScanPath);
  p->rel = rel;
  p->rels = rel->rel_mask;
  p->filter = rel->filter;
  p->exports = rel->exports;
  return p;
}

ScanPath* path_seqscan(RTable* rel) {
  ScanPath* p = new_scan_path(rel);
  Table* t = rel->table;
  double rows = t ? static_cast<double>(t->record_num) : 0;
  double rate = rel->filter && t && t->record_num != 0 ? compute_select_rate(t, rel->filter, &p->used) : 1;
  p->rows = std::max(rate * rows, 1.0);
  if (t && t->PARTI_TYPE) {
    p->parti_restrains = pick_parti_restrains(rel, t, rel->filter);
    if (t->SUBPARTI_TYPE) p->subparti_restrains = pick_subparti_restrains(rel, t, rel->filter);
  }
  double f;
  if (t && t->tab_kind == 0 && (p->parti_restrains || p->subparti_restrains))
    f = static_cast<double>(count_visit_parti_rown(t, p->parti_restrains, p->subparti_restrains));
  else
    f = static_cast<double>(t ? t->record_num * SSCAN_ONE_COST : 0);
  p->startup = f / p->rows;
  p->run = f - f / p->rows;
  return p;
}

bool pick_tidscan_keys(Expr* e, List** keys) {
  check_stack();
  if (!e) return false;
  auto is_rowid = [](Expr* x) { return x && x->tag == T_ExprAttr && static_cast<ExprAttr*>(x)->col == -1; };
  // A constant a position can be read from: a ROWID or its text.
  auto is_key = [](Expr* x) {
    return x && x->tag == T_ExprConst && (!x->type || x->type->type_id == TYPE_CHAR || x->type->type_id == TYPE_ROWID);
  };
  switch (e->tag) {
    case T_ExprOp: {
      auto* o = static_cast<ExprOp*>(e);
      if (!o->opname || strcmp(o->opname, "=") != 0) return false;
      if (is_rowid(o->left) && is_key(o->right)) {
        *keys = lappend(*keys, o->right);
        return true;
      }
      if (is_rowid(o->right) && is_key(o->left)) {
        *keys = lappend(*keys, o->left);
        return true;
      }
      return false;
    }
    case T_ExprAnd: {
      auto* b = static_cast<ExprBool*>(e);
      // Keys of a failed left side are dropped before the right side is tried.
      List* left = nullptr;
      if (pick_tidscan_keys(b->left, &left)) {
        *keys = lconc(*keys, left);
        return true;
      }
      return pick_tidscan_keys(b->right, keys);
    }
    case T_ExprOr: {
      auto* b = static_cast<ExprBool*>(e);
      return pick_tidscan_keys(b->left, keys) && pick_tidscan_keys(b->right, keys);
    }
    case T_ExprIn: {
      auto* in = static_cast<ExprIn*>(e);
      if (in->is_not || !is_rowid(in->arg)) return false;
      for (List* c = in->items; c; c = lnext(c))
        if (!is_key(static_cast<Expr*>(lfirst(c)))) return false;
      for (List* c = in->items; c; c = lnext(c)) *keys = lappend(*keys, lfirst(c));
      return true;
    }
    default: return false;
  }
}

ScanPath* path_tidscan(Query*, RTable* rel) {
  List* keys = nullptr;
  // An index-organised table has no row positions: its own paths read it.
  if (rel->table && rel->table->tab_kind == 1) return nullptr;
  if (!pick_tidscan_keys(rel->filter, &keys) || !keys) return nullptr;
  ScanPath* p = new_scan_path(rel);
  p->tid_keys = keys;
  p->startup = 1;
  p->run = p->rows = length(keys);
  return p;
}

// The share of an index's entries whose row lies in none of the last few
// heap blocks the entries before it led to: near 0 when the rows are stored
// in key order, near 1 when each entry leads to another block. Sampled from
// the first and the last leaf of the index's first slot with tablets on
// this node; 1 when the sample is too small to tell.
static double heap_block_miss_share(Index* x) {
  constexpr int kRecent = 8, kMinSample = 32;
  IndexListAccess access(x);
  int slots = idx_slot_count(x);
  std::vector<Tablet> lets;
  for (int slot = 0; slot < slots && lets.empty(); slot++) lets = pick_btlets(x, slot, 0);
  if (lets.empty()) return 1;
  for (const Tablet& l : lets)
    if (l.node != my_node_id()) return 1;
  int entries = 0, misses = 0;
  std::vector<uint64_t> poss;
  for (bool high : {false, true}) {
    btlet_end_positions(high ? lets.back().store : lets.front().store, high, poss);
    uint64_t recent[kRecent];
    int held = 0, next = 0;
    for (uint64_t p : poss) {
      uint64_t blk = p >> 16;  // store and block of the row position
      entries++;
      if (std::find(recent, recent + held, blk) != recent + held) continue;
      misses++;
      recent[next] = blk;
      next = (next + 1) % kRecent;
      if (held < kRecent) held++;
    }
  }
  return entries < kMinSample ? 1 : static_cast<double>(misses) / entries;
}

ScanPath* make_btscan_path(Query*, RTable* rel, Index* index, List* keys) {
  if (!keys) return nullptr;
  void* key = lfirst(keys);
  if (lnext(keys)) {
    auto* s = reinterpret_cast<KeySet*>(newNode(static_cast<int>(sizeof(KeySet)), T_KeySet));
    s->list = keys;
    key = s;
  }
  if (!is_valid_iscan_key(key)) return nullptr;
  Table* t = rel->table;
  double n = std::max(static_cast<double>(static_cast<int64_t>(static_cast<double>(t->record_num) *
                                                               compute_ikey_select_rate(key))),
                      10.0);
  ScanPath* p = new_scan_path(rel);
  double rate = rel->filter && t->record_num != 0 ? compute_select_rate(t, rel->filter, &p->used) : 1;
  p->rows = std::max(static_cast<double>(t->record_num) * rate, 1.0);
  bool iot = t->tab_kind == 1;
  p->startup = iot ? IOTSC_INI_COST : ISCAN_INI_COST;
  p->run = (iot ? IOTSC_ONE_COST : ISCAN_ONE_COST) * n;
  // A range whose entries would lose to the full read at one heap block per
  // entry but win if their rows lie together: the index's order of the
  // rows decides, read from a sample of its leaves.
  double full = static_cast<double>(t->record_num) * SSCAN_ONE_COST;
  if (!iot && ISCAN_NEAR_COST < ISCAN_ONE_COST && p->startup + p->run >= full &&
      p->startup + ISCAN_NEAR_COST * n < full)
    p->run = (ISCAN_NEAR_COST + (ISCAN_ONE_COST - ISCAN_NEAR_COST) * heap_block_miss_share(index)) * n;
  p->scan_kind = SK_BTREE;
  p->index = index;
  p->keys = key;
  return p;
}

// A scan of the table's bitmap indexes over their key set (a BKey or a
// KeySet tree): positions are collected and combined before any row is
// read, so the cost does not follow the entries visited.
static ScanPath* make_bmpscan_path(RTable* rel, void* key) {
  if (!is_valid_iscan_key(key)) return nullptr;
  Table* t = rel->table;
  ScanPath* p = new_scan_path(rel);
  double rows = static_cast<double>(t->record_num);
  p->startup = 3.0 * ISCAN_INI_COST;
  p->run = ISCAN_ONE_COST * (rows / 200);
  p->rows = std::max(rows / 2000, 10.0);
  p->scan_kind = SK_BITMAP;
  p->keys = key;
  return p;
}

// The conjunct of the filter whose CONTAINS the full-text index answers,
// or null.
static Expr* ft_conjunct(Query* q, RTable* rel, Index* x, Expr* e) {
  check_stack();
  if (!e) return nullptr;
  if (e->tag == T_ExprAnd) {
    auto* b = static_cast<ExprBool*>(e);
    if (Expr* c = ft_conjunct(q, rel, x, b->left)) return c;
    return ft_conjunct(q, rel, x, b->right);
  }
  return pick_ftscan_patt(q, rel, x, e) ? e : nullptr;
}

// A scan of a full-text index over the CONTAINS it answers. The index
// holds the words of every version of a row that a transaction may still
// see (a change's new words from the change on, its old ones until its
// commit), so its rows are candidates: the CONTAINS stays in the scan's
// filter and is tested on the row as the reading transaction sees it (its
// text matched by words, as the index splits them).
static ScanPath* make_ftscan_path(Query* q, RTable* rel, Index* x) {
  Expr* c = ft_conjunct(q, rel, x, rel->filter);
  if (!c) return nullptr;
  FtKey* key = get_ftscan_ikeys(q, rel, x, c);
  if (!is_valid_iscan_key(key)) return nullptr;
  Table* t = rel->table;
  ScanPath* p = new_scan_path(rel);
  p->filter = rel->filter;
  double rows = static_cast<double>(t->record_num);
  p->startup = 2.0 * ISCAN_INI_COST;
  p->rows = std::max(rows / 1000, 1.0);
  p->run = ISCAN_ONE_COST * p->rows;
  p->scan_kind = SK_FULLTEXT;
  p->index = x;
  p->keys = key;
  return p;
}

// A scan of an R-tree index over the filter's spatial comparisons on its
// column: the index finds candidates by rectangle only, so the whole filter
// stays the scan's filter.
static ScanPath* make_rtscan_path(Query* q, RTable* rel, Index* x) {
  RKey* key = get_rtscan_key(q, rel, x, rel->filter);
  if (!key) return nullptr;
  Table* t = rel->table;
  ScanPath* p = new_scan_path(rel);
  p->filter = rel->filter;
  double rows = static_cast<double>(t->record_num);
  p->startup = 2.0 * ISCAN_INI_COST;
  p->rows = std::max(rows / 100, 1.0);
  p->run = ISCAN_ONE_COST * p->rows;
  p->scan_kind = SK_RTREE;
  p->index = x;
  p->keys = key;
  return p;
}

bool have_or_expr(Expr* e) {
  check_stack();
  if (!e) return false;
  if (e->tag == T_ExprOr) return true;
  if (e->tag != T_ExprAnd) return false;
  auto* b = static_cast<ExprBool*>(e);
  return have_or_expr(b->left) || have_or_expr(b->right);
}

ScanPath* path_idx_scan(Query* q, RTable* rel) {
  Table* t = rel->table;
  if (!rel->filter || !t) return nullptr;
  if (t->tab_kind == 1)
    return t->iot_index ? make_btscan_path(q, rel, t->iot_index, get_btscan_ikeys(q, rel, t->iot_index, rel->filter))
                        : nullptr;
  if (t->tab_kind != 0) return nullptr;
  ScanPath* best = nullptr;
  auto offer = [&](ScanPath* p) {
    if (!p) return;
    if (!best || path_total(p) < path_total(best)) {
      release_path(best);
      best = p;
    } else {
      release_path(p);
    }
  };
  List* bitmaps = nullptr;
  // CONTAINS on a full-text indexed column means its words as the index
  // splits them, which only the index answers: such a path is taken
  // whatever it costs.
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (x->valid && x->index_type == IDX_FULLTEXT)
      if (ScanPath* ft = make_ftscan_path(q, rel, x)) return ft;
  }
  for (List* c = t->indexes; c; c = lnext(c)) {
    auto* x = static_cast<Index*>(lfirst(c));
    if (!x->valid) continue;
    if (x->index_type == IDX_BITMAP) {
      bitmaps = lappend(bitmaps, x);
      continue;
    }
    if (x->index_type == IDX_RTREE) {
      offer(make_rtscan_path(q, rel, x));
      continue;
    }
    if (x->index_type != 0) continue;
    offer(make_btscan_path(q, rel, x, get_btscan_ikeys(q, rel, x, rel->filter)));
  }
  if (bitmaps) offer(make_bmpscan_path(rel, get_bmpscan_ikeys(q, rel, bitmaps, rel->filter)));
  if (!best && have_or_expr(rel->filter)) best = make_btree_union_path(q, rel);
  return best;
}

// ---- Label security.

// The session's label as the plan reads it: a call of MY_LABEL, evaluated
// when the plan runs, so that a kept plan (prepared, or cached in a routine
// and shared by the sessions of other users) always compares with the
// label of the session running it, also after a label change.
static Expr* session_label_expr() {
  auto* pname = new_qnode<ExprConst>(T_ExprConst);
  pname->type = get_type("CHAR");
  pname->typmod = -1;
  var_write(&pname->value, "*", 1);
  Method* m = get_method("MY_LABEL", lappend(nullptr, pname->type), false);
  if (!m) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  auto* f = new_qnode<ExprFunc>(T_ExprFunc);
  f->fname = const_cast<char*>(m->name);
  f->type = SysTypeI8;
  f->typmod = -1;
  f->nargs = 1;
  f->args = lappend(nullptr, pname);
  f->routine = m;
  return f;
}

// Every block reading a labelled table sees only the rows whose label the
// session's label dominates: aggregates and the row sources of UPDATE and
// DELETE included, whatever the read mode says about aggregates. The label
// condition is the filter's first conjunct and is kept first (the weighing
// of adjust_expr never moves it back, the split of the filter keeps the
// order): no condition of the statement is evaluated on a row the session
// may not read, so none of its errors (a division by zero at a hidden
// value) tells such a row is there.
static thread_local int all_labels_depth = 0;

AllLabelsRead::AllLabelsRead() { ++all_labels_depth; }
AllLabelsRead::~AllLabelsRead() { --all_labels_depth; }
bool all_labels_read() { return all_labels_depth > 0; }

static void label_filter(Query* q, RTable* rel) {
  Table* t = rel->table;
  if (!t || t->xls_pid == 0 || all_labels_read()) return;
  DBC* dbc = curr_thd()->dbc;
  int32_t mode = dbc ? dbc->label_mode : 0;
  for (int i = 0; i < t->field_num; ++i) {
    const Field& f = t->fields[i];
    if (f.label_pid == 0) continue;
    auto* a = new_qnode<ExprAttr>(T_ExprAttr);
    a->owner = q;
    a->rel = rel;
    a->col = i;
    a->col_name = const_cast<char*>(f.name);
    a->rel_name = rel->alias ? rel->alias : rel->name;
    a->type = SysTypeI8;
    a->typmod = -1;
    a->flags = EXPR_PLANNER_COL;
    q->attrs = lcons(a, q->attrs);
    Expr* cond = make_expr_op(mode >= 2 ? "^<=" : "@<=", a, session_label_expr(), nullptr);
    cond->flags |= EXPR_LABEL_COND;
    if (mode >= 2) q->targets = lappend(q->targets, a);
    rel->filter = make_and_expr(cond, rel->filter);
    if (!member(a, rel->exports)) rel->exports = lappend(rel->exports, a);
  }
}

// ---- One FROM entry.

static bool belongs_to(ExprAttr* a, Relation* rel) { return a->rel == rel; }

void push_down_export_exprs(Relation* rel, List* exports) {
  check_stack();
  for (List* c = exports; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!e || e->tag != T_ExprAttr || !belongs_to(static_cast<ExprAttr*>(e), rel)) continue;
    if (!member(e, rel->exports)) rel->exports = lappend(rel->exports, e);
  }
}

static Path* path_table(Query* q, RTable* rel, List* exports) {
  // The descriptor's row count dates from the table's loading: the costs
  // read the rows the table has now (committed, and this transaction's).
  if (rel->table && !rel->table->is_sys) table_row_count(rel->table, true);
  push_down_export_exprs(rel, exports);
  label_filter(q, rel);
  if (ScanPath* tid = path_tidscan(q, rel)) return tid;
  Table* t = rel->table;
  ScanPath* p = path_idx_scan(q, rel);
  if (!p) return path_seqscan(rel);
  if (p->scan_kind == SK_FULLTEXT) return p;
  // The rows of an index-organised table are its key index's leaves: a key
  // range reads a part of what the full read reads, in the same order (and
  // of a partitioned one, only the partitions the range reaches).
  if (t && t->tab_kind == 1) return p;
  if (t && t->PARTI_NUM > 1 && rel->filter) {
    ScanPath* s = path_seqscan(rel);
    if (path_total(s) < path_total(p)) {
      release_path(p);
      return s;
    }
    release_path(s);
    return p;
  }
  if (t && path_total(p) < static_cast<double>(t->record_num * SSCAN_ONE_COST)) return p;
  release_path(p);
  return path_seqscan(rel);
}

static Path* path_subqry(MemCtx* ctx, Query* q, RSubQry* rel, List* exports) {
  push_down_export_exprs(rel, exports);
  // The filter is evaluated above the subquery's own plan: its columns are
  // delivered too.
  traver_expr(rel->filter, pick_export_expr, q, &rel->exports);
  Query* sub = rel->query;
  Path* child = nullptr;
  if (sub && sub->setop) {
    if (sub->where) pretreat_where_clause(sub);
    child = path_setop(ctx, static_cast<RSetOp*>(sub->setop));
  }
  else if (sub) child = path_one_qry(ctx, sub);
  if (sub) sub->path = child;
  auto* p = new_path<SubQryPath>(T_SubQryPath);
  p->rel = rel;
  p->sub = child;
  if (child) {
    p->startup = child->startup;
    p->run = child->run;
    p->rows = child->rows;
  }
  p->rels = rel->rel_mask;
  p->filter = rel->filter;
  p->exports = rel->exports;
  return p;
}

static Path* path_subjoin(MemCtx* ctx, Query* q, RSubJoin* join, List* exports) {
  // First: a member replaced by its table changes the columns' sources.
  pretreat_join(q, join);
  List* cols = nullptr;
  List* refs = nullptr;
  List* local = nullptr;
  for (List* c = exports; c; c = lnext(c)) {
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!e || e->tag != T_ExprAttr || !static_cast<ExprAttr*>(e)->rel) continue;
    auto* a = static_cast<ExprAttr*>(e);
    Expr* src = nullptr;
    if (a->rel == join) {
      src = a->col >= 0 && a->col < join->ncols ? join->cols[a->col]->src : nullptr;
    } else if (rel_within_join(join, a->rel)) {
      // A member's column read from above the join (the ROWID and columns
      // an UPDATE or DELETE through a join view changes): the join delivers
      // it as one more output, read below by a reference of its own, so
      // that the one above is bound to the joined row and never to the
      // member's last scanned one.
      auto* own = static_cast<ExprAttr*>(dup_expr(curr_mem(), a));
      own->eval = nullptr;
      own->ref_id = 0;
      src = own;
    }
    if (!src) continue;
    cols = lappend(cols, src);
    refs = lappend(refs, a);
    traver_expr(src, pick_expr_fields, q, &local);
  }
  join->exports = cols;
  List* conds = expand_and_expr(join->join_cond);
  traver_expr(join->join_cond, pick_expr_fields, q, &local);
  traver_expr(join->filter, pick_expr_fields, q, &local);
  Path* left = path_one_rel(ctx, q, join->left, local);
  Path* right = path_one_rel(ctx, q, join->right, local);
  if (!left || !right) return nullptr;
  Path* j = path_join(ctx, q, left, right, conds, join->op_kind, cols, false);
  if (!j) return nullptr;
  j->filter = join->filter;
  auto* p = new_path<SubJoinPath>(T_SubJoinPath);
  p->join = j;
  p->rel = join;
  p->startup = j->startup;
  p->run = j->run;
  p->rows = j->rows;
  p->rels = j->rels;
  p->exports = refs;
  return p;
}

Path* path_one_rel(MemCtx* ctx, Query* q, Relation* rel, List* exports) {
  if (!rel) return nullptr;
  switch (rel->tag) {
    case T_RTable: return path_table(q, static_cast<RTable*>(rel), exports);
    case T_RSubQry: return path_subqry(ctx, q, static_cast<RSubQry*>(rel), exports);
    case T_RSubJoin: return path_subjoin(ctx, q, static_cast<RSubJoin*>(rel), exports);
    case T_RSetOp: {
      push_down_export_exprs(rel, exports);
      Path* p = path_setop(ctx, static_cast<RSetOp*>(rel));
      if (p) {
        p->filter = rel->filter;
        p->exports = rel->exports;
        p->rels = rel->rel_mask;
      }
      return p;
    }
    case T_RWithRef: {
      push_down_export_exprs(rel, exports);
      auto* w = static_cast<RWithRef*>(rel);
      auto* p = new_path<WithScanPath>(T_WithScanPath);
      p->rel = w;
      p->rels = rel->rel_mask;
      p->filter = rel->filter;
      p->exports = rel->exports;
      Query* wq = w->with_item ? w->with_item->query : nullptr;
      p->run = p->rows = wq && wq->path ? wq->path->rows : 0;
      return p;
    }
    default: return nullptr;
  }
}
