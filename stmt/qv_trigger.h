// Row triggers as the row layer runs them around each row change. The
// trigger records and their runtime come with the procedural language; until
// then the table's trigger list is empty and every trigger answers "not
// run".
#pragma once

#include "parser/obj_nodes.h"  // the event bits and time codes, TRIG_*

struct Table;
struct Record;
struct Trigger;

// Whether the trigger takes part in this event at this time: enabled, a row
// trigger, the event and time bits set and, for an update, a column of its
// UPDATE OF list assigned in new_row.
bool trigger_selected(Trigger* trigger, int event, int time, Record* new_row);
// The WHEN condition over the two rows: true without one, else only for a
// BOOLEAN true (FALSE and NULL give false).
bool check_trig_cond(Trigger* trigger, Record* new_row, Record* old_row);
// Whether a statement-level trigger takes part in this event at this time.
bool stmt_trigger_selected(Trigger* trigger, int event, int time);
// Runs the trigger for one row; false when it did not run.
bool run_trigger(Trigger* trigger, Record* new_row, Record* old_row, int event, int time);

// One walk of the table's triggers, in list order, for one event and the
// times of the mask (BEFORE and INSTEAD OF share a walk): each selected one
// whose condition holds runs. Returns true when an INSTEAD OF trigger ran
// (the row change is replaced). set_trig_table records the table in the
// thread's current-trigger-table field before a trigger runs.
bool fire_row_triggers(Table* table, int event, int times, Record* new_row, Record* old_row, bool set_trig_table);

// The statement-level triggers of the table for one event and the times of
// the mask, in list order (WHEN conditions apply; no rows). Returns true
// when an INSTEAD OF trigger ran.
bool fire_stmt_triggers(Table* table, int event, int times);
