// The heap rebuild through the executor's evaluator: every row rewritten
// from expressions over the old row, or none when a value fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/cata_type.h"
#include "query/eval_node.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "storage/column_desc.h"
#include "storage/heap_block.h"
#include "storage/heap_rebuild.h"
#include "storage/heap_table.h"
#include "storage/row_image.h"
#include "storage/row_version.h"
#include "tests/storage/heap_fixture.h"
#include "tests/support/cells.h"
#include "types/ttype.h"

namespace {

using cells::raised;

// A position holds the block number above the low 16 bits and the slot in them: 0x30005 is block
// 3, slot 5.
BlkNo blk_of(int64_t pos) { return static_cast<BlkNo>(pos >> 16); }
SlotNo slot_of(int64_t pos) { return static_cast<SlotNo>(pos); }

std::atomic<int> rebuild_calls{0};
int rebuild_fail_at = 0;
// The count is raised before the comparison, so it starts at 1 and a rebuild_fail_at of 0 never
// matches.
void seven_or_fail(QVVar*, QVVar* r) {
  if (++rebuild_calls == rebuild_fail_at) qv_raise(ERR_ERROR, err::NO_SUPPORT);
  var_set<int32_t>(r, 7);
}

class RebuildTest : public HeapDbTest {
 protected:
  void SetUp() override {
    HeapDbTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so going on without
    // this test would use a store that was not set up.
    if (HasFatalFailure()) return;
    if (!sys_dtypes[TYPE_CHAR]) init_dtype_tab();
    for (const char* v : {"a", "bb", "ccc"}) {
      ROWID rid{};
      Row* r = make_heap_row(curr_mem(), cells::record_of({cells::text_cell(v)}));
      ASSERT_EQ(insert_heap_row(store_, r, 0, rid, 0), 0);
      pos_.push_back(rid.pos);
    }
  }
  // Each row as its columns joined by "|" (an integer column as its value).
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    // Rows are read at the positions noted on insertion, so the test also requires the rebuild to
    // leave each row where it was.
    for (int64_t p : pos_) {
      QVVar cell{};
      copy_ai_row(store_, blk_of(p), slot_of(p), &cell);
      SRow* img = row_srow(static_cast<Row*>(const_cast<void*>(var_bytes(&cell))));
      std::string s;
      for (int c = 0; c < srow_col_num(img); c++) {
        int len;
        const uint8_t* b = srow_col(img, c, len);
        if (c) s += "|";
        int32_t v = 0;
        if (c) memcpy(&v, b, 4);
        s += c == 0 ? std::string(reinterpret_cast<const char*>(b), len) : std::to_string(v);
      }
      out.push_back(s);
      // Released last because img and the column bytes point into this cell.
      var_release(&cell);
    }
    return out;
  }
  std::vector<int64_t> pos_;
};

TEST_F(RebuildTest, RewritesEveryRowOrNoneWhenAValueFails) {
  Operator op{};
  op.fn = seven_or_fail;
  op.result = sys_dtypes[TYPE_INTEGER];
  Field f{};
  f.type = sys_dtypes[TYPE_CHAR];
  Table t{};
  t.fields = &f;
  // The new row is the old text followed by the operator's integer.
  Eval* exprs[] = {make_field_val(curr_mem(), &t, 0, 0, 0), make_oper_node(curr_mem(), &op, nullptr, nullptr, nullptr)};
  int lens[] = {0, 0};
  rebuild_calls = 0;
  // The failure comes on the second row, when a new value for the first has already been computed;
  // that one must not be kept either.
  rebuild_fail_at = 2;
  EXPECT_EQ(raised([&] { rebuild_heap(store_, exprs, lens, 2); }), err::NO_SUPPORT);
  EXPECT_EQ(rows(), (std::vector<std::string>{"a", "bb", "ccc"})) << "nothing replaced";
  rebuild_calls = 0;
  rebuild_fail_at = 0;
  rebuild_heap(store_, exprs, lens, 2);
  EXPECT_EQ(rows(), (std::vector<std::string>{"a|7", "bb|7", "ccc|7"}));
}

}  // namespace
