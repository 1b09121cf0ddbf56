// Byte forms of the import stream, the rebuild's store list and the changed-
// row scan requests and marks, written by the senders' writers and read back
// by the services' readers: heads at their offsets, frames without spare
// bytes, the row operations' cells and change items, and the refusals of
// malformed rows, counts and marks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cluster/clu_heap_pipes.h"
#include "cluster/clu_row_pipes.h"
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

// Copies the object's own bytes, so the literals the tests compare with are in the host's
// low-byte-first order. T has to be trivially copyable, and a struct with padding would bring
// undefined bytes into the comparison.
template <class T>
Bytes bytes_of(const T& v) {
  Bytes b(sizeof v);
  memcpy(b.data(), &v, sizeof v);
  return b;
}

// Reads a byte buffer as a service reads its pipe; a read past the end
// fails as a pipe ended early would.
struct BufRead {
  // Held by reference: the buffer has to outlive the reader and keep its size while it is read.
  const Bytes& b;
  size_t pos = 0;
  // The function keeps a pointer to this object, so the BufRead must stay in place as long as the
  // function is used. Copies of the function share one pos, which is why a test can look at pos
  // afterwards to see how much was consumed.
  WireRead fn() {
    return [this](void* to, size_t n) {
      // pos moves only after this check and so never passes the size, which keeps the subtraction
      // from wrapping. With 12 bytes and pos 4, a read of 9 raises and leaves both pos and the
      // target untouched.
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
  // 300 does not fit in one byte, so the second row needs both bytes of the frame's u16 length.
  for (int data : {3, 300}) {
    rows.push_back(make_heap_row(curr_mem(), cells::record_of({cells::text_cell(std::string(data, 'r'))})));
    put_import_frame(stream, rows.back());
  }
  // Two zero bytes are a frame length of 0, which ends the stream; no row bytes follow it.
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
    // The length and the row come from the same reader, so each length has to be taken before its
    // row, in stream order.
    uint16_t len = get_import_frame_len(read);
    ASSERT_EQ(len, row_len(sent));
    Row* back = get_import_frame(read, len);
    EXPECT_EQ(memcmp(back, sent, len), 0);
    // The row handed back has ROW_TRAILER more bytes behind its len, though the frame carried none
    // of them.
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
    // Starts behind the two length bytes, since the length is passed to get_import_frame
    // separately.
    Bytes frame(stream.begin() + 2, stream.begin() + 2 + len0);
    // Gives the buffer exactly the announced number of bytes. Otherwise the case one past the row
    // would already fail in BufRead, with the same error, and the check of the row against its
    // length would go untested.
    frame.resize(c.len, 0);
    BufRead fin{frame};
    EXPECT_EQ(cells::raised([&] { get_import_frame(fin.fn(), c.len); }), err::RFC_ARG) << c.what;
  }
}

TEST(HeapPipeWire, ARebuildEndsWithTheCountAndTheLocalStoresOfItsRun) {
  Tablet tablets[4] = {};
  for (int i = 0; i < 4; i++) tablets[i].store = 100u + unsigned(i);
  Bytes b;
  // The arguments are the first index and a count: index 1 and count 2 pick stores 101 and 102 out
  // of 100 to 103.
  put_rebuild_stores(b, tablets, 1, 2);
  EXPECT_EQ(b, (Bytes{2, 0, 0, 0, 101, 0, 0, 0, 102, 0, 0, 0}));
  BufRead in{b};
  EXPECT_EQ(get_rebuild_stores(in.fn()), (std::vector<uint32_t>{101, 102}));
  Bytes none;
  put_rebuild_stores(none, tablets, 0, 0);
  BufRead empty{none};
  EXPECT_TRUE(get_rebuild_stores(empty.fn()).empty());

  // The first body is a count of -1. The last one announces 2 stores, which take 8 bytes, but
  // holds 4, so the read itself raises.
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
    // Two bytes stand for a frame already in the buffer. The mark is appended to them, so the
    // writer lies at 2 and the delete byte at 2 + 8 = 10.
    Bytes frame = {1, 2};
    put_src_mark(frame, c.writer, c.deleted);
    ASSERT_EQ(frame.size(), 2 + SRC_MARK_SIZE);
    EXPECT_EQ(at<uint64_t>(frame, 2), c.writer);
    EXPECT_EQ(frame[10], c.deleted ? 1 : 0);
    // Both outputs start with values that differ from the expected ones, so a reader that left one
    // of them unset would be noticed.
    uint64_t w = 1;
    bool d = !c.deleted;
    get_src_mark(frame.data() + 2, w, d);
    EXPECT_EQ(w, c.writer);
    EXPECT_EQ(d, c.deleted);
  }
  // The writer part is a plain 1; only the ninth byte is wrong, as a delete mark is either 0 or 1.
  uint8_t bad[SRC_MARK_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0, 2};
  uint64_t w;
  bool d;
  EXPECT_EQ(cells::raised([&] { get_src_mark(bad, w, d); }), err::RFC_ARG) << "a delete mark of 2";
}

}  // namespace

// The row operations' cells: the 24 bytes without the sender's addresses,
// the value bytes after them for a value held out of line; read back into
// cells of the reader's own memory.
TEST(HeapPipeWire, ACellImageIsItsWordsAndInlineBytesThenItsOutOfLineBytes) {
  TransThd scope;
  const std::string long_text(300, 'q');
  struct Case {
    const char* what;
    QVVar cell;
    size_t size;  // bytes on the wire
  } cases[] = {
      {"an absent cell", QVVar{}, 24},
      {"an inline value", cells::bytes_cell("abc"), 24},
      {"a short value out of line", cells::text_cell("abc"), 24 + 3},
      {"a value of 8 bytes", cells::text_cell("12345678"), 24 + 8},
      {"a long value", cells::text_cell(long_text), 24 + 300},
      {"a changed value", cells::text_cell("x", true), 24 + 1},
  };
  for (Case& c : cases) {
    Bytes b;
    put_cell_image(b, &c.cell);
    ASSERT_EQ(b.size(), c.size) << c.what;
    EXPECT_EQ(at<uint32_t>(b, 0), c.cell.len) << c.what;
    EXPECT_EQ(at<uint64_t>(b, 16), 0u) << c.what << ": no buffer address";
    // Only an out-of-line cell has an address in this word; an inline cell keeps its value there,
    // so zero cannot be expected of it.
    if (c.cell.len & VAR_OUTLINE) {
      EXPECT_EQ(at<uint64_t>(b, 8), 0u) << c.what << ": no data address";
    }
    BufRead r{b};
    QVVar back{};
    get_cell_image(r.fn(), &back);
    EXPECT_EQ(r.pos, b.size()) << c.what;
    EXPECT_EQ(var_present(&back), var_present(&c.cell)) << c.what;
    if (var_present(&c.cell)) {
      EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&back)), var_len(&back)),
                std::string(static_cast<const char*>(var_bytes(&c.cell)), var_len(&c.cell)))
          << c.what;
    }
    EXPECT_EQ(back.cap & CAP_MODIFIED, c.cell.cap & CAP_MODIFIED) << c.what;
    // The reader picks the form by length, not by what the sender used: the 3 bytes of "abc" sent
    // out of line come back inline, the 300 bytes stay out of line. An absent cell has length 0
    // and no flag.
    EXPECT_EQ(back.len & VAR_OUTLINE, var_len(&back) > VAR_INLINE_MAX ? VAR_OUTLINE : 0u) << c.what;
    var_release(&back);
  }

  // The sender's mark of an owned object is not taken over.
  {
    // An inline value of 4 bytes: 1, 2, 3, 4 read as a low-byte-first i32 give 0x04030201. Of the
    // two cap flags only the modified one may survive, since ownership concerns the sender's
    // memory.
    Bytes b = bytes_of(CellWire{VAR_PRESENT | 4, CAP_OWNED | CAP_MODIFIED, {1, 2, 3, 4}, 0});
    BufRead r{b};
    QVVar back{};
    get_cell_image(r.fn(), &back);
    EXPECT_EQ(back.cap, CAP_MODIFIED);
    EXPECT_EQ(back.data.i4, 0x04030201);
  }

  // Words the reader does not take: an object, a reference, an inline value
  // over 8 bytes, a length over the limit, bytes missing.
  auto image = [](uint32_t len, size_t extra) {
    // len is the raw length word with its flag bits; extra is the number of value bytes that
    // really follow the 24.
    Bytes b = bytes_of(CellWire{len, 0, {}, 0});
    b.resize(b.size() + extra, 'z');
    return b;
  };
  // The object case brings all its 10 bytes, so its refusal comes from the flag and not from a
  // short read. The last two miss a single byte each: 39 of 40 value bytes, and 23 of the 24 of
  // the cell itself.
  const Bytes bad[] = {image(VAR_PRESENT | VAR_OBJECT | VAR_OUTLINE | 10, 10), image(VAR_PRESENT | VAR_REF, 0),
                       image(VAR_PRESENT | 9, 0),
                       image(VAR_PRESENT | VAR_OUTLINE | (CELL_WIRE_MAX + 1), 0), image(VAR_PRESENT | VAR_OUTLINE | 40, 39),
                       Bytes(23, 0)};
  for (const Bytes& b : bad) {
    BufRead r{b};
    QVVar back{};
    EXPECT_EQ(cells::raised([&] { get_cell_image(r.fn(), &back); }), err::RFC_ARG) << b.size();
    // Also runs after a refused read, so get_cell_image has to leave the cell in a state that can
    // be released.
    var_release(&back);
  }
}

// An update's change items: the count, the items sent, then per changed
// cell its column, a NULL's length word or the value's cell image.
TEST(HeapPipeWire, AnUpdateSendsTheChangedCellsOnlyAndColumnsMustRiseBelowTheCount) {
  TransThd scope;
  // Modified but not present means a change to NULL; without the modified flag the cell would
  // count as unchanged and not be sent.
  QVVar null_mark{};
  null_mark.cap = CAP_MODIFIED;
  Record* rec = cells::record_of({cells::text_cell("kept"), null_mark, cells::text_cell(std::string(50, 'v'), true)});
  Bytes b;
  put_pipe_changes(b, rec);
  EXPECT_EQ(at<int16_t>(b, 0), 3) << "cell count";
  EXPECT_EQ(at<int16_t>(b, 2), 2) << "the unchanged cell is not sent";
  // Items start behind the two i16 counts. The NULL item takes 5 bytes: column at 4, NULL flag at
  // 6, length word at 7. The next column is therefore at 9, its flag at 11 and its cell image at
  // 12, which makes 12 + 24 + 50 = 86 bytes in all.
  EXPECT_EQ(at<int16_t>(b, 4), 1);
  EXPECT_EQ(b[6], 1) << "a NULL";
  EXPECT_EQ(at<int16_t>(b, 9), 2);
  EXPECT_EQ(b[11], 0) << "a value";
  EXPECT_EQ(b.size(), 12u + 24 + 50);
  {
    BufRead r{b};
    Record* back = get_pipe_changes(r.fn());
    EXPECT_EQ(r.pos, b.size());
    // The record has all 3 cells though 2 items came; the one not sent is there without the
    // modified flag, so an update can tell it from a change to NULL.
    ASSERT_EQ(back->count, 3);
    EXPECT_FALSE(back->cells[0].cap & CAP_MODIFIED);
    EXPECT_TRUE(back->cells[1].cap & CAP_MODIFIED);
    EXPECT_FALSE(var_present(&back->cells[1]));
    EXPECT_TRUE(back->cells[2].cap & CAP_MODIFIED);
    EXPECT_EQ(std::string(static_cast<const char*>(var_bytes(&back->cells[2])), var_len(&back->cells[2])),
              std::string(50, 'v'));
    free_pipe_changes(back);
  }
  // Builds a body of NULL items only, each a column, the flag 1 and a zero length word. The sent
  // count is independent of cols, so the two can be made to disagree.
  auto items = [](int16_t count, int16_t sent, std::vector<int16_t> cols) {
    Bytes b = bytes_of(count);
    Bytes s = bytes_of(sent);
    b.insert(b.end(), s.begin(), s.end());
    for (int16_t c : cols) {
      Bytes col = bytes_of(c);
      b.insert(b.end(), col.begin(), col.end());
      b.push_back(1);
      b.push_back(0);
      b.push_back(0);
    }
    return b;
  };
  // Columns have to rise strictly, so a repeated 1 is refused, and with 3 cells the last valid
  // column is 2. The final body is the good one from above without its last value byte.
  const struct {
    const char* what;
    Bytes body;
  } bad[] = {{"no cell", items(0, 0, {})},
             {"more items than cells", items(2, 3, {0, 1, 1})},
             {"columns not rising", items(3, 2, {1, 1})},
             {"a column past the count", items(3, 1, {3})},
             {"too many cells", items(SROW_MAX_COLS + 1, 0, {})},
             {"an item cut short", Bytes(b.begin(), b.end() - 1)}};
  for (const auto& c : bad) {
    BufRead r{c.body};
    EXPECT_EQ(cells::raised([&] { free_pipe_changes(get_pipe_changes(r.fn())); }), err::RFC_ARG) << c.what;
  }
  mc_free(rec);
}
