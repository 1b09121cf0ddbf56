// The mount map: a singly linked list of mappings in file order (then those
// added later) in cata_mem, read from SETUP/mount.ini as pairs of tokens.
// Readers walk it under mount_lock and copy out what they need; a reload
// builds the new list first and frees the old one only once it is unlinked.
#include "catalog/cata_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/cata_type_map.h"
#include "server/config.h"
#include "server/err_no.h"
#include "server/list.h"
#include "server/mem.h"
#include "server/mutex_guard.h"
#include "storage/datafile.h"
#include "types/file_func.h"

namespace {

// Decides which standard directories mount_logical_dirs makes: AT_START without condition,
// WITH_UNDO only while g_use_undo_space is set, WITH_MODI_LOGS not at all.
enum StdDirWhen : uint8_t { AT_START, WITH_UNDO, WITH_MODI_LOGS };
// Matched to kStdDirs by position: index 7 is /UNDO and index 8 is /MODI. Moving an entry in one
// table means moving it in the other, since the static_assert below compares only the lengths.
constexpr StdDirWhen kStdDirWhen[] = {AT_START, AT_START, AT_START, AT_START, AT_START,
                                      AT_START, AT_START, WITH_UNDO, WITH_MODI_LOGS};

// Held just for walks and pointer changes. File access and mc_ allocations, which may block or
// raise, are done before or after it.
QvMutex mount_lock;
// The order carries meaning: each look-up stops at the first match, so an earlier mapping hides a
// later one that would also fit.
DirEntry* fir_mount QV_GUARDED_BY(mount_lock);
// Empty until load_mount_info has run once; add_mount takes the empty text as the sign to refuse.
std::string mount_file_path QV_GUARDED_BY(mount_lock);

// Folds a to z only, independent of the locale, so bytes above 127 in a path compare exactly.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The rest of `path` after `prefix` (ASCII letters folded) when the prefix
// ends at the path's end or before a "/" (or "\" when `backslash`), else null.
const char* after_prefix(const char* path, const char* prefix, bool backslash) {
  // A path shorter than the prefix is caught inside the loop, because its closing 0 differs from
  // the prefix character; nothing is read past its end.
  size_t i = 0;
  for (; prefix[i]; ++i)
    if (fold(path[i]) != fold(prefix[i])) return nullptr;
  char c = path[i];
  // With prefix "/DATA", the path "/data/t1" gives "/t1" and "/DATA" gives an empty rest, while
  // "/DATA2" gives null because "2" is no separator.
  return c == 0 || c == '/' || (backslash && c == '\\') ? path + i : nullptr;
}

// Mount texts are written back as blank-separated tokens: a separator inside
// one would split it into two on the next load.
bool is_token(const char* s) {
  return s && *s && !strpbrk(s, " \t\r\n");
}

// Relies on mc_alloc0 zeroing the entry: next must be null, as callers hang it at the end of a
// list without setting next.
DirEntry* new_mapping(const char* db_path, const char* os_path) {
  auto* e = static_cast<DirEntry*>(mc_alloc0(cata_mem, sizeof(DirEntry)));
  e->db_path = mc_strdup(cata_mem, db_path);
  e->os_path = mc_strdup(cata_mem, os_path);
  e->is_dir = 1;
  return e;
}

// Takes no lock, so the chain must already be out of reach of readers, or never have been linked.
// Null is an empty chain.
void free_mappings(DirEntry* e) {
  while (e) {
    DirEntry* next = e->next;
    mc_free(e->db_path);
    mc_free(e->os_path);
    mc_free(e);
    e = next;
  }
}

// Opens mount.ini for reading and writing, creating it empty with mode 0660
// when it is missing; -1 when neither works.
int open_mount_file(const std::string& path, bool* created) {
  *created = false;
  int fd = open(path.c_str(), O_RDWR);
  if (fd >= 0) return fd;
  // O_EXCL makes this fail if the file has appeared since the first open, so `created` is set only
  // for a file made here and known to be empty.
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0660);
  if (fd >= 0) {
    fchmod(fd, 0660);  // exactly, whatever the umask
    *created = true;
  }
  return fd;
}

// True when no component of `rest` is "." or "..".
bool plain_components(const char* rest) {
  // Checks whole components between slashes: "/a/../b" is refused, but "/a/..b" and "/.x" pass.
  // Empty components, from a leading or doubled "/", pass too.
  for (const char* p = rest; *p;) {
    const char* e = strchrnul(p, '/');
    size_t n = static_cast<size_t>(e - p);
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return false;
    p = *e ? e + 1 : e;
  }
  return true;
}

bool within(const char* real, const char* base) {
  size_t n = strlen(base);
  if (strncmp(real, base, n) != 0) return false;
  // "/m/d/x" and "/m/d" lie within "/m/d", "/m/d2" does not. The last test serves a base of "/",
  // whose slash is already part of the compared prefix.
  return real[n] == 0 || real[n] == '/' || (n > 0 && base[n - 1] == '/');
}

// False when the deepest part of `full` that exists on disk resolves outside
// the mapped folder `folder` (a symbolic link leading out of it).
bool stays_in_folder(const std::string& folder, std::string full) {
  char base[PATH_MAX], real[PATH_MAX];
  if (!realpath(folder.c_str(), base)) return true;  // nothing on disk to follow yet
  // Cuts one component at a time until something resolves: for folder "/m" and "/m/a/b" with only
  // "/m/a" on disk, "/m/a" is what gets tested. Reaching the folder itself means nothing below it
  // exists, so no link can lead out.
  while (full.size() > folder.size()) {
    if (realpath(full.c_str(), real)) return within(real, base);
    size_t cut = full.find_last_of('/');
    if (cut == std::string::npos) break;
    full.resize(cut);
  }
  return true;
}

DirEntry* copy_entry(const char* db_path, const char* os_path, uint8_t is_dir) {
  auto* e = static_cast<DirEntry*>(mc_alloc0(curr_mem(), sizeof(DirEntry)));
  e->db_path = mc_strdup(curr_mem(), db_path);
  e->os_path = mc_strdup(curr_mem(), os_path);
  e->is_dir = is_dir;
  return e;
}

List* list_map() {
  // Copies are made outside the lock (they may raise): the pairs first.
  std::string pairs;
  {
    // Packs the map as db, 0, os, 0 for each mapping, so one string carries all the pairs out of
    // the lock.
    MutexGuard g(mount_lock);
    for (DirEntry* e = fir_mount; e; e = e->next) (pairs += e->db_path) += '\0', (pairs += e->os_path) += '\0';
  }
  List* list = nullptr;
  // Bounded by the size of the string, since the zeros inside it end each text and not the whole.
  // Each step skips two texts and their zeros.
  for (const char* p = pairs.c_str(); p < pairs.c_str() + pairs.size();) {
    const char* os = p + strlen(p) + 1;
    list = mc_lappend(curr_mem(), list, copy_entry(p, os, 1));
    p = os + strlen(os) + 1;
  }
  return list;
}

// stat follows links, so a link to a folder counts as a directory; an entry that cannot be
// examined counts as a file.
bool is_dir_path(const char* os_path) {
  struct stat st;
  return stat(os_path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const StdDir kStdDirs[] = {
    {"/QVLOG", "./QVLOG"},         {"/CATA", "./QHOME/CATA"}, {"/DATA", "./QHOME/DATA"},
    {"/TEMP", "./QHOME/TEMP"},     {"/REDO", "./QHOME/REDO"}, {"/BACKUP", "./QHOME/BACKUP"},
    {"/ARCH", "./QHOME/ARCH"},     {"/UNDO", "./QHOME/UNDO"}, {"/MODI", "./QHOME/QMODI"},
};
const int kStdDirNum = sizeof kStdDirs / sizeof kStdDirs[0];
static_assert(sizeof kStdDirWhen / sizeof kStdDirWhen[0] == sizeof kStdDirs / sizeof kStdDirs[0]);

std::string setup_folder() {
  MutexGuard g(mount_lock);
  // Uses the same default as load_mount_info but does not store it, so asking for the folder does
  // not make add_mount believe the map was loaded.
  std::string path = mount_file_path.empty() ? "../SETUP/mount.ini" : mount_file_path;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Works in three steps: the path is fixed under the lock, the file is read into a private list
// without it, and the list heads are swapped under it again.
void load_mount_info(const char* folder) {
  std::string path;
  {
    MutexGuard g(mount_lock);
    if (folder)
      mount_file_path = std::string(folder) + "/../SETUP/mount.ini";
    else if (mount_file_path.empty())
      mount_file_path = "../SETUP/mount.ini";
    path = mount_file_path;
  }
  bool created;
  int fd = open_mount_file(path, &created);
  // A file just created holds no pairs, so the present map is kept instead of being replaced by an
  // empty one.
  if (fd < 0 || created) {
    if (fd >= 0) close(fd);
    return;
  }
  DirEntry* fresh = nullptr;
  // Points at the link to fill next, which keeps file order without walking the list for every
  // pair.
  DirEntry** tail = &fresh;
  try {
    for (;;) {
      char* db = read_text(fd);
      if (!db) break;
      char* os = read_text(fd);
      // A last token without a partner makes no mapping and ends the loop.
      if (os) *tail = new_mapping(db, os), tail = &(*tail)->next;
      mc_free(db);
      if (!os) break;
      mc_free(os);
    }
  } catch (...) {
    close(fd);
    free_mappings(fresh);
    throw;
  }
  close(fd);
  DirEntry* old;
  {
    MutexGuard g(mount_lock);
    old = fir_mount;
    fir_mount = fresh;
  }
  // Can run unlocked: the list was unlinked above, and readers keep no pointer into it once they
  // release the lock.
  free_mappings(old);
}

bool add_mount(const char* db_path, const char* os_path) {
  if (!is_token(db_path) || !is_token(os_path)) return false;
  // Allocated before the lock is taken because it may raise; it is given back below if no file
  // path has been fixed.
  DirEntry* e = new_mapping(db_path, os_path);
  std::string path;
  {
    MutexGuard g(mount_lock);
    if (!mount_file_path.empty()) {
      DirEntry** tail = &fir_mount;
      while (*tail) tail = &(*tail)->next;
      *tail = e;
      path = mount_file_path;
    }
  }
  // An empty copy means the entry was not linked, so it is still owned here and can be freed.
  if (path.empty()) {
    free_mappings(e);
    return false;
  }
  bool created;
  int fd = open_mount_file(path, &created);
  // The mapping is already in use and counts as added. It then lasts until a reload, which builds
  // the map from the file alone.
  if (fd < 0) return true;
  // The line break comes first, so the entry starts on a new line even when the file's last line
  // has no ending.
  std::string line = std::string("\r\n") + db_path + "      " + os_path;
  // The file is opened at offset 0 without O_APPEND; writing without this seek would overwrite its
  // first lines.
  if (lseek(fd, 0, SEEK_END) >= 0) {
    ssize_t n = write(fd, line.data(), line.size());
    (void)n;  // a short write costs the line, not the mapping in memory
  }
  close(fd);
  return true;
}

char* find_path_map(const char* db_path) {
  // Filled under the lock, so the mc_strdup at the end can raise without the lock held.
  std::string os;
  bool found = false;
  {
    MutexGuard g(mount_lock);
    for (DirEntry* e = fir_mount; e && !found; e = e->next)
      if (strcmp(e->db_path, db_path) == 0) os = e->os_path, found = true;
  }
  return found ? mc_strdup(curr_mem(), os.c_str()) : nullptr;
}

// With "/DATA" mapped to "./d", "/data/t1/a" leaves the rest "/t1/a" and becomes "./d/t1/a". Only
// the prefix is matched without case; the rest keeps its spelling.
char* mount_db_to_os_path(const char* path) {
  if (!path) return nullptr;
  std::string folder, rest;
  bool found = false;
  {
    MutexGuard g(mount_lock);
    for (DirEntry* e = fir_mount; e && !found; e = e->next)
      if (const char* r = after_prefix(path, e->db_path, false)) folder = e->os_path, rest = r, found = true;
  }
  // Tested on the text before the disk is touched: a ".." in the rest would climb above the mapped
  // folder.
  if (!found || !plain_components(rest.c_str())) return nullptr;
  std::string full = folder + rest;
  if (!stays_in_folder(folder, full)) return nullptr;
  return mc_strdup(curr_mem(), full.c_str());
}

// Works on text alone, without looking at the disk: with "/DATA" mapped to "./d", "./d/t1" becomes
// "/DATA/t1". An equivalent spelling such as "d/t1" does not match.
char* os_path_to_db_path(const char* os_path) {
  if (!os_path) return nullptr;
  std::string db;
  bool found = false;
  {
    MutexGuard g(mount_lock);
    for (DirEntry* e = fir_mount; e && !found; e = e->next)
      if (const char* r = after_prefix(os_path, e->os_path, true)) db = std::string(e->db_path) + r, found = true;
  }
  return found ? mc_strdup(curr_mem(), db.c_str()) : nullptr;
}

List* get_dirs(const char* db_path) {
  if (!db_path || db_path[0] != '/') return nullptr;
  std::string p = db_path;
  load_mount_info(nullptr);
  // Removes a closing "/" so that the tests below see the last component.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  // Handled apart because cutting three characters from it below would leave an empty text.
  if (p == "/..") return nullptr;
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, "..") == 0) {
    p.resize(p.size() - 3);  // "/a/b/.." -> "/a/b", then back to its "/"
    p.resize(p.find_last_of('/') + 1);
  } else if (p.back() == '.') {
    p.pop_back();
  }
  // Both branches can leave a closing "/": "/DATA/x/.." and "/DATA/." stand at "/DATA/" here and
  // become "/DATA". "/DATA/.." is already "/" and lists the map.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p == "/") return list_map();

  char* os = mount_db_to_os_path(p.c_str());
  if (!os) return nullptr;
  DIR* dir = opendir(os);
  if (!dir) {
    mc_free(os);
    return nullptr;
  }
  std::string base = os;
  mc_free(os);
  if (base.back() != '/') base += '/';
  List* list = nullptr;
  try {
    while (dirent* d = readdir(dir)) {
      if (strcmp(d->d_name, ".") == 0 || strcmp(d->d_name, "..") == 0) continue;
      std::string full = base + d->d_name;
      // Translated back through the whole map, so when mapped folders nest, an entry gets the
      // logical name of the first mapping that fits, which may differ from the directory asked
      // for.
      char* db = os_path_to_db_path(full.c_str());
      DirEntry* e = copy_entry(db, full.c_str(), is_dir_path(full.c_str()) ? 1 : 0);
      if (db) mc_free(db);
      list = mc_lappend(curr_mem(), list, e);
    }
  } catch (...) {
    // The directory handle is not context memory, so it must be closed here before the raise goes
    // on.
    closedir(dir);
    throw;
  }
  closedir(dir);
  return list;
}

bool ensure_std_dir(const char* db_path) {
  // A mapping in mount.ini takes precedence: its folder is made where it points, and the default
  // is not considered.
  if (char* os = find_path_map(db_path)) {
    bool ok = check_dir(os);
    mc_free(os);
    return ok;
  }
  for (const StdDir& d : kStdDirs) {
    if (strcmp(d.db_path, db_path) != 0) continue;
    bool ok = check_dir(d.default_folder);
    // Added whatever check_dir answered; the result speaks for the folder, not for the mapping.
    add_mount(d.db_path, d.default_folder);
    return ok;
  }
  return false;
}

void mount_logical_dirs(const char* home) {
  load_mount_info(home);
  // g_use_undo_space must have its final value by now, or /UNDO is decided wrongly for this start.
  for (int i = 0; i < kStdDirNum; i++)
    if (kStdDirWhen[i] == AT_START || (kStdDirWhen[i] == WITH_UNDO && g_use_undo_space))
      ensure_std_dir(kStdDirs[i].db_path);
}

int create_db_dir(const char* db_path) {
  char* os = mount_db_to_os_path(db_path);
  if (!os) return err::PATH;
  // Closing slashes are trimmed next: with one left, the open below would follow a link in spite
  // of O_NOFOLLOW.
  std::string path = os;
  mc_free(os);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Makes one level only; a missing parent shows as ENOENT and is reported, not created.
  if (mkdir(path.c_str(), 0770) != 0) {
    if (errno == EEXIST) return err::DIR_EXIST;
    if (errno == ENOENT || errno == ENOTDIR) return err::PATH_NAME_ERR;
    return err::CRE_DIR;
  }
  // Exactly 0770 whatever the umask; the folder just made, never a link.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  // A failed open leaves the mode mkdir gave, and the call still returns 0 because the folder
  // exists.
  if (fd >= 0) {
    fchmod(fd, 0770);
    close(fd);
  }
  return 0;
}

char* confine_os_path(const char* os_path) {
  if (!os_path || !*os_path) return nullptr;
  // The deepest part that exists, resolved; the rest appended as written.
  std::string head = os_path, tail;
  char real[PATH_MAX];
  for (;;) {
    if (realpath(head.c_str(), real)) break;
    size_t cut = head.find_last_of('/');
    // A bare name such as "new.txt" that does not exist is placed in the resolved working
    // directory.
    if (cut == std::string::npos) {
      if (!realpath(".", real)) return nullptr;
      tail = "/" + head + tail;
      break;
    }
    // Moves the last component from head to tail: "/m/new/f" with only "/m" on disk ends with head
    // "/m" and tail "/new/f".
    tail = head.substr(cut) + tail;
    head.resize(cut);
    // Nothing below the root exists, not even the first component, so no folder can be resolved
    // and the path is refused.
    if (head.empty()) return nullptr;
  }
  // realpath has removed the dots from the part that exists; the tail was never resolved, so a
  // ".." there could still lead out.
  if (!plain_components(tail.c_str())) return nullptr;
  std::string full = std::string(real) + tail;
  std::string folders;
  {
    MutexGuard g(mount_lock);
    for (DirEntry* e = fir_mount; e; e = e->next) (folders += e->os_path) += '\0';
  }
  for (const char* f = folders.c_str(); f < folders.c_str() + folders.size(); f += strlen(f) + 1) {
    char base[PATH_MAX];
    // Both sides are resolved, so links and relative spellings compare equal. A mapping whose
    // folder is not on disk is passed over.
    if (realpath(f, base) && within(full.c_str(), base)) return mc_strdup(curr_mem(), full.c_str());
  }
  return nullptr;
}

void register_file_hooks() {
  // Both functions read the map at each call, so the hooks stay valid across reloads.
  g_file_hooks.db_to_os_path = mount_db_to_os_path;
  g_file_hooks.confine_os_path = confine_os_path;
}
