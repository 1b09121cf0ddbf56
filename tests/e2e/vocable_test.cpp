// Vocabulary statements over the wire: RECOMPILE VOCABLE TABLE compiles the
// word list QVOCA/name.TXT of the server's folder into QVOCA/name.VOC and
// loads it with AUTO LOAD; LOAD VOCABLE TABLE loads a compiled one. Names
// that could reach another file, missing and empty sources, missing
// vocabularies and users without the DBA right are refused. The document
// token built-ins and a full-text index split by the word list cn.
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

TEST_F(VocableTest, DocumentTokensAndAFullTextIndexUseTheCnList) {
  std::ofstream(voc + "/cn.TXT") << "中国 中国人 人民 银行\n";
  WireClient c(port);
  login(c);
  ASSERT_EQ(tags(run(c, "RECOMPILE VOCABLE TABLE 'cn' AUTO LOAD")), "K");
  ASSERT_EQ(error_text(run(c, "SET CLIENT_ENCODING TO 'UTF8'")), "");
  for (const char* sql : {"CREATE TYPE tok_rec AS OBJECT (w VARCHAR(40), a INT, b INT, d INT)",
                          "CREATE TYPE tok_tab AS TABLE OF tok_rec",
                          "CREATE PROCEDURE tok1(v VARCHAR, d VARCHAR, c IN OUT tok_tab, m INT) AS LANGUAGE C NAME "
                          "BLDIN_TOKENS1",
                          "CREATE PROCEDURE tok2(v VARCHAR, d VARCHAR, c IN OUT tok_tab, m INT) AS LANGUAGE C NAME "
                          "BLDIN_TOKENS2",
                          "CREATE TABLE tk (k INT, w VARCHAR(40), a INT, b INT)"})
    ASSERT_EQ(error_text(run(c, sql)), "") << sql;
  // Every token in text order with its byte offset and length (1); each
  // distinct one with its count (2); an unknown list gives nothing.
  const struct {
    int k;
    const char* call;
  } calls[] = {{1, "tok1('cn'"}, {2, "tok2('cn'"}, {3, "tok1('nosuch'"}};
  for (const auto& x : calls) {
    std::string block = std::string("DECLARE t tok_tab := tok_tab(); BEGIN ") + x.call +
                        ", '中国人民银行 中国', t, 4); FOR i IN 1 .. t.COUNT LOOP INSERT INTO tk VALUES (" +
                        std::to_string(x.k) + ", t(i).w, t(i).a, t(i).b); END LOOP; END;";
    ASSERT_EQ(error_text(run(c, block)), "") << block;
  }
  EXPECT_EQ(sorted_int_rows(c, "SELECT a, b FROM tk WHERE k = 1"),
            (std::vector<std::string>{"0|9", "12|6", "19|6", "6|6"}));
  EXPECT_EQ(sorted_int_rows(c, "SELECT a, b FROM tk WHERE k = 2"),
            (std::vector<std::string>{"1|6", "1|6", "1|6", "1|9"}));
  EXPECT_EQ(sorted_int_rows(c, "SELECT CAST(COUNT(*) AS INT) FROM tk WHERE k = 3"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(sorted_int_rows(c, "SELECT k FROM tk WHERE (w = '中国人' AND a = 0) OR (w = '中国' AND a = 19)"),
            (std::vector<std::string>{"1", "1"}));
  // An index split by the list finds its words, and only them.
  for (const char* sql : {"CREATE TABLE cd (id INT, body VARCHAR(100))",
                          "INSERT INTO cd VALUES (1, '中国人民银行'), (2, '人民日报'), (3, '银行卡'), (4, '民银')",
                          "CREATE INDEX cdi ON cd (body) INDEXTYPE IS FULLTEXT USING VOCABLE TABLE 'cn'"})
    ASSERT_EQ(error_text(run(c, sql)), "") << sql;
  EXPECT_EQ(sorted_int_rows(c, "SELECT id FROM cd WHERE CONTAINS(body, '人民')"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sorted_int_rows(c, "SELECT id FROM cd WHERE CONTAINS(body, '银行 ^ 人民')"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(sorted_int_rows(c, "SELECT id FROM cd WHERE CONTAINS(body, '中国') OR id = 4"),
            (std::vector<std::string>{"1", "4"}));
}

}  // namespace
