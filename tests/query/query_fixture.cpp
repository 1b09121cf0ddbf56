#include "tests/query/query_fixture.h"

#include "catalog/cata_cache.h"
#include "catalog/cata_operator.h"
#include "catalog/cata_type.h"
#include "parser/parse.h"
#include "query/qv_parse_expr.h"
#include "server/list.h"
#include "tests/support/runtime.h"
#include "types/conv_table.h"

namespace qtest {

void start_types() {
  static bool done = [] {
    qvtest::start_lock_runtime();
    init_catalog_cache(1024);
    init_dtype_tab();
    init_converts_map();
    init_buildin_ops();
    return true;
  }();
  (void)done;
}

Node* QueryTest::raw_expr(const char* text) {
  return static_cast<Node*>(lfirst(parse_fragment(text, PSQL_START_EXPR)));
}

std::string QueryTest::analyse(const char* text) {
  return attempt([&] { return parse_expr(nullptr, raw_expr(text)); });
}

}  // namespace qtest
