// The catalog's registration with the layers below it.
#include "catalog/catalog_layer.h"

#include "catalog/cata_aggr.h"
#include "catalog/cata_cache.h"
#include "catalog/cata_db.h"
#include "catalog/cata_depend.h"
#include "catalog/cata_dir.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_idxpar.h"
#include "catalog/cata_index_open.h"
#include "catalog/cata_method.h"
#include "catalog/cata_obj.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_scan_ops.h"
#include "catalog/cata_schema.h"
#include "catalog/cata_security.h"
#include "catalog/cata_sequence.h"
#include "catalog/cata_spaces.h"
#include "catalog/cata_session_tab.h"
#include "catalog/cata_sysdb.h"
#include "catalog/cata_ddl_text.h"
#include "catalog/cata_domain.h"
#include "catalog/cata_synonym.h"
#include "catalog/cata_systable.h"
#include "catalog/cata_tab_ddl.h"
#include "catalog/cata_trigger.h"
#include "catalog/cata_view.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_type.h"
#include "catalog/cata_type_map.h"
#include "parser/type_alias.h"
#include "server/boot.h"
#include "server/config.h"
#include "server/event_center.h"
#include "server/mem.h"
#include "server/task_pool.h"
#include "storage/db_open.h"
#include "storage/remote_call.h"
#include "storage/runtime_hooks.h"
#include "storage/table_parti.h"
#include "storage/trans_hooks.h"
#include "trans/redo_item.h"

// The hook assignments take effect at once, while the functions given to set_boot_step are only
// registered here and do their work during start-up.
void register_catalog_layer() {
  g_catalog_hooks = CatalogHooks{
      .db_path_to_os_path = mount_db_to_os_path,
      .create_basic_tablespaces = cata_create_basic_tablespaces,
      .get_encrypt_key = get_encrypt_key,
      .create_undo_tablespaces = cata_create_undo_tablespaces,
      .next_rec_id = alloc_rec_id,
  };
  g_type_alias = type_alias_of;
  // A callback may receive a record or a row; the record is used whenever it is given, and the row
  // only when rec is null. The assignment replaces the whole struct, so extend is read back from
  // the current value, as leaving it out would reset the hook.
  g_table_parti_hooks = TablePartiHooks{
      .parti_no = [](Table* t, Record* rec, Row* row) { return rec ? table_parti_no(t, rec) : table_parti_no(t, row); },
      .subparti_no = [](Table* t, Record* rec, Row* row) {
        return rec ? table_subparti_no(t, rec) : table_subparti_no(t, row);
      },
      // The statement layer's, registered after this one.
      .extend = g_table_parti_hooks.extend};
  // The same choice between record and row as for tables, plus two callbacks that find the
  // partition from an index key alone.
  g_idx_parti_hooks = IdxPartiHooks{
      .parti_no = [](const Index* x, const Record* rec, const Row* row) {
        return rec ? get_parti_no(x, rec) : get_parti_no(x, row);
      },
      .subparti_no = [](const Index* x, const Record* rec, const Row* row) {
        return rec ? get_subparti_no(x, rec) : get_subparti_no(x, row);
      },
      .key_parti_no = [](const Index* x, const Key* key) { return get_parti_no(x, key); },
      .key_subparti_no = [](const Index* x, const Key* key) { return get_subparti_no1(x, key); }};
  g_depend_first_hook = first_dependant;
  // Names resolve against the stored schemas, not only the cached ones.
  g_obj_name_lookups.schema_id = find_schema_id;
  g_obj_name_lookups.schema_name = find_schema_name;
  // Unlike the close of a view, that of a table passes the keep argument on.
  set_obj_kind_ops(OBJ_TABLE,
                   ObjKindOps{.close = [](QVDBObj* o, int keep) { close_table(static_cast<Table*>(o), keep); },
                              .drop = [](int32_t db, const ObjInfo& info) { drop_table(db, info); }});
  g_report_index_invalid = report_index_invalid;
  set_task_handler(TASK_VALIDITY, [](void* data) {
    auto* rec = static_cast<ValidityRec*>(data);
    // The handler owns the block it is given. Copying the record and freeing the block first means
    // nothing is left to release if the validity change raises.
    ValidityRec copy = *rec;
    mc_free(rec);
    run_validity_change(copy);
  });
  register_sequences();
  register_synonyms();
  register_domains();
  register_ddl_text();
  register_file_hooks();
  register_triggers();
  register_views();
  // The lambda captures nothing and reads g_boot_home when the step runs, so a value set after
  // this registration is still seen. The types.ini step works the same way.
  set_boot_step("mount.ini and logical folders", [] { mount_logical_dirs(g_boot_home); });
  set_redo_applier(XT_REC_ID, redo_rec_id);
  set_undo_applier(UT_OPEN_OBJ, undo_open_obj);
  set_boot_step("object ids", init_id_mgr);
  set_boot_step("types.ini", [] { load_type_maps(g_boot_home); });
  // One step holds all four calls so that their order is fixed: the type table has to be filled
  // before the operator, method and aggregate registries.
  set_boot_step("built-in types, operators, methods and aggregates", [] {
    init_dtype_tab();
    init_buildin_ops();
    init_buildin_mthds();
    init_buildin_aggrs();
  });
  // The hash size is also read when the step runs, not when it is registered.
  set_boot_step("catalog cache", [] { init_catalog_cache(static_cast<uint32_t>(g_cata_hash_size)); });
  set_boot_step("table manager", init_table_mgr);
  // With max_node_num at 1 or less the first test decides and serving_master is not asked. In a
  // cluster whose acting master is node 1, node 1 creates the database and node 2 goes to
  // finish_db_creation.
  set_boot_step("system database", [] {
    // In a cluster only the acting master makes the system database; the
    // other nodes open its tables once it is made.
    if (max_node_num <= 1 || serving_master(1) == my_node_id()) init_system_database();
    else finish_db_creation();
  });
  set_boot_step("system tables and views", open_system_tables_once);
  set_boot_step("system tables and views", load_external_tables);
  register_auth_checks();
}
