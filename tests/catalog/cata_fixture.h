// The catalog's process-wide tables, brought up once per test program: the
// runtime, the cache (8192 buckets), the type, operator, method and aggregate
// tables and the conversion table. Each test runs in its own thread context.
#pragma once

#include <gtest/gtest.h>

#include "server/config.h"
#include "tests/support/test_thd.h"

namespace cattest {

void start_catalog();
// Only the type, conversion, operator, method and aggregate tables; once per
// test program (start_catalog includes them).
void start_type_tables();
// The global lock manager, this node its centre; once per test program.
void start_glock_centre();

class CatalogTest : public ::testing::Test {
 protected:
  CatalogTest() { start_catalog(); }
  ~CatalogTest() override { g_cata_caps = true; }
  qvtest::ThdScope scope_;
};

}  // namespace cattest
