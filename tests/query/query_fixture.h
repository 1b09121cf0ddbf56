// The analysis tests' fixture: the type and operator tables brought up once
// per program, a thread context per test, and SQL expression text analysed
// into its printed tree or "E<number>" with the recorded message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "server/config.h"
#include "server/error.h"
#include "tests/support/test_thd.h"

struct Expr;
struct Node;
struct Query;

namespace qtest {

void start_types();
// One SELECT statement's text analysed into its block (mode: QueryMode).
Query* analyse_select(const char* sql, int8_t mode = 0);

class QueryTest : public ::testing::Test {
 protected:
  QueryTest() { start_types(); }
  ~QueryTest() override { g_cata_caps = true; }

  // The raw tree of one expression.
  Node* raw_expr(const char* text);
  // The analysed expression printed, or "E<number> <message>".
  std::string analyse(const char* text);
  // The same for an analysis step given as a function of nothing.
  template <class F>
  std::string attempt(F f);
  // The number of the error f raises, 0 when it returns.
  template <class F>
  int error_of(F f) {
    try {
      f();
    } catch (const QVEx& e) {
      return e.err_no;
    }
    return 0;
  }

  qvtest::ThdScope scope_;
};

}  // namespace qtest

#include "server/error.h"
#include "tests/query/qtree_dump.h"

template <class F>
std::string qtest::QueryTest::attempt(F f) {
  try {
    return qvtest::dump_expr(f());
  } catch (const QVEx& e) {
    return "E" + std::to_string(e.err_no) + " " + scope_.thd().err_text;
  }
}
