/* Grammar of the TSQL dialect: a pure LALR(1) parser with locations,
   building the same raw nodes as the default dialect's grammar (gram_psql.y)
   with the same action helpers (gram_actions.inc). Token values and
   locations are the YYSTYPE and YYLTYPE of lex_info.h. The first syntax
   error ends the parse (no recovery); yyerror queues it. The errors of the
   query option steps, ESCAPE, OVERLAPS and long names are raised at once;
   other semantic errors are queued and fail the request at its end. The
   keyword tokens are generated from keywords.txt. */

%define api.pure full
%define api.prefix {tsql_yy}
%define api.value.type {ParseValue}
%define api.location.type {ParseLoc}
%define api.token.prefix {TK_}
%define parse.error custom
%locations
%parse-param {List** result} {LexInfo* info}
%lex-param {LexInfo* info}
/* Statements follow one another without separators, so a statement whose
   tail is optional meets the next one's first word: ALTER USER ... SET,
   ALTER TABLE ... ALTER/DROP (the column sections and DROP INDEX) and
   ORDER BY x USING in OPEN ... FOR. Each is resolved by continuing the
   statement at hand (shift); such a next statement goes in a batch of its own.
   The procedural statements add none: BEGIN alone opens a block (a
   transaction needs BEGIN TRAN), an ELSE goes with the nearest IF, and a
   '(' or '?' after RETURN or after EXECUTE's routine or text continues the
   statement as its value or argument (resolved by precedence). */
%expect 10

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
#define TSQL_YYLTYPE_IS_TRIVIAL 1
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
      bool ahead = yychar != TK_TSQL_YYEMPTY;                           \
      (Cur).start_off = ahead ? yylloc.start_off : below.end_off;    \
      (Cur).start_pos = ahead ? yylloc.start_pos : below.end_pos;    \
      (Cur).end_off = below.end_off;                                 \
      (Cur).end_pos = below.end_pos;                                 \
    }                                                                \
  } while (0)

static int tsql_yylex(YYSTYPE* value, YYLTYPE* loc, LexInfo* info) {
  if (info->start_token) {
    int t = info->start_token;
    info->start_token = 0;
    *loc = YYLTYPE{};
    return t;
  }
  return yylex_tsql(value, loc, info);
}

static void tsql_yyerror(YYLTYPE*, List**, LexInfo* info, const char* msg) {
  queue_syntax_error(info, msg);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "parser/gram_actions.inc"
#pragma GCC diagnostic pop

// The TSQL forms of the option steps and folds: errors are raised at once.
static Node* tsql_limit(Node* query, List* sort, List* for_update, Node* limit, const YYLTYPE& loc) {
  auto* s = reinterpret_cast<SelectStmt*>(query);
  auto* l = reinterpret_cast<LimitClause*>(limit);
  set_error_loc(loc);
  insertSelectOptions(s, sort, for_update, l->offset, l->count, false, true);
  s->h.loc = loc;
  return query;
}

static Node* tsql_bool(int8_t b) {
  Node* c = make_bool(b);
  reinterpret_cast<ConstNode*>(c)->type_name = const_cast<char*>(xlateSqlType("BOOLEAN"));
  return c;
}

// x = NULL and NULL = x test x IS NULL; other comparisons with NULL stay
// comparisons. Geometric predicates fold as in the default dialect.
static Node* tsql_compare(Node* l, const char* op, Node* r, const YYLTYPE& loc) {
  bool eq = !strcmp(op, "=");
  if (eq && is_null_literal(r) && !is_geo_pred(l)) return make_op(OP_ISNULL, nullptr, l, nullptr, &loc);
  if (eq && is_null_literal(l) && !is_geo_pred(r)) return make_op(OP_ISNULL, nullptr, r, nullptr, &loc);
  if (is_null_literal(l) || is_null_literal(r)) return make_op(OP_OPER, op, l, r, &loc);
  return make_compare(l, op, r, loc);
}

static Node* make_nvl(Node* expr, Node* if_null, const YYLTYPE& loc) {
  NvlNode* n = located<NvlNode>(T_NvlNode, loc);
  n->expr = expr;
  n->if_null = if_null;
  return as_node(n);
}

// @p = value [OUTPUT]; a null value is @p = DEFAULT.
static Node* tsql_named_arg(char* name, Node* value, int mode) {
  NamedArg* a = make_node<NamedArg>(T_NamedArg);
  a->name = name;
  a->value = value;
  a->mode = mode;
  return as_node(a);
}

// EXECUTE of a routine name is a call whose argument link holds the
// parameters; of anything else, a dynamic text with the parameters as its
// USING values. @p = DEFAULT leaves the formal to its default: the
// argument is dropped.
static ExecuteStmt* tsql_execute(ExecuteStmt* e, Node* target, List* params) {
  List* args = nullptr;
  for (List* c = params; c; c = lnext(c)) {
    auto* n = static_cast<Node*>(lfirst(c));
    if (n->tag == T_NamedArg && !reinterpret_cast<NamedArg*>(n)->value) continue;
    args = lappend(args, n);
  }
  auto* id = reinterpret_cast<Ident*>(target);
  if (target->tag == T_Ident && id->kind == IDENT_NAME && !id->next) {
    e->call = append_link(target, make_args(args));
    e->row_limit = -1;
  } else {
    e->sql_text = target;
    e->using_args = args;
  }
  return e;
}

static char* tsql_join_names(const char* a, const char* b, const YYLTYPE& loc) {
  if (strlen(a) + strlen(b) > MAX_DOTTED_NAME) {
    set_error_loc(loc);
    qv_raise(3, err::NAME_TOO_LONG, 384);
  }
  return join_names(a, b, loc);
}
}

/* Scanner tokens that are not keywords. */
%token <str> IDENT FCONST SCONST BITCONST Op LE GE NE LINE_LABEL
%token <ival> ICONST
%token TYPECAST UNIONJOIN LPAREN
%token <str> TAB_WITH WITH_CUBE WITH_ROLLUP

/* keyword tokens (generated by scripts/gen_keywords.py) */
%token _ABORT ABOVE _ABSOLUTE ACCESS ACCOUNT ACTION ADD AFTER AGGREGATE ALL
%token ALTER ANALYZE AND ANY AOVERLAPS APPEND ARCHIVELOG ARE ARRAY AS ASC AT
%token AUDIT AUDITOR AUTHORIZATION AUTO BACKUP BACKWARD BADFILE BCONTAINS
%token BEFORE _BEGIN BETWEEN BINARY BINTERSECTS BIT BLOCK BLOCKS BOTH BOUND
%token BOVERLAPS BREAK BUFFER_POOL BUILD BWITHIN BY CACHE _CALL CASCADE CASE
%token CAST _CATCH CATEGORY CHAIN _CHAR CHARACTER CHARACTERISTICS CHECK
%token CHECKPOINT CLOSE CLUSTER COALESCE COLLATE COLUMN COMMIT COMMITTED
%token COMPLETE COMPRESS COMPUTE CONNECT CONSTANT CONSTRAINT CONSTRAINTS
%token CONTAINS CONTINUE _CONTXT CONVERT COPY CORRESPONDING CREATE CREATEUSER
%token CROSS CROSSES CUBE CURRENT CURSOR CYCLE DATABASE DATAFILE _DATE
%token DATETIME _DAY DBA DEALLOCATE DEC _DECIMAL DECLARE DECODE DECRYPT
%token DEFAULT DEFERRABLE DEFERRED _DELETE DELIMITED DELIMITERS DEMAND DESC
%token DESCRIBE _DIR DISABLE DISCORDFILE DISJOINT DISTINCT DO _DOMAIN_ _DOUBLE
%token DRIVEN DROP EACH ELEMENT ELSE ENABLE ENCODING ENCRYPT ENCRYPTOR _END
%token EQUALS ESCAPE EVERY EXCEPT EXCEPTION EXCEPTIONS EXCLUSIVE EXECUTE
%token EXISTS EXPIRE EXPLAIN EXPORT EXTEND EXTERNAL EXTRACT _FALSE FAST FETCH
%token FIELD FIELDS FILTER FINALLY FIRST _FLOAT FOR FORCE FOREIGN FORWARD
%token FORWARD_ONLY FREELIST FREELISTS FROM FULL FUNCTION GENERATED GET GLOBAL
%token GOTO GRANT GREATEST _GROUP GROUPING GROUPS HANDLER HASH HAVING HEAP
%token HIDE _HOUR IDENTIFIED IDENTIFIER IDENTITY IF ILIKE IMMEDIATE IMPORT _IN
%token INCLUDE INCREMENT INDEX INDEXTYPE INDICATOR INHERITS INIT INITIAL
%token INITIALLY INITRANS _INNER INOUT INSENSITIVE INSERT INSTEAD INTERSECT
%token INTERSECTS INTERVAL INTO IS ISNULL ISOLATION JOB JOIN K KEEP KEY KEYSET
%token LABEL LANGUAGE LAST LEADING LEAST LEFT LEFTOF LESS LEVEL LEVELS LEXER
%token LIBRARY LIKE LIMIT LINK LIST LISTEN LOAD LOB LOCAL LOCATION LOCATOR
%token _LOCK LOGFILE LOGGING LOGIN LOGOUT LOVERLAPS M MATCH MATERIALIZED _MAX
%token MAXEXTENTS MAXSIZE MAXTRANS MAXVALUE MAXVALUES MERGE MINEXTENTS _MINUTE
%token MINVALUE MISSING MODE MODIFY _MONTH MOVE MOVEMENT NAME NATIONAL NATIVE
%token NATURAL NCHAR NESTED NEXT NO NOARCHIVELOG NOAUDIT NOCACHE NOCOMPRESS
%token NOCREATEDB NOCREATEUSER NODE NOFORCE NOLOGGING NONE NOPARALLEL NOT
%token NOTHING NOTIFY NOTNULL NOVALIDATE NOWAIT _NULL NULLIF NUMBER _NUMERIC
%token NVARCHAR NVARCHAR2 NVL OBJECT OF OFF OFFLINE OFFSET OIDINDEX OIDS ON
%token ONLINE ONLY OPEN OPERATOR OPTION OR ORDER ORGANIZATION OTHERVALUES _OUT
%token _OUTER OUTPUT OVERLAPS OWNER PACKAGE PARALLEL PARAMETERS PARTIAL
%token PARTITION PARTITIONS PASSWORD PCTFREE PCTINCREASE PCTUSED PCTVERSION
%token PERIOD POLICY POSITION PREBUILT PRECISION PREPARE PRESERVE PRIMARY
%token PRINT PRIOR PRIVILEGES PROCEDURAL PROCEDURE PROTECTED PUBLIC QUERY
%token RAISERROR RANGE READ READS READ_ONLY REBUILD RECOMPILE RECORDS RECYCLE
%token REDUCED REFERENCES REFRESH REINDEX _RELATIVE RENAME _REPEATABLE REPLACE
%token REPLICATION RESTART RESTORE RESTRICT RETURN RETURNS REVOKE REWRITE
%token RIGHT RIGHTOF ROLE ROLLBACK ROLLUP ROVERLAPS ROW _ROWID ROWS RULE RUN
%token SAVEPOINT SCHEMA SCROLL _SECOND SEGMENT SELECT SEQUENCE SERIALIZABLE
%token SESSION SESSION_USER SET SETOF SETS SHARE SHOW SHUTDOWN _SIZE_ SNAPSHOT
%token SOME SPATIAL SPLIT SSO STANDBY START STATEMENT STATIC STATISTICS STDIN
%token STDOUT STEP STOP STORAGE STORE STREAM SUBPARTITION SUBPARTITIONS
%token SUBSTITUTABLE SUBSTRING SUCCESSFUL SYNONYM SYSTEM TABLE TABLESPACE TEMP
%token TEMPLATE TEMPORARY TERMINATED THAN THEN TIES TIME TIMESTAMP TO TOP
%token TOUCHES TRACE TRAILING TRAN TRANSACTION TRIGGER TRIM _TRUE TRUNCATE
%token TRUSTED _TRY TYPE UNCOMMITTED UNDER UNDO UNIFORM UNION UNIQUE UNLIMITED
%token UNLISTEN UNLOCK UNPROTECTED UNTIL UOVERLAPS UPDATE USE USER USING
%token VACUUM VALID VALIDATE VALUE VALUES VARCHAR VARCHAR2 VARRAY VARYING
%token VERBOSE VERSION VIEW VOCABLE WAIT WHEN WHENEVER WHERE WHILE WITH WITHIN
%token WITHOUT WORK WRITE XML _YEAR ZONE
/* end of keyword tokens */

/* Keywords that stand as names carry their text. */
%type <str> ABOVE ACCESS ACCOUNT ACTION ADD AFTER AGGREGATE ALL ALTER ANALYZE
%type <str> AND ANY AOVERLAPS APPEND ARCHIVELOG ARE ARRAY AS ASC AT AUDIT
%type <str> AUDITOR AUTHORIZATION AUTO BACKUP BACKWARD BADFILE BCONTAINS
%type <str> BEFORE BETWEEN BINARY BINTERSECTS BIT BLOCK BLOCKS BOTH BOUND
%type <str> BOVERLAPS BREAK BUFFER_POOL BUILD BWITHIN BY CACHE CASCADE CASE
%type <str> CAST CATEGORY CHAIN CHARACTER CHARACTERISTICS CHECK CHECKPOINT
%type <str> CLOSE CLUSTER COALESCE COLLATE COLUMN COMMIT COMMITTED COMPLETE
%type <str> COMPRESS COMPUTE CONNECT CONSTANT CONSTRAINT CONSTRAINTS CONTAINS
%type <str> CONTINUE CONVERT COPY CORRESPONDING CREATE CREATEUSER CROSS
%type <str> CROSSES CUBE CURRENT CURSOR CYCLE DATABASE DATAFILE DATETIME DBA
%type <str> DEALLOCATE DEC DECLARE DECODE DECRYPT DEFAULT DEFERRABLE DEFERRED
%type <str> DELIMITED DELIMITERS DEMAND DESC DESCRIBE DISABLE DISCORDFILE
%type <str> DISJOINT DISTINCT DO DRIVEN DROP EACH ELEMENT ELSE ENABLE ENCODING
%type <str> ENCRYPT ENCRYPTOR EQUALS ESCAPE EVERY EXCEPT EXCEPTION EXCEPTIONS
%type <str> EXCLUSIVE EXECUTE EXISTS EXPIRE EXPLAIN EXPORT EXTEND EXTERNAL
%type <str> EXTRACT FAST FETCH FIELD FIELDS FILTER FINALLY FIRST FOR FORCE
%type <str> FOREIGN FORWARD FORWARD_ONLY FREELIST FREELISTS FROM FULL FUNCTION
%type <str> GENERATED GET GLOBAL GOTO GRANT GREATEST GROUPING GROUPS HANDLER
%type <str> HASH HAVING HEAP HIDE IDENTIFIED IDENTIFIER IDENTITY IF ILIKE
%type <str> IMMEDIATE IMPORT INCLUDE INCREMENT INDEX INDEXTYPE INDICATOR
%type <str> INHERITS INIT INITIAL INITIALLY INITRANS INOUT INSENSITIVE INSERT
%type <str> INSTEAD INTERSECT INTERSECTS INTERVAL INTO IS ISNULL ISOLATION JOB
%type <str> JOIN K KEEP KEY KEYSET LABEL LANGUAGE LAST LEADING LEAST LEFT
%type <str> LEFTOF LESS LEVEL LEVELS LEXER LIBRARY LIKE LIMIT LINK LIST LISTEN
%type <str> LOAD LOB LOCAL LOCATION LOCATOR LOGFILE LOGGING LOGIN LOGOUT
%type <str> LOVERLAPS M MATCH MATERIALIZED MAXEXTENTS MAXSIZE MAXTRANS
%type <str> MAXVALUE MAXVALUES MERGE MINEXTENTS MINVALUE MISSING MODE MODIFY
%type <str> MOVE MOVEMENT NAME NATIONAL NATIVE NATURAL NCHAR NESTED NEXT NO
%type <str> NOARCHIVELOG NOAUDIT NOCACHE NOCOMPRESS NOCREATEDB NOCREATEUSER
%type <str> NODE NOFORCE NOLOGGING NONE NOPARALLEL NOT NOTHING NOTIFY NOTNULL
%type <str> NOVALIDATE NOWAIT NULLIF NUMBER NVARCHAR NVARCHAR2 NVL OBJECT OF
%type <str> OFF OFFLINE OFFSET OIDINDEX OIDS ON ONLINE ONLY OPEN OPERATOR
%type <str> OPTION OR ORDER ORGANIZATION OTHERVALUES OUTPUT OVERLAPS OWNER
%type <str> PACKAGE PARALLEL PARAMETERS PARTIAL PARTITION PARTITIONS PASSWORD
%type <str> PCTFREE PCTINCREASE PCTUSED PCTVERSION PERIOD POLICY POSITION
%type <str> PREBUILT PRECISION PREPARE PRESERVE PRIMARY PRINT PRIOR PRIVILEGES
%type <str> PROCEDURAL PROCEDURE PROTECTED PUBLIC QUERY RAISERROR RANGE READ
%type <str> READS READ_ONLY REBUILD RECOMPILE RECORDS RECYCLE REDUCED
%type <str> REFERENCES REFRESH REINDEX RENAME REPLACE REPLICATION RESTART
%type <str> RESTORE RESTRICT RETURN RETURNS REVOKE REWRITE RIGHT RIGHTOF ROLE
%type <str> ROLLBACK ROLLUP ROVERLAPS ROW ROWS RULE RUN SAVEPOINT SCHEMA
%type <str> SCROLL SEGMENT SELECT SEQUENCE SERIALIZABLE SESSION SESSION_USER
%type <str> SET SETOF SETS SHARE SHOW SHUTDOWN SNAPSHOT SOME SPATIAL SPLIT SSO
%type <str> STANDBY START STATEMENT STATIC STATISTICS STDIN STDOUT STEP STOP
%type <str> STORAGE STORE STREAM SUBPARTITION SUBPARTITIONS SUBSTITUTABLE
%type <str> SUBSTRING SUCCESSFUL SYNONYM SYSTEM TABLE TABLESPACE TEMP TEMPLATE
%type <str> TEMPORARY TERMINATED THAN THEN TIES TIME TIMESTAMP TO TOP TOUCHES
%type <str> TRACE TRAILING TRAN TRANSACTION TRIGGER TRIM TRUNCATE TRUSTED TYPE
%type <str> UNCOMMITTED UNDER UNDO UNIFORM UNION UNIQUE UNLIMITED UNLISTEN
%type <str> UNLOCK UNPROTECTED UNTIL UOVERLAPS UPDATE USE USER USING VACUUM
%type <str> VALID VALIDATE VALUE VALUES VARCHAR VARCHAR2 VARRAY VARYING
%type <str> VERBOSE VERSION VIEW VOCABLE WAIT WHEN WHENEVER WHERE WHILE WITH
%type <str> WITHIN WITHOUT WORK WRITE XML ZONE _ABORT _ABSOLUTE _BEGIN _CALL
%type <str> _CATCH _CHAR _CONTXT _DATE _DAY _DECIMAL _DELETE _DIR _DOMAIN_
%type <str> _DOUBLE _END _FALSE _FLOAT _GROUP _HOUR _IN _INNER _LOCK _MAX
%type <str> _MINUTE _MONTH _NULL _NUMERIC _OUT _OUTER _RELATIVE _REPEATABLE
%type <str> _ROWID _SECOND _SIZE_ _TRUE _TRY _YEAR

%type <list> qv_stmts stmt_list grp_set_items
%type <node> a_expr row_expr column grp_set_item
%type <ival> opt_ties opt_grouping
%type <str> into_clause local_ident global_ident func_word table_name
%type <node> cmd_stmt stmt_line bool_expr b_expr c_expr case_expr case_arg
%type <str> Keywords
%type <list> select_list assign_list
%type <node> assign_el
%type <list> target_list name_list opt_corresponding sort_clause
%type <list> sortby_list relation_name_list opt_group_clause group_items
%type <list> opt_for_update_clause for_update_clause update_list opt_from_clause from_list
%type <list> base_table_refs opt_into_list ident_list insert_values columnList opt_returning
%type <list> expr_vector expr_list position_list
%type <list> substr_list trim_list when_clause_list decode_list
%type <list> update_target_list
%type <node> sql_stmt dml_stmt PrepareStmt DeallocateStmt
%type <node> AuditStmt LocalAuditItems CreatPolicyStmt AlterPolicyStmt PolicyMember PolicyMemOfCre
%type <node> AlterUserPolicyStmt AlterTabPolicyStmt DropPolicyStmt
%type <list> PolicyMembers PolicyMemsOfCre
%type <ival> opt_hide
%type <ival> GlobalAuditItems GlobalAuditItem ObjAuditItems ObjAuditItem optAuditCond
%type <list> optAuditUser
%type <node> LockStmt SelectStmt select_with_parens select_no_parens
%type <node> select_clause simple_select opt_top sortby select_limit
%type <node> opt_select_limit select_limit_value select_offset_value group_item
%type <node> opt_having_clause base_table_ref table_ref joined_table relation_expr
%type <node> opt_where_clause InsertStmt insert_rest DeleteStmt del_targ_tab UpdateStmt
%type <node> case_default when_clause ident target_el update_target_el AexprConst
%type <node> Param TypeName STypename STypename1 GenericType ConstTypename ConstTypename1
%type <node> Numeric Bit Character ConstDatetime ConstDatetime1
%type <ptr> alias_clause
%type <str> OptUseOp ROp GeomROp geom_word name_space name TokenId ColId ColLabel
%type <str> multi_sconst character opt_charset opt_float
%type <ival> opt_table opt_all opt_distinct join_type opt_bulk opt_lock
%type <ival> opt_wait dml_opt parallel_opt sub_type opt_match_type opt_numeric
%type <ival> opt_decimal opt_varying opt_preci opt_with_timez opt_auto_update opt_interval
%type <ival> opt_sub_label opt_sub_label2
%type <ival> parallel_opt2 alter_behavior opt_column opt_force enable_disable OptTemp on_commit_del
%type <ival> ena_trans_opt key_actions key_delete key_update key_reference ConstraintAttributeSpec
%type <ival> ConstraintDeferrabilitySpec ConstraintTimeSpec opt_validate cascade_opt opt_parti_interval
%type <ival> keep_drop_opt opt_rebuild_idx constraints_set_mode opt_unique opt_online opt_fast
%type <str> Sconst UserId opt_comment terminated_chars opt_collate opt_fk_name key_match exceptions_opt
%type <str> opt_file_type opt_default_dir opt_badfile opt_discordfile opt_logfile opt_name func_name
%type <str> index_name index_type_opt TokenId_na ColId_na ColIdOnly
%type <list> opt_using opt_column_list table_elements ColQualList
%type <list> opt_constraint_props constraint_props range_parti_items list_parti_items parti_values
%type <list> alt_columns constraints_set_list
%type <list> constraints_set_namelist index_params
%type <node> IntegerOnly CreateTabStmt table_element columnDef
%type <node> add_column_def columnDef_rest opt_serial ColConstraint ColConstraintElem ConstraintAttr
%type <node> TableConstraint ConstraintElem constraint_prop opt_phyical_props opt_missing_field_value
%type <node> opt_store_props store_props store_prop opt_partitioning_clause opt_subpartitioning_clause
%type <node> range_parti_item list_parti_item AlterTableStmt add_element alter_column_item DropTabStmt
%type <node> col_sections add_section add_tail after_add alter_section alter_tail after_alter drop_section
%type <node> alt_column
%type <node> TruncateStmt RenameStmt OpenCursorStmt CloseCursorStmt ConstraintsSetStmt RecompileStmt
%type <node> EnableStmt IndexStmt index_elem AlterIndexStmt DropIdxStmt
%type <node> ExtendStmt ReindexStmt GetLobStmt
%type <ival> Cre_Rep
%type <ival> opt_fetch_limit
%type <node> DropProcedureStmt
%type <node> CallPrepareStmt
%type <node> CreateTrigStmt TriggerEvents TriggerOneEvent
%type <ival> TriggerActionTime optForReplication
%type <node> CreProcStmt ProcDecl ProcDef FuncArg opt_arg_default VarDefStmt VarDef CursorStmt
%type <node> proc_or_sql_stmt proc_stmt TryStmt VarAssign IfElseStmt LoopStmt ThrowStmt PrintStmt
%type <node> GotoStmt BreakStmt ContinueStmt ReturnStmt ExecuteStmt exec_target local_var RParam
%type <list> func_args func_args_list VarDefList func_params
%type <ival> in_out opt_constant opt_not_null opt_cursor_attrs cursor_attrs cursor_attr
%type <list> user_list user_role_clause opt_user_quotas sys_privileges grantee_list
%type <str> opt_alias user_passwd_clause user_valid_clause opt_trust_ip
%type <ival> opt_keep_obj opt_priority account_lock_clause password_expire_clause size_unit grant_kind
%type <ival> revoke_kind privileges operation_commalist operation sys_operation obj_type
%type <ival> opt_with_grant
%type <node> CreateUserStmt AlterUserStmt DropUserStmt CreateRoleStmt AlterRoleStmt DropRoleStmt
%type <str> var_value opt_boolean zone_value opt_level
%type <ival> opt_restart opt_immediate signed_int opt_verbose opt_analyze
%type <list> opt_va_list
%type <node> ViewStmt DropViewStmt CreateMViewStmt DropMViewStmt CreateSeqStmt AlterSeqStmt DropSeqStmt
%type <node> OptSeqElem CreateSynonymStmt DropSynonymStmt CreateLinkStmt DropLinkStmt
%type <node> DropTrigStmt CreateDomainStmt
%type <node> domain_constraint AlterDomainStmt DropDomainStmt CreateDirStmt
%type <node> ShowDirStmt CreatespacStmt AlterspacStmt DropspacStmt CreatedbStmt DropdbStmt
%type <ival> view_opt opt_exist_tab opt_build_mode refresh_mode period opt_rewrite opt_keep_tab
%type <ival> opt_global opt_on_node optSpaceType
%type <str> start_time space_name database_name
%type <list> OptSeqList opt_domain_constraints domain_constraints data_files
%type <ptr> mview_opts data_file autoextend_clause
%type <node> TraceStmt BackupStmt ImportStmt opt_until_time LoadStmt CreateEncryptStmt DropEncryptStmt
%type <node> EncryptStmt DecryptStmt StartEncryptdb
%type <list> watch_list
%type <ival> opt_increment op_append_mode opt_reindex opt_import_mode
%type <str> opt_encryptor
%type <ptr> opt_trans_range opt_path
%type <node> VariableSetStmt VariableShowStmt TransactionStmt CheckPointStmt ShutdownStmt AlterCluStmt
%type <node> NotifyStmt ListenStmt UnlistenStmt LoginStmt LogoutStmt DropSessionStmt AbortSessionStmt
%type <node> FetchStmt ExplainStmt VacuumStmt
%type <node> CreateSchemaStmt AlterSchemaStmt DropSchemaStmt GrantStmt RevokeStmt sys_privilege grantee
%type <ptr> which_constraint ftidx_opt full_index_opts full_index_opt_item opt_idx_parti

/* Precedence, loosest first. A subquery in parentheses inside parentheses
   stays a subquery: the scalar-subquery reduction yields to ')'. A date-time
   type followed by WITH takes it as WITH TIME ZONE, not as a statement's
   WITH NO ROLLBACK: the empty time-zone option yields to WITH. */
%precedence PREFER_SHIFT
%precedence LPAREN '?'
%precedence IF_ALONE
%precedence ELSE
%precedence WITH
%left UNION EXCEPT
%left INTERSECT
%left JOIN CROSS LEFT RIGHT FULL _INNER NATURAL UNIONJOIN
%left OR
%left AND
%precedence NOT
%left Op
%left '+' '-'
%left '*' '/' '%'
%left '^' '|' '&'
%precedence AT TYPECAST

%start stmtblock

%%

cmd_stmt:
    LoginStmt
  | LogoutStmt
  | EncryptStmt
  | DecryptStmt
  | CreateEncryptStmt
  | DropEncryptStmt
  | StartEncryptdb
  | NotifyStmt
  | ListenStmt
  | UnlistenStmt
  | TraceStmt
  | AlterCluStmt
  | ShutdownStmt
  | PrepareStmt
  | RecompileStmt
  | EnableStmt
  | DropSessionStmt
  | AbortSessionStmt
  | GetLobStmt
  | CreProcStmt
  | CreateTrigStmt
  ;
stmt_line:
    proc_or_sql_stmt
  | LINE_LABEL
      {
        LabelStmt* l = located<LabelStmt>(T_LabelStmt, @$);
        l->label = $1;
        $$ = as_node(l);
      }
  ;
stmt_list:
    stmt_line                 { $$ = lappend(nullptr, $1); }
  | stmt_list stmt_line       { $$ = lappend($1, $2); }
  ;
proc_or_sql_stmt:
    proc_stmt
  | sql_stmt                  { $$ = with_loc($1, @$); }
  ;
proc_stmt:
    VarDefStmt
  | VarAssign
  | IfElseStmt
  | LoopStmt
  | ThrowStmt
  | PrintStmt
  | GotoStmt
  | BreakStmt
  | ContinueStmt
  | ReturnStmt
  | TryStmt
  | _BEGIN stmt_list _END
      {
        StmtBlock* b = make_node<StmtBlock>(T_StmtBlock);
        b->stmts = $2;
        $$ = as_node(b);
      }
  ;
qv_stmts:
    cmd_stmt                  { $$ = $1 ? lappend(nullptr, $1) : nullptr; }
  | stmt_list
  ;
stmtblock:
    qv_stmts                  { *result = $1; }
  ;
sql_stmt:
    dml_stmt
  | GrantStmt
  | CreateUserStmt
  | AlterRoleStmt
  | AlterUserStmt
  | AlterSchemaStmt
  | BackupStmt
  | ImportStmt
  | AlterTableStmt
  | AlterIndexStmt
  | AlterspacStmt
  | OpenCursorStmt
  | CloseCursorStmt
  | CreateTabStmt
  | CreateSchemaStmt
  | CreateRoleStmt
  | CreateSeqStmt
  | AlterSeqStmt
  | DropTabStmt
  | DropViewStmt
  | DropSeqStmt
  | DropIdxStmt
  | DropSchemaStmt
  | DropspacStmt
  | DropProcedureStmt
  | TruncateStmt
  | DropRoleStmt
  | DropTrigStmt
  | DropUserStmt
  | ExtendStmt
  | ExplainStmt
  | FetchStmt
  | IndexStmt
  | LockStmt
  | ReindexStmt
  | RenameStmt
  | RevokeStmt
  | TransactionStmt
  | ViewStmt
  | LoadStmt
  | CreatedbStmt
  | AuditStmt
  | CreatPolicyStmt
  | AlterPolicyStmt
  | AlterUserPolicyStmt
  | AlterTabPolicyStmt
  | DropPolicyStmt
  | CreatespacStmt
  | DropdbStmt
  | VacuumStmt
  | CreateLinkStmt
  | DropLinkStmt
  | CreateSynonymStmt
  | DropSynonymStmt
  | CreateMViewStmt
  | DropMViewStmt
  | CreateDirStmt
  | ShowDirStmt
  | ConstraintsSetStmt
  | CheckPointStmt
  | VariableSetStmt
  | VariableShowStmt
  | CallPrepareStmt
  | ExecuteStmt
  | CreateDomainStmt
  | AlterDomainStmt
  | DropDomainStmt
  | DeallocateStmt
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
  | insert_values ',' '(' target_list ')' { $$ = lappend($1, $4); }
  ;

columnList:
    ColLabel                  { $$ = lappend(nullptr, make_ident($1)); }
  | columnList ',' ColLabel   { $$ = lappend($1, make_ident($3)); }
  ;

opt_returning:
    %empty                    { $$ = nullptr; }
  ;

opt_bulk:
    %empty                    { $$ = 0; }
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

/* ---- Queries ---- */

SelectStmt:
    select_no_parens
  | select_with_parens
  ;

select_with_parens:
    LPAREN select_no_parens ')'
      {
        // No lock wait of its own, as a default-dialect subquery without one.
        reinterpret_cast<SelectStmt*>($2)->wait_time = -2;
        $$ = $2;
      }
  | LPAREN select_with_parens ')' { $$ = $2; }
  ;

select_no_parens:
    simple_select
  | select_clause sort_clause opt_for_update_clause opt_select_limit
      { $$ = tsql_limit($1, $2, $3, $4, @$); }
  | select_clause for_update_clause opt_select_limit
      { $$ = tsql_limit($1, nullptr, $2, $3, @$); }
  | select_clause select_limit
      { $$ = tsql_limit($1, nullptr, nullptr, $2, @$); }
  ;

select_clause:
    simple_select
  | select_with_parens
  ;

simple_select:
    SELECT opt_top opt_ties opt_distinct select_list into_clause opt_from_clause
    opt_where_clause opt_group_clause opt_grouping opt_having_clause
      {
        SelectStmt* s = make_node<SelectStmt>(T_SelectStmt);
        s->limit_count = $2;
        s->with_ties = static_cast<int8_t>($3);
        s->distinct = static_cast<int8_t>($4);
        s->target_list = $5;
        s->into_table = $6;
        s->from_clause = $7;
        s->where_clause = $8;
        s->group_clause = $10 ? lappend(nullptr, make_grouping($10, $9)) : $9;
        s->having_clause = $11;
        $$ = as_node(s);
      }
  | select_clause UNION opt_all opt_corresponding select_clause
      { $$ = make_setop(1, $1, $3, $4, $5, @$); }
  | select_clause INTERSECT opt_all opt_corresponding select_clause
      { $$ = make_setop(2, $1, $3, $4, $5, @$); }
  | select_clause EXCEPT opt_all opt_corresponding select_clause
      { $$ = make_setop(3, $1, $3, $4, $5, @$); }
  ;

opt_corresponding:
    %empty                    { $$ = nullptr; }
  | CORRESPONDING             { $$ = lappend(nullptr, nullptr); }
  | CORRESPONDING BY name_list { $$ = $3; }
  ;

opt_top:
    %empty                    { $$ = nullptr; }
  | TOP ICONST                { $$ = make_limit_value($2); }
  ;

opt_ties:
    %empty                    { $$ = 0; }
  | WITH TIES                 { $$ = 1; }
  ;

into_clause:
    %empty                    { $$ = nullptr; }
  | INTO table_name           { $$ = $2; }
  ;

opt_grouping:
    %empty                    { $$ = 0; }
  | WITH_ROLLUP               { $$ = 1; }
  | WITH_CUBE                 { $$ = 2; }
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
  ;

sortby_list:
    sortby                    { $$ = lappend(nullptr, $1); }
  | sortby_list ',' sortby    { $$ = lappend($1, $3); }
  ;

sortby:
    b_expr OptUseOp           { $$ = make_sortby($1, $2, 0); }
  ;

OptUseOp:
    %empty                    { $$ = const_cast<char*>("<"); }
  | USING ROp                 { $$ = $2; }
  | ASC                       { $$ = const_cast<char*>("<"); }
  | DESC                      { $$ = const_cast<char*>(">"); }
  ;

/* LIMIT a, b is count a, offset b. */
select_limit:
    LIMIT select_limit_value ',' select_offset_value  { $$ = as_node(make_limit(0, $4, $2)); }
  | LIMIT select_limit_value OFFSET select_offset_value { $$ = as_node(make_limit(0, $4, $2)); }
  | LIMIT select_limit_value  { $$ = as_node(make_limit(0, nullptr, $2)); }
  | OFFSET select_offset_value LIMIT select_limit_value { $$ = as_node(make_limit(0, $2, $4)); }
  | OFFSET select_offset_value { $$ = as_node(make_limit(0, $2, nullptr)); }
  ;

opt_select_limit:
    %empty                    { $$ = as_node(make_limit(0, nullptr, nullptr)); }
  | select_limit
  ;

select_limit_value:
    ICONST                    { $$ = make_limit_value($1); }
  | ALL                       { $$ = make_int_const(0); }
  ;

select_offset_value:
    ICONST                    { $$ = make_limit_value($1); }
  ;

relation_name_list:
    table_name                { $$ = lappend(nullptr, $1); }
  | relation_name_list ',' table_name { $$ = lappend($1, $3); }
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
  | GROUPING SETS '(' grp_set_items ')' { $$ = make_grouping(3, $4); }
  ;

grp_set_items:
    grp_set_item                        { $$ = lappend(nullptr, $1); }
  | grp_set_items ',' grp_set_item      { $$ = lappend($1, $3); }
  ;

grp_set_item:
    '(' ')'                             { $$ = make_grouping(4, nullptr); }
  | '(' group_items ')'                 { $$ = make_grouping(4, $2); }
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

/* Table hints are read and dropped. */
base_table_ref:
    relation_expr opt_table_with
  | relation_expr alias_clause opt_table_with { $$ = set_alias($1, static_cast<Alias*>($2)); }
  ;

opt_table_with:
    %empty
  | TAB_WITH '(' table_withs ')'
  ;

table_withs:
    table_with_item
  | table_withs ',' table_with_item
  ;

table_with_item:
    ColId                     {}
  | INDEX '(' index_name ')'  {}
  ;

table_ref:
    base_table_ref
  | joined_table
  | select_with_parens        { $$ = make_subquery_ref($1, nullptr); }
  | select_with_parens alias_clause { $$ = make_subquery_ref($1, static_cast<Alias*>($2)); }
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
    table_name                { $$ = make_relation($1, @$); }
  | local_ident               { $$ = make_relation($1, @$); }
  ;

opt_where_clause:
    %empty                    { $$ = nullptr; }
  | WHERE bool_expr           { $$ = $2; }
  ;

ROp:
    '<'                       { $$ = const_cast<char*>("<"); }
  | '>'                       { $$ = const_cast<char*>(">"); }
  | '='                       { $$ = const_cast<char*>("="); }
  | LE                        { $$ = const_cast<char*>("<="); }
  | GE                        { $$ = const_cast<char*>(">="); }
  | NE                        { $$ = const_cast<char*>("<>"); }
  ;

GeomROp:
    CONTAINS
  | geom_word
  ;

geom_word:
    WITHIN | TOUCHES | DISJOINT | OVERLAPS | CROSSES | INTERSECTS | EQUALS | BCONTAINS
  | BWITHIN | BINTERSECTS | BOVERLAPS | ABOVE | UNDER | LEFTOF | RIGHTOF | LOVERLAPS
  | ROVERLAPS | AOVERLAPS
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
    a_expr                    { $$ = with_loc($1, @$); }
  | bool_expr AND bool_expr   { $$ = make_op(OP_AND, nullptr, $1, $3, &@$); }
  | bool_expr OR bool_expr    { $$ = make_op(OP_OR, nullptr, $1, $3, &@$); }
  | NOT bool_expr             { $$ = make_op(OP_NOT, nullptr, nullptr, $2, &@$); }
  ;

a_expr:
    b_expr
  | b_expr LIKE b_expr                         { $$ = make_like("LIKE", $1, $3, nullptr, @$); }
  | b_expr NOT LIKE b_expr                     { $$ = make_like("NOTLIKE", $1, $4, nullptr, @$); }
  | b_expr ILIKE b_expr                        { $$ = make_like("ILIKE", $1, $3, nullptr, @$); }
  | b_expr NOT ILIKE b_expr                    { $$ = make_like("NOTILIKE", $1, $4, nullptr, @$); }
  | b_expr LIKE b_expr ESCAPE SCONST           { $$ = make_like("LIKE", $1, $3, $5, @$, true); }
  | b_expr NOT LIKE b_expr ESCAPE SCONST       { $$ = make_like("NOTLIKE", $1, $4, $6, @$, true); }
  | b_expr ILIKE b_expr ESCAPE SCONST          { $$ = make_like("ILIKE", $1, $3, $5, @$, true); }
  | b_expr NOT ILIKE b_expr ESCAPE SCONST      { $$ = make_like("NOTILIKE", $1, $4, $6, @$, true); }
  | b_expr ISNULL                              { $$ = make_op(OP_ISNULL, nullptr, $1, nullptr, &@$); }
  | b_expr IS _NULL                            { $$ = make_op(OP_ISNULL, nullptr, $1, nullptr, &@$); }
  | b_expr NOTNULL                             { $$ = make_op(OP_NOTNULL, nullptr, $1, nullptr, &@$); }
  | b_expr IS NOT _NULL                        { $$ = make_op(OP_NOTNULL, nullptr, $1, nullptr, &@$); }
  | b_expr IS _TRUE                            { $$ = make_op(OP_OPER, "=", $1, tsql_bool(1), &@$); }
  | b_expr IS NOT _FALSE                       { $$ = make_op(OP_OPER, "=", $1, tsql_bool(1), &@$); }
  | b_expr IS _FALSE                           { $$ = make_op(OP_OPER, "=", $1, tsql_bool(0), &@$); }
  | b_expr IS NOT _TRUE                        { $$ = make_op(OP_OPER, "=", $1, tsql_bool(0), &@$); }
  | b_expr BETWEEN b_expr AND b_expr
      {
        $$ = make_op(OP_AND, nullptr, make_op(OP_OPER, ">=", $1, $3, &@$),
                     make_op(OP_OPER, "<=", $1, $5, &@$), &@$);
      }
  | b_expr NOT BETWEEN b_expr AND b_expr
      {
        $$ = make_op(OP_OR, nullptr, make_op(OP_OPER, "<", $1, $4, &@$),
                     make_op(OP_OPER, ">", $1, $6, &@$), &@$);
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
  | b_expr ROp b_expr                          { $$ = tsql_compare($1, $2, $3, @$); }
  | b_expr GeomROp b_expr                      { $$ = make_op(OP_OPER, $2, $1, $3, &@$); }
  | row_expr                                   { $$ = with_loc($1, @$); }
  ;

row_expr:
    '(' expr_vector ')' _IN select_with_parens
      { $$ = make_sublink(SUBLINK_ANY, "=", $2, $5, @$); }
  | '(' expr_vector ')' NOT _IN select_with_parens
      { $$ = make_sublink(SUBLINK_ALL, "<>", $2, $6, @$); }
  | '(' expr_vector ')' ROp sub_type select_with_parens
      { $$ = make_sublink($5, $4, $2, $6, @$); }
  | '(' expr_vector ')' ROp select_with_parens
      { $$ = make_sublink(SUBLINK_ROW, $4, $2, $5, @$); }
  | '(' expr_vector ')' MATCH opt_match_type select_with_parens
      {
        $$ = make_sublink(SUBLINK_MATCH, nullptr, $2, $6, @$);
        reinterpret_cast<SubLinkNode*>($$)->match = $5;
      }
  | '(' expr_vector ')' ROp '(' expr_vector ')'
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
        set_error_loc(@$);
        if (length($2) != 2) qv_raise(3, err::OVERLAP_L_PARA);
        if (length($6) != 2) qv_raise(3, err::OVERLAP_R_PARA);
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

/* Op (||) binds more loosely than '+'; '%' with '*' and '/', '&' with '^'
   and '|'. */
b_expr:
    c_expr
  | b_expr TYPECAST STypename1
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
  | b_expr '%' b_expr         { $$ = make_op(OP_OPER, "%", $1, $3, &@$); }
  | b_expr '^' b_expr         { $$ = make_op(OP_OPER, "^", $1, $3, &@$); }
  | b_expr '|' b_expr         { $$ = make_op(OP_OPER, "|", $1, $3); }
  | b_expr '&' b_expr         { $$ = make_op(OP_OPER, "&", $1, $3); }
  | b_expr Op b_expr          { $$ = make_op(OP_OPER, $2, $1, $3, &@$); }
  ;

c_expr:
    '(' bool_expr ')'         { $$ = $2; }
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
  | CONVERT '(' STypename ',' b_expr ')'
      {
        TypeCast* t = located<TypeCast>(T_TypeCast, @$);
        t->expr = $5;
        t->type = reinterpret_cast<Typenam*>($3);
        $$ = as_node(t);
      }
  | CONVERT '(' STypename ',' b_expr ',' ICONST ')'
      {
        TypeCast* t = located<TypeCast>(T_TypeCast, @$);
        t->expr = $5;
        t->type = reinterpret_cast<Typenam*>($3);
        $$ = as_node(t);
      }
  | USER                      { $$ = as_node(make_ident(const_cast<char*>("CURRENT_USER"), &@$)); }
  | select_with_parens        { $$ = make_sublink(SUBLINK_EXPR, nullptr, nullptr, $1, @$); }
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
  | EXTRACT '(' _YEAR FROM b_expr ')'   { $$ = make_call("EXTRACT_YEAR", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _MONTH FROM b_expr ')'  { $$ = make_call("EXTRACT_MONTH", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _DAY FROM b_expr ')'    { $$ = make_call("EXTRACT_DAY", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _HOUR FROM b_expr ')'   { $$ = make_call("EXTRACT_HOUR", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _MINUTE FROM b_expr ')' { $$ = make_call("EXTRACT_MINUTE", lappend(nullptr, $5), &@$); }
  | EXTRACT '(' _SECOND FROM b_expr ')' { $$ = make_call("EXTRACT_SECOND", lappend(nullptr, $5), &@$); }
  | POSITION '(' position_list ')'      { $$ = make_call("POSITION", $3, &@$); }
  | SUBSTRING '(' substr_list ')'       { $$ = make_call("SUBSTR", $3, &@$); }
  | TRIM '(' BOTH trim_list ')'         { $$ = make_call("TRIM", $4, &@$); }
  | TRIM '(' trim_list ')'              { $$ = make_call("TRIM", $3, &@$); }
  | TRIM '(' LEADING trim_list ')'      { $$ = make_call("LTRIM", $4, &@$); }
  | TRIM '(' TRAILING trim_list ')'     { $$ = make_call("RTRIM", $4, &@$); }
  ;

expr_list:
    b_expr                    { $$ = lappend(nullptr, $1); }
  | expr_list ',' b_expr      { $$ = lappend($1, $3); }
  | expr_list USING b_expr    { $$ = lappend($1, $3); }
  ;

position_list:
    b_expr _IN b_expr         { $$ = lappend(lappend(nullptr, $3), $1); }
  | %empty                    { $$ = nullptr; }
  ;

substr_list:
    b_expr FROM b_expr FOR b_expr { $$ = lappend(lappend(lappend(nullptr, $1), $3), $5); }
  | b_expr FOR b_expr FROM b_expr { $$ = lappend(lappend(lappend(nullptr, $1), $5), $3); }
  | b_expr FROM b_expr            { $$ = lappend(lappend(lappend(nullptr, $1), $3), make_int_const(9999999)); }
  | b_expr FOR b_expr             { $$ = lappend(lappend(lappend(nullptr, $1), make_int_const(1)), $3); }
  | expr_list
  | %empty                        { $$ = nullptr; }
  ;

trim_list:
    b_expr FROM expr_list     { $$ = lappend($3, $1); }
  | FROM expr_list            { $$ = $2; }
  | expr_list
  ;

case_expr:
    DECODE '(' case_arg ',' decode_list ')'            { $$ = make_case($3, $5, nullptr, @$); }
  | DECODE '(' case_arg ',' decode_list ',' b_expr ')' { $$ = make_case($3, $5, $7, @$); }
  | CASE case_arg when_clause_list case_default _END   { $$ = make_case($2, $3, $4, @$); }
  | NVL '(' b_expr ',' b_expr ')'                      { $$ = make_nvl($3, $5, @$); }
  | ISNULL '(' b_expr ',' b_expr ')'                   { $$ = make_nvl($3, $5, @$); }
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

/* Names and calls build the same Ident chains as the default dialect, so
   both dialects share one analysis; @v and @@v are variables. */
ident:
    local_ident               { $$ = as_node(make_ident($1, &@$)); reinterpret_cast<Ident*>($$)->kind = IDENT_LOCAL; }
  | global_ident              { $$ = as_node(make_ident($1, &@$)); reinterpret_cast<Ident*>($$)->kind = IDENT_GLOBAL; }
  | column
  ;

column:
    ColId                     { $$ = as_node(make_ident($1, &@$)); }
  | func_word                 { $$ = as_node(make_ident($1, &@$)); }
  | column '.' ColLabel       { $$ = with_loc(append_link($1, make_ident($3)), @$); }
  | column '(' ')'            { $$ = with_loc(append_link($1, make_args(nullptr)), @$); }
  | column '(' expr_list ')'  { $$ = with_loc(append_link($1, make_args($3)), @$); }
  | column '(' ALL expr_list ')' { $$ = with_loc(append_link($1, make_args($4)), @$); }
  | column '(' DISTINCT expr_list ')'
      {
        Ident* args = make_args($4);
        args->distinct = 1;
        $$ = with_loc(append_link($1, args), @$);
      }
  | column '(' '*' ')'
      {
        Ident* args = make_args(lappend(nullptr, make_int_const(1)));
        args->star = 1;
        $$ = with_loc(append_link($1, args), @$);
      }
  ;

/* Keywords that also name functions. */
func_word:
    _CHAR                     { $$ = const_cast<char*>("CHAR"); }
  | LEFT                      { $$ = const_cast<char*>("LEFT"); }
  | RIGHT                     { $$ = const_cast<char*>("RIGHT"); }
  | _MAX                      { $$ = const_cast<char*>("MAX"); }
  ;

local_ident:
    '@' IDENT                 { $$ = $2; }
  | '@' Keywords              { $$ = $2; }
  ;

global_ident:
    '@' '@' IDENT             { $$ = $3; }
  | '@' '@' Keywords          { $$ = $3; }
  ;

/* SELECT @v = x, @w = y assigns variables (TargetEl with a target). */
select_list:
    target_list
  | assign_list
  ;

assign_list:
    assign_el                 { $$ = lappend(nullptr, $1); }
  | assign_list ',' assign_el { $$ = lappend($1, $3); }
  ;

assign_el:
    local_var '=' b_expr
      {
        auto* t = reinterpret_cast<TargetEl*>(make_target($3, nullptr));
        t->target = reinterpret_cast<Ident*>($1);
        $$ = as_node(t);
      }
  | local_var '=' b_expr AS ColLabel
      {
        auto* t = reinterpret_cast<TargetEl*>(make_target($3, $5));
        t->target = reinterpret_cast<Ident*>($1);
        $$ = as_node(t);
      }
  ;

target_list:
    target_el                 { $$ = lappend(nullptr, $1); }
  | target_list ',' target_el { $$ = lappend($1, $3); }
  ;

target_el:
    b_expr AS ColLabel        { $$ = make_target($1, $3); }
  | b_expr IDENT              { $$ = make_target($1, $2); }
  | b_expr                    { $$ = make_target($1, nullptr); }
  | SCONST '=' b_expr         { $$ = make_target($3, $1); }
  | column '.' '*'
      {
        char* rel = ident2names(reinterpret_cast<Ident*>($1));
        if (!rel) {
          set_error_loc(@$);
          qv_raise(3, err::STAR_EXPR);
        }
        $$ = make_target(as_node(make_alias(rel, lappend(nullptr, const_cast<char*>("*")))), nullptr);
      }
  | '*'
      { $$ = make_target(as_node(make_alias(const_cast<char*>("*"), nullptr)), nullptr); }
  ;

update_target_list:
    update_target_el          { $$ = lappend(nullptr, $1); }
  | update_target_list ',' update_target_el { $$ = lappend($1, $3); }
  ;

update_target_el:
    column '=' b_expr         { $$ = make_upd_target($1, $3); }
  | column '=' DEFAULT        { $$ = make_upd_target($1, nullptr); }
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
  | _TRUE                     { $$ = with_loc(tsql_bool(1), @$); }
  | _FALSE                    { $$ = with_loc(tsql_bool(0), @$); }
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
    ColId
  | name_space '.' ColId      { $$ = tsql_join_names($1, $3, @$); }
  ;

/* #t and ##t keep their signs: the scanner reads them as one word. */
table_name:
    name_space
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
  | name_space '%' ROW TYPE   { $$ = anchored(TYPE_ROWTYPE, $1, @$); }
  | name_space '%' TYPE       { $$ = anchored(TYPE_ANCHORED, $1, @$); }
  | ROW TYPE OF name_space    { $$ = anchored(TYPE_ROWTYPE, $4, @$); }
  | TYPE OF name_space        { $$ = anchored(TYPE_ANCHORED, $3, @$); }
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
  | BINARY                    { $$ = as_node(make_type("BINARY", -1)); }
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

DropProcedureStmt:
    DROP PROCEDURE name_space alter_behavior { $$ = make_drop(DROP_PROCEDURE, $3, $4 == TK_CASCADE, @$); }
  | DROP FUNCTION name_space alter_behavior  { $$ = make_drop(DROP_PROCEDURE, $3, $4 == TK_CASCADE, @$); }
  ;

/* A routine's body is every statement after AS up to the end of the
   request; a branch or loop body is one statement (maybe a BEGIN ... END). */
CreProcStmt:
    Cre_Rep ProcDef
      {
        CreProcedureStmt* c = located<CreProcedureStmt>(T_CreProcedureStmt, @$);
        c->create_mode = $1;
        c->language = const_cast<char*>("TSQL");
        c->proc = $2;
        $$ = as_node(c);
      }
  ;

/* A trigger's body, like a routine's, is the rest of the request. */
CreateTrigStmt:
    Cre_Rep TRIGGER name_space ON name_space TriggerActionTime TriggerEvents optForReplication AS
    trig_body_start stmt_list
      {
        CreateTrigStmt* t = located<CreateTrigStmt>(T_CreateTrigStmt, @$);
        t->create_mode = $1;
        t->language = const_cast<char*>("TSQL");
        t->name = $3;
        t->table = $5;
        t->object_kind = const_cast<char*>("TABLE");
        t->timing = $6;
        t->events = reinterpret_cast<TriggerEvent*>($7)->events;
        t->for_replication = static_cast<int8_t>($8);
        t->stmts = $11;
        t->for_each = TRIG_FOR_STATEMENT;
        $$ = as_node(t);
      }
  ;

trig_body_start:
    %empty                    { curr_thd()->parse_flag = 1; }
  ;

TriggerActionTime:
    AFTER                     { $$ = TRIG_AFTER; }
  | FOR                       { $$ = TRIG_AFTER; }
  | INSTEAD OF                { $$ = TRIG_INSTEAD; }
  ;

/* An event listed twice ends the parse at once. */
TriggerEvents:
    TriggerOneEvent
  | TriggerEvents ',' TriggerOneEvent
      {
        if (reinterpret_cast<TriggerEvent*>($1)->events & reinterpret_cast<TriggerEvent*>($3)->events) {
          set_error_loc(@3);
          qv_raise(3, err::TRIG_EVENT_TWICE);
        }
        $$ = add_trigger_event($1, $3, @3);
      }
  ;

TriggerOneEvent:
    INSERT                    { $$ = make_trigger_event(TRIG_INSERT, nullptr); }
  | _DELETE                   { $$ = make_trigger_event(TRIG_DELETE, nullptr); }
  | UPDATE                    { $$ = make_trigger_event(TRIG_UPDATE, nullptr); }
  ;

optForReplication:
    %empty                    { $$ = 1; }
  | FOR REPLICATION           { $$ = 1; }
  | NOT FOR REPLICATION       { $$ = 0; }
  ;

ProcDecl:
    FUNCTION name_space func_args RETURNS TypeName { $$ = as_node(make_proc_decl($2, $3, $5, 0, 0, @$)); }
  | PROCEDURE name_space func_args               { $$ = as_node(make_proc_decl($2, $3, nullptr, 0, 0, @$)); }
  ;

ProcDef:
    ProcDecl Is_As stmt_list
      {
        ProcDef* p = make_proc_def(reinterpret_cast<ProcDecl*>($1), nullptr, @$);
        p->ext_language = const_cast<char*>("TSQL");
        p->body = $3;
        $$ = as_node(p);
      }
  ;

Is_As:
    IS
  | AS
  ;

/* The parameter list may stand without parentheses. */
func_args:
    %empty                    { $$ = nullptr; }
  | '(' func_args_list ')'    { $$ = $2; }
  | func_args_list
  ;

func_args_list:
    FuncArg                         { $$ = lappend(nullptr, $1); }
  | func_args_list ',' FuncArg      { $$ = lappend($1, $3); }
  ;

FuncArg:
    local_ident opt_as TypeName opt_arg_default in_out { $$ = make_func_arg(@$, $1, $5, $3, $4); }
  ;

in_out:
    %empty                    { $$ = 1; }
  | _IN                       { $$ = 1; }
  | _OUT                      { $$ = 2; }
  | OUTPUT                    { $$ = 2; }
  | _IN _OUT                  { $$ = 3; }
  ;

opt_arg_default:
    %empty                    { $$ = nullptr; }
  | '=' b_expr                { $$ = $2; }
  ;

/* ---- Declarations ---- */

VarDefStmt:
    DECLARE VarDefList
      {
        VarDefStmt* v = located<VarDefStmt>(T_VarDefStmt, @$);
        v->vars = $2;
        $$ = as_node(v);
      }
  | CursorStmt                { $$ = with_loc($1, @$); }
  ;

VarDefList:
    VarDef                    { $$ = lappend(nullptr, $1); }
  | VarDefList ',' VarDef     { $$ = lappend($1, $3); }
  ;

VarDef:
    local_ident opt_as opt_constant TypeName opt_not_null opt_arg_default
      { $$ = make_var_def($1, $3, $4, $5, $6, @$); }
  ;

opt_constant:
    %empty                    { $$ = 0; }
  | CONSTANT                  { $$ = 1; }
  ;

opt_not_null:
    %empty                    { $$ = 0; }
  | NOT _NULL                 { $$ = 1; }
  ;

CursorStmt:
    DECLARE ColId func_args opt_cursor_attrs CURSOR opt_cursor_attrs FOR SelectStmt
      {
        CursorDef* c = located<CursorDef>(T_CursorDef, @$);
        c->name = $2;
        c->params = $3;
        c->cursor_attrs = $4 | $6;
        c->query = reinterpret_cast<SelectStmt*>($8);
        $$ = as_node(c);
      }
  | DECLARE ColId func_args opt_cursor_attrs CURSOR opt_cursor_attrs FOR ColId
      {
        CursorDef* c = located<CursorDef>(T_CursorDef, @$);
        c->name = $2;
        c->params = $3;
        c->cursor_attrs = $4 | $6;
        c->statement_name = $8;
        $$ = as_node(c);
      }
  ;

opt_cursor_attrs:
    %empty                    { $$ = 332; }
  | cursor_attrs
  ;

cursor_attrs:
    cursor_attr
  | cursor_attrs cursor_attr  { $$ = $1 | $2; }
  ;

cursor_attr:
    INSENSITIVE               { $$ = 1; }
  | KEYSET DRIVEN             { $$ = 6; }
  | SCROLL                    { $$ = 4; }
  | READ ONLY                 { $$ = 8; }
  | READ_ONLY                 { $$ = 8; }
  | GLOBAL                    { $$ = 0; }
  | LOCAL                     { $$ = 0; }
  | STATIC                    { $$ = 0; }
  | FORWARD_ONLY              { $$ = 0; }
  ;

/* ---- Procedural statements ---- */

TryStmt:
    _BEGIN _TRY stmt_list _END _TRY _BEGIN _CATCH stmt_list _END _CATCH
      {
        StmtBlock* b = make_node<StmtBlock>(T_StmtBlock);
        b->stmts = $3;
        b->catch_stmts = $8;
        $$ = as_node(b);
      }
  ;

VarAssign:
    SET ident '=' b_expr
      {
        VarAssign* v = located<VarAssign>(T_VarAssign, @$);
        v->target = $2;
        v->value = $4;
        $$ = as_node(v);
      }
  ;

/* An ELSE goes with the nearest IF. */
IfElseStmt:
    IF bool_expr proc_or_sql_stmt %prec IF_ALONE
      { $$ = make_if($2, lappend(nullptr, $3), nullptr, nullptr, @$); }
  | IF bool_expr proc_or_sql_stmt ELSE proc_or_sql_stmt
      { $$ = make_if($2, lappend(nullptr, $3), nullptr, lappend(nullptr, $5), @$); }
  ;

LoopStmt:
    WHILE bool_expr proc_or_sql_stmt { $$ = make_loop($2, lappend(nullptr, $3), @$); }
  ;

ThrowStmt:
    RAISERROR '(' func_params ')'
      {
        // Its arguments go by position only.
        for (List* c = $3; c; c = lnext(c))
          if (static_cast<Node*>(lfirst(c))->tag == T_NamedArg) {
            set_error_loc(@$);
            qv_raise(3, err::BAD_PARAM);
          }
        RaiseStmt* r = located<RaiseStmt>(T_RaiseStmt, @$);
        r->args = $3;
        $$ = as_node(r);
      }
  ;

/* PRINT is a call of the built-in SEND_MSG. */
PrintStmt:
    PRINT a_expr              { $$ = as_node(make_execute(make_call("SEND_MSG", lappend(nullptr, $2), nullptr), 0, @$)); }
  ;

GotoStmt:
    GOTO ColId
      {
        GotoStmt* g = located<GotoStmt>(T_GotoStmt, @$);
        g->label = $2;
        $$ = as_node(g);
      }
  ;

BreakStmt:
    BREAK                         { $$ = make_break(nullptr, nullptr, @$); }
  | BREAK ColId                   { $$ = make_break($2, nullptr, @$); }
  | BREAK WHEN bool_expr          { $$ = make_break(nullptr, $3, @$); }
  | BREAK ColId WHEN bool_expr    { $$ = make_break($2, $4, @$); }
  ;

ContinueStmt:
    CONTINUE                  { $$ = as_node(located<ContinueStmt>(T_ContinueStmt, @$)); }
  | CONTINUE ColId
      {
        ContinueStmt* c = located<ContinueStmt>(T_ContinueStmt, @$);
        c->label = $2;
        $$ = as_node(c);
      }
  ;

ReturnStmt:
    RETURN %prec PREFER_SHIFT { $$ = as_node(located<ReturnStmt>(T_ReturnStmt, @$)); }
  | RETURN a_expr
      {
        ReturnStmt* r = located<ReturnStmt>(T_ReturnStmt, @$);
        r->value = $2;
        $$ = as_node(r);
      }
  ;

/* EXECUTE runs a routine (a name) or a text (a literal, a variable or a
   parenthesised expression); @r = takes the routine's status. */
ExecuteStmt:
    EXECUTE exec_target func_params
      { $$ = as_node(tsql_execute(make_execute(nullptr, 0, @$), $2, $3)); }
  | EXECUTE local_var '=' exec_target func_params
      {
        ExecuteStmt* e = make_execute(nullptr, 0, @$);
        e->result_var = $2;
        $$ = as_node(tsql_execute(e, $4, $5));
      }
  | INSERT INTO relation_expr EXECUTE exec_target func_params
      {
        ExecuteStmt* e = make_execute(nullptr, 0, @$);
        e->into_relation = $3;
        $$ = as_node(tsql_execute(e, $5, $6));
      }
  | INSERT INTO relation_expr '(' columnList ')' EXECUTE exec_target func_params
      {
        ExecuteStmt* e = make_execute(nullptr, 0, @$);
        e->into_relation = $3;
        e->into_columns = $5;
        $$ = as_node(tsql_execute(e, $8, $9));
      }
  ;

/* A routine name is an Ident of the default kind; a text is anything else. */
exec_target:
    func_name                 { $$ = as_node(make_ident($1, &@$)); }
  | local_var
  | Sconst                    { $$ = make_str_const(T_String, $1, &@$); }
  | '(' b_expr ')'            { $$ = $2; }
  ;

local_var:
    local_ident               { Ident* i = make_ident($1, &@$); i->kind = IDENT_LOCAL; $$ = as_node(i); }
  ;

func_params:
    %empty %prec PREFER_SHIFT { $$ = nullptr; }
  | RParam                    { $$ = lappend(nullptr, $1); }
  | func_params ',' RParam
      {
        // A leading argument left out ends the parse at once.
        if (!$1) {
          set_error_loc(@$);
          qv_raise(3, err::BAD_PARAM);
        }
        $$ = lappend($1, $3);
      }
  ;

/* @p = DEFAULT is a named argument without a value (the formal's
   default); a positional argument marked OUTPUT is a named argument
   without a name, so that its mode is kept. */
RParam:
    b_expr in_out             { $$ = $2 == 1 ? $1 : tsql_named_arg(nullptr, $1, $2); }
  | local_ident '=' DEFAULT in_out { $$ = tsql_named_arg($1, nullptr, $4); }
  | local_ident '=' b_expr in_out  { $$ = tsql_named_arg($1, $3, $4); }
  ;

CallPrepareStmt:
    _CALL func_name
      {
        ExePrepareStmt* e = located<ExePrepareStmt>(T_ExePrepareStmt, @$);
        e->name = $2;
        $$ = as_node(e);
      }
  | _CALL func_name '(' expr_list ')'
      {
        ExePrepareStmt* e = located<ExePrepareStmt>(T_ExePrepareStmt, @$);
        e->name = $2;
        e->args = $4;
        $$ = as_node(e);
      }
  | '?' ColLabel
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
  ;

size_unit:
    K                         { $$ = 1024; }
  | M                         { $$ = 1048576; }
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
  | _BEGIN trans_word         { $$ = make_trans(TRANS_BEGIN, nullptr); }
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

/* BEGIN alone opens a block. */
trans_word:
    WORK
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
  | FETCH name opt_bulk opt_into_list LIMIT ColId
      {
        FetchStmt* f = located<FetchStmt>(T_FetchStmt, @$);
        f->cursor = $2;
        f->bulk = static_cast<int8_t>($3);
        f->into = $4;
        f->limit = -2;
        f->limit_expr = as_node(make_ident($6, &@6));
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
  | NOCACHE                   { $$ = make_seq_option("nocache", nullptr); }
  | ORDER                     { $$ = make_seq_option("order", nullptr); }
  ;

DropSeqStmt:
    DROP SEQUENCE name_space alter_behavior { $$ = make_drop(DROP_SEQUENCE, $3, $4 == TK_CASCADE, @$); }
  ;

/* No OR REPLACE (nor FORCE) in this dialect. */
CreateSynonymStmt:
    Cre_Rep SYNONYM name_space FOR name_space
      {
        if ($1) queue_at(@1, err::PARSE);
        $$ = make_synonym(0, $3, $5, 0);
      }
  | Cre_Rep PUBLIC SYNONYM name_space FOR name_space
      {
        if ($1) queue_at(@1, err::PARSE);
        $$ = make_synonym(0, $4, $6, 1);
      }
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

/* ---- AUDIT and NOAUDIT ---- */

CreatPolicyStmt:
    CREATE POLICY name                      { $$ = make_create_policy($3, nullptr); }
  | CREATE POLICY name PolicyMemsOfCre      { $$ = make_create_policy($3, $4); }
  ;

PolicyMemsOfCre:
    PolicyMemOfCre                          { $$ = lappend(nullptr, $1); }
  | PolicyMemsOfCre ',' PolicyMemOfCre      { $$ = lappend($1, $3); }
  ;

PolicyMemOfCre:
    ADD LEVEL name AS ICONST                { $$ = make_policy_member(2, $3, nullptr, $5); }
  | ADD CATEGORY name                       { $$ = make_policy_member(4, $3, nullptr, 0); }
  ;

AlterPolicyStmt:
    ALTER POLICY name PolicyMembers         { $$ = make_alter_policy($3, $4); }
  ;

PolicyMembers:
    PolicyMember                            { $$ = lappend(nullptr, $1); }
  | PolicyMembers ',' PolicyMember          { $$ = lappend($1, $3); }
  ;

PolicyMember:
    RENAME TO name                          { $$ = make_policy_member(1, $3, nullptr, 0); }
  | ADD LEVEL name AS ICONST                { $$ = make_policy_member(2, $3, nullptr, $5); }
  | ALTER LEVEL name RENAME TO name         { $$ = make_policy_member(3, $3, $6, 0); }
  | ADD CATEGORY name                       { $$ = make_policy_member(4, $3, nullptr, 0); }
  | ALTER CATEGORY name RENAME TO name      { $$ = make_policy_member(5, $3, $6, 0); }
  | DROP CATEGORY name                      { $$ = make_policy_member(6, $3, nullptr, 0); }
  | DROP LEVEL name                         { $$ = make_policy_member(7, $3, nullptr, 0); }
  ;

DropPolicyStmt:
    DROP POLICY name                        { $$ = make_drop(DROP_POLICY, $3, 0, YYLTYPE{}); }
  ;

AlterUserPolicyStmt:
    ALTER USER POLICY name ADD name LEVEL name
      { $$ = make_user_policy(1, $4, $6, $8, nullptr); }
  | ALTER USER POLICY name ADD name LEVEL name CATEGORY name_list
      { $$ = make_user_policy(1, $4, $6, $8, $10); }
  | ALTER USER POLICY name ALTER name LEVEL name
      { $$ = make_user_policy(2, $4, $6, $8, nullptr); }
  | ALTER USER POLICY name ALTER name CATEGORY name_list
      { $$ = make_user_policy(3, $4, $6, nullptr, $8); }
  | ALTER USER POLICY name DROP name
      { $$ = make_user_policy(4, $4, $6, nullptr, nullptr); }
  ;

AlterTabPolicyStmt:
    ALTER TABLE POLICY name_space ADD name COLUMN ColId opt_hide LABEL Sconst
      { $$ = make_tab_policy(1, $4, $6, $8, $9, $11); }
  | ALTER TABLE POLICY name_space ALTER ColId opt_hide
      { $$ = make_tab_policy(2, $4, $6, nullptr, $7, nullptr); }
  | ALTER TABLE POLICY name_space DROP name
      { $$ = make_tab_policy(3, $4, $6, nullptr, 0, nullptr); }
  ;

opt_hide:
    %empty                                  { $$ = 0; }
  | HIDE                                    { $$ = 1; }
  | NOT HIDE                                { $$ = 0; }
  ;

AuditStmt:
    AUDIT GlobalAuditItems optAuditUser optAuditCond   { $$ = finish_audit(nullptr, 1, $2, $3, $4); }
  | NOAUDIT GlobalAuditItems optAuditUser optAuditCond { $$ = finish_audit(nullptr, 2, $2, $3, $4); }
  | AUDIT LocalAuditItems optAuditUser optAuditCond    { $$ = finish_audit($2, 1, 0, $3, $4); }
  | NOAUDIT LocalAuditItems optAuditUser optAuditCond  { $$ = finish_audit($2, 2, 0, $3, $4); }
  ;

GlobalAuditItems:
    GlobalAuditItem
  | GlobalAuditItems ',' GlobalAuditItem  { $$ = $1 | $3; }
  ;

GlobalAuditItem:
    LOGIN                     { $$ = 2; }
  | CONNECT                   { $$ = 2; }
  | DATABASE                  { $$ = 4; }
  | USER                      { $$ = 8; }
  | ROLE                      { $$ = 16; }
  | SCHEMA                    { $$ = 32; }
  | TABLE                     { $$ = 64; }
  | VIEW                      { $$ = 128; }
  | INDEX                     { $$ = 256; }
  | PROCEDURE                 { $$ = 512; }
  | TRIGGER                   { $$ = 1024; }
  | SEQUENCE                  { $$ = 2048; }
  | GRANT                     { $$ = 4096; }
  | REVOKE                    { $$ = 8192; }
  | AUDIT                     { $$ = 16384; }
  | NOAUDIT                   { $$ = 32768; }
  | INSERT TABLE              { $$ = 65536; }
  | INSERT ANY TABLE          { $$ = 65536; }
  | UPDATE TABLE              { $$ = 131072; }
  | UPDATE ANY TABLE          { $$ = 131072; }
  | _DELETE TABLE             { $$ = 262144; }
  | _DELETE ANY TABLE         { $$ = 262144; }
  | SELECT TABLE              { $$ = 524288; }
  | SELECT ANY TABLE          { $$ = 524288; }
  | _LOCK TABLE               { $$ = 1048576; }
  | _LOCK ANY TABLE           { $$ = 1048576; }
  | EXECUTE PROCEDURE         { $$ = 2097152; }
  | EXECUTE ANY PROCEDURE     { $$ = 2097152; }
  | POLICY                    { $$ = 4194304; }
  | USER POLICY               { $$ = 8388608; }
  | TABLE POLICY              { $$ = 16777216; }
  | TABLESPACE                { $$ = 33554432; }
  | PACKAGE                   { $$ = 67108864; }
  | TYPE                      { $$ = 134217728; }
  | DATABASE LINK             { $$ = 268435456; }
  | SYNONYM                   { $$ = 536870912; }
  ;

LocalAuditItems:
    ALL ON name_space               { $$ = make_obj_audit(-1, $3); }
  | ObjAuditItems ON name_space     { $$ = make_obj_audit($1, $3); }
  ;

ObjAuditItems:
    ObjAuditItem
  | ObjAuditItems ',' ObjAuditItem  { $$ = $1 | $3; }
  ;

ObjAuditItem:
    INSERT                    { $$ = 65536; }
  | UPDATE                    { $$ = 131072; }
  | _DELETE                   { $$ = 262144; }
  | SELECT                    { $$ = 524288; }
  | EXECUTE                   { $$ = 2097152; }
  ;

optAuditUser:
    %empty                    { $$ = nullptr; }
  | BY name_list              { $$ = $2; }
  ;

/* Both NO and NOT are taken before SUCCESSFUL. */
optAuditCond:
    %empty                    { $$ = 3; }
  | WHENEVER SUCCESSFUL       { $$ = 1; }
  | WHENEVER NO SUCCESSFUL    { $$ = 2; }
  | WHENEVER NOT SUCCESSFUL   { $$ = 2; }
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
  ;

UserId:
    ColLabel
  ;

opt_comment:
    %empty                    { $$ = nullptr; }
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
  | alter_section
  | drop_section
  | ',' alter_section         { $$ = $2; }
  | ',' drop_section          { $$ = $2; }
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
  | drop_section
  | ',' drop_section          { $$ = $2; }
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

/* ---- Keywords that may stand as names ---- */

TokenId:
    TokenId_na
  ;

TokenId_na:
    IDENT | _ABSOLUTE | ACCESS | ACTION | ADD | AFTER | AGGREGATE | AT
   | BACKWARD | BEFORE | CHAIN | EXCEPTION | CHARACTERISTICS | COMMITTED
   | UNCOMMITTED | CONSTRAINTS | CREATEUSER | CURSOR | CYCLE | DATABASE
   | DEFERRED | DELIMITERS | EACH | ENCODING | ESCAPE | EXCLUSIVE | FORCE
   | FORWARD | HANDLER | INCREMENT | INDEX | INHERITS | INSENSITIVE | INSTEAD
   | ISOLATION | KEY | LANGUAGE | LEVEL | LOCATION | MATCH | MAXVALUE | MINVALUE
   | MODE | NEXT | NO | NOCREATEDB | NOCREATEUSER | NOTHING | OF | OIDS
   | OPERATOR | OPTION | OWNER | PARTIAL | PASSWORD | PRIOR | PRIVILEGES
   | PROCEDURAL | PROCEDURE | READ | _RELATIVE | ROW | RULE | SCHEMA | SCROLL
   | SESSION | SEQUENCE | SERIALIZABLE | SHARE | STATEMENT | STDIN | STDOUT
   | TEMPLATE | TRIGGER | TRUSTED | UNTIL | VALID | VALUES | VERSION | VIEW
   | WITHOUT | WORK | ZONE | AUTHORIZATION | DATAFILE | ARCHIVELOG
   | NOARCHIVELOG | STANDBY | PROTECTED | UNPROTECTED | LOGFILE | MAXSIZE
   | UNLIMITED | UNIFORM | UNDO | BLOCKS | APPEND | SUBSTITUTABLE | LEVELS
   | OBJECT | IDENTIFIER | SYSTEM | GENERATED | OIDINDEX | ROWS | PRESERVE
   | ORGANIZATION | HEAP | ELEMENT | TYPE | LOCATOR | VALUE | VARYING | ARRAY
   | READS | MOVEMENT | RANGE | LESS | THAN | LIST | SUBPARTITION | HASH
   | SUBPARTITIONS | PARTITIONS | KEEP | _DIR | M | K | PACKAGE | REPLACE
   | _REPEATABLE | ONLINE | OFFLINE | ENCRYPTOR | ENCRYPT | IDENTITY | VOCABLE
   | FILTER | FIRST | LAST | INCLUDE | LABEL | DBA | SSO | AUDITOR | INDEXTYPE
   | NAME | PARAMETERS | LIBRARY | _CONTXT | _DOMAIN_ | LOGIN | LOGOUT
   | MATERIALIZED | _ROWID | BUILD | PREBUILT | REDUCED | REWRITE | DEMAND
   | QUERY | STREAM | RECORDS | DELIMITED | FIELDS | TERMINATED | FORWARD_ONLY
   | READ_ONLY | ACCOUNT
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
    _YEAR | _MONTH | _DAY | _HOUR | _MINUTE | _SECOND | NATIONAL | NONE | SPLIT
   | MERGE | REBUILD | TIES | GROUPING | SETS
  ;

ColLabel:
    ColId | _ABORT | ALL | ANALYZE | AND | ANY | ASC | BETWEEN | BINARY | BIT
   | BOTH | CASE | CAST | CONVERT | CHARACTER | CHECK | COALESCE | COLLATE
   | COLUMN | CONSTRAINT | CROSS | CURRENT | DEC | _DECIMAL | DEFAULT
   | DEFERRABLE | DESC | DO | ELSE | _END | EXCEPT | CORRESPONDING | EXISTS
   | EXPLAIN | EXTEND | EXTRACT | _FALSE | _FLOAT | FOR | FOREIGN | FROM | FULL
   | _GROUP | HAVING | ILIKE | INITIALLY | _IN | _INNER | INTERSECT | INTO
   | INOUT | IS | ISNULL | JOIN | LEADING | LEFT | LIKE | LIMIT | LISTEN | LOAD
   | _LOCK | MOVE | NATURAL | NCHAR | NOT | NOTNULL | NULLIF | _NULL | _NUMERIC
   | NUMBER | OFF | OFFSET | ON | ONLY | OR | ORDER | _OUT | OUTPUT | _OUTER
   | OVERLAPS | POSITION | PRECISION | PRIMARY | PUBLIC | REFERENCES | RIGHT
   | SESSION_USER | SETOF | SHOW | SOME | SUBSTRING | THEN | TO | TRAILING
   | TRANSACTION | TRAN | TRIM | _TRUE | UNION | UNIQUE | USER | USING | VACUUM
   | VARCHAR | NVARCHAR | VERBOSE | WHEN | WHERE | SPATIAL | BOUND | FINALLY
   | KEYSET | DRIVEN | TRACE | STEP | BREAK | RUN | STOP | GET | REPLICATION
   | PERIOD | FAST | COMPLETE | SEGMENT | SHUTDOWN | RESTART | INDICATOR | LEAST
   | GREATEST | TOP | RECOMPILE | WAIT | NOWAIT | _DATE | GLOBAL | LOCAL
   | STATIC | TABLE | INTERVAL | ROLLUP | CUBE
  ;

Keywords:
    _ABORT | ABOVE | _ABSOLUTE | ACCESS | ACCOUNT | ACTION | ADD | AFTER
   | AGGREGATE | ALL | ALTER | ANALYZE | AND | ANY | AOVERLAPS | APPEND
   | ARCHIVELOG | ARE | ARRAY | AS | ASC | AT | AUDIT | AUDITOR | AUTHORIZATION
   | AUTO | BACKUP | BACKWARD | BADFILE | BCONTAINS | BEFORE | _BEGIN | BETWEEN
   | BINARY | BINTERSECTS | BIT | BLOCK | BLOCKS | BOTH | BOUND | BOVERLAPS
   | BREAK | BUFFER_POOL | BUILD | BWITHIN | BY | CACHE | _CALL | CASCADE | CASE
   | CAST | _CATCH | CATEGORY | CHAIN | _CHAR | CHARACTER | CHARACTERISTICS
   | CHECK | CHECKPOINT | CLOSE | CLUSTER | COALESCE | COLLATE | COLUMN | COMMIT
   | COMMITTED | COMPLETE | COMPRESS | COMPUTE | CONNECT | CONSTANT | CONSTRAINT
   | CONSTRAINTS | CONTAINS | CONTINUE | _CONTXT | CONVERT | COPY
   | CORRESPONDING | CREATE | CREATEUSER | CROSS | CROSSES | CUBE | CURRENT
   | CURSOR | CYCLE | DATABASE | DATAFILE | _DATE | DATETIME | _DAY | DBA
   | DEALLOCATE | DEC | _DECIMAL | DECLARE | DECODE | DECRYPT | DEFAULT
   | DEFERRABLE | DEFERRED | _DELETE | DELIMITED | DELIMITERS | DEMAND | DESC
   | DESCRIBE | _DIR | DISABLE | DISCORDFILE | DISJOINT | DISTINCT | DO
   | _DOMAIN_ | _DOUBLE | DRIVEN | DROP | EACH | ELEMENT | ELSE | ENABLE
   | ENCODING | ENCRYPT | ENCRYPTOR | _END | EQUALS | ESCAPE | EVERY | EXCEPT
   | EXCEPTION | EXCEPTIONS | EXCLUSIVE | EXECUTE | EXISTS | EXPIRE | EXPLAIN
   | EXPORT | EXTEND | EXTERNAL | EXTRACT | _FALSE | FAST | FETCH | FIELD
   | FIELDS | FILTER | FINALLY | FIRST | _FLOAT | FOR | FORCE | FOREIGN
   | FORWARD | FORWARD_ONLY | FREELIST | FREELISTS | FROM | FULL | FUNCTION
   | GENERATED | GET | GLOBAL | GOTO | GRANT | GREATEST | _GROUP | GROUPING
   | GROUPS | HANDLER | HASH | HAVING | HEAP | HIDE | _HOUR | IDENTIFIED
   | IDENTIFIER | IDENTITY | IF | ILIKE | IMMEDIATE | IMPORT | _IN | INCLUDE
   | INCREMENT | INDEX | INDEXTYPE | INDICATOR | INHERITS | INIT | INITIAL
   | INITIALLY | INITRANS | _INNER | INOUT | INSENSITIVE | INSERT | INSTEAD
   | INTERSECT | INTERSECTS | INTERVAL | INTO | IS | ISNULL | ISOLATION | JOB
   | JOIN | K | KEEP | KEY | KEYSET | LABEL | LANGUAGE | LAST | LEADING | LEAST
   | LEFT | LEFTOF | LESS | LEVEL | LEVELS | LEXER | LIBRARY | LIKE | LIMIT
   | LINK | LIST | LISTEN | LOAD | LOB | LOCAL | LOCATION | LOCATOR | _LOCK
   | LOGFILE | LOGGING | LOGIN | LOGOUT | LOVERLAPS | M | MATCH | MATERIALIZED
   | _MAX | MAXEXTENTS | MAXSIZE | MAXTRANS | MAXVALUE | MAXVALUES | MERGE
   | MINEXTENTS | _MINUTE | MINVALUE | MISSING | MODE | MODIFY | _MONTH | MOVE
   | MOVEMENT | NAME | NATIONAL | NATIVE | NATURAL | NCHAR | NESTED | NEXT | NO
   | NOARCHIVELOG | NOAUDIT | NOCACHE | NOCOMPRESS | NOCREATEDB | NOCREATEUSER
   | NODE | NOFORCE | NOLOGGING | NONE | NOPARALLEL | NOT | NOTHING | NOTIFY
   | NOTNULL | NOVALIDATE | NOWAIT | _NULL | NULLIF | NUMBER | _NUMERIC
   | NVARCHAR | NVARCHAR2 | NVL | OBJECT | OF | OFF | OFFLINE | OFFSET
   | OIDINDEX | OIDS | ON | ONLINE | ONLY | OPEN | OPERATOR | OPTION | OR
   | ORDER | ORGANIZATION | OTHERVALUES | _OUT | _OUTER | OUTPUT | OVERLAPS
   | OWNER | PACKAGE | PARALLEL | PARAMETERS | PARTIAL | PARTITION | PARTITIONS
   | PASSWORD | PCTFREE | PCTINCREASE | PCTUSED | PCTVERSION | PERIOD | POLICY
   | POSITION | PREBUILT | PRECISION | PREPARE | PRESERVE | PRIMARY | PRINT
   | PRIOR | PRIVILEGES | PROCEDURAL | PROCEDURE | PROTECTED | PUBLIC | QUERY
   | RAISERROR | RANGE | READ | READS | READ_ONLY | REBUILD | RECOMPILE
   | RECORDS | RECYCLE | REDUCED | REFERENCES | REFRESH | REINDEX | _RELATIVE
   | RENAME | _REPEATABLE | REPLACE | REPLICATION | RESTART | RESTORE | RESTRICT
   | RETURN | RETURNS | REVOKE | REWRITE | RIGHT | RIGHTOF | ROLE | ROLLBACK
   | ROLLUP | ROVERLAPS | ROW | _ROWID | ROWS | RULE | RUN | SAVEPOINT | SCHEMA
   | SCROLL | _SECOND | SEGMENT | SELECT | SEQUENCE | SERIALIZABLE | SESSION
   | SESSION_USER | SET | SETOF | SETS | SHARE | SHOW | SHUTDOWN | _SIZE_
   | SNAPSHOT | SOME | SPATIAL | SPLIT | SSO | STANDBY | START | STATEMENT
   | STATIC | STATISTICS | STDIN | STDOUT | STEP | STOP | STORAGE | STORE
   | STREAM | SUBPARTITION | SUBPARTITIONS | SUBSTITUTABLE | SUBSTRING
   | SUCCESSFUL | SYNONYM | SYSTEM | TABLE | TABLESPACE | TEMP | TEMPLATE
   | TEMPORARY | TERMINATED | THAN | THEN | TIES | TIME | TIMESTAMP | TO | TOP
   | TOUCHES | TRACE | TRAILING | TRAN | TRANSACTION | TRIGGER | TRIM | _TRUE
   | TRUNCATE | TRUSTED | _TRY | TYPE | UNCOMMITTED | UNDER | UNDO | UNIFORM
   | UNION | UNIQUE | UNLIMITED | UNLISTEN | UNLOCK | UNPROTECTED | UNTIL
   | UOVERLAPS | UPDATE | USE | USER | USING | VACUUM | VALID | VALIDATE | VALUE
   | VALUES | VARCHAR | VARCHAR2 | VARRAY | VARYING | VERBOSE | VERSION | VIEW
   | VOCABLE | WAIT | WHEN | WHENEVER | WHERE | WHILE | WITH | WITHIN | WITHOUT
   | WORK | WRITE | XML | _YEAR | ZONE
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

int yyparse_tsql(List** result, LexInfo* info) { return tsql_yyparse(result, info); }


const char* tsql_token_name(int token) {
  if (token <= 0) return "$end";
  if (token < 256 && YYTRANSLATE(token) == YYSYMBOL_YYUNDEF) return "'?'";
  return yysymbol_name(YYTRANSLATE(token));
}
