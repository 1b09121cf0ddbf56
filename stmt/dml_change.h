// The UPDATE and DELETE executors. A searched statement first reads every
// row its plan selects (the row address and the cells the row layer needs,
// new values computed) and only then changes them, so that a row the
// statement moved or changed is never read again, and each row is changed
// once even when a join delivers it several times. Each row goes through
// the row layer (update_table_row, delete_table_row). The connection's row
// count and found flag are set, and at call level 0 the client receives "U"
// or "D" with the count (through g_result_writers).
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "storage/heap_block.h"
#include "types/qvvar.h"

struct DeleteNode;
struct Eval;
struct Node;
struct Record;
struct Table;
struct UpdateNode;
struct QVVar;

// Run one plan. Raise 248 / 247 (system or file table), 191 (a table
// reopened by id is gone), 848 / 946 (a row address that names no row),
// 1211 (a new value that fails, naming the column), 29 (the transaction's
// change count above max_trans_modify) and what the row layer raises.
void do_update(UpdateNode* node);
void do_delete(DeleteNode* node);

// The UPDATE and DELETE statements (UpdateStmt, DeleteStmt): analysed,
// planned, run.
void exec_update(Node* node);
void exec_delete(Node* node);

// Shared by both executors.
struct Cursor;
struct View;
struct SRow;
struct StmtParam;
struct Thd;
namespace dml {
// Counts one more changed row against max_trans_modify unless exempt.
void count_change(int32_t options);
// The table of a plan: attached, or opened by its ids (191 when gone).
Table* plan_table(Table* attached, int32_t db_id, int32_t table_id);
// A system table (outside maintenance mode; always for bulk requests) or a
// file table, which no UPDATE or DELETE changes.
bool unchangeable(const Table* t, bool bulk);
// "U" or "D" with rows, at call level 0.
void send_change_count(char tag, int32_t rows);
// The connection's row count and found flag.
void set_result(int32_t rows);
// Runs body(done), done counting the rows it changes, then sets it as the
// statement's result and sends it as the change count (tag "U" or "D");
// when body raises, sets the result alone and passes the error on.
template <typename Body>
void run_counted(char tag, Body&& body) {
  int32_t done = 0;
  try {
    body(done);
  } catch (...) {
    set_result(done);
    throw;
  }
  set_result(done);
  send_change_count(tag, done);
}
// The 16-byte row address e computes; missing_err when it names no row.
ROWID row_address(Eval* e, char* ws, int missing_err);

// The row positions a statement took, so that each row is changed once.
// While positions come rising (a scan of one store) none can repeat, and
// they are only listed; the first one that does not rise moves them into
// a hash set, which answers from then on.
class SeenRows {
 public:
  // True the first time pos comes.
  bool insert(int64_t pos) {
    if (rising_) {
      if (list_.empty() || pos > list_.back()) {
        list_.push_back(pos);
        return true;
      }
      rising_ = false;
      set_.insert(list_.begin(), list_.end());
      std::vector<int64_t>().swap(list_);
    }
    return set_.insert(pos).second;
  }
  void clear() {
    rising_ = true;
    list_.clear();
    set_.clear();
  }

 private:
  bool rising_ = true;
  std::vector<int64_t> list_;
  std::unordered_set<int64_t> set_;
};

// The cursor of a positioned statement of procedural code: the one the
// statement's last parameter (a cursor variable's value) names. Raises 13
// when there is no such parameter or the cursor is not open.
Cursor* current_of_cursor();

// The cursor's current row of table, read as the transaction sees it and
// made the thread's current row (column values read it) for the scope;
// missing_err when the cursor is not on a row of that table or the row is
// gone.
class CursorRow {
 public:
  CursorRow(Cursor* cursor, Table* table, int missing_err);
  ~CursorRow();
  CursorRow(const CursorRow&) = delete;
  CursorRow& operator=(const CursorRow&) = delete;
  ROWID rid;

 private:
  Thd* thd_;
  SRow* saved_;
  QVVar image_{};
};

// The view's row-level INSTEAD OF triggers for one row: each enabled one of
// the event runs when its UPDATE OF columns and WHEN condition take the
// row. 245 when none is defined for the event (the row cannot change);
// 249 when the nesting guard refuses one, since a view row has no change of
// its own to make in the trigger's place. Returns the number defined.
int view_row_triggers(View* view, int event, Record* new_row, Record* old_row);
// The view's statement-level INSTEAD OF triggers of the event; true when
// one ran, 249 when the nesting guard refuses one.
bool view_stmt_triggers(View* view, int event);

// The parameter rows of an array request: taken from the thread (its count
// set to 0), stepped row by row, the first put back at the end.
class BulkRows {
 public:
  BulkRows();
  ~BulkRows();
  BulkRows(const BulkRows&) = delete;
  BulkRows& operator=(const BulkRows&) = delete;
  void next();

 private:
  Thd* thd_;
  StmtParam* first_;

 public:
  int32_t rows;
};
}  // namespace dml
