// Byte-exact reply layouts: each case writes one message through a memory
// connection, compares the bytes and reads them back with the same layout
// table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "net/wire_msg.h"
#include "server/config.h"
#include "server/error.h"
#include "server/thd.h"
#include "tests/support/cells.h"
#include "tests/support/runtime.h"
#include "tests/support/test_thd.h"
#include "text/charset.h"
#include "types/type_ids.h"

namespace {

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// One message: write sends it, bytes is the expected wire image, and check looks at the fields
// after wire_read has parsed that image.
struct Case {
  const char* what;
  std::function<void(DBC*)> write;
  const char* bytes;  // hexadecimal
  // A row message does not carry its number of values, so the reader has to be told; the other
  // layouts pass 0.
  int columns;        // for "R"
  std::function<void(const WireMsg&)> check;
};

class WireMsgTest : public ::testing::Test {
 protected:
  void SetUp() override { qvtest::start_runtime(); }
  qvtest::ThdScope scope_;
};

}  // namespace

TEST_F(WireMsgTest, EveryLayoutIsByteExactAndReadsBack) {
  // The third field packs the precision into the upper 16 bits and the scale into the lower: 10 <<
  // 16 | 2 goes out as 00 0A 00 02. The replacement 38, 6 goes out as 00 26 00 06. The -1 of the
  // INTEGER column is sent as it is.
  static const WireColumn cols[] = {
      {"A", TYPE_INTEGER, -1, 0},
      {"N", TYPE_NUMERIC, 40 << 16 | 2, 1},   // precision above 38: 38, 6
      {"M", TYPE_NUMERIC, 10 << 16 | 2, 0},   // kept
      {"X", TYPE_NUMERIC, -1, 0},             // negative: 38, 6
  };
  static const WireColumn params[] = {{"P1", TYPE_INTEGER, 0, 0}, {"", TYPE_CHAR, 0, 0}};
  // 16 bytes make five groups of three and one byte over, hence 24 Base64 characters ending in
  // "==".
  const uint8_t addr[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint8_t handle[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Integers are four bytes, high byte first: 258 is 00 00 01 02. Text follows its length. Column
  // names go without a terminator, so "A" has length 1, but parameter names count a zero byte:
  // "P1" has length 3 and an unnamed one length 1. The LOB handle is sent raw, with no length.
  const Case cases[] = {
      {"K", [](DBC* c) { send_ok(c); }, "4B", 0, [](const WireMsg& m) { EXPECT_EQ(m.tag, 'K'); }},
      {"U", [](DBC* c) { send_count(c, 'U', 258); }, "55 00 00 01 02", 0,
       [](const WireMsg& m) { EXPECT_EQ(m.ints.at(0), 258); }},
      {"D negative count", [](DBC* c) { send_count(c, 'D', -2); }, "44 FF FF FF FE", 0,
       [](const WireMsg& m) { EXPECT_EQ(m.ints.at(0), -2); }},
      {"F", [](DBC* c) { send_fail(c, "Illegal user."); },
       "46 00 00 00 0D 49 6C 6C 65 67 61 6C 20 75 73 65 72 2E", 0,
       [](const WireMsg& m) { EXPECT_EQ(m.text, "Illegal user."); }},
      {"A with the NUMERIC rule", [&](DBC* c) { send_desc(c, cols, 4); },
       "41 00 00 00 04 "
       "00 00 00 01 41 00 00 00 05 FF FF FF FF 00 00 00 00 "
       "00 00 00 01 4E 00 00 00 07 00 26 00 06 00 00 00 01 "
       "00 00 00 01 4D 00 00 00 07 00 0A 00 02 00 00 00 00 "
       "00 00 00 01 58 00 00 00 07 00 26 00 06 00 00 00 00",
       0,
       [](const WireMsg& m) {
         ASSERT_EQ(m.items.size(), 4u);
         EXPECT_EQ(m.items[1].text, "N");
         EXPECT_EQ(m.items[1].ints[1], 38 << 16 | 6);
         EXPECT_EQ(m.items[2].ints[1], 10 << 16 | 2);
       }},
      {"R: NULL, empty string, one to eight bytes",
       [](DBC* c) {
         int8_t i1 = -1;
         // The multi-byte values are already in wire order; send_value puts a length in front and
         // leaves the bytes alone.
         uint8_t i2[2] = {0x12, 0x34};
         uint8_t i4[4] = {0, 0, 0, 7};
         uint8_t i8[8] = {0, 0, 0, 0, 0, 0, 1, 0};
         // The tag goes out once, before the values, which then follow in column order.
         send_row_tag(c);
         // NULL is sent as length 0 and an empty string as length 1 with a zero byte, so that the
         // client can tell them apart.
         send_value(c, nullptr, 0, true);
         send_value(c, "", 0, false);
         send_value(c, &i1, 1, false);
         send_value(c, i2, 2, false);
         send_value(c, i4, 4, false);
         send_value(c, i8, 8, false);
       },
       "52 00 00 00 00 00 00 00 01 00 00 00 00 01 FF 00 00 00 02 12 34 00 00 00 04 00 00 00 07 "
       "00 00 00 08 00 00 00 00 00 00 01 00",
       6,
       [](const WireMsg& m) {
         ASSERT_EQ(m.values.size(), 6u);
         EXPECT_FALSE(m.values[0].has_value());
         // The reader does not undo this: the empty string comes back as one zero byte.
         EXPECT_EQ(*m.values[1], std::string(1, '\0'));
         EXPECT_EQ(m.values[5]->size(), 8u);
       }},
      {"I: Base64 of the row address", [&](DBC* c) { send_row_id(c, addr); },
       "49 00 00 00 18 41 41 45 43 41 77 51 46 42 67 63 49 43 51 6F 4C 44 41 30 4F 44 77 3D 3D", 0,
       [](const WireMsg& m) { EXPECT_EQ(m.text, "AAECAwQFBgcICQoLDA0ODw=="); }},
      {"$ with an unnamed parameter", [&](DBC* c) { send_params_desc(c, params, 2); },
       "24 00 00 00 02 00 00 00 03 50 31 00 00 00 00 00 00 00 00 05 00 00 00 00 "
       "00 00 00 01 00 00 00 00 00 00 00 00 1E 00 00 00 00",
       0,
       [](const WireMsg& m) {
         ASSERT_EQ(m.items.size(), 2u);
         EXPECT_EQ(m.items[0].text, "P1");
         // In a parameter the type is the second integer after the name.
         EXPECT_EQ(m.items[1].ints[1], TYPE_CHAR);
       }},
      {"M of a NULL line", [](DBC* c) { send_line(c, nullptr, 0, nullptr); }, "4D 00 00 00 04 4E 55 4C 4C", 0,
       [](const WireMsg& m) { EXPECT_EQ(m.text, "NULL"); }},
      {"M", [](DBC* c) { send_line(c, "hi", 2, qv_charset_utf8_general_ci); }, "4D 00 00 00 02 68 69", 0,
       [](const WireMsg& m) { EXPECT_EQ(m.text, "hi"); }},
      {"S", [&](DBC* c) { send_lob_request(c, handle); }, "53 01 02 03 04 05 06 07 08", 0,
       [](const WireMsg& m) { EXPECT_EQ(m.handle[7], 8); }},
      {"<", [](DBC* c) { send_stream_request(c); }, "3C", 0, [](const WireMsg& m) { EXPECT_EQ(m.tag, '<'); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    cells::Wire w;
    // A flush that does nothing but report success keeps the written bytes in w.bytes, where the
    // test can compare them.
    w.dbc.flush = [](DBC*) { return 0; };
    k.write(w.conn());
    EXPECT_EQ(hex(w.bytes), k.bytes);
    WireMsg m;
    // wire_read returns the number of bytes it used, so equality also proves that nothing is left
    // over.
    EXPECT_EQ(wire_read(w.bytes.data(), w.bytes.size(), k.columns, &m), static_cast<long>(w.bytes.size()));
    k.check(m);
    // Every shorter prefix is incomplete, never misread.
    for (size_t n = 0; n < w.bytes.size(); ++n) ASSERT_EQ(wire_read(w.bytes.data(), n, k.columns, &m), 0) << n;
  }
}

TEST_F(WireMsgTest, NamesAreSentInTheSessionCharacterSet) {
  cells::Wire w;
  w.dbc.client_cset = load_charset("GBK");
  ASSERT_NE(w.dbc.client_cset, nullptr);
  WireColumn col{"\xE5\x88\x97", TYPE_INTEGER, -1, 0};  // one CJK character: 3 bytes in UTF-8, 2 in GBK
  send_desc(w.conn(), &col, 1);
  WireMsg m;
  ASSERT_GT(wire_read(w.bytes.data(), w.bytes.size(), 0, &m), 0);
  // The reader hands back the bytes as sent, without converting them to UTF-8.
  EXPECT_EQ(m.items.at(0).text, "\xC1\xD0");
}

TEST_F(WireMsgTest, ErrorTextCarriesPositionAndQueuedParseErrors) {
  Thd& thd = scope_.thd();
  struct Row {
    const char* what;
    int level;
    // Line in the upper 16 bits and column in the lower, both counted from zero: 4 is shown as L1
    // C5, and 2 << 16 as L3 C1. Zero means that no position is shown.
    int pos;
    bool queued;
    bool send_warning;
    // The first character is the expected tag, the rest the start of the text, up to the message
    // from the table.
    const char* expect;  // tag and text, "" for nothing sent
  };
  const Row rows[] = {
      {"no position", ERR_ERROR, 0, false, true, "E[E19067] "},
      {"line 0 column 4", ERR_ERROR, 4, false, true, "E[E19067 L1 C5] "},
      {"queued parse error", ERR_ERROR, 0, true, true, "E[E19067] "},
      {"notice with send_warning on", ERR_NOTICE, 0, false, true, "W[E19067] "},
      {"notice with send_warning off", ERR_NOTICE, 0, false, false, ""},
  };
  bool saved = g_send_warning;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Drops what an earlier row queued, which would otherwise be added to this row's text.
    thd.parse_errors = nullptr;
    g_send_warning = r.send_warning;
    try {
      if (r.level == ERR_NOTICE) qv_notice(245);
      else qv_raise(r.level, 245);
    } catch (const QVEx&) {
    }
    // Set after the raise, so the position in the text is the one in force when the error is sent.
    thd.parse_pos[2] = r.pos;
    std::string tail;
    if (r.queued) {
      // A queued error takes its position at the moment it is added. Resetting it to 0 afterwards
      // keeps L3 C1 out of the main error.
      thd.parse_pos[2] = 2 << 16 | 0;
      add_parse_error(90);
      thd.parse_pos[2] = 0;
      tail = "\r\n\t[E19132 L3 C1] " + std::string(err_info_tab[90].msg);
    }
    cells::Wire w;
    w.dbc.flush = [](DBC*) { return 0; };
    send_err_info(w.conn());
    // A notice with warnings switched off must send no bytes at all, so there is no message to
    // read.
    if (!*r.expect) {
      EXPECT_TRUE(w.bytes.empty());
      continue;
    }
    WireMsg m;
    ASSERT_EQ(wire_read(w.bytes.data(), w.bytes.size(), 0, &m), static_cast<long>(w.bytes.size()));
    std::string text = std::string(r.expect + 1) + err_info_tab[245].msg + tail;
    EXPECT_EQ(m.tag, r.expect[0]);
    EXPECT_EQ(m.text, text);
    // The count includes the terminating zero byte.
    EXPECT_EQ(w.bytes[4], static_cast<uint8_t>(text.size() + 1));
    EXPECT_EQ(w.bytes.back(), 0);
  }
  // The flag is global and the queue belongs to the thread, so both are put back for whatever runs
  // next.
  g_send_warning = saved;
  thd.parse_errors = nullptr;
}
