// The hook table after every folder registered (tests/support/layers.cpp):
// each required slot is filled, names are unique, and a slot emptied again
// is named by the start-up check.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "boot/hook_table.h"
#include "storage/trans_hooks.h"
#include "storage/wal.h"

namespace {

TEST(HookTable, EveryRequiredSlotIsFilledAfterRegistration) {
  int n = 0;
  const HookSlot* rows = hook_slots(n);
  ASSERT_GT(n, 0);
  std::set<std::string> names;
  for (int i = 0; i < n; i++) {
    EXPECT_TRUE(names.insert(rows[i].name).second) << "two rows for " << rows[i].name;
    if (rows[i].required) {
      EXPECT_TRUE(rows[i].filled()) << rows[i].name << " is null after registration";
    }
  }
  EXPECT_EQ(first_unfilled_hook(), nullptr);
}

TEST(HookTable, AnEmptiedSlotIsNamed) {
  struct Case {
    const char* name;
    void (*clear)();
    void (*restore)();
  };
  static WalHooks saved_wal;
  static TransHooks saved_trans;
  saved_wal = g_wal;
  saved_trans = g_trans_hooks;
  const Case cases[] = {
      {"g_wal.flush_redo_log", [] { g_wal.flush_redo_log = nullptr; }, [] { g_wal = saved_wal; }},
      {"g_trans_hooks.unlock_span", [] { g_trans_hooks.unlock_span = nullptr; },
       [] { g_trans_hooks = saved_trans; }},
  };
  for (const Case& c : cases) {
    c.clear();
    const char* named = first_unfilled_hook();
    c.restore();
    ASSERT_NE(named, nullptr) << c.name;
    EXPECT_STREQ(named, c.name);
  }
  EXPECT_EQ(first_unfilled_hook(), nullptr);
}

}  // namespace
