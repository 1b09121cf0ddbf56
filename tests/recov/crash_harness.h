// Child processes of the crash tests: each child sets up its database with
// the node database helpers (tests/support/node_db.h), runs the start-up's
// recovery and then the test's work until it ends itself or the parent kills
// it with SIGKILL.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct TransCtl;
struct XItem;

#include "tests/support/node_db.h"

// Runs body in a forked child (body must end the process with _exit; a
// QVEx escaping it is printed and gives status 7), or kills it with SIGKILL
// after kill_after_us (> 0). Returns its exit status, -1 when killed, 100 +
// the signal of another death, 200 when no child could be made.
int run_child(const std::function<void()>& body, int kill_after_us);
// As run_child, but the kill delay starts only once the child called
// child_ready() (start-up and recovery done), so that a loaded machine does
// not turn every work round into a start-up kill. A child that never reports
// ready within 60 s is killed then.
int run_child_after_ready(const std::function<void()>& body, int kill_after_us);
// Called by a child when its work begins; nothing outside run_child_after_ready.
void child_ready();

// QV_CRASH_ROUNDS, else def: the number of kill rounds of a long run.
int crash_rounds(int def);
// QV_CRASH_SEED, else def: the seed of a run's kill moments and work.
uint32_t crash_seed(uint32_t def);

// Appends line to fd; exits 5 when the write is short.
void append_line(int fd, const std::string& line);

// A child's standard error goes to dir/child.err, kept with a failed home;
// echo_child_err passes it on to the parent's and returns rc.
void redirect_child_err(const std::string& dir);
int echo_child_err(const std::string& dir, int rc);

// Begins a transaction on the child's main thread and logs "B <id>" to fd.
// Exits 3 when the id is not above max_tid (ids must rise across crashes),
// which it then becomes.
TransCtl* begin_logged_trans(int fd, uint64_t& max_tid);

// Replaces the folder before with a copy of the home dir, taken before a
// round so that a failing round can be replayed from the state it met.
void copy_home(const std::string& dir, const std::string& before);
// Keeps the home dir of a failed round (with the copy taken before it, when
// before names one) in a new folder under QV_CRASH_KEEP, else /tmp, that
// outlives the test; prints and returns its path.
std::string keep_home(const std::string& dir, const std::string& before, const std::string& tag);

// Ends the calling process with status 9 right after storage registers
// (through reg_redo_item) the first redo record for which `when` answers
// true, once the log holds that record: a kill at a named step. Null
// stops nothing. For children only.
void stop_after_record(std::function<bool(const XItem*)> when);
// Stops the child after the k-th record (from 1) registered while recovery
// runs (sys_state 5).
void stop_in_recovery_after(int k);

// A second crash at every step of a recovery: the crashed home in dir is
// saved in `crashed`; then for k = 1, 2, ... that copy replaces dir,
// recover(k) runs in a child, which must call stop_in_recovery_after(k)
// before its recovery and _exit(0) after it (before the rest of the
// start-up), then check(), in a child, must exit 0 on what it left. Ends after the first round whose recovery finished
// before its k-th record. Returns "" or what failed (the round's home is
// kept, see keep_home).
std::string crash_at_every_recovery_step(const std::string& dir, const std::string& crashed,
                                         const std::function<void(int)>& recover,
                                         const std::function<void()>& check);

struct Store;
struct Table;

// The store holding the rows of global store gsto on this node; the child
// exits with 4 when it has none.
Store* major_store(uint32_t gsto);

// Rows of store s that the current transaction sees, block by block up to
// its hot block (the child exits with 4 when a block cannot be read).
int store_rows_seen(Store* s);

// Rows (k, 'row k') for k in [from, to) into heap table t, one statement
// each, in the current transaction.
void insert_numbered_rows(Table& t, int from, int to);
