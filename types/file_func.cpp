// The file functions. Every path is confined to the mount folders before the
// file system is touched: logical paths by their mapping, OS paths by their
// canonical form. The administrator check of the changing functions comes
// before anything else, the system-file check before any path is mapped.
#include "types/file_func.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/qvvar.h"

FileHooks g_file_hooks = {
    .db_to_os_path = [](const char*) -> char* { return nullptr; },
    .confine_os_path = [](const char*) -> char* { return nullptr; },
    .open_backup = nullptr,
    .first_entry = nullptr,
    .read_entry = nullptr,
    .to_entry = nullptr,
    .close_backup = nullptr,
};

namespace {

constexpr int32_t kAdminUser = 1;

// A text of curr_mem() freed at scope end.
struct Owned {
  char* p = nullptr;
  Owned() = default;
  explicit Owned(char* q) : p(q) {}
  ~Owned() {
    if (p) mc_free(p);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

const QVVar* arg(QVVar* args, int i) { return var_deref(&args[i]); }
bool present(QVVar* args, int i) { return var_present(arg(args, i)); }

// The argument as a zero-terminated UTF-8 text of curr_mem().
char* utf8_arg(QVVar* args, int i) {
  const QVVar* v = arg(args, i);
  const char* p = static_cast<const char*>(var_bytes(v));
  int n = static_cast<int>(var_len(v));
  while (n > 0 && p[n - 1] == '\0') --n;  // a counted text may carry its terminator
  return strconv(curr_mem(), charcoll::thd_cset(), qv_charset_utf8_general_ci, p, n, nullptr);
}

void need_admin() {
  if (curr_thd()->user_id != kAdminUser) qv_raise(ERR_ERROR, err::NO_AUTH);
}

// Datafiles, control files, logs and system spaces are never moved or
// removed through these functions.
void refuse_system_file(const char* path) {
  std::string up(path);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (const char* ext : {".SYS", ".DBF", ".CTL", ".LOG"})
    if (up.find(ext) != std::string::npos) qv_raise(ERR_ERROR, err::SYS_FILE_OPER, path);
}

bool has_dot_component(const char* p) {
  while (*p) {
    const char* e = strchrnul(p, '/');
    size_t n = static_cast<size_t>(e - p);
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return true;
    p = *e ? e + 1 : e;
  }
  return false;
}

// The confined OS path of an OS path; 336 outside the mount folders.
char* confined_or_raise(const char* os_path) {
  char* c = g_file_hooks.confine_os_path(os_path);
  if (!c) qv_raise(ERR_ERROR, err::PATH);
  return c;
}

bool path_exists(const char* os) {
  struct stat st;
  return stat(os, &st) == 0;
}

void set_text(QVVar* r, const char* s) { var_write(r, s, static_cast<uint32_t>(strlen(s))); }

}  // namespace

void os_file_exists(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_bool(r, false);
  Owned path(utf8_arg(args, 0));
  Owned os(g_file_hooks.confine_os_path(path.p));
  var_set_bool(r, os.p && path_exists(os.p));
}

void file_exists(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_bool(r, false);
  Owned path(utf8_arg(args, 0));
  Owned os(g_file_hooks.db_to_os_path(path.p));
  var_set_bool(r, os.p && path_exists(os.p));
}

void dir_exists(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_bool(r, false);
  Owned path(utf8_arg(args, 0));
  Owned os(g_file_hooks.db_to_os_path(path.p));
  var_set_bool(r, os.p != nullptr);
}

void get_os_path(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  Owned path(utf8_arg(args, 0));
  if (has_dot_component(path.p)) qv_raise(ERR_ERROR, err::PATH);
  Owned os(g_file_hooks.db_to_os_path(path.p));
  if (!os.p) return var_set_absent(r);
  set_text(r, os.p);
}

void file_len(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  Owned path(utf8_arg(args, 0));
  Owned os(g_file_hooks.db_to_os_path(path.p));
  if (!os.p) return var_set_absent(r);
  // Measuring needs no write access; the access time is left alone where
  // the kernel allows it (only the file's owner may ask that).
  int fd = open(os.p, O_RDONLY | O_NOATIME | O_CLOEXEC);
  if (fd < 0 && errno == EPERM) fd = open(os.p, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return var_set_absent(r);
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  if (!ok) return var_set_absent(r);
  var_set<int64_t>(r, static_cast<int64_t>(st.st_size));
}

void drop_file(QVVar* args, QVVar* r) {
  need_admin();
  if (!present(args, 0)) return var_set_bool(r, false);
  Owned path(utf8_arg(args, 0));
  refuse_system_file(path.p);
  Owned os(g_file_hooks.db_to_os_path(path.p));
  var_set_bool(r, os.p && remove(os.p) == 0);
}

void drop_os_file(QVVar* args, QVVar* r) {
  need_admin();
  if (!present(args, 0)) return var_set_bool(r, false);
  Owned path(utf8_arg(args, 0));
  refuse_system_file(path.p);
  Owned os(confined_or_raise(path.p));
  var_set_bool(r, remove(os.p) == 0);
}

void move_file(QVVar* args, QVVar* r) {
  need_admin();
  if (!present(args, 0) || !present(args, 1)) return var_set_bool(r, false);
  Owned from(utf8_arg(args, 0)), to(utf8_arg(args, 1));
  refuse_system_file(from.p);
  refuse_system_file(to.p);
  Owned os_from(g_file_hooks.db_to_os_path(from.p));
  Owned os_to(g_file_hooks.db_to_os_path(to.p));
  var_set_bool(r, os_from.p && os_to.p && rename(os_from.p, os_to.p) == 0);
}

void move_os_file(QVVar* args, QVVar* r) {
  need_admin();
  if (!present(args, 0) || !present(args, 1)) return var_set_bool(r, false);
  Owned from(utf8_arg(args, 0)), to(utf8_arg(args, 1));
  refuse_system_file(from.p);
  refuse_system_file(to.p);
  Owned os_from(confined_or_raise(from.p));
  Owned os_to(confined_or_raise(to.p));
  var_set_bool(r, rename(os_from.p, os_to.p) == 0);
}

void test_backf_type(QVVar* args, QVVar* r) {
  if (!present(args, 0)) return var_set_absent(r);
  Owned path(utf8_arg(args, 0));
  Owned os(g_file_hooks.db_to_os_path(path.p));
  const FileHooks& h = g_file_hooks;
  BackupFile* f = os.p && h.open_backup ? h.open_backup(path.p) : nullptr;
  if (!f) return set_text(r, "unknown");
  const char* kind = "unknown";
  const char* first = h.first_entry(f);
  if (first && strncasecmp(first, "Qova Dump File", 14) == 0) {
    // A dump: its version text may follow, then a database dump holds the
    // system tables' entry and a table dump does not.
    char tag = 0;
    if (h.read_entry(f, &tag, 1) == 1 && tag == 'S') {
      int32_t n = 0;
      if (h.read_entry(f, &n, 4) == 4 && n > 0) {
        char skip[256];
        for (int32_t left = n; left > 0;) {
          int got = h.read_entry(f, skip, left < 256 ? left : 256);
          if (got <= 0) break;
          left -= got;
        }
      }
    }
    kind = h.to_entry(f, "$SYS_TABLES") ? "db_exp" : "tab_exp";
  } else if (first && strcasecmp(first, "Qova Backup File") == 0) {
    kind = "sys_back";
  }
  h.close_backup(f);
  set_text(r, kind);
}
