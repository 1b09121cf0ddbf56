// The socket connection: send-buffer thresholds, reads that mix buffered and
// received bytes, encryption in wire order, failures that mark the connection
// dead, the pool's slot order and releases.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "net/crypto/turing.h"
#include "net/session.h"
#include "server/err_no.h"
#include "server/error.h"
#include "tests/net/net_fixture.h"
#include "tests/support/cells.h"
#include "types/type_ids.h"

using nettest::Pair;

namespace {

const uint8_t kKey[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6,
                          7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};

std::vector<uint8_t> pattern(size_t n, int seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + seed);
  return v;
}

}  // namespace

TEST(TcpDbc, SendBufferThresholds) {
  ThdScope scope;
  struct Row {
    const char* what;
    std::vector<int> sends;   // lengths in order
    size_t on_wire;           // bytes written to the socket after the sends
    int32_t buffered;         // send_len after the sends
  };
  const Row rows[] = {
      {"exactly 2048 stays buffered", {1000, 1048}, 0, 2048},
      {"one byte more writes the buffer first", {1000, 1049}, 1000, 1049},
      {"1536 after a write is buffered", {2000, 1536}, 2000, 1536},
      {"1537 after a write goes out directly", {2000, 1537}, 3537, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Pair p;
    ASSERT_NE(p.conn, nullptr);
    std::vector<uint8_t> expect;
    for (size_t i = 0; i < r.sends.size(); ++i) {
      auto b = pattern(static_cast<size_t>(r.sends[i]), static_cast<int>(i));
      EXPECT_EQ(tcp_send(p.conn, b.data(), r.sends[i]), r.sends[i]);
      expect.insert(expect.end(), b.begin(), b.end());
    }
    EXPECT_EQ(p.take().size(), r.on_wire);
    EXPECT_EQ(p.conn->send_len, r.buffered);
    tcp_flush(p.conn);
    delete_tcp_dbc(p.conn);
  }
}

TEST(TcpDbc, EncryptedBytesLeaveInWireOrder) {
  ThdScope scope;
  Pair p;
  init_turing_key(p.conn, kKey, 32);
  std::vector<uint8_t> all;
  for (int len : {3000, 1000, 10, 1600}) {
    auto b = pattern(static_cast<size_t>(len), len);
    tcp_send(p.conn, b.data(), len);
    all.insert(all.end(), b.begin(), b.end());
  }
  tcp_flush(p.conn);
  auto wire = p.take();
  ASSERT_EQ(wire.size(), all.size());
  auto peer = std::make_unique<TuringState>();
  turing_setup(peer.get(), kKey);
  turing_apply(peer.get(), wire.data(), wire.size());
  EXPECT_EQ(wire, all);
  EXPECT_EQ(p.conn->send_cipher->position, static_cast<int32_t>(all.size() % TURING_BLOCK_USES));
  delete_tcp_dbc(p.conn);
}

TEST(TcpDbc, ReadServesBufferedBytesThenDecryptsOnlyReceivedOnes) {
  ThdScope scope;
  Pair p;
  init_turing_key(p.conn, kKey, 32);
  // Four bytes the listener already read (and decrypted) into the input.
  memcpy(p.conn->in, "abcd", 4);
  p.conn->in_len = 4;
  // Six bytes on the socket, encrypted by the client's send keystream.
  auto client = std::make_unique<TuringState>();
  turing_setup(client.get(), kKey);
  uint8_t six[6] = {'e', 'f', 'g', 'h', 'i', 'j'};
  turing_apply(client.get(), six, 6);
  p.put(six, 6);
  char got[10];
  EXPECT_EQ(tcp_read(p.conn, got, 10), 10);
  EXPECT_EQ(std::string(got, 10), "abcdefghij");
  EXPECT_EQ(p.conn->recv_cipher->position, 6);
  delete_tcp_dbc(p.conn);
}

TEST(TcpDbc, FailuresMarkTheConnectionDead) {
  ThdScope scope;
  {
    Pair p;
    pthread_mutex_lock(&net_mutex);
    link_dbc(p.conn);
    pthread_mutex_unlock(&net_mutex);
    ::shutdown(p.client, SHUT_WR);
    char b[4];
    int level = 0, no = 0;
    try {
      tcp_read(p.conn, b, 4);
    } catch (const QVEx& e) {
      level = e.level;
      no = e.err_no;
    }
    EXPECT_EQ(level, ERR_NETER);
    EXPECT_EQ(no, err::NET_RECV);
    EXPECT_FALSE(p.conn->alive);
    EXPECT_EQ(p.conn->close_reason, CLOSE_NET_FAIL);
    EXPECT_EQ(p.conn->link.next, nullptr) << "left the ring";
    EXPECT_EQ(tcp_read(p.conn, b, 4), 0);
    delete_tcp_dbc(p.conn);
  }
  {
    Pair p;
    ::close(p.client);
    p.client = -1;
    auto big = pattern(4000, 1);
    EXPECT_EQ(cells::raised([&] { tcp_send(p.conn, big.data(), 4000); }), err::NET_SEND);
    EXPECT_FALSE(p.conn->alive);
    EXPECT_EQ(tcp_send(p.conn, "x", 1), -1) << "a dead connection takes nothing, raises nothing";
    EXPECT_EQ(cells::raised([&] { tcp_flush(p.conn); }), err::NET_SEND);
    EXPECT_EQ(p.conn->send_len, 0);
    delete_tcp_dbc(p.conn);
  }
}

TEST(TcpDbc, PoolHandsOutSlotsAndReleasesOnce) {
  ThdScope scope;
  Pair a;
  Pair b;
  ASSERT_NE(a.conn, nullptr);
  ASSERT_NE(b.conn, nullptr);
  EXPECT_EQ(b.conn->slot_no, a.conn->slot_no + 1);
  EXPECT_EQ(a.conn->session_id, static_cast<int32_t>(a.conn->slot_no));
  EXPECT_STREQ(a.conn->ip_text, "10.0.0.5");
  EXPECT_EQ(a.conn->return_cursor_id, 1);
  TcpDBC* first = a.conn;
  uint32_t slot = first->slot_no;
  strcpy(first->password, "secret");
  end_login_check(first);
  EXPECT_EQ(first->password[0], '\0');
  delete_tcp_dbc(first);
  EXPECT_EQ(first->trans, nullptr);
  EXPECT_EQ(first->sock, 0);
  delete_tcp_dbc(first);  // a second release does nothing
  // A released record goes to the back of the free list.
  Pair c;
  EXPECT_NE(c.conn->slot_no, slot);
  delete_tcp_dbc(b.conn);
  delete_tcp_dbc(c.conn);
}

TEST(TcpDbc, WaitErrorOnlyShutsDownABusyConnection) {
  ThdScope scope;
  Pair p;
  pthread_mutex_lock(&net_mutex);
  link_dbc(p.conn);
  p.conn->conn_state = CONN_BUSY;
  int sock = p.conn->sock;
  drop_on_wait_error(p.conn);
  pthread_mutex_unlock(&net_mutex);
  EXPECT_EQ(p.conn->sock, sock) << "the worker's socket stays open";
  EXPECT_NE(p.conn->trans, nullptr);
  char b;
  EXPECT_EQ(::recv(p.client, &b, 1, 0), 0) << "but it is shut down";
  // The idle case releases at once.
  p.conn->conn_state = CONN_IDLE;
  pthread_mutex_lock(&net_mutex);
  drop_on_wait_error(p.conn);
  pthread_mutex_unlock(&net_mutex);
  EXPECT_EQ(p.conn->trans, nullptr);
  EXPECT_EQ(conn_num, 0);
}

TEST(TcpDbc, OutputNeverOverwritesInputReadAhead) {
  ThdScope scope;
  Pair p;
  // The listener read a pipelined request's first bytes along with the "?".
  memcpy(p.conn->in, "?abc", 4);
  p.conn->in_pos = 1;
  p.conn->in_len = 4;
  EXPECT_EQ(tcp_send(p.conn, "xy", 2), 2);
  EXPECT_EQ(p.conn->send_len, 2) << "output gathers apart from the input";
  char got[3];
  EXPECT_EQ(tcp_read(p.conn, got, 3), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
  tcp_flush(p.conn);
  auto out = p.take();
  EXPECT_EQ(std::string(out.begin(), out.end()), "xy");
  delete_tcp_dbc(p.conn);
}

// A request is handed to a worker only once all of it is held: the framer
// answers 0 at every shorter prefix and the request's length at the whole,
// and a reader past a framed request fails rather than waits.
TEST(TcpDbc, RequestsAreFramedWhole) {
  ThdScope scope;
  auto be16 = [](int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; };
  auto be32s = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto text = [&](const std::string& sql) { return be32s(static_cast<uint32_t>(sql.size())) + sql + '\0'; };
  // Row 0: a named INTEGER 7 and an unnamed CHAR "ab"; then two bulk rows in
  // two chunks.
  std::string row0 = be16(1) + "x" + be16(0) + be16(TYPE_INTEGER) + be32s(4) + be32s(7) + be16(0) + be16(0) +
                     be16(TYPE_CHAR) + be32s(2) + "ab";
  std::string chunk1 = be32s(4) + be32s(8) + be32s(1) + "c";
  std::string chunk2 = be32s(4) + be32s(9) + be32s(0xFFFFFFFF);
  struct Row {
    const char* what;
    std::string bytes;  // the request after its "?"
    size_t framed;      // what the framer takes (the rest is the next input)
  };
  const Row rows[] = {
      {"no parameters", text("SELECT 1") + be32s(0), 0},
      {"one row of two", text("SELECT ?, ?") + be32s(2) + row0, 0},
      {"three rows in chunks",
       text("INSERT") + be32s(3u << 16 | 2) + row0 + be32s(static_cast<uint32_t>(chunk1.size())) + chunk1 +
           be32s(static_cast<uint32_t>(chunk2.size())) + chunk2,
       0},
      {"an empty text is a whole request", be32s(0) + '\0' + be32s(0) + "trailing", 9},
      {"a negative length ends at once", be32s(0xFFFFFFFF) + "trailing", 4},
      {"length past the limit ends at once", be32s(REQ_MAX_LEN + 1) + "trailing", 4},
      {"refused head", text("S") + be32s(0x80000001) + "zz", 6 + 4},
      {"length its type refuses", text("S") + be32s(1) + be16(0) + be16(0) + be16(TYPE_INTEGER) + be32s(3) + "zzz",
       6 + 4 + 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    size_t whole = r.framed ? r.framed : r.bytes.size();
    const auto* b = reinterpret_cast<const uint8_t*>(r.bytes.data());
    ReqFrame f{};
    for (size_t n = 0; n < whole; ++n) ASSERT_EQ(frame_request(&f, b, static_cast<int64_t>(n)), 0) << n;
    EXPECT_EQ(frame_request(&f, b, static_cast<int64_t>(r.bytes.size())), static_cast<int64_t>(whole));
    frame_reset(&f);
    // All at once gives the same.
    EXPECT_EQ(frame_request(&f, b, static_cast<int64_t>(r.bytes.size())), static_cast<int64_t>(whole));
    frame_reset(&f);
  }
  // Through a connection: pieces gather until the request is whole.
  Pair p;
  std::string req = "..?" + text("SELECT 1") + be32s(0);
  p.put(req.substr(0, 7));
  ASSERT_GT(recv_input(p.conn, 0), 0);
  EXPECT_EQ(take_input(p.conn), InputStep::More);
  EXPECT_EQ(partial_bytes(p.conn), 4);
  p.put(req.substr(7));
  InputStep step;
  while ((step = take_input(p.conn)) == InputStep::More) ASSERT_GT(recv_input(p.conn, 0), 0);
  EXPECT_EQ(step, InputStep::Ready);
  char got[8];
  EXPECT_EQ(tcp_read(p.conn, got, 4), 4);
  EXPECT_EQ(cells::raised([&] { tcp_read(p.conn, got, 8); }), 0) << "within the request";
  EXPECT_EQ(cells::raised([&] { tcp_read(p.conn, got, 8); }), err::NET_RECV) << "past it: no wait";
  delete_tcp_dbc(p.conn);
  Pair q;
  q.put("X");
  ASSERT_GT(recv_input(q.conn, 0), 0);
  EXPECT_EQ(take_input(q.conn), InputStep::Bad);
  delete_tcp_dbc(q.conn);
}
