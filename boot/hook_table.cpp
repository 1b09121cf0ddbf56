// The hook table: one row per slot of every hook struct and hook pointer the
// layers fill from their register functions. Each struct's row count is
// checked against its size, so a slot added to a struct without a row here
// fails the build.
#include "boot/hook_table.h"

#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_idxpar.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_notify.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_remote.h"
#include "catalog/cata_tablet_net.h"
#include "storage/bitmap_index.h"
#include "storage/ft_index.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_sysdb.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "catalog/cata_view.h"
#include "catalog/row_layer_hooks.h"
#include "catalog/sql_text_hooks.h"
#include "exec/eval_value.h"
#include "exec/uscan_link.h"
#include "net/dispatch.h"
#include "net/request.h"
#include "net/session_reg.h"
#include "parser/type_alias.h"
#include "query/plan_ops.h"
#include "query/qv_parse_func.h"
#include "query/qv_path.h"
#include "query/qv_pl_hooks.h"
#include "query/qv_plan_expr.h"
#include "server/dbc.h"
#include "server/error.h"
#include "server/event_center.h"
#include "server/host_info.h"
#include "server/setup.h"
#include "server/sga.h"
#include "server/thread.h"
#include "stmt/dml_insert.h"
#include "stmt/dml_select.h"
#include "stmt/qv_table.h"
#include "storage/btree.h"
#include "storage/dsync.h"
#include "storage/heap_rebuild.h"
#include "storage/heap_table.h"
#include "storage/remote_call.h"
#include "storage/runtime_hooks.h"
#include "storage/table_parti.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"
#include "trans/dsync_apply.h"
#include "trans/glock_msg.h"
#include "trans/trans_proxy.h"
#include "trans/trans_deps.h"
#include "trans/trans_maint.h"
#include "types/auth_check.h"
#include "types/ddl_text.h"
#include "types/file_func.h"
#include "types/seq_value.h"
#include "types/lob_store.h"

namespace {

// A struct of n pointer slots and nothing else.
template <typename T>
constexpr bool slots_are(int n) {
  // Compares sizes only. Where a function pointer takes 8 bytes, slots_are<WalHooks>(9) holds when
  // the struct is 72 bytes; a tenth slot makes it 80 and the assert fails. The check cannot tell a
  // pointer from other data of the same size, so a hook struct must hold nothing but pointers, or
  // the number no longer means slots. The cast keeps the multiplication in size_t, the type sizeof
  // yields, instead of mixing signed and unsigned.
  return sizeof(T) == static_cast<size_t>(n) * sizeof(void (*)());
}

// Makes one required row. The two names are turned into text and joined, so NEED(g_wal,
// reg_redo_item) is reported as "g_wal.reg_redo_item", and a misspelled slot does not compile. The
// lambda reads the slot when it is called, not when the table is built, so the table may exist
// before the layers have registered. It captures nothing, which works because the hook is a
// global; a local variable could not be named here.
#define NEED(hook, slot) {#hook "." #slot, true, [] { return hook.slot != nullptr; }}
// Same row with required false: a null slot does not stop the start. Use it for a slot that may
// still be empty when boot_system makes its check, such as one filled by a later start-up step.
// Since nothing at start-up vouches for such a slot, code that calls through it cannot take a
// successful start as proof that it is set.
#define MAY(hook, slot) {#hook "." #slot, false, [] { return hook.slot != nullptr; }}
// For a hook that is itself a single pointer and not a member of a struct. The reported name is
// then the variable alone, without a dot, as in "g_type_alias". No size assert stands behind these
// rows: a new single pointer is checked only if somebody adds its row by hand.
#define NEED1(hook) {#hook, true, [] { return hook != nullptr; }}
// The optional form for a single pointer. Changing a row from MAY1 to NEED1 is a promise that the
// pointer is set by the time register_layers returns; if it is not, the process ends with status 3
// before its first start-up step.
#define MAY1(hook) {#hook, false, [] { return hook != nullptr; }}

// The numbers in these asserts are written by hand, and the compiler compares them with the
// struct, not with the rows of kHookSlots. A failing assert is therefore a reminder: after adding
// a slot, raise the number and add its NEED or MAY row in the same edit; after removing one, lower
// the number and delete the row. Even a struct with one slot is covered, since an empty struct has
// size 1 and not the size of a pointer.
static_assert(slots_are<HostInfo>(1));
static_assert(slots_are<SetupHooks>(4));
static_assert(slots_are<ThdHooks>(3));
static_assert(slots_are<EventHooks>(9 + 6));
static_assert(slots_are<AuthChecks>(3));
static_assert(slots_are<LobStoreHooks>(2));
static_assert(slots_are<WalHooks>(9));
// The comparison is for equality, so it catches a removed slot as well as an added one: with
// 8-byte pointers 28 slots make 224 bytes, and 27 would make 216. Exchanging two slots leaves the
// size alone and passes, which does no harm to the table because its rows find slots by name and
// not by position.
static_assert(slots_are<TransHooks>(28));
static_assert(slots_are<CatalogHooks>(5));
static_assert(slots_are<TablePartiHooks>(3));
static_assert(slots_are<IdxPartiHooks>(4));
// The terms add up to 98, which is also the number of g_remote rows in the table. Only the total
// is compared, so the split into terms is for the reader: a new call raises whichever term it is
// counted under, or adds a term, and needs its own row below.
static_assert(slots_are<RemoteCalls>(36 + 12 + 6 + 8 + 11 + 9 + 4 + 4 + 1 + 2 + 4 + 1));
static_assert(slots_are<GlockNet>(3));
static_assert(slots_are<TransMaintNet>(2));
static_assert(slots_are<RTransNet>(1));
static_assert(slots_are<ObjNameLookups>(3));
// Optional slots count towards the size just like required ones. The three slots here all have MAY
// rows, so the number says how many slots exist, not how many must be filled.
static_assert(slots_are<TypeFinders>(3));
static_assert(slots_are<DomainScan>(2));
static_assert(slots_are<TableLoadHooks>(6));
static_assert(slots_are<DdlNoticeHooks>(7));
static_assert(slots_are<ListenerHooks>(2));
static_assert(slots_are<DbSessionHooks>(2));
static_assert(slots_are<ScriptHooks>(1));
static_assert(slots_are<IdGenNet>(1));
static_assert(slots_are<CataScanOps>(12));
static_assert(slots_are<RowLayerHooks>(7));
static_assert(slots_are<ModiRowHooks>(3));
static_assert(slots_are<ModiCtlNet>(1));
static_assert(slots_are<SqlTextHooks>(2));
static_assert(slots_are<PlCompileHooks>(5));
static_assert(slots_are<RoutineHooks>(7));
static_assert(slots_are<PlanOps>(32));
static_assert(slots_are<RemoteLinkHooks>(8));
static_assert(slots_are<RoutineCalls>(5));
static_assert(slots_are<ResultWriters>(8));
// A struct may mix both kinds of row. Of these seven slots the two that deal with paths,
// db_to_os_path and confine_os_path, are required, and the other five are optional, so a start
// with those five still null goes ahead.
static_assert(slots_are<FileHooks>(7));
static_assert(slots_are<ClusterAdmin>(3));
static_assert(slots_are<SessionKillNet>(2));
static_assert(slots_are<UnitScanOps>(10));
static_assert(slots_are<TabletDataNet>(4));
static_assert(slots_are<FtPickNet>(3));
static_assert(slots_are<KeyPickNet>(3));
static_assert(slots_are<DsyncHooks>(4));
static_assert(slots_are<DsyncNet>(2));

// The order of the rows does not decide whether the start succeeds, only which name is reported
// when several hooks are empty, because the search stops at the first. Choose NEED when a register
// function run by register_layers fills the slot, and MAY when it is filled later or may stay
// empty. A slot without a row is not looked at, so if it stays null that first shows at the call
// through it.
const HookSlot kHookSlots[] = {
    // server/
    NEED(g_host_info, network_mac),
    NEED(g_setup_hooks, charset_known),
    NEED(g_setup_hooks, check_timez),
    NEED(g_setup_hooks, timez2sec),
    MAY(g_setup_hooks, str2time),
    NEED(g_thd_hooks, take_trans),
    NEED(g_thd_hooks, give_back_trans),
    NEED(g_thd_hooks, text_cset),
    MAY(g_event_hooks, node_dead_notice),
    MAY(g_event_hooks, resend_stats),
    MAY(g_event_hooks, smooth_checkpoint),  // set by the start-up step that starts checkpoints
    MAY(g_event_hooks, locate_block_file),
    MAY(g_event_hooks, chunk_blocks),
    MAY(g_event_hooks, check_path_error),
    NEED1(g_err_text_conv),
    NEED1(release_held_buffer),
    NEED1(g_sga_clock),
    NEED1(g_shrink_buff_mem),
    NEED1(g_give_back_lent),
    NEED1(g_give_back_after_piece),
    NEED1(g_ddl_command_log),
    NEED1(g_end_user_sessions),
    NEED1(g_rename_user_sessions),
    NEED1(g_set_user_label_sessions),
    MAY1(g_forget_pack_insts),  // with the package runtime
    MAY1(g_forget_dyn_stmts),   // with the built-in routines
    MAY1(g_trace_detach),       // with the procedure debugger
    // parser/, types/
    NEED1(g_type_alias),
    NEED(g_auth_checks, check_auth),
    NEED(g_auth_checks, check_any_auth),
    NEED(g_auth_checks, role_member),
    NEED(g_seq_values, next),
    NEED(g_seq_values, curr),
    NEED(g_ddl_text, get_ddl),
    NEED(g_file_hooks, db_to_os_path),
    NEED(g_file_hooks, confine_os_path),
    MAY(g_file_hooks, open_backup),
    MAY(g_file_hooks, first_entry),
    MAY(g_file_hooks, read_entry),
    MAY(g_file_hooks, to_entry),
    MAY(g_file_hooks, close_backup),
    NEED(g_lob_store, open_lob),
    NEED(g_lob_store, read_lob),
    // storage/
    NEED(g_wal, reg_redo_item),
    NEED(g_wal, flush_redo_log),
    NEED(g_wal, get_redo_put_pos),
    NEED(g_wal, create_redo_log),
    NEED(g_wal, open_redo_log),
    NEED(g_wal, get_max_chk_no),
    NEED(g_wal, reg_xgroup),
    NEED(g_wal, get_redo_reserved_pos),
    NEED(g_wal, force_checkpoint),
    NEED(g_trans_hooks, lock),
    NEED(g_trans_hooks, degrade_lock),
    NEED(g_trans_hooks, unlock),
    NEED(g_trans_hooks, wait_row_lock),
    NEED(g_trans_hooks, held_mode),
    NEED(g_trans_hooks, trans_op_mutex),
    NEED(g_trans_hooks, trans_id),
    NEED(g_trans_hooks, trans_cmd_no),
    NEED(g_trans_hooks, get_trans_ctl),
    NEED(g_trans_hooks, trans_sees),
    NEED(g_trans_hooks, advance_trans_ids_at_start),
    NEED(g_trans_hooks, trans_count_rows),
    NEED(g_trans_hooks, trans_row_delta),
    NEED(g_trans_hooks, write_heap_undo),
    NEED(g_trans_hooks, set_undo_applier),
    NEED(g_trans_hooks, undo_read_bi_row),
    NEED(g_trans_hooks, undo_read_bi_row_window),
    NEED(g_trans_hooks, on_cmd_idx_delay),
    NEED(g_trans_hooks, newest_idx_delay),
    NEED(g_trans_hooks, trans_idx_pending),
    NEED(g_trans_hooks, trans_mem),
    NEED(g_trans_hooks, undo_item_at),
    NEED(g_trans_hooks, trans_iso_level),
    NEED(g_trans_hooks, lock_span),
    NEED(g_trans_hooks, unlock_span),
    NEED(g_trans_hooks, undo_read_bi_brow),
    NEED(g_trans_hooks, undo_read_bi_brow_window),
    NEED(g_trans_hooks, oldest_trans),
    NEED(g_catalog_hooks, db_path_to_os_path),
    NEED(g_catalog_hooks, create_basic_tablespaces),
    NEED(g_catalog_hooks, get_encrypt_key),
    NEED(g_catalog_hooks, create_undo_tablespaces),
    NEED(g_catalog_hooks, next_rec_id),
    NEED(g_table_parti_hooks, parti_no),
    NEED(g_table_parti_hooks, subparti_no),
    NEED(g_table_parti_hooks, extend),
    NEED(g_idx_parti_hooks, parti_no),
    NEED(g_idx_parti_hooks, subparti_no),
    NEED(g_idx_parti_hooks, key_parti_no),
    NEED(g_idx_parti_hooks, key_subparti_no),
    NEED1(g_rebuild_eval),
    NEED1(g_func_key_eval),
    NEED1(g_entry_filter_eval),
    NEED(g_remote, rfc_init_gstore),
    NEED(g_remote, rfc_create_gstore),
    NEED(g_remote, rfc_append_gstore),
    NEED(g_remote, rfc_append_imp_gstore),
    NEED(g_remote, rfc_drop_gstores),
    NEED(g_remote, rfc_trunc_gstores),
    NEED(g_remote, rfc_get_gstore),
    NEED(g_remote, rfc_reget_gstore),
    NEED(g_remote, rfc_check_store_used),
    NEED(g_remote, rfc_sync_create_gstore),
    NEED(g_remote, rfc_sync_drop_gstores),
    NEED(g_remote, rfc_sync_save_gstore),
    NEED(g_remote, rfc_sync_dupli_gstore),
    NEED(g_remote, rfc_reg_append_gstore),
    NEED(g_remote, rfc_unreg_sys_oper),
    NEED(g_remote, rfc_reg_split_btlet),
    NEED(g_remote, rfc_reg_split_bmplet),
    NEED(g_remote, rfc_reg_split_ftlet),
    NEED(g_remote, rfc_reg_split_rtlet),
    NEED(g_remote, rfc_sys_split_let),
    NEED(g_remote, rfc_split_let),
    NEED(g_remote, rpc_build_let_begin),
    NEED(g_remote, rpc_build_let_row),
    NEED(g_remote, rpc_build_let_end),
    NEED(g_remote, rpc_build_let_abort),
    NEED(g_remote, rfc_create_store),
    NEED(g_remote, rfc_get_store),
    NEED(g_remote, rfc_drop_store),
    NEED(g_remote, rfc_zero_store),
    NEED(g_remote, rfc_delay_drop_store),
    NEED(g_remote, rfc_set_store_mirror),
    NEED(g_remote, rfc_drop_dup_store),
    NEED(g_remote, rfc_append_sys_space),
    NEED(g_remote, rnt_append_gstore),
    NEED(g_remote, rnt_alter_gstore),
    NEED(g_remote, rnt_clr_gstores),
    NEED(g_remote, rnt_split_btlet),
    NEED(g_remote, rnt_split_bmplet),
    NEED(g_remote, rnt_split_ftlet),
    NEED(g_remote, rnt_append_btlet),
    NEED(g_remote, rnt_append_bmplet),
    NEED(g_remote, rnt_append_ftlet),
    NEED(g_remote, rnt_append_rtlet),
    NEED(g_remote, rfc_btlet_insert),
    NEED(g_remote, rfc_btlet_delete),
    NEED(g_remote, rfc_bmplet_insert),
    NEED(g_remote, rfc_bmplet_delete),
    NEED(g_remote, rfc_ftlet_insert_item),
    NEED(g_remote, rfc_ftlet_delete),
    NEED(g_remote, rfc_rtlet_insert),
    NEED(g_remote, rfc_check_btlet),
    NEED(g_remote, rfc_btlet_get_min_val),
    NEED(g_remote, rfc_btlet_get_max_val),
    NEED(g_remote, rbc_get_lets),
    NEED(g_remote, rfc_get_let_info),
    NEED(g_remote, replicate_memory_store),
    NEED(g_remote, rpc_get_bt_rowposs),
    NEED(g_remote, rpc_get_bt_rowposs1),
    NEED(g_remote, rpc_get_bt_rowposs3),
    NEED(g_remote, rpc_get_bmp_rowposs),
    NEED(g_remote, rpc_get_rt_rowposs),
    NEED(g_remote, rpc_get_ft_rowposs),
    NEED(g_remote, rfc_copy_heap_vi),
    NEED(g_remote, rfc_copy_heap_ai),
    NEED(g_remote, rfc_heap_chk_uk),
    NEED(g_remote, rfc_heap_chk_fk),
    NEED(g_remote, rfc_import_heap_row),
    NEED(g_remote, rpc_import_begin),
    NEED(g_remote, rpc_import_row),
    NEED(g_remote, rpc_import_end),
    NEED(g_remote, rpc_import_abort),
    NEED(g_remote, rfc_insert_heap_row),
    NEED(g_remote, rfc_update_heap_row),
    NEED(g_remote, rfc_copy_delete_heap_row),
    NEED(g_remote, rfc_loblet_open_lob),
    NEED(g_remote, rfc_loblet_save_lob_ctl),
    NEED(g_remote, rfc_loblet_alloc_blks),
    NEED(g_remote, rpc_loblet_alloc_blks),
    NEED(g_remote, rfc_loblet_init_meta),
    NEED(g_remote, rfc_loblet_get_lob_meta_idx),
    NEED(g_remote, rfc_loblet_reg_lob_idx),
    NEED(g_remote, rfc_loblet_get_lob_idx),
    NEED(g_remote, rfc_loblet_free_blks),
    NEED(g_remote, rpc_loblet_write_data),
    NEED(g_remote, rpc_loblet_read_data),
    NEED(g_remote, rfc_copy_iot_vi),
    NEED(g_remote, rfc_copy_iot_ai),
    NEED(g_remote, rfc_iot_chk_uk),
    NEED(g_remote, rfc_iot_chk_fk),
    NEED(g_remote, rfc_import_iot_row),
    NEED(g_remote, rfc_insert_iot_row),
    NEED(g_remote, rfc_update_iot_row),
    NEED(g_remote, rfc_copy_delete_iot_row),
    NEED(g_remote, rfc_delete_iot_row),
    NEED(g_remote, rnt_invalid_copy),
    NEED(g_remote, rfc_remove_dup_mask),
    NEED(g_remote, rfc_remove_gstore_dup),
    NEED(g_remote, migrate_gstore),
    // trans/
    NEED(g_glock_net, serving_master),
    NEED(g_glock_net, live_mirror),
    NEED(g_glock_net, send),
    NEED(g_trans_maint_net, rfc_kill_root_trans),
    NEED(g_trans_maint_net, abort_remote_waiter),
    NEED(g_rtrans_net, send),
    NEED1(g_kill_right_check),
    NEED1(g_truncate_trans_temp_tables),
    // catalog/
    NEED(g_obj_name_lookups, schema_id),
    NEED(g_obj_name_lookups, schema_name),
    NEED(g_obj_name_lookups, synonym),
    MAY(g_type_finders, udt),
    MAY(g_type_finders, compiling),
    MAY(g_type_finders, stored),
    NEED(g_domain_scan, by_name),
    NEED(g_domain_scan, by_id),
    NEED(g_table_load_hooks, parse_default_val),
    NEED(g_table_load_hooks, open_sequence),
    NEED(g_table_load_hooks, close_sequence),
    MAY(g_table_load_hooks, load_triggers),
    MAY(g_table_load_hooks, close_triggers),
    MAY(g_table_load_hooks, row_num),
    MAY(g_ddl_notice_hooks, open_trigger),
    MAY(g_ddl_notice_hooks, close_trigger),
    MAY(g_ddl_notice_hooks, remove_fkey_cons),
    MAY(g_ddl_notice_hooks, remove_db_audits),
    NEED(g_ddl_notice_hooks, auth_notify),
    MAY(g_ddl_notice_hooks, policy_notify),
    MAY(g_ddl_notice_hooks, audit_notify),
    NEED1(g_ddl_notify),
    NEED(g_listener_hooks, reg),
    NEED(g_listener_hooks, unreg),
    NEED(g_db_session_hooks, close_all_dbcs),
    NEED(g_db_session_hooks, login_conn),
    NEED(g_script_hooks, run_first_stmt),
    NEED1(g_shipped_script),
    NEED(g_remote_link_hooks, login),
    NEED(g_remote_link_hooks, run),
    NEED(g_remote_link_hooks, col_count),
    NEED(g_remote_link_hooks, col_name),
    NEED(g_remote_link_hooks, col_type_name),
    NEED(g_remote_link_hooks, col_prec_scale),
    NEED(g_remote_link_hooks, next_row),
    NEED(g_remote_link_hooks, close),
    NEED(g_id_gen_net, rfc_alloc_db_id),
    NEED1(g_depend_first_hook),
    NEED1(g_parti_vals_hook),
    NEED1(g_view_compiler),
    MAY1(g_report_index_invalid),
    MAY1(g_modi_send_ddl),
    MAY(g_modi_row_hooks, insert),
    MAY(g_modi_row_hooks, update),
    MAY(g_modi_row_hooks, remove),
    MAY(g_modi_ctl_net, send_ctls),
    NEED(g_cata_scan_ops, make_field_val),
    NEED(g_cata_scan_ops, make_const_node),
    NEED(g_cata_scan_ops, make_oper_node),
    NEED(g_cata_scan_ops, make_bool_and),
    NEED(g_cata_scan_ops, make_seq_scan),
    NEED(g_cata_scan_ops, make_btidx_scan),
    NEED(g_cata_scan_ops, init),
    NEED(g_cata_scan_ops, begin),
    NEED(g_cata_scan_ops, next),
    NEED(g_cata_scan_ops, pause),
    NEED(g_cata_scan_ops, stop),
    NEED(g_cata_scan_ops, out_cell),
    NEED(g_tablet_data_net, analyze_tablets),
    NEED(g_tablet_data_net, preload_store_blocks),
    NEED(g_tablet_data_net, auto_analyze_tablets),
    NEED(g_tablet_data_net, idx_analyze_tablets),
    NEED(g_ft_pick_net, open),
    NEED(g_ft_pick_net, next),
    NEED(g_ft_pick_net, abort),
    NEED(g_key_pick_net, open),
    NEED(g_key_pick_net, next),
    NEED(g_key_pick_net, abort),
    NEED(g_row_layer, insert_table_row),
    NEED(g_row_layer, update_table_row),
    NEED(g_row_layer, delete_table_row),
    NEED(g_row_layer, make_check_ukey),
    NEED(g_row_layer, make_check_val),
    NEED(g_row_layer, make_fkey_scan),
    NEED(g_row_layer, plan_func_key),
    NEED(g_sql_text_hooks, chg_ident_name),
    NEED(g_sql_text_hooks, strof),
    // query/
    NEED(g_pl_compile_hooks, get_var_dtype),
    MAY(g_pl_compile_hooks, get_expr_dtype),  // with the expression compiler
    NEED(g_pl_compile_hooks, add_depend_item),
    NEED(g_pl_compile_hooks, compiling_package),
    NEED(g_pl_compile_hooks, compiling_udt),
    MAY(g_routine_hooks, open_procedure),
    MAY(g_routine_hooks, open_pack_member),
    MAY(g_routine_hooks, open_own_member),
    MAY(g_routine_hooks, open_udt),
    MAY(g_routine_hooks, udt_member_type),
    MAY(g_routine_hooks, open_udt_member),
    MAY(g_routine_hooks, udt_ctors),
    NEED1(g_path_and_plan),
    MAY1(g_count_star_exact),
    NEED(g_plan_ops, seq_scan),
    NEED(g_plan_ops, sync_scan),
    NEED(g_plan_ops, sub_qry),
    NEED(g_plan_ops, nest_join),
    NEED(g_plan_ops, hash_join),
    NEED(g_plan_ops, order_by),
    NEED(g_plan_ops, distinct),
    NEED(g_plan_ops, ej_collector),
    NEED(g_plan_ops, vt_scan),
    NEED(g_plan_ops, file_scan),
    NEED(g_plan_ops, level_tree),
    NEED(g_plan_ops, window),
    NEED(g_plan_ops, hash_link),
    NEED(g_plan_ops, index_join),
    NEED(g_plan_ops, index_link),
    NEED(g_plan_ops, bt_idx_scan),
    NEED(g_plan_ops, bmp_idx_scan),
    NEED(g_plan_ops, ft_idx_scan),
    NEED(g_plan_ops, rt_idx_scan),
    NEED(g_plan_ops, tid_scan),
    NEED(g_plan_ops, func_t_scan),
    NEED(g_plan_ops, remote_scan),
    NEED(g_plan_ops, iot_scan),
    NEED(g_plan_ops, aggr),
    NEED(g_plan_ops, hash_group),
    NEED(g_plan_ops, sort_group),
    NEED(g_plan_ops, hash_grping),
    NEED(g_plan_ops, set_oper),
    NEED(g_plan_ops, with_qry),
    NEED(g_plan_ops, with_ref),
    // exec/, stmt/
    NEED(g_uscan_ops, useq_scan),
    NEED(g_uscan_ops, uidx_scan),
    NEED(g_uscan_ops, uiot_scan),
    NEED(g_uscan_ops, uiot_iscan),
    NEED(g_uscan_ops, uisrc_scan),
    NEED(g_uscan_ops, usync_scan),
    NEED(g_uscan_ops, vtab_uscan),
    NEED(g_uscan_ops, read_row),
    NEED(g_uscan_ops, read_src_row),
    NEED(g_uscan_ops, abort),
    MAY(g_routine_calls, valid),
    MAY(g_routine_calls, name),
    MAY(g_routine_calls, package),
    MAY(g_routine_calls, member_count),
    MAY(g_routine_calls, call),
    NEED1(g_sys_maint_flag),
    NEED(g_result_writers, field_descri),
    NEED(g_result_writers, row_tag),
    NEED(g_result_writers, change_count),
    NEED(g_result_writers, affected),
    NEED(g_result_writers, row_id),
    NEED(g_result_writers, param_descri),
    NEED(g_result_writers, columns_descri),
    NEED(g_result_writers, sync_marks),
    // net/
    NEED1(g_run_block),
    MAY(g_cluster_admin, count_active_sessions),
    MAY(g_cluster_admin, halt_cluster),
    MAY(g_cluster_admin, get_nodes_load),
    NEED(g_session_kill_net, rfc_kill_session),
    NEED(g_session_kill_net, rfc_kill_session_trans),
    // page-change mirroring
    NEED(g_dsync_hooks, post),
    NEED(g_dsync_hooks, trans_head),
    NEED(g_dsync_hooks, expect),
    NEED(g_dsync_hooks, note_plain),
    MAY(g_dsync_net, answer),
    MAY(g_dsync_net, drain),
};

#undef NEED
#undef MAY
#undef NEED1
#undef MAY1

}  // namespace

// Hands out the table itself, not a copy: the caller must not free it, and it stays valid for the
// life of the process. Whatever count held before is overwritten. A caller that invokes filled()
// on a row gets the state of the hook at that moment, so the answer can change as further hooks
// are set.
const HookSlot* hook_slots(int& count) {
  // The division has to be done here, where kHookSlots is still an array of known length. From the
  // returned pointer a caller could not work out the number of rows, which is why it is passed
  // back separately.
  count = static_cast<int>(sizeof kHookSlots / sizeof kHookSlots[0]);
  return kHookSlots;
}

// Meant to run after register_layers, as boot_system does; called earlier, it would name a hook
// whose folder has simply not had its turn. The returned name is the text built by the row's macro
// and needs no freeing. Only one hook is reported per call, so with three required hooks missing,
// each start shows the next one after the previous has been filled.
const char* first_unfilled_hook() {
  // The required flag is tested first, so optional rows are passed over without calling filled().
  // For example, an empty g_setup_hooks.str2time is skipped, while an empty
  // g_setup_hooks.timez2sec ends the loop and its name is returned.
  for (const HookSlot& s : kHookSlots)
    if (s.required && !s.filled()) return s.name;
  // Null means that no required row is empty; it says nothing about the optional ones, which may
  // still be null.
  return nullptr;
}
