// The heap table's door to the catalog's partition routing.
#include "storage/table_parti.h"

#include "storage/heap_table.h"

// Routes a record or row image to its partition through two global hook tables that are all null
// until filled. The four public calls pass the form they have and null for the other.
TablePartiHooks g_table_parti_hooks{};
IdxPartiHooks g_idx_parti_hooks{};

namespace {
int route(PartiNoFn fn, Table* t, Record* rec, Row* row) { return fn ? fn(t, rec, row) : -1; }

int route_or_extend(Table* t, Record* rec, Row* row) {
  int p = route(g_table_parti_hooks.parti_no, t, rec, row);
  // Partition 0 is a valid answer, so only a negative one leads to extend, and then only for an
  // automatic table with PARTI_TYPE 1.
  if (p >= 0 || !t->AUTO_PARTI_TYPE || t->PARTI_TYPE != 1) return p;
  return route(g_table_parti_hooks.extend, t, rec, row);
}
}  // namespace

int get_parti_no(Table* t, Record* rec) { return route_or_extend(t, rec, nullptr); }
int get_parti_no(Table* t, Row* row) { return route_or_extend(t, nullptr, row); }
int get_subparti_no(Table* t, Record* rec) { return route(g_table_parti_hooks.subparti_no, t, rec, nullptr); }
int get_subparti_no(Table* t, Row* row) { return route(g_table_parti_hooks.subparti_no, t, nullptr, row); }
