// The tablespaces of a new data home: datafile.ini, the spaces, numbers,
// files and sizes made from it or from the defaults, the undo spaces added
// later, and the failures that stop the creation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "catalog/cata_spaces.h"
#include "cluster/local_cluster.h"
#include "server/config.h"
#include "server/log.h"
#include "storage/datafile.h"
#include "storage/io_fault.h"
#include "storage/runtime_hooks.h"
#include "storage/space.h"
#include "tests/storage/db_fixture.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/test_dir.h"
#include "tests/support/test_thd.h"

namespace {

TEST(DatafileIni, SectionsHeadersAndLimits) {
  qvtest::TempDir dir;
  std::string forty;
  // Forty paths exceed the limit of 32 per section; the case expects the first 32 to be kept and
  // the rest dropped without an error.
  for (int i = 1; i <= 40; ++i) forty += "/DATA/D" + std::to_string(i) + ".DBF\n";
  struct Case {
    const char* name;
    std::string text;  // "-": no file
    size_t data, temp, undo;
    std::string first_data, first_temp, first_undo;
  } cases[] = {
      {"no file", "-", 0, 0, 0, "", "", ""},
      {"sections", "#DATA_FILES /DATA/D1.DBF\r\n/DATA/D2.DBF\r\n#TEMP_FILES\r\n/TEMP/T1.DBF", 2, 1, 0,
       "/DATA/D1.DBF", "/TEMP/T1.DBF", ""},
      {"headers in any case, paths before any header are data", "/X/A.DBF\t#temp_files /T.DBF #Undo_Files /U.DBF", 1,
       1, 1, "/X/A.DBF", "/T.DBF", "/U.DBF"},
      {"forty data paths", forty, 32, 0, 0, "/DATA/D1.DBF", "", ""},
      {"a header alone", "#UNDO_FILES", 0, 0, 0, "", "", ""},
  };
  for (const Case& c : cases) {
    std::string path = dir / "datafile.ini";
    // Removes the file of the previous case, so that a case with "-" finds none wherever it stands
    // in the table.
    unlink(path.c_str());
    // Binary mode keeps the \r\n pairs as written. The stream is a temporary, so it is flushed and
    // closed at the end of the statement, before the reader opens the file.
    if (c.text != "-") std::ofstream(path, std::ios::binary) << c.text;
    // Spaces, tabs and line ends all separate words, so a header and its path may share a line. A
    // path goes to the section of the last header, or to data when there was none.
    SpacePaths p = read_datafile_ini(path.c_str());
    EXPECT_EQ(p.data.size(), c.data) << c.name;
    EXPECT_EQ(p.temp.size(), c.temp) << c.name;
    EXPECT_EQ(p.undo.size(), c.undo) << c.name;
    auto first = [](const std::vector<std::string>& v) { return v.empty() ? std::string() : v[0]; };
    EXPECT_EQ(first(p.data), c.first_data) << c.name;
    EXPECT_EQ(first(p.temp), c.first_temp) << c.name;
    EXPECT_EQ(first(p.undo), c.first_undo) << c.name;
  }
}

// "name id kind path sizeMB stepMB" of every registered space, in id order.
std::vector<std::string> spaces() {
  std::vector<std::string> v;
  for (int id = 0; id < MAX_SPACE_NUM; ++id) {
    // Numbers without a space are skipped, so gaps such as 2 to 256 do not show in the result.
    Tablespace* ts = all_spaces[id];
    if (!ts) continue;
    // Only the first file of a space is described. Sizes are kept in bytes and printed in
    // megabytes.
    DataFile* f = ts->datafiles;
    v.push_back(std::string(ts->name) + " " + std::to_string(ts->space_id) + " " + std::to_string(ts->kind) + " " +
                f->path + " " + std::to_string(f->curr_size / QV_MB) + " " + std::to_string(f->step / QV_MB));
  }
  return v;
}

// Small configured sizes (the defaults are 256 MB files) keep a creation quick.
class NewHome : public DbTest {
 protected:
  // The base set-up runs first. SETUP is made in the working directory, next to QHOME, and is
  // where the cases write datafile.ini.
  void SetUp() override {
    DbTest::SetUp();
    set_single_node_cluster();
    g_init_data_space_num = 2;
    g_init_temp_space_num = 1;
    g_init_undo_space_num = 1;
    g_def_data_space_size = 64;
    g_def_temp_space_size = 128;
    g_def_undo_space_size = 64;
    mkdir("SETUP", 0770);
  }
  // These settings are process-wide, so they are put back for later tests, including
  // g_use_undo_space, which one case turns off.
  void TearDown() override {
    DbTest::TearDown();
    g_init_data_space_num = 4;
    g_init_temp_space_num = 2;
    g_init_undo_space_num = 2;
    g_def_data_space_size = g_def_temp_space_size = g_def_undo_space_size = 256;
    g_use_undo_space = true;
  }
};

// The system spaces have fixed numbers 1, 257 and 258 in these expectations; the configured spaces
// are numbered from 259.
const char* const kGsys = "GSYS1 1 0 /CATA/GSYS1.SYS 64 64";
const char* const kUndoSys = "UNDO_SYS 257 5 /CATA/UNDO.SYS 64 64";
const char* const kLsys = "LSYS1 258 1 /CATA/LSYS1.SYS 64 64";

TEST_F(NewHome, DefaultsMakeTheSystemDataTemporaryAndUndoSpaces) {
  create_basic_tablespaces();
  // Two data spaces take 259 and 260, the temporary space 261 and the undo space 262. Only the
  // temporary file starts at 128 MB; the step is 64 MB for every file.
  EXPECT_EQ(spaces(), (std::vector<std::string>{kGsys, kUndoSys, kLsys, "DATA1 259 2 /DATA/DATA1.DBF 64 64",
                                                "DATA2 260 2 /DATA/DATA2.DBF 64 64", "TEMP1 261 4 /TEMP/TEMP1.DBF 128 64",
                                                "UNDO1 262 3 /UNDO/UNDO1.DBF 64 64"}));
}

TEST_F(NewHome, WithoutUndoSpacesNoneIsMadeUntilTheUndoStepAddsThem) {
  g_use_undo_space = false;
  create_basic_tablespaces();
  // Leaving out the undo spaces does not move the others: 257 stays unused and LSYS1 is still 258.
  std::vector<std::string> want = {kGsys, kLsys, "DATA1 259 2 /DATA/DATA1.DBF 64 64",
                                   "DATA2 260 2 /DATA/DATA2.DBF 64 64", "TEMP1 261 4 /TEMP/TEMP1.DBF 128 64"};
  EXPECT_EQ(spaces(), want);

  g_use_undo_space = true;
  create_undo_tablespaces();
  // The later step fills the reserved number 257, so UNDO_SYS belongs between GSYS1 and LSYS1 in
  // id order, while UNDO1 takes the next number after TEMP1, 262.
  want.insert(want.begin() + 1, kUndoSys);
  want.push_back("UNDO1 262 3 /UNDO/UNDO1.DBF 64 64");
  EXPECT_EQ(spaces(), want);
}

TEST_F(NewHome, DatafileIniPlacesTheFilesAndAnExistingFileIsLeftAlone) {
  std::ofstream("SETUP/datafile.ini") << "#DATA_FILES\r\n/DATA/D1.DBF\r\n/DATA/D2.DBF\r\n#temp_files\r\n/TEMP/T1.DBF\r\n";
  // The configured path /DATA/D1.DBF lies under QHOME on disk, so this file is in the way of the
  // first data space.
  std::ofstream("QHOME/DATA/D1.DBF") << "not ours";
  create_basic_tablespaces();
  // The space for D1.DBF is skipped and uses up no number: D2.DBF gets 259 but keeps the name
  // DATA2 from its place in the list. The ini has no undo section, so the undo space comes from
  // the defaults.
  EXPECT_EQ(spaces(), (std::vector<std::string>{kGsys, kUndoSys, kLsys, "DATA2 259 2 /DATA/D2.DBF 64 64",
                                                "TEMP1 260 4 /TEMP/T1.DBF 128 64", "UNDO1 261 3 /UNDO/UNDO1.DBF 64 64"}));
  EXPECT_EQ(qvtest::read_file("QHOME/DATA/D1.DBF"), "not ours");
}

struct FailCase {
  const char* name;
  const char* ini;
  bool temp_folder_is_a_file;
  int error;
};
// GoogleTest prints parameters through this function; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }
class NewHomeFails : public NewHome, public ::testing::WithParamInterface<FailCase> {};

TEST_P(NewHomeFails, AFileOrFolderThatCannotBeMadeRaises) {
  const FailCase& c = GetParam();
  std::ofstream("SETUP/datafile.ini") << c.ini;
  if (c.temp_folder_is_a_file) {
    // rmdir removes only an empty folder. The plain file then put under the same name keeps the
    // folder from being made again.
    rmdir("QHOME/TEMP");
    std::ofstream("QHOME/TEMP") << "";
  }
  // An empty ini leads to the default paths, so the second case fails on the TEMP folder with 43,
  // and the unmapped path of the first fails with 42.
  EXPECT_EQ(cells::raised([] { create_basic_tablespaces(); }), c.error);
}

// The suffix comes from the flag alone and test names must be unique, so a third case needs
// another way of naming.
INSTANTIATE_TEST_SUITE_P(Cases, NewHomeFails,
                         ::testing::Values(FailCase{"unmapped configured path", "#TEMP_FILES /NOWHERE/T1.DBF", false, 42},
                                           FailCase{"folder that cannot be made", "", true, 43}),
                         [](const ::testing::TestParamInfo<FailCase>& i) { return i.param.temp_folder_is_a_file ? "Folder" : "File"; });

// A master's catalog folder or GSYS file that cannot be made stops the
// process with status 3 after the event.
TEST(MasterSpaces, AFolderOrFileThatCannotBeMadeEndsTheProcessWithStatusThree) {
  qvtest::start_runtime();
  struct Case {
    const char* name;
    bool home_is_a_file;  // ./QHOME/CATA cannot be made
    const char* event;
  } cases[] = {
      {"catalog folder", true, "Create dir(/CATA) failed"},
      {"GSYS file", false, "Create file(/CATA/GSYS1.SYS) failed"},
  };
  for (const Case& c : cases) {
    qvtest::TempDir dir;
    // With QHOME a plain file no CATA folder can be made below it, and creation stops there. With
    // a real folder it gets as far as opening GSYS1.SYS, where the injected I/O error stops it.
    if (c.home_is_a_file) std::ofstream(dir / "QHOME") << "";
    else mkdir((dir / "QHOME").c_str(), 0770);
    // The statement runs in a child process, so the change of directory and the injected fault do
    // not reach later cases. Status 9 marks a failed chdir and 0 a creation that returned; neither
    // can pass for the expected 3.
    EXPECT_EXIT(
        {
          qvtest::ThdScope t;
          if (chdir(dir.path().c_str()) != 0) _exit(9);
          init_err_mgr();
          set_single_node_cluster();
          io_fault_add({IO_OPEN, FAULT_EIO, -1, "GSYS1.SYS"});
          create_basic_tablespaces();
          _exit(0);
        },
        ::testing::ExitedWithCode(3), "")
        << c.name;
    // The log written by the child outlives it, and the parent finds it through the path of the
    // temporary directory.
    std::string events = qvtest::read_file(dir / "QVLOG/EVENT.LOG");
    EXPECT_NE(events.find("INIT_MASTER"), std::string::npos) << c.name << "\n" << events;
    EXPECT_NE(events.find(c.event), std::string::npos) << c.name << "\n" << events;
  }
}

}  // namespace
