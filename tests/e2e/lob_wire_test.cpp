// GET LOB against the real server: a locator from a result, the object sent
// back in pieces of at most 65536 bytes, character objects cut only between
// whole characters, and only to sessions that may read the object's table.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/wire_msg.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_server.h"
#include "tools/client.h"

namespace {

using qvtest::error_text;
using qvtest::WireClient;

constexpr const char* kPassword = "LobWire_Pw5";
constexpr const char* kBobPw = "BobLob_Secret7";

// Reads a reply by hand, buffered: the client's reads may run past what one
// call asks for.
class Reader {
 public:
  explicit Reader(const WireClient& c) : c_(c) {}
  std::string take(size_t n) {
    while (buf_.size() - at_ < n) {
      std::string more = c_.get(1);
      if (more.empty()) break;
      buf_ += more;
    }
    std::string out = buf_.substr(at_, n);
    at_ += out.size();
    return out;
  }
  void unread(size_t n) { at_ -= n; }
  int32_t int32() {
    std::string s = take(4);
    if (s.size() != 4) return -999;
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
    return static_cast<int32_t>(b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3));
  }
  // The messages left up to "K", decoded.
  std::string rest_tags() {
    std::string tags;
    for (;;) {
      WireMsg m;
      long used = wire_read(reinterpret_cast<const uint8_t*>(buf_.data()) + at_, buf_.size() - at_, 0, &m);
      if (used < 0) return tags + "?";
      if (used == 0) {
        std::string more = c_.get(1);
        if (more.empty()) return tags;
        buf_ += more;
        continue;
      }
      at_ += static_cast<size_t>(used);
      tags += m.tag;
      if (m.tag == 'E') tags += "(" + m.text + ")";
      if (m.tag == 'K') return tags;
    }
  }

 private:
  const WireClient& c_;
  std::string buf_;
  size_t at_ = 0;
};

struct Piece {
  int32_t covered;
  std::string bytes;
};

// A GET LOB reply: its value is not a plain row.
struct LobReply {
  std::string error;  // the reply's messages when it was refused
  std::string column;
  int32_t type = 0, modifier = 0, flags = 0;
  std::vector<Piece> pieces;
  std::string bytes() const {
    std::string all;
    for (const Piece& p : pieces) all += p.bytes;
    return all;
  }
};

LobReply get_lob(const WireClient& c, const std::string& locator, int offset, int limit) {
  c.put(qvtest::request("GET LOB '" + locator + "' OFFSET " + std::to_string(offset) + " LIMIT " +
                        std::to_string(limit)));
  LobReply r;
  Reader in(c);
  if (in.take(1) != "A") {
    in.unread(1);
    r.error = in.rest_tags();
    return r;
  }
  EXPECT_EQ(in.int32(), 1);
  int32_t n = in.int32();
  r.column = in.take(static_cast<size_t>(n));
  r.type = in.int32();
  r.modifier = in.int32();
  r.flags = in.int32();
  EXPECT_EQ(in.take(1), "R");
  for (int32_t covered = in.int32(); covered > 0; covered = in.int32()) {
    int32_t len = in.int32();
    r.pieces.push_back({covered, in.take(static_cast<size_t>(len))});
  }
  EXPECT_EQ(in.rest_tags(), "K");
  return r;
}

class LobWireTest : public qvtest::WireServerTest {
 protected:
  LobWireTest() : WireServerTest(kPassword) {}

  // The locator of the one LOB the query returns (its first 13 characters:
  // kind letter and Base64 id).
  std::string locator(const WireClient& c, const std::string& sql) {
    std::vector<WireMsg> m = run(c, sql);
    for (const WireMsg& x : m)
      if (x.tag == 'R' && !x.values.empty() && x.values[0]) return x.values[0]->substr(0, 13);
    ADD_FAILURE() << sql << ": " << qvtest::tags(m);
    return "";
  }
  void ok(const WireClient& c, const std::string& sql) { ASSERT_EQ(error_text(run(c, sql)), "") << sql; }
};

TEST_F(LobWireTest, PiecesOfBinaryAndCharacterObjects) {
  WireClient c(port);
  login(c);
  ok(c, "SET CLIENT_ENCODING TO 'UTF8'");
  ok(c, "CREATE TABLE lobs (id INT, b BLOB, c CLOB)");
  ok(c, "INSERT INTO lobs VALUES (1, HEXTORAW(REPLICATE('ab', 200000)), REPLICATE('中', 30000))");
  ok(c, "SET RETURN_LOB_DESCRI TO TRUE");
  std::string b = locator(c, "SELECT b FROM lobs WHERE id = 1");
  std::string t = locator(c, "SELECT c FROM lobs WHERE id = 1");
  ASSERT_EQ(b.substr(0, 1), "B");
  ASSERT_EQ(t.substr(0, 1), "C");

  LobReply r = get_lob(c, b, 0, 200000);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.column, "LOBDATA");
  EXPECT_EQ(r.type, 33);
  EXPECT_EQ(r.modifier, -1);
  EXPECT_EQ(r.flags, 0);
  std::vector<int32_t> sizes;
  for (const Piece& p : r.pieces) {
    sizes.push_back(p.covered);
    EXPECT_EQ(p.bytes.size(), static_cast<size_t>(p.covered));
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{65536, 65536, 65536, 3392}));
  EXPECT_EQ(r.bytes(), std::string(200000, '\xAB'));

  // Past the end: one short piece, then the end; nothing wanted: no piece.
  r = get_lob(c, b, 199000, 5000);
  ASSERT_EQ(r.pieces.size(), 1u);
  EXPECT_EQ(r.pieces[0].covered, 1000);
  EXPECT_TRUE(get_lob(c, b, 0, 0).pieces.empty());
  // Wholly past the end: no piece (one of no bytes would read as the end).
  EXPECT_TRUE(get_lob(c, b, 300000, 10).pieces.empty());

  // 90,000 bytes of three-byte characters: the first window would end inside
  // one, so the first piece covers 65,535 bytes and the rest follows whole.
  r = get_lob(c, t, 0, 90000);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.column, "CLOBDATA");
  EXPECT_EQ(r.type, 30);
  ASSERT_EQ(r.pieces.size(), 2u);
  EXPECT_EQ(r.pieces[0].covered, 65535);
  EXPECT_EQ(r.pieces[1].covered, 24465);
  std::string han;
  for (int i = 0; i < 30000; ++i) han += "中";
  EXPECT_EQ(r.bytes(), han);
  // A range ending inside a character leaves that character out.
  EXPECT_EQ(get_lob(c, t, 0, 7).bytes(), "中中");

  // The link client gathers the pieces into one value and stays in step.
  {
    qvtest::ThdScope scope;
    qvclient::init_program();
    RDBC* link = qvclient::connect("127.0.0.1", port, "SYSTEM", "SYSDBA", kPassword);
    ASSERT_NE(link, nullptr);
    qvclient::Outcome o = qvclient::run(link, "get  lob '" + b + "' OFFSET 199998 LIMIT 10");
    EXPECT_TRUE(o.ok) << o.error;
    ASSERT_EQ(o.rows.size(), 1u);
    EXPECT_EQ(o.rows[0][0], "ABAB");
    o = qvclient::run(link, "SELECT 7");
    ASSERT_EQ(o.rows.size(), 1u);
    EXPECT_EQ(o.rows[0][0], "7");
    qvclient::disconnect(link);
  }

  for (const char* bad : {"Xabcdefghijkl", "B", "B!!!!!!!!!!!!"})
    EXPECT_NE(get_lob(c, bad, 0, 10).error.find("[E5002]"), std::string::npos) << bad;
}

TEST_F(LobWireTest, OnlyReadersOfTheTableGetItsObjects) {
  WireClient dba(port), bob(port);
  login(dba);
  ok(dba, std::string("CREATE USER bob IDENTIFIED BY '") + kBobPw + "'");
  ok(dba, "CREATE TABLE secrets (id INT, b BLOB)");
  ok(dba, "INSERT INTO secrets VALUES (1, HEXTORAW(REPLICATE('cd', 20000)))");
  ok(dba, "SET RETURN_LOB_DESCRI TO TRUE");
  std::string b = locator(dba, "SELECT b FROM secrets");
  ASSERT_EQ(b.substr(0, 1), "B");
  bob.put("LOGIN DATABASE=SYSTEM USER=bob PASSWORD='" + std::string(kBobPw) + "'");
  ASSERT_EQ(bob.get(1), "K");
  EXPECT_NE(get_lob(bob, b, 0, 100).error.find("[E18012]"), std::string::npos);
  ok(dba, "GRANT SELECT ON secrets TO bob");
  EXPECT_EQ(get_lob(bob, b, 0, 100).bytes(), std::string(100, '\xCD'));
}

}  // namespace
