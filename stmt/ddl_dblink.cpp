// CREATE [PUBLIC] DATABASE LINK name CONNECT TO 'host[:port][/database]'
// USER u IDENTIFIED BY p, and CREATE SNAPSHOT name ON PREBUILT TABLE ...
// AS SELECT ... FROM t@link: the catalog rows the snapshot refresh reads.
// The link's password is stored sealed (cata_dblink.h).
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/cata_dblink.h"
#include "catalog/cata_id_gen.h"
#include "catalog/cata_index_ddl.h"
#include "catalog/cata_remote.h"
#include "catalog/cata_tab_open.h"
#include "parser/dml_nodes.h"
#include "parser/lex_info.h"
#include "parser/node.h"
#include "parser/obj_kinds.h"
#include "parser/obj_nodes.h"
#include "server/clock.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "stmt/ddl.h"
#include "stmt/ddl_frame.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"
#include "trans/glock.h"
#include "types/auth_check.h"
#include "types/qvvar.h"
#include "types/temporal.h"

namespace {

constexpr int kDefaultPort = 5138;
constexpr int ACT_CREATE_LINK = 41;  // the backup right: administrators only

void check_admin() {
  Thd* thd = curr_thd();
  if (!sys_check_auth(thd->db_id, thd->user_id, thd->db_id, 0, 0, OBJ_DATABASE, ACT_CREATE_LINK))
    qv_raise(ERR_ERROR, err::NO_AUTH);
}

// 'host[:port][/database]'; 245 for a text of another form.
DbLinkRow parse_connect(const char* text) {
  DbLinkRow r;
  std::string s = text ? text : "";
  size_t slash = s.find('/');
  r.database = slash == std::string::npos ? "SYSTEM" : s.substr(slash + 1);
  std::string hp = s.substr(0, slash);
  size_t colon = hp.find(':');
  r.host = hp.substr(0, colon);
  r.port = kDefaultPort;
  if (colon != std::string::npos) {
    char* end = nullptr;
    long p = strtol(hp.c_str() + colon + 1, &end, 10);
    if (!end || *end || p <= 0 || p > 65535) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    r.port = static_cast<int32_t>(p);
  }
  if (r.host.empty() || r.database.empty()) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  return r;
}

// DB_TYPE of FOR 'kind': none names a server of this kind, ORACLE the
// foreign kind; 245 for any other.
int32_t link_kind(const char* kind) {
  if (!kind) return LINK_KIND_SAME;
  if (strcasecmp(kind, "ORACLE") == 0) return LINK_KIND_FOREIGN;
  qv_raise(ERR_ERROR, err::NO_SUPPORT);
}

void create_link_stmt(CreateLinkStmt* st) {
  check_admin();
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  DbLinkRow row = parse_connect(st->connect_string);
  row.user = st->user ? st->user : "";
  row.kind = link_kind(st->link_kind);
  row.password = seal_link_password(st->password ? st->password : "");
  // The clear text goes as soon as it is sealed.
  if (st->password) OPENSSL_cleanse(st->password, strlen(st->password));
  create_dblink(db, alloc_oid(db), st->name, st->connect_string, row);
}

// The statement's text within the request, as the parser spans it.
std::string span_text(const YYLTYPE& loc) {
  const char* text = curr_thd()->cmd_text ? curr_thd()->cmd_text : "";
  size_t n = strlen(text);
  if (loc.end_off > loc.start_off && loc.start_off >= 0 && static_cast<size_t>(loc.end_off) <= n)
    return std::string(text + loc.start_off, static_cast<size_t>(loc.end_off - loc.start_off));
  return "";
}

void create_snapshot_stmt(CreateMViewStmt* st) {
  check_admin();
  Thd* thd = curr_thd();
  int32_t db = thd->db_id;
  glock(ddl_db_lock_id(db), LOCK_X, -1);
  // The local table is given (ON PREBUILT TABLE); building one from the
  // remote result's shape is not done here.
  if (!st->prebuilt) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Table* t = open_table(db, st->name, LOCK_IS, ddl_wait_ms(0));
  if (!t) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, st->name);
  // One source, a table reached through a link: its text without the link
  // is what the remote server runs.
  auto* sel = reinterpret_cast<SelectStmt*>(st->query);
  if (!sel || sel->h.tag != T_SelectStmt || length(sel->from_clause) != 1) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  auto* rel = static_cast<RelationExpr*>(lfirst(sel->from_clause));
  if (rel->h.tag != T_RelationExpr || !rel->db_link) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  DbLinkRow link;
  if (!find_dblink(db, rel->db_link, &link)) qv_raise(ERR_ERROR, err::DBLINK_EXIST, rel->db_link);
  std::string query = span_text(sel->h.loc);
  std::string from = span_text(rel->h.loc);
  size_t at = from.rfind('@');
  size_t pos = query.find(from);
  if (query.empty() || at == std::string::npos || pos == std::string::npos) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  query.replace(pos, from.size(), from.substr(0, at));
  int64_t start = sys_time_us.load();
  if (st->start_time && strcasecmp(st->start_time, "NOW") != 0) {
    QVVar in{}, out{};
    var_write(&in, st->start_time, static_cast<uint32_t>(strlen(st->start_time)));
    str_to_dt(&in, 0, &out);
    start = out.data.i8;
    var_release(&in);
  }
  int32_t mode = st->refresh & REFRESH_FAST ? 1 : 2;
  create_snapshot(db, t->schema_id, thd->user_id, alloc_oid(db), st->name, t->obj_id, mode, st->period, start,
                  rel->db_link, query.c_str());
}

}  // namespace

void ddl_cre_dblink(Node* node) {
  auto* st = reinterpret_cast<CreateLinkStmt*>(node);
  run_ddl([&] {
    create_link_stmt(st);
    ddl_capture_masked(MODI_DDL_CREATE, 0, OBJ_LINK, 0);
  });
}

void ddl_cre_snapshot(Node* node) {
  auto* st = reinterpret_cast<CreateMViewStmt*>(node);
  run_ddl([&] { create_snapshot_stmt(st); });
}
