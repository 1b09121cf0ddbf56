#include "query/qv_parse_view.h"

#include <utility>
#include <vector>

#include "catalog/cata_view.h"
#include "parser/dml_nodes.h"
#include "parser/node_copy.h"
#include "parser/obj_nodes.h"
#include "parser/parse.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_select.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/thd.h"

namespace {

// A context of its own for the parse and the checking analysis, freed
// however the compile ends.
class ScratchMem {
 public:
  ScratchMem() : mem_(&create_link_mem(curr_mem(), true)->head), in_(mem_) {}
  ~ScratchMem() {
    mem_->clear(mem_);
    mc_free(mem_);
  }
  ScratchMem(const ScratchMem&) = delete;
  ScratchMem& operator=(const ScratchMem&) = delete;

 private:
  MemCtx* mem_;
  CurrMemScope in_;
};

class SchemaScope {
 public:
  SchemaScope(Thd* thd, int32_t schema) : thd_(thd), saved_(thd->schema_id) { thd->schema_id = schema; }
  ~SchemaScope() { thd_->schema_id = saved_; }
  SchemaScope(const SchemaScope&) = delete;
  SchemaScope& operator=(const SchemaScope&) = delete;

 private:
  Thd* thd_;
  int32_t saved_;
};

// The views whose stored SELECT this thread is analysing, outermost first.
// A view met again inside its own expansion reads itself (CREATE OR
// REPLACE can make such a cycle): it is refused as invalid rather than
// expanded without end.
// Entries are (database id, view id).
thread_local std::vector<std::pair<int32_t, int32_t>> t_expanding;

struct Expanding {
  explicit Expanding(const View* v) {
    const std::pair<int32_t, int32_t> id{v->db_id, v->obj_id};
    for (const auto& e : t_expanding)
      if (e == id) qv_raise(ERR_ERROR, err::VIEW_INVALID, v->name ? v->name : "");
    t_expanding.push_back(id);
  }
  ~Expanding() { t_expanding.pop_back(); }
  Expanding(const Expanding&) = delete;
  Expanding& operator=(const Expanding&) = delete;
};

}  // namespace

void compile_view_text(View* v, const char* sql) {
  ScratchMem scratch;
  List* stmts = parse_str(sql, false, DIALECT_PSQL);
  auto* n = stmts && !lnext(stmts) ? static_cast<Node*>(lfirst(stmts)) : nullptr;
  if (!n || n->tag != T_ViewStmt || !reinterpret_cast<ViewStmt*>(n)->query)
    qv_raise(ERR_ERROR, err::VIEW_INVALID, v->name ? v->name : "");
  Node* select = reinterpret_cast<ViewStmt*>(n)->query;
  v->query = clone_node(v->mem, select);
  v->col_names = nullptr;
  for (List* l = reinterpret_cast<ViewStmt*>(n)->columns; l; l = lnext(l))
    v->col_names = mc_lappend(v->mem, v->col_names, mc_strdup(v->mem, static_cast<char*>(lfirst(l))));
  analyse_view(nullptr, v);
}

Query* analyse_view(Query* parent, View* v) {
  Expanding expanding(v);
  auto* select = reinterpret_cast<SelectStmt*>(clone_node(curr_mem(), static_cast<Node*>(v->query)));
  SchemaScope in_schema(curr_thd(), v->schema_id);
  return parse_select(parent, select, QMODE_COMPILE, nullptr);
}
