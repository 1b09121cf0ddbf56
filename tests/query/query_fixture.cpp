#include "tests/query/query_fixture.h"

#include "parser/parse.h"
#include "query/qv_parse_expr.h"
#include "query/qv_parse_select.h"
#include "server/list.h"
#include "tests/catalog/cata_fixture.h"

namespace qtest {

// The catalog start shared with the catalog fixtures, so that the select
// tests' catalog rows and the expression tests run in one program.
void start_types() { cattest::start_catalog(); }

Query* analyse_select(const char* sql, int8_t mode) {
  auto* s = static_cast<SelectStmt*>(lfirst(parse_fragment(sql, 0)));
  return parse_select(nullptr, s, mode, nullptr);
}

Node* QueryTest::raw_expr(const char* text) {
  return static_cast<Node*>(lfirst(parse_fragment(text, PSQL_START_EXPR)));
}

std::string QueryTest::analyse(const char* text) {
  return attempt([&] { return parse_expr(nullptr, raw_expr(text)); });
}

}  // namespace qtest
