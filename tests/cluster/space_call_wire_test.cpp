// Byte forms of the directory, tablespace, connect-policy, index-opening
// and partition-extension calls, written and read back: fields at their offsets, three files in
// order with their paths intact and an unlimited maximum as -1, and the
// refusal (1138) of bodies that do not hold exactly their fields.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_index_open.h"
#include "cluster/clu_space_calls.h"
#include "server/error.h"
#include "tests/cluster/body_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

using wire_bytes::at;
using wire_bytes::refusal;

TEST(SpaceCallWire, FileAndDirectoryHoldTheirFieldsAtTheirOffsets) {
  // The path has 9 characters, so with its zero the length is 10 and the body 12 bytes.
  Bytes d = cre_dir_body("/BACKUP/x");
  ASSERT_EQ(d.size(), 2u + 10u);
  EXPECT_EQ(at<uint16_t>(d, 0), 10u) << "length counts the closing zero";
  EXPECT_EQ(d.back(), 0);
  BodyReader in(d.data(), d.size());
  EXPECT_STREQ(get_cre_dir(in), "/BACKUP/x");

  char path[] = "/DATA/a.dbf";
  // The initialiser gives the maximum before the initial size, but the wire has the initial size
  // first. The three sizes differ so that a mix-up between the two orders shows.
  TFile f{path, -1, 32 << 20, 8 << 20};
  Bytes b = space_file_body("TS", f);
  // Name length and "TS" with its zero take bytes 0 to 4, path length and path 5 to 18, and the
  // three 64-bit sizes start at 19, 27 and 35, which gives 43 bytes.
  ASSERT_EQ(b.size(), 2u + 3u + 2u + 12u + 24u);
  EXPECT_EQ(at<uint16_t>(b, 5), 12u);
  EXPECT_EQ(at<int64_t>(b, 19), 32 << 20) << "size first";
  EXPECT_EQ(at<int64_t>(b, 27), -1) << "then the maximum";
  EXPECT_EQ(at<int64_t>(b, 35), 8 << 20);
  BodyReader r(b.data(), b.size());
  TFile got{};
  EXPECT_STREQ(get_space_file_call(r, &got), "TS");
  EXPECT_STREQ(got.path, path);
  EXPECT_EQ(got.init_size, 32 << 20);
  EXPECT_EQ(got.max_size, -1);
  EXPECT_EQ(got.step, 8 << 20);
}

TEST(SpaceCallWire, ATablespaceKeepsItsFilesInOrder) {
  char p1[] = "/DATA/one.dbf", p2[] = "/DATA/two.dbf", p3[] = "/DATA/three.dbf";
  // No two files share a value in the same field, so a file read out of order or a size taken from
  // its neighbour fails below.
  TFile files[] = {{p1, -1, 1, 0}, {p2, 100, 2, 3}, {p3, 200, 4, 5}};
  Bytes b = cre_space_body("TS3", files, 3, 2);
  BodyReader r(b.data(), b.size());
  CreSpaceCall c = get_cre_space(r);
  EXPECT_STREQ(c.name, "TS3");
  EXPECT_EQ(c.kind, 2);
  ASSERT_EQ(c.files.size(), 3u);
  const char* want[] = {p1, p2, p3};
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(c.files[i].path, want[i]) << i;
    EXPECT_EQ(c.files[i].max_size, files[i].max_size) << i;
    EXPECT_EQ(c.files[i].init_size, files[i].init_size) << i;
    EXPECT_EQ(c.files[i].step, files[i].step) << i;
  }
}

TEST(SpaceCallWire, APolicyChangeCarriesItsNamesOrNone) {
  Bytes b = conn_policy_body(ConnPolicyCall{0x0A000001u, 0x0A0000FFu, "U1", nullptr, 1, 2, true});
  // Name lengths are four bytes wide here, unlike the two-byte ones of the path bodies. The user's
  // length is at 8 and "U1" with its zero at 12 to 14, so the database's length falls at 15; being
  // 0, no name bytes follow it.
  ASSERT_EQ(b.size(), 4u + 4u + 4u + 3u + 4u + 4u + 4u + 1u);
  EXPECT_EQ(at<uint32_t>(b, 0), 0x0A000001u);
  EXPECT_EQ(at<int32_t>(b, 8), 3);
  EXPECT_EQ(at<int32_t>(b, 15), 0) << "no database";
  BodyReader r(b.data(), b.size());
  ConnPolicyCall c = get_conn_policy(r);
  EXPECT_EQ(c.last, 0x0A0000FFu);
  EXPECT_STREQ(c.user, "U1");
  // A zero length comes back as a null pointer, not as an empty string.
  EXPECT_EQ(c.database, nullptr);
  EXPECT_EQ(c.action, 1);
  EXPECT_EQ(c.list, 2);
  EXPECT_TRUE(c.every);
}

TEST(SpaceCallWire, BodiesThatDoNotHoldExactlyTheirFieldsAreRefused) {
  char p[] = "/DATA/a.dbf";
  TFile f{p, -1, 1, 0};
  Bytes dir = cre_dir_body("/BACKUP/x"), file = space_file_body("TS", f), space = cre_space_body("TS", &f, 1, 2),
        pol = conn_policy_body(ConnPolicyCall{1, 2, "U", "D", 1, 1, false});
  // These helpers take the body by value and return the changed copy, so the valid bodies stay
  // intact for the other cases.
  auto cut = [](Bytes b, size_t n) { return Bytes(b.begin(), b.end() - static_cast<long>(n)); };
  auto plus = [](Bytes b) { b.push_back(0); return b; };
  auto set16 = [](Bytes b, size_t off, uint16_t v) { memcpy(b.data() + off, &v, 2); return b; };
  auto set32 = [](Bytes b, size_t off, int32_t v) { memcpy(b.data() + off, &v, 4); return b; };
  auto no_zero = [](Bytes b, size_t off) { b[off] = 'x'; return b; };
  auto rd_dir = [](BodyReader& r) { get_cre_dir(r); };
  auto rd_file = [](BodyReader& r) { TFile t{}; get_space_file_call(r, &t); };
  auto rd_space = [](BodyReader& r) { get_cre_space(r); };
  auto rd_pol = [](BodyReader& r) { get_conn_policy(r); };
  struct Case {
    const char* what;
    Bytes body;
    std::function<void(BodyReader&)> read;
  } cases[] = {
      {"dir short", cut(dir, 1), rd_dir},
      {"dir trailing byte", plus(dir), rd_dir},
      {"dir without a path", set16(Bytes(2, 0), 0, 0), rd_dir},
      {"dir path without its zero", no_zero(dir, dir.size() - 1), rd_dir},
      {"dir zero inside the path", [&] { Bytes b = dir; b[4] = 0; return b; }(), rd_dir},
      {"file short", cut(file, 1), rd_file},
      {"file trailing byte", plus(file), rd_file},
      {"file name too long", set16(file, 0, 200), rd_file},
      {"space count past the body", set32(space, 5, 1000000), rd_space},
      {"space negative count", set32(space, 5, -1), rd_space},
      {"space without its kind", cut(space, 4), rd_space},
      {"policy user past the body", set32(pol, 8, 1 << 30), rd_pol},
      {"policy negative length", set32(pol, 8, -2), rd_pol},
      {"policy trailing byte", plus(pol), rd_pol},
      {"policy short", cut(pol, 1), rd_pol},
  };
  for (const Case& k : cases) EXPECT_EQ(refusal(k.body, k.read), ERR_RFC_ARG) << k.what;
}

TEST(SpaceCallWire, IndexOpeningAndValidFlagBodies) {
  IdxOpenBody b{7, 2, 1200, 1300};
  // A flag of -1 means "no flag" and leaves the byte out, giving 16 bytes; 0 or 1 is appended as
  // byte 16, giving 17.
  Bytes open = idx_open_body(b, -1), set = idx_open_body(b, 0);
  ASSERT_EQ(open.size(), 16u);
  ASSERT_EQ(set.size(), 17u);
  EXPECT_EQ(at<int32_t>(open, 0), 7) << "character set first";
  EXPECT_EQ(at<int32_t>(open, 4), 2);
  EXPECT_EQ(at<int32_t>(open, 8), 1200);
  EXPECT_EQ(at<int32_t>(open, 12), 1300);
  EXPECT_EQ(set[16], 0);
  // Starts at a value that neither form can yield, so the 0 below must have been written by the
  // reader.
  int valid = 5;
  IdxOpenBody got = get_idx_open(set.data(), static_cast<int>(set.size()), true, &valid);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(got.index, 1300);
  EXPECT_EQ(idx_open_body(b, 1)[16], 1);
  get_idx_open(open.data(), static_cast<int>(open.size()), false, &valid);
  // Reading the form without a flag resets valid to -1 instead of leaving the earlier 0.
  EXPECT_EQ(valid, -1);
  // Either body read as the other, or cut, is refused.
  struct Case {
    const Bytes* body;
    int len;
    bool with_valid;
  } cases[] = {{&open, 16, true}, {&set, 17, false}, {&open, 15, false}, {&set, 16, true}, {&open, 0, false}};
  for (const Case& k : cases)
    EXPECT_EQ(refusal(*k.body, [&](BodyReader&) { get_idx_open(k.body->data(), k.len, k.with_valid, &valid); }),
              ERR_RFC_ARG)
        << k.len << " " << k.with_valid;
}

}  // namespace

namespace {

// The extension notice: its fields in order, names as data blocks or none,
// lists of 300 values whole; cut, padded or overlong bodies refused.
TEST(SpaceCallWire, PartitionExtensionCarriesItsNamesAndWholeLists) {
  ExtendPartiCall c;
  c.db = 2, c.table = 1200, c.position = 5, c.count = 7;
  c.name = "P5";
  // 300 entries are more than a one-byte count could hold. The first list checks negative values,
  // the second unsigned ones with the top bit set.
  for (int i = 0; i < 300; i++) c.values.push_back(-i), c.gstores.push_back(0xC0000000u + static_cast<uint32_t>(i));
  Bytes b = extend_parti_body(c);
  // The first list's count is at 23 and its values run from 27 to 1226; the second count is at
  // 1227 and its values start at 1231.
  ASSERT_EQ(b.size(), 16u + 2 + 3 + 2 + 4 + 1200 + 4 + 1200);
  EXPECT_EQ(at<int32_t>(b, 0), 2);
  EXPECT_EQ(at<int32_t>(b, 4), 1200);
  EXPECT_EQ(at<int32_t>(b, 8), 5);
  EXPECT_EQ(at<int32_t>(b, 12), 7);
  EXPECT_EQ(at<uint16_t>(b, 16), 3) << "the name with its zero";
  EXPECT_EQ(at<uint16_t>(b, 21), 0) << "no second name";
  EXPECT_EQ(at<int32_t>(b, 23), 300);
  EXPECT_EQ(at<int32_t>(b, 27 + 4 * 299), -299);
  EXPECT_EQ(at<int32_t>(b, 27 + 1200), 300);
  EXPECT_EQ(at<uint32_t>(b, 31 + 1200), 0xC0000000u);
  ExtendPartiCall got = get_extend_parti(b.data(), static_cast<int>(b.size()));
  EXPECT_EQ(got.db, 2);
  EXPECT_EQ(got.table, 1200);
  EXPECT_EQ(got.position, 5);
  EXPECT_EQ(got.count, 7);
  ASSERT_NE(got.name, nullptr);
  EXPECT_STREQ(got.name, "P5");
  EXPECT_EQ(got.name2, nullptr);
  EXPECT_EQ(got.values, c.values);
  EXPECT_EQ(got.gstores, c.gstores);
  // Without names or lists, the two zero name lengths and the two zero counts are still written,
  // so the shortest valid body has 28 bytes.
  ExtendPartiCall bare;
  Bytes empty = extend_parti_body(bare);
  EXPECT_EQ(empty.size(), 16u + 2 + 2 + 4 + 4);
  got = get_extend_parti(empty.data(), static_cast<int>(empty.size()));
  EXPECT_EQ(got.name, nullptr);
  EXPECT_EQ(got.name2, nullptr);
  EXPECT_TRUE(got.values.empty() && got.gstores.empty());

  auto set32 = [](Bytes v, size_t off, int32_t x) { memcpy(v.data() + off, &x, 4); return v; };
  struct Case {
    const char* what;
    Bytes body;
  } cases[] = {
      {"cut", Bytes(b.begin(), b.end() - 1)},
      {"trailing byte", [&] { Bytes v = b; v.push_back(0); return v; }()},
      {"value count past the body", set32(b, 23, 1 << 28)},
      {"negative value count", set32(b, 23, -1)},
      {"store count past the body", set32(b, 27 + 1200, 301)},
      {"name without its zero", [&] { Bytes v = b; v[20] = 'x'; return v; }()},
      {"no fields", Bytes{}},
  };
  for (const Case& k : cases)
    EXPECT_EQ(refusal(k.body, [&](BodyReader&) { get_extend_parti(k.body.data(), static_cast<int>(k.body.size())); }),
              ERR_RFC_ARG)
        << k.what;
}

}  // namespace
