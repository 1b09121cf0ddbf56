// The parameter table and the configuration file SETUP/qova.ini: loading at
// start-up (with the single-instance lock on the open file), writing back,
// run-time change and display of parameters, and the resource-limit report.
// The globals themselves are declared in server/config.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DBC;

// One row of g_var: a group title (type 't', empty name, no variable) or a
// parameter whose variable is bool ('b'), int32_t ('i'), double ('f') or
// const char* ('s', zero-terminated UTF-8, null allowed).
struct SetupVar {
  const char* name;
  char type;
  void* var;
  const char* descr;  // UTF-8; for a title, the title
  int64_t lo, hi;     // accepted range of an int32 parameter
};

extern const SetupVar g_var[];  // 11 titles and 122 parameters, in file order
extern const int g_var_num;

// Checks that belong to other subsystems, installed by them at start-up.
// A null slot accepts every text (charset, time zone) or yields 0 (offsets).
struct SetupHooks {
  bool (*charset_known)(const char* name);          // character-set registry
  bool (*check_timez)(const char* text);             // GMT+hh:mm texts
  int32_t (*timez2sec)(const char* text);            // offset east of Greenwich
  int32_t (*str2time)(const char* text, int length); // ms since midnight
};
extern SetupHooks g_setup_hooks;

// Result of try_load_setups when the server may go on.
constexpr int SETUP_LOADED = -1;

// Reads folder + "/../SETUP/qova.ini" ("../SETUP/qova.ini" for a null
// folder) into the globals, creating the file when missing, applies the
// clamps and derived values and writes the whole file back. The file stays
// open and write-locked (bytes 10..109) until close_setups or process end.
// Returns SETUP_LOADED, or the status the process must exit with: 0 when
// another process holds the lock ("Another instance is running."), 3 when
// the existing file cannot be opened. Raises 154 (unknown def_charset) and
// 578 (over-long entry, bad text or time-zone value in the file), level 3.
int try_load_setups(const char* folder);
// Start-up entry: try_load_setups, ending the process on a returned status.
void load_setups(const char* folder);
// The value of one setting (any ASCII case) as folder's qova.ini gives it,
// read as the loader reads it but nothing applied, said or locked; empty
// without the file or the entry. For what must be known before the load
// (the time zone of the start-up banner).
std::string peek_setup(const char* folder, const char* name);
// Releases the file and its lock (tests and orderly shutdown).
void close_setups();

// Rewrites the whole file from the variables under setup_mutex; does
// nothing when no file is open. Never raises.
void save_setups();

// Sets one parameter from text and saves the file. Returns 1 for a
// parameter name (any ASCII case), 0 otherwise. Raises at level 3: 154 for
// an unknown character set, 559 for a boolean other than TRUE/ON/FALSE/OFF,
// 578 for a text containing '"', ';', '#' or a control character (it would
// break the file) and for an invalid def_timezone.
int modify_setup(const char* name, const char* value);

// The parameter row of a name (any ASCII case); null for an unknown name.
// Titles have no name and are never found.
const SetupVar* find_setup_var(const char* name);

// Value of a parameter as SHOW prints it (TRUE/FALSE, decimal, "%.16g", the
// text); false for an unknown name or a title.
bool setup_value_text(const char* name, std::string& out);

// One record of the system view SYS_VARS; the catalog turns these into rows.
struct SetupViewRow {
  std::string var_name;  // VAR_NAME CHAR(32)
  bool is_global;        // IS_GLOBAL, always true
  std::string access;    // ACCESS CHAR(8), "R/W"
  std::string descri;    // DESCRI VARCHAR, UTF-8
};
// Appends one record per parameter (titles skipped), in table order.
void append_setup_rows(std::vector<SetupViewRow>& rows);

// Prints "Resource limit:" and the hard/soft limits of open files, file
// size, data segment, resident set and address space, raising each soft
// limit to its hard one; keeps the hard file-size limit in g_max_fsize and
// makes core dumps unlimited. Never raises.
void ability_test();
