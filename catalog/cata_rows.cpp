// Rows of the virtual tables SYS_DATATYPES, SYS_OPERATORS and SYS_METHODS: one
// serialised row per built-in type, operator or method (then the plug-in
// operators and methods), built with
// the one row builder every SRow reader knows.
#include <cstring>

#include "catalog/cata_method.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "storage/row_image.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/type_ids.h"
#include "types/value_obj.h"

namespace {

// A present cell over a constant text (names of types and symbols).
QVVar text_cell(const char* s) {
  QVVar c{};
  var_set_view(&c, s, static_cast<uint32_t>(s ? strlen(s) : 0));
  return c;
}

template <int N>
struct Rec {
  alignas(Record) unsigned char raw[sizeof(Record) + N * sizeof(QVVar)];
  Record* rec = reinterpret_cast<Record*>(raw);
  Rec() {
    rec->kind = TYPE_RECORD;
    rec->count = N;
    memset(rec->cells, 0, N * sizeof(QVVar));
  }
};

void add_operator_row(MemCtx* ctx, XVector<SRow*>& rows, const Operator* o) {
  Rec<5> r;
  r.rec->cells[0] = text_cell(o->name);
  r.rec->cells[1] = text_cell(o->result_name);
  r.rec->cells[2] = text_cell(o->left_name);
  r.rec->cells[3] = text_cell(o->right_name);
  var_set_bool(&r.rec->cells[4], true);
  rows.add(make_srow(ctx, r.rec));
}

// A plug-in method is no system method: IS_SYS false, as in the listing.
void add_method_row(MemCtx* ctx, XVector<SRow*>& rows, const Method* m, bool is_sys) {
  Rec<5> r;
  char params[128];
  r.rec->cells[0] = text_cell(m->name);
  r.rec->cells[1] = text_cell(m->result_name);
  var_set<int32_t>(&r.rec->cells[2], m->argc);
  r.rec->cells[3] = text_cell(method_param_text(m, params, sizeof params));
  var_set_bool(&r.rec->cells[4], is_sys);
  rows.add(make_srow(ctx, r.rec));
}

}  // namespace

void sys_datatypes_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  DataTypeRow types[SYS_DTYPE_SLOTS];
  int n = datatype_rows(types, SYS_DTYPE_SLOTS);
  for (int i = 0; i < n; ++i) {
    Rec<4> r;
    r.rec->cells[0] = text_cell(types[i].name);
    var_set<int32_t>(&r.rec->cells[1], types[i].type_uid);
    var_set<int32_t>(&r.rec->cells[2], types[i].type_id);
    var_set_bool(&r.rec->cells[3], types[i].is_sys);
    rows.add(make_srow(ctx, r.rec));
  }
}

void sys_operators_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  for (int i = 1; i <= buildin_op_count(); ++i) add_operator_row(ctx, rows, get_operator(i));
  for (int i = 0;; ++i) {
    const Operator* o = blade_operator_at(i);
    if (!o) break;
    add_operator_row(ctx, rows, o);
  }
}

void sys_methods_rows_maker(MemCtx* ctx, XVector<SRow*>& rows) {
  for (int i = 1; i <= buildin_mthd_count(); ++i) add_method_row(ctx, rows, get_method(i), true);
  for (int i = 0;; ++i) {
    const Method* m = blade_method_at(i);
    if (!m) break;
    add_method_row(ctx, rows, m, false);
  }
}
