// The catalog's registration with the layers below it.
#include "catalog/catalog_layer.h"

#include "catalog/cata_cache.h"
#include "catalog/cata_dir.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_spaces.h"
#include "catalog/cata_type.h"
#include "catalog/cata_type_map.h"
#include "catalog/stand_ins.h"
#include "parser/type_alias.h"
#include "server/boot.h"
#include "server/config.h"
#include "storage/runtime_hooks.h"

void register_catalog_layer() {
  g_catalog_hooks = CatalogHooks{mount_db_to_os_path, cata_create_basic_tablespaces, stand_in_get_encrypt_key,
                                 cata_create_undo_tablespaces};
  g_type_alias = type_alias_of;
  set_boot_step("mount.ini and logical folders", [] { mount_logical_dirs(g_boot_home); });
  set_boot_step("types.ini", [] { load_type_maps(g_boot_home); });
  set_boot_step("built-in types, operators, methods and aggregates", [] {
    init_dtype_tab();
    init_buildin_ops();
  });
  set_boot_step("catalog cache", [] { init_catalog_cache(static_cast<uint32_t>(g_cata_hash_size)); });
}
