// The clock: the clock words follow the system time shifted by the
// time-zone offset, a word a test stores stays until set_sys_clock, and the
// clock step empties, for each minute begun, the wheel slot that minute's
// next delayed drops go into.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "server/config.h"
#include "boot/runtime_thds.h"
#include "server/clock.h"
#include "storage/store_drop.h"

namespace {

TEST(Clock, WordsFollowSystemTimeWithZoneOffsetUnlessStored) {
  int32_t saved = g_sys_timez;
  g_sys_timez = 8 * 3600;
  set_sys_clock();
  int64_t before = time(nullptr);
  int64_t us = sys_time_us, secs = sys_time;
  uint32_t ms = sys_clock;
  int64_t after = time(nullptr);
  EXPECT_GE(us / 1000000, before + 8 * 3600 - 1);  // the coarse clock may lag a tick
  EXPECT_LE(us / 1000000, after + 8 * 3600);
  EXPECT_GE(secs, us / 1000000);
  EXPECT_LE(secs, after + 8 * 3600);
  EXPECT_LE(ms - static_cast<uint32_t>(us / 1000), 1000u) << "sys_clock is the same instant in milliseconds";
  // A stored word stays put; set_sys_clock lets it follow the clock again.
  sys_time = 1234;
  sys_clock = 99;
  EXPECT_EQ(sys_time.load(), 1234);
  EXPECT_EQ(sys_clock.load(), 99u);
  sys_time += 60;
  EXPECT_EQ(sys_time.load(), 1294);
  set_sys_clock();
  EXPECT_GE(sys_time.load(), before + 8 * 3600 - 1);
  EXPECT_NE(sys_clock.load(), 99u);
  g_sys_timez = saved;
  int64_t t0 = my_sys_tick;
  timespec nap{0, 30'000'000};
  nanosleep(&nap, nullptr);
  EXPECT_GE(my_sys_tick - t0, 20) << "my_sys_tick counts milliseconds";
}

TEST(Clock, NewMinuteEmptiesTheSlotAfterTheDropDelay) {
  int32_t saved = g_store_drop_delay;
  g_store_drop_delay = 16;
  // Minute m begins at tick 60000 * m; slot (m + 17) mod 120 is emptied,
  // and one step after several minutes empties each of their slots.
  struct Case {
    int64_t minute;
    int minutes;  // begun since the previous step
    std::vector<int> slots;
  } cases[] = {{1, 1, {18}}, {102, 1, {119}}, {103, 1, {0}}, {250, 1, {27}}, {250, 3, {25, 26, 27}}};
  for (const Case& c : cases) {
    for (int32_t& s : delay_drop_slots) s = 7;
    my_sys_tick = 60000 * (c.minute - c.minutes + 1) - 10;
    int64_t seen = clock_tick(-1);  // the first step only reads the clock
    EXPECT_EQ(clock_tick(seen), seen) << "still the same minute";
    for (int i = 0; i < DELAY_DROP_SLOTS; ++i) ASSERT_EQ(delay_drop_slots[i], 7) << "minute " << c.minute;
    my_sys_tick = 60000 * c.minute;
    EXPECT_EQ(clock_tick(seen), c.minute);
    for (int i = 0; i < DELAY_DROP_SLOTS; ++i) {
      bool emptied = std::find(c.slots.begin(), c.slots.end(), i) != c.slots.end();
      EXPECT_EQ(delay_drop_slots[i], emptied ? 0 : 7) << "minute " << c.minute << " slot " << i;
    }
  }
  my_sys_tick.thaw();
  g_store_drop_delay = saved;
}

}  // namespace
