// The SHOW listings DATA_TYPES, OPERATORS and METHODS on a client connection: a field
// description ("A", column count, per column name, type id, precision/scale
// and flags 0), then one "R" message per row; integers big-endian, texts
// converted from UTF-8 to the connection's set and sent as a length and the
// bytes. The connection is flushed after every 200th row, and a "." the
// client sent meanwhile ends the listing.
#include <cstring>

#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "server/dbc.h"
#include "server/mem.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/wire.h"

namespace {

// Writes three catalog listings straight to a client connection, without building a result set
// first. Each listing describes its columns through send_fields, then sends for each row a tag and
// the cells in exactly that column order, because a row carries no column names. Texts go through
// send_text and typed values through send_cell, which leaves the encoding to the type's own output
// routine. After each row row_sent decides whether to go on, and a refusal makes the listing
// return at once.
constexpr int kFlushEvery = 200;

void send_i32(DBC* c, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  // Shifting an unsigned copy avoids sign extension: the precision -1 goes out as four FF bytes,
  // and 200 as 00 00 00 C8.
  unsigned char b[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                        static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  c->send(c, b, 4);
}

void send_text(DBC* c, const char* s) {
  int n = static_cast<int>(s ? strlen(s) : 0);
  const CharSet* to = c->client_cset ? c->client_cset : qv_charset_utf8_general_ci;
  if (n == 0) {
    send_i32(c, 0);
    return;
  }
  char buf[256];
  int len = 0;
  char* out = strconv(qv_charset_utf8_general_ci, to, s, n, buf, sizeof buf, &len);
  // The length counts the converted bytes, which can differ from strlen(s), so it cannot be sent
  // before the conversion.
  send_i32(c, len);
  c->send(c, out, len);
  // The result may be buf, s itself or another block; only the last is freed, since buf is on the
  // stack and s belongs to the caller.
  if (out != buf && out != s) mc_free(out);
}

struct Column {
  const char* name;
  int32_t type_id;
  int32_t preci_scale;
};

void send_fields(DBC* c, const Column* cols, int n) {
  c->send(c, "A", 1);
  send_i32(c, n);
  for (int i = 0; i < n; ++i) {
    send_text(c, cols[i].name);
    send_i32(c, cols[i].type_id);
    send_i32(c, cols[i].preci_scale);
    send_i32(c, 0);
  }
}

// After a row: every 200th flushes; false when the client asked to stop.
bool row_sent(DBC* c, int rows) {
  // rows counts from 1 and includes the row just sent: 450 rows flush after 200 and 400, and the
  // last 50 are not flushed here.
  if (rows % kFlushEvery != 0) return true;
  c->flush(c);
  if (c->test_in(c) > 0) {
    char b = 0;
    if (c->read(c, &b, 1) == 1 && b == '.') return false;
  }
  return true;
}

void send_cell(DBC* c, const TType* type, QVVar* cell) {
  // A type without an output routine still yields an absent cell, so the cells after it stay under
  // their own columns.
  if (type && type->output)
    type->output(cell, c);
  else
    send_absent(c);
}

void send_bool(DBC* c, bool b) {
  QVVar v{};
  var_set_bool(&v, b);
  send_cell(c, SysTypeBool, &v);
}

}  // namespace

void send_datatype_info(DBC* dbc) {
  static const Column cols[] = {{"DOMAIN_NAME", TYPE_CHAR, 32}, {"TYPE_UID", TYPE_INTEGER, -1},
                                {"TYPE_ID", TYPE_INTEGER, -1}, {"IS_SYS", TYPE_BOOL, -1}};
  send_fields(dbc, cols, 4);
  DataTypeRow types[SYS_DTYPE_SLOTS];
  int n = datatype_rows(types, SYS_DTYPE_SLOTS);
  for (int i = 0; i < n; ++i) {
    dbc->send(dbc, "R", 1);
    send_text(dbc, types[i].name);
    QVVar v{};
    var_set<int32_t>(&v, types[i].type_uid);
    send_cell(dbc, SysTypeI4, &v);
    var_set<int32_t>(&v, types[i].type_id);
    send_cell(dbc, SysTypeI4, &v);
    QVVar b{};
    var_set_bool(&b, types[i].is_sys);
    send_cell(dbc, SysTypeBool, &b);
    if (!row_sent(dbc, i + 1)) return;
  }
}

void send_operator_info(DBC* dbc) {
  static const Column cols[] = {{"NAME", TYPE_CHAR, 32}, {"RET_TYPE", TYPE_CHAR, 32},
                                {"L_OPERAND_TYPE", TYPE_CHAR, 32}, {"R_OPERAND_TYPE", TYPE_CHAR, 32},
                                {"IS_SYS", TYPE_BOOL, -1}};
  send_fields(dbc, cols, 5);
  int rows = 0;
  auto send_row = [&](const Operator* o) {
    dbc->send(dbc, "R", 1);
    send_text(dbc, o->name);
    send_text(dbc, o->result_name);
    send_text(dbc, o->left_name);
    send_text(dbc, o->right_name);
    send_bool(dbc, true);
    return row_sent(dbc, ++rows);
  };
  for (int i = 1; i <= buildin_op_count(); ++i)
    if (!send_row(get_operator(i))) return;
  // Plug-in operators are indexed from 0 up to the first null, while the built-in ones run from 1
  // to their count; rows carries on across both, so the flush interval does not restart.
  for (int i = 0;; ++i) {
    const Operator* o = blade_operator_at(i);
    if (!o || !send_row(o)) return;
  }
}

void send_method_info(DBC* dbc) {
  static const Column cols[] = {{"NAME", TYPE_CHAR, 32}, {"RET_TYPE", TYPE_CHAR, 32}, {"PARAM_NUM", TYPE_INTEGER, -1},
                                {"PARAMS", TYPE_CHAR, 128}, {"IS_SYS", TYPE_BOOL, -1}};
  send_fields(dbc, cols, 5);
  int rows = 0;
  auto send_row = [&](const Method* m, bool is_sys) {
    dbc->send(dbc, "R", 1);
    send_text(dbc, m->name);
    send_text(dbc, m->result_name);
    QVVar n{};
    // The declared count goes out here, while PARAMS is built from the parameter list, so the two
    // need not agree.
    var_set<int32_t>(&n, m->argc);
    send_cell(dbc, SysTypeI4, &n);
    char params[128];
    send_text(dbc, method_param_text(m, params, sizeof params));
    send_bool(dbc, is_sys);
    return row_sent(dbc, ++rows);
  };
  for (int i = 1; i <= buildin_mthd_count(); ++i)
    if (!send_row(get_method(i), true)) return;
  for (int i = 0;; ++i) {
    const Method* m = blade_method_at(i);
    if (!m || !send_row(m, false)) return;
  }
}
