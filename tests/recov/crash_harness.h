// Child processes of the crash tests: each child sets up the runtime in a
// database folder, creates the database or opens the one there, runs the
// start-up's recovery and then the test's work until it ends itself or the
// parent kills it with SIGKILL.
#pragma once

#include <functional>
#include <string>

struct Thd;

// What a child's database holds beyond the redo log, LSYS1 and the undo
// spaces: with heap, GSYS1 (space 1) and DATA1 for global stores of tables
// on a single-node cluster.
struct ChildDbKind {
  bool heap = false;
};

// Runtime of the child in dir (created folders, one thread, a write-back
// thread), then the database: created when new, else the control file, the
// redo log, the spaces and the stores opened (no recovery yet). Returns
// whether the database existed. Exits 6 when dir cannot be entered.
bool open_child_db(const std::string& dir, ChildDbKind kind);
// The start-up after open_child_db: heap undo appliers (heap kind), recovery
// when the database was not closed cleanly, run state 1, ids moved on, undo
// spaces reset, the checkpoint ring. Appliers a test overrides must be set
// before this call.
void recover_child_db(bool existed, ChildDbKind kind);
// The child's main thread context.
Thd* child_thd();
// Gives the calling thread of the child a new thread context (never freed).
Thd* bind_child_thd();

// Runs body in a forked child (body must end the process with _exit; a
// QVEx escaping it is printed and gives status 7), or kills it with SIGKILL
// after kill_after_us (> 0). Returns its exit status, -1 when killed, 100 +
// the signal of another death.
int run_child(const std::function<void()>& body, int kill_after_us);
// As run_child, but the kill delay starts only once the child called
// child_ready() (start-up and recovery done), so that a loaded machine does
// not turn every work round into a start-up kill. A child that never reports
// ready within 60 s is killed then.
int run_child_after_ready(const std::function<void()>& body, int kill_after_us);
// Called by a child when its work begins; nothing outside run_child_after_ready.
void child_ready();

// Appends line to fd; exits 5 when the write is short.
void append_line(int fd, const std::string& line);
