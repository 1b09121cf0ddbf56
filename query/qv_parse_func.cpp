// Built-in and stored routine calls and the binding of their arguments.
#include "query/qv_parse_func.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_aggr.h"
#include "catalog/cata_method.h"
#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "parser/node_copy.h"
#include "parser/pl_nodes.h"
#include "query/ident_names.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_aggr.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_cast.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_param.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "types/conv_table.h"
#include "types/ttype.h"
#include "types/type_ids.h"

// Turns a name and its arguments into an expression node. parse_sys_func covers GROUPING forms,
// aggregates and built-in methods; the stored routine, package and object type entries reach the
// catalog through this hook table and return null while their hooks are unset. A null result means
// the name was not found in that role, so a caller can try another reading. Stored calls wrap
// their arguments as CallArg, which keeps the analysed value, so choosing an overload and binding
// to the formals share one analysis. make_proc_call_expr and parse_proc_params then produce one
// cast value per formal, in declaration order.
RoutineHooks g_routine_hooks{};

namespace {

// Resets the thread's error record when it is above notice level. parse_sys_func reads err_level
// after its casts, and an older error left there would be raised as if the cast had failed.
void clear_recorded() {
  Thd* thd = curr_thd();
  if (thd->err_level > ERR_NOTICE) {
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  }
}

// Gives an empty string for a null node or a null rendering, so the result can go straight into an
// error text.
const char* text_of(Node* n) {
  const char* s = n ? strof(n) : nullptr;
  return s ? s : "";
}

// A call's arguments are a chain part of their own: f(1).x is the name f, an IDENT_ARGS part, then
// the name x. Null means the name was written without an argument part.
Ident* args_part(Ident* id) { return id->next && id->next->kind == IDENT_ARGS ? id->next : nullptr; }

bool is_named_raw(Node* n) { return n && n->tag == T_NamedArg; }

// True for a typed parameter when the thread holds parameter values in at most one row. With
// several rows one folded value could not stand for them all.
bool known_param(const Expr* e) {
  if (e->tag != T_ExprParam || !e->type || e->type->type_id == TYPE_NULL) return false;
  Thd* thd = curr_thd();
  return thd->params && thd->param_num > 0 && thd->param_rows <= 1;
}

// Compares constants by presence, length and bytes, and parameters by identity. Any other kind of
// node equals only itself, so a column argument matches when both calls hold the same node.
bool same_arg(const Expr* a, const Expr* b) {
  if (a == b) return true;
  if (a->tag != b->tag) return false;
  if (a->tag == T_ExprConst) {
    const QVVar* x = &static_cast<const ExprConst*>(a)->value;
    const QVVar* y = &static_cast<const ExprConst*>(b)->value;
    // An empty or NULL value may have no bytes at all.
    return var_present(x) == var_present(y) && var_len(x) == var_len(y) &&
           (var_len(x) == 0 || !memcmp(var_bytes(x), var_bytes(y), var_len(x)));
  }
  if (a->tag == T_ExprParam) {
    auto* p = static_cast<const ExprParam*>(a);
    auto* r = static_cast<const ExprParam*>(b);
    // The strongest identity decides: a shared source if either has one, then the name if either
    // has one, then the position. A named parameter therefore does not match an unnamed one, even
    // at the same index.
    if (p->source || r->source) return p->source == r->source;
    if (p->pname || r->pname) return p->pname && r->pname && name_matches(p->pname, r->pname);
    return p->index == r->index;
  }
  return false;
}

// "name(type,type,?)" as error text.
std::string call_text(const char* name, List* args) {
  std::string s = std::string(name) + "(";
  for (List* c = args; c; c = lnext(c)) {
    if (c != args) s += ",";
    auto* e = static_cast<Expr*>(lfirst(c));
    s += e && e->type ? e->type->name : "?";
  }
  return s + ")";
}

// Returns the block's existing node for the same arguments, compared by address, or registers a
// new one in q->groupings. Null means neither form applies; GROUPING with two arguments ends that
// way and goes on to the method lookup.
Expr* grouping_node(Query* q, const char* name, List* args) {
  if (!strcasecmp(name, "GROUPING") && length(args) == 1) {
    Expr* arg = static_cast<Expr*>(lfirst(args));
    for (List* c = q->groupings; c; c = lnext(c)) {
      auto* g = static_cast<Expr*>(lfirst(c));
      if (g->tag == T_ExprGrouping && static_cast<ExprGrouping*>(g)->arg == arg) return g;
    }
    auto* g = new_qnode<ExprGrouping>(T_ExprGrouping);
    g->name = const_cast<char*>("GROUPING");
    g->type = SysTypeI4;
    g->typmod = -1;
    g->arg = arg;
    q->groupings = lappend(q->groupings, g);
    return g;
  }
  if (!strcasecmp(name, "GROUPING_ID")) {
    for (List* c = q->groupings; c; c = lnext(c)) {
      auto* g = static_cast<Expr*>(lfirst(c));
      if (g->tag != T_ExprGroupingId) continue;
      List* a = static_cast<ExprGroupingId*>(g)->args;
      List* b = args;
      while (a && b && lfirst(a) == lfirst(b)) {
        a = lnext(a);
        b = lnext(b);
      }
      // Both lists must be used up: against a node for (a, b), the arguments (a) stop with b left
      // over and do not match.
      if (!a && !b) return g;
    }
    auto* g = new_qnode<ExprGroupingId>(T_ExprGroupingId);
    g->name = const_cast<char*>("GROUPING_ID");
    g->type = SysTypeI4;
    g->typmod = -1;
    g->args = args;
    q->groupings = lappend(q->groupings, g);
    return g;
  }
  return nullptr;
}

// The method run over constant arguments; null when it fails, and the call
// is then made, and fails, at run time.
Expr* fold_call(Method* m, List* args) {
  // Expects at least one argument, and constants or parameters as its input; parse_sys_func tests
  // both before calling. A parameter is replaced by its present value for the evaluation.
  int n = length(args);
  auto* cells = static_cast<QVVar*>(mc_alloc0(curr_mem(), sizeof(QVVar) * static_cast<size_t>(n)));
  int i = 0;
  for (List* c = args; c; c = lnext(c), ++i) {
    Expr* e = static_cast<Expr*>(lfirst(c));
    if (e->tag == T_ExprParam) e = param2const(static_cast<ExprParam*>(e));
    cells[i] = static_cast<ExprConst*>(e)->value;
  }
  auto* k = new_qnode<ExprConst>(T_ExprConst);
  bool done = fold_or_defer([&] { m->fn(cells, &k->value); });
  // fold_or_defer returns normally for an error it defers, so the argument cells are released here
  // on success and on such a failure alike.
  mc_free(cells);
  if (!done) return nullptr;
  k->type = get_type(m->result_name);
  k->typmod = -1;
  return k;
}

// Carries the same tag as a parsed "name => value" node, so wrapped and written arguments can
// share one list and one type.
CallArg* new_call_arg(char* name, Node* raw) {
  auto* a = reinterpret_cast<CallArg*>(newNode(static_cast<int>(sizeof(CallArg)), T_NamedArg));
  a->name = name;
  a->value = raw;
  a->arg_typmod = -1;
  return a;
}

// Every actual as a CallArg: "name => value" nodes are used as they are,
// plain values wrapped. *named tells the form of the first one.
List* as_call_args(List* actuals, bool* named) {
  // Running this twice is harmless: a CallArg already has the T_NamedArg tag and is passed through
  // as it is, with its analysed value. That lets a list analysed for overload choice go on to
  // parse_proc_params without a second analysis.
  List* out = nullptr;
  *named = false;
  for (List* c = actuals; c; c = lnext(c)) {
    auto* n = static_cast<Node*>(lfirst(c));
    CallArg* a = is_named_raw(n) ? reinterpret_cast<CallArg*>(n) : new_call_arg(nullptr, n);
    // Later arguments do not affect the flag; callers compare them with it themselves to refuse a
    // mix of forms.
    if (c == actuals) *named = a->name != nullptr;
    out = lappend(out, a);
  }
  return out;
}

// Analyses the value on first use and stores node, type and typmod in the argument; later calls
// return the same node. A null result is not remembered and would be analysed again.
Expr* arg_value(Query* q, CallArg* a) {
  if (!a->analysed) {
    a->analysed = parse_expr(q, a->value);
    if (a->analysed) {
      a->arg_type = a->analysed->type;
      a->arg_typmod = a->analysed->typmod;
    }
  }
  return a->analysed;
}

// The value analysed and cast to the formal's type; 545 when either fails.
Expr* bind_value(Query* q, ProcParam* f, CallArg* a, Node* dflt) {
  // An actual wins over the default, which is analysed here in the calling block. The catch also
  // covers the error raised inside the try, so the caller sees one error naming the formal,
  // whatever the first cause was.
  try {
    Expr* v = a ? arg_value(q, a) : parse_expr(q, dflt);
    if (!v) qv_raise(ERR_ERROR, err::PARAM_TYPE_ERR, f->name);
    return cast_to_formal(q, v, f->type, f->typmod);
  } catch (const QVEx1&) {
    qv_raise(ERR_ERROR, err::PARAM_TYPE_ERR, f->name);
  }
  return nullptr;
}

}  // namespace

// Analyses the arguments first, because their types select the method. A named argument, or one
// that cannot be analysed, gives null instead of an error, which leaves the name open to another
// reading.
Expr* parse_sys_func(Query* q, Ident* id) {
  clear_recorded();
  if (!id || id->kind != IDENT_NAME || !id->name) return nullptr;
  Ident* ap = args_part(id);
  List* args = nullptr;
  List* types = nullptr;
  bool all_const = true;
  bool untyped = false;
  if (ap) {
    for (List* c = ap->args; c; c = lnext(c)) {
      auto* n = static_cast<Node*>(lfirst(c));
      if (is_named_raw(n)) return nullptr;
      Expr* e = nullptr;
      try {
        e = parse_expr(q, n);
      } catch (const QVEx1&) {
        return nullptr;
      }
      if (!e) return nullptr;
      args = lappend(args, e);
      types = lappend(types, e->type);
      // Gathered before the casts below: it says whether the arguments as written are constants or
      // parameters with known values, the condition for folding.
      all_const = all_const && (e->tag == T_ExprConst || known_param(e));
      if (e->tag == T_ExprParam && e->type && e->type->type_id == TYPE_NULL) untyped = true;
    }
  }
  const char* name = id->name;
  // The order settles shared names: GROUPING forms come first, then with one argument an
  // aggregate, and last the methods.
  if (Expr* g = grouping_node(q, name, args)) return g;
  if (length(args) == 1)
    if (Aggre* ag = get_aggregate(name, static_cast<Expr*>(lfirst(args))->type))
      return parse_aggr(q, ag, static_cast<Expr*>(lfirst(args)), ap->star, ap->distinct);
  // Outside direct mode a parameter may still have the NULL type. The lookup is then told to match
  // loosely, and the block is marked as having an untyped parameter.
  bool loose = q->mode != QMODE_DIRECT && untyped;
  if (loose) q->untyped_param = 1;
  Method* m = get_method(name, types, loose);
  if (!m) return nullptr;
  int i = 0;
  for (List* c = args; c; c = lnext(c), ++i) {
    const MethodArg* pa = m->args;
    // Steps to the formal at the argument's position, so the third argument (i = 2) moves two
    // links on. An argument beyond the declared formals, or one whose type name already matches,
    // is left uncast.
    for (int k = 0; k < i && pa; ++k) pa = pa->next;
    auto* e = static_cast<Expr*>(lfirst(c));
    if (!pa || (e->type && name_matches(e->type->name, pa->type_name))) continue;
    TType* want = get_type(pa->type_name);
    if (!want) continue;
    // The cast replaces the node in the list cell itself, so folding, the pool search and the new
    // call below see the converted argument.
    c->datum.ptr = cast_expr(q, e, want, -1);
    if (curr_thd()->err_level > ERR_NOTICE) qv_raise0();
  }
  // Sequence values change with every call, and what a connection's
  // functions answer (the session's label) changes with the session: never
  // folded, so that a kept plan reads them when it runs.
  bool per_conn = m->ctx_flags == MCTX_CONN;
  // A call without arguments is not folded either. When folding fails, control falls through and
  // an ordinary call node is built.
  if (all_const && args && !per_conn && strcasecmp(name, "NEXTVAL") && strcasecmp(name, "CURRVAL"))
    if (Expr* k = fold_call(m, args)) return k;
  TType* result = get_type(m->result_name);
  if (!result) qv_raise(ERR_ERROR, err::FUNC_RESULT_TYPE, call_text(name, args).c_str());
  int nargs = length(args);
  // An equal built-in call already in the block's pool is returned instead of a second node, so
  // NEXTVAL('S') written twice in one block is a single node. Stored routine calls share the pool
  // but have call_kind set and are passed over.
  for (List* c = q->pool; c; c = lnext(c)) {
    auto* f = static_cast<ExprFunc*>(lfirst(c));
    if (f->tag != T_ExprFunc || f->call_kind || f->nargs != nargs || !name_matches(f->fname, name)) continue;
    List* a = f->args;
    List* b = args;
    while (a && b && same_arg(static_cast<Expr*>(lfirst(a)), static_cast<Expr*>(lfirst(b)))) {
      a = lnext(a);
      b = lnext(b);
    }
    if (!a && !b) return f;
  }
  auto* f = new_qnode<ExprFunc>(T_ExprFunc);
  // The name is shared with the identifier, not copied, so the identifier must live as long as the
  // node.
  f->fname = const_cast<char*>(name);
  f->type = result;
  f->typmod = -1;
  f->nargs = nargs;
  f->args = args;
  f->routine = m;
  q->pool = lappend(q->pool, f);
  if (m->ctx_flags & 1) q->calls_routine = 1;
  return f;
}

namespace {

// id, a routine of the package whose body is being compiled named alone,
// becomes schema.package.routine: the statement is planned again from its
// text when it runs, where nothing tells the package.
void name_own_package(Ident* id, char* schema, char* pack) {
  // The whole node is copied first because id is then overwritten in place, which keeps the links
  // that lead to it valid. With schema S and package P, F(1) becomes S, P, F(1); without a schema
  // it becomes P, F(1). The argument part stays the same node.
  auto* member = make_node<Ident>(T_Ident);
  *member = *id;
  auto* in = make_node<Ident>(T_Ident);
  in->h = id->h;
  in->kind = IDENT_NAME;
  in->name = pack;
  in->next = member;
  if (schema) {
    id->name = schema;
    id->next = in;
  } else {
    *id = *in;
  }
}

// The actuals analysed once, in `acts` (CallArg*): their types and names
// choose among a package member's overloads, and the call binds the same
// analysed values.
struct ActualTypes {
  std::vector<const TType*> types;
  std::vector<const char*> names;
  bool named = false;
  const TType* const* type_array() const { return types.empty() ? nullptr : types.data(); }
  // Null when no actual is named. Otherwise there is one entry per actual, in step with the types,
  // and a positional one has a null entry.
  const char* const* name_array() const { return named ? names.data() : nullptr; }
};

// An error in an argument propagates from here, before a routine is looked up. Without an argument
// part the list is null and both arrays are empty.
ActualTypes actual_types(Query* q, Ident* ap, List** acts) {
  bool first_named = false;
  *acts = ap ? as_call_args(ap->args, &first_named) : nullptr;
  ActualTypes t;
  for (List* c = *acts; c; c = lnext(c)) {
    auto* a = static_cast<CallArg*>(lfirst(c));
    Expr* e = arg_value(q, a);
    t.types.push_back(e ? e->type : nullptr);
    t.names.push_back(a->name);
    t.named |= a->name != nullptr;
  }
  return t;
}

}  // namespace

// A routine of the package being compiled is tried first, for an unqualified name, then the hook
// that looks up by schema and name. That second hook gets no argument types, so it cannot choose
// by them. A routine without a result raises NOT_A_FUNCTION.
Expr* parse_proc_call(Query* q, int32_t db, int32_t schema, Ident* id) {
  if (!id || !id->name) return nullptr;
  Ident* ap = args_part(id);
  List* args = ap ? ap->args : nullptr;
  RoutineDesc* r = nullptr;
  // The package's own routines come before schema-level ones; only the
  // compile of a package body has any.
  if (!schema && id->kind == IDENT_NAME && g_routine_hooks.open_own_member && curr_thd()->compiler) {
    char *owner = nullptr, *pack = nullptr;
    List* acts = nullptr;
    ActualTypes t = actual_types(q, ap, &acts);
    // Kept even when the package has no such member: the values are already analysed, and the
    // binding for a schema-level routine reuses them.
    if (ap) args = acts;
    r = g_routine_hooks.open_own_member(db, id->name, ap ? length(ap->args) : 0, t.type_array(), t.name_array(), &owner,
                                        &pack);
    if (r) {
      // Rewriting copies the name node but not the argument part, so ap is still valid and
      // ap->next still leads to what follows the call.
      name_own_package(id, owner, pack);
      while (id->next && id->next->kind == IDENT_NAME) id = id->next;
    }
  }
  if (!r && g_routine_hooks.open_procedure) r = g_routine_hooks.open_procedure(db, schema, id->name);
  if (!r) return nullptr;
  if (!r->result) qv_raise(ERR_ERROR, err::NOT_A_FUNCTION, r->name);
  ExprFunc* call = make_proc_call_expr(q, r, args);
  Ident* rest = ap ? ap->next : id->next;
  // Parts after the call reach into its result: f().x, f()(2).
  return rest ? parse_udt_members(q, db, call, rest) : call;
}

// Needs two name parts, package and member; anything else gives null. The arguments are analysed
// before the lookup, since their count, types and names are handed to the hook, and the same
// analysed list is then bound.
Expr* parse_pack_call(Query* q, int32_t db, int32_t schema, Ident* id) {
  if (!g_routine_hooks.open_pack_member || !id || !id->name || id->kind != IDENT_NAME) return nullptr;
  Ident* member = id->next;
  if (!member || member->kind != IDENT_NAME || !member->name) return nullptr;
  Ident* ap = args_part(member);
  int32_t argc = ap ? length(ap->args) : 0;
  List* acts = nullptr;
  ActualTypes t = actual_types(q, ap, &acts);
  RoutineDesc* r =
      g_routine_hooks.open_pack_member(db, schema, id->name, member->name, argc, t.type_array(), t.name_array());
  if (!r) return nullptr;
  if (!r->result) qv_raise(ERR_ERROR, err::NOT_A_FUNCTION, r->name);
  ExprFunc* call = make_proc_call_expr(q, r, acts);
  Ident* rest = ap ? ap->next : member->next;
  return rest ? parse_udt_members(q, db, call, rest) : call;
}

namespace {

// The attributes and member functions after a value of a stored object
// type: a.f, a.m(...), a.f.m(...).f and so on.
Expr* udt_members(Query* q, int32_t db, Expr* e, Ident* rest) {
  // Each turn consumes the next part or two and wraps e in a node that becomes the base for the
  // next turn. In b.v(2).x, the first turn takes attribute v, the second takes (2) as an element,
  // the third takes x from that element. A part that fits none of these raises MEMBER_EXPR_ERR.
  const RoutineHooks& h = g_routine_hooks;
  while (rest) {
    TType* t = e->type;
    if (t && t->type_id == TYPE_VARRAY && t->db_id && rest->kind == IDENT_ARGS) {
      // An element of a VARRAY: v(i), i from 1.
      Node* raw = length(rest->args) == 1 ? static_cast<Node*>(lfirst(rest->args)) : nullptr;
      if (!raw || is_named_raw(raw)) qv_raise(ERR_ERROR, err::MEMBER_EXPR_ERR, text_of(reinterpret_cast<Node*>(rest)));
      Expr* index = parse_expr(q, raw);
      if (!index || !index->type) qv_raise(ERR_ERROR, err::MEMBER_EXPR_ERR, text_of(raw));
      TType* et = nullptr;
      int32_t typmod = -1;
      // Asked with a null name and position 0, the hook supplies the type and typmod of the
      // VARRAY's element.
      h.udt_member_type(t, nullptr, 0, &et, &typmod);
      if (!et) qv_raise(ERR_ERROR, err::MEMBER_EXPR_ERR, text_of(reinterpret_cast<Node*>(rest)));
      auto* el = new_qnode<ExprElem>(T_ExprVarrayElem);
      el->base = e;
      el->index = cast_expr(q, index, SysTypeI4, -1);
      el->type = et;
      el->typmod = typmod;
      e = el;
      rest = rest->next;
      continue;
    }
    if (!t || t->type_id != TYPE_RECORD || !t->db_id || rest->kind != IDENT_NAME || !rest->name)
      qv_raise(ERR_ERROR, err::MEMBER_EXPR_ERR, text_of(reinterpret_cast<Node*>(rest)));
    Ident* ap = args_part(rest);
    TType* ft = nullptr;
    int32_t typmod = -1;
    // A negative result means there is no attribute of that name, and the part is then tried as a
    // member function.
    int32_t field = h.udt_member_type(t, rest->name, 0, &ft, &typmod);
    // An attribute followed by arguments is an element of a VARRAY
    // attribute (b.v(i)); otherwise the arguments make a member call.
    if (field >= 0 && ap && !(ft && ft->type_id == TYPE_VARRAY && ft->db_id)) field = -1;
    if (field >= 0) {
      auto* m = new_qnode<ExprMember>(T_ExprRecMember);
      m->name = rest->name;  // the output title
      m->base = e;
      m->field = field;
      m->type = ft;
      m->typmod = typmod;
      e = m;
      rest = rest->next;
      continue;
    }
    // The value itself counts as the first argument, SELF, so a.m(1, 2) looks for a member with
    // three.
    int32_t argc = 1 + (ap ? length(ap->args) : 0);
    RoutineDesc* r = h.open_udt_member ? h.open_udt_member(db, t, rest->name, true, argc) : nullptr;
    if (!r) qv_raise(ERR_ERROR, err::MEMBER_EXPR_ERR, text_of(reinterpret_cast<Node*>(rest)));
    if (!r->result) qv_raise(ERR_ERROR, err::NOT_A_FUNCTION, r->name);
    // SELF has no raw node. Its analysed value is filled in directly, so arg_value returns it
    // without parsing. As it comes first and has no name, the arguments after it bind by position,
    // and a named one is refused.
    CallArg* self = new_call_arg(nullptr, nullptr);
    self->analysed = e;
    self->arg_type = e->type;
    self->arg_typmod = e->typmod;
    List* args = lappend(nullptr, self);
    if (ap)
      for (List* c = ap->args; c; c = lnext(c)) args = lappend(args, lfirst(c));
    e = make_proc_call_expr(q, r, args);
    rest = ap ? ap->next : rest->next;
  }
  return e;
}

}  // namespace

// Scores one actual type against a formal: 0 does not bind, 1 is an untyped NULL, 100 is the same
// type, and two different built-in types get their conversion score. A stored type, one with a
// db_id, fits only the type of the same database, schema and name. Typmods play no part.
int32_t arg_fit(const TType* a, const TType* f) {
  if (!a || !f) return 0;
  if (a->type_id == TYPE_NULL) return 1;
  if (a->type_id != f->type_id) return (a->db_id || f->db_id) ? 0 : get_conver_core(a, f);
  if (!a->db_id && !f->db_id) return 100;
  return a->db_id == f->db_id && a->schema_id == f->schema_id && a->name && f->name && name_matches(a->name, f->name)
             ? 100
             : 0;
}

namespace {

// The fit of analysed actuals to the formals after `from` (1 skips SELF):
// the sum of arg_fit, -1 when they do not bind (count, names, types).
int32_t call_fit(List* formals, int32_t from, List* acts) {
  // Example: for the formals SELF, a, b with from = 1, a NULL and a value of exactly b's type
  // score 1 + 100 = 101. A call with no actuals scores 0 when the remaining formals have defaults,
  // which is still a match.
  std::vector<ProcParam*> fs;
  int32_t i = 0;
  for (List* c = formals; c; c = lnext(c), ++i)
    if (i >= from) fs.push_back(static_cast<ProcParam*>(lfirst(c)));
  std::vector<bool> given(fs.size(), false);
  int32_t score = 0;
  size_t at = 0;
  for (List* c = acts; c; c = lnext(c), ++at) {
    auto* a = static_cast<CallArg*>(lfirst(c));
    size_t k = at;
    if (a->name) {
      for (k = 0; k < fs.size() && !name_matches(a->name, fs[k]->name); ++k) {
      }
    }
    // Reached by one actual too many and by a name no formal has, since the search then ends at
    // the size of the list.
    if (k >= fs.size()) return -1;
    int32_t fit = arg_fit(a->arg_type, fs[k]->type);
    // One argument that does not fit rejects the whole call, so good scores elsewhere cannot
    // outweigh it.
    if (fit <= 0) return -1;
    score += fit;
    given[k] = true;
  }
  // A formal left without a value must have a default, or the call does not bind.
  for (size_t k = 0; k < fs.size(); ++k)
    if (!given[k] && !fs[k]->dflt) return -1;
  return score;
}

// t(args) for a type whose body declares CONSTRUCTORs: the constructor
// whose parameters fit the arguments best, taken over the attribute
// constructor unless that fits strictly better; null to build the
// attribute constructor.
Expr* body_ctor_call(Query* q, TType* t, List* ctors, List* raw, List** analysed) {
  // The analysed list is handed back even when null is returned, so the attribute constructor goes
  // on with these values instead of analysing the arguments again.
  List* acts = parse_rparams(q, raw);
  *analysed = acts;
  RoutineDesc* best = nullptr;
  int32_t best_fit = -1;
  for (List* c = ctors; c; c = lnext(c)) {
    auto* r = static_cast<RoutineDesc*>(lfirst(c));
    int32_t fit = call_fit(r->params, 1, acts);
    // Starting from -1 lets a fit of 0, a call made up of defaults, be chosen. The strict
    // comparison keeps the earlier constructor on a tie.
    if (fit > best_fit) {
      best = r;
      best_fit = fit;
    }
  }
  if (!best) return nullptr;
  // The attribute constructor takes a value for each attribute, in order.
  bool named = false;
  for (List* c = acts; c; c = lnext(c)) named |= static_cast<CallArg*>(lfirst(c))->name != nullptr;
  if (!named) {
    int32_t fit = 0, i = 0;
    for (List* c = acts; c && fit >= 0; c = lnext(c), ++i) {
      TType* ft = nullptr;
      int32_t f = g_routine_hooks.udt_member_type(t, nullptr, i, &ft, nullptr) >= 0
                      ? arg_fit(static_cast<CallArg*>(lfirst(c))->arg_type, ft)
                      : 0;
      fit = f > 0 ? fit + f : -1;
    }
    // The attribute constructor competes only when the values use up the attributes exactly, so
    // the position after the last value must have none. If both score 100, the declared
    // constructor is kept.
    if (fit >= 0 && g_routine_hooks.udt_member_type(t, nullptr, i, nullptr, nullptr) < 0 && fit > best_fit)
      return nullptr;
  }
  // A local copy drops SELF from the formals, because the call supplies no value for it; the
  // shared descriptor is left unchanged and the node still refers to it.
  RoutineDesc without_self = *best;
  without_self.params = lnext(best->params);
  auto* c = new_qnode<ExprConstructor>(T_ExprConstructor);
  c->fname = best->name;
  c->type = t;
  c->typmod = -1;
  c->routine = best;
  c->args = parse_proc_params(q, &without_self, acts);
  c->nargs = length(c->args);
  q->calls_routine = 1;
  return c;
}

}  // namespace

Expr* parse_udt_members(Query* q, int32_t db, Expr* e, Ident* rest) { return udt_members(q, db, e, rest); }

// Reads T(...) as a constructor and T.m(...) as a member function called on the type itself, each
// followed by optional further parts. An unknown type gives null, but once T(...) has found its
// type, arguments that do not fit raise an error.
Expr* parse_udt_call(Query* q, int32_t db, int32_t schema, Ident* id) {
  const RoutineHooks& h = g_routine_hooks;
  if (!h.open_udt || !h.udt_member_type || !id || id->kind != IDENT_NAME || !id->name) return nullptr;
  Ident* next = id->next;
  if (!next) return nullptr;
  if (next->kind == IDENT_ARGS) {
    TType* t = h.open_udt(db, schema, id->name);
    if (!t) return nullptr;
    // Arguments analysed for a choice among the body's constructors.
    List* acts = nullptr;
    if (List* ctors = t->type_id == TYPE_RECORD && h.udt_ctors ? h.udt_ctors(db, t) : nullptr)
      if (Expr* c = body_ctor_call(q, t, ctors, next->args, &acts)) return udt_members(q, db, c, next->next);
    // The attribute constructor (the elements' for a collection), each
    // value cast to its attribute's type.
    auto* c = new_qnode<ExprConstructor>(T_ExprConstructor);
    c->fname = id->name;
    c->type = t;
    c->typmod = -1;
    int32_t i = 0;
    // The list holds CallArg entries when constructors were considered above, and raw nodes
    // otherwise; ca is null in the second case, and the value is analysed here.
    for (List* a = acts ? acts : next->args; a; a = lnext(a), ++i) {
      auto* n = static_cast<Node*>(lfirst(a));
      auto* ca = acts ? reinterpret_cast<CallArg*>(n) : nullptr;
      if (ca ? ca->name != nullptr : is_named_raw(n)) qv_raise(ERR_ERROR, err::MEMBER_EXPR_ERR, text_of(ca ? ca->value : n));
      TType* ft = nullptr;
      int32_t typmod = -1;
      // No attribute at this position means there are more values than attributes.
      if (h.udt_member_type(t, nullptr, i, &ft, &typmod) < 0 || !ft)
        qv_raise(ERR_ERROR, err::ARG_COUNT, id->name);
      Expr* v = ca ? ca->analysed : parse_expr(q, n);
      if (!v) qv_raise(ERR_ERROR, err::PARAM_TYPE_ERR, id->name);
      c->args = lappend(c->args, cast_expr(q, v, ft, typmod));
    }
    // With i values given, an object must have no attribute at position i. Two values for three
    // attributes leave i = 2, where an attribute still exists, so the call is refused.
    c->nargs = i;
    // An object takes a value for each attribute.
    if (t->type_id == TYPE_RECORD && h.udt_member_type(t, nullptr, i, nullptr, nullptr) >= 0)
      qv_raise(ERR_ERROR, err::ARG_COUNT, id->name);
    return udt_members(q, db, c, next->next);
  }
  if (next->kind != IDENT_NAME || !next->name) return nullptr;
  Ident* ap = args_part(next);
  TType* t = h.open_udt(db, schema, id->name);
  if (!t || t->type_id != TYPE_RECORD || !h.open_udt_member) return nullptr;
  // No SELF is passed here, so the count covers just the written arguments and the flag is false,
  // unlike the lookup in udt_members.
  RoutineDesc* r = h.open_udt_member(db, t, next->name, false, ap ? length(ap->args) : 0);
  if (!r) return nullptr;
  if (!r->result) qv_raise(ERR_ERROR, err::NOT_A_FUNCTION, r->name);
  ExprFunc* call = make_proc_call_expr(q, r, ap ? ap->args : nullptr);
  return udt_members(q, db, call, ap ? ap->next : next->next);
}

// Adds a new node to the pool without looking for an equal one, so two identical calls of a stored
// function stay two calls. nargs counts the formals, not the actuals: with one default filled in,
// f(1) has two arguments.
ExprFunc* make_proc_call_expr(Query* q, RoutineDesc* r, List* args) {
  auto* f = new_qnode<ExprFunc>(T_ExprFunc);
  f->fname = r->name;
  f->type = r->result;
  f->typmod = r->result_typmod;
  f->nargs = length(r->params);
  f->args = parse_proc_params(q, r, args);
  f->routine = r;
  f->call_kind = 1;
  q->pool = lappend(q->pool, f);
  q->calls_routine = 1;
  return f;
}

// Returns one cast value per formal, in declaration order, whichever way the call was written. The
// form of the first actual sets the mode, and one of the other form raises ARG_BIND_MIXED.
List* parse_proc_params(Query* q, RoutineDesc* r, List* actuals) {
  bool named = false;
  List* acts = as_call_args(actuals, &named);
  List* out = nullptr;
  if (!named) {
    List* next = acts;
    for (List* c = r->params; c; c = lnext(c)) {
      auto* f = static_cast<ProcParam*>(lfirst(c));
      if (!f->type) qv_raise(ERR_ERROR, err::PARAM_TYPE_ERR, f->name);
      CallArg* a = nullptr;
      // Once the actuals run out, the remaining formals take their defaults; the first one without
      // a default raises the count error.
      if (next) {
        a = static_cast<CallArg*>(lfirst(next));
        next = lnext(next);
        if (a->name) qv_raise(ERR_ERROR, err::ARG_BIND_MIXED, r->name);
      } else if (!f->dflt) {
        qv_raise(ERR_ERROR, err::ARG_COUNT_DIFF);
      }
      out = lappend(out, bind_value(q, f, a, f->dflt));
    }
    if (next) qv_raise(ERR_ERROR, err::ARG_COUNT_DIFF);
    return out;
  }
  for (List* c = acts; c; c = lnext(c))
    if (!static_cast<CallArg*>(lfirst(c))->name) qv_raise(ERR_ERROR, err::ARG_BIND_MIXED, r->name);
  // Done before binding because the loop below walks the formals and would pass over an actual
  // whose name matches none of them.
  check_arg_names(r, acts);
  for (List* c = r->params; c; c = lnext(c)) {
    auto* f = static_cast<ProcParam*>(lfirst(c));
    CallArg* a = nullptr;
    for (List* k = acts; k; k = lnext(k)) {
      auto* x = static_cast<CallArg*>(lfirst(k));
      if (name_matches(x->name, f->name)) a = x;
    }
    if (!a && !f->dflt) qv_raise(ERR_ERROR, err::ARG_NO_VALUE, r->name, f->name);
    if (!f->type) qv_raise(ERR_ERROR, err::PARAM_TYPE_ERR, f->name);
    out = lappend(out, bind_value(q, f, a, f->dflt));
  }
  return out;
}

void check_arg_names(const RoutineDesc* r, List* acts) {
  for (List* c = acts; c; c = lnext(c)) {
    auto* a = static_cast<CallArg*>(lfirst(c));
    const Expr* e = a->analysed;
    // A name that parse_rparams took from the parameter itself is the same pointer as its pname.
    // It was not written as an argument name in the call, so it is not checked against the
    // formals.
    if (!a->name || (e && e->tag == T_ExprParam && a->name == static_cast<const ExprParam*>(e)->pname)) continue;
    // A name written twice would have one of its values dropped unseen.
    for (List* k = acts; k != c; k = lnext(k))
      if (name_matches(a->name, static_cast<CallArg*>(lfirst(k))->name))
        qv_raise(ERR_ERROR, err::PARAM_UNDEFINED, a->name);
    bool known = false;
    for (List* k = r->params; k && !known; k = lnext(k))
      known = name_matches(a->name, static_cast<ProcParam*>(lfirst(k))->name);
    if (!known) qv_raise(ERR_ERROR, err::PARAM_UNDEFINED, a->name);
  }
}

List* parse_rparams(Query* q, List* args) {
  bool named = false;
  List* acts = as_call_args(args, &named);
  for (List* c = acts; c; c = lnext(c)) {
    auto* a = static_cast<CallArg*>(lfirst(c));
    // Compares whether this argument is named with whether the first one was, so a mix is refused
    // in either order.
    if (!a->name != !named) qv_raise(ERR_ERROR, err::ARG_BIND_MIXED, "");
    Expr* e = nullptr;
    try {
      e = arg_value(q, a);
    } catch (const QVEx1&) {
      e = nullptr;
    }
    // An analysis error of level up to 3, a null result and a missing type all end in one error
    // that shows the argument's name, or its text when it has none.
    if (!e || !e->type) qv_raise(ERR_ERROR, err::ARG_COMPILE, a->name ? a->name : text_of(a->value));
    // An unnamed parameter lends its own name to the argument. The pointer is shared, not copied,
    // since check_arg_names recognises such a name by comparing pointers. This comes after the
    // mixing test, so the borrowed name does not count as a named argument there.
    if (!a->name && e->tag == T_ExprParam && static_cast<ExprParam*>(e)->pname)
      a->name = static_cast<ExprParam*>(e)->pname;
  }
  return acts;
}

ProcParam* parse_fparam(MemCtx* ctx, FuncArg* decl) {
  Thd* thd = curr_thd();
  MemCtx* saved = thd->cur_mem;
  // Memory taken while the type is resolved comes from ctx too. The caller's context is put back
  // on success and in the catch, and an error caught there gives null instead of passing on.
  thd->cur_mem = ctx;
  try {
    Domain dom{};
    DType dt = parse_typenam(thd->db_id, decl->type_name, dom);
    if (!dt.type) {
      // The name is looked up with care because the type may be absent altogether; an anchored
      // type that does not resolve gets an error number of its own.
      const char* tn = decl->type_name && decl->type_name->name ? decl->type_name->name : "";
      qv_raise(ERR_ERROR, decl->type_name && decl->type_name->kind == TYPE_ANCHORED ? err::TYPE_TEMPLATE_ABSENT
                                                                                      : err::TYPE_NO_EXIST,
               tn);
    }
    auto* p = static_cast<ProcParam*>(mc_alloc0(ctx, sizeof(ProcParam)));
    p->name = mc_strdup(ctx, decl->name);
    // Type and default are cloned into ctx, so the formal does not depend on the lifetime of the
    // declaration's nodes. The default stays a raw tree, and bind_value analyses it in the block
    // of the call that needs it.
    p->type = clone_type(ctx, dt.type);
    p->dflt = decl->default_value ? clone_node(ctx, decl->default_value) : nullptr;
    p->typmod = decl->type_name->typmod;
    p->mode = decl->mode;
    p->flag1 = decl->aux1;
    p->flag2 = decl->aux2;
    thd->cur_mem = saved;
    return p;
  } catch (const QVEx1&) {
    thd->cur_mem = saved;
    return nullptr;
  }
}
