// Dependencies: the rows of SYS_DEPENDS, the dependant closure and the
// locking, closing and invalidating of dependants before a change.
#include "catalog/cata_depend.h"

#include <vector>

#include "catalog/cata_cache.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/row_layer_hooks.h"
#include "parser/obj_kinds.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/lock_mode.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"
#include "types/qvvar.h"

namespace {

// Null until the system tables are open. first_dependant tests for that; the other functions here
// expect the table to be there.
Table* depends() { return sys_tables[kSysDepends]; }

CScan* scan_i4(int32_t db, Table* t, const char* column, int32_t v, bool for_update) {
  QVVar key{};
  var_set<int32_t>(&key, v);
  return new_cscan(db, t, column, &key, for_update);
}

// Deletes every row of SYS_DEPENDS whose column equals obj and that keep()
// refuses to keep.
template <typename Keep>
void remove_rows(int32_t db, const char* column, int32_t obj, Keep keep) {
  // Opened for update because the rows are deleted through this same scan. keep() is handed the
  // scan standing on the row and reads its columns by name.
  CScanRef s(scan_i4(db, depends(), column, obj, true));
  if (!s->begin()) return;
  while (s->next())
    if (!keep(s.get())) s->remove();
}

// Distinct values of one column of the table's foreign-key rows in
// SYS_CONSTRAINTS (by = "TABLE_ID": the referenced tables; by =
// "REF_TABLE_ID": the referencing ones), in scan order.
std::vector<int32_t> fk_partners(int32_t db, const char* by, int32_t table, const char* want) {
  // Two foreign keys to the same table give it once, and a key to the table itself gives the
  // table's own id.
  std::vector<int32_t> out;
  CScanRef s(scan_i4(db, sys_tables[kSysConstraints], by, table, false));
  if (!s->begin()) return out;
  while (s->next()) {
    if (get_field_char(s.get(), "CONS_TYPE") != 'F') continue;
    int32_t id = get_field_i4(s.get(), want);
    bool seen = false;
    for (int32_t x : out) seen = seen || x == id;
    if (!seen) out.push_back(id);
  }
  return out;
}

bool contains(const std::vector<int32_t>& v, int32_t id) {
  for (int32_t x : v)
    if (x == id) return true;
  return false;
}

// One column of the first row whose key column equals id; 0 when none.
int32_t first_value(int32_t db, Table* t, const char* key, int32_t id, const char* column) {
  // A missing row and a stored 0 look alike to the caller; lock_target and first_dependant both
  // take 0 as "nothing".
  CScanRef s(scan_i4(db, t, key, id, false));
  return s->begin() && s->next() ? get_field_i4(s.get(), column) : 0;
}

void lock_x(int32_t db, int32_t obj, int timeout_ms) {
  // The lock id joins the object class, the database and the object, so equal object ids in two
  // databases are told apart. Nothing in these functions releases the lock again.
  uint64_t id = obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db), static_cast<uint32_t>(obj));
  if (glock(id, LOCK_X, timeout_ms) == LOCK_REFUSED) qv_raise(ERR_ERROR, err::RES_BUSY);
}

// The object whose lock stands for a dependant: the table of an index, the
// table a trigger is on (nothing for a trigger on a view), else itself.
int32_t lock_target(int32_t db, const DependItem& d) {
  switch (d.obj_type2) {
    case OBJ_INDEX: return first_value(db, sys_tables[kSysIndexes], "INDEX_ID", d.obj_id2, "TABLE_ID");
    case OBJ_TRIGGER: {
      int32_t on = first_value(db, sys_tables[kSysTriggers], "TRIG_ID", d.obj_id2, "OBJ_ID");
      // The trigger row gives only an object id, so its type is looked up. A view, or a trigger
      // without a row, yields 0, which lock_list skips.
      return on && get_obj_info(db, on).obj_type == OBJ_TABLE ? on : 0;
    }
    default: return d.obj_id2;
  }
}

void lock_list(int32_t db, int32_t type, int32_t obj, List* deps, int timeout_ms) {
  std::vector<int32_t> parents;
  // Referenced tables are not dependants, so the dependant list does not bring them; they are read
  // from the constraints and locked as well.
  if (type == OBJ_TABLE) parents = fk_partners(db, "TABLE_ID", obj, "REF_TABLE_ID");
  lock_x(db, obj, timeout_ms);
  for (int32_t p : parents) lock_x(db, p, timeout_ms);
  for (List* c = deps; c; c = lnext(c))
    if (int32_t t = lock_target(db, *static_cast<DependItem*>(lfirst(c)))) lock_x(db, t, timeout_ms);
}

// Frees the list however the walk over it ends.
struct DependListRef {
  List* items;
  ~DependListRef() { free_depend_list(items); }
};

void close_list(int32_t db, int32_t type, int32_t obj, int timeout_ms, bool lock, bool notify, bool invalidate) {
  // Collected once, before anything changes: the remove_depend calls in the loop delete rows this
  // walk was built from, and the list must not shrink with them.
  DependListRef deps{get_depend_list(db, obj)};
  // Every lock before the first close: a time-out leaves everything open.
  if (lock) lock_list(db, type, obj, deps.items, timeout_ms);
  for (List* c = deps.items; c; c = lnext(c)) {
    const DependItem& d = *static_cast<DependItem*>(lfirst(c));
    // Tables and indexes take part in the locking above but are neither closed, marked invalid nor
    // announced.
    if (d.obj_type2 == OBJ_TABLE || d.obj_type2 == OBJ_INDEX) continue;
    if (auto* o = static_cast<QVDBObj*>(cache_get_obj(db, d.obj_id2))) close_obj(o, 0);
    if (invalidate) {
      set_obj_valid(db, d.obj_type2, d.obj_id2, false);
      // Drops what the dependant relied on, not the rows of those relying on it. They have to be
      // registered again when it is made valid.
      remove_depend(db, d.obj_id2);
    }
    if (notify && g_ddl_notify) g_ddl_notify(DDL_CLOSE_OBJ, db, d.obj_id2, 0, nullptr, 0);
  }
}

}  // namespace

// Side 1 is the object depended on, side 2 the dependant: a view 20 over a table 10 is stored as
// OBJ_ID1 = 10, OBJ_ID2 = 20.
void reg_depend(int32_t db, int32_t type1, int32_t owner1, int32_t id1, int32_t type2, int32_t owner2,
                int32_t id2) {
  // A table whose foreign key references itself arrives here from rebuild_tab_depends and gets no
  // row.
  if (id1 == id2) return;
  Table* t = depends();
  {
    // The pair of ids alone decides whether the row exists, so a repeated call adds nothing and
    // leaves the stored types and owners as they were. The block closes the scan before the
    // insert.
    CScanRef s(scan_i4(db, t, "OBJ_ID1", id1, false));
    QVVar k2{};
    var_set<int32_t>(&k2, id2);
    s->add_key("OBJ_ID2", &k2);
    if (s->begin()) return;
  }
  Record* rec = new_cata_record(t);
  set_field_i4(rec, t, "DB_ID", db);
  set_field_i4(rec, t, "OBJ_TYPE1", type1);
  set_field_i4(rec, t, "OWNER_ID1", owner1);
  set_field_i4(rec, t, "OBJ_ID1", id1);
  set_field_i4(rec, t, "OBJ_TYPE2", type2);
  set_field_i4(rec, t, "OWNER_ID2", owner2);
  set_field_i4(rec, t, "OBJ_ID2", id2);
  g_row_layer.insert_table_row(t, rec, 0);
  mc_free(rec);
}

void reg_proc_depend_items(int32_t db, const AuthChk* tree, int32_t type, int32_t owner, int32_t id) {
  // Goes along the right links in the loop and recurses only into the left ones. A node that is
  // not an and/or node ends its chain, and an empty tree registers nothing.
  for (const AuthChk* n = tree; n; n = n->right) {
    if (!is_auth_node(n)) {
      // Columns are passed over, as are entries without an object id.
      if (n->obj_type != OBJ_FIELD && n->obj_type != OBJ_VIEW_FIELD && n->obj_id != 0)
        reg_depend(db, n->obj_type, n->owner_id, n->obj_id, type, owner, id);
      return;
    }
    reg_proc_depend_items(db, n->left, type, owner, id);
  }
}

void rebuild_tab_depends(int32_t db, int32_t owner, int32_t table) {
  std::vector<int32_t> refs = fk_partners(db, "TABLE_ID", table, "REF_TABLE_ID");
  // Only table-on-table rows: a column's domain (or any other kind the table
  // depends on) is no foreign key and nothing would register it again.
  remove_rows(db, "OBJ_ID2", table, [&](CScan* s) {
    // With refs {5, 7} and stored rows for 5 and 6, the row of 6 goes and that of 5 stays; the
    // loop below then adds 7, and reg_depend passes over 5.
    return get_field_i4(s, "OBJ_TYPE1") != OBJ_TABLE || contains(refs, get_field_i4(s, "OBJ_ID1"));
  });
  for (int32_t r : refs) reg_depend(db, OBJ_TABLE, get_obj_info(db, r).owner_id, r, OBJ_TABLE, owner, table);
  // The same again from the other side: here the table is the one referenced, so its owner goes
  // with OBJ_ID1.
  std::vector<int32_t> users = fk_partners(db, "REF_TABLE_ID", table, "TABLE_ID");
  remove_rows(db, "OBJ_ID1", table, [&](CScan* s) {
    return get_field_i4(s, "OBJ_TYPE2") != OBJ_TABLE || contains(users, get_field_i4(s, "OBJ_ID2"));
  });
  for (int32_t u : users) reg_depend(db, OBJ_TABLE, owner, table, OBJ_TABLE, get_obj_info(db, u).owner_id, u);
}

bool check_depend(int32_t db, int32_t obj) {
  CScanRef s(scan_i4(db, depends(), "OBJ_ID1", obj, false));
  return s->begin();
}

bool check_depend_of_kind(int32_t db, int32_t obj, int32_t kind) {
  CScanRef s(scan_i4(db, depends(), "OBJ_ID1", obj, false));
  if (!s->begin()) return false;
  while (s->next())
    if (get_field_i4(s.get(), "OBJ_TYPE2") == kind) return true;
  return false;
}

bool check_user_depend(int32_t db, int32_t user) {
  // Looks for objects of the user that another user's objects depend on; dependants the user owns
  // do not count.
  CScanRef s(scan_i4(db, depends(), "OWNER_ID1", user, false));
  if (!s->begin()) return false;
  while (s->next())
    if (get_field_i4(s.get(), "OWNER_ID2") != user) return true;
  return false;
}

int32_t first_dependant(int32_t db, int32_t obj) {
  if (!depends()) return 0;  // before the system tables are open
  return first_value(db, depends(), "OBJ_ID1", obj, "OBJ_ID2");
}

void remove_depend(int32_t db, int32_t obj) {
  remove_rows(db, "OBJ_ID2", obj, [](CScan*) { return false; });
}

void remove_depend_of_kind(int32_t db, int32_t obj, int32_t kind) {
  // kind is the type of the object depended on, whereas in check_depend_of_kind it is the type of
  // the dependant.
  remove_rows(db, "OBJ_ID2", obj, [kind](CScan* s) { return get_field_i4(s, "OBJ_TYPE1") != kind; });
}

void remove_depended(int32_t db, int32_t obj) {
  remove_rows(db, "OBJ_ID1", obj, [](CScan*) { return false; });
}

// Breadth first, with one full scan of SYS_DEPENDS per level, so nearer dependants come before
// farther ones. With rows 1-2, 2-3 and 3-1 and root 1, the first pass lists 2, the second 3, and
// the third finds only the root and ends the walk.
List* get_depend_list(int32_t db, int32_t root) {
  List* result = nullptr;
  std::vector<int32_t> frontier{root};
  // The dependants listed so far; result and listed grow together.
  std::vector<int32_t> listed;
  try {
    CScanRef s(new_cscan(db, depends(), nullptr, nullptr, false));
    while (!frontier.empty()) {
      std::vector<int32_t> next;
      if (s->begin()) {
        while (s->next()) {
          int32_t id2 = get_field_i4(s.get(), "OBJ_ID2");
          int32_t id1 = get_field_i4(s.get(), "OBJ_ID1");
          // Leaving out the root and whatever is already listed makes cycles end and lists an
          // object reached by two paths once.
          if (id2 == root || !contains(frontier, id1) || contains(listed, id2)) continue;
          auto* d = static_cast<DependItem*>(mc_alloc(curr_mem(), sizeof(DependItem)));
          *d = DependItem{get_field_i4(s.get(), "OBJ_TYPE1"), id1, get_field_i4(s.get(), "OBJ_TYPE2"), id2};
          result = lappend(result, d);
          listed.push_back(id2);
          // The walk stops at tables and indexes: a view over a table that merely references the
          // root by a foreign key is not reached through that table.
          if (d->obj_type2 != OBJ_TABLE && d->obj_type2 != OBJ_INDEX) next.push_back(id2);
        }
      }
      frontier.swap(next);
    }
  } catch (...) {
    free_depend_list(result);
    throw;
  }
  return result;
}

void free_depend_list(List* items) {
  // Frees the items but not the cells, so lnext still works; freeList then takes the cells.
  for (List* c = items; c; c = lnext(c)) mc_free(lfirst(c));
  freeList(items);
}

void lock_depend_objs(int32_t db, int32_t type, int32_t obj, int timeout_ms) {
  DependListRef deps{get_depend_list(db, obj)};
  lock_list(db, type, obj, deps.items, timeout_ms);
}

void close_depend_objs(int32_t db, int32_t type, int32_t obj, int timeout_ms, bool lock, bool notify) {
  close_list(db, type, obj, timeout_ms, lock, notify, false);
}

// Removes the dependants' own rows too, so a later get_depend_list no longer finds them until they
// are registered again; tables and indexes keep theirs.
void invalidate_depend_objs(int32_t db, int32_t type, int32_t obj, int timeout_ms, bool lock, bool notify) {
  close_list(db, type, obj, timeout_ms, lock, notify, true);
}
