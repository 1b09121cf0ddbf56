// Byte forms of the import stream, the rebuild's store list and the changed-
// row scan requests and marks, written by the senders' writers and read back
// by the services' readers: heads at their offsets, frames without spare
// bytes, and the refusals of malformed rows, counts and marks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_heap_pipes.h"
#include "cluster/clu_unit_scan.h"
#include "server/err_no.h"
#include "server/mem.h"
#include "storage/pos_list.h"
#include "storage/row_image.h"
#include "tests/cluster/body_bytes.h"
#include "tests/cluster/row_call_support.h"
#include "tests/support/cells.h"

namespace {

using wire_bytes::at;
using wire_bytes::Bytes;

template <class T>
Bytes bytes_of(const T& v) {
  Bytes b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return b;
}

// Reads a byte buffer as a service reads its pipe; a read past the end
// fails as a pipe ended early would.
struct BufRead {
  const Bytes& b;
  size_t pos = 0;
  WireRead fn() {
    return [this](void* to, size_t n) {
      if (b.size() - pos < n) qv_raise(ERR_ERROR, err::RFC_ARG);
      memcpy(to, b.data() + pos, n);
      pos += n;
    };
  }
};

TEST(HeapPipeWire, TheImportHeadAndCountsAreTwoI32Each) {
  Bytes head = bytes_of(ImportHead{0x01020304, 70});
  EXPECT_EQ(head, (Bytes{4, 3, 2, 1, 70, 0, 0, 0})) << "store, then free percentage";
  Bytes counts = bytes_of(ImportCounts{2, 300});
  EXPECT_EQ(at<int32_t>(counts, 0), 2) << "rows first";
  EXPECT_EQ(at<int32_t>(counts, 4), 300);
}

TEST(HeapPipeWire, AnImportFrameIsTheRowWithoutSpareBytesAndOnlyWellFormedRowsAreTaken) {
  TransThd scope;
  Bytes stream;
  std::vector<Row*> rows;
  for (int data : {3, 300}) {
    rows.push_back(make_heap_row(curr_mem(), cells::record_of({cells::text_cell(std::string(data, 'r'))})));
    put_import_frame(stream, rows.back());
  }
  stream.push_back(0);
  stream.push_back(0);
  int len0 = row_len(rows[0]), len1 = row_len(rows[1]);
  ASSERT_EQ(stream.size(), size_t(2 + len0 + 2 + len1 + 2));
  EXPECT_EQ(at<uint16_t>(stream, 0), len0);
  EXPECT_EQ(at<uint16_t>(stream, 2 + len0), len1);
  EXPECT_EQ(memcmp(stream.data() + 2, rows[0], size_t(len0)), 0);

  BufRead in{stream};
  WireRead read = in.fn();
  for (Row* sent : rows) {
    uint16_t len = get_import_frame_len(read);
    ASSERT_EQ(len, row_len(sent));
    Row* back = get_import_frame(read, len);
    EXPECT_EQ(memcmp(back, sent, len), 0);
    uint8_t spare[ROW_TRAILER];
    memcpy(spare, reinterpret_cast<uint8_t*>(back) + len, sizeof spare);
    EXPECT_EQ(Bytes(spare, spare + sizeof spare), Bytes(ROW_TRAILER, 0)) << "the heap's spare bytes, zeroed";
  }
  EXPECT_EQ(get_import_frame_len(read), 0) << "the end of the stream";
  EXPECT_EQ(in.pos, stream.size());

  struct Bad {
    const char* what;
    uint16_t len;  // the frame's length as received
  } bad[] = {{"one short of the row", uint16_t(len0 - 1)}, {"one past the row", uint16_t(len0 + 1)},
             {"only the prefix", uint16_t(ROW_PREFIX)}};
  for (const Bad& c : bad) {
    Bytes frame(stream.begin() + 2, stream.begin() + 2 + len0);
    frame.resize(c.len, 0);
    BufRead fin{frame};
    EXPECT_EQ(cells::raised([&] { get_import_frame(fin.fn(), c.len); }), err::RFC_ARG) << c.what;
  }
}

TEST(HeapPipeWire, ARebuildEndsWithTheCountAndTheLocalStoresOfItsRun) {
  Tablet tablets[4] = {};
  for (int i = 0; i < 4; i++) tablets[i].store = 100u + unsigned(i);
  Bytes b;
  put_rebuild_stores(b, tablets, 1, 2);
  EXPECT_EQ(b, (Bytes{2, 0, 0, 0, 101, 0, 0, 0, 102, 0, 0, 0}));
  BufRead in{b};
  EXPECT_EQ(get_rebuild_stores(in.fn()), (std::vector<uint32_t>{101, 102}));
  Bytes none;
  put_rebuild_stores(none, tablets, 0, 0);
  BufRead empty{none};
  EXPECT_TRUE(get_rebuild_stores(empty.fn()).empty());

  struct Bad {
    const char* what;
    Bytes body;
  } bad[] = {{"a count below 0", {0xFF, 0xFF, 0xFF, 0xFF}},
             {"a count past the limit", bytes_of(int32_t{REBUILD_STORE_MAX + 1})},
             {"fewer stores than counted", {2, 0, 0, 0, 101, 0, 0, 0}}};
  for (const Bad& c : bad) {
    BufRead bin{c.body};
    EXPECT_EQ(cells::raised([&] { get_rebuild_stores(bin.fn()); }), err::RFC_ARG) << c.what;
  }
}

TEST(HeapPipeWire, AChangedRowScanCarriesItsHeadWindowAndAMarkAfterEachFrame) {
  Bytes head = bytes_of(SrcScanHead{7, 0x0A0B0C0D});
  EXPECT_EQ(head, (Bytes{7, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A})) << "character set, then store";
  Bytes window = bytes_of(SyncWindow{5, 0x0102030405060708ull});
  EXPECT_EQ(at<uint64_t>(window, 0), 5u) << "low bound first";
  EXPECT_EQ(at<uint64_t>(window, 8), 0x0102030405060708ull);

  struct Case {
    uint64_t writer;
    bool deleted;
  } cases[] = {{0, false}, {0x0000123456789ABCull, true}, {~0ull, false}};
  for (const Case& c : cases) {
    Bytes frame = {1, 2};
    put_src_mark(frame, c.writer, c.deleted);
    ASSERT_EQ(frame.size(), 2 + SRC_MARK_SIZE);
    EXPECT_EQ(at<uint64_t>(frame, 2), c.writer);
    EXPECT_EQ(frame[10], c.deleted ? 1 : 0);
    uint64_t w = 1;
    bool d = !c.deleted;
    get_src_mark(frame.data() + 2, w, d);
    EXPECT_EQ(w, c.writer);
    EXPECT_EQ(d, c.deleted);
  }
  uint8_t bad[SRC_MARK_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0, 2};
  uint64_t w;
  bool d;
  EXPECT_EQ(cells::raised([&] { get_src_mark(bad, w, d); }), err::RFC_ARG) << "a delete mark of 2";
}

}  // namespace
