// Logical directories: mount.ini as written by start-up, translation in both
// directions with its refusals, listings, and the map reloaded under readers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "catalog/cata_dir.h"
#include "server/config.h"
#include "server/list.h"
#include "server/mem.h"
#include "storage/runtime_hooks.h"
#include "tests/catalog/cata_fixture.h"
#include "tests/support/runtime.h"
#include "tests/support/test_dir.h"

namespace {

using cattest::CatalogTest;

// A home with BIN and SETUP; load() reads SETUP/mount.ini into the map. The
// test program's own map comes back afterwards.
class MountTest : public CatalogTest {
 protected:
  // Callers pass the BIN path, but mount.ini is read from SETUP beside it, so both folders have to
  // exist.
  MountTest() {
    mkdir((dir_ / "BIN").c_str(), 0770);
    mkdir((dir_ / "SETUP").c_str(), 0770);
  }
  ~MountTest() override { qvtest::load_test_mounts(); }
  // Replaces the whole file, in binary mode so that CR LF and bare line feeds reach the parser
  // exactly as the test wrote them.
  void write_ini(const std::string& text) {
    FILE* f = fopen(ini().c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  void load() { load_mount_info((dir_ / "BIN").c_str()); }
  std::string ini() const { return dir_ / "SETUP/mount.ini"; }
  // Takes over the returned text and frees it. A null, which is how a refused path comes back,
  // becomes a visible marker.
  static std::string str(char* s) {
    std::string r = s ? s : "<null>";
    if (s) mc_free(s);
    return r;
  }
  qvtest::TempDir dir_;
};

// Runs in the home as working directory, as the server does.
class StartTest : public MountTest {
 protected:
  // The standard directories are relative paths, so the working directory decides where they are
  // made. The old one is noted before the change, and QHOME is created as the parent of the
  // ./QHOME entries.
  StartTest() {
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : ".";
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    mkdir("QHOME", 0770);
  }
  // Runs before the base class destroys dir_, so the process has left the temporary directory by
  // the time it is removed.
  ~StartTest() override {
    g_use_undo_space = true;
    EXPECT_EQ(chdir(old_.c_str()), 0);
  }
  std::string old_;
};

bool is_dir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each entry starts with its line break and the file ends without one, so another entry such as
// /UNDO can simply be appended.
const char kFreshIni[] =
    "\r\n/QVLOG      ./QVLOG\r\n/CATA      ./QHOME/CATA\r\n/DATA      ./QHOME/DATA\r\n/TEMP      ./QHOME/TEMP"
    "\r\n/REDO      ./QHOME/REDO\r\n/BACKUP      ./QHOME/BACKUP\r\n/ARCH      ./QHOME/ARCH";

TEST_F(StartTest, FirstStartWritesTheStandardDirectoriesAndASecondAddsNothing) {
  for (bool undo : {true, false}) {
    SCOPED_TRACE(undo ? "undo spaces on" : "undo spaces off");
    // The server starts with no map; a missing file leaves the map as it is.
    write_ini("");
    // Loading an empty file empties the map. Only then is the file removed, because a missing file
    // would have left the test program's own mappings in force.
    load();
    unlink(ini().c_str());
    g_use_undo_space = undo;
    std::string want = std::string(kFreshIni) + (undo ? "\r\n/UNDO      ./QHOME/UNDO" : "");
    for (int start = 1; start <= 2; ++start) {
      mount_logical_dirs((dir_ / "BIN").c_str());
      // The second start finds every path mapped already, so the text must be identical to that of
      // the first.
      EXPECT_EQ(qvtest::read_file(ini()), want) << "start " << start;
    }
    struct stat st {};
    ASSERT_EQ(stat(ini().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    for (const char* d : {"QVLOG", "QHOME/CATA", "QHOME/DATA", "QHOME/TEMP", "QHOME/REDO", "QHOME/BACKUP", "QHOME/ARCH"})
      EXPECT_TRUE(is_dir(d)) << d;
    EXPECT_EQ(is_dir("QHOME/UNDO"), undo);
    // Both rounds share one home; left in place, the directory would make the round without undo
    // spaces fail.
    rmdir("QHOME/UNDO");
  }
}

TEST_F(StartTest, APlacedDirectoryIsMadeWhereTheMapSaysAndTheModificationLogsAddTheirs) {
  write_ini("/DATA ./ELSEWHERE");
  mount_logical_dirs((dir_ / "BIN").c_str());
  EXPECT_TRUE(is_dir("ELSEWHERE"));
  EXPECT_FALSE(is_dir("QHOME/DATA"));
  std::string text = qvtest::read_file(ini());
  // The given line is still the first in the file, and no second mapping for /DATA was added
  // behind it.
  EXPECT_EQ(text.find("/DATA "), 0u) << text;
  EXPECT_EQ(text.find("./QHOME/DATA"), std::string::npos) << text;
  EXPECT_EQ(str(db_path_to_os_path("/DATA/D1.DBF")), "./ELSEWHERE/D1.DBF");

  EXPECT_TRUE(ensure_std_dir("/MODI"));
  EXPECT_TRUE(is_dir("QHOME/QMODI"));
  text = qvtest::read_file(ini());
  // The expected entry is 26 characters long: the line break 2, /MODI 5, the blanks 6 and the path
  // 13. This shows that it was appended at the very end.
  EXPECT_EQ(text.substr(text.size() - 26), "\r\n/MODI      ./QHOME/QMODI");
  EXPECT_FALSE(ensure_std_dir("/NOT_STANDARD"));
}

TEST_F(MountTest, TranslationTakesTheFirstMappingThatEndsAtASeparator) {
  // Blanks, tabs and line breaks all separate tokens, and tokens are taken in pairs, so the last
  // one, /ODD, has no partner and maps nothing.
  write_ini("/DATA /d1\r\n/DATA2\t/d2\n\n/DATA/SUB   /s\r\n/CATA /c/ /ODD");
  load();
  struct Case {
    const char* db;
    const char* os;
  } cases[] = {
      {"/DATA2/x", "/d2/x"},         {"/data/x", "/d1/x"},       {"/DATA", "/d1"},
      {"/DAT", "<null>"},            {"/DATA/SUB/f", "/d1/SUB/f"}, {"/DATA2", "/d2"},
      {"/CATA/f", "/c//f"},          {"/ODD/f", "<null>"},       {"/OTHER/x", "<null>"},
      {"DATA/x", "<null>"},          {"", "<null>"},
      // Dot components could leave the mapped folder: refused.
      {"/DATA/../etc/passwd", "<null>"}, {"/DATA/./x", "<null>"}, {"/DATA/a/..", "<null>"},
      {"/DATA/..", "<null>"},        {"/DATA/a..b/.x", "/d1/a..b/.x"},
  };
  // /DATA2/x passes over /DATA because the next character is 2 and not a separator. /DATA/SUB/f
  // gives /d1/SUB/f: the shorter mapping stands first and wins over the longer one. The rest of
  // the path is appended unchanged, hence the double slash after /c/.
  for (const Case& c : cases) EXPECT_EQ(str(db_path_to_os_path(c.db)), c.os) << c.db;

  struct Back {
    const char* os;
    const char* db;
  } backs[] = {{"/d2/x", "/DATA2/x"}, {"/D1\\f", "/DATA\\f"}, {"/d1", "/DATA"}, {"/d10/x", "<null>"}};
  // The way back follows the same rules: case is ignored, a backslash counts as a separator and is
  // kept, and /d10 is not taken for /d1.
  for (const Back& b : backs) EXPECT_EQ(str(os_path_to_db_path(b.os)), b.db) << b.os;

  EXPECT_EQ(str(find_path_map("/DATA")), "/d1");
  EXPECT_EQ(str(find_path_map("/data")), "<null>") << "exact comparison";
}

TEST_F(MountTest, AddedMappingsAreAppendedAndTokensThatCannotBeReadBackRefused) {
  load();
  EXPECT_EQ(qvtest::read_file(ini()), "") << "a missing file is created empty";
  EXPECT_TRUE(add_mount("/X", "/x1"));
  EXPECT_TRUE(add_mount("/X", "/x2"));
  // The file is split at white space, so a path with a blank would be read back as two tokens and
  // shift every pair after it. An empty one would vanish and do the same.
  for (const char* bad : {"/a b", "/a\tb", "/a\rb", "/a\nb", ""}) {
    EXPECT_FALSE(add_mount(bad, "/ok")) << bad;
    EXPECT_FALSE(add_mount("/OK", bad)) << bad;
  }
  // Nothing was written for the refused pairs, and both mappings of /X are kept in the order they
  // were added.
  EXPECT_EQ(qvtest::read_file(ini()), "\r\n/X      /x1\r\n/X      /x2");
  load();
  EXPECT_EQ(str(db_path_to_os_path("/X/f")), "/x1/f") << "the first of equal paths wins after a reload too";
}

TEST_F(MountTest, SymbolicLinksOutOfAMappedFolderAreRefused) {
  qvtest::TempDir outside;
  std::string data = dir_ / "DATA";
  ASSERT_EQ(mkdir(data.c_str(), 0770), 0);
  ASSERT_EQ(mkdir((data + "/SUB").c_str(), 0770), 0);
  // OUT leads to a folder outside the mapped one, while IN leads to a folder inside it. Being a
  // link is therefore not enough to be refused; where it ends decides.
  ASSERT_EQ(symlink(outside.path().c_str(), (data + "/OUT").c_str()), 0);
  ASSERT_EQ(symlink((data + "/SUB").c_str(), (data + "/IN").c_str()), 0);
  write_ini("/DATA " + data);
  load();
  struct Case {
    const char* db;
    bool mapped;
  } cases[] = {{"/DATA/OUT/f.dbf", false}, {"/DATA/OUT", false}, {"/DATA/IN/f.dbf", true},
               {"/DATA/SUB/new/f.dbf", true}, {"/DATA/f.dbf", true}};
  // SUB/new does not exist and is still translated, so a path can be mapped before its folder is
  // made.
  for (const Case& c : cases) EXPECT_EQ(str(db_path_to_os_path(c.db)) != "<null>", c.mapped) << c.db;
}

// db path, os path and is_dir of each listed entry, sorted.
std::vector<std::string> listing(List* l) {
  std::vector<std::string> v;
  for (List* c = l; c; c = lnext(c)) {
    auto* e = static_cast<DirEntry*>(lfirst(c));
    v.push_back(std::string(e->db_path ? e->db_path : "<null>") + " " + e->os_path + " " + std::to_string(e->is_dir));
  }
  // The entries are sorted because a folder can be read in any order.
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(MountTest, ListingsOfTheMapAndOfAFolder) {
  std::string cata = dir_ / "CATA";
  ASSERT_EQ(mkdir(cata.c_str(), 0770), 0);
  ASSERT_EQ(mkdir((cata + "/SUB").c_str(), 0770), 0);
  fclose(fopen((cata + "/F.SYS").c_str(), "w"));
  // /NONE is mapped to a folder that does not exist. It still appears in the listing of the map,
  // as a directory, but listing the path itself gives nothing.
  write_ini("/CATA " + cata + " /NONE " + dir_.path() + "/NONE");
  load();
  const std::vector<std::string> map = {"/CATA " + cata + " 1", "/NONE " + dir_.path() + "/NONE 1"};
  const std::vector<std::string> files = {"/CATA/F.SYS " + cata + "/F.SYS 0", "/CATA/SUB " + cata + "/SUB 1"};
  struct Case {
    const char* path;
    std::vector<std::string> want;
  } cases[] = {
      {"/", map},       {"/.", map},        {"/CATA/SUB/..", files}, {"/CATA/..", map}, {"/CATA/", files},
      {"/CATA/.", files}, {"/cata", files}, {"/CATA/SUB", {}},        {"x", {}},        {"/..", {}},
      {"/NONE", {}},    {"/MISSING", {}},
  };
  // Dot components are resolved here, where a translation would refuse them: /CATA/SUB/.. lists
  // /CATA, and /CATA/.. lists the map. Going above the root gives an empty list.
  for (const Case& c : cases) EXPECT_EQ(listing(get_dirs(c.path)), c.want) << c.path;

  // A listing reloads the map first.
  write_ini("/ONLY " + cata);
  // There is no load() after the file was rewritten, so the new entry can only come from the
  // listing's own reload.
  EXPECT_EQ(listing(get_dirs("/")), std::vector<std::string>{"/ONLY " + cata + " 1"});
}

TEST_F(MountTest, ReloadsNeverFreeWhatReadersUse) {
  write_ini("/DATA /d1 /TEMP /t1");
  load();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    // The reader runs as a server thread of its own and needs its own thread context.
    qvtest::ThdScope t;
    while (!stop) {
      char* os = db_path_to_os_path("/TEMP/f");
      // /TEMP is the second mapping, so each search walks past the first while the map is being
      // replaced. Any answer but /t1/f, a null included, is counted.
      if (!os || std::string(os) != "/t1/f") wrong++;
      if (os) mc_free(os);
    }
  });
  // Each listing of the root reloads the file, so the map is replaced 300 times under the running
  // reader.
  for (int i = 0; i < 300; ++i) get_dirs("/");
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
