// Prints raw nodes as "(Tag field ...)"; unknown tags print as "(tag N)".
#include "tests/parser/tree_dump.h"

#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/list.h"

namespace qvtest {

std::string dump_list(const List* l) {
  std::string s = "(";
  for (const List* c = l; c; c = c->next) {
    if (c != l) s += " ";
    s += dump_node(static_cast<const Node*>(lfirst(c)));
  }
  return s + ")";
}

std::string dump_node(const Node* n) {
  if (!n) return "null";
  switch (n->tag) {
    case T_SelectStmt: {
      auto* s = reinterpret_cast<const SelectStmt*>(n);
      return "(Select " + dump_list(s->target_list) + ")";
    }
    case T_TargetEl: {
      auto* t = reinterpret_cast<const TargetEl*>(n);
      return "(Target " + dump_node(t->expr) + (t->label ? std::string(" AS ") + t->label : "") + ")";
    }
    case T_ConstNode: {
      auto* c = reinterpret_cast<const ConstNode*>(n);
      switch (c->val_kind) {
        case T_Integer: return "(Int " + std::to_string(c->val.ival) + ")";
        case T_Numeric: return std::string("(Num ") + c->val.str + ")";
        case T_String: return std::string("(Str '") + c->val.str + "')";
        case T_BitString: return std::string("(Bits ") + c->val.str + ")";
        case T_Boolean: return c->val.bval ? "(Bool true)" : "(Bool false)";
        case T_Null: return "(Null)";
      }
      return "(Const ?)";
    }
    case T_NullStmt: return "(NullStmt)";
  }
  return "(tag " + std::to_string(n->tag) + ")";
}

}  // namespace qvtest
