// The parameter block: each type's input form, text rules, bulk rows in
// chunks, and the violations that end the connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/params.h"
#include "net/session.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "server/error.h"
#include "tests/net/net_fixture.h"
#include "text/charset.h"
#include "tests/support/trans_env.h"
#include "types/lob.h"
#include "types/type_ids.h"

using nettest::Pair;

namespace {

std::string be16(int v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }
// Takes 64 bits so that heads such as 0x80000001 pass unchanged; only the low 32 bits are written.
// be32(-2) gives FF FF FF FE.
std::string be32(int64_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
  return s;
}
std::string be64(uint64_t v) { return be32(static_cast<int64_t>(v >> 32)) + be32(static_cast<int64_t>(v & 0xFFFFFFFF)); }

// One row-0 parameter without a name.
std::string param(int type, int32_t len, const std::string& value, int mode = 1) {
  // The wire order is name length, mode, type, value length, value. The length is given apart from
  // the value, so a test can declare one that does not match the bytes.
  return be16(0) + be16(mode) + be16(type) + be32(len) + value;
}

struct Block {
  QVParam* params = nullptr;
  // The -1 start values cannot be mistaken for counts set by the reader. When the read throws,
  // params stays null.
  int32_t count = -1, rows = -1;
  int err_no = 0;
  bool linked = true;
};

// Links the connection, sends the whole block, reads it and closes. The bytes are written before
// anything reads them, so a block must fit the socket's buffer. Callers look at the records after
// the close, so these must not depend on the connection staying open. A connection serves one
// call, and tests make a new Pair for the next block.
Block read_block(Pair& p, const std::string& bytes, bool empty_null = false) {
  Block b;
  pthread_mutex_lock(&net_mutex);
  link_dbc(p.conn);
  pthread_mutex_unlock(&net_mutex);
  p.conn->empty_str_as_null = empty_null ? 1 : 0;
  p.put(bytes);
  ::shutdown(p.client, SHUT_WR);  // a reader that wants more fails instead of waiting
  try {
    b.params = net_read_params(p.conn, &b.count, &b.rows);
  } catch (const QVEx& e) {
    b.err_no = e.err_no;
    EXPECT_EQ(e.level, ERR_NETER);
  }
  // Taken before the close below, so it tells whether the reading itself removed the connection
  // from the ring.
  b.linked = p.conn->link.next != nullptr;
  pthread_mutex_lock(&net_mutex);
  p.conn->close(p.conn);
  pthread_mutex_unlock(&net_mutex);
  return b;
}

// Returns the cell's raw bytes whatever its type, so an integer can be compared with its
// host-order image.
std::string text_of(const QVVar& v) {
  return std::string(static_cast<const char*>(var_bytes(&v)), var_len(&v));
}

TEST(ParamBlock, ValuesByType) {
  ThdScope scope;
  struct Row {
    const char* what;
    std::string param;
    bool present;
    std::string bytes;  // host-order value bytes of a present inline or buffered cell
  };
  // Numbers arrive big-endian and must be stored in host order: -2 comes as FF FF FF FE and is
  // held as FE FF FF FF on a little-endian host.
  int32_t i4 = -2;
  int64_t i8 = 0x0102030405060708;
  int16_t i2 = 300;
  std::string host4(reinterpret_cast<char*>(&i4), 4), host8(reinterpret_cast<char*>(&i8), 8),
      host2(reinterpret_cast<char*>(&i2), 2);
  // For text, length 0 or below means NULL, so an empty string needs its own form: length 1 with a
  // zero byte. Trailing zero bytes are dropped, so "abc" plus two zeros is stored with length 3.
  const Row rows[] = {
      {"integer", param(TYPE_INTEGER, 4, be32(-2)), true, host4},
      {"interval year", param(TYPE_INTERVAL_Y, 4, be32(-2)), true, host4},
      {"bigint", param(TYPE_BIGINT, 8, be64(0x0102030405060708)), true, host8},
      {"interval second", param(TYPE_INTERVAL_S, 8, be64(0x0102030405060708)), true, host8},
      {"smallint", param(TYPE_SMALLINT, 2, be16(300)), true, host2},
      {"tinyint", param(TYPE_TINYINT, 1, "\x07"), true, "\x07"},
      {"integer length 0 is NULL", param(TYPE_INTEGER, 0, ""), false, ""},
      {"char", param(TYPE_CHAR, 3, "abc"), true, "abc"},
      {"char trailing zeros trimmed", param(TYPE_CHAR, 5, std::string("abc\0\0", 5)), true, "abc"},
      {"char length 0 is NULL", param(TYPE_CHAR, 0, ""), false, ""},
      {"char one zero byte is empty", param(TYPE_CHAR, 1, std::string(1, '\0')), true, ""},
      {"char negative length is NULL", param(TYPE_CHAR, -1, ""), false, ""},
      {"long char", param(TYPE_CHAR, 20, std::string(20, 'q')), true, std::string(20, 'q')},
      {"binary", param(TYPE_BINARY, 10, "0123456789"), true, "0123456789"},
      {"null", param(TYPE_NULL, 0, ""), false, ""},
      {"refcur", param(TYPE_REFCUR, 0, ""), false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Pair p;
    // The value is followed by a second parameter, so a reader that takes too
    // many or too few bytes shows.
    Block b = read_block(p, be32(2) + r.param + param(TYPE_INTEGER, 4, be32(77)));
    ASSERT_EQ(b.err_no, 0);
    ASSERT_EQ(b.count, 2);
    // The head's upper 16 bits carry the row count. They are zero here, and the reader reports
    // that as one row.
    EXPECT_EQ(b.rows, 1);
    EXPECT_EQ(var_present(&b.params[0].value), r.present);
    if (r.present) {
      EXPECT_EQ(text_of(b.params[0].value), r.bytes);
    }
    EXPECT_EQ(b.params[1].value.data.i4, 77);
  }
  Pair p;
  // The same single zero byte that gave an empty string above becomes NULL once the connection's
  // empty_str_as_null is set.
  Block e = read_block(p, be32(1) + param(TYPE_CHAR, 1, std::string(1, '\0')), true);
  EXPECT_FALSE(var_present(&e.params[0].value)) << "empty string as NULL";
}

TEST(ParamBlock, NamesLargeObjectsAndStreams) {
  ThdScope scope;
  Pair p;
  std::string named = be16(3) + "abc" + be16(2) + be16(TYPE_INTEGER) + be32(4) + be32(9);
  // The name length 4 counts the two zero bytes, which must be consumed but not kept in the name.
  std::string named_z = be16(4) + std::string("xy\0\0", 4) + be16(1) + be16(TYPE_BLOB) + be32(1) + std::string(1, '\0');
  // The declared length of 100 describes the stream, not the bytes that follow: just the 8-byte
  // handle is in the block. A reader that took 100 bytes would swallow the CLOB after it.
  std::string stream = param(LOB_CLIENT_STREAM, 100, "HANDLE01");
  Block b = read_block(p, be32(4) + named + named_z + stream + param(TYPE_CLOB, 5, "hello"));
  ASSERT_EQ(b.err_no, 0);
  EXPECT_STREQ(b.params[0].name, "abc");
  EXPECT_EQ(b.params[0].mode, PARAM_OUT);
  EXPECT_STREQ(b.params[1].name, "xy");
  Blob* empty = lob_of(&b.params[1].value);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->len, 0u) << "one zero byte is an empty BLOB";
  auto* h = static_cast<Blob*>(b.params[2].value.data.ptr);
  EXPECT_EQ(h->kind, LOB_CLIENT_STREAM);
  EXPECT_EQ(std::string(h->u.bytes, 8), "HANDLE01");
  EXPECT_EQ(b.params[2].length, 100);
  Blob* clob = lob_of(&b.params[3].value);
  ASSERT_NE(clob, nullptr);
  EXPECT_EQ(std::string(lob_bytes(clob), clob->len), "hello");
}

// A session in GBK over a database in UTF-8: texts arrive converted (also in
// bulk rows and large objects) and output texts leave in GBK.
TEST(ParamBlock, TextsBetweenSessionAndDatabaseCharacterSets) {
  ThdScope scope;
  CharSet* gbk = load_charset("GBK");
  ASSERT_NE(gbk, nullptr);
  const std::string zhong_gbk = "\xD6\xD0", zhong_utf8 = "\xE4\xB8\xAD";
  Pair p;
  p.conn->client_cset = gbk;
  p.conn->db_cset = qv_charset_utf8_general_ci;
  // Items in a chunk have a length and a value but no type or mode. These two form row 1, a CHAR
  // and then a CLOB, as the inline row 0 declares.
  std::string chunk = be32(3) + zhong_gbk + "x" + be32(1) + std::string(1, '\0');
  // The head asks for 2 rows of 2 parameters. The first CHAR has a trailing zero that must go as
  // well as being converted: 3 bytes arrive, and 3 different UTF-8 bytes remain.
  std::string bytes = be32(2 << 16 | 2) + param(TYPE_CHAR, 3, zhong_gbk + std::string(1, '\0')) +
                      param(TYPE_CLOB, 3, zhong_gbk + "a") + be32(static_cast<int64_t>(chunk.size())) + chunk;
  Block b = read_block(p, bytes);
  ASSERT_EQ(b.err_no, 0);
  EXPECT_EQ(text_of(b.params[0].value), zhong_utf8);
  Blob* clob = lob_of(&b.params[1].value);
  ASSERT_NE(clob, nullptr);
  EXPECT_EQ(std::string(lob_bytes(clob), clob->len), zhong_utf8 + "a");
  // Records lie row by row, so column c of row r is at r * count + c; row 1 starts at index 2.
  EXPECT_EQ(text_of(b.params[2].value), zhong_utf8 + "x");
  Blob* empty = lob_of(&b.params[3].value);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->len, 0u) << "one zero byte is an empty CLOB";

  Pair q;
  q.conn->client_cset = gbk;
  q.conn->db_cset = qv_charset_utf8_general_ci;
  QVParam out = {};
  out.type = TYPE_CHAR;
  out.mode = PARAM_OUT;
  var_write(&out.value, zhong_utf8.data(), static_cast<uint32_t>(zhong_utf8.size()));
  send_qry_out_params(q.conn, &out, 1);
  q.conn->flush(q.conn);
  std::vector<uint8_t> got = q.take();
  // The length sent is that of the converted text: the 3 UTF-8 bytes leave as 2 GBK bytes.
  EXPECT_EQ(std::string(got.begin(), got.end()), "P" + be32(0) + be32(TYPE_CHAR) + be32(2) + zhong_gbk);
  pthread_mutex_lock(&net_mutex);
  q.conn->close(q.conn);
  pthread_mutex_unlock(&net_mutex);
}

TEST(ParamBlock, BulkRowsInChunks) {
  ThdScope scope;
  Pair p;
  // Three rows of (INTEGER, CHAR): row 0 inline, rows 1-2 in two chunks, the
  // second holding three items, then an empty chunk is not needed.
  std::string items1 = be32(4) + be32(11);
  // Row 1 is split between the chunks: its INTEGER ends the first and its CHAR "r1" opens the
  // second. The chunk sizes are 8 and 18 bytes, and the last item's length of -1 has no value
  // bytes after it.
  std::string items2 = be32(2) + "r1" + be32(4) + be32(22) + be32(-1);
  // The be32(0) after row 0 is a chunk of size zero. It carries no items, and the reader must go
  // on to the next chunk.
  std::string bytes = be32(3 << 16 | 2) + param(TYPE_INTEGER, 4, be32(1)) + param(TYPE_CHAR, 2, "r0") +
                      be32(0) + be32(static_cast<int64_t>(items1.size())) + items1 +
                      be32(static_cast<int64_t>(items2.size())) + items2;
  Block b = read_block(p, bytes);
  ASSERT_EQ(b.err_no, 0);
  EXPECT_EQ(b.rows, 3);
  EXPECT_EQ(b.params[2].value.data.i4, 11);
  EXPECT_EQ(text_of(b.params[3].value), "r1");
  EXPECT_EQ(b.params[4].value.data.i4, 22);
  EXPECT_FALSE(var_present(&b.params[5].value));
  // Bulk items carry no type, so even a null one must get its column's type from row 0.
  EXPECT_EQ(b.params[5].type, TYPE_CHAR);
  // The records are not read into cleared memory: a block of the same size
  // freed dirty just before must leave nothing behind (no name, no value of a
  // null item, no stale length).
  Pair d;
  size_t size = sizeof(QVParam) * 6 + 1;
  void* dirty = mc_alloc(curr_mem(), size);
  // The 0xA5 filling makes leftovers visible: a name that is not set would be a non-null pointer,
  // and a length would not be -1.
  memset(dirty, 0xA5, size);
  mc_free(dirty);
  Block again = read_block(d, bytes);
  ASSERT_EQ(again.err_no, 0);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(again.params[i].name, nullptr);
    EXPECT_EQ(again.params[i].mode, 1);
    EXPECT_EQ(again.params[i].type, i % 2 ? TYPE_CHAR : TYPE_INTEGER);
  }
  EXPECT_EQ(again.params[4].value.data.i4, 22);
  EXPECT_FALSE(var_present(&again.params[5].value));
  EXPECT_EQ(again.params[5].length, -1);
  Pair q;
  // With no parameters nothing follows the head, yet the row count of 5 is still reported.
  Block none = read_block(q, be32(5 << 16));
  EXPECT_EQ(none.err_no, 0);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.rows, 5);
  Pair z;
  Block zero = read_block(z, be32(0));
  EXPECT_EQ(zero.params, nullptr);
  EXPECT_EQ(zero.count, 0);
}

TEST(ParamBlock, ViolationsEndTheConnection) {
  ThdScope scope;
  std::string one_int = param(TYPE_INTEGER, 4, be32(1));
  struct Row {
    const char* what;
    std::string bytes;
    int err_no;
  };
  // The first three rows fail on the head: 2048 parameters is the limit, and so is 1600 * 2048 =
  // 3,276,800 values, which 1601 rows exceed. The others have a valid head and fail on a value or
  // chunk. In "one item too many" one value is still due, but the 16-byte chunk holds two. In
  // "item past its chunk" a length of 100 stands in a chunk with 4 bytes left.
  const Row rows[] = {
      {"top bit of the head", be32(0x80000001), err::NET_PARAMS},
      {"2049 parameters", be32(2049), err::NET_PARAMS},
      {"1601 rows of 2048", be32(int64_t{1601} << 16 | 2048), err::NET_PARAMS},
      {"integer of length 3", be32(1) + param(TYPE_INTEGER, 3, "abc"), err::NET_RECV},
      {"integer of negative length", be32(1) + param(TYPE_INTEGER, -1, ""), err::NET_RECV},
      {"numeric", be32(1) + param(TYPE_NUMERIC, 2, "12"), err::NET_RECV},
      {"guid", be32(1) + param(TYPE_GUID, 16, std::string(16, 'g')), err::NET_RECV},
      {"geometry shorter than 32", be32(1) + param(TYPE_GEOMETRY, 8, std::string(8, 'g')), err::NET_RECV},
      {"one item too many", be32(2 << 16 | 1) + one_int + be32(16) + be32(4) + be32(2) + be32(4) + be32(3),
       err::NET_RECV},
      {"item past its chunk", be32(2 << 16 | 1) + param(TYPE_CHAR, 1, "a") + be32(8) + be32(100) + "abcd",
       err::NET_RECV},
      {"negative chunk size", be32(2 << 16 | 1) + one_int + be32(-8), err::NET_RECV},
      {"short streamed item", be32(2 << 16 | 1) + param(LOB_CLIENT_STREAM, 8, "HANDLE01") + be32(6) + be32(2) + "xy",
       err::NET_RECV},
      {"block cut short", be32(1) + param(TYPE_CHAR, 10, "abc"), err::NET_RECV},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Pair p;
    Block b = read_block(p, r.bytes);
    EXPECT_EQ(b.err_no, r.err_no);
    // Failures after the head must also take the connection out of the ring. For head errors just
    // the error number is checked.
    if (r.err_no == err::NET_RECV) {
      EXPECT_FALSE(b.linked);
    }
  }
  // The largest accepted block size of the head check.
  Pair p;
  Block big = read_block(p, be32(int64_t{1600} << 16 | 2048));
  EXPECT_EQ(big.err_no, err::NET_RECV) << "accepted head; the values are missing";
}

}  // namespace

namespace {

TEST(OutParams, OneMessagePerOutputParameter) {
  ThdScope scope;
  Pair p;
  // The array is zeroed, so a parameter that gets no value below, such as the BOOL, is sent as
  // NULL.
  QVParam ps[7] = {};
  auto out = [&](int i, int type) {
    ps[i].type = type;
    ps[i].mode = PARAM_OUT;
  };
  out(0, TYPE_INTEGER);
  var_set(&ps[0].value, int32_t{-2});
  // It sends nothing but still takes up position 1, so the next message carries index 2.
  ps[1].type = TYPE_INTEGER;  // input only: no message
  var_set(&ps[1].value, int32_t{5});
  out(2, TYPE_CHAR);
  // An empty text leaves in the form it arrives in, as length 1 with a zero byte, because length 0
  // stands for NULL.
  var_write(&ps[2].value, "", 0);
  out(3, TYPE_BOOL);
  out(4, TYPE_INTERVAL_Y);
  var_set(&ps[4].value, int32_t{1});
  out(5, TYPE_BIGINT);
  var_set(&ps[5].value, int64_t{0x0102030405060708});
  out(6, TYPE_REFCUR);
  // With a cursor id set, the REFCUR parameter yields two messages with the same index: one that
  // stops after the type, then one with length 0.
  p.conn->return_cursor_id = 1;
  send_qry_out_params(p.conn, ps, 7);
  p.conn->flush(p.conn);
  std::vector<uint8_t> got = p.take();
  std::string expect = "P" + be32(0) + be32(TYPE_INTEGER) + be32(4) + be32(-2) +
                       "P" + be32(2) + be32(TYPE_CHAR) + be32(1) + std::string(1, '\0') +
                       "P" + be32(3) + be32(TYPE_BOOL) + be32(0) +
                       "P" + be32(4) + be32(TYPE_INTERVAL_Y) +  // 9 bytes: no value part
                       "P" + be32(5) + be32(TYPE_BIGINT) + be32(8) + be64(0x0102030405060708) +
                       "P" + be32(6) + be32(TYPE_REFCUR) + "P" + be32(6) + be32(TYPE_REFCUR) + be32(0);
  EXPECT_EQ(std::string(got.begin(), got.end()), expect);
  pthread_mutex_lock(&net_mutex);
  p.conn->close(p.conn);
  pthread_mutex_unlock(&net_mutex);
}

}  // namespace
