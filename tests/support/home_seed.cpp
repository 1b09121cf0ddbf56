// Fresh server folders from a copy of a database made once.
#include "tests/support/home_seed.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/server_proc.h"
#include "tests/support/test_dir.h"

extern char** environ;

namespace qvtest {

namespace {

namespace fs = std::filesystem;

// The file of a made database that lists its files and their layout; its
// folder is renamed into place whole, so a folder holding it is complete.
constexpr const char* kLayout = "SEED.LAYOUT";

struct Hash {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  void bytes(const void* p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 1099511628211ull;
  }
  void text(const std::string& s) {
    uint64_t n = s.size();
    bytes(&n, sizeof n);
    bytes(s.data(), s.size());
  }
  std::string hex() const {
    char b[17];
    snprintf(b, sizeof b, "%016" PRIx64, h);
    return b;
  }
};

// The settings file without its listen_port line: each test draws its port.
std::string without_port(const std::string& ini) {
  std::istringstream in(ini);
  std::string out, line;
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at != std::string::npos && line.compare(at, 11, "listen_port") == 0) continue;
    out += line + "\n";
  }
  return out;
}

// Regular files of folder d by name; false when it holds anything else.
bool plain_files(const fs::path& d, std::vector<std::string>* names) {
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(d, ec)) {
    if (!e.is_regular_file()) return false;
    names->push_back(e.path().filename().string());
  }
  std::sort(names->begin(), names->end());
  return !ec;
}

// The build of the server program (bin_id) and what a first start in dir
// depends on besides it (key); false when dir holds more than a folder
// made by program_path_in.
bool settings_key(const fs::path& dir, std::string* bin_id, std::string* key) {
  struct stat st;
  if (stat(QOVA_BIN, &st) != 0) return false;
  Hash b;
  b.text(QOVA_BIN);
  for (int64_t v : {static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ino)})
    b.bytes(&v, sizeof v);
  *bin_id = b.hex();

  Hash k;
  // A database made once carries one identity: the servers of one test
  // each take their own (the n-th fresh server of every test shares a
  // copy), so that a test of two databases meets two.
  static std::string test_name;
  static int ordinal = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "";
  if (name != test_name) test_name = name, ordinal = 0;
  k.text("server " + std::to_string(++ordinal));
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "QV", 2) == 0 || strncmp(*e, "QOVA", 4) == 0) env.emplace_back(*e);
  std::sort(env.begin(), env.end());
  for (const std::string& v : env) k.text(v);
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name != "bin" && name != "SETUP" && name != "out.txt") return false;
  }
  for (const char* sub : {"bin", "SETUP"}) {
    std::vector<std::string> names;
    if (!plain_files(dir / sub, &names)) return false;
    for (const std::string& n : names) {
      std::string body = read_file((dir / sub / n).string());
      k.text(std::string(sub) + "/" + n);
      k.text(std::string(sub) == "SETUP" && n == "qova.ini" ? without_port(body) : body);
    }
  }
  *key = k.hex();
  return !ec;
}

// An exclusive lock on a file, waited for up to a bound.
class FileLock {
 public:
  FileLock(const std::string& path, int wait_ms) {
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    for (int waited = 0; fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += 50) {
      if (waited >= wait_ms) {
        close(fd_);
        fd_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Extent {
  uint64_t at, len;
  bool unwritten;  // allocated, reads as zeros
};

// The file's allocated extents; false where the file system cannot tell.
bool file_extents(int fd, std::vector<Extent>* out) {
  constexpr uint32_t kBatch = 256;
  std::vector<char> buf(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
  uint64_t start = 0;
  for (int rounds = 0; rounds < 100000; rounds++) {
    std::fill(buf.begin(), buf.end(), 0);
    auto* fm = reinterpret_cast<fiemap*>(buf.data());
    fm->fm_start = start;
    fm->fm_length = FIEMAP_MAX_OFFSET - start;
    fm->fm_flags = FIEMAP_FLAG_SYNC;
    fm->fm_extent_count = kBatch;
    if (ioctl(fd, FS_IOC_FIEMAP, fm) != 0) return false;
    if (fm->fm_mapped_extents == 0) return true;
    for (uint32_t i = 0; i < fm->fm_mapped_extents; i++) {
      const fiemap_extent& e = fm->fm_extents[i];
      out->push_back({e.fe_logical, e.fe_length, (e.fe_flags & FIEMAP_EXTENT_UNWRITTEN) != 0});
      start = e.fe_logical + e.fe_length;
      if (e.fe_flags & FIEMAP_EXTENT_LAST) return true;
    }
  }
  return false;
}

// Copies [at, at + len) of src to the same place in dst.
bool copy_range(int src, int dst, uint64_t at, uint64_t len) {
  loff_t in = static_cast<loff_t>(at), out = in;
  while (len > 0) {
    ssize_t n = copy_file_range(src, &in, dst, &out, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len -= static_cast<uint64_t>(n);
  }
  if (len == 0) return true;
  std::vector<char> buf(1 << 20);
  while (len > 0) {  // where the kernel copy is refused or stops short
    ssize_t n = pread(src, buf.data(), std::min<uint64_t>(len, buf.size()), in);
    if (n <= 0 || pwrite(dst, buf.data(), static_cast<size_t>(n), out) != n) return false;
    in += n, out += n, len -= static_cast<uint64_t>(n);
  }
  return true;
}

// Makes the database in a folder of its own with dir's settings: a first
// start, then a clean stop. The layout of every file is written down and
// the allocated-but-unwritten extents are given back (the copies take them
// again), so that a made database keeps only its written blocks.
bool make_template(const fs::path& dir, const fs::path& tpl) {
  std::error_code ec;
  fs::path work = tpl.string() + ".new" + std::to_string(getpid());
  fs::remove_all(work, ec);
  for (const char* sub : {"bin", "SETUP"}) {
    fs::create_directories(work / sub, ec);
    fs::copy(dir / sub, work / sub, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
    if (ec) return fs::remove_all(work, ec), false;
  }
  std::string out = (work / "out.txt").string();
  pid_t pid = spawn_server(QOVA_BIN, (work / "bin/qova").string(), {"-child"}, work.string(), out);
  // A server that stops at once (settings it refuses) makes no database;
  // the test's own start then meets the refusal.
  bool up = false, ended = false;
  for (int waited = 0; !up && !ended && waited < kServerStartMs; waited += 20) {
    up = read_file(out).find("Listening at port") != std::string::npos;
    ended = !up && waitpid(pid, nullptr, WNOHANG) == pid;
    if (!up && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended) return fs::remove_all(work, ec), false;
  kill(pid, up ? SIGTERM : SIGKILL);
  wait_status(pid, kServerStartMs);
  if (!up || read_file(out).find("System terminated.") == std::string::npos) return fs::remove_all(work, ec), false;
  for (const char* gone : {"bin", "out.txt", "QVLOG", "SETUP/qova.ini"}) fs::remove_all(work / gone, ec);

  std::ostringstream layout;
  for (auto it = fs::recursive_directory_iterator(work, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), work).string();
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) return fs::remove_all(work, ec), false;
    if (S_ISDIR(st.st_mode)) {
      layout << "M " << (st.st_mode & 07777) << " " << rel << "\n";
      continue;
    }
    if (!S_ISREG(st.st_mode)) return fs::remove_all(work, ec), false;
    int fd = open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    std::vector<Extent> ext;
    bool mapped = fd >= 0 && file_extents(fd, &ext);
    if (mapped) {
      layout << "F " << (st.st_mode & 07777) << " " << st.st_size << " " << ext.size() << " " << rel << "\n";
      for (const Extent& e : ext) {
        layout << (e.unwritten ? "U " : "D ") << e.at << " " << e.len << "\n";
        if (e.unwritten)
          fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(e.at), static_cast<off_t>(e.len));
      }
    }
    if (fd >= 0) close(fd);
    if (!mapped) return fs::remove_all(work, ec), false;
  }
  if (ec) return fs::remove_all(work, ec), false;
  std::ofstream(work / kLayout) << layout.str();
  if (rename(work.c_str(), tpl.c_str()) != 0) return fs::remove_all(work, ec), false;
  return true;
}

// Copies the made database tpl into dir, each file with the layout it had
// (written blocks, allocated ones, holes); files dir has are kept. Adds to
// `made` what it created, so that a failed copy can be taken back.
bool copy_template(const fs::path& tpl, const fs::path& dir, std::vector<fs::path>* made) {
  std::ifstream in(tpl / kLayout);
  std::string kind;
  while (in >> kind) {
    if (kind == "M") {
      unsigned mode;
      std::string rel;
      in >> mode >> std::ws;
      std::getline(in, rel);
      fs::path to = dir / rel;
      if (mkdir(to.c_str(), mode) == 0) made->push_back(to), chmod(to.c_str(), mode);
      else if (errno != EEXIST) return false;
      continue;
    }
    if (kind != "F") return false;
    unsigned mode;
    uint64_t size, count;
    std::string rel;
    in >> mode >> size >> count >> std::ws;
    std::getline(in, rel);
    std::vector<Extent> ext(count);
    for (Extent& e : ext) {
      std::string k;
      in >> k >> e.at >> e.len;
      e.unwritten = k == "U";
    }
    if (!in) return false;
    fs::path to = dir / rel;
    int dst = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (dst < 0) {
      if (errno == EEXIST) continue;  // the test's own settings
      return false;
    }
    made->push_back(to);
    int src = open((tpl / rel).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = src >= 0 && fchmod(dst, mode) == 0 && ftruncate(dst, static_cast<off_t>(size)) == 0;
    for (size_t i = 0; ok && i < ext.size(); i++) {
      const Extent& e = ext[i];
      if (e.unwritten)
        ok = fallocate(dst, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(e.at), static_cast<off_t>(e.len)) == 0;
      else if (e.at < size)
        ok = copy_range(src, dst, e.at, std::min(e.len, size - e.at));
    }
    if (src >= 0) close(src);
    if (close(dst) != 0) ok = false;
    if (!ok) return false;
  }
  return in.eof();
}

}  // namespace

void seed_home(const std::string& dir_path) {
  // A preloaded library (an I/O fault shim) may change what a start does.
  if (getenv("QV_TEST_FRESH_HOMES") || getenv("LD_PRELOAD")) return;
  fs::path dir(dir_path);
  std::string bin_id, key;
  std::error_code ec;
  if (fs::exists(dir / "QHOME", ec) || !settings_key(dir, &bin_id, &key)) return;
  fs::path root = fs::path(QOVA_BIN).parent_path().parent_path() / "test_homes";
  fs::create_directories(root / bin_id, ec);
  fs::path tpl = root / bin_id / key;
  {
    // Tests of one set of settings wait here while the first one makes it.
    FileLock lock((root / bin_id / (key + ".lock")).string(), 2 * kServerStartMs);
    if (!lock.held()) return;
    if (!fs::exists(tpl / kLayout, ec)) {
      // Databases of earlier builds of the program are of no more use.
      for (const fs::directory_entry& e : fs::directory_iterator(root, ec))
        if (e.path().filename() != bin_id) fs::remove_all(e.path(), ec);
      if (!make_template(dir, tpl)) return;
    }
  }
  std::vector<fs::path> made;
  if (copy_template(tpl, dir, &made)) return;
  for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove_all(*it, ec);
}

}  // namespace qvtest
