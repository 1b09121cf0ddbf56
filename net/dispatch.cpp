// The dispatch table by statement tag, SHUTDOWN and CHECKPOINT, and exec_sql.
#include "net/dispatch.h"

#include <cstring>

#include "net/get_lob.h"
#include "server/cmd_text.h"
#include "net/session.h"
#include "net/session_reg.h"
#include "net/sys_var.h"
#include "net/trust.h"
#include "net/var_reply.h"
#include "net/wire_msg.h"
#include "net/request.h"
#include "catalog/cata_audit.h"
#include "catalog/cata_dir.h"
#include "parser/adm_nodes.h"
#include "parser/ddl_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/pl_nodes.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "query/qv_parse_plan.h"
#include "server/boot.h"
#include "stmt/cursor_stmt.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "stmt/change_export.h"
#include "stmt/dump.h"
#include "stmt/sys_backup.h"
#include "stmt/imp_stmt.h"
#include "stmt/dml_change.h"
#include "stmt/dml_explain.h"
#include "stmt/dml_insert.h"
#include "stmt/dml_lock.h"
#include "stmt/dml_select.h"
#include "stmt/prep_stmt.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/ft_voc.h"
#include "storage/remote_call.h"
#include "trans/checkpoint.h"
#include "trans/command.h"
#include "trans/trans_ctl.h"
#include "text/charset.h"
#include "types/auth_check.h"
#include "types/char_coll.h"
#include "types/type_ids.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"

ClusterAdmin g_cluster_admin;

namespace {

constexpr int SYS_DB_ID = 1;
// Action codes of the system database checked here.
constexpr int ACT_SHUTDOWN = 43;
constexpr int ACT_CHECKPOINT = 43;
// Of the current database.
constexpr int ACT_DROP_SESSION = 45;

enum CmdKind : uint8_t { CMD_NONE, CMD_READ_ONLY, CMD_READ_WRITE };

using Executor = void (*)(Node* node);

struct DispatchRow {
  int16_t tag;
  bool guarded;  // refused while the node is degraded to read-only
  CmdKind cmd;
  Executor run;  // null: not built yet, refused with 245
};

bool has_auth(int action) {
  Thd* thd = curr_thd();
  return sys_check_auth(SYS_DB_ID, thd->user_id, SYS_DB_ID, 0, 0, OBJ_DATABASE, action);
}

int local_active_sessions() {
  pthread_mutex_lock(&net_mutex);
  int n = conn_num;
  pthread_mutex_unlock(&net_mutex);
  return n;
}

void do_shutdown(Node* node) {
  auto* st = reinterpret_cast<ShutdownStmt*>(node);
  Thd* thd = curr_thd();
  if (thd->db_id != SYS_DB_ID) qv_raise(ERR_ERROR, err::NEED_SYS_DB);
  if (!has_auth(ACT_SHUTDOWN)) qv_raise(ERR_ERROR, err::NO_AUTH);
  if (clu_node_num > 1) {
    if (!g_cluster_admin.halt_cluster || !g_cluster_admin.count_active_sessions) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    if (!st->immediate && g_cluster_admin.count_active_sessions() > 1) qv_raise(ERR_ERROR, err::SESSIONS_ACTIVE);
    reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recv SHUTDOWN %s", st->immediate ? "IMMEDIATE." : ".");
    g_cluster_admin.halt_cluster(st->restart, 0);
    return;
  }
  if (!st->immediate && local_active_sessions() > 1) qv_raise(ERR_ERROR, err::SESSIONS_ACTIVE);
  reg_sys_event("SYS_EXIT", "SYSTEM", "", "Recv SHUTDOWN %s", st->immediate ? "IMMEDIATE." : ".");
  signal_exit(st->restart ? 1 : 3);
}

void do_checkpoint(Node* node) {
  auto* st = reinterpret_cast<CheckPointStmt*>(node);
  if (st->node != 0 && st->node > clu_node_num) qv_raise(ERR_ERROR, err::NODE_FAILED);
  if (!has_auth(ACT_CHECKPOINT)) qv_raise(ERR_ERROR, err::NO_AUTH);
  sys_checkpoint();
}

// DROP SESSION n: ends session n of this node, rolling back its
// transaction; the caller's own id or an id no session has changes nothing.
void do_drop_session(Node* node) {
  int32_t id = reinterpret_cast<DropSessionStmt*>(node)->session_id;
  run_ddl([id] {
    Thd* thd = curr_thd();
    if (!sys_check_auth(thd->db_id, thd->user_id, thd->db_id, 0, 0, OBJ_DATABASE, ACT_DROP_SESSION))
      qv_raise(ERR_ERROR, err::NO_AUTH);
    if (thd->dbc && thd->dbc->session_id == id) return;
    end_session(id);
  });
}

void do_set_var(Node* node) {
  auto* st = reinterpret_cast<VariableSetStmt*>(node);
  Session* s = as_session(curr_thd()->dbc);
  if (!s) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  set_variable(s, st->name, st->value);
}

void do_show_var(Node* node) {
  auto* st = reinterpret_cast<VariableShowStmt*>(node);
  Session* s = as_session(curr_thd()->dbc);
  if (!s) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  show_variable(s, st->name);
}

// EXPLAIN [VERBOSE]: the plan's text as the one value "plan_path".
void do_explain(Node* node) {
  XString text;
  explain_text(reinterpret_cast<ExplainStmt*>(node), text);
  auto* flat = static_cast<char*>(mc_alloc(curr_mem(), static_cast<size_t>(text.length) + 2));
  for (int i = 0; i < text.length; ++i) flat[i] = text.at(i);
  flat[text.length] = flat[text.length + 1] = 0;
  send_str_var(curr_thd()->dbc, "plan_path", flat);
  mc_free(flat);
}

// Database-wide action asking every DBA right.
constexpr int ACT_DBA = 43;

void need_dba() {
  Thd* thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, thd->db_id, 0, 0, OBJ_DATABASE, ACT_DBA))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

// LOAD VOCABLE TABLE 'name': the vocabulary is read once per process.
void do_load_vocable(Node* node) {
  need_dba();
  if (!load_vocable_table(reinterpret_cast<LoadVocableStmt*>(node)->file)) qv_raise0();
}

// RECOMPILE VOCABLE TABLE 'name' [AUTO LOAD].
void do_compile_vocable(Node* node) {
  auto* st = reinterpret_cast<CompileVocableStmt*>(node);
  need_dba();
  compile_vocable_table(st->file, false);
  if (st->auto_load && !load_vocable_table(st->file)) qv_raise0();
}

// Action codes of the database-wide rights that also show directories.
constexpr int ACT_SHOW_DIR_1 = 41;
constexpr int ACT_SHOW_DIR_2 = 42;
constexpr int ACT_CREATE = 10;

bool may_list_dirs() {
  Thd* thd = curr_thd();
  if (thd->db_id == 0) return true;
  return sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, OBJ_TABLESPACE, ACT_CREATE) ||
         sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, OBJ_DATABASE, ACT_SHOW_DIR_1) ||
         sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, OBJ_DATABASE, ACT_SHOW_DIR_2);
}

// True when no component of the path is "." or "..".
bool plain_path(const char* p) {
  while (*p) {
    const char* e = strchrnul(p, '/');
    size_t n = static_cast<size_t>(e - p);
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    p = *e ? e + 1 : e;
  }
  return true;
}

void send_utf8(DBC* conn, const char* text) {
  charcoll::send_text(conn, qv_charset_utf8_general_ci, text, static_cast<uint32_t>(strlen(text)));
}

// SHOW DIRECTORY 'path': this node's listing of a logical directory; "/"
// lists the logical directories. A clause naming another node is refused
// (1125 when it is not alive, else 245): the listing is never another
// node's under this one's folders. A session without the rights gets the
// description and no rows.
void do_show_dir(Node* node) {
  auto* st = reinterpret_cast<CreateDirStmt*>(node);
  Thd* thd = curr_thd();
  if (!thd->dbc) qv_raise(ERR_ERROR, err::NO_SUPPORT);  // the listing goes to a client
  node_clause_here(st->node);
  const char* path = st->path ? st->path : "";
  bool allowed = may_list_dirs();
  List* entries = nullptr;
  if (allowed) {
    // Only paths that resolve inside the mount folders are listed.
    if (!plain_path(path)) qv_raise(ERR_ERROR, err::PATH);
    if (strcmp(path, "/") != 0) {
      char* os = mount_db_to_os_path(path);
      if (!os) qv_raise(ERR_ERROR, err::PATH);
      mc_free(os);
    }
    entries = get_dirs(path);
  }
  const WireColumn cols[] = {{"DB_PATH", TYPE_CHAR, 256, 0}, {"OS_PATH", TYPE_CHAR, 256, 0}, {"IS_DIR", TYPE_BOOL, -1, 0}};
  send_desc(thd->dbc, cols, 3);
  for (List* l = entries; l; l = lnext(l)) {
    auto* e = static_cast<DirEntry*>(lfirst(l));
    send_row_tag(thd->dbc);
    send_utf8(thd->dbc, e->db_path ? e->db_path : "");
    send_utf8(thd->dbc, e->os_path ? e->os_path : "");
    send_int32(thd->dbc, 1);
    thd->dbc->send(thd->dbc, e->is_dir ? "T" : "F", 1);
  }
}

// BACKUP SYSTEM, a change export, else a dump.
void do_backup(Node* node) {
  int32_t kind = reinterpret_cast<BackupStmt*>(node)->kind;
  if (kind == BACKUP_SYSTEM) exec_backup_system(node);
  else if (kind == EXPORT_TABLE || kind == EXPORT_DATABASE) exec_export(node);
  else
    exec_backup(node);
}

// RESTORE of a dump, else IMPORT (which refuses the other kinds).
void do_import(Node* node) {
  auto* s = reinterpret_cast<ImportStmt*>(node);
  if (s->kind == RESTORE_TABLE || s->kind == RESTORE_DATABASE) exec_restore(node);
  else if (s->kind == RESTORE_SYSTEM) exec_restore_system(node);
  else
    exec_import(node);
}

void do_declare(Node* node) { create_cursor(reinterpret_cast<CursorDef*>(node)); }
void do_open(Node* node) { open_cursor(reinterpret_cast<OpenCursorStmt*>(node)); }
void do_fetch(Node* node) { cursor_fetch(reinterpret_cast<FetchStmt*>(node)); }
void do_close(Node* node) {
  auto* st = reinterpret_cast<CloseCursorStmt*>(node);
  if (!st->cursor) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  close_cursor(curr_thd()->dbc, st->cursor);
  end_command();
}

// Every statement kind of the dispatcher; an executor joins its row when its
// statement layer is built.
const DispatchRow kDispatch[] = {
    {T_AlterCluStmt, false, CMD_NONE, nullptr},
    {T_ShutdownStmt, false, CMD_NONE, do_shutdown},
    {T_PrepareStmt, false, CMD_READ_ONLY, prepare_stmt},
    {T_DeallocateStmt, false, CMD_NONE, deallocate},
    {T_InsertStmt, true, CMD_READ_WRITE, exec_insert},
    {T_DeleteStmt, true, CMD_READ_WRITE, exec_delete},
    {T_UpdateStmt, true, CMD_READ_WRITE, exec_update},
    {T_SelectStmt, false, CMD_READ_ONLY, exec_select},
    {T_AlterTableStmt, true, CMD_NONE, ddl_alter_table},
    {T_AlterIndexStmt, true, CMD_NONE, ddl_alter_index},
    {T_ChangeACLStmt, true, CMD_NONE, ddl_grant},
    {T_ChangeAttrACLStmt, true, CMD_NONE, ddl_field_grant},
    {T_OpenCursorStmt, false, CMD_NONE, do_open},
    {T_CloseCursorStmt, false, CMD_NONE, do_close},
    {T_CreateTabStmt, true, CMD_NONE, ddl_create_table},
    {T_DropStmt, true, CMD_NONE, ddl_drop_obj},
    {T_TruncateStmt, true, CMD_NONE, ddl_truncate_table},
    {T_AnalyzeStmt, true, CMD_NONE, ddl_analyze_table},
    {T_CommentStmt, false, CMD_NONE, ddl_comment},
    {T_FetchStmt, false, CMD_NONE, do_fetch},
    {T_IndexStmt, true, CMD_NONE, ddl_cre_index},
    {T_RecompileStmt, true, CMD_NONE, ddl_recompile},
    {T_EnableStmt, true, CMD_NONE, nullptr},
    {T_LoadVocableStmt, false, CMD_READ_ONLY, do_load_vocable},
    {T_CompileVocableStmt, false, CMD_READ_ONLY, do_compile_vocable},
    {T_GetLobStmt, false, CMD_READ_ONLY, get_lob_data},
    {T_RenameStmt, true, CMD_NONE, ddl_rename},
    {T_ViewStmt, true, CMD_NONE, ddl_cre_view},
    {T_LoginStmt, false, CMD_NONE, nullptr},
    {T_CreatedbStmt, true, CMD_NONE, ddl_cre_db},
    {T_CreatespacStmt, true, CMD_NONE, ddl_cre_space},
    {T_CreateDirStmt, true, CMD_NONE, ddl_cre_dir},
    {T_ShowDirStmt, false, CMD_NONE, do_show_dir},
    {T_ExplainStmt, false, CMD_READ_ONLY, do_explain},
    {T_CreateSeqStmt, true, CMD_NONE, ddl_cre_sequence},
    {T_AlterSeqStmt, true, CMD_NONE, ddl_alt_sequence},
    {T_VariableSetStmt, false, CMD_NONE, do_set_var},
    {T_VariableShowStmt, false, CMD_NONE, do_show_var},
    {T_CreateDomainStmt, false, CMD_NONE, ddl_create_domain},
    {T_AlterDomainStmt, false, CMD_NONE, ddl_alter_domain},
    {T_DropDomainStmt, false, CMD_NONE, ddl_drop_domain},
    {T_CreateTrigStmt, true, CMD_NONE, nullptr},
    {T_CreateUserStmt, true, CMD_NONE, ddl_cre_user},
    {T_AlterUserStmt, true, CMD_NONE, ddl_alt_user},
    {T_LockStmt, false, CMD_READ_WRITE, dml_do_lock},
    {T_CreateRoleStmt, true, CMD_NONE, ddl_cre_role},
    {T_AlterRoleStmt, true, CMD_NONE, ddl_alt_role},
    {T_ReindexStmt, true, CMD_NONE, ddl_reindex},
    {T_CheckPointStmt, true, CMD_NONE, do_checkpoint},
    {T_CreatePolicyStmt, true, CMD_NONE, ddl_cre_policy},
    {T_AlterPolicyStmt, true, CMD_NONE, ddl_alt_policy},
    {T_AlterUserPolicyStmt, true, CMD_NONE, ddl_set_user_policy},
    {T_AlterTabPolicyStmt, true, CMD_NONE, ddl_set_tab_policy},
    {T_AuditStmt, true, CMD_NONE, ddl_audit},
    {T_DropSessionStmt, false, CMD_NONE, do_drop_session},
    {T_ConnectPolicyStmt, false, CMD_NONE, ddl_alter_connect_policy},
    {T_CreateSchemaStmt, true, CMD_NONE, ddl_cre_schema},
    {T_AlterSchemaStmt, true, CMD_NONE, ddl_alter_schema},
    {T_AlterspacStmt, true, CMD_NONE, ddl_alt_space},
    {T_PackDecl, true, CMD_NONE, nullptr},
    {T_PackBody, true, CMD_NONE, nullptr},
    {T_UdtDecl, true, CMD_NONE, nullptr},
    {T_UdtBody, true, CMD_NONE, nullptr},
    {T_CreProcedureStmt, true, CMD_NONE, nullptr},
    {T_CursorDef, false, CMD_NONE, do_declare},
    {T_ExecuteStmt, true, CMD_READ_WRITE, nullptr},
    {T_ExePrepareStmt, false, CMD_NONE, dml_prepare_call},  // begins its own command
    {T_DisassembleStmt, false, CMD_NONE, nullptr},
    {T_TraceStmt, false, CMD_NONE, nullptr},
    {static_cast<int16_t>(743), false, CMD_NONE, do_backup},  // BACKUP / EXPORT
    {static_cast<int16_t>(744), true, CMD_NONE, do_import},     // IMPORT / RESTORE
    {static_cast<int16_t>(748), true, CMD_NONE, ddl_cre_dblink},  // CREATE DATABASE LINK
    {T_CreateMViewStmt, true, CMD_NONE, ddl_cre_snapshot},
    {static_cast<int16_t>(749), true, CMD_NONE, ddl_cre_synonym},   // CREATE SYNONYM
};

const DispatchRow* row_of(int tag) {
  for (const DispatchRow& r : kDispatch)
    if (r.tag == tag) return &r;
  return nullptr;
}

constexpr int FIRST_STMT_TAG = 400, LAST_STMT_TAG = 750;
// Executors installed by the layers above, by tag - FIRST_STMT_TAG.
void (*g_upper_exec[LAST_STMT_TAG - FIRST_STMT_TAG + 1])(Node*) = {};

}  // namespace

void run_command(Node* node) {
  int tag = node->tag;
  const DispatchRow* row = tag >= FIRST_STMT_TAG && tag <= LAST_STMT_TAG ? row_of(tag) : nullptr;
  void (*run)(Node*) = row ? (row->run ? row->run : g_upper_exec[tag - FIRST_STMT_TAG]) : nullptr;
  if (!run) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // A SELECT that creates a table and stores its rows is a writer.
  bool writes = tag == T_SelectStmt && reinterpret_cast<SelectStmt*>(node)->into_table;
  if ((row->guarded || writes) && cluster_fault_level > 0) qv_raise(ERR_ERROR, err::DEGRADED);
  // A function (dynamic SQL included) changes no data.
  if ((tag == T_InsertStmt || tag == T_UpdateStmt || tag == T_DeleteStmt) && curr_thd()->in_func)
    qv_raise(ERR_ERROR, err::DML_IN_FUNC);
  // The audit events the statement registers are written when it ends,
  // with its outcome; the statement's own error goes on unchanged.
  int audit_mark = audit_pending();
  try {
    // A SELECT ... FOR UPDATE locks its rows under the transaction's id,
    // which a read-only command does not take.
    bool locks_rows = tag == T_SelectStmt && reinterpret_cast<SelectStmt*>(node)->for_update;
    if (row->cmd != CMD_NONE) begin_command(row->cmd == CMD_READ_ONLY && !writes && !locks_rows);
    run(node);
    if (row->cmd != CMD_NONE) end_command();
  } catch (const QVEx& ex) {
    audit_command_end(audit_mark, false, ex.err_no);
    throw;
  } catch (...) {
    audit_command_end(audit_mark, false, 0);
    throw;
  }
  audit_command_end(audit_mark, true, 0);
}

void set_stmt_executor(int tag, void (*run)(Node* node)) {
  QV_ASSERT(row_of(tag) && !row_of(tag)->run);
  g_upper_exec[tag - FIRST_STMT_TAG] = run;
}

bool exec_sql(const char* text, int length) { return exec_sql(text, length, nullptr); }

bool exec_sql(const char* text, int length, const char* insert_target) {
  Thd* thd = curr_thd();
  char* saved_text = thd->cmd_text;
  MemCtx* saved_mem = thd->cur_mem;
  BinMem* mem = create_bin_mem(saved_mem, 8192, false);
  TransCtl* ctl = thd->curr_trans;
  uint8_t auto_flag = ctl->implicit;
  thd->cur_mem = &mem->head;
  bool ok = true;
  int err_level = 0;
  // The text runs as a statement inside the running one: undone alone when
  // it fails, with the running one when that fails later.
  InnerCmdScope inner;
  try {
    char* copy = static_cast<char*>(mc_alloc(&mem->head, static_cast<uint64_t>(length) + 2));
    memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = copy[length + 1] = '\0';
    publish_masked_text(thd, copy, length);
    Session* s = as_session(thd->dbc);
    List* stmts = parse_str(s ? s->client_cset : nullptr, copy, false, s ? s->sql_dialect : DIALECT_PSQL);
    StmtTextScope running(copy);
    if (stmts) {
      auto* first = static_cast<Node*>(lfirst(stmts));
      if (insert_target && first->tag == T_SelectStmt)
        first = graft_insert(insert_target, first, s ? s->client_cset : nullptr, s ? s->sql_dialect : DIALECT_PSQL);
      ctl->implicit = 0;
      run_command(first);
      ctl->implicit = auto_flag;
    }
  } catch (const QVEx& e) {
    ctl->implicit = auto_flag;
    ok = false;
    err_level = e.level;
  }
  try {
    inner.leave(ok, err_level);
  } catch (const QVEx&) {
    ok = false;
  }
  set_cmd_text(thd, saved_text);
  thd->cur_mem = saved_mem;
  mem->head.clear(&mem->head);
  mc_free(mem);
  return ok;
}
