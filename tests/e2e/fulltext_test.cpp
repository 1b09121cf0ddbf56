// Full-text search over the wire against a reference: random documents of
// a small word set (words sharing prefixes, in mixed case) and random
// patterns of '&', '|', '^', '-' and '[w]', each answered through the
// full-text index and by an evaluator here that splits the same texts;
// again after random updates, deletes and a rolled-back transaction, and
// after the server was killed and started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/wire_server.h"

namespace {

using qvtest::error_text;
using qvtest::WireClient;

constexpr const char* kPassword = "Fulltext_77";
const char* const kWords[] = {"alpha", "alps", "beta", "bets", "gamma", "gam", "delta", "omega",
                              "zeta", "zed", "kilo", "kiwi"};
const char* const kTerms[] = {"alpha", "alps", "alp", "beta", "bet", "gamma", "gam", "delta", "omega",
                              "zeta", "ze", "kilo", "ki", "nowhere"};

using Ids = std::set<int>;

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  return s;
}

struct Reference {
  std::map<int, std::vector<std::string>> docs;  // id -> upper-cased words; no entry: NULL text

  Ids term(const std::string& t) const {
    Ids out;
    std::string u = upper(t);
    for (const auto& [id, words] : docs)
      for (const std::string& w : words)
        if (w.compare(0, u.size(), u) == 0) out.insert(id);
    return out;
  }
};

// A pattern: its text and its answer under the reference.
struct Pattern {
  std::string text;
  Ids ids;
  bool bracket = false;
};

class FullTextTest : public qvtest::WireServerTest {
 protected:
  FullTextTest() : WireServerTest(kPassword) {}
  void TearDown() override {
    if (HasFailure()) std::cerr << qvtest::read_file(out);
    WireServerTest::TearDown();
  }

  std::string random_text() {
    int n = static_cast<int>(rng() % 6);
    std::string s;
    for (int i = 0; i < n; i++) {
      std::string w = kWords[rng() % std::size(kWords)];
      if (rng() % 3 == 0) w = upper(w);
      if (!s.empty()) s += rng() % 4 ? " " : ", ";
      s += w;
    }
    return s;
  }

  static std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : s + " ") {
      if (isalnum(static_cast<unsigned char>(ch))) {
        cur += static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      } else if (!cur.empty()) {
        out.push_back(cur);
        cur.clear();
      }
    }
    return out;
  }

  Pattern random_pattern(int depth) {
    if (depth == 0 || rng() % 3 == 0) {
      std::string t = kTerms[rng() % std::size(kTerms)];
      bool bracket = rng() % 4 == 0;
      return Pattern{bracket ? "[" + t + "]" : t, ref.term(t), bracket};
    }
    Pattern a = random_pattern(depth - 1), b = random_pattern(depth - 1);
    static const char ops[] = {'&', '|', '^', '-'};
    char op = ops[rng() % 4];
    Pattern p;
    p.text = "(" + a.text + " " + op + " " + b.text + ")";
    if (op == '&') {
      if (a.ids.empty()) p.ids = {};
      else if (b.ids.empty()) p.ids = b.bracket ? a.ids : Ids{};
      else std::set_intersection(a.ids.begin(), a.ids.end(), b.ids.begin(), b.ids.end(), std::inserter(p.ids, p.ids.end()));
    } else if (op == '|') {
      p.ids = a.ids;
      p.ids.insert(b.ids.begin(), b.ids.end());
    } else {
      std::set_difference(a.ids.begin(), a.ids.end(), b.ids.begin(), b.ids.end(), std::inserter(p.ids, p.ids.end()));
    }
    return p;
  }

  void check_patterns(const WireClient& c, int count, const char* stage) {
    for (int i = 0; i < count; i++) {
      Pattern p = random_pattern(3);
      std::vector<std::string> want;
      for (int id : p.ids) want.push_back(std::to_string(id));
      std::sort(want.begin(), want.end());
      EXPECT_EQ(sorted_int_rows(c, "SELECT id FROM doc WHERE CONTAINS(body, '" + p.text + "')"), want)
          << stage << ": " << p.text;
    }
  }

  void put(const WireClient& c, int id) {
    bool null = rng() % 10 == 0;
    std::string text = random_text();
    ASSERT_EQ(error_text(run(c, "INSERT INTO doc VALUES (" + std::to_string(id) + ", " +
                                    (null ? "NULL" : "'" + text + "'") + ")")),
              "");
    live.insert(id);
    if (null) ref.docs.erase(id);
    else ref.docs[id] = split(text);
  }

  std::set<int> live;

  std::mt19937 rng{20261215};
  Reference ref;
};

TEST_F(FullTextTest, IndexAnswersMatchAReferenceThroughChangesAndACrash) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(error_text(run(c, "CREATE TABLE doc (id INT PRIMARY KEY, body VARCHAR(400))")), "");
  constexpr int kDocs = 150;
  // Half the rows are there when the index is built, half come after.
  for (int id = 1; id <= kDocs / 2; id++) put(c, id);
  ASSERT_EQ(error_text(run(c, "CREATE INDEX doc_ft ON doc (body) INDEXTYPE IS FULLTEXT FOR EVERY 2 VOCABLE")), "");
  for (int id = kDocs / 2 + 1; id <= kDocs; id++) put(c, id);
  check_patterns(c, 60, "built and inserted");

  for (int round = 0; round < 60; round++) {
    int id = 1 + static_cast<int>(rng() % kDocs);
    if (rng() % 4 == 0) {
      ASSERT_EQ(error_text(run(c, "DELETE FROM doc WHERE id = " + std::to_string(id))), "");
      live.erase(id);
      ref.docs.erase(id);
      continue;
    }
    std::string text = random_text();
    ASSERT_EQ(error_text(run(c, "UPDATE doc SET body = '" + text + "' WHERE id = " + std::to_string(id))), "");
    if (live.count(id)) ref.docs[id] = split(text);
  }
  check_patterns(c, 60, "updated and deleted");

  // A transaction rolled back leaves every answer as it was.
  ASSERT_EQ(error_text(run(c, "SET AUTO_COMMIT TO OFF")), "");
  for (int i = 0; i < 20; i++) {
    int id = 1 + static_cast<int>(rng() % kDocs);
    run(c, "UPDATE doc SET body = 'omega zed kiwi' WHERE id = " + std::to_string(id));
    run(c, "DELETE FROM doc WHERE id = " + std::to_string(1 + rng() % kDocs));
    run(c, "INSERT INTO doc VALUES (" + std::to_string(1000 + i) + ", 'alps bets gam')");
  }
  ASSERT_EQ(error_text(run(c, "ROLLBACK")), "");
  ASSERT_EQ(error_text(run(c, "SET AUTO_COMMIT TO ON")), "");
  check_patterns(c, 60, "after a rollback");

  // Killed and started again: committed rows by each of their words, no
  // rolled-back row.
  stop(9);
  start();
  WireClient d(port);
  login(d);
  check_patterns(d, 60, "after kill -9");
}

}  // namespace
