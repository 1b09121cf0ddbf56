// INTO targets: the checks made before a statement runs with an INTO
// binding and the assignment of each produced row to the bound variables.
// Values kept by a variable live in the binding's memory context, or in the
// procedure-global context for a global variable, so that they outlive the
// statement; the row cells themselves are never taken over.
#include "stmt/dml_into.h"

#include <cstring>

#include "query/qv_plan.h"
#include "query/qv_plan_target.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "types/conv_table.h"
#include "types/qvvar.h"
#include "types/type_ids.h"
#include "types/udt_pack.h"
#include "types/value_obj.h"
#include "types/var_fit.h"

namespace {

struct MemSwitch {
  Thd* thd;
  MemCtx* saved;
  MemSwitch(MemCtx* to) : thd(curr_thd()), saved(thd->cur_mem) { thd->cur_mem = to; }
  ~MemSwitch() { thd->cur_mem = saved; }
};

MemCtx* global_mem() { return proc_gmem ? proc_gmem : g_mem; }

// The variable a reference cell designates, null when there is none. A
// present cell that is not out of line designates no variable here.
QVVar* target_var(QVVar* ref) {
  if (!ref || !var_present(ref) || !(ref->len & VAR_OUTLINE) || !ref->data.ptr) return nullptr;
  return var_deref(static_cast<QVVar*>(ref->data.ptr));
}

bool is_global(const QVVar* v) { return (v->cap & CAP_GLOBAL) != 0; }

// The collection a variable holds, null when it holds none.
PlsObj* collection_of(QVVar* var) {
  if (!var || !(var->len & (VAR_OBJECT | VAR_OUTLINE)) || !var->data.ptr) return nullptr;
  auto* o = static_cast<PlsObj*>(var->data.ptr);
  int32_t kind = o->kind & 0xFFFFFF;
  return kind == TYPE_VARRAY || kind == TYPE_NESTED_TABLE || kind == TYPE_INDEX_TABLE ? o : nullptr;
}

int32_t elements_of(const PlsObj* o) {
  switch (o->kind & 0xFFFFFF) {
    case TYPE_VARRAY: return reinterpret_cast<const PlsVarray*>(o)->count;
    case TYPE_NESTED_TABLE: return reinterpret_cast<const PlsTab*>(o)->count;
    default: return reinterpret_cast<const PlsITab*>(o)->count;
  }
}

QVVar* collection_target(QVVar* ref) {
  PlsObj* o = collection_of(target_var(ref));
  if (!o) qv_raise(ERR_ERROR, err::INTO_NO_TARGET);
  return target_var(ref);
}

int32_t cell_i4(const QVVar* descri, int k) { return descri[k].data.i4; }

// The variable type cell of target i for a mode.
int type_cell(int mode, int i) {
  switch (mode) {
    case INTO_SCALARS: return 3 * i + 1;
    case INTO_BULK: return 4 * i + 2;
    case INTO_RECORD: return 2 * i + 1;
    default: return 2 * i + 2;
  }
}

// Empties the variable, keeping its global mark.
void clear_var(QVVar* var) {
  uint32_t global = var->cap & CAP_GLOBAL;
  var_release(var);
  var->cap |= global;
}

// The variable takes a deep copy of obj, made in ctx, which it owns.
void store_object(MemCtx* ctx, QVVar* var, const PlsObj* obj, uint32_t len) {
  clear_var(var);
  var->data.ptr = clone_obj(ctx, obj);
  var->len = (len & VAR_LEN_MASK) | VAR_PRESENT | VAR_OBJECT | VAR_OUTLINE;
  var->cap |= CAP_OWNED;
}

// A value of the variable's own type: objects cloned, bytes copied (inline
// up to 8 bytes, else into the variable's buffer, made or grown in ctx).
void store_same(MemCtx* ctx, QVVar* var, const QVVar* val) {
  if (!var_present(val)) {
    clear_var(var);
    return;
  }
  if (val->len & VAR_OBJECT) {
    store_object(ctx, var, static_cast<const PlsObj*>(val->data.ptr), var_len(val));
    return;
  }
  if (var->len & VAR_OBJECT) clear_var(var);
  MemSwitch in(ctx);
  var_write(var, var_bytes(val), var_len(val));
}

// val as a variable of (to, to_mod) keeps it: converted from the column's
// type, cut to the declared length or brought to the declared scale. The
// result is val itself when it needs nothing, else *tmp (made in curr_mem(),
// released by the caller); the row cell stays as it is. 361 for a value that
// cannot convert, 73 for one that does not fit.
const QVVar* as_declared(const QVVar* val, int32_t from, int32_t from_mod, int32_t to, int32_t to_mod, QVVar* tmp) {
  if (from == to) {
    if (!fits_declared(val, to, to_mod)) {
      store_same(curr_mem(), tmp, val);
      fit_declared(tmp, to, to_mod);
      return tmp;
    }
    return val;
  }
  if (!can_convert(from, from_mod, to, to_mod)) qv_raise(ERR_ERROR, err::BAD_TYPE_ID, to);
  QVVar src = *val;  // a view: the conversion may move from its source
  src.buf = nullptr;
  src.cap &= ~CAP_OWNED;
  if (!convert_data(&src, from, tmp, to, to_mod)) qv_raise(ERR_ERROR, err::BAD_TYPE_ID, to);
  fit_declared(tmp, to, to_mod);
  return tmp;
}

// A column of an object or VARRAY type gives its stored (packed) bytes: the
// variable takes the object they make, in ctx. 71 for bytes that make none.
void store_unpacked(MemCtx* ctx, QVVar* var, const QVVar* val, bool varray) {
  const auto* bytes = static_cast<const uint8_t*>(var_bytes(val));
  PlsObj* obj = nullptr;
  {
    MemSwitch in(ctx);
    obj = varray ? reinterpret_cast<PlsObj*>(unpack_udt_data(false, bytes, var_len(val), 0))
                 : unpack_udt_object(false, bytes, var_len(val));
  }
  if (!obj) qv_raise(ERR_ERROR, err::DATA_FORMAT);
  clear_var(var);
  var->data.ptr = obj;
  var->len = 8 | VAR_PRESENT | VAR_OBJECT | VAR_OUTLINE;
  var->cap |= CAP_OWNED;
}

// A stored value of an object or VARRAY type, going to a variable of it.
bool is_packed(const Target& t, const QVVar* val, int32_t type) {
  return t.type_id == type && (type == TYPE_RECORD || type == TYPE_VARRAY) && var_present(val) &&
         !(val->len & VAR_OBJECT);
}

void store_value(MemCtx* ctx, QVVar* var, const Target& t, const QVVar* val, int32_t type, int32_t mod) {
  if (is_packed(t, val, type)) {
    store_unpacked(ctx, var, val, type == TYPE_VARRAY);
    return;
  }
  QVVar tmp{};
  try {
    store_same(ctx, var, as_declared(val, t.type_id, t.typmod, type, mod, &tmp));
  } catch (...) {
    var_release(&tmp);
    throw;
  }
  var_release(&tmp);
}

void into_scalars(const DMLIntoCtl* c, int count, const Target* targets, QVVar* values) {
  for (int i = 0; i < count; ++i) {
    QVVar* var = target_var(&c->descri[3 * i]);
    if (!var) qv_raise(ERR_ERROR, err::INTO_NO_TARGET);
    // A global variable keeps its values in the procedure-global context,
    // which outlives the binding's.
    MemCtx* ctx = is_global(var) ? global_mem() : c->mem;
    store_value(ctx, var, targets[i], var_deref(&values[i]), cell_i4(c->descri, 3 * i + 1),
                cell_i4(c->descri, 3 * i + 2));
  }
}

void into_bulk(const DMLIntoCtl* c, int count, const Target* targets, QVVar* values) {
  for (int i = 0; i < count; ++i) {
    QVVar* var = collection_target(&c->descri[4 * i]);
    PlsObj* coll = collection_of(var);
    if (c->limit >= 0 && elements_of(coll) >= c->limit) continue;
    int32_t kind = cell_i4(c->descri, 4 * i + 1);
    int32_t type = cell_i4(c->descri, 4 * i + 2);
    const QVVar* val = var_deref(&values[i]);
    QVVar tmp{};
    try {
      val = as_declared(val, targets[i].type_id, targets[i].typmod, type, cell_i4(c->descri, 4 * i + 3), &tmp);
      bool global = is_global(var);
      // New chunks, entries and buffers live as long as the collection, not
      // in the statement's context.
      MemSwitch in(c->mem);
      switch (kind) {
        case TYPE_NESTED_TABLE: append_tab_with_data(reinterpret_cast<PlsTab*>(coll), val, global); break;
        case TYPE_INDEX_TABLE: append_itab_with_data(reinterpret_cast<PlsITab*>(coll), val, global); break;
        case TYPE_VARRAY: append_varray_with_data(reinterpret_cast<PlsVarray*>(coll), val, global); break;
        default: break;
      }
    } catch (...) {
      var_release(&tmp);
      throw;
    }
    var_release(&tmp);
  }
}

void into_record(const DMLIntoCtl* c, int count, const Target* targets, QVVar* values) {
  Record* rec = make_record(count, false);
  try {
    QVVar* var = target_var(&c->descri[0]);
    if (!var) qv_raise(ERR_ERROR, err::INTO_NO_TARGET);
    for (int i = 0; i < count; ++i) {
      const QVVar* val = var_deref(&values[i]);
      QVVar* field = &rec->cells[i];
      int32_t type = cell_i4(c->descri, 2 * i + 1);
      int32_t mod = cell_i4(c->descri, 2 * i + 2);
      if (is_packed(targets[i], val, type)) {
        store_unpacked(curr_mem(), field, val, type == TYPE_VARRAY);
      } else if (targets[i].type_id == type && fits_declared(val, type, mod)) {
        // Shared with the row for the moment of the copy below.
        field->len = val->len & ~VAR_REF;
        field->data = val->data;
      } else {
        store_value(curr_mem(), field, targets[i], val, type, mod);
      }
    }
    store_object(is_global(var) ? global_mem() : c->mem, var, reinterpret_cast<PlsObj*>(rec), 8);
  } catch (...) {
    free_obj(reinterpret_cast<PlsObj*>(rec));
    throw;
  }
  free_obj(reinterpret_cast<PlsObj*>(rec));
}

void into_bulk_records(const DMLIntoCtl* c, int count, const Target* targets, QVVar* values) {
  QVVar* var = collection_target(&c->descri[0]);
  PlsObj* coll = collection_of(var);
  if (c->limit >= 0 && elements_of(coll) >= c->limit) return;
  bool global = is_global(var);
  Record* rec;
  {
    MemSwitch in(c->mem);
    rec = append_set_new_rec(coll, cell_i4(c->descri, 1), count, global);
  }
  if (!rec) return;
  MemCtx* ctx = global ? global_mem() : c->mem;
  for (int i = 0; i < count && i < rec->count; ++i)
    store_value(ctx, &rec->cells[i], targets[i], var_deref(&values[i]), cell_i4(c->descri, 2 * i + 2),
                cell_i4(c->descri, 2 * i + 3));
}

}  // namespace

void set_dml_into(DMLIntoCtl* ctl, DMLNode* node, MemCtx* mem, QVVar* descri, int count, int mode, int limit) {
  if (node->target_num != count) qv_raise(ERR_ERROR, err::INTO_COUNT);
  bool known = mode >= INTO_SCALARS && mode <= INTO_BULK_RECORDS;
  if (known && count > 0 && !descri) qv_raise(ERR_ERROR, err::INTO_NO_TARGET);
  if (mode == INTO_BULK) {
    for (int i = 0; i < count; ++i) clr_obj(collection_of(collection_target(&descri[4 * i])));
  } else if (mode == INTO_BULK_RECORDS) {
    clr_obj(collection_of(collection_target(&descri[0])));
  }
  if (known) {
    for (int i = 0; i < count; ++i)
      if (!can_convert(node->targets[i].type_id, -1, cell_i4(descri, type_cell(mode, i)), -1))
        qv_raise(ERR_ERROR, err::INTO_TYPE);
  }
  // A plan shared by sessions is written once: every binding of one
  // statement has the same count.
  if (node->into_ctl != count) node->into_ctl = count;
  *ctl = DMLIntoCtl{mode, count, limit < 0 ? -1 : limit, descri, mem};
  curr_thd()->into_ctl = ctl;
}

void dml_into(int count, const Target* targets, QVVar* values) {
  const DMLIntoCtl* c = curr_thd()->into_ctl;
  if (!c) return;
  switch (c->mode) {
    case INTO_SCALARS: into_scalars(c, count, targets, values); break;
    case INTO_BULK: into_bulk(c, count, targets, values); break;
    case INTO_RECORD: into_record(c, count, targets, values); break;
    case INTO_BULK_RECORDS: into_bulk_records(c, count, targets, values); break;
    default: break;
  }
}
