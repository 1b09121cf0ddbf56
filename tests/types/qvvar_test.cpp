// Value cell writing rules (inline limit, buffer sizing and reuse, flags kept
// by absent and fixed results), release and move, BOOLEAN unknown from
// comparisons, the ordering of absent values, and the type table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/error.h"
#include "server/mem.h"
#include "tests/support/test_thd.h"
#include "types/qvvar.h"
#include "types/ttype.h"
#include "types/value_obj.h"

namespace {

// Cells allocate from the calling thread's current context.
class ValueCell : public ::testing::Test {
  // gtest builds a new fixture for each test, so this scope opens before the test body and closes
  // after it. Buffers drawn by the cells must be released inside the body, which is why the tests
  // end with var_release.
  qvtest::ThdScope scope;
};
using Comparison = ValueCell;
using TypeTable = ValueCell;

// Zeroing with memset also clears any padding, so two cells can be compared with memcmp. An
// all-zero cell is absent and has no buffer; the comparison tests use it as NULL.
QVVar fresh() {
  QVVar v;
  std::memset(&v, 0, sizeof v);
  return v;
}

// Takes the length from var_len rather than a terminator, since cells store none. Call it on a
// present cell only: var_bytes gives null for an absent one.
std::string bytes_of(const QVVar& v) {
  return std::string(static_cast<const char*>(var_bytes(&v)), var_len(&v));
}

TEST_F(ValueCell, ResultBufferIsSizedExactlyThenDoubledThenReused) {
  struct Step {
    uint32_t n;
    uint32_t cap;
    bool outline;
    bool same_buf;  // the buffer of the previous step is reused
  };
  // The steps share one cell, so their order matters. 10 bytes pass the 8-byte inline limit and
  // draw exactly 10; 12 do not fit in 10, so the capacity becomes 2 * 12 = 24; 20, 9 and 24 then
  // fit without a new buffer.
  const Step steps[] = {
      {8, 0, false, true},  // inline: no buffer
      {10, 10, true, false},
      {12, 24, true, false},
      {20, 24, true, true},
      {9, 24, true, true},
      {3, 24, false, true},  // back inline, buffer kept for the next row
      {24, 24, true, true},
  };
  QVVar v = fresh();
  // Starting from null makes the first step's same_buf check prove that an inline write draws no
  // buffer.
  char* prev_buf = nullptr;
  for (const Step& s : steps) {
    // The fill letter follows the length (10 gives 'k', 12 gives 'm'), so bytes left over from the
    // previous step would show up in the comparison.
    std::string text(s.n, 'a' + s.n % 26);
    var_write(&v, text.data(), s.n);
    SCOPED_TRACE("write of " + std::to_string(s.n) + " bytes");
    EXPECT_TRUE(var_present(&v));
    EXPECT_EQ(var_len(&v), s.n);
    EXPECT_EQ(var_cap(&v), s.cap);
    EXPECT_EQ((v.len & VAR_OUTLINE) != 0, s.outline);
    if (s.outline) {
      // An outline value is reached through data.ptr, but the buffer belongs to buf; the two must
      // agree after each outline write.
      EXPECT_EQ(v.data.ptr, v.buf);
    }
    if (s.same_buf) {
      EXPECT_EQ(v.buf, prev_buf);
    }
    EXPECT_EQ(bytes_of(v), text);
    prev_buf = v.buf;
  }
  var_release(&v);
}

TEST_F(ValueCell, CapacityFlagsSurviveBufferSizing) {
  QVVar v = fresh();
  // Flags and buffer size share the cap word, so every resize has to merge the new size with the
  // old flag bits.
  v.cap = CAP_GLOBAL | CAP_MODIFIED;
  var_write(&v, "0123456789ab", 12);
  EXPECT_EQ(v.cap, CAP_GLOBAL | CAP_MODIFIED | 12u);
  var_write(&v, "0123456789abcdef", 16);
  // 16 bytes do not fit in 12, so the size doubles from the request to 32 while both flags stay.
  EXPECT_EQ(v.cap, CAP_GLOBAL | CAP_MODIFIED | 32u);
  var_release(&v);
}

TEST_F(ValueCell, SubstringOfOwnValueCanBeWrittenBack) {
  QVVar v = fresh();
  var_write(&v, "hello, value cell", 17);
  // Source bytes 7 to 16 and target bytes 0 to 9 lie in the same buffer and overlap at 7 to 9, so
  // the copy must tolerate overlap. The capacity of 17 suffices, so no new buffer is drawn.
  var_write(&v, v.buf + 7, 10);
  EXPECT_EQ(bytes_of(v), "value cell");
  // Four bytes go inline, over the place that held data.ptr. The source is still readable because
  // buf keeps the old buffer.
  var_write(&v, v.buf + 6, 4);
  EXPECT_EQ(bytes_of(v), "cell");
  var_release(&v);
}

TEST_F(ValueCell, AbsentResultKeepsBufferAndFlags28To30) {
  QVVar v = fresh();
  var_write(&v, "a value of twenty b", 19);
  char* buf = v.buf;
  uint32_t cap = v.cap;
  // Set by hand so there is an extra flag whose survival can be checked.
  v.len |= VAR_OBJECT;
  var_set_absent(&v);
  EXPECT_FALSE(var_present(&v));
  EXPECT_EQ(var_len(&v), 0u);
  // The outline flag survives although data is now zero, so a reader has to test var_present
  // before following data.ptr.
  EXPECT_EQ(v.len & (VAR_OBJECT | VAR_OUTLINE), VAR_OBJECT | VAR_OUTLINE);
  EXPECT_EQ(v.buf, buf);
  EXPECT_EQ(v.cap, cap);
  EXPECT_EQ(v.data.i8, 0);
  EXPECT_EQ(var_bytes(&v), nullptr);
  // The next row reuses the buffer.
  var_write(&v, "another value, 19 b", 19);
  EXPECT_EQ(v.buf, buf);
  var_release(&v);
}

TEST_F(ValueCell, FixedResultIsInlineAndKeepsBuffer) {
  QVVar v = fresh();
  var_write(&v, "longer than eight", 17);
  char* buf = v.buf;
  // 2147483648 is 2^31, one more than an int32 can hold, so a store cut to four bytes would not
  // read back as the same number.
  var_set<int64_t>(&v, 2147483648LL);
  EXPECT_TRUE(var_present(&v));
  EXPECT_EQ(var_len(&v), 8u);
  EXPECT_EQ(v.len & VAR_OUTLINE, 0u);
  EXPECT_EQ(v.data.i8, 2147483648LL);
  EXPECT_EQ(v.buf, buf);
  var_set<int16_t>(&v, -2);
  EXPECT_EQ(var_len(&v), 2u);
  EXPECT_EQ(v.data.i2, -2);
  // Had -2 been stored widened to four or eight bytes, byte 2 would be 0xFF.
  EXPECT_EQ(v.data.bytes[2], 0);  // the rest of data is cleared
  var_release(&v);
}

TEST_F(ValueCell, OversizedValueRaisesOutOfRangeAndLeavesCell) {
  QVVar v = fresh();
  var_write(&v, "kept as it was", 14);
  // A bitwise copy that shares v's buffer. It serves only for the comparison below and must not be
  // released.
  QVVar before = v;
  try {
    // One byte past the limit is the smallest refused length. Reserving instead of writing avoids
    // the need for a source text that large.
    var_reserve(&v, VAR_MAX_LEN + 1);
    FAIL() << "no error for a value above the largest length";
  } catch (const QVEx& e) {
    EXPECT_EQ(e.err_no, 73);
    EXPECT_EQ(e.level, ERR_ERROR);
  }
  // Length, capacity, data and buffer pointer must all be unchanged, so the error has to be raised
  // before the cell is touched.
  EXPECT_EQ(std::memcmp(&v, &before, sizeof v), 0);
  var_release(&v);
}

TEST_F(ValueCell, ReleaseFreesBufferOrOwnedObject) {
  // A separate context makes the drawn count cover just the blocks allocated here, and shows that
  // release returns a block to the context it came from.
  BinMem ctx;
  init_bin_mem(&ctx, 65536, false, nullptr);

  QVVar with_buf = fresh();
  with_buf.buf = static_cast<char*>(mc_alloc(&ctx.head, 40));
  with_buf.cap = 40;
  var_release(&with_buf);
  EXPECT_EQ(bin_mem_drawn(&ctx), 0u);

  QVVar with_obj = fresh();
  auto* obj = static_cast<PlsObj*>(mc_alloc0(&ctx.head, 64));
  obj->kind = TYPE_RECORD;
  with_obj.len = VAR_PRESENT | VAR_OBJECT | 64;
  // Ownership is what separates this object from the view below: with CAP_OWNED set, release frees
  // what data.ptr points to.
  with_obj.cap = CAP_OWNED;
  with_obj.data.ptr = obj;
  var_release(&with_obj);
  EXPECT_EQ(bin_mem_drawn(&ctx), 0u);
  QVVar zero = fresh();
  EXPECT_EQ(std::memcmp(&with_obj, &zero, sizeof zero), 0);

  // An object the cell does not own stays.
  QVVar view = fresh();
  view.len = VAR_PRESENT | VAR_OBJECT | 8;
  view.data.ptr = mc_alloc(&ctx.head, 8);
  // Saved before the release, so freeing the block does not depend on what the cell holds
  // afterwards.
  void* kept = view.data.ptr;
  var_release(&view);
  EXPECT_GT(bin_mem_drawn(&ctx), 0u);
  mc_free(kept);
  ctx.head.clear(&ctx.head);
}

TEST_F(ValueCell, MoveHandsBufferAndOwnershipToTarget) {
  QVVar src = fresh();
  var_write(&src, "moved value bytes", 17);
  src.cap |= CAP_OWNED | CAP_MODIFIED;
  char* buf = src.buf;
  QVVar dst = fresh();
  var_write(&dst, "old target contents", 19);  // freed by the move
  var_move(&dst, &src);
  EXPECT_EQ(dst.buf, buf);
  EXPECT_EQ(bytes_of(dst), "moved value bytes");
  // The capacity is the source's exact 17, not the target's former 19, which confirms that the
  // buffer changed hands rather than being copied into.
  EXPECT_EQ(var_cap(&dst), 17u);
  EXPECT_TRUE(dst.cap & CAP_OWNED);
  // The source gives up buffer, size and ownership but keeps its present bit and CAP_MODIFIED.
  // Only the target is released at the end, as it alone now holds the buffer.
  EXPECT_EQ(src.buf, nullptr);
  EXPECT_EQ(var_cap(&src), 0u);
  EXPECT_EQ(src.cap & CAP_OWNED, 0u);
  EXPECT_TRUE(src.cap & CAP_MODIFIED);
  EXPECT_TRUE(var_present(&src));
  var_release(&dst);
}

TEST_F(ValueCell, ReferenceReachesTargetValue) {
  QVVar target = fresh();
  var_set<int32_t>(&target, 42);
  QVVar ref = fresh();
  ref.len = VAR_PRESENT | VAR_REF | VAR_OUTLINE | 24;
  ref.data.ptr = &target;
  QVVar ref2 = fresh();
  ref2.len = VAR_PRESENT | VAR_REF | VAR_OUTLINE | 24;
  // Two links, ref2 to ref to target, so var_deref has to follow references until it meets a cell
  // that is not one.
  ref2.data.ptr = &ref;
  EXPECT_EQ(var_deref(&ref2), &target);
  EXPECT_EQ(var_deref(&ref2)->data.i4, 42);
  EXPECT_EQ(var_deref(&target), &target);
}

// cmp_nulls settles the order when either pointer is null, so both are valid when read. Comparing
// instead of subtracting avoids overflow for operands far apart.
int int_cmp_for_test(const void* a, int, const void* b, int) {
  int order;
  if (cmp_nulls(a, b, &order)) return order;
  int x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : x > y;
}

TEST_F(Comparison, AbsentSortsAfterEveryPresentValue) {
  int32_t x = 5;
  EXPECT_EQ(int_cmp_for_test(nullptr, 0, &x, 4), 1);
  EXPECT_EQ(int_cmp_for_test(&x, 4, nullptr, 0), -1);
  EXPECT_EQ(int_cmp_for_test(nullptr, 0, nullptr, 0), 0);
}

TEST_F(Comparison, OperatorsYieldPresentBooleanAndUnknownForAbsent) {
  struct Case {
    bool l_present, r_present;
    int32_t l, r;
    CmpKind kind;
    uint8_t want;
  };
  // For 5 < NULL the comparator alone would say -1, which reads as true; the operator must notice
  // the absent operand first and answer unknown.
  const Case cases[] = {
      {true, true, 5, 7, CMP_LT, 1},  {true, true, 7, 5, CMP_LT, 0},
      {true, true, 5, 5, CMP_LE, 1},  {true, true, 5, 5, CMP_GE, 1},
      {true, true, 5, 7, CMP_GT, 0},  {true, true, 5, 5, CMP_EQ, 1},
      {true, true, 5, 7, CMP_NE, 1},  {true, true, 5, 5, CMP_NE, 0},
      {true, false, 5, 0, CMP_LT, BOOL_UNKNOWN},   // 5 < NULL
      {false, true, 0, 5, CMP_EQ, BOOL_UNKNOWN},
      {false, false, 0, 0, CMP_NE, BOOL_UNKNOWN},
  };
  for (const Case& c : cases) {
    QVVar args[2] = {fresh(), fresh()};
    if (c.l_present) var_set<int32_t>(&args[0], c.l);
    if (c.r_present) var_set<int32_t>(&args[1], c.r);
    QVVar result = fresh();
    // Setting all bits beforehand exposes a result that writes only its first byte: the i8 check
    // for 0 and 1 needs the other seven cleared.
    result.data.i8 = -1;
    cmp_op_result(args, &result, int_cmp_for_test, c.kind);
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    // Unknown is a present one-byte value, not an absent cell.
    EXPECT_TRUE(var_present(&result));
    EXPECT_EQ(var_len(&result), 1u);
    EXPECT_EQ(result.len & VAR_OUTLINE, 0u);
    EXPECT_EQ(result.data.bytes[0], c.want);
    if (c.want == BOOL_UNKNOWN)
      EXPECT_EQ(result.data.i4, -1);  // the first four bytes are 0xFF
    else
      EXPECT_EQ(result.data.i8, c.want);
  }
}

TEST_F(TypeTable, BuiltinDescriptorsAndLookup) {
  TType* polygon = make_builtin_type(TYPE_POLYGON, "POLYGON", -1, nullptr, nullptr);
  EXPECT_EQ(polygon->base_type_id, TYPE_GEOMETRY);
  EXPECT_EQ(polygon->lob_flag, 1);
  EXPECT_EQ(polygon->node_tag, 0);
  TType* chr = make_builtin_type(TYPE_CHAR, "CHAR", -1, nullptr, nullptr);
  EXPECT_EQ(chr->lob_flag, 0);
  EXPECT_EQ(chr->base_type_id, 0);
  EXPECT_EQ(chr->db_id, 0);
  sys_dtypes[TYPE_CHAR] = chr;
  // The REFCUR descriptor lives in its own global instead of sys_dtypes, and sys_type_by_id must
  // find it there.
  SysTypeRefCur = make_builtin_type(TYPE_REFCUR, "REFCUR", 0, nullptr, nullptr);
  EXPECT_EQ(SysTypeRefCur->node_tag, 15);

  EXPECT_EQ(sys_type_by_id(TYPE_CHAR), chr);
  EXPECT_EQ(sys_type_by_id(TYPE_REFCUR), SysTypeRefCur);
  // Ids below zero, at the slot count and beyond it must give null rather than index outside the
  // table.
  for (int id : {-1, 0, 31, SYS_DTYPE_SLOTS, 1001}) EXPECT_EQ(sys_type_by_id(id), nullptr) << id;
  // Both globals outlive the test, so they are reset for whatever runs next in the process.
  sys_dtypes[TYPE_CHAR] = nullptr;
  SysTypeRefCur = nullptr;
}

TEST_F(TypeTable, PrecisionScaleWord) {
  struct Case {
    int prec, scale;
  };
  // A negative scale is the delicate case: -3 must stay within the low 16 bits, or its sign bits
  // would overwrite the precision, and scale_of must restore the sign.
  for (Case c : {Case{38, 0}, Case{10, 2}, Case{5, -3}, Case{0, 0}}) {
    int32_t w = make_prec_scale(c.prec, c.scale);
    EXPECT_EQ(prec_of(w), c.prec) << c.prec << "," << c.scale;
    EXPECT_EQ(scale_of(w), c.scale) << c.prec << "," << c.scale;
  }
  EXPECT_EQ(make_prec_scale(10, 2), (10 << 16) | 2);
}

}  // namespace
