// CREATE TABLESPACE, ALTER TABLESPACE ... ADD / ALTER DATAFILE and DROP
// TABLESPACE, on this node, a named node or every live node.
// Tablespaces belong to the node, not to a database: the rights are those of
// the system database whatever the session's database is. A datafile path
// is a logical path ("/DATA/x.dbf"); one that does not start with "/" is a
// file of the data home. The storage layer maps it inside the mount folders
// and refuses "." and ".." components and links out of the folder (336).
#include <cstring>
#include <string>

#include "catalog/cata_audit.h"
#include "catalog/cata_security.h"
#include "catalog/cata_systable.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/datafile.h"
#include "storage/space_mgr.h"
#include "text/str_util.h"
#include "types/auth_check.h"

namespace {

constexpr const char* kDataHome = "/DATA/";

void need_space_right(int action) {
  if (!sys_check_auth(SYS_DB_ID, curr_thd()->user_id, 0, 0, 0, OBJ_TABLESPACE, action))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

// A datafile is named "<something>.DBF" (ASCII case ignored).
void check_extension(const char* path) {
  size_t n = path ? strlen(path) : 0;
  if (n <= 4 || astricmp(path + n - 4, ".DBF") != 0) qv_raise(ERR_ERROR, err::FILE_EXT_ERR, path ? path : "");
}

// The logical path of a datafile as written, in curr_mem().
char* datafile_path(const char* path) {
  std::string p = path[0] == '/' ? std::string(path) : kDataHome + std::string(path);
  return mc_strdup(curr_mem(), p.c_str());
}

TFile to_tfile(const DataFileSpec* f) {
  check_extension(f->path);
  return TFile{datafile_path(f->path), f->max_size, f->size, f->next_size};
}

void cre_space(const CreatespacStmt* st) {
  audit_step(AUDIT_TABLESPACE, 0, 0, st->name, OBJ_TABLESPACE, AUTH_CREATE);
  need_space_right(AUTH_CREATE);
  int n = 0;
  for (List* l = st->files; l; l = lnext(l)) ++n;
  if (n == 0) qv_raise(ERR_ERROR, err::CRE_SPACE);
  auto* files = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile) * static_cast<size_t>(n)));
  int i = 0;
  for (List* l = st->files; l; l = lnext(l)) files[i++] = to_tfile(static_cast<DataFileSpec*>(lfirst(l)));
  int32_t to = node_clause_target(st->node);
  if (to != NODE_HERE) {
    if (!g_node_ddl.cre_space) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    g_node_ddl.cre_space(static_cast<uint16_t>(to), st->name, files, n, st->space_kind);
    return;
  }
  if (!create_tablespace(st->name, files, n, st->space_kind)) qv_raise(ERR_ERROR, err::CRE_SPACE);
}

void alt_space(const AlterspacStmt* st) {
  audit_step(AUDIT_TABLESPACE, 0, 0, st->name, OBJ_TABLESPACE, AUTH_ALTER);
  need_space_right(AUTH_CREATE);
  if (!st->file) qv_raise(ERR_ERROR, err::ADD_SPACE_FILE);
  TFile f = to_tfile(st->file);
  if (f.init_size > 0) {
    if (f.max_size > 0 && f.max_size < f.init_size) qv_raise(ERR_ERROR, err::FILE_INIT_OVER_MAX);
    if (f.max_size > 0 && f.step > 0 && f.init_size + f.step > f.max_size)
      qv_raise(ERR_ERROR, err::FILE_STEP_OVER_MAX);
  }
  bool adding = st->action == '+';
  int32_t to = node_clause_target(st->node);
  if (to != NODE_HERE) {
    auto call = adding ? g_node_ddl.add_space_file : g_node_ddl.chg_space_file;
    if (!call) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    call(static_cast<uint16_t>(to), st->name, f);
    return;
  }
  bool ok = adding ? add_space_file(st->name, &f) : chg_space_file_attr(st->name, &f);
  if (ok) return;
  Thd* thd = curr_thd();
  if (thd->err_level >= ERR_USEREX && thd->err_no) qv_raise0();
  qv_raise(ERR_ERROR, adding ? err::ADD_SPACE_FILE : err::CHG_SPACE_FILE);
}

}  // namespace

void ddl_cre_space(Node* node) {
  run_ddl([&] { cre_space(reinterpret_cast<CreatespacStmt*>(node)); });
}

void ddl_alt_space(Node* node) {
  run_ddl([&] { alt_space(reinterpret_cast<AlterspacStmt*>(node)); });
}

void ddl_drop_space(const char* name) {
  // The statement changes no catalog row: its frame holds the audit and the
  // right, and the space goes once that has committed.
  run_ddl([&] {
    audit_step(AUDIT_TABLESPACE, 0, 0, name, OBJ_TABLESPACE, AUTH_DROP);
    need_space_right(AUTH_DROP);
  });
  drop_tablespace(name);
  ddl_log_command();
}
