// Walks of plan trees over the tables they touch, and their locks.
#include "stmt/plan_lock.h"

#include "query/qv_plan.h"
#include "query/qv_plan_insert.h"
#include "query/scan.h"
#include "server/list.h"
#include "server/stack_guard.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "trans/glock.h"
#include "trans/lock_mgr.h"

namespace {

// The inputs of an operator: none for table scans and for the operators
// that read no plan below them (remote and virtual sources).
int inputs_of(Scan* s, Scan** in) {
  // Fills in[] and returns how many entries count; an input may be null. An operator class that
  // matches no line here returns 0, which ends the walk at it, so a new operator with inputs needs
  // its own line or the tables below it go unvisited.
  if (auto* j = dynamic_cast<NestJoin*>(s)) return in[0] = j->outer, in[1] = j->inner, 2;
  if (auto* j = dynamic_cast<HashJoin*>(s)) return in[0] = j->outer, in[1] = j->inner, 2;
  if (auto* o = dynamic_cast<SetOper*>(s)) return in[0] = o->left, in[1] = o->right, 2;
  if (auto* o = dynamic_cast<SubQry*>(s)) return in[0] = o->child, 1;
  if (auto* o = dynamic_cast<SortGroup*>(s)) return in[0] = o->child, 1;
  if (auto* o = dynamic_cast<HashGroup*>(s)) return in[0] = o->child, 1;
  if (auto* o = dynamic_cast<HashGrouping*>(s)) return in[0] = o->child, 1;
  if (auto* o = dynamic_cast<Aggr*>(s)) return in[0] = o->child, 1;
  if (auto* o = dynamic_cast<OrderBy*>(s)) return in[0] = o->child, 1;
  if (auto* o = dynamic_cast<Distinct*>(s)) return in[0] = o->child, 1;
  if (auto* o = dynamic_cast<Window*>(s)) return in[0] = o->child, 1;
  if (auto* o = dynamic_cast<LevelTree*>(s)) return in[0] = o->child, 1;
  if (auto* o = dynamic_cast<EjCollector*>(s)) return in[0] = o->child, 1;
  // The input is the plan of the referenced WITH, so two references to the same one visit its
  // tables twice.
  if (auto* o = dynamic_cast<WithRef*>(s)) return in[0] = o->with ? o->with->child : nullptr, 1;
  return 0;
}

void lock_one(Table* t, void*) {
  if (t->temp_type == 1) return;
  glock(table_obj_lock_id(t->db_id, t->obj_id), LOCK_IX, -1);
}

// A session's temporary table: no catalog lock.
bool session_temp(const Table* t) { return t->temp_type == 1; }

// The count of an owner record is the plan references, plus one while the
// transaction held the lock before the first reference.
void inc_ref(Table* t, void*) {
  if (session_temp(t)) {
    t->stmt_refs++;
    return;
  }
  uint64_t id = table_obj_lock_id(t->db_id, t->obj_id);
  // Must be read before glock: afterwards an owner record can no longer tell an earlier holder
  // from this call.
  bool held = trans_get_owner(id | LOCK_GLOBAL_BIT) != nullptr;
  glock(id, LOCK_IX, -1);
  LockOwner* o = trans_get_owner(id | LOCK_GLOBAL_BIT);
  if (!o) return;
  // The extra one keeps dec_ref from releasing a lock the transaction held already: one reference
  // takes the count 0, 1, 2 and its drop leaves 1, so gunlock is not reached. Without an earlier
  // holder it goes 0, 1 and back to 0, which unlocks.
  if (o->ref_count == 0 && held) o->ref_count = 1;
  o->ref_count++;
}

void dec_ref(Table* t, void*) {
  if (session_temp(t)) {
    if (t->stmt_refs > 0) t->stmt_refs--;
    return;
  }
  uint64_t id = table_obj_lock_id(t->db_id, t->obj_id);
  LockOwner* o = trans_get_owner(id | LOCK_GLOBAL_BIT);
  // A drop that finds no record or no count changes nothing. Beyond that, drops must pair with
  // inc_ref calls: one too many would use up the transaction's own one and release its lock.
  if (!o || o->ref_count <= 0) return;
  if (--o->ref_count == 0) gunlock(id, LOCK_IX);
}

}  // namespace

uint64_t table_obj_lock_id(int32_t db_id, int32_t table_id) {
  return obj_lock_id(LK_CATA_OBJ, static_cast<uint32_t>(db_id), static_cast<uint32_t>(table_id));
}

// Recurses only into the first of two inputs and loops on the last, so stack depth grows with
// nesting on the first side, not with chains of single-input operators.
void for_each_scan_table(Scan* scan, void (*fn)(Table* table, void* arg), void* arg) {
  check_stack();
  while (scan) {
    if (scan->is_tab_scan()) {
      if (Table* t = static_cast<TabScan*>(scan)->table) fn(t, arg);
      return;
    }
    Scan* in[2] = {nullptr, nullptr};
    int n = inputs_of(scan, in);
    if (n == 0) return;
    if (n == 2) for_each_scan_table(in[0], fn, arg);
    scan = in[n - 1];
  }
}

// A table both written and scanned is passed to fn twice. SELECT has no target and goes straight
// to its operator tree; nodes of other kinds are skipped whole.
void for_each_plan_table(DMLNode* node, void (*fn)(Table* table, void* arg), void* arg) {
  if (!node) return;
  if (node->tag == T_UpdateNode) {
    for (List* l = static_cast<UpdateNode*>(node)->groups; l; l = lnext(l))
      if (Table* t = static_cast<UpdGroup*>(lfirst(l))->table) fn(t, arg);
  } else if (node->tag == T_DeleteNode) {
    if (Table* t = static_cast<DeleteNode*>(node)->table) fn(t, arg);
  } else if (node->tag == T_InsertNode) {
    if (Table* t = static_cast<InsertNode*>(node)->table) fn(t, arg);
  } else if (node->tag != T_SelectNode) {
    return;
  }
  for_each_scan_table(node->top, fn, arg);
}

void lock_scan_objs(Scan* scan) { for_each_scan_table(scan, lock_one, nullptr); }
void lock_dml_objs(DMLNode* node) { for_each_plan_table(node, lock_one, nullptr); }

// Counts by occurrence: an UPDATE of t that also scans t once adds 2, and dec_lock_ref over the
// same unchanged plan takes 2 off.
void inc_lock_ref(DMLNode* node) { for_each_plan_table(node, inc_ref, nullptr); }
void dec_lock_ref(DMLNode* node) { for_each_plan_table(node, dec_ref, nullptr); }
void inc_lock_ref(Scan* scan) { for_each_scan_table(scan, inc_ref, nullptr); }
void dec_lock_ref(Scan* scan) { for_each_scan_table(scan, dec_ref, nullptr); }
