// The delayed-drop wheel: stores whose drop must wait are filed into the slot
// of the minute (current minute + store_drop_delay) mod 120; the clock thread
// empties the slot that the next minute files into.
#pragma once

#include <cstdint>

constexpr int DELAY_DROP_SLOTS = 120;
// One entry per minute; written by the clock thread and the store manager.
extern int32_t delay_drop_slots[DELAY_DROP_SLOTS];
