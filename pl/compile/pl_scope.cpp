// Scopes and name lookup, labels, jump patch lists and dependencies.
#include <cstring>
#include <iterator>
#include <strings.h>

#include "catalog/cata_cache.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_compiler.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "types/auth_check.h"
#include "types/ttype.h"

namespace {

// Keeps the stack of scopes that are open while a unit is compiled, and resolves names against it.
// The scope_* arrays run in parallel, indexed by depth: open_scope fills one entry of each,
// close_scope clears it, and the declare functions append symbols to the innermost entry, so a
// scope must be open before anything is declared. Most look-ups walk from the innermost scope
// outwards and stop at the nearest routine's scope. The rest serves code generation: frame slots,
// the two exits of a conditional jump that are patched once their targets are known, and the list
// of objects the unit depends on.
PlDType dtype_of(const PlSymbol* s) {
  PlDType d{};
  // A symbol whose type did not resolve gives an empty result, address included, so callers test
  // the type and not the address.
  if (!s->has_type) return d;
  d.addr = s->addr;
  d.type = s->type;
  d.typmod = s->typmod;
  d.read_only = s->read_only;
  // For a local or a parameter the not-null mark is dropped here; get_fparam_dtype is the look-up
  // that reports it for a parameter.
  if (s->kind == SYM_PACK_VAR) d.not_null = s->not_null;
  return d;
}

// The first match wins, so of two equal names in one list the earlier declaration is found. An
// empty list gives null.
PlSymbol* find_in(List* symbols, const char* name) {
  for (List* cell = symbols; cell; cell = lnext(cell)) {
    auto* s = static_cast<PlSymbol*>(lfirst(cell));
    if (pl_name_eq(s->name, name)) return s;
  }
  return nullptr;
}

// The innermost routine's scope index.
int routine_scope(Compiler* c) {
  for (int i = c->scope_depth - 1; i >= 0; --i)
    if (c->scope_routine[i]) return i;
  // No routine is open: find_symbol then looks at the package variables alone, while get_label and
  // find_loop walk down to scope 0.
  return -1;
}

// Locals of the innermost routine (innermost scope first), then its
// parameters, then the package's variables. A nested routine's search stops
// at its own scope: the routine around it is not visible.
PlSymbol* find_symbol(Compiler* c, const char* name) {
  if (!name) return nullptr;
  int top = routine_scope(c);
  if (top >= 0) {
    for (int i = c->scope_depth - 1; i >= top; --i)
      if (PlSymbol* s = find_in(c->scope_vars[i], name)) return s;
    // Parameters come after all of the routine's open scopes, so a local of the same name hides a
    // parameter.
    if (PlSymbol* s = find_in(c->scope_routine[top]->params, name)) return s;
  }
  return find_in(c->pack_vars, name);
}

// The statements get_label searches for labels. A node of another kind gives null, and
// open_branch_scope then supplies the list itself.
List* stmts_of_scope(Node* n) {
  switch (n->tag) {
    case T_StmtBlock: return reinterpret_cast<StmtBlock*>(n)->stmts;
    case T_ForStmt: return reinterpret_cast<ForStmt*>(n)->stmts;
    case T_LoopStmt: return reinterpret_cast<LoopStmt*>(n)->stmts;
    case T_ProcDef: return reinterpret_cast<ProcDef*>(n)->body;
    default: return nullptr;
  }
}

// Null for a node of another kind and for a loop without a name. pl_name_eq matches null with
// nothing, so neither is ever found by name.
const char* loop_name(Node* n) {
  if (n->tag == T_LoopStmt) return reinterpret_cast<LoopStmt*>(n)->spare_s;
  if (n->tag == T_ForStmt) return reinterpret_cast<ForStmt*>(n)->spare_s;
  return nullptr;
}

// Whether the entry leads to the given outcome (1 true, 0 false) once negation is applied. The
// entry of the then exit (exit 1) counts for 1 while negated is 0; with negated set, 1 == 1
// differs from true no longer, so it counts for 0 instead.
bool counts_for(const WriteBack* e, int exit) { return (e->exit == exit) != (e->negated != 0); }

// A zero word means the jump has no target yet. The first target written stays, so a list can be
// swept again without moving jumps already resolved.
void patch_once(Compiler* c, int32_t ip, int32_t target) {
  if (c->code[ip] == 0) patch_word(c, ip, target);
}

}  // namespace

// A null on either side is no match, not even null against null; callers pass names of unnamed
// nodes without testing them.
bool pl_name_eq(const char* a, const char* b) { return a && b && cata_name_eq(a, b); }

// The routine and loop entries start out null: the scope counts as a routine's or a loop's once
// its entry is filled in after this call.
void open_scope(Compiler* c, Node* node) {
  if (c->scope_depth >= PL_MAX_SCOPES) qv_raise(ERR_ERROR, err::TANTO_NEST_LEVEL, PL_MAX_SCOPES);
  c->scopes[c->scope_depth] = node;
  c->scope_vars[c->scope_depth] = nullptr;
  c->scope_routine[c->scope_depth] = nullptr;
  c->scope_stmts[c->scope_depth] = stmts_of_scope(node);
  c->scope_loop[c->scope_depth] = nullptr;
  ++c->scope_depth;
}

// For a node with several statement lists: labels are looked up in the branch being compiled,
// while the owner's tag still decides whether get_label counts a frame for the scope.
void open_branch_scope(Compiler* c, Node* owner, List* stmts) {
  open_scope(c, owner);
  c->scope_stmts[c->scope_depth - 1] = stmts;
}

// Drops the pointers to the scope's symbols, not the symbols. Their frame slots are not handed
// back either.
void close_scope(Compiler* c) {
  QV_ASSERT(c->scope_depth > 0);
  --c->scope_depth;
  c->scopes[c->scope_depth] = nullptr;
  c->scope_vars[c->scope_depth] = nullptr;
  c->scope_routine[c->scope_depth] = nullptr;
  c->scope_stmts[c->scope_depth] = nullptr;
  c->scope_loop[c->scope_depth] = nullptr;
}

PlRoutine* current_routine(Compiler* c) {
  int i = routine_scope(c);
  return i >= 0 ? c->scope_routine[i] : nullptr;
}

int32_t take_frame_slot(Compiler* c) {
  PlRoutine* r = current_routine(c);
  QV_ASSERT(r);
  // Addresses from 4096 up name package variables: a frame never reaches them.
  if (r->slot_counter >= PL_FRAME_SLOTS) {
    // The error is queued once per routine. Later calls all get the last slot, so compilation can
    // go on and collect further errors, with every address still inside the frame.
    if (!r->slots_full) add_parse_error(err::PACK_VAR_MAX);
    r->slots_full = true;
    return PL_FRAME_SLOTS - 1;
  }
  return r->slot_counter++;
}

// A variable whose type does not resolve still gets a slot and a symbol, with has_type 0, so its
// name is known to later look-ups. Duplicates are not tested here; is_defined_var answers that
// beforehand.
PlSymbol* declare_var(Compiler* c, VarDef* v) {
  QV_ASSERT(c->scope_depth > 0);
  MemCtx* mem = curr_mem();
  auto* s = static_cast<PlSymbol*>(mc_alloc0(mem, sizeof(PlSymbol)));
  s->node = reinterpret_cast<Node*>(v);
  s->name = v->name;
  s->kind = SYM_VAR;
  s->read_only = static_cast<uint8_t>(v->is_constant != 0);
  s->not_null = static_cast<uint8_t>(v->not_null != 0);
  if (v->type_name && v->type_name->tag == T_Typenam) {
    PlDType d = compile_typenam(c, reinterpret_cast<Typenam*>(v->type_name));
    s->type = d.type;
    s->typmod = d.typmod;
    s->has_type = d.type != nullptr;
  }
  s->addr = take_frame_slot(c);
  // The slot is left on the node too, for code that holds the VarDef and not the symbol.
  v->spare = s->addr;
  int i = c->scope_depth - 1;
  c->scope_vars[i] = mc_lappend(mem, c->scope_vars[i], s);
  return s;
}

// A read-only variable at an address the caller already owns; no slot is taken. A VarDef is built
// for it so that get_var_node has a node to return. The name is not copied and must outlive the
// symbol.
PlSymbol* declare_hidden_var(Compiler* c, const char* name, TType* type, int32_t typmod, int32_t addr) {
  QV_ASSERT(c->scope_depth > 0);
  MemCtx* mem = curr_mem();
  auto* v = static_cast<VarDef*>(mc_alloc0(mem, sizeof(VarDef)));
  v->h.tag = T_VarDef;
  v->name = const_cast<char*>(name);
  v->is_constant = 1;
  v->spare = addr;
  auto* s = static_cast<PlSymbol*>(mc_alloc0(mem, sizeof(PlSymbol)));
  s->node = reinterpret_cast<Node*>(v);
  s->name = name;
  s->kind = SYM_VAR;
  s->read_only = 1;
  s->has_type = type != nullptr;
  s->addr = addr;
  s->type = type;
  s->typmod = typmod;
  int i = c->scope_depth - 1;
  c->scope_vars[i] = mc_lappend(mem, c->scope_vars[i], s);
  return s;
}

// As declare_hidden_var, except that the symbol points at the caller's own node and no VarDef is
// built.
PlSymbol* declare_node_var(Compiler* c, Node* node, const char* name, TType* type, int32_t typmod, int32_t addr) {
  QV_ASSERT(c->scope_depth > 0);
  MemCtx* mem = curr_mem();
  auto* s = static_cast<PlSymbol*>(mc_alloc0(mem, sizeof(PlSymbol)));
  s->node = node;
  s->name = name;
  s->kind = SYM_VAR;
  s->read_only = 1;
  s->has_type = type != nullptr;
  s->addr = addr;
  s->type = type;
  s->typmod = typmod;
  int i = c->scope_depth - 1;
  c->scope_vars[i] = mc_lappend(mem, c->scope_vars[i], s);
  return s;
}

PlSymbol* find_var_symbol(Compiler* c, const char* name) { return find_symbol(c, name); }

Node* get_var_node(Compiler* c, const char* name) {
  PlSymbol* s = find_symbol(c, name);
  return s ? s->node : nullptr;
}

PlDType get_var_dtype(Compiler* c, const char* name) {
  PlSymbol* s = find_symbol(c, name);
  // Any look-up may load the slot; row_field takes back the mark of a read
  // it serves from the cursor.
  if (s && s->row_cursor) s->row_whole = 1;
  return s ? dtype_of(s) : PlDType{};
}

// Looks at the innermost routine's parameters alone, so a local that hides the parameter in
// find_symbol does not matter here.
PlDType get_fparam_dtype(Compiler* c, const char* name) {
  PlRoutine* r = current_routine(c);
  PlSymbol* s = r ? find_in(r->params, name) : nullptr;
  if (!s || !s->has_type) return PlDType{};
  PlDType d{};
  d.addr = s->addr;
  d.type = s->type;
  d.typmod = s->typmod;
  d.not_null = s->not_null;
  d.read_only = s->read_only;
  return d;
}

Node* get_func_arg(Compiler* c, const char* name) {
  PlRoutine* r = current_routine(c);
  PlSymbol* s = r ? find_in(r->params, name) : nullptr;
  return s ? s->node : nullptr;
}

// The search runs on after a match, so the last of several equal names wins, where find_in takes
// the first.
PlDType get_pack_var_dt(Compiler*, List* pack_vars, const char* name) {
  PlSymbol* last = nullptr;
  for (List* cell = pack_vars; cell; cell = lnext(cell)) {
    auto* s = static_cast<PlSymbol*>(lfirst(cell));
    if (pl_name_eq(s->name, name)) last = s;
  }
  if (!last) return PlDType{};
  PlDType d{};
  d.addr = last->addr;
  d.type = last->type;
  d.typmod = last->typmod;
  d.not_null = last->not_null;
  d.read_only = last->read_only;
  return d;
}

// The number returned is the table position plus one, so the order of kGlobals is part of the
// result: "identity" matches entry 3 whatever its case and gives 4 with a BIGINT type. An unknown
// name gives 0 and a null type.
int32_t get_gvar_dtype(const char* name, TType** type) {
  static const struct {
    const char* name;
    TypeID type;
  } kGlobals[] = {
      {"ERROR", TYPE_INTEGER}, {"ROWCOUNT", TYPE_INTEGER}, {"FETCH_STATUS", TYPE_INTEGER},
      {"IDENTITY", TYPE_BIGINT}, {"TRANCOUNT", TYPE_BIGINT},
  };
  *type = nullptr;
  if (!name) return 0;
  for (int i = 0; i < static_cast<int>(std::size(kGlobals)); ++i) {
    if (strcasecmp(kGlobals[i].name, name) != 0) continue;
    *type = sys_type_by_id(kGlobals[i].type);
    return i + 1;
  }
  return 0;
}

// Tests the innermost scope alone, so a block may redeclare a name of an outer block. Parameters
// count when that scope is the routine's own.
bool is_defined_var(Compiler* c, const char* name) {
  if (c->scope_depth == 0) return false;
  int i = c->scope_depth - 1;
  if (find_in(c->scope_vars[i], name)) return true;
  return c->scope_routine[i] && find_in(c->scope_routine[i]->params, name);
}

// System exceptions are tried first, so a user exception with the same name is not reached. -1
// means the name is neither.
int32_t get_except_id(Compiler* c, const char* name) {
  if (!name) return -1;
  if (const ErrInfo* row = get_sys_err_info(name)) return row->code;
  for (List* cell = c->user_excepts; cell; cell = lnext(cell)) {
    auto* e = static_cast<ExceptionDef*>(lfirst(cell));
    if (pl_name_eq(e->name, name)) return e->exc_code;
  }
  return -1;
}

// *frames tells a jump how many exception frames lie between it and the label. At frame depth 3, a
// label found after leaving one block scope has n = 2 and *frames = 1; leaving a loop scope
// changes nothing. When no label is found, *frames is left as it was.
LabelStmt* get_label(Compiler* c, const char* name, int32_t* frames) {
  int32_t n = c->frame_depth;
  // A nested routine is compiled inside its container's scope: its jumps
  // never reach the container's labels.
  int top = routine_scope(c);
  for (int i = c->scope_depth - 1; i >= (top < 0 ? 0 : top); --i) {
    Node* scope = c->scopes[i];
    bool block = scope->tag == T_StmtBlock;
    LabelStmt* found = nullptr;
    for (List* cell = c->scope_stmts[i]; cell; cell = lnext(cell)) {
      auto* s = static_cast<Node*>(lfirst(cell));
      if (s->tag != T_LabelStmt) continue;
      auto* l = reinterpret_cast<LabelStmt*>(s);
      if (!pl_name_eq(l->label, name)) continue;
      // Two equal labels in one statement list are an error and the first is kept. One in an outer
      // scope is merely hidden.
      if (found) {
        add_parse_error(err::LABEL_TWICE, name);
        break;
      }
      found = l;
      l->spare_i1 = n;  // frame depth at the label
      *frames = c->frame_depth - n;
    }
    if (found) return found;
    if (block) --n;  // every block owns one exception frame
  }
  return nullptr;
}

Node* get_label_loop(Compiler* c, const char* name) {
  for (int i = c->scope_depth - 1; i >= 0; --i) {
    Node* scope = c->scopes[i];
    if ((scope->tag == T_LoopStmt || scope->tag == T_ForStmt) && pl_name_eq(loop_name(scope), name)) return scope;
  }
  return nullptr;
}

PlLoop* find_loop(Compiler* c, const char* name) {
  int top = routine_scope(c);
  for (int i = c->scope_depth - 1; i >= (top < 0 ? 0 : top); --i) {
    PlLoop* l = c->scope_loop[i];
    if (!l) continue;
    // Without a name the innermost loop is taken, a FORALL included; by name a FORALL is passed
    // over.
    if (!name) return l;
    if (l->kind != PL_FORALL && pl_name_eq(loop_name(l->node), name)) return l;
  }
  return nullptr;
}

// Must be given the position just past a JTRUE: `at` steps back to its start to find the two
// operands. The result is one entry for the then exit and one for the else exit, neither negated.
List* make_write_back_list(Compiler*, int32_t ip) {
  MemCtx* mem = curr_mem();
  auto* t = static_cast<WriteBack*>(mc_alloc0(mem, sizeof(WriteBack)));
  auto* f = static_cast<WriteBack*>(mc_alloc0(mem, sizeof(WriteBack)));
  int32_t at = ip - pl_op_words(OPC_JTRUE);
  *t = WriteBack{1, pl_operand_ip(at, &PlOpJump2::then_ip), 0};
  *f = WriteBack{0, pl_operand_ip(at, &PlOpJump2::else_ip), 0};
  return mc_lappend(mem, mc_lappend(mem, nullptr, t), f);
}

void write_back_true(Compiler* c, List* list, int32_t target) {
  for (List* cell = list; cell; cell = lnext(cell)) {
    auto* e = static_cast<WriteBack*>(lfirst(cell));
    if (counts_for(e, 1)) patch_once(c, e->patch_ip, target);
  }
}

void write_back_false(Compiler* c, List* list, int32_t target) {
  for (List* cell = list; cell; cell = lnext(cell)) {
    auto* e = static_cast<WriteBack*>(lfirst(cell));
    if (counts_for(e, 0)) patch_once(c, e->patch_ip, target);
  }
}

// Resolves a single entry at once: it takes the target of whichever outcome it stands for after
// negation.
void write_back_cond(Compiler* c, WriteBack* entry, int32_t true_target, int32_t false_target) {
  patch_once(c, entry->patch_ip, counts_for(entry, 1) ? true_target : false_target);
}

// An object is listed once. The action is not compared, so a second call with another action
// leaves the first entry unchanged.
void add_depend_item(Compiler* c, int32_t schema, int32_t owner, int32_t obj_id, int32_t obj_type, int32_t action) {
  for (List* cell = c->access; cell; cell = lnext(cell)) {
    auto* a = static_cast<AuthChk*>(lfirst(cell));
    // Authorisation nodes share this list but are not dependency items, so they are passed over
    // before any fields are compared.
    if (is_auth_node(a)) continue;
    if (a->obj_id == obj_id && a->schema_id == schema && a->owner_id == owner && a->obj_type == obj_type) return;
  }
  MemCtx* mem = c->unit_mem ? c->unit_mem : &curr_thd()->thd_mem.head;
  auto* a = static_cast<AuthChk*>(mc_alloc0(mem, sizeof(AuthChk)));
  a->action = action;
  a->obj_id = obj_id;
  a->schema_id = schema;
  a->owner_id = owner;
  a->obj_type = obj_type;
  c->access = mc_lappend(mem, c->access, a);
}
