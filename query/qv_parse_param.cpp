// Parameter markers, procedural variables and cursor parameters.
#include "query/qv_parse_param.h"

#include <cstring>

#include "catalog/cata_cache.h"
#include "catalog/cata_type.h"
#include "parser/exp_nodes.h"
#include "parser/pl_nodes.h"
#include "query/stmt_param.h"
#include "query/ident_names.h"
#include "query/qv_node_tostr.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_attr.h"
#include "query/qv_parse_select.h"
#include "query/qv_pl_hooks.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"
#include "types/conv_table.h"
#include "types/type_ids.h"

namespace {

// Compile modes of Thd::compile_mode that matter here.
constexpr int32_t COMPILE_SQL = 1;
// In this mode marker_ident gives a new named marker the next position, param_count, even when
// value_named found its name among the values.
constexpr int32_t COMPILE_BY_POS = 2;
// A trigger body's SQL: NEW and OLD rows, and the body's variables.
constexpr int32_t COMPILE_TRIGGER = 3;

// The number of bound values (none without an array).
int32_t value_count() {
  Thd* thd = curr_thd();
  return thd->params ? thd->param_num : 0;
}

bool has_values() { return value_count() > 0; }

// The built-in type a bound value's type id stands for.
TType* value_type(int32_t type_id) {
  // Ids from 48 up are not looked up: the cursor reference has its own type and the others become
  // SysTypeNull, as does a lower id that sys_type_by_id does not know.
  if (type_id >= 48) return type_id == TYPE_REFCUR ? SysTypeRefCur : SysTypeNull;
  TType* t = sys_type_by_id(type_id);
  return t ? t : SysTypeNull;
}

// The position of the bound value with that name, -1 when none.
int32_t value_named(const char* name) {
  Thd* thd = curr_thd();
  if (!thd->params) return -1;
  for (int32_t i = 0; i < thd->param_num; ++i)
    if (name_matches(thd->params[i].name, name)) return i;
  return -1;
}

// Finding the node of an earlier marker lets a repeated name share it, so param_count does not
// rise a second time.
ExprParam* registered_named(Query* top, const char* name) {
  for (List* c = top->param_exprs; c; c = lnext(c)) {
    auto* p = static_cast<ExprParam*>(lfirst(c));
    if (p->pname && name_matches(p->pname, name)) return p;
  }
  return nullptr;
}

// Named entries are skipped because they can hold an index too: ":2" must not pick up a named
// parameter that happens to sit at index 1.
ExprParam* registered_index(Query* top, int32_t index) {
  for (List* c = top->param_exprs; c; c = lnext(c)) {
    auto* p = static_cast<ExprParam*>(lfirst(c));
    if (!p->pname && p->index == index) return p;
  }
  return nullptr;
}

// With looked_up set, the caller must have checked index against the bound values, since params is
// read here without a bounds test. Otherwise, or at index -1, the type stays SysTypeNull.
ExprParam* new_param(int32_t index, char* name, bool looked_up) {
  auto* p = new_qnode<ExprParam>(T_ExprParam);
  p->index = index;
  p->pname = name;
  p->typmod = -1;
  p->type = SysTypeNull;
  if (looked_up && index >= 0) {
    const StmtParam& v = curr_thd()->params[index];
    p->type = v.type ? const_cast<TType*>(v.type) : value_type(v.type_id);
  }
  return p;
}

// 604 (or 622 with the number for identifier markers) past the values.
void check_position(int32_t index, bool ident_form) {
  // The index counts from 0 and the message from 1: with two values bound, index 2 fails and is
  // reported as 3.
  if (index < value_count()) return;
  if (ident_form) qv_raise(ERR_ERROR, err::PARAM_NO_ABSENT, index + 1);
  qv_raise(ERR_ERROR, err::PARAM_TOO_FEW);
}

ExprParam* marker_node(Query* q, Query* top, ParamNode* m) {
  bool direct = q->mode == QMODE_DIRECT;
  if (m->kind == 0) {
    // A "?" is checked against bound values in any mode as soon as there are some; the named and
    // numbered forms below look at them in direct mode only.
    bool look = direct || has_values();
    // There is no search for an earlier node here, so two "?" are two parameters: the first
    // registered in a statement gets index 0, and add_query_param raises the count for the next.
    int32_t index = top->param_count;
    if (look) check_position(index, false);
    ExprParam* p = new_param(index, nullptr, look);
    add_query_param(q, p);
    return p;
  }
  if (m->kind == 1) {
    if (ExprParam* p = registered_named(top, m->name)) return p;
    // Outside direct mode the index stays -1, which marks a name not yet tied to a position.
    int32_t index = -1;
    if (direct) {
      index = value_named(m->name);
      if (index < 0) qv_raise(ERR_ERROR, err::PARAM_NAME_ABSENT, m->name);
    }
    ExprParam* p = new_param(index, m->name, direct);
    add_query_param(q, p);
    return p;
  }
  if (m->number < 1) qv_raise(ERR_ERROR, err::PARAM_NO_BELOW_1);
  if (ExprParam* p = registered_index(top, m->number - 1)) return p;
  if (direct) check_position(m->number - 1, false);
  ExprParam* p = new_param(m->number - 1, nullptr, direct);
  add_query_param(q, p);
  return p;
}

ExprParam* marker_ident(Query* q, Query* top, Ident* id) {
  Thd* thd = curr_thd();
  bool look = q->mode == QMODE_DIRECT || has_values();
  if (id->name) {
    if (ExprParam* p = registered_named(top, id->name)) return p;
    int32_t index = -1;
    if (look) {
      index = value_named(id->name);
      // While compiling, a name that matches no value falls back to the next position: with three
      // values and one parameter registered it takes index 1. With compile_mode 0 the same miss is
      // an error.
      if (thd->compile_mode == COMPILE_BY_POS || (index < 0 && thd->compile_mode != 0)) {
        index = top->param_count;
        if (index >= value_count()) qv_raise(ERR_ERROR, err::PARAM_NAME_ABSENT, id->name);
      } else if (index < 0) {
        qv_raise(ERR_ERROR, err::PARAM_NAME_ABSENT, id->name);
      }
    }
    ExprParam* p = new_param(index, id->name, look);
    add_query_param(q, p);
    return p;
  }
  if (id->param_no < 1) qv_raise(ERR_ERROR, err::PARAM_NO_BELOW_1);
  if (ExprParam* p = registered_index(top, id->param_no - 1)) return p;
  if (look) check_position(id->param_no - 1, true);
  ExprParam* p = new_param(id->param_no - 1, nullptr, look);
  add_query_param(q, p);
  return p;
}

// The identifier's text with the resolution marks of its parts cleared.
const char* unmarked_text(Ident* id) {
  // The mark is lifted just for strof and then put back, so an identifier marked by an earlier
  // reference gives text comparable with that of a new one.
  int8_t saved = id->var_resolved;
  id->var_resolved = 0;
  const char* s = strof(reinterpret_cast<Node*>(id));
  id->var_resolved = saved;
  return s ? s : "";
}

void mark(Ident* id, int32_t index, const TType* type) {
  id->var_resolved = 1;
  id->var_index = index;
  id->var_type = type ? type->type_id : 0;
}

// A failed probe may leave an error recorded in Thd although the name is simply no variable. It is
// wiped so that it does not surface later; notices and lower levels stay.
void clear_recorded() {
  Thd* thd = curr_thd();
  if (thd->err_level > ERR_NOTICE) {
    thd->err_level = thd->err_no = thd->err_code = 0;
    thd->err_text[0] = 0;
  }
}

}  // namespace

ExprParam* parse_qry_param(Query* q, Node* n) {
  if (!n) return nullptr;
  Query* top = outermost_block(q);
  if (n->tag == T_ParamNode) return marker_node(q, top, reinterpret_cast<ParamNode*>(n));
  if (n->tag == T_Ident && reinterpret_cast<Ident*>(n)->kind == IDENT_HOST)
    return marker_ident(q, top, reinterpret_cast<Ident*>(n));
  return nullptr;
}

int32_t add_query_param(Query* q, ExprParam* p) {
  Query* top = outermost_block(q);
  // An index below the count may belong between existing entries. After ":1" and ":3" (indexes 0
  // and 2, count 2), ":2" has index 1 and goes in after index 0. An index of -1, or one at or past
  // the count, is appended.
  if (p->index >= 0 && p->index < top->param_count) {
    // After the last entry whose index is not greater than p's (at the
    // head when there is none).
    List* last_le = nullptr;
    for (List* c = top->param_exprs; c; c = lnext(c))
      if (static_cast<ExprParam*>(lfirst(c))->index <= p->index) last_le = c;
    // The list is rebuilt: p opens it when no entry has an index as low, otherwise the loop adds p
    // right behind last_le.
    List* out = last_le ? nullptr : lappend(nullptr, p);
    for (List* c = top->param_exprs; c; c = lnext(c)) {
      out = lappend(out, lfirst(c));
      if (c == last_le) out = lappend(out, p);
    }
    top->param_exprs = out;
  } else {
    top->param_exprs = lappend(top->param_exprs, p);
  }
  return ++top->param_count;
}

Expr* param2const(ExprParam* p) {
  Thd* thd = curr_thd();
  int32_t at = -1;
  if (p->pname) {
    if (!has_values()) {
      // A position is known but no values are bound, so the parameter stays in the tree; a name
      // without a position has nothing to wait for and raises.
      if (p->index >= 0) return p;
      qv_raise(ERR_ERROR, err::PARAM_NOT_GIVEN, p->pname);
    }
    // A match by name wins over the stored index, which serves when the name is not among the
    // values.
    at = value_named(p->pname);
  }
  if (at < 0) {
    // Index -1 is below any count, so it passes this test and reaches the errors that follow.
    if (p->index >= value_count()) return p;
    if (p->index < 0) {
      if (p->pname) qv_raise(ERR_ERROR, err::PARAM_NOT_GIVEN, p->pname);
      qv_raise(ERR_ERROR, err::PARAM_NO_NOT_GIVEN, p->index + 1);
    }
    at = p->index;
  }
  const StmtParam& v = thd->params[at];
  auto* c = new_qnode<ExprConst>(T_ExprConst);
  c->type = p->type;
  c->typmod = p->typmod;
  c->flags = p->flags;
  int32_t to = p->type ? p->type->type_id : TYPE_NULL;
  const QVVar* src = var_deref(&v.val);
  // An absent value gives a constant that carries p's type but no converted value.
  if (!var_present(src)) return c;
  if (v.type_id == to || to == TYPE_NULL) {
    if (to == TYPE_NULL) c->type = value_type(v.type_id);
    // By reference: the copy owns neither a buffer nor an object.
    c->value = *src;
    c->value.buf = nullptr;
    c->value.cap &= ~CAP_OWNED;
    return c;
  }
  bool ok = false;
  // Conversion can fail by returning false or by throwing QVEx1; both end in the one error that
  // names the two types.
  try {
    ok = convert_data(const_cast<QVVar*>(src), v.type_id, &c->value, to, -1);
  } catch (const QVEx1&) {
    ok = false;
  }
  if (!ok) qv_raise(ERR_ERROR, err::TYPE_CONVER, value_type(v.type_id)->name, p->type->name);
  return c;
}

ExprParam* parse_plsql_param(Query* q, Ident* id) {
  Thd* thd = curr_thd();
  // A trigger body counts only when a compiler is set, since its variables are found through it.
  bool in_unit = thd->compile_mode == COMPILE_SQL || (thd->compile_mode == COMPILE_TRIGGER && thd->compiler);
  if (!in_unit || !id) return nullptr;
  TType* type = nullptr;
  int32_t typmod = -1;
  // A dotted name whose head is no variable may still be the unit's (a
  // package variable pkg.v): the compiler's probe decides.
  bool head_var = id->name && pl_get_var_dtype(thd->compiler, id->name, &type, &typmod);
  // A single name that is no variable stops here without the second probe, while pkg.v goes on to
  // it. That probe takes the whole identifier and the same type and typmod, so the node describes
  // the full expression and not its head.
  if (!id->name || (!head_var && !(id->next && id->next->kind == IDENT_NAME)) ||
      !pl_get_expr_dtype(thd->compiler, id, &type, &typmod)) {
    clear_recorded();
    return nullptr;
  }
  Query* top = outermost_block(q);
  const char* text = unmarked_text(id);
  // A cursor's formal parameters take the first numbers.
  int32_t count = length(top->params);
  for (List* c = top->var_refs; c; c = lnext(c), ++count) {
    auto* p = static_cast<ExprParam*>(lfirst(c));
    const char* other = unmarked_text(static_cast<Ident*>(p->source));
    if (cata_name_eq(text, other)) {
      // The new identifier gets the shared node's index, so both references read one variable.
      mark(id, p->index, p->type);
      return p;
    }
  }
  auto* p = new_qnode<ExprParam>(T_ExprParam);
  p->type = type;
  p->typmod = typmod;
  // The node keeps the identifier itself, whose text later references are compared with.
  p->source = id;
  p->index = count;
  top->var_refs = lappend(top->var_refs, p);
  mark(id, p->index, type);
  return p;
}

ExprParam* parse_cursor_param(Query* q, Ident* id) {
  if (!id || !id->name) return nullptr;
  int32_t index = 0;
  for (List* c = q->params; c; c = lnext(c), ++index) {
    auto* decl = static_cast<FuncArg*>(lfirst(c));
    // Skipped entries still advance index, so the number is the position in the declaration list.
    if (!decl || decl->h.tag != T_FuncArg || !name_matches(decl->name, id->name)) continue;
    Domain dom{};
    DType dt = parse_typenam(curr_thd()->db_id, decl->type_name, dom);
    if (!dt.type) qv_raise(ERR_ERROR, err::CURSOR_PARAM_TYPE, strof(reinterpret_cast<Node*>(decl)));
    auto* p = new_qnode<ExprParam>(T_ExprParam);
    p->type = dt.type;
    p->typmod = decl->type_name->typmod;
    // The name is copied into current memory, so the node does not depend on the declaration's
    // string.
    p->pname = mc_strdup(curr_mem(), decl->name);
    p->index = index;
    mark(id, index, dt.type);
    return p;
  }
  return nullptr;
}
