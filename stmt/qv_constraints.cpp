// Constraint entry points of the row layer. No constraint record is loaded
// yet (Table::constraints stays empty), so each answers "nothing to check".
#include "stmt/qv_constraints.h"

void check_row_constraints(Table*, Record*, Record*, ConsOp, bool) {}

void register_row_checks(Table*, ROWID, Record*, Record*, ConsOp) {}

void check_deleted_keys(Table*, Record*) {}

Constraint* make_check_ukey(const char*, Index*) { return nullptr; }

Scan* make_fkey_scan(Table*, FkeyCons*) { return nullptr; }
