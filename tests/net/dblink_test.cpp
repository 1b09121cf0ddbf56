// The database-link client against a scripted peer on a loopback socket: the
// login text and its refusals, the retries, the request bytes, the decoding of
// every reply tag and of row values, and the link session classes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <vector>

#include "net/dblink.h"
#include "net/link_session.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/thd.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "tests/support/wire_client.h"
#include "text/charset.h"
#include "types/decimal.h"
#include "types/lob.h"
#include "types/type_ids.h"

namespace {

using qvtest::be32;

// Plays the server's side of the link protocol from a script and checks what the client sends and
// how it decodes the answers. A Peer listens on a loopback port and serves from its own thread; a
// test builds reply bytes with val, col and desc, connects, runs statements, and inspects the
// result or the recorded request. A complete reply ends with K, and several tests send a further
// statement on the same connection, because bytes left unread from one reply would be taken for
// the start of the next. The last test goes through the session classes instead.
std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
// Length-prefixed bytes, the form of a row value. An empty argument gives a bare zero length,
// which the client reads as NULL; an empty text needs one zero byte instead.
std::string val(const std::string& bytes) { return be32(static_cast<uint32_t>(bytes.size())) + bytes; }
// The name is length-prefixed and followed by the type and two more 4-byte words, sent as 0 here,
// so a one-letter column takes 17 bytes.
std::string col(const std::string& name, int32_t type) {
  return be32(static_cast<uint32_t>(name.size())) + name + be32(static_cast<uint32_t>(type)) + be32(0) + be32(0);
}
std::string desc(const std::vector<std::string>& cols) {
  std::string s = "A" + be32(static_cast<uint32_t>(cols.size()));
  for (const std::string& c : cols) s += c;
  return s;
}

// A peer that answers each login with `answer` and, once logged in, each
// request with the next scripted reply; then closes.
class Peer {
 public:
  // The socket is bound and listening before the thread starts, so port is valid and a client may
  // connect as soon as the constructor returns, even if the thread has not reached accept yet. The
  // zeroed sin_port lets the system choose a free port, which getsockname reads back.
  Peer(std::string answer, std::vector<std::string> replies, int max_logins = 5)
      : answer_(std::move(answer)), replies_(std::move(replies)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Bounds a wait at ten seconds. accept obeys this timeout as well, so the thread ends, and the
    // join in the destructor with it, even when no client comes.
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this, max_logins] { serve(max_logins); });
  }
  ~Peer() {
    // Joins before closing, since the thread still uses fd_ and the script members.
    thread_.join();
    close(fd_);
  }
  int port = 0;
  // Filled by the serving thread before it sends the matching answer, so an entry is there once
  // the client has that answer.
  std::vector<std::string> logins, requests;

 private:
  // recv may hand over fewer bytes than asked, so this repeats until n have come. False means a
  // close, an error or the timeout.
  static bool get(int fd, char* p, size_t n) {
    while (n) {
      ssize_t r = recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  // Takes logins until one is answered with K, then works through the replies one request at a
  // time and ends. After another answer the connection is closed and the next login awaited, up to
  // max_logins.
  void serve(int max_logins) {
    for (int i = 0; i < max_logins; ++i) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{10, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // The login text ends with a zero byte, so it is read one byte at a time to take nothing
      // beyond it.
      std::string login;
      char ch;
      while (get(c, &ch, 1) && ch) login += ch;
      logins.push_back(login);
      send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      if (answer_ != "K") {
        close(c);
        continue;
      }
      for (const std::string& reply : replies_) {
        char head[5];
        if (!get(c, head, 5)) break;
        uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 24 |
                     static_cast<uint32_t>(static_cast<uint8_t>(head[2])) << 16 |
                     static_cast<uint32_t>(static_cast<uint8_t>(head[3])) << 8 | static_cast<uint8_t>(head[4]);
        // Beyond the n bytes of text come its zero byte and the 4-byte parameter head: for UPDATE
        // 1, n is 8 and 13 bytes are read.
        std::string rest(n + 5, '\0');
        if (!get(c, rest.data(), rest.size())) break;
        // A parameter block follows when its head is not 0: everything the
        // client sent before it waits for the reply.
        if (rest.compare(rest.size() - 4, 4, std::string(4, '\0')) != 0) {
          pollfd pf{c, POLLIN, 0};
          char more[4096];
          // The length of the block is not parsed; 200 ms of silence counts as its end.
          while (poll(&pf, 1, 200) > 0) {
            ssize_t k = recv(c, more, sizeof more, 0);
            if (k <= 0) break;
            rest.append(more, static_cast<size_t>(k));
          }
        }
        requests.push_back(std::string(head, 5) + rest);
        // MSG_NOSIGNAL turns a write to a client that has already gone into an error return
        // instead of a SIGPIPE, which would by default end the test process.
        send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(c);
      return;
    }
  }
  int fd_ = -1;
  std::string answer_;
  std::vector<std::string> replies_;
  std::thread thread_;
};

class DbLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::start_runtime();
    init_charsets();
  }
  RDBC* connect(Peer& p) {
    return dl_login("127.0.0.1", p.port, "D1", "U", "P", nullptr, nullptr, nullptr, 0, false, false);
  }
  // The internal number of the error `f` raises, 0 for none.
  template <class F>
  int raised(F f) {
    try {
      f();
    } catch (QVEx& e) {
      return e.err_no;
    }
    return 0;
  }
  qvtest::ThdScope scope_;
};

}  // namespace

TEST_F(DbLinkTest, LoginTextIsExactAndRefusesValuesThatChangeIt) {
  char buf[DL_LOGIN_BUF];
  // Settings passed as null, or 0 for the lock timeout, are left out of the text, while
  // auto_commit, version and return_schema are written in both cases.
  int n = dl_login_text(buf, sizeof buf, "D", "U", "P", "S", nullptr, nullptr, 0, false);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "login database = 'D' user='U' password='P' char_set = 'S' auto_commit = 'off'"
            " version = '201' return_schema = 'on'");
  n = dl_login_text(buf, sizeof buf, "D", "U", "P", nullptr, "+08:00", "1", 30, true);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "login database = 'D' user='U' password='P' time_zone = '+08:00' iso_level = '1'"
            " lock_timeout = 30 auto_commit = 'on' version = '201' return_schema = 'on'");

  // Values are placed between quotes in the login text, so a stray quote can change its meaning:
  // utf8' user='x would close char_set and add a second user. dl_login_text answers these with -1,
  // and likewise a blank, an equals sign or nothing at all as the database name.
  struct Bad {
    const char *db, *user, *pw, *cs;
  } bad[] = {
      {"D", "U", "p'w", nullptr}, {"D B", "U", "P", nullptr}, {"D=X", "U", "P", nullptr},
      {"D'", "U", "P", nullptr},  {"D\"", "U", "P", nullptr}, {"", "U", "P", nullptr},
      {"D", "U'", "P", nullptr},  {"D", "U", "P", "utf8' user='x"},
  };
  for (const Bad& b : bad)
    EXPECT_EQ(dl_login_text(buf, sizeof buf, b.db, b.user, b.pw, b.cs, nullptr, nullptr, 0, false), -1) << b.db;
  std::string long_pw(200, 'x');
  EXPECT_EQ(dl_login_text(buf, sizeof buf, "D", "U", long_pw.c_str(), nullptr, nullptr, nullptr, 0, false), -1);
  EXPECT_EQ(dl_login("127.0.0.1", 1, "D", "U", "p'", nullptr, nullptr, nullptr, 0, false, false), nullptr);
}

// A refusal is tried once (each counts towards the server's ban) and its
// reason comes back; only a failed connect is tried again.
TEST_F(DbLinkTest, RefusedLoginIsTriedOnceAndSaysWhy) {
  struct Case {
    const char* what;
    std::string answer;
    int kind;
    const char* text;
  } cases[] = {
      {"refusal with a text", "F" + be32(13) + "Illegal user.", DL_FAIL_REFUSED, "Illegal user."},
      {"closed without a word", "", DL_FAIL_REFUSED, "closed by the server without a reason"},
      {"another answer", "X", DL_FAIL_REFUSED, "closed by the server without a reason"},
  };
  for (const Case& c : cases) {
    Peer p(c.answer, {}, 1);
    DlLoginFailure why;
    EXPECT_EQ(dl_login("127.0.0.1", p.port, "D1", "U", "P", nullptr, nullptr, nullptr, 0, false, false, &why), nullptr)
        << c.what;
    EXPECT_EQ(p.logins.size(), 1u) << c.what;
    EXPECT_EQ(why.kind, c.kind) << c.what;
    EXPECT_STREQ(why.text, c.text) << c.what;
  }
  DlLoginFailure why;
  EXPECT_EQ(dl_login("127.0.0.1", 1, "D", "U", "P", nullptr, nullptr, nullptr, 0, false, false, &why), nullptr);
  EXPECT_EQ(why.kind, DL_FAIL_NO_SERVER);
  // Same port as the attempt above, yet the kind is now DL_FAIL_VALUES: the values are checked
  // before a connection is tried.
  EXPECT_EQ(dl_login("127.0.0.1", 1, "D", "U", "p'", nullptr, nullptr, nullptr, 0, false, false, &why), nullptr);
  EXPECT_EQ(why.kind, DL_FAIL_VALUES);
}

// A parameter array: the head counts rows and parameters, row 0 carries each
// parameter's type, later rows follow in a length-prefixed chunk; NULL is
// length 0, the empty text one zero byte.
TEST_F(DbLinkTest, ParameterArraysGoInOneRequest) {
  Peer p("K", {"U" + be32(3) + "K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  int64_t ids[3] = {1, 2, 0x0102030405060708};
  const char* texts[3] = {"ab", "", nullptr};
  // Parameters lie row after row, so row r starts at index 2 * r. NULL and the empty text both
  // have length 0 here; only the null pointer tells them apart.
  std::vector<DlParam> v;
  for (int r = 0; r < 3; ++r) {
    v.push_back({TYPE_BIGINT, 8, &ids[r]});
    v.push_back({TYPE_CHAR, texts[r] ? static_cast<int32_t>(strlen(texts[r])) : 0, texts[r]});
  }
  DBLkResult* res = dl_execute_params(c, "INSERT ?", 2, 3, v.data());
  EXPECT_TRUE(res->success);
  EXPECT_EQ(res->update_count, 3);
  auto be16 = [](int x) { return std::string{static_cast<char>(x >> 8), static_cast<char>(x & 0xFF)}; };
  auto be64 = [](uint64_t x) {
    std::string b;
    for (int i = 7; i >= 0; --i) b += static_cast<char>(x >> (8 * i) & 0xFF);
    return b;
  };
  // Rows 1 and 2 of the array. Row 1 takes 12 bytes for the number and 5 for the empty text, row 2
  // takes 12 and 4, so the length prefix of the chunk is 33.
  std::string rows = be32(8) + be64(2) + be32(1) + std::string(1, '\0') + be32(8) + be64(0x0102030405060708) + be32(0);
  // The head packs the row count into the upper 16 bits and the parameter count into the lower: 3
  // rows of 2 give 0x00030002.
  std::string want = "?" + be32(8) + "INSERT ?" + '\0' + be32(3 << 16 | 2) + be16(0) + be16(1) + be16(TYPE_BIGINT) +
                     be32(8) + be64(1) + be16(0) + be16(1) + be16(TYPE_CHAR) + be32(2) + "ab" +
                     be32(static_cast<int32_t>(rows.size())) + rows;
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.requests[0], want);
  // Counts beyond one request are refused before anything is sent.
  EXPECT_EQ(raised([&] { dl_execute_params(c, "X", 2, DL_PARAM_ROWS_MAX + 1, v.data()); }), err::NET_PARAMS);
  dl_close(&c->head);
}

TEST_F(DbLinkTest, RequestBytesAndCountReplies) {
  // One reply for each of the four statements below. The insert reply carries four bytes of data
  // and then an & with eight bytes, which have to be consumed to reach K.
  Peer p("K", {"U" + be32(5) + "K", "E" + val(std::string("[E1] bad") + '\0') + "K",
               "D" + be32(2) + "W" + val("w") + "M" + val("line") + "K", "I" + val("ABCD") + "&12345678K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(p.logins[0].rfind("login database = 'D1' user='U' password='P'", 0), 0u);

  DBLkResult* r = dl_direct_execute(c, "UPDATE 1");
  EXPECT_EQ(p.requests[0], "?" + be32(8) + "UPDATE 1" + '\0' + be32(0));
  EXPECT_EQ(r->kind, DL_UPDATE);
  EXPECT_EQ(r->update_count, 5);
  EXPECT_TRUE(r->success && r->finished);

  r = dl_direct_execute(c, "X");
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(r->finished);
  EXPECT_STREQ(r->err_text, "[E1] bad");

  r = dl_direct_execute(c, "DELETE");  // a warning and a line are read past
  EXPECT_EQ(r->kind, DL_DELETE);
  EXPECT_EQ(r->delete_count, 2);
  EXPECT_TRUE(r->success && r->finished);

  r = dl_direct_execute(c, "INSERT");
  EXPECT_EQ(r->kind, DL_INSERT);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(r->insert_data), 4), "ABCD");
  EXPECT_TRUE(r->finished);
  dl_close(&c->head);
}

TEST_F(DbLinkTest, RowValuesDecodeByType) {
  std::string cols = desc({col("I", TYPE_INTEGER), col("N", TYPE_INTEGER), col("C6", TYPE_CHAR),
                           col("C7", TYPE_CHAR), col("DT", TYPE_DATETIME), col("S", TYPE_INTERVAL_S),
                           col("NUM", TYPE_NUMERIC), col("B", TYPE_BOOL), col("E", TYPE_CHAR),
                           col("BL", TYPE_BLOB), col("SI", TYPE_SMALLINT)});
  // Values follow the column order. N has length 0 and is NULL, whereas E holds one zero byte and
  // is the empty string; integers travel high byte first.
  std::string row = "R" + val(be32(static_cast<uint32_t>(-7))) + be32(0) + val("abcdef") + val("abcdefg") +
                    val(be64(1)) + val(be64(1)) + val("-12.5") + val("true") + val(std::string(1, '\0')) +
                    val("xyz") + val("\x01\x02");
  Peer p("K", {cols + row + "K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  DBLkResult* r = dl_direct_execute(c, "SELECT");
  ASSERT_EQ(r->kind, DL_ROWS);
  ASSERT_EQ(r->col_count, 11);
  EXPECT_STREQ(dl_get_col_name(r, 2), "C6");
  EXPECT_EQ(dl_get_col_typeid(r, 4), TYPE_DATETIME);
  DlRow* row1 = dl_next_record(r);
  ASSERT_NE(row1, nullptr);
  QVVar* v = row1->cells;
  EXPECT_EQ(v[0].data.i4, -7);
  EXPECT_FALSE(var_present(&v[1]));
  EXPECT_EQ(var_len(&v[2]), 6u);
  EXPECT_FALSE(v[2].len & VAR_OUTLINE);  // six bytes and two zeros stay inline
  EXPECT_STREQ(reinterpret_cast<const char*>(var_bytes(&v[2])), "abcdef");
  // The two zeros after the text count towards the inline space: 6 + 2 makes eight bytes, while 7
  // + 2 needs nine, so this text is stored outside the cell.
  EXPECT_TRUE(v[3].len & VAR_OUTLINE);
  EXPECT_STREQ(reinterpret_cast<const char*>(var_bytes(&v[3])), "abcdefg");
  EXPECT_EQ(v[4].data.i8, 1000);  // milliseconds scaled
  EXPECT_EQ(v[5].data.i8, 1);     // interval microseconds as sent
  char text[80];
  numeric2str(static_cast<const uint8_t*>(var_bytes(&v[6])), static_cast<int>(var_len(&v[6])), text);
  EXPECT_STREQ(text, "-12.5");
  EXPECT_EQ(v[7].data.bytes[0], 1);
  EXPECT_TRUE(var_present(&v[8]));
  EXPECT_EQ(var_len(&v[8]), 0u);  // the empty string
  ASSERT_TRUE(v[9].len & VAR_OBJECT);
  EXPECT_EQ(std::string(lob_bytes(lob_of(&v[9])), 3), "xyz");
  // Bytes 01 02 read high byte first give 258, not the 513 of a plain little-endian copy.
  EXPECT_EQ(v[10].data.i2, 0x0102);
  EXPECT_EQ(dl_next_record(r), nullptr);
  EXPECT_TRUE(r->finished);
  dl_close(&c->head);
}

// The server's letters T, F and U: the unknown truth value is not false.
TEST_F(DbLinkTest, BooleanLettersKeepTheUnknownValue) {
  std::string cols = desc({col("T", TYPE_BOOL), col("F", TYPE_BOOL), col("U", TYPE_BOOL)});
  Peer p("K", {cols + "R" + val("T") + val("F") + val("U") + "K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  DBLkResult* r = dl_direct_execute(c, "SELECT");
  ASSERT_EQ(r->kind, DL_ROWS);
  DlRow* row = dl_next_record(r);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->cells[0].data.bytes[0], 1);
  EXPECT_EQ(row->cells[1].data.bytes[0], 0);
  EXPECT_TRUE(var_present(&row->cells[2]));
  EXPECT_EQ(row->cells[2].data.bytes[0], BOOL_UNKNOWN);
  dl_close(&c->head);
}

TEST_F(DbLinkTest, NoticeAfterRowsIsReadPastAndTheNextReplyStaysInStep) {
  // The notice sits between the last row and K. Were it left unread, the UPDATE below would find W
  // instead of its own U.
  Peer p("K", {desc({col("I", TYPE_INTEGER)}) + "R" + val(be32(4)) + "W" + val(std::string("w") + '\0') + "K",
               "U" + be32(3) + "K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  DBLkResult* r = dl_direct_execute(c, "SELECT");
  ASSERT_NE(dl_next_record(r), nullptr);
  EXPECT_EQ(dl_next_record(r), nullptr);
  EXPECT_TRUE(r->success && r->finished);
  r = dl_direct_execute(c, "UPDATE");
  EXPECT_EQ(r->kind, DL_UPDATE);
  EXPECT_EQ(r->update_count, 3);
  dl_close(&c->head);
}

// The marks a change scan ends with ("T", two 8-byte numbers) and a notice
// before the "K"; a REF CURSOR output parameter ("P" without a value part)
// whose rows follow as a result set. Each reply is read to its end: the
// next one stays in step.
TEST_F(DbLinkTest, ChangeScanMarksAndReturnedCursorsKeepTheReplyInStep) {
  Peer p("K", {desc({col("I", TYPE_INTEGER)}) + "R" + val(be32(4)) + "T" + be64(7) + be64(0x0102030405060708) +
                   "W" + val(std::string("w") + '\0') + "K",
               "P" + be32(0) + be32(TYPE_REFCUR) + desc({col("C", TYPE_INTEGER)}) + "R" + val(be32(5)) + "K",
               // With RETURN_REFCUR_ID: a second header and the name; a
               // second cursor parameter without one.
               "P" + be32(0) + be32(TYPE_REFCUR) + "P" + be32(0) + be32(TYPE_REFCUR) + val(std::string("CUR1") + '\0') +
                   "P" + be32(1) + be32(TYPE_REFCUR) + "P" + be32(1) + be32(TYPE_REFCUR) + be32(0) + "K",
               "U" + be32(3) + "K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  DBLkResult* r = dl_direct_execute(c, "SELECT CHANGES");
  ASSERT_NE(dl_next_record(r), nullptr);
  // The marks and the notice follow the only row, so this second call has to read both before it
  // reports the end.
  EXPECT_EQ(dl_next_record(r), nullptr);
  EXPECT_TRUE(r->success && r->finished);
  EXPECT_EQ(r->end_nums[0], 7);
  EXPECT_EQ(r->end_nums[1], 0x0102030405060708);

  // An output parameter carries no value: length 0, a null pointer, and 2 in the last field.
  DlParam out{TYPE_CHAR, 0, nullptr, 2};
  r = dl_execute_params(c, "EXECUTE getc(?)", 1, 1, &out);
  ASSERT_TRUE(r->success) << r->err_text;
  ASSERT_EQ(r->out_count, 1);
  EXPECT_EQ(r->outs[0].type, TYPE_REFCUR);
  ASSERT_EQ(r->kind, DL_ROWS);
  DlRow* row = dl_next_record(r);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->cells[0].data.i4, 5);
  EXPECT_EQ(dl_next_record(r), nullptr);
  EXPECT_TRUE(r->finished);

  DlParam outs[2] = {out, out};
  r = dl_execute_params(c, "EXECUTE getc2(?, ?)", 2, 1, outs);
  ASSERT_TRUE(r->success && r->finished);
  // The reply sends two headers for parameter 0, yet it counts once; the same holds for parameter
  // 1.
  ASSERT_EQ(r->out_count, 2);
  ASSERT_TRUE(var_present(&r->outs[0].value));
  EXPECT_EQ(std::string(static_cast<const char*>(r->outs[0].value.data.ptr), var_len(&r->outs[0].value)), "CUR1");
  EXPECT_FALSE(var_present(&r->outs[1].value));

  r = dl_direct_execute(c, "UPDATE");
  EXPECT_EQ(r->kind, DL_UPDATE);
  EXPECT_EQ(r->update_count, 3);
  dl_close(&c->head);
}

// An output parameter sent after the rows (EXECUTE of a function that
// returns a cursor, with a "?" among its arguments) is read while the
// caller's row context is current, as a client reads rows: it outlives the
// reset of that context and stays readable until the reply is dropped.
TEST_F(DbLinkTest, OutputParametersAfterTheRowsOutliveTheRowContext) {
  Peer p("K", {desc({col("V", TYPE_INTEGER)}) + "R" + val(be32(7)) + "P" + be32(0) + be32(TYPE_CHAR) +
               val("seven") + "P" + be32(1) + be32(TYPE_REFCUR) + "K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  DlParam outs[2] = {{TYPE_CHAR, 0, nullptr, 2}, {TYPE_CHAR, 0, nullptr, 2}};
  DBLkResult* r = dl_execute_params(c, "EXECUTE getcf(?, ?)", 2, 1, outs);
  ASSERT_TRUE(r->success) << r->err_text;
  ASSERT_EQ(r->kind, DL_ROWS);
  BinMem row_mem;
  init_bin_mem(&row_mem, 1024, false, nullptr);
  int rows = 0;
  // Loops until finished, not until a null row: the output parameters come after the last row, and
  // a call that returns no row still has to read them.
  while (!r->finished) {
    DlRow* row;
    {
      // The inner block ends the scope before the reset below, so row_mem is no longer the current
      // context when it is emptied.
      CurrMemScope per_row(&row_mem.head);
      row = dl_next_record(r);
    }
    if (row) {
      ++rows;
      EXPECT_EQ(row->cells[0].data.i4, 7);
    }
    row_mem.head.reset(&row_mem.head);
  }
  // The row memory is gone before the outputs are checked, so an output value kept there would be
  // read after its release.
  row_mem.head.clear(&row_mem.head);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(r->out_count, 2);
  EXPECT_EQ(r->outs[0].type, TYPE_CHAR);
  ASSERT_TRUE(var_present(&r->outs[0].value));
  EXPECT_EQ(std::string(static_cast<const char*>(r->outs[0].value.data.ptr), var_len(&r->outs[0].value)), "seven");
  EXPECT_EQ(r->outs[1].type, TYPE_REFCUR);
  EXPECT_FALSE(var_present(&r->outs[1].value));
  dl_close(&c->head);
}

// SEND_MSG in a SELECT: messages before the description and between rows
// reach the handler in order and the rows still come through.
TEST_F(DbLinkTest, MessagesAmongRowsGoToTheHandlerAndTheRowsGoOn) {
  Peer p("K", {"M" + val("first") + desc({col("I", TYPE_INTEGER)}) + "R" + val(be32(4)) + "M" + val("between") +
                   "R" + val(be32(5)) + "M" + val("NULL") + "K",
               "U" + be32(3) + "K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> got;
  // Handler and argument are set before the statement runs, since the first message precedes the
  // column description. got must live as long as the connection can deliver messages.
  c->notice_arg = &got;
  c->on_message = [](void* arg, const char* text, int32_t len) {
    static_cast<std::vector<std::string>*>(arg)->emplace_back(text, static_cast<size_t>(len));
  };
  DBLkResult* r = dl_direct_execute(c, "SELECT");
  ASSERT_EQ(r->kind, DL_ROWS);
  DlRow* row = dl_next_record(r);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->cells[0].data.i4, 4);
  row = dl_next_record(r);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->cells[0].data.i4, 5);
  EXPECT_EQ(dl_next_record(r), nullptr);
  EXPECT_TRUE(r->success && r->finished);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "between", "NULL"}));
  r = dl_direct_execute(c, "UPDATE");
  EXPECT_EQ(r->update_count, 3);
  dl_close(&c->head);
}

TEST_F(DbLinkTest, ErrorAmongRowsEndsTheReplyAndTheNextReplyStaysInStep) {
  // The error text goes out without a zero byte, unlike the one in RequestBytesAndCountReplies,
  // and err_text must be terminated either way.
  Peer p("K", {desc({col("I", TYPE_INTEGER)}) + "R" + val(be32(4)) + "E" + val("[E1] failed") + "K",
               "U" + be32(3) + "K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  DBLkResult* r = dl_direct_execute(c, "SELECT");
  ASSERT_NE(dl_next_record(r), nullptr);
  EXPECT_EQ(dl_next_record(r), nullptr);
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(r->finished);
  EXPECT_STREQ(r->err_text, "[E1] failed");
  r = dl_direct_execute(c, "UPDATE");
  EXPECT_EQ(r->kind, DL_UPDATE);
  EXPECT_EQ(r->update_count, 3);
  dl_close(&c->head);
}

TEST_F(DbLinkTest, TextFromAnotherCharacterSetIsConverted) {
  // "你" in GBK, long text past the stack buffer, and a type name unknown here.
  std::string long_text(300, 'g');
  Peer p("K", {desc({col("C", TYPE_CHAR), col("L", TYPE_CHAR), col("U", 1008)}) + "R" + val("\xC4\xE3") +
               val(long_text) + val("u") + "K"});
  RDBC* c = dl_login("127.0.0.1", p.port, "D", "U", "P", "GBK", nullptr, nullptr, 0, false, false);
  ASSERT_NE(c, nullptr);
  DBLkResult* r = dl_direct_execute(c, "SELECT");
  DlRow* row = dl_next_record(r);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&row->cells[0])), var_len(&row->cells[0])),
            "\xE4\xBD\xA0");
  EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&row->cells[1])), var_len(&row->cells[1])), long_text);
  EXPECT_STREQ(dl_get_col_type_name(r, 2), "UNKNOW");
  EXPECT_EQ(dl_next_record(r), nullptr);
  dl_close(&c->head);
}

TEST_F(DbLinkTest, MalformedLengthsRaiseInsteadOfOverrunning) {
  // The description is well formed in each case, so the error comes from dl_next_record while it
  // decodes the value. 0xFFFFFFF0 is -16 as a signed length, and the last value announces 10 bytes
  // but only 3 follow before the peer closes.
  struct Case {
    const char* what;
    int32_t type;
    std::string value;
    int err;
  } cases[] = {
      {"integer of 2 bytes", TYPE_INTEGER, val("ab"), 570},
      {"negative length", TYPE_CHAR, be32(0xFFFFFFF0u), 570},
      {"boolean over 256 bytes", TYPE_BOOL, val(std::string(300, 'T')), 570},
      {"numeric text over 63 bytes", TYPE_NUMERIC, val(std::string(64, '1')), 571},
      {"point of 8 bytes", TYPE_POINT, val(std::string(8, '\0')), 570},
      {"peer closes inside the value", TYPE_CHAR, be32(10) + "abc", 572},
  };
  for (const Case& k : cases) {
    // A reply abandoned at an error leaves the connection out of step, so each case gets its own
    // peer and link.
    Peer p("K", {desc({col("X", k.type)}) + "R" + k.value});
    RDBC* c = connect(p);
    ASSERT_NE(c, nullptr) << k.what;
    DBLkResult* r = dl_direct_execute(c, "SELECT");
    EXPECT_EQ(raised([&] { dl_next_record(r); }), k.err) << k.what;
    dl_close(&c->head);
  }
  // Insert data of 29 bytes is refused while the reply is read, so the error comes from
  // dl_direct_execute itself.
  Peer p("K", {"I" + val(std::string(29, 'x')) + "K"});
  RDBC* c = connect(p);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(raised([&] { dl_direct_execute(c, "INSERT"); }), 570);
  dl_close(&c->head);
}

TEST_F(DbLinkTest, SessionClasses) {
  Peer p("K", {"U" + be32(3) + "K", desc({col("A", TYPE_INTEGER)}) + "R" + val(be32(1)) + "K",
               "E" + val(std::string("x") + '\0') + "K"});
  QovaSession s;
  // The port passes through int16_t: 40000 becomes -25536, which names the same port only when
  // read back as 16 unsigned bits.
  EXPECT_TRUE(s.Login("127.0.0.1", static_cast<int16_t>(p.port), "D", "U", "P", "UTF8"));
  EXPECT_NE(p.logins[0].find("char_set = 'UTF8' auto_commit = 'off'"), std::string::npos);
  LinkResult* r = s.DirectExcute("UPDATE");
  EXPECT_EQ(r->GetEffectNum(), 3);
  EXPECT_EQ(r->GetResultType(), 3);
  delete r;
  r = s.DirectExcute("SELECT");
  EXPECT_EQ(r->GetEffectNum(), 1);
  EXPECT_EQ(r->GetResultType(), 2);
  EXPECT_EQ(r->GetFieldNumber(), 1);
  EXPECT_STREQ(r->GetColName(0), "A");
  ASSERT_NE(r->GetNextRecord(), nullptr);
  EXPECT_EQ(r->GetNextRecord(), nullptr);
  delete r;
  r = s.DirectExcute("BAD");
  // A failed statement still yields an object that the caller has to delete; ResultIsOk tells the
  // outcome.
  EXPECT_FALSE(r->ResultIsOk());
  EXPECT_EQ(r->GetErrInfo(), nullptr);
  delete r;

  Peer refusing("F" + be32(1) + "x", {}, 1);
  QovaSession failed;
  EXPECT_FALSE(failed.Login("127.0.0.1", static_cast<int16_t>(refusing.port), "D", "U", "P", nullptr));
  // Without a login a statement gives a null result instead of raising, so callers must test the
  // pointer.
  EXPECT_EQ(failed.DirectExcute("SELECT 1"), nullptr);

  OracleSession o;
  // Capture starts before Login, and the exact comparison below shows that the two calls together
  // print just that one line.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(o.Login("h", 1521, "ORCL", "u", "p", nullptr));
  EXPECT_EQ(o.DirectExcute("SELECT 1"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Logined remote oracle database:ORCL failure!\r\n");
}
