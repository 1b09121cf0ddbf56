// Reading rows by ROWID constants over the wire: the plan reads the named
// positions (TidScan) and returns what a full scan with the same condition
// returns; positions that name no row of the table (another table's row, a
// deleted row, a block or slot past the table's end, bad text) give no row;
// a file table refuses the plan (1002, sent as E5192).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/wire_server.h"

namespace {

using qvtest::error_text;
using qvtest::int_text;
using qvtest::WireClient;

constexpr const char* kPassword = "TidScan_Pw7";
constexpr const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string b64_encode(const std::string& in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16 | (i + 1 < in.size() ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string b64_decode(const std::string& in) {
  std::string out;
  uint32_t v = 0;
  int bits = 0;
  for (char c : in) {
    const char* p = strchr(kB64, c);
    if (!p || c == 0) break;
    v = v << 6 | uint32_t(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((v >> bits) & 0xFF);
    }
  }
  return out;
}

// A ROWID text with its global row position (first 8 bytes, little-endian
// store << 32 | block << 16 | slot) changed.
std::string with_position(const std::string& rowid, uint32_t store, uint16_t blk, uint16_t slot) {
  std::string bytes = b64_decode(rowid);
  uint64_t pos = uint64_t{store} << 32 | uint64_t{blk} << 16 | slot;
  memcpy(bytes.data(), &pos, 8);
  return b64_encode(bytes);
}

uint64_t position_of(const std::string& rowid) {
  std::string bytes = b64_decode(rowid);
  uint64_t pos = 0;
  memcpy(&pos, bytes.data(), 8);
  return pos;
}

class TidScanTest : public qvtest::WireServerTest {
 protected:
  TidScanTest() : WireServerTest(kPassword) {}

  // ID → ROWID of every row of the table.
  std::map<int, std::string> rowids(const WireClient& c, const char* table) {
    std::map<int, std::string> out;
    std::vector<WireMsg> m = run(c, std::string("SELECT ID, ROWID FROM ") + table);
    EXPECT_EQ(error_text(m), "");
    for (const WireMsg& r : m)
      if (r.tag == 'R' && r.values.size() == 2 && r.values[0] && r.values[1])
        out[std::stoi(int_text(r.values[0]))] = *r.values[1];
    return out;
  }
};

std::string quoted_list(const std::vector<std::string>& ids) {
  std::string s;
  for (const std::string& x : ids) s += (s.empty() ? "'" : ", '") + x + "'";
  return s;
}

// Random lists of ROWIDs, duplicates and deleted rows among them, against
// the rows a full scan keeps; the plan is the TID scan.
TEST_F(TidScanTest, RandomListsEqualTheFullScan) {
  WireClient c(port);
  login(c);
  ASSERT_EQ(error_text(run(c, "CREATE TABLE TT(ID INTEGER, V INTEGER, PAD VARCHAR(200))")), "");
  std::string rows = "INSERT INTO TT VALUES (0, 0, 'x')";
  for (int i = 1; i < 3000; i++) rows += ",(" + std::to_string(i) + "," + std::to_string(i % 10) + ",'" +
                                         std::string(60, char('a' + i % 26)) + "')";
  ASSERT_EQ(error_text(run(c, rows)), "");
  std::map<int, std::string> all = rowids(c, "TT");
  ASSERT_EQ(all.size(), 3000u);
  ASSERT_EQ(error_text(run(c, "DELETE FROM TT WHERE MOD(ID, 7) = 0")), "");

  std::mt19937 rng(124);
  for (int round = 0; round < 12; round++) {
    std::vector<std::string> picked;
    std::vector<int> want;
    int n = 1 + int(rng() % 40);
    bool filtered = round % 3 == 2;
    for (int k = 0; k < n; k++) {
      int id = int(rng() % 3000);
      picked.push_back(all[id]);
      if (k % 5 == 0) picked.push_back(all[id]);  // the same ROWID twice
      if (id % 7 != 0 && (!filtered || id % 10 > 3)) want.push_back(id);
    }
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    std::vector<std::string> want_rows;
    for (int id : want) want_rows.push_back(std::to_string(id));
    std::sort(want_rows.begin(), want_rows.end());
    std::string last = picked.back();
    picked.pop_back();
    std::string where = picked.empty() ? "ROWID = '" + last + "'"
                                       : "(ROWID IN (" + quoted_list(picked) + ") OR ROWID = '" + last + "')";
    if (filtered) where += " AND V > 3";
    std::string sql = "SELECT ID FROM TT WHERE " + where;
    EXPECT_EQ(sorted_int_rows(c, sql), want_rows) << sql;
    std::vector<WireMsg> plan = run(c, "EXPLAIN " + sql);
    ASSERT_EQ(plan.size(), 3u) << sql;
    ASSERT_TRUE(plan[1].values.size() == 1 && plan[1].values[0]);
    EXPECT_NE(plan[1].values[0]->find("TidScan[("), std::string::npos) << *plan[1].values[0];
    EXPECT_NE(plan[1].values[0]->find("](table=TT)"), std::string::npos) << *plan[1].values[0];
  }

  // Changes through a ROWID condition touch that row only.
  EXPECT_EQ(error_text(run(c, "UPDATE TT SET V = -1 WHERE ROWID = '" + all[12] + "'")), "");
  EXPECT_EQ(sorted_int_rows(c, "SELECT ID FROM TT WHERE V = -1"), std::vector<std::string>{"12"});
  EXPECT_EQ(error_text(run(c, "DELETE FROM TT WHERE ROWID IN ('" + all[12] + "', '" + all[13] + "')")), "");
  EXPECT_EQ(sorted_int_rows(c, "SELECT ID FROM TT WHERE ID IN (11, 12, 13)"), std::vector<std::string>{"11"});
}

// Positions a user can write that name no row of the table give no row
// and no error; the server goes on serving.
TEST_F(TidScanTest, PositionsOfNoRowGiveNothing) {
  WireClient c(port);
  login(c);
  for (const char* sql : {"CREATE TABLE TA(ID INTEGER, V INTEGER)", "CREATE TABLE TB(ID INTEGER, S VARCHAR(20))",
                          "INSERT INTO TA VALUES (1, 10), (2, 20), (3, 30)",
                          "INSERT INTO TB VALUES (1, 'one'), (2, 'two')"})
    ASSERT_EQ(error_text(run(c, sql)), "") << sql;
  std::map<int, std::string> a = rowids(c, "TA");
  std::map<int, std::string> b = rowids(c, "TB");
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 2u);
  uint64_t pa = position_of(a[1]);
  auto store = uint32_t(pa >> 32);
  auto blk = uint16_t(pa >> 16);
  auto slot = uint16_t(pa);
  const std::string bad[] = {
      b[1],                                   // a row of another table
      with_position(a[1], store, blk, 900),   // a slot past the block's rows
      with_position(a[1], store, 0x7FFF, slot),  // a block past the store
      with_position(a[1], store, 0x3FF, slot),
      with_position(a[1], store, 0xFFFF, 0xFFFF),
      with_position(a[1], store + 1, blk, slot),
      with_position(a[1], 0xFFFFFFFF, blk, slot),  // a temporary store number
      with_position(a[1], 0, 0, 0),
      "not a rowid",
      "",
      "!!!!",
  };
  for (const std::string& r : bad) {
    std::string sql = "SELECT ID FROM TA WHERE ROWID = '" + r + "'";
    EXPECT_EQ(sorted_int_rows(c, sql), std::vector<std::string>{}) << sql;
    sql = "SELECT ID FROM TA WHERE ROWID IN ('" + r + "', '" + a[2] + "')";
    EXPECT_EQ(sorted_int_rows(c, sql), std::vector<std::string>{"2"}) << sql;
  }
  // A deleted row is gone.
  ASSERT_EQ(error_text(run(c, "DELETE FROM TA WHERE ID = 3")), "");
  EXPECT_EQ(sorted_int_rows(c, "SELECT ID FROM TA WHERE ROWID = '" + a[3] + "'"), std::vector<std::string>{});
  // A row another session inserted and has not committed is not seen; it
  // is once committed.
  WireClient c2(port);
  login(c2);
  ASSERT_EQ(error_text(run(c2, "SET AUTO_COMMIT TO OFF")), "");
  ASSERT_EQ(error_text(run(c2, "INSERT INTO TA VALUES (4, 40)")), "");
  std::map<int, std::string> mine = rowids(c2, "TA");
  ASSERT_EQ(mine.count(4), 1u);
  std::string sql4 = "SELECT ID FROM TA WHERE ROWID = '" + mine[4] + "'";
  EXPECT_EQ(sorted_int_rows(c2, sql4), std::vector<std::string>{"4"});
  EXPECT_EQ(sorted_int_rows(c, sql4), std::vector<std::string>{});
  ASSERT_EQ(error_text(run(c2, "COMMIT")), "");
  EXPECT_EQ(sorted_int_rows(c, sql4), std::vector<std::string>{"4"});
  ASSERT_EQ(error_text(run(c, "DELETE FROM TA WHERE ID = 4")), "");
  // A NULL key names no row.
  EXPECT_EQ(sorted_int_rows(c, "SELECT ID FROM TA WHERE ROWID = NULL OR ROWID = '" + a[1] + "'"),
            std::vector<std::string>{"1"});
  // File tables have no row positions.
  std::string file_err = error_text(run(c, "SELECT * FROM SYS_ERROR_LOG WHERE ROWID = '" + a[1] + "'"));
  EXPECT_NE(file_err.find("[E5192]"), std::string::npos) << file_err;
  EXPECT_EQ(sorted_int_rows(c, "SELECT ID FROM TA"), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
