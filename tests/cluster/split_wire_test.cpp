// Byte forms of the tablet split calls, written and read back: the split
// request to the group master (86) and the copy request to the old tablet's
// node (89) field by field at their offsets, the copy's answer with and
// without a descriptor, and the refusal of bodies that do not hold exactly
// their fields in range. The tablet build stream: its heads per family,
// entry frames read back, and the refusal of heads and entries out of range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_body.h"
#include "cluster/clu_build_pipes.h"
#include "cluster/clu_msg.h"
#include "cluster/clu_split_calls.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/gstore.h"
#include "tests/cluster/body_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

using wire_bytes::body_of;

// Copies the value out with memcpy because a field may start at an offset not aligned for its
// type. Nothing checks the range: assert the size of b first, so that off + sizeof(T) stays inside
// it. Integers come back in the host's byte order, so the expected numbers assume a little-endian
// machine.
template <typename T>
T at(const Bytes& b, size_t off) {
  T v;
  memcpy(&v, b.data() + off, sizeof v);
  return v;
}

using wire_bytes::refusal;

// Builds a record in use, with its major copy in slot 0 on the given node and local store; fields
// not set here stay zero. The refusal test turns such a record into a free one by clearing
// store_sta alone.
GStore half(uint32_t n, uint16_t node, uint32_t store) {
  GStore r{};
  r.gsto_no = n;
  r.node_id[0] = node;
  r.store_no[0] = store;
  set_gsto_copy_state(r, 0, GCPY_MAJOR);
  set_gsto_copy_num(r, 1);
  r.lsn = 9;
  return r;
}

// The request the tests start from. Its neighbouring numbers differ (400 and 401 for the two
// global stores), so swapped fields would show up at their offsets. Version 15 is the highest that
// passes: the refusal test gets 16 rejected.
SysSplitAsk ask86() { return SysSplitAsk{7, 50, 3, 2, 400, 401, 15, 1, {5, 9}}; }

TEST(SplitWire, MasterRequestHoldsItsFieldsAtTheirOffsets) {
  Bytes b = body_of([](BodyWriter& w) { put_sys_split(w, LetFamily::btree, ask86()); });
  // Eight 4-byte fields make 32 bytes, the key column count brings 36, the u16 block length 38 and
  // the two type bytes 40.
  ASSERT_EQ(b.size(), 40u);
  EXPECT_EQ(at<int32_t>(b, 0), 7);
  EXPECT_EQ(at<int32_t>(b, 4), 50);
  EXPECT_EQ(at<int32_t>(b, 8), 3);
  EXPECT_EQ(at<int32_t>(b, 12), 2);
  EXPECT_EQ(at<uint32_t>(b, 16), 400u);
  EXPECT_EQ(at<uint32_t>(b, 20), 401u);
  EXPECT_EQ(at<uint32_t>(b, 24), 15u);
  EXPECT_EQ(at<int32_t>(b, 28), 1);
  EXPECT_EQ(at<int32_t>(b, 32), 2) << "key columns";
  EXPECT_EQ(at<uint16_t>(b, 36), 2) << "key description block";
  EXPECT_EQ(b[38], 5);
  EXPECT_EQ(b[39], 9);
  BodyReader in(b.data(), b.size());
  SysSplitAsk got = get_sys_split(in, LetFamily::btree);
  // Reading the body back checks that the reader agrees with the writer; the offsets above pin
  // down the form itself, which a round trip alone would not.
  EXPECT_EQ(got.gsto, 401u);
  EXPECT_EQ(got.version, 15u);
  EXPECT_EQ(got.types, (std::vector<uint8_t>{5, 9}));

  // Full-text and R-tree requests stop after the copy count.
  Bytes ft = body_of([](BodyWriter& w) { put_sys_split(w, LetFamily::fulltext, ask86()); });
  // These two families carry no key description, so the body is the first 32 bytes of the B-tree
  // form, without the column count and the type block.
  EXPECT_EQ(ft, Bytes(b.begin(), b.begin() + 32));
}

TEST(SplitWire, CopyRequestCarriesBareRecordsAndItsAnswerItsLengthFirst) {
  SplitLetAsk a{33, 812, half(401, 2, 90), half(402, 2, 91), {5}};
  Bytes b = body_of([&](BodyWriter& w) { put_split_let(w, LetFamily::btree, a); });
  // 4 for the character set, 4 for the old local store, two records of 72, 4 for the column count,
  // 2 for the block length and 1 type byte: 159.
  ASSERT_EQ(b.size(), 159u);
  EXPECT_EQ(at<int32_t>(b, 0), 33) << "character set";
  EXPECT_EQ(at<uint32_t>(b, 4), 812u);
  // Compares the raw 72 bytes, padding included, so the record has to travel as its memory image.
  // A change of the GStore layout changes this message too, and the offsets 80, 152, 156 and 158
  // with it.
  EXPECT_EQ(memcmp(b.data() + 8, &a.first, 72), 0) << "no length before a record";
  EXPECT_EQ(memcmp(b.data() + 80, &a.second, 72), 0);
  EXPECT_EQ(at<int32_t>(b, 152), 1);
  EXPECT_EQ(at<uint16_t>(b, 156), 1);
  EXPECT_EQ(b[158], 5);
  BodyReader in(b.data(), b.size());
  SplitLetAsk got = get_split_let(in, LetFamily::btree);
  EXPECT_EQ(got.cs_id, 33);
  EXPECT_EQ(got.store, 812u);
  EXPECT_EQ(memcmp(&got.second, &a.second, 72), 0);

  // The bitmap form moves the character set to the end.
  Bytes bmp = body_of([&](BodyWriter& w) { put_split_let(w, LetFamily::bitmap, a); });
  // Dropping the first four bytes of the B-tree form and the last four of the bitmap form leaves
  // the same bytes, so the character set is the one field that moves.
  EXPECT_EQ(Bytes(bmp.begin(), bmp.end() - 4), Bytes(b.begin() + 4, b.end()));
  EXPECT_EQ(at<int32_t>(bmp, bmp.size() - 4), 33);

  // The answer: i32 length, then the descriptor as a block; 0 alone for none.
  const uint8_t minus_inf[8] = {146, 1, 0, 0, 8, 0, 0, 0};
  Bytes ans = body_of([&](BodyWriter& w) { put_split_answer(w, LetFamily::btree, minus_inf); });
  // The length is sent twice: 4 bytes of length word, 2 of block length, then the 8 descriptor
  // bytes give 14. The reader has to find both in agreement.
  ASSERT_EQ(ans.size(), 14u);
  EXPECT_EQ(at<int32_t>(ans, 0), 8);
  EXPECT_EQ(at<uint16_t>(ans, 4), 8);
  BodyReader r(ans.data(), ans.size());
  void* d = get_split_answer(r, LetFamily::btree);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(memcmp(d, minus_inf, 8), 0);
  // The descriptor read back is a separate allocation that belongs to the caller and is released
  // with mc_free.
  mc_free(d);
  Bytes none = body_of([&](BodyWriter& w) { put_split_answer(w, LetFamily::btree, nullptr); });
  // A null descriptor is written as the i32 0 with no block after it, and the reader turns that
  // back into a null pointer instead of an error.
  ASSERT_EQ(none, Bytes(4, 0));
  BodyReader rn(none.data(), none.size());
  EXPECT_EQ(get_split_answer(rn, LetFamily::btree), nullptr);
}

// Index-organised tablets: 83 and 85 carry the B-tree forms of 86 and 89;
// 85's answer is the descriptor block alone, whose length field may be
// negative and counts by its absolute value.
TEST(SplitWire, IndexOrganisedSplitsTakeTheBtreeFormsAndABareDescriptor) {
  EXPECT_EQ(sys_split_code(LetFamily::iot), 83);
  EXPECT_EQ(split_let_code(LetFamily::iot), 85);
  Bytes b86 = body_of([](BodyWriter& w) { put_sys_split(w, LetFamily::btree, ask86()); });
  Bytes b83 = body_of([](BodyWriter& w) { put_sys_split(w, LetFamily::iot, ask86()); });
  EXPECT_EQ(b83, b86);
  BodyReader in83(b83.data(), b83.size());
  EXPECT_EQ(get_sys_split(in83, LetFamily::iot).types, (std::vector<uint8_t>{5, 9}));
  SplitLetAsk a{33, 812, half(401, 2, 90), half(402, 2, 91), {5}};
  Bytes b89 = body_of([&](BodyWriter& w) { put_split_let(w, LetFamily::btree, a); });
  Bytes b85 = body_of([&](BodyWriter& w) { put_split_let(w, LetFamily::iot, a); });
  EXPECT_EQ(b85, b89);
  // Both signs must give the same block length. For -8 the u16 in front says 8, while the
  // descriptor's own bytes keep the negative value on both sides of the trip.
  for (int16_t len : {int16_t{8}, int16_t{-8}}) {
    SCOPED_TRACE(len);
    uint8_t desc[8] = {146, 1, 0, 0, 0, 0, 0, 0};
    memcpy(desc + 4, &len, 2);
    Bytes ans = body_of([&](BodyWriter& w) { put_split_answer(w, LetFamily::iot, desc); });
    // 2 bytes of block length and 8 of descriptor: the i32 length word of the B-tree answer is
    // absent here.
    ASSERT_EQ(ans.size(), 10u);
    EXPECT_EQ(at<uint16_t>(ans, 0), 8) << "the absolute length";
    EXPECT_EQ(memcmp(ans.data() + 2, desc, 8), 0);
    BodyReader r(ans.data(), ans.size());
    void* d = get_split_answer(r, LetFamily::iot);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(memcmp(d, desc, 8), 0);
    mc_free(d);
  }
}

TEST(SplitWire, BodiesOutOfShapeAreRefused) {
  // Applies one change to the request that the first test reads back without error, so a refusal
  // comes from that change. This relies on the writer putting out-of-range values on the wire
  // unchecked; the checks under test are the reader's.
  auto master = [](const std::function<void(SysSplitAsk&)>& change) {
    SysSplitAsk a = ask86();
    change(a);
    return body_of([&](BodyWriter& w) { put_sys_split(w, LetFamily::btree, a); });
  };
  auto copy = [](const std::function<void(SplitLetAsk&)>& change) {
    SplitLetAsk a{0, 812, half(401, 2, 90), half(402, 2, 91), {5}};
    change(a);
    return body_of([&](BodyWriter& w) { put_split_let(w, LetFamily::btree, a); });
  };
  Bytes good = master([](SysSplitAsk&) {});
  Bytes wrong_block = good;
  wrong_block[36] = 3;  // the description block claims more than the key columns
  Bytes longer = good;
  // One spare byte behind a complete body must be enough for a refusal, since a reader that stops
  // after its last field would miss it.
  longer.push_back(0);
  const uint8_t desc_len_off[8] = {146, 1, 0, 0, 8, 0, 0, 0};
  Bytes ans = body_of([&](BodyWriter& w) { put_split_answer(w, LetFamily::btree, desc_len_off); });
  ans[0] = 9;  // the length word disagrees with the descriptor
  auto to_master = [](BodyReader& in) { get_sys_split(in, LetFamily::btree); };
  auto to_copy = [](BodyReader& in) { get_split_let(in, LetFamily::btree); };
  auto answer = [](BodyReader& in) { mc_free(get_split_answer(in, LetFamily::btree)); };
  // The body cut at 30 bytes ends in the middle of the copy count, which occupies bytes 28 to 31.
  // The cases with a changed field keep a well-formed length, so there the value itself must be
  // rejected.
  struct Case {
    const char* what;
    Bytes body;
    std::function<void(BodyReader&)> read;
  } cases[] = {
      {"33 key columns", master([](SysSplitAsk& a) { a.types.assign(33, 1); }), to_master},
      {"no key column", master([](SysSplitAsk& a) { a.types.clear(); }), to_master},
      {"a key block of another length", wrong_block, to_master},
      {"a byte after the body", longer, to_master},
      {"cut short", Bytes(good.begin(), good.begin() + 30), to_master},
      {"split version 16", master([](SysSplitAsk& a) { a.version = 16; }), to_master},
      {"no copy", master([](SysSplitAsk& a) { a.copies = 0; }), to_master},
      {"four copies", master([](SysSplitAsk& a) { a.copies = 4; }), to_master},
      {"global store 0", master([](SysSplitAsk& a) { a.gsto = 0; }), to_master},
      {"a free record", copy([](SplitLetAsk& a) { a.second.store_sta = 0; }), to_copy},
      {"the same record twice", copy([](SplitLetAsk& a) { a.second.gsto_no = a.first.gsto_no; }), to_copy},
      {"a character set out of range", copy([](SplitLetAsk& a) { a.cs_id = 100000; }), to_copy},
      {"local store 0", copy([](SplitLetAsk& a) { a.store = 0; }), to_copy},
      {"a copy request of 33 key columns", copy([](SplitLetAsk& a) { a.types.assign(33, 1); }), to_copy},
      {"an answer whose length word is wrong", ans, answer},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.body, c.read), ERR_RFC_ARG) << c.what;
}

// Reads a byte buffer as the builder reads its pipe; a read past the end
// fails as a pipe ended early would.
WireRead buf_read(const Bytes& b, size_t& pos) {
  // The function returned holds references to the buffer and to pos, so both must outlive it. The
  // caller can look at pos afterwards to see how much was consumed.
  return [&b, &pos](void* to, size_t n) {
    // pos moves only after this check and so never exceeds the size, which keeps the subtraction
    // from wrapping. The error number is the one a refusal gives, so the cases cut short expect
    // the same result as the malformed ones.
    if (b.size() - pos < n) qv_raise(ERR_ERROR, ERR_RFC_ARG);
    memcpy(to, b.data() + pos, n);
    pos += n;
  };
}

// Leaf entries of one key column "abc": B-tree (u64 position, i16 length,
// i16 key offset, key), bitmap (u64, 8-byte map, i16, i16, key); a
// full-text entry of the word "ab" with one 10-byte item.
Bytes bt_entry() { return {9, 0, 0, 0, 0, 0, 0, 0, 15, 0, 12, 0, 'a', 'b', 'c'}; }
// 8 bytes of position, 8 of map, two i16 and a 3-byte key make the length 23; the key starts at
// offset 20.
Bytes bmp_entry() {
  Bytes e(16, 1);
  const Bytes rest{23, 0, 20, 0, 'a', 'b', 'c'};
  e.insert(e.end(), rest.begin(), rest.end());
  return e;
}
// The first two bytes are a little-endian word with the word length from bit 6 up and the item
// count below: 2 * 64 + 1 = 129, which fits the low byte. With 2 bytes of word text and one
// 10-byte item the entry is 14 long.
Bytes ft_entry() {
  Bytes e{(2 << 6) | 1, 0, 'a', 'b'};
  e.resize(14, 3);
  return e;
}

TEST(SplitWire, BuildStreamHeadsPerFamilyAndTheirEntriesReadBack) {
  struct Case {
    LetFamily family;
    uint16_t code;
    Bytes head, entry;
    // The 80 bytes of the R-tree case are two entries of 40, hence the frame word 2 where the
    // other families write their byte length.
    int16_t frame_word;  // bytes, for an R-tree leaf its entries
  } cases[] = {
      {LetFamily::btree, 25, {4, 3, 2, 1, 2, 1}, bt_entry(), 15},
      {LetFamily::bitmap, 28, {4, 3, 2, 1, 2, 1}, bmp_entry(), 23},
      {LetFamily::fulltext, 27, {4, 3, 2, 1, 1}, ft_entry(), 14},
      {LetFamily::rtree, 26, {4, 3, 2, 1, 1}, Bytes(80, 7), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_pipe_code(c.family), c.code);
    Bytes stream;
    put_build_head(stream, c.family, BuildHead{0x01020304, 2, 1});
    EXPECT_EQ(stream, c.head) << "store, key columns (keyed families), log flag";
    put_build_entry(stream, c.family, c.entry.data(), static_cast<int>(c.entry.size()));
    put_build_entry(stream, c.family, c.entry.data(), static_cast<int>(c.entry.size()));
    // The closing i16 0 is added by hand, because put_build_entry writes entry frames and not the
    // end of the stream.
    stream.push_back(0);
    stream.push_back(0);
    EXPECT_EQ(at<int16_t>(stream, c.head.size()), c.frame_word) << "an i16 length first";
    size_t pos = 0;
    WireRead read = buf_read(stream, pos);
    BuildHead h = get_build_head(read, c.family);
    EXPECT_EQ(h.store, 0x01020304u);
    EXPECT_EQ(h.log, 1);
    int rows = 0, len = 0;
    // A null return marks the end of the stream; any other entry is a fresh allocation to be freed
    // here, with its byte length in len. For the R-tree that is 80, not the 2 of the frame word.
    while (uint8_t* e = get_build_entry(read, c.family, 1, len)) {
      EXPECT_EQ(Bytes(e, e + len), c.entry);
      mc_free(e);
      rows++;
    }
    EXPECT_EQ(rows, 2) << "the i16 0 ends the stream";
    // The reader must consume the end mark and ask for nothing beyond it.
    EXPECT_EQ(pos, stream.size());
  }
}

TEST(SplitWire, BuildStreamHeadsAndEntriesOutOfRangeAreRefused) {
  auto head = [](LetFamily f, BuildHead h) {
    Bytes b;
    put_build_head(b, f, h);
    return b;
  };
  // Puts a length of the test's choosing before the bytes, so frame and content can disagree,
  // which put_build_entry would not allow for.
  auto framed = [](Bytes e, int16_t len) {
    Bytes b(2);
    memcpy(b.data(), &len, 2);
    b.insert(b.end(), e.begin(), e.end());
    return b;
  };
  Bytes bt_long = bt_entry();
  bt_long[8] = 16;  // its length field says one byte more than the frame
  Bytes bt_off = bt_entry();
  bt_off[10] = 16;  // the key begins past the entry's end
  Bytes bt_cut = bt_entry();
  // Nine bytes end inside the entry's own i16 length at offset 8, while the frame goes on to
  // promise 15.
  bt_cut.resize(9);
  Bytes ft_items = ft_entry();
  ft_items[0] = (2 << 6) | 2;  // two items in the room of one
  // Some numbers behind the cases: a 15-byte B-tree entry is shorter than the 20 bytes that
  // precede a bitmap key, and 79 bytes are one short of two 40-byte R-tree entries.
  struct Case {
    const char* what;
    LetFamily family;
    Bytes bytes;
    bool is_head;
  } cases[] = {
      {"no key column", LetFamily::btree, head(LetFamily::btree, {5, 0, 1}), true},
      {"33 key columns", LetFamily::bitmap, head(LetFamily::bitmap, {5, 33, 1}), true},
      {"log flag 2", LetFamily::fulltext, head(LetFamily::fulltext, {5, 0, 2}), true},
      {"a head cut short", LetFamily::btree, Bytes{5, 0, 0}, true},
      {"a negative length", LetFamily::btree, framed(bt_entry(), -15), false},
      {"a length past any leaf", LetFamily::btree, framed(Bytes{}, 32000), false},
      {"a B-tree entry longer than its frame", LetFamily::btree, framed(bt_long, 15), false},
      {"a key offset outside the entry", LetFamily::btree, framed(bt_off, 15), false},
      {"a B-tree entry as a bitmap one", LetFamily::bitmap, framed(bt_entry(), 15), false},
      {"a full-text entry of more items", LetFamily::fulltext, framed(ft_items, 14), false},
      {"an entry cut short", LetFamily::btree, framed(bt_cut, 15), false},
      {"an R-tree leaf of more entries than a leaf holds", LetFamily::rtree, framed(Bytes{}, 1000), false},
      {"an R-tree leaf cut short", LetFamily::rtree, framed(Bytes(79, 0), 2), false},
  };
  for (const Case& c : cases) {
    // Stays 0 when nothing is raised, so a malformed stream that gets accepted fails the
    // comparison below.
    int got = 0;
    try {
      size_t pos = 0;
      WireRead read = buf_read(c.bytes, pos);
      int len = 0;
      if (c.is_head)
        get_build_head(read, c.family);
      else
        mc_free(get_build_entry(read, c.family, 1, len));
    } catch (const QVEx& e) {
      got = e.err_no;
    }
    EXPECT_EQ(got, ERR_RFC_ARG) << c.what;
  }
}

// A chain's first tablet starts with the minus-infinity entry: taken as a
// stream's first frame only.
TEST(SplitWire, BuildStreamTakesTheMinusInfinityEntryFirstOnly) {
  // Position all ones, then length 12 and key offset 0: the 12 bytes of fixed fields with no key
  // behind them. The bitmap form below has its map filled with ones as well and comes to 20.
  Bytes bt_mi{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0};
  Bytes bmp_mi(16, 0xFF);
  for (int b : {20, 0, 0, 0}) bmp_mi.push_back(static_cast<uint8_t>(b));
  struct Case {
    LetFamily family;
    Bytes mi, entry;
  } cases[] = {{LetFamily::btree, bt_mi, bt_entry()}, {LetFamily::bitmap, bmp_mi, bmp_entry()}};
  for (const Case& c : cases) {
    // The same two frames go in both orders, so the position of the minus-infinity entry is the
    // sole difference between acceptance and refusal.
    for (bool mi_first : {true, false}) {
      Bytes stream;
      put_build_head(stream, c.family, BuildHead{7, 1, 1});
      const Bytes& one = mi_first ? c.mi : c.entry;
      const Bytes& two = mi_first ? c.entry : c.mi;
      put_build_entry(stream, c.family, one.data(), static_cast<int>(one.size()));
      put_build_entry(stream, c.family, two.data(), static_cast<int>(two.size()));
      stream.push_back(0);
      stream.push_back(0);
      size_t pos = 0;
      WireRead read = buf_read(stream, pos);
      get_build_head(read, c.family);
      int len = 0, got = 0;
      std::vector<Bytes> read_back;
      try {
        // first is true for the opening frame and false from then on; it is how the reader learns
        // whether a minus-infinity entry may be accepted. The loop ends at the i16 0 or by the
        // exception of a refusal.
        for (bool first = true;; first = false) {
          uint8_t* e = get_build_entry(read, c.family, 1, len, first);
          if (!e) break;
          read_back.emplace_back(e, e + len);
          mc_free(e);
        }
      } catch (const QVEx& e) {
        got = e.err_no;
      }
      if (mi_first) {
        EXPECT_EQ(got, 0) << static_cast<int>(c.family);
        EXPECT_EQ(read_back, (std::vector<Bytes>{c.mi, c.entry}));
      } else {
        // Here the ordinary entry has used up the first frame, so the minus-infinity entry is read
        // with first false and must be refused.
        EXPECT_EQ(got, ERR_RFC_ARG) << "a minus-infinity entry after the first " << static_cast<int>(c.family);
      }
    }
  }
}

}  // namespace
