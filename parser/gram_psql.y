/* Grammar of the default SQL dialect: a pure LALR(1) parser with locations.
   Token values and locations are the YYSTYPE and YYLTYPE of lex_info.h; the
   actions allocate raw nodes with newNode in curr_mem() and link them with
   Lists. The first syntax error ends the parse (no recovery); yyerror queues
   it. Semantic errors of the actions are queued and the parse goes on; the
   request fails at its end. The keyword tokens are generated from
   keywords.txt. */

%define api.pure full
%define api.prefix {psql_yy}
%define api.value.type {ParseValue}
%define api.location.type {ParseLoc}
%define api.token.prefix {TK_}
%define parse.error custom
%locations
%parse-param {List** result} {LexInfo* info}
%lex-param {LexInfo* info}
%expect 0

%code top {
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "parser/type_alias.h"
#include "parser/adm_nodes.h"
#include "parser/ddl_nodes.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/obj_nodes.h"
#include "server/list.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "parser/scan_charset.h"
#include "parser/scanner.h"
#include "parser/ident_names.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
}

%code requires {
#include "parser/lex_info.h"
// Plain records: the parser may move its stacks with memcpy when they grow.
#define PSQL_YYLTYPE_IS_TRIVIAL 1
}

%code {
// Stacks start at 200 entries in the parser's frame and double up to 10000;
// alloca keeps them there, so an error thrown by an action leaks nothing.
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
#define YYSTACK_USE_ALLOCA 1

// Exhausting the stacks is reported as a missing-symbol error.
#define YY_(msg) (std::strcmp(msg, "memory exhausted") == 0 ? "(parser stack overflow)" : msg)

// A rule's span runs from its first symbol to its last; an empty rule spans
// from the look-ahead's start (or the previous end) to the previous end.
#define YYLLOC_DEFAULT(Cur, Rhs, N)                                  \
  do {                                                               \
    if (N) {                                                         \
      (Cur).start_off = YYRHSLOC(Rhs, 1).start_off;                  \
      (Cur).start_pos = YYRHSLOC(Rhs, 1).start_pos;                  \
      (Cur).end_off = YYRHSLOC(Rhs, N).end_off;                      \
      (Cur).end_pos = YYRHSLOC(Rhs, N).end_pos;                      \
    } else {                                                         \
      const YYLTYPE& below = YYRHSLOC(Rhs, 0);                       \
      bool ahead = yychar != TK_PSQL_YYEMPTY;                           \
      (Cur).start_off = ahead ? yylloc.start_off : below.end_off;    \
      (Cur).start_pos = ahead ? yylloc.start_pos : below.end_pos;    \
      (Cur).end_off = below.end_off;                                 \
      (Cur).end_pos = below.end_pos;                                 \
    }                                                                \
  } while (0)

static int psql_yylex(YYSTYPE* value, YYLTYPE* loc, LexInfo* info) {
  if (info->start_token) {
    int t = info->start_token;
    info->start_token = 0;
    *loc = YYLTYPE{};
    return t;
  }
  return psql_scan(value, loc, info);
}

static void psql_yyerror(YYLTYPE*, List**, LexInfo* info, const char* msg) {
  queue_syntax_error(info, msg);
}

constexpr int MAX_STR_LEN = 60000;
constexpr int MAX_NUM_PREC = 38;
constexpr int DEFAULT_NUM_TYPMOD = 12 << 16;
constexpr size_t MAX_DOTTED_NAME = 380;

template <class T>
static T* located(NodeTag tag, const YYLTYPE& loc) {
  T* n = make_node<T>(tag);
  n->h.loc = loc;
  return n;
}

template <class T>
static Node* as_node(T* n) { return reinterpret_cast<Node*>(n); }

static Node* with_loc(Node* n, const YYLTYPE& loc) {
  if (n) reinterpret_cast<RawNode*>(n)->loc = loc;
  return n;
}

// Queues `number` located at the production's span.
static void queue_at(const YYLTYPE& loc, int number) {
  set_error_loc(loc);
  add_parse_error(number);
}

static ConstNode* new_const(int kind, const YYLTYPE* loc) {
  ConstNode* c = make_node<ConstNode>(T_ConstNode);
  c->val_kind = kind;
  if (loc) c->h.loc = *loc;
  return c;
}

static Node* make_int_const(int32_t v, const YYLTYPE* loc = nullptr) {
  ConstNode* c = new_const(T_Integer, loc);
  c->val.ival = v;
  return as_node(c);
}

static Node* make_str_const(int kind, char* text, const YYLTYPE* loc = nullptr) {
  ConstNode* c = new_const(kind, loc);
  c->val.str = text;
  return as_node(c);
}

static Node* make_bool(int8_t b, const YYLTYPE* loc = nullptr) {
  ConstNode* c = new_const(T_Boolean, loc);
  c->val.bval = b;
  c->type_name = const_cast<char*>("BOOLEAN");
  c->typmod = -1;
  return as_node(c);
}

static bool is_null_literal(const Node* n) {
  auto* c = reinterpret_cast<const ConstNode*>(n);
  return n && n->tag == T_ConstNode && c->val_kind == T_Null && !c->type_name;
}

static Node* make_op(int32_t kind, const char* opname, Node* l, Node* r, const YYLTYPE* loc = nullptr) {
  OpNode* n = make_node<OpNode>(T_OpNode);
  n->kind = kind;
  n->opname = opname;
  n->lexpr = l;
  n->rexpr = r;
  if (loc) n->h.loc = *loc;
  return as_node(n);
}

static Ident* make_ident(char* name, const YYLTYPE* loc = nullptr) {
  Ident* n = make_node<Ident>(T_Ident);
  n->name = name;
  if (loc) n->h.loc = *loc;
  return n;
}

static Ident* make_args(List* args) {
  Ident* n = make_node<Ident>(T_Ident);
  n->kind = IDENT_ARGS;
  n->args = args;
  return n;
}

// Appends `link` at the end of the chain; the chain keeps its head.
static Node* append_link(Node* chain, Ident* link) {
  Ident* p = reinterpret_cast<Ident*>(chain);
  while (p->next) p = p->next;
  p->next = link;
  return chain;
}

// The call name(args) as a fresh chain.
static Node* make_call(const char* name, List* args, const YYLTYPE* loc) {
  Ident* f = make_ident(const_cast<char*>(name), loc);
  f->next = make_args(args);
  return as_node(f);
}

// The POSITION, SUBSTRING and TRIM call forms: the chain's first name must
// be one of `names`; it becomes `canonical` and the argument link is added.
static Node* special_call(Node* chain, const char* const* names, const char* canonical, List* args,
                          const YYLTYPE& loc) {
  Ident* head = reinterpret_cast<Ident*>(chain);
  bool ok = false;
  for (const char* const* n = names; *n && head->name; ++n)
    ok = ok || (g_cata_caps ? strcasecmp(head->name, *n) : strcmp(head->name, *n)) == 0;
  if (!ok) queue_at(loc, err::PARSE);
  head->name = const_cast<char*>(canonical);
  head->h.loc = loc;
  return append_link(chain, make_args(args));
}

static Node* make_sublink(int32_t kind, const char* opname, List* lexprs, Node* query, const YYLTYPE& loc) {
  SubLinkNode* s = located<SubLinkNode>(T_SubLinkNode, loc);
  s->kind = kind;
  s->opname = opname;
  s->lexprs = lexprs;
  s->subquery = query;
  return as_node(s);
}

static bool is_geo_pred(const Node* n) {
  auto* op = reinterpret_cast<const OpNode*>(n);
  return n && n->tag == T_OpNode && op->kind == OP_OPER && exprIsGeoOp(op);
}

static int int_const_value(const Node* n, bool* is_int) {
  auto* c = reinterpret_cast<const ConstNode*>(n);
  *is_int = c->val_kind == T_Integer;
  return *is_int ? c->val.ival : 0;
}

// The predicate when the constant is a non-zero integer, else its negation.
static Node* geo_truth(Node* pred, Node* constant, const YYLTYPE& loc) {
  bool is_int;
  int v = int_const_value(constant, &is_int);
  return is_int && v != 0 ? pred : make_op(OP_NOT, nullptr, nullptr, pred, &loc);
}

// b_expr ROp b_expr with the folds of comparisons with NULL and of
// geometric predicates compared with constants.
static Node* make_compare(Node* l, const char* op, Node* r, const YYLTYPE& loc) {
  if (is_null_literal(l) || is_null_literal(r)) {
    Node* b = make_bool(-1, &loc);
    return b;
  }
  bool gt = !strcmp(op, ">"), eq = !strcmp(op, "=");
  if (gt || eq) {
    if (is_geo_pred(l) && r->tag == T_ConstNode) {
      if (eq) return geo_truth(l, r, loc);
      bool is_int;
      int v = int_const_value(r, &is_int);
      return is_int && v > 0 ? make_op(OP_NOT, nullptr, nullptr, l, &loc) : l;
    }
    if (is_geo_pred(r) && l->tag == T_ConstNode) return geo_truth(r, l, loc);
  }
  return make_op(OP_OPER, op, l, r, &loc);
}

static Node* make_like(const char* op, Node* l, Node* r, char* escape, const YYLTYPE& loc) {
  OpNode* n = reinterpret_cast<OpNode*>(make_op(OP_OPER, op, l, r, &loc));
  if (escape) {
    // Only whether a second character follows matters; "" is accepted.
    if (escape[0] && escape[1]) add_parse_error(err::ESCAPE);
    n->third = make_str_const(T_String, escape);
  }
  return as_node(n);
}

static Node* make_in_list(Node* expr, List* items, bool is_not, const YYLTYPE& loc) {
  if (length(items) == 1) return make_op(OP_OPER, is_not ? "<>" : "=", expr, static_cast<Node*>(lfirst(items)), &loc);
  InListNode* n = located<InListNode>(T_InListNode, loc);
  n->is_not = is_not;
  n->expr = expr;
  n->items = items;
  return as_node(n);
}

// "a" "." "b" as one new string; parts over 380 bytes together are refused.
static char* join_names(const char* a, const char* b, const YYLTYPE& loc) {
  size_t la = strlen(a), lb = strlen(b);
  if (la + lb > MAX_DOTTED_NAME) {
    set_error_loc(loc);
    add_parse_error(err::NAME_TOO_LONG, 384);
  }
  char* s = static_cast<char*>(mc_alloc(curr_mem(), la + lb + 2));
  memcpy(s, a, la);
  s[la] = '.';
  memcpy(s + la + 1, b, lb + 1);
  return s;
}

static char* concat_strings(const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  char* s = static_cast<char*>(mc_alloc(curr_mem(), la + lb + 1));
  memcpy(s, a, la);
  memcpy(s + la, b, lb + 1);
  return s;
}

// The literal of INTERVAL - 'text': the sign of the text is flipped.
static char* negate_literal(char* text) {
  char* p = text;
  while (*p == ' ') ++p;
  if (*p == '+') {
    *p = '-';
    return text;
  }
  if (*p == '-') {
    *p = ' ';
    return text;
  }
  return concat_strings("-", text);
}

static Typenam* make_type(const char* name, int32_t typmod) {
  Typenam* t = make_node<Typenam>(T_Typenam);
  t->name = const_cast<char*>(name);
  t->typmod = typmod;
  return t;
}

// A type named by a word that no type rule knows: its alias target from the
// alias file. The character spellings the type rules read as varying CHAR
// (VARCHAR, VARCHAR2, NVARCHAR, NVARCHAR2) are no type names of their own.
static Typenam* alias_type(const char* name, int32_t typmod) {
  const char* target = xlateSqlType(name);
  static const char* const kVarying[] = {"VARCHAR", "VARCHAR2", "NVARCHAR", "NVARCHAR2"};
  for (const char* v : kVarying) {
    if (strcasecmp(target, v) != 0) continue;
    Typenam* t = make_type("CHAR", typmod);
    t->varying = 1;
    return t;
  }
  return make_type(target, typmod);
}

static Typenam* make_composite(int32_t kind, const YYLTYPE& loc) {
  Typenam* t = located<Typenam>(T_Typenam, loc);
  t->kind = kind;
  return t;
}

// Checks of a NUMERIC or DECIMAL precision and scale; queued at the span.
static int32_t numeric_typmod(int p, int s, int err_prec, int err_scale, const YYLTYPE& loc) {
  if (p < 1 || p > MAX_NUM_PREC) {
    set_error_loc(loc);
    add_parse_error(err_prec, p, MAX_NUM_PREC);
  }
  if (s < 0 || s > p) {
    set_error_loc(loc);
    add_parse_error(err_scale, s, p);
  }
  return (p << 16) | s;
}

// Fractional-second precision of a date-time type: omitted gives `dflt`,
// above `dflt` error 971.
static int32_t time_precision(int p, int dflt, const char* type) {
  if (p < 0) return dflt;
  if (p > dflt) add_parse_error(err::FRACTION, type, dflt);
  return p;
}

// Interval qualifier: type number in the top four bits, leading precision
// in bits 16..27, fraction in the low bits for the forms ending in SECOND.
static int32_t interval_qual(int type, int lead, int lead_max, int frac, bool has_frac) {
  if (lead < 0) lead = lead_max;
  else if (lead > lead_max) add_parse_error(err::INTERVAL_LEAD, interval_names[type], type == 10 ? 7 : lead_max);
  int32_t v = (type << 28) | (lead << 16);
  if (has_frac) v |= time_precision(frac, 6, interval_names[type]);
  return v;
}

static ConstNode* interval_const(char* text, int32_t qual, const YYLTYPE& loc) {
  ConstNode* c = new_const(T_String, &loc);
  c->val.str = text;
  c->type_name = const_cast<char*>(interval_names[static_cast<uint32_t>(qual) >> 28]);
  c->typmod = qual & 0x0FFFFFFF;
  return c;
}

// DATE '...', TIME '...', DATETIME '...' and TIMESTAMP '...': the text typed
// by name, converted when the expression is analysed.
static ConstNode* typed_const(const char* type, char* text, const YYLTYPE& loc) {
  ConstNode* c = new_const(T_String, &loc);
  c->val.str = text;
  c->type_name = const_cast<char*>(type);
  c->typmod = -1;
  return c;
}

static Typenam* interval_type(int32_t qual) {
  return make_type(interval_names[static_cast<uint32_t>(qual) >> 28], qual & 0x0FFFFFFF);
}

// Hangs ORDER BY, FOR UPDATE and LIMIT onto a query; a clause given twice is
// queued as an error at the current position.
static void insertSelectOptions(SelectStmt* s, List* sort, List* for_update, Node* offset, Node* count,
                                bool comma) {
  if (sort) {
    if (s->sort_clause) add_parse_error(err::MULT_ORDER);
    s->sort_clause = sort;
  }
  if (for_update) {
    if (s->for_update) add_parse_error(err::MULT_FOR_UPDATE);
    s->for_update = for_update;
  }
  if (offset) {
    if (s->limit_offset) add_parse_error(err::MULT_OFFSET);
    s->limit_offset = offset;
  }
  if (count) {
    if (s->limit_count) add_parse_error(err::MULT_LIMIT);
    s->limit_count = count;
  }
  s->comma_limit = comma;
}

static Node* apply_limit(Node* query, List* sort, List* for_update, Node* limit, const YYLTYPE& loc) {
  auto* s = reinterpret_cast<SelectStmt*>(query);
  auto* l = reinterpret_cast<LimitClause*>(limit);
  insertSelectOptions(s, sort, for_update, l->offset, l->count, l->comma_form);
  s->h.loc = loc;
  return query;
}

static Node* make_setop(int32_t op, Node* l, int all, List* corr, Node* r, const YYLTYPE& loc) {
  SelectStmt* s = located<SelectStmt>(T_SelectStmt, loc);
  s->set_op = op;
  s->set_all = static_cast<int8_t>(all);
  s->larg = reinterpret_cast<SelectStmt*>(l);
  s->rarg = reinterpret_cast<SelectStmt*>(r);
  s->corresponding = corr;
  return as_node(s);
}

static ConnectBy* make_connect_by(int no_cycle, Node* connect, Node* start, Node* keep) {
  auto* c = static_cast<ConnectBy*>(mc_alloc0(curr_mem(), sizeof(ConnectBy)));
  c->no_cycle = static_cast<int8_t>(no_cycle);
  c->connect_by = connect;
  c->start_with = start;
  c->keep_clause = keep;
  return c;
}

static Node* make_limit_value(int v) { return make_int_const(v < 0 ? 0 : v); }

static Node* make_host_param(int number, const YYLTYPE& loc) {
  Ident* n = make_ident(nullptr, &loc);
  n->kind = IDENT_HOST;
  n->param_no = number;
  return as_node(n);
}

static LimitClause* make_limit(int comma, Node* offset, Node* count) {
  LimitClause* l = make_node<LimitClause>(T_LimitClause);
  l->comma_form = static_cast<int8_t>(comma);
  l->offset = offset;
  l->count = count;
  return l;
}

static Node* make_relation(char* name, const YYLTYPE& loc) {
  RelationExpr* r = located<RelationExpr>(T_RelationExpr, loc);
  r->rel_name = name;
  return as_node(r);
}

static Alias* make_alias(char* name, List* cols) {
  Alias* a = make_node<Alias>(T_Alias);
  a->name = name;
  a->col_names = cols;
  return a;
}

// Sets the alias of a FROM item (relation, subquery or join).
static Node* set_alias(Node* item, Alias* alias) {
  if (item->tag == T_RelationExpr) reinterpret_cast<RelationExpr*>(item)->alias = alias;
  else if (item->tag == T_SubqueryRef) reinterpret_cast<SubqueryRef*>(item)->alias = alias;
  else reinterpret_cast<JoinedTable*>(item)->alias = alias;
  return item;
}

static Node* make_subquery_ref(Node* query, Alias* alias) {
  SubqueryRef* s = make_node<SubqueryRef>(T_SubqueryRef);
  s->query = reinterpret_cast<SelectStmt*>(query);
  s->alias = alias;
  return as_node(s);
}

static Node* make_join(int type, int natural, Node* l, Node* r, List* using_cols, Node* on) {
  JoinedTable* j = make_node<JoinedTable>(T_JoinedTable);
  j->join_type = type;
  j->natural = static_cast<int8_t>(natural);
  j->larg = l;
  j->rarg = r;
  j->using_cols = using_cols;
  j->on_cond = on;
  return as_node(j);
}

static Node* make_sortby(Node* expr, const char* op, int nulls) {
  SortBy* s = make_node<SortBy>(T_SortBy);
  s->expr = expr;
  s->order_op = const_cast<char*>(op);
  s->nulls_order = nulls;
  return as_node(s);
}

static Node* make_grouping(int kind, List* items) {
  GroupingSet* g = make_node<GroupingSet>(T_GroupingSet);
  g->kind = kind;
  g->items = items;
  return as_node(g);
}

static Node* make_target(Node* expr, char* label) {
  TargetEl* t = make_node<TargetEl>(T_TargetEl);
  t->expr = expr;
  t->label = label;
  return as_node(t);
}

static Node* make_upd_target(Node* target, Node* value) {
  UpdTarget* u = make_node<UpdTarget>(T_UpdTarget);
  u->target = reinterpret_cast<Ident*>(target);
  u->value = value;
  return as_node(u);
}

static Node* make_when(Node* cond, Node* result, const YYLTYPE* loc) {
  WhenClause* w = make_node<WhenClause>(T_WhenClause);
  w->cond = cond;
  w->result = result;
  if (loc) w->h.loc = *loc;
  return as_node(w);
}

static Node* make_case(Node* arg, List* whens, Node* dflt, const YYLTYPE& loc) {
  CaseNode* c = located<CaseNode>(T_CaseNode, loc);
  c->arg = arg;
  c->whens = whens;
  c->dflt = dflt;
  return as_node(c);
}

static WindowNode* make_bound(int32_t flag, int32_t off, Node* start, Node* end) {
  WindowNode* w = make_node<WindowNode>(T_WindowNode);
  w->frame = flag;
  w->start_off = off;
  w->start_expr = start;
  w->end_expr = end;
  return w;
}

// BETWEEN start AND end: the end bound's bits move one place left.
static WindowNode* make_between_frame(WindowNode* start, WindowNode* end) {
  int32_t s = start->frame, e = end->frame;
  if (s & WIN_START_UNB_FOLL) {
    add_parse_error(err::WINDOW_FRAME);
    add_parse_error(err::WINDOW_FRAME);
  }
  if ((s & WIN_START_CURRENT) && (e & WIN_START_PREC)) add_parse_error(err::WINDOW_FRAME);
  if ((s & WIN_START_FOLL) && (e & (WIN_START_UNB_PREC | WIN_START_CURRENT | WIN_START_PREC)))
    add_parse_error(err::WINDOW_FRAME);
  start->frame = s | (e << 1) | WIN_BETWEEN;
  start->end_off = end->start_off;
  start->end_expr = end->start_expr;
  return start;
}

static Node* set_dml_options(Node* stmt, int parallel, int wait, int options) {
  auto* h = reinterpret_cast<RawNode*>(stmt);
  h->parallel = parallel;
  h->dml_options = options;
  switch (stmt->tag) {
    case T_SelectStmt: reinterpret_cast<SelectStmt*>(stmt)->wait_time = wait; break;
    case T_InsertStmt: reinterpret_cast<InsertStmt*>(stmt)->wait_time = wait; break;
    case T_UpdateStmt: reinterpret_cast<UpdateStmt*>(stmt)->wait_time = wait; break;
    case T_DeleteStmt: reinterpret_cast<DeleteStmt*>(stmt)->wait_time = wait; break;
  }
  return stmt;
}

static Node* make_cursor_attr(Node* cursor, const char* attr, const YYLTYPE& loc) {
  CursorAttr* c = located<CursorAttr>(T_CursorAttr, loc);
  c->cursor = reinterpret_cast<Ident*>(cursor);
  c->attr = attr;
  return as_node(c);
}

static const char* const trim_names[] = {"TRIM", nullptr};

static Node* anchored(int32_t kind, char* name, const YYLTYPE& loc) {
  Typenam* t = make_composite(kind, loc);
  t->name = name;
  t->typmod = -1;
  return as_node(t);
}

static Typenam* make_timestamp(int precision, int zone, int auto_update) {
  Typenam* t = make_type(zone ? "DATETIME WITH TIME ZONE" : "DATETIME", time_precision(precision, 6, "TIMESTAMP"));
  t->is_timestamp = 1;
  t->auto_fill = auto_update ? 'u' : 'i';
  return t;
}

static Node* make_func_arg(const YYLTYPE& loc, char* name, int mode, Node* type, Node* dflt) {
  FuncArg* a = located<FuncArg>(T_FuncArg, loc);
  a->name = name;
  a->mode = mode;
  a->type_name = reinterpret_cast<Typenam*>(type);
  a->default_value = dflt;
  return as_node(a);
}

// ---- Table and index definitions ----

// A string literal carrying data for the server, in the server character set.
static char* converted(char* text) {
  return text ? scan_to_utf8(curr_thd()->cset, text, static_cast<int>(strlen(text)), false) : nullptr;
}

// DEFAULT NULL means no default.
static Node* default_expr(Node* e) { return is_null_literal(e) ? nullptr : e; }

static Node* make_constraint(int32_t kind, int enabled, const YYLTYPE* loc) {
  ConstraintDef* c = make_node<ConstraintDef>(T_ConstraintDef);
  c->kind = kind;
  c->enabled = static_cast<int8_t>(enabled);
  if (loc) c->h.loc = *loc;
  return as_node(c);
}

static Node* make_fk(char* name, List* fk_cols, char* ref_table, List* ref_cols, const char* match, int actions,
                     int enabled, const YYLTYPE* loc) {
  FkConstraint* f = make_node<FkConstraint>(T_FkConstraint);
  f->name = name;
  f->fk_columns = fk_cols;
  f->ref_table = ref_table;
  f->ref_columns = ref_cols;
  f->match = const_cast<char*>(match);
  f->actions = actions;
  f->enabled = static_cast<int8_t>(enabled);
  if (loc) f->h.loc = *loc;
  return as_node(f);
}

// CONSTRAINT name before a constraint names it; attributes stay unnamed.
static Node* name_constraint(Node* c, char* name) {
  if (c->tag == T_ConstraintDef) reinterpret_cast<ConstraintDef*>(c)->name = name;
  else if (c->tag == T_FkConstraint) reinterpret_cast<FkConstraint*>(c)->name = name;
  return c;
}

// Deferrability (bit 0) and initial time (bit 1) of a foreign key; NOT
// DEFERRABLE with INITIALLY DEFERRED is refused.
static int defer_spec(int deferrability, bool not_deferrable, int time, const YYLTYPE& loc) {
  if (not_deferrable && time == 2) queue_at(loc, err::INI_DEFER);
  return deferrability | time;
}

static Node* make_column(char* name, Node* type, Node* identity, List* constraints, char* comment,
                         const YYLTYPE& loc) {
  ColumnDef* c = located<ColumnDef>(T_ColumnDef, loc);
  c->name = name;
  c->type_name = reinterpret_cast<Typenam*>(type);
  if (identity) {
    c->identity = identity;
    c->is_identity = 1;
  }
  c->constraints = constraints;
  c->comment = comment;
  return as_node(c);
}

static Node* make_store(int hotspot, int copy_num, int pctfree, int flags) {
  StoreProps* s = make_node<StoreProps>(T_StoreProps);
  s->hotspot = hotspot;
  s->copy_num = copy_num;
  s->pctfree = pctfree;
  s->flags = flags;
  return as_node(s);
}

// Later storage clauses override earlier ones, except that a zero never does.
static Node* merge_store(Node* acc, Node* item) {
  if (!item) return acc;
  if (!acc) return item;
  auto* a = reinterpret_cast<StoreProps*>(acc);
  auto* b = reinterpret_cast<StoreProps*>(item);
  if (b->hotspot >= 1) a->hotspot = b->hotspot;
  if (b->copy_num >= 1) a->copy_num = b->copy_num;
  if (b->pctfree >= 1) a->pctfree = b->pctfree;
  a->flags |= b->flags;
  return acc;
}

static Node* make_parti(int32_t kind, List* keys, List* items, List* hash_names, int count, int interval) {
  PartiProp* p = make_node<PartiProp>(T_PartiProp);
  p->kind = kind;
  p->keys = keys;
  p->items = items;
  p->hash_names = hash_names;
  p->count = items ? length(items) : hash_names ? length(hash_names) : count;
  p->interval = interval;
  return as_node(p);
}

static Node* make_parti_item(char* name, List* values) {
  PartiItem* p = make_node<PartiItem>(T_PartiItem);
  p->name = name;
  p->values = values;
  return as_node(p);
}

// Automatic range extension: unit in the high 8 bits, step in the low 24.
static int parti_interval(int step, int unit, const YYLTYPE& loc) {
  if (step < 1 || step > 0xFFFFFF) queue_at(loc, err::PARTI_INTERVAL);
  return static_cast<int>((static_cast<uint32_t>(unit) << 24) | (static_cast<uint32_t>(step) & 0xFFFFFF));
}

static PhysicalProps* make_physical() { return make_node<PhysicalProps>(T_PhysicalProps); }

static ConstraintProp* make_constraint_target(int32_t kind, char* name, List* columns) {
  ConstraintProp* p = make_node<ConstraintProp>(T_ConstraintProp);
  p->target_kind = kind;
  p->target_name = name;
  p->target_columns = columns;
  return p;
}

// CREATE TABLE ... AS query: the leftmost query block names the new table and
// takes the column names as labels of its select items. A block that already
// stores its rows elsewhere (INTO) is refused.
static Node* create_as(int temp_kind, char* table, List* names, Node* query, const YYLTYPE& loc) {
  auto* s = reinterpret_cast<SelectStmt*>(query);
  while (s->set_op != 0) s = s->larg;
  if (s->into_table || s->into_list) queue_at(loc, err::AS_INTO);
  s->into_table = table;
  s->aux_flag = static_cast<int8_t>(temp_kind);
  if (names) {
    if (length(names) != length(s->target_list)) queue_at(loc, err::CRE_AS_COL_NUM);
    for (List *n = names, *t = s->target_list; n && t; n = lnext(n), t = lnext(t))
      static_cast<TargetEl*>(lfirst(t))->label = static_cast<ColumnDef*>(lfirst(n))->name;
  }
  return query;
}

static AlterTableStmt* make_alter(int32_t command, char* table, int wait) {
  AlterTableStmt* a = make_node<AlterTableStmt>(T_AlterTableStmt);
  a->command = command;
  a->table = table;
  a->wait = wait;
  return a;
}

// Puts one item in front of an ADD or ALTER list of the sections read so far.
static Node* add_section_item(Node* stmt, Node* item, bool add) {
  auto* a = reinterpret_cast<AlterTableStmt*>(stmt);
  List*& list = add ? a->add_columns : a->alter_columns;
  list = lcons(item, list);
  return stmt;
}

static Node* make_alter_column(int32_t action, char* column, Node* dflt) {
  AlterColumnDef* c = make_node<AlterColumnDef>(T_AlterColumnDef);
  c->action = action;
  c->column = column;
  c->default_expr = dflt;
  return as_node(c);
}

static Node* make_drop(int32_t kind, char* name, int cascade, const YYLTYPE& loc) {
  DropStmt* d = located<DropStmt>(T_DropStmt, loc);
  d->kind = kind;
  d->name = name;
  d->cascade = cascade;
  return as_node(d);
}

static Node* make_recompile(int32_t kind, char* name) {
  RecompileStmt* r = make_node<RecompileStmt>(T_RecompileStmt);
  r->object_kind = kind;
  r->name = name;
  return as_node(r);
}

static Node* make_open(char* cursor, Node* text, Node* query, List* args, const YYLTYPE& loc) {
  OpenCursorStmt* o = located<OpenCursorStmt>(T_OpenCursorStmt, loc);
  o->cursor = cursor;
  o->query_text = text;
  o->query = query;
  o->args = args;
  return as_node(o);
}

static Node* make_index_elem(char* name, List* args, int desc) {
  IndexElem* e = make_node<IndexElem>(T_IndexElem);
  e->name = name;
  e->args = args;
  e->descending = desc;
  return as_node(e);
}

static IndexPartiSpec* make_idx_parti(int32_t kind, Node* parti, Node* subparti) {
  auto* p = static_cast<IndexPartiSpec*>(mc_alloc0(curr_mem(), sizeof(IndexPartiSpec)));
  p->kind = kind;
  p->partitioning = parti;
  p->subpartitioning = subparti;
  return p;
}

static FtIdxOptions* make_ft_option() {
  return static_cast<FtIdxOptions*>(mc_alloc0(curr_mem(), sizeof(FtIdxOptions)));
}

// A later full-text option overrides an earlier one; FOR EVERY 0 does not.
static FtIdxOptions* merge_ft_options(FtIdxOptions* acc, const FtIdxOptions* item) {
  if (item->vocable_table) acc->vocable_table = item->vocable_table;
  if (item->filter) acc->filter = item->filter;
  if (item->lexer) acc->lexer = item->lexer;
  if (item->word_every) acc->word_every = item->word_every;
  return acc;
}

static ReindexStmt* make_reindex(int32_t scope, char* name, char* partition, int force, int fast, int online,
                                 int parallel, int wait) {
  ReindexStmt* r = make_node<ReindexStmt>(T_ReindexStmt);
  r->scope = scope;
  r->name = name;
  r->partition = partition;
  r->force = static_cast<int8_t>(force);
  r->fast = static_cast<int8_t>(fast);
  r->online = static_cast<int8_t>(online);
  r->h.parallel = parallel & 0xFFFF;
  r->parallel2 = static_cast<uint32_t>(parallel) >> 16;
  r->wait = wait;
  return r;
}

static Node* make_alter_index(char* index, char* partition, int32_t kind, List* values) {
  AlterIndexStmt* a = make_node<AlterIndexStmt>(T_AlterIndexStmt);
  a->command = ALTER_ADD_PARTITION;
  a->index = index;
  a->partition = partition;
  a->parti_kind = kind;
  a->parti_values = values;
  return as_node(a);
}

static Node* make_pattern(char op, void* left, Node* right) {
  TextPattern* p = make_node<TextPattern>(T_TextPattern);
  p->op = static_cast<int8_t>(op);
  p->left = left;
  p->right = right;
  return as_node(p);
}

static char* int_text(int v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%d", v);
  return mc_strdup(curr_mem(), buf);
}

// The bytes a hexadecimal literal spells, two digits a byte; an odd last
// digit is ignored.
static char* hex_bytes(char* digits) {
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
  };
  char* out = digits;
  const char* p = digits;
  for (; p[0] && p[1]; p += 2) *out++ = static_cast<char>((nibble(p[0]) << 4) | (nibble(p[1]) & 0xF));
  *out = 0;
  return digits;
}

static Node* integer_value(int v) { return reinterpret_cast<Node*>(makeInteger(v)); }

// ---- Session, transaction and system statements ----

// COLUMNS is no keyword (the word stays free as a name), so the clause
// FOR [ALL] COLUMNS checks the identifier's text.
static void columns_word(const char* word, const YYLTYPE& loc) {
  if (strcmp(word, "COLUMNS") != 0) queue_at(loc, err::PARSE);
}

static Node* make_set(const char* name, char* value) {
  VariableSetStmt* v = make_node<VariableSetStmt>(T_VariableSetStmt);
  v->name = const_cast<char*>(name);
  v->value = value;
  return as_node(v);
}

static Node* make_show(const char* name) {
  VariableShowStmt* v = make_node<VariableShowStmt>(T_VariableShowStmt);
  v->name = const_cast<char*>(name);
  return as_node(v);
}

static Node* make_trans(int32_t command, char* savepoint) {
  TransactionStmt* t = make_node<TransactionStmt>(T_TransactionStmt);
  t->command = command;
  t->savepoint = savepoint;
  return as_node(t);
}

static Node* make_cluster_cmd(int32_t action, int node, char* description, const YYLTYPE& loc) {
  AlterCluStmt* a = located<AlterCluStmt>(T_AlterCluStmt, loc);
  a->action = action;
  a->node_id = node;
  a->description = description;
  return as_node(a);
}

static Node* make_session_cmd(NodeTag tag, int id, int immediate, const YYLTYPE& loc) {
  DropSessionStmt* d = located<DropSessionStmt>(tag, loc);
  d->session_id = id;
  d->immediate = static_cast<int8_t>(immediate);
  return as_node(d);
}

// ---- Users, roles, schemas and privileges ----

// Records the span of a password or key literal, so that log copies of the
// request text mask it.
static void note_secret(const YYLTYPE& loc) {
  Thd* thd = curr_thd();
  if (thd->secret_count >= Thd::MAX_SECRET_SPANS) return;
  thd->secret_spans[thd->secret_count][0] = loc.start_off;
  thd->secret_spans[thd->secret_count][1] = loc.end_off;
  thd->secret_count++;
}

// A quota amount in kilobytes; one that does not fit 32 bits is refused.
static int quota_kb(int n, int64_t unit, const YYLTYPE& loc) {
  int64_t kb = static_cast<int64_t>(n) * (unit / 1024);
  if (kb > INT32_MAX) {
    queue_at(loc, err::DATA_LEN);
    return INT32_MAX;
  }
  return static_cast<int>(kb);
}

// ---- Views, sequences, triggers and the other schema objects ----

// SELECT * over a joined table, the query of a view defined by a join.
static Node* select_star_from(Node* join) {
  SelectStmt* s = make_node<SelectStmt>(T_SelectStmt);
  s->target_list = lappend(nullptr, make_target(as_node(make_alias(const_cast<char*>("*"), nullptr)), nullptr));
  s->from_clause = lappend(nullptr, join);
  return as_node(s);
}

static Node* make_view(int mode, char* name, List* cols, Node* query, int check, char* comment,
                       const YYLTYPE& loc) {
  ViewStmt* v = located<ViewStmt>(T_ViewStmt, loc);
  v->create_mode = mode;
  v->name = name;
  v->columns = cols;
  v->query = query;
  v->check_option = check;
  v->comment = comment;
  return as_node(v);
}

// The materialized-view options between the name and AS, in source order.
struct MViewOpts {
  int32_t prebuilt;
  List* columns;
  Node* physical_props;
  int32_t build_immediate;
  int32_t refresh;
  char* start_time;
  int32_t period;
  int32_t rewrite;
};

static Node* make_mview(char* name, const MViewOpts& o, Node* query, char* comment, const YYLTYPE& loc) {
  CreateMViewStmt* m = located<CreateMViewStmt>(T_CreateMViewStmt, loc);
  m->name = name;
  m->prebuilt = o.prebuilt;
  m->columns = o.columns;
  m->physical_props = o.physical_props;
  m->build_immediate = o.build_immediate;
  m->refresh = o.refresh;
  m->start_time = o.start_time;
  m->period = o.period;
  m->rewrite = o.rewrite;
  m->query = query;
  m->comment = comment;
  return as_node(m);
}

// PERIOD n unit in seconds; a period beyond 32 bits is refused.
static int period_seconds(int n, const char* unit, const YYLTYPE& loc) {
  int64_t scale = !strcasecmp(unit, "day") ? 86400 : !strcasecmp(unit, "hour") ? 3600
                : !strcasecmp(unit, "minute") ? 60 : 1;
  int64_t v = static_cast<int64_t>(n) * scale;
  if (v > INT32_MAX) {
    queue_at(loc, err::DATA_LEN);
    return INT32_MAX;
  }
  return static_cast<int>(v);
}

static Node* make_seq_option(const char* option, Node* value) {
  SeqOption* o = make_node<SeqOption>(T_SeqOption);
  o->option = const_cast<char*>(option);
  o->value = value;
  return as_node(o);
}

static Node* make_synonym(int mode, char* name, char* target, int is_public) {
  CreateSynonymStmt* s = make_node<CreateSynonymStmt>(T_CreateSynonymStmt);
  s->create_mode = mode;
  s->name = name;
  s->target = target;
  s->is_public = static_cast<int8_t>(is_public);
  return as_node(s);
}

static Node* make_link(int is_public, char* name, char* kind, char* connect, char* user, char* password) {
  CreateLinkStmt* l = make_node<CreateLinkStmt>(T_CreateLinkStmt);
  l->is_public = static_cast<int8_t>(is_public);
  l->name = name;
  l->link_kind = kind;
  l->connect_string = converted(connect);
  l->user = user;
  l->password = password;
  return as_node(l);
}

static Node* make_trigger_event(int32_t events, List* columns) {
  TriggerEvent* e = make_node<TriggerEvent>(T_TriggerEvent);
  e->events = events;
  e->columns = columns;
  return as_node(e);
}

// Adds one event to the list so far; an event listed twice is refused.
static Node* add_trigger_event(Node* list, Node* one, const YYLTYPE& loc) {
  auto* a = reinterpret_cast<TriggerEvent*>(list);
  auto* b = reinterpret_cast<TriggerEvent*>(one);
  if (a->events & b->events) queue_at(loc, err::TRIG_EVENT_TWICE);
  a->events |= b->events;
  for (List* c = b->columns; c; c = lnext(c)) a->columns = lappend(a->columns, lfirst(c));
  return list;
}

static Node* make_trigger_alias(char* new_alias, char* old_alias) {
  TriggerAlias* a = make_node<TriggerAlias>(T_TriggerAlias);
  a->new_alias = new_alias;
  a->old_alias = old_alias;
  return as_node(a);
}

// True when `end` equals the trailing part of `name` of its length, ASCII
// case ignored (END t closes trigger s.t).
static bool end_name_matches(const char* name, const char* end) {
  size_t n = strlen(name), m = strlen(end);
  if (m > n) return false;
  return strncasecmp(name + (n - m), end, m) == 0;
}

// The domain constraints NULL, NOT NULL, DEFAULT and CHECK.
static Node* domain_constraint(int32_t kind, char* name, Node* expr, const YYLTYPE& loc) {
  Node* c = make_constraint(kind, 1, &loc);
  auto* d = reinterpret_cast<ConstraintDef*>(c);
  d->name = name;
  d->raw_expr = expr;
  return c;
}

static AlterDomainStmt* alter_domain(int32_t action, char* name, const YYLTYPE* loc) {
  AlterDomainStmt* a = make_node<AlterDomainStmt>(T_AlterDomainStmt);
  a->action = action;
  a->name = name;
  if (loc) a->h.loc = *loc;
  return a;
}

// A connect-policy statement; every text converted.
static Node* make_conn_policy(int action, int kind, char* user, char* database, char* from_ip, char* to_ip,
                              int drop_all, int node) {
  ConnectPolicyStmt* c = make_node<ConnectPolicyStmt>(T_ConnectPolicyStmt);
  c->action = action;
  c->kind = kind;
  c->user = user ? converted(user) : nullptr;
  c->database = database ? converted(database) : nullptr;
  c->from_ip = from_ip ? converted(from_ip) : nullptr;
  c->to_ip = to_ip ? converted(to_ip) : nullptr;
  c->drop_all = static_cast<int8_t>(drop_all);
  c->node = node;
  return as_node(c);
}

static Node* make_dir_stmt(NodeTag tag, char* path, int node) {
  CreateDirStmt* d = make_node<CreateDirStmt>(tag);
  d->path = converted(path);
  d->node = node;
  return as_node(d);
}

// A data file record; sizes in bytes, as the clause gives them.
static DataFileSpec* make_data_file(int64_t max_size, int64_t size, int64_t next_size) {
  auto* f = static_cast<DataFileSpec*>(mc_alloc0(curr_mem(), sizeof(DataFileSpec)));
  f->max_size = max_size;
  f->size = size;
  f->next_size = next_size;
  return f;
}

static int64_t bytes_of(int n, int unit) { return static_cast<int64_t>(n) * unit; }

// CREATE DATABASE ... MAX SIZE in bytes: a size of 2 G or more does not fit
// its 32-bit field and is refused.
static int32_t db_max_size(int n, int unit, const YYLTYPE& loc) {
  int64_t v = bytes_of(n, unit);
  if (v > INT32_MAX) {
    queue_at(loc, err::DATA_LEN);
    return INT32_MAX;
  }
  return static_cast<int32_t>(v);
}

static Node* set_db_limit(Node* db, int32_t CreatedbStmt::*field, int32_t value) {
  reinterpret_cast<CreatedbStmt*>(db)->*field = value;
  return db;
}

static Node* set_db_flag(Node* db, int8_t CreatedbStmt::*field, int value) {
  reinterpret_cast<CreatedbStmt*>(db)->*field = static_cast<int8_t>(value);
  return db;
}

// ---- Procedure debugger, data movement and encryption ----

static Node* make_trace(int32_t command) {
  TraceStmt* t = make_node<TraceStmt>(T_TraceStmt);
  t->command = command;
  return as_node(t);
}

// A break position: line << 16 | column. A line from 32768 or a column
// beyond 16 bits does not fit and is refused.
static Node* make_trace_at(int32_t command, int line, int column, char* object, const YYLTYPE& loc) {
  TraceStmt* t = reinterpret_cast<TraceStmt*>(make_trace(command));
  if (line > 32767 || column > 0xFFFF) queue_at(loc, err::DATA_LEN);
  else t->position = make_pos(line, column);
  t->object = object;
  return as_node(t);
}

// The variable of TRACE SET as a dotted name; a call or host parameter is no variable.
static char* trace_variable(Node* ident, const YYLTYPE& loc) {
  char* name = nullptr;
  for (Ident* i = reinterpret_cast<Ident*>(ident); i; i = i->next) {
    if (i->kind != IDENT_NAME || !i->name) {
      queue_at(loc, err::PARSE);
      return name;
    }
    name = name ? concat_strings(concat_strings(name, "."), i->name) : i->name;
  }
  return name;
}

// An FCONST read as a decimal integer: sign, then the digits up to the first
// other character. A number beyond 64 bits is refused.
static int64_t fconst_integer(const char* text, const YYLTYPE& loc) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = *p == '-';
  if (neg) ++p;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    unsigned d = static_cast<unsigned>(*p - '0');
    if (v > (static_cast<uint64_t>(INT64_MAX) - d) / 10) {
      queue_at(loc, err::DATA_LEN);
      return 0;
    }
    v = v * 10 + d;
  }
  return neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

struct TransRange {
  int64_t from;
  int64_t to;
};

static TransRange* make_range(int64_t from, int64_t to) {
  auto* r = static_cast<TransRange*>(mc_alloc0(curr_mem(), sizeof(TransRange)));
  r->from = from;
  r->to = to;
  return r;
}

struct BackupPath {
  int8_t append;
  char* path;
};

static BackupPath* make_path(int append, char* path) {
  auto* p = static_cast<BackupPath*>(mc_alloc0(curr_mem(), sizeof(BackupPath)));
  p->append = static_cast<int8_t>(append);
  p->path = converted(path);
  return p;
}

static Node* make_backup(int32_t kind, char* table, const BackupPath* path, int parallel) {
  BackupStmt* b = make_node<BackupStmt>(T_BackupStmt);
  b->kind = kind;
  b->table = table;
  if (path) {
    b->append = path->append;
    b->path = path->path;
  }
  if (parallel) b->h.parallel = parallel;
  return as_node(b);
}

static Node* make_export(int32_t kind, char* table, const TransRange* range, int parallel) {
  BackupStmt* b = reinterpret_cast<BackupStmt*>(make_backup(kind, table, nullptr, parallel));
  b->from_trans = range->from;
  b->to_trans = range->to;
  return as_node(b);
}

static ImportStmt* make_import(int32_t kind, char* name, int parallel) {
  ImportStmt* i = make_node<ImportStmt>(T_ImportStmt);
  i->kind = kind;
  i->name = name;
  i->h.parallel = parallel;
  return i;
}

// IMPORT and LOAD of a stream: append mode, delimiters, reindex, mode.
static Node* stream_import(int32_t kind, int append_mode, char* name, char* records, char* fields, int reindex,
                           int mode, int parallel) {
  ImportStmt* i = make_import(kind, name, parallel);
  i->append_mode = append_mode;
  i->record_delimiter = records;
  i->field_terminator = fields;
  i->reindex = static_cast<int8_t>(reindex);
  i->import_mode = mode;
  return as_node(i);
}

static Node* make_restore(int32_t kind, char* name, char* new_name, char* source, int parallel) {
  ImportStmt* i = make_import(kind, name, parallel);
  i->new_name = new_name;
  i->source = converted(source);
  return as_node(i);
}

static Node* make_crypt(NodeTag tag, List* tables) {
  EncryptStmt* e = make_node<EncryptStmt>(tag);
  e->tables = tables;
  return as_node(e);
}

static Node* make_quota(const char* resource, int amount) {
  UserQuotaDef* q = make_node<UserQuotaDef>(T_UserQuotaDef);
  q->resource = const_cast<char*>(resource);
  q->amount = amount;
  return as_node(q);
}

static Node* make_sys_priv(int privilege, int kind) {
  SysPrivDef* s = make_node<SysPrivDef>(T_SysPrivDef);
  s->privilege = privilege;
  s->object_kind = kind;
  return as_node(s);
}

static ChangeACLStmt* make_acl(bool grant, int grant_option, List* grantees) {
  ChangeACLStmt* a = make_node<ChangeACLStmt>(T_ChangeACLStmt);
  a->is_grant = grant;
  a->grant_option = static_cast<int8_t>(grant_option);
  a->grantees = grantees;
  return a;
}

static Node* object_acl(bool grant, int grant_option, int privileges, int kind, char* object, List* grantees,
                        int cascade) {
  ChangeACLStmt* a = make_acl(grant, grant_option, grantees);
  a->privileges = privileges;
  a->object_kind = kind;
  a->object = object;
  a->cascade = static_cast<int8_t>(cascade);
  return as_node(a);
}

static Node* system_acl(bool grant, int grant_option, List* privs, char* schema, List* grantees, int cascade) {
  ChangeACLStmt* a = make_acl(grant, grant_option, grantees);
  a->sys_privs = privs;
  a->schema = schema;
  a->cascade = static_cast<int8_t>(cascade);
  return as_node(a);
}

static Node* column_acl(bool grant, int grant_option, int privileges, List* columns, char* object,
                        List* grantees, int cascade) {
  ChangeAttrACLStmt* a = make_node<ChangeAttrACLStmt>(T_ChangeAttrACLStmt);
  a->is_grant = grant;
  a->grant_option = static_cast<int8_t>(grant_option);
  a->privileges = privileges;
  a->columns = columns;
  a->object = object;
  a->grantees = grantees;
  a->cascade = static_cast<int8_t>(cascade);
  return as_node(a);
}

static Node* make_grantee(char kind, char* name) {
  GranteeDef* g = make_node<GranteeDef>(T_GranteeDef);
  g->kind = static_cast<int8_t>(kind);
  g->name = name;
  return as_node(g);
}

// ---- Procedural definitions and statements ----

// The end name of a block may repeat the declared name or its tail (letters
// folded); a longer or different name is refused with `number`.
static void check_end_name(const char* declared, const char* end, int number, const YYLTYPE& loc) {
  if (!end || !*end) return;
  size_t n = strlen(declared), m = strlen(end);
  bool ok = m <= n;
  for (size_t i = 0; ok && i < m; ++i) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    ok = up(declared[n - m + i]) == up(end[i]);
  }
  if (!ok) {
    set_error_loc(loc);
    add_parse_error(number, declared, end);
  }
}

static int authid_of(const char* word) {
  if (!strcasecmp(word, "CURRENT_USER")) return 2;
  if (!strcasecmp(word, "DEFINER")) return 1;
  add_parse_error(err::AUTHID);
  return 0;
}

static ProcDecl* make_proc_decl(char* name, List* args, Node* ret, int member_kind, int authid,
                                const YYLTYPE& loc) {
  ProcDecl* p = located<ProcDecl>(T_ProcDecl, loc);
  p->name = name;
  p->args = args;
  p->ret_type = ret;
  p->member_kind = member_kind;
  p->authid = authid;
  return p;
}

// A routine from its heading; a block's statements and handlers move over.
static ProcDef* make_proc_def(const ProcDecl* decl, char* comment, const YYLTYPE& loc) {
  ProcDef* p = located<ProcDef>(T_ProcDef, loc);
  if (decl) {
    p->name = decl->name;
    p->args = decl->args;
    p->ret_type = decl->ret_type;
    p->member_kind = decl->member_kind;
    p->authid = decl->authid;
  }
  p->comment = comment;
  return p;
}

static ProcDef* take_block(ProcDef* p, List* decls, Node* block) {
  auto* b = reinterpret_cast<StmtBlock*>(block);
  p->decls = decls;
  p->body = b->stmts;
  p->block_aux = b->aux_list;
  p->handlers = b->handlers;
  b->handlers = nullptr;
  return p;
}

// The keyword of a member routine widens its position to the left.
template <class T>
static Node* member(Node* n, int kind, const YYLTYPE& loc) {
  T* p = reinterpret_cast<T*>(n);
  p->member_kind = kind;
  p->h.loc.start_off = loc.start_off;
  p->h.loc.start_pos = loc.start_pos;
  return n;
}

static Node* make_var_def(char* name, int constant, Node* type, int not_null, Node* dflt, const YYLTYPE& loc) {
  VarDef* v = located<VarDef>(T_VarDef, loc);
  v->name = name;
  v->is_constant = static_cast<int8_t>(constant);
  v->type_name = type;
  v->not_null = static_cast<int8_t>(not_null);
  v->default_value = dflt;
  return as_node(v);
}

static Node* make_ext_param(char* name, Node* type, int kind, const YYLTYPE& loc) {
  ExtParam* e = located<ExtParam>(T_ExtParam, loc);
  e->name = name;
  e->type_name = type;
  e->param_kind = kind;
  return as_node(e);
}

static Node* make_exception_item(char* name, int code, List* stmts, const YYLTYPE* loc) {
  ExceptionItem* e = make_node<ExceptionItem>(T_ExceptionItem);
  e->exc_name = name;
  e->exc_code = code;
  e->stmts = stmts;
  if (loc) e->h.loc = *loc;
  return as_node(e);
}

static Node* make_if(Node* cond, List* then_stmts, List* elsifs, List* else_stmts, const YYLTYPE& loc) {
  IfElseStmt* s = located<IfElseStmt>(T_IfElseStmt, loc);
  s->cond = cond;
  s->then_stmts = then_stmts;
  s->elsif_list = elsifs;
  s->else_stmts = else_stmts;
  return as_node(s);
}

static Node* make_loop(Node* cond, List* stmts, const YYLTYPE& loc) {
  LoopStmt* l = located<LoopStmt>(T_LoopStmt, loc);
  l->cond = cond;
  l->stmts = stmts;
  return as_node(l);
}

static ForStmt* make_for(char* var, List* stmts, const YYLTYPE& loc) {
  ForStmt* f = located<ForStmt>(T_ForStmt, loc);
  f->var_name = var;
  f->stmts = stmts;
  return f;
}

// FOR r IN c [(args)] LOOP: the cursor may carry one argument link only.
static Node* cursor_for(char* var, Node* cursor, List* stmts, const YYLTYPE& loc) {
  ForStmt* f = make_for(var, stmts, loc);
  auto* id = reinterpret_cast<Ident*>(cursor);
  f->cursor_loop = 1;
  f->cursor_name = id->name;
  if (Ident* link = id->next) {
    if (link->kind != IDENT_ARGS) {
      set_error_loc(id->h.loc);
      add_parse_error(err::CURSOR_EXPR);
    }
    f->cursor_args = link->args;
  }
  return as_node(f);
}

static Node* make_forall(char* var, Node* indices, Node* values, Node* lower, Node* upper, Node* dml,
                         const YYLTYPE& loc) {
  ForallStmt* f = located<ForallStmt>(T_ForallStmt, loc);
  f->var_name = var;
  f->indices_of = indices;
  f->values_of = values;
  f->lower = lower;
  f->upper = upper;
  f->dml = dml;
  return as_node(f);
}

static Node* make_throw(char* name, Node* message, const YYLTYPE& loc) {
  ThrowStmt* t = located<ThrowStmt>(T_ThrowStmt, loc);
  t->exc_name = name;
  t->message = message;
  return as_node(t);
}

static Node* make_break(char* label, Node* cond, const YYLTYPE& loc) {
  BreakStmt* b = located<BreakStmt>(T_BreakStmt, loc);
  b->label = label;
  b->cond = cond;
  return as_node(b);
}

static ExecuteStmt* make_execute(Node* call, int row_limit, const YYLTYPE& loc) {
  ExecuteStmt* e = located<ExecuteStmt>(T_ExecuteStmt, loc);
  e->call = call;
  e->row_limit = row_limit;
  return e;
}

static Node* make_case_stmt(Node* arg, List* whens, List* else_stmts, const YYLTYPE& loc) {
  CaseStmt* c = located<CaseStmt>(T_CaseStmt, loc);
  c->arg = arg;
  c->when_list = whens;
  c->else_stmts = else_stmts;
  return as_node(c);
}
}

/* Scanner tokens that are not keywords. */
%token <str> IDENT FCONST SCONST BITCONST Op LE GE NE
%token <ival> ICONST
%token TYPECAST ASSIGN TWO_DOT _O_JOIN UNIONJOIN
/* Test-only markers that choose a grammar fragment as start symbol. */
%token START_EXPR START_PL_STMT START_TYPE START_PATTERN

/* keyword tokens (generated by scripts/gen_keywords.py) */
%token _ABORT ABOVE _ABSOLUTE ACCESS ACCOUNT ACTION ADD AFTER AGGREGATE ALL
%token ALTER ANALYZE AND ANY AOVERLAPS APPEND ARCHIVELOG ARE ARRAY AS _ASC AT
%token AUDIT AUDITOR AUTHID AUTHORIZATION AUTO BACKUP BACKWARD BADFILE
%token BCONTAINS BEFORE _BEGIN BETWEEN BINARY BINTERSECTS BIT BLOCK BLOCKS
%token BODY BOTH BOUND BOVERLAPS BREAK BUFFER_POOL BUILD BULK BWITHIN BY CACHE
%token _CALL CASCADE CASE CAST _CATCH CATEGORY CHAIN CHARACTER CHARACTERISTICS
%token CHECK CHECKPOINT CHUNK CLOSE CLUSTER COALESCE COLLATE COLLECT COLUMN
%token COMMENT COMMIT COMMITTED COMPLETE COMPRESS COMPUTE CONNECT CONSTANT
%token CONSTRAINT CONSTRAINTS CONSTRUCTOR CONTAINS CONTINUE _CONTXT COPY
%token CORRESPONDING CREATE CREATEDB CREATEUSER CROSS CROSSES CUBE CURRENT
%token CURSOR CYCLE DATABASE DATAFILE _DATE DATETIME _DAY DBA DEALLOCATE DEC
%token _DECIMAL DECLARE DECODE DECRYPT DEFAULT DEFERRABLE DEFERRED _DELETE
%token DELIMITED DELIMITERS DEMAND DESC DESCRIBE DETERMINISTIC _DIR DISABLE
%token DISASSEMBLE DISCORDFILE DISJOINT DISTINCT DO _DOMAIN_ _DOUBLE DRIVEN
%token DROP EACH ELEMENT ELSE ELSIF ENABLE ENCODING ENCRYPT ENCRYPTOR _END
%token ENDCASE ENDFOR ENDIF ENDLOOP EQUALS ESCAPE EVERY EXCEPT EXCEPTION
%token EXCEPTIONS EXCLUSIVE EXECUTE EXISTS EXIT EXPIRE EXPLAIN EXPORT EXTEND
%token EXTERNAL EXTRACT _FALSE FAST FETCH FIELD FIELDS FILTER FINAL FINALLY
%token FIRST _FLOAT FOLLOWING FOR FORALL FORCE FOREIGN FORWARD FOUND FREELIST
%token FREELISTS FROM FULL FUNCTION G GENERATED GET GLOBAL GOTO GRANT GREATEST
%token _GROUP GROUPING GROUPS HANDLER HASH HAVING HEAP HIDE HOTSPOT _HOUR
%token IDENTIFIED IDENTIFIER IDENTITY IF ILIKE IMMEDIATE IMPORT _IN INCLUDE
%token INCREMENT INDEX INDEXTYPE INDICATOR INDICES INHERITS INIT INITIAL
%token INITIALLY INITRANS _INNER INOUT INSENSITIVE INSERT INSTANTIABLE INSTEAD
%token INTERSECT INTERSECTS INTERVAL INTO IO IS ISNULL ISOLATION ISOPEN JOB
%token JOIN K KEEP KEY KEYSET LABEL LANGUAGE LAST LEADING LEAST LEAVE LEFT
%token LEFTOF LENGTH LESS LEVEL LEVELS LEXER LIBRARY LIKE LIMIT LINK LIST
%token LISTEN LOAD LOB LOCAL LOCATION LOCATOR _LOCK LOGFILE LOGGING LOGIN
%token LOGOUT LOOP LOVERLAPS M MATCH MATERIALIZED _MAX MAXEXTENTS MAXSIZE
%token MAXTRANS MAXVALUE MAXVALUES MEMBER MEMORY MERGE MINEXTENTS MINUS
%token _MINUTE MINVALUE MISSING MODE MODIFY _MONTH MOVEMENT NAME NAMES
%token NATIONAL NATURAL NCHAR NESTED NEW NEWLINE NEXT NO NOARCHIVELOG NOAUDIT
%token NOCACHE NOCOMPRESS NOCREATEDB NOCREATEUSER NOCYCLE NODE NOFORCE NOFOUND
%token NOLOGGING NONE NOORDER NOPARALLEL NOT NOTFOUND NOTHING NOTIFY NOTNULL
%token NOVALIDATE NOWAIT _NULL NULLIF NULLS NUMBER _NUMERIC NVARCHAR NVARCHAR2
%token NVL NVL2 OBJECT OF OFF OFFLINE OFFSET OIDINDEX OIDS OLD ON ONLINE ONLY
%token OPEN OPERATOR OPTION OR ORDER ORGANIZATION OTHERVALUES _OUT _OUTER OVER
%token OVERLAPS OWNER PACKAGE PARALLEL PARAMETERS PARTIAL PARTITION PARTITIONS
%token PASSWORD PCTFREE PCTINCREASE PCTUSED PCTVERSION PERIOD POLICY PRAGMA
%token PREBUILT PRECEDING PRECISION PREPARE PRESERVE PRIMARY PRIOR PRIORITY
%token PRIVILEGES PROCEDURAL PROCEDURE PROTECTED PUBLIC QUERY QUOTA RAISE
%token RANGE _RAW_ READ READS REBUILD RECOMPILE RECORD RECORDS RECYCLE REDUCED
%token REF REFERENCES REFERENCING REFRESH REINDEX _RELATIVE RENAME _REPEATABLE
%token REPLACE REPLICATION RESOURCE RESTART RESTORE RESTRICT RESULT RETURN
%token RETURNING REVERSE REVOKE REWRITE RIGHT RIGHTOF ROLE ROLLBACK ROLLUP
%token ROVERLAPS ROW ROWCOUNT _ROWID ROWS ROWTYPE RULE RUN SAVEPOINT SCHEMA
%token SCROLL _SECOND SEGMENT SELECT SELF SEQUENCE SERIALIZABLE SESSION SET
%token SETOF SETS SHARE SHOW SHUTDOWN SIBLINGS _SIZE_ SLOW SNAPSHOT SOME
%token SPATIAL SPLIT SSO STANDBY START STATEMENT STATIC STATISTICS STEP STOP
%token STORAGE STORE STREAM SUBPARTITION SUBPARTITIONS SUBTYPE SUCCESSFUL
%token SYNONYM SYSTEM TABLE TABLESPACE TEMP TEMPLATE TEMPORARY TERMINATED THAN
%token THEN THROW TIME TIMESTAMP TO TOP TOUCHES TRACE TRAILING TRAN
%token TRANSACTION TRIGGER _TRUE TRUNCATE TRUSTED _TRY TYPE UNBOUNDED UNDER
%token UNDO UNIFORM UNION UNIQUE UNLIMITED UNLISTEN UNLOCK UNPROTECTED UNTIL
%token UOVERLAPS UPDATE USE USER USING VACUUM VALID VALIDATE VALUE VALUES
%token VARCHAR VARCHAR2 VARRAY VARYING VERBOSE VERSION VIEW VOCABLE WAIT WHEN
%token WHENEVER WHERE WHILE WITH WITHIN WITHOUT WORK WRITE XML _YEAR ZONE
/* end of keyword tokens */

/* Keywords that stand as names carry their text. */
%type <str> ABOVE ACCESS ACTION ADD AFTER AGGREGATE ALTER AND ANY AOVERLAPS
%type <str> APPEND ARCHIVELOG ARE ARRAY AT AUDITOR AUTHORIZATION BACKWARD
%type <str> BADFILE BCONTAINS BEFORE BETWEEN BINARY BINTERSECTS BIT BLOCKS
%type <str> BODY BOTH BOUND BOVERLAPS BREAK BUILD BWITHIN BY CASE CAST
%type <str> CATEGORY CHAIN CHARACTER CHARACTERISTICS CHECK CLUSTER COALESCE
%type <str> COLLATE COLUMN COMMENT COMMITTED COMPLETE CONSTRAINT CONSTRAINTS
%type <str> CONTAINS COPY CORRESPONDING CREATE CREATEDB CREATEUSER CROSS
%type <str> CROSSES CUBE CURRENT CYCLE DATABASE DATAFILE DBA DEC DECRYPT
%type <str> DEFAULT DEFERRABLE DEFERRED DELIMITED DELIMITERS DEMAND DESC
%type <str> DESCRIBE DISABLE DISCORDFILE DISJOINT DISTINCT DO DRIVEN EACH
%type <str> ELEMENT ELSE ENABLE ENCODING ENCRYPT ENCRYPTOR EQUALS ESCAPE
%type <str> EXCEPT EXCLUSIVE EXECUTE EXISTS EXPLAIN EXTEND EXTERNAL FAST FIELD
%type <str> FIELDS FILTER FINALLY FIRST FORCE FOREIGN FORWARD FOUND FROM
%type <str> FUNCTION G GENERATED GET GLOBAL GRANT GREATEST GROUPING HANDLER
%type <str> HASH HAVING HEAP HOTSPOT IDENTIFIER IDENTITY ILIKE INCLUDE
%type <str> INCREMENT INDEX INDEXTYPE INDICATOR INHERITS INITIALLY INOUT
%type <str> INSERT INSTEAD INTERSECT INTERSECTS IO IS ISNULL ISOLATION ISOPEN
%type <str> JOB JOIN K KEEP KEY KEYSET LABEL LANGUAGE LAST LEADING LEAST LEFT
%type <str> LEFTOF LENGTH LESS LEVEL LEVELS LIBRARY LIKE LIMIT LINK LIST
%type <str> LISTEN LOAD LOCAL LOCATION LOCATOR LOGFILE LOGIN LOGOUT LOVERLAPS
%type <str> M MATCH MATERIALIZED MAXSIZE MAXVALUE MEMORY MERGE MINUS MINVALUE
%type <str> MISSING MODE MOVEMENT NAME NAMES NATIONAL NATURAL NCHAR NEW NEXT
%type <str> NO NOARCHIVELOG NOCACHE NOCREATEDB NOCREATEUSER NOCYCLE NOFORCE
%type <str> NOFOUND NONE NOORDER NOT NOTFOUND NOTHING NOTIFY NOTNULL NOWAIT
%type <str> NULLIF NULLS NUMBER OBJECT OFF OFFLINE OFFSET OIDINDEX OIDS OLD
%type <str> ONLINE ONLY OPERATOR OPTION OR ORDER ORGANIZATION OVERLAPS OWNER
%type <str> PACKAGE PARAMETERS PARTITIONS PASSWORD PCTFREE PCTUSED PERIOD
%type <str> PREBUILT PRECISION PRESERVE PRIMARY PRIOR PRIORITY PRIVILEGES
%type <str> PROCEDURAL PROTECTED PUBLIC QUERY QUOTA RANGE READ READS REBUILD
%type <str> RECOMPILE RECORD RECORDS REDUCED REF REFERENCES REFERENCING
%type <str> REFRESH REINDEX RENAME REPLACE REPLICATION RESOURCE RESTART RESULT
%type <str> REVOKE REWRITE RIGHT RIGHTOF ROLE ROLLUP ROVERLAPS ROW ROWCOUNT
%type <str> ROWS RULE RUN SCHEMA SEGMENT SELECT SELF SEQUENCE SERIALIZABLE
%type <str> SESSION SETOF SETS SHARE SHOW SHUTDOWN SIBLINGS SLOW SOME SPATIAL
%type <str> SPLIT SSO STANDBY STATEMENT STEP STOP STORAGE STREAM SUBPARTITION
%type <str> SUBPARTITIONS SUBTYPE SYSTEM TEMP TEMPLATE TEMPORARY TERMINATED
%type <str> THAN TIME TIMESTAMP TOP TOUCHES TRACE TRAILING TRAN TRANSACTION
%type <str> TRIGGER TRUSTED TYPE UNDER UNDO UNIFORM UNION UNIQUE UNLIMITED
%type <str> UNPROTECTED UNTIL UOVERLAPS USING VACUUM VALID VALUE VALUES
%type <str> VARCHAR VERBOSE VERSION VIEW VOCABLE WAIT WHEN WITHIN WORK ZONE
%type <str> _ABORT _ABSOLUTE _ASC _CONTXT _DATE _DAY _DECIMAL _DELETE _DIR
%type <str> _DOMAIN_ _END _FALSE _FLOAT _GROUP _HOUR _IN _INNER _LOCK _MAX
%type <str> _MINUTE _MONTH _NULL _NUMERIC _OUT _OUTER _RELATIVE _REPEATABLE
%type <str> _ROWID _SECOND _TRUE _YEAR

%type <str> ACCOUNT ALL ANALYZE AS AUDIT AUTHID AUTO BACKUP _BEGIN BLOCK
%type <str> BUFFER_POOL BULK CACHE _CALL CASCADE _CATCH CHECKPOINT CHUNK CLOSE
%type <str> COLLECT COMMIT COMPRESS COMPUTE CONNECT CONSTANT CONSTRUCTOR
%type <str> CONTINUE CURSOR DATETIME DEALLOCATE DECLARE DECODE DETERMINISTIC
%type <str> DISASSEMBLE _DOUBLE DROP ELSIF ENDCASE ENDFOR ENDIF ENDLOOP EVERY
%type <str> EXCEPTION EXCEPTIONS EXIT EXPIRE EXPORT EXTRACT FETCH FINAL
%type <str> FOLLOWING FOR FORALL FREELIST FREELISTS FULL GOTO GROUPS HIDE
%type <str> IDENTIFIED IF IMMEDIATE IMPORT INDICES INIT INITIAL INITRANS
%type <str> INSENSITIVE INSTANTIABLE INTERVAL INTO LEAVE LEXER LOB LOGGING LOOP
%type <str> MAXEXTENTS MAXTRANS MAXVALUES MEMBER MINEXTENTS MODIFY NESTED
%type <str> NEWLINE NOAUDIT NOCOMPRESS NODE NOLOGGING NOPARALLEL NOVALIDATE
%type <str> NVARCHAR NVARCHAR2 NVL NVL2 OF ON OPEN OTHERVALUES OVER PARALLEL
%type <str> PARTIAL PARTITION PCTINCREASE PCTVERSION POLICY PRAGMA PRECEDING
%type <str> PREPARE PROCEDURE RAISE _RAW_ RECYCLE RESTORE RESTRICT RETURN
%type <str> RETURNING REVERSE ROLLBACK ROWTYPE SAVEPOINT SCROLL SET _SIZE_
%type <str> SNAPSHOT START STATIC STATISTICS STORE SUCCESSFUL SYNONYM TABLE
%type <str> TABLESPACE THEN THROW TO TRUNCATE _TRY UNBOUNDED UNLISTEN UNLOCK
%type <str> UPDATE USE USER VALIDATE VARCHAR2 VARRAY VARYING WHENEVER WHERE
%type <str> WHILE WITH WITHOUT WRITE XML

%type <list> stmtmulti target_list with_clauses name_list opt_corresponding sort_clause
%type <list> sortby_list relation_name_list opt_group_clause group_items multi_group_item
%type <list> opt_for_update_clause for_update_clause update_list opt_from_clause from_list
%type <list> base_table_refs opt_into_list ident_list insert_values columnList opt_returning
%type <list> func_args func_args_list expr_vector vector_values expr_list position_list
%type <list> substr_list trim_list when_clause_list decode_list func_params opt_win_parti
%type <list> opt_win_order update_target_list
%type <node> stmt pl_sql_stmt sql_stmt dml_stmt pl_stmt PrepareStmt DeallocateStmt
%type <node> CursorStmt LockStmt SelectStmt select_with_parens select_no_parens
%type <node> select_clause simple_select opt_keep_clause opt_top sortby select_limit
%type <node> opt_select_limit select_limit_value select_offset_value group_item
%type <node> opt_having_clause base_table_ref table_ref joined_table relation_expr
%type <node> opt_where_clause InsertStmt insert_rest DeleteStmt del_targ_tab UpdateStmt
%type <node> FuncArg bool_expr bool_expr1 rela_expr b_expr c_expr case_expr case_arg
%type <node> case_default when_clause ident RParam target_el update_target_el AexprConst
%type <node> Param TypeName STypename STypename1 GenericType ConstTypename ConstTypename1
%type <node> Numeric Bit Character ConstDatetime ConstDatetime1
%type <ptr> with_name alias_clause opt_connect_by connect_by opt_win_range window_extent
%type <ptr> row_range
%type <str> OptUseOp ROp GeomROp geom_word name_space name TokenId ColId ColLabel
%type <str> multi_sconst character opt_charset opt_float
%type <ival> opt_table opt_all opt_distinct opt_nulls_order join_type opt_bulk opt_lock
%type <ival> opt_wait dml_opt parallel_opt in_out sub_type opt_match_type opt_numeric
%type <ival> opt_decimal opt_varying opt_preci opt_with_timez opt_auto_update opt_interval
%type <ival> opt_sub_label opt_sub_label2
%type <ival> parallel_opt2 alter_behavior opt_column opt_force enable_disable OptTemp on_commit_del
%type <ival> ena_trans_opt key_actions key_delete key_update key_reference ConstraintAttributeSpec
%type <ival> ConstraintDeferrabilitySpec ConstraintTimeSpec opt_validate cascade_opt opt_parti_interval
%type <ival> keep_drop_opt opt_rebuild_idx constraints_set_mode opt_unique opt_online opt_fast
%type <str> Sconst UserId opt_comment terminated_chars opt_collate opt_fk_name key_match exceptions_opt
%type <str> opt_file_type opt_default_dir opt_badfile opt_discordfile opt_logfile opt_name func_name
%type <str> index_name index_type_opt TextItem Keywords TokenId_na ColId_na ColIdOnly
%type <list> opt_using opt_column_list CreateAsList OptCreateAs table_elements ColQualList
%type <list> opt_constraint_props constraint_props range_parti_items list_parti_items parti_values
%type <list> alt_columns constraints_set_list
%type <list> constraints_set_namelist index_params
%type <node> IntegerOnly CreateTabStmt CreateAsStmt CreateAsElement table_element columnDef
%type <node> add_column_def columnDef_rest opt_serial ColConstraint ColConstraintElem ConstraintAttr
%type <node> TableConstraint ConstraintElem constraint_prop opt_phyical_props opt_missing_field_value
%type <node> opt_store_props store_props store_prop opt_partitioning_clause opt_subpartitioning_clause
%type <node> range_parti_item list_parti_item AlterTableStmt add_element alter_column_item DropTabStmt
%type <node> col_sections add_section add_tail after_add alter_section alter_tail after_alter drop_section
%type <node> alt_column
%type <node> TruncateStmt RenameStmt OpenCursorStmt CloseCursorStmt ConstraintsSetStmt RecompileStmt
%type <node> EnableStmt ClusterStmt CheckTabStmt IndexStmt index_elem AlterIndexStmt DropIdxStmt
%type <node> ExtendStmt ReindexStmt LoadVocableStmt CompileVocableStmt GetLobStmt AssistantStmt
%type <node> TextPattern TextTerm TextFactor
%type <ival> Cre_Rep opt_authid opt_class_flags class_flags class_flag opt_with_context opt_constant
%type <ival> opt_not_null opt_return opt_limit opt_fetch_limit
%type <str> opt_name_space
%type <list> PackSpecs pragmas opt_pack_inits PackMemberProcs member_decls MemberFuncDefs oci_parameters
%type <list> OptExceptionStmt Exceptions optVarDefList VarDefList pl_stmt_list Else_list When_list
%type <node> PackDecl PackSpecItem PackBody ClassDeclStmt member_decl ClassBodyDefStmt MemberFuncDef
%type <node> CreProcedureStmt ProcDecl ProcDef oci_parameter AnonyProcedure DropProcedureStmt DropPackStmt
%type <node> DisassembleStmt StmtBlock Exception_Item VarDef ExceptionDef TypeDefStmt CursorDef
%type <node> pl_stmt_line VarAssign IfElseStmt ElsIfItem LoopStmt ForStmt ForallStmt dml_stmt1 ThrowStmt
%type <node> opt_message CaseStmt When_item GotoStmt BreakStmt ContinueStmt ReturnStmt CallPrepareStmt
%type <node> ExecuteStmt MemberVarDecl
%type <list> col_defs user_list user_role_clause opt_user_quotas user_quotas sys_privileges grantee_list
%type <str> opt_alias user_passwd_clause user_valid_clause opt_trust_ip
%type <ival> opt_keep_obj opt_priority account_lock_clause password_expire_clause size_unit grant_kind
%type <ival> revoke_kind privileges operation_commalist operation sys_operation obj_type
%type <ival> opt_with_grant
%type <node> CreateUserStmt AlterUserStmt DropUserStmt user_quota CreateRoleStmt AlterRoleStmt DropRoleStmt
%type <str> var_value opt_boolean zone_value opt_encoding opt_level
%type <ival> opt_restart opt_immediate signed_int opt_verbose opt_analyze
%type <list> opt_va_list
%type <node> ViewStmt DropViewStmt CreateMViewStmt DropMViewStmt CreateSeqStmt AlterSeqStmt DropSeqStmt
%type <node> OptSeqElem CreateSynonymStmt DropSynonymStmt CreateLinkStmt DropLinkStmt CreateTrigStmt
%type <node> TriggerEvents TriggerOneEvent OptTrggParamAlias opt_trig_cond DropTrigStmt CreateDomainStmt
%type <node> domain_constraint AlterDomainStmt DropDomainStmt DropTypeStmt CommentStmt CreateDirStmt
%type <node> ShowDirStmt CreatespacStmt AlterspacStmt DropspacStmt CreatedbStmt DropdbStmt
%type <ival> view_opt opt_exist_tab opt_build_mode refresh_mode period opt_rewrite opt_keep_tab
%type <ival> TriggerActionTime TriggerForSpec opt_global opt_on_node optSpaceType
%type <str> start_time space_name database_name
%type <list> OptSeqList opt_trig_var_def opt_domain_constraints domain_constraints data_files
%type <ptr> mview_opts data_file autoextend_clause
%type <node> TraceStmt BackupStmt ImportStmt opt_until_time LoadStmt CreateEncryptStmt DropEncryptStmt
%type <node> EncryptStmt DecryptStmt StartEncryptdb
%type <list> watch_list
%type <ival> opt_increment op_append_mode opt_reindex opt_import_mode
%type <str> opt_encryptor
%type <ptr> opt_trans_range opt_path
%type <node> VariableSetStmt VariableShowStmt TransactionStmt CheckPointStmt ShutdownStmt AlterCluStmt
%type <node> NotifyStmt ListenStmt UnlistenStmt LoginStmt LogoutStmt DropSessionStmt AbortSessionStmt
%type <node> ConnectPolicyStmt
%type <str> opt_conn_policy
%type <node> FetchStmt ExplainStmt AnalyzeStmt VacuumStmt
%type <node> CreateSchemaStmt AlterSchemaStmt DropSchemaStmt GrantStmt RevokeStmt sys_privilege grantee
%type <ptr> which_constraint ftidx_opt full_index_opts full_index_opt_item opt_idx_parti

/* Precedence, loosest first. A subquery in parentheses inside parentheses
   stays a subquery: the scalar-subquery reduction yields to ')'. A date-time
   type followed by WITH takes it as WITH TIME ZONE, not as a statement's
   WITH NO ROLLBACK: the empty time-zone option yields to WITH. */
%precedence PREFER_SHIFT
%precedence _MAX ENABLE DISABLE TIME
%precedence USING
%precedence WITH
%left UNION EXCEPT MINUS
%left INTERSECT
%left JOIN CROSS LEFT RIGHT FULL _INNER NATURAL UNIONJOIN
%left OR
%left AND
%precedence NOT
%left '+' '-'
%left Op
%left '*' '/'
%precedence AT
%left '^' '|'
%precedence ')'

%start stmtblock

%%

stmtblock:
    stmtmulti                 { *result = $1; }
  | START_EXPR bool_expr      { *result = lappend(nullptr, $2); }
  | START_TYPE TypeName       { *result = lappend(nullptr, $2); }
  | START_PL_STMT pl_stmt     { *result = lappend(nullptr, $2); }
  | START_PATTERN TextPattern { *result = lappend(nullptr, $2); }
  ;

stmtmulti:
    stmtmulti ';' stmt        { $$ = $3 ? lappend($1, $3) : $1; }
  | stmt                      { $$ = $1 ? lappend(nullptr, $1) : nullptr; }
  ;

stmt:
    pl_sql_stmt
  | PrepareStmt
  | DeallocateStmt
  | RecompileStmt
  | EnableStmt
  | LoadVocableStmt
  | CompileVocableStmt
  | GetLobStmt
  | AssistantStmt
  | DisassembleStmt
  | LoginStmt
  | LogoutStmt
  | NotifyStmt
  | ListenStmt
  | UnlistenStmt
  | AlterCluStmt
  | ShutdownStmt
  | DropSessionStmt
  | AbortSessionStmt
  | ConnectPolicyStmt
  | TraceStmt
  | CreateEncryptStmt
  | DropEncryptStmt
  | EncryptStmt
  | DecryptStmt
  | StartEncryptdb
  | %empty                    { $$ = nullptr; }
  ;

pl_sql_stmt:
    CreProcedureStmt
  | PackDecl
  | PackBody
  | ClassDeclStmt
  | ClassBodyDefStmt
  | AnonyProcedure
  | sql_stmt
  ;

sql_stmt:
    dml_stmt
  | CursorStmt
  | LockStmt
  | CheckTabStmt
  | AlterTableStmt
  | AlterIndexStmt
  | OpenCursorStmt
  | CloseCursorStmt
  | CreateTabStmt
  | CreateAsStmt
  | ClusterStmt
  | DropTabStmt
  | DropIdxStmt
  | TruncateStmt
  | ExtendStmt
  | IndexStmt
  | ReindexStmt
  | RenameStmt
  | ConstraintsSetStmt
  | DropProcedureStmt
  | DropPackStmt
  | CallPrepareStmt
  | ExecuteStmt
  | CreateUserStmt
  | AlterUserStmt
  | DropUserStmt
  | CreateRoleStmt
  | AlterRoleStmt
  | DropRoleStmt
  | CreateSchemaStmt
  | AlterSchemaStmt
  | DropSchemaStmt
  | GrantStmt
  | RevokeStmt
  | AnalyzeStmt
  | ExplainStmt
  | FetchStmt
  | TransactionStmt
  | VacuumStmt
  | CheckPointStmt
  | VariableSetStmt
  | VariableShowStmt
  | ViewStmt
  | DropViewStmt
  | CreateMViewStmt
  | DropMViewStmt
  | CreateSeqStmt
  | AlterSeqStmt
  | DropSeqStmt
  | CreateSynonymStmt
  | DropSynonymStmt
  | CreateLinkStmt
  | DropLinkStmt
  | CreateTrigStmt
  | DropTrigStmt
  | CreateDomainStmt
  | AlterDomainStmt
  | DropDomainStmt
  | DropTypeStmt
  | CommentStmt
  | CreateDirStmt
  | ShowDirStmt
  | CreatespacStmt
  | AlterspacStmt
  | DropspacStmt
  | CreatedbStmt
  | DropdbStmt
  | BackupStmt
  | ImportStmt
  | LoadStmt
  ;

pl_stmt:
    VarAssign
  | IfElseStmt
  | LoopStmt
  | ForStmt
  | ForallStmt
  | ThrowStmt
  | CaseStmt
  | GotoStmt
  | BreakStmt
  | ContinueStmt
  | ReturnStmt
  | StmtBlock
  | StmtBlock ';'
  | _NULL ';'                 { $$ = as_node(located<NullStmt>(T_NullStmt, @$)); }
  | sql_stmt ';'              { $$ = $1; reinterpret_cast<RawNode*>($$)->loc = @$; }
  ;

/* ---- Data-change statements ---- */

dml_stmt:
    SelectStmt parallel_opt opt_wait dml_opt { $$ = set_dml_options($1, $2, $3, $4); }
  | UpdateStmt parallel_opt opt_wait dml_opt { $$ = set_dml_options($1, $2, $3, $4); }
  | InsertStmt parallel_opt opt_wait dml_opt { $$ = set_dml_options($1, $2, $3, $4); }
  | DeleteStmt parallel_opt opt_wait dml_opt { $$ = set_dml_options($1, $2, $3, $4); }
  ;

opt_wait:
    %empty                    { $$ = -2; }
  | NOWAIT                    { $$ = 0; }
  | WAIT                      { $$ = -1; }
  | WAIT ICONST               { $$ = $2; }
  ;

dml_opt:
    %empty                    { $$ = 0; }
  | WITH NO ROLLBACK          { $$ = 2; }
  | WITH NO UNDO              { $$ = 2; }
  | WITH NOT ROLLBACK         { $$ = 2; }
  | WITH NOT UNDO             { $$ = 2; }
  ;

parallel_opt:
    %empty                    { $$ = 1; }
  | NOPARALLEL                { $$ = 1; }
  | PARALLEL                  { $$ = -1; }
  | PARALLEL ICONST           { $$ = $2; }
  ;

PrepareStmt:
    PREPARE ColId AS dml_stmt
      {
        PrepareStmt* p = make_node<PrepareStmt>(T_PrepareStmt);
        p->name = $2;
        p->statement = $4;
        $$ = as_node(p);
      }
  ;

DeallocateStmt:
    DEALLOCATE ColId
      {
        DeallocateStmt* d = make_node<DeallocateStmt>(T_DeallocateStmt);
        d->name = $2;
        $$ = as_node(d);
      }
  ;

InsertStmt:
    INSERT INTO relation_expr insert_rest
      { reinterpret_cast<InsertStmt*>($4)->relation = $3; $$ = $4; }
  | INSERT INTO relation_expr insert_rest RETURNING target_list opt_bulk opt_into_list
      {
        InsertStmt* s = reinterpret_cast<InsertStmt*>($4);
        s->relation = $3;
        s->returning = $6;
        s->bulk_collect = static_cast<int8_t>($7);
        s->into_list = $8;
        $$ = $4;
      }
  ;

insert_rest:
    VALUES insert_values
      { InsertStmt* s = make_node<InsertStmt>(T_InsertStmt); s->values_rows = $2; $$ = as_node(s); }
  | DEFAULT VALUES
      { $$ = as_node(make_node<InsertStmt>(T_InsertStmt)); }
  | SelectStmt
      { InsertStmt* s = make_node<InsertStmt>(T_InsertStmt); s->query = $1; $$ = as_node(s); }
  | '(' columnList ')' VALUES insert_values
      {
        InsertStmt* s = make_node<InsertStmt>(T_InsertStmt);
        s->columns = $2;
        s->values_rows = $5;
        $$ = as_node(s);
      }
  | '(' columnList ')' SelectStmt
      {
        InsertStmt* s = make_node<InsertStmt>(T_InsertStmt);
        s->columns = $2;
        s->query = $4;
        $$ = as_node(s);
      }
  ;

insert_values:
    '(' target_list ')'                  { $$ = lappend(nullptr, $2); }
  | insert_values '(' target_list ')'    { $$ = lappend($1, $3); }
  /* Rows are also accepted separated by commas, as clients write them. */
  | insert_values ',' '(' target_list ')' { $$ = lappend($1, $4); }
  ;

columnList:
    ColLabel                  { $$ = lappend(nullptr, make_ident($1)); }
  | columnList ',' ColLabel   { $$ = lappend($1, make_ident($3)); }
  ;

opt_returning:
    %empty                    { $$ = nullptr; }
  | RETURNING target_list     { $$ = $2; }
  ;

opt_bulk:
    %empty                    { $$ = 0; }
  | BULK COLLECT              { $$ = 1; }
  ;

opt_into_list:
    %empty                    { $$ = nullptr; }
  | INTO ident_list           { $$ = $2; }
  ;

ident_list:
    ident                     { $$ = lappend(nullptr, $1); }
  | ident_list ',' ident      { $$ = lappend($1, $3); }
  ;

DeleteStmt:
    _DELETE del_targ_tab opt_from_clause opt_where_clause opt_returning opt_bulk opt_into_list
      {
        DeleteStmt* d = make_node<DeleteStmt>(T_DeleteStmt);
        d->relation = $2;
        d->from_clause = $3;
        d->where_clause = $4;
        d->returning = $5;
        d->bulk_collect = static_cast<int8_t>($6);
        d->into_list = $7;
        $$ = as_node(d);
      }
  | _DELETE del_targ_tab opt_from_clause WHERE CURRENT OF name opt_returning opt_bulk opt_into_list
      {
        DeleteStmt* d = make_node<DeleteStmt>(T_DeleteStmt);
        d->relation = $2;
        d->from_clause = $3;
        d->cursor_name = $7;
        d->returning = $8;
        d->bulk_collect = static_cast<int8_t>($9);
        d->into_list = $10;
        $$ = as_node(d);
      }
  ;

del_targ_tab:
    base_table_ref
  | FROM base_table_ref       { $$ = $2; }
  ;

LockStmt:
    _LOCK opt_table relation_name_list opt_lock opt_wait
      {
        LockStmt* l = make_node<LockStmt>(T_LockStmt);
        l->tables = $3;
        l->lock_mode = $4;
        l->wait_time = $5;
        $$ = as_node(l);
      }
  ;

opt_lock:
    %empty                    { $$ = 2; }
  | _IN SHARE MODE            { $$ = 1; }
  | _IN EXCLUSIVE MODE        { $$ = 2; }
  | _IN ROW SHARE MODE        { $$ = 3; }
  | _IN ROW EXCLUSIVE MODE    { $$ = 4; }
  ;

UpdateStmt:
    UPDATE base_table_refs SET update_target_list opt_from_clause opt_where_clause
    opt_returning opt_bulk opt_into_list
      {
        UpdateStmt* u = make_node<UpdateStmt>(T_UpdateStmt);
        u->tables = $2;
        u->set_list = $4;
        u->from_clause = $5;
        u->where_clause = $6;
        u->returning = $7;
        u->bulk_collect = static_cast<int8_t>($8);
        u->into_list = $9;
        $$ = as_node(u);
      }
  | UPDATE base_table_refs SET update_target_list opt_from_clause WHERE CURRENT OF name
    opt_returning opt_bulk opt_into_list
      {
        UpdateStmt* u = make_node<UpdateStmt>(T_UpdateStmt);
        u->tables = $2;
        u->set_list = $4;
        u->from_clause = $5;
        u->cursor_name = $9;
        u->returning = $10;
        u->bulk_collect = static_cast<int8_t>($11);
        u->into_list = $12;
        $$ = as_node(u);
      }
  | UPDATE base_table_refs SET '(' update_target_list ')' '=' select_with_parens
    opt_where_clause opt_returning opt_bulk opt_into_list
      {
        UpdateStmt* u = make_node<UpdateStmt>(T_UpdateStmt);
        u->tables = $2;
        u->set_list = $5;
        u->row_query = $8;
        u->where_clause = $9;
        u->returning = $10;
        u->bulk_collect = static_cast<int8_t>($11);
        u->into_list = $12;
        $$ = as_node(u);
      }
  ;

CursorStmt:
    DECLARE ColId func_args CURSOR FOR SelectStmt parallel_opt opt_wait
      {
        CursorDef* c = located<CursorDef>(T_CursorDef, @$);
        c->name = $2;
        c->params = $3;
        c->cursor_attrs = 1;
        c->query = reinterpret_cast<SelectStmt*>($6);
        c->query->h.parallel = $7;
        c->query->wait_time = $8;
        $$ = as_node(c);
      }
  | DECLARE ColId func_args CURSOR FOR ColId parallel_opt opt_wait
      {
        CursorDef* c = located<CursorDef>(T_CursorDef, @$);
        c->name = $2;
        c->cursor_attrs = 1;
        c->statement_name = $6;
        $$ = as_node(c);
      }
  ;

func_args:
    %empty                    { $$ = nullptr; }
  | '(' ')'                   { $$ = nullptr; }
  | '(' func_args_list ')'    { $$ = $2; }
  ;

func_args_list:
    FuncArg                         { $$ = lappend(nullptr, $1); }
  | func_args_list ',' FuncArg      { $$ = lappend($1, $3); }
  ;

FuncArg:
    ColLabel in_out TypeName                  { $$ = make_func_arg(@$, $1, $2, $3, nullptr); }
  | ColLabel TypeName                         { $$ = make_func_arg(@$, $1, 1, $2, nullptr); }
  | ColLabel in_out TypeName ASSIGN b_expr    { $$ = make_func_arg(@$, $1, $2, $3, $5); }
  | ColLabel in_out TypeName DEFAULT b_expr   { $$ = make_func_arg(@$, $1, $2, $3, $5); }
  | ColLabel TypeName ASSIGN b_expr           { $$ = make_func_arg(@$, $1, 1, $2, $4); }
  | ColLabel TypeName DEFAULT b_expr          { $$ = make_func_arg(@$, $1, 1, $2, $4); }
  ;

in_out:
    _IN                       { $$ = 1; }
  | _OUT                      { $$ = 2; }
  | _IN _OUT                  { $$ = 3; }
  ;

/* ---- Queries ---- */

SelectStmt:
    select_no_parens
  | select_with_parens
  | with_clauses select_no_parens
      { reinterpret_cast<SelectStmt*>($2)->with_clause = $1; $$ = $2; }
  ;

with_clauses:
    WITH with_name AS select_with_parens
      { $$ = lappend(nullptr, make_subquery_ref($4, static_cast<Alias*>($2))); }
  | with_clauses ',' with_name AS select_with_parens
      { $$ = lappend($1, make_subquery_ref($5, static_cast<Alias*>($3))); }
  ;

with_name:
    ColId '(' name_list ')'   { $$ = make_alias($1, $3); }
  | ColId                     { $$ = make_alias($1, nullptr); }
  ;

select_with_parens:
    '(' select_no_parens parallel_opt opt_wait ')'
      {
        SelectStmt* s = reinterpret_cast<SelectStmt*>($2);
        s->h.parallel = $3;
        s->wait_time = $4;
        s->h.loc = @$;
        $$ = $2;
      }
  | '(' select_with_parens ')'  { $$ = with_loc($2, @$); }
  ;

select_no_parens:
    simple_select
  | select_clause sort_clause opt_for_update_clause opt_select_limit
      { $$ = apply_limit($1, $2, $3, $4, @$); }
  | select_clause for_update_clause opt_select_limit
      { $$ = apply_limit($1, nullptr, $2, $3, @$); }
  | select_clause select_limit
      { $$ = apply_limit($1, nullptr, nullptr, $2, @$); }
  | select_clause FOR SNAPSHOT OF ICONST AFTER ICONST START AT ICONST opt_select_limit
      {
        SelectStmt* s = reinterpret_cast<SelectStmt*>($1);
        s->snapshot_id = $5;
        s->snapshot_after = $7;
        s->snapshot_start = $10;
        s->for_snapshot = 1;
        $$ = apply_limit($1, nullptr, nullptr, $11, @$);
      }
  ;

select_clause:
    simple_select
  | select_with_parens
  ;

simple_select:
    SELECT opt_top opt_distinct target_list opt_bulk opt_into_list opt_from_clause
    opt_where_clause opt_connect_by opt_group_clause opt_having_clause
      {
        SelectStmt* s = located<SelectStmt>(T_SelectStmt, @$);
        s->limit_count = $2;
        s->distinct = static_cast<int8_t>($3);
        s->target_list = $4;
        s->bulk_collect = static_cast<int8_t>($5);
        s->into_list = $6;
        s->from_clause = $7;
        s->where_clause = $8;
        if (auto* c = static_cast<ConnectBy*>($9)) {
          s->no_cycle = c->no_cycle;
          s->connect_by = c->connect_by;
          s->start_with = c->start_with;
          s->keep_clause = c->keep_clause;
        }
        s->group_clause = $10;
        s->having_clause = $11;
        $$ = as_node(s);
      }
  | select_clause UNION opt_all opt_corresponding select_clause
      { $$ = make_setop(1, $1, $3, $4, $5, @$); }
  | select_clause INTERSECT opt_all opt_corresponding select_clause
      { $$ = make_setop(2, $1, $3, $4, $5, @$); }
  | select_clause EXCEPT opt_all opt_corresponding select_clause
      { $$ = make_setop(3, $1, $3, $4, $5, @$); }
  | select_clause MINUS opt_all opt_corresponding select_clause
      { $$ = make_setop(3, $1, $3, $4, $5, @$); }
  ;

opt_connect_by:
    %empty                    { $$ = nullptr; }
  | connect_by
  ;

connect_by:
    CONNECT BY bool_expr START WITH bool_expr opt_keep_clause
      { $$ = make_connect_by(0, $3, $6, $7); }
  | CONNECT BY NOCYCLE bool_expr START WITH bool_expr opt_keep_clause
      { $$ = make_connect_by(1, $4, $7, $8); }
  | START WITH bool_expr CONNECT BY bool_expr opt_keep_clause
      { $$ = make_connect_by(0, $6, $3, $7); }
  | START WITH bool_expr CONNECT BY NOCYCLE bool_expr opt_keep_clause
      { $$ = make_connect_by(1, $7, $3, $8); }
  | CONNECT BY bool_expr opt_keep_clause
      { $$ = make_connect_by(0, $3, nullptr, $4); }
  | CONNECT BY NOCYCLE bool_expr opt_keep_clause
      { $$ = make_connect_by(1, $4, nullptr, $5); }
  ;

opt_keep_clause:
    %empty                    { $$ = nullptr; }
  | KEEP bool_expr            { $$ = $2; }
  ;

opt_corresponding:
    %empty                    { $$ = nullptr; }
  | CORRESPONDING             { $$ = lappend(nullptr, nullptr); }
  | CORRESPONDING BY name_list { $$ = $3; }
  ;

opt_top:
    %empty                    { $$ = nullptr; }
  | TOP ICONST                { $$ = make_int_const($2); }
  ;

opt_table:
    %empty                    { $$ = 0; }
  | TABLE                     { $$ = 1; }
  ;

opt_all:
    %empty                    { $$ = 0; }
  | ALL                       { $$ = 1; }
  | DISTINCT                  { $$ = 0; }
  ;

opt_distinct:
    %empty                    { $$ = 0; }
  | DISTINCT                  { $$ = 1; }
  | ALL                       { $$ = 0; }
  ;

sort_clause:
    ORDER BY sortby_list      { $$ = $3; }
  | ORDER SIBLINGS BY sortby_list
      {
        Node* first = make_sortby(as_node(make_ident(const_cast<char*>("CONNECT_BY_SIBLINGS"))), "<", 0);
        $$ = lcons(first, $4);
      }
  ;

sortby_list:
    sortby                    { $$ = lappend(nullptr, $1); }
  | sortby_list ',' sortby    { $$ = lappend($1, $3); }
  ;

sortby:
    b_expr OptUseOp opt_nulls_order { $$ = make_sortby($1, $2, $3); }
  ;

OptUseOp:
    %empty %prec PREFER_SHIFT { $$ = const_cast<char*>("<"); }
  | USING ROp                 { $$ = $2; }
  | _ASC                      { $$ = const_cast<char*>("<"); }
  | DESC                      { $$ = const_cast<char*>(">"); }
  ;

opt_nulls_order:
    %empty                    { $$ = 0; }
  | NULLS FIRST               { $$ = 1; }
  | NULLS LAST                { $$ = 2; }
  ;

select_limit:
    LIMIT select_offset_value ',' select_limit_value  { $$ = as_node(make_limit(1, $2, $4)); }
  | LIMIT select_limit_value OFFSET select_offset_value { $$ = as_node(make_limit(0, $4, $2)); }
  | LIMIT select_limit_value  { $$ = as_node(make_limit(0, nullptr, $2)); }
  ;

opt_select_limit:
    %empty                    { $$ = as_node(make_limit(0, nullptr, nullptr)); }
  | select_limit
  ;

select_limit_value:
    ICONST                    { $$ = make_limit_value($1); }
  | ALL                       { $$ = make_int_const(0); }
  | Param
  | ':' ICONST                { $$ = make_host_param($2, @$); }
  ;

select_offset_value:
    ICONST                    { $$ = make_limit_value($1); }
  | Param
  | ':' ICONST                { $$ = make_host_param($2, @$); }
  ;

relation_name_list:
    name_space                { $$ = lappend(nullptr, $1); }
  | relation_name_list ',' name_space { $$ = lappend($1, $3); }
  ;

name_list:
    name                      { $$ = lappend(nullptr, $1); }
  | name_list ',' name        { $$ = lappend($1, $3); }
  ;

opt_group_clause:
    %empty                    { $$ = nullptr; }
  | _GROUP BY group_items     { $$ = $3; }
  ;

group_items:
    group_item                { $$ = lappend(nullptr, $1); }
  | group_items ',' group_item { $$ = lappend($1, $3); }
  ;

group_item:
    b_expr
  | ROLLUP '(' group_items ')'          { $$ = make_grouping(1, $3); }
  | CUBE '(' group_items ')'            { $$ = make_grouping(2, $3); }
  | GROUPING SETS '(' group_items ')'   { $$ = make_grouping(3, $4); }
  | '(' multi_group_item ')'            { $$ = make_grouping(4, $2); }
  | '(' ')'                             { $$ = make_grouping(4, nullptr); }
  ;

multi_group_item:
    group_item ',' group_item           { $$ = lappend(lappend(nullptr, $1), $3); }
  | multi_group_item ',' group_item     { $$ = lappend($1, $3); }
  ;

opt_having_clause:
    %empty                    { $$ = nullptr; }
  | HAVING bool_expr          { $$ = $2; }
  ;

opt_for_update_clause:
    %empty                    { $$ = nullptr; }
  | for_update_clause
  ;

for_update_clause:
    FOR UPDATE OF update_list { $$ = $4; }
  | FOR READ ONLY             { $$ = nullptr; }
  | FOR UPDATE                { $$ = lappend(nullptr, nullptr); }
  ;

update_list:
    name_space                { $$ = lappend(nullptr, $1); }
  | update_list ',' name_space { $$ = lappend($1, $3); }
  ;

opt_from_clause:
    %empty                    { $$ = nullptr; }
  | FROM from_list            { $$ = $2; }
  ;

from_list:
    table_ref                 { $$ = lappend(nullptr, $1); }
  | from_list ',' table_ref   { $$ = lappend($1, $3); }
  ;

base_table_refs:
    base_table_ref            { $$ = lappend(nullptr, $1); }
  | base_table_refs ',' base_table_ref { $$ = lappend($1, $3); }
  ;

base_table_ref:
    relation_expr
  | relation_expr alias_clause { $$ = set_alias($1, static_cast<Alias*>($2)); }
  ;

table_ref:
    base_table_ref
  | joined_table
  | select_with_parens        { $$ = make_subquery_ref($1, nullptr); }
  | select_with_parens alias_clause { $$ = make_subquery_ref($1, static_cast<Alias*>($2)); }
  | '(' relation_expr ')'     { $$ = $2; }
  | '(' relation_expr ')' alias_clause { $$ = set_alias($2, static_cast<Alias*>($4)); }
  | '(' joined_table ')' alias_clause  { $$ = set_alias($2, static_cast<Alias*>($4)); }
  | TABLE '(' c_expr ')'
      {
        RelationExpr* r = located<RelationExpr>(T_RelationExpr, @$);
        r->table_func = $3;
        $$ = as_node(r);
      }
  | TABLE '(' c_expr ')' alias_clause
      {
        RelationExpr* r = located<RelationExpr>(T_RelationExpr, @$);
        r->table_func = $3;
        r->alias = static_cast<Alias*>($5);
        $$ = as_node(r);
      }
  ;

joined_table:
    '(' joined_table ')'                          { $$ = $2; }
  | table_ref CROSS JOIN table_ref                { $$ = make_join(0, 0, $1, $4, nullptr, nullptr); }
  | table_ref UNIONJOIN table_ref                 { $$ = make_join(4, 0, $1, $3, nullptr, nullptr); }
  | table_ref join_type JOIN table_ref USING '(' name_list ')'
      { $$ = make_join($2, 0, $1, $4, $7, nullptr); }
  | table_ref join_type JOIN table_ref ON bool_expr
      { $$ = make_join($2, 0, $1, $4, nullptr, $6); }
  | table_ref JOIN table_ref USING '(' name_list ')'
      { $$ = make_join(0, 0, $1, $3, $6, nullptr); }
  | table_ref JOIN table_ref ON bool_expr         { $$ = make_join(0, 0, $1, $3, nullptr, $5); }
  | table_ref NATURAL join_type JOIN table_ref    { $$ = make_join($3, 1, $1, $5, nullptr, nullptr); }
  | table_ref NATURAL JOIN table_ref              { $$ = make_join(0, 1, $1, $4, nullptr, nullptr); }
  ;

alias_clause:
    AS ColId '(' name_list ')' { $$ = make_alias($2, $4); }
  | ColId '(' name_list ')'    { $$ = make_alias($1, $3); }
  | AS ColId                   { $$ = make_alias($2, nullptr); }
  | ColId                      { $$ = make_alias($1, nullptr); }
  ;

join_type:
    FULL join_outer           { $$ = 2; }
  | LEFT join_outer           { $$ = 1; }
  | RIGHT join_outer          { $$ = 3; }
  | _INNER                    { $$ = 0; }
  ;

join_outer:
    %empty
  | _OUTER
  ;

relation_expr:
    name_space                { $$ = make_relation($1, @$); }
  | name_space '@' name
      {
        $$ = make_relation($1, @$);
        reinterpret_cast<RelationExpr*>($$)->db_link = $3;
      }
  ;

opt_where_clause:
    %empty                    { $$ = nullptr; }
  | WHERE bool_expr           { $$ = $2; }
  ;

/* ---- Expressions ---- */

ROp:
    '<'                       { $$ = const_cast<char*>("<"); }
  | '>'                       { $$ = const_cast<char*>(">"); }
  | '='                       { $$ = const_cast<char*>("="); }
  | LE                        { $$ = const_cast<char*>("<="); }
  | GE                        { $$ = const_cast<char*>(">="); }
  | NE                        { $$ = const_cast<char*>("<>"); }
  ;

/* CONTAINS has call forms of its own, so the call form of the other
   geometric words is written over geom_word. */
GeomROp:
    CONTAINS
  | geom_word
  ;

geom_word:
    WITHIN | TOUCHES | DISJOINT | OVERLAPS | CROSSES | INTERSECTS | EQUALS | BCONTAINS
  | BWITHIN | BINTERSECTS | BOVERLAPS | ABOVE | UNDER | LEFTOF | RIGHTOF | LOVERLAPS
  | ROVERLAPS | AOVERLAPS | UOVERLAPS
  ;

sub_type:
    ANY                       { $$ = SUBLINK_ANY; }
  | SOME                      { $$ = SUBLINK_ANY; }
  | ALL                       { $$ = SUBLINK_ALL; }
  ;

opt_match_type:
    %empty                    { $$ = 0; }
  | UNIQUE                    { $$ = 0x10000; }
  | UNIQUE PARTIAL            { $$ = 0x10001; }
  | UNIQUE FULL               { $$ = 0x10002; }
  | PARTIAL                   { $$ = 1; }
  | FULL                      { $$ = 2; }
  ;

bool_expr:
    rela_expr                 { $$ = with_loc($1, @$); }
  | bool_expr1                { $$ = with_loc($1, @$); }
  | b_expr                    { $$ = with_loc($1, @$); }
  | bool_expr AND bool_expr   { $$ = make_op(OP_AND, nullptr, $1, $3, &@$); }
  | bool_expr OR bool_expr    { $$ = make_op(OP_OR, nullptr, $1, $3, &@$); }
  | NOT bool_expr             { $$ = make_op(OP_NOT, nullptr, nullptr, $2, &@$); }
  ;

bool_expr1:
    '(' bool_expr AND bool_expr ')' { $$ = make_op(OP_AND, nullptr, $2, $4, &@$); }
  | '(' bool_expr OR bool_expr ')'  { $$ = make_op(OP_OR, nullptr, $2, $4, &@$); }
  | '(' NOT bool_expr ')'           { $$ = make_op(OP_NOT, nullptr, nullptr, $3, &@$); }
  | '(' bool_expr1 ')'              { $$ = with_loc($2, @$); }
  ;

rela_expr:
    '(' rela_expr ')'                          { $$ = with_loc($2, @$); }
  | b_expr LIKE b_expr                         { $$ = make_like("LIKE", $1, $3, nullptr, @$); }
  | b_expr NOT LIKE b_expr                     { $$ = make_like("NOTLIKE", $1, $4, nullptr, @$); }
  | b_expr ILIKE b_expr                        { $$ = make_like("ILIKE", $1, $3, nullptr, @$); }
  | b_expr NOT ILIKE b_expr                    { $$ = make_like("NOTILIKE", $1, $4, nullptr, @$); }
  | b_expr LIKE b_expr ESCAPE SCONST           { $$ = make_like("LIKE", $1, $3, $5, @$); }
  | b_expr NOT LIKE b_expr ESCAPE SCONST       { $$ = make_like("NOTLIKE", $1, $4, $6, @$); }
  | b_expr ILIKE b_expr ESCAPE SCONST          { $$ = make_like("ILIKE", $1, $3, $5, @$); }
  | b_expr NOT ILIKE b_expr ESCAPE SCONST      { $$ = make_like("NOTILIKE", $1, $4, $6, @$); }
  | b_expr _O_JOIN LIKE b_expr
      {
        $$ = make_like("LIKE", $1, $4, nullptr, @$);
        reinterpret_cast<OpNode*>($$)->outer_join = 3;
      }
  | b_expr ISNULL                              { $$ = make_op(OP_ISNULL, nullptr, $1, nullptr, &@$); }
  | b_expr IS _NULL                            { $$ = make_op(OP_ISNULL, nullptr, $1, nullptr, &@$); }
  | b_expr NOTNULL                             { $$ = make_op(OP_NOTNULL, nullptr, $1, nullptr, &@$); }
  | b_expr IS NOT _NULL                        { $$ = make_op(OP_NOTNULL, nullptr, $1, nullptr, &@$); }
  | b_expr IS _TRUE                            { $$ = make_op(OP_OPER, "=", $1, make_bool(1), &@$); }
  | b_expr IS _FALSE                           { $$ = make_op(OP_OPER, "=", $1, make_bool(0), &@$); }
  | b_expr IS NOT _TRUE                        { $$ = make_op(OP_OPER, "<>", $1, make_bool(1), &@$); }
  | b_expr IS NOT _FALSE                       { $$ = make_op(OP_OPER, "<>", $1, make_bool(0), &@$); }
  | b_expr BETWEEN b_expr AND b_expr
      {
        BetweenNode* b = located<BetweenNode>(T_BetweenNode, @$);
        b->expr = $1;
        b->low = $3;
        b->high = $5;
        $$ = as_node(b);
      }
  | b_expr NOT BETWEEN b_expr AND b_expr
      {
        BetweenNode* b = located<BetweenNode>(T_BetweenNode, @$);
        b->is_not = 1;
        b->expr = $1;
        b->low = $4;
        b->high = $6;
        $$ = as_node(b);
      }
  | b_expr _IN select_with_parens
      { $$ = make_sublink(SUBLINK_ANY, "=", lappend(nullptr, $1), $3, @$); }
  | b_expr NOT _IN select_with_parens
      { $$ = make_sublink(SUBLINK_ALL, "<>", lappend(nullptr, $1), $4, @$); }
  | b_expr _IN '(' expr_list ')'               { $$ = make_in_list($1, $4, false, @$); }
  | b_expr NOT _IN '(' expr_list ')'           { $$ = make_in_list($1, $5, true, @$); }
  | b_expr ROp sub_type select_with_parens
      { $$ = make_sublink($3, $2, lappend(nullptr, $1), $4, @$); }
  | EXISTS select_with_parens                  { $$ = make_sublink(SUBLINK_EXISTS, nullptr, nullptr, $2, @$); }
  | UNIQUE select_with_parens                  { $$ = make_sublink(SUBLINK_UNIQUE, nullptr, nullptr, $2, @$); }
  | b_expr ROp b_expr                          { $$ = make_compare($1, $2, $3, @$); }
  | b_expr GeomROp b_expr                      { $$ = make_op(OP_OPER, $2, $1, $3, &@$); }
  | b_expr ROp b_expr _O_JOIN
      {
        $$ = make_op(OP_OPER, $2, $1, $3, &@$);
        reinterpret_cast<OpNode*>($$)->outer_join = 1;
      }
  | b_expr _O_JOIN ROp b_expr
      {
        $$ = make_op(OP_OPER, $3, $1, $4, &@$);
        reinterpret_cast<OpNode*>($$)->outer_join = 3;
      }
  | '(' expr_vector ')' _IN select_with_parens
      { $$ = make_sublink(SUBLINK_ANY, "=", $2, $5, @$); }
  | '(' expr_vector ')' NOT _IN select_with_parens
      { $$ = make_sublink(SUBLINK_ALL, "<>", $2, $6, @$); }
  | '(' expr_vector ')' _IN '(' vector_values ')'
      {
        RowInNode* r = located<RowInNode>(T_RowInNode, @$);
        r->row = $2;
        r->rows = $6;
        $$ = as_node(r);
      }
  | '(' expr_vector ')' NOT _IN '(' vector_values ')'
      {
        RowInNode* r = located<RowInNode>(T_RowInNode, @$);
        r->is_not = 1;
        r->row = $2;
        r->rows = $7;
        $$ = as_node(r);
      }
  | '(' expr_vector ')' ROp sub_type select_with_parens
      { $$ = make_sublink($5, $4, $2, $6, @$); }
  | '(' expr_vector ')' ROp select_with_parens
      { $$ = make_sublink(SUBLINK_ROW, $4, $2, $5, @$); }
  | '(' expr_vector ')' MATCH opt_match_type select_with_parens
      {
        $$ = make_sublink(SUBLINK_MATCH, nullptr, $2, $6, @$);
        reinterpret_cast<SubLinkNode*>($$)->match = $5;
      }
  | '(' expr_vector ')' ROp '(' expr_list ')'
      {
        set_error_loc(@$);
        $$ = with_loc(makeRowExpr($4, $2, $6, false), @$);
      }
  | '(' expr_vector ')' ISNULL                 { $$ = with_loc(makeRowIsNull($2), @$); }
  | '(' expr_vector ')' IS _NULL               { $$ = with_loc(makeRowIsNull($2), @$); }
  | '(' expr_vector ')' IS NOT _NULL           { $$ = with_loc(makeRowNotNull($2), @$); }
  | '(' expr_vector ')' NOTNULL                { $$ = with_loc(makeRowNotNull($2), @$); }
  | '(' expr_vector ')' OVERLAPS '(' expr_vector ')'
      {
        if (length($2) != 2) queue_at(@$, err::OVERLAP_L_PARA);
        if (length($6) != 2) queue_at(@$, err::OVERLAP_R_PARA);
        List* args = nullptr;
        for (List* c = $2; c; c = lnext(c)) args = lappend(args, lfirst(c));
        for (List* c = $6; c; c = lnext(c)) args = lappend(args, lfirst(c));
        $$ = make_call("OVERLAPS", args, &@$);
      }
  ;

expr_vector:
    b_expr ',' b_expr         { $$ = lappend(lappend(nullptr, $1), $3); }
  | expr_vector ',' b_expr    { $$ = lappend($1, $3); }
  ;

vector_values:
    '(' expr_vector ')'                     { $$ = lappend(nullptr, $2); }
  | '(' b_expr ')'                          { $$ = lappend(nullptr, lappend(nullptr, $2)); }
  | vector_values ',' '(' expr_vector ')'   { $$ = lappend($1, $4); }
  | vector_values ',' '(' b_expr ')'        { $$ = lappend($1, lappend(nullptr, $4)); }
  ;

b_expr:
    c_expr
  | PRIOR c_expr
      {
        PriorNode* p = make_node<PriorNode>(T_PriorNode);
        p->expr = $2;
        $$ = as_node(p);
      }
  | c_expr TYPECAST STypename1
      {
        TypeCast* t = located<TypeCast>(T_TypeCast, @$);
        t->expr = $1;
        t->type = reinterpret_cast<Typenam*>($3);
        $$ = as_node(t);
      }
  | b_expr AT TIME ZONE c_expr
      { $$ = make_call("TIMEZONE", lappend(lappend(nullptr, $5), $1), &@$); }
  | b_expr '+' b_expr         { $$ = make_op(OP_OPER, "+", $1, $3, &@$); }
  | b_expr '-' b_expr         { $$ = make_op(OP_OPER, "-", $1, $3, &@$); }
  | b_expr '*' b_expr         { $$ = make_op(OP_OPER, "*", $1, $3, &@$); }
  | b_expr '/' b_expr         { $$ = make_op(OP_OPER, "/", $1, $3, &@$); }
  | b_expr '^' b_expr         { $$ = make_op(OP_OPER, "^", $1, $3, &@$); }
  | b_expr '|' b_expr         { $$ = make_op(OP_OPER, "|", $1, $3, &@$); }
  | b_expr Op b_expr          { $$ = make_op(OP_OPER, $2, $1, $3, &@$); }
  ;

c_expr:
    '(' b_expr ')'            { $$ = $2; }
  | CONTAINS '(' b_expr ',' b_expr ')'
      { $$ = make_op(OP_OPER, "CONTAINS", $3, $5, &@$); }
  | CONTAINS '(' b_expr ',' b_expr ',' AexprConst ')'
      {
        $$ = make_op(OP_OPER, "CONTAINS", $3, $5, &@$);
        reinterpret_cast<OpNode*>($$)->third = $7;
      }
  | geom_word '(' b_expr ',' b_expr ')'  { $$ = make_op(OP_OPER, $1, $3, $5, &@$); }
  | Op c_expr                 { $$ = make_op(OP_OPER, $1, nullptr, $2, &@$); }
  | '-' c_expr                { $$ = make_op(OP_OPER, "-", nullptr, $2, &@$); }
  | '~' c_expr                { $$ = make_op(OP_OPER, "~", nullptr, $2, &@$); }
  | '+' c_expr                { $$ = with_loc($2, @$); }
  | ident                     { $$ = with_loc($1, @$); }
  | Param                     { $$ = with_loc($1, @$); }
  | AexprConst
  | case_expr
  | CAST '(' b_expr AS STypename ')'
      {
        TypeCast* t = located<TypeCast>(T_TypeCast, @$);
        t->expr = $3;
        t->type = reinterpret_cast<Typenam*>($5);
        $$ = as_node(t);
      }
  | USER                      { $$ = as_node(make_ident(const_cast<char*>("CURRENT_USER"), &@$)); }
  | select_with_parens %prec PREFER_SHIFT
      { $$ = make_sublink(SUBLINK_EXPR, nullptr, nullptr, $1, @$); }
  | LEAST '(' expr_list ')'
      {
        LeastNode* n = located<LeastNode>(T_LeastNode, @$);
        n->args = $3;
        $$ = as_node(n);
      }
  | GREATEST '(' expr_list ')'
      {
        LeastNode* n = located<LeastNode>(T_GreatestNode, @$);
        n->args = $3;
        $$ = as_node(n);
      }
  | ident OVER '(' opt_win_parti opt_win_order opt_win_range ')'
      {
        WindowNode* w = located<WindowNode>(T_WindowNode, @$);
        w->func = reinterpret_cast<Ident*>($1);
        w->partition = $4;
        w->order = $5;
        if (auto* f = static_cast<WindowNode*>($6)) {
          w->frame = f->frame;
          w->start_off = f->start_off;
          w->end_off = f->end_off;
          w->start_expr = f->start_expr;
          w->end_expr = f->end_expr;
        }
        $$ = as_node(w);
      }
  | ident '%' ROWCOUNT        { $$ = make_cursor_attr($1, "ROWCOUNT", @$); }
  | ident '%' FOUND           { $$ = make_cursor_attr($1, "FOUND", @$); }
  | ident '%' NOFOUND         { $$ = make_cursor_attr($1, "NOFOUND", @$); }
  | ident '%' NOTFOUND        { $$ = make_cursor_attr($1, "NOFOUND", @$); }
  | ident '%' ISOPEN          { $$ = make_cursor_attr($1, "ISOPEN", @$); }
  ;

opt_win_parti:
    %empty                    { $$ = nullptr; }
  | PARTITION BY expr_list    { $$ = $3; }
  ;

opt_win_order:
    %empty                    { $$ = nullptr; }
  | ORDER BY sortby_list      { $$ = $3; }
  ;

opt_win_range:
    %empty                    { $$ = nullptr; }
  | ROWS window_extent
      {
        auto* w = static_cast<WindowNode*>($2);
        w->frame |= WIN_ROWS;
        w->h.loc = @$;
        $$ = w;
      }
  | RANGE window_extent
      {
        auto* w = static_cast<WindowNode*>($2);
        w->frame |= WIN_RANGE;
        w->h.loc = @$;
        $$ = w;
      }
  ;

window_extent:
    row_range
      {
        auto* w = static_cast<WindowNode*>($1);
        if (w->frame & (WIN_START_UNB_FOLL | WIN_START_FOLL)) add_parse_error(err::WINDOW_FRAME);
        w->frame |= WIN_END_CURRENT;
        $$ = w;
      }
  | BETWEEN row_range AND row_range
      { $$ = make_between_frame(static_cast<WindowNode*>($2), static_cast<WindowNode*>($4)); }
  ;

row_range:
    UNBOUNDED PRECEDING       { $$ = make_bound(WIN_START_UNB_PREC, WIN_UNBOUNDED_PRECEDING, nullptr, nullptr); }
  | UNBOUNDED FOLLOWING       { $$ = make_bound(WIN_START_UNB_FOLL, WIN_UNBOUNDED_FOLLOWING, nullptr, nullptr); }
  | CURRENT ROW               { $$ = make_bound(WIN_START_CURRENT, 0, nullptr, nullptr); }
  | b_expr PRECEDING          { $$ = make_bound(WIN_START_PREC, 0, $1, nullptr); }
  | b_expr FOLLOWING          { $$ = make_bound(WIN_START_FOLL, 0, $1, $1); }
  ;

expr_list:
    b_expr                    { $$ = lappend(nullptr, $1); }
  | expr_list ',' b_expr      { $$ = lappend($1, $3); }
  | expr_list USING b_expr    { $$ = lappend($1, $3); }
  ;

position_list:
    b_expr _IN b_expr         { $$ = lappend(lappend(nullptr, $3), $1); }
  ;

substr_list:
    b_expr FROM b_expr FOR b_expr { $$ = lappend(lappend(lappend(nullptr, $1), $3), $5); }
  | b_expr FOR b_expr FROM b_expr { $$ = lappend(lappend(lappend(nullptr, $1), $5), $3); }
  | b_expr FOR b_expr             { $$ = lappend(lappend(lappend(nullptr, $1), make_int_const(1)), $3); }
  ;

trim_list:
    b_expr FROM b_expr        { $$ = lappend(lappend(nullptr, $3), $1); }
  | FROM b_expr               { $$ = lappend(nullptr, $2); }
  ;

case_expr:
    DECODE '(' case_arg ',' decode_list ')'            { $$ = make_case($3, $5, nullptr, @$); }
  | DECODE '(' case_arg ',' decode_list ',' b_expr ')' { $$ = make_case($3, $5, $7, @$); }
  | CASE case_arg when_clause_list case_default _END   { $$ = make_case($2, $3, $4, @$); }
  | NVL '(' b_expr ',' b_expr ')'
      {
        NvlNode* n = located<NvlNode>(T_NvlNode, @$);
        n->expr = $3;
        n->if_null = $5;
        $$ = as_node(n);
      }
  | NVL2 '(' b_expr ',' b_expr ',' b_expr ')'
      {
        NvlNode* n = located<NvlNode>(T_NvlNode, @$);
        n->expr = $3;
        n->if_not_null = $5;
        n->if_null = $7;
        $$ = as_node(n);
      }
  | NULLIF '(' b_expr ',' b_expr ')'
      {
        Node* when = make_when(make_op(OP_OPER, "=", $3, $5), make_str_const(T_Null, nullptr), nullptr);
        $$ = make_case(nullptr, lappend(nullptr, when), $3, @$);
      }
  | COALESCE '(' expr_list ')'
      {
        List* whens = nullptr;
        for (List* c = $3; c; c = lnext(c)) {
          Node* x = static_cast<Node*>(lfirst(c));
          whens = lappend(whens, make_when(make_op(OP_NOTNULL, nullptr, x, nullptr), x, nullptr));
        }
        $$ = make_case(nullptr, whens, nullptr, @$);
      }
  ;

when_clause_list:
    when_clause               { $$ = lappend(nullptr, $1); }
  | when_clause_list when_clause { $$ = lappend($1, $2); }
  ;

decode_list:
    b_expr ',' b_expr                   { $$ = lappend(nullptr, make_when($1, $3, nullptr)); }
  | decode_list ',' b_expr ',' b_expr   { $$ = lappend($1, make_when($3, $5, nullptr)); }
  ;

when_clause:
    WHEN bool_expr THEN b_expr          { $$ = make_when($2, $4, &@$); }
  ;

case_default:
    %empty                    { $$ = nullptr; }
  | ELSE b_expr               { $$ = $2; }
  ;

case_arg:
    %empty                    { $$ = nullptr; }
  | b_expr
  ;

ident:
    ':' ColId                 { $$ = as_node(make_ident($2, &@$)); reinterpret_cast<Ident*>($$)->kind = IDENT_HOST; }
  | ':' ICONST                { $$ = make_host_param($2, @$); }
  | ColId                     { $$ = as_node(make_ident($1, &@$)); }
  | COLUMN                    { $$ = as_node(make_ident(const_cast<char*>("COLUMN"), &@$)); }
  | SELF                      { $$ = as_node(make_ident(const_cast<char*>("SELF"), &@$)); }
  | ISNULL                    { $$ = as_node(make_ident(const_cast<char*>("ISNULL"), &@$)); }
  | NOTNULL                   { $$ = as_node(make_ident(const_cast<char*>("NOTNULL"), &@$)); }
  | ident '.' ColLabel        { $$ = with_loc(append_link($1, make_ident($3)), @$); }
  | ident '(' func_params ')' { $$ = with_loc(append_link($1, make_args($3)), @$); }
  | ident '(' ALL expr_list ')' { $$ = with_loc(append_link($1, make_args($4)), @$); }
  | ident '(' DISTINCT expr_list ')'
      {
        Ident* args = make_args($4);
        args->distinct = 1;
        $$ = with_loc(append_link($1, args), @$);
      }
  | ident '(' '*' ')'
      {
        Ident* args = make_args(lappend(nullptr, make_int_const(1)));
        args->star = 1;
        $$ = with_loc(append_link($1, args), @$);
      }
  | EXTRACT '(' _YEAR FROM b_expr ')'   { $$ = make_call("EXTRACT_YEAR", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _MONTH FROM b_expr ')'  { $$ = make_call("EXTRACT_MONTH", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _DAY FROM b_expr ')'    { $$ = make_call("EXTRACT_DAY", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _HOUR FROM b_expr ')'   { $$ = make_call("EXTRACT_HOUR", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _MINUTE FROM b_expr ')' { $$ = make_call("EXTRACT_MINUTE", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _SECOND FROM b_expr ')' { $$ = make_call("EXTRACT_SECOND", lappend(nullptr, $5), &@$); }
  | ident '(' position_list ')'
      {
        static const char* const names[] = {"POSITION", nullptr};
        $$ = special_call($1, names, "POSITION", $3, @$);
      }
  | ident '(' substr_list ')'
      {
        static const char* const names[] = {"SUBSTRING", "SUBSTR", nullptr};
        $$ = special_call($1, names, "SUBSTR", $3, @$);
      }
  | ident '(' BOTH trim_list ')'       { $$ = special_call($1, trim_names, "TRIM", $4, @$); }
  | ident '(' trim_list ')'            { $$ = special_call($1, trim_names, "TRIM", $3, @$); }
  | ident '(' LEADING trim_list ')'    { $$ = special_call($1, trim_names, "LTRIM", $4, @$); }
  | ident '(' TRAILING trim_list ')'   { $$ = special_call($1, trim_names, "RTRIM", $4, @$); }
  ;

func_params:
    %empty                    { $$ = nullptr; }
  | RParam                    { $$ = lappend(nullptr, $1); }
  | func_params ',' RParam
      {
        if (!$1) queue_at(@$, err::BAD_PARAM);
        $$ = lappend($1, $3);
      }
  ;

RParam:
    b_expr
  | name '=' '>' b_expr
      {
        NamedArg* a = make_node<NamedArg>(T_NamedArg);
        a->name = $1;
        a->value = $4;
        $$ = as_node(a);
      }
  ;

target_list:
    target_el                 { $$ = lappend(nullptr, $1); }
  | target_list ',' target_el { $$ = lappend($1, $3); }
  ;

target_el:
    b_expr AS ColLabel        { $$ = with_loc(make_target($1, $3), @$); }
  | b_expr ColId              { $$ = with_loc(make_target($1, $2), @$); }
  | b_expr                    { $$ = with_loc(make_target($1, nullptr), @$); }
  | DEFAULT                   { $$ = with_loc(make_target(nullptr, nullptr), @$); }
  | ident '.' '*'
      {
        char* rel = ident2names(reinterpret_cast<Ident*>($1));
        if (!rel) queue_at(@$, err::STAR_EXPR);
        Alias* a = make_alias(rel, lappend(nullptr, const_cast<char*>("*")));
        $$ = with_loc(make_target(as_node(a), nullptr), @$);
      }
  | '*'
      { $$ = with_loc(make_target(as_node(make_alias(const_cast<char*>("*"), nullptr)), nullptr), @$); }
  ;

update_target_list:
    update_target_el          { $$ = lappend(nullptr, $1); }
  | update_target_list ',' update_target_el { $$ = lappend($1, $3); }
  ;

update_target_el:
    ident '=' b_expr          { $$ = with_loc(make_upd_target($1, $3), @$); }
  | ident '=' DEFAULT         { $$ = with_loc(make_upd_target($1, nullptr), @$); }
  | ident                     { $$ = with_loc(make_upd_target($1, nullptr), @$); }
  ;

/* ---- Constants and names ---- */

AexprConst:
    ICONST                    { $$ = make_int_const($1, &@$); }
  | FCONST                    { $$ = make_str_const(T_Numeric, $1, &@$); }
  | multi_sconst              { $$ = make_str_const(T_String, $1, &@$); }
  | BITCONST                  { $$ = make_str_const(T_BitString, $1, &@$); }
  | INTERVAL SCONST opt_interval      { $$ = as_node(interval_const($2, $3, @$)); }
  | INTERVAL '+' SCONST opt_interval  { $$ = as_node(interval_const($3, $4, @$)); }
  | INTERVAL '-' SCONST opt_interval  { $$ = as_node(interval_const(negate_literal($3), $4, @$)); }
  | _DATE SCONST              { $$ = as_node(typed_const("DATE", $2, @$)); }
  | TIME SCONST               { $$ = as_node(typed_const("TIME", $2, @$)); }
  | DATETIME SCONST           { $$ = as_node(typed_const("DATETIME", $2, @$)); }
  | TIMESTAMP SCONST          { $$ = as_node(typed_const("DATETIME", $2, @$)); }
  | _TRUE                     { $$ = make_bool(1, &@$); }
  | _FALSE                    { $$ = make_bool(0, &@$); }
  | _NULL                     { $$ = make_str_const(T_Null, nullptr, &@$); }
  ;

Param:
    '?'                       { $$ = as_node(located<ParamNode>(T_ParamNode, @$)); }
  ;

multi_sconst:
    SCONST
  | multi_sconst SCONST       { $$ = concat_strings($1, $2); }
  ;

name_space:
    TokenId
  | SELF '.' ColId            { $$ = concat_strings("SELF.", $3); }
  | name_space '.' ColId      { $$ = join_names($1, $3, @$); }
  ;

name:
    ColId
  ;

/* ---- Type names ---- */

TypeName:
    STypename                 { $$ = with_loc($1, @$); }
  | TABLE OF STypename
      {
        Typenam* t = make_composite(TYPE_TABLE, @$);
        t->elem = reinterpret_cast<Typenam*>($3);
        $$ = as_node(t);
      }
  | TABLE OF STypename INDEX BY STypename
      {
        Typenam* t = make_composite(TYPE_INDEX_BY, @$);
        t->elem = reinterpret_cast<Typenam*>($3);
        t->index = reinterpret_cast<Typenam*>($6);
        $$ = as_node(t);
      }
  | VARRAY '(' ICONST ')' OF STypename
      {
        Typenam* t = make_composite(TYPE_VARRAY, @$);
        t->size = $3;
        t->elem = reinterpret_cast<Typenam*>($6);
        $$ = as_node(t);
      }
  | VARYING ARRAY '(' ICONST ')' OF STypename
      {
        Typenam* t = make_composite(TYPE_VARRAY, @$);
        t->size = $4;
        t->elem = reinterpret_cast<Typenam*>($7);
        $$ = as_node(t);
      }
  ;

STypename:
    ConstTypename
  | GenericType
  | name_space '%' ROWTYPE    { $$ = anchored(TYPE_ROWTYPE, $1, @$); }
  | name_space '%' ROW TYPE   { $$ = anchored(TYPE_ROWTYPE, $1, @$); }
  | name_space '%' TYPE       { $$ = anchored(TYPE_ANCHORED, $1, @$); }
  | ROWTYPE OF name_space     { $$ = anchored(TYPE_ROWTYPE, $3, @$); }
  | ROW TYPE OF name_space    { $$ = anchored(TYPE_ROWTYPE, $4, @$); }
  | TYPE OF name_space        { $$ = anchored(TYPE_ANCHORED, $3, @$); }
  | REF CURSOR                { $$ = as_node(make_composite(TYPE_REF_CURSOR, @$)); }
  | RECORD '(' col_defs ')'
      {
        Typenam* r = make_composite(TYPE_RECORD, @$);
        r->members = $3;
        $$ = as_node(r);
      }
  ;

STypename1:
    ConstTypename1
  | GenericType
  ;

GenericType:
    name_space
      {
        Typenam* t;
        if (!strcasecmp($1, "SYS_REFCURSOR")) {
          t = make_node<Typenam>(T_Typenam);
          t->kind = TYPE_REF_CURSOR;
        } else {
          t = alias_type($1, -1);
        }
        $$ = as_node(t);
      }
  | name_space '(' ICONST ')'
      {
        // A length only for an alias of the varying character type, with
        // the checks of a written length.
        Typenam* t = alias_type($1, $3);
        if (!t->varying) YYERROR;
        if ($3 < 1) {
          queue_at(@3, err::STR_LEN1);
        } else if ($3 > MAX_STR_LEN) {
          set_error_loc(@3);
          add_parse_error(err::STR_LEN2, MAX_STR_LEN);
        }
        $$ = as_node(t);
      }
  ;

ConstTypename:
    Numeric
  | Bit
  | Character
  | ConstDatetime
  | _RAW_                     { $$ = as_node(make_type("BINARY", -1)); }
  | BINARY                    { $$ = as_node(make_type("BINARY", -1)); }
  | _RAW_ '(' ICONST ')'      { $$ = as_node(make_type("BINARY", $3)); }
  ;

ConstTypename1:
    Numeric
  | Bit
  | Character
  | ConstDatetime1
  | BINARY                    { $$ = as_node(make_type("BINARY", -1)); }
  ;

Numeric:
    _FLOAT opt_float          { $$ = as_node(make_type($2, -1)); }
  | _DOUBLE                   { $$ = as_node(make_type("DOUBLE", -1)); }
  | _DECIMAL opt_decimal      { $$ = as_node(make_type("NUMERIC", $2)); }
  | DEC opt_decimal           { $$ = as_node(make_type("NUMERIC", $2)); }
  | NUMBER opt_decimal        { $$ = as_node(make_type("NUMERIC", $2)); }
  | _NUMERIC opt_numeric      { $$ = as_node(make_type("NUMERIC", $2)); }
  ;

opt_float:
    %empty                    { $$ = const_cast<char*>("FLOAT"); }
  | '(' ICONST ')'
      {
        if ($2 < 1) queue_at(@$, err::FLOAT_PREC1);
        else if ($2 > 128) queue_at(@$, err::FLOAT_PREC2);
        $$ = const_cast<char*>($2 <= 32 ? "FLOAT" : "DOUBLE");
      }
  ;

opt_numeric:
    %empty                    { $$ = DEFAULT_NUM_TYPMOD; }
  | '(' ICONST ')'            { $$ = numeric_typmod($2, 0, err::NUM_PREC, err::NUM_SCALE, @$); }
  | '(' ICONST ',' ICONST ')' { $$ = numeric_typmod($2, $4, err::NUM_PREC, err::NUM_SCALE, @$); }
  ;

opt_decimal:
    %empty                    { $$ = DEFAULT_NUM_TYPMOD; }
  | '(' ICONST ')'            { $$ = numeric_typmod($2, 0, err::DECI_PREC, err::DECI_SCALE, @$); }
  | '(' ICONST ',' ICONST ')' { $$ = numeric_typmod($2, $4, err::DECI_PREC, err::DECI_SCALE, @$); }
  | '(' '*' ',' ICONST ')'    { $$ = (12 << 16) | $4; }
  | '(' ICONST ',' '*' ')'    { $$ = ($2 << 16) | 3; }
  | '(' '*' ')'               { $$ = DEFAULT_NUM_TYPMOD; }
  | '(' '*' ',' '*' ')'       { $$ = (12 << 16) | 3; }
  ;

Bit:
    BIT opt_varying opt_preci
      {
        Typenam* t = make_type("BIT", $3);
        t->varying = static_cast<int8_t>($2);
        $$ = as_node(t);
      }
  ;

Character:
    character opt_charset opt_preci
      {
        Typenam* t = make_type("CHAR", $3);
        t->varying = strcasecmp($1, "CHAR") != 0;
        t->charset = $2;
        $$ = as_node(t);
      }
  ;

character:
    CHARACTER opt_varying     { $$ = const_cast<char*>($2 ? "VARCHAR" : "CHAR"); }
  | NCHAR opt_varying         { $$ = const_cast<char*>($2 ? "VARCHAR" : "CHAR"); }
  | NATIONAL CHARACTER opt_varying { $$ = const_cast<char*>($3 ? "VARCHAR" : "CHAR"); }
  | VARCHAR                   { $$ = const_cast<char*>("VARCHAR"); }
  | NVARCHAR                  { $$ = const_cast<char*>("VARCHAR"); }
  | VARCHAR2                  { $$ = const_cast<char*>("VARCHAR"); }
  | NVARCHAR2                 { $$ = const_cast<char*>("VARCHAR"); }
  ;

opt_varying:
    %empty                    { $$ = 0; }
  | VARYING                   { $$ = 1; }
  ;

opt_preci:
    %empty                    { $$ = -1; }
  | '(' ICONST ')'
      {
        if ($2 < 1) queue_at(@$, err::STR_LEN1);
        else if ($2 > MAX_STR_LEN) {
          set_error_loc(@$);
          add_parse_error(err::STR_LEN2, MAX_STR_LEN);
        }
        $$ = $2;
      }
  ;

opt_charset:
    %empty                    { $$ = nullptr; }
  | CHARACTER SET ColId       { $$ = $3; }
  | CHARACTER SET SCONST
      { $$ = converted($3); }
  ;

ConstDatetime:
    TIMESTAMP opt_sub_label opt_with_timez opt_auto_update
      { $$ = as_node(make_timestamp($2, $3, $4)); }
  | TIME opt_sub_label opt_with_timez
      { $$ = as_node(make_type($3 ? "TIME WITH TIME ZONE" : "TIME", time_precision($2, 3, "TIME"))); }
  | _DATE                     { $$ = as_node(make_type("DATE", -1)); }
  | DATETIME opt_sub_label opt_with_timez
      {
        $$ = as_node(make_type($3 ? "DATETIME WITH TIME ZONE" : "DATETIME",
                               time_precision($2, 6, "DATETIME")));
      }
  | INTERVAL opt_interval     { $$ = as_node(interval_type($2)); }
  ;

ConstDatetime1:
    TIMESTAMP opt_sub_label   { $$ = as_node(make_timestamp($2, 0, 0)); }
  | TIME opt_sub_label        { $$ = as_node(make_type("TIME", time_precision($2, 3, "TIME"))); }
  | _DATE                     { $$ = as_node(make_type("DATE", -1)); }
  | DATETIME opt_sub_label opt_with_timez
      {
        $$ = as_node(make_type($3 ? "DATETIME WITH TIME ZONE" : "DATETIME",
                               time_precision($2, 6, "DATETIME")));
      }
  | INTERVAL opt_interval     { $$ = as_node(interval_type($2)); }
  ;

opt_with_timez:
    %empty %prec PREFER_SHIFT { $$ = 0; }
  | WITH TIME ZONE            { $$ = 1; }
  | WITHOUT TIME ZONE         { $$ = 0; }
  ;

opt_auto_update:
    %empty                    { $$ = 0; }
  | AUTO UPDATE               { $$ = 1; }
  ;

opt_interval:
    _YEAR opt_sub_label                          { $$ = interval_qual(1, $2, 9, 0, false); }
  | _MONTH opt_sub_label                         { $$ = interval_qual(2, $2, 9, 0, false); }
  | _YEAR opt_sub_label TO _MONTH                { $$ = interval_qual(3, $2, 8, 0, false); }
  | _DAY opt_sub_label                           { $$ = interval_qual(4, $2, 9, 0, false); }
  | _HOUR opt_sub_label                          { $$ = interval_qual(5, $2, 9, 0, false); }
  | _MINUTE opt_sub_label                        { $$ = interval_qual(6, $2, 9, 0, false); }
  | _DAY opt_sub_label TO _HOUR                  { $$ = interval_qual(8, $2, 7, 0, false); }
  | _DAY opt_sub_label TO _MINUTE                { $$ = interval_qual(9, $2, 6, 0, false); }
  | _DAY opt_sub_label TO _SECOND opt_sub_label  { $$ = interval_qual(10, $2, 6, $5, true); }
  | _HOUR opt_sub_label TO _MINUTE               { $$ = interval_qual(11, $2, 7, 0, false); }
  | _HOUR opt_sub_label TO _SECOND opt_sub_label { $$ = interval_qual(12, $2, 7, $5, true); }
  | _MINUTE opt_sub_label TO _SECOND opt_sub_label { $$ = interval_qual(13, $2, 7, $5, true); }
  | _SECOND opt_sub_label2
      {
        int lead = $2 >> 16, frac = $2 & 0xFFFF;
        if (lead >= 10) add_parse_error(err::INTERVAL_LEAD, interval_names[7], 9);
        if (frac >= 7) add_parse_error(err::FRACTION, interval_names[7], 6);
        $$ = (7 << 28) | $2;
      }
  ;

opt_sub_label:
    %empty                    { $$ = -1; }
  | '(' ICONST ')'
      {
        if ($2 >= 11) add_parse_error(err::SUBSCRIPT);
        $$ = $2;
      }
  ;

opt_sub_label2:
    %empty                    { $$ = (9 << 16) | 6; }
  | '(' ICONST ')'
      {
        if ($2 >= 13) add_parse_error(err::SUBSCRIPT);
        $$ = ($2 << 16) | 6;
      }
  | '(' ICONST ',' ICONST ')'
      {
        if ($2 >= 13 || $4 >= 10) add_parse_error(err::SUBSCRIPT);
        $$ = ($2 << 16) | $4;
      }
  ;

/* ---- Procedural definitions ---- */

Cre_Rep:
    CREATE                    { $$ = 0; }
  | CREATE NOFORCE            { $$ = 0; }
  | CREATE FORCE              { $$ = 2; }
  | CREATE OR REPLACE         { $$ = 1; }
  | CREATE OR REPLACE NOFORCE { $$ = 1; }
  | CREATE OR REPLACE FORCE   { $$ = 3; }
  ;

Is_As:
    IS
  | AS
  ;

opt_name_space:
    %empty                    { $$ = nullptr; }
  | name_space
  ;

opt_authid:
    %empty                    { $$ = 0; }
  | AUTHID DEFAULT            { $$ = 0; }
  | AUTHID USER               { $$ = 2; }
  | AUTHID ColId              { $$ = authid_of($2); }
  ;

PackDecl:
    Cre_Rep PACKAGE name_space opt_authid opt_comment Is_As PackSpecs _END opt_name_space
      {
        PackDecl* p = located<PackDecl>(T_PackDecl, @$);
        p->create_mode = $1;
        p->name = $3;
        p->authid = $4;
        p->comment = $5;
        p->specs = $7;
        $$ = as_node(p);
      }
  ;

PackSpecs:
    PackSpecItem              { $$ = $1 ? lappend(nullptr, $1) : nullptr; }
  | PackSpecs PackSpecItem    { $$ = $2 ? lappend($1, $2) : $1; }
  ;

PackSpecItem:
    VarDef ';'
  | ProcDecl ';'
  ;

pragmas:
    TokenId                   { $$ = lappend(nullptr, $1); }
  | pragmas ',' TokenId       { $$ = lappend($1, $3); }
  ;

PackBody:
    Cre_Rep PACKAGE BODY name_space Is_As optVarDefList PackMemberProcs opt_pack_inits OptExceptionStmt
    _END opt_name_space
      {
        PackBody* p = located<PackBody>(T_PackBody, @$);
        p->create_mode = $1;
        p->name = $4;
        p->decls = $6;
        p->procs = $7;
        p->init_stmts = $8;
        p->handlers = $9;
        check_end_name($4, $11, err::PACK_END_NAME, @$);
        $$ = as_node(p);
      }
  ;

opt_pack_inits:
    %empty                    { $$ = nullptr; }
  | _BEGIN pl_stmt_list       { $$ = $2; }
  ;

PackMemberProcs:
    ProcDef ';'               { $$ = lappend(nullptr, $1); }
  | PackMemberProcs ProcDef ';' { $$ = lappend($1, $2); }
  ;

ClassDeclStmt:
    Cre_Rep TYPE name_space opt_authid Is_As OBJECT '(' member_decls ')' opt_class_flags opt_comment
      {
        UdtDecl* u = located<UdtDecl>(T_UdtDecl, @$);
        u->create_mode = $1;
        u->name = $3;
        u->authid = $4;
        u->type_kind = UDT_OBJECT;
        u->members = $8;
        u->class_flags = $10;
        u->comment = $11;
        $$ = as_node(u);
      }
  | Cre_Rep TYPE name_space opt_authid UNDER name_space '(' member_decls ')' opt_class_flags opt_comment
      {
        UdtDecl* u = located<UdtDecl>(T_UdtDecl, @$);
        u->create_mode = $1;
        u->name = $3;
        u->authid = $4;
        u->super_name = $6;
        u->type_kind = UDT_OBJECT;
        u->members = $8;
        u->class_flags = $10;
        u->comment = $11;
        $$ = as_node(u);
      }
  | Cre_Rep TYPE name_space opt_authid Is_As VARRAY '(' ICONST ')' OF TypeName opt_comment
      {
        UdtDecl* u = located<UdtDecl>(T_UdtDecl, @$);
        u->create_mode = $1;
        u->name = $3;
        u->authid = $4;
        u->type_kind = UDT_VARRAY;
        u->varray_limit = $8;
        u->elem_type = $11;
        u->comment = $12;
        $$ = as_node(u);
      }
  | Cre_Rep TYPE name_space opt_authid Is_As TABLE OF TypeName opt_comment
      {
        UdtDecl* u = located<UdtDecl>(T_UdtDecl, @$);
        u->create_mode = $1;
        u->name = $3;
        u->authid = $4;
        u->type_kind = UDT_TABLE;
        u->elem_type = $8;
        u->comment = $9;
        $$ = as_node(u);
      }
  ;

member_decls:
    member_decl               { $$ = lappend(nullptr, $1); }
  | member_decls ',' member_decl { $$ = lappend($1, $3); }
  ;

member_decl:
    MemberVarDecl
  | CONSTRUCTOR ProcDecl      { $$ = member<ProcDecl>($2, 1, @$); }
  | STATIC ProcDecl           { $$ = member<ProcDecl>($2, 2, @$); }
  | MEMBER ProcDecl           { $$ = member<ProcDecl>($2, 4, @$); }
  ;

MemberVarDecl:
    ColId opt_constant TypeName opt_not_null
      { $$ = make_var_def($1, $2, $3, $4, nullptr, @$); }
  | ColId opt_constant TypeName opt_not_null DEFAULT b_expr
      { $$ = make_var_def($1, $2, $3, $4, $6, @$); }
  | ColId opt_constant TypeName opt_not_null ASSIGN b_expr
      { $$ = make_var_def($1, $2, $3, $4, $6, @$); }
  ;

col_defs:
    MemberVarDecl             { $$ = lappend(nullptr, $1); }
  | col_defs ',' MemberVarDecl { $$ = lappend($1, $3); }
  ;

opt_class_flags:
    %empty                    { $$ = 0; }
  | class_flags
  ;

class_flags:
    class_flag
  | class_flags class_flag    { $$ = $1 | $2; }
  ;

class_flag:
    FINAL                     { $$ = 1; }
  | NOT FINAL                 { $$ = 0; }
  | INSTANTIABLE              { $$ = 0; }
  | NOT INSTANTIABLE          { $$ = 2; }
  ;

ClassBodyDefStmt:
    Cre_Rep TYPE BODY name_space Is_As MemberFuncDefs _END opt_name_space
      {
        UdtBody* u = located<UdtBody>(T_UdtBody, @$);
        u->create_mode = $1;
        u->name = $4;
        u->methods = $6;
        $$ = as_node(u);
      }
  ;

MemberFuncDefs:
    MemberFuncDef ';'         { $$ = lappend(nullptr, $1); }
  | MemberFuncDefs MemberFuncDef ';' { $$ = lappend($1, $2); }
  ;

MemberFuncDef:
    CONSTRUCTOR ProcDef       { $$ = member<ProcDef>($2, 1, @$); }
  | STATIC ProcDef            { $$ = member<ProcDef>($2, 2, @$); }
  | MEMBER ProcDef            { $$ = member<ProcDef>($2, 4, @$); }
  ;

CreProcedureStmt:
    Cre_Rep ProcDef
      {
        CreProcedureStmt* c = located<CreProcedureStmt>(T_CreProcedureStmt, @$);
        c->create_mode = $1;
        c->language = const_cast<char*>("PLSQL");
        c->proc = $2;
        $$ = as_node(c);
      }
  | ProcDef
      {
        CreProcedureStmt* c = located<CreProcedureStmt>(T_CreProcedureStmt, @$);
        c->language = const_cast<char*>("PLSQL");
        c->proc = $1;
        $$ = as_node(c);
      }
  ;

ProcDecl:
    FUNCTION name_space func_args RETURN TypeName opt_authid opt_proc_flags
      { $$ = as_node(make_proc_decl($2, $3, $5, 0, $6, @$)); }
  | FUNCTION name_space func_args RETURN SELF AS RESULT opt_authid opt_proc_flags
      { $$ = as_node(make_proc_decl($2, $3, nullptr, 1, $8, @$)); }
  | PROCEDURE name_space func_args opt_authid opt_proc_flags
      { $$ = as_node(make_proc_decl($2, $3, nullptr, 0, $4, @$)); }
  ;

opt_proc_flags:
    %empty
  | DETERMINISTIC
  ;

ProcDef:
    ProcDecl opt_comment Is_As LANGUAGE TokenId NAME ColId LIBRARY name_space opt_with_context
    PARAMETERS '(' oci_parameters ')'
      {
        ProcDef* p = make_proc_def(reinterpret_cast<ProcDecl*>($1), $2, @$);
        p->ext_language = $5;
        p->ext_name = $7;
        p->ext_library = $9;
        p->with_context = static_cast<int8_t>($10);
        p->ext_params = $13;
        $$ = as_node(p);
      }
  | ProcDecl opt_comment Is_As LANGUAGE TokenId NAME ColId
      {
        ProcDef* p = make_proc_def(reinterpret_cast<ProcDecl*>($1), $2, @$);
        p->ext_language = $5;
        p->ext_name = $7;
        $$ = as_node(p);
      }
  | ProcDecl opt_comment Is_As optVarDefList StmtBlock opt_name_space
      {
        auto* decl = reinterpret_cast<ProcDecl*>($1);
        $$ = as_node(take_block(make_proc_def(decl, $2, @$), $4, $5));
        check_end_name(decl->name, $6, err::PROC_END_NAME, @$);
      }
  ;

opt_with_context:
    %empty                    { $$ = 0; }
  | WITH _CONTXT              { $$ = 1; }
  ;

oci_parameters:
    oci_parameter             { $$ = lappend(nullptr, $1); }
  | oci_parameters ',' oci_parameter { $$ = lappend($1, $3); }
  ;

oci_parameter:
    _CONTXT                   { $$ = make_ext_param(const_cast<char*>("CONTXT"), nullptr, EXT_CONTEXT, @$); }
  | ColLabel TypeName         { $$ = make_ext_param($1, $2, EXT_VALUE, @$); }
  | ColLabel INDICATOR TypeName { $$ = make_ext_param($1, $3, EXT_INDICATOR, @$); }
  | ColLabel LENGTH TypeName  { $$ = make_ext_param($1, $3, EXT_LENGTH, @$); }
  ;

AnonyProcedure:
    DECLARE VarDefList StmtBlock { $$ = as_node(take_block(make_proc_def(nullptr, nullptr, @$), $2, $3)); }
  | DECLARE StmtBlock         { $$ = as_node(take_block(make_proc_def(nullptr, nullptr, @$), nullptr, $2)); }
  | StmtBlock                 { $$ = as_node(take_block(make_proc_def(nullptr, nullptr, @$), nullptr, $1)); }
  ;

DropProcedureStmt:
    DROP PROCEDURE name_space alter_behavior { $$ = make_drop(DROP_PROCEDURE, $3, $4 == TK_CASCADE, @$); }
  | DROP FUNCTION name_space alter_behavior  { $$ = make_drop(DROP_PROCEDURE, $3, $4 == TK_CASCADE, @$); }
  ;

DropPackStmt:
    DROP PACKAGE name_space alter_behavior   { $$ = make_drop(DROP_PACKAGE, $3, $4 == TK_CASCADE, @$); }
  ;

DisassembleStmt:
    DISASSEMBLE name_space
      {
        DisassembleStmt* d = make_node<DisassembleStmt>(T_DisassembleStmt);
        d->name = $2;
        $$ = as_node(d);
      }
  ;

/* ---- Blocks, exceptions and declarations ---- */

StmtBlock:
    _BEGIN pl_stmt_list OptExceptionStmt _END
      {
        StmtBlock* b = located<StmtBlock>(T_StmtBlock, @$);
        b->stmts = $2;
        b->handlers = $3;
        $$ = as_node(b);
      }
  ;

OptExceptionStmt:
    %empty                    { $$ = nullptr; }
  | EXCEPTION Exceptions      { $$ = $2; }
  | EXCEPTION Exceptions FINALLY pl_stmt_list
      { $$ = lappend($2, make_exception_item(nullptr, 0, $4, nullptr)); }
  ;

Exceptions:
    Exception_Item            { $$ = lappend(nullptr, $1); }
  | Exceptions Exception_Item { $$ = lappend($1, $2); }
  ;

Exception_Item:
    WHEN ColId THEN pl_stmt_list  { $$ = make_exception_item($2, 0, $4, &@$); }
  | WHEN ICONST THEN pl_stmt_list { $$ = make_exception_item(nullptr, $2, $4, &@$); }
  ;

optVarDefList:
    %empty                    { $$ = nullptr; }
  | VarDefList
  | DECLARE VarDefList        { $$ = $2; }
  ;

VarDefList:
    VarDef ';'                { $$ = $1 ? lappend(nullptr, $1) : nullptr; }
  | VarDefList VarDef ';'     { $$ = $2 ? lappend($1, $2) : $1; }
  ;

VarDef:
    TokenId opt_constant TypeName opt_not_null
      { $$ = make_var_def($1, $2, $3, $4, nullptr, @$); }
  | TokenId opt_constant TypeName opt_not_null DEFAULT b_expr
      { $$ = make_var_def($1, $2, $3, $4, $6, @$); }
  | TokenId opt_constant TypeName opt_not_null ASSIGN opt_default b_expr
      { $$ = make_var_def($1, $2, $3, $4, $7, @$); }
  | CursorDef
  | ExceptionDef
  | TypeDefStmt
  | PRAGMA TokenId
      {
        PragmaDef* p = located<PragmaDef>(T_PragmaDef, @$);
        p->name = $2;
        $$ = as_node(p);
      }
  | PRAGMA TokenId '(' pragmas ')'
      {
        PragmaDef* p = located<PragmaDef>(T_PragmaDef, @$);
        p->name = $2;
        p->args = $4;
        $$ = as_node(p);
      }
  ;

ExceptionDef:
    TokenId EXCEPTION
      {
        ExceptionDef* e = located<ExceptionDef>(T_ExceptionDef, @$);
        e->name = $1;
        e->exc_code = -1;
        $$ = as_node(e);
      }
  | TokenId EXCEPTION ICONST
      {
        ExceptionDef* e = located<ExceptionDef>(T_ExceptionDef, @$);
        e->name = $1;
        e->exc_code = $3;
        $$ = as_node(e);
      }
  ;

TypeDefStmt:
    TYPE_SUBTYPE ColId IS TypeName opt_not_null
      {
        TypeDef* t = located<TypeDef>(T_TypeDef, @$);
        t->name = $2;
        t->type_name = $4;
        t->not_null = static_cast<int8_t>($5);
        $$ = as_node(t);
      }
  ;

TYPE_SUBTYPE:
    TYPE
  | SUBTYPE
  ;

CursorDef:
    CURSOR name func_args Is_As SelectStmt parallel_opt opt_wait
      {
        CursorDef* c = located<CursorDef>(T_CursorDef, @$);
        c->name = $2;
        c->params = $3;
        c->cursor_attrs = 1;
        c->query = reinterpret_cast<SelectStmt*>($5);
        c->query->h.parallel = $6;
        c->query->wait_time = $7;
        $$ = as_node(c);
      }
  ;

opt_constant:
    %empty                    { $$ = 0; }
  | CONSTANT                  { $$ = 1; }
  ;

opt_not_null:
    %empty                    { $$ = 0; }
  | NOT _NULL                 { $$ = 1; }
  ;

opt_default:
    %empty
  | DEFAULT
  ;

/* ---- Procedural statements ---- */

pl_stmt_list:
    pl_stmt_line              { $$ = lappend(nullptr, $1); }
  | pl_stmt_list pl_stmt_line { $$ = lappend($1, $2); }
  ;

pl_stmt_line:
    pl_stmt
  | '<' '<' ColId '>' '>' pl_stmt
      {
        LabelStmt* l = located<LabelStmt>(T_LabelStmt, @$);
        l->label = $3;
        l->stmt = $6;
        $$ = as_node(l);
      }
  | ColId ':' pl_stmt
      {
        LabelStmt* l = located<LabelStmt>(T_LabelStmt, @$);
        l->label = $1;
        l->stmt = $3;
        $$ = as_node(l);
      }
  ;

VarAssign:
    ident ASSIGN b_expr ';'
      {
        VarAssign* v = located<VarAssign>(T_VarAssign, @$);
        v->target = $1;
        v->value = $3;
        $$ = as_node(v);
      }
  | SET ident '=' b_expr ';'
      {
        VarAssign* v = located<VarAssign>(T_VarAssign, @$);
        v->target = $2;
        v->value = $4;
        $$ = as_node(v);
      }
  ;

IfElseStmt:
    IF bool_expr THEN pl_stmt_list EndIf ';'
      { $$ = make_if($2, $4, nullptr, nullptr, @$); }
  | IF bool_expr THEN pl_stmt_list ELSE pl_stmt_list EndIf ';'
      { $$ = make_if($2, $4, nullptr, $6, @$); }
  | IF bool_expr THEN pl_stmt_list Else_list EndIf ';'
      { $$ = make_if($2, $4, $5, nullptr, @$); }
  | IF bool_expr THEN pl_stmt_list Else_list ELSE pl_stmt_list EndIf ';'
      { $$ = make_if($2, $4, $5, $7, @$); }
  ;

EndIf:
    _END IF opt_name_space
  | ENDIF opt_name_space
  ;

Else_list:
    ElsIfItem                 { $$ = lappend(nullptr, $1); }
  | Else_list ElsIfItem       { $$ = lappend($1, $2); }
  ;

ElsIfItem:
    ELSIF bool_expr THEN pl_stmt_list
      {
        ElsIfItem* e = located<ElsIfItem>(T_ElsIfItem, @$);
        e->cond = $2;
        e->stmts = $4;
        $$ = as_node(e);
      }
  ;

LoopStmt:
    WHILE bool_expr LOOP pl_stmt_list EndLoop ';' { $$ = make_loop($2, $4, @$); }
  | WHERE bool_expr LOOP pl_stmt_list EndLoop ';' { $$ = make_loop($2, $4, @$); }
  | LOOP pl_stmt_list EndLoop ';'                 { $$ = make_loop(nullptr, $2, @$); }
  ;

EndLoop:
    _END LOOP opt_name_space
  | ENDLOOP opt_name_space
  ;

ForStmt:
    FOR ColId _IN b_expr TWO_DOT b_expr LOOP pl_stmt_list EndFor ';'
      {
        ForStmt* f = make_for($2, $8, @$);
        f->lower = $4;
        f->upper = $6;
        $$ = as_node(f);
      }
  | FOR ColId _IN REVERSE b_expr TWO_DOT b_expr LOOP pl_stmt_list EndFor ';'
      {
        ForStmt* f = make_for($2, $9, @$);
        f->reverse = 1;
        f->lower = $5;
        f->upper = $7;
        $$ = as_node(f);
      }
  | FOR ColId _IN ident LOOP pl_stmt_list EndFor ';'
      { $$ = cursor_for($2, $4, $6, @$); }
  | FOR ColId _IN select_with_parens LOOP pl_stmt_list EndFor ';'
      {
        ForStmt* f = make_for($2, $6, @$);
        f->query = $4;
        $$ = as_node(f);
      }
  ;

EndFor:
    _END FOR opt_name_space
  | ENDFOR opt_name_space
  | EndLoop
  ;

ForallStmt:
    FORALL ColId _IN b_expr TWO_DOT b_expr dml_stmt1 ';'
      { $$ = make_forall($2, nullptr, nullptr, $4, $6, $7, @$); }
  | FORALL ColId _IN INDICES OF ident BETWEEN b_expr AND b_expr dml_stmt1 ';'
      { $$ = make_forall($2, $6, nullptr, $8, $10, $11, @$); }
  | FORALL ColId _IN INDICES OF ident dml_stmt1 ';'
      { $$ = make_forall($2, $6, nullptr, nullptr, nullptr, $7, @$); }
  | FORALL ColId _IN VALUES OF ident dml_stmt1 ';'
      { $$ = make_forall($2, nullptr, $6, nullptr, nullptr, $7, @$); }
  ;

dml_stmt1:
    UpdateStmt
  | InsertStmt
  | DeleteStmt
  | ExecuteStmt
  ;

ThrowStmt:
    THROW EXCEPTION ColId opt_message ';' { $$ = make_throw($3, $4, @$); }
  | THROW ColId opt_message ';'           { $$ = make_throw($2, $3, @$); }
  | RAISE EXCEPTION ColId opt_message ';' { $$ = make_throw($3, $4, @$); }
  | RAISE ColId opt_message ';'           { $$ = make_throw($2, $3, @$); }
  | RAISE ';'                             { $$ = make_throw(nullptr, nullptr, @$); }
  ;

opt_message:
    %empty                    { $$ = nullptr; }
  | b_expr
  ;

CaseStmt:
    CASE case_arg When_list EndCase ';'                      { $$ = make_case_stmt($2, $3, nullptr, @$); }
  | CASE case_arg When_list ELSE pl_stmt_list EndCase ';'    { $$ = make_case_stmt($2, $3, $5, @$); }
  ;

EndCase:
    _END CASE
  | ENDCASE
  ;

When_list:
    When_item                 { $$ = lappend(nullptr, $1); }
  | When_list When_item       { $$ = lappend($1, $2); }
  ;

When_item:
    WHEN bool_expr THEN pl_stmt_list
      {
        WhenItem* w = located<WhenItem>(T_WhenItem, @$);
        w->cond = $2;
        w->stmts = $4;
        $$ = as_node(w);
      }
  ;

GotoStmt:
    GOTO ColId ';'
      {
        GotoStmt* g = located<GotoStmt>(T_GotoStmt, @$);
        g->label = $2;
        $$ = as_node(g);
      }
  ;

BreakStmt:
    exit_word ';'                         { $$ = make_break(nullptr, nullptr, @$); }
  | exit_word ColId ';'                   { $$ = make_break($2, nullptr, @$); }
  | exit_word WHEN bool_expr ';'          { $$ = make_break(nullptr, $3, @$); }
  | exit_word ColId WHEN bool_expr ';'    { $$ = make_break($2, $4, @$); }
  ;

exit_word:
    EXIT
  | LEAVE
  ;

ContinueStmt:
    CONTINUE ';'
      { $$ = as_node(located<ContinueStmt>(T_ContinueStmt, @$)); }
  | CONTINUE ColId ';'
      {
        ContinueStmt* c = located<ContinueStmt>(T_ContinueStmt, @$);
        c->label = $2;
        $$ = as_node(c);
      }
  ;

ReturnStmt:
    RETURN ';'                { $$ = as_node(located<ReturnStmt>(T_ReturnStmt, @$)); }
  | RETURN b_expr ';'
      {
        ReturnStmt* r = located<ReturnStmt>(T_ReturnStmt, @$);
        r->value = $2;
        $$ = as_node(r);
      }
  ;

CallPrepareStmt:
    '?' ColLabel
      {
        ExePrepareStmt* e = located<ExePrepareStmt>(T_ExePrepareStmt, @$);
        e->name = $2;
        $$ = as_node(e);
      }
  | '?' ColLabel '(' expr_list ')'
      {
        ExePrepareStmt* e = located<ExePrepareStmt>(T_ExePrepareStmt, @$);
        e->name = $2;
        e->args = $4;
        $$ = as_node(e);
      }
  ;

ExecuteStmt:
    ident                     { $$ = as_node(make_execute($1, 0, @$)); }
  | call_word func_name       { $$ = as_node(make_execute(as_node(make_ident($2)), -1, @$)); }
  | call_word func_name '(' func_params ')'
      { $$ = as_node(make_execute(append_link(as_node(make_ident($2)), make_args($4)), -1, @$)); }
  | call_word IMMEDIATE b_expr opt_using opt_return opt_into_list opt_limit
      {
        ExecuteStmt* e = make_execute(nullptr, $7, @$);
        e->sql_text = $3;
        e->using_args = $4;
        e->bulk_collect = static_cast<int8_t>($5);
        e->into_list = $6;
        $$ = as_node(e);
      }
  ;

call_word:
    EXECUTE
  | _CALL
  ;

opt_return:
    %empty                    { $$ = 0; }
  | RETURNING                 { $$ = 0; }
  | BULK COLLECT              { $$ = 1; }
  | RETURNING BULK COLLECT    { $$ = 1; }
  ;

opt_limit:
    %empty                    { $$ = 0; }
  | LIMIT ICONST              { $$ = $2; }
  ;

/* FETCH tells no LIMIT (-1) from LIMIT 0 in FetchStmt.limit. */
opt_fetch_limit:
    %empty                    { $$ = -1; }
  | LIMIT ICONST              { $$ = $2; }
  ;

/* ---- Users, roles, schemas and privileges ---- */

CreateUserStmt:
    CREATE USER UserId opt_alias opt_priority user_passwd_clause user_role_clause user_valid_clause
    account_lock_clause password_expire_clause opt_trust_ip opt_user_quotas
      {
        CreateUserStmt* u = make_node<CreateUserStmt>(T_CreateUserStmt);
        u->name = $3;
        u->alias = $4;
        u->priority = $5;
        u->password = $6;
        u->default_roles = $7;
        u->valid_until = $8;
        u->account_lock = $9;
        u->password_expire = static_cast<int8_t>($10);
        u->trusted_ip = $11;
        u->quotas = $12;
        $$ = as_node(u);
      }
  ;

AlterUserStmt:
    ALTER USER UserId opt_alias opt_priority user_passwd_clause user_valid_clause account_lock_clause
    password_expire_clause opt_trust_ip opt_user_quotas
      {
        AlterUserStmt* u = make_node<AlterUserStmt>(T_AlterUserStmt);
        u->name = $3;
        u->alias = $4;
        u->priority = $5;
        u->password = $6;
        u->valid_until = $7;
        u->account_lock = $8;
        u->password_expire = static_cast<int8_t>($9);
        u->trusted_ip = $10;
        u->quotas = $11;
        $$ = as_node(u);
      }
  | ALTER USER UserId RENAME TO UserId
      {
        AlterUserStmt* u = make_node<AlterUserStmt>(T_AlterUserStmt);
        u->name = $3;
        u->new_name = $6;
        $$ = as_node(u);
      }
  | ALTER USER UserId SET LOGIN UserId
      {
        AlterUserStmt* u = make_node<AlterUserStmt>(T_AlterUserStmt);
        u->name = $3;
        u->alias = $6;
        $$ = as_node(u);
      }
  ;

DropUserStmt:
    DROP USER UserId alter_behavior opt_keep_obj
      {
        $$ = make_drop(DROP_USER, $3, $4 == TK_CASCADE, @$);
        reinterpret_cast<DropStmt*>($$)->keep = static_cast<int8_t>($5);
      }
  ;

opt_keep_obj:
    %empty                    { $$ = 0; }
  | KEEP OBJECT               { $$ = 1; }
  ;

opt_alias:
    %empty                    { $$ = nullptr; }
  | LOGIN UserId              { $$ = $2; }
  ;

opt_priority:
    %empty                    { $$ = 0; }
  | PRIORITY ICONST           { $$ = $2; }
  ;

account_lock_clause:
    %empty                    { $$ = 0; }
  | ACCOUNT _LOCK             { $$ = 1; }
  | ACCOUNT UNLOCK            { $$ = -1; }
  ;

password_expire_clause:
    %empty                    { $$ = 0; }
  | PASSWORD EXPIRE           { $$ = 1; }
  ;

user_passwd_clause:
    %empty                    { $$ = nullptr; }
  | IDENTIFIED BY Sconst
      {
        note_secret(@3);
        $$ = converted($3);
      }
  | IDENTIFIED BY ColId
      {
        note_secret(@3);
        $$ = $3;
      }
  ;

user_list:
    UserId                    { $$ = lappend(nullptr, $1); }
  | user_list ',' UserId      { $$ = lappend($1, $3); }
  ;

user_role_clause:
    %empty                    { $$ = nullptr; }
  | DEFAULT ROLE user_list    { $$ = $3; }
  ;

user_valid_clause:
    %empty                    { $$ = nullptr; }
  | VALID UNTIL SCONST        { $$ = $3; }
  ;

opt_trust_ip:
    %empty                    { $$ = nullptr; }
  | SCONST
  ;

opt_user_quotas:
    %empty                    { $$ = nullptr; }
  | user_quotas
  ;

user_quotas:
    user_quota                { $$ = lappend(nullptr, $1); }
  | user_quotas user_quota    { $$ = lappend($1, $2); }
  ;

user_quota:
    QUOTA ICONST size_unit ON MEMORY            { $$ = make_quota("MEMORY", quota_kb($2, $3, @$)); }
  | QUOTA UNLIMITED ON MEMORY                   { $$ = make_quota("MEMORY", -1); }
  | QUOTA ICONST size_unit ON TEMP TABLESPACE   { $$ = make_quota("TEMP_SPACE", quota_kb($2, $3, @$)); }
  | QUOTA UNLIMITED ON TEMP TABLESPACE          { $$ = make_quota("TEMP_SPACE", -1); }
  | QUOTA ICONST size_unit ON UNDO TABLESPACE   { $$ = make_quota("UNDO_SPACE", quota_kb($2, $3, @$)); }
  | QUOTA UNLIMITED ON UNDO TABLESPACE          { $$ = make_quota("UNDO_SPACE", -1); }
  | QUOTA ICONST ON CURSOR                      { $$ = make_quota("CURSOR", $2); }
  | QUOTA UNLIMITED ON CURSOR                   { $$ = make_quota("CURSOR", -1); }
  | QUOTA ICONST ON SESSION                     { $$ = make_quota("SESSION", $2); }
  | QUOTA UNLIMITED ON SESSION                  { $$ = make_quota("SESSION", -1); }
  | QUOTA ICONST ON IO                          { $$ = make_quota("IO", $2); }
  | QUOTA UNLIMITED ON IO                       { $$ = make_quota("IO", -1); }
  | QUOTA ICONST ON PROCEDURE                   { $$ = make_quota("PROC", $2); }
  | QUOTA UNLIMITED ON PROCEDURE                { $$ = make_quota("PROC", -1); }
  | QUOTA ICONST size_unit ON TABLESPACE        { $$ = make_quota("SPACE", quota_kb($2, $3, @$)); }
  | QUOTA UNLIMITED ON TABLESPACE               { $$ = make_quota("SPACE", -1); }
  ;

size_unit:
    K                         { $$ = 1024; }
  | M                         { $$ = 1048576; }
  | G                         { $$ = 1073741824; }
  ;

CreateRoleStmt:
    CREATE ROLE UserId
      {
        CreateRoleStmt* r = make_node<CreateRoleStmt>(T_CreateRoleStmt);
        r->role = $3;
        $$ = as_node(r);
      }
  | CREATE ROLE UserId init_user user_list
      {
        CreateRoleStmt* r = make_node<CreateRoleStmt>(T_CreateRoleStmt);
        r->role = $3;
        r->initial_users = $5;
        $$ = as_node(r);
      }
  ;

init_user:
    INIT USER
  | INITIALLY USER
  ;

AlterRoleStmt:
    GRANT ROLE UserId TO user_list
      {
        AlterRoleStmt* r = make_node<AlterRoleStmt>(T_AlterRoleStmt);
        r->role = $3;
        r->direction = 1;
        r->users = $5;
        $$ = as_node(r);
      }
  | REVOKE ROLE UserId FROM user_list
      {
        AlterRoleStmt* r = make_node<AlterRoleStmt>(T_AlterRoleStmt);
        r->role = $3;
        r->direction = -1;
        r->users = $5;
        $$ = as_node(r);
      }
  ;

DropRoleStmt:
    DROP ROLE UserId          { $$ = make_drop(DROP_ROLE, $3, 0, @$); }
  ;

CreateSchemaStmt:
    CREATE SCHEMA ColId AUTHORIZATION UserId
      {
        CreateSchemaStmt* s = make_node<CreateSchemaStmt>(T_CreateSchemaStmt);
        s->schema = $3;
        s->owner = $5;
        $$ = as_node(s);
      }
  | CREATE SCHEMA ColId
      {
        CreateSchemaStmt* s = make_node<CreateSchemaStmt>(T_CreateSchemaStmt);
        s->schema = $3;
        $$ = as_node(s);
      }
  ;

AlterSchemaStmt:
    ALTER SCHEMA name_space RENAME TO name
      {
        AlterSchemaStmt* s = make_node<AlterSchemaStmt>(T_AlterSchemaStmt);
        s->schema = $3;
        s->new_name = $6;
        $$ = as_node(s);
      }
  | ALTER SCHEMA name_space OWNER TO ColId
      {
        AlterSchemaStmt* s = make_node<AlterSchemaStmt>(T_AlterSchemaStmt);
        s->schema = $3;
        s->new_owner = $6;
        $$ = as_node(s);
      }
  ;

DropSchemaStmt:
    DROP SCHEMA ColId alter_behavior { $$ = make_drop(DROP_SCHEMA, $3, $4 == TK_CASCADE, @$); }
  ;

GrantStmt:
    GRANT privileges ON name_space TO grantee_list opt_with_grant
      { $$ = object_acl(true, $7, $2, 0, $4, $6, 0); }
  | GRANT privileges ON grant_kind name_space TO grantee_list opt_with_grant
      { $$ = object_acl(true, $8, $2, $4, $5, $7, 0); }
  | GRANT sys_privileges _IN SCHEMA name TO grantee_list opt_with_grant
      { $$ = system_acl(true, $8, $2, $5, $7, 0); }
  | GRANT sys_privileges TO grantee_list opt_with_grant
      { $$ = system_acl(true, $5, $2, nullptr, $4, 0); }
  | GRANT operation_commalist '(' name_list ')' ON opt_table name_space TO grantee_list opt_with_grant
      { $$ = column_acl(true, $11, $2, $4, $8, $10, 0); }
  ;

grant_kind:
    TABLE                     { $$ = OBJ_TABLE; }
  | VIEW                      { $$ = OBJ_VIEW; }
  | PROCEDURE                 { $$ = OBJ_PROCEDURE; }
  | SEQUENCE                  { $$ = OBJ_SEQUENCE; }
  ;

revoke_kind:
    grant_kind
  | PACKAGE                   { $$ = OBJ_PACKAGE; }
  ;

RevokeStmt:
    REVOKE privileges ON name_space FROM grantee_list alter_behavior
      { $$ = object_acl(false, 0, $2, 0, $4, $6, $7 == TK_CASCADE); }
  | REVOKE GRANT OPTION FOR privileges ON name_space FROM grantee_list alter_behavior
      { $$ = object_acl(false, 1, $5, 0, $7, $9, $10 == TK_CASCADE); }
  | REVOKE privileges ON revoke_kind name_space FROM grantee_list alter_behavior
      { $$ = object_acl(false, 0, $2, $4, $5, $7, $8 == TK_CASCADE); }
  | REVOKE sys_privileges FROM grantee_list alter_behavior
      { $$ = system_acl(false, 0, $2, nullptr, $4, $5 == TK_CASCADE); }
  | REVOKE GRANT OPTION FOR sys_privileges FROM grantee_list alter_behavior
      { $$ = system_acl(false, 1, $5, nullptr, $7, $8 == TK_CASCADE); }
  | REVOKE sys_privileges _IN SCHEMA name FROM grantee_list alter_behavior
      { $$ = system_acl(false, 0, $2, $5, $7, $8 == TK_CASCADE); }
  | REVOKE GRANT OPTION FOR sys_privileges _IN SCHEMA name FROM grantee_list alter_behavior
      { $$ = system_acl(false, 1, $5, $8, $10, $11 == TK_CASCADE); }
  | REVOKE operation_commalist '(' name_list ')' ON opt_table name_space FROM grantee_list alter_behavior
      { $$ = column_acl(false, 0, $2, $4, $8, $10, $11 == TK_CASCADE); }
  | REVOKE GRANT OPTION FOR operation_commalist '(' name_list ')' ON name_space FROM grantee_list alter_behavior
      { $$ = column_acl(false, 1, $5, $7, $10, $12, $13 == TK_CASCADE); }
  ;

privileges:
    ALL PRIVILEGES            { $$ = -1; }
  | ALL                       { $$ = -1; }
  | operation_commalist
  ;

operation_commalist:
    operation
  | operation_commalist ',' operation { $$ = $1 | $3; }
  ;

operation:
    SELECT                    { $$ = PRIV_SELECT; }
  | UPDATE                    { $$ = PRIV_UPDATE; }
  | INSERT                    { $$ = PRIV_INSERT; }
  | _DELETE                   { $$ = PRIV_DELETE; }
  | REFERENCES                { $$ = PRIV_REFERENCES; }
  | EXECUTE                   { $$ = PRIV_EXECUTE; }
  | INDEX                     { $$ = PRIV_INDEX; }
  | ALTER                     { $$ = PRIV_ALTER; }
  | DROP                      { $$ = PRIV_DROP; }
  | TRIGGER                   { $$ = PRIV_TRIGGER; }
  | VACUUM                    { $$ = PRIV_VACUUM; }
  ;

sys_privileges:
    sys_privilege             { $$ = lappend(nullptr, $1); }
  | sys_privileges ',' sys_privilege { $$ = lappend($1, $3); }
  ;

sys_privilege:
    DBA                       { $$ = make_sys_priv(SYS_DBA, 0); }
  | SSO                       { $$ = make_sys_priv(SYS_SSO, 0); }
  | AUDITOR                   { $$ = make_sys_priv(SYS_AUDITOR, 0); }
  | BACKUP                    { $$ = make_sys_priv(SYS_BACKUP, 0); }
  | BACKUP DATABASE           { $$ = make_sys_priv(SYS_BACKUP, 0); }
  | RESTORE                   { $$ = make_sys_priv(SYS_RESTORE, 0); }
  | RESTORE DATABASE          { $$ = make_sys_priv(SYS_RESTORE, 0); }
  | TRACE                     { $$ = make_sys_priv(SYS_TRACE, 0); }
  | sys_operation obj_type    { $$ = make_sys_priv($1, $2); }
  ;

sys_operation:
    CREATE                    { $$ = SYS_CREATE; }
  | CREATE ANY                { $$ = SYS_CREATE_ANY; }
  | ALTER ANY                 { $$ = SYS_ALTER_ANY; }
  | DROP ANY                  { $$ = SYS_DROP_ANY; }
  | SELECT ANY                { $$ = PRIV_SELECT; }
  | INSERT ANY                { $$ = PRIV_INSERT; }
  | UPDATE ANY                { $$ = PRIV_UPDATE; }
  | _DELETE ANY               { $$ = PRIV_DELETE; }
  | EXECUTE ANY               { $$ = PRIV_EXECUTE; }
  | REFERENCES ANY            { $$ = PRIV_REFERENCES; }
  | VACUUM ANY                { $$ = SYS_VACUUM_ANY; }
  | ENCRYPT ANY               { $$ = SYS_ENCRYPT_ANY; }
  ;

obj_type:
    DATABASE                  { $$ = OBJ_DATABASE; }
  | SCHEMA                    { $$ = OBJ_SCHEMA; }
  | TABLE                     { $$ = OBJ_TABLE; }
  | SEQUENCE                  { $$ = OBJ_SEQUENCE; }
  | INDEX                     { $$ = OBJ_INDEX; }
  | VIEW                      { $$ = OBJ_VIEW; }
  | PROCEDURE                 { $$ = OBJ_PROCEDURE; }
  | TRIGGER                   { $$ = OBJ_TRIGGER; }
  | TABLESPACE                { $$ = OBJ_TABLESPACE; }
  | UNDO SEGMENT              { $$ = OBJ_UNDO_SEGMENT; }
  | DATABASE LINK             { $$ = OBJ_LINK; }
  | REPLICATION               { $$ = OBJ_REPLICATION; }
  | SNAPSHOT                  { $$ = OBJ_SNAPSHOT; }
  | SYNONYM                   { $$ = OBJ_SYNONYM; }
  | USER                      { $$ = OBJ_USER; }
  | ROLE                      { $$ = OBJ_ROLE; }
  | _DIR                      { $$ = OBJ_DIR; }
  | OBJECT                    { $$ = OBJ_OBJECT; }
  | PACKAGE                   { $$ = OBJ_PACKAGE; }
  | JOB                       { $$ = OBJ_JOB; }
  ;

grantee_list:
    grantee                   { $$ = lappend(nullptr, $1); }
  | grantee_list ',' grantee  { $$ = lappend($1, $3); }
  ;

grantee:
    ROLE UserId               { $$ = make_grantee('R', $2); }
  | UserId                    { $$ = make_grantee('U', $1); }
  ;

opt_with_grant:
    %empty                    { $$ = 0; }
  | WITH GRANT OPTION         { $$ = 1; }
  ;

/* ---- Session, transaction and system statements ---- */

VariableSetStmt:
    SET ColId TO var_value    { $$ = make_set($2, converted($4)); }
  | SET ColId TO ColId        { $$ = make_set($2, $4); }
  | SET ColId ON              { $$ = make_set($2, const_cast<char*>("ON")); }
  | SET ColId OFF             { $$ = make_set($2, const_cast<char*>("OFF")); }
  | ALTER SESSION SET ColId '=' var_value { $$ = make_set($4, $6); }
  | ALTER SESSION SET ColId '=' ColId     { $$ = make_set($4, $6); }
  | SET TIME ZONE zone_value  { $$ = make_set("TIMEZONE", $4); }
  | SET TRANSACTION ISOLATION LEVEL opt_level { $$ = make_set("ISO_LEVEL", $5); }
  | SET TRANSACTION READ ONLY { $$ = make_set("TRANS_READONLY", const_cast<char*>("ON")); }
  | SET TRANSACTION READ WRITE { $$ = make_set("TRANS_READONLY", const_cast<char*>("OFF")); }
  | SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION LEVEL opt_level
      { $$ = make_set("SESSION_ISO_LEVEL", $8); }
  | SET SESSION TRANSACTION ISOLATION LEVEL opt_level { $$ = make_set("SESSION_ISO_LEVEL", $6); }
  | SET SESSION AUTHORIZATION SCONST { $$ = make_set("SESSION_USER", $4); }
  | SET SESSION AUTHORIZATION UserId { $$ = make_set("SESSION_USER", $4); }
  | SET AUTO COMMIT ON        { $$ = make_set("AUTO_COMMIT", const_cast<char*>("ON")); }
  | SET AUTO COMMIT OFF       { $$ = make_set("AUTO_COMMIT", const_cast<char*>("OFF")); }
  | SET ROLLBACK ALL ON       { $$ = make_set("ROLLBACK_ALL", const_cast<char*>("ON")); }
  | SET ROLLBACK ALL OFF      { $$ = make_set("ROLLBACK_ALL", const_cast<char*>("OFF")); }
  | SET CURRENT SCHEMA name   { $$ = make_set("CURRENT_SCHEMA", $4); }
  | SET CURRENT SCHEMA DEFAULT { $$ = make_set("CURRENT_SCHEMA", const_cast<char*>("DEFAULT")); }
  | SET AUDIT ON              { $$ = make_set("$ENABLE_AUDIT", const_cast<char*>("ON")); }
  | SET AUDIT OFF             { $$ = make_set("$ENABLE_AUDIT", const_cast<char*>("OFF")); }
  | SET NAMES opt_encoding    { $$ = make_set("CLIENT_ENCODING", $3); }
  | SET SCHEMA name           { $$ = make_set("CURRENT_SCHEMA", $3); }
  | SET SCHEMA DEFAULT        { $$ = make_set("CURRENT_SCHEMA", const_cast<char*>("DEFAULT")); }
  | SET SCHEMA Sconst         { $$ = make_set("CURRENT_SCHEMA", converted($3)); }
  | SET _NULL _NULL           { $$ = make_set("EMPTY_STR_AS_NULL", const_cast<char*>("OFF")); }
  | SET _NULL SCONST          { $$ = make_set("EMPTY_STR_AS_NULL", const_cast<char*>("ON")); }
  ;

opt_level:
    READ ONLY                 { $$ = const_cast<char*>("0"); }
  | READ COMMITTED            { $$ = const_cast<char*>("1"); }
  | _REPEATABLE READ          { $$ = const_cast<char*>("2"); }
  | SERIALIZABLE              { $$ = const_cast<char*>("3"); }
  ;

var_value:
    opt_boolean
  | SCONST
  | ICONST                    { $$ = int_text($1); }
  | '-' ICONST                { $$ = int_text(-$2); }
  | FCONST
  | '-' FCONST                { $$ = concat_strings("-", $2); }
  | DEFAULT                   { $$ = const_cast<char*>("DEFAULT"); }
  ;

opt_boolean:
    _TRUE                     { $$ = const_cast<char*>("TRUE"); }
  | _FALSE                    { $$ = const_cast<char*>("FALSE"); }
  | ON                        { $$ = const_cast<char*>("ON"); }
  | OFF                       { $$ = const_cast<char*>("OFF"); }
  ;

zone_value:
    Sconst                    { $$ = converted($1); }
  | DEFAULT                   { $$ = nullptr; }
  | LOCAL                     { $$ = nullptr; }
  ;

opt_encoding:
    %empty                    { $$ = nullptr; }
  | Sconst                    { $$ = converted($1); }
  | DEFAULT                   { $$ = nullptr; }
  ;

VariableShowStmt:
    SHOW ColId                { $$ = make_show($2); }
  | SHOW TIME ZONE            { $$ = make_show("TIMEZONE"); }
  | SHOW TRANSACTION ISOLATION LEVEL { $$ = make_show("ISO_LEVEL"); }
  | SHOW AUTO COMMIT          { $$ = make_show("AUTO_COMMIT"); }
  | SHOW ROLLBACK ALL         { $$ = make_show("ROLLBACK_ALL"); }
  | SHOW CURRENT SCHEMA       { $$ = make_show("CURRENT_SCHEMA"); }
  ;

TransactionStmt:
    _ABORT opt_trans          { $$ = make_trans(TRANS_ROLLBACK, nullptr); }
  | _BEGIN opt_trans          { $$ = make_trans(TRANS_BEGIN, nullptr); }
  | COMMIT opt_trans opt_chain { $$ = make_trans(TRANS_COMMIT, nullptr); }
  | ROLLBACK opt_trans opt_chain { $$ = make_trans(TRANS_ROLLBACK, nullptr); }
  | ROLLBACK TO ColId         { $$ = make_trans(TRANS_ROLLBACK, $3); }
  | ROLLBACK TO SAVEPOINT ColId { $$ = make_trans(TRANS_ROLLBACK, $4); }
  | SAVEPOINT ColId           { $$ = make_trans(TRANS_SAVEPOINT, $2); }
  ;

opt_trans:
    %empty
  | WORK
  | TRAN
  | TRANSACTION
  ;

/* Chained commits are not supported. */
opt_chain:
    %empty
  | AND NO CHAIN
  | AND CHAIN                 { queue_at(@$, err::COMMIT_CHAIN); }
  ;

CheckPointStmt:
    CHECKPOINT                { $$ = as_node(make_node<CheckPointStmt>(T_CheckPointStmt)); }
  ;

ShutdownStmt:
    SHUTDOWN opt_restart opt_immediate
      {
        ShutdownStmt* s = make_node<ShutdownStmt>(T_ShutdownStmt);
        s->restart = static_cast<int8_t>($2);
        s->immediate = static_cast<int8_t>($3);
        $$ = as_node(s);
      }
  ;

opt_restart:
    %empty                    { $$ = 0; }
  | RESTART                   { $$ = 1; }
  ;

opt_immediate:
    %empty                    { $$ = 0; }
  | IMMEDIATE                 { $$ = 1; }
  ;

AlterCluStmt:
    ALTER CLUSTER ADD NODE ICONST DESCRIBE Sconst { $$ = make_cluster_cmd(1, $5, $7, @$); }
  | ALTER CLUSTER ADD NODE ICONST DESCRIBE IDENT  { $$ = make_cluster_cmd(1, $5, $7, @$); }
  | ALTER CLUSTER SET NODE ICONST OFFLINE         { $$ = make_cluster_cmd(2, $5, nullptr, @$); }
  | ALTER CLUSTER DROP NODE ICONST                { $$ = make_cluster_cmd(3, $5, nullptr, @$); }
  ;

NotifyStmt:
    NOTIFY name_space
      {
        NotifyStmt* n = make_node<NotifyStmt>(T_NotifyStmt);
        n->channel = $2;
        $$ = as_node(n);
      }
  | NOTIFY name_space Sconst
      {
        NotifyStmt* n = make_node<NotifyStmt>(T_NotifyStmt);
        n->channel = $2;
        n->message = converted($3);
        $$ = as_node(n);
      }
  ;

ListenStmt:
    LISTEN name_space
      {
        ListenStmt* l = make_node<ListenStmt>(T_ListenStmt);
        l->channel = $2;
        $$ = as_node(l);
      }
  ;

UnlistenStmt:
    UNLISTEN name_space
      {
        ListenStmt* l = make_node<ListenStmt>(T_UnlistenStmt);
        l->channel = $2;
        $$ = as_node(l);
      }
  | UNLISTEN '*'
      {
        ListenStmt* l = make_node<ListenStmt>(T_UnlistenStmt);
        l->channel = const_cast<char*>("*");
        $$ = as_node(l);
      }
  ;

LoginStmt:
    USE ColId
      {
        LoginStmt* l = make_node<LoginStmt>(T_LoginStmt);
        l->database = $2;
        $$ = as_node(l);
      }
  | USE ColId PASSWORD '=' Sconst
      {
        LoginStmt* l = make_node<LoginStmt>(T_LoginStmt);
        l->database = $2;
        note_secret(@5);
        l->password = converted($5);
        $$ = as_node(l);
      }
  | USE ColId USER '=' UserId PASSWORD '=' Sconst
      {
        LoginStmt* l = make_node<LoginStmt>(T_LoginStmt);
        l->database = $2;
        l->user = $5;
        note_secret(@8);
        l->password = converted($8);
        $$ = as_node(l);
      }
  ;

LogoutStmt:
    LOGOUT DATABASE           { $$ = as_node(make_node<LogoutStmt>(T_LogoutStmt)); }
  ;

DropSessionStmt:
    DROP SESSION ICONST opt_immediate { $$ = make_session_cmd(T_DropSessionStmt, $3, $4, @$); }
  ;

ConnectPolicyStmt:
    ALTER CONNECT POLICY ADD ENABLE Sconst LOGIN Sconst FROM Sconst opt_conn_policy opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_ADD, CONN_POLICY_ENABLE, $6, $8, $10, $11, 0, $12); }
  | ALTER CONNECT POLICY ADD DISABLE Sconst LOGIN Sconst FROM Sconst opt_conn_policy opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_ADD, CONN_POLICY_DISABLE, $6, $8, $10, $11, 0, $12); }
  | ALTER CONNECT POLICY DROP ENABLE Sconst LOGIN Sconst FROM Sconst opt_conn_policy opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_DROP, CONN_POLICY_ENABLE, $6, $8, $10, $11, 0, $12); }
  | ALTER CONNECT POLICY DROP DISABLE Sconst LOGIN Sconst FROM Sconst opt_conn_policy opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_DROP, CONN_POLICY_DISABLE, $6, $8, $10, $11, 0, $12); }
  | ALTER CONNECT POLICY DROP ALL ENABLE opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_DROP, CONN_POLICY_ENABLE, nullptr, nullptr, nullptr, nullptr, 1, $7); }
  | ALTER CONNECT POLICY DROP ALL ENABLE LOGIN Sconst opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_DROP, CONN_POLICY_ENABLE, nullptr, $8, nullptr, nullptr, 1, $9); }
  | ALTER CONNECT POLICY DROP ALL ENABLE Sconst LOGIN Sconst opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_DROP, CONN_POLICY_ENABLE, $7, $9, nullptr, nullptr, 1, $10); }
  | ALTER CONNECT POLICY DROP ALL DISABLE opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_DROP, CONN_POLICY_DISABLE, nullptr, nullptr, nullptr, nullptr, 1, $7); }
  | ALTER CONNECT POLICY DROP ALL DISABLE LOGIN Sconst opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_DROP, CONN_POLICY_DISABLE, nullptr, $8, nullptr, nullptr, 1, $9); }
  | ALTER CONNECT POLICY DROP ALL DISABLE Sconst LOGIN Sconst opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_DROP, CONN_POLICY_DISABLE, $7, $9, nullptr, nullptr, 1, $10); }
  | ALTER CONNECT POLICY DROP ALL opt_on_node
      { $$ = make_conn_policy(CONN_POLICY_DROP, CONN_POLICY_BOTH, nullptr, nullptr, nullptr, nullptr, 1, $6); }
  ;

opt_conn_policy:
    TO Sconst                 { $$ = $2; }
  | %empty                    { $$ = nullptr; }
  ;

AbortSessionStmt:
    _ABORT SESSION ICONST     { $$ = make_session_cmd(T_AbortSessionStmt, $3, 0, @$); }
  ;

FetchStmt:
    FETCH name opt_bulk opt_into_list opt_fetch_limit
      {
        FetchStmt* f = located<FetchStmt>(T_FetchStmt, @$);
        f->cursor = $2;
        f->bulk = static_cast<int8_t>($3);
        f->into = $4;
        f->limit = $5;
        $$ = as_node(f);
      }
  | FETCH signed_int FROM name
      {
        FetchStmt* f = located<FetchStmt>(T_FetchStmt, @$);
        f->count = $2;
        f->cursor = $4;
        f->limit = -1;
        $$ = as_node(f);
      }
  ;

signed_int:
    ICONST
  | '-' ICONST                { $$ = -$2; }
  ;

ExplainStmt:
    EXPLAIN opt_verbose dml_stmt
      {
        ExplainStmt* e = make_node<ExplainStmt>(T_ExplainStmt);
        e->statement = $3;
        e->verbose = static_cast<int8_t>($2);
        $$ = as_node(e);
      }
  ;

AnalyzeStmt:
    ANALYZE TABLE name_space COMPUTE STATISTICS
      {
        AnalyzeStmt* a = located<AnalyzeStmt>(T_AnalyzeStmt, @$);
        a->table = $3;
        $$ = as_node(a);
      }
  | ANALYZE TABLE name_space COMPUTE STATISTICS FOR ALL IDENT
      {
        columns_word($8, @8);
        AnalyzeStmt* a = located<AnalyzeStmt>(T_AnalyzeStmt, @$);
        a->table = $3;
        a->column_mode = 1;
        $$ = as_node(a);
      }
  | ANALYZE TABLE name_space COMPUTE STATISTICS FOR IDENT '(' name_list ')'
      {
        columns_word($7, @7);
        AnalyzeStmt* a = located<AnalyzeStmt>(T_AnalyzeStmt, @$);
        a->table = $3;
        a->column_mode = 1;
        a->columns = $9;
        $$ = as_node(a);
      }
  ;

VacuumStmt:
    VACUUM opt_verbose opt_analyze
      {
        VacuumStmt* v = located<VacuumStmt>(T_VacuumStmt, @$);
        v->verbose = static_cast<int8_t>($2);
        v->analyze = static_cast<int8_t>($3);
        $$ = as_node(v);
      }
  | VACUUM opt_verbose opt_analyze name_space opt_va_list
      {
        VacuumStmt* v = located<VacuumStmt>(T_VacuumStmt, @$);
        v->verbose = static_cast<int8_t>($2);
        v->analyze = static_cast<int8_t>($3);
        v->table = $4;
        v->columns = $5;
        $$ = as_node(v);
      }
  ;

opt_verbose:
    %empty                    { $$ = 0; }
  | VERBOSE                   { $$ = 1; }
  ;

opt_analyze:
    %empty                    { $$ = 0; }
  | ANALYZE                   { $$ = 1; }
  ;

opt_va_list:
    %empty                    { $$ = nullptr; }
  | '(' name_list ')'         { $$ = $2; }
  ;

/* ---- Views, sequences, synonyms, links, triggers, domains, comments, directories, tablespaces, databases ---- */

ViewStmt:
    Cre_Rep VIEW name_space opt_column_list AS SelectStmt view_opt opt_comment
      { $$ = make_view($1, $3, $4, $6, $7, $8, @$); }
  | Cre_Rep VIEW name_space opt_column_list AS joined_table view_opt opt_comment
      { $$ = make_view($1, $3, $4, select_star_from($6), $7, $8, @$); }
  | Cre_Rep VIEW name_space opt_column_list AS '(' joined_table ')' alias_clause view_opt opt_comment
      { $$ = make_view($1, $3, $4, select_star_from(set_alias($7, static_cast<Alias*>($9))), $10, $11, @$); }
  ;

view_opt:
    %empty                    { $$ = 0; }
  | WITH READ ONLY            { $$ = 1; }
  | WITH CHECK OPTION         { $$ = 2; }
  ;

DropViewStmt:
    DROP VIEW name_space alter_behavior { $$ = make_drop(DROP_VIEW, $3, $4 == TK_CASCADE, @$); }
  ;

CreateMViewStmt:
    CREATE MATERIALIZED VIEW name_space mview_opts AS SelectStmt opt_comment
      { $$ = make_mview($4, *static_cast<MViewOpts*>($5), $7, $8, @$); }
  | CREATE SNAPSHOT name_space mview_opts AS SelectStmt opt_comment
      { $$ = make_mview($3, *static_cast<MViewOpts*>($4), $6, $7, @$); }
  ;

mview_opts:
    opt_exist_tab opt_column_list opt_phyical_props opt_build_mode refresh_mode start_time period opt_rewrite
      {
        auto* o = static_cast<MViewOpts*>(mc_alloc0(curr_mem(), sizeof(MViewOpts)));
        *o = MViewOpts{$1, $2, $3, $4, $5, $6, $7, $8};
        $$ = o;
      }
  ;

opt_exist_tab:
    %empty                                              { $$ = 0; }
  | ON PREBUILT TABLE                                   { $$ = 1; }
  | ON PREBUILT TABLE WITHOUT REDUCED PRECISION         { $$ = 1; }
  | ON PREBUILT TABLE WITH REDUCED PRECISION            { $$ = 2; }
  ;

opt_build_mode:
    %empty                    { $$ = 0; }
  | BUILD IMMEDIATE           { $$ = 1; }
  | BUILD DEFERRED            { $$ = 0; }
  ;

refresh_mode:
    %empty                                              { $$ = 0; }
  | REFRESH FORCE                                       { $$ = 0; }
  | REFRESH FORCE ON DEMAND                             { $$ = 0; }
  | REFRESH FORCE WITH PRIMARY KEY                      { $$ = 0; }
  | REFRESH FORCE ON DEMAND WITH PRIMARY KEY            { $$ = 0; }
  | REFRESH FORCE ON COMMIT                             { $$ = REFRESH_ON_COMMIT; }
  | REFRESH FORCE ON COMMIT WITH PRIMARY KEY            { $$ = REFRESH_ON_COMMIT; }
  | REFRESH FAST                                        { $$ = REFRESH_FAST; }
  | REFRESH FAST ON DEMAND                              { $$ = REFRESH_FAST; }
  | REFRESH FAST WITH PRIMARY KEY                       { $$ = REFRESH_FAST; }
  | REFRESH FAST ON DEMAND WITH PRIMARY KEY             { $$ = REFRESH_FAST; }
  | REFRESH FAST ON COMMIT                              { $$ = REFRESH_FAST | REFRESH_ON_COMMIT; }
  | REFRESH FAST ON COMMIT WITH PRIMARY KEY             { $$ = REFRESH_FAST | REFRESH_ON_COMMIT; }
  | REFRESH COMPLETE                                    { $$ = REFRESH_COMPLETE; }
  | REFRESH COMPLETE WITH PRIMARY KEY                   { $$ = REFRESH_COMPLETE; }
  | REFRESH FORCE ON DEMAND WITH _ROWID                 { $$ = REFRESH_ROWID; }
  | REFRESH FORCE ON COMMIT WITH _ROWID                 { $$ = REFRESH_ROWID | REFRESH_ON_COMMIT; }
  | REFRESH FAST WITH _ROWID                            { $$ = REFRESH_ROWID | REFRESH_FAST; }
  | REFRESH FAST ON DEMAND WITH _ROWID                  { $$ = REFRESH_ROWID | REFRESH_FAST; }
  | REFRESH FAST ON COMMIT WITH _ROWID                  { $$ = REFRESH_ROWID | REFRESH_FAST | REFRESH_ON_COMMIT; }
  | REFRESH COMPLETE WITH _ROWID                        { $$ = REFRESH_ROWID | REFRESH_COMPLETE; }
  ;

start_time:
    %empty                    { $$ = const_cast<char*>("NOW"); }
  | START WITH Sconst         { $$ = converted($3); }
  ;

period:
    %empty                    { $$ = 0; }
  | PERIOD ICONST ColLabel    { $$ = period_seconds($2, $3, @$); }
  ;

opt_rewrite:
    %empty                          { $$ = 0; }
  | DISABLE QUERY REWRITE           { $$ = 0; }
  | ENABLE QUERY REWRITE            { $$ = 1; }
  | ENABLE GLOBAL QUERY REWRITE     { $$ = 2; }
  ;

DropMViewStmt:
    DROP MATERIALIZED VIEW name_space opt_keep_tab
      {
        $$ = make_drop(DROP_MVIEW, $4, 0, @$);
        reinterpret_cast<DropStmt*>($$)->keep = static_cast<int8_t>($5);
      }
  | DROP SNAPSHOT name_space opt_keep_tab
      {
        $$ = make_drop(DROP_MVIEW, $3, 0, @$);
        reinterpret_cast<DropStmt*>($$)->keep = static_cast<int8_t>($4);
      }
  ;

opt_keep_tab:
    %empty                    { $$ = 0; }
  | KEEP TABLE                { $$ = 1; }
  ;

CreateSeqStmt:
    CREATE SEQUENCE name_space OptSeqList opt_comment
      {
        CreateSeqStmt* s = make_node<CreateSeqStmt>(T_CreateSeqStmt);
        s->name = $3;
        s->options = $4;
        s->comment = $5;
        $$ = as_node(s);
      }
  ;

AlterSeqStmt:
    ALTER SEQUENCE name_space OptSeqList
      {
        AlterSeqStmt* s = make_node<AlterSeqStmt>(T_AlterSeqStmt);
        s->name = $3;
        s->options = $4;
        $$ = as_node(s);
      }
  ;

OptSeqList:
    %empty                    { $$ = nullptr; }
  | OptSeqList OptSeqElem     { $$ = lappend($1, $2); }
  ;

OptSeqElem:
    CACHE IntegerOnly         { $$ = make_seq_option("cache", $2); }
  | INCREMENT BY IntegerOnly  { $$ = make_seq_option("INCREMENT", $3); }
  | MAXVALUE IntegerOnly      { $$ = make_seq_option("MAXVALUE", $2); }
  | MINVALUE IntegerOnly      { $$ = make_seq_option("MINVALUE", $2); }
  | START WITH IntegerOnly    { $$ = make_seq_option("START", $3); }
  | CYCLE                     { $$ = make_seq_option("CYCLE", nullptr); }
  | NO CYCLE                  { $$ = make_seq_option("NOCYCLE", nullptr); }
  | NOCYCLE                   { $$ = make_seq_option("NOCYCLE", nullptr); }
  | NOCACHE                   { $$ = make_seq_option("nocache", nullptr); }
  | NOORDER                   { $$ = make_seq_option("noorder", nullptr); }
  | ORDER                     { $$ = make_seq_option("order", nullptr); }
  ;

DropSeqStmt:
    DROP SEQUENCE name_space alter_behavior { $$ = make_drop(DROP_SEQUENCE, $3, $4 == TK_CASCADE, @$); }
  ;

CreateSynonymStmt:
    Cre_Rep SYNONYM name_space FOR name_space         { $$ = make_synonym($1, $3, $5, 0); }
  | Cre_Rep PUBLIC SYNONYM name_space FOR name_space  { $$ = make_synonym($1, $4, $6, 1); }
  ;

DropSynonymStmt:
    DROP SYNONYM name_space          { $$ = make_drop(DROP_SYNONYM, $3, 0, @$); }
  | DROP PUBLIC SYNONYM name_space   { $$ = make_drop(DROP_PUBLIC_SYNONYM, $4, 0, @$); }
  ;

CreateLinkStmt:
    Cre_Rep PUBLIC DATABASE LINK name CONNECT TO Sconst USER UserId user_passwd_clause
      { $$ = make_link(1, $5, nullptr, $8, $10, $11); }
  | Cre_Rep PUBLIC DATABASE LINK name FOR Sconst CONNECT TO Sconst USER UserId user_passwd_clause
      { $$ = make_link(1, $5, $7, $10, $12, $13); }
  | CREATE DATABASE LINK name CONNECT TO Sconst USER UserId user_passwd_clause
      { $$ = make_link(0, $4, nullptr, $7, $9, $10); }
  | CREATE DATABASE LINK name FOR Sconst CONNECT TO Sconst USER UserId user_passwd_clause
      { $$ = make_link(0, $4, $6, $9, $11, $12); }
  ;

DropLinkStmt:
    DROP DATABASE LINK name   { $$ = make_drop(DROP_LINK, $4, 0, @$); }
  ;

CreateTrigStmt:
    Cre_Rep TRIGGER name_space TriggerActionTime TriggerEvents ON name_space OptTrggParamAlias TriggerForSpec
    trig_body_start opt_trig_cond opt_comment opt_trig_var_def StmtBlock opt_name_space
      {
        CreateTrigStmt* t = located<CreateTrigStmt>(T_CreateTrigStmt, @$);
        t->create_mode = $1;
        t->language = const_cast<char*>("PLSQL");
        t->name = $3;
        t->timing = $4;
        auto* e = reinterpret_cast<TriggerEvent*>($5);
        t->events = e->events;
        t->update_columns = e->columns;
        t->table = $7;
        t->object_kind = const_cast<char*>("TABLE_OR_VIEW");
        auto* a = reinterpret_cast<TriggerAlias*>($8);
        t->new_alias = a->new_alias;
        t->old_alias = a->old_alias;
        t->for_each = $9;
        t->when = $11;
        t->comment = $12;
        t->decls = $13;
        auto* b = reinterpret_cast<StmtBlock*>($14);
        t->stmts = b->stmts;
        t->handlers = b->handlers;
        b->handlers = nullptr;
        if ($15 && *$15 && !end_name_matches($3, $15)) {
          set_error_loc(@15);
          add_parse_error(err::TRIG_END_NAME, $15, $3);
        }
        $$ = as_node(t);
      }
  ;

trig_body_start:
    %empty                    { curr_thd()->parse_flag = 1; }
  ;

TriggerActionTime:
    BEFORE                    { $$ = TRIG_BEFORE; }
  | AFTER                     { $$ = TRIG_AFTER; }
  | INSTEAD OF                { $$ = TRIG_INSTEAD; }
  ;

TriggerEvents:
    TriggerOneEvent
  | TriggerEvents OR TriggerOneEvent { $$ = add_trigger_event($1, $3, @3); }
  ;

TriggerOneEvent:
    INSERT                    { $$ = make_trigger_event(TRIG_INSERT, nullptr); }
  | _DELETE                   { $$ = make_trigger_event(TRIG_DELETE, nullptr); }
  | UPDATE                    { $$ = make_trigger_event(TRIG_UPDATE, nullptr); }
  | UPDATE OF name_list       { $$ = make_trigger_event(TRIG_UPDATE, $3); }
  | UPDATE OF '(' name_list ')' { $$ = make_trigger_event(TRIG_UPDATE, $4); }
  ;

OptTrggParamAlias:
    %empty                                        { $$ = make_trigger_alias(nullptr, nullptr); }
  | REFERENCING NEW AS ColId                      { $$ = make_trigger_alias($4, nullptr); }
  | REFERENCING OLD AS ColId                      { $$ = make_trigger_alias(nullptr, $4); }
  | REFERENCING NEW AS ColId OLD AS ColId         { $$ = make_trigger_alias($4, $7); }
  | REFERENCING OLD AS ColId NEW AS ColId         { $$ = make_trigger_alias($7, $4); }
  ;

TriggerForSpec:
    %empty                    { $$ = TRIG_FOR_STATEMENT; }
  | FOR EACH ROW              { $$ = TRIG_FOR_ROW; }
  | FOR STATEMENT             { $$ = TRIG_FOR_STATEMENT; }
  ;

opt_trig_cond:
    %empty                    { $$ = nullptr; }
  | WHEN bool_expr            { $$ = $2; }
  ;

opt_trig_var_def:
    %empty                    { $$ = nullptr; }
  | DECLARE VarDefList        { $$ = $2; }
  ;

DropTrigStmt:
    DROP TRIGGER name_space   { $$ = make_drop(DROP_TRIGGER, $3, 0, @$); }
  ;

CreateDomainStmt:
    CREATE opt_global _DOMAIN_ name_space opt_as TypeName opt_domain_constraints opt_comment
      {
        CreateDomainStmt* d = located<CreateDomainStmt>(T_CreateDomainStmt, @$);
        d->global = static_cast<int8_t>($2);
        d->name = $4;
        d->type_name = $6;
        d->constraints = $7;
        d->comment = $8;
        $$ = as_node(d);
      }
  ;

opt_global:
    %empty                    { $$ = 0; }
  | GLOBAL                    { $$ = 1; }
  | LOCAL                     { $$ = 0; }
  ;

opt_as:
    %empty
  | AS
  | IS
  ;

opt_domain_constraints:
    %empty                    { $$ = nullptr; }
  | domain_constraints
  ;

domain_constraints:
    domain_constraint                     { $$ = lappend(nullptr, $1); }
  | domain_constraints domain_constraint  { $$ = lappend($1, $2); }
  ;

domain_constraint:
    _NULL                     { $$ = domain_constraint(CONSTR_NULL, nullptr, nullptr, @$); }
  | NOT _NULL                 { $$ = domain_constraint(CONSTR_NOTNULL, nullptr, nullptr, @$); }
  | DEFAULT b_expr            { $$ = domain_constraint(CONSTR_DEFAULT, nullptr, default_expr($2), @$); }
  | CHECK '(' bool_expr ')'   { $$ = domain_constraint(CONSTR_CHECK, nullptr, $3, @$); }
  | CONSTRAINT name CHECK '(' bool_expr ')' { $$ = domain_constraint(CONSTR_CHECK, $2, $5, @$); }
  ;

AlterDomainStmt:
    ALTER _DOMAIN_ name_space SET DEFAULT b_expr
      {
        AlterDomainStmt* a = alter_domain(DOMAIN_SET_DEFAULT, $3, &@$);
        a->default_expr = $6;
        $$ = as_node(a);
      }
  | ALTER _DOMAIN_ name_space DROP DEFAULT  { $$ = as_node(alter_domain(DOMAIN_DROP_DEFAULT, $3, &@$)); }
  | ALTER _DOMAIN_ name_space SET NOT _NULL { $$ = as_node(alter_domain(DOMAIN_SET_NOT_NULL, $3, &@$)); }
  | ALTER _DOMAIN_ name_space DROP NOT _NULL { $$ = as_node(alter_domain(DOMAIN_DROP_NOT_NULL, $3, &@$)); }
  | ALTER _DOMAIN_ name_space SET _NULL     { $$ = as_node(alter_domain(DOMAIN_DROP_NOT_NULL, $3, &@$)); }
  | ALTER _DOMAIN_ name_space ADD CHECK '(' bool_expr ')' alter_behavior
      {
        AlterDomainStmt* a = alter_domain(DOMAIN_ADD_CHECK, $3, &@$);
        a->check = domain_constraint(CONSTR_CHECK, nullptr, $7, @5);
        a->behavior = $9;
        $$ = as_node(a);
      }
  | ALTER _DOMAIN_ name_space ADD CONSTRAINT name CHECK '(' bool_expr ')' alter_behavior
      {
        AlterDomainStmt* a = alter_domain(DOMAIN_ADD_CHECK, $3, &@$);
        a->constraint_name = $6;
        a->check = domain_constraint(CONSTR_CHECK, $6, $9, @5);
        a->behavior = $11;
        $$ = as_node(a);
      }
  | ALTER _DOMAIN_ name_space DROP CONSTRAINT name alter_behavior
      {
        AlterDomainStmt* a = alter_domain(DOMAIN_DROP_CONSTRAINT, $3, &@$);
        a->constraint_name = $6;
        a->behavior = $7;
        $$ = as_node(a);
      }
  | ALTER _DOMAIN_ name_space OWNER TO UserId
      {
        AlterDomainStmt* a = alter_domain(DOMAIN_OWNER, $3, nullptr);
        a->owner = $6;
        $$ = as_node(a);
      }
  ;

DropDomainStmt:
    DROP _DOMAIN_ name_space alter_behavior
      {
        DropDomainStmt* d = located<DropDomainStmt>(T_DropDomainStmt, @$);
        d->name = $3;
        d->behavior = $4;
        $$ = as_node(d);
      }
  ;

DropTypeStmt:
    DROP TYPE name_space alter_behavior { $$ = make_drop(DROP_TYPE, $3, $4 == TK_CASCADE, @$); }
  ;

CommentStmt:
    COMMENT ON obj_type name_space IS Sconst
      {
        CommentStmt* c = located<CommentStmt>(T_CommentStmt, @$);
        c->object_kind = $3;
        c->name = $4;
        c->text = $6;
        $$ = as_node(c);
      }
  | COMMENT ON COLUMN name_space IS Sconst
      {
        CommentStmt* c = located<CommentStmt>(T_CommentStmt, @$);
        c->object_kind = COMMENT_ON_COLUMN;
        c->name = $4;
        c->text = $6;
        $$ = as_node(c);
      }
  ;

CreateDirStmt:
    CREATE _DIR Sconst opt_on_node  { $$ = make_dir_stmt(T_CreateDirStmt, $3, $4); }
  ;

ShowDirStmt:
    SHOW _DIR Sconst opt_on_node    { $$ = make_dir_stmt(T_ShowDirStmt, $3, $4); }
  ;

opt_on_node:
    %empty                    { $$ = 0; }
  | ON ALL NODE               { $$ = -1; }
  | ON NODE ICONST            { $$ = $3; }
  ;

CreatespacStmt:
    CREATE optSpaceType TABLESPACE space_name opt_on_node DATAFILE data_files
      {
        CreatespacStmt* s = make_node<CreatespacStmt>(T_CreatespacStmt);
        s->space_kind = $2;
        s->name = $4;
        s->node = $5;
        s->files = $7;
        $$ = as_node(s);
      }
  ;

optSpaceType:
    %empty                    { $$ = SPACE_ORDINARY; }
  | TEMP                      { $$ = SPACE_TEMPORARY; }
  | TEMPORARY                 { $$ = SPACE_TEMPORARY; }
  ;

AlterspacStmt:
    ALTER TABLESPACE space_name opt_on_node ADD DATAFILE data_file
      {
        AlterspacStmt* s = make_node<AlterspacStmt>(T_AlterspacStmt);
        s->name = $3;
        s->node = $4;
        s->action = '+';
        s->file = static_cast<DataFileSpec*>($7);
        $$ = as_node(s);
      }
  | ALTER TABLESPACE space_name opt_on_node ALTER DATAFILE data_file
      {
        AlterspacStmt* s = make_node<AlterspacStmt>(T_AlterspacStmt);
        s->name = $3;
        s->node = $4;
        s->action = 'a';
        s->file = static_cast<DataFileSpec*>($7);
        $$ = as_node(s);
      }
  ;

DropspacStmt:
    DROP TABLESPACE space_name { $$ = make_drop(DROP_TABLESPACE, $3, 0, YYLTYPE{}); }
  ;

space_name:
    ColId
  ;

data_files:
    data_file                 { $$ = lappend(nullptr, $1); }
  | data_files ',' data_file  { $$ = lappend($1, $3); }
  ;

data_file:
    Sconst
      {
        DataFileSpec* f = make_data_file(-1, -1, -1);
        f->path = converted($1);
        $$ = f;
      }
  | Sconst autoextend_clause
      {
        auto* f = static_cast<DataFileSpec*>($2);
        f->path = converted($1);
        $$ = f;
      }
  ;

autoextend_clause:
    _SIZE_ ICONST size_unit
      { $$ = make_data_file(-1, bytes_of($2, $3), -1); }
  | _SIZE_ ICONST size_unit AUTO EXTEND OFF
      { $$ = make_data_file(bytes_of($2, $3), bytes_of($2, $3), 0); }
  | _SIZE_ ICONST size_unit MAXSIZE UNLIMITED
      { $$ = make_data_file(-1, bytes_of($2, $3), -1); }
  | _SIZE_ ICONST size_unit MAXSIZE ICONST size_unit
      { $$ = make_data_file(bytes_of($5, $6), bytes_of($2, $3), -1); }
  | _SIZE_ ICONST size_unit NEXT ICONST size_unit MAXSIZE UNLIMITED
      { $$ = make_data_file(-1, bytes_of($2, $3), bytes_of($5, $6)); }
  | _SIZE_ ICONST size_unit NEXT ICONST size_unit MAXSIZE ICONST size_unit
      { $$ = make_data_file(bytes_of($8, $9), bytes_of($2, $3), bytes_of($5, $6)); }
  | AUTO EXTEND OFF
      { $$ = make_data_file(0, 0, 0); }
  | NEXT ICONST size_unit MAXSIZE ICONST size_unit
      { $$ = make_data_file(bytes_of($5, $6), 0, bytes_of($2, $3)); }
  | MAXSIZE ICONST size_unit
      { $$ = make_data_file(bytes_of($2, $3), 0, -1); }
  | NEXT ICONST size_unit
      { $$ = make_data_file(0, 0, bytes_of($2, $3)); }
  ;

CreatedbStmt:
    CREATE DATABASE database_name
      {
        CreatedbStmt* d = make_node<CreatedbStmt>(T_CreatedbStmt);
        d->name = $3;
        $$ = as_node(d);
      }
  | CreatedbStmt CHARACTER SET ColId
      {
        $$ = $1;
        reinterpret_cast<CreatedbStmt*>($$)->charset = $4;
      }
  | CreatedbStmt CHARACTER SET DEFAULT
      {
        $$ = $1;
        reinterpret_cast<CreatedbStmt*>($$)->charset = mc_strdup(curr_mem(), "DEFAULT");
      }
  | CreatedbStmt CHARACTER SET SCONST
      {
        $$ = $1;
        reinterpret_cast<CreatedbStmt*>($$)->charset = converted($4);
      }
  | CreatedbStmt TIME ZONE Sconst
      {
        $$ = $1;
        reinterpret_cast<CreatedbStmt*>($$)->time_zone = converted($4);
      }
  | CreatedbStmt _MAX USER ICONST        { $$ = set_db_limit($1, &CreatedbStmt::max_users, $4); }
  | CreatedbStmt _MAX CONNECT ICONST     { $$ = set_db_limit($1, &CreatedbStmt::max_connects, $4); }
  | CreatedbStmt _MAX _SIZE_ ICONST size_unit
      { $$ = set_db_limit($1, &CreatedbStmt::max_size, db_max_size($4, $5, @4)); }
  | CreatedbStmt _MAX TABLE ICONST       { $$ = set_db_limit($1, &CreatedbStmt::max_tables, $4); }
  | CreatedbStmt _MAX VIEW ICONST        { $$ = set_db_limit($1, &CreatedbStmt::max_views, $4); }
  | CreatedbStmt _MAX SEQUENCE ICONST    { $$ = set_db_limit($1, &CreatedbStmt::max_sequences, $4); }
  | CreatedbStmt _MAX TRIGGER ICONST     { $$ = set_db_limit($1, &CreatedbStmt::max_triggers, $4); }
  | CreatedbStmt _MAX PROCEDURE ICONST   { $$ = set_db_limit($1, &CreatedbStmt::max_procedures, $4); }
  | CreatedbStmt _MAX PACKAGE ICONST     { $$ = set_db_limit($1, &CreatedbStmt::max_packages, $4); }
  | CreatedbStmt _MAX TYPE ICONST        { $$ = set_db_limit($1, &CreatedbStmt::max_types, $4); }
  | CreatedbStmt _MAX JOB ICONST         { $$ = set_db_limit($1, &CreatedbStmt::max_jobs, $4); }
  | CreatedbStmt ENABLE ENCRYPT          { $$ = set_db_flag($1, &CreatedbStmt::encrypt, 1); }
  | CreatedbStmt DISABLE ENCRYPT         { $$ = set_db_flag($1, &CreatedbStmt::encrypt, 0); }
  | CreatedbStmt ENABLE POLICY           { $$ = set_db_flag($1, &CreatedbStmt::policy, 1); }
  | CreatedbStmt DISABLE POLICY          { $$ = set_db_flag($1, &CreatedbStmt::policy, 0); }
  | CreatedbStmt ENABLE AUDIT            { $$ = set_db_flag($1, &CreatedbStmt::audit, 1); }
  | CreatedbStmt DISABLE AUDIT           { $$ = set_db_flag($1, &CreatedbStmt::audit, 0); }
  ;

DropdbStmt:
    DROP DATABASE database_name { $$ = make_drop(DROP_DATABASE, $3, 0, YYLTYPE{}); }
  ;

database_name:
    ColId
  ;

/* ---- Procedure debugger, data movement and encryption ---- */

TraceStmt:
    TRACE SESSION ICONST
      {
        $$ = make_trace(TRACE_SESSION);
        reinterpret_cast<TraceStmt*>($$)->session_id = $3;
      }
  | TRACE STEP                { $$ = make_trace(TRACE_STEP); }
  | TRACE NEXT                { $$ = make_trace(TRACE_NEXT); }
  | TRACE _OUT                { $$ = make_trace(TRACE_OUT); }
  | TRACE _OUT BREAK          { $$ = make_trace(TRACE_OUT_BREAK); }
  | TRACE RUN                 { $$ = make_trace(TRACE_RUN); }
  | TRACE RUN BREAK           { $$ = make_trace(TRACE_RUN_BREAK); }
  | TRACE BREAK               { $$ = make_trace(TRACE_BREAK); }
  | TRACE CONTINUE            { $$ = make_trace(TRACE_CONTINUE); }
  | TRACE STOP                { $$ = make_trace(TRACE_STOP); }
  | TRACE RUN TO ICONST OF name_space                    { $$ = make_trace_at(TRACE_RUN_TO, $4, 0, $6, @4); }
  | TRACE RUN TO ICONST ':' ICONST OF name_space         { $$ = make_trace_at(TRACE_RUN_TO, $4, $6, $8, @4); }
  | TRACE ADD BREAK ICONST OF name_space                 { $$ = make_trace_at(TRACE_ADD_BREAK, $4, 0, $6, @4); }
  | TRACE ADD BREAK ICONST ':' ICONST OF name_space      { $$ = make_trace_at(TRACE_ADD_BREAK, $4, $6, $8, @4); }
  | TRACE DROP BREAK ICONST OF name_space                { $$ = make_trace_at(TRACE_DROP_BREAK, $4, 0, $6, @4); }
  | TRACE DROP BREAK ICONST ':' ICONST OF name_space     { $$ = make_trace_at(TRACE_DROP_BREAK, $4, $6, $8, @4); }
  | TRACE SET ident TO AexprConst
      {
        $$ = make_trace(TRACE_SET);
        reinterpret_cast<TraceStmt*>($$)->variable = trace_variable($3, @3);
        reinterpret_cast<TraceStmt*>($$)->value = $5;
      }
  | TRACE GET watch_list
      {
        $$ = make_trace(TRACE_GET);
        reinterpret_cast<TraceStmt*>($$)->watches = $3;
      }
  ;

watch_list:
    b_expr                    { $$ = lappend(nullptr, $1); }
  | watch_list ',' b_expr     { $$ = lappend($1, $3); }
  ;

BackupStmt:
    BACKUP SYSTEM opt_increment opt_path opt_online parallel_opt
      {
        $$ = make_backup(BACKUP_SYSTEM, nullptr, static_cast<BackupPath*>($4), $6);
        reinterpret_cast<BackupStmt*>($$)->incremental = static_cast<int8_t>($3);
        reinterpret_cast<BackupStmt*>($$)->online = static_cast<int8_t>($5);
      }
  | BACKUP DATABASE opt_increment opt_path parallel_opt
      {
        $$ = make_backup(BACKUP_DATABASE, nullptr, static_cast<BackupPath*>($4), $5);
        reinterpret_cast<BackupStmt*>($$)->incremental = static_cast<int8_t>($3);
      }
  | BACKUP TABLE name_space opt_path { $$ = make_backup(BACKUP_TABLE, $3, static_cast<BackupPath*>($4), 0); }
  | EXPORT DATABASE opt_trans_range parallel_opt
      { $$ = make_export(EXPORT_DATABASE, nullptr, static_cast<TransRange*>($3), $4); }
  | EXPORT TABLE name_space opt_trans_range parallel_opt
      { $$ = make_export(EXPORT_TABLE, $3, static_cast<TransRange*>($4), $5); }
  ;

opt_trans_range:
    %empty                                        { $$ = make_range(0, -1); }
  | TRANSACTION BETWEEN ICONST AND ICONST         { $$ = make_range($3, $5); }
  | TRANSACTION BETWEEN ICONST AND FCONST         { $$ = make_range($3, fconst_integer($5, @5)); }
  | TRANSACTION BETWEEN FCONST AND ICONST         { $$ = make_range(fconst_integer($3, @3), $5); }
  | TRANSACTION BETWEEN FCONST AND FCONST
      { $$ = make_range(fconst_integer($3, @3), fconst_integer($5, @5)); }
  ;

opt_increment:
    %empty                    { $$ = 0; }
  | ALL                       { $$ = 0; }
  | INCREMENT                 { $$ = 1; }
  ;

opt_path:
    TO Sconst                 { $$ = make_path(0, $2); }
  | APPEND TO Sconst          { $$ = make_path(1, $3); }
  ;

ImportStmt:
    IMPORT op_append_mode TABLE name_space opt_column_list FROM STREAM opt_reindex opt_import_mode parallel_opt
      { $$ = stream_import(IMPORT_TABLE, $2, $4, nullptr, nullptr, $8, $9, $10); }
  | IMPORT op_append_mode TABLE name_space opt_column_list FROM STREAM RECORDS DELIMITED BY terminated_chars
    FIELDS TERMINATED BY terminated_chars opt_reindex opt_import_mode parallel_opt
      { $$ = stream_import(IMPORT_TABLE, $2, $4, $11, $15, $16, $17, $18); }
  | IMPORT op_append_mode TABLE name_space opt_column_list FROM SelectStmt opt_reindex opt_import_mode parallel_opt
      {
        $$ = stream_import(IMPORT_TABLE, $2, $4, nullptr, nullptr, $8, $9, $10);
        reinterpret_cast<ImportStmt*>($$)->columns = $5;
        reinterpret_cast<ImportStmt*>($$)->query = $7;
      }
  | LOAD op_append_mode TABLE name_space FROM STREAM opt_reindex opt_import_mode parallel_opt2
      { $$ = stream_import(LOAD_TABLE, $2, $4, nullptr, nullptr, $7, $8, $9); }
  | LOAD op_append_mode TABLE name_space FROM STREAM RECORDS DELIMITED BY terminated_chars
    FIELDS TERMINATED BY terminated_chars opt_reindex opt_import_mode parallel_opt2
      { $$ = stream_import(LOAD_TABLE, $2, $4, $10, $14, $15, $16, $17); }
  | RESTORE DATABASE name_space FROM Sconst parallel_opt
      { $$ = make_restore(RESTORE_DATABASE, $3, nullptr, $5, $6); }
  | RESTORE TABLE name_space FROM Sconst parallel_opt
      { $$ = make_restore(RESTORE_TABLE, $3, nullptr, $5, $6); }
  | RESTORE TABLE name_space RENAME TO name_space FROM Sconst parallel_opt
      { $$ = make_restore(RESTORE_TABLE, $3, $6, $8, $9); }
  | RESTORE SYSTEM FROM Sconst opt_encryptor opt_until_time parallel_opt
      {
        ImportStmt* i = reinterpret_cast<ImportStmt*>($6);
        i->kind = RESTORE_SYSTEM;
        i->source = converted($4);
        i->encryptor = $5;
        i->h.parallel = $7;
        $$ = as_node(i);
      }
  ;

op_append_mode:
    %empty                    { $$ = 1; }
  | APPEND                    { $$ = 1; }
  | REPLACE                   { $$ = 2; }
  ;

opt_reindex:
    %empty                    { $$ = 0; }
  | WITH REINDEX              { $$ = 1; }
  ;

opt_import_mode:
    %empty                    { $$ = 0; }
  | USE MODE ICONST           { $$ = $3; }
  | USE MODE AUTO             { $$ = 0; }
  ;

opt_encryptor:
    %empty                    { $$ = nullptr; }
  | ENCRYPTOR IS Sconst
      {
        note_secret(@3);
        $$ = converted($3);
      }
  ;

opt_until_time:
    %empty                    { $$ = as_node(make_node<ImportStmt>(T_ImportStmt)); }
  | UNTIL CURRENT TIME
      {
        ImportStmt* i = make_node<ImportStmt>(T_ImportStmt);
        i->until_time = const_cast<char*>("NOW");
        $$ = as_node(i);
      }
  | UNTIL TIME Sconst
      {
        ImportStmt* i = make_node<ImportStmt>(T_ImportStmt);
        i->until_time = converted($3);
        $$ = as_node(i);
      }
  | UNTIL TRANSACTION ICONST
      {
        ImportStmt* i = make_node<ImportStmt>(T_ImportStmt);
        i->until_trans = $3;
        $$ = as_node(i);
      }
  | UNTIL TRANSACTION FCONST
      {
        ImportStmt* i = make_node<ImportStmt>(T_ImportStmt);
        i->until_trans = fconst_integer($3, @3);
        $$ = as_node(i);
      }
  ;

LoadStmt:
    LOAD Sconst
      {
        LoadStmt* l = make_node<LoadStmt>(T_LoadStmt);
        l->file = converted($2);
        $$ = as_node(l);
      }
  ;

CreateEncryptStmt:
    CREATE ENCRYPTOR user_passwd_clause
      {
        CreateEncryptStmt* e = make_node<CreateEncryptStmt>(T_CreateEncryptStmt);
        e->password = $3;
        $$ = as_node(e);
      }
  ;

DropEncryptStmt:
    DROP ENCRYPTOR            { $$ = as_node(make_node<DropEncryptStmt>(T_DropEncryptStmt)); }
  ;

EncryptStmt:
    ENCRYPT ALL               { $$ = make_crypt(T_EncryptStmt, lappend(nullptr, nullptr)); }
  | ENCRYPT TABLE relation_name_list { $$ = make_crypt(T_EncryptStmt, $3); }
  ;

DecryptStmt:
    DECRYPT ALL               { $$ = make_crypt(T_DecryptStmt, lappend(nullptr, nullptr)); }
  | DECRYPT TABLE relation_name_list { $$ = make_crypt(T_DecryptStmt, $3); }
  ;

StartEncryptdb:
    START DATABASE WITH PASSWORD Sconst
      {
        note_secret(@5);
        StartEncryptStmt* s = make_node<StartEncryptStmt>(T_StartEncryptStmt);
        s->password = converted($5);
        $$ = as_node(s);
      }
  ;

/* ---- Shared pieces of the definition statements ---- */

Sconst:
    SCONST
  | NEWLINE                   { $$ = const_cast<char*>("\n"); }
  ;

UserId:
    ColLabel
  ;

opt_comment:
    %empty                    { $$ = nullptr; }
  | COMMENT SCONST            { $$ = $2; }
  ;

opt_using:
    %empty                    { $$ = nullptr; }
  | USING expr_list           { $$ = $2; }
  ;

terminated_chars:
    Sconst
  | BITCONST                  { $$ = hex_bytes($1); }
  ;

IntegerOnly:
    ICONST                    { $$ = integer_value($1); }
  | '-' ICONST                { $$ = integer_value(-$2); }
  | FCONST                    { $$ = reinterpret_cast<Node*>(makeNumeric($1)); }
  | '-' FCONST                { $$ = reinterpret_cast<Node*>(makeNumeric(concat_strings("-", $2))); }
  ;

parallel_opt2:
    parallel_opt
  | PARALLEL ICONST ',' ICONST
      { $$ = static_cast<int>((static_cast<uint32_t>($2) & 0xFFFF) | (static_cast<uint32_t>($4) << 16)); }
  ;

opt_column_list:
    %empty                    { $$ = nullptr; }
  | '(' name_list ')'         { $$ = $2; }
  ;

alter_behavior:
    %empty                    { $$ = TK_RESTRICT; }
  | CASCADE                   { $$ = TK_CASCADE; }
  | RESTRICT                  { $$ = TK_RESTRICT; }
  ;

opt_column:
    %empty                    { $$ = 0; }
  | COLUMN                    { $$ = TK_COLUMN; }
  ;

opt_force:
    %empty                    { $$ = 0; }
  | FORCE                     { $$ = 1; }
  ;

enable_disable:
    %empty                    { $$ = 1; }
  | ENABLE                    { $$ = 1; }
  | DISABLE                   { $$ = 0; }
  ;

func_name:
    name_space
  | BETWEEN                   { $$ = const_cast<char*>("BETWEEN"); }
  | ILIKE                     { $$ = const_cast<char*>("ILIKE"); }
  | _IN                       { $$ = const_cast<char*>("IN"); }
  | IS                        { $$ = const_cast<char*>("IS"); }
  | ISNULL                    { $$ = const_cast<char*>("ISNULL"); }
  | LIKE                      { $$ = const_cast<char*>("LIKE"); }
  | NOTNULL                   { $$ = const_cast<char*>("NOTNULL"); }
  ;

index_name:
    TokenId
  ;

/* ---- CREATE TABLE ---- */

CreateTabStmt:
    CREATE OptTemp TABLE name_space '(' table_elements ')' on_commit_del ena_trans_opt opt_phyical_props
    opt_partitioning_clause opt_subpartitioning_clause opt_constraint_props opt_store_props opt_comment
      {
        CreateTabStmt* c = make_node<CreateTabStmt>(T_CreateTabStmt);
        c->h.parallel = 1;
        c->temp_kind = $2;
        c->name = $4;
        c->elements = $6;
        c->on_commit_delete = static_cast<int8_t>($8);
        c->physical_props = $10;
        c->partitioning = $11;
        c->subpartitioning = $12;
        c->constraint_props = $13;
        c->store_props = $14;
        c->comment = $15;
        $$ = as_node(c);
      }
  ;

CreateAsStmt:
    CREATE OptTemp TABLE name_space OptCreateAs AS SelectStmt
      { $$ = create_as($2, $4, $5, $7, @$); }
  ;

OptCreateAs:
    %empty                    { $$ = nullptr; }
  | '(' CreateAsList ')'      { $$ = $2; }
  ;

CreateAsList:
    CreateAsElement           { $$ = lappend(nullptr, $1); }
  | CreateAsList ',' CreateAsElement { $$ = lappend($1, $3); }
  ;

CreateAsElement:
    ColId
      {
        ColumnDef* c = make_node<ColumnDef>(T_ColumnDef);
        c->name = $1;
        $$ = as_node(c);
      }
  ;

OptTemp:
    %empty                    { $$ = 0; }
  | TEMPORARY                 { $$ = 1; }
  | TEMP                      { $$ = 1; }
  | LOCAL TEMPORARY           { $$ = 1; }
  | LOCAL TEMP                { $$ = 1; }
  | GLOBAL TEMPORARY          { $$ = 2; }
  | GLOBAL TEMP               { $$ = 2; }
  ;

on_commit_del:
    %empty                    { $$ = 0; }
  | ON COMMIT _DELETE ROWS    { $$ = 1; }
  | ON COMMIT PRESERVE ROWS   { $$ = 0; }
  ;

ena_trans_opt:
    %empty                    { $$ = 1; }
  | ENABLE TRANSACTION        { $$ = 2; }
  ;

table_elements:
    table_element             { $$ = $1 ? lappend(nullptr, $1) : nullptr; }
  | table_elements ',' table_element { $$ = $3 ? lappend($1, $3) : $1; }
  ;

table_element:
    columnDef
  | TableConstraint
  ;

columnDef:
    ColId columnDef_rest      { $$ = $2; reinterpret_cast<ColumnDef*>($$)->name = $1; with_loc($$, @$); }
  ;

/* A column added by ALTER TABLE is not named ALTER: that word starts the
   statement's next section. */
add_column_def:
    ColId_na columnDef_rest   { $$ = $2; reinterpret_cast<ColumnDef*>($$)->name = $1; with_loc($$, @$); }
  ;

columnDef_rest:
    TypeName opt_serial ColQualList opt_collate opt_comment
      {
        if ($4) {
          set_error_loc(@4);
          add_parse_error(err::NO_SUP_COLLATE, $4);
        }
        $$ = make_column(nullptr, $1, $2, $3, $5, @$);
      }
  ;

opt_collate:
    %empty                    { $$ = nullptr; }
  | COLLATE name_space        { $$ = $2; }
  ;

opt_serial:
    %empty                    { $$ = nullptr; }
  | IDENTITY
      {
        IdentitySpec* s = located<IdentitySpec>(T_IdentitySpec, @$);
        s->start = integer_value(1);
        s->increment = integer_value(1);
        $$ = as_node(s);
      }
  | IDENTITY '(' IntegerOnly ',' IntegerOnly ')'
      {
        IdentitySpec* s = located<IdentitySpec>(T_IdentitySpec, @$);
        s->start = $3;
        s->increment = $5;
        $$ = as_node(s);
      }
  ;

ColQualList:
    %empty                    { $$ = nullptr; }
  | ColQualList ColConstraint { $$ = lappend($1, $2); }
  ;

ColConstraint:
    CONSTRAINT name ColConstraintElem { $$ = name_constraint($3, $2); }
  | ColConstraintElem
  | ConstraintAttr
  ;

ColConstraintElem:
    NOT _NULL enable_disable  { $$ = make_constraint(CONSTR_NOTNULL, $3, &@$); }
  | _NULL enable_disable      { $$ = make_constraint(CONSTR_NULL, $2, &@$); }
  | UNIQUE enable_disable     { $$ = make_constraint(CONSTR_UNIQUE, $2, &@$); }
  | PRIMARY KEY enable_disable { $$ = make_constraint(CONSTR_PRIMARY, $3, &@$); }
  | CHECK '(' bool_expr ')' enable_disable
      {
        $$ = make_constraint(CONSTR_CHECK, $5, &@$);
        reinterpret_cast<ConstraintDef*>($$)->raw_expr = $3;
      }
  | DEFAULT b_expr enable_disable
      {
        $$ = make_constraint(CONSTR_DEFAULT, $3, &@$);
        reinterpret_cast<ConstraintDef*>($$)->raw_expr = default_expr($2);
      }
  | REFERENCES name_space opt_column_list key_match key_actions enable_disable
      { $$ = make_fk(nullptr, nullptr, $2, $3, $4, $5, $6, &@$); }
  | FOREIGN KEY opt_fk_name REFERENCES name_space opt_column_list key_match key_actions enable_disable
      { $$ = make_fk($3, nullptr, $5, $6, $7, $8, $9, &@$); }
  ;

ConstraintAttr:
    DEFERRABLE                { $$ = make_constraint(CONSTR_DEFERRABLE, 0, nullptr); }
  | NOT DEFERRABLE            { $$ = make_constraint(CONSTR_NOT_DEFERRABLE, 0, nullptr); }
  | INITIALLY DEFERRED        { $$ = make_constraint(CONSTR_INIT_DEFERRED, 0, nullptr); }
  | INITIALLY IMMEDIATE       { $$ = make_constraint(CONSTR_INIT_IMMEDIATE, 0, nullptr); }
  ;

TableConstraint:
    CONSTRAINT name ConstraintElem { $$ = name_constraint($3, $2); }
  | ConstraintElem
  ;

ConstraintElem:
    CHECK '(' bool_expr ')' enable_disable
      {
        $$ = make_constraint(CONSTR_CHECK, $5, nullptr);
        reinterpret_cast<ConstraintDef*>($$)->raw_expr = $3;
      }
  | UNIQUE '(' name_list ')' enable_disable
      {
        $$ = make_constraint(CONSTR_UNIQUE, $5, nullptr);
        reinterpret_cast<ConstraintDef*>($$)->keys = $3;
      }
  | PRIMARY KEY '(' name_list ')' enable_disable
      {
        $$ = make_constraint(CONSTR_PRIMARY, $6, nullptr);
        reinterpret_cast<ConstraintDef*>($$)->keys = $4;
      }
  | FOREIGN KEY opt_fk_name '(' name_list ')' REFERENCES name_space opt_column_list key_match key_actions
    ConstraintAttributeSpec enable_disable
      {
        $$ = make_fk($3, $5, $8, $9, $10, $11, $13, nullptr);
        auto* f = reinterpret_cast<FkConstraint*>($$);
        f->deferrable = static_cast<int8_t>($12 & 1);
        f->initially_deferred = static_cast<int8_t>(($12 >> 1) & 1);
      }
  ;

opt_fk_name:
    %empty                    { $$ = nullptr; }
  | ColId
  ;

key_match:
    %empty                    { $$ = const_cast<char*>("UNSPECIFIED"); }
  | MATCH FULL                { $$ = const_cast<char*>("FULL"); }
  | MATCH PARTIAL             { $$ = const_cast<char*>("PARTIAL"); }
  ;

key_actions:
    %empty                    { $$ = 0; }
  | key_delete
  | key_update
  | key_delete key_update     { $$ = $1 | $2; }
  | key_update key_delete     { $$ = $1 | $2; }
  ;

key_delete:
    ON _DELETE key_reference  { $$ = $3; }
  ;

key_update:
    ON UPDATE key_reference   { $$ = $3 << 4; }
  ;

key_reference:
    NO ACTION                 { $$ = FK_NO_ACTION; }
  | RESTRICT                  { $$ = FK_RESTRICT; }
  | CASCADE                   { $$ = FK_CASCADE; }
  | SET _NULL                 { $$ = FK_SET_NULL; }
  | SET DEFAULT               { $$ = FK_SET_DEFAULT; }
  ;

/* Bit 0: DEFERRABLE; bit 1: INITIALLY DEFERRED (which implies bit 0). */
ConstraintAttributeSpec:
    %empty                    { $$ = 0; }
  | ConstraintDeferrabilitySpec { $$ = $1; }
  | ConstraintTimeSpec        { $$ = $1 == 2 ? 3 : 0; }
  | ConstraintDeferrabilitySpec ConstraintTimeSpec { $$ = defer_spec($1, $1 == 0, $2, @$); }
  | ConstraintTimeSpec ConstraintDeferrabilitySpec { $$ = defer_spec($2, $2 == 0, $1, @$); }
  ;

ConstraintDeferrabilitySpec:
    NOT DEFERRABLE            { $$ = 0; }
  | DEFERRABLE                { $$ = 1; }
  ;

ConstraintTimeSpec:
    INITIALLY IMMEDIATE       { $$ = 0; }
  | INITIALLY DEFERRED        { $$ = 2; }
  ;

opt_constraint_props:
    %empty                    { $$ = nullptr; }
  | constraint_props
  ;

constraint_props:
    constraint_prop           { $$ = lappend(nullptr, $1); }
  | constraint_props constraint_prop { $$ = lappend($1, $2); }
  ;

constraint_prop:
    which_constraint enable_disable opt_validate exceptions_opt cascade_opt
      {
        auto* p = static_cast<ConstraintProp*>($1);
        p->enabled = static_cast<int8_t>($2);
        p->validate = static_cast<int8_t>($3);
        p->exceptions = $4;
        p->cascade = static_cast<int8_t>($5);
        $$ = as_node(p);
      }
  ;

which_constraint:
    UNIQUE '(' name_list ')'  { $$ = make_constraint_target(CONSTR_UNIQUE, nullptr, $3); }
  | PRIMARY KEY               { $$ = make_constraint_target(CONSTR_PRIMARY, nullptr, nullptr); }
  | CONSTRAINT ColId          { $$ = make_constraint_target(0, $2, nullptr); }
  ;

opt_validate:
    %empty                    { $$ = 1; }
  | VALIDATE                  { $$ = 1; }
  | NOVALIDATE                { $$ = 0; }
  ;

exceptions_opt:
    %empty                    { $$ = nullptr; }
  | EXCEPTIONS INTO name_space { $$ = $3; }
  ;

cascade_opt:
    %empty                    { $$ = 0; }
  | CASCADE                   { $$ = 1; }
  ;

opt_phyical_props:
    %empty                    { $$ = as_node(make_physical()); }
  | ORGANIZATION HEAP         { $$ = as_node(make_physical()); }
  | ORGANIZATION INDEX
      {
        PhysicalProps* p = make_physical();
        p->index_organized = 1;
        $$ = as_node(p);
      }
  | ORGANIZATION INDEX '(' name_list ')'
      {
        PhysicalProps* p = make_physical();
        p->index_organized = 1;
        p->iot_keys = $4;
        $$ = as_node(p);
      }
  | ORGANIZATION EXTERNAL '(' opt_file_type opt_default_dir LOCATION Sconst ')'
      {
        PhysicalProps* p = make_physical();
        p->external = 1;
        p->file_type = $4;
        p->default_dir = $5;
        p->location = converted($7);
        $$ = as_node(p);
      }
  | ORGANIZATION EXTERNAL '(' opt_file_type opt_default_dir ACCESS PARAMETERS '(' RECORDS DELIMITED BY
    terminated_chars FIELDS TERMINATED BY terminated_chars opt_badfile opt_discordfile opt_logfile
    opt_missing_field_value ')' LOCATION Sconst ')'
      {
        PhysicalProps* p = make_physical();
        p->external = 1;
        p->file_type = $4;
        p->default_dir = $5;
        p->record_delimiter = $12;
        p->field_terminator = $16;
        p->bad_file = $17;
        p->discard_file = $18;
        p->log_file = $19;
        p->missing_value = $20;
        p->location = $23;
        $$ = as_node(p);
      }
  ;

opt_file_type:
    %empty                    { $$ = nullptr; }
  | TYPE ColId                { $$ = $2; }
  ;

opt_default_dir:
    %empty                    { $$ = nullptr; }
  | DEFAULT _DIR ColId        { $$ = $3; }
  | DEFAULT _DIR Sconst       { $$ = converted($3); }
  ;

opt_badfile:
    %empty                    { $$ = nullptr; }
  | BADFILE Sconst            { $$ = converted($2); }
  ;

opt_discordfile:
    %empty                    { $$ = nullptr; }
  | DISCORDFILE Sconst        { $$ = converted($2); }
  ;

opt_logfile:
    %empty                    { $$ = nullptr; }
  | LOGFILE Sconst            { $$ = converted($2); }
  ;

opt_missing_field_value:
    %empty                    { $$ = nullptr; }
  | MISSING FIELD VALUES ARE c_expr { $$ = $5; }
  ;

opt_store_props:
    %empty                    { $$ = nullptr; }
  | store_props
  ;

store_props:
    store_prop
  | store_props store_prop    { $$ = merge_store($1, $2); }
  ;

store_prop:
    PCTFREE ICONST
      {
        if ($2 < 0 || $2 > 90) queue_at(@$, err::PCT_FREE);
        $$ = make_store(0, 0, $2, 0);
      }
  | PCTUSED ICONST
      {
        if ($2 < 10 || $2 > 100) queue_at(@$, err::PCT_USED);
        $$ = make_store(0, 0, 100 - $2, 0);
      }
  | HOTSPOT ICONST            { $$ = make_store($2, 0, 0, 0); }
  | CACHE                     { $$ = make_store(0, 0, 0, STORE_CACHE); }
  | NOCACHE                   { $$ = make_store(0, 0, 0, STORE_NOCACHE); }
  | CACHE READS               { $$ = make_store(0, 0, 0, STORE_CACHE_READS); }
  | LOGGING                   { $$ = make_store(0, 0, 0, STORE_LOGGING); }
  | NOLOGGING                 { $$ = make_store(0, 0, 0, STORE_NOLOGGING); }
  | COPY NUMBER ICONST        { $$ = make_store(0, $3, 0, 0); }
  | COMPRESS                  { $$ = nullptr; }
  | NOCOMPRESS                { $$ = nullptr; }
  | INITRANS ICONST           { $$ = nullptr; }
  | MAXTRANS ICONST           { $$ = nullptr; }
  | COMPUTE STATISTICS        { $$ = nullptr; }
  | PCTVERSION ICONST         { $$ = nullptr; }
  ;

opt_partitioning_clause:
    %empty                    { $$ = nullptr; }
  | PARTITION BY RANGE '(' name_list ')' opt_parti_interval PARTITIONS '(' range_parti_items ')'
      { $$ = make_parti(PARTI_RANGE, $5, $10, nullptr, 0, $7); }
  | PARTITION BY LIST '(' name_list ')' PARTITIONS '(' list_parti_items ')'
      { $$ = make_parti(PARTI_LIST, $5, $9, nullptr, 0, 0); }
  | PARTITION BY HASH '(' name_list ')' PARTITIONS ICONST
      { $$ = make_parti(PARTI_HASH, $5, nullptr, nullptr, $8, 0); }
  | PARTITION BY HASH '(' name_list ')' PARTITIONS '(' name_list ')'
      { $$ = make_parti(PARTI_HASH, $5, nullptr, $9, 0, 0); }
  ;

opt_parti_interval:
    %empty                    { $$ = 0; }
  | INTERVAL ICONST _YEAR     { $$ = parti_interval($2, 1, @$); }
  | INTERVAL ICONST _MONTH    { $$ = parti_interval($2, 2, @$); }
  | INTERVAL ICONST _DAY      { $$ = parti_interval($2, 3, @$); }
  | INTERVAL ICONST _HOUR     { $$ = parti_interval($2, 4, @$); }
  ;

opt_subpartitioning_clause:
    %empty                    { $$ = nullptr; }
  | SUBPARTITION BY HASH '(' name_list ')' SUBPARTITIONS ICONST
      { $$ = make_parti(PARTI_HASH, $5, nullptr, nullptr, $8, 0); }
  | SUBPARTITION BY HASH '(' name_list ')' SUBPARTITIONS '(' name_list ')'
      { $$ = make_parti(PARTI_HASH, $5, nullptr, $9, 0, 0); }
  | SUBPARTITION BY LIST '(' name_list ')' SUBPARTITIONS '(' list_parti_items ')'
      { $$ = make_parti(PARTI_LIST, $5, $9, nullptr, 0, 0); }
  | SUBPARTITION BY RANGE '(' name_list ')' SUBPARTITIONS '(' range_parti_items ')'
      { $$ = make_parti(PARTI_RANGE, $5, $9, nullptr, 0, 0); }
  ;

range_parti_items:
    range_parti_item          { $$ = lappend(nullptr, $1); }
  | range_parti_items ',' range_parti_item { $$ = lappend($1, $3); }
  ;

range_parti_item:
    '(' parti_values ')'      { $$ = make_parti_item(nullptr, $2); }
  | '(' MAXVALUES ')'         { $$ = make_parti_item(nullptr, nullptr); }
  | ColId VALUES LESS THAN '(' parti_values ')' { $$ = make_parti_item($1, $6); }
  | ColId VALUES LESS THAN '(' MAXVALUES ')'    { $$ = make_parti_item($1, nullptr); }
  ;

list_parti_items:
    list_parti_item           { $$ = lappend(nullptr, $1); }
  | list_parti_items ',' list_parti_item { $$ = lappend($1, $3); }
  ;

list_parti_item:
    '(' parti_values ')'      { $$ = make_parti_item(nullptr, $2); }
  | ColId VALUES '(' parti_values ')' { $$ = make_parti_item($1, $4); }
  | '(' OTHERVALUES ')'       { $$ = make_parti_item(nullptr, nullptr); }
  | ColId VALUES '(' OTHERVALUES ')' { $$ = make_parti_item($1, nullptr); }
  ;

parti_values:
    c_expr                    { $$ = lappend(nullptr, $1); }
  | parti_values ',' c_expr   { $$ = lappend($1, $3); }
  ;

/* ---- ALTER, DROP, TRUNCATE and RENAME TABLE ---- */

/* The column sections follow one another, optionally separated by ','. */
/* Column sections: ADD, ALTER and DROP, each at most once and in this
   order, separated by ',' or nothing. The sections are read right-recursively
   into one AlterTableStmt, so that a ',' is shifted before the word after it
   decides between the next list item and the next section. */
AlterTableStmt:
    ALTER TABLE name_space col_sections alter_behavior opt_force opt_wait
      {
        auto* a = reinterpret_cast<AlterTableStmt*>($4);
        a->table = $3;
        a->cascade = $5 == TK_CASCADE;
        if ($6 && !a->alter_columns) queue_at(@6, err::PARSE);
        a->force = static_cast<int8_t>($6);
        a->wait = $7;
        $$ = $4;
      }
  | ALTER TABLE name_space MODIFY CONSTRAINT ColId enable_disable opt_validate exceptions_opt cascade_opt
    keep_drop_opt opt_wait
      { $$ = as_node(make_alter(ALTER_MODIFY_CONSTRAINT, $3, $12)); }
  | ALTER TABLE name_space ENABLE CONSTRAINT name_list opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_ENABLE_CONSTRAINT, $3, $7);
        a->constraint_names = $6;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space DISABLE CONSTRAINT name_list opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_DISABLE_CONSTRAINT, $3, $7);
        a->constraint_names = $6;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space ENABLE operation_commalist opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_ENABLE_OPS, $3, $6);
        a->operations = $5;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space DISABLE operation_commalist opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_DISABLE_OPS, $3, $6);
        a->operations = $5;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space DROP CONSTRAINT name_list keep_drop_opt alter_behavior opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_DROP_CONSTRAINT, $3, $9);
        a->constraint_names = $6;
        a->keep_index = static_cast<int8_t>($7);
        a->cascade = $8 == TK_CASCADE;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space OWNER TO UserId opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_OWNER, $3, $7);
        a->owner = $6;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space SET ONLINE opt_wait  { $$ = as_node(make_alter(ALTER_SET_ONLINE, $3, $6)); }
  | ALTER TABLE name_space SET OFFLINE opt_wait { $$ = as_node(make_alter(ALTER_SET_OFFLINE, $3, $6)); }
  | ALTER TABLE name_space SET PARTITION ColId ONLINE opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_PARTITION_ONLINE, $3, $8);
        a->partition = $6;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space SET PARTITION ColId OFFLINE opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_PARTITION_OFFLINE, $3, $8);
        a->partition = $6;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space DROP PARTITION ColId opt_rebuild_idx opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_DROP_PARTITION, $3, $8);
        a->partition = $6;
        a->rebuild_global_index = static_cast<int8_t>($7);
        $$ = as_node(a);
      }
  | ALTER TABLE name_space TRUNCATE PARTITION ColId opt_rebuild_idx opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_TRUNCATE_PARTITION, $3, $8);
        a->partition = $6;
        a->rebuild_global_index = static_cast<int8_t>($7);
        $$ = as_node(a);
      }
  | ALTER TABLE name_space ADD PARTITION ColId VALUES '(' parti_values ')' opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_ADD_PARTITION, $3, $11);
        a->partition = $6;
        a->parti_kind = 2;
        a->parti_values = $9;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space ADD PARTITION ColId VALUES LESS THAN '(' parti_values ')' opt_wait
      {
        AlterTableStmt* a = make_alter(ALTER_ADD_PARTITION, $3, $13);
        a->partition = $6;
        a->parti_kind = 1;
        a->parti_values = $11;
        $$ = as_node(a);
      }
  | ALTER TABLE name_space REBUILD HEAP opt_wait { $$ = as_node(make_alter(ALTER_REBUILD_HEAP, $3, $6)); }
  | ALTER TABLE name_space SET SLOW MODIFY ON opt_wait
      { $$ = as_node(make_alter(ALTER_SLOW_MODIFY_ON, $3, $8)); }
  | ALTER TABLE name_space SET SLOW MODIFY OFF opt_wait
      { $$ = as_node(make_alter(ALTER_SLOW_MODIFY_OFF, $3, $8)); }
  ;

col_sections:
    add_section
  | alter_section
  | drop_section
  ;

add_section:
    ADD opt_column add_tail   { $$ = $3; }
  | ADD opt_column '(' table_elements ')' after_add
      {
        $$ = $6;
        reinterpret_cast<AlterTableStmt*>($$)->add_columns = $4;
      }
  ;

add_tail:
    add_element after_add     { $$ = add_section_item($2, $1, true); }
  | add_element ',' add_tail  { $$ = add_section_item($3, $1, true); }
  ;

after_add:
    %empty                    { $$ = as_node(make_alter(ALTER_COLUMNS, nullptr, 0)); }
  | opt_comma alter_section   { $$ = $2; }
  | opt_comma drop_section    { $$ = $2; }
  ;

alter_section:
    ALTER opt_column alter_tail { $$ = $3; }
  | ALTER opt_column '(' alt_columns ')' after_alter
      {
        $$ = $6;
        reinterpret_cast<AlterTableStmt*>($$)->alter_columns = $4;
      }
  ;

alter_tail:
    alt_column after_alter    { $$ = add_section_item($2, $1, false); }
  | alt_column ',' alter_tail { $$ = add_section_item($3, $1, false); }
  ;

after_alter:
    %empty                    { $$ = as_node(make_alter(ALTER_COLUMNS, nullptr, 0)); }
  | opt_comma drop_section    { $$ = $2; }
  ;

opt_comma:
    %empty
  | ','
  ;

drop_section:
    DROP COLUMN name_list
      {
        AlterTableStmt* a = make_alter(ALTER_COLUMNS, nullptr, 0);
        a->drop_columns = $3;
        $$ = as_node(a);
      }
  ;

add_element:
    add_column_def
  | TableConstraint
  ;

alt_columns:
    alt_column                { $$ = lappend(nullptr, $1); }
  | alt_columns ',' alt_column { $$ = lappend($1, $3); }
  ;

alt_column:
    alter_column_item
  | columnDef
  ;

alter_column_item:
    ColId SET DEFAULT b_expr  { $$ = make_alter_column(ALTCOL_SET_DEFAULT, $1, default_expr($4)); }
  | ColId DROP DEFAULT        { $$ = make_alter_column(ALTCOL_DROP_DEFAULT, $1, nullptr); }
  | ColId SET NOT _NULL       { $$ = make_alter_column(ALTCOL_SET_NOTNULL, $1, nullptr); }
  | ColId SET NOTNULL         { $$ = make_alter_column(ALTCOL_SET_NOTNULL, $1, nullptr); }
  | ColId DROP NOT _NULL      { $$ = make_alter_column(ALTCOL_DROP_NOTNULL, $1, nullptr); }
  | ColId DROP NOTNULL        { $$ = make_alter_column(ALTCOL_DROP_NOTNULL, $1, nullptr); }
  | ColId SET _NULL           { $$ = make_alter_column(ALTCOL_DROP_NOTNULL, $1, nullptr); }
  ;

keep_drop_opt:
    %empty                    { $$ = 0; }
  | KEEP INDEX                { $$ = 1; }
  | DROP INDEX                { $$ = 0; }
  ;

opt_rebuild_idx:
    %empty                    { $$ = 0; }
  | REBUILD GLOBAL INDEX      { $$ = 1; }
  ;

DropTabStmt:
    DROP TABLE name_space alter_behavior { $$ = make_drop(DROP_TABLE, $3, $4 == TK_CASCADE, @$); }
  ;

TruncateStmt:
    TRUNCATE opt_table name_space opt_wait
      {
        TruncateStmt* t = make_node<TruncateStmt>(T_TruncateStmt);
        t->table = $3;
        t->wait = $4;
        $$ = as_node(t);
      }
  ;

RenameStmt:
    ALTER TABLE name_space RENAME opt_column opt_name TO name alter_behavior
      {
        RenameStmt* r = make_node<RenameStmt>(T_RenameStmt);
        r->table = $3;
        r->old_name = $6;
        r->new_name = $8;
        r->cascade = $9 == TK_CASCADE;
        $$ = as_node(r);
      }
  ;

opt_name:
    %empty                    { $$ = nullptr; }
  | name
  ;

OpenCursorStmt:
    OPEN ColId                { $$ = make_open($2, nullptr, nullptr, nullptr, @$); }
  | OPEN ColId '(' expr_list ')' { $$ = make_open($2, nullptr, nullptr, $4, @$); }
  | OPEN ColId FOR b_expr opt_using { $$ = make_open($2, $4, nullptr, $5, @$); }
  | OPEN ColId FOR select_no_parens opt_using { $$ = make_open($2, nullptr, $4, $5, @$); }
  ;

CloseCursorStmt:
    CLOSE
      { $$ = as_node(make_node<CloseCursorStmt>(T_CloseCursorStmt)); }
  | CLOSE ColId
      {
        CloseCursorStmt* c = make_node<CloseCursorStmt>(T_CloseCursorStmt);
        c->cursor = $2;
        $$ = as_node(c);
      }
  ;

ConstraintsSetStmt:
    SET CONSTRAINTS constraints_set_list constraints_set_mode
      {
        ConstraintsSetStmt* c = make_node<ConstraintsSetStmt>(T_ConstraintsSetStmt);
        c->names = $3;
        c->deferred = static_cast<int8_t>($4);
        $$ = as_node(c);
      }
  ;

constraints_set_list:
    ALL                       { $$ = nullptr; }
  | constraints_set_namelist
  ;

constraints_set_namelist:
    IDENT                     { $$ = lappend(nullptr, $1); }
  | constraints_set_namelist ',' IDENT { $$ = lappend($1, $3); }
  ;

constraints_set_mode:
    DEFERRED                  { $$ = 1; }
  | IMMEDIATE                 { $$ = 0; }
  ;

RecompileStmt:
    ALTER TABLE name_space RECOMPILE     { $$ = make_recompile(5, $3); }
  | ALTER VIEW name_space RECOMPILE      { $$ = make_recompile(9, $3); }
  | ALTER PROCEDURE name_space RECOMPILE { $$ = make_recompile(7, $3); }
  | ALTER PACKAGE name_space RECOMPILE   { $$ = make_recompile(18, $3); }
  | ALTER TYPE name_space RECOMPILE      { $$ = make_recompile(19, $3); }
  | ALTER TRIGGER name_space RECOMPILE   { $$ = make_recompile(11, $3); }
  ;

EnableStmt:
    ALTER TRIGGER name_space enable_disable
      {
        EnableStmt* e = make_node<EnableStmt>(T_EnableStmt);
        e->object_kind = 11;
        e->name = $3;
        e->enabled = static_cast<int8_t>($4);
        $$ = as_node(e);
      }
  ;

ClusterStmt:
    ALTER TABLE name_space CLUSTER BY name_list
      {
        ClusterStmt* c = located<ClusterStmt>(T_ClusterStmt, @$);
        c->table = $3;
        c->columns = $6;
        $$ = as_node(c);
      }
  ;

CheckTabStmt:
    CHECK TABLE name_list
      {
        CheckTabStmt* c = make_node<CheckTabStmt>(T_CheckTabStmt);
        c->tables = $3;
        $$ = as_node(c);
      }
  ;

/* ---- Indexes, vocabularies and text patterns ---- */

IndexStmt:
    CREATE opt_unique INDEX index_name ON name_space '(' index_params ')' index_type_opt ftidx_opt
    opt_idx_parti opt_online parallel_opt2 opt_wait
      {
        IndexStmt* i = make_node<IndexStmt>(T_IndexStmt);
        i->unique = static_cast<int8_t>($2);
        i->index = $4;
        i->table = $6;
        i->params = $8;
        i->index_type = $10;
        if (auto* ft = static_cast<FtIdxOptions*>($11)) {
          i->vocable_table = ft->vocable_table;
          i->filter = ft->filter;
          i->lexer = ft->lexer;
          i->word_every = ft->word_every;
        }
        auto* parti = static_cast<IndexPartiSpec*>($12);
        i->parti_kind = parti->kind;
        i->partitioning = parti->partitioning;
        i->subpartitioning = parti->subpartitioning;
        i->online = static_cast<int8_t>($13);
        i->h.parallel = $14 & 0xFFFF;
        i->parallel2 = static_cast<uint32_t>($14) >> 16;
        i->wait = $15;
        $$ = as_node(i);
      }
  ;

opt_unique:
    %empty                    { $$ = 0; }
  | UNIQUE                    { $$ = 1; }
  ;

index_type_opt:
    %empty                    { $$ = const_cast<char*>("DEFAULT"); }
  | INDEXTYPE IS ColId        { $$ = $3; }
  ;

ftidx_opt:
    %empty                    { $$ = nullptr; }
  | full_index_opts
  ;

full_index_opts:
    full_index_opt_item
  | full_index_opts full_index_opt_item
      { $$ = merge_ft_options(static_cast<FtIdxOptions*>($1), static_cast<FtIdxOptions*>($2)); }
  ;

full_index_opt_item:
    USING VOCABLE TABLE Sconst
      {
        FtIdxOptions* f = make_ft_option();
        f->vocable_table = converted($4);
        $$ = f;
      }
  | FOR EVERY ICONST VOCABLE
      {
        FtIdxOptions* f = make_ft_option();
        f->word_every = $3;
        $$ = f;
      }
  | USING FILTER Sconst
      {
        FtIdxOptions* f = make_ft_option();
        f->filter = converted($3);
        $$ = f;
      }
  | USING LEXER Sconst
      {
        FtIdxOptions* f = make_ft_option();
        f->lexer = converted($3);
        $$ = f;
      }
  ;

index_params:
    index_elem                { $$ = lappend(nullptr, $1); }
  | index_params ',' index_elem { $$ = lappend($1, $3); }
  ;

index_elem:
    ColId                     { $$ = make_index_elem($1, nullptr, 0); }
  | ColId DESC                { $$ = make_index_elem($1, nullptr, 1); }
  | func_name '(' expr_list ')' { $$ = make_index_elem($1, $3, 0); }
  | func_name '(' expr_list ')' DESC { $$ = make_index_elem($1, $3, 1); }
  ;

opt_online:
    %empty                    { $$ = 0; }
  | ONLINE                    { $$ = 1; }
  | OFFLINE                   { $$ = 0; }
  ;

opt_idx_parti:
    %empty                    { $$ = make_idx_parti(-1, nullptr, nullptr); }
  | LOCAL                     { $$ = make_idx_parti(0, nullptr, nullptr); }
  | GLOBAL opt_partitioning_clause opt_subpartitioning_clause { $$ = make_idx_parti(1, $2, $3); }
  ;

AlterIndexStmt:
    ALTER INDEX name_space ADD PARTITION ColId VALUES '(' parti_values ')'
      { $$ = make_alter_index($3, $6, 2, $9); }
  | ALTER INDEX name_space ADD PARTITION ColId VALUES LESS THAN '(' parti_values ')'
      { $$ = make_alter_index($3, $6, 1, $11); }
  ;

DropIdxStmt:
    DROP INDEX name_space     { $$ = make_drop(DROP_INDEX, $3, 0, @$); }
  ;

ExtendStmt:
    EXTEND INDEX index_name opt_where_clause
      {
        ExtendStmt* e = make_node<ExtendStmt>(T_ExtendStmt);
        e->index = $3;
        e->where = $4;
        $$ = as_node(e);
      }
  ;

ReindexStmt:
    REINDEX name_space opt_force opt_fast opt_online parallel_opt2 opt_wait
      { $$ = as_node(make_reindex(1, $2, nullptr, $3, $4, $5, $6, $7)); }
  | REINDEX name_space '.' '*' opt_force opt_fast opt_online parallel_opt2 opt_wait
      { $$ = as_node(make_reindex(2, $2, nullptr, $5, $6, $7, $8, $9)); }
  | REINDEX name_space PARTITION name_space opt_force opt_fast opt_online parallel_opt2 opt_wait
      { $$ = as_node(make_reindex(1, $2, $4, $5, $6, $7, $8, $9)); }
  ;

opt_fast:
    %empty                    { $$ = 0; }
  | FAST                      { $$ = 1; }
  ;

LoadVocableStmt:
    LOAD VOCABLE TABLE SCONST
      {
        LoadVocableStmt* l = located<LoadVocableStmt>(T_LoadVocableStmt, @$);
        l->file = $4;
        $$ = as_node(l);
      }
  ;

CompileVocableStmt:
    RECOMPILE VOCABLE TABLE SCONST
      {
        CompileVocableStmt* c = located<CompileVocableStmt>(T_CompileVocableStmt, @$);
        c->file = $4;
        $$ = as_node(c);
      }
  | RECOMPILE VOCABLE TABLE SCONST AUTO LOAD
      {
        CompileVocableStmt* c = located<CompileVocableStmt>(T_CompileVocableStmt, @$);
        c->file = $4;
        c->auto_load = 1;
        $$ = as_node(c);
      }
  ;

GetLobStmt:
    GET LOB Sconst OFFSET ICONST LIMIT ICONST
      {
        GetLobStmt* g = located<GetLobStmt>(T_GetLobStmt, @$);
        g->locator = $3;
        g->offset = $5;
        g->limit = $7;
        $$ = as_node(g);
      }
  ;

AssistantStmt:
    LEXER TextPattern         { $$ = $2; }
  ;

/* A full-text search pattern. '&', ',', '|' and '^' share one level and
   group from the left; '-' (the same as '^') binds more loosely. */
TextPattern:
    TextPattern '-' TextTerm  { $$ = make_pattern('^', $1, $3); }
  | TextTerm
  ;

TextTerm:
    TextTerm '&' TextFactor   { $$ = make_pattern('&', $1, $3); }
  | TextTerm ',' TextFactor   { $$ = make_pattern('&', $1, $3); }
  | TextTerm '|' TextFactor   { $$ = make_pattern('|', $1, $3); }
  | TextTerm '^' TextFactor   { $$ = make_pattern('^', $1, $3); }
  | TextFactor
  ;

TextFactor:
    '[' TextItem ']'          { $$ = make_pattern('[', $2, nullptr); }
  | TextItem                  { $$ = make_pattern('t', $1, nullptr); }
  | '(' TextPattern ')'       { $$ = $2; }
  ;

TextItem:
    Keywords
  | IDENT
  | FCONST
  | ICONST                    { $$ = int_text($1); }
  ;

/* ---- Keywords that may stand as names ---- */

TokenId:
    TokenId_na
  | ALTER
  ;

/* Every TokenId but ALTER. */
TokenId_na:
    IDENT | _ABSOLUTE | ACCESS | ACTION | ADD | AFTER | AGGREGATE | AT
  | BACKWARD | BEFORE | BY | CHAIN | CHARACTERISTICS | COMMITTED | CONSTRAINTS
  | CREATE | CREATEDB | CREATEUSER | CYCLE | DATABASE | DEFERRED | _DELETE
  | DELIMITERS | EACH | ENCODING | ESCAPE | EXCLUSIVE | EXECUTE | FORCE
  | NOFORCE | FORWARD | GRANT | HANDLER | INCREMENT | INDEX | INHERITS
  | INSERT | INSTEAD | ISOLATION | KEY | LEVEL | LOCATION | MATCH | MAXVALUE
  | MINVALUE | MODE | NAMES | NO | NOCREATEDB | NOCREATEUSER | NOTHING
  | NOTIFY | OIDS | OPERATOR | OPTION | OWNER | PASSWORD | PRIVILEGES
  | PROCEDURAL | REINDEX | _RELATIVE | RENAME | REVOKE | ROW | RULE | SCHEMA
  | SESSION | SEQUENCE | SERIALIZABLE | SHARE | STATEMENT | TEMP | TEMPLATE
  | TEMPORARY | TRIGGER | TRUSTED | UNTIL | VALID | VALUES | VERSION | VIEW
  | ZONE | AUTHORIZATION | DATAFILE | ARCHIVELOG | NOARCHIVELOG | STANDBY
  | PROTECTED | UNPROTECTED | LOGFILE | MAXSIZE | UNLIMITED | UNIFORM | UNDO
  | BLOCKS | APPEND | LEVELS | OBJECT | IDENTIFIER | SYSTEM | GENERATED
  | OIDINDEX | ROWS | PRESERVE | ORGANIZATION | HEAP | ELEMENT | LOCATOR
  | VALUE | ARRAY | STORAGE | READS | MOVEMENT | PCTFREE | PCTUSED | RANGE
  | LESS | THAN | LIST | SUBPARTITION | HASH | SUBPARTITIONS | PARTITIONS
  | KEEP | _DIR | G | M | K | PACKAGE | REPLACE | _REPEATABLE | ONLINE
  | OFFLINE | ENCRYPTOR | ENCRYPT | DECRYPT | IDENTITY | VOCABLE | FILTER
  | FIRST | LAST | INCLUDE | REF | DBA | SSO | AUDITOR | STOP | EXTEND
  | INDEXTYPE | SPATIAL | CATEGORY | NAME | PARAMETERS | LIBRARY | _CONTXT
  | OFFSET | LENGTH | NEXT | BODY | REFERENCING | NEW | OLD | DESCRIBE
  | RESOURCE | NATIONAL | NONE | SPLIT | MERGE | REBUILD | EXTERNAL | BADFILE
  | DISCORDFILE | MISSING | ARE | RECORDS | FIELDS | FIELD | DELIMITED
  | TERMINATED | RESULT | REFRESH | _DOMAIN_ | MATERIALIZED | _ROWID | BUILD
  | PREBUILT | REDUCED | REWRITE | DEMAND | QUERY | RUN | STREAM | QUOTA | IO
  | MEMORY | _MAX | JOB | SIBLINGS | READ | ENABLE | DISABLE | LOGIN | LOGOUT
  | HOTSPOT | ROLE | SLOW | FOUND | NOFOUND | NOTFOUND | ISOPEN | ROWCOUNT
  | NULLS | PRIORITY
  ;

ColId:
    TokenId
  | ColIdOnly
  ;

ColId_na:
    TokenId_na
  | ColIdOnly
  ;

ColIdOnly:
    _DATE | TIME | TIMESTAMP | TYPE | SUBTYPE | LANGUAGE | PERIOD
  /* CREATE DATABASE LINK followed by a database option word names a link. */
  | LINK %prec PREFER_SHIFT
  | GROUPING | SETS | STEP | _YEAR | _MONTH | _DAY | _HOUR | _MINUTE
  | _SECOND | SEGMENT | PRECISION | LABEL | RECORD
  ;

/* Any keyword, as its text. */
Keywords:
    _ABORT | ABOVE | _ABSOLUTE | ACCESS | ACCOUNT | ACTION | ADD | AFTER | AGGREGATE | ALL | ALTER
  | ANALYZE | AND | ANY | AOVERLAPS | APPEND | ARCHIVELOG | ARE | ARRAY | AS | _ASC | AT | AUDIT
  | AUDITOR | AUTHID | AUTHORIZATION | AUTO | BACKUP | BACKWARD | BADFILE | BCONTAINS | BEFORE
  | _BEGIN | BETWEEN | BINARY | BINTERSECTS | BIT | BLOCK | BLOCKS | BODY | BOTH | BOUND | BOVERLAPS
  | BREAK | BUFFER_POOL | BUILD | BULK | BWITHIN | BY | CACHE | _CALL | CASCADE | CASE | CAST
  | _CATCH | CATEGORY | CHAIN | CHARACTER | CHARACTERISTICS | CHECK | CHECKPOINT | CHUNK | CLOSE
  | CLUSTER | COALESCE | COLLATE | COLLECT | COLUMN | COMMENT | COMMIT | COMMITTED | COMPLETE
  | COMPRESS | COMPUTE | CONNECT | CONSTANT | CONSTRAINT | CONSTRAINTS | CONSTRUCTOR | CONTAINS
  | CONTINUE | _CONTXT | COPY | CORRESPONDING | CREATE | CREATEDB | CREATEUSER | CROSS | CROSSES
  | CUBE | CURRENT | CURSOR | CYCLE | DATABASE | DATAFILE | _DATE | DATETIME | _DAY | DBA
  | DEALLOCATE | DEC | _DECIMAL | DECLARE | DECODE | DECRYPT | DEFAULT | DEFERRABLE | DEFERRED
  | _DELETE | DELIMITED | DELIMITERS | DEMAND | DESC | DESCRIBE | DETERMINISTIC | _DIR | DISABLE
  | DISASSEMBLE | DISCORDFILE | DISJOINT | DISTINCT | DO | _DOMAIN_ | _DOUBLE | DRIVEN | DROP | EACH
  | ELEMENT | ELSE | ELSIF | ENABLE | ENCODING | ENCRYPT | ENCRYPTOR | _END | ENDCASE | ENDFOR
  | ENDIF | ENDLOOP | EQUALS | ESCAPE | EVERY | EXCEPT | EXCEPTION | EXCEPTIONS | EXCLUSIVE
  | EXECUTE | EXISTS | EXIT | EXPIRE | EXPLAIN | EXPORT | EXTEND | EXTERNAL | EXTRACT | _FALSE
  | FAST | FETCH | FIELD | FIELDS | FILTER | FINAL | FINALLY | FIRST | _FLOAT | FOLLOWING | FOR
  | FORALL | FORCE | FOREIGN | FORWARD | FOUND | FREELIST | FREELISTS | FROM | FULL | FUNCTION | G
  | GENERATED | GET | GLOBAL | GOTO | GRANT | GREATEST | _GROUP | GROUPING | GROUPS | HANDLER | HASH
  | HAVING | HEAP | HIDE | HOTSPOT | _HOUR | IDENTIFIED | IDENTIFIER | IDENTITY | IF | ILIKE
  | IMMEDIATE | IMPORT | _IN | INCLUDE | INCREMENT | INDEX | INDEXTYPE | INDICATOR | INDICES
  | INHERITS | INIT | INITIAL | INITIALLY | INITRANS | _INNER | INOUT | INSENSITIVE | INSERT
  | INSTANTIABLE | INSTEAD | INTERSECT | INTERSECTS | INTERVAL | INTO | IO | IS | ISNULL | ISOLATION
  | ISOPEN | JOB | JOIN | K | KEEP | KEY | KEYSET | LABEL | LANGUAGE | LAST | LEADING | LEAST
  | LEAVE | LEFT | LEFTOF | LENGTH | LESS | LEVEL | LEVELS | LEXER | LIBRARY | LIKE | LIMIT | LINK
  | LIST | LISTEN | LOAD | LOB | LOCAL | LOCATION | LOCATOR | _LOCK | LOGFILE | LOGGING | LOGIN
  | LOGOUT | LOOP | LOVERLAPS | M | MATCH | MATERIALIZED | _MAX | MAXEXTENTS | MAXSIZE | MAXTRANS
  | MAXVALUE | MAXVALUES | MEMBER | MEMORY | MERGE | MINEXTENTS | MINUS | _MINUTE | MINVALUE
  | MISSING | MODE | MODIFY | _MONTH | MOVEMENT | NAME | NAMES | NATIONAL | NATURAL | NCHAR | NESTED
  | NEW | NEWLINE | NEXT | NO | NOARCHIVELOG | NOAUDIT | NOCACHE | NOCOMPRESS | NOCREATEDB
  | NOCREATEUSER | NOCYCLE | NODE | NOFORCE | NOFOUND | NOLOGGING | NONE | NOORDER | NOPARALLEL
  | NOT | NOTFOUND | NOTHING | NOTIFY | NOTNULL | NOVALIDATE | NOWAIT | _NULL | NULLIF | NULLS
  | NUMBER | _NUMERIC | NVARCHAR | NVARCHAR2 | NVL | NVL2 | OBJECT | OF | OFF | OFFLINE | OFFSET
  | OIDINDEX | OIDS | OLD | ON | ONLINE | ONLY | OPEN | OPERATOR | OPTION | OR | ORDER
  | ORGANIZATION | OTHERVALUES | _OUT | _OUTER | OVER | OVERLAPS | OWNER | PACKAGE | PARALLEL
  | PARAMETERS | PARTIAL | PARTITION | PARTITIONS | PASSWORD | PCTFREE | PCTINCREASE | PCTUSED
  | PCTVERSION | PERIOD | POLICY | PRAGMA | PREBUILT | PRECEDING | PRECISION | PREPARE | PRESERVE
  | PRIMARY | PRIOR | PRIORITY | PRIVILEGES | PROCEDURAL | PROCEDURE | PROTECTED | PUBLIC | QUERY
  | QUOTA | RAISE | RANGE | _RAW_ | READ | READS | REBUILD | RECOMPILE | RECORD | RECORDS | RECYCLE
  | REDUCED | REF | REFERENCES | REFERENCING | REFRESH | REINDEX | _RELATIVE | RENAME | _REPEATABLE
  | REPLACE | REPLICATION | RESOURCE | RESTART | RESTORE | RESTRICT | RESULT | RETURN | RETURNING
  | REVERSE | REVOKE | REWRITE | RIGHT | RIGHTOF | ROLE | ROLLBACK | ROLLUP | ROVERLAPS | ROW
  | ROWCOUNT | _ROWID | ROWS | ROWTYPE | RULE | RUN | SAVEPOINT | SCHEMA | SCROLL | _SECOND
  | SEGMENT | SELECT | SELF | SEQUENCE | SERIALIZABLE | SESSION | SET | SETOF | SETS | SHARE | SHOW
  | SHUTDOWN | SIBLINGS | _SIZE_ | SLOW | SNAPSHOT | SOME | SPATIAL | SPLIT | SSO | STANDBY | START
  | STATEMENT | STATIC | STATISTICS | STEP | STOP | STORAGE | STORE | STREAM | SUBPARTITION
  | SUBPARTITIONS | SUBTYPE | SUCCESSFUL | SYNONYM | SYSTEM | TABLE | TABLESPACE | TEMP | TEMPLATE
  | TEMPORARY | TERMINATED | THAN | THEN | THROW | TIME | TIMESTAMP | TO | TOP | TOUCHES | TRACE
  | TRAILING | TRAN | TRANSACTION | TRIGGER | _TRUE | TRUNCATE | TRUSTED | _TRY | TYPE | UNBOUNDED
  | UNDER | UNDO | UNIFORM | UNION | UNIQUE | UNLIMITED | UNLISTEN | UNLOCK | UNPROTECTED | UNTIL
  | UOVERLAPS | UPDATE | USE | USER | USING | VACUUM | VALID | VALIDATE | VALUE | VALUES | VARCHAR
  | VARCHAR2 | VARRAY | VARYING | VERBOSE | VERSION | VIEW | VOCABLE | WAIT | WHEN | WHENEVER
  | WHERE | WHILE | WITH | WITHIN | WITHOUT | WORK | WRITE | XML | _YEAR | ZONE
  ;

ColLabel:
    ColId | _ABORT | AND | ANY | _ASC | BETWEEN | BINARY | BIT | BOTH | CASE
  | CAST | CHARACTER | CHECK | CLUSTER | COALESCE | COLLATE | CONSTRAINT
  | COPY | CROSS | CURRENT | DEC | _DECIMAL | DEFAULT | DEFERRABLE | DESC
  | DISTINCT | DO | ELSE | _END | EXCEPT | MINUS | CORRESPONDING | EXISTS
  | EXPLAIN | _FALSE | _FLOAT | FOREIGN | FROM | GLOBAL | _GROUP | HAVING
  | ILIKE | INITIALLY | _IN | _INNER | INTERSECT | INOUT | IS | ISNULL | JOIN
  | LEADING | LEFT | LIKE | LIMIT | LISTEN | LOAD | LOCAL | _LOCK | NATURAL
  | NCHAR | NOT | NOTNULL | NULLIF | _NULL | _NUMERIC | NUMBER | OFF | ONLY
  | OR | ORDER | _OUT | _OUTER | OVERLAPS | PRIMARY | PUBLIC | REFERENCES
  | RIGHT | SELECT | SETOF | SHOW | SOME | TRAILING | TRANSACTION | TRAN
  | _TRUE | UNION | UNIQUE | USING | VACUUM | VARCHAR | VERBOSE | WHEN | BOUND
  | FINALLY | KEYSET | DRIVEN | TRACE | BREAK | GET | REPLICATION | FAST
  | COMPLETE | SHUTDOWN | RESTART | SELF | COLUMN | INDICATOR | FUNCTION
  | NOCACHE | NOORDER | NOCYCLE | LEAST | GREATEST | TOP | RECOMPILE | WAIT
  | NOWAIT | COMMENT | WORK | CUBE | ROLLUP | PRIOR
  ;

%%

// Builds the expected-token message: fewer than five terminals are listed,
// char literals as they stand, others in single quotes, joined by " or ".
static int yyreport_syntax_error(const yypcontext_t* ctx, List**, LexInfo* info) {
  int n = yypcontext_expected_tokens(ctx, nullptr, 0);
  char msg[256] = "";
  if (n > 0 && n < 5) {
    yysymbol_kind_t syms[5];
    yypcontext_expected_tokens(ctx, syms, 5);
    size_t len = 0;
    for (int i = 0; i < n; ++i) {
      const char* name = syms[i] == YYSYMBOL_YYEOF ? "$end" : yysymbol_name(syms[i]);
      bool literal = name[0] == '\'';
      len += snprintf(msg + len, sizeof msg - len, "%s%s%s%s", i ? " or " : "",
                      literal ? "" : "'", name, literal ? "" : "'");
      if (len >= sizeof msg) break;
    }
  }
  queue_syntax_error(info, msg);
  return 0;
}

int yyparse_psql(List** result, LexInfo* info) { return psql_yyparse(result, info); }

const int PSQL_START_EXPR = TK_START_EXPR;
const int PSQL_START_PL_STMT = TK_START_PL_STMT;
const int PSQL_START_TYPE = TK_START_TYPE;
const int PSQL_START_PATTERN = TK_START_PATTERN;

const char* psql_token_name(int token) {
  if (token <= 0) return "$end";
  // Character tokens the grammar does not use yet have no symbol of their own.
  struct CharNames {
    char names[256][4];
    CharNames() {
      for (int c = 0; c < 256; ++c) {
        names[c][0] = names[c][2] = '\'';
        names[c][1] = static_cast<char>(c);
        names[c][3] = 0;
      }
    }
  };
  static const CharNames chars;
  if (token < 256 && YYTRANSLATE(token) == YYSYMBOL_YYUNDEF) return chars.names[token];
  return yysymbol_name(YYTRANSLATE(token));
}
