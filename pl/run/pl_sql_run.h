// Embedded SQL of the interpreter: the statement parameters an instruction
// installs, the plan cache kept in a routine's SQL constant records, and the
// running of one plan with its INTO binding.
#pragma once

#include <cstdint>

#include "pl/compile/pl_consts.h"

struct DMLNode;
struct MemCtx;
struct Procedure;
struct QVVar;
struct StmtParam;
struct Thd;
struct TType;

// What a plan cell points at names itself by its first word: a statement
// record not looked up yet (PL_CONST_SQL_TAG, pl_consts.h), a plan root
// (878..881), or a deferred text (a statement planned only when it runs).
constexpr int32_t PL_DEFERRED_TAG = 875;
struct PlDeferred {
  int32_t tag;  // PL_DEFERRED_TAG
  int32_t spare;
  char* text;   // UTF-8, the node's own copy
  int64_t spare2;
};
static_assert(sizeof(PlDeferred) == 24);

// The tag of what a cell points at, 0 for an empty cell.
int32_t pl_cell_tag(const QVVar* cell);
// Makes the cell point at p (present, out of line, owning nothing).
void pl_set_cell(QVVar* cell, void* p);

// The error recorded in the calling thread (what SQLCODE and SQLERRM read,
// the one a handler deals with), kept across work that records and clears
// errors of its own: the analysis of a statement, an autonomous rollback.
class PlSavedError {
 public:
  PlSavedError();
  PlSavedError(const PlSavedError&) = delete;
  PlSavedError& operator=(const PlSavedError&) = delete;
  int32_t level() const { return level_; }
  // Records the kept error in the thread again.
  void put_back() const;
  // Whether the thread still records the kept error and no other.
  bool still_recorded() const;

 private:
  Thd* thd_;
  int32_t level_, no_, code_;
  char text_[256];
};

// The thread's statement parameters for one instruction: n (value, type id)
// pairs at `pairs` as views of the value cells (nothing when n is 0); the
// previous ones are put back at the end of the scope.
class PlStmtParams {
 public:
  PlStmtParams(QVVar* pairs, int32_t n);
  ~PlStmtParams();
  PlStmtParams(const PlStmtParams&) = delete;
  PlStmtParams& operator=(const PlStmtParams&) = delete;

 private:
  Thd* thd_;
  StmtParam* saved_;
  int32_t saved_num_, saved_rows_;
  StmtParam* mine_ = nullptr;
};

// The plan of the SQL constant record at consts + off of `proc`, one
// reference taken for the caller, or a deferred node (owned by the caller)
// for a statement that cannot be planned ahead, is planned only per run
// (an invoker-rights routine: its names resolve in each caller's schema,
// its rights are each caller's), or failed to plan now. Plans are made
// with the thread's statement parameters' types and kept for 300 counted
// uses (INSERT ... VALUES for ever), shared by every session, under the
// record's exclusive in-memory-object lock. Never null.
void* pl_load_const_sql(Procedure* proc, char* consts, int32_t off);
// Gives back one reference; the last frees the plan.
void pl_release_plan(DMLNode* plan);
// Empties a plan cell: a deferred node is freed, a plan given back.
void pl_free_plan_cell(QVVar* cell);
// Frees the plans the routine's records still cache (the routine is freed).
void pl_free_proc_plans(Procedure* proc);
// Plans made for SQL constant records since the start (a test hook).
int64_t pl_const_sql_plannings();

// Runs a plan with the statement parameters installed: the INTO binding
// (mode >= 0; its errors are raised), a statement memory context, the
// plan's table locks and its executor; a query without INTO sends its rows
// to the client when `send_rows`. False with the error recorded in the
// thread when an error of level 3 or below was caught; others pass on.
bool pl_run_plan(DMLNode* plan, QVVar* descri, int32_t k, int32_t mode, int32_t limit, bool send_rows = false);
// The UTF-8 text of the statement a plan cell names before its look-up (a
// SQL constant record or a deferred node), null for a plan.
const char* pl_cell_text(const QVVar* cell);
// Plans the INSERT INTO `target` of the query `text` for one run and runs
// it as pl_run_plan does (false with the error recorded when planning or
// the run failed).
bool pl_run_insert_of(const char* text, const char* target);

// INSERT ... EXECUTE's target as its caller names it, checked before the
// routine runs (perhaps as its owner): the table resolves in the caller's
// schema (191 when there is none such) and the caller holds INSERT on it
// (168). Returns the target qualified by the table's schema (a session
// temporary table as named), its column list kept, in the current context.
char* pl_bind_insert_target(const char* target);

// Where the rows of a second-dialect routine's query without INTO go:
// nowhere (the default: a job, a trigger), to the client as result sets
// (a client's block or call), or into a table (INSERT ... EXECUTE of a
// routine, `target` as graft_insert reads it). Per thread; a scope sets it
// for what runs inside and puts the previous one back.
enum PlRowsTo : int8_t { PL_ROWS_DROP = 0, PL_ROWS_CLIENT = 1, PL_ROWS_TABLE = 2 };
struct PlRowSink {
  PlRowsTo to;
  const char* target;  // PL_ROWS_TABLE only; outlives the scope
};
PlRowSink pl_row_sink();
class PlRowsScope {
 public:
  explicit PlRowsScope(PlRowsTo to, const char* target = nullptr);
  ~PlRowsScope();
  PlRowsScope(const PlRowsScope&) = delete;
  PlRowsScope& operator=(const PlRowsScope&) = delete;

 private:
  PlRowSink saved_;
};
// Whether the procedural code running now was started by the client itself
// (its CALL or EXEC, its block, and the procedural calls inside them), so
// that it may hold an exchange of its own with the client (the client
// stream of the import routines). A routine an SQL expression calls, a
// trigger and a job run without it. Per thread; a scope sets it for what
// runs inside and puts the previous one back.
bool pl_client_call();
class PlClientCallScope {
 public:
  explicit PlClientCallScope(bool on);
  ~PlClientCallScope();
  PlClientCallScope(const PlClientCallScope&) = delete;
  PlClientCallScope& operator=(const PlClientCallScope&) = delete;

 private:
  bool saved_;
};
// Plans a text for one run (force), the plan's memory drawn from `home`
// (null: the current context); false with the error recorded when it fails
// or holds no statement of the four kinds.
bool pl_plan_once(const char* text, DMLNode** out, MemCtx* home = nullptr);
// Frees a plan made by pl_plan_once.
void pl_free_once(DMLNode* plan);
// Records a caught error in the thread (the one raised is already there).
void pl_forget_open_objs();
