// Tablespaces and chunk allocation: the chunk bitmap blocks at the start of a
// data or temporary space, allocation (lowest free chunk first, spaces in
// turn), release, growth of a space when it runs short, creation and drop
// of spaces by DDL, creation at a new database, and the opening of every
// space at start-up from the control file. Data-space bitmap changes are
// logged before the block may be written (its buffer carries the redo
// position).
//
// Locks: space_ddl_lock serialises create_tablespace and drop_tablespace
// (before the system space's mutex and a kind list's lock); space_cata_lock
// guards registration; a space's mutex guards its chunk counts, bmp_tab, the
// bits and its datafile chain, and is taken before a bitmap block's X latch.
#pragma once

#include <cstdint>

struct Tablespace;
struct TFile;

// Bitmap block layout.
constexpr int BMP_UNIT_NUM = 12, BMP_FREE_NUM = 16, BMP_BITS = 20;
inline int chunks_per_bmp_blk();  // (g_blk_size - 20) * 8
// Bitmap blocks of a data or temporary space: chunk 0's blocks, at most as
// many as Tablespace::bmp_tab counts (the rest of a larger chunk 0 stays unused).
int bmp_blk_num();
// Chunks a data or temporary space holds at least: chunk 0 for its bitmaps
// and room to allocate; a smaller one is refused with 335 (the 64 MB
// creation unit holds 8 chunks of 8 MB).
constexpr int MIN_SPACE_CHUNKS = 8;
// Bytes of MIN_SPACE_CHUNKS chunks, never less than the creation unit.
int64_t min_space_bytes();

// Zero bits of each byte value.
extern const uint8_t FreeNum[256];
// Round-robin positions of allocation, under the kind's list mutex.
extern int32_t data_alloc_no, temp_alloc_no;

// Chunk of a data (flags bit 0 clear) or temporary space (bit 0 set); space >
// 0 asks for that space. Returns the chunk (>= 1) with space set to the space
// used, or 0 when none could be had (never raises for lack of room).
int alloc_chunk(int flags, int& space);
// Releases a chunk; ids above 1023 and absent spaces are ignored.
void free_chunk(int space, int chunk);
// 1 when the chunk is allocated.
int is_used_unit(Tablespace* ts, int chunk);

// The chunk count over the datafile chain (stops after the first non-full file).
int count_chunks(Tablespace* ts);
void init_data_tablespace(Tablespace* ts);
void build_space_ctl(Tablespace* ts);
void check_space_bitmaps(Tablespace* ts);
void rebuild_space_bitmaps(Tablespace* ts);
void check_all_spaces();
// Grow by one datafile step; false when no file can grow.
bool append_data_space(Tablespace* ts);
bool append_sys_space(Tablespace* ts);

// Creates a space of n files (path, maximum, initial size, step in bytes).
// Raises 1178 (space changes held), 286, 919, 337, 49, 1149, 1150, 1162, 42, 335 (a data or temporary
// space under MIN_SPACE_CHUNKS chunks) (and the datafile errors)
// at level 3, leaving no file of its own behind; 47 when the control file
// cannot be saved. Returns the record (cata_mem).
Tablespace* create_tablespace(const char* name, TFile* files, int n, int kind);
// Raises 1178 while space changes are held (see hold_space_changes).
bool add_space_file(const char* space_name, TFile* tf);
// While on, create_tablespace and add_space_file raise 1178: a system backup
// or restore runs, whose control image and list of files a new space or
// file would miss. Turning it on waits for a statement adding one to end.
void hold_space_changes(bool on);
bool chg_space_file_attr(const char* space_name, TFile* tf);
// DROP TABLESPACE: removes a data or temporary space that holds nothing,
// its files after the control file no longer names them (a crash between
// the two leaves them on the statement's list, and the next start removes
// them). Raises 1178 while space changes are held, 50 for an unknown name,
// 51 for a system space (catalog and undo kinds), 340 for the last
// temporary space, 52 for the last data space or one that holds chunks
// (stores, or a statement's temporary rows); nothing changes then. Raises
// 47 when the control file cannot be saved, the space back in service.
void drop_tablespace(const char* name);

// Opens every space listed in the control file; a space with a file that
// cannot be opened is left out. Temporary spaces are reset to
// def_temp_space_size (at least min_space_bytes()) and formatted anew.
void open_all_tablespace();
// At the start of an existing database, before the spaces open: the files
// that an interrupted tablespace statement listed and the control file does
// not name are removed, then the list.
void settle_space_files();
// Flushes every buffer, closes every datafile and forgets every space.
void close_all_space();

inline int chunks_per_bmp_blk() {
  extern int32_t g_blk_size;
  return (g_blk_size - BMP_BITS) * 8;
}
