// The row-trigger hook of the row layer: the walk over a table's trigger
// list, and the three per-trigger answers, which say "no trigger" until the
// trigger records and the procedural runtime land.
#include "stmt/qv_trigger.h"

#include <initializer_list>

#include "server/list.h"
#include "server/thd.h"
#include "storage/heap_table.h"

bool trigger_selected(Trigger*, int, int, Record*) { return false; }

bool check_trig_cond(Trigger*, Record*, Record*) { return false; }

bool stmt_trigger_selected(Trigger*, int, int) { return false; }

bool run_trigger(Trigger*, Record*, Record*, int, int) { return false; }

bool fire_row_triggers(Table* table, int event, int times, Record* new_row, Record* old_row, bool set_trig_table) {
  bool replaced = false;
  for (List* c = table->triggers; c; c = lnext(c)) {
    auto* tr = static_cast<Trigger*>(lfirst(c));
    for (int time : {TRIG_BEFORE, TRIG_INSTEAD, TRIG_AFTER}) {
      if (!(times & time) || !trigger_selected(tr, event, time, new_row) || !check_trig_cond(tr, new_row, old_row))
        continue;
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
      if (run_trigger(tr, nullptr, nullptr, event, time) && time == TRIG_INSTEAD) replaced = true;
    }
  }
  return replaced;
}
