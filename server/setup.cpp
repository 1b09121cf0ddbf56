// Loading, saving and changing the parameters of SETUP/qova.ini. The open
// file carries an fcntl write lock that keeps a second server off the same
// working directory; it is held from load_setups to the end of the process.
// Text values are written back between double quotes, so they are refused
// when they hold a character that would end or break their entry.
#include "server/setup.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/host_info.h"
#include "server/log.h"
#include "server/mem.h"

SetupHooks g_setup_hooks = {};

namespace {


// Reader buffers: longer names or values are refused, never cut.
constexpr size_t NAME_MAX_LEN = 63;
constexpr size_t VALUE_MAX_LEN = 255;

int h_cfg = -1;
std::string cfg_text;  // what qova.ini holds: a save of the same text writes nothing
pthread_mutex_t setup_mutex = PTHREAD_MUTEX_INITIALIZER;  // serialises save_setups

bool same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

const SetupVar* find_param(const char* name) {
  for (int i = 0; i < g_var_num; i++)
    if (g_var[i].type != 't' && same_name(g_var[i].name, name)) return &g_var[i];
  return nullptr;
}

template <class T>
T& var_of(const SetupVar* row) { return *static_cast<T*>(row->var); }

void clamp(int32_t& v, int32_t lo, int32_t hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
}

// A text value must survive being written back as `"value";`.
bool text_value_ok(const char* v) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(v); *p; p++)
    if (*p == '"' || *p == ';' || *p == '#' || *p < 0x20 || *p == 0x7f) return false;
  return true;
}

bool timez_ok(const char* v) {
  return v && (!g_setup_hooks.check_timez || g_setup_hooks.check_timez(v));
}

bool charset_ok(const char* v) {
  return v && (!g_setup_hooks.charset_known || g_setup_hooks.charset_known(v));
}

// Sets a text parameter to a copy in g_mem; the previous copy stays (other
// threads may still read it).
void set_text(const SetupVar* row, const char* value) {
  if (!text_value_ok(value) || (same_name(row->name, "def_timezone") && !timez_ok(value)))
    qv_raise(ERR_ERROR, err::BAD_PARAM);
  var_of<const char*>(row) = mc_strdup(g_mem, value);
}


int64_t memory_mb() {
  int64_t pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? pages * (page / 1024) / 1024 : INT32_MAX;
}

bool int_value_ok(const SetupVar* row, int64_t v) {
  int64_t hi = row->hi == setup_range::MEM_MB ? memory_mb() : row->hi;
  if (v < row->lo || v > hi) return false;
  // Block offsets are 15-bit and blocks tile the 8 MB chunks.
  if (same_name(row->name, "block_size") && (v & (v - 1)) != 0) return false;
  return true;
}

// Reads an integer parameter as strtol does (leading blanks, sign, digits;
// the rest ignored), refusing a value outside its range with 578.
void set_int(const SetupVar* row, const char* value) {
  errno = 0;
  long long v = strtoll(value ? value : "", nullptr, 10);
  if (errno == ERANGE || !int_value_ok(row, v)) qv_raise(ERR_ERROR, err::BAD_PARAM);
  var_of<int32_t>(row) = static_cast<int32_t>(v);
}

// What the loader passes over is said on the console and in EVENT.LOG with
// its line: the file is written back without it. Said once the file's time
// zone is in force, so that the log lines carry the server's times.
std::vector<std::string> ignored_entries;

void warn_ignored(int line, const char* what, const std::string& text) {
  char head[96];
  snprintf(head, sizeof head, "%s at line %d of qova.ini ignored: ", what, line);
  ignored_entries.push_back(head + text.substr(0, 80));
}

void report_ignored() {
  for (const std::string& w : ignored_entries) {
    reg_sys_event("SYS_START", "SYSTEM", "", "%s", w.c_str());
    printf("%s\n", w.c_str());
  }
  fflush(stdout);
  ignored_entries.clear();
}

void apply_entry(const std::string& name, const std::string& value, int line) {
  const SetupVar* row = find_param(name.c_str());
  if (!row) {
    warn_ignored(line, "Unknown setting", name);
    return;
  }
  try {
    switch (row->type) {
      case 'b': var_of<bool>(row) = same_name(value.c_str(), "TRUE"); break;
      case 'i': set_int(row, value.c_str()); break;
      case 'f': var_of<double>(row) = strtod(value.c_str(), nullptr); break;
      case 's': set_text(row, value.c_str()); break;
    }
  } catch (QVEx&) {
    reg_sys_event("SYS_START", "SYSTEM", "", "Bad value of %s in qova.ini.", row->name);
    printf("Bad value of %s in qova.ini.\n", row->name);
    throw;
  }
}

void refuse_long_entry(int line) {
  reg_sys_event("SYS_START", "SYSTEM", "", "Entry too long at line %d of qova.ini.", line);
  printf("Entry too long at line %d of qova.ini.\n", line);
  qv_raise(ERR_ERROR, err::BAD_PARAM);
}

// Entries are `name = value` ended by '\r', '#' or ';'; the rest of that line
// is skipped. Quotes toggle a mode that keeps blanks; other bytes, line feeds
// included, belong to the name or the value, save blanks, tabs and line
// feeds before a name (blank lines of a file with bare line feeds). One
// entry a line: a second one after the ';' that ends the first, an unknown
// name, an entry without a value and one the file ends in are not applied,
// and each is warned about. The callers: entry(name, value, line) for each
// entry read, ignored(line, what, text) for what is left out, and
// too_long(line) for an over-long name or value, which ends the reading
// when it returns false.
template <class Entry, class Ignored, class TooLong>
void scan_setups(const std::string& text, Entry entry, Ignored ignored, TooLong too_long) {
  std::string name, value, rest;
  // was_quoted: the value was written in quotes ("" is an empty text as the
  // server writes it, left as it is without a warning).
  bool after_eq = false, quoted = false, was_quoted = false, skipping = false, after_entry = false;
  int line = 1, entry_line = 1;
  // The rest of a line after an entry's ';' holds another entry when it
  // has a '=' before any comment (descriptions written back have none).
  auto check_rest = [&] {
    if (after_entry) {
      size_t cut = rest.find('#');
      std::string before = rest.substr(0, cut);
      if (before.find('=') != std::string::npos) {
        size_t b = before.find_first_not_of(" \t"), e = before.find_last_not_of(" \t;");
        ignored(line, "A second setting", before.substr(b, e - b + 1));
      }
    }
    rest.clear();
    after_entry = false;
  };
  for (char c : text) {
    if (skipping) {
      if (c == '\n') {
        check_rest();
        skipping = false;
        line++;
      } else {
        rest.push_back(c);
      }
      continue;
    }
    if (c == '\n') line++;
    if (name.empty() && !after_eq) {
      entry_line = line;
      // Blank lines and indents before a name are not part of it.
      if (c == ' ' || c == '\t' || c == '\n') continue;
    }
    if (c == '\r' || c == '#' || c == ';') {
      if (!name.empty() && !value.empty())
        entry(name, value, entry_line);
      else if ((after_eq && !was_quoted) || (c == ';' && !after_eq && !name.empty()))
        ignored(entry_line, "A setting without a value", name);
      after_entry = c == ';';
      name.clear();
      value.clear();
      after_eq = quoted = was_quoted = false;
      skipping = true;
      continue;
    }
    if (c == '=') {
      after_eq = true;
      value.clear();
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      was_quoted = was_quoted || after_eq;
      continue;
    }
    if (c == ' ' && !quoted) continue;
    std::string& buf = after_eq ? value : name;
    if (buf.size() >= (after_eq ? VALUE_MAX_LEN : NAME_MAX_LEN) && !too_long(line)) return;
    buf.push_back(c);
  }
  if (skipping) check_rest();
  if (!name.empty() || after_eq) ignored(entry_line, "A setting not ended by ';'", name);
}

void parse_setups(const std::string& text) {
  ignored_entries.clear();
  scan_setups(text, apply_entry, warn_ignored, [](int line) {
    refuse_long_entry(line);
    return false;
  });
}

bool read_all(int fd, std::string& out) {
  char buf[4096];
  if (lseek(fd, 0, SEEK_SET) < 0) return false;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void format_value(const SetupVar& row, std::string& out) {
  char num[64];
  switch (row.type) {
    case 'b': out += var_of<bool>(&row) ? "true" : "false"; break;
    case 'i': snprintf(num, sizeof num, "%d", var_of<int32_t>(&row)); out += num; break;
    case 'f': snprintf(num, sizeof num, "%.16g", var_of<double>(&row)); out += num; break;
    case 's': {
      const char* v = var_of<const char*>(&row);
      out += '"';
      out += v ? v : "";
      out += '"';
      break;
    }
  }
}

std::string format_setups() {
  const std::string rule = "#" + std::string(52, '_') + "\r\n";
  std::string out = rule;
  out += "#                 QovaSQL Setup                      \r\n";
  out += "#                        Qova SQL Server 11.0.0\r\n";
  out += rule;
  for (int i = 0; i < g_var_num; i++) {
    const SetupVar& row = g_var[i];
    if (row.type == 't') {
      out += "\r\n#";
      out += row.descr;
      out += "\r\n";
      continue;
    }
    out += "    ";
    out += row.name;
    out += " = ";
    format_value(row, out);
    out += ";  ";
    out += row.descr;
    out += "\r\n";
  }
  return out;
}

// Write lock on bytes 10..109 without waiting; false when another process
// holds it.
bool lock_setups(int fd) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 10;
  fl.l_len = 100;
  if (fcntl(fd, F_SETLK, &fl) == 0) return true;
  return errno != EACCES && errno != EAGAIN;
}

void derive_setups() {
  g_cata_caps = !g_cata_case_sensitive;
  if (g_dlock_check_delay <= 0) g_dlock_check_delay = 3000;
  clamp(g_max_malloc_once, 64, 1024);
  ability_test();
  if (g_datafile_use_aio) g_write_back_thd_num = 1;
  if (!g_use_undo_space) g_redo_write_through = false;
  if (g_max_hash_mem > g_system_sga_mem) g_max_hash_mem = g_system_sga_mem;
  clamp(g_max_parallel, 1, 600);
  g_datafile_flag = (g_datafile_write_through ? 4096 : 0) + (g_datafile_use_aio ? 8192 : 0);
  g_redofile_flag = g_redo_write_through ? 4096 : 0;
  if (g_task_thd_num < 4) g_task_thd_num = 4;
  if (g_rsync_thd_num < 4) g_rsync_thd_num = 4;
  if (g_rtran_thd_num < 4) g_rtran_thd_num = 4;
  if (g_task_fib_num < 4 * g_task_thd_num) g_task_fib_num = 4 * g_task_thd_num;
  clamp(g_cata_parti_num, 4, 64);
  clamp(g_init_data_space_num, 1, 32);
  clamp(g_init_temp_space_num, 1, 32);
  clamp(g_init_undo_space_num, 1, 32);
  clamp(g_store_drop_delay, 2, 118);
  if (g_undo_delay_free > 60000) g_undo_delay_free = 60000;
  clamp(g_node_dead_delay, 5, 60);
  if (g_restore_thd_num > 8) g_restore_thd_num = 8;
  if (!timez_ok(g_def_timezone)) qv_raise(ERR_ERROR, err::BAD_PARAM);
  g_sys_timez = g_setup_hooks.timez2sec ? g_setup_hooks.timez2sec(g_def_timezone) : 0;
  if (g_setup_hooks.str2time && g_analyze_time)
    g_analyze_secs = g_setup_hooks.str2time(g_analyze_time, static_cast<int>(strlen(g_analyze_time))) / 1000;
  clamp(g_ddl_timeout, 100, 60000);
  clamp(g_conn_fail_cnt, 2, 100);
  if (!charset_ok(g_def_charset)) qv_raise(ERR_ERROR, err::NO_CHAR_SET, g_def_charset ? g_def_charset : "");
}

}  // namespace

void close_setups() {
  if (h_cfg >= 0) close(h_cfg);
  h_cfg = -1;
  cfg_text.clear();
}

void save_setups() {
  pthread_mutex_lock(&setup_mutex);
  std::string text = h_cfg >= 0 ? format_setups() : std::string();
  if (h_cfg >= 0 && text != cfg_text) {
    // A failed write leaves the old tail cut off at most; the next save
    // rewrites the whole file.
    cfg_text.clear();
    if (lseek(h_cfg, 0, SEEK_SET) == 0 && write_all(h_cfg, text)) {
      bool cut = ftruncate(h_cfg, static_cast<off_t>(text.size())) == 0;
      if (!cut) reg_sys_event("SETUP", "SYSTEM", "", "Cannot truncate qova.ini.");
      if (fsync(h_cfg) == 0 && cut) cfg_text = text;
    }
  }
  pthread_mutex_unlock(&setup_mutex);
}

int try_load_setups(const char* folder) {
  close_setups();
  std::string path = folder ? std::string(folder) + "/../SETUP/qova.ini" : "../SETUP/qova.ini";
  if (access(path.c_str(), F_OK) != 0) {
    h_cfg = open(path.c_str(), O_RDWR | O_CREAT, 0660);
    if (h_cfg < 0) {
      printf("Can not open or create file:qova.ini.\r\n");
    } else if (!lock_setups(h_cfg)) {
      // Another server created the file between our check and our open.
      close_setups();
      printf("Another instance is running.\n");
      return 0;
    }
  } else {
    h_cfg = open(path.c_str(), O_RDWR);
    if (h_cfg < 0) {
      printf("Cann't open file:'%s'.\n", path.c_str());
      reg_sys_event("SYS_START", "SYSTEM", "", "Cann't open file:'%s'.", path.c_str());
      return 3;
    }
    if (!lock_setups(h_cfg)) {
      close_setups();
      printf("Another instance is running.\n");
      return 0;
    }
    std::string text;
    if (!read_all(h_cfg, text)) {
      printf("Cann't open file:'%s'.\n", path.c_str());
      reg_sys_event("SYS_START", "SYSTEM", "", "Cann't open file:'%s'.", path.c_str());
      close_setups();
      return 3;
    }
    parse_setups(text);
    cfg_text = text;
  }
  fflush(stdout);
  get_sys_info(g_sys_info);
  derive_setups();
  report_ignored();
  save_setups();
  return SETUP_LOADED;
}

void load_setups(const char* folder) {
  int status = try_load_setups(folder);
  if (status != SETUP_LOADED) {
    fflush(stdout);
    exit(status);
  }
}

std::string peek_setup(const char* folder, const char* name) {
  std::string path = folder ? std::string(folder) + "/../SETUP/qova.ini" : "../SETUP/qova.ini";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string text, found;
  bool read = read_all(fd, text);
  close(fd);
  if (!read) return "";
  scan_setups(
      text,
      [&](const std::string& n, const std::string& v, int) {
        if (same_name(n.c_str(), name)) found = v;
      },
      [](int, const char*, const std::string&) {}, [](int) { return false; });
  return found;
}

int modify_setup(const char* name, const char* value) {
  if (same_name(name, "def_charset") && !charset_ok(value))
    qv_raise(ERR_ERROR, err::NO_CHAR_SET, value ? value : "");
  const SetupVar* row = find_param(name);
  if (!row) return 0;
  switch (row->type) {
    case 'b': {
      const char* v = value ? value : "";
      if (same_name(v, "TRUE") || same_name(v, "ON")) var_of<bool>(row) = true;
      else if (same_name(v, "FALSE") || same_name(v, "OFF")) var_of<bool>(row) = false;
      else qv_raise(ERR_ERROR, err::BOOL_VALUE);
      break;
    }
    case 'i': set_int(row, value); break;
    case 'f': var_of<double>(row) = strtod(value ? value : "", nullptr); break;
    case 's':
      if (value) set_text(row, value);
      else var_of<const char*>(row) = nullptr;
      break;
  }
  clamp(g_ddl_timeout, 100, 60000);
  clamp(g_node_dead_delay, 5, 60);
  clamp(g_conn_fail_cnt, 2, 100);
  save_setups();
  return 1;
}

bool setup_value_text(const char* name, std::string& out) {
  const SetupVar* row = find_param(name);
  if (!row) return false;
  out.clear();
  if (row->type == 'b') {
    out = var_of<bool>(row) ? "TRUE" : "FALSE";
  } else if (row->type == 's') {
    const char* v = var_of<const char*>(row);
    out = v ? v : "";
  } else {
    format_value(*row, out);
  }
  return true;
}

void append_setup_rows(std::vector<SetupViewRow>& rows) {
  for (int i = 0; i < g_var_num; i++)
    if (g_var[i].type != 't') rows.push_back({g_var[i].name, true, "R/W", g_var[i].descr});
}

void ability_test() {
  struct Limit {
    int resource;
    const char* fmt;
    int shift;
  };
  static const Limit limits[] = {
      {RLIMIT_NOFILE, "\tFile number:     hard limit=%d,soft limit=%d\r\n", 0},
      {RLIMIT_FSIZE, "\tFile size(M):    hard limit=%d,soft limit=%d\r\n", 20},
      {RLIMIT_DATA, "\tData memory(M):  hard limit=%d,soft limit=%d\r\n", 20},
      {RLIMIT_RSS, "\tResident(M):     hard limit=%d,soft limit=%d\r\n", 20},
      {RLIMIT_AS, "\tProc's total memory(M): hard limit=%d,soft limit=%d\r\n", 20},
  };
  printf("Resource limit:\r\n");
  for (const Limit& l : limits) {
    struct rlimit rl;
    if (getrlimit(l.resource, &rl) != 0) continue;
    uint64_t hard = static_cast<uint64_t>(rl.rlim_max) >> l.shift;
    uint64_t soft = static_cast<uint64_t>(rl.rlim_cur) >> l.shift;
    printf(l.fmt, static_cast<int>(hard), static_cast<int>(soft));
    if (l.resource == RLIMIT_FSIZE) g_max_fsize = static_cast<int64_t>(hard);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(l.resource, &rl);
  }
  struct rlimit core = {RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_CORE, &core);
  fflush(stdout);
}

const SetupVar* find_setup_var(const char* name) { return name ? find_param(name) : nullptr; }
