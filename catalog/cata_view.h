// Views: the SYS_VIEWS and SYS_VIEW_COLUMNS rows and registry entry (type
// 9) of a view, its cached descriptor with the stored text compiled when it
// is opened, and drops. Compiling the text is the query layer's: it
// installs g_view_compiler (query is above the catalog).
#pragma once

#include <cstdint>

#include "catalog/cata_cache.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"

// The view option: WITH READ ONLY refuses every change through the view,
// WITH CHECK OPTION has each row changed through it meet its condition.
enum ViewOption : int32_t { VIEW_OPT_NONE = 0, VIEW_READ_ONLY = 1, VIEW_CHECK_OPTION = 2 };

struct View : QVDBObj {
  char* define;       // the CREATE VIEW text, in mem
  int32_t option;     // OPTION of the row: ViewOption
  void* query;        // the raw SELECT of define (a SelectStmt), in mem; each
                      // reference analyses it anew
  List* triggers;     // INSTEAD OF triggers (the procedural layer's)
  List* col_names;    // the CREATE VIEW column list (char*), in mem; null
                      // when the text names none
  Table* trig_shape;  // the view's columns as a table (view2table) that its
                      // triggers compile against; null without triggers
};

// Loading and freeing a view's INSTEAD OF triggers (the statement layer's,
// which registers them); while null a view has none.
struct ViewTriggerHooks {
  List* (*load)(View* v);
  void (*close)(View* v);
};
extern ViewTriggerHooks g_view_trigger_hooks;

// Parses v->define, keeps its SELECT in v->query (in v->mem) and checks it
// by analysis; raises on an error in the text. Null until the query layer
// registers.
extern void (*g_view_compiler)(View* v, const char* sql);

struct ViewColumn {
  const char* name;
  const char* type_name;
  int32_t scale;
  bool varying;
};
struct ViewReg {
  int32_t db = 0;
  int32_t schema = 0;
  int32_t owner = 0;
  int32_t id = 0;
  const char* name = nullptr;
  const char* define = nullptr;
  int32_t option = 0;
  const ViewColumn* cols = nullptr;
  int32_t col_num = 0;
  bool is_sys = false;
  bool valid = true;  // false: a FORCE view whose query did not analyse
};
// Raises 307 when the schema has an object of that name.
void reg_view(const ViewReg& r);
// CREATE OR REPLACE of the existing view d.id: its row takes the new text,
// option and valid flag, its column rows are written anew, its dependency
// rows and grants go; the cached view is closed.
void replace_view(const ViewReg& r);
// The column rows of d.
void reg_view_columns(const ViewReg& r);

// Compiles the text into the view (245 until the query layer registers).
void compile_view(View* v, const char* sql);
// The cached view, else loaded from its row, compiled and cached; null when
// the id has no view. A view marked invalid raises 894.
View* open_view(int32_t db, int32_t id);
// The view of that (written) name in the database under a global object
// lock of the mode (none for LOCK_NONE), else the system view of that name;
// null when there is neither. 900 when the lock times out.
View* open_view(int32_t db, const char* name, LockT mode, int timeout_ms);
// ALTER VIEW name RECOMPILE: compiles the stored text again and marks the
// view valid; the compiler's error is raised with the catalog unchanged.
// 206 when the name is no view, 168 without the ALTER right.
void recompile_view(int32_t db, const char* name);
// Removes the view from the cache and frees it.
void close_view(View* v);
// Drops the view an entry describes: dependants invalidated, closed, its
// rows, columns, triggers, grants, synonyms, dependency rows and registry
// row.
void drop_view(int32_t db, const ObjInfo& info);
// DROP VIEW: mode 0 RESTRICT, 1 CASCADE, 2 internal. 206 when the name is
// no view, 1001 for a system view, 168 without the right (modes 0 and 1),
// 207 when objects depend on it (mode 0).
void drop_view(int32_t db, const char* name, int mode);

// A temporary table descriptor (own context, never cached) with the view's
// columns from SYS_VIEW_COLUMNS, so that a view stands where a table is
// expected; null when a column's type is unknown. Freed with
// free_view_table.
Table* view2table(View* v);
void free_view_table(Table* t);

// Installs the view kind's close and drop.
void register_views();
