/*
 * Turns SQL text or a raw statement tree into an execution plan. Text is parsed, the first
 * statement is taken, its parameters are prepared on the raw tree, and analysis yields the Query
 * that plan() consumes. One variant puts the result in a memory context of its own, and another
 * wraps a SELECT in an INSERT before analysis. Text that holds no suitable statement gives null,
 * while errors in analysis are raised.
 */
#include "query/qv_parse_plan.h"

#include <cstdio>
#include <cstring>

#include "parser/dml_nodes.h"
#include "parser/node.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_select.h"
#include "query/qv_plan.h"
#include "query/qv_pretreat_param.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {

bool is_dml_tag(int tag) {
  return tag == T_InsertStmt || tag == T_DeleteStmt || tag == T_UpdateStmt || tag == T_SelectStmt;
}

// While a plan for reuse is made, the bound values count as several rows
// of values: the analysis then reads their types only.
class TypesOnly {
 public:
  explicit TypesOnly(bool on) : thd_(curr_thd()), saved_(thd_->param_rows) {
    if (on && thd_->params && thd_->param_num > 0) thd_->param_rows = 2;
  }
  // Runs on a throw as well, so a failed analysis does not leave the thread with the altered row
  // count.
  ~TypesOnly() { thd_->param_rows = saved_; }
  TypesOnly(const TypesOnly&) = delete;
  TypesOnly& operator=(const TypesOnly&) = delete;

 private:
  Thd* thd_;
  int32_t saved_;
};

}  // namespace

Query* analyse_dml_stmt(Node* stmt, int8_t mode) {
  switch (stmt->tag) {
    case T_InsertStmt: return parse_insert(reinterpret_cast<InsertStmt*>(stmt), mode, nullptr);
    case T_DeleteStmt: return parse_delete(reinterpret_cast<DeleteStmt*>(stmt), mode, nullptr);
    case T_UpdateStmt: return parse_update(reinterpret_cast<UpdateStmt*>(stmt), mode, nullptr);
    case T_SelectStmt: {
      auto* s = reinterpret_cast<SelectStmt*>(stmt);
      return s->set_op ? parse_setop(nullptr, s, mode, nullptr) : parse_select(nullptr, s, mode, nullptr);
    }
    default: qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  __builtin_unreachable();
}

DMLNode* parse_and_plan(const char* text, bool force) {
  List* stmts = parse_str(text, false, DIALECT_PSQL);
  if (!stmts) return nullptr;
  auto* raw = static_cast<Node*>(lfirst(stmts));
  if (!raw || !is_dml_tag(raw->tag)) return nullptr;
  int32_t next = 1;
  pretreat_qry_params(raw, next);
  TypesOnly types_only(!force);
  Query* q = analyse_dml_stmt(raw, QMODE_DIRECT);
  // Without force such a SELECT is refused for reuse and the caller gets null; with force it is
  // planned for the values at hand.
  if (!force && raw->tag == T_SelectStmt && (q->limit_param || q->untyped_param)) return nullptr;
  return plan(curr_mem(), q);
}

DMLNode* parse_and_plan(MemCtx* ctx, const char* text, bool force) {
  // The plan lives in a context of its own, handed over through keep_mem on success and freed on a
  // throw or a null result. CurrMemScope ends inside the try block, so the context is no longer
  // current when it is freed.
  MemCtx* m = &create_link_mem(ctx, false)->head;
  DMLNode* p = nullptr;
  try {
    CurrMemScope cur(m);
    p = parse_and_plan(text, force);
  } catch (...) {
    m->clear(m);
    mc_free(m);
    throw;
  }
  if (!p) {
    m->clear(m);
    mc_free(m);
    return nullptr;
  }
  p->keep_mem = m;
  return p;
}

Node* graft_insert(const char* target, Node* query, CharSet* cset, int dialect) {
  // The fixed text takes 24 characters and the terminator one, so 32 spare bytes are enough for
  // any target.
  size_t n = strlen(target) + 32;
  auto* text = static_cast<char*>(mc_alloc(curr_mem(), n));
  snprintf(text, n, "INSERT INTO %s SELECT NULL", target);
  List* stmts = parse_str(cset, text, false, dialect);
  auto* ins = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
  if (!ins || ins->tag != T_InsertStmt) qv_raise(ERR_ERROR, err::PARSE);
  // The parsed SELECT NULL is a placeholder that lets the parser build the target; the caller's
  // tree replaces it without a copy.
  reinterpret_cast<InsertStmt*>(ins)->query = query;
  return ins;
}

DMLNode* parse_and_plan_insert(const char* text, const char* target) {
  List* stmts = parse_str(text, false, DIALECT_PSQL);
  auto* raw = stmts ? static_cast<Node*>(lfirst(stmts)) : nullptr;
  if (!raw || raw->tag != T_SelectStmt) return nullptr;
  Node* ins = graft_insert(target, raw, nullptr, DIALECT_PSQL);
  int32_t next = 1;
  // Runs after the graft, so the parameters are prepared on the complete INSERT tree.
  pretreat_qry_params(ins, next);
  return plan(curr_mem(), analyse_dml_stmt(ins, QMODE_DIRECT));
}
