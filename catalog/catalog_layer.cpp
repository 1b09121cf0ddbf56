// The catalog's registration with the layers below it.
#include "catalog/catalog_layer.h"

#include "catalog/stand_ins.h"
#include "storage/runtime_hooks.h"

void register_catalog_layer() {
  g_catalog_hooks = CatalogHooks{stand_in_db_path_to_os_path, stand_in_create_basic_tablespaces,
                                 stand_in_get_encrypt_key, stand_in_create_undo_tablespaces};
}
