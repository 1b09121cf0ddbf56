// The double-write area "/CATA/DBLWR.DAT": every cache block (g_blk_size) of
// a non-temporary space is first written there, with a check of its own,
// and made durable, before its datafile write starts. A crash that tears a
// datafile write (the kernel stops a buffered copy between pages when the
// process is killed; a disk stops between sectors when the power goes)
// leaves the whole image in the area, and the next start copies it back
// before any block is read, so that redo, which trusts a block's header,
// never meets half a block.
//
// The area is a ring of DW_SLOTS slots; a slot's entry is the image followed
// by a header (magic, space, block, size, sequence, a 64-bit check over
// both). A slot is taken again only once its datafile write has ended well,
// and slots are handed out in ring order passing over busy ones, so of a
// block's entries the older are always overwritten first: the newest valid
// entry of a block is its last write begun. A write that failed keeps its
// slot until a later entry of the same block is durable. The start copies
// the newest valid entry of every block of each space it opens, syncs the
// space, and then empties the area. Large blocks and temporary spaces do
// not go through it.
#pragma once

#include <cstdint>

#include "storage/row_pos.h"

constexpr int DW_SLOTS = 1024;
// The most blocks one call of save_dblwr takes.
constexpr int DW_MAX_RUN = 256;

struct DwBlock {
  int space;
  SpaceBlkNo blk;
  const void* image;  // g_blk_size bytes
};

// Whether blocks of this space go through the area (not a temporary space,
// nor one of a kind set aside, nor while a new database is made: a crash
// then makes it again from nothing).
bool dblwr_covers(int space);
// Sets the area aside for the spaces of the kinds in `kinds` (bit 1 << kind;
// 0 takes it back): their blocks no longer go through it. Only for writes
// whose torn blocks are rebuilt otherwise: the replay that follows a system
// restore, which a crash makes start again from the backup file's copies of
// those spaces. Taking it back does not make the blocks written meanwhile
// durable: the caller flushes and syncs the spaces before it relies on them.
void set_dblwr_aside(uint32_t kinds);
// Writes the n entries (n <= DW_MAX_RUN) and makes them durable; slots[i]
// gets the slot of blks[i] (-1: the area is off). False (slots -1, errno set) when the
// area could not be written: the caller must not write the blocks then.
// Waits while fewer than n slots are free.
bool save_dblwr(const DwBlock* blks, int n, int* slots);
// The datafile write of a slot's block ended: ok frees the slot, else it
// stays until a later entry of the block is durable. A slot < 0: nothing.
void end_dblwr(int slot, bool ok);

// Start-up of an existing database, before any block of the space is read:
// copies the newest valid entry of each of its blocks over the datafile
// block and syncs the space's files. The area is read at the first call.
// False when a copy or the sync failed.
bool restore_dblwr(int space);
// After the restores (or at the creation of a database): empties the area.
// Later entries are numbered above every entry the restores found, so that
// an area that could not be emptied still reads right.
void reset_dblwr();
