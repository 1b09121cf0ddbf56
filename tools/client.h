// What the SQL clients of the project (qvsql, the end-to-end SQL suite, the
// crash loop) share over the link client: a thread context for a program,
// running one statement into a plain outcome with its rows as text, and
// cutting a script into statements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RDBC;
struct QVVar;

namespace qvclient {

// Brings up what the link client needs in a program of its own (thread keys,
// memory, character sets) and installs a thread context on the caller.
void init_program();

// One statement's outcome. With ok false, code is the external error number
// (0 when the text carries none) and error the text "[E<code>] message".
struct Outcome {
  bool ok = true;
  int code = 0;
  std::string error;
  int kind = 0;        // result kind of the reply (2: rows)
  int64_t count = 0;   // rows inserted, updated or deleted
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;  // "NULL" for an absent value
};

// Logs in with the link client; null when the login failed. A local failure
// (a refused value, no server) is null too.
RDBC* connect(const std::string& host, int port, const std::string& database, const std::string& user,
              const std::string& password);
void disconnect(RDBC* conn);
// Runs one statement and reads its whole reply. A broken connection gives
// ok false with the local error (and `broken` set when given).
Outcome run(RDBC* conn, const std::string& sql, bool* broken = nullptr);

// A cell of a link row as text; "NULL" when absent.
std::string cell_text(const QVVar* v, int32_t type_id);

// Statements of a script: each ends with ";" outside quotes and comments;
// a last one without ";" counts too. Comment-only and blank pieces are
// dropped. `lines` (when given) gets the line each statement starts on.
std::vector<std::string> split_sql(const std::string& text, std::vector<int>* lines = nullptr);

// Aligned text of a result set: header, rule, rows, "(N rows)".
std::string format_rows(const Outcome& o);

}  // namespace qvclient
