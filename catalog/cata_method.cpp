// The method registry.
#include "catalog/cata_method.h"

#include <cstring>
#include <vector>

#include "catalog/blade_lock.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_type.h"
#include "catalog/quick_sort.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "text/str_util.h"
#include "types/binary.h"
#include "types/boolean.h"
#include "types/char_type.h"
#include "types/conv_table.h"
#include "types/geometry.h"
#include "types/guid.h"
#include "types/int_types.h"
#include "types/integer.h"
#include "types/interval_ops.h"
#include "types/lob.h"
#include "types/null_type.h"
#include "types/numeric.h"
#include "types/real_types.h"
#include "types/regexp.h"
#include "types/rowversion.h"
#include "types/temporal.h"
#include "types/ttype.h"

// The label functions of the policy catalog (cata_label_funcs.cpp).
extern Method label_methods[];
extern const int label_method_count;

namespace {

// Pointers to the type files' own entries, sorted by name, so the entry with number n sits at
// index n - 1. init_buildin_mthds fills the table; until then mthd_count is 0, which makes
// find_buildin_method return null and get_method(n) refuse every number.
Method** buildin_mthds;
int mthd_count;

Method** blade_methods;  // guarded by blade_lock
int blade_mth_num;

void add_all(std::vector<Method*>& v, Method* ms, int n) {
  for (int i = 0; i < n; ++i) v.push_back(&ms[i]);
}

// The type files' tables in module order. The order only decides which of
// the entries of one name sorts first (the sort is not stable), and with it
// the tie-breaks of ambiguous calls; numbers travel between nodes, so it
// must not change.
std::vector<Method*> gather() {
  std::vector<Method*> v;
  add_all(v, bool_methods, bool_method_count);
  add_all(v, tinyint_methods, tinyint_method_count);
  add_all(v, smallint_methods, smallint_method_count);
  add_all(v, int_mthds, int_mthd_count);
  add_all(v, bigint_methods, bigint_method_count);
  add_all(v, num_mthds, num_mthd_count);
  add_all(v, float_methods, float_method_count);
  add_all(v, double_methods, double_method_count);
  add_all(v, char_methods, char_method_count);
  add_all(v, regexp_methods, regexp_method_count);
  add_all(v, clob_methods, clob_method_count);
  add_all(v, blob_methods, blob_method_count);
  add_all(v, binary_methods, binary_method_count);
  add_all(v, date_mthds, date_mthd_count);
  add_all(v, time_mthds, time_mthd_count);
  add_all(v, timez_mthds, timez_mthd_count);
  add_all(v, datetime_mthds, datetime_mthd_count);
  add_all(v, datetimez_mthds, datetimez_mthd_count);
  add_all(v, guid_methods, guid_method_count);
  add_all(v, interval_mthds, interval_mthd_count);
  add_all(v, rowver_methods, rowver_method_count);
  add_all(v, null_methods, null_method_count);
  add_all(v, geom_methods, geom_method_count);
  add_all(v, label_methods, label_method_count);
  return v;
}

// The parameter list's length; the declared count may differ from it.
int param_count(const Method* m) {
  int n = 0;
  for (const MethodArg* p = m->args; p; p = p->next) ++n;
  return n;
}

bool name_eq(const char* a, const char* b) { return a && b && mthd_name_cmp(a, b) == 0; }

// Best entry of a scan: among the entries that narrow the fewest arguments,
// the first with the highest score, and the number of entries sharing both.
struct Choice {
  Method* best = nullptr;
  int score = -1;
  int narrowed = 0;
  int ties = 0;
  void offer(Method* m, int s, int n) {
    if (s < 0) return;
    // Narrowings outrank the score: after offers of score 201 with 1 narrowing, then 111 with 0
    // and 111 with 0 again, the second is best and ties is 2. An equal later offer does not
    // replace the earlier one, so table order picks the winner.
    if (!best || n < narrowed || (n == narrowed && s > score)) {
      best = m;
      score = s;
      narrowed = n;
      ties = 1;
    } else if (n == narrowed && s == score) {
      ++ties;
    }
  }
  void offer(Method* m, List* arg_types) { offer(m, method_score(m, arg_types), method_narrowings(m, arg_types)); }
};

}  // namespace

// Both the start-up sort and the binary search use this order, so g_cata_caps must keep its value
// once init_buildin_mthds has run; otherwise the search would run over a table sorted by another
// rule.
int mthd_name_cmp(const char* a, const char* b) {
  if (g_cata_caps) return astricmp(a, b);
  int c = strcmp(a, b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void QuickSort(Method** table, int lo, int hi, int& k) {
  quick_sort(table, lo, hi, k, [](const Method* a, const Method* b) { return mthd_name_cmp(a->name, b->name); });
}

void init_buildin_mthds() {
  std::vector<Method*> v = gather();
  mthd_count = static_cast<int>(v.size());
  buildin_mthds = static_cast<Method**>(mc_alloc(cata_mem, sizeof(Method*) * v.size()));
  for (int i = 0; i < mthd_count; ++i) buildin_mthds[i] = v[static_cast<size_t>(i)];
  int k = 2;
  if (mthd_count > 1) QuickSort(buildin_mthds, 0, mthd_count - 1, k);
  // Numbering waits for the sort because get_method(n) indexes the sorted table. The number is
  // written into the type file's own entry, not into a copy.
  for (int i = 0; i < mthd_count; ++i) buildin_mthds[i]->number = i + 1;
}

int buildin_mthd_count() { return mthd_count; }

Method* get_method(int n) {
  // Numbers come from other nodes: one outside the table is refused rather
  // than read past it.
  if (n < 1 || n > mthd_count) qv_raise(ERR_ERROR, err::BAD_PARAM);
  return buildin_mthds[n - 1];
}

int method_score(const Method* m, List* arg_types) {
  // A null list stands for no arguments, so a call without arguments matches only entries without
  // parameters. After the next line both lists are known to be non-null.
  if ((m->args == nullptr) != (arg_types == nullptr)) return -1;
  if (!m->args) return 1;
  if (length(arg_types) != param_count(m)) return -1;
  int score = 1;
  List* c = arg_types;
  for (const MethodArg* p = m->args; p; p = p->next, c = lnext(c)) {
    TType* want = get_type(p->type_name);
    if (!want) return -1;
    auto* have = static_cast<TType*>(lfirst(c));
    if (!have) return -1;
    // INTEGER and NULL passed to (INTEGER, CHAR) score 1 + 100 + 10 = 111. A single argument with
    // no conversion rejects the whole entry, however well the others fit.
    if (have->type_id == want->type_id) {
      score += 100;
    } else if (have->type_id == TYPE_NULL) {
      score += 10;
    } else {
      int s = get_conver_core(have, want);
      if (s <= 0) return -1;
      score += s;
    }
  }
  return score;
}

int method_narrowings(const Method* m, List* arg_types) {
  int n = 0;
  List* c = arg_types;
  for (const MethodArg* p = m->args; p && c; p = p->next, c = lnext(c)) {
    TType* want = get_type(p->type_name);
    auto* have = static_cast<TType*>(lfirst(c));
    if (!want || !have) continue;
    int32_t from = have->type_id, to = want->type_id;
    // A text may hold a fraction, or more digits than FLOAT keeps.
    bool fractional = from == TYPE_NUMERIC || from == TYPE_FLOAT || from == TYPE_DOUBLE || from == TYPE_CHAR;
    // Relies on the integer type ids lying together from TYPE_TINYINT to TYPE_BIGINT. A NUMERIC
    // passed to a BIGINT parameter counts 1, to a DOUBLE parameter 0.
    bool to_int = to >= TYPE_TINYINT && to <= TYPE_BIGINT;
    if (fractional && (to_int || (to == TYPE_FLOAT && from != TYPE_FLOAT))) ++n;
  }
  return n;
}

Method* find_buildin_method(const char* name, List* arg_types, int* score, int* ties) {
  Choice ch;
  if (name && mthd_count > 0) {
    int lo = bisect_start(buildin_mthds, mthd_count,
                          [&](const Method* e) { return mthd_name_cmp(e->name, name) < 0; });
    for (int i = lo; i < mthd_count; ++i) {
      Method* m = buildin_mthds[i];
      int c = mthd_name_cmp(m->name, name);
      // The scan copes with a start before the run of equal names: smaller names are skipped, and
      // the first greater one ends it, since the table is sorted.
      if (c < 0) continue;
      if (c > 0) break;
      ch.offer(m, arg_types);
    }
  }
  if (score) *score = ch.score;
  if (ties) *ties = ch.ties;
  return ch.best;
}

Method* get_method(const char* name, List* arg_types, bool allow_ambiguous) {
  if (!name) return nullptr;
  if (auto* m = static_cast<Method*>(cache_get_method(name, arg_types))) return m;
  int ties = 0;
  Method* m = find_buildin_method(name, arg_types, nullptr, &ties);
  if (!m) {
    // Plug-in methods are asked only when no built-in entry accepts the argument types, so they
    // cannot displace a matching built-in of the same name. get_blade_method raises on a tie
    // itself, so whatever it returns can be cached.
    m = get_blade_method(name, arg_types);
    if (m) cache_add_method(name, arg_types, m);
    return m;
  }
  // Leaves before the cache is filled, because a cache hit skips the tie check: a tied choice
  // stored here would later reach a caller that does not allow ambiguity without raising the
  // error.
  if (allow_ambiguous) return m;
  if (ties > 1) qv_raise(ERR_ERROR, err::AMBIGUOUS_FUNC, name);
  cache_add_method(name, arg_types, m);
  return m;
}

Method* get_blade_method(const char* name, List* arg_types) {
  if (!name) return nullptr;
  Choice ch;
  {
    // The guard's block closes before the tie is raised below, so the error does not leave with
    // blade_lock held. The table is unsorted, hence the full scan.
    RwLockGuard g(&blade_lock, RwLockGuard::READ);
    for (int i = 0; i < blade_mth_num; ++i)
      if (name_eq(blade_methods[i]->name, name)) ch.offer(blade_methods[i], arg_types);
  }
  if (ch.ties > 1) qv_raise(ERR_ERROR, err::AMBIGUOUS_FUNC, name);
  return ch.best;
}

void add_blade_method(Method* m) {
  blade_append(blade_methods, blade_mth_num, m);
}

Method* blade_method_at(int i) {
  // The lock covers one look-up only, so send_method_info can walk the table by index without
  // holding it while it sends to the client.
  RwLockGuard g(&blade_lock, RwLockGuard::READ);
  return i >= 0 && i < blade_mth_num ? blade_methods[i] : nullptr;
}

char* method_param_text(const Method* m, char* buf, int size) {
  int pos = 0;
  buf[0] = 0;
  for (const MethodArg* p = m->args; p; p = p->next) {
    // Depends on what has been written, not on the parameter's position, so leaving out the first
    // name does not produce a leading comma.
    int sep = pos > 0 ? 1 : 0;
    int n = static_cast<int>(strlen(p->type_name));
    // Counts the comma and the terminating zero. With size 10, CHAR fits, BIGINT would need 4 + 1
    // + 6 + 1 = 12 and is left out, and INT needs 9, giving "CHAR,INT".
    if (pos + sep + n + 1 > size) continue;
    if (sep) buf[pos++] = ',';
    memcpy(buf + pos, p->type_name, static_cast<size_t>(n));
    pos += n;
    buf[pos] = 0;
  }
  return buf;
}
