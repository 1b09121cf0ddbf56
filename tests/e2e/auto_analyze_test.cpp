// Automatic statistics over the wire: a table whose changes pass its
// threshold is analysed by the analysis thread, and the planner's row
// estimates for ranges over a skewed column then follow the data (the
// histogram), where an estimate over [min, max] alone is far off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_client.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::error_text;
using qvtest::WireClient;

constexpr const char* kPassword = "AutoAna_Pw7";

// The estimated rows of the plan's top operator; -1 without one.
double top_estimate(const std::string& plan) {
  static const std::regex figure("result_num=([0-9]+)");
  std::smatch m;
  return std::regex_search(plan, m, figure) ? std::stod(m[1].str()) : -1;
}

bool within_factor_two(double estimate, double truth) { return estimate >= truth / 2 && estimate <= truth * 2; }

class AutoAnalyzeTest : public qvtest::WireServerTest {
 protected:
  AutoAnalyzeTest() : WireServerTest(kPassword) {}

  // The one plan text of an EXPLAIN reply; "" when the reply is not one.
  static std::string plan_of(const WireClient& c, const std::string& sql) {
    for (const WireMsg& x : run(c, "EXPLAIN " + sql))
      if (x.tag == 'R' && x.values.size() == 1 && x.values[0]) return *x.values[0];
    return "";
  }
};

TEST_F(AutoAnalyzeTest, EstimatesFollowASkewedColumnOnceTheThreadHasAnalysedIt) {
  stop();
  std::ofstream(dir / "SETUP/qova.ini", std::ios::app)
      << "analyze_check_secs = 1;\nanalyze_report_secs = 1;\nanalyze_threshold = 10;\nmax_trans_modify = 0;\n";
  start();
  WireClient c(port);
  login(c);
  auto ok = [&](const std::string& sql) { ASSERT_EQ(error_text(run(c, sql)), "") << sql; };
  // 131,072 ids by doubling.
  ok("CREATE TABLE g(id INT)");
  ok("INSERT INTO g VALUES (1), (2), (3), (4), (5), (6), (7), (8)");
  for (int n = 8; n < 131072; n *= 2) ok("INSERT INTO g SELECT id + " + std::to_string(n) + " FROM g");
  ok("CREATE TABLE sk(id INT, c INT)");
  ok("CREATE INDEX sk_c ON sk(c)");
  ok("CREATE FUNCTION set_scheme(name VARCHAR, scheme VARCHAR, onoff TINYINT) RETURN BOOLEAN AS LANGUAGE C "
     "NAME BLDIN_SET_ANALYZE_SCHEME");
  ok("SELECT set_scheme('sk', 'IMME', 1)");
  ok("COMMIT");
  // 90% of the values in 1-9, the others id * 10 up to 10^6.
  ok("INSERT INTO sk SELECT id, CASE WHEN MOD(id, 10) <> 0 THEN MOD(id, 10) ELSE id * 10 END FROM g "
     "WHERE id <= 100000");
  ok("COMMIT");
  const std::string narrow = "SELECT * FROM sk WHERE c > 500000";  // 5,000 rows
  const std::string wide = "SELECT * FROM sk WHERE c BETWEEN 1 AND 10";  // 90,000 rows
  // Each round changes a fifth of the rows, so the threshold is passed
  // whichever report first registered the table; the wait is bounded.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  std::string narrow_plan, wide_plan;
  bool analysed = false;
  while (!analysed && std::chrono::steady_clock::now() < deadline) {
    ok("UPDATE sk SET id = id WHERE id <= 20000");
    ok("COMMIT");
    for (int i = 0; i < 8 && !analysed; ++i) {
      usleep(250 * 1000);
      narrow_plan = plan_of(c, narrow);
      wide_plan = plan_of(c, wide);
      analysed = within_factor_two(top_estimate(narrow_plan), 5000) &&
                 within_factor_two(top_estimate(wide_plan), 90000);
    }
  }
  ASSERT_TRUE(analysed) << narrow_plan << "\n" << wide_plan;
  EXPECT_NE(narrow_plan.find("BtIdxScan"), std::string::npos) << narrow_plan;
  EXPECT_NE(wide_plan.find("SeqScan"), std::string::npos) << wide_plan;
}

}  // namespace
