// The diagnostic routines: timing of the cluster transport, the test hook
// and the check of a table's B-tree indexes. Only the built-in
// administrator, at a session of the system database, may call them.
// Invalid arguments never raise: the routines answer INTEGER 0.
//
// Timing needs the cluster transport, which this layer does not reach: a
// node that is not alive (every node but this one on a single node) answers
// 0 as the routines require, and so does this node, there being no
// transport between a node and itself to time; a stream answers NULL, as
// when none can be opened.
#include <cstdint>

#include "catalog/cata_cache.h"
#include "catalog/cata_idx_reopen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_tab_open.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "server/list.h"
#include "server/thd.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "storage/remote_call.h"
#include "types/qvvar.h"

using namespace bldin;

namespace {

constexpr int32_t RPC_MAX_MB = 1000000;

// A node id argument that names an alive node of the node table.
bool alive_target(QVVar* args, int i, uint16_t* node) {
  int64_t v = 0;
  if (!int_arg(args, i, &v)) return false;
  auto n = static_cast<uint16_t>(v & 0xFFFF);
  if (n == 0 || n > clu_node_num || !node_alive(n)) return false;
  *node = n;
  return true;
}

}  // namespace

// Round trips and one-way messages: nothing to time on this layer, whatever
// the arguments.
void bldin_test_timing(QVVar*, QVVar* result) {
  need_sys_admin();
  set_i4(result, 0);
}

void bldin_test_rpc_send(QVVar* args, QVVar* result) {
  need_sys_admin();
  uint16_t node = 0;
  int32_t mb = i4_arg(args, 1, 0);
  if (!present(args, 1) || !alive_target(args, 0, &node) || mb < 1 || mb > RPC_MAX_MB) {
    set_i4(result, 0);
    return;
  }
  set_null(result);
}

void bldin_test_any(QVVar* args, QVVar* result) {
  need_sys_admin();
  if (present(args, 0) && present(args, 1) && len_of(args, 0) <= 30) return;
  set_i4(result, 0);
}

void bldin_check_index(QVVar* args, QVVar* result) {
  need_sys_admin();
  set_i4(result, 0);
  if (!present(args, 0)) return;
  char* table = text_arg(args, 0, true);
  char* index = text_arg(args, 1, true);
  Table* t = open_table(curr_thd()->db_id, table, LOCK_S, -1);
  if (!t) return;
  int32_t n = 0;
  for (List* l = t->indexes; l; l = lnext(l)) {
    auto* x = static_cast<Index*>(lfirst(l));
    if (x->index_type != IDX_BTREE) continue;
    if (index && !(x->index_name && cata_name_eq(x->index_name, index))) continue;
    check_index(x);
    ++n;
  }
  set_i4(result, n);
}
