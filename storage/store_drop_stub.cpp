// Temporary delayed-drop wheel, so that the clock thread runs before the
// store manager lands. Replaced by the real implementation.
#include "storage/store_drop.h"

int32_t delay_drop_slots[DELAY_DROP_SLOTS];
