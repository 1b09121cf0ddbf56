// Index key lists.
#include "catalog/cata_index_keys.h"

#include <cstring>
#include <string>

#include "catalog/cata_table.h"
#include "catalog/cata_type.h"
#include "catalog/row_layer_hooks.h"
#include "catalog/sql_text_hooks.h"
#include "parser/ddl_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/node.h"
#include "parser/node_copy.h"
#include "parser/node_fields.h"
#include "parser/parse.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/column_desc.h"
#include "storage/heap_table.h"

namespace {

// Converts between the KEYS text of an index and its key elements. parse_index_keys wraps the text
// in a CREATE INDEX statement, runs the SQL parser over it and fills idx->keys, handing elements
// with arguments to parse_func_idx_elem. index_key2str goes the other way, printing plain keys
// from the table's column names and function keys from the call tree kept in func_call. Because
// the printer reads that tree, rename_index_key_col edits the column references inside it. It
// relies on arg_fields holding the column numbers in the order in which parsing met the
// references.
constexpr int kMaxFuncCols = 8;

char* to_mem(const std::string& s) { return mc_strdup(curr_mem(), s.c_str()); }

// A column reference: one plain name link.
const Ident* column_ref(const Node* n) {
  if (!n || n->tag != T_Ident) return nullptr;
  auto* id = reinterpret_cast<const Ident*>(n);
  return id->kind == IDENT_NAME && !id->next && !id->args && !id->star ? id : nullptr;
}

void print_node(std::string& out, const Node* n);

// Writes a constant so that the grammar can read it back; a string such as it's comes out as
// 'it''s', and a string constant with a null pointer as ''.
void print_const(std::string& out, const ConstNode* c) {
  switch (c->val_kind) {
    case T_Integer: out += std::to_string(c->val.ival); break;
    case T_String:
      out.push_back('\'');
      for (const char* p = c->val.str ? c->val.str : ""; *p; ++p) {
        if (*p == '\'') out.push_back('\'');
        out.push_back(*p);
      }
      out.push_back('\'');
      break;
    case T_Null: out += "NULL"; break;
    // Other constants keep the text the parser stored for them.
    default: out += c->val.str ? c->val.str : "NULL"; break;
  }
}

// Prints the argument forms a function key may have: a column, a constant, or a cast, whose
// operand is printed by recursion. A null node or a node of another tag appends nothing.
void print_node(std::string& out, const Node* n) {
  if (const Ident* id = column_ref(n)) {
    append_quoted_name(out, id->name);
  } else if (n && n->tag == T_ConstNode) {
    print_const(out, reinterpret_cast<const ConstNode*>(n));
  } else if (n && n->tag == T_TypeCast) {
    auto* tc = reinterpret_cast<const TypeCast*>(n);
    out += "CAST(";
    print_node(out, tc->expr);
    out += " AS ";
    out += tc->type && tc->type->name ? tc->type->name : "";
    if (tc->type && tc->type->typmod > 0) {
      // NUMERIC: precision << 16 | scale.
      auto m = static_cast<uint32_t>(tc->type->typmod);
      out.push_back('(');
      // A nonzero upper half means precision and scale: 655362 is 10 << 16 | 2 and prints (10,2).
      // A plain length such as 20 has an empty upper half and prints (20).
      if (m >> 16) {
        out += std::to_string(m >> 16);
        out.push_back(',');
        // The cast to int16_t brings back the sign of a negative scale: 0xFFFE prints as -2.
        out += std::to_string(static_cast<int16_t>(m & 0xFFFF));
      } else {
        out += std::to_string(m);
      }
      out.push_back(')');
    }
    out.push_back(')');
  }
}

// An expression key's text: the expression in parentheses, as the SQL
// printer writes it.
void print_expr_key(std::string& out, const IndexElem* e) {
  Node* n = e->args ? static_cast<Node*>(lfirst(e->args)) : nullptr;
  out.push_back('(');
  if (n && g_sql_text_hooks.strof) {
    // The printer's result is owned here and must be released after copying. Without a printer, or
    // with a null result, the key prints as ().
    char* text = g_sql_text_hooks.strof(n);
    out += text ? text : "";
    if (text) mc_free(text);
  }
  out.push_back(')');
}

// An element without a name is an expression key and goes to print_expr_key; a named one prints
// like substr("a",1,3). The same text serves error messages, the planner and the stored KEYS, so a
// change of format reaches all three.
void print_call(std::string& out, const IndexElem* e) {
  if (!e->name) {
    print_expr_key(out, e);
    return;
  }
  out += e->name;
  out.push_back('(');
  bool first = true;
  for (List* c = e->args; c; c = lnext(c)) {
    if (!first) out.push_back(',');
    first = false;
    print_node(out, static_cast<const Node*>(lfirst(c)));
  }
  out.push_back(')');
}

// Whether an Ident chain is a call: names, then one argument link.
bool is_call(const Ident* id) {
  for (; id; id = id->next) {
    if (id->kind == IDENT_ARGS) return !id->next;
    if (id->kind != IDENT_NAME || id->args || id->star) return false;
  }
  return false;
}

// Walks an expression key's raw tree in order: fn(ident) for each column
// reference (a plain name), into the arguments of calls and every other
// node's children. The first node that is no column, call, constant or
// operation of them (a qualified name, a subquery) is returned; null when
// there is none.
template <class Fn>
const Node* walk_expr_key(const Node* n, Fn&& fn, int depth = 0) {
  constexpr int kMaxDepth = 200;
  if (!n) return nullptr;
  // Nesting deeper than 200 levels is reported as a bad node, which bounds the recursion and makes
  // expr_key_columns raise instead of exhausting the stack.
  if (depth > kMaxDepth) return n;
  // This test has to come before the general T_Ident branch, which would refuse a bare name as no
  // call. The const_cast lets rename_index_key_col change the name in place.
  if (const Ident* col = column_ref(n)) {
    fn(const_cast<Ident*>(col));
    return nullptr;
  }
  if (n->tag == T_Ident) {
    auto* id = reinterpret_cast<const Ident*>(n);
    if (!is_call(id)) return n;
    while (id->kind != IDENT_ARGS) id = id->next;
    // Only the argument list is walked, so the function's own name never reaches fn as if it were
    // a column.
    for (List* c = id->args; c; c = lnext(c))
      if (const Node* bad = walk_expr_key(static_cast<const Node*>(lfirst(c)), fn, depth + 1)) return bad;
    return nullptr;
  }
  // Queries stop the walk before their layout is looked up, so that names inside them are not
  // taken for columns of the indexed table.
  if (n->tag == T_SubLinkNode || n->tag == T_SelectStmt) return n;
  const NodeLayout* l = node_layout(n->tag);
  // Without a layout the children cannot be found, so the node is refused rather than skipped.
  if (!l) return n;
  auto* base = reinterpret_cast<const char*>(n);
  for (uint16_t i = 0; i < l->nfields; i++) {
    const NodeField& f = l->fields[i];
    const void* at = base + f.offset;
    // The field kind tells how to read the memory at the offset: one node pointer, a list of
    // nodes, or a list of lists. Fields of other kinds hold nothing to walk and are passed over.
    if (f.kind == NF_NODE) {
      if (const Node* bad = walk_expr_key(*static_cast<Node* const*>(at), fn, depth + 1)) return bad;
    } else if (f.kind == NF_LIST || f.kind == NF_LISTS) {
      for (List* c = *static_cast<List* const*>(at); c; c = lnext(c)) {
        if (f.kind == NF_LIST) {
          if (const Node* bad = walk_expr_key(static_cast<const Node*>(lfirst(c)), fn, depth + 1)) return bad;
          continue;
        }
        for (List* d = static_cast<List*>(lfirst(c)); d; d = lnext(d))
          if (const Node* bad = walk_expr_key(static_cast<const Node*>(lfirst(d)), fn, depth + 1)) return bad;
      }
    }
  }
  return nullptr;
}

std::string node_text(const Node* n) {
  std::string text;
  if (n && g_sql_text_hooks.strof) {
    char* p = g_sql_text_hooks.strof(const_cast<Node*>(n));
    text = p ? p : "";
    if (p) mc_free(p);
  }
  return text;
}

// The column references of an expression key, as parse_func_idx_elem does
// for a call's arguments.
void expr_key_columns(Table* t, IndexElem* elem, IdxKey* key) {
  Node* expr = elem->args ? static_cast<Node*>(lfirst(elem->args)) : nullptr;
  int n = 0;
  const Node* bad = walk_expr_key(expr, [&](Ident* col) {
    // The check precedes the store, so arg_fields never gets a ninth entry. References are
    // counted, not distinct columns: a + a takes two slots.
    if (n > kMaxFuncCols - 1) qv_raise(ERR_ERROR, err::IDX_FUNC_COLS);
    int fno = get_field_no(t, col->name);
    if (fno < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, col->name);
    key->arg_fields[n++] = static_cast<int16_t>(fno);
  });
  if (bad) qv_raise(ERR_ERROR, err::IDX_FUNC_ARG, node_text(bad).c_str());
  // An expression of constants only, such as 1 + 2, ends here.
  if (n == 0) qv_raise(ERR_ERROR, err::IDX_FUNC_NO_COL);
  key->arg_num = static_cast<uint8_t>(n);
}

}  // namespace

void append_quoted_name(std::string& out, const char* name) {
  out.push_back('"');
  for (const char* p = name ? name : ""; *p; ++p) {
    if (*p == '"') out.push_back('"');
    out.push_back(*p);
  }
  out.push_back('"');
}

IdxKey parse_func_idx_elem(MemCtx* ctx, Table* t, IndexElem* elem) {
  IdxKey key{};
  // A nameless element with exactly one argument is an expression key.
  if (!elem->name && elem->args && !lnext(elem->args)) {
    // An expression over the table's columns.
    expr_key_columns(t, elem, &key);
    // The element is cloned into ctx, so the key does not depend on the lifetime of the parse
    // tree.
    key.func_call = clone_node(ctx, reinterpret_cast<const Node*>(elem));
    std::string text;
    print_call(text, elem);
    // An expression key cannot do without the planner, unlike a named call, which falls back to
    // the parsed call below.
    if (!g_row_layer.plan_func_key) qv_raise(ERR_ERROR, err::IDX_KEY_NOT_FUNC, text.c_str());
    g_row_layer.plan_func_key(ctx, t, text.c_str(), &key);
    return key;
  }
  // A type name called like a function is a conversion, not a function.
  if (!elem->name || get_sys_type(elem->name)) {
    std::string text;
    print_call(text, elem);
    qv_raise(ERR_ERROR, err::IDX_KEY_NOT_FUNC, text.c_str());
  }
  int n = 0;
  for (List* c = elem->args; c; c = lnext(c)) {
    if (n > kMaxFuncCols - 1) qv_raise(ERR_ERROR, err::IDX_FUNC_COLS);
    auto* arg = static_cast<const Node*>(lfirst(c));
    const Ident* col = column_ref(arg);
    // A cast of a column counts as a reading of that column. Constants are accepted but take no
    // slot: substr(a,2) gives arg_num 1.
    if (!col && arg && arg->tag == T_TypeCast) col = column_ref(reinterpret_cast<const TypeCast*>(arg)->expr);
    if (col) {
      int fno = get_field_no(t, col->name);
      if (fno < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, col->name);
      key.arg_fields[n++] = static_cast<int16_t>(fno);
    } else if (!arg || arg->tag != T_ConstNode) {
      std::string text;
      print_node(text, arg);
      qv_raise(ERR_ERROR, err::IDX_FUNC_ARG, text.c_str());
    }
  }
  if (n == 0) qv_raise(ERR_ERROR, err::IDX_FUNC_NO_COL);
  key.arg_num = static_cast<uint8_t>(n);
  // The whole element is kept, not just its arguments, since print_call and rename_index_key_col
  // both need its name and argument list.
  key.func_call = clone_node(ctx, reinterpret_cast<const Node*>(elem));
  if (g_row_layer.plan_func_key) {
    std::string text;
    print_call(text, elem);
    g_row_layer.plan_func_key(ctx, t, text.c_str(), &key);
  } else {
    // No analyser below the row layer: the call itself marks the key.
    key.func_expr = reinterpret_cast<Expr*>(key.func_call);
  }
  return key;
}

bool parse_index_keys(Table* t, Index* idx, const char* keys) {
  // Names go in quoted with their quotes doubled, so any stored name parses.
  std::string text = "CREATE INDEX ";
  append_quoted_name(text, idx->index_name);
  text += " ON ";
  append_quoted_name(text, t->name);
  text += "(";
  text += keys ? keys : "";
  text += ");";
  List* stmts = parse_str(text.c_str(), false, DIALECT_PSQL);
  auto* stmt = static_cast<IndexStmt*>(lfirst(stmts));
  int i = 0;
  List* c = stmt->params;
  // The loop stops at field_num because idx->keys has no more room. With field_num 2 and three
  // elements, c still points at the third afterwards and the function returns false.
  for (; c && i < idx->field_num; c = lnext(c), ++i) {
    auto* e = static_cast<IndexElem*>(lfirst(c));
    IdxKey& k = idx->keys[i];
    if (e->args) {
      k = parse_func_idx_elem(idx->mem, t, e);
      // Must follow the assignment of the whole key, which would overwrite the direction.
      k.desc = static_cast<int8_t>(e->descending ? 1 : 0);
      continue;
    }
    int fno = get_field_no(t, e->name);
    if (fno < 0) qv_raise(ERR_ERROR, err::FIELD_NO_EXIST, e->name);
    k.field_no = fno;
    k.desc = static_cast<int8_t>(e->descending ? 1 : 0);
    switch (idx->index_type) {
      case 0:  // BTREE
      case 3:  // BITMAP
        column_key_type(t, fno, &k);
        break;
      case 1:  // RTREE: one column
        // Lowering field_num also ends the loop after this element, so a second one in the text
        // makes the result false.
        idx->field_num = 1;
        idx->keys[0].field_no = fno;
        break;
      default:
        break;
    }
  }
  return c == nullptr;
}

bool rename_index_key_col(Index* idx, int col, const char* new_name) {
  bool reads = false;
  for (int i = 0; i < idx->field_num; ++i) {
    IdxKey& k = idx->keys[i];
    if (!k.func_expr) {
      // A plain key stores only the column number, and index_key2str takes its name from the
      // table, so there is nothing to rename.
      reads = reads || k.field_no == col;
      continue;
    }
    // Column arguments in order, as parse_func_idx_elem numbered them.
    int n = 0;
    auto* call = reinterpret_cast<IndexElem*>(k.func_call);
    if (call && !call->name) {
      walk_expr_key(call->args ? static_cast<Node*>(lfirst(call->args)) : nullptr, [&](Ident* ref) {
        // The slot advances on each reference, matching or not. For a + b * a with arg_fields 0,
        // 1, 0 and col 0, the first and third references are renamed.
        if (n >= k.arg_num || k.arg_fields[n++] != col) return;
        ref->name = mc_strdup(idx->mem, new_name);
        reads = true;
      });
      continue;
    }
    for (List* c = call ? call->args : nullptr; c && n < k.arg_num; c = lnext(c)) {
      auto* arg = static_cast<Node*>(lfirst(c));
      const Ident* ref = column_ref(arg);
      if (!ref && arg && arg->tag == T_TypeCast) ref = column_ref(reinterpret_cast<const TypeCast*>(arg)->expr);
      // Constants took no slot when the key was parsed, so they must not advance n here either.
      if (!ref) continue;
      if (k.arg_fields[n++] != col) continue;
      const_cast<Ident*>(ref)->name = mc_strdup(idx->mem, new_name);
      reads = true;
    }
  }
  return reads;
}

bool has_func_keys(const Index* idx) {
  // func_expr is the mark of a function key, set with or without a planner; a null idx gives
  // false.
  for (int i = 0; idx && i < idx->field_num; i++)
    if (idx->keys[i].func_expr) return true;
  return false;
}

char* index_key2str(const Index* idx) {
  std::string out;
  for (int i = 0; i < idx->field_num; ++i) {
    const IdxKey& k = idx->keys[i];
    if (i) out.push_back(',');
    if (k.func_expr && k.func_call)
      print_call(out, reinterpret_cast<const IndexElem*>(k.func_call));
    else if (idx->table && k.field_no >= 0 && k.field_no < idx->table->field_num)
      // Whole: a quoted column name may hold a dot.
      append_quoted_name(out, idx->table->fields[k.field_no].name);
    // The direction follows the key itself, giving text such as "a",lower("b") DESC, which
    // parse_index_keys reads back.
    if (k.desc == 1) out += " DESC";
  }
  return to_mem(out);
}
