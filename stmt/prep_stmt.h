// Prepared statements of a session: PREPARE analyses a SELECT, INSERT,
// UPDATE or DELETE once and, when its analysis does not hang on parameter
// values, plans it once and keeps the plan; otherwise the statement is kept
// as SQL text and planned at every use. EXECUTE runs it by name with the
// request's parameter values, DEALLOCATE drops it, a cursor may be declared
// over a kept SELECT (its plan then lives until the last user lets go).
// The list is the session's (DBC::prepares); only the session's thread
// changes it, under the session's slot of __op_mutex2, which is also what
// readers on other threads hold.
#pragma once

#include <cstdint>

struct DBC;
struct DMLNode;
struct MemCtx;
struct Node;
struct Table;

// Node tag of a statement kept as text (planned at every use).
constexpr int32_t T_PrepText = 875;

// A table a kept plan was made over, as the catalog held it then. DDL (the
// session's own too) replaces or frees the descriptor, so the plan runs only
// while the catalog still holds that very descriptor.
struct PlanTable {
  Table* table;
  int32_t db_id;
  int32_t obj_id;
  int64_t def_time;
  bool temp;  // a session temporary table: no catalog lock
};

struct PrepStmt {
  int32_t tag;       // T_PrepText, or the kept plan's tag
  MemCtx* mem;       // the record's own context: the record, name and text
  char* name;
  char* text;        // UTF-8: the statement as received (kept plan) or printed back
  DMLNode* plan;     // kept plan (its own context, see DMLNode::keep_mem), or null
  uint8_t row_lock;  // a kept SELECT ... FOR UPDATE
  PlanTable* tables;  // the kept plan's tables (in mem), null otherwise
  int32_t table_num;
};

// PREPARE (PrepareStmt): 544 for a taken name, 1118 past max_prepare_num,
// 245 for a statement that is no SELECT, INSERT, UPDATE or DELETE. Sends
// "A" (the columns of a kept SELECT, none otherwise) for a SELECT and "$"
// when the statement has parameters.
void prepare_stmt(Node* node);
// EXECUTE of a prepared statement (ExePrepareStmt): 547 for an unknown
// name (a recorded error of the thread is raised again first), 1126 when a
// table of a kept plan was dropped or changed since PREPARE.
void dml_prepare_call(Node* node);
// DEALLOCATE (DeallocateStmt): 546 for an unknown name. A plan a cursor
// still uses stays with that cursor.
void deallocate(Node* node);
// Drops every prepared statement of the session (its cursors are closed
// first by the caller).
void close_all_prepares(DBC* session);

// The session's first prepared statement of that name (ASCII case folded
// unless cata_case_sensitive); null when none.
PrepStmt* find_prepare(DBC* session, const char* name);
// A statement kept as text planned in a context of its own (freed with
// free_kept_plan); null when the text holds no statement of the four kinds.
DMLNode* plan_prepared_text(const char* text);
// Before a kept plan of p runs: the catalog locks of its tables that the
// statement's text takes (IS for a SELECT without FOR UPDATE, IX otherwise,
// waiting without limit), then 1126 when a table was dropped or changed
// since PREPARE.
void hold_kept_plan(const PrepStmt* p);
// Frees a kept plan: its own context with everything in it.
void free_kept_plan(DMLNode* plan);
// Calls fn with the name and kept text (UTF-8, never null) of each prepared
// statement of the session, in list order, under the session's slot mutex
// (for views read by other threads; fn must neither block nor raise).
void for_each_prepare(DBC* session, int32_t session_id, void (*fn)(const char* name, const char* text, void* arg),
                      void* arg);
