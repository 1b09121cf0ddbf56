// Packages: the package head's pre-pass and compile, the body compile
// with its "$INIT" unit, package variable numbering and the matching of
// body definitions to the package head's headings (overloads by
// parameter types; the rest are private routines).
#include "pl/compile/pl_package.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_db.h"
#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "parser/node_copy.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "pl/compile/pl_types.h"
#include "pl/debug/pl_listing.h"
#include "query/qv_parse_func.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "text/charset.h"

namespace {

constexpr int32_t PACK_WORK_BYTES = 32768;
constexpr int32_t SYS_PACK_BIT = 1 << 30;
constexpr int32_t TOLERATE_BIT = 2;

MemCtx* new_ctx(MemCtx* parent) { return &create_link_mem(parent, false)->head; }

void free_ctx(MemCtx* m) {
  if (!m) return;
  m->clear(m);
  mc_free(m);
}

// The package's database, schema and owner current while it compiles; the
// thread's own put back on every way out.
class PackContext {
 public:
  PackContext(const PLPackage* p, Compiler* c) : thd_(curr_thd()) {
    db_ = thd_->db_id;
    schema_ = thd_->schema_id;
    user_ = thd_->user_id;
    cset_ = thd_->cset;
    mode_ = thd_->compile_mode;
    compiler_ = thd_->compiler;
    params_ = thd_->params;
    param_num_ = thd_->param_num;
    if (p->db_id != db_) {
      DBInfo info{};
      thd_->cset = get_db_info(p->db_id, info) && info.charset ? info.charset : qv_charset_utf8_general_ci;
    }
    thd_->db_id = p->db_id;
    thd_->schema_id = p->schema_id;
    thd_->user_id = p->owner_id;
    thd_->compile_mode = 1;
    if (c) {
      thd_->compiler = c;
      thd_->params = nullptr;
      thd_->param_num = 0;
    }
  }
  ~PackContext() {
    thd_->db_id = db_;
    thd_->schema_id = schema_;
    thd_->user_id = user_;
    thd_->cset = cset_;
    thd_->compile_mode = mode_;
    thd_->compiler = compiler_;
    thd_->params = params_;
    thd_->param_num = param_num_;
  }
  PackContext(const PackContext&) = delete;
  PackContext& operator=(const PackContext&) = delete;

 private:
  Thd* thd_;
  int32_t db_, schema_, user_;
  CharSet* cset_;
  int32_t mode_;
  void* compiler_;
  StmtParam* params_;
  int32_t param_num_;
};

// The next package variable number; 1074 raised past the limit.
int32_t number_var(PLPackage* p) {
  if (p->var_count >= PL_PACK_VAR_MAX) qv_raise(ERR_ERROR, err::PACK_VAR_MAX);
  return pack_var_number(p, p->var_count++);
}

PlSymbol* pack_symbol(MemCtx* mem, Node* node, const char* name, TType* type, int32_t typmod, int32_t number) {
  auto* s = static_cast<PlSymbol*>(mc_alloc0(mem, sizeof(PlSymbol)));
  s->node = node;
  s->name = name;
  s->kind = SYM_PACK_VAR;
  s->has_type = type != nullptr;
  s->type = type;
  s->typmod = typmod;
  s->addr = number;
  if (node && node->tag == T_VarDef) {
    auto* v = reinterpret_cast<VarDef*>(node);
    s->read_only = static_cast<uint8_t>(v->is_constant != 0);
    s->not_null = static_cast<uint8_t>(v->not_null != 0);
    v->spare = number;
  }
  return s;
}

TType* resolved(Compiler* c, Node* type_name, int32_t* typmod) {
  *typmod = -1;
  if (!type_name || type_name->tag != T_Typenam) return nullptr;
  PlDType d = compile_typenam(c, reinterpret_cast<Typenam*>(type_name));
  *typmod = d.typmod;
  return d.type;
}

bool same_signature(const char* name, List* args, const char* other_name, List* other_types) {
  if (!pl_name_eq(name, other_name) || length(args) != length(other_types)) return false;
  List* t = other_types;
  for (List* a = args; a; a = lnext(a), t = lnext(t)) {
    auto* fa = static_cast<FuncArg*>(lfirst(a));
    TType* mine = fa->type_name ? fa->type_name->resolved : nullptr;
    if (!is_same_type(mine, static_cast<TType*>(lfirst(t)))) return false;
  }
  return true;
}

List* resolved_types(List* args) {
  List* out = nullptr;
  for (List* a = args; a; a = lnext(a)) {
    auto* fa = static_cast<FuncArg*>(lfirst(a));
    out = lappend(out, fa->type_name ? fa->type_name->resolved : nullptr);
  }
  return out;
}

// A routine record in its own context under `parent`.
PackRoutine* new_routine(PLPackage* p, MemCtx* parent, const char* name, List* args, Node* ret, int32_t authid) {
  MemCtx* mem = new_ctx(parent);
  auto* r = static_cast<PackRoutine*>(mc_alloc0(mem, sizeof(PackRoutine)));
  r->mem = mem;
  Procedure& proc = r->proc;
  proc.obj_id = p->obj_id;
  proc.db_id = p->db_id;
  proc.schema_id = p->schema_id;
  proc.owner_id = p->owner_id;
  proc.name = mc_strdup(mem, name_or_empty(name));
  proc.obj_kind = PL_PACK_OBJ_KIND;
  proc.valid = 1;
  proc.language = PL_LANG_PLSQL;
  proc.package = p;
  proc.rights = authid == 2 ? PL_RIGHTS_INVOKER : (authid == 1 ? PL_RIGHTS_DEFINER : p->rights);
  if (ret && ret->tag == T_Typenam) {
    auto* t = reinterpret_cast<Typenam*>(ret);
    proc.ret_type = clone_pl_type(mem, t->resolved);
    proc.ret_typmod = t->typmod;
  }
  r->args = clone_list(mem, args);
  proc.param_num = length(args);
  if (proc.param_num) {
    proc.params = static_cast<PlParam*>(mc_alloc0(mem, sizeof(PlParam) * static_cast<uint64_t>(proc.param_num)));
    int i = 0;
    for (List* a = args; a; a = lnext(a), ++i) {
      auto* fa = static_cast<FuncArg*>(lfirst(a));
      proc.params[i].name = mc_strdup(mem, name_or_empty(fa->name));
      proc.params[i].mode = fa->mode ? fa->mode : 1;
      proc.params[i].typmod = fa->type_name ? fa->type_name->typmod : -1;
      proc.params[i].type = fa->type_name ? clone_pl_type(mem, fa->type_name->resolved) : nullptr;
    }
  }
  return r;
}

void free_routine(PackRoutine* r) { free_ctx(r->mem); }

// Drops what the last body compile made: "$INIT", the private routines,
// the package head routines' code, and the code memory's contents.
void clear_body(PLPackage* p) {
  if (p->init) {
    free_routine(p->init);
    p->init = nullptr;
  }
  List* kept = nullptr;
  for (List* cell = p->routines; cell; cell = lnext(cell)) {
    auto* r = static_cast<PackRoutine*>(lfirst(cell));
    r->proc.plans = nullptr;
    if (r->is_private) {
      free_routine(r);
      continue;
    }
    r->compiled = 0;
    r->proc.code = nullptr;
    r->proc.code_len = 0;
    r->proc.consts = nullptr;
    r->proc.const_len = 0;
    r->proc.pos = nullptr;
    r->proc.pos_num = 0;
    r->proc.vars = nullptr;
    r->proc.var_num = 0;
    kept = mc_lappend(p->pack_mem, kept, r);
  }
  // The old cells go, so that recompiling does not grow the package.
  for (List* cell = p->routines; cell;) {
    List* next = lnext(cell);
    mc_free(cell);
    cell = next;
  }
  p->routines = kept;
  p->code = nullptr;
  p->code_len = 0;
  p->consts = nullptr;
  p->const_len = 0;
  p->access = nullptr;
  p->code_mem->reset(p->code_mem);
}

// A copy of `n` items of `from` in `mem` with `spare` zero bytes after them.
template <class T>
T* copy_out(MemCtx* mem, const T* from, int32_t n, int32_t spare) {
  auto bytes = static_cast<uint64_t>(n > 0 ? n : 0) * sizeof(T);
  auto* to = static_cast<char*>(mc_alloc0(mem, bytes + static_cast<uint64_t>(spare)));
  if (bytes) memcpy(to, from, bytes);
  return reinterpret_cast<T*>(to);
}

// The routine's part of the position and variable tables.
void keep_tables(PackRoutine* r, const Compiler& c, MemCtx* mem) {
  r->proc.pos_num = c.pos_len;
  r->proc.pos = c.pos_len ? copy_out(mem, c.pos, c.pos_len, 0) : nullptr;
  sort_code_positions(r->proc.pos, r->proc.pos_num);
  r->proc.var_num = c.var_len;
  r->proc.vars = c.var_len ? copy_out(mem, c.vars, c.var_len, 0) : nullptr;
  for (int32_t i = 0; i < r->proc.var_num; ++i)
    r->proc.vars[i].name = r->proc.vars[i].name ? mc_strdup(mem, r->proc.vars[i].name) : nullptr;
}

// Code, constants and access list into the package; the routines compiled
// point at them.
void install_code(PLPackage* p, const Compiler& c) {
  p->code = copy_out(p->code_mem, c.code, c.code_len, 8);
  p->code_len = c.code_len;
  p->consts = copy_out(p->code_mem, c.consts, c.const_len, 8);
  p->const_len = c.const_len;
  p->access = c.access;
  auto share = [&](PackRoutine* r) {
    r->proc.code = p->code;
    r->proc.code_len = p->code_len;
    r->proc.consts = p->consts;
    r->proc.const_len = p->const_len;
    r->proc.access = p->access;
  };
  if (p->init) share(p->init);
  for (List* cell = p->routines; cell; cell = lnext(cell)) {
    auto* r = static_cast<PackRoutine*>(lfirst(cell));
    if (r->compiled) share(r);
  }
#ifdef QV_CHECKED
  // As make_procedure: every compiled member's operands read back and hold.
  auto check = [](const Procedure* unit) {
    if (std::string fault = check_listed_code(unit); !fault.empty())
      qv_assert_fail((fault + disassemble_proc(unit)).c_str(), __FILE__, __LINE__);
  };
  if (p->init) check(&p->init->proc);
  for (List* cell = p->routines; cell; cell = lnext(cell))
    if (auto* r = static_cast<PackRoutine*>(lfirst(cell)); r->compiled) check(&r->proc);
#endif
}

// A routine scope named "$INIT" over `stmts` and `handlers`.
ProcDef* init_def(List* stmts, List* handlers) {
  auto* d = make_node<ProcDef>(T_ProcDef);
  d->name = const_cast<char*>("$INIT");
  d->body = stmts;
  d->handlers = handlers;
  return d;
}

PackRoutine* new_init(PLPackage* p) {
  PackRoutine* r = new_routine(p, p->pack_mem, "$INIT", nullptr, nullptr, 0);
  r->proc.rights = p->rights;
  r->proc.entry = 0;
  r->compiled = 1;
  return r;
}

void compile_pack_vardef(Compiler* c, PlSymbol* s) {
  auto* v = reinterpret_cast<VarDef*>(s->node);
  set_compile_pos(v);
  if (!s->has_type) add_parse_error(1012, name_or_empty(v->name));
  else compile_var_init(c, v, s->addr, s->type, s->typmod);
  clear_compile_pos();
}

// "$INIT" at the current end of the code: its variables' initial objects
// and values, then `stmts`; its exception section after the normal exit.
void compile_init_unit(Compiler* c, List* vars, List* stmts, List* handlers) {
  int32_t depth = c->scope_depth;
  ProcDef* def = init_def(stmts, handlers);
  PlRoutine* r = open_routine(c, def);
  if (r) {
    for (List* cell = vars; cell; cell = lnext(cell)) {
      auto* s = static_cast<PlSymbol*>(lfirst(cell));
      if (s->node && s->node->tag == T_VarDef) compile_pack_vardef(c, s);
    }
    compile_stmt_list(c, stmts);
    patch_word(c, pl_operand_ip(r->adj_sp_ip, &PlOpAdjSp::locals), r->slot_counter - r->nparams);
    emit_instr(c, OPC_RET_NULL, PlOpRet{.frames = c->frame_depth + 1});
    if (handlers) {
      patch_word(c, r->header_ip + static_cast<int32_t>(offsetof(PlUnitHeader, extab) / 4), c->code_len);
      compile_exception(c, handlers);
      emit_instr(c, OPC_RET_NULL, PlOpRet{.frames = c->frame_depth + 1});
    }
    patch_word(c, pl_operand_ip(r->adj_sp_ip, &PlOpAdjSp::locals), r->slot_counter - r->nparams);
    reg_local_var_info(c, r->header_ip, c->scope_vars[c->scope_depth - 1]);
    reg_proc_para_info(c, r->header_ip, r);
  }
  while (c->scope_depth > depth) close_scope(c);
}

// Whether a package head without a body still needs "$INIT": any variable
// has a default or an initial object to make.
bool has_var_defs(List* vars) {
  for (List* cell = vars; cell; cell = lnext(cell)) {
    auto* s = static_cast<PlSymbol*>(lfirst(cell));
    if (s->node && s->node->tag == T_VarDef) return true;
  }
  return false;
}

void prepare_work_areas(Compiler* c, MemCtx* mem, const char* text) {
  init_unit(c, mem, text);
  mc_free(c->code);
  mc_free(c->consts);
  c->code = static_cast<int32_t*>(mc_alloc0(curr_mem(), PACK_WORK_BYTES));
  c->code_cap = PACK_WORK_BYTES;
  c->consts = static_cast<char*>(mc_alloc0(curr_mem(), PACK_WORK_BYTES));
  c->const_cap = PACK_WORK_BYTES;
}

// The body's routine definition matched to a package head heading (same
// name, parameter count and types), else a new private routine.
PackRoutine* register_routine(PLPackage* p, ProcDef* def, int32_t* private_index) {
  List* types = resolved_types(def->args);
  for (List* cell = p->routines; cell; cell = lnext(cell)) {
    auto* r = static_cast<PackRoutine*>(lfirst(cell));
    if (r->is_private || r->compiled || !pl_name_eq(r->proc.name, def->name) || length(types) != r->proc.param_num)
      continue;
    bool same = true;
    int32_t i = 0;
    for (List* t = types; t && same; t = lnext(t), ++i)
      same = is_same_type(r->proc.params[i].type, static_cast<TType*>(lfirst(t))) ||
             same_composite(r->proc.params[i].type, static_cast<TType*>(lfirst(t)));
    if (same) return r;
  }
  PackRoutine* r = new_routine(p, p->code_mem, def->name, def->args, def->ret_type, def->authid);
  r->is_private = 1;
  r->index = (*private_index)++;
  p->routines = mc_lappend(p->pack_mem, p->routines, r);
  return r;
}

}  // namespace

PackRoutine* choose_pack_overload(const PLPackage* p, const char* name, int32_t argc, const TType* const* arg_types,
                                  const char* const* arg_names, bool public_only, int32_t* candidates) {
  if (candidates) *candidates = 0;
  if (!p || !name) return nullptr;
  // Each actual scores by arg_fit, as the built-in functions' overloads do:
  // its own type best, then the closest implicit conversion (a number
  // prefers a numeric parameter to a text one); one it does not take at
  // all rules the routine out. The first of the highest sum wins.
  PackRoutine* best = nullptr;
  int32_t best_score = -1;
  for (List* cell = p->routines; cell; cell = lnext(cell)) {
    auto* r = static_cast<PackRoutine*>(lfirst(cell));
    if ((public_only && r->is_private) || !pl_name_eq(r->proc.name, name) || argc > r->proc.param_num) continue;
    if (candidates) ++*candidates;
    std::vector<bool> given(static_cast<size_t>(r->proc.param_num), false);
    int32_t score = 0;
    for (int32_t i = 0; i < argc && score >= 0; ++i) {
      // A named actual goes to the formal of its name, any other by place.
      const char* named = arg_names ? arg_names[i] : nullptr;
      int32_t k = i;
      if (named)
        for (k = 0; k < r->proc.param_num && !pl_name_eq(r->proc.params[k].name, named); ++k) {
        }
      if (k >= r->proc.param_num) {
        score = -1;
        break;
      }
      given[static_cast<size_t>(k)] = true;
      const TType* from = arg_types ? arg_types[i] : nullptr;
      if (!from) continue;  // not known: every formal takes it alike
      int32_t fit = arg_fit(from, r->proc.params[k].type);
      score = fit > 0 ? score + fit : -1;
    }
    // The formals left out must have defaults.
    int32_t k = 0;
    for (List* a = r->args; a && score >= 0; a = lnext(a), ++k)
      if (k < r->proc.param_num && !given[static_cast<size_t>(k)] && !static_cast<FuncArg*>(lfirst(a))->default_value)
        score = -1;
    if (score > best_score) {
      best = r;
      best_score = score;
    }
  }
  return best;
}

PackRoutine* first_pack_routine(const PLPackage* p, const char* name, int32_t argc, bool public_only) {
  for (List* cell = p ? p->routines : nullptr; cell && name; cell = lnext(cell)) {
    auto* r = static_cast<PackRoutine*>(lfirst(cell));
    if ((!public_only || !r->is_private) && pl_name_eq(r->proc.name, name) && argc <= r->proc.param_num) return r;
  }
  return nullptr;
}

std::string call_shown(const char* name, int32_t argc, const TType* const* arg_types) {
  std::string s = std::string(name) + "(";
  for (int32_t i = 0; i < argc; ++i) {
    const TType* t = arg_types ? arg_types[i] : nullptr;
    if (i) s += ",";
    s += t && t->name ? t->name : "?";
  }
  return s + ")";
}

namespace {

// The probed actuals' types and names (null for a positional one).
struct ActualTypes {
  std::vector<const TType*> types;
  std::vector<const char*> names;
  bool named = false;
};

ActualTypes actual_types(List* actuals) {
  ActualTypes t;
  for (List* a = actuals; a; a = lnext(a)) {
    auto* n = static_cast<NamedArg*>(lfirst(a));
    t.types.push_back(n->arg_type);
    t.names.push_back(n->name);
    t.named |= n->name != nullptr;
  }
  return t;
}

}  // namespace

PackRoutine* choose_pack_overload(const PLPackage* p, const char* name, List* actuals, bool public_only,
                                  int32_t* candidates) {
  ActualTypes t = actual_types(actuals);
  return choose_pack_overload(p, name, static_cast<int32_t>(t.types.size()), t.types.data(),
                              t.named ? t.names.data() : nullptr, public_only, candidates);
}

std::string call_shown(const char* name, List* actuals) {
  ActualTypes t = actual_types(actuals);
  return call_shown(name, static_cast<int32_t>(t.types.size()), t.types.data());
}

PlDType compile_pack_call(Compiler* c, const char* name, List* actuals, bool* found) {
  *found = false;
  int32_t candidates = 0;
  PackRoutine* r = choose_pack_overload(c->package, name, actuals, false, &candidates);
  // A routine that is not overloaded takes the call and its binding reports
  // an actual it cannot take; among overloads none is picked blindly.
  if (!r && candidates == 1) r = first_pack_routine(c->package, name, length(actuals), false);
  if (!r && candidates > 1) {
    *found = true;
    add_parse_error(err::PKG_NO_MEMBER, c->package->name, call_shown(name, actuals).c_str());
    return pl_no_type();
  }
  if (!r) return pl_no_type();
  *found = true;
  return compile_pack_routine_call(c, r, actuals);
}

PlDType compile_pack_routine_call(Compiler* c, PackRoutine* r, List* actuals) {
  {
    List* formals = nullptr;
    int32_t i = 0;
    for (List* a = r->args; a; a = lnext(a), ++i) {
      auto* fa = static_cast<FuncArg*>(lfirst(a));
      auto* f = static_cast<ProcParam*>(mc_alloc0(curr_mem(), sizeof(ProcParam)));
      f->name = fa->name;
      f->type = r->proc.params[i].type;
      f->typmod = r->proc.params[i].typmod;
      f->dflt = fa->default_value;
      f->mode = r->proc.params[i].mode;
      formals = mc_lappend(curr_mem(), formals, f);
    }
    if (!compile_rparams(c, r->proc.name, formals, actuals)) return pl_no_type();
    emit_instr(c, OPC_PACK_CALL, PlOpCall{PlWord64::of(reinterpret_cast<intptr_t>(r))});
    emit_out_fits(c);
    return r->proc.ret_type ? pl_type_of(r->proc.ret_type, r->proc.ret_typmod) : pl_no_type();
  }
}

int32_t pack_var_number(const PLPackage* p, int32_t index) {
  int32_t n = index | (p->obj_id << 12);
  if (p->is_sys && p->db_id == 1) n |= SYS_PACK_BIT;
  return n;
}

PLPackage* new_package(MemCtx* parent, int32_t obj_id, int32_t db_id, int32_t schema_id, int32_t owner_id,
                       const char* name, bool is_sys) {
  MemCtx* pack = new_ctx(parent);
  auto* p = static_cast<PLPackage*>(mc_alloc0(pack, sizeof(PLPackage)));
  p->pack_mem = pack;
  p->code_mem = new_ctx(pack);
  p->obj_id = obj_id;
  p->db_id = db_id;
  p->schema_id = schema_id;
  p->owner_id = owner_id;
  p->name = mc_strdup(pack, name_or_empty(name));
  p->obj_kind = PL_PACK_OBJ_KIND;
  p->is_sys = is_sys;
  p->rights = PL_RIGHTS_DEFINER;
  return p;
}

void free_package(PLPackage* p) {
  if (!p) return;
  clear_body(p);
  for (List* cell = p->routines; cell; cell = lnext(cell)) free_routine(static_cast<PackRoutine*>(lfirst(cell)));
  free_ctx(p->code_mem);
  free_ctx(p->pack_mem);
}

void precompile_pack_spec(PackDecl* spec, PLPackage* p) {
  Compiler c;
  init_unit(&c, nullptr, nullptr);
  c.package = p;
  List *vars = nullptr, *routines = nullptr, *cursors = nullptr, *excepts = nullptr;
  for (List* cell = spec->specs; cell; cell = lnext(cell)) {
    auto* d = static_cast<Node*>(lfirst(cell));
    set_compile_pos(d);
    switch (d->tag) {
      case T_ProcDecl: {
        auto* decl = reinterpret_cast<ProcDecl*>(d);
        for (List* a = decl->args; a; a = lnext(a)) {
          auto* fa = static_cast<FuncArg*>(lfirst(a));
          int32_t typmod;
          if (fa->type_name) resolved(&c, reinterpret_cast<Node*>(fa->type_name), &typmod);
        }
        for (List* e = routines; e; e = lnext(e)) {
          auto* other = static_cast<ProcDecl*>(lfirst(e));
          if (same_signature(decl->name, decl->args, other->name, resolved_types(other->args)))
            qv_raise(ERR_ERROR, err::PROC_DECLARED, name_or_empty(decl->name));
        }
        int32_t typmod;
        resolved(&c, decl->ret_type, &typmod);
        routines = lappend(routines, decl);
        break;
      }
      case T_VarDef: {
        auto* v = reinterpret_cast<VarDef*>(d);
        for (List* e = vars; e; e = lnext(e))
          if (pl_name_eq(static_cast<VarDef*>(lfirst(e))->name, v->name))
            qv_raise(ERR_ERROR, err::PACK_VAR_TWICE, name_or_empty(v->name));
        int32_t typmod;
        resolved(&c, v->type_name, &typmod);
        vars = lappend(vars, v);
        break;
      }
      case T_TypeDef: compile_typedef(&c, reinterpret_cast<TypeDef*>(d), p ? p->pack_mem : nullptr); break;
      case T_CursorDef: cursors = lappend(cursors, d); break;
      case T_ExceptionDef: excepts = lappend(excepts, d); break;
      default: break;
    }
    clear_compile_pos();
  }
  spec->spare_l1 = c.unit_types;
  spec->spare_l2 = vars;
  spec->spare_l3 = routines;
  spec->spare_l4 = cursors;
  spec->spare_l5 = excepts;
  if (curr_thd()->parse_errors) {
    if (spec->create_mode & TOLERATE_BIT) qv_notice(err::PL_COMPILE);
    else qv_raise(ERR_ERROR, err::PL_COMPILE);
  }
}

bool compile_pack_spec(PLPackage* p, const char* text, PackDecl* spec) {
  PackContext context(p, nullptr);
  try {
    if (!spec) {
      if (!text) return true;
      List* stmts = parse_str(text, false, DIALECT_PSQL);
      if (!stmts || static_cast<Node*>(lfirst(stmts))->tag != T_PackDecl) return true;
      spec = static_cast<PackDecl*>(lfirst(stmts));
    }
    spec->spare_i1 = p->obj_id;
    // A package head compiled again replaces the last one's parts.
    clear_body(p);
    for (List* cell = p->routines; cell; cell = lnext(cell)) free_routine(static_cast<PackRoutine*>(lfirst(cell)));
    p->routines = p->types = p->excepts = p->cursors = p->vars = nullptr;
    precompile_pack_spec(spec, p);
    p->rights = spec->authid ? spec->authid : PL_RIGHTS_DEFINER;
    MemCtx* mem = p->pack_mem;
    for (List* cell = spec->spare_l1; cell; cell = lnext(cell)) p->types = mc_lappend(mem, p->types, lfirst(cell));
    p->var_count = 0;
    p->vars = nullptr;
    Compiler c;
    init_unit(&c, nullptr, text);
    c.package = p;
    c.unit_types = p->types;
    for (List* cell = spec->spare_l2; cell; cell = lnext(cell)) {
      auto* v = reinterpret_cast<VarDef*>(clone_node(mem, static_cast<Node*>(lfirst(cell))));
      auto* orig = static_cast<VarDef*>(lfirst(cell));
      int32_t typmod = -1;
      TType* type = orig->type_name && orig->type_name->tag == T_Typenam
                        ? reinterpret_cast<Typenam*>(orig->type_name)->resolved
                        : nullptr;
      if (type) typmod = reinterpret_cast<Typenam*>(orig->type_name)->typmod;
      PlSymbol* s = pack_symbol(mem, reinterpret_cast<Node*>(v), v->name, clone_pl_type(mem, type), typmod,
                                number_var(p));
      p->vars = mc_lappend(mem, p->vars, s);
    }
    // The package head's cursors are numbered with its variables and
    // compiled with every body, where the routines that open them are.
    p->cursors = nullptr;
    for (List* cell = spec->spare_l4; cell; cell = lnext(cell)) {
      auto* d = reinterpret_cast<CursorDef*>(clone_node(mem, static_cast<Node*>(lfirst(cell))));
      d->aux_flags = number_var(p);
      p->cursors = mc_lappend(mem, p->cursors, d);
    }
    for (List* cell = spec->spare_l5; cell; cell = lnext(cell))
      p->excepts = mc_lappend(mem, p->excepts, clone_node(mem, static_cast<Node*>(lfirst(cell))));
    int32_t index = 0;
    for (List* cell = spec->spare_l3; cell; cell = lnext(cell)) {
      auto* decl = static_cast<ProcDecl*>(lfirst(cell));
      PackRoutine* r = new_routine(p, mem, decl->name, decl->args, decl->ret_type, decl->authid);
      r->index = index++;
      p->routines = mc_lappend(mem, p->routines, r);
    }
    // The cursors' queries are checked now, so that the package head
    // reports their errors.
    p->spec_var_count = p->var_count;
    {
      PackContext unit(p, &c);
      for (List* cell = p->vars; cell; cell = lnext(cell)) c.pack_vars = lappend(c.pack_vars, lfirst(cell));
      for (List* cell = p->cursors; cell; cell = lnext(cell)) {
        auto* d = static_cast<CursorDef*>(lfirst(cell));
        set_compile_pos(d);
        compile_pack_cursordef(&c, d, d->aux_flags);
        clear_compile_pos();
      }
      if (has_var_defs(p->vars)) {
        c.code_len = 0;
        c.const_len = 0;
        c.pos_len = 0;
        c.var_len = 0;
        compile_init_unit(&c, p->vars, nullptr, nullptr);
        p->init = new_init(p);
        keep_tables(p->init, c, p->code_mem);
        install_code(p, c);
      }
    }
    return !curr_thd()->parse_errors;
  } catch (const QVEx1&) {
    return false;
  }
}

bool compile_pack_body(PLPackage* p, const char* text, PackBody* body, bool tolerate) {
  if (!body) {
    if (!text) return true;
    List* stmts = nullptr;
    {
      PackContext context(p, nullptr);
      stmts = parse_str(text, false, DIALECT_PSQL);
    }
    if (!stmts || static_cast<Node*>(lfirst(stmts))->tag != T_PackBody) return true;
    body = static_cast<PackBody*>(lfirst(stmts));
  }
  clear_body(p);
  // A body compiled again numbers its variables as the first one did.
  p->var_count = p->spec_var_count;
  CurrMemScope in_code(p->code_mem);
  Compiler c;
  prepare_work_areas(&c, p->code_mem, text);
  c.package = p;
  PackContext context(p, &c);
  bool passing = false;
  bool ok = true;
  Thd* thd = curr_thd();
  try {
    c.unit_types = p->types;
    for (List* cell = p->excepts; cell; cell = lnext(cell))
      compile_exception_def(&c, static_cast<ExceptionDef*>(lfirst(cell)));
    for (List* cell = body->decls; cell; cell = lnext(cell)) {
      auto* d = static_cast<Node*>(lfirst(cell));
      set_compile_pos(d);
      if (d->tag == T_TypeDef) compile_typedef(&c, reinterpret_cast<TypeDef*>(d), nullptr);
      else if (d->tag == T_ExceptionDef) compile_exception_def(&c, reinterpret_cast<ExceptionDef*>(d));
      clear_compile_pos();
    }
    // The body's variables and cursors are numbered on from the
    // package head's.
    List* vars = nullptr;
    for (List* cell = p->vars; cell; cell = lnext(cell)) vars = mc_lappend(p->code_mem, vars, lfirst(cell));
    c.pack_vars = vars;
    for (List* cell = p->cursors; cell; cell = lnext(cell)) {
      auto* d = static_cast<CursorDef*>(lfirst(cell));
      set_compile_pos(d);
      compile_pack_cursordef(&c, d, d->aux_flags);
      clear_compile_pos();
    }
    List* body_vars = nullptr;
    for (List* cell = body->decls; cell; cell = lnext(cell)) {
      auto* d = static_cast<Node*>(lfirst(cell));
      set_compile_pos(d);
      if (d->tag == T_VarDef) {
        auto* v = reinterpret_cast<VarDef*>(d);
        for (List* e = c.pack_vars; e; e = lnext(e))
          if (pl_name_eq(static_cast<PlSymbol*>(lfirst(e))->name, v->name))
            add_parse_error(err::PACK_VAR_TWICE, name_or_empty(v->name));
        int32_t typmod;
        TType* type = resolved(&c, v->type_name, &typmod);
        PlSymbol* s = pack_symbol(p->code_mem, d, v->name, type, typmod, number_var(p));
        c.pack_vars = mc_lappend(p->code_mem, c.pack_vars, s);
        body_vars = mc_lappend(p->code_mem, body_vars, s);
      } else if (d->tag == T_CursorDef) {
        compile_pack_cursordef(&c, reinterpret_cast<CursorDef*>(d), number_var(p));
      }
      clear_compile_pos();
    }
    if (body->init_stmts || body->decls || p->vars) {
      List* all = nullptr;
      for (List* cell = c.pack_vars; cell; cell = lnext(cell)) all = mc_lappend(p->code_mem, all, lfirst(cell));
      int32_t init_entry = c.code_len;
      compile_init_unit(&c, all, body->init_stmts, body->handlers);
      p->init = new_init(p);
      p->init->proc.entry = init_entry;
      keep_tables(p->init, c, p->code_mem);
    }
    int32_t private_index = 0;
    for (List* cell = body->procs; cell; cell = lnext(cell)) {
      auto* def = static_cast<ProcDef*>(lfirst(cell));
      c.pos_len = 0;
      c.var_len = 0;
      int32_t entry = c.code_len;
      for (List* a = def->args; a; a = lnext(a)) {
        auto* fa = static_cast<FuncArg*>(lfirst(a));
        int32_t typmod;
        if (fa->type_name) resolved(&c, reinterpret_cast<Node*>(fa->type_name), &typmod);
      }
      List* earlier = thd->parse_errors;
      thd->parse_errors = nullptr;
      bool compiled = true;
      try {
        compile_procedure(&c, def);
      } catch (const QVEx1&) {
        if (!tolerate) {
          thd->parse_errors = lconc(earlier, thd->parse_errors);
          passing = true;
          throw;
        }
        queue_recorded_error();
        compiled = false;
      }
      if (thd->parse_errors) compiled = false;
      if (compiled) {
        PackRoutine* r = register_routine(p, def, &private_index);
        if (def->ret_type && def->ret_type->tag == T_Typenam) {
          auto* t = reinterpret_cast<Typenam*>(def->ret_type);
          r->proc.ret_type = clone_pl_type(r->mem, t->resolved);
          r->proc.ret_typmod = t->typmod;
        }
        r->proc.entry = entry;
        keep_tables(r, c, p->code_mem);
        r->compiled = 1;
      } else {
        ok = false;
      }
      thd->parse_errors = lconc(earlier, thd->parse_errors);
    }
    install_code(p, c);
    mc_free(c.code);
    mc_free(c.consts);
  } catch (const QVEx1&) {
    clear_body(p);
    if (passing) throw;
    return false;
  }
  return ok && !thd->parse_errors;
}
