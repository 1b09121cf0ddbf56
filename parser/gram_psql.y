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

#include "catalog/type_alias.h"
#include "parser/dml_nodes.h"
#include "parser/exp_nodes.h"
#include "parser/list.h"
#include "parser/parse.h"
#include "parser/pl_nodes.h"
#include "parser/scan_charset.h"
#include "parser/scanner.h"
#include "query/ident_names.h"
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
}

/* Scanner tokens that are not keywords. */
%token <str> IDENT FCONST SCONST BITCONST Op LE GE NE
%token <ival> ICONST
%token TYPECAST ASSIGN TWO_DOT _O_JOIN UNIONJOIN
/* Test-only markers that choose a grammar fragment as start symbol. */
%token START_EXPR START_PL_STMT START_TYPE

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

/* Precedence, loosest first. A subquery in parentheses inside parentheses
   stays a subquery: the scalar-subquery reduction yields to ')'. A date-time
   type followed by WITH takes it as WITH TIME ZONE, not as a statement's
   WITH NO ROLLBACK: the empty time-zone option yields to WITH. */
%precedence PREFER_SHIFT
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
  ;

stmtmulti:
    stmtmulti ';' stmt        { $$ = $3 ? lappend($1, $3) : $1; }
  | stmt                      { $$ = $1 ? lappend(nullptr, $1) : nullptr; }
  ;

stmt:
    pl_sql_stmt
  | PrepareStmt
  | DeallocateStmt
  | %empty                    { $$ = nullptr; }
  ;

pl_sql_stmt:
    sql_stmt
  ;

sql_stmt:
    dml_stmt
  | CursorStmt
  | LockStmt
  ;

pl_stmt:
    _NULL ';'                 { $$ = as_node(located<NullStmt>(T_NullStmt, @$)); }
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
    %empty                    { $$ = const_cast<char*>("<"); }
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
  | vector_values ',' '(' expr_vector ')'   { $$ = lappend($1, $4); }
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
          t = make_type(xlateSqlType($1), -1);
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
      { $$ = scan_to_utf8(curr_thd()->cset, $3, static_cast<int>(strlen($3)), false); }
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

/* ---- Keywords that may stand as names ---- */

TokenId:
    IDENT | _ABSOLUTE | ACCESS | ACTION | ADD | AFTER | AGGREGATE | ALTER | AT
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
    TokenId | _DATE | TIME | TIMESTAMP | TYPE | SUBTYPE | LANGUAGE | PERIOD
  | LINK | GROUPING | SETS | STEP | _YEAR | _MONTH | _DAY | _HOUR | _MINUTE
  | _SECOND | SEGMENT | PRECISION | LABEL | RECORD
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
