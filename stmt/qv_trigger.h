// Row and statement triggers as the row layer runs them around each row
// change. A table's triggers are read from SYS_TRIGGERS when its descriptor
// loads (rows only); the WHEN condition and the body are compiled at the
// first firing, the body by the procedural layer through g_trigger_hooks
// (pl is above stmt).
#pragma once

#include <cstdint>

#include "parser/obj_nodes.h"  // the event bits and time codes, TRIG_*
#include "server/mutex_guard.h"

struct Eval;
struct List;
struct MemCtx;
struct Table;
struct Record;
struct View;

struct Trigger {
  MemCtx* mem;         // own context: texts, condition and compiled body
  Table* table;        // the descriptor the trigger is attached to
  int32_t db_id;
  int32_t id;
  int32_t schema_id;
  int32_t owner_id;
  char* name;
  int32_t time;        // TRIG_BEFORE, TRIG_INSTEAD, TRIG_AFTER
  int32_t event;       // TRIG_INSERT | TRIG_UPDATE | TRIG_DELETE
  int32_t type;        // TRIG_FOR_ROW or TRIG_FOR_STATEMENT
  bool enable;
  char* cond_text;     // WHEN, null without one
  char* define;        // the CREATE TRIGGER text
  bool tsql;           // LANGUAGE "TSQL": define is read in that dialect
  // Filled once by prepare_trigger under `lock`.
  QvMutex lock;
  bool ready;
  Eval* cond;          // the planned WHEN, null without one
  char* new_alias;     // REFERENCING names, null when not given
  char* old_alias;
  int16_t* upd_cols;   // UPDATE OF columns, upd_col_num of them
  int32_t upd_col_num;
  void* unit;          // the compiled body (the procedural layer's)
};

// Services of the procedural layer; null until it registers.
struct TriggerHooks {
  // Compiles tr->define against `target` into tr->unit (and the UPDATE OF
  // columns), in tr->mem; raises the compile error.
  void (*compile)(Trigger* tr, Table* target);
  // Runs the compiled body for one row (rows null where there is none).
  void (*run)(Trigger* tr, Record* new_row, Record* old_row, int event);
  // Releases what compile made (plans of the body).
  void (*free_unit)(Trigger* tr);
};
extern TriggerHooks g_trigger_hooks;

// Most triggers running nested on one thread; a deeper one is skipped.
constexpr int kMaxTriggerNesting = 10;

// The table's triggers from SYS_TRIGGERS (load_triggers of the table
// loader); none for system and temporary tables.
List* load_table_triggers(Table* t);
// Frees the table's trigger list (close_triggers of the table loader).
void close_table_triggers(Table* t);
// A view's INSTEAD OF triggers, compiled against its columns as a table
// (View::trig_shape); and their release (g_view_trigger_hooks).
List* load_view_triggers(View* v);
void close_view_triggers(View* v);
// Compiles the condition and the body once; raises their errors.
void prepare_trigger(Trigger* tr);

// Whether the trigger takes part in this event at this time: enabled, a row
// trigger, the event and time bits set and, for an update, a column of its
// UPDATE OF list assigned in new_row.
bool trigger_selected(Trigger* trigger, int event, int time, Record* new_row);
// The WHEN condition over the two rows: true without one, else only for a
// BOOLEAN true (FALSE and NULL give false).
bool check_trig_cond(Trigger* trigger, Record* new_row, Record* old_row);
// Whether a statement-level trigger takes part in this event at this time.
bool stmt_trigger_selected(Trigger* trigger, int event, int time);
// Runs the trigger for one row; false when it did not run (not selected
// by event or time, or refused by the nesting guard: at most
// kMaxTriggerNesting nested, never one already running).
bool run_trigger(Trigger* trigger, Record* new_row, Record* old_row, int event, int time);

// Whether the innermost running trigger runs in the session's current
// transaction: a COMMIT, ROLLBACK, SAVEPOINT or DDL there would end or split
// the transaction of the statement that fired it (refused with 11013). An
// autonomous transaction begun inside the trigger may end.
bool trigger_owns_trans();
// Triggers running nested on this thread (0: no trigger body runs).
int trigger_depth();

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
