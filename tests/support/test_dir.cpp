// Temporary working directories for tests.
#include "tests/support/test_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace qvtest {

namespace {

constexpr const char* kTempRoot = "/tmp";
constexpr const char* kTempPrefix = "qvtest.";

// Folders of test processes that ended without their destructors (killed,
// timed out, or a death test's child leaving through exit) would pile up
// and fill the disk across runs: the first folder a process makes removes
// those whose owning process (named in the folder's name) is gone.
void sweep_orphans() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(kTempRoot, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kTempPrefix, 0) != 0) continue;
    char* after = nullptr;
    long pid = strtol(name.c_str() + strlen(kTempPrefix), &after, 10);
    if (pid <= 0 || *after != '.') continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace

TempDir::TempDir() {
  static std::once_flag swept;
  std::call_once(swept, sweep_orphans);
  std::string tmpl = std::string(kTempRoot) + "/" + kTempPrefix + std::to_string(getpid()) + ".XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // QV_KEEP_TEST_DIRS=1 keeps a failed test's folders for a look (renamed out
  // of the sweep's reach, and printed); a passed test's go as usual, or a
  // long run would fill the disk.
  if (getenv("QV_KEEP_TEST_DIRS") && ::testing::Test::HasFailure()) {
    std::string kept = std::string(kTempRoot) + "/qvkept." + path_.substr(path_.rfind('/') + 1 + strlen(kTempPrefix));
    std::filesystem::rename(path_, kept, ec);
    if (!ec) {
      fprintf(stderr, "kept %s\n", kept.c_str());
      return;
    }
  }
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string& path) {
  // Read in place at the size the file has now (and on while it grows): a
  // string stream would copy a backup of hundreds of megabytes several times.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat st;
  std::string out(fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0, '\0');
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() + 65536);
    ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(got);
  return out;
}

}  // namespace qvtest
