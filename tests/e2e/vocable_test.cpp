// Vocabulary statements over the wire: RECOMPILE VOCABLE TABLE compiles the
// word list QVOCA/name.TXT of the server's folder into QVOCA/name.VOC and
// loads it with AUTO LOAD; LOAD VOCABLE TABLE loads a compiled one. Names
// that could reach another file, missing and empty sources, missing
// vocabularies and users without the DBA right are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iostream>
#include <string>

#include "tests/support/wire_server.h"

namespace {

using qvtest::error_text;
using qvtest::tags;
using qvtest::WireClient;

constexpr const char* kPassword = "Vocable_55";

class VocableTest : public qvtest::WireServerTest {
 protected:
  VocableTest() : WireServerTest(kPassword) {}
  void SetUp() override {
    start();
    voc = dir / "QVOCA";
    mkdir(voc.c_str(), 0770);
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << qvtest::read_file(out);
    WireServerTest::TearDown();
  }
  static std::string size_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? std::to_string(st.st_size) : "none";
  }
  std::string voc;
};

TEST_F(VocableTest, CompileLoadAndRefusals) {
  std::ofstream(voc + "/v.TXT") << "abc ABC ab\n";
  std::ofstream(voc + "/blank.TXT") << "  \n\t\n";
  WireClient c(port);
  login(c);
  EXPECT_EQ(tags(run(c, "RECOMPILE VOCABLE TABLE 'v' AUTO LOAD")), "K");
  EXPECT_EQ(size_of(voc + "/v.VOC"), "134");
  EXPECT_EQ(tags(run(c, "LOAD VOCABLE TABLE 'V'")), "K");
  EXPECT_EQ(tags(run(c, "RECOMPILE VOCABLE TABLE 'v'")), "K");
  const struct {
    const char* sql;
    const char* code;
  } refused[] = {
      {"LOAD VOCABLE TABLE 'nosuch'", "[E5229]"},
      {"RECOMPILE VOCABLE TABLE 'nosuch'", "[E5227]"},
      {"RECOMPILE VOCABLE TABLE 'blank'", "[E5251]"},
      {"RECOMPILE VOCABLE TABLE '../QVOCA/v'", "[E5227]"},
      {"LOAD VOCABLE TABLE '../QVOCA/v'", "[E5229]"},
      {"RECOMPILE VOCABLE TABLE ''", "[E5227]"},
  };
  for (auto& r : refused) EXPECT_NE(error_text(run(c, r.sql)).find(r.code), std::string::npos) << r.sql;
  // A compiled file whose first byte is wrong.
  std::ofstream(voc + "/bad.VOC") << "X";
  EXPECT_NE(error_text(run(c, "LOAD VOCABLE TABLE 'bad'")).find("[E5230]"), std::string::npos);
  // Only holders of the DBA rights.
  ASSERT_EQ(tags(run(c, "CREATE USER vu IDENTIFIED BY 'Vocable_u1'")), "K");
  WireClient u(port);
  u.put("LOGIN DATABASE=SYSTEM USER=vu PASSWORD='Vocable_u1'");
  ASSERT_EQ(u.get(1), "K");
  EXPECT_NE(error_text(run(u, "LOAD VOCABLE TABLE 'v'")).find("[E18012]"), std::string::npos);
  EXPECT_NE(error_text(run(u, "RECOMPILE VOCABLE TABLE 'v' AUTO LOAD")).find("[E18012]"), std::string::npos);
  // The session goes on.
  EXPECT_EQ(tags(run(c, "LOAD VOCABLE TABLE 'v'")), "K");
}

}  // namespace
