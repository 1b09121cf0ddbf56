// qvsql: the command-line SQL client over the database-link client.
// At a terminal it logs in first, then reads statements with line editing
// and history (~/.qvsql_history); from a pipe, -f file or -c it runs them as
// a script. Statements end with ";" (or a line holding only "/"); lines that
// start with "\" are client commands (\? lists them). Result sets print as
// aligned text (or CSV, or one field per line), rows as they arrive; counts
// as "(N rows affected)"; notices and errors go to standard error, errors
// of a script with the file line of the failing statement. Exit status: 0,
// 1 when a statement failed, 2 when the login failed or the arguments are
// wrong, 3 when --stop-on-error stopped the script.
#include <fcntl.h>
#include <strings.h>
#include <getopt.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/dblink.h"
#include "net/sys_var.h"
#include "text/timez.h"
#include "tools/client.h"

namespace {

constexpr int EXIT_FAILED = 1, EXIT_USAGE = 2, EXIT_STOPPED = 3;
// Rows whose widths set the columns of an aligned result; later rows keep
// those widths, so a large result never sits in memory whole.
constexpr size_t kAlignRows = 1000;
// Rows per request of a \copy load.
constexpr int kLoadBatch = 10000;
// The server's code for a transaction past its max_trans_modify rows.
constexpr int kTransModifyMax = 14024;

const char kHelp[] =
    "qvsql: the Qova SQL client\n"
    "usage: qvsql [options] [-c SQL]... [-f FILE]\n"
    "  -h, --host HOST        server address (127.0.0.1)\n"
    "  -p, --port PORT        server port (5138)\n"
    "  -d, --database NAME    database (SYSTEM)\n"
    "  -u, --user NAME        user (SYSDBA)\n"
    "  -c, --command SQL      run these statements and leave (may be repeated)\n"
    "  -f, --file FILE        run the statements of FILE and leave (- for standard input)\n"
    "  -s, --stop-on-error    stop a script at the first failing statement (exit status 3)\n"
    "      --csv              print result sets as CSV\n"
    "  -x, --expanded         print each field of a row on a line of its own\n"
    "      --null TEXT        how NULL is shown (empty by default)\n"
    "      --tsql             log in speaking the TSQL dialect; batches end with a line holding GO\n"
    "      --time-zone TZ     the session's time zone, GMT+hh:mm or GMT-hh:mm up to 14:00\n"
    "                         (by default the server's def_timezone)\n"
    "      --full-names       column headers with schema and table (SCHEMA.TABLE.COLUMN)\n"
    "  -E, --echo-hidden      print the SQL behind the \\d commands\n"
    "  -t, --timing           print the time each statement took\n"
    "  -i, --import-file FILE the lines an IMPORT ... FROM STREAM reads (one row a line)\n"
    "      --import-no N      the import's number: a later run with it resumes after the\n"
    "                         lines the server took\n"
    "      --help             print this text\n"
    "The password comes from QVSQL_PASSWORD, else it is asked for at the terminal\n"
    "(without either qvsql does not log in).\n"
    "At the terminal statements end with \";\"; type \\? for the client commands.\n";

const char kCommands[] =
    "  \\q                 leave (also quit, exit or Ctrl-D)\n"
    "  \\dt [PATTERN]      list tables (LIKE pattern on the name)\n"
    "  \\dv [PATTERN]      list views\n"
    "  \\di [PATTERN]      list indexes\n"
    "  \\du                list users and roles\n"
    "  \\d NAME            describe a table: columns, keys, indexes\n"
    "  \\x                 expanded output on or off\n"
    "  \\timing            statement times on or off\n"
    "  \\null TEXT         how NULL is shown\n"
    "  \\copy TABLE [(COL, ...)] FROM FILE [HEADER] [DELIMITER C]\n"
    "                     load a CSV file through a prepared INSERT, in batches\n"
    "                     (an empty unquoted field is NULL)\n"
    "  \\?                 this list\n";

struct Options {
  std::string host = "127.0.0.1", database = "SYSTEM", user = "SYSDBA", file;
  int port = 5138;
  std::vector<std::string> commands;
  bool stop_on_error = false, csv = false, expanded = false, full_names = false, echo_hidden = false,
       timing = false, tsql = false;
  std::string null_text, time_zone;
  std::string import_file;  // the lines of IMPORT ... FROM STREAM
  int64_t import_no = 0;
};

// The connection, reopened after a Ctrl-C closed it.
struct Shell {
  Options opt;
  std::string password;
  RDBC* conn = nullptr;
  bool interactive = false;
  std::string source = "<stdin>";  // for error lines
  int status = 0;
  // The session variables the user SET, by name, the last SET of each:
  // a new connection gets them again.
  std::vector<std::pair<std::string, std::string>> settings;
};

// Ctrl-C: during a statement the connection's socket is shut, which ends
// the statement's wait for its reply; at the prompt the line is dropped.
std::atomic<int> running_sock{-1};
volatile sig_atomic_t interrupted = 0;

void on_sigint(int) {
  interrupted = 1;
  int s = running_sock.load();
  if (s >= 0) shutdown(s, SHUT_RDWR);
}

// A line read from the terminal with echo off; false without a terminal.
bool prompt_password(std::string* out) {
  FILE* tty = fopen("/dev/tty", "r+");
  if (!tty) return false;
  fputs("Password: ", tty);
  fflush(tty);
  termios old{};
  bool restore = tcgetattr(fileno(tty), &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
  }
  char buf[256] = "";
  if (!fgets(buf, sizeof buf, tty)) buf[0] = 0;
  if (restore) tcsetattr(fileno(tty), TCSAFLUSH, &old);
  fputs("\n", tty);
  fclose(tty);
  std::string pw(buf);
  while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
  explicit_bzero(buf, sizeof buf);
  *out = std::move(pw);
  return true;
}

void print_notice(void*, const char* text) {
  fflush(stdout);
  fprintf(stderr, "%s\n", text);
}

// A SEND_MSG text, shown where the statement's output goes as it arrives.
void print_message(void*, const char* text, int32_t len) {
  fwrite(text, 1, static_cast<size_t>(len), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

bool log_in(Shell& sh) {
  qvclient::LoginFailure why;
  sh.conn = qvclient::connect(sh.opt.host, sh.opt.port, sh.opt.database, sh.opt.user, sh.password, &why,
                              sh.opt.time_zone, sh.opt.tsql);
  if (sh.conn) {
    sh.conn->on_notice = print_notice;
    sh.conn->on_message = print_message;
    return true;
  }
  std::string where = sh.opt.host + ":" + std::to_string(sh.opt.port);
  switch (why.kind) {
    case DL_FAIL_NO_SERVER:
      fprintf(stderr, "qvsql: no server at %s (%s)\n", where.c_str(), why.text.c_str());
      break;
    case DL_FAIL_VALUES:
      fprintf(stderr, "qvsql: login not sent: %s\n", why.text.c_str());
      break;
    default:
      if (why.text == "Illegal user.")
        fprintf(stderr, "qvsql: login to %s refused: Illegal user. (wrong user name or password for %s)\n",
                where.c_str(), sh.opt.database.c_str());
      else
        fprintf(stderr, "qvsql: login to %s refused: %s\n", where.c_str(), why.text.c_str());
      break;
  }
  return false;
}

// CSV text of a field: quoted when it holds the delimiter, a quote or a
// line break.
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

size_t text_width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Prints a result set as it arrives.
class Printer : public qvclient::RowSink {
 public:
  explicit Printer(const Options& o) : opt_(o) {}
  void head(const std::vector<std::string>& columns) override {
    for (const std::string& c : columns) names_.push_back(opt_.full_names ? c : qvclient::short_name(c));
    if (opt_.csv) {
      std::string line;
      for (size_t i = 0; i < names_.size(); ++i) line += (i ? "," : "") + csv_field(names_[i]);
      printf("%s\n", line.c_str());
    }
  }
  void row(const std::vector<std::string>& cells, const std::vector<bool>& nulls) override {
    ++rows_;
    std::vector<std::string> shown(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) shown[i] = nulls[i] ? opt_.null_text : cells[i];
    if (opt_.csv) {
      std::string line;
      for (size_t i = 0; i < shown.size(); ++i) line += (i ? "," : "") + (nulls[i] ? "" : csv_field(shown[i]));
      printf("%s\n", line.c_str());
    } else if (opt_.expanded) {
      size_t w = 0;
      for (const std::string& n : names_) w = std::max(w, text_width(n));
      printf("-[ RECORD %lld ]%s\n", static_cast<long long>(rows_), std::string(w > 10 ? w - 10 : 1, '-').c_str());
      for (size_t i = 0; i < shown.size(); ++i)
        printf("%s%s | %s\n", names_[i].c_str(), std::string(w - text_width(names_[i]), ' ').c_str(),
               shown[i].c_str());
    } else {
      held_.push_back(std::move(shown));
      if (held_.size() >= kAlignRows) flush_rows();
    }
  }
  bool wants_every_set() const override { return true; }
  // A batch's next result set follows: this one ends as a statement's does.
  void end_set() override {
    finish(true);
    names_.clear();
    widths_.clear();
    held_.clear();
    headed_ = false;
    rows_ = 0;
  }
  // The end of a result set: the rows still held, and the row count unless
  // the statement failed.
  void finish(bool ok) {
    if (!opt_.csv && !opt_.expanded) flush_rows();
    if (ok && !opt_.csv) printf("(%lld %s)\n", static_cast<long long>(rows_), rows_ == 1 ? "row" : "rows");
    else if (ok && opt_.expanded && rows_ == 0) printf("(0 rows)\n");
    fflush(stdout);
  }

 private:
  void line(const std::vector<std::string>& cells) {
    std::string s;
    for (size_t i = 0; i < widths_.size(); ++i) {
      if (i) s += " | ";
      const std::string& c = i < cells.size() ? cells[i] : std::string();
      s += c;
      size_t w = text_width(c);
      if (i + 1 < widths_.size() && w < widths_[i]) s.append(widths_[i] - w, ' ');
    }
    puts(s.c_str());
  }
  void flush_rows() {
    if (!headed_) {
      widths_.assign(names_.size(), 0);
      for (size_t i = 0; i < names_.size(); ++i) widths_[i] = text_width(names_[i]);
      for (const auto& r : held_)
        for (size_t i = 0; i < widths_.size() && i < r.size(); ++i) widths_[i] = std::max(widths_[i], text_width(r[i]));
      line(names_);
      std::string rule;
      for (size_t i = 0; i < widths_.size(); ++i) rule += (i ? "-+-" : "") + std::string(widths_[i], '-');
      puts(rule.c_str());
      headed_ = true;
    }
    for (const auto& r : held_) line(r);
    held_.clear();
    fflush(stdout);
  }
  const Options& opt_;
  std::vector<std::string> names_;
  std::vector<size_t> widths_;
  std::vector<std::vector<std::string>> held_;
  bool headed_ = false;
  int64_t rows_ = 0;
};

// Reports a failed statement; in a script with its file line.
void report(Shell& sh, const std::string& error, int line) {
  fflush(stdout);
  if (sh.interactive) fprintf(stderr, "%s\n", error.c_str());
  else fprintf(stderr, "%s:%d: %s\n", sh.source.c_str(), line, error.c_str());
}

// The name of the session variable a SET statement changes, or "" for any
// other statement (node settings and server parameters included: they
// outlive the session).
std::string session_setting(const std::string& sql) {
  size_t a = sql.find_first_not_of(" \t\r\n");
  if (a == std::string::npos || sql.size() - a < 4 || strncasecmp(sql.c_str() + a, "SET", 3) != 0 ||
      !isspace(static_cast<unsigned char>(sql[a + 3])))
    return "";
  size_t b = sql.find_first_not_of(" \t\r\n", a + 3);
  if (b == std::string::npos) return "";
  size_t e = b;
  while (e < sql.size() && (isalnum(static_cast<unsigned char>(sql[e])) || sql[e] == '_')) ++e;
  std::string name = sql.substr(b, e - b);
  for (int i = 0; i < sys_var_num; ++i)
    if (strcasecmp(sys_var_tab[i].name, name.c_str()) == 0)
      return sys_var_tab[i].flags & (VAR_GLOBAL | VAR_READ_ONLY) ? "" : sys_var_tab[i].name;
  return "";
}

void note_setting(Shell& sh, const std::string& sql) {
  std::string name = session_setting(sql);
  if (name.empty()) return;
  auto same = [&](const auto& s) { return s.first == name; };
  sh.settings.erase(std::remove_if(sh.settings.begin(), sh.settings.end(), same), sh.settings.end());
  sh.settings.emplace_back(name, sql);
}

// After a broken connection: a new one, so the shell goes on. The user is
// told what went with the old session, and its settings are made again.
bool reconnect(Shell& sh) {
  qvclient::disconnect(sh.conn);
  sh.conn = nullptr;
  if (!log_in(sh)) return false;
  fprintf(stderr,
          "qvsql: logged in again. Gone with the old session: its open transaction (rolled back), temporary "
          "tables, open cursors, prepared statements and package variables.\n");
  for (const auto& [name, sql] : sh.settings) {
    qvclient::Outcome o = qvclient::run(sh.conn, sql);
    if (o.ok)
      fprintf(stderr, "qvsql: set again: %s\n", sql.c_str());
    else
      fprintf(stderr, "qvsql: not set again: %s: %s\n", sql.c_str(), o.error.c_str());
  }
  return true;
}

// The statement's first word in capitals.
std::string first_word(const std::string& sql) {
  size_t a = sql.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t z = a;
  while (z < sql.size() && isalpha(static_cast<unsigned char>(sql[z]))) ++z;
  std::string w = sql.substr(a, z - a);
  for (char& c : w) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return w;
}

// Runs one statement; false when it failed.
bool run_sql(Shell& sh, const std::string& sql, int line) {
  Printer out(sh.opt);
  bool broken = false;
  auto t0 = std::chrono::steady_clock::now();
  interrupted = 0;
  running_sock.store(sh.conn->sock);
  qvclient::ImportFile in;
  int64_t rejected = 0;
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, fclose);
  if (!sh.opt.import_file.empty()) {
    file.reset(fopen(sh.opt.import_file.c_str(), "rb"));
    if (!file) {
      fprintf(stderr, "qvsql: %s: %s\n", sh.opt.import_file.c_str(), strerror(errno));
      running_sock.store(-1);
      return false;
    }
    in.file = file.get();
    in.import_no = sh.opt.import_no;
    in.rejected = [&](const std::string& error, const std::string& text) {
      rejected++;
      fprintf(stderr, "%s: %s\n  %s\n", sh.opt.import_file.c_str(), error.c_str(), text.c_str());
    };
  }
  qvclient::Outcome o = qvclient::run(sh.conn, sql, out, in.file ? &in : nullptr, &broken);
  running_sock.store(-1);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (o.kind == 2) out.finish(o.ok);
  else if (o.ok && in.streamed) {
    // A routine that streamed reports no count: the lines sent stand for it.
    // IMPORT counts every line it received and sends each one it rejects;
    // LOAD counts the rows it stored and drops the other lines unsent.
    int64_t sent = in.lines_read - in.position;
    int64_t taken = o.kind == 3 ? o.count - rejected : sent - rejected;
    if (o.kind == 3 && first_word(sql) == "LOAD") {
      taken = o.count;
      rejected = sent - o.count;
    }
    printf("(%lld lines imported, %lld rejected%s)\n", static_cast<long long>(taken), static_cast<long long>(rejected),
           in.position > 0 ? (", resumed after line " + std::to_string(in.position)).c_str() : "");
  }
  else if (o.ok && o.kind >= 1 && o.kind <= 4)
    printf("(%lld %s affected)\n", static_cast<long long>(o.count), o.count == 1 ? "row" : "rows");
  for (const std::string& v : o.outs) printf("%s\n", v.c_str());
  if (sh.opt.timing) printf("Time: %.3f ms\n", ms);
  fflush(stdout);
  if (broken) {
    if (interrupted) {
      fprintf(stderr, "qvsql: statement cancelled; the connection was closed (an open transaction is rolled back)\n");
    } else {
      report(sh, o.error, line);
    }
    if (!reconnect(sh)) {
      sh.status = EXIT_USAGE;
      return false;
    }
    return false;
  }
  if (!o.ok) report(sh, o.error, line);
  if (o.ok) note_setting(sh, sql);
  return o.ok;
}

// ---- client commands ----

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// A SQL literal of a text.
std::string literal(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

// A name as the catalog stores it: upper case unless double-quoted.
std::string catalog_name(const std::string& s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return upper(s);
}

bool run_hidden(Shell& sh, const std::string& sql, int line) {
  if (sh.opt.echo_hidden) printf("/* qvsql */ %s;\n", sql.c_str());
  return run_sql(sh, sql, line);
}

std::string like_filter(const std::string& column, const std::string& pattern) {
  if (pattern.empty()) return "";
  return " AND " + column + " LIKE " + literal(catalog_name(pattern));
}

// Readable type of a column from the catalog's type name, its packed
// precision and scale, and whether it varies.
std::string type_text(const std::string& name, const std::string& scale, bool varying) {
  long v = scale.empty() ? -1 : atol(scale.c_str());
  if (name == "CHAR" || name == "BINARY") {
    std::string base = varying ? (name == "CHAR" ? "VARCHAR" : "VARBINARY") : name;
    return v > 0 ? base + "(" + std::to_string(v) + ")" : base;
  }
  if (name == "NUMERIC" && v > 0) {
    long p = v >> 16, s = v & 0xFFFF;
    return "NUMERIC(" + std::to_string(p) + (s ? "," + std::to_string(s) : "") + ")";
  }
  return name;
}

// Collects the rows of a query for the describe commands.
class Grab : public qvclient::RowSink {
 public:
  void head(const std::vector<std::string>&) override {}
  void row(const std::vector<std::string>& cells, const std::vector<bool>& nulls) override {
    std::vector<std::string> r = cells;
    for (size_t i = 0; i < r.size(); ++i)
      if (nulls[i]) r[i].clear();
    rows.push_back(std::move(r));
  }
  std::vector<std::vector<std::string>> rows;
};

bool grab(Shell& sh, const std::string& sql, Grab& g, int line) {
  if (sh.opt.echo_hidden) printf("/* qvsql */ %s;\n", sql.c_str());
  bool broken = false;
  qvclient::Outcome o = qvclient::run(sh.conn, sql, g, &broken);
  if (!o.ok) report(sh, o.error, line);
  if (broken) reconnect(sh);
  return o.ok;
}

void print_table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
  Options plain;
  Printer p(plain);
  p.head(head);
  std::vector<bool> nulls(head.size(), false);
  for (const auto& r : rows) p.row(r, nulls);
  p.finish(false);
}

bool describe(Shell& sh, const std::string& what, int line) {
  std::string schema, name = what;
  size_t dot = what.find('.');
  if (dot != std::string::npos) {
    schema = catalog_name(what.substr(0, dot));
    name = what.substr(dot + 1);
  }
  name = catalog_name(name);
  Grab t;
  std::string sql =
      "SELECT s.SCHEMA_NAME, t.TABLE_ID FROM DBA_TABLES t JOIN DBA_SCHEMAS s ON s.SCHEMA_ID = t.SCHEMA_ID"
      " WHERE t.TABLE_NAME = " + literal(name) + (schema.empty() ? "" : " AND s.SCHEMA_NAME = " + literal(schema)) +
      " ORDER BY s.SCHEMA_ID";
  if (!grab(sh, sql, t, line)) return false;
  if (t.rows.empty()) {
    fprintf(stderr, "qvsql: no table %s\n", what.c_str());
    return false;
  }
  const std::string& id = t.rows[0][1];
  printf("Table %s.%s\n", t.rows[0][0].c_str(), name.c_str());
  Grab cols;
  if (!grab(sh,
            "SELECT COL_NAME, TYPE_NAME, SCALE, \"VARYING\", NOT_NULL, DEF_VAL FROM DBA_COLUMNS WHERE TABLE_ID = " + id +
                " ORDER BY COL_NO",
            cols, line))
    return false;
  std::vector<std::vector<std::string>> rows;
  for (const auto& c : cols.rows)
    rows.push_back({c[0], type_text(c[1], c[2], c[3] == "TRUE"), c[4] == "TRUE" ? "not null" : "", c[5]});
  print_table({"Column", "Type", "Nullable", "Default"}, rows);
  Grab keys;
  if (!grab(sh,
            "SELECT CONS_NAME, CONS_TYPE, DEFINE FROM DBA_CONSTRAINTS WHERE TABLE_ID = " + id + " ORDER BY CONS_NAME",
            keys, line))
    return false;
  if (!keys.rows.empty()) {
    printf("Constraints:\n");
    for (const auto& k : keys.rows) {
      const std::string& ty = k[1];
      std::string kind = ty == "P" ? "PRIMARY KEY" : ty == "U" ? "UNIQUE" : ty == "F" ? "FOREIGN KEY"
                         : ty == "C" ? "CHECK" : ty;
      printf("    %s %s (%s)\n", k[0].c_str(), kind.c_str(), k[2].c_str());
    }
  }
  Grab idx;
  if (!grab(sh,
            "SELECT INDEX_NAME, IS_PRIMARY, IS_UNIQUE, KEYS FROM DBA_INDEXES WHERE TABLE_ID = " + id +
                " ORDER BY INDEX_NAME",
            idx, line))
    return false;
  if (!idx.rows.empty()) {
    printf("Indexes:\n");
    for (const auto& i : idx.rows)
      printf("    %s%s%s (%s)\n", i[0].c_str(), i[1] == "TRUE" ? " PRIMARY KEY" : "",
             i[2] == "TRUE" && i[1] != "TRUE" ? " UNIQUE" : "", i[3].c_str());
  }
  fflush(stdout);
  return true;
}

// Splits a CSV record starting at `line` (reading more lines for quoted
// line breaks) into fields; an empty unquoted field is absent.
// *more_lines counts the lines read beyond the first.
bool csv_record(FILE* in, std::string line, char delim, std::vector<std::string>& fields, std::vector<bool>& present,
                int64_t* more_lines) {
  fields.clear();
  present.clear();
  std::string f;
  bool quoted = false, was_quoted = false;
  size_t i = 0;
  for (;;) {
    if (i >= line.size()) {
      if (!quoted) break;
      // A quoted field goes on over the line break.
      char* more = nullptr;
      size_t cap = 0;
      ssize_t n = getline(&more, &cap, in);
      if (n < 0) {
        free(more);
        return false;
      }
      line = "\n" + std::string(more, static_cast<size_t>(n));
      free(more);
      ++*more_lines;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      i = 0;
      continue;
    }
    char c = line[i++];
    if (quoted) {
      if (c == '"') {
        if (i < line.size() && line[i] == '"') {
          f += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        f += c;
      }
    } else if (c == '"') {
      quoted = was_quoted = true;
    } else if (c == delim) {
      fields.push_back(f);
      present.push_back(was_quoted || !f.empty());
      f.clear();
      was_quoted = false;
    } else {
      f += c;
    }
  }
  fields.push_back(f);
  present.push_back(was_quoted || !f.empty());
  return true;
}

// \copy TABLE [(COL, ...)] FROM FILE [HEADER] [DELIMITER C]
bool load(Shell& sh, const std::string& args, int line) {
  std::string rest = args, table, columns, file;
  bool header = false;
  char delim = ',';
  size_t p = rest.find_first_of(" (");
  table = rest.substr(0, p);
  rest = p == std::string::npos ? "" : rest.substr(p);
  size_t a = rest.find_first_not_of(' ');
  if (a != std::string::npos && rest[a] == '(') {
    size_t z = rest.find(')', a);
    if (z == std::string::npos) return fprintf(stderr, "qvsql: \\copy: no ')' after the columns\n"), false;
    columns = rest.substr(a, z - a + 1);
    rest = rest.substr(z + 1);
  }
  std::vector<std::string> words;
  for (size_t i = 0; i < rest.size();) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    if (i >= rest.size()) break;
    std::string w;
    if (rest[i] == '\'') {
      for (++i; i < rest.size(); ++i) {
        if (rest[i] == '\'' && i + 1 < rest.size() && rest[i + 1] == '\'') w += rest[++i];
        else if (rest[i] == '\'') break;
        else w += rest[i];
      }
      ++i;
      words.push_back("'" + w);
      continue;
    }
    while (i < rest.size() && rest[i] != ' ') w += rest[i++];
    words.push_back(w);
  }
  auto bare = [](const std::string& w) { return w[0] == '\'' ? w.substr(1) : w; };
  size_t i = 0;
  if (i < words.size() && upper(words[i]) == "FROM") ++i;
  else return fprintf(stderr, "qvsql: \\copy TABLE [(COL, ...)] FROM FILE [HEADER] [DELIMITER C]\n"), false;
  if (i < words.size()) file = bare(words[i++]);
  for (; i < words.size(); ++i) {
    std::string w = upper(words[i]);
    if (w == "CSV" || w == "WITH") continue;
    if (w == "HEADER") header = true;
    else if (w == "DELIMITER" && i + 1 < words.size() && bare(words[i + 1]).size() == 1) delim = bare(words[++i])[0];
    else return fprintf(stderr, "qvsql: \\copy: unknown option %s\n", words[i].c_str()), false;
  }
  if (table.empty() || file.empty())
    return fprintf(stderr, "qvsql: \\copy TABLE [(COL, ...)] FROM FILE [HEADER] [DELIMITER C]\n"), false;
  FILE* in = file == "-" ? stdin : fopen(file.c_str(), "r");
  if (!in) return fprintf(stderr, "qvsql: cannot read %s: %s\n", file.c_str(), strerror(errno)), false;
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> fields;
  std::vector<bool> present;
  std::vector<std::string> store;  // the cells of one batch
  std::vector<const std::string*> cells;
  std::string sql;
  int nparams = 0;
  int64_t loaded = 0, record = 0;
  bool ok = true;
  char* buf = nullptr;
  size_t cap = 0;
  std::vector<int64_t> lines;  // the file line each row of the batch starts on
  int64_t file_line = 0;
  // A failed request is run again row by row up to the row that fails, so
  // that the error names its line (the rows before it are loaded).
  auto failed = [&](const qvclient::Outcome& o, int64_t row, bool broken) {
    std::string where = " (line " + std::to_string(lines[static_cast<size_t>(row)]) + " of " + file + ")";
    std::string hint;
    if (o.code == kTransModifyMax)
      hint = "\nqvsql: the transaction changed more rows than the setting max_trans_modify allows: commit "
             "in smaller transactions (auto commit on) or raise max_trans_modify";
    report(sh, o.error + where + hint, line);
    if (broken) reconnect(sh);
    return false;
  };
  auto send = [&]() {
    if (cells.empty()) return true;
    // Pointers into `store` are taken only now that it no longer grows.
    size_t k = 0;
    for (auto& c : cells)
      if (c) c = &store[k++];
    int64_t done = 0;
    bool broken = false;
    qvclient::Outcome o = qvclient::run_text_params(sh.conn, sql, nparams, cells, kLoadBatch, &done, &broken);
    loaded += done;
    bool sent = o.ok;
    if (!sent && !broken) {
      int64_t rows = static_cast<int64_t>(cells.size()) / nparams;
      for (int64_t r = done; r < rows; ++r) {
        std::vector<const std::string*> one(cells.begin() + r * nparams, cells.begin() + (r + 1) * nparams);
        int64_t one_done = 0;
        o = qvclient::run_text_params(sh.conn, sql, nparams, one, 1, &one_done, &broken);
        loaded += one_done;
        if (!o.ok) {
          failed(o, r, broken);
          break;
        }
      }
    } else if (!sent) {
      failed(o, done, broken);
    }
    cells.clear();
    store.clear();
    lines.clear();
    return sent;
  };
  for (;;) {
    ssize_t n = getline(&buf, &cap, in);
    if (n < 0) break;
    std::string text(buf, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    ++record;
    int64_t starts = ++file_line;
    if (!csv_record(in, text, delim, fields, present, &file_line)) {
      fprintf(stderr, "qvsql: %s: line %lld: a quoted field does not end\n", file.c_str(),
              static_cast<long long>(starts));
      ok = false;
      break;
    }
    if (header && record == 1) continue;
    if (nparams == 0) {
      nparams = static_cast<int>(fields.size());
      sql = "INSERT INTO " + table + (columns.empty() ? "" : " " + columns) + " VALUES (";
      for (int k = 0; k < nparams; ++k) sql += k ? ", ?" : "?";
      sql += ")";
      store.reserve(static_cast<size_t>(kLoadBatch) * nparams);
    }
    if (static_cast<int>(fields.size()) != nparams) {
      fprintf(stderr, "qvsql: %s: line %lld has %zu fields, the first record had %d\n", file.c_str(),
              static_cast<long long>(starts), fields.size(), nparams);
      ok = false;
      break;
    }
    lines.push_back(starts);
    for (size_t k = 0; k < fields.size(); ++k) {
      if (present[k]) {
        store.push_back(std::move(fields[k]));
        cells.push_back(reinterpret_cast<const std::string*>(1));  // set in send()
      } else {
        cells.push_back(nullptr);
      }
    }
    if (cells.size() >= static_cast<size_t>(kLoadBatch) * nparams && !(ok = send())) break;
  }
  free(buf);
  // A file that cannot be read (a directory, an I/O error) ends like its
  // end: it fails rather than load the rows before as the whole file.
  if (ok && ferror(in)) {
    fprintf(stderr, "qvsql: cannot read %s: %s\n", file.c_str(), strerror(errno));
    ok = false;
  }
  if (ok) ok = send();
  if (in != stdin) fclose(in);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  printf("(%lld rows loaded)\n", static_cast<long long>(loaded));
  if (sh.opt.timing) printf("Time: %.3f ms\n", ms);
  fflush(stdout);
  return ok;
}

// A client command (the line without its "\"); false when it failed.
// `quit` is set by \q.
bool command(Shell& sh, const std::string& text, int line, bool* quit) {
  std::string cmd = text, arg;
  size_t sp = text.find_first_of(" \t");
  if (sp != std::string::npos) {
    cmd = text.substr(0, sp);
    arg = text.substr(text.find_first_not_of(" \t", sp) == std::string::npos ? text.size()
                                                                              : text.find_first_not_of(" \t", sp));
    while (!arg.empty() && (arg.back() == ' ' || arg.back() == ';')) arg.pop_back();
  }
  if (cmd == "q" || cmd == "quit") {
    *quit = true;
    return true;
  }
  if (cmd == "?") return fputs(kCommands, stdout), true;
  if (cmd == "x") {
    sh.opt.expanded = arg.empty() ? !sh.opt.expanded : arg == "on";
    return printf("Expanded display is %s.\n", sh.opt.expanded ? "on" : "off"), true;
  }
  if (cmd == "timing") {
    sh.opt.timing = arg.empty() ? !sh.opt.timing : arg == "on";
    return printf("Timing is %s.\n", sh.opt.timing ? "on" : "off"), true;
  }
  if (cmd == "null") {
    sh.opt.null_text = arg;
    return true;
  }
  if (cmd == "dt")
    return run_hidden(sh,
                      "SELECT s.SCHEMA_NAME AS \"Schema\", t.TABLE_NAME AS \"Table\" FROM DBA_TABLES t JOIN DBA_SCHEMAS s"
                      " ON s.SCHEMA_ID = t.SCHEMA_ID WHERE t.IS_SYS = FALSE" + like_filter("t.TABLE_NAME", arg) +
                          " ORDER BY 1, 2",
                      line);
  if (cmd == "dv")
    return run_hidden(sh,
                      "SELECT s.SCHEMA_NAME AS \"Schema\", v.VIEW_NAME AS \"View\" FROM DBA_VIEWS v JOIN DBA_SCHEMAS s"
                      " ON s.SCHEMA_ID = v.SCHEMA_ID WHERE 1 = 1" + like_filter("v.VIEW_NAME", arg) + " ORDER BY 1, 2",
                      line);
  if (cmd == "di")
    return run_hidden(sh,
                      "SELECT s.SCHEMA_NAME AS \"Schema\", i.INDEX_NAME AS \"Index\", t.TABLE_NAME AS \"Table\","
                      " i.KEYS AS \"Keys\", i.IS_UNIQUE AS \"Unique\" FROM DBA_INDEXES i JOIN DBA_TABLES t"
                      " ON t.TABLE_ID = i.TABLE_ID JOIN DBA_SCHEMAS s ON s.SCHEMA_ID = t.SCHEMA_ID"
                      " WHERE t.IS_SYS = FALSE" + like_filter("i.INDEX_NAME", arg) + " ORDER BY 1, 3, 2",
                      line);
  if (cmd == "du")
    return run_hidden(sh,
                      "SELECT USER_NAME AS \"User\", IS_ROLE AS \"Role\", LOCKED AS \"Locked\" FROM DBA_USERS"
                      " ORDER BY USER_ID",
                      line);
  if (cmd == "d") {
    if (arg.empty()) return command(sh, "dt", line, quit);
    return describe(sh, arg, line);
  }
  if (cmd == "copy") return load(sh, arg, line);
  fprintf(stderr, "qvsql: unknown command \\%s (\\? lists them)\n", cmd.c_str());
  return false;
}

// ---- input ----

std::string history_path() {
  const char* home = getenv("HOME");
  return home && *home ? std::string(home) + "/.qvsql_history" : std::string();
}

// A line holding only quit or exit (any case, a ";" allowed) outside a
// statement.
bool leaves(const std::string& line) {
  size_t a = line.find_first_not_of(" \t\r");
  if (a == std::string::npos) return false;
  std::string w = upper(line.substr(a, line.find_last_not_of(" \t\r") + 1 - a));
  if (w.back() == ';') w.pop_back();
  while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.pop_back();
  return w == "QUIT" || w == "EXIT";
}

// Feeds one line: runs the statements it completes, or a client command.
// Returns false when the shell should stop (\q, quit, exit, or
// --stop-on-error).
bool take_line(Shell& sh, qvclient::Splitter& sp, const std::string& line, int lineno) {
  size_t a = line.find_first_not_of(" \t");
  if (!sp.pending() && a != std::string::npos && line[a] == '\\') {
    bool quit = false;
    bool ok = command(sh, line.substr(a + 1), lineno, &quit);
    if (!ok && sh.status == 0) sh.status = EXIT_FAILED;
    if (!ok && sh.opt.stop_on_error && !sh.interactive) {
      sh.status = EXIT_STOPPED;
      return false;
    }
    return !quit && sh.conn;
  }
  if (!sp.pending() && leaves(line)) return false;
  std::vector<qvclient::Statement> done;
  sp.feed(line + "\n", done);
  for (const auto& st : done) {
    if (!run_sql(sh, st.sql, st.line)) {
      if (!sh.conn) return false;
      if (sh.status == 0) sh.status = EXIT_FAILED;
      if (sh.opt.stop_on_error && !sh.interactive) {
        sh.status = EXIT_STOPPED;
        return false;
      }
    }
  }
  return true;
}

void run_stream(Shell& sh, FILE* in) {
  qvclient::Splitter sp(sh.opt.tsql);
  char* buf = nullptr;
  size_t cap = 0;
  int lineno = 0;
  bool go = true;
  while (go) {
    ssize_t n = getline(&buf, &cap, in);
    if (n < 0) break;
    std::string line(buf, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    go = take_line(sh, sp, line, ++lineno);
  }
  free(buf);
  if (go && ferror(in)) {
    fprintf(stderr, "qvsql: cannot read %s: %s\n", sh.source.c_str(), strerror(errno));
    if (sh.status == 0) sh.status = EXIT_FAILED;
    return;
  }
  if (go) {
    std::vector<qvclient::Statement> rest;
    sp.finish(rest);
    for (const auto& st : rest)
      if (!run_sql(sh, st.sql, st.line) && sh.conn && sh.status == 0) sh.status = EXIT_FAILED;
  }
}

void run_interactive(Shell& sh) {
  std::string hist = history_path();
  using_history();
  if (!hist.empty()) {
    // Appending needs the file; it may hold passwords typed in statements,
    // so only its owner reads it.
    int fd = open(hist.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    read_history(hist.c_str());
  }
  printf("qvsql: connected to %s at %s:%d as %s. %s; \\? lists the commands, \\q leaves.\n",
         sh.opt.database.c_str(), sh.opt.host.c_str(), sh.opt.port, sh.opt.user.c_str(),
         sh.opt.tsql ? "TSQL: batches end with a line holding GO" : "Statements end with \";\"");
  qvclient::Splitter sp(sh.opt.tsql);
  std::string entry;  // the lines of the statement being typed, for the history
  int lineno = 0;
  for (;;) {
    std::string prompt = sh.opt.database + (sp.pending() ? "-> " : "> ");
    interrupted = 0;
    char* raw = readline(prompt.c_str());
    if (!raw) {
      putchar('\n');
      break;
    }
    std::string line(raw);
    free(raw);
    if (interrupted) {  // Ctrl-C at the prompt drops what was typed
      sp.clear();
      entry.clear();
    }
    if (line.find_first_not_of(" \t") == std::string::npos && !sp.pending()) continue;
    entry += (entry.empty() ? "" : "\n") + line;
    bool go = take_line(sh, sp, line, ++lineno);
    if (!sp.pending()) {
      add_history(entry.c_str());
      if (!hist.empty()) append_history(1, hist.c_str());
      entry.clear();
    }
    if (!go) break;
  }
  if (!hist.empty()) history_truncate_file(hist.c_str(), 2000);
  // A failed statement at the terminal does not make the session fail.
  if (sh.status == EXIT_FAILED) sh.status = 0;
}

// Readline takes Ctrl-C at the prompt: the typed line is dropped and a
// fresh prompt shown.
void rl_interrupt(int) {
  interrupted = 1;
  int s = running_sock.load();
  if (s >= 0) {
    shutdown(s, SHUT_RDWR);
    return;
  }
  rl_crlf();
  rl_replace_line("", 0);
  rl_on_new_line();
  rl_redisplay();
}

}  // namespace

int main(int argc, char** argv) {
  Shell sh;
  Options& o = sh.opt;
  enum { OPT_CSV = 1000, OPT_NULL, OPT_FULL, OPT_HELP, OPT_TZ, OPT_IMPORT_NO, OPT_TSQL };
  static const option longs[] = {
      {"host", required_argument, nullptr, 'h'},    {"port", required_argument, nullptr, 'p'},
      {"database", required_argument, nullptr, 'd'}, {"user", required_argument, nullptr, 'u'},
      {"command", required_argument, nullptr, 'c'}, {"file", required_argument, nullptr, 'f'},
      {"stop-on-error", no_argument, nullptr, 's'}, {"csv", no_argument, nullptr, OPT_CSV},
      {"expanded", no_argument, nullptr, 'x'},      {"null", required_argument, nullptr, OPT_NULL},
      {"full-names", no_argument, nullptr, OPT_FULL}, {"echo-hidden", no_argument, nullptr, 'E'},
      {"timing", no_argument, nullptr, 't'},        {"help", no_argument, nullptr, OPT_HELP},
      {"time-zone", required_argument, nullptr, OPT_TZ},   {"tsql", no_argument, nullptr, OPT_TSQL},
      {"import-file", required_argument, nullptr, 'i'}, {"import-no", required_argument, nullptr, OPT_IMPORT_NO},
      {nullptr, 0, nullptr, 0}};
  int opt;
  while ((opt = getopt_long(argc, argv, "h:p:d:u:c:f:sxEti:", longs, nullptr)) != -1) {
    switch (opt) {
      case 'h': o.host = optarg; break;
      case 'p': o.port = atoi(optarg); break;
      case 'd': o.database = optarg; break;
      case 'u': o.user = optarg; break;
      case 'c': o.commands.push_back(optarg); break;
      case 'f': o.file = optarg; break;
      case 's': o.stop_on_error = true; break;
      case 'x': o.expanded = true; break;
      case 'E': o.echo_hidden = true; break;
      case 't': o.timing = true; break;
      case 'i': o.import_file = optarg; break;
      case OPT_IMPORT_NO: o.import_no = strtoll(optarg, nullptr, 10); break;
      case OPT_CSV: o.csv = true; break;
      case OPT_NULL: o.null_text = optarg; break;
      case OPT_FULL: o.full_names = true; break;
      case OPT_TZ:
        if (!check_session_timez(optarg)) {
          fprintf(stderr, "qvsql: bad time zone \"%s\": give GMT+hh:mm or GMT-hh:mm, at most 14:00 from GMT\n",
                  optarg);
          return EXIT_USAGE;
        }
        o.time_zone = optarg;
        break;
      case OPT_TSQL: o.tsql = true; break;
      case OPT_HELP: fputs(kHelp, stdout); return 0;
      default: fputs(kHelp, stderr); return EXIT_USAGE;
    }
  }
  if (optind != argc || o.port <= 0 || o.port > 65535) {
    fputs(kHelp, stderr);
    return EXIT_USAGE;
  }
  FILE* in = stdin;
  if (!o.file.empty() && o.file != "-") {
    in = fopen(o.file.c_str(), "r");
    struct stat st {};
    if (in && fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
      fclose(in);
      in = nullptr;
      errno = EISDIR;
    }
    if (!in) {
      fprintf(stderr, "qvsql: cannot read %s: %s\n", o.file.c_str(), strerror(errno));
      return EXIT_USAGE;
    }
    sh.source = o.file;
  }
  sh.interactive = o.commands.empty() && o.file.empty() && isatty(STDIN_FILENO);

  const char* env = getenv("QVSQL_PASSWORD");
  if (env) {
    sh.password = env;
  } else if (!prompt_password(&sh.password)) {
    // No terminal to ask at: an empty password is never sent in its place.
    fprintf(stderr, "qvsql: no password: set QVSQL_PASSWORD, or run qvsql at a terminal to be asked for it\n");
    return EXIT_USAGE;
  }
  qvclient::init_program();
  bool ok = log_in(sh);
  if (!ok) {
    explicit_bzero(sh.password.data(), sh.password.size());
    return EXIT_USAGE;
  }
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);  // no SA_RESTART: a wait for the reply ends
  if (sh.interactive) {
    rl_catch_signals = 0;
    sa.sa_handler = rl_interrupt;
    sigaction(SIGINT, &sa, nullptr);
    run_interactive(sh);
  } else if (!o.commands.empty()) {
    sh.source = "<command>";
    for (const std::string& c : o.commands) {
      FILE* text = fmemopen(const_cast<char*>(c.data()), c.size(), "r");
      if (!text) break;
      run_stream(sh, text);
      fclose(text);
      if (!sh.conn || sh.status == EXIT_STOPPED) break;
    }
  } else {
    run_stream(sh, in);
  }
  if (in != stdin) fclose(in);
  explicit_bzero(sh.password.data(), sh.password.size());
  qvclient::disconnect(sh.conn);
  return sh.status;
}
