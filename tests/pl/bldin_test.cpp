// Built-in routines called on value cells: the table and its look-up, and
// tables of calls and their results or errors for each family.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pl/builtin/bldin.h"
#include "pl/compile/pl_builtin.h"
#include "server/config.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/remote_call.h"
#include "tests/support/test_thd.h"
#include "types/lob.h"
#include "types/qvvar.h"

namespace {

// Argument notations: "x:0102" RAW bytes, "t:abc" text, "i:5" INTEGER,
// "b:3" TINYINT, "null".
QVVar cell_of(const std::string& a) {
  // A zeroed cell is what the tests treat as SQL NULL. It differs from "t:" or "x:", which write a
  // value of length 0, so NULL and empty input can be tested apart.
  QVVar c{};
  if (a == "null") return c;
  // The notation must have its letter and colon: substr(2) throws on anything shorter than two
  // characters, while "t:" leaves an empty string.
  std::string v = a.substr(2);
  switch (a[0]) {
    case 'x': {
      std::string bytes;
      // Each pair of hex digits becomes one byte, so "0FF0" gives 0F F0. The condition i + 1 <
      // size drops an odd last digit instead of reading past the end.
      for (size_t i = 0; i + 1 < v.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(v.substr(i, 2), nullptr, 16)));
      var_write(&c, bytes.data(), static_cast<uint32_t>(bytes.size()));
      break;
    }
    case 't': var_write(&c, v.data(), static_cast<uint32_t>(v.size())); break;
    case 'i': var_set<int32_t>(&c, std::stoi(v)); break;
    // The cast keeps the low 8 bits, so "b:200" would become -56; stoi itself checks only the int
    // range.
    case 'b': var_set<int8_t>(&c, static_cast<int8_t>(std::stoi(v))); break;
    default: ADD_FAILURE() << a;
  }
  return c;
}

std::string hex(const QVVar* v) {
  // NULL must be told apart before the length is looked at, since a present value of length 0
  // gives an empty string.
  if (!var_present(v)) return "NULL";
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // Bytes are shown in storage order, so a 4-byte INTEGER 4 reads "04000000" on a little-endian
  // machine, not "00000004".
  auto* b = static_cast<const uint8_t*>(var_bytes(v));
  for (uint32_t i = 0; i < var_len(v); ++i) {
    out.push_back(d[b[i] >> 4]);
    out.push_back(d[b[i] & 15]);
  }
  return out;
}

// Calls the named routine with `args` (padded with NULLs to 12 cells) and
// gives the result as hex, "NULL", "i:<n>" for an INTEGER result when
// as_int, or "E<number>" for a raised error.
std::string call(const char* name, const std::vector<std::string>& args, bool as_int = false) {
  // The look-up returns an untyped pointer, which has to be cast back to the handler type before
  // the call. An unknown name ends in a text that matches no expected value, so the case fails
  // without calling a null pointer.
  auto h = reinterpret_cast<BldinFn>(get_buildin_func(name));
  if (!h) return "no handler";
  // The loop below doesn't check the count, so a case may pass at most 12 arguments; more would
  // write past the vector.
  std::vector<QVVar> cells(12);
  for (size_t i = 0; i < args.size(); ++i) cells[i] = cell_of(args[i]);
  QVVar r{};
  std::string out;
  try {
    h(cells.data(), &r);
    if (as_int && var_present(&r)) {
      int32_t n;
      // Four bytes are copied whatever the result's length, so as_int suits only routines whose
      // result is a 4-byte INTEGER.
      memcpy(&n, var_bytes(&r), 4);
      out = "i:" + std::to_string(n);
    } else {
      out = hex(&r);
    }
  } catch (const QVEx& e) {
    out = "E" + std::to_string(e.err_no);
  }
  // The cells are released after the try block, so this also runs when the handler raised a QVEx.
  // The text in out is already a copy and doesn't depend on r.
  var_release(&r);
  for (QVVar& c : cells) var_release(&c);
  return out;
}

// One call and its outcome in the notation of call(). A row that expects "i:<n>" must set as_int,
// or the result comes back as hex and doesn't match.
struct Case {
  const char* name;
  std::vector<std::string> args;
  const char* expected;
  bool as_int = false;
};

// Uses EXPECT, so a failing row is reported with its arguments and the remaining rows still run.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string args;
    for (const auto& a : c.args) args += a + " ";
    EXPECT_EQ(call(c.name, c.args, c.as_int), c.expected) << c.name << "(" << args << ")";
  }
}

// GoogleTest builds a new fixture for each test, so scope_ is set up before the test body and torn
// down after it. Tests that need to change thread fields reach them through scope_.thd().
class BldinTest : public ::testing::Test {
 protected:
  qvtest::ThdScope scope_;
};

TEST_F(BldinTest, TableAndLookUp) {
  // An ASSERT, because the lines below index up to 126 and must not run on a shorter table.
  ASSERT_EQ(buildin_func_count, 127);
  // These spot checks fix positions as well as names: an entry inserted or moved in the middle
  // shifts the ones after it and fails here, even though look-up by name would still work.
  EXPECT_STREQ(buildin_funcs[0].name, "BLDIN_KILL_TRANS");
  EXPECT_STREQ(buildin_funcs[3].name, "BLDIN_PUTLINE");
  EXPECT_STREQ(buildin_funcs[17].name, "BLDIN_SET_SET_STR_ATTRIBUTE");
  EXPECT_STREQ(buildin_funcs[21].name, "BLDIN_SET_JOB_STR_ARG_BY_ORD");
  EXPECT_STREQ(buildin_funcs[44].name, "BLDIN_SET_JOB_DT_ARG_BY_NAME");
  EXPECT_STREQ(buildin_funcs[74].name, "BLDIN_RAW2VARCHAE2");
  EXPECT_STREQ(buildin_funcs[108].name, "BLDIN_GET_DDL");
  EXPECT_STREQ(buildin_funcs[125].name, "BLDIN_INVALID_SPACE");
  EXPECT_STREQ(buildin_funcs[126].name, "BLDIN_STORE_CHECKSUM");
  for (int i = 0; i < buildin_func_count; ++i) {
    EXPECT_EQ(strncmp(buildin_funcs[i].name, "BLDIN_", 6), 0) << i;
    // Names have to be unique because a look-up by name can return only one handler; with a
    // duplicate, the check on the next line would fail for one of the two entries.
    for (int j = i + 1; j < buildin_func_count; ++j) EXPECT_STRNE(buildin_funcs[i].name, buildin_funcs[j].name);
    EXPECT_EQ(get_buildin_func(buildin_funcs[i].name), reinterpret_cast<const void*>(buildin_funcs[i].handler));
  }
  // The flag is global, so its value is kept and put back for the tests that follow. The checks in
  // between are EXPECTs, which don't leave the function early.
  bool saved = g_cata_caps;
  g_cata_caps = true;
  EXPECT_EQ(get_buildin_func("bldin_putline"), reinterpret_cast<const void*>(&bldin_putline));
  EXPECT_EQ(get_buildin_func("Bldin_PutLine"), reinterpret_cast<const void*>(&bldin_putline));
  // With the flag off the case of the letters counts, so only the upper-case spelling is found.
  g_cata_caps = false;
  EXPECT_EQ(get_buildin_func("bldin_putline"), nullptr);
  EXPECT_EQ(get_buildin_func("BLDIN_PUTLINE"), reinterpret_cast<const void*>(&bldin_putline));
  g_cata_caps = saved;
  // Near misses: one letter short, one letter too long, the bare prefix, nothing, and the name
  // without its prefix. A look-up that compared only a prefix would be caught here.
  for (const char* n : {"BLDIN_PUTLIN", "BLDIN_PUTLINEX", "BLDIN_", "", "PUTLINE"}) EXPECT_EQ(get_buildin_func(n), nullptr) << n;
  EXPECT_EQ(get_buildin_func(nullptr), nullptr);
}

// The kills' checks in their order: the system database, the built-in
// administrator (no right granted counts), the arguments, the node range
// (its low 16 bits). What they kill is tried against the real server.
TEST_F(BldinTest, KillRoutinesRefuseBeforeTheyLookAtTheTarget) {
  Thd& thd = scope_.thd();
  int32_t saved_nodes = clu_node_num;
  // With one node, 1 is the only node number accepted. The range cases follow from the low 16
  // bits: 65536 is 0x10000 and gives 0, and -1 gives 65535, both outside the range.
  clu_node_num = 1;
  struct Gate {
    // The rows prove the order by breaking several rules at once. Database 2 with user 2 and NULL
    // arguments still gives 188, so the database is checked first; database 1 with user 2 and good
    // arguments gives 168.
    int32_t db, user;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {2, 1, {"i:1", "i:5"}, "E188"},
      {2, 2, {"null", "null"}, "E188"},
      {1, 2, {"i:1", "i:5"}, "E168"},
      {1, 1, {"null", "i:5"}, "E578"},
      {1, 1, {"i:1", "null"}, "E578"},
      {1, 1, {"i:0", "i:5"}, "E578"},
      {1, 1, {"i:2", "i:5"}, "E578"},
      {1, 1, {"i:65536", "i:5"}, "E578"},
      {1, 1, {"i:-1", "i:5"}, "E578"},
  };
  for (const char* name : {"BLDIN_KILL_TRANS", "BLDIN_KILL_SESSION", "BLDIN_KILL_SESSION_TRANS"})
    for (const Gate& g : cases) {
      // Both fields are set again for every call, as the checks read them from the current thread.
      thd.db_id = g.db;
      thd.user_id = g.user;
      EXPECT_EQ(call(name, g.args), g.expected) << name << " db " << g.db << " user " << g.user << " " << g.args[0];
    }
  clu_node_num = saved_nodes;
  thd.db_id = thd.user_id = 0;
}

// The bitwise rows show the shorter operand being extended with 00: 0FF0 with FF gives 0F00 for
// AND, FFF0 for OR and F0F0 for XOR. COMPARE gives the 1-based position of the first difference,
// after filling the shorter operand with 00 or the third argument. When nothing differs it gives
// the longer length, hence 4 for 0102 against 01020000, but 3 with FF as the filler.
TEST_F(BldinTest, RawRoutines) {
  // Two hex digits make one byte, so these stand for 20000, 10000 and 2767 bytes, together exactly
  // 32767.
  std::string big20k(40000, 'A'), big10k(20000, 'B'), big2767(5534, 'C');
  // COPYS with 2 bytes times 16384 would be 32768 bytes, one over the limit. TRANSLATE drops a
  // byte that has no counterpart (03), while TRANSLITERATE replaces it with the pad byte. With a
  // NULL source set, TRANSLITERATE uses the byte's own value as the index: 01 picks BB, and 02 and
  // 03 fall past the end and become EE. XRANGE wraps from FF to 00. Mode 1 reads 00000100 as
  // big-endian 256, mode 2 as little-endian 65536.
  check({
      {"BLDIN_RAW_BIT_AND", {"x:0FF0", "x:FF"}, "0F00"},
      {"BLDIN_RAW_BIT_OR", {"x:0FF0", "x:FF"}, "FFF0"},
      {"BLDIN_RAW_BIT_XOR", {"x:0FF0", "x:FF"}, "F0F0"},
      {"BLDIN_RAW_BIT_AND", {"null", "x:FF"}, "NULL"},
      {"BLDIN_RAW_COMPLEMENT", {"x:00FF"}, "FF00"},
      {"BLDIN_RAW_REVERSE", {"x:010203"}, "030201"},
      {"BLDIN_RAW_REVERSE", {"x:0102030405060708090A"}, "0A090807060504030201"},
      {"BLDIN_RAW_LENGTH", {"x:010203"}, "i:3", true},
      {"BLDIN_RAW_LENGTH", {"null"}, "NULL"},
      {"BLDIN_RAW_COMPARE", {"x:0102", "x:01020000"}, "i:4", true},
      {"BLDIN_RAW_COMPARE", {"x:0102", "x:01020000", "x:FF"}, "i:3", true},
      {"BLDIN_RAW_COMPARE", {"x:0102", "x:0103"}, "i:2", true},
      {"BLDIN_RAW_COMPARE", {"null", "x:01"}, "i:1", true},
      {"BLDIN_RAW_COMPARE", {"null", "null"}, "i:0", true},
      {"BLDIN_RAW_COMPARE", {"x:0102030405", "x:0102030405"}, "i:5", true},
      {"BLDIN_RAW_CONCAT", {"x:01", "null", "x:0203"}, "010203"},
      {"BLDIN_RAW_CONCAT", {}, ""},
      {"BLDIN_RAW_COPYS", {"x:0102", "i:3"}, "010201020102"},
      {"BLDIN_RAW_COPYS", {"x:0102", "i:0"}, ""},
      {"BLDIN_RAW_COPYS", {"x:0102", "i:16384"}, "E963"},
      {"BLDIN_RAW_SUBSTR", {"x:01020304", "i:-2"}, "0304"},
      {"BLDIN_RAW_SUBSTR", {"x:01020304", "i:2", "i:2"}, "0203"},
      {"BLDIN_RAW_SUBSTR", {"x:01020304", "i:2", "i:-1"}, "020304"},
      {"BLDIN_RAW_SUBSTR", {"x:01020304", "i:0"}, "E578"},
      {"BLDIN_RAW_SUBSTR", {"x:01020304", "i:5"}, "E578"},
      {"BLDIN_RAW_SUBSTR", {"x:01020304", "i:1", "i:0"}, "E578"},
      {"BLDIN_RAW_SUBSTR", {"null", "i:1"}, "NULL"},
      {"BLDIN_RAW_OVERLAY", {"x:010203040506", "x:AABB", "i:2", "i:3"}, "01AABB040506"},
      {"BLDIN_RAW_OVERLAY", {"x:0102", "x:AABB", "i:9"}, "0102AABB"},
      {"BLDIN_RAW_OVERLAY", {"x:01", "x:AABB", "i:1", "i:4"}, "AABB0000"},
      {"BLDIN_RAW_OVERLAY", {"x:01", "x:AABB", "i:1", "i:4", "x:EE"}, "AABBEEEE"},
      {"BLDIN_RAW_OVERLAY", {"x:01", "null"}, "E578"},
      {"BLDIN_RAW_OVERLAY", {"x:01", "x:AA", "i:0"}, "E578"},
      {"BLDIN_RAW_OVERLAY", {"x:01", "x:AA", "i:1", "i:32768"}, "E963"},
      {"BLDIN_RAW_TRANSLATE", {"x:010203", "x:0203", "x:FF"}, "01FF"},
      {"BLDIN_RAW_TRANSLATE", {"x:010203", "null", "x:FF"}, "E578"},
      {"BLDIN_RAW_TRANSLATE", {"null", "x:02", "x:FF"}, "NULL"},
      {"BLDIN_RAW_TRANSLITERATE", {"x:010203", "x:FF", "x:0203", "x:EE"}, "01FFEE"},
      {"BLDIN_RAW_TRANSLITERATE", {"x:010203", "x:AABB", "null", "x:EE"}, "BBEEEE"},
      {"BLDIN_RAW_TRANSLITERATE", {"null", "x:AA"}, "E578"},
      {"BLDIN_RAW_XRANGE", {"x:FE", "x:01"}, "FEFF0001"},
      {"BLDIN_RAW_XRANGE", {"x:41", "x:43"}, "414243"},
      {"BLDIN_RAW2INTEGER", {"x:00000100", "i:1"}, "i:256", true},
      {"BLDIN_RAW2INTEGER", {"x:00000100", "i:2"}, "i:65536", true},
      {"BLDIN_RAW2INTEGER", {"x:00000100", "i:4"}, "E578"},
      {"BLDIN_INTEGER2RAW", {"i:256", "i:1"}, "00000100"},
      {"BLDIN_DOUBLE2RAW", {"x:000000000000F03F", "i:1"}, "3FF0000000000000"},
      {"BLDIN_RAW2NUMERIC", {"x:0A0B"}, "0A0B"},
      {"BLDIN_RAW2VARCHAE2", {"t:abc"}, "616263"},
      {"BLDIN_VARCHAR22RAW", {"null"}, "NULL"},
      {"BLDIN_RAW_CONVERT", {"t:abc", "t:NO_SUCH_SET", "t:utf8"}, "E154"},
      {"BLDIN_RAW_CONVERT", {"x:E4B8AD", "t:utf8", "t:gbk"}, "D6D0"},
  });
  // CONCAT: 32,767 bytes in all succeed, one more is refused.
  std::string ok = "x:" + big2767;
  // The result is hex text, two characters per byte. An error text such as "E963" would be only
  // four long, so the size alone tells success from refusal.
  EXPECT_EQ(call("BLDIN_RAW_CONCAT", {"x:" + big20k, "x:" + big10k, ok}).size(), 2u * 32767);
  EXPECT_EQ(call("BLDIN_RAW_CONCAT", {"x:" + big20k, "x:" + big10k, ok, "x:01"}), "E963");
  // NULL in all twelve cells still gives an empty RAW and not NULL, the same as passing no
  // arguments.
  std::vector<std::string> twelve(12, "null");
  EXPECT_EQ(call("BLDIN_RAW_CONCAT", twelve), "");
}

// The second argument is a sum of cipher, chaining and padding, easiest read in hex: 4358 is
// 0x1106, that is 6 + 0x100 + 0x1000. The refusals each break one part: 4357 has cipher 5, 262 has
// no padding part, 5382 has chaining 0x500 and 20742 has padding 0x5000. With padding 0x1000 a
// full 16-byte input grows to two blocks; with 0x2000 it stays at one.
TEST_F(BldinTest, AesRoutines) {
  // 16 bytes long, which is why the row with 4359 (cipher 7) is refused while the same key works
  // with cipher 6.
  const std::string key = "t:0123456789ABCDEF";
  const std::string iv = "x:000102030405060708090A0B0C0D0E0F";
  const std::string k32 = "t:0123456789abcdef0123456789abcdef";
  // Vectors computed with the openssl command line.
  check({
      {"BLDIN_ENCRYPT1", {"t:ABCDEFGHIJKLMNOP", "i:4358", key},
       "707641A423A7904CF44884719B8D25DF85A87251B20C4164C1188DB510B5412C"},
      {"BLDIN_ENCRYPT1", {"t:ABCDEFGHIJKLMNOP", "i:4358", key, "x:00000000000000000000000000000000"},
       "707641A423A7904CF44884719B8D25DF85A87251B20C4164C1188DB510B5412C"},
      {"BLDIN_ENCRYPT1", {"t:ABCDEFGHIJKLMNOP", "i:8966", key}, "707641A423A7904CF44884719B8D25DF"},
      {"BLDIN_ENCRYPT1", {"t:ABCDEFGHIJKLMNOPQRST", "i:8966", key},
       "707641A423A7904CF44884719B8D25DF86115D5721ECC5A96C7AD92AFDD7DDB7"},
      {"BLDIN_ENCRYPT1", {"t:hello world", "i:4612", "t:abcde", iv}, "96DFF2A984F9A74A93DD0088C0446AF0"},
      {"BLDIN_ENCRYPT1", {"t:xyz", "i:17416", k32, iv}, "2B24A60A6930C99BFEC378B27A76442C"},
      {"BLDIN_ENCRYPT1", {"null", "i:4358", key}, "NULL"},
      {"BLDIN_ENCRYPT1", {"t:", "i:4358", key}, ""},
      // Refusals, all 578 and before any result.
      {"BLDIN_ENCRYPT1", {"t:abc", "null", key}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:4358", "null"}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:4358", "t:"}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:4356", "t:01234567890123456789"}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:4359", key}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:262", key}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:5382", key}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:20742", key}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:61702", key}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:4358", key, "x:0102"}, "E578"},
      {"BLDIN_ENCRYPT1", {"t:abc", "i:4357", key}, "E578"},
      {"BLDIN_DECRYPT1", {"x:707641A423A7904CF44884719B8D25DF85A87251B20C4164C1188DB510B5412C", "i:4358", key},
       "4142434445464748494A4B4C4D4E4F50"},
      {"BLDIN_DECRYPT1", {"x:707641A423A7904CF44884719B8D25DF86115D5721ECC5A96C7AD92AFDD7DDB7", "i:8966", key},
       "4142434445464748494A4B4C4D4E4F5051525354"},
      {"BLDIN_DECRYPT1", {"x:96DFF2A984F9A74A93DD0088C0446AF0", "i:4612", "t:abcde", iv}, "68656C6C6F20776F726C64"},
      {"BLDIN_DECRYPT1", {"x:2B24A60A6930C99BFEC378B27A76442C", "i:17416", k32, iv}, "78797A"},
      {"BLDIN_DECRYPT1", {"x:0102", "i:4358", key}, "E71"},
  });
  // Every mode, key size and padding gives its input back.
  for (int cipher : {4, 6, 7, 8})
    for (int chain : {0x100, 0x200, 0x300, 0x400})
      for (int pad : {0x1000, 0x2000, 0x3000, 0x4000})
        for (const char* data : {"t:a", "t:0123456789abcdef", "t:0123456789abcdefXYZ"}) {
          // Each part has its own hex digit, so adding them can't carry from one into another. The
          // three texts are 1, 16 and 19 bytes long: less than a block, exactly one block, and
          // more than one.
          std::string code = "i:" + std::to_string(cipher + chain + pad);
          std::string enc = call("BLDIN_ENCRYPT1", {data, code, k32, iv});
          // A 16-byte block is 32 hex digits. The check also stops on "E578" or "NULL", whose
          // length of 4 is no multiple of 32, before such text is passed on as hex digits.
          ASSERT_EQ(enc.size() % 32, 0u) << code << " " << enc;
          std::string dec = call("BLDIN_DECRYPT1", {"x:" + enc, code, k32, iv});
          std::string want;
          for (char ch : std::string(data + 2)) {
            char b[3];
            // Without the unsigned cast a byte of 0x80 or more could be sign-extended and print as
            // FFFFFF80. The buffer holds two digits and the terminator.
            snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(ch));
            want += b;
          }
          EXPECT_EQ(dec, want) << code << " " << data;
        }
}

TEST_F(BldinTest, LobRead) {
  // The handle below points straight at this array, so it has to stay alive for all the reads in
  // the test.
  char bytes[4] = {1, 2, 3, 4};
  auto* h = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
  h->kind = LOB_BY_PTR;
  h->len = 4;
  h->u.ptr = bytes;
  // Builds the four cells by hand because cell_of() has no notation for an object or a reference.
  // It returns the routine's flag byte and then the buffer, so "1 0102" means data was read and
  // the buffer holds 01 02.
  auto read = [&](QVVar amount, QVVar offset, QVVar* buf) {
    QVVar args[4]{};
    args[0].len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
    args[0].data.ptr = h;
    args[1] = amount;
    args[2] = offset;
    // The buffer argument is a reference: the cell holds the address of the caller's cell, and the
    // routine writes there. That is why buf can be inspected after the call.
    args[3].len = VAR_PRESENT | VAR_OUTLINE | VAR_REF;
    args[3].data.ptr = buf;
    QVVar r{};
    bldin_blob_read(args, &r);
    return std::to_string(r.data.bytes[0]) + " " + hex(buf);
  };
  auto i4 = [](int32_t v) {
    QVVar c{};
    var_set<int32_t>(&c, v);
    return c;
  };
  // The same cell serves all the reads, so each one has to replace what the last one left. The
  // case with the NULL amount depends on this order: it expects the 0304 of the read before it.
  QVVar buf{};
  // An amount beyond the end is cut to what is left: 10 bytes asked for, 4 returned.
  EXPECT_EQ(read(i4(10), i4(1), &buf), "1 01020304");
  // Offsets count from 1, and 0 or a negative offset reads from the start.
  EXPECT_EQ(read(i4(2), i4(0), &buf), "1 0102");
  EXPECT_EQ(read(i4(2), i4(-5), &buf), "1 0102");
  EXPECT_EQ(read(i4(10), i4(3), &buf), "1 0304");
  EXPECT_EQ(read(QVVar{}, i4(1), &buf), "0 0304") << "a NULL amount leaves the buffer";
  // Offset 5 is just past the 4 bytes. The flag is 0 as with a NULL amount, but here the buffer is
  // set to NULL instead of being left alone.
  EXPECT_EQ(read(i4(10), i4(5), &buf), "0 NULL");
  var_release(&buf);

  QVVar len{};
  QVVar arg{};
  arg.len = VAR_PRESENT | VAR_OUTLINE | VAR_OBJECT | 16;
  arg.data.ptr = h;
  bldin_blob_getlength(&arg, &len);
  EXPECT_EQ(hex(&len), "04000000");
  QVVar none{};
  // len still holds 4 from the call above, so this shows that a NULL argument overwrites an
  // earlier result.
  bldin_blob_getlength(&none, &len);
  EXPECT_EQ(hex(&len), "NULL");
}

}  // namespace
