// The procedural compiler's unit under construction (Compiler), its tables,
// and the services every construct compiler uses: emitting instructions,
// the constant area, the position and variable tables, scopes and name
// lookup, labels, jump patch lists and dependencies; and the driver that
// compiles a routine statement by statement.
//
// A Compiler is used by one thread. Its growing arrays live in the thread's
// current memory context and die with it: a caller that keeps the unit
// copies them (make_procedure, pl/procedure.h). User errors are queued with
// add_parse_error at the statement being compiled and compilation goes on;
// only nesting beyond 100 scopes (266, level 3) and memory exhaustion (64,
// level 9) end it by exception.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pl/compile/pl_opcodes.h"
#include "pl/run/pl_sql_run.h"

struct BreakStmt;
struct CaseStmt;
struct ContinueStmt;
struct CreateTabStmt;
struct ExceptionDef;
struct ForStmt;
struct GotoStmt;
struct IfElseStmt;
struct LoopStmt;
struct ReturnStmt;
struct SelectStmt;
struct StmtBlock;
struct ThrowStmt;
struct RaiseStmt;
struct Ident;
struct LabelStmt;
struct List;
struct MemCtx;
struct Method;
struct Node;
struct PLPackage;
struct PlRecordType;
struct StmtParam;
struct StoredProc;
struct ProcDef;
struct RoutineDesc;
struct Query;
struct CursorDef;
struct OpenCursorStmt;
struct FetchStmt;
struct CloseCursorStmt;
struct ExecuteStmt;
struct ForallStmt;
struct TObject;
struct TType;
struct TypeDef;
struct Typenam;
struct VarAssign;
struct VarDef;

constexpr int PL_MAX_SCOPES = 100;
// Variable addresses below this are frame slots; larger ones name package
// variables.
constexpr int PL_FRAME_SLOTS = 4096;
constexpr int32_t PL_CODE_STEP = 10240;     // bytes the code starts with and grows by
constexpr int32_t PL_CODE_MARGIN = 32;      // room kept for the longest instruction
constexpr int32_t PL_CONST_START = 4096;    // bytes of a fresh constant area
constexpr int32_t PL_CONST_RESERVE = 16;
constexpr int32_t PL_POS_STEP = 1024;       // position entries per growth
constexpr int32_t PL_VAR_STEP = 256;        // variable entries per growth

// One compiled statement's code range and source span (positions packed as
// line << 16 | column, from 0). last_ip < first_ip for a statement that
// emitted nothing.
struct CodeSrcPos {
  int32_t first_ip;
  int32_t last_ip;
  int32_t start_pos;
  int32_t end_pos;
};

// A named variable of the unit for the debugger and the listing: visible in
// [first_ip, last_ip] at frame slot `slot`.
struct PlVarInfo {
  const char* name;
  int32_t type_id;
  int32_t typmod;
  int32_t first_ip;
  int32_t last_ip;
  int32_t slot;
};

// The compile-time type of a name or value; type null when there is none.
struct PlDType {
  int32_t addr;       // frame slot or package-variable address
  TType* type;
  int32_t typmod;     // precision-scale word or length, -1 none
  uint8_t not_null;
  uint8_t read_only;  // CONSTANT local, or parameter without OUT
  uint8_t trigger_col;  // a trigger's NEW column as a target
};

inline PlDType pl_no_type() {
  PlDType d{};
  d.typmod = -1;
  return d;
}

inline PlDType pl_type_of(TType* t, int32_t typmod = -1) {
  PlDType d = pl_no_type();
  d.type = t;
  d.typmod = typmod;
  return d;
}

enum PlSymKind : int8_t { SYM_VAR = 0, SYM_PARAM = 1, SYM_PACK_VAR = 2 };

// A declaration or parameter as the scopes hold it.
struct PlSymbol {
  Node* node;          // VarDef, FuncArg, ...
  const char* name;
  int8_t kind;         // PlSymKind
  uint8_t has_type;    // 0: declared without a (resolvable) type
  uint8_t read_only;
  uint8_t not_null;
  int32_t addr;
  TType* type;
  int32_t typmod;
  int32_t row_cursor;  // a cursor FOR loop's record: its cursor's slot + 1, else 0
  // The loop body names the record otherwise than by a lone field (r.f.g,
  // r.v(i), r as a value): the loop fills it from each row.
  uint8_t row_whole;
};

// One routine being compiled (the scope of a ProcDef).
struct PlRoutine {
  ProcDef* def;
  int32_t header_ip;
  int32_t adj_sp_ip;     // ip of ADJ_SP, -1 before it is emitted
  int32_t slot_counter;  // next free frame slot (parameters included)
  int32_t nparams;
  bool autonomous;
  bool slots_full;       // 1074 queued once
  TType* ret_type;       // null for a procedure
  int32_t ret_typmod;
  List* params;          // PlSymbol*, in order
  List* nested;          // ProcDef* found in the statement list
  List* gotos;           // PlGoto*: GOTOs whose label comes later
  List* temp_tables;     // Table*: provisional tables its CREATE TABLEs made
  List* out_copies;      // frame slots (ints) holding output arguments during a call
  int32_t out_copies_busy;  // of them those a call being compiled holds (nested calls take the next)
};

// A forward GOTO waiting for its label.
struct PlGoto {
  LabelStmt* label;
  int32_t patch_ip;
};

enum PlLoopKind : int8_t { PL_LOOP = 0, PL_FOR_NUM = 1, PL_FOR_CURSOR = 2, PL_FORALL = 3 };

// An open loop: where CONTINUE goes and which jumps its end patches.
struct PlLoop {
  Node* node;
  int8_t kind;         // PlLoopKind
  int32_t head_ip;
  int32_t frames;      // exception frames open at the loop
  List* exits;         // operand ips (ints) patched to the loop's end
  List* continues;     // numeric FOR: operand ips patched to its increment
};

// One entry of a condition's open-jump list.
struct WriteBack {
  int32_t exit;      // 1 the true exit, 0 the false exit
  int32_t patch_ip;  // word that receives the target
  int32_t negated;   // swaps the meaning of exit
};

struct Compiler {
  MemCtx* unit_mem;      // owner of the compiled routine (access-list entries)
  PLPackage* package;    // package being compiled, else null
  TObject* udt;          // object type whose body is compiled, else null
  int32_t scope_depth;   // open scopes
  int32_t frame_depth;   // exception frames open at the current point
  Node* scopes[PL_MAX_SCOPES];
  List* scope_vars[PL_MAX_SCOPES];         // PlSymbol* in declaration order
  PlRoutine* scope_routine[PL_MAX_SCOPES];  // set for routine scopes
  List* scope_stmts[PL_MAX_SCOPES];         // statement list searched for labels
  PlLoop* scope_loop[PL_MAX_SCOPES];        // set for loop scopes
  const char* source;
  int32_t code_cap;      // bytes
  int32_t code_len;      // words
  int32_t* code;
  int32_t const_cap;
  int32_t const_len;
  char* consts;
  int32_t pos_cap;
  int32_t pos_len;
  CodeSrcPos* pos;
  int32_t var_cap;
  int32_t var_len;
  PlVarInfo* vars;
  List* unit_types;
  List* pack_vars;       // PlSymbol* of the package being compiled
  List* user_excepts;
  List* access;          // AuthChk* the unit needs when it runs
  uint8_t type_probe;
  uint32_t expr_steps;  // expression nodes compiled: the interrupt is polled every 1024
  uint8_t no_value;      // set by a collection method that leaves no value
  Ident* stmt_call;      // the chain a call statement compiles: only it may end in such a method
  // Typed results of the trees probed so far: nested operators probe their
  // operands at every level, and the answers keep that linear.
  struct PlProbeCache* probe_cache;
  List* out_fits;        // the last compile_rparams' variables to shape after its call
  // Descriptions of routines still being compiled handed to the analysis of
  // the unit's SQL: a tree planned now must not hold one, as no runnable
  // routine stands behind it yet.
  int32_t unfinished_descs;
};

// ---- Emitting (pl_emit.cpp) ----

// Appends instruction `op`, of no operand, and returns its ip.
// REQUIRES: op's layout is NO_OPERAND.
int32_t emit_op(Compiler* c, PlOp op);
// Appends instruction `op` with the operands of its layout S (pl_opcodes.h)
// and returns its ip. REQUIRES: S is op's layout.
int32_t emit_words(Compiler* c, PlOp op, PlLayout layout, const int32_t* words, int32_t n);
template <class S>
int32_t emit_instr(Compiler* c, PlOp op, const S& operands) {
  int32_t words[sizeof(S) / 4];
  memcpy(words, &operands, sizeof operands);
  return emit_words(c, op, S::kLayout, words, static_cast<int32_t>(sizeof(S) / 4));
}
// The code index of operand `field` of the instruction at ip, for patching a
// forward jump: pl_operand_ip(ip, &PlOpJump2::else_ip).
template <class S>
int32_t pl_operand_ip(int32_t ip, int32_t S::*field) {
  static const S probe{};
  return ip + 1 +
         static_cast<int32_t>((reinterpret_cast<const char*>(&(probe.*field)) - reinterpret_cast<const char*>(&probe)) / 4);
}
// Appends one raw word (a routine's header word, exception tables).
int32_t emit_word(Compiler* c, int32_t word);
// Overwrites word `ip` (a forward jump target, ADJ_SP's slot count).
void patch_word(Compiler* c, int32_t ip, int32_t value);

// Constant area entries; each returns the entry's offset. Bytes are copied
// as they are; equal texts get separate entries.
int32_t make_const_str(Compiler* c, const char* text);
// `len` below 1 means strlen(text).
int32_t make_const_utfstr(Compiler* c, const char* text, int32_t len);
int32_t make_const_num(Compiler* c, const uint8_t* dec, int32_t len);

// Position table: {first_ip, code length - 1, the node's span}.
void reg_stmt_info(Compiler* c, int32_t first_ip, const Node* stmt);
void reg_stmt_info(Compiler* c, int32_t first_ip, int32_t start_pos, int32_t end_pos);
// Variable table: one entry per symbol (parameters: reg_proc_para_info),
// visible from first_ip to the current end of the code.
void reg_local_var_info(Compiler* c, int32_t first_ip, List* symbols);
void reg_proc_para_info(Compiler* c, int32_t header_ip, PlRoutine* r);

// ---- Scopes, names, labels, jumps, dependencies (pl_scope.cpp) ----

// Procedural names: equal lengths and bytes, ASCII letters folded while
// g_cata_caps is set. A null name matches nothing.
bool pl_name_eq(const char* a, const char* b);

// Opens a scope for `node` (raises 266 at level 3 beyond 100 scopes) and
// closes the innermost one, dropping its declarations.
void open_scope(Compiler* c, Node* node);
void close_scope(Compiler* c);
// A scope for one branch of `owner` (IF, ELSIF, ELSE, WHEN): its labels are
// those of `stmts`.
void open_branch_scope(Compiler* c, Node* owner, List* stmts);
// A variable the user does not declare (a FOR loop's variable, a CASE
// selector) in the innermost scope, at frame slot `addr`.
PlSymbol* declare_hidden_var(Compiler* c, const char* name, TType* type, int32_t typmod, int32_t addr);
// A named declaration that is no VarDef (a cursor) in the innermost scope,
// read-only, at `addr`.
PlSymbol* declare_node_var(Compiler* c, Node* node, const char* name, TType* type, int32_t typmod, int32_t addr);
// The innermost routine.
PlRoutine* current_routine(Compiler* c);

// Declares a variable in the innermost scope: the next frame slot of the
// routine and its resolved type. Declarations without a type, and those
// whose type does not resolve, are kept typeless. Returns the symbol.
PlSymbol* declare_var(Compiler* c, VarDef* v);
// The next frame slot of the innermost routine; 1074 is queued (once per
// routine) when the frame is full, and the last slot is given again.
int32_t take_frame_slot(Compiler* c);

// Lookups: innermost scope of the innermost routine outward, then that
// routine's parameters, then the package's variables.
Node* get_var_node(Compiler* c, const char* name);
PlSymbol* find_var_symbol(Compiler* c, const char* name);
PlDType get_var_dtype(Compiler* c, const char* name);
// Cursor `cursor` of package `package` (package.cursor): *own when the
// package is the one being compiled (the cursor is then reached by its plain
// name, -1 returned), else its package variable, -1 when it names none.
int32_t named_package_cursor(Compiler* c, const char* package, const char* cursor, bool* own);
PlDType get_fparam_dtype(Compiler* c, const char* name);
Node* get_func_arg(Compiler* c, const char* name);
PlDType get_pack_var_dt(Compiler* c, List* pack_vars, const char* name);
// A global variable of the second dialect (without its marker): its number
// (0 for none) and type.
int32_t get_gvar_dtype(const char* name, TType** type);
// Declared in the innermost scope (or, in a routine's own scope, one of its
// parameters).
bool is_defined_var(Compiler* c, const char* name);

// The exception id of a name: an error-table name's external code, else a
// declared exception's id, else -1.
int32_t get_except_id(Compiler* c, const char* name);

// The label a GOTO can reach, with the exception frames the jump leaves;
// null when none. A label repeated in one statement list queues 708.
LabelStmt* get_label(Compiler* c, const char* name, int32_t* frames);
// The innermost open LOOP or FOR scope named `name`.
Node* get_label_loop(Compiler* c, const char* name);
// The loop EXIT and CONTINUE leave: the innermost LOOP or FOR named
// `name`, or without a name the innermost loop of any kind; null when none.
PlLoop* find_loop(Compiler* c, const char* name);

// Open-jump lists of conditions. make_write_back_list is called right after
// a two-target jump was emitted with both targets 0. A patch word that holds
// a target already keeps it.
List* make_write_back_list(Compiler* c, int32_t ip);
void write_back_true(Compiler* c, List* list, int32_t target);
void write_back_false(Compiler* c, List* list, int32_t target);
void write_back_cond(Compiler* c, WriteBack* entry, int32_t true_target, int32_t false_target);

// Records that the unit needs `action` on an object when it runs; a second
// entry for the same object is not added.
void add_depend_item(Compiler* c, int32_t schema, int32_t owner, int32_t obj_id, int32_t obj_type,
                     int32_t action);

// ---- Declarations and assignment (pl_assign.cpp) ----

// Store kinds of a target: a whole variable, a request parameter; fields
// and elements use their container's type id (TYPE_RECORD, TYPE_VARRAY,
// TYPE_NESTED_TABLE, TYPE_INDEX_TABLE, TYPE_UDT_FIRST).
constexpr int32_t PL_STO_VAR = 0;
constexpr int32_t PL_STO_PARAM = 1012;

// A declaration: 751 for a name the innermost scope (or the routine's own
// parameters) holds already, 1012 for a type that does not resolve (kept in
// the scope without a slot); the initial object of a composite type; the
// default (not NULL) converted (752) and stored, with a position entry.
void compile_vardef(Compiler* c, VarDef* v);
// The initial object of a variable of type `t` at `addr` and its default
// (752), with a position entry.
void compile_var_init(Compiler* c, VarDef* v, int32_t addr, TType* t, int32_t typmod);
// INIT_REC and the literal field defaults of a record variable (980 for a
// default that is not a literal).
void compile_init_obj(Compiler* c, int32_t addr, const PlRecordType* rec);
// An assignment statement's target resolved, its containers loaded: the
// target's type (address: slot, field number or parameter number) and
// its store kind; null type after a queued error (684, 756, 753-755, 757,
// 758, 712, 75, 309).
PlDType compile_lvar(Compiler* c, Ident* target, int32_t* kind);
// In a member routine of an object type, SELF.name for a bare name that is
// an attribute of SELF and no variable: a new head before id; else null.
Ident* self_attr_ref(Compiler* c, Ident* id);
// pkg.type or schema.pkg.type: a type of another package's head, copied
// into the current context (the unit then depends on the package); null
// when the name is no such type.
TType* pack_type_named(Compiler* c, const char* dotted);
// NEW.c, :NEW.c or the REFERENCING name's column as an assignment target in
// a trigger body: the NEW record loaded, the column's type and number,
// kind TYPE_RECORD; null type when the target is no trigger column (756
// queued for an OLD column, 220 for an unknown one).
PlDType trigger_column_target(Compiler* c, Ident* target, int32_t* kind);
// The store of kind `kind` after the value was pushed.
void make_sto_var(Compiler* c, int32_t addr, TType* type, int32_t typmod, int32_t kind);
// The store into target d of kind `kind` (compile_lvar's answer): a record
// field or a collection element of a text or NUMERIC type first gets its
// value cut to the declared length or brought to the declared scale, as a
// variable's store does (fits: the value is known to fit already); then
// make_sto_var.
void make_sto_target(Compiler* c, const PlDType& d, int32_t kind, bool fits = false);
// A reference to the target instead (OUT arguments).
void make_lvar_addr(Compiler* c, int32_t addr, int32_t kind);
void compile_varassign(Compiler* c, VarAssign* a);

// ---- Calls (pl_call.cpp) ----

// The actuals with their types probed: the named arguments themselves, or
// positional ones wrapped in unnamed NamedArg nodes; null for none, or
// after an error (1076 mixed forms, 1079 an untyped named argument).
List* precompile_rparams(Compiler* c, List* args);
// The types of precompiled actuals, in order.
List* arg_types(List* actuals);
// One value (or reference, for an output formal) per formal (ProcParam*),
// in formal order: 753, 1077, 532, 729-734. False after an error.
bool compile_rparams(Compiler* c, const char* routine, List* formals, List* actuals);
// After the call instruction of a successful compile_rparams: each scalar
// variable it passed to an output formal gets the copy the routine wrote,
// stored as an assignment to it would be (cut, rescaled, 73). The routine
// writes the copy only: a call that fails leaves the variable as it was.
void emit_out_fits(Compiler* c);
// A built-in method's arguments converted (702, 75) and its SYS_CALL.
PlDType compile_bldin_func(Compiler* c, const Method* m, List* actuals);
// A stored routine's call: its actuals bound to its formals, then CALL
// (PACK_CALL for a package member) with the record's address; a dependency
// on the routine is recorded, an invalid one is 794. The result is the
// routine's return type, INTEGER for a second-dialect procedure, else none.
PlDType compile_proc_call(Compiler* c, StoredProc* sp, List* actuals);
// A routine of the unit's formals as ProcParam records.
List* compile_func_args(PlRoutine* r);
// The stored routine `c` compiles, when it is named `name`, described (in
// the current context) for the analysis of its own SQL that calls it: the
// record it will have is not usable before the compile ends. Null for any
// other name, a package or a type body.
RoutineDesc* compiling_routine_desc(Compiler* c, const char* name);

// ---- Types (pl_types.cpp) ----

// The declared type of a type name, null type (with an error queued) when
// it does not resolve: built-in and user-defined names, then the unit's
// TYPE definitions (ASCII case ignored); composite types are built afresh
// in the current context; %ROWTYPE of a table, view or record variable
// (279, 280, 674), %TYPE of a variable, a record member path or a column
// (674); TABLE OF with an element that fails 674, INDEX BY a key type
// without an ordering 736.
PlDType compile_typenam(Compiler* c, Typenam* t);
// Registers a TYPE definition: a copy of its type in `ctx` (null: the
// current context) named by the definition, appended to the unit's types.
// Null when the type name fails.
TType* compile_typedef(Compiler* c, TypeDef* def, MemCtx* ctx);

// ---- Driver (pl_driver.cpp) ----

// Compiles routine `def` parsed from `text` into a fresh unit. Queued errors
// do not stop it; raised ones pass on after the thread's words are restored.
Compiler compile(MemCtx* mem, ProcDef* def, const char* text);
// A fresh unit: empty code and constant areas in the thread's context.
void init_unit(Compiler* c, MemCtx* mem, const char* text);
// Compiles one routine at the end of the code, inside the open scopes.
void compile_procedure(Compiler* c, ProcDef* def);
// Opens the routine's scope and compiles what comes before its statements
// (header word, parameters, language, ADJ_SP, declarations); the caller
// closes the scope. Null when the routine ends there: an error was queued,
// or it is bound to a built-in routine.
PlRoutine* open_routine(Compiler* c, ProcDef* def);
void compile_stmt(Compiler* c, Node* stmt);
// A statement list in order: a label before a loop names it; a nested
// routine joins the innermost routine's list, compiled after its body.
void compile_stmt_list(Compiler* c, List* stmts);
// The source position queued errors carry: the node's, or none.
void set_compile_pos(const void* node);
void clear_compile_pos();
// Orders a position table by first ip (entries with one first ip in any
// order).
void sort_code_positions(CodeSrcPos* table, int32_t n);

// ---- Blocks, branches, loops and jumps (pl_flow.cpp) ----

void compile_stmt_block(Compiler* c, StmtBlock* b);
void compile_ifelse(Compiler* c, IfElseStmt* s);
void compile_case_stmt(Compiler* c, CaseStmt* s);
void compile_loop(Compiler* c, LoopStmt* s);
void compile_for(Compiler* c, ForStmt* s);
void compile_label(Compiler* c, LabelStmt* l);
void compile_goto(Compiler* c, GotoStmt* g);
void compile_break(Compiler* c, BreakStmt* b);
void compile_continue(Compiler* c, ContinueStmt* s);
void compile_return(Compiler* c, ReturnStmt* r);

// ---- Exceptions (pl_except.cpp) ----

// A declared exception: 667-670, its id assigned (the highest so far + 1
// without a number) and the unit's list extended.
void compile_exception_def(Compiler* c, ExceptionDef* e);
// RAISE name [message] (786) and the bare re-raise.
void compile_throw(Compiler* c, ThrowStmt* t);
// TSQL RAISERROR: RAISE_S for a message text, RAISE_T for an error number;
// fewer than three arguments raise 549 at once.
void compile_raise(Compiler* c, RaiseStmt* r);
// An exception section at the current ip: the table (size, then id and
// handler ip pairs, OTHERS last), the handlers each ending in a jump to the
// FINALLY statements, then CLR_EX.
void compile_exception(Compiler* c, List* handlers);

// ---- Embedded SQL (pl_sql.cpp) ----

// The types of a statement's result columns, in order.
using PlColumns = std::vector<const TType*>;

// The error the analysis raised, queued as `number` with its text.
void queue_analysis_error(int number);
// A value of `from` may be stored as `to` (no code).
bool value_converts(const TType* from, const TType* to);
// The collection kind word a BULK target is pushed with.
int32_t coll_kind_code(const TType* t);
// CONST_I type id and precision of every field of `rec`.
void push_record_fields(Compiler* c, const PlRecordType* rec);
// One INTO target's reference; its type (null after a queued error).
PlDType push_into_target(Compiler* c, Node* target);
// The INTO targets of a single-row statement pushed (reference, type id,
// precision; a lone record target its field types): the number of targets,
// -1 after a queued error (686, 692, 694). `cols` null: the columns are
// known only at run time. `*fields` is the record's field count for a lone
// record target, else -1.
int32_t push_into_targets(Compiler* c, List* into, const PlColumns* cols, int32_t* fields);
// The same for BULK COLLECT (686, 689-692): each target a collection,
// pushed with its kind and member type (a lone collection of records: its
// field types).
int32_t push_bulk_targets(Compiler* c, List* into, const PlColumns* cols, int32_t* fields);
// The INTO targets and the executing instruction of prepared statement
// `slot`; `cols` are the result columns (Expr*).
void compile_into(Compiler* c, int32_t slot, List* cols, List* into, bool bulk, int32_t nparams);
// SELECT (also a set operation), INSERT, UPDATE or DELETE analysed for the
// unit; `formals` are a cursor's formal parameters. Raises what the
// analysis raises.
Query* analyse_sql_stmt(Node* stmt, List* formals);
// The statement's text with its variables printed as :1, :2, ...; INTO
// targets left out.
char* statement_text(Node* stmt);
// The query's rights on the unit's access list.
void add_query_access(Compiler* c, Query* q);
// The record a query's rows are fetched into: its result columns (Expr*)
// by name ("NO_NAME" for a column without one) and type.
PlRecordType* make_result_row_type(List* cols);

using PlParamTypes = std::vector<PlSqlParamType>;
// The collections among the procedural values q reads, numbered from
// `first`, each with a copy of its type in the unit's memory.
PlParamTypes collection_params(Compiler* c, Query* q, int32_t first);
// A SQL constant record (tag 877) holding `text` and the parameter types
// its analysis needs; returns its offset.
int32_t make_const_sql(Compiler* c, const char* text, const PlParamTypes& types = {});
void compile_select(Compiler* c, SelectStmt* s);
// SELECT value, analysed now and run as text when reached; its single
// column goes into frame slot `slot` as `type`.
void compile_select_value(Compiler* c, Node* value, int32_t slot, PlDType type);

void compile_dmlstmt(Compiler* c, Node* stmt);
// Any other SQL statement, run as written (705 SHOW, 782 PREPARE).
void compile_sql(Compiler* c, Node* stmt);
void compile_create_table(Compiler* c, CreateTabStmt* s);
// A FOR loop over a declared cursor or an inline query, in the loop `l`.
void compile_cursor_for(Compiler* c, ForStmt* s, PlLoop* l);
// The end of a routine that made temporary tables to be dropped.
void compile_drop_temp_tables(Compiler* c, PlRoutine* r);
// Takes the routine's provisional tables off the session's list (its body
// is compiled).
void untie_temp_tables(PlRoutine* r);

// ---- Cursors (pl_cursor.cpp) ----

// A cursor's query analysed with its formal parameters first in the
// statement's numbering: its row record and the procedural values it reads
// (`*refs`); null after 707 was queued.
PlRecordType* compile_cursor(Compiler* c, List* formals, Node* query, List** refs, Query** analysed = nullptr);
// CURSOR name [(formals)] IS query in a routine (751, 1061).
void compile_cursordef(Compiler* c, CursorDef* d);
// A package cursor at package variable `addr` (751 among the package's
// cursors, 1061).
void compile_pack_cursordef(Compiler* c, CursorDef* d, int32_t addr);
void compile_open_cursor(Compiler* c, OpenCursorStmt* s);
void compile_fetch(Compiler* c, FetchStmt* f);
void compile_close_cursor(Compiler* c, CloseCursorStmt* s);

// ---- FORALL (pl_forall.cpp) ----

// FORALL over a range, INDICES OF or VALUES OF a collection (762, 761,
// 763-769, 75, 702, 707).
void compile_forall(Compiler* c, ForallStmt* f);

// ---- Collection members (pl_member.cpp) ----

// The member `*at` of the collection on the stack (errors name the whole
// chain `head`) (an element or a
// method with its argument link); `*at` becomes the last component
// consumed. The element's or method's type; a method without a value
// (DELETE, EXTEND, TRIM) returns no type and sets `no_value`. 309, 75,
// 735, 1080.
PlDType compile_coll_member(Compiler* c, Ident* head, Ident** at, const PlDType& coll);

// ---- EXECUTE and dynamic SQL (pl_execute.cpp) ----

// A routine call statement, or EXECUTE IMMEDIATE (701, 702, 759, 309).
void compile_execute(Compiler* c, ExecuteStmt* e);
void compile_immediate_execute(Compiler* c, ExecuteStmt* e);
// USING values, each followed by CONST_I with its type id: their number,
// -1 after 702.
int32_t compile_using(Compiler* c, List* values);

// ---- Constants (pl_const.cpp) ----

// A literal in its own type; the result's type is null when nothing was
// emitted.
PlDType compile_const(Compiler* c, Node* literal);
// A literal converted at compile time to `target`'s type; errors are queued.
void compile_const_as(Compiler* c, Node* literal, const PlDType& target);
// A request parameter's current value as a constant of its type (NULL when
// absent); 245 for a type without a constant form.
PlDType compile_qry_param(Compiler* c, const StmtParam* p);

// ---- Expressions and conditions (pl_expr.cpp) ----

// Small helpers of the error messages: a node's text ("" when it cannot be
// shown), the errors queued so far, a name or "".
const char* text_of(Node* n);
int queued_errors();
inline const char* name_or_empty(const char* s) { return s ? s : ""; }

// Emits the code that leaves the expression's value on the stack and returns
// its type; the type is null when an error was queued.
PlDType compile_expr(Compiler* c, Node* expr);
// The type compile_expr would return, leaving no code, constants, scopes,
// slots or queued errors behind. The answer is remembered for the node
// while `remember` is set: only for nodes of the unit's own tree, which live
// as long as the compilation.
PlDType get_expr_dtype(Compiler* c, Node* expr, bool remember = true);
// An operator node (kind 0) as a value.
PlDType compile_oper(Compiler* c, Node* op);
// The conversion of a value of type `from` to `to`: nothing for the same
// type or NULL, else one TYPE_CONVERT. False (nothing emitted) when the
// value does not convert.
bool compile_type_convert(Compiler* c, const PlDType& from, const PlDType& to);
// A condition as jumps with open targets: its open-jump list (WriteBack*),
// null after a queued error.
List* compile_cond(Compiler* c, Node* cond);
