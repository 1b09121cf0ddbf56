// Named-value replies and the displays of the qova.ini parameters.
#include "net/var_reply.h"

#include <cstring>
#include <string>

#include "net/wire_msg.h"
#include "server/dbc.h"
#include "server/setup.h"
#include "text/charset.h"
#include "types/char_coll.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"

namespace {

// Sends the description and the row tag together. The caller must follow with exactly one value:
// one column was described, and "R" has no count of its own that would tell a reader where the row
// ends.
void send_head(DBC* conn, const char* name, int32_t type_id) {
  WireColumn col{name, type_id, -1, 0};
  send_desc(conn, &col, 1);
  send_row_tag(conn);
}

// A counted UTF-8 text in the session character set; empty is count 0.
void send_utf8(DBC* conn, const char* text) {
  charcoll::send_text(conn, qv_charset_utf8_general_ci, text, static_cast<uint32_t>(strlen(text)));
}

}  // namespace

void send_bool_var(DBC* conn, const char* name, bool value) {
  send_head(conn, name, TYPE_BOOL);
  // A boolean travels as a one-byte value, so its length 1 goes first.
  send_int32(conn, 1);
  conn->send(conn, value ? "T" : "F", 1);
}

void send_int_var(DBC* conn, const char* name, int32_t value) {
  send_head(conn, name, TYPE_INTEGER);
  // The type's own output writes the value to the connection, so no length is sent here.
  QVVar v{};
  var_set<int32_t>(&v, value);
  SysTypeI4->output(&v, conn);
}

void send_long_var(DBC* conn, const char* name, int64_t value) {
  send_head(conn, name, TYPE_BIGINT);
  QVVar v{};
  var_set<int64_t>(&v, value);
  SysTypeI8->output(&v, conn);
}

void send_double_var(DBC* conn, const char* name, double value) {
  send_head(conn, name, TYPE_DOUBLE);
  QVVar v{};
  var_set<double>(&v, value);
  SysTypeR8->output(&v, conn);
}

void send_str_var(DBC* conn, const char* name, const char* value) {
  send_head(conn, name, TYPE_CHAR);
  // A null is replaced first because send_utf8 takes strlen of its argument.
  send_utf8(conn, value ? value : "");
}

bool show_setup(DBC* conn, const char* name) {
  const SetupVar* row = find_setup_var(name);
  if (!row) return false;
  // `var` is an untyped pointer and the letter alone picks the cast, so it must match the
  // variable's real C++ type or wrong bytes are read. Letters without a case are read as a text
  // pointer.
  switch (row->type) {
    case 'b': send_bool_var(conn, name, *static_cast<bool*>(row->var)); break;
    case 'i': send_int_var(conn, name, *static_cast<int32_t*>(row->var)); break;
    case 'f': send_double_var(conn, name, *static_cast<double*>(row->var)); break;
    default: send_str_var(conn, name, *static_cast<const char**>(row->var)); break;
  }
  return true;
}

// Sends no description itself. The four values per row must match the one the caller has already
// sent.
void show_setups(DBC* conn) {
  for (int i = 0; i < g_var_num; i++) {
    const SetupVar& row = g_var[i];
    if (row.type == 't') continue;
    send_row_tag(conn);
    send_utf8(conn, row.name);
    send_int32(conn, 1);
    conn->send(conn, "T", 1);
    send_utf8(conn, "R/W");
    send_utf8(conn, row.descr);
  }
}

void send_setups(DBC* conn) {
  static const WireColumn cols[] = {
      {"VAR_NAME", TYPE_CHAR, -1, 0}, {"VAR_TYPE", TYPE_CHAR, -1, 0}, {"VALUE", TYPE_CHAR, -1, 0},
      {"IS_GLOBAL", TYPE_CHAR, -1, 0}, {"ACCESS", TYPE_CHAR, -1, 0}, {"DESCRI", TYPE_CHAR, -1, 0},
  };
  // The 6 must equal both the entries of `cols` and the values sent per row below.
  send_desc(conn, cols, 6);
  for (int i = 0; i < g_var_num; i++) {
    const SetupVar& row = g_var[i];
    // Stays in place for 't' and for any letter the switch does not list.
    const char* type = "TITLE";
    std::string value;
    switch (row.type) {
      case 'b': type = "BOOL"; break;
      case 'i': type = "INTEGER"; break;
      case 'f': type = "REAL"; break;
      case 's': type = "STRING"; break;
    }
    // A title has no value, so `value` stays empty and goes out with count 0, which wire_read
    // decodes as NULL.
    if (row.type != 't') setup_value_text(row.name, value);
    send_row_tag(conn);
    send_utf8(conn, row.name ? row.name : "");
    send_utf8(conn, type);
    send_utf8(conn, value.c_str());
    send_utf8(conn, "T");
    send_utf8(conn, "R/W");
    send_utf8(conn, row.descr ? row.descr : "");
  }
}
