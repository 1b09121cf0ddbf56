// The operator registry.
#include "catalog/cata_operator.h"

#include <pthread.h>

#include <cstdio>
#include <vector>

#include "catalog/blade_lock.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_type.h"
#include "catalog/quick_sort.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "types/boolean.h"
#include "types/char_type.h"
#include "types/conv_table.h"
#include "types/geometry.h"
#include "types/guid.h"
#include "types/int_types.h"
#include "types/integer.h"
#include "types/interval_ops.h"
#include "types/lob.h"
#include "types/numeric.h"
#include "types/real_types.h"
#include "types/rowid.h"
#include "types/rowversion.h"
#include "types/temporal.h"
#include "types/ttype.h"

// Builds and searches the table that maps a symbol and two operand types to an Operator entry. At
// start-up init_buildin_ops gathers the type modules' entries, resolves their type names, sorts
// them by symbol and numbers them; it must run before look-ups. A look-up by symbol and types
// tries the cache, then the built-in table, then the plug-in list, and caches what it finds. Both
// searches score the two operands, 100 for the same type descriptor and a conversion score
// otherwise, and keep the highest sum. The plug-in list can grow later, so the searches of it hold
// blade_lock.
pthread_rwlock_t blade_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

namespace {

// Entry number n sits at index n - 1. The pointers lead to the type modules' own entries, not to
// copies.
Operator** buildin_ops;
int op_count;

// Kept in registration order, not sorted, so a search scans from the start.
Operator** blade_operators;
int blade_op_num;

char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

void add_range(std::vector<Operator*>& v, Operator* ops, int from, int to) {
  for (int i = from; i < to; ++i) v.push_back(&ops[i]);
}

// The members of the interval entry table in their registry order (DAY,
// DAY TO HOUR, DAY TO MINUTE, DAY TO SECOND, HOUR, HOUR TO MINUTE, HOUR TO
// SECOND, MINUTE, MONTH, MINUTE TO SECOND, SECOND, YEAR, YEAR TO MONTH), as
// positions in the table's own member order (YEAR, YEAR TO MONTH, MONTH, DAY,
// DAY TO HOUR, HOUR, DAY TO MINUTE, HOUR TO MINUTE, MINUTE, DAY TO SECOND,
// HOUR TO SECOND, MINUTE TO SECOND, SECOND).
constexpr int kIntervalOrder[13] = {3, 4, 6, 9, 5, 7, 10, 8, 2, 11, 12, 0, 1};
constexpr int kPerInterval = 13;
constexpr int kTemporalCmps = 6;

// The order of these calls is the sort's input. The sort compares symbols only, so where entries
// with the same symbol end up, and with that their numbers, can change when a line moves.
std::vector<Operator*> gather() {
  std::vector<Operator*> v;
  add_range(v, bool_ops, 0, bool_op_count);
  add_range(v, tinyint_ops, 0, tinyint_op_count);
  add_range(v, smallint_ops, 0, smallint_op_count);
  add_range(v, int_ops, 0, int_op_count);
  add_range(v, bigint_ops, 0, bigint_op_count);
  add_range(v, num_ops, 0, num_op_count);
  add_range(v, float_ops, 0, float_op_count);
  add_range(v, double_ops, 0, double_op_count);
  add_range(v, char_ops, 0, char_op_count);
  add_range(v, clob_ops, 0, clob_op_count);
  add_range(v, blob_ops, 0, blob_op_count);
  // The date entries go in as two runs: those from index 6 on here, the first six after the time
  // entries.
  add_range(v, date_ops, kTemporalCmps, date_op_count);
  add_range(v, time_ops, 0, time_op_count);
  add_range(v, timez_ops, 0, timez_op_count);
  add_range(v, date_ops, 0, kTemporalCmps);
  add_range(v, datetime_ops, 0, datetime_op_count);
  add_range(v, datetimez_ops, 0, datetimez_op_count);
  add_range(v, guid_ops, 0, guid_op_count);
  // Each interval type owns 13 consecutive entries: m = 3 adds indexes 39 to 51.
  for (int m : kIntervalOrder) add_range(v, interval_ops, m * kPerInterval, (m + 1) * kPerInterval);
  add_range(v, rowver_ops, 0, rowver_op_count);
  add_range(v, rowid_ops, 0, rowid_op_count);
  add_range(v, geom_ops, 0, geom_op_count);
  return v;
}

const char* nz(const char* s) { return s ? s : ""; }

// A null or empty name stands for a missing operand and gives null without a type look-up.
TType* resolve(const char* name) { return name && *name ? get_sys_type(name) : nullptr; }

int conv_score(const TType* want, const TType* have) {
  if (!want || !have) return 0;
  return get_conver_core(want, have);
}

// 100 for the very descriptor (both null for a missing left operand), else
// the conversion score; <= 0: the entry does not qualify.
int part_score(const TType* want, const TType* have) {
  if (want == have) return 100;
  return conv_score(want, have);
}

}  // namespace

int op_sym_cmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    auto ca = static_cast<unsigned char>(up(*a));
    auto cb = static_cast<unsigned char>(up(*b));
    // The terminator takes part as byte 0, which puts a prefix first: "<" against "<=" compares 0
    // with '=' and gives -1.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}

void QuickSort(Operator** table, int lo, int hi, int& k) {
  quick_sort(table, lo, hi, k, [](const Operator* a, const Operator* b) { return op_sym_cmp(a->name, b->name); });
}

void init_buildin_ops() {
  std::vector<Operator*> v = gather();
  op_count = static_cast<int>(v.size());
  buildin_ops = static_cast<Operator**>(mc_alloc(cata_mem, sizeof(Operator*) * v.size()));
  for (int i = 0; i < op_count; ++i) {
    Operator* o = buildin_ops[i] = v[static_cast<size_t>(i)];
    const char *l = nz(o->left_name), *r = nz(o->right_name), *res = nz(o->result_name);
    o->left = resolve(l);
    o->right = resolve(r);
    o->result = resolve(res);
    if (*l && !o->left) printf("operator: [%s] %s %s => %s error.\r\n", l, o->name, r, res);
    if (*r && !o->right) printf("operator: %s %s [%s] => %s error.\r\n", l, o->name, r, res);
    if (*res && !o->result) printf("operator: %s %s %s => [%s] error.\r\n", l, o->name, r, res);
  }
  // The sort changes k as it goes, so it has to start from 2 here for the same input to give the
  // same order.
  int k = 2;
  if (op_count > 1) QuickSort(buildin_ops, 0, op_count - 1, k);
  // Numbering has to follow the sort, since get_operator(n) indexes the sorted table directly.
  for (int i = 0; i < op_count; ++i) buildin_ops[i]->number = i + 1;
}

int buildin_op_count() { return op_count; }

Operator* get_operator(int n) {
  // Numbers come from other nodes: one outside the table is refused rather
  // than read past it.
  if (n < 1 || n > op_count) qv_raise(ERR_ERROR, err::BAD_PARAM);
  return buildin_ops[n - 1];
}

Operator* find_buildin_operator(const char* symbol, TType* left, TType* right, int* score) {
  if (score) *score = 0;
  if (!symbol || op_count == 0) return nullptr;
  // Finds a starting point by halving, with "sorts before the symbol" as the test. The loop below
  // still skips smaller entries, so it does not rely on landing exactly on the first match.
  int lo = bisect_start(buildin_ops, op_count, [&](const Operator* e) { return op_sym_cmp(e->name, symbol) < 0; });
  Operator* best = nullptr;
  int best_score = 0;
  for (int i = lo; i < op_count; ++i) {
    Operator* o = buildin_ops[i];
    int c = op_sym_cmp(o->name, symbol);
    if (c < 0) continue;
    if (c > 0) break;
    int ls = part_score(left, o->left);
    if (ls <= 0) continue;
    int rs = part_score(right, o->right);
    if (rs <= 0) continue;
    // Strictly greater, so on a tie the entry earlier in the table wins. Two identical types score
    // 200; one identical and one converting at 40 score 140.
    if (ls + rs > best_score) {
      best = o;
      best_score = ls + rs;
    }
  }
  if (score) *score = best_score;
  return best;
}

Operator* get_operator(const char* symbol, TType* left, TType* right) {
  if (!symbol) return nullptr;
  // The cache key is made of type names, with an empty one for a missing operand.
  const char* ln = left ? left->name : "";
  const char* rn = right ? right->name : "";
  if (auto* o = static_cast<Operator*>(cache_get_operator(ln, symbol, rn))) return o;
  Operator* o = find_buildin_operator(symbol, left, right, nullptr);
  // Plug-in operators are tried only when no built-in entry qualifies, even by conversion.
  if (!o) o = get_blade_operator(symbol, left, right);
  if (!o) return nullptr;
  cache_add_operator(ln, symbol, rn, o);
  return o;
}

Operator* get_blade_operator(const char* symbol, TType* left, TType* right) {
  if (!symbol) return nullptr;
  // The lock is of the kind that prefers waiting writers, so a thread holding it for reading must
  // not take it again.
  RwLockGuard g(&blade_lock, RwLockGuard::READ);
  Operator* best = nullptr;
  int best_score = 0;
  for (int i = 0; i < blade_op_num; ++i) {
    Operator* o = blade_operators[i];
    if (op_sym_cmp(o->name, symbol) != 0) continue;
    // A missing operand matches only a missing one.
    bool lsame = left && o->left ? left->type_id == o->left->type_id : left == o->left;
    bool rsame = right && o->right ? right->type_id == o->right->type_id : right == o->right;
    // Equal type ids on both sides cannot be bettered, so the scan ends here.
    if (lsame && rsame) return o;
    // A converted left operand counts 1 whatever its score, while the right one keeps its full
    // score: left converted and right identical make 101.
    int ls = left == o->left ? 100 : (conv_score(left, o->left) >= 1 ? 1 : 0);
    if (ls == 0) continue;
    int rs = right == o->right ? 100 : conv_score(right, o->right);
    if (rs < 1) continue;
    if (ls + rs > best_score) {
      best = o;
      best_score = ls + rs;
    }
  }
  return best;
}

void add_blade_operator(Operator* op) {
  // Types are resolved before the append, so a reader never meets the entry without them. The list
  // keeps the pointer, so op must stay alive.
  op->left = resolve(op->left_name);
  op->right = resolve(op->right_name);
  op->result = resolve(op->result_name);
  blade_append(blade_operators, blade_op_num, op);
}

Operator* blade_operator_at(int i) {
  RwLockGuard g(&blade_lock, RwLockGuard::READ);
  return i >= 0 && i < blade_op_num ? blade_operators[i] : nullptr;
}
