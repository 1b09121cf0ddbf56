// CREATE DIRECTORY '/LOGICAL/sub/...': a folder below a logical directory
// of the data home, made with mode 0770 on this node, a named node or every
// live node. Never directly under
// the database root, and only inside the mount folders.
#include <cstring>

#include "catalog/cata_dir.h"
#include "catalog/cata_security.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "types/auth_check.h"

namespace {

void cre_dir(const CreateDirStmt* st) {
  Thd* thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, OBJ_DIR, AUTH_CREATE)) qv_raise(ERR_ERROR, err::NO_AUTH);
  const char* path = st->path ? st->path : "";
  if (path[0] != '/') qv_raise(ERR_ERROR, err::PATH_NAME_ERR);
  if (!strchr(path + 1, '/')) qv_raise(ERR_ERROR, err::DIR_AT_ROOT);
  int32_t to = node_clause_target(st->node);
  if (to != NODE_HERE) {
    if (!g_node_ddl.cre_dir) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    g_node_ddl.cre_dir(static_cast<uint16_t>(to), path);
    return;
  }
  if (int e = create_db_dir(path)) qv_raise(ERR_ERROR, e, path);
}

}  // namespace

void ddl_cre_dir(Node* node) {
  run_ddl([&] { cre_dir(reinterpret_cast<CreateDirStmt*>(node)); });
}
