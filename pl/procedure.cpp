// Procedure records: make_procedure compiles a routine and copies the
// compiler's arrays into the owner's context; the links that keep the
// records a unit calls alive while it may run.
#include "pl/procedure.h"

#include <cstring>
#include <strings.h>

#include <string>

#include "parser/exp_nodes.h"
#include "parser/pl_nodes.h"
#include "pl/compile/pl_types.h"
#include "pl/debug/pl_listing.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"
#include "types/auth_check.h"

namespace {

// The copy is bytewise, so pointers inside the elements still lead to the source's memory;
// make_procedure duplicates the variable names for that reason. An empty table gives null, and its
// length field beside it stays 0.
template <class T>
T* copy_array(MemCtx* mem, const T* from, int32_t n) {
  if (n <= 0) return nullptr;
  auto* to = static_cast<T*>(mc_alloc(mem, sizeof(T) * static_cast<uint64_t>(n)));
  memcpy(to, from, sizeof(T) * static_cast<uint64_t>(n));
  return to;
}

// Copies of the access list's trees in `mem`.
AuthChk* copy_auth(MemCtx* mem, const AuthChk* a, int depth) {
  // The null test comes before the depth test: a chain of 1001 nodes, at depths 0 to 1000, passes,
  // and a further node raises.
  if (!a) return nullptr;
  // The trees the analysis builds are shallow; a bound keeps a malformed
  // one from exhausting the stack.
  if (depth > 1000) qv_raise(ERR_ERROR, err::PL_COMPILE);
  auto* c = static_cast<AuthChk*>(mc_alloc(mem, sizeof(AuthChk)));
  *c = *a;
  // The struct copy took over the source's child pointers; both must be replaced, or the copy
  // would share the source's subtrees.
  c->left = copy_auth(mem, a->left, depth + 1);
  c->right = copy_auth(mem, a->right, depth + 1);
  return c;
}

// A parameter without a type name keeps the null type of the zeroed array and typmod -1.
void fill_params(MemCtx* mem, Procedure* p, ProcDef* def) {
  p->param_num = length(def->args);
  if (!p->param_num) return;
  p->params = static_cast<PlParam*>(mc_alloc0(mem, sizeof(PlParam) * static_cast<uint64_t>(p->param_num)));
  int i = 0;
  for (List* a = def->args; a; a = lnext(a), ++i) {
    auto* fa = static_cast<FuncArg*>(lfirst(a));
    p->params[i].name = mc_strdup(mem, fa->name);
    p->params[i].mode = fa->mode;
    p->params[i].typmod = -1;
    if (fa->type_name) {
      p->params[i].type = clone_pl_type(mem, fa->type_name->resolved);
      p->params[i].typmod = fa->type_name->typmod;
    }
  }
}

thread_local UnitLinks* t_link_sink = nullptr;

}  // namespace

void link_unit(UnitLinks* links, QVDBObj* o) {
  if (!links || !o || o == links->self) return;
  std::lock_guard<std::mutex> g(links->lock);
  for (QVDBObj* h : links->held)
    if (h == o) return;
  // One entry means one reference, which unlink_all gives back once. The entry is added before the
  // reference is taken, so a failed push_back leaves no reference behind.
  links->held.push_back(o);
  hold_unit(o);
}

void unlink_all(UnitLinks* links) {
  if (!links) return;
  std::vector<QVDBObj*> held;
  {
    std::lock_guard<std::mutex> g(links->lock);
    // The list is emptied under the lock but released after it, because drop_unit may free a
    // record and should not run while this mutex is held.
    held.swap(links->held);
  }
  for (QVDBObj* o : held) drop_unit(o);
}

UnitLinks* link_sink() { return t_link_sink; }

// Sinks nest: each saves the one before it and its destructor puts that back, so they must end in
// reverse order on the same thread.
LinkSink::LinkSink(UnitLinks* links) : saved_(t_link_sink) { t_link_sink = links; }

LinkSink::~LinkSink() { t_link_sink = saved_; }

Procedure* make_procedure(MemCtx* mem, ProcDef* def, const char* text) {
  Thd* thd = curr_thd();
  List* earlier = thd->parse_errors;
  // Errors queued earlier are set aside so that the test after compile sees this unit's alone;
  // each way out puts them back, in front of any new ones.
  thd->parse_errors = nullptr;
  Compiler c;
  try {
    c = compile(mem, def, text);
  } catch (const QVEx&) {
    thd->parse_errors = lconc(earlier, thd->parse_errors);
    throw;
  }
  if (thd->parse_errors) {
    thd->parse_errors = lconc(earlier, thd->parse_errors);
    qv_raise(ERR_ERROR, err::PL_COMPILE);
  }
  thd->parse_errors = earlier;
  // Zeroed, so what is not set below, such as obj_id, package, holder and links, stays 0 or null
  // until the owner fills it in.
  auto* p = static_cast<Procedure*>(mc_alloc0(mem, sizeof(Procedure)));
  p->db_id = thd->db_id;
  p->schema_id = thd->schema_id;
  p->owner_id = thd->user_id;
  p->name = def->name ? mc_strdup(mem, def->name) : nullptr;
  p->valid = 1;
  p->code = copy_array(mem, c.code, c.code_len);
  p->code_len = c.code_len;
  p->consts = copy_array(mem, c.consts, c.const_len);
  p->const_len = c.const_len;
  p->pos = copy_array(mem, c.pos, c.pos_len);
  p->pos_num = c.pos_len;
  p->vars = copy_array(mem, c.vars, c.var_len);
  p->var_num = c.var_len;
  for (int32_t i = 0; i < p->var_num; ++i) p->vars[i].name = p->vars[i].name ? mc_strdup(mem, p->vars[i].name) : nullptr;
  for (List* a = c.access; a; a = lnext(a))
    p->access = mc_lappend(mem, p->access, copy_auth(mem, static_cast<AuthChk*>(lfirst(a)), 0));
  p->language = def->ext_language && !strcasecmp(def->ext_language, "TSQL") ? PL_LANG_TSQL : PL_LANG_PLSQL;
  if (def->ret_type && def->ret_type->tag == T_Typenam) {
    auto* t = reinterpret_cast<Typenam*>(def->ret_type);
    p->ret_type = clone_pl_type(mem, t->resolved);
    p->ret_typmod = t->typmod;
  }
  // An authid other than 2 means definer: call_user_func in PL_RUN_BY_MODE then switches to the
  // owner_id and schema_id taken from the thread above.
  p->rights = def->authid == 2 ? PL_RIGHTS_INVOKER : PL_RIGHTS_DEFINER;
  fill_params(mem, p, def);
#ifdef QV_CHECKED
  // Every unit the checked builds compile has operands its listing reads
  // back and whose kinds hold (a jump lands on an instruction, a constant
  // offset on a constant, ...).
  if (std::string fault = check_listed_code(p); !fault.empty())
    qv_assert_fail((fault + disassemble_proc(p)).c_str(), __FILE__, __LINE__);
#endif
  return p;
}
