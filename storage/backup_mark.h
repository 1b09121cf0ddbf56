// The backup mark (BLK_BACKUP_MARK, bit 7 of a block's kind byte): every
// release of an X latch through unlock_buff, and every X to S change, sets
// it whatever the caller's mark says, since any X hold may have changed the
// image. An incremental system backup copies the blocks that carry it and
// changed since the last one (it compares sums of their images; the mark
// stays). unlock_buff_unmark clears it.
#pragma once

#include "storage/buffer_cache.h"

// Releases an X hold taken only to clear the backup mark, which it clears.
void unlock_buff_unmark(Buffer* b, BuffReuse cls);
