// The one place that knows every folder: it asks each to register what the
// layers below it call and the start-up steps it owns.
#include "boot/layers.h"

#include "catalog/catalog_layer.h"
#include "cluster/local_cluster.h"
#include "exec/exec_layer.h"
#include "net/net_layer.h"
#include "pl/pl_layer.h"
#include "query/query_layer.h"
#include "stmt/stmt_layer.h"
#include "storage/storage_layer.h"
#include "text/text_layer.h"
#include "trans/trans_layer.h"
#include "types/types_layer.h"

void register_layers() {
  static bool done = false;
  if (done) return;
  done = true;
  register_text_layer();
  register_types_layer();
  register_storage_layer();
  register_trans_layer();
  register_catalog_layer();
  register_query_layer();
  register_exec_layer();
  register_stmt_layer();
  register_net_layer();
  register_pl_layer();
  register_cluster_layer();
}
