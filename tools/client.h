// What the SQL clients of the project (qvsql, the end-to-end SQL suite, the
// crash loop) share over the link client: a thread context for a program,
// running one statement into a plain outcome with its rows as text, and
// cutting a script into statements.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct RDBC;
struct QVVar;

namespace qvclient {

// Brings up what the link client needs in a program of its own (thread keys,
// memory, character sets; once) and installs a thread context on the caller
// when it has none.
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
  // Output parameters of an EXECUTE: "OUT <position>: <value>".
  std::vector<std::string> outs;
};

// Why a login failed: kind as DlLoginFailKind (values refused here, no
// server at the address, refused by the server) and the reason's text.
struct LoginFailure {
  int kind = 0;
  std::string text;
};

// Logs in with the link client (texts in UTF-8; the session's time zone
// when one is given, else the server's def_timezone); null when the login
// failed, with the reason in `why` when given. A refused login is not
// retried.
RDBC* connect(const std::string& host, int port, const std::string& database, const std::string& user,
              const std::string& password, LoginFailure* why = nullptr, const std::string& time_zone = "",
              bool tsql = false);
void disconnect(RDBC* conn);
// Runs one statement and reads its whole reply. A broken connection gives
// ok false with the local error (and `broken` set when given).
Outcome run(RDBC* conn, const std::string& sql, bool* broken = nullptr);

// Where the rows of a statement go as they arrive: the column names (as the
// server sends them), then each row's cells as text with their NULL marks.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void head(const std::vector<std::string>& columns) = 0;
  virtual void row(const std::vector<std::string>& cells, const std::vector<bool>& nulls) = 0;
  // Whether the result sets of a batch's later statements come too (each
  // after end_set, with a head of its own); else only the first does.
  virtual bool wants_every_set() const { return false; }
  virtual void end_set() {}
};
// Runs one statement, its rows to `sink` one at a time (nothing collected:
// the memory of each row is released after the sink took it); the outcome
// holds no rows then.
Outcome run(RDBC* conn, const std::string& sql, RowSink& sink, bool* broken = nullptr);

// The lines an IMPORT ... FROM STREAM reads, taken from a file one at a
// time as they are sent (never held whole): a line ends at "\n", a "\r"
// before it and empty lines are dropped. `import_no` (0: none) lets a later
// run resume: the lines the server reports as taken are passed over. Each
// line the server refused goes to `rejected`; `lines_read` counts the lines
// of the file read so far, `position` is what the server reported.
struct ImportFile {
  FILE* file = nullptr;
  int64_t import_no = 0;
  std::function<void(const std::string& error, const std::string& line)> rejected;
  int64_t lines_read = 0;
  int64_t position = 0;
  bool streamed = false;  // the server asked for the stream
};
// Runs the statement as run() does; when the server asks for the stream
// ("<"), the lines of `in` are sent.
Outcome run(RDBC* conn, const std::string& sql, RowSink& sink, ImportFile* in, bool* broken = nullptr);

// Runs a statement once per row of text parameters (rows of `nparams`
// cells, row after row; an absent cell is NULL) in requests of up to
// `batch` rows; the server converts the texts to the columns' types. The
// outcome's count sums the rows changed; the first failing request stops
// the run (`done` then tells how many rows went through before it).
Outcome run_text_params(RDBC* conn, const std::string& sql, int nparams,
                        const std::vector<const std::string*>& cells, int batch, int64_t* done = nullptr,
                        bool* broken = nullptr);

// A column's own name from the server's full name: "SCHEMA.TABLE.COL"
// gives "COL", "SCHEMA.TABLE.COL%ALIAS" gives "ALIAS".
std::string short_name(const std::string& full);

// A cell of a link row as text; "NULL" when absent.
std::string cell_text(const QVVar* v, int32_t type_id);

// A statement of a script and the line it starts on.
struct Statement {
  std::string sql;
  int line = 0;
};

// Cuts text fed in pieces (lines at a terminal, a whole file) into
// statements: each ends with ";" outside quotes and comments ("--" to the
// end of the line, "/* ... */"), or at a line holding only "/". A
// procedural unit (an anonymous block, CREATE PROCEDURE, FUNCTION, TRIGGER,
// PACKAGE or TYPE) holds ";" of its own and ends only at such a "/" line
// (or at the end of the input). Comments before a statement are dropped,
// those inside it kept. In batch mode (TSQL sessions, where ";" ends
// nothing) the text is cut into batches instead, each ended by a line
// holding only GO (any case) or by the end of the input.
class Splitter {
 public:
  explicit Splitter(bool batches = false) : batches_(batches) {}
  void feed(const std::string& text, std::vector<Statement>& out);
  // The last statement when it has no ";".
  void finish(std::vector<Statement>& out);
  // Whether a statement has begun (for a continuation prompt).
  bool pending() const { return has_code_ || state_ != State::CODE; }
  void clear();

 private:
  enum class State { CODE, LINE_COMMENT, BLOCK_COMMENT, QUOTE };
  void end_statement(std::vector<Statement>& out);
  State state_ = State::CODE;
  char quote_ = 0;
  std::string cur_;
  size_t line_at_ = 0;  // where the current line starts in cur_
  bool line_blank_ = true;  // the current line holds only blanks and at most one "/"
  bool has_code_ = false;
  int8_t block_ = -1;  // the statement is a procedural unit: -1 not known yet
  int line_ = 1, start_line_ = 1;
  char prev_ = 0;
  bool batches_ = false;
};

// Statements of a script as Splitter cuts them;
// a last one without ";" counts too. Comment-only and blank pieces are
// dropped. `lines` (when given) gets the line each statement starts on.
std::vector<std::string> split_sql(const std::string& text, std::vector<int>* lines = nullptr);

// Aligned text of a result set: header, rule, rows, "(N rows)".
std::string format_rows(const Outcome& o);

}  // namespace qvclient
