// Variable declarations and assignment: a declaration's slot, initial
// object and default value; the l-value of a target (a variable, a record
// field, a collection element or a request parameter) and the store that
// completes the write.
#include <cstring>
#include <strings.h>

#include "parser/exp_nodes.h"
#include "parser/ident_names.h"
#include "parser/node.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_package.h"
#include "pl/compile/pl_types.h"
#include "query/qv_node_tostr.h"
#include "query/stmt_param.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/thd.h"
#include "types/ttype.h"

namespace {

// A missing type yields 0, which lets callers compare ids without testing the pointer first.
int id_of(const TType* t) { return t ? t->type_id : 0; }
const char* name_of(const TType* t) { return t && t->name ? t->name : ""; }

bool is_const(const Node* n) { return n && n->tag == T_ConstNode; }
bool is_null_const(const Node* n) {
  return is_const(n) && reinterpret_cast<const ConstNode*>(n)->val_kind == T_Null;
}

const char* dotted(const Ident* id) {
  const char* s = ident2names(id);
  return s ? s : "";
}

// A value compiled for a target: a literal converted at compile time, any
// other expression followed by its conversion. False when it does not
// convert (`error` queued for an expression; a literal queues its own).
bool compile_value_as(Compiler* c, Node* value, const PlDType& target, int error, const char* arg) {
  if (is_const(value)) {
    // compile_const_as is not asked for a result; a literal that failed to convert is recognised
    // by the error count having grown.
    int before = queued_errors();
    compile_const_as(c, value, target);
    return queued_errors() == before;
  }
  PlDType d = compile_expr(c, value);
  // The conversion works on the value the expression's code has just produced, so it must be
  // emitted right after it. An expression without a type and a failed conversion both queue
  // `error`.
  if (d.type && compile_type_convert(c, d, target)) return true;
  if (arg) add_parse_error(error, arg);
  else add_parse_error(error);
  return false;
}

// Whether a literal compiled for target d already fits it: NULL, any
// literal for a NUMERIC target (compiled at the target's scale), a text
// whose bytes do not outnumber the declared characters.
bool literal_fits(const Node* value, const PlDType& d) {
  if (!is_const(value)) return false;
  // The answer lets make_sto_target leave out a conversion. For a CHAR target of length 5, 'abc'
  // fits (3 <= 5) and 'abcdef' does not. A CHAR without a positive length returns false here,
  // which costs nothing because no conversion is emitted for it anyway.
  const auto* k = reinterpret_cast<const ConstNode*>(value);
  if (k->val_kind == T_Null || id_of(d.type) == TYPE_NUMERIC) return true;
  return id_of(d.type) == TYPE_CHAR &&
         (k->val_kind == T_String && k->val.str && d.typmod > 0 && strlen(k->val.str) <= static_cast<size_t>(d.typmod));
}

bool tsql_routine(Compiler* c) {
  PlRoutine* r = current_routine(c);
  return r && r->def && r->def->ext_language && !strcasecmp(r->def->ext_language, "TSQL");
}

bool is_collection(int t) { return t == TYPE_VARRAY || t == TYPE_NESTED_TABLE || t == TYPE_INDEX_TABLE; }
bool is_composite_elem(const TType* t) { return t && (t->type_id == TYPE_RECORD || t->type_id == TYPE_UDT_FIRST); }

// A request parameter as a target: by name or 1-based number.
PlDType host_param(Compiler* c, Ident* id, int32_t* kind) {
  PlRoutine* r = current_routine(c);
  // Inside a named routine request parameters cannot be reached, so the name or number is reported
  // as undefined there.
  if (r && r->def && r->def->name) {
    add_parse_error(err::PARAM_UNDEFINED, id->name ? id->name : dotted(id));
    return pl_no_type();
  }
  Thd* thd = curr_thd();
  int32_t at = -1;
  if (id->name) {
    for (int32_t i = 0; i < thd->param_num; ++i)
      if (thd->params[i].name && pl_name_eq(thd->params[i].name, id->name)) {
        at = i;
        break;
      }
    if (at < 0) {
      add_parse_error(err::PARAM_UNDEFINED, id->name);
      return pl_no_type();
    }
  } else {
    if (id->param_no < 1 || id->param_no > thd->param_num) {
      add_parse_error(err::PARAM_NO_UNDEFINED, id->param_no);
      return pl_no_type();
    }
    // Numbers count from 1 but the parameter array from 0: number 1 becomes index 0.
    at = id->param_no - 1;
  }
  int32_t type_id = thd->params[at].type_id;
  PlDType d = pl_type_of(sys_type_by_id(type_id == TYPE_REFCUR ? TYPE_REFCUR : type_id), -1);
  // For a parameter, addr is the index in the request's array and not a variable slot. The two are
  // told apart only by kind, which is set on success alone.
  d.addr = at;
  *kind = PL_STO_PARAM;
  return d;
}

// One index of a collection element target, converted to `to`.
bool compile_index(Compiler* c, Ident* part, TType* to) {
  // An index must be a part with exactly one argument; an empty list or several indexes are
  // refused.
  if (part->kind != IDENT_ARGS || length(part->args) != 1) {
    add_parse_error(err::EXPR_ERR, dotted(part));
    return false;
  }
  auto* index = static_cast<Node*>(lfirst(part->args));
  PlDType d = compile_expr(c, index);
  // The expression failed to compile, so no conversion error is added on top.
  if (!d.type) return false;
  if (compile_type_convert(c, d, pl_type_of(to, -1))) return true;
  add_parse_error(err::TYPE_CONVER, name_of(d.type), name_of(to));
  return false;
}

}  // namespace

void make_sto_var(Compiler* c, int32_t addr, TType* type, int32_t typmod, int32_t kind) {
  // For a member store the container, and for a collection the index, must already have been
  // emitted by compile_lvar, with the value after them. That is why the collection stores carry no
  // operand and the record store only its field number. PL_STO_PARAM ends in the default and emits
  // nothing, so callers have to handle parameters themselves.
  switch (kind) {
    case PL_STO_VAR: break;
    case TYPE_UDT_FIRST:
    case TYPE_RECORD: emit_instr(c, OPC_SET_OBJ_MEMBER, PlOpField{.field = addr}); return;
    case TYPE_VARRAY: emit_op(c, OPC_SET_VARRAY_MEMBER); return;
    case TYPE_NESTED_TABLE: emit_op(c, OPC_SET_TAB_MEMBER); return;
    case TYPE_INDEX_TABLE: emit_op(c, OPC_SET_ITAB_MEMBER); return;
    default: return;
  }
  int t = id_of(type);
  // For a variable the type picks the instruction. NUMERIC and CHAR have their own because their
  // store also carries typmod and shapes the value; types that no test names use OPC_STO_OBJ.
  if ((t >= TYPE_BOOL && t <= TYPE_BIGINT) || (t >= TYPE_FLOAT && t <= TYPE_TIME) || t == TYPE_DATETIME ||
      (t >= 15 && t <= 27) || t == 29 || t == TYPE_REFCUR)
    emit_instr(c, OPC_STO, PlOpVar{.var = addr});
  else if (t == TYPE_NUMERIC) emit_instr(c, OPC_STO_N, PlOpStoFit{.var = addr, .typmod = typmod});
  else if (t == TYPE_CHAR) emit_instr(c, OPC_STO_STR, PlOpStoFit{.var = addr, .typmod = typmod});
  else if (t == TYPE_CLOB || t == TYPE_BLOB) emit_instr(c, OPC_STO_LOB, PlOpVar{.var = addr});
  else if (t == TYPE_BINARY) emit_instr(c, OPC_STO_BIN, PlOpVar{.var = addr});
  else if (t == TYPE_RECORD) emit_instr(c, OPC_STO_REC, PlOpVar{.var = addr});
  else emit_instr(c, OPC_STO_OBJ, PlOpVar{.var = addr});
}

void make_sto_target(Compiler* c, const PlDType& d, int32_t kind, bool fits) {
  // The conversion goes from a type to itself and changes only the typmod: a value for a CHAR
  // field of length 5 gets OPC_TYPE_CONVERT with to_typmod 5 and then the member store.
  int t = id_of(d.type);
  // A field's or an element's store carries no length or scale: the value
  // is shaped first, as STO_STR and STO_N shape a variable's. A trigger's
  // NEW column is left to the row's own column check.
  if (kind != PL_STO_VAR && kind != PL_STO_PARAM && !d.trigger_col && !fits &&
      ((t == TYPE_CHAR && d.typmod > 0) || (t == TYPE_NUMERIC && d.typmod >= 0 && (d.typmod & 0xFFFF) != 0xFFFF)))
    emit_instr(c, OPC_TYPE_CONVERT, PlOpTypeConvert{.from_type = t, .from_typmod = -1, .to_type = t, .to_typmod = d.typmod});
  make_sto_var(c, d.addr, d.type, d.typmod, kind);
}

void make_lvar_addr(Compiler* c, int32_t addr, int32_t kind) {
  // The counterpart of make_sto_var that yields a reference instead of storing. A member takes two
  // steps, first its pointer and then the reference to it, and needs the same container and index
  // code before it as a store does. An unknown kind emits nothing.
  switch (kind) {
    case PL_STO_VAR: emit_instr(c, OPC_L_REF, PlOpVar{.var = addr}); break;
    case TYPE_UDT_FIRST:
    case TYPE_RECORD:
      emit_instr(c, OPC_GET_OBJ_MEMBER_PTR, PlOpField{.field = addr});
      emit_op(c, OPC_L_REF0);
      break;
    case TYPE_VARRAY:
      emit_op(c, OPC_GET_VARRAY_MEMBER_PTR);
      emit_op(c, OPC_L_REF0);
      break;
    case TYPE_NESTED_TABLE:
      emit_op(c, OPC_GET_TAB_MEMBER_PTR);
      emit_op(c, OPC_L_REF0);
      break;
    case TYPE_INDEX_TABLE:
      emit_op(c, OPC_GET_ITAB_MEMBER_PTR);
      emit_op(c, OPC_L_REF0);
      break;
    case PL_STO_PARAM: emit_instr(c, OPC_PARA_REF, PlOpParam{.param = addr}); break;
    default: break;
  }
}

void compile_init_obj(Compiler* c, int32_t addr, const PlRecordType* rec) {
  // The record has to exist before any default is stored into it, so this comes ahead of the loop.
  emit_instr(c, OPC_INIT_REC, PlOpInitRec{.var = addr, .nfields = rec->nfields});
  for (int32_t i = 0; i < rec->nfields; ++i) {
    const PlField& f = rec->fields[i];
    if (!f.dflt) continue;
    if (!is_const(f.dflt)) {
      add_parse_error(err::VAR_NOT_CONST, f.name ? f.name : "");
      // Going on after the error lets the remaining fields be checked in the same pass.
      continue;
    }
    // Each default is written like an assignment to a field: the record, then the value, then the
    // member store. The literal is compiled with the field's typmod, so no further shaping is
    // needed.
    emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = addr});
    compile_const_as(c, f.dflt, pl_type_of(f.type, f.typmod));
    emit_instr(c, OPC_SET_OBJ_MEMBER, PlOpField{.field = i});
  }
}

void compile_vardef(Compiler* c, VarDef* v) {
  // Tested before declare_var, so that a duplicate neither adds a symbol nor takes a slot.
  if (is_defined_var(c, v->name)) {
    add_parse_error(err::DUP_VAR, v->name ? v->name : "");
    return;
  }
  // The type's own error gives way to the declaration's.
  Thd* thd = curr_thd();
  List* errors = thd->parse_errors;
  PlRoutine* r = current_routine(c);
  // Remembered because declare_var may advance the counter; for a declaration without a usable
  // type it is put back, and the next variable gets that slot.
  int32_t slots = r ? r->slot_counter : 0;
  PlSymbol* s = declare_var(c, v);
  thd->parse_errors = errors;
  if (!s->has_type) {
    // It stays in the scope without a slot.
    if (r) r->slot_counter = slots;
    s->addr = -1;
    v->spare = -1;
    add_parse_error(err::VAR_TYPE, v->name ? v->name : "");
    return;
  }
  compile_var_init(c, v, s->addr, s->type, s->typmod);
}

void compile_var_init(Compiler* c, VarDef* v, int32_t addr, TType* t, int32_t typmod) {
  // The initial object is emitted before the default value, so the slot already holds its
  // container when the default is stored. Types not listed need no such code. t must not be null.
  switch (t->type_id) {
    case TYPE_RECORD: compile_init_obj(c, addr, static_cast<PlRecordType*>(t)); break;
    case TYPE_NESTED_TABLE:
      emit_instr(c, OPC_INIT_TAB, PlOpInitTab{.var = addr, .elem_type = id_of(static_cast<PlCollType*>(t)->elem)});
      break;
    case TYPE_INDEX_TABLE: {
      auto* coll = static_cast<PlCollType*>(t);
      emit_instr(c, OPC_INIT_ITAB, PlOpInitITab{.var = addr, .elem_type = id_of(coll->elem), .key_type = coll->key_type_id});
      break;
    }
    case TYPE_VARRAY: {
      auto* coll = static_cast<PlCollType*>(t);
      emit_instr(c, OPC_INIT_VARRAY, PlOpInitVarray{.var = addr, .limit = coll->limit, .elem_type = id_of(coll->elem)});
      break;
    }
    default: break;
  }
  // Without a default, or with a NULL literal, no store is emitted and the variable keeps its
  // initial state.
  if (!v->default_value || is_null_const(v->default_value)) return;
  // Taken before the default's code, so that the statement registered below starts at its first
  // instruction. A default that fails to compile returns with neither a store nor a registration.
  int32_t first_ip = c->code_len;
  if (!compile_value_as(c, v->default_value, pl_type_of(t, typmod), err::VAR_DEFAULT_TYPE, v->name ? v->name : ""))
    return;
  make_sto_var(c, addr, t, typmod, PL_STO_VAR);
  reg_stmt_info(c, first_ip, reinterpret_cast<Node*>(v));
}

PlDType compile_lvar(Compiler* c, Ident* target, int32_t* kind) {
  *kind = PL_STO_VAR;
  // A name that is no variable is tried as an attribute of the routine's own object; a variable of
  // the same name therefore hides the attribute.
  if (target->kind == IDENT_NAME && target->name && !get_var_dtype(c, target->name).type)
    if (Ident* self = self_attr_ref(c, target)) target = self;
  // In a trigger a two-part name may be a column of the row, but only if its head is no known
  // variable or parameter.
  if (curr_thd()->trig_table && target->next && !target->next->next &&
      !(target->kind == IDENT_HOST ? get_fparam_dtype(c, target->name) : get_var_dtype(c, target->name)).type) {
    int32_t before = length(curr_thd()->parse_errors);
    PlDType d = trigger_column_target(c, target, kind);
    // No type and no new error means the name was not a trigger column, and ordinary lookup goes
    // on. If the error count has grown, the failure is already reported and the lookup ends here.
    if (d.type || length(curr_thd()->parse_errors) != before) return d;
  }
  if (!target->next && !target->args) {
    if (target->kind == IDENT_HOST) {
      // A formal parameter of the routine takes precedence over a request parameter of the same
      // name.
      PlDType p = target->name ? get_fparam_dtype(c, target->name) : pl_no_type();
      if (p.type) return p;
      return host_param(c, target, kind);
    }
    PlDType d = get_var_dtype(c, target->name);
    if (!d.type) {
      add_parse_error(err::VAR_UNDEFINED, dotted(target));
      return pl_no_type();
    }
    // Only a routine whose language is TSQL, in any case of letters, may assign to a read-only
    // variable here.
    if (d.read_only && !tsql_routine(c)) {
      add_parse_error(err::VAR_READ_ONLY, dotted(target));
      return pl_no_type();
    }
    return d;
  }
  // A chain: the head's value, then each part's container.
  if (target->kind == IDENT_HOST && target->next && !get_fparam_dtype(c, target->name).type) {
    // Only a formal parameter can have parts; a request parameter is written as a whole.
    add_parse_error(err::PARAM_EXPR, dotted(target));
    return pl_no_type();
  }
  PlDType head = target->kind == IDENT_HOST ? get_fparam_dtype(c, target->name) : get_var_dtype(c, target->name);
  Ident* rest = target->next;
  if (!head.type && target->kind == IDENT_NAME && !target->args) {
    // pkg.v of another package, or a part of it (pkg.v.f, pkg.v(i)).
    Ident* m = nullptr;
    // m is set to the part that names the variable, so the walk goes on after it: for pkg.v.f, m
    // is v and rest becomes f. For pkg.v alone nothing is left, and it is stored like a plain
    // variable.
    PlDType d = get_pack_var_head(c, target, &m);
    if (d.type) {
      if (d.read_only) {
        add_parse_error(err::VAR_READ_ONLY, dotted(target));
        return pl_no_type();
      }
      if (!m->next) return d;
      head = d;
      rest = m->next;
    }
  }
  // An index comes as a part of its own in the chain, so arguments on the head itself are refused.
  if (!head.type || target->args) {
    add_parse_error(err::VAR_UNDEFINED, dotted(target));
    return pl_no_type();
  }
  // The head is loaded once; each part but the last then replaces the container with the inner
  // one. For r.list(3).name, with list a nested table, the code loads r, fetches list, evaluates 3
  // and fetches that element. The result is kind TYPE_RECORD with the field number of name, and
  // the caller emits the value and the store.
  emit_instr(c, OPC_LOAD_OBJ, PlOpVar{.var = head.addr});
  TType* t = head.type;
  int32_t typmod = head.typmod;
  for (Ident* part = rest; part; part = part->next) {
    bool last = !part->next;
    int id = id_of(t);
    if (is_collection(id)) {
      auto* coll = static_cast<PlCollType*>(t);
      // An array type without a positive limit cannot be indexed.
      if (id == TYPE_VARRAY && coll->limit <= 0) {
        add_parse_error(err::VAR_NOT_ARRAY, dotted(target));
        return pl_no_type();
      }
      // Index tables use their declared key type; the other collections are indexed by a 4-byte
      // integer.
      TType* key = id == TYPE_INDEX_TABLE ? sys_type_by_id(coll->key_type_id) : SysTypeI4;
      // The index code is emitted before the code that fetches or stores the element, because both
      // take the index from there.
      if (!compile_index(c, part, key)) return pl_no_type();
      t = coll->elem;
      typmod = coll->elem_typmod;
      if (last) {
        *kind = id;
        // No addr is set for an element: its store finds the container and index through the code
        // emitted so far.
        return pl_type_of(t, typmod);
      }
      if (id == TYPE_NESTED_TABLE) emit_op(c, OPC_GET_TAB_UDT_MEMBER);
      else if (id == TYPE_VARRAY) emit_op(c, OPC_GET_VARRAY_UDT_MEMBER);
      else if (is_composite_elem(t))
        emit_instr(c, OPC_GET_ITAB_OBJ_MEMBER, PlOpNFields{.nfields = static_cast<PlRecordType*>(t)->nfields});
      else emit_op(c, OPC_GET_ITAB_UDT_MEMBER);
      continue;
    }
    if (id == TYPE_RECORD) {
      if (part->kind != IDENT_NAME || !part->name || part->args) {
        add_parse_error(err::PL_BAD_EXPR);
        return pl_no_type();
      }
      auto* rec = static_cast<PlRecordType*>(t);
      int32_t f = get_rec_field_no(rec, part->name);
      // get_rec_field_no gives a negative number for an unknown name, which must not be used as an
      // index into fields.
      if (f < 0) {
        add_parse_error(err::RECTYPE_NO_FIELD, name_of(t), part->name);
        return pl_no_type();
      }
      t = rec->fields[f].type;
      typmod = rec->fields[f].typmod;
      if (last) {
        *kind = TYPE_RECORD;
        PlDType d = pl_type_of(t, typmod);
        // For a field, addr is the field's number within its record and no longer a slot.
        d.addr = f;
        return d;
      }
      // Fetching an inner record needs its field count in the instruction; a field of another type
      // needs only its number.
      if (t && t->type_id == TYPE_RECORD)
        emit_instr(c, OPC_GET_OBJ_OBJ_MEMBER2, PlOpObjMember2{.field = f, .nfields = static_cast<PlRecordType*>(t)->nfields});
      else emit_instr(c, OPC_GET_OBJ_OBJ_MEMBER1, PlOpField{.field = f});
      continue;
    }
    // Parts remain, but the value reached so far is neither a collection nor a record.
    add_parse_error(err::EXPR_ERR, dotted(target));
    return pl_no_type();
  }
  // Reached only with an empty chain, which the returns above rule out; each last part returns
  // from inside the loop.
  return pl_no_type();
}

void compile_varassign(Compiler* c, VarAssign* a) {
  auto* target = reinterpret_cast<Ident*>(a->target);
  if (!target || a->target->tag != T_Ident) {
    add_parse_error(err::EXPR_ERR, text_of(a->target));
    return;
  }
  // Targets of kind 3 are global variables. They have a number instead of a slot, and 0 means that
  // the name is unknown.
  if (target->kind == 3) {
    TType* type = nullptr;
    int32_t number = get_gvar_dtype(target->name, &type);
    if (!number) {
      add_parse_error(err::EXPR_ERR, text_of(a->target));
      return;
    }
    if (compile_value_as(c, a->value, pl_type_of(type, -1), err::ASSIGN_TYPE, nullptr))
      emit_instr(c, OPC_STO_GVAR, PlOpGlobal{.global = number});
    return;
  }
  int32_t kind = PL_STO_VAR;
  // The target comes first because it may emit the load of a container and its index, which the
  // store expects beneath the value.
  PlDType d = compile_lvar(c, target, &kind);
  if (!d.type) {
    // This general error is queued after the specific one from compile_lvar, so a bad target
    // leaves both.
    add_parse_error(err::EXPR_ERR, text_of(a->target));
    return;
  }
  // The declared typmod goes along, so a NUMERIC literal is already compiled at the target's
  // scale. literal_fits relies on that.
  if (!compile_value_as(c, a->value, pl_type_of(d.type, d.typmod), err::ASSIGN_TYPE, nullptr)) return;
  // Parameters have to leave here, since make_sto_var emits no store for their kind.
  if (kind == PL_STO_PARAM) {
    emit_instr(c, OPC_SET_PARAM, PlOpSetParam{.param = d.addr, .type_id = id_of(d.type)});
    return;
  }
  // For a CHAR field of length 5, assigning 'abc' stores directly, while assigning a variable adds
  // a conversion to length 5 before the store.
  make_sto_target(c, d, kind, literal_fits(a->value, d));
}
