// EXPLAIN text: operator lines from each operator's plan_line, children
// indented by level, verbose tips from the filters of each operator's path.
#include "stmt/dml_explain.h"

#include <cstdio>
#include <cstring>

#include "parser/adm_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/node.h"
#include "query/qv_nodes.h"
#include "query/qv_parse_dml.h"
#include "query/qv_parse_select.h"
#include "query/qv_path.h"
#include "query/qv_plan.h"
#include "query/scan.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/stack_guard.h"

namespace {

constexpr const char* TIPS_BANNER = "\r\n-----------------------Tips--------------------------\r\n";
// Width of the line-number field of a tip.
constexpr int TIP_FIELD = 4;
// The last tags of the table scans (from ST_SEQ_SCAN) and of the joins (from
// ST_NEST_JOIN), kinds built here or not.
constexpr int32_t LAST_TAB_SCAN_TAG = 819;
constexpr int32_t LAST_JOIN_TAG = 825;

// The number n over the start of a field of `width` blanks. A number as wide
// as the field or wider keeps all its digits and one blank after them.
void add_number_field(XString& text, int n, int width) {
  char digits[16];
  int len = snprintf(digits, sizeof digits, "%d", n);
  if (width <= len) width = len + 1;
  // Tree lines ask for at most 2 * 200 + 2 = 402 blanks because their depth is clamped, and the
  // array holds 416 bytes. The cap below keeps the last byte for the terminator.
  char field[EXPLAIN_MAX_DEPTH * 2 + 16];
  if (width > static_cast<int>(sizeof field) - 1) width = static_cast<int>(sizeof field) - 1;
  memset(field, ' ', static_cast<size_t>(width));
  // The digits go in without a terminator, so the blanks behind them stay: 7 in width 4 gives the
  // digit and three blanks.
  memcpy(field, digits, static_cast<size_t>(len));
  field[width] = 0;
  text += field;
}

// Appends the whole of src to text.
void append_text(XString& text, const XString& src) {
  char chunk[XSTRING_PIECE + 1];
  for (int at = 0; at < src.length;) {
    int n = 0;
    while (n < XSTRING_PIECE && at < src.length) chunk[n++] = src.at(at++);
    chunk[n] = 0;
    text += chunk;
  }
}

// Levels past the limit are indented like the limit itself while the recursion goes on, so this
// bounds the field width, not the nesting.
int clamp_depth(int d) { return d > EXPLAIN_MAX_DEPTH ? EXPLAIN_MAX_DEPTH : d; }

// Operators whose path carries a scan or join filter for the tips: table
// scans, joins, subqueries and sublink joins.
bool has_filter_record(int tag) {
  return (tag >= ST_SEQ_SCAN && tag <= LAST_TAB_SCAN_TAG) || (tag >= ST_NEST_JOIN && tag <= LAST_JOIN_TAG) ||
         tag == ST_SUB_QRY || tag == ST_HASH_LINK || tag == ST_IDX_LINK;
}

// A null expression leaves no tip. verb_strof may also add to subqueries, which scan_verbose
// prints after the tips.
void add_tip(XString& tips, int line, const char* what, Expr* e, XVector<VerbScan>& subqueries,
             int32_t& sublinks) {
  if (!e) return;
  add_number_field(tips, line, TIP_FIELD);
  tips += what;
  char* s = verb_strof(reinterpret_cast<Node*>(e), subqueries, sublinks);
  tips += s;
  mc_free(s);
  tips += "\r\n";
}

// Names of the WITH items of q in with_list order, in the current context.
const char** with_names_of(Query* q, DMLNode* node) {
  int n = length(node->with_list);
  if (n == 0) return nullptr;
  // Zeroed, so an item beyond the end of q->withs keeps a null name, which dml_explain_text prints
  // as empty parentheses.
  auto** names = static_cast<const char**>(mc_alloc0(curr_mem(), sizeof(char*) * static_cast<size_t>(n)));
  int i = 0;
  for (List* l = q->withs; l && i < n; l = lnext(l)) {
    auto* r = static_cast<RSubQry*>(lfirst(l));
    names[i++] = r->alias ? r->alias : r->name;
  }
  return names;
}

struct WithTable {
  const WithQry** withs = nullptr;
  PlanNames names;
};

WithTable make_names(DMLNode* node, const char* const* with_names) {
  WithTable t;
  int n = length(node->with_list);
  if (n == 0) return t;
  t.withs = static_cast<const WithQry**>(mc_alloc0(curr_mem(), sizeof(WithQry*) * static_cast<size_t>(n)));
  int i = 0;
  for (List* l = node->with_list; l; l = lnext(l)) t.withs[i++] = static_cast<const WithQry*>(lfirst(l));
  t.names.withs = t.withs;
  t.names.names = with_names;
  // num counts the names array, so it is 0 when the caller gave none, even though withs is filled.
  t.names.num = with_names ? n : 0;
  return t;
}

void add_tree(Scan* root, bool verbose, const PlanNames& names, XString& text, int32_t& sublinks) {
  if (verbose) {
    scan_verbose(nullptr, root, 2, 1, names, text, sublinks);
    return;
  }
  add_number_field(text, 1, 4);
  if (root) form_explain_str(root, 2, names, text);
}

}  // namespace

// Plain lines are numbered by level, not by position: under a join at 1 both inputs carry 2, in a
// field of 2 * 2 + 2 = 6, and their children carry 3 in a field of 8. The count plan_line returns
// must not exceed the two slots of kids.
void form_explain_str(Scan* op, int depth, const PlanNames& names, XString& text) {
  check_stack();
  depth = clamp_depth(depth);
  Scan* kids[2] = {nullptr, nullptr};
  int n = op->plan_line(text, names, kids);
  for (int i = 0; i < n; ++i) {
    text += "\r\n";
    add_number_field(text, depth, 2 * depth + 2);
    form_explain_str(kids[i], depth + 1, names, text);
  }
}

// The whole recursion shares line, so operators are numbered parent first: with a join at 1 whose
// left input has one child, that input is 2, the child 3 and the right input 4. Tips carry the
// same numbers, and an operator's own tips precede those of its children.
void form_explain_str(Scan* op, int depth, int& line, const PlanNames& names, XString& text, XString& tips,
                      XVector<VerbScan>& subqueries, int32_t& sublinks) {
  depth = clamp_depth(depth);
  int own_line = line;
  Scan* kids[2] = {nullptr, nullptr};
  int n = op->plan_line(text, names, kids);
  if (has_filter_record(op->node_tag) && op->path) {
    auto* p = static_cast<Path*>(op->path);
    add_tip(tips, own_line, "scan_filter: ", p->filter, subqueries, sublinks);
    add_tip(tips, own_line, "join_filter: ", p->join_cond, subqueries, sublinks);
  }
  // What a B-tree scan tests on its index entries before fetching rows.
  if (op->node_tag == ST_BTIDX_SCAN)
    add_tip(tips, own_line, "index_filter: ", static_cast<Expr*>(static_cast<BtIdxScan*>(op)->index_filter_expr),
            subqueries, sublinks);
  for (int i = 0; i < n; ++i) {
    ++line;
    text += "\r\n";
    add_number_field(text, line, 2 * depth + 2);
    form_explain_str(kids[i], depth + 1, line, names, text, tips, subqueries, sublinks);
  }
}

// Tips wait in a string of their own until the tree is complete, since both grow during the same
// walk. line is a copy, so a section's numbering does not run into the next, while sublinks is a
// reference and carries on across sections.
void scan_verbose(const char* title, Scan* root, int depth, int line, const PlanNames& names, XString& text,
                  int32_t& sublinks) {
  check_stack();
  if (title) {
    text += title;
    text += ":\r\n";
  }
  add_number_field(text, line, 2 * depth);
  XString tips;
  XVector<VerbScan> subqueries;
  try {
    if (root) form_explain_str(root, depth, line, names, text, tips, subqueries, sublinks);
    text += TIPS_BANNER;
    append_text(text, tips);
    text += "\r\n";
    // A nested call collects into its own vector, so this one does not grow during the loop. The
    // subqueries of a subquery print right after it, before the next one here.
    for (int i = 0; i < subqueries.count; ++i) {
      VerbScan v = subqueries[i];
      scan_verbose(v.name, v.plan, 2, 1, names, text, sublinks);
    }
  } catch (...) {
    subqueries.clear();
    throw;
  }
  subqueries.clear();
}

void dml_explain_text(DMLNode* node, const char* const* with_names, bool verbose, XString& text) {
  if (!node || !node->top) return;
  WithTable t = make_names(node, with_names);
  int32_t sublinks = 0;
  // Only a SELECT prints its WITH items as sections; the other statements still pass the items and
  // their names on in t.names.
  if (node->tag == T_SelectNode && node->with_list) {
    int i = 0;
    for (List* l = node->with_list; l; l = lnext(l), ++i) {
      text += "With Query(";
      if (with_names && with_names[i]) text += with_names[i];
      text += ")\r\n";
      add_tree(static_cast<WithQry*>(lfirst(l))->child, verbose, t.names, text, sublinks);
      text += "\r\n";
    }
    text += "Main Query\r\n";
  }
  add_tree(node->top, verbose, t.names, text, sublinks);
}

void explain_text(ExplainStmt* st, XString& text) {
  Node* stmt = st->statement;
  if (!stmt) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  Query* q = nullptr;
  switch (stmt->tag) {
    case T_SelectStmt:
      q = parse_select(nullptr, reinterpret_cast<SelectStmt*>(stmt), QMODE_DIRECT, nullptr);
      break;
    case T_InsertStmt: q = parse_insert(reinterpret_cast<InsertStmt*>(stmt), QMODE_DIRECT, nullptr); break;
    case T_UpdateStmt: q = parse_update(reinterpret_cast<UpdateStmt*>(stmt), QMODE_DIRECT, nullptr); break;
    case T_DeleteStmt: q = parse_delete(reinterpret_cast<DeleteStmt*>(stmt), QMODE_DIRECT, nullptr); break;
    default: qv_raise(ERR_ERROR, err::NO_SUPPORT);
  }
  DMLNode* node = plan(curr_mem(), q);
  if (!node) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  // The plan gives the number of WITH items and the query their names, so the text needs both.
  dml_explain_text(node, with_names_of(q, node), st->verbose != 0, text);
}
