// The statement layer's registration: the catalog writes its system rows
// through the row layer.
#include "stmt/stmt_layer.h"

#include "catalog/cata_idxpar.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_view.h"
#include "catalog/row_layer_hooks.h"
#include "stmt/qv_constraints.h"
#include "stmt/qv_parti_bound.h"
#include "stmt/analyze_daem.h"
#include "stmt/ddl.h"
#include "stmt/ddl_alter.h"
#include "stmt/qv_table.h"
#include "stmt/qv_trigger.h"
#include "storage/table_parti.h"
#include "stmt/sys_backup.h"
#include "stmt/table_import.h"
#include "stmt/table_loader.h"
#include "server/boot.h"
#include "trans/trans_deps.h"

// Stores this layer's functions in global hooks and in named boot and exit steps, through which
// lower layers call up into it. Only the two task initialisers run at once; the other functions
// are just registered here.
void register_stmt_layer() {
  g_row_layer.insert_table_row = insert_table_row;
  g_row_layer.update_table_row = update_table_row;
  g_row_layer.delete_table_row = delete_table_row;
  g_row_layer.make_check_ukey = make_check_ukey;
  g_row_layer.make_check_val = make_check_val;
  g_row_layer.make_fkey_scan = make_fkey_scan;
  g_row_layer.plan_func_key = plan_func_key;
  g_table_load_hooks.parse_default_val = parse_default_val;
  g_table_load_hooks.load_triggers = load_table_triggers;
  g_table_load_hooks.close_triggers = close_table_triggers;
  g_view_trigger_hooks.load = load_view_triggers;
  g_view_trigger_hooks.close = close_view_triggers;
  g_parti_vals_hook = compute_parti_bound;
  g_truncate_trans_temp_tables = truncate_trans_temp_tables;
  g_table_parti_hooks.extend = extend_interval_partitions;
  init_table_import_tasks();
  init_table_loader_tasks();
  // Lays the backup's files out if a restore is requested; with no control file yet, it only sets
  // a flag for restart_for_restore.
  set_boot_step("system restore", restore_files_at_start);
  // Acts only after files were restored in this start: buffers are flushed before the restore mark
  // is cleared, so a crash in between repeats the restore.
  set_boot_step("run state and transaction ids", finish_restore_at_start);
  // Exits with code 1 once the new database exists, so the next start can restore over it.
  set_boot_step("all services started", restart_for_restore);
  set_boot_step("system jobs", start_analyze_thread);
  set_exit_step("job scheduler", stop_analyze_thread);
}
