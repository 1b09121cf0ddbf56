// Routine calls: actual parameters probed, bound to the formals by position
// or by name (defaults for the formals left out), each passed by value in
// its formal's type or, for an output formal, by reference; built-in
// methods through SYS_CALL and routines of the unit through LCALL.
#include <cstring>

#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "parser/ident_names.h"
#include "parser/node.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_types.h"
#include "parser/obj_kinds.h"
#include "pl/pl_routines.h"
#include "pl/procedure.h"
#include "query/qv_node_tostr.h"
#include "query/qv_parse_func.h"
#include "query/stmt_param.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "types/ttype.h"

namespace {

// The right a dependency on a routine records.
constexpr int32_t AUTH_EXECUTE_DEPEND = 4;

bool is_named(const Node* n) { return n && n->tag == T_NamedArg; }
NamedArg* as_named(Node* n) { return reinterpret_cast<NamedArg*>(n); }

// An actual passed by value in the formal's type.
bool by_value(Compiler* c, const char* routine, const ProcParam* f, Node* actual) {
  PlDType target = pl_type_of(f->type, f->typmod);
  if (actual && actual->tag == T_ConstNode) {
    int before = length(curr_thd()->parse_errors);
    compile_const_as(c, actual, target);
    return length(curr_thd()->parse_errors) == before;
  }
  PlDType d = compile_expr(c, actual);
  if (d.type && compile_type_convert(c, d, target)) {
    // The formal's precision and scale apply as they do to a call from
    // SQL or a client's EXECUTE: the routine sees the same value.
    int t = target.type->type_id;
    if (t == TYPE_NUMERIC && target.typmod >= 0 && (target.typmod & 0xFFFF) != 0xFFFF && target.typmod != d.typmod)
      emit_instr(c, OPC_TYPE_CONVERT,
                 PlOpTypeConvert{.from_type = t, .from_typmod = -1, .to_type = t, .to_typmod = target.typmod});
    return true;
  }
  add_parse_error(err::CALL_ARG_DEF_TYPE, routine);
  return false;
}

// A request parameter given to an output formal: passed by reference.
bool request_param_ref(Compiler* c, const ProcParam* f, Ident* id) {
  if (id->next) {
    add_parse_error(err::CALL_PARAM_EXPR, text_of(reinterpret_cast<Node*>(id)));
    return false;
  }
  Thd* thd = curr_thd();
  int32_t at = -1;
  if (id->name) {
    for (int32_t i = 0; i < thd->param_num && at < 0; ++i)
      if (thd->params[i].name && pl_name_eq(thd->params[i].name, id->name)) at = i;
    if (at < 0) {
      add_parse_error(err::CALL_PARAM_NOT_GIVEN, id->name);
      return false;
    }
  } else {
    if (id->param_no < 1 || id->param_no > thd->param_num) {
      add_parse_error(err::CALL_PARAM_NO_NOT_GIVEN, id->param_no);
      return false;
    }
    at = id->param_no - 1;
  }
  int32_t type_id = thd->params[at].type_id;
  if (type_id >= 1 && f->type && type_id != f->type->type_id) {
    add_parse_error(err::OUT_PARAM_TYPE, type_id);
    return false;
  }
  emit_instr(c, OPC_PARA_REF, PlOpParam{.param = at});
  return true;
}

// A scalar variable given to an output formal goes as a reference to a
// copy in a frame slot of the caller; after the call the copy is stored into
// the variable, cut, rescaled or refused as an assignment to it is. A call
// that fails, in the routine or in that store, leaves the variable as it was.
struct PlOutFit {
  int32_t addr;
  TType* type;
  int32_t typmod;
  int32_t copy;  // the frame slot
};

bool copied_out(const PlDType& d) {
  int32_t t = d.type ? d.type->type_id : 0;
  return (t >= TYPE_BOOL && t <= TYPE_BIGINT) || (t >= TYPE_FLOAT && t <= TYPE_TIME) || t == TYPE_DATETIME ||
         (t >= 15 && t <= 27) || t == 29 || t == TYPE_NUMERIC || t == TYPE_CHAR || t == TYPE_BINARY;
}

// A slot of the current routine for an output copy; the slots a finished
// call held serve the next calls.
int32_t take_out_copy(Compiler* c) {
  PlRoutine* r = current_routine(c);
  int32_t slot = -1;
  if (r->out_copies_busy < length(r->out_copies)) {
    slot = static_cast<int32_t>(reinterpret_cast<intptr_t>(nth(r->out_copies_busy, r->out_copies)));
  } else {
    slot = take_frame_slot(c);
    r->out_copies = mc_lappend(curr_mem(), r->out_copies, reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
  }
  ++r->out_copies_busy;
  return slot;
}

bool compile_rparam(Compiler* c, const char* routine, const ProcParam* f, Node* actual, List** fits) {
  if ((f->mode & 2) && actual && actual->tag == T_Ident) {
    auto* id = reinterpret_cast<Ident*>(actual);
    if (id->kind == IDENT_HOST) {
      PlDType p = id->name ? get_fparam_dtype(c, id->name) : pl_no_type();
      if (!p.type) return request_param_ref(c, f, id);
      // A parameter of the calling routine goes by value.
      PlDType d = compile_expr(c, actual);
      if (d.type && compile_type_convert(c, d, pl_type_of(f->type, f->typmod))) return true;
      add_parse_error(err::CALL_PARAM_NOT_GIVEN, id->name);
      return false;
    }
    // A variable by name, or a TSQL @variable.
    PlDType v = id->kind == IDENT_NAME || id->kind == IDENT_LOCAL ? get_var_dtype(c, id->name) : pl_no_type();
    if (v.type && !v.read_only) {
      int32_t kind = PL_STO_VAR;
      PlDType target = compile_lvar(c, id, &kind);
      if (!target.type) return false;
      // A stored type's descriptor is a copy per look-up: the same type
      // compares by its parts.
      if (!is_same_type(target.type, f->type) && !same_composite(target.type, f->type)) {
        add_parse_error(err::CALL_ARG_DEF_TYPE, routine);
        return false;
      }
      if (kind == PL_STO_VAR && copied_out(target) && current_routine(c)) {
        int32_t copy = take_out_copy(c);
        emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = target.addr});
        make_sto_var(c, copy, target.type, -1, PL_STO_VAR);
        make_lvar_addr(c, copy, PL_STO_VAR);
        auto* k = static_cast<PlOutFit*>(mc_alloc0(curr_mem(), sizeof(PlOutFit)));
        *k = PlOutFit{target.addr, target.type, target.typmod, copy};
        *fits = mc_lappend(curr_mem(), *fits, k);
        return true;
      }
      make_lvar_addr(c, target.addr, kind);
      return true;
    }
  }
  return by_value(c, routine, f, actual);
}

bool compile_default(Compiler* c, const char* routine, const ProcParam* f, List** fits) {
  if (!f->dflt) {
    add_parse_error(err::ARG_NO_VALUE, routine, f->name ? f->name : "");
    return false;
  }
  return compile_rparam(c, routine, f, f->dflt, fits);
}

}  // namespace

List* precompile_rparams(Compiler* c, List* args) {
  if (!args) return nullptr;
  MemCtx* mem = curr_mem();
  bool named = is_named(static_cast<Node*>(lfirst(args))) && as_named(static_cast<Node*>(lfirst(args)))->name;
  List* out = nullptr;
  for (List* cell = args; cell; cell = lnext(cell)) {
    auto* n = static_cast<Node*>(lfirst(cell));
    bool this_named = is_named(n) && as_named(n)->name;
    if (this_named != named) {
      add_parse_error(err::ARG_BIND_MIXED, "");
      return nullptr;
    }
    if (named) {
      NamedArg* a = as_named(n);
      if (!a->arg_type) {
        PlDType d = get_expr_dtype(c, a->value);
        if (!d.type) {
          add_parse_error(err::ARG_COMPILE, a->name);
          return nullptr;
        }
        a->arg_type = d.type;
        a->arg_typmod = d.typmod;
      }
      out = mc_lappend(mem, out, a);
      continue;
    }
    Node* value = is_named(n) ? as_named(n)->value : n;
    PlDType d = get_expr_dtype(c, value);
    if (!d.type) {
      // Compiled for real so that its errors are queued.
      compile_expr(c, value);
      return nullptr;
    }
    auto* w = make_node<NamedArg>(T_NamedArg);
    w->h.loc = reinterpret_cast<RawNode*>(n)->loc;
    w->value = value;
    w->arg_type = d.type;
    w->arg_typmod = d.typmod;
    out = mc_lappend(mem, out, w);
  }
  return out;
}

List* arg_types(List* actuals) {
  List* types = nullptr;
  for (List* cell = actuals; cell; cell = lnext(cell))
    types = mc_lappend(curr_mem(), types, as_named(static_cast<Node*>(lfirst(cell)))->arg_type);
  return types;
}

bool compile_rparams(Compiler* c, const char* routine, List* formals, List* actuals) {
  // Named actuals follow the formals' order: one that names a formal
  // already passed is not found, whatever defaults lie between.
  List* at = formals;
  for (List* cell = actuals; cell; cell = lnext(cell)) {
    auto* n = static_cast<Node*>(lfirst(cell));
    if (!is_named(n) || !as_named(n)->name) {
      if (at) at = lnext(at);
      continue;
    }
    while (at && !pl_name_eq(static_cast<ProcParam*>(lfirst(at))->name, as_named(n)->name)) at = lnext(at);
    if (!at) {
      add_parse_error(err::PARAM_UNDEFINED, as_named(n)->name);
      return false;
    }
    at = lnext(at);
  }
  List* f = formals;
  List* fits = nullptr;
  c->out_fits = nullptr;
  for (List* cell = actuals; cell; cell = lnext(cell)) {
    auto* n = static_cast<Node*>(lfirst(cell));
    if (!f) {
      add_parse_error(err::ARG_COUNT, routine);
      return false;
    }
    if (is_named(n) && as_named(n)->name) {
      NamedArg* a = as_named(n);
      List* k = f;
      while (k && !pl_name_eq(static_cast<ProcParam*>(lfirst(k))->name, a->name)) k = lnext(k);
      if (!k) {
        add_parse_error(err::PARAM_UNDEFINED, a->name);
        return false;
      }
      for (; f != k; f = lnext(f))
        if (!compile_default(c, routine, static_cast<ProcParam*>(lfirst(f)), &fits)) return false;
      if (!compile_rparam(c, routine, static_cast<ProcParam*>(lfirst(f)), a->value, &fits)) return false;
    } else {
      Node* value = is_named(n) ? as_named(n)->value : n;
      if (!compile_rparam(c, routine, static_cast<ProcParam*>(lfirst(f)), value, &fits)) return false;
    }
    f = lnext(f);
  }
  for (; f; f = lnext(f))
    if (!compile_default(c, routine, static_cast<ProcParam*>(lfirst(f)), &fits)) return false;
  // Set only now: a call inside an actual emits its own after its CALL.
  c->out_fits = fits;
  return true;
}

void emit_out_fits(Compiler* c) {
  PlRoutine* r = current_routine(c);
  for (List* cell = c->out_fits; cell; cell = lnext(cell)) {
    auto* k = static_cast<PlOutFit*>(lfirst(cell));
    emit_instr(c, OPC_LOAD_VAR, PlOpVar{.var = k->copy});
    make_sto_var(c, k->addr, k->type, k->typmod, PL_STO_VAR);
    if (r && r->out_copies_busy > 0) --r->out_copies_busy;
  }
  c->out_fits = nullptr;
}

PlDType compile_bldin_func(Compiler* c, const Method* m, List* actuals) {
  const MethodArg* formal = m->args;
  int32_t i = 1;
  for (List* cell = actuals; cell; cell = lnext(cell), ++i) {
    auto* n = static_cast<Node*>(lfirst(cell));
    Node* value = is_named(n) ? as_named(n)->value : n;
    TType* to = formal ? get_type(formal->type_name) : nullptr;
    if (formal && !to) {
      add_parse_error(err::NTH_ARG, i);
      return pl_no_type();
    }
    PlDType d = compile_expr(c, value);
    if (!d.type) {
      add_parse_error(err::NTH_ARG, i);
      return pl_no_type();
    }
    if (to && !compile_type_convert(c, d, pl_type_of(to))) {
      add_parse_error(err::TYPE_CONVER, d.type->name ? d.type->name : "", to->name ? to->name : "");
      return pl_no_type();
    }
    if (formal) formal = formal->next;
  }
  TType* result = get_type(m->result_name);
  emit_instr(c, OPC_SYS_CALL, PlOpSysCall{.entry = PlWord64::of(reinterpret_cast<intptr_t>(m->fn)), .argc = m->argc, .result_type = result ? result->type_id : 0});
  return pl_type_of(result);
}

List* compile_func_args(PlRoutine* r) {
  List* out = nullptr;
  MemCtx* mem = curr_mem();
  for (List* cell = r->params; cell; cell = lnext(cell)) {
    auto* s = static_cast<PlSymbol*>(lfirst(cell));
    auto* p = static_cast<ProcParam*>(mc_alloc0(mem, sizeof(ProcParam)));
    auto* arg = reinterpret_cast<FuncArg*>(s->node);
    p->name = const_cast<char*>(s->name);
    p->type = s->type;
    p->typmod = s->typmod;
    p->dflt = arg ? arg->default_value : nullptr;
    p->mode = arg && arg->mode ? arg->mode : 1;
    out = mc_lappend(mem, out, p);
  }
  return out;
}

RoutineDesc* compiling_routine_desc(Compiler* c, const char* name) {
  if (!c || c->package || c->udt || !name) return nullptr;
  PlRoutine* r = nullptr;
  for (int32_t i = 0; i < c->scope_depth && !r; ++i) r = c->scope_routine[i];
  if (!r || !r->def || !r->def->name || !pl_name_eq(r->def->name, name)) return nullptr;
  auto* d = static_cast<RoutineDesc*>(mc_alloc0(curr_mem(), sizeof(RoutineDesc)));
  d->name = r->def->name;
  d->result = r->ret_type;
  d->result_typmod = r->ret_typmod;
  d->params = compile_func_args(r);
  ++c->unfinished_descs;
  return d;
}

PlDType compile_proc_call(Compiler* c, StoredProc* sp, List* actuals) {
  add_depend_item(c, sp->schema_id, sp->owner_id, sp->obj_id, OBJ_PROCEDURE, AUTH_EXECUTE_DEPEND);
  if (!sp->valid) {
    add_parse_error(err::PROC_INVALID, sp->name ? sp->name : "");
    return pl_no_type();
  }
  if (!compile_rparams(c, sp->name, sp->desc.params, actuals)) return pl_no_type();
  Procedure* p = sp->proc;
  emit_instr(c, p->package ? OPC_PACK_CALL : OPC_CALL, PlOpCall{PlWord64::of(reinterpret_cast<intptr_t>(p))});
  emit_out_fits(c);
  if (p->ret_type) return pl_type_of(p->ret_type);
  // A second-dialect procedure returns its status.
  return p->language == PL_LANG_TSQL ? pl_type_of(SysTypeI4) : pl_no_type();
}
