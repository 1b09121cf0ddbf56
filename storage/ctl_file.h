// The control file QOVA.CTL in the catalog directory: a 128-byte header of
// counters, redo positions, run state and time stamps, followed by the tagged
// list of the node's tablespaces with their datafiles. The header lives in
// g_ctl_var and is written back whenever a value must be durable. Every write
// is checked and synced; a failed save raises (after an event) and never
// looks successful. A file whose magic is not ours is refused on open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t CTL_MAGIC = 1999722;
constexpr int CTL_HEAD_SIZE = 128;
constexpr int CTL_BANNER_SIZE = 28;
extern const char* const CTL_BANNER;  // "Qova SQL Server 11.0.0"

enum CtlRunState : int32_t { CTL_NO_DB = 0, CTL_OPEN = 1, CTL_CLOSED = 3 };

// A start that finds this mark refuses to open the home: a system restore
// began replacing its files and did not finish.
constexpr int32_t CTL_RESTORING = 0x52535452;

// The on-disk header, little-endian, byte for byte.
struct CtlVar {
  uint32_t magic;
  char banner[CTL_BANNER_SIZE];
  uint64_t trans_id;      // next transaction id counter
  uint64_t chkpt_xpos;    // redo position of the last checkpoint
  uint64_t restore_xpos;
  uint64_t repair_xpos;
  uint64_t db_ident;      // random at creation and after a restore that starts
                          // a new redo history; 0 in older files
  int32_t last_xfn;       // last redo file number
  int32_t run_state;      // CtlRunState
  int32_t db_id;          // database id counter
  int32_t restore_mark;   // CTL_RESTORING while a system restore replaces files
  uint64_t rec_id;        // record id counter
  int64_t first_t;        // creation time, seconds
  int64_t last_t;         // last save time, seconds
  char reserved3[16];
};
static_assert(sizeof(CtlVar) == CTL_HEAD_SIZE);

// Written by its owners' own locks; a save writes what it holds at that moment.
extern CtlVar g_ctl_var;

// One datafile entry of the tablespace list.
struct CtlFileInfo {
  std::string path;  // database path
  int64_t size;
  int64_t max_size;  // -1 unlimited
  int64_t step;
};
struct CtlSpaceInfo {
  int id = 0;
  int kind = 0;
  std::string name;
  std::vector<CtlFileInfo> files;
};

// Once, first among the managers: the control-file mutex.
void init_ctl_mgr();
// Database path of the file ("/CATA/QOVA.CTL").
const char* ctl_db_path();
// Opens the file (creating it when missing) and reads the header. Returns
// whether a database exists (run state not 0). Raises 336 when the path
// cannot be mapped, 835 for a file that is not a control file (wrong magic or
// short header), 47 when it cannot be created.
bool load_ctl();
// Writes a new file holding only a header: made whole and synced under the
// side name "<os_path>.NEW", then renamed into place, so that a process killed
// midway leaves either no control file or a whole header. Raises 41 when the
// file appeared meanwhile, 42/47 on failure; the side file is removed again.
void create_ctl(const char* os_path);
// Puts the header in memory back to a new file's (counters, redo positions,
// identity and run state 0), for a database made again over the control
// file of an interrupted creation; nothing is written.
void reset_ctl_header();
// Header only / header and tablespace list / list only. Each syncs; a failed
// write, truncate or sync posts an event and raises 47 (level 3).
void save_ctl();
void save_ctl_all();
void ctl_save_space_infos();
// Reading the list at start-up (no mutex): position at byte 128, then read
// entries until false. True when an entry with at least one datafile was read.
void ctl_seek_space_info();
bool load_space_info(CtlSpaceInfo& out);
// The tablespace list of a control-file image (the bytes after the header).
std::vector<CtlSpaceInfo> parse_space_infos(const std::string& list);
// Run state 3 unless 0, save, sync and close. Raises like save_ctl.
void close_ctl();
// True while the file is open.
bool ctl_is_open();
