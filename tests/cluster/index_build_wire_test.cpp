// The byte forms of the coordinated index build: the build request (62) and
// its answer (63) field by field at their offsets, a global slot's sources
// and file keys read back, and the refusal of requests out of shape.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_index_build.h"
#include "cluster/clu_msg.h"
#include "server/err_no.h"
#include "tests/cluster/body_bytes.h"
#include "tests/support/cells.h"

namespace {

using wire_bytes::at;
using Bytes = wire_bytes::Bytes;

// A request for slot 4 on element 1 with m sources (node i + 1, unit i,
// file key 100 + i).
Bytes request(int m) {
  // The zeroed head is followed by m source records of 4 bytes and then m file keys of 8 bytes, 12
  // bytes a source in two separate runs. With m = 3 the records start at 0, 4 and 8 past the head
  // and the keys at 12, 20 and 28.
  MsgBldIdx h{};
  h.h.type = MSG_BLD_IDX;
  h.ctl = 0x1234;
  h.pe_slot = 1;
  h.trans.trans_id = 77;
  h.trans.node = 2;
  h.db = 1, h.table = 500, h.index = 501, h.charset = 3, h.slot = 4, h.scans = 2, h.m = m;
  h.announce = 1;
  Bytes b(sizeof h + static_cast<size_t>(m) * 12);
  // The length can be set only once the buffer is sized, and must be set before the head is copied
  // into it.
  h.h.length = static_cast<uint32_t>(b.size());
  memcpy(b.data(), &h, sizeof h);
  for (int i = 0; i < m; i++) {
    BldSourcePe pe{static_cast<uint16_t>(i + 1), static_cast<uint8_t>(i), 0};
    uint64_t key = 100 + static_cast<uint64_t>(i);
    memcpy(b.data() + sizeof h + 4 * static_cast<size_t>(i), &pe, sizeof pe);
    memcpy(b.data() + sizeof h + 4 * static_cast<size_t>(m) + 8 * static_cast<size_t>(i), &key, sizeof key);
  }
  return b;
}

TEST(IndexBuildWire, RequestAndAnswerHoldTheirFieldsAtTheirOffsets) {
  Bytes b = request(3);
  EXPECT_EQ(b.size(), sizeof(MsgBldIdx) + 36);
  EXPECT_EQ(b[2], MSG_BLD_IDX);
  // Literal offsets are used here on purpose: reading through the struct would follow a moved
  // field and hide a change of the byte form.
  EXPECT_EQ(at<uint64_t>(b, 24), 0x1234u);
  EXPECT_EQ(at<int32_t>(b, 32), 1);
  EXPECT_EQ(at<uint64_t>(b, 40), 77u);  // the transaction record, its id first
  EXPECT_EQ(at<int32_t>(b, 68), 1);
  EXPECT_EQ(at<int32_t>(b, 72), 500);
  EXPECT_EQ(at<int32_t>(b, 76), 501);
  EXPECT_EQ(at<int32_t>(b, 84), 4);
  EXPECT_EQ(at<int32_t>(b, 92), 3);
  EXPECT_EQ(b[100], 1);
  EXPECT_EQ(offsetof(MsgIdxFin, ctl), 24u);
  EXPECT_EQ(offsetof(MsgIdxFin, err_level), 36u);
  EXPECT_EQ(offsetof(MsgIdxFin, err_no), 40u);

  BldIdxReq q;
  get_bld_idx_req(b.data(), static_cast<uint32_t>(b.size()), q);
  EXPECT_EQ(q.head.m, 3);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(q.pes[i].node, i + 1) << i;
    EXPECT_EQ(q.pes[i].unit, i) << i;
    EXPECT_EQ(q.keys[i], 100u + static_cast<uint64_t>(i)) << i;
  }
  // Without sources the request is the bare head, and that is valid. The same q is used again, so
  // its earlier count of 3 must be overwritten.
  Bytes local = request(0);
  get_bld_idx_req(local.data(), static_cast<uint32_t>(local.size()), q);
  EXPECT_EQ(q.head.m, 0);
  EXPECT_EQ(q.head.slot, 4);
}

TEST(IndexBuildWire, RequestsOutOfShapeAreRefused) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  };
  // Each change starts from a request with two sources, so 24 bytes follow the head. Setting m to
  // 3 asks for 36, and filling a field with 0xFF makes it -1. Putting 1 in the second byte of
  // pe_slot turns element 1 into 257. The cases that resize the body leave the length field in the
  // head as it was.
  const std::vector<Case> cases{
      {"shorter than its head", [](Bytes& b) { b.resize(sizeof(MsgBldIdx) - 1); }},
      {"a byte beyond its sources", [](Bytes& b) { b.push_back(0); }},
      {"a source missing", [](Bytes& b) { b.resize(b.size() - 12); }},
      {"more sources than it holds", [](Bytes& b) { b[offsetof(MsgBldIdx, m)] = 3; }},
      {"a negative source count", [](Bytes& b) { memset(&b[offsetof(MsgBldIdx, m)], 0xFF, 4); }},
      {"a negative slot", [](Bytes& b) { memset(&b[offsetof(MsgBldIdx, slot)], 0xFF, 4); }},
      {"an element beyond the table", [](Bytes& b) { b[offsetof(MsgBldIdx, pe_slot) + 1] = 1; }},
      {"a source on node 0", [](Bytes& b) { b[sizeof(MsgBldIdx)] = 0; }},
  };
  for (const Case& c : cases) {
    Bytes b = request(2);
    c.change(b);
    BldIdxReq q;
    EXPECT_EQ(cells::raised([&] { get_bld_idx_req(b.data(), static_cast<uint32_t>(b.size()), q); }), err::RFC_ARG)
        << c.what;
  }
  // The body grows to 12 bytes for each claimed source, so count and size agree and comparing
  // those two alone would let it pass. All four bytes of m are written, as the limit need not fit
  // in one.
  Bytes many = request(0);
  int32_t m = BLD_SOURCES_MAX + 1;
  memcpy(&many[offsetof(MsgBldIdx, m)], &m, sizeof m);
  many.resize(sizeof(MsgBldIdx) + 12 * static_cast<size_t>(m));
  BldIdxReq q;
  EXPECT_EQ(cells::raised([&] { get_bld_idx_req(many.data(), static_cast<uint32_t>(many.size()), q); }), err::RFC_ARG);
}

}  // namespace
