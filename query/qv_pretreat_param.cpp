// Numbering of anonymous parameter markers in raw statements.
#include "query/qv_pretreat_param.h"

#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/pl_nodes.h"
#include "query/qv_parse_attr.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"

namespace {

// While set (pretreat_all_params), named markers take numbers too.
struct NameCount {
  List* names;    // the distinct names met, in current memory
  int32_t anon;   // "?" markers met
  bool shifted;   // a "?" took a number other than its rank among them
};
// Null except while pretreat_all_params runs, and null makes visit number the "?" markers alone.
// It points at a local of that function, so it must be cleared on every way out.
thread_local NameCount* t_names = nullptr;

// Gives a name its number at the first place it is met; a repeat takes none. In ":a, ?, :a, ?" the
// first ":a" takes 1, the first "?" 2, the second ":a" nothing and the last "?" 3. Callers test
// t_names first, since it is read here unchecked.
void count_name(char* name, int32_t& next) {
  for (List* l = t_names->names; l; l = lnext(l))
    if (name_matches(static_cast<char*>(lfirst(l)), name)) return;
  t_names->names = lappend(t_names->names, name);
  ++next;
}

void visit(Node*& n, int32_t& next);

// A typed child pointer cannot bind to Node*&, so it passes through a local that is written back
// afterwards; without the write-back a replaced marker would be lost.
template <class T>
void visit_field(T*& f, int32_t& next) {
  Node* n = reinterpret_cast<Node*>(f);
  visit(n, next);
  f = reinterpret_cast<T*>(n);
}

void visit_list(List* l, int32_t& next) {
  for (; l; l = lnext(l)) {
    Node* n = static_cast<Node*>(lfirst(l));
    visit(n, next);
    // The cell is rewritten because visit may have put a new node in n.
    l->datum.ptr = n;
  }
}

// A numbered host marker in place of the "?", at the same source position.
Node* numbered(ParamNode* m, int32_t no) {
  auto* id = reinterpret_cast<Ident*>(newNode(static_cast<int>(sizeof(Ident)), T_Ident));
  id->h.loc = m->h.loc;
  id->kind = IDENT_HOST;
  id->param_no = no;
  return reinterpret_cast<Node*>(id);
}

// Clauses are visited in the order they are written, not in the order they are evaluated, as next
// grows with each marker. "SELECT ? FROM t WHERE a = ? LIMIT ?" gives 1 to the target, 2 to the
// condition and 3 to the limit.
void visit_select(SelectStmt* s, int32_t& next) {
  for (List* l = s->with_clause; l; l = lnext(l)) {
    Node* n = static_cast<Node*>(lfirst(l));
    visit(n, next);
    l->datum.ptr = n;
  }
  // For a set operation only the two branches and the common sort list are walked here; each
  // branch numbers its own clauses when visit reaches it.
  if (s->set_op) {
    visit_field(s->larg, next);
    visit_field(s->rarg, next);
    visit_list(s->sort_clause, next);
  } else {
    visit_list(s->target_list, next);
    visit_list(s->from_clause, next);
    visit(s->where_clause, next);
    if (s->connect_by) {
      visit(s->connect_by, next);
      visit(s->start_with, next);
      visit(s->keep_clause, next);
    }
    visit_list(s->group_clause, next);
    visit(s->having_clause, next);
    visit_list(s->sort_clause, next);
  }
  // LIMIT and OFFSET as written: "LIMIT offset, count" names the offset first.
  if (s->comma_limit) {
    visit(s->limit_offset, next);
    visit(s->limit_count, next);
  } else {
    visit(s->limit_count, next);
    visit(s->limit_offset, next);
  }
}

// Takes the parent's own slot by reference, so that replacing a "?" changes the tree itself. Null
// slots are skipped, which lets callers pass optional clauses untested. Node kinds without a case
// are left as they are, so a new kind that can hold markers needs a case with its children in
// written order.
void visit(Node*& n, int32_t& next) {
  check_stack();
  if (!n) return;
  switch (n->tag) {
    case T_ParamNode: {
      auto* m = reinterpret_cast<ParamNode*>(n);
      if (m->kind == 0) {
        // The rank is counted before next is taken. In "?, :a, ?" the second "?" has rank 2 but
        // takes number 3, which sets shifted; in "?, ?, :a" ranks and numbers agree and it stays
        // false.
        if (t_names && ++t_names->anon != next) t_names->shifted = true;
        n = numbered(m, next++);
      } else if (m->kind == 1 && t_names && m->name) {
        // The named marker only uses up a number; its node is not replaced.
        count_name(m->name, next);
      }
      return;
    }
    case T_JoinedTable: {
      auto* j = reinterpret_cast<JoinedTable*>(n);
      visit(j->larg, next);
      visit(j->rarg, next);
      visit(j->on_cond, next);
      return;
    }
    case T_SubqueryRef:
      visit_field(reinterpret_cast<SubqueryRef*>(n)->query, next);
      return;
    case T_RelationExpr:
      // A table function's expression reads its markers in place.
      visit(reinterpret_cast<RelationExpr*>(n)->table_func, next);
      return;
    case T_SortBy:
      visit(reinterpret_cast<SortBy*>(n)->expr, next);
      return;
    case T_GroupingSet:
      visit_list(reinterpret_cast<GroupingSet*>(n)->items, next);
      return;
    case T_OpNode: {
      auto* o = reinterpret_cast<OpNode*>(n);
      switch (o->kind) {
        case OP_OPER:
          visit(o->lexpr, next);
          visit(o->rexpr, next);
          // LIKE's ESCAPE operand is written last.
          visit(o->third, next);
          return;
        case OP_AND:
        case OP_OR:
          visit(o->lexpr, next);
          visit(o->rexpr, next);
          return;
        case OP_NOT:
        case OP_ISNULL:
        case OP_NOTNULL:
          // Both slots can be passed for these operators, as visit returns at once on a null one.
          visit(o->lexpr, next);
          visit(o->rexpr, next);
          return;
        default:
          return;
      }
    }
    case T_PriorNode:
      visit(reinterpret_cast<PriorNode*>(n)->expr, next);
      return;
    case T_Ident:
      // A named host identifier shares the list of names with the ParamNode form, so one name
      // written in both forms takes a single number.
      if (auto* h = reinterpret_cast<Ident*>(n); t_names && h->kind == IDENT_HOST && h->name)
        count_name(h->name, next);
      // The links of the chain are walked in turn because an argument list can hang from any of
      // them.
      for (Ident* p = reinterpret_cast<Ident*>(n); p; p = p->next)
        if (p->kind == IDENT_ARGS && !p->star) visit_list(p->args, next);
      return;
    case T_NamedArg:
      visit(reinterpret_cast<NamedArg*>(n)->value, next);
      return;
    case T_InListNode: {
      auto* in = reinterpret_cast<InListNode*>(n);
      visit(in->expr, next);
      visit_list(in->items, next);
      return;
    }
    case T_RowInNode: {
      auto* r = reinterpret_cast<RowInNode*>(n);
      visit_list(r->row, next);
      // Each entry of rows is itself a list. Replacements go into the inner cells, so the outer
      // ones need no update.
      for (List* l = r->rows; l; l = lnext(l)) visit_list(static_cast<List*>(lfirst(l)), next);
      return;
    }
    case T_LeastNode:
    case T_GreatestNode:
      // Nodes of both tags are read as LeastNode, which holds only while a greatest node keeps its
      // args in the same place.
      visit_list(reinterpret_cast<LeastNode*>(n)->args, next);
      return;
    case T_WindowNode: {
      auto* w = reinterpret_cast<WindowNode*>(n);
      visit_field(w->func, next);
      visit_list(w->partition, next);
      visit_list(w->order, next);
      // Frame bounds, RANGE or ROWS, are written last.
      visit(w->start_expr, next);
      visit(w->end_expr, next);
      return;
    }
    case T_TargetEl:
      visit(reinterpret_cast<TargetEl*>(n)->expr, next);
      return;
    case T_TypeCast:
      visit(reinterpret_cast<TypeCast*>(n)->expr, next);
      return;
    case T_SubLinkNode: {
      auto* s = reinterpret_cast<SubLinkNode*>(n);
      // EXISTS, NOT EXISTS (2) and scalar subqueries have no left operands.
      if (s->kind != SUBLINK_EXISTS && s->kind != 2 && s->kind != SUBLINK_EXPR) visit_list(s->lexprs, next);
      visit(s->subquery, next);
      return;
    }
    case T_CaseNode: {
      auto* c = reinterpret_cast<CaseNode*>(n);
      visit(c->arg, next);
      visit_list(c->whens, next);
      visit(c->dflt, next);
      return;
    }
    case T_WhenClause: {
      auto* w = reinterpret_cast<WhenClause*>(n);
      visit(w->cond, next);
      visit(w->result, next);
      return;
    }
    case T_NvlNode: {
      // NVL2 keeps its third argument where NVL keeps its second.
      auto* v = reinterpret_cast<NvlNode*>(n);
      // NVL2(?, ?, ?) numbers expr, if_not_null and if_null as 1, 2 and 3; NVL(?, ?) has no
      // if_not_null and gives 2 to if_null.
      visit(v->expr, next);
      if (v->if_not_null) visit(v->if_not_null, next);
      visit(v->if_null, next);
      return;
    }
    case T_BetweenNode: {
      auto* b = reinterpret_cast<BetweenNode*>(n);
      visit(b->expr, next);
      visit(b->low, next);
      visit(b->high, next);
      return;
    }
    case T_InsertStmt: {
      auto* s = reinterpret_cast<InsertStmt*>(n);
      visit_list(s->columns, next);
      // Rows are numbered one after another: in VALUES (?, ?), (?, ?) the second row takes 3 and
      // 4. The query is looked at only when there are no value rows.
      if (s->values_rows) {
        for (List* l = s->values_rows; l; l = lnext(l)) visit_list(static_cast<List*>(lfirst(l)), next);
      } else {
        visit(s->query, next);
      }
      visit_list(s->returning, next);
      return;
    }
    case T_DeleteStmt: {
      auto* s = reinterpret_cast<DeleteStmt*>(n);
      visit_list(s->from_clause, next);
      visit(s->where_clause, next);
      visit_list(s->returning, next);
      return;
    }
    case T_UpdateStmt: {
      auto* s = reinterpret_cast<UpdateStmt*>(n);
      visit_list(s->tables, next);
      visit_list(s->from_clause, next);
      // With one query for the whole row, all targets are written before it, so they are walked
      // first. Otherwise targets and values alternate, as in "SET a = ?, b = ?".
      if (s->row_query) {
        for (List* l = s->set_list; l; l = lnext(l)) visit_field(static_cast<UpdTarget*>(lfirst(l))->target, next);
        visit(s->row_query, next);
      } else {
        for (List* l = s->set_list; l; l = lnext(l)) {
          auto* t = static_cast<UpdTarget*>(lfirst(l));
          visit_field(t->target, next);
          visit(t->value, next);
        }
      }
      visit(s->where_clause, next);
      visit_list(s->returning, next);
      return;
    }
    case T_SelectStmt:
      visit_select(reinterpret_cast<SelectStmt*>(n), next);
      return;
    default:
      return;
  }
}

}  // namespace

// next is left one past the last number given: three "?" started at 1 leave it at 4.
void pretreat_qry_params(Node*& n, int32_t& next) { visit(n, next); }

bool pretreat_all_params(Node*& n) {
  NameCount count{nullptr, 0, false};
  t_names = &count;
  int32_t next = 1;
  try {
    visit(n, next);
  } catch (...) {
    // Without this an exception from the walk would leave t_names pointing into a dead stack
    // frame, and the next numbering on this thread would write through it.
    t_names = nullptr;
    throw;
  }
  t_names = nullptr;
  return count.shifted;
}
