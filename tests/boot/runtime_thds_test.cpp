// The clock tick: the clock words follow the system time shifted by the
// time-zone offset, and the first tick of each minute empties the wheel slot
// the next minute's delayed drops go into.
#include <gtest/gtest.h>

#include <ctime>

#include "server/config.h"
#include "boot/runtime_thds.h"
#include "server/clock.h"
#include "storage/store_drop.h"

namespace {

TEST(Clock, TickFollowsSystemTimeWithZoneOffset) {
  int32_t saved = g_sys_timez;
  g_sys_timez = 8 * 3600;
  int64_t before = time(nullptr);
  clock_tick();
  int64_t after = time(nullptr);
  g_sys_timez = saved;
  int64_t us = sys_time_us;
  EXPECT_GE(us / 1000000, before + 8 * 3600);
  EXPECT_LE(us / 1000000, after + 8 * 3600);
  EXPECT_EQ(sys_time, us / 1000000);
  EXPECT_EQ(sys_clock, static_cast<uint32_t>(us / 1000));
}

TEST(Clock, NewMinuteEmptiesTheSlotAfterTheDropDelay) {
  int32_t saved = g_store_drop_delay;
  g_store_drop_delay = 16;
  // Minute m begins at tick 60000 * m; slot (m + 17) mod 120 is emptied.
  struct Case {
    int64_t minute;
    int slot;
  } cases[] = {{1, 18}, {102, 119}, {103, 0}, {250, 27}};
  for (const Case& c : cases) {
    for (int32_t& s : delay_drop_slots) s = 7;
    my_sys_tick = 60000 * c.minute - 10;
    clock_tick();  // still the previous minute
    for (int i = 0; i < DELAY_DROP_SLOTS; ++i) ASSERT_EQ(delay_drop_slots[i], 7) << "minute " << c.minute;
    clock_tick();
    EXPECT_EQ(my_sys_tick, 60000 * c.minute);
    for (int i = 0; i < DELAY_DROP_SLOTS; ++i)
      EXPECT_EQ(delay_drop_slots[i], i == c.slot ? 0 : 7) << "minute " << c.minute << " slot " << i;
  }
  g_store_drop_delay = saved;
}

}  // namespace
