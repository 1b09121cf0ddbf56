// The pace of the store repair passes: when a wait ends early for a pass,
// and when the next pass comes a second after the last one.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cluster/clu_store_maint.h"

namespace {

// Passes as (repairable before, repairable after); the answers of
// repair_paced, one letter a pass: q a second later, n the next cycle.
std::string pace_of(RepairPace p, const std::vector<std::pair<int, int>>& passes) {
  std::string out;
  for (const auto& [before, after] : passes) out += repair_paced(p, before, after) ? 'q' : 'n';
  return out;
}

TEST(StoreMaint, RepairPassesComeASecondApartWhileTheyMakeProgress) {
  struct Case {
    const char* what;
    RepairPace start;
    std::vector<std::pair<int, int>> passes;
    std::string want;
  };
  const Case cases[] = {
      {"nothing to repair", {}, {{0, 0}, {0, 0}}, "nn"},
      {"all repaired at once", {}, {{5, 0}}, "n"},
      {"a returned node not yet taking copies, then taking them", {}, {{5, 5}, {5, 5}, {5, 2}, {2, 0}}, "qqqn"},
      {"progress each pass", {}, {{9, 6}, {6, 3}, {3, 1}, {1, 0}}, "qqqn"},
      {"left over from the last pass, nothing new: the cycle's pace", {3, 0}, {{3, 3}}, "n"},
      {"more than the last pass left: quick again", {3, 0}, {{4, 4}}, "q"},
  };
  for (const Case& c : cases) EXPECT_EQ(pace_of(c.start, c.passes), c.want) << c.what;

  // Without progress the quick passes end after REPAIR_QUICK_PASSES, and the
  // count then left does not wake a wait; one more repairable copy does.
  RepairPace p;
  int quick = 0;
  while (repair_paced(p, 2, 2) && quick < 2 * REPAIR_QUICK_PASSES) quick++;
  EXPECT_EQ(quick, REPAIR_QUICK_PASSES - 1);
  EXPECT_FALSE(repair_due(p, 2));
  EXPECT_TRUE(repair_due(p, 3));
  EXPECT_FALSE(repair_due(RepairPace{}, 0));
  EXPECT_TRUE(repair_due(RepairPace{}, 1));
}

}  // namespace
