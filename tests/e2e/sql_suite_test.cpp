// The end-to-end SQL suite: every script of tests/sql runs against a real
// server of its own through the link client; tests/sql/README.md gives the
// script form. A script whose required statement kinds the server does not
// run yet is skipped with the reason.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "net/dblink.h"
#include "tests/e2e/server_test.h"
#include "tests/support/test_dir.h"

namespace {

// One entry of a script, in the order the test runs them. For a STMT, sql is the statement; for a
// REFUSED step it holds the user and password words, and for a REQUIRES step the names of the
// statement kinds. The expectation fields count for a STMT alone, and a statement with no
// expectation lines must simply succeed.
struct Step {
  enum Kind { STMT, SESSION, RESTART, REFUSED, REQUIRES } kind = STMT;
  int line = 0;
  std::string sql;
  // Set by SESSION steps only. A statement does not record its session: it runs on whichever one
  // the last SESSION step or restart made current.
  int session = 1;
  bool tsql = false;  // SESSION: the session speaks TSQL
  std::string user, password;  // SESSION ... as: its login, else SYSDBA's
  std::string database = "SYSTEM";  // SESSION ... as ... in: the database it logs into
  enum Expect { OK, ERROR, COUNT, ROWS } expect = OK;
  int64_t number = 0;  // error code or count
  bool unordered = false;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> outs;  // "OUT <position>: <value>" lines
  // "-- message" lines: the messages (SEND_MSG, PRINT) it must send, in
  // order; unchecked when there are none.
  std::vector<std::string> messages;
};

// Parsing goes on after a malformed line, so problem names the last one found; the test refuses
// the script before it starts a server.
struct Script {
  std::vector<std::string> requires_;
  std::vector<Step> steps;
  std::string problem;  // a malformed line
};

// Stripping "\r" lets scripts with CRLF line ends parse, as getline removes only the "\n". Text of
// blanks alone gives an empty string.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t z = s.find_last_not_of(" \t\r");
  return s.substr(a, z - a + 1);
}

// Splits the text after ">" at each bar: "1 | '' | x" gives the cells "1", "" and "x". A blank
// cell and '' both mean an empty value, and text without a bar is one cell.
std::vector<std::string> split_row(const std::string& s) {
  std::vector<std::string> cells;
  size_t at = 0;
  for (;;) {
    size_t bar = s.find('|', at);
    std::string c = trim(s.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (c == "''") c.clear();
    cells.push_back(c);
    if (bar == std::string::npos) return cells;
    at = bar + 1;
  }
}

// A text that starts a routine, trigger, package, type body or block ends
// at a line holding only "/", not at ";".
bool starts_block(const std::string& first) {
  // Six words are just enough for the longest form looked at, CREATE OR REPLACE FORCE TYPE BODY.
  // Cutting at "(" or ";" makes "BEGIN;" the single word BEGIN, which is not a block.
  std::istringstream in(first);
  std::vector<std::string> w;
  for (std::string x; w.size() < 6 && in >> x;) {
    for (char& ch : x) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    size_t cut = x.find_first_of("(;");
    w.push_back(cut == std::string::npos ? x : x.substr(0, cut));
  }
  if (w.empty()) return false;
  if (w[0] == "DECLARE") return !(w.size() >= 3 && w[2] == "CURSOR");
  // A BEGIN alone on its line is not yet a block; parse asks again once the next line has joined
  // it, and that second word decides.
  if (w[0] == "BEGIN") return w.size() > 1 && w[1] != "TRANSACTION" && w[1] != "WORK" && w[1] != "TRAN";
  if (w[0] != "CREATE") return false;
  size_t i = 1;
  // Skips the optional words so that w[i] is the kind of object: for CREATE OR REPLACE FORCE
  // PACKAGE, i goes from 1 to 3 to 4.
  if (i + 1 < w.size() && w[i] == "OR" && w[i + 1] == "REPLACE") i += 2;
  if (i < w.size() && (w[i] == "FORCE" || w[i] == "NOFORCE")) ++i;
  if (i >= w.size()) return false;
  const std::string& k = w[i];
  if (k == "PROCEDURE" || k == "FUNCTION" || k == "TRIGGER" || k == "PACKAGE") return true;
  return k == "TYPE" && i + 1 < w.size() && w[i + 1] == "BODY";
}

// Matches a whole word: "rows unordered" starts with "rows" and leaves "unordered" in rest, while
// "rowset" does not match. rest is untouched when there is no match.
bool starts(const std::string& s, const char* word, std::string* rest) {
  size_t n = strlen(word);
  if (s.compare(0, n, word) != 0 || (s.size() > n && s[n] != ' ')) return false;
  *rest = trim(s.substr(n));
  return true;
}

// Works line by line: pending gathers the text of an unfinished statement, and last is the
// finished one that the expectation lines below it describe.
Script parse(const std::string& text) {
  Script sc;
  std::istringstream in(text);
  std::string raw, pending;
  int line = 0, pending_line = 0;
  // Points into sc.steps, which may move its elements when it grows. So each push_back must be
  // followed by setting last again, to the new statement or to nullptr for a step that takes no
  // expectations.
  Step* last = nullptr;
  while (std::getline(in, raw)) {
    ++line;
    std::string t = trim(raw);
    if (t.empty()) continue;
    // Must come before the comment handling: inside a block, lines starting with "--" and lines
    // ending in ";" belong to its text, and only "/" ends it.
    if (!pending.empty() && starts_block(pending)) {
      if (t != "/") {
        pending += "\n" + raw;
        continue;
      }
      Step s;
      s.line = pending_line;
      s.sql = trim(pending);
      sc.steps.push_back(s);
      last = &sc.steps.back();
      pending.clear();
      continue;
    }
    // Comment lines never join pending. An expectation placed in the middle of a plain statement
    // would therefore go to the statement before it, so expectations belong after the closing ";".
    if (t.compare(0, 2, "--") == 0) {
      std::string d = trim(t.substr(2)), rest;
      if (d.compare(0, 9, "requires:") == 0) {
        // Before the first statement: the whole script's; later: the rest
        // of the script's, from this line on.
        if (sc.steps.empty()) {
          std::istringstream words(d.substr(9));
          for (std::string w; words >> w;) sc.requires_.push_back(w);
        } else {
          Step s;
          s.kind = Step::REQUIRES;
          s.line = line;
          s.sql = d.substr(9);
          sc.steps.push_back(s);
          last = nullptr;
        }
      } else if (starts(d, "session", &rest)) {
        Step s;
        s.kind = Step::SESSION;
        s.line = line;
        s.session = atoi(rest.c_str());
        s.tsql = rest.find("tsql") != std::string::npos;
        // For "session 2 tsql as BOB pw in SHOP" this reads user BOB, password pw and database
        // SHOP; without "in" the database stays SYSTEM.
        if (size_t as = rest.find(" as "); as != std::string::npos) {
          std::istringstream words(rest.substr(as + 4));
          std::string in;
          words >> s.user >> s.password >> in;
          if (in == "in") words >> s.database;
        }
        sc.steps.push_back(s);
        last = nullptr;
      } else if (starts(d, "refused", &rest)) {
        Step s;
        s.kind = Step::REFUSED;
        s.line = line;
        s.sql = rest;
        sc.steps.push_back(s);
        last = nullptr;
      } else if (starts(d, "restart", &rest)) {
        Step s;
        s.kind = Step::RESTART;
        s.line = line;
        sc.steps.push_back(s);
        last = nullptr;
      } else if (last && starts(d, "error", &rest)) {
        // A later error, count or rows line replaces this expectation, whereas message and out
        // lines add up.
        last->expect = Step::ERROR;
        last->number = atoll(rest.c_str());
      } else if (last && starts(d, "count", &rest)) {
        last->expect = Step::COUNT;
        last->number = atoll(rest.c_str());
      } else if (last && starts(d, "rows", &rest)) {
        last->expect = Step::ROWS;
        last->unordered = rest == "unordered";
      } else if (last && starts(d, "message", &rest)) {
        last->messages.push_back(rest);
      } else if (last && starts(d, "out", &rest)) {
        // The "OUT " prefix is put back because check compares these lines as whole strings with
        // those of the outcome.
        last->outs.push_back("OUT " + rest);
      } else if (last && last->expect == Step::ROWS && d.compare(0, 1, ">") == 0) {
        last->rows.push_back(split_row(d.substr(1)));
      } else if (!last && (d.compare(0, 5, "error") == 0 || d.compare(0, 4, "rows") == 0 ||
                           d.compare(0, 5, "count") == 0)) {
        // This tests prefixes, not whole words, so prose that begins with "rows" or "counts"
        // before the first statement is reported too.
        sc.problem = "line " + std::to_string(line) + ": an expectation without a statement";
      }
      continue;  // any other comment is prose
    }
    if (pending.empty()) pending_line = line;
    pending += (pending.empty() ? "" : "\n") + raw;
    // A block on one line may still end at its ";".
    bool one_line_block = pending.find('\n') == std::string::npos && t.size() >= 4 &&
                          (t.compare(t.size() - 4, 4, "END;") == 0 || t.compare(t.size() - 4, 4, "end;") == 0);
    // A block that ends on its first line must have no "/" after it: the slash would become the
    // start of the next statement.
    if (starts_block(pending) && !one_line_block) continue;
    if (t.back() == ';') {
      Step s;
      s.line = pending_line;
      // Drops the closing ";" only. A block ended by "/" keeps the one after its END.
      s.sql = trim(pending.substr(0, pending.find_last_of(';')));
      sc.steps.push_back(s);
      last = &sc.steps.back();
      pending.clear();
    }
  }
  // A block that lacks its "/" swallows the rest of the script and ends up here, reported at the
  // line where it began.
  if (!trim(pending).empty()) sc.problem = "line " + std::to_string(pending_line) + ": statement without \";\" or \"/\"";
  return sc;
}

std::string show_rows(const std::vector<std::vector<std::string>>& rows) {
  std::string s;
  for (const auto& r : rows) {
    s += "  >";
    for (size_t i = 0; i < r.size(); ++i) s += (i ? " | " : " ") + r[i];
    s += "\n";
  }
  return s.empty() ? "  (no rows)\n" : s;
}

std::string check_rows(const Step& s, const qvclient::Outcome& o);

std::string show_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s.empty() ? "  (none)\n" : s;
}

// Checks one statement's outcome and the messages it sent; an empty string
// when they matched.
std::string check(const Step& s, const qvclient::Outcome& o, const std::vector<std::string>& messages) {
  // Messages are compared first and also for a statement expected to fail; when they differ, a
  // difference in the rows is not shown.
  if (!s.messages.empty() && s.messages != messages)
    return "messages differ; expected\n" + show_lines(s.messages) + "got\n" + show_lines(messages);
  std::string d = check_rows(s, o);
  // Output parameters are compared only after a success. Unlike messages, an empty list is checked
  // too: a statement that returns some fails unless the script has its "out" lines.
  if (!d.empty() || !o.ok || s.outs == o.outs) return d;
  std::string want, got;
  for (const std::string& l : s.outs) want += "  " + l + "\n";
  for (const std::string& l : o.outs) got += "  " + l + "\n";
  return "output parameters differ; expected\n" + want + "got\n" + got;
}

std::string check_rows(const Step& s, const qvclient::Outcome& o) {
  switch (s.expect) {
    case Step::OK:
      return o.ok ? "" : "failed: " + o.error;
    case Step::ERROR:
      if (o.ok) return "succeeded, expected error " + std::to_string(s.number);
      return o.code == s.number ? "" : "expected error " + std::to_string(s.number) + ", got " + o.error;
    case Step::COUNT:
      if (!o.ok) return "failed: " + o.error;
      return o.count == s.number ? ""
                                 : "count " + std::to_string(o.count) + ", expected " + std::to_string(s.number);
    case Step::ROWS: {
      if (!o.ok) return "failed: " + o.error;
      if (o.kind != 2) return "gave no result set";
      auto got = o.rows, want = s.rows;
      // Sorting copies of both sides ignores the order but still counts duplicates: a row expected
      // twice must come twice. Cells are compared as text, so 1 and 1.0 differ.
      if (s.unordered) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
      }
      return got == want ? "" : "rows differ; expected\n" + show_rows(want) + "got\n" + show_rows(got);
    }
  }
  return "";
}

std::vector<std::string> script_names() {
  std::vector<std::string> names;
  std::string dir = std::string(QOVA_SOURCE_DIR) + "/tests/sql";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".sql") == 0) names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  // readdir gives no fixed order; sorting keeps the order of the cases the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

class SqlSuite : public sqltest::RuntimeTest, public testing::WithParamInterface<std::string> {};

}  // namespace

// Sessions are opened when a step first needs them. A wrong result is recorded and the script goes
// on, so one run can show several; a failed login, a failed restart or a broken connection ends
// it.
TEST_P(SqlSuite, Script) {
  std::string path = std::string(QOVA_SOURCE_DIR) + "/tests/sql/" + GetParam() + ".sql";
  Script sc = parse(qvtest::read_file(path));
  ASSERT_TRUE(sc.problem.empty()) << path << ": " << sc.problem;

  sqltest::SqlServer server;
  ASSERT_TRUE(server.start()) << server.log();
  std::map<int, RDBC*> sessions;
  std::map<int, bool> tsql;  // the sessions that log in speaking TSQL
  std::vector<std::string> messages;  // those the running statement sent
  struct Login {
    std::string user, password, database;
  };
  std::map<int, Login> logins;  // sessions of other users or databases
  // Gives session n, logging it in at its first use. User, database and TSQL mode are read only at
  // that moment, so changing them for an open session has no effect until a restart closes it. A
  // failed login leaves a null entry, which the next call tries again.
  auto session = [&](int n) -> RDBC* {
    RDBC*& c = sessions[n];
    if (c) return c;
    auto l = logins.find(n);
    if (l == logins.end()) {
      c = server.login(tsql[n]);
    } else {
      // "file:<name>": the first line of SETUP/<name> (a built-in account's
      // first password).
      std::string pw = l->second.password;
      if (pw.rfind("file:", 0) == 0) {
        pw = qvtest::read_file(server.dir() + "/SETUP/" + pw.substr(5));
        pw = pw.substr(0, pw.find('\n'));
      }
      c = qvclient::connect("127.0.0.1", server.port(), l->second.database, l->second.user, pw, nullptr, "", tsql[n]);
    }
    if (c) {
      c->notice_arg = &messages;
      // A lambda without captures can serve as a plain function pointer, so the vector is reached
      // through notice_arg. The text is copied by its length and needs no terminator.
      c->on_message = [](void* arg, const char* text, int32_t len) {
        static_cast<std::vector<std::string>*>(arg)->emplace_back(text, static_cast<size_t>(len));
      };
    }
    return c;
  };
  auto close_all = [&] {
    for (auto& [n, c] : sessions) qvclient::disconnect(c);
    // Without the clear, session() would hand out the closed connections after a restart.
    sessions.clear();
  };
  RDBC* first = session(1);
  ASSERT_NE(first, nullptr) << server.log();
  for (const std::string& kind : sc.requires_) {
    std::string why;
    if (!sqltest::kind_works(first, kind, &why)) {
      // Needed before the next two lines, as both a failed ASSERT and GTEST_SKIP return from the
      // test.
      close_all();
      // A reason that begins with "unknown" is a mistake in the script and fails the case; other
      // reasons skip it.
      ASSERT_EQ(why.rfind("unknown", 0), std::string::npos) << path << ": " << why;
      GTEST_SKIP() << GetParam() << ".sql: " << why;
    }
  }
  int current = 1;
  for (const Step& s : sc.steps) {
    if (s.kind == Step::REQUIRES) {
      std::istringstream words(s.sql);
      std::string why;
      for (std::string kind; words >> kind && why.empty();) {
        RDBC* c = session(current);
        ASSERT_NE(c, nullptr) << "session " << current << " could not log in";
        if (!sqltest::kind_works(c, kind, &why)) {
          ASSERT_EQ(why.rfind("unknown", 0), std::string::npos) << why;
        }
      }
      if (!why.empty()) {
        // What ran before passed; the rest waits for the statement kind.
        std::cout << "[ PARTIAL  ] " << GetParam() << ".sql stops at line " << s.line << ": " << why << "\n";
        break;
      }
      continue;
    }
    if (s.kind == Step::SESSION) {
      // Only notes the choice; the login waits for the next step that needs the session. TSQL mode
      // and login are remembered, so a later plain "session 2" returns to the same user.
      current = s.session;
      if (s.tsql) tsql[current] = true;
      if (!s.user.empty()) logins[current] = {s.user, s.password, s.database};
      continue;
    }
    if (s.kind == Step::RESTART) {
      // Sessions are closed while the server still runs. The same server object starts again on
      // its own directory, and logins and tsql survive, so each session comes back as the same
      // user.
      close_all();
      server.stop(SIGTERM);
      ASSERT_TRUE(server.start()) << server.log();
      current = 1;
      continue;
    }
    if (s.kind == Step::REFUSED) {
      std::istringstream words(s.sql);
      std::string user, password;
      words >> user >> password;
      // "refused BOB ''" tries an empty password, which could not be written as a word otherwise.
      if (password == "''") password.clear();
      RDBC* c = qvclient::connect("127.0.0.1", server.port(), "SYSTEM", user, password);
      EXPECT_EQ(c, nullptr) << GetParam() << ".sql:" << s.line << ": login of " << user << " was not refused";
      qvclient::disconnect(c);
      continue;
    }
    RDBC* c = session(current);
    ASSERT_NE(c, nullptr) << "session " << current << " could not log in";
    bool broken = false;
    // Cleared right before the run, so that messages of earlier statements or of the kind probes
    // are not counted as this one's.
    messages.clear();
    qvclient::Outcome o = qvclient::run(c, s.sql, &broken);
    std::string diff = check(s, o, messages);
    EXPECT_TRUE(diff.empty()) << GetParam() << ".sql:" << s.line << ": " << s.sql << "\n" << diff;
    if (broken) {
      ADD_FAILURE() << "the connection broke at " << GetParam() << ".sql:" << s.line << "\n" << server.log() << server.trace();
      // Taken out of the map so that close_all does not disconnect the broken session.
      sessions.erase(current);
      break;
    }
  }
  close_all();
}

// GoogleTest accepts only letters, digits and underscores in these names, so script file names
// must keep to them.
INSTANTIATE_TEST_SUITE_P(Sql, SqlSuite, ::testing::ValuesIn(script_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });
