// Triggers of a table: loading their rows, compiling them at first use,
// the nesting guard and the walks the row layer and the statement
// executors make around each change.
#include "stmt/qv_trigger.h"

#include <initializer_list>
#include <new>

#include "catalog/cata_key_cell.h"
#include "catalog/cata_scan.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_view.h"
#include "exec/eval_value.h"
#include "query/eval_node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/qv_constraints.h"
#include "storage/heap_table.h"
#include "text/str_util.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

// Zero-filled, so triggers can be loaded and freed before the slots are set: free_trigger tests
// free_unit, and prepare_trigger raises NO_SUPPORT while compile is null.
TriggerHooks g_trigger_hooks = {};

namespace {

// The triggers running on this thread, innermost last, and the transaction
// each was fired in.
thread_local Trigger* t_running[kMaxTriggerNesting];
thread_local TransCtl* t_running_trans[kMaxTriggerNesting];
thread_local int t_running_num = 0;

char* copy_text(MemCtx* mem, const char* s) { return s ? mc_strdup(mem, s) : nullptr; }

// The Trigger lives inside the context it owns, so the order matters: free_unit still reads tr,
// the context pointer is copied out, the mutex is destroyed by hand because it was built with
// placement new, and only then does the memory go.
void free_trigger(Trigger* tr) {
  if (tr->unit && g_trigger_hooks.free_unit) g_trigger_hooks.free_unit(tr);
  MemCtx* m = tr->mem;
  tr->lock.~QvMutex();
  m->clear(m);
  mc_free(m);
}

// The thread's trigger compile state, put back however the compile ends.
class TrigCompileScope {
 public:
  // Saves compile_mode without changing it; prepare_trigger sets it later for the condition, and
  // the destructor puts it back even when the compile raises.
  TrigCompileScope(Thd* thd, Trigger* tr)
      : thd_(thd), mode_(thd->compile_mode), table_(thd->trig_table), new_(thd->trig_new_alias),
        old_(thd->trig_old_alias), schema_(thd->schema_id) {
    thd->trig_table = tr->table;
    thd->trig_new_alias = tr->new_alias;
    thd->trig_old_alias = tr->old_alias;
    thd->schema_id = tr->schema_id;
  }
  ~TrigCompileScope() {
    thd_->compile_mode = mode_;
    thd_->trig_table = table_;
    thd_->trig_new_alias = new_;
    thd_->trig_old_alias = old_;
    thd_->schema_id = schema_;
  }
  TrigCompileScope(const TrigCompileScope&) = delete;
  TrigCompileScope& operator=(const TrigCompileScope&) = delete;

 private:
  Thd* thd_;
  int32_t mode_;
  Table* table_;
  char* new_;
  char* old_;
  int32_t schema_;
};

// The evaluator's NEW and OLD rows for one firing.
class TrigRowsScope {
 public:
  TrigRowsScope(Thd* thd, Record* new_row, Record* old_row) : thd_(thd), new_(thd->new_rec), old_(thd->old_rec) {
    thd->new_rec = new_row;
    thd->old_rec = old_row;
  }
  ~TrigRowsScope() {
    thd_->new_rec = new_;
    thd_->old_rec = old_;
  }
  TrigRowsScope(const TrigRowsScope&) = delete;
  TrigRowsScope& operator=(const TrigRowsScope&) = delete;

 private:
  Thd* thd_;
  Record* new_;
  Record* old_;
};

// One entry of the running-trigger stack for the scope of a firing.
class RunningTrigger {
 public:
  // REQUIRES: may_nest(tr) was true, as the push has no bounds check of its own. The destructor
  // pops on a normal return and on a raise alike, so the depth stays exact.
  explicit RunningTrigger(Trigger* tr) {
    t_running[t_running_num] = tr;
    t_running_trans[t_running_num] = curr_thd()->curr_trans;
    ++t_running_num;
  }
  ~RunningTrigger() { --t_running_num; }
  RunningTrigger(const RunningTrigger&) = delete;
  RunningTrigger& operator=(const RunningTrigger&) = delete;
};

// Refuses a full stack and direct or indirect recursion. If A fires B and B's change would fire A
// again, A is found at index 0 and the second run is refused; with ten running, an eleventh is
// refused whatever it is.
bool may_nest(const Trigger* tr) {
  if (t_running_num >= kMaxTriggerNesting) return false;
  for (int i = 0; i < t_running_num; ++i)
    if (t_running[i] == tr) return false;
  return true;
}

}  // namespace

namespace {

// The trigger rows of object obj_id, attached to shape, listed in list_mem.
List* load_triggers_of(int32_t db, int32_t obj_id, Table* shape, MemCtx* list_mem) {
  KeyCell key(obj_id);
  CScanRef s(new_cscan(db, sys_tables[kSysTriggers], "OBJ_ID", &key.v, false));
  if (!s->begin()) return nullptr;
  List* list = nullptr;
  while (s->next()) {
    MemCtx* mem = &create_link_mem(cata_mem, true)->head;
    // Zeroed memory gives the lazy state prepare_trigger expects: ready false, no condition, no
    // aliases and no UPDATE OF columns.
    auto* tr = static_cast<Trigger*>(mc_alloc0(mem, sizeof(Trigger)));
    new (&tr->lock) QvMutex();
    tr->mem = mem;
    tr->table = shape;
    tr->db_id = db;
    tr->id = get_field_i4(s.get(), "TRIG_ID");
    tr->schema_id = get_field_i4(s.get(), "SCHEMA_ID");
    tr->owner_id = get_field_i4(s.get(), "USER_ID");
    tr->name = copy_text(mem, get_field_str(s.get(), "TRIG_NAME"));
    tr->time = get_field_i4(s.get(), "TRIG_TIME");
    tr->event = get_field_i4(s.get(), "TRIG_EVENT");
    tr->type = get_field_i4(s.get(), "TRIG_TYPE");
    tr->enable = get_field_bool(s.get(), "ENABLE") == 1;
    char* cond = get_field_str(s.get(), "TRIG_COND");
    // An empty condition text is stored as null, so check_trig_cond treats it like a trigger
    // without WHEN.
    tr->cond_text = cond && *cond ? copy_text(mem, cond) : nullptr;
    tr->define = copy_text(mem, get_field_clob(s.get(), "DEFINE"));
    char* lang = get_field_str(s.get(), "LANGUAGE");
    tr->tsql = lang && astricmp(lang, "TSQL") == 0;
    list = mc_lappend(list_mem, list, tr);
  }
  return list;
}

// Frees the triggers but not the list cells, which belong to the table's or view's context; that
// is why lnext can still be read after the trigger is gone.
void free_triggers(List* list) {
  for (List* c = list; c; c = lnext(c)) free_trigger(static_cast<Trigger*>(lfirst(c)));
}

}  // namespace

List* load_table_triggers(Table* t) {
  if (t->is_sys || t->temp_type || !sys_tables[kSysTriggers]) return nullptr;
  return load_triggers_of(t->db_id, t->obj_id, t, t->mem);
}

void close_table_triggers(Table* t) {
  free_triggers(t->triggers);
  t->triggers = nullptr;
}

List* load_view_triggers(View* v) {
  if (v->is_sys || !sys_tables[kSysTriggers]) return nullptr;
  // Loaded with no shape first, so view2table runs only for a view that has triggers; the loop
  // below attaches the shape before the list is handed out.
  List* list = load_triggers_of(v->db_id, v->obj_id, nullptr, v->mem);
  if (!list) return nullptr;
  v->trig_shape = view2table(v);
  if (!v->trig_shape) {
    // Columns whose types no longer resolve: the triggers cannot compile.
    free_triggers(list);
    return nullptr;
  }
  for (List* c = list; c; c = lnext(c)) static_cast<Trigger*>(lfirst(c))->table = v->trig_shape;
  return list;
}

void close_view_triggers(View* v) {
  // The triggers go before the shape because their table fields point at it.
  free_triggers(v->triggers);
  v->triggers = nullptr;
  free_view_table(v->trig_shape);
  v->trig_shape = nullptr;
}

void prepare_trigger(Trigger* tr) {
  // Threads firing the same trigger for the first time wait here, and the later ones find ready
  // set and leave.
  MutexGuard g(tr->lock);
  if (tr->ready) return;
  if (!g_trigger_hooks.compile || !tr->define) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Thd* thd = curr_thd();
  TrigCompileScope scope(thd, tr);
  g_trigger_hooks.compile(tr, tr->table);
  // compile may have just filled the aliases, while the scope copied them when they were still
  // null; the condition is parsed with the new values.
  thd->trig_new_alias = tr->new_alias;
  thd->trig_old_alias = tr->old_alias;
  if (tr->cond_text) {
    thd->compile_mode = 3;
    tr->cond = parse_check_val(tr->mem, tr->table, tr->cond_text);
  }
  // Set last, so a compile that raises leaves the trigger unready and the next firing tries again.
  tr->ready = true;
}

bool trigger_selected(Trigger* tr, int event, int time, Record* new_row) {
  if (!tr->enable || tr->type != TRIG_FOR_ROW || !(tr->event & event) || !(tr->time & time)) return false;
  // Must precede the column test, since upd_cols is filled by the compile. With UPDATE OF columns
  // 2 and 5, a row that marks only column 3 as modified is not selected.
  prepare_trigger(tr);
  if (event != TRIG_UPDATE || tr->upd_col_num == 0 || !new_row) return true;
  for (int32_t i = 0; i < tr->upd_col_num; ++i) {
    int c = tr->upd_cols[i];
    if (c >= 0 && c < new_row->count && (new_row->cells[c].cap & CAP_MODIFIED)) return true;
  }
  return false;
}

// No column list is looked at here, so a statement trigger with UPDATE OF columns is selected for
// an update of other columns too.
bool stmt_trigger_selected(Trigger* tr, int event, int time) {
  if (!tr->enable || tr->type == TRIG_FOR_ROW || !(tr->event & event) || !(tr->time & time)) return false;
  prepare_trigger(tr);
  return true;
}

bool check_trig_cond(Trigger* tr, Record* new_row, Record* old_row) {
  if (!tr->cond_text) return true;
  // A condition that no longer compiles against the table holds for no row.
  if (!tr->cond) return false;
  TrigRowsScope rows(curr_thd(), new_row, old_row);
  QVVar r{};
  compute_expr(tr->cond, &r, nullptr);
  const QVVar* v = var_deref(&r);
  // An absent or zero-length result counts as not true. The answer is taken before var_release, as
  // v may point into r.
  bool yes = var_present(v) && var_len(v) >= 1 && *static_cast<const int8_t*>(var_bytes(v)) == EV_TRUE;
  var_release(&r);
  return yes;
}

int trigger_depth() { return t_running_num; }

bool trigger_owns_trans() {
  // An autonomous transaction begun inside the trigger is its own to end.
  return t_running_num > 0 && t_running_trans[t_running_num - 1] == curr_thd()->curr_trans;
}

// A false return also tells the walks that an INSTEAD OF trigger did not replace the change, so
// one refused by the nesting guard leaves replaced unset.
bool run_trigger(Trigger* tr, Record* new_row, Record* old_row, int event, int time) {
  if (!(tr->event & event) || !(tr->time & time)) return true;
  if (!may_nest(tr)) return false;
  prepare_trigger(tr);
  RunningTrigger running(tr);
  Thd* thd = curr_thd();
  TrigRowsScope rows(thd, new_row, old_row);
  Table* saved_table = thd->trig_table;
  thd->trig_table = tr->table;
  try {
    g_trigger_hooks.run(tr, new_row, old_row, event);
  } catch (...) {
    thd->trig_table = saved_table;
    throw;
  }
  thd->trig_table = saved_table;
  return true;
}

// List order comes before time order: with BEFORE and INSTEAD OF both in the mask, one trigger's
// times are finished before the next trigger is looked at. An INSTEAD OF trigger that ran does not
// stop the walk.
bool fire_row_triggers(Table* table, int event, int times, Record* new_row, Record* old_row, bool set_trig_table) {
  bool replaced = false;
  for (List* c = table->triggers; c; c = lnext(c)) {
    auto* tr = static_cast<Trigger*>(lfirst(c));
    for (int time : {TRIG_BEFORE, TRIG_INSTEAD, TRIG_AFTER}) {
      if (!(times & time) || !trigger_selected(tr, event, time, new_row) || !check_trig_cond(tr, new_row, old_row))
        continue;
      // Stays set after the walk, because run_trigger saves and restores this very value.
      if (set_trig_table) curr_thd()->trig_table = table;
      if (run_trigger(tr, new_row, old_row, event, time) && time == TRIG_INSTEAD) replaced = true;
    }
  }
  return replaced;
}

bool fire_stmt_triggers(Table* table, int event, int times) {
  bool replaced = false;
  for (List* c = table->triggers; c; c = lnext(c)) {
    auto* tr = static_cast<Trigger*>(lfirst(c));
    for (int time : {TRIG_BEFORE, TRIG_INSTEAD, TRIG_AFTER}) {
      if (!(times & time) || !stmt_trigger_selected(tr, event, time) || !check_trig_cond(tr, nullptr, nullptr)) continue;
      // run_trigger stands first in the test so that it runs for every time, not only for INSTEAD
      // OF.
      if (run_trigger(tr, nullptr, nullptr, event, time) && time == TRIG_INSTEAD) replaced = true;
    }
  }
  return replaced;
}
