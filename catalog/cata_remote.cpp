// Remote tables and link logins (cata_remote.h). The remote table's name
// reaches the other server only as delimited identifiers; the link's
// password lives in a local buffer for the one login and is wiped after it.
#include "catalog/cata_remote.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "catalog/cata_dblink.h"
#include "catalog/cata_type.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/value_obj.h"

// Logs in to another server through a stored link and describes one of its tables as a
// RemoteTable. open_remote_table quotes the name, connects through connect_remote, then runs two
// queries on that one connection: a SELECT without rows for the columns and a COUNT for the size.
// The traffic goes through g_remote_link_hooks, which must be filled in before a login can
// succeed.
RemoteLinkHooks g_remote_link_hooks = {
    .login = [](int32_t, const char*, int32_t, const char*, const char*, const char*) -> RemoteLink* {
      // With this default each login fails, so connect_remote raises an error before the null
      // hooks below could be called.
      return nullptr;
    },
    .run = nullptr,
    .col_count = nullptr,
    .col_name = nullptr,
    .col_type_name = nullptr,
    .col_prec_scale = nullptr,
    .next_row = nullptr,
    .close = nullptr,
};

namespace {

// Rows assumed when the remote count gives no row.
constexpr int64_t kUnknownRows = int64_t{1} << 24;

void add_part(std::string& out, const char* p, size_t n, const char* whole) {
  if (n == 0) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, whole);
  // The limit applies to the name as given, before quotes are doubled.
  if (n > static_cast<size_t>(REMOTE_NAME_PART_MAX)) qv_raise(ERR_ERROR, err::IDENT_TOO_LONG, REMOTE_NAME_PART_MAX);
  out += '"';
  for (size_t i = 0; i < n; i++) {
    // A quote inside the name is doubled so that it cannot end the identifier: a"b becomes "a""b".
    if (p[i] == '"') out += '"';
    out += p[i];
  }
  out += '"';
}

int64_t count_of(const QVVar* v) {
  v = var_deref(v);
  // An absent value counts as 0 rows, while a value of unexpected width falls back to
  // kUnknownRows.
  if (!var_present(v)) return 0;
  if (var_len(v) == 8) return v->data.i8;
  if (var_len(v) == 4) return v->data.i4;
  return kUnknownRows;
}

}  // namespace

void RemoteLinkRef::reset(RemoteLink* l) {
  RemoteLink* old = l_;
  // The new handle is stored before the old one is closed, so the reference does not point at a
  // closed link meanwhile.
  l_ = l;
  if (old) g_remote_link_hooks.close(old);
}

char* remote_table_text(const char* name) {
  QV_ASSERT(name);
  std::string out;
  const char* dot = strchr(name, '.');
  if (dot) {
    // At most one dot is accepted: S.T becomes "S"."T", while A.B.C raises an error.
    if (strchr(dot + 1, '.')) qv_raise(ERR_ERROR, err::TAB_NO_EXIST, name);
    add_part(out, name, static_cast<size_t>(dot - name), name);
    out += '.';
    add_part(out, dot + 1, strlen(dot + 1), name);
  } else {
    add_part(out, name, strlen(name), name);
  }
  return mc_strdup(curr_mem(), out.c_str());
}

RemoteLink* connect_remote(int32_t db, const char* link, int32_t* kind) {
  DbLinkRow row;
  if (!find_dblink(db, link, &row)) qv_raise(ERR_ERROR, err::DBLINK_EXIST, link);
  if (kind) *kind = row.kind;
  std::string pw;
  RemoteLink* l = nullptr;
  // A password that cannot be opened leaves l null and ends in the same error as a refused login.
  if (open_link_password(row.password, pw)) {
    l = g_remote_link_hooks.login(row.kind, row.host.c_str(), row.port, row.database.c_str(), row.user.c_str(),
                                  pw.c_str());
    OPENSSL_cleanse(pw.data(), pw.size());
  }
  if (!l) qv_raise(ERR_ERROR, err::DBLINK_LOGIN, link);
  return l;
}

RemoteTable* open_remote_table(int32_t db, const char* link, const char* name, LockT) {
  QV_ASSERT(link && name);
  char* text = remote_table_text(name);
  int32_t kind = 0;
  RemoteLinkRef l(connect_remote(db, link, &kind));
  // The condition is never true, so the reply brings the column descriptions without any rows.
  std::string sql = std::string("SELECT * FROM ") + text + " WHERE 1=2";
  if (!g_remote_link_hooks.run(l.get(), sql.c_str())) return nullptr;
  MemCtx* mem = curr_mem();
  int32_t n = g_remote_link_hooks.col_count(l.get());
  if (n <= 0) return nullptr;
  auto* fields = static_cast<Field*>(mc_alloc0(mem, sizeof(Field) * static_cast<size_t>(n > 0 ? n : 1)));
  for (int32_t i = 0; i < n; i++) {
    const char* col = g_remote_link_hooks.col_name(l.get(), i);
    const char* dot = col ? strrchr(col, '.') : nullptr;
    Field& f = fields[i];
    // Keeps only what follows the last dot, so T.C becomes C; a null name becomes empty.
    f.name = mc_strdup(mem, dot ? dot + 1 : col ? col : "");
    f.type_name = mc_strdup(mem, g_remote_link_hooks.col_type_name(l.get(), i));
    f.type = get_sys_type(f.type_name);
    // A remote type this server does not know (the peer is of another version).
    if (!f.type) qv_raise(ERR_ERROR, err::NO_SUPPORT);
    f.SCALE = g_remote_link_hooks.col_prec_scale(l.get(), i);
    // Needs f.SCALE, so it must follow the line that sets it.
    f.fixed_len = get_preset_dlen(f.type, f.SCALE);
    f.ts_kind = 'n';
  }
  // Reads the first result to its end before the same link runs the second query.
  while (g_remote_link_hooks.next_row(l.get())) {
  }
  auto* t = static_cast<RemoteTable*>(mc_alloc0(mem, sizeof(RemoteTable)));
  t->tab_kind = TAB_KIND_REMOTE;
  t->db_id = db;
  t->name = mc_strdup(mem, name);
  t->field_num = n;
  t->fields = fields;
  t->HOTSPOT_NUM = 1;
  t->link = mc_strdup(mem, link);
  t->link_kind = kind;
  // Shares the string of t->name instead of copying it, so the two must not be freed separately.
  t->remote_name = t->name;
  t->remote_text = text;
  sql = std::string("SELECT COUNT(*) FROM ") + text;
  // A failed count does not fail the open; the table gets the assumed size instead.
  if (!g_remote_link_hooks.run(l.get(), sql.c_str())) {
    t->record_num = kUnknownRows;
  } else if (Record* r = g_remote_link_hooks.next_row(l.get()); r && r->count > 0) {
    t->record_num = count_of(&r->cells[0]);
    while (g_remote_link_hooks.next_row(l.get())) {
    }
  } else {
    t->record_num = kUnknownRows;
  }
  return t;
}
