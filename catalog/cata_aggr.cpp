// The aggregate registry.
#include "catalog/cata_aggr.h"

#include <cstdio>
#include <vector>

#include "catalog/blade_lock.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_type.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "text/str_util.h"
#include "types/char_aggr.h"
#include "types/conv_table.h"
#include "types/int_types.h"
#include "types/integer.h"
#include "types/interval_ops.h"
#include "types/numeric.h"
#include "types/real_aggr.h"
#include "types/rowid.h"
#include "types/temporal.h"
#include "types/ttype.h"

namespace {

// Builds one array of built-in aggregates at start-up and answers look-ups by number or by name
// and argument type. The start-up step walks the wanted order, picks each matching entry from what
// the type files offer, and numbers the result by position. A look-up by name tries the catalog
// cache, then the built-in array, then the plug-in array. The built-in array is read without a
// lock, so init_buildin_aggrs must finish before the first look-up.
Aggre** buildin_aggrs;
int aggr_count;

Aggre** blade_aggrs;  // guarded by blade_lock
int blade_aggr_num;

struct Slot {
  const char* name;
  const char* arg;
};

constexpr const char* kIntervals[] = {
    "INTERVAL YEAR",          "INTERVAL MONTH",         "INTERVAL YEAR TO MONTH", "INTERVAL DAY",
    "INTERVAL HOUR",          "INTERVAL MINUTE",        "INTERVAL SECOND",        "INTERVAL DAY TO HOUR",
    "INTERVAL DAY TO MINUTE", "INTERVAL DAY TO SECOND", "INTERVAL HOUR TO MINUTE", "INTERVAL HOUR TO SECOND",
    "INTERVAL MINUTE TO SECOND"};

// The table order: it decides which entry serves an argument type without
// an aggregate of its own, and entry numbers are shipped to other nodes.
std::vector<Slot> table_order() {
  // COUNT has to stay first: get_aggregate by name returns element 0 for it without comparing
  // anything. A slot inserted in the middle renumbers the slots after it.
  std::vector<Slot> v = {
      {"COUNT", "TINYINT"},
      {"AVG", "NUMERIC"}, {"SUM", "NUMERIC"}, {"AVG", "FLOAT"}, {"SUM", "FLOAT"}, {"AVG", "DOUBLE"}, {"SUM", "DOUBLE"},
      {"MIN", "TINYINT"}, {"MIN", "SMALLINT"}, {"MIN", "BIGINT"}, {"MIN", "INTEGER"}, {"MIN", "NUMERIC"},
      {"MIN", "FLOAT"}, {"MIN", "DOUBLE"},
      {"MAX", "TINYINT"}, {"MAX", "SMALLINT"}, {"MAX", "INTEGER"}, {"MAX", "BIGINT"}, {"MAX", "NUMERIC"},
      {"MAX", "FLOAT"}, {"MAX", "DOUBLE"},
      {"VAR", "DOUBLE"}, {"VARP", "DOUBLE"}, {"VAR", "FLOAT"}, {"VARP", "FLOAT"},
      {"MIN", "TIME"}, {"MAX", "TIME"}, {"MAX", "TIME WITH TIME ZONE"}, {"MIN", "TIME WITH TIME ZONE"},
      {"MAX", "DATE"}, {"MIN", "DATE"}, {"MAX", "DATETIME"}, {"MIN", "DATETIME"},
      {"MAX", "DATETIME WITH TIME ZONE"}, {"MIN", "DATETIME WITH TIME ZONE"},
  };
  // Thirteen interval types with four aggregates each give 52 slots; after the 35 slots above they
  // take numbers 36 to 87 when no entry is missing.
  for (const char* iv : kIntervals)
    for (const char* agg : {"MAX", "MIN", "SUM", "AVG"}) v.push_back({agg, iv});
  for (const char* agg : {"MIN", "MAX", "WM_CONCAT"}) v.push_back({agg, "CHAR"});
  for (const char* agg : {"MIN", "MAX"}) v.push_back({agg, "ROWID"});
  return v;
}

// Every aggregate entry of the type files.
std::vector<Aggre*> offered() {
  std::vector<Aggre*> v;
  auto add = [&v](Aggre* a, int n) {
    for (int i = 0; i < n; ++i) v.push_back(&a[i]);
  };
  add(tinyint_aggres, tinyint_aggre_count);
  add(smallint_aggres, smallint_aggre_count);
  add(int_aggrs, int_aggr_count);
  add(bigint_aggres, bigint_aggre_count);
  add(num_aggrs, num_aggr_count);
  add(float_aggrs, float_aggr_count);
  add(double_aggrs, double_aggr_count);
  add(time_aggrs, time_aggr_count);
  add(timez_aggrs, timez_aggr_count);
  add(date_aggrs, date_aggr_count);
  add(datetime_aggrs, datetime_aggr_count);
  add(datetimez_aggrs, datetimez_aggr_count);
  add(interval_aggrs, interval_aggr_count);
  add(char_aggrs, char_aggr_count);
  add(rowid_aggres, rowid_aggre_count);
  return v;
}

bool name_eq(const char* a, const char* b) { return a && b && cata_name_eq(a, b); }

}  // namespace

void init_buildin_aggrs() {
  std::vector<Slot> order = table_order();
  std::vector<Aggre*> pool = offered();
  buildin_aggrs = static_cast<Aggre**>(mc_alloc(cata_mem, sizeof(Aggre*) * order.size()));
  aggr_count = 0;
  for (const Slot& s : order) {
    // The first match in the pool wins, so of two equal offers the one added earlier in offered()
    // is used.
    Aggre* found = nullptr;
    for (Aggre* a : pool)
      if (astricmp(a->name, s.name) == 0 && astricmp(a->arg_name, s.arg) == 0) {
        found = a;
        break;
      }
    if (!found) {
      printf("aggregate: %s(%s) missing.\r\n", s.name, s.arg);
      // The gap is closed, so later entries get a number one lower than their slot position.
      continue;
    }
    buildin_aggrs[aggr_count++] = found;
  }
  for (int i = 0; i < aggr_count; ++i) buildin_aggrs[i]->number = i + 1;
}

int buildin_aggr_count() { return aggr_count; }

Aggre* get_aggregate(int n) {
  if (n < 1 || n > aggr_count) qv_raise(ERR_ERROR, err::BAD_PARAM);
  return buildin_aggrs[n - 1];
}

Aggre* find_buildin_aggr(const char* name, TType* arg_type) {
  if (!name || !arg_type) return nullptr;
  for (int i = 0; i < aggr_count; ++i) {
    Aggre* a = buildin_aggrs[i];
    if (name_eq(a->name, name) && name_eq(a->arg_name, arg_type->name)) return a;
  }
  // Runs only after no entry matched exactly. SUM of a type without its own entry tries NUMERIC
  // first, then FLOAT, then DOUBLE, then the intervals; the first that can_convert accepts is
  // returned.
  for (int i = 0; i < aggr_count; ++i) {
    Aggre* a = buildin_aggrs[i];
    if (!name_eq(a->name, name)) continue;
    TType* t = get_type(a->arg_name);
    if (t && can_convert(arg_type->type_id, -1, t->type_id, -1)) return a;
  }
  return nullptr;
}

Aggre* get_aggregate(const char* name, TType* arg_type) {
  if (!arg_type || !name) return nullptr;
  if (astricmp(name, "COUNT") == 0) return aggr_count > 0 ? buildin_aggrs[0] : nullptr;
  if (auto* a = static_cast<Aggre*>(cache_get_aggr(name, arg_type->name))) return a;
  if (Aggre* a = find_buildin_aggr(name, arg_type)) {
    cache_add_aggr(name, arg_type->name, a);
    return a;
  }
  // A plug-in is reached only when both built-in passes fail, so it cannot override a built-in
  // that takes the argument by conversion.
  return get_blade_aggr(name, arg_type);
}

Aggre* get_blade_aggr(const char* name, TType* arg_type) {
  if (!name || !arg_type) return nullptr;
  // The guard covers the scan because blade_append may move the array when it grows. The returned
  // pointer may outlive the guard: growing moves the pointers, not the entries.
  RwLockGuard g(&blade_lock, RwLockGuard::READ);
  for (int i = 0; i < blade_aggr_num; ++i) {
    Aggre* a = blade_aggrs[i];
    if (name_eq(a->name, name) && name_eq(a->arg_name, arg_type->name)) return a;
  }
  return nullptr;
}

// Duplicates are not checked; get_blade_aggr returns the one registered first.
void add_blade_aggr(Aggre* a) {
  blade_append(blade_aggrs, blade_aggr_num, a);
}
