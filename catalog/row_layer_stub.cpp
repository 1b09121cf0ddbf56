// Stand-in for the row layer as the catalog calls it (row_layer_hooks.h),
// until the row layer registers its own: heap rows through storage, whose
// table operations keep every valid B-tree index of the table (entries
// added at once, removals registered for the commit). No constraint,
// trigger or change-log rule applies yet, so no constraint record is built
// and no check is compiled.
#include "catalog/row_layer_hooks.h"
#include "storage/heap_table.h"

namespace {

ROWID stub_insert(Table* t, Record* rec, int flags) { return insert_heap_table(t, rec, flags); }

ROWID stub_update(Table* t, ROWID rid, Record* old, Record* rec, bool, int flags) {
  return update_heap_table_row(t, rid, old, rec, flags);
}

void stub_delete(Table* t, ROWID rid, Record*, int flags) { delete_heap_table_row(t, rid, flags); }

Constraint* stub_check_ukey(const char*, Index*) { return nullptr; }

Scan* stub_fkey_scan(Table*, FkeyCons*) { return nullptr; }

}  // namespace

const RowLayerHooks stand_in_row_layer = {stub_insert, stub_update, stub_delete, stub_check_ukey, nullptr,
                                          stub_fkey_scan};
