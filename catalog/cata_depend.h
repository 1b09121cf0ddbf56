// Dependencies between catalog objects: the SYS_DEPENDS rows (object 2
// depends on object 1), written only through reg_depend, which keeps one row
// per pair of ids and none from an object to itself; the tests DROP asks
// before it drops, the deletion of rows, the transitive list of dependants,
// and the locking, closing and invalidating of those dependants before a
// change. All row changes are in the caller's transaction (REQUIRES: one is
// current for the writers). No state and no mutex of its own.
#pragma once

#include <cstdint>

#include "catalog/cata_notify.h"
#include "types/auth_check.h"

struct List;

// One dependant found by get_depend_list: the object depended on, as in the
// row that reached the dependant, then the dependant. Allocated in the
// caller's current context; the caller frees each item and the list.
struct DependItem {
  int32_t obj_type1;
  int32_t obj_id1;
  int32_t obj_type2;
  int32_t obj_id2;
};

// Object 2 depends on object 1. Nothing when id1 equals id2 or a row of the
// pair exists already (whatever its types and owners).
void reg_depend(int32_t db, int32_t type1, int32_t owner1, int32_t id1, int32_t type2, int32_t owner2,
                int32_t id2);
// One reg_depend per accessed object of the rights tree (types/auth_check.h;
// columns and database-wide rights skipped)
// for the compiled object (type, owner, id).
void reg_proc_depend_items(int32_t db, const AuthChk* tree, int32_t type, int32_t owner, int32_t id);
// The table's table-on-table rows brought in line with its foreign keys in
// SYS_CONSTRAINTS, both ways; rows of other kinds (a column's domain, views,
// routines) stay.
void rebuild_tab_depends(int32_t db, int32_t owner, int32_t table);

// True when some object depends on obj.
bool check_depend(int32_t db, int32_t obj);
// True when an object of that kind (object type code) depends on obj.
bool check_depend_of_kind(int32_t db, int32_t obj, int32_t kind);
// True when an object of another owner depends on an object of user.
bool check_user_depend(int32_t db, int32_t user);
// The first dependant of obj (scan order), 0 when none; the catalog cache's
// g_depend_first_hook.
int32_t first_dependant(int32_t db, int32_t obj);
// Deletes obj's own dependency rows / the rows of objects depending on obj.
void remove_depend(int32_t db, int32_t obj);
void remove_depended(int32_t db, int32_t obj);
// Deletes obj's own rows on objects of that kind (object type code).
void remove_depend_of_kind(int32_t db, int32_t obj, int32_t kind);

// Every direct and indirect dependant of root once, with the first row that
// reached it; the dependants of tables (5) and indexes (10) are not
// followed; root is never listed, even through a cycle.
List* get_depend_list(int32_t db, int32_t root);
// Frees the items and the cells of a dependant list.
void free_depend_list(List* items);

// Takes, in mode X and within timeout_ms (negative: no limit), the
// catalog-object locks of the object, of the tables its foreign keys
// reference when it is a table, then of its dependants in list order (the
// table of an index, the table a trigger is on, else the dependant itself).
// A lock not granted in time raises 874 (level 3); the granted ones stay
// with the transaction, and nothing has been closed.
void lock_depend_objs(int32_t db, int32_t type, int32_t obj, int timeout_ms);
// Optionally locks as above, then closes the cached dependants other than
// tables and indexes and, with notify, announces each close (action 26).
void close_depend_objs(int32_t db, int32_t type, int32_t obj, int timeout_ms, bool lock, bool notify);
// As close_depend_objs, and marks each such dependant invalid and deletes
// its own dependency rows, to be registered anew when it compiles again.
void invalidate_depend_objs(int32_t db, int32_t type, int32_t obj, int timeout_ms, bool lock, bool notify);
