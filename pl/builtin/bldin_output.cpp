// PUT_LINE: a line of text to the session's client at once; FILE_LIST: the
// entries of a logical directory of the data home as a nested table of
// (kind, logical path, operating-system path) records.
#include <cstring>

#include "catalog/cata_dir.h"
#include "catalog/cata_security.h"
#include "net/wire_msg.h"
#include "pl/builtin/bldin.h"
#include "pl/builtin/bldin_args.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "types/pls_coll.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

using namespace bldin;

void bldin_putline(QVVar* args, QVVar* result) {
  Thd* thd = curr_thd();
  if (thd->dbc) {
    QVVar* v = arg(args, 0);
    if (!var_present(v)) send_line(thd->dbc, nullptr, 0, nullptr);
    else
      send_line(thd->dbc, static_cast<const char*>(var_bytes(v)) ? static_cast<const char*>(var_bytes(v)) : "",
                static_cast<int>(var_len(v)), thd->cset);
  }
  var_set<int8_t>(result, 1);
}

namespace {

// A logical path FILE_LIST accepts: starting with "/", without "." or ".."
// components anywhere (the listing stays inside the mount map).
bool listable_path(const char* p) {
  if (p[0] != '/') return false;
  for (const char* s = p; *s;) {
    while (*s == '/') ++s;
    const char* e = s;
    while (*e && *e != '/') ++e;
    size_t n = static_cast<size_t>(e - s);
    if ((n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.')) return false;
    s = e;
  }
  return true;
}

void set_text_field(QVVar* cell, const char* utf8) {
  if (!utf8) return var_set_absent(cell);
  set_text_from_utf8(cell, utf8);
}

}  // namespace

void dbms_file_list(QVVar* args, QVVar* result) {
  Thd* thd = curr_thd();
  // Listings show the server's folders: administrators only.
  if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, DB_OBJ_TYPE, AUTH_ALTER))
    qv_raise(ERR_ERROR, err::NO_AUTH);
  char* path = text_arg(args, 0, true);
  if (!path || !listable_path(path)) return set_null(result);
  List* dirs = get_dirs(path);
  // The root lists the mount entries, reported with kind 0.
  bool root = path[strspn(path, "/")] == 0;
  int32_t n = 0;
  for (List* l = dirs; l; l = lnext(l)) ++n;
  if (n == 0) return set_null(result);
  PlsTab* t = make_pls_tab(n, false, TYPE_RECORD);
  try {
    tab_append(t, n, false);
    int32_t i = 1;
    for (List* l = dirs; l; l = lnext(l), ++i) {
      auto* e = static_cast<DirEntry*>(lfirst(l));
      Record* r = make_record(3, false);
      QVVar cell{};
      cell.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 8;
      cell.cap = CAP_OWNED;
      cell.data.ptr = r;
      var_set<int8_t>(&r->cells[0], static_cast<int8_t>(e->is_dir && !root ? 1 : 0));
      set_text_field(&r->cells[1], e->db_path);
      set_text_field(&r->cells[2], e->os_path);
      set_tab_member(t, i, &cell, PLS_CURRENT);
    }
  } catch (...) {
    free_obj(reinterpret_cast<PlsObj*>(t));
    throw;
  }
  var_release(result);
  result->len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 8;
  result->cap = CAP_OWNED;
  result->data.ptr = t;
}
