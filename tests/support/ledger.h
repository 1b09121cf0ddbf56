// The client's record of what it was told: each row a test writes is
// committed (the statement or its COMMIT answered OK), failed (a numbered
// error: nothing of it was committed) or unknown (the connection ended
// before the answer). After a fault the rows read back are held against it:
// a committed row is there exactly once, a failed one not at all, an
// unknown one at most once, and no row is there that was never sent.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/wire_client.h"

namespace qvtest {

enum class Outcome { committed, failed, unknown };

// What a client learnt of a statement: its outcome, the error text of a
// failed one, and the rows of its answer (fields joined by ',').
struct Answer {
  Outcome outcome = Outcome::unknown;
  std::string error;
  std::vector<std::string> rows;
};

// Sends sql on a logged-in connection and reads the whole answer. Only an
// answer that ends as the protocol ends one is an outcome the client knows.
Answer ask(const WireClient& c, const std::string& sql);

struct Ledger {
  std::map<int, Outcome> rows;  // row key -> the outcome of its statement
  std::string first_error;      // of the first statement not committed
};

// The rows keys were written by a statement (or a transaction) that ended
// as a did. A key recorded again keeps its first outcome unless that was
// failed (a row may be written again after its first try failed).
void record(Ledger& l, const std::vector<int>& keys, const Answer& a);
void record(Ledger& l, int key, const Answer& a);

struct LedgerCounts {
  int committed = 0, failed = 0, unknown = 0;
};
LedgerCounts counts(const Ledger& l);

// The faults of the keys read back (one per row read, duplicates kept)
// against l: each a line, at most max_lines; "" when none. lost counts the
// committed rows missing.
std::string ledger_faults(const Ledger& l, const std::vector<int>& seen, int* lost = nullptr, size_t max_lines = 20);

// The numbers of a one-column answer.
std::vector<int> keys_of(const Answer& a);

// One copy of a store as its node lists it: the state and then what must
// be equal on every copy (row count, deleted count, LSN, checksum, ...).
struct CopyState {
  int node = 0;
  std::string state;
  std::string content;
};

// "" when every copy's content equals the first's, else a line naming
// the copies that differ.
std::string copies_faults(const std::vector<CopyState>& copies);

}  // namespace qvtest
