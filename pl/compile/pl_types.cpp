// Type names of procedural source: built-in and user-defined names, the
// unit's TYPE definitions, the composite types a TYPE statement declares,
// %ROWTYPE and %TYPE.
#include "pl/compile/pl_types.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "catalog/cata_schema.h"
#include "catalog/cata_tab_open.h"
#include "catalog/cata_table.h"
#include "catalog/cata_type.h"
#include "catalog/cata_view.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/node_copy.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "query/ident_names.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"
#include "storage/lock_mode.h"

namespace {

// Sets the header fields that the three new_* constructors have in common. They call it on zeroed
// memory, so name, shared and the rest stay null or zero until someone fills them.
void init_composite(TType* t, int32_t tag, int32_t type_id) {
  t->node_tag = tag;
  t->type_id = type_id;
  t->fixed_len = -1;
}

// The tag test must come before the cast: a null node or one of another kind gives no type, and no
// error is added here.
PlDType typenam_of(Compiler* c, Node* n) {
  if (!n || n->tag != T_Typenam) return pl_no_type();
  return compile_typenam(c, reinterpret_cast<Typenam*>(n));
}

// Builds one field per member in declaration order. If b fails in a record of a, b and c, then a
// keeps its type, b and c have a null one, and the record itself is still returned with all names,
// flags and defaults filled in.
PlDType record_type(Compiler* c, Typenam* t) {
  MemCtx* mem = curr_mem();
  PlRecordType* r = new_record_type(mem, length(t->members));
  bool failed = false;
  int32_t i = 0;
  for (List* cell = t->members; cell; cell = lnext(cell), ++i) {
    auto* v = static_cast<VarDef*>(lfirst(cell));
    PlField& f = r->fields[i];
    f.name = v->name ? mc_strdup(mem, v->name) : nullptr;
    f.is_const = static_cast<uint8_t>(v->is_constant != 0);
    f.not_null = static_cast<uint8_t>(v->not_null != 0);
    f.typmod = -1;
    // The default is cloned into the record's context, so the record does not point into the
    // declaration's parse tree.
    if (v->default_value) f.dflt = clone_node(mem, v->default_value);
    // After the first field that fails, the rest stay without a type.
    if (failed) continue;
    PlDType d = typenam_of(c, v->type_name);
    if (!d.type) {
      failed = true;
      continue;
    }
    f.type = d.type;
    f.typmod = d.typmod;
  }
  t->typmod = -1;
  return pl_type_of(r, -1);
}

// Resolves the element, then the key, and allocates the descriptor only once both are known. A
// failure therefore returns no type and leaves no half-filled collection behind.
PlDType collection_type(Compiler* c, Typenam* t) {
  PlDType elem = compile_typenam(c, t->elem);
  if (!elem.type) {
    if (t->kind == TYPE_TABLE) add_parse_error(err::TYPE_TEMPLATE_ABSENT, t->name ? t->name : "");
    return pl_no_type();
  }
  int32_t key = 0;
  if (t->kind == TYPE_INDEX_BY) {
    PlDType k = compile_typenam(c, t->index);
    if (!k.type) return pl_no_type();
    // An index-by key needs a type with a comparison. Records and collections built in this unit
    // have none, because their descriptors start zeroed, so they are refused as keys. The error
    // names the key as written, or else by its descriptor.
    if (!k.type->compare) {
      add_parse_error(err::INDEX_BY_TYPE, t->index && t->index->name ? t->index->name : (k.type->name ? k.type->name : ""));
      return pl_no_type();
    }
    key = k.type->type_id;
  }
  // Maps the kind in the syntax to the descriptor's type id: INDEX BY becomes TYPE_INDEX_TABLE and
  // plain TABLE becomes TYPE_NESTED_TABLE. Those two share one node tag, so only the type id tells
  // them apart.
  int32_t id = t->kind == TYPE_VARRAY ? TYPE_VARRAY : (t->kind == TYPE_INDEX_BY ? TYPE_INDEX_TABLE : TYPE_NESTED_TABLE);
  PlCollType* coll = new_coll_type(curr_mem(), id);
  coll->elem = elem.type;
  coll->elem_typmod = elem.typmod;
  coll->limit = t->kind == TYPE_VARRAY ? t->size : 0;
  coll->key_type_id = key;
  t->typmod = -1;
  return pl_type_of(coll, -1);
}

// A table or view of the current database by its (possibly qualified)
// name, null when neither exists. Raises what opening raises (279, 280).
Table* open_row_source(const char* name) {
  // The table is tried before the view. If opening the table throws, the view is not tried and the
  // caller handles the exception.
  int32_t db = curr_thd()->db_id;
  if (Table* t = open_table(db, name, LOCK_IS, -1)) return t;
  if (View* v = open_view(db, name, LOCK_IS, -1)) return view2table(v);
  return nullptr;
}

// Looks for the row in a fixed order: the table being compiled for, then a table or view, then a
// variable that is a record, a cursor with a known row, or a collection of records. The first
// table or view found hides a variable of the same name.
PlDType row_type(Compiler* c, Typenam* t) {
  const char* name = t->name ? t->name : "";
  Thd* thd = curr_thd();
  const char* dot = strchr(name, '.');
  const char* table_part = dot ? dot + 1 : name;
  int32_t schema = 0;
  // For "s.t" the schema is s and the table part t. "a.b.c" is refused with an error naming a. An
  // unknown schema also ends the search here, before any variable is looked up.
  if (dot) {
    std::string sch(name, static_cast<size_t>(dot - name));
    if (strchr(dot + 1, '.')) {
      add_parse_error(err::OBJ_NAME_ERR, sch.c_str());
      return pl_no_type();
    }
    schema = get_schema_id(thd->db_id, sch.c_str());
    if (schema < 1) {
      add_parse_error(err::SCHEMA_NOT_EXIST, sch.c_str());
      return pl_no_type();
    }
  }
  Table* found = nullptr;
  // The table a trigger or check being compiled belongs to comes first.
  if (Table* own = thd->trig_table; own && own->name && pl_name_eq(own->name, table_part) &&
                                    (!dot || own->schema_id == schema))
    found = own;
  bool raised = false;
  if (!found) {
    // A failure to open is only remembered at this point, because whether it counts as an error
    // depends on the variable lookup below.
    try {
      found = open_row_source(name);
    } catch (const QVEx1&) {
      raised = true;
    }
  }
  if (found) return pl_type_of(make_table_row_type(found), -1);
  PlDType v = get_var_dtype(c, name);
  // A table name that failed to open may still be a variable of the unit.
  if (raised) {
    if (!v.type) {
      queue_recorded_error();
      return pl_no_type();
    }
    // The name turned out to be a variable, so the failure recorded on the thread is wiped. If
    // that variable has no row to offer, the function still ends with TYPE_TEMPLATE_ABSENT.
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  }
  if (v.type && v.type->type_id == TYPE_RECORD) return pl_type_of(clone_pl_type(curr_mem(), v.type), -1);
  if (v.type && v.type->type_id == PL_TYPE_CURSOR && static_cast<PlCursorType*>(v.type)->row)
    return pl_type_of(clone_pl_type(curr_mem(), static_cast<PlCursorType*>(v.type)->row), -1);
  if (v.type && (v.type->type_id == TYPE_VARRAY || v.type->type_id == TYPE_NESTED_TABLE ||
                 v.type->type_id == TYPE_INDEX_TABLE)) {
    // Only the element type is of use here, and it is returned uncloned, so the result shares the
    // collection's own descriptor.
    TType* elem = static_cast<PlCollType*>(v.type)->elem;
    if (elem && elem->type_id == TYPE_RECORD) return pl_type_of(elem, -1);
  }
  add_parse_error(err::TYPE_TEMPLATE_ABSENT, name);
  return pl_no_type();
}

// The member path of `names` (dot-separated, from `from`) through records.
PlDType final_dtype(TType* type, int32_t typmod, const char* path) {
  // Takes one path segment per pass. For "addr.city" the first pass finds field addr and leaves
  // "city", and the second finds city and ends the loop. A segment below something that is not a
  // record gives no type; an empty path returns the type passed in.
  while (path && *path) {
    if (!type || type->type_id != TYPE_RECORD) return pl_no_type();
    const char* dot = strchr(path, '.');
    std::string name = dot ? std::string(path, static_cast<size_t>(dot - path)) : std::string(path);
    auto* r = static_cast<PlRecordType*>(type);
    int32_t f = get_rec_field_no(r, name.c_str());
    if (f < 0) return pl_no_type();
    type = r->fields[f].type;
    typmod = r->fields[f].typmod;
    path = dot ? dot + 1 : nullptr;
  }
  return pl_type_of(type, typmod);
}

// Splits at the last dot, so "s.t.col" opens "s.t" and looks up col. An exception from opening is
// queued here, and the caller then adds its own error for the missing type.
PlDType column_type(const char* name) {
  const char* dot = strrchr(name, '.');
  if (!dot) return pl_no_type();
  std::string table(name, static_cast<size_t>(dot - name));
  Table* t = nullptr;
  try {
    t = open_row_source(table.c_str());
  } catch (const QVEx1&) {
    queue_recorded_error();
    return pl_no_type();
  }
  if (!t) return pl_no_type();
  int f = get_field_no(t, dot + 1);
  if (f < 0 || f >= t->field_num) return pl_no_type();
  // SCALE serves as the type modifier, as in make_table_row_type, so %TYPE and %ROWTYPE agree on a
  // column. The descriptor is the table's own with const cast away, so it must not be written to.
  return pl_type_of(const_cast<TType*>(t->fields[f].type), t->fields[f].SCALE);
}

// A name without a dot can only be a variable. With a dot, the head decides: if emp is a variable,
// emp.sal is looked up only among its fields, and a column sal of a table emp is not considered.
PlDType anchored_type(Compiler* c, Typenam* t) {
  const char* name = t->name ? t->name : "";
  const char* dot = strchr(name, '.');
  PlDType d;
  if (!dot) {
    d = get_var_dtype(c, name);
  } else {
    std::string head(name, static_cast<size_t>(dot - name));
    PlDType v = get_var_dtype(c, head.c_str());
    d = v.type ? final_dtype(v.type, v.typmod, dot + 1) : column_type(name);
  }
  if (!d.type) {
    add_parse_error(err::TYPE_TEMPLATE_ABSENT, name);
    return pl_no_type();
  }
  return pl_type_of(d.type, d.typmod);
}

// Compares names without regard to case and returns the first match. Definitions are appended to
// the list, so of two with the same name the earlier one wins.
TType* unit_type(Compiler* c, const char* name) {
  if (!name) return nullptr;
  for (List* cell = c->unit_types; cell; cell = lnext(cell)) {
    auto* t = static_cast<TType*>(lfirst(cell));
    if (t->name && !strcasecmp(t->name, name)) return t;
  }
  return nullptr;
}

}  // namespace

// Unnamed fields are skipped, and the first of several equal names wins.
int32_t get_rec_field_no(const PlRecordType* type, const char* name) {
  if (!type || !name) return -1;
  for (int32_t i = 0; i < type->nfields; ++i)
    if (type->fields[i].name && pl_name_eq(type->fields[i].name, name)) return i;
  return -1;
}

PlRecordType* make_table_row_type(const Table* t) {
  MemCtx* mem = curr_mem();
  PlRecordType* r = new_record_type(mem, t->field_num);
  char name[48];
  // A table with id 1042 gives "T1042%ROWTYPE"; the doubled percent sign prints one.
  // same_composite compares these names, so row types built separately from one table can still
  // match.
  snprintf(name, sizeof name, "T%d%%ROWTYPE", t->obj_id);
  r->name = mc_strdup(mem, name);
  for (int32_t i = 0; i < t->field_num; ++i) {
    const Field& f = t->fields[i];
    // Names are copied into the current context, while the column's type descriptor is shared with
    // the table. The constant mark and the default stay zero from the allocation.
    r->fields[i].name = f.name ? mc_strdup(mem, f.name) : nullptr;
    r->fields[i].not_null = f.NOT_NULL;
    r->fields[i].type = const_cast<TType*>(f.type);
    r->fields[i].typmod = f.SCALE;
  }
  return r;
}

// Chooses by node tag and recurses through fields, elements and cursor rows. A scalar that is the
// registry's own descriptor comes back as the same pointer, which compile_typedef tests for.
TType* clone_pl_type(MemCtx* ctx, TType* type) {
  if (!type) return nullptr;
  switch (type->node_tag) {
    case PL_TAG_RECORD: {
      auto* from = static_cast<PlRecordType*>(type);
      PlRecordType* r = new_record_type(ctx, from->nfields);
      r->name = from->name ? mc_strdup(ctx, from->name) : nullptr;
      r->db_id = from->db_id;
      r->schema_id = from->schema_id;
      for (int32_t i = 0; i < from->nfields; ++i) {
        // The whole field is copied first to carry flags, modifier and default; then name and type
        // are replaced by copies of their own. The default expression remains the same node as in
        // the source.
        r->fields[i] = from->fields[i];
        r->fields[i].name = from->fields[i].name ? mc_strdup(ctx, from->fields[i].name) : nullptr;
        r->fields[i].type = clone_pl_type(ctx, from->fields[i].type);
      }
      return r;
    }
    case PL_TAG_TABLE:
    case PL_TAG_VARRAY: {
      auto* coll = static_cast<PlCollType*>(mc_alloc(ctx, sizeof(PlCollType)));
      *coll = *static_cast<PlCollType*>(type);
      coll->name = type->name ? mc_strdup(ctx, type->name) : nullptr;
      coll->elem = clone_pl_type(ctx, coll->elem);
      return coll;
    }
    case PL_TAG_REFCUR: {
      // Plain allocation is enough because the assignment below fills the whole struct. Afterwards
      // only the name and the row are duplicated; formals and refs still point to the source's
      // lists.
      auto* t = static_cast<PlCursorType*>(mc_alloc(ctx, sizeof(PlCursorType)));
      *t = *static_cast<PlCursorType*>(type);
      t->name = type->name ? mc_strdup(ctx, type->name) : nullptr;
      t->row = static_cast<PlRecordType*>(clone_pl_type(ctx, t->row));
      return t;
    }
    default:
      // The registry's built-in descriptors are global: the analysis and
      // the operator registry know a scalar type by its descriptor.
      if (type->node_tag == 0 && type->type_id > 0 && type->type_id < SYS_DTYPE_SLOTS &&
          sys_type_by_id(type->type_id) == type)
        return type;
      return clone_type(ctx, type);
  }
}

// Compares structure, not identity. Field names, modifiers and NOT NULL marks play no part, so two
// unnamed records whose fields differ only in length count as the same.
bool same_composite(const TType* a, const TType* b) {
  if (a == b) return true;
  // A REF CURSOR type (SYS_REFCURSOR, TYPE ... IS REF CURSOR) holds any
  // cursor: its values pass between variables, parameters and results of
  // every such type.
  if (a && b && a->type_id == TYPE_REFCUR && b->type_id == TYPE_REFCUR) return true;
  if (!a || !b || a->type_id != b->type_id || a->node_tag != b->node_tag) return false;
  // Names separate two types only when both have one; an unnamed descriptor can match a named one
  // of the same shape.
  if (a->name && b->name && strcasecmp(a->name, b->name) != 0) return false;
  switch (a->node_tag) {
    case PL_TAG_RECORD: {
      auto* x = static_cast<const PlRecordType*>(a);
      auto* y = static_cast<const PlRecordType*>(b);
      if (x->nfields != y->nfields) return false;
      for (int32_t i = 0; i < x->nfields; ++i) {
        const TType* fx = x->fields[i].type;
        const TType* fy = y->fields[i].type;
        // A field whose type did not resolve makes two distinct records unequal, even if it is
        // unresolved in both.
        if (!fx || !fy || fx->type_id != fy->type_id) return false;
        if (fx->node_tag != 0 && !same_composite(fx, fy)) return false;
      }
      return true;
    }
    case PL_TAG_TABLE:
    case PL_TAG_VARRAY: {
      auto* x = static_cast<const PlCollType*>(a);
      auto* y = static_cast<const PlCollType*>(b);
      // A VARRAY limited to 10 does not match one limited to 20, even with the same element type.
      // Other collections carry limit 0, so for them the key type is what matters.
      if (x->limit != y->limit || x->key_type_id != y->key_type_id || !x->elem || !y->elem ||
          x->elem->type_id != y->elem->type_id)
        return false;
      return x->elem->node_tag == 0 || same_composite(x->elem, y->elem);
    }
    // Scalars and declared cursors end here: two different descriptors of these never match.
    default: return false;
  }
}

// With n of 0 the fields pointer stays null, and loops bounded by nfields never touch it. Zeroed
// fields start without a type or default, which record_type relies on for members it leaves
// unresolved.
PlRecordType* new_record_type(MemCtx* mem, int32_t n) {
  auto* r = static_cast<PlRecordType*>(mc_alloc0(mem, sizeof(PlRecordType)));
  init_composite(r, PL_TAG_RECORD, TYPE_RECORD);
  r->nfields = n;
  if (n > 0) r->fields = static_cast<PlField*>(mc_alloc0(mem, static_cast<uint64_t>(n) * sizeof(PlField)));
  return r;
}

PlCollType* new_coll_type(MemCtx* mem, int32_t type_id) {
  auto* coll = static_cast<PlCollType*>(mc_alloc0(mem, sizeof(PlCollType)));
  // The tag follows from the type id, so a caller cannot create a descriptor in which the two
  // disagree.
  init_composite(coll, type_id == TYPE_VARRAY ? PL_TAG_VARRAY : PL_TAG_TABLE, type_id);
  return coll;
}

PlCursorType* new_cursor_type(MemCtx* ctx, int32_t type_id) {
  auto* t = static_cast<PlCursorType*>(mc_alloc0(ctx, sizeof(PlCursorType)));
  init_composite(t, PL_TAG_REFCUR, type_id);
  return t;
}

namespace {

// Kinds with their own syntax are built directly. Any other name goes to the registry first, then
// to the unit's types, then to packages, so a registry type hides a unit type of the same name.
PlDType resolve_typenam(Compiler* c, Typenam* t) {
  // A stored type's name resolved before (its kind is then the type's id):
  // the descriptor found then, not a new record or collection of the kind.
  if (t->resolved && t->resolved->db_id && t->kind == t->resolved->type_id) return pl_type_of(t->resolved, t->typmod);
  switch (t->kind) {
    case TYPE_RECORD: return record_type(c, t);
    case TYPE_VARRAY:
    case TYPE_TABLE:
    case TYPE_INDEX_BY: return collection_type(c, t);
    case TYPE_REF_CURSOR: return pl_type_of(new_cursor_type(curr_mem(), TYPE_REFCUR), -1);
    case TYPE_ROWTYPE: return row_type(c, t);
    case TYPE_ANCHORED: return anchored_type(c, t);
    default: break;
  }
  PlDType d = pl_no_type();
  try {
    Domain dom{};
    DType r = parse_typenam(curr_thd()->db_id, t, dom);
    d = pl_type_of(r.type, r.len);
  } catch (const QVEx1&) {
    // A name the registry does not know may be one of the unit's types.
    Thd* thd = curr_thd();
    // The registry's error is cleared only once a unit type has been found, since an unknown
    // undotted name still needs it for the report below.
    if (TType* own = unit_type(c, t->name)) {
      thd->err_level = thd->err_no = thd->err_code = 0;
      thd->err_text[0] = 0;
      return pl_type_of(own, -1);
    }
    // pkg.type of another package.
    if (t->name && strchr(t->name, '.')) {
      // For a dotted name the registry's error is dropped before the package lookup, because a
      // miss is reported as TYPE_NO_EXIST instead.
      thd->err_level = thd->err_no = thd->err_code = 0;
      thd->err_text[0] = 0;
      if (TType* own = pack_type_named(c, t->name)) return pl_type_of(own, -1);
      add_parse_error(err::TYPE_NO_EXIST, t->name);
      return d;
    }
    queue_recorded_error();
    return d;
  }
  if (d.type) return d;
  if (TType* own = unit_type(c, t->name)) return pl_type_of(own, -1);
  if (TType* own = pack_type_named(c, t->name)) return pl_type_of(own, -1);
  add_parse_error(err::TYPE_NO_EXIST, t->name ? t->name : "");
  return d;
}

}  // namespace

// Element, key and field types come back through here as well, so each node that resolves within a
// nested type keeps its own descriptor. On failure the node's resolved pointer is left as it was.
PlDType compile_typenam(Compiler* c, Typenam* t) {
  if (!t) return pl_no_type();
  PlDType d = resolve_typenam(c, t);
  // What a routine's record reads of its parameters and result.
  if (d.type) t->resolved = d.type;
  return d;
}

TType* compile_typedef(Compiler* c, TypeDef* def, MemCtx* ctx) {
  PlDType d = typenam_of(c, def->type_name);
  if (!d.type) return nullptr;
  MemCtx* mem = ctx ? ctx : curr_mem();
  // The definition's name goes on a copy, so the descriptor remembered in the type node stays as
  // it was resolved.
  TType* copy = clone_pl_type(mem, d.type);
  // A built-in type comes back as it is from the registry: a definition
  // naming one gets a descriptor of its own.
  if (copy == d.type || copy->shared) {
    copy = static_cast<TType*>(mc_alloc(mem, sizeof(TType)));
    *copy = *d.type;
    // The new descriptor belongs to this unit and is about to be named, so it must not carry the
    // shared mark over from its source.
    copy->shared = 0;
  }
  copy->name = mc_strdup(mem, def->name ? def->name : "");
  // Registered only after its own type has resolved, so later definitions can name it but its own
  // body cannot find it here. The name must be set by now, because unit_type passes over unnamed
  // entries.
  c->unit_types = mc_lappend(mem, c->unit_types, copy);
  return copy;
}
