// Temporary working directories for tests: created fresh under /tmp, named
// after the owning process, and removed with everything in them when the
// object goes away (or, if the process dies first, by the next test process).
#pragma once
#include <string>

namespace qvtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Path of a file or folder inside the directory.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace qvtest
