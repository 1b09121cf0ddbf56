// Commands and savepoints of a transaction: start and end of a statement,
// command-begin and savepoint undo items, and rollback of one command, back
// to a savepoint, or of the whole transaction (which stays active).
// All run on the thread bound to the transaction.
#pragma once

#include <cstdint>
#include <vector>

struct TransCallback;
struct TransCtl;
struct TransRowNum;

constexpr int SP_LEVEL_MAX = 32767;
constexpr int SP_NAME_MAX = 64;

// Starts a statement; raises 849 for a writing command in a READ ONLY or
// declared read-only transaction, before anything is logged.
void begin_command(bool read_only);
// Ends a statement: callbacks, auto-commit, row counts. Inside an
// InnerCmdScope only the statement's own success callbacks run: its row
// counts and deferred index changes go to the statement around it.
void end_command();
// Undoes the statement cmd of the current transaction, with the statements
// run inside it (their commands numbered above cmd).
void rollback_cmd(uint32_t cmd);

// A statement run inside the running one (dynamic SQL, a routine called by
// its name, a change made by procedural code): it takes a command number above the outer one's, and row counts
// and command callbacks of its own; the outer statement's state comes back
// when it ends, so that the outer's failure still undoes everything back to
// its own start, the inner statement's changes included. A failed inner
// statement is undone back to its own start only. The scope is left on the
// thread (and transaction) it was entered on.
class InnerCmdScope {
 public:
  // The inner statement begins (begin_command) and ends its command itself.
  InnerCmdScope();
  // A scope not left restores the outer state without undoing anything.
  ~InnerCmdScope();
  InnerCmdScope(const InnerCmdScope&) = delete;
  InnerCmdScope& operator=(const InnerCmdScope&) = delete;
  // Ends the inner statement. A failure at a level that ends only the
  // statement (up to ERR_ERROR; 0 counts as ERR_ERROR) is undone; a higher
  // level leaves the undo to the outer statement's failure path. May raise
  // when the undo or the end of the inner command fails (the outer state is
  // back all the same).
  void leave(bool ok, int err_level = 0);

 private:
  struct Pending {
    TransRowNum* rows;
    int32_t ins, del;
  };
  void restore();
  TransCtl* ctl_;
  uint64_t trans_id_;
  uint32_t cmd_no_;
  uint16_t depth_;
  uint8_t in_cmd_, cmd_read_only_;
  bool left_ = false;
  TransCallback* on_ok_;
  TransCallback* on_err_;
  TransCallback* on_end_;
  TransCallback* on_idx_;
  std::vector<Pending> pending_;
};
// SAVEPOINT name (raises 34, 69).
void create_savepoint(const char* name);
// ROLLBACK TO name; an unknown name records notice 36 and changes nothing.
void rollback_trans_to(const char* name);
void rollback_trans_to(int level);
// Undoes the whole transaction (null: current); it stays active.
void rollback_trans(TransCtl* ctl);
uint64_t undo_reg_cmd_begin(TransCtl* ctl);
uint64_t undo_reg_savepoint(TransCtl* ctl);
