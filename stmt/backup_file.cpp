// The backup container (SimpleBackupFile): named entries, a 64 KB write
// buffer, entries deleted by moving the later ones down, and the temporary
// file that finish_file puts in place with its "$CHECKSUM" trailer.
// Positioned reads and writes throughout, so the file offset never carries
// state between operations.
#include "stmt/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "catalog/cata_dir.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/list.h"
#include "server/log.h"
#include "server/qv_assert.h"
#include "storage/runtime_hooks.h"

namespace {

// ---- CRC-32C: the instruction where the processor has it, else a table.

uint32_t crc_table[8][256];

bool make_crc_table() {
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    crc_table[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (int t = 1; t < 8; t++) crc_table[t][i] = (crc_table[t - 1][i] >> 8) ^ crc_table[0][crc_table[t - 1][i] & 0xFF];
  return true;
}

uint32_t crc_soft(uint32_t c, const uint8_t* p, size_t n) {
  static const bool ready = make_crc_table();
  (void)ready;
  while (n >= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    w ^= c;
    c = crc_table[7][w & 0xFF] ^ crc_table[6][(w >> 8) & 0xFF] ^ crc_table[5][(w >> 16) & 0xFF] ^
        crc_table[4][(w >> 24) & 0xFF] ^ crc_table[3][(w >> 32) & 0xFF] ^ crc_table[2][(w >> 40) & 0xFF] ^
        crc_table[1][(w >> 48) & 0xFF] ^ crc_table[0][w >> 56];
    p += 8;
    n -= 8;
  }
  while (n--) c = crc_table[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crc_hard(uint32_t c, const uint8_t* p, size_t n) {
  uint64_t c64 = c;
  while (n >= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    c64 = __builtin_ia32_crc32di(c64, w);
    p += 8;
    n -= 8;
  }
  c = static_cast<uint32_t>(c64);
  while (n--) c = __builtin_ia32_crc32qi(c, *p++);
  return c;
}
const bool has_crc_insn = __builtin_cpu_supports("sse4.2");
#endif

// ---- The container.

// Writes are gathered and reads taken in pieces of this size.
constexpr int32_t BUF_CAP = 1 << 20;
constexpr int64_t MOVE_PIECE = 32768;
// Appended bytes whose disk writes are started together.
constexpr int64_t WRITEBACK_STEP = int64_t{32} << 20;
constexpr int64_t ENTRY_HEAD = 13;  // length, marker, name length
// Names longer than this are no names: a damaged length never makes a
// reader allocate or read far.
constexpr int32_t NAME_MAX_LEN = 65536;

std::atomic<uint32_t> temp_counter{0};

[[noreturn]] void raise_io() { qv_raise(ERR_ERROR, err::DISK_SPACE); }

void put_i64(uint8_t* p, int64_t v) { memcpy(p, &v, 8); }

void write_all(int fd, const void* p, size_t n, int64_t off) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    ssize_t w = pwrite(fd, b, n, off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) raise_io();
    b += w;
    n -= static_cast<size_t>(w);
    off += w;
  }
}

// Bytes read (short at the end of the file); a read error raises 822.
size_t read_some(int fd, void* p, size_t n, int64_t off) {
  auto* b = static_cast<uint8_t*>(p);
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, b + got, n - got, off + static_cast<int64_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) qv_raise(ERR_ERROR, err::BAK_DATA);
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

struct EntrySum {
  int64_t len;
  uint32_t crc;
};

class SimpleBackupFile final : public BackupFile {
 public:
  SimpleBackupFile(int fd, bool read_only, std::string temp, std::string final_path)
      : fd_(fd), read_only_(read_only), temp_(std::move(temp)), final_(std::move(final_path)) {
    if (!read_only_) buf_.resize(BUF_CAP);
  }
  ~SimpleBackupFile() override { release(); }

  int64_t entry_begin(const char* name) override {
    QV_ASSERT(!read_only_ && !writing_ && fill_ == 0);
    size_t n = strlen(name);
    QV_ASSERT(n <= static_cast<size_t>(NAME_MAX_LEN));
    std::vector<uint8_t> head(ENTRY_HEAD + n, 0);
    head[8] = 'S';
    auto n32 = static_cast<int32_t>(n);
    memcpy(&head[9], &n32, 4);
    memcpy(&head[ENTRY_HEAD], name, n);
    int64_t start = file_size();
    rd_len_ = 0;
    write_all(fd_, head.data(), head.size(), start);
    entry_start_ = start;
    entry_len_ = 0;
    data_start_ = pos_ = static_cast<int64_t>(head.size());
    wr_off_ = start + data_start_;
    name_.assign(name, n);
    has_name_ = true;
    writing_ = true;
    crc_ = crc32c(0, head.data() + 8, head.size() - 8);
    return data_start_;
  }

  void entry_end() override {
    QV_ASSERT(writing_);
    flush();
    int64_t len = wr_off_ - entry_start_;
    uint8_t b[8];
    put_i64(b, len);
    write_all(fd_, b, 8, entry_start_);
    entry_len_ = len;
    pos_ = len;
    writing_ = false;
    sums_[entry_start_] = EntrySum{len, crc_};
  }

  const char* first_entry() override { return load(0); }

  const char* next_entry() override {
    if (entry_len_ <= 0) return nullptr;
    return load(entry_start_ + entry_len_);
  }

  bool to_entry(const char* name) override {
    for (const char* n = first_entry(); n; n = next_entry())
      if (backup_name_equal(n, name)) return true;
    return false;
  }

  bool to_entry_begin() override {
    flush();
    pos_ = data_start_;
    wr_off_ = entry_start_ + data_start_;
    sums_.erase(entry_start_);
    return true;
  }

  bool to_entry_end() override {
    if (entry_len_ < 1) return false;
    flush();
    pos_ = entry_len_;
    wr_off_ = entry_start_ + entry_len_;
    return true;
  }

  int32_t read_file(void* buf, int32_t size) override {
    if (size > 0) {
      if (pos_ >= entry_len_) return 0;
      int64_t n = std::min<int64_t>(size, entry_len_ - pos_);
      auto got = read_ahead(buf, n, entry_start_ + pos_);
      pos_ += got;
      return static_cast<int32_t>(got);
    }
    if (pos_ <= data_start_) return 0;
    int64_t start = std::max<int64_t>(data_start_, pos_ + size);
    auto got = static_cast<int64_t>(read_some(fd_, buf, static_cast<size_t>(pos_ - start), entry_start_ + start));
    pos_ = start;
    return static_cast<int32_t>(got);
  }

  int32_t write_file(const void* bytes, int32_t size) override {
    QV_ASSERT(!read_only_ && size >= 0);
    rd_len_ = 0;
    // An in-place rewrite stays inside its entry.
    QV_ASSERT(writing_ || pos_ + size <= entry_len_);
    pos_ += size;
    if (writing_) crc_ = crc32c(crc_, bytes, static_cast<size_t>(size));
    if (fill_ + size <= BUF_CAP) {
      memcpy(buf_.data() + fill_, bytes, static_cast<size_t>(size));
      fill_ += size;
      return size;
    }
    flush();
    if (size > BUF_CAP / 2) {
      write_all(fd_, bytes, static_cast<size_t>(size), wr_off_);
      wr_off_ += size;
      start_writeback();
    } else {
      memcpy(buf_.data(), bytes, static_cast<size_t>(size));
      fill_ = size;
    }
    return size;
  }

  bool delete_entry(const char* name) override {
    QV_ASSERT(!read_only_ && !writing_);
    flush();
    if (!to_entry(name)) return true;
    int64_t dst = entry_start_;
    int64_t src = entry_start_ + entry_len_;
    int64_t end = file_size();
    std::vector<uint8_t> piece(MOVE_PIECE);
    while (src < end) {
      int64_t len = chain_length(src, end);
      if (len == 0) break;
      for (int64_t done = 0; done < len;) {
        auto n = static_cast<size_t>(std::min<int64_t>(MOVE_PIECE, len - done));
        if (read_some(fd_, piece.data(), n, src + done) != n) qv_raise(ERR_ERROR, err::BAK_DATA);
        write_all(fd_, piece.data(), n, dst + done);
        done += static_cast<int64_t>(n);
      }
      src += len;
      dst += len;
    }
    if (ftruncate(fd_, dst) != 0) raise_io();
    // Sums kept by offset: the moved entries are summed again at the finish.
    sums_.erase(sums_.lower_bound(entry_start_), sums_.end());
    entry_start_ = dst;
    entry_len_ = 0;
    has_name_ = false;
    return true;
  }

  void finish_file() override {
    QV_ASSERT(!read_only_ && !writing_ && !finished_);
    delete_entry(CHECKSUM_ENTRY);
    // The chain must cover the file: what lies after its end is no entry.
    std::vector<uint8_t> trailer;
    int64_t end = file_size();
    int64_t at = 0;
    while (at < end) {
      int64_t len = chain_length(at, end);
      if (len == 0) break;
      const char* name = load(at);
      if (!name) break;
      auto n = static_cast<int32_t>(name_.size());
      trailer.push_back('S');
      trailer.insert(trailer.end(), reinterpret_cast<uint8_t*>(&n), reinterpret_cast<uint8_t*>(&n) + 4);
      trailer.insert(trailer.end(), name_.begin(), name_.end());
      auto it = sums_.find(at);
      EntrySum s = it != sums_.end() && it->second.len == len ? it->second : EntrySum{len, sum_entry(at, len)};
      trailer.insert(trailer.end(), reinterpret_cast<uint8_t*>(&s.len), reinterpret_cast<uint8_t*>(&s.len) + 8);
      trailer.insert(trailer.end(), reinterpret_cast<uint8_t*>(&s.crc), reinterpret_cast<uint8_t*>(&s.crc) + 4);
      at += len;
    }
    if (at != end && ftruncate(fd_, at) != 0) raise_io();
    entry_begin(CHECKSUM_ENTRY);
    write_file(trailer.data(), static_cast<int32_t>(trailer.size()));
    entry_end();
    if (fsync(fd_) != 0) raise_io();
    if (rename(temp_.c_str(), final_.c_str()) != 0) raise_io();
    finished_ = true;
    // The new name is durable once its folder is.
    std::string dir = final_.substr(0, final_.find_last_of('/') == std::string::npos ? 0 : final_.find_last_of('/'));
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) raise_io();
    int rc = fsync(dfd);
    close(dfd);
    if (rc != 0) raise_io();
  }

  void close_file() override { release(); }

  // ---- for verify_backup_file
  int64_t start() const { return entry_start_; }
  int64_t length() const { return entry_len_; }
  int64_t data_start() const { return data_start_; }
  int64_t size() { return file_size(); }
  void goto_entry(int64_t at) { load(at); }
  int64_t read_all(void* buf, int64_t n) {
    auto got = static_cast<int64_t>(read_some(fd_, buf, static_cast<size_t>(n), entry_start_ + pos_));
    pos_ += got;
    return got;
  }
  uint32_t sum(int64_t at, int64_t len) { return sum_entry(at, len); }

 private:
  // Bytes of the file from off (short at its end), through a piece read
  // ahead: a reader walking an entry in small steps reads the file once.
  int64_t read_ahead(void* buf, int64_t n, int64_t off) {
    if (n >= BUF_CAP) return static_cast<int64_t>(read_some(fd_, buf, static_cast<size_t>(n), off));
    if (off < rd_off_ || off + n > rd_off_ + rd_len_) {
      rd_.resize(BUF_CAP);
      rd_off_ = off;
      rd_len_ = 0;
      rd_len_ = static_cast<int64_t>(read_some(fd_, rd_.data(), BUF_CAP, off));
    }
    int64_t got = std::max<int64_t>(0, std::min<int64_t>(n, rd_off_ + rd_len_ - off));
    memcpy(buf, rd_.data() + (off - rd_off_), static_cast<size_t>(got));
    return got;
  }

  void flush() {
    rd_len_ = 0;
    if (fill_ == 0) return;
    write_all(fd_, buf_.data(), static_cast<size_t>(fill_), wr_off_);
    wr_off_ += fill_;
    fill_ = 0;
    start_writeback();
  }

  // Starts the disk writes of what was appended since the last start, once
  // enough gathered: they run beside the copying, and the final sync only
  // waits for the rest. A hint: its failure changes nothing.
  void start_writeback() {
    if (wr_off_ < kicked_to_ + WRITEBACK_STEP) return;
    if (wr_off_ > kicked_to_) sync_file_range(fd_, kicked_to_, wr_off_ - kicked_to_, SYNC_FILE_RANGE_WRITE);
    kicked_to_ = wr_off_;
  }

  int64_t file_size() {
    struct stat st;
    if (fstat(fd_, &st) != 0) raise_io();
    return st.st_size;
  }

  // The length of the entry at `at` when it is a finished entry that fits
  // the file; 0 (the end of the chain) otherwise.
  int64_t chain_length(int64_t at, int64_t end) {
    uint8_t b[8];
    if (end - at < 8 || read_some(fd_, b, 8, at) != 8) return 0;
    int64_t len;
    memcpy(&len, b, 8);
    if (len < ENTRY_HEAD || len > end - at) return 0;
    return len;
  }

  // Makes the entry at `at` current; its name, or null at the end of the
  // chain or for an entry without one.
  const char* load(int64_t at) {
    QV_ASSERT(!writing_);
    flush();
    int64_t end = file_size();
    entry_start_ = at;
    entry_len_ = chain_length(at, end);
    has_name_ = false;
    name_.clear();
    data_start_ = pos_ = 8;
    if (entry_len_ == 0) return nullptr;
    uint8_t h[5];
    if (read_some(fd_, h, 5, at + 8) != 5 || h[0] != 'S') return nullptr;
    int32_t n;
    memcpy(&n, h + 1, 4);
    if (n < 0 || n > NAME_MAX_LEN || n > entry_len_ - ENTRY_HEAD) return nullptr;
    name_.resize(static_cast<size_t>(n));
    if (read_some(fd_, name_.data(), static_cast<size_t>(n), at + ENTRY_HEAD) != static_cast<size_t>(n))
      return nullptr;
    // A name holding a zero byte is no name this container wrote.
    if (memchr(name_.data(), 0, name_.size())) return nullptr;
    has_name_ = true;
    data_start_ = pos_ = ENTRY_HEAD + n;
    wr_off_ = at + data_start_;
    return name_.c_str();
  }

  uint32_t sum_entry(int64_t at, int64_t len) {
    std::vector<uint8_t> piece(BUF_CAP);
    uint32_t c = 0;
    for (int64_t off = 8; off < len;) {
      auto n = static_cast<size_t>(std::min<int64_t>(BUF_CAP, len - off));
      if (read_some(fd_, piece.data(), n, at + off) != n) qv_raise(ERR_ERROR, err::BAK_DATA);
      c = crc32c(c, piece.data(), n);
      off += static_cast<int64_t>(n);
    }
    return c;
  }

  void release() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    if (!read_only_ && !finished_) unlink(temp_.c_str());
  }

  int fd_;
  bool read_only_;
  std::string temp_;   // the file written; empty when read-only
  std::string final_;  // where finish_file puts it
  bool finished_ = false;
  int64_t entry_start_ = 0;
  int64_t entry_len_ = 0;
  int64_t data_start_ = 0;
  int64_t pos_ = 0;
  int64_t wr_off_ = 0;  // file offset of the buffer's first byte
  int64_t kicked_to_ = 0;  // disk writes started for the bytes before
  std::string name_;
  bool has_name_ = false;
  bool writing_ = false;
  uint32_t crc_ = 0;
  std::map<int64_t, EntrySum> sums_;  // entries written here, by start offset
  std::vector<uint8_t> buf_;
  int32_t fill_ = 0;
  std::vector<uint8_t> rd_;  // read ahead: rd_len_ bytes of the file from rd_off_
  int64_t rd_off_ = 0;
  int64_t rd_len_ = 0;
};

// A temporary file beside `final_path`, new (never an existing file or link).
int make_temp(const std::string& final_path, std::string& temp) {
  for (int tries = 0; tries < 100; tries++) {
    temp = final_path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(temp_counter.fetch_add(1));
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The existing regular file, read-only: a link, a folder or a pipe is none
// (O_NONBLOCK, so that opening a pipe never waits for a writer).
int open_existing(const char* os_path) {
  int fd = open(os_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

bool copy_fd(int from, int to) {
  std::vector<uint8_t> piece(1 << 20);
  for (int64_t off = 0;;) {
    ssize_t r = pread(from, piece.data(), piece.size(), off);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) return true;
    for (ssize_t done = 0; done < r;) {
      ssize_t w = pwrite(to, piece.data() + done, static_cast<size_t>(r - done), off + done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
    off += r;
  }
}

// The server's own folders: no dump is read from them.
constexpr const char* kServerDirs[] = {"/CATA", "/DATA", "/REDO", "/UNDO", "/ARCH"};
// The folder meant for dumps and backups.
constexpr const char* kBackupDir = "/BACKUP";

bool prefix_dir(const char* path, const char* dir) {
  size_t n = strlen(dir);
  return strncasecmp(path, dir, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

std::string canonical_dir_of(const std::string& os_path) {
  size_t slash = os_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : os_path.substr(0, slash));
  char buf[PATH_MAX];
  return realpath(dir.c_str(), buf) ? std::string(buf) : std::string();
}

bool inside_dir(const std::string& path, const std::string& dir) {
  if (path.compare(0, dir.size(), dir) != 0) return false;
  return path.size() == dir.size() || dir.back() == '/' || path[dir.size()] == '/';
}

// A standard folder of the server other than the backup folder: logs,
// catalog and control file, data, temporary and undo spaces, redo,
// archived redo, modification logs.
bool server_own_dir(const char* db_path) {
  if (strcasecmp(db_path, kBackupDir) == 0) return false;
  for (int i = 0; i < kStdDirNum; i++)
    if (strcasecmp(db_path, kStdDirs[i].db_path) == 0) return true;
  return false;
}

// Whether a dump may be written into the (canonical) folder: inside the
// backup folder or a folder the mount map adds beside the standard ones,
// and inside no folder of the server's own (the SETUP folder included),
// whatever mapping or link leads there.
bool dump_folder(const std::string& folder) {
  char setup[PATH_MAX];
  if (realpath(setup_folder().c_str(), setup) && inside_dir(folder, setup)) return false;
  bool meant = false;
  for (List* l = get_dirs("/"); l; l = lnext(l)) {
    auto* e = static_cast<DirEntry*>(lfirst(l));
    char buf[PATH_MAX];
    if (!e->db_path || !e->os_path || !realpath(e->os_path, buf)) continue;
    if (!inside_dir(folder, buf)) continue;
    if (server_own_dir(e->db_path)) return false;
    meant = true;
  }
  return meant;
}

// Whether a dump may take the place of what the path names: nothing, a
// link (the rename replaces the link, not its target), or a dump or system
// backup, never another file (a data file may lie in any mapped folder).
bool replaceable(const std::string& os_path) {
  struct stat st;
  if (lstat(os_path.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISLNK(st.st_mode)) return true;
  if (!S_ISREG(st.st_mode)) return false;
  BackupFileRef f = open_backup_file_os(os_path.c_str(), false);
  const char* head = f ? f->first_entry() : nullptr;
  return head && (backup_name_equal(head, DUMP_HEAD_ENTRY) || backup_name_equal(head, SYSTEM_BACKUP_HEAD_ENTRY));
}

// The operating-system path of a dump path, or empty when refused. A path
// to write refused for its folder raises 996 (the path named).
std::string resolve(const char* db_path, bool for_write) {
  if (!db_path || !*db_path) return {};
  for (const char* d : kServerDirs)
    if (prefix_dir(db_path, d)) {
      if (for_write) qv_raise(ERR_ERROR, err::SYS_FILE_OPER, db_path);
      return {};
    }
  char* os = db_path_to_os_path(db_path);
  if (!os || !*os) return {};
  std::string path(os);
  struct stat st;
  if (path.back() == '/' || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return {};
  std::string parent = canonical_dir_of(path);
  if (parent.empty()) return path;  // the folder is missing: the open fails
  if (for_write) {
    if (!dump_folder(parent) || !replaceable(path)) qv_raise(ERR_ERROR, err::SYS_FILE_OPER, db_path);
    return path;
  }
  for (const char* d : kServerDirs) {
    char* sys = db_path_to_os_path(d);
    char buf[PATH_MAX];
    if (!sys || !realpath(sys, buf)) continue;
    std::string canon(buf);
    if (parent == canon || parent.compare(0, canon.size() + 1, canon + "/") == 0) return {};
  }
  return path;
}

}  // namespace

bool backup_name_equal(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 32) : *a;
    char y = (*b >= 'a' && *b <= 'z') ? static_cast<char>(*b - 32) : *b;
    if (x != y) return false;
    if (!x) return true;
  }
}

uint32_t crc32c(uint32_t crc, const void* data, size_t n) {
  auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = ~crc;
#if defined(__x86_64__)
  if (has_crc_insn) return ~crc_hard(c, p, n);
#endif
  return ~crc_soft(c, p, n);
}

void BackupFileClose::operator()(BackupFile* f) const {
  f->close_file();
  delete f;
}

BackupFileRef create_backup_file_os(const char* os_path) {
  std::string temp;
  int fd = make_temp(os_path, temp);
  if (fd < 0) return nullptr;
  return BackupFileRef(new SimpleBackupFile(fd, false, temp, os_path));
}

BackupFileRef open_backup_file_os(const char* os_path, bool for_change) {
  int src = open_existing(os_path);
  if (src < 0 || !for_change) return src < 0 ? nullptr : BackupFileRef(new SimpleBackupFile(src, true, {}, {}));
  std::string temp;
  int fd = make_temp(os_path, temp);
  if (fd < 0) {
    close(src);
    return nullptr;
  }
  BackupFileRef f(new SimpleBackupFile(fd, false, temp, os_path));
  bool copied = copy_fd(src, fd);
  close(src);
  if (!copied) raise_io();
  return f;
}

void check_backup_target(const char* db_path) { resolve(db_path, true); }

BackupFileRef create_simple_backup_file(const char* db_path, bool* refused) {
  std::string os = resolve(db_path, true);
  if (refused) *refused = os.empty();
  return os.empty() ? nullptr : create_backup_file_os(os.c_str());
}

BackupFileRef open_simple_backup_file(const char* db_path, bool for_change, bool* refused) {
  std::string os = resolve(db_path, for_change);
  if (refused) *refused = os.empty();
  return os.empty() ? nullptr : open_backup_file_os(os.c_str(), for_change);
}

void verify_backup_file(BackupFile* file, const char* path) {
  auto* f = static_cast<SimpleBackupFile*>(file);
  struct Ent {
    int64_t start, len, data;
    std::string name;
  };
  std::vector<Ent> ents;
  for (const char* n = f->first_entry(); n; n = f->next_entry())
    ents.push_back(Ent{f->start(), f->length(), f->data_start(), n});
  // A finished file is a chain that covers it and ends with the trailer.
  int64_t covered = ents.empty() ? 0 : ents.back().start + ents.back().len;
  if (ents.empty() || covered != f->size() || ents.back().name != CHECKSUM_ENTRY)
    qv_raise(ERR_ERROR, err::BAK_INCOMPLETE, path);
  const Ent trailer = ents.back();
  ents.pop_back();
  auto mismatch = [&](const std::string& name) {
    reg_sys_trace("RESTORE", "backup file %s: entry %s does not match its checksum", path, name.c_str());
    qv_raise(ERR_ERROR, err::BAK_DATA);
  };
  // The trailer's size follows from the entries it must list: a damaged one
  // is refused before it is read.
  int64_t expected = 0;
  for (const Ent& e : ents) expected += 17 + static_cast<int64_t>(e.name.size());
  if (trailer.len - trailer.data != expected) mismatch(CHECKSUM_ENTRY);
  std::vector<uint8_t> body(static_cast<size_t>(expected));
  f->goto_entry(trailer.start);
  if (expected > 0 && f->read_all(body.data(), expected) != expected) mismatch(CHECKSUM_ENTRY);
  size_t p = 0;
  for (const Ent& e : ents) {
    int32_t nl;
    int64_t len;
    uint32_t crc;
    memcpy(&nl, &body[p + 1], 4);
    if (body[p] != 'S' || nl != static_cast<int32_t>(e.name.size()) ||
        memcmp(&body[p + 5], e.name.data(), e.name.size()) != 0)
      mismatch(e.name);
    memcpy(&len, &body[p + 5 + e.name.size()], 8);
    memcpy(&crc, &body[p + 13 + e.name.size()], 4);
    if (len != e.len || crc != f->sum(e.start, e.len)) mismatch(e.name);
    p += 17 + e.name.size();
  }
  f->first_entry();
}
